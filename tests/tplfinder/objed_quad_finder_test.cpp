/*
 * Tests an object-detector quad finder, both through its engine and session and through the scan
 * helpers it is built on. The first tests compare the ordinary scan on a uniform picture with a
 * plain reference written out in this file, then check that a synthetic document is found by both
 * scans and that results do not depend on thread count or on earlier searches. Later tests cover
 * empty results, refused calls, how settings are read and which settings are rejected. The last
 * ones pin down single helpers: group scores, turns per angle, scale lists, window weights, angle
 * ordering and the rectangle and tilt geometry. ReadSettings and Search are the two entry points
 * the tests share, and ClassifierFolder from the fixtures supplies the classifier files and
 * engines.
 */
#include "tplfinder/objed_quad_finder.h"

#include <tbb/info.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/yajl_node.h"
#include "tests/support/test_image.h"
#include "tests/tplfinder/objed_test_fixtures.h"
#include "tplfinder/detail/objed_quad_scan.h"

namespace {

using vl::tplfinder::ObjectQuadDetectorSession;

using namespace objed_fixtures;

// Parses the JSON and reads the detector resources against the fixture folder. The default policy
// kRefuse is the strict reading. Tests pass kTolerate to get resources whose classifier is null
// instead.
std::unique_ptr<vl::tplfinder::ObjedQuadDetectorResources> ReadSettings(
    const ClassifierFolder& folder, const std::string& json,
    vl::tplfinder::UnloadableClassifier unloadable =
        vl::tplfinder::UnloadableClassifier::kRefuse) {
  vl::yajl::Document document;
  document.Parse(json);
  return vl::tplfinder::ReadObjedQuadDetectorResources(document.GetRoot(), folder.Folder(),
                                                        unloadable);
}

vl::quad2<double> Search(const vl::tplfinder::TplFinderEngineInteface& engine, const RaxImg* image,
                         double* score) {
  // Each call opens a fresh session with no document types, so a search never sees state from an
  // earlier session.
  std::unique_ptr<vl::tplfinder::TplFinderSession> session = engine.CreateSession({});
  // The reference form of dynamic_cast throws std::bad_cast if the engine's session is of another
  // class. DetectQuad returns the quadrangle and writes the score through the pointer.
  return dynamic_cast<ObjectQuadDetectorSession&>(*session).DetectQuad(image, score);
}

// ---- a plain reference of the ordinary scan on a uniform picture -------------
// Every window that fits is a detection and the uniform content gives no
// tilt, so the result follows from the grid, the grouping and the corners.
struct Scan {
  // Base picture size, mirroring base_image_width and base_image_height in the settings.
  int base_w, base_h;
  // Scales run from min_scale to max_scale by repeated addition of stp_scale.
  double min_scale, max_scale, stp_scale;
  int x_step, y_step;
  // An accepted score above this ends the search; 2.0 can never be exceeded, because a group score
  // stays below 1.
  double high;
  std::vector<int> angles;
  // Used only by the reference. SettingsOf never writes it, so it must match the classifier's real
  // window.
  int window;  // the classifier's square window
};

struct Found {
  vl::quad2<double> quad;
  double score = 0.0;
};

// Returns the quad and score the engine should report when every fitting window is a detection.
// With a 61 x 45 picture and base 40 x 30, s = 40/61 ≈ 0.656, so ws = trunc(40.0 + 0.5) = 40 and
// hs = trunc(29.51 + 0.5) = 30.
Found ReferenceUniformScan(int width, int height, const Scan& c) {
  const double s = std::max(double(c.base_w) / width, double(c.base_h) / width);
  const int ws = int(std::trunc(width * s + 0.5)), hs = int(std::trunc(height * s + 0.5));
  Found found;
  for (const int angle : c.angles) {
    // Once an earlier angle's result passes the high threshold, no later angle is tried.
    if (found.score > c.high) break;
    // Rounds angle/90 to the nearest whole number of quarter turns; an odd count swaps the canvas
    // sides. Example: 90 gives floor(1.5) = 1, and -90 gives floor(-0.5) = -1, whose remainder -1
    // is also odd.
    const bool swapped = int(std::floor(angle / 90.0 + 0.5)) % 2 != 0;
    const int wr = swapped ? hs : ws, hr = swapped ? ws : hs;
    // Declared outside the scale loop, so the windows of every scale tried so far for this angle
    // are grouped together at each step.
    std::vector<vl::rect2<int>> all;
    int best_count = 0;
    double score = 0.0;
    vl::rect2<int> best_rect;
    // Repeated addition decides by rounding whether max_scale itself is reached; for 0.5 to 1.0 by
    // 0.25 it is, giving three scales.
    for (double f = c.min_scale; f <= c.max_scale; f += c.stp_scale) {
      // The stop is checked before each scale, so the scale after a high score is never scanned.
      if (found.score > c.high || score > c.high) break;
      // Example: f = 0.5 on a 40 x 30 canvas gives sw = trunc(20.5) = 20 and sh = trunc(15.5) =
      // 15.
      const int sw = int(std::trunc(wr * f + 0.5)), sh = int(std::trunc(hr * f + 0.5));
      const int half = c.window / 2;
      // Windows are placed only when the window is strictly smaller than both sides. Window
      // centres run from half to one below side - half - 1. Example: window 9, half 4 and sw 20
      // give x = 4..14, so 11 columns, each mapped back by 1/f to an 18-pixel square on the
      // reduced canvas.
      if (c.window < sw && c.window < sh)
        for (int y = half; y < sh - half - 1; y += c.y_step)
          for (int x = half; x < sw - half - 1; x += c.x_step)
            all.emplace_back(int(std::round((x - half) / f)), int(std::round((y - half) / f)),
                             int(std::round(c.window / f)), int(std::round(c.window / f)));
      // The strict comparison keeps the first group found when two groups have the same count.
      objed::DetectionGroup largest{vl::rect2<int>(), 0};
      for (const objed::DetectionGroup& g : objed::GroupRects(all, 0.5))
        if (g.count > largest.count) largest = g;
      // The best rectangle changes only when a later scale's largest group is larger, so equal
      // counts at higher scales keep the earlier rectangle.
      if (largest.count > best_count) {
        best_count = largest.count;
        best_rect = largest.rect;
        // Score 1 - 1/ln(count + 1), floored at 0. Example: 28 windows give 1 - 1/ln 29 ≈ 0.703,
        // while one window gives a negative value, which becomes 0.
        score = std::max(0.0, 1.0 - 1.0 / std::log(largest.count + 1.0));
      }
    }
    // 0.4 is the default low threshold; an angle must also beat the best score of earlier angles.
    if (score > found.score && score > 0.4) {
      found.score = score;
      const double theta = angle * M_PI / 180.0;
      const vl::rect2<int>& r = best_rect;
      // Corners are pixel-inclusive, so the right edge is x + width - 1 and not x + width.
      const double xs[4] = {double(r.x), r.x + r.width - 1.0, r.x + r.width - 1.0, double(r.x)};
      const double ys[4] = {double(r.y), double(r.y), r.y + r.height - 1.0, r.y + r.height - 1.0};
      for (int i = 0; i < 4; ++i) {
        // wr/2 and hr/2 are integer halves, which is why the odd picture sizes in the test matter.
        const double x = xs[i] - wr / 2, y = ys[i] - hr / 2;
        // Rotates about the rotated canvas centre, moves the point to the integer centre of the
        // unrotated canvas, then divides by s to get picture pixels.
        found.quad[i] = vl::pnt2<double>((x * std::cos(theta) - y * std::sin(theta) + ws / 2) / s,
                                         (x * std::sin(theta) + y * std::cos(theta) + hs / 2) / s);
      }
    }
  }
  return found;
}

// Writes a Scan as detector settings. %.17g writes each double with enough digits to read back as
// the same value. extra is pasted inside the object, so it must start with a comma or be empty.
std::string SettingsOf(const Scan& c, const std::string& classifier, const std::string& extra) {
  std::string angles;
  for (size_t i = 0; i < c.angles.size(); ++i) angles += (i ? ", " : "") + std::to_string(c.angles[i]);
  char text[1024];
  std::snprintf(text, sizeof text,
                R"({"cl": "%s", "base_image_width": %d, "base_image_height": %d,
                    "min_scale": %.17g, "max_scale": %.17g, "stp_scale": %.17g,
                    "cl_x_step": %d, "cl_y_step": %d, "high_score_threshold": %.17g,
                    "angles": [%s]%s})",
                classifier.c_str(), c.base_w, c.base_h, c.min_scale, c.max_scale, c.stp_scale,
                c.x_step, c.y_step, c.high, angles.c_str(), extra.c_str());
  return text;
}

