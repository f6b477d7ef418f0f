/*
 * Drives ZorvekEngine on its own worker thread through queued slot calls, with a TestWorld-backed
 * loader that records each recognition session it opens. The tests check several things: the
 * signals each request emits, which engine survives a failed configure, which document types a
 * session enables, how pictures reach the session as packed RGB or grey rows, and that direct
 * calls from the graphical thread stay consistent while requests run. Each test builds a Rig,
 * configures it from a bundle written into the temporary directory, then queues recognize calls,
 * with Rig::Run waiting for the idle() that ends every request, whether it succeeded or failed.
 */
#include "app/zorvek_engine.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QMetaObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_test_support.h"

using namespace app_test;

class WorkerTest : public QObject {
  Q_OBJECT

 private:
  // A worker on its own thread; its signals are logged in arrival order on
  // this (the graphical) thread, and its warnings are answered at once.
  struct Rig {
    // The worker has no parent, which lets it be moved onto the rig's thread; it reaches the world
    // only through TestLoader.
    explicit Rig(QObject* context, TestWorld* world) : worker(new ZorvekEngine(TestLoader(world))) {
      worker->moveToThread(&thread);
      // The test object is the context, so each lambda runs queued on the graphical thread and
      // events lists signals in the order they arrive there.
      QObject::connect(worker, &ZorvekEngine::idle, context, [this] { events << "idle"; });
      QObject::connect(worker, &ZorvekEngine::configured, context,
                       [this] { events << "configured"; });
      QObject::connect(worker, &ZorvekEngine::recognized, context,
                       [this] { events << "recognized"; });
      // The blocking connection holds the worker thread until the warning is recorded, so failed
      // is in events before any later signal of the same request.
      QObject::connect(
          worker, &ZorvekEngine::failed, context,
          [this](const QString& title, const QString& text) {
            events << "failed";
            warnings.emplace_back(title, text);
          },
          Qt::BlockingQueuedConnection);
      thread.start();
    }
    // The thread is stopped and joined before the worker is deleted, so no slot can still be
    // running when it goes away.
    ~Rig() {
      thread.quit();
      thread.wait();
      delete worker;
    }
    // Queues one slot call and waits for the idle() that ends it.
    bool Run(const char* slot, const QString& argument) {
      events.clear();
      // The worker lives on another thread, so this call is queued; qWaitFor keeps the graphical
      // event loop turning so the signal lambdas can run, and returns false after ten seconds
      // without idle.
      QMetaObject::invokeMethod(worker, slot, Q_ARG(QString, argument));
      return QTest::qWaitFor([this] { return events.contains("idle"); }, 10000);
    }

    QThread thread;
    ZorvekEngine* worker;
    QStringList events;
    std::vector<std::pair<QString, QString>> warnings;
  };

  // The config "refuse" makes the test engine reject the bundle, as the expected warning text
  // below shows.
  QString Bundle(const char* name, const std::vector<std::string>& types,
                 const std::string& config = "ok") {
    const QString path = dir_.filePath(name);
    WriteBundle(path, types, config);
    return path;
  }

  QTemporaryDir dir_;

 private slots:
  void configureKeepsTheEarlierEngineWhenALoadFails() {
    TestWorld world;
    Rig rig(this, &world);
    QCOMPARE(rig.worker->GetDocumentTypes(), QStringList());

    // A failure without any engine leaves none.
    QVERIFY(rig.Run("configure", Bundle("refused.zip", {"card.indent"}, "refuse")));
    // configured is emitted even when loading fails, between failed and idle.
    QCOMPARE(rig.events, (QStringList{"failed", "configured", "idle"}));
    QCOMPARE(rig.worker->GetDocumentTypes(), QStringList());

    QVERIFY(rig.Run("configure",
                    Bundle("good.zip", {"rus.passport.national", "card.indent", "mrz.td1", "x.y"})));
    QCOMPARE(rig.events, (QStringList{"configured", "idle"}));
    // Only these three sorted masks are expected; the type x.y contributes none.
    const QStringList masks{"card.*", "mrz.*", "rus.passport.*"};
    QCOMPARE(rig.worker->GetDocumentTypes(), masks);

    rig.warnings.clear();
    QVERIFY(rig.Run("configure", Bundle("broken.zip", {"rus.sts.front"}, "refuse")));
    QCOMPARE(rig.events, (QStringList{"failed", "configured", "idle"}));
    QCOMPARE(rig.warnings.size(), size_t{1});
    QCOMPARE(rig.warnings[0].first, QString("Ошибка загрузки ядра распознавания"));
    QCOMPARE(rig.warnings[0].second, QString("test engine docs refuses its configuration"));
    QCOMPARE(rig.worker->GetDocumentTypes(), masks);

    // A path with no file behind it fails the same way and still leaves a non-empty warning text.
    QVERIFY(rig.Run("configure", dir_.filePath("missing.zip")));
    QCOMPARE(rig.events, (QStringList{"failed", "configured", "idle"}));
    QVERIFY(!rig.warnings.back().second.isEmpty());

    // The engine that stayed still serves.
    rig.worker->SetImage(QImage(4, 4, QImage::Format_Grayscale8));
    QVERIFY(rig.Run("recognize", "mrz.*"));
    QCOMPARE(rig.events, (QStringList{"recognized", "idle"}));
    // The mask enables only the surviving engine's mrz.td1, nothing from the refused bundles.
    QCOMPARE(world.Sessions().back().enabled_types, std::vector<std::string>{"mrz.td1"});
  }

