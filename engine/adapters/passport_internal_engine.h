// The adapter of the passport engine (bundle type "passport_engine").
#pragma once

#include <memory>

#include "engine/adapters/internal_recognition_engine.h"

namespace vl {
namespace zorvek {

// The recognition engine itself is not part of this build yet: the adapter
// exists so that bundles naming it load (lazily) and list its document
// types, but it never becomes initialised. InitializeEngine throws
// std::runtime_error "Engine <name> of type 'passport_engine' is not available".
class PassportInternalEngine : public InternalRecognitionEngine {
 public:
  explicit PassportInternalEngine(const EngineDescription& description);

  bool IsInitialized() const override;
  void InitializeEngine() override;
  using InternalRecognitionEngine::SpawnSession;

 protected:
  std::unique_ptr<RecognitionSession> SpawnSession(
      const SessionSettings& settings, ResultReporterInterface* reporter,
      const std::shared_ptr<SessionsWatcher>& watcher) override;
};

}  // namespace zorvek
}  // namespace vl
