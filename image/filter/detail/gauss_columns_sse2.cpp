// Vector column kernels of the Gaussian vertical pass: SSE2 for every type
// that has one, AVX2 and AVX-512 for TYP_UINT8 and AVX for the real types
// (chosen at run time). Each mirrors
// ConvolveColumnRowScalar lane by lane: the same products added in the same
// tap order into accumulators of the same width, the same finishing step.
// Blocks of columns stay in registers over all taps of the row.
#include "image/filter/detail/gauss_kernels.h"
#include "image/core/detail/vector_level.h"

#if !defined(ZV_SCALAR_ONLY) && defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#define ZV_GAUSS_SSE2 1
#endif

namespace rax {
namespace filter {

#ifdef ZV_GAUSS_SSE2

namespace {

inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Windows up to this many pairs keep their broadcast weights in registers
// or on the stack; wider ones (sigma above 21) take the plain loop.
constexpr int kMaxPairs = 64;

// Whether a row's window may add the two samples of a pair before
// multiplying: every tap present, an odd count of at most kMaxPairs pairs
// around the middle, and equal weights on both sides.
bool PairedWindow(const ColumnTaps<uint8_t>& t) {
  if (!t.full || !(t.count & 1) || t.count > 2 * kMaxPairs + 1) return false;
  for (int k = 0; k < t.count / 2; ++k)
    if (t.weights[k] != t.weights[t.count - 1 - k]) return false;
  return true;
}

}  // namespace

// 16 pixels a step in two 16-bit accumulators; the weights sum to at most
// 256, so the sums (at most 65280) never wrap.
int64_t ConvolveColumnRowSse2(uint8_t* out, const ColumnTaps<uint8_t>& t, int64_t width) {
  const int64_t n = width & ~int64_t(15);
  const __m128i zero = _mm_setzero_si128();
  // Finishing: the rounding shift, or the exact division by the weight sum
  // of the rows present (only under BO_VOID) through a 16-bit reciprocal.
  uint16_t m = 0;
  int l = 0;
  if (!t.full && t.sum >= 2) ReciprocalU8(t.sum, &m, &l);
  const __m128i vm = _mm_set1_epi16(static_cast<short>(m));
  const __m128i half = _mm_set1_epi16(static_cast<short>(t.full ? 128 : l > 0 ? 1 << (l - 1) : 0));
  const __m128i shift = _mm_cvtsi32_si128(t.full ? 8 : l);
  const auto finish = [&](__m128i acc) {
    if (!t.full && t.sum == 1) return acc;  // packing saturates to 255
    if (!t.full) acc = _mm_adds_epu16(acc, _mm_mulhi_epu16(acc, vm));
    return _mm_srl_epi16(_mm_adds_epu16(acc, half), shift);
  };
  // A symmetric window adds the two samples of a pair before multiplying:
  // the sums are exact in 16 bits (at most 127 * 510 per pair), so the
  // result is that of the taps applied one by one.
  if (PairedWindow(t)) {
    const int half = t.count / 2;
    __m128i w[kMaxPairs + 1];  // broadcast once per row, not once per block
    for (int k = 0; k <= half; ++k) w[k] = _mm_set1_epi16(t.weights[k]);
    for (int64_t x = 0; x < n; x += 16) {
      const __m128i c = LoadU(t.rows[half] + x);
      __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), w[half]);
      __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), w[half]);
      for (int k = 0; k < half; ++k) {
        const __m128i a = LoadU(t.rows[k] + x), b = LoadU(t.rows[t.count - 1 - k] + x);
        lo = _mm_add_epi16(
            lo, _mm_mullo_epi16(
                    _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)), w[k]));
        hi = _mm_add_epi16(
            hi, _mm_mullo_epi16(
                    _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)), w[k]));
      }
      StoreU(out + x, _mm_packus_epi16(finish(lo), finish(hi)));
    }
    return n;
  }
  for (int64_t x = 0; x < n; x += 16) {
    __m128i lo = zero, hi = zero;
    for (int k = 0; k < t.count; ++k) {
      const __m128i w = _mm_set1_epi16(t.weights[k]);
      const __m128i v = LoadU(t.rows[k] + x);
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w));
    }
    StoreU(out + x, _mm_packus_epi16(finish(lo), finish(hi)));
  }
  return n;
}

