// Line images of evenly spaced dark strokes on a light ground, upright or
// leaning like "/" (the top of a stroke to the right of its foot), for the
// slant measurements.
#pragma once

#include <cstdint>

#include "image/core/rax_image.h"
#include "tests/support/test_image.h"

namespace ocr_test {

// Strokes `stroke` pixels wide every `period` columns, 0 on 255 (in the
// element type's own values). `rows_per_pixel` > 0: a stroke moves one
// column to the left every that many rows going down; 0: upright.
inline zv_test::TestImage Strokes(int type, int width, int height, int period, int stroke,
                                  int rows_per_pixel, int pad = 3) {
  zv_test::TestImage img = zv_test::TestImage::Filled(type, width, height, 1, pad, 0);
  for (int y = 0; y < height; ++y) {
    const int shift = rows_per_pixel > 0 ? (height - 1 - y) / rows_per_pixel : 0;
    for (int x = 0; x < width; ++x) {
      const bool dark = (((x - shift) % period) + period) % period < stroke;
      const int v = dark ? 0 : 255;
      switch (type) {
        case TYP_UINT8: img.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(v)); break;
        case TYP_UINT16: img.Set<uint16_t>(x, y, 0, static_cast<uint16_t>(v)); break;
        case TYP_REAL32: img.Set<float>(x, y, 0, static_cast<float>(v)); break;
        default: ADD_FAILURE() << "no strokes of type " << type; break;
      }
    }
  }
  return img;
}

}  // namespace ocr_test
