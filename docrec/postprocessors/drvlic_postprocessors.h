// The driving-licence post-processors: dates, the name-and-patronymic field
// and the Russian licence number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "docrec/postprocessors/field_postprocessor.h"

namespace zorvek_internal {

// Type "drvlic_date": a date read as eight digits DDMMYYYY.
//
// Settings (all optional): "strict" (boolean, true), "substitution_weight"
// (number, 0.8), "wrdgen_depth" (integer, 10).
//
// String form: the variants are sorted best first in place. A text ending in
// a run of at least eight cells whose first variant is a digit is cut to the
// run's last eight cells (flags and attributes 0). A text that is then not
// eight cells long is left alone without a verdict (so a date already
// written DD.MM.YYYY stays as it is). Otherwise the most probable eight
// digits forming a valid date between 01.01.1900 and today (Today(), read at
// each call; 100 years later when not strict) replace the text as ten cells
// DD.MM.YYYY with verdict 1.0, or the text stays with verdict 0.0.
//
// Errors: the configuration node's on mistyped keys; std::runtime_error
// "Wrdgen error: [" + code + "]" when the generator fails.
class DrvlicDatePostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  DrvlicDatePostprocessor() = default;
  explicit DrvlicDatePostprocessor(const vl::yajl::Node& settings);

  std::string Type() const override { return "drvlic_date"; }
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 private:
  bool strict_ = true;
  int32_t wrdgen_depth_ = 10;
  double substitution_weight_ = 0.8;
};

// Type "drvlic_name": a field holding a name, a space and a patronymic.
//
// Settings (all required, read in this order): "name_postprocessor" and
// "patronymic_postprocessor" (names of JSON files, relative to the base
// path, each holding a {"type", "settings"} node; the nested objects are
// created with this object's base path, not the file's folder),
// "field_name", "name_field_alias", "patronymic_field_alias" (texts).
//
// Collection form, on the field "field_name" (inserted empty when absent):
// the split is the first cell holding exactly one variant, a space. A text
// of three or more cells whose second-to-last cell is such a space, other
// than the split, first loses its last two cells (" X"). With a split after
// the first cell, the name (cells before it) and the patronymic (cells
// after it) are corrected by their post-processors, each with its own copy
// of the field's history, and the field's text becomes name, the split
// cell, patronymic; an accepted input sets the acceptance bit of all three.
// The name and patronymic, with their histories, are stored under the two
// alias names. The field's own history is left as it was.
//
// String form: the one-field wrapper under "field_name"; the alias fields
// do not survive it.
//
// Errors: the configuration node's, the file layer's, the parser's and the
// registry's. Files nesting post-processors more than 16 deep throw
// std::runtime_error naming the file.
class DrvlicNamePostprocessor : public OneFieldPostprocessor {
 public:
  using OneFieldPostprocessor::Postprocess;
  DrvlicNamePostprocessor() = default;
  DrvlicNamePostprocessor(const vl::yajl::Node& settings, const vl::utils::FilePath& base);

  std::string Type() const override { return "drvlic_name"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 protected:
  std::string FieldName() const override { return field_name_; }

 private:
  std::unique_ptr<vl::ocr::Postprocessor> name_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> patronymic_postprocessor_;
  std::string field_name_;
  std::string name_field_alias_;
  std::string patronymic_field_alias_;
};

// Type "drvlicrus_number": a Russian driving-licence number, laid out as
// two digits, a space, two series characters, a space, six digits.
//
// Settings (all required, in this order): "substitution_weight" (number),
// "wrdgen_depth" (integer), "type" (integer): 1 all digits, 2 a series of
// two letters of "АВЕКМНОРСТУХ", 3 either.
//
// String form: the variants are sorted best first in place; cells whose
// first variant is a space or a point are separators: leading ones go and
// runs shrink to their first (flags and attributes become 0). Layout: type 1
// takes ten cells (separators removed only above ten), type 2 ten or eleven
// without separators (the fifth of eleven dropped), type 3 twelve to
// fourteen with separators (cells 0-1, 3-4 and the last six). A text that
// does not fit keeps its reduced form with verdict 0.0. Otherwise the most
// probable twelve cells passing the type's test replace the text with
// verdict 1.0 (the letter О taken for zero in the digit places, and, for
// types 1 and 3, in the series), or the laid-out text stays with verdict
// 0.0.
//
// Errors: the configuration node's; std::runtime_error "Incorrect
// drvlic_number postprocessor type" for another type; std::runtime_error
// "Wrdgen error: [" + code + "]" when the generator fails.
class DrvlicrusNumberPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  DrvlicrusNumberPostprocessor() = default;
  explicit DrvlicrusNumberPostprocessor(const vl::yajl::Node& settings);

  std::string Type() const override { return "drvlicrus_number"; }
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 private:
  double substitution_weight_ = 0.0;
  int32_t wrdgen_depth_ = 0;
  int32_t type_ = 0;
};

}  // namespace zorvek_internal
