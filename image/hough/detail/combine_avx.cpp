// AVX2 and AVX-512 forms of the combining rows, chosen at run time.
#include "image/hough/detail/combine_kernels.h"

#include <type_traits>

#include "image/arith/merge.h"
#include "image/core/detail/element_types.h"
#include "image/core/detail/vector_level.h"

#if !defined(ZV_SCALAR_ONLY) && defined(__SSE2__)
// GCC 12 reports the deliberately undefined pass-through operand inside
// several AVX-512 intrinsics as maybe uninitialised; the lanes are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace rax {
namespace hough {
namespace {

// The target attribute lets these functions use AVX2 or AVX-512 instructions without building the
// whole file for them, so they must only be reached after CombineRunFor has checked the run-time
// vector level.
#define ZV_AVX2 __attribute__((target("avx2")))
#define ZV_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

// Served: every sum; minima and maxima but of 64-bit integers on AVX2.
template <class E>
constexpr bool Served(int op, bool wide) {
  // Sums are served for every element type. Minima and maxima are served for floats, for integers
  // under 8 bytes, and, on AVX-512 only, for 64-bit integers. Any other op yields false, and
  // Select then leaves the function pointer null.
  if (op == BIOP_ADD) return true;
  if (op != BIOP_MIN && op != BIOP_MAX) return false;
  return wide || std::is_floating_point_v<E> || sizeof(E) < 8;
}

// Combines two vectors lane by lane for element type E. Sums of 8- and 16-bit integers saturate at
// the type's limits, while 32- and 64-bit sums wrap. Float minima and maxima pass their operands
// as (y, x); since the instruction returns its second operand when either input is NaN, the lane
// from a (the u run) is kept then.
template <class E, int Op>
ZV_AVX2 inline __m256i Lanes(__m256i a, __m256i b) {
  constexpr bool s = std::is_signed_v<E>;
  if constexpr (std::is_same_v<E, float>) {
    const __m256 x = _mm256_castsi256_ps(a), y = _mm256_castsi256_ps(b);
    if constexpr (Op == BIOP_ADD) return _mm256_castps_si256(_mm256_add_ps(x, y));
    else if constexpr (Op == BIOP_MIN) return _mm256_castps_si256(_mm256_min_ps(y, x));
    else return _mm256_castps_si256(_mm256_max_ps(y, x));
  } else if constexpr (std::is_same_v<E, double>) {
    const __m256d x = _mm256_castsi256_pd(a), y = _mm256_castsi256_pd(b);
    if constexpr (Op == BIOP_ADD) return _mm256_castpd_si256(_mm256_add_pd(x, y));
    else if constexpr (Op == BIOP_MIN) return _mm256_castpd_si256(_mm256_min_pd(y, x));
    else return _mm256_castpd_si256(_mm256_max_pd(y, x));
  } else if constexpr (sizeof(E) == 1) {
    if constexpr (Op == BIOP_ADD) return s ? _mm256_adds_epi8(a, b) : _mm256_adds_epu8(a, b);
    else if constexpr (Op == BIOP_MIN) return s ? _mm256_min_epi8(a, b) : _mm256_min_epu8(a, b);
    else return s ? _mm256_max_epi8(a, b) : _mm256_max_epu8(a, b);
  } else if constexpr (sizeof(E) == 2) {
    if constexpr (Op == BIOP_ADD) return s ? _mm256_adds_epi16(a, b) : _mm256_adds_epu16(a, b);
    else if constexpr (Op == BIOP_MIN) return s ? _mm256_min_epi16(a, b) : _mm256_min_epu16(a, b);
    else return s ? _mm256_max_epi16(a, b) : _mm256_max_epu16(a, b);
  } else if constexpr (sizeof(E) == 4) {
    if constexpr (Op == BIOP_ADD) return _mm256_add_epi32(a, b);
    else if constexpr (Op == BIOP_MIN) return s ? _mm256_min_epi32(a, b) : _mm256_min_epu32(a, b);
    else return s ? _mm256_max_epi32(a, b) : _mm256_max_epu32(a, b);
  } else {
    return _mm256_add_epi64(a, b);  // only sums are served for 64-bit integers
  }
}

// The same lane rules at 512 bits, adding signed and unsigned 64-bit minima and maxima, which
// AVX-512F provides and AVX2 lacks.
template <class E, int Op>
ZV_AVX512 inline __m512i Lanes(__m512i a, __m512i b) {
  constexpr bool s = std::is_signed_v<E>;
  if constexpr (std::is_same_v<E, float>) {
    const __m512 x = _mm512_castsi512_ps(a), y = _mm512_castsi512_ps(b);
    if constexpr (Op == BIOP_ADD) return _mm512_castps_si512(_mm512_add_ps(x, y));
    else if constexpr (Op == BIOP_MIN) return _mm512_castps_si512(_mm512_min_ps(y, x));
    else return _mm512_castps_si512(_mm512_max_ps(y, x));
  } else if constexpr (std::is_same_v<E, double>) {
    const __m512d x = _mm512_castsi512_pd(a), y = _mm512_castsi512_pd(b);
    if constexpr (Op == BIOP_ADD) return _mm512_castpd_si512(_mm512_add_pd(x, y));
    else if constexpr (Op == BIOP_MIN) return _mm512_castpd_si512(_mm512_min_pd(y, x));
    else return _mm512_castpd_si512(_mm512_max_pd(y, x));
  } else if constexpr (sizeof(E) == 1) {
    if constexpr (Op == BIOP_ADD) return s ? _mm512_adds_epi8(a, b) : _mm512_adds_epu8(a, b);
    else if constexpr (Op == BIOP_MIN) return s ? _mm512_min_epi8(a, b) : _mm512_min_epu8(a, b);
    else return s ? _mm512_max_epi8(a, b) : _mm512_max_epu8(a, b);
  } else if constexpr (sizeof(E) == 2) {
    if constexpr (Op == BIOP_ADD) return s ? _mm512_adds_epi16(a, b) : _mm512_adds_epu16(a, b);
    else if constexpr (Op == BIOP_MIN) return s ? _mm512_min_epi16(a, b) : _mm512_min_epu16(a, b);
    else return s ? _mm512_max_epi16(a, b) : _mm512_max_epu16(a, b);
  } else if constexpr (sizeof(E) == 4) {
    if constexpr (Op == BIOP_ADD) return _mm512_add_epi32(a, b);
    else if constexpr (Op == BIOP_MIN) return s ? _mm512_min_epi32(a, b) : _mm512_min_epu32(a, b);
    else return s ? _mm512_max_epi32(a, b) : _mm512_max_epu32(a, b);
  } else {
    if constexpr (Op == BIOP_ADD) return _mm512_add_epi64(a, b);
    else if constexpr (Op == BIOP_MIN) return s ? _mm512_min_epi64(a, b) : _mm512_min_epu64(a, b);
    else return s ? _mm512_max_epi64(a, b) : _mm512_max_epu64(a, b);
  }
}

template <class E, int Op>
ZV_AVX2 int64_t Run256(uint8_t* t, const uint8_t* u, const uint8_t* v, int64_t count) {
  constexpr int64_t lanes = 32 / sizeof(E);
  // The division rounds down, so no load or store reaches past the last whole vector of the run.
  const int64_t bytes = (count / lanes) * 32;
  for (int64_t b = 0; b < bytes; b += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + b));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + b), Lanes<E, Op>(a, c));
  }
  return (count / lanes) * lanes;
}

