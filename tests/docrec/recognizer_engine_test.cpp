/*
 * Drives ZorvekRecognizerEngine and its sessions against an in-memory configuration. That
 * configuration has a template finder registered as "test_scripted", a banded vertical segmentator
 * registered as "test_banded", and the scripted data-recogniser components of the fixture. The
 * finder and band scripts are function-local statics shared by every session and test, so each
 * test reassigns them before processing. A frame flows like this: the snapshot is cut to the
 * region of interest and shown to the finder. The first group that holds matches is mapped back to
 * snapshot pixels. Its zones are read by their workflows, and the reporter hears matched,
 * segmented and processed, or only rejected.
 */
#include "docrec/recognizer_engine.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/docrec/data_recognizer_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"
#include "tests/support/zip_bundle.h"

namespace zorvek_internal {
namespace {

using docrec_test::IntegratorScript;
using docrec_test::LsgScript;
using docrec_test::ScriptNamed;
using docrec_test::VsgScript;
using vl::tplfinder::TplFinderResult;
using vl::tplfinder::TplFinderResults;
using zv_test::ErrorOf;
using zv_test::TestImage;

// ---------------------------------------------------------------------------
// A template finder that answers what the test scripts and keeps a copy of
// every picture it is shown.
struct FinderScript {
  // This is copied into the results on every Process call of every session.
  TplFinderResults answer;
  std::vector<TestImage> seen;
  // Storing the pointer as well as a copy lets a test tell whether the finder was handed the
  // snapshot's own memory or a converted picture.
  std::vector<const uint8_t*> seen_pixels;
  int resets = 0;
};
// This is a function-local static shared across sessions and tests, which is why tests start with
// Finder() = FinderScript().
FinderScript& Finder() {
  static FinderScript script;
  return script;
}

class ScriptedFinderSession : public vl::tplfinder::TplFinderSession {
 public:
  using vl::tplfinder::TplFinderSession::Process;
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo&) override {
    // A copy is kept because the pixels are compared after ProcessSnapshot has returned.
    Finder().seen.push_back(TestImage::CopyOf(*image));
    Finder().seen_pixels.push_back(image->pScan0);
    results = Finder().answer;
  }
  void Reset() override { ++Finder().resets; }
};

class ScriptedFinder : public vl::tplfinder::TplFinderEngineInteface {
 public:
  using vl::tplfinder::TplFinderEngineInteface::Process;
  std::string Type() const override { return "test_scripted"; }
  std::unique_ptr<vl::tplfinder::TplFinderSession> CreateSession(
      const std::vector<std::string>& names) const override {
    // last_names is static because Create hands out fresh instances, so the test reads the names
    // from the class rather than from any one object.
    last_names = names;
    return std::make_unique<ScriptedFinderSession>();
  }
  // Only the session's Process is scripted; the engine-level one leaves the results untouched.
  void Process(TplFinderResults&, const RaxImg*, vl::ocr::ConfidenceInfo&) const override {}
  std::unique_ptr<vl::tplfinder::TplFinderEngineInteface> Create(
      const vl::yajl::Node&, const vl::utils::FilePath&) const override {
    // The node and path are ignored, so "settings": {} in finder.json is enough.
    return std::make_unique<ScriptedFinder>();
  }
  static std::vector<std::string> last_names;
};
std::vector<std::string> ScriptedFinder::last_names;

// The comma expression stores the prototype in the registry during static initialisation and
// yields true, so "test_scripted" can be found before any test runs.
const bool kFinderRegistered =
    (vl::tplfinder::GetTplFinderEngineRegistry()["test_scripted"] =
         std::make_unique<ScriptedFinder>(),
     true);

// A vertical segmentator that succeeds only on zone pictures of one height,
// and records the heights it was given.
struct BandScript {
  // -1 matches no height, so by default every band fails.
  int good_height = -1;
  std::vector<int> heights;
};
BandScript& Bands() {
  static BandScript script;
  return script;
}
class BandedSegmentator : public docrec_test::ScriptedVerticalSegmentator {
 public:
  std::string Type() const override { return "test_banded"; }
  void Process(const RaxImg& image, double& confidence) override {
    Bands().heights.push_back(image.height);
    // Only a band whose height equals good_height reads with confidence 1; every other band gets
    // 0.
    confidence = image.height == Bands().good_height ? 1.0 : 0.0;
  }
  vsg::FieldData GetField(const std::string&) const override { return vsg::FieldData(); }
  std::vector<std::pair<std::string, vsg::FieldData>> GetFields() const override { return {}; }
  std::unique_ptr<vsg::VerticalSegmentator> Create(const vl::yajl::Node&) const override {
    return std::make_unique<BandedSegmentator>();
  }
};
// This static registrar makes the type that banded.json names findable in the vertical-segmentator
// registry.
const vl::ocr::Registrar<vsg::VerticalSegmentatorRegistry, BandedSegmentator> kRegisterBanded;

// ---------------------------------------------------------------------------
// The configuration: folder "cfg" with the data recogniser's scripted
// components, a photo detector, and documents:
//   "card"    template "card_front" (60 x 40): zone "data" (fields "number"
//             and "name") and zone "portrait" (image field "portrait");
//             expected fields number, name, portrait
//   "alpha", "beta"  one data zone each (templates "alpha_t", "beta_t")
//   "banded"  template "banded_t": one data zone with bands 10, 14, 18 high
//   "odd"     template "odd_t": a zone of workflow "ocr"
//   "pair"    template "pair_t": an image zone with two fields
//   "noband"  template "noband_t": a data zone without bands
const char kDocuments[] = R"({
  "card": {"templates": {"card_front": {"size": [60, 40], "zones": {
      "data": {"workflow": "data_recognizer", "rect": [0, 0, 60, 20],
               "fields": {"number": {}, "name": {}}},
      "portrait": {"workflow": "image_retriever", "rect": [30, 20, 30, 20],
                   "fields": {"portrait": {"type": "image"}}}}}},
    "expected_fields": ["number", "name", "portrait"]},
  "beta": {"templates": {"beta_t": {"size": [60, 40], "zones": {
      "data": {"workflow": "data_recognizer", "rect": [0, 0, 60, 20], "fields": {"number": {}}}}}}},
  "alpha": {"templates": {"alpha_t": {"size": [60, 40], "zones": {
      "data": {"workflow": "data_recognizer", "rect": [0, 0, 60, 20], "fields": {"number": {}}}}}}},
  "banded": {"templates": {"banded_t": {"size": [60, 40], "zones": {
      "data": {"workflow": "data_recognizer", "workflow_arguments": {"vertsgm": "b"},
               "rects": [[0, 0, 60, 10], [0, 0, 60, 14], [0, 0, 60, 18]], "fields": {"number": {}}}}}}},
  "odd": {"templates": {"odd_t": {"size": [60, 40], "zones": {
      "z": {"workflow": "ocr", "rect": [0, 0, 10, 10]}}}}},
  "pair": {"templates": {"pair_t": {"size": [60, 40], "zones": {
      "z": {"workflow": "image_retriever", "rect": [0, 0, 20, 20],
            "fields": {"a": {"type": "image"}, "b": {"type": "image"}}}}}}},
  "noband": {"templates": {"noband_t": {"size": [60, 40], "zones": {
      "z": {"workflow": "data_recognizer"}}}}}
})";

