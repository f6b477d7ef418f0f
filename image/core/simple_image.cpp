#include "image/core/simple_image.h"

#include <stdexcept>

namespace vl {
namespace utils {
namespace {

// A descriptor without pixels: no buffer, or no row, column or channel.
bool HasPixels(const RaxImg& img) {
  return img.pScan0 != nullptr && AssureRaxImageIsEmpty(&img) != 0;
}

// A new owned copy of `src` in `out` (zero-filled on entry); false on failure,
// with `out` left without a buffer.
bool MakeCopy(RaxImg* out, const RaxImg& src) {
  if (CloneRaxImagePrototype(out, &src, AO_ALLOCATE) < 0 || CopyRaxImage(out, &src) < 0) {
    FreeRaxImage(out);
    return false;
  }
  return true;
}

}  // namespace

SimpleImage::SimpleImage(const RaxImg& src) : img_() {
  if (HasPixels(src) && !MakeCopy(&img_, src))
    throw std::runtime_error("Failed to create SimpleImage for RaxImg ref");
}

SimpleImage::SimpleImage(const SimpleImage& other) : img_() {
  if (HasPixels(other.img_) && !MakeCopy(&img_, other.img_))
    throw std::runtime_error("Failed to copy SimpleImage contents");
}

SimpleImage& SimpleImage::operator=(const SimpleImage& other) {
  if (this == &other) return *this;
  RaxImg copy{};
  // The new pixels are made before the old ones go, so a failure leaves this
  // image as it was.
  if (HasPixels(other.img_) && !MakeCopy(&copy, other.img_))
    throw std::runtime_error("Failed to assign SimpleImage contents");
  FreeRaxImage(&img_);
  img_ = copy;
  return *this;
}

SimpleImage::SimpleImage(SimpleImage&& other) noexcept : img_(other.img_) {
  other.img_ = RaxImg{};
}

SimpleImage& SimpleImage::operator=(SimpleImage&& other) noexcept {
  if (this != &other) {
    FreeRaxImage(&img_);
    img_ = other.img_;
    other.img_ = RaxImg{};
  }
  return *this;
}

SimpleImage::~SimpleImage() { FreeRaxImage(&img_); }

RaxImg GetRaxImageRegionOrThrow(const RaxImg& src, const vl::rect2<int>& rect) {
  RaxImg region{};
  if (GetRaxImageRegion(&region, &src, rect.x, rect.y, rect.width, rect.height) < 0)
    throw std::invalid_argument("Bad image region.");
  return region;
}

}  // namespace utils
}  // namespace vl
