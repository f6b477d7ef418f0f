/*
 * Checks that FillRaxImage writes a repeating byte or bit pattern into every row of images of each
 * element size, channel count and layout, and that ZeroRaxImage clears pixels, both leaving the
 * bytes and bits past each row's end as they were. ExpectedRow rebuilds one reference row from the
 * pattern bit by bit and RowsHold compares every image row with it, since every row must start the
 * pattern afresh.
 */
#include "image/core/rax_image.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// Row bits every row must hold: for length 0 bit i is pattern bit i mod B;
// otherwise byte i is pattern byte i mod length, into the partial last byte.
std::vector<uint8_t> ExpectedRow(const RaxImg& img, const std::vector<uint8_t>& pattern,
                                 int length) {
  const int64_t pixel_bits = GetRaxImagePixelBits(&img);
  const int64_t row_bits = int64_t{img.width} * pixel_bits;
  std::vector<uint8_t> row(static_cast<size_t>((row_bits + 7) / 8), 0);
  // A whole-byte pixel with length 0 is the same as a pattern one pixel long, so only sub-byte
  // 1-bit pixels keep the bitwise rule; e.g. 3 channels repeat pattern bits 0, 1, 2 along the row.
  if (length == 0 && pixel_bits % 8 == 0) length = static_cast<int>(pixel_bits / 8);
  for (int64_t i = 0; i < row_bits; ++i) {
    int bit;
    if (length == 0) {
      const int64_t b = i % pixel_bits;
      bit = (pattern[b / 8] >> (7 - b % 8)) & 1;
    } else {
      bit = (pattern[(i / 8) % length] >> (7 - i % 8)) & 1;
    }
    // Bits count from the most significant bit of each byte, so bit i uses the mask 0x80 >> (i %
    // 8).
    if (bit) row[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
  return row;
}

::testing::AssertionResult RowsHold(const TestImage& t, const std::vector<uint8_t>& want) {
  const int64_t row_bits = int64_t{t.img.width} * GetRaxImagePixelBits(&t.img);
  for (int y = 0; y < t.img.height; ++y) {
    const uint8_t* row = t.Row(y);
    // Only the row's own bits are compared, never the spare bits of a partial last byte.
    for (int64_t i = 0; i < row_bits; ++i) {
      const int got = (row[i / 8] >> (7 - i % 8)) & 1;
      const int exp = (want[i / 8] >> (7 - i % 8)) & 1;
      if (got != exp)
        return ::testing::AssertionFailure() << "row " << y << " bit " << i << ": " << got;
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint8_t> Pattern(int n, uint8_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(n));
  // Byte i is seed + 69 * i modulo 256 (37 * i plus i shifted left by 5); 69 is odd, so
  // neighbouring bytes always differ and a pattern placed at the wrong offset shows.
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + 37 * i + (i << 5));
  return p;
}

struct FillCase {
  const char* name;
  // length goes to the fill as the pattern length; 0 makes the pattern one pixel long here.
  int type, w, h, ch, pad, length;
  bool flip;
};

TEST(FillRaxImage, EveryElementSizeAndPatternLength) {
  // Lengths are chosen so that most do not divide the row: 7-byte rows with length 5 take the
  // whole pattern and then its first 2 bytes, and 28 one-bit pixels end half way through a byte.
  const FillCase kCases[] = {
      {"u8 pixel", TYP_UINT8, 37, 4, 1, 5, 0, false},
      {"u8 rgb pixel", TYP_UINT8, 10, 3, 3, 2, 0, false},
      {"u8 rgb two pixels", TYP_UINT8, 10, 3, 3, 2, 6, true},
      {"u8 length 5", TYP_UINT8, 7, 3, 1, 4, 5, false},
      {"u8 length 4, 7 bytes", TYP_UINT8, 7, 3, 1, 1, 4, false},
      {"u8 length 2 solid", TYP_UINT8, 9, 3, 1, 0, 2, false},
      {"i8 length 1", TYP_INT8, 33, 2, 1, 3, 1, true},
      {"u16 pixel", TYP_UINT16, 13, 3, 2, 6, 0, false},
      {"f16 pixel", TYP_REAL16, 5, 5, 1, 1, 0, true},
      {"i32 pixel", TYP_INT32, 9, 3, 4, 4, 0, false},
      {"f32 pixel", TYP_REAL32, 65, 2, 3, 0, 0, false},
      {"u64 pixel", TYP_UINT64, 4, 3, 1, 8, 0, false},
      {"f64 length 8 on 3 channels", TYP_REAL64, 4, 3, 3, 8, 8, false},
      {"f64 pixel", TYP_REAL64, 4, 3, 3, 8, 0, true},
      {"bit 12 wide length 1", TYP_UINT1, 12, 3, 1, 1, 1, false},
      {"bit 3 channels length 0", TYP_UINT1, 7, 3, 3, 2, 0, false},
      {"bit 8 channels length 0", TYP_UINT1, 3, 2, 8, 0, 0, false},
      {"bit 13 channels length 0", TYP_UINT1, 5, 2, 13, 1, 0, true},
      {"bit length 2, odd bytes", TYP_UINT1, 28, 3, 1, 1, 2, false},
      {"bit length 3", TYP_UINT1, 45, 2, 1, 1, 3, false},
  };
  for (const FillCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage t = TestImage::Random(c.type, c.w, c.h, c.ch, c.pad, 31);
    if (c.flip) t = t.Flipped();
    // Rounds up to whole bytes: 13 one-bit channels make 13 bits, so the pattern is 2 bytes.
    const int pixel_bytes = (GetRaxImagePixelBits(&t.img) + 7) / 8;
    const std::vector<uint8_t> pattern = Pattern(c.length ? c.length : pixel_bytes, 0x5B);
    ASSERT_RAX_OK(FillRaxImage(&t.img, pattern.data(), c.length));
    EXPECT_TRUE(RowsHold(t, ExpectedRow(t.img, pattern, c.length)));
    EXPECT_TRUE(t.PaddingUntouched());
  }
}

TEST(FillRaxImage, PixelValuesOfTypedImages) {
  TestImage f = TestImage::Random(TYP_REAL32, 6, 4, 2, 3);
  const float px[2] = {1.5f, -2.25f};
  // Without a length the pattern is one pixel, here two floats, given to every pixel.
  ASSERT_RAX_OK(FillRaxImage(&f.img, px));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(f.At<float>(x, y, 0), 1.5f);
      EXPECT_EQ(f.At<float>(x, y, 1), -2.25f);
    }
  TestImage rgb = TestImage::Random(TYP_UINT8, 5, 2, 3, 1);
  const uint8_t two[6] = {1, 2, 3, 4, 5, 6};
  // Two 3-byte pixels repeat along a 15-byte row: x = 4 starts at byte 12, 12 % 6 = 0, so it takes
  // 1, 2, 3 and its channel 1 is 2.
  ASSERT_RAX_OK(FillRaxImage(&rgb.img, two, 6));
  EXPECT_EQ(rgb.Raw(0, 1, 2), 3u);
  EXPECT_EQ(rgb.Raw(1, 1, 0), 4u);
  EXPECT_EQ(rgb.Raw(4, 0, 1), 2u);
}

// The pattern lies in the pixels being filled, so the fill must use the bytes as they were before
// it began; the reference is built from a copy taken first.
TEST(FillRaxImage, PatternInsideTheImage) {
  TestImage t = TestImage::Random(TYP_UINT8, 20, 3, 1, 2, 4);
  uint8_t* pattern = t.Row(0) + 3;  // overwritten by the fill itself
  const std::vector<uint8_t> copy(pattern, pattern + 7);
  ASSERT_RAX_OK(FillRaxImage(&t.img, pattern, 7));
  EXPECT_TRUE(RowsHold(t, ExpectedRow(t.img, copy, 7)));
  TestImage u = TestImage::Random(TYP_UINT16, 20, 3, 1, 2, 5);
  uint16_t* px = reinterpret_cast<uint16_t*>(u.Row(2) + 6);  // a later row
  const std::vector<uint8_t> pcopy(u.Row(2) + 6, u.Row(2) + 8);
  // The pixel 6 bytes into row 2 is the fill's source, and every row, row 2 included, must match
  // its value from before the call.
  ASSERT_RAX_OK(FillRaxImage(&u.img, px));
  EXPECT_TRUE(RowsHold(u, ExpectedRow(u.img, pcopy, 2)));
}

// 12 one-bit pixels at stride 2 cover byte 0 and the high nibble of byte 1 in each row, so zeroing
// turns 0xFF into 0x00 and 0x0F, and 0xFA into 0x0A, keeping the low nibbles.
TEST(ZeroRaxImage, ClearsPixelsOnly) {
  uint8_t bytes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFA};
  RaxImg bits{};
  ASSERT_RAX_OK(WrapAlignedBufferWithRaxImage(&bits, bytes, 12, 3, 1, TYP_UINT1, 2));
  ASSERT_RAX_OK(ZeroRaxImage(&bits));
  const uint8_t want[6] = {0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0A};
  EXPECT_EQ(0, std::memcmp(bytes, want, 6));
  TestImage t = TestImage::Random(TYP_REAL64, 7, 5, 2, 8);
  ASSERT_RAX_OK(ZeroRaxImage(&t.img));
  EXPECT_TRUE(zv_test::SamePixels(t, TestImage::Filled(TYP_REAL64, 7, 5, 2, 0, 0)));
  EXPECT_TRUE(t.PaddingUntouched());
}

// Null image, null pattern, negative length and a 4-pixel row at stride 2 are BAD_ARGS; the
// all-zero descriptor has nothing to fill and succeeds; memorySpace 3 is NOT_IMPLEMENTED for both
// calls.
TEST(FillRaxImage, Refusals) {
  TestImage t = TestImage::Random(TYP_UINT8, 4, 4, 1);
  const uint8_t v = 1;
  EXPECT_THAT(FillRaxImage(nullptr, &v), IsStatus(BAD_ARGS));
  EXPECT_THAT(FillRaxImage(&t.img, nullptr), IsStatus(BAD_ARGS));
  EXPECT_THAT(FillRaxImage(&t.img, &v, -1), IsStatus(BAD_ARGS));
  RaxImg bad = t.img;
  bad.stride = 2;
  EXPECT_THAT(FillRaxImage(&bad, &v), IsStatus(BAD_ARGS));
  RaxImg empty{};
  EXPECT_RAX_OK(FillRaxImage(&empty, &v));
  t.img.memorySpace = 3;
  EXPECT_THAT(FillRaxImage(&t.img, &v), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(ZeroRaxImage(&t.img), IsStatus(NOT_IMPLEMENTED));
}

}  // namespace
