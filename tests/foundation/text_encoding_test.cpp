/*
 * Tests the conversions between UTF-8, UTF-16 and wide strings, conversion from a named code page,
 * and transliteration of Cyrillic capitals into the MRZ alphabet and back. Malformed UTF-8 and
 * UTF-16 must surface as utfcpp's own exception classes and messages, which ThrownBy captures as a
 * dynamic type name and text. The transliteration tests walk every 16-bit value. They check that
 * exactly 33 units are mapped, that all others pass through, and that the reverse mapping inverts
 * the forward one.
 */
#include "foundation/text_encoding.h"

#include <gtest/gtest.h>
#include <utf8cpp/utf8.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using U16 = std::vector<uint16_t>;

// The dynamic type and message of the utf8::exception a call throws.
struct Thrown {
  std::string type, what;
};
Thrown ThrownBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const utf8::exception& e) {
    // typeid on the caught reference gives the dynamic type, so a subclass such as
    // utf8::invalid_utf8 is told apart even though it was caught as the base class.
    return {typeid(e).name(), e.what()};
  }
  // A call that did not throw yields "none" and an empty message, so the comparisons fail and show
  // these values.
  return {"none", ""};
}

TEST(Utf8ToUtf16, ConvertsValidText) {
  EXPECT_EQ(Utf8ToUtf16(""), U16{});
  EXPECT_EQ(Utf8ToUtf16("A\xD0\x91"), (U16{0x0041, 0x0411}));
  // A code point beyond the BMP comes out as a surrogate pair, as the two expected units show.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), (U16{0xD83D, 0xDE00}));
  // Utf8ToWide yields the same units as Utf8ToUtf16, so a four-byte sequence becomes a surrogate
  // pair in the wide string too.
  EXPECT_EQ(Utf8ToWide("A\xD0\x91\xF0\x9F\x98\x80"), (std::wstring{0x41, 0x411, 0xD83D, 0xDE00}));
}

TEST(Utf8ToUtf16, MalformedInputThrowsUtfcppsExceptions) {
  const struct {
    std::string bytes;
    const std::type_info& type;
    const char* what;
  } kCases[] = {
      {"\xC3", typeid(utf8::not_enough_room), "Not enough space"},
      {"ab\xE2\x82", typeid(utf8::not_enough_room), "Not enough space"},
      {std::string("\xC0\x80", 2), typeid(utf8::invalid_utf8), "Invalid UTF-8"},
      {"\xFF", typeid(utf8::invalid_utf8), "Invalid UTF-8"},
      {"\xC3(", typeid(utf8::invalid_utf8), "Invalid UTF-8"},
      {"\x80", typeid(utf8::invalid_utf8), "Invalid UTF-8"},
      {"\xED\xA0\x80", typeid(utf8::invalid_code_point), "Invalid code point"},
      {"\xF4\x90\x80\x80", typeid(utf8::invalid_code_point), "Invalid code point"},
  };
  // Each case pairs a byte string with the utfcpp exception class and message expected for it.
  // SCOPED_TRACE labels any failure with that message.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Thrown t16 = ThrownBy([&] { Utf8ToUtf16(c.bytes); });
    EXPECT_EQ(t16.type, c.type.name());
    EXPECT_EQ(t16.what, c.what);
    // The wide and MRZ paths are checked by message only, which shows that their UTF-8 errors
    // reach the caller unchanged.
    EXPECT_EQ(ThrownBy([&] { Utf8ToWide(c.bytes); }).what, c.what);
    EXPECT_EQ(ThrownBy([&] { TransliterateUtf8ToMrz(c.bytes); }).what, c.what);
  }
}

TEST(Utf16ToUtf8, CombinesPairsAndRejectsLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8({0x41, 0x411}), "A\xD0\x91");
  EXPECT_EQ(Utf16ToUtf8({}), "");
  EXPECT_EQ(Utf16CharToUtf8(0x0416), "\xD0\x96");
  // A lone lead unit, a lone trail unit and a lead followed by a non-trail unit are all refused,
  // never passed through.
  for (const U16& units : {U16{0xD83D}, U16{0xDE00}, U16{0xD83D, 0x0041}, U16{0x41, 0xDC00}}) {
    const Thrown t = ThrownBy([&] { Utf16ToUtf8(units); });
    EXPECT_EQ(t.type, typeid(utf8::invalid_utf16).name());
    EXPECT_EQ(t.what, "Invalid UTF-16");
  }
  // A single unit is converted on its own, so any surrogate value, lead or trail, is refused.
  EXPECT_EQ(ThrownBy([] { Utf16CharToUtf8(0xDC00); }).what, "Invalid UTF-16");
  EXPECT_EQ(ThrownBy([] { Utf16CharToUtf8(0xD800); }).what, "Invalid UTF-16");
}

