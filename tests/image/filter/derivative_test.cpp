/*
 * Tests the first-order difference filter and the difference-of-Gaussians filter.
 * DifferentiateImage is checked on tiny hand-made rows and columns whose edge results are worked
 * out for BO_SYMMETRIC and BO_VOID, then on random images against a per-pixel formula for four
 * element types. Row and Values build such small images and read them back as doubles. Refusals
 * must leave the output unchanged, and DoGFilterImage is compared with two GaussFilterImage
 * results subtracted, including in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "image/core/detail/element_types.h"
#include "image/filter/filter.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// Builds a padded image of one row, or with column set one column, holding the values in order,
// each converted to T.
template <class T>
TestImage Row(int type, std::initializer_list<double> v, bool column = false) {
  const int n = static_cast<int>(v.size());
  TestImage t = TestImage::Filled(type, column ? 1 : n, column ? n : 1, 1, 3, 0);
  int i = 0;
  for (double x : v) {
    t.Set<T>(column ? 0 : i, column ? i : 0, 0, static_cast<T>(x));
    ++i;
  }
  return t;
}

template <class T>
std::vector<double> Values(const TestImage& t) {
  // Reads row by row as doubles, so the results compare directly with a vector literal.
  std::vector<double> out;
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x) out.push_back(static_cast<double>(t.At<T>(x, y)));
  return out;
}

TEST(DifferentiateImage, CentralDifferencesAtTheEdges) {
  const TestImage row = Row<float>(TYP_REAL32, {0, 1, 4, 9, 16});
  TestImage dx = TestImage::Like(row, 2);
  ASSERT_RAX_OK(DifferentiateImage(&dx.img, nullptr, &row.img, 1, BO_SYMMETRIC));
  // The missing neighbour mirrors onto the edge pixel: x = 0 gives 1 - 0 = 1, x = 4 gives 16 - 9 =
  // 7, and inside x = 2 gives 9 - 1 = 8, with no halving.
  EXPECT_EQ(Values<float>(dx), (std::vector<double>{1, 4, 8, 12, 7}));
  ASSERT_RAX_OK(DifferentiateImage(&dx.img, nullptr, &row.img, 1, BO_VOID));
  // BO_VOID writes 0 wherever a neighbour is missing.
  EXPECT_EQ(Values<float>(dx), (std::vector<double>{0, 4, 8, 12, 0}));
  EXPECT_TRUE(dx.PaddingUntouched());

  const TestImage col = Row<float>(TYP_REAL32, {0, 1, 4}, true);
  TestImage dy = TestImage::Like(col, 2);
  // A null x output computes only the y differences, here down the column 0, 1, 4.
  ASSERT_RAX_OK(DifferentiateImage(nullptr, &dy.img, &col.img, 1, BO_SYMMETRIC));
  EXPECT_EQ(Values<float>(dy), (std::vector<double>{1, 4, 3}));

  const TestImage i8 = Row<int8_t>(TYP_INT8, {-100, 0, 100});
  TestImage d8 = TestImage::Like(i8);
  ASSERT_RAX_OK(DifferentiateImage(&d8.img, nullptr, &i8.img, 1, BO_SYMMETRIC));
  // The middle difference 100 - (-100) = 200 saturates to 127; the edges give 100 - 0 and 0 -
  // (-100).
  EXPECT_EQ(Values<int8_t>(d8), (std::vector<double>{100, 127, 100}));
}

TEST(DifferentiateImage, TinyImages) {
  for (int border : {BO_SYMMETRIC, BO_VOID}) {
    for (int w : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "border " << border << " size " << w);
      const TestImage src = TestImage::Random(TYP_INT16, w, w, 2, 1, 3);
      TestImage dx = TestImage::Like(src), dy = TestImage::Like(src);
      ASSERT_RAX_OK(DifferentiateImage(&dx.img, &dy.img, &src.img, 1, border));
      // With one pixel both neighbours mirror onto it, giving 0; BO_VOID lacks a neighbour on one
      // side of each pixel of a 1- or 2-pixel line, so both sizes give 0.
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 2; ++c) {
            // Size 2 under BO_SYMMETRIC: both columns are src[1] - src[0].
            const bool edge = border == BO_VOID || w == 1;
            const int ex = edge ? 0 : src.At<int16_t>(1, y, c) - src.At<int16_t>(0, y, c);
            const int ey = edge ? 0 : src.At<int16_t>(x, 1, c) - src.At<int16_t>(x, 0, c);
            // Two int16 values can differ by more than the int16 range, so the expectation is
            // clamped too.
            EXPECT_EQ(dx.At<int16_t>(x, y, c), std::clamp(ex, -32768, 32767));
            EXPECT_EQ(dy.At<int16_t>(x, y, c), std::clamp(ey, -32768, 32767));
          }
    }
  }
}

// dx(x) = src(min(x + 1, w - 1)) - src(max(x - 1, 0)), likewise dy, per
// channel, 8- and 16-bit integers saturating; padded outputs.
template <class T>
void CheckAgainstNaive(int type) {
  // The outputs are padded 3 and 5 against the source's 4, so all three strides differ.
  const TestImage src = TestImage::Random(type, 11, 7, 3, 4, type);
  TestImage dx = TestImage::Like(src, 3), dy = TestImage::Like(src, 5);
  ASSERT_RAX_OK(DifferentiateImage(&dx.img, &dy.img, &src.img, 1, BO_SYMMETRIC));
  // Integer differences are formed in int and clamped to T's range; floats subtract directly.
  const auto sub = [](T a, T b) -> T {
    if constexpr (std::is_integral_v<T>) {
      const int v = int(a) - int(b);
      return static_cast<T>(
          std::clamp<int>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else {
      return a - b;
    }
  };
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 11; ++x)
      for (int c = 0; c < 3; ++c) {
        // Clamping x ± 1 into 0..10 is the symmetric border; ASSERT stops at the first mismatching
        // pixel.
        ASSERT_EQ(dx.At<T>(x, y, c),
                  sub(src.At<T>(std::min(x + 1, 10), y, c), src.At<T>(std::max(x - 1, 0), y, c)));
        ASSERT_EQ(dy.At<T>(x, y, c),
                  sub(src.At<T>(x, std::min(y + 1, 6), c), src.At<T>(x, std::max(y - 1, 0), c)));
      }
  EXPECT_TRUE(dx.PaddingUntouched());
  EXPECT_TRUE(dy.PaddingUntouched());
}

TEST(DifferentiateImage, MatchesNaiveDifferences) {
  CheckAgainstNaive<int8_t>(TYP_INT8);
  CheckAgainstNaive<int16_t>(TYP_INT16);
  CheckAgainstNaive<float>(TYP_REAL32);
  CheckAgainstNaive<double>(TYP_REAL64);
}

// Each refused call below must leave dx as it was, checked against this copy at the end.
TEST(DifferentiateImage, Refusals) {
  const TestImage src = TestImage::Random(TYP_REAL32, 6, 5, 1, 1, 1);
  const TestImage u8 = TestImage::Random(TYP_UINT8, 6, 5, 1, 1, 1);
  const TestImage wide = TestImage::Random(TYP_REAL32, 7, 5, 1, 1, 1);
  const TestImage f64 = TestImage::Random(TYP_REAL64, 6, 5, 1, 1, 1);
  const TestImage empty = TestImage::Filled(TYP_REAL32, 0, 5, 1, 0, 0);
  TestImage emptyOut = TestImage::Filled(TYP_REAL32, 0, 5, 1, 0, 0);
  TestImage dx = TestImage::Random(TYP_REAL32, 6, 5, 1, 1, 9);
  const TestImage before = TestImage::CopyOf(dx.img);
  EXPECT_THAT(DifferentiateImage(&dx.img, nullptr, nullptr, 1, BO_VOID), IsStatus(BAD_ARGS));
  // An unsigned 8-bit source is refused.
  EXPECT_THAT(DifferentiateImage(&dx.img, nullptr, &u8.img, 1, BO_VOID), IsStatus(BAD_ARGS));
  TestImage wideOut = TestImage::CopyOf(wide.img);
  // A 7-wide output for a 6-wide source is refused.
  EXPECT_THAT(DifferentiateImage(&wideOut.img, nullptr, &src.img, 1, BO_VOID), IsStatus(BAD_ARGS));
  TestImage f64Out = TestImage::CopyOf(f64.img);
  // A y output of another type than the source is refused.
  EXPECT_THAT(DifferentiateImage(&dx.img, &f64Out.img, &src.img, 1, BO_VOID), IsStatus(BAD_ARGS));
  // A fourth argument of 2 is not served.
  EXPECT_THAT(DifferentiateImage(&dx.img, nullptr, &src.img, 2, BO_VOID),
              IsStatus(NOT_IMPLEMENTED));
  // Nothing to do: success whatever the order.
  EXPECT_THAT(DifferentiateImage(nullptr, nullptr, &src.img, 2, BO_VOID), IsStatus(NO_ERRORS));
  // A zero-width image succeeds even with a fourth argument of 5.
  EXPECT_THAT(DifferentiateImage(&emptyOut.img, nullptr, &empty.img, 5, BO_VOID),
              IsStatus(NO_ERRORS));
  // Borders other than the two served are refused before the first write;
  // unknown codes are bad arguments.
  for (int border : {BO_IGNORE, BO_REPEAT, BO_CYCLIC, BO_CONSTANT})
    EXPECT_THAT(DifferentiateImage(&dx.img, nullptr, &src.img, 1, border),
                IsStatus(NOT_IMPLEMENTED));
  // 6 and -1 are not border codes.
  EXPECT_THAT(DifferentiateImage(&dx.img, nullptr, &src.img, 1, 6), IsStatus(BAD_ARGS));
  EXPECT_THAT(DifferentiateImage(&dx.img, nullptr, &src.img, 1, -1), IsStatus(BAD_ARGS));
  EXPECT_TRUE(SamePixels(dx, before));
}

TEST(DoGFilterImage, DifferenceOfTwoSmoothings) {
  const TestImage src = TestImage::Random(TYP_REAL32, 23, 18, 2, 3, 5);
  TestImage a = TestImage::Like(src), b = TestImage::Like(src);
  // a and b are the sigma 1.0 and sigma 2.5 smoothings.
  ASSERT_RAX_OK(GaussFilterImage(&a.img, &src.img, 1.0, 1.0, BO_SYMMETRIC));
  ASSERT_RAX_OK(GaussFilterImage(&b.img, &src.img, 2.5, 2.5, BO_SYMMETRIC));
  TestImage expect = TestImage::Like(src);
  // The expected result is the smaller-sigma smoothing minus the larger one.
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 23; ++x)
      for (int c = 0; c < 2; ++c)
        expect.Set<float>(x, y, c, a.At<float>(x, y, c) - b.At<float>(x, y, c));
  TestImage dst = TestImage::Like(src, 2);
  ASSERT_RAX_OK(DoGFilterImage(&dst.img, &src.img, 1.0, 2.5, BO_SYMMETRIC));
  EXPECT_TRUE(SamePixels(dst, expect));
  EXPECT_TRUE(dst.PaddingUntouched());
  TestImage same = TestImage::CopyOf(src.img, 2);
  // Source and destination may be the same image.
  ASSERT_RAX_OK(DoGFilterImage(&same.img, &same.img, 1.0, 2.5, BO_SYMMETRIC));
  EXPECT_TRUE(SamePixels(same, expect));
}

// With equal sigmas the two smoothings match, so every type, unsigned 8-bit included, gives all
// zeros, for sigma 0 as well as 1.3.
TEST(DoGFilterImage, EqualSigmasGiveZero) {
  for (int type : {TYP_UINT8, TYP_INT16, TYP_REAL32}) {
    for (double sigma : {0.0, 1.3}) {
      const TestImage src = TestImage::Random(type, 9, 20, 1, 1, 2);
      TestImage dst = TestImage::Random(type, 9, 20, 1, 1, 3);
      ASSERT_RAX_OK(DoGFilterImage(&dst.img, &src.img, sigma, sigma, BO_VOID));
      EXPECT_TRUE(SamePixels(dst, TestImage::Filled(type, 9, 20, 1, 0, 0)));
    }
  }
  TestImage dst = TestImage::Random(TYP_REAL32, 9, 20, 1, 1, 3);
  // A null source is refused, and so is a negative sigma.
  EXPECT_THAT(DoGFilterImage(&dst.img, nullptr, 1, 2, BO_VOID), IsStatus(BAD_ARGS));
  EXPECT_THAT(DoGFilterImage(&dst.img, &dst.img, -1, 2, BO_VOID), IsStatus(BAD_ARGS));
}

}  // namespace
