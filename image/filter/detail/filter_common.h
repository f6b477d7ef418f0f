// Small helpers shared by the kernels of the filter module: the Gaussian
// radius (element access and scratch memory come from the image core).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/core/detail/kernel_memory.h"

namespace rax {
namespace filter {

// Radii beyond this make the taps' 32-bit index product i * i overflow; no
// real smoothing comes near, but a damaged model or configuration could ask
// for one and make a pass allocate and convolve without end.
constexpr int kMaxGaussRadius = 46340;

// The kernel radius of a standard deviation: max(1, trunc(3 sigma + 0.5)) in
// double. False (r untouched) for a NaN or negative sigma and for one whose
// radius exceeds kMaxGaussRadius.
inline bool GaussRadius(double sigma, int* r) {
  if (!(sigma >= 0)) return false;
  const double v = 3.0 * sigma + 0.5;
  if (!(v < kMaxGaussRadius + 1.0)) return false;
  const int t = static_cast<int>(v);
  *r = t < 1 ? 1 : t;
  return true;
}

}  // namespace filter
}  // namespace rax
