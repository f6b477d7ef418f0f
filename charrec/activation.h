// Element-wise activations of the floating-point network, shared by the
// neuron layer and the LSTM gates.
#pragma once

#include <cstdint>

#include "charrec/network.h"

namespace Perceptron {

// Activation codes. The neuron message's value 10 maps to kActClampMinus1To1
// (11); kActNone (10) is not reachable from a message.
enum ActivationKind : int32_t {
  kActTanh = 0,
  kActTanhClipped = 1,  // tanh, clipped below at 0
  kActIdentity = 2,
  kActExp = 3,
  kActLog = 4,
  kActSigmoid = 5,
  kActGaussian = 6,     // exp(-x*x)
  kActRectifier = 7,
  kActSoftmax = 8,      // over all elements together
  kActClamp0To1 = 9,
  kActNone = 10,
  kActClampMinus1To1 = 11,
};

struct Activation {
  int32_t kind = kActTanh;
  // Only the softmax reads it: its inverse temperature.
  double param = 1.0;

  // Applies the activation in place to `count` floats. Element-wise kinds
  // work in single precision with exp, log and pow taken in double; the
  // softmax computes softmax(c * (x - max x)) with c = param, times `scale`
  // when scale > 0. Any other kind leaves the values unchanged.
  void Apply(float* values, int64_t count, double scale) const;
  void Apply(Vector* values, double scale) const { Apply(values->data(), values->size(), scale); }
  void Apply(Matrix* values, double scale) const { Apply(values->data(), values->size(), scale); }
};

}  // namespace Perceptron
