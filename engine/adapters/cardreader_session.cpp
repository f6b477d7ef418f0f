/*
 * Turns the card reader's result into the public recognition result and runs a session over the
 * reader the adapter shares. The constructor reads six flags into the reader's settings and resets
 * the reader, starting a new stream. Each snapshot locks the session, wraps and turns the buffer
 * and reads the region. On a found card it converts the result, replaces the stored one and
 * notifies the reporter. Reset and the destructor wipe the stored result, and a guard clears the
 * reader's own result copy on every exit.
 */
#include "engine/adapters/cardreader_session.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "cardreader/indent_card_session.h"
#include "engine/adapters/session_frame.h"
#include "engine/adapters/zorvek_session.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "ocr/postprocessor.h"

namespace vl {
namespace zorvek {
namespace {

// The same name serves as the document type and as the prefix of the match name.
const char* CardType(const vl::cardreader::CardResult& result) {
  return result.embossed ? "card.embossed" : "card.indent";
}

// Exactly "true" switches a flag on; "True", "1" and any other text switch
// it off. An absent option leaves the flag as it is (off).
void ReadFlag(const SessionSettings& settings, const char* name, bool& flag) {
  if (settings.HasOption(name)) flag = settings.GetOption(name) == "true";
}

vl::cardreader::CardSettings ReadCardSettings(const SessionSettings& settings) {
  vl::cardreader::CardSettings card_settings;
  ReadFlag(settings, "recogNumber", card_settings.recog_number);
  ReadFlag(settings, "recogExpiryDate", card_settings.recog_expiry_date);
  ReadFlag(settings, "recogName", card_settings.recog_name);
  ReadFlag(settings, "postprocessNumber", card_settings.postprocess_number);
  ReadFlag(settings, "postprocessExpiryDate", card_settings.postprocess_expiry_date);
  ReadFlag(settings, "postprocessName", card_settings.postprocess_name);
  return card_settings;
}

// The frame's own copy of the fields is wiped however the snapshot ends,
// converted or failed.
struct WipedOnExit {
  // The guard holds a reference, so it must be declared after the result it clears; being
  // destroyed first, it clears a live object.
  ~WipedOnExit() { result.Clear(); }
  vl::cardreader::CardResult& result;
};

// NaN counts as nothing.
double ClampUnit(double value) {
  // The negated test catches zero, negatives and NaN at once: -0.2 and NaN give 0, 1.3 gives 1.0,
  // and 0.6 stays.
  if (!(value > 0.0)) return 0.0;
  return value > 1.0 ? 1.0 : value;
}

}  // namespace

Quadrangle ConvertCardQuadrangle(const vl::quad2<int>& quad) {
  return Quadrangle(Point(quad[0].x, quad[0].y), Point(quad[1].x, quad[1].y),
                    Point(quad[2].x, quad[2].y), Point(quad[3].x, quad[3].y));
}

std::vector<MatchResult> ConvertCardMatchResults(const vl::cardreader::CardResult& result) {
  std::vector<MatchResult> matches;
  // Only a found card gives a match; an indent card is named "card.indent:front".
  if (result.card_found)
    matches.emplace_back(std::string(CardType(result)) + ":front",
                         ConvertCardQuadrangle(result.card_quad));
  return matches;
}

std::vector<SegmentationResult> ConvertCardSegmentationResult(
    const vl::cardreader::CardResult& result) {
  // All three zones are added whatever was read, and the single map is returned as a one-element
  // list.
  SegmentationResult zones;
  zones.emplace("number", ConvertCardQuadrangle(result.number_quad));
  zones.emplace("expiry_date", ConvertCardQuadrangle(result.expiry_quad));
  zones.emplace("name", ConvertCardQuadrangle(result.name_quad));
  return {zones};
}

StringField ConvertCardField(const vl::ocr::OcrString& string, const std::string& name) {
  // The margin is taken on the sorted copy too: the reader may leave a
  // character's variants in code order, where the first two stored are not
  // the best and the second best.
  const vl::ocr::OcrString sorted = string.Sorted();
  // Acceptance is read from the string as given, not from the sorted copy.
  const bool accepted = (string.attributes & vl::ocr::OcrString::accepted) != 0;
  const double margin = vl::ocr::GetOcrStringMeanMargin(sorted);
  // Example: a mean margin of 0.5 gives 0.6 when accepted and 0.4 when not; a margin of 0.9
  // accepted gives 1.08, clamped to 1.0.
  const double confidence = ClampUnit(margin * (accepted ? 1.2 : 0.8));
  return StringField(name, ZorvekInternal2Wrap::ConvertOcrString(sorted), accepted, confidence);
}

RecognitionResult ConvertCardResult(const vl::cardreader::CardResult& result,
                                    bool time_limit_exceeded) {
  std::map<std::string, StringField> fields;
  fields.emplace("number", ConvertCardField(result.number, "number"));
  fields.emplace("expiry_date", ConvertCardField(result.expiry, "expiry_date"));
  fields.emplace("name", ConvertCardField(result.name, "name"));
  return RecognitionResult(fields, {}, CardType(result), ConvertCardMatchResults(result),
                           ConvertCardSegmentationResult(result),
                           result.accepted || time_limit_exceeded);
}

CardReaderSession::CardReaderSession(
    std::shared_ptr<vl::cardreader::IndentCardSession> card_reader,
    const SessionSettings& settings, ResultReporterInterface* reporter,
    const std::shared_ptr<SessionsWatcher>& watcher)
    : RecognitionSessionImpl(watcher),
      internal_cardreader_engine_(std::move(card_reader)),
      process_watcher_(CreateSessionProcessWatcher(settings)),
      internal_card_settings_(ReadCardSettings(settings)),
      reporter_(reporter) {
  // Checked before Reset is called through the pointer, so a missing reader fails as a logic
  // error.
  if (!internal_cardreader_engine_)
    throw std::logic_error("CardReaderSession: no card reader");
  internal_cardreader_engine_->Reset();
}

CardReaderSession::~CardReaderSession() {
  // The stream is the reader's history, integrators and last result.
  EndLife([this] { internal_cardreader_engine_->Reset(); });
  // The stored result is wiped after EndLife in every case.
  result_.Wipe();
}

RecognitionResult CardReaderSession::ProcessSnapshot(uint8_t* data, uint32_t size, int32_t width,
                                                     int32_t height, int32_t stride,
                                                     int32_t channels, const Rectangle& roi,
                                                     ImageOrientation orientation) {
  // The lock covers the whole snapshot, so calls on one session run one at a time.
  std::lock_guard<std::mutex> lock(mutex_);
  CheckActive("ProcessSnapshot for session of type 'cardreader'");
  vl::cardreader::CardResult internal_result;
  const WipedOnExit wipe_internal_result{internal_result};
  // Unclamped: the reader refuses a region that is not wholly inside.
  const vl::rect2<int> converted_roi(roi.x, roi.y, roi.width, roi.height);
  if (process_watcher_) process_watcher_->Start();

  const RaxImg input_image = WrapSnapshotBuffer(data, size, width, height, stride, channels);
  const TurnedPicture picture(input_image, orientation);
  // The reader takes the picture by reference; the text names the picture
  // actually read, the input or its turned copy.
  RAX_CHECK_TEXT(internal_cardreader_engine_->ProcessImageWithRoi(
                     picture.Get(), internal_card_settings_, internal_result, converted_roi),
                 orientation == kOrientationUpright
                     ? "internal_cardreader_engine_->ProcessImageWithRoi( &input_image, "
                       "internal_card_settings_, internal_result, converted_roi)"
                     : "internal_cardreader_engine_->ProcessImageWithRoi( &rotated_image, "
                       "internal_card_settings_, internal_result, converted_roi)");

  // Read after the reader returns; with no watcher the limit never counts as exceeded.
  const bool time_limit_exceeded = process_watcher_ && process_watcher_->IsTimeLimitExceeded();
  if (internal_result.card_found) {
    // Converted before the wipe, so a failed conversion leaves the stored result as it was.
    RecognitionResult converted = ConvertCardResult(internal_result, time_limit_exceeded);
    result_.Wipe();
    result_ = std::move(converted);
    if (reporter_) {
      // The reporter hears matched, segmented, then processed; with no reporter nothing is sent.
      reporter_->DocumentMatched(result_.GetMatchResults());
      reporter_->DocumentSegmented(result_.GetSegmentationResults());
      reporter_->SnapshotProcessed(result_);
    }
  } else if (reporter_) {
    // Without a card the stored result is left alone, so the returned value is the last found
    // card's result or the initial one.
    reporter_->SnapshotRejected();
  }
  // Applies whether a card was found or not, and SessionEnded is heard before the stored result
  // turns terminal.
  if (time_limit_exceeded) {
    if (reporter_) reporter_->SessionEnded();
    result_.SetIsTerminal(true);
  }
  return result_;
}

void CardReaderSession::Reset() {
  // The lambda wipes the stored result before resetting the shared reader; the type name and
  // watcher go to ResetFrame.
  ResetFrame("cardreader", process_watcher_.get(), [this] {
    result_.Wipe();
    internal_cardreader_engine_->Reset();
  });
}

}  // namespace zorvek
}  // namespace vl
