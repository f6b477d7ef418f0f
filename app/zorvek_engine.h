// The desktop program's only owner of the recognition engine: a QObject that
// lives on a thread of its own and makes every engine call there, so the
// window stays responsive while a bundle loads or a picture is read.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/recognition_result.h"
#include "engine/api/recognition_session.h"
#include "engine/api/result_reporter_interface.h"
#include "engine/api/session_settings.h"

// What the worker uses of a loaded engine. The program's engine is the
// public RecognitionEngine; tests put one over adapters of their own here.
class WorkerEngine {
 public:
  virtual ~WorkerEngine() = default;
  // New settings owned by the caller. May run beside the other call.
  virtual vl::zorvek::SessionSettings* CreateSessionSettings() const = 0;
  // A new session owned by the caller.
  virtual vl::zorvek::RecognitionSession* SpawnSession(
      const vl::zorvek::SessionSettings& settings,
      vl::zorvek::ResultReporterInterface* reporter) = 0;
};

// Builds an engine from a bundle path, or throws a std::exception saying why.
using EngineLoader = std::function<std::unique_ptr<WorkerEngine>(const std::string& path)>;

// The public RecognitionEngine of the bundle at `path`.
std::unique_ptr<WorkerEngine> LoadRecognitionEngine(const std::string& path);

// The slots run on the worker's thread, one at a time; every slot call ends
// with exactly one idle(). The window calls SetImage, GetResult and
// GetDocumentTypes directly from the graphical thread; a mutex keeps each of
// those accesses whole against a slot running at the same time, and no
// engine call is made while it is held, so the graphical thread never waits
// for a recognition.
//
// The worker touches no widget: a failure is announced by failed() with the
// box's title and text, and the slot goes on only when the emission returns.
// The window connects it with a blocking queued connection and shows the
// box, so the worker waits until the user has closed it.
class ZorvekEngine : public QObject {
  Q_OBJECT

 public:
  explicit ZorvekEngine(EngineLoader loader = &LoadRecognitionEngine);
  ~ZorvekEngine() override;

  // Stores the picture of the next request (an implicitly shared copy).
  void SetImage(const QImage& image);
  // A copy of the last request's result.
  vl::zorvek::RecognitionResult GetResult() const;
  // The document-type group masks of the engine held; empty without one or
  // when collecting the types fails.
  QStringList GetDocumentTypes() const;

 signals:
  void idle();
  void configured();
  void recognized();
  // A warning for the user: the window shows it and returns once it is
  // closed.
  void failed(const QString& title, const QString& message);

 public slots:
  // Loads a new engine from the bundle at `path` (absolute). The engine held
  // before stays when the load fails. Emits configured(), then idle().
  void configure(const QString& path);
  // Reads the current picture with every supported type matching the mask
  // enabled. Emits recognized() on success and idle() in every case.
  void recognize(const QString& doc_type);

 private:
  // Runs the engine part of a request; throws what the engine throws.
  void Recognize(const QImage& image, const std::string& mask);

  EngineLoader loader_;
  // Guards the three members below. Whoever calls into the engine takes a
  // share of it first and calls without the lock, so the graphical thread
  // collecting document types never waits for a recognition, and a
  // configuration that replaces the engine meanwhile never frees it under a
  // running call.
  mutable std::mutex mutex_;
  std::shared_ptr<WorkerEngine> engine_;
  vl::zorvek::RecognitionResult result_;
  QImage image_;
};
