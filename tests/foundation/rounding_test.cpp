/*
 * Tests RoundHalfAwayFromZero on doubles, including NaN and infinity, and the int32 conversions.
 * Those conversions round or truncate first, then saturate at INT32_MIN and INT32_MAX;
 * RoundToInt32 maps NaN to 0.
 */
#include "foundation/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(Rounding, HalvesGoAwayFromZero) {
  struct Case {
    double in;
    double out;
  };
  const Case cases[] = {
      {0.5, 1.0},
      {-0.5, -1.0},
      {2.5, 3.0},
      {-2.5, -3.0},
      {1.49, 1.0},
      {-0.4, -0.0},
      // Just below a half: adding 0.5 first would round this up to 1.
      {0.49999999999999994, 0.0},
      {4503599627370497.0, 4503599627370497.0},  // 2^52 + 1, already whole
  };
  for (const Case& c : cases) EXPECT_EQ(vl::utils::RoundHalfAwayFromZero(c.in), c.out) << c.in;
  // NaN stays NaN and infinity is returned unchanged.
  EXPECT_TRUE(std::isnan(vl::utils::RoundHalfAwayFromZero(std::nan(""))));
  EXPECT_EQ(vl::utils::RoundHalfAwayFromZero(-HUGE_VAL), -HUGE_VAL);
}

TEST(Rounding, IntegerResultsSaturate) {
  using vl::utils::RoundToInt32;
  EXPECT_EQ(RoundToInt32(-1.5), -2);
  // 2147483646.5 rounds away from zero to 2147483647, which is INT32_MAX itself. Likewise
  // -2147483648.4 rounds to INT32_MIN, so both edges are hit exactly, without overflow.
  EXPECT_EQ(RoundToInt32(2147483646.5), INT32_MAX);
  EXPECT_EQ(RoundToInt32(1e300), INT32_MAX);
  EXPECT_EQ(RoundToInt32(-2147483648.4), INT32_MIN);
  EXPECT_EQ(RoundToInt32(-HUGE_VAL), INT32_MIN);
  EXPECT_EQ(RoundToInt32(std::nan("")), 0);
  EXPECT_EQ(vl::utils::TruncToInt32(-7.9), -7);
  // TruncClamped truncates toward zero and then clamps into the range: 1e12 becomes 10, and -3.7
  // becomes -3.
  EXPECT_EQ(vl::utils::TruncClamped(1e12, -10, 10), 10);
  EXPECT_EQ(vl::utils::TruncClamped(-3.7, -10, 10), -3);
}

}  // namespace
