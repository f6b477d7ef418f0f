// The adapter of the passport engine (bundle type "passport_engine").
#pragma once

#include <memory>

#include "engine/adapters/internal_recognition_engine.h"

class PassportEngine;

namespace vl {
namespace zorvek {

// Holds one PassportEngine, shared with every session it spawns
// (PassportSession, passport_session.h), so the engine lives as long as the
// adapter or its last session.
//
// InitializeEngine builds a new engine (sessions spawned before keep the old
// one) and configures it from the entry's path: a path with the extension
// exactly "zip" is read whole and configured as an archive; anything else
// names "passport.json" itself, read through the bundle's loader (so it
// works inside a zipped bundle too). Any failure leaves the adapter without
// an engine: the engine's PassportException is raised as std::runtime_error
// "PassportException thrown during configuration: " + its message; any
// other error (a file that cannot be read) passes unchanged.
class PassportInternalEngine : public InternalRecognitionEngine {
 public:
  explicit PassportInternalEngine(const EngineDescription& description);
  ~PassportInternalEngine() override;

  bool IsInitialized() const override;
  void InitializeEngine() override;
  using InternalRecognitionEngine::SpawnSession;

 protected:
  std::unique_ptr<RecognitionSession> SpawnSession(
      const SessionSettings& settings, ResultReporterInterface* reporter,
      const std::shared_ptr<SessionsWatcher>& watcher) override;

 private:
  std::shared_ptr<PassportEngine> internal_passport_engine_;
};

}  // namespace zorvek
}  // namespace vl
