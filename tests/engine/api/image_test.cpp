#include "engine/api/image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/quadrangle.h"
#include "image/core/rax_image.h"
#include "tests/support/error_of.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vl {
namespace zorvek {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zv_test::ErrorOf;

// A picture filled with a pattern that differs per row, column and channel.
std::vector<uint8_t> Pattern(int width, int height, int channels, int stride) {
  std::vector<uint8_t> bytes(static_cast<size_t>(height) * stride, 0xEE);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width * channels; ++i) bytes[y * stride + i] = uint8_t(y * 53 + i * 7 + 1);
  return bytes;
}

// Compares the pixels of an Image with those of a top-down source buffer.
::testing::AssertionResult HasPixels(const Image& image, const std::vector<uint8_t>& source,
                                     int source_stride) {
  for (int y = 0; y < image.height; ++y)
    for (int i = 0; i < image.width * image.channels; ++i) {
      const uint8_t got = image.data[y * image.stride + i];
      const uint8_t want = source[y * source_stride + i];
      if (got != want)
        return ::testing::AssertionFailure()
               << "byte " << i << " of row " << y << " is " << int(got) << ", want " << int(want);
    }
  return ::testing::AssertionSuccess();
}

// The image library keeps a record of its blocks, so a forgotten buffer is
// no leak to the leak checker; whether a buffer was released is asked of the
// address sanitizer instead, which poisons freed memory. Builds without it
// cannot tell, and skip the check.
#if defined(__SANITIZE_ADDRESS__)
#define EXPECT_RELEASED(data, released) \
  EXPECT_EQ(__asan_address_is_poisoned(data) != 0, (released)) << #data
#else
#define EXPECT_RELEASED(data, released) static_cast<void>(data)
#endif

void ExpectEmpty(const Image& image) {
  EXPECT_EQ(image.data, nullptr);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 0);
  EXPECT_EQ(image.stride, 0);
  EXPECT_EQ(image.channels, 0);
  EXPECT_FALSE(image.owns_data);
}

TEST(Image, DefaultIsEmpty) { ExpectEmpty(Image()); }

TEST(Image, BufferCopyOwnsAlignedRowsAndOutlivesTheBuffer) {
  // Stride 30 (no gaps) and stride 0 describe the same 10 x 3 RGB picture.
  for (int given_stride : {30, 0}) {
    SCOPED_TRACE(given_stride);
    auto buffer = std::make_unique<std::vector<uint8_t>>(Pattern(10, 3, 3, 30));
    const std::vector<uint8_t> expected = *buffer;
    Image image(buffer->data(), uint32_t(buffer->size()), 10, 3, given_stride, 3);
    buffer.reset();  // the Image must not depend on the caller's buffer
    EXPECT_TRUE(image.owns_data);
    EXPECT_EQ(image.width, 10);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.stride, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.data) % 16, 0u);
    EXPECT_TRUE(HasPixels(image, expected, 30));
  }
}

TEST(Image, PaddedBufferBecomesAlignedRows) {
  std::vector<uint8_t> top_down = Pattern(5, 4, 1, 9);  // 4 padding bytes per row
  Image padded(top_down.data(), uint32_t(top_down.size()), 5, 4, 9, 1);
  EXPECT_EQ(padded.stride, 16);
  EXPECT_TRUE(HasPixels(padded, top_down, 9));
}

