/*
 * Checks ScaleImage and the enlarge and shrink calls it must agree with against references
 * computed one element at a time. RefNearest and RefBilinear restate the sampling rules in plain
 * loops. The tests run ScaleImage on views and flipped views over every numeric type and compare
 * with SamePixels. They then check worked examples, saturation at the top of wide integer types,
 * how the quality value selects or rejects a method, and which arguments are rejected.
 */
#include "image/resample/resample.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "image/core/detail/element_types.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// ---------------------------------------------------------------------------
// Enlargement references written from the formulas, one element at a time.
// ---------------------------------------------------------------------------
int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// Nearest sampling takes floor((i + 0.5) * ws / wd), clamped to the source. Width 3 to 4 gives rx
// = 0.75 and columns 0, 1, 1, 2 from 0.375, 1.125, 1.875 and 2.625.
TestImage RefNearest(const TestImage& s, int wd, int hd) {
  TestImage d = TestImage::Filled(s.type(), wd, hd, s.channels(), 0, 0);
  const double rx = double(s.width()) / wd, ry = double(s.height()) / hd;
  for (int j = 0; j < hd; ++j) {
    const int64_t ys = Clamp(int64_t(ry * (j + 0.5)), 0, s.height() - 1);
    for (int i = 0; i < wd; ++i) {
      const int64_t xs = Clamp(int64_t((i + 0.5) * rx), 0, s.width() - 1);
      for (int c = 0; c < s.channels(); ++c) d.SetRaw(i, j, c, s.Raw(int(xs), int(ys), c));
    }
  }
  return d;
}

template <class T>
T FromFloat(float v) {
  if constexpr (std::is_same_v<T, float>) return v;
  else {
    // top is max + 1, a power of two exact in double. Anything at or above it saturates to max,
    // anything at or below min gives min, and the rest truncates toward zero. For uint32,
    // float(4294967295) is 2^32 and so returns the maximum.
    const double lo = double(std::numeric_limits<T>::min());
    const double top = double(std::numeric_limits<T>::max()) + 1.0;  // 2^k, exact
    if (double(v) >= top) return std::numeric_limits<T>::max();
    if (double(v) <= lo) return std::numeric_limits<T>::min();
    return static_cast<T>(v);
  }
}

template <class T>
void RefBilinear(const TestImage& s, TestImage* d) {
  const int wd = d->width(), hd = d->height(), ws = s.width(), hs = s.height();
  const double rx = double(ws) / wd, ry = double(hs) / hd;
  for (int j = 0; j < hd; ++j) {
    // The sample is centred at (j + 0.5) * hs / hd - 0.5. Truncation sends v in (-1, 0) to row 0,
    // and clamping b to 0..1 makes such rows copy row t. The bottom row pairs with itself.
    const float v = float((j + 0.5) * ry - 0.5);
    const int t = int(Clamp(int64_t(v), 0, hs - 1)), bo = int(std::min<int64_t>(t + 1, hs - 1));
    const float b = std::min(std::max(v - float(t), 0.0f), 1.0f);
    for (int i = 0; i < wd; ++i) {
      // For ws = 2 and wd = 4, u is -0.25, 0.25, 0.75 and 1.25, so values 0 and 100 give 0, 25, 75
      // and 100. The last is 100 because column 1 is its own right neighbour.
      const float u = float((i + 0.5) * rx - 0.5);
      const int m = int(Clamp(int64_t(u), 0, ws - 1)), r = int(std::min<int64_t>(m + 1, ws - 1));
      const float a = std::min(std::max(u - float(m), 0.0f), 1.0f);
      for (int c = 0; c < s.channels(); ++c) {
        if constexpr (std::is_same_v<T, double>) {
          // For doubles the weights are still formed in float and then widened, while products and
          // sums are taken in double.
          const double na = double(1.0f - a), da = double(a), nb = double(1.0f - b), db = double(b);
          d->Set<double>(i, j, c, s.At<double>(m, t, c) * na * nb + s.At<double>(r, t, c) * da * nb +
                                      s.At<double>(m, bo, c) * na * db + s.At<double>(r, bo, c) * da * db);
        } else {
          // Other types go through double to float, so 32- and 64-bit integers lose low bits
          // before the float blend, and FromFloat saturates the result.
          auto f = [&](int x, int y) { return float(double(s.At<T>(x, y, c))); };
          const float val = f(m, t) * (1.0f - a) * (1.0f - b) + f(r, t) * a * (1.0f - b) +
                            f(m, bo) * (1.0f - a) * b + f(r, bo) * a * b;
          d->Set<T>(i, j, c, FromFloat<T>(val));
        }
      }
    }
  }
}

