// The Harris row kernels at each vector width, and the choice among them.
#include "matching/detail/harris_kernels.h"

#include "image/core/detail/vector_level.h"

#if !defined(ZV_SCALAR_ONLY) && defined(__x86_64__)
// Vector kernels are built only on x86-64 without ZV_SCALAR_ONLY. Otherwise only the scalar table
// exists and HarrisKernels always returns it.
#define ZV_HARRIS_VECTOR 1
#endif

namespace features {
namespace detail {
namespace {

// Each span in the widest blocks, then element by element.
template <int N, bool kVertical>
ZV_HARRIS_INLINE void ProductsRow(const float* up, const float* f, const float* down, float* a,
                                  float* b, float* c, int64_t ch, int64_t L) {
  // The row is split into the first ch elements, the middle [ch, L - ch) and the last ch elements.
  // Only the middle span uses the third template argument true. In each span the index returned by
  // the N-wide pass is where the one-element pass starts, so elements the whole blocks leave over
  // are still done.
  int64_t e = ProductBlocks<N, kVertical, false>(up, f, down, a, b, c, ch, 0, ch);
  ProductBlocks<1, kVertical, false>(up, f, down, a, b, c, ch, e, ch);
  e = ProductBlocks<N, kVertical, true>(up, f, down, a, b, c, ch, ch, L - ch);
  ProductBlocks<1, kVertical, true>(up, f, down, a, b, c, ch, e, L - ch);
  e = ProductBlocks<N, kVertical, false>(up, f, down, a, b, c, ch, L - ch, L);
  ProductBlocks<1, kVertical, false>(up, f, down, a, b, c, ch, e, L);
}

template <int N>
ZV_HARRIS_INLINE void Products(const float* up, const float* f, const float* down, float* a,
                               float* b, float* c, int64_t ch, int64_t L, bool vertical) {
  // The runtime flag picks a template instantiation, so the test stays outside the per-element
  // loops.
  if (vertical)
    ProductsRow<N, true>(up, f, down, a, b, c, ch, L);
  else
    ProductsRow<N, false>(up, f, down, a, b, c, ch, L);
}

// Blocks of N lanes kept in flight together: enough independent sums to
// hide the adder's latency, as many as the registers hold (the vertical
// pass keeps kTileRows sums per block).
template <int N>
constexpr int kColumnBlocks = N >= 4 ? 2 : 1;
// For example, N = 1 gives 1 and 1, N = 4 and N = 8 give 2 and 2, and N = 16 gives 2 column blocks
// and 4 row blocks.
template <int N>
constexpr int kRowBlocks = N >= 16 ? 4 : (N >= 4 ? 2 : 1);

template <int N, int T>
ZV_HARRIS_INLINE void SmoothColumnSpan(float* const* out, const ColumnWindow& w, int64_t L) {
  // There are three passes: several blocks together, then single blocks, then single elements.
  // Each pass starts where the previous one stopped.
  int64_t e = SmoothColumnBlocks<N, kColumnBlocks<N>, T>(out, w, 0, L);
  e = SmoothColumnBlocks<N, 1, T>(out, w, e, L);
  SmoothColumnBlocks<1, 1, T>(out, w, e, L);
}

template <int N>
ZV_HARRIS_INLINE void SmoothColumns(float* const* out, const ColumnWindow& w, int64_t L) {
  // Only a tile equal to kTileRows takes the many-row instantiation; any other tile value is
  // smoothed with T = 1.
  if (w.tile == kTileRows)
    SmoothColumnSpan<N, kTileRows>(out, w, L);
  else
    SmoothColumnSpan<N, 1>(out, w, L);
}

template <int N, bool kSmooth>
ZV_HARRIS_INLINE void ResponseSpan(float* out, const float* const* s, const float* taps, int64_t r,
                                   int64_t C, float k, int64_t e, int64_t to) {
  // This uses the same three-stage order as SmoothColumnSpan, over [e, to).
  e = ResponseBlocks<N, kRowBlocks<N>, kSmooth>(out, s, taps, r, C, k, e, to);
  e = ResponseBlocks<N, 1, kSmooth>(out, s, taps, r, C, k, e, to);
  ResponseBlocks<1, 1, kSmooth>(out, s, taps, r, C, k, e, to);
}

template <int N>
ZV_HARRIS_INLINE void Response(float* out, const float* const* s, const float* taps, int64_t r,
                               int64_t C, float k, int64_t e, int64_t to, bool smooth) {
  if (smooth)
    ResponseSpan<N, true>(out, s, taps, r, C, k, e, to);
  else
    ResponseSpan<N, false>(out, s, taps, r, C, k, e, to);
}

template <int N>
ZV_HARRIS_INLINE int64_t Peaks(const float* up, const float* mid, const float* down, float above,
                               int64_t w, int32_t* found) {
  // Only columns 1 to w - 2 are tested, so the first and last columns never report a peak. Both
  // passes add to the same count through its pointer.
  int64_t count = 0;
  const int64_t x = PeakBlocks<N>(up, mid, down, above, 1, w - 1, found, &count);
  PeakBlocks<1>(up, mid, down, above, x, w - 1, found, &count);
  return count;
}

// One set of entry points per width; `attributes` names the instructions
// the compiler may use in them.
#define ZV_HARRIS_KERNELS(name, attributes, N)                                                    \
  attributes void Products##name(const float* up, const float* f, const float* down, float* a,    \
                                 float* b, float* c, int64_t ch, int64_t L, bool vertical) {      \
    Products<N>(up, f, down, a, b, c, ch, L, vertical);                                           \
  }                                                                                               \
  attributes void SmoothColumns##name(float* const* out, const ColumnWindow& w, int64_t L) {      \
    SmoothColumns<N>(out, w, L);                                                                  \
  }                                                                                               \
  attributes void Response##name(float* out, const float* const* s, const float* taps, int64_t r, \
                                 int64_t C, float k, int64_t e, int64_t to, bool smooth) {        \
    Response<N>(out, s, taps, r, C, k, e, to, smooth);                                            \
  }                                                                                               \
  attributes int64_t Peaks##name(const float* up, const float* mid, const float* down,            \
                                 float above, int64_t w, int32_t* found) {                        \
    return Peaks<N>(up, mid, down, above, w, found);                                              \
  }                                                                                               \
  const HarrisRowKernels k##name = {Products##name, SmoothColumns##name, Response##name,          \
                                    Peaks##name};

