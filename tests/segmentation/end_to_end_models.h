// Tiny boundary-score networks built in code for the end-to-end segmentator
// tests, and the settings that load them from memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "charrec/recognizer.pb.h"

namespace segm_test {

// A model whose features are the grey values of a cols x 1 grid (each the
// mean of one column of the image scaled to `cols` columns, 8-bit values
// over 255) followed by one fully connected layer with the given weights
// (rows = outputs) and zero biases. The alphabet has one unit per output.
inline std::string GridModel(int cols, const std::vector<std::vector<float>>& weights) {
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  fe->set_grid_size_x(cols);
  fe->set_grid_size_y(1);
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  fe->set_resize_method(pb::Recognizer_FeatureExtractor_ResizeMethod_RM_SCALE);
  auto* layer = m.add_layers();
  layer->set_name("dense");
  layer->set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  layer->mutable_weights_shape()->set_width(cols);
  layer->mutable_weights_shape()->set_height(static_cast<int>(weights.size()));
  for (const auto& row : weights)
    for (float w : row) layer->add_weights(w);
  for (size_t r = 0; r < weights.size(); ++r) layer->add_biases(0.0f);
  m.set_alphabet(std::string(weights.size(), 'x'));
  return m.SerializeAsString();
}

// Output k = input picks[k].
inline std::string PickModel(int inputs, const std::vector<int>& picks) {
  std::vector<std::vector<float>> w(picks.size(), std::vector<float>(size_t(inputs), 0.0f));
  for (size_t k = 0; k < picks.size(); ++k) w[k][size_t(picks[k])] = 1.0f;
  return GridModel(inputs, w);
}

// The column means of an image `cols` wide, passed through unchanged.
inline std::string ColumnModel(int cols) {
  std::vector<int> picks;
  for (int i = 0; i < cols; ++i) picks.push_back(i);
  return PickModel(cols, picks);
}

// Settings of an end-to-end segmentator over the model files "conv.pb",
// "rnn.pb" and "post.pb"; `extra` is spliced in before the closing brace.
inline std::string EndToEndSettings(int wing, double threshold, double sigma, bool autocontrast,
                                    const std::string& rnn = R"({"enabled": false})",
                                    const std::string& post_rnn = R"({"enabled": false})",
                                    const std::string& extra = "") {
  return "{\"vertical_expansion_wing\": " + std::to_string(wing) +
         ", \"filter_threshold\": " + std::to_string(threshold) +
         ", \"blur_sigma\": " + std::to_string(sigma) +
         ", \"autocontrast\": " + (autocontrast ? "true" : "false") +
         ", \"convnet_path\": \"conv.pb\", \"rnn\": " + rnn + ", \"post_rnn\": " + post_rnn +
         extra + "}";
}

}  // namespace segm_test
