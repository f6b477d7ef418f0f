/*
 * Corrects the cells of a field that has already been read. PostprocessCardField checks its
 * arguments, sorts the variants and dispatches by kind. Each corrector takes the string's cells
 * through CorrectStringCells, changes them and writes them back. Number and expiry digits are
 * gathered into lists of cell copies that point at the same variant arrays. RunWrdgen searches
 * them with a Luhn or month filter, and the best candidate is forced to the top with a probability
 * margin. Names are split at break codes into words, and each word is matched against the
 * given-name dictionary (first word) or the surname dictionary.
 */
#include "cardreader/card_postprocess.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "foundation/rax_err.h"
#include "ocr/wrdgen.h"

namespace vl {
namespace cardreader {
namespace {

// The depth passed to RunWrdgen for both filtered fields.
constexpr int kSearchDepth = 100;
// The doubles next above 0.0014 and 0.945.
constexpr double kMinRelativeLetter = 0.0014000000000000002;
constexpr double kMinWordScore = 0.9450000000000001;

bool IsDigit(uint16_t c) { return c >= '0' && c <= '9'; }

// Needs four codes before reading them as month and year digits.
bool ExpiryFilter(const uint16_t* codes, int count, void*) {
  return count >= 4 && IsExpiryDigits(codes);
}

bool IsWordBreak(uint16_t c) { return c == ' ' || c == '\'' || c == '-' || c == '.'; }

// Returns 0 for a cell without variants, and does not rely on variant order.
double HighestProbability(const RaxOcrCell& cell) {
  double best = 0.0;
  for (int32_t k = 0; k < cell.count; ++k) best = std::max(best, cell.variants[k].probability);
  return best;
}

// Each index one rank lower, but never past the cell's last variant.
std::vector<int> RunnerUp(const std::vector<RaxOcrCell>& cells, const std::vector<int>& best) {
  std::vector<int> next(best);
  // Example: best {0, 2} over cells of three variants each gives {1, 2}. A cell with no variants
  // gives -1.
  for (size_t i = 0; i < next.size(); ++i) next[i] = std::min(next[i] + 1, cells[i].count - 1);
  return next;
}

double GeometricProbability(const std::vector<RaxOcrCell>& cells, const std::vector<int>& chosen) {
  double p = 0.0;
  // Any failure of the probability call scores 0.
  if (vl::ocr::GetRaxOcrCellsProbability(&p, cells.data(), chosen.data(),
                                         static_cast<int>(cells.size())) < 0)
    return 0.0;
  // The n-th root puts strings of any length on one scale: p = 0.25 over two cells gives 0.5.
  return std::pow(p, 1.0 / static_cast<double>(cells.size()));
}

// The chosen variants' codes become the cells' first variants, leading the
// rest by `margin`.
int ForceCandidate(std::vector<RaxOcrCell>& cells, const std::vector<int>& chosen, double margin) {
  const int n = static_cast<int>(cells.size());
  std::vector<uint16_t> codes(cells.size());
  int rc = vl::ocr::GetRaxOcrCellsCodes(codes.data(), cells.data(), chosen.data(), n);
  if (rc < 0) return rc;
  return vl::ocr::ForceRaxOcrCellsCodes(cells.data(), codes.data(), n, -1.0, margin);
}

}  // namespace

bool IsLuhnValid(const uint16_t* codes, int count) {
  // An empty code list passes.
  if (count <= 0) return true;
  // kDoubled[d] is the digit sum of 2d: 7 doubles to 14, which adds 5.
  static const int kDoubled[10] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    // Counted from the right: "18" adds 8, then 1 doubled to 2, for a sum of 10, which is valid.
    // Any non-digit fails.
    const uint16_t c = codes[count - 1 - i];
    if (!IsDigit(c)) return false;
    sum += i % 2 == 0 ? c - '0' : kDoubled[c - '0'];
  }
  return sum % 10 == 0;
}

bool LuhnFilter(const uint16_t* codes, int count, void*) { return IsLuhnValid(codes, count); }

bool IsExpiryDigits(const uint16_t* codes) {
  // A month of 01 to 09 or 10 to 12, then two year digits: "0925" passes and "1325" fails. Four
  // codes must be readable.
  const bool month = (codes[0] == '0' && codes[1] >= '1' && codes[1] <= '9') ||
                     (codes[0] == '1' && codes[1] >= '0' && codes[1] <= '2');
  return month && IsDigit(codes[2]) && IsDigit(codes[3]);
}

int CorrectCellsWithFilter(std::vector<RaxOcrCell>& cells,
                           bool (*filter)(const uint16_t*, int, void*), int depth, void* user) {
  if (filter == nullptr) return BAD_ARGS;
  if (cells.empty()) return NO_ERRORS;
  const int n = static_cast<int>(cells.size());
  std::vector<int> first(cells.size());
  std::vector<int> second(cells.size());
  int* results[2] = {first.data(), second.data()};
  // Asks for up to two candidates, each an index per cell into that cell's variants, written into
  // first and second. A count of 0 or a failure is returned as is, with nothing forced.
  const int found = vl::ocr::RunWrdgen(cells.data(), filter, results, n, 2, depth, user, nullptr);
  if (found <= 0) return found;
  // Without a second candidate the margin is measured against the first candidate's runner-up, one
  // rank down in each cell.
  const std::vector<int> runner = found >= 2 ? second : RunnerUp(cells, first);
  const double margin = GeometricProbability(cells, first) - GeometricProbability(cells, runner);
  const int rc = ForceCandidate(cells, first, margin);
  return rc < 0 ? rc : NO_ERRORS;
}

void NormalizeCellProbabilities(std::vector<RaxOcrCell>& cells) {
  for (RaxOcrCell& cell : cells) {
    double sum = 0.0;
    // Example: 0.6 and 0.2 become 0.75 and 0.25. A cell summing to 0 keeps its values.
    for (int32_t k = 0; k < cell.count; ++k) sum += cell.variants[k].probability;
    if (sum > 0.0)
      for (int32_t k = 0; k < cell.count; ++k) cell.variants[k].probability /= sum;
  }
}

double ScoreDictionaryWord(const std::string& word, const vl::ocr::OcrDictionarySet& dictionary) {
  const int w = dictionary.GetMaxWordWeight(word);
  // Words missing from the dictionary score -1 and are never chosen. Weight 10 gives 1 - 1/20 =
  // 0.95. Against kMinWordScore a word needs weight 9 or more (1 - 1/19 ≈ 0.947) to pass even at
  // full confidence. The int64 sum keeps w + 10 from overflowing.
  if (w <= 0) return -1.0;
  return 1.0 - 1.0 / static_cast<double>(int64_t{w} + 10);
}

double MeanRelativeConfidence(const std::vector<RaxOcrCell>& cells,
                              const std::vector<int>& chosen) {
  if (cells.empty() || chosen.size() != cells.size()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < cells.size(); ++i) {
    // Any out-of-range index scores the whole choice 0. Example: a chosen 0.4 against a top of 0.8
    // adds 0.5.
    if (chosen[i] < 0 || chosen[i] >= cells[i].count) return 0.0;
    const double top = HighestProbability(cells[i]);
    sum += top > 0.0 ? cells[i].variants[chosen[i]].probability / top : 0.0;
  }
  return sum / static_cast<double>(cells.size());
}

double GeometricMeanRelativeConfidence(const std::vector<RaxOcrCell>& cells,
                                       const std::vector<int>& chosen) {
  if (cells.empty() || chosen.size() != cells.size()) return 0.0;
  double product = 1.0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (chosen[i] < 0 || chosen[i] >= cells[i].count) return 0.0;
    const double top = HighestProbability(cells[i]);
    // A chosen variant of probability 0 makes the whole mean 0.
    product *= top > 0.0 ? cells[i].variants[chosen[i]].probability / top : 0.0;
  }
  return std::pow(product, 1.0 / static_cast<double>(cells.size()));
}

