/*
 * Exercises the projective warp at several levels: the public ProjectiveTransformImage checks and
 * its copy of an overlapping source, the nearest-neighbour drivers, and the building blocks 3x3
 * inversion, pixel-span fill, row spans and column-term tables. Driver output is checked pixel by
 * pixel against warp_ref, which maps each destination pixel centre (x + 0.5, y + 0.5) in single
 * precision. The two driver paths, selected by the last argument of WarpProjectiveNearestImpl,
 * must agree bit for bit. Pixels are compared through raw bits, so float results must match
 * exactly.
 */
#include "image/warp/warp.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/warp/detail/warp_common.h"
#include "image/warp/detail/warp_drivers.h"
#include "tests/image/warp/warp_reference.h"
#include "tests/support/test_image.h"

namespace {

using warp_ref::Kind;
using zv_test::IsStatus;
using zv_test::TestImage;

// The random test picks a type with rng() % 10, so this list must keep exactly ten entries.
constexpr int kAllTypes[] = {TYP_UINT8, TYP_INT8,   TYP_UINT16, TYP_INT16, TYP_UINT32,
                             TYP_INT32, TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64};
// Row-major 3x3; warp_ref::MapPixel takes c[2] and c[5] as the x and y offsets and the last row as
// the projective divisor.
const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Each case must return its status and leave dst pixel for pixel equal to the snapshot taken
// before any call.
TEST(ProjectiveTransformImage, RefusalsLeaveTheDestinationUntouched) {
  TestImage src = TestImage::Random(TYP_UINT8, 30, 6, 3, 2, 1);
  TestImage dst = TestImage::Random(TYP_UINT8, 30, 6, 3, 2, 2);
  TestImage s8 = TestImage::Random(TYP_INT8, 30, 6, 3, 0, 3);
  TestImage one = TestImage::Random(TYP_UINT8, 30, 6, 1, 0, 3);
  TestImage bits = TestImage::Random(TYP_UINT1, 30, 6, 1, 0, 3);
  TestImage half = TestImage::Random(TYP_REAL16, 30, 6, 1, 0, 3);
  RaxImg nopix = src.img;
  nopix.pScan0 = nullptr;
  RaxImg narrow = src.img;
  // Each broken header copies a valid one and changes a single field, so each case isolates one
  // check.
  narrow.width = 0;
  RaxImg short_stride = src.img;  // a stride shorter than a row
  short_stride.stride = 10;
  RaxImg negative = src.img;
  negative.channels = -3;
  // Both sides get -3 channels, so the channel counts agree and only the sign is at issue.
  RaxImg dneg = dst.img;
  dneg.channels = -3;
  // Compared after every case, so a refusal that still wrote to dst is caught even when the case's
  // own destination is another image.
  const TestImage keep = TestImage::CopyOf(dst.img);
  struct Case {
    const char* name;
    RaxImg* d;
    const RaxImg* s;
    const double* c;
    int quality;
    RaxErr want;
  };
  // "format differs, null coeffs" expects NOT_IMPLEMENTED, so a format mismatch is reported before
  // the missing coefficients are.
  const Case cases[] = {
      {"null dst", nullptr, &src.img, kIdentity, QO_PIXEL, BAD_ARGS},
      {"null src", &dst.img, nullptr, kIdentity, QO_SUBPIXEL, BAD_ARGS},
      {"format differs, null coeffs", &dst.img, &s8.img, nullptr, QO_PIXEL, NOT_IMPLEMENTED},
      {"quality 2", &dst.img, &src.img, kIdentity, 2, BAD_ARGS},
      {"no pixels", &dst.img, &nopix, kIdentity, QO_PIXEL, BAD_ARGS},
      {"channels differ", &dst.img, &one.img, kIdentity, QO_SUBPIXEL, BAD_ARGS},
      {"width 0", &dst.img, &narrow, kIdentity, QO_PIXEL, BAD_ARGS},
      {"null coeffs, nearest", &dst.img, &src.img, nullptr, QO_PIXEL, BAD_ARGS},
      {"null coeffs, bilinear", &dst.img, &src.img, nullptr, QO_SUBPIXEL, BAD_ARGS},
      {"null coeffs, fixed", &dst.img, &src.img, nullptr, QO_SUBPIXEL, BAD_ARGS},
      {"short stride", &dst.img, &short_stride, kIdentity, QO_SUBPIXEL, BAD_ARGS},
      {"negative channels", &dneg, &negative, kIdentity, QO_PIXEL, BAD_ARGS},
      {"one bit", &bits.img, &bits.img, kIdentity, QO_PIXEL, NOT_IMPLEMENTED},
      {"one bit bilinear", &bits.img, &bits.img, kIdentity, QO_SUBPIXEL, NOT_IMPLEMENTED},
      {"real16", &half.img, &half.img, kIdentity, QO_PIXEL, NOT_IMPLEMENTED},
      {"real16 bilinear", &half.img, &half.img, kIdentity, QO_SUBPIXEL, NOT_IMPLEMENTED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The sixth argument is true only for the "null coeffs, fixed" case, so the null-coefficient
    // check is reached with that flag set as well.
    EXPECT_THAT(ProjectiveTransformImage(k.d, k.s, k.c, nullptr, k.quality,
                                         std::strcmp(k.name, "null coeffs, fixed") == 0),
                IsStatus(k.want));
    EXPECT_TRUE(SamePixels(dst, keep));
  }
  // A same-pixels source is copied (and freed) before the null coefficients
  // are refused.
  EXPECT_THAT(ProjectiveTransformImage(&dst.img, &dst.img, nullptr, nullptr, QO_PIXEL),
              IsStatus(BAD_ARGS));
  // A driver called with images of another element size.
  TestImage w16 = TestImage::Random(TYP_UINT16, 30, 6, 3, 0, 3);
  TestImage w16b = TestImage::Random(TYP_UINT16, 30, 6, 3, 0, 4);
  // Element size is checked inside the drivers too: 16-bit images given to the 8-bit drivers are
  // refused.
  EXPECT_THAT(WarpProjectiveNearest_8(&w16.img, &w16b.img, kIdentity, nullptr),
              IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(WarpProjectiveBilinear_8u(&w16.img, &w16b.img, kIdentity, nullptr),
              IsStatus(NOT_IMPLEMENTED));
}

// A singular input returns false and leaves out untouched. A pivot as small as 1e-6 is still
// inverted rather than refused.
TEST(InvertMatrix3x3, IdentitySingularAndThreshold) {
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float out[9];
  ASSERT_TRUE(InvertMatrix3x3(out, id));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], id[i]);
  // Rows 0 and 1 are equal, so the determinant is 0.
  const float rows[9] = {1, 2, 3, 1, 2, 3, 0, 1, 5};
  float keep[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_FALSE(InvertMatrix3x3(keep, rows));
  for (float v : keep) EXPECT_EQ(v, 7.0f);
  const float tiny[9] = {1e-6f, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_TRUE(InvertMatrix3x3(out, tiny));
  // Exact equality: the result must be the single-precision reciprocal 1 / 1e-6f.
  EXPECT_EQ(out[0], 1.0f / 1e-6f);
  const float m[9] = {2, 1, 0.5f, -1, 3, 0.25f, 0.001f, 0.002f, 1};
  ASSERT_TRUE(InvertMatrix3x3(out, m));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      // Row r of m times column c of out, summed in double so only the inverse's own error is
      // measured.
      for (int k = 0; k < 3; ++k) s += double(m[3 * r + k]) * out[3 * k + c];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-6);
    }
}

// Random homographies through the nearest-neighbour driver, vector and
// scalar paths, against the sampling rule.
TEST(WarpProjectiveNearest, RandomHomographiesFollowTheSamplingRule) {
  // A fixed seed makes all 300 rounds repeatable, and SCOPED_TRACE names the failing round.
  std::mt19937 rng(17);
  for (int i = 0; i < 300; ++i) {
    const int type = kAllTypes[rng() % 10];
    const int ch = 1 + static_cast<int>(rng() % 5);
    const int Ws = 1 + static_cast<int>(rng() % 40), Hs = 1 + static_cast<int>(rng() % 30);
    // The destination is at least 5 x 2 and the source at least 1 x 1, so one-pixel sources are
    // included.
    const int W = 5 + static_cast<int>(rng() % 60), H = 2 + static_cast<int>(rng() % 15);
    double c[9];
    warp_ref::RandomHomography(rng, W, H, Ws, Hs, c);
    TestImage src = TestImage::Random(type, Ws, Hs, ch, static_cast<int>(rng() % 9), rng());
    if (rng() % 3 == 0) src = src.Flipped();
    const TestImage before = TestImage::Random(type, W, H, ch, 3, rng());
    const TestImage bgimg = TestImage::Random(type, 1, 1, ch, 0, rng());
    // Three rounds in four pass a background. Without one, outside pixels must keep the values
    // they held before the call.
    const void* bg = rng() % 4 ? bgimg.img.pScan0 : nullptr;
    SCOPED_TRACE(::testing::Message() << "round " << i);
    TestImage out[2];
    for (int vec = 0; vec < 2; ++vec) {
      // Both paths start from the same copy of before, so their outputs can be compared whole,
      // padding included.
      out[vec] = TestImage::CopyOf(before.img, 2);
      ASSERT_RAX_OK(rax::warp::WarpProjectiveNearestImpl(&out[vec].img, &src.img, c, bg, vec));
      ASSERT_TRUE(out[vec].PaddingUntouched());
    }
    ASSERT_TRUE(SamePixels(out[0], out[1]));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int64_t sx = 0, sy = 0;
        // RefNearest truncates toward zero after dividing by Q, so a position of -0.9 still takes
        // column 0, while anything at or past the width or height is outside.
        const Kind k = warp_ref::RefNearest(src.img, c, x, y, &sx, &sy);
        for (int e = 0; e < ch; ++e) {
          // Raw returns the element bits, so float elements are compared exactly.
          const uint64_t want = k == Kind::kInterior
                                    ? src.Raw(static_cast<int>(sx), static_cast<int>(sy), e)
                                    : bg ? bgimg.Raw(0, 0, e) : before.Raw(x, y, e);
          ASSERT_EQ(out[1].Raw(x, y, e), want) << x << "," << y;
        }
      }
  }
}

