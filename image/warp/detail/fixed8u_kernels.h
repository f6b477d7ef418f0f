// Fixed-point bilinear interpolation of 8-bit images: the Q15 weight tables
// indexed by 1/32-pixel fractions, the vector interior row routine with its
// scalar twin, and the edge kernels that test every pixel.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/warp/detail/warp_common.h"

namespace rax {
namespace warp {

// Entry fy * 32 + fx (fx, fy in 1/32 pixel, 0..31): the weights of the
// top-left, top-right, bottom-left and bottom-right samples,
// (32 - fx)(32 - fy) 32, fx (32 - fy) 32, (32 - fx) fy 32, fx fy 32, which
// sum to 32768. Entry 0 holds 32767, 1, 0, 0 so that every weight fits a
// signed 16-bit lane.
struct BilinearWeightTable {
  alignas(16) int16_t w[1024][4];
};
extern const BilinearWeightTable BilinearWeightsQ15;

// The same weights laid out for four interleaved channels: (w00, w01) four
// times, then (w10, w11) four times.
struct BilinearWeightTableX4 {
  alignas(16) int16_t w[1024][16];
};
extern const BilinearWeightTableX4 BilinearWeightsQ15x4;

// Interpolates the leading pixels of an interior span: pixel i of the span
// has its top-left sample at src + offsets[i], the top-right one `channels`
// bytes further, the bottom ones `stride` bytes below, and its weights in
// entry indices[i]. Each channel becomes (w00 TL + w01 TR + w10 BL + w11 BR
// + 16384) >> 15. Serves 1, 3 and 4 channels and strides up to 32768;
// returns the number of pixels written: 8 * floor(count / 8) for one
// channel, 4 * floor((count - 1) / 4) (0 below 5) for three, 4 *
// floor(count / 4) for four, and 0 (nothing written) otherwise. No bounds
// are checked.
int WarpRowBilinearFixed8u(uint8_t* dst, const uint8_t* src, const int32_t* offsets,
                           const uint16_t* indices, int channels, int stride, int count);
// The scalar twin: the same count and the same bytes.
int WarpRowBilinearFixed8uScalar(uint8_t* dst, const uint8_t* src, const int32_t* offsets,
                                 const uint16_t* indices, int channels, int stride, int count);

// One interior pixel by the same formula, for the pixels the row routine
// leaves.
inline void InterpolateFixedPixel(uint8_t* d, const uint8_t* p, int C, int64_t stride,
                                  const int16_t* w) {
  for (int k = 0; k < C; ++k) {
    const int32_t v = w[0] * p[k] + w[1] * p[C + k] + w[2] * p[stride + k] +
                      w[3] * p[stride + C + k] + 16384;
    d[k] = static_cast<uint8_t>(v >> 15);
  }
}

// Columns [start, end) of a destination row, every pixel tested: the
// position is truncated toward zero to 1/32 pixel, the weights of the
// neighbours outside the source are dropped and the rest renormalised
// (rounded half up by integer division); outside, the background pixel (or
// nothing). The guarded variant leaves a pixel with a zero denominator as
// it was. channels is read only by the n-channel class (kC == 0).
template <int kC, bool kGuarded>
void WarpRowBilinearFixedEdge8uT(uint8_t* row, int start, int end, int channels,
                                 const float* terms, float Xrow, float Yrow, float Wrow,
                                 const void* bg, const RaxImg* src) {
  if (end <= start) return;
  const int C = kC > 0 ? kC : channels;
  if (C <= 0) return;
  const int32_t Ws = src->width, Hs = src->height;
  const int64_t stride = src->stride;
  const uint8_t* base = src->pScan0;
  for (int x = start; x < end; ++x) {
    const float* t = terms + 3 * static_cast<int64_t>(x);
    const float d = t[2] + Wrow;
    if (kGuarded && d == 0.0f) continue;
    const float r = 32.0f / d;
    const int32_t tx = TruncOrMin((t[0] + Xrow) * r - 16.0f);
    const int32_t ty = TruncOrMin((t[1] + Yrow) * r - 16.0f);
    const int32_t c0 = tx >> 5, r0 = ty >> 5;  // arithmetic shifts: floors
    const int16_t* w = BilinearWeightsQ15.w[(ty & 31) * 32 + (tx & 31)];
    uint8_t* out = row + static_cast<int64_t>(x) * C;
    if (c0 >= 0 && c0 < Ws - 1 && r0 >= 0 && r0 < Hs - 1) {
      InterpolateFixedPixel(out, base + r0 * stride + static_cast<int64_t>(c0) * C, C, stride, w);
    } else if (c0 >= -1 && c0 < Ws && r0 >= -1 && r0 < Hs) {
      const bool in00 = c0 >= 0 && r0 >= 0, in01 = c0 + 1 < Ws && r0 >= 0;
      const bool in10 = c0 >= 0 && r0 + 1 < Hs, in11 = c0 + 1 < Ws && r0 + 1 < Hs;
      const uint32_t S = (in00 ? w[0] : 0) + (in01 ? w[1] : 0) + (in10 ? w[2] : 0) +
                         (in11 ? w[3] : 0);
      // Offsets, not pointers: the top-left neighbour may lie before the
      // first pixel, and only neighbours inside the source are read.
      const int64_t o00 = r0 * stride + static_cast<int64_t>(c0) * C;
      for (int k = 0; k < C; ++k) {
        if (S == 0) {
          out[k] = 0;
          continue;
        }
        uint32_t sum = 0;
        if (in00) sum += static_cast<uint32_t>(w[0]) * base[o00 + k];
        if (in01) sum += static_cast<uint32_t>(w[1]) * base[o00 + C + k];
        if (in10) sum += static_cast<uint32_t>(w[2]) * base[o00 + stride + k];
        if (in11) sum += static_cast<uint32_t>(w[3]) * base[o00 + stride + C + k];
        out[k] = static_cast<uint8_t>((sum + S / 2) / S);
      }
    } else if (bg) {
      std::memcpy(out, bg, static_cast<size_t>(C));
    }
  }
}

}  // namespace warp
}  // namespace rax
