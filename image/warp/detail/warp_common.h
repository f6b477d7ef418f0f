// Pieces shared by the projective warps of every quality: single-precision
// geometry (inverse, column terms, mapped source outline, row spans), the
// choice of row strategy, validation, scratch memory and the background span
// fill.
//
// All geometry is single precision with true divisions; the build never
// contracts a product and a sum into a fused multiply-add, so every kernel,
// vector or scalar, sees the same bits for the same pixel.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "foundation/rax_err.h"
#include "image/core/detail/kernel_memory.h"
#include "image/core/rax_image.h"

#if defined(__SSE2__) && !(defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY)
#define ZV_WARP_HAVE_SSE2 1
#include <emmintrin.h>
#else
#define ZV_WARP_HAVE_SSE2 0
#endif

bool InvertMatrix3x3(float out[9], const float m[9]);

namespace rax {
namespace warp {

// Whether the drivers take their vector paths by default.
constexpr bool kVectorDefault = ZV_WARP_HAVE_SSE2 != 0;

// Truncation toward zero into a 32-bit integer; a value that is not a
// number or lies outside the 32-bit range gives INT32_MIN, which every
// caller classifies as outside the source (as the vector conversion does).
inline int32_t TruncOrMin(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(v);
}
// The floor into a 32-bit integer, with the same INT32_MIN for positions
// that cannot be represented.
inline int32_t FloorOrMin(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  int32_t t = static_cast<int32_t>(v);
  if (static_cast<float>(t) > v) --t;  // v negative and not whole
  return t;
}

// Columns 0 .. count - 1: (x + 0.5) m0, (x + 0.5) m3, (x + 0.5) m6, three
// floats per column.
void PrecomputeWarpColumnTerms(float* terms, const float m[9], int count);
// The same values for the first count rounded down to a multiple of four
// columns, twelve floats per group of four: the four X terms, the four Y
// terms, the four Q terms. The group starting at column s starts at float
// 3 * s.
void PrecomputeWarpColumnTermsSse(float* terms, const float m[9], int count);
// The scalar twin of PrecomputeWarpColumnTermsSse (same layout, same bits).
void PrecomputeWarpColumnTermsGrouped(float* terms, const float m[9], int count);

// Cuts the destination row whose centres lie at ordinate yc into outside,
// border, interior, border and outside runs: spans = s0, s1, s2, s3 with
// 0 <= s0 <= s1 <= s2 <= width and s0 <= s3 <= width; s1 and s2 are
// multiples of four unless they equal width.
void ComputeWarpRowSpans(int spans[4], float yc, int width, const float outer[8],
                         const float inner[8]);

// True when the diagonals of the quadrilateral (x0, y0, ..., x3, y3) cross
// inside both of them (convex and not folded); false for a NaN parameter.
bool QuadDiagonalsCross(const float q[8]);

// Row strategies shared by every driver.
enum WarpMode {
  kModeGuarded = 0,  // every pixel tested, zero denominators skipped
  kModeSpans = 1,    // rows cut into outside, border and interior runs
  kModeWhole = 2,    // every pixel tested by the plain kernel
};

// The planning that every driver does before its first row: the working
// matrix, its inverse, the mapped outline of the source grown and shrunk by
// one pixel, and what the mode tests need.
struct WarpPlan {
  float m[9];
  float outer[8];
  float inner[8];
  bool inverted;      // m has an inverse
  bool convex;        // both quadrilaterals pass the diagonal test
  bool denominator_safe;  // both corner products of the denominator > 1e-6
};

void PlanWarp(WarpPlan* plan, const double* c, int W, int H, int Ws, int Hs);

// Checks common to every driver (null images and pixel pointers, unequal
// channel counts, sizes below 1, null coefficients: BAD_ARGS; unequal depth
// or format: NOT_IMPLEMENTED), then that both descriptors are valid images
// whose rows _GetRaxImageLine can serve (BAD_ARGS otherwise).
RaxErr ValidateWarpImages(const RaxImg* dst, const RaxImg* src, const double* c);

// Writes the background pixel into columns [start, end) of a row: one pixel
// is kUnits elements of Unit (kUnits 0: channels * kUnitsPerChannel of them).
// Bits are copied, never values. Nothing is written (and the background is
// not read) when start >= end or the pixel has no bytes.
template <class Unit, int kUnits, int kUnitsPerChannel = 1>
inline void FillPixelSpan(uint8_t* row, int start, int end, int channels, const void* bg) {
  if (start >= end) return;
  if constexpr (kUnits > 0) {
    constexpr size_t kBytes = sizeof(Unit) * kUnits;
    uint8_t px[kBytes];
    std::memcpy(px, bg, kBytes);
    uint8_t* p = row + static_cast<int64_t>(start) * static_cast<int64_t>(kBytes);
    for (int x = start; x < end; ++x, p += kBytes) std::memcpy(p, px, kBytes);
  } else {
    if (channels <= 0) return;
    const int64_t bytes = static_cast<int64_t>(channels) * kUnitsPerChannel * sizeof(Unit);
    uint8_t* p = row + static_cast<int64_t>(start) * bytes;
    for (int x = start; x < end; ++x, p += bytes) std::memcpy(p, bg, static_cast<size_t>(bytes));
  }
}

// The filler of an element type T and channel class kC (1..4, 0 for any
// other count): one routine per element size and class, 64-bit integers of
// one and two channels as two and four 32-bit words.
template <class T, int kC>
inline void FillPixelSpanFor(uint8_t* row, int start, int end, int channels, const void* bg) {
  if constexpr (sizeof(T) == 8 && std::is_integral<T>::value) {
    if constexpr (kC == 1) FillPixelSpan<uint32_t, 2>(row, start, end, channels, bg);
    else if constexpr (kC == 2) FillPixelSpan<uint32_t, 4>(row, start, end, channels, bg);
    else if constexpr (kC == 0) FillPixelSpan<uint32_t, 0, 2>(row, start, end, channels, bg);
    else FillPixelSpan<uint32_t, 2 * kC>(row, start, end, channels, bg);
  } else {
    FillPixelSpan<T, kC>(row, start, end, channels, bg);
  }
}

#if ZV_WARP_HAVE_SSE2
// Four three-channel 8-bit pixels, one per 32-bit lane in its low three
// bytes (the top byte unused), stored as twelve consecutive bytes: nothing
// beyond the four pixels is written.
inline void StoreFourPixelsC3(uint8_t* d, __m128i v) {
  const __m128i lo = _mm_and_si128(v, _mm_set1_epi32(0x00FFFFFF));
  // Each 64-bit half: its even lane, then its odd lane moved down by one
  // byte, six useful bytes in all.
  const __m128i packed =
      _mm_or_si128(_mm_and_si128(lo, _mm_set_epi32(0, -1, 0, -1)),
                   _mm_srli_epi64(_mm_and_si128(lo, _mm_set_epi32(-1, 0, -1, 0)), 8));
  const __m128i hi = _mm_unpackhi_epi64(packed, packed);
  // Bytes 0..7: the low half's six and the high half's first two; bytes
  // 8..11: the high half's last four.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_or_si128(packed, _mm_slli_epi64(hi, 48)));
  const int32_t last = _mm_cvtsi128_si32(_mm_srli_epi64(hi, 16));
  std::memcpy(d + 8, &last, 4);
}
#endif

// The body of a channel count: 1..4 have their own, every other count (0
// and negative included) the n-channel one.
template <class F>
inline RaxErr DispatchChannelClass(int channels, F&& f) {
  switch (channels) {
    case 1: return f(std::integral_constant<int, 1>{});
    case 2: return f(std::integral_constant<int, 2>{});
    case 3: return f(std::integral_constant<int, 3>{});
    case 4: return f(std::integral_constant<int, 4>{});
    default: return f(std::integral_constant<int, 0>{});
  }
}

}  // namespace warp
}  // namespace rax
