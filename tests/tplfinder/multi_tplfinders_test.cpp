#include "tplfinder/multi_tplfinders.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tplfinder/tplfinder_test_support.h"

namespace {

using namespace tplfinder_test;
using vl::tplfinder::CreateTplFinderEngine;
using vl::tplfinder::CreateTplFinderEngineFromNode;
using vl::tplfinder::MultiChoiceEngineSession;
using vl::tplfinder::TplFinderEngineInteface;
using vl::tplfinder::VariantScore;

const char kNeutral[] = R"({"type": "dummy", "settings": {"set_type": false, "set_quad": false}})";

std::string Scripted(const std::string& name) {
  return R"({"type": "scripted", "settings": {"name": ")" + name + R"("}})";
}

std::unique_ptr<TplFinderEngineInteface> Inline(const std::string& type,
                                                const std::vector<std::string>& finders,
                                                const vl::utils::FilePath& folder =
                                                    zv_test::Files({})) {
  std::string list;
  for (const std::string& f : finders) list += (list.empty() ? "" : ", ") + f;
  const zv_test::Json config(R"({"type": ")" + type + R"(", "settings": {"finders": [)" + list +
                              "]}}");
  return CreateTplFinderEngineFromNode(config.Root(), folder);
}

std::vector<double> Scores(const TplFinderResults& results) {
  std::vector<double> scores;
  for (const auto& variant : results) scores.push_back(VariantScore(variant));
  return scores;
}

const RaxImg kPicture = Picture(640, 480);

// ---- sequence ---------------------------------------------------------------

// Neutral dummies change no score: the sequence only ranks what the caller
// handed in, best first and stably.
TEST(MultiSequence, RanksWhatItsFindersLeaveStably) {
  const auto engine = Inline("multi_sequence", {kNeutral, kNeutral});
  TplFinderResults results = {{Record("first", 1.0, 0.5)},
                              {Record("second", 0.9, 1.0)},
                              {Record("third", 1.0, 0.9)}};
  const TplFinderResults expected = {results[1], results[2], results[0]};
  engine->CreateSession({})->Process(results, &kPicture);
  EXPECT_EQ(Describe(results), Describe(expected));
  EXPECT_EQ(Scores(results), (std::vector<double>{0.9, 0.9, 0.5}));
}

TEST_F(ScriptedFinderTest, SequenceSecondFinderWorksOnWhatTheFirstFound) {
  const auto engine = Inline(
      "multi_sequence",
      {Scripted("quads"),
       R"({"type": "dummy", "settings": {"set_type": true, "set_quad": false, "doc_type": "tpl"}})"});
  TheScript().frames["quads"].push_back(
      {{{Record("", 0.0, 0.4, 1)}, {Record("", 0.0, 0.8, 2), Record("", 0.0, 0.6, 3)}}});
  const auto session = engine->CreateSession({"tpl", "other"});
  TplFinderResults results = {{Record("kept", 1.0, 0.1, 9)}};
  session->Process(results, &kPicture);

  // The caller's variant stays; every record takes the name and type score
  // 1.0 and keeps its quadrangle; then the variants are ranked.
  TplFinderResult kept = Record("tpl", 1.0, 0.1, 9);
  TplFinderResult a = Record("tpl", 1.0, 0.4, 1), b = Record("tpl", 1.0, 0.8, 2),
                  c = Record("tpl", 1.0, 0.6, 3);
  EXPECT_EQ(Describe(results), Describe(TplFinderResults{{b, c}, {a}, {kept}}));
  EXPECT_EQ(TheScript().log,
            (std::vector<std::string>{"quads session tpl other", "quads process"}));
}

// ---- combination ------------------------------------------------------------

TEST_F(ScriptedFinderTest, CombinationMergesTheFirstVariantOfEachFinder) {
  struct Case {
    const char* name;
    std::vector<TplFinderResults> frames;  // per finder A, B, C
    TplFinderResults expected;
  };
  const TplFinderResult a = Record("a", 1.0, 0.5), a2 = Record("a2", 1.0, 0.9),
                        b = Record("b", 1.0, 0.7), c = Record("c", 0.2, 1.0);
  const Case cases[] = {
      {"one record each, later variants ignored",
       {{{a}, {a2}}, {{b}}, {{c}}},
       {{a, b, c}}},
      {"records in finder order, not by score", {{{a, a2}}, {}, {{c}, {b}}}, {{a, a2, c}}},
      // A finder without any variant adds nothing.
      {"no variants from one", {{}, {{b}}, {}}, {{b}}},
      {"no variants at all", {{}, {}, {}}, {{}}},
      {"empty first variants", {{{}}, {{}, {b}}, {{}}}, {{}}},
  };
  const auto engine = Inline("multi_combination", {Scripted("A"), Scripted("B"), Scripted("C")});
  const auto session = engine->CreateSession({"t"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheScript().frames["A"].push_back({c.frames[0]});
    TheScript().frames["B"].push_back({c.frames[1]});
    TheScript().frames["C"].push_back({c.frames[2]});
    // The caller's list is cleared first.
    TplFinderResults results = {{Record("old", 1.0, 1.0)}, {}};
    session->Process(results, &kPicture);
    EXPECT_EQ(Describe(results), Describe(c.expected));
  }
  EXPECT_EQ(TheScript().log[0], "A session t");
  EXPECT_EQ(TheScript().log[3], "A process");
  EXPECT_EQ(TheScript().log[5], "C process");
}

TEST_F(ScriptedFinderTest, CombinationErrorLeavesTheListEmpty) {
  const auto engine = Inline("multi_combination", {Scripted("A"), Scripted("B")});
  const auto session = engine->CreateSession({});
  TheScript().frames["A"].push_back({{{Record("a", 1.0, 1.0)}}});
  TheScript().frames["B"].push_back({{}, /*fail=*/true});
  TplFinderResults results = {{Record("old", 1.0, 1.0)}};
  EXPECT_EQ(ErrorOf([&] { session->Process(results, &kPicture); }), "runtime_error: B failed");
  EXPECT_TRUE(results.empty());
}

TEST_F(ScriptedFinderTest, CompositionsResetTheirNestedSessionsInOrder) {
  for (const char* type : {"multi_sequence", "multi_combination", "multi_choice"}) {
    SCOPED_TRACE(type);
    TheScript().Clear();
    // The choice takes file names only.
    const vl::utils::FilePath folder =
        zv_test::Files({{"a.json", Scripted("A")}, {"b.json", Scripted("B")}});
    const auto engine = Inline(type, {R"("a.json")", R"("b.json")"}, folder);
    const auto session = engine->CreateSession({"x", "y"});
    session->Reset();
    EXPECT_EQ(TheScript().log, (std::vector<std::string>{"A session x y", "B session x y",
                                                         "A reset", "B reset"}));
  }
}

// Sessions share the nested engines with their engine, so they stay valid
// after it is destroyed.
TEST_F(ScriptedFinderTest, SessionsOutliveTheirEngine) {
  const vl::utils::FilePath folder = zv_test::Files({{"a.json", kNeutral}});
  for (const char* type : {"multi_sequence", "multi_combination", "multi_choice"}) {
    SCOPED_TRACE(type);
    auto engine = std::string(type) == "multi_sequence"
                      ? Inline(type, {R"("a.json")", R"("a.json")"}, folder)
                      : Inline(type, {R"("a.json")"}, folder);
    auto session = engine->CreateSession({});
    engine.reset();
    TplFinderResults results;
    session->Process(results, &kPicture);
    EXPECT_EQ(Describe(results), Describe(TplFinderResults{{TplFinderResult()}}));
  }
}

// ---- choice -----------------------------------------------------------------

class MultiChoice : public ScriptedFinderTest {
 protected:
  // A choice over scripted finders named by the given letters.
  std::unique_ptr<TplFinderEngineInteface> Choice(const std::string& letters) {
    std::map<std::string, std::string> files;
    std::vector<std::string> names;
    for (char letter : letters) {
      const std::string name(1, letter);
      files[name + ".json"] = Scripted(name);
      names.push_back("\"" + name + ".json\"");
    }
    return Inline("multi_choice", names, zv_test::Files(files));
  }
  static MultiChoiceEngineSession& AsChoice(vl::tplfinder::TplFinderSession& session) {
    return dynamic_cast<MultiChoiceEngineSession&>(session);
  }
  std::string LastRun() const { return TheScript().log.back(); }
};

using Scores3 = std::vector<std::pair<unsigned, double>>;
constexpr double kOld = 1.0 - 0.8;

TEST_F(MultiChoice, LearnsWhichFinderSucceeds) {
  const auto engine = Choice("ABC");
  const auto session_ptr = engine->CreateSession({"t"});
  MultiChoiceEngineSession& session = AsChoice(*session_ptr);
  EXPECT_EQ(session.template_scores(), (Scores3{{0, 0.0}, {1, 0.0}, {2, 0.0}}));
  EXPECT_EQ(session.cursor(), 0u);

  // Frame 1: A finds nothing; the next frame tries B.
  TplFinderResults results;
  session.Process(results, &kPicture);
  EXPECT_EQ(LastRun(), "A process");
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(session.template_scores(), (Scores3{{0, 0.0}, {1, 0.0}, {2, 0.0}}));
  EXPECT_EQ(session.cursor(), 1u);

  // Frame 2: B finds one record (type 1.0, quadrangle 0.9), and a second
  // variant that is dropped; B leads.
  const TplFinderResult found = Record("b", 1.0, 0.9, 5);
  TheScript().frames["B"].push_back({{{found}, {Record("later", 1.0, 1.0)}}});
  session.Process(results, &kPicture);
  EXPECT_EQ(LastRun(), "B process");
  EXPECT_EQ(Describe(results), Describe(TplFinderResults{{found}}));
  const double b_score = 1.0 * 0.9 * 0.8 + 0.0 * kOld;  // 0.72, to rounding
  EXPECT_EQ(session.template_scores(), (Scores3{{1, b_score}, {0, 0.0}, {2, 0.0}}));
  EXPECT_EQ(session.cursor(), 0u);

  // Processing into a list that still holds the last frame is refused and
  // changes nothing.
  EXPECT_EQ(ErrorOf([&] { session.Process(results, &kPicture); }),
            "invalid_argument: Result vector is not empty");
  EXPECT_EQ(LastRun(), "B process");
  EXPECT_EQ(session.template_scores(), (Scores3{{1, b_score}, {0, 0.0}, {2, 0.0}}));

  // A reset keeps what was learned: the next frame runs the leader, B, not
  // the first of the configured finders.
  session.Reset();
  EXPECT_EQ(session.cursor(), 0u);
  EXPECT_EQ(session.template_scores(), (Scores3{{1, b_score}, {0, 0.0}, {2, 0.0}}));

  // Frame 3: B finds nothing; its score keeps (1 - 0.8) of its weight and the
  // list is not re-sorted; frame 4 runs A.
  results.clear();
  session.Process(results, &kPicture);
  EXPECT_EQ(LastRun(), "B process");
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(session.template_scores(),
            (Scores3{{1, b_score * 0.19999999999999996}, {0, 0.0}, {2, 0.0}}));
  // The factor is 1 - 0.8 as computed, which differs here from 0.2.
  EXPECT_NE(session.template_scores()[0].second, b_score * 0.2);
  EXPECT_EQ(session.cursor(), 1u);
  session.Process(results, &kPicture);
  EXPECT_EQ(LastRun(), "A process");
  EXPECT_EQ(session.cursor(), 2u);
  // Frame 5 runs C; frame 6 wraps round to the first entry, B.
  session.Process(results, &kPicture);
  EXPECT_EQ(LastRun(), "C process");
  EXPECT_EQ(session.cursor(), 0u);
  session.Process(results, &kPicture);
  EXPECT_EQ(LastRun(), "B process");
}

// After a success, equal scores are ordered by position in "finders", not
// by the order they had before.
TEST_F(MultiChoice, TiesGoToTheEarlierFinder) {
  const auto engine = Choice("AB");
  const auto session_ptr = engine->CreateSession({});
  MultiChoiceEngineSession& session = AsChoice(*session_ptr);
  auto frame = [&](const std::string& name, double score) {
    TheScript().frames[name].push_back({{{Record(name, 1.0, score)}}});
  };
  TplFinderResults results;
  frame("A", 0.5);  // A 0.4
  session.Process(results, &kPicture);
  results.clear();
  session.Process(results, &kPicture);  // A misses: 0.4 * kOld; next B
  frame("B", 0.5);                      // B 0.4, leads
  session.Process(results, &kPicture);
  results.clear();
  session.Process(results, &kPicture);  // B misses: 0.4 * kOld; next A
  const double low = 0.4 * kOld;
  ASSERT_EQ(session.template_scores(), (Scores3{{1, low}, {0, low}}));
  ASSERT_EQ(session.cursor(), 1u);

  // A succeeds with a score that brings it back exactly to B's.
  double hit = (low - low * kOld) / 0.8;
  for (int step = 0; step < 64 && hit * 0.8 + low * kOld != low; ++step)
    hit = std::nextafter(hit, hit * 0.8 + low * kOld < low ? 1.0 : -1.0);
  ASSERT_EQ(hit * 0.8 + low * kOld, low);
  frame("A", hit);
  session.Process(results, &kPicture);
  EXPECT_EQ(session.template_scores(), (Scores3{{0, low}, {1, low}}));
}

TEST_F(MultiChoice, EmptyFirstVariantScoresMinusOneAndIsTheResult) {
  const auto engine = Choice("A");
  const auto session_ptr = engine->CreateSession({});
  MultiChoiceEngineSession& session = AsChoice(*session_ptr);
  TheScript().frames["A"].push_back({{{Record("a", 1.0, 0.5)}}});
  TheScript().frames["A"].push_back({{{}, {Record("later", 1.0, 1.0)}}});
  TplFinderResults results;
  session.Process(results, &kPicture);
  results.clear();
  session.Process(results, &kPicture);
  EXPECT_EQ(Describe(results), Describe(TplFinderResults{{}}));
  EXPECT_EQ(session.template_scores(), (Scores3{{0, -1.0 * 0.8 + 0.4 * kOld}}));
  // A single finder runs on every frame.
  EXPECT_EQ(session.cursor(), 0u);
  results.clear();
  session.Process(results, &kPicture);
  EXPECT_EQ(session.cursor(), 0u);
  EXPECT_EQ(TheScript().log.back(), "A process");
}

TEST_F(MultiChoice, NestedErrorChangesNothing) {
  const auto engine = Choice("AB");
  const auto session_ptr = engine->CreateSession({});
  MultiChoiceEngineSession& session = AsChoice(*session_ptr);
  TheScript().frames["A"].push_back({{{Record("a", 1.0, 0.5)}}, /*fail=*/true});
  TplFinderResults results;
  EXPECT_EQ(ErrorOf([&] { session.Process(results, &kPicture); }), "runtime_error: A failed");
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(session.template_scores(), (Scores3{{0, 0.0}, {1, 0.0}}));
  EXPECT_EQ(session.cursor(), 0u);
}

// ---- one-shot forms ---------------------------------------------------------

TEST_F(ScriptedFinderTest, OneShotForms) {
  const vl::utils::FilePath folder = zv_test::Files({
      {"a.json", Scripted("A")},
      {"b.json", Scripted("B")},
      {"stamp.json",
       R"({"type": "dummy", "settings": {"set_type": true, "set_quad": false, "doc_type": "d"}})"},
      {"seq.json", std::string(R"({"type": "multi_sequence", "settings": {"finders": [)") +
                       kNeutral + "," + kNeutral + "]}}"},
  });
  // Sequence and combination run only in sessions.
  for (const char* type : {"multi_sequence", "multi_combination"}) {
    SCOPED_TRACE(type);
    const auto engine = Inline(type, {kNeutral, kNeutral}, folder);
    TplFinderResults results = {{Record("kept", 1.0, 1.0)}};
    EXPECT_EQ(ErrorOf([&] { engine->Process(results, &kPicture); }),
              "runtime_error: Not implemented");
    TplFinderResults in_session;
    EXPECT_EQ(ErrorOf([&] { engine->CreateSession({})->Process(in_session, &kPicture); }),
              "(no error)");
  }

  // The choice appends, per nested engine in order, the best variant of its
  // own one-shot result; an engine that finds nothing holds its place with
  // an empty variant.
  const auto choice = Inline("multi_choice", {R"("a.json")", R"("b.json")", R"("stamp.json")"}, folder);
  const TplFinderResult low = Record("a-low", 1.0, 0.5), high = Record("a-high", 1.0, 0.9);
  TheScript().frames["A"].push_back({{{low}, {high}}});
  const TplFinderResult kept = Record("kept", 1.0, 1.0);
  TplFinderResults results = {{kept}};
  choice->Process(results, &kPicture);
  TplFinderResult stamped;
  stamped.doc_type = "d";
  stamped.type_score = 1.0;
  EXPECT_EQ(Describe(results), Describe(TplFinderResults{{kept}, {high}, {}, {stamped}}));
  EXPECT_EQ(TheScript().log, (std::vector<std::string>{"A oneshot", "B oneshot"}));

  // A nested engine that fails, or that cannot run one-shot, fails the call
  // and leaves the caller's list as it was.
  TheScript().frames["B"].push_back({{}, /*fail=*/true});
  results = {{kept}};
  EXPECT_EQ(ErrorOf([&] { choice->Process(results, &kPicture); }), "runtime_error: B failed");
  EXPECT_EQ(Describe(results), Describe(TplFinderResults{{kept}}));
  const auto with_sequence = Inline("multi_choice", {R"("stamp.json")", R"("seq.json")"}, folder);
  EXPECT_EQ(ErrorOf([&] { with_sequence->Process(results, &kPicture); }),
            "runtime_error: Not implemented");
  EXPECT_EQ(Describe(results), Describe(TplFinderResults{{kept}}));
}

// ---- a whole tree from a folder and from a bundle ---------------------------

// A choice over a sequence (a frame of fixed corners, then a fixed name) and
// a combination of two fixed names, each in its own folder with names
// relative to its own file.
const std::map<std::string, std::string> kTree = {
    {"finders/finder.json",
     R"({"type": "multi_choice", "settings": {"finders": ["seq/passport.json", "comb/cards.json"]}})"},
    {"finders/seq/passport.json",
     R"({"type": "multi_sequence", "settings": {"finders": ["parts/frame.json",
        {"type": "dummy", "settings": {"set_type": true, "set_quad": false, "doc_type": "passport"}}]}})"},
    {"finders/seq/parts/frame.json",
     R"({"type": "dummy", "settings": {"set_type": false, "set_quad": true,
        "doc_quad": [[0.25, 0.5], [0.75, 0.5], [0.75, 1], [0.25, 1]]}})"},
    {"finders/comb/cards.json",
     R"({"type": "multi_combination", "settings": {"finders": ["front.json", "back.json"]}})"},
    {"finders/comb/front.json",
     R"({"type": "dummy", "settings": {"set_type": true, "set_quad": false, "doc_type": "card_front"}})"},
    {"finders/comb/back.json",
     R"({"type": "dummy", "settings": {"set_type": true, "set_quad": false, "doc_type": "card_back"}})"},
};

