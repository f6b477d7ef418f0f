/*
 * Element-wise activation kernels for 16-bit fixed-point vectors with N fractional bits, plus the
 * single-precision exponential and reciprocal approximations that the sigmoid and tanh kernels are
 * built on. Each public kernel hands a per-value lambda to ApplyKernel. ApplyKernel reads each raw
 * value, calls the lambda and stores the float result back as a Scalar<N>. TanhOf and the sigmoid
 * kernel both form 1 / (1 + e^t) through ApproxExpF and then ApproxReciprocalF, so those two
 * functions fix their output bits.
 */
#include "charrec/fixed_activation.h"

#include <array>
#include <cmath>
#include <cstring>

namespace PerceptronFixed16 {
namespace {

using fixed16_detail::NarrowToFloat;

// Applies function to every element in index order. Each source element is read before the same
// index is written, which is what lets the kernels pass one vector as both dst and src. Returns 0
// in every case, including an empty source.
template <int N, typename F>
int ApplyKernel(Vector<N>* dst, const Vector<N>& src, F function) {
  const Eigen::Index n = src.size();
  // dst is resized only when its length differs, so an in-place call keeps its storage and src's
  // values stay in place.
  if (dst->size() != n) dst->resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const int16_t v = src[i].raw();
    // Out: y * 2^N, saturated, truncated: the element construction.
    (*dst)[i] = Scalar<N>(function(v));
  }
  return 0;
}

template <int N>
float In(int16_t v) {
  // Used by every kernel except the sigmoid, which folds the negation into the scale instead.
  return static_cast<float>(v) * Scalar<N>::kInverseScale;
}

// 2 / (1 + e^(-2x)) - 1 through the approximations.
template <int N>
float TanhOf(int16_t v) {
  // t is -2x, so d = 1 + e^(-2x) and q = 1 / d. At v = 0, ApproxExpF(0) gives 1, d = 2, q = 0.5
  // and the result is 2 * 0.5 - 1 = 0.
  const float t = In<N>(v) * -2.0f;
  const float d = NarrowToFloat(1.0 + ApproxExpF(t));
  const float q = ApproxReciprocalF(d);
  return 2.0f * q - 1.0f;
}

}  // namespace

double ApproxExpF(float t) {
  // The float nearest 88.3762626647949, beyond which e^t leaves the float range.
  constexpr float kLimit = 88.3762626647949f;
  // Any t beyond the limit gives exactly the result of the limit itself, which bounds n for the
  // scaling at the end.
  if (t > kLimit) t = kLimit;
  if (t < -kLimit) t = -kLimit;
  // n is t scaled and rounded to the nearest integer, halves upward, through floor(x + 0.5) taken
  // in double before the conversion to float.
  const float n = static_cast<float>(std::floor(static_cast<double>(t) * 1.4426950408889634 + 0.5));
  // ln 2 in two parts; the high part has 9 significant bits so n times it is exact.
  const double nd = static_cast<double>(n);
  // Both products and both subtractions are carried out in double; only the remainder r is rounded
  // to single precision.
  const float r = static_cast<float>(static_cast<double>(t) - nd * 0.693359375 - nd * -2.12194440e-4);
  constexpr float c6 = static_cast<float>(1.0 / 1440.0);
  constexpr float c5 = static_cast<float>(1.0 / 240.0);
  constexpr float c4 = static_cast<float>(1.0 / 48.0);
  constexpr float c3 = 0.083334519f;
  // Horner form of 1 + 2r(1/2 + r/4 + c3 r^2 + c4 r^3 + c5 r^4 + c6 r^5), with one
  // single-precision rounding per step. Because the step order fixes the result bits that trained
  // models depend on, it must stay as written. At r = 0 every product is 0 and p ends at exactly
  // 1.
  float p = c6 * r;
  p = p + c5;
  p = p * r;
  p = p + c4;
  p = p * r;
  p = p + c3;
  p = p * r;
  p = p + 0.25f;
  p = p * r;
  p = p + 0.5f;
  p = p * r;
  p = p * 2.0f;
  p = p + 1.0f;
  // 2^n is exact for |n| <= 128, so scaling by it is exact: the same value
  // as multiplying by pow(2, n), without the general power.
  return std::ldexp(static_cast<double>(p), static_cast<int>(n));
}

float ApproxReciprocalF(float d) {
  uint32_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const uint32_t sign = bits & 0x80000000u;
  const uint32_t e = (bits >> 23) & 0xFFu;
  const uint32_t m = bits & 0x7FFFFFu;
  // An exponent field of 253 or more would leave 253 - e at 0 or wrap it below zero, so these
  // inputs return 0. Infinities and NaN (field 255) fall here too.
  if (e >= 253) return 0.0f;
  // The 8-bit estimate: the mantissa's 1/512 interval, reciprocal of its
  // midpoint, rounded to 8 bits; exponent field 253 - E. The interval is
  // floor(512 * 0.5 * (1 + m / 2^23)) = 256 + (m >> 15), so the estimate
  // depends on the top 8 mantissa bits alone and is tabulated once.
  static const auto kEstimates = [] {
    // Entry for top = 0: a = 256, r = 512 / 256.5, 256 r + 0.5 floors to 511, so the entry is 255.
    // Entry for top = 255: a = 511, 256 r = 256.25, so the entry is 0.
    std::array<uint32_t, 256> t{};
    for (uint32_t top = 0; top < 256; ++top) {
      const double mantissa = 0.5 * (1.0 + static_cast<double>(top << 15) / 8388608.0);
      const double a = std::floor(512.0 * mantissa);
      const double r = 1.0 / ((a + 0.5) / 512.0);
      t[top] = static_cast<uint32_t>(std::floor(256.0 * r + 0.5)) - 256u;
    }
    return t;
  }();
  // The estimate keeps d's sign, takes exponent field 253 - e and the table entry as its top 8
  // mantissa bits. At d = 1 (e = 127, m = 0) it is 2^-1 * (1 + 255/256) = 0.998046875 = 1 - 2^-9.
  const uint32_t estimate_bits = sign | ((253u - e) << 23) | (kEstimates[m >> 15] << 15);
  float y;
  std::memcpy(&y, &estimate_bits, sizeof y);
  // Each Newton-Raphson step y(2 - dy) squares the relative error. From d = 1 the first step gives
  // exactly 1 - 2^-18, and the second gives 1 - 2^-36, which rounds to 1 in single precision.
  y = y * (2.0f - d * y);
  y = y * (2.0f - d * y);
  return y;
}

