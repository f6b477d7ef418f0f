#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "mrz/mrz_field_postprocessors.h"

namespace zorvekmrz {

using vl::ocr::ConfidenceEntry;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrField;

void FillerPostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  const OcrCell filler(vl::rect2<int>(), OcrCellVariant{'<', 1.0, 0.0});
  for (const auto& listed : lengths_) {
    if (!fields.HasField(listed.first))
      throw std::invalid_argument("Missing field: " + listed.first);
    OcrField& field = fields.GetField(listed.first);
    if (static_cast<int64_t>(field.text.cells.size()) != listed.second) {
      // A field of the wrong length means the zone was cut wrongly: the
      // fields after it are not worth touching either.
      field.info.AddEntry(ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, Type(), 0.0, 0.0));
      return;
    }
    for (OcrCell& cell : field.text.cells) cell = filler;
    field.info.AddEntry(ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, Type(), 1.0, 1.0));
  }
}

std::unique_ptr<vl::ocr::Postprocessor> FillerPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  auto made = std::make_unique<FillerPostprocessor>();
  const vl::yajl::Node list = settings["fields_list"];
  std::vector<std::string> names;
  list.GetKeys(names);
  for (size_t i = 0; i < names.size(); ++i) {
    // By index: a repeated name must be seen, not read twice as its first.
    const int32_t length = list[static_cast<int>(i)].GetInt();
    if (!made->lengths_.emplace(names[i], length).second)
      throw std::runtime_error("Field: " + names[i] + " is already exists");
  }
  return made;
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, FillerPostprocessor>
    kRegisterFillerPostprocessor;
}  // namespace

}  // namespace zorvekmrz
