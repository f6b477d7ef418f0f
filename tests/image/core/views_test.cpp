/*
 * Exercises the view functions of the image core: row lookup under each border mode, rectangular
 * regions, every-nth-row slices, and unrolling channels or whole solid images into one wider line.
 * Each test builds random padded images through TestImage, takes views of them, and checks
 * addresses, header fields and status codes. Flipped copies with a negative stride show that the
 * row arithmetic does not depend on the stride's sign. A destination header that already has
 * pScan0 set is refused unless RO_REUSE_CONTAINER is passed.
 */
#include "image/core/rax_image.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// Which row of `img` an address is, or -1000 for null / not a row start.
int RowIndex(const RaxImg& img, const uint8_t* p) {
  if (!p) return -1000;
  // The difference is signed, so in a flipped image the byte distance and the stride are both
  // negative and still divide exactly; a remainder means the address falls inside a row.
  const int64_t d = p - img.pScan0;
  if (d % img.stride != 0) return -999;
  return static_cast<int>(d / img.stride);
}

// The same mappings whatever the sign of the stride.
TEST(GetRaxImageLine, BorderModesAtBothEdges) {
  TestImage base = TestImage::Random(TYP_UINT8, 3, 4, 1, 5);
  for (const TestImage& t : {base, base.Flipped()}) {
    SCOPED_TRACE(t.img.stride);
    const RaxImg& img = t.img;
    // Mirroring repeats the edge row: -1 maps to 0, -3 to 2, 4 to 3 and 7 back to 0, a period of 8
    // rows.
    const int kSymmetric[11] = {2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0};  // rows -3..7
    for (int y = -3; y <= 7; ++y) {
      SCOPED_TRACE(y);
      EXPECT_EQ(RowIndex(img, _GetRaxImageLine(&img, y, BO_SYMMETRIC)), kSymmetric[y + 3]);
      // Adding 4 before the second modulo turns C++'s negative remainders into rows, so -1 gives 3
      // and -3 gives 1.
      EXPECT_EQ(RowIndex(img, _GetRaxImageLine(&img, y, BO_CYCLIC)), ((y % 4) + 4) % 4);
      EXPECT_EQ(RowIndex(img, _GetRaxImageLine(&img, y, BO_REPEAT)), y < 0 ? 0 : y > 3 ? 3 : y);
      EXPECT_EQ(RowIndex(img, _GetRaxImageLine(&img, y, BO_IGNORE)), y);
      // An unknown mode returns the computed address without a check, even for rows outside the
      // image.
      EXPECT_EQ(RowIndex(img, _GetRaxImageLine(&img, y, 99)), y);  // unknown: as BO_IGNORE
      // Without a mode argument, rows outside 0..3 give null.
      EXPECT_EQ(RowIndex(img, _GetRaxImageLine(&img, y)), y >= 0 && y < 4 ? y : -1000);
      uint8_t constant[3] = {};
      // Under BO_CONSTANT the caller's buffer stands in for every row outside the image.
      uint8_t* row = _GetRaxImageLine(&img, y, BO_CONSTANT, constant);
      if (y >= 0 && y < 4)
        EXPECT_EQ(RowIndex(img, row), y);
      else
        EXPECT_EQ(row, constant);
    }
    EXPECT_EQ(RowIndex(img, _GetRaxImageLine(&img, -100, BO_REPEAT)), 0);
    EXPECT_EQ(RowIndex(img, _GetRaxImageLine(&img, 100, BO_REPEAT)), 3);
    EXPECT_EQ(RowIndex(img, _GetRaxImageLine(&img, -1001, BO_SYMMETRIC)), 0);  // -1001 = 7 mod 8
    // -1001 is -251 × 4 + 3, so the cyclic mapping lands on row 3.
    EXPECT_EQ(RowIndex(img, _GetRaxImageLine(&img, -1001, BO_CYCLIC)), 3);
  }
  // One row: every mode but the void and constant ones lands on it.
  TestImage one = TestImage::Random(TYP_UINT8, 3, 1, 1);
  // With a height of 1 every one of these mappings collapses onto row 0, so pScan0 itself comes
  // back.
  for (int mode : {BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC})
    for (int y : {-5, -1, 1, 6}) EXPECT_EQ(_GetRaxImageLine(&one.img, y, mode), one.img.pScan0);
}