// Scores must agree within a few units in the last place, and corners within 1e-9 pixels, so the
// grid, grouping and corner arithmetic must match the reference step for step.
TEST(ObjedQuadFinder, UniformPictureMatchesPlainReference) {
  struct Case {
    const char* name;
    Scan scan;
    const char* extra;
  };
  // Cases with a high threshold of 0.7 stop early; cases with 2.0 never stop. The fast-mode case
  // expects the same result as the ordinary reference.
  const Case cases[] = {
      {"angle 0, three scales, early stop", {40, 30, 0.5, 1.0, 0.25, 1, 1, 0.7, {0}, 9}, ""},
      {"angle 0, three scales, no early stop", {40, 30, 0.5, 1.0, 0.25, 1, 1, 2.0, {0}, 9}, ""},
      {"angle 90", {40, 30, 0.5, 1.0, 0.25, 2, 3, 2.0, {90}, 9}, ""},
      {"angle -90", {40, 30, 0.5, 1.0, 0.25, 3, 2, 2.0, {-90}, 9}, ""},
      {"90 never tried after a stop at 0", {40, 30, 0.5, 1.0, 0.25, 1, 1, 0.7, {0, 90}, 9}, ""},
      {"180 then -90 without a stop", {36, 20, 0.6, 1.0, 0.2, 2, 2, 2.0, {180, -90}, 9}, ""},
      {"fast mode, classifier that cannot scale", {40, 30, 0.5, 1.0, 0.25, 2, 2, 2.0, {0}, 9},
       R"(, "fast_mode": true, "scale_steps_number": 4)"},
  };
  // Odd sizes, so that the integer halves of the centres matter.
  const TestImage picture = TestImage::Filled(TYP_UINT8, 61, 45, 3, 3, 200);
  ClassifierFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Found expected = ReferenceUniformScan(61, 45, c.scan);
    // Guards the comparison: the reference must accept something, otherwise both sides could
    // trivially agree on nothing.
    ASSERT_GT(expected.score, 0.4);
    auto engine = folder.Engine(SettingsOf(c.scan, "everywhere.json", c.extra));
    // Preset to -1 so that a score DetectQuad never writes would show.
    double score = -1.0;
    const vl::quad2<double> quad = Search(*engine, &picture.img, &score);
    EXPECT_DOUBLE_EQ(expected.score, score);
    ExpectNearQuad(expected.quad, quad, 1e-9);

    // The session reports the same as one record without a type.
    TplFinderResults results;
    // The same search through Process must yield one variant holding one record: no type, type
    // score 1.0, and the DetectQuad score and quad.
    engine->CreateSession({})->Process(results, &picture.img);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].size(), 1u);
    EXPECT_EQ(results[0][0].doc_type, "");
    EXPECT_EQ(results[0][0].type_score, 1.0);
    EXPECT_EQ(results[0][0].quad_score, score);
    EXPECT_EQ(results[0][0].quad, quad);
  }
}

