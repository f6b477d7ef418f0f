/*
 * Tests the factories that turn a JSON node into a quadrangle or type detector, the dummy
 * detectors they can build, and the object-detector quadrangle detector. The factory tables push
 * each factory's result through ErrorOf as exception text, so created types, "null" and real
 * errors are compared as strings in one table. The object-detector tests cover its settings,
 * classifiers that fail to load, missing members, the order in which angles are tried given a
 * hint, and a real detection on a turned synthetic document. ObjedQuadDetectorTest builds its
 * detectors from key text against the classifier files held by its ClassifierFolder.
 */
#include "tplfinder/tpl_detectors.h"

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/yajl_node.h"
#include "image/core/layout.h"
#include "tests/support/test_image.h"
#include "tests/tplfinder/objed_test_fixtures.h"

namespace {

using namespace objed_fixtures;

// Parses a node and keeps its document alive.
struct Parsed {
  vl::yajl::Document document;
  explicit Parsed(const std::string& json) { document.Parse(json); }
  vl::yajl::Node Root() const { return document.GetRoot(); }
};

// Each node goes to both factories. An array or a bare string gives null from both, as does an
// unregistered type. An object whose "type" is missing or is not a string throws instead. The
// ObjedQuadDetector case is created even though "absent.json" cannot be loaded from the empty
// folder.
TEST(TplDetectors, FactoriesFindEveryRegisteredTypeAndAnswerNullOtherwise) {
  // An empty folder path: only the ObjedQuadDetector case reads a file through it, and that file
  // does not exist.
  const vl::utils::FilePath folder(new vl::utils::FileLoader(), "");
  struct Case {
    const char* node;
    const char* quad;  // what CreateQuadDetector gives: its Type(), "null" or an error
    const char* type;  // the same for CreateTypeDetector
  };
  const Case cases[] = {
      {R"({"type": "DummyQuadDetector"})", "DummyQuadDetector", "null"},
      {R"({"type": "DummyTypeDetector", "doc_type": "a"})", "null", "DummyTypeDetector"},
      {R"({"type": "ObjedQuadDetector", "cl": "absent.json", "base_image_width": 64,
           "base_image_height": 48})", "ObjedQuadDetector", "null"},
      {R"({"type": "NoSuchDetector"})", "null", "null"},
      {R"([{"type": "DummyQuadDetector"}])", "null", "null"},
      {R"("DummyQuadDetector")", "null", "null"},
      {R"({"name": "DummyQuadDetector"})", "invalid_argument: node not a string",
       "invalid_argument: node not a string"},
      {R"({"type": 3})", "invalid_argument: node not a string",
       "invalid_argument: node not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const Parsed parsed(c.node);
    // The lambda always throws, so ErrorOf always returns text. It is either the created
    // detector's Type() or "null", carried as a runtime_error, or the factory's own exception if
    // it threw first.
    std::string quad = ErrorOf([&] {
      auto d = vl::tpl::CreateQuadDetector(parsed.Root(), folder);
      throw std::runtime_error(d ? d->Type() : "null");
    });
    std::string type = ErrorOf([&] {
      auto d = vl::tpl::CreateTypeDetector(parsed.Root(), folder);
      throw std::runtime_error(d ? d->Type() : "null");
    });
    // Results travel as runtime errors; real errors keep their kind.
    const std::string kResult = "runtime_error: ";
    // For example "runtime_error: null" becomes "null", while "invalid_argument: node not a
    // string" keeps its prefix and is compared whole.
    if (quad.compare(0, kResult.size(), kResult) == 0) quad = quad.substr(kResult.size());
    if (type.compare(0, kResult.size(), kResult) == 0) type = type.substr(kResult.size());
    EXPECT_EQ(quad, c.quad);
    EXPECT_EQ(type, c.type);
  }
  // An absent member is no detector either.
  const Parsed empty("{}");
  // Indexing a missing key yields a node that both factories answer with nullptr. Contrast this
  // with an object lacking "type", which throws.
  EXPECT_EQ(vl::tpl::CreateQuadDetector(empty.Root()["quad_detector"], folder), nullptr);
  EXPECT_EQ(vl::tpl::CreateTypeDetector(empty.Root()["type_detector"], folder), nullptr);
}

TEST(TplDetectors, InterfaceTypeOfAClassWithoutItsOwn) {
  // Bare overrides only the pure members, so Type() falls through to the interface's own version,
  // which throws logic_error; the trailing " \n" is part of the expected text.
  struct Bare : vl::tpl::QuadDetector {
    vl::quad2<double> DetectQuad(const RaxImg*, int*, double*) override { return {}; }
    std::unique_ptr<vl::tpl::QuadDetector> Create(const vl::yajl::Node&,
                                                  const vl::utils::FilePath&) const override {
      return nullptr;
    }
  };
  EXPECT_EQ(ErrorOf([] { Bare().Type(); }),
            "logic_error: Attempt to call interface's Type(). \n");
}

TEST(TplDetectors, Dummies) {
  const vl::utils::FilePath folder(new vl::utils::FileLoader(), "");
  const TestImage picture = TestImage::Filled(TYP_UINT8, 640, 480, 1, 0, 0);
  vl::tpl::DummyQuadDetector quad;
  int hint = 37;
  double score = 0.0;
  // The dummy returns the picture's pixel corners, from 0 to width-1 and height-1: 640 x 480 gives
  // (639, 479). It writes 1.0 to score, never touches the hint, and accepts null hint and score
  // pointers.
  EXPECT_EQ(quad.DetectQuad(&picture.img, &hint, &score),
            vl::quad2<double>({0, 0}, {639, 0}, {639, 479}, {0, 479}));
  EXPECT_EQ(score, 1.0);
  EXPECT_EQ(hint, 37);
  EXPECT_EQ(quad.DetectQuad(&picture.img, nullptr, nullptr)[2], vl::pnt2<double>(639, 479));
  // Only the size fields are set on this image, and the detector rejects it in the same way as a
  // null pointer.
  TestImage no_pixels;
  no_pixels.img.width = 4;
  no_pixels.img.height = 4;
  no_pixels.img.channels = 1;
  no_pixels.img.depth = 1;
  // Score is reset to 0.0 on each pass. Had the detector written its usual 1.0 before throwing,
  // the unchanged 0.0 check would catch it.
  for (const RaxImg* bad : {static_cast<const RaxImg*>(nullptr), static_cast<const RaxImg*>(&no_pixels.img)}) {
    score = 0.0;
    EXPECT_EQ(ErrorOf([&] { quad.DetectQuad(bad, &hint, &score); }),
              "invalid_argument: Invalid input image");
    EXPECT_EQ(score, 0.0);
  }

  struct Case {
    const char* node;
    const char* type;
  };
  // DummyTypeDetector answers its "doc_type" string. A missing or non-string doc_type gives "",
  // and the score is 1.0 in every case.
  const Case cases[] = {
      {R"({"type": "DummyTypeDetector", "doc_type": "passport"})", "passport"},
      {R"({"type": "DummyTypeDetector"})", ""},
      {R"({"type": "DummyTypeDetector", "doc_type": 5})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const Parsed parsed(c.node);
    auto detector = vl::tpl::CreateTypeDetector(parsed.Root(), folder);
    ASSERT_NE(detector, nullptr);
    score = 0.0;
    // The picture and the quadrangle are not looked at.
    EXPECT_EQ(detector->DetectType(nullptr, vl::quad2<double>(), &score), c.type);
    EXPECT_EQ(score, 1.0);
    // A null score pointer is accepted and changes nothing in the returned type.
    EXPECT_EQ(detector->DetectType(nullptr, vl::quad2<double>(), nullptr), c.type);
  }
}

// ---- the object-detector quadrangle detector ----------------------------------

class ObjedQuadDetectorTest : public ::testing::Test {
 protected:
  // The keys must be a JSON member list without braces; it is appended after the type member.
  // Classifier names resolve against the fixture's folder.
  std::unique_ptr<vl::tpl::QuadDetector> Detector(const std::string& keys) {
    const Parsed parsed(R"({"type": "ObjedQuadDetector", )" + keys + "}");
    return vl::tpl::CreateQuadDetector(parsed.Root(), folder_.Folder());
  }
  ClassifierFolder folder_;
};

TEST_F(ObjedQuadDetectorTest, ReadsTheWholeNodeAndToleratesAClassifierThatDoesNotLoad) {
  // Every key read back through Settings() matches the node, and "cl" yields a loaded classifier.
  auto detector = Detector(R"("cl": "framed.json", "base_image_width": 96,
      "base_image_height": 72, "angles": [0, 90], "fast_mode": true)");
  ASSERT_NE(detector, nullptr);
  const auto& settings = dynamic_cast<vl::tpl::ObjedQuadDetector&>(*detector).Settings();
  EXPECT_NE(settings.classifier, nullptr);
  EXPECT_EQ(settings.base_image_width, 96);
  EXPECT_EQ(settings.angles, (std::vector<int32_t>{0, 90}));
  EXPECT_TRUE(settings.fast_mode);

  const TestImage picture = DocumentPicture(64, 48, 1, vl::rect2<int>(10, 10, 40, 30));
  // These names do not give a loaded classifier: wrong letter case of the extension, a file that
  // is absent, and another extension. The detector is still created, returns an empty quadrangle,
  // and leaves score and hint exactly as they were.
  for (const char* cl : {"framed.JSON", "missing.json", "framed.txt"}) {
    SCOPED_TRACE(cl);
    auto none = Detector(std::string(R"("cl": ")") + cl +
                         R"(", "base_image_width": 64, "base_image_height": 48)");
    ASSERT_NE(none, nullptr);
    int hint = 180;
    double score = -1.0;
    EXPECT_EQ(none->DetectQuad(&picture.img, &hint, &score), vl::quad2<double>());
    EXPECT_EQ(score, -1.0);
    EXPECT_EQ(hint, 180);
  }

  // The first list lacks base_image_height, the second lacks cl, and the third sets stp_scale to
  // 0; all three get the same invalid_argument.
  for (const char* keys : {R"("cl": "framed.json", "base_image_width": 64)",
                           R"("base_image_width": 64, "base_image_height": 48)",
                           R"("cl": "framed.json", "base_image_width": 64,
                              "base_image_height": 48, "stp_scale": 0)"}) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(ErrorOf([&] { Detector(keys); }),
              "invalid_argument: Data node does not contain required members");
  }
  // The prototype has no classifier and finds nothing.
  vl::tpl::ObjedQuadDetector prototype;
  double score = -1.0;
  EXPECT_EQ(prototype.DetectQuad(&picture.img, nullptr, &score), vl::quad2<double>());
  EXPECT_EQ(score, -1.0);
}

// On a uniform square picture every quarter turn scans the same pixels, so
// every angle scores alike and only the first one tried is accepted: the
// returned quadrangle and the hint tell which angle came first.
TEST_F(ObjedQuadDetectorTest, CoarseToFineOrdersAnglesByTheHintAndWritesIt) {
  // The picture is square and uniform, so all four turns have the same size and content. The fast
  // and ordinary detectors differ only in fast_mode.
  const TestImage picture = TestImage::Filled(TYP_UINT8, 41, 41, 1, 0, 220);
  const std::string keys = R"("cl": "bright_haar.json", "base_image_width": 41,
      "base_image_height": 41, "angles": [0, 90, 180, 270], "low_score_threshold": 0.0,
      "high_score_threshold": 2.0, "scale_steps_number": 4, "min_scale": 0.5,
      "fast_mode": )";
  auto fast = Detector(keys + "true");
  auto ordinary = Detector(keys + "false");

