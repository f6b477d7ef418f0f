// Vector prefix sums: one-channel integer rows of one width, and the fused
// rows of 8-bit sources into 32-bit sums (SSE2, with AVX2 and AVX-512
// kernels chosen at run time). Within a 16-byte block each
// lane receives the sum of the lanes below it by adding the block shifted
// up by 1, 2, 4, ... lanes; the carry (the last sum of the previous block,
// broadcast) is then added. Integer addition wraps the same way in any
// order, so the result equals the running sum element by element. In the
// one-width rows each block is loaded before it is stored, so the rows may be
// the same memory; fused rows never share memory with each other.
#include "image/filter/detail/integrate_kernels.h"

#if !defined(ZV_SCALAR_ONLY) && defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>

namespace rax {
namespace filter {
namespace {

inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 8-bit lanes 0-7 widened to 16 bits, and 16-bit lanes 0-3 and 4-7 widened
// to 32 bits, by the source's signedness.
template <bool kSigned>
inline __m128i Widen8Lo(__m128i v) {
  return kSigned ? _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8)
                 : _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
template <bool kSigned>
inline __m128i Widen16Lo(__m128i v) {
  return kSigned ? _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)
                 : _mm_unpacklo_epi16(v, _mm_setzero_si128());
}
template <bool kSigned>
inline __m128i Widen16Hi(__m128i v) {
  return kSigned ? _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)
                 : _mm_unpackhi_epi16(v, _mm_setzero_si128());
}

template <bool kPrev>
inline void StoreOnto(uint8_t* d, const uint8_t* prev, int64_t offset, __m128i v) {
  if (kPrev) v = _mm_add_epi32(v, LoadU(prev + offset));
  StoreU(d + offset, v);
}

// One channel, 16 pixels a block, with few shuffles (the scarce unit):
// the even and odd bytes go into 16-bit lanes, the pair sums get their
// running sums in 16 bits (at most 16 * 255 in magnitude, so exact), an odd
// pixel's sum is that of its pair and an even one's that less its odd
// neighbour; interleaved and widened, the carry of the earlier blocks is
// added in 32 bits.
template <bool kSigned, bool kPrev>
int64_t Onto1(uint8_t* d, const uint8_t* prev, const uint8_t* s, int64_t width,
              uint32_t* carryOut) {
  const int64_t n = width & ~int64_t(15);
  if (n == 0) return 0;
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  __m128i carry = _mm_setzero_si128();
  for (int64_t x = 0; x < n; x += 16) {
    const __m128i raw = LoadU(s + x);
    const __m128i odd = kSigned ? _mm_srai_epi16(raw, 8) : _mm_srli_epi16(raw, 8);
    const __m128i even =
        kSigned ? _mm_srai_epi16(_mm_slli_epi16(raw, 8), 8) : _mm_and_si128(raw, lowBytes);
    __m128i pairs = _mm_add_epi16(even, odd);
    pairs = _mm_add_epi16(pairs, _mm_slli_si128(pairs, 2));
    pairs = _mm_add_epi16(pairs, _mm_slli_si128(pairs, 4));
    pairs = _mm_add_epi16(pairs, _mm_slli_si128(pairs, 8));
    const __m128i evens = _mm_sub_epi16(pairs, odd);
    const __m128i lo = _mm_unpacklo_epi16(evens, pairs), hi = _mm_unpackhi_epi16(evens, pairs);
    const __m128i w0 = _mm_add_epi32(Widen16Lo<kSigned>(lo), carry);
    const __m128i w1 = _mm_add_epi32(Widen16Hi<kSigned>(lo), carry);
    const __m128i w2 = _mm_add_epi32(Widen16Lo<kSigned>(hi), carry);
    const __m128i w3 = _mm_add_epi32(Widen16Hi<kSigned>(hi), carry);
    carry = _mm_shuffle_epi32(w3, 0xFF);
    StoreOnto<kPrev>(d, prev, 4 * x, w0);
    StoreOnto<kPrev>(d, prev, 4 * x + 16, w1);
    StoreOnto<kPrev>(d, prev, 4 * x + 32, w2);
    StoreOnto<kPrev>(d, prev, 4 * x + 48, w3);
  }
  carryOut[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  return n;
}

// Pixels x .. x + 3 of a three-channel block, each a vector of its 3 sums,
// added in turn onto the running sums; the four prefix sums are stored (onto
// the row above when there is one) and the new running sums returned.
template <bool kPrev>
inline __m128i AddFourPixels3(uint8_t* d, const uint8_t* prev, int64_t x, __m128i carry,
                              __m128i p0, __m128i p1, __m128i p2, __m128i p3) {
  const __m128i p01 = _mm_add_epi32(p0, p1);
  const __m128i a0 = _mm_add_epi32(carry, p0);
  const __m128i a1 = _mm_add_epi32(carry, p01);
  const __m128i a2 = _mm_add_epi32(a1, p2);
  carry = _mm_add_epi32(carry, _mm_add_epi32(p01, _mm_add_epi32(p2, p3)));
  StoreOnto<kPrev>(d, prev, 12 * x, a0);
  StoreOnto<kPrev>(d, prev, 12 * x + 12, a1);
  StoreOnto<kPrev>(d, prev, 12 * x + 24, a2);
  StoreOnto<kPrev>(d, prev, 12 * x + 36, carry);
  return carry;
}

inline void StoreCarry3(__m128i carry, uint32_t* carryOut) {
  uint32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), carry);
  for (int k = 0; k < 3; ++k) carryOut[k] = lanes[k];
}

