#include "engine/adapters/zorvek_internal_engine.h"

#include "engine/adapters/detail/engine_unavailable.h"

namespace vl {
namespace zorvek {

ZorvekInternalEngine::ZorvekInternalEngine(const EngineDescription& description)
    : InternalRecognitionEngine(description) {}

// No engine object can be held yet.
bool ZorvekInternalEngine::IsInitialized() const { return false; }

void ZorvekInternalEngine::InitializeEngine() { detail::ThrowEngineUnavailable(GetDescription()); }

std::unique_ptr<RecognitionSession> ZorvekInternalEngine::SpawnSession(
    const SessionSettings&, ResultReporterInterface*, const std::shared_ptr<SessionsWatcher>&) {
  detail::ThrowEngineUnavailable(GetDescription());
}

}  // namespace zorvek
}  // namespace vl