// ---- finding a document -----------------------------------------------------

TEST(ObjedQuadFinder, FindsSyntheticDocumentInBothScans) {
  const vl::rect2<int> doc(40, 30, 80, 60);
  // Inclusive corners of the 80 x 60 rectangle at (40, 30): 40 + 80 - 1 = 119 and 30 + 60 - 1 =
  // 89.
  const vl::quad2<double> corners({40, 30}, {119, 30}, {119, 89}, {40, 89});
  const TestImage picture = DocumentPicture(160, 120, 3, doc);
  ClassifierFolder folder;

  // A window of the document's proportions that wants a bright mean: the
  // windows of the scales near the document's size group onto it.
  auto ordinary = folder.Engine(R"({"cl": "bright.json", "base_image_width": 160,
      "base_image_height": 120, "min_scale": 0.1, "stp_scale": 0.05})");
  TplFinderResults results;
  ordinary->CreateSession({})->Process(results, &picture.img);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].size(), 1u);
  EXPECT_GT(results[0][0].quad_score, 0.4);
  // The ordinary scan is only expected within 12 pixels, because groups merge windows from several
  // scales.
  ExpectNearQuad(corners, results[0][0].quad, 12.0);

  // The coarse-to-fine scan enlarges a cascade that was "trained" with a
  // margin: the document fills 12 to 14 of its 19 columns and 8 to 11 of
  // its 15 rows. The window it reports is the framed document's.
  auto fast = folder.Engine(R"({"cl": "framed.json", "base_image_width": 160,
      "base_image_height": 120, "min_scale": 0.1, "fast_mode": true,
      "scale_steps_number": 16, "fast_scanning_step_multiplier": 2})");
  results.clear();
  fast->CreateSession({})->Process(results, &picture.img);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].size(), 1u);
  EXPECT_GT(results[0][0].quad_score, 0.4);
  const vl::quad2<double>& q = results[0][0].quad;
  // The document's centre is (40 + 119)/2 = 79.5 and (30 + 89)/2 = 59.5; the framed window must
  // stay centred on it.
  EXPECT_NEAR((q[0].x + q[2].x) / 2, 79.5, 3.0);
  EXPECT_NEAR((q[0].y + q[2].y) / 2, 59.5, 3.0);
  // Equal top ys and equal left xs mean an axis-aligned quad, with no tilt applied.
  EXPECT_EQ(q[0].y, q[1].y);
  EXPECT_EQ(q[0].x, q[3].x);
  // The document takes 12 to 14 of 19 columns, so the window width lies between 80·19/14 ≈ 108.6
  // and 80·19/12 ≈ 126.7. The rows give 60·15/11 ≈ 81.8 to 60·15/8 = 112.5.
  EXPECT_GE(q[2].x - q[0].x + 1, 80.0 * 19 / 14);
  EXPECT_LE(q[2].x - q[0].x + 1, 80.0 * 19 / 12);
  EXPECT_GE(q[2].y - q[0].y + 1, 60.0 * 15 / 11);
  EXPECT_LE(q[2].y - q[0].y + 1, 60.0 * 15 / 8);
}

TEST(ObjedQuadFinder, ResultsDoNotDependOnConcurrency) {
  const TestImage picture = DocumentPicture(150, 110, 1, vl::rect2<int>(30, 20, 90, 70));
  ClassifierFolder folder;
  for (const char* mode : {"false", "true"}) {
    SCOPED_TRACE(mode);
    // With a high threshold of 2.0 both angles, 0 and 3, are always scanned, so the parallel work
    // covers every angle and scale.
    const std::string common = std::string(R"("base_image_width": 150, "base_image_height": 110,
        "min_scale": 0.1, "stp_scale": 0.1, "angles": [0, 3], "high_score_threshold": 2.0,
        "scale_steps_number": 6, "fast_mode": )") + mode;
    const std::string cl = std::string(mode) == "true" ? "framed.json" : "bright.json";
    // max_concurrency 1 runs the scan on one worker. Exact equality with the default run shows
    // that the merge order does not depend on scheduling.
    auto one = folder.Engine(R"({"cl": ")" + cl + R"(", "max_concurrency": 1, )" + common + "}");
    auto all = folder.Engine(R"({"cl": ")" + cl + R"(", )" + common + "}");
    double score_one = 0.0, score_all = 0.0;
    const vl::quad2<double> quad_one = Search(*one, &picture.img, &score_one);
    const vl::quad2<double> quad_all = Search(*all, &picture.img, &score_all);
    EXPECT_GT(score_one, 0.4);
    EXPECT_EQ(score_one, score_all);
    EXPECT_EQ(quad_one, quad_all);
  }
}

