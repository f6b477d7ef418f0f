// Integrators: combine the readings of one field over several frames into a
// reading better than any single one. Created by type name from
// configuration through the "Integrator" registry, whose components take no
// base path.
//
//   "token"       TokenIntegrator: groups the readings by length and
//                 averages the largest group.
//   "multimodal"  MultimodalIntegrator: one token integrator per class of
//                 similar readings; answers with the best class.
//   "rover"       RoverIntegrator: aligns readings of different lengths in a
//                 word transition network and votes per position.
//
// An integrator may own a stopper (ocr/stopper.h), which sees every reading
// and marks the result final. Integrators are configured once as prototypes;
// every stream or field gets its own Clone, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_types.h"
#include "ocr/registry.h"
#include "ocr/stopper.h"

namespace vl {
namespace ocr {

class Integrator {
 public:
  virtual ~Integrator() = default;

  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { ThrowInterfaceTypeCalled(); }

  // Integrates one reading of the given weight.
  virtual void AddString(const OcrString& text, const ConfidenceInfo& info, double weight) = 0;
  // The same with a default history (confidence 1.0).
  virtual void AddString(const OcrString& text, double weight);
  // A copy of the current result.
  virtual IntegrationResult GetResult() const = 0;
  // Forgets every reading and the result, and resets the stopper.
  virtual void Reset() = 0;
  // Readings integrated since the last reset.
  virtual int32_t GetCount() const = 0;
  // An integrator of the same type and settings (the stopper copied with its
  // own Clone), in the reset state.
  virtual std::unique_ptr<Integrator> Clone() const = 0;
  // The registry's create operation.
  virtual std::unique_ptr<Integrator> Create(const vl::yajl::Node& settings) const = 0;
};

inline constexpr char kIntegratorRegistryName[] = "Integrator";
using IntegratorRegistry =
    Registry<Integrator, kIntegratorRegistryName, /*kCreateTakesBase=*/false>;

// `node` names the type in "type" and configures it with "settings".
inline std::unique_ptr<Integrator> CreateIntegrator(const vl::yajl::Node& node) {
  return IntegratorRegistry::Create(node);
}
inline std::unique_ptr<Integrator> CreateIntegratorFromFile(const vl::utils::FilePath& file) {
  return IntegratorRegistry::CreateFromFile(file);
}

// The mean, over the cells with at least two variants, of the difference
// between the best and the second confidence (each cell sorted by
// descending confidence first); 0 when no cell has two variants.
double MeanTopMargin(const OcrString& s);

// Merges cell t of weight b into cell r, which carries the summed weight a;
// both hold their variants sorted by ascending code. When the code sets and
// the variant counts agree, variants pair by position; otherwise r gains a
// zero variant for every code only t has (one variant per code, ascending),
// takes t's rect, and the first variant of each code t holds is merged.
// Merging sets a confidence to (ct b + cr a) / (a + b); when a + b is 0 there
// is no weight to share and r's confidence stays. Variants only r holds keep
// their confidence; nothing is renormalised and prefinal is not touched.
void MergeCellsWeighted(OcrCell& r, double a, const OcrCell& t, double b);

// One reading kept by the token integrator.
struct IntegrationToken {
  OcrString text;       // the reading SortedByCode, then Normalized
  ConfidenceInfo info;  // the reading's history
  double weight = 0.0;
  double relevance = 0.0;  // pow(weight, weight_relevance) x MeanTopMargin(text)
};

// Keeps every reading with at least one cell. After each one it walks the
// readings by descending relevance, grouping them by length: the first
// length to gather "tokens_cutoff" readings wins, otherwise the largest
// group (the shortest length among equals). The chosen group's readings are
// merged in that order, each weighted by its weight, into a result whose
// history is one entry "Integrator"/"token" holding the weighted mean of the
// readings' confidences. The readings' own histories are not carried over.
//
// Settings, all optional:
//   "weight_relevance"  number, 0: exponent of the weight in the relevance
//   "tokens_cutoff"     int, 10
//   "stopper"           object: a stopper node ("type", "settings")
class TokenIntegrator : public Integrator {
 public:
  using Integrator::AddString;

  // Defaults, no stopper.
  TokenIntegrator() = default;
  // A missing key keeps its default (an invalid node gives all defaults);
  // mistyped keys and stopper errors throw.
  explicit TokenIntegrator(const vl::yajl::Node& settings);
  ~TokenIntegrator() override;

  std::string Type() const override { return "token"; }
  // A reading without cells changes nothing and reaches no stopper. The
  // stopper sees the reading as given, not its sorted copy.
  void AddString(const OcrString& text, const ConfidenceInfo& info, double weight) override;
  IntegrationResult GetResult() const override { return result_; }
  void Reset() override;
  int32_t GetCount() const override { return static_cast<int32_t>(tokens_.size()); }
  std::unique_ptr<Integrator> Clone() const override;
  std::unique_ptr<Integrator> Create(const vl::yajl::Node& settings) const override;

