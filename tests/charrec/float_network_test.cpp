/*
 * Tests of Perceptron::Network on the float path. Models are assembled from layer messages by the
 * charrec_test builders and passed to Build; the tests then check the sizes Build derives, the
 * status codes and stderr messages it gives for bad models, and the outputs of ApplyNetwork,
 * ApplyLayers and ApplyNetworkBatch. Further tests cover extra inputs set through the feature
 * extractor, the softmax scale argument, bit-for-bit agreement of batch and single passes, and the
 * weight encodings ReadWeightsMatrix accepts.
 */
#include "charrec/network.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "charrec/layers.h"
#include "image/convert/half.h"
#include "model_builders.h"

namespace {

using charrec_test::Dense;
using charrec_test::FullyConnected;
using charrec_test::Model;
using charrec_test::Neuron;
using charrec_test::Vec;
using Perceptron::Network;
using Perceptron::Vector;

TEST(FloatNetwork, TwoByTwoFullyConnectedGivesKnownOutputs) {
  // [1 2; 3 4] * x + [0.5, -1], then a rectifier.
  Network net;
  // FullyConnected takes the output count before the input count, and its weights row by row. The
  // neuron layer given 7 clamps negatives to zero, as the expected outputs show.
  ASSERT_EQ(net.Build(Model({FullyConnected("fc", 2, 2, {1, 2, 3, 4}, {0.5f, -1}), Neuron("relu", 7)}), ""), 0);
  EXPECT_EQ(net.input_size, 2);
  EXPECT_EQ(net.output_size, 2);
  EXPECT_EQ(net.max_size, 2);
  Vector out;
  // The last argument is the softmax scale; with -1 here there is no softmax layer for it to
  // reach. Worked: row 0 gives 1*1 + 2*(-1) + 0.5 = -0.5 and row 1 gives 3*1 + 4*(-1) - 1 = -2.
  ASSERT_EQ(net.ApplyNetwork(Vec({1, -1}), &out, -1), 0);
  EXPECT_EQ(out, Vec({0.0f, 0.0f}));  // (-0.5, -2) rectified
  // Worked: 1*2 + 2*1 + 0.5 = 4.5 and 3*2 + 4*1 - 1 = 9; both are positive, so the rectifier keeps
  // them.
  ASSERT_EQ(net.ApplyNetwork(Vec({2, 1}), &out, -1), 0);
  EXPECT_EQ(out, Vec({4.5f, 9.0f}));
  // Running layer 0 alone stops before the rectifier, so the negative values survive.
  ASSERT_EQ(net.ApplyLayers(0, 0, Vec({1, -1}), &out, -1), 0);
  EXPECT_EQ(out, Vec({-0.5f, -2.0f}));

  EXPECT_EQ(net.LayersCount(), 2);
  EXPECT_EQ(net.LayerKind(0), Perceptron::kKindFullyConnected);
  EXPECT_EQ(net.LayerKind(1), Perceptron::kKindNeuron);
  int32_t d[Perceptron::kDescriptionWords];
  net.DescribeLayer(d, 1);  // the neuron took the fully connected output shape
  // The buffer holds kDescriptionWords words, which is twelve, the count ElementsAre lists.
  EXPECT_THAT(d, testing::ElementsAre(2, 1, 2, 1, 0, 0, 0, 0, 1, 1, 1, 1));
}

TEST(FloatNetwork, BuildFailures) {
  {
    Network net;
    // An empty model gives -4, the same status as a size inconsistency between layers.
    EXPECT_EQ(net.Build(Model({}), ""), -4);
  }
  {
    charrec_test::Layer untyped = Dense("a", 2, 2);
    // With its type cleared, the second layer has no kind Build can make, so Build returns -1 once
    // it has made the first layer.
    untyped.clear_type();
    Network net;
    EXPECT_EQ(net.Build(Model({Dense("x", 2, 2), untyped}), ""), -1);
    EXPECT_EQ(net.layers.size(), 1u);  // made so far, destroyed with the network
  }
  {
    Network net;  // only neuron layers: no known size
    EXPECT_EQ(net.Build(Model({Neuron("a", 2), Neuron("b", 2)}), ""), -4);
  }
  {
    testing::internal::CaptureStderr();
    Network net;
    // Dense also takes outputs first: "first" yields 20 values and "second" wants 30, so the chain
    // breaks and both names are printed.
    EXPECT_EQ(net.Build(Model({Dense("first", 20, 10), Dense("second", 5, 30)}), ""), -4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Inconsistency between layers first and second\n");
  }
  {
    testing::internal::CaptureStderr();
    Network net;  // 9 biases for 10 rows
    EXPECT_EQ(net.Build(Model({FullyConnected("fc", 10, 1, std::vector<float>(10, 1.0f),
                                              std::vector<float>(9, 0.0f))}), ""), -1);
    // A layer whose own weights and biases disagree is named alone, and the status is -1, not the
    // -4 of a mismatch between layers.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Inconsistent layer: fc\n");
  }
}

TEST(FloatNetwork, NeuronTakesShapeOfPredecessor) {
  Network net;
  // The neuron layer is given size 0 and takes layer a's 20 outputs as both its input and output
  // size. max_size is 20, the widest layer, even though the network only reads 10 values and
  // writes 5.
  ASSERT_EQ(net.Build(Model({Dense("a", 20, 10), Neuron("n", 0), Dense("b", 5, 20)}), ""), 0);
  EXPECT_EQ(net.input_size, 10);
  EXPECT_EQ(net.output_size, 5);
  EXPECT_EQ(net.max_size, 20);
  EXPECT_EQ(net.LayerInputSize(1), 20);
  EXPECT_EQ(net.LayerOutputSize(1), 20);

  Network leading;  // a leading neuron layer keeps its -1 sizes
  ASSERT_EQ(leading.Build(Model({Neuron("n", 0), Dense("b", 5, 20)}), ""), 0);
  EXPECT_EQ(leading.LayerInputSize(0), -1);
  EXPECT_EQ(leading.input_size, -1);
  Vector out;
  EXPECT_EQ(leading.ApplyNetwork(Vec({1, 2}), &out, -1), -1);  // no length to take
}

// Takes the model by value and returns the changed copy, so a Model(...) temporary can be passed
// straight in.
pb::Recognizer WithExtra(pb::Recognizer m, int additional_in, int layer_to_add) {
  m.mutable_feature_extractor()->set_additional_in(additional_in);
  m.mutable_feature_extractor()->set_layer_to_add(layer_to_add);
  return m;
}

TEST(FloatNetwork, ExtraInputsEnterBeforeTheirLayer) {
  // Layer 1 reads layer 0's 2 outputs followed by the last 3 caller values.
  Network net;
  // Layer a is the identity on 2 values. Layer b reads 5 values, a's 2 outputs plus 3 extras, and
  // weights them by powers of ten so the result shows which value landed where.
  ASSERT_EQ(net.Build(WithExtra(Model({FullyConnected("a", 2, 2, {1, 0, 0, 1}, {0, 0}),
                                       FullyConnected("b", 1, 5, {1, 10, 100, 1000, 10000}, {0})}),
                                3, 1),
                      ""),
            0);
  // The network's input size counts only layer 0's input, not the extras.
  EXPECT_EQ(net.input_size, 2);
  Vector out;
  // Worked: (1,2) pass through a unchanged, and the tail (3,4,5) is the last 3 values. The 9 is
  // neither among the first 2 nor the last 3, so it is never read, and b gives 1*1 + 10*2 + 100*3
  // + 1000*4 + 10000*5 = 54321.
  ASSERT_EQ(net.ApplyNetwork(Vec({1, 2, 9, 3, 4, 5}), &out, -1), 0);
  EXPECT_EQ(out, Vec({1 + 20 + 300 + 4000 + 50000}));
  // A range starting at the layer: its own input less the extras, then the tail.
  ASSERT_EQ(net.ApplyLayers(1, 1, Vec({1, 2, 3, 4, 5}), &out, -1), 0);
  // Here b's 5 inputs less the 3 extras leave (1,2), and the tail (3,4,5) follows, giving the same
  // 54321.
  EXPECT_EQ(out, Vec({54321}));
  // first > last: the first n values unchanged.
  ASSERT_EQ(net.ApplyLayers(1, 0, Vec({7, 8, 3, 4, 5}), &out, -1), 0);
  EXPECT_EQ(out, Vec({7, 8}));
  // Too short for the grid part plus the tail, or layers outside the network.
  EXPECT_EQ(net.ApplyNetwork(Vec({1}), &out, -1), -1);
  // Index 2 is past the last of the 2 layers, and -1 is before the first.
  EXPECT_EQ(net.ApplyLayers(0, 2, Vec({1, 2, 3, 4, 5}), &out, -1), -1);
  EXPECT_EQ(net.ApplyLayers(-1, 0, Vec({1, 2, 3, 4, 5}), &out, -1), -1);

  Network first;  // extras before layer 0
  // The layer reads 3 values and 2 are extras, so the network reports an input size of 1.
  ASSERT_EQ(first.Build(WithExtra(Model({FullyConnected("b", 1, 3, {1, 10, 100}, {0})}), 2, 0), ""), 0);
  EXPECT_EQ(first.input_size, 1);
  // Worked: the grid part is 1 and the extras are (2,3), so 1*1 + 10*2 + 100*3 = 321.
  ASSERT_EQ(first.ApplyNetwork(Vec({1, 2, 3}), &out, -1), 0);
  EXPECT_EQ(out, Vec({321}));
  ASSERT_EQ(first.ApplyLayers(0, 0, Vec({1, 2, 3}), &out, -1), 0);
  EXPECT_EQ(out, Vec({321}));
}

TEST(FloatNetwork, SizeCheckIsNotSkippedWhenRunningSizeEqualsExtraCountLessOne) {
  // Layer 0 outputs 2 = additional_in - 1 values; layer 1 wants 7. Without the
  // check layer 1 would read past its 2-value input.
  testing::internal::CaptureStderr();
  Network net;
  // layer_to_add is 5, past both layers, so no extras join b's input. b's 7 inputs must then match
  // a's 2 outputs, and Build refuses the model with -4.
  EXPECT_EQ(net.Build(WithExtra(Model({Dense("a", 2, 4), Dense("b", 1, 7)}), 3, 5), ""), -4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Inconsistency between layers a and b\n");
}

TEST(FloatNetwork, SoftmaxScaleReachesNeuronLayer) {
  charrec_test::Layer sm = Neuron("sm", 8);
  sm.set_activation_param(1.0f);
  Network net;
  ASSERT_EQ(net.Build(Model({FullyConnected("id", 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}), sm}), ""), 0);
  Vector a, b, c;
  ASSERT_EQ(net.ApplyNetwork(Vec({1, 2, 3}), &a, -1), 0);
  ASSERT_EQ(net.ApplyNetwork(Vec({1, 2, 3}), &b, 1.0), 0);
  // The identity layer passes (1,2,3) to the softmax. With scale -1 the output equals the one for
  // 1.0, the value of the layer's activation_param. With 2.0 the last value is e^6/(e^2+e^4+e^6),
  // about 0.8668: the softmax of the inputs doubled.
  ASSERT_EQ(net.ApplyNetwork(Vec({1, 2, 3}), &c, 2.0), 0);
  EXPECT_EQ(a, b);
  EXPECT_NEAR(c[2], 0.8668f, 5e-5);
}

// Random weights of many magnitudes, so that any change of summation order
// would show in the last bits.
charrec_test::Layer RandomDense(const std::string& name, int outputs, int inputs, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> w(static_cast<size_t>(outputs * inputs)), b(static_cast<size_t>(outputs));
  // rng() % 9 - 4 picks an exponent from -4 to 4, so the weights range from about 2^-4 to 2^4 in
  // magnitude.
  for (float& x : w) x = std::ldexp(value(rng), static_cast<int>(rng() % 9) - 4);
  for (float& x : b) x = value(rng);
  return FullyConnected(name, outputs, inputs, w, b);
}

TEST(FloatNetwork, BatchGivesEveryInputItsOwnPassBitForBit) {
  std::mt19937 rng(11);
  charrec_test::Layer softmax = Neuron("sm", 8);
  softmax.set_activation_param(1.5f);
  struct Case {
    const char* name;
    pb::Recognizer model;
    int64_t length;  // of each input
  };
  // Each length is the first layer's input size. In the middle case it is 13 = 10 + 3: b's 12
  // inputs are a's 9 outputs plus 3 extras. In the first-layer case, 2 of a's 11 inputs are
  // extras.
  const Case cases[] = {
      {"dense, rectifier, softmax",
       Model({RandomDense("a", 13, 22, rng), Neuron("relu", 7), RandomDense("b", 6, 13, rng),
              softmax}),
       22},
      // Layer 1 reads layer 0's outputs followed by the last 3 input values.
      {"extras before a middle layer",
       WithExtra(Model({RandomDense("a", 9, 10, rng), Neuron("tanh", 0),
                        RandomDense("b", 5, 12, rng), softmax}),
                 3, 2),
       13},
      // Extras at the first layer, as the MRZ model has them.
      {"extras before the first layer",
       WithExtra(Model({RandomDense("a", 7, 11, rng), softmax}), 2, 0), 11},
      // A layer without a batch pass of its own runs column by column.
      {"pooling",
       Model({charrec_test::PoolMessage(2, 1, 4, 4, 2, 2, 0, 2), RandomDense("b", 3, 4, rng)}),
       16},
  };
  // One scale per input, indexed by i. count must not exceed the 7 entries, and the mix includes
  // -1 as well as repeated and fractional scales.
  const double scales[] = {-1.0, 0.5, 1.0, 2.0, 0.25, 3.0, 1.0};
  const int64_t count = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Network net;
    ASSERT_EQ(net.Build(c.model, ""), 0);
    std::vector<float> inputs(static_cast<size_t>(count * c.length));
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (float& x : inputs) x = value(rng);
    std::vector<float> outputs;
    // Inputs lie one after another, each c.length floats long; outputs come back in the same
    // order, each output_size floats long.
    ASSERT_EQ(net.ApplyNetworkBatch(inputs.data(), count, c.length, scales, &outputs), 0);
    ASSERT_EQ(outputs.size(), static_cast<size_t>(count * net.output_size));
    for (int64_t i = 0; i < count; ++i) {
      Vector in(c.length), out;
      std::copy(inputs.begin() + i * c.length, inputs.begin() + (i + 1) * c.length, in.data());
      ASSERT_EQ(net.ApplyNetwork(in, &out, scales[i]), 0);
      ASSERT_EQ(out.size(), net.output_size);
      // memcmp compares bits, so a batch result that differs only in rounding or in the sign of a
      // zero still fails, where a float equality would pass the zeros.
      EXPECT_EQ(std::memcmp(out.data(), outputs.data() + i * net.output_size,
                            sizeof(float) * static_cast<size_t>(out.size())),
                0)
          << "input " << i;
    }
    // Nothing to read; too short for the network.
    EXPECT_EQ(net.ApplyNetworkBatch(inputs.data(), 0, c.length, scales, &outputs), 0);
    EXPECT_TRUE(outputs.empty());
    // One input one value shorter than input_size is refused with -1.
    EXPECT_EQ(net.ApplyNetworkBatch(inputs.data(), 1, net.input_size - 1, scales, &outputs), -1);
  }
}

// --- ReadWeightsMatrix ---

charrec_test::Layer Shaped(int rows, int cols) {
  charrec_test::Layer l;
  l.set_name("w");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  // cols is passed before rows. No weights are set, so each test adds the encoding it needs.
  charrec_test::SetSize(l.mutable_weights_shape(), cols, rows);
  return l;
}

TEST(ReadWeightsMatrix, ReadsEachEncodingByPreference) {
  Perceptron::Matrix m;
  charrec_test::Layer l = Shaped(2, 2);
  for (float w : {1.0f, 2.0f, 3.0f, 4.0f}) l.add_weights(w);
  // Float weights are read row by row, as m(0,1) = 2 and m(1,0) = 3 show.
  ASSERT_EQ(Perceptron::ReadWeightsMatrix(&m, l), 0);
  EXPECT_EQ(m(0, 1), 2.0f);
  EXPECT_EQ(m(1, 0), 3.0f);

  // Half precision wins over float weights.
  std::string halves;
  for (float f : {0.5f, -1.5f, 65504.0f, 0.099975586f}) {
    const uint16_t h = rax::FloatToHalf(f).bits;
    // Each half is appended as its 2 raw bytes in host byte order.
    halves.append(reinterpret_cast<const char*>(&h), 2);
  }
  // The float weights are still set, so this checks that the half bytes take precedence.
  l.set_weights_half(halves);
  ASSERT_EQ(Perceptron::ReadWeightsMatrix(&m, l), 0);
  EXPECT_EQ(m(0, 0), 0.5f);
  EXPECT_EQ(m(0, 1), -1.5f);
  EXPECT_EQ(m(1, 0), 65504.0f);
  // The last value is compared after a round trip through half, so the check holds whether or not
  // it converts exactly.
  EXPECT_EQ(m(1, 1), rax::HalfToFloat(rax::FloatToHalf(0.099975586f)));

  // Quantised weights win over both.
  for (int q : {-512, 256, 1, 0}) l.add_weights_quantized(q);
  // Worked: each value is divided by 256: -512 gives -2, 256 gives 1, 1 gives 1/256 and 0 gives 0.
  // Floats and halves are still set.
  l.set_weights_divisor(256);
  ASSERT_EQ(Perceptron::ReadWeightsMatrix(&m, l), 0);
  EXPECT_EQ(m(0, 0), -2.0f);
  EXPECT_EQ(m(0, 1), 1.0f);
  EXPECT_EQ(m(1, 0), 1.0f / 256.0f);
  EXPECT_EQ(m(1, 1), 0.0f);
}

TEST(ReadWeightsMatrix, RefusesShapeMismatchesAndZeroDivisor) {
  Perceptron::Matrix m;
  charrec_test::Layer l = Shaped(2, 2);
  l.clear_weights_shape();
  EXPECT_EQ(Perceptron::ReadWeightsMatrix(&m, l), -1);  // no shape

  l = Shaped(2, 2);
  for (float w : {1.0f, 2.0f, 3.0f}) l.add_weights(w);
  EXPECT_EQ(Perceptron::ReadWeightsMatrix(&m, l), -1);  // 3 of 4 floats
  l.add_weights(4.0f);
  l.add_weights(5.0f);
  EXPECT_EQ(Perceptron::ReadWeightsMatrix(&m, l), -1);  // 5 of 4

  l = Shaped(2, 2);
  l.set_weights_half(std::string(6, '\0'));
  // 6 bytes are 3 halves, one short of the 4 the 2x2 shape needs.
  EXPECT_EQ(Perceptron::ReadWeightsMatrix(&m, l), -1);  // 3 halves of 4

  l = Shaped(2, 2);
  for (int q : {1, 2, 3, 4}) l.add_weights_quantized(q);
  // A zero divisor is refused even with the right count of values.
  l.set_weights_divisor(0);
  EXPECT_EQ(Perceptron::ReadWeightsMatrix(&m, l), -1);
  l.set_weights_divisor(2);
  // With a valid divisor, a fifth value for 4 cells is refused.
  l.add_weights_quantized(5);
  EXPECT_EQ(Perceptron::ReadWeightsMatrix(&m, l), -1);

  l = Shaped(-1, 2);
  EXPECT_EQ(Perceptron::ReadWeightsMatrix(&m, l), -1);
  l = Shaped(0, 3);
  // A shape with zero rows is accepted and gives an empty matrix, unlike a negative row count.
  EXPECT_EQ(Perceptron::ReadWeightsMatrix(&m, l), 0);
  EXPECT_EQ(m.size(), 0);
}

}  // namespace
