// The Haar feature classifiers against a reference written from their
// definitions, their vector block form against the scalar one, scaling,
// and the descriptions they refuse.
#include <gtest/gtest.h>

#include <cmath>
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
using objdetect_test::ParseJson;
using objed::Candidate;
using objed::CandidateBlock;
using objed::Classifier;
using zv_test::TestImage;
using R = vl::rect2<int>;
namespace wire = objdetect_test::wire;

// The unique_ptr takes ownership of whatever the factory returns, and a null result stays null,
// which the refusal tests compare with nullptr.
std::unique_ptr<Classifier> FromJson(const Json::Value& node) {
  return std::unique_ptr<Classifier>(objed::CreateClassifierFromJson(
      node, objed::JsonOrigin(vl::utils::FilePath(static_cast<vl::utils::AbstractFileLoader*>(nullptr), ""))));
}

// A parse failure is recorded by EXPECT_TRUE but does not stop the build; the refusal cases then
// expect CreateClassifierFromProtobuf to give null.
std::unique_ptr<Classifier> FromMessage(const std::string& bytes) {
  pb::objed::Classifier message;
  EXPECT_TRUE(objed::ParseClassifierMessage(bytes, &message));
  return std::unique_ptr<Classifier>(objed::CreateClassifierFromProtobuf(message));
}

// A Haar classifier's description, and its JSON form.
struct Haar {
  // Number of rectangles, 1 to 3. It selects the "rect" key for one rectangle, "rect0".."rect2"
  // for more, and the digit in the type name.
  int n = 1;
  // true: a threshold picks value0 or value1; false: the feature value selects one of bins.
  bool stump = true;
  bool normalize = false;
  int width = 9, height = 9;
  std::vector<R> rects;
  int threshold = 0;
  float value0 = 1.0f, value1 = -1.0f;
  std::vector<float> bins;

  // For example, n = 2 with stump false gives "haar2PwClassifier".
  std::string Type() const {
    return "haar" + std::to_string(n) + (stump ? "Stump" : "Pw") + "Classifier";
  }
  Json::Value ToJson() const {
    Json::Value j(Json::objectValue);
    j["type"] = Type();
    j["width"] = width;
    j["height"] = height;
    j["preproc"] = "gray";
    // rects must hold at least n entries; they are read by index without a check.
    for (int k = 0; k < n; ++k) {
      Json::Value r(Json::objectValue);
      r["x"] = rects[k].x;
      r["y"] = rects[k].y;
      r["width"] = rects[k].width;
      r["height"] = rects[k].height;
      j[n == 1 ? std::string("rect") : "rect" + std::to_string(k)] = r;
    }
    if (stump) {
      j["threshold"] = threshold;
      j["values"].append(value0);
      j["values"].append(value1);
    } else {
      for (float b : bins) j["bins"].append(b);
    }
    // One-rectangle descriptions never carry the normalize key, which is why the vector test skips
    // n = 1 with normalize.
    if (n > 1) j["normalize"] = normalize;
    return j;
  }
};

