#include "image/warp/warp.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/core/detail/element_types.h"
#include "image/core/detail/vector_level.h"
#include "image/warp/detail/bilinear_kernels.h"
#include "image/warp/detail/warp_common.h"
#include "image/warp/detail/warp_drivers.h"
#include "tests/image/warp/warp_reference.h"
#include "tests/support/test_image.h"

namespace {

using warp_ref::Kind;
using zv_test::TestImage;

constexpr int kAllTypes[] = {TYP_UINT8, TYP_INT8,   TYP_UINT16, TYP_INT16, TYP_UINT32,
                             TYP_INT32, TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64};

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The mode a driver takes for this call, recomputed from the plan.
rax::warp::WarpMode ModeOf(const RaxImg& dst, const RaxImg& src, const double* c) {
  rax::warp::WarpPlan plan;
  rax::warp::PlanWarp(&plan, c, dst.width, dst.height, src.width, src.height);
  if (dst.width < 25 || !plan.inverted || !plan.denominator_safe) return rax::warp::kModeGuarded;
  if (plan.convex && src.width >= 2 && src.height >= 2) return rax::warp::kModeSpans;
  return rax::warp::kModeWhole;
}

// Checks every pixel of `got` (warped from `before` with bg) against the
// reference: all pixels in modes A and C, the interior ones in mode B.
template <class T>
::testing::AssertionResult MatchesReference(const TestImage& got, const TestImage& before,
                                            const RaxImg& src, const double* c, const T* bg,
                                            rax::warp::WarpMode mode, int* interior_count) {
  const int C = src.channels;
  std::vector<T> v(C);
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x) {
      const Kind k =
          warp_ref::RefBilinear<T>(src, c, x, y, mode == rax::warp::kModeGuarded, v.data());
      if (k == Kind::kInterior) ++*interior_count;
      if (mode == rax::warp::kModeSpans && k != Kind::kInterior) continue;
      for (int ch = 0; ch < C; ++ch) {
        uint64_t want;
        if (k == Kind::kSkipped || (k == Kind::kOutside && !bg)) {
          want = before.Raw(x, y, ch);
        } else {
          T e = k == Kind::kOutside ? bg[ch] : v[ch];
          want = 0;
          std::memcpy(&want, &e, sizeof(T));
        }
        if (got.Raw(x, y, ch) != want)
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") channel " << ch << " kind "
                 << static_cast<int>(k) << " mode " << mode << ": got " << got.Raw(x, y, ch)
                 << ", want " << want;
      }
    }
  return ::testing::AssertionSuccess();
}

// Random homographies through the driver, vector and scalar paths, against
// the reference; every mode must be met.
template <class T>
void DifferentialRun(int type, int channels, int rounds, uint32_t seed) {
  std::mt19937 rng(seed);
  int modes[3] = {0, 0, 0};
  int interior = 0;
  for (int i = 0; i < rounds; ++i) {
    const int Ws = 2 + static_cast<int>(rng() % 40), Hs = 2 + static_cast<int>(rng() % 30);
    // Widths up to 97, so that interiors hold blocks of sixteen columns.
    const int W = 8 + static_cast<int>(rng() % 90), H = 3 + static_cast<int>(rng() % 20);
    double c[9];
    warp_ref::RandomHomography(rng, W, H, Ws, Hs, c);
    TestImage src = TestImage::Random(type, Ws, Hs, channels, static_cast<int>(rng() % 9), rng());
    warp_ref::SmallValues(&src, rng());
    if (rng() % 3 == 0) src = src.Flipped();
    const TestImage before = TestImage::Random(type, W, H, channels, 5, rng());
    std::vector<T> bg(channels);
    for (auto& b : bg) b = static_cast<T>(rng() % 100);
    const bool with_bg = rng() % 4 != 0;
    const auto mode = ModeOf(before.img, src.img, c);
    ++modes[mode];
    SCOPED_TRACE(::testing::Message() << "round " << i << " " << W << "x" << H << " from "
                                      << Ws << "x" << Hs << " mode " << mode);
    // Scalar, SSE2 and the widest kernels the processor has.
    const int levels[] = {rax::kVectorNone, rax::kVectorSse2, rax::kVectorAvx512};
    TestImage outs[3];
    for (int v = 0; v < 3; ++v) {
      outs[v] = TestImage::CopyOf(before.img, 3);
      ASSERT_RAX_OK(rax::warp::WarpProjectiveBilinearImpl(
          &outs[v].img, &src.img, c, with_bg ? bg.data() : nullptr, levels[v]));
      ASSERT_TRUE(outs[v].PaddingUntouched());
      if (v > 0) {
        ASSERT_TRUE(SamePixels(outs[0], outs[v])) << "level " << levels[v];
      }
    }
    ASSERT_TRUE(MatchesReference<T>(outs[2], before, src.img, c, with_bg ? bg.data() : nullptr,
                                    mode, &interior));
  }
  EXPECT_GT(modes[rax::warp::kModeGuarded], 0);
  EXPECT_GT(modes[rax::warp::kModeSpans], 0);
  EXPECT_GT(modes[rax::warp::kModeWhole], 0);
  EXPECT_GT(interior, 1000);
}

