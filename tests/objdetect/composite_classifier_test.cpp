// The composite classifiers over constant and Haar leaves: scores and
// statuses, batch and block forms, writing and reading, scaling and child
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "objdetect/classifier.h"
#include "objdetect/detail/classifier_support.h"
#include "tests/objdetect/objdetect_test_support.h"
#include "tests/support/test_image.h"

namespace {

using objdetect_test::JsonText;
using objdetect_test::Owned;
using objdetect_test::ParseJson;
using objdetect_test::TempDir;
using objed::Candidate;
using objed::CandidateBlock;
using objed::Classifier;
using zv_test::TestImage;
using J = Json::Value;

// A path with a null loader and an empty name, used as the origin for JSON that names no child
// files.
const vl::utils::FilePath kNoFolder(static_cast<vl::utils::AbstractFileLoader*>(nullptr), "");

// Returns null when the node cannot be built; several tests check for exactly that.
std::unique_ptr<Classifier> FromJson(const J& node) {
  return std::unique_ptr<Classifier>(
      objed::CreateClassifierFromJson(node, objed::JsonOrigin(kNoFolder)));
}

std::unique_ptr<Classifier> FromMessage(const pb::objed::Classifier& message) {
  return std::unique_ptr<Classifier>(objed::CreateClassifierFromProtobuf(message));
}

// A leaf that always scores v: a one-pixel stump with threshold 255 never
// passes, so it gives value1.
J Const(double v) {
  J j = ParseJson(R"({"type": "haar1StumpClassifier", "width": 1, "height": 1, "preproc": "gray",
      "rect": {"x": 0, "y": 0, "width": 1, "height": 1}, "threshold": 255})");
  // Appending to "values" creates the array; values[0] is the score for passing, which this stump
  // never uses.
  j["values"].append(0);
  j["values"].append(v);
  return j;
}

// A leaf that answers false: its image is a step the pool cannot compute.
J Failing() {
  return ParseJson(R"({"type": "meanClassifier", "width": 1, "height": 1,
      "meanList": [{"min": 0, "max": 0, "preproc": "canny9"}]})");
}

// With no children, "clList" is never created, so the key is absent. The window defaults to 5 by
// 5.
J List(const char* type, std::vector<J> children, int w = 5, int h = 5) {
  J j(Json::objectValue);
  j["type"] = type;
  j["width"] = w;
  j["height"] = h;
  for (J& c : children) j["clList"].append(c);
  return j;
}

// Weights pair with children by position, and fewer weights than children is accepted.
J Linear(std::vector<J> children, std::vector<double> alphas) {
  J j = List("linearClassifier", std::move(children));
  for (double a : alphas) j["alphaList"].append(a);
  return j;
}

// A null left or right leaves its key out entirely rather than writing a null.
J Tree(J central, J left = J(), J right = J()) {
  J j(Json::objectValue);
  j["type"] = "treeClassifier";
  j["width"] = 5;
  j["height"] = 5;
  j["centralCl"] = central;
  if (!left.isNull()) j["leftCl"] = left;
  if (!right.isNull()) j["rightCl"] = right;
  return j;
}

// A single-channel 8-bit picture in which every pixel comes from the seeded generator, so a given
// seed always gives the same picture.
TestImage RandomPicture(uint32_t seed, int w = 40, int h = 30) {
  std::mt19937 rng(seed);
  TestImage t = TestImage::Filled(TYP_UINT8, w, h, 1, 2, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(rng() % 256));
  return t;
}

// A classifier bound to a pool that holds a picture.
struct Bound {
  std::unique_ptr<Classifier> c;
  objed::ImagePool* pool = objed::CreateImagePool();
  Bound(std::unique_ptr<Classifier> classifier, const TestImage& pic) : c(std::move(classifier)) {
    EXPECT_NE(c, nullptr);
    if (c) c->Prepare(pool);
    pool->SetImage(&pic.img);
  }
  ~Bound() { objed::DestroyImagePool(pool); }
};

// Built on first use and shared by every test that calls it.
const TestImage& Flat() {
  static const TestImage pic = RandomPicture(1, 16, 16);
  return pic;
}

