// Checks shared by the layers' Init.
#pragma once

#include <cstdint>
#include <limits>

#include "charrec/network.h"

namespace Perceptron {
namespace detail {

// Whether the layer's sizes give vector lengths an int32 can hold, so that
// InputSize and OutputSize never overflow. Shapes of -1 (a neuron layer)
// pass.
inline bool SizesFit(const AbstractLayer& l) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const int64_t in = static_cast<int64_t>(l.input_width) * l.input_height;
  const int64_t out = static_cast<int64_t>(l.output_width) * l.output_height;
  if (in > kMax || in < -kMax || out > kMax || out < -kMax) return false;
  const int64_t in_all = in * l.input_maps;
  const int64_t out_all = out * l.output_maps;
  return in_all <= kMax && in_all >= -kMax && out_all <= kMax && out_all >= -kMax;
}

// Whether a size read from a message is usable as a count: not negative.
inline bool NotNegative(int32_t a, int32_t b) { return a >= 0 && b >= 0; }

}  // namespace detail
}  // namespace Perceptron
