/*
 * Tests the template matcher built from a "BasicTplMatcher" node: band geometry, descriptors and
 * their zones, Match with known or detected quadrangles and types, warping, and the creators. A
 * match selects the descriptor named by the document type and fixes a transform from the
 * template's own rectangle to the document quadrangle. Zone, rectangle and warp queries then
 * answer in picture coordinates through that transform. Detectors are optional nodes, so each test
 * composes the matcher text from a detector prefix and the shared descriptors. Match results are
 * followed in the ConfidenceInfo record, and a failed match is checked for leftovers from an
 * earlier success.
 */
#include "tplfinder/tpl_matcher.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/yajl_node.h"
#include "tests/support/test_image.h"
#include "tests/tplfinder/objed_test_fixtures.h"

namespace {

using namespace objed_fixtures;
using vl::tpl::ZoneBand;

// A template of 200 x 100 with a "rect" zone, an oblique "band" zone and a
// second template without zones.
const char kDescriptors[] = R"("doc_descriptors": {
    "card": {"size": [200, 100], "zones": [
        {"name": "number", "rect": [10, 20, 100, 30]},
        {"name": "slant", "band": [0, 0, 3, 4, 10]},
        {"name": "number", "rect": [10, 20, 100, 31]}]},
    "blank": {"size": [50, 40], "zones": []},
    "card": {"size": [200, 100], "zones": [
        {"name": "number", "rect": [10, 20, 100, 30]},
        {"name": "slant", "band": [0, 0, 3, 4, 10]}]}})";

// The detector text is pasted directly before the descriptors, so it must be empty or end with ",
// ".
std::string MatcherJson(const std::string& detectors) {
  return R"({"type": "BasicTplMatcher", )" + detectors + kDescriptors + "}";
}

struct Parsed {
  vl::yajl::Document document;
  explicit Parsed(const std::string& json) { document.Parse(json); }
  vl::yajl::Node Root() const { return document.GetRoot(); }
};

// The matcher is built with an empty folder path, so any detector in the node that needs a file
// finds nothing to load.
std::unique_ptr<vl::tpl::TplMatcher> FromNode(const std::string& json) {
  const Parsed parsed(json);
  return vl::tpl::CreateTplMatcherFromNode(parsed.Root(),
                                           vl::utils::FilePath(new vl::utils::FileLoader(), ""));
}

void ExpectQuad(const vl::quad2<double>& expected, const vl::quad2<double>& actual) {
  ExpectNearQuad(expected, actual, 1e-9);
}

