// The SANE scanner against SANE's own "test" device, configured in a
// temporary folder so that no real or network scanner is ever probed.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

#include <memory>

#include "app/scanner.h"

class SaneScannerTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir config_;

  static void Write(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    // Only the test backend, with one device whose default mode is grey: the
    // scanner has to ask for colour itself.
    Write(config_.filePath("dll.conf"), "test\n");
    Write(config_.filePath("test.conf"),
          "number_of_devices 1\nmode Gray\ndepth 8\nresolution 50.0\n"
          "test-picture \"Color pattern\"\nbr_x 20.0\nbr_y 10.0\n");
    qputenv("SANE_CONFIG_DIR", config_.path().toLocal8Bit());
    // The test backend reads on a thread of its own, which sane_cancel() can
    // stop before it frees its buffer. Held open here, the backend stays
    // loaded after sane_exit(), so the leak check can name it and skip that
    // buffer (lsan.supp); unloaded, its frames would be unknown.
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/sane", "/usr/lib64/sane"})
      if (dlopen(QByteArray(dir).append("/libsane-test.so.1").constData(), RTLD_NOW)) break;
  }

  void scansOneRgbPageOntoTheClipboard() {
    std::unique_ptr<Scanner> scanner = CreateSaneScanner();
    QVERIFY(!scanner->CloseSource());  // nothing open yet
    scanner->HideSourceUi(true);
    if (!scanner->OpenDefaultSource()) QSKIP("SANE's test backend is not installed");
    QVERIFY(scanner->SetResolution(300));
    // Only RGB pages are produced: a mask without the RGB bit gets nothing.
    QVERIFY(!scanner->AcquireToClipboard(nullptr, 1));

    QGuiApplication::clipboard()->setText("earlier contents");
    QVERIFY(scanner->AcquireToClipboard(nullptr, Scanner::kPixelTypeRgb));
    const QImage page = QGuiApplication::clipboard()->image();
    QVERIFY(!page.isNull());
    QVERIFY(QGuiApplication::clipboard()->text().isEmpty());  // the page replaced it
    // 20 mm x 10 mm at 300 dots per inch.
    QVERIFY(qAbs(page.width() - 236) <= 2);
    QVERIFY(qAbs(page.height() - 118) <= 2);
    bool coloured = false;
    for (int y = 0; y < page.height() && !coloured; ++y)
      for (int x = 0; x < page.width() && !coloured; ++x) {
        const QRgb c = page.pixel(x, y);
        coloured = qRed(c) != qGreen(c) || qGreen(c) != qBlue(c);
      }
    QVERIFY(coloured);

    QVERIFY(scanner->CloseSource());
    QVERIFY(!scanner->CloseSource());
    QVERIFY(!scanner->SetResolution(300));  // no source open
  }
};

QTEST_MAIN(SaneScannerTest)
#include "sane_scanner_test.moc"
