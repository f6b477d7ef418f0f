/*
 * Shared helpers of the field post-processors, which validate dates, bridge today's date to the
 * process-wide calendar clock, append verdict entries, insert separator cells, test cells and wrap
 * the word-candidate generator. The date helpers convert between DayMonthYear and the clock's date
 * type field by field. SearchCandidate and RewriteWithCandidate are meant to run in that order,
 * and the rewrite uses the choice indexes produced by the search. OneFieldPostprocessor gives a
 * collection-based class its string form by running that form on a temporary collection.
 */
#include "docrec/postprocessors/field_postprocessor.h"

#include <stdexcept>
#include <utility>

#include "foundation/calendar_clock.h"

namespace zorvek_internal {

namespace {

// Three-way comparison, where the first differing field decides. A later year wins even when its
// month and day are smaller.
int Compare(const DayMonthYear& a, const DayMonthYear& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  return 0;
}

}  // namespace

// All six operators go through Compare, so they always agree with each other.
bool operator==(const DayMonthYear& a, const DayMonthYear& b) { return Compare(a, b) == 0; }
bool operator!=(const DayMonthYear& a, const DayMonthYear& b) { return Compare(a, b) != 0; }
bool operator<(const DayMonthYear& a, const DayMonthYear& b) { return Compare(a, b) < 0; }
bool operator>(const DayMonthYear& a, const DayMonthYear& b) { return Compare(a, b) > 0; }
bool operator<=(const DayMonthYear& a, const DayMonthYear& b) { return Compare(a, b) <= 0; }
bool operator>=(const DayMonthYear& a, const DayMonthYear& b) { return Compare(a, b) >= 0; }

DayMonthYear Today() {
  const vl::utils::CalendarDate today = vl::utils::Today(vl::utils::CalendarZone::kLocal);
  DayMonthYear date;
  date.day = today.day;
  date.month = today.month;
  date.year = today.year;
  return date;
}

// The provider is moved into a lambda that converts each returned DayMonthYear into the clock's
// date type, so it is called afresh each time the clock is asked for today.
void SetTodayProvider(std::function<DayMonthYear()> provider) {
  if (!provider) {
    vl::utils::SetTodayProvider(nullptr);
    return;
  }
  vl::utils::SetTodayProvider([provider = std::move(provider)] {
    const DayMonthYear today = provider();
    vl::utils::CalendarDate date;
    date.year = today.year;
    date.month = today.month;
    date.day = today.day;
    return date;
  });
}

bool IsValidDate(const DayMonthYear& date) {
  // Month lengths of a common year; in a leap year February gets one more day. Year 1900 is
  // divisible by 100 but not by 400, so it is not a leap year and day 29 of month 2 fails; year
  // 2000 is a leap year.
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before kDays is indexed, so month - 1 stays within 0..11.
  if (date.month < 1 || date.month > 12 || date.day < 1) return false;
  const bool leap =
      date.year % 400 == 0 || (date.year % 4 == 0 && date.year % 100 != 0);
  const int length = kDays[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
  return date.day <= length;
}

void AddAcceptedEntry(vl::ocr::ConfidenceInfo& info, const std::string& type) {
  // The current confidence is read before the entry is appended, and it becomes the entry's
  // confidence.
  info.AddEntry(vl::ocr::ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, type, 1.0,
                                         info.GetConfidence()));
}

void AddRejectedEntry(vl::ocr::ConfidenceInfo& info, const std::string& type) {
  info.AddEntry(vl::ocr::ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, type, 0.0, 0.0));
}

vl::ocr::OcrCell SeparatorCell(uint16_t code) {
  return vl::ocr::OcrCell(vl::rect2<int>(0, 0, 0, 0), vl::ocr::OcrCellVariant{code, 1.0, 0.0});
}

vl::ocr::OcrString WithSeparators(const vl::ocr::OcrString& text,
                                  std::initializer_list<SeparatorAt> separators) {
  vl::ocr::OcrString result;
  auto next = separators.begin();
  // The loop runs to the cell count inclusive so that a separator at that index is appended. For
  // example, cells "AB" with separators {0,'<'} and {2,'>'} give "<AB>". An entry out of ascending
  // order or beyond the count halts insertion of it and every entry after it.
  for (size_t i = 0; i <= text.cells.size(); ++i) {
    for (; next != separators.end() && next->before == i; ++next)
      result.push_back(SeparatorCell(next->code));
    if (i < text.cells.size()) result.push_back(text.cells[i]);
  }
  return result;
}

bool FirstVariantIs(const vl::ocr::OcrCell& cell, uint16_t code) {
  return !cell.variants.empty() && cell.variants.front().code == code;
}

bool FirstVariantIsDigit(const vl::ocr::OcrCell& cell) {
  return !cell.variants.empty() && IsDigitCode(cell.variants.front().code);
}

bool IsCertain(const vl::ocr::OcrCell& cell, uint16_t code) {
  return cell.variants.size() == 1 && cell.variants.front().code == code;
}

zorvekmrz::WrdgenReading SearchCandidate(const vl::ocr::OcrString& row,
                                         vl::ocr::WrdgenFilter filter, void* context, int depth,
                                         const std::string& error_prefix) {
  // A status of zero or more is returned as it is; whether a candidate was found is left to the
  // caller's Accepted().
  zorvekmrz::WrdgenReading reading = zorvekmrz::RunWrdgenOverRow(row, filter, context, depth);
  if (reading.status < 0)
    throw std::runtime_error(error_prefix + "Wrdgen error: [" + std::to_string(reading.status) +
                             "]");
  return reading;
}

void RewriteWithCandidate(vl::ocr::OcrString& text, const zorvekmrz::WrdgenReading& reading,
                          double substitution_weight) {
  // Only the raw choice pointer is passed, so the text must have as many cells as the reading has
  // choices.
  zorvekmrz::ApplyVariantChoice(text, reading.choice.data(), substitution_weight);
}

void OneFieldPostprocessor::Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) {
  vl::ocr::OcrFieldCollection fields;
  // The name is fetched once, so the insertion and the read-back use the same key.
  const std::string name = FieldName();
  // Copies of the text and history go into a fresh local collection; any fields the collection
  // form adds die with it.
  fields.GetField(name) = vl::ocr::OcrField(text, info);
  Postprocess(fields);
  vl::ocr::OcrField& field = fields.GetField(name);
  text = std::move(field.text);
  info = std::move(field.info);
}

}  // namespace zorvek_internal
