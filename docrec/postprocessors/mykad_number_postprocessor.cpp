#include "docrec/postprocessors/number_postprocessors.h"

#include <utility>

namespace zorvek_internal {

namespace {

const char kType[] = "mykad_number";

// YYMMDD-PP of the card number. Every digit place must hold a digit: read
// as "code - '0'" alone, '/' would count as -1 and ':' as 10.
bool IsMyKadCandidate(const uint16_t* codes, int count, void*) {
  if (count != 10 || codes[6] != '-' || codes[9] != '-') return false;
  for (int i : {0, 1, 2, 3, 4, 5, 7, 8})
    if (!IsDigitCode(codes[i])) return false;
  // The year digits are not known to a century, so February has 29 days.
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int month = (codes[2] - '0') * 10 + (codes[3] - '0');
  if (month < 1 || month > 12) return false;
  const int day = (codes[4] - '0') * 10 + (codes[5] - '0');
  if (day < 1 || day > kDays[month - 1]) return false;
  return MyKadNumberPostprocessor::IsPlaceOfBirthCode((codes[7] - '0') * 10 + (codes[8] - '0'));
}

}  // namespace

bool MyKadNumberPostprocessor::IsPlaceOfBirthCode(int code) {
  return (code >= 1 && code <= 16) || code == 18 || (code >= 60 && code <= 68) ||
         (code >= 71 && code <= 72) || (code >= 74 && code <= 80) || (code >= 82 && code <= 94) ||
         (code >= 98 && code <= 99);
}

MyKadNumberPostprocessor::MyKadNumberPostprocessor(const vl::yajl::Node& settings)
    : wrdgen_depth_(settings["wrdgen_depth"].GetInt()),
      substitution_weight_(settings["substitution_weight"].GetDouble()) {}

std::unique_ptr<vl::ocr::Postprocessor> MyKadNumberPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<MyKadNumberPostprocessor>(settings);
}

void MyKadNumberPostprocessor::Postprocess(vl::ocr::OcrString& text,
                                           vl::ocr::ConfidenceInfo& info) {
  if (text.cells.size() != 14) {
    AddRejectedEntry(info, kType);
    return;
  }
  const zorvekmrz::WrdgenReading reading = zorvekmrz::RunWrdgenOverRow(
      text.Sorted().Substr(0, 10), IsMyKadCandidate, nullptr, wrdgen_depth_);
  zorvekmrz::ThrowIfWrdgenFailed(reading);
  if (!reading.Accepted()) {
    AddRejectedEntry(info, kType);
    return;
  }
  // The choice indexes the best-first order; cells hold their variants best
  // first, so the string itself is rewritten without sorting it.
  vl::ocr::OcrString number = text.Substr(0, 10);
  RewriteWithCandidate(number, reading, substitution_weight_);
  number += text.Substr(10, 4);
  text = std::move(number);
  AddAcceptedEntry(info, kType);
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, MyKadNumberPostprocessor>
    kRegisterMyKadNumberPostprocessor;
}  // namespace

}  // namespace zorvek_internal