TEST(WarpProjectiveNearest, IdentityReproducesEveryTypeAndChannelCount) {
  for (int type : kAllTypes)
    for (int ch = 1; ch <= 5; ++ch)
      for (int w : {7, 41}) {
        SCOPED_TRACE(::testing::Message() << "type " << type << " ch " << ch << " w " << w);
        const TestImage src = TestImage::Random(type, w, 6, ch, 3, type + ch);
        TestImage dst = TestImage::Random(type, w, 6, ch, 1, 9);
        // Under identity, a pixel centre x + 0.5 truncates back to x, so every type and channel
        // count must copy unchanged.
        ASSERT_RAX_OK(ProjectiveTransformImage(&dst.img, &src.img, kIdentity, nullptr, QO_PIXEL));
        EXPECT_TRUE(SamePixels(dst, src));
        EXPECT_TRUE(dst.PaddingUntouched());
      }
}

// Positions along x: -1.4 + 0.5 = -0.9 and 0.1 both take column 0; Ws is
// outside and -0.999 inside.
TEST(WarpProjectiveNearest, PositionsAtTheSourceEdges) {
  TestImage src = TestImage::Random(TYP_UINT8, 30, 3, 1, 0, 5);
  // Destination x maps to x + 0.5 - 1.4 = x - 0.9. For example, x = 2 gives 1.1, which takes
  // column 1, and for w = 40, x = 31 gives 30.1, which is past the last column and takes bg.
  const double shift[9] = {1, 0, -1.4, 0, 1, 0, 0, 0, 1};
  for (int w : {20, 40}) {  // guarded rows and spans
    TestImage dst = TestImage::Filled(TYP_UINT8, w, 3, 1, 0, 0);
    const uint8_t bg = 1;
    ASSERT_RAX_OK(WarpProjectiveNearest_8(&dst.img, &src.img, shift, &bg));
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(dst.At<uint8_t>(0, y), src.At<uint8_t>(0, y));
      EXPECT_EQ(dst.At<uint8_t>(1, y), src.At<uint8_t>(0, y));
      for (int x = 2; x < w; ++x)
        EXPECT_EQ(dst.At<uint8_t>(x, y), x - 1 < 30 ? src.At<uint8_t>(x - 1, y) : bg) << x;
    }
  }
  const double at_ws[9] = {0, 0, 30, 0, 0, 1, 0, 0, 1};      // every pixel at (30, 1)
  const double at_m999[9] = {0, 0, -0.999, 0, 0, 1, 0, 0, 1};  // at (-0.999, 1)
  TestImage dst = TestImage::Filled(TYP_UINT8, 30, 2, 1, 0, 0);
  const uint8_t bg = 1;
  ASSERT_RAX_OK(WarpProjectiveNearest_8(&dst.img, &src.img, at_ws, &bg));
  // Position 30 equals the source width, so it is outside and gets bg, which is 1.
  EXPECT_EQ(dst.At<uint8_t>(5, 1), 1);
  ASSERT_RAX_OK(WarpProjectiveNearest_8(&dst.img, &src.img, at_m999, &bg));
  // Position -0.999 truncates to 0, so it reads column 0 and is not outside.
  EXPECT_EQ(dst.At<uint8_t>(5, 1), src.At<uint8_t>(0, 1));
}

