/*
 * Checks and corrects four fields read as one fourteen-cell row: a series digit, a six-character
 * issue date, a six-character department code, and a check digit over the first thirteen.
 * Postprocess rejects fields of the wrong length and takes the reference year from the clock plus
 * year_zero_delta_. It then runs the variant search with IsValidIssue and applies the chosen
 * variants to all four fields. Afterwards it builds formatted_document_number and
 * formatted_department_code when their source fields have the expected lengths, and rewrites
 * optional_data2 and formatted_optional_data2 from the corrected cells.
 */
#include <stdexcept>

#include "mrz/wrdgen_correctors.h"

namespace zorvekmrz {

namespace {

const char kType[] = "wrdgen_optdata_m3z";
const uint16_t kFiller = '<';

struct IssueRule {
  int64_t year = 0;  // the latest year a two-digit year may stand for
};

bool IsDigit(uint16_t c) { return c >= '0' && c <= '9'; }

int PairValue(const uint16_t* c) {
  const int tens = c[0] == kFiller ? 0 : c[0] - '0';
  const int units = c[1] == kFiller ? 0 : c[1] - '0';
  return tens * 10 + units;
}

// The Gregorian rule is applied to the full year, so 2000 is a leap year and 1900 is not.
bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// c[0] series digit, c[1..6] issue date, c[7..12] department code, c[13]
// check digit over the thirteen.
bool IsValidIssue(const uint16_t* c, int length, void* user_data) {
  const IssueRule& rule = *static_cast<const IssueRule*>(user_data);
  if (length != 14) return false;
  // The check digit also covers the series digit and the department code, so a misread anywhere in
  // the row can fail here.
  if (c[13] != ComputeMrzCheckDigit(c, 13)) return false;
  const uint16_t* date = c + 1;
  for (int i = 0; i < 6; ++i)
    if (!IsDigit(date[i]) && date[i] != kFiller) return false;
  for (int i = 0; i < 6; i += 2)
    if ((date[i] == kFiller) != (date[i + 1] == kFiller)) return false;
  const int yy = PairValue(date);
  const int month = PairValue(date + 2);
  const int day = PairValue(date + 4);
  // A filler month reads as 0 and is rejected here, so the issue month must be present.
  if (month < 1 || month > 12) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = kDays[month - 1];
  if (month == 2) {
    // The one year of [Y - 99, Y] that ends in yy.
    const int64_t full = rule.year - (((rule.year - yy) % 100) + 100) % 100;
    // Example: with year 2024 and yy 96, the full year is 2024 - 28 = 1996, a leap year. With yy
    // 00 it is 2000, also a leap year.
    if (IsLeapYear(full)) days = 29;
  }
  return day <= days;
}

const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, WrdgenOptDataM3ZPostprocessor>
    kRegisterWrdgenOptDataM3Z;

}  // namespace

WrdgenOptDataM3ZPostprocessor::WrdgenOptDataM3ZPostprocessor(const vl::yajl::Node& settings,
                                                             UtcYearClock clock)
    : depth_(settings["wrdgen_depth"].GetInt()),
      substitution_weight_(settings["substitution_weight"].GetDouble()),
      rare_substitution_weight_(settings["rare_substitution_weight"].GetDouble()),
      series_field_name_(settings["last_series_digit_field_name"].GetString()),
      issue_date_field_name_(settings["issue_date_field_name"].GetString()),
      department_field_name_(settings["department_code_field_name"].GetString()),
      cd_field_name_(settings["cd_field_name"].GetString()),
      year_zero_delta_(settings["year_zero_delta"].GetInt()),
      clock_(std::move(clock)) {}

std::unique_ptr<vl::ocr::Postprocessor> WrdgenOptDataM3ZPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<WrdgenOptDataM3ZPostprocessor>(settings, &SystemUtcYear);
}

