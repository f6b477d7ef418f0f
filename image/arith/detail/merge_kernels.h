// Element rules and row kernels of MergeImage, shared inside the module and
// with its tests (which hold the vector rows against their scalar twins).
//
// One template, MergeElement<Op, T>, carries every rule of every code; a
// row is that rule applied element by element after an optional vector
// step, which does a prefix of the row and returns how many elements it
// did. Rows are addressed as bytes and elements moved with memcpy, since a
// row of an image with an odd stride is not aligned to its element size.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "image/core/detail/kernel_memory.h"
#include "image/core/detail/element_types.h"
#include "image/core/detail/vector_level.h"
#include "image/arith/merge.h"

#if defined(__SSE2__) && !(defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY)
#define ZV_MERGE_HAVE_SSE2 1
#include <emmintrin.h>
#else
#define ZV_MERGE_HAVE_SSE2 0
#endif

namespace rax {
namespace merge {
namespace detail {

template <class T>
constexpr bool kIsReal = std::is_floating_point_v<T>;
template <class T>
constexpr bool kIsNarrow = std::is_integral_v<T> && sizeof(T) <= 2;

template <class T>
using Unsigned = std::make_unsigned_t<T>;

// Low bits of an unsigned value read in T's signedness.
template <class T, class V>
inline T LowBits(V v) {
  return static_cast<T>(static_cast<Unsigned<T>>(v));
}

template <class T>
inline T Saturate(int64_t v) {
  using L = std::numeric_limits<T>;
  return v < int64_t{L::min()} ? L::min() : v > int64_t{L::max()} ? L::max() : static_cast<T>(v);
}

// Quotient rounded to the nearest integer, ties away from zero (ties up for
// unsigned types), from the magnitudes, so that neither the numerator nor
// the most negative value divided by -1 can overflow: the latter stores the
// low bits of 2^(W-1), the most negative value itself. A zero divisor has
// no quotient; it saturates toward the dividend's sign instead of trapping.
template <class T>
inline T RoundedQuotient(T a, T b) {
  using U = Unsigned<T>;
  using L = std::numeric_limits<T>;
  if (b == 0) return a > 0 ? L::max() : a < 0 ? L::min() : T(0);
  const U ua = a < 0 ? static_cast<U>(U(0) - static_cast<U>(a)) : static_cast<U>(a);
  const U ub = b < 0 ? static_cast<U>(U(0) - static_cast<U>(b)) : static_cast<U>(b);
  const U h = static_cast<U>(ub / 2);
  U q = static_cast<U>(ua / ub);
  const U r = static_cast<U>(ua % ub);
  if (r >= ub - h) q = static_cast<U>(q + 1);  // floor((|a| + h) / |b|)
  const bool negative = (a < 0) != (b < 0);
  return LowBits<T>(negative ? static_cast<U>(U(0) - q) : q);
}

// Truncated square root of a^2 + b^2. The sum is formed in 32 bits (64 for
// 64-bit types) and wraps; a sum that reads as negative there stores the
// most negative value of that intermediate, whose low bits the narrow
// types keep (0 for 16 bits, 0 for 8 bits).
template <class T>
inline T Magnitude(T a, T b) {
  if constexpr (kIsReal<T>) {
    return std::sqrt(a * a + b * b);
  } else if constexpr (sizeof(T) <= 4) {
    using W = std::conditional_t<std::is_signed_v<T> || sizeof(T) < 4, int32_t, uint32_t>;
    const uint32_t ua = static_cast<uint32_t>(static_cast<int64_t>(a));
    const uint32_t ub = static_cast<uint32_t>(static_cast<int64_t>(b));
    const W s = static_cast<W>(ua * ua + ub * ub);
    if constexpr (std::is_signed_v<W>) {
      if (s < 0) return LowBits<T>(static_cast<uint32_t>(std::numeric_limits<int32_t>::min()));
      const int32_t r = static_cast<int32_t>(std::sqrt(static_cast<double>(s)));
      return LowBits<T>(static_cast<uint32_t>(r));
    } else {
      return static_cast<T>(std::sqrt(static_cast<double>(s)));
    }
  } else {
    const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    const T s = static_cast<T>(ua * ua + ub * ub);
    if constexpr (std::is_signed_v<T>) {
      if (s < 0) return std::numeric_limits<T>::min();
    }
    return static_cast<T>(std::sqrt(static_cast<double>(s)));
  }
}

// a to the power b. Up to 32 bits: the double-precision power clamped to
// the type and truncated. 64-bit integers go through single precision and
// store the top bit alone for a power that does not fit.
template <class T>
inline T Power(T a, T b) {
  using L = std::numeric_limits<T>;
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(std::pow(static_cast<double>(a), static_cast<double>(b)));
  } else if constexpr (std::is_same_v<T, double>) {
    return std::pow(a, b);
  } else if constexpr (sizeof(T) <= 4) {
    const double p = std::pow(static_cast<double>(a), static_cast<double>(b));
    if (std::isnan(p) || p < static_cast<double>(L::min())) return L::min();
    if (p > static_cast<double>(L::max())) return L::max();
    return static_cast<T>(p);
  } else {
    const float fa = static_cast<float>(static_cast<double>(a));
    const float fb = static_cast<float>(static_cast<double>(b));
    const float p = static_cast<float>(std::pow(static_cast<double>(fa), static_cast<double>(fb)));
    constexpr T kTopBit = static_cast<T>(Unsigned<T>(1) << 63);
    if constexpr (std::is_signed_v<T>) {
      if (!(p >= -0x1p63f && p < 0x1p63f)) return kTopBit;
    } else {
      if (!(p > -1.0f && p < 0x1p64f)) return kTopBit;
    }
    return static_cast<T>(p);
  }
}

// Whether a code is carried out for T at all (the row kernel's set).
template <int Op, class T>
constexpr bool kServed = Op == BIOP_MIN || Op == BIOP_MAX || Op == BIOP_ADD || Op == BIOP_SUB ||
                         Op == BIOP_ADF || Op == BIOP_MUL || Op == BIOP_AVE || Op == BIOP_MAG ||
                         Op == BIOP_DIV || Op == BIOP_SUMSQ || Op == BIOP_POW ||
                         (!kIsReal<T> && (Op == BIOP_AND || Op == BIOP_OR || Op == BIOP_XOR));

// The result of one code on one pair of elements.
template <int Op, class T>
inline T MergeElement(T a, T b) {
  static_assert(kServed<Op, T>, "code not carried out for this type");
  using U = Unsigned<std::conditional_t<kIsReal<T>, int, T>>;
  if constexpr (Op == BIOP_MIN) {
    return b < a ? b : a;
  } else if constexpr (Op == BIOP_MAX) {
    return a < b ? b : a;
  } else if constexpr (Op == BIOP_ADD) {
    if constexpr (kIsReal<T>) return a + b;
    else if constexpr (kIsNarrow<T>) return Saturate<T>(int64_t{a} + int64_t{b});
    else return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
  } else if constexpr (Op == BIOP_SUB) {
    if constexpr (kIsReal<T>) return a - b;
    else if constexpr (kIsNarrow<T>) return Saturate<T>(int64_t{a} - int64_t{b});
    else return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
  } else if constexpr (Op == BIOP_ADF) {
    if constexpr (kIsReal<T>) {
      return a < b ? b - a : a - b;
    } else if constexpr (kIsNarrow<T>) {
      const int64_t d = a < b ? int64_t{b} - a : int64_t{a} - b;
      return Saturate<T>(d);
    } else {
      return a < b ? static_cast<T>(static_cast<U>(static_cast<U>(b) - static_cast<U>(a)))
                   : static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
    }
  } else if constexpr (Op == BIOP_MUL) {
    if constexpr (kIsReal<T>) return a * b;
    else if constexpr (kIsNarrow<T>) return Saturate<T>(int64_t{a} * int64_t{b});
    else return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
  } else if constexpr (Op == BIOP_AVE) {
    // floor((a + b + 1) / 2) without a wider intermediate: the halves and
    // the carry of the two low bits never leave the type's range.
    if constexpr (kIsReal<T>) return (a + b) / 2;
    else return static_cast<T>((a >> 1) + (b >> 1) + ((a | b) & 1));
  } else if constexpr (Op == BIOP_MAG) {
    return Magnitude(a, b);
  } else if constexpr (Op == BIOP_DIV) {
    if constexpr (kIsReal<T>) return a / b;
    else return RoundedQuotient(a, b);
  } else if constexpr (Op == BIOP_SUMSQ) {
    if constexpr (kIsReal<T>) {
      return a * a + b * b;
    } else if constexpr (kIsNarrow<T>) {
      const int64_t s = int64_t{a} * a + int64_t{b} * b;
      return s > int64_t{std::numeric_limits<T>::max()} ? std::numeric_limits<T>::max()
                                                          : static_cast<T>(s);
    } else {
      const U ua = static_cast<U>(a), ub = static_cast<U>(b);
      return static_cast<T>(static_cast<U>(ua * ua + ub * ub));
    }
  } else if constexpr (Op == BIOP_POW) {
    return Power(a, b);
  } else if constexpr (Op == BIOP_AND) {
    return static_cast<T>(a & b);
  } else if constexpr (Op == BIOP_OR) {
    return static_cast<T>(a | b);
  } else {
    return static_cast<T>(a ^ b);
  }
}

// ---------------------------------------------------------------------------
// 128-bit vector rules. Each gives, lane by lane, exactly MergeElement.
// ---------------------------------------------------------------------------
#if ZV_MERGE_HAVE_SSE2

template <class T>
struct Vec {
  using R = __m128i;
  static R Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, R v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static R Set1(T v) {
    if constexpr (sizeof(T) == 1) return _mm_set1_epi8(static_cast<char>(v));
    else if constexpr (sizeof(T) == 2) return _mm_set1_epi16(static_cast<short>(v));
    else if constexpr (sizeof(T) == 4) return _mm_set1_epi32(static_cast<int>(v));
    else return _mm_set1_epi64x(static_cast<long long>(v));
  }
};
template <>
struct Vec<float> {
  using R = __m128;
  static R Load(const uint8_t* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
  static void Store(uint8_t* p, R v) { _mm_storeu_ps(reinterpret_cast<float*>(p), v); }
  static R Set1(float v) { return _mm_set1_ps(v); }
};
template <>
struct Vec<double> {
  using R = __m128d;
  static R Load(const uint8_t* p) { return _mm_loadu_pd(reinterpret_cast<const double*>(p)); }
  static void Store(uint8_t* p, R v) { _mm_storeu_pd(reinterpret_cast<double*>(p), v); }
  static R Set1(double v) { return _mm_set1_pd(v); }
};

template <int Op, class T>
constexpr bool HasVector() {
  if constexpr (kIsReal<T>) {
    return Op == BIOP_MIN || Op == BIOP_MAX || Op == BIOP_ADD || Op == BIOP_SUB ||
           Op == BIOP_ADF || Op == BIOP_MUL || Op == BIOP_AVE || Op == BIOP_MAG ||
           Op == BIOP_DIV || Op == BIOP_SUMSQ;
  } else if constexpr (sizeof(T) <= 4) {
    return Op == BIOP_MIN || Op == BIOP_MAX || Op == BIOP_ADD || Op == BIOP_SUB ||
           Op == BIOP_ADF || Op == BIOP_MUL || Op == BIOP_AVE || Op == BIOP_AND ||
           Op == BIOP_OR || Op == BIOP_XOR;
  } else {
    return Op == BIOP_ADD || Op == BIOP_SUB || Op == BIOP_AND || Op == BIOP_OR ||
           Op == BIOP_XOR;
  }
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Low 32 bits of each 32-bit product (the same for signed and unsigned).
inline __m128i MulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

template <int Op, class T>
inline typename Vec<T>::R VectorElement(typename Vec<T>::R a, typename Vec<T>::R b) {
  if constexpr (std::is_same_v<T, float>) {
    // min_ps(x, y) is x < y ? x : y, so putting b first keeps the scalar
    // rule for NaNs and signed zeros too (the first operand wins).
    if constexpr (Op == BIOP_MIN) return _mm_min_ps(b, a);
    else if constexpr (Op == BIOP_MAX) return _mm_max_ps(b, a);
    else if constexpr (Op == BIOP_ADD) return _mm_add_ps(a, b);
    else if constexpr (Op == BIOP_SUB) return _mm_sub_ps(a, b);
    else if constexpr (Op == BIOP_ADF) {
      const __m128 lt = _mm_cmplt_ps(a, b);
      return _mm_or_ps(_mm_and_ps(lt, _mm_sub_ps(b, a)), _mm_andnot_ps(lt, _mm_sub_ps(a, b)));
    } else if constexpr (Op == BIOP_MUL) return _mm_mul_ps(a, b);
    else if constexpr (Op == BIOP_AVE) return _mm_div_ps(_mm_add_ps(a, b), _mm_set1_ps(2.0f));
    else if constexpr (Op == BIOP_MAG)
      return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)));
    else if constexpr (Op == BIOP_DIV) return _mm_div_ps(a, b);
    else return _mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b));
  } else if constexpr (std::is_same_v<T, double>) {
    if constexpr (Op == BIOP_MIN) return _mm_min_pd(b, a);
    else if constexpr (Op == BIOP_MAX) return _mm_max_pd(b, a);
    else if constexpr (Op == BIOP_ADD) return _mm_add_pd(a, b);
    else if constexpr (Op == BIOP_SUB) return _mm_sub_pd(a, b);
    else if constexpr (Op == BIOP_ADF) {
      const __m128d lt = _mm_cmplt_pd(a, b);
      return _mm_or_pd(_mm_and_pd(lt, _mm_sub_pd(b, a)), _mm_andnot_pd(lt, _mm_sub_pd(a, b)));
    } else if constexpr (Op == BIOP_MUL) return _mm_mul_pd(a, b);
    else if constexpr (Op == BIOP_AVE) return _mm_div_pd(_mm_add_pd(a, b), _mm_set1_pd(2.0));
    else if constexpr (Op == BIOP_MAG)
      return _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b)));
    else if constexpr (Op == BIOP_DIV) return _mm_div_pd(a, b);
    else return _mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b));
  } else if constexpr (Op == BIOP_AND) {
    return _mm_and_si128(a, b);
  } else if constexpr (Op == BIOP_OR) {
    return _mm_or_si128(a, b);
  } else if constexpr (Op == BIOP_XOR) {
    return _mm_xor_si128(a, b);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    if constexpr (Op == BIOP_MIN) return _mm_min_epu8(a, b);
    else if constexpr (Op == BIOP_MAX) return _mm_max_epu8(a, b);
    else if constexpr (Op == BIOP_ADD) return _mm_adds_epu8(a, b);
    else if constexpr (Op == BIOP_SUB) return _mm_subs_epu8(a, b);
    else if constexpr (Op == BIOP_ADF) return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    else if constexpr (Op == BIOP_AVE) return _mm_avg_epu8(a, b);
    else {  // MUL: 16-bit products, limited to 255 with a saturating add and subtract
      const __m128i z = _mm_setzero_si128(), k = _mm_set1_epi16(static_cast<short>(0xFF00));
      __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
      __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
      lo = _mm_subs_epu16(_mm_adds_epu16(lo, k), k);
      hi = _mm_subs_epu16(_mm_adds_epu16(hi, k), k);
      return _mm_packus_epi16(lo, hi);
    }
  } else if constexpr (std::is_same_v<T, int8_t>) {
    // Flipping the sign bit maps the signed order onto the unsigned one.
    const __m128i f = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i ax = _mm_xor_si128(a, f), bx = _mm_xor_si128(b, f);
    if constexpr (Op == BIOP_MIN) return _mm_xor_si128(_mm_min_epu8(ax, bx), f);
    else if constexpr (Op == BIOP_MAX) return _mm_xor_si128(_mm_max_epu8(ax, bx), f);
    else if constexpr (Op == BIOP_ADD) return _mm_adds_epi8(a, b);
    else if constexpr (Op == BIOP_SUB) return _mm_subs_epi8(a, b);
    else if constexpr (Op == BIOP_ADF)
      return _mm_min_epu8(_mm_or_si128(_mm_subs_epu8(ax, bx), _mm_subs_epu8(bx, ax)),
                          _mm_set1_epi8(127));
    else if constexpr (Op == BIOP_AVE) return _mm_xor_si128(_mm_avg_epu8(ax, bx), f);
    else {  // MUL: sign-extended 16-bit products, packed with signed saturation
      const __m128i lo = _mm_mullo_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(a, a), 8),
                                         _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8));
      const __m128i hi = _mm_mullo_epi16(_mm_srai_epi16(_mm_unpackhi_epi8(a, a), 8),
                                         _mm_srai_epi16(_mm_unpackhi_epi8(b, b), 8));
      return _mm_packs_epi16(lo, hi);
    }
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    const __m128i f = _mm_set1_epi16(static_cast<short>(0x8000));
    if constexpr (Op == BIOP_MIN)
      return _mm_xor_si128(_mm_min_epi16(_mm_xor_si128(a, f), _mm_xor_si128(b, f)), f);
    else if constexpr (Op == BIOP_MAX)
      return _mm_xor_si128(_mm_max_epi16(_mm_xor_si128(a, f), _mm_xor_si128(b, f)), f);
    else if constexpr (Op == BIOP_ADD) return _mm_adds_epu16(a, b);
    else if constexpr (Op == BIOP_SUB) return _mm_subs_epu16(a, b);
    else if constexpr (Op == BIOP_ADF)
      return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
    else if constexpr (Op == BIOP_AVE) return _mm_avg_epu16(a, b);
    else {  // MUL: any high half means the product is above 65535
      const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epu16(a, b);
      const __m128i fits = _mm_cmpeq_epi16(hi, _mm_setzero_si128());
      return _mm_or_si128(lo, _mm_xor_si128(fits, _mm_set1_epi32(-1)));
    }
  } else if constexpr (std::is_same_v<T, int16_t>) {
    const __m128i f = _mm_set1_epi16(static_cast<short>(0x8000));
    if constexpr (Op == BIOP_MIN) return _mm_min_epi16(a, b);
    else if constexpr (Op == BIOP_MAX) return _mm_max_epi16(a, b);
    else if constexpr (Op == BIOP_ADD) return _mm_adds_epi16(a, b);
    else if constexpr (Op == BIOP_SUB) return _mm_subs_epi16(a, b);
    else if constexpr (Op == BIOP_ADF) {
      const __m128i ax = _mm_xor_si128(a, f), bx = _mm_xor_si128(b, f);
      const __m128i d = _mm_or_si128(_mm_subs_epu16(ax, bx), _mm_subs_epu16(bx, ax));
      return Select(_mm_srai_epi16(d, 15), _mm_set1_epi16(0x7FFF), d);
    } else if constexpr (Op == BIOP_AVE) {
      return _mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(a, f), _mm_xor_si128(b, f)), f);
    } else {  // MUL: exact 32-bit products, packed with signed saturation
      const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epi16(a, b);
      return _mm_packs_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
    }
  } else if constexpr (sizeof(T) == 4) {
    // Unsigned comparisons through the flipped sign bit.
    const __m128i f = std::is_signed_v<T> ? _mm_setzero_si128()
                                           : _mm_set1_epi32(static_cast<int>(0x80000000u));
    if constexpr (Op == BIOP_MIN) {
      const __m128i b_lt_a = _mm_cmpgt_epi32(_mm_xor_si128(a, f), _mm_xor_si128(b, f));
      return Select(b_lt_a, b, a);
    } else if constexpr (Op == BIOP_MAX) {
      const __m128i a_lt_b = _mm_cmpgt_epi32(_mm_xor_si128(b, f), _mm_xor_si128(a, f));
      return Select(a_lt_b, b, a);
    } else if constexpr (Op == BIOP_ADD) {
      return _mm_add_epi32(a, b);
    } else if constexpr (Op == BIOP_SUB) {
      return _mm_sub_epi32(a, b);
    } else if constexpr (Op == BIOP_ADF) {
      const __m128i a_lt_b = _mm_cmpgt_epi32(_mm_xor_si128(b, f), _mm_xor_si128(a, f));
      return Select(a_lt_b, _mm_sub_epi32(b, a), _mm_sub_epi32(a, b));
    } else if constexpr (Op == BIOP_MUL) {
      return MulLo32(a, b);
    } else {  // AVE
      const __m128i carry = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi32(1));
      const __m128i ha = std::is_signed_v<T> ? _mm_srai_epi32(a, 1) : _mm_srli_epi32(a, 1);
      const __m128i hb = std::is_signed_v<T> ? _mm_srai_epi32(b, 1) : _mm_srli_epi32(b, 1);
      return _mm_add_epi32(_mm_add_epi32(ha, hb), carry);
    }
  } else {
    if constexpr (Op == BIOP_ADD) return _mm_add_epi64(a, b);
    else return _mm_sub_epi64(a, b);
  }
}

