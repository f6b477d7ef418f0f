#include "passport/date_reader.h"

#include <vector>

#include "ocr/wrdgen.h"

namespace psp {
namespace {

constexpr int kDateLength = 8;
// The readings the generator may reject in a row before giving up.
constexpr int kMaxCandidates = 10;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsKnown(const DateField& date) { return date.day > 0 && date.month > 0 && date.year > 0; }

bool DateFilter(const uint16_t* codes, int count, void* bounds) {
  return IsValidDateCandidate(codes, count, *static_cast<const DateBounds*>(bounds));
}

// The most probable reading of the eight cells that passes the filter, into
// `date`; false when there is none (the date untouched).
bool ReadDate(const vl::ocr::OcrString& text, const DateBounds& bounds, DateField& date) {
  if (text.cells.size() != kDateLength) return false;
  // ToRaxOcrCells throws for a cell without variants (an MRZ digit cell may
  // be empty); such a string has no reading at all.
  if (text.HasEmptyChar()) return false;
  std::vector<RaxOcrCell> row = text.Sorted().ToRaxOcrCells();
  RaxOcrCellsGuard guard(row);

  int indices[kDateLength] = {};
  int* results[1] = {indices};
  DateBounds user_data = bounds;
  if (vl::ocr::RunWrdgen(row.data(), DateFilter, results, kDateLength, 1, kMaxCandidates,
                         &user_data, nullptr) < 1)
    return false;
  uint16_t codes[kDateLength] = {};
  if (vl::ocr::GetRaxOcrCellsCodes(codes, row.data(), indices, kDateLength) != NO_ERRORS)
    return false;

  int digits[kDateLength];
  for (int i = 0; i < kDateLength; ++i) {
    const int digit = static_cast<int>(codes[i]) - '0';
    digits[i] = digit < 0 ? 0 : digit;
  }
  date.day = 10 * digits[0] + digits[1];
  date.month = 10 * digits[2] + digits[3];
  date.year = 1000 * digits[4] + 100 * digits[5] + 10 * digits[6] + digits[7];
  date.accepted = text.TestFlags(vl::ocr::OcrString::accepted);
  return true;
}

}  // namespace

CalendarDate LocalCalendarDate() { return vl::utils::Today(vl::utils::CalendarZone::kLocal); }

bool IsValidDateCandidate(const uint16_t* codes, int count, const DateBounds& bounds) {
  if (codes == nullptr || count != kDateLength) return false;
  int c[kDateLength];
  for (int i = 0; i < kDateLength; ++i) {
    // Only digits: a code below '0' would otherwise pass here as a negative
    // digit and be written as 0, a date other than the one checked.
    if (codes[i] < '0' || codes[i] > '9') return false;
    c[i] = codes[i] - '0';
  }
  const int day = 10 * c[0] + c[1];
  const int month = 10 * c[2] + c[3];
  const int year = 1000 * c[4] + 100 * c[5] + 10 * c[6] + c[7];

  if (year < bounds.lower_year || year > bounds.upper_year) return false;
  if (year == bounds.lower_year &&
      (month < bounds.lower_month || (month == bounds.lower_month && day < bounds.lower_day)))
    return false;
  if (year == bounds.upper_year &&
      (month > bounds.upper_month || (month == bounds.upper_month && day > bounds.upper_day)))
    return false;
  if (month < 1 || month > 12 || day <= 0) return false;
  return day <= DaysInMonth(month, year);
}

int ReadBirthDate(RecognitionResult& result, const vl::ocr::OcrString& text, int today_day,
                  int today_month, int today_year) {
  DateBounds bounds{1, 1, 1900, today_day, today_month, today_year};
  if (IsKnown(result.issue_date)) {
    bounds.upper_day = result.issue_date.day;
    bounds.upper_month = result.issue_date.month;
    bounds.upper_year = result.issue_date.year;
  }
  ReadDate(text, bounds, result.birthdate);
  return 0;
}

int ReadBirthDate(RecognitionResult& result, const vl::ocr::OcrString& text) {
  const CalendarDate today = LocalCalendarDate();
  return ReadBirthDate(result, text, today.day, today.month, today.year);
}

int ReadIssueDate(RecognitionResult& result, const vl::ocr::OcrString& text, int today_day,
                  int today_month, int today_year) {
  DateBounds bounds{1, 1, 1900, today_day, today_month, today_year};
  if (IsKnown(result.birthdate)) {
    bounds.lower_day = result.birthdate.day;
    bounds.lower_month = result.birthdate.month;
    bounds.lower_year = result.birthdate.year;
  }
  ReadDate(text, bounds, result.issue_date);
  return 0;
}

int ReadIssueDate(RecognitionResult& result, const vl::ocr::OcrString& text) {
  const CalendarDate today = LocalCalendarDate();
  return ReadIssueDate(result, text, today.day, today.month, today.year);
}

}  // namespace psp
