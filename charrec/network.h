// The floating-point network of the character recogniser: the layer
// interface every layer derives from, the layer codes, and the network that
// builds its layers from a pb::Recognizer model and runs them.
//
// Statuses are int: 0, -1 for a missing or bad message field, -3 for an
// operation not implemented, -4 for an inconsistent model, -7 for bad weight
// text. Load-time model errors are also written, one line each, to the
// standard error stream. Nothing here throws except std::bad_alloc: the
// JSON reader's errors inside the LSTM weights are turned into statuses.
//
// Thread safety: Build runs once on one thread; afterwards a network and its
// layers are only read, and any number of forward passes may run at once,
// each with its own vectors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "charrec/recognizer.pb.h"

namespace Perceptron {

// The running vector between layers. Eigen's heap storage is 16-byte aligned.
using Vector = Eigen::VectorXf;
// Weight matrices, stored row by row as the message lists them.
using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// Many running vectors at once, one per column: each column's values lie
// together, as a Vector's do.
using Batch = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;

using LayerMessage = pb::Recognizer_NeuralNetworkLayer;

// What Kind() reports (and the recogniser's layers-info call). These codes
// differ from the message's layer type: see LayerTypeToKind.
enum LayerKindCode : int32_t {
  kKindFullyConnected = 1,
  kKindNeuron = 2,
  kKindResponseNormalization = 3,  // within maps and across maps alike
  kKindConvolution = 4,
  kKindPooling = 5,
  kKindLSTM = 6,
  kKindBidirectionalLSTM = 7,
};

// The message's layer `type` values (pb::Recognizer_NeuralNetworkLayer_Type).
enum LayerMessageType : int32_t {
  kTypeFullyConnected = 0,
  kTypeNeuron = 1,
  kTypeConvolution = 2,
  kTypePooling = 3,
  kTypeResponseNormalization = 4,
  kTypeBidirectionalLSTM = 5,
  kTypeResponseNormalizationAcrossMaps = 6,
};

// Words of a layer description, in the order Describe writes them.
constexpr int kDescriptionWords = 12;

// Base of every floating-point layer. The factory sets the four widths and
// heights to 0 and the name to empty before Init; Init sets the six sizes.
// -1 in all six marks a layer that takes its shape from the layer before it
// (the neuron layer); the network's build fills them in.
class AbstractLayer {
 public:
  AbstractLayer() = default;
  virtual ~AbstractLayer();
  AbstractLayer(const AbstractLayer&) = default;
  AbstractLayer& operator=(const AbstractLayer&) = default;

  // Reads the layer's settings from its message. `aux` is handed through
  // from the recogniser's creation; no floating-point layer reads it.
  // 0 or a negative status.
  virtual int Init(const LayerMessage& layer, const std::string& aux) = 0;
  // Replaces the vector's contents and length by the layer's output. `scale`
  // is the caller's softmax multiplier (<= 0: none); only a softmax neuron
  // layer reads it. Leaves the layer unchanged. 0 or a negative status
  // (-1 when the vector does not hold InputSize() values).
  virtual int Forward(Vector* vector, double scale) const = 0;
  // Forward on every column of the batch, column c with scales[c]; the
  // batch takes the outputs' length. Each column comes out bit for bit as
  // Forward makes it. The default runs Forward column by column; layers
  // with a cheaper way for many columns override it. 0 or Forward's first
  // negative status (the batch is then unspecified).
  virtual int ForwardBatch(Batch* batch, const double* scales) const;
  // input_maps * input_height * input_width.
  virtual int32_t InputSize() const;
  // output_maps * output_height * output_width.
  virtual int32_t OutputSize() const;
  // Writes kDescriptionWords words: input_width, input_height, output_width,
  // output_height, padding x, y, filter width, height, stride x, y,
  // input_maps, output_maps. The default writes 0 for padding and filter and
  // 1 for the strides.
  virtual void Describe(int32_t description[kDescriptionWords]) const;
  // One of LayerKindCode.
  virtual int32_t Kind() const = 0;

  int32_t input_width = 0;
  int32_t input_height = 0;
  int32_t output_width = 0;
  int32_t output_height = 0;
  int32_t input_maps = 0;
  int32_t output_maps = 0;
  std::string name;
};

// The layer for a message type (0..6), with zero widths and heights and an
// empty name, not yet initialised; null for any other type.
std::unique_ptr<AbstractLayer> CreateLayer(int32_t message_type);

// Fills `matrix` (rows = weights_shape height, columns = its width) from
// exactly one of the message's encodings: weights_quantized / weights_divisor
// when the divisor is present, else weights_half, else weights. -1 without
// weights_shape, for a negative shape, a divisor of 0, or an encoding that
// does not hold rows * columns values; the conversion's status for 16-bit
// weights.
int ReadWeightsMatrix(Matrix* matrix, const LayerMessage& layer);

class Network {
 public:
  Network() = default;
  ~Network() = default;
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Creates and initialises every layer of the model and checks the sizes of
  // consecutive layers. Called once, on a fresh network. -1 for a layer
  // without a type (or with one outside 0..6) and for a failing Init's -1,
  // any other failing Init's status, -4 for a model without layers, with
  // inconsistent sizes ("Inconsistency between layers " on standard error)
  // or where no layer has a known output size. After a failure the layers
  // made so far stay in the network, which must then only be destroyed.
  int Build(const pb::Recognizer& model, const std::string& aux);

  // Runs layers first..last inclusive over the input and writes the result
  // into output. The input must hold InputSize of layer first values (less
  // additional_in when first is layer_to_add), followed by additional_in
  // extra values when layer_to_add lies in the range. -1 for indices outside
  // the network or an input too short; a layer's negative status otherwise,
  // with output untouched. When first > last, output gets the first n input
  // values.
  int ApplyLayers(int first, int last, const Vector& input, Vector* output, double scale) const;
  // All layers, starting from the first input_size values of input.
  int ApplyNetwork(const Vector& input, Vector* output, double scale) const;
  // ApplyNetwork for `count` inputs at once: input c is the `length` values
  // from inputs + c * length, run with scales[c]. `outputs` receives the
  // outputs one after another, each bit for bit what ApplyNetwork gives
  // for its input and scale. -1 for a negative count, null pointers, a
  // length too short for ApplyNetwork; a layer's negative status otherwise,
  // with outputs unspecified.
  int ApplyNetworkBatch(const float* inputs, int64_t count, int64_t length, const double* scales,
                        std::vector<float>* outputs) const;

  // Per-layer queries for the layers-info call; i must be in [0, LayersCount()).
  int32_t LayersCount() const { return static_cast<int32_t>(layers.size()); }
  int32_t LayerKind(int i) const { return layers[i]->Kind(); }
  int32_t LayerInputSize(int i) const { return layers[i]->InputSize(); }
  int32_t LayerOutputSize(int i) const { return layers[i]->OutputSize(); }
  void DescribeLayer(int32_t description[kDescriptionWords], int i) const {
    layers[i]->Describe(description);
  }

  int32_t layers_count = 0;
  int32_t input_size = -1;
  int32_t output_size = -1;
  int32_t max_size = 0;
  int32_t additional_in = 0;
  int32_t layer_to_add = -1;
  std::vector<std::unique_ptr<AbstractLayer>> layers;

 private:
  int Run(int first, int last, int64_t n, const Vector& input, Vector* output, double scale) const;
};

}  // namespace Perceptron
