/*
 * Post-processes the fields of a Russian biometric passport reading. The authority is split into
 * letters and a five-cell code, and each part is corrected by its own nested post-processor. The
 * birth place, surname and gender drop everything from a separator on. The gender is then reduced
 * to one letter and checked against the MRZ field, and the number is reformatted and compared with
 * its MRZ field. The shared helpers find separators by summing variant confidences over a small
 * set of codes, and they read the acceptance bit before a cut so that it can be set again
 * afterwards.
 */
#include "docrec/postprocessors/passport_postprocessors.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/text_encoding.h"

namespace zorvek_internal {

namespace {

// Types of the history entries these post-processors add.
const char kBirthPlaceType[] = "rus_passport_biometric_birth_place";
const char kGenderType[] = "rus_passport_biometric_gender";
const char kNumberType[] = "rus_passport_biometric_number";

// What reads as the separator before the dropped part of a birth place or a
// surname, and of a gender field.
const char kPlaceSeparators[] = " УТЛ7";
const char kGenderSeparators[] = "7Р";

double SumOfCodes(const vl::ocr::OcrCell& cell, const std::vector<uint16_t>& codes) {
  double sum = 0.0;
  for (const vl::ocr::OcrCellVariant& v : cell.variants)
    if (std::find(codes.begin(), codes.end(), v.code) != codes.end()) sum += v.confidence;
  return sum;
}

// The last cell k (1 <= k <= n - 2) whose separator codes sum above the
// threshold and whose neighbours k - 1 and k + 1 read a space first; 0 for
// none.
size_t LastSpacedSeparator(const vl::ocr::OcrString& text, const char* separators,
                           double threshold) {
  // The set is converted from UTF-8 to UTF-16 so that Cyrillic letters compare equal to cell
  // codes.
  const std::vector<uint16_t> codes = Utf8ToUtf16(separators);
  size_t cut = 0;
  // Both neighbours must exist, so a text of fewer than three cells runs no iteration; a later
  // match overwrites an earlier one, so the last one wins.
  for (size_t k = 1; k + 1 < text.cells.size(); ++k)
    if (SumOfCodes(text.cells[k], codes) > threshold && FirstVariantIs(text.cells[k - 1], ' ') &&
        FirstVariantIs(text.cells[k + 1], ' '))
      cut = k;
  // Zero can mean "none" because k = 0 is never tested.
  return cut;
}

// The cells that are not certain spaces, flag bytes 0.
vl::ocr::OcrString WithoutCertainSpaces(const vl::ocr::OcrString& text) {
  vl::ocr::OcrString compact;
  for (const vl::ocr::OcrCell& cell : text.cells)
    if (!IsCertain(cell, ' ')) compact.push_back(cell);
  return compact;
}

// Only the acceptance bit changes; the other attribute bits are kept.
void SetAccepted(vl::ocr::OcrString& text, bool accepted) {
  if (accepted)
    text.attributes |= vl::ocr::OcrString::accepted;
  else
    text.attributes &= ~vl::ocr::OcrString::accepted;
}

bool IsAcceptedText(const vl::ocr::OcrString& text) {
  return (text.attributes & vl::ocr::OcrString::accepted) != 0;
}

// The MRZ letter a gender letter of the printed field stands for, or 0.
uint16_t MrzGenderLetter(uint16_t code) {
  switch (code) {
    case 0x041C:  // М
    case 'M':
      return 'M';
    case 0x0416:  // Ж
    case 'F':
      return 'F';
    default:
      return 0;
  }
}

// The weighted part is the history's confidence before this entry, times the value: 0.8 with value
// 1.0 gives 0.8, and value 0.0 gives 0.
void AddScaledEntry(vl::ocr::ConfidenceInfo& info, const std::string& type, double value) {
  info.AddEntry(vl::ocr::ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, type, value,
                                         info.GetConfidence() * value));
}

}  // namespace

// ------------------------------------------------------------------ authority

RusPassportBiometricAuthorityPostprocessor::RusPassportBiometricAuthorityPostprocessor(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base)
    : letters_postprocessor_(vl::ocr::CreatePostprocessor(settings["letters_postprocessor"], base)),
      digits_postprocessor_(vl::ocr::CreatePostprocessor(settings["digits_postprocessor"], base)) {}

std::unique_ptr<vl::ocr::Postprocessor> RusPassportBiometricAuthorityPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  return std::make_unique<RusPassportBiometricAuthorityPostprocessor>(settings, base);
}

void RusPassportBiometricAuthorityPostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  vl::ocr::OcrField& field = fields.GetField(FieldName());
  // Spaces are removed before splitting, so the five code cells are counted without them.
  const vl::ocr::OcrString compact = WithoutCertainSpaces(field.text);
  const unsigned n = static_cast<unsigned>(compact.cells.size());
  // With at least 8 cells, at least three letter cells remain, so the letters' Substr length is
  // never 0. Shorter texts are left untouched and get no history entry.
  if (n < 8) return;
  vl::ocr::OcrString letters = compact.Substr(0, n - 5);
  vl::ocr::OcrString digits = compact.Substr(n - 5, 5);
  vl::ocr::ConfidenceInfo letters_info;
  vl::ocr::ConfidenceInfo digits_info;
  // Each nested post-processor writes to its own history, so their two confidences can be
  // averaged; the field's history is not passed to them.
  letters_postprocessor_->Postprocess(letters, letters_info);
  digits_postprocessor_->Postprocess(digits, digits_info);
  // After the space removal, this inserted cell is the only space between letters and code.
  vl::ocr::OcrString text = letters + SeparatorCell(' ');
  text += digits;
  field.text = std::move(text);
  // Nested confidences 0.9 and 0.7 give the entry ("", "", 0.8, 0.8).
  const double mean = (letters_info.GetConfidence() + digits_info.GetConfidence()) * 0.5;
  field.info.AddEntry(vl::ocr::ConfidenceEntry("", "", mean, mean));
}

// ----------------------------------------------------------------- birth place

std::unique_ptr<vl::ocr::Postprocessor> RusPassportBiometricBirthPlacePostprocessor::Create(
    const vl::yajl::Node&, const vl::utils::FilePath&) const {
  return std::make_unique<RusPassportBiometricBirthPlacePostprocessor>();
}

void RusPassportBiometricBirthPlacePostprocessor::Postprocess(
    vl::ocr::OcrFieldCollection& fields) {
  vl::ocr::OcrField& field = fields.GetField(FieldName());
  // Without a separator the text and the history are unchanged.
  if (field.text.cells.size() <= 2) return;
  const size_t k = LastSpacedSeparator(field.text, kPlaceSeparators, 0.3);
  if (k == 0) return;
  // The bit is read before the text is replaced, so that it can be restored on the cut text.
  const bool accepted = IsAcceptedText(field.text);
  AddAcceptedEntry(field.info, kBirthPlaceType);
  // At k = 1 the length is 0, which Substr reads as "to the end".
  field.text = field.text.Substr(0, static_cast<unsigned>(k - 1));
  if (accepted) SetAccepted(field.text, true);
}

// --------------------------------------------------------------------- gender

RusPassportBiometricGenderPostprocessor::RusPassportBiometricGenderPostprocessor(
    const vl::yajl::Node& settings)
    : field_name_alias_(settings["field_name_alias"].GetString()),
      field_name_mrz_alias_(settings["field_name_mrz_alias"].GetString()),
      substitution_weight_(settings["substitution_weight"].GetDouble()) {}

std::unique_ptr<vl::ocr::Postprocessor> RusPassportBiometricGenderPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<RusPassportBiometricGenderPostprocessor>(settings);
}

void RusPassportBiometricGenderPostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  vl::ocr::OcrField& field = fields.GetField(field_name_alias_);
  vl::ocr::OcrString& text = field.text;
  bool accepted = IsAcceptedText(text);
  if (text.cells.size() >= 3) {
    const size_t k = LastSpacedSeparator(text, kGenderSeparators, 0.5);
    // This is the same cut as for the birth place, with a stricter threshold; k = 1 also keeps the
    // whole text here.
    if (k != 0) text = text.Substr(0, static_cast<unsigned>(k - 1));
  }
  // The value is decided after the cut and before the alignment: 'М', ' ', '7', ' ', 'Ж' with k =
  // 2 is cut to 'М' and scores 1.0.
  double value = text.cells.size() == 1 ? 1.0 : 0.0;
  // After sorting, the search takes the best-ranked gender-letter variant, which need not be the
  // cell's top variant. The letter keeps the code it was read with, Latin or Cyrillic.
  text.SortVariants();
  uint16_t letter = 0;
  if (!text.cells.empty())
    for (const vl::ocr::OcrCellVariant& v : text.cells.front().variants)
      if (MrzGenderLetter(v.code) != 0) {
        letter = v.code;
        break;
      }
  vl::ocr::OcrStringAlignment alignment;
  // When no letter was found, the target string holds one NUL character.
  vl::ocr::AlignOcrString(alignment, text, std::wstring(1, static_cast<wchar_t>(letter)),
                          substitution_weight_, 1.0, 1.0, 1.0, 1.0);
  text = std::move(alignment.aligned);
  // HasField is used so that a missing MRZ field is not added; a printed 'Ж' must meet 'F' as the
  // best variant there.
  if (letter != 0 && fields.HasField(field_name_mrz_alias_)) {
    // A field that cannot confirm the letter (empty, or its first cell
    // without variants) does not accept it either.
    const vl::ocr::OcrString mrz = fields.GetField(field_name_mrz_alias_).text.Sorted();
    const bool confirmed = !mrz.cells.empty() && !mrz.cells.front().variants.empty() &&
                           mrz.cells.front().variants.front().code == MrzGenderLetter(letter);
    if (!confirmed) {
      accepted = false;
      value = 0.0;
    }
  }
  // Both branches of SetAccepted matter here: the aligned text takes the saved bit, which is false
  // after a mismatch.
  SetAccepted(text, accepted);
  AddScaledEntry(field.info, kGenderType, value);
}

