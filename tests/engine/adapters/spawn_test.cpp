/*
 * Tests how RecognitionEngineImpl handles an engine bundle: choosing the single engine for a
 * session's enabled types, reporting errors, merging options, initialising lazy engines and
 * deactivating older sessions. SetUp writes the bundle and one config file per engine, each
 * holding the engine's name, into a per-test folder. It then builds the engine with a FakeFactory
 * that records into a FakeWorld. The world counts init calls and keeps each engine's config text
 * and session options, and its fail flags make init or spawn throw, which lets the tests observe
 * every step without a real recognizer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/adapters/recognition_engine_impl.h"
#include "fake_engine.h"
#include "tests/support/error_of.h"

namespace {

using namespace vl::zorvek;
using zv_test::ErrorOf;
using zv_test::FakeFactory;
using zv_test::FakeWorld;
namespace fs = std::filesystem;

// Engines "mrz", "passport" and "both" (which sorts first and holds one type
// of each), "Upper" (upper case sorts before lower case), "empty" without
// types and the lazy "lazy".
const char kBundle[] = R"({
  "common_options": {"mode": "common", "shared": "all"},
  "engines": {
    "mrz": {"type": "fake", "path": "mrz.cfg", "doctypes": ["mrz.mrp", "mrz.td1"],
            "options": {"mode": "mrz", "only": "m"}},
    "passport": {"type": "fake", "path": "passport.cfg", "doctypes": ["rus.passport.national"],
                 "options": {"mode": "passport"}},
    "both": {"type": "fake", "path": "both.cfg", "doctypes": ["mrz.td1", "card.indent"],
             "options": {}},
    "Upper": {"type": "fake", "path": "upper.cfg", "doctypes": ["card.indent", "x.upper"],
              "options": {}},
    "empty": {"type": "fake", "path": "empty.cfg", "doctypes": [], "options": {}},
    "lazy": {"type": "fake", "path": "lazy.cfg", "doctypes": ["lazy.doc"], "options": {},
             "lazy_config": true}
  }
})";

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::current_path() /
        ("spawn_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bundle.json") << kBundle;
    // The file names are lower case and match the bundle's paths, including "upper.cfg" for the
    // engine "Upper".
    for (const char* name : {"mrz", "passport", "both", "upper", "empty", "lazy"})
      std::ofstream(dir_ / (std::string(name) + ".cfg")) << name;
    // Building the engine initialises every engine that is not lazy, so later counts start from 1
    // for those.
    engine_ = std::make_unique<RecognitionEngineImpl>((dir_ / "bundle.json").string(),
                                                      FakeFactory(&world_));
  }
  void TearDown() override {
    // The engine is released before its folder is deleted.
    engine_.reset();
    fs::remove_all(dir_);
  }

  std::unique_ptr<SessionSettings> Settings(const std::vector<std::string>& masks) {
    std::unique_ptr<SessionSettings> settings(engine_->CreateSessionSettings());
    for (const std::string& mask : masks) settings->AddEnabledDocumentTypes(mask);
    return settings;
  }
  std::unique_ptr<RecognitionSession> Spawn(const std::vector<std::string>& masks) {
    // The settings are a temporary that dies once the session is spawned, and no reporter is
    // given.
    return engine_->SpawnSession(*Settings(masks), nullptr);
  }

  fs::path dir_;
  FakeWorld world_;
  std::unique_ptr<RecognitionEngineImpl> engine_;
};

TEST_F(SpawnTest, ChoosesTheFirstEngineInNameOrderThatSupportsEveryEnabledType) {
  struct Case {
    std::vector<std::string> masks;
    const char* engine;  // nullptr: no single engine
  };
  // Names compare by byte, so "Upper" < "both" < "mrz" < "passport", and the first engine
  // supporting every enabled type wins. "mrz.*" enables both mrz types, and only "mrz" holds both.
  const Case cases[] = {
      {{"mrz.mrp"}, "mrz"},
      {{"mrz.*"}, "mrz"},          // both mrz types
      {{"mrz.td1"}, "both"},       // "both" < "mrz"
      {{"card.indent"}, "Upper"},  // "U" < "b"
      {{"mrz.td1", "card.indent"}, "both"},
      {{"rus.passport.national"}, "passport"},
      {{"mrz.mrp", "rus.passport.national"}, nullptr},  // split across engines
      {{"mrz.mrp", "card.indent"}, nullptr},
      {{"no.such.*"}, nullptr},  // a mask that enables nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks.front());
    const std::unique_ptr<SessionSettings> settings = Settings(c.masks);
    if (c.engine) {
      EXPECT_EQ(engine_->SelectEngine(*settings).GetName(), c.engine);
    } else {
      EXPECT_THROW(engine_->SelectEngine(*settings), std::runtime_error);
    }
  }
}

TEST_F(SpawnTest, ErrorsBeforeTheAdapterSpawnsNothing) {
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Spawn({}); }),
            "Failed to spawn session: At least one document type must be enabled in settings");
  // The error lists the enabled types and then every engine in name order, each with its types in
  // bundle order.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              Spawn({"mrz.mrp", "rus.passport.national"});
            }),
            "Failed to spawn session: "
            "Found no single engine that supports settings-enabled document types:\n"
            "[mrz.mrp, rus.passport.national]\n"
            "You can't specify document types that belong to different engines.\n"
            "Engines and their supported document types for your bundle:\n"
            "Upper: [card.indent, x.upper]\n"
            "both: [mrz.td1, card.indent]\n"
            "empty: []\n"
            "lazy: [lazy.doc]\n"
            "mrz: [mrz.mrp, mrz.td1]\n"
            "passport: [rus.passport.national]\n");
  // Neither failure reached the factory, so no session options were recorded.
  EXPECT_TRUE(world_.session_options.empty());
}

TEST_F(SpawnTest, SessionOptionsAreTheEnginesOwnWithCommonFallback) {
  Spawn({"mrz.mrp"});
  Spawn({"rus.passport.national"});
  Spawn({"card.indent"});
  using Options = std::map<std::string, std::string>;
  // An engine's own options are merged over the common ones, so "mode" comes from the engine,
  // while "Upper", which has no options, takes every common value.
  EXPECT_EQ(world_.session_options["mrz"],
            (Options{{"mode", "mrz"}, {"only", "m"}, {"shared", "all"}}));
  // "passport" sorts after "common", "Upper" before it: the engine wins either way.
  EXPECT_EQ(world_.session_options["passport"], (Options{{"mode", "passport"}, {"shared", "all"}}));
  EXPECT_EQ(world_.session_options["Upper"], (Options{{"mode", "common"}, {"shared", "all"}}));
}

TEST_F(SpawnTest, HostOptionsReachOnlyTheirEngine) {
  std::unique_ptr<SessionSettings> settings = Settings({"card.indent"});
  // Host options prefixed with an engine name and a dot apply only to that engine, with the prefix
  // stripped. They override both engine and common values, and "Upper." yields the empty key.
  settings->GetOptions()["Upper.mode"] = "upper";
  settings->GetOptions()["mrz.extra"] = "x";
  settings->GetOptions()["Upper."] = "bare";
  engine_->SpawnSession(*settings, nullptr);
  EXPECT_EQ(
      world_.session_options["Upper"],
      (std::map<std::string, std::string>{{"", "bare"}, {"mode", "upper"}, {"shared", "all"}}));
  // The caller's settings are only read.
  EXPECT_EQ(settings->GetOption("Upper.mode"), "upper");
  EXPECT_EQ(settings->GetOptions().count("mode"), 0u);
}

TEST_F(SpawnTest, LazyEngineIsInitialisedAtItsFirstSpawnOnly) {
  EXPECT_EQ(world_.init_calls["mrz"], 1);
  EXPECT_EQ(world_.init_calls["lazy"], 0);
  Spawn({"mrz.mrp"});
  EXPECT_EQ(world_.init_calls["lazy"], 0);

  world_.fail_init["lazy"] = true;
  // An init failure reaches the caller with its own message, not wrapped in the spawn prefix.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Spawn({"lazy.doc"}); }), "fake init failed: lazy");
  world_.fail_init["lazy"] = false;
  Spawn({"lazy.doc"});  // tried again
  // The failed attempt counts as well: one failed init plus one successful init make 2.
  EXPECT_EQ(world_.init_calls["lazy"], 2);
  EXPECT_EQ(world_.configs["lazy"], "lazy");
  Spawn({"lazy.doc"});
  EXPECT_EQ(world_.init_calls["lazy"], 2);
}

TEST_F(SpawnTest, NewestSessionDeactivatesTheEarlierOneOfTheSameEngineOnly) {
  uint8_t pixels[4] = {1, 2, 3, 4};
  const auto process = [&](RecognitionSession& session) {
    // A 2 x 2 one-channel picture with a stride of 2 fits exactly in the 4 bytes.
    session.ProcessSnapshot(pixels, 4, 2, 2, 2, 1, kOrientationUpright);
  };
  std::unique_ptr<RecognitionSession> first = Spawn({"mrz.mrp"});
  std::unique_ptr<RecognitionSession> other = Spawn({"rus.passport.national"});
  process(*first);
  // Its types resolve to "mrz", the same engine as first, so first becomes inactive while other,
  // from "passport", stays active.
  std::unique_ptr<RecognitionSession> second = Spawn({"mrz.td1", "mrz.mrp"});
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { process(*first); }),
            "Called method of inactive session (ProcessSnapshot for session of type 'fake')");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { first->Reset(); }),
            "Called method of inactive session (Reset for session of type 'fake')");
  process(*second);
  process(*other);
  second->Reset();

  // Destroying the newest does not bring the older one back.
  second.reset();
  EXPECT_THROW(process(*first), std::runtime_error);

  // A failing spawn still deactivates, and reports the engine.
  std::unique_ptr<RecognitionSession> third = Spawn({"mrz.mrp"});
  world_.fail_spawn["mrz"] = true;
  // The spawn from mrz fails, yet the earlier mrz session is deactivated anyway.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Spawn({"mrz.mrp"}); }),
            "Failed to spawn session from engine mrz (exception thrown): fake spawn failed");
  EXPECT_THROW(process(*third), std::runtime_error);
  process(*other);

  // Sessions outlive their engine.
  engine_.reset();
  // Sessions keep working after their engine is destroyed.
  process(*other);
  other.reset();
  first.reset();
}

// Blocks the processing call in its last callback until released.
class BlockingReporter : public ResultReporterInterface {
 public:
  void SnapshotRejected() override {}
  void DocumentMatched(const std::vector<MatchResult>&) override {}
  void DocumentSegmented(const std::vector<SegmentationResult>&) override {}
  void SnapshotProcessed(const RecognitionResult&) override {
    entered.set_value();
    release.get_future().wait();
  }
  void SessionEnded() override {}
  std::promise<void> entered;
  std::promise<void> release;
};

TEST_F(SpawnTest, SpawnWaitsForTheEarlierSessionsRunningSnapshot) {
  BlockingReporter reporter;
  std::unique_ptr<RecognitionSession> first =
      engine_->SpawnSession(*Settings({"mrz.mrp"}), &reporter);
  uint8_t pixels[4] = {1, 2, 3, 4};
  // Run on another thread so the test thread can spawn while processing sits blocked in
  // SnapshotProcessed.
  std::future<RecognitionResult> processing = std::async(std::launch::async, [&] {
    return first->ProcessSnapshot(pixels, 4, 2, 2, 2, 1, kOrientationUpright);
  });
  reporter.entered.get_future().wait();
  std::atomic<bool> spawned{false};
  std::unique_ptr<RecognitionSession> second;
  std::thread spawner([&] {
    second = Spawn({"mrz.mrp"});
    spawned = true;
  });
  // The 100 ms sleep gives the spawner time to finish if nothing were holding it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(spawned);  // held by the running snapshot's mutex
  reporter.release.set_value();
  EXPECT_NO_THROW(processing.get());  // finishes with the flag it found
  spawner.join();
  EXPECT_TRUE(spawned);
  // Once the spawn completes, the first session is inactive and refuses further snapshots.
  EXPECT_THROW(first->ProcessSnapshot(pixels, 4, 2, 2, 2, 1, kOrientationUpright),
               std::runtime_error);
}

}  // namespace
