// The implementation behind RecognitionEngine: the bundle loader, the
// engine map and the engine choice for a session.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/adapters/internal_recognition_engine.h"
#include "engine/api/engine_description.h"
#include "engine/api/session_settings.h"
#include "foundation/file_path.h"

namespace vl {
namespace zorvek {

class RecognitionEngineImpl {
 public:
  // Makes the internal engine of one bundle entry. The public engine uses
  // InternalRecognitionEngine::Create; tests put adapters of their own here.
  using EngineFactory =
      std::function<std::unique_ptr<InternalRecognitionEngine>(const EngineDescription&)>;

  explicit RecognitionEngineImpl(const std::string& config_path,
                                 const EngineFactory& factory = &InternalRecognitionEngine::Create);
  RecognitionEngineImpl(const RecognitionEngineImpl&) = delete;
  RecognitionEngineImpl& operator=(const RecognitionEngineImpl&) = delete;

  // The entries of "engines" in file order. Reading the description file
  // fails with the loader's error; every error after that is rethrown as
  // std::runtime_error "Failed to parse bundle config: " + its text.
  static std::vector<EngineDescription> ParseBundleConfig(const vl::utils::FilePath& description);

  SessionSettings* CreateSessionSettings() const;

  // The first engine in name order that supports every enabled type; it
  // stays owned here. Throws std::runtime_error without the spawn prefix.
  InternalRecognitionEngine& SelectEngine(const SessionSettings& settings) const;

  std::unique_ptr<RecognitionSession> SpawnSession(const SessionSettings& settings,
                                                   ResultReporterInterface* reporter);

 private:
  void LoadEngines(const vl::utils::FilePath& description, const EngineFactory& factory);

  // Destroyed after the default settings.
  std::map<std::string, std::unique_ptr<InternalRecognitionEngine>> engines_;
  SessionSettingsImpl default_settings_;
};

}  // namespace zorvek
}  // namespace vl
