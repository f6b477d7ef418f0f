/*
 * Tests the fixed-point path that LinTransformImage can take from 8-bit unsigned to 8-bit unsigned
 * images. PrepareLinTransformFixed8u splits the scale into an integer part i and a 16-bit fraction
 * f and turns the shift into an integer s, or it declines with NOT_SUPPORTED and leaves its
 * outputs alone. RefFixed states the per-pixel rule that the kernels must meet. The tests cover
 * the parameter tables, results through the entry point with the fifth argument 1, the cases where
 * these differ from the generic kernel, each named kernel run in place, and the SSE2 rows against
 * their scalar twin.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "image/pixel/detail/fixed8u_kernels.h"
#include "image/pixel/lin_transform_kernels.h"
#include "image/pixel/pixel.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The result is x times i, plus the truncated product x * f / 65536, plus s, clamped to 0..255.
// For x = 3, i = 0 and f = 32768, (3 * 32768) >> 16 = 1, so the result is 1, where the generic
// kernel rounds 1.5 and gives 2. With x at most 255 and f at most 65535, the product stays within
// int.
uint8_t RefFixed(int x, int i, int f, int s) {
  const int y = x * i + ((x * f) >> 16) + s;
  return static_cast<uint8_t>(y < 0 ? 0 : y > 255 ? 255 : y);
}

TEST(PrepareLinTransformFixed8u, Parameters) {
  struct Case {
    double scale, shift;
    int i, f, s;
  };
  const Case cases[] = {
      {0, 10.4, 0, 0, 10},
      {0, 300, 0, 0, 300},
      {0, -5, 0, 0, -4},
      {0.5, 0, 0, 32768, 0},
      {1, 0, 1, 0, 0},
      {128, 0, 128, 0, 0},
      {127.99999, 0, 128, 0, 0},
      {128.000001, 0, 128, 0, 0},
      {1.5, 2.4, 1, 32768, 2},
      {0, 2.5, 0, 0, 3},
      {0, -0.5, 0, 0, 0},
      {0, -1.2, 0, 0, 0},
      {0, -1.7, 0, 0, -1},
      {0, -2.5, 0, 0, -2},
      {0, 32766.5, 0, 0, 32767},
      {0, -32768.5, 0, 0, -32768},
      // The fraction rounds half up: 1/3 in single is 0.3333333433, times
      // 65536 is 21845.33...
      {1.0 / 3, 0, 0, 21845, 0},
      {2.0 + 1.0 / 131072, 0, 2, 1, 0},  // exactly half a unit: up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " shift " << c.shift);
    uint8_t i = 99;
    uint16_t f = 99;
    int16_t s = 99;
    ASSERT_RAX_OK(
        PrepareLinTransformFixed8u(&i, &f, &s, 1, TYP_UINT8, TYP_UINT8, c.scale, c.shift));
    EXPECT_EQ(i, c.i);
    EXPECT_EQ(f, c.f);
    EXPECT_EQ(s, c.s);
  }
}

// Each row breaks one condition: a permit argument of zero or less, a destination or source that
// is not 8-bit unsigned, or a scale that is negative, NaN or as large as 128.01. The Parameters
// table accepts 32766.5 and -32768.5, while 32767 and -32769 are declined here. So the range is
// judged on the shift before it is rounded.
TEST(PrepareLinTransformFixed8u, Declines) {
  struct Case {
    const char* name;
    int permit, dt, st;
    double scale, shift;
  };
  const Case cases[] = {
      {"permit 0", 0, TYP_UINT8, TYP_UINT8, 1, 0},
      {"permit negative", -1, TYP_UINT8, TYP_UINT8, 1, 0},
      {"dst int8", 1, TYP_INT8, TYP_UINT8, 1, 0},
      {"src uint16", 1, TYP_UINT8, TYP_UINT16, 1, 0},
      {"scale 128.01", 1, TYP_UINT8, TYP_UINT8, 128.01, 0},
      {"negative scale", 1, TYP_UINT8, TYP_UINT8, -0.1, 0},
      {"NaN scale", 1, TYP_UINT8, TYP_UINT8, kNaN, 0},
      {"shift 32767", 1, TYP_UINT8, TYP_UINT8, 1, 32767},
      {"shift -32769", 1, TYP_UINT8, TYP_UINT8, 1, -32769},
      {"NaN shift", 1, TYP_UINT8, TYP_UINT8, 1, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Because the outputs start at 99, the checks below show that a declined call writes none of
    // its three outputs.
    uint8_t i = 99;
    uint16_t f = 99;
    int16_t s = 99;
    EXPECT_THAT(PrepareLinTransformFixed8u(&i, &f, &s, c.permit, c.dt, c.st, c.scale, c.shift),
                IsStatus(NOT_SUPPORTED));
    EXPECT_EQ(i, 99);
    EXPECT_EQ(f, 99);
    EXPECT_EQ(s, 99);
  }
}

// The integer path through LinTransformImage against the rule, for
// parameters that reach each of the eleven kernels, on rows of 15, 16, 17
// and 37 elements (no block, one block, blocks and a tail) with odd strides
// and a destination running upwards.
TEST(LinTransformFixed8u, MatchesRuleThroughEntry) {
  struct Params {
    double scale, shift;
  };
  // Fourteen scale and shift pairs run on rows of 15, 16, 17, 37 and 18 elements (6 pixels of 3
  // channels). Every pixel must equal RefFixed with the parameters that PrepareLinTransformFixed8u
  // returns, so the entry point and the preparation agree.
  const Params params[] = {
      {0, 10.4}, {0.3, 0}, {0.3, 7}, {1, 0},          {1, -20}, {1.25, 0},      {1.7, -100.2},
      {3, 0},    {2, 50},  {2.5, 0}, {127.9, -30000}, {128, 0}, {0.999, 32000}, {0.75, -32768.5}};
  const int shapes[][2] = {{15, 1}, {16, 1}, {17, 1}, {37, 1}, {6, 3}};
  uint32_t seed = 1;
  for (const Params& p : params)
    for (const auto& sh : shapes) {
      SCOPED_TRACE(::testing::Message()
                   << "scale " << p.scale << " shift " << p.shift << " n " << sh[0] * sh[1]);
      uint8_t i;
      uint16_t f;
      int16_t s;
      ASSERT_RAX_OK(
          PrepareLinTransformFixed8u(&i, &f, &s, 1, TYP_UINT8, TYP_UINT8, p.scale, p.shift));
      const TestImage src = TestImage::Random(TYP_UINT8, sh[0], 3, sh[1], 3, ++seed);
      // The destination starts with random bytes, so every pixel that is checked was written by
      // the call.
      TestImage dst = TestImage::Random(TYP_UINT8, sh[0], 3, sh[1], 1, ++seed).Flipped();
      ASSERT_RAX_OK(LinTransformImage(&dst.img, &src.img, p.scale, p.shift, 1));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < sh[0]; ++x)
          for (int c = 0; c < sh[1]; ++c)
            ASSERT_EQ(dst.At<uint8_t>(x, y, c), RefFixed(src.At<uint8_t>(x, y, c), i, f, s))
                << x << "," << y << "," << c;
      EXPECT_TRUE(dst.PaddingUntouched());
    }
}

// want is the fixed-point result and wantGeneric is that of the generic kernel (fifth argument 0).
// They split where truncation and rounding differ. Scale 0.5 on 1 gives (1 * 32768) >> 16 = 0,
// against 0.5 rounded up to 1. Shift -1.2 on 10 gives s = 0 and so 10, against 8.8 rounded to 9.
// Shift -5 gives s = -4 and so 6, against 5.
TEST(LinTransformFixed8u, SpecifiedValues) {
  struct Case {
    double scale, shift;
    uint8_t x, want, wantGeneric;
  };
  const Case cases[] = {
      {0, 10.4, 200, 10, 10}, {0, 300, 7, 255, 255}, {0, -5, 7, 0, 0},      {0.5, 0, 1, 0, 1},
      {0.5, 0, 3, 1, 2},      {128, 0, 1, 128, 128}, {128, 0, 2, 255, 255}, {1, -1.2, 0, 0, 0},
      {1, -1.2, 10, 10, 9},   {1, -1.7, 10, 9, 8},   {1, -5, 10, 6, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "scale " << c.scale << " shift " << c.shift << " x " << int{c.x});
    // Twenty copies: a block of sixteen and a tail of four.
    TestImage src = TestImage::Filled(TYP_UINT8, 20, 1, 1, 1, c.x);
    TestImage fixed = TestImage::Random(TYP_UINT8, 20, 1, 1, 1, 2);
    TestImage generic = TestImage::Random(TYP_UINT8, 20, 1, 1, 1, 3);
    ASSERT_RAX_OK(LinTransformImage(&fixed.img, &src.img, c.scale, c.shift, 1));
    ASSERT_RAX_OK(LinTransformImage(&generic.img, &src.img, c.scale, c.shift, 0));
    for (int x = 0; x < 20; ++x) {
      EXPECT_EQ(fixed.At<uint8_t>(x, 0), c.want) << x;
      EXPECT_EQ(generic.At<uint8_t>(x, 0), c.wantGeneric) << x;
    }
  }
}

TEST(LinTransformFixed8u, ScaleOneCopiesAndDeclinedCallsTakeGenericKernel) {
  const TestImage src = TestImage::Random(TYP_UINT8, 23, 4, 1, 2, 8);
  TestImage dst = TestImage::Random(TYP_UINT8, 23, 4, 1, 0, 9);
  // Scale 1 with shift 0 must reproduce the source byte for byte.
  ASSERT_RAX_OK(LinTransformImage(&dst.img, &src.img, 1, 0, 1));
  EXPECT_TRUE(SamePixels(dst, src));

  // The fifth argument 0 and a declined scale both take the generic kernel.
  TestImage viaFixedArg = TestImage::Random(TYP_UINT8, 23, 4, 1, 0, 9);
  TestImage generic = TestImage::Random(TYP_UINT8, 23, 4, 1, 0, 9);
  ASSERT_RAX_OK(LinTransformImage(&viaFixedArg.img, &src.img, 0.99, -1.7, 0));
  ASSERT_RAX_OK(LinTransformImage_UINT8_UINT8(&generic.img, &src.img, 0.99, -1.7));
  EXPECT_TRUE(SamePixels(viaFixedArg, generic));
  // The preparation declines both of these scales, so even with the fifth argument 1 the entry
  // must match the named generic UINT8_UINT8 kernel.
  for (double scale : {128.01, -2.0}) {
    ASSERT_RAX_OK(LinTransformImage(&viaFixedArg.img, &src.img, scale, 300, 1));
    ASSERT_RAX_OK(LinTransformImage_UINT8_UINT8(&generic.img, &src.img, scale, 300));
    EXPECT_TRUE(SamePixels(viaFixedArg, generic));
  }
}

// Each named kernel is called directly with hand-picked i, f and s, using one image as both source
// and destination. Every pixel is checked against RefFixed of a copy taken before the call. With i
// = 0 and f = 0 the rule gives clamp(s) for every pixel, so s = -3 fills the image with 0 and s =
// 260 fills it with 255.
TEST(LinTransformFixed8u, NamedKernelsAndInPlace) {
  using Kernel = RaxErr (*)(RaxImg*, const RaxImg*, uint8_t, uint16_t, int16_t);
  struct Case {
    const char* name;
    Kernel k;
    uint8_t i;
    uint16_t f;
    int16_t s;
  };
  const Case cases[] = {
      {"Fill", LinTransformFixed8u_Fill, 0, 0, -3},
      {"Fill high", LinTransformFixed8u_Fill, 0, 0, 260},
      {"Frac", LinTransformFixed8u_Frac, 0, 40000, 0},
      {"FracShift", LinTransformFixed8u_FracShift, 0, 65535, -32768},
      {"One", LinTransformFixed8u_One, 1, 0, 0},
      {"OneShift", LinTransformFixed8u_OneShift, 1, 0, 32767},
      {"OneFrac", LinTransformFixed8u_OneFrac, 1, 65535, 0},
      {"OneFracShift", LinTransformFixed8u_OneFracShift, 1, 1, -128},
      {"Int", LinTransformFixed8u_Int, 128, 0, 0},
      {"IntShift", LinTransformFixed8u_IntShift, 2, 0, -255},
      {"IntFrac", LinTransformFixed8u_IntFrac, 127, 65535, 0},
      {"IntFracShift", LinTransformFixed8u_IntFracShift, 127, 65535, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage img = TestImage::Random(TYP_UINT8, 21, 3, 1, 3, 4);
    const TestImage before = TestImage::CopyOf(img.img);
    ASSERT_RAX_OK(c.k(&img.img, &img.img, c.i, c.f, c.s));  // in place
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 21; ++x)
        ASSERT_EQ(img.At<uint8_t>(x, y), RefFixed(before.At<uint8_t>(x, y), c.i, c.f, c.s)) << x;
    EXPECT_TRUE(img.PaddingUntouched());
    // Same frame as the floating-point kernels.
    TestImage empty = TestImage::Random(TYP_UINT8, 0, 3, 1, 0, 1);
    // Every kernel refuses a zero-width image with INTERNAL_ERROR.
    EXPECT_THAT(c.k(&empty.img, &empty.img, c.i, c.f, c.s), IsStatus(INTERNAL_ERROR));
  }
}

// kInt stands for an integer part of 0, 1 or larger, matching the i passed in. The SSE2 row
// returns how many elements it wrote, which must be whole 16-byte blocks (n = 37 gives 32). The
// scalar twin then fills the same range [0, k) in b. Both buffers start at 0x5A and have one extra
// byte, so their equality also shows that the vector row wrote nothing from k onward.
template <int kInt, bool kFrac, bool kShift>
void CompareFixedTwins(uint8_t i, uint16_t f, int16_t s) {
#if ZV_PIXEL_HAVE_SSE2
  using namespace rax::pixel::detail;
  std::mt19937 rng(i * 7 + f + s);
  for (int n = 0; n <= 40; ++n) {
    std::vector<uint8_t> src(n);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    // Each nonempty row gets the largest input, where products and sums reach their maximum.
    if (n > 0) src[0] = 255;
    std::vector<uint8_t> a(n + 1, 0x5A), b(n + 1, 0x5A);
    const int64_t k = Fixed8uRowSse2<kInt, kFrac, kShift>(a.data(), src.data(), n, i, f, s);
    EXPECT_EQ(k, n / 16 * 16);
    Fixed8uRowScalar<kInt, kFrac, kShift>(b.data(), src.data(), 0, k, i, f, s);
    EXPECT_EQ(a, b) << "n " << n << " i " << int{i} << " f " << f << " s " << s;
  }
#else
  (void)i, (void)f, (void)s;
#endif
}

TEST(LinTransformFixed8u, VectorBlocksMatchScalarTwin) {
#if !ZV_PIXEL_HAVE_SSE2
  GTEST_SKIP() << "scalar-only build";
#endif
  // Shifts at both int16 limits and in between are combined with every kind of integer part, with
  // and without a fraction; f = 65535 is the largest fraction.
  for (int16_t s : {int16_t{0}, int16_t{-32768}, int16_t{32767}, int16_t{-200}, int16_t{100}}) {
    CompareFixedTwins<0, false, true>(0, 0, s);
    CompareFixedTwins<0, true, true>(0, 65535, s);
    CompareFixedTwins<1, false, true>(1, 0, s);
    CompareFixedTwins<1, true, true>(1, 65535, s);
    CompareFixedTwins<2, false, true>(128, 0, s);
    CompareFixedTwins<2, true, true>(127, 65535, s);
  }
  // These are the forms without a shift, where s is 0.
  CompareFixedTwins<0, true, false>(0, 12345, 0);
  CompareFixedTwins<1, false, false>(1, 0, 0);
  CompareFixedTwins<1, true, false>(1, 54321, 0);
  CompareFixedTwins<2, false, false>(128, 0, 0);
  CompareFixedTwins<2, true, false>(2, 32768, 0);
}

}  // namespace
