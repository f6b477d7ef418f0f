#include "mrz/mrz_processor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mrz/mrz_decomposition.h"
#include "mrz/mrz_formats.h"

namespace zorvekmrz {

namespace {

// The configuration file named by the key, relative to folder.
vl::utils::FilePath NamedFile(const vl::yajl::Node& root, const char* key,
                              const vl::utils::FilePath& folder) {
  return JoinFilePath(folder, root[key].GetString());
}

const char kNotMrz[] = "NOT_MRZ";

}  // namespace

bool DocumentCodeFitsType(const vl::ocr::OcrFieldCollection& fields, const std::string& type) {
  const auto masks = MrzMasks.find(type);
  if (masks == MrzMasks.end() || masks->second.empty() || masks->second.front().empty())
    return false;
  const auto code = fields.GetFields().find("document_code");
  if (code == fields.GetFields().end()) return false;
  const std::vector<uint16_t> text = code->second.text.ToUtf16();
  if (text.empty()) return false;
  // The character as the type scorer would grade it, had it been read surely.
  const vl::ocr::OcrCell sure(vl::ocr::OcrCellVariant{text.front(), 1.0, 0.0});
  return std::isfinite(ScoreMrzCell(sure, masks->second.front().front()));
}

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
  // The most probable first, the first name among equal scores.
  std::vector<std::pair<std::string, double>> ranked(scores.begin(), scores.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.front().first == kNotMrz) {
    type = kNotMrz;
    return;
  }

  // The types share line shapes (a passport's and an MRV-A visa's, a TD2
  // card's and an MRV-B visa's) and differ mostly by a check digit that only
  // one of them has: a passport whose composite digit is misread scores
  // better as a visa, and no digit would refuse it there. The document code
  // names the kind of document, so a type is taken only when the corrected
  // code's first character is one its kind prints; otherwise the next type
  // is tried, and with none left the lines are no MRZ.
  double score = 0.0;
  std::vector<std::string> decomposed;
  type.clear();
  for (const auto& candidate : ranked) {
    // A type that some cell cannot be at all is no fallback.
    if (!(candidate.second > 0.0) && &candidate != &ranked.front()) break;
    DecomposeMrzLines(fields, lines, candidate.first);
    decomposed.clear();
    for (const auto& named : fields.GetFields()) decomposed.push_back(named.first);
    postprocessors_->RunMrzPostprocessorChains(fields, candidate.first);
    if (DocumentCodeFitsType(fields, candidate.first)) {
      type = candidate.first;
      score = candidate.second;
      break;
    }
  }
  if (type.empty()) {
    type = kNotMrz;
    fields.GetFields().clear();
    return;
  }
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
  // The session's frames of the type decided it; they each fitted, but the
  // integrated code is judged again before the lines go out as that type.
  if (!DocumentCodeFitsType(fields, type)) type = kNotMrz;
}

void MrzProcessor::ResetIntegrators() { integrators_->Reset(); }

size_t MrzProcessor::IntegratedFrames() const { return integrators_->FrameCount(); }

void MrzProcessor::KeepFirstFrames(size_t frames) { integrators_->KeepFirstFrames(frames); }

}  // namespace zorvekmrz
