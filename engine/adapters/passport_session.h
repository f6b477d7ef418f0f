// The session of the passport adapter: it turns and crops the caller's
// picture, hands the region to the shared passport engine, and builds the
// spread images (page 2, page 3, the whole spread) and the field images cut
// from the spread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/adapters/passport_internal2wrap.h"
#include "engine/api/recognition_result.h"
#include "engine/api/recognition_session_impl.h"
#include "engine/api/result_reporter_interface.h"
#include "engine/api/session_settings.h"
#include "foundation/process_watcher.h"
#include "image/core/rax_image.h"

class PassportEngine;

namespace vl {
namespace zorvek {

// A session over the adapter's shared PassportEngine. The engine has one
// stream at a time: building a session (and its Reset) ends whatever stream
// ran and starts one bound to this session's reporter, so together with the
// one-live-session rule the engine always reports to the newest session.
//
// Options (on only for exactly "true"): "extractPhoto" and
// "extractSignature" (image fields "photo" and "signature"),
// "extractTemplateImages" (image fields "page2", "page3",
// "full_document"), "extractFieldImages" (ten field images cut from the
// spread: "birthDate", "birthPlace", "code", "gender", "issueDate",
// "issuer", "name", "number", "secondName", "surname"); and
// "sessionTimeout".
//
// Errors (std::runtime_error unless said otherwise): "Failed to initialize
// internal passport session: " + reason; "Failed to process snapshot: " +
// the engine's message; "Failed to reset internal passport session: " + the
// engine's message; std::invalid_argument "Failed to get ROI rectangle in
// Lanscape orientation" (orientation 0) or "Failed to get ROI rectangle from
// rotated image" when the region does not meet the turned picture; the
// frame's errors (inactive session, wrapping and turning the buffer); the
// check-and-throw errors of the image calls. A failed snapshot leaves the
// session usable with what it stored before.
class PassportSession : public RecognitionSessionImpl {
 public:
  // `engine` must be set. Takes `internal_reporter`; when the constructor
  // throws it is destroyed with the rest.
  PassportSession(std::shared_ptr<PassportEngine> engine, const SessionSettings& settings,
                  ResultReporterInterface* reporter,
                  std::unique_ptr<PassportInternal2Wrap::Reporter> internal_reporter,
                  const std::shared_ptr<SessionsWatcher>& watcher);
  // An active session ends the engine's stream, so no reading it kept
  // outlives the session; an inactive one leaves it to the newer session.
  // The spread images are freed.
  ~PassportSession() override;

  using RecognitionSessionImpl::ProcessSnapshot;
  // Reads the region, given in the picture turned by the orientation and
  // limited to it. The result carries the fields of the last snapshot the
  // engine reported fields for, this snapshot's matches and zones (in the
  // turned picture's coordinates) and, with the options, the spread and
  // field images; spread images persist across snapshots until Reset.
  RecognitionResult ProcessSnapshot(uint8_t* data, uint32_t size, int32_t width, int32_t height,
                                    int32_t stride, int32_t channels, const Rectangle& roi,
                                    ImageOrientation orientation) override;
  // A fresh stream; the stored result, the pages, portrait, signature and
  // spread images go; the time limit restarts.
  void Reset() override;

 private:
  void StartStream();
  void BuildSpreadImages(const RaxImg& roi_image, RecognitionResult& result);
  void FreeSpreadImages();

  std::shared_ptr<PassportEngine> internal_passport_engine_;
  ResultReporterInterface* reporter_;
  std::unique_ptr<PassportInternal2Wrap::Reporter> internal_reporter_;
  std::unique_ptr<vl::utils::ProcessWatcher> process_watcher_;
  RaxImg curr_page2_image_ = {};
  RaxImg curr_page3_image_ = {};
  RaxImg curr_full_document_image_ = {};
};

}  // namespace zorvek
}  // namespace vl
