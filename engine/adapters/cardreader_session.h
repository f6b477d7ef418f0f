// The session of the card adapter and the conversion of the card reader's
// result into the public one: document type "card.embossed" or
// "card.indent", string fields "number", "expiry_date" and "name", one match
// of the card and one zone map of the three fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cardreader/card_result.h"
#include "engine/api/recognition_result.h"
#include "engine/api/recognition_session_impl.h"
#include "engine/api/result_reporter_interface.h"
#include "engine/api/session_settings.h"
#include "foundation/geo/geometry.h"
#include "foundation/process_watcher.h"
#include "ocr/ocr_types.h"

namespace vl {
namespace cardreader {
class IndentCardSession;
}  // namespace cardreader

namespace zorvek {

// The three string fields (always present, empty when nothing was read),
// no image fields, the document type, the matches and zones below; terminal
// when the reader accepted the card or the time limit ran out. Quadrangles
// are copied as the reader gives them.
RecognitionResult ConvertCardResult(const vl::cardreader::CardResult& result,
                                    bool time_limit_exceeded);

// The characters of the string with each character's variants sorted best
// first (ZorvekInternal2Wrap::ConvertOcrString); accepted = bit 0 of the
// string's attributes; confidence = the mean margin between the best and
// the second-best variant, times 1.2 when accepted and 0.8 when not,
// limited to [0, 1].
StringField ConvertCardField(const vl::ocr::OcrString& string, const std::string& name);

// One match "card.embossed:front" or "card.indent:front" outlining the card
// when it was found; none otherwise.
std::vector<MatchResult> ConvertCardMatchResults(const vl::cardreader::CardResult& result);

// One map: "number", "expiry_date" and "name" to their quadrangles.
std::vector<SegmentationResult> ConvertCardSegmentationResult(
    const vl::cardreader::CardResult& result);

Quadrangle ConvertCardQuadrangle(const vl::quad2<int>& quad);

// A session over the adapter's shared card reader. The reader holds one
// stream of frames: building a session (and its Reset) starts a new one.
//
// Options (on only for exactly "true"): "recogNumber", "recogExpiryDate",
// "recogName", "postprocessNumber", "postprocessExpiryDate",
// "postprocessName"; and "sessionTimeout". Without the "recog" options the
// fields stay empty.
//
// Errors: the frame's (inactive session, wrapping and turning the buffer),
// and the check-and-throw error of the reader's frame call (a region not
// wholly inside the turned picture among others). A failed snapshot leaves
// the stored result unchanged.
class CardReaderSession : public RecognitionSessionImpl {
 public:
  // `card_reader` must be set; it is reset (a new stream).
  CardReaderSession(std::shared_ptr<vl::cardreader::IndentCardSession> card_reader,
                    const SessionSettings& settings, ResultReporterInterface* reporter,
                    const std::shared_ptr<SessionsWatcher>& watcher);
  // Wipes the stored result. An active session also resets the shared
  // reader, so nothing read in its stream outlives it; an inactive one
  // leaves the reader to the newer session.
  ~CardReaderSession() override;

  using RecognitionSessionImpl::ProcessSnapshot;
  // Reads the region (in the picture turned by the orientation). With a
  // card found the stored result becomes this snapshot's and the host hears
  // DocumentMatched, DocumentSegmented and SnapshotProcessed; without one
  // the host hears SnapshotRejected and the stored result stays. Once the
  // time limit is exceeded the host hears SessionEnded and the stored
  // result becomes terminal. Returns the stored result.
  RecognitionResult ProcessSnapshot(uint8_t* data, uint32_t size, int32_t width, int32_t height,
                                    int32_t stride, int32_t channels, const Rectangle& roi,
                                    ImageOrientation orientation) override;
  // Wipes the stored result, starts a new stream and restarts the time limit.
  void Reset() override;

 private:
  std::shared_ptr<vl::cardreader::IndentCardSession> internal_cardreader_engine_;
  std::unique_ptr<vl::utils::ProcessWatcher> process_watcher_;
  vl::cardreader::CardSettings internal_card_settings_;
  ResultReporterInterface* reporter_;
  RecognitionResult result_;
};

}  // namespace zorvek
}  // namespace vl