// The score starts at 42, so an expected 42 means nothing was written. Every case is evaluated at
// (8, 8).
TEST(CompositeClassifiers, EvaluateScoresAndStatuses) {
  const float lowest = -std::numeric_limits<float>::max();
  const J halfFailing = List("maxClassifier", {Const(3), Failing()});  // false, score 3
  struct Case {
    const char* name;
    J tree;
    float score;  // 42 when nothing is written
    bool status;
  };
  // Linear: 2*1.5 + -1*4 = -1. Cascade: a stage scoring 0 or below ends the cascade with that
  // score and true. With six stages a false stage does not end it (score 7, false); with three
  // stages it does (score 3, false). Tree: a central score of 0 or below goes left, above 0 goes
  // right, and a missing branch keeps the central score. The nested case: -1 goes left, where 1
  // goes right to 8.
  const Case cases[] = {
      {"max", List("maxClassifier", {Const(0.5), Const(-2), Const(3)}), 3, true},
      {"max without children", List("maxClassifier", {}), lowest, true},
      {"max: a failing child reads the shared score, first 0",
       List("maxClassifier", {Failing(), Const(-2)}), 0, false},
      {"linear", Linear({Const(1.5), Const(4)}, {2, -1}), -1, true},
      {"linear without children", Linear({}, {}), 0, true},
      {"additive", List("additiveClassifier", {Const(1), Const(2.5)}), 3.5f, true},
      {"additive: the shared score is not reset",
       List("additiveClassifier", {Const(1), Failing(), Const(2)}), 4, false},
      {"cascade without stages", List("cascadeClassifier", {}), 42, false},
      {"cascade of one", List("cascadeClassifier", {Const(-3)}), -3, true},
      {"cascade of three stops at -1",
       List("cascadeClassifier", {Const(2), Const(-1), Failing()}), -1, true},
      {"cascade of six", List("cascadeClassifier", {Const(2), Const(3), Const(1), Const(4), Const(2), Const(7)}), 7, true},
      {"cascade of six goes on after a false stage",
       List("cascadeClassifier", {Const(2), halfFailing, Const(1), Const(4), Const(2), Const(7)}), 7, false},
      {"cascade of three stops at a false stage",
       List("cascadeClassifier", {Const(2), halfFailing, Const(5)}), 3, false},
      {"cascade of six stops at 0",
       List("cascadeClassifier", {Const(2), Const(0), Failing(), Failing(), Failing(), Failing()}), 0, true},
      {"parallel of three", List("parallelClassifier", {Const(-1), Const(2), Failing()}), 2, true},
      {"parallel of six",
       List("parallelClassifier", {Const(-1), Const(-2), Const(0), Const(4), Failing(), Failing()}), 4, true},
      {"parallel without alternatives", List("parallelClassifier", {}), 42, false},
      {"tree: 0 goes left, which is missing", Tree(Const(0), J(), Tree(Const(9))), 0, true},
      {"tree: 0 goes left", Tree(Const(0), Tree(Const(5)), Tree(Const(9))), 5, true},
      {"tree: above 0 goes right", Tree(Const(0.25), Tree(Const(5)), Tree(Const(9))), 9, true},
      {"tree: right missing", Tree(Const(0.25), Tree(Const(5))), 0.25f, true},
      {"tree: a failing central", Tree(Failing(), Tree(Const(5)), Tree(Const(9))), 42, false},
      {"tree: nested", Tree(Const(-1), Tree(Const(1), Tree(Const(7)), Tree(Const(8)))), 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bound b(FromJson(c.tree), Flat());
    float s = 42;
    // Evaluate returns the status and writes the score through the pointer.
    EXPECT_EQ(b.c->Evaluate(&s, 8, 8), c.status);
    EXPECT_EQ(s, c.score);
  }
}

TEST(CompositeClassifiers, BatchResultsAndStageFields) {
  // Columns in bands of 10 with grey 5, 15, 25, 35: a one-pixel window's
  // mean is its band's value.
  TestImage pic = TestImage::Filled(TYP_UINT8, 40, 4, 1, 0, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 40; ++x) pic.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(x / 10 * 10 + 5));
  // A one-pixel mean classifier that accepts grey values from min to 255.
  auto atLeast = [](int min) {
    J j = ParseJson(R"({"type": "meanClassifier", "width": 1, "height": 1})");
    J entry(Json::objectValue);
    entry["min"] = min;
    entry["max"] = 255;
    entry["preproc"] = "gray";
    j["meanList"].append(entry);
    return j;
  };
  // Column 2 (grey 5) fails stage 0, column 12 (grey 15) fails stage 1, column 22 (grey 25) fails
  // stage 2, and column 32 (grey 35) passes all three. The stage field records the index of the
  // last stage run.
  Bound cascade(FromJson(List("cascadeClassifier", {atLeast(10), atLeast(20), atLeast(30)})), pic);
  // Results are looked up by column, so the checks do not depend on the order in which the batch
  // leaves the records.
  std::vector<Candidate> c = {{32, 1, 0, 0}, {2, 1, 0, 0}, {22, 1, 0, 0}, {12, 1, 0, 0}, {3, 2, 0, 0}};
  ASSERT_TRUE(cascade.c->EvaluateBatch(c.data(), c.data() + c.size(), objed::SCORE_SET));
  std::map<int, std::pair<float, int>> byColumn;
  for (const Candidate& r : c) byColumn[r.x] = {r.score, r.stage};
  EXPECT_EQ(byColumn[2], std::make_pair(-1.0f, 0));
  EXPECT_EQ(byColumn[3], std::make_pair(-1.0f, 0));
  EXPECT_EQ(byColumn[12], std::make_pair(-1.0f, 1));
  EXPECT_EQ(byColumn[22], std::make_pair(-1.0f, 2));  // rejected by the last stage
  EXPECT_EQ(byColumn[32], std::make_pair(1.0f, 2));   // passed every stage

  // Folding into stored scores: the cascade's result is added whole.
  for (Candidate& r : c) r.score = 10, r.stage = 0;
  ASSERT_TRUE(cascade.c->EvaluateBatch(c.data(), c.data() + c.size(), objed::SCORE_ADD));
  // With SCORE_ADD: 10 + 1 = 11 for column 32 and 10 + -1 = 9 for the rest.
  for (const Candidate& r : c) EXPECT_EQ(r.score, r.x == 32 ? 11 : 9) << r.x;

  // Max without children: 0 from the batch form, the lowest float singly.
  Bound emptyMax(FromJson(List("maxClassifier", {})), pic);
  // Fields in order: x, y, score, stage. The 5 must be overwritten by 0.
  Candidate one{1, 1, 5, 0};
  ASSERT_TRUE(emptyMax.c->EvaluateBatch(&one, &one + 1, objed::SCORE_SET));
  EXPECT_EQ(one.score, 0);

  // The linear classifier has no batch form: false, records untouched.
  Bound linear(FromJson(Linear({Const(1)}, {1})), pic);
  one.score = 5;
  EXPECT_FALSE(linear.c->EvaluateBatch(&one, &one + 1, objed::SCORE_SET));
  EXPECT_FALSE(linear.c->EvaluateBatchFast(&one, &one + 1, objed::SCORE_SET));
  // A block holds four lanes on row y at columns x to x+3, each with its own score and flag.
  CandidateBlock block{1, 1, {5, 5, 5, 5}, {1, 1, 1, 1}};
  CandidateBlock* bend = &block + 1;
  Candidate* cend = &one + 1;
  // The call receives both end pointers and may move them.
  EXPECT_FALSE(linear.c->EvaluateBlocks(&block, bend, &one, cend, objed::SCORE_SET));
  EXPECT_EQ(one.score, 5);
  EXPECT_EQ(block.score[0], 5);

  // A stage still runs on an empty range, and an empty cascade answers
  // false leaving the records.
  Bound none(FromJson(List("cascadeClassifier", {})), pic);
  EXPECT_FALSE(none.c->EvaluateBatch(c.data(), c.data() + c.size(), objed::SCORE_SET));
}

