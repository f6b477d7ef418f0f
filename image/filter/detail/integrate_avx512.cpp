// AVX-512 forms of the fused one-channel rows of 8-bit sources into 32-bit
// sums, chosen at run time; 64 pixels a block. Adjacent pixels are summed in
// pairs into 16-bit lanes by one multiply-add against ones, and the pair sums
// get their running sums in 16 bits, exact for a whole block (at most
// 64 * 255 in magnitude) within each 128-bit lane by shifted adds. An odd
// pixel's sum is that of its pair, an even one's that less its odd
// neighbour (the high byte of the 16-bit lane). One two-source permutation
// per 16 pixels puts the sums back in pixel order and widens them to 32 bits
// at once (zeros, or the value in the upper half shifted down with its
// sign). What the lanes below still owe is added two ways: a lone row adds
// it in 16 bits (every lane receives the totals of the lanes below it in two
// masked steps) and carries the earlier blocks off the path of the sums; a
// group of rows, which has a chain per row to overlap, instead adds the
// running sum so far to each 16 pixels in 32 bits and takes the next one from
// their last. Integer sums wrap the same way in any order, so the result
// equals the scalar running sum.
#include "image/filter/detail/integrate_kernels.h"

#if !defined(ZV_SCALAR_ONLY) && defined(__SSE2__)
// GCC 12 reports the deliberately undefined pass-through operand inside
// several AVX-512 intrinsics as maybe uninitialised; the lanes are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace rax {
namespace filter {
namespace {

#define ZV_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

// The tables of one row's blocks.
struct BlockTables {
  __m512i byLane1, byLane2, order[4], ones, last;
  __mmask32 keep;
};

template <bool kSigned>
ZV_AVX512 BlockTables MakeTables() {
  // 16-bit element i of lane L >= 1 takes the last element of lane L - 1
  // (the running total up to it); then lanes L >= 2 take the last element of
  // lane L - 2, which by then holds the total of two lanes.
  alignas(64) int16_t one[32], two[32], order[4][32];
  for (int i = 0; i < 32; ++i) {
    const int lane = i / 8;
    one[i] = static_cast<int16_t>(lane >= 1 ? 8 * lane - 1 : 0);
    two[i] = static_cast<int16_t>(lane >= 2 ? 8 * lane - 9 : 0);
  }
  // Pixels 16 j .. 16 j + 15 are pairs 8 j .. 8 j + 7: pair k's even sum
  // (first source, element k) and odd sum (second source, element 32 + k),
  // each in the low half of a 32-bit lane, or the high half when signed.
  const int at = kSigned ? 1 : 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i) {
      order[j][4 * i + at] = static_cast<int16_t>(8 * j + i);
      order[j][4 * i + 2 + at] = static_cast<int16_t>(32 + 8 * j + i);
      order[j][4 * i + 1 - at] = 0;
      order[j][4 * i + 3 - at] = 0;
    }
  BlockTables t;
  t.byLane1 = _mm512_load_si512(one);
  t.byLane2 = _mm512_load_si512(two);
  for (int j = 0; j < 4; ++j) t.order[j] = _mm512_load_si512(order[j]);
  t.ones = _mm512_set1_epi8(1);
  t.last = _mm512_set1_epi32(15);
  t.keep = kSigned ? 0xAAAAAAAAu : 0x55555555u;
  return t;
}

// The running sums of the 64 pixels in raw, in o[0 .. 3]: from the block's
// first pixel when kJoinLanes, else each 16 from the first of their own.
template <bool kSigned, bool kJoinLanes>
ZV_AVX512 inline void Block64(const BlockTables& t, __m512i raw, __m512i* o) {
  const __mmask32 lanes1to3 = 0xFFFFFF00u, lanes2to3 = 0xFFFF0000u;
  // The multiply-add takes its first operand as unsigned bytes and its
  // second as signed ones; the pair sums stay far from its saturation.
  const __m512i odd = kSigned ? _mm512_srai_epi16(raw, 8) : _mm512_srli_epi16(raw, 8);
  __m512i pairs = kSigned ? _mm512_maddubs_epi16(t.ones, raw) : _mm512_maddubs_epi16(raw, t.ones);
  pairs = _mm512_add_epi16(pairs, _mm512_bslli_epi128(pairs, 2));
  pairs = _mm512_add_epi16(pairs, _mm512_bslli_epi128(pairs, 4));
  pairs = _mm512_add_epi16(pairs, _mm512_bslli_epi128(pairs, 8));
  if (kJoinLanes) {
    pairs =
        _mm512_mask_add_epi16(pairs, lanes1to3, pairs, _mm512_permutexvar_epi16(t.byLane1, pairs));
    pairs =
        _mm512_mask_add_epi16(pairs, lanes2to3, pairs, _mm512_permutexvar_epi16(t.byLane2, pairs));
  }
  const __m512i evens = _mm512_sub_epi16(pairs, odd);
  for (int j = 0; j < 4; ++j) {
    o[j] = _mm512_maskz_permutex2var_epi16(t.keep, evens, t.order[j], pairs);
    if (kSigned) o[j] = _mm512_srai_epi32(o[j], 16);
  }
}

// One row onto prev (or zeros), from the running sum in carry[0].
template <bool kSigned, bool kPrev>
ZV_AVX512 int64_t Onto1Avx512(uint8_t* d, const uint8_t* prev, const uint8_t* s, int64_t width,
                              uint32_t* carryInOut) {
  const int64_t n = width & ~int64_t(63);
  if (n == 0) return 0;
  const BlockTables t = MakeTables<kSigned>();
  __m512i carry = _mm512_set1_epi32(static_cast<int>(carryInOut[0]));
  for (int64_t x = 0; x < n; x += 64) {
    __m512i o[4];
    Block64<kSigned, true>(t, _mm512_loadu_si512(s + x), o);
    const __m512i total = _mm512_permutexvar_epi32(t.last, o[3]);
    for (int j = 0; j < 4; ++j) {
      o[j] = _mm512_add_epi32(o[j], carry);
      if (kPrev) o[j] = _mm512_add_epi32(o[j], _mm512_loadu_si512(prev + 4 * x + 64 * j));
      _mm512_storeu_si512(d + 4 * x + 64 * j, o[j]);
    }
    carry = _mm512_add_epi32(carry, total);
  }
  carryInOut[0] = static_cast<uint32_t>(_mm512_cvtsi512_si32(carry));
  return n;
}

// One block of a group of rows, each onto the one before it (the first
// onto above, which then holds the last row's sums): the sums of a row stay
// in registers for the next, so the row above is read once for the group.
// carry[r] holds row r's running sum in every lane. A masked block reads
// and writes only the pixels in lanes (of 64 bytes, of each 16 sums) set.
template <bool kSigned, bool kMasked>
ZV_AVX512 inline void GroupBlock(const BlockTables& t, uint8_t* const* d, const uint8_t* const* s,
                                 int64_t x, __m512i* above, __m512i* carry, __mmask64 bytes,
                                 const __mmask16* sums) {
  for (int r = 0; r < kFusedGroupRows; ++r) {
    __m512i o[4];
    Block64<kSigned, false>(
        t, kMasked ? _mm512_maskz_loadu_epi8(bytes, s[r] + x) : _mm512_loadu_si512(s[r] + x), o);
    for (int j = 0; j < 4; ++j) {
      o[j] = _mm512_add_epi32(o[j], carry[r]);
      carry[r] = _mm512_permutexvar_epi32(t.last, o[j]);
      above[j] = _mm512_add_epi32(above[j], o[j]);
      if (kMasked)
        _mm512_mask_storeu_epi32(d[r] + 4 * x + 64 * j, sums[j], above[j]);
      else
        _mm512_storeu_si512(d[r] + 4 * x + 64 * j, above[j]);
    }
  }
}

// A group of rows over their whole width: whole blocks, then one masked
// block for the pixels left.
template <bool kSigned, bool kPrev>
ZV_AVX512 int64_t OntoGroupAvx512(uint8_t* const* d, const uint8_t* prev, const uint8_t* const* s,
                                  int64_t width, uint32_t* carryOut) {
  const BlockTables t = MakeTables<kSigned>();
  __m512i carry[kFusedGroupRows];
  for (int r = 0; r < kFusedGroupRows; ++r) carry[r] = _mm512_setzero_si512();
  const int64_t n = width & ~int64_t(63);
  for (int64_t x = 0; x < n; x += 64) {
    __m512i above[4];
    for (int j = 0; j < 4; ++j)
      above[j] = kPrev ? _mm512_loadu_si512(prev + 4 * x + 64 * j) : _mm512_setzero_si512();
    GroupBlock<kSigned, false>(t, d, s, x, above, carry, 0, nullptr);
  }
  if (const int left = static_cast<int>(width - n)) {
    __mmask16 sums[4];
    for (int j = 0; j < 4; ++j) {
      const int k = left - 16 * j;
      sums[j] = static_cast<__mmask16>(k <= 0 ? 0u : k >= 16 ? 0xFFFFu : (1u << k) - 1);
    }
    __m512i above[4];
    for (int j = 0; j < 4; ++j)
      above[j] =
          kPrev ? _mm512_maskz_loadu_epi32(sums[j], prev + 4 * n + 64 * j) : _mm512_setzero_si512();
    GroupBlock<kSigned, true>(t, d, s, n, above, carry, (__mmask64(1) << left) - 1, sums);
  }
  for (int r = 0; r < kFusedGroupRows; ++r)
    carryOut[r] = static_cast<uint32_t>(_mm512_cvtsi512_si32(carry[r]));
  return width;
}

}  // namespace

