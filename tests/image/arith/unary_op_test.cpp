/*
 * Exercises UnaryOpImage on absolute value, square root and bitwise NOT over integer, real and
 * 1-bit images, both in place and into separate destinations, and on the inputs it refuses with
 * NOT_IMPLEMENTED or BAD_ARGS. Results are read back element by element, and padded destinations
 * are also checked with PaddingUntouched after the call.
 */
#include "image/arith/unary_op.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// Integer ABS keeps the most negative value, whose magnitude has no place in the type. Unsigned
// ABS copies, and real ABS clears the sign bit.
TEST(UnaryOpImage, AbsSqrtNot) {
  TestImage i8 = TestImage::Filled(TYP_INT8, 4, 1, 1, 2, 0);
  const int8_t v8[] = {-128, -5, 0, 7};
  for (int x = 0; x < 4; ++x) i8.Set<int8_t>(x, 0, 0, v8[x]);
  EXPECT_RAX_OK(UnaryOpImage(&i8.img, &i8.img, UNOP_ABS));
  const int8_t a8[] = {-128, 5, 0, 7};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(i8.At<int8_t>(x, 0), a8[x]);

  TestImage i16 = TestImage::Filled(TYP_INT16, 1, 1, 1, 0, 0);
  i16.Set<int16_t>(0, 0, 0, INT16_MIN);
  EXPECT_RAX_OK(UnaryOpImage(&i16.img, &i16.img, UNOP_ABS));
  EXPECT_EQ(i16.At<int16_t>(0, 0), INT16_MIN);

  TestImage u16 = TestImage::Random(TYP_UINT16, 5, 3, 2, 4), u16d = TestImage::Like(u16);
  EXPECT_RAX_OK(UnaryOpImage(&u16d.img, &u16.img, UNOP_ABS));
  EXPECT_TRUE(zv_test::SamePixels(u16d, u16));

  TestImage f = TestImage::Filled(TYP_REAL32, 3, 1, 1, 1, 0), fd = TestImage::Like(f, 5);
  f.Set<float>(0, 0, 0, -0.0f);
  f.Set<float>(1, 0, 0, -2.5f);
  f.Set<float>(2, 0, 0, -std::numeric_limits<float>::quiet_NaN());
  EXPECT_RAX_OK(UnaryOpImage(&fd.img, &f.img, UNOP_ABS));
  // Checked through signbit because -0.0f == 0.0f would pass EXPECT_EQ even if the sign survived.
  EXPECT_FALSE(std::signbit(fd.At<float>(0, 0)));
  EXPECT_EQ(fd.At<float>(1, 0), 2.5f);
  EXPECT_TRUE(std::isnan(fd.At<float>(2, 0)));
  EXPECT_FALSE(std::signbit(fd.At<float>(2, 0)));
  EXPECT_TRUE(fd.PaddingUntouched());

  TestImage d = TestImage::Filled(TYP_REAL64, 3, 1, 1, 0, 0);
  d.Set<double>(0, 0, 0, -4);
  d.Set<double>(1, 0, 0, 0);
  d.Set<double>(2, 0, 0, 2.25);
  // Negative inputs give 0 rather than NaN, so -4 reads back as 0, and 2.25 comes back as exactly
  // 1.5.
  EXPECT_RAX_OK(UnaryOpImage(&d.img, &d.img, UNOP_SQRT));
  EXPECT_EQ(d.At<double>(0, 0), 0);
  EXPECT_EQ(d.At<double>(1, 0), 0);
  EXPECT_EQ(d.At<double>(2, 0), 1.5);
  TestImage i32 = TestImage::Random(TYP_INT32, 2, 2, 1);
  EXPECT_THAT(UnaryOpImage(&i32.img, &i32.img, UNOP_SQRT), IsStatus(NOT_IMPLEMENTED));

  // Ten bits a row: the second byte changes only in its top two bits.
  TestImage bits = TestImage::Filled(TYP_UINT1, 10, 2, 1, 1, 0);
  // x runs 4, 5, 6, 7 and then jumps from 7 to 9, leaving pixel 8 clear.
  for (int y = 0; y < 2; ++y)
    for (int x = 4; x < 10; x += (x == 7 ? 2 : 1)) bits.SetRaw(x, y, 0, 1);  // 0x0F, then 01
  TestImage out = TestImage::Random(TYP_UINT1, 10, 2, 1, 1, 5);
  uint8_t spare[2];
  // The low six bits of each row's second byte lie past pixel 9; their random values are saved so
  // the check below proves NOT leaves them alone.
  for (int y = 0; y < 2; ++y) spare[y] = out.Row(y)[1] & 0x3F;
  EXPECT_RAX_OK(UnaryOpImage(&out.img, &bits.img, UNOP_NOT));
  for (int y = 0; y < 2; ++y) {
    // Inverting 0x0F gives 0xF0; pixels 8 and 9 (0 and 1) become 1 and 0, which is 0x80 in the top
    // two bits.
    EXPECT_EQ(out.Row(y)[0], 0xF0);
    EXPECT_EQ(out.Row(y)[1], 0x80 | spare[y]);
  }
  EXPECT_TRUE(out.PaddingUntouched());
  TestImage u8 = TestImage::Random(TYP_UINT8, 2, 2, 1);
  EXPECT_THAT(UnaryOpImage(&u8.img, &u8.img, UNOP_NOT), IsStatus(NOT_IMPLEMENTED));
}

TEST(UnaryOpImage, ArgumentsAndPaddedViews) {
  TestImage one = TestImage::Random(TYP_REAL32, 1, 1, 1);
  EXPECT_THAT(UnaryOpImage(&one.img, &one.img, 13), IsStatus(NOT_IMPLEMENTED));
  RaxImg empty = one.img;
  empty.width = empty.height = 0;
  // An unknown operation is refused on a non-empty image but succeeds here, so empty images return
  // before the operation is checked.
  EXPECT_RAX_OK(UnaryOpImage(&empty, &empty, 13));
  TestImage c1 = TestImage::Random(TYP_INT16, 4, 4, 1), c2 = TestImage::Random(TYP_INT16, 4, 4, 2);
  EXPECT_THAT(UnaryOpImage(&c1.img, &c2.img, UNOP_ABS), IsStatus(BAD_ARGS));

  TestImage padded = TestImage::Random(TYP_INT32, 7, 5, 3, 8, 5);
  TestImage solid = TestImage::CopyOf(padded.img, 0);
  TestImage outPadded = TestImage::Like(padded, 4), outSolid = TestImage::Like(solid, 0);
  EXPECT_RAX_OK(UnaryOpImage(&outPadded.img, &padded.img, UNOP_ABS));
  EXPECT_RAX_OK(UnaryOpImage(&outSolid.img, &solid.img, UNOP_ABS));
  // Padded and solid copies of the same pixels must give equal results, which shows that row
  // strides are honoured.
  EXPECT_TRUE(zv_test::SamePixels(outPadded, outSolid));
  EXPECT_TRUE(outPadded.PaddingUntouched());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const int32_t v = padded.At<int32_t>(x, y, 2);
      // Reference absolute value: INT32_MIN is kept, as in the 8- and 16-bit cases above.
      EXPECT_EQ(outSolid.At<int32_t>(x, y, 2), v == INT32_MIN ? v : (v < 0 ? -v : v));
    }

  TestImage any = TestImage::Random(TYP_UINT8, 2, 2, 1);
  EXPECT_THAT(CompareSelectImage(&any.img, &any.img, &any.img, &any.img, &any.img, 5),
              IsStatus(NOT_IMPLEMENTED));
}

}  // namespace
