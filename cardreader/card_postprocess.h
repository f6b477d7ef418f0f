// Corrections of the card's integrated fields: the number so that its
// digits pass the check digit and its spaces stand where its pattern has
// them, the expiry date so that it reads as a month and a year, the holder
// name word by word against dictionaries of given names and surnames. A
// correction never adds or removes characters: it chooses which variant of
// each character comes first and rescales the confidences so that the
// chosen reading leads its runner-up by a measured margin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "ocr/ocr_dictionary.h"
#include "ocr/ocr_types.h"

namespace vl {
namespace cardreader {

// Field kinds of PostprocessCardField and of the acceptance rules.
enum CardFieldKind : int { kCardNumber = 0, kCardExpiry = 1, kCardName = 2 };

// The session's dictionaries, read only.
struct DictionaryPair {
  const vl::ocr::OcrDictionarySet* given_names = nullptr;
  const vl::ocr::OcrDictionarySet* surnames = nullptr;
};

// true for count 0 or less; false for a code that is not a decimal digit;
// otherwise the Luhn check (every second digit from the right doubled).
bool IsLuhnValid(const uint16_t* codes, int count);
// IsLuhnValid as a candidate filter (user data unused).
bool LuhnFilter(const uint16_t* codes, int count, void* user);
// The first four codes as month and year: month 01 to 12, year any two
// digits.
bool IsExpiryDigits(const uint16_t* codes);

// Sorts every character's variants by descending confidence (stable), then
// corrects: kind 0 the number against `pattern`, kind 1 the expiry date
// against `pattern`, kind 2 the name with `dictionaries`. Returns 0;
// BAD_ARGS when the kind's argument is null (or a dictionary of the pair
// is); INTERNAL_ERROR for another kind, an expiry date of fewer than five
// characters, a character without variants or a failed write-back.
int PostprocessCardField(vl::ocr::OcrString& text, int kind, const std::wstring* pattern,
                         const DictionaryPair* dictionaries);

// The corrections of one field on its (already sorted) string. The number:
// where `pattern` has a space, the first lower space variant of the cell
// trades codes with its first variant; every other cell (also past the
// pattern's end) is a digit, and the digits are corrected to pass the check
// digit. The expiry date: the cells where `pattern` has '&' or '#' are
// corrected to a month 01-12 and a year; INTERNAL_ERROR for fewer than five
// characters. The name: every word against its dictionary. 0, or
// INTERNAL_ERROR for a character without variants or a failed write-back.
int PostprocessCardNumber(vl::ocr::OcrString& text, const std::wstring& pattern);
int PostprocessCardExpiry(vl::ocr::OcrString& text, const std::wstring& pattern);
int PostprocessCardName(vl::ocr::OcrString& text, const DictionaryPair& dictionaries);

// Searches the cells' readings best first (up to `depth` rejections per
// accepted one) for two that `filter` accepts and forces the best into the
// cells with the margin of its geometric-mean probability over the
// runner-up's (the second accepted reading, or the best with every index
// one lower in rank). The cells share their variant arrays with the
// caller's list. 0 (nothing changed when no reading passes); BAD_ARGS
// without a filter; the search's or the forcing's negative status.
int CorrectCellsWithFilter(std::vector<RaxOcrCell>& cells,
                           bool (*filter)(const uint16_t*, int, void*), int depth, void* user);

// Divides every cell's probabilities by their sum (when positive).
void NormalizeCellProbabilities(std::vector<RaxOcrCell>& cells);

// Normalises the cells' probabilities, splits the cells into words at cells
// whose first variant is a space, apostrophe, hyphen or full stop (a word
// may be empty) and corrects the words (CorrectNameWords).
void SplitNameWords(std::vector<RaxOcrCell>& cells, const DictionaryPair& dictionaries);

// Corrects the first word with the given names, every later one with the
// surnames. Each word's cells share their variant arrays with the name's.
void CorrectNameWords(std::vector<std::vector<RaxOcrCell>>& words,
                      const DictionaryPair& dictionaries);

// Corrects one word (its cells) to the best of at most two dictionary
// words spelled from its variants, when that scores at least 0.945.
void CorrectNameWord(const vl::ocr::OcrDictionarySet& dictionary, std::vector<RaxOcrCell>& cells);

// 1 - 1 / (w + 10) for the word's largest weight w in the set; -1 when w
// is 0 or less.
double ScoreDictionaryWord(const std::string& word, const vl::ocr::OcrDictionarySet& dictionary);

// The arithmetic and the geometric mean over the cells of the chosen
// variant's probability over the cell's highest; 0 when an index is not a
// variant of its cell or the sizes differ.
double MeanRelativeConfidence(const std::vector<RaxOcrCell>& cells, const std::vector<int>& chosen);
double GeometricMeanRelativeConfidence(const std::vector<RaxOcrCell>& cells,
                                       const std::vector<int>& chosen);

}  // namespace cardreader
}  // namespace vl