// A 40 x 16 destination over a 20 x 10 source under identity: the overlap copies, and the rest
// takes the per-channel background, or keeps its old values when bg is null.
TEST(WarpProjectiveNearest, LargerDestinationKeepsOrFillsOutside) {
  const TestImage src = TestImage::Random(TYP_INT16, 20, 10, 2, 0, 3);
  const int16_t bg[2] = {-5, 5};
  for (bool with_bg : {true, false}) {
    TestImage before = TestImage::Random(TYP_INT16, 40, 16, 2, 1, 4);
    TestImage dst = TestImage::CopyOf(before.img, 1);
    ASSERT_RAX_OK(WarpProjectiveNearest_16(&dst.img, &src.img, kIdentity, with_bg ? bg : nullptr));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 40; ++x)
        for (int e = 0; e < 2; ++e) {
          const int16_t want = x < 20 && y < 10 ? src.At<int16_t>(x, y, e)
                               : with_bg        ? bg[e]
                                                : before.At<int16_t>(x, y, e);
          ASSERT_EQ(dst.At<int16_t>(x, y, e), want) << x << "," << y;
        }
  }
}

// A destination that shares memory with the source (the same pixels, or a
// region view one pixel away) gives the warp of a separate copy.
TEST(ProjectiveTransformImage, SharedMemoryIsReadFromACopy) {
  // The small entries of the last row give a mild perspective, so the division by Q matters.
  const double c[9] = {0.8, 0.15, 2.2, -0.1, 0.9, 1.7, 0.0004, -0.0003, 1};
  for (int quality : {QO_PIXEL, QO_SUBPIXEL})
    for (int fixed : {0, 1})
      for (int shift : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << quality << fixed << shift);
        // Views of 40 x 30 at offset 0 share the same pixels, and at offset 1 they overlap,
        // shifted by one pixel along each axis.
        TestImage big = TestImage::Random(TYP_UINT8, 41, 31, 3, 2, 7);
        const TestImage src_view = big.View(0, 0, 40, 30);
        // An independent copy of the source, so expected is computed without any sharing.
        const TestImage copy = TestImage::CopyOf(src_view.img);
        TestImage expected = TestImage::Filled(TYP_UINT8, 40, 30, 3, 0, 0);
        const uint8_t bg[3] = {1, 2, 3};
        ASSERT_RAX_OK(ProjectiveTransformImage(&expected.img, &copy.img, c, bg, quality, fixed));
        TestImage dst = big.View(shift, shift, 40, 30);
        ASSERT_RAX_OK(ProjectiveTransformImage(&dst.img, &src_view.img, c, bg, quality, fixed));
        EXPECT_TRUE(SamePixels(dst, expected));
      }
}