TEST(WarpProjectiveBilinear, RandomHomographiesMatchReferenceInEveryMode) {
  for (int ch : {1, 3, 4}) {
    SCOPED_TRACE(ch);
    DifferentialRun<uint8_t>(TYP_UINT8, ch, ch == 4 ? 120 : 300, 11 + ch);
    DifferentialRun<float>(TYP_REAL32, ch, 120, 21 + ch);
  }
  DifferentialRun<float>(TYP_REAL32, 2, 120, 5);
  DifferentialRun<int16_t>(TYP_INT16, 4, 80, 6);
  DifferentialRun<double>(TYP_REAL64, 1, 80, 7);
  DifferentialRun<uint64_t>(TYP_UINT64, 5, 40, 8);
}

// The same mapping in the three modes: a 24-column destination (mode A)
// and a 64-column one (mode B) agree on the columns they share, and the
// whole-row kernel (mode C) agrees with both on every interior pixel.
TEST(WarpProjectiveBilinear, ModesAgreeOnInteriorPixels) {
  std::mt19937 rng(3);
  const TestImage src = TestImage::Random(TYP_UINT8, 50, 40, 3, 4, 9);
  for (int i = 0; i < 60; ++i) {
    double c[9];
    warp_ref::RandomHomography(rng, 64, 20, 50, 40, c);
    TestImage wide = TestImage::Filled(TYP_UINT8, 64, 20, 3, 2, 0);
    TestImage narrow = TestImage::Filled(TYP_UINT8, 24, 20, 3, 2, 0);
    ASSERT_RAX_OK(WarpProjectiveBilinear_8u(&wide.img, &src.img, c, nullptr));
    ASSERT_RAX_OK(WarpProjectiveBilinear_8u(&narrow.img, &src.img, c, nullptr));
    TestImage whole = TestImage::Filled(TYP_UINT8, 64, 20, 3, 2, 0);
    float m[9];
    for (int k = 0; k < 9; ++k) m[k] = static_cast<float>(c[k]);
    std::vector<float> terms(3 * 64);
    rax::warp::PrecomputeWarpColumnTerms(terms.data(), m, 64);
    for (int y = 0; y < 20; ++y) {
      const float v = static_cast<float>(y) + 0.5f;
      rax::warp::WarpRowBilinear<uint8_t, 3>(whole.Row(y), 0, 64, 3, terms.data(),
                                             v * m[1] + m[2], v * m[4] + m[5], v * m[7] + m[8],
                                             nullptr, &src.img);
    }
    uint8_t px[3];
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 64; ++x) {
        if (warp_ref::RefBilinear<uint8_t>(src.img, c, x, y, false, px) != Kind::kInterior)
          continue;
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_EQ(wide.Raw(x, y, ch), whole.Raw(x, y, ch)) << x << "," << y;
          if (x < 24) {
            ASSERT_EQ(narrow.Raw(x, y, ch), whole.Raw(x, y, ch)) << x << "," << y;
          }
        }
      }
  }
}

// Identity maps reproduce the source for every type and channel count, in
// mode A (narrow) and mode B (wide), the last column and row included.
TEST(WarpProjectiveBilinear, IdentityReproducesEveryTypeAndChannelCount) {
  for (int type : kAllTypes)
    for (int ch = 1; ch <= 5; ++ch)
      for (int w : {9, 37}) {
        SCOPED_TRACE(::testing::Message() << "type " << type << " ch " << ch << " w " << w);
        TestImage src = TestImage::Random(type, w, 7, ch, 3, type * 10 + ch);
        warp_ref::SmallValues(&src, type + ch);
        TestImage dst = TestImage::Random(type, w, 7, ch, 5, 99);
        ASSERT_RAX_OK(ProjectiveTransformImage(&dst.img, &src.img, kIdentity, nullptr, QO_SUBPIXEL));
        EXPECT_TRUE(SamePixels(dst, src));
        EXPECT_TRUE(dst.PaddingUntouched());
      }
}

