// The session of the generic-recogniser adapter and the conversion of the
// recogniser's results into the public ones. Nothing is renamed: every field
// keeps the name under which the recogniser reports it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "docrec/recognition_result.h"
#include "engine/api/image.h"
#include "engine/api/recognition_result.h"
#include "engine/api/recognition_session_impl.h"
#include "engine/api/result_reporter_interface.h"
#include "engine/api/session_settings.h"
#include "foundation/process_watcher.h"
#include "image/core/simple_image.h"
#include "ocr/ocr_types.h"

namespace zorvek_internal {
class ZorvekRecognizerSession;
}  // namespace zorvek_internal

namespace vl {
namespace zorvek {
namespace ZorvekInternal2Wrap {

// Passes the recogniser's stage callbacks on to the host's reporter
// (skipped when it is null), converted. The recogniser's SnapshotProcessed
// is not passed on: the session reports the converted result itself.
class Reporter : public zorvek_internal::ResultReporterInterface {
 public:
  // `reporter` is the host's, may be null, not owned.
  explicit Reporter(vl::zorvek::ResultReporterInterface* reporter);

  void SnapshotRejected() override;
  void DocumentMatched(const std::vector<zorvek_internal::MatchResult>& matches) override;
  void DocumentSegmented(const std::vector<zorvek_internal::SegmentationResult>& results) override;
  void SnapshotProcessed(const zorvek_internal::RecognitionResult& result, bool terminal,
                         bool final_result) override;

 private:
  vl::zorvek::ResultReporterInterface* reporter_;
};

// Every string and image field under its key, the document type, the
// matches, the zone maps and the terminal flag. Fails as the conversions
// below do.
RecognitionResult ConvertRecognitionResult(const zorvek_internal::RecognitionResult& result);

// Name, characters (ConvertOcrString), acceptance and confidence; a
// confidence outside [0, 1] fails with the public record's error.
StringField ConvertStringField(const zorvek_internal::StringField& field);

// Name, a copy of the picture (ConvertImage), acceptance and confidence.
ImageField ConvertImageField(const zorvek_internal::ImageField& field);

// A public image that owns a new copy of the pixels. Only 8-bit pictures,
// any channel count and size: another element type throws
// std::runtime_error "Failed to convert image from internal to wrap:
// non-uint8_t image received"; allocation and copy failures raise the
// check-and-throw errors of "CloneRaxImagePrototype(&wrap_raximg,
// internal_raximg)" and "CopyRaxImage(&wrap_raximg, internal_raximg)". A
// picture without pixels gives the empty Image.
Image ConvertImage(const vl::utils::SimpleImage& image);

// One public character per cell: the cell's confidences normalised
// (unchanged when their sum is not above 0) and clamped to [0, 1], the
// highlighted flag set when the cell's flag byte is not 0, the second flag
// clear, variants sorted best first.
std::vector<OcrChar> ConvertOcrString(const vl::ocr::OcrString& string);

// Template type and corners, in order.
std::vector<MatchResult> ConvertMatchResults(
    const std::vector<zorvek_internal::MatchResult>& matches);

// Zone names and corners, one map per match, in order.
std::vector<SegmentationResult> ConvertSegmentationResults(
    const std::vector<zorvek_internal::SegmentationResult>& results);

}  // namespace ZorvekInternal2Wrap

// A session over one recogniser session of the adapter's engine. The
// recogniser's options arrive through the spawn (ZorvekInternalEngine);
// the session itself reads only "sessionTimeout".
//
// Errors: the frame's (inactive session, "Failed to wrap image buffer:
// probably bad input data format", turning), the recogniser's unchanged, and
// the conversion's.
class ZorvekSession : public RecognitionSessionImpl {
 public:
  // Takes both internal objects; `internal_session` reports to
  // `internal_reporter`. When the constructor throws, the arguments still
  // own them.
  ZorvekSession(std::unique_ptr<zorvek_internal::ZorvekRecognizerSession>&& internal_session,
                const SessionSettings& settings, ResultReporterInterface* reporter,
                std::unique_ptr<ZorvekInternal2Wrap::Reporter>&& internal_reporter,
                const std::shared_ptr<SessionsWatcher>& watcher);
  ~ZorvekSession() override;

  using RecognitionSessionImpl::ProcessSnapshot;
  // Wraps the buffer, turns it by the orientation and hands the picture and
  // the region (in the turned picture) to the recogniser; returns its
  // accumulated result converted. Quadrangles are the recogniser's, in
  // snapshot coordinates.
  RecognitionResult ProcessSnapshot(uint8_t* data, uint32_t size, int32_t width, int32_t height,
                                    int32_t stride, int32_t channels, const Rectangle& roi,
                                    ImageOrientation orientation) override;
  // Starts the recogniser's stream anew and the time limit with it.
  void Reset() override;

 private:
  vl::zorvek::ResultReporterInterface* reporter_;
  // Declared before the internal session, which points to it, so that the
  // session goes first.
  std::unique_ptr<ZorvekInternal2Wrap::Reporter> internal_reporter_;
  std::unique_ptr<zorvek_internal::ZorvekRecognizerSession> internal_session_;
  std::unique_ptr<vl::utils::ProcessWatcher> process_watcher_;
};

}  // namespace zorvek
}  // namespace vl
