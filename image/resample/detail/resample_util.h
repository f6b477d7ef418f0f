// Helpers shared by the resampling kernels: element loads and stores that do
// not assume aligned rows, aligned scratch memory, and float-to-integer
// conversions that never leave the target's range.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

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

// Rows of views start anywhere, so elements move through memcpy; the
// compiler turns these into plain unaligned loads and stores.
template <class T>
inline T Ld(const uint8_t* row, int64_t i) {
  T v;
  std::memcpy(&v, row + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return v;
}
template <class T>
inline void St(uint8_t* row, int64_t i, T v) {
  std::memcpy(row + i * static_cast<int64_t>(sizeof(T)), &v, sizeof(T));
}

// Scratch memory aligned to 16 bytes, released with the object.
class Scratch {
 public:
  explicit Scratch(int64_t bytes)
      : p_(bytes > 0 ? std::aligned_alloc(16, static_cast<size_t>((bytes + 15) & ~int64_t(15)))
                     : nullptr),
        empty_(bytes <= 0) {}
  ~Scratch() { std::free(p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  template <class T>
  T* as() const { return static_cast<T*>(p_); }
  // True when the block exists or none was asked for.
  bool ok() const { return p_ != nullptr || empty_; }

 private:
  void* p_;
  bool empty_;
};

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

}  // namespace resample
}  // namespace rax
