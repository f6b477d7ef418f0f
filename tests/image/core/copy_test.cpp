/*
 * Tests whole-image and rectangle copies between RaxImg views, along with the overlap check and
 * the one-bit row shifter they rely on. SharedRows wraps several views around one byte buffer, so
 * source and destination can share memory forwards, backwards or not at all.
 * CheckRaxImageOverlap's codes are checked against fixed expected values. The copy through each
 * view must then match a snapshot of the source taken before the copy, and must leave every byte
 * outside the destination alone. Reference fragments are built element by element from snapshots
 * taken before any write. The bit shifter's word path is compared with its bytewise twin, and the
 * bytewise twin is checked bit by bit.
 */
#include "image/core/rax_image.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/core/detail/bit_rows.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// A 10-pixel-wide u8 view of rows of a shared 16-byte-stride buffer.
struct SharedRows {
  // Holds 8 rows of 16 bytes.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(16 * 8);
  SharedRows() {
    // Each byte gets (i*7 + 3) mod 256, so views at different offsets show different content.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  // The view starts at byte row*16 + byte. With the defaults it spans rows row to row+2 and bytes
  // byte to byte+9 of each.
  RaxImg View(int row, int byte, int width = 10, int height = 3, int stride = 16) {
    RaxImg v{};
    // The EXPECT form is used because gtest's fatal assertions cannot appear in a function that
    // returns a value.
    EXPECT_RAX_OK(WrapAlignedBufferWithRaxImage(&v, bytes.data() + row * 16 + byte, width,
                                                height, 1, TYP_UINT8, stride));
    return v;
  }
};

struct OverlapCase {
  const char* name;
  int dst_row, dst_byte, src_row, src_byte, width;
  int want;
};

// Overlap codes on views that really share memory, and copies through each:
// the destination must end up with what the source showed before.
TEST(CheckRaxImageOverlap, CodesAndCopiesOnSharedRows) {
  // In "left half onto right half", the destination is bytes 5 to 9 and the source bytes 0 to 4 of
  // the same three rows, so they share rows but no byte.
  const OverlapCase kCases[] = {
      {"source two bytes right", 0, 0, 0, 2, 10, 1},
      {"source one row lower", 0, 0, 1, 0, 10, 5},
      {"source one row higher", 1, 0, 0, 0, 10, 0},
      {"source two bytes left", 0, 2, 0, 0, 10, 0},
      {"same memory", 2, 3, 2, 3, 10, 3},
      {"left half onto right half", 0, 5, 0, 0, 5, 7},
      {"right half onto left half", 0, 0, 0, 5, 5, 5},
      {"disjoint blocks", 0, 0, 4, 0, 10, 7},
  };
  for (const OverlapCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh buffer for each case keeps earlier copies from changing this case's bytes.
    SharedRows mem;
    RaxImg dst = mem.View(c.dst_row, c.dst_byte, c.width);
    RaxImg src = mem.View(c.src_row, c.src_byte, c.width);
    int code = -1;
    ASSERT_RAX_OK(CheckRaxImageOverlap(&code, &dst, &src));
    EXPECT_EQ(code, c.want);
    // The snapshot is taken before the copy, since overlapping copies can overwrite source bytes.
    const TestImage before = TestImage::CopyOf(src);
    const std::vector<uint8_t> bytes_before = mem.bytes;
    ASSERT_RAX_OK(CopyRaxImage(&dst, &src));
    EXPECT_TRUE(SamePixels(dst, before.img));
    // Nothing outside the destination changed.
    for (size_t i = 0; i < mem.bytes.size(); ++i) {
      const int64_t off = static_cast<int64_t>(i) - (c.dst_row * 16 + c.dst_byte);
      // With the destination at row 0, byte 5 and width 5, byte 21 gives off 16, which is row 1,
      // column 0, inside the destination. Byte 20 gives off 15, column 15, outside it.
      const bool in_dst = off >= 0 && off / 16 < 3 && off % 16 < c.width;
      if (!in_dst) {
        ASSERT_EQ(mem.bytes[i], bytes_before[i]) << "byte " << i;
      }
    }
  }
}

TEST(CheckRaxImageOverlap, NegativeStridesAndEmptyImages) {
  SharedRows mem;
  RaxImg down = mem.View(0, 0, 10, 4);
  // Both views cover bytes 0 to 73 of the buffer.
  RaxImg up = mem.View(3, 0, 10, 4, -16);  // the same rows, bottom first
  int code = -1;
  ASSERT_RAX_OK(CheckRaxImageOverlap(&code, &down, &up));
  EXPECT_EQ(code, 0);
  // This snapshot holds the four rows in reverse order.
  const TestImage flipped = TestImage::CopyOf(up);
  ASSERT_RAX_OK(CopyRaxImage(&down, &up));  // through a temporary
  EXPECT_TRUE(SamePixels(down, flipped.img));

  ASSERT_RAX_OK(CheckRaxImageOverlap(&code, &up, &down));
  EXPECT_EQ(code, 0);  // a negative destination stride is never forward-safe

  RaxImg empty = mem.View(1, 0, 0, 4);
  // The mixed empty/non-empty call reports INTERNAL_ERROR but still sets the code to 0. Two empty
  // views give success and code 3.
  EXPECT_THAT(CheckRaxImageOverlap(&code, &empty, &down), IsStatus(INTERNAL_ERROR));
  EXPECT_EQ(code, 0);
  ASSERT_RAX_OK(CheckRaxImageOverlap(&code, &empty, &empty));
  EXPECT_EQ(code, 3);
  EXPECT_THAT(CheckRaxImageOverlap(nullptr, &down, &up), IsStatus(BAD_ARGS));
  RaxImg bad = down;
  // A stride of 3 bytes is shorter than the 10-byte row, and the call is refused.
  bad.stride = 3;
  EXPECT_THAT(CheckRaxImageOverlap(&code, &bad, &up), IsStatus(BAD_ARGS));
}

struct CopyCase {
  const char* name;
  int type, w, h, ch, dst_pad, src_pad;
  bool flip_src;
};

// Copies between independent images of every element size, solid and padded,
// with rows running either way.
TEST(CopyRaxImage, MatchesSourceForEveryLayout) {
  // The cases cover one-bit through 8-byte elements. The padding differs between source and
  // destination in most cases, so their strides differ.
  const CopyCase kCases[] = {
      {"u8 solid", TYP_UINT8, 37, 5, 1, 0, 0, false},
      {"u8 padded", TYP_UINT8, 37, 5, 3, 7, 0, false},
      {"i16 flipped", TYP_INT16, 9, 6, 2, 3, 1, true},
      {"f16 1 row", TYP_REAL16, 13, 1, 1, 0, 5, false},
      {"u32 padded both", TYP_UINT32, 5, 4, 4, 4, 12, false},
      {"f32 flipped solid", TYP_REAL32, 7, 3, 1, 0, 0, true},
      {"f64 padded", TYP_REAL64, 3, 7, 3, 8, 0, false},
      {"bit 12 wide", TYP_UINT1, 12, 3, 1, 1, 2, false},
      {"bit 8 solid", TYP_UINT1, 8, 4, 1, 0, 0, false},
      {"bit 5x3 one row", TYP_UINT1, 5, 1, 3, 0, 0, false},
      {"bit flipped", TYP_UINT1, 21, 5, 1, 0, 3, true},
  };
  for (const CopyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage src = TestImage::Random(c.type, c.w, c.h, c.ch, c.src_pad, 11);
    if (c.flip_src) src = src.Flipped();
    // Builds an image shaped like src, with its own padding and different random content.
    TestImage dst = TestImage::Like(src, c.dst_pad, 12);
    ASSERT_RAX_OK(CopyRaxImage(&dst.img, &src.img));
    EXPECT_TRUE(SamePixels(dst, src));
    EXPECT_TRUE(dst.PaddingUntouched());  // trailing bits of one-bit rows included
    // The copy must not write to the source's padding either.
    EXPECT_TRUE(src.PaddingUntouched());
  }
}

// Each row is 12 one-bit pixels in a 2-byte stride. The first byte of a row is copied whole; only
// the high nibble of the second byte is copied. For row 1, dst 0x0A and src 0xC3 give 0xCA.
TEST(CopyRaxImage, OneBitRowsKeepBitsAfterTheLastPixel) {
  uint8_t dst_bytes[6] = {0x00, 0x0F, 0x00, 0x0A, 0x00, 0x05};
  uint8_t src_bytes[6] = {0xFF, 0xF0, 0xAB, 0xC3, 0x12, 0x39};
  RaxImg dst{}, src{};
  ASSERT_RAX_OK(WrapAlignedBufferWithRaxImage(&dst, dst_bytes, 12, 3, 1, TYP_UINT1, 2));
  ASSERT_RAX_OK(WrapAlignedBufferWithRaxImage(&src, src_bytes, 12, 3, 1, TYP_UINT1, 2));
  ASSERT_RAX_OK(CopyRaxImage(&dst, &src));
  const uint8_t want[6] = {0xFF, 0xFF, 0xAB, 0xCA, 0x12, 0x35};
  EXPECT_EQ(0, std::memcmp(dst_bytes, want, 6));
}

// The "channels" case has 2 pixels of 2 channels, which makes the same 4 bytes per row as a's 4 by
// 1, yet it is refused.
TEST(CopyRaxImage, Refusals) {
  TestImage a = TestImage::Random(TYP_UINT8, 4, 4, 1);
  struct Case {
    const char* name;
    TestImage other;
  } kCases[] = {
      {"width", TestImage::Random(TYP_UINT8, 5, 4, 1)},
      {"height", TestImage::Random(TYP_UINT8, 4, 3, 1)},
      {"channels", TestImage::Random(TYP_UINT8, 2, 4, 2)},
      {"type", TestImage::Random(TYP_INT8, 4, 4, 1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(CopyRaxImage(&a.img, &c.other.img), IsStatus(BAD_ARGS));
  }
  EXPECT_THAT(CopyRaxImage(nullptr, &a.img), IsStatus(BAD_ARGS));
  TestImage b = TestImage::Random(TYP_UINT8, 4, 4, 1, 0, 2);
  b.img.memorySpace = 1;
  // Copying between memory spaces 0 and 1 is refused with BAD_ARGS. Once both are 1, the result
  // becomes NOT_IMPLEMENTED.
  EXPECT_THAT(CopyRaxImage(&a.img, &b.img), IsStatus(BAD_ARGS));
  a.img.memorySpace = 1;
  EXPECT_THAT(CopyRaxImage(&a.img, &b.img), IsStatus(NOT_IMPLEMENTED));
  // a still has memorySpace 1 here, yet copying it onto itself succeeds.
  EXPECT_RAX_OK(CopyRaxImage(&a.img, &a.img));  // the same memory: nothing to do
  RaxImg e1{}, e2{};
  // Two zero-initialized records copy successfully.
  EXPECT_RAX_OK(CopyRaxImage(&e1, &e2));
}

// Reference: the destination's former pixels with the rectangle replaced
// element by element from a snapshot of the source.
TestImage ReferenceFragment(const RaxImg& dst, const RaxImg& src, int dx, int dy, int sx,
                            int sy, int w, int h) {
  // Both snapshots are taken before the loop. When dst and src are one image, every read comes
  // from snap, so no write in the loop can feed a later read.
  TestImage want = TestImage::CopyOf(dst);
  const TestImage snap = TestImage::CopyOf(src);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < dst.channels; ++c)
        want.SetRaw(dx + x, dy + y, c, snap.Raw(sx + x, sy + y, c));
  return want;
}

struct FragmentCase {
  const char* name;
  int type, ch, dx, dy, sx, sy, w, h;
};

TEST(CopyRaxImageFragment, MatchesReferenceBetweenImages) {
  // The one-bit cases pair different bit offsets within a byte, a 300-bit row, byte-aligned ends
  // at x 8 and 16, three channels and a single pixel.
  const FragmentCase kCases[] = {
      {"u8", TYP_UINT8, 3, 2, 1, 5, 0, 7, 4},
      {"f64", TYP_REAL64, 2, 0, 3, 1, 1, 4, 2},
      {"bit 3 -> 5", TYP_UINT1, 1, 5, 1, 3, 0, 20, 3},
      {"bit 7 -> 0", TYP_UINT1, 1, 0, 0, 7, 2, 33, 4},
      {"bit 1 -> 6 long", TYP_UINT1, 1, 6, 2, 1, 1, 300, 3},
      {"bit 8 -> 16 aligned", TYP_UINT1, 1, 16, 0, 8, 0, 13, 2},
      {"bit 3 channels", TYP_UINT1, 3, 1, 0, 2, 1, 9, 3},
      {"bit single", TYP_UINT1, 1, 9, 4, 2, 3, 1, 1},
  };
  for (const FragmentCase& c : kCases) {
    for (bool flip : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (flip ? " flipped" : ""));
      // Each image is sized to hold its corner plus the fragment with a few pixels to spare, so
      // the rectangle always fits.
      TestImage src = TestImage::Random(c.type, c.sx + c.w + 3, c.sy + c.h + 2, c.ch, 3, 21);
      TestImage dst = TestImage::Random(c.type, c.dx + c.w + 5, c.dy + c.h + 1, c.ch, 2, 22);
      // The flip comes before the reference is built, so the reference reads the flipped rows.
      if (flip) src = src.Flipped();
      const TestImage want = ReferenceFragment(dst.img, src.img, c.dx, c.dy, c.sx, c.sy, c.w, c.h);
      ASSERT_RAX_OK(CopyRaxImageFragment(&dst.img, &src.img, c.dx, c.dy, c.sx, c.sy, c.w, c.h));
      EXPECT_TRUE(SamePixels(dst, want));
      EXPECT_TRUE(dst.PaddingUntouched());
    }
  }
}

// Fragments within one one-bit image, moving bits forward, backward, within
// the same rows and onto themselves.
TEST(CopyRaxImageFragment, OneBitWithinOneImage) {
  // In "right by 61 bits", source bits 3 to 122 go to bits 64 to 183 of the same rows, so the two
  // ranges overlap.
  const FragmentCase kCases[] = {
      {"same rows, right by 2 bits", TYP_UINT1, 1, 5, 1, 3, 1, 150, 3},
      {"same rows, left by 3 bits", TYP_UINT1, 1, 2, 1, 5, 1, 150, 3},
      {"one row lower", TYP_UINT1, 1, 7, 1, 3, 0, 100, 3},
      {"one row higher", TYP_UINT1, 1, 3, 0, 7, 1, 100, 3},
      {"onto itself", TYP_UINT1, 1, 3, 1, 3, 1, 90, 3},
      {"right by 61 bits", TYP_UINT1, 1, 64, 0, 3, 0, 120, 4},
  };
  for (const FragmentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage img = TestImage::Random(TYP_UINT1, 200, 5, 1, 1, 5);
    const TestImage want = ReferenceFragment(img.img, img.img, c.dx, c.dy, c.sx, c.sy, c.w, c.h);
    ASSERT_RAX_OK(CopyRaxImageFragment(&img.img, &img.img, c.dx, c.dy, c.sx, c.sy, c.w, c.h));
    EXPECT_TRUE(SamePixels(img, want));
    EXPECT_TRUE(img.PaddingUntouched());
  }
  // Byte-sized elements overlapping in the same rows go through the copier's
  // overlap handling as well.
  TestImage img = TestImage::Random(TYP_INT32, 20, 6, 2, 3, 9);
  const TestImage want = ReferenceFragment(img.img, img.img, 1, 0, 0, 1, 15, 5);
  ASSERT_RAX_OK(CopyRaxImageFragment(&img.img, &img.img, 1, 0, 0, 1, 15, 5));
  EXPECT_TRUE(SamePixels(img, want));
}

TEST(CopyRaxImageFragment, BitsOutsideTheFragmentKeepTheirValues) {
  // Source x 3 to destination x 5 in one byte row: bits 0..4 and 9.. stay.
  uint8_t dst_bytes[2] = {0x00, 0x00};
  uint8_t src_bytes[2] = {0xFF, 0xFF};
  RaxImg dst{}, src{};
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&dst, dst_bytes, 16, 1, 1, TYP_UINT1));
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&src, src_bytes, 16, 1, 1, TYP_UINT1));
  // Pixels 3 to 6 go to pixels 5 to 8. Reading the most significant bit first, byte 0 gets bits 5,
  // 6 and 7 (0x07) and byte 1 gets its top bit (0x80).
  ASSERT_RAX_OK(CopyRaxImageFragment(&dst, &src, 5, 0, 3, 0, 4, 1));
  EXPECT_EQ(dst_bytes[0], 0x07);
  EXPECT_EQ(dst_bytes[1], 0x80);
}

