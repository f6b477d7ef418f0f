/*
 * Builds and runs the fixed-point network. Build picks a width code from the model, DispatchWidth
 * turns it into a compile-time N, and BuildLayers creates, initialises and size-checks the layers
 * for that N. The applies dispatch the same way and check that the built width matches N. Run then
 * converts the float input to Fixed16 once, appends the extra values at layer_to_add, passes one
 * running vector through each layer's Forward in place, and converts the result back. The
 * instantiations at the end supply each width, 3 to 13, that the dispatch can select.
 */
#include "charrec/fixed_network.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <type_traits>
#include <utility>

#include "image/convert/convert_type.h"
#include "image/core/rax_image.h"

namespace PerceptronFixed16 {
namespace {

// Calls f with std::integral_constant<int, N> for the width code (N = 15 -
// code, codes 2..12); -4 for any other code.
template <typename F>
int DispatchWidth(int32_t width_code, F&& f) {
  // Code 2 gives N = 13 and code 12 gives N = 3. Code 1, which Build leaves when the model carries
  // no usable width, falls to the default.
  switch (width_code) {
    case 2: return f(std::integral_constant<int, 13>{});
    case 3: return f(std::integral_constant<int, 12>{});
    case 4: return f(std::integral_constant<int, 11>{});
    case 5: return f(std::integral_constant<int, 10>{});
    case 6: return f(std::integral_constant<int, 9>{});
    case 7: return f(std::integral_constant<int, 8>{});
    case 8: return f(std::integral_constant<int, 7>{});
    case 9: return f(std::integral_constant<int, 6>{});
    case 10: return f(std::integral_constant<int, 5>{});
    case 11: return f(std::integral_constant<int, 4>{});
    case 12: return f(std::integral_constant<int, 3>{});
    default: return -4;
  }
}

}  // namespace

template <int N>
int ConvertToFixed16(Vector<N>* dst, const FloatVector& src) {
  if (!dst) return -1;
  const Eigen::Index n = src.size();
  dst->resize(n);
  // The resize comes first, so an empty source leaves dst empty. The upper bound is there because
  // the wrapping calls take the length as an int.
  if (n == 0 || n > std::numeric_limits<int32_t>::max()) return -1;
  // x * 2^N in single precision (exact unless it overflows), then the image
  // library's float to 16-bit conversion: half away from zero, saturated.
  FloatVector scaled = src;
  // Scaling a copy keeps src unchanged, and scaling in float means the library's conversion only
  // has to round and saturate.
  for (Eigen::Index i = 0; i < n; ++i) scaled[i] *= Scalar<N>::kScale;
  RaxImg from{};
  RaxImg to{};
  int status = WrapSolidBufferWithRaxImage(&from, scaled.data(), static_cast<int>(n), 1, 1, TYP_REAL32);
  if (status < 0) return status;
  status = WrapSolidBufferWithRaxImage(&to, dst->data(), static_cast<int>(n), 1, 1, TYP_INT16);
  if (status < 0) return status;
  status = ConvertImageType(&to, &from);
  return status < 0 ? status : 0;
}

template <int N>
int ConvertFromFixed16(FloatVector* dst, const Vector<N>& src) {
  if (!dst) return -1;
  const Eigen::Index n = src.size();
  dst->resize(n);
  if (n == 0 || n > std::numeric_limits<int32_t>::max()) return -1;
  RaxImg from{};
  RaxImg to{};
  // The library only reads the source.
  int status = WrapSolidBufferWithRaxImage(&from, const_cast<Scalar<N>*>(src.data()),
                                           static_cast<int>(n), 1, 1, TYP_INT16);
  if (status < 0) return status;
  status = WrapSolidBufferWithRaxImage(&to, dst->data(), static_cast<int>(n), 1, 1, TYP_REAL32);
  if (status < 0) return status;
  status = ConvertImageType(&to, &from);
  if (status < 0) return status;
  // The library yields the raw integers as floats. Multiplying by 2^-N restores the value exactly,
  // because a 16-bit integer times a power of two fits in single precision.
  for (Eigen::Index i = 0; i < n; ++i) (*dst)[i] *= Scalar<N>::kInverseScale;
  return 0;
}

int Network::Build(const pb::Recognizer& model, const std::string& aux) {
  // Resetting the code to 1 makes a model without a usable width end in DispatchWidth's -4. For
  // example, v = 6 gives code 7, hence N = 8. A value of 0 or outside 0..11 leaves code 1.
  width_code = 1;
  // Only the first layer that carries a width counts.
  for (const LayerMessage& layer : model.layers()) {
    if (!layer.has_fixed_point_width()) continue;
    const int32_t v = static_cast<int32_t>(layer.fixed_point_width());
    if (v >= 0 && v <= 11) width_code = v + 1;
    break;
  }
  return DispatchWidth(width_code, [&](auto n) { return BuildLayers<decltype(n)::value>(model, aux); });
}

template <int N>
int Network::BuildLayers(const pb::Recognizer& model, const std::string& aux) {
  const pb::Recognizer_FeatureExtractor& extractor = model.feature_extractor();
  // Without these fields the defaults stay in force: no extra values (0) and no layer that takes
  // them (-1).
  if (extractor.has_additional_in()) additional_in = extractor.additional_in();
  if (extractor.has_layer_to_add()) layer_to_add = extractor.layer_to_add();
  // A negative count of extra values cannot be appended.
  if (additional_in < 0) return -1;
  layers_count = model.layers_size();
  layers.clear();
  for (const LayerMessage& message : model.layers()) {
    if (!message.has_type()) return -1;
    std::unique_ptr<Layer<N>> layer = CreateLayer<N>(static_cast<int32_t>(message.type()));
    if (!layer) return -1;
    Layer<N>* added = layer.get();
    // The layer is stored before Init, so after a failed Init the network still owns every layer
    // made so far.
    layers.push_back(std::move(layer));
    const int status = added->Init(message, aux);
    if (status < 0) return status;
  }
  // A model with no layers gets past the loop and is rejected only here.
  if (layers_count <= 0) return -4;

  // Consistency pass: each layer's input size must be the running size; a
  // layer of input size -1 (the neuron) takes its predecessor's shape.
  int64_t run = -1;
  int64_t maximum = -2;
  for (int32_t j = 0; j < layers_count; ++j) {
    AbstractLayer& layer = *layers[j];
    // The extra values join the running size before the layer that receives them is checked.
    if (j == layer_to_add) run += additional_in;
    // The first layer's input size is never checked. When the first layer is a neuron, its output
    // size is (-1)^3 = -1, so the next layer starts the running size from its own output.
    if (j == 0 || run == -1) {
      run = layer.OutputSize();
    } else {
      const int32_t in = layer.InputSize();
      const AbstractLayer& previous = *layers[j - 1];
      if (in == -1) {
        // A neuron layer copies its predecessor's output shape as both input and output, so run
        // stays as it is.
        layer.input_width = layer.output_width = previous.output_width;
        layer.input_height = layer.output_height = previous.output_height;
        layer.input_maps = layer.output_maps = previous.output_maps;
      } else if (in != run) {
        std::cerr << "Inconsistency between layers " << previous.name << " and " << layer.name
                  << std::endl;
        return -4;
      } else {
        run = layer.OutputSize();
      }
    }
    // maximum starts at -2 and follows the largest running size, which becomes max_size.
    maximum = std::max(maximum, run);
  }
  // A negative maximum means no layer ever gave a size, for instance a model made only of neuron
  // layers.
  if (maximum < 0 || maximum > std::numeric_limits<int32_t>::max()) return -4;
  // When the extras go into layer 0, the caller supplies them separately. For example, an
  // InputSize of 100 with 4 extras gives an input_size of 96.
  input_size = layers[0]->InputSize() - (layer_to_add == 0 ? additional_in : 0);
  max_size = static_cast<int32_t>(maximum);
  output_size = static_cast<int32_t>(run);
  return 0;
}

int Network::ApplyLayers(int first, int last, const FloatVector& input, FloatVector* output,
                         double scale) const {
  return DispatchWidth(width_code, [&](auto n) {
    return ApplyLayersFixed<decltype(n)::value>(first, last, input, output, scale);
  });
}

int Network::ApplyNetwork(const FloatVector& input, FloatVector* output, double scale) const {
  return DispatchWidth(width_code, [&](auto n) {
    return ApplyNetworkFixed<decltype(n)::value>(input, output, scale);
  });
}

template <int N>
int Network::ApplyLayersFixed(int first, int last, const FloatVector& input, FloatVector* output,
                              double scale) const {
  // Rejects an instantiation whose N is not the width the network was built for.
  if (FractionBits() != N) return -4;
  if (!output) return -1;
  // last may be below first, and may even be negative; Run's loop then does nothing.
  if (first < 0 || first >= LayersCount() || last >= LayersCount()) return -1;
  // int64 keeps the subtraction from overflowing.
  const int64_t n = int64_t{layers[first]->InputSize()} - (first == layer_to_add ? additional_in : 0);
  return Run<N>(first, last, n, input, output, scale);
}

template <int N>
int Network::ApplyNetworkFixed(const FloatVector& input, FloatVector* output, double scale) const {
  if (FractionBits() != N) return -4;
  if (!output) return -1;
  return Run<N>(0, LayersCount() - 1, input_size, input, output, scale);
}

template <int N>
int Network::Run(int first, int last, int64_t n, const FloatVector& input, FloatVector* output,
                 double scale) const {
  // The input must hold the first layer's n values and, when they are
  // appended, the extra values at its end (which may overlap the n values
  // when the caller passes none).
  const bool appends = layer_to_add >= first && layer_to_add <= last;
  // The extras are taken from the end of the input. With n = 96 and 4 extras, a 100-value input
  // splits cleanly. A 96-value input instead reuses its own last 4 values.
  if (n < 0 || input.size() < n || (appends && input.size() < additional_in)) return -1;
  Vector<N> converted;
  // The whole input, extras included, is converted once, so the extras can be taken from converted
  // later.
  int status = ConvertToFixed16<N>(&converted, input);
  if (status < 0) return status;
  Vector<N> running = converted.head(n);
  for (int a = first; a <= last; ++a) {
    if (a == layer_to_add) {
      // A new vector is needed because the extras make running longer. Forward also replaces the
      // length at each layer.
      Vector<N> joined(running.size() + additional_in);
      joined.head(running.size()) = running;
      joined.tail(additional_in) = converted.tail(additional_in);
      running = std::move(joined);
    }
    // This cast holds because Build made every layer a Layer<N> of the one built width.
    status = static_cast<const Layer<N>&>(*layers[a]).Forward(&running, scale);
    if (status < 0) return status;
  }
  // Converting into a temporary leaves output untouched if the conversion fails.
  FloatVector result;
  status = ConvertFromFixed16<N>(&result, running);
  if (status < 0) return status;
  *output = std::move(result);
  return 0;
}

// Explicit instantiations for N = 3..13, the widths DispatchWidth can choose.
#define ZV_FIXED16_NETWORK(N)                                                                   \
  template int ConvertToFixed16<N>(Vector<N>*, const FloatVector&);                            \
  template int ConvertFromFixed16<N>(FloatVector*, const Vector<N>&);                          \
  template int Network::BuildLayers<N>(const pb::Recognizer&, const std::string&);             \
  template int Network::ApplyLayersFixed<N>(int, int, const FloatVector&, FloatVector*, double) \
      const;                                                                                    \
  template int Network::ApplyNetworkFixed<N>(const FloatVector&, FloatVector*, double) const;
ZV_FIXED16_NETWORK(3)
ZV_FIXED16_NETWORK(4)
ZV_FIXED16_NETWORK(5)
ZV_FIXED16_NETWORK(6)
ZV_FIXED16_NETWORK(7)
ZV_FIXED16_NETWORK(8)
ZV_FIXED16_NETWORK(9)
ZV_FIXED16_NETWORK(10)
ZV_FIXED16_NETWORK(11)
ZV_FIXED16_NETWORK(12)
ZV_FIXED16_NETWORK(13)
#undef ZV_FIXED16_NETWORK

}  // namespace PerceptronFixed16
