// Bytes choose a base-line finder and a projection provider (through their
// JSON settings), the height bounds and a small 8-bit line image. Every call
// must give 0 <= top <= bottom <= height, or throw one of the documented
// exceptions: std::invalid_argument for settings and images it refuses,
// std::runtime_error for image-library calls that fail.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "segmentation/base_lines_finder.h"

namespace {

// Hands out the input bytes in order; once they run out every read gives 0, so even an empty input
// makes every choice below (first finder, otsu provider, zero sizes).
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t Next() { return pos < size ? data[pos++] : 0; }
};

// The first byte modulo 3 picks the finder; only the "common" case reads three more bytes, e.g.
// 200, 255, 1 give k0 0.5, k1 8.5 and useAD true.
std::string FinderJson(Bytes& in) {
  switch (in.Next() % 3) {
    case 0: {
      // k0 reaches past 0.5 (refused); k1 from 0 to 8.5.
      const double k0 = in.Next() / 400.0;
      const double k1 = in.Next() / 30.0;
      const bool ad = in.Next() & 1;
      return "{\"type\": \"common\", \"settings\": {\"k0\": " + std::to_string(k0) +
             ", \"k1\": " + std::to_string(k1) + ", \"useAD\": " + (ad ? "true" : "false") + "}}";
    }
    case 1:
      return R"({"type": "absgrad"})";
    default:
      return R"({"type": "gradient"})";
  }
}

std::string ProviderJson(Bytes& in) {
  // Choice 0 reads no further byte, so the bytes after it shift to the height bounds.
  const uint8_t choice = in.Next() % 3;
  if (choice == 0) return R"({"type": "otsu"})";
  const double quantile = in.Next() / 200.0;  // up to 1.275
  return std::string("{\"type\": \"") + (choice == 1 ? "absgrad" : "gradient") +
         "\", \"settings\": {\"quantile\": " + std::to_string(quantile) +
         ", \"gauss_sigma\": 0}}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const std::string finder_json = FinderJson(in);
  const std::string provider_json = ProviderJson(in);
  // Read as signed, so bytes 128 to 255 give negative bounds (200 gives -56), and the minimum may
  // exceed the maximum.
  const int min_height = static_cast<int8_t>(in.Next());
  const int max_height = static_cast<int8_t>(in.Next());
  const int width = in.Next() % 41;
  const int height = in.Next() % 41;
  const int channels = in.Next() % 4 == 3 ? 3 : 1;
  // One spare byte keeps the buffer non-empty when width or height is 0, so the image always wraps
  // real storage; the loop leaves that byte at 0.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels + 1, 0);
  const size_t rest = size > in.pos ? size - in.pos : 0;
  // The leftover input is repeated cyclically to fill the pixels; with no bytes left the image
  // stays all 0.
  for (size_t i = 0; i + 1 < pixels.size() && rest > 0; ++i) pixels[i] = data[in.pos + i % rest];

  RaxImg image{};
  WrapSolidBufferWithRaxImage(&image, pixels.data(), width, height, channels, TYP_UINT8);
  const vl::utils::FilePath base(std::shared_ptr<const vl::utils::AbstractFileLoader>(), "");
  try {
    vl::yajl::Document finder_doc, provider_doc;
    finder_doc.Parse(finder_json);
    provider_doc.Parse(provider_json);
    const auto finder = vl::linesgm::CreateBaseLinesFinder(finder_doc.GetRoot(), base);
    const auto provider =
        vl::linesgm::CreateImageProjectionProvider(provider_doc.GetRoot(), base);
    const vl::linesgm::BaseLines lines =
        finder->FindBaseLines(&image, min_height, max_height, provider.get());
    // The band is checked against the image's own rows, not against the height bounds passed in.
    if (!(0 <= lines.top && lines.top <= lines.bottom && lines.bottom <= height)) {
      std::fprintf(stderr, "band {%d, %d} outside a line of %d rows\n", lines.top, lines.bottom,
                   height);
      std::abort();
    }
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
