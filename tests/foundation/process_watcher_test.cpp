/*
 * Tests how ProcessWatcherSettings are read from JSON, and how ProcessWatcher counts frames and
 * checks elapsed time against its limit. Settings reach a watcher in one of two ways: from a
 * parsed yajl document root through its constructor, or directly as a settings struct. The timing
 * tests call Start and Reset in a set order and check IsTimeLimitExceeded around real sleeps. Any
 * assertion that needs a check to run quickly is skipped unless the steady clock shows the call
 * finished in time, so a slow machine cannot make it fail.
 */
#include "foundation/process_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using vl::utils::ProcessWatcher;
using vl::utils::ProcessWatcherSettings;
using Clock = std::chrono::steady_clock;

// Reads the settings back through a watcher built on the parsed root, so every case goes through
// the same JSON path the watcher's constructor uses.
ProcessWatcherSettings FromJson(const std::string& text) {
  vl::yajl::Document doc;
  doc.Parse(text);
  return ProcessWatcher(doc.GetRoot()).GetSettings();
}

// Returns the message of the std::invalid_argument thrown while reading settings, or an empty
// string when the text is accepted; exceptions of other types pass through to the test.
std::string ErrorFromJson(const std::string& text) {
  try {
    FromJson(text);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return std::string();
}

TEST(ProcessWatcherSettings, ReadFromJson) {
  const int64_t kNoLimit = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(ProcessWatcherSettings().time_limit_ms, kNoLimit);
  EXPECT_TRUE(ProcessWatcherSettings().frame_limits.empty());

  // The table fixes the seconds-to-milliseconds conversion. For example, 2.5 s gives 2500, 0.0004
  // s gives 0 while 0.0005 s gives 1, and 1e300 s saturates to the no-limit value instead of
  // overflowing.
  const struct { const char* json; int64_t ms; } kTimes[] = {
      {"{}", kNoLimit},          {"{\"time_sec_limit\": 10}", 10000},
      {"{\"time_sec_limit\": 2.5}", 2500}, {"{\"time_sec_limit\": 0.0004}", 0},
      {"{\"time_sec_limit\": 0.0005}", 1}, {"{\"time_sec_limit\": -1}", -999},
      {"{\"time_sec_limit\": 1e300}", kNoLimit},
      {"[1]", kNoLimit},  // not an object: every default
  };
  // Streaming the JSON text names the failing case in the test output.
  for (const auto& c : kTimes) EXPECT_EQ(FromJson(c.json).time_limit_ms, c.ms) << c.json;

  const ProcessWatcherSettings s = FromJson(
      "{\"frames_input_limit\": 30, \"frames_matched_limit\": 5, \"frames_nomatched_limit\": 7}");
  // Each key maps to a fixed frame kind: input to 0, nomatched to 1 and matched to 2. A key that
  // is absent leaves no entry, as the next check shows.
  EXPECT_EQ(s.frame_limits, (std::map<int, int>{{0, 30}, {1, 7}, {2, 5}}));
  EXPECT_EQ(FromJson("{\"frames_matched_limit\": 5}").frame_limits, (std::map<int, int>{{2, 5}}));

  // Frame limits must be JSON integers, so a string, a real and null all throw. A time limit
  // outside double range (1e400) is refused as not a double rather than read as infinity.
  EXPECT_EQ(ErrorFromJson("{\"frames_input_limit\": \"3\"}"), "node not an int");
  EXPECT_EQ(ErrorFromJson("{\"frames_input_limit\": 1.5}"), "node not an int");
  EXPECT_EQ(ErrorFromJson("{\"frames_nomatched_limit\": null}"), "node not an int");
  EXPECT_EQ(ErrorFromJson("{\"time_sec_limit\": \"10\"}"), "node not a double");
  EXPECT_EQ(ErrorFromJson("{\"time_sec_limit\": 1e400}"), "node not a double");
}

// CountFrame creates the counter for a kind at zero on first use, increments it and returns the
// new value, so the first count of kind 2 is 1.
TEST(ProcessWatcher, CountsFramesPerKind) {
  ProcessWatcher watcher{ProcessWatcherSettings()};
  watcher.CountFrame(0);
  watcher.CountFrame(0);
  EXPECT_EQ(watcher.CountFrame(2), 1);
  int& third = watcher.CountFrame(0);
  EXPECT_EQ(third, 3);
  EXPECT_EQ(watcher.GetFrameCounters(), (std::map<int, int>{{0, 3}, {2, 1}}));
  EXPECT_EQ(&watcher.CountFrame(0), &third);  // a reference to the counter itself
  EXPECT_EQ(third, 4);
  // Reset clears every counter, so counting starts again from 1.
  watcher.Reset();
  EXPECT_TRUE(watcher.GetFrameCounters().empty());
  EXPECT_EQ(watcher.CountFrame(0), 1);
}

// A watcher built from an empty object keeps the maximal limit, so the check stays false both
// before and after Start.
TEST(ProcessWatcher, WithoutLimitTimeNeverRunsOut) {
  vl::yajl::Document doc;
  doc.Parse("{}");
  ProcessWatcher watcher(doc.GetRoot());
  EXPECT_FALSE(watcher.IsTimeLimitExceeded());  // not even from the clock's origin
  watcher.Start();
  EXPECT_FALSE(watcher.IsTimeLimitExceeded());
}

// With a zero limit the check turns true only after a full millisecond has passed since Start. The
// 3 ms sleep leaves margin past that point.
TEST(ProcessWatcher, ZeroLimitRunsOutAfterOneWholeMillisecond) {
  ProcessWatcherSettings settings;
  settings.time_limit_ms = 0;
  ProcessWatcher watcher(settings);
  const Clock::time_point before = Clock::now();
  watcher.Start();
  const bool early = watcher.IsTimeLimitExceeded();
  // Only meaningful when the check really ran within the first millisecond.
  if (Clock::now() - before < std::chrono::microseconds(900)) {
    EXPECT_FALSE(early);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  EXPECT_TRUE(watcher.IsTimeLimitExceeded());
}

// A second Start leaves the first start time in place. After a 30 ms sleep against a 20 ms limit,
// the check is therefore true.
TEST(ProcessWatcher, OnlyTheFirstStartTakesTheTime) {
  ProcessWatcherSettings settings;
  settings.time_limit_ms = 20;
  ProcessWatcher watcher(settings);
  watcher.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  watcher.Start();  // must not move the start time
  EXPECT_TRUE(watcher.IsTimeLimitExceeded());

  // Reset takes a fresh start time at once; the next Start takes it again.
  watcher.Reset();
  const Clock::time_point reset = Clock::now();
  const bool after_reset = watcher.IsTimeLimitExceeded();
  // The check is only asserted when it ran within 20 ms of the Reset, so a slow machine cannot
  // turn it into a false failure.
  if (Clock::now() - reset < std::chrono::milliseconds(20)) {
    EXPECT_FALSE(after_reset);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const Clock::time_point start = Clock::now();
  watcher.Start();
  const bool after_start = watcher.IsTimeLimitExceeded();
  if (Clock::now() - start < std::chrono::milliseconds(20)) {
    EXPECT_FALSE(after_start);
  }
}

}  // namespace
