/*
 * Tests the dummy template finder, built from a JSON node over an empty file map. The tests cover
 * which settings errors come out and in what reading order, and how the finder stamps its
 * configured type and corners onto given records. They also cover how corner fractions scale with
 * the picture, and that a session still works after its engine is destroyed. ErrorOf turns a throw
 * into its text, and the cases expect "(no error)" when none is thrown.
 */
#include "tplfinder/dummy_tplfinder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tplfinder/tplfinder_test_support.h"

namespace {

using namespace tplfinder_test;
using vl::tplfinder::CreateTplFinderEngineFromNode;

// The settings text is spliced in as it stands, so "null" makes the settings node null rather than
// an object.
std::unique_ptr<vl::tplfinder::TplFinderEngineInteface> Dummy(const std::string& settings) {
  const zv_test::Json config(R"({"type": "dummy", "settings": )" + settings + "}");
  return CreateTplFinderEngineFromNode(config.Root(), zv_test::Files({}));
}

TEST(DummyTplFinder, SettingsErrors) {
  struct Case {
    const char* settings;
    const char* expected;
  };
  // The order shows how settings are read: set_type and set_quad as booleans first, then doc_type
  // as a string when set_type holds, then doc_quad when set_quad holds. A scalar where the list or
  // a point belongs has no length. Fewer than four points, or fewer than two numbers in a point,
  // is an incorrect index, and a non-number is not a double.
  const Case cases[] = {
      {"null", "invalid_argument: node not a boolean"},
      {R"({"set_quad": false})", "invalid_argument: node not a boolean"},
      {R"({"set_type": 1, "set_quad": false})", "invalid_argument: node not a boolean"},
      {R"({"set_type": false})", "invalid_argument: node not a boolean"},
      {R"({"set_type": true, "set_quad": false})", "invalid_argument: node not a string"},
      {R"({"set_type": true, "set_quad": false, "doc_type": 3})", "invalid_argument: node not a string"},
      // The name is read before the corners.
      {R"({"set_type": true, "set_quad": true})", "invalid_argument: node not a string"},
      {R"({"set_type": false, "set_quad": true})", "invalid_argument: scalar nodes has no length"},
      {R"({"set_type": false, "set_quad": true, "doc_quad": 1})", "invalid_argument: scalar nodes has no length"},
      {R"({"set_type": false, "set_quad": true, "doc_quad": [[0,0],[1,0],[1,1],5]})", "invalid_argument: scalar nodes has no length"},
      {R"({"set_type": false, "set_quad": true, "doc_quad": [[0,0],[1,0],[1,1]]})", "invalid_argument: incorrect index"},
      {R"({"set_type": false, "set_quad": true, "doc_quad": [[0,0],[1,0],[1],[0,1]]})", "invalid_argument: incorrect index"},
      {R"({"set_type": false, "set_quad": true, "doc_quad": [[0,0],[1,"0"],[1,1],[0,1]]})", "invalid_argument: node not a double"},
      {R"({"set_type": false, "set_quad": true, "doc_quad": [[0,0],[1,0],[1,1],[true,1]]})", "invalid_argument: node not a double"},
      // What a flag does not ask for is not read.
      {R"({"set_type": false, "set_quad": false, "doc_type": 3, "doc_quad": "x"})", "(no error)"},
      {R"({"set_type": true, "set_quad": false, "doc_type": "a", "doc_quad": "x"})", "(no error)"},
      // Only four points and two numbers of each are read.
      {R"({"set_type": false, "set_quad": true, "doc_quad": [[0,0,"z"],[1,0],[1,1],[0,1],"extra"]})", "(no error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // The engine is discarded at once; only the thrown text is compared.
    EXPECT_EQ(ErrorOf([&] { Dummy(c.settings); }), c.expected);
  }
}

TEST(DummyTplFinder, StampsItsValuesOntoEveryRecord) {
  // Records whose names and corners the dummy must keep or overwrite; the middle variant is empty.
  const TplFinderResults three_variants = {
      {Record("x", 0.3, 0.4, 10), Record("y", 0.5, 0.6, 20)},
      {},
      {Record("z", 0.7, 0.8, 30)},
  };
  // The template record's corners for the square [0.1, 0.75] on 640 x 480,
  // straight from x * W and y * H.
  vl::quad2<double> square(vl::pnt2<double>(0.1 * 640.0, 0.1 * 480.0),
                           vl::pnt2<double>(0.75 * 640.0, 0.1 * 480.0),
                           vl::pnt2<double>(0.75 * 640.0, 0.75 * 480.0),
                           vl::pnt2<double>(0.1 * 640.0, 0.75 * 480.0));
  // The same fractions as settings text. On 640 x 480 they give the corners (64, 48), (480, 48),
  // (480, 360), (64, 360).
  const char kSquare[] = R"("doc_quad": [[0.1, 0.1], [0.75, 0.1], [0.75, 0.75], [0.1, 0.75]])";

  // Builds the expected list by stamping every record as the dummy does. A name sets type_score to
  // 1, a quad sets quad_score to 1, and anything not passed is left alone.
  auto with = [](TplFinderResults results, const char* type, const vl::quad2<double>* quad) {
    for (auto& variant : results) {
      for (auto& r : variant) {
        if (type != nullptr) {
          r.doc_type = type;
          r.type_score = 1.0;
        }
        if (quad != nullptr) {
          r.quad = *quad;
          r.quad_score = 1.0;
        }
      }
    }
    return results;
  };
  // An empty input comes back as one variant holding one default record, stamped with whatever the
  // flags ask for.
  const TplFinderResults zero_record = {{TplFinderResult()}};

  struct Case {
    const char* name;
    std::string settings;
    TplFinderResults input;
    TplFinderResults expected;
  };
  const std::string neither = R"({"set_type": false, "set_quad": false})";
  const std::string type_only = R"({"set_type": true, "set_quad": false, "doc_type": "rus_passport"})";
  const std::string quad_only = std::string(R"({"set_type": false, "set_quad": true, )") + kSquare + "}";
  const std::string both = std::string(R"({"set_type": true, "set_quad": true, "doc_type": "rus_passport", )") + kSquare + "}";
  const Case cases[] = {
      {"neither, empty list", neither, {}, zero_record},
      {"neither, records kept", neither, three_variants, three_variants},
      {"type only, empty list", type_only, {}, with(zero_record, "rus_passport", nullptr)},
      {"type only, quadrangles kept", type_only, three_variants, with(three_variants, "rus_passport", nullptr)},
      {"quad only, empty list", quad_only, {}, with(zero_record, nullptr, &square)},
      {"quad only, names kept", quad_only, three_variants, with(three_variants, nullptr, &square)},
      {"both", both, three_variants, with(three_variants, "rus_passport", &square)},
      // A list holding one empty variant is not empty: nothing is added.
      {"both, one empty variant", both, {{}}, {{}}},
  };
  const RaxImg picture = Picture(640, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto engine = Dummy(c.settings);
    // The configured name is reported whatever templates the caller wants.
    const auto session = engine->CreateSession({"other_template"});
    // Each run copies c.input, since Process rewrites the list in place.
    TplFinderResults results = c.input;
    session->Process(results, &picture);
    EXPECT_EQ(Describe(results), Describe(c.expected));
    // A second frame on a fresh list is the same: nothing carries over.
    session->Reset();
    TplFinderResults again = c.input;
    session->Process(again, &picture);
    EXPECT_EQ(Describe(again), Describe(c.expected));
    // The one-shot form runs a fresh session the same way.
    TplFinderResults one_shot = c.input;
    // The one-shot call takes no template names, yet must give the same list.
    engine->Process(one_shot, &picture);
    EXPECT_EQ(Describe(one_shot), Describe(c.expected));
  }
}

TEST(DummyTplFinder, CornersScaleWithThePicture) {
  // The unit square maps straight onto the picture's corners.
  const auto engine = Dummy(
      R"({"set_type": false, "set_quad": true, "doc_quad": [[0, 0], [1, 0], [1, 1], [0, 1]]})");
  const auto outside = Dummy(
      R"({"set_type": false, "set_quad": true, "doc_quad": [[-0.5, 0], [1.5, 0], [1.5, 2], [-0.5, 2]]})");
  struct Case {
    const vl::tplfinder::TplFinderEngineInteface* engine;
    int width, height;
    bool null_picture;
    std::vector<double> xy;  // the four corners' x, y
  };
  // Each corner is a fraction times width or height. For 100 x 50: -0.5 * 100 = -50, 1.5 * 100 =
  // 150 and 2 * 50 = 100.
  const Case cases[] = {
      {engine.get(), 640, 480, false, {0, 0, 640, 0, 640, 480, 0, 480}},
      {engine.get(), 3, 7, false, {0, 0, 3, 0, 3, 7, 0, 7}},
      // Fractions outside [0, 1] put corners outside the picture.
      {outside.get(), 100, 50, false, {-50, 0, 150, 0, 150, 100, -50, 100}},
      // No picture counts as 0 x 0.
      {engine.get(), 0, 0, true, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const RaxImg picture = Picture(c.width, c.height);
    TplFinderResults results;
    // An empty list always gains the single record, even with no picture.
    c.engine->CreateSession({})->Process(results, c.null_picture ? nullptr : &picture);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].size(), 1u);
    const TplFinderResult& r = results[0][0];
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r.quad[i].x, c.xy[2 * i]);
      EXPECT_EQ(r.quad[i].y, c.xy[2 * i + 1]);
    }
    // Only the quad is asked for, so the type fields keep their defaults.
    EXPECT_EQ(r.quad_score, 1.0);
    EXPECT_EQ(r.type_score, 0.0);
    EXPECT_EQ(r.doc_type, "");
  }
}

// The session keeps its own copy: it works after its engine is gone.
TEST(DummyTplFinder, SessionOutlivesItsEngine) {
  auto engine = Dummy(R"({"set_type": true, "set_quad": false, "doc_type": "card"})");
  auto session = engine->CreateSession({});
  // The engine is destroyed before the session runs.
  engine.reset();
  TplFinderResults results;
  const RaxImg picture = Picture(10, 10);
  session->Process(results, &picture);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0][0].doc_type, "card");
}

}  // namespace