// Random Haar leaves, so that windows take every path of the composites.
J RandomHaar(std::mt19937& rng, bool forceStump = false) {
  auto uni = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  const int n = uni(1, 3);
  const bool stump = forceStump || rng() % 3 != 0;
  J j(Json::objectValue);
  j["type"] = "haar" + std::to_string(n) + (stump ? "Stump" : "Pw") + "Classifier";
  j["width"] = 5;
  j["height"] = 5;
  j["preproc"] = rng() % 4 == 0 ? "gray|gradient0" : "gray";
  for (int k = 0; k < n; ++k) {
    J r(Json::objectValue);
    r["x"] = uni(-2, 1);
    r["y"] = uni(-2, 1);
    r["width"] = uni(1, 2);
    r["height"] = uni(1, 2);
    j[n == 1 ? std::string("rect") : "rect" + std::to_string(k)] = r;
  }
  if (stump) {
    j["threshold"] = uni(60, 190);
    j["values"].append(uni(-4, 4) + 0.5);
    j["values"].append(uni(-4, 4) - 0.5);
  } else {
    for (int i = uni(1, 6); i > 0; --i) j["bins"].append(uni(-8, 8) / 4.0);
  }
  if (n > 1) j["normalize"] = rng() % 2 == 0;
  return j;
}

