// Kernels of the cumulative sums: the per-element rule (convert a source
// element to the destination type, add in the destination type), the column
// pass and the row kernels by channel count. The scalar kernels are the
// reference; the vector prefix sums (integrate_sse2.cpp) do whole blocks
// of one-channel integer rows, and of the fused 8-bit into 32-bit rows, and
// the scalar kernels finish the row.
#pragma once

#include <cstdint>
#include <type_traits>

#include "image/core/detail/vector_level.h"
#include "image/core/rax_image.h"
#include "image/filter/detail/filter_common.h"

namespace rax {
namespace filter {

// Format code of an element type: 0 unsigned, 1 signed, 2 real.
template <class T>
constexpr int kFormat = std::is_floating_point_v<T> ? 2
                        : std::is_signed_v<T>       ? 1
                                                    : 0;

// The type rule on format and depth (see IsIntegralTypeCompatible).
template <class D, class S>
constexpr bool kIntegralPair = (kFormat<D> == kFormat<S> && sizeof(D) >= sizeof(S)) ||
                               (kFormat<D> == 2 && sizeof(D) >= sizeof(S)) ||
                               (kFormat<S> != 2 && sizeof(D) > sizeof(S));

// A source element in the destination type: integers keep their value
// modulo the destination width (so a source is extended by its own
// signedness), integers into reals round to nearest, float into double is
// exact.
template <class D, class S>
inline D IntegralConvert(S v) {
  return static_cast<D>(v);
}

// a + b in D: integers wrap (computed unsigned), reals round once.
template <class D>
inline D IntegralAdd(D a, D b) {
  if constexpr (std::is_integral_v<D>) {
    using U = std::make_unsigned_t<D>;
    return static_cast<D>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
  } else {
    return a + b;
  }
}

// Column pass over rows of n elements: D(y) = convert(S(y)) + D(y - 1), the
// first row added to zero. The previous row is read back from the
// destination; dst may be src (same rows): each element is read before the
// element of the same index is written.
template <class D, class S>
void IntegrateColumnsKernel(const RaxImg* dst, const RaxImg* src, int64_t n) {
  for (int64_t y = 0; y < src->height; ++y) {
    const uint8_t* s = src->pScan0 + y * src->stride;
    uint8_t* d = dst->pScan0 + y * dst->stride;
    if (y == 0) {
      for (int64_t e = 0; e < n; ++e)
        St<D>(d, e, IntegralAdd<D>(IntegralConvert<D>(Ld<S>(s, e)), D(0)));
    } else {
      const uint8_t* p = d - dst->stride;
      for (int64_t e = 0; e < n; ++e)
        St<D>(d, e, IntegralAdd<D>(IntegralConvert<D>(Ld<S>(s, e)), Ld<D>(p, e)));
    }
  }
}

// One step of the column pass into a separate running row: col = convert(S)
// + col, the first row added to zero.
template <class D, class S>
inline void IntegrateColumnStep(uint8_t* col, const uint8_t* s, int64_t n, bool first) {
  if (first) {
    for (int64_t e = 0; e < n; ++e)
      St<D>(col, e, IntegralAdd<D>(IntegralConvert<D>(Ld<S>(s, e)), D(0)));
  } else {
    for (int64_t e = 0; e < n; ++e)
      St<D>(col, e, IntegralAdd<D>(IntegralConvert<D>(Ld<S>(s, e)), Ld<D>(col, e)));
  }
}

// Row kernel of C channels (C known at compile time) for one row, from
// pixel x0 on: acc[k] = acc[k] + convert(S[x * C + k]), stored after each
// step. `start` holds the accumulators at pixel x0 (zeros at 0).
template <class D, class S, int C>
inline void IntegrateRowFixed(uint8_t* d, const uint8_t* s, int64_t width, int64_t x0,
                              const D* start) {
  D acc[C];
  for (int k = 0; k < C; ++k) acc[k] = start[k];
  for (int64_t x = x0; x < width; ++x)
    for (int k = 0; k < C; ++k) {
      acc[k] = IntegralAdd<D>(acc[k], IntegralConvert<D>(Ld<S>(s, x * C + k)));
      St<D>(d, x * C + k, acc[k]);
    }
}

// General row kernel: any channel count. The accumulator of channel k at
// pixel x - 1 is the element just stored, so it is read back from the
// destination.
template <class D, class S>
inline void IntegrateRowGeneral(uint8_t* d, const uint8_t* s, int64_t width, int64_t C) {
  for (int64_t k = 0; k < C; ++k)
    St<D>(d, k, IntegralAdd<D>(D(0), IntegralConvert<D>(Ld<S>(s, k))));
  for (int64_t e = C; e < width * C; ++e)
    St<D>(d, e, IntegralAdd<D>(Ld<D>(d, e - C), IntegralConvert<D>(Ld<S>(s, e))));
}

// Vector prefix sum of one-channel rows of a same-width integer pair (8, 16
// or 32 bits): the first n elements (whole 16-byte blocks) of the row; the
// rest continues from element n - 1. Returns n; 0 in scalar-only builds.
int64_t IntegrateRowVector8(uint8_t* d, const uint8_t* s, int64_t width);
int64_t IntegrateRowVector16(uint8_t* d, const uint8_t* s, int64_t width);
int64_t IntegrateRowVector32(uint8_t* d, const uint8_t* s, int64_t width);

template <class D, class S>
inline int64_t IntegrateRowVector(uint8_t* d, const uint8_t* s, int64_t width) {
  if constexpr (std::is_integral_v<D> && std::is_integral_v<S> && sizeof(D) == sizeof(S)) {
    if constexpr (sizeof(D) == 1)
      return IntegrateRowVector8(d, s, width);
    else if constexpr (sizeof(D) == 2)
      return IntegrateRowVector16(d, s, width);
    else if constexpr (sizeof(D) == 4)
      return IntegrateRowVector32(d, s, width);
  }
  (void)d, (void)s, (void)width;
  return 0;
}

// Fused row of an 8-bit integer source into a 32-bit integer destination:
// d = prev + running sum of s, channel by channel, prev null meaning zeros
// (the first row of the two-way sums, or the row pass alone). For integer
// destinations this is the column-then-row result exactly: both are the same
// sum taken modulo 2^32. The rows must not share memory with each other.
// The vector part does whole blocks from pixel 0 for 1 or 3 channels,
// returns the pixels done and leaves the running sums of the last of them in
// carry[0 .. C - 1]; 0 (carry untouched) in scalar-only builds. It takes
// the widest kernels the processor has up to maxLevel (a VectorLevel; the
// tests ask for each): AVX-512 for one channel, AVX2, then SSE2.
int64_t IntegrateRowOnto8To32Vector(uint8_t* d, const uint8_t* prev, const uint8_t* s,
                                    int64_t width, int C, bool sourceSigned, uint32_t* carry,
                                    int maxLevel);
// The AVX-512 form for one channel (0 for other counts), only where the
// processor has it: the scalar steps up to the destination's next 64-byte
// boundary, then the blocks; returns the pixels done with their running sum
// in carry[0].
int64_t IntegrateRowOnto8To32Avx512(uint8_t* d, const uint8_t* prev, const uint8_t* s,
                                    int64_t width, int C, bool sourceSigned, uint32_t* carry);

// Scalar part of the fused row from pixel x0 on, acc holding the running
// sums at pixel x0 (zeros at 0); the twin the vector part is tested against.
template <class D, class S, int C>
inline void IntegrateRowOntoFixed(uint8_t* d, const uint8_t* prev, const uint8_t* s,
                                  int64_t width, int64_t x0, D* acc) {
  for (int64_t x = x0; x < width; ++x)
    for (int k = 0; k < C; ++k) {
      acc[k] = IntegralAdd<D>(acc[k], IntegralConvert<D>(Ld<S>(s, x * C + k)));
      St<D>(d, x * C + k, prev ? IntegralAdd<D>(acc[k], Ld<D>(prev, x * C + k)) : acc[k]);
    }
}

// The one-channel rows the fused two-way sums take at a time. Each row adds
// its running sums onto the one before it, so the row above the group is
// read once for all of them and their chains of additions overlap; five
// rows keep every running value in registers.
constexpr int kFusedGroupRows = 5;

// kFusedGroupRows fused one-channel rows, each onto the one before it (the
// first onto prev, or zeros when prev is null), in AVX-512 blocks where the
// processor has them, the last block masked to the width: returns the
// pixels done in every row (the width; 0 when the blocks do not run) with
// row r's running sum in carry[r].
int64_t IntegrateRowGroupOnto8To32Avx512(uint8_t* const* d, const uint8_t* prev,
                                         const uint8_t* const* s, int64_t width, bool sourceSigned,
                                         uint32_t* carry);

// The pairs and channel counts the fused row serves.
template <class D, class S>
constexpr bool kFusedIntegralPair =
    std::is_integral_v<D> && sizeof(D) == 4 && std::is_integral_v<S> && sizeof(S) == 1;

inline bool FusedIntegralChannels(int C) { return C == 1 || C == 3; }

// One fused row with C of 1 or 3 channels: vector blocks, then the scalar
// part continues from their running sums.
template <class D, class S>
inline void IntegrateRowOnto(uint8_t* d, const uint8_t* prev, const uint8_t* s, int64_t width,
                             int C, int maxLevel = kVectorAvx512) {
  static_assert(kFusedIntegralPair<D, S>, "8-bit source into 32-bit integers only");
  uint32_t carry[3] = {0, 0, 0};
  const int64_t done = IntegrateRowOnto8To32Vector(d, prev, s, width, C, std::is_signed_v<S>,
                                                   carry, maxLevel);
  D acc[3] = {static_cast<D>(carry[0]), static_cast<D>(carry[1]), static_cast<D>(carry[2])};
  if (C == 1)
    IntegrateRowOntoFixed<D, S, 1>(d, prev, s, width, done, acc);
  else
    IntegrateRowOntoFixed<D, S, 3>(d, prev, s, width, done, acc);
}

// One-channel running sums of kInterleavedRows rows at once: row r of d
// takes the sums of row r of s, each formed left to right exactly as
// IntegrateRowFixed forms it. A real sum is a chain of dependent additions;
// four rows give four chains that overlap instead of one that waits on each
// addition. The rows may be the same memory as their sources (each element
// is read before it is written).
constexpr int kInterleavedRows = 4;
template <class D, class S>
inline void IntegrateRowsInterleaved(uint8_t* const* d, const uint8_t* const* s, int64_t width) {
  uint8_t* const d0 = d[0];
  uint8_t* const d1 = d[1];
  uint8_t* const d2 = d[2];
  uint8_t* const d3 = d[3];
  const uint8_t* const s0 = s[0];
  const uint8_t* const s1 = s[1];
  const uint8_t* const s2 = s[2];
  const uint8_t* const s3 = s[3];
  D a0 = D(0), a1 = D(0), a2 = D(0), a3 = D(0);
  for (int64_t x = 0; x < width; ++x) {
    a0 = IntegralAdd<D>(a0, IntegralConvert<D>(Ld<S>(s0, x)));
    a1 = IntegralAdd<D>(a1, IntegralConvert<D>(Ld<S>(s1, x)));
    a2 = IntegralAdd<D>(a2, IntegralConvert<D>(Ld<S>(s2, x)));
    a3 = IntegralAdd<D>(a3, IntegralConvert<D>(Ld<S>(s3, x)));
    St<D>(d0, x, a0);
    St<D>(d1, x, a1);
    St<D>(d2, x, a2);
    St<D>(d3, x, a3);
  }
}

// Both ways over kInterleavedRows rows of one channel in one sweep: at
// each column the four column sums are formed top to bottom from col (the
// column sums of the row above the group, null for none), each as
// convert(S) + the sum above it, and col receives the group's last; each
// row's running sum of its column sums is formed left to right. The same
// additions in the same order as the column step followed by the row
// kernel, row by row. All four source elements of a column are read before
// any destination element of it is written, so d may be s.
template <class D, class S>
inline void IntegrateBothInterleaved(uint8_t* const* d, const uint8_t* const* s, uint8_t* col,
                                     bool first, int64_t width) {
  uint8_t* const d0 = d[0];
  uint8_t* const d1 = d[1];
  uint8_t* const d2 = d[2];
  uint8_t* const d3 = d[3];
  const uint8_t* const s0 = s[0];
  const uint8_t* const s1 = s[1];
  const uint8_t* const s2 = s[2];
  const uint8_t* const s3 = s[3];
  D a0 = D(0), a1 = D(0), a2 = D(0), a3 = D(0);
  for (int64_t x = 0; x < width; ++x) {
    const D above = first ? D(0) : Ld<D>(col, x);
    const D c0 = IntegralAdd<D>(IntegralConvert<D>(Ld<S>(s0, x)), above);
    const D c1 = IntegralAdd<D>(IntegralConvert<D>(Ld<S>(s1, x)), c0);
    const D c2 = IntegralAdd<D>(IntegralConvert<D>(Ld<S>(s2, x)), c1);
    const D c3 = IntegralAdd<D>(IntegralConvert<D>(Ld<S>(s3, x)), c2);
    St<D>(col, x, c3);
    a0 = IntegralAdd<D>(a0, c0);
    a1 = IntegralAdd<D>(a1, c1);
    a2 = IntegralAdd<D>(a2, c2);
    a3 = IntegralAdd<D>(a3, c3);
    St<D>(d0, x, a0);
    St<D>(d1, x, a1);
    St<D>(d2, x, a2);
    St<D>(d3, x, a3);
  }
}

// kFusedGroupRows fused one-channel rows of the two-way sums, each onto the
// one before it (the first onto prev, or zeros): the AVX-512 group where
// maxLevel and the processor allow, then each row's rest, if any, one by one
// in row order; otherwise row after row.
template <class D, class S>
inline void IntegrateRowGroupOnto(uint8_t* const* d, const uint8_t* prev, const uint8_t* const* s,
                                  int64_t width, int maxLevel = kVectorAvx512) {
  static_assert(kFusedIntegralPair<D, S>, "8-bit source into 32-bit integers only");
  constexpr int R = kFusedGroupRows;
  if (UsableVectorLevel(maxLevel) >= kVectorAvx512) {
    uint32_t carry[R] = {};
    const int64_t done =
        IntegrateRowGroupOnto8To32Avx512(d, prev, s, width, std::is_signed_v<S>, carry);
    for (int r = 0; r < R; ++r) {
      D acc[1] = {static_cast<D>(carry[r])};
      IntegrateRowOntoFixed<D, S, 1>(d[r], r ? d[r - 1] : prev, s[r], width, done, acc);
    }
    return;
  }
  for (int r = 0; r < R; ++r)
    IntegrateRowOnto<D, S>(d[r], r ? d[r - 1] : prev, s[r], width, 1, maxLevel);
}

// One row of the row pass with channel count C >= 1.
template <class D, class S>
inline void IntegrateRow(uint8_t* d, const uint8_t* s, int64_t width, int C) {
  const D zero[4] = {0, 0, 0, 0};
  switch (C) {
    case 1: {
      const int64_t done = IntegrateRowVector<D, S>(d, s, width);
      const D start = done > 0 ? Ld<D>(d, done - 1) : D(0);
      IntegrateRowFixed<D, S, 1>(d, s, width, done, &start);
      break;
    }
    case 2:
      IntegrateRowFixed<D, S, 2>(d, s, width, 0, zero);
      break;
    case 3:
      IntegrateRowFixed<D, S, 3>(d, s, width, 0, zero);
      break;
    case 4:
      IntegrateRowFixed<D, S, 4>(d, s, width, 0, zero);
      break;
    default:
      IntegrateRowGeneral<D, S>(d, s, width, C);
      break;
  }
}

}  // namespace filter
}  // namespace rax