template <int N>
int ActivateTanh(Vector<N>* dst, const Vector<N>& src) {
  return ApplyKernel<N>(dst, src, [](int16_t v) { return TanhOf<N>(v); });
}

template <int N>
int ActivateRectifiedTanh(Vector<N>* dst, const Vector<N>& src) {
  return ApplyKernel<N>(dst, src, [](int16_t v) {
    const float y = TanhOf<N>(v);
    return y < 0.0f ? 0.0f : y;
  });
}

template <int N>
int ActivateExp(Vector<N>* dst, const Vector<N>& src) {
  return ApplyKernel<N>(dst, src, [](int16_t v) {
    // Uses the library exponential in double, narrowed to float, rather than ApproxExpF.
    return NarrowToFloat(std::exp(static_cast<double>(In<N>(v))));
  });
}

template <int N>
int ActivateSigmoid(Vector<N>* dst, const Vector<N>& src) {
  return ApplyKernel<N>(dst, src, [](int16_t v) {
    // Multiplying by the negated scale gives exactly -x, so this computes 1 / (1 + e^-x). v = 0
    // yields 0.5.
    const float t = static_cast<float>(v) * -Scalar<N>::kInverseScale;
    const float d = NarrowToFloat(1.0 + ApproxExpF(t));
    return ApproxReciprocalF(d);
  });
}

template <int N>
int ActivateGauss(Vector<N>* dst, const Vector<N>& src) {
  return ApplyKernel<N>(dst, src, [](int16_t v) {
    // s is x times -x, that is -x^2, passed to the library exponential rather than ApproxExpF.
    const float s = In<N>(v) * (static_cast<float>(v) * -Scalar<N>::kInverseScale);
    return NarrowToFloat(std::exp(static_cast<double>(s)));
  });
}

template <int N>
int ActivateRelu(Vector<N>* dst, const Vector<N>& src) {
  return ApplyKernel<N>(dst, src, [](int16_t v) {
    const float x = In<N>(v);
    return x > 0.0f ? x : 0.0f;
  });
}

template <int N>
int ActivateClip01(Vector<N>* dst, const Vector<N>& src) {
  return ApplyKernel<N>(dst, src, [](int16_t v) {
    const float x = In<N>(v);
    const float y = x >= 0.0f ? x : 0.0f;
    return y < 1.0f ? y : 1.0f;
  });
}

template <int N>
int ActivateClipSigned(Vector<N>* dst, const Vector<N>& src) {
  return ApplyKernel<N>(dst, src, [](int16_t v) {
    const float x = In<N>(v);
    const float y = x >= -1.0f ? x : -1.0f;
    return y < 1.0f ? y : 1.0f;
  });
}

// Each N listed below gets all eight kernels. Since the header declares the templates without
// bodies, using a kernel at any other N fails to link.
#define ZV_FIXED16_ACTIVATIONS(N)                                                  \
  template int ActivateTanh<N>(Vector<N>*, const Vector<N>&);                     \
  template int ActivateRectifiedTanh<N>(Vector<N>*, const Vector<N>&);            \
  template int ActivateExp<N>(Vector<N>*, const Vector<N>&);                      \
  template int ActivateSigmoid<N>(Vector<N>*, const Vector<N>&);                  \
  template int ActivateGauss<N>(Vector<N>*, const Vector<N>&);                    \
  template int ActivateRelu<N>(Vector<N>*, const Vector<N>&);                     \
  template int ActivateClip01<N>(Vector<N>*, const Vector<N>&);                   \
  template int ActivateClipSigned<N>(Vector<N>*, const Vector<N>&);
ZV_FIXED16_ACTIVATIONS(3)
ZV_FIXED16_ACTIVATIONS(4)
ZV_FIXED16_ACTIVATIONS(5)
ZV_FIXED16_ACTIVATIONS(6)
ZV_FIXED16_ACTIVATIONS(7)
ZV_FIXED16_ACTIVATIONS(8)
ZV_FIXED16_ACTIVATIONS(9)
ZV_FIXED16_ACTIVATIONS(10)
ZV_FIXED16_ACTIVATIONS(11)
ZV_FIXED16_ACTIVATIONS(12)
ZV_FIXED16_ACTIVATIONS(13)
#undef ZV_FIXED16_ACTIVATIONS

}  // namespace PerceptronFixed16
