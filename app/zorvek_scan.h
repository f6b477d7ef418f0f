// The program's main window: the picture on the left, the recognised fields
// on the right, the commands and the two lists (bundles, document-type
// masks) in two tool bars. The window never calls the engine: it queues work
// on its worker, which lives on a thread of its own, and learns the outcome
// from the worker's signals.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>

#include "app/scanner.h"
#include "app/zorvek_engine.h"
#include "ui_zorvek_scan.h"

class QComboBox;
class QEvent;
class QImage;
class QProgressDialog;
class QThread;

class ZorvekScan : public QMainWindow, public Ui::ZorvekScan {
  Q_OBJECT

 public:
  // The program's window: SANE scanners and engines built from the bundles.
  explicit ZorvekScan(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  // The same window over the given scanner and engine loader.
  ZorvekScan(std::unique_ptr<Scanner> scanner, EngineLoader loader, QWidget* parent = nullptr,
             Qt::WindowFlags flags = Qt::WindowFlags());
  // Saves "LastConfig", "LastGeometry" and "LastSplitterState", then stops
  // the worker's thread, waiting for a request still running, and releases
  // the worker with its engine.
  ~ZorvekScan() override;

 public slots:
  // Asks the worker to load the bundle of that name in the executable's
  // folder; a window-modal progress dialog stands until the worker is idle.
  void configureEngine(const QString& configPath);
  // Refills the mask list from the worker's engine.
  void updateDocTypes();
  // Refills the result tree from the worker's last result.
  void drawResult();
  // Asks the worker to read its picture with the chosen mask; nothing
  // happens while no mask is chosen.
  void recognize();
  void on_openAction_triggered();
  void on_scanAction_triggered();
  void on_chooseScannerAction_triggered();
  // Empties the view and the tree; the worker keeps its picture.
  void on_clearAction_triggered();
  // Remembers the band's extent during a drag and zooms to it at the end.
  void on_preview_rubberBandChanged(QRect rubberBandRect, QPointF fromScenePoint,
                                    QPointF toScenePoint);

 protected:
  // Fits the picture to the view when the view is resized or double-clicked.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Shows a picture fitted to the view and, unless it is null, hands it to
  // the worker and asks for its recognition.
  void ShowPicture(const QImage& image);
  // The worker's warnings, shown here on the graphical thread while the
  // worker waits.
  void ShowWorkerWarning(const QString& title, const QString& message);
  // The worker has ended a request: the dialog of the oldest one goes.
  void CloseProgressDialog();

  QComboBox* configBox_ = nullptr;
  QComboBox* docTypeBox_ = nullptr;
  ZorvekEngine* worker_ = nullptr;
  QThread* workerThread_ = nullptr;
  std::unique_ptr<Scanner> scanner_;
  QList<QPointer<QProgressDialog>> progressDialogs_;  // one per queued request, oldest first
  QRect rubberBand_;  // the band's last extent, in view coordinates
};
