// Small helpers shared by the kernels of the filter module: element loads
// and stores through memcpy (rows of views promise no alignment for their
// element type), 16-byte aligned scratch memory and the Gaussian radius.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rax {
namespace filter {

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

// Scratch memory aligned to 16 bytes, released with the object; ok() is
// false when the allocation failed (or nothing was asked for).
class Scratch {
 public:
  explicit Scratch(int64_t bytes)
      : p_(bytes > 0 && bytes < (int64_t{1} << 47)
               ? std::aligned_alloc(16, static_cast<size_t>((bytes + 15) & ~int64_t(15)))
               : nullptr) {}
  ~Scratch() { std::free(p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  template <class T>
  T* as() const {
    return static_cast<T*>(p_);
  }
  bool ok() const { return p_ != nullptr; }

 private:
  void* p_;
};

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
