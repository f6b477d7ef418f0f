/*
 * Checks rotation, shear and channel reduction against explicit formulas, against the general
 * affine warp, and against the library's own unroll-and-shrink path. Each test builds TestImage
 * sources, runs the call on a destination of chosen size, type and channel count, and compares
 * pixels one element at a time or with SamePixels. Status checks pin which argument mismatches
 * give BAD_ARGS and which unsupported element types or operations give NOT_IMPLEMENTED.
 */
#include "image/resample/resample.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <gtest/gtest.h>

#include "image/core/detail/element_types.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

TEST(RotateImage, QuarterTurnAndIdentity) {
  const TestImage src = TestImage::Random(TYP_UINT16, 9, 9, 2, 3);
  TestImage d = TestImage::Filled(TYP_UINT16, 9, 9, 2, 1, 0);
  // An angle of 0 with no background must give a plain copy.
  ASSERT_RAX_OK(RotateImage(&d.img, &src.img, 0.0, nullptr, QO_PIXEL));
  EXPECT_TRUE(SamePixels(d, src));
  // A quarter turn about the centre of a square 9 by 9 image makes destination (x, y) take source
  // (8 - y, x): (0, 0) takes (8, 0), and (0, 8) takes (0, 0).
  ASSERT_RAX_OK(RotateImage(&d.img, &src.img, M_PI / 2, nullptr, QO_PIXEL));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      for (int c = 0; c < 2; ++c) ASSERT_EQ(d.Raw(x, y, c), src.Raw(8 - y, x, c)) << x << "," << y;
}

// The coefficients in their order of evaluation, against an explicit warp.
TEST(RotateImage, CoefficientsAboutBothCentres) {
  const TestImage src = TestImage::Random(TYP_UINT8, 13, 7, 3, 2);
  const uint8_t bg[3] = {1, 2, 3};
  for (const double angle : {0.3, -1.1, 2.5}) {
    for (const int q : {QO_PIXEL, QO_SUBPIXEL}) {
      TestImage d = TestImage::Filled(TYP_UINT8, 10, 15, 3, 0, 0);
      TestImage e = TestImage::Filled(TYP_UINT8, 10, 15, 3, 0, 0);
      const double s = std::sin(angle), c = std::cos(angle);
      // The rows c, -s and s, c rotate the destination point. The offsets send the destination
      // half-size point (5, 7.5) to the source half-size point (6.5, 3.5), since c*5 - s*7.5 plus
      // the first offset equals 6.5.
      const double k[6] = {c, -s, ((13 - 10 * c) - 15 * (-s)) * 0.5,
                           s, c,  ((7 - 10 * s) - 15 * c) * 0.5};
      // The rotation must match AffineTransformImage with these coefficients pixel for pixel, at
      // both qualities and with the same background.
      ASSERT_RAX_OK(RotateImage(&d.img, &src.img, angle, bg, q));
      ASSERT_RAX_OK(AffineTransformImage(&e.img, &src.img, k, bg, q));
      EXPECT_TRUE(SamePixels(d, e)) << angle << " " << q;
      double shared[6];
      ComputeRotationCoeffs(shared, angle, 13, 7, 10, 15);
      // Exact equality requires ComputeRotationCoeffs to evaluate the offsets in the same order as
      // k above, because a different order can change the last bit.
      for (int i = 0; i < 6; ++i) EXPECT_EQ(shared[i], k[i]) << angle << " " << i;
    }
  }
  TestImage d = TestImage::Filled(TYP_UINT8, 10, 15, 3, 0, 0);
  EXPECT_THAT(RotateImage(nullptr, &src.img, 0.1, bg, QO_PIXEL), IsStatus(BAD_ARGS));
  EXPECT_THAT(RotateImage(&d.img, nullptr, 0.1, bg, QO_PIXEL), IsStatus(BAD_ARGS));
  // Here a null background is rejected at 0.1 radians with subpixel quality, though the calls
  // above accept it at 0 and a quarter turn with pixel quality.
  EXPECT_THAT(RotateImage(&d.img, &src.img, 0.1, nullptr, QO_SUBPIXEL), IsStatus(BAD_ARGS));
}

