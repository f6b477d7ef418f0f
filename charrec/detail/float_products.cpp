#include "charrec/detail/float_products.h"

#include <algorithm>

#include "image/core/detail/vector_level.h"

#if !defined(ZV_SCALAR_ONLY) && defined(__SSE2__)
// GCC 12 reports the deliberately undefined pass-through operand inside
// several AVX-512 intrinsics as maybe uninitialised; the lanes are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define ZV_FLOAT_PRODUCTS_SSE2 1
#if defined(__GNUC__)
#define ZV_FLOAT_PRODUCTS_AVX 1
#endif
#endif

namespace Perceptron {
namespace detail {
namespace {

// Blocks of outputs that a step of the kernel serves with one load of each
// input: their sums are independent chains the processor overlaps.
constexpr int64_t kGroupBlocks = 4;
// At most this many inputs share one load of the weights.
constexpr int kGroupInputs = 4;

// Outputs per block: one per group of four lanes of the kernel's register.
int64_t BlockWidth(FloatKernel kernel) {
  switch (kernel) {
    case FloatKernel::kAvx: return 2;
    case FloatKernel::kAvx512: return 4;
    default: return 1;
  }
}

int64_t GroupWidth(FloatKernel kernel) { return kGroupBlocks * BlockWidth(kernel); }

// One output's sum from its four partial sums, then the remaining indices,
// then the bias, as the header orders them.
inline float FinishSum(const float* partial, const float* w, const float* x, int64_t from,
                       int64_t length, float bias) {
  float sum = (partial[0] + partial[2]) + (partial[1] + partial[3]);
  for (int64_t j = from; j < length; ++j) sum += w[j] * x[j];
  return bias + sum;
}

void ScalarProducts(const float* weights, const float* biases, int64_t outputs, int64_t length,
                    const float* inputs, int64_t count, float* out) {
  const int64_t body = length / 4 * 4;
  for (int64_t c = 0; c < count; ++c) {
    const float* x = inputs + c * length;
    for (int64_t o = 0; o < outputs; ++o) {
      const float* w = weights + o * length;
      float partial[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int64_t j = 0; j < body; j += 4)
        for (int k = 0; k < 4; ++k) partial[k] += w[j + k] * x[j + k];
      out[c * outputs + o] = FinishSum(partial, w, x, body, length, biases[o]);
    }
  }
}

#if defined(ZV_FLOAT_PRODUCTS_SSE2)

// The partial sums of one group of G blocks (one output each) and C inputs
// into lanes[(g * C + c) * 4 + k].
template <int C>
void GroupSse2(const float* w, int64_t quads, const float* const* x, float* lanes) {
  constexpr int G = kGroupBlocks;
  __m128 acc[G][C];
  for (int g = 0; g < G; ++g)
    for (int c = 0; c < C; ++c) acc[g][c] = _mm_setzero_ps();
  for (int64_t q = 0; q < quads; ++q) {
    const float* wq = w + q * G * 4;
    __m128 wv[G];
    for (int g = 0; g < G; ++g) wv[g] = _mm_loadu_ps(wq + g * 4);
    for (int c = 0; c < C; ++c) {
      const __m128 xv = _mm_loadu_ps(x[c] + q * 4);
      for (int g = 0; g < G; ++g) acc[g][c] = _mm_add_ps(acc[g][c], _mm_mul_ps(wv[g], xv));
    }
  }
  for (int g = 0; g < G; ++g)
    for (int c = 0; c < C; ++c) _mm_storeu_ps(lanes + (g * C + c) * 4, acc[g][c]);
}

#endif

#if defined(ZV_FLOAT_PRODUCTS_AVX)

// As GroupSse2 with two outputs per block: lanes[(g * C + c) * 8 + s * 4 + k].
template <int C>
__attribute__((target("avx"))) void GroupAvx(const float* w, int64_t quads, const float* const* x,
                                            float* lanes) {
  constexpr int G = kGroupBlocks;
  __m256 acc[G][C];
  for (int g = 0; g < G; ++g)
    for (int c = 0; c < C; ++c) acc[g][c] = _mm256_setzero_ps();
  for (int64_t q = 0; q < quads; ++q) {
    const float* wq = w + q * G * 8;
    __m256 wv[G];
    for (int g = 0; g < G; ++g) wv[g] = _mm256_loadu_ps(wq + g * 8);
    for (int c = 0; c < C; ++c) {
      // The input's four values in both halves: one per output of the block.
      const __m256 xv = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(x[c] + q * 4));
      for (int g = 0; g < G; ++g)
        acc[g][c] = _mm256_add_ps(acc[g][c], _mm256_mul_ps(wv[g], xv));
    }
  }
  for (int g = 0; g < G; ++g)
    for (int c = 0; c < C; ++c) _mm256_storeu_ps(lanes + (g * C + c) * 8, acc[g][c]);
}

// Four outputs per block: lanes[(g * C + c) * 16 + s * 4 + k].
template <int C>
__attribute__((target("avx512f"))) void GroupAvx512(const float* w, int64_t quads,
                                                    const float* const* x, float* lanes) {
  constexpr int G = kGroupBlocks;
  __m512 acc[G][C];
  for (int g = 0; g < G; ++g)
    for (int c = 0; c < C; ++c) acc[g][c] = _mm512_setzero_ps();
  for (int64_t q = 0; q < quads; ++q) {
    const float* wq = w + q * G * 16;
    __m512 wv[G];
    for (int g = 0; g < G; ++g) wv[g] = _mm512_loadu_ps(wq + g * 16);
    for (int c = 0; c < C; ++c) {
      const __m512 xv = _mm512_broadcast_f32x4(_mm_loadu_ps(x[c] + q * 4));
      for (int g = 0; g < G; ++g)
        acc[g][c] = _mm512_add_ps(acc[g][c], _mm512_mul_ps(wv[g], xv));
    }
  }
  for (int g = 0; g < G; ++g)
    for (int c = 0; c < C; ++c) _mm512_storeu_ps(lanes + (g * C + c) * 16, acc[g][c]);
}

#endif

// The kernel's group function for C inputs.
template <int C>
void RunGroup(FloatKernel kernel, const float* w, int64_t quads, const float* const* x,
              float* lanes) {
  switch (kernel) {
#if defined(ZV_FLOAT_PRODUCTS_SSE2)
    case FloatKernel::kSse2: GroupSse2<C>(w, quads, x, lanes); return;
#endif
#if defined(ZV_FLOAT_PRODUCTS_AVX)
    case FloatKernel::kAvx: GroupAvx<C>(w, quads, x, lanes); return;
    case FloatKernel::kAvx512: GroupAvx512<C>(w, quads, x, lanes); return;
#endif
    default:
      // A panel is only packed for an available kernel.
      static_cast<void>(w);
      static_cast<void>(quads);
      static_cast<void>(x);
      static_cast<void>(lanes);
      return;
  }
}

void RunGroupOf(int inputs, FloatKernel kernel, const float* w, int64_t quads,
                const float* const* x, float* lanes) {
  static_assert(kGroupInputs == 4, "one case per input count");
  switch (inputs) {
    case 4: RunGroup<4>(kernel, w, quads, x, lanes); return;
    case 3: RunGroup<3>(kernel, w, quads, x, lanes); return;
    case 2: RunGroup<2>(kernel, w, quads, x, lanes); return;
    default: RunGroup<1>(kernel, w, quads, x, lanes); return;
  }
}

}  // namespace

bool FloatKernelAvailable(FloatKernel kernel) {
  switch (kernel) {
    case FloatKernel::kScalar: return true;
#if defined(ZV_FLOAT_PRODUCTS_SSE2)
    case FloatKernel::kSse2: return true;
#endif
#if defined(ZV_FLOAT_PRODUCTS_AVX)
    case FloatKernel::kAvx: return rax::MachineVectorLevel() >= rax::kVectorAvx2;
    case FloatKernel::kAvx512: return rax::MachineVectorLevel() >= rax::kVectorAvx512;
#endif
    default: return false;
  }
}

FloatKernel BestFloatKernel() {
  for (FloatKernel k : {FloatKernel::kAvx512, FloatKernel::kAvx, FloatKernel::kSse2})
    if (FloatKernelAvailable(k)) return k;
  return FloatKernel::kScalar;
}

void PackFloatPanel(FloatPanel* panel, FloatKernel kernel, const float* weights, int64_t outputs,
                    int64_t length) {
  panel->words.clear();
  panel->words.shrink_to_fit();
  panel->outputs = outputs;
  panel->length = length;
  panel->kernel = FloatKernelAvailable(kernel) ? kernel : FloatKernel::kScalar;
  if (panel->kernel == FloatKernel::kScalar) return;
  const int64_t width = GroupWidth(panel->kernel);
  const int64_t groups = (outputs + width - 1) / width;
  const int64_t quads = length / 4;
  // Padding outputs get zero weights; their sums are computed and dropped.
  panel->words.assign(static_cast<size_t>(groups * quads * width * 4), 0.0f);
  for (int64_t o = 0; o < outputs; ++o) {
    const int64_t group = o / width, slot = o % width;
    for (int64_t q = 0; q < quads; ++q) {
      float* word = panel->words.data() + ((group * quads + q) * width + slot) * 4;
      std::copy(weights + o * length + q * 4, weights + o * length + q * 4 + 4, word);
    }
  }
}

void FloatPanelProducts(const FloatPanel& panel, const float* weights, const float* biases,
                        const float* inputs, int64_t count, float* outputs) {
  const int64_t n_out = panel.outputs, length = panel.length;
  if (panel.kernel == FloatKernel::kScalar) {
    ScalarProducts(weights, biases, n_out, length, inputs, count, outputs);
    return;
  }
  const int64_t width = GroupWidth(panel.kernel);
  const int64_t groups = (n_out + width - 1) / width;
  const int64_t quads = length / 4, body = quads * 4;
  // Four lanes per output and input of a group.
  float lanes[kGroupBlocks * 4 * kGroupInputs * 4];
  // Output groups outside, inputs inside: a group's weights stay in the
  // first-level cache while every input passes them.
  for (int64_t group = 0; group < groups; ++group) {
    const float* w = panel.words.data() + group * quads * width * 4;
    const int64_t first = group * width;
    const int64_t here = std::min(width, n_out - first);
    const int64_t block = BlockWidth(panel.kernel);
    for (int64_t c0 = 0; c0 < count; c0 += kGroupInputs) {
      const int inputs_here = static_cast<int>(std::min<int64_t>(kGroupInputs, count - c0));
      const float* x[kGroupInputs];
      for (int c = 0; c < inputs_here; ++c) x[c] = inputs + (c0 + c) * length;
      RunGroupOf(inputs_here, panel.kernel, w, quads, x, lanes);
      for (int64_t slot = 0; slot < here; ++slot) {
        const int64_t o = first + slot;
        const int64_t g = slot / block, s = slot % block;
        for (int c = 0; c < inputs_here; ++c) {
          const float* partial = lanes + ((g * inputs_here + c) * block + s) * 4;
          outputs[(c0 + c) * n_out + o] =
              FinishSum(partial, weights + o * length, x[c], body, length, biases[o]);
        }
      }
    }
  }
}

}  // namespace detail
}  // namespace Perceptron
