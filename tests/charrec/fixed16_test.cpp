/*
 * Tests the 16-bit fixed-point scalar with N fractional bits: saturating addition, multiplication
 * that scales each operand up by its share of 15 − N, wraps it to 16 bits, then rounds half up and
 * saturates, the fused MultiplyAdd, and conversions from float and int and back to float. Hand
 * tables pin edge cases at widths 3, 4, 8 and 13. CheckAgainstReference compares random raw values
 * at every width from 3 to 13 with a 64-bit model written from that definition.
 */
#include "charrec/fixed16.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace {

template <int N>
using F = Fixed16<N, Eigen::OverflowCheckIgnore>;

template <int N>
F<N> Raw(int r) {
  // Builds a value from its raw 16-bit pattern; callers pass ints already in [-32768, 32767], so
  // the cast keeps them unchanged.
  return F<N>::FromRaw(static_cast<int16_t>(r));
}

// Saturates a 64-bit result to the int16 range, e.g. 20000 + 20000 = 40000 becomes 32767.
int Clamp16(int64_t s) { return static_cast<int>(std::min<int64_t>(32767, std::max<int64_t>(-32768, s))); }

// The product written straight from its definition, in 64 bits: each
// operand's raw value times 2^shift reduced modulo 2^16 into the signed
// range, the product plus 2^14 floor-divided by 2^15, saturated.
int ReferenceProduct(int a, int b, int n) {
  // The two shifts sum to 15 − n, so the product of the scaled raws carries n + L + n + R = n + 15
  // fractional bits and dividing by 2^15 leaves n; for n = 4 they are 6 and 5.
  const int left_shift = static_cast<int>(std::ceil((15 - n) / 2.0));
  const int right_shift = (15 - n) / 2;
  auto wrap = [](int64_t v) {
    // Reduces into [-32768, 32767] as a 16-bit truncation would: at n = 3, raw 512 scaled by 64 is
    // 32768 and becomes -32768.
    int64_t m = ((v % 65536) + 65536) % 65536;
    return m >= 32768 ? m - 65536 : m;
  };
  const int64_t p = wrap(a * (int64_t{1} << left_shift)) * wrap(b * (int64_t{1} << right_shift)) + 16384;
  // Floor division, since C++ division truncates toward zero; with the 16384 added it rounds half
  // up, e.g. n = 3, raws -1 and 4: -64 x 256 + 16384 = 0, giving 0.
  const int64_t q = p >= 0 ? p / 32768 : -((-p + 32767) / 32768);
  return Clamp16(q);
}

TEST(Fixed16, ShiftsSplitFifteenMinusN) {
  // Left ceil((15 - N) / 2), right floor((15 - N) / 2).
  EXPECT_EQ(F<3>::kLeftShift, 6);
  EXPECT_EQ(F<3>::kRightShift, 6);
  EXPECT_EQ(F<4>::kLeftShift, 6);
  EXPECT_EQ(F<4>::kRightShift, 5);
  EXPECT_EQ(F<8>::kLeftShift, 4);
  EXPECT_EQ(F<8>::kRightShift, 3);
  EXPECT_EQ(F<12>::kLeftShift, 2);
  EXPECT_EQ(F<12>::kRightShift, 1);
  EXPECT_EQ(F<13>::kLeftShift, 1);
  EXPECT_EQ(F<13>::kRightShift, 1);
  EXPECT_EQ(F<3>::kOneRaw, 8);
  EXPECT_EQ(F<13>::kOneRaw, 8192);
  EXPECT_EQ(F<13>::kInverseScale, 0.0001220703125f);
}

struct Case {
  const char* what;
  int a, b, expected;
};

TEST(Fixed16, AdditionSaturatesAtEveryWidth) {
  const Case kCases[] = {
      {"max + 1", 32767, 1, 32767},
      {"min - 1", -32768, -1, -32768},
      {"20000 + 20000", 20000, 20000, 32767},
      {"-20000 - 20000", -20000, -20000, -32768},
      {"plain", 1234, -2000, -766},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((Raw<3>(c.a) + Raw<3>(c.b)).raw(), c.expected);
    EXPECT_EQ((Raw<8>(c.a) + Raw<8>(c.b)).raw(), c.expected);
    EXPECT_EQ((Raw<13>(c.a) + Raw<13>(c.b)).raw(), c.expected);
  }
  // A saturated running sum does not recover what it lost.
  F<8> s = Raw<8>(30000);
  // 30000 + 10000 saturates at 32767, and taking 10000 back gives 22767 rather than 30000.
  s += Raw<8>(10000);
  s += Raw<8>(-10000);
  EXPECT_EQ(s.raw(), 22767);
}

