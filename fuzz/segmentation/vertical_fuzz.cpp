// The bytes before the first zero as the settings node of a "common"
// vertical segmentator, the bytes after it as a small 8-bit zone: width,
// height and channel count from the first three, the pixels from the rest
// (repeated when too few). Building may throw the node accessors'
// std::invalid_argument; Process may throw its std::runtime_error; anything
// else, a crash, or a result that breaks its contract ends the run.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/yajl_node.h"
#include "segmentation/vertical_segmentator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t json_size = end ? static_cast<size_t>(end - data) : size;
  if (json_size > 4096) return 0;
  vl::yajl::Document document;
  try {
    document.Parse(std::string(reinterpret_cast<const char*>(data), json_size));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  std::unique_ptr<vsg::VerticalSegmentator> seg;
  try {
    seg = std::make_unique<vsg::CommonVerticalSegmentator>(document.GetRoot());
  } catch (const std::invalid_argument&) {
    return 0;
  }

  const uint8_t* zone_bytes = end ? end + 1 : data + size;
  const size_t zone_size = static_cast<size_t>(data + size - zone_bytes);
  if (zone_size < 3) return 0;
  const int width = 1 + zone_bytes[0] % 48, height = 1 + zone_bytes[1] % 48;
  const int channels = 1 + zone_bytes[2] % 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels, 255);
  const size_t given = zone_size - 3;
  for (size_t i = 0; given > 0 && i < pixels.size(); ++i) pixels[i] = zone_bytes[3 + i % given];
  RaxImg zone{};
  if (WrapSolidBufferWithRaxImage(&zone, pixels.data(), width, height, channels, TYP_UINT8) !=
      NO_ERRORS)
    abort();

  double confidence = -1.0;
  try {
    seg->Process(zone, confidence);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!(confidence >= 0.0 && confidence <= 1.0)) abort();
  const auto fields = seg->GetFields();
  if (confidence == 0.0 && !fields.empty()) abort();
  for (const auto& f : fields) {
    if (f.second.confidence != 1.0 || !std::isfinite(f.second.angle)) abort();
    if (f.second.angle == 0.0 && !(f.second.zone_rect == f.second.rect)) abort();
  }
  return 0;
}