  // Clone with the concrete type.
  std::unique_ptr<TokenIntegrator> CloneToken() const;

 private:
  void IntegrateTokens();

  double weight_relevance_ = 0.0;
  int32_t tokens_cutoff_ = 10;
  std::vector<IntegrationToken> tokens_;
  IntegrationResult result_;
  std::unique_ptr<Stopper> stopper_;
};

// Sorts the readings into classes of similar readings, each integrated by a
// copy of a configured token integrator, and answers with the best class's
// result. A reading (sorted by code and normalised) joins the nearest class
// when it is nearer than 2.0, else it opens a new class; readings without
// cells are ignored.
//
// Settings:
//   "class_integrator_type"      string, required: "token"
//   "class_integrator_settings"  object, optional: the token integrator's
//   "class_distance_type"        string, required: "only_length" (one class
//                                per length) or "length_and_l1" (the largest
//                                per-position L1 distance, same length only)
//   "class_choice_type"          string, required: "only_confidence",
//                                "size_then_confidence" or
//                                "size_thresholded_then_confidence"
//   "class_size_threshold"       number, required with the thresholded
//                                choice only: the share of all readings that
//                                makes a class large
// Unknown names throw std::invalid_argument "unsupported class integrator
// type: ", "unsupported class distance type: " or "unsupported class choice
// type: " followed by the value.
class MultimodalIntegrator : public Integrator {
 public:
  using Integrator::AddString;

  // "length_and_l1", "only_confidence", 0.2, a default token integrator per
  // class.
  MultimodalIntegrator();
  explicit MultimodalIntegrator(const vl::yajl::Node& settings);
  ~MultimodalIntegrator() override;

  std::string Type() const override { return "multimodal"; }
  void AddString(const OcrString& text, const ConfidenceInfo& info, double weight) override;
  // The default result without classes; otherwise the result of the first
  // class, replaced by each later class that is better by the choice rule.
  IntegrationResult GetResult() const override;
  void Reset() override;
  int32_t GetCount() const override { return static_cast<int32_t>(count_); }
  std::unique_ptr<Integrator> Clone() const override;
  std::unique_ptr<Integrator> Create(const vl::yajl::Node& settings) const override;

 private:
  // A class's standing: its reading count and its result's mean top margin.
  struct ClassKey {
    uint32_t size = 0;
    double confidence = 0.0;
  };
  bool IsBetterClass(const ClassKey& a, const ClassKey& b) const;

  uint32_t count_ = 0;
  int32_t class_integrator_type_ = 0;
  int32_t class_distance_type_ = 1;
  int32_t class_choice_type_ = 0;
  double class_size_threshold_ = 0.2;
  std::vector<std::unique_ptr<Integrator>> classes_;
  std::unique_ptr<TokenIntegrator> class_prototype_;
};

// The distance of two readings for the multimodal integrator's classes:
// type 0 ("only_length") is 0 for equal lengths; type 1 ("length_and_l1") is
// the largest, over the positions, of the L1 distance between the two cells'
// confidences taken over the union of their codes (0 for two empty strings).
// A different length is the largest double under both.
double ClassDistance(const OcrString& s, const OcrString& r, int32_t type);

// The word transition network of the rover integrator (rover_integrator.cpp).
class WTN;

// Aligns every reading (normalised, not reordered) to the current consensus
// by a weighted edit distance, inserting gaps where either side lacks a
// character, and keeps per position a weighted vote over every code seen
// there; a reading that has no character at a position votes for the empty
// symbol there with the empty symbol's weight. The result is the consensus
// without the positions the empty symbol wins and without leading and
// trailing spaces; its history is the default one. Readings without cells
// count, as one gap.
//
// Settings:
//   "WTN"      object, required:
//     "weightOfEmptySymb"  number, required: the empty symbol's confidence
//                          and the cost of a gap
//     "empty_symbol"       string, required: its first UTF-16 unit is the
//                          empty symbol (an empty text throws
//                          std::out_of_range)
//   "stopper"  object, optional: a stopper node ("type", "settings")
class RoverIntegrator : public Integrator {
 public:
  using Integrator::AddString;

  // Empty symbol '@' of weight 1.0, no stopper.
  RoverIntegrator();
  explicit RoverIntegrator(const vl::yajl::Node& settings);
  ~RoverIntegrator() override;

  std::string Type() const override { return "rover"; }
  void AddString(const OcrString& text, const ConfidenceInfo& info, double weight) override;
  IntegrationResult GetResult() const override { return result_; }
  void Reset() override;
  int32_t GetCount() const override;
  std::unique_ptr<Integrator> Clone() const override;
  std::unique_ptr<Integrator> Create(const vl::yajl::Node& settings) const override;

 private:
  RoverIntegrator(uint16_t empty_symbol, double weight_of_empty_symbol);

  IntegrationResult result_;
  std::unique_ptr<Stopper> stopper_;
  std::unique_ptr<WTN> network_;
};

}  // namespace ocr
}  // namespace vl