TEST(ObjedQuadFinder, SearchesOnOneThreadDoNotCarryOver) {
  // The ordinary scan keeps its reduced picture and window list per thread:
  // a search after a larger one, and the larger one again, find what they
  // find on a thread that never searched.
  const TestImage large = DocumentPicture(170, 130, 1, vl::rect2<int>(20, 40, 110, 60));
  const TestImage small = DocumentPicture(120, 90, 1, vl::rect2<int>(50, 15, 50, 60));
  ClassifierFolder folder;
  auto engine = folder.Engine(R"({"cl": "bright.json", "base_image_width": 150,
      "base_image_height": 110, "min_scale": 0.1, "stp_scale": 0.1, "angles": [0, 3],
      "high_score_threshold": 2.0, "max_concurrency": 1})");
  // Baselines come from searches on new threads that have never searched before.
  Found fresh_small, fresh_large;
  std::thread([&] { fresh_small.quad = Search(*engine, &small.img, &fresh_small.score); }).join();
  std::thread([&] { fresh_large.quad = Search(*engine, &large.img, &fresh_large.score); }).join();
  EXPECT_GT(fresh_small.score, 0.4);
  EXPECT_GT(fresh_large.score, 0.4);
  // Alternating sizes on the main thread twice exercises reuse of the kept per-thread buffers
  // after both a smaller and a larger picture.
  for (int round = 0; round < 2; ++round) {
    Found got;
    got.quad = Search(*engine, &large.img, &got.score);
    EXPECT_EQ(got.score, fresh_large.score) << round;
    EXPECT_EQ(got.quad, fresh_large.quad) << round;
    got.quad = Search(*engine, &small.img, &got.score);
    EXPECT_EQ(got.score, fresh_small.score) << round;
    EXPECT_EQ(got.quad, fresh_small.quad) << round;
  }
}

// When nothing is accepted the session appends nothing, rather than a zero
// quadrangle that a later stage would warp through.
TEST(ObjedQuadFinder, NothingAcceptedLeavesTheListEmpty) {
  const TestImage dark = TestImage::Filled(TYP_UINT8, 80, 60, 1, 0, 30);
  const TestImage bright = TestImage::Filled(TYP_UINT8, 80, 60, 1, 0, 220);
  // A header with size, channels and depth set and nothing else.
  TestImage no_pixels;
  no_pixels.img.width = 80;
  no_pixels.img.height = 60;
  no_pixels.img.channels = 1;
  no_pixels.img.depth = 1;
  struct Case {
    const char* name;
    const char* settings;
    const RaxImg* picture;
    double score;  // what DetectQuad leaves in a score preset to -1
  };
  // The two bad-picture cases leave the score at its preset; every other case writes 0.
  const Case cases[] = {
      {"null picture", R"({"cl": "everywhere.json", "base_image_width": 80,
                           "base_image_height": 60})", nullptr, -1.0},
      {"picture without pixels", R"({"cl": "everywhere.json", "base_image_width": 80,
                                     "base_image_height": 60})", &no_pixels.img, -1.0},
      {"no angles", R"({"cl": "everywhere.json", "base_image_width": 80,
                        "base_image_height": 60, "angles": []})", &dark.img, 0.0},
      {"nothing detected", R"({"cl": "bright.json", "base_image_width": 80,
                               "base_image_height": 60})", &dark.img, 0.0},
      {"dark windows below the low threshold", R"({"cl": "dark.json", "base_image_width": 80,
          "base_image_height": 60, "low_score_threshold": 0.99})", &dark.img, 0.0},
      {"coarse to fine without detections", R"({"cl": "bright_haar.json",
          "base_image_width": 80, "base_image_height": 60, "fast_mode": true})", &dark.img, 0.0},
      {"coarse to fine without scale steps", R"({"cl": "bright_haar.json",
          "base_image_width": 80, "base_image_height": 60, "fast_mode": true,
          "scale_steps_number": 0})", &bright.img, 0.0},
  };
  ClassifierFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = folder.Engine(c.settings);
    double score = -1.0;
    // Every case returns the all-zero quad, and Process then appends no variant at all.
    EXPECT_EQ(Search(*engine, c.picture, &score), vl::quad2<double>());
    EXPECT_EQ(score, c.score);
    TplFinderResults results;
    engine->CreateSession({})->Process(results, c.picture);
    EXPECT_TRUE(results.empty());
  }
}

