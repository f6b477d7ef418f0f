// The adapter of the bank-card reader (bundle type "cardreader_engine").
#pragma once

#include <memory>

#include "engine/adapters/internal_recognition_engine.h"

namespace vl {
namespace cardreader {
class IndentCardSession;
}  // namespace cardreader

namespace zorvek {

// Holds one card reader, shared with every session it spawns
// (CardReaderSession, cardreader_session.h), so the reader lives as long as
// the adapter or its last session.
//
// InitializeEngine builds a new reader (the one held before goes, and its
// stream with it) and configures it from the entry's path: a path with the
// extension exactly "zip" is read whole and configured as an archive;
// anything else names "card_config.json" itself, read through the bundle's
// loader (so it works inside a zipped bundle too). Any failure, the
// reader's negative status (the check-and-throw error of the call) or the
// file layer's error, leaves the adapter without a reader and is raised as
// std::runtime_error with the same message.
class CardReaderInternalEngine : public InternalRecognitionEngine {
 public:
  explicit CardReaderInternalEngine(const EngineDescription& description);
  ~CardReaderInternalEngine() override;

  bool IsInitialized() const override;
  void InitializeEngine() override;
  using InternalRecognitionEngine::SpawnSession;

 protected:
  std::unique_ptr<RecognitionSession> SpawnSession(
      const SessionSettings& settings, ResultReporterInterface* reporter,
      const std::shared_ptr<SessionsWatcher>& watcher) override;

 private:
  std::shared_ptr<vl::cardreader::IndentCardSession> internal_cardreader_engine_;
};

}  // namespace zorvek
}  // namespace vl
