/*
 * Tests the FpMatcher template finder at two levels. First, FpMatcherEngineSession runs over a
 * scripted matcher session that records each call's hint quadrangles and returns a set answer or
 * throws. These checks cover how the incoming list becomes hints and is then replaced by the
 * answer. Second, the full engine is built from an in-memory bundle: a synthetic card is described
 * by the project's keypoint extractor and descriptor computer in four quarter-turn frames, beside
 * the matcher and feature settings. Tests check that a pasted card is found and that configuration
 * errors come wrapped in one message.
 */
#include "tplfinder/fpmatcher_tplfinder.h"

#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "matching/descriptors.h"
#include "matching/keypoints.h"
#include "tests/matching/matching_test_support.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"
#include "tests/tplfinder/objed_test_fixtures.h"

namespace {

using namespace objed_fixtures;
using vl::tplfinder::TplFinderResult;
using Files = std::map<std::string, std::string>;
using Quad = vl::quad2<double>;

// Box(3, 4, 20, 10) runs (3, 4), (23, 4), (23, 14), (3, 14).
Quad Box(double x, double y, double w, double h) {
  return Quad({x, y}, {x + w, y}, {x + w, y + h}, {x, y + h});
}

// ---- a scripted matcher session ---------------------------------------------

struct Script {
  // What every Match call returns unless fail is set.
  vl::matcher::MatcherResult answer;
  bool fail = false;
  // Each Match call's hints, in call order; the tests read this to see what the session asked.
  std::vector<std::vector<Quad>> hints;  // per call
  // Counts the Reset calls that reach the matcher.
  int resets = 0;
};

class ScriptedMatcher : public vl::matcher::FeatureMatcherSession {
 public:
  // The Script is borrowed, not owned, so it must outlive the session holding this matcher.
  explicit ScriptedMatcher(Script* script) : script_(script) {}
  vl::matcher::MatcherResult Match(const RaxImg*, const std::vector<Quad>& hints) override {
    // Hints are recorded before the throw, so a failing call still counts as one call.
    script_->hints.push_back(hints);
    if (script_->fail) throw std::runtime_error("matcher failed");
    return script_->answer;
  }
  void Reset() override { ++script_->resets; }

 private:
  Script* script_;
};

// A 10 x 10 box at (corner, corner); the corner value shows which record became a hint.
TplFinderResult Record(const std::string& type, double corner) {
  TplFinderResult r;
  r.doc_type = type;
  r.quad = Box(corner, corner, 10, 10);
  r.quad_score = 0.5;
  r.type_score = 0.5;
  return r;
}

// Built apart: initialised inside the table, the answer's string makes GCC
// warn about its destruction on the unwinding path.
vl::matcher::MatcherResult Answer(const char* type, const Quad& quad, double score) {
  vl::matcher::MatcherResult r;
  r.type = type;
  r.quad = quad;
  r.score = score;
  return r;
}

TEST(FpMatcherSession, ReplacesTheListByTheEnabledMatch) {
  const TestImage picture = TestImage::Filled(TYP_UINT8, 40, 30, 1, 0, 0);
  const Quad found = Box(3, 4, 20, 10);
  struct Case {
    const char* name;
    TplFinderResults incoming;
    vl::matcher::MatcherResult answer;
    std::vector<Quad> hints;
    TplFinderResults expected;
  };
  // The expected record: the matcher's quad, with both scores set to its 0.6 and the name taken
  // from the answer.
  TplFinderResult match = Record("A", 0);
  match.quad = found;
  match.quad_score = match.type_score = 0.6;
  // The session is given types A and B. The hints are the first record's quad of each non-empty
  // variant, in order. An answer of an enabled type with a nonzero score becomes the whole list,
  // one variant with one record. A score of 0, an unknown type, or a type not given to the session
  // leaves the list empty, whatever came in.
  const Case cases[] = {
      {"an enabled type: one record, both scores the matcher's",
       {}, Answer("A", found, 0.6), {}, {{match}}},
      {"no match", {{Record("A", 1)}}, Answer("unknown", Box(0, 0, 40, 30), 0.0),
       {Box(1, 1, 10, 10)}, {}},
      {"score exactly 0 of an enabled type", {}, Answer("A", found, 0.0), {}, {}},
      {"a type the session was not given", {{Record("A", 1)}}, Answer("C", found, 0.9),
       {Box(1, 1, 10, 10)}, {}},
      {"three variants give three hints, first records only",
       {{Record("x", 1), Record("y", 7)}, {Record("z", 2)}, {Record("w", 3)}},
       Answer("B", found, 0.6),
       {Box(1, 1, 10, 10), Box(2, 2, 10, 10), Box(3, 3, 10, 10)},
       {{[&] {
         TplFinderResult r = match;
         r.doc_type = "B";
         return r;
       }()}}},
      {"a variant without records gives no hint", {{}, {Record("z", 2)}},
       Answer("A", found, 0.6), {Box(2, 2, 10, 10)}, {{match}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.answer = c.answer;
    // A fresh Script and session per case, so hints hold only this case's call.
    vl::tplfinder::FpMatcherEngineSession session(std::make_unique<ScriptedMatcher>(&script),
                                                  {"A", "B"});
    TplFinderResults results = c.incoming;
    session.Process(results, &picture.img);
    EXPECT_EQ(Describe(results), Describe(c.expected));
    // One Process makes exactly one Match call, even when no hint is passed.
    ASSERT_EQ(script.hints.size(), 1u);
    EXPECT_EQ(script.hints[0], c.hints);
  }

  // The matcher's errors pass and leave the list; Reset reaches the matcher.
  Script script;
  // With a throwing matcher, the exception passes through Process as it is and the list stays as
  // it was.
  script.fail = true;
  vl::tplfinder::FpMatcherEngineSession session(std::make_unique<ScriptedMatcher>(&script), {"A"});
  TplFinderResults results = {{Record("A", 1)}};
  const std::string before = Describe(results);
  EXPECT_EQ(ErrorOf([&] { session.Process(results, &picture.img); }),
            "runtime_error: matcher failed");
  EXPECT_EQ(Describe(results), before);
  session.Reset();
  EXPECT_EQ(script.resets, 1);
}

// ---- the engine on a matcher bundle ------------------------------------------
// One textured card described by the project's own extractor and computer:
// four frames (its quarter turns) under fm/, and the matcher's settings.

constexpr int kBits = 256;

// Keypoint settings, stored in the bundle and also used to describe the card, so the matcher and
// the frames see the same keypoints.
const char kYape[] =
    R"({"keypoint_extractor": {"type": "YAPE", "max_keypoints": 500,
        "compute_orientation": false, "yape_keypoint_size": 16}})";