TEST(ShearImage, RowsAndColumnsMoveAboutTheCentre) {
  const TestImage src = TestImage::Random(TYP_INT32, 11, 9, 1, 1);
  TestImage d = TestImage::Filled(TYP_INT32, 11, 9, 1, 0, 0);
  for (const uint8_t vertical : {0, 1}) {
    // A shear of 0 in either direction leaves the image unchanged, even with no background given.
    ASSERT_RAX_OK(ShearImage(&d.img, &src.img, 0.0, vertical, nullptr, QO_PIXEL));
    EXPECT_TRUE(SamePixels(d, src));
  }
  // k = 1: a row v rows below the centre moves right by v pixels; row 4
  // holds the centre (4.5), so row 4 + v is shifted by v (the half pixels
  // of the centre cancel).
  const int32_t bg = -7;
  ASSERT_RAX_OK(ShearImage(&d.img, &src.img, 1.0, 0, &bg, QO_PIXEL));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      // Horizontal shear example: at y = 6, destination x = 5 reads source x = 3. Columns that
      // fall outside 0..10 take the background.
      const int sx = x - (y - 4);
      const int32_t want = sx >= 0 && sx < 11 ? src.At<int32_t>(sx, y) : bg;
      ASSERT_EQ(d.At<int32_t>(x, y), want) << x << "," << y;
    }
  TestImage t = TestImage::Filled(TYP_INT32, 11, 9, 1, 0, 0);
  ASSERT_RAX_OK(ShearImage(&t.img, &src.img, 1.0, 1, &bg, QO_PIXEL));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      // The vertical shear turns about column 5 of 11 (centre 5.5): at x = 7, destination y = 4
      // reads source y = 2. Rows outside 0..8 take the background.
      const int sy = y - (x - 5);
      const int32_t want = sy >= 0 && sy < 9 ? src.At<int32_t>(x, sy) : bg;
      ASSERT_EQ(t.At<int32_t>(x, y), want) << x << "," << y;
    }
  EXPECT_THAT(ShearImage(nullptr, &src.img, 1, 0, &bg, QO_PIXEL), IsStatus(BAD_ARGS));
}

// ---------------------------------------------------------------------------
// Channel reduction against the definitions.
// ---------------------------------------------------------------------------
template <class T>
T Saturated(long double v) {
  // Only integer types of one or two bytes are clamped. With int8, hi = 100 and lo = -100 give
  // 200, which is stored as 127. Wider types and floats are cast directly.
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    const long double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    return static_cast<T>(v < lo ? lo : v > hi ? hi : v);
  } else {
    return static_cast<T>(v);
  }
}

TEST(ReduceImageChannels, MinMaxSpreadMatchDefinitions) {
  const int types[] = {TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_REAL32, TYP_REAL64};
  for (const int type : types)
    for (const int ch : {2, 3, 4, 7}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " ch " << ch);
      const TestImage src = TestImage::Random(type, 9, 6, ch, 3, type * 10 + ch);
      for (const int op : {OP_MIN, OP_MAX, OP_ADF}) {
        TestImage d = TestImage::Filled(type, 9, 6, 1, 2, 0);
        ASSERT_RAX_OK(ReduceImageChannels(&d.img, &src.img, op));
        // Reduction must write only pixels and leave the destination's padding as it was built.
        EXPECT_TRUE(d.PaddingUntouched());
        rax::DispatchNumericElementType(type, [&](auto tag) {
          using T = typename decltype(tag)::type;
          for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 9; ++x) {
              T lo = src.At<T>(x, y, 0), hi = lo;
              for (int c = 1; c < ch; ++c) {
                const T v = src.At<T>(x, y, c);
                lo = v < lo ? v : lo;
                hi = hi < v ? v : hi;
              }
              // OP_MIN and OP_MAX expect the channel extremes. OP_ADF expects their spread hi -
              // lo, taken in long double and saturated, so the reference cannot wrap.
              const T want = op == OP_MIN ? lo : op == OP_MAX ? hi
                                                  : Saturated<T>((long double)hi - lo);
              EXPECT_EQ(d.At<T>(x, y), want) << x << "," << y << " op " << op;
            }
          // The dispatcher's callback must return a status; NO_ERRORS only satisfies it.
          return NO_ERRORS;
        });
      }
    }
}

