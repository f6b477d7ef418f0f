#include "image/warp/detail/fixed8u_kernels.h"

namespace rax {
namespace warp {
namespace {

constexpr void EntryWeights(int k, int16_t out[4]) {
  const int fx = k % 32, fy = k / 32;
  out[0] = static_cast<int16_t>(k == 0 ? 32767 : (32 - fx) * (32 - fy) * 32);
  out[1] = static_cast<int16_t>(k == 0 ? 1 : fx * (32 - fy) * 32);
  out[2] = static_cast<int16_t>((32 - fx) * fy * 32);
  out[3] = static_cast<int16_t>(fx * fy * 32);
}

constexpr BilinearWeightTable MakeTable() {
  BilinearWeightTable t{};
  for (int k = 0; k < 1024; ++k) EntryWeights(k, t.w[k]);
  return t;
}

constexpr BilinearWeightTableX4 MakeTableX4() {
  BilinearWeightTableX4 t{};
  for (int k = 0; k < 1024; ++k) {
    int16_t e[4] = {0, 0, 0, 0};
    EntryWeights(k, e);
    for (int j = 0; j < 4; ++j) {
      t.w[k][2 * j] = e[0];
      t.w[k][2 * j + 1] = e[1];
      t.w[k][8 + 2 * j] = e[2];
      t.w[k][8 + 2 * j + 1] = e[3];
    }
  }
  return t;
}

// How many leading pixels of a span of `count` the row routine serves.
int HandledPixels(int channels, int stride, int count) {
  if (stride > 32768 || count <= 0) return 0;
  switch (channels) {
    case 1: return count & ~7;
    case 3: return count < 5 ? 0 : 4 * ((count - 1) / 4);
    case 4: return count & ~3;
    default: return 0;
  }
}

}  // namespace

const BilinearWeightTable BilinearWeightsQ15 = MakeTable();
const BilinearWeightTableX4 BilinearWeightsQ15x4 = MakeTableX4();

int WarpRowBilinearFixed8uScalar(uint8_t* dst, const uint8_t* src, const int32_t* offsets,
                                 const uint16_t* indices, int channels, int stride, int count) {
  const int n = HandledPixels(channels, stride, count);
  for (int i = 0; i < n; ++i)
    InterpolateFixedPixel(dst + static_cast<int64_t>(i) * channels, src + offsets[i], channels,
                          stride, BilinearWeightsQ15.w[indices[i]]);
  return n;
}

#if ZV_WARP_HAVE_SSE2
namespace {

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline int32_t Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// The three channels of the left sample at p and of the right sample at
// p + 3, each in the low bytes of a lane; the top byte of each lane is
// another byte of the two samples and is never stored. Both are whole
// 32-bit loads: assembling three bytes through memory would stall the
// load on two narrower stores.
inline void LoadPairC3(const uint8_t* p, __m128i* left, __m128i* right) {
  *left = _mm_cvtsi32_si128(Load32(p));
  *right = _mm_cvtsi32_si128(static_cast<int32_t>(static_cast<uint32_t>(Load32(p + 2)) >> 8));
}

// (sum + 16384) >> 15 of two multiply-adds.
inline __m128i Round15(__m128i top, __m128i bottom) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(top, bottom), _mm_set1_epi32(16384)), 15);
}

// Weights (w00, w01) of four pixels as 32-bit lanes, and (w10, w11).
inline void GatherWeights(const uint16_t* idx, __m128i* top, __m128i* bottom) {
  const __m128i e0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(BilinearWeightsQ15.w[idx[0]]));
  const __m128i e1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(BilinearWeightsQ15.w[idx[1]]));
  const __m128i e2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(BilinearWeightsQ15.w[idx[2]]));
  const __m128i e3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(BilinearWeightsQ15.w[idx[3]]));
  // a = [top0, bottom0, top1, bottom1] as 32-bit lanes; b likewise.
  const __m128i a = _mm_shuffle_epi32(_mm_unpacklo_epi64(e0, e1), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i b = _mm_shuffle_epi32(_mm_unpacklo_epi64(e2, e3), _MM_SHUFFLE(3, 1, 2, 0));
  *top = _mm_unpacklo_epi64(a, b);
  *bottom = _mm_unpackhi_epi64(a, b);
}

