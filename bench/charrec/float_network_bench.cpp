// Forward passes of two small character networks against the bare Eigen
// products they are made of, to show the network's own overhead.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "charrec/network.h"

namespace {

using Layer = pb::Recognizer_NeuralNetworkLayer;
using Perceptron::Matrix;
using Perceptron::Vector;

std::mt19937& Rng() {
  // One generator for the whole file; each benchmark draws from it when it runs, and a benchmark
  // body may run several times while iteration counts are chosen, so the exact weights depend on
  // the order and number of runs. Only timing is measured, so the values do not matter.
  static std::mt19937 rng(1);
  return rng;
}

float Rand() { return std::uniform_real_distribution<float>(-0.5f, 0.5f)(Rng()); }

void SetSize(pb::Recognizer_NeuralNetworkLayer_Size* s, int w, int h) {
  s->set_width(w);
  s->set_height(h);
}

Layer Dense(int outputs, int inputs) {
  Layer l;
  l.set_name("fc");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  // Width is the input count and height the output count; Dense(128, 256) has 32768 weights and
  // 128 biases.
  SetSize(l.mutable_weights_shape(), inputs, outputs);
  for (int k = 0; k < outputs * inputs; ++k) l.add_weights(Rand());
  for (int k = 0; k < outputs; ++k) l.add_biases(Rand());
  return l;
}

Layer Neuron(int activation) {
  Layer l;
  l.set_name("act");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_NEURON);
  l.set_activation(static_cast<pb::Recognizer_NeuralNetworkLayer_Activation>(activation));
  return l;
}

// With no padding and stride 1, the output side is in - f + 1: a 16 x 16 input with a 5 x 5 filter
// gives 12 x 12.
Layer Conv(int maps, int filters, int in, int f) {
  Layer l;
  l.set_name("conv");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_CONVOLUTION);
  l.set_channels(maps);
  l.set_filters(filters);
  SetSize(l.mutable_padding(), 0, 0);
  SetSize(l.mutable_stride(), 1, 1);
  SetSize(l.mutable_input_size(), in, in);
  SetSize(l.mutable_filter_size(), f, f);
  SetSize(l.mutable_weights_shape(), filters, maps * f * f);
  for (int k = 0; k < filters * maps * f * f; ++k) l.add_weights(Rand());
  for (int k = 0; k < filters; ++k) l.add_biases(Rand());
  return l;
}

// A 2 x 2 window with stride 2 halves the side: 12 becomes 6.
Layer MaxPool(int maps, int in) {
  Layer l;
  l.set_name("pool");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_POOLING);
  l.set_channels(maps);
  SetSize(l.mutable_padding(), 0, 0);
  SetSize(l.mutable_stride(), 2, 2);
  SetSize(l.mutable_input_size(), in, in);
  SetSize(l.mutable_window_size(), 2, 2);
  l.set_pooling(pb::Recognizer_NeuralNetworkLayer_Pooling_POOLING_MAXIMUM);
  return l;
}

// No feature extractor or alphabet is set; Build takes the network from the layers alone.
pb::Recognizer Model(std::vector<Layer> layers) {
  pb::Recognizer m;
  for (Layer& l : layers) *m.add_layers() = l;
  return m;
}

Vector RandomVector(int n) {
  Vector v(n);
  for (int k = 0; k < n; ++k) v[k] = Rand();
  return v;
}

Matrix RandomMatrix(int r, int c) {
  Matrix m(r, c);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = Rand();
  return m;
}

// 16 x 16 cell -> 128 tanh -> 64 tanh -> 40 softmax.
void BM_MlpForward(benchmark::State& state) {
  Perceptron::Network net;
  if (net.Build(Model({Dense(128, 256), Neuron(0), Dense(64, 128), Neuron(0), Dense(40, 64), Neuron(8)}), "") != 0) {
    state.SkipWithError("build failed");
    return;
  }
  const Vector in = RandomVector(256);
  Vector out;
  for (auto _ : state) {
    net.ApplyNetwork(in, &out, -1);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MlpForward);

void BM_MlpEigenProducts(benchmark::State& state) {
  // The same three weight shapes as the network's dense layers, so the gap between this benchmark
  // and BM_MlpForward is what the network adds around the products: activations, softmax and its
  // own bookkeeping.
  const Matrix w1 = RandomMatrix(128, 256), w2 = RandomMatrix(64, 128), w3 = RandomMatrix(40, 64);
  const Vector b1 = RandomVector(128), b2 = RandomVector(64), b3 = RandomVector(40);
  const Vector in = RandomVector(256);
  Vector h1(128), h2(64), out(40);
  for (auto _ : state) {
    h1.noalias() = w1 * in + b1;
    h2.noalias() = w2 * h1 + b2;
    out.noalias() = w3 * h2 + b3;
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MlpEigenProducts);

// 1 x 16 x 16 -> conv 5x5 x8 (12 x 12) -> tanh -> max pool 2 (6 x 6)
// -> conv 3x3 x16 (4 x 4) -> tanh -> 40 fully connected -> softmax.
void BM_ConvNetForward(benchmark::State& state) {
  Perceptron::Network net;
  // Sizes: 16 x 16 gives 12 x 12 after the 5 x 5 convolution, pools to 6 x 6, gives 4 x 4 after
  // the 3 x 3 one, and 16 maps of 4 x 4 are the 256 inputs of the dense layer.
  if (net.Build(Model({Conv(1, 8, 16, 5), Neuron(0), MaxPool(8, 12), Conv(8, 16, 6, 3), Neuron(0),
                       Dense(40, 256), Neuron(8)}),
                "") != 0) {
    state.SkipWithError("build failed");
    return;
  }
  const Vector in = RandomVector(256);
  Vector out;
  for (auto _ : state) {
    net.ApplyNetwork(in, &out, -1);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ConvNetForward);

// The three products of the convolutional net on ready-made patch matrices.
void BM_ConvNetEigenProducts(benchmark::State& state) {
  // Patch-matrix shapes: 8 filters times 25 taps (5 x 5) against 144 positions (12 x 12); then 16
  // filters times 72 taps (8 maps of 3 x 3) against 16 positions (4 x 4).
  const Matrix k1 = RandomMatrix(8, 25), p1 = RandomMatrix(25, 144);
  const Matrix k2 = RandomMatrix(16, 72), p2 = RandomMatrix(72, 16);
  const Matrix w3 = RandomMatrix(40, 256);
  const Vector in3 = RandomVector(256);
  Matrix r1(8, 144), r2(16, 16);
  Vector out(40);
  // Only the products are timed, without biases, activations, pooling or building the patch
  // matrices, so BM_ConvNetForward's extra time covers everything else the network does.
  for (auto _ : state) {
    r1.noalias() = k1 * p1;
    r2.noalias() = k2 * p2;
    out.noalias() = w3 * in3;
    benchmark::DoNotOptimize(r1.data());
    benchmark::DoNotOptimize(r2.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ConvNetEigenProducts);

}  // namespace
