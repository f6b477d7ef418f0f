// The adapter of the MRZ engine (bundle type "mrzcore_engine").
#pragma once

#include <memory>

#include "engine/adapters/internal_recognition_engine.h"

namespace vl {
namespace zorvek {

// The recognition engine itself is not part of this build yet: the adapter
// exists so that bundles naming it load (lazily) and list its document
// types, but it never becomes initialised. InitializeEngine throws
// std::runtime_error "Engine <name> of type 'mrzcore_engine' is not available".
class MrzcoreInternalEngine : public InternalRecognitionEngine {
 public:
  explicit MrzcoreInternalEngine(const EngineDescription& description);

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
