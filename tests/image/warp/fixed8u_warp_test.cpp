/*
 * Tests the fixed-point bilinear warp for 8-bit images at three levels: the Q15 weight tables, the
 * row routine (vector and scalar forms) and the full projective warp. RefFixed is an independent
 * integer model of a single output pixel, and CheckAgainstReference runs it over every pixel. It
 * uses FixedMode, which recomputes the driver's mode from the plan, to decide which pixels the
 * driver leaves alone, rounds or sends to the edge kernel. The last tests cover the quality
 * switch, sources with very wide strides, and refused arguments.
 */
#include "image/warp/warp.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/warp/detail/fixed8u_kernels.h"
#include "image/warp/detail/warp_common.h"
#include "image/warp/detail/warp_drivers.h"
#include "tests/image/warp/warp_reference.h"
#include "tests/support/test_image.h"

namespace {

using warp_ref::Kind;
using zv_test::TestImage;

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Expected Q15 weight k (0 top-left, 1 right, 2 below, 3 below-right) for a 1/32-pixel fraction.
// The general product sums to 32*32*32 = 32768. At fx = fy = 0 that would be 32768 for a single
// weight, which int16 cannot hold, so one unit moves to the right neighbour: 32767 + 1.
int Weight(int fx, int fy, int k) {
  if (fx == 0 && fy == 0) return k == 0 ? 32767 : k == 1 ? 1 : 0;
  const int w[4] = {(32 - fx) * (32 - fy) * 32, fx * (32 - fy) * 32, (32 - fx) * fy * 32,
                    fx * fy * 32};
  return w[k];
}

// Table index k packs fx = k % 32 and fy = k / 32. Each entry must equal Weight and sum to 32768.
// The x4 table holds the (w0, w1) pair four times in entries 0..7 and the (w2, w3) pair four times
// in entries 8..15.
TEST(BilinearWeightsQ15, EntriesFollowTheRule) {
  for (int k = 0; k < 1024; ++k) {
    int sum = 0;
    for (int j = 0; j < 4; ++j) {
      ASSERT_EQ(rax::warp::BilinearWeightsQ15.w[k][j], Weight(k % 32, k / 32, j)) << k;
      sum += rax::warp::BilinearWeightsQ15.w[k][j];
    }
    ASSERT_EQ(sum, 32768) << k;
    for (int j = 0; j < 4; ++j) {
      ASSERT_EQ(rax::warp::BilinearWeightsQ15x4.w[k][2 * j], rax::warp::BilinearWeightsQ15.w[k][0]);
      ASSERT_EQ(rax::warp::BilinearWeightsQ15x4.w[k][2 * j + 1],
                rax::warp::BilinearWeightsQ15.w[k][1]);
      ASSERT_EQ(rax::warp::BilinearWeightsQ15x4.w[k][8 + 2 * j],
                rax::warp::BilinearWeightsQ15.w[k][2]);
      ASSERT_EQ(rax::warp::BilinearWeightsQ15x4.w[k][9 + 2 * j],
                rax::warp::BilinearWeightsQ15.w[k][3]);
    }
  }
  // Index 33 means fx = fy = 1: 31*31*32 = 30752, 1*31*32 = 992 and 1*1*32 = 32. Index 528 means
  // fx = fy = 16: 16*16*32 = 8192.
  const int16_t* e33 = rax::warp::BilinearWeightsQ15.w[33];
  EXPECT_EQ(e33[0], 30752);
  EXPECT_EQ(e33[1], 992);
  EXPECT_EQ(e33[3], 32);
  EXPECT_EQ(rax::warp::BilinearWeightsQ15.w[528][2], 8192);
}

// The row routine: how many pixels it serves, and the same bytes as its
// scalar twin and as the formula, for random offsets and weights.
TEST(WarpRowBilinearFixed8u, CountsAndVectorScalarAgreement) {
  // handled is the pixel count the routine is expected to return. The rest of the row is left to
  // the caller, and the table fixes this count for each channel count, stride and length.
  struct CountCase {
    int channels, stride, count, handled;
  };
  const CountCase counts[] = {
      {1, 64, 7, 0}, {1, 64, 17, 16}, {3, 64, 4, 0}, {3, 64, 5, 4},  {3, 64, 8, 4},
      {3, 64, 9, 8}, {4, 64, 7, 4},   {2, 64, 16, 0}, {5, 64, 16, 0}, {1, 32769, 16, 0},
      {4, 32768, 4, 4}, {1, -64, 8, 8},
  };
  std::mt19937 rng(5);
  std::vector<uint8_t> src(200 * 64);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  for (const CountCase& k : counts) {
    SCOPED_TRACE(::testing::Message() << k.channels << " ch, stride " << k.stride << ", count "
                                      << k.count);
    const int64_t stride = k.stride;
    // Sources tall enough for the stride (only the stride's sign and size
    // matter to the offsets).
    const int64_t rows = 3, span = (std::llabs(stride) + 8) * rows + 64;
    std::vector<uint8_t> big(static_cast<size_t>(span));
    for (auto& v : big) v = static_cast<uint8_t>(rng());
    // With a negative stride, base sits 64 bytes before the end so that p[stride] reaches back
    // into earlier rows.
    const uint8_t* base = big.data() + (stride < 0 ? span - 64 : 0);
    std::vector<int32_t> off(k.count);
    std::vector<uint16_t> idx(k.count);
    for (int i = 0; i < k.count; ++i) {
      // Offsets stay below 30 and indices cover the whole 1024-entry table. The farthest byte read
      // is off + 2*C - 1 (plus stride), which fits the 64 bytes of headroom.
      off[i] = static_cast<int32_t>(rng() % 30);
      idx[i] = static_cast<uint16_t>(rng() % 1024);
    }
    const int C = std::max(k.channels, 1);
    // The 0xAB fill plus 8 extra bytes exposes any write past the pixels the routine reports as
    // handled.
    std::vector<uint8_t> a(static_cast<size_t>(k.count) * C + 8, 0xAB), b = a;
    const int na = rax::warp::WarpRowBilinearFixed8u(a.data(), base, off.data(), idx.data(),
                                                     k.channels, k.stride, k.count);
    const int nb = rax::warp::WarpRowBilinearFixed8uScalar(b.data(), base, off.data(), idx.data(),
                                                           k.channels, k.stride, k.count);
    EXPECT_EQ(na, k.handled);
    EXPECT_EQ(nb, k.handled);
    EXPECT_EQ(a, b);
    for (int i = 0; i < k.handled; ++i)
      for (int ch = 0; ch < C; ++ch) {
        const uint8_t* p = base + off[i];
        const int16_t* w = rax::warp::BilinearWeightsQ15.w[idx[i]];
        // The formula is the four neighbours weighted in Q15 and rounded to nearest with +16384 >>
        // 15. Stride steps one row down and C steps one pixel right.
        const int v = (w[0] * p[ch] + w[1] * p[C + ch] + w[2] * p[stride + ch] +
                       w[3] * p[stride + C + ch] + 16384) >> 15;
        ASSERT_EQ(a[static_cast<size_t>(i) * C + ch], v) << i;
      }
    for (size_t i = static_cast<size_t>(k.handled) * C; i < a.size(); ++i) ASSERT_EQ(a[i], 0xAB);
  }
  // Index 0 reproduces the top-left sample; index 16 on 10 and 11 gives 11.
  uint8_t two[4] = {10, 11, 0, 0};
  const int32_t zero_off[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const uint16_t i16[8] = {16, 16, 16, 16, 16, 16, 16, 16}, i0[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t out[8];
  // Index 16 gives weights 16384, 16384, 0, 0. The sum is (16384*10 + 16384*11 + 16384) >> 15 =
  // 360448 >> 15 = 11, so an exact half rounds up.
  ASSERT_EQ(rax::warp::WarpRowBilinearFixed8u(out, two, zero_off, i16, 1, 2, 8), 8);
  EXPECT_EQ(out[0], 11);
  // Index 0 gives (32767*tl + other + 16384) >> 15. For tl = 255, other = 0 that is 255, and for
  // tl = 0, other = 255 it is 16639 >> 15 = 0. The stray unit of weight never moves the result
  // across the grid of test values.
  for (int tl = 0; tl < 256; tl += 51)
    for (int other = 0; other < 256; other += 15) {
      uint8_t s4[4] = {static_cast<uint8_t>(tl), static_cast<uint8_t>(other),
                       static_cast<uint8_t>(other), static_cast<uint8_t>(other)};
      ASSERT_EQ(rax::warp::WarpRowBilinearFixed8u(out, s4, zero_off, i0, 1, 2, 8), 8);
      ASSERT_EQ(out[0], tl);
    }
}

// Samples at the very ends of the source buffer: the routine reads only the
// bytes of the four samples (the buffer is exactly two rows, so a wider
// load would leave it), and the vector path equals its scalar twin there.
TEST(WarpRowBilinearFixed8u, ReadsOnlyTheFourSamples) {
  std::mt19937 rng(11);
  for (int C : {1, 3, 4}) {
    SCOPED_TRACE(C);
    const int stride = 4 * C, count = 9;
    std::vector<uint8_t> src(2 * static_cast<size_t>(stride));
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    std::vector<int32_t> off(count);
    std::vector<uint16_t> idx(count);
    for (int i = 0; i < count; ++i) {
      // Offset stride - 2C picks the last two pixels of the top row, so the below-right sample
      // ends on the buffer's final byte.
      off[i] = (i % 2 == 0) ? 0 : stride - 2 * C;  // first pixel, or the last pair
      idx[i] = static_cast<uint16_t>(rng() % 1024);
    }
    std::vector<uint8_t> a(static_cast<size_t>(count) * C, 0xCD), b = a;
    const int na = rax::warp::WarpRowBilinearFixed8u(a.data(), src.data(), off.data(), idx.data(),
                                                     C, stride, count);
    const int nb = rax::warp::WarpRowBilinearFixed8uScalar(b.data(), src.data(), off.data(),
                                                           idx.data(), C, stride, count);
    // Nine pixels yield eight handled for 1, 3 and 4 channels, and the ninth stays at 0xCD.
    EXPECT_EQ(na, 8);
    EXPECT_EQ(nb, na);
    EXPECT_EQ(a, b);
    for (size_t i = 8 * static_cast<size_t>(C); i < a.size(); ++i) EXPECT_EQ(a[i], 0xCD);
  }
}

// The edge-kernel reference: position truncated to 1/32 pixel (or rounded
// to nearest even in the interior run), integer weights.
Kind RefFixed(const RaxImg& s, const double* c, int x, int y, bool guarded, bool rounded,
              uint8_t* out) {
  const warp_ref::Mapped p = warp_ref::MapPixel(c, x, y);
  // Only in guarded mode is a zero denominator skipped. A skipped pixel keeps its old value in
  // CheckAgainstReference.
  if (guarded && p.Q == 0.0f) return Kind::kSkipped;
  const float r = 32.0f / p.Q;
  // Scaling by 32/Q gives the position in 1/32 pixel, and subtracting 16 shifts it by half a
  // source pixel so that integer positions land on sample centres.
  const float fx = p.X * r - 16.0f, fy = p.Y * r - 16.0f;
  auto conv = [&](float v) -> int64_t {
    const float t = rounded ? std::nearbyint(v) : std::trunc(v);
    // A position that is non-finite or outside int32 becomes INT32_MIN, which falls far outside
    // the source and so counts as kOutside.
    if (!(t >= -2147483648.0f && t < 2147483648.0f)) return INT32_MIN;
    return static_cast<int64_t>(t);
  };
  const int64_t tx = conv(fx), ty = conv(fy);
  // Floor division keeps the fraction in 0..31 for negative positions too. For example, tx = -5
  // gives c0 = -1 and ffx = 27.
  const int64_t c0 = static_cast<int64_t>(std::floor(tx / 32.0)),
                r0 = static_cast<int64_t>(std::floor(ty / 32.0));
  const int64_t ffx = tx - 32 * c0, ffy = ty - 32 * r0;
  const int C = s.channels;
  int w[4];
  for (int k = 0; k < 4; ++k) w[k] = Weight(static_cast<int>(ffx), static_cast<int>(ffy), k);
  const int64_t Ws = s.width, Hs = s.height;
  const int64_t cx[4] = {c0, c0 + 1, c0, c0 + 1}, cy[4] = {r0, r0, r0 + 1, r0 + 1};
  if (c0 >= 0 && c0 + 1 < Ws && r0 >= 0 && r0 + 1 < Hs) {
    for (int ch = 0; ch < C; ++ch) {
      int64_t sum = 16384;
      for (int k = 0; k < 4; ++k) sum += w[k] * *warp_ref::ElementPtr(s, cx[k], cy[k], ch);
      out[ch] = static_cast<uint8_t>(sum >> 15);
    }
    return Kind::kInterior;
  }
  // Border pixels are those whose 2x2 block overlaps the source while c0 and r0 sit in [-1, size).
  // Anything farther out is kOutside.
  if (!(c0 >= -1 && c0 < Ws && r0 >= -1 && r0 < Hs)) return Kind::kOutside;
  int64_t S = 0;
  bool in[4];
  for (int k = 0; k < 4; ++k) {
    in[k] = cx[k] >= 0 && cx[k] < Ws && cy[k] >= 0 && cy[k] < Hs;
    if (in[k]) S += w[k];
  }
  for (int ch = 0; ch < C; ++ch) {
    int64_t sum = 0;
    for (int k = 0; k < 4; ++k)
      if (in[k]) sum += w[k] * *warp_ref::ElementPtr(s, cx[k], cy[k], ch);
    // Only in-bounds samples count, and the result is renormalised by their weight sum S with
    // rounded division. The S == 0 guard prevents a division by zero.
    out[ch] = S == 0 ? 0 : static_cast<uint8_t>((sum + S / 2) / S);
  }
  return Kind::kBorder;
}

// Mode the fixed-point driver takes, recomputed from the plan.
int FixedMode(const RaxImg& dst, const RaxImg& src, const double* c) {
  rax::warp::WarpPlan plan;
  rax::warp::PlanWarp(&plan, c, dst.width, dst.height, src.width, src.height);
  // The interior kernel uses 16-bit offsets, so source sizes and stride must fit int16 or the
  // driver falls back to guarded mode.
  const bool fits16 = src.width <= 32767 && src.height <= 32767 && src.stride >= -32768 &&
                      src.stride <= 32767;
  if (dst.width <= 24 || src.width < 2 || src.height < 2 || !plan.inverted ||
      !plan.denominator_safe || !fits16)
    return rax::warp::kModeGuarded;
  // Modes index modes[3] in the random test, so they lie in 0..2.
  return plan.convex ? rax::warp::kModeSpans : rax::warp::kModeWhole;
}

void CheckAgainstReference(const TestImage& got, const TestImage& before, const RaxImg& src,
                           const double* c, const uint8_t* bg, int mode) {
  const int C = src.channels;
  std::vector<uint8_t> v(C);
  rax::warp::WarpPlan plan;
  rax::warp::PlanWarp(&plan, c, got.width(), got.height(), src.width, src.height);
  for (int y = 0; y < got.height(); ++y) {
    // Outside spans mode the span array is not consulted.
    int s[4] = {0, 0, got.width(), got.width()};
    if (mode == rax::warp::kModeSpans)
      rax::warp::ComputeWarpRowSpans(s, static_cast<float>(y) + 0.5f, got.width(), plan.outer,
                                     plan.inner);
    for (int x = 0; x < got.width(); ++x) {
      // In spans mode, a pixel outside the outer span [s0, s3) and not in the inner run [s1, s2)
      // is never sampled. It counts as outside and so gets the background, or keeps its old value
      // when bg is null.
      const bool outside_span = mode == rax::warp::kModeSpans && (x < s[0] || x >= s[3]) &&
                                !(x >= s[1] && x < s[2]);
      const bool interior_run = mode == rax::warp::kModeSpans && x >= s[1] && x < s[2];
      Kind k = Kind::kOutside;
      if (!outside_span) {
        k = RefFixed(src, c, x, y, mode == rax::warp::kModeGuarded, interior_run, v.data());
        // A rounded position that left the source goes through the edge kernel.
        if (interior_run && k != Kind::kInterior)
          k = RefFixed(src, c, x, y, false, false, v.data());
      }
      for (int ch = 0; ch < C; ++ch) {
        // The default is the pre-warp value. A computed sample overrides it, and so does the
        // background for kOutside when one is given.
        uint64_t want = before.Raw(x, y, ch);
        if (k == Kind::kInterior || k == Kind::kBorder) want = v[ch];
        if (k == Kind::kOutside && bg) want = bg[ch];
        ASSERT_EQ(got.Raw(x, y, ch), want) << "pixel (" << x << ", " << y << ") ch " << ch
                                           << " mode " << mode;
      }
    }
  }
}

TEST(WarpProjectiveBilinearFixed8u, RandomHomographiesMatchReference) {
  std::mt19937 rng(21);
  int modes[3] = {0, 0, 0};
  // Each round draws a random channel count, random sizes and a random homography. A third of the
  // sources are flipped and a quarter of the rounds pass no background.
  for (int i = 0; i < 240; ++i) {
    const int ch = 1 + static_cast<int>(rng() % 5);
    const int Ws = 2 + static_cast<int>(rng() % 40), Hs = 2 + static_cast<int>(rng() % 30);
    const int W = 8 + static_cast<int>(rng() % 60), H = 3 + static_cast<int>(rng() % 16);
    double c[9];
    warp_ref::RandomHomography(rng, W, H, Ws, Hs, c);
    TestImage src = TestImage::Random(TYP_UINT8, Ws, Hs, ch, static_cast<int>(rng() % 9), rng());
    if (rng() % 3 == 0) src = src.Flipped();
    const TestImage before = TestImage::Random(TYP_UINT8, W, H, ch, 3, rng());
    uint8_t bg[5];
    for (auto& b : bg) b = static_cast<uint8_t>(rng());
    const uint8_t* bgp = rng() % 4 ? bg : nullptr;
    const int mode = FixedMode(before.img, src.img, c);
    ++modes[mode];
    SCOPED_TRACE(::testing::Message() << "round " << i << " ch " << ch << " mode " << mode);
    TestImage out[2];
    // vec == 0 runs the scalar path and vec == 1 the vector path. The 4-element padding around the
    // output must stay untouched.
    for (int vec = 0; vec < 2; ++vec) {
      out[vec] = TestImage::CopyOf(before.img, 4);
      ASSERT_RAX_OK(
          rax::warp::WarpProjectiveBilinearFixed8uImpl(&out[vec].img, &src.img, c, bgp, vec == 1));
      ASSERT_TRUE(out[vec].PaddingUntouched());
    }
    // The two paths must agree exactly before either is compared with the reference.
    ASSERT_TRUE(SamePixels(out[0], out[1]));
    CheckAgainstReference(out[1], before, src.img, c, bgp, mode);
    if (HasFatalFailure()) return;
  }
  // The random draws must reach all three modes, or the test would silently miss one.
  EXPECT_GT(modes[0], 0);
  EXPECT_GT(modes[1], 0);
  EXPECT_GT(modes[2], 0);
}

TEST(WarpProjectiveBilinearFixed8u, IdentityAndSwitch) {
  for (int ch = 1; ch <= 5; ++ch)
    for (int w : {10, 40}) {
      SCOPED_TRACE(::testing::Message() << ch << " ch, width " << w);
      const TestImage src = TestImage::Random(TYP_UINT8, w, 9, ch, 3, ch);
      TestImage dst = TestImage::Random(TYP_UINT8, w, 9, ch, 2, 8);
      ASSERT_RAX_OK(ProjectiveTransformImage(&dst.img, &src.img, kIdentity, nullptr, QO_SUBPIXEL, 1));
      EXPECT_TRUE(SamePixels(dst, src));
    }
  // Halfway between 0 and 1: the fixed-point path rounds up, the default
  // path truncates; QO_PIXEL ignores the switch.
  TestImage src = TestImage::Filled(TYP_UINT8, 40, 4, 1, 0, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 40; ++x) src.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(x % 2));
  const double half[9] = {1, 0, 0.5, 0, 1, 0, 0, 0, 1};
  TestImage fixed = TestImage::Filled(TYP_UINT8, 30, 3, 1, 0, 0);
  TestImage flt = TestImage::Filled(TYP_UINT8, 30, 3, 1, 0, 0);
  // The last argument selects the fixed-point path. At x = 10 the sample lies halfway between 0
  // and 1, which rounds to 1 as in the index-16 case, while the default path gives 0.
  ASSERT_RAX_OK(ProjectiveTransformImage(&fixed.img, &src.img, half, nullptr, QO_SUBPIXEL, 1));
  ASSERT_RAX_OK(ProjectiveTransformImage(&flt.img, &src.img, half, nullptr, QO_SUBPIXEL, 0));
  EXPECT_EQ(fixed.At<uint8_t>(10, 1), 1);
  EXPECT_EQ(flt.At<uint8_t>(10, 1), 0);
  TestImage n1 = TestImage::Filled(TYP_UINT8, 30, 3, 1, 0, 0);
  TestImage n0 = TestImage::Filled(TYP_UINT8, 30, 3, 1, 0, 0);
  ASSERT_RAX_OK(ProjectiveTransformImage(&n1.img, &src.img, half, nullptr, QO_PIXEL, 1));
  ASSERT_RAX_OK(ProjectiveTransformImage(&n0.img, &src.img, half, nullptr, QO_PIXEL, 0));
  EXPECT_TRUE(SamePixels(n1, n0));
}

// Sources whose stride does not fit the interior's 16-bit offsets are warped
// by the edge kernels, never read out of bounds.
TEST(WarpProjectiveBilinearFixed8u, WideStrideSourceTakesTheEdgeKernels) {
  // Padding of 40000 - 40 makes the stride exceed 32767, so fits16 fails and FixedMode reports
  // guarded. The flipped copy covers the negative stride.
  TestImage src = TestImage::Random(TYP_UINT8, 40, 12, 1, 40000 - 40, 3);
  for (const TestImage& s : {src, src.Flipped()}) {
    const double c[9] = {0.9, 0.05, 1.2, -0.03, 1.1, 0.7, 0, 0.0002, 1};
    TestImage before = TestImage::Random(TYP_UINT8, 36, 10, 1, 0, 4);
    TestImage out = TestImage::CopyOf(before.img);
    const uint8_t bg = 3;
    ASSERT_RAX_OK(WarpProjectiveBilinearFixed8u(&out.img, &s.img, c, &bg));
    CheckAgainstReference(out, before, s.img, c, &bg, rax::warp::kModeGuarded);
  }
}

TEST(WarpProjectiveBilinearFixed8u, Refusals) {
  TestImage a = TestImage::Random(TYP_UINT8, 30, 5, 1, 0, 1);
  TestImage b = TestImage::Random(TYP_UINT8, 30, 5, 1, 0, 2);
  TestImage w16 = TestImage::Random(TYP_UINT16, 30, 5, 1, 0, 3);
  TestImage two = TestImage::Random(TYP_UINT8, 30, 5, 2, 0, 3);
  const TestImage keep = TestImage::CopyOf(a.img);
  // A 16-bit type and a null destination give INTERNAL_ERROR. Null coefficients and a channel
  // mismatch give BAD_ARGS, and none of these calls may alter the destination.
  EXPECT_THAT(WarpProjectiveBilinearFixed8u(&w16.img, &w16.img, kIdentity, nullptr),
              zv_test::IsStatus(INTERNAL_ERROR));
  EXPECT_THAT(WarpProjectiveBilinearFixed8u(nullptr, &b.img, kIdentity, nullptr),
              zv_test::IsStatus(INTERNAL_ERROR));
  EXPECT_THAT(WarpProjectiveBilinearFixed8u(&a.img, &b.img, nullptr, nullptr),
              zv_test::IsStatus(BAD_ARGS));
  EXPECT_THAT(WarpProjectiveBilinearFixed8u(&a.img, &two.img, kIdentity, nullptr),
              zv_test::IsStatus(BAD_ARGS));
  EXPECT_TRUE(SamePixels(a, keep));
}

}  // namespace
