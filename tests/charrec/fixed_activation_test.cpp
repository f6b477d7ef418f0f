/*
 * Tests the fixed-point activation kernels and the float approximations they rest on.
 * ApproxReciprocalF and ApproxExpF are each checked to the bit against a model written from their
 * definition and for accuracy against the exact function. The kernels are then run on edge raws
 * and on all 65536 raws at widths 3, 8 and 13 against double-precision functions. A kernel takes a
 * destination pointer and a source vector and is expected to return 0 and size the destination to
 * the source.
 */
#include "charrec/fixed_activation.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace PerceptronFixed16;

template <int N>
Vector<N> Raws(std::initializer_list<int> raws) {
  // Fills a vector of the list's length with the given raw patterns, in order.
  Vector<N> v(static_cast<Eigen::Index>(raws.size()));
  Eigen::Index i = 0;
  for (int r : raws) v[i++] = Scalar<N>::FromRaw(static_cast<int16_t>(r));
  return v;
}

template <int N>
using Kernel = int (*)(Vector<N>*, const Vector<N>&);

template <int N>
int Apply(Kernel<N> kernel, int raw) {
  Vector<N> v = Raws<N>({raw});
  // Destination and source are the same vector, so this also checks that a kernel may work in
  // place.
  EXPECT_EQ(kernel(&v, v), 0);
  return v[0].raw();
}

TEST(ApproxReciprocalF, ExactAtOneAndTwoAndZeroBeyondTwoTo126) {
  // 2^126 has biased exponent 253, where the model below returns 0; 2^125, with 252, still gives a
  // positive result.
  EXPECT_EQ(ApproxReciprocalF(1.0f), 1.0f);
  EXPECT_EQ(ApproxReciprocalF(2.0f), 0.5f);
  EXPECT_EQ(ApproxReciprocalF(std::ldexp(1.0f, 126)), 0.0f);
  EXPECT_EQ(ApproxReciprocalF(3e38f), 0.0f);
  EXPECT_GT(ApproxReciprocalF(std::ldexp(1.0f, 125)), 0.0f);
}

TEST(ApproxReciprocalF, WithinTwoUlpsOfTheReciprocal) {
  // An 8-bit estimate refined twice by Newton-Raphson: about 2^-16 after one
  // step, single precision after the second.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  // Exponents up to 120 keep d below 2^126, where the estimate is nonzero; 2.5e-7 relative is
  // about two float ulps.
  std::uniform_int_distribution<int> exponent(0, 120);
  for (int i = 0; i < 100000; ++i) {
    const float d = std::ldexp(mantissa(rng), exponent(rng));
    const double exact = 1.0 / d;
    ASSERT_NEAR(ApproxReciprocalF(d), exact, 2.5e-7 * exact) << d;
  }
}

// The estimate written straight from its definition, for every call.
float ReciprocalByDefinition(float d) {
  uint32_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // e is the biased exponent and m the 23 fraction bits.
  const uint32_t e = (bits >> 23) & 0xFFu, m = bits & 0x7FFFFFu;
  if (e >= 253) return 0.0f;
  // The top 8 fraction bits pick a bucket a in [256, 511], since 512 x 0.5 x (1 + m / 2^23) lies
  // in [256, 512).
  const double a = std::floor(512.0 * (0.5 * (1.0 + static_cast<double>(m) / 8388608.0)));
  const double r = 1.0 / ((a + 0.5) / 512.0);
  // r, the reciprocal of the bucket's midpoint over 512, lies in (1, 2), so s lies in [256, 511]
  // and s − 256 fills the top 8 fraction bits: a = 256 gives 511 and a = 511 gives 256.
  const uint32_t s = static_cast<uint32_t>(std::floor(256.0 * r + 0.5));
  // For d = 2^(e−127)(1 + f), 1/d is about 2^(126−e) times r, hence the biased exponent 253 − e;
  // the sign bit is carried over from d.
  const uint32_t est = (bits & 0x80000000u) | ((253u - e) << 23) | ((s - 256u) << 15);
  float y;
  std::memcpy(&y, &est, sizeof y);
  // Two Newton-Raphson steps y(2 − dy), each roughly doubling the correct bits.
  y = y * (2.0f - d * y);
  return y * (2.0f - d * y);
}

TEST(ApproxReciprocalF, TabulatedEstimateEqualsItsDefinition) {
  std::mt19937 rng(11);
  for (int i = 0; i < 200000; ++i) {
    uint32_t bits = rng();
    float d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN inputs are skipped; memcmp compares bit patterns, so signed zeros must match too.
    if (std::isnan(d)) continue;
    const float got = ApproxReciprocalF(d), want = ReciprocalByDefinition(d);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << d;
  }
}

