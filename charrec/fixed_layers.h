// The layers of the 16-bit fixed-point network: fully connected, neuron,
// convolution, pooling and response normalisation (within maps), each a
// class template over Fixed16 with N = 3..13 fractional bits, and the
// loaders that turn a layer message's weights and biases into Fixed16.
//
// Vectors between layers are in planar order: channel by channel, each
// channel's plane row by row. Every sum saturates at each step, so the
// products of a layer are always accumulated in one fixed order (ascending
// inner index, starting from zero): a model gives the same output on every
// machine.
//
// Statuses: 0, -1 for a missing or invalid message field or a vector that
// does not fit the layer, or an image-library status passed on. Load-time
// model errors are also written, one line each, to the standard error
// stream. After Init a layer is only read: Forward may run on several
// threads at once, each with its own vector.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "charrec/detail/fixed_products.h"
#include "charrec/fixed16.h"
#include "charrec/fixed_activation.h"
#include "charrec/recognizer.pb.h"

namespace PerceptronFixed16 {

using LayerMessage = pb::Recognizer_NeuralNetworkLayer;

// What Kind() reports; the same codes as the floating-point layers, and not
// the message's layer type.
enum LayerKindCode : int32_t {
  kKindFullyConnected = 1,
  kKindNeuron = 2,
  kKindResponseNormalization = 3,
  kKindConvolution = 4,
  kKindPooling = 5,
};

// Words of a layer description, in the order Describe writes them.
constexpr int kDescriptionWords = 12;

// What every fixed-point layer shares, whatever its width. The six sizes are
// zero for a new layer; Init sets them. -1 in all six marks a layer that
// takes its shape from the layer before it (the neuron layer); the network's
// build fills them in.
class AbstractLayer {
 public:
  AbstractLayer() = default;
  virtual ~AbstractLayer();
  AbstractLayer(const AbstractLayer&) = delete;
  AbstractLayer& operator=(const AbstractLayer&) = delete;

  // Reads the layer's parameters and converts them to the layer's width.
  // `aux` is handed through from the recogniser; no fixed-point layer reads
  // it. 0 or a negative status.
  virtual int Init(const LayerMessage& layer, const std::string& aux) = 0;
  // input_width * input_height * input_maps.
  virtual int32_t InputSize() const;
  // output_width * output_height * output_maps.
  virtual int32_t OutputSize() const;
  // Writes input_width, input_height, output_width, output_height, padding
  // x, y, filter width, height, stride x, y, input_maps, output_maps. The
  // default writes 0 for padding and filter and 1 for the strides.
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

// A layer of width N: adds the forward pass over Fixed16<N>.
template <int N>
class Layer : public AbstractLayer {
 public:
  // Replaces the vector's contents and length by the layer's output.
  // `scale` is the caller's softmax factor (only the neuron layer reads it).
  // -1 for a null vector or, for every layer but the neuron, a vector that
  // does not hold InputSize() values. Leaves the layer unchanged.
  virtual int Forward(Vector<N>* vector, double scale) const = 0;
};

// Message type 0. output = W * input + biases, W the left operand of every
// product, the terms added one input column after the other.
template <int N>
class LayerFullyConnected : public Layer<N> {
 public:
  // -1 without a name, for weights that do not load (LoadFixedWeights), or
  // when W's rows differ from the number of biases ("Inconsistent layer: ").
  int Init(const LayerMessage& layer, const std::string& aux) override;
  int Forward(Vector<N>* vector, double scale) const override;
  int32_t Kind() const override { return kKindFullyConnected; }

  Vector<N> biases;  // one per output
  Matrix<N> weights; // outputs rows x inputs columns
  // The weights packed by Init for the vector kernel, which gives the same
  // sums bit for bit; kNone (the scalar loops) where no kernel is available.
  detail::FixedPanel panel;
};

// Message type 1. One activation over the whole vector, in place; the layer
// takes any length.
template <int N>
class LayerNeuron : public Layer<N> {
 public:
  // -1 without a name or without an activation in 0..10. Sets all six sizes
  // to -1.
  int Init(const LayerMessage& layer, const std::string& aux) override;
  // The logarithm and the softmax run in single precision between
  // ConvertFromFixed16 and ConvertToFixed16; the softmax factor is the
  // layer's own times `scale` when scale > 0. Always 0 for a vector.
  int Forward(Vector<N>* vector, double scale) const override;
  int32_t Kind() const override { return kKindNeuron; }

  int32_t activation = ACT_TANH;
  double softmax_factor = 1.0;
};

// Message type 2. Grouped two-dimensional convolution with zero padding;
// output channel o belongs to group o mod groups.
template <int N>
class LayerConvolution : public Layer<N> {
 public:
  // -1 for a missing field (3, 4, 5, 6, 7, 8, in this order), a group count
  // below 1 or not dividing the channels, negative sizes or padding, a
  // filter smaller than 1, a weight matrix of the wrong shape ("Wrong filter
  // size", "Wrong filter count"), a stride below 1 ("Wrong stride"), or a
  // bias count other than the output channel count; a loader's or the
  // layout routine's status otherwise.
  int Init(const LayerMessage& layer, const std::string& aux) override;
  // Windows that run past the padded input (when the stride does not fit)
  // read zeros there.
  int Forward(Vector<N>* vector, double scale) const override;
  void Describe(int32_t description[kDescriptionWords]) const override;
  int32_t Kind() const override { return kKindConvolution; }

