/*
 * Tests that Today returns whatever date an installed provider gives, for both the local and the
 * UTC zone, and that passing nullptr to SetTodayProvider makes Today read the system clock again.
 * SystemDate reads that clock on its own so the test has something to compare against.
 */
#include "foundation/calendar_clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using vl::utils::CalendarDate;
using vl::utils::CalendarZone;
using vl::utils::SetTodayProvider;
using vl::utils::Today;

// The system clock's date in the zone, read the way a caller would.
CalendarDate SystemDate(CalendarZone zone) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (zone == CalendarZone::kUtc)
    gmtime_r(&now, &parts);
  else
    localtime_r(&now, &parts);
  // tm_year counts years from 1900 and tm_mon counts months from 0, so both are shifted to give
  // calendar values. For example, tm_year 131 and tm_mon 1 give 2031-02.
  return CalendarDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

bool Same(const CalendarDate& a, const CalendarDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

TEST(CalendarClock, ProviderAnswersForBothZonesUntilCleared) {
  SetTodayProvider([] { return CalendarDate{2031, 2, 28}; });
  for (CalendarZone zone : {CalendarZone::kLocal, CalendarZone::kUtc}) {
    const CalendarDate d = Today(zone);
    EXPECT_EQ(d.year, 2031);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 28);
  }

  // Clearing the provider is also what keeps the fixed 2031-02-28 from answering for any later
  // test in the same process.
  SetTodayProvider(nullptr);
  for (CalendarZone zone : {CalendarZone::kLocal, CalendarZone::kUtc}) {
    // A run across midnight may see two dates; either matches the system.
    const CalendarDate before = SystemDate(zone);
    const CalendarDate today = Today(zone);
    const CalendarDate after = SystemDate(zone);
    EXPECT_TRUE(Same(today, before) || Same(today, after));
    EXPECT_GE(today.month, 1);
    EXPECT_LE(today.month, 12);
  }
}

}  // namespace
