// The adapter of the generic document recogniser (bundle type
// "zorvek_engine").
#pragma once

#include <memory>

#include "engine/adapters/internal_recognition_engine.h"

namespace zorvek_internal {
class ZorvekRecognizerEngine;
}  // namespace zorvek_internal

namespace vl {
namespace zorvek {

// Owns one ZorvekRecognizerEngine; each session it spawns (ZorvekSession,
// zorvek_session.h) holds a recogniser session of its own.
//
// InitializeEngine: a path whose extension is exactly "zip" is an archive
// (read through the path's own loader, so an archive inside a zipped bundle
// works) whose "zorvek.json" configures the recogniser; any other path,
// "ZIP" included, names that JSON file itself. The held engine is replaced
// only once the new one is built; the recogniser's and the file layer's
// errors pass unchanged.
//
// Sessions start from the recogniser's default settings, with the enabled
// document types replaced by the public ones (in their order) and every
// public option (this engine's, without its "<name>." or "common." prefix)
// set over the defaults. The recogniser refuses a document type it does not
// know.
class ZorvekInternalEngine : public InternalRecognitionEngine {
 public:
  explicit ZorvekInternalEngine(const EngineDescription& description);
  ~ZorvekInternalEngine() override;

  bool IsInitialized() const override;
  void InitializeEngine() override;
  using InternalRecognitionEngine::SpawnSession;

 protected:
  std::unique_ptr<RecognitionSession> SpawnSession(
      const SessionSettings& settings, ResultReporterInterface* reporter,
      const std::shared_ptr<SessionsWatcher>& watcher) override;

 private:
  std::unique_ptr<zorvek_internal::ZorvekRecognizerEngine> internal_zorvek_engine_;
};

}  // namespace zorvek
}  // namespace vl
