// The internal engine: the adapter between the public engine and one of the
// recognition engines, one per entry of the bundle's "engines".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/engine_description.h"
#include "engine/api/recognition_session.h"
#include "engine/api/result_reporter_interface.h"
#include "engine/api/session_settings.h"
#include "engine/api/sessions_watcher.h"

namespace vl {
namespace zorvek {

// Built uninitialised by Create; InitializeEngine reads its configuration
// (at bundle load, or at the first spawn for a lazy entry). Each adapter has
// its own SessionsWatcher, shared with every session it spawns, so that only
// its newest session works; sessions of other adapters are not affected.
class InternalRecognitionEngine {
 public:
  // A new, uninitialised adapter for the entry's "type", compared exactly
  // with "zorvek_engine", "cardreader_engine", "mrzcore_engine" and
  // "passport_engine". Any other type throws std::invalid_argument
  // "Unknown type in InternalRecognitionEngine::Create(): " + type.
  static std::unique_ptr<InternalRecognitionEngine> Create(const EngineDescription& description);

  explicit InternalRecognitionEngine(const EngineDescription& description);
  InternalRecognitionEngine(const InternalRecognitionEngine&) = delete;
  InternalRecognitionEngine& operator=(const InternalRecognitionEngine&) = delete;
  virtual ~InternalRecognitionEngine();

  // True once the adapter holds its configured engine.
  virtual bool IsInitialized() const = 0;
  // Builds and configures the engine from the entry's path. On failure it
  // throws and stays uninitialised, so a later call may try again.
  virtual void InitializeEngine() = 0;

  const std::string& GetName() const { return description_.GetName(); }
  bool IsLazy() const { return description_.IsLazy(); }
  const std::map<std::string, std::string>& GetOptions() const { return description_.GetOptions(); }
  const std::vector<std::string>& GetSupportedDocumentTypes() const {
    return description_.GetDocumentTypes();
  }

  // True when every given type is (exactly) one of this engine's document
  // types; true for an empty list.
  bool SupportsDocumentTypes(const std::vector<std::string>& types) const;

  // A new session owned by the caller; reporter may be null. Under this
  // adapter's mutex: hands the session a copy of the settings whose options
  // are this engine's (EngineDescription::ExtractEngineOptions), deactivates
  // every session spawned before, then builds the new one. An exception
  // passes on; the sessions deactivated stay inactive.
  std::unique_ptr<RecognitionSession> SpawnSession(const SessionSettings& settings,
                                                   ResultReporterInterface* reporter);

 protected:
  // The adapter's session factory: builds its session class from the
  // settings copy (which it must copy from, not keep), the host's reporter
  // and the adapter's watcher.
  virtual std::unique_ptr<RecognitionSession> SpawnSession(
      const SessionSettings& settings, ResultReporterInterface* reporter,
      const std::shared_ptr<SessionsWatcher>& watcher) = 0;

  const EngineDescription& GetDescription() const { return description_; }

 private:
  EngineDescription description_;
  std::shared_ptr<SessionsWatcher> sessions_watcher_;
  std::mutex mutex_;
};

}  // namespace zorvek
}  // namespace vl
