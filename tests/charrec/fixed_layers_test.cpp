/*
 * Compares the fixed-point network layers with the floating-point ones: CompareWithFloat builds
 * both from one layer message, runs them on the same input and requires agreement within a given
 * number of fixed-point steps. Further cases pin saturation, convolution geometry and group order,
 * the rounding of pooling and normalisation, neuron log and softmax edges, each Init refusal with
 * its stderr text, the weight and bias loaders and the channel transposition. Inputs mostly come
 * from Grid, whose values the fixed format holds exactly, so only the layer's own arithmetic
 * rounds.
 */
#include "charrec/fixed_layers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charrec/fixed_network.h"
#include "charrec/layers.h"
#include "charrec/network.h"
#include "model_builders.h"

namespace {

using namespace PerceptronFixed16;
using charrec_test::SetSize;
using Msg = pb::Recognizer_NeuralNetworkLayer;

// The weight shape is the output channel count groups x filters by the per-group filter length
// channels x filter^2 / groups, e.g. 4 channels, 2 filters, 2 groups and filter 3 give 4 by 18;
// groups is written only when not 1.
Msg Convolution(int channels, int filters, int groups, int in_w, int in_h, int filter, int stride,
                int padding, const std::vector<float>& weights, const std::vector<float>& biases) {
  Msg l;
  l.set_name("conv");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_CONVOLUTION);
  l.set_channels(channels);
  l.set_filters(filters);
  if (groups != 1) l.set_groups(groups);
  SetSize(l.mutable_padding(), padding, padding);
  SetSize(l.mutable_stride(), stride, stride);
  SetSize(l.mutable_input_size(), in_w, in_h);
  SetSize(l.mutable_filter_size(), filter, filter);
  SetSize(l.mutable_weights_shape(), groups * filters, channels * filter * filter / groups);
  for (float w : weights) l.add_weights(w);
  for (float b : biases) l.add_biases(b);
  return l;
}

// In these tests pooling kind 0 is the average, 1 the maximum and 2 the minimum.
Msg Pooling(int kind, int channels, int in_w, int in_h, int window, int stride, int padding) {
  Msg l;
  l.set_name("pool");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_POOLING);
  l.set_channels(channels);
  SetSize(l.mutable_padding(), padding, padding);
  SetSize(l.mutable_stride(), stride, stride);
  SetSize(l.mutable_input_size(), in_w, in_h);
  SetSize(l.mutable_window_size(), window, window);
  l.set_pooling(static_cast<pb::Recognizer_NeuralNetworkLayer_Pooling>(kind));
  return l;
}

// alpha and beta travel as the first two biases, in that order.
Msg Normalization(int channels, int w, int h, int window, float alpha, float beta) {
  Msg l;
  l.set_name("norm");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_RESPONSE_NORMALIZATION);
  l.set_channels(channels);
  SetSize(l.mutable_input_size(), w, h);
  SetSize(l.mutable_window_size(), window, window);
  l.add_biases(alpha);
  l.add_biases(beta);
  return l;
}

// Values k * step with |value| < limit, which the fixed point holds exactly.
std::vector<float> Grid(size_t n, float step, float limit, uint32_t seed) {
  std::mt19937 rng(seed);
  // k is one below limit / step, so every value stays strictly under limit: step 0.25 and limit
  // 0.6 give k = 1, i.e. only -0.25, 0 and 0.25.
  const int k = static_cast<int>(limit / step) - 1;
  std::uniform_int_distribution<int> pick(-k, k);
  std::vector<float> v(n);
  for (float& x : v) x = pick(rng) * step;
  return v;
}

