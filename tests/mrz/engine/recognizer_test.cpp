/*
 * Tests the MRZ recogniser's session life cycle as seen through its callbacks. A Log object turns
 * each callback into one string, so a test can check the exact order of events. Settings are
 * loaded from engine files written into an in-memory folder, and every recogniser gets the same
 * fixed year function. Snapshots are only accepted between InitializeSession and TerminateSession.
 * The tests check three things: bad images or regions are refused with no callback, server mode
 * reports a rejection only after its last attempt, and result counting restarts with each session
 * start.
 */
#include "mrz/engine/recognizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mrz/engine/engine_settings.h"
#include "tests/mrz/engine/engine_fixture.h"
#include "tests/support/memory_files.h"

namespace {

using mrz_engine_test::EngineFiles;
using mrz_engine_test::EngineOptions;

// Logs the recogniser's own callbacks.
class Log : public MRZCORE::SessionCallbacks {
 public:
  // Each callback appends a short tag, except the rejection callback, which appends its reason
  // text as it is, so a test can compare the reason directly.
  void OnSegmentationResult(const MRZCORE::CharRectLines&) override { events.push_back("cut"); }
  void OnResultRectangles(const MRZCORE::CharRectLines&) override { events.push_back("rects"); }
  void OnSnapshotRejected(const std::string& reason) override { events.push_back(reason); }
  void OnSnapshotProcessed() override { events.push_back("processed"); }
  void OnResult(const MRZCORE::MrzInternalResult& result, bool final) override {
    // The document type text, with " final" appended when the recogniser marks the result final,
    // e.g. "Passport final"; ResultsCountFromTheLastSessionStart filters on this prefix.
    events.push_back(result.doc_type.text + (final ? " final" : ""));
  }
  std::vector<std::string> events;
};

// The engine json and its companion files exist only inside this in-memory folder, so the settings
// are built while the folder is still alive.
MRZCORE::EngineSettings SettingsOf(const EngineOptions& options) {
  zv_test::MemoryFolder folder(EngineFiles(options), "");
  return MRZCORE::EngineSettings(JoinFilePath(folder.path, "mrzcore_engine.json"));
}

// Passed as the recogniser's year source, so every run sees the same year.
int Year2017() { return 2017; }

TEST(Recognizer, RefusesCallsOutsideASessionAndRegionsOutsideThePicture) {
  MRZCORE::Recognizer recognizer(SettingsOf({}), Year2017);
  const zv_test::TestImage picture = zv_test::TestImage::Filled(TYP_UINT8, 100, 50, 1, 3, 200);
  Log log;
  // Before any InitializeSession even a valid whole-picture snapshot gets BAD_STATE, not a
  // reading.
  EXPECT_EQ(recognizer.ProcessSnapshot(&picture.img, {0, 0, 100, 50}), BAD_STATE);

  const MrzSessionSettings session = mrz_engine_test::Td3Session();
  double aspect = 0.0;
  // The aspect out-parameter is passed here; the other tests pass nullptr for it.
  ASSERT_EQ(recognizer.InitializeSession(session, &aspect, &log), 0);
  // The same image header with its pixel pointer cleared, so only the missing pixels make it
  // invalid.
  RaxImg no_pixels = picture.img;
  no_pixels.pScan0 = nullptr;
  struct Case {
    const char* name;
    const RaxImg* image;
    vl::rect2<int> roi;
  };
  // The picture is 100 x 50 and each sized region is 10 x 10, so x = 91 ends at 101 and y = 41
  // ends at 51, one past each edge; in the last case x + width = 1 + 2147483647 does not fit in
  // int32.
  const Case cases[] = {
      {"null image", nullptr, {0, 0, 10, 10}},
      {"no pixels", &no_pixels, {0, 0, 10, 10}},
      {"zero width", &picture.img, {0, 0, 0, 10}},
      {"zero height", &picture.img, {0, 0, 10, 0}},
      {"negative x", &picture.img, {-1, 0, 10, 10}},
      {"negative y", &picture.img, {0, -1, 10, 10}},
      {"beyond the right edge", &picture.img, {91, 0, 10, 10}},
      {"beyond the foot", &picture.img, {0, 41, 10, 10}},
      {"an end past int32", &picture.img, {1, 0, 2147483647, 10}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recognizer.ProcessSnapshot(c.image, c.roi), BAD_ARGS) << c.name;
  // A refused snapshot fires no callback at all, not even a rejection.
  EXPECT_TRUE(log.events.empty());

  EXPECT_EQ(recognizer.TerminateSession(), 0);
  // After TerminateSession the recogniser is back outside a session and refuses snapshots as it
  // did before the first start.
  EXPECT_EQ(recognizer.ProcessSnapshot(&picture.img, {0, 0, 100, 50}), BAD_STATE);
  EXPECT_TRUE(log.events.empty());
}

TEST(Recognizer, ServerModeRejectsOnlyAfterTheLastAttempt) {
  // One sub-window the size of the region and two angles: 2 windows x 3
  // angles x 2 passes. Digits segment but are no MRZ, so every attempt
  // gives up until the last one, which alone reports.
  EngineOptions options;
  // Server mode is switched on in both the engine files and the session settings.
  options.server_mode = true;
  options.alphas = "[10, -10]";
  options.subwindows = "[[1.0, 1.0, 1, 1]]";
  MRZCORE::Recognizer recognizer(SettingsOf(options), Year2017);
  MrzSessionSettings session = mrz_engine_test::Td3Session();
  const bool on = true;
  session.SetServerModeEnabled(on);
  Log log;
  ASSERT_EQ(recognizer.InitializeSession(session, nullptr, &log), 0);

  const mrz_engine_test::Frame frame =
      mrz_engine_test::DrawTd3Frame({std::string(44, '7'), std::string(44, '3')});
  ASSERT_EQ(recognizer.ProcessSnapshot(&frame.image.img, frame.zone), 0);
  ASSERT_GE(log.events.size(), 3u);
  // The last two events are "processed" and then the rejection reason; everything before them is
  // per-attempt output.
  EXPECT_EQ(log.events[log.events.size() - 2], "processed");
  const std::vector<std::string> attempts(log.events.begin(), log.events.end() - 2);
  EXPECT_LE(attempts.size(), 12u);
  // The upright zone and its half turn both cut in each window.
  EXPECT_GE(attempts.size(), 4u);
  for (const std::string& e : attempts) EXPECT_EQ(e, "cut");
  // The reason is the last attempt's: the window turned by -10 degrees no
  // longer holds the zone's two lines, while the upright attempts ended in
  // post-processing.
  EXPECT_EQ(log.events.back(), "rejected at segmentation phase");
}

TEST(Recognizer, ResultsCountFromTheLastSessionStart) {
  EngineOptions options;
  options.integrations_count = 2;
  MRZCORE::Recognizer recognizer(SettingsOf(options), Year2017);
  const MrzSessionSettings session = mrz_engine_test::Td3Session();
  const mrz_engine_test::Frame frame = mrz_engine_test::DrawTd3Frame();
  Log log;
  // Two session starts on one recogniser, each with three snapshots of the same readable frame.
  for (int start = 0; start < 2; ++start) {
    ASSERT_EQ(recognizer.InitializeSession(session, nullptr, &log), 0);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(recognizer.ProcessSnapshot(&frame.image.img, frame.zone), 0);
  }
  std::vector<std::string> results;
  for (const std::string& e : log.events)
    if (e.rfind("Passport", 0) == 0) results.push_back(e);
  // With integrations_count 2 the first result of a session is not final and later ones are; the
  // repeated pattern shows the second InitializeSession reset the count instead of carrying on
  // from the first session.
  EXPECT_EQ(results, (std::vector<std::string>{"Passport", "Passport final", "Passport final",
                                                "Passport", "Passport final",
                                                "Passport final"}));
}

}  // namespace
