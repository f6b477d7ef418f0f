/*
 * Tests the zorvek engine adapter from the outside. Each test writes a bundle description to its
 * own folder. The description names one engine "zv" of type zorvek_engine. The recogniser
 * configuration is written beside it or packed into zip archives. RecognitionEngine then loads the
 * bundle. Sessions are spawned from the engine's settings with an enabled-type mask and options.
 * Each snapshot is fed from one fixed byte picture. Results are compared with the recogniser run
 * directly on the same files. HostReporter's call string shows the order of callbacks. Further
 * tests cover a scripted field read, buffer bounds, configuration and spawn errors, and a failed
 * reinitialisation.
 */
#include "engine/adapters/zorvek_internal_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "docrec/recognizer_engine.h"
#include "engine/adapters/recognition_engine.h"
#include "engine/adapters/recognition_engine_impl.h"
#include "buffer_cases.h"
#include "host_reporter.h"
#include "tests/docrec/data_recognizer_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"
#include "tests/support/zip_bundle.h"

namespace {

using namespace vl::zorvek;
using zv_test::ErrorOf;
using zv_test::HostReporter;
using zv_test::TestImage;
namespace fs = std::filesystem;

using zv_test::WriteFile;

// A recogniser configuration: one document "card" with a 60 x 40 template
// "card_front" that the "dummy" finder reports at fixed fractions of
// whatever picture (the region of interest) it is shown.
std::map<std::string, std::string> RecognizerFiles() {
  // The quad fractions are of the region the finder is shown. For a 120 x 80 region they alone
  // would put the corners at x 30 and 90 and y 10 and 70. The direct run below checks that the
  // first x is not that bare 30.
  return {
      {"zorvek.json", R"({"documents": "docs.json", "tplfinder": "finder.json"})"},
      {"docs.json", R"({"card": {"templates": {"card_front": {"size": [60, 40], "zones": {}}}}})"},
      {"finder.json", R"({"type": "dummy", "settings": {"set_type": true,
          "doc_type": "card_front", "set_quad": true,
          "doc_quad": [[0.25, 0.125], [0.75, 0.125], [0.75, 0.875], [0.25, 0.875]]}})"},
  };
}

// The bundle path is relative to the description file. The default type list includes "passport",
// which the recogniser's documents do not describe. That lets a "passport" mask get past the
// bundle and be refused by the recogniser itself.
std::string Description(const std::string& path,
                        const std::string& doctypes = R"(["card", "passport"])") {
  return R"({"common_options": {}, "engines": {"zv": {"type": "zorvek_engine", "path": ")" + path +
         R"(", "doctypes": )" + doctypes + R"(, "options": {}}}})";
}

// Every test works in a folder of its own, removed again in TearDown, and shares one picture for
// all its snapshots.
class ZorvekAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder after the test keeps tests from reading each other's files. Removing it
    // first drops anything an aborted earlier run left behind.
    dir_ =
        fs::current_path() /
        ("zorvek_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The recogniser's files in a folder beside the description.
  std::string FolderBundle() {
    for (const auto& file : RecognizerFiles())
      WriteFile(dir_ / "engines/card" / file.first, file.second);
    WriteFile(dir_ / "bundle.json", Description("engines/card/zorvek.json"));
    return (dir_ / "bundle.json").string();
  }

  // Options are set under the key as given, so a recogniser option needs the engine's prefix, as
  // in "zv.extractTemplateImages". The settings object is freed once SpawnSession has returned.
  // The caller owns the returned session.
  static std::unique_ptr<RecognitionSession> Spawn(
      RecognitionEngine& engine, const std::string& mask, ResultReporterInterface* reporter,
      const std::map<std::string, std::string>& options = {}) {
    const std::unique_ptr<SessionSettings> settings(engine.CreateSessionSettings());
    settings->AddEnabledDocumentTypes(mask);
    for (const auto& option : options) settings->GetOptions()[option.first] = option.second;
    return std::unique_ptr<RecognitionSession>(engine.SpawnSession(*settings, reporter));
  }

  // The size passed is exactly height times stride, the bytes the picture spans, and the
  // orientation is always upright.
  RecognitionResult Snapshot(RecognitionSession& session, const Rectangle& roi) {
    return session.ProcessSnapshot(picture_.img.pScan0,
                                   static_cast<uint32_t>(picture_.height() * picture_.img.stride),
                                   picture_.width(), picture_.height(), picture_.img.stride,
                                   picture_.channels(), roi, kOrientationUpright);
  }

  fs::path dir_;
  // A 160 x 110 byte picture with three channels. The snapshot helper passes its own stride and
  // channel count.
  TestImage picture_ = TestImage::Random(TYP_UINT8, 160, 110, 3, 4, 9);
};

