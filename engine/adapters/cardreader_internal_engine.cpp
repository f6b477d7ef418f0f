#include "engine/adapters/cardreader_internal_engine.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "cardreader/indent_card_session.h"
#include "engine/adapters/cardreader_session.h"
#include "foundation/rax_err.h"

namespace vl {
namespace zorvek {

CardReaderInternalEngine::CardReaderInternalEngine(const EngineDescription& description)
    : InternalRecognitionEngine(description) {}

CardReaderInternalEngine::~CardReaderInternalEngine() = default;

bool CardReaderInternalEngine::IsInitialized() const {
  return internal_cardreader_engine_ != nullptr;
}

void CardReaderInternalEngine::InitializeEngine() {
  try {
    internal_cardreader_engine_ = std::make_shared<vl::cardreader::IndentCardSession>();
    const vl::utils::FilePath& path = GetDescription().GetPath();
    if (path.GetExtension() == "zip") {
      // Through the path's own loader, so an archive inside a zipped bundle
      // reads like one in a folder. An empty file still has a first byte
      // (the terminator) to point at.
      std::string cardreader_zip = path.GetBinaryFileContent();
      RAX_CHECK(internal_cardreader_engine_->ConfigureFromZip(
          reinterpret_cast<unsigned char*>(&cardreader_zip[0]), cardreader_zip.size()));
    } else {
      // Not Configure(path.String()): that would open the name on the disk,
      // which inside a zipped bundle is the wrong file or none.
      RAX_CHECK(internal_cardreader_engine_->ConfigureFromFilePath(path));
    }
  } catch (const std::exception& e) {
    internal_cardreader_engine_.reset();
    throw std::runtime_error(e.what());
  }
}

std::unique_ptr<RecognitionSession> CardReaderInternalEngine::SpawnSession(
    const SessionSettings& settings, ResultReporterInterface* reporter,
    const std::shared_ptr<SessionsWatcher>& watcher) {
  return std::make_unique<CardReaderSession>(internal_cardreader_engine_, settings, reporter,
                                             watcher);
}

}  // namespace zorvek
}  // namespace vl
