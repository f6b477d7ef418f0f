// "objed_quad_detector": finds the document's quadrangle by sliding a trained
// object-detection classifier over the picture at several rotation angles
// and scales, grouping the windows it accepts and turning the largest group
// into a slightly tilted rectangle. It yields a quadrangle and a score, never
// a document type, and only starts a chain of finders.
//
// Settings (keys of "settings"):
//   "cl"                   classifier file, relative to the configuration's
//                          folder; extension exactly "json" or "pb" (required)
//   "cl_overlay"           grouping threshold (0.5)
//   "cl_x_step", "cl_y_step"  window grid steps (1; below 1 taken as 1)
//   "low_score_threshold"  a candidate must score above it (0.4)
//   "high_score_threshold" a best score above it ends the search (0.7)
//   "base_image_width", "base_image_height"  working size (required)
//   "min_scale", "max_scale", "stp_scale"  scale list (0.0, 1.0, 0.1)
//   "fast_mode"            coarse-to-fine scan for classifiers that scale
//   "scale_steps_number"   scales per round of that scan (16)
//   "fast_scanning_step_multiplier"  its coarse grid factor (4)
//   "max_concurrency"      worker threads (task library's default)
//   "angles"               rotation angles in degrees, in search order ([0])
// Every reading failure is std::invalid_argument "Data node does not contain
// required members".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "objdetect/classifier.h"
#include "objdetect/image_pool.h"
#include "tplfinder/tplfinder.h"

namespace vl {
namespace tplfinder {

// Everything the configuration sets; shared by an engine and its sessions.
// The search only clones the classifier, so the record is read-only once
// built and searches of several sessions may overlap.
struct ObjedQuadDetectorResources {
  ObjedQuadDetectorResources() = default;
  // Destroys the pool and the classifier.
  ~ObjedQuadDetectorResources();
  ObjedQuadDetectorResources(const ObjedQuadDetectorResources&) = delete;
  ObjedQuadDetectorResources& operator=(const ObjedQuadDetectorResources&) = delete;

  objed::ImagePool* pool = nullptr;         // the classifier is bound to it
  objed::Classifier* classifier = nullptr;  // null only where tolerated
  double cl_overlay = 0.5;
  int16_t cl_x_step = 1;
  int16_t cl_y_step = 1;
  double low_score_threshold = 0.4;
  double high_score_threshold = 0.7;
  std::vector<int32_t> angles{0};
  double min_scale = 0.0;
  double max_scale = 1.0;
  double stp_scale = 0.1;  // always > 0
  int32_t base_image_width = 0;
  int32_t base_image_height = 0;
  bool fast_mode = false;
  int32_t scale_steps_number = 16;            // >= 0
  int32_t fast_scanning_step_multiplier = 4;  // >= 1
  int32_t max_concurrency = -1;  // -1: the task library's default
};

// What to do when "cl" names a file that cannot be loaded (or has another
// extension): refuse the configuration, or keep a record without classifier,
// whose searches find nothing.
enum class UnloadableClassifier { kRefuse, kTolerate };

// Reads the settings in the documented order. Steps below 1 become 1 and
// above 32767 become 32767; "scale_steps_number" below 0 becomes 0,
// "fast_scanning_step_multiplier" below 1 becomes 1; "stp_scale" must be
// above 0. "max_concurrency" is read only when present: below 1 it becomes
// -1, above the task library's default it is lowered to it. "angles" that is
// absent or not an array gives [0]; [] stays empty. Every failure is
// std::invalid_argument "Data node does not contain required members".
std::unique_ptr<ObjedQuadDetectorResources> ReadObjedQuadDetectorResources(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder,
    UnloadableClassifier unloadable);

class ObjectQuadDetectorSession : public TplFinderSession {
 public:
  explicit ObjectQuadDetectorSession(std::shared_ptr<const ObjedQuadDetectorResources> resources)
      : resources_(std::move(resources)) {}

  using TplFinderSession::Process;
  // Refuses a non-empty list with std::logic_error "Not implemented!" (this
  // finder only starts a chain). Otherwise searches the picture and, when a
  // candidate was accepted, appends one variant with one record: the
  // quadrangle, its score, doc_type "" and type_score 1.0. When nothing was
  // accepted (no picture, no angles, no candidate above the low threshold)
  // the list stays empty: a zero quadrangle would otherwise travel on as a
  // match. Errors of the search leave the list unchanged.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) override;
  // Sessions keep nothing from frame to frame.
  void Reset() override {}

  // The search: the quadrangle in the picture's coordinates, the best score
  // through `score` (may be null). A null picture, one without pixels, or a
  // record without classifier gives the all-zero quadrangle and leaves the
  // score untouched; no angles, or no accepted candidate, give it with score
  // 0. Failures of image calls throw std::runtime_error ("Cannot alloc
  // image", "Cannot scale image", "Cannot rotate image", "Cannot get scaled
  // region", "Cannot detect angle", or the library-call message of a scale's
  // picture, raised on a worker and carried here).
  vl::quad2<double> DetectQuad(const RaxImg* image, double* score) const;

 private:
  std::shared_ptr<const ObjedQuadDetectorResources> resources_;
};

class ObjedQuadDetectorEngine : public TplFinderEngineInteface {
 public:
  ObjedQuadDetectorEngine() = default;
  explicit ObjedQuadDetectorEngine(std::shared_ptr<const ObjedQuadDetectorResources> resources)
      : resources_(std::move(resources)) {}

  std::string Type() const override { return "objed_quad_detector"; }
  // The names are ignored.
  std::unique_ptr<TplFinderSession> CreateSession(
      const std::vector<std::string>& template_names) const override;
  using TplFinderEngineInteface::Process;
  // Always std::logic_error "Not implemented": used through sessions only.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) const override;
  // Reads the settings (ReadObjedQuadDetectorResources, refusing a
  // classifier that does not load).
  std::unique_ptr<TplFinderEngineInteface> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const override;

 private:
  std::shared_ptr<const ObjedQuadDetectorResources> resources_;
};

// The dominant near-horizontal line direction of an 8-bit patch (any channel
// count): the slope, within a third of the width either way, along which the
// mean vertical gradient varies most from line to line. Writes the angle in
// radians and a confidence (that variance minus the horizontal one), each
// pointer may be null. Returns 0; -1 for a null region, one without pixels or
// not TYP_UINT8; another negative library status when an image call fails. A
// region smaller than 2 x 2 has no gradient to measure: 0 with angle and
// confidence 0.
int DetectAngle(const RaxImg* region, double* angle, double* confidence);

// The pixel-inclusive corners of rect, (x, y), (x + w - 1, y),
// (x + w - 1, y + h - 1), (x, y + h - 1), each turned about the origin by
// `angle` radians: (x cos a - y sin a, x sin a + y cos a).
vl::quad2<double> GetRotatedRectCorners(const vl::rect2<double>& rect, double angle);

// The group of objed::GroupRects with the greatest count, the first among
// equal counts; all zeros with count 0 for no rectangles.
objed::DetectionGroup FindLargestRectGroup(const std::vector<vl::rect2<int>>& rects,
                                           double threshold);

}  // namespace tplfinder
}  // namespace vl