// A band is {x1, y1, x2, y2, height}: a centre line from start to end, widened by half the height
// on each side. For (0, 0)-(3, 4) with height 10, the length is 5 and the half-height offset is 5
// * (0.8, -0.6) = (4, -3). That offset is added at both ends for the top corners and subtracted
// for the bottom ones. Reversing the direction flips which side is on top.
TEST(TplMatcherGeometry, BandsRectanglesAndSizes) {
  using Q = vl::quad2<double>;
  // A horizontal band: the top-left corner half the height above its start.
  ExpectQuad(Q({10, 20}, {110, 20}, {110, 50}, {10, 50}), vl::tpl::BandToQuad({10, 35, 110, 35, 30}));
  // An oblique band (0, 0)-(3, 4): sin a = -0.8, cos a = 0.6, d = 5.
  ExpectQuad(Q({4, -3}, {7, 1}, {-1, 7}, {-4, 3}), vl::tpl::BandToQuad({0, 0, 3, 4, 10}));
  // A band drawn right to left turns over.
  ExpectQuad(Q({10, 40}, {0, 40}, {0, 30}, {10, 30}), vl::tpl::BandToQuad({10, 35, 0, 35, 10}));

  struct Size {
    ZoneBand band;
    int length, height;
  };
  // The length is derived from the centre line's Euclidean length: sqrt(2) = 1.414 gives 1, and
  // sqrt(18) = 4.243 gives 4. The height is passed through.
  const Size sizes[] = {{{10, 35, 110, 35, 30}, 100, 30},
                        {{0, 0, 3, 4, 10}, 5, 10},
                        {{0, 0, 1, 1, 3}, 1, 3},   // 1.414 rounds down
                        {{0, 0, 3, 3, 3}, 4, 3}};  // 4.243
  for (const Size& s : sizes) {
    EXPECT_EQ(vl::tpl::GetBandSize(s.band), std::make_pair(s.length, s.height));
  }

  // Under the identity transform (the template's own rectangle as the
  // document), a "rect" zone spans x to x + width, a rectangle its pixels.
  auto matcher = FromNode(MatcherJson(""));
  ASSERT_NE(matcher, nullptr);
  const Q identity({0, 0}, {200, 0}, {200, 100}, {0, 100});
  // A known quadrangle with a described type needs no detector and scores 1.0.
  EXPECT_EQ(matcher->Match(nullptr, nullptr, &identity, "card"), 1.0);
  // The rect [10, 20, 100, 30] becomes a band from the middle of its left edge, (10, 35), to the
  // middle of its right edge, (110, 35), with height 30.
  EXPECT_EQ(matcher->GetZoneBand("number"), (ZoneBand{10, 35, 110, 35, 30}));
  ExpectQuad(Q({10, 20}, {110, 20}, {110, 50}, {10, 50}), matcher->GetZoneQuad("number"));
  ExpectQuad(Q({4, -3}, {7, 1}, {-1, 7}, {-4, 3}), matcher->GetZoneQuad("slant"));
  // GetRectQuad ends at x + width - 1 and y + height - 1, so 10..109 by 20..49, unlike the zone
  // quad's 10..110 by 20..50.
  ExpectQuad(Q({10, 20}, {109, 20}, {109, 49}, {10, 49}), matcher->GetRectQuad({10, 20, 100, 30}));
  // An unknown name gives a default band and an all-zero quadrangle rather than an error.
  EXPECT_EQ(matcher->GetZoneBand("absent"), ZoneBand());
  EXPECT_EQ(matcher->GetZoneQuad("absent"), Q());

  // A document twice the template's size maps every point twice as far.
  const Q doubled({0, 0}, {400, 0}, {400, 200}, {0, 200});
  // Scaling by 2: the number zone (10, 20)-(110, 50) maps to (20, 40)-(220, 100), and the rect's
  // (109, 49) corner maps to (218, 98).
  EXPECT_EQ(matcher->Match(nullptr, nullptr, &doubled, "card"), 1.0);
  ExpectQuad(Q({20, 40}, {220, 40}, {220, 100}, {20, 100}), matcher->GetZoneQuad("number"));
  ExpectQuad(Q({20, 40}, {218, 40}, {218, 98}, {20, 98}), matcher->GetRectQuad({10, 20, 100, 30}));
}

TEST(TplMatcher, ConfigurationReadsDescriptorsAndZones) {
  auto matcher = FromNode(MatcherJson(""));
  ASSERT_NE(matcher, nullptr);
  EXPECT_EQ(matcher->Type(), "BasicTplMatcher");
  const vl::quad2<double> quad({0, 0}, {200, 0}, {200, 100}, {0, 100});
  // The template size and zone names follow the descriptor of the last matched type: "card" first,
  // then "blank", which has no zones.
  matcher->Match(nullptr, nullptr, &quad, "card");
  EXPECT_EQ(matcher->GetTemplateSize(), std::make_pair(200, 100));
  EXPECT_EQ(matcher->GetZoneNames(), (std::vector<std::string>{"number", "slant"}));
  EXPECT_EQ(matcher->GetZones().size(), 2u);
  matcher->Match(nullptr, nullptr, &quad, "blank");
  EXPECT_EQ(matcher->GetTemplateSize(), std::make_pair(50, 40));
  EXPECT_TRUE(matcher->GetZoneNames().empty());
}

