#include "engine/adapters/mrzcore_internal_engine.h"

#include "engine/adapters/detail/engine_unavailable.h"

namespace vl {
namespace zorvek {

MrzcoreInternalEngine::MrzcoreInternalEngine(const EngineDescription& description)
    : InternalRecognitionEngine(description) {}

// No engine object can be held yet.
bool MrzcoreInternalEngine::IsInitialized() const { return false; }

void MrzcoreInternalEngine::InitializeEngine() { detail::ThrowEngineUnavailable(GetDescription()); }

std::unique_ptr<RecognitionSession> MrzcoreInternalEngine::SpawnSession(
    const SessionSettings&, ResultReporterInterface*, const std::shared_ptr<SessionsWatcher>&) {
  detail::ThrowEngineUnavailable(GetDescription());
}

}  // namespace zorvek
}  // namespace vl