// The feature from its definition, on the picture itself: sums by loops,
// means by plain division, arithmetic in 64 bits (no sum here wraps).
float Reference(const Haar& h, const TestImage& pic, int x, int y, bool fast = false) {
  // s holds each rectangle's pixel sum and m its mean, truncated by 64-bit division. A zero-area
  // rectangle sums no pixels, and the guard keeps m = s = 0 instead of dividing by zero.
  int64_t s[3] = {0, 0, 0}, m[3] = {0, 0, 0};
  for (int k = 0; k < h.n; ++k) {
    const R& r = h.rects[k];
    for (int v = y + r.y; v < y + r.y + r.height; ++v)
      for (int u = x + r.x; u < x + r.x + r.width; ++u) s[k] += pic.At<uint8_t>(u, v);
    const int64_t area = int64_t(r.width) * r.height;
    m[k] = area == 0 ? s[k] : s[k] / area;
  }
  const int64_t t = h.threshold;
  if (h.stump) {
    bool pass;
    // One rectangle: the sum is compared with threshold times area, with no division, so a 2 x 2
    // block of 100s gives 400 > 400, false, value1. Two plain rectangles: (M0 - M1 + 255) / 2 > t
    // is rewritten as M0 - M1 > 2t - 255, so at t = 128 a difference of 1 fails and 2 passes.
    // Three: the outer rectangles add and the middle one subtracts. Normalised forms compare 255
    // times the outer sums with t times all sums plus 1, in integers.
    if (h.n == 1)
      pass = s[0] > t * h.rects[0].width * h.rects[0].height;
    else if (h.n == 2)
      pass = h.normalize ? 255 * s[0] > t * (s[0] + s[1] + 1) : m[0] - m[1] > 2 * t - 255;
    else
      pass = h.normalize ? 255 * (s[0] + s[2]) > t * (s[0] + s[1] + s[2] + 1)
                         : m[0] + m[2] - m[1] > 3 * t - 255;
    return pass ? h.value0 : h.value1;
  }
  const int64_t nb = static_cast<int64_t>(h.bins.size());
  // Only the normalised two-rectangle piecewise feature has an integer fast form, nb S0 / (S0 + S1
  // + 1), which can land one bin away from the float path below.
  if (fast && h.n == 2 && h.normalize) return h.bins[nb * s[0] / (s[0] + s[1] + 1)];
  // In the normalised form the float quotient truncates to an integer. The + 1 keeps the divisor
  // positive, so an all-black window gives v = 0.
  int64_t v;
  // M0 - M1 lies in -255..255, so adding 255 and halving maps it onto 0..255. For three rectangles
  // M0 + M2 - M1 lies in -255..510, and adding 255 then dividing by 3 again ends in 0..255.
  if (h.n == 1)
    v = m[0];
  else if (h.normalize)
    v = static_cast<int64_t>(static_cast<float>(255 * (s[0] + (h.n == 3 ? s[2] : 0))) /
                             static_cast<float>(s[0] + s[1] + (h.n == 3 ? s[2] : 0) + 1));
  else if (h.n == 2)
    v = (m[0] - m[1] + 255) >> 1;
  else
    v = (m[0] + m[2] - m[1] + 255) / 3;
  // The bin index is v nb / 256, so v in 0..255 never passes nb - 1. With 2 bins, v = 127 gives
  // 254 >> 8 = 0 and v = 128 gives 1; with 256 bins, v = 255 reads the last bin.
  return h.bins[(v * nb) >> 8];
}

// Offsets -4..3 and sizes 0..4 keep every rectangle within 4 pixels before and 7 after the
// position. Values are multiples of 1/8 and bins of 1/16, exact in float, so scores can be
// compared with EXPECT_EQ. One description in four gets 255..300 bins, the rest 1..20.
Haar RandomHaar(std::mt19937& rng, int n, bool stump, bool normalize) {
  Haar h;
  h.n = n;
  h.stump = stump;
  h.normalize = normalize;
  auto uni = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  for (int k = 0; k < n; ++k)
    h.rects.push_back(R(uni(-4, 3), uni(-4, 3), uni(0, 4), uni(0, 4)));  // zero areas too
  h.threshold = uni(0, 255);
  h.value0 = static_cast<float>(uni(-100, 100)) / 8;
  h.value1 = static_cast<float>(uni(-100, 100)) / 8;
  const int nb = rng() % 4 == 0 ? uni(255, 300) : uni(1, 20);
  for (int i = 0; i < nb; ++i) h.bins.push_back(static_cast<float>(uni(-1000, 1000)) / 16);
  return h;
}

// A seeded single-channel 8-bit picture: every pixel is a random byte, the same for the same seed.
TestImage RandomPicture(uint32_t seed, int w = 24, int h = 20) {
  std::mt19937 rng(seed);
  TestImage t = TestImage::Filled(TYP_UINT8, w, h, 1, 3, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(rng() % 256));
  return t;
}

// Owns an image pool for one scope and destroys it on exit.
struct Scene {
  objed::ImagePool* pool = objed::CreateImagePool();
  ~Scene() { objed::DestroyImagePool(pool); }
};