TEST_F(ZorvekAdapterTest, FolderAndZipBundlesPassTheRecognisersAnswerOn) {
  // The recogniser itself, on the same files, picture and region: the
  // adapter must hand its quadrangles on unchanged.
  const vl::rect2<int> region(10, 20, 120, 80);
  // Reading the same files from memory, with "zorvek.json" as the entry file, gives the reference
  // answer.
  const zorvek_internal::ZorvekRecognizerEngine direct(
      zv_test::Files(RecognizerFiles(), "zorvek.json"));
  zorvek_internal::RecognizerSessionSettings direct_settings = direct.GetDefaultSettings();
  const zorvek_internal::RecognitionResult expected =
      direct.CreateSession(direct_settings, nullptr)->ProcessSnapshot(&picture_.img, region);
  ASSERT_EQ(expected.GetMatchResults().size(), 1u);
  const vl::quad2<double>& quad = expected.GetMatchResults()[0].quadrangle;
  // Guards the setup: if the recogniser ignored the region's origin, equal corners below would not
  // show that the adapter keeps it.
  ASSERT_NE(quad[0].x, 0.25 * region.width);  // the region's origin is in it

  // The engine's archive inside the zipped bundle.
  const std::string zip_bundle = (dir_ / "bundle.zip").string();
  // The outer archive holds the description as "zorvek.json" and the recogniser's own archive as
  // "engines/card.zip". The path inside the description is read from the archive root.
  WriteFile(zip_bundle,
            zv_test::BuildZip({{"zorvek.json", Description("engines/card.zip")},
                               {"engines/card.zip", zv_test::BuildZip(RecognizerFiles())}}));
  // FolderBundle writes its files when the list is built, so both bundles exist before the first
  // pass.
  for (const std::string& bundle : {FolderBundle(), zip_bundle}) {
    SCOPED_TRACE(bundle);
    RecognitionEngine engine(bundle);
    HostReporter host;
    // A bundle option under the engine's name reaches the recogniser.
    const auto session = Spawn(engine, "card", &host, {{"zv.extractTemplateImages", "true"}});
    const RecognitionResult result =
        Snapshot(*session, Rectangle(region.x, region.y, region.width, region.height));
    EXPECT_EQ(result.GetDocumentType(), "card");
    ASSERT_EQ(result.GetMatchResults().size(), 1u);
    EXPECT_EQ(result.GetMatchResults()[0].template_type, "card_front");
    // Exact equality: any shift or scaling by the adapter would show here.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(result.GetMatchResults()[0].quadrangle.points[i].x, quad[i].x) << i;
      EXPECT_EQ(result.GetMatchResults()[0].quadrangle.points[i].y, quad[i].y) << i;
    }
    ASSERT_EQ(result.GetImageFields().count("card_front"), 1u);
    // The template picture has the template's size from docs.json, 60 x 40, not the region's size.
    EXPECT_EQ(result.GetImageFields().at("card_front").image.width, 60);
    EXPECT_EQ(result.GetImageFields().at("card_front").image.height, 40);
    EXPECT_EQ(host.calls, "matched segmented processed ");
    ASSERT_EQ(host.matches.size(), 1u);
    EXPECT_EQ(host.matches[0][0].quadrangle.points[2].y, quad[2].y);

    // Without the option the recogniser keeps no template picture.
    const auto plain = Spawn(engine, "card", nullptr);
    EXPECT_TRUE(Snapshot(*plain, Rectangle(0, 0, 160, 110)).GetImageFields().empty());
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { session->Reset(); }),
              "Called method of inactive session (Reset for session of type 'zorvek')");
  }
}

