// Tiny character models built in code for the card reader tests: GV features
// on a cols x rows grid (each the mean of one grid cell of the rectangle,
// 8-bit values over 255), one fully connected layer whose rows are glyph
// templates, and a softmax. Output k is the nearest-template score
// -gain * |f - t_k|^2 up to a term shared by all classes, so the softmax
// picks the template nearest to the features.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "charrec/recognizer.pb.h"
#include "image/core/rax_image.h"
#include "image/resample/resample.h"
#include "image/warp/image_utils.h"
#include "tests/cardreader/card_renderer.h"
#include "tests/charrec/model_builders.h"

namespace card_test {

// One template per class, each cols * rows grid values in [0, 1] row by
// row; `alphabet` holds one character per template, in class order.
inline std::string TemplateModel(int cols, int rows, const std::string& alphabet,
                                 const std::vector<std::vector<float>>& templates,
                                 float gain = 8.0f) {
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  fe->set_grid_size_x(cols);
  fe->set_grid_size_y(rows);
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  fe->set_resize_method(pb::Recognizer_FeatureExtractor_ResizeMethod_RM_SCALE);
  std::vector<float> weights;
  std::vector<float> biases;
  for (const std::vector<float>& t : templates) {
    float norm = 0.0f;
    for (float v : t) {
      weights.push_back(2.0f * gain * v);
      norm += v * v;
    }
    biases.push_back(-gain * norm);
  }
  *m.add_layers() = charrec_test::FullyConnected("templates", static_cast<int>(templates.size()),
                                                 cols * rows, weights, biases);
  *m.add_layers() = charrec_test::Neuron(
      "softmax", pb::Recognizer_NeuralNetworkLayer_Activation_ACTIVATION_SOFTMAX);
  m.set_alphabet(alphabet);
  return m.SerializeAsString();
}

// The grid values a GV model sees for the whole of `image` (8-bit): the
// image over 255, box-averaged down to cols x rows, row by row.
inline std::vector<float> GridValues(const RaxImg& image, int cols, int rows) {
  RaxImg real{};
  RaxImgGuard real_guard(&real);
  RaxImg grid{};
  RaxImgGuard grid_guard(&grid);
  std::vector<float> out;
  if (vl::utils::ConvertImageToFloat(&real, &image) < 0 ||
      NewRaxImagePrototype(&grid, cols, rows, 1, TYP_REAL32) < 0 ||
      ScaleImage(&grid, &real, QO_PIXEL) < 0)
    return out;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      out.push_back(reinterpret_cast<const float*>(grid.pScan0 + int64_t{y} * grid.stride)[x]);
  return out;
}

// A template model reading the renderer's glyphs of `font`: one class per
// character of `alphabet` (the space a blank cell), each template the grid
// values of the glyph's whole cell.
inline std::string GlyphModel(const std::string& alphabet, const GlyphFont& font, bool embossed,
                              int cols = 5, int rows = 7, float gain = 8.0f) {
  std::vector<std::vector<float>> templates;
  for (char c : alphabet)
    templates.push_back(GridValues(*RenderGlyphCell(c, font, embossed).Get(), cols, rows));
  return TemplateModel(cols, rows, alphabet, templates, gain);
}

// A model that answers the same probabilities for every rectangle: one
// class per character of `alphabet`, a 1 x 1 grid, zero weights, the
// probabilities as biases and no softmax.
inline std::string ConstantModel(const std::string& alphabet,
                                 const std::vector<float>& probabilities) {
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  fe->set_grid_size_x(1);
  fe->set_grid_size_y(1);
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  fe->set_resize_method(pb::Recognizer_FeatureExtractor_ResizeMethod_RM_SCALE);
  const int n = static_cast<int>(probabilities.size());
  *m.add_layers() = charrec_test::FullyConnected(
      "constant", n, 1, std::vector<float>(size_t(n), 0.0f), probabilities);
  m.set_alphabet(alphabet);
  return m.SerializeAsString();
}

}  // namespace card_test
