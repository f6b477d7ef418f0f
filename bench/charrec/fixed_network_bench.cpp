// The fixed-point network against the floating-point one on the same two
// character models: an MLP over a 16 x 16 feature grid and a small
// convolutional net over a 32 x 32 cell. Models are built in code with
// random weights; the output is read as a ratio per model.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "charrec/fixed_network.h"
#include "charrec/network.h"

namespace {

using Msg = pb::Recognizer_NeuralNetworkLayer;

void SetSize(pb::Recognizer_NeuralNetworkLayer_Size* s, int w, int h) {
  s->set_width(w);
  s->set_height(h);
}

// Each layer gets its own generator seeded by the caller, so its weights are the same on every run
// and do not depend on which layers were built before. Weights and biases are drawn uniformly from
// minus limit to limit.
void AddRandom(Msg* l, int weights, int biases, float limit, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-limit, limit);
  for (int i = 0; i < weights; ++i) l->add_weights(d(rng));
  for (int i = 0; i < biases; ++i) l->add_biases(d(rng));
}

// Width is the input count and height the output count, so rows times cols weights and one bias
// per output row.
Msg Dense(int rows, int cols, uint32_t seed) {
  Msg l;
  l.set_name("fc" + std::to_string(seed));
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  SetSize(l.mutable_weights_shape(), cols, rows);
  AddRandom(&l, rows * cols, rows, 0.1f, seed);
  return l;
}

Msg Neuron(int activation) {
  Msg l;
  l.set_name("n" + std::to_string(activation));
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_NEURON);
  // The integer is cast straight to the activation enum; the file's comments read 0 as tanh, 7 as
  // relu and 8 as softmax.
  l.set_activation(static_cast<pb::Recognizer_NeuralNetworkLayer_Activation>(activation));
  return l;
}

// With padding 2, stride 1 and a 5 x 5 filter, the output keeps the input's side: 32 + 4 - 5 + 1 =
// 32. The weight matrix has one row per filter and channels times 25 columns.
Msg Convolution(int channels, int filters, int side, uint32_t seed) {
  Msg l;
  l.set_name("conv" + std::to_string(seed));
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_CONVOLUTION);
  l.set_channels(channels);
  l.set_filters(filters);
  SetSize(l.mutable_padding(), 2, 2);
  SetSize(l.mutable_stride(), 1, 1);
  SetSize(l.mutable_input_size(), side, side);
  SetSize(l.mutable_filter_size(), 5, 5);
  SetSize(l.mutable_weights_shape(), filters, channels * 25);
  AddRandom(&l, channels * 25 * filters, filters, 0.1f, seed);
  return l;
}

// A 2 x 2 window with stride 2 and no padding halves the side, 32 to 16.
Msg MaxPool(int channels, int side) {
  Msg l;
  l.set_name("pool");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_POOLING);
  l.set_channels(channels);
  SetSize(l.mutable_padding(), 0, 0);
  SetSize(l.mutable_stride(), 2, 2);
  SetSize(l.mutable_input_size(), side, side);
  SetSize(l.mutable_window_size(), 2, 2);
  l.set_pooling(pb::Recognizer_NeuralNetworkLayer_Pooling_POOLING_MAXIMUM);
  return l;
}

pb::Recognizer Model(const std::vector<Msg>& layers) {
  pb::Recognizer m;
  m.mutable_feature_extractor()->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  m.mutable_feature_extractor()->set_grid_size_x(1);
  m.mutable_feature_extractor()->set_grid_size_y(1);
  m.set_alphabet("a");
  for (const Msg& l : layers) *m.add_layers() = l;
  // N = 10 for the fixed-point network; the floating-point one ignores it.
  m.mutable_layers(0)->set_fixed_point_width(pb::Recognizer_NeuralNetworkLayer_FixedPointWidth_FRACTION_BITS_10);
  return m;
}

// 256 grid features -> 128 tanh -> 64 classes, softmax.
pb::Recognizer Mlp() { return Model({Dense(128, 256, 1), Neuron(0), Dense(64, 128, 2), Neuron(8)}); }

// 32 x 32 -> conv 5x5 x8 -> relu -> pool -> conv 5x5 x16 -> relu -> pool ->
// 64 classes, softmax.
pb::Recognizer ConvNet() {
  // Sizes through the layers: 32 stays 32 after the padded convolution, pools to 16, stays 16
  // after the second convolution and pools to 8, so the dense layer takes 16 maps of 8 x 8, 1024
  // inputs.
  return Model({Convolution(1, 8, 32, 3), Neuron(7), MaxPool(8, 32), Convolution(8, 16, 16, 4),
                Neuron(7), MaxPool(16, 16), Dense(64, 16 * 8 * 8, 5), Neuron(8)});
}

Eigen::VectorXf Input(int n) {
  // A fixed seed, so both networks of a model see the same input values.
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  Eigen::VectorXf v(n);
  for (int i = 0; i < n; ++i) v[i] = d(rng);
  return v;
}

template <typename Net>
void Run(benchmark::State& state, const pb::Recognizer& model) {
  Net net;
  // Build returns 0 on success; any other value skips the benchmark before timing starts.
  if (net.Build(model, "") != 0) {
    state.SkipWithError("build failed");
    return;
  }
  // The input length comes from the built network rather than from the model, so it matches
  // whatever size the network derived.
  const Eigen::VectorXf input = Input(net.input_size);
  Eigen::VectorXf output;
  for (auto _ : state) {
    // A failing pass ends the benchmark with an error instead of timing a partial run.
    if (net.ApplyNetwork(input, &output, -1.0) != 0) {
      state.SkipWithError("apply failed");
      return;
    }
    benchmark::DoNotOptimize(output.data());
  }
}

void BM_MlpFloat(benchmark::State& state) { Run<Perceptron::Network>(state, Mlp()); }
void BM_MlpFixed16(benchmark::State& state) { Run<PerceptronFixed16::Network>(state, Mlp()); }
void BM_ConvNetFloat(benchmark::State& state) { Run<Perceptron::Network>(state, ConvNet()); }
void BM_ConvNetFixed16(benchmark::State& state) { Run<PerceptronFixed16::Network>(state, ConvNet()); }

BENCHMARK(BM_MlpFloat);
BENCHMARK(BM_MlpFixed16);
BENCHMARK(BM_ConvNetFloat);
BENCHMARK(BM_ConvNetFixed16);

}  // namespace