TEST(GetRaxImageLine, InvalidAndEmptyImages) {
  EXPECT_EQ(_GetRaxImageLine(nullptr, 0, BO_IGNORE), nullptr);
  TestImage t = TestImage::Random(TYP_UINT8, 3, 4, 1);
  RaxImg bad = t.img;
  // A stride of 1 is shorter than the 3-byte line, and the lookup then gives null even for row 0.
  bad.stride = 1;
  EXPECT_EQ(_GetRaxImageLine(&bad, 0), nullptr);
  uint8_t constant = 0;
  RaxImg empty = t.img;
  empty.width = 0;
  // With no pixels per row, BO_IGNORE still does the plain pScan0 + y × stride arithmetic and
  // BO_CONSTANT still hands back the buffer, while BO_REPEAT and the default give null.
  EXPECT_EQ(_GetRaxImageLine(&empty, 2, BO_IGNORE), t.img.pScan0 + 2 * t.img.stride);
  EXPECT_EQ(_GetRaxImageLine(&empty, 0, BO_CONSTANT, &constant), &constant);
  EXPECT_EQ(_GetRaxImageLine(&empty, 0, BO_REPEAT), nullptr);
  EXPECT_EQ(_GetRaxImageLine(&empty, 0), nullptr);
  empty.pScan0 = nullptr;
  // A null pScan0 yields null even under BO_IGNORE.
  EXPECT_EQ(_GetRaxImageLine(&empty, 0, BO_IGNORE), nullptr);
}

TEST(GetRaxImageRegion, ViewsTheRectangle) {
  TestImage t = TestImage::Random(TYP_INT16, 10, 6, 3, 4);
  RaxImg v{};
  ASSERT_RAX_OK(GetRaxImageRegion(&v, &t.img, 2, 1, 5, 4));
  EXPECT_EQ(v.width, 5);
  EXPECT_EQ(v.height, 4);
  // A region keeps the source's stride; only the start, width and height change.
  EXPECT_EQ(v.stride, t.img.stride);
  EXPECT_TRUE(zv_test::SamePixels(v, t.View(2, 1, 5, 4).img));
  // Negative stride: row 0 of the view is row y of the flipped image.
  TestImage f = t.Flipped();
  RaxImg fv{};
  ASSERT_RAX_OK(GetRaxImageRegion(&fv, &f.img, 1, 2, 3, 3));
  // Row 0 of the view is row 2 of the flipped image, which is row 6 - 1 - 2 = 3 of t, and view
  // column 0 is column 1, so its element 2 equals t.Raw(1, 3, 2).
  EXPECT_EQ(fv.stride, -t.img.stride);
  EXPECT_EQ(TestImage::RawElement(fv, 0, 0, 2), t.Raw(1, 3, 2));
  // A region of width 0 is an empty view at the corner.
  RaxImg e{};
  ASSERT_RAX_OK(GetRaxImageRegion(&e, &t.img, 10, 6, 0, 0));
  // A pixel here is 3 channels of 2 bytes, so the empty corner view starts 10 × 6 = 60 bytes into
  // Row(6), one row past the last.
  EXPECT_EQ(e.pScan0, t.Row(6) + 10 * 6);
  // The source itself may be the destination.
  RaxImg self = t.img;
  // Using one header as both source and destination needs RO_REUSE_CONTAINER because it already
  // has pScan0 set; the result starts one 6-byte pixel into row 1.
  ASSERT_RAX_OK(GetRaxImageRegion(&self, &self, 1, 1, 2, 2, RO_REUSE_CONTAINER));
  EXPECT_EQ(self.pScan0, t.Row(1) + 6);
}