Eigen::VectorXf ToEigen(const std::vector<float>& v) {
  return Eigen::Map<const Eigen::VectorXf>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// Runs one model message through the floating-point layer and the
// fixed-point layer of width N on the same input; the outputs must agree
// within `steps` fixed-point steps.
template <int N>
void CompareWithFloat(const Msg& msg, const Eigen::VectorXf& input, double steps) {
  std::unique_ptr<Perceptron::AbstractLayer> reference = Perceptron::CreateLayer(msg.type());
  ASSERT_TRUE(reference);
  ASSERT_EQ(reference->Init(msg, ""), 0);
  std::unique_ptr<Layer<N>> layer = CreateLayer<N>(msg.type());
  ASSERT_TRUE(layer);
  ASSERT_EQ(layer->Init(msg, ""), 0);
  // Neuron layers report -1 for both sizes, so sizes are compared only for other kinds.
  if (layer->Kind() != kKindNeuron) {
    EXPECT_EQ(layer->InputSize(), reference->InputSize());
    EXPECT_EQ(layer->OutputSize(), reference->OutputSize());
  }
  EXPECT_EQ(layer->Kind(), reference->Kind());
  Eigen::VectorXf expected = input;
  ASSERT_EQ(reference->Forward(&expected, -1.0), 0);
  Vector<N> v;
  // The float input is converted to the fixed format first; Grid inputs convert without loss.
  ASSERT_EQ(ConvertToFixed16<N>(&v, input), 0);
  ASSERT_EQ(layer->Forward(&v, -1.0), 0);
  ASSERT_EQ(v.size(), expected.size());
  // Steps become real units: at N = 8, one step is 1/256.
  const double tolerance = steps * std::ldexp(1.0, -N);
  for (Eigen::Index i = 0; i < v.size(); ++i)
    ASSERT_NEAR(v[i].ToFloat(), expected[i], tolerance) << "element " << i;
}

TEST(FixedLayers, FullyConnectedMatchesFloat) {
  // Quarter weights times inputs on a 2^-(N-2) grid: every product is exact,
  // so only the float side rounds.
  const int rows = 4, cols = 6;
  const Msg msg = charrec_test::FullyConnected("fc", rows, cols, Grid(rows * cols, 0.25f, 0.6f, 1),
                                               Grid(rows, 0.25f, 0.6f, 2));
  CompareWithFloat<3>(msg, ToEigen(Grid(cols, 0.5f, 8.0f, 3)), 1.0);
  CompareWithFloat<8>(msg, ToEigen(Grid(cols, 1.0f / 64, 4.0f, 4)), 1.0);
  CompareWithFloat<13>(msg, ToEigen(Grid(cols, 1.0f / 2048, 0.5f, 5)), 1.0);
  // Arbitrary inputs: each of the six products rounds by at most half a step.
  CompareWithFloat<10>(msg, ToEigen(Grid(cols, 0.0001f, 2.0f, 6)), 1.0 + 0.5 * cols + 0.5);
}

TEST(FixedLayers, FullyConnectedSaturates) {
  // Rows sum to 1.5 + 1.5 + 1 = 4 and -4; 4 lies beyond the largest N = 13 value and saturates to
  // 32767, while -4 is exactly raw -32768.
  const Msg msg = charrec_test::FullyConnected("fc", 2, 2, {1.0f, 1.0f, -1.0f, -1.0f}, {1.0f, -1.0f});
  LayerFullyConnected<13> layer;
  ASSERT_EQ(layer.Init(msg, ""), 0);
  Vector<13> v(2);
  v[0] = Scalar<13>(1.5f);
  v[1] = Scalar<13>(1.5f);
  ASSERT_EQ(layer.Forward(&v, -1), 0);
  EXPECT_EQ(v[0].raw(), 32767);
  EXPECT_EQ(v[1].raw(), -32768);
  // A vector of the wrong length is refused.
  Vector<13> wrong(3);
  EXPECT_EQ(layer.Forward(&wrong, -1), -1);
  EXPECT_EQ(layer.Forward(nullptr, -1), -1);
}

TEST(FixedLayers, ConvolutionMatchesFloat) {
  struct Case {
    const char* name;
    int channels, filters, in_w, in_h, filter, stride, padding;
  } const kCases[] = {
      {"one channel 4x4, no padding", 1, 1, 4, 4, 3, 1, 0},
      {"one channel 4x4, padding 1", 1, 2, 4, 4, 3, 1, 1},
      {"two channels 6x5, three filters", 2, 3, 6, 5, 3, 1, 1},
      {"filter 2", 2, 2, 5, 4, 2, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Weights per filter: one value for each channel and filter position.
    const int k = c.channels * c.filter * c.filter;
    const Msg msg = Convolution(c.channels, c.filters, 1, c.in_w, c.in_h, c.filter, c.stride,
                                c.padding, Grid(size_t(k) * c.filters, 0.25f, 0.6f, 11),
                                Grid(c.filters, 0.25f, 0.6f, 12));
    const size_t n = size_t(c.channels) * c.in_w * c.in_h;
    CompareWithFloat<8>(msg, ToEigen(Grid(n, 1.0f / 64, 1.0f, 13)), 1.0);
    CompareWithFloat<13>(msg, ToEigen(Grid(n, 1.0f / 2048, 0.2f, 14)), 1.0);
  }
}

TEST(FixedLayers, ConvolutionGroupsTakeChannelsModuloGroups) {
  // Output channel o belongs to group o mod groups. The floating-point layer
  // puts output map m in group m / filters, so the same filters in the
  // other column order give the same planes in the other order.
  const int channels = 4, filters = 2, groups = 2, side = 4;
  const int k = channels / groups * 9;
  const std::vector<float> float_w = Grid(size_t(k) * groups * filters, 0.25f, 0.6f, 21);
  const std::vector<float> float_b = Grid(groups * filters, 0.25f, 0.6f, 22);
  // Fixed channel o = groups * f + g is float map m = g * filters + f.
  auto float_map = [&](int o) { return (o % groups) * filters + o / groups; };
  std::vector<float> fixed_w(float_w.size()), fixed_b(float_b.size());
  for (int o = 0; o < groups * filters; ++o) {
    fixed_b[o] = float_b[float_map(o)];
    // Weights are laid out with the output channel as the fast index, so column float_map(o) of
    // each row moves to column o; with two groups of two filters, columns 1 and 2 swap.
    for (int r = 0; r < k; ++r) fixed_w[size_t(r) * groups * filters + o] = float_w[size_t(r) * groups * filters + float_map(o)];
  }
  const Msg float_msg = Convolution(channels, filters, groups, side, side, 3, 1, 1, float_w, float_b);
  const Msg fixed_msg = Convolution(channels, filters, groups, side, side, 3, 1, 1, fixed_w, fixed_b);
  const Eigen::VectorXf input = ToEigen(Grid(size_t(channels) * side * side, 1.0f / 64, 1.0f, 23));

  std::unique_ptr<Perceptron::AbstractLayer> reference = Perceptron::CreateLayer(2);
  ASSERT_EQ(reference->Init(float_msg, ""), 0);
  Eigen::VectorXf expected = input;
  ASSERT_EQ(reference->Forward(&expected, -1), 0);
  LayerConvolution<8> layer;
  ASSERT_EQ(layer.Init(fixed_msg, ""), 0);
  Vector<8> v;
  ASSERT_EQ(ConvertToFixed16<8>(&v, input), 0);
  ASSERT_EQ(layer.Forward(&v, -1), 0);
  const int plane = side * side;
  // The tolerance 1/256 is one step at N = 8.
  for (int o = 0; o < groups * filters; ++o)
    for (int p = 0; p < plane; ++p)
      ASSERT_NEAR(v[o * plane + p].ToFloat(), expected[float_map(o) * plane + p], 1.0 / 256)
          << o << " " << p;
}

TEST(FixedLayers, ConvolutionStrideThatDoesNotFitReadsZerosBeyondTheInput) {
  // Input 10 x 3, filter 3 x 3, stride 2: five windows across, the last one
  // covering columns 8, 9 and 10, of which 10 lies outside.
  const int w = 10, h = 3;
  const Msg msg = Convolution(1, 1, 1, w, h, 3, 2, 0, std::vector<float>(9, 1.0f), {0.0f});
  LayerConvolution<8> layer;
  ASSERT_EQ(layer.Init(msg, ""), 0);
  EXPECT_EQ(layer.output_width, 5);
  EXPECT_EQ(layer.output_height, 1);
  std::vector<float> in(w * h);
  // Every row holds x / 16 at column x, a multiple of 1/16 and exact at N = 8, so each output is
  // three times the column sum with column 10 adding nothing: output 4 is 3 x (8 + 9) / 16 =
  // 3.1875, compared exactly.
  for (int i = 0; i < w * h; ++i) in[i] = static_cast<float>(i % w) / 16;
  Vector<8> v;
  ASSERT_EQ(ConvertToFixed16<8>(&v, ToEigen(in)), 0);
  ASSERT_EQ(layer.Forward(&v, -1), 0);
  ASSERT_EQ(v.size(), 5);
  for (int ox = 0; ox < 5; ++ox) {
    float sum = 0;
    for (int x = 2 * ox; x < std::min(2 * ox + 3, w); ++x) sum += 3 * static_cast<float>(x) / 16;
    EXPECT_EQ(v[ox].ToFloat(), sum) << ox;
  }
}

TEST(FixedLayers, ConvolutionGeometry) {
  const std::vector<float> w9(9, 0.0f);
  LayerConvolution<8> a;
  ASSERT_EQ(a.Init(Convolution(1, 1, 1, 4, 4, 3, 1, 0, w9, {0.0f}), ""), 0);
  // Without padding a 3 x 3 filter fits 2 x 2 times in 4 x 4; padding 1 keeps 4 x 4, 16 outputs.
  EXPECT_EQ(a.OutputSize(), 4);
  LayerConvolution<8> b;
  ASSERT_EQ(b.Init(Convolution(1, 1, 1, 4, 4, 3, 1, 1, w9, {0.0f}), ""), 0);
  EXPECT_EQ(b.OutputSize(), 16);
  int32_t d[kDescriptionWords];
  b.Describe(d);
  const int32_t expected[kDescriptionWords] = {4, 4, 4, 4, 1, 1, 3, 3, 1, 1, 1, 1};
  for (int i = 0; i < kDescriptionWords; ++i) EXPECT_EQ(d[i], expected[i]) << i;
  EXPECT_EQ(b.Kind(), 4);
}

TEST(FixedLayers, PoolingMatchesFloat) {
  // Maximum and minimum are exact. The average's (s + S - 1) / S, truncated
  // toward zero, lies up to one step above the quotient for positive sums
  // and up to two for negative ones.
  const Eigen::VectorXf in5 = ToEigen(Grid(2 * 5 * 5, 1.0f / 64, 2.0f, 31));
  CompareWithFloat<8>(Pooling(1, 2, 5, 5, 2, 2, 0), in5, 0.0);
  CompareWithFloat<8>(Pooling(0, 2, 5, 5, 2, 2, 0), in5, 2.0);
  CompareWithFloat<8>(Pooling(0, 2, 5, 5, 3, 1, 1), in5, 2.0);
  // Full 5 x 5 windows: the minimum proper.
  const Eigen::VectorXf in7 = ToEigen(Grid(7 * 7, 1.0f / 64, 2.0f, 32));
  CompareWithFloat<8>(Pooling(2, 1, 7, 7, 5, 1, 0), in7, 0.0);
}

TEST(FixedLayers, PoolingMinimumNeedsFiveByFive) {
  LayerPooling<8> three;
  ASSERT_EQ(three.Init(Pooling(2, 1, 5, 5, 3, 1, 0), ""), 0);
  Vector<8> v(25);
  for (int i = 0; i < 25; ++i) v[i] = Scalar<8>::FromRaw(static_cast<int16_t>(-100 - i));
  ASSERT_EQ(three.Forward(&v, -1), 0);
  ASSERT_EQ(v.size(), 9);
  // Every window of a 3 x 3 minimum gives 0 although all inputs are negative.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v[i].raw(), 0);
  // 6 x 6 input, window 5, stride 1, padding 1: only the four windows at
  // output columns and rows 1 and 2 are not clipped below 5 x 5.
  LayerPooling<8> five;
  ASSERT_EQ(five.Init(Pooling(2, 1, 6, 6, 5, 1, 1), ""), 0);
  Vector<8> w(36);
  for (int i = 0; i < 36; ++i) w[i] = Scalar<8>::FromRaw(static_cast<int16_t>(-i));
  ASSERT_EQ(five.Forward(&w, -1), 0);
  ASSERT_EQ(w.size(), 16);
  // Output 5 (row 1, column 1) covers input rows and columns 0 to 4, minimum -(4 x 6 + 4) = -28;
  // output 6 shifts a column to -29, and outputs 9 and 10 a row to -34 and -35.
  const int expected[16] = {0, 0, 0, 0, 0, -28, -29, 0, 0, -34, -35, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(w[i].raw(), expected[i]) << i;
}

TEST(FixedLayers, PoolingAverageDividesByTheFullWindow) {
  // 5 x 1 input, window 2, stride 2: the last window is clipped to 1 x 1 of
  // a 2 x 2 window.
  LayerPooling<3> layer;
  Msg msg = Pooling(0, 1, 5, 1, 2, 2, 0);
  ASSERT_EQ(layer.Init(msg, ""), 0);
  EXPECT_EQ(layer.output_width, 3);
  Vector<3> v(5);
  const int raws[5] = {8, 8, -5, 0, 8};
  for (int i = 0; i < 5; ++i) v[i] = Scalar<3>::FromRaw(static_cast<int16_t>(raws[i]));
  ASSERT_EQ(layer.Forward(&v, -1), 0);
  ASSERT_EQ(v.size(), 3);
  // With S = 4: (8 + 8 + 3) / 4 = 4; (-5 + 0 + 3) / 4 = 0 after truncation toward zero; the
  // clipped last window still divides by 4, (8 + 3) / 4 = 2.
  EXPECT_EQ(v[0].raw(), (16 + 3) / 4);
  EXPECT_EQ(v[1].raw(), (-5 + 3) / 4);
  EXPECT_EQ(v[2].raw(), (8 + 3) / 4);
}

TEST(FixedLayers, NormalizationMatchesFloatForIntegerScales) {
  // alpha = area and beta = 1 with values 0 and +-1: the scale 1 + sum of
  // squares is an integer, so the integer divisor is the float one.
  std::vector<float> in = Grid(2 * 4 * 5, 1.0f, 1.5f, 41);
  CompareWithFloat<8>(Normalization(2, 4, 5, 3, 9.0f, 1.0f), ToEigen(in), 1.0);
  CompareWithFloat<8>(Normalization(2, 4, 5, 1, 1.0f, 1.0f), ToEigen(in), 1.0);
}

TEST(FixedLayers, NormalizationTruncatesTheScale) {
  LayerResponseNormalization<3> layer;
  ASSERT_EQ(layer.Init(Normalization(1, 1, 1, 1, 1.0f, 1.0f), ""), 0);
  Vector<3> v(1);
  v[0] = Scalar<3>::FromRaw(16);  // 2.0: scale 5
  ASSERT_EQ(layer.Forward(&v, -1), 0);
  // (s − 1 + d) / d rounds up for positive s: 20 / 5 = 4, where 16 / 5 = 3.2.
  EXPECT_EQ(v[0].raw(), (16 - 1 + 5) / 5);
  v[0] = Scalar<3>::FromRaw(7);  // 0.875: scale 1.77, divisor 1
  ASSERT_EQ(layer.Forward(&v, -1), 0);
  EXPECT_EQ(v[0].raw(), 7);
  LayerResponseNormalization<8> unchanged;
  ASSERT_EQ(unchanged.Init(Normalization(1, 3, 1, 3, 0.0f, 0.75f), ""), 0);
  Vector<8> u(3);
  for (int i = 0; i < 3; ++i) u[i] = Scalar<8>::FromRaw(static_cast<int16_t>(1000 * (i + 1)));
  ASSERT_EQ(unchanged.Forward(&u, -1), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(u[i].raw(), 1000 * (i + 1));
}

TEST(FixedLayers, NeuronMatchesFloatActivations) {
  std::vector<float> in;
  for (float x = -3.0f; x <= 3.0f; x += 0.0625f) in.push_back(x);
  // Kind 4, the log, is left out here and checked below on positive inputs only.
  const int kinds[] = {0, 1, 2, 3, 5, 6, 7, 9, 10, 8};
  for (int kind : kinds) {
    SCOPED_TRACE(kind);
    CompareWithFloat<8>(charrec_test::Neuron("n", kind), ToEigen(in), 1.01);
  }
  std::vector<float> positive;
  for (float x = 0.0625f; x <= 6.0f; x += 0.0625f) positive.push_back(x);
  CompareWithFloat<8>(charrec_test::Neuron("log", 4), ToEigen(positive), 0.51);
}

TEST(FixedLayers, NeuronLogAndSoftmaxEdges) {
  LayerNeuron<8> log;
  ASSERT_EQ(log.Init(charrec_test::Neuron("log", 4), ""), 0);
  // A neuron layer has no fixed size and reports -1 for both.
  EXPECT_EQ(log.InputSize(), -1);
  EXPECT_EQ(log.OutputSize(), -1);
  Vector<8> v(3);
  v[0] = Scalar<8>::FromRaw(0);
  v[1] = Scalar<8>::FromRaw(-5);
  v[2] = Scalar<8>::FromRaw(696);
  ASSERT_EQ(log.Forward(&v, -1), 0);
  // Log of 0 saturates to the minimum and a negative input gives 0; raw 696 is 2.71875, about e,
  // so its log is one, raw 256.
  EXPECT_EQ(v[0].raw(), -32768);
  EXPECT_EQ(v[1].raw(), 0);
  EXPECT_EQ(v[2].raw(), 256);

  LayerNeuron<8> softmax;
  ASSERT_EQ(softmax.Init(charrec_test::Neuron("sm", 8), ""), 0);
  Vector<8> s(2);
  s[0] = s[1] = Scalar<8>::FromRaw(256);
  ASSERT_EQ(softmax.Forward(&s, 1.0), 0);
  // Two equal inputs split the unit evenly: 128 each at N = 8.
  EXPECT_EQ(s[0].raw(), 128);
  EXPECT_EQ(s[1].raw(), 128);
  s[0] = Scalar<8>::FromRaw(256);
  s[1] = Scalar<8>::FromRaw(0);
  ASSERT_EQ(softmax.Forward(&s, 2.0), 0);
  // With the argument 2.0, inputs 1 and 0 give 225 and 31, each within a step of the softmax of 2
  // and 0: 256 x 0.881 ≈ 225.5 and 256 x 0.119 ≈ 30.5.
  EXPECT_EQ(s[0].raw(), 225);
  EXPECT_EQ(s[1].raw(), 31);
  Vector<8> empty;
  // An empty vector is accepted and stays empty.
  EXPECT_EQ(softmax.Forward(&empty, 1.0), 0);
  EXPECT_EQ(empty.size(), 0);
}

TEST(FixedLayers, InitRefusals) {
  const std::vector<float> w9(9, 0.5f);
  // Each message below starts from a helper's valid form and is broken in one way; the table then
  // gives the status and stderr text expected from Init.
  Msg no_name = charrec_test::FullyConnected("fc", 2, 3, std::vector<float>(6, 0.5f), {0, 0});
  no_name.clear_name();
  Msg short_weights = charrec_test::FullyConnected("fc", 2, 3, std::vector<float>(5, 0.5f), {0, 0});
  Msg bad_biases = charrec_test::FullyConnected("fc", 2, 3, std::vector<float>(6, 0.5f), {0, 0, 0});
  Msg short_half = charrec_test::FullyConnected("fc", 2, 3, {}, {0, 0});
  // Ten bytes hold five half values, short of the six in a 2 x 3 matrix.
  short_half.set_weights_half(std::string(10, '\0'));
  Msg short_quantized = charrec_test::FullyConnected("fc", 2, 3, {}, {0, 0});
  short_quantized.set_weights_divisor(4);
  // Divisor 4 with one quantised weight, again short of six.
  short_quantized.add_weights_quantized(1);
  Msg no_filters = Convolution(1, 1, 1, 4, 4, 3, 1, 0, w9, {0.0f});
  no_filters.clear_filters();
  Msg groups0 = Convolution(2, 1, 1, 4, 4, 3, 1, 0, std::vector<float>(18, 0.5f), {0.0f});
  groups0.set_groups(0);
  Msg groups3 = Convolution(2, 1, 1, 4, 4, 3, 1, 0, std::vector<float>(18, 0.5f), {0.0f});
  groups3.set_groups(3);
  Msg wrong_rows = Convolution(1, 1, 1, 4, 4, 3, 1, 0, w9, {0.0f});
  wrong_rows.mutable_weights_shape()->set_height(8);
  Msg wrong_cols = Convolution(1, 1, 1, 4, 4, 3, 1, 0, std::vector<float>(18, 0.5f), {0.0f});
  wrong_cols.mutable_weights_shape()->set_width(2);
  Msg conv_stride0 = Convolution(1, 1, 1, 4, 4, 3, 0, 0, w9, {0.0f});
  Msg conv_biases = Convolution(1, 1, 1, 4, 4, 3, 1, 0, w9, {});
  Msg neuron_none = charrec_test::Neuron("n", 2);
  neuron_none.clear_activation();
  Msg pool_stride0 = Pooling(1, 1, 4, 4, 2, 0, 0);
  Msg pool_no_kind = Pooling(1, 1, 4, 4, 2, 2, 0);
  pool_no_kind.clear_pooling();
  Msg pool_window0 = Pooling(0, 1, 4, 4, 0, 1, 0);
  Msg max_outside = Pooling(1, 1, 4, 4, 2, 2, 2);  // padding 2: the first window sees nothing
  Msg norm_one_bias = Normalization(1, 3, 3, 3, 1.0f, 1.0f);
  norm_one_bias.mutable_biases()->RemoveLast();
  Msg norm_negative_alpha = Normalization(1, 3, 3, 3, -1.0f, 1.0f);
  Msg norm_negative_beta = Normalization(1, 3, 3, 3, 1.0f, -0.5f);

  struct Case {
    const char* name;
    const Msg* msg;
    int status;
    const char* message;
  } const kCases[] = {
      {"no name", &no_name, -1, ""},
      {"weights shorter than the matrix", &short_weights, -1, ""},
      {"half weights shorter than the matrix", &short_half, -1, ""},
      {"quantised weights shorter than the matrix", &short_quantized, -1, ""},
      {"biases do not match rows", &bad_biases, -1, "Inconsistent layer: fc\n"},
      {"convolution without filters", &no_filters, -1, ""},
      {"group count 0", &groups0, -1, ""},
      {"group count not dividing channels", &groups3, -1, ""},
      {"wrong filter rows", &wrong_rows, -1, "Wrong filter size\n"},
      {"wrong filter columns", &wrong_cols, -1, "Wrong filter count\n"},
      {"convolution stride 0", &conv_stride0, -1, "Wrong stride\n"},
      {"convolution without biases", &conv_biases, -1, ""},
      {"neuron without activation", &neuron_none, -1, ""},
      {"pooling stride 0", &pool_stride0, -1, "Wrong stride\n"},
      {"pooling without kind", &pool_no_kind, -1, ""},
      {"pooling window 0", &pool_window0, -1, ""},
      {"maximum window wholly outside", &max_outside, -1, ""},
      {"normalisation with one value", &norm_one_bias, -1, ""},
      {"normalisation alpha below 0", &norm_negative_alpha, -1, ""},
      {"normalisation beta below 0", &norm_negative_beta, -1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Layer<8>> layer = CreateLayer<8>(c.msg->type());
    ASSERT_TRUE(layer);
    // stderr is captured per case so that a refusal printing nothing is told apart from one
    // printing a message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(layer->Init(*c.msg, ""), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // Layer types 5 and 6 have no fixed-point layer, so CreateLayer returns null.
  EXPECT_FALSE(CreateLayer<8>(5));
  EXPECT_FALSE(CreateLayer<8>(6));
}

TEST(FixedLayers, AverageAndMinimumOfAWindowOutsideTheInputAreZero) {
  LayerPooling<8> layer;
  ASSERT_EQ(layer.Init(Pooling(0, 1, 4, 4, 2, 2, 2), ""), 0);
  Vector<8> v = Vector<8>::Ones(16);
  ASSERT_EQ(layer.Forward(&v, -1), 0);
  ASSERT_EQ(v.size(), 16);
  // Windows at output column or row 0 and 3 hold no input value.
  EXPECT_EQ(v[0].raw(), 0);
  EXPECT_EQ(v[3].raw(), 0);
  EXPECT_EQ(v[4].raw(), 0);
  // Output 5, at row and column 1, covers inputs 0 and 1 each way: four ones over the full window
  // of 4 give (4 x 256 + 3) / 4 = 256.
  EXPECT_EQ(v[5].raw(), 256);
  LayerPooling<8> minimum;
  ASSERT_EQ(minimum.Init(Pooling(2, 1, 4, 4, 2, 2, 2), ""), 0);
  v = Vector<8>::Ones(16);
  ASSERT_EQ(minimum.Forward(&v, -1), 0);
  EXPECT_EQ(v[0].raw(), 0);
}

TEST(FixedLoaders, WeightEncodings) {
  Msg q = charrec_test::FullyConnected("q", 1, 3, {}, {0.0f});
  q.set_weights_divisor(4);
  q.add_weights_quantized(3);
  q.add_weights_quantized(-5);
  q.add_weights_quantized(0);
  Matrix<8> m;
  ASSERT_EQ(LoadFixedWeights<8>(&m, q), 0);
  // Each weight is the quantised value over the divisor: 3 / 4 x 256 = 192 and -5 / 4 x 256 =
  // -320.
  EXPECT_EQ(m(0, 0).raw(), 192);
  EXPECT_EQ(m(0, 1).raw(), -320);

  q.set_weights_divisor(0);
  testing::internal::CaptureStderr();
  // With divisor 0 the two nonzero weights saturate with one message each, and the zero weight
  // becomes 0.
  ASSERT_EQ(LoadFixedWeights<8>(&m, q), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Overflow in initialization.\nOverflow in initialization.\n");
  EXPECT_EQ(m(0, 0).raw(), 32767);
  EXPECT_EQ(m(0, 1).raw(), -32768);
  EXPECT_EQ(m(0, 2).raw(), 0);

  // Half precision, row by row: 1.0, -2.5, 0.25, 1/3 in binary16.
  Msg h = charrec_test::FullyConnected("h", 2, 2, {}, {0.0f, 0.0f});
  const uint16_t halves[4] = {0x3C00, 0xC100, 0x3400, 0x3555};
  h.set_weights_half(std::string(reinterpret_cast<const char*>(halves), sizeof halves));
  ASSERT_EQ(LoadFixedWeights<8>(&m, h), 0);
  ASSERT_EQ(m.rows(), 2);
  EXPECT_EQ(m(0, 0).raw(), 256);
  EXPECT_EQ(m(0, 1).raw(), -640);
  EXPECT_EQ(m(1, 0).raw(), 64);
  EXPECT_EQ(m(1, 1).raw(), 85);  // 0.333251953125 * 256 truncated

  Msg f = charrec_test::FullyConnected(
      "f", 1, 4, {4095.875f, 5000.0f, std::numeric_limits<float>::quiet_NaN(), -0.7f}, {0.0f});
  Matrix<3> m3;
  testing::internal::CaptureStderr();
  ASSERT_EQ(LoadFixedWeights<3>(&m3, f), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Overflow in initialization.\nOverflow in initialization.\n");
  EXPECT_EQ(m3(0, 0).raw(), 32767);
  EXPECT_EQ(m3(0, 1).raw(), 32767);
  EXPECT_EQ(m3(0, 2).raw(), 0);
  // -0.7 x 8 = -5.6 truncates toward zero to -5, and NaN becomes 0.
  EXPECT_EQ(m3(0, 3).raw(), -5);

  Vector<3> b;
  Msg biases = charrec_test::FullyConnected("b", 0, 0, {}, {0.2f, -0.2f, -5000.0f});
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadFixedBiases<3>(&b, biases), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Overflow in initialization.\n");
  ASSERT_EQ(b.size(), 3);
  // 0.2 x 8 = 1.6 and -1.6 truncate to 1 and -1; only -5000 saturates, printing one message.
  EXPECT_EQ(b[0].raw(), 1);
  EXPECT_EQ(b[1].raw(), -1);
  EXPECT_EQ(b[2].raw(), -32768);
}

TEST(FixedLoaders, TransposeChannelLayout) {
  Vector<8> v(6);
  for (int i = 0; i < 6; ++i) v[i] = Scalar<8>::FromRaw(static_cast<int16_t>(i + 1));
  Vector<8> same = v;
  ASSERT_EQ(TransposeChannelLayout<8>(&same, 6, 1, 1, false), 0);
  EXPECT_EQ(same, v);
  // With sizes 3, 1 and 2 and false, values read as two runs of three come out as three runs of
  // two; true restores the order, and sizes whose product 8 exceeds the six values are refused.
  ASSERT_EQ(TransposeChannelLayout<8>(&v, 3, 1, 2, false), 0);
  const int interleaved[6] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].raw(), interleaved[i]);
  ASSERT_EQ(TransposeChannelLayout<8>(&v, 3, 1, 2, true), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].raw(), i + 1);
  EXPECT_EQ(TransposeChannelLayout<8>(&v, 4, 1, 2, false), -1);  // too short
}

}  // namespace