// Three channels, 4 pixels a block, each pixel one vector of its 3 sums and
// a fourth lane of no meaning. A pixel's 16-byte store spills that lane onto
// the first element of the next pixel, which the next store then writes
// properly; blocks stop while 6 pixels remain, so neither the 16-byte source
// load nor a spill passes the row end.
template <bool kSigned, bool kPrev>
int64_t Onto3(uint8_t* d, const uint8_t* prev, const uint8_t* s, int64_t width,
              uint32_t* carryOut) {
  if (width < 6) return 0;
  const int64_t n = (width - 6) / 4 * 4 + 4;
  __m128i carry = _mm_setzero_si128();
  for (int64_t x = 0; x < n; x += 4) {
    const __m128i raw = LoadU(s + 3 * x);                    // bytes of pixels x .. x + 5
    const __m128i lo = Widen8Lo<kSigned>(raw);               // pixels x, x + 1
    const __m128i mid = Widen8Lo<kSigned>(_mm_srli_si128(raw, 6));  // pixels x + 2, x + 3
    const __m128i p0 = Widen16Lo<kSigned>(lo);
    const __m128i p1 = Widen16Lo<kSigned>(_mm_srli_si128(lo, 6));
    const __m128i p2 = Widen16Lo<kSigned>(mid);
    const __m128i p3 = Widen16Lo<kSigned>(_mm_srli_si128(mid, 6));
    carry = AddFourPixels3<kPrev>(d, prev, x, carry, p0, p1, p2, p3);
  }
  StoreCarry3(carry, carryOut);
  return n;
}

// AVX2, one channel, 16 pixels a block: the pixels widened to 16 bits in
// one register get the running sums of each half of 8 in 16 bits, widened to
// 32 bits the upper half receives the lower half's total; the carry of the
// earlier blocks grows by the block total, off the path of the sums.
template <bool kSigned, bool kPrev>
__attribute__((target("avx2"))) int64_t Onto1Avx2(uint8_t* d, const uint8_t* prev,
                                                  const uint8_t* s, int64_t width,
                                                  uint32_t* carryOut) {
  const int64_t n = width & ~int64_t(15);
  if (n == 0) return 0;
  const __m256i last = _mm256_set1_epi32(7);
  __m256i carry = _mm256_setzero_si256();
  for (int64_t x = 0; x < n; x += 16) {
    const __m128i raw = LoadU(s + x);
    __m256i w = kSigned ? _mm256_cvtepi8_epi16(raw) : _mm256_cvtepu8_epi16(raw);
    w = _mm256_add_epi16(w, _mm256_slli_si256(w, 2));
    w = _mm256_add_epi16(w, _mm256_slli_si256(w, 4));
    w = _mm256_add_epi16(w, _mm256_slli_si256(w, 8));
    const __m128i wLo = _mm256_castsi256_si128(w), wHi = _mm256_extracti128_si256(w, 1);
    const __m256i lo = kSigned ? _mm256_cvtepi16_epi32(wLo) : _mm256_cvtepu16_epi32(wLo);
    __m256i hi = kSigned ? _mm256_cvtepi16_epi32(wHi) : _mm256_cvtepu16_epi32(wHi);
    hi = _mm256_add_epi32(hi, _mm256_permutevar8x32_epi32(lo, last));
    __m256i outLo = _mm256_add_epi32(lo, carry), outHi = _mm256_add_epi32(hi, carry);
    carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(hi, last));
    if (kPrev) {
      outLo = _mm256_add_epi32(
          outLo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + 4 * x)));
      outHi = _mm256_add_epi32(
          outHi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + 4 * x + 32)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), outLo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x + 32), outHi);
  }
  carryOut[0] = static_cast<uint32_t>(_mm256_cvtsi256_si32(carry));
  return n;
}

