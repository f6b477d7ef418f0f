/*
 * Tests ConfigNumberTo and ConfigRealIn. ConfigNumberTo turns a double config value into an
 * integer type using the chosen rounding and inclusive bounds; ConfigRealIn applies the same kind
 * of bound check to doubles. Both throw std::invalid_argument with a message that names the key
 * and the value. The table test sends each case through Text, which folds either the converted
 * number or the refusal message into one string, so a single EXPECT_EQ checks both outcomes.
 */
#include "foundation/config_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "tests/support/error_of.h"

namespace {

using vl::yajl::ConfigNumberTo;
using vl::yajl::ConfigRealIn;
using vl::yajl::ConfigRounding;

constexpr ConfigRounding kTrunc = ConfigRounding::kTruncate;
constexpr ConfigRounding kHalf = ConfigRounding::kHalfAwayFromZero;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The converted value as text, or the refusal's message.
template <typename T>
std::string Text(double value, ConfigRounding rounding, T lo = std::numeric_limits<T>::lowest(),
                 T hi = std::numeric_limits<T>::max()) {
  // ErrorOf reports "(no error)" when the lambda returns normally; in that case the text captured
  // inside the lambda is the result. The default bounds span the whole range of T.
  std::string text;
  const std::string error = zv_test::ErrorOf<std::invalid_argument>(
      [&] { text = std::to_string(ConfigNumberTo<T>(value, "key", lo, hi, rounding)); });
  return error == "(no error)" ? text : error;
}

std::string Int32(double v, ConfigRounding r) { return Text<int32_t>(v, r); }
// A count: negative values make no sense.
std::string Count(double v, ConfigRounding r) { return Text<int32_t>(v, r, 0); }
std::string Int64(double v, ConfigRounding r) { return Text<int64_t>(v, r); }
std::string Uint64(double v, ConfigRounding r) { return Text<uint64_t>(v, r); }
// Bounds that doubles cannot hold: 2^54 - 1 rounds up to 2^54 as a double.
std::string Int64Within2To54(double v, ConfigRounding r) {
  // 2^54 - 1 is 18014398509481983, which no double holds. Above 2^53 doubles are 2 apart, so the
  // neighbours are 18014398509481982, which meets the bound, and 18014398509481984, which passes
  // it. The negated bound is checked the same way from below.
  const int64_t bound = (int64_t{1} << 54) - 1;
  return Text<int64_t>(v, r, -bound, bound);
}

TEST(ConfigNumberTo, ConvertsWithinRangeAndRefusesTheRest) {
  // Each case picks its target type and bounds through convert, and its name labels failures via
  // SCOPED_TRACE.
  struct Case {
    const char* name;
    std::string (*convert)(double, ConfigRounding);
    double value;
    ConfigRounding rounding;
    std::string expected;
  };
  // Rounding decides the outcome near the edges. For example, 2147483647.5 rounded half away from
  // zero becomes 2147483648, one past int32 max, and is refused, while truncation gives
  // 2147483647. In refusals the message keeps the original double, not the rounded integer.
  const Case cases[] = {
      {"NaN", Int32, kNan, kTrunc, "invalid key: nan"},
      {"+infinity", Int32, kInf, kTrunc, "invalid key: inf"},
      {"-infinity", Int32, -kInf, kHalf, "invalid key: -inf"},
      {"int32 max", Int32, 2147483647.0, kTrunc, "2147483647"},
      {"one past int32 max", Int32, 2147483648.0, kTrunc, "invalid key: 2147483648"},
      {"int32 min", Int32, -2147483648.0, kTrunc, "-2147483648"},
      {"one past int32 min", Int32, -2147483649.0, kTrunc, "invalid key: -2147483649"},
      // The bounds are checked after rounding.
      {"fraction above int32 max, truncated", Int32, 2147483647.75, kTrunc, "2147483647"},
      {"fraction above int32 max, rounded up", Int32, 2147483647.5, kHalf,
       "invalid key: 2147483647.5"},
      {"fraction below int32 min, truncated", Int32, -2147483648.5, kTrunc, "-2147483648"},
      {"fraction below int32 min, rounded down", Int32, -2147483648.5, kHalf,
       "invalid key: -2147483648.5"},
      {"2.7 truncated", Int32, 2.7, kTrunc, "2"},
      {"-2.7 truncated", Int32, -2.7, kTrunc, "-2"},
      {"2.5 rounded", Int32, 2.5, kHalf, "3"},
      {"-2.5 rounded", Int32, -2.5, kHalf, "-3"},
      {"2.4 rounded", Int32, 2.4, kHalf, "2"},
      // Adding a half first would carry this to 1.
      {"just below a half, rounded", Int32, 0.49999999999999994, kHalf, "0"},
      {"negative count", Count, -1.0, kTrunc, "invalid key: -1"},
      {"-0.5 count truncated to 0", Count, -0.5, kTrunc, "0"},
      {"-0.5 count rounded to -1", Count, -0.5, kHalf, "invalid key: -0.5"},
      {"zero count", Count, 0.0, kTrunc, "0"},
      // 2^63 - 1 is no double: the nearest one is 2^63, one past the range.
      {"int64 max as a double", Int64, 9223372036854775807.0, kTrunc,
       "invalid key: 9223372036854775808"},
      {"largest double below 2^63", Int64, 9223372036854774784.0, kTrunc, "9223372036854774784"},
      {"int64 min", Int64, -9223372036854775808.0, kTrunc, "-9223372036854775808"},
      {"next double below int64 min", Int64, -9223372036854777856.0, kTrunc,
       "invalid key: -9223372036854777856"},
      {"2^64", Uint64, 18446744073709551616.0, kTrunc, "invalid key: 18446744073709551616"},
      {"largest double below 2^64", Uint64, 18446744073709549568.0, kTrunc,
       "18446744073709549568"},
      {"2^63 as unsigned", Uint64, 9223372036854775808.0, kTrunc, "9223372036854775808"},
      {"-1 as unsigned", Uint64, -1.0, kTrunc, "invalid key: -1"},
      {"a bound doubles round up, met", Int64Within2To54, 18014398509481982.0, kTrunc,
       "18014398509481982"},
      {"a bound doubles round up, passed", Int64Within2To54, 18014398509481984.0, kTrunc,
       "invalid key: 18014398509481984"},
      {"a bound doubles round down, passed", Int64Within2To54, -18014398509481984.0, kTrunc,
       "invalid key: -18014398509481984"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.convert(c.value, c.rounding), c.expected);
  }
}

TEST(ConfigNumberTo, RefusalNamesTheKeyAndTheValueAsWritten) {
  // The shortest text that reads back as the value, not 17 digits of noise.
  EXPECT_EQ(zv_test::ErrorOf<std::invalid_argument>(
                [] { ConfigNumberTo<int>(5.2e112, "font_depth[0]"); }),
            "invalid font_depth[0]: 5.2e+112");
  EXPECT_EQ(zv_test::ErrorOf<std::invalid_argument>(
                [] { ConfigNumberTo<int>(0.1, "step", 1, 10); }),
            "invalid step: 0.1");
}

// The range is [0, 64], inclusive at both ends. -0.0 passes because it compares equal to 0.0.
// -1e-300 and the double just above 64 are refused, and so are NaN and the infinities.
TEST(ConfigRealIn, KeepsValuesWithinInclusiveBoundsAndRefusesTheRest) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {0.0, "(no error)"},   {64.0, "(no error)"},
      {0.25, "(no error)"},  {-0.0, "(no error)"},
      {-1e-300, "invalid font_depth: -1e-300"},
      {64.00000000000001, "invalid font_depth: 64.00000000000001"},
      {5.2e112, "invalid font_depth: 5.2e+112"},
      {kNan, "invalid font_depth: nan"},
      {kInf, "invalid font_depth: inf"},
      {-kInf, "invalid font_depth: -inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // kept starts as NaN, which equals nothing, so a case that never assigns it cannot satisfy the
    // check below by accident.
    double kept = kNan;
    EXPECT_EQ(zv_test::ErrorOf<std::invalid_argument>(
                  [&] { kept = ConfigRealIn(c.value, "font_depth", 0.0, 64.0); }),
              c.expected);
    if (c.expected == "(no error)") {
      EXPECT_EQ(kept, c.value);
    }
  }
}

}  // namespace
