/*
 * Tests for the objed typer engine and the ObjedTypeDetector, built from voter classifiers that
 * the fixture writes under voters/ in a fresh temporary folder. A typer engine is made from a
 * cl_list of file and type entries. Its sessions rewrite the type fields of hand-built results
 * from Located(), and tests check them by comparing Describe() text. Session tests reach the
 * per-type power and conf tallies through a cast to ObjedTyperEngineSession and check that Reset
 * clears them. The detector tests show that DetectType keeps no tally. A final test chains the
 * quadrangle finder and the typer in a multi_sequence.
 */
#include "tplfinder/objed_typer.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/yajl_node.h"
#include "tests/support/test_image.h"
#include "tests/tplfinder/objed_test_fixtures.h"
#include "tplfinder/tpl_detectors.h"

namespace {

using namespace objed_fixtures;
using vl::tplfinder::TplFinderResult;

// Voters on a document cut to their window: bright or dark windows (the
// white margin of the crop keeps a dark window's mean below 130), and a
// region classifier that accepts the two right-most of the five columns of
// positions whatever the picture: 10 votes.
const char kBright9[] = R"({"type": "meanClassifier", "width": 9, "height": 9,
  "meanList": [{"min": 170, "max": 255, "preproc": "gray"}]})";
// A second bright voter with another window shape, given the same type as bright9 to show that one
// type is counted once.
const char kBright11x7[] = R"({"type": "meanClassifier", "width": 11, "height": 7,
  "meanList": [{"min": 170, "max": 255, "preproc": "gray"}]})";
const char kDark9[] = R"({"type": "meanClassifier", "width": 9, "height": 9,
  "meanList": [{"min": 0, "max": 130, "preproc": "gray"}]})";
// Judged on a dark picture, this voter alone gives 10 of 25 positions, so its type scores 10 / 25
// = 0.4.
const char kTen[] = R"({"type": "roiClassifier", "width": 15, "height": 15,
  "objectRoi": {"x": 0.125, "y": 0.0, "width": 0.875, "height": 1.0}})";

// Each test gets its own ClassifierFolder, so files written here or by a test never reach another
// test.
class TyperTest : public ::testing::Test {
 protected:
  TyperTest() {
    folder_.Write("voters/bright9.json", kBright9);
    folder_.Write("voters/bright11x7.json", kBright11x7);
    folder_.Write("voters/dark9.json", kDark9);
    folder_.Write("voters/ten.json", kTen);
  }
  // `list` is comma-joined Entry() text; an empty string yields an empty cl_list array, which the
  // engine accepts.
  std::unique_ptr<vl::tplfinder::TplFinderEngineInteface> Typer(const std::string& list) {
    folder_.Write("typer.json",
                  R"({"type": "objed_typer", "settings": {"cl_list": [)" + list + "]}}");
    return vl::tplfinder::CreateTplFinderEngine(folder_.File("typer.json"));
  }
  // Relative cl paths in the node are resolved against the fixture folder given as the second
  // argument.
  std::unique_ptr<vl::tpl::TypeDetector> Detector(const std::string& node) {
    vl::yajl::Document document;
    document.Parse(node);
    return vl::tpl::CreateTypeDetector(document.GetRoot(), folder_.Folder());
  }

  ClassifierFolder folder_;
};

// Entry("ten.json", "B") gives {"cl": "voters/ten.json", "type": "B"}.
std::string Entry(const std::string& cl, const std::string& type) {
  return R"({"cl": "voters/)" + cl + R"(", "type": ")" + type + R"("})";
}

// The document: a rectangle of a 60 x 40 picture of one level.
const vl::quad2<double> kDoc({10, 10}, {40, 10}, {40, 30}, {10, 30});

// Two variants share kDoc, quad score 0.8 and type score 0.3. Tests expect only [0][0] to change,
// so "second" and the second variant show any write that leaks past the first record.
TplFinderResults Located() {
  TplFinderResult record;
  record.quad = kDoc;
  record.quad_score = 0.8;
  record.doc_type = "earlier";
  record.type_score = 0.3;
  TplFinderResult second = record;
  second.doc_type = "second";
  return {{record, second}, {second}};
}

