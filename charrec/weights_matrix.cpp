/*
 * Loads one layer's weight matrix from a model message and returns 0 or a negative status. The
 * shape comes from weights_shape, and the stored values must number exactly rows × cols. Three
 * encodings are tried in a fixed order: quantized integers with a divisor, half-precision bytes,
 * and plain floats. Only the first encoding present is used.
 */
#include <cstring>
#include <limits>
#include <vector>

#include "charrec/network.h"
#include "image/convert/convert_type.h"
#include "image/core/rax_image.h"

namespace Perceptron {

int ReadWeightsMatrix(Matrix* matrix, const LayerMessage& layer) {
  if (!matrix || !layer.has_weights_shape()) return -1;
  const int32_t rows = layer.weights_shape().height();
  const int32_t cols = layer.weights_shape().width();
  if (rows < 0 || cols < 0) return -1;
  // The product is computed in 64 bits. For example, 50000 × 50000 is 2.5e9, which exceeds the
  // 32-bit limit, so such a shape is refused instead of wrapping.
  const int64_t count = static_cast<int64_t>(rows) * cols;
  // The 16-bit path describes the weights as one image row of int width.
  if (count > std::numeric_limits<int32_t>::max()) return -1;

  if (layer.has_weights_divisor()) {
    // A divisor of 0 would turn every weight into an infinity or a NaN.
    if (layer.weights_divisor() == 0) return -1;
    if (layer.weights_quantized_size() != count) return -1;
    matrix->resize(rows, cols);
    const float divisor = static_cast<float>(layer.weights_divisor());
    float* out = matrix->data();
    // Each quantized integer is divided by the divisor. For example, 3 with a divisor of 4 gives
    // 0.75.
    for (int64_t k = 0; k < count; ++k)
      out[k] = static_cast<float>(layer.weights_quantized(static_cast<int>(k))) / divisor;
    return 0;
  }

  if (layer.has_weights_half()) {
    const std::string& bytes = layer.weights_half();
    // Each half-precision value takes two bytes, so a 2×3 matrix needs exactly 12 bytes.
    if (static_cast<int64_t>(bytes.size()) != 2 * count) return -1;
    matrix->resize(rows, cols);
    // An empty matrix returns here, before any zero-width image is wrapped.
    if (count == 0) return 0;
    // Copied so the 16-bit values are read from aligned storage.
    std::vector<uint16_t> halves(static_cast<size_t>(count));
    std::memcpy(halves.data(), bytes.data(), bytes.size());
    RaxImg src{};
    RaxImg dst{};
    // Both buffers are wrapped as one-row images `count` wide. The conversion then writes the
    // 32-bit floats straight into the matrix's own storage.
    int status = WrapSolidBufferWithRaxImage(&src, halves.data(), static_cast<int>(count), 1, 1,
                                             TYP_REAL16);
    if (status < 0) return status;
    status = WrapSolidBufferWithRaxImage(&dst, matrix->data(), static_cast<int>(count), 1, 1,
                                         TYP_REAL32);
    if (status < 0) return status;
    status = ConvertImageType(&dst, &src);
    return status < 0 ? status : 0;
  }

  // When neither encoding above is present, plain floats are copied byte for byte.
  if (layer.weights_size() != count) return -1;
  matrix->resize(rows, cols);
  if (count > 0) std::memcpy(matrix->data(), layer.weights().data(), sizeof(float) * count);
  return 0;
}

}  // namespace Perceptron