#endif  // ZV_MERGE_HAVE_SSE2

// Combines the longest prefix of whole vectors; returns its element count.
template <int Op, class T, bool kConstB>
inline int64_t MergeRowVector(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t n) {
#if ZV_MERGE_HAVE_SSE2
  if constexpr (HasVector<Op, T>()) {
    using V = Vec<T>;
    constexpr int64_t kLanes = 16 / sizeof(T);
    constexpr int64_t kStep = 16;
    const typename V::R bc = V::Set1(kConstB ? Load<T>(b) : T());
    int64_t i = 0;
    // Two registers per step; each element is read before its own store,
    // so dst may be a or b at the same address.
    for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
      const int64_t o = i * static_cast<int64_t>(sizeof(T));
      const typename V::R a0 = V::Load(a + o), a1 = V::Load(a + o + kStep);
      const typename V::R b0 = kConstB ? bc : V::Load(b + o);
      const typename V::R b1 = kConstB ? bc : V::Load(b + o + kStep);
      V::Store(d + o, VectorElement<Op, T>(a0, b0));
      V::Store(d + o + kStep, VectorElement<Op, T>(a1, b1));
    }
    for (; i + kLanes <= n; i += kLanes) {
      const int64_t o = i * static_cast<int64_t>(sizeof(T));
      V::Store(d + o, VectorElement<Op, T>(V::Load(a + o), kConstB ? bc : V::Load(b + o)));
    }
    return i;
  }
