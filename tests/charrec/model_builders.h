// Tiny layer messages built in code for the network tests.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "charrec/network.h"

namespace charrec_test {

using Layer = pb::Recognizer_NeuralNetworkLayer;

inline void SetSize(pb::Recognizer_NeuralNetworkLayer_Size* s, int width, int height) {
  s->set_width(width);
  s->set_height(height);
}

// Weights listed row by row; rows = outputs, columns = inputs.
inline Layer FullyConnected(const std::string& name, int rows, int cols,
                            const std::vector<float>& weights, const std::vector<float>& biases) {
  Layer l;
  l.set_name(name);
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  SetSize(l.mutable_weights_shape(), cols, rows);
  for (float w : weights) l.add_weights(w);
  for (float b : biases) l.add_biases(b);
  return l;
}

// A fully connected layer whose weights are all `w` and biases all 0.
inline Layer Dense(const std::string& name, int outputs, int inputs, float w = 0.5f) {
  return FullyConnected(name, outputs, inputs, std::vector<float>(size_t(outputs) * inputs, w),
                        std::vector<float>(size_t(outputs), 0.0f));
}

inline Layer Neuron(const std::string& name, int activation) {
  Layer l;
  l.set_name(name);
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_NEURON);
  l.set_activation(static_cast<pb::Recognizer_NeuralNetworkLayer_Activation>(activation));
  return l;
}

inline pb::Recognizer Model(std::initializer_list<Layer> layers) {
  pb::Recognizer m;
  m.mutable_feature_extractor()->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  m.mutable_feature_extractor()->set_grid_size_x(1);
  m.mutable_feature_extractor()->set_grid_size_y(1);
  m.set_alphabet("ab");
  for (const Layer& l : layers) *m.add_layers() = l;
  return m;
}

inline Perceptron::Vector Vec(std::initializer_list<float> v) {
  Perceptron::Vector out(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (float x : v) out[i++] = x;
  return out;
}

}  // namespace charrec_test
