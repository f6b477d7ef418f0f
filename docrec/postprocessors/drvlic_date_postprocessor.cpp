/*
 * Corrects a driving-licence date read as eight digits DDMMYYYY. Postprocess keeps the trailing
 * eight digit cells and asks SearchCandidate for the most probable valid date between 01.01.1900
 * and a latest bound taken from Today(). It then writes the result as DD.MM.YYYY. The bounds reach
 * IsDrvlicDateCandidate through the search's context pointer.
 */
#include "docrec/postprocessors/drvlic_postprocessors.h"

#include <utility>

namespace zorvek_internal {

namespace {

const char kType[] = "drvlic_date";

struct DateBounds {
  DayMonthYear earliest;
  DayMonthYear latest;
};

// Eight digits DDMMYYYY forming a valid date within the bounds. Every
// position must be a digit: read as "code - '0'" alone, '/' would count as
// -1 and ':' as 10, letting "1/" through as day 9.
bool IsDrvlicDateCandidate(const uint16_t* codes, int count, void* context) {
  if (count != 8) return false;
  for (int i = 0; i < 8; ++i)
    if (!IsDigitCode(codes[i])) return false;
  DayMonthYear date;
  date.day = (codes[0] - '0') * 10 + (codes[1] - '0');
  date.month = (codes[2] - '0') * 10 + (codes[3] - '0');
  date.year = (codes[4] - '0') * 1000 + (codes[5] - '0') * 100 + (codes[6] - '0') * 10 +
              (codes[7] - '0');
  const DateBounds& bounds = *static_cast<const DateBounds*>(context);
  // Both bounds are inclusive.
  return bounds.earliest <= date && date <= bounds.latest && IsValidDate(date);
}

}  // namespace

DrvlicDatePostprocessor::DrvlicDatePostprocessor(const vl::yajl::Node& settings) {
  if (settings.HasChild("strict")) strict_ = settings["strict"].GetBool();
  if (settings.HasChild("substitution_weight"))
    substitution_weight_ = settings["substitution_weight"].GetDouble();
  if (settings.HasChild("wrdgen_depth")) wrdgen_depth_ = settings["wrdgen_depth"].GetInt();
}

std::unique_ptr<vl::ocr::Postprocessor> DrvlicDatePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<DrvlicDatePostprocessor>(settings);
}

void DrvlicDatePostprocessor::Postprocess(vl::ocr::OcrString& text,
                                          vl::ocr::ConfidenceInfo& info) {
  text.SortVariants();
  size_t run = 0;
  // run ends as the length of the trailing run only, because any non-digit resets it: "No
  // 07032021" ends with 8, while "0703x2021" ends with 4.
  for (const vl::ocr::OcrCell& cell : text.cells) run = FirstVariantIsDigit(cell) ? run + 1 : 0;
  if (run >= 8) {
    vl::ocr::OcrString last;
    for (size_t i = text.cells.size() - 8; i < text.cells.size(); ++i)
      last.push_back(text.cells[i]);
    text = std::move(last);
  }
  if (text.cells.size() != 8) return;

  // bounds lives on the stack for this call only; the search reads it through the context pointer
  // while it runs.
  DateBounds bounds;
  bounds.earliest = DayMonthYear{1, 1, 1900};
  bounds.latest = Today();
  // The day and month of today are kept, and only the year moves on by 100.
  if (!strict_) bounds.latest.year += 100;
  const zorvekmrz::WrdgenReading reading =
      SearchCandidate(text, IsDrvlicDateCandidate, &bounds, wrdgen_depth_);
  if (!reading.Accepted()) {
    AddRejectedEntry(info, kType);
    return;
  }
  RewriteWithCandidate(text, reading, substitution_weight_);
  // Points after the second and fourth digit give ten cells laid out as DD.MM.YYYY.
  text = WithSeparators(text, {{2, '.'}, {4, '.'}});
  AddAcceptedEntry(info, kType);
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, DrvlicDatePostprocessor>
    kRegisterDrvlicDatePostprocessor;
}  // namespace

}  // namespace zorvek_internal
