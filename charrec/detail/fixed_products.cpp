#include "charrec/detail/fixed_products.h"
#include "image/core/detail/vector_level.h"

#include <algorithm>
#include <cstring>

#if !defined(ZV_SCALAR_ONLY) && defined(__SSE2__)
#include <immintrin.h>
#define ZV_FIXED_PRODUCTS_SSE2 1
#if defined(__GNUC__)
#define ZV_FIXED_PRODUCTS_AVX2 1
#endif
#endif

namespace PerceptronFixed16 {
namespace detail {
namespace {

// Output blocks processed together: their sums are independent chains, so
// the processor overlaps them, and one broadcast input serves them all.
constexpr int64_t kGroupBlocks = 4;

int64_t BlockWidth(FixedKernel kernel) { return kernel == FixedKernel::kAvx2 ? 16 : 8; }

// The output whose weights sit at word position p of a block. SSE2 packs
// two 4-lane halves in order; AVX2's pack works within each 128-bit half,
// so its words hold outputs 0-3, 8-11, 4-7, 12-15 to come out in order.
int64_t OutputOfPosition(FixedKernel kernel, int64_t p) {
  if (kernel != FixedKernel::kAvx2) return p;
  if (p >= 4 && p < 8) return p + 4;
  if (p >= 8 && p < 12) return p - 4;
  return p;
}

#if defined(ZV_FIXED_PRODUCTS_SSE2) || defined(ZV_FIXED_PRODUCTS_AVX2)
// The input word: pre-shifted x beside 2^14, so that a multiply-add with a
// weight word (w, 1) gives w * x + 2^14, which cannot overflow 32 bits.
inline int32_t InputWord(int16_t x, int right_shift) {
  const uint32_t shifted = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint16_t>(x)) << right_shift);
  return static_cast<int32_t>(shifted | (uint32_t{16384} << 16));
}
#endif

#if defined(ZV_FIXED_PRODUCTS_SSE2)

// G blocks of 8 outputs; `out` receives G * 8 sums.
template <int G>
void BlocksSse2(const int32_t* w, int64_t length, const int16_t* x, int right_shift, int16_t* out) {
  __m128i acc[G];
  for (int i = 0; i < G; ++i) acc[i] = _mm_setzero_si128();
  const int64_t block_words = length * 8;
  for (int64_t k = 0; k < length; ++k) {
    const __m128i xv = _mm_set1_epi32(InputWord(x[k], right_shift));
    for (int i = 0; i < G; ++i) {
      const int32_t* wk = w + i * block_words + k * 8;
      // (w * x + 2^14) >> 15 per 32-bit lane, then saturated to 16 bits
      // by the pack and added with saturation: Fixed16's product and sum.
      __m128i lo = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wk)), xv);
      __m128i hi = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wk + 4)), xv);
      lo = _mm_srai_epi32(lo, 15);
      hi = _mm_srai_epi32(hi, 15);
      acc[i] = _mm_adds_epi16(acc[i], _mm_packs_epi32(lo, hi));
    }
  }
  for (int i = 0; i < G; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 8), acc[i]);
}

#endif

#if defined(ZV_FIXED_PRODUCTS_AVX2)

// G blocks of 16 outputs; `out` receives G * 16 sums.
template <int G>
__attribute__((target("avx2"))) void BlocksAvx2(const int32_t* w, int64_t length, const int16_t* x,
                                                int right_shift, int16_t* out) {
  __m256i acc[G];
  for (int i = 0; i < G; ++i) acc[i] = _mm256_setzero_si256();
  const int64_t block_words = length * 16;
  for (int64_t k = 0; k < length; ++k) {
    const __m256i xv = _mm256_set1_epi32(InputWord(x[k], right_shift));
    for (int i = 0; i < G; ++i) {
      const int32_t* wk = w + i * block_words + k * 16;
      __m256i lo = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(wk)), xv);
      __m256i hi = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(wk + 8)), xv);
      lo = _mm256_srai_epi32(lo, 15);
      hi = _mm256_srai_epi32(hi, 15);
      acc[i] = _mm256_adds_epi16(acc[i], _mm256_packs_epi32(lo, hi));
    }
  }
  for (int i = 0; i < G; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 16), acc[i]);
}

bool Avx2Present() { return rax::MachineVectorLevel() >= rax::kVectorAvx2; }

#endif

}  // namespace

