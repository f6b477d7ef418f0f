// The detector object behind the C-style handle and its session.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/core/rax_image.h"
#include "objdetect/vjdetect/object_detector.h"
#include "objdetect/vjdetect/rax_img_pool.h"
#include "objdetect/vjdetect/simple_detector.h"

class ObjectDetector;

// The run state of one detector: the scaled picture and the pool derived
// from it (both kept from run to run), the class schedule and the records of
// the last run.
class ObjectDetectorSession {
 public:
  explicit ObjectDetectorSession(ObjectDetector* detector);
  virtual ~ObjectDetectorSession();
  ObjectDetectorSession(const ObjectDetectorSession&) = delete;
  ObjectDetectorSession& operator=(const ObjectDetectorSession&) = delete;

  // Points to `detector`, lets every detector register its derived images
  // (their statuses are not used) and restarts the schedule with every class
  // (name order, score 0). std::bad_alloc leaves the schedule unchanged.
  void Attach(ObjectDetector* detector);
  RaxErr Run(const RaxImg* image);

  const std::map<std::string, std::vector<ObjectDetection>>& detections() const {
    return detections_;
  }

 private:
  RaxErr RunClass(const std::string& name, std::vector<ObjectDetection>& entry);
  void SortSchedule();

  ObjectDetector* detector_;
  RaxImg scaled_;
  RaxImgPool pool_;
  size_t next_index_ = 0;
  std::vector<std::pair<std::string, double>> schedule_;
  std::map<std::string, std::vector<ObjectDetection>> detections_;
};

class ObjectDetector {
 public:
  using DetectorList = std::vector<std::unique_ptr<ISimpleDetector>>;

  ObjectDetector();
  virtual ~ObjectDetector() = default;
  ObjectDetector(const ObjectDetector&) = delete;
  ObjectDetector& operator=(const ObjectDetector&) = delete;

  ObjectDetectorOptions options_;
  ObjectDetectorSession session_;
  // Names in byte order; each class's detectors in the order of addition.
  std::map<std::string, DetectorList> classes_;
};
