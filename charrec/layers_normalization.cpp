// Local response normalisation within maps and across maps.
#include <algorithm>
#include <cmath>

#include "charrec/detail/layer_checks.h"
#include "charrec/layers.h"

namespace Perceptron {
namespace {

// The settings both normalisations share. 0 or -1.
int ReadNormalization(const LayerMessage& layer, AbstractLayer* l, double* alpha, double* beta) {
  // Input and output share channels and input_size. alpha and beta are the two biases, in that
  // order. On -1 the layer may be partly filled.
  if (!layer.has_name()) return -1;
  l->name = layer.name();
  if (layer.biases_size() != 2) return -1;
  l->input_maps = l->output_maps = layer.channels();
  l->input_width = l->output_width = layer.input_size().width();
  l->input_height = l->output_height = layer.input_size().height();
  if (l->input_maps < 0 || !detail::NotNegative(l->input_width, l->input_height)) return -1;
  if (!detail::SizesFit(*l)) return -1;
  *alpha = static_cast<double>(layer.biases(0));
  *beta = static_cast<double>(layer.biases(1));
  return 0;
}

}  // namespace

int LayerResponseNormalization::Init(const LayerMessage& layer, const std::string& /*aux*/) {
  if (ReadNormalization(layer, this, &alpha, &beta) < 0) return -1;
  window_width = layer.window_size().width();
  window_height = layer.window_size().height();
  if (!detail::NotNegative(window_width, window_height)) return -1;
  // The area is formed in 64 bits so that a product beyond int32 is refused.
  const int64_t area = static_cast<int64_t>(window_width) * window_height;
  if (area > INT32_MAX) return -1;
  window_area = static_cast<int32_t>(area);
  return 0;
}

int LayerResponseNormalization::Forward(Vector* vector, double /*scale*/) const {
  if (!vector || vector->size() != InputSize()) return -1;
  // Sums read from the copy, so values already normalised never feed a neighbour's sum.
  const Vector copy = *vector;
  const int W = input_width;
  const int H = input_height;
  // The window spans x-hw..x+hw. A width of 4 therefore covers five columns, and it is clipped at
  // the map's edges.
  const int hw = window_width / 2;
  const int hh = window_height / 2;
  const int64_t plane = static_cast<int64_t>(W) * H;
  for (int m = 0; m < input_maps; ++m) {
    const float* src = copy.data() + m * plane;
    float* dst = vector->data() + m * plane;
    for (int y = 0; y < H; ++y) {
      const int y0 = std::max(y - hh, 0);
      const int y1 = std::min(y + hh, H - 1);
      for (int x = 0; x < W; ++x) {
        const int x0 = std::max(x - hw, 0);
        const int x1 = std::min(x + hw, W - 1);
        float s = 0.0f;
        for (int yy = y0; yy <= y1; ++yy)
          for (int xx = x0; xx <= x1; ++xx) {
            const float v = src[static_cast<int64_t>(yy) * W + xx];
            s += v * v;
          }
        // The divisor uses the full window_area even where the window is clipped. Example: a sum
        // of 900 with alpha 1e-4 and area 9 gives 1.01, raised to beta.
        const double d = std::pow(static_cast<double>(s) * alpha / window_area + 1.0, beta);
        const int64_t at = static_cast<int64_t>(y) * W + x;
        dst[at] = static_cast<float>(static_cast<double>(src[at]) / d);
      }
    }
  }
  return 0;
}

int LayerResponseNormalizationAcrossMaps::Init(const LayerMessage& layer,
                                               const std::string& /*aux*/) {
  if (ReadNormalization(layer, this, &alpha, &beta) < 0) return -1;
  // The number of neighbouring maps is taken from the window's height.
  window_maps = layer.window_size().height();
  if (window_maps < 0) return -1;
  return 0;
}

int LayerResponseNormalizationAcrossMaps::Forward(Vector* vector, double /*scale*/) const {
  if (!vector || vector->size() != InputSize()) return -1;
  const Vector copy = *vector;
  const int C = input_maps;
  // Map k sums maps k-half..k+half, clipped to 0..C-1. Example: with C = 5 and a window of 3, map
  // 0 sums maps 0 and 1.
  const int half = window_maps / 2;
  const int64_t plane = static_cast<int64_t>(input_width) * input_height;
  for (int k = 0; k < C; ++k) {
    const int k0 = std::max(k - half, 0);
    const int k1 = std::min(k + half, C - 1);
    for (int64_t p = 0; p < plane; ++p) {
      float s = 0.0f;
      for (int kk = k0; kk <= k1; ++kk) {
        const float v = copy[kk * plane + p];
        s += v * v;
      }
      // The sum is divided by window_maps even where clipping left fewer maps in the window.
      const double d = std::pow(static_cast<double>(s) * alpha / window_maps + 1.0, beta);
      (*vector)[k * plane + p] = static_cast<float>(static_cast<double>(copy[k * plane + p]) / d);
    }
  }
  return 0;
}

}  // namespace Perceptron
