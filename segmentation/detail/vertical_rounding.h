// Conversions of the vertical segmentator from double to int.
#pragma once

#include <cmath>
#include <limits>

namespace vsg {
namespace detail {

// Truncation toward zero, saturated to int where the value lies beyond it;
// NaN gives 0. The plain cast is undefined out of range, and configured
// factors can push products there.
inline int TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  if (v >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace detail
}  // namespace vsg
