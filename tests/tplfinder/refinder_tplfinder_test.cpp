/*
 * Tests the tplfinder engine of type refinder, built from a JSON node or file against an in-memory
 * folder. The tests cover configuration errors and how candidates are appended as variants after
 * existing results. They also cover naming through a multi_sequence finder, errors during
 * processing, and a session used after its engine is gone. Files supplies an engine file, a valid
 * refinder configuration from QuadrantFormJson, a polyline copy of it and two broken
 * configurations. Refinder builds an engine directly from a given config_path.
 */
#include "tplfinder/refinder_tplfinder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tplfinder/synthetic_document.h"
#include "tests/tplfinder/tplfinder_test_support.h"

namespace {

using namespace tplfinder_test;
using vl::quad2;
using vl::refinder::FindQuadResult;
using vl::tplfinder::CreateTplFinderEngine;
using vl::tplfinder::CreateTplFinderEngineFromNode;
using vl::tplfinder::ProcessInternal;
using vl::tplfinder::VariantScore;

const quad2<double> kDocument({120, 90}, {520, 90}, {520, 390}, {120, 390});

// A finder file beside its refinder configuration, with a polyline variant
// and a few broken ones.
std::map<std::string, std::string> Files() {
  std::string polyline = QuadrantFormJson();
  // Turns the first "contour" into "polyline"; 9 is the length of the quoted word with its quotes.
  polyline.replace(polyline.find("\"contour\""), 9, "\"polyline\"");
  // named.json runs the refinder and then a dummy finder whose settings give each variant the type
  // card.
  return {
      {"finder/refinder.json",
       R"({"type": "refinder", "settings": {"config_path": "refinder/config.json"}})"},
      {"finder/refinder/config.json", QuadrantFormJson()},
      {"finder/refinder/polyline.json", polyline},
      {"finder/refinder/missing_key.json", R"({"general": {"variants_per_form": 1}})"},
      {"finder/refinder/not_json.json", "{"},
      {"finder/named.json",
       R"({"type": "multi_sequence", "settings": {"finders": ["refinder.json",
          {"type": "dummy", "settings": {"set_type": true, "set_quad": false, "doc_type": "card"}}]}})"},
  };
}

std::unique_ptr<vl::tplfinder::TplFinderEngineInteface> Refinder(const std::string& config_path) {
  const zv_test::Json config(R"({"type": "refinder", "settings": {"config_path": ")" +
                              config_path + R"("}})");
  // config_path is resolved inside the in-memory folder named finder.
  return CreateTplFinderEngineFromNode(config.Root(), zv_test::Files(Files(), "finder"));
}

TEST(RefinderTplFinder, ConfigurationErrors) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // Missing settings, a non-numeric path, and an absent, incomplete or unparsable file all end in
  // the same message.
  const Case cases[] = {
      {R"({"type": "refinder"})", "runtime_error: Invalid tplfinder configuration file"},
      {R"({"type": "refinder", "settings": {"config_path": 5}})", "runtime_error: Invalid tplfinder configuration file"},
      {R"({"type": "refinder", "settings": {"config_path": "refinder/absent.json"}})", "runtime_error: Invalid tplfinder configuration file"},
      {R"({"type": "refinder", "settings": {"config_path": "refinder/missing_key.json"}})", "runtime_error: Invalid tplfinder configuration file"},
      {R"({"type": "refinder", "settings": {"config_path": "refinder/not_json.json"}})", "runtime_error: Invalid tplfinder configuration file"},
      // Names resolve against the folder of the file they stand in.
      {R"({"type": "refinder", "settings": {"config_path": "config.json"}})", "runtime_error: Invalid tplfinder configuration file"},
      {R"({"type": "refinder", "settings": {"config_path": "refinder/config.json"}})", "(no error)"},
  };
  const vl::utils::FilePath folder = zv_test::Files(Files(), "finder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const zv_test::Json config(c.json);
    testing::internal::CaptureStderr();  // the refinder reports a missing key there
    EXPECT_EQ(ErrorOf([&] { CreateTplFinderEngineFromNode(config.Root(), folder); }), c.expected);
    // The captured text is discarded; capturing only keeps the refinder's report out of the test
    // output.
    testing::internal::GetCapturedStderr();
  }
}

