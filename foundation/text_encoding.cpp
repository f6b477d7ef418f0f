#include "foundation/text_encoding.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <utf8cpp/utf8.h>

#include <cerrno>
#include <iterator>

namespace {

struct MrzPair {
  uint16_t cyrillic;
  uint16_t mrz;
};

// The one table both directions read; it maps one to one.
constexpr MrzPair kMrzTable[] = {
    {0x0410, 'A'}, {0x0411, 'B'}, {0x0412, 'V'}, {0x0413, 'G'}, {0x0414, 'D'}, {0x0415, 'E'},
    {0x0401, '2'}, {0x0416, 'J'}, {0x0417, 'Z'}, {0x0418, 'I'}, {0x0419, 'Q'}, {0x041A, 'K'},
    {0x041B, 'L'}, {0x041C, 'M'}, {0x041D, 'N'}, {0x041E, 'O'}, {0x041F, 'P'}, {0x0420, 'R'},
    {0x0421, 'S'}, {0x0422, 'T'}, {0x0423, 'U'}, {0x0424, 'F'}, {0x0425, 'H'}, {0x0426, 'C'},
    {0x0427, '3'}, {0x0428, '4'}, {0x0429, 'W'}, {0x042A, 'X'}, {0x042B, 'Y'}, {0x042C, '9'},
    {0x042D, '6'}, {0x042E, '7'}, {0x042F, '8'},
};

const MrzPair* FindCyrillic(uint16_t unit) {
  for (const MrzPair& p : kMrzTable)
    if (p.cyrillic == unit) return &p;
  return nullptr;
}

const MrzPair* FindMrz(uint16_t unit) {
  for (const MrzPair& p : kMrzTable)
    if (p.mrz == unit) return &p;
  return nullptr;
}

// The codeset of the environment's locale, independent of whether the
// program called setlocale: the counterpart of the system's ANSI code page.
std::string SystemCodeset() {
  locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (!environment) return nl_langinfo(CODESET);
  std::string codeset = nl_langinfo_l(CODESET, environment);
  freelocale(environment);
  return codeset;
}

}  // namespace

std::vector<uint16_t> Utf8ToUtf16(const std::string& text) {
  std::vector<uint16_t> units;
  utf8::utf8to16(text.begin(), text.end(), std::back_inserter(units));
  return units;
}

std::wstring Utf8ToWide(const std::string& text) {
  const std::vector<uint16_t> units = Utf8ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
  std::string text;
  utf8::utf16to8(units.begin(), units.end(), std::back_inserter(text));
  return text;
}

std::string Utf16CharToUtf8(uint16_t unit) { return Utf16ToUtf8(std::vector<uint16_t>(1, unit)); }

std::vector<uint16_t> AnsiToUtf16(const std::string& text) {
  return vl::detail::CodePageToUtf16(text, SystemCodeset().c_str());
}

bool IsMrzTransliterable(uint16_t unit) { return FindCyrillic(unit) != nullptr; }

uint16_t TransliterateCharToMrz(uint16_t unit) {
  const MrzPair* p = FindCyrillic(unit);
  return p ? p->mrz : unit;
}

std::wstring TransliterateWideToMrz(const std::wstring& text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    // Elements are UTF-16 units; anything wider has no entry and stays.
    if (c >= 0 && c <= 0xFFFF) c = static_cast<wchar_t>(TransliterateCharToMrz(static_cast<uint16_t>(c)));
  }
  return out;
}

std::wstring TransliterateUtf8ToMrz(const std::string& text) {
  return TransliterateWideToMrz(Utf8ToWide(text));
}

bool IsMrzCharTransliterable(uint16_t unit) { return FindMrz(unit) != nullptr; }

uint16_t TransliterateMrzCharToCyrillic(uint16_t unit) {
  const MrzPair* p = FindMrz(unit);
  return p ? p->cyrillic : unit;
}

namespace vl {
namespace detail {

std::vector<uint16_t> CodePageToUtf16(const std::string& text, const char* code_page) {
  std::vector<uint16_t> units;
  if (text.empty() || !code_page) return units;
  iconv_t cd = iconv_open("UTF-16LE", code_page);
  if (cd == reinterpret_cast<iconv_t>(-1)) return units;

  // One code unit per input byte is enough for every narrow code page; a
  // text that needs more fails, as the fixed-size conversion it mirrors does.
  std::string in(text);
  std::string out(text.size() * 2, '\0');
  char* in_ptr = &in[0];
  size_t in_left = in.size();
  char* out_ptr = &out[0];
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  // Flush any shift state; a stateless code page writes nothing here.
  const bool ok = rc != static_cast<size_t>(-1) && in_left == 0 &&
                  iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return units;

  const size_t produced = (out.size() - out_left) / 2;
  units.resize(produced);
  for (size_t i = 0; i < produced; ++i) {
    units[i] = static_cast<uint16_t>(static_cast<unsigned char>(out[2 * i]) |
                                     (static_cast<unsigned char>(out[2 * i + 1]) << 8));
  }
  return units;
}

}  // namespace detail
}  // namespace vl
