// The triangle searches of square fast-Hough pictures, over any unsigned
// element type: the 16-bit public forms and the 32-bit sums of the line
// finder are one code.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/core/rax_image.h"

namespace vl {
namespace refinder {
namespace detail {

enum class HoughTriangle {
  kBelowAntiDiagonal,  // cells with column + row < width: mirrored transforms
  kAboveDiagonal,      // cells with column >= row: plain transforms
};

// The first largest value above 0 of the triangle, in row order, with its
// column and row (both 0, and the result 0, when there is none). `picture`
// must be a valid one-channel image of element type T.
template <typename T>
double FindTriangleMaximum(const RaxImg& picture, HoughTriangle triangle, int* column, int* row) {
  T best = 0;
  int best_column = 0, best_row = 0;
  const int width = picture.width;
  for (int i = 0; i < picture.height; ++i) {
    const uint8_t* line = picture.pScan0 + static_cast<int64_t>(i) * picture.stride;
    const int first = triangle == HoughTriangle::kAboveDiagonal ? i : 0;
    const int end = triangle == HoughTriangle::kAboveDiagonal ? width : width - i;
    for (int j = first; j < end; ++j) {
      T v;
      std::memcpy(&v, line + static_cast<int64_t>(j) * sizeof(T), sizeof(T));
      if (v > best) {
        best = v;
        best_column = j;
        best_row = i;
      }
    }
  }
  *column = best_column;
  *row = best_row;
  return static_cast<double>(best);
}

}  // namespace detail
}  // namespace refinder
}  // namespace vl
