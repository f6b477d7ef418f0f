#include "app/zorvek_scan.h"

#include <QByteArray>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressDialog>
#include <QRectF>
#include <QSettings>
#include <QStringList>
#include <QThread>

#include <utility>

#include "app/result_table.h"

ZorvekScan::ZorvekScan(QWidget* parent, Qt::WindowFlags flags)
    : ZorvekScan(CreateSaneScanner(), &LoadRecognitionEngine, parent, flags) {}

ZorvekScan::ZorvekScan(std::unique_ptr<Scanner> scanner, EngineLoader loader, QWidget* parent,
                       Qt::WindowFlags flags)
    : QMainWindow(parent, flags), scanner_(std::move(scanner)) {
  setupUi(this);

  auto* scene = new QGraphicsScene(this);
  preview->setScene(scene);
  preview->installEventFilter(this);

  worker_ = new ZorvekEngine(std::move(loader));
  connect(worker_, &ZorvekEngine::recognized, this, &ZorvekScan::drawResult);
  connect(worker_, &ZorvekEngine::configured, this, &ZorvekScan::updateDocTypes);
  // The worker ends each request with exactly one idle(), in the order the
  // requests were queued, so one standing connection closes the dialogs in
  // turn; a connection per dialog would leave Qt one to clean up for each.
  connect(worker_, &ZorvekEngine::idle, this, &ZorvekScan::CloseProgressDialog);
  // The worker waits in the emission until the box is closed.
  connect(worker_, &ZorvekEngine::failed, this, &ZorvekScan::ShowWorkerWarning,
          Qt::BlockingQueuedConnection);

  workerThread_ = new QThread(this);
  worker_->moveToThread(workerThread_);
  workerThread_->start(QThread::InheritPriority);

  configBox_ = new QComboBox;
  configBox_->setMinimumWidth(200);
  docTypeBox_ = new QComboBox;
  docTypeBox_->setMinimumWidth(200);
  toolBar2->addWidget(configBox_);
  toolBar2->addSeparator();
  toolBar2->addWidget(docTypeBox_);

  const QStringList bundles =
      QDir(QCoreApplication::applicationDirPath()).entryList(QStringList() << "*.zip");
  configBox_->addItems(bundles);

  QSettings settings;
  const QString lastConfig = settings.value("LastConfig").toString();
  restoreGeometry(settings.value("LastGeometry").toByteArray());
  // On a first start the picture gets most of the width; the view's empty
  // scene would otherwise leave it a sliver until the user drags the handle.
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  if (!splitter->restoreState(settings.value("LastSplitterState").toByteArray()))
    splitter->setSizes(QList<int>() << 3 * width() / 4 << width() / 4);
  if (bundles.contains(lastConfig, Qt::CaseSensitive)) configBox_->setCurrentText(lastConfig);

  // Connected only now, so that filling the lists requests nothing.
  connect(configBox_, &QComboBox::currentTextChanged, this, &ZorvekScan::configureEngine);
  connect(docTypeBox_, &QComboBox::currentTextChanged, this, &ZorvekScan::recognize);

  if (!configBox_->currentText().isEmpty())
    QMetaObject::invokeMethod(this, "configureEngine", Qt::QueuedConnection,
                              Q_ARG(QString, configBox_->currentText()));
}

ZorvekScan::~ZorvekScan() {
  QSettings settings;
  settings.setValue("LastConfig", configBox_->currentText());
  settings.setValue("LastGeometry", saveGeometry());
  settings.setValue("LastSplitterState", splitter->saveState());

  // From here on nothing of the worker reaches this window. Dropping the
  // posted calls also releases a worker that waits for its warning to be
  // shown, so the wait below cannot lock up; a request running inside the
  // engine is waited for.
  disconnect(worker_, nullptr, this, nullptr);
  QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
  workerThread_->quit();
  workerThread_->wait();
  delete worker_;
}

void ZorvekScan::configureEngine(const QString& configPath) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(configPath);
  auto* dialog = new QProgressDialog(tr("Инициализация ядра распознавания"), QString(), 0, 0,
                                     this, Qt::WindowTitleHint);
  progressDialogs_ << dialog;
  dialog->open();
  QMetaObject::invokeMethod(worker_, "configure", Qt::AutoConnection, Q_ARG(QString, path));
}

void ZorvekScan::updateDocTypes() {
  docTypeBox_->clear();
  docTypeBox_->addItems(worker_->GetDocumentTypes());
  if (docTypeBox_->count() > 0) docTypeBox_->setCurrentIndex(0);
}

void ZorvekScan::drawResult() { FillResultTree(resultTree, worker_->GetResult()); }

void ZorvekScan::recognize() {
  const QString mask = docTypeBox_->currentText();
  if (mask.isEmpty()) return;
  // Not opened: it shows itself only when the request outlasts the dialog's
  // minimum duration.
  auto* dialog = new QProgressDialog(tr("Распознавание документа"), QString(), 0, 0, this,
                                     Qt::WindowTitleHint);
  progressDialogs_ << dialog;
  QMetaObject::invokeMethod(worker_, "recognize", Qt::AutoConnection, Q_ARG(QString, mask));
  resultTree->clear();
}

void ZorvekScan::on_clearAction_triggered() {
  resultTree->clear();
  preview->scene()->clear();
}

void ZorvekScan::on_preview_rubberBandChanged(QRect rubberBandRect, QPointF fromScenePoint,
                                              QPointF toScenePoint) {
  if (!rubberBandRect.isNull()) rubberBand_ = rubberBandRect;
  // The view reports the end of a drag with two null points.
  if (fromScenePoint.isNull() && toScenePoint.isNull()) {
    const QPointF topLeft = preview->mapToScene(rubberBand_.topLeft());
    const QPointF bottomRight = preview->mapToScene(rubberBand_.bottomRight());
    preview->fitInView(QRectF(topLeft, bottomRight), Qt::KeepAspectRatio);
  }
}

bool ZorvekScan::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    // The filter sees the resize before the view lays out its viewport, so
    // a fit made now would use the old size: fit once the event is through.
    QMetaObject::invokeMethod(
        this, [this] { preview->fitInView(preview->sceneRect(), Qt::KeepAspectRatio); },
        Qt::QueuedConnection);
  } else if (event->type() == QEvent::MouseButtonDblClick) {
    preview->fitInView(preview->sceneRect(), Qt::KeepAspectRatio);
  }
  return QMainWindow::eventFilter(watched, event);
}

void ZorvekScan::CloseProgressDialog() {
  if (progressDialogs_.isEmpty()) return;
  const QPointer<QProgressDialog> dialog = progressDialogs_.takeFirst();
  if (dialog) dialog->deleteLater();
}

void ZorvekScan::ShowWorkerWarning(const QString& title, const QString& message) {
  QMessageBox::warning(nullptr, title, message, QMessageBox::Ok);
}