// The rows of a negative stride lie below `inp_data`, where the size says
// nothing of the caller's buffer: refused before anything is read, whether
// the data pointer is the buffer's start (an honest host's buffer, which the
// rows would run before) or its last row.
TEST(Image, NegativeStrideIsRefused) {
  struct Case {
    const char* name;
    int height;
    int data_row;  // the row of the buffer that `inp_data` points at
  };
  const Case kCases[] = {
      {"data at the buffer's start", 4, 0},
      {"data at the buffer's last row", 4, 3},
      {"one row", 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const uint32_t size = uint32_t(c.height * 9);
    auto buffer = std::make_unique<uint8_t[]>(size);
    EXPECT_EQ(ErrorOf<std::invalid_argument>(
                  [&] { Image(buffer.get() + c.data_row * 9, size, 5, c.height, -9, 1); }),
              "Image ctor: bad input data format: negative stride -9");
  }
}

// The buffer is exactly as large as the caller says, so under the address
// sanitizer any read beyond `size` is caught; one byte less must be refused.
TEST(Image, BufferSizeBoundsTheCopy) {
  struct Case {
    const char* name;
    int width, height, stride, channels;
    uint32_t span;  // bytes from the lowest to the highest pixel byte
  };
  const Case kCases[] = {
      {"solid", 10, 3, 30, 3, 90},
      {"stride 0", 10, 3, 0, 3, 90},
      {"padded rows, last row short", 5, 4, 9, 1, 32},
      {"one row", 7, 1, 0, 2, 14},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (uint32_t size : {c.span, c.span - 1}) {
      SCOPED_TRACE(size);
      auto buffer = std::make_unique<uint8_t[]>(size);
      for (uint32_t i = 0; i < size; ++i) buffer[i] = uint8_t(i);
      uint8_t* row0 = buffer.get();
      if (size == c.span) {
        Image image(row0, size, c.width, c.height, c.stride, c.channels);
        EXPECT_TRUE(image.owns_data);
        EXPECT_EQ(image.data[0], row0[0]);
      } else {
        EXPECT_EQ(ErrorOf([&] { Image(row0, size, c.width, c.height, c.stride, c.channels); }),
                  "Image ctor: buffer of " + std::to_string(size) + " bytes is smaller than the " +
                      std::to_string(c.span) + " bytes the picture spans");
      }
    }
  }
}

TEST(Image, LibraryRefusalsQuoteTheFailingCall) {
  uint8_t bytes[64] = {};
  const std::string wrap =
      "Call of [WrapAlignedBufferWithRaxImage( &input_raximg, inp_data, inp_width, inp_height, "
      "inp_channels, TYP_UINT8, inp_stride)] from [vl::zorvek::Image::Image(";
  EXPECT_THAT(ErrorOf([] { Image(nullptr, 64u, 2, 2, 0, 1); }),
              AllOf(StartsWith(wrap), EndsWith("] failed with error BAD_ARGS")));
  EXPECT_THAT(ErrorOf([&] { Image(bytes, 64u, -1, 2, 0, 1); }),
              AllOf(StartsWith(wrap), EndsWith("] failed with error BAD_ARGS")));
  // A stride shorter than a row passes the wrap and is refused by the copy.
  EXPECT_THAT(ErrorOf([&] { Image(bytes, 64u, 4, 3, 2, 3); }),
              AllOf(StartsWith("Call of [CopyRaxImage(&wrapped_raximg, &input_raximg)] from "
                               "[vl::zorvek::Image::Image("),
                    EndsWith("] failed with error BAD_ARGS")));
}

TEST(Image, ZeroSizedPictureOwnsNothingAndCopiesToEmpty) {
  uint8_t bytes[8] = {};
  Image zero(bytes, 8u, 4, 0, 0, 1);
  EXPECT_EQ(zero.data, nullptr);
  EXPECT_TRUE(zero.owns_data);

  const Image copy(zero);
  ExpectEmpty(copy);

  std::vector<uint8_t> pixels = Pattern(2, 2, 1, 2);
  Image target(pixels.data(), 4u, 2, 2, 2, 1);
  target = zero;
  ExpectEmpty(target);
}

TEST(Image, CopyOfOwningImageIsDeepAndIndependent) {
  std::vector<uint8_t> pixels = Pattern(6, 5, 3, 18);
  auto original = std::make_unique<Image>(pixels.data(), uint32_t(pixels.size()), 6, 5, 18, 3);
  const Image copy(*original);
  EXPECT_TRUE(copy.owns_data);
  EXPECT_NE(copy.data, original->data);
  EXPECT_EQ(copy.stride, original->stride);
  original->data[0] ^= 0xFF;  // a write to one must not show in the other
  const uint8_t* const original_data = original->data;
  original.reset();
  EXPECT_RELEASED(original_data, true);
  EXPECT_RELEASED(copy.data, false);
  EXPECT_TRUE(HasPixels(copy, pixels, 18));
}

TEST(Image, CopyOfBorrowingImageSharesTheBuffer) {
  std::vector<uint8_t> pixels = Pattern(4, 2, 1, 4);
  const Image view(pixels.data(), 4, 2, 4, 1, false);
  const Image copy(view);
  EXPECT_EQ(copy.data, pixels.data());
  EXPECT_FALSE(copy.owns_data);
  EXPECT_EQ(copy.width, 4);
  EXPECT_EQ(copy.height, 2);
  EXPECT_EQ(copy.stride, 4);
  EXPECT_EQ(copy.channels, 1);
}

TEST(Image, AssignmentReleasesTargetAndCopiesBySourceOwnership) {
  std::vector<uint8_t> pixels = Pattern(3, 3, 2, 6);
  const Image owning(pixels.data(), uint32_t(pixels.size()), 3, 3, 6, 2);
  const Image view(pixels.data(), 3, 3, 6, 2, false);

  // Owning over owning: the old buffer is released and a new one made.
  std::vector<uint8_t> other = Pattern(5, 1, 1, 5);
  Image target(other.data(), 5u, 5, 1, 0, 1);
  const uint8_t* const old_data = target.data;
  target = owning;
  EXPECT_RELEASED(old_data, true);
  EXPECT_TRUE(target.owns_data);
  EXPECT_NE(target.data, owning.data);
  EXPECT_EQ(target.width, 3);
  EXPECT_TRUE(HasPixels(target, pixels, 6));

  // Borrowing over owning: the target becomes a second view.
  const uint8_t* const deep_data = target.data;
  target = view;
  EXPECT_RELEASED(deep_data, true);
  EXPECT_FALSE(target.owns_data);
  EXPECT_EQ(target.data, pixels.data());

  // Owning over borrowing: a deep copy again.
  target = owning;
  EXPECT_TRUE(target.owns_data);
  EXPECT_NE(target.data, pixels.data());
  EXPECT_TRUE(HasPixels(target, pixels, 6));
}

TEST(Image, SelfAssignmentChangesNothing) {
  std::vector<uint8_t> pixels = Pattern(3, 2, 1, 3);
  Image image(pixels.data(), uint32_t(pixels.size()), 3, 2, 3, 1);
  uint8_t* const before = image.data;
  Image& alias = image;
  image = alias;
  EXPECT_EQ(image.data, before);
  EXPECT_TRUE(image.owns_data);
  EXPECT_TRUE(HasPixels(image, pixels, 3));
}

TEST(Image, AdoptsAndFreesALibraryBuffer) {
  RaxImg allocated = {};
  ASSERT_EQ(NewRaxImagePrototype(&allocated, 7, 2, 3, TYP_UINT8), NO_ERRORS);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 21; ++i) allocated.pScan0[y * allocated.stride + i] = uint8_t(y + i);
  auto adopter = std::make_unique<Image>(allocated.pScan0, 7, 2, allocated.stride, 3, true);
  const Image copy(*adopter);
  EXPECT_NE(copy.data, adopter->data);
  EXPECT_EQ(copy.data[allocated.stride + 20], 21);
  adopter.reset();
  EXPECT_RELEASED(allocated.pScan0, true);

  // A borrowing Image frees nothing.
  allocated = RaxImg{};
  ASSERT_EQ(NewRaxImagePrototype(&allocated, 7, 2, 3, TYP_UINT8), NO_ERRORS);
  { Image borrower(allocated.pScan0, 7, 2, allocated.stride, 3, false); }
  EXPECT_RELEASED(allocated.pScan0, false);
  EXPECT_EQ(FreeRaxImage(&allocated), NO_ERRORS);
}