const char kRecognizerNode[] = R"({"zone_defaults": {"type": "common", "vertsgm": "v"},
    "field_defaults": {"zoom": "1", "deshearer": "d", "linesgm": "l", "ocr_engine": "o",
                       "highlighter": "h", "postprocessor": "p", "integrator": "ia"},
    "vert_sgm": {"v": "vsg.json", "b": "banded.json"}, "ocr_engines": {"o": "ocr.json"},
    "line_sgm": {"l": "lsg.json"}, "field_integs": {"ia": "ia.json"},
    "field_postprocessors": {"p": "dummy_pp.json"}, "field_highlighters": {"h": "dummy_hl.json"},
    "deshearer": {"d": "dummy_desh.json"}})";

// The flags drop the data_recognizer node or the image_retriever node, so that tests can run a
// workflow whose part was never configured.
std::string EngineJson(bool data_recognizer = true, bool image_retriever = true) {
  std::string json = R"({"documents": "docs.json", "tplfinder": "finder.json")";
  if (data_recognizer) json += std::string(R"(, "data_recognizer": )") + kRecognizerNode;
  if (image_retriever) json += R"(, "image_retriever": {"photo_detector": "photo/settings.json"})";
  return json + "}";
}

// Relative names such as docs.json are resolved against cfg, as the "Failed to load cfg/none.json"
// message further down shows.
std::map<std::string, std::string> EngineFiles(const std::string& engine_json = EngineJson()) {
  std::map<std::string, std::string> files = docrec_test::ComponentFiles();
  files["cfg/zorvek.json"] = engine_json;
  files["cfg/docs.json"] = kDocuments;
  files["cfg/finder.json"] = R"({"type": "test_scripted", "settings": {}})";
  files["cfg/banded.json"] = R"({"type": "test_banded", "settings": {}})";
  files["cfg/photo/settings.json"] =
      R"({"settings": {"min_scale": 1.0, "max_scale": 1.0, "step_scale": 0.5, "step_x": 2,
          "step_y": 2, "min_cluster_size": 0, "min_only_cluster_size": 0, "n_skip_frames": 0},
          "scale": {"width_scale": 1.5, "height_scale": 1.25}, "detector": "face.txt"})";
  files["cfg/photo/face.txt"] =
      "VJDetector cascade w 10 h 14 stages 1\nstage weak 1\n"
      "weak values 5 rects 1  -1 -1 -1 1 1  2 2 6 10 1\n";
  return files;
}

