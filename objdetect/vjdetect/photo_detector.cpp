/*
 * PhotoDetector reads a JSON settings file and builds an ObjectDetector with one class "face"
 * holding a cascade detector per window scale. When detecting, it runs that detector and fetches
 * the "face" records, which come sorted by cluster. It then turns each run of equal cluster
 * indices into a FaceCluster with a count and a bounding box. Configure must succeed before
 * DetectFaces or Detect. The handle it creates is released by the destructor or by a failing
 * Configure.
 */
#include "objdetect/vjdetect/photo_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/config_number.h"
#include "foundation/rax_err.h"
#include "foundation/yajl_node.h"

namespace passphdet {
namespace {

// round(v): halves away from zero, as the window sizes were always rounded.
int32_t RoundWindow(double v) {
  // Rounds halves away from zero: 10.5 gives 11, and -10.5 gives -11.
  const double r = v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
  // Written as an in-range test, so a NaN fails it as well.
  if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
    throw std::invalid_argument("PhotoDetector: window size out of range at scale " +
                                std::to_string(v));
  return static_cast<int32_t>(r);
}

}  // namespace

PhotoDetector::~PhotoDetector() {
  if (det_impl) ReleaseObjectDetector(&det_impl);
}

void PhotoDetector::Configure(const vl::utils::FilePath& settings) {
  vl::yajl::Document document;
  document.Parse(settings.GetTextFileContent());
  const vl::yajl::Node root = document.GetRoot();
  const vl::yajl::Node detection = root["settings"];
  const double min_scale = detection["min_scale"].GetDouble();
  const double max_scale = detection["max_scale"].GetDouble();
  const double step_scale = detection["step_scale"].GetDouble();
  const int32_t step_x = detection["step_x"].GetInt();
  const int32_t step_y = detection["step_y"].GetInt();
  const int32_t min_cluster_size = detection["min_cluster_size"].GetInt();
  const int32_t min_only_cluster_size = detection["min_only_cluster_size"].GetInt();
  const int32_t n_skip_frames = detection["n_skip_frames"].GetInt();
  const vl::yajl::Node enlargement = root["scale"];
  // The caller multiplies face sizes by these and rounds to pixels: a
  // negative factor could push a corner past the int range, and no photo is
  // a hundred faces wide.
  const double width_scale =
      vl::yajl::ConfigRealIn(enlargement["width_scale"].GetDouble(), "width_scale", 0, 100);
  const double height_scale =
      vl::yajl::ConfigRealIn(enlargement["height_scale"].GetDouble(), "height_scale", 0, 100);
  // The scale loop below would never end.
  if (min_scale <= max_scale && !(step_scale > 0))
    throw std::invalid_argument("PhotoDetector: \"step_scale\" must be greater than 0");

  // CreateObjectDetector refuses a non-null handle, so a second Configure fails here. Every value
  // read above has already been checked before the handle exists.
  RAX_CHECK(CreateObjectDetector(&det_impl));
  try {
    vl::utils::FilePath description_path = settings.GetParent();
    description_path.Append(root["detector"].GetString());
    const std::string description = description_path.GetTextFileContent();
    // A description longer than the int32 range is passed truncated to the largest int32 length.
    const int32_t length = static_cast<int32_t>(
        std::min<size_t>(description.size(), std::numeric_limits<int32_t>::max()));
    // For example, min 1, max 2 and step 0.5 add windows 21 x 28, 32 x 42 and 42 x 56. All of them
    // go under the class "face", so records of every scale are clustered together.
    for (double s = min_scale; s <= max_scale; s += step_scale) {
      // A step too small to change s would loop for ever as well.
      if (!(s + step_scale > s))
        throw std::invalid_argument("PhotoDetector: \"step_scale\" too small to advance the scale");
      const int32_t width = RoundWindow(21 * s);
      const int32_t height = RoundWindow(28 * s);
      // A description that cannot be added is a configuration fault: without
      // this check the detector would quietly never find anything.
      RAX_CHECK(AddObjectDetectorClass(det_impl, description.c_str(), length, "face", width,
                                       height, step_x, step_y, 0.0));
    }
    // Halves the picture in each direction and joins a record to a cluster when more than half its
    // area overlaps. Every class runs on every run; the smoothing only matters in one-class mode.
    ObjectDetectorOptions options{0.5, 0.5, 0.5, false, 0.5};
    RAX_CHECK(SetupObjectDetector(det_impl, &options));
  } catch (...) {
    ReleaseObjectDetector(&det_impl);
    throw;
  }
  // Members are set only after every step has succeeded, so a failing call leaves them as they
  // were.
  width_scale_ = width_scale;
  height_scale_ = height_scale;
  min_scale_ = min_scale;
  max_scale_ = max_scale;
  step_scale_ = step_scale;
  step_x_ = step_x;
  step_y_ = step_y;
  min_cluster_size_ = min_cluster_size;
  min_only_cluster_size_ = min_only_cluster_size;
  n_skip_frames_ = n_skip_frames;
}

int PhotoDetector::DetectFaces(std::vector<FaceCluster>& clusters, const RaxImg* image) {
  int rc = AssureRaxImageIsValid(image);
  if (rc < 0) return rc;
  if (!det_impl) return BAD_STATE;
  rc = RunObjectDetector(det_impl, image);
  if (rc < 0) return rc;
  // Called with no buffer, it only returns the record count.
  const int32_t count = GetObjectDetections(det_impl, "face", nullptr, 0, 0);
  // Zero records means no clusters; a negative value is an error passed through.
  if (count <= 0) return count;
  std::vector<ObjectDetection> records(static_cast<size_t>(count), ObjectDetection());
  // With capacity equal to count and first 0, success returns 0 records left over.
  rc = GetObjectDetections(det_impl, "face", records.data(), count, 0);
  if (rc < 0) return rc;
  return CollectClusters(clusters, records.data(), count);
}

int PhotoDetector::Detect(std::vector<vl::rect2<int>>& faces, const RaxImg* image) {
  std::vector<FaceCluster> clusters;
  const int rc = DetectFaces(clusters, image);
  if (rc < 0) return rc;
  for (const FaceCluster& c : clusters) faces.push_back(c.rect);
  return NO_ERRORS;
}

int PhotoDetector::CollectClusters(std::vector<FaceCluster>& clusters,
                                   const ObjectDetection* records, int count) {
  // Records must arrive sorted by cluster index, as GetObjectDetections returns them, so that each
  // cluster is one contiguous run.
  if (!records || count <= 0) return NO_ERRORS;
  struct Group {
    int32_t cluster;
    int32_t count;
    int64_t left, top, right, bottom;
  };
  // The edges are held in 64 bits so x + width cannot overflow.
  auto open = [](const ObjectDetection& r) {
    return Group{r.cluster, 1, r.x, r.y, int64_t{r.x} + r.width, int64_t{r.y} + r.height};
  };
  auto face = [](const Group& g) {
    return FaceCluster{g.count, vl::rect2<int>(static_cast<int>(g.left), static_cast<int>(g.top),
                                               static_cast<int>(g.right - g.left),
                                               static_cast<int>(g.bottom - g.top))};
  };
  bool appended = false;
  Group group = open(records[0]);
  for (int i = 1; i < count; ++i) {
    const ObjectDetection& r = records[i];
    if (r.cluster == group.cluster) {
      ++group.count;
      group.left = std::min<int64_t>(group.left, r.x);
      group.top = std::min<int64_t>(group.top, r.y);
      group.right = std::max<int64_t>(group.right, int64_t{r.x} + r.width);
      group.bottom = std::max<int64_t>(group.bottom, int64_t{r.y} + r.height);
    } else {
      // The test is strict: with min_cluster_size 2, a cluster needs at least 3 records.
      if (group.count > min_cluster_size_) {
        clusters.push_back(face(group));
        appended = true;
      }
      group = open(r);
    }
  }
  // The last cluster gets a lower bar when nothing before it was kept. For example, with
  // min_cluster_size 2 and min_only_cluster_size 1, a final cluster of 2 records is kept only if
  // no earlier cluster was.
  if (group.count > min_cluster_size_ || (group.count > min_only_cluster_size_ && !appended))
    clusters.push_back(face(group));
  return NO_ERRORS;
}

}  // namespace passphdet
