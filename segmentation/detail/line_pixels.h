// Pixel tests of the character cutting: 8-bit line images read one byte per
// pixel, a pixel being dark when its value is below the threshold. Pixels
// outside the image are never dark, so boxes that reach past an edge are
// judged on the part that lies inside.
#pragma once

#include <algorithm>
#include <cstdint>

#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"

namespace vl {
namespace linesgm {
namespace detail {

inline const uint8_t* LineRow(const RaxImg* img, int y) {
  return img->pScan0 + static_cast<int64_t>(y) * img->stride;
}

inline bool IsDarkPixel(const RaxImg* img, int x, int y, int threshold) {
  if (x < 0 || y < 0 || x >= img->width || y >= img->height) return false;
  return LineRow(img, y)[x] < threshold;
}

// Whether row y holds a dark pixel in the columns [x0, x1).
inline bool RowHasDark(const RaxImg* img, int y, int x0, int x1, int threshold) {
  if (y < 0 || y >= img->height) return false;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, img->width);
  const uint8_t* row = LineRow(img, y);
  for (int x = x0; x < x1; ++x)
    if (row[x] < threshold) return true;
  return false;
}

// Whether column x holds a dark pixel in the rows [y0, y1).
inline bool ColumnHasDark(const RaxImg* img, int x, int y0, int y1, int threshold) {
  if (x < 0 || x >= img->width) return false;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, img->height);
  for (int y = y0; y < y1; ++y)
    if (LineRow(img, y)[x] < threshold) return true;
  return false;
}

// The dark pixels of the rectangle.
inline int64_t CountDark(const RaxImg* img, const vl::rect2<int>& r, int threshold) {
  const int x0 = std::max(r.x, 0);
  const int x1 = static_cast<int>(std::min<int64_t>(int64_t{r.x} + r.width, img->width));
  const int y0 = std::max(r.y, 0);
  const int y1 = static_cast<int>(std::min<int64_t>(int64_t{r.y} + r.height, img->height));
  int64_t n = 0;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = LineRow(img, y);
    for (int x = x0; x < x1; ++x) n += row[x] < threshold;
  }
  return n;
}

}  // namespace detail
}  // namespace linesgm
}  // namespace vl
