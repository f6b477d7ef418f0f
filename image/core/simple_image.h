// An image value that owns its pixels, and the throwing region view used by
// the engine code above the image library.
#pragma once

#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"

namespace vl {
namespace utils {

// Owns a buffer allocated by the image library and frees it when destroyed.
// Copies are deep. An image made from a descriptor without pixels is empty:
// all descriptor fields zero, no buffer.
class SimpleImage {
 public:
  SimpleImage() : img_() {}
  // Allocates an image of the same size, element type and channel count
  // (rows aligned to 16) and copies the pixels. Throws std::runtime_error
  // "Failed to create SimpleImage for RaxImg ref" when that fails.
  explicit SimpleImage(const RaxImg& src);
  // Throws std::runtime_error "Failed to copy SimpleImage contents".
  SimpleImage(const SimpleImage& other);
  // A source with pixels is copied ("Failed to assign SimpleImage contents"
  // on failure, this image unchanged); an empty source empties this image.
  SimpleImage& operator=(const SimpleImage& other);
  SimpleImage(SimpleImage&& other) noexcept;
  SimpleImage& operator=(SimpleImage&& other) noexcept;
  ~SimpleImage();

  // The owned descriptor; pass it to library functions that read or write
  // pixels (its header must not be changed).
  const RaxImg* Get() const { return &img_; }
  RaxImg* Get() { return &img_; }
  bool IsEmpty() const { return img_.pScan0 == nullptr; }

 private:
  RaxImg img_;
};

// A descriptor that views `rect` of `src` (no copy; bounds checked).
// Throws std::invalid_argument "Bad image region." when the region cannot
// be made.
RaxImg GetRaxImageRegionOrThrow(const RaxImg& src, const vl::rect2<int>& rect);

}  // namespace utils
}  // namespace vl