// The engine is loaded from the in-memory files, with cfg/zorvek.json as its root.
std::unique_ptr<ZorvekRecognizerEngine> MakeEngine(const std::string& engine_json = EngineJson()) {
  return std::make_unique<ZorvekRecognizerEngine>(
      zv_test::Files(EngineFiles(engine_json), "cfg/zorvek.json"));
}

// Records the order of the reporter calls and what they carried.
class Recorder : public ResultReporterInterface {
 public:
  void SnapshotRejected() override { calls.push_back("rejected"); }
  void DocumentMatched(const std::vector<MatchResult>& m) override {
    calls.push_back("matched");
    matches = m;
  }
  void DocumentSegmented(const std::vector<SegmentationResult>& s) override {
    calls.push_back("segmented");
    segmentation = s;
  }
  // Each call also checks that the terminal argument agrees with the result's own IsTerminal.
  void SnapshotProcessed(const RecognitionResult& r, bool terminal, bool final_result) override {
    calls.push_back(std::string("processed ") + (terminal ? "T" : "F") + (final_result ? "T" : "F"));
    EXPECT_EQ(terminal, r.IsTerminal());
  }
  std::vector<std::string> calls;
  std::vector<MatchResult> matches;
  std::vector<SegmentationResult> segmentation;
};

// The crop-relative quadrangle the scripted finder reports: the template
// frame scaled by 2 and moved to (10, 10).
vl::quad2<double> Quad(bool clockwise = true) {
  // The same corners in anticlockwise order; sessions refuse a quadrangle like this.
  if (!clockwise) return vl::quad2<double>({10, 10}, {10, 90}, {130, 90}, {130, 10});
  // The template is 60 × 40. Scaled by 2 that gives 120 × 80, and moved by (10, 10) it spans (10,
  // 10) to (130, 90) in the crop.
  return vl::quad2<double>({10, 10}, {130, 10}, {130, 90}, {10, 90});
}
TplFinderResult Found(const std::string& name, bool clockwise = true, double score = 0.5) {
  TplFinderResult r;
  r.quad = Quad(clockwise);
  r.quad_score = score;
  r.doc_type = name;
  // The match scores checked below equal quad_score × type_score. For example, 0.5 × 0.8 gives
  // 0.4.
  r.type_score = 0.8;
  return r;
}

// Scripts the data recogniser's components: every field reads "A" and the
// integrator's final flag is `final`.
void ScriptFields(bool final) {
  VsgScript& zone = ScriptNamed<VsgScript>("zone");
  // The named script is reset to its defaults before it is filled, so that nothing from an earlier
  // test carries over.
  zone = VsgScript();
  vsg::FieldData number, name;
  number.confidence = name.confidence = 1.0;
  // Field rectangles are in zone pixels, given as x, y, width and height.
  number.rect = vl::rect2<int>(2, 2, 20, 8);
  name.rect = vl::rect2<int>(30, 10, 20, 8);
  zone.fields = {{"number", number}, {"name", name}};
  LsgScript& line = ScriptNamed<LsgScript>("line");
  line = LsgScript();
  // Every line picture reads as a single cell "A" with confidence 1.
  line.cells = [](const RaxImg&) {
    vl::ocr::OcrString s;
    s.push_back(vl::ocr::OcrCell(vl::rect2<int>(0, 0, 3, 5), {{uint16_t('A'), 1.0, 0.0}}));
    return s;
  };
  ScriptNamed<IntegratorScript>("ia") = {true, final, 0.0, 1.0, 1};
}

RecognizerSessionSettings Settings(std::vector<std::string> types,
                                   std::map<std::string, std::string> options = {}) {
  RecognizerSessionSettings s;
  s.enabled_document_types = std::move(types);
  s.options = std::move(options);
  return s;
}

// The region lies inside the 160 × 110 snapshot: 5 + 150 = 155 and 7 + 100 = 107.
const vl::rect2<int> kRoi(5, 7, 150, 100);
TestImage Snapshot(int channels = 3) {
  // The fixed seed 11 makes each call return the same pixels.
  return TestImage::Random(TYP_UINT8, 160, 110, channels, 0, 11);
}

