// The session of the MRZ adapter and the conversion of the MRZ engine's
// answers into the public result: the zone found becomes the match
// "mrz_2_lines" or "mrz_3_lines", each MrzResult a RecognitionResult of
// document type "mrz." + the MRZ type's short name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/recognition_result.h"
#include "engine/api/recognition_session_impl.h"
#include "engine/api/result_reporter_interface.h"
#include "engine/api/session_settings.h"
#include "foundation/geo/geometry.h"
#include "foundation/process_watcher.h"
#include "mrz/engine/mrz_engine.h"

namespace vl {
namespace zorvek {
namespace MrzcoreInternal2Wrap {

// Receives the MRZ engine's callbacks for one session and keeps the newest
// converted result. Every callback runs inside the session's Process call,
// under the session's mutex.
class Reporter : public StreamReporterInterface {
 public:
  // `reporter` is the host's, may be null, not owned.
  explicit Reporter(ResultReporterInterface* reporter);

  // The zone's character rectangles: one match, "mrz_3_lines" for exactly
  // three lines and "mrz_2_lines" otherwise, outlining every rectangle; the
  // host hears DocumentMatched. Lines without any rectangle outline nothing:
  // the matches become empty and the host hears nothing.
  void OnSegmentationResult(const std::vector<std::vector<vl::rect2<int>>>& lines) override;
  void OnResultRectangles(const std::vector<std::vector<vl::rect2<int>>>& lines) override;
  void OnSnapshotRejected(const std::string& reason) override;
  // The snapshot gave no result: the matches go, the host hears
  // SnapshotRejected, the stored result stays.
  void OnSnapshotProcessed() override;
  // Converts the result (ConvertMrzResult); a failing conversion leaves the
  // stored result as it was.
  void OnResult(const MrzResult& result, bool final) override;

  // Forgets the matches and the stored result.
  void Reset();

  // The stored result with the current matches and segmentation.
  RecognitionResult CurrentResult();

 private:
  ResultReporterInterface* reporter_;
  std::vector<MatchResult> match_results_;
  std::vector<SegmentationResult> segmentation_results_;  // nothing adds to it
  RecognitionResult result_;
};

// Document type "mrz." + short name ("mrp", "m3z", "mrva", "mrvb",
// "mrvrus", "td1", "td2", "cnis"; "mrz" for any other type text). String
// fields: "mrz_line_1", ... (fillers kept, accepted, the number's
// confidence), "doc_type_code", "first_name" and "second_name" (fillers as
// spaces), "gender", "nationality", "country", "number",
// "number_formatted", "birth_date", "birth_date_formatted", "opt_data_1",
// "opt_data_2"; "department_code", "issue_date" and
// "issue_date_formatted" only for "m3z"; "expiry_date" and
// "expiry_date_formatted" for every type but "cnis" and "m3z". No image
// fields; terminal when `final`. Throws std::runtime_error "Bad sum of
// MrzOcrCharVariants confidences" (ConvertMrzOcrChars) and the public
// records' range errors.
RecognitionResult ConvertMrzResult(const MrzResult& result,
                                   const std::vector<MatchResult>& match_results,
                                   const std::vector<SegmentationResult>& segmentation_results,
                                   bool final);

// The record's characters, acceptance and confidence under `name`.
StringField ConvertMrzField(const std::string& name, const MrzField& field, bool fillers_to_spaces);

// The date as "dd.mm.yyyy" ("%02d.%02d.%04d"), with the record's acceptance
// and confidence. A date with a negative (unknown) day, month or year has
// the empty text and is not accepted, rather than printing "-1.-1.-001".
StringField ConvertMrzDate(const std::string& name, const MrzDateField& date);

// One public character per MRZ character: each variant's confidence divided
// by the sum of the character's confidences, '<' shown as a space when
// `fillers_to_spaces`, the first and second flags carried over, variants
// sorted best first. A sum not above 0 throws std::runtime_error "Bad sum
// of MrzOcrCharVariants confidences".
std::vector<OcrChar> ConvertMrzOcrChars(const std::vector<MrzOcrChar>& chars,
                                        bool fillers_to_spaces);

// The axis-parallel outline of every rectangle of every line: corners
// top-left, top-right, bottom-right, bottom-left, the maxima being the last
// pixel (x + width - 1, y + height - 1). Without any rectangle the corners
// are (1000000000, 1000000000), (0, 1000000000), (0, 0), (1000000000, 0).
Quadrangle GetCharRectanglesQuadrangle(const std::vector<std::vector<vl::rect2<int>>>& lines);

}  // namespace MrzcoreInternal2Wrap

// A session over the adapter's shared MrzEngine. The engine has one stream
// at a time: building a session (and its Reset) ends whatever stream ran
// and starts one bound to this session's reporter, so together with the
// one-live-session rule the engine always reports to the newest session.
//
// Enabled document types, compared exactly: "mrz.mrp", "mrz.td1",
// "mrz.td2", "mrz.mrva", "mrz.mrvb", "mrz.mrvrus", "mrz.cnis", "mrz.m3z"
// switch their MRZ type on; any other type is ignored. Options (on only
// for exactly "true"): "roiFinderEnabled", "td1CardFinderEnabled",
// "serverModeEnabled"; and "sessionTimeout".
//
// Errors (std::runtime_error): "Failed to initialize internal mrzcore
// session: " + reason (a null internal reporter, or the engine refusing the
// stream, e.g. with no MRZ type enabled); "Failed to process snapshot: " +
// the engine's message; "Failed to reset internal mrzcore session: " + the
// engine's message; the inactive-session errors of the frame.
class MrzcoreSession : public RecognitionSessionImpl {
 public:
  // `engine` must be set. Takes `internal_reporter`; when the constructor
  // throws it is destroyed with the rest.
  MrzcoreSession(std::shared_ptr<MrzEngine> engine, const SessionSettings& settings,
                 ResultReporterInterface* reporter,
                 std::unique_ptr<MrzcoreInternal2Wrap::Reporter> internal_reporter,
                 const std::shared_ptr<SessionsWatcher>& watcher);
  // An active session ends the engine's stream, so no reading it kept
  // outlives the session; an inactive one leaves it to the newer session.
  ~MrzcoreSession() override;

