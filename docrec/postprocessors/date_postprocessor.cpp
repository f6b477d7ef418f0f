/*
 * Turns the recognised text of a date field into a checked DD.MM.YYYY date and compares dates
 * across fields. ExtractDateDigits takes the eight digit cells of the text in day, month, year
 * order, following input_pattern_. Correct passes them to SearchCandidate with
 * IsDateCandidateAcceptable and this object as context, so a candidate must be a valid date within
 * min_date_ and max_date_; an accepted one is rewritten with points. The collection form runs
 * Correct where configured, then parses the checked field and each reference field with ParseDate
 * and compares them with Compare, recording one verdict on the checked field.
 */
#include "docrec/postprocessors/date_postprocessor.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/text_encoding.h"

namespace zorvek_internal {

namespace {

const char kType[] = "date";

bool IsKnownComparator(const std::string& comparator) {
  // Exactly the six operators Compare handles.
  static const char* const kComparators[] = {"==", "!=", "<", ">", "<=", ">="};
  for (const char* known : kComparators)
    if (comparator == known) return true;
  return false;
}

bool Compare(const DayMonthYear& a, const std::string& comparator, const DayMonthYear& b) {
  if (comparator == "==") return a == b;
  if (comparator == "!=") return a != b;
  if (comparator == "<") return a < b;
  if (comparator == ">") return a > b;
  if (comparator == "<=") return a <= b;
  return a >= b;  // the constructor admits nothing else
}

// The field's text as UTF-8 for ParseDate; a text that does not convert
// cannot hold a date and reads as nothing.
std::string DateText(const vl::ocr::OcrString& text) {
  try {
    return text.ToUtf8();
  } catch (const std::exception&) {
    return std::string();
  }
}

// Decimal value of text[begin, begin + count), or -1 when a byte is no digit.
int ReadDigits(const std::string& text, size_t begin, size_t count) {
  // The caller keeps begin + count within the text, and ParseDate does so by requiring exactly 10
  // bytes. Example: "2021" from 0 with count 4 builds 2, 20, 202, 2021.
  int value = 0;
  for (size_t i = begin; i < begin + count; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A single non-digit byte makes the whole group -1, so ParseDate treats it as failed rather
    // than as a partial number.
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

DayMonthYear ParseDate(const std::string& text) {
  if (text == "CURRENT") return Today();
  DayMonthYear date;
  // Example: "07.03.2021" is 10 bytes and gives day 7, month 3, year 2021; "7.3.2021" is 8 bytes
  // and stays 0/0/0.
  if (text.size() != 10) return date;
  const int day = ReadDigits(text, 0, 2);
  const int month = ReadDigits(text, 3, 2);
  const int year = ReadDigits(text, 6, 4);
  if (day < 0 || month < 0 || year < 0) return date;
  date.day = day;
  date.month = month;
  date.year = year;
  return date;
}

bool IsDateCandidateAcceptable(const uint16_t* codes, int count, void* context) {
  if (count != 8) return false;
  for (int i = 0; i < 8; ++i)
    if (!IsDigitCode(codes[i])) return false;
  DayMonthYear date;
  // The codes are read as DDMMYYYY, so "07032021" gives day 7, month 3, year 2021; the digit test
  // above keeps codes such as ':' out of this arithmetic.
  date.day = (codes[0] - '0') * 10 + (codes[1] - '0');
  date.month = (codes[2] - '0') * 10 + (codes[3] - '0');
  date.year = (codes[4] - '0') * 1000 + (codes[5] - '0') * 100 + (codes[6] - '0') * 10 +
              (codes[7] - '0');
  if (!IsValidDate(date)) return false;
  // Correct always passes this object as context, so there the bounds apply as well.
  if (context == nullptr) return true;
  const DatePostprocessor* owner = static_cast<const DatePostprocessor*>(context);
  // Both bounds are inclusive, using DayMonthYear's ordering.
  return owner->min_date() <= date && date <= owner->max_date();
}

DatePostprocessor::DatePostprocessor() {
  min_date_ = DayMonthYear{1, 1, 1900};
  max_date_ = DayMonthYear{1, 1, 1900};
}

DatePostprocessor::DatePostprocessor(const vl::yajl::Node& settings)
    : min_date_{1, 1, 1}, max_date_{31, 12, 999999}, input_pattern_("DD.MM.YYYY") {
  if (settings.HasChild("substitution_weight"))
    substitution_weight_ = settings["substitution_weight"].GetDouble();
  if (settings.HasChild("wrdgen_depth")) wrdgen_depth_ = settings["wrdgen_depth"].GetInt();
  if (settings.HasChild("min_date")) min_date_ = ParseDate(settings["min_date"].GetString());
  if (settings.HasChild("max_date")) max_date_ = ParseDate(settings["max_date"].GetString());
  if (settings.HasChild("input_pattern")) {
    input_pattern_ = settings["input_pattern"].GetString();
    // Only YYYY is checked here. A pattern lacking DD or MM is accepted, and ExtractDateDigits
    // then returns an empty text for every input.
    if (input_pattern_.find("YYYY") == std::string::npos)
      throw std::invalid_argument("Date format " + input_pattern_ +
                                  ": patterns without YYYY currently are not supported");
  }
  if (!settings.HasChild("postprocessing_group")) return;
  const vl::yajl::Node group = settings["postprocessing_group"];
  check_field_alias_ = group["check_field_alias"].GetString();
  if (group.HasChild("postprocess_check_field"))
    postprocess_check_field_ = group["postprocess_check_field"].GetBool();
  const vl::yajl::Node references = group["reference_fields"];
  const int count = references.GetLength();
  // The three per-reference vectors are sized together, so index i names one reference's alias,
  // comparator and postprocess flag throughout Postprocess.
  reference_aliases_.resize(static_cast<size_t>(count));
  reference_comparators_.resize(static_cast<size_t>(count));
  postprocess_references_.assign(static_cast<size_t>(count), false);
  for (int i = 0; i < count; ++i) {
    const vl::yajl::Node reference = references[i];
    const size_t k = static_cast<size_t>(i);
    reference_aliases_[k] = reference["alias"].GetString();
    reference_comparators_[k] = reference["comparator"].GetString();
    // Checking here is what lets Compare's final branch see only ">=".
    if (!IsKnownComparator(reference_comparators_[k]))
      throw std::invalid_argument("Unknown comparator: " + reference_comparators_[k]);
    if (reference.HasChild("postprocess"))
      postprocess_references_[k] = reference["postprocess"].GetBool();
  }
}

std::unique_ptr<vl::ocr::Postprocessor> DatePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<DatePostprocessor>(settings);
}

vl::ocr::OcrString DatePostprocessor::ExtractDateDigits(const vl::ocr::OcrString& text) const {
  const vl::ocr::OcrString sorted = text.Sorted();
  vl::ocr::OcrString digits;
  for (const vl::ocr::OcrCell& cell : sorted.cells) {
    // One cell without variants empties the whole result, which Correct then treats as having no
    // eight digits.
    if (cell.variants.empty()) return vl::ocr::OcrString();
    if (FirstVariantIsDigit(cell)) digits.push_back(cell);
  }
  std::string letters;
  // Only the D, M and Y letters count, so separators in the pattern play no part: "YYYY-MM-DD"
  // gives "YYYYMMDD".
  for (const char c : input_pattern_)
    if (c == 'D' || c == 'M' || c == 'Y') letters += c;
  if (digits.cells.size() != letters.size()) return vl::ocr::OcrString();
  // Example for "YYYY-MM-DD": day = 6, month = 4 and year = 0, so the result takes digit cells
  // 6-7, then 4-5, then 0-3. Only the first occurrence of each group is used.
  const size_t day = letters.find("DD");
  const size_t month = letters.find("MM");
  const size_t year = letters.find("YYYY");
  if (day == std::string::npos || month == std::string::npos || year == std::string::npos)
    return vl::ocr::OcrString();
  vl::ocr::OcrString result = digits.Substr(static_cast<unsigned>(day), 2) +
                              digits.Substr(static_cast<unsigned>(month), 2) +
                              digits.Substr(static_cast<unsigned>(year), 4);
  // The result's attributes become just the input's acceptance bit; every other bit is cleared.
  result.attributes = text.attributes & vl::ocr::OcrString::accepted;
  return result;
}

bool DatePostprocessor::Correct(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) const {
  vl::ocr::OcrString digits = ExtractDateDigits(text).Sorted();
  // An empty extraction also lands here, so a text whose digits do not fit the pattern is erased.
  // A failed search below leaves the text as it was.
  if (digits.cells.size() != 8) {
    text = vl::ocr::OcrString();
    AddRejectedEntry(info, kType);
    return false;
  }
  // Passing this object makes IsDateCandidateAcceptable apply min_date_ and max_date_, and
  // wrdgen_depth_ is the search depth.
  const zorvekmrz::WrdgenReading reading = SearchCandidate(
      digits, IsDateCandidateAcceptable, const_cast<DatePostprocessor*>(this), wrdgen_depth_);
  if (!reading.Accepted()) {
    AddRejectedEntry(info, kType);
    return false;
  }
  RewriteWithCandidate(digits, reading, substitution_weight_);
  // Points go in after the second and fourth digit, giving ten cells such as 07.03.2021 whatever
  // input_pattern_ is.
  text = WithSeparators(digits, {{2, '.'}, {4, '.'}});
  AddAcceptedEntry(info, kType);
  return true;
}

void DatePostprocessor::Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) {
  Correct(text, info);
}

void DatePostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  vl::ocr::OcrField& check = fields.GetField(check_field_alias_);
  // The check starts from the field's existing acceptance, so a field that is already unaccepted
  // stays so whatever its dates.
  bool valid = (check.text.attributes & vl::ocr::OcrString::accepted) != 0;
  if (postprocess_check_field_) {
    // The rewrite clears the acceptance bit; an accepted correction keeps
    // the verdict the field had before it, a rejected one fails the check.
    const bool accepted = Correct(check.text, check.info);
    valid = valid && accepted;
  }
  // value is the recorded verdict. factor scales the field's confidence in that entry, so any
  // failure records 0.0 with zero confidence.
  double value = 1.0;
  double factor = 1.0;
  const DayMonthYear date = ParseDate(DateText(check.text));
  const bool date_valid = IsValidDate(date);
  if (!date_valid) {
    valid = false;
    value = 0.0;
    factor = 0.0;
  }
  for (size_t i = 0; i < reference_aliases_.size(); ++i) {
    // Map entries stay where they are when others are inserted, so `check`
    // remains valid.
    vl::ocr::OcrField& reference = fields.GetField(reference_aliases_[i]);
    // References are corrected before the validity skip, so they are rewritten even when the
    // checked date is invalid.
    if (postprocess_references_[i]) Correct(reference.text, reference.info);
    if (!date_valid) continue;
    const DayMonthYear other = ParseDate(DateText(reference.text));
    // A reference without a valid date is skipped and does not fail the check.
    if (!IsValidDate(other)) continue;
    // The checked date is on the left. Example: comparator "<" with checked 01.01.2020 and
    // reference 01.01.2021 passes.
    if (!Compare(date, reference_comparators_[i], other)) {
      valid = false;
      value = 0.0;
      factor = 0.0;
    }
  }
  if (valid)
    check.text.attributes |= vl::ocr::OcrString::accepted;
  else
    check.text.attributes &= ~vl::ocr::OcrString::accepted;
  // When every check passed, factor is 1.0 and the entry carries the field's confidence unchanged.
  check.info.AddEntry(vl::ocr::ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, kType, value,
                                               check.info.GetConfidence() * factor));
}

namespace {
// A namespace-scope Registrar, built during static initialisation, that ties DatePostprocessor to
// PostprocessorRegistry.
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, DatePostprocessor>
    kRegisterDatePostprocessor;
}  // namespace

}  // namespace zorvek_internal