TEST(CopyRaxImageFragment, Refusals) {
  // The destination a is 10 by 6 with 2 channels.
  TestImage a = TestImage::Random(TYP_UINT8, 10, 6, 2);
  TestImage b = TestImage::Random(TYP_UINT8, 8, 8, 2);
  TestImage c = TestImage::Random(TYP_UINT8, 8, 8, 1);
  struct Case {
    const char* name;
    const RaxImg* src;
    int dx, dy, sx, sy, w, h;
    RaxErr want;
  } kCases[] = {
      {"one pixel past the width", &b.img, 3, 0, 0, 0, 8, 2, BAD_ARGS},
      {"past the source height", &b.img, 0, 0, 0, 5, 2, 4, BAD_ARGS},
      {"negative coordinate", &b.img, -1, 0, 0, 0, 2, 2, BAD_ARGS},
      {"channels differ", &c.img, 0, 0, 0, 0, 2, 2, BAD_ARGS},
      {"negative width", &b.img, 0, 0, 0, 0, -1, 2, BAD_ARGS},
      {"width 0", &b.img, 10, 0, 0, 0, 0, 2, NO_ERRORS},
      {"fits exactly", &b.img, 2, 0, 0, 0, 8, 6, NO_ERRORS},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    EXPECT_THAT(CopyRaxImageFragment(&a.img, k.src, k.dx, k.dy, k.sx, k.sy, k.w, k.h),
                IsStatus(k.want));
  }
  EXPECT_THAT(CopyRaxImageFragment(nullptr, &b.img, 0, 0, 0, 0, 1, 1), IsStatus(BAD_ARGS));
  RaxImg invalid = b.img;
  // The same record with no pixel pointer is refused.
  invalid.pScan0 = nullptr;
  EXPECT_THAT(CopyRaxImageFragment(&a.img, &invalid, 0, 0, 0, 0, 1, 1), IsStatus(BAD_ARGS));
}

