// The machine-readable-zone formats: the eight MRZ types with the layout of
// each line (which field every position belongs to), the recognition masks
// that type scoring compares recognised lines with, the character classes of
// those masks, and the pattern alphabets of the word-generator correctors.
//
// All tables are constant, built before main and only read afterwards, so
// any thread may read them. Maps keyed by type name visit the types in byte
// order of their names: "CNIS", "M3Z", "MRP", "MRVA", "MRVB", "TD1", "TD2",
// "VISARUS"; type scoring breaks ties by that order. "NOT_MRZ", which type
// scoring reports when nothing fits, is in none of them.
//
// Wide strings here hold UTF-16 code units, one per element.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ocr/ocr_types.h"

namespace zorvekmrz {

// Field code (a layout character) -> field name. Names beginning "cd_" are
// check-digit positions. 'G' ("cd_department_code") is in no layout; '<' is
// the code of "filler" here, 'X' (upper case) of "last_digit_of_series".
extern const std::map<char, std::string> MrzFieldNames;

// Type name -> one layout string per line, top line first. Each character is
// the field code of that position; a field is a maximal run of one code, and
// within a type every code makes one run only. Every layout string of a type
// has the type's line length (30, 36 or 44).
extern const std::map<std::string, std::vector<std::string>> MrzLayouts;

// Type name -> one mask string per line. A character that is a key of
// MrzMaskClasses is a class; any other stands for itself. The first mask of a
// type has the line length, none is longer; the second "MRVA" mask has 43
// characters, so the last position of that line is not scored.
extern const std::map<std::string, std::vector<std::wstring>> MrzMasks;

// Mask class -> scorer of a cell: '@' letters and '<', '#' digits, '$' digits
// and '<', 'x' (lower case) "MF<", '^' "ICA", '*' any character.
extern const std::map<wchar_t, std::function<double(vl::ocr::OcrCell)>> MrzMaskClasses;

// Pattern character -> alphabet, for the pattern checks of the document
// number and optional data: '@' letters, '#' digits, '<' itself, '?' digits
// and '<', '$' letters and '<', '^' letters and digits, '*' letters, digits
// and '<'. These are not the mask classes: '@', '$', '^' and '*' differ.
extern const std::map<wchar_t, std::wstring> MrzPatternAlphabets;

// The value of a character in an ICAO check digit: '0'-'9' count 0-9, 'A'-'Z'
// 10-35, '<' and the space 0. Any other code gives -1: the correctors count it
// as 0, stricter callers refuse it.
int MrzCharValue(uint16_t code);

// The highest confidence among the cell's variants whose code is in the
// alphabet; 0 when none is (also for a cell without variants). Works on its
// own copy of the cell.
struct GetConfByAlphabet {
  explicit GetConfByAlphabet(std::wstring alphabet_value) : alphabet(std::move(alphabet_value)) {}
  double operator()(vl::ocr::OcrCell cell) const;

  std::wstring alphabet;
};

// The highest confidence among all of the cell's variants; 0 for a cell
// without variants, as the alphabet classes give.
double GetMaxConf(vl::ocr::OcrCell cell);

}  // namespace zorvekmrz
