// The word-generator correctors of MRZ fields: each lets the best-first
// word-candidate generator propose readings of one field (or of fields that
// belong together) in order of decreasing probability, keeps the first that
// passes a format rule of its own, writes it back into the cells and records
// its verdict in the fields' confidence histories. Most also store a display
// form of the field under "formatted_" + the field name.
//
// Shared behaviour:
// - The generator sees a best-first sorted copy of the row, and its indices
//   are applied to the fields' own cells, which are expected to keep their
//   variants best first (the country corrector sorts its field itself).
// - An accepted reading rewrites every cell (ApplyVariantChoice with
//   "substitution_weight") and appends ("Postprocessor", type, x, c x), x
//   the mean confidence the chosen variants had. A field of the wrong size,
//   or no reading accepted within "wrdgen_depth" tries, appends
//   ("Postprocessor", type, 0.0, 0.0) and leaves the cells alone.
// - A failing generator throws std::runtime_error "Failed to execute Wrdgen
//   algorithm" before anything is rewritten; a cell without variants throws
//   std::runtime_error "Cannot allocate RaxOcrCell".
// - Settings keys are all required; a missing or mistyped one throws the
//   node getter's std::invalid_argument.
// A corrector only reads its members while it works: one object may serve
// calls on different collections at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "mrz/detail/wrdgen_frame.h"
#include "mrz/detail/wrdgen_patterns.h"
#include "mrz/mrz_postprocessor_helpers.h"
#include "mrz/utc_year_clock.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"

namespace zorvekmrz {

// The ICAO check digit of the first n codes, as the ASCII digit '0'-'9':
// weights 7, 3, 1 repeating from the first code, values as MrzCharValue ('<'
// and space count 0). No codes give '0'. A code outside the MRZ alphabet
// (A-Z, 0-9, '<', space) makes the field uncheckable: the result is then
// kNoMrzCheckDigit, which equals no printed character, so a field holding
// such a code is never accepted by its check digit.
constexpr uint16_t kNoMrzCheckDigit = 0;
uint16_t ComputeMrzCheckDigit(const uint16_t* codes, size_t n);

// Whether a and b are a letter and the digit whose shape it shares in OCR-B
// (O, D or Q and 0, I and 1, Z and 2, S and 5, G and 6, B and 8), either way
// round: a reader takes one for the other.
bool MrzShapeTwins(uint16_t a, uint16_t b);

// The display form of a field: the leading and trailing runs of '<' dropped,
// every inner '<' turned into one space cell (rect 0, confidence 1.0), other
// cells copied with their variants and rectangle. A cell's character is its
// best variant's code; a cell without variants is copied as it is.
vl::ocr::OcrString MakeMrzDisplayString(const vl::ocr::OcrString& text);

// "wrdgen_country": a three-letter code field ("issuing_state",
// "nationality") against word lists. Works on a collection; a field forwards
// to the string slot, which does nothing.
//
// Settings: "data_field_name", "wrdgen_depth", "substitution_weight",
// "rare_substitution_weight", "main_list_path", "rare_list_path",
// "use_additional_lists", "additional_lists" (see detail::WordLists); list
// paths resolve against the configuration folder.
//
// The field's variants are sorted best first in place; a field of other than
// 3 cells is rejected. A reading is accepted when its 3 codes begin an entry
// of the main list or of an additional list. The accepted field's display
// form is stored. A missing field throws std::invalid_argument
// "Missing field: " + name.
class WrdgenCountryPostprocessor : public vl::ocr::Postprocessor {
 public:
  WrdgenCountryPostprocessor() = default;
  WrdgenCountryPostprocessor(const vl::yajl::Node& settings, const vl::utils::FilePath& folder);

  using vl::ocr::Postprocessor::Postprocess;
  std::string Type() const override { return "wrdgen_country"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  void Postprocess(vl::ocr::OcrString& string, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& folder) const override;

 private:
  std::string data_field_name_;
  int32_t depth_ = 0;
  double substitution_weight_ = 0.0;
  double rare_substitution_weight_ = 0.0;  // kept, takes no part
  detail::WordLists lists_;
};

// "wrdgen_doccode": the document code against word lists. Works on a string
// and its history (the chains reach it through the field "document_code");
// its collection slot does nothing.
//
// Settings: those of the country corrector without "data_field_name".
//
// A string of 1 or 2 cells is searched for a reading whose codes begin an
// entry of the main list or of an additional list (one-letter codes, such as
// the Russian visa's, included); any other length is rejected. No display
// form is stored.
class WrdgenDocCodePostprocessor : public vl::ocr::Postprocessor {
 public:
  WrdgenDocCodePostprocessor() = default;
  WrdgenDocCodePostprocessor(const vl::yajl::Node& settings, const vl::utils::FilePath& folder);

