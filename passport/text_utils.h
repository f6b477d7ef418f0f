// Word-level editing of recognised strings for the passport post-processors:
// the alphabet of digits and capitals, word spans that are edited apart and
// written back, the split of a string into words, the space after a dot in
// abbreviations, and the plain edit distance.
//
// The functions read each cell's first variant as its reading, except
// InsertSpaceAfterDot, which reads the best one; callers sort the variants
// first. Wide strings hold UTF-16 code units, one per element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ocr/ocr_types.h"

namespace psp {

// The digits, the 33 Cyrillic capitals in alphabetical order (Ё directly
// after Е) and the 26 Latin capitals: 69 characters, UTF-8.
inline constexpr char kDigitsAndCapitals[] =
    "0123456789"
    "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// kDigitsAndCapitals as UTF-16 code units, converted once on first use.
const std::vector<uint16_t>& DigitsAndCapitalsUtf16();

// A piece of a string edited on its own: `sub` is a copy of the `len` cells
// of `*base` from `pos` (with their flag bytes), which the caller may edit
// and resize freely before writing it back. `base` is not owned and must
// outlive the span.
struct OcrStringSpan {
  // len must not be 0 (a zero length would copy the rest of the string).
  OcrStringSpan(vl::ocr::OcrString* base_value, uint32_t pos_value, uint32_t len_value);

  // Replaces `*base` by its cells before `pos`, then `sub`, then its cells
  // from pos + len on. The cells before `pos` keep their flag bytes, all
  // later ones get 0, and the string's attributes become 0 (callers take
  // the acceptance bit before they edit). `pos` and `len` stay: when `sub`
  // changed length, the caller moves the later spans of the string.
  void WriteBack();

  vl::ocr::OcrString* base;
  uint32_t pos;
  uint32_t len;
  vl::ocr::OcrString sub;
};

// Clears `spans` and fills it with the maximal runs of cells of `text`
// whose first variant is not one of `separators`, in order; separator cells
// belong to no span. A cell without variants counts as a word character.
// The spans point into `text`.
void SplitOcrString(std::vector<OcrStringSpan>& spans, vl::ocr::OcrString& text,
                    const std::wstring& separators);

// Puts a space cell (zero rectangle, U+0020 at 1.0) after every full stop
// whose next character is a digit or a capital of kDigitsAndCapitals, both
// read from the cells' best variants. When no dot qualifies the string is
// not touched; otherwise every flag byte and the attributes become 0.
void InsertSpaceAfterDot(vl::ocr::OcrString& text);

// The edit distance with unit costs for insertion, deletion and substitution.
int LevenshteinDistance(const std::wstring& a, const std::wstring& b);

}  // namespace psp