// A matcher with dummy detectors serves zones in picture coordinates.
TEST(TplMatcher, MatchWithDummiesAndKnownValues) {
  // The dummy quadrangle of a 401 x 201 picture ends at (400, 200), twice the 200 x 100 template.
  // Zones therefore come out doubled, as in the geometry test.
  const TestImage picture = TestImage::Filled(TYP_UINT8, 401, 201, 1, 0, 0);
  const std::string dummies =
      R"("quad_detector": {"type": "DummyQuadDetector"},
         "type_detector": {"type": "DummyTypeDetector", "doc_type": "card"}, )";
  const vl::quad2<double> whole({0, 0}, {400, 0}, {400, 200}, {0, 200});

  auto matcher = FromNode(MatcherJson(dummies));
  vl::ocr::ConfidenceInfo info;
  EXPECT_EQ(matcher->Match(&picture.img, nullptr, info, nullptr, ""), 1.0);
  EXPECT_EQ(matcher->GetDocType(), "card");
  EXPECT_EQ(matcher->GetDocQuad(), whole);
  // The record gains two entries; the last is the matcher's own, with value and confidence both
  // equal to the returned score.
  EXPECT_EQ(info.GetSize(), 2u);
  EXPECT_EQ(info.GetLastEntry().family, "TplMatcher");
  EXPECT_EQ(info.GetLastEntry().type, "BasicTplMatcher");
  EXPECT_EQ(info.GetLastEntry().value, 1.0);
  EXPECT_EQ(info.GetLastEntry().confidence, 1.0);
  ExpectQuad(vl::quad2<double>({20, 40}, {220, 40}, {220, 100}, {20, 100}),
             matcher->GetZoneQuad("number"));

  struct Case {
    const char* name;
    std::string detectors;
    bool known_quad;
    const char* known_type;
    double score;
    const char* doc_type;
    vl::quad2<double> doc_quad;
    int zones;
  };
  const vl::quad2<double> known({5, 5}, {205, 5}, {205, 105}, {5, 105});
  const vl::quad2<double> zero;
  // Each case states what the second Match reports. Without a quadrangle, from the caller or a
  // detector, the score is 0, no type is reported even when one was given, and the quadrangle is
  // all zero. A quadrangle kept with an undescribed type still scores 0 and has no zones. A
  // registered-but-absent detector type behaves like no detector.
  const Case cases[] = {
      {"known quadrangle and type: no detector is asked", "", true, "card", 1.0, "card", known, 2},
      {"known type not described", dummies, true, "passport", 0.0, "passport", known, 0},
      {"known quadrangle, detected type", dummies, true, "", 1.0, "card", known, 2},
      {"detected quadrangle, known type", dummies, false, "blank", 1.0, "blank", whole, 0},
      {"no quadrangle detector", R"("type_detector": {"type": "DummyTypeDetector",
          "doc_type": "card"}, )", false, "", 0.0, "", zero, 0},
      {"no type detector", R"("quad_detector": {"type": "DummyQuadDetector"}, )", false, "", 0.0,
       "", whole, 0},
      {"detector of an unknown type counts as none", R"("quad_detector": {"type": "Nope"}, )",
       false, "card", 0.0, "", zero, 0},
      {"detected type not described", R"("quad_detector": {"type": "DummyQuadDetector"},
          "type_detector": {"type": "DummyTypeDetector", "doc_type": "visa"}, )", false, "", 0.0,
       "visa", whole, 0},
      {"a detector that finds nothing", R"("quad_detector": {"type": "ObjedQuadDetector",
          "cl": "absent.json", "base_image_width": 40, "base_image_height": 20}, )", false, "card",
       0.0, "", zero, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = FromNode(MatcherJson(c.detectors));
    ASSERT_NE(m, nullptr);
    // A previous success must not leak into this match.
    const vl::quad2<double> first({0, 0}, {200, 0}, {200, 100}, {0, 100});
    ASSERT_EQ(m->Match(&picture.img, nullptr, &first, "card"), 1.0);
    vl::ocr::ConfidenceInfo record;
    // With a known quadrangle the picture is passed as null. This proves the quadrangle detector
    // is skipped; the dummy type detector ignores the picture.
    EXPECT_EQ(m->Match(c.known_quad ? nullptr : &picture.img, nullptr, record,
                       c.known_quad ? &known : nullptr, c.known_type),
              c.score);
    EXPECT_EQ(m->GetDocType(), c.doc_type);
    EXPECT_EQ(m->GetDocQuad(), c.doc_quad);
    EXPECT_EQ(m->GetZoneNames().size(), static_cast<size_t>(c.zones));
    EXPECT_EQ(record.GetLastEntry().value, c.score);
    EXPECT_EQ(record.GetLastEntry().confidence, c.score);
    // After any failed match the template size is (0, 0), so the first match's 200 x 100 size does
    // not survive.
    if (c.score == 0.0) {
      EXPECT_EQ(m->GetTemplateSize(), std::make_pair(0, 0));
    }
  }

  // Detector errors and refused quadrangles pass through.
  EXPECT_EQ(ErrorOf([&] { matcher->Match(nullptr, nullptr, nullptr, ""); }),
            "invalid_argument: Invalid input image");
  // Three collinear corners give no perspective transform, and Match lets that runtime_error
  // through.
  const vl::quad2<double> flat({0, 0}, {10, 0}, {20, 0}, {5, 0});
  EXPECT_EQ(ErrorOf([&] { matcher->Match(nullptr, nullptr, &flat, "card"); }),
            "runtime_error: 3 points lie on one line");
  // Four equal corners are accepted as known, but give no transform.
  EXPECT_EQ(matcher->Match(nullptr, nullptr, &zero, "card"), 1.0);
  EXPECT_TRUE(matcher->GetZoneNames().empty());
}