// The mean is the horizontal box shrink of the unrolled rows: groups of
// exactly `channels` values.
TEST(ReduceImageChannels, MeanIsTheBoxShrinkOfEachPixel) {
  const int types[] = {TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_UINT32,
                       TYP_INT32, TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64};
  for (const int type : types)
    for (const int ch : {2, 3, 4}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " ch " << ch);
      const TestImage src = TestImage::Random(type, 7, 5, ch, 1, type + ch);
      TestImage d = TestImage::Filled(type, 7, 5, 1, 1, 0);
      // Unlike the min/max test, the types here include the 32- and 64-bit integers.
      ASSERT_RAX_OK(ReduceImageChannels(&d.img, &src.img, OP_AVE));
      RaxImg unrolled{};
      ASSERT_RAX_OK(UnrollRaxImageChannels(&unrolled, &src.img));
      TestImage e = TestImage::Filled(type, 7, 5, 1, 0, 0);
      ASSERT_RAX_OK(ShrinkImageHorz(&e.img, &unrolled));
      EXPECT_TRUE(SamePixels(d, e));
    }
}

TEST(ReduceImageChannels, Examples) {
  // Builds a 1x1 source with two channels. Values pass through uint64_t, so -10 goes in as its
  // two's-complement bit pattern.
  auto two = [](int type, int64_t a, int64_t b) {
    TestImage s = TestImage::Filled(type, 1, 1, 2, 0, 0);
    s.SetRaw(0, 0, 0, uint64_t(a));
    s.SetRaw(0, 0, 1, uint64_t(b));
    return s;
  };
  TestImage d8 = TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 0);
  TestImage s = two(TYP_UINT8, 10, 11);
  ASSERT_RAX_OK(ReduceImageChannels(&d8.img, &s.img, OP_AVE));
  // The mean of 10 and 11 is 10.5, which must round up to 11.
  EXPECT_EQ(d8.At<uint8_t>(0, 0), 11);
  s = two(TYP_UINT8, 77, 77);
  ASSERT_RAX_OK(ReduceImageChannels(&d8.img, &s.img, OP_ADF));
  // Equal channels have a spread of 0.
  EXPECT_EQ(d8.At<uint8_t>(0, 0), 0);
  TestImage di = TestImage::Filled(TYP_INT8, 1, 1, 1, 0, 0);
  s = two(TYP_INT8, -10, -11);
  ASSERT_RAX_OK(ReduceImageChannels(&di.img, &s.img, OP_AVE));
  // The mean of -10 and -11 is -10.5, which must give -11: it rounds away from zero, not upward.
  EXPECT_EQ(di.At<int8_t>(0, 0), -11);
  // 64-bit: three channels round (0, 0, 2 -> 1), four truncate (0, 0, 0, 3 -> 0).
  TestImage d64 = TestImage::Filled(TYP_INT64, 1, 1, 1, 0, 0);
  TestImage s3 = TestImage::Filled(TYP_INT64, 1, 1, 3, 0, 0);
  s3.Set<int64_t>(0, 0, 2, 2);
  ASSERT_RAX_OK(ReduceImageChannels(&d64.img, &s3.img, OP_AVE));
  EXPECT_EQ(d64.At<int64_t>(0, 0), 1);
  TestImage s4 = TestImage::Filled(TYP_INT64, 1, 1, 4, 0, 0);
  s4.Set<int64_t>(0, 0, 3, 3);
  ASSERT_RAX_OK(ReduceImageChannels(&d64.img, &s4.img, OP_AVE));
  EXPECT_EQ(d64.At<int64_t>(0, 0), 0);
}

