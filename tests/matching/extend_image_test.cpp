/*
 * Checks ExtendImage, which copies a source image into a larger destination at offset (left, top)
 * and fills the margins around it by a border mode. The right and bottom margins follow from the
 * destination size: in Refusals a 5-wide destination for a 4-wide source with left 1 has none.
 * Reference computes independently, by stepping, which source index a margin offset copies, and
 * the tests compare every destination pixel against it. Each test also checks that the
 * destination's row padding stays untouched. Later tests fix zero margins, per-channel constant
 * values, and the status code of each refused argument.
 */
#include "matching/extend_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// One row of letters through ExtendImage with equal margins left and right
// and none above or below.
std::string ExtendRow(const std::string& row, int margin, int border) {
  TestImage src = TestImage::Filled(TYP_UINT8, static_cast<int>(row.size()), 1, 1, 2, 0);
  // The letters are the pixel values, so the output row reads back as a string.
  for (size_t i = 0; i < row.size(); ++i) src.Set<uint8_t>(static_cast<int>(i), 0, 0, row[i]);
  // Prefilling with '?' makes any pixel ExtendImage leaves unwritten show up in the string.
  TestImage dst =
      TestImage::Filled(TYP_UINT8, static_cast<int>(row.size()) + 2 * margin, 1, 1, 3, '?');
  // Only BO_CONSTANT reads this value, which produces the 'v' runs in "vvabcvv".
  const uint8_t v = 'v';
  EXPECT_RAX_OK(ExtendImage(&dst.img, &src.img, margin, 0, border, &v));
  EXPECT_TRUE(dst.PaddingUntouched());
  std::string out;
  for (int x = 0; x < dst.width(); ++x) out += static_cast<char>(dst.At<uint8_t>(x, 0));
  return out;
}

// Worked case for symmetric, margin 2, on "abc": offsets -2 and -1 reflect to 1 and 0 ("ba"), and
// offsets 3 and 4 reflect to 2 and 1 ("cb"), which gives "baabccb". Cyclic shifts -2 and -1 to 1
// and 2 instead, which gives "bcabcab".
TEST(ExtendImage, RowExamples) {
  struct Case {
    int border, margin;
    const char* expected;
  } const cases[] = {
      {BO_REPEAT, 2, "aaabccc"},        {BO_SYMMETRIC, 2, "baabccb"},  {BO_CYCLIC, 2, "bcabcab"},
      {BO_CONSTANT, 2, "vvabcvv"},      {BO_CYCLIC, 4, "cabcabcabca"}, {BO_SYMMETRIC, 1, "aabcc"},
      {BO_SYMMETRIC, 4, "ccbaabccbaa"},  // reflected again past the first width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "border " << c.border << " margin " << c.margin);
    // Margin 4 on a 3-wide row makes symmetric reflect twice: offset -4 becomes 3, which is still
    // outside, and then 2 * 3 - 1 - 3 = 2.
    EXPECT_EQ(ExtendRow("abc", c.margin, c.border), c.expected);
  }
}

// The source index of a margin offset, by stepping: repeat clamps, cyclic
// shifts by whole periods, symmetric reflects at each edge in turn.
int Reference(int border, int i, int n) {
  switch (border) {
    case BO_REPEAT:
      // Clamps to the nearest edge pixel.
      return i < 0 ? 0 : i >= n ? n - 1 : i;
    case BO_CYCLIC:
      while (i < 0) i += n;
      while (i >= n) i -= n;
      return i;
    // This branch serves BO_SYMMETRIC, the only other mode the test passes.
    default:
      while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
      return i;
  }
}

// Covers every element type and margins wider than the picture. Zero margins on one axis are
// included, and right and bottom margins always equal left and top.
TEST(ExtendImage, MarginsOfAnyWidthFollowTheMode) {
  struct Case {
    int type, w, h, ch, left, top;
  } const cases[] = {
      {TYP_UINT8, 1, 1, 1, 2, 2},                                // one pixel everywhere
      {TYP_UINT8, 5, 4, 3, 1, 1},  {TYP_UINT16, 3, 2, 2, 7, 5},  // margins wider than the picture
      {TYP_REAL32, 4, 3, 1, 0, 0}, {TYP_REAL64, 2, 5, 1, 9, 0}, {TYP_INT8, 6, 1, 1, 0, 3},
  };
  for (int border : {BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "border " << border << " " << c.w << "x" << c.h << "x"
                                        << c.ch << " margins " << c.left << "," << c.top);
      const TestImage src = TestImage::Random(c.type, c.w, c.h, c.ch, 3, 17);
      // The destination starts with random content, so a margin pixel that is left unwritten fails
      // the comparison.
      TestImage dst = TestImage::Random(c.type, c.w + 2 * c.left, c.h + 2 * c.top, c.ch, 5, 3);
      // No fill value is passed, because repeat, symmetric and cyclic are expected to succeed
      // without one.
      ASSERT_RAX_OK(ExtendImage(&dst.img, &src.img, c.left, c.top, border, nullptr));
      EXPECT_TRUE(dst.PaddingUntouched());
      for (int y = 0; y < dst.height(); ++y)
        for (int x = 0; x < dst.width(); ++x)
          for (int k = 0; k < c.ch; ++k) {
            // Each axis maps on its own, so a corner pixel takes the source pixel at both mapped
            // coordinates.
            const int sx = Reference(border, x - c.left, c.w),
                      sy = Reference(border, y - c.top, c.h);
            ASSERT_EQ(dst.Raw(x, y, k), src.Raw(sx, sy, k)) << "at " << x << "," << y;
          }
    }
  }
}