// All ten numeric element types; neither one-bit nor half-precision images are included.
const int kNumericTypes[] = {TYP_UINT8,  TYP_INT8,   TYP_UINT16, TYP_INT16, TYP_UINT32,
                             TYP_INT32,  TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64};

struct Shape {
  // Source width, height and channel count, then destination width and height.
  int ws, hs, ch, wd, hd;
};
// The shapes include sources one pixel wide or high, and cases where one axis keeps its size.
const Shape kEnlarge[] = {{2, 2, 1, 4, 4}, {3, 5, 3, 7, 11}, {5, 1, 2, 13, 3},
                          {1, 4, 4, 3, 9},  {6, 6, 1, 6, 17}, {4, 3, 3, 17, 3}};

TEST(ScaleImage, EnlargementMatchesReferenceForEveryType) {
  for (const int type : kNumericTypes)
    for (const Shape& s : kEnlarge) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " " << s.ws << "x" << s.hs << "x"
                                        << s.ch << " -> " << s.wd << "x" << s.hd);
      // Sources are ws by hs views inside a larger random image, not whole buffers.
      const TestImage big = TestImage::Random(type, s.ws + 2, s.hs + 1, s.ch, 3, 40 + type);
      const TestImage src = big.View(1, 1, s.ws, s.hs);
      TestImage near = TestImage::Filled(type, s.wd, s.hd, s.ch, 5, 0);
      ASSERT_RAX_OK(ScaleImage(&near.img, &src.img, QO_PIXEL));
      EXPECT_TRUE(SamePixels(near, RefNearest(src, s.wd, s.hd)));
      TestImage bil = TestImage::Filled(type, s.wd, s.hd, s.ch, 5, 0);
      const TestImage flipped = src.Flipped();
      // Bilinear runs on a flipped view, and the reference samples that same flipped view.
      ASSERT_RAX_OK(ScaleImage(&bil.img, &flipped.img, QO_SUBPIXEL));
      EXPECT_TRUE(bil.PaddingUntouched());
      TestImage ref = TestImage::Filled(type, s.wd, s.hd, s.ch, 0, 0);
      rax::DispatchNumericElementType(type, [&](auto tag) {
        RefBilinear<typename decltype(tag)::type>(flipped, &ref);
        return NO_ERRORS;
      });
      EXPECT_TRUE(SamePixels(bil, ref));
    }
}

// 8-bit bilinear enlargement with row lengths around the vector blocks of
// its row kernels, one and three channels, on a flipped view.
TEST(ScaleImage, EightBitBilinearAcrossVectorWidths) {
  for (const int ch : {1, 3})
    for (int wd = 9; wd <= 41; wd += 4) {
      SCOPED_TRACE(::testing::Message() << "channels " << ch << " width " << wd);
      // The source is about half the output width, so every case enlarges. Output widths run from
      // 9 to 41 in steps of 4.
      const int ws = wd / 2 + 1, hs = 4;
      const TestImage big = TestImage::Random(TYP_UINT8, ws + 1, hs + 1, ch, 3, 90 + wd);
      const TestImage src = big.View(1, 0, ws, hs).Flipped();
      TestImage d = TestImage::Filled(TYP_UINT8, wd, 9, ch, 5, 0);
      ASSERT_RAX_OK(ScaleImage(&d.img, &src.img, QO_SUBPIXEL));
      EXPECT_TRUE(d.PaddingUntouched());
      TestImage ref = TestImage::Filled(TYP_UINT8, wd, 9, ch, 0, 0);
      RefBilinear<uint8_t>(src, &ref);
      EXPECT_TRUE(SamePixels(d, ref));
    }
}

// Extreme values of the 32- and 64-bit integer types round in single
// precision to the first value past the type's range; the result saturates.
TEST(ScaleImage, BilinearSaturatesAtTheTopOfWideTypes) {
  for (const int type : {TYP_UINT32, TYP_INT32, TYP_UINT64, TYP_INT64}) {
    SCOPED_TRACE(type);
    const TestImage src = TestImage::Filled(type, 2, 2, 1, 0, 0xFF);
    TestImage top = TestImage::Filled(type, 2, 2, 1, 0, 0);  // all ones: max or -1
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        top.SetRaw(x, y, 0, type == TYP_INT32 ? 0x7FFFFFFFu
                            : type == TYP_INT64 ? 0x7FFFFFFFFFFFFFFFull
                                                : src.Raw(x, y));
    TestImage d = TestImage::Filled(type, 5, 3, 1, 0, 0);
    // In float the maximum rounds up to 2^32, 2^31, 2^64 or 2^63, past the range. Both the
    // reference and ScaleImage must saturate it back to the maximum.
    ASSERT_RAX_OK(ScaleImage(&d.img, &top.img, QO_SUBPIXEL));
    TestImage ref = TestImage::Filled(type, 5, 3, 1, 0, 0);
    rax::DispatchNumericElementType(type, [&](auto tag) {
      RefBilinear<typename decltype(tag)::type>(top, &ref);
      return NO_ERRORS;
    });
    EXPECT_TRUE(SamePixels(d, ref));
    EXPECT_EQ(d.Raw(0, 0), top.Raw(0, 0));  // the largest value, not a wrapped one
  }
}

