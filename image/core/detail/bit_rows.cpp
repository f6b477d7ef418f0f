#include "image/core/detail/bit_rows.h"

#include <cstring>

namespace rax {
namespace detail {
namespace {

// The source byte that lines up with destination byte k: the 8 source bits
// that start at source bit 8k + delta. Bytes outside [0, src_bytes) read as 0;
// they only ever feed destination bits that are masked off.
inline uint8_t ShiftedByte(const uint8_t* src, int64_t src_bytes, int64_t k, int delta) {
  const int64_t p = 8 * k + delta;
  const int64_t b = p >> 3;  // floor, p >= -7
  const int t = static_cast<int>(p & 7);
  const unsigned hi = (b >= 0 && b < src_bytes) ? src[b] : 0u;
  const unsigned lo = (t != 0 && b + 1 >= 0 && b + 1 < src_bytes) ? src[b + 1] : 0u;
  return static_cast<uint8_t>(((hi << t) | (lo >> (8 - t))) & 0xFF);
}

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void StoreBigEndian64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

inline void StoreMasked(uint8_t* dst, uint8_t value, uint8_t keep) {
  *dst = static_cast<uint8_t>((*dst & keep) | (value & ~keep));
}

}  // namespace

void CopyBitRowBytewise(uint8_t* dst, int doff, const uint8_t* src, int soff, int64_t n) {
  if (n <= 0) return;
  const int64_t src_bytes = (soff + n + 7) / 8;
  const int64_t dst_bytes = (doff + n + 7) / 8;
  const int delta = soff - doff;
  const int end_bits = static_cast<int>((doff + n) - 8 * (dst_bytes - 1));  // 1..8
  for (int64_t k = 0; k < dst_bytes; ++k) {
    unsigned keep = 0;
    if (k == 0) keep |= (0xFF00u >> doff) & 0xFF;  // bits before doff
    if (k == dst_bytes - 1) keep |= 0xFFu >> end_bits;  // bits after the last one
    StoreMasked(dst + k, ShiftedByte(src, src_bytes, k, delta), static_cast<uint8_t>(keep));
  }
}

void CopyBitRow(uint8_t* dst, int doff, const uint8_t* src, int soff, int64_t n) {
  if (n <= 0) return;
  const int64_t src_bytes = (soff + n + 7) / 8;
  const int64_t dst_bytes = (doff + n + 7) / 8;
  if (dst_bytes < 18) {
    CopyBitRowBytewise(dst, doff, src, soff, n);
    return;
  }
  const int delta = soff - doff;
  // Destination byte k reads source bytes b = k + floor(delta / 8) and b + 1
  // (b + 8 for the word). Interior bytes [1, dst_bytes - 1) never need
  // masking; a word at k is safe when its 9 source bytes lie inside the row.
  const int64_t base = delta < 0 ? -1 : 0;
  const int t = delta < 0 ? delta + 8 : delta;
  // First byte (masked), then words while they fit, then bytes.
  {
    const unsigned keep = (0xFF00u >> doff) & 0xFF;
    StoreMasked(dst, ShiftedByte(src, src_bytes, 0, delta), static_cast<uint8_t>(keep));
  }
  int64_t k = 1;
  const int64_t last = dst_bytes - 1;  // the last byte is always done bytewise
  if (t == 0) {
    const int64_t whole = last - k;
    std::memcpy(dst + k, src + k + base, static_cast<size_t>(whole));
    k += whole;
  } else {
    for (; k + 8 <= last && k + base + 8 < src_bytes; k += 8) {
      const uint8_t* s = src + k + base;
      const uint64_t v = (LoadBigEndian64(s) << t) | (static_cast<uint64_t>(s[8]) >> (8 - t));
      StoreBigEndian64(dst + k, v);
    }
  }
  for (; k < last; ++k) dst[k] = ShiftedByte(src, src_bytes, k, delta);
  const int end_bits = static_cast<int>((doff + n) - 8 * last);
  StoreMasked(dst + last, ShiftedByte(src, src_bytes, last, delta),
              static_cast<uint8_t>(0xFFu >> end_bits));
}

}  // namespace detail
}  // namespace rax
