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

// The kernel radius of a standard deviation: max(1, trunc(3 sigma + 0.5)) in
// double. False (r untouched) for a NaN or negative sigma and for one whose
// radius does not fit an int.
inline bool GaussRadius(double sigma, int* r) {
  if (!(sigma >= 0)) return false;
  const double v = 3.0 * sigma + 0.5;
  if (!(v < 2147483648.0)) return false;
  const int t = static_cast<int>(v);
  *r = t < 1 ? 1 : t;
  return true;
}

}  // namespace filter
}  // namespace rax