// Whole vectors, then the rest under a mask (the lanes beyond it load as
// zeros and are not stored): every element of the run.
template <class E, int Op>
ZV_AVX512 int64_t Run512(uint8_t* t, const uint8_t* u, const uint8_t* v, int64_t count) {
  // Example: float has 16 lanes, so count 37 gives two whole vectors (bytes 128), then rest 5
  // under mask 0b11111, and the function returns 37.
  constexpr int64_t lanes = 64 / sizeof(E);
  const int64_t bytes = (count / lanes) * 64;
  for (int64_t b = 0; b < bytes; b += 64) {
    const __m512i a = _mm512_loadu_si512(u + b);
    const __m512i c = _mm512_loadu_si512(v + b);
    _mm512_storeu_si512(t + b, Lanes<E, Op>(a, c));
  }
  const int64_t rest = count - (count / lanes) * lanes;
  if (rest == 0) return count;
  // The mask is built 64 bits wide because 1-byte elements have 64 lanes and rest can reach 63.
  // Each branch below narrows it to the mask type of its lane count, whose high bits are zero.
  const uint64_t mask = (uint64_t{1} << rest) - 1;  // rest < lanes <= 64
  if constexpr (sizeof(E) == 1) {
    const __m512i r = Lanes<E, Op>(_mm512_maskz_loadu_epi8(mask, u + bytes),
                                   _mm512_maskz_loadu_epi8(mask, v + bytes));
    _mm512_mask_storeu_epi8(t + bytes, mask, r);
  } else if constexpr (sizeof(E) == 2) {
    const __mmask32 m = static_cast<__mmask32>(mask);
    const __m512i r = Lanes<E, Op>(_mm512_maskz_loadu_epi16(m, u + bytes),
                                   _mm512_maskz_loadu_epi16(m, v + bytes));
    _mm512_mask_storeu_epi16(t + bytes, m, r);
  } else if constexpr (sizeof(E) == 4) {
    const __mmask16 m = static_cast<__mmask16>(mask);
    const __m512i r = Lanes<E, Op>(_mm512_maskz_loadu_epi32(m, u + bytes),
                                   _mm512_maskz_loadu_epi32(m, v + bytes));
    _mm512_mask_storeu_epi32(t + bytes, m, r);
  } else {
    const __mmask8 m = static_cast<__mmask8>(mask);
    const __m512i r = Lanes<E, Op>(_mm512_maskz_loadu_epi64(m, u + bytes),
                                   _mm512_maskz_loadu_epi64(m, v + bytes));
    _mm512_mask_storeu_epi64(t + bytes, m, r);
  }
  return count;
}

