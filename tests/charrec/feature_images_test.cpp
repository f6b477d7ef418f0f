/*
 * Tests the image helpers from feature_images.h: nearest-neighbour shrinking, fitting to an aspect
 * ratio, the Radon transform and its line walkers, directional Gauss derivatives, smoothed
 * gradients and structure tensors. Float and Zeros build REAL32 images with 12 pixels of padding,
 * and At reads pixels of images allocated by the helpers themselves. Each test compares the output
 * with values worked out by hand or with another helper, and checks the status codes for refused
 * input.
 */
#include "charrec/feature_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

using Fn = std::function<float(int x, int y, int c)>;

// Same as the engine tests' Float but with 12 pixels of padding by default; the padding stays
// zero.
TestImage Float(int w, int h, int ch, const Fn& f, int pad = 12) {
  TestImage t = TestImage::Filled(TYP_REAL32, w, h, ch, pad, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) t.Set<float>(x, y, c, f(x, y, c));
  return t;
}

// Reads channel 0 of a REAL32 RaxImg through pScan0 and stride; the row index is widened to
// int64_t before multiplying, and memcpy avoids reading through a misaligned float pointer.
float At(const RaxImg& img, int x, int y) {
  float f;
  std::memcpy(&f, img.pScan0 + static_cast<int64_t>(y) * img.stride + x * sizeof(float), sizeof f);
  return f;
}

TestImage Zeros(int w, int h, int ch, int pad = 12) {
  return Float(
      w, h, ch, [](int, int, int) { return 0.0f; }, pad);
}

// ---------------------------------------------------------------------------
// ShrinkImageNearest