// Each of the ten kinds gets twelve random descriptions. Evaluate is checked against Reference at
// every position. Then the batch, fast batch and four-lane block forms run in each score mode, and
// each score must equal the prior score folded with the reference value by FoldScore.
TEST(HaarClassifiers, MatchTheDefinitionsInEveryForm) {
  struct Kind {
    int n;
    bool stump;
    bool normalize;
  };
  const Kind kinds[] = {{1, true, false}, {2, true, false},  {2, true, true},  {3, true, false},
                        {3, true, true},  {1, false, false}, {2, false, false}, {2, false, true},
                        {3, false, false}, {3, false, true}};
  std::mt19937 rng(17);
  for (const Kind& kind : kinds) {
    for (int round = 0; round < 12; ++round) {
      const Haar h = RandomHaar(rng, kind.n, kind.stump, kind.normalize);
      SCOPED_TRACE(JsonText(h.ToJson()));
      // Few grey levels in some rounds, so that ties with the threshold occur.
      const TestImage pic = round % 3 == 0 ? [&] {
        TestImage t = RandomPicture(round);
        for (int y = 0; y < 20; ++y)
          for (int x = 0; x < 24; ++x) t.Set<uint8_t>(x, y, 0, t.At<uint8_t>(x, y) % 3 * 127);
        return t;
      }()
                                           : RandomPicture(100 + round);
      auto cl = FromJson(h.ToJson());
      ASSERT_NE(cl, nullptr);
      EXPECT_EQ(cl->GetType(), h.Type());
      Scene scene;
      // The classifier is prepared on the pool before the picture is set, the order every test
      // here follows.
      ASSERT_TRUE(cl->Prepare(scene.pool));
      scene.pool->SetImage(&pic.img);
      for (int mode : {objed::SCORE_ADD, objed::SCORE_MAX, objed::SCORE_SET}) {
        SCOPED_TRACE(mode);
        std::vector<Candidate> batch, fast;
        std::vector<CandidateBlock> blocks;
        // Rectangles reach 4 before and 7 after a position: these keep
        // every read inside the 24 x 20 picture.
        for (int y = 5; y <= 13; ++y) {
          for (int x = 6; x <= 17; ++x) {
            // The prior score, x - y over 4, differs between nearby positions and is exact in
            // float, so adding, taking the maximum and replacing can each be told apart; stage 3
            // must come back unchanged.
            const float old = static_cast<float>(x - y) / 4;
            batch.push_back(Candidate{int16_t(x), int16_t(y), old, 3});
            // Starting at 99 exposes a call that leaves the score untouched.
            float s = 99;
            ASSERT_TRUE(cl->Evaluate(&s, x, y));
            ASSERT_EQ(s, Reference(h, pic, x, y)) << x << "," << y;
          }
          // Three blocks per row cover x = 6..17, four positions each, with prior scores -1, 0, 1,
          // 2; the check below expects all four lanes to be scored.
          for (int x = 6; x <= 14; x += 4)
            blocks.push_back(CandidateBlock{int16_t(x), int16_t(y), {-1, 0, 1, 2}, {1, 0, 1, 1}});
        }
        fast = batch;
        // A copy of the batch serves as EvaluateBlocks' range of single candidates, whose scores
        // must come out equal to the batch's.
        std::vector<Candidate> singles = batch;
        ASSERT_TRUE(cl->EvaluateBatch(batch.data(), batch.data() + batch.size(), mode));
        ASSERT_TRUE(cl->EvaluateBatchFast(fast.data(), fast.data() + fast.size(), mode));
        CandidateBlock* bend = blocks.data() + blocks.size();
        Candidate* send = singles.data() + singles.size();
        ASSERT_TRUE(cl->EvaluateBlocks(blocks.data(), bend, singles.data(), send, mode));
        // The end pointers are passed as variables and must still be where they were after every
        // block and single has been processed.
        EXPECT_EQ(bend, blocks.data() + blocks.size());
        EXPECT_EQ(send, singles.data() + singles.size());
        for (size_t i = 0; i < batch.size(); ++i) {
          const Candidate& c = batch[i];
          const float old = static_cast<float>(c.x - c.y) / 4;
          float expected = old;
          objed::FoldScore(&expected, Reference(h, pic, c.x, c.y), mode);
          EXPECT_EQ(c.score, expected) << c.x << "," << c.y;
          EXPECT_EQ(c.stage, 3);
          EXPECT_EQ(singles[i].score, expected);
          float expectedFast = old;
          // Reference ignores fast for every kind except the normalised two-rectangle piecewise
          // one, so for all other kinds the fast batch must match the plain batch.
          objed::FoldScore(&expectedFast, Reference(h, pic, c.x, c.y, true), mode);
          EXPECT_EQ(fast[i].score, expectedFast) << c.x << "," << c.y;
        }
        for (const CandidateBlock& b : blocks) {
          const float olds[4] = {-1, 0, 1, 2};
          for (int i = 0; i < 4; ++i) {
            float expected = olds[i];
            objed::FoldScore(&expected, Reference(h, pic, b.x + i, b.y), mode);
            EXPECT_EQ(b.score[i], expected) << b.x + i << "," << b.y;
          }
        }
      }
    }
  }
}

