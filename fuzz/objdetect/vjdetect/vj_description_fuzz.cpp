// Adds a detector from arbitrary description bytes and, when it is
// accepted, runs it once over a 64 x 64 picture at full and at half scale.
// The first four bytes choose the window and the steps, so window sizes
// other than the cascade's own are reached as well.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/core/rax_image.h"
#include "objdetect/vjdetect/object_detector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A description may make allocations quadratic in its length; the harness
  // looks for faults, not for texts that are merely large.
  if (size < 4 || size > 4096) return 0;
  const int32_t width = data[0] % 80;
  const int32_t height = data[1] % 80;
  const int32_t step_x = data[2] % 9 - 2;
  const int32_t step_y = data[3] % 9 - 2;
  // Not zero-terminated: the library must stop at the length.
  std::vector<char> description(data + 4, data + size);

  ObjectDetector* detector = nullptr;
  if (CreateObjectDetector(&detector) != NO_ERRORS) return 0;
  const double threshold = (data[0] & 1) ? -0.25 : 0.0;
  if (!description.empty() &&
      AddObjectDetectorClass(detector, description.data(), static_cast<int32_t>(description.size()),
                             "object", width, height, step_x, step_y, threshold) == NO_ERRORS) {
    std::vector<uint8_t> pixels(64 * 64);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + (i >> 6) * 11);
    RaxImg picture = RaxImg();
    WrapSolidBufferWithRaxImage(&picture, pixels.data(), 64, 64, 1, TYP_UINT8);
    for (double scale : {1.0, 0.5}) {
      const ObjectDetectorOptions options{scale, scale, 0.5, false, 0.0};
      SetupObjectDetector(detector, &options);
      if (RunObjectDetector(detector, &picture) != NO_ERRORS) continue;
      const int32_t count = GetObjectDetections(detector, "obj", nullptr, 0, 0);
      if (count > 0) {
        std::vector<ObjectDetection> records(static_cast<size_t>(count));
        GetObjectDetections(detector, "obj", records.data(), count, 0);
      }
    }
  }
  ReleaseObjectDetector(&detector);
  return 0;
}
