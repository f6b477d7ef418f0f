// Post-processors of the Russian biometric passport's fields: the issuing
// authority, the birth place, the gender, the number and the surname.
//
// Three of them cut a field at a separator: a cell whose variants among a
// small set of codes carry, summed, more than a threshold, with spaces as
// first variants beside it; the last such cell in the text wins. The
// acceptance bit of a cut text is set again when it was set before.
#pragma once

#include <memory>
#include <string>

#include "docrec/postprocessors/field_postprocessor.h"

namespace zorvek_internal {

// Type "rus_passport_biometric_authority": letters followed by a
// five-character code.
//
// Settings (required, in this order): "letters_postprocessor",
// "digits_postprocessor" (objects {"type", "settings"}).
//
// Collection form, on the field named "field_name" (inserted empty when
// absent): the certain spaces (cells holding only a space) are removed; a
// text of fewer than 8 cells is left alone. Otherwise the cells before the
// last five (letters) and the last five (digits) are corrected by their
// post-processors, each with a fresh history, and the text becomes letters,
// a space cell, digits, with the letters' attribute word. The field's
// history gets ("", "", m, m), m the mean of the two nested confidences.
//
// String form: the one-field wrapper under "field_name".
class RusPassportBiometricAuthorityPostprocessor : public OneFieldPostprocessor {
 public:
  using OneFieldPostprocessor::Postprocess;
  RusPassportBiometricAuthorityPostprocessor() = default;
  RusPassportBiometricAuthorityPostprocessor(const vl::yajl::Node& settings,
                                             const vl::utils::FilePath& base);

  std::string Type() const override { return "rus_passport_biometric_authority"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 protected:
  std::string FieldName() const override { return "field_name"; }

 private:
  std::unique_ptr<vl::ocr::Postprocessor> letters_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> digits_postprocessor_;
};

// Type "rus_passport_biometric_birth_place": a birth place followed by a
// separator and a part that is dropped. No settings.
//
// Collection form, on the field named "field_name" (inserted empty when
// absent): in a text of three or more cells, a cell k (1 <= k <= n - 2) is
// a separator when its variants among ' ', 'У', 'Т', 'Л', '7' sum above 0.3
// and cells k - 1 and k + 1 have a space as first variant. At the last such
// k the field gets ("Postprocessor", type, 1.0, current confidence) and its
// text is cut before cell k - 1 (at k = 1 a cut of length 0 keeps the whole
// text).
//
// String form: the one-field wrapper under "field_name".
class RusPassportBiometricBirthPlacePostprocessor : public OneFieldPostprocessor {
 public:
  using OneFieldPostprocessor::Postprocess;
  std::string Type() const override { return "rus_passport_biometric_birth_place"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 protected:
  std::string FieldName() const override { return "field_name"; }
};

// Type "rus_passport_biometric_gender": one gender letter, possibly followed
// by a separator and a part that is dropped, checked against the MRZ.
//
// Settings (required, in this order): "field_name_alias",
// "field_name_mrz_alias" (texts), "substitution_weight" (number).
//
// Collection form, on the field "field_name_alias" (inserted empty when
// absent): a text of three or more cells is cut as the birth place's, at a
// cell whose variants '7' and 'Р' sum above 0.5. The value is 1.0 when one
// cell remains, else 0.0. The variants are sorted best first; the letter is
// the first variant of the first cell that is a gender letter ('М' or 'M'
// for male, 'Ж' or 'F' for female), or none; the text becomes its alignment
// to that one letter (a NUL character when none) with the substitution
// weight. When the collection holds "field_name_mrz_alias" and a letter was
// found, its MRZ letter ('M' or 'F') must be the best variant of that
// field's first cell; an empty MRZ text or a first cell without variants is
// a mismatch too. A mismatch clears the acceptance and sets the value to
// 0.0. The field gets ("Postprocessor", type, value, confidence x value);
// its acceptance bit is the one it had unless a mismatch cleared it.
//
// String form: the one-field wrapper under "field_name_alias".
class RusPassportBiometricGenderPostprocessor : public OneFieldPostprocessor {
 public:
  using OneFieldPostprocessor::Postprocess;
  RusPassportBiometricGenderPostprocessor() = default;
  explicit RusPassportBiometricGenderPostprocessor(const vl::yajl::Node& settings);

  std::string Type() const override { return "rus_passport_biometric_gender"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 protected:
  std::string FieldName() const override { return field_name_alias_; }

 private:
  std::string field_name_alias_;
  std::string field_name_mrz_alias_;
  double substitution_weight_ = 0.0;
};

// Type "rus_passport_biometric_number": nine characters written as two, a
// space and seven, checked against the MRZ.
//
// Settings (required, in this order): "field_name_alias",
// "field_name_mrz_alias" (texts), "substitution_weight" (number, unused by
// the checks), "alphabet_postprocessor" (object {"type", "settings"}).
//
// String form: without its certain spaces the text must hold exactly nine
// cells; they are corrected by the alphabet post-processor with the given
// history and written as two cells, a space cell, seven cells (attribute
// word 0). Otherwise the text stays and the history gets ("", "", 0.0,
// 0.0).
//
// Collection form: the best reading of "field_name_alias" (its unit 2
// dropped when it is a space in a ten-unit text) must equal that of
// "field_name_mrz_alias" (both inserted empty when absent); otherwise the
// acceptance is cleared. The field gets ("Postprocessor", type, value,
// confidence x value), value 1.0 or 0.0.
class RusPassportBiometricNumberPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  RusPassportBiometricNumberPostprocessor() = default;
  RusPassportBiometricNumberPostprocessor(const vl::yajl::Node& settings,
                                          const vl::utils::FilePath& base);

  std::string Type() const override { return "rus_passport_biometric_number"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 private:
  std::unique_ptr<vl::ocr::Postprocessor> alphabet_postprocessor_;
  std::string field_name_alias_;
  std::string field_name_mrz_alias_;
  double substitution_weight_ = 0.0;
};

// Type "rus_passport_biometric_surname": a surname followed by a separator
// and a part that is dropped.
//
// Settings (required, in this order): "field_name" (text),
// "multisequence_surname_postprocessor" (object {"type", "settings"}).
//
// String form: in a text of three or more cells, k (1 <= k <= n - 2) is a
// cut when cell k has a space as first variant and the variants of cell
// k + 1 among ' ', 'У', 'Т', 'Л', '7' sum above 0.3. At the last cut the
// text keeps its first k cells and is corrected by the nested
// post-processor with the given history; its acceptance bit is set again
// when it was set. Without a cut nothing changes and nothing runs.
//
// Collection form: the string form on the field "field_name" when the
// collection holds it.
class RusPassportBiometricSurnamePostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  RusPassportBiometricSurnamePostprocessor() = default;
  RusPassportBiometricSurnamePostprocessor(const vl::yajl::Node& settings,
                                           const vl::utils::FilePath& base);

  std::string Type() const override { return "rus_passport_biometric_surname"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 private:
  std::unique_ptr<vl::ocr::Postprocessor> multisequence_surname_postprocessor_;
  std::string field_name_;
};

}  // namespace zorvek_internal