int64_t IntegrateRowOnto8To32Avx512(uint8_t* d, const uint8_t* prev, const uint8_t* s,
                                    int64_t width, int C, bool sourceSigned, uint32_t* carry) {
  if (C != 1) return 0;
  // The first pixels, up to the next 64-byte boundary of the destination, go
  // one by one, so that every block stores whole cache lines (a store across
  // two lines costs about twice as much). A row not aligned to its 4-byte
  // elements cannot be aligned this way and starts with the blocks.
  const uintptr_t misalignment = reinterpret_cast<uintptr_t>(d) & 63;
  int64_t head = misalignment % 4 ? 0 : static_cast<int64_t>((64 - misalignment) & 63) / 4;
  if (head > width) head = width;
  carry[0] = 0;
  if (sourceSigned)
    IntegrateRowOntoFixed<uint32_t, int8_t, 1>(d, prev, s, head, 0, carry);
  else
    IntegrateRowOntoFixed<uint32_t, uint8_t, 1>(d, prev, s, head, 0, carry);
  uint8_t* const dv = d + 4 * head;
  const uint8_t* const pv = prev ? prev + 4 * head : nullptr;
  const uint8_t* const sv = s + head;
  int64_t n;
  if (sourceSigned)
    n = prev ? Onto1Avx512<true, true>(dv, pv, sv, width - head, carry)
             : Onto1Avx512<true, false>(dv, pv, sv, width - head, carry);
  else
    n = prev ? Onto1Avx512<false, true>(dv, pv, sv, width - head, carry)
             : Onto1Avx512<false, false>(dv, pv, sv, width - head, carry);
  return head + n;
}

int64_t IntegrateRowGroupOnto8To32Avx512(uint8_t* const* d, const uint8_t* prev,
                                         const uint8_t* const* s, int64_t width, bool sourceSigned,
                                         uint32_t* carry) {
  if (sourceSigned)
    return prev ? OntoGroupAvx512<true, true>(d, prev, s, width, carry)
                : OntoGroupAvx512<true, false>(d, prev, s, width, carry);
  return prev ? OntoGroupAvx512<false, true>(d, prev, s, width, carry)
              : OntoGroupAvx512<false, false>(d, prev, s, width, carry);
}

}  // namespace filter
}  // namespace rax

#else  // scalar-only build: never chosen, present for the linker

namespace rax {
namespace filter {
int64_t IntegrateRowOnto8To32Avx512(uint8_t*, const uint8_t*, const uint8_t*, int64_t, int, bool,
                                    uint32_t*) {
  return 0;
}
int64_t IntegrateRowGroupOnto8To32Avx512(uint8_t* const*, const uint8_t*, const uint8_t* const*,
                                         int64_t, bool, uint32_t*) {
  return 0;
}
}  // namespace filter
}  // namespace rax

#endif