bool FixedKernelAvailable(FixedKernel kernel) {
  switch (kernel) {
    case FixedKernel::kNone: return true;
#if defined(ZV_FIXED_PRODUCTS_SSE2)
    case FixedKernel::kSse2: return true;
#endif
#if defined(ZV_FIXED_PRODUCTS_AVX2)
    case FixedKernel::kAvx2: return Avx2Present();
#endif
    default: return false;
  }
}

FixedKernel BestFixedKernel(int64_t outputs) {
  // Up to 8 outputs fill one SSE2 block; AVX2 would compute as many padding
  // lanes as real ones.
  if (outputs > 8 && FixedKernelAvailable(FixedKernel::kAvx2)) return FixedKernel::kAvx2;
  if (FixedKernelAvailable(FixedKernel::kSse2)) return FixedKernel::kSse2;
  return FixedKernel::kNone;
}

void PackFixedPanel(FixedPanel* panel, FixedKernel kernel, const int16_t* weights, int64_t outputs,
                    int64_t length, int64_t output_step, int64_t inner_step, int left_shift) {
  panel->words.clear();
  panel->words.shrink_to_fit();
  panel->outputs = outputs;
  panel->length = length;
  panel->kernel = FixedKernelAvailable(kernel) ? kernel : FixedKernel::kNone;
  if (panel->kernel == FixedKernel::kNone) return;
  const int64_t width = BlockWidth(panel->kernel);
  const int64_t blocks = (outputs + width - 1) / width;
  // Padding lanes hold weight 0 (beside the 1): their products are 0.
  panel->words.assign(static_cast<size_t>(blocks * length * width), int32_t{1} << 16);
  for (int64_t b = 0; b < blocks; ++b) {
    for (int64_t k = 0; k < length; ++k) {
      int32_t* word = panel->words.data() + (b * length + k) * width;
      for (int64_t p = 0; p < width; ++p) {
        const int64_t o = b * width + OutputOfPosition(panel->kernel, p);
        if (o >= outputs) continue;
        const uint16_t raw = static_cast<uint16_t>(weights[o * output_step + k * inner_step]);
        const uint16_t shifted = static_cast<uint16_t>(static_cast<uint32_t>(raw) << left_shift);
        word[p] = static_cast<int32_t>(shifted | (uint32_t{1} << 16));
      }
    }
  }
}

void FixedPanelProducts(const FixedPanel& panel, const int16_t* x, int right_shift, int16_t* sums) {
  const int64_t width = BlockWidth(panel.kernel);
  const int64_t length = panel.length;
  const int64_t blocks = (panel.outputs + width - 1) / width;
  int16_t group_sums[kGroupBlocks * 16];
  for (int64_t b0 = 0; b0 < blocks; b0 += kGroupBlocks) {
    const int64_t count = std::min(kGroupBlocks, blocks - b0);
    const int32_t* w = panel.words.data() + b0 * length * width;
    switch (panel.kernel) {
#if defined(ZV_FIXED_PRODUCTS_SSE2)
      case FixedKernel::kSse2:
        if (count == 4) BlocksSse2<4>(w, length, x, right_shift, group_sums);
        else if (count == 3) BlocksSse2<3>(w, length, x, right_shift, group_sums);
        else if (count == 2) BlocksSse2<2>(w, length, x, right_shift, group_sums);
        else BlocksSse2<1>(w, length, x, right_shift, group_sums);
        break;
#endif
#if defined(ZV_FIXED_PRODUCTS_AVX2)
      case FixedKernel::kAvx2:
        if (count == 4) BlocksAvx2<4>(w, length, x, right_shift, group_sums);
        else if (count == 3) BlocksAvx2<3>(w, length, x, right_shift, group_sums);
        else if (count == 2) BlocksAvx2<2>(w, length, x, right_shift, group_sums);
        else BlocksAvx2<1>(w, length, x, right_shift, group_sums);
        break;
#endif
      default:
        // A panel is only packed for an available kernel; a scalar-only
        // build has none.
        static_cast<void>(w);
        static_cast<void>(x);
        static_cast<void>(right_shift);
        std::fill(group_sums, group_sums + count * width, int16_t{0});
        break;
    }
    const int64_t first = b0 * width;
    const int64_t n = std::min(count * width, panel.outputs - first);
    std::memcpy(sums + first, group_sums, sizeof(int16_t) * static_cast<size_t>(n));
  }
}

}  // namespace detail
}  // namespace PerceptronFixed16
