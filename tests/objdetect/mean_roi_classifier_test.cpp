// The mean and region classifiers over small pictures.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "objdetect/classifier.h"
#include "objdetect/detail/classifier_support.h"
#include "tests/objdetect/objdetect_test_support.h"
#include "tests/support/test_image.h"

namespace {

using objdetect_test::ParseJson;
using objed::Candidate;
using objed::CandidateBlock;
using objed::Classifier;
using zv_test::TestImage;

// Builds a classifier from JSON text with an origin that has no loader and an empty path. A
// factory refusal becomes a null pointer, which RefusedDescriptions checks for.
std::unique_ptr<Classifier> FromJson(const std::string& text) {
  const Json::Value node = ParseJson(text);
  return std::unique_ptr<Classifier>(objed::CreateClassifierFromJson(
      node, objed::JsonOrigin(vl::utils::FilePath(static_cast<vl::utils::AbstractFileLoader*>(nullptr), ""))));
}

// A parse failure is recorded as a test failure, but the classifier is still built from whatever
// the message holds, so the caller sees the factory's own verdict.
std::unique_ptr<Classifier> FromMessage(const std::string& bytes) {
  pb::objed::Classifier message;
  EXPECT_TRUE(objed::ParseClassifierMessage(bytes, &message));
  return std::unique_ptr<Classifier>(objed::CreateClassifierFromProtobuf(message));
}

// An RGB picture: grey level g(x, y) in all three channels, except that the
// red channel of the right half adds 40 (so saturation is 40 there).
TestImage Picture(int w, int h, const std::function<int(int, int)>& g) {
  TestImage t = TestImage::Filled(TYP_UINT8, w, h, 3, 3, 0);
  // Every channel of every pixel is overwritten, so the fill only fixes type and size. With w =
  // 12, columns 6 to 11 get red raised by 40, and the cast to uint8_t wraps any sum above 255.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        t.Set<uint8_t>(x, y, c, static_cast<uint8_t>(g(x, y) + (c == 0 && x >= w / 2 ? 40 : 0)));
  return t;
}

// Holds one pool for a test's scope. Classifiers are prepared against it before the picture is
// set, and the destructor releases it when the scope ends.
struct Scene {
  objed::ImagePool* pool = objed::CreateImagePool();
  ~Scene() { objed::DestroyImagePool(pool); }
};

// Every evaluation form gives the same scores as Evaluate, for every mode.
void ExpectFormsAgree(Classifier* c, int x0, int x1, int y) {
  // Each mode starts from fresh candidates, a fresh block and a fresh single, so no score carries
  // over from the previous mode.
  for (int mode : {objed::SCORE_ADD, objed::SCORE_MAX, objed::SCORE_SET}) {
    SCOPED_TRACE(mode);
    std::vector<Candidate> cand;
    // Every candidate starts at 0.5 with stage 7. Later checks expect the stage to be left alone
    // and only the score folded.
    for (int x = x0; x <= x1; ++x) cand.push_back(Candidate{int16_t(x), int16_t(y), 0.5f, 7});
    ASSERT_TRUE(c->EvaluateBatch(cand.data(), cand.data() + cand.size(), mode));
    // The block's four lanes start at x0 .. x0 + 3. All four are expected to be scored, including
    // the second, whose flag is 0.
    CandidateBlock block{int16_t(x0), int16_t(y), {0.5f, 0.5f, 0.5f, 0.5f}, {1, 0, 1, 1}};
    CandidateBlock* bend = &block + 1;
    // The single candidate sits at x1. It is checked against the same expected value as the batch
    // candidate at x1.
    std::vector<Candidate> singles = {Candidate{int16_t(x1), int16_t(y), 0.5f, 0}};
    Candidate* send = singles.data() + 1;
    ASSERT_TRUE(c->EvaluateBlocks(&block, bend, singles.data(), send, mode));
    // The end pointers must still sit one past their single elements, so neither the block nor the
    // single is dropped.
    EXPECT_EQ(bend, &block + 1);
    EXPECT_EQ(send, singles.data() + 1);
    for (int x = x0; x <= x1; ++x) {
      float s = 0;
      ASSERT_TRUE(c->Evaluate(&s, x, y));
      float expected = 0.5f;
      // The expected value is 0.5 folded with Evaluate's own score under the current mode. This
      // ties the batch and block forms to Evaluate without fixing what each mode computes.
      objed::FoldScore(&expected, s, mode);
      EXPECT_EQ(cand[x - x0].score, expected) << x;
      EXPECT_EQ(cand[x - x0].stage, 7);
      // Only the first four columns have a block lane. Callers pass five or six columns, so the
      // later ones are checked through the batch alone.
      if (x - x0 < 4) {
        EXPECT_EQ(block.score[x - x0], expected) << x;
      }
      if (x == x1) {
        EXPECT_EQ(singles[0].score, expected);
      }
    }
  }
}

TEST(MeanClassifier, MeansInsideTheirIntervals) {
  // 3 x 3 windows; grey value x + 10 * y, so the window mean at (x, y) is
  // exactly x + 10 * y.
  const TestImage pic = Picture(12, 8, [](int x, int y) { return x + 10 * y; });
  struct Case {
    const char* name;
    const char* meanList;
    int x, y;
    float score;
  };
  // Both interval bounds are inclusive: 23 passes with min 23 and with max 23. An empty or null
  // list accepts. At (3, 2), in the left half, saturation is 0, so the second entry's min of 1
  // rejects. At (9, 4) the window covers columns 8 to 10, all in the right half, so saturation is
  // exactly 40.
  const Case cases[] = {
      // Columns 2..4 of rows 1..3: grey only, mean 3 + 10 * 2 = 23.
      {"mean equal to min", R"([{"min": 23, "max": 30, "preproc": "gray"}])", 3, 2, 1.0f},
      {"mean equal to max", R"([{"min": 20, "max": 23, "preproc": "gray"}])", 3, 2, 1.0f},
      {"mean below min", R"([{"min": 24, "max": 30, "preproc": "gray"}])", 3, 2, -1.0f},
      {"mean above max", R"([{"min": 0, "max": 22, "preproc": "gray"}])", 3, 2, -1.0f},
      {"empty list", R"([])", 3, 2, 1.0f},
      {"no list", R"(null)", 3, 2, 1.0f},
      {"second entry rejects", R"([{"min": 0, "max": 255, "preproc": "gray"}, {"min": 1, "max": 255, "preproc": "saturation"}])", 3, 2, -1.0f},
      {"saturation in range", R"([{"min": 40, "max": 40, "preproc": "saturation"}])", 9, 4, 1.0f},
      {"saturation out of range", R"([{"min": 41, "max": 255, "preproc": "saturation"}])", 9, 4,
       -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's list is spliced in as raw JSON, so "null" yields a meanList of null rather than a
    // missing key.
    auto cl = FromJson(std::string(R"({"type": "meanClassifier", "width": 3, "height": 3, "meanList": )") +
                       c.meanList + "}");
    ASSERT_NE(cl, nullptr);
    Scene scene;
    // Prepare comes before SetImage. UnpreparedAcceptsAndUnreadableImagesAnswerFalse shows that a
    // prepared classifier with no picture cannot score.
    ASSERT_TRUE(cl->Prepare(scene.pool));
    scene.pool->SetImage(&pic.img);
    float score = 0;
    ASSERT_TRUE(cl->Evaluate(&score, c.x, c.y));
    EXPECT_EQ(score, c.score);
    // Columns 1 to 6 keep every 3 x 3 window inside the 12-pixel width. Column 6 spans both
    // halves, so mixed saturation is compared across forms.
    ExpectFormsAgree(cl.get(), 1, 6, c.y);
  }
}

TEST(MeanClassifier, GreyMean101IsRejectedWhateverTheSaturation) {
  // The grey mean 101 exceeds the first entry's max of 100. Saturation 0 passes the second entry,
  // yet the window is still rejected, so every entry must pass.
  const TestImage pic = Picture(6, 6, [](int, int) { return 101; });
  auto cl = FromJson(R"({"type": "meanClassifier", "width": 3, "height": 3, "meanList": [
      {"min": 0, "max": 100, "preproc": "gray"}, {"min": 0, "max": 255, "preproc": "saturation"}]})");
  Scene scene;
  cl->Prepare(scene.pool);
  scene.pool->SetImage(&pic.img);
  float score = 0;
  ASSERT_TRUE(cl->Evaluate(&score, 1, 1));  // left half: grey exactly 101
  EXPECT_EQ(score, -1.0f);
}

