/*
 * Corrects a Russian driving-licence number to twelve cells: two digits, a space, the series, a
 * space, six digits. Postprocess collapses separators, and NumberCells picks the ten number cells
 * for the configured layout type. WithSeparators then puts the two spaces back, and
 * SearchCandidate looks for the most probable candidate accepted by IsNumberCandidate. That test
 * reads the type and series letters from a NumberRule passed as context. On acceptance, Cyrillic O
 * variants in the digit places become '0' before the rewrite.
 */
#include "docrec/postprocessors/drvlic_postprocessors.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/text_encoding.h"

namespace zorvek_internal {

namespace {

const char kType[] = "drvlicrus_number";
// The Cyrillic capitals a licence series may hold.
const char kSeriesLetters[] = "АВЕКМНОРСТУХ";
const uint16_t kCyrillicO = 0x041E;  // read for the digit zero

// type is the configured layout type, 1 to 3; letters holds kSeriesLetters as UTF-16 codes.
struct NumberRule {
  int32_t type;
  std::vector<uint16_t> letters;
};

bool IsSeparator(const vl::ocr::OcrCell& cell) {
  // Reads only each cell's first variant, which Postprocess has already sorted best first.
  return FirstVariantIs(cell, ' ') || FirstVariantIs(cell, '.');
}

bool IsDigitOrO(uint16_t code) { return IsDigitCode(code) || code == kCyrillicO; }

bool IsLetter(const NumberRule& rule, uint16_t code) {
  return std::find(rule.letters.begin(), rule.letters.end(), code) != rule.letters.end();
}

// Twelve codes: two digits, a space, the series, a space, six digits.
bool IsNumberCandidate(const uint16_t* codes, int count, void* context) {
  const NumberRule& rule = *static_cast<const NumberRule*>(context);
  // Positions 2 and 5 must hold the spaces that WithSeparators inserted.
  if (count != 12 || codes[2] != ' ' || codes[5] != ' ') return false;
  const bool digits_only = rule.type == 1;
  for (int i : {0, 1, 6, 7, 8, 9, 10, 11}) {
    // Type 1 accepts only true digits; types 2 and 3 also take Cyrillic O in the digit places.
    const bool digit = digits_only ? IsDigitCode(codes[i]) : IsDigitOrO(codes[i]);
    if (!digit) return false;
  }
  switch (rule.type) {
    case 1:
      return IsDigitCode(codes[3]) && IsDigitCode(codes[4]);
    case 2:
      return IsLetter(rule, codes[3]) && IsLetter(rule, codes[4]);
    default:
      // Type 3 takes a series of two letters or of two digit-or-O codes, but not one of each.
      return (IsLetter(rule, codes[3]) && IsLetter(rule, codes[4])) ||
             (IsDigitOrO(codes[3]) && IsDigitOrO(codes[4]));
  }
}

vl::ocr::OcrString WithoutSeparators(const vl::ocr::OcrString& text) {
  vl::ocr::OcrString kept;
  for (const vl::ocr::OcrCell& cell : text.cells)
    if (!IsSeparator(cell)) kept.push_back(cell);
  return kept;
}

// Cells first..last (inclusive) of the text, appended to the string.
void AppendCells(vl::ocr::OcrString& to, const vl::ocr::OcrString& from, size_t first,
                 size_t last) {
  for (size_t i = first; i <= last; ++i) to.push_back(from.cells[i]);
}

// The ten number cells (two digits, the series, six digits) of the reduced
// text for the layout type; empty when the text does not fit it.
vl::ocr::OcrString NumberCells(const vl::ocr::OcrString& reduced, int32_t type) {
  vl::ocr::OcrString cells;
  if (type == 1) {
    const vl::ocr::OcrString taken =
        reduced.cells.size() <= 10 ? reduced : WithoutSeparators(reduced);
    if (taken.cells.size() == 10) AppendCells(cells, taken, 0, 9);
  } else if (type == 2) {
    const vl::ocr::OcrString taken = WithoutSeparators(reduced);
    if (taken.cells.size() == 10) {
      AppendCells(cells, taken, 0, 9);
    } else if (taken.cells.size() == 11) {
      // For eleven cells, index 4 is dropped: two digits at 0-1, the series at 2-3 and six digits
      // at 5-10 remain.
      AppendCells(cells, taken, 0, 3);
      AppendCells(cells, taken, 5, 10);
    }
  } else {
    const size_t n = reduced.cells.size();
    // Example: with n = 13, cells 0-1 give the digits, cells 3-4 the series and cells 7-12 the six
    // digits; cells 2, 5 and 6 are skipped.
    if (n >= 12 && n <= 14) {
      AppendCells(cells, reduced, 0, 1);
      AppendCells(cells, reduced, 3, 4);
      AppendCells(cells, reduced, n - 6, n - 1);
    }
  }
  return cells;
}

}  // namespace

DrvlicrusNumberPostprocessor::DrvlicrusNumberPostprocessor(const vl::yajl::Node& settings)
    : substitution_weight_(settings["substitution_weight"].GetDouble()),
      wrdgen_depth_(settings["wrdgen_depth"].GetInt()),
      type_(settings["type"].GetInt()) {
  // Checking here means the final branches of NumberCells and IsNumberCandidate only ever see type
  // 3.
  if (type_ < 1 || type_ > 3)
    throw std::runtime_error("Incorrect drvlic_number postprocessor type");
}

std::unique_ptr<vl::ocr::Postprocessor> DrvlicrusNumberPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<DrvlicrusNumberPostprocessor>(settings);
}

