// The AVX-512 form of the group search (see group_scan.h).
#include "objdetect/detail/group_scan.h"

#if defined(__x86_64__) && !(defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY)
// GCC 12 reports the deliberately undefined pass-through operand inside
// several AVX-512 intrinsics as maybe uninitialised; the lanes are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace objed {
namespace detail {

__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) int64_t NewestAcceptingGroupAvx512(
    const GroupColumns& groups, int64_t count, int64_t left, int64_t top, int64_t right,
    int64_t bottom, int64_t area, double threshold) {
  const __m512i l = _mm512_set1_epi64(left), t = _mm512_set1_epi64(top);
  const __m512i r = _mm512_set1_epi64(right), b = _mm512_set1_epi64(bottom);
  const __m512i a = _mm512_set1_epi64(area);
  const __m512d th = _mm512_set1_pd(threshold);
  const __m512i zero = _mm512_setzero_si512();
  // Blocks of eight from the newest; the oldest block may be partial.
  for (int64_t end = count; end > 0; end -= 8) {
    const int64_t start = end >= 8 ? end - 8 : 0;
    const __mmask8 lanes = static_cast<__mmask8>((1u << (end - start)) - 1);
    const __m512i gl = _mm512_maskz_loadu_epi64(lanes, groups.left + start);
    const __m512i gt = _mm512_maskz_loadu_epi64(lanes, groups.top + start);
    const __m512i gr = _mm512_maskz_loadu_epi64(lanes, groups.right + start);
    const __m512i gb = _mm512_maskz_loadu_epi64(lanes, groups.bottom + start);
    const __m512i ga = _mm512_maskz_loadu_epi64(lanes, groups.area + start);
    const __m512i w = _mm512_sub_epi64(_mm512_min_epi64(gr, r), _mm512_max_epi64(gl, l));
    const __m512i h = _mm512_sub_epi64(_mm512_min_epi64(gb, b), _mm512_max_epi64(gt, t));
    const __mmask8 crossing = _mm512_cmpgt_epi64_mask(w, zero) & _mm512_cmpgt_epi64_mask(h, zero);
    const __m512d overlap = _mm512_maskz_cvtepi64_pd(crossing, _mm512_mullo_epi64(w, h));
    const __m512d larger = _mm512_cvtepi64_pd(_mm512_max_epi64(ga, a));
    const __mmask8 accepting =
        _mm512_cmp_pd_mask(overlap, _mm512_mul_pd(larger, th), _CMP_GT_OQ) & lanes;
    if (accepting != 0) return start + 31 - __builtin_clz(static_cast<unsigned>(accepting));
  }
  return -1;
}

}  // namespace detail
}  // namespace objed

#else

namespace objed {
namespace detail {

int64_t NewestAcceptingGroupAvx512(const GroupColumns&, int64_t, int64_t, int64_t, int64_t,
                                   int64_t, int64_t, double) {
  return -2;
}

}  // namespace detail
}  // namespace objed

#endif