void ExpectNear(const vl::quad2<double>& a, const vl::quad2<double>& b, double tolerance) {
  for (int i = 0; i < 4; ++i) {
    // Corners are compared index by index, so their order matters as well as their positions.
    EXPECT_NEAR(a[i].x, b[i].x, tolerance) << "corner " << i;
    EXPECT_NEAR(a[i].y, b[i].y, tolerance) << "corner " << i;
  }
}

// ---------------------------------------------------------------------------

TEST(RecognizerEngine, LoadsFromFolderAndZipWithTheDefaults) {
  const std::map<std::string, std::string> files = EngineFiles();
  // The same file map is served three ways: from memory, from a zip and from a real folder.
  const std::string zip = zv_test::BuildZip(files);
  auto zip_loader = std::make_shared<vl::utils::ZipFileLoader>(zip.data(), zip.size(), "");
  std::string folder = ::testing::TempDir() + "zorvek_engine_XXXXXX";
  // mkdtemp replaces the XXXXXX in the string itself, which is why it is given the string's own
  // buffer.
  ASSERT_NE(mkdtemp(&folder[0]), nullptr);
  for (const auto& file : files) {
    const std::filesystem::path full = std::filesystem::path(folder) / file.first;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << file.second;
  }
  // The guard removes the folder even when an assertion ends the test early.
  struct RemoveFolder {
    ~RemoveFolder() { std::filesystem::remove_all(path); }
    std::string path;
  } remove_folder{folder};
  for (const vl::utils::FilePath& path :
       {zv_test::Files(files, "cfg/zorvek.json"), vl::utils::FilePath(zip_loader, "cfg/zorvek.json"),
        vl::utils::FilePath(std::make_shared<vl::utils::FileLoader>(), folder + "/cfg/zorvek.json")}) {
    const ZorvekRecognizerEngine engine(path);
    const RecognizerSessionSettings& defaults = engine.GetDefaultSettings();
    // The defaults enable every document in sorted order, not in the order docs.json lists them.
    EXPECT_EQ(defaults.enabled_document_types,
              (std::vector<std::string>{"alpha", "banded", "beta", "card", "noband", "odd", "pair"}));
    EXPECT_EQ(defaults.options, (std::map<std::string, std::string>{{"extractFieldImages", "false"},
                                                                     {"extractPhoto", "true"},
                                                                     {"extractTemplateImages", "false"}}));
    EXPECT_TRUE(engine.GetResources()->data_recognizer_);
    EXPECT_TRUE(engine.GetResources()->image_retriever_);
  }
  // Without either workflow node, the engine leaves both resources empty.
  const auto bare = MakeEngine(EngineJson(false, false));
  EXPECT_FALSE(bare->GetResources()->data_recognizer_);
  EXPECT_FALSE(bare->GetResources()->image_retriever_);
}

TEST(RecognizerEngine, ConfigurationErrors) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  };
  const Case kCases[] = {
      {"no documents", R"({"tplfinder": "finder.json"})", "node not a string"},
      {"no tplfinder", R"({"documents": "docs.json"})", "node not a string"},
      {"retriever without detector",
       R"({"documents": "docs.json", "tplfinder": "finder.json", "image_retriever": {}})",
       "node not a string"},
      {"detector file missing",
       R"({"documents": "docs.json", "tplfinder": "finder.json",
           "image_retriever": {"photo_detector": "none.json"}})",
       "Failed to configure ImageRetriever: Failed to load cfg/none.json"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { MakeEngine(c.json); }), c.error);
  }
  // Malformed JSON throws std::invalid_argument; only the fact that something was thrown is
  // checked, not its message.
  EXPECT_NE(ErrorOf<std::invalid_argument>([&] { MakeEngine("{not json"); }), "(no error)");
}

