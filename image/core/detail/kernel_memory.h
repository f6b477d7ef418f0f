// Memory helpers shared by the kernels of the image library: element loads
// and stores through memcpy, and 16-byte aligned scratch memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rax {

// Rows of views promise no alignment for their element type, so elements
// move through memcpy; the compiler turns these into plain (vector) loads
// and stores.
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
// One element at a byte address.
template <class T>
inline T Load(const uint8_t* p) {
  return Ld<T>(p, 0);
}
template <class T>
inline void Store(uint8_t* p, T v) {
  St<T>(p, 0, v);
}

// Scratch memory aligned to 16 bytes, released with the object. A request
// of zero bytes is not a failure: ok() holds and no memory is taken.
class Scratch {
 public:
  explicit Scratch(int64_t bytes) : zero_(bytes <= 0) {
    if (bytes > 0 && bytes <= INT64_MAX - 15)
      p_ = std::aligned_alloc(16, static_cast<size_t>((bytes + 15) & ~int64_t(15)));
  }
  ~Scratch() { std::free(p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  template <class T>
  T* as() const {
    return static_cast<T*>(p_);
  }
  bool ok() const { return zero_ || p_ != nullptr; }

 private:
  void* p_ = nullptr;
  bool zero_;
};

}  // namespace rax
