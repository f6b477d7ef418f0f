#include <algorithm>
#include <iostream>

#include "charrec/detail/layer_checks.h"
#include "charrec/layers.h"

namespace Perceptron {
namespace {

int Report(const char* text) {
  std::cerr << text << std::endl;
  return -1;
}

}  // namespace

int LayerConvolution::Init(const LayerMessage& layer, const std::string& /*aux*/) {
  if (!layer.has_name()) return -1;
  name = layer.name();
  if (!layer.has_channels() || !layer.has_filters() || !layer.has_padding() ||
      !layer.has_stride() || !layer.has_input_size() || !layer.has_filter_size())
    return -1;
  maps = layer.channels();
  filters = layer.filters();
  padding_x = layer.padding().width();
  padding_y = layer.padding().height();
  stride_x = layer.stride().width();
  stride_y = layer.stride().height();
  in_width = layer.input_size().width();
  in_height = layer.input_size().height();
  filter_width = layer.filter_size().width();
  filter_height = layer.filter_size().height();
  groups = layer.has_groups() ? layer.groups() : 1;
  // Shapes the kernel could not be built from or run on: no groups (a
  // division by zero), groups that split the maps unevenly, filters that do
  // not exist.
  if (groups < 1 || maps < 1 || maps % groups != 0 || filters < 1) return -1;
  if (!detail::NotNegative(padding_x, padding_y) || !detail::NotNegative(in_width, in_height) ||
      filter_width < 1 || filter_height < 1)
    return -1;

  const int status = ReadWeightsMatrix(&kernel, layer);
  if (status < 0) return status;
  const int64_t filter_length = static_cast<int64_t>(filter_height) * maps * filter_width / groups;
  const int64_t output_maps64 = static_cast<int64_t>(groups) * filters;
  if (kernel.rows() != filter_length) return Report("Wrong filter size");
  if (kernel.cols() != output_maps64) return Report("Wrong filter count");

  map_biases = Eigen::Map<const Vector>(layer.biases().data(), layer.biases_size());
  if (stride_x <= 0 || stride_y <= 0) return Report("Wrong stride");
  // Every output map needs its bias.
  if (map_biases.size() < output_maps64) return -1;

  const int64_t span_x = static_cast<int64_t>(in_width) + 2 * int64_t{padding_x} - filter_width + 1;
  const int64_t span_y = static_cast<int64_t>(in_height) + 2 * int64_t{padding_y} - filter_height + 1;
  // A filter larger than the padded input has no output position.
  if (span_x < 1 || span_y < 1) return -1;
  const int64_t ow = span_x / stride_x;
  const int64_t oh = span_y / stride_y;
  if (ow > INT32_MAX || oh > INT32_MAX || output_maps64 > INT32_MAX) return -1;
  out_width = static_cast<int32_t>(ow);
  out_height = static_cast<int32_t>(oh);

  input_width = in_width;
  input_height = in_height;
  output_width = out_width;
  output_height = out_height;
  input_maps = maps;
  output_maps = static_cast<int32_t>(output_maps64);
  if (!detail::SizesFit(*this)) return -1;

  // The message's column m lists output map m's weights by input map of its
  // group, filter row, filter column; the kernel's row m lists them by filter
  // row, filter column, input map, with zeros for the other groups' maps.
  const Matrix weights = kernel;
  const int64_t positions = static_cast<int64_t>(filter_height) * filter_width;
  const int64_t kernel_cols = positions * maps;
  if (kernel_cols > INT32_MAX) return -1;
  const int maps_per_group = maps / groups;
  kernel = Matrix::Zero(output_maps, kernel_cols);
  for (int a = 0; a < groups; ++a) {
    for (int f = 0; f < filters; ++f) {
      const int m = a * filters + f;
      for (int c = 0; c < maps_per_group; ++c) {
        const int map = a * maps_per_group + c;
        for (int64_t pos = 0; pos < positions; ++pos)
          kernel(m, pos * maps + map) = weights(c * positions + pos, m);
      }
    }
  }

  const int64_t plane = static_cast<int64_t>(out_width) * out_height;
  bias_plane.resize(OutputSize());
  for (int m = 0; m < output_maps; ++m) bias_plane.segment(m * plane, plane).setConstant(map_biases[m]);
  return 0;
}

int LayerConvolution::Forward(Vector* vector, double /*scale*/) const {
  if (!vector || vector->size() != InputSize()) return -1;
  const int64_t positions = static_cast<int64_t>(out_width) * out_height;
  const int64_t in_plane = static_cast<int64_t>(in_width) * in_height;
  const float* in = vector->data();

  // The patch matrix: column p = i * out_width + j holds, for each filter row
  // and column and each input map (map fastest), the input value under that
  // tap, 0 in the padding. Read straight from the planar input, this equals
  // padding the interleaved image and copying maps * filter_width values per
  // filter row.
  Matrix patches(kernel.cols(), positions);
  for (int i = 0; i < out_height; ++i) {
    for (int j = 0; j < out_width; ++j) {
      const int64_t p = static_cast<int64_t>(i) * out_width + j;
      int64_t k = 0;
      for (int dy = 0; dy < filter_height; ++dy) {
        const int64_t y = static_cast<int64_t>(i) * stride_y + dy - padding_y;
        const bool row_inside = y >= 0 && y < in_height;
        for (int dx = 0; dx < filter_width; ++dx) {
          const int64_t x = static_cast<int64_t>(j) * stride_x + dx - padding_x;
          const bool inside = row_inside && x >= 0 && x < in_width;
          for (int c = 0; c < maps; ++c, ++k)
            patches(k, p) = inside ? in[c * in_plane + y * in_width + x] : 0.0f;
        }
      }
    }
  }

  // One row per output map: row-major, this is already the planar layout.
  Matrix result = kernel * patches;
  Vector out = Eigen::Map<const Vector>(result.data(), result.size()) + bias_plane;
  vector->swap(out);
  return 0;
}

void LayerConvolution::Describe(int32_t d[kDescriptionWords]) const {
  const int32_t words[kDescriptionWords] = {input_width, input_height, output_width, output_height,
                                            padding_x,   padding_y,    filter_width, filter_height,
                                            stride_x,    stride_y,     input_maps,   output_maps};
  std::copy(words, words + kDescriptionWords, d);
}

}  // namespace Perceptron
