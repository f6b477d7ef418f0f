// The kernels of the floating-point fully connected layer against the
// summation order they promise: bit for bit, for every kernel this machine
// runs, with shapes around the vector and group widths and values whose sums
// cancel, so that any other order shows.
#include "charrec/detail/float_products.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "charrec/network.h"

namespace {

using Perceptron::detail::FloatKernel;
using Perceptron::detail::FloatPanel;

// Values of many magnitudes and both signs: products that cancel and
// round differently in any other order.
std::vector<float> RandomValues(std::mt19937& rng, int64_t n) {
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-12, 12);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = std::ldexp(mantissa(rng), exponent(rng));
  return v;
}

// The promised order, written out plainly.
float Reference(const float* w, const float* x, int64_t length, float bias) {
  const int64_t body = length / 4 * 4;
  float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int64_t j = 0; j < body; ++j) s[j % 4] = s[j % 4] + w[j] * x[j];
  float sum = (s[0] + s[2]) + (s[1] + s[3]);
  for (int64_t j = body; j < length; ++j) sum = sum + w[j] * x[j];
  return bias + sum;
}

// The plain sequential sum, to show that the data tell orders apart.
float Sequential(const float* w, const float* x, int64_t length, float bias) {
  float sum = 0.0f;
  for (int64_t j = 0; j < length; ++j) sum += w[j] * x[j];
  return bias + sum;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

std::vector<FloatKernel> AvailableKernels() {
  std::vector<FloatKernel> kernels;
  for (FloatKernel k : {FloatKernel::kScalar, FloatKernel::kSse2, FloatKernel::kAvx,
                        FloatKernel::kAvx512})
    if (Perceptron::detail::FloatKernelAvailable(k)) kernels.push_back(k);
  return kernels;
}

TEST(FloatProducts, EveryKernelSumsInThePromisedOrder) {
  std::mt19937 rng(17);
  int64_t order_matters = 0;
  for (FloatKernel kernel : AvailableKernels()) {
    for (int64_t outputs : {1, 3, 4, 5, 8, 9, 15, 16, 17, 33}) {
      for (int64_t length : {0, 1, 3, 4, 5, 7, 8, 13, 64, 66}) {
        for (int64_t count : {1, 2, 3, 4, 5, 9}) {
          SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << " outputs "
                                          << outputs << " length " << length << " count " << count);
          const std::vector<float> w = RandomValues(rng, outputs * length);
          const std::vector<float> b = RandomValues(rng, outputs);
          const std::vector<float> x = RandomValues(rng, count * length);
          FloatPanel panel;
          Perceptron::detail::PackFloatPanel(&panel, kernel, w.data(), outputs, length);
          ASSERT_EQ(panel.kernel, kernel);
          std::vector<float> out(static_cast<size_t>(outputs * count), NAN);
          Perceptron::detail::FloatPanelProducts(panel, w.data(), b.data(), x.data(), count,
                                                 out.data());
          for (int64_t c = 0; c < count; ++c)
            for (int64_t o = 0; o < outputs; ++o) {
              const float* wo = w.data() + o * length;
              const float* xc = x.data() + c * length;
              const float want = Reference(wo, xc, length, b[o]);
              const float got = out[c * outputs + o];
              ASSERT_TRUE(SameBits(got, want)) << "output " << o << " input " << c << ": " << got
                                               << " instead of " << want;
              if (!SameBits(want, Sequential(wo, xc, length, b[o]))) ++order_matters;
            }
        }
      }
    }
  }
  // The data would have caught a kernel that sums in another order.
  EXPECT_GT(order_matters, 1000);
}

// The order is the one of Eigen's matrix-vector product on the x86-64
// baseline, which the models were trained and measured with: where Eigen
// still computes that way, the layer's products agree with it. (Eigen takes
// a one-row product for a dot product, summed otherwise; no model has a
// layer of one output.)
TEST(FloatProducts, AgreeWithEigensBaselineProduct) {
  using Packet = Eigen::internal::packet_traits<float>;
#if defined(EIGEN_VECTORIZE_FMA)
  GTEST_SKIP() << "Eigen fuses products into sums here";
#endif
  if (!Packet::Vectorizable || Packet::size != 4) GTEST_SKIP() << "Eigen without 4-float packets";
  std::mt19937 rng(5);
  for (int64_t outputs : {2, 7, 8, 37, 128}) {
    for (int64_t length : {3, 4, 9, 322}) {
      SCOPED_TRACE(testing::Message() << "outputs " << outputs << " length " << length);
      const std::vector<float> w = RandomValues(rng, outputs * length);
      const std::vector<float> b = RandomValues(rng, outputs);
      const std::vector<float> x = RandomValues(rng, length);
      const Eigen::Map<const Perceptron::Matrix> wm(w.data(), outputs, length);
      Perceptron::Vector eigen = Eigen::Map<const Perceptron::Vector>(b.data(), outputs);
      eigen.noalias() += wm * Eigen::Map<const Perceptron::Vector>(x.data(), length);
      for (FloatKernel kernel : AvailableKernels()) {
        FloatPanel panel;
        Perceptron::detail::PackFloatPanel(&panel, kernel, w.data(), outputs, length);
        std::vector<float> out(static_cast<size_t>(outputs));
        Perceptron::detail::FloatPanelProducts(panel, w.data(), b.data(), x.data(), 1,
                                               out.data());
        for (int64_t o = 0; o < outputs; ++o)
          ASSERT_TRUE(SameBits(out[o], eigen[o]))
              << "kernel " << static_cast<int>(kernel) << " output " << o;
      }
    }
  }
}

TEST(FloatProducts, UnavailableKernelLeavesThePanelScalar) {
  const std::vector<float> w = {1, 2, 3, 4, 5, 6, 7, 8};
  for (FloatKernel kernel : {FloatKernel::kSse2, FloatKernel::kAvx, FloatKernel::kAvx512}) {
    FloatPanel panel;
    Perceptron::detail::PackFloatPanel(&panel, kernel, w.data(), 2, 4);
    if (Perceptron::detail::FloatKernelAvailable(kernel)) {
      EXPECT_EQ(panel.kernel, kernel);
      EXPECT_FALSE(panel.words.empty());
    } else {
      EXPECT_EQ(panel.kernel, FloatKernel::kScalar);
      EXPECT_TRUE(panel.words.empty());
    }
  }
  EXPECT_TRUE(Perceptron::detail::FloatKernelAvailable(Perceptron::detail::BestFloatKernel()));
}

}  // namespace
