// SSE2 layout kernels: square tiles transposed in registers with 128-bit
// interleaves, and 16-byte reversal for mirroring rows. Their scalar twins
// in transpose_kernels.h finish the edges and serve as their reference.
#include "image/core/detail/transpose_kernels.h"

#if ZV_LAYOUT_HAVE_SSE2

#include <emmintrin.h>

namespace rax {
namespace detail {

namespace {

inline ptrdiff_t Off(int i, ptrdiff_t step) { return static_cast<ptrdiff_t>(i) * step; }

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 16 x 16 bytes: interleaves 8, 16, 32 and 64 bits wide. After step one,
// a[i] holds pairs of rows (2i, 2i + 1) for columns 0..7 and a[8 + i] for
// columns 8..15; each further step doubles the rows held per column, until
// register k holds column k of all 16 rows.
inline void TransposeTile8(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss) {
  __m128i r[16], a[16], b[16];
  for (int i = 0; i < 16; ++i) r[i] = Load(src + Off(i, ss));
  for (int i = 0; i < 8; ++i) {
    a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    a[8 + i] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
  }
  for (int h = 0; h < 16; h += 8)
    for (int i = 0; i < 4; ++i) {
      b[h + i] = _mm_unpacklo_epi16(a[h + 2 * i], a[h + 2 * i + 1]);
      b[h + 4 + i] = _mm_unpackhi_epi16(a[h + 2 * i], a[h + 2 * i + 1]);
    }
  for (int q = 0; q < 16; q += 4)
    for (int i = 0; i < 2; ++i) {
      a[q + i] = _mm_unpacklo_epi32(b[q + 2 * i], b[q + 2 * i + 1]);
      a[q + 2 + i] = _mm_unpackhi_epi32(b[q + 2 * i], b[q + 2 * i + 1]);
    }
  for (int q = 0; q < 16; q += 4)
    for (int p = 0; p < 4; p += 2) {
      Store(dst + Off(q + p, ds), _mm_unpacklo_epi64(a[q + p], a[q + p + 1]));
      Store(dst + Off(q + p + 1, ds), _mm_unpackhi_epi64(a[q + p], a[q + p + 1]));
    }
}

// 8 x 8 pixels of 16 bits: interleaves 16, 32 and 64 bits wide.
inline void TransposeTile16(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss) {
  __m128i r[8], a[8], b[8];
  for (int i = 0; i < 8; ++i) r[i] = Load(src + Off(i, ss));
  for (int i = 0; i < 4; ++i) {
    a[i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
    a[4 + i] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
  }
  for (int h = 0; h < 8; h += 4)
    for (int i = 0; i < 2; ++i) {
      b[h + i] = _mm_unpacklo_epi32(a[h + 2 * i], a[h + 2 * i + 1]);
      b[h + 2 + i] = _mm_unpackhi_epi32(a[h + 2 * i], a[h + 2 * i + 1]);
    }
  for (int h = 0; h < 8; h += 4)
    for (int p = 0; p < 4; p += 2) {
      Store(dst + Off(h + p, ds), _mm_unpacklo_epi64(b[h + p], b[h + p + 1]));
      Store(dst + Off(h + p + 1, ds), _mm_unpackhi_epi64(b[h + p], b[h + p + 1]));
    }
}

// 4 x 4 pixels of 32 bits: from 4 source rows to 4 destination rows.
inline void TransposeTile32(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss) {
  const __m128i r0 = Load(src), r1 = Load(src + ss), r2 = Load(src + 2 * ss),
                r3 = Load(src + 3 * ss);
  const __m128i a0 = _mm_unpacklo_epi32(r0, r1), a1 = _mm_unpackhi_epi32(r0, r1);
  const __m128i a2 = _mm_unpacklo_epi32(r2, r3), a3 = _mm_unpackhi_epi32(r2, r3);
  Store(dst, _mm_unpacklo_epi64(a0, a2));
  Store(dst + ds, _mm_unpackhi_epi64(a0, a2));
  Store(dst + 2 * ds, _mm_unpacklo_epi64(a1, a3));
  Store(dst + 3 * ds, _mm_unpackhi_epi64(a1, a3));
}

// The common frame of the narrow block kernels: whole T x T tiles in strips
// of T rows, then the columns right of the tiles in those strips, then the
// rows below the strips, pixel by pixel.
template <int T, int N, void (*Tile)(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t)>
void TransposeBlocked(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int w, int h) {
  int hb = 0;
  if (w >= T && h >= T) {
    hb = h / T * T;
    const int wb = w / T * T;
    for (int y = 0; y < hb; y += T) {
      const uint8_t* s = src + Off(y, ss);
      for (int x = 0; x < wb; x += T) Tile(dst + Off(x, ds) + Off(y, N), ds, s + Off(x, N), ss);
      if (wb < w)
        TransposePixels<N>(dst + Off(wb, ds) + Off(y, N), ds, s + Off(wb, N), ss, w - wb, T);
    }
  }
  if (hb < h) TransposePixels<N>(dst + Off(hb, N), ds, src + Off(hb, ss), ss, w, h - hb);
}

}  // namespace

void Transpose8Sse2Narrow(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                          ptrdiff_t srcStride, int w, int h) {
  TransposeBlocked<16, 1, TransposeTile8>(dst, dstStride, src, srcStride, w, h);
}

void Transpose8Sse2Wide(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int w,
                        int h) {
  const int hb = h / 16 * 16;
  const int w128 = w / 128 * 128;
  const int w16 = w / 16 * 16;
  // Chunks of 128 columns: each writes to 128 destination rows only.
  for (int x0 = 0; x0 < w128; x0 += 128)
    for (int y = 0; y < hb; y += 16) {
      const uint8_t* s = src + Off(y, ss);
      for (int x = x0; x < x0 + 128; x += 16) TransposeTile8(dst + Off(x, ds) + y, ds, s + x, ss);
    }
  for (int y = 0; y < hb; y += 16) {
    const uint8_t* s = src + Off(y, ss);
    for (int x = w128; x < w16; x += 16) TransposeTile8(dst + Off(x, ds) + y, ds, s + x, ss);
    if (w16 < w) TransposePixels<1>(dst + Off(w16, ds) + y, ds, s + w16, ss, w - w16, 16);
  }
  if (hb < h) TransposePixels<1>(dst + hb, ds, src + Off(hb, ss), ss, w, h - hb);
}

void Transpose16Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                     int w, int h) {
  TransposeBlocked<8, 2, TransposeTile16>(dst, dstStride, src, srcStride, w, h);
}

void Transpose32Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                     int w, int h) {
  TransposeBlocked<4, 4, TransposeTile32>(dst, dstStride, src, srcStride, w, h);
}

namespace {

// Reverses the order of the pixels of N bytes within one vector.
template <int N>
inline __m128i ReverseVector(__m128i v) {
  if (N == 8) return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  if (N == 4) return v;
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  if (N == 2) return v;
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

template <int N>
int ReverseRowVectors(uint8_t* dst, const uint8_t* src, int w) {
  constexpr int kPer = 16 / N;  // pixels per vector
  const int n = w / kPer * kPer;
  const uint8_t* s = src + Off(w, N);
  for (int i = 0; i < n; i += kPer)
    Store(dst + Off(i, N), ReverseVector<N>(Load(s - Off(i + kPer, N))));
  return n;
}

}  // namespace

int ReverseRowSse2(uint8_t* dst, const uint8_t* src, int w, int pixelBytes) {
  switch (pixelBytes) {
    case 1: return ReverseRowVectors<1>(dst, src, w);
    case 2: return ReverseRowVectors<2>(dst, src, w);
    case 4: return ReverseRowVectors<4>(dst, src, w);
    case 8: return ReverseRowVectors<8>(dst, src, w);
    default: return 0;
  }
}

}  // namespace detail
}  // namespace rax

#endif  // ZV_LAYOUT_HAVE_SSE2