void ExpectTreeRuns(const vl::utils::FilePath& file) {
  const auto engine = CreateTplFinderEngine(file);
  ASSERT_EQ(engine->Type(), "multi_choice");
  const auto session = engine->CreateSession({"passport", "card_front"});
  session->Reset();
  TplFinderResults results;
  session->Process(results, &kPicture);
  TplFinderResult passport;
  passport.doc_type = "passport";
  passport.type_score = 1.0;
  passport.quad_score = 1.0;
  passport.quad = vl::quad2<double>(vl::pnt2<double>(160, 240), vl::pnt2<double>(480, 240),
                                    vl::pnt2<double>(480, 480), vl::pnt2<double>(160, 480));
  EXPECT_EQ(Describe(results), Describe(TplFinderResults{{passport}}));
  // The sequence keeps finding, so it keeps running.
  results.clear();
  session->Process(results, &kPicture);
  EXPECT_EQ(Describe(results), Describe(TplFinderResults{{passport}}));
  // One-shot, the choice reaches the sequence, which runs only in sessions.
  TplFinderResults one_shot;
  EXPECT_EQ(ErrorOf([&] { engine->Process(one_shot, &kPicture); }),
            "runtime_error: Not implemented");
}

TEST(TplFinderTree, RunsFromAFolder) {
  const std::string root = ::testing::TempDir() + "tplfinder_tree_test";
  for (const char* dir : {"", "/finders", "/finders/seq", "/finders/seq/parts", "/finders/comb"})
    mkdir((root + dir).c_str(), 0700);
  for (const auto& file : kTree) std::ofstream(root + "/" + file.first) << file.second;
  const vl::utils::FilePath path(std::make_shared<vl::utils::FileLoader>(),
                                 root + "/finders/finder.json");
  ExpectTreeRuns(path);
}

TEST(TplFinderTree, RunsFromABundle) {
  const std::string zip = BuildZip(kTree);
  auto loader = std::make_shared<vl::utils::ZipFileLoader>(zip.data(), zip.size(), "");
  ExpectTreeRuns(vl::utils::FilePath(loader, "finders/finder.json"));
  // The combination branch on its own: both names in one variant.
  const auto cards = CreateTplFinderEngine(vl::utils::FilePath(loader, "finders/comb/cards.json"));
  TplFinderResults results;
  cards->CreateSession({})->Process(results, &kPicture);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].size(), 2u);
  EXPECT_EQ(results[0][0].doc_type, "card_front");
  EXPECT_EQ(results[0][1].doc_type, "card_back");
}

}  // namespace