// The same with AVX2, 32 pixels a step, for the common row: every tap
// present and the window symmetric (otherwise it returns 0 and SSE2 takes
// the row).
// Unpacking and packing both work within 128-bit lanes, so the pixels come
// back in order. The last block overlaps the one before when the width is
// not a multiple of 32: it writes the same values again, which is sound as
// the output never shares memory with the rows read.
__attribute__((target("avx2"))) int64_t ConvolveColumnRowAvx2(uint8_t* out,
                                                              const ColumnTaps<uint8_t>& t,
                                                              int64_t width) {
  if (!Avx2Available() || width < 32 || !PairedWindow(t)) return 0;
  const int half = t.count / 2;
  __m256i w[kMaxPairs + 1];
  for (int k = 0; k <= half; ++k) w[k] = _mm256_set1_epi16(t.weights[k]);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rounding = _mm256_set1_epi16(128);
  const uint8_t* const* rows = t.rows;
  int64_t x = 0;
  for (;;) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[half] + x));
    __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), w[half]);
    __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), w[half]);
    for (int k = 0; k < half; ++k) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
      const __m256i b =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t.count - 1 - k] + x));
      lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(a, zero),
                                                                    _mm256_unpacklo_epi8(b, zero)),
                                                   w[k]));
      hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(a, zero),
                                                                    _mm256_unpackhi_epi8(b, zero)),
                                                   w[k]));
    }
    lo = _mm256_srli_epi16(_mm256_adds_epu16(lo, rounding), 8);
    hi = _mm256_srli_epi16(_mm256_adds_epu16(hi, rounding), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
    if (x + 32 >= width) break;
    x = x + 64 <= width ? x + 32 : width - 32;
  }
  return width;
}

bool Avx2Available() { return rax::MachineVectorLevel() >= rax::kVectorAvx2; }

// The same with AVX-512BW, 64 pixels a step: the unpacking and packing work
// within 128-bit lanes as in AVX2, so the pixels come back in order, and
// the last block overlaps the one before as there.
__attribute__((target("avx512f,avx512bw"))) int64_t ConvolveColumnRowAvx512(
    uint8_t* out, const ColumnTaps<uint8_t>& t, int64_t width) {
  if (!Avx512Available() || width < 64 || !PairedWindow(t)) return 0;
  const int half = t.count / 2;
  __m512i w[kMaxPairs + 1];
  for (int k = 0; k <= half; ++k) w[k] = _mm512_set1_epi16(t.weights[k]);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i rounding = _mm512_set1_epi16(128);
  const uint8_t* const* rows = t.rows;
  int64_t x = 0;
  for (;;) {
    const __m512i c = _mm512_loadu_si512(rows[half] + x);
    __m512i lo = _mm512_mullo_epi16(_mm512_unpacklo_epi8(c, zero), w[half]);
    __m512i hi = _mm512_mullo_epi16(_mm512_unpackhi_epi8(c, zero), w[half]);
    for (int k = 0; k < half; ++k) {
      const __m512i a = _mm512_loadu_si512(rows[k] + x);
      const __m512i b = _mm512_loadu_si512(rows[t.count - 1 - k] + x);
      lo = _mm512_add_epi16(lo, _mm512_mullo_epi16(_mm512_add_epi16(_mm512_unpacklo_epi8(a, zero),
                                                                    _mm512_unpacklo_epi8(b, zero)),
                                                   w[k]));
      hi = _mm512_add_epi16(hi, _mm512_mullo_epi16(_mm512_add_epi16(_mm512_unpackhi_epi8(a, zero),
                                                                    _mm512_unpackhi_epi8(b, zero)),
                                                   w[k]));
    }
    lo = _mm512_srli_epi16(_mm512_adds_epu16(lo, rounding), 8);
    hi = _mm512_srli_epi16(_mm512_adds_epu16(hi, rounding), 8);
    _mm512_storeu_si512(out + x, _mm512_packus_epi16(lo, hi));
    if (x + 64 >= width) break;
    x = x + 128 <= width ? x + 64 : width - 64;
  }
  return width;
}

bool Avx512Available() { return rax::MachineVectorLevel() >= rax::kVectorAvx512; }

