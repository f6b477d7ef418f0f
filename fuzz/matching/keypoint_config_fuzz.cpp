// Feeds arbitrary configuration text to the key-point extractor factory,
// read through a loader held in memory. When the text is accepted, the
// extractor runs on a fixed 64 x 48 picture, so every setting the factory
// lets through is also one that extraction can live with.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "matching/keypoints.h"
#include "tests/support/memory_files.h"

namespace {

// Blocks, a ramp and a few lone pixels: something for every detector.
struct Picture {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 48);
  RaxImg img{};
  Picture() {
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t v = static_cast<uint8_t>(40 + 2 * x);
        if ((x / 8 + y / 8) % 3 == 0) v = 210;
        if ((x * 7 + y * 13) % 97 == 0) v = 0;
        pixels[y * 64 + x] = v;
      }
    WrapSolidBufferWithRaxImage(&img, pixels.data(), 64, 48, 1, TYP_UINT8);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const Picture picture;
  const vl::utils::FilePath path = zv_test::Files(
      {{"fe.json", std::string(reinterpret_cast<const char*>(data), size)}}, "fe.json");
  std::unique_ptr<features::KeyPointExtractorInterface> extractor;
  try {
    extractor = features::CreateKeyPointExtractor(path);
  } catch (const std::exception&) {
    return 0;  // refused configurations are expected
  }
  std::vector<features::KeyPoint> keypoints;
  try {
    extractor->extractKeyPoints(&picture.img, keypoints);
  } catch (const std::runtime_error&) {
    // A configuration may be accepted and still fail every extraction
    // ("max_keypoints" 0, a negative sigma): that is reported, not a fault.
  }
  return 0;
}
