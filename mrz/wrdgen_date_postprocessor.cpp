/*
 * Validates and corrects a six-character date field together with its one-character check-digit
 * field, then stores a year-month-day display copy under "formatted_" plus the field name. The
 * date and check cells are joined into one seven-cell row. The variant search keeps a candidate
 * only if IsValidDate accepts it under a DateRule built on each call from the field name and the
 * mrz_type and issuing_state fields. When issuing_state reads "IRN", the row is also tried with
 * day and year exchanged, and the reading with the larger chosen_sum wins.
 */
#include <stdexcept>
#include <utility>

#include "mrz/wrdgen_correctors.h"

namespace zorvekmrz {

namespace {

const char kType[] = "wrdgen_date";
const uint16_t kFiller = '<';

// What the date rule needs besides the codes.
struct DateRule {
  bool day_month_year = false;  // the Russian visa prints dates so
  // ICAO writes the unknown parts of a birth date as fillers: "74<<<<" is a
  // birth in 1974 of unknown month and day. Expiry dates are always known.
  bool unknown_month_allowed = false;
};

bool IsDigit(uint16_t c) { return c >= '0' && c <= '9'; }

// The two-digit number of a pair, '<' counting 0.
int PairValue(const uint16_t* c) {
  const int tens = c[0] == kFiller ? 0 : c[0] - '0';
  const int units = c[1] == kFiller ? 0 : c[1] - '0';
  return tens * 10 + units;
}

bool IsValidDate(const uint16_t* c, int length, void* user_data) {
  const DateRule& rule = *static_cast<const DateRule*>(user_data);
  if (length != 7) return false;
  for (int i = 0; i < 7; ++i)
    if (!IsDigit(c[i]) && c[i] != kFiller) return false;
  // The seventh code must equal the check digit computed over the six date codes.
  if (c[6] != ComputeMrzCheckDigit(c, 6)) return false;
  // The two characters of each pair must be both digits or both fillers, so "7<" is rejected.
  for (int i = 0; i < 6; i += 2)
    if ((c[i] == kFiller) != (c[i + 1] == kFiller)) return false;

  const uint16_t* year = rule.day_month_year ? c + 4 : c;
  const uint16_t* month = c + 2;
  const uint16_t* day = rule.day_month_year ? c : c + 4;
  // When both the month and day pairs are fillers, as in "74<<<<", a birth date is accepted
  // without any range check.
  if (rule.unknown_month_allowed && month[0] == kFiller && day[0] == kFiller) return true;

  const int m = PairValue(month);
  if (m < 1 || m > 12) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = kDays[m - 1];
  // Example: "960229" has year 96, so February gets 29 days and the date passes; "740229" has year
  // 74 and fails because 29 > 28.
  if (m == 2 && PairValue(year) % 4 == 0) days = 29;  // the two-digit year decides: 00 leaps
  return PairValue(day) <= days;
}

// The day-month-year exchange of a seven-element row: 1 <-> 5, 2 <-> 6.
template <class T>
void ExchangeDayAndYear(std::vector<T>& row) {
  std::swap(row[0], row[4]);
  std::swap(row[1], row[5]);
}

bool TextIs(const vl::ocr::OcrString& text, const char* expected) {
  const std::vector<uint16_t> codes = text.ToUtf16();
  return codes ==
         std::vector<uint16_t>(expected, expected + std::char_traits<char>::length(expected));
}

const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, WrdgenDatePostprocessor>
    kRegisterWrdgenDate;

}  // namespace

WrdgenDatePostprocessor::WrdgenDatePostprocessor(const vl::yajl::Node& settings, UtcYearClock clock)
    : depth_(settings["wrdgen_depth"].GetInt()),
      substitution_weight_(settings["substitution_weight"].GetDouble()),
      date_field_name_(settings["date_field_name"].GetString()),
      cd_field_name_(settings["cd_field_name"].GetString()) {
  // In 64 bits: no delta from a configuration can overflow the sum.
  const int64_t year = int64_t{clock()} + settings["year_zero_delta"].GetInt();
  // Example: year 2024 with delta 0 gives offset 99 - 24 = 75 and start 1925. The double modulo
  // keeps the remainder in 0..99 even for a negative year.
  window_offset_ = static_cast<int32_t>(99 - ((year % 100) + 100) % 100);
  window_start_ = static_cast<int32_t>(year - 99);
}

std::unique_ptr<vl::ocr::Postprocessor> WrdgenDatePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<WrdgenDatePostprocessor>(settings, &SystemUtcYear);
}

void WrdgenDatePostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  for (const std::string* name : {&date_field_name_, &cd_field_name_})
    if (!fields.HasField(*name)) throw std::invalid_argument("Missing field: " + *name);
  vl::ocr::OcrField& date = fields.GetField(date_field_name_);
  vl::ocr::OcrField& cd = fields.GetField(cd_field_name_);

  // The date rejection is recorded here but acted on only after the check-field length test, so
  // one call can give both fields rejection entries.
  const bool date_rejected = date.GetOcrString().cells.size() != 6;
  if (date_rejected) detail::AddRejectionEntry(date.GetConfidenceInfo(), kType);
  if (cd.GetOcrString().cells.size() != 1) {
    detail::AddRejectionEntry(cd.GetConfidenceInfo(), kType);
    return;
  }
  if (date_rejected) return;

  DateRule rule;
  rule.unknown_month_allowed = date_field_name_ == "date_of_birth";
  bool swap_trial = false;
  // Read as the chains store them: an absent field is created empty.
  if (TextIs(fields.GetField("mrz_type").GetOcrString(), "VISARUS"))
    rule.day_month_year = true;
  else
    swap_trial = TextIs(fields.GetField("issuing_state").GetOcrString(), "IRN");

  const vl::ocr::OcrString row = date.GetOcrString() + cd.GetOcrString();

  detail::WrdgenReading swapped;
  // This -1, together with the 0.0 given to an unaccepted printed reading, means the swapped
  // reading is used only if it was accepted and its chosen_sum beats the printed one.
  double swapped_sum = -1.0;
  if (swap_trial) {
    vl::ocr::OcrString swapped_row = row;
    ExchangeDayAndYear(swapped_row.cells);
    swapped = detail::RunWrdgenOverRow(swapped_row, IsValidDate, &rule, depth_);
    if (swapped.Accepted()) swapped_sum = swapped.chosen_sum;
  }
  const detail::WrdgenReading printed = detail::RunWrdgenOverRow(row, IsValidDate, &rule, depth_);
  const double printed_sum = printed.Accepted() ? printed.chosen_sum : 0.0;

  detail::WrdgenReading reading;
  bool reorder = false;
  if (swap_trial && swapped_sum > printed_sum) {
    reading = std::move(swapped);
    ExchangeDayAndYear(reading.choice);  // back to the printed order
    reorder = true;
  } else {
    detail::ThrowIfWrdgenFailed(printed);
    reading = printed;
    // A day-month-year rule still needs the display reordered, even though the reading itself is
    // already in printed order.
    reorder = rule.day_month_year;
  }

  const std::string display_name = "formatted_" + date_field_name_;
  if (!reading.Accepted()) {
    // On rejection the display field still gets the date's uncorrected text, with a single
    // zero-confidence entry.
    detail::AddRejectionEntry({&date, &cd}, kType);
    fields.GetField(display_name) =
        vl::ocr::OcrField(date.GetOcrString(), vl::ocr::ConfidenceInfo(vl::ocr::ConfidenceEntry(
                                                   detail::kPostprocessorFamily, kType, 0.0, 0.0)));
    return;
  }
  detail::ApplyReading({&date, &cd}, row, reading, substitution_weight_, kType);
  // The display always reads year-month-day.
  vl::ocr::OcrString display = date.GetOcrString();
  // Cells and flags are exchanged together so the flags stay aligned with their exchanged cells.
  if (reorder) {
    ExchangeDayAndYear(display.cells);
    ExchangeDayAndYear(display.flags);
  }
  fields.GetField(display_name) = vl::ocr::OcrField(display, date.GetConfidenceInfo());
}

}  // namespace zorvekmrz