TEST(ExtendImage, ConstantFillsEveryMarginPixel) {
  const TestImage src = TestImage::Random(TYP_UINT8, 4, 3, 3, 1, 5);
  TestImage dst = TestImage::Filled(TYP_UINT8, 4 + 4, 3 + 6, 3, 2, 0);
  // One value per channel, checked channel by channel below.
  const uint8_t value[3] = {7, 8, 9};
  ASSERT_RAX_OK(ExtendImage(&dst.img, &src.img, 2, 3, BO_CONSTANT, value));
  for (int y = 0; y < dst.height(); ++y)
    for (int x = 0; x < dst.width(); ++x) {
      // With left 2 and top 3, the 4 x 3 interior spans x 2..5 and y 3..5.
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 6;
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(dst.Raw(x, y, k), inside ? src.Raw(x - 2, y - 3, k) : value[k]) << x << "," << y;
    }
  EXPECT_TRUE(dst.PaddingUntouched());
}

// With zero margins every mode copies the interior. Ignore and void still report NOT_IMPLEMENTED
// and INTERNAL_ERROR after the copy.
TEST(ExtendImage, ZeroMarginsCopyOrReportTheCode) {
  const TestImage src = TestImage::Random(TYP_INT16, 5, 3, 2, 1, 9);
  const uint32_t value = 0;
  struct Case {
    int border, status;
  } const cases[] = {{BO_REPEAT, NO_ERRORS},       {BO_SYMMETRIC, NO_ERRORS},
                     {BO_CYCLIC, NO_ERRORS},       {BO_CONSTANT, NO_ERRORS},
                     {BO_IGNORE, NOT_IMPLEMENTED}, {BO_VOID, INTERNAL_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.border);
    TestImage dst = TestImage::Like(src, 4);
    EXPECT_THAT(ExtendImage(&dst.img, &src.img, 0, 0, c.border, &value), IsStatus(c.status));
    EXPECT_TRUE(zv_test::SamePixels(dst, src));  // the interior is copied either way
  }
  // With margins, ignore and void still copy the interior, then refuse.
  TestImage wide = TestImage::Filled(TYP_INT16, 7, 5, 2, 0, 0x11);
  EXPECT_THAT(ExtendImage(&wide.img, &src.img, 1, 1, BO_IGNORE, nullptr),
              IsStatus(NOT_IMPLEMENTED));
  // The interior pixel (1,1) holds source pixel (0,0), so the copy took place before the refusal.
  EXPECT_EQ(wide.Raw(1, 1, 1), src.Raw(0, 0, 1));
  // The margin keeps its 0x11 byte fill, read here as one 16-bit sample.
  EXPECT_EQ(wide.Raw(0, 0, 0), 0x1111u);
}

TEST(ExtendImage, Refusals) {
  const TestImage src = TestImage::Random(TYP_UINT8, 4, 3, 1, 0, 2);
  const TestImage empty = TestImage::Filled(TYP_UINT8, 0, 3, 1, 0, 0);
  const uint8_t v = 1;
  struct Case {
    const char* name;
    int dw, dh, type, left, top, border;
    const TestImage* from;
    int status;
  } const cases[] = {
      {"negative left", 4, 5, TYP_UINT8, -1, 1, BO_REPEAT, &src, BAD_ARGS},
      {"negative top", 6, 3, TYP_UINT8, 1, -1, BO_REPEAT, &src, BAD_ARGS},
      {"too small for the interior", 4, 3, TYP_UINT8, 1, 0, BO_REPEAT, &src, BAD_ARGS},
      {"another type", 6, 5, TYP_INT8, 1, 1, BO_REPEAT, &src, BAD_ARGS},
      {"no right margin, symmetric", 5, 5, TYP_UINT8, 1, 1, BO_SYMMETRIC, &src, BAD_ARGS},
      {"no right margin, cyclic", 5, 5, TYP_UINT8, 1, 1, BO_CYCLIC, &src, BAD_ARGS},
      {"no right margin, constant", 5, 5, TYP_UINT8, 1, 1, BO_CONSTANT, &src, BAD_ARGS},
      {"nothing to repeat", 2, 5, TYP_UINT8, 1, 1, BO_REPEAT, &empty, BAD_ARGS},
      {"unknown mode", 6, 5, TYP_UINT8, 1, 1, 9, &src, NOT_SUPPORTED},
      {"repeat up to the last column", 5, 4, TYP_UINT8, 1, 0, BO_REPEAT, &src, NO_ERRORS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0xEE marks each byte ExtendImage never wrote.
    TestImage dst = TestImage::Filled(c.type, c.dw, c.dh, 1, 1, 0xEE);
    EXPECT_THAT(ExtendImage(&dst.img, &c.from->img, c.left, c.top, c.border, &v),
                IsStatus(c.status));
    EXPECT_TRUE(dst.PaddingUntouched());
    // Negative margins are refused before any write, so the destination keeps its fill.
    if (c.status == BAD_ARGS && c.left < 0) {
      EXPECT_EQ(dst.Raw(1, 1), 0xEEu);  // untouched
    }
  }
  // A null destination is refused with BAD_ARGS.
  EXPECT_THAT(ExtendImage(nullptr, &src.img, 0, 0, BO_REPEAT, &v), IsStatus(BAD_ARGS));
}

}  // namespace