TEST(ShrinkImageNearest, PicksTheDocumentedColumns) {
  struct Case {
    int from, to;
    std::vector<int> columns;
  };
  // Each case gives the source columns picked for the destination columns: 6 to 3 picks 0, 2, 4; 9
  // to 3 picks 1, 4, 7; an equal size copies every column. The check reads row 1, whose values are
  // x + 100.
  const Case cases[] = {{6, 3, {0, 2, 4}}, {9, 3, {1, 4, 7}}, {5, 5, {0, 1, 2, 3, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    TestImage src = Float(c.from, 2, 1, [](int x, int y, int) { return float(x + 100 * y); });
    TestImage dst = Zeros(c.to, 2, 1);
    ASSERT_THAT(ShrinkImageNearest(&dst.img, &src.img), IsStatus(NO_ERRORS));
    for (int x = 0; x < c.to; ++x) EXPECT_EQ(dst.At<float>(x, 1), float(c.columns[x] + 100));
  }
}

// The source is a 17 x 13 view at offset (2, 1) of a larger image, and the destination starts
// random, so only written pixels match. Worked: x = 0 gives int(0.5 * 17 / 7 + 0.5) - 1 = 0 and x
// = 6 gives int(15.79 + 0.5) - 1 = 15.
TEST(ShrinkImageNearest, MatchesTheIndexFormulaOnViewsOfAnyType) {
  const int types[] = {TYP_UINT8, TYP_INT16, TYP_REAL32, TYP_REAL64};
  for (int type : types) {
    SCOPED_TRACE(type);
    TestImage big = TestImage::Random(type, 23, 19, 3, 5, 11);
    TestImage src = big.View(2, 1, 17, 13);
    TestImage dst = TestImage::Random(type, 7, 5, 3, 9, 3);
    ASSERT_THAT(ShrinkImageNearest(&dst.img, &src.img), IsStatus(NO_ERRORS));
    for (int y = 0; y < 5; ++y) {
      const int sy = int((y + 0.5) * 13 / 5 + 0.5) - 1;
      for (int x = 0; x < 7; ++x) {
        const int sx = int((x + 0.5) * 17 / 7 + 0.5) - 1;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(dst.Raw(x, y, c), src.Raw(sx, sy, c));
      }
    }
    // Pixels outside the 7 x 5 destination are never written.
    EXPECT_TRUE(dst.PaddingUntouched());
  }
}

// Refused: a destination larger than the source, a different channel count or pixel type, a
// destination without pixels, and a null destination.
TEST(ShrinkImageNearest, RefusesWhatItCannotPick) {
  TestImage src = Zeros(4, 4, 1);
  TestImage larger = Zeros(5, 4, 1);
  TestImage other_channels = Zeros(2, 2, 2);
  TestImage other_type = TestImage::Filled(TYP_UINT8, 2, 2, 1, 0, 0);
  RaxImg no_pixels{};
  NewRaxImagePrototype(&no_pixels, 2, 2, 1, TYP_REAL32, 0, AO_EMPTY);
  EXPECT_THAT(ShrinkImageNearest(&larger.img, &src.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(ShrinkImageNearest(&other_channels.img, &src.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(ShrinkImageNearest(&other_type.img, &src.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(ShrinkImageNearest(&no_pixels, &src.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(ShrinkImageNearest(nullptr, &src.img), IsStatus(BAD_ARGS));
}

// ---------------------------------------------------------------------------
// FitImageToAspect

TEST(FitImageToAspect, PadsOrCropsCentredTo43By31) {
  // With 31 rows and aspect 43 / 31 the temporary is 43 wide, the same as the destination, so no
  // shrink follows. 40 columns get 3 padding columns, 1 left and 2 right; 50 columns lose 7, 3
  // left and 4 right.
  const double aspect = 43.0 / 31.0;
  const float fill = -1.0f;
  struct Case {
    int width;
    int first_src_col;  // source column at temporary column 0 (negative: padding)
  };
  // 40 columns: 1 padding column left, 2 right; 50 columns: 3 cut left, 4 right.
  const Case cases[] = {{40, -1}, {50, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    TestImage src = Float(c.width, 31, 1, [](int x, int y, int) { return float(x + 1000 * y); });
    TestImage dst = Zeros(43, 31, 1);
    ASSERT_THAT(FitImageToAspect(&dst.img, &src.img, &fill, sizeof(fill), aspect),
                IsStatus(NO_ERRORS));
    for (int x = 0; x < 43; ++x) {
      const int sx = x + c.first_src_col;
      // Row 7 holds x + 7000 in the source, so padding is told apart from source columns by the
      // fill value -1.
      const float expected = (sx < 0 || sx >= c.width) ? fill : float(sx + 1000 * 7);
      EXPECT_EQ(dst.At<float>(x, 7), expected) << x;
    }
  }
}

TEST(FitImageToAspect, ShrinksTheFittedImageAndRefusesBadInput) {
  const float fill = 1.0f;
  TestImage src = Float(10, 10, 1, [](int x, int, int) { return float(x); });
  // Temporary 20 x 10 (aspect 2): 5 fill columns, the source, 5 fill columns;
  // shrunk to 10 x 5 it takes every second column and row.
  TestImage dst = Zeros(10, 5, 1);
  ASSERT_THAT(FitImageToAspect(&dst.img, &src.img, &fill, sizeof(fill), 2.0), IsStatus(NO_ERRORS));
  for (int x = 0; x < 10; ++x) {
    const int t = 2 * x;  // temporary column
    EXPECT_EQ(dst.At<float>(x, 2), (t < 5 || t >= 15) ? 1.0f : float(t - 5));
  }
  // Aspect 0 leaves the temporary without columns.
  EXPECT_THAT(FitImageToAspect(&dst.img, &src.img, &fill, sizeof(fill), 0.0), IsStatus(BAD_ARGS));
  TestImage big = Zeros(30, 10, 1);  // wider than the 20-column temporary
  EXPECT_THAT(FitImageToAspect(&big.img, &src.img, &fill, sizeof(fill), 2.0), IsStatus(BAD_ARGS));
  EXPECT_THAT(FitImageToAspect(&dst.img, nullptr, &fill, sizeof(fill), 2.0), IsStatus(BAD_ARGS));
  EXPECT_THAT(FitImageToAspect(&dst.img, &src.img, &fill, sizeof(fill), 1e300), IsStatus(BAD_ARGS));
}

// ---------------------------------------------------------------------------
// RadonTransformImage and the line walkers

TEST(RadonTransformImage, AConstantImageHasItsValueOnEveryLine) {
  // Each output pixel is a mean along a line, so a constant channel gives its own value
  // everywhere, for even and odd sizes; the padding stays untouched.
  for (int w : {4, 7, 12}) {
    for (int h : {3, 4, 9}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      TestImage src = Float(w, h, 2, [](int, int, int c) { return c == 0 ? 0.5f : -2.0f; });
      TestImage dst = Zeros(w, h, 2);
      ASSERT_THAT(RadonTransformImage(&dst.img, &src.img), IsStatus(NO_ERRORS));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          ASSERT_FLOAT_EQ(dst.At<float>(x, y, 0), 0.5f);
          ASSERT_FLOAT_EQ(dst.At<float>(x, y, 1), -2.0f);
        }
      EXPECT_TRUE(dst.PaddingUntouched());
    }
  }
}

// In a 4 x 4 result, row i is the angle -45, 0, 45 or 90 degrees and column j the offset j - 2
// from the centre, each the value of LineMeanThroughCentre.
TEST(RadonTransformImage, FourByFourRowsAreTheFourAnglesAndColumnsTheOffsets) {
  TestImage src = Float(4, 4, 1, [](int x, int y, int) { return float(1 + x + 4 * y) * 0.125f; });
  TestImage dst = Zeros(4, 4, 1);
  ASSERT_THAT(RadonTransformImage(&dst.img, &src.img), IsStatus(NO_ERRORS));
  const double angles[] = {-45, 0, 45, 90};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(dst.At<float>(j, i), LineMeanThroughCentre(&src.img, j - 2, angles[i], 0));
  // Angle 0: offsets -2..1 are the rows 0..3 (centre row 2, wrapped).
  for (int j = 0; j < 4; ++j) {
    // For angle 0, offset j - 2 from centre row 2 is row j: offset -2 gives row 0 and offset 1 row
    // 3.
    const int row = (2 + j - 2 + 4) % 4;
    float mean = 0;
    for (int x = 0; x < 4; ++x) mean += src.At<float>(x, row);
    EXPECT_FLOAT_EQ(dst.At<float>(j, 1), mean / 4) << j;
  }
}

// On a 5 x 6 image, angle 0 with offset 0 averages the 5 pixels of row 6 / 2 = 3.
TEST(LineMeanThroughCentre, HorizontalAndVerticalLines) {
  TestImage src = Float(5, 6, 1, [](int x, int y, int) { return float(x * x + 10 * y); });
  // Angle 0, offset 0: the mean of row H/2.
  float row = 0;
  for (int x = 0; x < 5; ++x) row += src.At<float>(x, 3);
  EXPECT_FLOAT_EQ(LineMeanThroughCentre(&src.img, 0, 0.0, 0), row / 5);
  // Angle 90: both walks visit the centre pixel and the one above it.
  float col = 0;
  for (int y = 0; y < 6; ++y) col += src.At<float>(2, y);
  // At 90 degrees the line is column 2 and the two walks both visit rows 3 and 2, so 6 + 2 = 8
  // samples are averaged.
  col += src.At<float>(2, 3) + src.At<float>(2, 2);
  EXPECT_FLOAT_EQ(LineMeanThroughCentre(&src.img, 0, 90.0, 0), col / 8);
  float sum = 0;
  // The walk from (2, 3) at 90 degrees visits rows 3, 2, 1 and 0 and returns the count 4.
  EXPECT_EQ(AccumulateAlongRay(2, 3, 0.0, 1.0, 0, 0, &src.img, 90.0, &sum), 4);  // rows 3..0
}

TEST(RadonTransformImage, RefusesMissingPixelsAndSmallDestinations) {
  TestImage src = Zeros(4, 4, 1);
  TestImage small = Zeros(3, 4, 1);
  RaxImg empty{};
  // Refused: a destination narrower than the source, a destination with no pixels and a null
  // destination.
  EXPECT_THAT(RadonTransformImage(&small.img, &src.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(RadonTransformImage(&empty, &src.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(RadonTransformImage(nullptr, &src.img), IsStatus(BAD_ARGS));
}

// ---------------------------------------------------------------------------
// Directional derivative and smoothed gradient

TEST(DirectionalGaussDerivativeImage, RampGivesCentralDifferencesAndAllocates) {
  // v = 3x: x derivative 6 inside, 3 in the edge columns; y derivative 0.
  TestImage src = Float(6, 5, 1, [](int x, int, int) { return 3.0f * x; });
  // dx and dy start empty; the helper allocates them as one-channel REAL32 images of the source's
  // width.
  RaxImg dx{}, dy{};
  RaxImgGuard gx(&dx), gy(&dy);
  // Smoothing along y does not change a ramp along x.
  ASSERT_THAT(DirectionalGaussDerivativeImage(&dx, &src.img, 1, 1.5, 0.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(DirectionalGaussDerivativeImage(&dy, &src.img, 0, 0.0, 0.0), IsStatus(NO_ERRORS));
  ASSERT_EQ(GetRaxImageType(&dx), TYP_REAL32);
  ASSERT_EQ(dx.channels, 1);
  ASSERT_EQ(dx.width, 6);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // For v = 3x the inner difference v(x + 1) - v(x - 1) is 6, and the edge columns use a
      // one-sided difference of 3.
      const float v = (x == 0 || x == 5) ? 3.0f : 6.0f;
      EXPECT_FLOAT_EQ(At(dx, x, y), v);
      EXPECT_EQ(At(dy, x, y), 0.0f);
    }
}

TEST(DirectionalGaussDerivativeImage, TakesAbsoluteValuesAndRefusesBadArguments) {
  TestImage src = Float(5, 4, 1, [](int x, int, int) { return -2.0f * x; });
  TestImage dst = Zeros(5, 4, 1);
  // The ramp -2x has difference -4, and the helper stores its absolute value 4.
  ASSERT_THAT(DirectionalGaussDerivativeImage(&dst.img, &src.img, 1, 0, 0), IsStatus(NO_ERRORS));
  EXPECT_EQ(dst.At<float>(2, 1), 4.0f);
  TestImage u8 = TestImage::Filled(TYP_UINT8, 5, 4, 1, 0, 1);
  // The remaining calls check the status codes: a UINT8 source is NOT_IMPLEMENTED, direction 2 is
  // BAD_ARGS, and a three-channel source or a destination of another size is INTERNAL_ERROR.
  EXPECT_THAT(DirectionalGaussDerivativeImage(&dst.img, &u8.img, 1, 0, 0),
              IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(DirectionalGaussDerivativeImage(&dst.img, &src.img, 2, 0, 0), IsStatus(BAD_ARGS));
  TestImage three = Zeros(5, 4, 3);
  EXPECT_THAT(DirectionalGaussDerivativeImage(&dst.img, &three.img, 1, 0, 0),
              IsStatus(INTERNAL_ERROR));
  TestImage wrong = Zeros(4, 4, 1);
  EXPECT_THAT(DirectionalGaussDerivativeImage(&wrong.img, &src.img, 1, 0, 0),
              IsStatus(INTERNAL_ERROR));
}

TEST(DirectionalGaussDerivativeImage, FirstSigmaSmoothsAcrossTheDerivativeSecondAlongIt) {
  TestImage dot =
      Float(11, 11, 1, [](int x, int y, int) { return x == 5 && y == 5 ? 1.0f : 0.0f; });
  TestImage first = Zeros(11, 11, 1), second = Zeros(11, 11, 1);
  ASSERT_THAT(DirectionalGaussDerivativeImage(&first.img, &dot.img, 1, 1.0, 0.0),
              IsStatus(NO_ERRORS));
  ASSERT_THAT(DirectionalGaussDerivativeImage(&second.img, &dot.img, 1, 0.0, 1.0),
              IsStatus(NO_ERRORS));
  // x derivative of a dot: columns 4 and 6. The first sigma spreads it over
  // rows 2..8, the second over columns 1..9 of row 5 only.
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 11; ++x) {
      const bool in_first = (x == 4 || x == 6) && y >= 2 && y <= 8;
      EXPECT_EQ(first.At<float>(x, y) > 0, in_first) << x << "," << y;
      const bool in_second = y == 5 && x >= 1 && x <= 9;
      EXPECT_EQ(second.At<float>(x, y) > 0, in_second) << x << "," << y;
    }
}

// The same bars alone in a one-channel image must give identical gradients, so the noise in
// channels 1 and 2 has no effect.
TEST(SmoothedGradientImage, BarsRespondInTheirOwnImageAndOnlyChannelZeroCounts) {
  // Vertical bars (constant along y) in channel 0; noise in the others.
  TestImage bars = Float(12, 10, 3, [](int x, int y, int c) {
    return c == 0 ? float((x / 3) % 2) : float((x * 7 + y * 13 + c) % 5);
  });
  TestImage only0 = Float(12, 10, 1, [](int x, int, int) { return float((x / 3) % 2); });
  TestImage gx = Zeros(12, 10, 1), gy = Zeros(12, 10, 1);
  TestImage gx0 = Zeros(12, 10, 1), gy0 = Zeros(12, 10, 1);
  ASSERT_THAT(SmoothedGradientImage(&gx.img, &gy.img, &bars.img, 1.0, 0.7), IsStatus(NO_ERRORS));
  ASSERT_THAT(SmoothedGradientImage(&gx0.img, &gy0.img, &only0.img, 1.0, 0.7), IsStatus(NO_ERRORS));
  EXPECT_TRUE(zv_test::SamePixels(gx, gx0));
  EXPECT_TRUE(zv_test::SamePixels(gy, gy0));
  float vertical = 0, horizontal = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      vertical += gx.At<float>(x, y);
      horizontal += std::fabs(gy.At<float>(x, y));
    }
  // Bars constant along y give a positive x response summing above 10 and exactly zero along y.
  EXPECT_GT(vertical, 10.0f);
  EXPECT_EQ(horizontal, 0.0f);
}

TEST(SmoothedGradientImage, EmptySourceWritesNothingAndInnerFailuresAreReported) {
  TestImage gx = Zeros(3, 3, 1), gy = Zeros(3, 3, 1);
  // The 9.0 marker shows whether anything was written for the zero-width source.
  gx.Set<float>(1, 1, 0, 9.0f);
  RaxImg empty{};
  NewRaxImagePrototype(&empty, 0, 3, 1, TYP_REAL32, 0, AO_EMPTY);
  EXPECT_THAT(SmoothedGradientImage(&gx.img, &gy.img, &empty, 1, 1), IsStatus(NO_ERRORS));
  EXPECT_EQ(gx.At<float>(1, 1), 9.0f);
  TestImage src = Zeros(3, 3, 1);
  // A negative sigma fails inside the smoothing: the caller must learn it.
  EXPECT_THAT(SmoothedGradientImage(&gx.img, &gy.img, &src.img, -1.0, 1), IsStatus(INTERNAL_ERROR));
  TestImage u8 = TestImage::Filled(TYP_UINT8, 3, 3, 1, 0, 0);
  EXPECT_THAT(SmoothedGradientImage(&gx.img, &gy.img, &u8.img, 1, 1), IsStatus(BAD_ARGS));
  TestImage two = Zeros(3, 3, 2);
  // Two-channel outputs and outputs of another size than the source are BAD_ARGS.
  EXPECT_THAT(SmoothedGradientImage(&two.img, &two.img, &src.img, 1, 1), IsStatus(BAD_ARGS));
  TestImage other = Zeros(4, 3, 1);
  EXPECT_THAT(SmoothedGradientImage(&other.img, &other.img, &src.img, 1, 1), IsStatus(BAD_ARGS));
}

// ---------------------------------------------------------------------------
// Structure tensors

struct Tensor {
  // Three zero-filled images sized for a tensor; Out hands out pointers into them, so a Tensor
  // must outlive the StructureTensorImages it returns.
  TestImage xx, xy, yy;
  Tensor(int w, int h, int ch) : xx(Zeros(w, h, ch)), xy(Zeros(w, h, ch)), yy(Zeros(w, h, ch)) {}
  StructureTensorImages Out() { return {&xx.img, &xy.img, &yy.img}; }
};

// On the ramp v = x the inner gradient is gx = 2 and gy = 0, so without the mean subtracted xx is
// 4, and with the flag true it is 0 wherever every gradient in the window is 2; xy and yy stay
// exactly zero.
TEST(StructureTensorImage, RampHasConstantGradientAndZeroCovariance) {
  const int w = 20, h = 9;
  TestImage ramp = Float(w, h, 1, [](int x, int, int) { return float(x); });
  Tensor plain(w, h, 1), covariance(w, h, 1);
  StructureTensorImages p = plain.Out(), c = covariance.Out();
  ASSERT_THAT(StructureTensorImage1(&p, &ramp.img, 1.0, 1.0, false, BO_SYMMETRIC),
              IsStatus(NO_ERRORS));
  ASSERT_THAT(StructureTensorImage1(&c, &ramp.img, 1.0, 1.0, true, BO_SYMMETRIC),
              IsStatus(NO_ERRORS));
  // Radius 3: columns 4..15 see only interior gradients gx = 2.
  for (int x = 4; x < w - 4; ++x) {
    EXPECT_NEAR(plain.xx.At<float>(x, 4), 4.0f, 1e-5);
    EXPECT_NEAR(covariance.xx.At<float>(x, 4), 0.0f, 1e-5);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(plain.xy.At<float>(x, y), 0.0f);
      EXPECT_EQ(plain.yy.At<float>(x, y), 0.0f);
    }
  // Near the edges the one-sided differences (1) make the covariance positive.
  EXPECT_GT(covariance.xx.At<float>(0, 4), 0.1f);
}

// StructureTensorImage on three channels with one-channel outputs must equal StructureTensorImage1
// on channel 0 alone.
TEST(StructureTensorImage, FirstChannelOnlyAndLayoutChecks) {
  TestImage one = TestImage::Random(TYP_REAL32, 9, 7, 1, 4, 5);
  TestImage three = Float(9, 7, 3, [&](int x, int y, int c) {
    return c == 0 ? one.At<float>(x, y) : float(x * c - y);
  });
  Tensor a(9, 7, 1), b(9, 7, 1);
  StructureTensorImages oa = a.Out(), ob = b.Out();
  ASSERT_THAT(StructureTensorImage1(&oa, &one.img, 1.2, 0.8, true, BO_SYMMETRIC),
              IsStatus(NO_ERRORS));
  ASSERT_THAT(StructureTensorImage(&ob, &three.img, 1.2, 0.8, true, BO_SYMMETRIC),
              IsStatus(NO_ERRORS));
  EXPECT_TRUE(zv_test::SamePixels(a.xx, b.xx));
  EXPECT_TRUE(zv_test::SamePixels(a.xy, b.xy));
  EXPECT_TRUE(zv_test::SamePixels(a.yy, b.yy));

  TestImage constant = Float(9, 7, 1, [](int, int, int) { return 0.25f; });
  ASSERT_THAT(StructureTensorImage1(&oa, &constant.img, 1, 1, true, BO_SYMMETRIC),
              IsStatus(NO_ERRORS));
  // A constant image has no gradient, so xx + yy is exactly zero.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(a.xx.At<float>(x, y) + a.yy.At<float>(x, y), 0.0f);

  // Per-channel outputs for a three-channel source are refused by the
  // first-channel form, and one-channel outputs by the per-channel form.
  Tensor wide(9, 7, 3);
  StructureTensorImages ow = wide.Out();
  // Three-channel outputs are refused for the per-channel form with a three-channel source, and
  // one-channel outputs for the first-channel form with that source.
  EXPECT_THAT(StructureTensorImage(&ow, &three.img, 1, 1, true, BO_SYMMETRIC), IsStatus(BAD_ARGS));
  EXPECT_THAT(StructureTensorImage1(&ob, &three.img, 1, 1, true, BO_SYMMETRIC), IsStatus(BAD_ARGS));
  TestImage odd = Zeros(8, 7, 1);
  // Output images of differing sizes are refused, as is a null output set.
  StructureTensorImages mixed{&a.xx.img, &odd.img, &a.yy.img};
  EXPECT_THAT(StructureTensorImage1(&mixed, &one.img, 1, 1, true, BO_SYMMETRIC),
              IsStatus(BAD_ARGS));
  EXPECT_THAT(StructureTensorImage1(nullptr, &one.img, 1, 1, true, BO_SYMMETRIC),
              IsStatus(BAD_ARGS));
}

}  // namespace
