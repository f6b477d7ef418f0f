/*
 * Splits a field holding a name, a space and a patronymic into two fields. Each part is corrected
 * by a post-processor read from its own JSON file at construction. Postprocess finds the first
 * certain space and trims a trailing " X". It then runs the two nested post-processors on the
 * parts, each with a copy of the field's history, writes the rejoined text back, and stores the
 * parts under the two aliases.
 */
#include "docrec/postprocessors/drvlic_postprocessors.h"

#include <utility>

namespace zorvek_internal {

namespace {

// A nested post-processor stored in a JSON file named relative to base. Its
// own names resolve against base too, not against the file's folder.
std::unique_ptr<vl::ocr::Postprocessor> ReadPostprocessorFile(const std::string& name,
                                                             const vl::utils::FilePath& base) {
  const vl::utils::FilePath file = JoinFilePath(base, name);
  // The file may name drvlic_name again, itself included.
  vl::ocr::FileNestingGuard guard(file);
  vl::yajl::Document document;
  document.Parse(file.GetTextFileContent());
  return vl::ocr::CreatePostprocessor(document.GetRoot(), base);
}

}  // namespace

DrvlicNamePostprocessor::DrvlicNamePostprocessor(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base)
    : name_postprocessor_(ReadPostprocessorFile(settings["name_postprocessor"].GetString(), base)),
      patronymic_postprocessor_(
          ReadPostprocessorFile(settings["patronymic_postprocessor"].GetString(), base)),
      field_name_(settings["field_name"].GetString()),
      name_field_alias_(settings["name_field_alias"].GetString()),
      patronymic_field_alias_(settings["patronymic_field_alias"].GetString()) {}

std::unique_ptr<vl::ocr::Postprocessor> DrvlicNamePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  return std::make_unique<DrvlicNamePostprocessor>(settings, base);
}

void DrvlicNamePostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  vl::ocr::OcrField& field = fields.GetField(field_name_);
  vl::ocr::OcrString& text = field.text;
  // A copy, so each part starts from the history the field had before this step, and the field's
  // own info is never changed.
  const vl::ocr::ConfidenceInfo base_info = field.info;
  const bool accepted = (text.attributes & vl::ocr::OcrString::accepted) != 0;

  size_t split = 0;
  for (size_t i = 0; i < text.cells.size(); ++i)
    if (IsCertain(text.cells[i], ' ')) {
      split = i;
      break;
    }
  const size_t n = text.cells.size();
  // Example: "ANNA MARIA X" has its split at 4 and n = 12, so cell 10 is a space other than the
  // split, and the text is cut to "ANNA MARIA". This trim runs even when no split was found.
  if (n >= 3 && split != n - 2 && IsCertain(text.cells[n - 2], ' ')) {
    // A trailing " X": a stray mark after the patronymic.
    text.cells.resize(n - 2);
    text.flags.resize(n - 2);
  }
  if (split == 0) return;

  const unsigned cut = static_cast<unsigned>(text.cells.size());
  vl::ocr::OcrString name = text.Substr(0, static_cast<unsigned>(split));
  vl::ocr::OcrString patronymic;
  // A space in the last cell leaves the patronymic empty, and the empty part still goes through
  // its post-processor.
  if (split + 1 < cut)
    patronymic = text.Substr(static_cast<unsigned>(split + 1), cut - static_cast<unsigned>(split) - 1);
  vl::ocr::ConfidenceInfo name_info = base_info;
  vl::ocr::ConfidenceInfo patronymic_info = base_info;
  name_postprocessor_->Postprocess(name, name_info);
  patronymic_postprocessor_->Postprocess(patronymic, patronymic_info);

  // The split cell itself, with its variants, is reused between the two corrected parts.
  vl::ocr::OcrString joined = name + text.cells[split];
  joined += patronymic;
  if (accepted) {
    name.attributes |= vl::ocr::OcrString::accepted;
    patronymic.attributes |= vl::ocr::OcrString::accepted;
    joined.attributes |= vl::ocr::OcrString::accepted;
  }
  // The field is written back before the alias lookups, which may insert entries, so neither text
  // nor field is used after them.
  text = std::move(joined);
  fields.GetField(name_field_alias_) = vl::ocr::OcrField(name, name_info);
  fields.GetField(patronymic_field_alias_) = vl::ocr::OcrField(patronymic, patronymic_info);
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, DrvlicNamePostprocessor>
    kRegisterDrvlicNamePostprocessor;
}  // namespace

}  // namespace zorvek_internal