TEST(ObjedQuadFinder, ProcessErrors) {
  ClassifierFolder folder;
  auto engine = folder.Engine(R"({"cl": "everywhere.json", "base_image_width": 40,
                                  "base_image_height": 30})");
  EXPECT_EQ(engine->Type(), "objed_quad_detector");
  const TestImage picture = TestImage::Filled(TYP_UINT8, 41, 31, 1, 0, 128);

  TplFinderResults results;
  // The engine refuses one-shot processing; only sessions search.
  EXPECT_EQ(ErrorOf([&] { engine->Process(results, &picture.img); }),
            "logic_error: Not implemented");
  auto session = engine->CreateSession({"ignored"});
  session->Process(results, &picture.img);
  ASSERT_EQ(results.size(), 1u);
  const std::string before = Describe(results);
  // A session also refuses a non-empty list, even one holding a single empty variant, and the list
  // stays unchanged.
  EXPECT_EQ(ErrorOf([&] { session->Process(results, &picture.img); }),
            "logic_error: Not implemented!");
  TplFinderResults one_empty_variant(1);
  EXPECT_EQ(ErrorOf([&] { session->Process(one_empty_variant, &picture.img); }),
            "logic_error: Not implemented!");
  EXPECT_EQ(Describe(results), before);

  // A candidate is accepted, but its region is not 8-bit: the tilt cannot be
  // measured and the list stays as it was.
  const TestImage real = TestImage::Filled(TYP_REAL32, 41, 31, 1, 0, 0);
  TplFinderResults untouched;
  EXPECT_EQ(ErrorOf([&] { session->Process(untouched, &real.img); }),
            "runtime_error: Cannot detect angle");
  EXPECT_TRUE(untouched.empty());
}

// ---- configuration ----------------------------------------------------------

TEST(ObjedQuadFinder, ConfigurationValues) {
  // The machine's default concurrency, which max_concurrency values above it are clamped to.
  const int most = tbb::info::default_concurrency();
  struct Case {
    const char* name;
    const char* keys;
    int x_step, y_step, steps, multiplier, concurrency;
    std::vector<int32_t> angles;
  };
  // Steps below 1 become 1 and steps beyond 16 bits become 32767. A negative scale count becomes 0
  // and a zero multiplier becomes 1. An absent or zero concurrency reads as -1. Angles that are
  // not an array fall back to {0}, while an empty array stays empty.
  const Case cases[] = {
      {"defaults", "", 1, 1, 16, 4, -1, {0}},
      {"steps below one", R"(, "cl_x_step": 0, "cl_y_step": -3)", 1, 1, 16, 4, -1, {0}},
      {"steps kept", R"(, "cl_x_step": 5, "cl_y_step": 2)", 5, 2, 16, 4, -1, {0}},
      {"steps beyond 16 bits", R"(, "cl_x_step": 65536, "cl_y_step": 40000)", 32767, 32767, 16, 4,
       -1, {0}},
      {"negative scale count", R"(, "scale_steps_number": -1)", 1, 1, 0, 4, -1, {0}},
      {"zero multiplier", R"(, "fast_scanning_step_multiplier": 0)", 1, 1, 16, 1, -1, {0}},
      {"concurrency 0", R"(, "max_concurrency": 0)", 1, 1, 16, 4, -1, {0}},
      {"concurrency 1", R"(, "max_concurrency": 1)", 1, 1, 16, 4, 1, {0}},
      {"concurrency above the default", R"(, "max_concurrency": 100000)", 1, 1, 16, 4, most, {0}},
      {"angles not an array", R"(, "angles": 90)", 1, 1, 16, 4, -1, {0}},
      {"angles empty", R"(, "angles": [])", 1, 1, 16, 4, -1, {}},
      {"angles kept in order", R"(, "angles": [90, -45, 0])", 1, 1, 16, 4, -1, {90, -45, 0}},
  };
  ClassifierFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadSettings(folder, std::string(R"({"cl": "everywhere.json",
        "base_image_width": 640, "base_image_height": 480)") + c.keys + "}");
    // The classifier and the worker pool must both be present for every accepted configuration.
    ASSERT_NE(r->classifier, nullptr);
    ASSERT_NE(r->pool, nullptr);
    EXPECT_EQ(r->cl_x_step, c.x_step);
    EXPECT_EQ(r->cl_y_step, c.y_step);
    EXPECT_EQ(r->scale_steps_number, c.steps);
    EXPECT_EQ(r->fast_scanning_step_multiplier, c.multiplier);
    EXPECT_EQ(r->max_concurrency, c.concurrency);
    EXPECT_EQ(r->angles, c.angles);
    EXPECT_EQ(r->base_image_width, 640);
    EXPECT_EQ(r->base_image_height, 480);
  }
  // Fields that no case sets; their defaults are checked once here.
  auto defaults = ReadSettings(folder, R"({"cl": "everywhere.json", "base_image_width": 1,
                                           "base_image_height": 2})");
  EXPECT_EQ(defaults->cl_overlay, 0.5);
  EXPECT_EQ(defaults->low_score_threshold, 0.4);
  EXPECT_EQ(defaults->high_score_threshold, 0.7);
  EXPECT_EQ(defaults->min_scale, 0.0);
  EXPECT_EQ(defaults->max_scale, 1.0);
  EXPECT_EQ(defaults->stp_scale, 0.1);
  EXPECT_FALSE(defaults->fast_mode);
}

