/*
 * Word-level edits on OCR strings. A span copies a run of cells out of its base string so that it
 * can be edited on its own and spliced back, and SplitOcrString yields one such span per word.
 * InsertSpaceAfterDot rebuilds a string with a space cell after each qualifying dot.
 * LevenshteinDistance compares plain wide strings. Writing a span back changes the base that the
 * other spans of the same split still index by their old positions.
 */
#include "passport/text_utils.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "foundation/text_encoding.h"

namespace psp {
namespace {

constexpr uint16_t kFullStop = 0x2E;
constexpr uint16_t kSpace = 0x20;

// The code of the cell's best variant (highest confidence, the earliest of
// equals), or 0 for a cell without variants, which matches no character
// that the callers look for.
uint16_t BestCode(const vl::ocr::OcrCell& cell) {
  return cell.variants.empty() ? 0 : vl::ocr::BestVariant(cell).code;
}

}  // namespace

// A function-local static, so the conversion runs once, on first call, and its initialisation is
// thread-safe.
const std::vector<uint16_t>& DigitsAndCapitalsUtf16() {
  static const std::vector<uint16_t> units = Utf8ToUtf16(kDigitsAndCapitals);
  return units;
}

OcrStringSpan::OcrStringSpan(vl::ocr::OcrString* base_value, uint32_t pos_value,
                             uint32_t len_value)
    : base(base_value), pos(pos_value), len(len_value), sub(base_value->Substr(pos, len)) {}

void OcrStringSpan::WriteBack() {
  // Substr reads a length of 0 as "to the end", so an empty head is made
  // explicitly; a tail that starts at or past the end comes out empty.
  vl::ocr::OcrString head = pos > 0 ? base->Substr(0, pos) : vl::ocr::OcrString();
  const uint64_t tail_start = static_cast<uint64_t>(pos) + len;
  vl::ocr::OcrString tail;
  if (tail_start < base->cells.size()) tail = base->Substr(static_cast<unsigned>(tail_start), 0);
  *base = head + sub + tail;
}

void SplitOcrString(std::vector<OcrStringSpan>& spans, vl::ocr::OcrString& text,
                    const std::wstring& separators) {
  spans.clear();
  const size_t n = text.cells.size();
  size_t start = 0;
  bool open = false;
  for (size_t i = 0; i < n; ++i) {
    const vl::ocr::OcrCell& cell = text.cells[i];
    const bool is_separator =
        !cell.variants.empty() &&
        separators.find(static_cast<wchar_t>(cell.variants.front().code)) != std::wstring::npos;
    if (is_separator) {
      if (open)
        spans.emplace_back(&text, static_cast<uint32_t>(start), static_cast<uint32_t>(i - start));
      open = false;
    } else if (!open) {
      open = true;
      start = i;
    }
  }
  // A word that runs to the end has no closing separator and is closed here; "АБ ВГ" split at
  // spaces gives spans (0, 2) and (3, 2).
  if (open) spans.emplace_back(&text, static_cast<uint32_t>(start), static_cast<uint32_t>(n - start));
}

void InsertSpaceAfterDot(vl::ocr::OcrString& text) {
  const std::vector<uint16_t>& alphabet = DigitsAndCapitalsUtf16();
  const size_t n = text.cells.size();
  std::vector<uint16_t> codes(n);
  for (size_t i = 0; i < n; ++i) codes[i] = BestCode(text.cells[i]);

  // Dots are marked first and the string is rebuilt once, so an inserted space never shifts the
  // index of a later dot; "А.Б.В" gets a space after both dots.
  std::vector<bool> insert_after(n, false);
  bool any = false;
  for (size_t p = 0; p + 1 < n; ++p) {
    if (codes[p] == kFullStop &&
        std::find(alphabet.begin(), alphabet.end(), codes[p + 1]) != alphabet.end()) {
      insert_after[p] = true;
      any = true;
    }
  }
  if (!any) return;

  const vl::ocr::OcrCell space(vl::rect2<int>(), vl::ocr::OcrCellVariant{kSpace, 1.0, 0.0});
  vl::ocr::OcrString rebuilt;
  for (size_t i = 0; i < n; ++i) {
    rebuilt.push_back(text.cells[i]);
    if (insert_after[i]) rebuilt.push_back(space);
  }
  text = std::move(rebuilt);
}

int LevenshteinDistance(const std::wstring& a, const std::wstring& b) {
  // Equal strings, two empty ones included, return before anything is allocated.
  if (a == b) return 0;
  if (a.empty()) return static_cast<int>(b.size());
  if (b.empty()) return static_cast<int>(a.size());
  // Two rows of the table suffice because row i depends only on row i - 1; after the last swap the
  // final row sits in `previous`. "kitten" against "sitting" gives 3.
  std::vector<int> previous(b.size() + 1);
  std::vector<int> current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    previous.swap(current);
  }
  return previous[b.size()];
}

}  // namespace psp
