/*
 * Checks the Gaussian filter against a reference written straight from its rules, and its vector
 * column kernels against their scalar twins. RefSample maps a sample index through a border mode,
 * RefRound rounds half away from zero with saturation, RefLine convolves one line using the
 * library's own tap builders and quantisers, and RefGauss runs RefLine down every column of every
 * channel and then along every row. The full-image tests walk the served types, borders, sigmas
 * and shapes around the 8- and 16-row thresholds. Further tests cover in-place and flipped
 * destinations, BO_IGNORE regions, impulse kernels, refusals and every 8-bit weight sum.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "image/core/detail/element_types.h"
#include "image/filter/detail/filter_common.h"
#include "image/filter/detail/gauss_kernels.h"
#include "image/filter/filter.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// ---------------------------------------------------------------------------
// Reference: a one-dimensional convolution written straight from the rules,
// applied to columns, then to the rows of every channel.
// ---------------------------------------------------------------------------

// Where sample j of a line of n comes from: an index, or -1 for the border
// value, or -2 for nothing.
int64_t RefSample(int64_t j, int64_t n, int border) {
  // An index inside the line is used as it is, whatever the border.
  if (j >= 0 && j < n) return j;
  switch (border) {
    case BO_REPEAT:
      return j < 0 ? 0 : n - 1;
    case BO_SYMMETRIC: {
      // Mirroring with the edge sample repeated has period 2n: for n = 3 and j = -1, m = 5 and
      // min(5, 0) gives 0; for j = -4, m = 2 and min(2, 3) gives 2.
      const int64_t p = 2 * n;
      const int64_t m = ((j % p) + p) % p;
      return std::min(m, p - 1 - m);
    }
    case BO_CYCLIC:
      // The double modulo turns negative remainders into indices: j = -1 with n = 3 gives 2.
      return ((j % n) + n) % n;
    case BO_CONSTANT:
      // -1 tells the caller to use the per-channel constant.
      return -1;
    default:
      // Any other border, BO_VOID among them, drops the sample.
      return -2;
  }
}

// 8- and 16-bit unsigned images use integer weights quantised to a fixed total; every other type
// convolves in floating point.
template <class T>
constexpr bool kFixed = std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>;

// Float value to integer: half away from zero, saturated (F is float or
// double, the accumulator of the type).
template <class I, class F>
I RefRound(F v) {
  const F lo = static_cast<F>(std::numeric_limits<I>::min());
  const F hi = static_cast<F>(std::numeric_limits<I>::max());
  // Signed types move 0.5 away from zero before truncating, so -2.5 becomes -3; unsigned types
  // only add 0.5.
  F w = std::is_signed_v<I> ? (v >= 0 ? v + F(0.5) : v - F(0.5)) : v + F(0.5);
  if (w <= lo) return std::numeric_limits<I>::min();  // also unsigned negatives
  // The limits are compared as F before any cast, so the conversion stays in I's range: for int32
  // in float, hi is 2^31, and any w reaching it saturates.
  if (w >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(std::trunc(w));
}

// rowRule: the finishing of the horizontal pass (only differs for REAL64:
// no division unless a tap is missing).
template <class T>
std::vector<T> RefLine(const std::vector<T>& in, double sigma, int border, T constant,
                       bool rowRule) {
  // The radius is 3 sigma rounded, at least 1: sigma 1.1 gives 3, 0.8 gives 2, and 0.2 gives 1.
  const int r = std::max(1, static_cast<int>(3 * sigma + 0.5));
  const int64_t n = static_cast<int64_t>(in.size());
  std::vector<T> out(in.size());
  if constexpr (kFixed<T>) {
    // A full set of quantised weights sums to this total.
    const uint32_t total = sizeof(T) == 1 ? 256 : 65536;
    std::vector<float> taps(2 * r + 1);
    MakeGaussKernel32f(taps.data(), r, sigma);
    std::vector<uint32_t> w(2 * r + 1);
    if (sizeof(T) == 1) {
      std::vector<uint8_t> q(2 * r + 1);
      QuantizeGaussKernel8u(q.data(), taps.data(), r, total);
      w.assign(q.begin(), q.end());
    } else {
      std::vector<uint16_t> q(2 * r + 1);
      QuantizeGaussKernel16u(q.data(), taps.data(), r, total);
      w.assign(q.begin(), q.end());
    }
    // A zero centre weight makes the pass a copy of the line.
    if (w[r] == 0) return in;
    for (int64_t i = 0; i < n; ++i) {
      double acc = 0;  // exact: integers far below 2^53
      // s collects only the weights of samples that are present, so dropped edge samples shrink
      // the divisor.
      uint32_t s = 0;
      for (int k = 0; k <= 2 * r; ++k) {
        const int64_t j = RefSample(i - r + k, n, border);
        if (j == -2) continue;
        acc += static_cast<double>(w[k]) * (j == -1 ? constant : in[j]);
        s += w[k];
      }
      // A sum that is a multiple of the total, a full kernel included, divides by the total,
      // otherwise by the present weights; adding half the divisor before flooring rounds to
      // nearest, so s = 3 and acc = 7 give (7 + 1) / 3 = 2.
      const double d = s % total == 0 ? total : s;
      out[i] = static_cast<T>(std::floor((acc + std::floor(d / 2)) / d));
    }
  } else {
    using F = std::conditional_t<sizeof(T) == 8, double, float>;
    // Taps are double for every 8-byte type, the 64-bit integers included, and float otherwise.
    std::vector<F> taps(2 * r + 1);
    if constexpr (sizeof(T) == 8)
      MakeGaussKernel64f(taps.data(), r, sigma);
    else
      MakeGaussKernel32f(taps.data(), r, sigma);
    for (int64_t i = 0; i < n; ++i) {
      // missing records whether any tap was dropped.
      F acc = 0, s = 0;
      bool missing = false;
      for (int k = 0; k <= 2 * r; ++k) {
        const int64_t j = RefSample(i - r + k, n, border);
        if (j == -2) {
          missing = true;
          continue;
        }
        acc = acc + taps[k] * static_cast<F>(j == -1 ? constant : in[j]);
        s = s + taps[k];
      }
      if constexpr (std::is_same_v<T, float>) {
        // Float divides by the present weights only when a tap is missing; with every tap present
        // the sum is taken undivided.
        out[i] = missing ? acc / s : acc;
      } else if constexpr (std::is_same_v<T, double>) {
        // For double, only the horizontal pass of a short image skips the division when no tap is
        // missing; every other pass divides.
        out[i] = rowRule && !missing ? acc : acc / s;
      } else {
        // The remaining integer types always divide by the present weights, then round half away
        // from zero with saturation.
        out[i] = RefRound<T>(acc / s);
      }
    }
  }
  return out;
}

template <class T>
bool HasRowPass() {
  // Only for these types does RefGauss make the row pass depend on the image height, and RefLine
  // then changes the result for double alone.
  return kFixed<T> || std::is_floating_point_v<T>;
}

template <class T>
TestImage RefGauss(const TestImage& src, double sx, double sy, int border, const T* values) {
  // The image is unpacked into a dense interleaved array of W × H × C values that both passes
  // index directly.
  const int W = src.width(), H = src.height(), C = src.channels();
  std::vector<T> img(static_cast<size_t>(W) * H * C);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < C; ++c) img[(y * W + x) * C + c] = src.At<T>(x, y, c);
  const T zero{};
  // A zero sigma skips its pass; the vertical pass runs first over each of the W × C interleaved
  // columns, and i % C is that column's channel, which picks its constant.
  if (sy > 0) {
    for (int i = 0; i < W * C; ++i) {
      std::vector<T> line(H);
      for (int y = 0; y < H; ++y) line[y] = img[y * W * C + i];
      line = RefLine<T>(line, sy, border, values ? values[i % C] : zero, false);
      for (int y = 0; y < H; ++y) img[y * W * C + i] = line[y];
    }
  }
  if (sx > 0) {
    // Fewer than 16 rows for 1-byte types, or 8 rows otherwise, selects the short-image rule for
    // the horizontal pass.
    const bool shortImage = HasRowPass<T>() && H < (sizeof(T) == 1 ? 16 : 8);
    for (int y = 0; y < H; ++y)
      for (int c = 0; c < C; ++c) {
        std::vector<T> line(W);
        for (int x = 0; x < W; ++x) line[x] = img[(y * W + x) * C + c];
        line = RefLine<T>(line, sx, border, values ? values[c] : zero, shortImage);
        for (int x = 0; x < W; ++x) img[(y * W + x) * C + c] = line[x];
      }
  }
  TestImage out = TestImage::Filled(src.type(), W, H, C, 0, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < C; ++c) out.Set<T>(x, y, c, img[(y * W + x) * C + c]);
  return out;
}

// The ten element types the filter accepts; REAL16 and UINT1 are refused further down.
const int kServedTypes[] = {TYP_UINT8, TYP_INT8,   TYP_UINT16, TYP_INT16, TYP_UINT32,
                            TYP_INT32, TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64};

// ---------------------------------------------------------------------------

TEST(GaussBorderSample, IndexTablePerMode) {
  // Samples -4 .. 6 of a line of 3.
  const struct {
    int border;
    int64_t expect[11];
  } kTable[] = {
      {BO_IGNORE, {-4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6}},
      {BO_REPEAT, {0, 0, 0, 0, 0, 1, 2, 2, 2, 2, 2}},
      {BO_SYMMETRIC, {2, 2, 1, 0, 0, 1, 2, 2, 1, 0, 0}},
      {BO_CYCLIC, {2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0}},
  };
  // BO_IGNORE returns any index unchanged; the other rows give the mapping of samples -4..6 of a
  // line of 3.
  for (const auto& row : kTable)
    for (int j = -4; j <= 6; ++j)
      EXPECT_EQ(rax::filter::BorderSample(j, 3, row.border), row.expect[j + 4])
          << "border " << row.border << " sample " << j;
  // Outside the line, BO_CONSTANT and BO_VOID give their marker values instead of an index.
  for (int j : {-5, -1, 3, 9}) {
    EXPECT_EQ(rax::filter::BorderSample(j, 3, BO_CONSTANT), rax::filter::kSampleConstant);
    EXPECT_EQ(rax::filter::BorderSample(j, 3, BO_VOID), rax::filter::kSampleNone);
  }
  // Inside the line every mode from BO_IGNORE to BO_VOID returns the index itself.
  for (int b = BO_IGNORE; b <= BO_VOID; ++b) EXPECT_EQ(rax::filter::BorderSample(1, 3, b), 1);
  // A line of one: every offset folds back onto it.
  for (int j = -7; j <= 7; ++j) {
    // With n = 1 the mirror period is 2 and both halves fold onto index 0.
    EXPECT_EQ(rax::filter::BorderSample(j, 1, BO_SYMMETRIC), 0);
    EXPECT_EQ(rax::filter::BorderSample(j, 1, BO_CYCLIC), 0);
  }
}

TEST(GaussRounding, HalfAwayFromZeroWithSaturation) {
  using rax::filter::RoundSaturate;
  // Halves go away from zero in both directions.
  EXPECT_EQ(RoundSaturate<int8_t>(-0.5f), -1);
  EXPECT_EQ(RoundSaturate<int8_t>(0.5f), 1);
  // 127.6 rounds to 128, which saturates to 127.
  EXPECT_EQ(RoundSaturate<int8_t>(127.6f), 127);
  EXPECT_EQ(RoundSaturate<int8_t>(-200.f), -128);
  // -0.3 - 0.5 = -0.8 truncates to 0.
  EXPECT_EQ(RoundSaturate<int8_t>(-0.3f), 0);
  EXPECT_EQ(RoundSaturate<int16_t>(40000.f), 32767);
  EXPECT_EQ(RoundSaturate<int32_t>(3e9f), INT32_MAX);
  EXPECT_EQ(RoundSaturate<int32_t>(-3e9f), INT32_MIN);
  // -2^31 is exact in float and gives INT32_MIN.
  EXPECT_EQ(RoundSaturate<int32_t>(-2147483648.f), INT32_MIN);
  EXPECT_EQ(RoundSaturate<uint32_t>(-7.f), 0u);
  // 4294967040 is 2^32 - 256, the largest float below 2^32, so it converts exactly; 2^32 itself
  // saturates.
  EXPECT_EQ(RoundSaturate<uint32_t>(4294967040.f), 4294967040u);
  EXPECT_EQ(RoundSaturate<uint32_t>(4294967296.f), UINT32_MAX);
  EXPECT_EQ(RoundSaturate<uint64_t>(2e19), UINT64_MAX);
  EXPECT_EQ(RoundSaturate<int64_t>(-1e19), INT64_MIN);
  // 2^63 is one past INT64_MAX and saturates.
  EXPECT_EQ(RoundSaturate<int64_t>(9223372036854775808.0), INT64_MAX);
}

struct Shape {
  int w, h, ch;
};

// Every served type, every border that extends or drops, both routes (short
// and tall images, around the thresholds of 8 and 16 rows), against the
// reference. Integer results must match exactly; so must the real ones,
// since the reference adds the same products in the same order.
TEST(GaussFilterImage, MatchesReferenceOnPaddedImages) {
  // Heights 7, 8, 15, 16 and 17 sit on either side of the 8- and 16-row thresholds.
  const Shape kShapes[] = {{1, 1, 1},  {5, 3, 3},   {17, 7, 1}, {9, 8, 2},
                           {6, 15, 1}, {13, 16, 3}, {2, 17, 1}};
  // 0.2 quantises to an impulse for the integer types: one pass copies.
  const struct {
    double sx, sy;
  } kSigmas[] = {{1.0, 0.7}, {0.0, 1.3}, {0.8, 0.0}, {2.0, 0.4}, {0.2, 1.1}, {1.1, 0.2}};
  for (int type : kServedTypes) {
    // The lambda receives a tag whose type member is the element type, so one body serves every
    // type; it returns a status for the dispatcher.
    rax::DispatchNumericElementType(type, [&](auto tag) {
      using T = typename decltype(tag)::type;
      for (const Shape& s : kShapes) {
        const TestImage src = TestImage::Random(type, s.w, s.h, s.ch, 5, s.w * 31 + s.h);
        // Per-channel constants for BO_CONSTANT come from a random 1x1 image, so they lie in the
        // type's range.
        const TestImage vals = TestImage::Random(type, 1, 1, s.ch, 0, 99);
        std::vector<T> values(s.ch);
        for (int c = 0; c < s.ch; ++c) values[c] = vals.At<T>(0, 0, c);
        // Borders are walked as consecutive codes from BO_REPEAT to BO_VOID.
        for (int border = BO_REPEAT; border <= BO_VOID; ++border) {
          for (const auto& sg : kSigmas) {
            SCOPED_TRACE(testing::Message()
                         << "type " << type << " " << s.w << "x" << s.h << "x" << s.ch << " border "
                         << border << " sigma " << sg.sx << "," << sg.sy);
            // Padding 3 against the source's 5 makes the two strides differ.
            TestImage dst = TestImage::Like(src, 3);
            EXPECT_THAT(GaussFilterImage(&dst.img, &src.img, sg.sx, sg.sy, border, values.data()),
                        IsStatus(NO_ERRORS));
            // The comparison is exact, not approximate.
            EXPECT_TRUE(SamePixels(dst, RefGauss<T>(src, sg.sx, sg.sy, border, values.data())));
            EXPECT_TRUE(dst.PaddingUntouched());
          }
        }
      }
      return NO_ERRORS;
    });
  }
}

// The destination may be the source itself or a view of the same memory
// read bottom-up; the result equals that into a separate image on every
// route.
TEST(GaussFilterImage, InPlaceEqualsSeparateDestination) {
  // Heights 5, 9, 15 and 16 cover both sides of the 8- and 16-row thresholds.
  const Shape kShapes[] = {{7, 5, 3}, {11, 15, 1}, {10, 16, 2}, {12, 9, 1}};
  for (int type : {TYP_UINT8, TYP_INT16, TYP_UINT16, TYP_REAL32, TYP_REAL64, TYP_INT64}) {
    for (const Shape& s : kShapes) {
      for (int border : {BO_SYMMETRIC, BO_VOID, BO_CYCLIC}) {
        // The pairs run the vertical pass only, both passes, and the horizontal pass only.
        for (const auto& sg : {std::pair<double, double>{0.0, 0.9}, {1.2, 0.9}, {1.2, 0.0}}) {
          const double sx = sg.first, sy = sg.second;
          SCOPED_TRACE(testing::Message() << "type " << type << " " << s.w << "x" << s.h
                                          << " border " << border << " sx " << sx << " sy " << sy);
          const TestImage src = TestImage::Random(type, s.w, s.h, s.ch, 4, 5);
          TestImage separate = TestImage::Like(src, 2);
          ASSERT_RAX_OK(GaussFilterImage(&separate.img, &src.img, sx, sy, border));
          // A copy of the source, padded 4, filtered onto itself.
          TestImage inPlace = TestImage::CopyOf(src.img, 4);
          ASSERT_RAX_OK(GaussFilterImage(&inPlace.img, &inPlace.img, sx, sy, border));
          EXPECT_TRUE(SamePixels(inPlace, separate));
          // Both sigmas zero copy src back into inPlace, resetting it for the flipped round.
          ASSERT_RAX_OK(GaussFilterImage(&inPlace.img, &src.img, 0.0, 0.0, border));
          // flipped shares inPlace's memory, read bottom-up, so the next call reads and writes the
          // same pixels.
          TestImage flipped = inPlace.Flipped();
          ASSERT_RAX_OK(GaussFilterImage(&inPlace.img, &flipped.img, sx, sy, border));
          const TestImage flippedCopy = TestImage::CopyOf(src.Flipped().img);
          // The separate result comes from an independent copy of the flipped source, so the two
          // must agree.
          ASSERT_RAX_OK(GaussFilterImage(&separate.img, &flippedCopy.img, sx, sy, border));
          EXPECT_TRUE(SamePixels(inPlace, separate));
        }
      }
    }
  }
}

TEST(GaussFilterImage, IgnoreBorderReadsAroundTheRegion) {
  const struct {
    int type, w, h, ch;
  } kCases[] = {{TYP_UINT8, 9, 6, 3},   {TYP_UINT8, 14, 20, 1}, {TYP_REAL32, 5, 4, 2},
                {TYP_REAL32, 10, 9, 1}, {TYP_INT16, 6, 5, 2},   {TYP_UINT16, 8, 12, 1}};
  const double kSx = 1.1, kSy = 0.8;  // radii 3 and 2
  for (const auto& c : kCases) {
    for (int pass = 0; pass < 3; ++pass) {
      // Pass 0 filters both ways, pass 1 only vertically, pass 2 only horizontally.
      const double sx = pass == 1 ? 0.0 : kSx, sy = pass == 2 ? 0.0 : kSy;
      SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.w << "x" << c.h << "x"
                                      << c.ch << " sx " << sx << " sy " << sy);
      // Margins of 8 and 6 exceed the radii of 3 and 2, so pixels inside the region never reach
      // the whole image's border and BO_REPEAT never takes effect there.
      const int mx = 8, my = 6;
      const TestImage big = TestImage::Random(c.type, c.w + 2 * mx, c.h + 2 * my, c.ch, 3, 11);
      TestImage whole = TestImage::Like(big);
      ASSERT_RAX_OK(GaussFilterImage(&whole.img, &big.img, sx, sy, BO_REPEAT));
      const TestImage region = big.View(mx, my, c.w, c.h);
      TestImage dst = TestImage::Like(region, 2);
      // BO_IGNORE reads the real pixels around the view, so the result must match the same region
      // of the whole-image result.
      ASSERT_RAX_OK(GaussFilterImage(&dst.img, &region.img, sx, sy, BO_IGNORE));
      EXPECT_TRUE(SamePixels(dst, whole.View(mx, my, c.w, c.h)));
      EXPECT_TRUE(dst.PaddingUntouched());
      // In place on a copy of the larger image: the region's surroundings
      // must still be read as they were.
      TestImage copy = TestImage::CopyOf(big.img, 3);
      TestImage view = copy.View(mx, my, c.w, c.h);
      // The view is filtered onto itself while the pixels around it in copy stay as they were.
      ASSERT_RAX_OK(GaussFilterImage(&view.img, &view.img, sx, sy, BO_IGNORE));
      EXPECT_TRUE(SamePixels(view, dst));
    }
  }
}

TEST(GaussFilterImage, ConstantImageStaysConstant) {
  for (int type : kServedTypes) {
    rax::DispatchNumericElementType(type, [&](auto tag) {
      using T = typename decltype(tag)::type;
      // The value fits every served type; a normalised kernel must return it at every pixel under
      // every border tested.
      const T value = std::is_floating_point_v<T> ? T(0.3) : T(60);
      TestImage src = TestImage::Filled(type, 21, 19, 2, 1, 0);
      for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 21; ++x)
          for (int c = 0; c < 2; ++c) src.Set<T>(x, y, c, value);
      for (int border : {BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC, BO_VOID}) {
        SCOPED_TRACE(testing::Message() << "type " << type << " border " << border);
        TestImage dst = TestImage::Like(src);
        EXPECT_RAX_OK(GaussFilterImage(&dst.img, &src.img, 1.5, 2.5, border));
        // Only channel 1 is checked; floats within 1e-6, integers exactly.
        for (int y = 0; y < 19; ++y)
          for (int x = 0; x < 21; ++x) {
            if constexpr (std::is_floating_point_v<T>)
              EXPECT_NEAR(dst.At<T>(x, y, 1), value, 1e-6) << x << "," << y;
            else
              EXPECT_EQ(dst.At<T>(x, y, 1), value) << x << "," << y;
          }
      }
      return NO_ERRORS;
    });
  }
}

TEST(GaussFilterImage, DegenerateIntegerKernelsCopy) {
  // sigma 0.25 (8-bit) and 0.2 (16-bit) quantise to a unit impulse: the
  // image is returned unchanged; a float image is still smoothed a little.
  const TestImage u8 = TestImage::Random(TYP_UINT8, 12, 20, 1, 2, 3);
  TestImage d8 = TestImage::Like(u8);
  // At sigma 0.25 the 8-bit kernel is a unit impulse, so the output equals the input; at 0.3 it no
  // longer does.
  ASSERT_RAX_OK(GaussFilterImage(&d8.img, &u8.img, 0.25, 0.25, BO_SYMMETRIC));
  EXPECT_TRUE(SamePixels(d8, u8));
  ASSERT_RAX_OK(GaussFilterImage(&d8.img, &u8.img, 0.3, 0.3, BO_SYMMETRIC));
  EXPECT_FALSE(SamePixels(d8, u8));
  const TestImage u16 = TestImage::Random(TYP_UINT16, 12, 5, 2, 2, 3);
  TestImage d16 = TestImage::Like(u16);
  // Sigma 0.2 does the same for 16-bit, even under BO_VOID.
  ASSERT_RAX_OK(GaussFilterImage(&d16.img, &u16.img, 0.2, 0.2, BO_VOID));
  EXPECT_TRUE(SamePixels(d16, u16));
  const TestImage f = TestImage::Random(TYP_REAL32, 12, 5, 1, 0, 3);
  TestImage df = TestImage::Like(f);
  // Float taps are never quantised, so sigma 0.25 still changes the image.
  ASSERT_RAX_OK(GaussFilterImage(&df.img, &f.img, 0.25, 0.0, BO_SYMMETRIC));
  EXPECT_FALSE(SamePixels(df, f));
}

TEST(GaussFilterImage, NarrowImagesFoldBackIntoThemselves) {
  // A one-row image under SYMMETRIC or CYCLIC is unchanged by the vertical
  // pass; a one-pixel row under REPEAT keeps its pixel.
  const TestImage row = TestImage::Random(TYP_UINT8, 40, 1, 1, 3, 8);
  TestImage out = TestImage::Like(row);
  for (int border : {BO_SYMMETRIC, BO_CYCLIC}) {
    // With one row every vertical tap folds back onto row 0 under both modes, so the whole weight
    // lands on the pixel itself.
    ASSERT_RAX_OK(GaussFilterImage(&out.img, &row.img, 0.0, 3.0, border));
    EXPECT_TRUE(SamePixels(out, row));
  }
  const TestImage pixel = TestImage::Random(TYP_UINT8, 1, 3, 1, 0, 8);
  TestImage po = TestImage::Like(pixel);
  // In one-pixel rows under REPEAT every horizontal tap reads that pixel.
  ASSERT_RAX_OK(GaussFilterImage(&po.img, &pixel.img, 2.0, 0.0, BO_REPEAT));
  EXPECT_TRUE(SamePixels(po, pixel));
}

TEST(GaussFilterImage, BothSigmasZeroCopyWhateverTheBorder) {
  const TestImage src = TestImage::Random(TYP_INT16, 6, 4, 2, 2, 1);
  TestImage dst = TestImage::Like(src, 1);
  // No pass runs, so BO_CONSTANT needs no values and nothing is refused.
  EXPECT_RAX_OK(GaussFilterImage(&dst.img, &src.img, 0.0, 0.0, BO_CONSTANT, nullptr));
  EXPECT_TRUE(SamePixels(dst, src));
  TestImage empty = TestImage::Filled(TYP_UINT8, 0, 3, 1, 0, 0);
  TestImage emptyDst = TestImage::Filled(TYP_UINT8, 0, 3, 1, 0, 0);
  // A zero-width image is accepted when both sigmas are zero, unlike the zero-width refusals
  // below, where one sigma is positive.
  EXPECT_RAX_OK(GaussFilterImage(&emptyDst.img, &empty.img, 0.0, 0.0, BO_VOID));
}

// Every refusal comes before the first write.
TEST(GaussFilterImage, RefusalsLeaveDestinationUntouched) {
  const TestImage src = TestImage::Random(TYP_UINT8, 9, 20, 2, 1, 4);
  const TestImage f32 = TestImage::Random(TYP_REAL32, 9, 20, 2, 1, 4);
  const TestImage f64 = TestImage::Random(TYP_REAL64, 9, 20, 2, 1, 4);
  const TestImage other = TestImage::Random(TYP_UINT8, 6, 20, 3, 1, 4);  // same flat width
  const TestImage half = TestImage::Random(TYP_REAL16, 9, 20, 2, 1, 4);
  const TestImage bits = TestImage::Random(TYP_UINT1, 16, 4, 1, 1, 4);
  const TestImage emptyW = TestImage::Filled(TYP_INT32, 0, 9, 1, 0, 0);
  const uint8_t values[2] = {1, 2};
  struct Case {
    const char* name;
    const TestImage* dst;  // filtered into a copy, which must stay as it was
    const TestImage* src;  // the same pointer as dst: in place
    double sx, sy;
    int border;
    const void* values;
    RaxErr expect;
  };
  // Sigma 15447 gives a radius of 46341; an unknown border is refused even with values given; a
  // zero-width image is refused once either sigma is positive.
  const Case kCases[] = {
      {"null dst", nullptr, &src, 1, 1, BO_REPEAT, nullptr, BAD_ARGS},
      {"null src", &src, nullptr, 1, 1, BO_REPEAT, nullptr, BAD_ARGS},
      {"type mismatch", &f64, &f32, 1, 1, BO_REPEAT, nullptr, BAD_ARGS},
      {"real16", &half, &half, 1, 1, BO_REPEAT, nullptr, NOT_IMPLEMENTED},
      {"uint1", &bits, &bits, 1, 1, BO_REPEAT, nullptr, NOT_IMPLEMENTED},
      {"negative sigma", &src, &src, -1, 1, BO_REPEAT, nullptr, BAD_ARGS},
      {"nan sigma", &src, &src, 1, std::nan(""), BO_REPEAT, nullptr, BAD_ARGS},
      {"huge sigma", &src, &src, 1e12, 1, BO_REPEAT, nullptr, BAD_ARGS},
      {"radius past the 32-bit tap index", &src, &src, 15447, 1, BO_REPEAT, nullptr, BAD_ARGS},
      {"constant without values", &src, &src, 1, 1, BO_CONSTANT, nullptr, BAD_ARGS},
      {"unknown border 6", &src, &src, 1, 1, 6, values, BAD_ARGS},
      {"unknown border -1", &src, &src, 1, 0, -1, values, BAD_ARGS},
      {"other channels", &other, &src, 1, 1, BO_REPEAT, nullptr, BAD_ARGS},
      {"other channels, y only", &other, &src, 0, 1, BO_REPEAT, nullptr, BAD_ARGS},
      {"zero width", &emptyW, &emptyW, 0, 1, BO_REPEAT, nullptr, BAD_ARGS},
      {"zero width, x only", &emptyW, &emptyW, 1, 0, BO_VOID, nullptr, BAD_ARGS},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without a dst the call gets null; otherwise it gets a copy padded 2.
    TestImage work = c.dst ? TestImage::CopyOf(c.dst->img, 2) : TestImage();
    // When a case's src is its dst, the call filters the copy in place.
    const RaxImg* source = !c.src ? nullptr : c.src == c.dst ? &work.img : &c.src->img;
    EXPECT_THAT(
        GaussFilterImage(c.dst ? &work.img : nullptr, source, c.sx, c.sy, c.border, c.values),
        IsStatus(c.expect));
    if (c.dst) {
      // A refused call must leave the copy's pixels as they were.
      EXPECT_TRUE(SamePixels(work, *c.dst));
    }
  }
}

// ---------------------------------------------------------------------------
// Vector column kernels against their scalar twins, bit for bit, for widths
// 1 to 140 (around the blocks of 8, 16, 32 and 64 and the overlapping last
// block) and for every way rows can be missing (weight sums 1 .. total).
// ---------------------------------------------------------------------------

template <class T>
void CheckColumnKernels(double sigma, uint32_t seed) {
  using W = typename rax::filter::GaussTraits<T>::W;
  using S = typename rax::filter::GaussTraits<T>::S;
  // Builds the kernel as RefLine does, then for 40 sets of rows compares each vector kernel,
  // finished by the scalar tail, with the scalar kernel over the whole width.
  int r = 0;
  // GaussRadius reports failure for a sigma it cannot serve.
  ASSERT_TRUE(rax::filter::GaussRadius(sigma, &r));
  const int taps = 2 * r + 1;
  std::vector<W> kernel(taps);
  // Fixed types quantise float taps to totals of 256 or 65536; 8-byte weights use double taps.
  if constexpr (rax::filter::GaussTraits<T>::kFixed) {
    std::vector<float> f(taps);
    MakeGaussKernel32f(f.data(), r, sigma);
    if constexpr (sizeof(T) == 1)
      QuantizeGaussKernel8u(kernel.data(), f.data(), r, 256);
    else
      QuantizeGaussKernel16u(kernel.data(), f.data(), r, 65536);
  } else if constexpr (sizeof(W) == 8) {
    MakeGaussKernel64f(kernel.data(), r, sigma);
  } else {
    MakeGaussKernel32f(kernel.data(), r, sigma);
  }
  const int type = rax::TypeCode<T>::value;
  constexpr int kMaxWidth = 140;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 40; ++trial) {
    // Even trials have every row; the others drop a random contiguous run at
    // one end, as BO_VOID does near the edges. Fresh samples every trial.
    const TestImage rows =
        TestImage::Random(type, kMaxWidth, taps, 1, 5, seed * 1000 + static_cast<uint32_t>(trial));
    std::vector<const uint8_t*> list;
    std::vector<W> weights;
    S sum = 0;
    // Up to r rows drop, from the top or the bottom as a random bit decides.
    const int drop = trial % 2 == 0 ? 0 : static_cast<int>(rng() % (r + 1));
    const bool top = rng() & 1;
    for (int k = 0; k < taps; ++k) {
      if ((top && k < drop) || (!top && k >= taps - drop)) continue;
      list.push_back(rows.Row(k));
      weights.push_back(kernel[k]);
      sum = static_cast<S>(sum + kernel[k]);
    }
    // The fourth field, full, is set just below.
    rax::filter::ColumnTaps<T> t{list.data(), weights.data(), static_cast<int>(list.size()), false,
                                 sum};
    if constexpr (rax::filter::GaussTraits<T>::kFixed) {
      // Integer weights count as full when their sum is a multiple of the total; float ones only
      // when no row was dropped.
      t.full = sum % rax::filter::GaussTraits<T>::kTotal == 0;
    } else {
      t.full = drop == 0;
    }
    for (int width = 1; width <= kMaxWidth; ++width) {
      // Each row read from a buffer of exactly `width` elements, so that
      // the sanitizer catches a read past the end.
      std::vector<std::vector<uint8_t>> tight(list.size());
      std::vector<const uint8_t*> tightList(list.size());
      for (size_t k = 0; k < list.size(); ++k) {
        tight[k].assign(list[k], list[k] + width * sizeof(T));
        tightList[k] = tight[k].data();
      }
      t.rows = tightList.data();
      TestImage a = TestImage::Filled(type, width, 1, 1, 4, 0);
      // The scalar kernel over [0, width) is the expected result.
      rax::filter::ConvolveColumnRowScalar<T>(a.Row(0), t, 0, width);
      // Each instruction set on its own (then the scalar tail), and the
      // kernel the pass picks on this machine.
      const auto check = [&](const char* name, auto vector) {
        TestImage b = TestImage::Filled(type, width, 1, 1, 4, 0);
        // A vector kernel returns how many elements it wrote; the scalar kernel finishes from
        // there.
        const int64_t done = vector(b.Row(0));
        rax::filter::ConvolveColumnRowScalar<T>(b.Row(0), t, done, width);
        ASSERT_TRUE(SamePixels(a, b)) << name << " width " << width << " drop " << drop;
        ASSERT_TRUE(b.PaddingUntouched()) << name;
      };
      // SSE2 is tested for every type here, AVX2 and AVX-512 only for 8-bit, and AVX only for
      // floats.
      check("sse2", [&](uint8_t* o) { return rax::filter::ConvolveColumnRowSse2(o, t, width); });
      if constexpr (std::is_same_v<T, uint8_t>) {
        check("avx2", [&](uint8_t* o) { return rax::filter::ConvolveColumnRowAvx2(o, t, width); });
        check("avx512",
              [&](uint8_t* o) { return rax::filter::ConvolveColumnRowAvx512(o, t, width); });
      }
      if constexpr (std::is_floating_point_v<T>)
        check("avx", [&](uint8_t* o) { return rax::filter::ConvolveColumnRowAvx(o, t, width); });
      // ConvolveColumnRow covers the whole width itself.
      check("picked", [&](uint8_t* o) {
        rax::filter::ConvolveColumnRow<T>(o, t, width);
        return int64_t{width};
      });
    }
  }
}

TEST(GaussColumnKernels, VectorEqualsScalarForWidths1To140) {
  // These sigmas give radii 2, 3, 6 and 12.
  for (double sigma : {0.5, 1.0, 2.0, 4.0}) {
    SCOPED_TRACE(sigma);
    CheckColumnKernels<uint8_t>(sigma, 1);
    CheckColumnKernels<uint16_t>(sigma, 2);
    CheckColumnKernels<float>(sigma, 3);
    CheckColumnKernels<double>(sigma, 4);
  }
}

// Every 8-bit weight sum that a dropped set of rows can leave (1 .. 255)
// goes through the vector division.
TEST(GaussColumnKernels, EightBitDivisionForEveryWeightSum) {
  const TestImage rows = TestImage::Random(TYP_UINT8, 33, 2, 1, 3, 9);
  for (uint32_t s = 1; s <= 255; ++s) {
    const uint8_t* list[2] = {rows.Row(0), rows.Row(1)};
    // The two weights split s, so every sum from 1 to 255 is tried as a divisor with full false.
    const uint8_t w[2] = {static_cast<uint8_t>(s / 2), static_cast<uint8_t>(s - s / 2)};
    rax::filter::ColumnTaps<uint8_t> t{list, w, 2, false, s};
    TestImage a = TestImage::Filled(TYP_UINT8, 33, 1, 1, 2, 0);
    TestImage b = TestImage::Filled(TYP_UINT8, 33, 1, 1, 2, 0);
    rax::filter::ConvolveColumnRowScalar<uint8_t>(a.Row(0), t, 0, 33);
    rax::filter::ConvolveColumnRow<uint8_t>(b.Row(0), t, 33);
    ASSERT_TRUE(SamePixels(a, b)) << "sum " << s;
    for (int x = 0; x < 33; ++x) {
      // The weighted sum rounded to nearest: s = 3 splits into 1 and 2, and pixels 10 and 20 give
      // (50 + 1) / 3 = 17.
      const uint32_t acc = w[0] * rows.At<uint8_t>(x, 0) + w[1] * rows.At<uint8_t>(x, 1);
      ASSERT_EQ(a.At<uint8_t>(x, 0), (acc + s / 2) / s) << "sum " << s;
    }
  }
}

}  // namespace
