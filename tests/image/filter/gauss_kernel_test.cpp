/*
 * Tests the Gaussian kernel helpers in the order a filter uses them. GaussRadius turns sigma into
 * a half-width r. MakeGaussKernel32f and MakeGaussKernel64f fill 2r+1 normalized taps, and
 * QuantizeGaussKernel8u and QuantizeGaussKernel16u turn the float taps into integer weights with a
 * fixed total. ReciprocalU8 supplies the multiply-and-shift pair that stands in for a rounded
 * division. Every kernel test takes r from GaussRadius first, so each buffer is exactly as long as
 * what the later calls write, and results are compared with exact equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "image/filter/detail/filter_common.h"
#include "image/filter/detail/gauss_kernels.h"
#include "image/filter/filter.h"
#include "tests/support/test_image.h"

namespace {

using rax::filter::GaussRadius;
using zv_test::IsStatus;

TEST(GaussRadius, FollowsTruncationRule) {
  const struct {
    double sigma;
    int r;
  } kCases[] = {{0.0, 1}, {0.1, 1}, {0.3, 1}, {0.5, 2},  {0.8, 2},        {1.0, 3},
                {1.5, 5}, {2.0, 6}, {3.0, 9}, {0.49, 1}, {0.5 - 1e-12, 1}};
  for (const auto& c : kCases) {
    int r = -1;
    ASSERT_TRUE(GaussRadius(c.sigma, &r)) << c.sigma;
    EXPECT_EQ(r, c.r) << c.sigma;
  }
  // r starts at 7 so the final check proves that a refused sigma (negative, NaN or huge) leaves
  // the output untouched.
  int r = 7;
  EXPECT_FALSE(GaussRadius(-0.1, &r));
  EXPECT_FALSE(GaussRadius(std::nan(""), &r));
  EXPECT_FALSE(GaussRadius(1e9, &r));
  EXPECT_EQ(r, 7);
}

TEST(MakeGaussKernel, FloatTapsFromTheFormula) {
  for (double sigma : {0.3, 0.5, 1.0, 1.7, 3.0}) {
    int r = 0;
    ASSERT_TRUE(GaussRadius(sigma, &r));
    std::vector<float> f(2 * r + 1, -1.f);
    std::vector<double> d(2 * r + 1, -1.0);
    ASSERT_THAT(MakeGaussKernel32f(f.data(), r, sigma), IsStatus(NO_ERRORS));
    ASSERT_THAT(MakeGaussKernel64f(d.data(), r, sigma), IsStatus(NO_ERRORS));
    // Straight from the definition: taps rounded to float before the float
    // sum, each divided in float.
    std::vector<float> raw(2 * r + 1);
    float fsum = 0;
    double dsum = 0;
    for (int i = -r; i <= r; ++i) {
      // The divisor is written as (sigma * 2) * sigma, in that order, because the comparisons
      // below are bit-exact and a different grouping of 2*sigma^2 can round differently.
      const double v = std::exp(-static_cast<double>(i * i) / ((sigma * 2) * sigma));
      raw[i + r] = static_cast<float>(v);
      fsum += raw[i + r];
      dsum += v;
    }
    for (int k = 0; k <= 2 * r; ++k) {
      EXPECT_EQ(f[k], raw[k] / fsum) << "sigma " << sigma << " tap " << k;
      // Taps must mirror exactly about the centre tap r.
      EXPECT_EQ(f[k], f[2 * r - k]);
      const double v = std::exp(-static_cast<double>((k - r) * (k - r)) / ((sigma * 2) * sigma));
      // The double kernel is checked against unrounded taps divided by their double sum.
      EXPECT_EQ(d[k], v / dsum);
    }
  }
}

// Radius 0 is refused even though sigma 1.0 is valid; f[0] and d[0] keep their 5 to show that
// nothing was written.
TEST(MakeGaussKernel, RefusesNullAndZeroRadiusWithoutWriting) {
  float f[3] = {5, 5, 5};
  double d[3] = {5, 5, 5};
  EXPECT_THAT(MakeGaussKernel32f(nullptr, 1, 1.0), IsStatus(BAD_ARGS));
  EXPECT_THAT(MakeGaussKernel64f(nullptr, 1, 1.0), IsStatus(BAD_ARGS));
  EXPECT_THAT(MakeGaussKernel32f(f, 0, 1.0), IsStatus(BAD_ARGS));
  EXPECT_THAT(MakeGaussKernel64f(d, 0, 1.0), IsStatus(BAD_ARGS));
  EXPECT_EQ(f[0], 5.f);
  EXPECT_EQ(d[0], 5.0);
}

struct WeightCase {
  double sigma;
  std::vector<int> w8, w16;
};

// Each row of the table sums to the requested total, for example 1 + 254 + 1 = 256 and 251 + 65034
// + 251 = 65536 for sigma 0.3.
TEST(QuantizeGaussKernel, MatchesTheWeightTable) {
  const WeightCase kCases[] = {
      {0.3, {1, 254, 1}, {251, 65034, 251}},
      {0.5, {0, 27, 202, 27, 0}, {17, 6977, 51548, 6977, 17}},
      {0.8, {6, 58, 128, 58, 6}, {1437, 14976, 32710, 14976, 1437}},
      {1.0, {1, 14, 62, 102, 62, 14, 1}, {291, 3539, 15862, 26152, 15862, 3539, 291}},
      {2.0,
       {1, 2, 7, 16, 31, 45, 52, 45, 31, 16, 7, 2, 1},
       {145, 575, 1771, 4249, 7937, 11548, 13086, 11548, 7937, 4249, 1771, 575, 145}},
  };
  for (const WeightCase& c : kCases) {
    SCOPED_TRACE(c.sigma);
    int r = 0;
    ASSERT_TRUE(GaussRadius(c.sigma, &r));
    std::vector<float> taps(2 * r + 1);
    ASSERT_THAT(MakeGaussKernel32f(taps.data(), r, c.sigma), IsStatus(NO_ERRORS));
    std::vector<uint8_t> w8(2 * r + 1);
    std::vector<uint16_t> w16(2 * r + 1);
    // The quantizers return the destination pointer they were given.
    EXPECT_EQ(QuantizeGaussKernel8u(w8.data(), taps.data(), r, 256), w8.data());
    EXPECT_EQ(QuantizeGaussKernel16u(w16.data(), taps.data(), r, 65536), w16.data());
    EXPECT_EQ(std::vector<int>(w8.begin(), w8.end()), c.w8);
    EXPECT_EQ(std::vector<int>(w16.begin(), w16.end()), c.w16);
  }
}

// Over a sweep of sigmas: exact totals, symmetry, an even centre within
// bounds, or all zeros exactly where the centre degenerates.
TEST(QuantizeGaussKernel, InvariantsOverSigmaSweep) {
  // The sigmas grow geometrically by a factor of 1.07, so the sweep covers both tiny and very wide
  // kernels in a few hundred steps.
  for (double sigma = 0.05; sigma < 120; sigma *= 1.07) {
    int r = 0;
    ASSERT_TRUE(GaussRadius(sigma, &r));
    std::vector<float> taps(2 * r + 1);
    ASSERT_THAT(MakeGaussKernel32f(taps.data(), r, sigma), IsStatus(NO_ERRORS));
    std::vector<uint8_t> w8(2 * r + 1);
    std::vector<uint16_t> w16(2 * r + 1);
    QuantizeGaussKernel8u(w8.data(), taps.data(), r, 256);
    QuantizeGaussKernel16u(w16.data(), taps.data(), r, 65536);
    const auto check = [&](const auto& w, uint32_t total) {
      SCOPED_TRACE(testing::Message() << "sigma " << sigma << " total " << total);
      uint64_t sum = 0;
      for (size_t k = 0; k < w.size(); ++k) {
        sum += w[k];
        EXPECT_EQ(w[k], w[w.size() - 1 - k]);
      }
      // A centre weight of 0 marks a degenerate kernel, and then every weight must be 0.
      const uint32_t c = w[r];
      if (c == 0) {
        EXPECT_EQ(sum, 0u);
        return;
      }
      EXPECT_EQ(sum, total);
      EXPECT_EQ(c % 2, 0u);
      EXPECT_LE(c, total - 2);
      for (size_t k = 0; k < w.size(); ++k) {
        if (static_cast<int>(k) != r) {
          // No side weight may exceed half of what the centre leaves. For sigma 0.3 in 8 bits the
          // centre is 254, which leaves 2, so each side is at most 1.
          EXPECT_LE(w[k], (total - c) / 2);
        }
      }
    };
    check(w8, 256);
    check(w16, 65536);
  }
}

// The cases bracket the degenerate ranges at both ends of sigma. At 0.25 and at 110 only the 8-bit
// kernel has collapsed, so 8 bits degenerates sooner than 16.
TEST(QuantizeGaussKernel, DegenerateKernelsAreAllZero) {
  const struct {
    double sigma;
    bool zero8, zero16;
  } kCases[] = {{0.2, true, true},
                {0.25, true, false},
                {0.3, false, false},
                {100, false, false},
                {110, true, false}};
  for (const auto& c : kCases) {
    int r = 0;
    ASSERT_TRUE(GaussRadius(c.sigma, &r));
    std::vector<float> taps(2 * r + 1);
    ASSERT_THAT(MakeGaussKernel32f(taps.data(), r, c.sigma), IsStatus(NO_ERRORS));
    // Prefilling with 9 makes an unwritten centre fail the zero check.
    std::vector<uint8_t> w8(2 * r + 1, 9);
    std::vector<uint16_t> w16(2 * r + 1, 9);
    QuantizeGaussKernel8u(w8.data(), taps.data(), r, 256);
    QuantizeGaussKernel16u(w16.data(), taps.data(), r, 65536);
    EXPECT_EQ(w8[r] == 0, c.zero8) << c.sigma;
    EXPECT_EQ(w16[r] == 0, c.zero16) << c.sigma;
  }
}

// The 16-bit reciprocal that the vector kernel divides 8-bit sums with
// equals the rounded division for every sum it can meet.
TEST(ReciprocalU8, ExactForEveryWeightSumAndAccumulator) {
  // s covers every 8-bit weight total of 2 or more, and acc covers every sum that pixels of at
  // most 255 can produce with those weights.
  for (uint32_t s = 2; s <= 255; ++s) {
    uint16_t m = 0;
    int l = 0;
    rax::filter::ReciprocalU8(s, &m, &l);
    for (uint32_t acc = 0; acc <= 255 * s; ++acc) {
      // Emulates 16-bit vector lanes: the high half of acc*m is added to acc with saturation at
      // 65535, half of 2^l is added for rounding with saturation again, and then the result is
      // shifted right by l.
      uint32_t t = acc + ((acc * m) >> 16);
      t = t > 65535 ? 65535 : t;
      t += 1u << (l - 1);
      t = t > 65535 ? 65535 : t;
      const uint32_t got = t >> l;
      // The expected value is acc / s rounded with halves up.
      if (got != (acc + s / 2) / s) FAIL() << "s " << s << " acc " << acc;
    }
  }
}

}  // namespace
