/*
 * Tests the fixed-point network built from a recognizer model. It covers which layer's
 * fixed_point_width sets the fraction bits N, which models Build refuses and with what status, and
 * how sizes pass through neuron layers and extra inputs. It also covers how ApplyNetwork and
 * ApplyLayers check their arguments, and how close the results come to the floating-point
 * Perceptron::Network on small models. Each case builds a model with the charrec_test builders,
 * calls Build, and only then applies it. Random data comes from fixed seeds, so equal seeds give
 * equal layers and inputs.
 */
#include "charrec/fixed_network.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charrec/network.h"
#include "model_builders.h"

namespace {

using namespace charrec_test;
using PerceptronFixed16::FloatVector;
using PerceptronFixed16::Network;

// Casts the plain int straight to the width enum; the cases below show N = 14 - v, so 1 gives 13
// and 11 gives 3, while 0 counts as no valid width.
Layer WithWidth(Layer l, int v) {
  l.set_fixed_point_width(static_cast<pb::Recognizer_NeuralNetworkLayer_FixedPointWidth>(v));
  return l;
}

// Uniform values in [-limit, limit) from a seeded engine, so a given seed always yields the same
// vector; ExtraInputsBeforeTheFirstLayer builds two identical layers this way.
std::vector<float> Random(size_t n, float limit, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-limit, limit);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// A fully connected layer with cols inputs and rows outputs, weights drawn with seed and biases
// with seed + 1, all within ±0.5.
Layer RandomDense(const std::string& name, int rows, int cols, uint32_t seed) {
  return FullyConnected(name, rows, cols, Random(size_t(rows) * cols, 0.5f, seed), Random(rows, 0.5f, seed + 1));
}

// Copies the std::vector into a new FloatVector through an Eigen map; braced lists such as {1, 2,
// 3, 4} arrive here as floats.
FloatVector Values(const std::vector<float>& v) {
  return Eigen::Map<const FloatVector>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// Only the first layer that carries the field is read: a 0 there fails Build with -4 even when a
// later layer holds a valid value, and a later value never changes N.
TEST(FixedNetwork, WidthComesFromTheFirstLayerThatCarriesIt) {
  struct Case {
    const char* name;
    int first, second;  // -1: the layer does not carry the field
    int status, bits;
  } const kCases[] = {
      {"no layer carries it", -1, -1, -4, 0},
      {"first carrying one holds 0", -1, 0, -4, 0},
      {"0 before a valid value", 0, 5, -4, 0},
      {"v = 1 is N = 13", 1, -1, 0, 13},
      {"v = 11 is N = 3", -1, 11, 0, 3},
      {"v = 5 is N = 9, a later value is not read", 5, 1, 0, 9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Dense a takes 4 inputs and gives 3; neuron b takes its shape from a.
    Layer a = Dense("a", 3, 4), b = Neuron("b", 2);
    if (c.first >= 0) a = WithWidth(a, c.first);
    if (c.second >= 0) b = WithWidth(b, c.second);
    Network net;
    EXPECT_EQ(net.Build(Model({a, b}), ""), c.status);
    EXPECT_EQ(net.FractionBits(), c.bits);
    // After a refused Build no layer is kept, and both apply calls return -4 instead of running.
    if (c.status < 0) {
      EXPECT_EQ(net.LayersCount(), 0);
      FloatVector out;
      EXPECT_EQ(net.ApplyNetwork(Values({1, 2, 3, 4}), &out, -1), -4);
      EXPECT_EQ(net.ApplyLayers(0, 0, Values({1, 2, 3, 4}), &out, -1), -4);
    }
  }
}

// LSTM and across-map normalization layers are refused with -1; a model whose only layer is a
// neuron has no size to inherit and gets -4.
TEST(FixedNetwork, BuildRefusals) {
  Layer lstm = WithWidth(Dense("a", 3, 4), 6);
  lstm.set_type(pb::Recognizer_NeuralNetworkLayer_Type_BIDIRECTIONAL_LSTM);
  Network a;
  EXPECT_EQ(a.Build(Model({lstm}), ""), -1);
  Layer across = WithWidth(Dense("a", 3, 4), 6);
  across.set_type(pb::Recognizer_NeuralNetworkLayer_Type_RESPONSE_NORMALIZATION_ACROSS_MAPS);
  Network b;
  EXPECT_EQ(b.Build(Model({across}), ""), -1);
  Network c;
  EXPECT_EQ(c.Build(Model({WithWidth(Neuron("n", 2), 6)}), ""), -4);  // no known size
  Layer no_name = WithWidth(Dense("a", 3, 4), 6);
  no_name.clear_name();
  Network d;
  // The second layer's missing name fails Build with -1, while LayersCount, checked next, still
  // counts both layers.
  EXPECT_EQ(d.Build(Model({Dense("x", 4, 2), no_name}), ""), -1);
  EXPECT_EQ(d.LayersCount(), 2);  // the layers made so far stay
}

TEST(FixedNetwork, NeuronTakesItsPredecessorsShape) {
  Network net;
  // Dense a maps 10 inputs to 20, the neuron uses 20 for both its sizes, and dense b maps 20 to 5;
  // max_size 20 is the largest of these sizes.
  ASSERT_EQ(net.Build(Model({WithWidth(Dense("a", 20, 10), 6), Neuron("n", 0), Dense("b", 5, 20)}), ""), 0);
  EXPECT_EQ(net.input_size, 10);
  EXPECT_EQ(net.output_size, 5);
  EXPECT_EQ(net.max_size, 20);
  EXPECT_EQ(net.LayerInputSize(1), 20);
  EXPECT_EQ(net.LayerOutputSize(1), 20);
  EXPECT_EQ(net.LayerKind(1), 2);
  int32_t d[PerceptronFixed16::kDescriptionWords];
  // The description fills kDescriptionWords words and is compared word for word with the expected
  // array.
  net.DescribeLayer(d, 1);
  const int32_t expected[PerceptronFixed16::kDescriptionWords] = {20, 1, 20, 1, 0, 0, 0, 0, 1, 1, 1, 1};
  for (int i = 0; i < PerceptronFixed16::kDescriptionWords; ++i) EXPECT_EQ(d[i], expected[i]);
}

TEST(FixedNetwork, InconsistentSizesAndExtraInputs) {
  // first gives 20 outputs but second expects 30 inputs, so a plain Build fails with -4 and names
  // both layers on stderr.
  const Layer first = WithWidth(RandomDense("first", 20, 10, 1), 6);
  const Layer second = RandomDense("second", 5, 30, 3);
  Network bad;
  testing::internal::CaptureStderr();
  EXPECT_EQ(bad.Build(Model({first, second}), ""), -4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Inconsistency between layers first and second\n");

  pb::Recognizer model = Model({first, second});
  // Ten extra inputs joined at layer 1 close the gap, 20 + 10 = 30; input_size still reports only
  // the 10 that layer 0 takes, while the input below has 20 values.
  model.mutable_feature_extractor()->set_additional_in(10);
  model.mutable_feature_extractor()->set_layer_to_add(1);
  Network net;
  ASSERT_EQ(net.Build(model, ""), 0);
  EXPECT_EQ(net.input_size, 10);
  const FloatVector input = Values(Random(20, 1.0f, 5));
  FloatVector whole;
  ASSERT_EQ(net.ApplyNetwork(input, &whole, -1), 0);
  ASSERT_EQ(whole.size(), 5);
  // The same by hand: layer 0 on the first 10 values, then layer 1 on its
  // 20 outputs followed by the last 10 input values.
  FloatVector hidden, by_hand;
  ASSERT_EQ(net.ApplyLayers(0, 0, input, &hidden, -1), 0);
  ASSERT_EQ(hidden.size(), 20);
  // Eigen's comma initializer puts the 20 hidden values first, then input values 10 to 19; exact
  // equality with whole shows ApplyNetwork joins them the same way.
  FloatVector joined(30);
  joined << hidden, input.tail(10);
  ASSERT_EQ(net.ApplyLayers(1, 1, joined, &by_hand, -1), 0);
  EXPECT_EQ(whole, by_hand);
}

TEST(FixedNetwork, ExtraInputsBeforeTheFirstLayer) {
  pb::Recognizer model = Model({WithWidth(RandomDense("a", 3, 14, 7), 6)});
  // Extras at layer 0: the layer still takes 14 values, but input_size drops to 14 - 4 = 10.
  model.mutable_feature_extractor()->set_additional_in(4);
  model.mutable_feature_extractor()->set_layer_to_add(0);
  Network net;
  ASSERT_EQ(net.Build(model, ""), 0);
  EXPECT_EQ(net.input_size, 10);
  const FloatVector input = Values(Random(14, 1.0f, 9));
  FloatVector whole, range;
  ASSERT_EQ(net.ApplyNetwork(input, &whole, -1), 0);
  ASSERT_EQ(net.ApplyLayers(0, 0, input, &range, -1), 0);
  EXPECT_EQ(whole, range);
  // Fed in order: the same as a network without extras on all 14 values.
  Network plain;
  // Same seed 7, so this network has the same weights and biases as net.
  ASSERT_EQ(plain.Build(Model({WithWidth(RandomDense("a", 3, 14, 7), 6)}), ""), 0);
  FloatVector expected;
  ASSERT_EQ(plain.ApplyNetwork(input, &expected, -1), 0);
  EXPECT_EQ(whole, expected);
}

TEST(FixedNetwork, ApplyArgumentsAndInputLeftAlone) {
  Network net;
  // Width 11 on layer a gives N = 3, steps of 0.125.
  ASSERT_EQ(net.Build(Model({WithWidth(Dense("a", 3, 4), 11), Dense("b", 2, 3)}), ""), 0);
  const std::vector<float> raw = {0.06f, -0.0625f, 0.0625f, 5000.0f};
  const FloatVector input = Values(raw);
  FloatVector out;
  // first > last: the input rounded to N = 3 and back.
  ASSERT_EQ(net.ApplyLayers(1, 0, input, &out, -1), 0);
  ASSERT_EQ(out.size(), 3);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], -0.125f);
  EXPECT_EQ(out[2], 0.125f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(input[i], raw[i]);  // not scaled in place
  // A null output, a first index below 0 and a last index past the two layers are each refused
  // with -1.
  EXPECT_EQ(net.ApplyNetwork(input, nullptr, -1), -1);
  EXPECT_EQ(net.ApplyLayers(-1, 0, input, &out, -1), -1);
  EXPECT_EQ(net.ApplyLayers(0, 2, input, &out, -1), -1);
  // kept holds a marker value that every refusal below must leave as it was.
  FloatVector kept = Values({7.0f});
  EXPECT_EQ(net.ApplyNetwork(Values({1, 2, 3}), &kept, -1), -1);  // too short
  EXPECT_EQ(net.ApplyNetwork(FloatVector(), &kept, -1), -1);
  EXPECT_EQ(kept, Values({7.0f}));
  // A layer's failing Forward leaves the output untouched.
  Network broken;
  // A response-normalization layer over 3 values, matching layer a's 3 outputs, so Build succeeds.
  Layer norm;
  norm.set_name("norm");
  norm.set_type(pb::Recognizer_NeuralNetworkLayer_Type_RESPONSE_NORMALIZATION);
  norm.set_channels(1);
  SetSize(norm.mutable_input_size(), 3, 1);
  SetSize(norm.mutable_window_size(), 1, 1);
  norm.add_biases(1.0f);
  norm.add_biases(1.0f);
  ASSERT_EQ(broken.Build(Model({WithWidth(Dense("a", 3, 4), 6), norm}), ""), 0);
  broken.layers[1]->input_width = 4;  // Forward now refuses the 3 values it gets
  EXPECT_EQ(broken.ApplyNetwork(input, &kept, -1), -1);
  EXPECT_EQ(kept, Values({7.0f}));
}

// A whole network in fixed point against the same model in floating point.
void CompareNetworks(const pb::Recognizer& model, const FloatVector& input, double tolerance) {
  // Both networks must build from the same model and agree on their sizes before outputs are
  // compared one by one within tolerance; the index is streamed into each failure.
  Perceptron::Network reference;
  ASSERT_EQ(reference.Build(model, ""), 0);
  Network net;
  ASSERT_EQ(net.Build(model, ""), 0);
  EXPECT_EQ(net.input_size, reference.input_size);
  EXPECT_EQ(net.output_size, reference.output_size);
  FloatVector expected, actual;
  ASSERT_EQ(reference.ApplyNetwork(input, &expected, -1), 0);
  ASSERT_EQ(net.ApplyNetwork(input, &actual, -1), 0);
  ASSERT_EQ(actual.size(), expected.size());
  for (Eigen::Index i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

TEST(FixedNetwork, TinyMlpMatchesFloat) {
  // Width 4 on layer a gives N = 10 for the whole network.
  const pb::Recognizer model = Model({WithWidth(RandomDense("a", 6, 8, 11), 4), Neuron("t", 0),
                                      RandomDense("b", 4, 6, 13), Neuron("s", 8)});
  // N = 10: steps of 2^-10; a dozen rounded products per output.
  for (uint32_t seed = 0; seed < 5; ++seed) CompareNetworks(model, Values(Random(8, 2.0f, 100 + seed)), 0.01);
}

TEST(FixedNetwork, TinyConvolutionalNetMatchesFloat) {
  // One 6x6 channel, two 3x3 filters, padding 1 and stride 1 give two 6x6 maps; 2x2 pooling with
  // stride 2 shrinks them to 3x3, so fc takes 2 * 9 = 18 values.
  Layer conv;
  conv.set_name("conv");
  conv.set_type(pb::Recognizer_NeuralNetworkLayer_Type_CONVOLUTION);
  conv.set_channels(1);
  conv.set_filters(2);
  SetSize(conv.mutable_padding(), 1, 1);
  SetSize(conv.mutable_stride(), 1, 1);
  SetSize(conv.mutable_input_size(), 6, 6);
  SetSize(conv.mutable_filter_size(), 3, 3);
  SetSize(conv.mutable_weights_shape(), 2, 9);
  for (float w : Random(18, 0.5f, 21)) conv.add_weights(w);
  conv.add_biases(0.1f);
  conv.add_biases(-0.1f);
  // Set through the enum name rather than WithWidth; conv is the first layer, so it fixes N for
  // the whole net.
  conv.set_fixed_point_width(pb::Recognizer_NeuralNetworkLayer_FixedPointWidth_FRACTION_BITS_10);
  Layer pool;
  pool.set_name("pool");
  pool.set_type(pb::Recognizer_NeuralNetworkLayer_Type_POOLING);
  pool.set_channels(2);
  SetSize(pool.mutable_padding(), 0, 0);
  SetSize(pool.mutable_stride(), 2, 2);
  SetSize(pool.mutable_input_size(), 6, 6);
  SetSize(pool.mutable_window_size(), 2, 2);
  pool.set_pooling(pb::Recognizer_NeuralNetworkLayer_Pooling_POOLING_MAXIMUM);
  const pb::Recognizer model =
      Model({conv, Neuron("relu", 7), pool, RandomDense("fc", 3, 18, 23), Neuron("s", 8)});
  for (uint32_t seed = 0; seed < 5; ++seed) CompareNetworks(model, Values(Random(36, 1.0f, 200 + seed)), 0.01);
}

}  // namespace
