// Per-session limits and counters: a time limit from the session's first
// frame, and per-kind frame counters next to configured frame limits. Only the
// time limit is ever tested; frame limits are kept and frames counted.
#pragma once

#include <cstdint>
#include <limits>
#include <map>

#include "foundation/yajl_node.h"

namespace vl {
namespace utils {

// Frame kinds shared by the counters and the limits.
enum ProcessFrameKind : int {
  FRAME_INPUT = 0,       // every input frame ("frames_input_limit")
  FRAME_NOT_MATCHED = 1, // no document matched ("frames_nomatched_limit")
  FRAME_MATCHED = 2,     // a document matched ("frames_matched_limit")
};

struct ProcessWatcherSettings {
  // Milliseconds from the start; the largest value means no limit.
  int64_t time_limit_ms = std::numeric_limits<int64_t>::max();
  // Limit per frame kind; only the kinds a configuration names have one.
  std::map<int, int> frame_limits;
};

// Belongs to one session and is used from its thread; no lock.
class ProcessWatcher {
 public:
  explicit ProcessWatcher(const ProcessWatcherSettings& settings);
  // Settings from a JSON object with the optional keys "time_sec_limit"
  // (seconds, a number: the limit becomes seconds * 1000 + 0.5 truncated, so
  // 2.5 gives 2500), "frames_input_limit", "frames_matched_limit" and
  // "frames_nomatched_limit" (integers). An absent key, or a node that is no
  // object, keeps the default; a present key of the wrong kind throws the
  // accessor's std::invalid_argument ("node not a double", "node not an int").
  explicit ProcessWatcher(const vl::yajl::Node& settings);
  virtual ~ProcessWatcher() = default;

  // Takes the start time on the first call after construction or Reset;
  // later calls do nothing, so it may be called for every frame.
  void Start();
  // Not started again, a fresh start time taken at once, counters cleared.
  void Reset();
  // Adds one to the kind's counter (starting from zero) and returns it. A
  // counter stops at the largest int rather than wrapping.
  int& CountFrame(int kind);
  // Whether more whole milliseconds than the limit have passed since the
  // start time (equal is not exceeded).
  bool IsTimeLimitExceeded() const;

  const ProcessWatcherSettings& GetSettings() const { return settings_; }
  const std::map<int, int>& GetFrameCounters() const { return frame_counters_; }

 private:
  bool started_ = false;
  ProcessWatcherSettings settings_;
  int64_t start_time_ns_ = 0;  // steady clock, nanoseconds
  std::map<int, int> frame_counters_;
};

}  // namespace utils
}  // namespace vl