  void recognizeWithoutPictureOnlyReportsIdle() {
    TestWorld world;
    Rig rig(this, &world);
    QVERIFY(rig.Run("configure", Bundle("plain.zip", {"mrz.td1"})));
    QVERIFY(rig.Run("recognize", "mrz.*"));
    QCOMPARE(rig.events, QStringList{"idle"});
    // No picture was set, so no session is created and neither recognized nor failed is emitted.
    QVERIFY(world.Sessions().empty());
  }

  void recognizeHandsOverRgbOrGreyRows_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<int>("channels");
    // 5 pixels: rows padded to 16 bytes (RGB) and 8 bytes (grey), so a stride
    // taken as the bare row would shear the picture.
    QImage rgb(5, 3, QImage::Format_RGB888);
    QImage grey(5, 3, QImage::Format_Grayscale8);
    QImage argb(5, 3, QImage::Format_ARGB32);
    QImage indexed(5, 3, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 0), qRgb(1, 2, 3)});
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        // Each channel varies with position, so shifted or sheared bytes show up; for example x=2,
        // y=1 gives qRgb(81, 72, 237).
        const QRgb c = qRgb(x * 40 + y, y * 70 + x, 255 - x * y * 9);
        rgb.setPixel(x, y, c);
        argb.setPixel(x, y, c);
        grey.scanLine(y)[x] = static_cast<uchar>(x * 50 + y * 3);
        // The three palette entries cycle along rows and columns.
        indexed.setPixel(x, y, static_cast<uint>((x + y) % 3));
      }
    QTest::newRow("rgb888") << rgb << 3;
    QTest::newRow("grey8 stays one channel") << grey << 1;
    QTest::newRow("argb32 converted") << argb << 3;
    QTest::newRow("palette converted") << indexed << 3;
  }
  void recognizeHandsOverRgbOrGreyRows() {
    QFETCH(QImage, picture);
    QFETCH(int, channels);
    TestWorld world;
    Rig rig(this, &world);
    QVERIFY(rig.Run("configure", Bundle("plain.zip", {"mrz.td1"})));
    rig.worker->SetImage(picture);
    QVERIFY(rig.Run("recognize", "mrz.*"));
    QCOMPARE(rig.events, (QStringList{"recognized", "idle"}));
    QCOMPARE(world.Sessions().size(), size_t{1});
    const Seen seen = world.Sessions()[0];
    QCOMPARE(seen.width, 5);
    QCOMPARE(seen.height, 3);
    QCOMPARE(seen.channels, channels);
    // Expected bytes are packed rows with no padding, 5*3*channels bytes (45 for RGB, 15 for
    // grey); a grey pixel's red equals its grey level.
    std::vector<uint8_t> expected;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const QRgb c = picture.pixel(x, y);
        if (channels == 1)
          expected.push_back(static_cast<uint8_t>(qRed(c)));
        else
          expected.insert(expected.end(), {static_cast<uint8_t>(qRed(c)),
                                           static_cast<uint8_t>(qGreen(c)),
                                           static_cast<uint8_t>(qBlue(c))});
      }
    QCOMPARE(seen.pixels, expected);
  }

  void eachRequestHasItsOwnSessionAndErrorsLeaveAnEmptyResult() {
    TestWorld world;
    Rig rig(this, &world);
    QVERIFY(rig.Run("configure", Bundle("plain.zip", {"rus.sts.front", "rus.sts.back"})));
    std::map<std::string, StringField> fields;
    fields["vin"] = StringField("vin", "XTA21099", true, 0.9);
    world.SetResult(RecognitionResult(fields, {}, "rus.sts.front", {}, {}, true));
    rig.worker->SetImage(QImage(8, 2, QImage::Format_RGB888));

    QVERIFY(rig.Run("recognize", "rus.sts.*"));
    QCOMPARE(rig.worker->GetResult().GetDocumentType(), std::string("rus.sts.front"));
    QVERIFY(rig.Run("recognize", "rus.sts.*"));
    // Each recognize spawns a fresh session, so two requests leave two recorded sessions.
    QCOMPARE(world.Sessions().size(), size_t{2});
    // The mask expands to both sts types, in sorted order.
    QCOMPARE(world.Sessions()[1].enabled_types,
             (std::vector<std::string>{"rus.sts.back", "rus.sts.front"}));

    world.SetProcessError("the engine broke down");
    QVERIFY(rig.Run("recognize", "rus.sts.*"));
    QCOMPARE(rig.events, (QStringList{"failed", "idle"}));
    QCOMPARE(rig.warnings.back().first, QString("Ошибка распознавания"));
    QCOMPARE(rig.warnings.back().second, QString("the engine broke down"));
    // After a processing failure the earlier result is not kept: type and fields are empty.
    QCOMPARE(rig.worker->GetResult().GetDocumentType(), std::string());
    QVERIFY(rig.worker->GetResult().GetStringFields().empty());

    world.SetProcessError("");
    // A mask matching no configured type fails when the session is spawned, with the message
    // checked below.
    QVERIFY(rig.Run("recognize", "no.such.*"));
    QCOMPARE(rig.events, (QStringList{"failed", "idle"}));
    QCOMPARE(rig.warnings.back().second,
             QString("Failed to spawn session: At least one document type must be enabled in "
                     "settings"));
  }

  // The graphical thread hands over pictures and reads results and masks
  // while requests run; every request still ends with its idle().
  void directCallsDuringRequestsStayWhole() {
    TestWorld world;
    Rig rig(this, &world);
    QVERIFY(rig.Run("configure", Bundle("plain.zip", {"card.indent", "mrz.td1"})));
    rig.events.clear();
    QImage pictures[] = {QImage(64, 48, QImage::Format_ARGB32),
                         QImage(33, 17, QImage::Format_Grayscale8)};
    pictures[0].fill(Qt::cyan);
    pictures[1].fill(Qt::gray);
    constexpr int kRequests = 40;
    // All 40 requests are queued before any waiting, so the worker runs them back to back while
    // the loop below calls it directly.
    for (int i = 0; i < kRequests; ++i)
      QMetaObject::invokeMethod(rig.worker, "recognize", Q_ARG(QString, "card.*"));
    // Each pass swaps the picture, reads masks and result, then delivers queued signals; the pass
    // limit stops the loop if some idle never arrives.
    for (int i = 0; rig.events.count("idle") < kRequests && i < 100000; ++i) {
      rig.worker->SetImage(pictures[i % 2]);
      QCOMPARE(rig.worker->GetDocumentTypes(), (QStringList{"card.*", "mrz.*"}));
      // No result was set on the world, so every result read mid-request has no string fields.
      QVERIFY(rig.worker->GetResult().GetStringFields().empty());
      QCoreApplication::processEvents();
    }
    QCOMPARE(rig.events.count("idle"), kRequests);
    // Each session got one whole picture: the 64-wide ARGB one converted to 3 channels, or the
    // 33-wide grey one with 1; a width from one and channels from the other would mean a torn
    // handover.
    for (const Seen& seen : world.Sessions())
      QVERIFY((seen.width == 64 && seen.channels == 3) || (seen.width == 33 && seen.channels == 1));
  }
};

int main(int argc, char** argv) {
  // The application object exists before the test object, and IsolatedSettings is held for the
  // whole run.
  QApplication app(argc, argv);
  IsolatedSettings settings;
  WorkerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "worker_test.moc"
