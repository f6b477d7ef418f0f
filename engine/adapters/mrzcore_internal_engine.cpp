/*
 * Adapts the MRZ engine. InitializeEngine loads a zipped configuration into an MrzEngine that the
 * sessions share. The protected factory builds an MrzcoreSession around that engine, a fresh
 * internal Reporter and the adapter's watcher.
 */
#include "engine/adapters/mrzcore_internal_engine.h"

#include <stdexcept>
#include <string>

#include "engine/adapters/mrzcore_session.h"
#include "mrz/engine/mrz_engine.h"

namespace vl {
namespace zorvek {

MrzcoreInternalEngine::MrzcoreInternalEngine(const EngineDescription& description)
    : InternalRecognitionEngine(description) {}

MrzcoreInternalEngine::~MrzcoreInternalEngine() = default;

// The adapter counts as initialised exactly when the engine pointer is set. The constructor leaves
// it unset, only a successful InitializeEngine sets it, and a configuration MrzException resets
// it.
bool MrzcoreInternalEngine::IsInitialized() const { return internal_mrzcore_engine_ != nullptr; }

void MrzcoreInternalEngine::InitializeEngine() {
  const vl::utils::FilePath& path = GetDescription().GetPath();
  if (path.GetExtension() != "zip")
    throw std::runtime_error(
        "Zorvek configuration of internal MRZ engine from non-zipped config is not implemented");
  // Through the path's own loader, so an archive inside a zipped bundle
  // reads like one in a folder.
  const std::string bytes = path.GetBinaryFileContent();
  try {
    const std::unique_ptr<MrzEngineConfig> config = LoadMrzEngineConfigFromZipBuffer(bytes);
    internal_mrzcore_engine_ = std::make_shared<MrzEngine>(*config);
  } catch (const MrzException& e) {
    internal_mrzcore_engine_.reset();
    throw std::runtime_error("MrzException thrown during mrz configuration: " + e.GetMessage());
  }
}

std::unique_ptr<RecognitionSession> MrzcoreInternalEngine::SpawnSession(
    const SessionSettings& settings, ResultReporterInterface* reporter,
    const std::shared_ptr<SessionsWatcher>& watcher) {
  // Each session gets its own internal Reporter wrapping the host's reporter, and the session
  // takes ownership of it; the engine itself is shared.
  auto internal_reporter = std::make_unique<MrzcoreInternal2Wrap::Reporter>(reporter);
  // If InitializeEngine never succeeded, the engine pointer is null and MrzcoreSession's
  // constructor throws std::logic_error.
  return std::make_unique<MrzcoreSession>(internal_mrzcore_engine_, settings, reporter,
                                          std::move(internal_reporter), watcher);
}

}  // namespace zorvek
}  // namespace vl