TEST(GetRaxImageRegion, Refusals) {
  TestImage t = TestImage::Random(TYP_UINT8, 10, 6, 1);
  struct Case {
    const char* name;
    int x, y, w, h, flags;
    RaxErr want;
  } kCases[] = {
      {"inside", 0, 0, 10, 6, 0, NO_ERRORS},
      {"right edge", 1, 0, 10, 6, 0, BAD_ARGS},
      {"bottom edge", 0, 1, 10, 6, 0, BAD_ARGS},
      {"negative x", -1, 0, 2, 2, 0, BAD_ARGS},
      {"negative y", 0, -1, 2, 2, 0, BAD_ARGS},
      {"negative width", 0, 0, -1, 2, RO_IGNORE_BOUNDS, BAD_ARGS},
      {"outside, ignored", -2, -1, 14, 8, RO_IGNORE_BOUNDS, NO_ERRORS},
  };
  // The edge cases run one pixel past the 10x6 image; RO_IGNORE_BOUNDS lets a rectangle reach
  // outside, but a negative size is still refused.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RaxImg v{};
    EXPECT_THAT(GetRaxImageRegion(&v, &t.img, c.x, c.y, c.w, c.h, c.flags), IsStatus(c.want));
    if (c.want == NO_ERRORS) {
      // One byte per pixel makes x a byte offset; for the ignored case the address lies before the
      // first pixel.
      EXPECT_EQ(v.pScan0, t.img.pScan0 + c.y * t.img.stride + c.x);
    }
  }
  RaxImg used{};
  ASSERT_RAX_OK(GetRaxImageRegion(&used, &t.img, 0, 0, 2, 2));
  // A second region into the same header fails while it holds the first view, and passes with
  // RO_REUSE_CONTAINER.
  EXPECT_THAT(GetRaxImageRegion(&used, &t.img, 1, 1, 2, 2), IsStatus(BAD_ARGS));
  EXPECT_RAX_OK(GetRaxImageRegion(&used, &t.img, 1, 1, 2, 2, RO_REUSE_CONTAINER));
  EXPECT_THAT(GetRaxImageRegion(nullptr, &t.img, 0, 0, 1, 1), IsStatus(BAD_ARGS));
  RaxImg v{};
  EXPECT_THAT(GetRaxImageRegion(&v, nullptr, 0, 0, 1, 1), IsStatus(BAD_ARGS));
}

TEST(GetRaxImageRegion, OneBitCutsOnBytesOnly) {
  TestImage t = TestImage::Random(TYP_UINT1, 20, 3, 1, 2);
  RaxImg v{};
  // x = 8 is the first bit of byte 1 of row 1.
  ASSERT_RAX_OK(GetRaxImageRegion(&v, &t.img, 8, 1, 12, 2));
  EXPECT_EQ(v.pScan0, t.Row(1) + 1);
  RaxImg w{};
  // x = 3 starts inside a byte and is refused.
  EXPECT_THAT(GetRaxImageRegion(&w, &t.img, 3, 1, 4, 2), IsStatus(BAD_ARGS));
  EXPECT_EQ(w.width, 4);  // holds the source header with the rectangle's size
  EXPECT_EQ(w.height, 2);
  // With 4 channels, pixel 2 starts on a byte.
  TestImage q = TestImage::Random(TYP_UINT1, 6, 2, 4);
  RaxImg u{};
  // With 4 bits per pixel, pixel 2 starts at bit 8, the first bit of byte 1.
  ASSERT_RAX_OK(GetRaxImageRegion(&u, &q.img, 2, 0, 4, 2));
  EXPECT_EQ(u.pScan0, q.Row(0) + 1);
}

