/*
 * Keeps per-type sets of field integrators, cloned from prototypes the constructor loads, feeds
 * every frame's fields into the set of the frame's type and sums the type's scores. Integrate
 * reads the set of the highest-scoring type; the stored frames let KeepFirstFrames rebuild the
 * sets and sums from scratch.
 */
#include "mrz/mrz_field_integrators.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace zorvekmrz {

MrzFieldIntegrators::MrzFieldIntegrators(const vl::yajl::Node& root,
                                         const vl::utils::FilePath& folder) {
  const vl::yajl::Node list = root["integrators"];
  std::vector<std::string> names;
  list.GetKeys(names);
  for (size_t i = 0; i < names.size(); ++i) {
    // By index: a repeated name takes its own member's file.
    const std::string file = list[static_cast<int>(i)].GetString();
    prototypes_[names[i]] = vl::ocr::CreateIntegratorFromFile(JoinFilePath(folder, file));
  }
}

void MrzFieldIntegrators::AddFields(const vl::ocr::OcrFieldCollection& fields,
                                    const std::string& type, double score) {
  // The frame is stored before feeding, so it stays counted even when Feed throws.
  frames_.push_back({fields, type, score});
  Feed(frames_.back());
}

void MrzFieldIntegrators::KeepFirstFrames(size_t frames) {
  if (frames >= frames_.size()) return;
  frames_.resize(frames);
  // Sets and sums are dropped before the replay, otherwise the kept frames would be counted twice.
  type_integrators_.clear();
  type_scores_.clear();
  for (const Frame& frame : frames_) Feed(frame);
}

void MrzFieldIntegrators::Feed(const Frame& frame) {
  const std::string& type = frame.type;
  IntegratorSet& set = type_integrators_[type];
  // An empty set means the type's first frame since the reset or rebuild; with no prototypes it
  // stays empty and any field fed then throws.
  if (set.empty())
    for (const auto& prototype : prototypes_) set[prototype.first] = prototype.second->Clone();
  type_scores_[type] += frame.score;
  for (const auto& named : frame.fields.GetFields()) {
    const auto it = set.find(named.first);
    if (it == set.end()) throw std::runtime_error("Have no such field integrator" + named.first);
    it->second->AddString(named.second.text, named.second.info, 1.0);
  }
}

void MrzFieldIntegrators::Integrate(vl::ocr::OcrFieldCollection& fields, std::string& type) {
  if (type_integrators_.empty() || type_scores_.empty())
    throw std::runtime_error("Have no  filed's integrators");
  fields.GetFields().clear();
  auto best = type_scores_.begin();
  // Strictly greater, so among equal sums the first type in key order wins.
  for (auto it = type_scores_.begin(); it != type_scores_.end(); ++it)
    if (it->second > best->second) best = it;
  for (const auto& named : type_integrators_.at(best->first)) {
    const vl::ocr::IntegrationResult result = named.second->GetResult();
    fields.GetField(named.first) = vl::ocr::OcrField(result.text, result.info);
  }
  type = fields.GetField("mrz_type").text.ToUtf8();
}

void MrzFieldIntegrators::Reset() {
  type_integrators_.clear();
  type_scores_.clear();
  frames_.clear();
}

}  // namespace zorvekmrz
