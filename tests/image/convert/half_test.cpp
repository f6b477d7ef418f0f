/*
 * Checks the library's half-precision conversions against the exact reference in half_reference.h.
 * Every half word must convert to the reference single bits and survive the trip back unchanged.
 * Single-to-half truncation is probed beside every half value and across a strided sweep of single
 * bits. Fixed tables pin values the format names.
 */
#include "image/convert/half.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "tests/image/convert/half_reference.h"

namespace {

using convert_test::BitsFloat;
using convert_test::FloatBits;
using convert_test::RefFloatToHalf;
using convert_test::RefHalfToFloatBits;

TEST(Half, EveryWordToSingleMatchesDefinition) {
  for (uint32_t h = 0; h < 65536; ++h) {
    const uint16_t w = static_cast<uint16_t>(h);
    // Both entry points must give the reference bits exactly, so NaN payloads and zero signs are
    // compared too.
    ASSERT_EQ(rax::HalfBitsToFloatBits(w), RefHalfToFloatBits(w)) << "half 0x" << std::hex << h;
    ASSERT_EQ(FloatBits(rax::HalfToFloat(rax::half_t{w})), RefHalfToFloatBits(w));
  }
}

TEST(Half, EveryWordSurvivesTheRoundTrip) {
  for (uint32_t h = 0; h < 65536; ++h) {
    const uint16_t w = static_cast<uint16_t>(h);
    // NaNs are included: their ten fraction bits sit at the top of the single's fraction and must
    // come back.
    ASSERT_EQ(rax::FloatBitsToHalfBits(rax::HalfBitsToFloatBits(w)), w) << std::hex << h;
  }
}

// Around every half value (where truncation changes its answer) and across
// the whole single-precision bit space at a prime step.
TEST(Half, SingleToHalfTruncatesAsDefined) {
  auto check = [](float x) {
    ASSERT_EQ(rax::FloatToHalf(x).bits, RefFloatToHalf(x)) << "single 0x" << std::hex
                                                          << FloatBits(x);
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (uint32_t h = 0; h < 65536; ++h) {
    const float x = BitsFloat(RefHalfToFloatBits(static_cast<uint16_t>(h)));
    check(x);
    if (std::isnan(x)) continue;
    // One ulp above a half value still truncates to it, while one below falls to the next smaller
    // magnitude.
    check(std::nextafter(x, inf));
    check(std::nextafter(x, -inf));
  }
  // The counter is 64-bit so that b <= 0xFFFFFFFF can end. A 32-bit counter would wrap instead.
  // The step gives about 1.05 million samples.
  for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 4093) check(BitsFloat(static_cast<uint32_t>(b)));
}

TEST(Half, ValuesNamedByTheFormat) {
  struct ToSingle {
    uint16_t half;
    uint32_t single;
  };
  const ToSingle kToSingle[] = {
      {0x0001, 0x33800000u},  // smallest subnormal, 2^-24
      {0x03FF, 0x387FC000u},  // largest subnormal
      {0x7BFF, FloatBits(65504.0f)},
      {0x7C00, 0x7F800000u},  {0xFC00, 0xFF800000u},
      {0x8000, 0x80000000u},  // -0.0
      {0x7E00, 0x7FC00000u},  // quiet NaN, top fraction bit only
      {0x7C01, 0x7F802000u},  // signalling NaN stays signalling
  };
  for (const ToSingle& c : kToSingle)
    EXPECT_EQ(rax::HalfBitsToFloatBits(c.half), c.single) << std::hex << c.half;

  struct ToHalf {
    float value;
    uint16_t half;
  };
  // 1.0 + 2^-11 lies halfway between 0x3C00 and 0x3C01 and truncates down; 0xFFC00001 gives 0x8000
  // | 0x7C00 | 0x200 = 0xFE00.
  const ToHalf kToHalf[] = {
      {65504.0f, 0x7BFF},        {65519.0f, 0x7BFF},
      {65520.0f, 0x7BFF},        {65535.99f, 0x7BFF},  // truncated, not rounded up
      {65536.0f, 0x7C00},        {1.00146484375f, 0x3C01},
      {1.0f + 0x1p-11f, 0x3C00}, {0x1p-24f, 0x0001},
      {1.5f * 0x1p-24f, 0x0001}, {0x1p-25f, 0x0000},
      {-0x1p-25f, 0x8000},       {-2.75f, 0xC180},
      {BitsFloat(0x7F800001u), 0x7C00},  // NaN without top ten fraction bits
      {BitsFloat(0xFFC00001u), 0xFE00},
  };
  for (const ToHalf& c : kToHalf)
    EXPECT_EQ(rax::FloatToHalf(c.value).bits, c.half) << std::hex << FloatBits(c.value);
}

}  // namespace