TEST(Fixed16, MultiplicationTableN3) {
  // Both shifts are 6, so an operand is exact only for raws in [-512, 512); -512 x -512 is exact
  // but 2^30 / 2^15 = 32768 saturates, and 511 x 511 gives (32704^2 + 16384) / 2^15 ≈ 32640.5,
  // which floors to 32640.
  const Case kCases[] = {
      {"1 x 1", 8, 8, 8},
      {"1.5 x 2", 12, 16, 24},
      {"half rounds up: 0.125 x 0.5", 1, 4, 1},
      {"half rounds up: -0.125 x 0.5", -1, 4, 0},
      {"64 wraps on the left", 512, 8, -512},
      {"64 wraps on the right", 8, 512, -512},
      {"-64 x -64 saturates", -512, -512, 32767},
      {"63.875 squared fits", 511, 511, 32640},
      {"-64 x 63.875", -512, 511, -32704},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((Raw<3>(c.a) * Raw<3>(c.b)).raw(), c.expected);
  }
}

TEST(Fixed16, MultiplicationTableN8) {
  // Left exact range [-8, 8), right [-16, 16): the shifts are 4 and 3.
  const Case kCases[] = {
      {"1 x 1", 256, 256, 256},
      {"8 wraps as the left operand", 2048, 256, -2048},
      {"8 is exact as the right operand", 256, 2048, 2048},
      {"16 wraps as the right operand", 256, 4096, -4096},
      {"-8 x -16 saturates", -2048, -4096, 32767},
      {"7.99 x 15.99 fits", 2047, 4095, 32744},
      {"half up: 2^-8 x 0.5", 1, 128, 1},
      {"half up: -2^-8 x 0.5", -1, 128, 0},
      {"-2^-8 x 0.75 rounds to -2^-8", -1, 192, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((Raw<8>(c.a) * Raw<8>(c.b)).raw(), c.expected);
  }
  // One side of the split: a x b and b x a differ once an operand leaves its
  // left range only.
  EXPECT_NE((Raw<8>(2048) * Raw<8>(256)).raw(), (Raw<8>(256) * Raw<8>(2048)).raw());
}

TEST(Fixed16, MultiplicationTableN13) {
  // Both shifts are 1, so raws outside [-16384, 16384) wrap; 1.5 x -1.25 gives (24576 x -20480 +
  // 16384) / 2^15 = -15359.5, floored to -15360.
  const Case kCases[] = {
      {"1 x 1", 8192, 8192, 8192},
      {"-4 x -4: both operands wrap to 0", -32768, -32768, 0},
      {"-2 x -2 saturates", -16384, -16384, 32767},
      {"2 wraps on either side", 16384, 8192, -16384},
      {"1.5 x -1.25", 12288, -10240, -15360},
      {"half up: 2^-13 x 0.5", 1, 4096, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((Raw<13>(c.a) * Raw<13>(c.b)).raw(), c.expected);
  }
}

TEST(Fixed16, Width4SplitIsAsymmetric) {
  // 32 wraps as the left operand (shift 6) but not as the right (shift 5).
  EXPECT_EQ((Raw<4>(512) * Raw<4>(16)).raw(), -512);
  EXPECT_EQ((Raw<4>(16) * Raw<4>(512)).raw(), 512);
}

TEST(Fixed16, MultiplyAddSaturatesTheProductFirst) {
  // 128 saturates to 32767 before -1 is added: no wider accumulator.
  EXPECT_EQ(MultiplyAdd(Raw<8>(-2048), Raw<8>(-4096), Raw<8>(-1)).raw(), 32766);
  EXPECT_EQ(MultiplyAdd(Raw<8>(256), Raw<8>(256), Raw<8>(32767)).raw(), 32767);
  EXPECT_EQ(MultiplyAdd(Raw<3>(8), Raw<3>(-8), Raw<3>(-32768)).raw(), -32768);
  EXPECT_EQ(MultiplyAdd(Raw<3>(12), Raw<3>(16), Raw<3>(-4)).raw(), 20);
  // At N = 13, -32768 shifted by 1 wraps to 0, so the product is 0 and the result is the addend.
  EXPECT_EQ(MultiplyAdd(Raw<13>(-32768), Raw<13>(-32768), Raw<13>(5)).raw(), 5);
}

template <int N>
void CheckAgainstReference(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> any(-32768, 32767);
  // Exact ranges of the two sides, in raw units.
  const int left_limit = 1 << (15 - F<N>::kLeftShift);
  const int right_limit = 1 << (15 - F<N>::kRightShift);
  std::uniform_int_distribution<int> left_exact(-left_limit, left_limit - 1);
  std::uniform_int_distribution<int> right_exact(-right_limit, right_limit - 1);
  for (int i = 0; i < 20000; ++i) {
    const int a = any(rng), b = any(rng), c = any(rng);
    ASSERT_EQ((Raw<N>(a) * Raw<N>(b)).raw(), ReferenceProduct(a, b, N)) << a << " x " << b;
    ASSERT_EQ((Raw<N>(a) + Raw<N>(b)).raw(), Clamp16(int64_t{a} + b));
    ASSERT_EQ(MultiplyAdd(Raw<N>(a), Raw<N>(b), Raw<N>(c)).raw(),
              Clamp16(int64_t{ReferenceProduct(a, b, N)} + c));
    // Inside the exact ranges: the real product rounded half up.
    const int x = left_exact(rng), y = right_exact(rng);
    // x times y has 2N fractional bits; adding 2^(N−1) and floor-shifting by N rounds half up, the
    // negative branch flooring by rounding the negation up, e.g. N = 8, -1 x 128: -128 + 128 = 0,
    // giving 0.
    const int64_t num = int64_t{x} * y + (int64_t{1} << (N - 1));
    const int64_t rounded = num >= 0 ? num >> N : -((-num + (int64_t{1} << N) - 1) >> N);
    ASSERT_EQ((Raw<N>(x) * Raw<N>(y)).raw(), Clamp16(rounded)) << x << " x " << y;
  }
}

TEST(Fixed16, ArithmeticMatchesReferenceAtEveryWidth) {
  CheckAgainstReference<3>(3);
  CheckAgainstReference<4>(4);
  CheckAgainstReference<5>(5);
  CheckAgainstReference<6>(6);
  CheckAgainstReference<7>(7);
  CheckAgainstReference<8>(8);
  CheckAgainstReference<9>(9);
  CheckAgainstReference<10>(10);
  CheckAgainstReference<11>(11);
  CheckAgainstReference<12>(12);
  CheckAgainstReference<13>(13);
}

TEST(Fixed16, ElementConstructionTruncates) {
  // The float is scaled by 2^N and truncated toward zero, e.g. -0.7 x 8 = -5.6 gives -5; values
  // beyond the range and infinity saturate, and NaN gives 0.
  EXPECT_EQ(F<3>(0.0625f).raw(), 0);
  EXPECT_EQ(F<3>(0.2f).raw(), 1);
  EXPECT_EQ(F<3>(-0.2f).raw(), -1);
  EXPECT_EQ(F<3>(-0.7f).raw(), -5);
  EXPECT_EQ(F<3>(5000.0f).raw(), 32767);
  EXPECT_EQ(F<3>(-5000.0f).raw(), -32768);
  EXPECT_EQ(F<3>(std::numeric_limits<float>::quiet_NaN()).raw(), 0);
  EXPECT_EQ(F<3>(std::numeric_limits<float>::infinity()).raw(), 32767);
  EXPECT_EQ(F<8>(0.99999f).raw(), 255);
  EXPECT_EQ(F<13>(-4.0f).raw(), -32768);
  EXPECT_EQ(F<13>(4.0f).raw(), 32767);
}

TEST(Fixed16, ConversionToFloatIsExact) {
  // A 16-bit raw times a power of two fits a float mantissa, so the conversion loses nothing and
  // exact equality holds.
  EXPECT_EQ(Raw<13>(-32768).ToFloat(), -4.0f);
  EXPECT_EQ(Raw<3>(32767).ToFloat(), 4095.875f);
  EXPECT_EQ(static_cast<float>(Raw<13>(1)), 0.0001220703125f);
}

TEST(Fixed16, IntegersAndEigenZeroAndOne) {
  EXPECT_EQ(F<3>(0).raw(), 0);
  EXPECT_EQ(F<3>(1).raw(), 8);
  EXPECT_EQ(F<13>(1).raw(), 8192);
  EXPECT_EQ(F<13>(-4).raw(), -32768);
  // 4 x 8192 = 32768 is one beyond the range and saturates to 32767.
  EXPECT_EQ(F<13>(4).raw(), 32767);
  // Eigen's Zero and Ones use the scalar's zero and one, so Ones at N = 8 holds raw 256.
  const PerceptronFixed16::Vector<8> zeros = PerceptronFixed16::Vector<8>::Zero(5);
  const PerceptronFixed16::Vector<8> ones = PerceptronFixed16::Vector<8>::Ones(5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(zeros[i].raw(), 0);
    EXPECT_EQ(ones[i].raw(), 256);
  }
  // The unit factor leaves an operand in its exact range unchanged.
  EXPECT_EQ((F<8>(1) * Raw<8>(-4096)).raw(), -4096);
  EXPECT_EQ((Raw<8>(-2048) * F<8>(1)).raw(), -2048);
}

TEST(Fixed16, ComparesAsSigned16Bit) {
  EXPECT_LT(Raw<8>(-1), Raw<8>(0));
  EXPECT_GT(Raw<8>(32767), Raw<8>(-32768));
  EXPECT_EQ(Raw<8>(5), Raw<8>(5));
  EXPECT_NE(Raw<8>(5), Raw<8>(6));
}

}  // namespace
