// The object a host creates first: the recognition engine built from a
// configuration bundle, which hands out session settings and sessions.
#pragma once

#include <memory>
#include <string>

#include "engine/api/recognition_session.h"
#include "engine/api/result_reporter_interface.h"
#include "engine/api/session_settings.h"

namespace vl {
namespace zorvek {

class RecognitionEngineImpl;

// A bundle is a JSON description ("common_options" and "engines"), or, for a
// path whose extension is exactly "zip", a zip archive with "zorvek.json" at
// its root, read into memory once. Engine paths resolve against the
// description's folder (the archive root inside a zip).
//
// The engine exists fully loaded or not at all. One thread at a time calls
// it, except that CreateSessionSettings only reads and may run beside the
// other calls. Settings and sessions are handed out as raw owning pointers;
// a session may outlive the engine.
class RecognitionEngine {
 public:
  // Reads the bundle, creates one internal engine per entry and initialises
  // every entry that is not "lazy_config". Errors of the description's
  // content are std::runtime_error "Failed to parse bundle config: " + the
  // inner text; a repeated engine name is std::invalid_argument naming it;
  // file, archive, engine-type and engine-initialisation errors pass as
  // raised. Nothing survives a failure.
  explicit RecognitionEngine(const std::string& config_path);
  RecognitionEngine(const RecognitionEngine&) = delete;
  RecognitionEngine& operator=(const RecognitionEngine&) = delete;
  ~RecognitionEngine();

  // A new copy of the default settings (every engine's document types, no
  // type enabled, the options of all engines under their "common." and
  // "<engine name>." prefixes); the caller owns it.
  SessionSettings* CreateSessionSettings() const;

  // A new session from the first engine, in name order, that supports every
  // enabled type; the caller owns it. reporter may be null. The newest
  // session of an engine is its only active one. Errors are
  // std::runtime_error: "Failed to spawn session: " + the reason (no type
  // enabled, no single engine covering the types, with a listing of the
  // engines and their types; an engine still not initialised), or "Failed to
  // spawn session from engine <name> (exception thrown): " + the adapter's
  // text. A lazy engine's initialisation error passes unchanged.
  RecognitionSession* SpawnSession(const SessionSettings& settings,
                                   ResultReporterInterface* reporter);

 private:
  std::unique_ptr<RecognitionEngineImpl> impl_;
};

}  // namespace zorvek
}  // namespace vl