void DrvlicrusNumberPostprocessor::Postprocess(vl::ocr::OcrString& text,
                                               vl::ocr::ConfidenceInfo& info) {
  text.SortVariants();
  // Leading separators go and runs of them shrink to their first; the
  // acceptance of the input goes with the rebuilt string.
  vl::ocr::OcrString reduced;
  for (const vl::ocr::OcrCell& cell : text.cells) {
    // Example: " 12..AB  345678" becomes "12.AB 345678": the leading space goes, and the second
    // point and second space are dropped, leaving twelve cells.
    if (IsSeparator(cell) && (reduced.cells.empty() || IsSeparator(reduced.cells.back())))
      continue;
    reduced.push_back(cell);
  }
  text = std::move(reduced);

  const vl::ocr::OcrString cells = NumberCells(text, type_);
  if (cells.cells.size() != 10) {
    AddRejectedEntry(info, kType);
    return;
  }
  // Spaces go after the second and fourth of the ten cells, giving twelve cells with spaces at 2
  // and 5, the places IsNumberCandidate checks.
  text = WithSeparators(cells, {{2, ' '}, {4, ' '}});

  // The rule lives on the stack for this call, and the search reads it through the context
  // pointer.
  NumberRule rule{type_, Utf8ToUtf16(kSeriesLetters)};
  const zorvekmrz::WrdgenReading reading =
      SearchCandidate(text, IsNumberCandidate, &rule, wrdgen_depth_);
  if (!reading.Accepted()) {
    AddRejectedEntry(info, kType);
    return;
  }
  const bool series_is_digits = type_ != 2;
  for (size_t i = 0; i < text.cells.size(); ++i) {
    // Digit places are 0-1 and 6-11, plus the series at 3-4 for types 1 and 3; for type 2 the
    // series keeps its letters.
    const bool digit_place = i <= 1 || i >= 6 || (series_is_digits && (i == 3 || i == 4));
    if (!digit_place) continue;
    for (vl::ocr::OcrCellVariant& v : text.cells[i].variants)
      if (v.code == kCyrillicO) v.code = '0';
  }
  RewriteWithCandidate(text, reading, substitution_weight_);
  AddAcceptedEntry(info, kType);
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, DrvlicrusNumberPostprocessor>
    kRegisterDrvlicrusNumberPostprocessor;
}  // namespace

}  // namespace zorvek_internal
