// The vector kernel behind the fixed-point fully connected and convolution
// layers: many dot products of one weight matrix with one input vector.
//
// A saturating sum depends on the order of its terms, so the kernel never
// splits a dot product across lanes. It runs ACROSS outputs instead: each
// 16-bit lane holds one output's running sum and takes that output's
// products in ascending inner index, each product formed exactly as
// Fixed16's (pre-shifted operands, 32-bit product plus 2^14, arithmetic
// shift by 15, saturation) and added with saturation. Every lane thus does
// what the scalar loop does for its output, and the results are identical
// bit for bit.
//
// The weights are packed once, at the layer's Init, in blocks of 8 (SSE2)
// or 16 (AVX2) outputs; each weight is stored pre-shifted beside the
// constant 1, the input beside 2^14, so that one multiply-add instruction
// gives w * x + 2^14 per lane.
#pragma once

#include <cstdint>
#include <vector>

namespace PerceptronFixed16 {
namespace detail {

enum class FixedKernel : int32_t {
  kNone = 0,  // no vector kernel: the layers run their scalar loops
  kSse2 = 1,
  kAvx2 = 2,
};

// Whether this build and this processor can run `kernel` (kNone: true).
// Scalar-only builds run no vector kernel.
bool FixedKernelAvailable(FixedKernel kernel);

// The fastest available kernel for a layer with `outputs` outputs.
FixedKernel BestFixedKernel(int64_t outputs);

// The weights of one layer, packed for one kernel.
struct FixedPanel {
  FixedKernel kernel = FixedKernel::kNone;
  int64_t outputs = 0;
  int64_t length = 0;  // inner length of every dot product
  // Per block of outputs (the last padded with zero weights), per inner
  // index, one word per lane: low half the pre-shifted weight, high half 1.
  std::vector<int32_t> words;
};

// Packs weight (o, k) = weights[o * output_step + k * inner_step] (raw
// values) for `kernel`, shifting each left by `left_shift` within 16 bits.
// A kernel that is not available leaves the panel empty with kNone.
void PackFixedPanel(FixedPanel* panel, FixedKernel kernel, const int16_t* weights, int64_t outputs,
                    int64_t length, int64_t output_step, int64_t inner_step, int left_shift);

// sums[o] for every output o of a packed panel (kernel other than kNone):
// starting from 0, for k ascending, sum = Saturate16(sum + Saturate16(
// (w'(o, k) * x'[k] + 2^14) >> 15)), x' being x shifted left by
// `right_shift` within 16 bits. `x` holds panel.length values.
void FixedPanelProducts(const FixedPanel& panel, const int16_t* x, int right_shift, int16_t* sums);

}  // namespace detail
}  // namespace PerceptronFixed16