TEST(ObjedQuadFinder, ConfigurationErrors) {
  // Missing size or classifier, a classifier file that is absent, has no extension or a
  // differently cased one, a step that is zero or negative, wrongly typed values, a null value and
  // a non-object root all fail with the same error.
  const char* const settings[] = {
      R"({"cl": "everywhere.json", "base_image_width": 640})",
      R"({"base_image_width": 640, "base_image_height": 480})",
      R"({"cl": "missing.json", "base_image_width": 640, "base_image_height": 480})",
      R"({"cl": "everywhere.JSON", "base_image_width": 640, "base_image_height": 480})",
      R"({"cl": "everywhere", "base_image_width": 640, "base_image_height": 480})",
      R"({"cl": "everywhere.json", "base_image_width": 640, "base_image_height": 480,
          "stp_scale": 0})",
      R"({"cl": "everywhere.json", "base_image_width": 640, "base_image_height": 480,
          "stp_scale": -0.1})",
      R"({"cl": "everywhere.json", "base_image_width": 640, "base_image_height": 480,
          "fast_mode": 1})",
      R"({"cl": "everywhere.json", "base_image_width": 640, "base_image_height": 480,
          "cl_overlay": "half"})",
      R"({"cl": "everywhere.json", "base_image_width": 640, "base_image_height": 480,
          "angles": [0, "90"]})",
      R"({"cl": "everywhere.json", "base_image_width": 640, "base_image_height": 480,
          "max_concurrency": null})",
      R"([])",
  };
  ClassifierFolder folder;
  for (const char* s : settings) {
    SCOPED_TRACE(s);
    EXPECT_EQ(ErrorOf([&] { folder.Engine(s); }),
              "invalid_argument: Data node does not contain required members");
  }
  // A type with no settings member at all is rejected the same way.
  EXPECT_EQ(ErrorOf([&] {
              vl::yajl::Document none;
              none.Parse(R"({"type": "objed_quad_detector"})");
              vl::tplfinder::CreateTplFinderEngineFromNode(none.GetRoot(), folder.Folder());
            }),
            "invalid_argument: Data node does not contain required members");

  // The tolerant reading keeps going without a classifier; its searches
  // find nothing.
  for (const char* cl : {"everywhere.JSON", "missing.pb", "nothing.txt"}) {
    SCOPED_TRACE(cl);
    // Tolerated classifier names, including ones the strict reading would reject, still give
    // resources with a worker pool.
    auto r = ReadSettings(folder,
                          std::string(R"({"base_image_width": 64, "base_image_height": 48,
                                          "cl": ")") + cl + "\"}",
                          vl::tplfinder::UnloadableClassifier::kTolerate);
    EXPECT_EQ(r->classifier, nullptr);
    EXPECT_NE(r->pool, nullptr);
    const TestImage picture = TestImage::Filled(TYP_UINT8, 64, 48, 1, 0, 128);
    double score = -1.0;
    // Without a classifier the scan returns the all-zero quad and does not write the preset score.
    EXPECT_EQ(vl::tplfinder::detail::ScanForQuad(*r, &picture.img, &score, nullptr, {}),
              vl::quad2<double>());
    EXPECT_EQ(score, -1.0);
  }
}

// ---- the pieces -------------------------------------------------------------

TEST(ObjedQuadScan, GroupScores) {
  struct Case {
    int count;
    double score;
  };
  // Values of 1 - 1/ln(count + 1); one window clamps to 0.
  const Case cases[] = {{1, 0.0}, {2, 0.0898}, {4, 0.3787}, {5, 0.4419}, {27, 0.6999},
                        {28, 0.7030}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_NEAR(vl::tplfinder::detail::GroupScore(c.count), c.score, 5e-5);
  }
  // With the default thresholds five windows are the fewest accepted, and
  // 28 the fewest that end the search.
  using vl::tplfinder::detail::GroupScore;
  // Counts 4 and 5 bracket the default low threshold 0.4, and counts 27 and 28 bracket the default
  // high threshold 0.7.
  EXPECT_LT(GroupScore(4), 0.4);
  EXPECT_GT(GroupScore(5), 0.4);
  EXPECT_LT(GroupScore(27), 0.7);
  EXPECT_GT(GroupScore(28), 0.7);
}