TEST(MeanClassifier, UnpreparedAcceptsAndUnreadableImagesAnswerFalse) {
  auto cl = FromJson(
      R"({"type": "meanClassifier", "width": 3, "height": 3, "meanList": [{"min": 0, "max": 5, "preproc": "gray"}]})");
  float score = 0;
  // A classifier that was never prepared accepts without reading any picture, even at a point
  // outside every picture.
  ASSERT_TRUE(cl->Evaluate(&score, 100, 100));  // reads nothing
  EXPECT_EQ(score, 1.0f);

  // Prepared before any picture, or over a step the pool cannot compute:
  // nothing to read, so no score and no record touched.
  const TestImage pic = Picture(8, 8, [](int, int) { return 3; });
  for (const char* preproc : {"gray", "canny7"}) {
    SCOPED_TRACE(preproc);
    auto c = FromJson(std::string(R"({"type": "meanClassifier", "width": 3, "height": 3, "meanList": [{"min": 0, "max": 5, "preproc": ")") +
                      preproc + R"("}]})");
    Scene scene;
    c->Prepare(scene.pool);
    // Only "canny7" gets a picture. "gray" therefore covers the missing-picture case, and "canny7"
    // covers the step the pool cannot compute.
    if (std::string(preproc) != "gray") scene.pool->SetImage(&pic.img);
    float s = 42;
    EXPECT_FALSE(c->Evaluate(&s, 3, 3));
    EXPECT_EQ(s, 42);
    Candidate cand{3, 3, 9.0f, 1};
    // The batch and block forms must also answer false and leave the 9.0 scores as they were.
    EXPECT_FALSE(c->EvaluateBatch(&cand, &cand + 1, objed::SCORE_SET));
    EXPECT_EQ(cand.score, 9.0f);
    CandidateBlock block{3, 3, {9, 9, 9, 9}, {1, 1, 1, 1}};
    CandidateBlock* bend = &block + 1;
    Candidate* cend = &cand + 1;
    EXPECT_FALSE(c->EvaluateBlocks(&block, bend, &cand, cend, objed::SCORE_SET));
    EXPECT_EQ(block.score[0], 9.0f);
  }
}

