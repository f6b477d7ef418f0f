// Line segmentators: the image of one text line into its characters, an
// OcrString of one cell per character position with rectangles in
// line-image coordinates, plus a verdict in the caller's confidence
// history. Created by type name through the "LineSegmentator" registry.
#pragma once

#include <memory>
#include <string>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "ocr/registry.h"
#include "segmentation/base_lines_finder.h"
#include "segmentation/projection_provider.h"

namespace vl {
namespace linesgm {

// A segmentator is configured once and read-only afterwards: Process keeps
// everything of a call in the call, so one instance serves many lines.
// Instances are never copied; each is made by a prototype's Create.
class LineSegmentator {
 public:
  virtual ~LineSegmentator();

  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }

  // Segments `line_image`: `result` is replaced by the line's cells, and
  // one entry (family "LineSegmentator", this type, the line's score, the
  // previous confidence times that score) is appended to `confidence`.
  // `height_bounds` is null or points to {minimum, maximum} line height in
  // pixels, overriding the configured limits for this call. Returns 0;
  // failures are exceptions (std::invalid_argument for an invalid image,
  // std::runtime_error for failed image and network calls).
  virtual int Process(vl::ocr::OcrString& result, vl::ocr::ConfidenceInfo& confidence,
                      const RaxImg* line_image, int* height_bounds) const = 0;

  // A new segmentator of this class configured from `settings`; file names
  // in them resolve against `base`.
  virtual std::unique_ptr<LineSegmentator> Create(const vl::yajl::Node& settings,
                                                  const vl::utils::FilePath& base) const = 0;
  // The same from a JSON file holding the settings object itself (not a
  // type and settings pair); its folder is the base.
  virtual std::unique_ptr<LineSegmentator> Create(const vl::utils::FilePath& settings_file) const;

 protected:
  // The optional components, destroyed in reverse order: the projection
  // provider, then the base-line finder, then the OCR engine.
  std::unique_ptr<vl::ocr::OcrEngine> ocr_engine_;
  std::unique_ptr<BaseLinesFinder> base_lines_finder_;
  std::unique_ptr<ImageProjectionProvider> projection_provider_;
};

inline constexpr char kLineSegmentatorRegistryName[] = "LineSegmentator";
using LineSegmentatorRegistry =
    vl::ocr::Registry<LineSegmentator, kLineSegmentatorRegistryName, /*kCreateTakesBase=*/true>;

inline LineSegmentatorRegistry::Map& GetLineSegmentatorRegistry() {
  return LineSegmentatorRegistry::Instance();
}

// A node {"type": ..., "settings": {...}} into a configured segmentator;
// unknown types throw std::runtime_error
// "LineSegmentator <type> is not registered".
inline std::unique_ptr<LineSegmentator> CreateLineSegmentator(const vl::yajl::Node& node,
                                                              const vl::utils::FilePath& base) {
  return LineSegmentatorRegistry::Create(node, base);
}
// The same from a JSON file of that form; names in it resolve next to it.
inline std::unique_ptr<LineSegmentator> CreateLineSegmentatorFromFile(
    const vl::utils::FilePath& file) {
  return LineSegmentatorRegistry::CreateFromFile(file);
}

}  // namespace linesgm
}  // namespace vl
