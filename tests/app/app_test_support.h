// Shared by the desktop program's tests: an engine over a test-only adapter
// whose sessions record what they were given and answer a result the test
// chose, bundles written as zip files, settings in a temporary folder, and
// watchers that answer the modal dialogs the program opens.
#pragma once

#include <zip.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QSemaphore>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/zorvek_engine.h"
#include "engine/adapters/internal_recognition_engine.h"
#include "engine/adapters/recognition_engine_impl.h"
#include "engine/api/recognition_session_impl.h"

namespace app_test {

using namespace vl::zorvek;

// What one session was given.
struct Seen {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;  // row by row, without padding
  std::vector<std::string> enabled_types;
};

// Shared between a test (graphical thread) and the worker's thread.
class TestWorld {
 public:
  void SetResult(const RecognitionResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
  }
  void SetProcessError(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    process_error_ = text;
  }
  std::vector<Seen> Sessions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<std::string> Loads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
  }
  // While set, each load waits for one release of the gate. The test sets and
  // clears it while the worker's thread may be reading it.
  std::atomic<QSemaphore*> load_gate{nullptr};

  void RecordLoad(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    loads_.push_back(path);
  }
  RecognitionResult Process(Seen seen) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(std::move(seen));
    if (!process_error_.empty()) throw std::runtime_error(process_error_);
    return result_;
  }

 private:
  mutable std::mutex mutex_;
  RecognitionResult result_;
  std::string process_error_;
  std::vector<Seen> seen_;
  std::vector<std::string> loads_;
};

class TestSession : public RecognitionSessionImpl {
 public:
  TestSession(const SessionSettings& settings, const std::shared_ptr<SessionsWatcher>& watcher,
              TestWorld* world)
      : RecognitionSessionImpl(watcher),
        enabled_(settings.GetEnabledDocumentTypes()),
        world_(world) {}
  ~TestSession() override { EndLife(); }

  using RecognitionSessionImpl::ProcessSnapshot;
  RecognitionResult ProcessSnapshot(uint8_t* data, uint32_t size, int32_t width, int32_t height,
                                    int32_t stride, int32_t channels, const Rectangle& roi,
                                    ImageOrientation) override {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckActive("ProcessSnapshot for session of type 'test'");
    if (roi.x != 0 || roi.y != 0 || roi.width != width || roi.height != height)
      throw std::logic_error("the program asks for the whole picture");
    if (static_cast<int64_t>(stride) * (height - 1) + int64_t{width} * channels > size)
      throw std::logic_error("picture larger than its buffer");
    Seen seen;
    seen.width = width;
    seen.height = height;
    seen.channels = channels;
    seen.enabled_types = enabled_;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = data + static_cast<int64_t>(y) * stride;
      seen.pixels.insert(seen.pixels.end(), row, row + width * channels);
    }
    return world_->Process(std::move(seen));
  }
  void Reset() override {}

 private:
  std::vector<std::string> enabled_;
  TestWorld* world_;
};

// Reads its configuration file when initialised and refuses one that starts
// with "refuse".
class TestAdapter : public InternalRecognitionEngine {
 public:
  TestAdapter(const EngineDescription& description, TestWorld* world)
      : InternalRecognitionEngine(description), world_(world) {}
  bool IsInitialized() const override { return initialized_; }
  void InitializeEngine() override {
    const std::string text = GetDescription().GetPath().GetTextFileContent();
    if (text.rfind("refuse", 0) == 0)
      throw std::runtime_error("test engine " + GetName() + " refuses its configuration");
    initialized_ = true;
  }

 protected:
  std::unique_ptr<RecognitionSession> SpawnSession(
      const SessionSettings& settings, ResultReporterInterface*,
      const std::shared_ptr<SessionsWatcher>& watcher) override {
    return std::make_unique<TestSession>(settings, watcher, world_);
  }

 private:
  TestWorld* world_;
  bool initialized_ = false;
};

// The bundle loader of the public engine, with the test adapter for every
// entry.
class TestEngine : public WorkerEngine {
 public:
  TestEngine(const std::string& path, TestWorld* world)
      : impl_(path, [world](const EngineDescription& d) -> std::unique_ptr<InternalRecognitionEngine> {
          return std::make_unique<TestAdapter>(d, world);
        }) {}
  SessionSettings* CreateSessionSettings() const override { return impl_.CreateSessionSettings(); }
  RecognitionSession* SpawnSession(const SessionSettings& settings,
                                   ResultReporterInterface* reporter) override {
    return impl_.SpawnSession(settings, reporter).release();
  }

 private:
  RecognitionEngineImpl impl_;
};

inline EngineLoader TestLoader(TestWorld* world) {
  return [world](const std::string& path) -> std::unique_ptr<WorkerEngine> {
    world->RecordLoad(path);
    // Read once: the test may clear the gate between a check and its use.
    if (QSemaphore* gate = world->load_gate.load()) gate->acquire();
    return std::make_unique<TestEngine>(path, world);
  };
}

// A zip bundle with one engine "docs" of the given types; its configuration
// file holds `config` ("refuse..." makes the adapter fail).
inline void WriteBundle(const QString& path, const std::vector<std::string>& types,
                        const std::string& config = "ok") {
  std::string list;
  for (const std::string& t : types) list += (list.empty() ? "\"" : ", \"") + t + "\"";
  const std::string json = R"({"common_options": {}, "engines": {"docs": {"type": "test",
      "path": "docs.cfg", "doctypes": [)" + list + R"(], "options": {}}}})";
  int error = 0;
  zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + path.toStdString());
  const std::pair<const char*, const std::string*> members[] = {{"zorvek.json", &json},
                                                                {"docs.cfg", &config}};
  for (const auto& m : members) {
    zip_source_t* data = zip_source_buffer(archive, m.second->data(), m.second->size(), 0);
    zip_file_add(archive, m.first, data, ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + path.toStdString());
}

// Settings of the program's names, kept in a temporary folder for the run.
class IsolatedSettings {
 public:
  IsolatedSettings() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("Varnok Labs");
    QCoreApplication::setApplicationName("Zorvek Scan Reader");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
  }
  void Clear() { QSettings().clear(); }

 private:
  QTemporaryDir dir_;
};

// Answers every message box that appears, with OK, and keeps what it said.
class MessageBoxWatcher : public QObject {
 public:
  struct Box {
    QString title, text;
    bool has_parent;
  };
  MessageBoxWatcher() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        boxes.push_back({box->windowTitle(), box->text(), box->parentWidget() != nullptr});
        box->button(QMessageBox::Ok)->click();  // hides it at once
      }
    });
    timer_.start(5);
  }
  std::vector<Box> boxes;

 private:
  QTimer timer_;
};

// Hands each file dialog that appears to `answer` (which accepts or rejects
// it), after noting the folder it starts in.
class FileDialogWatcher : public QObject {
 public:
  explicit FileDialogWatcher(std::function<void(QFileDialog*)> answer) : answer_(std::move(answer)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog || !dialog->isVisible()) continue;
        start_folders.push_back(dialog->directory().absolutePath());
        name_filters.push_back(dialog->nameFilters().join(";;"));
        answer_(dialog);
      }
    });
    timer_.start(5);
  }
  std::vector<QString> start_folders;
  std::vector<QString> name_filters;

 private:
  std::function<void(QFileDialog*)> answer_;
  QTimer timer_;
};

}  // namespace app_test
