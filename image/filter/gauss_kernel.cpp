#include <cmath>
#include <cstdint>

#include "image/filter/filter.h"

namespace {

template <class F>
RaxErr MakeGaussKernel(F* taps, int r, double sigma) {
  if (!taps || r < 1) return BAD_ARGS;
  const int64_t n = 2 * static_cast<int64_t>(r) + 1;
  for (int64_t k = 0; k < n; ++k) taps[k] = 0;
  const double d = (sigma * 2) * sigma;
  // Every tap is rounded to F before it enters the sum, so the sum is that
  // of the stored taps and the normalised kernel adds up to 1 in F.
  F sum = 0;
  for (int64_t i = -r; i <= r; ++i) {
    const double v = std::exp(-static_cast<double>(i * i) / d);
    taps[i + r] = static_cast<F>(v);
    sum += taps[i + r];
  }
  for (int64_t k = 0; k < n; ++k) taps[k] /= sum;
  return NO_ERRORS;
}

// trunc of a non-negative float into 32 bits; negatives and NaN give 0.
uint32_t TruncU32(float v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

template <class W>
W* QuantizeGaussKernel(W* weights, const float* taps, int r, uint32_t total) {
  if (!weights || !taps || r < 1) return weights;
  const float T = static_cast<float>(total);
  float acc = taps[r] * T;  // the ideal sum of the weights placed so far
  uint32_t c = TruncU32(acc);
  if (c & 1) ++c;
  const int64_t n = 2 * static_cast<int64_t>(r) + 1;
  if (c == 0 || c >= total) {
    // A kernel that is practically an impulse, or so wide that its centre is
    // below one unit: the passes copy their source instead.
    for (int64_t k = 0; k < n; ++k) weights[k] = 0;
    return weights;
  }
  weights[r] = static_cast<W>(c);
  uint32_t e = c;  // the integer sum so far
  for (int j = 1; j < r; ++j) {
    acc = acc + (taps[r - j] * 2.0f) * T;
    uint32_t g = TruncU32((acc - static_cast<float>(e)) * 0.5f + 0.5f);
    const uint32_t room = (total - e) / 2;  // keeps the sum within the total
    if (g > room) g = room;
    weights[r - j] = weights[r + j] = static_cast<W>(g);
    e += 2 * g;
  }
  weights[0] = weights[2 * static_cast<int64_t>(r)] = static_cast<W>((total - e) / 2);
  return weights;
}

}  // namespace

RaxErr MakeGaussKernel32f(float* taps, int r, double sigma) {
  return MakeGaussKernel(taps, r, sigma);
}

RaxErr MakeGaussKernel64f(double* taps, int r, double sigma) {
  return MakeGaussKernel(taps, r, sigma);
}

uint8_t* QuantizeGaussKernel8u(uint8_t* weights, const float* taps, int r, uint32_t total) {
  return QuantizeGaussKernel(weights, taps, r, total);
}

uint16_t* QuantizeGaussKernel16u(uint16_t* weights, const float* taps, int r, uint32_t total) {
  return QuantizeGaussKernel(weights, taps, r, total);
}
