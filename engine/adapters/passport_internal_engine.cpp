#include "engine/adapters/passport_internal_engine.h"

#include "engine/adapters/detail/engine_unavailable.h"

namespace vl {
namespace zorvek {

PassportInternalEngine::PassportInternalEngine(const EngineDescription& description)
    : InternalRecognitionEngine(description) {}

// No engine object can be held yet.
bool PassportInternalEngine::IsInitialized() const { return false; }

void PassportInternalEngine::InitializeEngine() {
  detail::ThrowEngineUnavailable(GetDescription());
}

std::unique_ptr<RecognitionSession> PassportInternalEngine::SpawnSession(
    const SessionSettings&, ResultReporterInterface*, const std::shared_ptr<SessionsWatcher>&) {
  detail::ThrowEngineUnavailable(GetDescription());
}

}  // namespace zorvek
}  // namespace vl
