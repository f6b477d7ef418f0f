// Helpers shared by the resampling kernels: float-to-integer conversions
// that never leave the target's range (element access and scratch memory
// come from the image core).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "image/core/detail/kernel_memory.h"
#include "image/core/rax_image.h"

// The SSE2 row kernels exist unless the build asks for the scalar ones alone;
// every one of them has a scalar twin that gives the same bits.
#if defined(__SSE2__) && !(defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY)
#define ZV_RESAMPLE_SSE2 1
#else
#define ZV_RESAMPLE_SSE2 0
#endif

namespace rax {
namespace resample {

// Truncates a real toward zero into the integer type I, saturating values
// beyond its range (a sum of rounded weights can pass the largest value by
// an ulp) and giving 0 for NaN, so no conversion is undefined.
template <class I, class F>
inline I TruncSaturate(F v) {
  static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>, "integer from real");
  // Both limits are powers of two, exact in every real type.
  constexpr F kUpper = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * F(2);
  constexpr F kLower = static_cast<F>(std::numeric_limits<I>::min());
  if (!(v == v)) return 0;
  if (v >= kUpper) return std::numeric_limits<I>::max();
  if (v <= kLower) return std::numeric_limits<I>::min();  // trunc(v) >= min otherwise
  return static_cast<I>(v);
}

inline bool HasPixels(const RaxImg* img) { return AssureRaxImageIsEmpty(img) == 1; }

// The opening check of every entry: dst, then src, must be valid
// descriptors; the first failing status is returned.
inline RaxErr CheckValidPair(const RaxImg* dst, const RaxImg* src) {
  int rc = AssureRaxImageIsValid(dst);
  if (rc < 0) return static_cast<RaxErr>(rc);
  rc = AssureRaxImageIsValid(src);
  return rc < 0 ? static_cast<RaxErr>(rc) : NO_ERRORS;
}

}  // namespace resample
}  // namespace rax