  // The quadrangles of the angles, from searches that try one each.
  std::map<int, vl::quad2<double>> by_angle;
  // Each single-angle detector shows which quadrangle that angle yields when accepted. These are
  // the references the table compares against.
  for (int angle : {0, 90, 180, 270}) {
    auto single = Detector(R"("cl": "bright_haar.json", "base_image_width": 41,
        "base_image_height": 41, "low_score_threshold": 0.0, "scale_steps_number": 4,
        "min_scale": 0.5, "fast_mode": true, "angles": [)" + std::to_string(angle) + "]");
    double score = 0.0;
    by_angle[angle] = single->DetectQuad(&picture.img, nullptr, &score);
    ASSERT_GT(score, 0.0);
  }
  // Opposite angles must give different quadrangles, or the returned quadrangle could not tell
  // which angle was accepted.
  ASSERT_NE(by_angle[0], by_angle[180]);
  ASSERT_NE(by_angle[90], by_angle[270]);

  struct Case {
    const char* name;
    bool fast;
    bool with_hint;
    int hint;
    int first_angle;  // the angle whose quadrangle is returned
    int hint_after;
  };
  // In fast mode, angles nearer the hint are tried first. Hint 100 is 10 from 90 but 80 from 180,
  // so 90 goes first; hint 260 is 10 from 270, so 270 goes first. With hint 180, 90 and 270 are
  // both 90 away and keep their configured order. With hint 45, 0 and 90 tie and 0 stays first.
  // The accepted angle is then written back to the hint. For the ordinary scan only the score and
  // the hint, still 180, are checked.
  const Case cases[] = {
      {"hint 180: 180, 90, 270, 0", true, true, 180, 180, 180},
      {"hint 100: 90 first", true, true, 100, 90, 90},
      {"hint 260: 270 first", true, true, 260, 270, 270},
      {"hint 0: configured order", true, true, 0, 0, 0},
      {"hint 45: 0 and 90 tie, 0 keeps its place", true, true, 45, 0, 0},
      {"no hint: configured order", true, false, 0, 0, 0},
      {"ordinary scan ignores the hint", false, true, 180, 0, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int hint = c.hint;
    double score = 0.0;
    vl::tpl::QuadDetector& detector = c.fast ? *fast : *ordinary;
    const vl::quad2<double> quad =
        detector.DetectQuad(&picture.img, c.with_hint ? &hint : nullptr, &score);
    EXPECT_GT(score, 0.0);
    EXPECT_EQ(hint, c.hint_after);
    if (c.fast) {
      EXPECT_EQ(quad, by_angle[c.first_angle]);
    }
  }
}

TEST_F(ObjedQuadDetectorTest, HintKeepsItsValueWithoutAcceptance) {
  const TestImage dark = TestImage::Filled(TYP_UINT8, 41, 41, 1, 0, 30);
  auto detector = Detector(R"("cl": "bright_haar.json", "base_image_width": 41,
      "base_image_height": 41, "angles": [0, 90], "fast_mode": true)");
  int hint = 180;
  double score = -1.0;
  // With nothing accepted on the dark picture, the score is written as 0.0. This differs from the
  // classifier-less case, which leaves -1. The hint keeps its value.
  EXPECT_EQ(detector->DetectQuad(&dark.img, &hint, &score), vl::quad2<double>());
  EXPECT_EQ(score, 0.0);
  EXPECT_EQ(hint, 180);
}

TEST_F(ObjedQuadDetectorTest, FindsSyntheticDocument) {
  // The document is centred in the 160 x 120 picture: its centre (79.5, 59.5) is also the
  // picture's centre. After a quarter turn either way that centre lands at (59.5, 79.5) in the 120
  // x 160 picture, which is the value checked below.
  const TestImage picture = DocumentPicture(160, 120, 3, vl::rect2<int>(40, 30, 80, 60));
  // Only the quarter turn shows the framed document upright.
  const TestImage turned = [&] {
    // The destination swaps width and height for the quarter turn.
    TestImage t = TestImage::Filled(TYP_UINT8, 120, 160, 3, 0, 0);
    EXPECT_EQ(RotateRaxImageBy90(&t.img, &picture.img, 1), NO_ERRORS);
    return t;
  }();
  auto detector = Detector(R"("cl": "framed.json", "base_image_width": 120,
      "base_image_height": 90, "min_scale": 0.1, "fast_mode": true, "angles": [0, 90],
      "scale_steps_number": 16, "fast_scanning_step_multiplier": 2)");
  int hint = 0;
  double score = 0.0;
  const vl::quad2<double> quad = detector->DetectQuad(&turned.img, &hint, &score);
  EXPECT_GT(score, 0.4);
  // With hint 0 the angle 0 is tried first; the test expects the accepted angle, 90, to be written
  // into the hint.
  EXPECT_EQ(hint, 90);
  // The document's centre in the turned picture.
  EXPECT_NEAR((quad[0].x + quad[2].x) / 2, 59.5, 4.0);
  EXPECT_NEAR((quad[0].y + quad[2].y) / 2, 79.5, 4.0);
}

}  // namespace
