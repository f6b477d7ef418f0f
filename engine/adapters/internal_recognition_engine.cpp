/*
 * Chooses an adapter class from an engine entry's type string and holds the behaviour every
 * adapter shares: checking requested document types against the entry's list, and spawning
 * sessions. The public SpawnSession narrows the caller's options to this engine's and deactivates
 * the adapter's earlier sessions through the watcher they all share. It then hands off to the
 * subclass's protected factory, so subclasses only build their own session class.
 */
#include "engine/adapters/internal_recognition_engine.h"

#include <algorithm>
#include <stdexcept>

#include "engine/adapters/cardreader_internal_engine.h"
#include "engine/adapters/mrzcore_internal_engine.h"
#include "engine/adapters/passport_internal_engine.h"
#include "engine/adapters/zorvek_internal_engine.h"

namespace vl {
namespace zorvek {

std::unique_ptr<InternalRecognitionEngine> InternalRecognitionEngine::Create(
    const EngineDescription& description) {
  // The comparison is case-sensitive and runs in order, so an entry such as "Zorvek_engine"
  // matches none of the four types and reaches the throw.
  const std::string& type = description.GetType();
  if (type == "zorvek_engine") return std::make_unique<ZorvekInternalEngine>(description);
  if (type == "cardreader_engine") return std::make_unique<CardReaderInternalEngine>(description);
  if (type == "mrzcore_engine") return std::make_unique<MrzcoreInternalEngine>(description);
  if (type == "passport_engine") return std::make_unique<PassportInternalEngine>(description);
  throw std::invalid_argument("Unknown type in InternalRecognitionEngine::Create(): " + type);
}

InternalRecognitionEngine::InternalRecognitionEngine(const EngineDescription& description)
    : description_(description), sessions_watcher_(std::make_shared<SessionsWatcher>()) {}

InternalRecognitionEngine::~InternalRecognitionEngine() = default;

bool InternalRecognitionEngine::SupportsDocumentTypes(const std::vector<std::string>& types) const {
  const std::vector<std::string>& own = description_.GetDocumentTypes();
  // This is a linear search for each requested type. With requested {"a", "b"} and own {"b"}, "a"
  // is not found and the result is false.
  for (const std::string& type : types)
    if (std::find(own.begin(), own.end(), type) == own.end()) return false;
  return true;
}

std::unique_ptr<RecognitionSession> InternalRecognitionEngine::SpawnSession(
    const SessionSettings& settings, ResultReporterInterface* reporter) {
  // Spawns on this adapter run one at a time, so one call's deactivation and construction never
  // interleave with another's.
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, std::string> options =
      description_.ExtractEngineOptions(settings.GetOptions());
  // The settings are cloned, so the caller's object keeps its full options while the session only
  // sees this engine's.
  const std::unique_ptr<SessionSettings> session_settings(settings.Clone());
  session_settings->GetOptions() = std::move(options);
  sessions_watcher_->DeactivateAll();
  return SpawnSession(*session_settings, reporter, sessions_watcher_);
}

}  // namespace zorvek
}  // namespace vl
