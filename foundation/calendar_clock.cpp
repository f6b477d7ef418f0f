/*
 * Serves today's date from one process-wide provider slot guarded by its own mutex, and reads the
 * system clock when that slot is empty.
 */
#include "foundation/calendar_clock.h"

#include <ctime>
#include <mutex>
#include <utility>

namespace vl {
namespace utils {

namespace {

// Function-local statics exist from first use, whatever order static objects are built in.
std::mutex& ProviderMutex() {
  static std::mutex mutex;
  return mutex;
}

TodayProvider& Provider() {
  static TodayProvider provider;
  return provider;
}

}  // namespace

CalendarDate Today(CalendarZone zone) {
  TodayProvider provider;
  {
    std::lock_guard<std::mutex> lock(ProviderMutex());
    // The provider is copied under the lock, so a concurrent SetTodayProvider cannot replace it
    // during the call.
    provider = Provider();
  }
  // Called outside the lock: a provider may itself read other clocks.
  if (provider) return provider();
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (zone == CalendarZone::kUtc)
    gmtime_r(&now, &parts);
  else
    localtime_r(&now, &parts);
  CalendarDate date;
  // tm_year counts years since 1900 and tm_mon counts months from 0, so both are shifted to
  // CalendarDate's ranges.
  date.year = parts.tm_year + 1900;
  date.month = parts.tm_mon + 1;
  date.day = parts.tm_mday;
  return date;
}

void SetTodayProvider(TodayProvider provider) {
  std::lock_guard<std::mutex> lock(ProviderMutex());
  Provider() = std::move(provider);
}

}  // namespace utils
}  // namespace vl
