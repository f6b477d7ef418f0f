// Mutes the standard error stream while one input is loaded.
//
// Some loaders write a line to standard error for every configuration they
// refuse, as their callers expect. A fuzz run refuses nearly every input, so
// those lines would fill the run's output and bury its own report. The guard
// points C's `stderr` (glibc lets a program assign it) at /dev/null and
// puts std::cerr in a failed state, and undoes both when it goes out of
// scope. Sanitizer and libFuzzer reports use neither and still show.
#pragma once

#include <cstdio>
#include <iostream>

namespace zv_fuzz {

class QuietStderr {
 public:
  QuietStderr() : saved_file_(stderr), saved_state_(std::cerr.rdstate()) {
    static FILE* const sink = std::fopen("/dev/null", "w");
    if (sink) stderr = sink;
    std::cerr.setstate(std::ios_base::badbit);
  }
  ~QuietStderr() {
    stderr = saved_file_;
    std::cerr.clear(saved_state_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  FILE* saved_file_;
  std::ios_base::iostate saved_state_;
};

}  // namespace zv_fuzz