// Nearest sampling of a pixel depends only on its own coordinates, so widening the destination by
// one column must not change the first 24 columns.
TEST(WarpProjectiveNearest, NarrowAndWideDestinationsAgree) {
  const TestImage src = TestImage::Random(TYP_REAL64, 60, 40, 1, 0, 3);
  const double c[9] = {1.1, 0.1, 5, 0.05, 0.9, 6, 0.0005, 0.0002, 1};
  TestImage a = TestImage::Filled(TYP_REAL64, 24, 10, 1, 0, 0);
  TestImage b = TestImage::Filled(TYP_REAL64, 25, 10, 1, 0, 0);
  ASSERT_RAX_OK(WarpProjectiveNearest_64F(&a.img, &src.img, c, nullptr));
  ASSERT_RAX_OK(WarpProjectiveNearest_64F(&b.img, &src.img, c, nullptr));
  EXPECT_TRUE(SamePixels(a, b.View(0, 0, 24, 10)));
}

// FillPixelSpanFor writes pixels [begin, end) of channels elements each. Bytes are compared with
// memcmp, so the fill must copy bits rather than float values.
TEST(FillPixelSpan, CopiesBitsWithinTheSpan) {
  // A NaN with a payload and a negative zero keep their bit patterns.
  uint32_t nan_bits = 0x7FA12345u;
  float fbg[2];
  std::memcpy(&fbg[0], &nan_bits, 4);
  fbg[1] = -0.0f;
  std::vector<float> row(8, 1.0f);
  rax::warp::FillPixelSpanFor<float, 2>(reinterpret_cast<uint8_t*>(row.data()), 1, 3, 2, fbg);
  for (int x = 1; x < 3; ++x) {
    EXPECT_EQ(std::memcmp(&row[2 * x], &fbg[0], 4), 0);
    EXPECT_TRUE(std::signbit(row[2 * x + 1]));
  }
  // row[0] and row[6] are channel 0 of pixels 0 and 3, which lie just outside the span 1..3.
  EXPECT_EQ(row[0], 1.0f);
  EXPECT_EQ(row[6], 1.0f);
  // 64-bit integers of one and two channels go as 32-bit words.
  const int64_t ibg[2] = {0x123456789ABCDEF0, -0x0FEDCBA987654321};
  std::vector<int64_t> irow(6, 0);
  rax::warp::FillPixelSpanFor<int64_t, 1>(reinterpret_cast<uint8_t*>(irow.data()), 0, 6, 1, ibg);
  for (int64_t v : irow) EXPECT_EQ(v, ibg[0]);
  // Pixels 1 and 2 are elements 2..5. Element 1 is channel 1 of pixel 0 and still holds ibg[0]
  // from the fill before.
  rax::warp::FillPixelSpanFor<int64_t, 2>(reinterpret_cast<uint8_t*>(irow.data()), 1, 3, 2, ibg);
  EXPECT_EQ(irow[2], ibg[0]);
  EXPECT_EQ(irow[5], ibg[1]);
  EXPECT_EQ(irow[1], ibg[0]);  // pixel 0 kept
  // Five channels; empty and reversed spans write nothing.
  const uint16_t five[5] = {1, 2, 3, 4, 5};
  std::vector<uint16_t> r5(20, 9);
  // The template argument 0 is used with five channels. The span 1..3 covers elements 5..14, and
  // the calls with 3..3 and 3..1 must change nothing.
  rax::warp::FillPixelSpanFor<uint16_t, 0>(reinterpret_cast<uint8_t*>(r5.data()), 1, 3, 5, five);
  rax::warp::FillPixelSpanFor<uint16_t, 0>(reinterpret_cast<uint8_t*>(r5.data()), 3, 3, 5, five);
  rax::warp::FillPixelSpanFor<uint16_t, 0>(reinterpret_cast<uint8_t*>(r5.data()), 3, 1, 5, five);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(r5[i], i >= 5 && i < 15 ? five[i % 5] : 9) << i;
}