// A data zone read by the recogniser's scripted test components: the line
// holds two cells, which the OCR script reads by their width; the field is
// accepted and final at once.
std::map<std::string, std::string> ReadingFiles() {
  std::map<std::string, std::string> files = docrec_test::ComponentFiles();
  for (const auto& file : RecognizerFiles()) files["cfg/" + file.first] = file.second;
  files["cfg/zorvek.json"] = R"({"documents": "docs.json", "tplfinder": "finder.json",
      "data_recognizer": )" + docrec_test::RecognizerNode() +
                             "}";
  files["cfg/docs.json"] = R"({"card": {"templates": {"card_front": {"size": [60, 40], "zones": {
      "data": {"workflow": "data_recognizer", "rect": [0, 0, 60, 20],
               "fields": {"number": {"integrator": "ia"}}}}}},
      "expected_fields": ["number"]}})";
  return files;
}

// Scripts are looked up by name and kept between tests. Each one is reset before it is filled, so
// nothing from an earlier test carries over.
void ScriptReading() {
  docrec_test::VsgScript& zone = docrec_test::ScriptNamed<docrec_test::VsgScript>("zone");
  zone = docrec_test::VsgScript();
  vsg::FieldData number;
  number.confidence = 1.0;
  number.rect = vl::rect2<int>(2, 2, 20, 8);
  zone.fields = {{"number", number}};
  docrec_test::LsgScript& line = docrec_test::ScriptNamed<docrec_test::LsgScript>("line");
  line = docrec_test::LsgScript();
  line.cells = [](const RaxImg&) {
    vl::ocr::OcrString s;
    s.push_back(vl::ocr::OcrCell(vl::rect2<int>(0, 0, 3, 5), {{'?', 0.5, 0.0}}));
    s.push_back(vl::ocr::OcrCell(vl::rect2<int>(4, 0, 5, 5), {{'?', 0.5, 0.0}}));
    return s;
  };
  // Cells are told apart by width: the 3-wide cell gets '4' 0.2 and '9' 0.6, the 5-wide cell gets
  // only '2' with 0. After normalising, that reads "92".
  segm_test::Scripts()["ocr"] = [](const RaxImg* cell) -> segm_test::Variants {
    if (cell->width == 3) return {{'4', 0.2, 0.0}, {'9', 0.6, 0.0}};
    return {{'2', 0.0, 0.0}};
  };
  docrec_test::ScriptNamed<docrec_test::IntegratorScript>("ia") = {true, true, 0.0, 1.0, 1};
}

TEST_F(ZorvekAdapterTest, ReadsAFieldEndToEnd) {
  ScriptReading();
  for (const auto& file : ReadingFiles())
    WriteFile(dir_ / "engines/card" / file.first, file.second);
  WriteFile(dir_ / "bundle.json", Description("engines/card/cfg/zorvek.json"));
  RecognitionEngine engine((dir_ / "bundle.json").string());
  HostReporter host;
  const auto session = Spawn(engine, "card", &host);
  // Region (10, 20, 120, 80), the same as the first test, so the template sits away from the
  // snapshot's origin.
  const RecognitionResult result = Snapshot(*session, Rectangle(10, 20, 120, 80));

  EXPECT_EQ(result.GetDocumentType(), "card");
  EXPECT_TRUE(result.IsTerminal());
  const StringField& number = result.GetStringField("number");
  EXPECT_TRUE(number.IsAccepted());
  EXPECT_EQ(number.GetUtf8Value(), "92");
  ASSERT_EQ(number.chars.size(), 2u);
  // 0.2 and 0.6 arrive normalised and best first; an all-zero cell stays 0.
  ASSERT_EQ(number.chars[0].variants.size(), 2u);
  // Traced: 0.2 + 0.6 = 0.8, so '9' gets 0.6 / 0.8 = 0.75 and '4' gets 0.2 / 0.8 = 0.25. The best
  // comes first.
  EXPECT_DOUBLE_EQ(number.chars[0].variants[0].confidence, 0.75);
  EXPECT_DOUBLE_EQ(number.chars[0].variants[1].confidence, 0.25);
  EXPECT_EQ(number.chars[1].variants[0].confidence, 0.0);
  // The field's zone in snapshot coordinates, as the recogniser put it.
  ASSERT_EQ(result.GetSegmentationResults().size(), 1u);
  EXPECT_EQ(result.GetSegmentationResults()[0].count("number"), 1u);
  // The data zone makes the result terminal, and the reporter sees that on the processed call.
  EXPECT_EQ(host.calls, "matched segmented processed(terminal) ");
  ASSERT_EQ(host.results.size(), 1u);
  EXPECT_EQ(host.results[0].GetStringField("number").GetUtf8Value(), "92");
}