TEST(RecognizerSession, ReadsTheCardOverFrames) {
  const auto engine = MakeEngine();
  Recorder recorder;
  ScriptedFinder::last_names.clear();
  auto session = engine->CreateSession(
      Settings({"card", "card"}, {{"extractTemplateImages", "true"}}), &recorder);
  // A type enabled twice names its templates twice.
  EXPECT_EQ(ScriptedFinder::last_names, (std::vector<std::string>{"card_front", "card_front"}));

  Finder() = FinderScript();
  Finder().answer = {{Found("card_front")}};
  const TestImage snapshot = Snapshot();

  // With a non-final integrator, the first frame reports processed with both flags false.
  ScriptFields(false);
  RecognitionResult result = session->ProcessSnapshot(&snapshot.img, kRoi);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"matched", "segmented", "processed FF"}));
  EXPECT_EQ(result.GetDocumentType(), "card");
  EXPECT_FALSE(result.IsTerminal());
  for (const char* name : {"number", "name"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(result.HasStringField(name));
    EXPECT_TRUE(result.GetStringField(name).accepted);
    EXPECT_FALSE(result.GetStringField(name).terminal);
  }
  // The finder saw the region of interest.
  ASSERT_EQ(Finder().seen.size(), 1u);
  // The finder is given only the region of interest, not the whole snapshot.
  EXPECT_TRUE(zv_test::SamePixels(Finder().seen[0], snapshot.View(5, 7, 150, 100)));

  // Matches and field quadrangles come back in snapshot pixels.
  ASSERT_EQ(result.GetMatchResults().size(), 1u);
  const MatchResult& match = result.GetMatchResults()[0];
  // 0.5 × 0.8 = 0.4.
  EXPECT_DOUBLE_EQ(match.score, 0.4);
  EXPECT_EQ(match.template_type, "card_front");
  // Quad's (10, 10) to (130, 90), moved by the region's offset (5, 7), gives (15, 17) to (135,
  // 97).
  ExpectNear(match.quadrangle, vl::quad2<double>({15, 17}, {135, 17}, {135, 97}, {15, 97}), 1e-9);
  EXPECT_EQ(recorder.matches.size(), 1u);
  ASSERT_EQ(result.GetSegmentationResults().size(), 1u);
  const SegmentationResult& quads = result.GetSegmentationResults()[0];
  ASSERT_EQ(quads.count("number"), 1u);
  // Field "number" at (2, 2, 20, 8) of the zone at the template's origin,
  // scaled by 2 and moved by (10, 10) and the region's (5, 7).
  const vl::quad2<double>& number = quads.at("number");
  double min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9;
  for (int i = 0; i < 4; ++i) {
    min_x = std::min(min_x, number[i].x), max_x = std::max(max_x, number[i].x);
    min_y = std::min(min_y, number[i].y), max_y = std::max(max_y, number[i].y);
  }
  // Traced: min x = 2·2 + 10 + 5 = 19, min y = 2·2 + 10 + 7 = 21, max x = (2 + 20)·2 + 10 + 5 = 59
  // and max y = (2 + 8)·2 + 10 + 7 = 37. The tolerance of 2 leaves room for resampling.
  EXPECT_NEAR(min_x, 15 + 4, 2.0);
  EXPECT_NEAR(min_y, 17 + 4, 2.0);
  EXPECT_NEAR(max_x, 15 + 44, 2.0);
  EXPECT_NEAR(max_y, 17 + 20, 2.0);
  EXPECT_EQ(recorder.segmentation, result.GetSegmentationResults());

  // The portrait zone (not "photo") is kept whole; the template picture at
  // the template's size with the match's score.
  ASSERT_TRUE(result.HasImageField("portrait"));
  // The portrait zone is 60 pixels wide in the snapshot but comes back at its template width of
  // 30.
  EXPECT_EQ(result.GetImageField("portrait").image.Get()->width, 30);
  ASSERT_TRUE(result.HasImageField("card_front"));
  const ImageField& front = result.GetImageField("card_front");
  // The picture has the template's 60 × 40 size, not the 120 × 80 found in the crop.
  EXPECT_EQ(front.image.Get()->width, 60);
  EXPECT_EQ(front.image.Get()->height, 40);
  EXPECT_DOUBLE_EQ(front.confidence, 0.4);

  // Final readings make the result terminal; the flag goes out twice.
  ScriptFields(true);
  recorder.calls.clear();
  result = session->ProcessSnapshot(&snapshot.img, kRoi);
  // Both the terminal flag and the final_result flag are now true.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"matched", "segmented", "processed TT"}));
  EXPECT_TRUE(result.IsTerminal());
  EXPECT_TRUE(result.GetStringField("number").terminal);
}