TEST(ComputeWarpRowSpans, BoundsOfTheRuns) {
  // Outer: x from 3.2 to 37.6; inner: x from 6.7 to 30.1 (axis-parallel).
  const float outer[8] = {3.2f, 0, 37.6f, 0, 37.6f, 10, 3.2f, 10};
  const float inner[8] = {6.7f, 2, 30.1f, 2, 30.1f, 8, 6.7f, 8};
  int s[4];
  // The row at y = 5.5 crosses both quadrangles. The inner bounds are rounded inward to multiples
  // of 4: 7 rounds up to 8 and 30 rounds down to 28.
  rax::warp::ComputeWarpRowSpans(s, 5.5f, 50, outer, inner);
  EXPECT_EQ(s[0], 3);   // trunc(3.7)
  EXPECT_EQ(s[1], 8);   // ceil4(trunc(7.2))
  EXPECT_EQ(s[2], 28);  // floor4(trunc(30.6))
  EXPECT_EQ(s[3], 38);  // trunc(38.1)
  // y = 1 lies in the outer quadrangle but not the inner one (y 2..8), so the inner run is empty.
  rax::warp::ComputeWarpRowSpans(s, 1.0f, 50, outer, inner);  // outer only
  EXPECT_EQ(s[1], s[2]);
  rax::warp::ComputeWarpRowSpans(s, 20.0f, 50, outer, inner);  // neither
  EXPECT_EQ(s[0] + s[1] + s[2] + s[3], 0);
  const float huge[8] = {-1e9f, 0, 1e9f, 0, 1e9f, 10, -1e9f, 10};
  // Edges far outside are clamped to the row 0..50, and the inner end 50 rounds down to 48.
  rax::warp::ComputeWarpRowSpans(s, 5.0f, 50, huge, huge);  // whole row inside
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[2], 48);
  EXPECT_EQ(s[3], 50);
}

