#include "engine/adapters/cardreader_internal_engine.h"

#include "engine/adapters/detail/engine_unavailable.h"

namespace vl {
namespace zorvek {

CardReaderInternalEngine::CardReaderInternalEngine(const EngineDescription& description)
    : InternalRecognitionEngine(description) {}

// No engine object can be held yet.
bool CardReaderInternalEngine::IsInitialized() const { return false; }

void CardReaderInternalEngine::InitializeEngine() {
  detail::ThrowEngineUnavailable(GetDescription());
}

std::unique_ptr<RecognitionSession> CardReaderInternalEngine::SpawnSession(
    const SessionSettings&, ResultReporterInterface*, const std::shared_ptr<SessionsWatcher>&) {
  detail::ThrowEngineUnavailable(GetDescription());
}

}  // namespace zorvek
}  // namespace vl