TEST(RecognizerSession, RejectedFramesChangeNothing) {
  const auto engine = MakeEngine();
  ScriptFields(true);
  Recorder recorder;
  auto session = engine->CreateSession(Settings({"card", "alpha"}), &recorder);
  const TestImage snapshot = Snapshot();

  struct Case {
    const char* name;
    TplFinderResults answer;
  };
  // Each of these answers leaves the frame without an accepted match.
  const Case kCases[] = {
      {"no groups", {}},
      {"empty groups", {{}, {}}},
      {"an anticlockwise quadrangle", {{Found("card_front", false)}}},
  };
  Finder() = FinderScript();
  Finder().answer = {{Found("card_front")}};
  // This first frame sets up a terminal card result that the rejected frames must not disturb.
  const RecognitionResult before = session->ProcessSnapshot(&snapshot.img, kRoi);
  ASSERT_TRUE(before.IsTerminal());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Finder().answer = c.answer;
    recorder.calls.clear();
    const RecognitionResult after = session->ProcessSnapshot(&snapshot.img, kRoi);
    // A rejected frame reports only SnapshotRejected and returns the previous result unchanged.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"rejected"});
    EXPECT_EQ(after.GetMatchResults().size(), 1u);
    EXPECT_EQ(after.StringFieldNames(), before.StringFieldNames());
    EXPECT_EQ(after.GetDocumentType(), "card");
    EXPECT_TRUE(after.IsTerminal());
  }

  // An empty first group: the first group that holds matches is read, and
  // only that one; a refused quadrangle among good ones is only dropped.
  Finder().answer = {{}, {Found("alpha_t", false), Found("alpha_t")}, {Found("card_front")}};
  recorder.calls.clear();
  const RecognitionResult later = session->ProcessSnapshot(&snapshot.img, kRoi);
  EXPECT_EQ(recorder.calls.front(), "matched");
  ASSERT_EQ(later.GetMatchResults().size(), 1u);
  // The alpha group is read even though a later group holds card_front.
  EXPECT_EQ(later.GetMatchResults()[0].template_type, "alpha_t");

  // After Reset a rejected frame gives the empty result.
  session->Reset();
  Finder().answer = {};
  const RecognitionResult fresh = session->ProcessSnapshot(&snapshot.img, kRoi);
  EXPECT_TRUE(fresh.StringFieldNames().empty());
  EXPECT_TRUE(fresh.GetMatchResults().empty());
  EXPECT_EQ(fresh.GetDocumentType(), "");
  EXPECT_FALSE(fresh.IsTerminal());
}

TEST(RecognizerSession, ChannelsOfTheSnapshot) {
  const auto engine = MakeEngine();
  ScriptFields(true);
  // A null reporter is accepted.
  auto session = engine->CreateSession(Settings({"alpha"}), nullptr);
  Finder() = FinderScript();
  Finder().answer = {{Found("alpha_t")}};

  // One and three channels are read in place; four lose the fourth channel
  // and keep their order.
  const TestImage grey = Snapshot(1);
  session->ProcessSnapshot(&grey.img, kRoi);
  // For one channel, the finder receives a pointer into the snapshot's own memory at the region's
  // offset, so no copy is made.
  EXPECT_EQ(Finder().seen_pixels.back(), grey.View(5, 7, 150, 100).img.pScan0);
  const TestImage rgba = Snapshot(4);
  // The expected picture takes the first three channels of the four-channel snapshot, shifted by
  // the region's (5, 7).
  TestImage rgb = TestImage::Filled(TYP_UINT8, 150, 100, 3, 0, 0);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 150; ++x)
      for (int c = 0; c < 3; ++c) rgb.Set<uint8_t>(x, y, c, rgba.At<uint8_t>(x + 5, y + 7, c));
  const RecognitionResult from_rgba = session->ProcessSnapshot(&rgba.img, kRoi);
  EXPECT_TRUE(zv_test::SamePixels(Finder().seen.back(), rgb));
  session->Reset();
  // The same pixels given directly as three channels, with a whole-picture region, read the same
  // fields.
  const RecognitionResult from_rgb = session->ProcessSnapshot(&rgb.img, vl::rect2<int>(0, 0, 150, 100));
  EXPECT_EQ(from_rgba.StringFieldNames(), from_rgb.StringFieldNames());

  RaxImg* none = nullptr;
  // A null snapshot throws a runtime_error whose message quotes the failing region call.
  EXPECT_NE(ErrorOf<std::runtime_error>([&] { session->ProcessSnapshot(none, kRoi); })
                .find("GetRaxImageRegion( &cropped_image, snapshot, roi.x, roi.y, roi.width, roi.height)"),
            std::string::npos);
  EXPECT_NE(ErrorOf<std::runtime_error>(
                [&] { session->ProcessSnapshot(&rgb.img, vl::rect2<int>(100, 0, 150, 100)); })
                .find("GetRaxImageRegion"),
            std::string::npos);
}

