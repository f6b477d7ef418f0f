// Float-to-integer conversions of the detector library. A conversion of a
// value outside the target range is undefined in C++, so every one is
// range-checked here.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vjdetect_detail {

// trunc(v) when it fits 32 bits; false otherwise (NaN included).
inline bool TruncToInt32(double v, int32_t* out) {
  const double t = std::trunc(v);
  if (!(t >= std::numeric_limits<int32_t>::min() && t <= std::numeric_limits<int32_t>::max()))
    return false;
  *out = static_cast<int32_t>(t);
  return true;
}

// trunc(v + 0.5), the rounding of every size and step in this library.
inline bool RoundHalfUpToInt32(double v, int32_t* out) { return TruncToInt32(v + 0.5, out); }

// trunc(v) clamped to the 32-bit range; NaN gives 0. For record
// coordinates, which only leave the range for absurd window sizes.
inline int32_t SaturatingTrunc(double v) {
  if (std::isnan(v)) return 0;
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(v));
}

}  // namespace vjdetect_detail
