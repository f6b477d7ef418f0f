// Row kernels of ShrinkImageChannelMean. Every mean is the box shrink's:
// (S + n / 2) / n for a sum S of n 8-bit values, so the fused pass gives the
// bits of the channel reduction followed by the shrink.
#pragma once

#include <cstdint>
#include <type_traits>

#include "image/core/detail/vector_level.h"
#include "image/resample/detail/resample_util.h"
#include "image/resample/detail/shrink_kernels.h"

namespace rax {
namespace resample {

// The rounded channel mean of pixel x of a row of C channels (C == 0: the
// run-time count c). The loops over x below have a constant C in their
// bodies, so the compiler turns them into vector code.
template <int C>
inline uint32_t PixelChannelMean(const uint8_t* row, int64_t x, int c) {
  if constexpr (C == 1) {
    return row[x];
  } else {
    const int n = C == 0 ? c : C;
    const uint8_t* p = row + x * n;
    uint32_t s = 0;
    for (int k = 0; k < n; ++k) s += p[k];
    return (s + static_cast<uint32_t>(n / 2)) / static_cast<uint32_t>(n);
  }
}

// acc[x] = the channel mean of pixel x, for the first row of a group.
template <int C, class Acc>
void StartChannelMeanRow(Acc* acc, const uint8_t* row, int64_t w, int c) {
  for (int64_t x = 0; x < w; ++x) acc[x] = static_cast<Acc>(PixelChannelMean<C>(row, x, c));
}

// acc[x] += the channel mean of pixel x, for the group's later rows.
template <int C, class Acc>
void AddChannelMeanRow(Acc* acc, const uint8_t* row, int64_t w, int c) {
  for (int64_t x = 0; x < w; ++x)
    acc[x] = static_cast<Acc>(acc[x] + PixelChannelMean<C>(row, x, c));
}

#if ZV_RESAMPLE_SSE2
// StartChannelMeanRow (first) or AddChannelMeanRow of three or four channels
// (c) into 16-bit sums, in AVX2; to be called only where the processor has
// it (MachineVectorLevel).
void JoinChannelMeanRowAvx2(uint16_t* acc, const uint8_t* row, int64_t w, int c, bool first);
#endif

// The channel means of a row joined to the sums (first: replacing them), in
// the widest form the machine offers up to maxLevel (a VectorLevel; the
// tests compare each with the scalar templates).
template <int C, class Acc>
void JoinChannelMeanRow(Acc* acc, const uint8_t* row, int64_t w, int c, bool first,
                        int maxLevel = kVectorAvx512) {
#if ZV_RESAMPLE_SSE2
  if constexpr (std::is_same_v<Acc, uint16_t> && (C == 3 || C == 4)) {
    if (UsableVectorLevel(maxLevel) >= kVectorAvx2)
      return JoinChannelMeanRowAvx2(acc, row, w, C, first);
  }
#else
  (void)maxLevel;
#endif
  if (first) StartChannelMeanRow<C>(acc, row, w, c);
  else AddChannelMeanRow<C>(acc, row, w, c);
}

// out[x] = the rounded mean of the n sums acc[x]. 16-bit sums come from
// groups of at most 127 rows and take the division-free form of the box
// shrink (U8Reciprocal), unrolled here so that the loop has no branch.
template <class Acc>
void RoundColumnMeans(uint8_t* out, const Acc* acc, int64_t w, uint32_t n) {
  if (n == 1) {
    for (int64_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(acc[x]);
  } else if (n == 2) {
    for (int64_t x = 0; x < w; ++x)
      out[x] = static_cast<uint8_t>((uint32_t{acc[x]} + 1u) >> 1);
  } else if constexpr (sizeof(Acc) == 2) {
    const U8Reciprocal r(n);
    const uint32_t a = r.a, l = r.l, half = 1u << (l - 1);
    for (int64_t x = 0; x < w; ++x) {
      const uint32_t s = acc[x];
      out[x] = static_cast<uint8_t>((s + ((s * a) >> 16) + half) >> l);
    }
  } else {
    for (int64_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>((acc[x] + n / 2) / n);
  }
}

// first[i] = the first source column of destination column i (of wd), and
// first[wd] = ws: source column m belongs to column floor((2m + 1) wd / (2 ws)).
inline void ColumnGroupStarts(int32_t* first, int64_t ws, int64_t wd) {
  int64_t next = 0;
  for (int64_t m = 0; m < ws; ++m) {
    const int64_t i = (2 * m + 1) * wd / (2 * ws);
    while (next <= i) first[next++] = static_cast<int32_t>(m);
  }
  first[wd] = static_cast<int32_t>(ws);
}

// The division-free means of groups of 1 to 127 values, by group size: the
// mean of n values summing to s is (s + ((s a[n]) >> 16) + h[n]) >> l[n]
// (U8Reciprocal's form, with a = 0 for one and two).
struct GroupDividers {
  uint32_t a[128], l[128], h[128];
  GroupDividers() {
    a[0] = l[0] = h[0] = 0;
    for (uint32_t n = 1; n < 128; ++n) {
      const U8Reciprocal r(n);
      a[n] = n < 3 ? 0 : r.a;
      l[n] = n == 1 ? 0 : n == 2 ? 1 : r.l;
      h[n] = l[n] == 0 ? 0 : 1u << (l[n] - 1);
    }
  }
  uint32_t Mean(uint32_t s, uint32_t n) const { return (s + ((s * a[n]) >> 16) + h[n]) >> l[n]; }
};

// running[m] = means[0] + ... + means[m - 1], for m in [0, ws]: a group's
// sum is then the difference of two totals, whatever its size.
inline void RunningTotals(uint32_t* running, const uint8_t* means, int64_t ws) {
  uint32_t t = 0;
  running[0] = 0;
  for (int64_t m = 0; m < ws; ++m) running[m + 1] = t += means[m];
}

// out[i] = the rounded mean of the means of source columns first[i] ..
// first[i + 1] - 1 (running: their running totals), for groups of at most
// 127 columns.
inline void MeanColumnGroups(uint8_t* out, const uint32_t* running, const int32_t* first,
                             int64_t wd, const GroupDividers& by_count) {
  for (int64_t i = 0; i < wd; ++i) {
    const uint32_t s = running[first[i + 1]] - running[first[i]];
    out[i] = static_cast<uint8_t>(by_count.Mean(s, static_cast<uint32_t>(first[i + 1] - first[i])));
  }
}

// The same for groups of any size.
inline void MeanWideColumnGroups(uint8_t* out, const uint32_t* running, const int32_t* first,
                                 int64_t wd) {
  for (int64_t i = 0; i < wd; ++i) {
    const uint32_t s = running[first[i + 1]] - running[first[i]];
    const uint32_t n = static_cast<uint32_t>(first[i + 1] - first[i]);
    out[i] = static_cast<uint8_t>((s + n / 2) / n);
  }
}

}  // namespace resample
}  // namespace rax