#endif
  (void)d, (void)a, (void)b, (void)n;
  return 0;
}

// The 8-bit saturating sum of two rows in AVX-512 or AVX2 blocks
// (merge_avx.cpp), at most at maxLevel (a VectorLevel) and where the
// processor has them: the longest prefix of whole blocks, 0 when no wide
// path applies (scalar-only builds included). d may be a or b.
int64_t MergeRowAddU8Wide(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t n,
                          int maxLevel);

// One row: the vector prefix (when allowed: the wide blocks where there are
// some, then SSE2), then the scalar rule. With kConstB, b points to one
// element used for every position.
template <int Op, class T, bool kConstB>
inline void MergeRowRun(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t n,
                        bool allowVector) {
  int64_t i = 0;
  if constexpr (Op == BIOP_ADD && std::is_same_v<T, uint8_t> && !kConstB) {
    if (allowVector) i = MergeRowAddU8Wide(d, a, b, n, kVectorAvx512);
  }
  if (allowVector) {
    const int64_t o = i * static_cast<int64_t>(sizeof(T));
    i += MergeRowVector<Op, T, kConstB>(d + o, a + o, kConstB ? b : b + o, n - i);
  }
  const T bc = kConstB ? Load<T>(b) : T();
  constexpr int64_t s = sizeof(T);
  for (; i < n; ++i)
    Store<T>(d + i * s, MergeElement<Op, T>(Load<T>(a + i * s), kConstB ? bc : Load<T>(b + i * s)));
}

