/*
 * Implements a pooling layer that slides a padded, strided window over each map of a map-major,
 * row-major input and keeps the average, maximum or minimum of the cells the window covers. Init
 * reads and checks the message's sizes and counts window positions per axis with CountWindows. For
 * each output cell it then stores the first input row and column and how many rows and columns of
 * the window fall inside the unpadded input. Forward reads only these tables and the per-map
 * offsets, so Init must succeed before any Forward call.
 */
#include <algorithm>
#include <iostream>

#include "charrec/detail/layer_checks.h"
#include "charrec/layers.h"

namespace Perceptron {
namespace {

// Number of window positions along one axis: the last window may stick out
// past the padded border.
int64_t CountWindows(int64_t padded, int64_t window, int64_t stride) {
  // Counts the window at 0, plus one for each further start that still begins before the window
  // would reach the end. For example, padded 6, window 3 and stride 2 give starts 0, 2 and 4, so 3
  // windows, and the window at 4 reaches one cell past the border. A window larger than the padded
  // size still gives 1.
  int64_t n = 1;
  for (int64_t s = 0; s + window < padded; s += stride) ++n;
  return n;
}

}  // namespace

int LayerPooling::Init(const LayerMessage& layer, const std::string& /*aux*/) {
  if (!layer.has_name()) return -1;
  name = layer.name();
  if (!layer.has_channels() || !layer.has_padding() || !layer.has_stride() ||
      !layer.has_input_size() || !layer.has_window_size() || !layer.has_pooling())
    return -1;
  maps = layer.channels();
  padding_x = layer.padding().width();
  padding_y = layer.padding().height();
  stride_x = layer.stride().width();
  stride_y = layer.stride().height();
  in_width = layer.input_size().width();
  in_height = layer.input_size().height();
  window_width = layer.window_size().width();
  window_height = layer.window_size().height();
  // Message codes 0, 1 and 2 pick average, maximum and minimum; any other code fails Init with -1.
  switch (layer.pooling()) {
    case 0: pool_kind = kAverage; break;
    case 1: pool_kind = kMaximum; break;
    case 2: pool_kind = kMinimum; break;
    default: return -1;
  }
  // A zero stride would keep CountWindows from ever ending, so it is refused before the counts are
  // made.
  if (stride_x <= 0 || stride_y <= 0) {
    std::cerr << "Wrong stride" << std::endl;
    return -1;
  }
  if (maps < 0 || !detail::NotNegative(padding_x, padding_y) ||
      !detail::NotNegative(in_width, in_height) || window_width < 1 || window_height < 1)
    return -1;

  // Sizes are added in 64 bits so that a large padding cannot overflow before the INT32_MAX check
  // below.
  const int64_t ow = CountWindows(in_width + 2 * int64_t{padding_x}, window_width, stride_x);
  const int64_t oh = CountWindows(in_height + 2 * int64_t{padding_y}, window_height, stride_y);
  if (ow > INT32_MAX || oh > INT32_MAX) return -1;
  out_width = static_cast<int32_t>(ow);
  out_height = static_cast<int32_t>(oh);
  input_width = in_width;
  input_height = in_height;
  output_width = out_width;
  output_height = out_height;
  input_maps = output_maps = maps;
  if (!detail::SizesFit(*this)) return -1;

  output_offsets.resize(maps);
  input_offsets.resize(maps);
  // Each map's plane starts at c times the plane size, in input and output alike, because the maps
  // are stored one after another.
  for (int c = 0; c < maps; ++c) {
    output_offsets[c] = c * out_width * out_height;
    input_offsets[c] = c * in_width * in_height;
  }

  // Clipped extent along one axis; 0 cells when the window misses the input.
  auto clip = [](int64_t start, int64_t window, int64_t size, int32_t* first, int32_t* count) {
    // The part before 0 and the part past size are trimmed from the window. Start -1, window 3,
    // size 5 gives 3 - 1 + 0 = 2 cells from 0. Start 6 gives 3 + 0 - 4 = -1, which is clamped to 0
    // cells.
    const int64_t n = window + std::min<int64_t>(start, 0) + std::min<int64_t>(size - (start + window), 0);
    *first = static_cast<int32_t>(std::max<int64_t>(start, 0));
    *count = static_cast<int32_t>(std::max<int64_t>(n, 0));
  };
  first_column.assign(out_height, std::vector<int32_t>(out_width));
  // Copies the zeroed out_height by out_width shape to the other three tables before they are
  // filled.
  first_row = row_count = column_count = first_column;
  for (int i = 0; i < out_height; ++i) {
    for (int j = 0; j < out_width; ++j) {
      // Output column j's window starts at j * stride_x - padding_x in input coordinates, which is
      // negative while the window overlaps the left padding.
      clip(static_cast<int64_t>(j) * stride_x - padding_x, window_width, in_width, &first_column[i][j],
           &column_count[i][j]);
      clip(static_cast<int64_t>(i) * stride_y - padding_y, window_height, in_height, &first_row[i][j],
           &row_count[i][j]);
    }
  }
  return 0;
}

int LayerPooling::Forward(Vector* vector, double /*scale*/) const {
  if (!vector || vector->size() != InputSize()) return -1;
  Vector out(OutputSize());
  // The average divides by the full window area, not by the covered cells, so padding and cells
  // past the border count as zeros; a 2x2 window covering the single value 8 gives 2.
  const float area = static_cast<float>(window_width) * static_cast<float>(window_height);
  for (int c = 0; c < maps; ++c) {
    const float* in = vector->data() + input_offsets[c];
    for (int i = 0; i < out_height; ++i) {
      for (int j = 0; j < out_width; ++j) {
        const int rows = row_count[i][j];
        const int cols = column_count[i][j];
        const float* w = in + static_cast<int64_t>(first_row[i][j]) * in_width + first_column[i][j];
        float r = 0.0f;
        // A window that covers no input cell outputs 0 for every pool kind.
        if (rows > 0 && cols > 0) {
          if (pool_kind == kAverage) {
            float sum = 0.0f;
            for (int y = 0; y < rows; ++y)
              for (int x = 0; x < cols; ++x) sum += w[static_cast<int64_t>(y) * in_width + x];
            r = sum / area;
          } else {
            // Maximum and minimum start from the window's first value and
            // replace it only by a strictly better one.
            r = w[0];
            const bool maximum = pool_kind == kMaximum;
            for (int y = 0; y < rows; ++y)
              for (int x = 0; x < cols; ++x) {
                const float v = w[static_cast<int64_t>(y) * in_width + x];
                if (maximum ? v > r : v < r) r = v;
              }
          }
        }
        out[output_offsets[c] + static_cast<int64_t>(i) * out_width + j] = r;
      }
    }
  }
  // Swapping gives the caller's vector the output length and values, and the old input is freed
  // together with out.
  vector->swap(out);
  return 0;
}

void LayerPooling::Describe(int32_t d[kDescriptionWords]) const {
  // The filter words are written as 0, so the window size is not reported here.
  const int32_t words[kDescriptionWords] = {input_width, input_height, output_width, output_height,
                                            padding_x,   padding_y,    0,            0,
                                            stride_x,    stride_y,     input_maps,   output_maps};
  std::copy(words, words + kDescriptionWords, d);
}

}  // namespace Perceptron