TEST(GetRaxImageRowSlice, EveryNthRow) {
  TestImage t = TestImage::Random(TYP_UINT8, 4, 5, 1, 3);
  RaxImg s{};
  ASSERT_RAX_OK(GetRaxImageRowSlice(&s, &t.img, 1, 2));
  EXPECT_EQ(s.height, 2);
  EXPECT_EQ(s.stride, 2 * t.img.stride);
  EXPECT_EQ(_GetRaxImageLine(&s, 1), t.Row(3));
  RaxImg e{};
  // Starting at 0 with step 2 takes rows 0, 2 and 4.
  ASSERT_RAX_OK(GetRaxImageRowSlice(&e, &t.img, 0, 2));
  EXPECT_EQ(e.height, 3);
  EXPECT_EQ(_GetRaxImageLine(&e, 2), t.Row(4));
  RaxImg f{};
  TestImage flipped = t.Flipped();
  // The end is exclusive, so this takes rows 0 and 3 of the flipped image, and flipped row 3 is
  // row 5 - 1 - 3 = 1 of t.
  ASSERT_RAX_OK(GetRaxImageRowSlice(&f, &flipped.img, 0, 3, 4));
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(_GetRaxImageLine(&f, 1), t.Row(1));

  // A negative first, a zero step, an end before first or an end past the 5 rows are refused;
  // first = end = 5 leaves no row and returns INTERNAL_ERROR, while first 4 with step 7 and end 5
  // gives one row.
  struct Case {
    int first, step, end;
    RaxErr want;
  } kCases[] = {{-1, 1, -1, BAD_ARGS}, {0, 0, -1, BAD_ARGS},     {3, 1, 2, BAD_ARGS},
                {0, 1, 6, BAD_ARGS},   {5, 1, 5, INTERNAL_ERROR}, {4, 7, 5, NO_ERRORS}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.step << " " << c.end);
    RaxImg d{};
    EXPECT_THAT(GetRaxImageRowSlice(&d, &t.img, c.first, c.step, c.end), IsStatus(c.want));
  }
  // s still holds the first slice.
  EXPECT_THAT(GetRaxImageRowSlice(&s, &t.img, 0, 1), IsStatus(BAD_ARGS));  // pScan0 set
}

TEST(UnrollRaxImage, ChannelsAndSolidRows) {
  TestImage t = TestImage::Random(TYP_UINT8, 10, 4, 3, 2);
  RaxImg u{};
  ASSERT_RAX_OK(UnrollRaxImageChannels(&u, &t.img));
  // Three channels of 10 pixels become 30 single-channel pixels per row, with the same bytes per
  // line.
  EXPECT_EQ(u.width, 30);
  EXPECT_EQ(u.channels, 1);
  EXPECT_EQ(u.height, 4);
  EXPECT_EQ(GetRaxImageLineSize(&u), GetRaxImageLineSize(&t.img));
  RaxImg r{};
  // Padding 2 leaves gaps between the rows, so they cannot be joined into one.
  EXPECT_THAT(UnrollSolidRaxImage(&r, &t.img), IsStatus(BAD_ARGS));  // padded rows

  TestImage solid = TestImage::Random(TYP_UINT8, 10, 4, 1);
  ASSERT_RAX_OK(UnrollSolidRaxImage(&r, &solid.img));
  EXPECT_EQ(r.width, 40);
  // The 4 unpadded rows become one row of 40, so element 23 is pixel 3 of row 2.
  EXPECT_EQ(r.height, 1);
  EXPECT_EQ(TestImage::RawElement(r, 23, 0, 0), solid.Raw(3, 2));

  TestImage bits = TestImage::Random(TYP_UINT1, 5, 3, 3);  // 15 bits: line size 2
  RaxImg b{};
  ASSERT_RAX_OK(UnrollRaxImageChannels(&b, &bits.img));
  // 15 one-bit elements per row, and the unrolled header still passes AssureRaxImageIsValid.
  EXPECT_EQ(b.width, 15);
  EXPECT_EQ(AssureRaxImageIsValid(&b), 0);
  EXPECT_THAT(UnrollRaxImageChannels(&b, &bits.img), IsStatus(BAD_ARGS));
  // Refused while b holds a view, accepted with RO_REUSE_CONTAINER.
  EXPECT_RAX_OK(UnrollRaxImageChannels(&b, &bits.img, RO_REUSE_CONTAINER));
}

}  // namespace
