// A C-style library around one object detector that holds named classes of
// window detectors. One run scales the picture, lets the detectors of the
// run's classes scan it and groups each class's detections into clusters of
// overlapping windows; a query copies the records of the classes whose names
// begin with a prefix into the caller's buffer.
//
// Every function returns 0 (GetObjectDetections: a count) or a negative
// RaxErr, never throws and never prints. One handle serves one thread at a
// time; separate handles share nothing.
//
// Calling order: create; add classes; set options (at any time, also between
// runs); run and query as often as needed; release.
#pragma once

#include <cstdint>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "objdetect/vjdetect/simple_detector.h"

struct ObjectDetectorOptions {
  double scale_x;          // (0, 1]: factor applied to the picture's width before detection
  double scale_y;          // (0, 1]: and to its height
  double cluster_overlap;  // [0, 1]: fraction of a record's own area that its intersection
                           // with a cluster must exceed for it to join the cluster
  bool one_class_per_run;  // each run evaluates one class picked by the class schedule
  double score_smoothing;  // [0, 1]: weight of the newest count in a class's running score
};

// The defaults: 1, 1, 0, false, 0.
ObjectDetectorOptions DefaultObjectDetectorOptions();

class ObjectDetector;

// BAD_ARGS when `detector` is null or *detector already holds a detector;
// NO_MEMORY when it cannot be created. Otherwise *detector is a new detector
// with default options and no classes.
RaxErr CreateObjectDetector(ObjectDetector** detector);

// Destroys the detector with its classes, pictures and records and sets
// *detector to null. BAD_ARGS when `detector` or *detector is null.
RaxErr ReleaseObjectDetector(ObjectDetector** detector);

// Adds one window detector to the class `class_name`, creating the class.
// The description is read up to `length` bytes or its first zero byte,
// whichever comes first; it starts, at its first byte, with the kind
// "VJDetector" or "RandomDetector". The window size, the steps and the
// threshold go to the detector's Init, then it gets the current scale.
// BAD_ARGS for a null detector or description, a length of 0 or less, a null
// or empty class name; INTERNAL_ERROR for an unknown kind; NO_MEMORY; any
// failure of the detector's Init or SetScale unchanged. On failure the class
// table stays as it was. On success the class schedule starts anew.
RaxErr AddObjectDetectorClass(ObjectDetector* detector, const char* description, int32_t length,
                              const char* class_name, int32_t width, int32_t height,
                              int32_t step_x, int32_t step_y, double threshold);

// Stores the options and gives every detector (classes in name order) the
// new scale; a null `options` restores the defaults. BAD_ARGS for a null
// detector or an option out of range (nothing stored then). INTERNAL_ERROR
// when a detector refuses the scale: the options stay stored and the
// detectors before it keep the new scale.
RaxErr SetupObjectDetector(ObjectDetector* detector, const ObjectDetectorOptions* options);

// One run over `image` (any type ScaleImage serves; the cascade detectors
// integrate 8-bit unsigned and 32-bit real pictures only). Without classes
// it returns 0 and the previous records stay. BAD_ARGS for null arguments or
// a picture without pixels; a failure to scale or to prepare the derived
// images is returned and the previous records stay; a failing detector gives
// INTERNAL_ERROR and leaves the records gathered so far, unclustered.
RaxErr RunObjectDetector(ObjectDetector* detector, const RaxImg* image);

// The records of the last run's classes whose names begin with `prefix`
// (byte for byte), classes in name order, each class's records sorted by
// cluster (detection order within a cluster). With a buffer and a capacity
// above 0: BAD_ARGS unless 0 <= first < count; otherwise copies
// n = min(capacity, count - first) records from index `first` and returns
// count - n. Without a buffer or with a capacity of 0 or less: copies
// nothing and returns count. BAD_ARGS for a null detector or a null or empty
// prefix.
int32_t GetObjectDetections(ObjectDetector* detector, const char* prefix,
                            ObjectDetection* buffer, int32_t capacity, int32_t first);

// Groups records into clusters in their order: each joins the first cluster
// (in order of creation) whose current rectangle it intersects with an area
// greater than trunc(its own area x overlap), and that cluster grows to the
// bounding box of both; otherwise it opens a new cluster. Sets each record's
// cluster index and stably sorts the records by it.
void ClusterDetections(std::vector<ObjectDetection>& records, double overlap);