J RandomList(std::mt19937& rng, const char* type, int count) {
  std::vector<J> children;
  for (int i = 0; i < count; ++i) children.push_back(RandomHaar(rng));
  return List(type, children);
}

// An odd depth gets a cascade of three as its central classifier, an even depth a single Haar
// leaf. Each subtree is present unless rng() % 4 is 0, and depth 0 has no subtrees.
J RandomTree(std::mt19937& rng, int depth) {
  J central = depth % 2 ? RandomList(rng, "cascadeClassifier", 3) : RandomHaar(rng);
  if (depth == 0) return Tree(central);
  return Tree(central, rng() % 4 ? RandomTree(rng, depth - 1) : J(),
              rng() % 4 ? RandomTree(rng, depth - 1) : J());
}

// Every flagged lane and every candidate given is found exactly once after
// the block form, with the score Evaluate gives at its position.
TEST(CompositeClassifiers, BlockFormKeepsEveryLaneOnceWithItsScore) {
  // A fixed seed makes each traced tree reproducible.
  std::mt19937 rng(99);
  const TestImage pic = RandomPicture(5);
  struct Kind {
    const char* name;
    std::function<J()> make;
  };
  const Kind kinds[] = {
      {"cascade of 2", [&] { return RandomList(rng, "cascadeClassifier", 2); }},
      {"cascade of 7", [&] { return RandomList(rng, "cascadeClassifier", 7); }},
      {"parallel of 4", [&] { return RandomList(rng, "parallelClassifier", 4); }},
      {"tree", [&] { return RandomTree(rng, 1); }},
      {"nested trees", [&] { return RandomTree(rng, 3); }},
      {"cascade of trees", [&] { return List("cascadeClassifier", {RandomTree(rng, 2), RandomTree(rng, 1), RandomHaar(rng)}); }},
      {"max of cascades", [&] { return List("maxClassifier", {RandomList(rng, "cascadeClassifier", 3), RandomTree(rng, 2)}); }},
      {"additive of parallels", [&] { return List("additiveClassifier", {RandomList(rng, "parallelClassifier", 3), RandomList(rng, "cascadeClassifier", 2)}); }},
  };
  for (const Kind& kind : kinds) {
    for (int round = 0; round < 10; ++round) {
      const J tree = kind.make();
      SCOPED_TRACE(std::string(kind.name) + " " + JsonText(tree));
      Bound b(FromJson(tree), pic);
      // Blocks on rows 3..26, 4 columns apart, random flags; single
      // candidates on the columns between them.
      std::vector<CandidateBlock> blocks;
      std::vector<Candidate> singles;
      std::map<std::pair<int, int>, int> expected;  // position -> times to be found
      for (int y = 3; y < 27; ++y) {
        // Blocks start at x = 3, 8, ..., 28, and each optional single sits on column x + 4, the
        // gap before the next block. Each lane is flagged unless rng() % 5 is 0.
        for (int x = 3; x + 3 < 36; x += 5) {
          CandidateBlock blk{int16_t(x), int16_t(y), {0, 0, 0, 0}, {0, 0, 0, 0}};
          for (int i = 0; i < 4; ++i) {
            blk.flag[i] = rng() % 5 != 0;
            if (blk.flag[i]) ++expected[{x + i, y}];
          }
          blocks.push_back(blk);
          if (rng() % 2) {
            singles.push_back(Candidate{int16_t(x + 4), int16_t(y), 0, 0});
            ++expected[{x + 4, y}];
          }
        }
      }
      const size_t given = singles.size();
      // The call may move lanes out of blocks into the singles after the given ones. The array is
      // sized for every lane, and cend marks where the used records end.
      singles.resize(given + 4 * blocks.size());  // room for the lanes that move out
      for (int mode : {objed::SCORE_SET, objed::SCORE_ADD}) {
        SCOPED_TRACE(mode);
        std::vector<CandidateBlock> bl = blocks;
        std::vector<Candidate> ca = singles;
        CandidateBlock* bend = bl.data() + bl.size();
        Candidate* cend = ca.data() + given;
        // For SCORE_ADD the start of 0.5 differs from the SCORE_SET start, so check folds the
        // Evaluate score into the same start value before comparing.
        const float old = mode == objed::SCORE_SET ? 0.0f : 0.5f;
        for (CandidateBlock& blk : bl) std::fill(blk.score, blk.score + 4, old);
        for (size_t i = 0; i < given; ++i) ca[i].score = old;
        ASSERT_TRUE(b.c->EvaluateBlocks(bl.data(), bend, ca.data(), cend, mode));
        // Both ends must stay within their own arrays.
        ASSERT_GE(bend, bl.data());
        ASSERT_LE(bend, bl.data() + bl.size());
        ASSERT_GE(cend, ca.data());
        ASSERT_LE(cend, ca.data() + ca.size());
        std::map<std::pair<int, int>, int> found;
        auto check = [&](int x, int y, float score) {
          ++found[{x, y}];
          float s = 0;
          ASSERT_TRUE(b.c->Evaluate(&s, x, y));
          float want = old;
          objed::FoldScore(&want, s, mode);
          EXPECT_EQ(score, want) << x << "," << y;
        };
        // Flagged lanes of the remaining blocks plus the singles up to cend must together match
        // expected, so no position is lost or counted twice.
        for (CandidateBlock* blk = bl.data(); blk != bend; ++blk)
          for (int i = 0; i < 4; ++i)
            if (blk->flag[i]) check(blk->x + i, blk->y, blk->score[i]);
        for (Candidate* c = ca.data(); c != cend; ++c) check(c->x, c->y, c->score);
        EXPECT_EQ(found, expected);
      }
      // The batch form gives the same scores.
      std::vector<Candidate> batch;
      // expected's keys give every position once, in map order.
      for (const auto& e : expected) batch.push_back(Candidate{int16_t(e.first.first), int16_t(e.first.second), 0, 0});
      ASSERT_TRUE(b.c->EvaluateBatch(batch.data(), batch.data() + batch.size(), objed::SCORE_SET));
      for (const Candidate& c : batch) {
        float s = 0;
        b.c->Evaluate(&s, c.x, c.y);
        EXPECT_EQ(c.score, s) << c.x << "," << c.y;
      }
    }
  }
}

