/*
 * Adapts the generic recogniser to the bundle's engine interface. InitializeEngine builds the
 * recogniser from a path or a zip. SpawnSession needs the recogniser built; it turns the public
 * settings into the recogniser's and wraps the recogniser session and a callback reporter into a
 * ZorvekSession.
 */
#include "engine/adapters/zorvek_internal_engine.h"

#include <string>
#include <utility>

#include "docrec/recognizer_engine.h"
#include "engine/adapters/zorvek_session.h"
#include "foundation/file_path.h"

namespace vl {
namespace zorvek {

ZorvekInternalEngine::ZorvekInternalEngine(const EngineDescription& description)
    : InternalRecognitionEngine(description) {}

ZorvekInternalEngine::~ZorvekInternalEngine() = default;

// The engine counts as initialised once InitializeEngine has stored a recogniser.
bool ZorvekInternalEngine::IsInitialized() const { return internal_zorvek_engine_ != nullptr; }

void ZorvekInternalEngine::InitializeEngine() {
  const vl::utils::FilePath& path = GetDescription().GetPath();
  std::unique_ptr<zorvek_internal::ZorvekRecognizerEngine> engine;
  if (path.GetExtension() == "zip") {
    const vl::utils::FilePath config(
        std::make_shared<const vl::utils::ZipFileLoader>(path, std::string()), "zorvek.json");
    engine = std::make_unique<zorvek_internal::ZorvekRecognizerEngine>(config);
  } else {
    engine = std::make_unique<zorvek_internal::ZorvekRecognizerEngine>(path);
  }
  internal_zorvek_engine_ = std::move(engine);
}

std::unique_ptr<RecognitionSession> ZorvekInternalEngine::SpawnSession(
    const SessionSettings& settings, ResultReporterInterface* reporter,
    const std::shared_ptr<SessionsWatcher>& watcher) {
  auto internal_reporter = std::make_unique<ZorvekInternal2Wrap::Reporter>(reporter);
  // This is a copy of the defaults, so one session's settings never change the engine's.
  zorvek_internal::RecognizerSessionSettings internal_settings =
      internal_zorvek_engine_->GetDefaultSettings();
  internal_settings.enabled_document_types = settings.GetEnabledDocumentTypes();
  for (const auto& option : settings.GetOptions())
    internal_settings.options[option.first] = option.second;
  // Declared after the reporter it points to, so that on failure it goes
  // first.
  std::unique_ptr<zorvek_internal::ZorvekRecognizerSession> internal_session =
      internal_zorvek_engine_->CreateSession(internal_settings, internal_reporter.get());
  // ZorvekSession takes both pointers only after its checks, so if it throws they stay in these
  // locals and are freed here, the session before the reporter.
  return std::make_unique<ZorvekSession>(std::move(internal_session), settings, reporter,
                                         std::move(internal_reporter), watcher);
}

}  // namespace zorvek
}  // namespace vl
