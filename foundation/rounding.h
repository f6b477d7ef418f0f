// Rounding of real values to whole numbers, for the engines' geometry.
//
// Halves go away from zero here (2.5 -> 3, -2.5 -> -3), written out rather
// than left to a library default: the engines' sizes and positions were
// fixed this way, and std::round's neighbours (lrint, nearbyint) round
// halves to even under the default mode.
#pragma once

#include <cmath>
#include <cstdint>

namespace vl {
namespace utils {

// The fraction v - trunc(v) is exact in double, so values just below a half
// are not pushed over it (v + 0.5 would turn 0.49999999999999994 into 1).
// Non-finite values pass unchanged.
inline double RoundHalfAwayFromZero(double v) {
  const double t = std::trunc(v);
  return std::fabs(v - t) >= 0.5 ? t + std::copysign(1.0, v) : t;
}

// Truncates toward zero and holds the result to [lo, hi]; NaN gives 0. A
// real value outside the integer range would make the conversion undefined.
inline int64_t TruncClamped(double v, int64_t lo, int64_t hi) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(std::trunc(v));
}

inline int32_t TruncToInt32(double v) {
  return static_cast<int32_t>(TruncClamped(v, INT32_MIN, INT32_MAX));
}

// Half away from zero, saturated to the int32 range; NaN gives 0.
inline int32_t RoundToInt32(double v) { return TruncToInt32(RoundHalfAwayFromZero(v)); }

}  // namespace utils
}  // namespace vl
