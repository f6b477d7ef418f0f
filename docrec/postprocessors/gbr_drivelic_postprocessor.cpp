/*
 * Splits a line holding a birth date and a birth place at the first certain space after six
 * date-like cells. Each part is corrected by a sub-post-processor built from the settings, and the
 * three texts are written back. The field's own history is copied before anything runs, so each
 * part and the joined field start from the same history. The string form comes from
 * OneFieldPostprocessor.
 */
#include "docrec/postprocessors/gbr_drivelic_postprocessor.h"

#include <utility>

namespace zorvek_internal {

// Both sub-post-processors are created from their nested settings with the same base path. The
// members are initialised in declaration order, which is also the order the settings are read.
GbrDrivelicBirthPlaceBirthDatePostprocessor::GbrDrivelicBirthPlaceBirthDatePostprocessor(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base)
    : birth_date_postprocessor_(
          vl::ocr::CreatePostprocessor(settings["birth_date_postprocessor"], base)),
      birth_place_postprocessor_(
          vl::ocr::CreatePostprocessor(settings["birth_place_postprocessor"], base)),
      field_name_(settings["field_name"].GetString()),
      birth_date_alias_(settings["birth_date_alias"].GetString()),
      birth_place_alias_(settings["birth_place_alias"].GetString()) {}

std::unique_ptr<vl::ocr::Postprocessor> GbrDrivelicBirthPlaceBirthDatePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  return std::make_unique<GbrDrivelicBirthPlaceBirthDatePostprocessor>(settings, base);
}

void GbrDrivelicBirthPlaceBirthDatePostprocessor::Postprocess(
    vl::ocr::OcrFieldCollection& fields) {
  vl::ocr::OcrField& field = fields.GetField(field_name_);
  vl::ocr::OcrString& text = field.text;
  const vl::ocr::ConfidenceInfo history = field.info;
  // After sorting, "first variant" means the best variant for the counting below.
  text.SortVariants();

  // The date holds six digits (zeros may read 'O' or 'D'); the split is
  // looked for only after the sixth.
  const size_t n = text.cells.size();
  // For the cells "1204O5 LEEDS", the sixth date-like cell is 'O' at index 4... correction: it is
  // '5' at index 5, so the space at index 6 is the split. 'O' and 'D' found later in the place
  // name are not counted because the loop stops at the sixth.
  size_t counted = 0;
  size_t sixth = n;
  for (size_t i = 0; i < n && sixth == n; ++i) {
    const vl::ocr::OcrCell& cell = text.cells[i];
    if (FirstVariantIsDigit(cell) || FirstVariantIs(cell, 'O') || FirstVariantIs(cell, 'D'))
      if (++counted == 6) sixth = i;
  }
  // With fewer than six date-like cells, only the sort has changed the field.
  if (sixth == n) return;
  size_t split = n;
  for (size_t j = sixth + 1; j < n; ++j)
    if (IsCertain(text.cells[j], ' ')) {
      split = j;
      break;
    }
  // This rejects a line with no space after the sixth cell and one whose space is the last cell,
  // since either would leave the place empty.
  if (split >= n - 1) return;

  // The acceptance bit is read from the original text before that text is replaced.
  const bool accepted = (text.attributes & vl::ocr::OcrString::accepted) != 0;
  vl::ocr::OcrString date = text.Substr(0, static_cast<unsigned>(split));
  vl::ocr::OcrString place =
      text.Substr(static_cast<unsigned>(split + 1), static_cast<unsigned>(n - split - 1));
  vl::ocr::ConfidenceInfo date_info = history;
  vl::ocr::ConfidenceInfo place_info = history;
  birth_date_postprocessor_->Postprocess(date, date_info);
  birth_place_postprocessor_->Postprocess(place, place_info);

  // The joined text takes the date's attribute word. Its space is a fresh separator cell, not the
  // original space cell.
  vl::ocr::OcrString joined = date + SeparatorCell(' ');
  joined += place;
  // Acceptance is only ever added here; bits set by the sub-post-processors are never cleared.
  if (accepted) {
    date.attributes |= vl::ocr::OcrString::accepted;
    place.attributes |= vl::ocr::OcrString::accepted;
    joined.attributes |= vl::ocr::OcrString::accepted;
  }
  text = std::move(joined);
  // GetField inserts the alias fields when they are missing and overwrites them otherwise.
  fields.GetField(birth_date_alias_) = vl::ocr::OcrField(date, date_info);
  fields.GetField(birth_place_alias_) = vl::ocr::OcrField(place, place_info);
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry,
                         GbrDrivelicBirthPlaceBirthDatePostprocessor>
    kRegisterGbrDrivelicBirthPlaceBirthDatePostprocessor;
}  // namespace

}  // namespace zorvek_internal
