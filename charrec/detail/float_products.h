// The kernel behind the floating-point fully connected layer: the products
// of one weight matrix with one input vector or with many at once.
//
// A float sum depends on the order of its terms, and the models were
// trained and measured with the layer's first implementation (Eigen's
// matrix-vector product on the x86-64 baseline, for layers of more than
// one output). Every output is therefore
// summed in that one order, whichever kernel runs and however many inputs
// go through together:
//   - four partial sums s0..s3, starting from 0: s_k takes the rounded
//     products w[j] * x[j] of the inner indices j = k (mod 4) below
//     4 * floor(length / 4), in ascending j;
//   - sum = (s0 + s2) + (s1 + s3);
//   - the products of the remaining (at most three) indices added to sum
//     one by one, in ascending j;
//   - output = bias + sum.
// The vector kernels hold the four partial sums of an output in one group
// of four lanes (an SSE2 register holds one output, an AVX register two,
// an AVX-512 register four) and never fuse a product into its sum, so every
// output is identical bit for bit to the scalar loop's.
//
// The weights are packed once, at the layer's Init: per block of outputs
// (the last padded with zero weights), per step of four inner indices, the
// block's outputs' four weights one after another.
#pragma once

#include <cstdint>
#include <vector>

namespace Perceptron {
namespace detail {

enum class FloatKernel : int32_t {
  kScalar = 0,  // no vector kernel: the scalar loop over the row-major weights
  kSse2 = 1,
  kAvx = 2,
  kAvx512 = 3,
};

// Whether this build and this processor can run `kernel` (kScalar: true).
// Scalar-only builds run no vector kernel.
bool FloatKernelAvailable(FloatKernel kernel);

// The fastest available kernel.
FloatKernel BestFloatKernel();

// The weights of one layer, packed for one kernel (nothing for kScalar).
struct FloatPanel {
  FloatKernel kernel = FloatKernel::kScalar;
  int64_t outputs = 0;
  int64_t length = 0;  // inner length of every dot product
  std::vector<float> words;
};

// Packs the row-major `outputs` x `length` matrix `weights` for `kernel`.
// A kernel that is not available leaves the panel scalar.
void PackFloatPanel(FloatPanel* panel, FloatKernel kernel, const float* weights, int64_t outputs,
                    int64_t length);

// For each of `count` inputs (inputs + c * length, `length` values each):
// outputs[c * outputs + o] = biases[o] + the ordered sum above of weight row
// o and the input. `weights` is the row-major matrix the panel was packed
// from (the scalar kernel and the remaining indices read it).
void FloatPanelProducts(const FloatPanel& panel, const float* weights, const float* biases,
                        const float* inputs, int64_t count, float* outputs);

}  // namespace detail
}  // namespace Perceptron