TEST(AnsiToUtf16, ConvertsThroughAnExplicitCodePage) {
  // The code page is named by a string, and the expected units show one UTF-16 unit per CP1251
  // byte.
  EXPECT_EQ(vl::detail::CodePageToUtf16("\xC0", "CP1251"), U16{0x0410});
  EXPECT_EQ(vl::detail::CodePageToUtf16("\xC6\xF3 A\xA8", "CP1251"),
            (U16{0x0416, 0x0443, 0x20, 0x41, 0x0401}));
  EXPECT_EQ(vl::detail::CodePageToUtf16("\xD0\x91", "UTF-8"), U16{0x0411});
  // Failures give an empty result, never a partial one.
  EXPECT_EQ(vl::detail::CodePageToUtf16("ab\x98", "CP1251"), U16{});  // undefined in CP1251
  EXPECT_EQ(vl::detail::CodePageToUtf16("ab\xD0", "UTF-8"), U16{});   // cut sequence
  EXPECT_EQ(vl::detail::CodePageToUtf16("abc", "NO-SUCH-CODE-PAGE"), U16{});
  // Empty input also gives an empty result, the same as a failure, so a caller cannot tell the two
  // apart from the result.
  EXPECT_EQ(vl::detail::CodePageToUtf16("", "CP1251"), U16{});
  // Every narrow code page agrees with ASCII.
  EXPECT_EQ(AnsiToUtf16("Zv 1;"), (U16{'Z', 'v', ' ', '1', ';'}));
}

TEST(Transliteration, CyrillicCapitalsToMrz) {
  // ЖУЧКИН
  EXPECT_EQ(TransliterateUtf8ToMrz("\xD0\x96\xD0\xA3\xD0\xA7\xD0\x9A\xD0\x98\xD0\x9D"), L"JU3KIN");
  // Ё, Ь; then small letters, Latin and a character beyond the BMP pass through.
  EXPECT_EQ(TransliterateUtf8ToMrz("\xD0\x81\xD0\xAC"), L"29");
  // Only the mapped capitals change. Small Cyrillic letters, Latin letters, the filler '<' and a
  // surrogate pair all come through unchanged.
  EXPECT_EQ(TransliterateUtf8ToMrz("\xD0\xB6\xD1\x91zQ<\xF0\x9F\x98\x80"),
            (std::wstring{0x436, 0x451, 'z', 'Q', '<', 0xD83D, 0xDE00}));
  // The wide variant treats each wchar_t as one unit, so a value above 0xFFFF is left as it is.
  EXPECT_EQ(TransliterateWideToMrz(std::wstring{0x42F, 0x10FFFF, 0x41}),
            (std::wstring{'8', 0x10FFFF, 'A'}));

  int entries = 0;
  // Walks every 16-bit unit. Only U+0401 and U+0410 through U+042F are transliterable, 33 in all,
  // and every other unit maps to itself.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const bool expected = u == 0x0401 || (u >= 0x0410 && u <= 0x042F);
    EXPECT_EQ(IsMrzTransliterable(static_cast<uint16_t>(u)), expected) << u;
    if (!expected) {
      EXPECT_EQ(TransliterateCharToMrz(static_cast<uint16_t>(u)), u);
    }
    entries += expected;
  }
  EXPECT_EQ(entries, 33);
}

TEST(Transliteration, MrzToCyrillicIsTheExactReverse) {
  // The 33 keys are the 26 Latin capitals plus the digits 2, 3, 4, 6, 7, 8 and 9; 0, 1 and 5 are
  // not keys.
  const std::string kKeys = "ABCDEFGHIJKLMNOPQRSTUVWXYZ2346789";
  int entries = 0;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const uint16_t unit = static_cast<uint16_t>(u);
    // The u < 128 test stops the char cast from folding a wide unit onto an ASCII key. For
    // example, 0x141 cast to char is 0x41, 'A'.
    const bool key = u < 128 && kKeys.find(static_cast<char>(u)) != std::string::npos;
    EXPECT_EQ(IsMrzCharTransliterable(unit), key) << u;
    if (key) {
      const uint16_t cyrillic = TransliterateMrzCharToCyrillic(unit);
      EXPECT_TRUE(IsMrzTransliterable(cyrillic)) << u;
      // Each key maps to a capital that transliterates back to the same key, so the two tables are
      // exact inverses on these 33 entries.
      EXPECT_EQ(TransliterateCharToMrz(cyrillic), unit);
      ++entries;
    } else {
      EXPECT_EQ(TransliterateMrzCharToCyrillic(unit), unit);
    }
  }
  EXPECT_EQ(entries, 33);
  EXPECT_EQ(TransliterateMrzCharToCyrillic('J'), 0x0416);
  EXPECT_EQ(TransliterateMrzCharToCyrillic('2'), 0x0401);
  EXPECT_EQ(TransliterateMrzCharToCyrillic('Q'), 0x0419);
  // '<' is not a key and is returned unchanged.
  EXPECT_EQ(TransliterateMrzCharToCyrillic('<'), '<');
}

}  // namespace