// Each case builds a new typer, so no tally carries over from an earlier case.
TEST_F(TyperTest, VotesOfOneFrame) {
  const TestImage bright = TestImage::Filled(TYP_UINT8, 60, 40, 3, 2, 220);
  const TestImage dark = TestImage::Filled(TYP_UINT8, 60, 40, 3, 2, 30);
  struct Case {
    const char* name;
    std::string list;
    const TestImage* picture;
    const char* type;
    double score;
  };
  // In the one-type case, A scores 1.0 rather than 2.0 although two A voters each accept all 25
  // positions. In the tie, Z and A both reach 25, and A wins although Z is listed first.
  const Case cases[] = {
      {"every position votes", Entry("bright9.json", "A"), &bright, "A", 1.0},
      {"no position votes", Entry("bright9.json", "A"), &dark, "", 0.0},
      {"dark windows", Entry("bright9.json", "A") + ", " + Entry("dark9.json", "B"), &dark, "B",
       1.0},
      {"two classifiers of one type count once", Entry("bright9.json", "A") + ", " +
           Entry("bright11x7.json", "A") + ", " + Entry("ten.json", "B"), &bright, "A", 1.0},
      {"ten of 25 positions", Entry("ten.json", "B"), &dark, "B", 0.4},
      {"a tie goes to the first name", Entry("bright9.json", "Z") + ", " +
           Entry("bright11x7.json", "A"), &bright, "A", 1.0},
      {"no classifiers", "", &bright, "", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto typer = Typer(c.list);
    TplFinderResults results = Located();
    // The session's type list holds a name no voter uses, and the expected type does not depend on
    // it.
    typer->CreateSession({"ignored"})->Process(results, &c.picture->img);
    TplFinderResults expected = Located();
    // Every other record must stay exactly as Located() built it.
    expected[0][0].doc_type = c.type;
    expected[0][0].type_score = c.score;
    EXPECT_EQ(Describe(results), Describe(expected));
  }
}

// The expected values show power adding each frame's votes and conf keeping the best single-frame
// count. For A that is 25 then 25, 25; for B it is 10, 20, 30 while conf stays 10.
TEST_F(TyperTest, TallyOverFramesAndReset) {
  const TestImage bright = TestImage::Filled(TYP_UINT8, 60, 40, 1, 0, 220);
  const TestImage dark = TestImage::Filled(TYP_UINT8, 60, 40, 1, 0, 30);
  auto typer = Typer(Entry("bright9.json", "A") + ", " + Entry("ten.json", "B"));
  auto session = typer->CreateSession({});
  // A reference into the session's own state, so the TypeScores() reads below see each frame's
  // update; the cast throws std::bad_cast if the session has another type.
  auto& typed = dynamic_cast<vl::tplfinder::ObjedTyperEngineSession&>(*session);
  // A: 25, 0, 0; B: 10, 10, 10. B leads after the third frame with its best
  // single count.
  struct Frame {
    const TestImage* picture;
    const char* type;
    double score;
    int power_a, conf_a, power_b, conf_b;
  };
  // After frame two A still leads 25 to 20. After frame three B's 30 passes A's 25, and the
  // reported score is B's best single count, 10 / 25 = 0.4.
  const Frame frames[] = {{&bright, "A", 1.0, 25, 25, 10, 10},
                          {&dark, "A", 1.0, 25, 25, 20, 10},
                          {&dark, "B", 0.4, 25, 25, 30, 10}};
  for (const Frame& f : frames) {
    TplFinderResults results = Located();
    session->Process(results, &f.picture->img);
    EXPECT_EQ(results[0][0].doc_type, f.type);
    EXPECT_EQ(results[0][0].type_score, f.score);
    EXPECT_EQ(typed.TypeScores().at("A").power, f.power_a);
    EXPECT_EQ(typed.TypeScores().at("A").conf, f.conf_a);
    EXPECT_EQ(typed.TypeScores().at("B").power, f.power_b);
    EXPECT_EQ(typed.TypeScores().at("B").conf, f.conf_b);
  }
  // A failing frame changes nothing.
  TplFinderResults located = Located();
  // A missing picture is rejected before any tally or record is touched, as the next two checks
  // confirm.
  EXPECT_EQ(ErrorOf([&] { session->Process(located, nullptr); }),
            "invalid_argument: Invalid input image");
  EXPECT_EQ(typed.TypeScores().at("B").power, 30);
  EXPECT_EQ(Describe(located), Describe(Located()));
  // After a reset the first frame alone decides.
  session->Reset();
  EXPECT_TRUE(typed.TypeScores().empty());
  TplFinderResults results = Located();
  session->Process(results, &bright.img);
  EXPECT_EQ(results[0][0].doc_type, "A");
  EXPECT_EQ(typed.TypeScores().at("A").power, 25);
}

TEST_F(TyperTest, ListsWithoutADocumentAndErrors) {
  const TestImage bright = TestImage::Filled(TYP_UINT8, 60, 40, 1, 0, 220);
  // Dimensions are set but no pixel data, which counts as an invalid image.
  TestImage no_pixels;
  no_pixels.img.width = 60;
  no_pixels.img.height = 40;
  no_pixels.img.channels = 1;
  no_pixels.img.depth = 1;
  auto typer = Typer(Entry("bright9.json", "A"));
  auto session = typer->CreateSession({});

  // Nothing to type: the list comes back as it was, whatever the picture.
  for (const RaxImg* picture : {static_cast<const RaxImg*>(nullptr),
                                static_cast<const RaxImg*>(&bright.img)}) {
    TplFinderResults none;
    session->Process(none, picture);
    EXPECT_TRUE(none.empty());
    TplFinderResults empty_first = {{}, Located()[0]};
    const std::string before = Describe(empty_first);
    session->Process(empty_first, picture);
    EXPECT_EQ(Describe(empty_first), before);
  }

  struct Case {
    const char* name;
    vl::quad2<double> quad;
    const RaxImg* picture;
    const char* error;
  };
  // The quad is checked before the picture: a collapsed quad with a null picture reports the quad
  // error. A default quad counts as no document found.
  const Case cases[] = {
      {"no document found upstream", vl::quad2<double>(), &bright.img,
       "invalid_argument: Invalid document quad"},
      {"a collapsed quadrangle before a missing picture", vl::quad2<double>({5, 5}, {5, 5}, {5, 5},
                                                                             {5, 5}),
       nullptr, "invalid_argument: Invalid document quad"},
      {"no picture", kDoc, nullptr, "invalid_argument: Invalid input image"},
      {"no pixels", kDoc, &no_pixels.img, "invalid_argument: Invalid input image"},
      {"three corners on one line", vl::quad2<double>({0, 0}, {10, 0}, {20, 0}, {5, 5}),
       &bright.img, "runtime_error: 3 points lie on one line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TplFinderResults results = Located();
    results[0][0].quad = c.quad;
    const std::string before = Describe(results);
    EXPECT_EQ(ErrorOf([&] { session->Process(results, c.picture); }), c.error);
    // A failing Process leaves the records unchanged.
    EXPECT_EQ(Describe(results), before);
  }
  TplFinderResults results = Located();
  // Only sessions process frames; the engine's own Process throws.
  EXPECT_EQ(ErrorOf([&] { typer->Process(results, &bright.img); }),
            "logic_error: Not implemented");
  EXPECT_EQ(typer->Type(), "objed_typer");
}

TEST_F(TyperTest, ConfigurationErrors) {
  // The expected load errors quote the full path, which starts with this folder.
  const std::string root = folder_.Folder().String();
  struct Case {
    const char* name;
    std::string settings;
    std::string error;
  };
  // Each settings string is appended after the type key, so an empty one leaves the node without
  // settings. Judging by the cases, the extension check is case-sensitive and the file is loaded
  // before the type is checked. A missing type or file name fails when reading the string, and an
  // empty type fails as a runtime error.
  const Case cases[] = {
      {"no settings", "", "invalid_argument: No cl list node"},
      {"no list", R"(, "settings": {})", "invalid_argument: No cl list node"},
      {"a list that is an object", R"(, "settings": {"cl_list": {}})",
       "invalid_argument: No cl list node"},
      {"an extension in capitals", R"(, "settings": {"cl_list": [{"cl": "voters/bright9.JSON",
          "type": "A"}]})", "runtime_error: Failed to load classifier [" + root +
          "/voters/bright9.JSON]"},
      {"a missing file, checked before the type", R"(, "settings": {"cl_list": [
          {"cl": "voters/none.pb"}]})",
       "runtime_error: Failed to load classifier [" + root + "/voters/none.pb]"},
      {"an empty type", R"(, "settings": {"cl_list": [{"cl": "voters/bright9.json",
          "type": ""}]})", "runtime_error: Failed to load classifier type"},
      {"no type", R"(, "settings": {"cl_list": [{"cl": "voters/bright9.json"}]})",
       "invalid_argument: node not a string"},
      {"no file name", R"(, "settings": {"cl_list": [{"type": "A"}]})",
       "invalid_argument: node not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Write("typer.json", R"({"type": "objed_typer")" + c.settings + "}");
    EXPECT_EQ(ErrorOf([&] { vl::tplfinder::CreateTplFinderEngine(folder_.File("typer.json")); }),
              c.error);
  }
}