  int32_t channels = 0;
  int32_t filters = 0;
  int32_t groups = 1;
  int32_t padding_x = 0;
  int32_t padding_y = 0;
  int32_t stride_x = 0;
  int32_t stride_y = 0;
  int32_t filter_width = 0;
  int32_t filter_height = 0;
  Vector<N> expanded_biases;  // OutputSize values: each channel's bias over its plane
  Vector<N> channel_biases;   // one per output channel, as read
  // One row per output channel, channels * filter_height * filter_width
  // columns ordered filter row, filter column, input channel (channel
  // fastest), zero outside the output channel's group. Stored row-major so
  // that a row is contiguous for the dot products.
  Eigen::Matrix<Scalar<N>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> kernel;
  // The kernel packed by Init for the vector kernel, as for the fully
  // connected layer.
  detail::FixedPanel panel;
};

// Message type 3. Average, maximum or minimum over a window of each
// channel; the clipped windows are computed once, in Init.
template <int N>
class LayerPooling : public Layer<N> {
 public:
  enum PoolKind : int32_t { kAverage = 0, kMaximum = 1, kMinimum = 2 };

  // -1 for a missing field (3, 5, 6, 7, 9, 10, in this order), a pooling
  // kind outside 0..2, negative sizes, a window smaller than 1, a stride
  // below 1 ("Wrong stride"), or a maximum pooling with a window that lies
  // wholly outside the input.
  int Init(const LayerMessage& layer, const std::string& aux) override;
  // Average: saturating sum, then (s + S - 1) / S with S the full window's
  // area. Minimum: 0 unless the clipped window is at least 5 x 5.
  int Forward(Vector<N>* vector, double scale) const override;
  void Describe(int32_t description[kDescriptionWords]) const override;
  int32_t Kind() const override { return kKindPooling; }

  int32_t channels = 0;
  int32_t padding_x = 0;
  int32_t padding_y = 0;
  int32_t stride_x = 0;
  int32_t stride_y = 0;
  int32_t window_width = 0;
  int32_t window_height = 0;
  int32_t pool_kind = kAverage;
  std::vector<int32_t> output_offsets;  // per channel
  std::vector<int32_t> input_offsets;   // per channel
  // Indexed [output row][output column]. A clipped width or height of 0 or
  // less marks a window wholly outside the input.
  std::vector<std::vector<int32_t>> first_column;
  std::vector<std::vector<int32_t>> first_row;
  std::vector<std::vector<int32_t>> clipped_height;
  std::vector<std::vector<int32_t>> clipped_width;
};

// Message type 4. Each value v becomes (v - 1 + d) / d (raw, truncating),
// d the integer part of (1 + q * alpha / area)^beta, q the saturating
// Fixed16 sum of the squares over the value's window within its channel.
template <int N>
class LayerResponseNormalization : public Layer<N> {
 public:
  // -1 without a name, without exactly two values in field 14 (alpha,
  // beta), for a negative alpha or beta (a scale below 1 would give a
  // divisor of 0), a window smaller than 1, or negative sizes.
  int Init(const LayerMessage& layer, const std::string& aux) override;
  // A scale that still falls below 1 (a square that wrapped negative) or is
  // not a number leaves the value unchanged.
  int Forward(Vector<N>* vector, double scale) const override;
  int32_t Kind() const override { return kKindResponseNormalization; }

  int32_t window_width = 0;
  int32_t window_height = 0;
  int32_t window_area = 0;
  double alpha = 0.0;
  double beta = 0.0;
};

// The layer for a message type 0..4 at width N, not yet initialised; null
// for any other type.
template <int N>
std::unique_ptr<Layer<N>> CreateLayer(int32_t message_type);

// Fills `matrix` (rows = field 12's height, columns = its width, 0 x 0 when
// absent) row by row from field 17 / field 18 when field 18 is present, else
// from field 16 (half precision), else from field 13, each value times 2^N
// converted like an element construction. "Overflow in initialization." is
// written for every value stored as 32767 or -32768; loading goes on.
// -1 for a negative shape or a weight field with fewer than rows * columns
// values; the conversion's status for half-precision weights.
template <int N>
int LoadFixedWeights(Matrix<N>* matrix, const LayerMessage& layer);

// Fills `vector` with field 14's values times 2^N, as LoadFixedWeights does.
// Always 0.
template <int N>
int LoadFixedBiases(Vector<N>* vector, const LayerMessage& layer);

// Reorders the first a * b * channels values of `vector` between planar
// order (all positions of channel 0, then of channel 1, ...) and
// interleaved order (all channels of position 0, then of position 1, ...):
// planar to interleaved when `to_planar` is false, back when true.
// The vector is left with exactly a * b * channels values. One channel
// changes nothing. -1 when the vector is shorter than a * b * channels or a
// size is negative; an image-library status otherwise, the vector then
// unchanged.
template <int N>
int TransposeChannelLayout(Vector<N>* vector, int a, int b, int channels, bool to_planar);

}  // namespace PerceptronFixed16
