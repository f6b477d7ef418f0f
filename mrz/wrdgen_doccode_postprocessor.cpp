/*
 * Corrects a one- or two-character document code, keeping only variant readings that are found in
 * the configured word lists. Unlike the field-collection correctors, it works through the
 * single-string Postprocess overload. That overload rejects other lengths, runs the variant search
 * with IsListedCode, and applies the chosen variants and a confidence entry to the string in
 * place.
 */
#include "mrz/wrdgen_correctors.h"

namespace zorvekmrz {

namespace {

const char kType[] = "wrdgen_doccode";

// Passports and cards print two characters, the Russian visa one.
bool IsCodeLength(size_t n) { return n == 1 || n == 2; }

bool IsListedCode(const uint16_t* codes, int length, void* user_data) {
  return IsCodeLength(static_cast<size_t>(length)) &&
         static_cast<const detail::WordLists*>(user_data)->Matches(codes, length);
}

const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, WrdgenDocCodePostprocessor>
    kRegisterWrdgenDocCode;

}  // namespace

WrdgenDocCodePostprocessor::WrdgenDocCodePostprocessor(const vl::yajl::Node& settings,
                                                       const vl::utils::FilePath& folder)
    : depth_(settings["wrdgen_depth"].GetInt()),
      substitution_weight_(settings["substitution_weight"].GetDouble()),
      rare_substitution_weight_(settings["rare_substitution_weight"].GetDouble()),
      lists_(settings, folder) {}

std::unique_ptr<vl::ocr::Postprocessor> WrdgenDocCodePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const {
  return std::make_unique<WrdgenDocCodePostprocessor>(settings, folder);
}

// The chains reach this corrector through the document-code field alone.
void WrdgenDocCodePostprocessor::Postprocess(vl::ocr::OcrFieldCollection&) {}

void WrdgenDocCodePostprocessor::Postprocess(vl::ocr::OcrString& string,
                                             vl::ocr::ConfidenceInfo& info) {
  // A code of any other length is not searched at all.
  if (!IsCodeLength(string.cells.size())) {
    detail::AddRejectionEntry(info, kType);
    return;
  }
  // The WordLists reaches the search through its void pointer, hence the const_cast. IsListedCode
  // calls only the const Matches.
  const detail::WrdgenReading reading = detail::RunWrdgenOverRow(
      string, IsListedCode, const_cast<detail::WordLists*>(&lists_), depth_);
  detail::ThrowIfWrdgenFailed(reading);
  if (!reading.Accepted()) {
    detail::AddRejectionEntry(info, kType);
    return;
  }
  detail::ApplyReading(string, info, reading, substitution_weight_, kType);
}

}  // namespace zorvekmrz