// A pool that hands out an integral image made by the test, so that sums
// far outside those of 8-bit pictures reach the arithmetic.
class FixedPool : public objed::ImagePool {
 public:
  // Every name, plain or integral, and the source image resolve to integral_, and SetImage changes
  // nothing, so classifiers read the test's values directly.
  explicit FixedPool(const RaxImg& integral) : integral_(integral) {}
  bool SetImage(const RaxImg*) override { return true; }
  const RaxImg* GetIntegralImage(const std::string&) override { return &integral_; }
  const RaxImg* GetImage(const std::string&) override { return &integral_; }
  const RaxImg* GetSourceImage() override { return &integral_; }
  std::vector<std::string> GetImageNames() const override { return {}; }
  std::vector<std::string> GetIntegralImageNames() const override { return {}; }

 private:
  RaxImg integral_;
};

// The four-lane block form equals the single form bit for bit, also where
// sums wrap, thresholds leave 0..255 and ratios leave 0..255.
TEST(HaarClassifiers, VectorBlocksEqualScalarEvaluationOnAnyIntegral) {
  // The integral is random 32-bit data rather than the sums of a picture, so corner differences
  // may wrap.
  std::mt19937 rng(23);
  const TestImage integral = TestImage::Random(TYP_INT32, 30, 24, 1, 4, 9);
  // Thresholds inside 0..255, on its edges, just outside it, and at the 32-bit extremes, where a
  // product with a sum no longer fits in 32 bits.
  const int thresholds[] = {0, 1, 127, 128, 255, -1, 300, -2000000000, 2000000000, INT32_MAX,
                            INT32_MIN};
  for (int n = 1; n <= 3; ++n) {
    for (bool stump : {true, false}) {
      for (bool normalize : {false, true}) {
        if (n == 1 && normalize) continue;
        for (int round = 0; round < 20; ++round) {
          Haar h = RandomHaar(rng, n, stump, normalize);
          // round % 11 walks the whole thresholds list and overrides the random threshold.
          h.threshold = thresholds[round % 11];
          SCOPED_TRACE(JsonText(h.ToJson()));
          auto cl = FromJson(h.ToJson());
          FixedPool pool(integral.img);
          ASSERT_TRUE(cl->Prepare(&pool));
          std::vector<CandidateBlock> blocks;
          // Blocks start every second column, so neighbouring blocks overlap by two positions and
          // those positions are scored twice, all under SCORE_SET from prior 0.
          for (int y = 5; y <= 16; ++y)
            for (int x = 5; x <= 19; x += 2)
              blocks.push_back(CandidateBlock{int16_t(x), int16_t(y), {0, 0, 0, 0}, {1, 1, 1, 1}});
          CandidateBlock* bend = blocks.data() + blocks.size();
          // A null single range: only blocks are evaluated.
          Candidate* none = nullptr;
          ASSERT_TRUE(cl->EvaluateBlocks(blocks.data(), bend, none, none, objed::SCORE_SET));
          for (const CandidateBlock& b : blocks)
            for (int i = 0; i < 4; ++i) {
              float s = 0;
              ASSERT_TRUE(cl->Evaluate(&s, b.x + i, b.y));
              // memcmp compares bit patterns, so NaN results and the sign of zero must agree too,
              // which float equality would not check.
              ASSERT_EQ(std::memcmp(&s, &b.score[i], sizeof s), 0)
                  << b.x + i << "," << b.y << ": " << s << " vs " << b.score[i];
            }
        }
      }
    }
  }
}