TEST(ObjedQuadScan, CanvasPerAngle) {
  struct Case {
    int angle, turns;
    bool swapped, exact;
  };
  // Quarter turns are floor(angle/90 + 0.5), so halves go upward. Example: 45 gives 1, -45 gives
  // 0, 135 gives 2, -135 gives -1 and -136 gives -2. The canvas is swapped when the count is odd,
  // and the turn is exact only for multiples of 90.
  const Case cases[] = {
      {0, 0, false, true},    {90, 1, true, true},    {-90, -1, true, true},
      {180, 2, false, true},  {-180, -2, false, true}, {270, 3, true, true},
      {45, 1, true, false},   {30, 0, false, false},  {-45, 0, false, false},
      {135, 2, false, false}, {-135, -1, true, false}, {-136, -2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    const vl::tplfinder::detail::AngleTurn t = vl::tplfinder::detail::TurnForAngle(c.angle);
    EXPECT_EQ(t.quarter_turns, c.turns);
    EXPECT_EQ(t.swapped_canvas, c.swapped);
    EXPECT_EQ(t.exact_quarter, c.exact);
  }
}

TEST(ObjedQuadScan, ScaleLists) {
  using vl::tplfinder::detail::ScaleList;
  using vl::tplfinder::detail::SpreadScales;
  // Repeated addition: the sixth sum lies just below 1.0 and is scanned.
  const std::vector<double> six = ScaleList(0.5, 1.0, 0.1);
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(six.back(), 0.9999999999999999);
  const std::vector<double> eleven = ScaleList(0.0, 1.0, 0.1);
  ASSERT_EQ(eleven.size(), 11u);
  EXPECT_EQ(eleven.front(), 0.0);
  EXPECT_EQ(eleven.back(), 0.9999999999999999);
  EXPECT_TRUE(ScaleList(1.1, 1.0, 0.1).empty());
  // A step that cannot move the value ends the list instead of never ending.
  EXPECT_EQ(ScaleList(1e20, 2e20, 1.0), std::vector<double>{1e20});

  // Coarse-to-fine rounds: 16 scales from 0.5 never reach max_scale; a best
  // scale at index 8 brackets the second round by its neighbours.
  const std::vector<double> first = SpreadScales(0.5, 1.0, 16);
  ASSERT_EQ(first.size(), 16u);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(first[k], 0.5 + k * 0.03125) << k;
  // Neighbours of index 8, 0.71875 and 0.78125, span 0.0625, giving steps of 0.0625/16 =
  // 0.00390625.
  const std::vector<double> second = SpreadScales(first[7], first[9], 16);
  EXPECT_EQ(second.front(), 0.71875);
  EXPECT_EQ(second[1] - second[0], 0.00390625);
  const std::vector<double> four = SpreadScales(0.2, 1.0, 4);
  const std::vector<double> expected_four = {0.2, 0.4, 0.6000000000000001, 0.8};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(four[k], expected_four[k], 1e-15);
  const std::vector<double> around = SpreadScales(four[1], four[3], 4);
  const std::vector<double> expected_around = {0.4, 0.5, 0.6, 0.7};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(around[k], expected_around[k], 1e-15);
}

TEST(ObjedQuadScan, CoarseStartScale) {
  using vl::tplfinder::detail::CoarseStartScale;
  // A 24 x 24 window fits a 480 x 300 picture from f = 0.08 on.
  const double s0 = CoarseStartScale(0.0, 1.0, 24, 24, 480, 300);
  EXPECT_NEAR(s0, 0.08, 1e-9);
  EXPECT_LE(24, 300 * s0);
  EXPECT_GT(24, 300 * (s0 - 0.001));
  EXPECT_EQ(CoarseStartScale(0.5, 1.0, 24, 24, 480, 300), 0.5);  // fits at once
  // 200 pixels never fit within 480·0.3 = 144, so the minimum scale is returned unchanged; the
  // same holds for an empty range.
  EXPECT_EQ(CoarseStartScale(0.2, 0.3, 200, 24, 480, 300), 0.2);  // never fits
  EXPECT_EQ(CoarseStartScale(0.9, 0.3, 24, 24, 480, 300), 0.9);   // empty range
}

TEST(ObjedQuadScan, DetectionWeights) {
  struct Case {
    const char* name;
    int wr, hr, cw0, ch0, cw, ch, x_step, y_step;
    uint32_t weight;
  };
  // The expected weights lie between 1 and 3 across these cases, and the names mark where a zero
  // quotient is raised to 1 and where a value is capped.
  const Case cases[] = {
      {"unit steps: just above g", 480, 300, 24, 24, 24, 24, 1, 1, 1},
      {"steps of 2: just below 4, capped", 480, 300, 24, 24, 24, 24, 2, 2, 3},
      {"odd window: quotient 0 becomes 1", 30, 30, 25, 25, 25, 25, 1, 1, 1},
      {"enlarged window: few grid points", 480, 300, 24, 24, 201, 201, 1, 1, 3},
      {"enlarged window, steps 2 x 1", 100, 80, 10, 10, 21, 21, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vl::tplfinder::detail::DetectionWeight(c.wr, c.hr, c.cw0, c.ch0, c.cw, c.ch,
                                                     c.x_step, c.y_step),
              c.weight);
  }
}

TEST(ObjedQuadScan, AnglesOrderedByHint) {
  using vl::tplfinder::detail::OrderAnglesByHint;
  // The hint comes first, then the other angles by distance from it. Equal distances keep input
  // order: 90 comes before 270, and 0 before 90.
  EXPECT_EQ(OrderAnglesByHint({0, 90, 180, 270}, 180), (std::vector<int32_t>{180, 90, 270, 0}));
  EXPECT_EQ(OrderAnglesByHint({0, -90, 90, 45}, 45), (std::vector<int32_t>{45, 0, 90, -90}));
}

TEST(ObjedQuadGeometry, RotatedRectCornersArePixelInclusive) {
  const vl::quad2<double> straight = vl::tplfinder::GetRotatedRectCorners({2, 3, 10, 5}, 0.0);
  // Pixel-inclusive corners: x from 2 to 2 + 10 - 1 = 11, and y from 3 to 3 + 5 - 1 = 7.
  EXPECT_EQ(straight, vl::quad2<double>({2, 3}, {11, 3}, {11, 7}, {2, 7}));
  // A quarter turn takes (x, y) to (-y, x).
  const vl::quad2<double> turned = vl::tplfinder::GetRotatedRectCorners({2, 3, 10, 5}, M_PI / 2);
  // The rotation is about the origin, not the rectangle's centre. Example: (11, 3) goes to (-3,
  // 11).
  ExpectNearQuad(vl::quad2<double>({-3, 2}, {-3, 11}, {-7, 11}, {-7, 2}), turned, 1e-12);
}

TEST(ObjedQuadGeometry, LargestGroup) {
  // No rectangles gives a count of 0 and the all-zero rectangle.
  const objed::DetectionGroup none = vl::tplfinder::FindLargestRectGroup({}, 0.5);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.rect, vl::rect2<int>());
  // Two groups of two: the first made wins the tie; a third member decides.
  std::vector<vl::rect2<int>> rects = {{0, 0, 10, 10}, {50, 50, 10, 10}, {1, 1, 10, 10},
                                       {51, 51, 10, 10}};
  objed::DetectionGroup g = vl::tplfinder::FindLargestRectGroup(rects, 0.5);
  EXPECT_EQ(g.count, 2);
  // The group's rectangle is the members' average: 0 and 1 give 0, while 50, 51 and 52 give 51.
  EXPECT_EQ(g.rect, vl::rect2<int>(0, 0, 10, 10));
  rects.push_back({52, 52, 10, 10});
  g = vl::tplfinder::FindLargestRectGroup(rects, 0.5);
  EXPECT_EQ(g.count, 3);
  EXPECT_EQ(g.rect, vl::rect2<int>(51, 51, 10, 10));
  // A threshold of 1 keeps every rectangle apart.
  EXPECT_EQ(vl::tplfinder::FindLargestRectGroup(rects, 1.0).count, 1);
}