// ---- the type detector --------------------------------------------------------

TEST_F(TyperTest, TypeDetectorKeepsNoMemory) {
  // With no tally between calls, the dark frame after a bright one gives "" with 0.0.
  const TestImage bright = TestImage::Filled(TYP_UINT8, 60, 40, 3, 0, 220);
  const TestImage dark = TestImage::Filled(TYP_UINT8, 60, 40, 3, 0, 30);
  auto detector = Detector(R"({"type": "ObjedTypeDetector", "cl_list": [)" +
                           Entry("bright9.json", "A") + ", " + Entry("bright11x7.json", "A") + "]}");
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(detector->Type(), "ObjedTypeDetector");
  double score = -1.0;
  EXPECT_EQ(detector->DetectType(&bright.img, kDoc, &score), "A");
  EXPECT_EQ(score, 1.0);
  // The typer would still answer A here.
  EXPECT_EQ(detector->DetectType(&dark.img, kDoc, &score), "");
  EXPECT_EQ(score, 0.0);
  // A null score pointer is accepted.
  EXPECT_EQ(detector->DetectType(&bright.img, kDoc, nullptr), "A");
  // No document: nothing to cut, nothing found.
  score = -1.0;
  // Unlike a typer session, a default quad gives an empty answer and a zero score, not an
  // exception.
  EXPECT_EQ(detector->DetectType(&bright.img, vl::quad2<double>(), &score), "");
  EXPECT_EQ(score, 0.0);
  EXPECT_EQ(ErrorOf([&] { detector->DetectType(nullptr, kDoc, &score); }),
            "invalid_argument: Invalid input image");
  // The prototype has nothing to vote with.
  vl::tpl::ObjedTypeDetector prototype;
  EXPECT_EQ(prototype.DetectType(&bright.img, kDoc, &score), "");
  EXPECT_EQ(score, 0.0);
}

