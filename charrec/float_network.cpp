/*
 * Builds a chain of layers from a recognizer message and runs vectors through it, either one
 * vector at a time or as a batch with one input per column. Build creates each layer with
 * CreateLayer and lets it Init from its own message. It then walks the chain, giving shapeless
 * layers the shape of the layer before them and checking that each input size matches the running
 * output size, and records input_size, max_size and output_size. Run and the Apply calls pass data
 * through the layers in order. Before layer layer_to_add they append the input's last
 * additional_in values, relying on the sizes Build recorded.
 */
#include <algorithm>
#include <iostream>

#include "charrec/layers.h"
#include "charrec/lstm.h"
#include "charrec/network.h"

namespace Perceptron {

AbstractLayer::~AbstractLayer() = default;

int32_t AbstractLayer::InputSize() const { return input_maps * input_height * input_width; }

int32_t AbstractLayer::OutputSize() const { return output_maps * output_height * output_width; }

// Runs Forward on each column with that column's scale, so scales must hold batch->cols() values.
// The result matrix is sized from the first column's output, and any later column of another
// length gives -1. Because the swap happens only at the end, a failure leaves batch unchanged.
int AbstractLayer::ForwardBatch(Batch* batch, const double* scales) const {
  if (!batch) return -1;
  Batch out;
  Vector column;
  for (Eigen::Index c = 0; c < batch->cols(); ++c) {
    column = batch->col(c);
    const int status = Forward(&column, scales[c]);
    if (status < 0) return status;
    if (c == 0) out.resize(column.size(), batch->cols());
    if (column.size() != out.rows()) return -1;
    out.col(c) = column;
  }
  // With no columns, out was never sized, so batch is left as it is rather than swapped for an
  // empty matrix.
  if (batch->cols() == 0) return 0;
  batch->swap(out);
  return 0;
}

// The twelve words follow the order LayerConvolution::Describe uses: sizes, then padding and
// filter (0 here), then stride (1, 1), then the maps.
void AbstractLayer::Describe(int32_t d[kDescriptionWords]) const {
  const int32_t words[kDescriptionWords] = {input_width, input_height, output_width, output_height,
                                            0, 0, 0, 0, 1, 1, input_maps, output_maps};
  std::copy(words, words + kDescriptionWords, d);
}

// Any type not listed gives nullptr, which Build turns into -1.
std::unique_ptr<AbstractLayer> CreateLayer(int32_t message_type) {
  switch (message_type) {
    case kTypeFullyConnected: return std::make_unique<LayerFullyConnected>();
    case kTypeNeuron: return std::make_unique<LayerNeuron>();
    case kTypeConvolution: return std::make_unique<LayerConvolution>();
    case kTypePooling: return std::make_unique<LayerPooling>();
    case kTypeResponseNormalization: return std::make_unique<LayerResponseNormalization>();
    case kTypeBidirectionalLSTM: return std::make_unique<LayerBidirectionalLSTM>();
    case kTypeResponseNormalizationAcrossMaps:
      return std::make_unique<LayerResponseNormalizationAcrossMaps>();
    default: return nullptr;
  }
}

// On a failed return, the layers made so far stay in `layers` and layers_count already holds the
// message's count.
int Network::Build(const pb::Recognizer& model, const std::string& aux) {
  const pb::Recognizer_FeatureExtractor& fe = model.feature_extractor();
  if (fe.has_additional_in()) additional_in = fe.additional_in();
  if (fe.has_layer_to_add()) layer_to_add = fe.layer_to_add();

  layers_count = model.layers_size();
  layers.clear();
  for (const LayerMessage& message : model.layers()) {
    if (!message.has_type()) return -1;
    std::unique_ptr<AbstractLayer> layer = CreateLayer(message.type());
    if (!layer) return -1;
    layers.push_back(std::move(layer));
    const int status = layers.back()->Init(message, aux);
    if (status < 0) return status;
  }
  if (layers_count <= 0) return -4;
  // The extra values must fit a vector length; a negative count would make
  // the passes read before the caller's input.
  if (additional_in < 0) return -4;

  // The running size is unknown (-1) until a layer with a shape of its own
  // is met. Every layer after that is checked against it: a model whose
  // sizes do not meet is refused here rather than run out of bounds.
  int64_t prev = -1;
  int64_t max = -2;
  // Example: layer 1 outputs 100, layer_to_add is 2 and additional_in is 4. Then layer 2 must
  // report InputSize 104, because Run appends 4 values before it.
  for (int j = 0; j < layers_count; ++j) {
    AbstractLayer& layer = *layers[j];
    const bool known = prev != -1;
    if (j == layer_to_add && known) prev += additional_in;
    if (known) {
      // A layer whose sizes are all -1 (LayerNeuron) gives (-1)^3 = -1. It takes the previous
      // layer's output shape and leaves the running size as it is.
      if (layer.InputSize() == -1) {
        if (j > 0) {
          const AbstractLayer& before = *layers[j - 1];
          layer.input_width = layer.output_width = before.output_width;
          layer.input_height = layer.output_height = before.output_height;
          layer.input_maps = layer.output_maps = before.output_maps;
        }
        max = std::max(max, prev);
        continue;
      }
      if (layer.InputSize() != prev) {
        std::cerr << "Inconsistency between layers " << layers[j - 1]->name << " and " << layer.name
                  << std::endl;
        return -4;
      }
    }
    // For a shapeless layer met before any shaped one, this is -1 again, so the size stays
    // unknown.
    prev = layer.OutputSize();
    max = std::max(max, prev);
  }
  // Still negative here means no layer ever reported a shape.
  if (max < 0) return -4;

  // The first layer's input includes the tail it receives, so the grid part is that input less
  // additional_in. Example: 40 inputs with additional_in 4 gives 36.
  input_size = layers[0]->InputSize() - (layer_to_add == 0 ? additional_in : 0);
  max_size = static_cast<int32_t>(max);
  output_size = static_cast<int32_t>(prev);
  return 0;
}

// Takes the first n input values, then appends the input's last additional_in values before
// layer_to_add. Example: with 40 values and n = 36, values 0..35 are followed by values 36..39.
// output is written only on success.
int Network::Run(int first, int last, int64_t n, const Vector& input, Vector* output,
                 double scale) const {
  if (!output || n < 0) return -1;
  // The tail is needed only when layer_to_add lies within first..last.
  const bool appends = layer_to_add >= first && layer_to_add <= last;
  const int64_t extra = appends ? additional_in : 0;
  // Never read past the caller's vector: the grid part and the extra tail
  // must both be there.
  if (input.size() < n || input.size() < extra) return -1;

  Vector running = input.head(n);
  for (int a = first; a <= last; ++a) {
    if (a == layer_to_add && additional_in > 0) {
      Vector joined(running.size() + additional_in);
      joined << running, input.tail(additional_in);
      running.swap(joined);
    }
    const int status = layers[a]->Forward(&running, scale);
    if (status < 0) return status;
  }
  *output = running;
  return 0;
}

int Network::ApplyLayers(int first, int last, const Vector& input, Vector* output,
                         double scale) const {
  const int count = static_cast<int>(layers.size());
  // last is checked only when first <= last. A last below first runs no layer, and Run copies out
  // the first n values.
  if (first < 0 || first >= count || (first <= last && last >= count)) return -1;
  const int64_t n =
      static_cast<int64_t>(layers[first]->InputSize()) - (first == layer_to_add ? additional_in : 0);
  return Run(first, last, n, input, output, scale);
}

int Network::ApplyNetwork(const Vector& input, Vector* output, double scale) const {
  if (layers.empty()) return -1;
  return Run(0, static_cast<int>(layers.size()) - 1, input_size, input, output, scale);
}

// Each of the count inputs is length floats: input_size grid values first and the tail last, as in
// Run. outputs is cleared before the remaining checks, so later failures leave it empty.
int Network::ApplyNetworkBatch(const float* inputs, int64_t count, int64_t length,
                               const double* scales, std::vector<float>* outputs) const {
  if (layers.empty() || !outputs || count < 0 || length < 0) return -1;
  if (count > 0 && (!inputs || !scales)) return -1;
  outputs->clear();
  // As Run: the grid part and the extra tail must both be there.
  const bool appends = layer_to_add >= 0 && layer_to_add < static_cast<int>(layers.size());
  const int64_t extra = appends ? additional_in : 0;
  if (input_size < 0 || length < input_size || length < extra) return -1;
  // A zero count gives empty outputs and 0.
  if (count == 0) return 0;
  // Views the caller's floats as length rows by count columns, without copying.
  const Eigen::Map<const Batch> given(inputs, length, count);
  Batch running = given.topRows(input_size);
  for (int a = 0; a < static_cast<int>(layers.size()); ++a) {
    if (a == layer_to_add && additional_in > 0) {
      Batch joined(running.rows() + additional_in, count);
      joined << running, given.bottomRows(additional_in);
      running.swap(joined);
    }
    const int status = layers[a]->ForwardBatch(&running, scales);
    if (status < 0) return status;
  }
  // outputs receives running's storage in its own order, output rows for each of the count
  // columns.
  outputs->assign(running.data(), running.data() + running.size());
  return 0;
}

}  // namespace Perceptron
