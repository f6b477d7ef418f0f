/*
 * Connects the recogniser's session to the public session API. The Reporter forwards the
 * recogniser's rejection, match and segmentation callbacks to the public reporter, converting them
 * on the way. The public SnapshotProcessed comes from ZorvekSession itself through FinishSnapshot.
 * ZorvekSession holds one recogniser session, and each snapshot runs under the session mutex: it
 * checks activity, wraps the buffer, starts the time limit, turns the picture, recognises,
 * converts the result and reports it.
 */
#include "engine/adapters/zorvek_session.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "docrec/recognizer_engine.h"
#include "engine/adapters/session_frame.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

namespace vl {
namespace zorvek {
namespace ZorvekInternal2Wrap {
namespace {

Quadrangle ConvertQuadrangle(const vl::quad2<double>& quad) {
  return Quadrangle(Point(quad[0].x, quad[0].y), Point(quad[1].x, quad[1].y),
                    Point(quad[2].x, quad[2].y), Point(quad[3].x, quad[3].y));
}

// Confidences the public records accept; NaN counts as nothing.
double ClampConfidence(double confidence) {
  // The negated test also sends NaN to 0; for example -0.2 gives 0, 0.7 stays 0.7 and 1.3 gives 1.
  if (!(confidence > 0.0)) return 0.0;
  return confidence > 1.0 ? 1.0 : confidence;
}

}  // namespace

Reporter::Reporter(vl::zorvek::ResultReporterInterface* reporter) : reporter_(reporter) {}

void Reporter::SnapshotRejected() {
  // Each forwarding callback does nothing when the session was spawned without a public reporter.
  if (reporter_) reporter_->SnapshotRejected();
}

void Reporter::DocumentMatched(const std::vector<zorvek_internal::MatchResult>& matches) {
  if (reporter_) reporter_->DocumentMatched(ConvertMatchResults(matches));
}

void Reporter::DocumentSegmented(const std::vector<zorvek_internal::SegmentationResult>& results) {
  if (reporter_) reporter_->DocumentSegmented(ConvertSegmentationResults(results));
}

// Ignored because ProcessSnapshot reports the converted result through FinishSnapshot, which may
// also mark it terminal; forwarding here would report the snapshot twice.
void Reporter::SnapshotProcessed(const zorvek_internal::RecognitionResult&, bool, bool) {}

std::vector<OcrChar> ConvertOcrString(const vl::ocr::OcrString& string) {
  std::vector<OcrChar> chars;
  chars.reserve(string.cells.size());
  for (size_t i = 0; i < string.cells.size(); ++i) {
    // Each cell is normalised before its variants are copied, and every variant's confidence is
    // clamped to 0..1.
    const vl::ocr::OcrCell cell = string.cells[i].Normalized();
    std::vector<OcrCharVariant> variants;
    variants.reserve(cell.variants.size());
    for (const vl::ocr::OcrCellVariant& variant : cell.variants)
      variants.emplace_back(variant.code, ClampConfidence(variant.confidence));
    // Cells past the end of flags count as not highlighted, so a shorter flag list is allowed.
    const bool highlighted = i < string.flags.size() && string.flags[i] != 0;
    chars.emplace_back(variants, highlighted, false);
  }
  return chars;
}

Image ConvertImage(const vl::utils::SimpleImage& image) {
  if (image.IsEmpty()) return Image();
  const RaxImg* internal_raximg = image.Get();
  // Only images the library can treat as 8-bit are converted; anything else throws before any
  // allocation.
  if (AssureRaxImageFits(internal_raximg, TYP_UINT8) != 0)
    throw std::runtime_error(
        "Failed to convert image from internal to wrap: non-uint8_t image received");
  RaxImg wrap_raximg = {};
  RaxImgGuard wrap_guard(&wrap_raximg);
  RAX_CHECK(CloneRaxImagePrototype(&wrap_raximg, internal_raximg));
  // The recogniser's pixels are copied, so the public image does not depend on the lifetime of the
  // recogniser's result.
  RAX_CHECK(CopyRaxImage(&wrap_raximg, internal_raximg));
  // From here the public image owns the buffer; the guard is left nothing.
  const RaxImg owned = wrap_raximg;
  wrap_raximg = RaxImg{};
  return Image(owned.pScan0, owned.width, owned.height, owned.stride, owned.channels, true);
}

StringField ConvertStringField(const zorvek_internal::StringField& field) {
  return StringField(field.name, ConvertOcrString(field.value), field.accepted, field.confidence);
}

ImageField ConvertImageField(const zorvek_internal::ImageField& field) {
  return ImageField(field.name, ConvertImage(field.image), field.accepted, field.confidence);
}

std::vector<MatchResult> ConvertMatchResults(
    const std::vector<zorvek_internal::MatchResult>& matches) {
  std::vector<MatchResult> converted;
  converted.reserve(matches.size());
  for (const zorvek_internal::MatchResult& match : matches)
    converted.emplace_back(match.template_type, ConvertQuadrangle(match.quadrangle));
  return converted;
}

std::vector<SegmentationResult> ConvertSegmentationResults(
    const std::vector<zorvek_internal::SegmentationResult>& results) {
  std::vector<SegmentationResult> converted;
  converted.reserve(results.size());
  for (const zorvek_internal::SegmentationResult& zones : results) {
    SegmentationResult map;
    for (const auto& zone : zones) map.emplace(zone.first, ConvertQuadrangle(zone.second));
    converted.push_back(std::move(map));
  }
  return converted;
}

RecognitionResult ConvertRecognitionResult(const zorvek_internal::RecognitionResult& result) {
  std::map<std::string, StringField> string_fields;
  // Fields keep the recogniser's keys; every image field is deep-copied by ConvertImage, and an
  // error there aborts the whole conversion.
  for (const auto& entry : result.GetStringFields())
    string_fields.emplace(entry.first, ConvertStringField(entry.second));
  std::map<std::string, ImageField> image_fields;
  for (const auto& entry : result.GetImageFields())
    image_fields.emplace(entry.first, ConvertImageField(entry.second));
  return RecognitionResult(string_fields, image_fields, result.GetDocumentType(),
                           ConvertMatchResults(result.GetMatchResults()),
                           ConvertSegmentationResults(result.GetSegmentationResults()),
                           result.IsTerminal());
}

}  // namespace ZorvekInternal2Wrap

ZorvekSession::ZorvekSession(
    std::unique_ptr<zorvek_internal::ZorvekRecognizerSession>&& internal_session,
    const SessionSettings& settings, ResultReporterInterface* reporter,
    std::unique_ptr<ZorvekInternal2Wrap::Reporter>&& internal_reporter,
    const std::shared_ptr<SessionsWatcher>& watcher)
    : RecognitionSessionImpl(watcher),
      reporter_(reporter),
      process_watcher_(CreateSessionProcessWatcher(settings)) {
  // Checked before either pointer is taken, so a throw leaves both pointers with the caller.
  if (!internal_session || !internal_reporter)
    throw std::invalid_argument("ZorvekSession: null internal session or reporter");
  // Taken only once nothing can fail any more.
  internal_reporter_ = std::move(internal_reporter);
  internal_session_ = std::move(internal_session);
}

// The recogniser session is this session's own: there is no shared stream
// to end.
ZorvekSession::~ZorvekSession() { EndLife(); }

RecognitionResult ZorvekSession::ProcessSnapshot(uint8_t* data, uint32_t size, int32_t width,
                                                 int32_t height, int32_t stride, int32_t channels,
                                                 const Rectangle& roi,
                                                 ImageOrientation orientation) {
  // Held for the whole snapshot, so two snapshots on one session run one after the other.
  std::lock_guard<std::mutex> lock(mutex_);
  CheckActive("ProcessSnapshot for session of type 'zorvek'");
  // Wrapped before the watcher starts, so a buffer that fails its checks starts no clock.
  const RaxImg input_image = WrapSnapshotBuffer(data, size, width, height, stride, channels);
  if (process_watcher_) process_watcher_->Start();
  // Lives until the return, so the turned copy outlasts the recogniser call that reads it.
  const TurnedPicture picture(input_image, orientation);
  // The region is passed to the recogniser unchanged, in the turned picture's coordinates.
  const vl::rect2<int> region(roi.x, roi.y, roi.width, roi.height);
  const zorvek_internal::RecognitionResult internal_result =
      internal_session_->ProcessSnapshot(&picture.Get(), region);
  RecognitionResult result = ZorvekInternal2Wrap::ConvertRecognitionResult(internal_result);
  // The terminal flag set here can only add to the recogniser's own flag, which the conversion has
  // already copied.
  FinishSnapshot(result, process_watcher_.get(), reporter_);
  return result;
}

void ZorvekSession::Reset() {
  // The recogniser session's own Reset runs inside ResetFrame, which is given the watcher and the
  // session type name.
  ResetFrame("zorvek", process_watcher_.get(), [this] { internal_session_->Reset(); });
}

}  // namespace zorvek
}  // namespace vl
