// Fully connected and neuron layers.
#include <iostream>

#include "charrec/detail/layer_checks.h"
#include "charrec/layers.h"

namespace Perceptron {

// Reads biases, then weights through ReadWeightsMatrix. The shape is a single row of
// weights.cols() inputs and weights.rows() outputs. The panel is packed here once so that Forward
// need not repack it.
int LayerFullyConnected::Init(const LayerMessage& layer, const std::string& /*aux*/) {
  if (!layer.has_name()) return -1;
  name = layer.name();
  biases = Eigen::Map<const Vector>(layer.biases().data(), layer.biases_size());
  const int status = ReadWeightsMatrix(&weights, layer);
  if (status < 0) return status;
  if (weights.rows() != biases.size()) {
    std::cerr << "Inconsistent layer: " << name << std::endl;
    return -1;
  }
  input_width = static_cast<int32_t>(weights.cols());
  input_height = 1;
  output_width = static_cast<int32_t>(weights.rows());
  output_height = 1;
  input_maps = output_maps = 1;
  detail::PackFloatPanel(&panel, detail::BestFloatKernel(), weights.data(), weights.rows(),
                         weights.cols());
  return 0;
}

void LayerFullyConnected::Products(const float* inputs, int64_t count, float* out) const {
  // Init's panel is used only while its shape still matches the weights. Otherwise a scalar panel
  // is packed on every call.
  if (panel.outputs == weights.rows() && panel.length == weights.cols()) {
    detail::FloatPanelProducts(panel, weights.data(), biases.data(), inputs, count, out);
    return;
  }
  detail::FloatPanel scalar;
  detail::PackFloatPanel(&scalar, detail::FloatKernel::kScalar, weights.data(), weights.rows(),
                         weights.cols());
  detail::FloatPanelProducts(scalar, weights.data(), biases.data(), inputs, count, out);
}

int LayerFullyConnected::Forward(Vector* vector, double /*scale*/) const {
  // Biases are checked again because the fields are public and may be changed after Init.
  if (!vector || vector->size() != weights.cols() || biases.size() != weights.rows()) return -1;
  Vector out(weights.rows());
  Products(vector->data(), 1, out.data());
  vector->swap(out);
  return 0;
}

int LayerFullyConnected::ForwardBatch(Batch* batch, const double* /*scales*/) const {
  if (!batch || batch->rows() != weights.cols() || biases.size() != weights.rows()) return -1;
  Batch out(weights.rows(), batch->cols());
  // Products reads the batch's storage as batch->cols() consecutive runs of weights.cols() values.
  Products(batch->data(), batch->cols(), out.data());
  batch->swap(out);
  return 0;
}

int LayerNeuron::Init(const LayerMessage& layer, const std::string& /*aux*/) {
  if (!layer.has_name()) return -1;
  name = layer.name();
  if (!layer.has_activation()) return -1;
  const int value = layer.activation();
  // Any message value other than 0..10 is refused.
  if (value >= 0 && value <= 9) {
    activation.kind = value;
  } else if (value == 10) {
    activation.kind = kActClampMinus1To1;
  } else {
    return -1;
  }
  if (layer.has_activation_param()) activation.param = static_cast<double>(layer.activation_param());
  // All sizes are -1, so InputSize and OutputSize are -1. Network::Build reads that as no shape
  // and fills it in from the previous layer.
  input_width = input_height = output_width = output_height = input_maps = output_maps = -1;
  return 0;
}

int LayerNeuron::Forward(Vector* vector, double scale) const {
  if (!vector) return -1;
  // There is no size check, since the layer has no shape of its own.
  activation.Apply(vector, scale);
  return 0;
}

int LayerNeuron::ForwardBatch(Batch* batch, const double* scales) const {
  if (!batch) return -1;
  // Each column uses its own scale, so scales must hold batch->cols() values.
  for (Eigen::Index c = 0; c < batch->cols(); ++c)
    activation.Apply(batch->col(c).data(), batch->rows(), scales[c]);
  return 0;
}

}  // namespace Perceptron