// e^t from its definition: clamp, n = nearest t / ln 2, the degree-6
// polynomial of the remainder, scaled by pow(2, n).
double ExpByDefinition(float t) {
  constexpr float kLimit = 88.3762626647949f;
  t = t > kLimit ? kLimit : t < -kLimit ? -kLimit : t;
  // n is the nearest integer to t / ln 2, stored through a float.
  const double n = static_cast<float>(std::floor(static_cast<double>(t) * 1.4426950408889634 + 0.5));
  // The two constants add up to ln 2, so r = t − n ln 2 lies within about ln 2 / 2 of zero.
  const float r = static_cast<float>(static_cast<double>(t) - n * 0.693359375 - n * -2.12194440e-4);
  // Horner form of p = r/2 + r^2/4 + r^3/12 + r^4/48 + r^5/240 + r^6/1440, so 2p + 1 is the Taylor
  // series 1 + r + r^2/2 + … + r^6/720 of e^r.
  float p = static_cast<float>(1.0 / 1440.0) * r;
  p = (p + static_cast<float>(1.0 / 240.0)) * r;
  p = (p + static_cast<float>(1.0 / 48.0)) * r;
  p = (p + 0.083334519f) * r;
  p = (p + 0.25f) * r;
  p = (p + 0.5f) * r;
  p = p * 2.0f + 1.0f;
  return static_cast<double>(p) * std::pow(2.0, n);
}

TEST(ApproxExpF, EqualsItsDefinitionToTheBit) {
  for (float t = -95.0f; t <= 95.0f; t += 0.0137f) ASSERT_EQ(ApproxExpF(t), ExpByDefinition(t)) << t;
}

TEST(ApproxExpF, WithinOneMillionthOfExp) {
  for (float t = -87.0f; t <= 87.0f; t += 0.0137f) {
    const double exact = std::exp(static_cast<double>(t));
    ASSERT_NEAR(ApproxExpF(t), exact, 1e-6 * exact) << t;
  }
  // At t = 0, n, r and p are all 0, so 2p + 1 is exactly 1.
  EXPECT_EQ(ApproxExpF(0.0f), 1.0);
  // Clamped at +-88.37626: the result stays inside the float range.
  EXPECT_EQ(ApproxExpF(1000.0f), ApproxExpF(88.3762626647949f));
  EXPECT_EQ(ApproxExpF(-1000.0f), ApproxExpF(-88.3762626647949f));
  EXPECT_LT(ApproxExpF(1000.0f), 3.4028234663852886e38);
}

TEST(FixedActivation, EdgeValues) {
  EXPECT_EQ(Apply<13>(ActivateClip01<13>, 9000), 8192);
  EXPECT_EQ(Apply<13>(ActivateClip01<13>, -5), 0);
  EXPECT_EQ(Apply<13>(ActivateClip01<13>, 5000), 5000);
  EXPECT_EQ(Apply<13>(ActivateClipSigned<13>, -9000), -8192);
  EXPECT_EQ(Apply<13>(ActivateClipSigned<13>, 9000), 8192);
  EXPECT_EQ(Apply<13>(ActivateClipSigned<13>, -5000), -5000);
  EXPECT_EQ(Apply<3>(ActivateExp<3>, 800), 32767);
  EXPECT_EQ(Apply<3>(ActivateExp<3>, -32768), 0);
  EXPECT_EQ(Apply<3>(ActivateExp<3>, 32767), 32767);
  EXPECT_EQ(Apply<8>(ActivateExp<8>, 0), 256);
  EXPECT_EQ(Apply<8>(ActivateGauss<8>, 0), 256);
  EXPECT_EQ(Apply<3>(ActivateGauss<3>, 32767), 0);
  EXPECT_EQ(Apply<8>(ActivateRelu<8>, -5), 0);
  EXPECT_EQ(Apply<8>(ActivateRelu<8>, 5), 5);
  EXPECT_EQ(Apply<3>(ActivateSigmoid<3>, 0), 4);
  EXPECT_EQ(Apply<8>(ActivateSigmoid<8>, 0), 128);
  EXPECT_EQ(Apply<13>(ActivateSigmoid<13>, 0), 4096);
  EXPECT_EQ(Apply<3>(ActivateSigmoid<3>, 100), 7);  // truncated, not 8
  // 32767 at N = 13 is about 4.0, and 8192 / (1 + e^-4) ≈ 8044.6 truncates to 8044.
  EXPECT_EQ(Apply<13>(ActivateSigmoid<13>, 32767), 8044);
  EXPECT_EQ(Apply<13>(ActivateSigmoid<13>, -32768), 147);
  EXPECT_EQ(Apply<3>(ActivateSigmoid<3>, -32768), 0);  // reciprocal beyond 2^126
  EXPECT_EQ(Apply<3>(ActivateTanh<3>, 0), 0);
  EXPECT_EQ(Apply<13>(ActivateTanh<13>, 0), 0);
  EXPECT_EQ(Apply<8>(ActivateTanh<8>, -32768), -256);
  EXPECT_EQ(Apply<8>(ActivateTanh<8>, 32767), 256);
  // 8192 tanh(1) ≈ 6238.97, truncated to 6238.
  EXPECT_EQ(Apply<13>(ActivateTanh<13>, 8192), 6238);
  EXPECT_EQ(Apply<13>(ActivateRectifiedTanh<13>, -8192), 0);
  EXPECT_EQ(Apply<13>(ActivateRectifiedTanh<13>, 8192), 6238);
}

