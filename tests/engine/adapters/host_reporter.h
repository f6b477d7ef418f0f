// A host's reporter for the adapter tests: every callback as one word of
// `calls`, in order, and what came with it.
#pragma once

#include <string>
#include <vector>

#include "engine/api/recognition_result.h"
#include "engine/api/result_reporter_interface.h"

namespace zv_test {

class HostReporter : public vl::zorvek::ResultReporterInterface {
 public:
  void SnapshotRejected() override { calls += "rejected "; }
  void DocumentMatched(const std::vector<vl::zorvek::MatchResult>& match_results) override {
    calls += "matched ";
    matches.push_back(match_results);
  }
  void DocumentSegmented(
      const std::vector<vl::zorvek::SegmentationResult>& segmentation_results) override {
    calls += "segmented ";
    segmentations.push_back(segmentation_results);
  }
  void SnapshotProcessed(const vl::zorvek::RecognitionResult& result) override {
    calls += result.IsTerminal() ? "processed(terminal) " : "processed ";
    results.push_back(result);
  }
  void SessionEnded() override { calls += "ended "; }

  std::string calls;
  std::vector<std::vector<vl::zorvek::MatchResult>> matches;
  std::vector<std::vector<vl::zorvek::SegmentationResult>> segmentations;
  std::vector<vl::zorvek::RecognitionResult> results;
};

}  // namespace zv_test
