// The floating-point layers other than the LSTMs (see lstm.h). Their fields
// are public so that the fixed-point layers can read a message with the same
// Init and take the parameters from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "charrec/activation.h"
#include "charrec/detail/float_products.h"
#include "charrec/network.h"

namespace Perceptron {

// Message type 0. output = weights * input + biases, each output summed in
// the order detail/float_products.h fixes, for one input or a batch.
class LayerFullyConnected : public AbstractLayer {
 public:
  // -1 without a name, for bad weights (ReadWeightsMatrix), or when the
  // weight rows differ from the number of biases ("Inconsistent layer: ").
  int Init(const LayerMessage& layer, const std::string& aux) override;
  int Forward(Vector* vector, double scale) const override;
  int ForwardBatch(Batch* batch, const double* scales) const override;
  int32_t Kind() const override { return kKindFullyConnected; }

  Vector biases;   // one per output
  Matrix weights;  // outputs rows x inputs columns
  // The weights packed by Init for the fastest kernel. Code that sets the
  // weights itself repacks (PackFloatPanel) before running the layer; a
  // panel of another shape is not used (the scalar kernel runs instead).
  detail::FloatPanel panel;

 private:
  // The products of `count` inputs of weights.cols() values into `out`.
  void Products(const float* inputs, int64_t count, float* out) const;
};

// Message type 1. Applies one activation to the whole vector, in place; it
// takes its shape from the layer before it.
class LayerNeuron : public AbstractLayer {
 public:
  // -1 without a name or an activation; message activation 10 becomes kind 11.
  int Init(const LayerMessage& layer, const std::string& aux) override;
  int Forward(Vector* vector, double scale) const override;
  int ForwardBatch(Batch* batch, const double* scales) const override;
  int32_t Kind() const override { return kKindNeuron; }

  Activation activation;
};

// Message type 2. Grouped two-dimensional convolution with zero padding over
// the planar layout (map, row, column), output planar too.
class LayerConvolution : public AbstractLayer {
 public:
  // -1 for a missing field, a shape that cannot be run (groups below 1 or
  // not dividing channels, negative padding, filter smaller than 1, no
  // output), a weight matrix of the wrong size ("Wrong filter size",
  // "Wrong filter count"), fewer biases than output maps, or a stride
  // below 1 ("Wrong stride"); ReadWeightsMatrix's status otherwise.
  int Init(const LayerMessage& layer, const std::string& aux) override;
  int Forward(Vector* vector, double scale) const override;
  void Describe(int32_t description[kDescriptionWords]) const override;
  int32_t Kind() const override { return kKindConvolution; }

  int32_t maps = 0;
  int32_t filters = 0;
  int32_t groups = 1;
  int32_t padding_x = 0;
  int32_t padding_y = 0;
  int32_t stride_x = 0;
  int32_t stride_y = 0;
  int32_t in_width = 0;
  int32_t in_height = 0;
  int32_t filter_width = 0;
  int32_t filter_height = 0;
  int32_t out_width = 0;
  int32_t out_height = 0;
  Vector bias_plane;  // OutputSize values: each map's bias over its map
  Vector map_biases;  // the message's biases as read
  // One row per output map; maps * filter_height * filter_width columns in
  // the order filter row, filter column, input map (input map fastest), with
  // zeros for the maps outside the output map's group.
  Matrix kernel;
};

// Message type 3. Average, maximum or minimum over a window; windows are
// clipped to the input once, in Init.
class LayerPooling : public AbstractLayer {
 public:
  enum PoolKind : int32_t { kAverage = 1, kMaximum = 2, kMinimum = 3 };

  // -1 for a missing field, a pooling kind outside 0..2, a negative size or
  // padding, a window smaller than 1, or a stride below 1 ("Wrong stride").
  int Init(const LayerMessage& layer, const std::string& aux) override;
  int Forward(Vector* vector, double scale) const override;
  void Describe(int32_t description[kDescriptionWords]) const override;
  int32_t Kind() const override { return kKindPooling; }

  int32_t maps = 0;
  int32_t padding_x = 0;
  int32_t padding_y = 0;
  int32_t in_width = 0;
  int32_t in_height = 0;
  int32_t out_width = 0;
  int32_t out_height = 0;
  int32_t stride_x = 0;
  int32_t stride_y = 0;
  int32_t window_width = 0;
  int32_t window_height = 0;
  int32_t pool_kind = 0;
  std::vector<int32_t> output_offsets;  // per map
  std::vector<int32_t> input_offsets;   // per map
  // Indexed [output row][output column]: the clipped window. Counts are 0
  // for a window that lies wholly outside the input.
  std::vector<std::vector<int32_t>> first_column;
  std::vector<std::vector<int32_t>> first_row;
  std::vector<std::vector<int32_t>> row_count;
  std::vector<std::vector<int32_t>> column_count;
};

// Message type 4. Each value divided by
// pow(sum of squares over its window within the map * alpha / area + 1, beta).
class LayerResponseNormalization : public AbstractLayer {
 public:
  // -1 without a name, without exactly two biases (alpha, beta), or for a
  // negative size or window.
  int Init(const LayerMessage& layer, const std::string& aux) override;
  int Forward(Vector* vector, double scale) const override;
  int32_t Kind() const override { return kKindResponseNormalization; }

  int32_t window_width = 0;
  int32_t window_height = 0;
  int32_t window_area = 0;
  double alpha = 0.0;
  double beta = 0.0;
};

// Message type 6. As above, with the window running over neighbouring maps
// at the same position.
class LayerResponseNormalizationAcrossMaps : public AbstractLayer {
 public:
  int Init(const LayerMessage& layer, const std::string& aux) override;
  int Forward(Vector* vector, double scale) const override;
  int32_t Kind() const override { return kKindResponseNormalization; }

  int32_t window_maps = 0;
  double alpha = 0.0;
  double beta = 0.0;
};

}  // namespace Perceptron
