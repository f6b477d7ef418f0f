// Kernels of the layout operations (transposition and left-right mirroring),
// shared inside the image core only.
//
// Every transposition kernel takes the destination's first row and stride,
// the source's first row and stride, and the source's width w and height h
// in pixels (both >= 1). Strides are in bytes and may be negative. Source
// pixel (x, y) goes to position y of destination row x. Kernels cannot fail
// and never touch bytes outside the pixels they move (for one-bit images:
// bits outside the pixels keep their values). Source and destination must
// not share memory.
//
// The scalar templates are the reference of the vector kernels and finish
// their tails; the vector kernels are compiled only when SSE2 is available
// and the build does not ask for scalar code alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !(defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY)
#define ZV_LAYOUT_HAVE_SSE2 1
#else
#define ZV_LAYOUT_HAVE_SSE2 0
#endif

namespace rax {
namespace detail {

// Source columns walked together by the per-pixel kernels: each group gives
// that many destination rows, which are written front to back as parallel
// streams while the source is read down its rows, four at a time.
constexpr int kTransposeColumnGroup = 8;

// Pixel-by-pixel transposition of pixels of N bytes. memcpy keeps unaligned
// rows defined; with a constant N it compiles to plain moves.
template <int N>
inline void TransposePixels(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                            ptrdiff_t srcStride, int w, int h) {
  constexpr int G = kTransposeColumnGroup;
  for (int x0 = 0; x0 < w; x0 += G) {
    const int g = w - x0 < G ? w - x0 : G;
    uint8_t* d[G] = {};
    for (int k = 0; k < g; ++k) d[k] = dst + static_cast<ptrdiff_t>(x0 + k) * dstStride;
    const uint8_t* s = src + static_cast<ptrdiff_t>(x0) * N;
    int y = 0;
    if (g == G) {
      for (; y + 4 <= h; y += 4) {
        const uint8_t* r0 = s + static_cast<ptrdiff_t>(y) * srcStride;
        const uint8_t* r1 = r0 + srcStride;
        const uint8_t* r2 = r1 + srcStride;
        const uint8_t* r3 = r2 + srcStride;
        for (int k = 0; k < G; ++k) {
          uint8_t* o = d[k] + static_cast<ptrdiff_t>(y) * N;
          std::memcpy(o, r0 + k * N, N);
          std::memcpy(o + N, r1 + k * N, N);
          std::memcpy(o + 2 * N, r2 + k * N, N);
          std::memcpy(o + 3 * N, r3 + k * N, N);
        }
      }
    }
    for (; y < h; ++y) {
      const uint8_t* r = s + static_cast<ptrdiff_t>(y) * srcStride;
      for (int k = 0; k < g; ++k)
        std::memcpy(d[k] + static_cast<ptrdiff_t>(y) * N, r + static_cast<ptrdiff_t>(k) * N, N);
    }
  }
}

// The same for a pixel size known only at run time.
void TransposePixelsOfSize(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                           ptrdiff_t srcStride, int w, int h, int pixelBytes);

// Byte-copy kernel: pixels of any whole number of bytes, one block each.
void TransposeByteCopy(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                       int w, int h, int pixelBytes);

// Bit-copy kernel: pixels of `pixelBits` bits (not a multiple of 8), each bit
// set or cleared on its own, most significant bit first.
void TransposeBitCopy(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                      int w, int h, int pixelBits);

// One-bit kernel: 32 x 32 bit blocks as 32-bit words, 8 x 8 bit blocks, then
// the partial bytes. Destination bits after a row's last pixel keep their
// values.
void TransposeBits(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                   int w, int h);

// The scalar twins of the block kernels.
void Transpose8Scalar(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                      int w, int h);
void Transpose16Scalar(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                       int w, int h);
void Transpose32Scalar(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                       int w, int h);
// 64-bit kernel: one pixel at a time.
void Transpose64(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int w,
                 int h);

#if ZV_LAYOUT_HAVE_SSE2
// 16 x 16 byte blocks; the narrow variant walks strips of 16 rows over the
// whole width, the wide one (for w >= 128 and h >= 16) chunks of 128
// columns so that few destination rows are written at a time.
void Transpose8Sse2Narrow(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                          ptrdiff_t srcStride, int w, int h);
void Transpose8Sse2Wide(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                        int w, int h);
// 8 x 8 blocks of 16-bit pixels.
void Transpose16Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                     int w, int h);
// 4 x 4 blocks of 32-bit pixels.
void Transpose32Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                     int w, int h);
#endif

// Chooses the kernel for a pixel of `pixelBits` bits and runs it.
void RunTransposeKernel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                        int w, int h, int pixelBits);

// ---------------------------------------------------------------------------
// Left-right mirroring of one row: destination pixel i receives source pixel
// w - 1 - i. The rows must not share memory.
// ---------------------------------------------------------------------------

// Scalar reference for pixels of N bytes, from pixel `start` on.
template <int N>
inline void ReverseRowPixels(uint8_t* dst, const uint8_t* src, int w, int start = 0) {
  for (int i = start; i < w; ++i)
    std::memcpy(dst + static_cast<ptrdiff_t>(i) * N, src + static_cast<ptrdiff_t>(w - 1 - i) * N,
                N);
}

// Pixels of any whole number of bytes.
void ReverseRowPixelsOfSize(uint8_t* dst, const uint8_t* src, int w, int pixelBytes);

// Pixels of `pixelBits` bits, not a multiple of 8: the pixel bits of the
// destination row are cleared, then the set source bits are set; the bits
// after the last pixel keep their values.
void ReverseRowBits(uint8_t* dst, const uint8_t* src, int w, int pixelBits);

// Pixels of 3 bytes, four at a time through 64- and 32-bit words; returns
// the number of destination pixels written (from pixel 0 on). The scalar
// template finishes the row.
int ReverseRow3Packed(uint8_t* dst, const uint8_t* src, int w);

#if ZV_LAYOUT_HAVE_SSE2
// Whole 16-byte vectors of pixels of 1, 2, 4 or 8 bytes; returns the number
// of destination pixels written (from pixel 0 on). The scalar template
// finishes the row.
int ReverseRowSse2(uint8_t* dst, const uint8_t* src, int w, int pixelBytes);
#endif

// Mirrors one row of pixels of `pixelBits` bits, choosing the kernel.
void RunReverseRow(uint8_t* dst, const uint8_t* src, int w, int pixelBits);

}  // namespace detail
}  // namespace rax
