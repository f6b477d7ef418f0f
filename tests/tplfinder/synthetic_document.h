// Synthetic pictures of a document for the refinder tests: a bright convex
// quadrangle on a dark, slightly textured background, grey or RGB, and a
// refinder configuration with one form whose pins are the picture's
// quadrants.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/geo/geometry.h"
#include "tests/support/test_image.h"
#include "tplfinder/refinder/refinder.h"

namespace tplfinder_test {

// Whether (x, y) lies inside the convex quadrangle (corners clockwise on a
// y-down picture, as vl::quad2 orders them).
inline bool InsideQuad(const vl::quad2<double>& quad, double x, double y) {
  for (int i = 0; i < 4; ++i) {
    const vl::pnt2<double>& a = quad[i];
    const vl::pnt2<double>& b = quad[(i + 1) % 4];
    if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0.0) return false;
  }
  return true;
}

// Pixels whose centre lies inside `quad` are bright (about 220), the others
// dark (about 30, with a faint pattern so that no area is perfectly flat).
// Channels get slightly different levels.
inline zv_test::TestImage DocumentPicture(int width, int height, int channels,
                                          const vl::quad2<double>& quad) {
  zv_test::TestImage t = zv_test::TestImage::Filled(TYP_UINT8, width, height, channels, 3, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool inside = InsideQuad(quad, x + 0.5, y + 0.5);
      const int texture = (x * 7 + y * 13) % 5;
      for (int c = 0; c < channels; ++c) {
        const int level = inside ? 220 - 8 * c - texture : 30 + 6 * c + texture;
        t.Set<uint8_t>(x, y, c, static_cast<uint8_t>(level));
      }
    }
  return t;
}

// One contour whose pins are the four quadrants of the picture, three lines
// per side, documents of aspect 4:3 expected.
inline const char* QuadrantFormJson() {
  return R"({
    "general": {"variants_per_form": 4, "variants_per_result": 4, "scaled_image_width": 320,
                "details": "", "forms": [{"form_type": "contour", "pins": [
                  [0, 0, 0.5, 0.5], [0.5, 0, 0.5, 0.5], [0.5, 0.5, 0.5, 0.5], [0, 0.5, 0.5, 0.5]]}]},
    "line_detection": {"gradient_threshold": 10, "vehicle": false, "use_components": false,
                       "lines_count": 3},
    "selector": {"angle_threshold": 0, "corner_threshold": 0, "ratio_threshold": 0.2,
                 "focal_length": 1.0, "expected_size": [[4, 3]]}
  })";
}

inline vl::refinder::Configuration QuadrantFormConfig() {
  vl::refinder::Configuration config;
  if (config.ReadFromString(QuadrantFormJson()) != 0) ADD_FAILURE() << "bad test configuration";
  return config;
}

}  // namespace tplfinder_test
