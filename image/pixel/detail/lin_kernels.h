// Element rules and row loops of the linear transform, shared inside the
// pixel module (and by its tests, which hold the vector rows against their
// scalar twins).
//
// One template serves all hundred (destination, source) pairs: the source
// element is read into the working precision (ReadSingle / ReadDouble), the
// product and the sum are rounded separately (the build never contracts
// them into a fused multiply-add), and a store policy per destination
// family turns the sum into the stored element.
//
// Rows are addressed as bytes and elements moved with memcpy: rows of an
// image with an odd stride are not aligned to their element size.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/rax_err.h"
#include "image/core/detail/kernel_memory.h"
#include "image/core/rax_image.h"

#if defined(__SSE2__) && !(defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY)
#define ZV_PIXEL_HAVE_SSE2 1
#include <emmintrin.h>
#else
#define ZV_PIXEL_HAVE_SSE2 0
#endif

namespace rax {
namespace pixel {
namespace detail {

// Source element into single precision. 32-bit unsigned and 64-bit integers
// go through double first: one exact (or, for 64 bits, nearest) step to
// double, then one rounding to single, as the recognisers were tuned on.
template <class S>
inline float ReadSingle(S x) {
  if constexpr (std::is_integral_v<S> && (std::is_same_v<S, uint32_t> || sizeof(S) == 8))
    return static_cast<float>(static_cast<double>(x));
  else
    return static_cast<float>(x);
}
template <class S>
inline double ReadDouble(S x) {
  return static_cast<double>(x);
}

// Saturation constants of the integer destinations. The limits are compared
// in single precision before any conversion, so an out-of-range value is
// never converted; for 32- and 64-bit types the upper limit is the single
// nearest above the largest value, which single precision cannot hold.
template <class D>
struct IntLimits;
template <>
struct IntLimits<int8_t> {
  static constexpr float kLo = -128.0f, kHi = 127.0f;
  static constexpr int8_t kLoValue = -128, kHiValue = 127, kNanValue = 127;
};
template <>
struct IntLimits<uint8_t> {
  static constexpr float kLo = 0.0f, kHi = 255.0f;
  static constexpr uint8_t kLoValue = 0, kHiValue = 255, kNanValue = 255;
};
template <>
struct IntLimits<int16_t> {
  static constexpr float kLo = -32768.0f, kHi = 32767.0f;
  static constexpr int16_t kLoValue = -32768, kHiValue = 32767, kNanValue = 32767;
};
template <>
struct IntLimits<uint16_t> {
  static constexpr float kLo = 0.0f, kHi = 65535.0f;
  static constexpr uint16_t kLoValue = 0, kHiValue = 65535, kNanValue = 65535;
};
template <>
struct IntLimits<int32_t> {
  static constexpr float kLo = -2147483648.0f, kHi = 2147483648.0f;
  static constexpr int32_t kLoValue = INT32_MIN, kHiValue = INT32_MAX, kNanValue = INT32_MIN;
};
template <>
struct IntLimits<uint32_t> {
  static constexpr float kLo = 0.0f, kHi = 4294967296.0f;
  static constexpr uint32_t kLoValue = 0, kHiValue = UINT32_MAX, kNanValue = 0;
};
template <>
struct IntLimits<int64_t> {
  static constexpr float kLo = -9223372036854775808.0f, kHi = 9223372036854775808.0f;
  static constexpr int64_t kLoValue = INT64_MIN, kHiValue = INT64_MAX, kNanValue = INT64_MIN;
};
template <>
struct IntLimits<uint64_t> {
  static constexpr float kLo = 0.0f, kHi = 18446744073709551616.0f;
  static constexpr uint64_t kLoValue = 0, kHiValue = UINT64_MAX, kNanValue = uint64_t{1} << 63;
};

// Halves round away from zero by adding +-0.5 in single precision and
// truncating: the sum itself rounds, so 0.49999997 gives 1. The recognisers
// were trained on images produced this way; do not replace it by lround.
template <class D>
inline D RoundSaturate(float v) {
  using L = IntLimits<D>;
  if (v != v) return L::kNanValue;
  if (v < 0.0f) {
    const float w = v - 0.5f;
    return w > L::kLo ? static_cast<D>(w) : L::kLoValue;
  }
  const float w = v + 0.5f;
  return w < L::kHi ? static_cast<D>(w) : L::kHiValue;
}

// Scale and shift as the kernels use them: narrowed once to single
// precision (integer and TYP_REAL32 destinations), kept as given for
// TYP_REAL64 destinations. c = b + 0.5 is the offset of the four-wide
// 8-bit form.
struct LinParams {
  float s, b, c;
  double sd, bd;
};
inline LinParams MakeLinParams(double scale, double shift) {
  LinParams p;
  p.s = static_cast<float>(scale);
  p.b = static_cast<float>(shift);
  p.c = p.b + 0.5f;
  p.sd = scale;
  p.bd = shift;
  return p;
}

// The per-element rule of every pair.
template <class D, class S>
inline D LinElement(S x, const LinParams& p) {
  if constexpr (std::is_same_v<D, double>) {
    const double prod = ReadDouble(x) * p.sd;
    return prod + p.bd;
  } else {
    const float prod = ReadSingle(x) * p.s;
    const float v = prod + p.b;
    if constexpr (std::is_same_v<D, float>)
      return v;
    else
      return RoundSaturate<D>(v);
  }
}

// Elements [from, n) of one row by the per-element rule. Each element is
// read before its own position is written, so equal-sized in-place works.
template <class D, class S>
inline void LinRowScalar(uint8_t* dst, const uint8_t* src, int64_t from, int64_t n,
                         const LinParams& p) {
  for (int64_t i = from; i < n; ++i)
    Store<D>(dst + i * int64_t{sizeof(D)}, LinElement<D>(Load<S>(src + i * int64_t{sizeof(S)}), p));
}

// ---------------------------------------------------------------------------
// The four-wide 8-bit form (TYP_UINT8 from TYP_UINT8 and from TYP_REAL32):
// w = x * s, then w + c with c = b + 0.5 added at once, truncated and
// saturated (below 0 -> 0, 255 and above or NaN -> 255). Adding the shift
// and the half in one step can differ by one from the scalar rule where the
// rounding of the additions decides; the tail of each row keeps the scalar
// rule, so both must be reproduced exactly.
// ---------------------------------------------------------------------------

template <class S>
inline uint8_t GroupElementU8(S x, float s, float c) {
  const float w = ReadSingle(x) * s;
  const float v = w + c;
  if (!(v < 255.0f)) return 255;
  if (v < 0.0f) return 0;
  return static_cast<uint8_t>(v);
}

// Scalar twin of the vector groups: the first 4 * floor(n / 4) elements.
// Returns how many were done.
template <class S>
inline int64_t GroupRowU8Scalar(uint8_t* dst, const uint8_t* src, int64_t n, float s, float c) {
  const int64_t m = n & ~int64_t{3};
  for (int64_t i = 0; i < m; i += 4) {
    S x[4];
    std::memcpy(x, src + i * int64_t{sizeof(S)}, sizeof(x));  // the group is read first
    for (int k = 0; k < 4; ++k) dst[i + k] = GroupElementU8(x[k], s, c);
  }
  return m;
}

#if ZV_PIXEL_HAVE_SSE2

// Unaligned loads and stores of four floats at element i of a byte row.
inline __m128 LoadF32x4(const uint8_t* row, int64_t i) {
  return _mm_loadu_ps(reinterpret_cast<const float*>(row + 4 * i));
}
inline void StoreF32x4(uint8_t* row, int64_t i, __m128 v) {
  _mm_storeu_ps(reinterpret_cast<float*>(row + 4 * i), v);
}

// Four float lanes truncated and saturated to 0..255 as 32-bit lanes. min
// keeps its second operand when the first is NaN, so NaN lanes become 255,
// and caps large values before the conversion. No lower clamp: a negative
// sum truncates to a negative integer (0x80000000 below the int range), and
// the unsigned narrowing of PackU8 turns every one of them into 0.
inline __m128i GroupLanesU8(__m128 x, __m128 vs, __m128 vc) {
  const __m128 v = _mm_add_ps(_mm_mul_ps(x, vs), vc);
  return _mm_cvttps_epi32(_mm_min_ps(v, _mm_set1_ps(255.0f)));
}

inline __m128i PackU8(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

inline int64_t GroupRowU8FromU8Sse2(uint8_t* dst, const uint8_t* src, int64_t n, float s, float c) {
  const __m128 vs = _mm_set1_ps(s), vc = _mm_set1_ps(c);
  const __m128i z = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
    const __m128i r0 = GroupLanesU8(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z)), vs, vc);
    const __m128i r1 = GroupLanesU8(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z)), vs, vc);
    const __m128i r2 = GroupLanesU8(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z)), vs, vc);
    const __m128i r3 = GroupLanesU8(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z)), vs, vc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), PackU8(r0, r1, r2, r3));
  }
  for (; i + 4 <= n; i += 4) {
    const __m128i b = _mm_cvtsi32_si128(Load<int32_t>(src + i));
    const __m128i x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, z), z);
    const __m128i r = GroupLanesU8(_mm_cvtepi32_ps(x), vs, vc);
    Store<int32_t>(dst + i, _mm_cvtsi128_si32(PackU8(r, r, r, r)));
  }
  return i;
}