// Status of a code for T: row kernel (two images, per-channel pixel) or
// single-value form, which lacks MAG and SUMSQ.
template <class T>
inline RaxErr MergeCodeStatus(int op, bool singleValue) {
  switch (op) {
    case BIOP_MIN: case BIOP_MAX: case BIOP_ADD: case BIOP_SUB: case BIOP_ADF:
    case BIOP_MUL: case BIOP_AVE: case BIOP_DIV: case BIOP_POW:
      return NO_ERRORS;
    case BIOP_MAG: case BIOP_SUMSQ:
      return singleValue ? NOT_IMPLEMENTED : NO_ERRORS;
    case BIOP_AND: case BIOP_OR: case BIOP_XOR:
      return kIsReal<T> ? BAD_ARGS : NO_ERRORS;
    default:
      return NOT_IMPLEMENTED;
  }
}

template <int Op, class T, bool kConstB>
inline void RunIfServed(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t n, bool vec) {
  if constexpr (kServed<Op, T>) MergeRowRun<Op, T, kConstB>(d, a, b, n, vec);
}

// Runs a code already known to be served.
template <class T, bool kConstB>
inline void DispatchMergeRow(int op, uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t n,
                             bool vec) {
  switch (op) {
    case BIOP_MIN: return RunIfServed<BIOP_MIN, T, kConstB>(d, a, b, n, vec);
    case BIOP_MAX: return RunIfServed<BIOP_MAX, T, kConstB>(d, a, b, n, vec);
    case BIOP_ADD: return RunIfServed<BIOP_ADD, T, kConstB>(d, a, b, n, vec);
    case BIOP_SUB: return RunIfServed<BIOP_SUB, T, kConstB>(d, a, b, n, vec);
    case BIOP_ADF: return RunIfServed<BIOP_ADF, T, kConstB>(d, a, b, n, vec);
    case BIOP_MUL: return RunIfServed<BIOP_MUL, T, kConstB>(d, a, b, n, vec);
    case BIOP_AVE: return RunIfServed<BIOP_AVE, T, kConstB>(d, a, b, n, vec);
    case BIOP_MAG: return RunIfServed<BIOP_MAG, T, kConstB>(d, a, b, n, vec);
    case BIOP_DIV: return RunIfServed<BIOP_DIV, T, kConstB>(d, a, b, n, vec);
    case BIOP_SUMSQ: return RunIfServed<BIOP_SUMSQ, T, kConstB>(d, a, b, n, vec);
    case BIOP_POW: return RunIfServed<BIOP_POW, T, kConstB>(d, a, b, n, vec);
    case BIOP_AND: return RunIfServed<BIOP_AND, T, kConstB>(d, a, b, n, vec);
    case BIOP_OR: return RunIfServed<BIOP_OR, T, kConstB>(d, a, b, n, vec);
    case BIOP_XOR: return RunIfServed<BIOP_XOR, T, kConstB>(d, a, b, n, vec);
    default: return;
  }
}