TEST(RefinderTplFinder, EveryCandidateIsAVariantAfterThoseThere) {
  const auto engine = CreateTplFinderEngine(zv_test::Files(Files(), "finder/refinder.json"));
  ASSERT_EQ(engine->Type(), "refinder");
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    const zv_test::TestImage picture = DocumentPicture(640, 480, channels, kDocument);
    // The bare refinder call on the same picture gives the candidates the engine should append, in
    // the same order.
    const std::vector<FindQuadResult> candidates =
        ProcessInternal(&picture.img, QuadrantFormConfig());
    ASSERT_GE(candidates.size(), 3u);

    const TplFinderResult kept = Record("kept", 1.0, 0.9);
    // One filled and one empty variant come first, and the engine must keep both untouched and
    // append after them.
    TplFinderResults results = {{kept}, {}};
    const auto session = engine->CreateSession({"ignored"});
    session->Reset();
    session->Process(results, &picture.img);
    ASSERT_EQ(results.size(), 2 + candidates.size());
    ASSERT_EQ(results[0].size(), 1u);
    EXPECT_EQ(Describe(results[0][0]), Describe(kept));
    EXPECT_TRUE(results[1].empty());
    for (size_t k = 0; k < candidates.size(); ++k) {
      SCOPED_TRACE(k);
      const std::vector<TplFinderResult>& variant = results[2 + k];
      ASSERT_EQ(variant.size(), 1u);
      // Each candidate becomes a one-result variant with no doc_type, type score 1 and the
      // candidate score as quad score, which is also the variant score.
      EXPECT_EQ(variant[0].doc_type, "");
      EXPECT_EQ(variant[0].type_score, 1.0);
      EXPECT_EQ(variant[0].quad_score, candidates[k].score);
      EXPECT_EQ(VariantScore(variant), candidates[k].score);
      for (int c = 0; c < 4; ++c) {
        // Integer corners are widened to double unchanged.
        EXPECT_EQ(variant[0].quad[c].x, static_cast<double>(candidates[k].corners[c].x));
        EXPECT_EQ(variant[0].quad[c].y, static_cast<double>(candidates[k].corners[c].y));
      }
    }
    // The best candidate is the document.
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(results[2][0].quad[c].x, kDocument[c].x, 2.0);
      EXPECT_NEAR(results[2][0].quad[c].y, kDocument[c].y, 2.0);
    }

    // The one-shot form gives the same.
    TplFinderResults one_shot = {{kept}, {}};
    // Process on the engine itself, without a session, gives the same list.
    engine->Process(one_shot, &picture.img);
    EXPECT_EQ(Describe(one_shot), Describe(results));
  }
}

TEST(RefinderTplFinder, SequenceNamesTheFoundQuadrangles) {
  const auto engine = CreateTplFinderEngine(zv_test::Files(Files(), "finder/named.json"));
  const zv_test::TestImage picture = DocumentPicture(640, 480, 1, kDocument);
  TplFinderResults results;
  engine->CreateSession({})->Process(results, &picture.img);
  ASSERT_FALSE(results.empty());
  for (const auto& variant : results) {
    ASSERT_EQ(variant.size(), 1u);
    EXPECT_EQ(variant[0].doc_type, "card");
    EXPECT_EQ(variant[0].type_score, 1.0);
  }
  // The typing step keeps the refinder's order by score.
  for (size_t k = 1; k < results.size(); ++k)
    EXPECT_GE(VariantScore(results[k - 1]), VariantScore(results[k]));
  EXPECT_NEAR(results[0][0].quad[2].x, 520, 2.0);
  EXPECT_NEAR(results[0][0].quad[2].y, 390, 2.0);
}

TEST(RefinderTplFinder, ProcessingErrorsLeaveTheListAsItWas) {
  // A tiny picture is enough here, since only the error paths are exercised.
  const zv_test::TestImage picture = DocumentPicture(64, 48, 1, kDocument);
  const TplFinderResults before = {{Record("kept", 1.0, 0.9)}};

  TplFinderResults results = before;
  const auto engine = Refinder("refinder/config.json");
  // A null frame is refused by both the session and the engine before anything is appended.
  EXPECT_EQ(ErrorOf([&] { engine->CreateSession({})->Process(results, nullptr); }),
            "invalid_argument: Invalid frame pointer");
  EXPECT_EQ(ErrorOf([&] { engine->Process(results, nullptr); }),
            "invalid_argument: Invalid frame pointer");
  EXPECT_EQ(Describe(results), Describe(before));

  // A refinder status is the check-and-throw error quoting the call.
  const auto polyline = Refinder("refinder/polyline.json");
  const std::string error =
      ErrorOf([&] { polyline->CreateSession({})->Process(results, &picture.img); });
  // The message starts with the quoted call, names ProcessInternal as the caller, and ends with
  // the status name.
  EXPECT_EQ(error.rfind("runtime_error: Call of [GetRefinderQuadrangle(frame, config, result)] from [", 0), 0u)
      << error;
  EXPECT_NE(error.find("ProcessInternal"), std::string::npos) << error;
  const std::string tail = "] failed with error NOT_IMPLEMENTED";
  ASSERT_GE(error.size(), tail.size());
  EXPECT_EQ(error.substr(error.size() - tail.size()), tail) << error;
  EXPECT_EQ(Describe(results), Describe(before));
}

// The session keeps its own copy of the configuration.
TEST(RefinderTplFinder, SessionOutlivesItsEngine) {
  // Destroying the engine before the session runs must not stop the session from finding
  // candidates.
  auto engine = Refinder("refinder/config.json");
  const auto session = engine->CreateSession({});
  engine.reset();
  const zv_test::TestImage picture = DocumentPicture(640, 480, 1, kDocument);
  TplFinderResults results;
  session->Process(results, &picture.img);
  EXPECT_FALSE(results.empty());
}

}  // namespace