TEST(FixedActivation, SizesTheDestination) {
  Vector<8> empty;
  Vector<8> dst = Raws<8>({1, 2, 3});
  EXPECT_EQ(ActivateTanh<8>(&dst, empty), 0);
  // The destination is resized both ways: from 3 down to 0 here and up to 4 below.
  EXPECT_EQ(dst.size(), 0);
  const Vector<8> src = Raws<8>({-300, 0, 300, 1000});
  EXPECT_EQ(ActivateRelu<8>(&dst, src), 0);
  ASSERT_EQ(dst.size(), 4);
  EXPECT_EQ(dst[0].raw(), 0);
  EXPECT_EQ(dst[2].raw(), 300);
  EXPECT_EQ(dst[3].raw(), 1000);
  EXPECT_EQ(src[0].raw(), -300);  // the source is only read
}

// Every raw value of a width against the function in double precision: the
// kernel truncates toward zero after an approximation good to about 1e-6,
// so it may lie up to one step below (toward zero) and a hair beyond.
template <int N>
void CheckKernel(const char* name, Kernel<N> kernel, const std::function<double(double)>& f) {
  SCOPED_TRACE(name);
  SCOPED_TRACE(N);
  Vector<N> all(65536);
  // Raw r sits at index r + 32768, so the loop below finds it again the same way.
  for (int r = -32768; r <= 32767; ++r) all[r + 32768] = Scalar<N>::FromRaw(static_cast<int16_t>(r));
  Vector<N> out;
  ASSERT_EQ(kernel(&out, all), 0);
  ASSERT_EQ(out.size(), 65536);
  const double scale = std::ldexp(1.0, N);
  for (int r = -32768; r <= 32767; ++r) {
    // The reference is put in raw units and clamped to the 16-bit range, since the kernels
    // saturate.
    const double z = std::min(32767.0, std::max(-32768.0, f(r / scale) * scale));
    // One step for the truncation, 2e-6 relative for the float approximations and a small absolute
    // margin.
    const double slack = 1.0 + 2e-6 * std::fabs(z) + 1e-3;
    ASSERT_NEAR(out[r + 32768].raw(), z, slack) << "raw " << r;
  }
}

template <int N>
void CheckAllKernels() {
  CheckKernel<N>("tanh", ActivateTanh<N>, [](double x) { return std::tanh(x); });
  CheckKernel<N>("rectified tanh", ActivateRectifiedTanh<N>,
                 [](double x) { return std::max(0.0, std::tanh(x)); });
  CheckKernel<N>("exp", ActivateExp<N>, [](double x) { return std::exp(x); });
  CheckKernel<N>("sigmoid", ActivateSigmoid<N>, [](double x) { return 1.0 / (1.0 + std::exp(-x)); });
  CheckKernel<N>("gauss", ActivateGauss<N>, [](double x) { return std::exp(-x * x); });
  CheckKernel<N>("relu", ActivateRelu<N>, [](double x) { return std::max(0.0, x); });
  CheckKernel<N>("clip 0 1", ActivateClip01<N>, [](double x) { return std::min(1.0, std::max(0.0, x)); });
  CheckKernel<N>("clip -1 1", ActivateClipSigned<N>,
                 [](double x) { return std::min(1.0, std::max(-1.0, x)); });
}

TEST(FixedActivation, AllValuesWithinOneStepOfTheFunction) {
  CheckAllKernels<3>();
  CheckAllKernels<8>();
  CheckAllKernels<13>();
}

TEST(FixedActivation, ExactKernelsAreIntegerClamps) {
  // Clip and rectifier results are exact integer clamps of the raw value.
  for (int r = -32768; r <= 32767; r += 7) {
    EXPECT_EQ(Apply<13>(ActivateClip01<13>, r), std::min(8192, std::max(0, r)));
    EXPECT_EQ(Apply<13>(ActivateClipSigned<13>, r), std::min(8192, std::max(-8192, r)));
    EXPECT_EQ(Apply<3>(ActivateRelu<3>, r), std::max(0, r));
  }
}

}  // namespace