// Stripes along y = k x + c: their tilt is found within a digital slope.
TestImage Stripes(int width, int height, int channels, double k) {
  TestImage t = TestImage::Filled(TYP_UINT8, width, height, channels, 2, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Bands 4 rows tall along lines of slope k; floor keeps them continuous across negative
      // values.
      const int band = static_cast<int>(std::floor((y - k * x) / 4.0));
      for (int c = 0; c < channels; ++c)
        t.Set<uint8_t>(x, y, c, static_cast<uint8_t>(band % 2 != 0 ? 200 - c : 40 + c));
    }
  return t;
}

TEST(ObjedQuadGeometry, DetectAngle) {
  struct Case {
    const char* name;
    TestImage region;
    int status;
    // Confidence must exceed 1, and the angle must be within one digital slope of the expected
    // one.
    bool confident;  // confidence above 1, and the angle within a digital slope
    double angle;    // of this one
  };
  // One row of rise across a 40-pixel width, the finest slope the region can show.
  const double slope_step = std::atan(1.0 / 39.0);  // one row of a 40-wide region
  const Case cases[] = {
      // Every slope varies alike: no confidence, whatever row comes first.
      {"uniform", TestImage::Filled(TYP_UINT8, 40, 30, 1, 0, 90), 0, false, 0.0},
      {"falling to the right", Stripes(40, 30, 1, 0.2), 0, true, std::atan(0.2)},
      {"mirrored", Stripes(40, 30, 1, -0.2), 0, true, -std::atan(0.2)},
      {"three channels", Stripes(40, 30, 3, 0.1), 0, true, std::atan(0.1)},
      {"real pixels", TestImage::Filled(TYP_REAL32, 40, 30, 1, 0, 0), -1, false, 0.0},
      // Too small to measure: 0 with nothing found.
      {"1 x 1", TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 9), 0, false, 0.0},
      {"1 x 20", Stripes(1, 20, 1, 0.0), 0, false, 0.0},
      {"20 x 1", Stripes(20, 1, 1, 0.0), 0, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Presets of 7.0 show whether DetectAngle writes its outputs.
    double angle = 7.0, confidence = 7.0;
    EXPECT_EQ(vl::tplfinder::DetectAngle(&c.region.img, &angle, &confidence), c.status);
    // A status of -1 gives no guarantee about the outputs, so they are not checked.
    if (c.status < 0) continue;
    if (c.confident) {
      EXPECT_GT(confidence, 1.0);
      EXPECT_NEAR(angle, c.angle, slope_step);
    } else {
      EXPECT_EQ(confidence, 0.0);
    }
    // A region narrower or shorter than 2 pixels reports angle 0.
    if (c.region.width() < 2 || c.region.height() < 2) {
      EXPECT_EQ(angle, 0.0);
    }
  }
  // A null image fails with -1, even when the output pointers are null too.
  EXPECT_EQ(vl::tplfinder::DetectAngle(nullptr, nullptr, nullptr), -1);
  const TestImage stripes = Stripes(40, 30, 1, 0.2);
  // Output pointers are optional: a valid image with both outputs null still succeeds.
  EXPECT_EQ(vl::tplfinder::DetectAngle(&stripes.img, nullptr, nullptr), 0);
}

}  // namespace
