#include "mrz/mrz_processor.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mrz/mrz_decomposition.h"

namespace zorvekmrz {

namespace {

// The configuration file named by the key, relative to folder.
vl::utils::FilePath NamedFile(const vl::yajl::Node& root, const char* key,
                              const vl::utils::FilePath& folder) {
  return JoinFilePath(folder, root[key].GetString());
}

}  // namespace

MrzProcessor::MrzProcessor(const vl::yajl::Node& root, const vl::utils::FilePath& folder) {
  {
    const vl::utils::FilePath file = NamedFile(root, "mrzpostprocessor", folder);
    vl::yajl::Document document;
    document.Parse(file.GetTextFileContent());
    postprocessors_ =
        std::make_unique<MrzPostprocessorChains>(document.GetRoot(), file.GetParent());
  }
  const vl::utils::FilePath file = NamedFile(root, "mrzintegrator", folder);
  vl::yajl::Document document;
  document.Parse(file.GetTextFileContent());
  integrators_ = std::make_unique<MrzFieldIntegrators>(document.GetRoot(), file.GetParent());
}

void MrzProcessor::Process(std::vector<vl::ocr::OcrString>& lines,
                           vl::ocr::OcrFieldCollection& fields, std::string& type,
                           const MrzSessionSettings& settings) {
  const std::map<std::string, double> scores = type_scorer_.ScoreMrzTypes(lines, settings);
  if (scores.empty()) return;
  // The first name among equal scores.
  auto chosen = scores.begin();
  for (auto it = scores.begin(); it != scores.end(); ++it)
    if (it->second > chosen->second) chosen = it;
  type = chosen->first;
  const double score = chosen->second;
  if (type == "NOT_MRZ") return;

  DecomposeMrzLines(fields, lines, type);
  std::vector<std::string> decomposed;
  for (const auto& named : fields.GetFields()) decomposed.push_back(named.first);

  postprocessors_->RunMrzPostprocessorChains(fields, type);
  // Only what the decomposition gave is integrated: fields the chain adds
  // are derived and come back with the second run.
  std::map<std::string, vl::ocr::OcrField> kept;
  for (const std::string& name : decomposed) {
    const auto it = fields.GetFields().find(name);
    if (it == fields.GetFields().end()) throw std::runtime_error("Have no such field " + name);
    kept.emplace(name, it->second);
  }
  fields.GetFields() = std::move(kept);

  integrators_->AddFields(fields, type, score);
  integrators_->Integrate(fields, type);
  for (auto& named : fields.GetFields()) named.second.text.SortVariants();
  postprocessors_->RunMrzPostprocessorChains(fields, type);
  ComposeMrzLines(lines, fields, type);
}

void MrzProcessor::ResetIntegrators() { integrators_->Reset(); }

size_t MrzProcessor::IntegratedFrames() const { return integrators_->FrameCount(); }

void MrzProcessor::KeepFirstFrames(size_t frames) { integrators_->KeepFirstFrames(frames); }

}  // namespace zorvekmrz