// Seeded with a fixed 77, so every call returns the same text; the bundle's dc.json and the
// computer built in CardBundle must describe alike. Each rectangle is 2 to 8 wide and high and
// placed so x + w and y + h stay within the 16-pixel patch: w 8 gives x in 0..8. Thresholds fall
// in [0.15, 0.35) and orientation indices in 0..3.
std::string RfdConfig() {
  std::mt19937 rng(77);
  std::string rects;
  for (int i = 0; i < kBits; ++i) {
    const int w = 2 + static_cast<int>(rng() % 7), h = 2 + static_cast<int>(rng() % 7);
    const int x = static_cast<int>(rng() % (17 - w)), y = static_cast<int>(rng() % (17 - h));
    const double t = 0.15 + 0.2 * static_cast<double>(rng() % 1000) / 1000.0;
    rects += (i ? ", " : "") + std::string("{\"x\": ") + std::to_string(x) +
             ", \"y\": " + std::to_string(y) + ", \"width\": " + std::to_string(w) +
             ", \"height\": " + std::to_string(h) +
             ", \"orientation_index\": " + std::to_string(static_cast<int>(rng() % 4)) +
             ", \"threshold\": " + std::to_string(t) + "}";
  }
  return R"({"descriptor_computer": {"type": "RFD", "num_of_orientations": 4,
      "patch_size": 16, "patch_sigma": 1.0, "rects": [)" + rects + "]}}";
}

// Feature paths are relative to fm/, where the bundle keeps fe/kp.json and fe/dc.json. The
// template's 160 x 100 is the card's size, and descriptor_size matches kBits.
std::string MatcherConfig() {
  return R"({"keypoint_extractor_config": "fe/kp.json", "descriptor_computer_config": "fe/dc.json",
      "indexing": {"descriptor_size": 256, "number_of_trees": 2, "number_of_branches": 8,
                   "max_leaf_size": 32, "descriptor_type": "uint1"},
      "hamming_distance": 30,
      "templates": [{"type": "card", "size": [160, 100], "list": "card.lst"}],
      "ransac": {"iterations": 300, "variants": 3, "threshold": 2.0, "min_dist": 100,
                 "max_diff": 0.3, "sim_threshold": 5},
      "scale_width": 640, "verification_attempts": 4, "max_edges": 200})";
}

TestImage Card() { return zv_test::Scene(160, 100, 90, 11, 0, 18, 128); }