// Positions along x at the source's edges (sy on a row centre): the table
// of what a pixel sees, through the plain row kernel.
TEST(WarpRowBilinear, PositionsAtTheSourceEdges) {
  TestImage src = TestImage::Filled(TYP_UINT8, 4, 3, 1, 2, 0);
  const uint8_t row0[4] = {200, 100, 60, 30};
  for (int x = 0; x < 4; ++x) {
    src.Set<uint8_t>(x, 0, 0, row0[x]);
    src.Set<uint8_t>(x, 1, 0, 7);
    src.Set<uint8_t>(x, 2, 0, 9);
  }
  struct Case {
    float sx;
    int want;  // -1: background
  };
  const Case cases[] = {
      {-1.5f, -1},  // outside
      {-1.0f, 0},   // column 0 alone with weight 0: S becomes 1, value 0
      {-0.5f, 200}, // column 0 alone
      {1.25f, 90},  // 100 * 0.75 + 60 * 0.25
      {3.0f, 30},   // Ws - 1: the last column alone
      {3.5f, 30},
      {4.0f, -1},   // Ws: outside
  };
  const uint8_t bg = 77;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sx);
    // Q = 1, X = sx + 0.5, Y = 0.5 (sy = 0): one column, terms all in Xr.
    const float terms[3] = {0, 0, 0};
    for (const void* b : {static_cast<const void*>(&bg), static_cast<const void*>(nullptr)}) {
      uint8_t out = 5;
      rax::warp::WarpRowBilinear<uint8_t, 1>(&out, 0, 1, 1, terms, k.sx + 0.5f, 0.5f, 1.0f, b,
                                             &src.img);
      EXPECT_EQ(out, k.want >= 0 ? k.want : (b ? bg : 5));
    }
  }
  // The same table along y.
  uint8_t out = 5;
  const float terms[3] = {0, 0, 0};
  rax::warp::WarpRowBilinear<uint8_t, 1>(&out, 0, 1, 1, terms, 0.5f, -0.5f, 1.0f, &bg, &src.img);
  EXPECT_EQ(out, 0);  // sy = -1
  rax::warp::WarpRowBilinear<uint8_t, 1>(&out, 0, 1, 1, terms, 1.5f, 0.0f, 1.0f, &bg, &src.img);
  EXPECT_EQ(out, 100);  // sy = -0.5: row 0 alone
  rax::warp::WarpRowBilinear<uint8_t, 1>(&out, 0, 1, 1, terms, 1.5f, 3.5f, 1.0f, &bg, &src.img);
  EXPECT_EQ(out, bg);  // sy = Hs
}

TEST(WarpRowBilinear, ZeroDenominatorAndEmptyRuns) {
  const TestImage src = TestImage::Random(TYP_UINT8, 5, 5, 1, 0, 1);
  const float terms[6] = {0, 0, 0, 0, 0, 0};
  const uint8_t bg = 9;
  uint8_t out[2] = {1, 2};
  // Q == 0: the guarded kernel leaves the pixel, the plain one writes bg.
  rax::warp::WarpRowBilinearChecked<uint8_t, 1>(out, 0, 1, 1, terms, 1, 1, 0.0f, &bg, &src.img);
  EXPECT_EQ(out[0], 1);
  rax::warp::WarpRowBilinear<uint8_t, 1>(out, 0, 1, 1, terms, 1, 1, 0.0f, &bg, &src.img);
  EXPECT_EQ(out[0], bg);
  // Empty runs read nothing (null terms) and write nothing.
  rax::warp::WarpRowBilinear<uint8_t, 1>(out, 1, 1, 1, nullptr, 0, 0, 1, &bg, &src.img);
  rax::warp::WarpRowBilinear<uint8_t, 1>(out, 2, 1, 1, nullptr, 0, 0, 1, &bg, &src.img);
  rax::warp::WarpRowBilinear<uint8_t, 0>(out, 0, 2, 0, terms, 1, 1, 1, &bg, &src.img);
  EXPECT_EQ(out[1], 2);
}

