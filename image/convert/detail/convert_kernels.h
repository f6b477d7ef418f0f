// Element rules and row loops of ConvertImageType, shared inside the module
// and with its tests (which hold the vector rows against their scalar twins).
//
// One template, ConvertElement<D, S>, carries every rule; a row is that rule
// applied element by element, after an optional vector step that does a
// prefix of the row and returns how many elements it did. Rows are addressed
// as bytes and elements moved with memcpy, since a row of an image with an
// odd stride is not aligned to its element size.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "image/convert/half.h"
#include "image/core/detail/kernel_memory.h"
#include "image/core/detail/element_types.h"
#include "image/core/detail/vector_level.h"

#if defined(__SSE2__) && !(defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY)
#define ZV_CONVERT_HAVE_SSE2 1
#else
#define ZV_CONVERT_HAVE_SSE2 0
#endif

namespace rax {
namespace convert {
namespace detail {

template <class T>
constexpr T PowerOfTwo(int e) {
  T x = 1;
  for (int i = 0; i < e; ++i) x *= 2;
  return x;
}

// What a NaN source becomes in an integer destination. The two 32-bit
// signed cases differ by the source's precision (upper bound from single,
// lower bound from double); both are part of the conversion's contract.
template <class D, class S>
constexpr D NanResult() {
  if constexpr (std::is_same_v<D, int32_t>)
    return std::is_same_v<S, float> ? std::numeric_limits<int32_t>::max()
                                    : std::numeric_limits<int32_t>::min();
  else if constexpr (std::is_same_v<D, int64_t>)
    return std::numeric_limits<int64_t>::max();
  else
    return 0;
}

// Integer into integer. A wider destination receives the extended value
// (sign extension for signed sources, also into unsigned destinations: the
// pattern wraps rather than saturating). Otherwise the value is compared
// with the destination's bounds in the source's own type, so a wide value is
// never cut to its low bits first.
template <class D, class S>
inline D IntToInt(S v) {
  using DL = std::numeric_limits<D>;
  using SL = std::numeric_limits<S>;
  if constexpr (sizeof(S) < sizeof(D)) {
    return static_cast<D>(v);
  } else {
    constexpr bool kNeedLow = SL::is_signed && (!DL::is_signed || sizeof(D) < sizeof(S));
    constexpr bool kNeedHigh =
        sizeof(S) > sizeof(D) || (!SL::is_signed && DL::is_signed);
    if constexpr (kNeedLow) {
      if (v < static_cast<S>(DL::min())) return DL::min();
    }
    if constexpr (kNeedHigh) {
      if (v > static_cast<S>(DL::max())) return DL::max();
    }
    return static_cast<D>(v);
  }
}

// Real (float or double) into integer: one half added, or subtracted below
// zero, in the source's precision (so the largest value below one half gives
// 1, and ties at the precision's limit go to even before truncation), then
// truncated toward zero and saturated. The bounds are tested before the
// truncating conversion, which is undefined out of range. The upper test is
// "at least 2^digits": that bound is exact in both precisions, unlike the
// largest 32- and 64-bit values in single precision.
template <class D, class S>
inline D RealToInt(S v) {
  using DL = std::numeric_limits<D>;
  if constexpr (std::is_same_v<D, uint8_t> && std::is_same_v<S, float>) {
    // Clamp first, then round, as the four-wide path does it; a NaN fails
    // "v > 0" and gives 0 here and there.
    const float m = v > 0.0f ? v : 0.0f;
    const float w = m + 0.5f;
    return w > 255.0f ? uint8_t{255} : static_cast<uint8_t>(w);
  } else {
    if (v != v) return NanResult<D, S>();
    constexpr S kUpper = PowerOfTwo<S>(DL::digits);
    constexpr S kLower = static_cast<S>(DL::min());  // 0 or -2^digits, exact
    if (!(v < 0)) {
      const S t = v + static_cast<S>(0.5);
      if (t >= kUpper) return DL::max();
      return static_cast<D>(t);
    }
    const S t = v - static_cast<S>(0.5);
    if (t < kLower) return DL::min();
    return static_cast<D>(t);
  }
}

// Integer or real into float or double: exact where the destination holds
// the value, else the nearest value with ties to even. 64-bit integers reach
// single precision through double precision (two roundings); a 32-bit
// unsigned value converts in one step.
template <class D, class S>
inline D ToReal(S v) {
  if constexpr (std::is_same_v<D, float> && std::is_integral_v<S> && sizeof(S) == 8)
    return static_cast<float>(static_cast<double>(v));
  else
    return static_cast<D>(v);
}

template <class D, class S>
inline D ConvertElement(S v) {
  if constexpr (std::is_same_v<D, S>) {
    return v;
  } else if constexpr (std::is_same_v<S, half_t>) {
    // Half precision is exact in single precision; every other type is
    // served from the single-precision value by its own rule.
    return ConvertElement<D, float>(HalfToFloat(v));
  } else if constexpr (std::is_same_v<D, half_t>) {
    return FloatToHalf(ConvertElement<float, S>(v));
  } else if constexpr (std::is_integral_v<D> && std::is_integral_v<S>) {
    return IntToInt<D, S>(v);
  } else if constexpr (std::is_integral_v<D>) {
    return RealToInt<D, S>(v);
  } else {
    return ToReal<D, S>(v);
  }
}

// Elements start .. n-1 of a row, one at a time: the reference rule and the
// tail of every vector step.
template <class D, class S>
inline void ConvertRowScalar(uint8_t* dst, const uint8_t* src, int64_t n, int64_t start = 0) {
  for (int64_t i = start; i < n; ++i)
    Store<D>(dst + i * static_cast<int64_t>(sizeof(D)),
             ConvertElement<D, S>(Load<S>(src + i * static_cast<int64_t>(sizeof(S)))));
}

// Vector prefixes of a row: each converts the largest prefix it handles
// whole and returns its length; rows need no alignment.
int64_t ConvertRowSse2_REAL32_UINT8(uint8_t* dst, const uint8_t* src, int64_t n);
int64_t ConvertRowSse2_REAL32_INT8(uint8_t* dst, const uint8_t* src, int64_t n);
int64_t ConvertRowSse2_REAL32_UINT16(uint8_t* dst, const uint8_t* src, int64_t n);
int64_t ConvertRowSse2_REAL32_INT16(uint8_t* dst, const uint8_t* src, int64_t n);
int64_t ConvertRowSse2_REAL32_UINT32(uint8_t* dst, const uint8_t* src, int64_t n);
int64_t ConvertRowSse2_REAL32_INT32(uint8_t* dst, const uint8_t* src, int64_t n);
int64_t ConvertRowSse2_UINT8_REAL32(uint8_t* dst, const uint8_t* src, int64_t n);
int64_t ConvertRowSse2_Widen16_UINT8(uint8_t* dst, const uint8_t* src, int64_t n);
int64_t ConvertRowSse2_UINT8_UINT16(uint8_t* dst, const uint8_t* src, int64_t n);
// 8-bit unsigned into single precision in AVX-512 or AVX2 blocks
// (convert_avx.cpp), at most at maxLevel (a VectorLevel) and where the
// processor has them; 0 when no wide path applies (scalar-only builds
// included).
int64_t ConvertRowWide_REAL32_UINT8(uint8_t* dst, const uint8_t* src, int64_t n, int maxLevel);
// The wide blocks, then the SSE2 ones.
inline int64_t ConvertRowVector_REAL32_UINT8(uint8_t* dst, const uint8_t* src, int64_t n,
                                             int maxLevel = kVectorAvx512) {
  const int64_t done = ConvertRowWide_REAL32_UINT8(dst, src, n, maxLevel);
#if ZV_CONVERT_HAVE_SSE2
  return done + ConvertRowSse2_REAL32_UINT8(dst + done * 4, src + done, n - done);
#else
  return done;
#endif
}

template <class D, class S>
struct VectorRow {
  static constexpr bool kHave = false;
  static int64_t Run(uint8_t*, const uint8_t*, int64_t) { return 0; }
};

#if ZV_CONVERT_HAVE_SSE2
#define ZV_CONVERT_VECTOR_ROW(D, S, fn)                                         \
  template <>                                                                   \
  struct VectorRow<D, S> {                                                      \
    static constexpr bool kHave = true;                                         \
    static int64_t Run(uint8_t* d, const uint8_t* s, int64_t n) { return fn(d, s, n); } \
  };
ZV_CONVERT_VECTOR_ROW(float, uint8_t, ConvertRowVector_REAL32_UINT8)
ZV_CONVERT_VECTOR_ROW(float, int8_t, ConvertRowSse2_REAL32_INT8)
ZV_CONVERT_VECTOR_ROW(float, uint16_t, ConvertRowSse2_REAL32_UINT16)
ZV_CONVERT_VECTOR_ROW(float, int16_t, ConvertRowSse2_REAL32_INT16)
ZV_CONVERT_VECTOR_ROW(float, uint32_t, ConvertRowSse2_REAL32_UINT32)
ZV_CONVERT_VECTOR_ROW(float, int32_t, ConvertRowSse2_REAL32_INT32)
ZV_CONVERT_VECTOR_ROW(uint8_t, float, ConvertRowSse2_UINT8_REAL32)
ZV_CONVERT_VECTOR_ROW(int16_t, uint8_t, ConvertRowSse2_Widen16_UINT8)
ZV_CONVERT_VECTOR_ROW(uint8_t, uint16_t, ConvertRowSse2_UINT8_UINT16)
#undef ZV_CONVERT_VECTOR_ROW
#endif

// The routine of a pair. A narrower integer into a wider one writes the same
// bit pattern whatever the destination's signedness, so both destinations
// of a width share the routine of the signed one.
template <class D, bool kWidening>
struct RoutineDst {
  using type = D;
};
template <class D>
struct RoutineDst<D, true> {
  using type = std::make_signed_t<D>;
};

template <class D, class S>
struct RowRoutine {
  using Dst = typename RoutineDst<D, std::is_integral_v<D> && std::is_integral_v<S> &&
                                         (sizeof(S) < sizeof(D))>::type;
  static void Convert(uint8_t* dst, const uint8_t* src, int64_t n) {
    const int64_t done = VectorRow<Dst, S>::Run(dst, src, n);
    ConvertRowScalar<Dst, S>(dst, src, n, done);
  }
};

}  // namespace detail
}  // namespace convert
}  // namespace rax
