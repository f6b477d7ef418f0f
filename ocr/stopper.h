// Stoppers: watch the readings of one field as an integrator merges them
// and mark the integrator's result final once they agree well enough, so the
// caller may stop feeding frames. Created by type name from configuration
// through the "Stopper" registry, whose components take no base path and
// have no file form.
//
//   "dummy"   DummyStopper: final at the first reading.
//   "simple"  SimpleStopper: clusters identical confident readings and stops
//             when one cluster is large and confident enough.
//
// A stopper is used by one thread at a time; every stream gets its own Clone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/yajl_node.h"
#include "ocr/ocr_types.h"
#include "ocr/registry.h"

namespace vl {
namespace ocr {

class Stopper {
 public:
  virtual ~Stopper() = default;

  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { ThrowInterfaceTypeCalled(); }

  // Push (result, field.text, field.info).
  virtual void Push(IntegrationResult& result, const OcrField& field);
  // Looks at one more reading and may set `is_final` and `stop_confidence`
  // of `result`; nothing else of it changes.
  virtual void Push(IntegrationResult& result, const OcrString& text,
                    const ConfidenceInfo& info) = 0;
  // Push (result, text) with a default history.
  virtual void Push(IntegrationResult& result, const OcrString& text);

  // Forgets every reading seen; the settings stay.
  virtual void Reset() = 0;
  // A stopper of the same type and settings, in the reset state.
  virtual std::unique_ptr<Stopper> Clone() const = 0;
  // The registry's create operation.
  virtual std::unique_ptr<Stopper> Create(const vl::yajl::Node& settings) const = 0;
};

inline constexpr char kStopperRegistryName[] = "Stopper";
using StopperRegistry = Registry<Stopper, kStopperRegistryName, /*kCreateTakesBase=*/false>;

// `node` names the type in "type" and configures it with "settings".
inline std::unique_ptr<Stopper> CreateStopper(const vl::yajl::Node& node) {
  return StopperRegistry::Create(node);
}

// Marks every result final with stop confidence 1.0, whatever the reading.
class DummyStopper : public Stopper {
 public:
  using Stopper::Push;

  DummyStopper() = default;

  std::string Type() const override { return "dummy"; }
  void Push(IntegrationResult& result, const OcrString& text, const ConfidenceInfo& info) override;
  void Reset() override {}
  std::unique_ptr<Stopper> Clone() const override;
  // Settings are not read.
  std::unique_ptr<Stopper> Create(const vl::yajl::Node& settings) const override;
};

// Readings that share one best text. Every position keeps a combined
// confidence that grows with each agreeing reading (noisy-or); the cluster is
// as confident as its weakest position.
struct Cluster {
  // A cluster of one reading: every position starts at the weakest
  // character's confidence (the first variant of each cell: pass a sorted
  // string). A string without cells, or with a cell without variants, throws
  // std::runtime_error "Can not create Cluster from empty OcrString".
  explicit Cluster(const OcrString& s);

  // Adds a reading of the same text: each position p becomes
  // 1 - (1 - t)(1 - p), t the first variant's confidence of the cell there.
  // A string of another length changes nothing, the size included. A string
  // without cells, or with a cell without variants, throws
  // std::runtime_error "Can not push OcrString to Cluster".
  void Push(const OcrString& s);

  double confidence = 0.0;  // the smallest of position_confidences
  uint32_t size = 0;        // readings in the cluster
  std::vector<double> position_confidences;
};

// Counts readings in cycles of "max_count_of_pushed_ocrStrings"; within a
// cycle it clusters the readings whose every best (normalised) confidence
// reaches "ocrstring_confidence_treshold" by their best text, and stops once
// a cluster holds more than "min_cluster_size" readings with a confidence
// above "cluster_confidence_treshold" before the cycle's last reading. Once
// stopped, every further reading marks the result final until Reset.
// Readings without cells, or with a cell without variants, are not counted.
//
// Settings, all required:
//   "max_count_of_pushed_ocrStrings"  int: readings per cycle
//   "min_cluster_size"                int
//   "cluster_confidence_treshold"     number
//   "ocrstring_confidence_treshold"   number
class SimpleStopper : public Stopper {
 public:
  using Stopper::Push;

  // The prototype's state: zero settings, no clusters.
  SimpleStopper() = default;
  // Missing or mistyped keys throw std::invalid_argument.
  explicit SimpleStopper(const vl::yajl::Node& settings);

  std::string Type() const override { return "simple"; }
  // `info` is not read.
  void Push(IntegrationResult& result, const OcrString& text, const ConfidenceInfo& info) override;
  void Reset() override;
  std::unique_ptr<Stopper> Clone() const override;
  std::unique_ptr<Stopper> Create(const vl::yajl::Node& settings) const override;

 private:
  uint32_t pushed_count_ = 0;
  uint32_t max_count_of_pushed_ocrStrings_ = 0;
  uint32_t min_cluster_size_ = 0;
  double cluster_confidence_treshold_ = 0.0;
  double ocrstring_confidence_treshold_ = 0.0;
  double stopped_ = 0.0;
  std::map<std::string, Cluster> clusters_;
};

}  // namespace ocr
}  // namespace vl