TEST_F(TyperTest, TypeDetectorSkipsBadEntries) {
  const TestImage dark = TestImage::Filled(TYP_UINT8, 60, 40, 1, 0, 30);
  // Only ten.json loads. The others are a missing file, a capitalised extension, an empty type,
  // and a .txt name that was never written.
  auto detector = Detector(R"({"type": "ObjedTypeDetector", "cl_list": [)" +
                           Entry("none.json", "A") + ", " + Entry("bright9.JSON", "A") + ", " +
                           Entry("dark9.json", "") + ", " + Entry("ten.json", "B") + ", " +
                           Entry("dark9.txt", "C") + "]}");
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(dynamic_cast<vl::tpl::ObjedTypeDetector&>(*detector).ClassifierCount(), 1u);
  double score = 0.0;
  // On the dark picture the single voter gives 10 of 25 positions, so 0.4.
  EXPECT_EQ(detector->DetectType(&dark.img, kDoc, &score), "B");
  EXPECT_EQ(score, 0.4);

  // Structural faults are not skipped: a missing or non-array cl_list, or an entry without cl or
  // type, makes construction throw.
  for (const char* node : {R"({"type": "ObjedTypeDetector"})",
                           R"({"type": "ObjedTypeDetector", "cl_list": {}})",
                           R"({"type": "ObjedTypeDetector", "cl_list": [{"cl": "voters/ten.json"}]})",
                           R"({"type": "ObjedTypeDetector", "cl_list": [{"type": "A"}]})"}) {
    SCOPED_TRACE(node);
    EXPECT_EQ(ErrorOf([&] { Detector(node); }),
              "invalid_argument: Data node does not contain required members");
  }
}

// A sequence of the quadrangle finder and the typer names a synthetic
// document where the quadrangle finder found it.
TEST_F(TyperTest, SequenceFindsAndTypesADocument) {
  // The finder uses the fixture's 21x15 bright mean voter. The typer votes "card" for bright and
  // "other" for dark windows.
  folder_.Write("quad.json", R"({"type": "objed_quad_detector", "settings": {
      "cl": "bright.json", "base_image_width": 160, "base_image_height": 120,
      "min_scale": 0.1, "stp_scale": 0.05}})");
  folder_.Write("typer.json", R"({"type": "objed_typer", "settings": {"cl_list": [)" +
                                  Entry("dark9.json", "other") + ", " +
                                  Entry("bright9.json", "card") + "]}}");
  folder_.Write("sequence.json", R"({"type": "multi_sequence", "settings": {
      "finders": ["quad.json", "typer.json"]}})");
  auto finder = vl::tplfinder::CreateTplFinderEngine(folder_.File("sequence.json"));
  auto session = finder->CreateSession({"card", "other"});
  session->Reset();
  // The document spans x 40..119 and y 30..89, which gives the expected corners below within 12
  // pixels.
  const TestImage picture = DocumentPicture(160, 120, 3, vl::rect2<int>(40, 30, 80, 60));
  TplFinderResults results;
  session->Process(results, &picture.img);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].size(), 1u);
  EXPECT_EQ(results[0][0].doc_type, "card");
  EXPECT_EQ(results[0][0].type_score, 1.0);
  EXPECT_GT(results[0][0].quad_score, 0.4);
  ExpectNearQuad(vl::quad2<double>({40, 30}, {119, 30}, {119, 89}, {40, 89}), results[0][0].quad,
                 12.0);
  // A frame without a document: nothing found, nothing typed, no error.
  const TestImage empty = TestImage::Filled(TYP_UINT8, 160, 120, 3, 0, 30);
  results.clear();
  session->Process(results, &empty.img);
  EXPECT_TRUE(results.empty());
}

}  // namespace