TEST(CompositeClassifiers, LoadingSkipsAndRefuses) {
  // A linear description whose second child cannot be built keeps the
  // first and third children with the first and third weights.
  J bad = Const(1);
  bad["type"] = "unknownClassifier";
  // The unbuildable second child is dropped along with its weight of 7: 0.5*1 + -3*2 = -5.5.
  auto linear = FromJson(Linear({Const(1), bad, Const(2)}, {0.5, 7, -3}));
  ASSERT_NE(linear, nullptr);
  const J written = linear->ToJson();
  EXPECT_EQ(written["clList"].size(), 2u);
  EXPECT_EQ(written["alphaList"][0].asDouble(), 0.5);
  EXPECT_EQ(written["alphaList"][1].asDouble(), -3);
  Bound b(std::move(linear), Flat());
  float s = 0;
  ASSERT_TRUE(b.c->Evaluate(&s, 4, 4));
  EXPECT_EQ(s, 0.5f * 1 + -3.0f * 2);
  // A missing weight is 0.
  auto unweighted = FromJson(Linear({Const(1), Const(2)}, {4}));
  EXPECT_EQ(unweighted->ToJson()["alphaList"][1].asDouble(), 0);

  // A tree node without a central classifier is null; a composite skips it.
  EXPECT_EQ(FromJson(Tree(J())), nullptr);
  EXPECT_EQ(FromJson(Tree(bad)), nullptr);
  // The tree with no central classifier builds to null, so only Const(1) remains.
  auto max = FromJson(List("maxClassifier", {Tree(J()), Const(1)}));
  EXPECT_EQ(max->ToJson()["clList"].size(), 1u);
  // A subtree without one is left out.
  auto tree = FromJson(Tree(Const(1), Tree(J()), Tree(Const(2))));
  EXPECT_TRUE(tree->ToJson()["leftCl"].isNull());
  EXPECT_FALSE(tree->ToJson()["rightCl"].isNull());

  // Messages: fewer weights than children, fewer tags than children, no
  // central child.
  pb::objed::Classifier m = FromJson(Linear({Const(1), Const(2)}, {1, 2}))->ToProtobuf();
  EXPECT_NE(FromMessage(m), nullptr);
  m.mutable_values()->RemoveLast();
  EXPECT_EQ(FromMessage(m), nullptr);
  pb::objed::Classifier t = FromJson(Tree(Const(1), Tree(Const(2)), Tree(Const(3))))->ToProtobuf();
  ASSERT_EQ(t.tags_size(), 3);
  EXPECT_NE(FromMessage(t), nullptr);
  pb::objed::Classifier fewerTags = t;
  fewerTags.mutable_tags()->RemoveLast();
  EXPECT_EQ(FromMessage(fewerTags), nullptr);
  pb::objed::Classifier noCentral = t;
  noCentral.set_tags(0, "x");  // an unknown tag is ignored
  EXPECT_EQ(FromMessage(noCentral), nullptr);
  // A later child with the same tag replaces an earlier one.
  pb::objed::Classifier twice = t;
  *twice.add_children() = FromJson(Const(-5))->ToProtobuf();
  twice.add_tags("c");
  auto replaced = FromMessage(twice);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->ToJson()["centralCl"]["values"][1].asDouble(), -5);
}