template <bool kSigned>
int64_t Onto(uint8_t* d, const uint8_t* prev, const uint8_t* s, int64_t width, int C,
             uint32_t* carry) {
  if (C == 1)
    return prev ? Onto1<kSigned, true>(d, prev, s, width, carry)
                : Onto1<kSigned, false>(d, prev, s, width, carry);
  if (C == 3)
    return prev ? Onto3<kSigned, true>(d, prev, s, width, carry)
                : Onto3<kSigned, false>(d, prev, s, width, carry);
  return 0;
}

// Byte-shuffle mask taking the 3 bytes of pixel i of a 16-byte load into
// 32-bit lanes 0-2: as the low byte (zero-extended) or as the top byte (to be
// shifted down with its sign); lane 3 zero.
template <bool kSigned>
__attribute__((target("avx2"))) inline __m128i PixelMask(int i) {
  const char z = -128, a = static_cast<char>(3 * i), b = static_cast<char>(3 * i + 1),
             c = static_cast<char>(3 * i + 2);
  return kSigned ? _mm_setr_epi8(z, z, z, a, z, z, z, b, z, z, z, c, z, z, z, z)
                 : _mm_setr_epi8(a, z, z, z, b, z, z, z, c, z, z, z, z, z, z, z);
}

template <bool kSigned>
__attribute__((target("avx2"))) inline __m128i Pixel(__m128i raw, __m128i mask) {
  const __m128i v = _mm_shuffle_epi8(raw, mask);
  return kSigned ? _mm_srai_epi32(v, 24) : v;
}

// AVX2 processors, three channels: as Onto3, each pixel taken out of the
// load by one byte shuffle instead of widening and shifting.
template <bool kSigned, bool kPrev>
__attribute__((target("avx2"))) int64_t Onto3Avx2(uint8_t* d, const uint8_t* prev,
                                                  const uint8_t* s, int64_t width,
                                                  uint32_t* carryOut) {
  if (width < 6) return 0;
  const int64_t n = (width - 6) / 4 * 4 + 4;
  const __m128i m0 = PixelMask<kSigned>(0), m1 = PixelMask<kSigned>(1),
                m2 = PixelMask<kSigned>(2), m3 = PixelMask<kSigned>(3);
  __m128i carry = _mm_setzero_si128();
  for (int64_t x = 0; x < n; x += 4) {
    const __m128i raw = LoadU(s + 3 * x);  // bytes of pixels x .. x + 5
    const __m128i p0 = Pixel<kSigned>(raw, m0), p1 = Pixel<kSigned>(raw, m1);
    const __m128i p2 = Pixel<kSigned>(raw, m2), p3 = Pixel<kSigned>(raw, m3);
    carry = AddFourPixels3<kPrev>(d, prev, x, carry, p0, p1, p2, p3);
  }
  StoreCarry3(carry, carryOut);
  return n;
}

template <bool kSigned>
int64_t OntoAvx2(uint8_t* d, const uint8_t* prev, const uint8_t* s, int64_t width, int C,
                 uint32_t* carry) {
  if (C == 1)
    return prev ? Onto1Avx2<kSigned, true>(d, prev, s, width, carry)
                : Onto1Avx2<kSigned, false>(d, prev, s, width, carry);
  if (C == 3)
    return prev ? Onto3Avx2<kSigned, true>(d, prev, s, width, carry)
                : Onto3Avx2<kSigned, false>(d, prev, s, width, carry);
  return 0;
}

}  // namespace

int64_t IntegrateRowOnto8To32Vector(uint8_t* d, const uint8_t* prev, const uint8_t* s,
                                    int64_t width, int C, bool sourceSigned, uint32_t* carry,
                                    int maxLevel) {
  const int level = UsableVectorLevel(maxLevel);
  if (level >= kVectorAvx512 && C == 1)
    return IntegrateRowOnto8To32Avx512(d, prev, s, width, C, sourceSigned, carry);
  if (level >= kVectorAvx2)
    return sourceSigned ? OntoAvx2<true>(d, prev, s, width, C, carry)
                        : OntoAvx2<false>(d, prev, s, width, C, carry);
  if (level >= kVectorSse2)
    return sourceSigned ? Onto<true>(d, prev, s, width, C, carry)
                        : Onto<false>(d, prev, s, width, C, carry);
  return 0;
}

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
int64_t IntegrateRowOnto8To32Vector(uint8_t*, const uint8_t*, const uint8_t*, int64_t, int, bool,
                                    uint32_t*, int) {
  return 0;
}
}  // namespace filter
}  // namespace rax

#endif
