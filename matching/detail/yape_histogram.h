// The last step of a YAPE orientation, shared with its tests: from a 36-bin
// histogram of gradient directions to an angle.
#pragma once

#include <cstdint>

namespace features {
namespace detail {

constexpr int kYapeOrientationBins = 36;

// Smooths the histogram circularly (1 4 6 4 1 over 16, unsigned), takes the
// last bin of maximal value and refines it by the parabola through it and
// its two neighbours (no offset when the parabola is flat). Returns the
// angle in radians, in [0, 2 pi).
float YapeHistogramOrientation(const uint32_t (&hist)[kYapeOrientationBins]);

}  // namespace detail
}  // namespace features