TEST(TplMatcher, Warps) {
  // A random picture, so equal pixels after a warp cannot happen by chance on a flat fill.
  const TestImage picture = TestImage::Random(TYP_UINT8, 200, 100, 3, 4, 9);
  auto matcher = FromNode(MatcherJson(""));
  const vl::quad2<double> identity({0, 0}, {200, 0}, {200, 100}, {0, 100});
  ASSERT_EQ(matcher->Match(nullptr, nullptr, &identity, "card"), 1.0);

  // The template's own rectangle as the document: a copy.
  TestImage page = TestImage::Filled(TYP_UINT8, 200, 100, 3, 2, 0);
  // Under the identity transform the whole warp is a pixel-for-pixel copy.
  EXPECT_EQ(matcher->WarpDocument(&page.img, &picture.img), NO_ERRORS);
  EXPECT_TRUE(zv_test::SamePixels(page, picture));
  // The destination is made with padding; the check shows the warp writes only inside each row's
  // pixels.
  EXPECT_TRUE(page.PaddingUntouched());
  // A "rect" zone at its natural size is the source's rectangle.
  const std::pair<int, int> size = vl::tpl::GetBandSize(matcher->GetZoneBand("number"));
  TestImage zone = TestImage::Filled(TYP_UINT8, size.first, size.second, 3, 0, 0);
  EXPECT_EQ(matcher->WarpZone(&zone.img, "number", &picture.img), NO_ERRORS);
  EXPECT_TRUE(zv_test::SamePixels(zone, picture.View(10, 20, 100, 30)));
  // A rectangle spans its first to its last pixel: 99 x 29 steps of one.
  TestImage rect = TestImage::Filled(TYP_UINT8, 99, 29, 3, 0, 0);
  EXPECT_EQ(matcher->WarpRect(&rect.img, {10, 20, 100, 30}, &picture.img), NO_ERRORS);
  EXPECT_TRUE(zv_test::SamePixels(rect, picture.View(10, 20, 99, 29)));

  // Images that do not qualify, and quadrangles that have no transform,
  // leave the destination untouched.
  struct Case {
    const char* name;
    int expected;
    TestImage dst;
    std::function<int(RaxImg*)> warp;
  };
  TestImage no_pixels;
  no_pixels.img.width = 10;
  no_pixels.img.height = 10;
  no_pixels.img.channels = 3;
  no_pixels.img.depth = 1;
  std::vector<Case> cases;
  cases.push_back({"one channel from three", -1, TestImage::Filled(TYP_UINT8, 20, 10, 1, 0, 7),
                   [&](RaxImg* d) { return matcher->WarpDocument(d, &picture.img); }});
  cases.push_back({"16-bit from 8-bit", -1, TestImage::Filled(TYP_UINT16, 20, 10, 3, 0, 7),
                   [&](RaxImg* d) { return matcher->WarpDocument(d, &picture.img); }});
  cases.push_back({"source without pixels", -1, TestImage::Filled(TYP_UINT8, 20, 10, 3, 0, 7),
                   [&](RaxImg* d) { return matcher->WarpDocument(d, &no_pixels.img); }});
  cases.push_back({"null source", -1, TestImage::Filled(TYP_UINT8, 20, 10, 3, 0, 7),
                   [&](RaxImg* d) { return matcher->WarpZone(d, "number", nullptr); }});
  cases.push_back({"unknown zone", BAD_ARGS, TestImage::Filled(TYP_UINT8, 20, 10, 3, 0, 7),
                   [&](RaxImg* d) { return matcher->WarpZone(d, "absent", &picture.img); }});
  // Each failing warp is compared with a copy taken beforehand. Mismatched channels or depth, a
  // source without pixels and a null source return -1; an unknown zone returns BAD_ARGS.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestImage before = TestImage::CopyOf(c.dst.img);
    EXPECT_EQ(c.warp(&c.dst.img), c.expected);
    EXPECT_TRUE(zv_test::SamePixels(c.dst, before));
  }

  // After a match that found no quadrangle there is no document to warp.
  EXPECT_EQ(matcher->Match(&picture.img, nullptr, nullptr, "card"), 0.0);
  // The preceding match had no detector and no known quadrangle, so it scored 0 and left no
  // document quadrangle.
  TestImage after = TestImage::Filled(TYP_UINT8, 20, 10, 3, 0, 7);
  // Both warps refuse with BAD_ARGS, and the sampled pixel keeps its fill value of 7.
  EXPECT_EQ(matcher->WarpDocument(&after.img, &picture.img), BAD_ARGS);
  EXPECT_EQ(after.Raw(5, 5, 0), 7u);
  EXPECT_EQ(matcher->WarpZone(&after.img, "number", &picture.img), BAD_ARGS);
  // A quadrangle with three corners on one line, kept by a match that
  // failed on its type, is the transform's error.
  const vl::quad2<double> flat({0, 0}, {10, 0}, {20, 0}, {5, 0});
  // The undescribed type makes this match score 0, but the flat quadrangle is kept. The warp then
  // builds the transform and throws.
  ASSERT_EQ(matcher->Match(nullptr, nullptr, &flat, "passport"), 0.0);
  EXPECT_EQ(ErrorOf([&] { matcher->WarpDocument(&after.img, &picture.img); }),
            "runtime_error: 3 points lie on one line");
}

