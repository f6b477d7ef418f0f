// A tiny character network built in code for the field-line recogniser
// tests: the features are the image itself (a GV grid of the network's
// input size), then [0] an identity 1 x 1 convolution (a network cannot
// open with a neuron layer), [1] a 3 x 3 convolution of one map with
// padding 1, identity neurons up to the last layer and a fully connected
// layer onto the two classes "ab".
#pragma once

#include <random>
#include <string>
#include <vector>

#include "tests/charrec/model_builders.h"

namespace psp_test {

// A fixed, uneven kernel, so that shifted windows would show.
inline const std::vector<float>& Kernel() {
  static const std::vector<float> k = {0.11f, -0.27f, 0.31f, 0.52f, 1.07f,
                                       -0.43f, 0.19f, 0.23f, -0.61f};
  return k;
}

// `layers` counts all layers (at least 3): the two convolutions, identity
// neurons, the classifier.
inline std::string Network(int width, int height, int layers = 4) {
  using charrec_test::Layer;
  std::vector<Layer> list;
  list.push_back(charrec_test::ConvMessage({1, 1, 1, width, height, 1, 1, 0, 0, 1, 1}, {1.0f},
                                           {0.0f}));
  list.push_back(charrec_test::ConvMessage({1, 1, 1, width, height, 3, 3, 1, 1, 1, 1}, Kernel(),
                                           {0.05f}));
  for (int i = 2; i < layers - 1; ++i) list.push_back(charrec_test::Neuron("id", 2));
  std::vector<float> weights(static_cast<size_t>(2) * width * height);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.1f, 0.1f);
  for (float& w : weights) w = d(rng);
  list.push_back(charrec_test::FullyConnected("fc", 2, width * height, weights, {0.0f, 0.1f}));
  pb::Recognizer m = charrec_test::Model({});
  m.mutable_feature_extractor()->set_grid_size_x(width);
  m.mutable_feature_extractor()->set_grid_size_y(height);
  m.mutable_feature_extractor()->set_presmoothing_sigma_x(0);
  m.mutable_feature_extractor()->set_presmoothing_sigma_y(0);
  for (const Layer& l : list) *m.add_layers() = l;
  return m.SerializeAsString();
}

}  // namespace psp_test
