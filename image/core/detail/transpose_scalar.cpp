// Scalar layout kernels: the per-pixel transpositions, the one-bit block
// kernel, row mirroring, and the choice of kernel by pixel size.
#include "image/core/detail/transpose_kernels.h"

namespace rax {
namespace detail {

namespace {

inline ptrdiff_t Off(int i, ptrdiff_t step) { return static_cast<ptrdiff_t>(i) * step; }

inline bool GetBit(const uint8_t* row, int64_t i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }

inline void PutBit(uint8_t* row, int64_t i, bool v) {
  const uint8_t m = static_cast<uint8_t>(0x80u >> (i & 7));
  if (v)
    row[i >> 3] = static_cast<uint8_t>(row[i >> 3] | m);
  else
    row[i >> 3] = static_cast<uint8_t>(row[i >> 3] & ~m);
}

// Four bytes in address order as one word, first byte most significant, so
// that word bit 31 - j is pixel j of the four bytes.
inline uint32_t LoadWordMsbFirst(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreWordMsbFirst(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Transposes a 32 x 32 bit block held as 32 words (word k = row k, column j
// at bit 31 - j) by exchanging the off-diagonal halves of ever larger
// squares: blocks 1, 2, 4, 8 and 16 rows apart.
void TransposeBlock32x32(uint32_t a[32]) {
  static const uint32_t kMasks[5] = {0x55555555u, 0x33333333u, 0x0F0F0F0Fu, 0x00FF00FFu,
                                     0x0000FFFFu};
  for (int s = 0; s < 5; ++s) {
    const int j = 1 << s;
    const uint32_t m = kMasks[s];
    for (int k = 0; k < 32; ++k) {
      if (k & j) continue;
      const uint32_t t = (a[k] ^ (a[k | j] >> j)) & m;
      a[k] ^= t;
      a[k | j] ^= t << j;
    }
  }
}

// Transposes an 8 x 8 bit block: `rows` source bytes (the rest taken as 0)
// give `cols` destination bytes; of each destination byte only the first
// `rows` bits (most significant first) are replaced.
void TransposeBlock8x8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                       int rows, int cols) {
  uint64_t x = 0;
  for (int r = 0; r < rows; ++r) x |= static_cast<uint64_t>(src[Off(r, srcStride)]) << (56 - 8 * r);
  // Row r, column c sits at bit 63 - 8r - c; three exchanges of the
  // off-diagonal halves of 2 x 2, 4 x 4 and 8 x 8 squares (masks 0x55, 0x33
  // and 0x0F within bytes, taken across byte pairs).
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  if (rows == 8) {
    for (int c = 0; c < cols; ++c) dst[Off(c, dstStride)] = static_cast<uint8_t>(x >> (56 - 8 * c));
  } else {
    const uint8_t keep = static_cast<uint8_t>(0xFFu >> rows);
    for (int c = 0; c < cols; ++c) {
      uint8_t& d = dst[Off(c, dstStride)];
      d = static_cast<uint8_t>((d & keep) | (static_cast<uint8_t>(x >> (56 - 8 * c)) & ~keep));
    }
  }
}

}  // namespace

void TransposePixelsOfSize(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                           ptrdiff_t srcStride, int w, int h, int pixelBytes) {
  for (int x0 = 0; x0 < w; x0 += kTransposeColumnGroup) {
    const int x1 = w - x0 < kTransposeColumnGroup ? w : x0 + kTransposeColumnGroup;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src + Off(y, srcStride);
      for (int x = x0; x < x1; ++x)
        std::memcpy(dst + Off(x, dstStride) + Off(y, pixelBytes), s + Off(x, pixelBytes),
                    pixelBytes);
    }
  }
}

void TransposeByteCopy(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                       int w, int h, int pixelBytes) {
  // The pixel sizes of three- and four-channel images get a constant-size
  // copy; the others go through the run-time size.
  switch (pixelBytes) {
    case 3: return TransposePixels<3>(dst, dstStride, src, srcStride, w, h);
    case 6: return TransposePixels<6>(dst, dstStride, src, srcStride, w, h);
    case 12: return TransposePixels<12>(dst, dstStride, src, srcStride, w, h);
    case 16: return TransposePixels<16>(dst, dstStride, src, srcStride, w, h);
    default: return TransposePixelsOfSize(dst, dstStride, src, srcStride, w, h, pixelBytes);
  }
}

void TransposeBitCopy(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                      int w, int h, int pixelBits) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + Off(y, srcStride);
    for (int x = 0; x < w; ++x) {
      uint8_t* d = dst + Off(x, dstStride);
      const int64_t from = static_cast<int64_t>(x) * pixelBits;
      const int64_t to = static_cast<int64_t>(y) * pixelBits;
      for (int k = 0; k < pixelBits; ++k) PutBit(d, to + k, GetBit(s, from + k));
    }
  }
}

void TransposeBits(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                   int w, int h) {
  const int wb = w / 8;  // whole bytes of a source row
  const int hg = h / 8;  // whole groups of 8 source rows
  // 32 x 32 blocks cover the first (hg rounded down to 4) * 8 rows and the
  // first wb rounded down to 4 bytes.
  int rows32 = 0, bytes32 = 0;
  if (w >= 32 && h >= 32) {
    rows32 = (hg / 4) * 32;
    bytes32 = (wb / 4) * 4;
  }
  for (int y = 0; y < rows32; y += 32) {
    for (int xb = 0; xb < bytes32; xb += 4) {
      uint32_t a[32];
      for (int i = 0; i < 32; ++i) a[i] = LoadWordMsbFirst(src + Off(y + i, srcStride) + xb);
      TransposeBlock32x32(a);
      for (int i = 0; i < 32; ++i)
        StoreWordMsbFirst(dst + Off(xb * 8 + i, dstStride) + y / 8, a[i]);
    }
  }
  // Whole bytes left of the 32 x 32 blocks and of the remaining whole groups.
  for (int g = 0; g < hg; ++g) {
    const int first = g * 8 < rows32 ? bytes32 : 0;
    for (int xb = first; xb < wb; ++xb)
      TransposeBlock8x8(dst + Off(xb * 8, dstStride) + g, dstStride,
                        src + Off(g * 8, srcStride) + xb, srcStride, 8, 8);
  }
  const int wr = w % 8, hr = h % 8;
  // The partial last byte of the source rows: w mod 8 destination rows.
  if (wr)
    for (int g = 0; g < hg; ++g)
      TransposeBlock8x8(dst + Off(wb * 8, dstStride) + g, dstStride,
                        src + Off(g * 8, srcStride) + wb, srcStride, 8, wr);
  // The last h mod 8 source rows: the partial last byte of destination rows.
  if (hr) {
    for (int xb = 0; xb < wb; ++xb)
      TransposeBlock8x8(dst + Off(xb * 8, dstStride) + hg, dstStride,
                        src + Off(hg * 8, srcStride) + xb, srcStride, hr, 8);
    if (wr)
      TransposeBlock8x8(dst + Off(wb * 8, dstStride) + hg, dstStride,
                        src + Off(hg * 8, srcStride) + wb, srcStride, hr, wr);
  }
}

void Transpose8Scalar(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                      int w, int h) {
  TransposePixels<1>(dst, dstStride, src, srcStride, w, h);
}

void Transpose16Scalar(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                       int w, int h) {
  TransposePixels<2>(dst, dstStride, src, srcStride, w, h);
}

void Transpose32Scalar(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                       int w, int h) {
  TransposePixels<4>(dst, dstStride, src, srcStride, w, h);
}

void Transpose64(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int w,
                 int h) {
  TransposePixels<8>(dst, dstStride, src, srcStride, w, h);
}

void RunTransposeKernel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                        int w, int h, int pixelBits) {
  switch (pixelBits) {
    case 1: return TransposeBits(dst, dstStride, src, srcStride, w, h);
#if ZV_LAYOUT_HAVE_SSE2
    case 8:
      if (w >= 128 && h >= 16) return Transpose8Sse2Wide(dst, dstStride, src, srcStride, w, h);
      return Transpose8Sse2Narrow(dst, dstStride, src, srcStride, w, h);
    case 16: return Transpose16Sse2(dst, dstStride, src, srcStride, w, h);
    case 32: return Transpose32Sse2(dst, dstStride, src, srcStride, w, h);
#else
    case 8: return Transpose8Scalar(dst, dstStride, src, srcStride, w, h);
    case 16: return Transpose16Scalar(dst, dstStride, src, srcStride, w, h);
    case 32: return Transpose32Scalar(dst, dstStride, src, srcStride, w, h);
#endif
    case 64: return Transpose64(dst, dstStride, src, srcStride, w, h);
    default:
      if (pixelBits % 8 == 0)
        return TransposeByteCopy(dst, dstStride, src, srcStride, w, h, pixelBits / 8);
      return TransposeBitCopy(dst, dstStride, src, srcStride, w, h, pixelBits);
  }
}

