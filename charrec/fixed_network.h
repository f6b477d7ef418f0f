// The 16-bit fixed-point network of the character recogniser: the model
// chooses the width (N = 3..13 fractional bits) and the network converts its
// single-precision input to Fixed16, runs its layers in order and converts
// the result back. Its shape, its build rules and its extra-input mechanism
// follow the floating-point network (charrec/network.h); the layer types it
// accepts are 0..4 (no LSTM, no normalisation across maps).
//
// Statuses are int: 0, -1 for a missing or bad field or argument, -4 for an
// inconsistent model or a model without a usable width, a layer's or the
// image library's status otherwise. Nothing here throws except
// std::bad_alloc.
//
// Thread safety: Build runs once on one thread; afterwards the network and
// its layers are only read, and any number of applies may run at once, each
// with its own vectors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "charrec/fixed16.h"
#include "charrec/fixed_layers.h"
#include "charrec/recognizer.pb.h"

namespace PerceptronFixed16 {

using FloatVector = Eigen::VectorXf;

// float vector to Fixed16 vector of the same length: x * 2^N in single
// precision, rounded half away from zero, saturated, NaN to 0 (the image
// library's float to 16-bit conversion). src is not changed. -1 for a null
// dst or an empty src (dst then empty); an image-library status otherwise.
template <int N>
int ConvertToFixed16(Vector<N>* dst, const FloatVector& src);

// Fixed16 vector to float vector of the same length, raw * 2^-N, exact.
// -1 for a null dst or an empty src (dst then empty); an image-library
// status otherwise.
template <int N>
int ConvertFromFixed16(FloatVector* dst, const Vector<N>& src);

class Network {
 public:
  Network() = default;
  ~Network() = default;
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Chooses the width from the first layer message that carries
  // fixed_point_width (value v gives width code v + 1, N = 15 - code =
  // 14 - v) and builds the layers for it. -4 without a usable width (no
  // layer carries the field, or the first one that does holds 0), and
  // BuildLayers' status otherwise. Called once, on a fresh network; after a
  // failure the network keeps the layers made so far and must then only be
  // destroyed.
  int Build(const pb::Recognizer& model, const std::string& aux);

  // Runs layers first..last inclusive over `input` and writes the result
  // into `output`; `scale` goes to every layer's Forward (the softmax
  // factor). The input holds InputSize of layer first values (less
  // additional_in when first is layer_to_add), followed by the extra values
  // when layer_to_add lies in the range: the extras are always the last
  // additional_in values of the input. When first > last, output gets the
  // first n input values, each rounded to Fixed16 and back. -4 before a
  // successful build; -1 for a null output, indices outside the network, or
  // an input too short; a layer's status otherwise, output then untouched.
  // `input` is not changed.
  int ApplyLayers(int first, int last, const FloatVector& input, FloatVector* output,
                  double scale) const;
  // All layers, starting from the first input_size values of input.
  int ApplyNetwork(const FloatVector& input, FloatVector* output, double scale) const;

  // The width-specific build and applies; Build and the applies above choose
  // one by the width code.
  template <int N>
  int BuildLayers(const pb::Recognizer& model, const std::string& aux);
  template <int N>
  int ApplyLayersFixed(int first, int last, const FloatVector& input, FloatVector* output,
                       double scale) const;
  template <int N>
  int ApplyNetworkFixed(const FloatVector& input, FloatVector* output, double scale) const;

  // Per-layer queries for the layers-info call; i must be in [0, LayersCount()).
  int32_t LayersCount() const { return static_cast<int32_t>(layers.size()); }
  int32_t LayerKind(int i) const { return layers[i]->Kind(); }
  int32_t LayerInputSize(int i) const { return layers[i]->InputSize(); }
  int32_t LayerOutputSize(int i) const { return layers[i]->OutputSize(); }
  void DescribeLayer(int32_t description[kDescriptionWords], int i) const {
    layers[i]->Describe(description);
  }
  // The number of fractional bits of the built width, 0 when none.
  int FractionBits() const { return width_code >= 2 && width_code <= 12 ? 15 - width_code : 0; }

  int32_t width_code = 1;  // 1 + the model's width value; 2..12 are usable
  int32_t layers_count = 0;
  int32_t input_size = -1;
  int32_t output_size = -1;
  int32_t max_size = 0;
  int32_t additional_in = 0;
  int32_t layer_to_add = -1;
  // Every layer is a Layer<N> of the one width the network was built for.
  std::vector<std::unique_ptr<AbstractLayer>> layers;

 private:
  template <int N>
  int Run(int first, int last, int64_t n, const FloatVector& input, FloatVector* output,
          double scale) const;
};

}  // namespace PerceptronFixed16