// Values are truncated and wide integers enter the arithmetic rounded.
TEST(WarpProjectiveBilinear, TruncationAndRoundedEntry) {
  // Halfway between 10 and 11 stores 10; between -10 and -11 stores -10.
  TestImage u = TestImage::Filled(TYP_UINT8, 2, 2, 1, 0, 0);
  u.Set<uint8_t>(0, 0, 0, 10);
  u.Set<uint8_t>(1, 0, 0, 11);
  u.Set<uint8_t>(0, 1, 0, 10);
  u.Set<uint8_t>(1, 1, 0, 11);
  TestImage s = TestImage::Filled(TYP_INT8, 2, 2, 1, 0, 0);
  for (int y = 0; y < 2; ++y) {
    s.Set<int8_t>(0, y, 0, -10);
    s.Set<int8_t>(1, y, 0, -11);
  }
  const double half[9] = {1, 0, 0.5, 0, 1, 0, 0, 0, 1};  // dst (0,0) samples (1, 0.5)
  TestImage du = TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 0);
  TestImage ds = TestImage::Filled(TYP_INT8, 1, 1, 1, 0, 0);
  ASSERT_RAX_OK(ProjectiveTransformImage(&du.img, &u.img, half, nullptr, QO_SUBPIXEL));
  ASSERT_RAX_OK(ProjectiveTransformImage(&ds.img, &s.img, half, nullptr, QO_SUBPIXEL));
  EXPECT_EQ(du.At<uint8_t>(0, 0), 10);
  EXPECT_EQ(ds.At<int8_t>(0, 0), -10);

  // 2^24 + 1 enters as 2^24; 2^53 + 1 as 2^53.
  TestImage i32 = TestImage::Filled(TYP_INT32, 3, 3, 1, 0, 0);
  TestImage i64 = TestImage::Filled(TYP_INT64, 3, 3, 1, 0, 0);
  i32.Set<int32_t>(1, 1, 0, (1 << 24) + 1);
  i64.Set<int64_t>(1, 1, 0, (int64_t{1} << 53) + 1);
  TestImage o32 = TestImage::Filled(TYP_INT32, 3, 3, 1, 0, 0);
  TestImage o64 = TestImage::Filled(TYP_INT64, 3, 3, 1, 0, 0);
  ASSERT_RAX_OK(ProjectiveTransformImage(&o32.img, &i32.img, kIdentity, nullptr, QO_SUBPIXEL));
  ASSERT_RAX_OK(ProjectiveTransformImage(&o64.img, &i64.img, kIdentity, nullptr, QO_SUBPIXEL));
  EXPECT_EQ(o32.At<int32_t>(1, 1), 1 << 24);
  EXPECT_EQ(o64.At<int64_t>(1, 1), int64_t{1} << 53);

  // 3 x 3 of 65535, only p00 inside at (2.4, 2.4): 65534.
  TestImage w = TestImage::Filled(TYP_UINT16, 3, 3, 1, 0, 0xFF);
  uint16_t out = 0;
  const float terms[3] = {0, 0, 0};
  rax::warp::WarpRowBilinear<uint16_t, 1>(reinterpret_cast<uint8_t*>(&out), 0, 1, 1, terms,
                                          2.9f, 2.9f, 1.0f, nullptr, &w.img);
  EXPECT_EQ(out, 65534);

  // The ends of the integer ranges are clamped, never wrapped.
  TestImage big = TestImage::Filled(TYP_INT32, 3, 3, 1, 0, 0);
  TestImage ob = TestImage::Filled(TYP_INT32, 3, 3, 1, 0, 0);
  big.Set<int32_t>(1, 1, 0, 2147483647);
  ASSERT_RAX_OK(ProjectiveTransformImage(&ob.img, &big.img, kIdentity, nullptr, QO_SUBPIXEL));
  EXPECT_EQ(ob.At<int32_t>(1, 1), 2147483647);
}

