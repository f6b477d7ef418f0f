// Text encodings: UTF-8 (configuration and the public interface), UTF-16 code
// units (recognised characters, one per position) and the system's narrow
// code page; and the transliteration between Cyrillic capitals and the
// characters the Russian passport's machine-readable zone writes for them.
//
// Wide strings here hold UTF-16 code units, one per element, as they do where
// wchar_t has 16 bits: a character above U+FFFF takes two elements (its
// surrogates), whatever the width of wchar_t.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// UTF conversions through utfcpp's validating interface. Malformed input
// throws utfcpp's exceptions unchanged (all derive from utf8::exception):
//   utf8::invalid_utf8       "Invalid UTF-8"       bad lead byte, wrong continuation, overlong form
//   utf8::not_enough_room    "Not enough space"    the text ends inside a sequence
//   utf8::invalid_code_point "Invalid code point"  above U+10FFFF or an encoded surrogate
//   utf8::invalid_utf16      "Invalid UTF-16"      an unpaired surrogate
// Nothing partial is returned when they throw.
std::vector<uint16_t> Utf8ToUtf16(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);
std::string Utf16ToUtf8(const std::vector<uint16_t>& units);
// Utf16ToUtf8 of one unit: a lone surrogate throws utf8::invalid_utf16.
std::string Utf16CharToUtf8(uint16_t unit);

// Text in the system's narrow encoding (the codeset of the environment's
// locale) to UTF-16. Empty when the conversion fails anywhere; never throws
// except for allocation failure.
std::vector<uint16_t> AnsiToUtf16(const std::string& text);

// Cyrillic capital to MRZ Latin: 33 entries, U+0401 and U+0410..U+042F (Ж to
// J, Ё to 2, Ч to 3, ...). Every other unit, small letters included, has none.
bool IsMrzTransliterable(uint16_t unit);
// The entry's MRZ character, or the unit unchanged.
uint16_t TransliterateCharToMrz(uint16_t unit);
// Each element through TransliterateCharToMrz; the length is unchanged.
std::wstring TransliterateWideToMrz(const std::wstring& text);
// Utf8ToWide, then TransliterateWideToMrz (throws as Utf8ToWide does).
std::wstring TransliterateUtf8ToMrz(const std::string& text);

// The reverse map, MRZ to Cyrillic capital: keys are the Latin capitals A to Z
// and the digits 2, 3, 4, 6, 7, 8, 9 (33 keys), as the MRZ post-processors and
// the passport engine read MRZ text.
bool IsMrzCharTransliterable(uint16_t unit);
// The Cyrillic capital for an MRZ character, or the unit unchanged.
uint16_t TransliterateMrzCharToCyrillic(uint16_t unit);

namespace vl {
namespace detail {

// AnsiToUtf16 with an explicit iconv encoding name ("CP1251", "UTF-8", ...).
// The output holds at most one code unit per input byte; empty when the
// encoding is unknown or the text does not convert.
std::vector<uint16_t> CodePageToUtf16(const std::string& text, const char* code_page);

}  // namespace detail
}  // namespace vl
