// Shared test images: an owned buffer with padded rows whose padding is
// filled with a known canary, builders for random contents, views (regions
// of a larger image, rows running upwards), pixel comparison that names the
// first differing pixel, and a gtest matcher that prints status names.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

namespace zv_test {

// An image on a test-owned heap buffer (never AllocRaxImage's), so any
// descriptor derived from it may be freed or not without consequence. Copies
// and views share the buffer.
//
// Layout of a new image: `pad` canary bytes after each row's line size, and
// 16 canary bytes before the first and after the last row; in one-bit
// images the bits after the last pixel of a row are canary bits as well.
// PaddingUntouched() checks that every canary bit still holds its value.
class TestImage {
 public:
  RaxImg img{};  // the descriptor under test; pass &img to the library

  TestImage() = default;

  // A new image with every pixel random. Integers take their full range;
  // reals are finite (REAL16 patterns never have an all-ones exponent).
  // A negative pad is taken as 0.
  static TestImage Random(int type, int width, int height, int channels, int pad = 0,
                          uint32_t seed = 1);
  // A new image of the given type and size with every pixel byte `value`.
  static TestImage Filled(int type, int width, int height, int channels, int pad,
                          uint8_t value);
  // A new image with the size, type and channels of `other`, pixels random
  // (seeded from `seed`), rows padded by `pad`.
  static TestImage Like(const TestImage& other, int pad = 0, uint32_t seed = 7);
  // A deep copy of the pixels of any valid descriptor, into a new padded
  // image (the copy is done element by element, not by the library).
  static TestImage CopyOf(const RaxImg& src, int pad = 0);

  // A view of the rectangle (shares the buffer). x must fall on a byte for
  // one-bit images.
  TestImage View(int x, int y, int width, int height) const;
  // The same pixels read bottom row first: pScan0 at the last row and the
  // stride negated (shares the buffer).
  TestImage Flipped() const;

  int type() const { return GetRaxImageType(&img); }
  int width() const { return img.width; }
  int height() const { return img.height; }
  int channels() const { return img.channels; }
  uint8_t* Row(int y) const { return img.pScan0 + static_cast<int64_t>(y) * img.stride; }

  // Element c of pixel (x, y) as its raw bits (zero-extended); for one-bit
  // images 0 or 1.
  uint64_t Raw(int x, int y, int c = 0) const { return RawElement(img, x, y, c); }
  void SetRaw(int x, int y, int c, uint64_t bits) { SetRawElement(img, x, y, c, bits); }
  // Typed element access (memcpy, so rows need not be aligned).
  template <class T>
  T At(int x, int y, int c = 0) const {
    T v;
    std::memcpy(&v, ElementAddress(x, y, c), sizeof(T));
    return v;
  }
  template <class T>
  void Set(int x, int y, int c, T v) {
    std::memcpy(ElementAddress(x, y, c), &v, sizeof(T));
  }

  // True when every canary bit of the underlying buffer keeps its value.
  bool PaddingUntouched() const;

  static uint64_t RawElement(const RaxImg& img, int x, int y, int c);
  static void SetRawElement(const RaxImg& img, int x, int y, int c, uint64_t bits);

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> canary_mask;  // per byte: bits that must not change
    std::vector<uint8_t> expected;     // their values
  };
  static TestImage Make(int type, int width, int height, int channels, int pad);
  uint8_t* ElementAddress(int x, int y, int c) const;

  std::shared_ptr<Buffer> buf_;
};

// Success when both descriptors have the same size, channels and element
// type and equal pixels (bitwise); otherwise names the first differing
// element. Bytes outside the pixels are not compared.
::testing::AssertionResult SamePixels(const RaxImg& a, const RaxImg& b);
inline ::testing::AssertionResult SamePixels(const TestImage& a, const TestImage& b) {
  return SamePixels(a.img, b.img);
}
inline bool operator==(const TestImage& a, const TestImage& b) {
  return static_cast<bool>(SamePixels(a.img, b.img));
}
inline bool operator!=(const TestImage& a, const TestImage& b) { return !(a == b); }

// Short description for gtest output: type, size, stride.
std::string Describe(const RaxImg& img);
void PrintTo(const TestImage& t, std::ostream* os);

// EXPECT_THAT(rc, IsStatus(BAD_ARGS)) prints both statuses by name.
MATCHER_P(IsStatus, expected,
          std::string(negation ? "is not " : "is ") + RaxErrToString(expected)) {
  *result_listener << "which is " << RaxErrToString(arg) << " (" << arg << ")";
  return arg == expected;
}
#define EXPECT_RAX_OK(call) EXPECT_THAT((call), ::zv_test::IsStatus(NO_ERRORS))
#define ASSERT_RAX_OK(call) ASSERT_THAT((call), ::zv_test::IsStatus(NO_ERRORS))

}  // namespace zv_test
