// Key points of a grey picture: the key-point record, the extractor that the
// feature matcher and the MRZ engine create from a configuration file, and
// the image pyramid it searches.
//
// Configuration file: a JSON object whose member "keypoint_extractor" holds
// "type" ("YAPE", "YAPE06" or "HARRIS", compared case-sensitively) and the
// detector's keys (matching/keypoint_detectors.h lists them with their
// defaults).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/file_path.h"
#include "image/core/rax_image.h"

namespace vl {
namespace yajl {
class Node;
}
}  // namespace vl

namespace features {

// A key point in the pixel grid of the picture it was found in.
struct KeyPoint {
  int32_t x = 0;       // column
  int32_t y = 0;       // row
  int32_t size = 1;    // side of the square a descriptor of the point samples
  double angle = 0.0;  // orientation in radians; 0 when the detector computes none
  double score = 0.0;  // detector response; larger is stronger

  KeyPoint() = default;
  KeyPoint(int32_t x_, int32_t y_, int32_t size_, double angle_, double score_)
      : x(x_), y(y_), size(size_), angle(angle_), score(score_) {}
};

// What the engine sees of an extractor. One extractor may serve several
// threads at once.
class KeyPointExtractorInterface {
 public:
  virtual ~KeyPointExtractorInterface() = default;
  // Replaces `keypoints` with the key points of `image` (any channel count;
  // the channels are averaged), in its pixel grid. Returns 0; every failure
  // throws, leaving `keypoints` as it was.
  virtual int extractKeyPoints(const RaxImg* image, std::vector<KeyPoint>& keypoints) = 0;
  // "HARRIS", "YAPE" or "YAPE06".
  virtual const char* getType() const = 0;
};

// Working images a detector keeps from one call to the next: a stream of
// pictures of one size then costs no fresh pages. Each image is kept while
// its size and type fit and reallocated otherwise; the contents are never
// read before being written. One scratch serves one call at a time. The
// destructor frees the images.
struct DetectorScratch {
  static constexpr int kImages = 2;
  RaxImg images[kImages] = {};

  DetectorScratch() = default;
  ~DetectorScratch();
  DetectorScratch(const DetectorScratch&) = delete;
  DetectorScratch& operator=(const DetectorScratch&) = delete;
};

// A detector: finds the key points of one one-channel picture.
class KeyPointExtractorInternalInterface {
 public:
  virtual ~KeyPointExtractorInternalInterface() = default;
  virtual const char* Type() const = 0;
  virtual int GetMaxKeyPoints() const = 0;
  virtual int GetNumOctaves() const = 0;
  virtual double GetGaussSigma() const = 0;
  // Reads the detector's keys from the "keypoint_extractor" node. Returns 0,
  // or -1 when "type" is not the detector's own name or a value is out of
  // range. A missing required key or a value of the wrong JSON kind throws
  // the node's std::invalid_argument.
  virtual int Configure(const vl::yajl::Node& settings, const vl::utils::FilePath& path) = 0;
  // Replaces `keypoints` with the points of `image`, strongest first, at most
  // GetMaxKeyPoints() of them. Returns 0 or a negative RaxErr. Safe to call
  // from several threads at once on one configured detector.
  virtual int Extract(const RaxImg* image, std::vector<KeyPoint>& keypoints) const = 0;
  // As Extract, with the working images kept in `scratch`; the result does
  // not depend on what the scratch held. Detectors with nothing worth
  // keeping ignore it.
  virtual int ExtractWithScratch(const RaxImg* image, std::vector<KeyPoint>& keypoints,
                                 DetectorScratch& scratch) const {
    (void)scratch;
    return Extract(image, keypoints);
  }
};

// The image pyramid of one extraction: level 0 is the channel mean of the
// input, level 1 two thirds of it, and every further level half of the level
// two places before it (sizes 1, 2/3, 1/2, 1/3, 1/4, 1/6, ... with integer
// division at each step). One channel, the input's element type.
class ImageScaleSpace {
 public:
  // 2 * num_octaves levels, or 1 for num_octaves 0; a negative count makes
  // Build fail.
  explicit ImageScaleSpace(int num_octaves);
  virtual ~ImageScaleSpace();
  ImageScaleSpace(const ImageScaleSpace&) = delete;
  ImageScaleSpace& operator=(const ImageScaleSpace&) = delete;

  // Builds all levels from `image`, keeping the pixels of earlier levels of
  // the same size and type (a stream of pictures of one size allocates
  // nothing) and replacing the others. Returns the
  // first negative status of validation, channel averaging or resampling;
  // throws std::runtime_error when a level cannot be allocated or level 0
  // cannot be copied.
  RaxErr Build(const RaxImg* image);
  int GetLevelCount() const { return level_count_; }
  // Level i (0 <= i < GetLevelCount()) after a successful Build; null outside.
  // Levels past the point where the picture has shrunk to nothing are empty
  // images without pixels.
  const RaxImg* GetLevel(int i) const;

 private:
  void FreeLevels();

  int level_count_;
  std::vector<RaxImg> levels_;  // the levels that still hold pixels
  RaxImg empty_level_;          // stands for every later level
};

// Owns one detector chosen by the configuration's "type". It keeps its
// pyramid and the working images of every level from one call to the next;
// a call that finds them in use by another thread works with images of its
// own, so one extractor may still serve several threads at once.
class StandardKeyPointExtractor : public KeyPointExtractorInterface {
 public:
  // Reads and applies the configuration file. Throws: the file layer's error
  // unchanged; std::runtime_error "Failed to parse FE configuration: " + the
  // parser's or node's message; std::invalid_argument "Unknown keypoint
  // extractor type: " + type; the node's own errors for bad keys; and
  // std::runtime_error "Failed to configure keypoint extractor from JSON: " +
  // type when the detector refuses its settings.
  explicit StandardKeyPointExtractor(const vl::utils::FilePath& path);
  ~StandardKeyPointExtractor() override;

  // Builds the pyramid, runs the detector on every smoothed level in
  // parallel, maps the points back to the input's grid (x, y and size scaled
  // by level 0's width over the level's width) and, when there are more than
  // the detector's maximum, keeps the strongest (stable by score; otherwise
  // the list stays in level order). Levels narrower or lower than 3 pixels
  // contribute nothing.
  int extractKeyPoints(const RaxImg* image, std::vector<KeyPoint>& keypoints) override;
  const char* getType() const override;

 private:
  struct Workspace;
  int ExtractWith(Workspace& work, const RaxImg* image, std::vector<KeyPoint>& keypoints);
  void ExtractLevel(Workspace& work, int level, std::vector<KeyPoint>& out) const;

  std::unique_ptr<KeyPointExtractorInternalInterface> ke_;
  std::mutex kept_lock_;
  std::unique_ptr<Workspace> kept_;
};

// The configured extractor of a configuration file; every error of the
// construction passes to the caller.
std::unique_ptr<KeyPointExtractorInterface> CreateKeyPointExtractor(
    const vl::utils::FilePath& path);

}  // namespace features
