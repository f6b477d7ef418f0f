// Arbitrary text as JSON settings for the deshearer factory and for the
// obliqueness detector. Either an object is built or one of the documented
// exceptions comes out: std::invalid_argument (parser, node accessors, value
// checks) or std::runtime_error (unknown type, bad group count). Whatever is
// built then measures a fixed line of leaning strokes, which must give a
// finite angle, 0 whenever nothing was found.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/deshearer.h"
#include "ocr/obliqueness_detector.h"

namespace {

// 64 x 24 strokes leaning like "/", one column every three rows.
struct Line {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 24);
  RaxImg img{};
  Line() {
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 64; ++x)
        pixels[y * 64 + x] = ((x - (23 - y) / 3 + 64) % 8) < 2 ? 0 : 255;
    if (WrapSolidBufferWithRaxImage(&img, pixels.data(), 64, 24, 1, TYP_UINT8) != NO_ERRORS)
      abort();
  }
};

void CheckMeasure(int32_t type, double angle) {
  if (type != 0 && type != 1) abort();
  if (!std::isfinite(angle)) abort();
  if (type == 0 && angle != 0.0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const Line line;
  vl::yajl::Document document;
  try {
    document.Parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const vl::utils::FilePath base(std::shared_ptr<const vl::utils::AbstractFileLoader>(), "");

  // Building may fail in the documented ways; measuring with what was built
  // must not fail at all (an escaping exception ends the run).
  std::unique_ptr<vl::ocr::tr::DeshearerEngine> engine;
  try {
    engine = vl::ocr::tr::CreateDeshearerEngine(document.GetRoot(), base);
    if (!engine) abort();
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  if (engine) {
    const vl::ocr::tr::LineShearness s = engine->Process(line.img);
    CheckMeasure(s.type, s.skew);
  }

  std::unique_ptr<vl::ocr::ObliquenessDetector> detector;
  try {
    detector = std::make_unique<vl::ocr::ObliquenessDetector>(document.GetRoot());
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  if (detector) {
    const vl::ocr::LineObliqueness o = detector->Process(line.img);
    CheckMeasure(o.type, o.angle);
    detector->ClearGroups();
  }
  return 0;
}
