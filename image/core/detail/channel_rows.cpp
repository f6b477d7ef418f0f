// The row step of splitting and merging byte images with 2, 3 or 4
// channels: whole blocks of pixels through byte shuffles where the processor
// has them (AVX2 or SSSE3, chosen at run time), the rest one element at a
// time. Every vector step puts each byte exactly where the scalar code does.
#include "image/core/detail/channel_rows.h"

#if !defined(ZV_SCALAR_ONLY) && defined(__x86_64__)
#define ZV_CHANNEL_ROWS_VECTOR 1
#include <immintrin.h>
#endif

namespace {

template <bool kToPlanes>
void MovePlanesScalar(uint8_t* const* planes, uint8_t* inter, int all, int64_t x, int64_t w) {
  for (; x < w; ++x)
    for (int c = 0; c < all; ++c) {
      if (kToPlanes) planes[c][x] = inter[x * all + c];
      else inter[x * all + c] = planes[c][x];
    }
}

#ifdef ZV_CHANNEL_ROWS_VECTOR
// Gathers of 16 bytes: for planes, mask[c][k] picks the bytes of channel c
// out of interleaved vector k; for interleaving, mask[k][c] picks the bytes
// of interleaved vector k out of plane c. 0x80 gives a zero byte.
struct ShuffleMasks {
  alignas(16) uint8_t m[4][4][16];
  ShuffleMasks(int all, bool toPlanes) {
    for (int a = 0; a < all; ++a)
      for (int b = 0; b < all; ++b)
        for (int i = 0; i < 16; ++i) {
          if (toPlanes) {  // a = channel, b = interleaved vector
            const int g = i * all + a;
            m[a][b][i] = g / 16 == b ? static_cast<uint8_t>(g % 16) : 0x80;
          } else {  // a = interleaved vector, b = channel
            const int g = a * 16 + i;
            m[a][b][i] = g % all == b ? static_cast<uint8_t>(g / all) : 0x80;
          }
        }
  }
  __m128i at(int a, int b) const {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m[a][b]));
  }
};

// 16 pixels per step from pixel x on; returns where it stopped.
template <bool kToPlanes, int kAll>
__attribute__((target("ssse3"))) int64_t MovePlanesSsse3(uint8_t* const* planes,
                                                         uint8_t* inter, int64_t x, int64_t w) {
  // Built once, on first use (thread-safe); held in registers over the row.
  static const ShuffleMasks kMasks(kAll, kToPlanes);
  __m128i m[kAll][kAll];
  for (int a = 0; a < kAll; ++a)
    for (int b = 0; b < kAll; ++b) m[a][b] = kMasks.at(a, b);
  for (; x + 16 <= w; x += 16) {
    uint8_t* block = inter + static_cast<size_t>(x) * kAll;
    __m128i v[kAll];
    if (kToPlanes) {
      for (int k = 0; k < kAll; ++k)
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
      for (int c = 0; c < kAll; ++c) {
        __m128i out = _mm_shuffle_epi8(v[0], m[c][0]);
        for (int k = 1; k < kAll; ++k) out = _mm_or_si128(out, _mm_shuffle_epi8(v[k], m[c][k]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[c] + x), out);
      }
    } else {
      for (int c = 0; c < kAll; ++c)
        v[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[c] + x));
      for (int k = 0; k < kAll; ++k) {
        __m128i out = _mm_shuffle_epi8(v[0], m[k][0]);
        for (int c = 1; c < kAll; ++c) out = _mm_or_si128(out, _mm_shuffle_epi8(v[c], m[k][c]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * k), out);
      }
    }
  }
  return x;
}

template <bool kToPlanes>
int64_t MovePlanesSsse3Any(uint8_t* const* planes, uint8_t* inter, int all, int64_t x,
                           int64_t w) {
  switch (all) {
    case 2: return MovePlanesSsse3<kToPlanes, 2>(planes, inter, x, w);
    case 3: return MovePlanesSsse3<kToPlanes, 3>(planes, inter, x, w);
    default: return MovePlanesSsse3<kToPlanes, 4>(planes, inter, x, w);
  }
}