// One tree uses every composite type plus mean and roi leaves. JSON, message bytes and a clone
// must each reproduce the same JSON, and the message path must reproduce the same bytes.
TEST(CompositeClassifiers, WritingAndReadingBack) {
  std::mt19937 rng(7);
  J mean = ParseJson(R"({"type": "meanClassifier", "width": 3, "height": 3, "meanList": [{"min": 0, "max": 200, "preproc": "gray"}]})");
  J roi = ParseJson(R"({"type": "roiClassifier", "width": 3, "height": 3, "objectRoi": {"x": 0.125, "y": 0, "width": 1, "height": 1}})");
  const J everything = Tree(
      List("cascadeClassifier", {RandomHaar(rng), List("maxClassifier", {mean, roi}), Linear({RandomHaar(rng), RandomHaar(rng)}, {0.5, -2})}),
      Tree(List("parallelClassifier", {RandomHaar(rng), RandomHaar(rng)}), J(), Tree(List("additiveClassifier", {RandomHaar(rng)}))),
      Tree(List("maxClassifier", {})));
  auto original = FromJson(everything);
  ASSERT_NE(original, nullptr);
  const J json = original->ToJson();
  // An empty list is written as null and reads back as no children.
  EXPECT_TRUE(json["rightCl"]["centralCl"]["clList"].isNull());
  auto fromJson = FromJson(json);
  ASSERT_NE(fromJson, nullptr);
  EXPECT_EQ(fromJson->ToJson(), json);
  const std::string bytes = original->ToProtobuf().SerializeAsString();
  pb::objed::Classifier parsed;
  ASSERT_TRUE(objed::ParseClassifierMessage(bytes, &parsed));
  auto fromMessage = FromMessage(parsed);
  ASSERT_NE(fromMessage, nullptr);
  EXPECT_EQ(fromMessage->ToProtobuf().SerializeAsString(), bytes);
  EXPECT_EQ(fromMessage->ToJson(), json);
  std::unique_ptr<Classifier> clone(original->Clone());
  EXPECT_EQ(clone->ToJson(), json);

  const TestImage pic = RandomPicture(11);
  Bound a(std::move(original), pic), b(std::move(fromMessage), pic), c(std::move(clone), pic);
  // At every third position the three copies must agree on both status and score.
  for (int y = 4; y < 26; y += 3)
    for (int x = 4; x < 36; x += 3) {
      float sa = 0, sb = 0, sc = 0;
      const bool ok = a.c->Evaluate(&sa, x, y);
      EXPECT_EQ(b.c->Evaluate(&sb, x, y), ok);
      EXPECT_EQ(c.c->Evaluate(&sc, x, y), ok);
      EXPECT_EQ(sa, sb);
      EXPECT_EQ(sa, sc);
    }
}