// --------------------------------------------------------------------- number

RusPassportBiometricNumberPostprocessor::RusPassportBiometricNumberPostprocessor(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) {
  field_name_alias_ = settings["field_name_alias"].GetString();
  field_name_mrz_alias_ = settings["field_name_mrz_alias"].GetString();
  substitution_weight_ = settings["substitution_weight"].GetDouble();
  alphabet_postprocessor_ = vl::ocr::CreatePostprocessor(settings["alphabet_postprocessor"], base);
}

std::unique_ptr<vl::ocr::Postprocessor> RusPassportBiometricNumberPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  return std::make_unique<RusPassportBiometricNumberPostprocessor>(settings, base);
}

void RusPassportBiometricNumberPostprocessor::Postprocess(vl::ocr::OcrString& text,
                                                          vl::ocr::ConfidenceInfo& info) {
  vl::ocr::OcrString compact = WithoutCertainSpaces(text);
  // Any count other than nine leaves the text as it was and adds a zero-confidence entry.
  if (compact.cells.size() != 9) {
    info.AddEntry(vl::ocr::ConfidenceEntry("", "", 0.0, 0.0));
    return;
  }
  // The alphabet post-processor adds its entries to the caller's history.
  alphabet_postprocessor_->Postprocess(compact, info);
  // Cells 0–1, a space cell, then cells 2–8.
  vl::ocr::OcrString number = compact.Substr(0, 2) + SeparatorCell(' ');
  number += compact.Substr(2, 7);
  // Clearing the whole attribute word also clears the acceptance bit.
  number.attributes = 0;
  text = std::move(number);
}

void RusPassportBiometricNumberPostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  vl::ocr::OcrField& field = fields.GetField(field_name_alias_);
  std::vector<uint16_t> printed = field.text.ToUtf16();
  const std::vector<uint16_t> mrz = fields.GetField(field_name_mrz_alias_).text.ToUtf16();
  // The space that the string form writes at index 2 is dropped, so "12 3456789" compares equal to
  // an MRZ reading of "123456789"; other lengths are compared as they are.
  if (printed.size() == 10 && printed[2] == ' ') printed.erase(printed.begin() + 2);
  double value = 1.0;
  // A mismatch clears the acceptance; a match leaves the bit as it was and never sets it.
  if (printed != mrz) {
    value = 0.0;
    SetAccepted(field.text, false);
  }
  AddScaledEntry(field.info, kNumberType, value);
}

// -------------------------------------------------------------------- surname

RusPassportBiometricSurnamePostprocessor::RusPassportBiometricSurnamePostprocessor(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) {
  field_name_ = settings["field_name"].GetString();
  multisequence_surname_postprocessor_ =
      vl::ocr::CreatePostprocessor(settings["multisequence_surname_postprocessor"], base);
}

std::unique_ptr<vl::ocr::Postprocessor> RusPassportBiometricSurnamePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  return std::make_unique<RusPassportBiometricSurnamePostprocessor>(settings, base);
}

void RusPassportBiometricSurnamePostprocessor::Postprocess(vl::ocr::OcrString& text,
                                                           vl::ocr::ConfidenceInfo& info) {
  if (text.cells.size() <= 2) return;
  const std::vector<uint16_t> codes = Utf8ToUtf16(kPlaceSeparators);
  size_t cut = 0;
  for (size_t k = 1; k + 1 < text.cells.size(); ++k)
    if (SumOfCodes(text.cells[k + 1], codes) > 0.3 && FirstVariantIs(text.cells[k], ' ')) cut = k;
  if (cut == 0) return;
  const bool accepted = IsAcceptedText(text);
  // The first cut cells are kept, which drops the space at the cut and what follows.
  text = text.Substr(0, static_cast<unsigned>(cut));
  multisequence_surname_postprocessor_->Postprocess(text, info);
  // Restoring runs after the nested post-processor, so the bit cannot end up cleared when it was
  // set, while a text that was not accepted keeps whatever the nested post-processor set.
  if (accepted) SetAccepted(text, true);
}

void RusPassportBiometricSurnamePostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  // A collection without this field is left as it is, and no empty field is added.
  if (fields.HasField(field_name_)) Postprocess(fields.GetField(field_name_));
}

namespace {
// Each class gets a Registrar for PostprocessorRegistry at namespace scope.
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, RusPassportBiometricAuthorityPostprocessor>
    kRegisterAuthority;
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry,
                         RusPassportBiometricBirthPlacePostprocessor>
    kRegisterBirthPlace;
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, RusPassportBiometricGenderPostprocessor>
    kRegisterGender;
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, RusPassportBiometricNumberPostprocessor>
    kRegisterNumber;
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, RusPassportBiometricSurnamePostprocessor>
    kRegisterSurname;
}  // namespace

}  // namespace zorvek_internal
