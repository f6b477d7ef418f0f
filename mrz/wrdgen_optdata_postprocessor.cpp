/*
 * Validates an optional-data field whose length is fixed for each document type, using pattern
 * tables read from dictionary_sets. Postprocess reads the type and country texts and looks up the
 * required length, throwing when the type has none. It rejects a field of any other length and
 * runs the variant search with IsValidOptData. An accepted reading is applied to the field, and a
 * "formatted_" display copy is stored.
 */
#include <stdexcept>

#include "mrz/wrdgen_correctors.h"

namespace zorvekmrz {

namespace {

const char kType[] = "wrdgen_optdata";

struct OptDataRule {
  size_t length = 0;
  const std::vector<detail::MrzPattern>* type_wide = nullptr;
  const std::vector<detail::MrzPattern>* country = nullptr;  // null: no entry
};

bool IsValidOptData(const uint16_t* c, int length, void* user_data) {
  const OptDataRule& rule = *static_cast<const OptDataRule*>(user_data);
  const size_t n = static_cast<size_t>(length);
  if (n != rule.length) return false;
  // A match against the type-wide patterns accepts at once. Otherwise the country patterns decide,
  // and when the type has no entry for the country, any candidate of the right length passes.
  if (detail::TypeWideMatches(rule.type_wide, c, n)) return true;
  return rule.country == nullptr || detail::AnyPatternMatches(*rule.country, c, n);
}

const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, WrdgenOptDataPostprocessor>
    kRegisterWrdgenOptData;

}  // namespace

WrdgenOptDataPostprocessor::WrdgenOptDataPostprocessor(const vl::yajl::Node& settings)
    : data_field_name_(settings["data_field_name"].GetString()),
      type_field_name_(settings["type_field_name"].GetString()),
      country_field_name_(settings["country_field_name"].GetString()) {
  depth_ = settings["wrdgen_depth"].GetInt();
  substitution_weight_ = settings["substitution_weight"].GetDouble();
  rare_substitution_weight_ = settings["rare_substitution_weight"].GetDouble();
  tables_ = detail::PatternTables(settings["dictionary_sets"]);
}

std::unique_ptr<vl::ocr::Postprocessor> WrdgenOptDataPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<WrdgenOptDataPostprocessor>(settings);
}

void WrdgenOptDataPostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  for (const std::string* name : {&data_field_name_, &type_field_name_, &country_field_name_})
    if (!fields.HasField(*name)) throw std::invalid_argument("Missing field: " + *name);
  const std::string type = detail::FieldText(fields.GetField(type_field_name_).GetOcrString());
  const std::string country =
      detail::FieldText(fields.GetField(country_field_name_).GetOcrString());
  const int64_t length = tables_.Length(type);
  // The length depends on the type alone; the country appears only in the error text.
  if (length < 0)
    throw std::runtime_error("Length of the field is not defined for pair: type " + type +
                             " , country " + country + "or such mrz_type not defined");

  vl::ocr::OcrField& data = fields.GetField(data_field_name_);
  if (static_cast<int64_t>(data.GetOcrString().cells.size()) != length) {
    detail::AddRejectionEntry(data.GetConfidenceInfo(), kType);
    return;
  }
  OptDataRule rule;
  rule.length = static_cast<size_t>(length);
  rule.type_wide = tables_.Find(type, "");
  rule.country = tables_.Find(type, country);

  const detail::WrdgenReading reading =
      detail::RunWrdgenOverRow(data.GetOcrString(), IsValidOptData, &rule, depth_);
  detail::ThrowIfWrdgenFailed(reading);
  if (!reading.Accepted()) {
    detail::AddRejectionEntry(data.GetConfidenceInfo(), kType);
    return;
  }
  // The field-list form of ApplyReading is used, with the field's own string as the row.
  detail::ApplyReading({&data}, data.GetOcrString(), reading, substitution_weight_, kType);
  detail::StoreDisplayField(fields, data_field_name_);
}

}  // namespace zorvekmrz