inline int64_t GroupRowU8FromF32Sse2(uint8_t* dst, const uint8_t* src, int64_t n, float s,
                                     float c) {
  const __m128 vs = _mm_set1_ps(s), vc = _mm_set1_ps(c);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i r0 = GroupLanesU8(LoadF32x4(src, i), vs, vc);
    const __m128i r1 = GroupLanesU8(LoadF32x4(src, i + 4), vs, vc);
    const __m128i r2 = GroupLanesU8(LoadF32x4(src, i + 8), vs, vc);
    const __m128i r3 = GroupLanesU8(LoadF32x4(src, i + 12), vs, vc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), PackU8(r0, r1, r2, r3));
  }
  for (; i + 4 <= n; i += 4) {
    const __m128i r = GroupLanesU8(LoadF32x4(src, i), vs, vc);
    Store<int32_t>(dst + i, _mm_cvtsi128_si32(PackU8(r, r, r, r)));
  }
  return i;
}

// TYP_REAL32 destinations: x * s then + b per lane, the scalar rule exactly.
inline int64_t RowF32FromU8Sse2(uint8_t* dst, const uint8_t* src, int64_t n, float s, float b) {
  const __m128 vs = _mm_set1_ps(s), vb = _mm_set1_ps(b);
  const __m128i z = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    const __m128 x0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z));
    const __m128 x1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z));
    const __m128 x2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z));
    const __m128 x3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z));
    StoreF32x4(dst, i, _mm_add_ps(_mm_mul_ps(x0, vs), vb));
    StoreF32x4(dst, i + 4, _mm_add_ps(_mm_mul_ps(x1, vs), vb));
    StoreF32x4(dst, i + 8, _mm_add_ps(_mm_mul_ps(x2, vs), vb));
    StoreF32x4(dst, i + 12, _mm_add_ps(_mm_mul_ps(x3, vs), vb));
  }
  return i;
}