void CorrectNameWord(const vl::ocr::OcrDictionarySet& dictionary, std::vector<RaxOcrCell>& cells) {
  const size_t length = cells.size();
  if (length == 0) return;
  std::vector<std::string> words;
  // The last threshold shrinks with the word's length: 0.05 to the fourth power is 6.25e-6 for
  // four cells.
  const int rc = dictionary.FindNearestWords(words, cells, 2, 0.0001,
                                             std::pow(0.05, static_cast<double>(length)));
  if (rc < 0 || words.empty()) return;
  // Per found word, the variant spelling it in every cell (empty when a
  // letter is missing).
  std::vector<std::vector<int>> candidates;
  for (const std::string& word : words) {
    std::vector<int> chosen;
    // Only words of the cells' length can be spelled. Each letter takes the first variant with its
    // code, compared as an unsigned byte.
    if (word.size() == length)
      for (size_t i = 0; i < length; ++i) {
        int index = -1;
        for (int32_t k = 0; k < cells[i].count && index < 0; ++k)
          if (cells[i].variants[k].code == static_cast<unsigned char>(word[i])) index = k;
        if (index < 0) break;
        chosen.push_back(index);
      }
    if (chosen.size() != length) chosen.clear();
    candidates.push_back(chosen);
  }
  int best = -1;
  double best_score = 0.0;
  for (size_t w = 0; w < words.size(); ++w) {
    const std::vector<int>& chosen = candidates[w];
    if (chosen.empty()) continue;
    bool plausible = true;
    // Every letter must reach kMinRelativeLetter times the probability of its cell's first
    // variant.
    for (size_t i = 0; i < length && plausible; ++i)
      plausible = cells[i].variants[chosen[i]].probability >=
                  kMinRelativeLetter * cells[i].variants[0].probability;
    if (!plausible) continue;
    const double known = ScoreDictionaryWord(words[w], dictionary);
    if (known < 0.0) continue;
    // The score is the dictionary score times the mean relative confidence; ties keep the earlier
    // word.
    const double score = known * MeanRelativeConfidence(cells, chosen);
    if (score >= kMinWordScore && (best < 0 || score > best_score)) {
      best = static_cast<int>(w);
      best_score = score;
    }
  }
  if (best < 0) return;
  // The margin is measured on the most probable found word.
  const std::vector<int>& lead =
      candidates.front().empty() ? candidates[size_t(best)] : candidates.front();
  const double margin =
      GeometricProbability(cells, lead) - GeometricProbability(cells, RunnerUp(cells, lead));
  ForceCandidate(cells, candidates[size_t(best)], margin);
}