TEST(ScaleImage, Examples) {
  {  // nearest: width 3 -> 4 takes columns 0, 1, 1, 2; width 2 -> 4 repeats
    TestImage s = TestImage::Filled(TYP_UINT8, 3, 1, 1, 0, 0);
    for (int x = 0; x < 3; ++x) s.Set<uint8_t>(x, 0, 0, uint8_t(10 * x));
    TestImage d = TestImage::Filled(TYP_UINT8, 4, 1, 1, 0, 0);
    ASSERT_RAX_OK(ScaleImage(&d.img, &s.img, QO_PIXEL));
    const uint8_t e[4] = {0, 10, 10, 20};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.At<uint8_t>(x, 0), e[x]);
    // With rx = 0.5 the centres 0.25, 0.75, 1.25 and 1.75 floor to 0, 0, 1 and 1.
    TestImage s2 = s.View(0, 0, 2, 1);
    ASSERT_RAX_OK(ScaleImage(&d.img, &s2.img, QO_PIXEL));
    const uint8_t e2[4] = {0, 0, 10, 10};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.At<uint8_t>(x, 0), e2[x]);
  }
  {  // bilinear 0, 100 -> 0, 25, 75, 100; 3, 3 -> column 1 truncates to 2
    TestImage s = TestImage::Filled(TYP_UINT8, 2, 1, 1, 0, 0);
    s.Set<uint8_t>(1, 0, 0, 100);
    TestImage d = TestImage::Filled(TYP_UINT8, 4, 1, 1, 0, 0);
    ASSERT_RAX_OK(ScaleImage(&d.img, &s.img, QO_SUBPIXEL));
    const uint8_t e[4] = {0, 25, 75, 100};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.At<uint8_t>(x, 0), e[x]);
    TestImage t = TestImage::Filled(TYP_UINT8, 2, 1, 1, 0, 3);
    TestImage d5 = TestImage::Filled(TYP_UINT8, 5, 1, 1, 0, 0);
    // Here rx = 0.4. Column 0 has u = -0.3 and copies the first pixel. Column 1 has u = 0.1, with
    // weights 0.9 and 0.1 whose float blend of two 3s falls below 3.
    ASSERT_RAX_OK(ScaleImage(&d5.img, &t.img, QO_SUBPIXEL));
    const uint8_t e5[5] = {3, 2, 3, 3, 3};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d5.At<uint8_t>(x, 0), e5[x]) << x;
  }
  {  // mixed: 100 x 50 -> 50 x 100 shrinks to 50 x 50, then enlarges
    const TestImage s = TestImage::Random(TYP_INT16, 100, 50, 2, 3);
    TestImage mid = TestImage::Filled(TYP_INT16, 50, 50, 2, 0, 0);
    // The reference first box-shrinks the width from 100 to 50, then enlarges the height from 50
    // to 100 with the method the quality names.
    ASSERT_RAX_OK(BoxShrinkImage(&mid.img, &s.img));
    for (const int q : {QO_PIXEL, QO_SUBPIXEL}) {
      TestImage d = TestImage::Filled(TYP_INT16, 50, 100, 2, 1, 0);
      TestImage e = TestImage::Filled(TYP_INT16, 50, 100, 2, 0, 0);
      // ScaleImage on the mixed case must match that two-step result exactly, so it shrinks before
      // it enlarges.
      ASSERT_RAX_OK(ScaleImage(&d.img, &s.img, q));
      ASSERT_RAX_OK(q == QO_PIXEL ? EnlargeImageNearest(&e.img, &mid.img)
                                  : EnlargeImageBilinear(&e.img, &mid.img));
      EXPECT_TRUE(SamePixels(d, e));
    }
  }
  {  // shrinking ignores the quality: both give the box mean
    const TestImage s = TestImage::Random(TYP_REAL32, 9, 7, 3, 1);
    TestImage a = TestImage::Filled(TYP_REAL32, 4, 3, 3, 0, 0);
    TestImage b = TestImage::Filled(TYP_REAL32, 4, 3, 3, 2, 0);
    // Both axes shrink (9 by 7 to 4 by 3), and the subpixel quality still gives the box mean.
    ASSERT_RAX_OK(ScaleImage(&a.img, &s.img, QO_SUBPIXEL));
    ASSERT_RAX_OK(BoxShrinkImage(&b.img, &s.img));
    EXPECT_TRUE(SamePixels(a, b));
  }
}

