/*
 * Checks Perceptron::Activation kind by kind against Reference, the softmax with its parameter and
 * scale, and how LayerNeuron::Init sets up an activation from a layer message. Comparisons are
 * bit-exact through SameFloat, so Reference repeats each formula with the same float and double
 * steps.
 */
#include "charrec/activation.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "charrec/layers.h"
#include "model_builders.h"

namespace {

using Perceptron::Activation;

// Each kind written straight from its formula, with the same single / double
// steps, so the comparison is exact.
float Reference(int kind, float x) {
  // tanh as 2 / (e^(-2x) + 1) - 1, the exponential taken in double and rounded to float before the
  // division.
  const auto tanh0 = [](float v) {
    const float e = static_cast<float>(std::exp(static_cast<double>(v * -2.0f)));
    return 2.0f / (e + 1.0f) - 1.0f;
  };
  switch (kind) {
    case 0: return tanh0(x);
    // A NaN fails the comparison and passes through unchanged, while negatives become 0.
    case 1: { const float t = tanh0(x); return 0.0f > t ? 0.0f : t; }
    case 2: return x;
    case 3: return static_cast<float>(std::exp(static_cast<double>(x)));
    case 4: return static_cast<float>(std::log(static_cast<double>(x)));
    case 5: return 1.0f / (static_cast<float>(std::exp(-static_cast<double>(x))) + 1.0f);
    case 6: return static_cast<float>(std::exp(static_cast<double>(-(x * x))));
    // NaN and -0 both fail x > 0 and become +0, which SameFloat tells apart from -0.
    case 7: return x > 0.0f ? x : 0.0f;
    case 9: { const float v = x >= 0.0f ? x : 0.0f; return v < 1.0f ? v : 1.0f; }
    case 10: return x;
    // NaN fails x >= -1, so it comes out as -1.
    case 11: { const float v = x >= -1.0f ? x : -1.0f; return v < 1.0f ? v : 1.0f; }
    // Kinds outside the list, such as 12 and -1 in the test, leave values as they are.
    default: return x;
  }
}

bool SameFloat(float a, float b) {
  // Treats any two NaNs as equal and tells 0 from -0, which == alone would not.
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

TEST(Activation, ElementwiseKindsMatchTheirFormulas) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> xs = {-3.5f, -1.0f, -0.5f, -0.0f, 0.0f, 1e-3f, 0.5f, 0.99f,
                                 1.0f,  2.0f,  20.0f, 100.0f, -100.0f, nan};
  for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, -1}) {
    SCOPED_TRACE(kind);
    std::vector<float> v = xs;
    Activation a;
    a.kind = kind;
    a.param = 3.0;  // read by nothing but the softmax
    // The scale 2.0 must leave every element-wise kind unaffected, since Reference takes no scale.
    a.Apply(v.data(), static_cast<int64_t>(v.size()), 2.0);
    for (size_t i = 0; i < xs.size(); ++i)
      EXPECT_TRUE(SameFloat(v[i], Reference(kind, xs[i]))) << xs[i] << " -> " << v[i];
  }
}

TEST(Activation, NamedEdgeValues) {
  Activation a;
  std::vector<float> v = {-0.5f, 0.5f};
  a.kind = Perceptron::kActTanhClipped;
  a.Apply(v.data(), 2, -1);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_NEAR(v[1], std::tanh(0.5), 1e-7);

  v = {-0.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f};
  a.kind = Perceptron::kActRectifier;
  a.Apply(v.data(), 3, -1);
  EXPECT_TRUE(v[0] == 0.0f && !std::signbit(v[0]));
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 2.0f);
}

TEST(Activation, SoftmaxWithParamAndScale) {
  struct Case { double param, scale; float expect[3]; };
  // softmax(1, 2, 3) is about (0.0900, 0.2447, 0.6652); doubling the inputs to (2, 4, 6) gives
  // (0.0159, 0.1173, 0.8668), whether the doubling comes from scale 2 or param 2, and both -1 and
  // 0 leave the inputs unscaled.
  const Case cases[] = {
      {1.0, -1.0, {0.0900f, 0.2447f, 0.6652f}},
      {1.0, 0.0, {0.0900f, 0.2447f, 0.6652f}},   // 0 means no scale
      {1.0, 2.0, {0.0159f, 0.1173f, 0.8668f}},
      {2.0, -1.0, {0.0159f, 0.1173f, 0.8668f}},  // param is an inverse temperature
  };
  for (const Case& c : cases) {
    Activation a;
    a.kind = Perceptron::kActSoftmax;
    a.param = c.param;
    Perceptron::Vector v = charrec_test::Vec({1.0f, 2.0f, 3.0f});
    a.Apply(&v, c.scale);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.expect[i], 5e-5) << c.param << " " << c.scale;
  }
  Activation a;
  a.kind = Perceptron::kActSoftmax;
  Perceptron::Vector empty;
  // An empty vector stays empty, and a single score of any value becomes 1.
  a.Apply(&empty, -1);
  EXPECT_EQ(empty.size(), 0);
  Perceptron::Vector one = charrec_test::Vec({-42.0f});
  a.Apply(&one, -1);
  EXPECT_EQ(one[0], 1.0f);
  // The maximum is subtracted first, so large scores do not overflow.
  Perceptron::Vector big = charrec_test::Vec({1000.0f, 1000.0f});
  a.Apply(&big, -1);
  EXPECT_EQ(big[0], 0.5f);
}

TEST(LayerNeuron, InitMapsActivationTenToClampAndNeedsActivation) {
  Perceptron::LayerNeuron n;
  // Layer activation 10 becomes the clamp to [-1, 1], and a neuron layer has no fixed size, so
  // both sizes report -1.
  ASSERT_EQ(n.Init(charrec_test::Neuron("n", 10), ""), 0);
  EXPECT_EQ(n.activation.kind, Perceptron::kActClampMinus1To1);
  EXPECT_EQ(n.InputSize(), -1);
  EXPECT_EQ(n.OutputSize(), -1);
  Perceptron::Vector v = charrec_test::Vec({-3.0f, 0.25f, 7.0f});
  ASSERT_EQ(n.Forward(&v, -1), 0);
  EXPECT_EQ(v, charrec_test::Vec({-1.0f, 0.25f, 1.0f}));

  charrec_test::Layer l = charrec_test::Neuron("s", 8);
  l.set_activation_param(0.5f);
  Perceptron::LayerNeuron s;
  ASSERT_EQ(s.Init(l, ""), 0);
  EXPECT_EQ(s.activation.param, 0.5);

  // Without an activation, and below without a name, Init returns -1.
  l.clear_activation();
  Perceptron::LayerNeuron bad;
  EXPECT_EQ(bad.Init(l, ""), -1);
  l = charrec_test::Neuron("s", 8);
  l.clear_name();
  EXPECT_EQ(bad.Init(l, ""), -1);
}

}  // namespace
