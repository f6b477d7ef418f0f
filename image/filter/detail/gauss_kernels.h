// The kernels of the Gaussian passes: per element type the kernel weights,
// the accumulator, the conversion of a finished sum back to the element
// type, the border rule for one sample, the scalar row kernels and the
// entry points of the vector column kernels (gauss_columns_sse2.cpp).
//
// The scalar kernels are the reference: a vector kernel processes whole
// blocks and returns how many elements it did, and the scalar kernel
// finishes the rest with the same arithmetic in the same order, so results
// never depend on which path ran.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "image/core/rax_image.h"
#include "image/filter/detail/filter_common.h"

namespace rax {
namespace filter {

// Weight type W, accumulator A and weight-sum type S per element type.
// TYP_UINT8 and TYP_UINT16 work in fixed point with integer weights summing
// to kTotal; the others use float taps (double for the 64-bit types).
template <class T>
struct GaussTraits {
  static constexpr bool kFixed = false;
  static constexpr bool kWide = sizeof(T) == 8;
  static constexpr uint32_t kTotal = 1;  // the taps are normalised to 1
  using W = std::conditional_t<kWide, double, float>;
  using A = W;
  using S = W;
};
template <>
struct GaussTraits<uint8_t> {
  static constexpr bool kFixed = true;
  static constexpr bool kWide = false;
  static constexpr uint32_t kTotal = 256;
  using W = uint8_t;
  using A = uint16_t;  // at most 255 * 256 = 65280
  using S = uint32_t;
};
template <>
struct GaussTraits<uint16_t> {
  static constexpr bool kFixed = true;
  static constexpr bool kWide = false;
  static constexpr uint32_t kTotal = 65536;
  using W = uint16_t;
  using A = uint32_t;  // at most 65535 * 65536 = 4294901760
  using S = uint32_t;
};

// Element types with a horizontal (row pass) kernel for short images. The
// others are smoothed along rows only with the column kernel.
template <class T>
constexpr bool kHasRowPass =
    std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_floating_point_v<T>;

// Where sample j of a line of n samples comes from under a border rule: an
// index (outside 0..n-1 only under BO_IGNORE), the border value, or nothing.
constexpr int64_t kSampleConstant = std::numeric_limits<int64_t>::min();
constexpr int64_t kSampleNone = std::numeric_limits<int64_t>::min() + 1;

inline int64_t BorderSample(int64_t j, int64_t n, int border) {
  if ((j >= 0 && j < n) || border == BO_IGNORE) return j;
  switch (border) {
    case BO_REPEAT:
      return j < 0 ? 0 : n - 1;
    case BO_SYMMETRIC: {
      int64_t m = j % (2 * n);
      if (m < 0) m += 2 * n;
      return m < 2 * n - 1 - m ? m : 2 * n - 1 - m;
    }
    case BO_CYCLIC: {
      const int64_t m = j % n;
      return m < 0 ? m + n : m;
    }
    case BO_CONSTANT:
      return kSampleConstant;
    default:
      return kSampleNone;  // BO_VOID; callers refuse unknown codes
  }
}

// Rounds half away from zero and saturates a float or double value into the
// integer type I (NaN gives 0). The range ends of the 32- and 64-bit types are
// not all exact in the value's type, so a value past them gives the end.
template <class I, class F>
inline I RoundSaturate(F v) {
  if (!(v == v)) return 0;
  if constexpr (std::is_signed_v<I>) {
    const F w = v >= 0 ? v + F(0.5) : v - F(0.5);
    const F hi = -static_cast<F>(std::numeric_limits<I>::min());  // 2^(bits-1), exact
    if (w >= hi) return std::numeric_limits<I>::max();
    if (w <= -hi) return std::numeric_limits<I>::min();
    return static_cast<I>(w);
  } else {
    const F w = v + F(0.5);
    if (!(w > 0)) return 0;
    const F hi = static_cast<F>(std::numeric_limits<I>::max()) + F(1);  // 2^bits, exact
    if (w >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(w);
  }
}

// Converts a finished sum into the element type. `full`: for the fixed-point
// types the weight sum s is a multiple of the total (every weighted row
// present), which selects the rounding shift; for the real types no tap was
// missing. s is the sum of the weights of the taps present.
template <class T>
inline T FinishColumn(typename GaussTraits<T>::A acc, bool full, typename GaussTraits<T>::S s) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return static_cast<T>(full ? (acc + 128u) >> 8 : (acc + s / 2) / s);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return static_cast<T>(full ? (acc + 32768u) >> 16 : (acc + s / 2) / s);
  } else if constexpr (std::is_same_v<T, float>) {
    return full ? acc : acc / s;
  } else if constexpr (std::is_same_v<T, double>) {
    return acc / s;
  } else {
    return RoundSaturate<T>(acc / s);
  }
}

// The taps of one output row of the vertical pass: the rows present, in
// kernel order, with their weights.
template <class T>
struct ColumnTaps {
  using W = typename GaussTraits<T>::W;
  const uint8_t* const* rows;
  const W* weights;
  int count;
  bool full;
  typename GaussTraits<T>::S sum;
};

// Scalar column kernel: output elements from..to-1 of one row. Blocks of
// columns accumulate in a local array, tap after tap in kernel order.
template <class T>
void ConvolveColumnRowScalar(uint8_t* out, const ColumnTaps<T>& t, int64_t from, int64_t to) {
  using A = typename GaussTraits<T>::A;
  constexpr int kBlock = 64;
  alignas(16) A acc[kBlock];
  for (int64_t x0 = from; x0 < to; x0 += kBlock) {
    const int m = static_cast<int>(to - x0 < kBlock ? to - x0 : kBlock);
    for (int j = 0; j < m; ++j) acc[j] = 0;
    for (int k = 0; k < t.count; ++k) {
      const uint8_t* row = t.rows[k] + x0 * static_cast<int64_t>(sizeof(T));
      const A w = static_cast<A>(t.weights[k]);
      for (int j = 0; j < m; ++j)
        acc[j] = static_cast<A>(acc[j] + w * static_cast<A>(Ld<T>(row, j)));
    }
    uint8_t* o = out + x0 * static_cast<int64_t>(sizeof(T));
    for (int j = 0; j < m; ++j) St<T>(o, j, FinishColumn<T>(acc[j], t.full, t.sum));
  }
}

// Vector column kernels: compute output elements 0 .. n - 1 of one row for
// some n <= width (whole vector blocks) and return n; the scalar kernel does
// the rest. Types without one, and ZV_SCALAR_ONLY builds, return 0. The
// output row must not share memory with the rows read: a kernel may write
// an element twice, the second time after reading the rows again.
template <class T>
inline int64_t ConvolveColumnRowVector(uint8_t*, const ColumnTaps<T>&, int64_t) {
  return 0;
}
template <>
int64_t ConvolveColumnRowVector<uint8_t>(uint8_t* out, const ColumnTaps<uint8_t>& t, int64_t width);
template <>
int64_t ConvolveColumnRowVector<uint16_t>(uint8_t* out, const ColumnTaps<uint16_t>& t,
                                          int64_t width);
template <>
int64_t ConvolveColumnRowVector<float>(uint8_t* out, const ColumnTaps<float>& t, int64_t width);
template <>
int64_t ConvolveColumnRowVector<double>(uint8_t* out, const ColumnTaps<double>& t, int64_t width);

// The kernels behind ConvolveColumnRowVector, by instruction set, so that
// each can be checked against the scalar kernel: SSE2, AVX2 and AVX-512 for
// TYP_UINT8 (symmetric windows with every tap present, rows of at least one
// block; 0 otherwise and when the processor lacks the instructions), and
// AVX for the real types (0 when the processor lacks AVX). All return 0 in
// scalar-only builds.
int64_t ConvolveColumnRowSse2(uint8_t* out, const ColumnTaps<uint8_t>& t, int64_t width);
int64_t ConvolveColumnRowSse2(uint8_t* out, const ColumnTaps<uint16_t>& t, int64_t width);
int64_t ConvolveColumnRowSse2(uint8_t* out, const ColumnTaps<float>& t, int64_t width);
int64_t ConvolveColumnRowSse2(uint8_t* out, const ColumnTaps<double>& t, int64_t width);
int64_t ConvolveColumnRowAvx2(uint8_t* out, const ColumnTaps<uint8_t>& t, int64_t width);
int64_t ConvolveColumnRowAvx512(uint8_t* out, const ColumnTaps<uint8_t>& t, int64_t width);
int64_t ConvolveColumnRowAvx(uint8_t* out, const ColumnTaps<float>& t, int64_t width);
int64_t ConvolveColumnRowAvx(uint8_t* out, const ColumnTaps<double>& t, int64_t width);
bool AvxAvailable();
bool Avx2Available();
bool Avx512Available();

// One output row of the vertical pass: vector blocks, then the scalar tail.
template <class T>
inline void ConvolveColumnRow(uint8_t* out, const ColumnTaps<T>& t, int64_t width) {
  const int64_t done = ConvolveColumnRowVector<T>(out, t, width);
  ConvolveColumnRowScalar<T>(out, t, done, width);
}

// Multipliers of the exact division (acc + s / 2) / s of TYP_UINT8 sums for
// 2 <= s <= 255 and 0 <= acc <= 255 s: the result is
// (acc + ((acc * m) >> 16) + 2^(l - 1)) >> l in 16-bit arithmetic.
inline void ReciprocalU8(uint32_t s, uint16_t* m, int* l) {
  int bits = 0;
  for (uint32_t v = s - 1; v; v >>= 1) ++bits;
  *l = bits;
  *m = static_cast<uint16_t>((((uint32_t{1} << bits) - s) * 65536u + (s >> (s & 1))) / s);
}

// One row of the horizontal pass (types with kHasRowPass): `width` pixels
// of `channels` interleaved elements; border_values holds one element per
// channel. Under BO_IGNORE the r pixels beyond both ends are read.
template <class T>
void GaussConvolveRow(uint8_t* dst, const uint8_t* src, const typename GaussTraits<T>::W* kernel,
                      int width, int r, int channels, int border, const uint8_t* border_values) {
  using W = typename GaussTraits<T>::W;
  using A = std::conditional_t<GaussTraits<T>::kFixed, uint32_t, W>;
  using S = typename GaussTraits<T>::S;
  const int64_t C = channels, n = width, taps = 2 * static_cast<int64_t>(r) + 1;
  const auto finish = [](A acc, bool missing, S s) -> T {
    if constexpr (GaussTraits<T>::kFixed) {
      (void)missing;
      if (s == 0) return 0;
      return static_cast<T>(s == GaussTraits<T>::kTotal ? (acc + s / 2) >> (sizeof(T) * 8)
                                                        : (acc + s / 2) / s);
    } else {
      if (!missing) return acc;
      return s == 0 ? T(0) : acc / s;
    }
  };
  // Interior: every tap inside the row (all of it under BO_IGNORE).
  const int64_t e0 = border == BO_IGNORE ? 0 : r * C;
  const int64_t e1 = border == BO_IGNORE ? n * C : (n - r) * C;
  for (int64_t e = e0; e < e1; ++e) {
    A acc = 0;
    for (int64_t k = 0; k < taps; ++k)
      acc = static_cast<A>(acc +
                           static_cast<A>(kernel[k]) * static_cast<A>(Ld<T>(src, e + (k - r) * C)));
    St<T>(dst, e, finish(acc, false, S(GaussTraits<T>::kTotal)));
  }
  if (border == BO_IGNORE) return;
  // Ends: the pixels whose window reaches beyond the row.
  const int64_t left = n < r ? n : r;
  const int64_t right = left > n - r ? left : n - r;
  const auto edge = [&](int64_t x) {
    for (int64_t c = 0; c < C; ++c) {
      A acc = 0;
      S s = 0;
      bool missing = false;
      for (int64_t k = 0; k < taps; ++k) {
        const int64_t i = BorderSample(x - r + k, n, border);
        if (i == kSampleNone) {
          missing = true;
          continue;
        }
        const T v = i == kSampleConstant ? Ld<T>(border_values, c) : Ld<T>(src, i * C + c);
        acc = static_cast<A>(acc + static_cast<A>(kernel[k]) * static_cast<A>(v));
        s = static_cast<S>(s + static_cast<S>(kernel[k]));
      }
      St<T>(dst, x * C + c, finish(acc, missing, s));
    }
  };
  for (int64_t x = 0; x < left; ++x) edge(x);
  for (int64_t x = right; x < n; ++x) edge(x);
}

}  // namespace filter
}  // namespace rax
