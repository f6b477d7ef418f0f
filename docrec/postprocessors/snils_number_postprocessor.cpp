/*
 * Corrects an eleven-digit SNILS number. It keeps the digit cells of a sorted copy (the last
 * eleven when there are more) and searches for a reading whose last two digits match the checksum
 * of the first nine. When the search accepts a reading, the cells are rewritten with that
 * candidate, and the result is written with separators.
 */
#include "docrec/postprocessors/number_postprocessors.h"

#include <utility>

namespace zorvek_internal {

namespace {

const char kType[] = "snils_number";

bool IsSnilsCandidate(const uint16_t* codes, int count, void*) {
  if (count != 11) return false;
  for (int i = 0; i < 11; ++i)
    if (!IsDigitCode(codes[i])) return false;
  int sum = 0;
  // Weights run from 9 down to 1: the digits 1,1,2,2,3,3,4,4,5 sum to 95, so the reading must end
  // in "95".
  for (int i = 0; i < 9; ++i) sum += (9 - i) * (codes[i] - '0');
  return (codes[9] - '0') * 10 + (codes[10] - '0') == SnilsNumberPostprocessor::ControlNumber(sum);
}

}  // namespace

// Sums under 100 stand as they are; 100 and 101 give 0; larger sums are taken modulo 101, with a
// remainder of 100 giving 0. For example, 250 gives 48.
int SnilsNumberPostprocessor::ControlNumber(int sum) {
  if (sum < 100) return sum;
  if (sum == 100 || sum == 101) return 0;
  const int rest = sum % 101;
  return rest == 100 ? 0 : rest;
}

SnilsNumberPostprocessor::SnilsNumberPostprocessor(const vl::yajl::Node& settings)
    : substitution_weight_(settings["substitution_weight"].GetDouble()),
      wrdgen_depth_(settings["wrdgen_depth"].GetInt()) {}

std::unique_ptr<vl::ocr::Postprocessor> SnilsNumberPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<SnilsNumberPostprocessor>(settings);
}

void SnilsNumberPostprocessor::Postprocess(vl::ocr::OcrString& text,
                                           vl::ocr::ConfidenceInfo& info) {
  // Sorted on a copy: a text without eleven digits is left exactly as given.
  const vl::ocr::OcrString sorted = text.Sorted();
  vl::ocr::OcrString digits;
  for (const vl::ocr::OcrCell& cell : sorted.cells)
    if (FirstVariantIsDigit(cell)) digits.push_back(cell);
  // Of more than eleven digit cells, only the last eleven are kept.
  if (digits.cells.size() > 11)
    digits = digits.Substr(static_cast<unsigned>(digits.cells.size() - 11), 11);
  if (digits.cells.size() != 11) {
    // The caller's text is untouched on this path because only the sorted copy was filtered.
    AddRejectedEntry(info, kType);
    return;
  }
  text = std::move(digits);
  const zorvekmrz::WrdgenReading reading =
      SearchCandidate(text, IsSnilsCandidate, nullptr, wrdgen_depth_,
                      "SnilsNumberPostprocessor::Postprocess: ");
  if (reading.Accepted()) {
    AddAcceptedEntry(info, kType);
    RewriteWithCandidate(text, reading, substitution_weight_);
  } else {
    AddRejectedEntry(info, kType);
  }
  // A chosen variant lifted by the weight comes first again.
  text.SortVariants();
  // '-' goes at positions 3 and 6 and ' ' at position 9 of the eleven digit cells.
  text = WithSeparators(text, {{3, '-'}, {6, '-'}, {9, ' '}});
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, SnilsNumberPostprocessor>
    kRegisterSnilsNumberPostprocessor;
}  // namespace

}  // namespace zorvek_internal
