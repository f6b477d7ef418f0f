// Splits a detector description into tokens, in place.
#pragma once

#include <cstddef>
#include <cstdint>

// A token is a maximal run of characters other than the separators
// " \n\t\r". The text is a caller's writable, zero-terminated copy: each
// token's end is overwritten with a zero byte as the tokenizer passes it.
// Numbers never fail to read: a token that does not start with a number
// reads as 0, and once the text has ended every number reads as 0, so a
// truncated description yields zeros rather than an error.
class DescriptionTokenizer {
 public:
  static constexpr const char* kSeparators = " \n\t\r";

  // `text` may be null (no token). The first token becomes current.
  explicit DescriptionTokenizer(char* text);

  // The current token, or null once the text has ended.
  const char* Current() const { return current_; }
  bool HasToken() const { return current_ != nullptr; }
  // Bytes of the text as given (up to its zero byte).
  size_t Length() const { return length_; }

  // The next token becomes current; at the end the current token becomes
  // null and stays so.
  void Advance();
  // Passes over a label: advances when there is a current token.
  void SkipLabel();
  // The leading integer of the current token as "%d" reads it (an optional
  // sign and digits; the rest of the token is ignored), then advances.
  // Without a current token: 0, no advance. Values beyond 32 bits keep
  // their low 32 bits.
  int32_t ReadInt();
  // The leading real of the current token as "%f" reads it, then advances;
  // 0 without a current token.
  float ReadReal();

 private:
  char* current_ = nullptr;
  char* next_ = nullptr;  // where the search for the next token starts
  size_t length_ = 0;
};