// Pictures made so that the features hit their boundaries exactly.
TEST(HaarClassifiers, ThresholdsAndBinBoundaries) {
  // A 12 x 12 picture, 0 except for the left 6 columns, which hold `left`,
  // and one pixel at (9, 9) that holds `dot`.
  auto picture = [](int left, int dot) {
    TestImage t = TestImage::Filled(TYP_UINT8, 12, 12, 1, 2, 0);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 6; ++x) t.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(left));
    t.Set<uint8_t>(9, 9, 0, static_cast<uint8_t>(dot));
    return t;
  };
  struct Case {
    const char* name;
    const char* json;
    int left, dot;  // the picture
    int x, y;
    float score;
  };
  // Worked boundaries: a 3 x 3 rectangle around (9, 9) covers the dot, so a dot of 1 gives sum 1 >
  // 0. The zero-width rectangle sums nothing, and 0 > 0 fails even over 255s. At x = 6, offset -1
  // reads column 5 of the left block and -2 reads column 4, so the normalised tie has S0 = S1 = 1,
  // while the next case has S1 = 0, giving 255 against 85 x 2.
  const Case cases[] = {
      // Mean of the 2 x 2 rect at (2, 2) equals the threshold: value1.
      {"one rect, equal", R"({"type": "haar1StumpClassifier", "rect": {"x": -1, "y": -1, "width": 2, "height": 2}, "threshold": 100, "values": [1, -1]})", 100, 0, 3, 3, -1},
      {"one rect, one unit above", R"({"type": "haar1StumpClassifier", "rect": {"x": -1, "y": -1, "width": 2, "height": 2}, "threshold": 100, "values": [1, -1]})", 101, 0, 3, 3, 1},
      {"threshold 0, all black", R"({"type": "haar1StumpClassifier", "rect": {"x": -1, "y": -1, "width": 3, "height": 3}, "threshold": 0, "values": [1, -1]})", 0, 0, 9, 9, -1},
      {"threshold 0, one positive pixel", R"({"type": "haar1StumpClassifier", "rect": {"x": -1, "y": -1, "width": 3, "height": 3}, "threshold": 0, "values": [1, -1]})", 0, 1, 9, 9, 1},
      {"zero area always value1", R"({"type": "haar1StumpClassifier", "rect": {"x": 0, "y": 0, "width": 0, "height": 3}, "threshold": 0, "values": [1, -1]})", 255, 255, 2, 2, -1},
      // Threshold 128: M0 - M1 must exceed 1.
      {"two rects, difference 1", R"({"type": "haar2StumpClassifier", "rect0": {"x": -1, "y": 0, "width": 1, "height": 1}, "rect1": {"x": 0, "y": 0, "width": 1, "height": 1}, "threshold": 128, "values": [1, -1]})", 1, 0, 6, 6, -1},
      {"two rects, difference 2", R"({"type": "haar2StumpClassifier", "rect0": {"x": -1, "y": 0, "width": 1, "height": 1}, "rect1": {"x": 0, "y": 0, "width": 1, "height": 1}, "threshold": 128, "values": [1, -1]})", 2, 0, 6, 6, 1},
      // Normalised, 255 S0 against t (S0 + S1 + 1): 255 = 85 x 3 is a tie.
      {"normalised tie", R"({"type": "haar2StumpClassifier", "normalize": true, "rect0": {"x": -1, "y": 0, "width": 1, "height": 1}, "rect1": {"x": -2, "y": 0, "width": 1, "height": 1}, "threshold": 85, "values": [1, -1]})", 1, 0, 6, 6, -1},
      {"normalised, one above", R"({"type": "haar2StumpClassifier", "normalize": true, "rect0": {"x": -1, "y": 0, "width": 1, "height": 1}, "rect1": {"x": 0, "y": 0, "width": 1, "height": 1}, "threshold": 85, "values": [1, -1]})", 1, 0, 6, 6, 1},
      // Two bins: v = (M0 - M1 + 255) >> 1; 127 reads bin 0, 128 bin 1.
      {"v = 127", R"({"type": "haar2PwClassifier", "rect0": {"x": 0, "y": 0, "width": 1, "height": 1}, "rect1": {"x": -1, "y": 0, "width": 1, "height": 1}, "bins": [10, 20]})", 1, 0, 6, 6, 10},
      {"v = 128", R"({"type": "haar2PwClassifier", "rect0": {"x": -1, "y": 0, "width": 1, "height": 1}, "rect1": {"x": 0, "y": 0, "width": 1, "height": 1}, "bins": [10, 20]})", 1, 0, 6, 6, 20},
      {"v = 255 reads the last of 256", R"({"type": "haar1PwClassifier", "rect": {"x": 0, "y": 0, "width": 1, "height": 1}, "bins": [)"
       "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
       "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
       "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
       "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,7]})",
       255, 0, 2, 2, 7},
      {"a single bin serves all", R"({"type": "haar1PwClassifier", "rect": {"x": 0, "y": 0, "width": 1, "height": 1}, "bins": [4.5]})", 255, 0, 2, 2, 4.5f},
      {"normalised, all zero: bin 0", R"({"type": "haar3PwClassifier", "normalize": true, "rect0": {"x": 0, "y": 0, "width": 1, "height": 1}, "rect1": {"x": 1, "y": 0, "width": 1, "height": 1}, "rect2": {"x": 0, "y": 1, "width": 1, "height": 1}, "bins": [3, 5]})", 0, 0, 8, 8, 3},
  };
  // Every case gets the same 3 x 3 window and gray preproc, so the table lists only what differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value j = ParseJson(c.json);
    j["width"] = 3;
    j["height"] = 3;
    j["preproc"] = "gray";
    auto cl = FromJson(j);
    ASSERT_NE(cl, nullptr);
    Scene scene;
    cl->Prepare(scene.pool);
    const TestImage pic = picture(c.left, c.dot);
    scene.pool->SetImage(&pic.img);
    float s = 0;
    ASSERT_TRUE(cl->Evaluate(&s, c.x, c.y));
    EXPECT_EQ(s, c.score);
  }
}