  using vl::ocr::Postprocessor::Postprocess;
  std::string Type() const override { return "wrdgen_doccode"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  void Postprocess(vl::ocr::OcrString& string, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& folder) const override;

 private:
  int32_t depth_ = 0;
  double substitution_weight_ = 0.0;
  double rare_substitution_weight_ = 0.0;  // kept, takes no part
  detail::WordLists lists_;
};

// "wrdgen_date": a six-character date and its check digit, searched together
// for a valid calendar date whose check digit matches. Works only on a
// collection.
//
// Settings: "wrdgen_depth", "substitution_weight", "date_field_name",
// "cd_field_name", "year_zero_delta" (added to the clock's year; the window
// it gives is kept but takes no part in the rule).
//
// The rule: 7 codes, each a digit or '<'; the check digit over the six;
// each pair of digits both '<' or both digits ('<' counting 0); year-month-
// day, or day-month-year when "mrz_type" is "VISARUS"; a month of 1 to 12;
// a day of 0 up to the month's length, February 29 in years divisible by 4
// (00 included). For the date of birth, a month and day of "<<" (unknown)
// pass too.
//
// "IRN" issuing states also try the day-month-year exchange; it wins when its
// summed chosen confidence beats the printed order's. The display field
// "formatted_" + date field always reads year-month-day; when nothing is
// accepted it is a plain copy with the single entry of the rejection.
// Throws std::invalid_argument "Missing field: " + name (the date field
// first). A date of other than 6 cells rejects the date field alone, a check
// digit of other than 1 cell the check-digit field alone.
class WrdgenDatePostprocessor : public CollectionPostprocessor {
 public:
  WrdgenDatePostprocessor() = default;
  // Reads the clock once, here.
  WrdgenDatePostprocessor(const vl::yajl::Node& settings, UtcYearClock clock);

  using CollectionPostprocessor::Postprocess;
  std::string Type() const override { return "wrdgen_date"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  // Passes the system clock; the folder is not used.
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& folder) const override;

 private:
  int32_t depth_ = 0;
  double substitution_weight_ = 0.0;
  std::string date_field_name_;
  std::string cd_field_name_;
  int32_t window_offset_ = 0;  // 99 minus the last two digits of the window's year
  int32_t window_start_ = 0;   // the window's year minus 99
};

// "wrdgen_docnumber": a document number and its check digit against the
// patterns of its type and country. Works only on a collection.
//
// Settings: "data_field_name", "cd_field_name", "type_field_name",
// "country_field_name", "wrdgen_depth", "substitution_weight",
// "rare_substitution_weight", "dictionary_sets" (detail::PatternTables).
//
// The data, check-digit and type fields must exist, in that order, else
// std::invalid_argument "Missing field: " + name; the country is "RUS" for
// "VISARUS" (its field is not read), else the country field's text (which
// must exist). A type without a length throws std::runtime_error "Length of
// the field is not defined for pair: type T , country C". A data field of
// other than L cells is rejected, a check digit of other than 1 cell is
// rejected and ends the call.
//
// A reading of L characters and a check character k is accepted when the
// type-wide entry's first pattern fits and k is '<' or '0' (unused numbers);
// otherwise k must be the check digit of the L characters, and the reading
// must fit a pattern of (type, country) when that entry exists. A '<' as k
// stands for a number longer than the field (TD1 and TD2 only): the optional
// data that follows ("optional_data1", "optional_data2"), read best first,
// must begin with the rest of the number, its check digit over the whole
// number, and a '<'. Any other '<' rejects. The display form is stored.
class WrdgenDocNumPostprocessor : public CollectionPostprocessor {
 public:
  WrdgenDocNumPostprocessor() = default;
  explicit WrdgenDocNumPostprocessor(const vl::yajl::Node& settings);

  using CollectionPostprocessor::Postprocess;
  std::string Type() const override { return "wrdgen_docnumber"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& folder) const override;

