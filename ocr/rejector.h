// Rejectors: decide whether a recognised string is good enough, set or
// clear its `accepted` attribute bit and append their verdict to its
// confidence history. Created by type name from configuration through the
// "Rejector" registry, whose components take no base path.
//
//   "common"  CommonRejector: counts doubtful characters, either those a
//             highlighter marked or those whose two best alternatives are
//             too close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_types.h"
#include "ocr/registry.h"

namespace vl {
namespace ocr {

class Rejector {
 public:
  virtual ~Rejector() = default;

  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { ThrowInterfaceTypeCalled(); }

  // Sets or clears the `accepted` bit of `text` (nothing else of it
  // changes) and appends one "Rejector" entry to `info`.
  virtual void Reject(OcrString& text, ConfidenceInfo& info) = 0;
  // The same with a history of its own that is discarded afterwards.
  virtual void Reject(OcrString& text);

  // A copy with the same settings.
  virtual std::unique_ptr<Rejector> Clone() const = 0;
  // The registry's create operation.
  virtual std::unique_ptr<Rejector> Create(const vl::yajl::Node& settings) const = 0;
};

inline constexpr char kRejectorRegistryName[] = "Rejector";
using RejectorRegistry = Registry<Rejector, kRejectorRegistryName, /*kCreateTakesBase=*/false>;

inline std::unique_ptr<Rejector> CreateRejector(const vl::yajl::Node& node) {
  return RejectorRegistry::Create(node);
}
inline std::unique_ptr<Rejector> CreateRejectorFromFile(const vl::utils::FilePath& file) {
  return RejectorRegistry::CreateFromFile(file);
}

// Scores k doubtful characters max(0, 1 - k / (2 bad_chars_count)) and
// accepts the string when the score is above 0.5, i.e. when k is below
// bad_chars_count. A string without cells, and every string under a
// bad_chars_count of 0 or less, scores 0.
//
// The doubtful characters are those a highlighter marked (any flag bit)
// when a "Highlighter" entry is in the history and the marks are wanted
// ("confidence_providers" empty or naming "Highlighter"); otherwise those
// with at least two variants whose relative margin (c1 - c2) / c1 between
// the two best confidences is below the threshold (a best confidence of 0
// is not doubtful).
//
// The new entry's confidence is the base times the score; the base is the
// current confidence when "confidence_providers" is empty, else the product
// of the `value`s of the history's entries of those families (1.0 if none).
//
// Settings:
//   "bad_chars_count"                int, required
//   "relative_confidence_threshold"  number, required
//   "confidence_providers"           array of strings, optional
class CommonRejector : public Rejector {
 public:
  using Rejector::Reject;

  // The prototype's state: 0, 0.0, no providers.
  CommonRejector() = default;
  // Missing or mistyped keys throw std::invalid_argument.
  explicit CommonRejector(const vl::yajl::Node& settings);

  std::string Type() const override { return "common"; }
  void Reject(OcrString& text, ConfidenceInfo& info) override;
  std::unique_ptr<Rejector> Clone() const override;
  std::unique_ptr<Rejector> Create(const vl::yajl::Node& settings) const override;

 private:
  double Score(size_t doubtful, size_t cells) const;
  double MarginScore(const OcrString& text) const;
  double HighlightScore(const OcrString& text) const;

  int32_t bad_chars_count_ = 0;
  double relative_confidence_threshold_ = 0.0;
  std::unordered_set<std::string> confidence_providers_;
};

}  // namespace ocr
}  // namespace vl