TEST(RecognizerSession, WorkflowErrors) {
  ScriptFields(true);
  const TestImage snapshot = Snapshot();
  struct Case {
    const char* name;
    std::string engine_json;
    std::vector<std::string> types;
    std::string tpl;
    std::string error;  // a part of it
  };
  const Case kCases[] = {
      {"unknown workflow", EngineJson(), {"odd"}, "odd_t", "Unsupported workflow type \"ocr\""},
      {"no data recogniser", EngineJson(false, true), {"card"}, "card_front",
       "Call to uninitialized Data Recognizer workflow"},
      {"no image retriever", EngineJson(true, false), {"card"}, "card_front",
       "Call to uninitialized Image Retriever workflow"},
      {"an image zone of two fields", EngineJson(), {"pair"}, "pair_t",
       "resources_->image_retriever_->ProcessZone(zone, rgb_zone_image)"},
      {"a template the documents do not know", EngineJson(), {"pair"}, "nowhere",
       "invalid map<K, T> key"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto engine = MakeEngine(c.engine_json);
    auto session = engine->CreateSession(Settings(c.types), nullptr);
    Finder() = FinderScript();
    Finder().answer = {{Found(c.tpl)}};
    const std::string error = ErrorOf([&] { session->ProcessSnapshot(&snapshot.img, kRoi); });
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }

  const auto engine = MakeEngine();
  // Every enabled type must be a known document, or creating the session throws.
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { engine->CreateSession(Settings({"card", "passport"}), nullptr); }),
            "Unsupported document type");
  // A zone without bands is skipped.
  auto session = engine->CreateSession(Settings({"noband"}), nullptr);
  Finder() = FinderScript();
  Finder().answer = {{Found("noband_t")}};
  const RecognitionResult result = session->ProcessSnapshot(&snapshot.img, kRoi);
  EXPECT_EQ(result.GetDocumentType(), "noband");
  // The segmentation list still holds one entry, but that entry is empty.
  EXPECT_TRUE(result.GetSegmentationResults().at(0).empty());
}

// A zone whose band has a negative height gets no picture: the failed
// allocation quotes its call as the engine's messages know it.
TEST(RecognizerSession, FailedZonePictureQuotesItsCall) {
  ScriptFields(true);
  std::map<std::string, std::string> files = EngineFiles();
  files["cfg/docs.json"] = R"({
    "data": {"templates": {"data_t": {"size": [60, 40], "zones": {
        "z": {"workflow": "data_recognizer", "band": [0, 0, 20, 0, -4],
              "fields": {"number": {}}}}}}},
    "image": {"templates": {"image_t": {"size": [60, 40], "zones": {
        "z": {"workflow": "image_retriever", "band": [0, 0, 20, 0, -4],
              "fields": {"a": {"type": "image"}}}}}}}})";
  const ZorvekRecognizerEngine engine(zv_test::Files(files, "cfg/zorvek.json"));
  const TestImage snapshot = Snapshot();
  struct Case {
    const char* type;
    const char* tpl;
    const char* call;
  };
  const Case kCases[] = {
      {"data", "data_t",
       "CloneResizedRaxImagePrototype( &zone_image, &rgb_image, zone_sizes[0].width, "
       "zone_sizes[0].height)"},
      {"image", "image_t",
       "CloneResizedRaxImagePrototype( &rgb_zone_image, &rgb_image, zone_sizes[0].width, "
       "zone_sizes[0].height)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    auto session = engine.CreateSession(Settings({c.type}), nullptr);
    Finder() = FinderScript();
    Finder().answer = {{Found(c.tpl)}};
    const std::string error =
        ErrorOf<std::runtime_error>([&] { session->ProcessSnapshot(&snapshot.img, kRoi); });
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // "Call of [" followed by the quoted call.
    EXPECT_EQ(error.rfind(std::string("Call of [") + c.call + "] from [", 0), 0u) << error;
  }
}

TEST(RecognizerSession, FallsBackToLaterBandsWhileTheZoneFails) {
  const auto engine = MakeEngine();
  ScriptFields(true);
  auto session = engine->CreateSession(Settings({"banded"}), nullptr);
  Finder() = FinderScript();
  Finder().answer = {{Found("banded_t")}};
  const TestImage snapshot = Snapshot();
  struct Case {
    int good_height;
    std::vector<int> tried;
  };
  const Case kCases[] = {
      {10, {10}},          // band 0 reads: no fallback
      {14, {10, 14}},      // stops at the first band that reads
      {99, {10, 14, 18}},  // none reads: every band once
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.good_height);
    // Bands are reset for each case because the recorded heights would otherwise accumulate. The
    // bands are tried in the order their "rects" are listed.
    Bands() = BandScript();
    Bands().good_height = c.good_height;
    session->ProcessSnapshot(&snapshot.img, kRoi);
    EXPECT_EQ(Bands().heights, c.tried);
  }
}