 private:
  int32_t depth_ = 0;
  double substitution_weight_ = 0.0;
  double rare_substitution_weight_ = 0.0;  // kept, takes no part
  std::string data_field_name_;
  std::string cd_field_name_;
  std::string type_field_name_;
  std::string country_field_name_;
  detail::PatternTables tables_;
};

// "wrdgen_optdata": an optional-data field (no check digit of its own)
// against the patterns of its type and country. Works only on a collection.
//
// Settings: those of the document-number corrector without "cd_field_name".
//
// The data, type and country fields must exist, in that order. A type
// without a length throws std::runtime_error "Length of the field is not
// defined for pair: type T , country Cor such mrz_type not defined". A data
// field of other than L cells is rejected. A reading is accepted when the
// type-wide entry's first pattern fits, when (type, country) has no entry,
// or when one of its patterns fits. The display form is stored.
class WrdgenOptDataPostprocessor : public CollectionPostprocessor {
 public:
  WrdgenOptDataPostprocessor() = default;
  explicit WrdgenOptDataPostprocessor(const vl::yajl::Node& settings);

  using CollectionPostprocessor::Postprocess;
  std::string Type() const override { return "wrdgen_optdata"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& folder) const override;

 private:
  int32_t depth_ = 0;
  double substitution_weight_ = 0.0;
  double rare_substitution_weight_ = 0.0;  // kept, takes no part
  std::string data_field_name_;
  std::string type_field_name_;
  std::string country_field_name_;
  detail::PatternTables tables_;
};

// "wrdgen_name_cnis": a name field of the French identity card. Works only
// on a collection.
//
// Settings: "data_field_name" ("name" or "last_name"), "is_monosyllabic",
// "wrdgen_depth", "substitution_weight".
//
// A reading is accepted when it does not begin with '<' and, before its
// trailing fillers, holds no digit and separates its words by exactly two
// fillers (one word only, when monosyllabic). An empty field throws "Failed
// to execute Wrdgen algorithm", a missing one "Missing field: " + name. The
// accepted name is stored twice, without its outer fillers: with one space
// per inner run ("formatted_first_name" / "formatted_second_name") and with
// one filler per inner run ("first_name" / "second_name"). Any other field
// name throws std::invalid_argument "Wrong field: " + name + ". Should be
// 'name' or 'last_name'" once the field is corrected.
class WrdgenNameCnisPostprocessor : public CollectionPostprocessor {
 public:
  WrdgenNameCnisPostprocessor() = default;
  explicit WrdgenNameCnisPostprocessor(const vl::yajl::Node& settings);

  using CollectionPostprocessor::Postprocess;
  std::string Type() const override { return "wrdgen_name_cnis"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& folder) const override;

 private:
  std::string data_field_name_;
  bool monosyllabic_ = false;
  int32_t depth_ = 0;
  double substitution_weight_ = 0.0;
};

// "wrdgen_optdata_m3z": the optional data of the Russian internal passport
// (last series digit, issue date, department code and their check digit)
// searched as one row of 14. Works only on a collection.
//
// Settings: "wrdgen_depth", "substitution_weight",
// "rare_substitution_weight", "last_series_digit_field_name",
// "issue_date_field_name", "department_code_field_name", "cd_field_name",
// "year_zero_delta".
//
// The rule: the check digit over the 13 characters ('<' gets no exception);
// an issue date year-month-day of digit pairs or "<<" pairs, a month of 1
// to 12, a day of 0 up to the month's length. February 29 follows the
// Gregorian rule for the full year: the one in [Y - 99, Y] ending in the two
// digits, Y the clock's year, read once per call, plus "year_zero_delta".
//
// The four fields must exist ("Missing field: " + name); fields of the wrong
// size are rejected. After an accepted reading: "formatted_document_number"
// reads "45 09 123456" (from a "document_number" of 9 cells),
// "formatted_department_code" "772-001" (from a "department_code" of 6
// cells), "optional_data2" holds the 13 corrected cells and
// "formatted_optional_data2" their display form; only the strings of the
// first three are replaced, their histories stay.
class WrdgenOptDataM3ZPostprocessor : public CollectionPostprocessor {
 public:
  WrdgenOptDataM3ZPostprocessor() = default;
  WrdgenOptDataM3ZPostprocessor(const vl::yajl::Node& settings, UtcYearClock clock);

  using CollectionPostprocessor::Postprocess;
  std::string Type() const override { return "wrdgen_optdata_m3z"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  // Passes the system clock; the folder is not used.
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& folder) const override;

 private:
  int32_t depth_ = 0;
  double substitution_weight_ = 0.0;
  double rare_substitution_weight_ = 0.0;  // kept, takes no part
  std::string series_field_name_;
  std::string issue_date_field_name_;
  std::string department_field_name_;
  std::string cd_field_name_;
  int32_t year_zero_delta_ = 0;
  UtcYearClock clock_;
};

}  // namespace zorvekmrz