// Four one-channel pixels: each lane of the madd holds (left, right).
inline __m128i FourC1(const uint8_t* src, const int32_t* off, const uint16_t* idx, int stride) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i t = _mm_setr_epi16(static_cast<int16_t>(Load16(src + off[0])),
                                   static_cast<int16_t>(Load16(src + off[1])),
                                   static_cast<int16_t>(Load16(src + off[2])),
                                   static_cast<int16_t>(Load16(src + off[3])), 0, 0, 0, 0);
  const __m128i b = _mm_setr_epi16(static_cast<int16_t>(Load16(src + off[0] + stride)),
                                   static_cast<int16_t>(Load16(src + off[1] + stride)),
                                   static_cast<int16_t>(Load16(src + off[2] + stride)),
                                   static_cast<int16_t>(Load16(src + off[3] + stride)), 0, 0, 0,
                                   0);
  __m128i wt, wb;
  GatherWeights(idx, &wt, &wb);
  return Round15(_mm_madd_epi16(_mm_unpacklo_epi8(t, zero), wt),
                 _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), wb));
}

// One pixel of three or four channels: the left and right samples of a row
// interleaved, so one madd weighs every channel. Of three-channel pixels
// the fourth lane is a by-product, dropped when the pixels are stored.
template <int kC>
inline __m128i OnePixelC34(const uint8_t* p, int stride, const int16_t* w16) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wt = _mm_load_si128(reinterpret_cast<const __m128i*>(w16));
  const __m128i wb = _mm_load_si128(reinterpret_cast<const __m128i*>(w16 + 8));
  __m128i tl, tr, bl, br;
  if constexpr (kC == 4) {
    tl = _mm_cvtsi32_si128(Load32(p));
    tr = _mm_cvtsi32_si128(Load32(p + kC));
    bl = _mm_cvtsi32_si128(Load32(p + stride));
    br = _mm_cvtsi32_si128(Load32(p + stride + kC));
  } else {
    LoadPairC3(p, &tl, &tr);
    LoadPairC3(p + stride, &bl, &br);
  }
  const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi8(tl, tr), zero);
  const __m128i bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi8(bl, br), zero);
  return Round15(_mm_madd_epi16(top, wt), _mm_madd_epi16(bottom, wb));
}

}  // namespace

int WarpRowBilinearFixed8u(uint8_t* dst, const uint8_t* src, const int32_t* offsets,
                           const uint16_t* indices, int channels, int stride, int count) {
  const int n = HandledPixels(channels, stride, count);
  if (channels == 1) {
    for (int i = 0; i < n; i += 8) {
      const __m128i lo = FourC1(src, offsets + i, indices + i, stride);
      const __m128i hi = FourC1(src, offsets + i + 4, indices + i + 4, stride);
      const __m128i v = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), v);
    }
  } else if (channels == 4 || channels == 3) {
    for (int i = 0; i < n; i += 4) {
      __m128i px[4];
      for (int j = 0; j < 4; ++j) {
        const uint8_t* p = src + offsets[i + j];
        const int16_t* w = BilinearWeightsQ15x4.w[indices[i + j]];
        px[j] = channels == 4 ? OnePixelC34<4>(p, stride, w) : OnePixelC34<3>(p, stride, w);
      }
      const __m128i v = _mm_packus_epi16(_mm_packs_epi32(px[0], px[1]),
                                         _mm_packs_epi32(px[2], px[3]));
      if (channels == 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * static_cast<int64_t>(i)), v);
      else
        StoreFourPixelsC3(dst + 3 * static_cast<int64_t>(i), v);
    }
  }
  return n;
}
#else
int WarpRowBilinearFixed8u(uint8_t* dst, const uint8_t* src, const int32_t* offsets,
                           const uint16_t* indices, int channels, int stride, int count) {
  return WarpRowBilinearFixed8uScalar(dst, src, offsets, indices, channels, stride, count);
}
#endif

}  // namespace warp
}  // namespace rax
