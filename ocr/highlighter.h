// Highlighters: mark the characters of a recognised string whose
// alternatives look doubtful (bit 0 of their flag bytes) and record the
// share they found sound in the string's confidence history. Created by type
// name from configuration through the "Highlighter" registry.
//
//   "dummy"   DummyHighlighter: marks nothing.
//   "common"  CommonHighlighter: scores every character with a trained
//             highlighter model (a serialised pb::Highlight).
//
// A configured highlighter keeps no state between calls.
#pragma once

#include <memory>
#include <string>

#include "charrec/highlighter_model.h"
#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_types.h"
#include "ocr/registry.h"

namespace vl {
namespace ocr {

class Highlighter {
 public:
  virtual ~Highlighter() = default;

  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { ThrowInterfaceTypeCalled(); }

  // Marks characters of `text` and appends one "Highlighter" entry to
  // `info`. Marks set earlier stay.
  virtual void Highlight(OcrString& text, ConfidenceInfo& info) = 0;
  // The same with a history of its own that is discarded afterwards.
  virtual void Highlight(OcrString& text);

  // The registry's create operation; file names in `settings` resolve
  // against `base`.
  virtual std::unique_ptr<Highlighter> Create(const vl::yajl::Node& settings,
                                              const vl::utils::FilePath& base) const = 0;
};

inline constexpr char kHighlighterRegistryName[] = "Highlighter";
using HighlighterRegistry =
    Registry<Highlighter, kHighlighterRegistryName, /*kCreateTakesBase=*/true>;

inline std::unique_ptr<Highlighter> CreateHighlighter(const vl::yajl::Node& node,
                                                      const vl::utils::FilePath& base) {
  return HighlighterRegistry::Create(node, base);
}
inline std::unique_ptr<Highlighter> CreateHighlighterFromFile(const vl::utils::FilePath& file) {
  return HighlighterRegistry::CreateFromFile(file);
}

// Marks nothing; its entry has value 1.0 and keeps the current confidence.
class DummyHighlighter : public Highlighter {
 public:
  using Highlighter::Highlight;

  DummyHighlighter() = default;

  std::string Type() const override { return "dummy"; }
  void Highlight(OcrString& text, ConfidenceInfo& info) override;
  // Settings and base are not read.
  std::unique_ptr<Highlighter> Create(const vl::yajl::Node& settings,
                                      const vl::utils::FilePath& base) const override;
};

// Marks every character whose model score falls below the model's
// threshold, and every character without variants (it cannot be scored).
// The entry's value is the share of unmarked characters in this run (0 for
// an empty string, whose confidence also becomes 0); otherwise the current
// confidence is kept.
//
// Settings:
//   "highlighter_path"  string, required: the model file, relative to base
class CommonHighlighter : public Highlighter {
 public:
  using Highlighter::Highlight;

  // The prototype's state: an empty model.
  CommonHighlighter() = default;
  // Errors: std::invalid_argument "node not a string" for a missing or
  // mistyped path; std::runtime_error "Failed to load highlighter_path from
  // <path> : <reason>" for an unreadable file; the failed-call error with
  // "Failed to configure internal highligter" for a model that is refused.
  CommonHighlighter(const vl::yajl::Node& settings, const vl::utils::FilePath& base);
  ~CommonHighlighter() override;

  std::string Type() const override { return "common"; }
  // Throws std::runtime_error "OcrString length doesnt match its mask
  // length. " when the flag bytes are out of step with the cells. On any
  // error nothing is marked and no entry appended.
  void Highlight(OcrString& text, ConfidenceInfo& info) override;
  std::unique_ptr<Highlighter> Create(const vl::yajl::Node& settings,
                                      const vl::utils::FilePath& base) const override;

 private:
  HighlighterModel model_;
};

}  // namespace ocr
}  // namespace vl