inline int64_t RowF32FromF32Sse2(uint8_t* dst, const uint8_t* src, int64_t n, float s, float b) {
  const __m128 vs = _mm_set1_ps(s), vb = _mm_set1_ps(b);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) StoreF32x4(dst, i, _mm_add_ps(_mm_mul_ps(LoadF32x4(src, i), vs), vb));
  return i;
}

// The same four rows with eight-lane AVX2 arithmetic (detail/lin_avx2.cpp),
// for processors that have it (LinAvx2Available). Same return values as the
// SSE2 rows: the group forms stop at 4 * floor(n / 4).
bool LinAvx2Available();
int64_t GroupRowU8FromU8Avx2(uint8_t* dst, const uint8_t* src, int64_t n, float s, float c);
int64_t GroupRowU8FromF32Avx2(uint8_t* dst, const uint8_t* src, int64_t n, float s, float c);
int64_t RowF32FromU8Avx2(uint8_t* dst, const uint8_t* src, int64_t n, float s, float b);
int64_t RowF32FromF32Avx2(uint8_t* dst, const uint8_t* src, int64_t n, float s, float b);

#endif  // ZV_PIXEL_HAVE_SSE2

// One row of a (D, S) pair: the vector or group form where the pair has one,
// then the scalar rule for the rest.
template <class D, class S>
inline void LinRow(uint8_t* dst, const uint8_t* src, int64_t n, const LinParams& p) {
  int64_t done = 0;
  if constexpr (std::is_same_v<D, uint8_t> &&
                (std::is_same_v<S, uint8_t> || std::is_same_v<S, float>)) {
#if ZV_PIXEL_HAVE_SSE2
    const bool avx2 = LinAvx2Available();
    if constexpr (std::is_same_v<S, uint8_t>)
      done = avx2 ? GroupRowU8FromU8Avx2(dst, src, n, p.s, p.c)
                  : GroupRowU8FromU8Sse2(dst, src, n, p.s, p.c);
    else
      done = avx2 ? GroupRowU8FromF32Avx2(dst, src, n, p.s, p.c)
                  : GroupRowU8FromF32Sse2(dst, src, n, p.s, p.c);
#else
    done = GroupRowU8Scalar<S>(dst, src, n, p.s, p.c);
#endif
  } else if constexpr (std::is_same_v<D, float> &&
                       (std::is_same_v<S, uint8_t> || std::is_same_v<S, float>)) {
#if ZV_PIXEL_HAVE_SSE2
    const bool avx2 = LinAvx2Available();
    if constexpr (std::is_same_v<S, uint8_t>)
      done = avx2 ? RowF32FromU8Avx2(dst, src, n, p.s, p.b)
                  : RowF32FromU8Sse2(dst, src, n, p.s, p.b);
    else
      done = avx2 ? RowF32FromF32Avx2(dst, src, n, p.s, p.b)
                  : RowF32FromF32Sse2(dst, src, n, p.s, p.b);
#endif
  }
  LinRowScalar<D, S>(dst, src, done, n, p);
}

