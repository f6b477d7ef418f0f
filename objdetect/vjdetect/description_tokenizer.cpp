#include "objdetect/vjdetect/description_tokenizer.h"

#include <cstdlib>
#include <cstring>

DescriptionTokenizer::DescriptionTokenizer(char* text) : next_(text) {
  if (text) length_ = std::strlen(text);
  Advance();
}

void DescriptionTokenizer::Advance() {
  if (!next_) {
    current_ = nullptr;
    return;
  }
  char* start = next_ + std::strspn(next_, kSeparators);
  if (!*start) {
    current_ = next_ = nullptr;
    return;
  }
  char* end = start + std::strcspn(start, kSeparators);
  current_ = start;
  if (*end) {
    *end = '\0';
    next_ = end + 1;
  } else {
    next_ = end;
  }
}

void DescriptionTokenizer::SkipLabel() {
  if (current_) Advance();
}

int32_t DescriptionTokenizer::ReadInt() {
  if (!current_) return 0;
  // strtoll saturates on overflow; keeping the low 32 bits of the result
  // matches what "%d" stores for in-range text and stays defined beyond it.
  const long long v = std::strtoll(current_, nullptr, 10);
  Advance();
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

float DescriptionTokenizer::ReadReal() {
  if (!current_) return 0.0f;
  const float v = std::strtof(current_, nullptr);
  Advance();
  return v;
}