TEST(ScaleImage, TypesQualitiesAndStatuses) {
  for (const int type : {TYP_UINT1, TYP_UINT8, TYP_REAL16, TYP_REAL64}) {
    SCOPED_TRACE(type);
    const TestImage s = TestImage::Random(type, 8, 5, 1, 2);
    TestImage same = TestImage::Filled(type, 8, 5, 1, 1, 0);
    for (const int q : {QO_PIXEL, QO_SUBPIXEL}) {
      // Same-size scaling copies for every type and both qualities, one-bit and half-precision
      // included.
      ASSERT_RAX_OK(ScaleImage(&same.img, &s.img, q));
      EXPECT_TRUE(SamePixels(same, s));
    }
    // One-bit images only ever copy, so the quality is not looked at.
    EXPECT_THAT(ScaleImage(&same.img, &s.img, 2),
                IsStatus(type == TYP_UINT1 ? NO_ERRORS : NOT_IMPLEMENTED));
    TestImage big = TestImage::Filled(type, 16, 10, 1, 0, 0);
    TestImage small = TestImage::Filled(type, 4, 5, 1, 0, 0);
    TestImage mixed = TestImage::Filled(type, 4, 10, 1, 0, 0);
    // Quality 2 is rejected whenever the size changes, whether growing or mixed.
    EXPECT_THAT(ScaleImage(&big.img, &s.img, 2), IsStatus(NOT_IMPLEMENTED));
    EXPECT_THAT(ScaleImage(&mixed.img, &s.img, 2), IsStatus(NOT_IMPLEMENTED));
    if (type == TYP_UINT1) {
      // One-bit images cannot be resized at all.
      EXPECT_THAT(ScaleImage(&big.img, &s.img, QO_PIXEL), IsStatus(NOT_IMPLEMENTED));
      EXPECT_THAT(ScaleImage(&small.img, &s.img, QO_PIXEL), IsStatus(NOT_IMPLEMENTED));
    } else if (type == TYP_REAL16) {
      // Half-precision images support only nearest enlargement.
      ASSERT_RAX_OK(ScaleImage(&big.img, &s.img, QO_PIXEL));
      EXPECT_TRUE(SamePixels(big, RefNearest(s, 16, 10)));
      EXPECT_THAT(ScaleImage(&big.img, &s.img, QO_SUBPIXEL), IsStatus(NOT_IMPLEMENTED));
      EXPECT_THAT(ScaleImage(&small.img, &s.img, QO_PIXEL), IsStatus(NOT_IMPLEMENTED));
    } else {
      // Other types accept mixed scaling (8 to 4 wide, 5 to 10 high) at subpixel quality.
      EXPECT_RAX_OK(ScaleImage(&mixed.img, &s.img, QO_SUBPIXEL));
    }
  }
  const TestImage s = TestImage::Random(TYP_UINT8, 4, 4, 3, 0);
  TestImage wrongCh = TestImage::Filled(TYP_UINT8, 8, 8, 1, 0, 0);
  TestImage wrongType = TestImage::Filled(TYP_INT8, 8, 8, 3, 0, 0);
  TestImage smaller = TestImage::Filled(TYP_UINT8, 3, 8, 3, 0, 0);
  TestImage noRows = TestImage::Filled(TYP_UINT8, 8, 0, 3, 0, 0);
  // A mismatch in channels or element type, or a null image, is BAD_ARGS.
  EXPECT_THAT(ScaleImage(&wrongCh.img, &s.img, QO_PIXEL), IsStatus(BAD_ARGS));
  EXPECT_THAT(ScaleImage(&wrongType.img, &s.img, QO_SUBPIXEL), IsStatus(BAD_ARGS));
  EXPECT_THAT(ScaleImage(&wrongCh.img, nullptr, QO_PIXEL), IsStatus(BAD_ARGS));
  EXPECT_THAT(ScaleImage(nullptr, &s.img, QO_PIXEL), IsStatus(BAD_ARGS));
  // The enlarge calls reject a destination narrower than the source.
  EXPECT_THAT(EnlargeImageNearest(&smaller.img, &s.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(EnlargeImageBilinear(&smaller.img, &s.img), IsStatus(BAD_ARGS));
  // A destination with no rows enlarges to nothing and succeeds.
  EXPECT_RAX_OK(EnlargeImageBilinear(&noRows.img, &s.img));
  TestImage d = TestImage::Filled(TYP_UINT8, 8, 8, 3, 0, 0);
  const TestImage emptySrc = TestImage::Filled(TYP_UINT8, 0, 4, 3, 0, 0);
  // A source of zero width is rejected rather than scaled.
  EXPECT_THAT(ScaleImage(&d.img, &emptySrc.img, QO_PIXEL), IsStatus(BAD_ARGS));
}

}  // namespace
