/*
 * Loads bundle descriptions, either a JSON file in a folder or a zip archive, through
 * RecognitionEngineImpl with a fake engine factory. The factory records into a shared FakeWorld
 * which configs were read and how many engines were built. Each test writes its files into a fresh
 * folder named after the test, loads them, and then checks that record, the session settings drawn
 * from the bundle, or the text of the error thrown. A lazy engine's config is read only when a
 * session is spawned with one of its document types enabled.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/adapters/recognition_engine.h"
#include "engine/adapters/recognition_engine_impl.h"
#include "fake_engine.h"
#include "tests/support/zip_bundle.h"
#include "tests/support/error_of.h"

namespace {

using namespace vl::zorvek;
using zv_test::FakeFactory;
using zv_test::BuildZip;
using zv_test::ErrorOf;
using zv_test::FakeWorld;
namespace fs = std::filesystem;

using zv_test::WriteFile;

// Engines listed deliberately out of name order: "passport" before "card".
const char kBundle[] = R"({
  // comments are allowed
  "common_options": {"a": "1", "sessionTimeout": "5"},
  "engines": {
    "passport": {"type": "fake", "path": "passport/config.json",
                 "doctypes": ["rus.passport.national"], "options": {}, "lazy_config": true},
    "card": {"type": "fake", "path": "card.json", "doctypes": ["card.embossed", "card.indent"],
             "options": {"a": "2", "b": "3"}}
  }
})";

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder, and anything left there by an earlier run is removed before
    // the folder is made again.
    dir_ =
        fs::current_path() /
        ("bundle_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every engine the factory builds reports into world_, so tests read what was loaded from world_
  // rather than from the engine.
  std::unique_ptr<RecognitionEngineImpl> Load(const fs::path& path) {
    return std::make_unique<RecognitionEngineImpl>(path.string(), FakeFactory(&world_));
  }

  fs::path dir_;
  FakeWorld world_;
};

TEST_F(BundleTest, FolderBundleResolvesPathsAgainstTheDescriptionAndDefersLazyEngines) {
  // The description lies in cfg/, so "card.json" and "passport/config.json" can only be found if
  // they are resolved against that folder and not the working directory.
  WriteFile(dir_ / "cfg/bundle.json", kBundle);
  WriteFile(dir_ / "cfg/card.json", "card config");
  WriteFile(dir_ / "cfg/passport/config.json", "passport config");
  const auto engine = Load(dir_ / "cfg/bundle.json");

  EXPECT_EQ(world_.configs["card"], "card config");
  EXPECT_EQ(world_.init_calls.count("passport"), 0u);  // lazy: not read yet

  const std::unique_ptr<SessionSettings> settings(engine->CreateSessionSettings());
  // One list per engine in file order, not name order.
  EXPECT_EQ(settings->GetSupportedDocumentTypes(),
            (std::vector<std::vector<std::string>>{{"rus.passport.national"},
                                                   {"card.embossed", "card.indent"}}));
  EXPECT_TRUE(settings->GetEnabledDocumentTypes().empty());
  // Common options get the "common." prefix and each engine's options get "<engine>." as prefix,
  // so the two values of "a" stay apart; passport's empty options add no key.
  EXPECT_EQ(
      settings->GetOptions(),
      (std::map<std::string, std::string>{
          {"card.a", "2"}, {"card.b", "3"}, {"common.a", "1"}, {"common.sessionTimeout", "5"}}));

  // The wildcard matches passport's only document type, so spawning a session is what makes the
  // lazy engine read its config.
  settings->AddEnabledDocumentTypes("rus.passport.*");
  std::unique_ptr<RecognitionSession> session(engine->SpawnSession(*settings, nullptr));
  EXPECT_EQ(world_.configs["passport"], "passport config");
}

TEST_F(BundleTest, ZipBundleReadsEveryFileFromTheArchive) {
  const std::string bytes = BuildZip({{"zorvek.json", kBundle},
                                      {"card.json", "card from zip"},
                                      {"passport/config.json", "passport from zip"}});
  WriteFile(dir_ / "bundle.zip", bytes);
  const auto engine = Load(dir_ / "bundle.zip");
  EXPECT_EQ(world_.configs["card"], "card from zip");

  // The lazy engine reads from the archive held in memory, not from disk.
  fs::remove(dir_ / "bundle.zip");
  const std::unique_ptr<SessionSettings> settings(engine->CreateSessionSettings());
  settings->AddEnabledDocumentTypes("rus.passport.national");
  std::unique_ptr<RecognitionSession> session(engine->SpawnSession(*settings, nullptr));
  EXPECT_EQ(world_.configs["passport"], "passport from zip");
}

TEST_F(BundleTest, ContainerErrors) {
  // Only a lower-case "zip" extension names an archive.
  WriteFile(dir_ / "bundle.ZIP", BuildZip({{"zorvek.json", kBundle}}));
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              Load(dir_ / "bundle.ZIP");
            }).rfind("Failed to parse bundle config: ", 0),
            0u);
  WriteFile(dir_ / "junk.zip", "not an archive");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Load(dir_ / "junk.zip"); }),
            "Failed to open archive from buffer");
  // An archive without a zorvek.json member is refused, and the message names the missing member.
  WriteFile(dir_ / "empty.zip", BuildZip({{"other.json", "{}"}}));
  EXPECT_NE(ErrorOf<std::runtime_error>([&] { Load(dir_ / "empty.zip"); }).find("zorvek.json"),
            std::string::npos);
  EXPECT_NE(ErrorOf<std::runtime_error>([&] { Load(dir_ / "absent.json"); }).find("absent.json"),
            std::string::npos);
}

TEST_F(BundleTest, DescriptionErrorsCarryThePrefix) {
  struct Case {
    const char* json;
    const char* message;
  };
  const std::string prefix = "Failed to parse bundle config: ";
  // A missing object such as common_options or options is reported as a non-object node, and a
  // missing doctypes array as a non-array node.
  const Case cases[] = {
      {R"({"engines": {}})", "non-object nodes has no key-childs"},
      {R"([])", "non-object nodes has no key-childs"},
      {R"({"common_options": {"a": 1}, "engines": {}})", "node not a string"},
      {R"({"common_options": {}, "engines": {"e": {"path": "p", "doctypes": [], "options": {}}}})",
       "node not a string"},
      // "type" is read before "doctypes": its error wins.
      {R"({"common_options": {}, "engines": {"e": {"type": 1, "path": "p", "options": {}}}})",
       "node not a string"},
      {R"({"common_options": {}, "engines": {"e": {"type": "t", "path": "p", "options": {}}}})",
       "non-array nodes cannot fill vectors"},
      {R"({"common_options": {}, "engines": {"e": {"type": "t", "path": "p", "doctypes": [1],
           "options": {}}}})",
       "trash in array"},
      {R"({"common_options": {}, "engines": {"e": {"type": "t", "path": "p", "doctypes": []}}})",
       "non-object nodes has no key-childs"},
      {R"({"common_options": {}, "engines": {"e": {"type": "t", "path": "p", "doctypes": [],
           "options": {"x": true}}}})",
       "node not a string"},
      {R"({"common_options": {}, "engines": {"e": {"type": "t", "path": "p", "doctypes": [],
           "options": {}, "lazy_config": "yes"}}})",
       "node not a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteFile(dir_ / "bundle.json", c.json);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Load(dir_ / "bundle.json"); }), prefix + c.message);
  }
  // None of the malformed descriptions got as far as building an engine.
  EXPECT_EQ(world_.engines_created, 0);

  // The description is cut off mid-object, so only the prefix is checked and the parser's own
  // wording is left free.
  WriteFile(dir_ / "bundle.json", "{\"common_options\": ");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Load(dir_ / "bundle.json"); }).rfind(prefix, 0), 0u);
}

TEST_F(BundleTest, DuplicateEngineNameIsRefusedBeforeAnyEngineIsBuilt) {
  WriteFile(dir_ / "bundle.json", R"({"common_options": {}, "engines": {
      "mrz": {"type": "fake", "path": "a", "doctypes": ["mrz.td1"], "options": {}},
      "mrz": {"type": "fake", "path": "b", "doctypes": ["mrz.td2"], "options": {}}}})");
  // The two "mrz" keys are refused as invalid_argument, with the name in the message, before
  // either engine is built.
  const std::string message = ErrorOf<std::invalid_argument>([&] { Load(dir_ / "bundle.json"); });
  EXPECT_NE(message.find("mrz"), std::string::npos) << message;
  EXPECT_EQ(world_.engines_created, 0);
}

TEST_F(BundleTest, SettingsCopiesAreIndependent) {
  WriteFile(dir_ / "bundle.json", kBundle);
  // An empty card config is enough for the fake engine, and the lazy passport config is never
  // read, so it is not written.
  WriteFile(dir_ / "card.json", "");
  const auto engine = Load(dir_ / "bundle.json");
  // Each CreateSessionSettings call returns its own copy: enabling types or editing options in one
  // leaves the next at the bundle's values.
  const std::unique_ptr<SessionSettings> first(engine->CreateSessionSettings());
  first->AddEnabledDocumentTypes("card.*");
  first->GetOptions()["common.a"] = "changed";
  const std::unique_ptr<SessionSettings> second(engine->CreateSessionSettings());
  EXPECT_TRUE(second->GetEnabledDocumentTypes().empty());
  EXPECT_EQ(second->GetOption("common.a"), "1");
}

// The public engine with the real adapters: a type is only ever the exact
// name of one.
TEST_F(BundleTest, RealAdaptersChosenByExactType) {
  // Builds a description with a single engine "x" of the given type; because it is lazy, the
  // absent x.json is never read and the type check alone decides the error.
  const auto bundle = [](const std::string& type, bool lazy) {
    return R"({"common_options": {}, "engines": {"x": {"type": ")" + type +
           R"(", "path": "x.json", "doctypes": ["t"], "options": {}, "lazy_config": )" +
           (lazy ? "true" : "false") + "}}}";
  };
  for (const char* type : {"Zorvek_engine", "zorvek", "passport_engine "}) {
    WriteFile(dir_ / "bundle.json", bundle(type, true));
    EXPECT_EQ(
        ErrorOf<std::invalid_argument>([&] { RecognitionEngine((dir_ / "bundle.json").string()); }),
        std::string("Unknown type in InternalRecognitionEngine::Create(): ") + type);
  }
}

}  // namespace