TEST(TplMatcher, Creators) {
  ClassifierFolder folder;
  struct Case {
    const char* name;
    std::string file;    // "" for no file at all
    const char* from_node;  // what CreateTplMatcherFromNode does: "matcher", "null" or the error
  };
  const Case cases[] = {
      {"a good matcher", MatcherJson(""), "matcher"},
      {"not JSON", "{\"type\": ", "unparsable"},
      {"an array", "[" + MatcherJson("") + "]", "null"},
      {"an unregistered type", R"({"type": "FancyTplMatcher", "doc_descriptors": {}})", "null"},
      {"no type", R"({"doc_descriptors": {}})", "invalid_argument: node not a string"},
      {"no descriptors", R"({"type": "BasicTplMatcher"})",
       "invalid_argument: non-object nodes has no key-childs"},
      {"a descriptor without size", R"({"type": "BasicTplMatcher", "doc_descriptors":
          {"card": {"zones": []}}})", "invalid_argument: scalar nodes has no length"},
      {"a zone without band or rect", R"({"type": "BasicTplMatcher", "doc_descriptors":
          {"card": {"size": [1, 1], "zones": [{"name": "z"}]}}})",
       "invalid_argument: scalar nodes has no length"},
      {"a mistyped detector node", R"({"type": "BasicTplMatcher", "doc_descriptors": {},
          "quad_detector": {"type": "ObjedQuadDetector", "cl": "bright.json"}})",
       "invalid_argument: Data node does not contain required members"},
  };
  // Each case is written to the same file name, overwriting the previous case's contents.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Write("matcher.json", c.file);
    auto made = vl::tpl::CreateTplMatcher(folder.File("matcher.json"));
    // The file creator returns null for every case but the good one, even where the node creator
    // throws.
    EXPECT_EQ(made != nullptr, std::string(c.from_node) == "matcher");
    if (std::string(c.from_node) == "unparsable") continue;
    // The same result-as-exception trick as in the detector tests: "matcher" and "null" come back
    // as runtime_error text, and errors keep their kind.
    std::string outcome = ErrorOf([&] {
      const Parsed parsed(c.file);
      auto m = vl::tpl::CreateTplMatcherFromNode(parsed.Root(), folder.Folder());
      throw std::runtime_error(m ? "matcher" : "null");
    });
    const std::string kResult = "runtime_error: ";
    if (outcome.compare(0, kResult.size(), kResult) == 0) outcome = outcome.substr(kResult.size());
    EXPECT_EQ(outcome, c.from_node);
  }
  // Neither a missing file nor a FilePath without a loader throws here; both give nullptr.
  EXPECT_EQ(vl::tpl::CreateTplMatcher(folder.File("no_such_file.json")), nullptr);
  EXPECT_EQ(vl::tpl::CreateTplMatcher(vl::utils::FilePath(static_cast<vl::utils::AbstractFileLoader*>(nullptr), "matcher.json")), nullptr);
  // The registry holds the basic matcher under its type name exactly once.
  EXPECT_EQ(vl::tpl::GetTplMatcherRegistry().count("BasicTplMatcher"), 1u);
}

