/*
 * Computes, for each row of a 16-bit Hough transform, the variance of its lines' mean values
 * weighted by line length. It also writes the unit element that fills an image whose transform
 * yields those lengths. Each column of the length image pairs one line's sum with its pixel count.
 * Rows are independent and written in order.
 */
#include "image/hough/hough_variance.h"

#include <cstdint>
#include <cstring>

RaxErr ComputeHoughRowVariances(float* variances, int rows, const RaxImg* hough,
                                const RaxImg* lengths) {
  if (!variances || !hough || !lengths) return BAD_ARGS;
  if (AssureRaxImageIsValid(hough) != 0 || AssureRaxImageIsValid(lengths) != 0) return BAD_ARGS;
  if (CompareRaxImagePrototypes(hough, lengths) != 0) return BAD_ARGS;
  if (rows < 0 || rows > hough->height) return BAD_ARGS;
  if (GetRaxImageType(hough) != TYP_UINT16 || hough->channels != 1) return NOT_IMPLEMENTED;

  const int width = hough->width;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* hrow = _GetRaxImageLine(hough, r, BO_VOID);
    const uint8_t* lrow = _GetRaxImageLine(lengths, r, BO_VOID);
    if (!hrow || !lrow) return INTERNAL_ERROR;
    // s sums the lengths, s1 sums the line sums themselves (m * d equals hv up to rounding), and
    // s2 sums their weighted squares. Example: columns (hv 30, lv 10) and (hv 10, lv 5) give m 3
    // and 2, s 15, s1 40, s2 110, mean 2.667 and variance 7.333 - 7.111 = 0.222.
    float s = 0.0f, s1 = 0.0f, s2 = 0.0f;
    for (int c = 0; c < width; ++c) {
      uint16_t hv, lv;
      // Rows of a view need not be aligned for 16-bit loads.
      std::memcpy(&hv, hrow + 2 * c, sizeof hv);
      std::memcpy(&lv, lrow + 2 * c, sizeof lv);
      // A line that crosses no pixels has no mean, and skipping it also avoids dividing by zero.
      if (lv == 0) continue;
      const float d = static_cast<float>(lv);
      const float m = static_cast<float>(hv) / d;
      s += d;
      s1 += m * d;
      s2 += m * m * d;
    }
    // s is zero when every length in the row is zero, or when the width is zero.
    if (s == 0.0f) {
      variances[r] = 0.0f;
    } else {
      const float mean = s1 / s;
      variances[r] = s2 / s - mean * mean;
    }
  }
  return NO_ERRORS;
}

RaxErr SetUnitElement(void* element, int type) {
  if (!element) return BAD_ARGS;
  // Eight zeroed bytes with a low byte of 1 read as 1 in little-endian order for every integer
  // width up to 64 bits.
  uint8_t bytes[8] = {};
  switch (type) {
    case TYP_UINT1: bytes[0] = 0xFF; break;
    case TYP_UINT8: case TYP_INT8: case TYP_UINT16: case TYP_INT16: case TYP_UINT32:
    case TYP_INT32: case TYP_UINT64: case TYP_INT64:
      bytes[0] = 1;
      break;
    case TYP_REAL16: {
      const uint16_t one = 0x3C00;
      std::memcpy(bytes, &one, sizeof one);
      break;
    }
    case TYP_REAL32: {
      const float one = 1.0f;
      std::memcpy(bytes, &one, sizeof one);
      break;
    }
    case TYP_REAL64: {
      const double one = 1.0;
      std::memcpy(bytes, &one, sizeof one);
      break;
    }
    default: return BAD_ARGS;
  }
  // TYP_UINT1 writes one byte instead of taking the element size.
  const int size = type == TYP_UINT1 ? 1 : GetRaxTypeElementSize(type);
  std::memcpy(element, bytes, static_cast<size_t>(size));
  return NO_ERRORS;
}
