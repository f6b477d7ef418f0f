// The arithmetic of box shrinking, one trait per element type: what a group
// sums into, how an element joins the sum and how the mean is written.
// The vertical kernel is the only loop over rows; horizontal shrinking runs
// it on a transposed image.
#pragma once

#include <cstdint>
#include <type_traits>

#include "image/core/detail/element_types.h"
#include "image/resample/detail/resample_util.h"

namespace rax {
namespace resample {

// Division-free mean of 8-bit groups of n <= 127 rows: for every sum
// S <= 255 n, (S + ((S A) >> 16) + h) >> l == (S + n / 2) / n, where l is
// the bit length of n - 1 and h = 2^(l-1) (A = h = l = 0 for n = 1, and
// A = 1 for n = 2). One form without a branch for every n, so that a row of
// means vectorizes.
struct U8Reciprocal {
  uint32_t n = 1, a = 0, l = 0, h = 0;
  explicit U8Reciprocal(uint32_t count) : n(count) {
    if (n < 1) return;
    while ((1u << l) <= n - 1) ++l;
    const uint32_t r = n % 2 == 0 ? n : (n - 1) / 2;
    a = (((1u << l) - n) * 65536u + r) / n;
    h = l > 0 ? 1u << (l - 1) : 0;
  }
  uint32_t Mean(uint32_t s) const { return (s + ((s * a) >> 16) + h) >> l; }
};

// Rounded mean of integer sums: halves up for unsigned, away from zero for
// signed types.
template <class Acc>
inline Acc RoundedMean(Acc s, Acc n) {
  const Acc h = n / 2;
  if constexpr (std::is_signed_v<Acc>) return s >= 0 ? (s + h) / n : (s - h) / n;
  else return (s + h) / n;
}

// Sum type and mean of each element type. Wide: the 32-bit form of the
// 8-bit types for groups that may exceed 127 rows.
template <class T, bool Wide = false>
struct ShrinkArith;

template <bool Wide>
struct ShrinkArith<uint8_t, Wide> {
  using Acc = std::conditional_t<Wide, uint32_t, uint16_t>;
  struct Divider {
    U8Reciprocal r;
    uint32_t n;
    explicit Divider(int64_t count) : r(static_cast<uint32_t>(Wide ? 1 : count)),
                                      n(static_cast<uint32_t>(count)) {}
  };
  static Acc Join(uint8_t v) { return v; }
  static uint8_t Mean(Acc s, const Divider& d) {
    if constexpr (Wide) return static_cast<uint8_t>((s + d.n / 2) / d.n);
    else return static_cast<uint8_t>(d.r.Mean(s));
  }
};

template <bool Wide>
struct ShrinkArith<int8_t, Wide> {
  using Acc = std::conditional_t<Wide, int32_t, int16_t>;
  struct Divider {
    Acc n;
    explicit Divider(int64_t count) : n(static_cast<Acc>(count)) {}
  };
  static Acc Join(int8_t v) { return v; }
  static int8_t Mean(Acc s, const Divider& d) {
    return static_cast<int8_t>(RoundedMean<int32_t>(s, d.n));
  }
};

// 16- and 32-bit integers: sums twice as wide, rounded integer means.
template <class T, class A>
struct IntegerShrinkArith {
  using Acc = A;
  struct Divider {
    A n;
    explicit Divider(int64_t count) : n(static_cast<A>(count)) {}
  };
  static A Join(T v) { return v; }
  static T Mean(A s, const Divider& d) { return static_cast<T>(RoundedMean<A>(s, d.n)); }
};
template <bool W> struct ShrinkArith<uint16_t, W> : IntegerShrinkArith<uint16_t, uint32_t> {};
template <bool W> struct ShrinkArith<int16_t, W> : IntegerShrinkArith<int16_t, int32_t> {};
template <bool W> struct ShrinkArith<uint32_t, W> : IntegerShrinkArith<uint32_t, uint64_t> {};
template <bool W> struct ShrinkArith<int32_t, W> : IntegerShrinkArith<int32_t, int64_t> {};

// Reals divide in their own precision, the count converted to that type.
template <class T>
struct RealShrinkArith {
  using Acc = T;
  struct Divider {
    T n;
    explicit Divider(int64_t count) : n(static_cast<T>(count)) {}
  };
  static T Join(T v) { return v; }
  static T Mean(T s, const Divider& d) { return s / d.n; }
};
template <bool W> struct ShrinkArith<float, W> : RealShrinkArith<float> {};
template <bool W> struct ShrinkArith<double, W> : RealShrinkArith<double> {};

// 64-bit integers sum in double and truncate the mean toward zero.
template <class T>
struct Int64ShrinkArith {
  using Acc = double;
  struct Divider {
    double n;
    explicit Divider(int64_t count) : n(static_cast<double>(count)) {}
  };
  static double Join(T v) { return static_cast<double>(v); }
  static T Mean(double s, const Divider& d) { return TruncSaturate<T>(s / d.n); }
};
template <bool W> struct ShrinkArith<int64_t, W> : Int64ShrinkArith<int64_t> {};
template <bool W> struct ShrinkArith<uint64_t, W> : Int64ShrinkArith<uint64_t> {};

// The three-to-one mean of consecutive elements a, b, c (a + b first).
template <class T>
inline T ThreeToOne(T a, T b, T c) {
  if constexpr (std::is_floating_point_v<T>) {
    return (a + b + c) / T(3);
  } else if constexpr (sizeof(T) <= 4) {
    const int64_t s = int64_t{a} + b + c;
    return static_cast<T>(s >= 0 ? (s + 1) / 3 : (s - 1) / 3);
  } else {
    // Exact in 64 bits: thirds of each value, then the rounded third of the
    // remainders. The remainders keep their values' signs, so the sign of
    // their sum decides the direction of the rounding.
    const T q = a / 3 + b / 3 + c / 3;
    const int r = static_cast<int>(a % 3) + static_cast<int>(b % 3) + static_cast<int>(c % 3);
    if constexpr (std::is_signed_v<T>) return q + (r >= 0 ? (r + 1) / 3 : (r - 1) / 3);
    else return q + static_cast<T>((r + 1) / 3);
  }
}

}  // namespace resample
}  // namespace rax