  using RecognitionSessionImpl::ProcessSnapshot;
  // The buffer goes to the engine without a copy: the engine describes it,
  // turns it by the orientation (0 to 2 as given, anything else as 3) and
  // reads the region, given in the turned picture. Stride 0 means rows
  // without gaps. Returns the newest converted result with this snapshot's
  // matches; a snapshot without a result returns the previous one with no
  // matches. A failed snapshot leaves the stored result unchanged.
  //
  // The buffer is checked before the engine sees it, and nothing outside
  // its `size` bytes is read: a buffer that ends at its last row's last
  // pixel is accepted (the engine then gets a copy without gaps between
  // rows). Refusals are std::runtime_error, the engine's words followed by
  // the cause in brackets: "Failed to process snapshot: Failed to process
  // image." for negative sizes or stride, a stride shorter than a row, null
  // data, a buffer shorter than the picture spans (in CheckBufferHoldsPicture's
  // words) and pictures beyond 32-bit sizes; "Failed to process snapshot:
  // Failed to perform MRZ recognition: non-zero error code" for an empty
  // picture, a channel count other than 1, 3 or 4 and a region not inside
  // the turned picture.
  RecognitionResult ProcessSnapshot(uint8_t* data, uint32_t size, int32_t width, int32_t height,
                                    int32_t stride, int32_t channels, const Rectangle& roi,
                                    ImageOrientation orientation) override;
  // A fresh stream with the same settings; the stored result goes.
  void Reset() override;

 private:
  // Ends the engine's stream and starts this session's; MrzException passes.
  void StartStream();

  MrzSessionSettings mrz_session_settings_;
  std::shared_ptr<MrzEngine> internal_mrzcore_engine_;
  ResultReporterInterface* reporter_;
  std::unique_ptr<MrzcoreInternal2Wrap::Reporter> internal_reporter_;
  std::unique_ptr<vl::utils::ProcessWatcher> process_watcher_;
};

}  // namespace zorvek
}  // namespace vl