// The object-detector quadrangle detector named in a matcher file finds a
// synthetic document, its classifier resolved against the file's folder.
TEST(TplMatcher, FindsSyntheticDocumentThroughTheObjectDetector) {
  ClassifierFolder folder;
  folder.Write("matcher.json", R"({"type": "BasicTplMatcher",
      "quad_detector": {"type": "ObjedQuadDetector", "cl": "bright.json",
                        "base_image_width": 160, "base_image_height": 120,
                        "min_scale": 0.1, "stp_scale": 0.05},
      "type_detector": {"type": "DummyTypeDetector", "doc_type": "card"},
      "doc_descriptors": {"card": {"size": [80, 60], "zones": [
          {"name": "top", "rect": [0, 0, 80, 30]}]}}})");
  // The classifier name "bright.json" resolves against the folder of matcher.json.
  auto matcher = vl::tpl::CreateTplMatcher(folder.File("matcher.json"));
  ASSERT_NE(matcher, nullptr);
  const TestImage picture = DocumentPicture(160, 120, 1, vl::rect2<int>(40, 30, 80, 60));
  int angle = 0;
  // The angle starts at 0 and is expected to stay 0, the upright document needing no turn.
  EXPECT_GT(matcher->Match(&picture.img, &angle, nullptr, ""), 0.4);
  EXPECT_EQ(angle, 0);
  // The document occupies columns 40..119 and rows 30..89 of the picture; detection is allowed 12
  // pixels of slack.
  ExpectNearQuad(vl::quad2<double>({40, 30}, {119, 30}, {119, 89}, {40, 89}),
                 matcher->GetDocQuad(), 12.0);
  // The warped document is the bright page, the zone its upper half.
  TestImage page = TestImage::Filled(TYP_UINT8, 40, 30, 1, 0, 0);
  // The 40 x 30 destination is half the 80 x 60 template, so pixel (20, 15) lies in the middle of
  // the warped page.
  ASSERT_EQ(matcher->WarpDocument(&page.img, &picture.img), NO_ERRORS);
  EXPECT_EQ(page.Raw(20, 15), 220u);
  const vl::quad2<double> top = matcher->GetZoneQuad("top");
  // The zone [0, 0, 80, 30] is the upper half of the 60-high template. Its lower-left corner
  // should lie near the middle of the document's left edge.
  EXPECT_NEAR(top[3].y, (matcher->GetDocQuad()[0].y + matcher->GetDocQuad()[3].y) / 2, 2.0);
}

}  // namespace