TEST(RecognizerSession, DocumentTypeOfMostZonesWithTiesToTheFirst) {
  const auto engine = MakeEngine();
  ScriptFields(true);
  auto session = engine->CreateSession(Settings({"alpha", "beta"}), nullptr);
  const TestImage snapshot = Snapshot();
  struct Frame {
    std::vector<const char*> templates;
    const char* type;
  };
  // Counts after each frame: beta 1; alpha 1 beta 2; alpha 2 beta 2.
  const Frame kFrames[] = {
      {{"beta_t"}, "beta"},
      {{"alpha_t", "beta_t"}, "beta"},
      {{"alpha_t"}, "alpha"},
  };
  for (const Frame& f : kFrames) {
    SCOPED_TRACE(f.type);
    Finder() = FinderScript();
    Finder().answer = {{}};
    // All of the frame's templates are placed in the single group that the finder answers with.
    for (const char* t : f.templates) Finder().answer[0].push_back(Found(t));
    // On the third frame the counts are tied at 2, and the session returns "alpha".
    EXPECT_EQ(session->ProcessSnapshot(&snapshot.img, kRoi).GetDocumentType(), f.type);
  }
  // Reset forgets the counts and the type.
  session->Reset();
  Finder().answer = {{Found("beta_t")}};
  // After Reset the counts start again, so a single beta frame gives beta.
  EXPECT_EQ(session->ProcessSnapshot(&snapshot.img, kRoi).GetDocumentType(), "beta");
}

TEST(RecognizerSession, TemplateImagesOnlyForExactlyTrueAndTheBestScore) {
  const auto engine = MakeEngine();
  ScriptFields(true);
  const TestImage snapshot = Snapshot();
  // Only the exact lowercase string "true" turns template pictures on.
  for (const char* option : {"True", "1", "", "false"}) {
    SCOPED_TRACE(option);
    auto session =
        engine->CreateSession(Settings({"alpha"}, {{"extractTemplateImages", option}}), nullptr);
    Finder().answer = {{Found("alpha_t")}};
    EXPECT_FALSE(session->ProcessSnapshot(&snapshot.img, kRoi).HasImageField("alpha_t"));
  }
  auto session =
      engine->CreateSession(Settings({"alpha"}, {{"extractTemplateImages", "true"}}), nullptr);
  struct Frame {
    double quad_score;
    double kept;  // the confidence of the kept picture: its match score
  };
  // Trace of the kept confidence: 0.4 is kept, 0.25 gives only 0.2 so 0.4 stays, 0.5 gives an
  // equal 0.4, and 1.0 gives 0.8, which replaces it.
  const Frame kFrames[] = {{0.5, 0.4}, {0.25, 0.4}, {0.5, 0.4}, {1.0, 0.8}};
  for (const Frame& f : kFrames) {
    Finder().answer = {{Found("alpha_t", true, f.quad_score)}};
    const RecognitionResult r = session->ProcessSnapshot(&snapshot.img, kRoi);
    ASSERT_TRUE(r.HasImageField("alpha_t"));
    EXPECT_DOUBLE_EQ(r.GetImageField("alpha_t").confidence, f.kept);
  }
}

TEST(RecognizerSession, OutlivesItsEngineAndTakesItsPicturesAlong) {
  ScriptFields(true);
  const TestImage snapshot = Snapshot();
  auto engine = MakeEngine();
  const std::shared_ptr<ZorvekCommonResources> resources = engine->GetResources();
  auto held = [&] {
    std::vector<ImageField> fields;
    // The count of image fields held by the shared retriever shows which session last wrote to it.
    resources->image_retriever_->GetImageFields(fields);
    return fields.size();
  };
  Finder() = FinderScript();
  Finder().answer = {{Found("card_front")}};

  auto first = engine->CreateSession(Settings({"card"}), nullptr);
  first->ProcessSnapshot(&snapshot.img, kRoi);
  // After one frame of the card, the retriever holds one picture, the portrait.
  EXPECT_EQ(held(), 1u);
  // A newer session takes the retriever; the older one's end leaves it alone.
  auto second = engine->CreateSession(Settings({"card"}), nullptr);
  // Creating the newer session empties the retriever.
  EXPECT_EQ(held(), 0u);
  second->ProcessSnapshot(&snapshot.img, kRoi);
  first.reset();
  // Destroying the older session leaves the newer session's picture in place.
  EXPECT_EQ(held(), 1u);

  // Without its engine the session still reads; its end empties the
  // retriever.
  engine.reset();
  const RecognitionResult r = second->ProcessSnapshot(&snapshot.img, kRoi);
  EXPECT_TRUE(r.IsTerminal());
  EXPECT_TRUE(r.HasImageField("portrait"));
  second.reset();
  EXPECT_EQ(held(), 0u);
}

}  // namespace
}  // namespace zorvek_internal