void WrdgenOptDataM3ZPostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  for (const std::string* name :
       {&series_field_name_, &issue_date_field_name_, &department_field_name_, &cd_field_name_})
    if (!fields.HasField(*name)) throw std::invalid_argument("Missing field: " + *name);
  vl::ocr::OcrField& series = fields.GetField(series_field_name_);
  vl::ocr::OcrField& issue = fields.GetField(issue_date_field_name_);
  vl::ocr::OcrField& department = fields.GetField(department_field_name_);
  vl::ocr::OcrField& cd = fields.GetField(cd_field_name_);

  bool rejected = false;
  const std::pair<vl::ocr::OcrField*, size_t> sized[] = {
      {&series, 1}, {&issue, 6}, {&department, 6}};
  for (const auto& s : sized)
    if (s.first->GetOcrString().cells.size() != s.second) {
      detail::AddRejectionEntry(s.first->GetConfidenceInfo(), kType);
      rejected = true;
    }
  if (cd.GetOcrString().cells.size() != 1) {
    detail::AddRejectionEntry(cd.GetConfidenceInfo(), kType);
    return;
  }
  if (rejected) return;

  // The clock once per call: every candidate of the call is judged against
  // the same year, and a long-lived corrector follows the calendar.
  IssueRule rule;
  rule.year = int64_t{clock_()} + year_zero_delta_;

  // The group must list the fields in row order: series, issue date, department, check digit.
  const std::vector<vl::ocr::OcrField*> group = {&series, &issue, &department, &cd};
  const vl::ocr::OcrString row =
      series.GetOcrString() + issue.GetOcrString() + department.GetOcrString() + cd.GetOcrString();
  const detail::WrdgenReading reading = detail::RunWrdgenOverRow(row, IsValidIssue, &rule, depth_);
  detail::ThrowIfWrdgenFailed(reading);
  if (!reading.Accepted()) {
    detail::AddRejectionEntry(group, kType);
    return;
  }
  detail::ApplyReading(group, row, reading, substitution_weight_, kType);

  // It is taken after ApplyReading, so it holds the corrected series digit.
  const vl::ocr::OcrCell& series_cell = series.GetOcrString().cells[0];
  // Composed only from whole fields: a short one is left as it was.
  const auto number = fields.GetFields().find("document_number");
  if (number != fields.GetFields().end() && number->second.GetOcrString().cells.size() == 9) {
    const std::vector<vl::ocr::OcrCell>& n = number->second.GetOcrString().cells;
    // The full series: two digits, a space, the third and the corrected last.
    vl::ocr::OcrString text;
    // Example: document number "123456789" with the corrected series '7' gives "12 37 456789".
    // Only the string is replaced; the formatted field's confidence info is left as it was.
    text.push_back(n[0]).push_back(n[1]).push_back(detail::SeparatorCell(' '));
    text.push_back(n[2]).push_back(series_cell).push_back(detail::SeparatorCell(' '));
    for (size_t i = 3; i < 9; ++i) text.push_back(n[i]);
    fields.GetField("formatted_document_number").GetOcrString() = text;
  }
  // It is found by the fixed name "department_code", not by department_field_name_, and used only
  // when it has six cells. Example: "123456" becomes "123-456".
  const auto code = fields.GetFields().find("department_code");
  if (code != fields.GetFields().end() && code->second.GetOcrString().cells.size() == 6) {
    const std::vector<vl::ocr::OcrCell>& d = code->second.GetOcrString().cells;
    vl::ocr::OcrString text;
    text.push_back(d[0]).push_back(d[1]).push_back(d[2]).push_back(detail::SeparatorCell('-'));
    text.push_back(d[3]).push_back(d[4]).push_back(d[5]);
    fields.GetField("formatted_department_code").GetOcrString() = text;
  }
  // optional_data2 is created if absent and overwritten with the thirteen corrected cells, without
  // the check digit. Its confidence info is kept.
  vl::ocr::OcrField& optional = fields.GetField("optional_data2");
  optional.GetOcrString() =
      series.GetOcrString() + issue.GetOcrString() + department.GetOcrString();
  fields.GetField("formatted_optional_data2") = vl::ocr::OcrField(
      MakeMrzDisplayString(optional.GetOcrString()), optional.GetConfidenceInfo());
}

}  // namespace zorvekmrz
