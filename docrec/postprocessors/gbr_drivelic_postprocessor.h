// The British driving licence's line holding a birth date and a birth place.
#pragma once

#include <memory>
#include <string>

#include "docrec/postprocessors/field_postprocessor.h"

namespace zorvek_internal {

// Type "gbr_drivelic_bplace_and_bdate": splits a line "date place" into its
// two parts, corrects each, and writes them as fields of their own.
//
// Settings (required, in this order): "birth_date_postprocessor",
// "birth_place_postprocessor" (objects {"type", "settings"}), "field_name",
// "birth_date_alias", "birth_place_alias" (texts).
//
// Collection form, on the field "field_name" (inserted empty when absent):
// its variants are sorted best first in place (this stays whatever
// follows). Cells whose first variant is 'O', 'D' or a digit are counted;
// after the sixth such cell, the first certain space (a cell holding only a
// space) that is not the last cell splits the text into date (before) and
// place (after). Each part is corrected by its post-processor with its own
// copy of the field's history; the field's text becomes date, a space cell,
// place, with the date's attribute word and the field's history unchanged.
// An accepted input sets the acceptance bit of all three texts. The parts
// are stored, with their histories, under the two alias names. Without a
// split nothing else changes.
//
// String form: the one-field wrapper under "field_name"; the part fields do
// not survive it.
class GbrDrivelicBirthPlaceBirthDatePostprocessor : public OneFieldPostprocessor {
 public:
  using OneFieldPostprocessor::Postprocess;
  GbrDrivelicBirthPlaceBirthDatePostprocessor() = default;
  GbrDrivelicBirthPlaceBirthDatePostprocessor(const vl::yajl::Node& settings,
                                              const vl::utils::FilePath& base);

  std::string Type() const override { return "gbr_drivelic_bplace_and_bdate"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 protected:
  std::string FieldName() const override { return field_name_; }

 private:
  std::unique_ptr<vl::ocr::Postprocessor> birth_date_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> birth_place_postprocessor_;
  std::string field_name_;
  std::string birth_date_alias_;
  std::string birth_place_alias_;
};

}  // namespace zorvek_internal
