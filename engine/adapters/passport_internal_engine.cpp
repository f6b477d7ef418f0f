#include "engine/adapters/passport_internal_engine.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "engine/adapters/passport_internal2wrap.h"
#include "engine/adapters/passport_session.h"
#include "passport/passport_engine.h"

namespace vl {
namespace zorvek {

PassportInternalEngine::PassportInternalEngine(const EngineDescription& description)
    : InternalRecognitionEngine(description) {}

PassportInternalEngine::~PassportInternalEngine() = default;

bool PassportInternalEngine::IsInitialized() const {
  return internal_passport_engine_ != nullptr;
}

void PassportInternalEngine::InitializeEngine() {
  try {
    internal_passport_engine_ = std::make_shared<PassportEngine>();
    const vl::utils::FilePath& path = GetDescription().GetPath();
    if (path.GetExtension() == "zip") {
      // Through the path's own loader, so an archive inside a zipped bundle
      // reads like one in a folder.
      const std::string passport_zip = path.GetBinaryFileContent();
      if (passport_zip.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error("Passport configuration archive too large: " +
                                 path.String());
      internal_passport_engine_->ConfigureFromZip(passport_zip.data(),
                                                  static_cast<int>(passport_zip.size()));
    } else {
      // Not Configure(path text): that would open the name on the disk,
      // which inside a zipped bundle is the wrong file or none.
      internal_passport_engine_->ConfigureFromFilePath(path);
    }
  } catch (const PassportException& e) {
    internal_passport_engine_.reset();
    throw std::runtime_error(std::string("PassportException thrown during configuration: ") +
                             e.GetMessage());
  } catch (...) {
    // An engine that was never configured is no engine: a lazy entry tries
    // again at its next spawn.
    internal_passport_engine_.reset();
    throw;
  }
}

std::unique_ptr<RecognitionSession> PassportInternalEngine::SpawnSession(
    const SessionSettings& settings, ResultReporterInterface* reporter,
    const std::shared_ptr<SessionsWatcher>& watcher) {
  auto internal_reporter = std::make_unique<PassportInternal2Wrap::Reporter>(reporter);
  return std::make_unique<PassportSession>(internal_passport_engine_, settings, reporter,
                                           std::move(internal_reporter), watcher);
}

}  // namespace zorvek
}  // namespace vl