// sqrt(a^2 + b^2) over n elements. BAD_ARGS for a null dst or src1 or n < 1.
template <class T>
inline RaxErr MagnitudeRow(void* dst, const void* src1, const void* src2, int64_t n,
                           bool allowVector = true) {
  if (!dst || !src1 || n <= 0) return BAD_ARGS;
  MergeRowRun<BIOP_MAG, T, false>(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src1),
                                  static_cast<const uint8_t*>(src2), n, allowVector);
  return NO_ERRORS;
}

// dst[i] = op(src1[i], src2[i]) for i < n. The code is checked before
// anything is written: NOT_IMPLEMENTED for a code outside the table,
// BAD_ARGS for bitwise codes on reals. allowVector false runs the scalar
// rule alone (the vector path's reference).
template <class T>
inline RaxErr MergeRow(void* dst, const void* src1, const void* src2, int64_t n, int op,
                       bool allowVector = true) {
  const RaxErr rc = MergeCodeStatus<T>(op, false);
  if (rc < 0) return rc;
  if (op == BIOP_MAG) return MagnitudeRow<T>(dst, src1, src2, n, allowVector);
  if (n <= 0) return NO_ERRORS;
  DispatchMergeRow<T, false>(op, static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src1),
                             static_cast<const uint8_t*>(src2), n, allowVector);
  return NO_ERRORS;
}

