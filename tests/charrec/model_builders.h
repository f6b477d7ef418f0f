// Tiny layer messages built in code for the network tests.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "charrec/network.h"

namespace charrec_test {

using Layer = pb::Recognizer_NeuralNetworkLayer;

// Writes width before height, so a matrix of rows by cols is passed here as (cols, rows).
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
  // The shape's width holds the input count and its height the output count; weights and biases
  // are then copied in the order given.
  SetSize(l.mutable_weights_shape(), cols, rows);
  for (float w : weights) l.add_weights(w);
  for (float b : biases) l.add_biases(b);
  return l;
}

// A fully connected layer whose weights are all `w` and biases all 0.
inline Layer Dense(const std::string& name, int outputs, int inputs, float w = 0.5f) {
  // The product is taken in size_t. Dense("d", 2, 4) gives eight weights of 0.5 and two zero
  // biases.
  return FullyConnected(name, outputs, inputs, std::vector<float>(size_t(outputs) * inputs, w),
                        std::vector<float>(size_t(outputs), 0.0f));
}

inline Layer Neuron(const std::string& name, int activation) {
  Layer l;
  l.set_name(name);
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_NEURON);
  // The int is cast straight to the enum, so callers pass raw activation numbers.
  l.set_activation(static_cast<pb::Recognizer_NeuralNetworkLayer_Activation>(activation));
  return l;
}

struct ConvShape {
  int maps, filters, groups, in_w, in_h, fw, fh, pad_x, pad_y, stride_x, stride_y;
};

// Weights column m = output map, row c' * fh * fw + fy * fw + fx (c' the map
// within the group), as the model stores them.
inline Layer ConvMessage(const ConvShape& s, const std::vector<float>& weights,
                         const std::vector<float>& biases) {
  Layer l;
  l.set_name("conv");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_CONVOLUTION);
  l.set_channels(s.maps);
  l.set_filters(s.filters);
  // A single-group layer leaves the groups field unset.
  if (s.groups != 1) l.set_groups(s.groups);
  SetSize(l.mutable_padding(), s.pad_x, s.pad_y);
  SetSize(l.mutable_stride(), s.stride_x, s.stride_y);
  SetSize(l.mutable_input_size(), s.in_w, s.in_h);
  SetSize(l.mutable_filter_size(), s.fw, s.fh);
  // Width is groups * filters columns and height fh * fw * maps / groups rows. For maps 4, groups
  // 2, filters 3 and a 3 x 3 filter this gives width 6 and height 18.
  SetSize(l.mutable_weights_shape(), s.groups * s.filters, s.fh * s.fw * s.maps / s.groups);
  for (float w : weights) l.add_weights(w);
  for (float b : biases) l.add_biases(b);
  return l;
}

inline Layer PoolMessage(int kind, int maps, int in_w, int in_h, int win_w, int win_h, int pad,
                         int stride) {
  Layer l;
  l.set_name("pool");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_POOLING);
  l.set_channels(maps);
  // Padding and stride are the same in x and y.
  SetSize(l.mutable_padding(), pad, pad);
  SetSize(l.mutable_stride(), stride, stride);
  SetSize(l.mutable_input_size(), in_w, in_h);
  SetSize(l.mutable_window_size(), win_w, win_h);
  l.set_pooling(static_cast<pb::Recognizer_NeuralNetworkLayer_Pooling>(kind));
  return l;
}

// Starts from a 1 x 1 grid and the alphabet "ab", which the message requires, then copies the
// layers in list order.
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
  // The result has the list's length and keeps its order.
  Perceptron::Vector out(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (float x : v) out[i++] = x;
  return out;
}

}  // namespace charrec_test
