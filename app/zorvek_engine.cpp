#include "app/zorvek_engine.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/result_table.h"
#include "engine/adapters/recognition_engine.h"
#include "engine/api/image.h"

namespace {

class PublicEngine : public WorkerEngine {
 public:
  explicit PublicEngine(const std::string& path) : engine_(path) {}

  vl::zorvek::SessionSettings* CreateSessionSettings() const override {
    return engine_.CreateSessionSettings();
  }
  vl::zorvek::RecognitionSession* SpawnSession(
      const vl::zorvek::SessionSettings& settings,
      vl::zorvek::ResultReporterInterface* reporter) override {
    return engine_.SpawnSession(settings, reporter);
  }

 private:
  vl::zorvek::RecognitionEngine engine_;
};

}  // namespace

std::unique_ptr<WorkerEngine> LoadRecognitionEngine(const std::string& path) {
  return std::make_unique<PublicEngine>(path);
}

ZorvekEngine::ZorvekEngine(EngineLoader loader) : QObject(nullptr), loader_(std::move(loader)) {}

ZorvekEngine::~ZorvekEngine() {
  // The thread that ran the slots has been joined by now, but through Qt's
  // own synchronisation, which ThreadSanitizer does not see: passing through
  // the lock that guarded the last writes makes that order visible to it.
  std::lock_guard<std::mutex> lock(mutex_);
}

void ZorvekEngine::SetImage(const QImage& image) {
  std::lock_guard<std::mutex> lock(mutex_);
  image_ = image;
}

vl::zorvek::RecognitionResult ZorvekEngine::GetResult() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

QStringList ZorvekEngine::GetDocumentTypes() const {
  std::shared_ptr<WorkerEngine> engine;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    engine = engine_;
  }
  if (!engine) return {};
  try {
    const std::unique_ptr<vl::zorvek::SessionSettings> settings(engine->CreateSessionSettings());
    return CollectGroupMasks(settings->GetSupportedDocumentTypes());
  } catch (const std::exception&) {
    return {};
  }
}

void ZorvekEngine::configure(const QString& path) {
  try {
    std::shared_ptr<WorkerEngine> engine = loader_(path.toUtf8().toStdString());
    // The engine held so far is released only after the new one is built,
    // and outside the lock: its destruction may take a while.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::swap(engine_, engine);
    }
  } catch (const std::exception& e) {
    emit failed(tr("Ошибка загрузки ядра распознавания"), QString::fromLocal8Bit(e.what()));
  }
  emit configured();
  emit idle();
}

void ZorvekEngine::recognize(const QString& doc_type) {
  QImage image;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!image_.isNull() && image_.format() != QImage::Format_RGB888 &&
        image_.format() != QImage::Format_Grayscale8)
      image_ = image_.convertToFormat(QImage::Format_RGB888);  // the stored picture stays converted
    image = image_;
  }
  if (image.isNull()) {
    emit idle();
    return;
  }
  try {
    Recognize(image, doc_type.toUtf8().toStdString());
    emit recognized();
  } catch (const std::exception& e) {
    emit failed(tr("Ошибка распознавания"), QString::fromLocal8Bit(e.what()));
  }
  emit idle();
}

void ZorvekEngine::Recognize(const QImage& image, const std::string& mask) {
  // The engine copies the pixels; rows keep the picture's padding to a
  // multiple of 4 bytes as the stride.
  const vl::zorvek::Image picture(const_cast<uint8_t*>(image.constBits()),
                                  static_cast<uint32_t>(image.sizeInBytes()), image.width(),
                                  image.height(), image.bytesPerLine(),
                                  image.format() == QImage::Format_Grayscale8 ? 1 : 3);
  std::shared_ptr<WorkerEngine> engine;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = vl::zorvek::RecognitionResult();
    engine = engine_;
  }
  // The window offers no mask without an engine; a request that comes anyway
  // is refused rather than read through a null engine.
  if (!engine) throw std::runtime_error("No recognition engine is loaded");
  const std::unique_ptr<vl::zorvek::SessionSettings> settings(engine->CreateSessionSettings());
  settings->AddEnabledDocumentTypes(mask);
  const std::unique_ptr<vl::zorvek::RecognitionSession> session(
      engine->SpawnSession(*settings, nullptr));
  vl::zorvek::RecognitionResult result =
      session->ProcessImage(picture, vl::zorvek::kOrientationUpright);
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = std::move(result);
}
