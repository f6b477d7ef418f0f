/*
 * Implements the dummy and simple stoppers and the clusters the simple one builds. The convenience
 * Push overloads forward to the three-argument one. SimpleStopper sorts and normalises each
 * counted reading and drops it if any best confidence falls below the per-reading threshold.
 * Otherwise it merges the reading into the Cluster keyed by its text, and that cluster's
 * per-position confidences rise with each agreeing reading. Reset clears clusters, count and the
 * stop flag; Clone copies the settings, then resets.
 */
#include "ocr/stopper.h"

#include <algorithm>
#include <stdexcept>

namespace vl {
namespace ocr {
namespace {

const Registrar<StopperRegistry, DummyStopper> kRegisterDummyStopper;
const Registrar<StopperRegistry, SimpleStopper> kRegisterSimpleStopper;

// Cluster reads the first variant of every cell, so a cell without one is
// refused like an empty string instead of being read past its end.
bool Clusterable(const OcrString& s) { return !s.HasEmptyChar(); }

}  // namespace

void Stopper::Push(IntegrationResult& result, const OcrField& field) {
  Push(result, field.text, field.info);
}

void Stopper::Push(IntegrationResult& result, const OcrString& text) {
  Push(result, text, ConfidenceInfo());
}

void DummyStopper::Push(IntegrationResult& result, const OcrString& /*text*/,
                        const ConfidenceInfo& /*info*/) {
  result.is_final = true;
  result.stop_confidence = 1.0;
}

std::unique_ptr<Stopper> DummyStopper::Clone() const { return std::make_unique<DummyStopper>(); }

std::unique_ptr<Stopper> DummyStopper::Create(const vl::yajl::Node& /*settings*/) const {
  return std::make_unique<DummyStopper>();
}

Cluster::Cluster(const OcrString& s) {
  if (!Clusterable(s)) throw std::runtime_error("Can not create Cluster from empty OcrString");
  // Example: first-variant confidences 0.9 and 0.6 start both positions at 0.6.
  double weakest = s.cells.front().variants.front().confidence;
  for (const OcrCell& cell : s.cells) weakest = std::min(weakest, cell.variants.front().confidence);
  position_confidences.assign(s.cells.size(), weakest);
  confidence = weakest;
  size = 1;
}

void Cluster::Push(const OcrString& s) {
  if (!Clusterable(s)) throw std::runtime_error("Can not push OcrString to Cluster");
  if (s.cells.size() != position_confidences.size()) return;
  for (size_t i = 0; i < s.cells.size(); ++i) {
    const double t = s.cells[i].variants.front().confidence;
    // Continuing the example, a reading with 0.5 at both cells gives 1 - 0.5 * 0.4 = 0.8 at each
    // position.
    position_confidences[i] = 1.0 - (1.0 - t) * (1.0 - position_confidences[i]);
  }
  confidence = *std::min_element(position_confidences.begin(), position_confidences.end());
  ++size;
}

SimpleStopper::SimpleStopper(const vl::yajl::Node& settings)
    : max_count_of_pushed_ocrStrings_(
          static_cast<uint32_t>(settings["max_count_of_pushed_ocrStrings"].GetInt())),
      min_cluster_size_(static_cast<uint32_t>(settings["min_cluster_size"].GetInt())),
      cluster_confidence_treshold_(settings["cluster_confidence_treshold"].GetDouble()),
      ocrstring_confidence_treshold_(settings["ocrstring_confidence_treshold"].GetDouble()) {}

void SimpleStopper::Push(IntegrationResult& result, const OcrString& text,
                         const ConfidenceInfo& /*info*/) {
  // Once stopped, every reading keeps the result final, even an empty one.
  if (stopped_ != 0.0) {
    result.is_final = true;
    return;
  }
  if (text.HasEmptyChar()) return;
  // Resetting before the increment starts the new cycle at count 1 with no clusters. With a cycle
  // length of 0, every reading resets, so the stopper never stops.
  if (pushed_count_ >= max_count_of_pushed_ocrStrings_) Reset();
  ++pushed_count_;

  const OcrString s = text.Sorted().Normalized();
  for (const OcrCell& cell : s.cells)
    if (cell.variants.front().confidence < ocrstring_confidence_treshold_) return;

  // Readings share a cluster only when their sorted, normalised texts are identical.
  const std::string key = s.ToUtf8();
  auto it = clusters_.find(key);
  if (it != clusters_.end())
    it->second.Push(s);
  else
    it = clusters_.emplace(key, Cluster(s)).first;

  const Cluster& cluster = it->second;
  // Example: with cycle length 5 and min_cluster_size 2, a cluster needs 3 readings, and the third
  // must come by the cycle's fourth reading.
  if (pushed_count_ < max_count_of_pushed_ocrStrings_ &&
      cluster.confidence > cluster_confidence_treshold_ && cluster.size > min_cluster_size_) {
    stopped_ = 1.0;
    result.is_final = true;
    result.stop_confidence = 1.0;
  }
}

void SimpleStopper::Reset() {
  clusters_.clear();
  pushed_count_ = 0;
  stopped_ = 0.0;
}

std::unique_ptr<Stopper> SimpleStopper::Clone() const {
  // The copy keeps the settings; Reset then drops the copied clusters, count and stop state.
  auto copy = std::make_unique<SimpleStopper>(*this);
  copy->Reset();
  return copy;
}

std::unique_ptr<Stopper> SimpleStopper::Create(const vl::yajl::Node& settings) const {
  return std::make_unique<SimpleStopper>(settings);
}

}  // namespace ocr
}  // namespace vl