// 8 pixels a step in two 32-bit accumulators of 4 lanes; products of
// 16-bit weights and samples formed from their low and high halves. Rows with
// a missing tap (BO_VOID) divide per element and are left to the scalar
// kernel.
int64_t ConvolveColumnRowSse2(uint8_t* out, const ColumnTaps<uint16_t>& t, int64_t width) {
  if (!t.full) return 0;
  const int64_t n = width & ~int64_t(7);
  const __m128i round = _mm_set1_epi32(32768);
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
  for (int64_t x = 0; x < n; x += 8) {
    __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128();
    for (int k = 0; k < t.count; ++k) {
      const __m128i w = _mm_set1_epi16(static_cast<short>(t.weights[k]));
      const __m128i v = LoadU(t.rows[k] + 2 * x);
      const __m128i pl = _mm_mullo_epi16(v, w), ph = _mm_mulhi_epu16(v, w);
      a0 = _mm_add_epi32(a0, _mm_unpacklo_epi16(pl, ph));
      a1 = _mm_add_epi32(a1, _mm_unpackhi_epi16(pl, ph));
    }
    // (acc + 32768) >> 16 fits 16 bits; packing with signed saturation
    // needs the values moved into the signed range and back.
    a0 = _mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(a0, round), 16), bias32);
    a1 = _mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(a1, round), 16), bias32);
    StoreU(out + 2 * x, _mm_xor_si128(_mm_packs_epi32(a0, a1), bias16));
  }
  return n;
}

int64_t ConvolveColumnRowSse2(uint8_t* out, const ColumnTaps<float>& t, int64_t width) {
  const int64_t n = width & ~int64_t(7);
  const __m128 s = _mm_set1_ps(t.sum);
  for (int64_t x = 0; x < n; x += 8) {
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
    for (int k = 0; k < t.count; ++k) {
      const __m128 w = _mm_set1_ps(t.weights[k]);
      const float* p = reinterpret_cast<const float*>(t.rows[k]) + x;
      a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_loadu_ps(p)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_loadu_ps(p + 4)));
    }
    if (!t.full) {
      a0 = _mm_div_ps(a0, s);
      a1 = _mm_div_ps(a1, s);
    }
    float* o = reinterpret_cast<float*>(out) + x;
    _mm_storeu_ps(o, a0);
    _mm_storeu_ps(o + 4, a1);
  }
  return n;
}

int64_t ConvolveColumnRowSse2(uint8_t* out, const ColumnTaps<double>& t, int64_t width) {
  const int64_t n = width & ~int64_t(3);
  const __m128d s = _mm_set1_pd(t.sum);
  for (int64_t x = 0; x < n; x += 4) {
    __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd();
    for (int k = 0; k < t.count; ++k) {
      const __m128d w = _mm_set1_pd(t.weights[k]);
      const double* p = reinterpret_cast<const double*>(t.rows[k]) + x;
      a0 = _mm_add_pd(a0, _mm_mul_pd(w, _mm_loadu_pd(p)));
      a1 = _mm_add_pd(a1, _mm_mul_pd(w, _mm_loadu_pd(p + 2)));
    }
    double* o = reinterpret_cast<double*>(out) + x;
    _mm_storeu_pd(o, _mm_div_pd(a0, s));
    _mm_storeu_pd(o + 2, _mm_div_pd(a1, s));
  }
  return n;
}

// Single and double precision with AVX where the processor has it; the same
// IEEE operations in the same order, so the results equal those of SSE2 and
// of the scalar kernel. Each accumulator is a chain of dependent additions
// over the taps, so four blocks are kept in flight to hide the latency of
// the adder; single blocks then finish the row.
#define ZV_AVX __attribute__((target("avx"), always_inline)) inline
ZV_AVX __m256 Splat(float v) { return _mm256_set1_ps(v); }
ZV_AVX __m256d Splat(double v) { return _mm256_set1_pd(v); }
ZV_AVX __m256 Load(const float* p) { return _mm256_loadu_ps(p); }
ZV_AVX __m256d Load(const double* p) { return _mm256_loadu_pd(p); }
ZV_AVX void Store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
ZV_AVX void Store(double* p, __m256d v) { _mm256_storeu_pd(p, v); }
ZV_AVX __m256 MulAdd(__m256 a, __m256 w, __m256 v) { return _mm256_add_ps(a, _mm256_mul_ps(w, v)); }
ZV_AVX __m256d MulAdd(__m256d a, __m256d w, __m256d v) {
  return _mm256_add_pd(a, _mm256_mul_pd(w, v));
}
ZV_AVX __m256 Div(__m256 a, __m256 s) { return _mm256_div_ps(a, s); }
ZV_AVX __m256d Div(__m256d a, __m256d s) { return _mm256_div_pd(a, s); }
#undef ZV_AVX

