// Rounding of the refinder's geometry.
#pragma once

#include <cmath>
#include <cstdint>

namespace vl {
namespace refinder {
namespace detail {

// Halves go away from zero (2.5 -> 3, -2.5 -> -3). Written out rather than
// left to a library default, since the result decides which pixel rows are
// touched. The fraction v - trunc(v) is exact in double, so values just
// below a half are not pushed over it. Non-finite values pass unchanged.
inline double RoundHalfAwayFromZero(double v) {
  const double t = std::trunc(v);
  return std::fabs(v - t) >= 0.5 ? t + std::copysign(1.0, v) : t;
}

// Geometry converted to integers, held to [lo, hi]: corners met by nearly
// parallel lines may lie far outside any picture, and an out-of-range
// conversion would be undefined. Truncates toward zero; NaN gives 0.
inline int64_t TruncClamped(double v, int64_t lo, int64_t hi) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(std::trunc(v));
}
inline int32_t TruncToInt32(double v) {
  return static_cast<int32_t>(TruncClamped(v, INT32_MIN, INT32_MAX));
}
inline int32_t RoundToInt32(double v) { return TruncToInt32(RoundHalfAwayFromZero(v)); }

}  // namespace detail
}  // namespace refinder
}  // namespace vl
