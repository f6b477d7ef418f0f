/*
 * Corrects a three-character country field by choosing, from each cell's recognition variants, a
 * reading that appears in the configured word lists. Postprocess finds the named field, sorts its
 * variants and rejects any length other than three. It then runs the variant search with
 * IsListedCountry as the acceptance test and writes back the chosen variants, a confidence entry
 * and a "formatted_" display copy. The single-string overload does nothing, so only the
 * field-collection path corrects anything.
 */
#include <stdexcept>

#include "mrz/wrdgen_correctors.h"

namespace zorvekmrz {

namespace {

const char kType[] = "wrdgen_country";

bool IsListedCountry(const uint16_t* codes, int length, void* user_data) {
  // The variant search calls this for each candidate, with user_data pointing at the WordLists
  // passed in Postprocess; the length test rejects any candidate that is not three codes before a
  // list is searched.
  return length == 3 && static_cast<const detail::WordLists*>(user_data)->Matches(codes, length);
}

const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, WrdgenCountryPostprocessor>
    kRegisterWrdgenCountry;

}  // namespace

WrdgenCountryPostprocessor::WrdgenCountryPostprocessor(const vl::yajl::Node& settings,
                                                       const vl::utils::FilePath& folder)
    : data_field_name_(settings["data_field_name"].GetString()),
      depth_(settings["wrdgen_depth"].GetInt()),
      substitution_weight_(settings["substitution_weight"].GetDouble()),
      rare_substitution_weight_(settings["rare_substitution_weight"].GetDouble()),
      lists_(settings, folder) {}

std::unique_ptr<vl::ocr::Postprocessor> WrdgenCountryPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const {
  return std::make_unique<WrdgenCountryPostprocessor>(settings, folder);
}

void WrdgenCountryPostprocessor::Postprocess(vl::ocr::OcrString&, vl::ocr::ConfidenceInfo&) {}

void WrdgenCountryPostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  if (!fields.HasField(data_field_name_))
    throw std::invalid_argument("Missing field: " + data_field_name_);
  vl::ocr::OcrField& field = fields.GetField(data_field_name_);
  // Sorted in place, so the generator's best-first indices name the same
  // variants in the field's own cells.
  field.GetOcrString().SortVariants();
  // A wrong length gets a zero-confidence rejection entry, and the field keeps its recognized
  // text.
  if (field.GetOcrString().cells.size() != 3) {
    detail::AddRejectionEntry(field.GetConfidenceInfo(), kType);
    return;
  }
  const detail::WrdgenReading reading = detail::RunWrdgenOverRow(
      field.GetOcrString(), IsListedCountry, const_cast<detail::WordLists*>(&lists_), depth_);
  detail::ThrowIfWrdgenFailed(reading);
  if (!reading.Accepted()) {
    detail::AddRejectionEntry(field.GetConfidenceInfo(), kType);
    return;
  }
  detail::ApplyReading(field.GetOcrString(), field.GetConfidenceInfo(), reading,
                       substitution_weight_, kType);
  detail::StoreDisplayField(fields, data_field_name_);
}

}  // namespace zorvekmrz
