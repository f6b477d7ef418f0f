// Row kernels of the affine warp. Bilinear: the scalar kernel is the
// reference for any element type and channel count; the SSE2 kernel does
// 8-bit images of one and three channels four pixels at a time, the AVX2
// kernel eight at a time, with the same single-precision operations in the
// same order. Nearest neighbour: the scalar copy of whole pixels, and an
// AVX-512 kernel that gathers pixels of 1, 3 or 4 bytes sixteen at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/resample/detail/resample_util.h"

namespace rax {
namespace resample {

// One destination row of the warp.
struct BilinearRow {
  const int32_t* cols;  // column terms: Cx(x) at [2x], Cy(x) at [2x + 1]
  int64_t rx, ry;       // row terms
  const uint8_t* src;   // source pixels, row r at src + r * stride
  int64_t stride, ws, hs;
  const uint8_t* bg;    // background pixel
  int ch;
  uint8_t* out;         // destination row
};

// Bilinear value of one element, in single precision: each product left to
// right, the four products summed left to right.
inline float Blend(float tl, float tr, float bl, float br, float fx, float fy) {
  const float nfx = 1.0f - fx, nfy = 1.0f - fy;
  return tl * nfx * nfy + tr * fx * nfy + bl * nfx * fy + br * fx * fy;
}

template <class T>
inline T StoreBlend(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    // Rounded to nearest, halves up; the weights sum to one, so the value
    // stays within the byte range but for an ulp.
    const double r = static_cast<double>(v) + 0.5;
    return static_cast<uint8_t>(r <= 0.0 ? 0 : r >= 255.0 ? 255 : static_cast<int>(r));
  }
}

template <class T>
inline float ElementAt(const uint8_t* row, int64_t i) {
  return static_cast<float>(Ld<T>(row, i));
}

// Pixels [x0, x1) of the row. Positions are moved back by half a pixel so
// that integer parts index pixel centres; neighbours in column -1 or Ws, or
// row -1 or Hs, are the background pixel.
template <class T>
void BilinearPixels(const BilinearRow& a, int64_t x0, int64_t x1) {
  const int ch = a.ch;
  const int64_t pixel = int64_t{ch} * static_cast<int64_t>(sizeof(T));
  for (int64_t x = x0; x < x1; ++x) {
    const int64_t px = a.cols[2 * x] + a.rx - 128, py = a.cols[2 * x + 1] + a.ry - 128;
    const int64_t ix = px >> 8, iy = py >> 8;
    uint8_t* o = a.out + x * pixel;
    if (ix < -1 || ix >= a.ws || iy < -1 || iy >= a.hs) {
      std::memcpy(o, a.bg, static_cast<size_t>(pixel));
      continue;
    }
    const float fx = static_cast<float>(px & 255) / 256.0f;
    const float fy = static_cast<float>(py & 255) / 256.0f;
    const bool in_l = ix >= 0, in_r = ix + 1 < a.ws, in_t = iy >= 0, in_b = iy + 1 < a.hs;
    const uint8_t* top = in_t ? a.src + iy * a.stride : nullptr;
    const uint8_t* bottom = in_b ? a.src + (iy + 1) * a.stride : nullptr;
    if (in_l && in_r && in_t && in_b) {
      for (int k = 0; k < ch; ++k) {
        const int64_t l = ix * ch + k, r = l + ch;
        St<T>(o, k, StoreBlend<T>(Blend(ElementAt<T>(top, l), ElementAt<T>(top, r),
                                        ElementAt<T>(bottom, l), ElementAt<T>(bottom, r), fx,
                                        fy)));
      }
      continue;
    }
    for (int k = 0; k < ch; ++k) {
      const float b = ElementAt<T>(a.bg, k);
      const int64_t l = ix * ch + k, r = l + ch;
      const float tl = in_t && in_l ? ElementAt<T>(top, l) : b;
      const float tr = in_t && in_r ? ElementAt<T>(top, r) : b;
      const float bl = in_b && in_l ? ElementAt<T>(bottom, l) : b;
      const float br = in_b && in_r ? ElementAt<T>(bottom, r) : b;
      St<T>(o, k, StoreBlend<T>(Blend(tl, tr, bl, br, fx, fy)));
    }
  }
}

// One destination row of the nearest-neighbour warp.
struct NearestRow {
  const int32_t* cols;  // column terms: Cx(x) at [2x], Cy(x) at [2x + 1]
  int64_t rx, ry;       // row terms
  const uint8_t* src;   // source pixels, row r at src + r * stride
  int64_t stride, ws, hs;
  const uint8_t* bg;    // background pixel, or null: outside pixels keep their values
  int pixelBytes;       // bytes of one pixel
  uint8_t* out;         // destination row
  // How far the row terms move over the next few rows: the vector kernel
  // asks for the source lines there ahead of use (a hint, never read).
  int64_t aheadRx = 0, aheadRy = 0;
};

// Pixels [x0, x1) of the row: the source pixel at the integer parts of the
// position, copied whole; C is the pixel's byte count when known at compile
// time (0: a.pixelBytes).
template <int C>
inline void NearestPixels(const NearestRow& a, int64_t x0, int64_t x1) {
  const int64_t bytes = C ? C : a.pixelBytes;
  for (int64_t x = x0; x < x1; ++x) {
    const int64_t ix = (a.cols[2 * x] + a.rx) >> 8, iy = (a.cols[2 * x + 1] + a.ry) >> 8;
    if (ix >= 0 && ix < a.ws && iy >= 0 && iy < a.hs)
      std::memcpy(a.out + x * bytes, a.src + iy * a.stride + ix * bytes,
                  static_cast<size_t>(bytes));
    else if (a.bg)
      std::memcpy(a.out + x * bytes, a.bg, static_cast<size_t>(bytes));
  }
}

#if ZV_RESAMPLE_SSE2
// Pixels [x0, n) of a row of 1-, 3- or 4-byte pixels, sixteen at a time
// (AVX-512, only where the processor has it), n - x0 the largest multiple of
// sixteen within x1 - x0; x0 for other pixel sizes, for rows of fewer than
// four bytes and for sources whose byte offsets do not fit 32 bits. Every
// position Cx + rx and Cy + ry of the pixels must fit 32 bits. The caller
// finishes [n, x1) with NearestPixels.
int64_t NearestRowU8Avx512(const NearestRow& a, int64_t x0, int64_t x1);

// Pixels [x0, n) of an 8-bit row of one or three channels, n - x0 the
// largest multiple of four within x1 - x0; groups of four that are not
// wholly inside the source go through the scalar kernel. Returns n (x0 for
// other channel counts). Every position X - 128 and Y - 128 of the pixels
// must fit 32 bits.
int64_t BilinearRowU8Sse2(const BilinearRow& a, int64_t x0, int64_t x1);
// The AVX2 form, to be called only when WarpAvx2Available(): eight pixels
// at a time, n - x0 the largest multiple of eight; otherwise the same
// contract.
bool WarpAvx2Available();
int64_t BilinearRowU8Avx2(const BilinearRow& a, int64_t x0, int64_t x1);

// Pixels [x0, n) of an 8-bit row by the widest vector kernel the machine
// offers (avx2 = false keeps to SSE2), n - x0 a multiple of four; the
// caller finishes [n, x1) with the scalar kernel. Same contract as
// BilinearRowU8Sse2.
inline int64_t BilinearRowU8Vector(const BilinearRow& a, int64_t x0, int64_t x1,
                                   bool avx2 = true) {
  if (avx2 && WarpAvx2Available()) x0 = BilinearRowU8Avx2(a, x0, x1);
  return BilinearRowU8Sse2(a, x0, x1);
}
#endif

}  // namespace resample
}  // namespace rax