TEST(CompositeClassifiers, Scale) {
  auto haar = [](int w, int rectWidth) {
    J j = Const(1);
    j["width"] = w;
    j["height"] = w;
    j["rect"]["width"] = rectWidth;
    return j;
  };
  // The children are 5 and 9 wide and the window is 99. Scaling by 0.5 is refused and the width
  // stays 99.
  auto additive = FromJson(List("additiveClassifier", {haar(5, 1), haar(9, 3)}, 99, 99));
  EXPECT_FALSE(additive->Scale(0.5));
  EXPECT_EQ(additive->GetWidth(), 99);
  ASSERT_TRUE(additive->Scale(2.0));
  // The children become 11 and 19 wide; the window is the larger.
  EXPECT_EQ(additive->GetWidth(), 19);
  EXPECT_EQ(additive->GetHeight(), 19);
  // An empty additive refuses to scale, while an empty cascade scales and has width 0.
  EXPECT_FALSE(FromJson(List("additiveClassifier", {}))->Scale(2.0));
  auto emptyCascade = FromJson(List("cascadeClassifier", {}));
  EXPECT_TRUE(emptyCascade->Scale(2.0));
  EXPECT_EQ(emptyCascade->GetWidth(), 0);
  // A child that cannot scale stops the whole scale, changing nothing.
  auto mixed = FromJson(List("cascadeClassifier", {haar(5, 1), Failing()}));
  EXPECT_FALSE(mixed->CanScale(2.0));
  EXPECT_FALSE(mixed->Scale(2.0));
  EXPECT_EQ(mixed->ToJson()["clList"][0]["width"].asInt(), 5);
  // Max, linear, parallel and tree refuse to scale even by 1.0.
  for (const J& j : {List("maxClassifier", {haar(5, 1)}), Linear({haar(5, 1)}, {1}),
                     List("parallelClassifier", {haar(5, 1)}), Tree(haar(5, 1))}) {
    auto c = FromJson(j);
    EXPECT_FALSE(c->CanScale(1.0)) << j["type"];
    EXPECT_FALSE(c->Scale(1.0)) << j["type"];
  }
}

// A string in "clList" names a child file, resolved against the folder of the file that names it:
// det/root.json reaches det/parts/a.json, which reaches det/parts/b.json. The working directory
// holds decoys scoring 100, so resolving against it would change the score.
TEST(CompositeClassifiers, ChildFilesResolveAgainstTheNamingFile) {
  TempDir dir, elsewhere;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"det/root.json", JsonText(List("maxClassifier", {J("parts/a.json"), Const(-7)}))},
      {"det/parts/a.json", JsonText(List("additiveClassifier", {J("b.json"), Const(2)}))},
      {"det/parts/b.json", JsonText(Const(3))},
      // Names itself twice at every level: ends by depth and by the budget.
      {"det/self.json", JsonText(List("maxClassifier", {J("self.json"), J("self.json")}))},
  };
  for (const auto& f : files) dir.Write(f.first, f.second);
  elsewhere.Write("parts/a.json", JsonText(Const(100)));
  elsewhere.Write("b.json", JsonText(Const(100)));
  objdetect_test::ScopedWorkingDirectory cwd(elsewhere.path());
  const std::string zip = objdetect_test::BuildZip(files);
  std::shared_ptr<const vl::utils::AbstractFileLoader> zipLoader =
      std::make_shared<vl::utils::ZipFileLoader>(zip.data(), zip.size(), "");
  // The same files are loaded from a folder and from an in-memory zip.
  for (bool bundle : {false, true}) {
    SCOPED_TRACE(bundle ? "bundle" : "folder");
    auto path = [&](const std::string& name) {
      return bundle ? vl::utils::FilePath(zipLoader, name) : dir.File(name);
    };
    Owned root(objed::LoadClassifierFromJson(path("det/root.json")));
    ASSERT_NE(root.get(), nullptr);
    float s = 0;
    {
      objed::ImagePool* pool = objed::CreateImagePool();
      root->Prepare(pool);
      pool->SetImage(&Flat().img);
      ASSERT_TRUE(root->Evaluate(&s, 5, 5));
      objed::DestroyImagePool(pool);
    }
    EXPECT_EQ(s, 5);  // max(3 + 2, -7)
    Owned self(objed::LoadClassifierFromJson(path("det/self.json")));
    ASSERT_NE(self.get(), nullptr);
    // Count the nodes: bounded by the budget of child files.
    int nodes = 0;
    // Counts every node reached through "clList", the root included.
    std::function<void(const J&)> count = [&](const J& j) {
      ++nodes;
      for (const J& c : j["clList"]) count(c);
    };
    count(self->ToJson());
    EXPECT_LE(nodes, objed::kMaxChildFiles + 1);
    EXPECT_GT(nodes, 64);
  }
}

