// Reading the passport's two dates (birth date, issue date) from their
// integrated readings: eight cells, day, month and four-digit year, each
// cell with ranked variants. The reader takes the most probable choice of
// one variant per cell that spells a calendar date within bounds, and writes
// it into the passport record.
//
// Bounds, both inclusive: a birth date lies between 1 January 1900 and today
// (or the issue date already in the record); an issue date between
// 1 January 1900 (or the birth date already in the record) and today. Years
// follow the Gregorian leap rule. A record date counts only when its day,
// month and year are all above 0.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/calendar_clock.h"
#include "ocr/ocr_types.h"
#include "passport/psp_records.h"

namespace psp {

// The project's calendar date: year, month 1 to 12, day of the month.
using CalendarDate = vl::utils::CalendarDate;

// Today's date, injected wherever it decides a result so tests can fix it.
using DateClock = std::function<CalendarDate()>;
// Today in local time from the process clock (vl::utils::Today), which a
// host or a test may have replaced.
CalendarDate LocalCalendarDate();

// The filter's bounds, in this order, both ends inclusive.
struct DateBounds {
  int32_t lower_day;
  int32_t lower_month;
  int32_t lower_year;
  int32_t upper_day;
  int32_t upper_month;
  int32_t upper_year;
};

// Whether eight character codes spell a date DDMMYYYY within the bounds:
// every code a digit '0'-'9', the year within the bounds' years, month and
// day not before the lower bound in its year nor after the upper bound in
// its year, month 1 to 12, day 1 to the month's length. Any other count is
// refused.
bool IsValidDateCandidate(const uint16_t* codes, int count, const DateBounds& bounds);

// Writes result.birthdate from the string when one of the 10 most probable
// readings of its 8 cells passes IsValidDateCandidate; `accepted` becomes
// the string's acceptance bit. Otherwise (another length, a cell without
// variants, no reading passing) the field stays as the caller prepared it.
// The string is not changed. Returns 0.
int ReadBirthDate(RecognitionResult& result, const vl::ocr::OcrString& text, int today_day,
                  int today_month, int today_year);
int ReadBirthDate(RecognitionResult& result, const vl::ocr::OcrString& text);

// The same for result.issue_date, bounded below by the record's birth date.
int ReadIssueDate(RecognitionResult& result, const vl::ocr::OcrString& text, int today_day,
                  int today_month, int today_year);
int ReadIssueDate(RecognitionResult& result, const vl::ocr::OcrString& text);

}  // namespace psp
