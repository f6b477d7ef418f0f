// Element-wise activation kernels of the fixed-point neuron layer. Each
// kernel converts a value to single precision (raw * 2^-N, exact), evaluates
// its function there, and converts back with x * 2^N, saturation to the
// 16-bit range and truncation toward zero (so at N = 8 a result of 0.99999
// gives 255, not 256). The sigmoid and both tanh kernels use the
// approximations below instead of the library exponential; models are
// trained with them, so their constants are part of the model format.
#pragma once

#include <cstdint>

#include "charrec/fixed16.h"

namespace PerceptronFixed16 {

// The neuron layer's activation codes, the message's values unchanged. The
// layer itself handles ACT_IDENTITY, ACT_LOG and ACT_SOFTMAX.
enum ActivationKind : int32_t {
  ACT_TANH = 0,
  ACT_RECTIFIED_TANH = 1,  // max(0, tanh x)
  ACT_IDENTITY = 2,
  ACT_EXP = 3,
  ACT_LOG = 4,
  ACT_SIGMOID = 5,
  ACT_GAUSS = 6,  // exp(-x * x)
  ACT_RELU = 7,
  ACT_SOFTMAX = 8,
  ACT_CLIP_0_1 = 9,
  ACT_CLIP_M1_1 = 10,
};

// e^t for the sigmoid and tanh kernels: t clamped to +-88.37626, split into
// n ln 2 + r with a two-part ln 2, a degree-6 polynomial in r evaluated in
// single precision, scaled by 2^n. Returned in double precision.
double ApproxExpF(float t);

// 1 / d for d >= 1: an 8-bit table-free estimate (the exponent field
// negated, the mantissa from the midpoint of its 1/512 interval) refined by
// two Newton-Raphson steps in single precision. 0 when d >= 2^126.
// ApproxReciprocalF(1) = 1 and ApproxReciprocalF(2) = 0.5 exactly.
float ApproxReciprocalF(float d);

// The kernels: dst takes src's length (reallocated only when it differs),
// then element i of dst is the function of element i of src, in order, so
// dst may be src itself. Each returns 0. Instantiated for N = 3..13.
template <int N> int ActivateTanh(Vector<N>* dst, const Vector<N>& src);
template <int N> int ActivateRectifiedTanh(Vector<N>* dst, const Vector<N>& src);
template <int N> int ActivateExp(Vector<N>* dst, const Vector<N>& src);
template <int N> int ActivateSigmoid(Vector<N>* dst, const Vector<N>& src);
template <int N> int ActivateGauss(Vector<N>* dst, const Vector<N>& src);
template <int N> int ActivateRelu(Vector<N>* dst, const Vector<N>& src);
template <int N> int ActivateClip01(Vector<N>* dst, const Vector<N>& src);
template <int N> int ActivateClipSigned(Vector<N>* dst, const Vector<N>& src);

}  // namespace PerceptronFixed16