void SplitNameWords(std::vector<RaxOcrCell>& cells, const DictionaryPair& dictionaries) {
  if (cells.empty()) return;
  // Normalization happens before splitting, so the word copies carry normalized probabilities.
  NormalizeCellProbabilities(cells);
  std::vector<std::vector<RaxOcrCell>> words(1);
  for (const RaxOcrCell& cell : cells) {
    // Break cells join no word, and two breaks in a row leave an empty word that CorrectNameWord
    // skips. A leading break leaves word 0 empty, so every real word is checked against surnames.
    if (cell.count > 0 && IsWordBreak(cell.variants[0].code))
      words.emplace_back();
    else
      words.back().push_back(cell);  // shares the variant array
  }
  CorrectNameWords(words, dictionaries);
}

void CorrectNameWords(std::vector<std::vector<RaxOcrCell>>& words,
                      const DictionaryPair& dictionaries) {
  for (size_t w = 0; w < words.size(); ++w)
    CorrectNameWord(w == 0 ? *dictionaries.given_names : *dictionaries.surnames, words[w]);
}

namespace {

// The string's recognition cells, changed by `correct` and written back.
template <class Correction>
int CorrectStringCells(vl::ocr::OcrString& text, Correction correct) {
  try {
    // Works on a cell list taken from the string, and only AssignRaxOcrCells puts the changes
    // back. A false return or any std::exception becomes INTERNAL_ERROR.
    std::vector<RaxOcrCell> cells = text.ToRaxOcrCells();
    RaxOcrCellsGuard guard(cells);
    correct(cells);
    if (!text.AssignRaxOcrCells(cells)) return INTERNAL_ERROR;
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
  return NO_ERRORS;
}

}  // namespace

int PostprocessCardNumber(vl::ocr::OcrString& text, const std::wstring& pattern) {
  return CorrectStringCells(text, [&pattern](std::vector<RaxOcrCell>& cells) {
    std::vector<RaxOcrCell> digits;
    for (size_t b = 0; b < cells.size(); ++b) {
      RaxOcrCell& cell = cells[b];
      // Cells at the mask's space positions stay out of the Luhn search. For "3### ###### ####",
      // cells 4 and 11 stay out and the other 14 are searched.
      if (b < pattern.size() && pattern[b] == L' ') {
        // A space the pattern wants: the first lower space variant swaps
        // codes with the first variant, the probabilities stay in place.
        if (cell.count > 0 && cell.variants[0].code != ' ')
          for (int32_t k = 1; k < cell.count; ++k)
            if (cell.variants[k].code == ' ') {
              // Only the codes move, so the top probability now belongs to the space code.
              std::swap(cell.variants[0].code, cell.variants[k].code);
              break;
            }
      } else {
        // Cells beyond the pattern's length are also treated as digits.
        digits.push_back(cell);
      }
    }
    // The string is written back whatever the search returns.
    CorrectCellsWithFilter(digits, LuhnFilter, kSearchDepth, nullptr);
  });
}

int PostprocessCardExpiry(vl::ocr::OcrString& text, const std::wstring& pattern) {
  // Fewer than five cells fail before any change.
  if (text.cells.size() < 5) return INTERNAL_ERROR;
  return CorrectStringCells(text, [&pattern](std::vector<RaxOcrCell>& cells) {
    std::vector<RaxOcrCell> digits;
    // Only '&' and '#' positions are digits: "&#/##" keeps cells 0, 1, 3 and 4 as month and year.
    // With the two-date mask the text holds only the second date's five cells. The bound on cells
    // then uses just the mask's first five characters, which have the same layout.
    for (size_t b = 0; b < cells.size() && b < pattern.size(); ++b)
      if (pattern[b] == L'&' || pattern[b] == L'#') digits.push_back(cells[b]);
    CorrectCellsWithFilter(digits, ExpiryFilter, kSearchDepth, nullptr);
  });
}

int PostprocessCardName(vl::ocr::OcrString& text, const DictionaryPair& dictionaries) {
  return CorrectStringCells(text, [&dictionaries](std::vector<RaxOcrCell>& cells) {
    SplitNameWords(cells, dictionaries);
  });
}

int PostprocessCardField(vl::ocr::OcrString& text, int kind, const std::wstring* pattern,
                         const DictionaryPair* dictionaries) {
  // Number and expiry need the mask they were read with; names need both dictionaries.
  if (kind == kCardNumber || kind == kCardExpiry) {
    if (pattern == nullptr) return BAD_ARGS;
  } else if (kind == kCardName) {
    if (dictionaries == nullptr || dictionaries->given_names == nullptr ||
        dictionaries->surnames == nullptr)
      return BAD_ARGS;
  } else {
    // Any other kind fails before the string is touched.
    return INTERNAL_ERROR;
  }
  // The variants are sorted once, for every kind, before correction, which treats variants[0] as a
  // cell's leading variant.
  text.SortVariants();
  if (kind == kCardNumber) return PostprocessCardNumber(text, *pattern);
  if (kind == kCardExpiry) return PostprocessCardExpiry(text, *pattern);
  return PostprocessCardName(text, *dictionaries);
}

}  // namespace cardreader
}  // namespace vl