// Rows usable for reading and writing: pixels present and rows that do not
// overlap one another.
inline bool HasUsableRows(const RaxImg* img) {
  return img->pScan0 != nullptr && AssureRaxImageIsValid(img) == 0;
}

// dst = op(src1, *value) over the whole image (the single-value form).
// Checks in order: null pointers BAD_ARGS; dst without elements BAD_ARGS;
// src1 not agreeing BAD_ARGS; unusable rows INTERNAL_ERROR; then the code
// (MAG and SUMSQ NOT_IMPLEMENTED), all before the first write.
template <class T>
inline RaxErr MergeImageWithValue(RaxImg* dst, const RaxImg* src1, const void* value, int op,
                                  bool allowVector = true) {
  if (!dst || !src1 || !value) return BAD_ARGS;
  if (dst->width <= 0 || dst->height <= 0 || dst->channels <= 0) return BAD_ARGS;
  if (CompareRaxImagePrototypes(dst, src1) != 0) return BAD_ARGS;
  if (!HasUsableRows(dst) || !HasUsableRows(src1)) return INTERNAL_ERROR;
  const RaxErr rc = MergeCodeStatus<T>(op, true);
  if (rc < 0) return rc;
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;
  const int64_t n = static_cast<int64_t>(dst->width) * dst->channels;
  const uint8_t* b = static_cast<const uint8_t*>(value);
  for (int y = 0; y < dst->height; ++y)
    DispatchMergeRow<T, true>(op, dst->pScan0 + static_cast<int64_t>(y) * dst->stride,
                              src1->pScan0 + static_cast<int64_t>(y) * src1->stride, b, n,
                              allowVector);
  return NO_ERRORS;
}

