// The adapter of the MRZ engine (bundle type "mrzcore_engine").
#pragma once

#include <memory>

#include "engine/adapters/internal_recognition_engine.h"

class MrzEngine;

namespace vl {
namespace zorvek {

// Holds one MrzEngine, shared with every session it spawns (MrzcoreSession,
// mrzcore_session.h), so the engine lives as long as the adapter or its last
// session.
//
// InitializeEngine reads the entry's path, which must name a zip archive
// (extension exactly "zip"; an archive inside a zipped bundle works) holding
// "mrzcore_engine.json". Errors (std::runtime_error): "Zorvek configuration
// of internal MRZ engine from non-zipped config is not implemented";
// "MrzException thrown during mrz configuration: " + the engine's message,
// which also drops the engine held before. The file layer's errors and the
// engine's own standard errors pass unchanged and keep the engine held
// before.
class MrzcoreInternalEngine : public InternalRecognitionEngine {
 public:
  explicit MrzcoreInternalEngine(const EngineDescription& description);
  ~MrzcoreInternalEngine() override;

  bool IsInitialized() const override;
  void InitializeEngine() override;
  using InternalRecognitionEngine::SpawnSession;

 protected:
  std::unique_ptr<RecognitionSession> SpawnSession(
      const SessionSettings& settings, ResultReporterInterface* reporter,
      const std::shared_ptr<SessionsWatcher>& watcher) override;

 private:
  std::shared_ptr<MrzEngine> internal_mrzcore_engine_;
};

}  // namespace zorvek
}  // namespace vl