// Describes the card once per quarter turn: the same keypoints with every angle set to q * pi/2,
// one descriptor row per keypoint. Frame q is stored as fm/card/fq.bin with 32 bytes (kBits / 8)
// per row. A .txt beside it has one "x y size q" line per keypoint, and card.lst lists the four
// frames relative to fm/.
Files CardBundle() {
  Files files = {{"fm/matcher.json", MatcherConfig()},
                 {"fm/fe/kp.json", kYape},
                 {"fm/fe/dc.json", RfdConfig()}};
  const TestImage card = Card();
  auto fe = features::CreateKeyPointExtractor(zv_test::MemoryFile("kp.json", kYape));
  auto dc = features::CreateDescriptorComputer(zv_test::MemoryFile("dc.json", RfdConfig()));
  std::vector<features::KeyPoint> kp;
  EXPECT_EQ(fe->extractKeyPoints(&card.img, kp), 0);
  std::string list;
  for (int q = 0; q < 4; ++q) {
    std::vector<features::KeyPoint> turned = kp;
    for (features::KeyPoint& k : turned) k.angle = q * 1.5707963267948966;
    RaxImg rows{};
    RaxImgGuard guard(&rows);
    EXPECT_EQ(dc->computeDescriptors(&card.img, turned, &rows), 0);
    std::string bytes, points;
    for (int i = 0; i < rows.height; ++i) {
      bytes.append(reinterpret_cast<const char*>(rows.pScan0 + int64_t{i} * rows.stride),
                   kBits / 8);
      // Row i is paired with keypoint i, so the computer's rows must follow the keypoints one for
      // one and in order.
      const features::KeyPoint& k = kp[static_cast<size_t>(i)];
      points += std::to_string(k.x) + " " + std::to_string(k.y) + " " + std::to_string(k.size) +
                " " + std::to_string(q) + "\n";
    }
    const std::string frame = "card/f" + std::to_string(q) + ".bin";
    files["fm/" + frame] = bytes;
    files["fm/" + frame + ".txt"] = points;
    list += frame + "\n";
  }
  files["fm/card.lst"] = list;
  return files;
}

class FpMatcherEngineTest : public ::testing::Test {
 protected:
  // The bundle is rebuilt for each engine, and finder.json wraps the settings; everything loads
  // through the in-memory path.
  std::unique_ptr<vl::tplfinder::TplFinderEngineInteface> Engine(const std::string& settings) {
    Files files = CardBundle();
    files["finder.json"] = R"({"type": "fpmatcher", "settings": )" + settings + "}";
    return vl::tplfinder::CreateTplFinderEngine(zv_test::Files(files, "finder.json"));
  }
};

TEST_F(FpMatcherEngineTest, FindsThePastedCard) {
  const TestImage card = Card();
  // 400 x 300 at gray 70 with 5 padding bytes per row. The card goes in with its top-left at (120,
  // 80), so its last pixel is (279, 179), which is Box(120, 80, 159, 99).
  TestImage picture = TestImage::Filled(TYP_UINT8, 400, 300, 1, 5, 70);
  for (int y = 0; y < card.height(); ++y)
    for (int x = 0; x < card.width(); ++x)
      picture.Set<uint8_t>(120 + x, 80 + y, 0, card.At<uint8_t>(x, y));

  for (const char* propagate : {"true", "false"}) {
    SCOPED_TRACE(propagate);
    auto engine = Engine(std::string(R"({"config_path": "fm/matcher.json", "propagate_quad": )") +
                         propagate + R"(, "filter_doctypes": ["card", "visa"]})");
    EXPECT_EQ(engine->Type(), "fpmatcher");
    const auto& fp = dynamic_cast<const vl::tplfinder::FpMatcherEngine&>(*engine);
    EXPECT_EQ(fp.PropagateQuad(), std::string(propagate) == "true");
    EXPECT_EQ(fp.FilterDoctypes(), (std::vector<std::string>{"card", "visa"}));

    auto session = engine->CreateSession({"card"});
    session->Reset();
    // The earlier record must be replaced by the match, not joined by it.
    TplFinderResults results = {{Record("earlier", 0)}};
    session->Process(results, &picture.img);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].size(), 1u);
    EXPECT_EQ(results[0][0].doc_type, "card");
    EXPECT_GT(results[0][0].quad_score, 0.5);
    // Both scores come from the matcher's single score.
    EXPECT_EQ(results[0][0].type_score, results[0][0].quad_score);
    ExpectNearQuad(Box(120, 80, 159, 99), results[0][0].quad, 1.5);

    // Not among the session's names, and the one-shot call, report nothing.
    auto other = engine->CreateSession({"visa"});
    results = {{Record("earlier", 0)}};
    other->Process(results, &picture.img);
    EXPECT_TRUE(results.empty());
    results = {{Record("earlier", 0)}};
    // The one-shot call empties the list as well.
    engine->Process(results, &picture.img);
    EXPECT_TRUE(results.empty());
  }
}

TEST_F(FpMatcherEngineTest, ConfigurationErrors) {
  struct Case {
    const char* settings;
    const char* inner;
  };
  // A missing matcher file surfaces with the memory loader's own text, naming the path as
  // fm/absent.json.
  const Case cases[] = {
      {"{}", "node not a string"},
      {R"({"config_path": 7})", "node not a string"},
      {R"({"config_path": "fm/matcher.json", "propagate_quad": "yes"})", "node not a boolean"},
      {R"({"config_path": "fm/matcher.json", "filter_doctypes": "card"})",
       "non-array nodes cannot fill vectors"},
      {R"({"config_path": "fm/matcher.json", "filter_doctypes": ["card", 3]})", "trash in array"},
      {R"({"config_path": "fm/absent.json"})", "Failed to load fm/absent.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Every error is rethrown as one runtime_error that names the inner text in parentheses.
    EXPECT_EQ(ErrorOf([&] { Engine(c.settings); }),
              std::string("runtime_error: Invalid tplfinder configuration file (") + c.inner + ")");
  }
}

}  // namespace
