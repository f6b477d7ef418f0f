// Today's calendar date, for the engines whose verdicts depend on it (dates
// that may not lie in the future, bounds such as "CURRENT").
//
// One clock for the whole process: the system clock by default, or a
// provider that a host or a test installs, so that results that depend on the
// date can be reproduced. Installing a provider is meant for start-up or for
// a test's set-up, before the components that read the clock run; reading
// and installing are nevertheless safe from any thread.
#pragma once

#include <functional>

namespace vl {
namespace utils {

// A date of the Gregorian calendar as the clock gives it: year (e.g. 2026),
// month 1 to 12, day of the month 1 to 31.
struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

// Which civil time the system clock is read in; an installed provider
// answers for both.
enum class CalendarZone { kLocal, kUtc };

using TodayProvider = std::function<CalendarDate()>;

// Today's date: the installed provider's answer, else the system clock read
// in the zone (localtime_r / gmtime_r).
CalendarDate Today(CalendarZone zone);

// Installs the provider for every later Today(); an empty function restores
// the system clock.
void SetTodayProvider(TodayProvider provider);

}  // namespace utils
}  // namespace vl