TEST(HaarClassifiers, FastBatchTakesItsBinInIntegers) {
  // S0 = 1, S1 = 0, 16 bins: Evaluate has v = 127, bin 7; the fast batch
  // 16 * 1 / 2 = bin 8.
  Json::Value j = ParseJson(R"({"type": "haar2PwClassifier", "width": 3, "height": 3, "preproc": "gray", "normalize": true,
      "rect0": {"x": 0, "y": 0, "width": 1, "height": 1}, "rect1": {"x": 1, "y": 0, "width": 1, "height": 1}})");
  // Sixteen bins each holding its own index, so the score names the bin that was read.
  for (int i = 0; i < 16; ++i) j["bins"].append(i);
  auto cl = FromJson(j);
  TestImage pic = TestImage::Filled(TYP_UINT8, 6, 6, 1, 0, 0);
  // Only (2, 2) is 1, so rect0 at (2, 2) sums 1 and rect1 at (3, 2) sums 0.
  pic.Set<uint8_t>(2, 2, 0, 1);
  Scene scene;
  cl->Prepare(scene.pool);
  scene.pool->SetImage(&pic.img);
  float s = 0;
  ASSERT_TRUE(cl->Evaluate(&s, 2, 2));
  EXPECT_EQ(s, 7);
  // One candidate is reused: the fast call's SCORE_SET replaces the 7 left by the batch call.
  Candidate c{2, 2, 0, 0};
  ASSERT_TRUE(cl->EvaluateBatch(&c, &c + 1, objed::SCORE_SET));
  EXPECT_EQ(c.score, 7);
  ASSERT_TRUE(cl->EvaluateBatchFast(&c, &c + 1, objed::SCORE_SET));
  EXPECT_EQ(c.score, 8);
}

