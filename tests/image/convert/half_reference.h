// Half precision computed from the format's definition (sign, 5-bit
// exponent biased by 15, 10-bit fraction), in double precision where every
// step is exact: the oracle for the table-driven conversions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace convert_test {

inline uint32_t FloatBits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}
inline float BitsFloat(uint32_t b) {
  float x;
  std::memcpy(&x, &b, 4);
  return x;
}
inline uint64_t DoubleBits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}
inline double BitsDouble(uint64_t b) {
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}

// Exact single-precision bits of a half word. A NaN keeps its sign and its
// ten fraction bits at the top of the single's fraction.
inline uint32_t RefHalfToFloatBits(uint16_t h) {
  const uint32_t sign = h >> 15;
  const int e = (h >> 10) & 31;
  const uint32_t f = h & 1023u;
  if (e == 31) return (sign << 31) | 0x7F800000u | (f << 13);
  const double mag = e == 0 ? std::ldexp(static_cast<double>(f), -24)
                            : std::ldexp(static_cast<double>(1024 + f), e - 25);
  return FloatBits(static_cast<float>(sign ? -mag : mag));
}

// Half word of a single, its magnitude truncated toward zero: the largest
// half magnitude not above |x|; 65536 and more (infinity included) give an
// infinity; a NaN keeps its sign and the top ten bits of its fraction.
inline uint16_t RefFloatToHalf(float x) {
  const uint32_t bits = FloatBits(x);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  if (std::isnan(x)) return static_cast<uint16_t>(sign | 0x7C00u | ((bits >> 13) & 0x3FFu));
  const double a = std::fabs(static_cast<double>(x));
  if (a >= 65536.0) return static_cast<uint16_t>(sign | 0x7C00u);
  if (a < std::ldexp(1.0, -14)) {
    const double k = std::floor(a * std::ldexp(1.0, 24));  // 0 .. 1023
    return static_cast<uint16_t>(sign | static_cast<uint16_t>(k));
  }
  int e2 = 0;
  const double m = std::frexp(a, &e2);  // a = m * 2^e2, m in [0.5, 1)
  const int e = e2 - 1;                 // a = (2m) * 2^e, 2m in [1, 2)
  const double frac = std::floor((2.0 * m - 1.0) * 1024.0);
  return static_cast<uint16_t>(sign | ((e + 15) << 10) | static_cast<uint16_t>(frac));
}

}  // namespace convert_test
