/*
 * Routes post-processing from a field collection to each field, then to its string and confidence
 * history. A string without a history gets a scratch one that is thrown away. FileNestingGuard
 * counts, per thread, how deeply configuration files are being loaded and refuses to go past
 * kMaxNesting. DummyPostprocessor leaves the string untouched.
 */
#include "ocr/postprocessor.h"

#include <stdexcept>
#include <string>

namespace vl {
namespace ocr {

namespace {
// Per thread, so configurations loaded on different threads do not add to one count.
thread_local int file_nesting = 0;
}  // namespace

FileNestingGuard::FileNestingGuard(const vl::utils::FilePath& file) {
  // The check comes before the increment, and a constructor that throws runs no destructor, so the
  // count stays balanced.
  if (file_nesting >= kMaxNesting)
    throw std::runtime_error("Postprocessor configuration files nest deeper than " +
                             std::to_string(kMaxNesting) + " levels at " + file.String());
  ++file_nesting;
}

FileNestingGuard::~FileNestingGuard() { --file_nesting; }

void Postprocessor::Postprocess(OcrFieldCollection& fields) {
  for (auto& named : fields.GetFields()) Postprocess(named.second);
}

void Postprocessor::Postprocess(OcrField& field) { Postprocess(field.text, field.info); }

void Postprocessor::Postprocess(OcrString& string) {
  ConfidenceInfo scratch;
  Postprocess(string, scratch);
}

void DummyPostprocessor::Postprocess(OcrString&, ConfidenceInfo& info) {
  // Records a neutral verdict: value 1.0, confidence unchanged.
  info.AddEntry(ConfidenceEntry(kPostprocessorRegistryName, Type(), 1.0, info.GetConfidence()));
}

void DummyPostprocessor::Postprocess(OcrString&) {}

std::unique_ptr<Postprocessor> DummyPostprocessor::Create(const vl::yajl::Node&,
                                                          const vl::utils::FilePath&) const {
  return std::make_unique<DummyPostprocessor>();
}

namespace {
const Registrar<PostprocessorRegistry, DummyPostprocessor> kRegisterDummyPostprocessor;
}  // namespace

}  // namespace ocr
}  // namespace vl