// A trained-style tree: a tree whose central classifier is a cascade of
// Haar stumps with a linear stage, with subtrees.
TEST(CompositeClassifiers, TrainedStyleTreeThroughEveryForm) {
  std::mt19937 rng(3);
  std::vector<J> stages;
  for (int i = 0; i < 4; ++i) {
    // Stumps whose both values pass, so that every window reaches the
    // linear stage.
    J stump = RandomHaar(rng, true);
    stump["values"][0] = 1.5;
    stump["values"][1] = 0.5;
    stages.push_back(stump);
  }
  stages.push_back(Linear({RandomHaar(rng), RandomHaar(rng)}, {0.75, 1.5}));
  const J json = Tree(List("cascadeClassifier", stages), RandomTree(rng, 1), RandomTree(rng, 0));
  TempDir dir;
  dir.Write("t.json", JsonText(json));
  Owned fromJson(objed::LoadClassifierFromJson(dir.File("t.json")));
  ASSERT_NE(fromJson.get(), nullptr);
  dir.Write("t.pb", fromJson->ToProtobuf().SerializeAsString());
  Owned fromMessage(objed::LoadClassifierFromProtobuf(dir.File("t.pb")));
  ASSERT_NE(fromMessage.get(), nullptr);
  EXPECT_EQ(fromMessage->ToJson(), fromJson->ToJson());
  // Trees do not scale; the clone is the tree scanned.
  EXPECT_FALSE(fromJson->CanScale(1.0));
  EXPECT_FALSE(fromJson->Scale(1.5));
  std::unique_ptr<Classifier> clone(fromMessage->Clone());
  const TestImage pic = RandomPicture(8);
  Bound b(std::move(clone), pic);
  std::vector<Candidate> grid;
  for (int y = 3; y < 27; ++y)
    for (int x = 3; x < 37; ++x) grid.push_back(Candidate{int16_t(x), int16_t(y), 0, 0});
  for (const Candidate& c : grid) {
    float s = 0;
    // Every grid window must evaluate with status true.
    EXPECT_TRUE(b.c->Evaluate(&s, c.x, c.y));
  }
  // The linear stage has no batch form, so the batch forms report false;
  // every record is still there.
  std::vector<Candidate> batch = grid;
  EXPECT_FALSE(b.c->EvaluateBatch(batch.data(), batch.data() + batch.size(), objed::SCORE_SET));
  EXPECT_FALSE(b.c->EvaluateBatchFast(batch.data(), batch.data() + batch.size(), objed::SCORE_SET));
  std::vector<CandidateBlock> blocks;
  for (int y = 3; y < 27; ++y)
    for (int x = 3; x + 3 < 37; x += 4)
      blocks.push_back(CandidateBlock{int16_t(x), int16_t(y), {0, 0, 0, 0}, {1, 1, 1, 1}});
  // Room for every lane, in case all of them move out of the blocks.
  std::vector<Candidate> singles(4 * blocks.size());
  CandidateBlock* bend = blocks.data() + blocks.size();
  Candidate* cend = singles.data();
  EXPECT_FALSE(b.c->EvaluateBlocks(blocks.data(), bend, singles.data(), cend, objed::SCORE_SET));
  // Lanes moved into the singles plus lanes still flagged in the remaining blocks must add up to
  // four per block, since every flag started at 1.
  size_t lanes = cend - singles.data();
  for (CandidateBlock* blk = blocks.data(); blk != bend; ++blk)
    for (int i = 0; i < 4; ++i) lanes += blk->flag[i] != 0;
  EXPECT_EQ(lanes, 4 * blocks.size());
}

}  // namespace
