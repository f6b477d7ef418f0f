// Deshearers: measure how far the upright strokes of a text line lean, so
// that the caller can shear the line back by the negated angle before
// cutting it into characters. Created by type name through the
// "DeshearerEngine" registry.
//
//   "common"  CommonDeshearerEngine: the direction of near-vertical lines
//             along which the horizontal derivative varies most, found with
//             a fast Hough transform of a half-width copy of the line.
//   "dummy"   DummyDeshearerEngine: never finds a lean.
//
// An engine is configured once and read-only afterwards; one engine may
// serve several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/registry.h"

namespace vl {
namespace ocr {
namespace tr {

// The measured lean of a line.
struct LineShearness {
  int32_t type = 0;   // 1 when a lean was found, 0 when not
  double skew = 0.0;  // radians, 0 when type is 0; strokes leaning like "/"
                      // give a negative value
};

class DeshearerEngine {
 public:
  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { ThrowInterfaceTypeCalled(); }
  virtual ~DeshearerEngine() = default;

  // The registry's create operation: a new engine of this class configured
  // from `settings`. No type reads `base`.
  virtual std::unique_ptr<DeshearerEngine> Create(const vl::yajl::Node& settings,
                                                  const vl::utils::FilePath& base) const = 0;

  // Measures the lean of one text line (the engine's ProcessImpl).
  LineShearness Process(const RaxImg& line_image) const { return ProcessImpl(line_image); }

 protected:
  virtual LineShearness ProcessImpl(const RaxImg& line_image) const = 0;
};

inline constexpr char kDeshearerEngineRegistryName[] = "DeshearerEngine";
using DeshearerEngineRegistry =
    Registry<DeshearerEngine, kDeshearerEngineRegistryName, /*kCreateTakesBase=*/true>;

// A node {"type": ..., "settings": {...}} into a configured engine; an
// unknown type throws std::runtime_error
// "DeshearerEngine <type> is not registered".
inline std::unique_ptr<DeshearerEngine> CreateDeshearerEngine(const vl::yajl::Node& node,
                                                              const vl::utils::FilePath& base) {
  return DeshearerEngineRegistry::Create(node, base);
}
// The same from a JSON file of that form read through its loader.
inline std::unique_ptr<DeshearerEngine> CreateDeshearerEngineFromFile(
    const vl::utils::FilePath& file) {
  return DeshearerEngineRegistry::CreateFromFile(file);
}

// Store the default prototypes under "common" and "dummy", replacing what
// those names held. Both already run before main; they are for callers that
// replaced a prototype and want the default back.
void RegisterCommonDeshearerEngine();
void RegisterDummyDeshearerEngine();

// Finds no lean in any image, even an invalid one: {0, 0.0}.
class DummyDeshearerEngine : public DeshearerEngine {
 public:
  std::string Type() const override { return "dummy"; }
  // Reads nothing.
  std::unique_ptr<DeshearerEngine> Create(const vl::yajl::Node& settings,
                                          const vl::utils::FilePath& base) const override;

 protected:
  LineShearness ProcessImpl(const RaxImg& line_image) const override;
};

// Settings (both required JSON numbers, each in [0, 1], fractions of the
// rows of the Hough transform, i.e. of the line's height):
//   "max_angle_threshold"  the search covers the rows below this share
//   "min_angle_threshold"  a best row below this share is no lean
// The minimum need not lie below the maximum.
class CommonDeshearerEngine : public DeshearerEngine {
 public:
  // The prototype: both thresholds 0.
  CommonDeshearerEngine() = default;
  // Reads "max_angle_threshold", then "min_angle_threshold" (the node
  // accessor's std::invalid_argument when missing or not numbers), then
  // checks the minimum ("DESHEARER: Invalid min angle threshold argument")
  // before the maximum ("DESHEARER: Invalid max angle threshold argument").
  explicit CommonDeshearerEngine(const vl::yajl::Node& settings);

  std::string Type() const override { return "common"; }
  std::unique_ptr<DeshearerEngine> Create(const vl::yajl::Node& settings,
                                          const vl::utils::FilePath& base) const override;

  double min_angle_threshold() const { return min_angle_threshold_; }
  double max_angle_threshold() const { return max_angle_threshold_; }

 protected:
  // A one-channel line of any element type the image library scales and
  // transforms. std::invalid_argument "DESHEARER: Invalid input field image"
  // for an invalid descriptor and "DESHEARER: Only gray images are
  // supported" for another channel count; std::runtime_error for failed
  // library calls, among them lines narrower than 4 pixels or without rows
  // (no column pair is left after halving). All images of the call are
  // freed on every path.
  LineShearness ProcessImpl(const RaxImg& line_image) const override;

 private:
  double min_angle_threshold_ = 0.0;
  double max_angle_threshold_ = 0.0;
};

// The spread of the mean along the lines of each row of a one-channel
// TYP_UINT16 Hough transform, `denom` holding the pixel counts of the lines
// (see ComputeHoughRowVariances): one float per row, computed for the rows
// below (int)(rows * max_angle_threshold) and 0 beyond.
// std::invalid_argument "DESHEARER: inconsistent image prototypes" when the
// two images differ in prototype; std::runtime_error "DESHEARER: Invalid
// image line pointer" when the rows cannot be read.
std::vector<float> ComputeDirectionVariances(const RaxImg& hough, const RaxImg& denom,
                                             double max_angle_threshold);

}  // namespace tr
}  // namespace ocr
}  // namespace vl
