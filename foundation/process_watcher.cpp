/*
 * Implements the watcher declared in its header. Settings come either from a ready struct or from
 * a JSON node, where absent keys keep the struct's defaults. Start and Reset take their times from
 * the steady clock, and IsTimeLimitExceeded compares against that start. CountFrame keeps one
 * saturating counter per kind in a map.
 */
#include "foundation/process_watcher.h"

#include <chrono>

namespace vl {
namespace utils {
namespace {

// The steady clock is monotonic, so wall-clock changes cannot shorten or stretch a session. Its
// epoch is unspecified, so only differences between two readings mean anything.
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// seconds * 1000 + 0.5, truncated toward zero. Values beyond the 64-bit range
// (not NaN: JSON has none) saturate instead of converting out of range.
int64_t SecondsToLimitMs(double seconds) {
  const double ms = seconds * 1000.0 + 0.5;
  const double kTwo63 = 9223372036854775808.0;
  // 2^63 is exactly representable as a double, while the int64_t maximum is not, so the bounds are
  // tested against 2^63. Written as a negated less-than, the test also sends +inf to the maximum,
  // which means no limit.
  if (!(ms < kTwo63)) return std::numeric_limits<int64_t>::max();
  if (ms < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

// The result starts from the struct's defaults, so a key is only written when it is present.
ProcessWatcherSettings SettingsFromJson(const vl::yajl::Node& node) {
  ProcessWatcherSettings settings;
  if (node.HasChild("time_sec_limit"))
    settings.time_limit_ms = SecondsToLimitMs(node["time_sec_limit"].GetDouble());
  if (node.HasChild("frames_input_limit"))
    settings.frame_limits[FRAME_INPUT] = node["frames_input_limit"].GetInt();
  if (node.HasChild("frames_matched_limit"))
    settings.frame_limits[FRAME_MATCHED] = node["frames_matched_limit"].GetInt();
  if (node.HasChild("frames_nomatched_limit"))
    settings.frame_limits[FRAME_NOT_MATCHED] = node["frames_nomatched_limit"].GetInt();
  return settings;
}

}  // namespace

ProcessWatcher::ProcessWatcher(const ProcessWatcherSettings& settings) : settings_(settings) {}

ProcessWatcher::ProcessWatcher(const vl::yajl::Node& settings)
    : settings_(SettingsFromJson(settings)) {}

void ProcessWatcher::Start() {
  if (started_) return;
  started_ = true;
  start_time_ns_ = SteadyNowNs();
}

void ProcessWatcher::Reset() {
  started_ = false;
  start_time_ns_ = SteadyNowNs();
  frame_counters_.clear();
}

int& ProcessWatcher::CountFrame(int kind) {
  // operator[] inserts a zero for a kind not seen before, so the first call for a kind returns 1.
  int& count = frame_counters_[kind];
  if (count < std::numeric_limits<int>::max()) ++count;
  return count;
}

bool ProcessWatcher::IsTimeLimitExceeded() const {
  // Integer division truncates, so 1,999,999 ns counts as 1 ms; the limit is passed only once a
  // whole further millisecond has elapsed.
  const int64_t elapsed_ms = (SteadyNowNs() - start_time_ns_) / 1000000;
  return elapsed_ms > settings_.time_limit_ms;
}

}  // namespace utils
}  // namespace vl