// The AVX2 step takes 32 pixels, and byte shuffles stay within 128-bit
// lanes: the low lane of every register carries pixels 0..15 of the block,
// the high lane pixels 16..31. Interleaved vector k of the block is thus the
// pair of 16 bytes at 16 k and 16 (all + k).
__attribute__((target("avx2"))) inline __m256i LoadLanes(const uint8_t* lo, const uint8_t* hi) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}
// kStream: stores that bypass the caches (destinations 16-byte aligned), for
// outputs too large to stay cached, which then need not be read first.
template <bool kStream>
__attribute__((target("avx2"))) inline void Store16(uint8_t* p, __m128i v) {
  if (kStream) _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  else _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
template <bool kStream>
__attribute__((target("avx2"))) inline void StoreLanes(uint8_t* lo, uint8_t* hi, __m256i v) {
  Store16<kStream>(lo, _mm256_castsi256_si128(v));
  Store16<kStream>(hi, _mm256_extracti128_si256(v, 1));
}
__attribute__((target("avx2"))) inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Streamed, 32 bytes at once where the address allows it (the destinations
// keep their alignment over a row, so the test is always decided alike).
template <bool kStream>
__attribute__((target("avx2"))) inline void Store32(uint8_t* p, __m256i v) {
  if (!kStream) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  else if (reinterpret_cast<uintptr_t>(p) % 32 == 0)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
  else StoreLanes<true>(p, p + 16, v);
}
__attribute__((target("avx2"))) inline __m256i Lanes(const uint8_t* mask16) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mask16)));
}

// Three channels: byte p of interleaved vector k belongs to channel
// (k + p) mod 3, since 16 = 1 mod 3. So each position holds a given channel
// in exactly one of the three vectors: two blends gather a channel (or, for
// interleaving, an output vector) into one register, one shuffle orders it.
struct Masks3 {
  alignas(16) uint8_t order[3][16];      // the shuffle of each channel
  alignas(16) uint8_t take1[3][16];      // 0x80 where the blend takes from 1
  alignas(16) uint8_t take2[3][16];      // 0x80 where the blend takes from 2
  explicit Masks3(bool toPlanes) {
    for (int a = 0; a < 3; ++a)
      for (int p = 0; p < 16; ++p) {
        // Splitting: channel a sits at position p of vector (a - p) mod 3;
        // interleaving: position p of output vector a comes from plane
        // (a + p) mod 3.
        const int from = toPlanes ? ((a - p) % 3 + 3) % 3 : (a + p) % 3;
        take1[a][p] = from == 1 ? 0x80 : 0;
        take2[a][p] = from == 2 ? 0x80 : 0;
        if (toPlanes) {
          order[a][p] = static_cast<uint8_t>((3 * p + a) % 16);
        } else {  // plane a is shuffled so that it lines up with every output
          const int k = ((a - p) % 3 + 3) % 3;
          order[a][p] = static_cast<uint8_t>((16 * k + p) / 3);
        }
      }
  }
};

template <bool kToPlanes, bool kStream>
__attribute__((target("avx2"))) int64_t MovePlanes3Avx2(uint8_t* const* planes, uint8_t* inter,
                                                         int64_t x, int64_t w) {
  static const Masks3 kMasks(kToPlanes);
  __m256i order[3], take1[3], take2[3];
  for (int a = 0; a < 3; ++a) {
    order[a] = Lanes(kMasks.order[a]);
    take1[a] = Lanes(kMasks.take1[a]);
    take2[a] = Lanes(kMasks.take2[a]);
  }
  uint8_t *p0 = planes[0], *p1 = planes[1], *p2 = planes[2];
  for (; x + 32 <= w; x += 32) {
    uint8_t* b = inter + static_cast<size_t>(x) * 3;
    if (kToPlanes) {
      // Three whole loads hold the 16-byte vectors 0..5 as [0 1] [2 3] [4 5];
      // the lane pairs wanted are [0 3] [1 4] [2 5].
      const __m256i l0 = Load32(b), l1 = Load32(b + 32), l2 = Load32(b + 64);
      const __m256i v0 = _mm256_blend_epi32(l0, l1, 0xF0),
                    v1 = _mm256_permute2x128_si256(l0, l2, 0x21),
                    v2 = _mm256_blend_epi32(l1, l2, 0xF0);
      uint8_t* dst[3] = {p0 + x, p1 + x, p2 + x};
      for (int c = 0; c < 3; ++c) {
        __m256i t = _mm256_blendv_epi8(v0, v1, take1[c]);
        t = _mm256_blendv_epi8(t, v2, take2[c]);
        Store32<kStream>(dst[c], _mm256_shuffle_epi8(t, order[c]));
      }
    } else {
      const __m256i s0 = _mm256_shuffle_epi8(Load32(p0 + x), order[0]),
                    s1 = _mm256_shuffle_epi8(Load32(p1 + x), order[1]),
                    s2 = _mm256_shuffle_epi8(Load32(p2 + x), order[2]);
      __m256i o[3];
      for (int k = 0; k < 3; ++k) {
        o[k] = _mm256_blendv_epi8(s0, s1, take1[k]);
        o[k] = _mm256_blendv_epi8(o[k], s2, take2[k]);
      }
      // Lane pairs [0 3] [1 4] [2 5] back into three whole stores.
      Store32<kStream>(b, _mm256_permute2x128_si256(o[0], o[1], 0x20));
      Store32<kStream>(b + 32, _mm256_blend_epi32(o[2], o[0], 0xF0));
      Store32<kStream>(b + 64, _mm256_permute2x128_si256(o[1], o[2], 0x31));
    }
  }
  return x;
}

