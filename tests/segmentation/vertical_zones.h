// Zone images for the vertical segmentator's tests: dark rectangles (0) on a
// light ground (255), and segmentators configured from JSON text.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/geo/geometry.h"
#include "segmentation/vertical_segmentator.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace vl {
// Readable rectangles in test failures.
inline void PrintTo(const rect2<int>& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
}  // namespace vl

namespace vsg_test {

using Rect = vl::rect2<int>;

// A one-channel 8-bit zone of `ground` with every rectangle set to `ink`.
inline zv_test::TestImage Zone(int width, int height, const std::vector<Rect>& dark,
                               uint8_t ink = 0, uint8_t ground = 255) {
  zv_test::TestImage img = zv_test::TestImage::Filled(TYP_UINT8, width, height, 1, 5, ground);
  for (const Rect& r : dark)
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) img.Set<uint8_t>(x, y, 0, ink);
  return img;
}

// Three lines 6 rows thick between columns 10 and 290 of a 300 x 120 zone,
// starting at rows 10, 45 and 80 and moving down `rows` rows every
// `columns` columns (cut at the bottom edge).
inline zv_test::TestImage SlopedZone(int rows, int columns) {
  zv_test::TestImage zone = Zone(300, 120, {});
  for (const int y0 : {10, 45, 80})
    for (int x = 10; x < 290; ++x)
      for (int y = y0 + x * rows / columns; y < y0 + x * rows / columns + 6 && y < 120; ++y)
        zone.Set<uint8_t>(x, y, 0, 0);
  return zone;
}

// A "common" segmentator from the text of its settings node.
inline std::unique_ptr<vsg::CommonVerticalSegmentator> Segmentator(const std::string& settings) {
  const zv_test::Json json(settings);
  return std::make_unique<vsg::CommonVerticalSegmentator>(json.Root());
}

// A line as FindLines leaves it, with the given boxes (zone_rect zero).
inline vsg::TextLine Line(const Rect& band, const std::vector<Rect>& boxes = {}) {
  vsg::TextLine line;
  line.confidence = 1.0;
  line.rect = band;
  for (const Rect& b : boxes) {
    vsg::FieldData f;
    f.confidence = 1.0;
    f.rect = b;
    line.fields.push_back(f);
  }
  return line;
}

}  // namespace vsg_test