TEST(MeanClassifier, RefusedDescriptions) {
  namespace wire = objdetect_test::wire;
  const std::string entry = R"("meanList": [{"min": 0, "max": 5, "preproc": "gray"}])";
  struct Case {
    const char* name;
    // Each result is built while the array is initialised, so a refusal shows up as a null `made`.
    std::unique_ptr<Classifier> made;
    bool loads;
  };
  // A non-positive size is refused only when there are entries to evaluate. In messages, too few
  // preprocessing names for the intervals refuses, while extra names still load.
  Case cases[] = {
      {"zero width with an entry", FromJson(R"({"type": "meanClassifier", "width": 0, "height": 3, )" + entry + "}"), false},
      {"negative height with an entry", FromJson(R"({"type": "meanClassifier", "width": 3, "height": -1, )" + entry + "}"), false},
      {"zero size without entries", FromJson(R"({"type": "meanClassifier", "width": 0, "height": 0})"), true},
      {"message with fewer names than intervals",
       FromMessage(wire::Header("meanClassifier", 3, 3) + wire::Bytes(10, wire::Interval(0, 1)) +
                   wire::Bytes(10, wire::Interval(0, 1)) + wire::Bytes(7, "gray")),
       false},
      {"message with zero width",
       FromMessage(wire::Header("meanClassifier", 0, 3) + wire::Bytes(10, wire::Interval(0, 1)) +
                   wire::Bytes(7, "gray")),
       false},
      {"message with more names than intervals",
       FromMessage(wire::Header("meanClassifier", 3, 3) + wire::Bytes(7, "gray") +
                   wire::Bytes(7, "saturation")),
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.made != nullptr, c.loads) << c.name;
}

TEST(MeanClassifier, WritesAndCannotScale) {
  auto empty = FromJson(R"({"type": "meanClassifier", "width": 5, "height": 7})");
  // The written JSON has sorted keys and always includes meanList, even when the description left
  // it out.
  EXPECT_EQ(objdetect_test::JsonText(empty->ToJson()),
            R"({"height":7,"meanList":[],"type":"meanClassifier","width":5})");
  for (double f : {1.0, 2.0, 0.5}) {
    // Scaling is refused for every factor, 1.0 included, and the failed Scale leaves width 5 and
    // height 7 unchanged.
    EXPECT_FALSE(empty->CanScale(f));
    EXPECT_FALSE(empty->Scale(f));
  }
  EXPECT_EQ(empty->GetWidth(), 5);
  EXPECT_EQ(empty->GetHeight(), 7);
}

TEST(RoiClassifier, PlaceInThePicture) {
  // A 100 x 50 picture; windows of 10 x 10 centred at (x, y) span
  // x - 5 .. x + 4.
  const TestImage pic = Picture(100, 50, [](int, int) { return 0; });
  struct Case {
    const char* name;
    const char* regions;
    int x, y;
    float score;
  };
  // The defaults require the whole window inside the picture. At x = 95 the window spans 90 .. 99
  // of 100 columns, but x = 96 reaches column 100, x = 4 reaches -1, and y = 46 reaches row 50 of
  // 50. Region values are fractions of the picture size. For the object region at x 0.4 and width
  // 0.2, that is columns 40 to 60, which hold the window at 45 .. 54.
  const Case cases[] = {
      {"defaults, inside", "", 50, 25, 1.0f},
      {"defaults, touching the right edge", "", 95, 25, 1.0f},
      {"defaults, past the right edge", "", 96, 25, -1.0f},
      {"defaults, past the bottom edge", "", 50, 46, -1.0f},
      {"defaults, past the left edge", "", 4, 25, -1.0f},
      {"object region holds the window", R"("objectRoi": {"x": 0.4, "y": 0, "width": 0.2, "height": 1},)", 50, 25, 1.0f},
      {"object region misses it", R"("objectRoi": {"x": 0.5, "y": 0, "width": 0.2, "height": 1},)", 50, 25, -1.0f},
      // x0 = 0.45 exactly equals L.x + L.width.
      {"left border bound included", R"("leftBorderRoi": {"x": 0.25, "y": 0, "width": 0.2, "height": 1},)", 50, 25, 1.0f},
      {"left border missed", R"("leftBorderRoi": {"x": 0.25, "y": 0, "width": 0.19, "height": 1},)", 50, 25, -1.0f},
      {"top border", R"("topBorderRoi": {"x": 0, "y": 0.4, "width": 1, "height": 0.01},)", 50, 25, 1.0f},
      {"right border", R"("rightBorderRoi": {"x": 0.56, "y": 0, "width": 1, "height": 1},)", 50, 25, -1.0f},
      {"bottom border", R"("bottomBorderRoi": {"x": 0, "y": 0.6, "width": 1, "height": 0.01},)", 50, 25, 1.0f},
      {"present key without fields is an empty region", R"("bottomBorderRoi": {},)", 50, 25, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cl = FromJson(std::string(R"({"type": "roiClassifier", )") + c.regions +
                       R"( "width": 10, "height": 10})");
    ASSERT_NE(cl, nullptr);
    Scene scene;
    ASSERT_TRUE(cl->Prepare(scene.pool));
    scene.pool->SetImage(&pic.img);
    float score = 0;
    ASSERT_TRUE(cl->Evaluate(&score, c.x, c.y));
    EXPECT_EQ(score, c.score);
    // Columns x - 3 .. x + 1 can straddle the edge. For x = 4, column 5 spans 0 .. 9 and is
    // accepted while columns 1 to 4 are rejected.
    ExpectFormsAgree(cl.get(), c.x - 3, c.x + 1, c.y);
  }
}

TEST(RoiClassifier, WithoutPictureOrPrepare) {
  auto cl = FromJson(R"({"type": "roiClassifier", "width": 10, "height": 10})");
  float score = 5;
  // Unlike the mean classifier, an unprepared region classifier answers false and leaves the score
  // untouched.
  EXPECT_FALSE(cl->Evaluate(&score, 1, 1));  // never prepared
  EXPECT_EQ(score, 5);
  Scene scene;
  ASSERT_TRUE(cl->Prepare(scene.pool));
  // Once prepared but with no picture, it still answers true and rejects with -1.
  ASSERT_TRUE(cl->Evaluate(&score, 0, 0));  // the pool has no picture yet
  EXPECT_EQ(score, -1.0f);
  EXPECT_FALSE(cl->CanScale(1.0));
  EXPECT_FALSE(cl->Scale(1.0));
}

TEST(RoiClassifier, MessageTags) {
  namespace wire = objdetect_test::wire;
  const std::string head = wire::Header("roiClassifier", 10, 10);
  // "o" sets the object region, "x" and "ob" are ignored.
  auto cl = FromMessage(head + wire::Bytes(6, wire::Rect(0.1, 0.2, 0.3, 0.4)) +
                        wire::Bytes(6, wire::Rect(0.5, 0.5, 0.5, 0.5)) +
                        wire::Bytes(6, wire::Rect(0.7, 0.7, 0.7, 0.7)) + wire::Bytes(11, "o") +
                        wire::Bytes(11, "x") + wire::Bytes(11, "ob"));
  ASSERT_NE(cl, nullptr);
  const Json::Value j = cl->ToJson();
  EXPECT_EQ(j["objectRoi"]["x"].asDouble(), 0.1);
  EXPECT_EQ(j["objectRoi"]["height"].asDouble(), 0.4);
  // A region that no tag sets is still written, here with width 1.0.
  EXPECT_EQ(j["leftBorderRoi"]["width"].asDouble(), 1.0);
  // A later rectangle with the same tag replaces an earlier one.
  auto later = FromMessage(head + wire::Bytes(6, wire::Rect(0.1, 0.2, 0.3, 0.4)) +
                           wire::Bytes(6, wire::Rect(0.5, 0.5, 0.5, 0.5)) + wire::Bytes(11, "t") +
                           wire::Bytes(11, "t"));
  EXPECT_EQ(later->ToJson()["topBorderRoi"]["x"].asDouble(), 0.5);
  // Fewer tags than rectangles: refused.
  EXPECT_EQ(FromMessage(head + wire::Bytes(6, wire::Rect(0, 0, 1, 1)) +
                        wire::Bytes(6, wire::Rect(0, 0, 1, 1)) + wire::Bytes(11, "o")),
            nullptr);
}

TEST(MeanRoiClassifiers, RoundTripsAndClones) {
  // The mean case uses a negative min and the combined preproc "gray|canny0". The region case uses
  // a slightly negative y and a width above 1.
  const char* texts[] = {
      R"({"type": "meanClassifier", "width": 5, "height": 3, "meanList": [
          {"min": -3, "max": 40, "preproc": "gray"}, {"min": 7, "max": 9, "preproc": "gray|canny0"}]})",
      R"({"type": "roiClassifier", "width": 4, "height": 6, "objectRoi": {"x": 0.125, "y": 0.25, "width": 0.5, "height": 0.75},
          "rightBorderRoi": {"x": 0.5, "y": -1e-3, "width": 2, "height": 1}})",
  };
  const TestImage pic = Picture(16, 12, [](int x, int y) { return (x * 13 + y * 7) % 50; });
  for (const char* text : texts) {
    auto original = FromJson(text);
    ASSERT_NE(original, nullptr);
    const Json::Value json = original->ToJson();
    auto fromJson = std::unique_ptr<Classifier>(objed::CreateClassifierFromJson(
        json, objed::JsonOrigin(vl::utils::FilePath(static_cast<vl::utils::AbstractFileLoader*>(nullptr), ""))));
    ASSERT_NE(fromJson, nullptr);
    EXPECT_EQ(fromJson->ToJson(), json);
    const std::string bytes = original->ToProtobuf().SerializeAsString();
    auto fromMessage = FromMessage(bytes);
    ASSERT_NE(fromMessage, nullptr);
    // Reading the serialised message back and writing it again must give identical bytes and the
    // same JSON as the original.
    EXPECT_EQ(fromMessage->ToProtobuf().SerializeAsString(), bytes);
    EXPECT_EQ(fromMessage->ToJson(), json);
    std::unique_ptr<Classifier> clone(original->Clone());
    EXPECT_EQ(clone->ToJson(), json);
    // The clone scores like the original once prepared.
    Scene scene;
    // Both are prepared on one pool before the picture is set. The asserts need Evaluate to
    // succeed for every listed preproc at every point in x 3..11 and y 3..8.
    original->Prepare(scene.pool);
    clone->Prepare(scene.pool);
    scene.pool->SetImage(&pic.img);
    for (int y = 3; y < 9; ++y)
      for (int x = 3; x < 12; ++x) {
        float a = 0, b = 0;
        ASSERT_TRUE(original->Evaluate(&a, x, y));
        ASSERT_TRUE(clone->Evaluate(&b, x, y));
        EXPECT_EQ(a, b);
      }
  }
}

}  // namespace
