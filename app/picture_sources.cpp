// The three commands that bring a picture into the window: an image file,
// a scanned page (which arrives through the system clipboard) and the choice
// of scanner.
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>
#include <QSettings>

#include "app/zorvek_scan.h"
#include "image/io/image_file.h"

namespace {

// The picture in the file, or none when it cannot be read or declares more
// pixels than the engine's own loader takes: a file of a megabyte can
// declare a gigabyte of pixels, and reading it would hold the window for
// seconds before recognition even starts.
QImage ReadPictureFile(const QString& name) {
  QImageReader reader(name);
  const QSize declared = reader.size();  // from the header; invalid when unknown
  if (declared.isValid() &&
      static_cast<int64_t>(declared.width()) * declared.height() > kMaxImageFilePixels)
    return QImage();
  return reader.read();
}

}  // namespace

void ZorvekScan::ShowPicture(const QImage& image) {
  QGraphicsScene* scene = preview->scene();
  scene->clear();
  scene->addPixmap(QPixmap::fromImage(image));
  preview->setSceneRect(0, 0, image.width(), image.height());
  preview->fitInView(preview->sceneRect(), Qt::KeepAspectRatio);
  if (image.isNull()) return;  // the worker keeps its previous picture
  worker_->SetImage(image);
  recognize();
}

void ZorvekScan::on_openAction_triggered() {
  QSettings settings;
  const QString folder = settings.value("LastImageDir").toString();
  const QString name = QFileDialog::getOpenFileName(
      this, QString(), folder,
      tr("Изображения (*.bmp *.gif *.jpg *.jpeg *.png *.pbm *.pgm *.ppm *.xbm *.xpm)"));
  // Also after a cancel: the empty name stores an empty folder, so the next
  // dialog starts in the working folder.
  settings.setValue("LastImageDir", QFileInfo(name).absolutePath());
  if (name.isEmpty()) return;
  ShowPicture(ReadPictureFile(name));
}

void ZorvekScan::on_scanAction_triggered() {
  scanner_->HideSourceUi(true);
  QString failure;
  if (!scanner_->OpenDefaultSource())
    failure = tr("Невозможно открыть устройство сканирования");
  else if (!scanner_->SetResolution(300))
    failure = tr("Невозможно установить разрешение");
  else if (!scanner_->AcquireToClipboard(this, Scanner::kPixelTypeRgb))
    failure = tr("Невозможно выполнить сканирование");
  else if (!scanner_->CloseSource())
    failure = tr("Невозможно закрыть устройство сканирования");
  if (!failure.isEmpty()) {
    QMessageBox::warning(this, tr("Сканирование"), failure, QMessageBox::Ok);
    scanner_->CloseSource();  // leaves no source open; the outcome does not matter
    return;
  }
  ShowPicture(QGuiApplication::clipboard()->image(QClipboard::Clipboard));
}

void ZorvekScan::on_chooseScannerAction_triggered() { scanner_->ChooseSource(this); }