// The word path of the bit shifter against its bytewise twin, across lengths
// around the word edges and every pair of offsets.
TEST(CopyBitRow, WordPathEqualsBytewise) {
  // A fixed seed makes any failure repeat.
  std::mt19937 rng(3);
  // The 64 bytes hold 512 bits, enough for the longest case, 400 bits plus an offset of 7.
  std::vector<uint8_t> src(64), a(64), b(64);
  // The lengths sit around 8, 64 and 128 bits, plus several longer ones.
  for (int64_t n : {1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 135, 200, 300, 400}) {
    for (int soff = 0; soff < 8; ++soff) {
      for (int doff = 0; doff < 8; ++doff) {
        for (auto& v : src) v = static_cast<uint8_t>(rng());
        // a and b start with the same random bytes, so the bits outside the copied range must also
        // end up equal.
        for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(rng());
        rax::detail::CopyBitRow(a.data(), doff, src.data(), soff, n);
        rax::detail::CopyBitRowBytewise(b.data(), doff, src.data(), soff, n);
        ASSERT_EQ(a, b) << "n " << n << " soff " << soff << " doff " << doff;
        for (int64_t i = 0; i < n; ++i) {  // and the bytewise one is right
          const int64_t s = soff + i, d = doff + i;
          // Bit d of a row is bit 7 - d%8 of byte d/8, counting from the most significant bit.
          ASSERT_EQ((b[d / 8] >> (7 - d % 8)) & 1, (src[s / 8] >> (7 - s % 8)) & 1);
        }
      }
    }
  }
}

}  // namespace
