// Post-processors of vehicle numbers (licence plates, vehicle
// identification numbers) and personal identity numbers (the Russian
// pension-insurance number, the Malaysian identity-card number). Each picks
// with the family's candidate search the most probable reading that passes
// its rule, and writes it back with the chosen variants strengthened.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docrec/postprocessors/field_postprocessor.h"

namespace zorvek_internal {

// One accepted form of a licence plate.
struct LicencePlatePattern {
  int32_t length = 0;   // exact number of characters
  std::string pattern;  // one slot character per step of the match, byte by byte
  // Per slot character, its alternatives in order of preference: UTF-16
  // units, possibly several characters long or empty. A key longer than one
  // byte is kept but never matches a slot.
  std::map<std::string, std::vector<std::wstring>> alphabets;

  // Whether the codes match: the slots are walked from the first, each
  // taking the first of its alternatives that fits at the current place (no
  // backtracking; '0' and 'О' count as equal; an empty one fits at once),
  // until the text or the slots end; both must end together.
  bool Matches(const uint16_t* codes, int count) const;
};

// Type "licence_plate".
//
// Settings (required, in this order): "substitution_weight" (number),
// "wrdgen_depth" (integer), "patterns" (array, read by index after its
// length) of {"length" (integer), "pattern" (text), "alphabets" (object
// whose members are arrays of texts)}.
//
// String form: an empty text, or one with a cell without variants, gets
// verdict 0.0 at once. Otherwise the variants are sorted best first in
// place and the most probable reading that matches some pattern is written
// back with verdict 1.0; 'О' variants become '0' except at the cells whose
// slot character in the first matching pattern is 'A'. No match: the sorted
// text stays with verdict 0.0.
//
// Errors: the configuration node's; std::runtime_error "Wrdgen error: [" +
// code + "]" when the generator fails.
class LicencePlatePostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  LicencePlatePostprocessor() = default;
  explicit LicencePlatePostprocessor(const vl::yajl::Node& settings);

  std::string Type() const override { return "licence_plate"; }
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 private:
  double substitution_weight_ = 0.0;
  int32_t wrdgen_depth_ = 0;
  std::vector<std::unique_ptr<LicencePlatePattern>> patterns_;
};

// Type "vin": a vehicle identification number of 17 characters.
//
// Settings (required, in this order): "substitution_weight" (number),
// "wrdgen_depth" (integer).
//
// String form: a text of another length gets verdict 0.0 and stays.
// Otherwise every cell's look-alikes merge: the confidences of '0', 'O' and
// 'Q' become one '0' variant and those of 'I' and '1' one '1' variant (both
// added even at 0), the cell is re-sorted stably and its rectangle zeroed.
// The most probable reading of digits and capitals other than I, O and Q,
// whose first two characters lie in no reserved prefix range and whose last
// four are digits, is written back with verdict 1.0; otherwise the merged
// text stays with verdict 0.0. No check digit is computed.
//
// Errors: the configuration node's; std::runtime_error "Wrdgen error: [" +
// code + "]" when the generator fails.
class VinPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  VinPostprocessor() = default;
  explicit VinPostprocessor(const vl::yajl::Node& settings);

  std::string Type() const override { return "vin"; }
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

  // Whether the first two codes lie in a reserved range. Characters order
  // A to Z, then 1 to 9, then 0; pairs compare first character first. A
  // code that is no capital Latin letter or digit lies in none.
  static bool HasReservedPrefix(uint16_t first, uint16_t second);

 private:
  double substitution_weight_ = 0.0;
  int32_t wrdgen_depth_ = 0;
};

// Type "snils_number": eleven digits, the last two the control number of the
// first nine, written DDD-DDD-DDD DD.
//
// Settings (required, in this order): "substitution_weight" (number),
// "wrdgen_depth" (integer).
//
// String form: the cells whose best variant is a digit, wherever they
// stand, the last eleven when there are more; with fewer the text is left
// exactly as given, verdict 0.0. Otherwise the text becomes those cells and
// the most probable reading whose control number holds is written back
// with verdict 1.0 (or the digits stay, verdict 0.0); either way the
// variants are then sorted best first and the digits laid out with hyphen
// and space cells (14 cells).
//
// Errors: the configuration node's; std::runtime_error
// "SnilsNumberPostprocessor::Postprocess: Wrdgen error: [" + code + "]"
// when the generator fails.
class SnilsNumberPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  SnilsNumberPostprocessor() = default;
  explicit SnilsNumberPostprocessor(const vl::yajl::Node& settings);

  std::string Type() const override { return "snils_number"; }
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

  // The control number of the weighted sum S of the first nine digits: S
  // below 100, 0 for 100 and 101, else S mod 101 with 100 read as 0.
  static int ControlNumber(int sum);

 private:
  double substitution_weight_ = 0.0;
  int32_t wrdgen_depth_ = 0;
};

// Type "mykad_number": YYMMDD-PP-NNNN.
//
// Settings (required, in this order): "wrdgen_depth" (integer),
// "substitution_weight" (number).
//
// String form: a text of other than 14 cells gets verdict 0.0 and stays.
// Otherwise the most probable reading of its first ten cells (searched best
// first) with digits at 0-5 and 7-8, hyphens at 6 and 9, a month 1-12, a
// day within the month (February always 29 days) and a known place-of-birth
// code is written into those ten cells with verdict 1.0; the last four
// cells are kept as they are. No reading: the text stays, verdict 0.0.
//
// Errors: the configuration node's; std::runtime_error "Failed to execute
// Wrdgen algorithm" when the generator fails.
class MyKadNumberPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  MyKadNumberPostprocessor() = default;
  explicit MyKadNumberPostprocessor(const vl::yajl::Node& settings);

  std::string Type() const override { return "mykad_number"; }
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

  // Place-of-birth codes: 1-16, 18, 60-68, 71-72, 74-80, 82-94, 98-99.
  static bool IsPlaceOfBirthCode(int code);

 private:
  int32_t wrdgen_depth_ = 0;
  double substitution_weight_ = 0.0;
};

}  // namespace zorvek_internal