// ---------------------------------------------------------------------------
// Byte ranges of the one-bit path (and of the UINT8 bitwise codes through
// MergeRow): d[i] = a[i] op b[i]. d may be a or b at the same address.
// ---------------------------------------------------------------------------
enum class ByteOp { kAnd, kOr, kXor, kAndNot, kNot };

template <ByteOp Op>
inline uint8_t ByteElement(uint8_t a, uint8_t b) {
  if constexpr (Op == ByteOp::kAnd) return static_cast<uint8_t>(a & b);
  else if constexpr (Op == ByteOp::kOr) return static_cast<uint8_t>(a | b);
  else if constexpr (Op == ByteOp::kXor) return static_cast<uint8_t>(a ^ b);
  else if constexpr (Op == ByteOp::kAndNot) return static_cast<uint8_t>(b & ~a);
  else return static_cast<uint8_t>(~a);
}

template <ByteOp Op>
inline void ByteRange(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t count,
                      bool allowVector = true) {
  int64_t i = 0;
#if ZV_MERGE_HAVE_SSE2
  if (allowVector) {
    for (; i + 16 <= count; i += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i vb = Op == ByteOp::kNot
                             ? _mm_set1_epi32(-1)
                             : _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      __m128i r;
      if constexpr (Op == ByteOp::kAnd) r = _mm_and_si128(va, vb);
      else if constexpr (Op == ByteOp::kOr) r = _mm_or_si128(va, vb);
      else if constexpr (Op == ByteOp::kAndNot) r = _mm_andnot_si128(va, vb);
      else r = _mm_xor_si128(va, vb);  // kXor, and kNot against all ones
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
    }
  }
#else
  (void)allowVector;
#endif
  for (; i < count; ++i) d[i] = ByteElement<Op>(a[i], Op == ByteOp::kNot ? 0 : b[i]);
}

inline void AndBytes(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t count) {
  ByteRange<ByteOp::kAnd>(d, a, b, count);
}
inline void OrBytes(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t count) {
  ByteRange<ByteOp::kOr>(d, a, b, count);
}
inline void XorBytes(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t count) {
  ByteRange<ByteOp::kXor>(d, a, b, count);
}
// d[i] = b[i] AND NOT a[i].
inline void AndNotBytes(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t count) {
  ByteRange<ByteOp::kAndNot>(d, a, b, count);
}
inline void NotBytes(uint8_t* d, const uint8_t* s, int64_t count) {
  ByteRange<ByteOp::kNot>(d, s, nullptr, count);
}

// The stages of MergeImage (merge_image.cpp, merge_bits.cpp). A negative
// status of MergeSolidImages means "not rewritten".
RaxErr MergeSolidImages(RaxImg* dst, const RaxImg* src1, const RaxImg* src2, int op);
RaxErr MergeBitImages(RaxImg* dst, const RaxImg* src1, const RaxImg* src2, int op);
RaxErr MergeBitImageWithValue(RaxImg* dst, const RaxImg* src1, const void* value, int op);

}  // namespace detail
}  // namespace merge
}  // namespace rax