// Two channels: a shuffle puts the even bytes of each vector in its low
// half and the odd ones in its high half, 64-bit unpacks join the halves;
// interleaving is a byte unpack.
template <bool kToPlanes, bool kStream>
__attribute__((target("avx2"))) int64_t MovePlanes2Avx2(uint8_t* const* planes, uint8_t* inter,
                                                         int64_t x, int64_t w) {
  const __m256i halves = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                          0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  uint8_t *p0 = planes[0], *p1 = planes[1];
  for (; x + 32 <= w; x += 32) {
    uint8_t* b = inter + static_cast<size_t>(x) * 2;
    if (kToPlanes) {
      const __m256i t0 = _mm256_shuffle_epi8(LoadLanes(b, b + 32), halves);
      const __m256i t1 = _mm256_shuffle_epi8(LoadLanes(b + 16, b + 48), halves);
      Store32<kStream>(p0 + x, _mm256_unpacklo_epi64(t0, t1));
      Store32<kStream>(p1 + x, _mm256_unpackhi_epi64(t0, t1));
    } else {
      const __m256i a = Load32(p0 + x), c = Load32(p1 + x);
      StoreLanes<kStream>(b, b + 32, _mm256_unpacklo_epi8(a, c));
      StoreLanes<kStream>(b + 16, b + 48, _mm256_unpackhi_epi8(a, c));
    }
  }
  return x;
}

// Four channels: a shuffle gathers each channel of a vector's four pixels
// into one 32-bit word, then a 4 x 4 transposition of words; interleaving
// is two rounds of unpacks.
template <bool kToPlanes, bool kStream>
__attribute__((target("avx2"))) int64_t MovePlanes4Avx2(uint8_t* const* planes, uint8_t* inter,
                                                         int64_t x, int64_t w) {
  const __m256i words = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  uint8_t *p0 = planes[0], *p1 = planes[1], *p2 = planes[2], *p3 = planes[3];
  for (; x + 32 <= w; x += 32) {
    uint8_t* b = inter + static_cast<size_t>(x) * 4;
    if (kToPlanes) {
      const __m256i t0 = _mm256_shuffle_epi8(LoadLanes(b, b + 64), words),
                    t1 = _mm256_shuffle_epi8(LoadLanes(b + 16, b + 80), words),
                    t2 = _mm256_shuffle_epi8(LoadLanes(b + 32, b + 96), words),
                    t3 = _mm256_shuffle_epi8(LoadLanes(b + 48, b + 112), words);
      const __m256i lo01 = _mm256_unpacklo_epi32(t0, t1), lo23 = _mm256_unpacklo_epi32(t2, t3),
                    hi01 = _mm256_unpackhi_epi32(t0, t1), hi23 = _mm256_unpackhi_epi32(t2, t3);
      Store32<kStream>(p0 + x, _mm256_unpacklo_epi64(lo01, lo23));
      Store32<kStream>(p1 + x, _mm256_unpackhi_epi64(lo01, lo23));
      Store32<kStream>(p2 + x, _mm256_unpacklo_epi64(hi01, hi23));
      Store32<kStream>(p3 + x, _mm256_unpackhi_epi64(hi01, hi23));
    } else {
      const __m256i c0 = Load32(p0 + x), c1 = Load32(p1 + x), c2 = Load32(p2 + x),
                    c3 = Load32(p3 + x);
      const __m256i lo01 = _mm256_unpacklo_epi8(c0, c1), lo23 = _mm256_unpacklo_epi8(c2, c3),
                    hi01 = _mm256_unpackhi_epi8(c0, c1), hi23 = _mm256_unpackhi_epi8(c2, c3);
      StoreLanes<kStream>(b, b + 64, _mm256_unpacklo_epi16(lo01, lo23));
      StoreLanes<kStream>(b + 16, b + 80, _mm256_unpackhi_epi16(lo01, lo23));
      StoreLanes<kStream>(b + 32, b + 96, _mm256_unpacklo_epi16(hi01, hi23));
      StoreLanes<kStream>(b + 48, b + 112, _mm256_unpackhi_epi16(hi01, hi23));
    }
  }
  return x;
}