// Images that claim to own a buffer they cannot describe, so that each step of
// the deep copy can be made to fail. The library only forgets such buffers.
TEST(Image, FailedCopiesNameTheirCallAndLeaveTheTargetEmpty) {
  uint8_t bytes[64] = {};
  const Image bad_size(bytes, -1, 2, 8, 1, true);
  const Image bad_stride(bytes, 4, 3, 2, 3, true);

  EXPECT_THAT(ErrorOf([&] { Image copy(bad_size); }),
              AllOf(StartsWith("Call of [WrapAlignedBufferWithRaxImage( &wrapped_copy, copy.data, "
                               "copy.width, copy.height, copy.channels, TYP_UINT8, copy.stride)] "
                               "from ["),
                    HasSubstr("vl::zorvek::Image::Image(const vl::zorvek::Image"),
                    EndsWith("] failed with error BAD_ARGS")));
  EXPECT_THAT(ErrorOf([&] { Image copy(bad_stride); }),
              StartsWith("Call of [CopyRaxImage(&wrapped_raximg, &wrapped_copy)] from ["));

  std::vector<uint8_t> pixels = Pattern(3, 3, 1, 3);
  Image target(pixels.data(), uint32_t(pixels.size()), 3, 3, 3, 1);
  const uint8_t* const old_data = target.data;
  EXPECT_THAT(ErrorOf([&] { target = bad_size; }),
              AllOf(StartsWith("Call of [WrapAlignedBufferWithRaxImage( &wrapped_other, "
                               "other.data, other.width, other.height, other.channels, "
                               "TYP_UINT8, other.stride)] from ["),
                    HasSubstr("vl::zorvek::Image::operator=(const vl::zorvek::Image")));
  ExpectEmpty(target);
  EXPECT_RELEASED(old_data, true);

  target = Image(pixels.data(), uint32_t(pixels.size()), 3, 3, 3, 1);
  EXPECT_THAT(ErrorOf([&] { target = bad_stride; }),
              AllOf(StartsWith("Call of [CopyRaxImage(&wrapped_raximg, &wrapped_other)] from ["),
                    EndsWith("] failed with error BAD_ARGS")));
  ExpectEmpty(target);
  EXPECT_EQ(bad_stride.data, bytes);  // the source is untouched
  EXPECT_TRUE(bad_stride.owns_data);
}

TEST(Quadrangle, DefaultCornersAreOriginAndOrderIsKept) {
  const Quadrangle zero;
  for (const Point& p : zero.points) {
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
  }
  const Quadrangle q(Point(1, 2), Point(3, 4), Point(5, 6), Point(7, 8));
  EXPECT_EQ(q.points[0].x, 1.0);
  EXPECT_EQ(q.points[1].y, 4.0);
  EXPECT_EQ(q.points[2].x, 5.0);
  EXPECT_EQ(q.points[3].y, 8.0);
}

}  // namespace
}  // namespace zorvek
}  // namespace vl
