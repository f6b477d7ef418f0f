/*
 * Drives the main window end to end with a fake scanner and the recording loader from the support
 * header. Each test writes zip bundles beside the executable, opens a window and waits with Settle
 * until the expected number of loads happened and no progress dialog remains. It then acts through
 * the window's actions and combo boxes. The checks cover the preview, the result tree, the
 * sessions the test world recorded, and the dialogs that watchers answered.
 */
#include "app/zorvek_scan.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <zlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "fake_scanner.h"

using namespace app_test;

namespace {

// The window lists bundles from the executable's folder, so tests write them there and compare
// load paths against it.
QString AppDir() { return QCoreApplication::applicationDirPath(); }

// Deletes every *.zip file and removes folders named *.zip, which rmdir does only when they are
// empty. A bundle or the c.zip folder left by one test would otherwise appear in the next test's
// list.
void RemoveBundles() {
  QDir dir(AppDir());
  for (const QString& name : dir.entryList(QStringList{"*.zip"}, QDir::Files))
    dir.remove(name);
  for (const QString& name : dir.entryList(QStringList{"*.zip"}, QDir::Dirs)) dir.rmdir(name);
}

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

QStringList Rows(const QTreeWidget* tree) {
  QStringList rows;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    rows << tree->topLevelItem(i)->text(0) + "=" + tree->topLevelItem(i)->text(1);
  return rows;
}

// Surname is accepted and number is not. The expected rows follow the passport order, number
// before surname.
RecognitionResult PassportResult() {
  std::map<std::string, StringField> fields;
  fields["surname"] = StringField("surname", "ИВАНОВ", true, 0.9);
  fields["number"] = StringField("number", "123456", false, 0.4);
  return RecognitionResult(fields, {}, "rus.passport.national", {}, {}, true);
}

const QStringList kPassportRows = {"Номер=123456", "Фамилия=ИВАНОВ"};

// PNG stores lengths, sizes and checksums most significant byte first; 16385 (0x4001), for
// example, becomes the bytes 00 00 40 01.
QByteArray BigEndian32(uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  return QByteArray(bytes, 4);
}

// A grey PNG of width x height black pixels, written row by row: a few
// hundred kilobytes that decode to width x height bytes.
QByteArray BlackPng(uint32_t width, uint32_t height) {
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  // Appends one chunk: the data length, then the four-letter type and the data, then the CRC-32 of
  // type plus data, as the PNG format requires.
  const auto chunk = [&png](const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type, 4) + data;
    png += BigEndian32(static_cast<uint32_t>(data.size())) + body +
           BigEndian32(static_cast<uint32_t>(
               crc32(0, reinterpret_cast<const Bytef*>(body.constData()), body.size())));
  };
  // 8-bit grey, no interlacing.
  chunk("IHDR", BigEndian32(width) + BigEndian32(height) + QByteArray("\x08\0\0\0\0", 5));
  // Zero-initialising the stream leaves zalloc, zfree and opaque null, so deflateInit uses zlib's
  // default allocators.
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  const QByteArray row(static_cast<int>(width) + 1, '\0');  // filter byte 0, then the pixels
  QByteArray compressed;
  char out[1 << 16];
  // The loop runs height + 1 times. Each of the first height passes feeds the same row, and the
  // extra pass feeds nothing with Z_FINISH to end the stream. The inner loop repeats while deflate
  // filled the whole output buffer, because that means more output may be waiting.
  for (uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(out, static_cast<int>(sizeof out - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", compressed);
  chunk("IEND", QByteArray());
  return png;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Holds the handles a test keeps on one open window. The scanner pointer is valid only while
  // window lives. Both combo box pointers stay null unless the toolbar holds exactly two boxes.
  struct Window {
    std::unique_ptr<ZorvekScan> window;
    FakeScanner* scanner = nullptr;  // owned by the window
    QComboBox* configBox = nullptr;
    QComboBox* docTypeBox = nullptr;

    // Lists the progress dialogs still alive as children of the window. Settle reads an empty list
    // as every request having ended.
    QList<QProgressDialog*> Dialogs() const {
      return window->findChildren<QProgressDialog*>();
    }
    // Returns a null image unless the scene holds exactly one item. That single item is read as a
    // pixmap item.
    QImage Shown() const {
      const QList<QGraphicsItem*> items = window->preview->scene()->items();
      if (items.size() != 1) return QImage();
      return static_cast<QGraphicsPixmapItem*>(items[0])->pixmap().toImage();
    }
  };

  // The bundle box and the mask box are told apart only by their order among the toolbar's
  // children. The window is shown last, and its first load starts once the event loop runs.
  std::unique_ptr<Window> Open(TestWorld* world) {
    auto w = std::make_unique<Window>();
    auto scanner = std::make_unique<FakeScanner>();
    w->scanner = scanner.get();
    w->window = std::make_unique<ZorvekScan>(std::move(scanner), TestLoader(world));
    const QList<QComboBox*> boxes = w->window->toolBar2->findChildren<QComboBox*>();
    if (boxes.size() == 2) {
      w->configBox = boxes[0];
      w->docTypeBox = boxes[1];
    }
    w->window->show();
    return w;
  }

  // Waits until `loads` bundles were loaded and every request has ended.
  static bool Settle(const Window& w, const TestWorld& world, size_t loads) {
    // qWaitFor keeps the event loop running for up to ten seconds and returns false on timeout, so
    // QVERIFY(Settle(...)) fails instead of hanging. A load count above `loads` also fails, after
    // the full wait.
    return QTest::qWaitFor(
        [&] { return world.Loads().size() == loads && w.Dialogs().isEmpty(); }, 10000);
  }

  // Picture files for all tests go in this folder, which lasts as long as the test object.
  QTemporaryDir pictures_;

 private slots:
  // Runs before each test. QSettings here writes to the isolated folder set up in main, and the
  // clipboard is emptied so a scanned page cannot be left over from an earlier test.
  void init() {
    RemoveBundles();
    QSettings().clear();
    QGuiApplication::clipboard()->clear();
  }
  void cleanup() { RemoveBundles(); }

  // Names sort regardless of case, and the first entry in that order, a.zip, is loaded. The gate
  // keeps the worker inside the load so the progress dialog can be inspected while it stands.
  void bundlesAreListedIgnoringCaseAndTheFirstIsLoaded() {
    WriteBundle(AppDir() + "/B.zip", {"mrz.td1"});
    WriteBundle(AppDir() + "/a.zip", {"card.indent", "mrz.td1", "x.other"});
    QVERIFY(QDir(AppDir()).mkdir("c.zip"));  // folders are listed too
    TestWorld world;
    QSemaphore gate;
    world.load_gate = &gate;
    auto w = Open(&world);
    QVERIFY(w->configBox);
    QCOMPARE(Items(w->configBox), (QStringList{"a.zip", "B.zip", "c.zip"}));

    // The load starts once the event loop runs; its dialog is window-modal
    // and stands until the worker is idle.
    QTRY_COMPARE(w->Dialogs().size(), 1);
    QProgressDialog* dialog = w->Dialogs()[0];
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->labelText(), QString("Инициализация ядра распознавания"));
    // Releasing lets the held load finish. Clearing the gate afterwards keeps any later load from
    // blocking.
    gate.release();
    world.load_gate = nullptr;
    QVERIFY(Settle(*w, world, 1));
    QCOMPARE(QString::fromStdString(world.Loads()[0]), QDir(AppDir()).absoluteFilePath("a.zip"));

    // card.indent and mrz.td1 yield masks; x.other belongs to no known family and yields none. The
    // list is sorted here because its order is not under test.
    QStringList masks = Items(w->docTypeBox);
    masks.sort();
    QCOMPARE(masks, (QStringList{"card.*", "mrz.*"}));
    QCOMPARE(w->docTypeBox->currentIndex(), 0);
    QVERIFY(world.Sessions().empty());  // the first mask came without a picture
  }

  // The stored name must match a bundle exactly, case included. Otherwise the first listed bundle,
  // A.zip, is the one chosen and loaded.
  void storedBundleIsChosenOnlyOnAnExactMatch_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("loaded");
    QTest::newRow("exact") << "b.zip"
                           << "b.zip";
    QTest::newRow("other case") << "a.zip"
                                << "A.zip";
    QTest::newRow("gone") << "old.zip"
                          << "A.zip";
  }
  void storedBundleIsChosenOnlyOnAnExactMatch() {
    QFETCH(QString, stored);
    QFETCH(QString, loaded);
    WriteBundle(AppDir() + "/A.zip", {"mrz.td1"});
    WriteBundle(AppDir() + "/b.zip", {"mrz.td1"});
    QSettings().setValue("LastConfig", stored);
    TestWorld world;
    auto w = Open(&world);
    QCOMPARE(w->configBox->currentText(), loaded);
    QVERIFY(Settle(*w, world, 1));
    QCOMPARE(QString::fromStdString(world.Loads()[0]), QDir(AppDir()).absoluteFilePath(loaded));
  }

  void openedFileIsShownRecognisedAndTabled() {
    WriteBundle(AppDir() + "/a.zip", {"rus.passport.national"});
    TestWorld world;
    world.SetResult(PassportResult());
    auto w = Open(&world);
    QVERIFY(Settle(*w, world, 1));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    const QString file = pictures_.filePath("page.png");
    QVERIFY(picture.save(file));
    // The open dialog must start in this stored folder, and the window stores it back in absolute
    // form.
    QSettings().setValue("LastImageDir", pictures_.path());

    // The watcher is held by pointer so its timer can be stopped before the later dialogs, which
    // have watchers of their own.
    auto accept = std::make_unique<FileDialogWatcher>([&](QFileDialog* dialog) {
      dialog->selectFile(file);
      static_cast<QDialog*>(dialog)->accept();  // as the dialog's Open button does
    });
    w->window->openAction->trigger();
    QCOMPARE(accept->start_folders, std::vector<QString>{QDir(pictures_.path()).absolutePath()});
    QCOMPARE(accept->name_filters,
             std::vector<QString>{
                 "Изображения (*.bmp *.gif *.jpg *.jpeg *.png *.pbm *.pgm *.ppm *.xbm *.xpm)"});
    QCOMPARE(QSettings().value("LastImageDir").toString(), QDir(pictures_.path()).absolutePath());
    QCOMPARE(w->Shown().size(), QSize(40, 30));
    QCOMPARE(w->window->preview->sceneRect(), QRectF(0, 0, 40, 30));
    // A quick request shows no dialog: it is only created.
    QCOMPARE(w->Dialogs().size(), 1);
    QVERIFY(!w->Dialogs()[0]->isVisible());

    QTRY_COMPARE(Rows(w->window->resultTree), kPassportRows);
    // The engine gets one session for the 40 x 30 RGB32 file, with 3 channels per pixel. Its
    // enabled types are the bundle's only type.
    QCOMPARE(world.Sessions().size(), size_t{1});
    QCOMPARE(world.Sessions()[0].width, 40);
    QCOMPARE(world.Sessions()[0].channels, 3);
    QCOMPARE(world.Sessions()[0].enabled_types, std::vector<std::string>{"rus.passport.national"});

    accept.reset();

    // A file that cannot be read empties the view and asks for nothing; so
    // does a picture of more pixels than the engine's loader takes, refused
    // from its header before a gigabyte is decoded (Qt itself would read it).
    const QString bad = pictures_.filePath("bad.png");
    const QString huge = pictures_.filePath("huge.png");
    // The huge file is one pixel past 16384 on each side, 16385 x 16385 = 268,468,225 pixels.
    const std::pair<QString, QByteArray> files[] = {{bad, "not a picture"},
                                                    {huge, BlackPng(16385, 16385)}};
    for (const auto& file : files) {
      QFile written(file.first);
      QVERIFY(written.open(QIODevice::WriteOnly));
      written.write(file.second);
    }
    // Reading the header gives the full size, so the file itself is a well-formed PNG and only its
    // size can be why the window refuses it.
    QCOMPARE(QImageReader(huge).size(), QSize(16385, 16385));
    for (const QString& name : {bad, huge}) {
      FileDialogWatcher accept_file([&](QFileDialog* dialog) {
        dialog->selectFile(name);
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's Open button does
      });
      w->window->openAction->trigger();
      QCOMPARE(accept_file.start_folders.size(), size_t{1});
      QVERIFY(w->Shown().isNull());
      // There is still one load and no dialog left. The session count stays at one and the earlier
      // rows remain, although the preview was emptied.
      QVERIFY(Settle(*w, world, 1));
      QCOMPARE(world.Sessions().size(), size_t{1});  // nothing was recognised
      QCOMPARE(Rows(w->window->resultTree), kPassportRows);
    }
  }

  // No bundle exists, so nothing is loaded. Cancelling stores an empty folder rather than keeping
  // the old one.
  void cancelledOpenDialogForgetsTheFolder() {
    TestWorld world;
    auto w = Open(&world);
    QSettings().setValue("LastImageDir", pictures_.path());
    FileDialogWatcher cancel([](QFileDialog* dialog) { dialog->reject(); });
    w->window->openAction->trigger();
    QCOMPARE(cancel.start_folders, std::vector<QString>{QDir(pictures_.path()).absolutePath()});
    QCOMPARE(QSettings().value("LastImageDir").toString(), QString(""));
    QVERIFY(world.Loads().empty());  // no bundle, nothing requested
  }

  // Text is put on the clipboard first, so the picture shown must be the image the scanner placed
  // there. The calls hide the source's own interface, open, ask for 300 dpi, acquire with mask 4
  // and close.
  void scannedPageArrivesThroughTheClipboard() {
    WriteBundle(AppDir() + "/a.zip", {"rus.passport.national"});
    TestWorld world;
    world.SetResult(PassportResult());
    auto w = Open(&world);
    QVERIFY(Settle(*w, world, 1));
    w->scanner->page = QImage(30, 20, QImage::Format_RGB888);
    w->scanner->page.fill(Qt::blue);
    QGuiApplication::clipboard()->setText("something else");

    w->window->scanAction->trigger();
    QCOMPARE(w->scanner->calls,
             (QStringList{"hide 1", "open", "resolution 300", "acquire 4", "close"}));
    QCOMPARE(w->scanner->last_window, static_cast<QWidget*>(w->window.get()));
    QCOMPARE(w->Shown().size(), QSize(30, 20));
    QTRY_COMPARE(Rows(w->window->resultTree), kPassportRows);
    QCOMPARE(world.Sessions().size(), size_t{1});
    QCOMPARE(world.Sessions()[0].width, 30);

    // Choosing a scanner makes no other call on the device.
    w->scanner->calls.clear();
    w->window->chooseScannerAction->trigger();
    QCOMPARE(w->scanner->calls, QStringList{"choose"});
  }

  // failing picks the step that returns false: 0 open, 1 resolution, 2 acquire, 3 close. Close
  // follows every failed step, and a failed close is followed by one more close call.
  void scannerFailuresWarnAndKeepThePicture_data() {
    QTest::addColumn<int>("failing");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("open") << 0 << "Невозможно открыть устройство сканирования"
                          << QStringList{"hide 1", "open", "close"};
    QTest::newRow("resolution") << 1 << "Невозможно установить разрешение"
                                << QStringList{"hide 1", "open", "resolution 300", "close"};
    QTest::newRow("acquire") << 2 << "Невозможно выполнить сканирование"
                             << QStringList{"hide 1", "open", "resolution 300", "acquire 4",
                                            "close"};
    QTest::newRow("close") << 3 << "Невозможно закрыть устройство сканирования"
                           << QStringList{"hide 1", "open", "resolution 300", "acquire 4",
                                          "close", "close"};
  }
  // A first scan puts a 12 x 9 picture in view. The failing scan must then show exactly one
  // parented message box and leave that picture and the session count unchanged. The 50 x 50 page
  // is never shown, even when only close failed after it reached the clipboard.
  void scannerFailuresWarnAndKeepThePicture() {
    QFETCH(int, failing);
    QFETCH(QString, message);
    QFETCH(QStringList, calls);
    WriteBundle(AppDir() + "/a.zip", {"mrz.td1"});
    TestWorld world;
    auto w = Open(&world);
    QVERIFY(Settle(*w, world, 1));
    w->scanner->page = QImage(12, 9, QImage::Format_RGB888);
    w->scanner->page.fill(Qt::red);
    w->window->scanAction->trigger();
    QVERIFY(Settle(*w, world, 1));
    QCOMPARE(world.Sessions().size(), size_t{1});

    w->scanner->calls.clear();
    w->scanner->page = QImage(50, 50, QImage::Format_RGB888);
    w->scanner->open_ok = failing != 0;
    w->scanner->resolution_ok = failing != 1;
    w->scanner->acquire_ok = failing != 2;
    w->scanner->close_ok = failing != 3;
    // The watcher is created after the first scan, so only the failing scan's box is counted.
    MessageBoxWatcher boxes;
    w->window->scanAction->trigger();
    QCOMPARE(w->scanner->calls, calls);
    QCOMPARE(boxes.boxes.size(), size_t{1});
    QCOMPARE(boxes.boxes[0].title, QString("Сканирование"));
    QCOMPARE(boxes.boxes[0].text, message);
    QVERIFY(boxes.boxes[0].has_parent);
    QCOMPARE(w->Shown().size(), QSize(12, 9));
    QVERIFY(Settle(*w, world, 1));
    QCOMPARE(world.Sessions().size(), size_t{1});
  }

  // b.zip's configuration starts with "refuse", so its adapter throws during the second load. The
  // warning box has no parent, and the mask list keeps a.zip's two masks, so the earlier engine
  // stays in use.
  void failedLoadWarnsOnTheGuiThreadAndKeepsTheEngine() {
    WriteBundle(AppDir() + "/a.zip", {"card.indent", "rus.sts.front"});
    WriteBundle(AppDir() + "/b.zip", {"mrz.td1"}, "refuse");
    TestWorld world;
    auto w = Open(&world);
    QVERIFY(Settle(*w, world, 1));
    const QStringList masks = Items(w->docTypeBox);
    QCOMPARE(masks.size(), 2);

    MessageBoxWatcher boxes;
    w->configBox->setCurrentText("b.zip");
    QVERIFY(Settle(*w, world, 2));
    QCOMPARE(boxes.boxes.size(), size_t{1});
    QCOMPARE(boxes.boxes[0].title, QString("Ошибка загрузки ядра распознавания"));
    QCOMPARE(boxes.boxes[0].text, QString("test engine docs refuses its configuration"));
    QVERIFY(!boxes.boxes[0].has_parent);
    QCOMPARE(Items(w->docTypeBox), masks);
  }

  // Clearing empties the preview and the table. Yet switching to the other of the two masks
  // recognises the 16 x 8 scanned page again, because the worker still holds that picture.
  void clearingKeepsTheWorkersPicture() {
    WriteBundle(AppDir() + "/a.zip", {"rus.passport.national", "mrz.td1"});
    TestWorld world;
    world.SetResult(PassportResult());
    auto w = Open(&world);
    QVERIFY(Settle(*w, world, 1));
    w->scanner->page = QImage(16, 8, QImage::Format_Grayscale8);
    w->scanner->page.fill(Qt::gray);
    w->window->scanAction->trigger();
    QTRY_COMPARE(Rows(w->window->resultTree), kPassportRows);

    w->window->clearAction->trigger();
    QVERIFY(w->window->preview->scene()->items().isEmpty());
    QCOMPARE(w->window->resultTree->topLevelItemCount(), 0);

    w->docTypeBox->setCurrentIndex(1 - w->docTypeBox->currentIndex());
    QTRY_COMPARE(Rows(w->window->resultTree), kPassportRows);
    QCOMPARE(world.Sessions().size(), size_t{2});
    QCOMPARE(world.Sessions()[1].width, 16);
    QVERIFY(Settle(*w, world, 1));
  }

  // With no bundle there are no masks. The page is still shown, but recognize creates no progress
  // dialog, the hand-added row stays, and nothing is loaded or processed. The short wait gives any
  // late worker activity time to show.
  void noMaskMeansNoRequest() {
    TestWorld world;
    auto w = Open(&world);
    QCOMPARE(w->configBox->count(), 0);
    w->window->resultTree->addTopLevelItem(new QTreeWidgetItem(QStringList{"kept", "row"}));
    w->scanner->page = QImage(5, 5, QImage::Format_RGB888);
    w->scanner->page.fill(Qt::white);
    w->window->scanAction->trigger();
    QCOMPARE(w->Shown().size(), QSize(5, 5));  // shown all the same
    w->window->recognize();
    QVERIFY(w->Dialogs().isEmpty());
    QCOMPARE(w->window->resultTree->topLevelItemCount(), 1);
    QTest::qWait(50);
    QVERIFY(world.Loads().empty());
    QVERIFY(world.Sessions().empty());
  }

  // The first window is destroyed at the end of the inner block, and LastConfig is checked only
  // after that. The second window must restore the size, the splitter sizes and the bundle, and
  // load b.zip as its only load.
  void settingsAreRestoredOnTheNextStart() {
    WriteBundle(AppDir() + "/a.zip", {"mrz.td1"});
    WriteBundle(AppDir() + "/b.zip", {"card.indent"});
    QList<int> sizes;
    {
      TestWorld world;
      auto w = Open(&world);
      QVERIFY(Settle(*w, world, 1));
      w->window->resize(700, 500);
      w->window->splitter->setSizes({150, 500});
      sizes = w->window->splitter->sizes();
      w->configBox->setCurrentText("b.zip");
      QVERIFY(Settle(*w, world, 2));
    }
    QCOMPARE(QSettings().value("LastConfig").toString(), QString("b.zip"));
    TestWorld world;
    auto w = Open(&world);
    QCOMPARE(w->configBox->currentText(), QString("b.zip"));
    QCOMPARE(w->window->size(), QSize(700, 500));
    QCOMPARE(w->window->splitter->sizes(), sizes);
    QVERIFY(Settle(*w, world, 1));
    QCOMPARE(QString::fromStdString(world.Loads()[0]), QDir(AppDir()).absoluteFilePath("b.zip"));
  }

  // No bundle is needed, since zooming touches only the view. m11 is the horizontal scale of the
  // view's transform.
  void rubberBandZoomsAtItsEndAndResizeFitsAgain() {
    TestWorld world;
    auto w = Open(&world);
    w->window->resize(800, 600);
    w->window->splitter->setSizes({500, 280});
    w->scanner->page = QImage(400, 300, QImage::Format_RGB888);
    w->scanner->page.fill(Qt::black);
    w->window->scanAction->trigger();
    QGraphicsView* view = w->window->preview;
    QTest::qWait(20);
    const qreal fitted = view->transform().m11();

    // During the drag only the extent is remembered.
    emit view->rubberBandChanged(QRect(10, 10, 40, 30), QPointF(1, 1), QPointF(5, 5));
    emit view->rubberBandChanged(QRect(200, 200, 60, 40), QPointF(1, 1), QPointF(9, 9));
    QCOMPARE(view->transform().m11(), fitted);
    // (259, 239) is the band's last pixel, 200 + 60 - 1 and 200 + 40 - 1. Mapping both corners
    // gives the band in picture coordinates.
    const QRectF band(view->mapToScene(QPoint(200, 200)), view->mapToScene(QPoint(259, 239)));
    QVERIFY(QRectF(0, 0, 400, 300).contains(band));
    // The end of the drag zooms to the band's last extent.
    emit view->rubberBandChanged(QRect(), QPointF(), QPointF());
    QVERIFY(view->transform().m11() > fitted * 4);
    // Centred on the band (scroll bars may have taken a few pixels since).
    const QPointF centre = view->mapToScene(view->viewport()->rect().center());
    QVERIFY(qAbs(centre.x() - band.center().x()) < band.width() / 4);
    QVERIFY(qAbs(centre.y() - band.center().y()) < band.height() / 4);

    // A double click on the picture fits it again.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QCOMPARE(view->transform().m11(), fitted);

    // Resizing the view fits the whole picture again, to the view's new size.
    w->window->splitter->setSizes({700, 80});
    w->window->resize(1000, 700);
    // True when the picture's mapped bounds stay inside the viewport with one pixel of slack and
    // fill it, within eight pixels, along at least one side. That is what fitting with kept
    // proportions produces.
    const auto fitsTheViewport = [view] {
      const QRectF shown = view->mapFromScene(QRectF(0, 0, 400, 300)).boundingRect();
      const QSize port = view->viewport()->size();
      return shown.left() >= -1 && shown.top() >= -1 && shown.right() <= port.width() + 1 &&
             shown.bottom() <= port.height() + 1 &&
             (shown.width() >= port.width() - 8 || shown.height() >= port.height() - 8);
    };
    QTRY_VERIFY(fitsTheViewport());
    // This confirms the splitter really gave the view its new room, so the fit was redone at the
    // larger size.
    QVERIFY(view->viewport()->width() > 600);
  }

  // Closing the window while the worker waits for its warning to be shown
  // must neither lock up nor show the warning.
  void closingReleasesAWorkerWaitingForItsWarning() {
    // The refused configuration makes the load fail inside the worker. The gate holds the load
    // until the box watcher exists.
    WriteBundle(AppDir() + "/a.zip", {"mrz.td1"}, "refuse");
    TestWorld world;
    QSemaphore gate;
    world.load_gate = &gate;
    auto w = Open(&world);
    QTRY_COMPARE(w->Dialogs().size(), 1);
    MessageBoxWatcher boxes;
    gate.release();
    // msleep does not run the event loop. So the watcher's timer cannot fire and the warning
    // cannot be shown before the window is destroyed.
    QThread::msleep(300);  // the worker fails and waits for the window
    QElapsedTimer timer;
    timer.start();
    w.reset();
    QVERIFY(timer.elapsed() < 5000);
    QTest::qWait(20);
    QVERIFY(boxes.boxes.empty());
  }
};

// The isolated settings are set up before the test object exists, so every QSettings use in the
// tests writes to their temporary folder. qExec runs init and cleanup around each private slot.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  IsolatedSettings settings;
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
