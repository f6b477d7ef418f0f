// The host's window into a running session: the stages of each processing
// call, reported as they happen.
#pragma once

#include <vector>

#include "engine/api/recognition_result.h"

namespace vl {
namespace zorvek {

// Implemented by the host. The engine keeps a plain pointer to it (possibly
// null), never copies it and never destroys it: the host keeps it alive as
// long as any session that was given it.
//
// Every callback is made on the thread of the processing call, before that
// call returns and while the session holds its own mutex: a callback must not
// call back into the same session, nor spawn a new session of the same
// engine.
class ResultReporterInterface {
 public:
  // The picture yielded no document.
  virtual void SnapshotRejected() = 0;
  // The templates found in the picture, each with its outline.
  virtual void DocumentMatched(const std::vector<MatchResult>& match_results) = 0;
  // For each matched template, its zones by name.
  virtual void DocumentSegmented(const std::vector<SegmentationResult>& segmentation_results) = 0;
  // The result after this picture, which the processing call goes on to
  // return.
  virtual void SnapshotProcessed(const RecognitionResult& recog_result) = 0;
  // The session's time or frame limit has run out.
  virtual void SessionEnded() = 0;

  virtual ~ResultReporterInterface() = default;
};

}  // namespace zorvek
}  // namespace vl