template <bool kWide>
CombineRunFn Select(int type, int op) {
  CombineRunFn fn = nullptr;
  DispatchNumericElementType(type, [&](auto tag) {
    using E = typename decltype(tag)::type;
    // The lambda returns a value only to fit the dispatcher's form; that result is discarded, and
    // fn carries the outcome.
    if (!Served<E>(op, kWide)) return NO_ERRORS;
    // Makes the op a compile-time constant so that every branch in Lanes is resolved when
    // compiling. The narrow branch repeats Served's rule so that Run256 is never instantiated for
    // 64-bit integer minima or maxima.
    auto pick = [&](auto opTag) {
      constexpr int Op = decltype(opTag)::value;
      if constexpr (kWide) fn = &Run512<E, Op>;
      else if constexpr (Op == BIOP_ADD || std::is_floating_point_v<E> || sizeof(E) < 8)
        fn = &Run256<E, Op>;
    };
    // Served has already rejected any op other than add, min and max, so the last case can only be
    // max.
    if (op == BIOP_ADD) pick(std::integral_constant<int, BIOP_ADD>{});
    else if (op == BIOP_MIN) pick(std::integral_constant<int, BIOP_MIN>{});
    else pick(std::integral_constant<int, BIOP_MAX>{});
    return NO_ERRORS;
  });
  return fn;
}

}  // namespace

// Prefers the AVX-512 form whenever the level allows it, and falls back to AVX2. Below AVX2 it
// returns null, so there is no vector run. The comparisons rely on the levels being ordered.
CombineRunFn CombineRunFor(int type, int op, int level) {
  if (level >= kVectorAvx512) return Select<true>(type, op);
  if (level >= kVectorAvx2) return Select<false>(type, op);
  return nullptr;
}

}  // namespace hough
}  // namespace rax

#else

namespace rax {
namespace hough {

// Built without SSE2 or with ZV_SCALAR_ONLY, this always returns null, whatever the type, op and
// level.
CombineRunFn CombineRunFor(int, int, int) { return nullptr; }

}  // namespace hough
}  // namespace rax

#endif