TEST(ReduceImageChannels, CopiesAndStatuses) {
  const TestImage one = TestImage::Random(TYP_UINT16, 5, 4, 1, 1);
  // With a single-channel source every op, even the values 3 and 99, must produce a copy.
  for (const int op : {int(OP_MIN), int(OP_AVE), 3, 99}) {
    TestImage d = TestImage::Filled(TYP_UINT16, 5, 4, 1, 0, 0);
    ASSERT_RAX_OK(ReduceImageChannels(&d.img, &one.img, op));
    EXPECT_TRUE(SamePixels(d, one));
  }
  const TestImage src = TestImage::Random(TYP_UINT16, 5, 4, 3, 1);
  TestImage d = TestImage::Filled(TYP_UINT16, 5, 4, 1, 0, 0);
  // The same op 3 on three channels is reported as NOT_IMPLEMENTED.
  EXPECT_THAT(ReduceImageChannels(&d.img, &src.img, 3), IsStatus(NOT_IMPLEMENTED));
  TestImage d2 = TestImage::Filled(TYP_UINT16, 5, 4, 2, 0, 0);
  // The destination must have one channel, the source's width and the source's type, or the call
  // is BAD_ARGS.
  EXPECT_THAT(ReduceImageChannels(&d2.img, &src.img, OP_MIN), IsStatus(BAD_ARGS));
  TestImage wide = TestImage::Filled(TYP_UINT16, 6, 4, 1, 0, 0);
  EXPECT_THAT(ReduceImageChannels(&wide.img, &src.img, OP_MIN), IsStatus(BAD_ARGS));
  TestImage other = TestImage::Filled(TYP_INT16, 5, 4, 1, 0, 0);
  EXPECT_THAT(ReduceImageChannels(&other.img, &src.img, OP_MAX), IsStatus(BAD_ARGS));
  EXPECT_THAT(ReduceImageChannels(nullptr, &src.img, OP_MAX), IsStatus(BAD_ARGS));
  const TestImage half = TestImage::Random(TYP_REAL16, 5, 4, 2, 0);
  TestImage dh = TestImage::Filled(TYP_REAL16, 5, 4, 1, 0, 0);
  // Half-precision floats are not averaged.
  EXPECT_THAT(ReduceImageChannels(&dh.img, &half.img, OP_AVE), IsStatus(NOT_IMPLEMENTED));
  // Row groups: n below 2, or a destination with two channels.
  TestImage rows = TestImage::Filled(TYP_UINT16, 5, 2, 1, 0, 0);
  TestImage rows2 = TestImage::Filled(TYP_UINT16, 5, 2, 2, 0, 0);
  const TestImage q = TestImage::Random(TYP_UINT16, 5, 6, 1, 0);
  EXPECT_THAT(ReduceImageRowGroups(&rows.img, &q.img, 1, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(ReduceImageRowGroups(&rows2.img, &q.img, 3, 1), IsStatus(BAD_ARGS));
  // With groups of three, 6 source rows give 2 destination rows. With last argument 2, each output
  // row is the maximum of its three source rows, as checked below.
  ASSERT_RAX_OK(ReduceImageRowGroups(&rows.img, &q.img, 3, 2));
  for (int j = 0; j < 2; ++j)
    for (int x = 0; x < 5; ++x) {
      uint16_t m = 0;
      for (int k = 0; k < 3; ++k) m = std::max(m, q.At<uint16_t>(x, 3 * j + k));
      EXPECT_EQ(rows.At<uint16_t>(x, j), m);
    }
}

}  // namespace
