// "date": turns the recognised text of a date field into a valid date
// between two bounds, written DD.MM.YYYY, and in a post-processing group
// checks it against other date fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "docrec/postprocessors/field_postprocessor.h"

namespace zorvek_internal {

// "CURRENT" gives Today(). A text of exactly 10 bytes gives day = bytes 0-1,
// month = bytes 3-4, year = bytes 6-9 as decimal digits (bytes 2 and 5 are
// not looked at); any other text, or a non-digit at a digit position, gives
// 0/0/0, which no date is valid as.
DayMonthYear ParseDate(const std::string& text);

// The generator's filter: 8 digit codes read as DDMMYYYY forming a valid
// date; with a DatePostprocessor as context, also within its bounds
// (inclusive).
bool IsDateCandidateAcceptable(const uint16_t* codes, int count, void* context);

// Type "date".
//
// Settings (all optional): "substitution_weight" (number, 0.8),
// "wrdgen_depth" (integer, 10), "min_date" and "max_date" (texts read by
// ParseDate; 01.01.0001 and 31.12.999999 when absent; "CURRENT" is read
// once, at construction), "input_pattern" (text, "DD.MM.YYYY": the layout
// of the recognised digits, any separators; it must contain "YYYY"), and
// "postprocessing_group" for the collection form: "check_field_alias"
// (text, required), "postprocess_check_field" (boolean, false),
// "reference_fields" (array, required) of {"alias" (text, required),
// "comparator" (text, required: "==", "!=", "<", ">", "<=", ">="),
// "postprocess" (boolean, false)}.
//
// String form: the digit cells of the text (ExtractDateDigits) are searched
// for the most probable valid date within the bounds; an accepted one
// replaces the text as ten cells DD.MM.YYYY (points, whatever the pattern)
// with verdict 1.0. No eight digits: the text is emptied, verdict 0.0. No
// candidate within the depth: the text stays, verdict 0.0.
//
// Collection form: the checked field (inserted empty when absent), after
// the string form when "postprocess_check_field" is set, must hold a valid
// date; each reference (inserted empty when absent, after the string form
// when its "postprocess" is set, even when the checked date is invalid)
// that holds a valid date must satisfy "checked <comparator> reference".
// The checked field's acceptance bit is cleared on a failure and its
// history gets ("Postprocessor", "date", value, confidence x value), value
// 1.0 or 0.0. When the string form ran on the checked field, its accepting
// verdict keeps the acceptance the field had before (the rewrite clears the
// bit) and its rejection starts the check from false.
//
// Errors: std::invalid_argument "Date format " + pattern + ": patterns
// without YYYY currently are not supported", "Unknown comparator: " +
// comparator, and the configuration node's errors for mistyped or missing
// required keys; std::runtime_error "Wrdgen error: [" + code + "]" when the
// generator fails.
class DatePostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;

  // The registry's prototype: empty pattern and lists, both bounds 01.01.1900.
  DatePostprocessor();
  // A configured instance; an invalid node gives every default.
  explicit DatePostprocessor(const vl::yajl::Node& settings);

  std::string Type() const override { return "date"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

  // The digit cells of the text in day, month, year order (eight cells,
  // taken from a best-first sorted copy where the pattern's "DD", "MM" and
  // "YYYY" stand among its D, M and Y letters), or an empty text: when a
  // cell has no variants, when the count of digit cells differs from the
  // pattern's letters, or when the pattern lacks one of the three groups.
  // The result carries the text's acceptance bit.
  vl::ocr::OcrString ExtractDateDigits(const vl::ocr::OcrString& text) const;

  const DayMonthYear& min_date() const { return min_date_; }
  const DayMonthYear& max_date() const { return max_date_; }

 private:
  // The string form; returns whether a candidate was accepted.
  bool Correct(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) const;

  DayMonthYear min_date_;
  DayMonthYear max_date_;
  int32_t wrdgen_depth_ = 10;
  double substitution_weight_ = 0.8;
  std::string input_pattern_;
  std::string check_field_alias_;
  bool postprocess_check_field_ = false;
  std::vector<std::string> reference_aliases_;
  std::vector<std::string> reference_comparators_;
  std::vector<bool> postprocess_references_;
};

}  // namespace zorvek_internal
