/*
 * Tests converting a quad2<double> to a quad2<int>. Each coordinate is truncated toward zero and
 * corner order is kept. Values that truncate into the int range are accepted, and values beyond
 * it, NaN and infinity throw std::invalid_argument. Also checks pnt2 addition, subtraction,
 * equality and its zero default.
 */
#include "foundation/geo/geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

using vl::pnt2;
using vl::quad2;

TEST(Quad2, IntFromDoubleTruncatesEachCoordinateTowardZero) {
  const quad2<double> q({1.9, -1.9}, {2.5, -0.5}, {-3.999, 7.0}, {0.0, -0.0});
  const quad2<int> r(q);
  EXPECT_EQ(r, quad2<int>({1, -1}, {2, 0}, {-3, 7}, {0, 0}));
  // Corner order is kept: index i is the i-th constructor argument.
  EXPECT_EQ(r[1], pnt2<int>(2, 0));
  EXPECT_EQ(r[3], pnt2<int>(0, 0));
}

TEST(Quad2, IntFromDoubleAcceptsTheWholeIntRangeAndNothingBeyond) {
  const double kMax = std::numeric_limits<int>::max();
  const double kMin = std::numeric_limits<int>::min();
  // Truncation toward zero keeps a fractional overshoot inside the range: INT_MAX + 0.9 becomes
  // INT_MAX, and INT_MIN - 0.9 becomes INT_MIN.
  const quad2<int> edge(quad2<double>({kMax + 0.9, kMin - 0.9}, {0, 0}, {0, 0}, {0, 0}));
  EXPECT_EQ(edge[0], pnt2<int>(std::numeric_limits<int>::max(), std::numeric_limits<int>::min()));

  // INT_MAX + 1.0 is 2^31, which truncates to a value no int holds, so it must throw, as must the
  // others.
  const double kBad[] = {kMax + 1.0, kMin - 1.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(), -1e300};
  for (double bad : kBad) {
    SCOPED_TRACE(bad);
    // The offending value sits in a later corner so a partial conversion
    // cannot pass unnoticed.
    EXPECT_THROW(quad2<int>(quad2<double>({0, 0}, {0, 0}, {1, bad}, {0, 0})),
                 std::invalid_argument);
  }
}

TEST(Pnt2, ArithmeticAndComparison) {
  const pnt2<double> a(1.5, -2.0), b(0.5, 4.0);
  EXPECT_EQ(a + b, pnt2<double>(2.0, 2.0));
  EXPECT_EQ(a - b, pnt2<double>(1.0, -6.0));
  EXPECT_NE(a, b);
  EXPECT_EQ(pnt2<double>(), pnt2<double>(0.0, 0.0));
}

}  // namespace