TEST(HaarClassifiers, Scale) {
  struct Case {
    const char* name;
    R rect;
    int w, h;
    double factor;
    bool ok;
    R scaled;
    int sw, sh;
  };
  // The first four cases' windows fit a size of at least twice the farthest reach plus one, made
  // odd: reach 5 gives 11, reach 2 turns 24 into 25, and factor 2 takes 22 x 14 to 23 x 15. Scaled
  // rectangles truncate toward zero, -4.5 to -4 and 4.5 to 4. Each refused case expects window and
  // rectangle unchanged.
  const Case cases[] = {
      {"factor 1 grows the window until the rectangle fits", R(0, 0, 5, 5), 5, 5, 1.0, true,
       R(0, 0, 5, 5), 11, 11},
      {"factor 2", R(-5, -3, 10, 6), 11, 7, 2.0, true, R(-10, -6, 20, 12), 23, 15},
      {"an even window becomes odd", R(-2, -2, 4, 4), 24, 24, 1.0, true, R(-2, -2, 4, 4), 25, 25},
      {"truncation toward zero", R(-3, 3, 3, -3), 9, 9, 1.5, true, R(-4, 4, 4, -4), 13, 13},
      {"a negative even window", R(0, 0, 0, 0), -4, 3, 1.0, true, R(0, 0, 0, 0), -1, 3},
      {"below 1", R(0, 0, 1, 1), 5, 5, 0.999, false, R(0, 0, 1, 1), 5, 5},
      {"NaN", R(0, 0, 1, 1), 5, 5, std::nan(""), false, R(0, 0, 1, 1), 5, 5},
      {"a window beyond int32", R(0, 0, 1, 1), 2000000000, 5, 1.5, false, R(0, 0, 1, 1), 2000000000, 5},
      {"a rectangle beyond int32", R(1500000000, 0, 1, 1), 5, 5, 1.0, false, R(1500000000, 0, 1, 1), 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Haar h;
    h.rects = {c.rect};
    h.width = c.w;
    h.height = c.h;
    for (const char* type : {"haar1StumpClassifier", "haar1PwClassifier"}) {
      Json::Value j = h.ToJson();
      j["type"] = type;
      // A bin is appended so that the piecewise form has the bins it needs; the same JSON then
      // serves both types.
      j["bins"].append(1);
      j["height"] = c.h;
      auto cl = FromJson(j);
      ASSERT_NE(cl, nullptr);
      // Scaling is expected to be possible exactly when the factor is at least 1 and not NaN. Both
      // terms are needed: NaN < 1.0 is false, and c.factor == c.factor is false only for NaN.
      EXPECT_EQ(cl->CanScale(c.factor), !(c.factor < 1.0) && c.factor == c.factor);
      EXPECT_EQ(cl->Scale(c.factor), c.ok);
      EXPECT_EQ(cl->GetWidth(), c.sw);
      EXPECT_EQ(cl->GetHeight(), c.sh);
      EXPECT_EQ(objed::ReadRectFromJson(cl->ToJson()["rect"]), c.scaled);
    }
  }
  // Every rectangle of a three-rectangle feature is held.
  Haar three;
  three.n = 3;
  three.rects = {R(-1, -1, 2, 2), R(3, 0, 4, 1), R(0, -6, 1, 2)};
  three.width = three.height = 3;
  auto cl = FromJson([&] { Json::Value j = three.ToJson(); j["type"] = "haar3StumpClassifier"; return j; }());
  // Factor 1 changes no rectangle, so only the window grows, to fit the farthest horizontal and
  // vertical reaches of all three rectangles.
  ASSERT_TRUE(cl->Scale(1.0));
  EXPECT_EQ(cl->GetWidth(), 15);   // x + width = 7
  EXPECT_EQ(cl->GetHeight(), 13);  // -y = 6
}

TEST(HaarClassifiers, RefusedDescriptionsAndUnreadableImages) {
  // Messages are assembled field by field with the test's wire helpers, so a field can be left out
  // or repeated.
  const std::string rect = wire::Bytes(6, wire::Rect(0, 0, 1, 1));
  const std::string gray = wire::Bytes(7, "gray");
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  };
  // Per the cases, a stump loads with two values but not with one, and not without preproc. A
  // two-rectangle kind refuses a single rect. Piecewise kinds load with one bin or with packed
  // bins, but not with none.
  const Case cases[] = {
      {"stump", wire::Header("haar1StumpClassifier", 1, 1) + rect + gray + wire::Double(5, 1) + wire::Double(5, 2), true},
      {"stump with one value", wire::Header("haar1StumpClassifier", 1, 1) + rect + gray + wire::Double(5, 1), false},
      {"stump without preproc", wire::Header("haar1StumpClassifier", 1, 1) + rect + wire::Double(5, 1) + wire::Double(5, 2), false},
      {"two rects, one given", wire::Header("haar2StumpClassifier", 1, 1) + rect + gray + wire::Double(5, 1) + wire::Double(5, 2), false},
      {"three rects given", wire::Header("haar3PwClassifier", 1, 1) + rect + rect + rect + gray + wire::Double(5, 1), true},
      {"empty bins", wire::Header("haar3PwClassifier", 1, 1) + rect + rect + rect + gray, false},
      {"packed bins", wire::Header("haar2PwClassifier", 1, 1) + rect + rect + gray + wire::PackedDoubles(5, {1, 2, 3}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(FromMessage(c.bytes) != nullptr, c.loads) << c.name;

  // JSON: empty or missing bins; an unsigned height.
  EXPECT_EQ(FromJson(ParseJson(R"({"type": "haar1PwClassifier", "bins": []})")), nullptr);
  EXPECT_EQ(FromJson(ParseJson(R"({"type": "haar2PwClassifier"})")), nullptr);
  // haar1Stump and haar3Pw throw on height -1 while haar2Stump keeps it, so the height field is
  // read differently by kind.
  EXPECT_THROW(FromJson(ParseJson(R"({"type": "haar1StumpClassifier", "height": -1})")), Json::Exception);
  EXPECT_THROW(FromJson(ParseJson(R"({"type": "haar3PwClassifier", "height": -1, "bins": [1]})")), Json::Exception);
  auto signedHeight = FromJson(ParseJson(R"({"type": "haar2StumpClassifier", "height": -1})"));
  ASSERT_NE(signedHeight, nullptr);
  EXPECT_EQ(signedHeight->GetHeight(), -1);
  // Values beyond the float range narrow to infinities.
  auto wide = FromJson(ParseJson(R"({"type": "haar1StumpClassifier", "values": [1e300, -1e300]})"));
  EXPECT_TRUE(std::isinf(wide->ToJson()["values"][0].asDouble()));

  // Over a step the pool cannot compute, or unprepared, nothing is read.
  auto cl = FromJson(ParseJson(R"({"type": "haar2StumpClassifier", "preproc": "canny9",
      "rect0": {"x": 0, "y": 0, "width": 1, "height": 1}, "rect1": {"x": 0, "y": 0, "width": 1, "height": 1}})"));
  float s = 5;
  // Not yet prepared: Evaluate must fail and leave s alone.
  EXPECT_FALSE(cl->Evaluate(&s, 1, 1));
  Scene scene;
  ASSERT_TRUE(cl->Prepare(scene.pool));
  const TestImage pic = RandomPicture(3);
  scene.pool->SetImage(&pic.img);
  EXPECT_FALSE(cl->Evaluate(&s, 1, 1));
  EXPECT_EQ(s, 5);
  Candidate c{1, 1, 5, 0};
  EXPECT_FALSE(cl->EvaluateBatch(&c, &c + 1, objed::SCORE_SET));
  EXPECT_FALSE(cl->EvaluateBatchFast(&c, &c + 1, objed::SCORE_SET));
  CandidateBlock b{1, 1, {5, 5, 5, 5}, {1, 1, 1, 1}};
  CandidateBlock* bend = &b + 1;
  Candidate* cend = &c + 1;
  EXPECT_FALSE(cl->EvaluateBlocks(&b, bend, &c, cend, objed::SCORE_SET));
  // Every form fails, and every prior score, single or block, stays 5.
  EXPECT_EQ(c.score, 5);
  EXPECT_EQ(b.score[0], 5);
}

TEST(HaarClassifiers, ClonesAndRoundTrips) {
  std::mt19937 rng(41);
  const TestImage pic = RandomPicture(77);
  for (int n = 1; n <= 3; ++n) {
    for (bool stump : {true, false}) {
      // The && short-circuits, so rng is drawn for normalize only when n > 1.
      Haar h = RandomHaar(rng, n, stump, n > 1 && rng() % 2);
      // Fixed values make the scaled result known: (-2, 1, 3, 2) x 1.5 = (-3, 1.5, 4.5, 3)
      // truncates to (-3, 1, 4, 3), and the threshold -7 must survive the round trips.
      h.threshold = -7;
      h.rects[0] = R(-2, 1, 3, 2);
      SCOPED_TRACE(h.Type());
      auto cl = FromJson(h.ToJson());
      ASSERT_NE(cl, nullptr);
      ASSERT_TRUE(cl->Scale(1.5));
      const Json::Value json = cl->ToJson();
      // Scaled values are written.
      EXPECT_EQ(objed::ReadRectFromJson(json[n == 1 ? "rect" : "rect0"]), R(-3, 1, 4, 3));
      auto again = FromJson(json);
      // Round trips after scaling: JSON to classifier to the same JSON, protobuf bytes to
      // classifier to the same bytes, and protobuf to the same JSON.
      EXPECT_EQ(again->ToJson(), json);
      const std::string bytes = cl->ToProtobuf().SerializeAsString();
      auto fromMessage = FromMessage(bytes);
      ASSERT_NE(fromMessage, nullptr);
      EXPECT_EQ(fromMessage->ToProtobuf().SerializeAsString(), bytes);
      EXPECT_EQ(fromMessage->ToJson(), json);

      // A clone holds no image until it is prepared, then scores alike.
      std::unique_ptr<Classifier> clone(cl->Clone());
      float a = 0, b = 0;
      // A clone is expected not to share its source's prepared state: before its own Prepare it
      // cannot evaluate.
      EXPECT_FALSE(clone->Evaluate(&b, 10, 10));
      Scene scene;
      cl->Prepare(scene.pool);
      clone->Prepare(scene.pool);
      scene.pool->SetImage(&pic.img);
      // Scaled rectangles reach 6 before and 10 after a position.
      for (int y = 8; y <= 10; ++y)
        for (int x = 8; x <= 14; ++x) {
          ASSERT_TRUE(cl->Evaluate(&a, x, y));
          ASSERT_TRUE(clone->Evaluate(&b, x, y));
          EXPECT_EQ(a, b);
        }
    }
  }
}

}  // namespace
