/*
 * Corrects a name field whose words are parted by pairs of '<' fillers, then derives a display
 * form and a plain form from it. The variant search accepts a candidate only if IsValidName passes
 * under the monosyllabic flag from the settings. After the reading is applied, the field name
 * "name" maps to the first_name outputs and "last_name" maps to the second_name outputs; any other
 * field name throws.
 */
#include <stdexcept>

#include "mrz/wrdgen_correctors.h"

namespace zorvekmrz {

namespace {

const char kType[] = "wrdgen_name_cnis";
const uint16_t kFiller = '<';

bool IsValidName(const uint16_t* c, int length, void* user_data) {
  const bool monosyllabic = *static_cast<const bool*>(user_data);
  // A leading filler rejects the candidate. An empty candidate passes, because there is nothing to
  // check.
  if (length > 0 && c[0] == kFiller) return false;
  int end = length;
  while (end > 0 && c[end - 1] == kFiller) --end;  // trailing fillers set aside
  for (int i = 0; i < end;) {
    if (c[i] >= '0' && c[i] <= '9') return false;
    if (c[i] != kFiller) {
      ++i;
      continue;
    }
    // In monosyllabic mode any inner filler rejects, so only a single word, followed by fillers or
    // not, passes.
    if (monosyllabic) return false;
    // Example: "IVAN<<PETROV<<<" passes because the trailing run is set aside, while "IVAN<PETROV"
    // and "IVAN<<<PETROV" fail on runs of one and three.
    int run = 0;
    while (i < end && c[i] == kFiller) {
      ++run;
      ++i;
    }
    if (run != 2) return false;  // words are parted by exactly two fillers
  }
  return true;
}

bool IsFillerCell(const vl::ocr::OcrCell& cell) {
  return !cell.variants.empty() && vl::ocr::BestVariant(cell).code == kFiller;
}

const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, WrdgenNameCnisPostprocessor>
    kRegisterWrdgenNameCnis;

}  // namespace

WrdgenNameCnisPostprocessor::WrdgenNameCnisPostprocessor(const vl::yajl::Node& settings)
    : data_field_name_(settings["data_field_name"].GetString()),
      monosyllabic_(settings["is_monosyllabic"].GetBool()),
      depth_(settings["wrdgen_depth"].GetInt()),
      substitution_weight_(settings["substitution_weight"].GetDouble()) {}

std::unique_ptr<vl::ocr::Postprocessor> WrdgenNameCnisPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<WrdgenNameCnisPostprocessor>(settings);
}

void WrdgenNameCnisPostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  if (!fields.HasField(data_field_name_))
    throw std::invalid_argument("Missing field: " + data_field_name_);
  vl::ocr::OcrField& field = fields.GetField(data_field_name_);
  // The flag is copied to a local because the search passes user_data as a non-const void pointer.
  bool monosyllabic = monosyllabic_;
  const detail::WrdgenReading reading =
      detail::RunWrdgenOverRow(field.GetOcrString(), IsValidName, &monosyllabic, depth_);
  detail::ThrowIfWrdgenFailed(reading);
  if (!reading.Accepted()) {
    detail::AddRejectionEntry(field.GetConfidenceInfo(), kType);
    return;
  }
  detail::ApplyReading({&field}, field.GetOcrString(), reading, substitution_weight_, kType);

  // The field name is checked only after ApplyReading, so a wrong data_field_name_ throws with the
  // field already corrected.
  std::string display_name, plain_name;
  if (data_field_name_ == "name") {
    display_name = "formatted_first_name";
    plain_name = "first_name";
  } else if (data_field_name_ == "last_name") {
    display_name = "formatted_second_name";
    plain_name = "second_name";
  } else {
    throw std::invalid_argument("Wrong field: " + data_field_name_ +
                                ". Should be 'name' or 'last_name'");
  }

  // Without the outer fillers; each inner run of fillers becomes one space
  // in the display form and one filler in the plain form.
  const std::vector<vl::ocr::OcrCell>& name = field.GetOcrString().cells;
  size_t begin = 0;
  size_t end = name.size();
  while (begin < end && IsFillerCell(name[begin])) ++begin;
  while (end > begin && IsFillerCell(name[end - 1])) --end;
  vl::ocr::OcrString display, plain;
  for (size_t i = begin; i < end; ++i) {
    if (!IsFillerCell(name[i])) {
      display.push_back(name[i]);
      plain.push_back(name[i]);
    } else if (!IsFillerCell(name[i - 1])) {  // the first filler of a run
      display.push_back(detail::SeparatorCell(' '));
      plain.push_back(name[i]);
    }
  }
  const vl::ocr::ConfidenceInfo info = field.GetConfidenceInfo();
  fields.GetField(display_name) = vl::ocr::OcrField(display, info);
  fields.GetField(plain_name) = vl::ocr::OcrField(plain, info);
}

}  // namespace zorvekmrz