template <bool kToPlanes, bool kStream>
int64_t MovePlanesAvx2(uint8_t* const* planes, uint8_t* inter, int all, int64_t x, int64_t w) {
  switch (all) {
    case 2: return MovePlanes2Avx2<kToPlanes, kStream>(planes, inter, x, w);
    case 3: return MovePlanes3Avx2<kToPlanes, kStream>(planes, inter, x, w);
    default: return MovePlanes4Avx2<kToPlanes, kStream>(planes, inter, x, w);
  }
}

// The first pixel (below 16) from which every destination of the AVX2 step
// is 16-byte aligned, or -1 when the destinations never align together.
int64_t AlignedStart(uint8_t* const* planes, const uint8_t* inter, int all, bool toPlanes) {
  for (uintptr_t x = 0; x < 16; ++x) {
    bool aligned = true;
    if (toPlanes) {
      for (int c = 0; c < all; ++c)
        aligned = aligned && (reinterpret_cast<uintptr_t>(planes[c]) + x) % 16 == 0;
    } else {
      aligned = (reinterpret_cast<uintptr_t>(inter) + x * all) % 16 == 0;
    }
    if (aligned) return static_cast<int64_t>(x);
  }
  return -1;
}

template <bool kToPlanes>
int64_t MovePlanesAvx2Any(uint8_t* const* planes, uint8_t* inter, int all, int64_t w,
                          bool stream) {
  const int64_t start = stream ? AlignedStart(planes, inter, all, kToPlanes) : -1;
  if (start < 0) return MovePlanesAvx2<kToPlanes, false>(planes, inter, all, 0, w);
  const int64_t head = start < w ? start : w;
  MovePlanesScalar<kToPlanes>(planes, inter, all, 0, head);
  const int64_t x = MovePlanesAvx2<kToPlanes, true>(planes, inter, all, head, w);
  _mm_sfence();  // streamed stores are ordered before whatever follows
  return x;
}

// The widest step the processor offers: 2 AVX2, 1 SSSE3, 0 none.
int ProcessorLevel() {
  static const int level = __builtin_cpu_supports("avx2")    ? 2
                           : __builtin_cpu_supports("ssse3") ? 1
                                                             : 0;
  return level;
}
#endif

}  // namespace

void MoveRaxImagePlanesRow(uint8_t* const* planes, uint8_t* inter, int all, int64_t w,
                           bool toPlanes, int vectorLevel, bool stream) {
  int64_t x = 0;
#ifdef ZV_CHANNEL_ROWS_VECTOR
  const int level = vectorLevel < ProcessorLevel() ? vectorLevel : ProcessorLevel();
  if (level >= 2)
    x = toPlanes ? MovePlanesAvx2Any<true>(planes, inter, all, w, stream)
                 : MovePlanesAvx2Any<false>(planes, inter, all, w, stream);
  if (level >= 1)
    x = toPlanes ? MovePlanesSsse3Any<true>(planes, inter, all, x, w)
                 : MovePlanesSsse3Any<false>(planes, inter, all, x, w);
#else
  (void)vectorLevel;
  (void)stream;
#endif
  if (toPlanes) MovePlanesScalar<true>(planes, inter, all, x, w);
  else MovePlanesScalar<false>(planes, inter, all, x, w);
}