void ReverseRowPixelsOfSize(uint8_t* dst, const uint8_t* src, int w, int pixelBytes) {
  for (int i = 0; i < w; ++i)
    std::memcpy(dst + Off(i, pixelBytes), src + Off(w - 1 - i, pixelBytes), pixelBytes);
}

void ReverseRowBits(uint8_t* dst, const uint8_t* src, int w, int pixelBits) {
  const int64_t rowBits = static_cast<int64_t>(w) * pixelBits;
  const int64_t whole = rowBits / 8;
  std::memset(dst, 0, static_cast<size_t>(whole));
  if (rowBits % 8) {
    const uint8_t keep = static_cast<uint8_t>(0xFFu >> (rowBits % 8));
    dst[whole] = static_cast<uint8_t>(dst[whole] & keep);
  }
  for (int i = 0; i < w; ++i) {
    const int64_t from = static_cast<int64_t>(w - 1 - i) * pixelBits;
    const int64_t to = static_cast<int64_t>(i) * pixelBits;
    for (int k = 0; k < pixelBits; ++k)
      if (GetBit(src, from + k)) PutBit(dst, to + k, true);
  }
}

int ReverseRow3Packed(uint8_t* dst, const uint8_t* src, int w) {
  // Four 3-byte pixels travel as one 8-byte and one 4-byte word (pixels p0,
  // p1 and two bytes of p2 in the first, little-endian), are reordered in
  // registers, and leave the same way: 4 loads and stores instead of 16.
  const int n = w / 4 * 4;
  for (int i = 0; i < n; i += 4) {
    const uint8_t* s = src + Off(w - 4 - i, 3);
    uint64_t lo;
    uint32_t hi;
    std::memcpy(&lo, s, 8);
    std::memcpy(&hi, s + 8, 4);
    const uint64_t p0 = lo & 0xFFFFFF, p1 = (lo >> 24) & 0xFFFFFF;
    const uint64_t p2 = (lo >> 48) | (static_cast<uint64_t>(hi & 0xFF) << 16), p3 = hi >> 8;
    const uint64_t outLo = p3 | (p2 << 24) | ((p1 & 0xFFFF) << 48);
    const uint32_t outHi = static_cast<uint32_t>((p1 >> 16) | (p0 << 8));
    uint8_t* d = dst + Off(i, 3);
    std::memcpy(d, &outLo, 8);
    std::memcpy(d + 8, &outHi, 4);
  }
  return n;
}

void RunReverseRow(uint8_t* dst, const uint8_t* src, int w, int pixelBits) {
  if (pixelBits % 8) return ReverseRowBits(dst, src, w, pixelBits);
  const int bytes = pixelBits / 8;
  int done = 0;
#if ZV_LAYOUT_HAVE_SSE2
  if (bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8)
    done = ReverseRowSse2(dst, src, w, bytes);
#endif
  if (bytes == 3) done = ReverseRow3Packed(dst, src, w);
  switch (bytes) {
    case 1: return ReverseRowPixels<1>(dst, src, w, done);
    case 2: return ReverseRowPixels<2>(dst, src, w, done);
    case 3: return ReverseRowPixels<3>(dst, src, w, done);
    case 4: return ReverseRowPixels<4>(dst, src, w, done);
    case 8: return ReverseRowPixels<8>(dst, src, w, done);
    default: return ReverseRowPixelsOfSize(dst, src, w, bytes);
  }
}

}  // namespace detail
}  // namespace rax