// A 64-bit real border pixel carries single precision, an interior one
// double precision.
TEST(WarpProjectiveBilinear, RealBorderPixelsAreSinglePrecision) {
  TestImage src = TestImage::Filled(TYP_REAL64, 3, 3, 1, 0, 0);
  const double fine = 1.0 + std::ldexp(1.0, -40);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.Set<double>(x, y, 0, fine);
  TestImage dst = TestImage::Filled(TYP_REAL64, 3, 3, 1, 0, 0);
  ASSERT_RAX_OK(ProjectiveTransformImage(&dst.img, &src.img, kIdentity, nullptr, QO_SUBPIXEL));
  EXPECT_EQ(dst.At<double>(0, 0), fine);  // interior
  EXPECT_EQ(dst.At<double>(2, 2), 1.0);   // border: rounded to single precision
}

TEST(WarpProjectiveBilinear, NChannelsEqualSingleChannelPlanes) {
  const TestImage src = TestImage::Random(TYP_UINT16, 30, 20, 5, 3, 4);
  const double c[9] = {0.9, 0.1, 1.3, -0.05, 1.1, 0.4, 0.0005, 0.001, 1};
  TestImage dst = TestImage::Filled(TYP_UINT16, 33, 19, 5, 1, 0);
  const uint16_t bg[5] = {1, 2, 3, 4, 5};
  ASSERT_RAX_OK(WarpProjectiveBilinear_16u(&dst.img, &src.img, c, bg));
  for (int ch = 0; ch < 5; ++ch) {
    TestImage plane = TestImage::Filled(TYP_UINT16, 30, 20, 1, 0, 0);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) plane.Set<uint16_t>(x, y, 0, src.At<uint16_t>(x, y, ch));
    TestImage out = TestImage::Filled(TYP_UINT16, 33, 19, 1, 0, 0);
    ASSERT_RAX_OK(WarpProjectiveBilinear_16u(&out.img, &plane.img, c, &bg[ch]));
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 33; ++x)
        ASSERT_EQ(out.At<uint16_t>(x, y), dst.At<uint16_t>(x, y, ch)) << x << "," << y;
  }
}

// A source wholly to the right of a destination whose width is not a
// multiple of four: background everywhere, nothing written past the rows.
TEST(WarpProjectiveBilinear, SourceOutsideGivesBackgroundOnly) {
  const TestImage src = TestImage::Random(TYP_UINT8, 20, 20, 3, 0, 4);
  const double c[9] = {1, 0, -1000, 0, 1, 0, 0, 0, 1};
  const uint8_t bg[3] = {1, 2, 3};
  for (int w : {25, 30, 31}) {
    TestImage dst = TestImage::Random(TYP_UINT8, w, 6, 3, 3, 5);
    ASSERT_RAX_OK(WarpProjectiveBilinear_8u(&dst.img, &src.img, c, bg));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(dst.At<uint8_t>(x, y, ch), bg[ch]);
    EXPECT_TRUE(dst.PaddingUntouched());
  }
}

TEST(WarpProjectiveBilinear, HorizonAndSingularMaps) {
  const TestImage src = TestImage::Random(TYP_UINT8, 20, 20, 1, 0, 4);
  // Q = u - 2.5 vanishes on the centres of column 2: the guarded rows.
  const double horizon[9] = {1, 0, 0, 0, 1, 0, 1, 0, -2.5};
  TestImage dst = TestImage::Filled(TYP_UINT8, 30, 4, 1, 0, 42);
  const uint8_t bg = 7;
  ASSERT_RAX_OK(WarpProjectiveBilinear_8u(&dst.img, &src.img, horizon, &bg));
  for (int y = 0; y < 4; ++y) EXPECT_EQ(dst.At<uint8_t>(2, y), 42);  // Q == 0: untouched
  const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  ASSERT_RAX_OK(WarpProjectiveBilinear_8u(&dst.img, &src.img, singular, &bg));
}

TEST(WarpProjectiveBilinear, ZeroChannelsWriteNothing) {
  std::vector<uint8_t> a(16, 1), b(16, 2);
  RaxImg s{}, d{};
  ASSERT_RAX_OK(WrapAlignedBufferWithRaxImage(&s, a.data(), 4, 4, 0, TYP_UINT8, 4));
  ASSERT_RAX_OK(WrapAlignedBufferWithRaxImage(&d, b.data(), 4, 4, 0, TYP_UINT8, 4));
  const uint8_t bg = 9;
  EXPECT_RAX_OK(WarpProjectiveBilinear_8u(&d, &s, kIdentity, &bg));
  for (uint8_t v : b) EXPECT_EQ(v, 2);
}

}  // namespace
