// Rounding of the refinder's geometry.
#pragma once

#include <cmath>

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

}  // namespace detail
}  // namespace refinder
}  // namespace vl
