// Finds the holder's photograph (the face) on a document picture with a
// cascade detector run at half the picture's size over a range of window
// scales, and reports the clusters of overlapping detections.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"
#include "objdetect/vjdetect/object_detector.h"

namespace passphdet {

struct FaceCluster {
  int32_t count;         // detections in the cluster
  vl::rect2<int> rect;   // their bounding box
};

// One object serves one call at a time.
class PhotoDetector {
 public:
  PhotoDetector() = default;
  ~PhotoDetector();
  PhotoDetector(const PhotoDetector&) = delete;
  PhotoDetector& operator=(const PhotoDetector&) = delete;

  // Reads the settings file (JSON: "settings" with "min_scale", "max_scale",
  // "step_scale", "step_x", "step_y", "min_cluster_size",
  // "min_only_cluster_size", "n_skip_frames"; "scale" with "width_scale" and
  // "height_scale"; "detector", the cascade description's name relative to
  // the settings file's folder) and sets up one class "face" with a
  // detector of window round(21 s) x round(28 s) for s = min, min + step, ...
  // up to max. Throws std::invalid_argument for a file that does not parse,
  // a missing key or a value of the wrong type, for a "width_scale" or
  // "height_scale" outside [0, 100] ("invalid width_scale: <value>"), and
  // for a step that is not greater than 0 (or too small to advance s) while
  // min <= max; the file layer's errors for unreadable files;
  // std::runtime_error quoting the failing call for a description that
  // cannot be added or options the detectors refuse (a halved window smaller
  // than the cascade). A second call on a configured object throws
  // (BAD_ARGS); a failed call leaves the object unconfigured.
  void Configure(const vl::utils::FilePath& settings);

  // Appends the rectangles of the reported clusters, in order of creation,
  // and returns 0; or returns a negative RaxErr and appends nothing
  // (BAD_STATE before Configure).
  int Detect(std::vector<vl::rect2<int>>& faces, const RaxImg* image);
  // The step Detect builds on: appends the reported clusters.
  int DetectFaces(std::vector<FaceCluster>& clusters, const RaxImg* image);
  // Groups records sorted by cluster index into clusters and appends those
  // with more records than the minimum cluster size; the last one also when
  // it has more than the minimum size of a lone cluster and nothing was
  // appended before it. Returns 0.
  int CollectClusters(std::vector<FaceCluster>& clusters, const ObjectDetection* records,
                      int count);

  // The factors by which the caller enlarges a face rectangle about its centre.
  double GetWidthScale() const { return width_scale_; }
  double GetHeightScale() const { return height_scale_; }

 private:
  double width_scale_ = 0.0;
  double height_scale_ = 0.0;
  ObjectDetector* det_impl = nullptr;
  double min_scale_ = 0.0;
  double max_scale_ = 0.0;
  double step_scale_ = 0.0;
  int32_t step_x_ = 0;
  int32_t step_y_ = 0;
  int32_t min_cluster_size_ = 0;
  int32_t min_only_cluster_size_ = 0;
  int32_t n_skip_frames_ = 0;  // kept from the settings; no operation uses it
};

}  // namespace passphdet