// The scalar set is always built. SSE2 needs no attribute because x86-64 always has it. The lane
// counts are those of 128-, 256- and 512-bit registers holding floats: 4, 8 and 16.
ZV_HARRIS_KERNELS(Scalar, , 1)
#ifdef ZV_HARRIS_VECTOR
ZV_HARRIS_KERNELS(Sse2, , 4)
ZV_HARRIS_KERNELS(Avx2, __attribute__((target("avx2"))), 8)
ZV_HARRIS_KERNELS(Avx512, __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))), 16)
#endif
#undef ZV_HARRIS_KERNELS

}  // namespace

// The level rax::UsableVectorLevel returns for max_level picks the table. Any level not listed,
// and every call in a build without vector kernels, gets the scalar table. The returned reference
// is to a namespace-scope constant, so it stays valid for the whole program.
const HarrisRowKernels& HarrisKernels(int max_level) {
#ifdef ZV_HARRIS_VECTOR
  switch (rax::UsableVectorLevel(max_level)) {
    case rax::kVectorAvx512:
      return kAvx512;
    case rax::kVectorAvx2:
      return kAvx2;
    case rax::kVectorSse2:
      return kSse2;
    default:
      break;
  }
#else
  (void)max_level;
#endif
  return kScalar;
}

}  // namespace detail
}  // namespace features