TEST_F(ZorvekAdapterTest, SnapshotBufferIsReadOnlyWithinItsSize) {
  // A plain folder bundle is enough here; only the session's handling of the snapshot buffer is
  // checked.
  RecognitionEngine engine(FolderBundle());
  const auto session = Spawn(engine, "card", nullptr);
  zv_test::ExpectSnapshotBufferBounded(*session);
}

TEST_F(ZorvekAdapterTest, ConfigurationAndSpawnErrors) {
  // Only a lower-case "zip" names an archive: "ZIP" is read as the JSON file.
  for (const auto& file : RecognizerFiles()) WriteFile(dir_ / "engines" / file.first, file.second);
  WriteFile(dir_ / "engines/config.ZIP", RecognizerFiles().at("zorvek.json"));
  WriteFile(dir_ / "bundle.json", Description("engines/config.ZIP"));
  RecognitionEngine engine((dir_ / "bundle.json").string());
  // A snapshot that finds "card" shows that "config.ZIP" was loaded as plain JSON.
  EXPECT_EQ(Snapshot(*Spawn(engine, "card", nullptr), Rectangle(0, 0, 160, 110)).GetDocumentType(),
            "card");
  // The recogniser refuses a type its documents do not describe.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Spawn(engine, "passport", nullptr); }),
            "Failed to spawn session from engine zv (exception thrown): Unsupported document type");

  // The recogniser's and the file layer's errors pass unchanged.
  WriteFile(dir_ / "engines/config.zip", zv_test::BuildZip({{"other.json", "{}"}}));
  WriteFile(dir_ / "bundle.json", Description("engines/config.zip"));
  EXPECT_NE(ErrorOf<std::runtime_error>([&] {
              RecognitionEngine((dir_ / "bundle.json").string());
            }).find("zorvek.json"),
            std::string::npos);
  // A configuration without "documents": the JSON layer's std::invalid_argument comes through as
  // it is, not wrapped in a runtime_error.
  WriteFile(dir_ / "engines/broken.json", R"({"tplfinder": "finder.json"})");
  WriteFile(dir_ / "bundle.json", Description("engines/broken.json"));
  EXPECT_EQ(
      ErrorOf<std::invalid_argument>([&] { RecognitionEngine((dir_ / "bundle.json").string()); }),
      "node not a string");
}

TEST_F(ZorvekAdapterTest, FailedReinitialisationKeepsTheEngine) {
  FolderBundle();
  // Parses the bundle directly so that the adapter can be created and initialised by hand, without
  // RecognitionEngine.
  const std::vector<EngineDescription> entries =
      RecognitionEngineImpl::ParseBundleConfig(vl::utils::FilePath(
          std::make_shared<vl::utils::FileLoader>(), (dir_ / "bundle.json").string()));
  ASSERT_EQ(entries.size(), 1u);
  const std::unique_ptr<InternalRecognitionEngine> adapter =
      InternalRecognitionEngine::Create(entries[0]);
  EXPECT_FALSE(adapter->IsInitialized());
  adapter->InitializeEngine();
  EXPECT_TRUE(adapter->IsInitialized());

  // Corrupting docs.json after the first load makes the second InitializeEngine throw.
  WriteFile(dir_ / "engines/card/docs.json", "[");
  EXPECT_THROW(adapter->InitializeEngine(), std::exception);
  // The engine loaded first is kept, so the adapter still counts as initialised.
  EXPECT_TRUE(adapter->IsInitialized());
  // Without RecognitionEngine nothing fills in the supported types, so "card" is added by hand
  // before it is enabled.
  SessionSettingsImpl settings;
  settings.AddSupportedDocumentTypes({"card"});
  settings.AddEnabledDocumentTypes("card");
  const std::unique_ptr<RecognitionSession> session = adapter->SpawnSession(settings, nullptr);
  // The session runs on the configuration loaded before docs.json was broken.
  EXPECT_EQ(Snapshot(*session, Rectangle(0, 0, 160, 110)).GetDocumentType(), "card");
}

}  // namespace