// Column terms: the grouped table holds the interleaved table's values.
TEST(PrecomputeWarpColumnTerms, GroupedLayoutEqualsInterleaved) {
  // The grouped layouts store four columns at a time: term k of column x sits at 3 * (x & ~3) + 4k
  // + (x & 3). For example, x = 5 puts its terms at 13, 17 and 21. Only full groups (w & ~3) are
  // compared, so w = 13 checks columns 0..11 and w = 0 checks nothing.
  const float m[9] = {1.37f, 0.2f, 3, -0.77f, 1.1f, 2, 0.0013f, 0.1f, 1};
  for (int w : {0, 3, 4, 13, 64}) {
    std::vector<float> a(3 * w + 1), b(3 * w + 1), g(3 * w + 1);
    rax::warp::PrecomputeWarpColumnTerms(a.data(), m, w);
    rax::warp::PrecomputeWarpColumnTermsSse(b.data(), m, w);
    rax::warp::PrecomputeWarpColumnTermsGrouped(g.data(), m, w);
    for (int x = 0; x < (w & ~3); ++x) {
      const int grp = 3 * (x & ~3), j = x & 3;
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(b[grp + 4 * k + j], a[3 * x + k]) << x;
        ASSERT_EQ(g[grp + 4 * k + j], a[3 * x + k]) << x;
      }
    }
  }
}

}  // namespace
