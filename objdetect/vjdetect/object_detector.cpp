/*
 * Implements the C-style functions over ObjectDetector. Each one checks its arguments, turns
 * std::bad_alloc into NO_MEMORY and passes the call on to the class table, the options or the
 * session. Adding a class builds a window detector of the kind named at the start of the
 * description, then initializes and scales it. It then files the detector under the class name and
 * lets the session re-register images and restart its schedule. Runs go through the session, and
 * queries read the session's record table.
 */
#include "objdetect/vjdetect/object_detector.h"

#include <cstring>
#include <new>
#include <string>

#include "objdetect/vjdetect/description_tokenizer.h"
#include "objdetect/vjdetect/detail/object_detector_impl.h"

namespace {

// The tests are written as in-range checks. A NaN, for which every comparison is false, therefore
// fails them.
bool ValidOptions(const ObjectDetectorOptions& o) {
  return o.scale_x > 0.0 && o.scale_x <= 1.0 && o.scale_y > 0.0 && o.scale_y <= 1.0 &&
         o.cluster_overlap >= 0.0 && o.cluster_overlap <= 1.0 && o.score_smoothing >= 0.0 &&
         o.score_smoothing <= 1.0;
}

// strchr also finds the terminating zero of kSeparators, so `c` must be nonzero or the zero byte
// would count as a separator.
bool IsSeparator(char c) { return std::strchr(DescriptionTokenizer::kSeparators, c) && c; }

RaxErr AddClass(ObjectDetector* detector, const char* description, int32_t length,
                const char* class_name, int32_t width, int32_t height, int32_t step_x,
                int32_t step_y, double threshold) {
  // Never past `length`, never past the zero byte.
  const size_t size = strnlen(description, static_cast<size_t>(length));
  // The kind is the run of bytes before the first separator. For example, "VJDetector ..." gives
  // kind_end 10, and the rest, separator included, goes to the tokenizer.
  size_t kind_end = 0;
  while (kind_end < size && !IsSeparator(description[kind_end])) ++kind_end;
  const std::string kind(description, kind_end);

  std::unique_ptr<ISimpleDetector> simple;
  if (kind == "VJDetector")
    simple.reset(new (std::nothrow) VJDetector());
  else if (kind == "RandomDetector")
    simple.reset(new (std::nothrow) RandomDetector());
  else
    return INTERNAL_ERROR;
  if (!simple) return NO_MEMORY;

  // The copy gets its own zero byte, because the caller's text need not have one within `length`.
  std::vector<char> text(description + kind_end, description + size);
  text.push_back('\0');
  DescriptionTokenizer tokenizer(text.data());
  RaxErr rc = simple->Init(&tokenizer, width, height, step_x, step_y, threshold);
  if (rc < 0) return rc;
  // Init and SetScale run before the table lookup below, so their failures never create an empty
  // class.
  rc = simple->SetScale(detector->options_.scale_x, detector->options_.scale_y);
  if (rc < 0) return rc;
  // Undone whole when an allocation fails, so the table stays as it was.
  ObjectDetector::DetectorList& list = detector->classes_[class_name];
  // `pushed` tells the handler whether the new detector is already in the list: push_back may
  // throw before it is added, and Attach after.
  bool pushed = false;
  try {
    list.push_back(std::move(simple));
    pushed = true;
    detector->session_.Attach(detector);
  } catch (...) {
    if (pushed) list.pop_back();
    // operator[] created the class if it was new, so an empty list means this call made it, and it
    // is removed again.
    if (list.empty()) detector->classes_.erase(class_name);
    throw;
  }
  return NO_ERRORS;
}

}  // namespace

ObjectDetectorOptions DefaultObjectDetectorOptions() {
  return ObjectDetectorOptions{1.0, 1.0, 0.0, false, 0.0};
}

ObjectDetector::ObjectDetector() : options_(DefaultObjectDetectorOptions()), session_(this) {}

RaxErr CreateObjectDetector(ObjectDetector** detector) {
  if (!detector || *detector) return BAD_ARGS;
  try {
    *detector = new ObjectDetector();
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
  return NO_ERRORS;
}

RaxErr ReleaseObjectDetector(ObjectDetector** detector) {
  if (!detector || !*detector) return BAD_ARGS;
  delete *detector;
  *detector = nullptr;
  return NO_ERRORS;
}

RaxErr AddObjectDetectorClass(ObjectDetector* detector, const char* description, int32_t length,
                              const char* class_name, int32_t width, int32_t height,
                              int32_t step_x, int32_t step_y, double threshold) {
  if (!detector || !description || length <= 0 || !class_name || !*class_name) return BAD_ARGS;
  try {
    return AddClass(detector, description, length, class_name, width, height, step_x, step_y,
                    threshold);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

RaxErr SetupObjectDetector(ObjectDetector* detector, const ObjectDetectorOptions* options) {
  if (!detector) return BAD_ARGS;
  // The candidate is checked before anything is stored, so a bad set leaves the old options in
  // force.
  const ObjectDetectorOptions wanted = options ? *options : DefaultObjectDetectorOptions();
  if (!ValidOptions(wanted)) return BAD_ARGS;
  detector->options_ = wanted;
  for (auto& entry : detector->classes_) {
    for (auto& simple : entry.second) {
      if (simple->SetScale(wanted.scale_x, wanted.scale_y) < 0) return INTERNAL_ERROR;
    }
  }
  return NO_ERRORS;
}

RaxErr RunObjectDetector(ObjectDetector* detector, const RaxImg* image) {
  if (!detector || !image || !image->pScan0) return BAD_ARGS;
  try {
    return detector->session_.Run(image);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

int32_t GetObjectDetections(ObjectDetector* detector, const char* prefix,
                            ObjectDetection* buffer, int32_t capacity, int32_t first) {
  if (!detector || !prefix || !*prefix) return BAD_ARGS;
  const size_t prefix_length = std::strlen(prefix);
  const auto& table = detector->session_.detections();
  // Byte-wise prefix test: "face" matches "face" and "faces" but not "Face".
  auto matches = [&](const std::string& name) {
    return name.size() >= prefix_length && std::memcmp(name.data(), prefix, prefix_length) == 0;
  };
  int64_t count = 0;
  for (const auto& entry : table)
    if (matches(entry.first)) count += static_cast<int64_t>(entry.second.size());
  if (!buffer || capacity <= 0) return static_cast<int32_t>(count);
  if (first < 0 || first >= count) return BAD_ARGS;
  // For example, with count 5 and capacity 3, first 0 copies records 0 to 2 and returns 2; first 3
  // then copies records 3 and 4 and returns 0.
  const int64_t n = std::min<int64_t>(capacity, count - first);
  int64_t index = 0, copied = 0;
  for (const auto& entry : table) {
    if (!matches(entry.first)) continue;
    for (const ObjectDetection& record : entry.second) {
      if (copied == n) break;
      // `index` counts every matching record in table order, and copying starts once it reaches
      // `first`.
      if (index++ >= first) buffer[copied++] = record;
    }
  }
  return static_cast<int32_t>(count - n);
}
