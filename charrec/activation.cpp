/*
 * Apply selects one transform by kind and overwrites the caller's buffer in place. Each maps a
 * scalar function over every element, while the softmax needs the whole buffer at once.
 */
#include "charrec/activation.h"

#include <cmath>

namespace Perceptron {
namespace {

// Each step is spelled out so the float / double boundaries stay where the
// trained models expect them.
inline float Tanh(float x) {
  // Computes tanh as 2 / (1 + e^(-2x)) - 1. For large negative x the float cast of exp becomes
  // infinity, giving 2/inf - 1 = -1, so the result still saturates.
  const float e = static_cast<float>(std::exp(static_cast<double>(x * -2.0f)));
  return 2.0f / (e + 1.0f) - 1.0f;
}

inline float Sigmoid(float x) {
  // The same overflow for large negative x yields 1/inf = 0.
  const float e = static_cast<float>(std::exp(static_cast<double>(-x)));
  return 1.0f / (e + 1.0f);
}

template <typename F>
void Each(float* v, int64_t n, F f) {
  for (int64_t i = 0; i < n; ++i) v[i] = f(v[i]);
}

void Softmax(float* v, int64_t n, double param, double scale) {
  if (n <= 0) return;
  double c = param;
  // A non-positive scale leaves c at param. Example: param 1 and scale 2 give c = 2, sharpening
  // the distribution.
  if (scale > 0) c = c * scale;
  float m = v[0];
  for (int64_t i = 1; i < n; ++i)
    if (v[i] > m) m = v[i];
  // For positive c, subtracting the maximum keeps every exponent at or below 0, so exp cannot
  // overflow. The shift cancels in the ratio.
  for (int64_t i = 0; i < n; ++i) v[i] = v[i] - m;
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += std::exp(static_cast<double>(v[i]) * c);
  // Example: inputs 1 and 2 with c = 1 become 0.269 and 0.731.
  for (int64_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(std::exp(static_cast<double>(v[i]) * c) / sum);
}

}  // namespace

void Activation::Apply(float* v, int64_t n, double scale) const {
  switch (kind) {
    case kActTanh:
      Each(v, n, [](float x) { return Tanh(x); });
      break;
    case kActTanhClipped:
      Each(v, n, [](float x) {
        const float t = Tanh(x);
        // Negative tanh values become 0, so outputs lie in [0, 1].
        return 0.0f > t ? 0.0f : t;
      });
      break;
    case kActExp:
      Each(v, n, [](float x) { return static_cast<float>(std::exp(static_cast<double>(x))); });
      break;
    case kActLog:
      Each(v, n, [](float x) { return static_cast<float>(std::log(static_cast<double>(x))); });
      break;
    case kActSigmoid:
      Each(v, n, [](float x) { return Sigmoid(x); });
      break;
    case kActGaussian:
      Each(v, n, [](float x) { return static_cast<float>(std::exp(static_cast<double>(-(x * x)))); });
      break;
    case kActRectifier:
      Each(v, n, [](float x) { return x > 0.0f ? x : 0.0f; });
      break;
    case kActSoftmax:
      Softmax(v, n, param, scale);
      break;
    case kActClamp0To1:
      Each(v, n, [](float x) {
        const float c = x >= 0.0f ? x : 0.0f;
        return c < 1.0f ? c : 1.0f;
      });
      break;
    case kActClampMinus1To1:
      Each(v, n, [](float x) {
        const float c = x >= -1.0f ? x : -1.0f;
        return c < 1.0f ? c : 1.0f;
      });
      break;
    default:  // identity, none, and unknown kinds
      break;
  }
}

}  // namespace Perceptron
