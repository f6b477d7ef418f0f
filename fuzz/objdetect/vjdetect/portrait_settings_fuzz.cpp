// Configures a portrait detector from arbitrary settings bytes, read
// through an in-memory loader with a fixed cascade beside them, and runs it
// once over a 64 x 64 picture when the configuration is accepted.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "objdetect/vjdetect/photo_detector.h"
#include "tests/support/memory_files.h"

namespace {

const char kCascade[] =
    "VJDetector cascade w 10 h 14 stages 2\n"
    "stage weak 1 weak values 5 rects 1  -1 -1 -1 1 1  2 2 6 10 1\n"
    "stage weak 2 weak values 3 rects 2  -1 0 1  0 0 5 14 1  5 0 5 14 -1\n"
    "weak values 1 rects 0 0.25\n";

// Settings whose scale range holds more than this many scales are skipped:
// each scale adds a detector, and the harness looks for faults, not for
// configurations that are merely slow.
constexpr double kMaxScales = 64;

bool TooManyScales(const std::string& text) {
  try {
    vl::yajl::Document document;
    document.Parse(text);
    const vl::yajl::Node s = document.GetRoot()["settings"];
    const double min = s["min_scale"].GetDouble();
    const double max = s["max_scale"].GetDouble();
    const double step = s["step_scale"].GetDouble();
    return min <= max && step > 0 && (max - min) / step > kMaxScales;
  } catch (const std::exception&) {
    return false;  // Configure meets the same error
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string settings(reinterpret_cast<const char*>(data), size);
  if (TooManyScales(settings)) return 0;
  passphdet::PhotoDetector detector;
  try {
    detector.Configure(zv_test::Files(
        {{"portrait/settings.json", settings}, {"portrait/face.txt", kCascade}},
        "portrait/settings.json"));
  } catch (const std::exception&) {
    return 0;
  }
  std::vector<uint8_t> pixels(64 * 64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i % 64) * 4);
  RaxImg picture = RaxImg();
  WrapSolidBufferWithRaxImage(&picture, pixels.data(), 64, 64, 1, TYP_UINT8);
  std::vector<vl::rect2<int>> faces;
  detector.Detect(faces, &picture);
  return 0;
}
