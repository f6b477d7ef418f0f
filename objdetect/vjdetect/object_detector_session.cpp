/*
 * Carries out one detection run for ObjectDetector. It scales the picture into a reused buffer and
 * hands it to the image pool. It then lets the detectors of every class, or of one scheduled
 * class, append records, and clusters each class's records. The schedule lists class names with
 * running scores and is rebuilt by Attach; in one-class mode each run takes the next entry.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/resample/resample.h"
#include "objdetect/vjdetect/detail/object_detector_impl.h"
#include "objdetect/vjdetect/detail/vj_rounding.h"

ObjectDetectorSession::ObjectDetectorSession(ObjectDetector* detector)
    : detector_(detector), scaled_() {}

ObjectDetectorSession::~ObjectDetectorSession() {
  // The scaled picture is a copy of a document: cleared before it goes.
  if (scaled_.pScan0) {
    ZeroRaxImage(&scaled_);
    FreeRaxImage(&scaled_);
  }
}

void ObjectDetectorSession::Attach(ObjectDetector* detector) {
  detector_ = detector;
  // Registrations first: they may be repeated harmlessly, so a failed
  // allocation leaves the schedule as it was.
  for (auto& entry : detector->classes_)
    for (auto& simple : entry.second) simple->RegisterImages(&pool_);
  // The new schedule is built aside and swapped in only after every allocation has succeeded, so
  // the old schedule survives a failure.
  std::vector<std::pair<std::string, double>> schedule;
  schedule.reserve(detector->classes_.size());
  for (const auto& entry : detector->classes_) schedule.emplace_back(entry.first, 0.0);
  schedule_.swap(schedule);
  next_index_ = 0;
}

void ObjectDetectorSession::SortSchedule() {
  // Highest score first. The sort is stable, so equal scores keep their order, which after Attach
  // is name order.
  std::stable_sort(schedule_.begin(), schedule_.end(),
                   [](const std::pair<std::string, double>& a,
                      const std::pair<std::string, double>& b) { return a.second > b.second; });
  next_index_ = 0;
}

RaxErr ObjectDetectorSession::RunClass(const std::string& name,
                                       std::vector<ObjectDetection>& entry) {
  const auto it = detector_->classes_.find(name);
  // A name without a class adds no records and is not an error.
  if (it == detector_->classes_.end()) return NO_ERRORS;
  for (auto& simple : it->second) {
    if (simple->Detect(entry, &pool_) < 0) return INTERNAL_ERROR;
  }
  return NO_ERRORS;
}

RaxErr ObjectDetectorSession::Run(const RaxImg* image) {
  if (detector_->classes_.empty()) return NO_ERRORS;

  const ObjectDetectorOptions& options = detector_->options_;
  int32_t width = 0, height = 0;
  // Sizes round half up: a width of 641 at scale 0.5 gives trunc(321.0) = 321.
  if (!vjdetect_detail::RoundHalfUpToInt32(image->width * options.scale_x, &width) ||
      !vjdetect_detail::RoundHalfUpToInt32(image->height * options.scale_y, &height))
    return BAD_ARGS;
  RaxImg wanted = RaxImg();
  RaxErr rc = CloneResizedRaxImagePrototype(&wanted, image, width, height, AO_EMPTY);
  if (rc < 0) return rc;
  // The buffer is reallocated only when the wanted type or size differs, so runs on pictures of
  // one size reuse it.
  if (CompareRaxImagePrototypes(&scaled_, &wanted) != 0) {
    FreeRaxImage(&scaled_);
    scaled_ = RaxImg();
    // An allocation failure shows as the failure of the scaling below.
    CloneRaxImagePrototype(&scaled_, &wanted, AO_ALLOCATE);
  }
  rc = ScaleImage(&scaled_, image, QO_PIXEL);
  if (rc < 0) return rc;
  rc = pool_.SetImage(&scaled_);
  if (rc < 0) return rc;

  // The records are cleared only after scaling and pool setup succeed, so those failures keep the
  // previous records.
  detections_.clear();
  if (!options.one_class_per_run) {
    for (const auto& entry : detector_->classes_) {
      rc = RunClass(entry.first, detections_[entry.first]);
      if (rc < 0) return rc;
    }
  } else if (!schedule_.empty()) {
    // Once every entry has been tried without a hit, the list is re-sorted and restarts from its
    // best-scoring class.
    if (next_index_ >= schedule_.size()) SortSchedule();
    auto& slot = schedule_[next_index_];
    std::vector<ObjectDetection>& entry = detections_[slot.first];
    rc = RunClass(slot.first, entry);
    if (rc < 0) return rc;
    const double found = static_cast<double>(entry.size());
    // Exponential smoothing: with smoothing 0.5, an old score of 2 and 4 records found, the score
    // becomes 3.
    slot.second = (1.0 - options.score_smoothing) * slot.second + options.score_smoothing * found;
    // A hit re-sorts at once so the next run starts from the best-scoring class; a miss moves on
    // to the next entry.
    if (found > 0)
      SortSchedule();
    else
      ++next_index_;
  }

  for (auto& entry : detections_) ClusterDetections(entry.second, options.cluster_overlap);
  return NO_ERRORS;
}

void ClusterDetections(std::vector<ObjectDetection>& records, double overlap) {
  struct Box {
    int64_t left, top, right, bottom;
  };
  std::vector<Box> clusters;
  for (ObjectDetection& record : records) {
    // Right and bottom are held in 64 bits, so x + width cannot overflow int32.
    const Box r{record.x, record.y, int64_t{record.x} + record.width,
                int64_t{record.y} + record.height};
    const double area = static_cast<double>(int64_t{record.width} * record.height);
    // For example, a 10 x 10 record at (0, 0) with overlap 0.5 gives limit 50. A 10 x 10 cluster
    // box at (5, 0) meets it in 5 x 10 = 50, which is not more than 50, so the record opens a
    // cluster of its own.
    const double limit = std::trunc(area * overlap);
    size_t k = 0;
    for (; k < clusters.size(); ++k) {
      Box& c = clusters[k];
      const int64_t iw = std::max<int64_t>(0, std::min(r.right, c.right) - std::max(r.left, c.left));
      const int64_t ih = std::max<int64_t>(0, std::min(r.bottom, c.bottom) - std::max(r.top, c.top));
      if (static_cast<double>(iw * ih) > limit) {
        c = Box{std::min(c.left, r.left), std::min(c.top, r.top), std::max(c.right, r.right),
                std::max(c.bottom, r.bottom)};
        break;
      }
    }
    // Reaching the end means no cluster took the record, and its index k is then that of the new
    // cluster.
    if (k == clusters.size()) clusters.push_back(r);
    record.cluster = static_cast<int32_t>(k);
  }
  // The sort is stable, so records within a cluster stay in detection order.
  std::stable_sort(records.begin(), records.end(),
                   [](const ObjectDetection& a, const ObjectDetection& b) {
                     return a.cluster < b.cluster;
                   });
}