template <class E>
__attribute__((target("avx"))) int64_t ConvolveColumnRowAvxBody(uint8_t* out,
                                                                const ColumnTaps<E>& t,
                                                                int64_t width, bool divide) {
  using V = decltype(Splat(E(0)));
  constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(E));
  constexpr int kBlocks = 4;
  const int64_t n = width & ~int64_t(kLanes - 1);
  const V s = Splat(t.sum);
  E* o = reinterpret_cast<E*>(out);
  int64_t x = 0;
  for (; x + kBlocks * kLanes <= n; x += kBlocks * kLanes) {
    V a[kBlocks];
    for (int b = 0; b < kBlocks; ++b) a[b] = Splat(E(0));
    for (int k = 0; k < t.count; ++k) {
      const V w = Splat(t.weights[k]);
      const E* p = reinterpret_cast<const E*>(t.rows[k]) + x;
      for (int b = 0; b < kBlocks; ++b) a[b] = MulAdd(a[b], w, Load(p + b * kLanes));
    }
    for (int b = 0; b < kBlocks; ++b) Store(o + x + b * kLanes, divide ? Div(a[b], s) : a[b]);
  }
  for (; x < n; x += kLanes) {
    V a = Splat(E(0));
    for (int k = 0; k < t.count; ++k)
      a = MulAdd(a, Splat(t.weights[k]), Load(reinterpret_cast<const E*>(t.rows[k]) + x));
    Store(o + x, divide ? Div(a, s) : a);
  }
  return n;
}

int64_t ConvolveColumnRowAvx(uint8_t* out, const ColumnTaps<float>& t, int64_t width) {
  if (!AvxAvailable()) return 0;
  return ConvolveColumnRowAvxBody<float>(out, t, width, !t.full);
}

// Double sums are always divided by the weight sum, as in the scalar kernel.
int64_t ConvolveColumnRowAvx(uint8_t* out, const ColumnTaps<double>& t, int64_t width) {
  if (!AvxAvailable()) return 0;
  return ConvolveColumnRowAvxBody<double>(out, t, width, true);
}

bool AvxAvailable() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

#else  // scalar-only build: the scalar kernel does every element

int64_t ConvolveColumnRowSse2(uint8_t*, const ColumnTaps<uint8_t>&, int64_t) { return 0; }
int64_t ConvolveColumnRowSse2(uint8_t*, const ColumnTaps<uint16_t>&, int64_t) { return 0; }
int64_t ConvolveColumnRowSse2(uint8_t*, const ColumnTaps<float>&, int64_t) { return 0; }
int64_t ConvolveColumnRowSse2(uint8_t*, const ColumnTaps<double>&, int64_t) { return 0; }
int64_t ConvolveColumnRowAvx2(uint8_t*, const ColumnTaps<uint8_t>&, int64_t) { return 0; }
int64_t ConvolveColumnRowAvx512(uint8_t*, const ColumnTaps<uint8_t>&, int64_t) { return 0; }
int64_t ConvolveColumnRowAvx(uint8_t*, const ColumnTaps<float>&, int64_t) { return 0; }
int64_t ConvolveColumnRowAvx(uint8_t*, const ColumnTaps<double>&, int64_t) { return 0; }
bool AvxAvailable() { return false; }
bool Avx2Available() { return false; }
bool Avx512Available() { return false; }

#endif

template <>
int64_t ConvolveColumnRowVector<uint8_t>(uint8_t* out, const ColumnTaps<uint8_t>& t,
                                         int64_t width) {
  int64_t done = ConvolveColumnRowAvx512(out, t, width);
  if (done == 0) done = ConvolveColumnRowAvx2(out, t, width);
  return done > 0 ? done : ConvolveColumnRowSse2(out, t, width);
}
template <>
int64_t ConvolveColumnRowVector<uint16_t>(uint8_t* out, const ColumnTaps<uint16_t>& t,
                                          int64_t width) {
  return ConvolveColumnRowSse2(out, t, width);
}
template <>
int64_t ConvolveColumnRowVector<float>(uint8_t* out, const ColumnTaps<float>& t, int64_t width) {
  return AvxAvailable() ? ConvolveColumnRowAvx(out, t, width)
                        : ConvolveColumnRowSse2(out, t, width);
}
template <>
int64_t ConvolveColumnRowVector<double>(uint8_t* out, const ColumnTaps<double>& t, int64_t width) {
  return AvxAvailable() ? ConvolveColumnRowAvx(out, t, width)
                        : ConvolveColumnRowSse2(out, t, width);
}

}  // namespace filter
}  // namespace rax
