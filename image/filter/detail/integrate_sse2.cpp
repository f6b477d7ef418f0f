// SSE2 prefix sums of one-channel integer rows. Within a 16-byte block each
// lane receives the sum of the lanes below it by adding the block shifted
// up by 1, 2, 4, ... lanes; the carry (the last sum of the previous block,
// broadcast) is then added. Integer addition wraps the same way in any
// order, so the result equals the running sum element by element. Each block
// is loaded before it is stored, so the rows may be the same memory.
#include "image/filter/detail/integrate_kernels.h"

#if !defined(ZV_SCALAR_ONLY) && defined(__SSE2__)
#include <emmintrin.h>

namespace rax {
namespace filter {
namespace {

inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

int64_t IntegrateRowVector8(uint8_t* d, const uint8_t* s, int64_t width) {
  const int64_t n = width & ~int64_t(15);
  __m128i carry = _mm_setzero_si128();
  for (int64_t x = 0; x < n; x += 16) {
    __m128i v = LoadU(s + x);
    v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    StoreU(d + x, v);
    const __m128i last = _mm_srli_si128(v, 15);
    carry = _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_unpacklo_epi8(last, last), 0), 0);
  }
  return n;
}

int64_t IntegrateRowVector16(uint8_t* d, const uint8_t* s, int64_t width) {
  const int64_t n = width & ~int64_t(7);
  __m128i carry = _mm_setzero_si128();
  for (int64_t x = 0; x < n; x += 8) {
    __m128i v = LoadU(s + 2 * x);
    v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi16(v, carry);
    StoreU(d + 2 * x, v);
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
  }
  return n;
}

int64_t IntegrateRowVector32(uint8_t* d, const uint8_t* s, int64_t width) {
  const int64_t n = width & ~int64_t(3);
  __m128i carry = _mm_setzero_si128();
  for (int64_t x = 0; x < n; x += 4) {
    __m128i v = LoadU(s + 4 * x);
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi32(v, carry);
    StoreU(d + 4 * x, v);
    carry = _mm_shuffle_epi32(v, 0xFF);
  }
  return n;
}

}  // namespace filter
}  // namespace rax

#else  // scalar-only build

namespace rax {
namespace filter {
int64_t IntegrateRowVector8(uint8_t*, const uint8_t*, int64_t) { return 0; }
int64_t IntegrateRowVector16(uint8_t*, const uint8_t*, int64_t) { return 0; }
int64_t IntegrateRowVector32(uint8_t*, const uint8_t*, int64_t) { return 0; }
}  // namespace filter
}  // namespace rax

#endif
