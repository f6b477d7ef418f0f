// IEEE 754 binary16 ("half precision") to and from binary32, by constant
// tables: every conversion is a few lookups and one addition, no branches.
//
// Half to single is exact for all 65536 words: zeros keep their sign,
// subnormals become the normal single of the same value, infinities stay
// infinities and a NaN keeps its sign with its 10 fraction bits moved to the
// top of the single's fraction (quiet stays quiet, signalling stays
// signalling).
//
// Single to half does NOT round to nearest: the magnitude is truncated
// toward zero. Models store their weights in this form, and the network
// runtime reads them back through the exact direction, so both sides must
// keep this behaviour bit for bit:
//   |x| < 2^-24 (single subnormals and zeros included)  -> zero of x's sign
//   2^-24 <= |x| < 2^-14  -> subnormal k * 2^-24, k = floor(|x| / 2^-24)
//   2^-14 <= |x| < 65536  -> normal half with the top ten fraction bits of x
//                            (so 65504 <= |x| < 65536 gives 65504, 0x7BFF)
//   finite |x| >= 65536   -> infinity of x's sign
//   infinities            -> infinities
//   NaN                   -> 0x7C00 (0xFC00 if negative) plus the top ten
//                            fraction bits; a NaN whose top ten fraction bits
//                            are zero therefore becomes an infinity.
// Every half word, NaNs included, survives half -> single -> half unchanged.
//
// The tables are generated at compile time; nothing runs at start-up.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/core/detail/element_types.h"

namespace rax {
namespace detail {

struct HalfTables {
  // Half -> single: indexed by the top six bits of the half (sign, exponent).
  uint16_t offset[64];
  // Half -> single: indexed by offset + the 10 fraction bits.
  uint32_t fraction[2048];
  // Half -> single: indexed like offset.
  uint32_t exponent[64];
  // Single -> half: indexed by the top nine bits of the single (sign, exponent).
  uint16_t base[512];
  uint8_t shift[512];

  constexpr HalfTables() : offset(), fraction(), exponent(), base(), shift() {
    for (int i = 0; i < 64; ++i) offset[i] = (i == 0 || i == 32) ? 0 : 1024;

    fraction[0] = 0;
    for (uint32_t i = 1; i < 1024; ++i) {
      // i * 2^-24 as a normal single: leading bit p of i gives exponent p - 24.
      int p = 9;
      while (((i >> p) & 1u) == 0) --p;
      const uint32_t biased = static_cast<uint32_t>(p - 24 + 127);
      fraction[i] = (biased << 23) | ((i << (23 - p)) & 0x7FFFFFu);
    }
    for (uint32_t i = 1024; i < 2048; ++i) fraction[i] = 0x38000000u + ((i - 1024u) << 13);

    exponent[0] = 0;
    for (uint32_t e = 1; e <= 30; ++e) exponent[e] = e << 23;
    exponent[31] = 0x47800000u;
    exponent[32] = 0x80000000u;
    for (uint32_t e = 1; e <= 30; ++e) exponent[32 + e] = 0x80000000u + (e << 23);
    exponent[63] = 0xC7800000u;

    for (int e = 0; e < 256; ++e) {
      uint16_t b = 0;
      uint8_t s = 24;
      if (e <= 102) {
        b = 0x0000;
        s = 24;
      } else if (e <= 112) {
        b = static_cast<uint16_t>(0x0400u >> (113 - e));
        s = static_cast<uint8_t>(126 - e);
      } else if (e <= 142) {
        b = static_cast<uint16_t>((e - 112) << 10);
        s = 13;
      } else if (e <= 254) {
        b = 0x7C00;
        s = 24;
      } else {
        b = 0x7C00;
        s = 13;
      }
      base[e] = b;
      base[256 + e] = static_cast<uint16_t>(b | 0x8000u);
      shift[e] = s;
      shift[256 + e] = s;
    }
  }
};

inline constexpr HalfTables kHalfTables{};

}  // namespace detail

// The single-precision bit pattern of a half-precision word (exact).
inline uint32_t HalfBitsToFloatBits(uint16_t h) {
  const detail::HalfTables& t = detail::kHalfTables;
  return t.fraction[t.offset[h >> 10] + (h & 0x3FFu)] + t.exponent[h >> 10];
}

// The half-precision word of a single-precision bit pattern (truncating).
// A shift of 24 empties the 23-bit fraction, so such exponents keep only
// their base.
inline uint16_t FloatBitsToHalfBits(uint32_t f) {
  const detail::HalfTables& t = detail::kHalfTables;
  const uint32_t i = f >> 23;
  return static_cast<uint16_t>(t.base[i] + ((f & 0x7FFFFFu) >> t.shift[i]));
}

inline float HalfToFloat(half_t h) {
  const uint32_t bits = HalfBitsToFloatBits(h.bits);
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

inline half_t FloatToHalf(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return half_t{FloatBitsToHalfBits(bits)};
}

}  // namespace rax
