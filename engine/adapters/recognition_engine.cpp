/*
 * Forwards each public call to the implementation it owns.
 */
#include "engine/adapters/recognition_engine.h"

#include "engine/adapters/recognition_engine_impl.h"

namespace vl {
namespace zorvek {

RecognitionEngine::RecognitionEngine(const std::string& config_path)
    : impl_(std::make_unique<RecognitionEngineImpl>(config_path)) {}

RecognitionEngine::~RecognitionEngine() = default;

SessionSettings* RecognitionEngine::CreateSessionSettings() const {
  return impl_->CreateSessionSettings();
}

RecognitionSession* RecognitionEngine::SpawnSession(const SessionSettings& settings,
                                                    ResultReporterInterface* reporter) {
  // Ownership of the session passes to the caller here; a throw before this line leaves nothing
  // for the caller to free.
  return impl_->SpawnSession(settings, reporter).release();
}

}  // namespace zorvek
}  // namespace vl
