/*
 * Five fixed-point layer types and the loading of their parameters. CreateLayer maps a message
 * type to a layer. Init reads a LayerMessage, validates its shape, converts weights and biases to
 * Scalar<N> and prepares packed or expanded data. Forward then replaces the caller's vector with
 * the layer output. Init must succeed before Forward, which reads the extents and tables Init
 * stored. The extents kept in AbstractLayer feed InputSize, the length checks in Forward, and
 * Describe. Fully connected and convolution layers run on a packed vector kernel when
 * PackFixedPanel picked one, and fall back to scalar MultiplyAdd loops otherwise.
 */
#include "charrec/fixed_layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>

#include "charrec/fixed_network.h"
#include "image/convert/convert_type.h"
#include "image/core/layout.h"
#include "image/core/rax_image.h"

namespace PerceptronFixed16 {
namespace {

// Limit for counts and extents that are later narrowed to int or int32_t.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// A parameter value x * 2^N (already formed in single precision) as stored:
// saturated, truncated, and reported when it lands on a bound.
template <int N>
Scalar<N> StoreParameter(float product) {
  const Scalar<N> v = Scalar<N>::FromRaw(fixed16_detail::SaturateTruncate(product));
  // The check looks only at the stored raw value, so a parameter that legitimately equals a bound
  // is reported as well.
  if (v.raw() == 32767 || v.raw() == -32768) std::cerr << "Overflow in initialization." << std::endl;
  return v;
}

int64_t Product3(int64_t a, int64_t b, int64_t c) { return a * b * c; }

// Number of window positions along one axis: start at 1 and position 0, and
// step while the window ends before the padded input's end. The last window
// may run past the padded input when the stride does not fit.
int64_t OutputExtent(int64_t input, int64_t padding, int64_t window, int64_t stride) {
  // Input 5, padding 1, window 3, stride 2: span 4, extent 1 + 5 / 2 = 3. Input 4, padding 0,
  // window 3, stride 2: span 1, extent 2, and the second window (columns 2 to 4) runs one past the
  // input. A window at least as large as the padded input gives 1.
  const int64_t span = input + 2 * padding - window;
  return span > 0 ? 1 + (span + stride - 1) / stride : 1;
}

// The core of TransposeChannelLayout on raw 16-bit values.
int TransposeRaw(int16_t* data, int64_t a, int64_t b, int64_t channels, bool to_planar) {
  // Laid out as an image of channels rows by positions columns when going to interleaved order, or
  // positions rows by channels columns when going to planar order. The image is transposed into a
  // fresh one and copied back. With 2 positions and 3 channels, planar c0p0 c0p1 c1p0 c1p1 c2p0
  // c2p1 becomes p0c0 p0c1 p0c2 p1c0 p1c1 p1c2.
  const int64_t positions = a * b;
  if (positions > kInt32Max || channels > kInt32Max) return -1;
  RaxImg src{};
  const int width = static_cast<int>(to_planar ? channels : positions);
  const int height = static_cast<int>(to_planar ? positions : channels);
  int status = WrapSolidBufferWithRaxImage(&src, data, width, height, 1, TYP_INT16);
  if (status < 0) return status;
  RaxImg dst{};
  RaxImgGuard guard(&dst);
  status = CloneTransposedRaxImagePrototype(&dst, &src, AO_EMPTY);
  if (status < 0) return status;
  status = AllocRaxImage(&dst, 1);
  if (status < 0) return status;
  status = TransposeRaxImage(&dst, &src);
  if (status < 0) return status;
  // The allocated image's rows lie dst.stride apart, which the loop does not assume equals the
  // packed row width, so rows are copied one at a time.
  const size_t row_bytes = sizeof(int16_t) * static_cast<size_t>(dst.width);
  for (int y = 0; y < dst.height; ++y)
    std::memcpy(data + static_cast<int64_t>(y) * dst.width,
                dst.pScan0 + static_cast<int64_t>(y) * dst.stride, row_bytes);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Base layer.

AbstractLayer::~AbstractLayer() = default;

int32_t AbstractLayer::InputSize() const { return input_width * input_height * input_maps; }

int32_t AbstractLayer::OutputSize() const { return output_width * output_height * output_maps; }

// The base layout uses zero padding and filter words and stride 1. The word order is input width,
// input height, output width, output height, padding x, padding y, filter width, filter height,
// stride x, stride y, input maps, output maps.
void AbstractLayer::Describe(int32_t description[kDescriptionWords]) const {
  const int32_t words[kDescriptionWords] = {input_width, input_height, output_width, output_height,
                                            0, 0, 0, 0, 1, 1, input_maps, output_maps};
  std::copy(words, words + kDescriptionWords, description);
}

// ---------------------------------------------------------------------------
// Loaders and layout.

template <int N>
int LoadFixedWeights(Matrix<N>* matrix, const LayerMessage& layer) {
  // An absent shape reads as the default message, 0 x 0.
  const int64_t rows = layer.weights_shape().height();
  const int64_t cols = layer.weights_shape().width();
  if (rows < 0 || cols < 0) return -1;
  const int64_t count = rows * cols;
  // An oversized matrix throws instead of returning -1.
  if (count > kInt32Max) throw std::bad_alloc();
  const float scale = Scalar<N>::kScale;
  // Values are listed row by row; element (i, j) is value i * cols + j.
  auto store = [&](int64_t k, float product) { (*matrix)(k / cols, k % cols) = StoreParameter<N>(product); };

  // Three encodings are checked in this order: quantized values with a divisor, half-precision
  // bytes, then plain floats; the first one present wins. Each source must hold at least rows *
  // cols values, and any extra values are ignored. A short source returns -1 before the matrix is
  // resized. Example at N = 8: quantized 3 with divisor 4 stores 3 / 4 * 256 = 192.
  if (layer.has_weights_divisor()) {
    if (layer.weights_quantized_size() < count) return -1;
    matrix->resize(rows, cols);
    // A divisor of 0 gives infinities (saturated, reported) and NaN (0).
    const float divisor = static_cast<float>(layer.weights_divisor());
    for (int64_t k = 0; k < count; ++k)
      store(k, static_cast<float>(layer.weights_quantized(static_cast<int>(k))) / divisor * scale);
    return 0;
  }
  if (layer.has_weights_half()) {
    const std::string& bytes = layer.weights_half();
    // Two bytes per half-precision value.
    if (static_cast<int64_t>(bytes.size()) < 2 * count) return -1;
    matrix->resize(rows, cols);
    if (count == 0) return 0;
    // Copied so that the 16-bit values are read from aligned storage.
    std::vector<uint16_t> halves(static_cast<size_t>(count));
    std::memcpy(halves.data(), bytes.data(), sizeof(uint16_t) * halves.size());
    std::vector<float> values(static_cast<size_t>(count));
    RaxImg src{};
    RaxImg dst{};
    // The image library converts the halves to floats as a single-row image of count columns.
    int status = WrapSolidBufferWithRaxImage(&src, halves.data(), static_cast<int>(count), 1, 1,
                                             TYP_REAL16);
    if (status < 0) return status;
    status = WrapSolidBufferWithRaxImage(&dst, values.data(), static_cast<int>(count), 1, 1,
                                         TYP_REAL32);
    if (status < 0) return status;
    status = ConvertImageType(&dst, &src);
    if (status < 0) return status;
    for (int64_t k = 0; k < count; ++k) store(k, values[static_cast<size_t>(k)] * scale);
    return 0;
  }
  if (layer.weights_size() < count) return -1;
  matrix->resize(rows, cols);
  for (int64_t k = 0; k < count; ++k) store(k, layer.weights(static_cast<int>(k)) * scale);
  return 0;
}

template <int N>
int LoadFixedBiases(Vector<N>* vector, const LayerMessage& layer) {
  const int n = layer.biases_size();
  vector->resize(n);
  // Any number of biases is accepted, none included; callers compare the length. Always returns 0.
  for (int i = 0; i < n; ++i) (*vector)[i] = StoreParameter<N>(layer.biases(i) * Scalar<N>::kScale);
  return 0;
}

template <int N>
int TransposeChannelLayout(Vector<N>* vector, int a, int b, int channels, bool to_planar) {
  if (a < 0 || b < 0 || channels < 0) return -1;
  // With a single channel both orders are the same, so the vector is left untouched.
  if (channels == 1) return 0;
  const int64_t total = Product3(a, b, channels);
  // Only the first a * b * channels values are reordered, and on success the vector is shortened
  // to that length.
  if (vector->size() < total) return -1;
  // Worked on a copy so that a failing image call leaves the vector as it was.
  Vector<N> copy = vector->head(total);
  const int status =
      TransposeRaw(reinterpret_cast<int16_t*>(copy.data()), int64_t{a} * b, 1, channels, to_planar);
  if (status < 0) return status;
  *vector = std::move(copy);
  return 0;
}

// ---------------------------------------------------------------------------
// Fully connected.

template <int N>
int LayerFullyConnected<N>::Init(const LayerMessage& layer, const std::string&) {
  if (!layer.has_name()) return -1;
  this->name = layer.name();
  // Its status is not checked since it always returns 0.
  LoadFixedBiases<N>(&biases, layer);
  const int status = LoadFixedWeights<N>(&weights, layer);
  if (status < 0) return status;
  // Rows are outputs and columns are inputs: 10 outputs over 64 inputs need a 10 x 64 matrix and
  // 10 biases.
  if (weights.rows() != biases.size()) {
    std::cerr << "Inconsistent layer: " << this->name << std::endl;
    return -1;
  }
  this->input_width = static_cast<int32_t>(weights.cols());
  this->output_width = static_cast<int32_t>(weights.rows());
  this->input_height = this->output_height = 1;
  this->input_maps = this->output_maps = 1;
  // Column-major: weight (o, k) at o + k * rows.
  detail::PackFixedPanel(&panel, detail::BestFixedKernel(weights.rows()),
                         reinterpret_cast<const int16_t*>(weights.data()), weights.rows(), weights.cols(),
                         1, weights.rows(), Scalar<N>::kLeftShift);
  return 0;
}

template <int N>
int LayerFullyConnected<N>::Forward(Vector<N>* vector, double) const {
  // The input length must equal the column count. On -1 the vector is unchanged.
  if (!vector || vector->size() != weights.cols()) return -1;
  const Eigen::Index rows = weights.rows();
  const Eigen::Index cols = weights.cols();
  Vector<N> sum = Vector<N>::Zero(rows);
  if (panel.kernel != detail::FixedKernel::kNone) {
    detail::FixedPanelProducts(panel, reinterpret_cast<const int16_t*>(vector->data()),
                               Scalar<N>::kRightShift, reinterpret_cast<int16_t*>(sum.data()));
  } else {
    // One input column after the other, each weight the left operand.
    for (Eigen::Index j = 0; j < cols; ++j) {
      const Scalar<N> x = (*vector)[j];
      const Scalar<N>* column = weights.data() + j * rows;
      for (Eigen::Index i = 0; i < rows; ++i) sum[i] = MultiplyAdd(column[i], x, sum[i]);
    }
  }
  // Biases are added after all products, with Scalar<N> addition.
  for (Eigen::Index i = 0; i < rows; ++i) sum[i] += biases[i];
  *vector = std::move(sum);
  return 0;
}

// ---------------------------------------------------------------------------
// Neuron.

template <int N>
int LayerNeuron<N>::Init(const LayerMessage& layer, const std::string&) {
  if (!layer.has_name()) return -1;
  this->name = layer.name();
  if (!layer.has_activation()) return -1;
  const int32_t kind = static_cast<int32_t>(layer.activation());
  // Only the codes 0 to 10 of ActivationKind are accepted.
  if (kind < ACT_TANH || kind > ACT_CLIP_M1_1) return -1;
  activation = kind;
  // Without activation_param, softmax_factor keeps the value it already held.
  if (layer.has_activation_param()) softmax_factor = static_cast<double>(layer.activation_param());
  // The layer records no fixed extents, and Forward accepts vectors of any length.
  this->input_width = this->input_height = this->output_width = this->output_height = -1;
  this->input_maps = this->output_maps = -1;
  return 0;
}

template <int N>
int LayerNeuron<N>::Forward(Vector<N>* vector, double scale) const {
  if (!vector) return -1;
  // The element-wise kinds run in place, with the vector as both dst and src. Identity leaves it
  // as is, and log and softmax fall through to the single-precision path below.
  switch (activation) {
    case ACT_IDENTITY: return 0;
    case ACT_TANH: return ActivateTanh<N>(vector, *vector);
    case ACT_RECTIFIED_TANH: return ActivateRectifiedTanh<N>(vector, *vector);
    case ACT_EXP: return ActivateExp<N>(vector, *vector);
    case ACT_SIGMOID: return ActivateSigmoid<N>(vector, *vector);
    case ACT_GAUSS: return ActivateGauss<N>(vector, *vector);
    case ACT_RELU: return ActivateRelu<N>(vector, *vector);
    case ACT_CLIP_0_1: return ActivateClip01<N>(vector, *vector);
    case ACT_CLIP_M1_1: return ActivateClipSigned<N>(vector, *vector);
    default: break;
  }
  // Also keeps values[0] below from being read on an empty vector.
  if (vector->size() == 0) return 0;
  // The logarithm and the softmax run in single precision; the conversions
  // cannot fail on a non-empty vector and report nothing here.
  FloatVector values;
  ConvertFromFixed16<N>(&values, *vector);
  const Eigen::Index n = values.size();
  if (activation == ACT_LOG) {
    for (Eigen::Index i = 0; i < n; ++i)
      values[i] = fixed16_detail::NarrowToFloat(std::log(static_cast<double>(values[i])));
  } else {  // ACT_SOFTMAX
    // A positive scale multiplies the factor; zero or a negative scale leaves it unchanged.
    double factor = softmax_factor;
    if (scale > 0) factor *= scale;
    float largest = values[0];
    for (Eigen::Index i = 1; i < n; ++i)
      if (values[i] > largest) largest = values[i];
    // Subtracting the largest value keeps every exponent at or below 0. With values {1, 2} and
    // factor 1 they become {-1, 0}, the exponentials 0.368 and 1 sum to 1.368, and the outputs are
    // about 0.269 and 0.731.
    for (Eigen::Index i = 0; i < n; ++i) values[i] -= largest;
    double sum = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) sum += std::exp(static_cast<double>(values[i]) * factor);
    for (Eigen::Index i = 0; i < n; ++i)
      values[i] = fixed16_detail::NarrowToFloat(std::exp(static_cast<double>(values[i]) * factor) / sum);
  }
  ConvertToFixed16<N>(vector, values);
  return 0;
}

// ---------------------------------------------------------------------------
// Convolution.

template <int N>
int LayerConvolution<N>::Init(const LayerMessage& layer, const std::string&) {
  if (!layer.has_name()) return -1;
  this->name = layer.name();
  if (!layer.has_channels()) return -1;
  channels = layer.channels();
  if (!layer.has_filters()) return -1;
  filters = layer.filters();
  if (!layer.has_padding()) return -1;
  padding_x = layer.padding().width();
  padding_y = layer.padding().height();
  if (!layer.has_stride()) return -1;
  stride_x = layer.stride().width();
  stride_y = layer.stride().height();
  if (!layer.has_input_size()) return -1;
  const int32_t in_width = layer.input_size().width();
  const int32_t in_height = layer.input_size().height();
  if (!layer.has_filter_size()) return -1;
  filter_width = layer.filter_size().width();
  filter_height = layer.filter_size().height();
  // A missing group count means one group. Every other field read above is required.
  groups = layer.has_groups() ? layer.groups() : 1;
  // Shapes that cannot be run: a group count of 0 divides by zero below,
  // and negative extents make no vector.
  if (groups < 1 || channels < 0 || filters < 0 || channels % groups != 0) return -1;
  if (in_width < 0 || in_height < 0 || filter_width < 1 || filter_height < 1) return -1;
  const int64_t filter_area = int64_t{filter_width} * filter_height;
  const int64_t full_length = filter_area * channels;
  if (full_length > kInt32Max) return -1;
  // K, the weights per output channel: a 3 x 3 filter over 4 channels in 2 groups gives 36 / 2 =
  // 18.
  const int64_t k_length = full_length / groups;

  Matrix<N> loaded;
  int status = LoadFixedWeights<N>(&loaded, layer);
  if (status < 0) return status;
  // Column o of the loaded matrix holds the K group-local weights of output channel o.
  if (loaded.rows() != k_length) {
    std::cerr << "Wrong filter size" << std::endl;
    return -1;
  }
  const int64_t out_channels = int64_t{groups} * filters;
  if (loaded.cols() != out_channels) {
    std::cerr << "Wrong filter count" << std::endl;
    return -1;
  }
  LoadFixedBiases<N>(&channel_biases, layer);
  // OutputExtent divides by the stride, so both strides must be positive.
  if (stride_x <= 0 || stride_y <= 0) {
    std::cerr << "Wrong stride" << std::endl;
    return -1;
  }
  // Every output channel needs its bias.
  if (channel_biases.size() != out_channels) return -1;
  const int64_t out_width = OutputExtent(in_width, padding_x, filter_width, stride_x);
  const int64_t out_height = OutputExtent(in_height, padding_y, filter_height, stride_y);
  const int64_t plane = out_width * out_height;
  if (out_width > kInt32Max || out_height > kInt32Max || plane * out_channels > kInt32Max ||
      Product3(in_width, in_height, channels) > kInt32Max)
    return -1;

  this->input_width = in_width;
  this->input_height = in_height;
  this->output_width = static_cast<int32_t>(out_width);
  this->output_height = static_cast<int32_t>(out_height);
  this->input_maps = channels;
  this->output_maps = static_cast<int32_t>(out_channels);

  // Row o of the kernel: output channel o = groups * f + g, its group's K
  // weights placed at g * K in a planar (channel, filter row, column)
  // vector of the whole input depth, then reordered to (row, column,
  // channel) so that a patch gathered from interleaved pixels matches it.
  kernel.resize(out_channels, full_length);
  for (int32_t f = 0; f < filters; ++f) {
    for (int32_t g = 0; g < groups; ++g) {
      const int64_t o = int64_t{groups} * f + g;
      Vector<N> row = Vector<N>::Zero(full_length);
      // With 4 channels, a 3 x 3 filter and 2 groups, group 1's 18 weights land at 18 to 35, which
      // in planar order are channels 2 and 3; channels 0 and 1 stay zero.
      for (int64_t k = 0; k < k_length; ++k) row[g * k_length + k] = loaded(k, o);
      // false turns the planar row into (filter row, column, channel) order, the order in which
      // Forward gathers its patches.
      status = TransposeChannelLayout<N>(&row, filter_width, filter_height, channels, false);
      if (status < 0) return status;
      kernel.row(o) = row.transpose();
    }
  }
  // Each channel's bias is repeated over its output plane, laid out like the output, so Forward
  // adds it by the same index.
  expanded_biases.resize(plane * out_channels);
  for (int64_t c = 0; c < out_channels; ++c)
    for (int64_t p = 0; p < plane; ++p) expanded_biases[c * plane + p] = channel_biases[c];
  // Row-major: weight (o, j) at o * full_length + j.
  detail::PackFixedPanel(&panel, detail::BestFixedKernel(out_channels),
                         reinterpret_cast<const int16_t*>(kernel.data()), out_channels, full_length,
                         full_length, 1, Scalar<N>::kLeftShift);
  return 0;
}

template <int N>
int LayerConvolution<N>::Forward(Vector<N>* vector, double) const {
  // The input is planar: channel c of pixel (x, y) sits at c * in_plane + y * in_width + x.
  if (!vector || vector->size() != this->InputSize()) return -1;
  const int64_t in_width = this->input_width, in_height = this->input_height;
  const int64_t out_width = this->output_width, out_height = this->output_height;
  const int64_t in_plane = in_width * in_height;
  const int64_t out_plane = out_width * out_height;
  const int64_t full_length = kernel.cols();
  const int64_t out_channels = kernel.rows();
  const Scalar<N>* in = vector->data();
  // The output is planar too: channel o at position p is element o * out_plane + p.
  Vector<N> result(out_plane * out_channels);
  // One patch per output position: for each filter row and column, the
  // input channels of the pixel under it, zero in the padding and wherever
  // the last window runs past the padded input.
  Vector<N> patch(full_length);
  const bool vector_kernel = panel.kernel != detail::FixedKernel::kNone;
  // Only the vector kernel needs this buffer; the scalar path writes straight into result.
  Vector<N> sums(vector_kernel ? out_channels : 0);
  for (int64_t oy = 0; oy < out_height; ++oy) {
    for (int64_t ox = 0; ox < out_width; ++ox) {
      int64_t k = 0;
      for (int64_t fy = 0; fy < filter_height; ++fy) {
        const int64_t y = oy * stride_y + fy - padding_y;
        const bool row_inside = y >= 0 && y < in_height;
        for (int64_t fx = 0; fx < filter_width; ++fx) {
          const int64_t x = ox * stride_x + fx - padding_x;
          const bool inside = row_inside && x >= 0 && x < in_width;
          // Outside the input the pointer rests at the data's start but is never read; the patch
          // gets a zero there.
          const Scalar<N>* pixel = in + (inside ? y * in_width + x : 0);
          for (int64_t c = 0; c < channels; ++c, ++k)
            patch[k] = inside ? pixel[c * in_plane] : Scalar<N>();
        }
      }
      const int64_t position = oy * out_width + ox;
      if (vector_kernel) {
        // One call gives all output channels' products for this position.
        detail::FixedPanelProducts(panel, reinterpret_cast<const int16_t*>(patch.data()),
                                   Scalar<N>::kRightShift, reinterpret_cast<int16_t*>(sums.data()));
        for (int64_t o = 0; o < out_channels; ++o) {
          const int64_t index = o * out_plane + position;
          result[index] = sums[o] + expanded_biases[index];
        }
        continue;
      }
      for (int64_t o = 0; o < out_channels; ++o) {
        const Scalar<N>* weights = kernel.data() + o * full_length;
        // Starts from zero, like the padding entries of the patch.
        Scalar<N> sum;
        for (int64_t j = 0; j < full_length; ++j) sum = MultiplyAdd(weights[j], patch[j], sum);
        const int64_t index = o * out_plane + position;
        result[index] = sum + expanded_biases[index];
      }
    }
  }
  *vector = std::move(result);
  return 0;
}

template <int N>
void LayerConvolution<N>::Describe(int32_t description[kDescriptionWords]) const {
  const int32_t words[kDescriptionWords] = {
      this->input_width, this->input_height, this->output_width, this->output_height,
      padding_x,         padding_y,          filter_width,       filter_height,
      stride_x,          stride_y,           this->input_maps,   this->output_maps};
  std::copy(words, words + kDescriptionWords, description);
}

// ---------------------------------------------------------------------------
// Pooling.

template <int N>
int LayerPooling<N>::Init(const LayerMessage& layer, const std::string&) {
  if (!layer.has_name()) return -1;
  this->name = layer.name();
  if (!layer.has_channels() || !layer.has_padding() || !layer.has_stride() ||
      !layer.has_input_size() || !layer.has_window_size() || !layer.has_pooling())
    return -1;
  channels = layer.channels();
  padding_x = layer.padding().width();
  padding_y = layer.padding().height();
  stride_x = layer.stride().width();
  stride_y = layer.stride().height();
  const int32_t in_width = layer.input_size().width();
  const int32_t in_height = layer.input_size().height();
  window_width = layer.window_size().width();
  window_height = layer.window_size().height();
  const int32_t kind = static_cast<int32_t>(layer.pooling());
  // The pooling code must lie between kAverage and kMinimum.
  if (kind < kAverage || kind > kMinimum) return -1;
  pool_kind = kind;
  if (stride_x <= 0 || stride_y <= 0) {
    std::cerr << "Wrong stride" << std::endl;
    return -1;
  }
  // An empty window would divide the average by zero.
  if (window_width < 1 || window_height < 1 || channels < 0 || in_width < 0 || in_height < 0)
    return -1;
  const int64_t out_width = OutputExtent(in_width, padding_x, window_width, stride_x);
  const int64_t out_height = OutputExtent(in_height, padding_y, window_height, stride_y);
  if (out_width > kInt32Max || out_height > kInt32Max ||
      Product3(out_width, out_height, channels) > kInt32Max ||
      Product3(in_width, in_height, channels) > kInt32Max)
    return -1;

  this->input_width = in_width;
  this->input_height = in_height;
  this->output_width = static_cast<int32_t>(out_width);
  this->output_height = static_cast<int32_t>(out_height);
  this->input_maps = this->output_maps = channels;
  // Start of each channel's plane in the output and input vectors.
  output_offsets.resize(channels);
  input_offsets.resize(channels);
  for (int32_t c = 0; c < channels; ++c) {
    output_offsets[c] = static_cast<int32_t>(c * out_width * out_height);
    input_offsets[c] = static_cast<int32_t>(int64_t{c} * in_width * in_height);
  }
  // Clips one axis: the window's first index and its extent inside [0, size).
  auto clip = [](int64_t start, int64_t window, int64_t size, int32_t* first, int32_t* extent) {
    int64_t e = window;
    if (start < 0) e += start;
    if (start + window > size) e -= start + window - size;
    *first = static_cast<int32_t>(std::max<int64_t>(start, 0));
    *extent = static_cast<int32_t>(std::max<int64_t>(e, std::numeric_limits<int32_t>::min()));
  };
  // Four out_height by out_width tables, all shaped like first_column.
  first_column.assign(out_height, std::vector<int32_t>(out_width));
  first_row = clipped_height = clipped_width = first_column;
  for (int64_t oy = 0; oy < out_height; ++oy) {
    for (int64_t ox = 0; ox < out_width; ++ox) {
      clip(ox * stride_x - padding_x, window_width, in_width, &first_column[oy][ox],
           &clipped_width[oy][ox]);
      clip(oy * stride_y - padding_y, window_height, in_height, &first_row[oy][ox],
           &clipped_height[oy][ox]);
      // The maximum of a window without a single input value is undefined.
      if (pool_kind == kMaximum && (clipped_width[oy][ox] <= 0 || clipped_height[oy][ox] <= 0))
        return -1;
    }
  }
  return 0;
}

template <int N>
int LayerPooling<N>::Forward(Vector<N>* vector, double) const {
  if (!vector || vector->size() != this->InputSize()) return -1;
  const int64_t in_width = this->input_width;
  const int64_t out_width = this->output_width, out_height = this->output_height;
  // The full window area, used by the average as the comment below states.
  const int32_t area = window_width * window_height;
  const int16_t* in = reinterpret_cast<const int16_t*>(vector->data());
  Vector<N> result(out_width * out_height * channels);
  for (int32_t c = 0; c < channels; ++c) {
    for (int64_t oy = 0; oy < out_height; ++oy) {
      for (int64_t ox = 0; ox < out_width; ++ox) {
        const int32_t w = clipped_width[oy][ox];
        const int32_t h = clipped_height[oy][ox];
        // A window with no input pixel yields 0.
        int16_t value = 0;
        if (w > 0 && h > 0) {
          const int16_t* window = in + input_offsets[c] + first_row[oy][ox] * in_width + first_column[oy][ox];
          if (pool_kind == kMaximum) {
            // The maximum starts from the window's first pixel, which lies inside the input.
            value = window[0];
            for (int32_t y = 0; y < h; ++y)
              for (int32_t x = 0; x < w; ++x) value = std::max(value, window[y * in_width + x]);
          } else if (pool_kind == kAverage) {
            Scalar<N> sum;
            for (int32_t y = 0; y < h; ++y)
              for (int32_t x = 0; x < w; ++x) sum += Scalar<N>::FromRaw(window[y * in_width + x]);
            // The full window's area also where the window is clipped.
            value = static_cast<int16_t>((int32_t{sum.raw()} + area - 1) / area);
          } else if (w >= 5 && h >= 5) {
            value = window[0];
            for (int32_t y = 0; y < h; ++y)
              for (int32_t x = 0; x < w; ++x) value = std::min(value, window[y * in_width + x]);
          }
        }
        result[output_offsets[c] + oy * out_width + ox] = Scalar<N>::FromRaw(value);
      }
    }
  }
  *vector = std::move(result);
  return 0;
}

template <int N>
void LayerPooling<N>::Describe(int32_t description[kDescriptionWords]) const {
  const int32_t words[kDescriptionWords] = {
      this->input_width, this->input_height, this->output_width, this->output_height,
      padding_x,         padding_y,          0,                  0,
      stride_x,          stride_y,           this->input_maps,   this->output_maps};
  std::copy(words, words + kDescriptionWords, description);
}

// ---------------------------------------------------------------------------
// Response normalisation within a channel.

template <int N>
int LayerResponseNormalization<N>::Init(const LayerMessage& layer, const std::string&) {
  if (!layer.has_name()) return -1;
  this->name = layer.name();
  // Exactly two biases are required; they carry alpha and beta.
  if (layer.biases_size() != 2) return -1;
  window_width = layer.window_size().width();
  window_height = layer.window_size().height();
  const int32_t width = layer.input_size().width();
  const int32_t height = layer.input_size().height();
  const int32_t maps = layer.channels();
  alpha = static_cast<double>(layer.biases(0));
  beta = static_cast<double>(layer.biases(1));
  // The divisor is the integer part of the scale: it must never fall to 0,
  // so the scale must stay at 1 or above (alpha, beta >= 0).
  if (!(alpha >= 0.0) || !(beta >= 0.0)) return -1;
  if (window_width < 1 || window_height < 1 || width < 0 || height < 0 || maps < 0) return -1;
  const int64_t area = int64_t{window_width} * window_height;
  if (area > kInt32Max || Product3(width, height, maps) > kInt32Max) return -1;
  window_area = static_cast<int32_t>(area);
  this->input_width = this->output_width = width;
  this->input_height = this->output_height = height;
  this->input_maps = this->output_maps = maps;
  return 0;
}

template <int N>
int LayerResponseNormalization<N>::Forward(Vector<N>* vector, double) const {
  if (!vector || vector->size() != this->InputSize()) return -1;
  // Windows read the unnormalised copy while results go into the vector, so earlier writes do not
  // affect later windows.
  const Vector<N> copy = *vector;
  const int64_t width = this->input_width, height = this->input_height;
  const int64_t plane = width * height;
  // Half-extents of the window: width 3 covers x - 1 to x + 1, clipped to the plane.
  const int64_t hw = window_width / 2, hh = window_height / 2;
  for (int64_t c = 0; c < this->input_maps; ++c) {
    const Scalar<N>* in = copy.data() + c * plane;
    Scalar<N>* out = vector->data() + c * plane;
    for (int64_t y = 0; y < height; ++y) {
      const int64_t y0 = std::max<int64_t>(y - hh, 0), y1 = std::min(y + hh, height - 1);
      for (int64_t x = 0; x < width; ++x) {
        const int64_t x0 = std::max<int64_t>(x - hw, 0), x1 = std::min(x + hw, width - 1);
        Scalar<N> squares;
        for (int64_t yy = y0; yy <= y1; ++yy)
          for (int64_t xx = x0; xx <= x1; ++xx) {
            const Scalar<N> p = in[yy * width + xx];
            squares = MultiplyAdd(p, p, squares);
          }
        // scale = (1 + alpha * sum of squares / area) ^ beta. The squares are accumulated in
        // Scalar<N> and converted to float for the power.
        const double scale =
            std::pow(1.0 + static_cast<double>(squares.ToFloat()) * alpha / window_area, beta);
        // Below 1 only when a square wrapped negative: the value is then kept.
        // Any divisor above 65536 gives the same quotients as 65536.
        int32_t d = 1;
        if (scale >= 65536.0) {
          d = 65536;
        } else if (scale >= 1.0) {
          d = static_cast<int32_t>(scale);
        }
        const int32_t v = out[y * width + x].raw();
        // Rounds up for positive values: v = 7, d = 2 gives 4, v = 0 stays 0, and v = -5, d = 2
        // gives -2, since division truncates toward zero.
        out[y * width + x] = Scalar<N>::FromRaw(static_cast<int16_t>((v - 1 + d) / d));
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------

template <int N>
std::unique_ptr<Layer<N>> CreateLayer(int32_t message_type) {
  // Message types 0 to 4 select the layer; any other value yields nullptr.
  switch (message_type) {
    case 0: return std::make_unique<LayerFullyConnected<N>>();
    case 1: return std::make_unique<LayerNeuron<N>>();
    case 2: return std::make_unique<LayerConvolution<N>>();
    case 3: return std::make_unique<LayerPooling<N>>();
    case 4: return std::make_unique<LayerResponseNormalization<N>>();
    default: return nullptr;
  }
}

// Every layer and loader is instantiated for N = 3 to 13 only. Because the header has no template
// bodies, any other N fails to link.
#define ZV_FIXED16_LAYERS(N)                                                              \
  template class LayerFullyConnected<N>;                                                 \
  template class LayerNeuron<N>;                                                         \
  template class LayerConvolution<N>;                                                    \
  template class LayerPooling<N>;                                                        \
  template class LayerResponseNormalization<N>;                                          \
  template std::unique_ptr<Layer<N>> CreateLayer<N>(int32_t);                            \
  template int LoadFixedWeights<N>(Matrix<N>*, const LayerMessage&);                     \
  template int LoadFixedBiases<N>(Vector<N>*, const LayerMessage&);                      \
  template int TransposeChannelLayout<N>(Vector<N>*, int, int, int, bool);
ZV_FIXED16_LAYERS(3)
ZV_FIXED16_LAYERS(4)
ZV_FIXED16_LAYERS(5)
ZV_FIXED16_LAYERS(6)
ZV_FIXED16_LAYERS(7)
ZV_FIXED16_LAYERS(8)
ZV_FIXED16_LAYERS(9)
ZV_FIXED16_LAYERS(10)
ZV_FIXED16_LAYERS(11)
ZV_FIXED16_LAYERS(12)
ZV_FIXED16_LAYERS(13)
#undef ZV_FIXED16_LAYERS

}  // namespace PerceptronFixed16