// The checks every linear-transform kernel (fixed-point ones included) runs
// before touching a pixel: validity of both images, equal width, height,
// channels and address-space word (-1), a non-zero address-space word (-3),
// no elements (-4). 0 when the rows may be walked.
RaxErr CheckLinFrame(const RaxImg* dst, const RaxImg* src);

// Walks the rows of a checked pair, each image with its own stride, calling
// row(dstRow, srcRow, elementsPerRow).
template <class RowFn>
inline void ForEachRowPair(const RaxImg* dst, const RaxImg* src, RowFn&& row) {
  const int64_t n = int64_t{dst->width} * dst->channels;
  for (int64_t y = 0; y < dst->height; ++y)
    row(dst->pScan0 + y * dst->stride, static_cast<const uint8_t*>(src->pScan0 + y * src->stride),
        n);
}

// The generic kernel of one pair.
template <class D, class S>
RaxErr LinKernel(RaxImg* dst, const RaxImg* src, double scale, double shift) {
  const RaxErr rc = CheckLinFrame(dst, src);
  if (rc != NO_ERRORS) return rc;
  const LinParams p = MakeLinParams(scale, shift);
  ForEachRowPair(dst, src,
                 [&](uint8_t* d, const uint8_t* s, int64_t n) { LinRow<D, S>(d, s, n, p); });
  return NO_ERRORS;
}

}  // namespace detail
}  // namespace pixel
}  // namespace rax
