/*
 * Exercises the character recogniser's C interface end to end on a tiny model built in code: a 2 x
 * 2 GV grid feeding one fully connected layer and a softmax, bound to an 8 x 4 image that holds
 * two glyphs. A Recognition object creates the recogniser, opens a session on it and binds the
 * image; it destroys the session before the recogniser. The tests compare paths that ought to
 * agree: the step-by-step feature and layer calls against RecognizeRect, the batch runner against
 * single rectangles, and fixed-point models against float ones. Other tests check how the UTF-8
 * alphabet maps to class slots, what creation refuses and damaged model bytes, argument checks,
 * and how guards release records and destroy calls clear handles.
 */
#include "charrec/rax_char_recog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "charrec/rax_char_recog_batch.h"
#include "charrec/recognizer.h"
#include "model_builders.h"
#include "tests/support/test_image.h"

namespace {

using charrec_test::Dense;
using charrec_test::FullyConnected;
using charrec_test::Layer;
using charrec_test::Neuron;
using zv_test::IsStatus;
using zv_test::TestImage;

// Passed as the last layer's activation; the expected probabilities below are softmax outputs.
constexpr int kSoftmax = 8;

// ---------------------------------------------------------------------------
// The class map

TEST(RecognizerAlphabet, ClassMapTable) {
  // text holds the UTF-16 units. class_slots gives each unit the slot of that unit's first
  // occurrence, and slot_count is the number of distinct units.
  struct Case {
    const char* name;
    std::string utf8;
    std::vector<uint16_t> text;
    std::vector<int32_t> slots;
    int32_t slot_count;
  };
  // In "ABCB" the second B reuses slot 1, giving three slots. A character outside the BMP becomes
  // a surrogate pair, and each half gets its own slot. A zero unit counts as an ordinary class.
  const Case cases[] = {
      {"distinct", "XO", {'X', 'O'}, {0, 1}, 2},
      {"repeated first", "AAB", {'A', 'A', 'B'}, {0, 0, 1}, 2},
      {"repeated later", "ABCB", {'A', 'B', 'C', 'B'}, {0, 1, 2, 1}, 3},
      {"Cyrillic", "\xD0\x96\xD0\x90", {0x0416, 0x0410}, {0, 1}, 2},
      {"outside the BMP", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, {0, 1}, 2},
      {"zero unit", std::string("a\0a", 3), {'a', 0, 'a'}, {0, 1, 0}, 2},
      {"empty", "", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecognizerAlphabet a;
    ASSERT_THAT(a.SetAlphabet(c.utf8), IsStatus(NO_ERRORS));
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(a.class_slots, c.slots);
    EXPECT_EQ(a.slot_count, c.slot_count);
  }
  // Each of these strings must be refused, with slot_count left at -1.
  const char* bad[] = {"\x80", "A\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
  for (const char* b : bad) {
    RecognizerAlphabet a;
    EXPECT_THAT(a.SetAlphabet(b), IsStatus(BAD_ARGS));
    EXPECT_EQ(a.slot_count, -1);
  }
}

// ---------------------------------------------------------------------------
// A tiny model: GV features on a 2 x 2 grid, one fully connected layer and a
// softmax. Class 'X' answers to a glyph dark on its left half, 'O' to one
// dark on its right half.

pb::Recognizer TinyModel(const std::string& alphabet = "XO", bool fixed = false) {
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  fe->set_grid_size_x(2);
  fe->set_grid_size_y(2);
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  m.set_alphabet(alphabet);
  // Features (left, right, left, right): dark left gives (0, 1, 0, 1).
  std::vector<float> weights = {-1, 1, -1, 1, 1, -1, 1, -1};
  RecognizerAlphabet decoded;  // one class per UTF-16 unit; 2 for a bad text
  // There is one network output per UTF-16 unit, repeats included, so "XOX" gets three. A text
  // that fails to decode still gets two outputs, so that the model is well formed and the alphabet
  // is what creation refuses.
  const size_t classes = decoded.SetAlphabet(alphabet) == 0 ? decoded.text.size() : 2;
  while (weights.size() < classes * 4) weights.push_back(0.25f * float(weights.size() % 3));
  // Also trims the weights when there are fewer than two classes; an empty alphabet leaves none.
  weights.resize(classes * 4);
  Layer dense = FullyConnected("dense", static_cast<int>(classes), 4, weights,
                               std::vector<float>(classes, 0.0f));
  if (fixed) {
    // Ten fraction bits, which is why the fixed-point probabilities are compared with a 2e-3
    // tolerance.
    dense.set_fixed_point_width(pb::Recognizer_NeuralNetworkLayer_FixedPointWidth_FRACTION_BITS_10);
    m.set_use_fixed_point(true);
  }
  *m.add_layers() = dense;
  *m.add_layers() = Neuron("softmax", kSoftmax);
  return m;
}

std::string Bytes(const pb::Recognizer& m) { return m.SerializeAsString(); }

// Two glyphs side by side: (0, 0, 4, 4) dark on the left, (4, 0, 4, 4) dark
// on the right.
TestImage TwoGlyphs() {
  TestImage t = TestImage::Filled(TYP_REAL32, 8, 4, 1, 8, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) t.Set<float>(x, y, 0, (x < 2 || x >= 6) ? 0.0f : 1.0f);
  return t;
}

// A recogniser and a session bound to the two glyphs, destroyed at the end.
struct Recognition {
  RaxCharRecognizer* recognizer = nullptr;
  RaxCharRecogSession* session = nullptr;
  TestImage image = TwoGlyphs();
  explicit Recognition(const pb::Recognizer& model) {
    const std::string bytes = Bytes(model);
    EXPECT_THAT(RaxCharRecogCreateFromProtobuf(&recognizer, bytes.data(), int32_t(bytes.size())),
                IsStatus(NO_ERRORS));
    // A failed create leaves session null, and each test checks session before going on.
    if (!recognizer) return;
    EXPECT_THAT(RaxCharRecogCreateSession(recognizer, &session), IsStatus(NO_ERRORS));
    EXPECT_THAT(RaxCharRecogSessionBindImage(session, &image.img), IsStatus(NO_ERRORS));
  }
  // The session is destroyed before the recogniser it was created from.
  ~Recognition() {
    if (session) RaxCharRecogDestroySession(&session);
    if (recognizer) RaxCharRecogDestroy(&recognizer);
  }
};

struct Ranked {
  uint16_t best;
  double best_p, other_p;
};

Ranked Recognize(Recognition& r, RaxRect rect) {
  RaxOcrCell cell{};
  RaxOcrCellGuard guard(&cell);
  // The cell is sized to the session's class count, which RecognizeRect requires.
  EXPECT_THAT(AllocRaxOcrCell(&cell, RaxCharRecogSessionGetClassCount(r.session)),
              IsStatus(NO_ERRORS));
  EXPECT_THAT(RaxCharRecogSessionRecognizeRect(&cell, rect, r.session, -1.0), IsStatus(NO_ERRORS));
  EXPECT_EQ(cell.count, 2);
  // A tie goes to variant 0.
  const int best = cell.variants[0].probability >= cell.variants[1].probability ? 0 : 1;
  return {cell.variants[best].code, cell.variants[best].probability,
          cell.variants[1 - best].probability};
}

TEST(RaxCharRecog, RecognisesTwoGlyphClassesFloatAndFixedAlike) {
  Recognition flt(TinyModel()), fix(TinyModel("XO", true));
  ASSERT_TRUE(flt.session && fix.session);
  const RaxRect left{0, 0, 4, 4}, right{4, 0, 4, 4};
  const Ranked fl = Recognize(flt, left), fr = Recognize(flt, right);
  const Ranked xl = Recognize(fix, left), xr = Recognize(fix, right);
  EXPECT_EQ(fl.best, 'X');
  EXPECT_EQ(fr.best, 'O');
  EXPECT_EQ(xl.best, 'X');
  EXPECT_EQ(xr.best, 'O');
  // Outputs (2, -2): softmax gives 1 / (1 + e^-4) to the winner.
  const double p = 1.0 / (1.0 + std::exp(-4.0));
  EXPECT_NEAR(fl.best_p, p, 1e-6);
  EXPECT_NEAR(fl.other_p, 1 - p, 1e-6);
  EXPECT_NEAR(xl.best_p, p, 2e-3);  // ten fractional bits
  EXPECT_NEAR(xr.other_p, 1 - p, 2e-3);
}

TEST(RaxCharRecog, StepByStepGivesWhatRecognizeRectGives) {
  for (bool fixed : {false, true}) {
    SCOPED_TRACE(fixed);
    Recognition r(TinyModel("XO", fixed));
    ASSERT_TRUE(r.session);
    const RaxRect left{0, 0, 4, 4};
    RaxRecogFeaturesVector features{}, prefinal{}, final_out{}, whole{};
    RaxRecogFeaturesVectorGuard g1(&features), g2(&prefinal), g3(&final_out), g4(&whole);
    ASSERT_THAT(RaxCharRecogSessionExtractAndVectorizeFeatures(&features, &left, r.session),
                IsStatus(NO_ERRORS));
    // A 2 x 2 grid of one GV channel gives four features.
    ASSERT_EQ(features.size, 4);
    EXPECT_EQ(std::vector<float>(features.data, features.data + 4),
              (std::vector<float>{0, 1, 0, 1}));

    RaxRecogMLPLayersInfo info{};
    RaxRecogMLPLayersInfoGuard info_guard(&info);
    ASSERT_THAT(RaxCharRecogSessionGetLayersInfo(&info, r.session), IsStatus(NO_ERRORS));
    ASSERT_EQ(info.layers_count, 2);
    EXPECT_EQ(info.layers[0].kind, 1);
    EXPECT_EQ(info.layers[0].input_size, 4);
    EXPECT_EQ(info.layers[0].output_size, 2);
    EXPECT_EQ(info.layers[0].stride_x, 1);
    EXPECT_EQ(info.layers[1].kind, 2);
    EXPECT_EQ(info.layers[1].output_size, 2);

    // Layers 0 to 0 apply only the dense layer, giving the (2, -2) traced in TinyModel before the
    // softmax.
    ASSERT_THAT(
        RaxCharRecogSessionApplyLayersToFeaturesVector(&prefinal, &features, 0, 0, r.session, -1.0),
        IsStatus(NO_ERRORS));
    ASSERT_EQ(prefinal.size, 2);
    EXPECT_NEAR(prefinal.data[0], 2.0f, 1e-3);
    EXPECT_NEAR(prefinal.data[1], -2.0f, 1e-3);
    // Applying layer 1 alone to the dense output must match applying layers 0 to 1 in one call.
    ASSERT_THAT(RaxCharRecogSessionApplyLayersToFeaturesVector(&final_out, &prefinal, 1, 1,
                                                               r.session, -1.0),
                IsStatus(NO_ERRORS));
    ASSERT_THAT(
        RaxCharRecogSessionApplyLayersToFeaturesVector(&whole, &features, 0, 1, r.session, -1.0),
        IsStatus(NO_ERRORS));
    ASSERT_EQ(whole.size, 2);

    RaxOcrCell step{}, direct{};
    RaxOcrCellGuard s_guard(&step), d_guard(&direct);
    ASSERT_THAT(AllocRaxOcrCell(&step, 2), IsStatus(NO_ERRORS));
    ASSERT_THAT(AllocRaxOcrCell(&direct, 2), IsStatus(NO_ERRORS));
    ASSERT_THAT(RaxCharRecogSessionFeaturesVectorToOcrCell(&step, &whole, r.session),
                IsStatus(NO_ERRORS));
    ASSERT_THAT(RaxCharRecogSessionRecognizeRect(&direct, left, r.session, -1.0),
                IsStatus(NO_ERRORS));
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(step.variants[i].code, direct.variants[i].code);
      // The probabilities must be exactly equal, so converting the vector gives the same doubles
      // as recognising the rectangle.
      EXPECT_EQ(step.variants[i].probability, direct.variants[i].probability);
      EXPECT_NEAR(final_out.data[i], whole.data[i], 1e-6);
    }
  }
}

TEST(RaxCharRecog, BatchGivesEveryRectangleWhatRecognizeRectGives) {
  // Besides the two glyphs, these include rectangles that cut across the glyphs and the whole
  // image, each with its own scale, -1.0 among them.
  const RaxRect rects[] = {{0, 0, 4, 4}, {4, 0, 4, 4}, {1, 0, 5, 3}, {2, 1, 6, 3}, {0, 0, 8, 4}};
  const double scales[] = {-1.0, 0.5, 2.0, 1.0, 3.0};
  for (bool fixed : {false, true}) {
    SCOPED_TRACE(fixed);
    // "XOA" gives three classes, so the padded third weight row takes part.
    Recognition r(TinyModel("XOA", fixed));
    ASSERT_TRUE(r.session);
    std::vector<float> features;
    std::vector<double> batch_scales;
    for (size_t i = 0; i < 5; ++i) {
      RaxRecogFeaturesVector f{};
      RaxRecogFeaturesVectorGuard guard(&f);
      ASSERT_THAT(RaxCharRecogSessionExtractAndVectorizeFeatures(&f, &rects[i], r.session),
                  IsStatus(NO_ERRORS));
      // The features are concatenated into one flat array, one block per rectangle and in
      // rectangle order.
      features.insert(features.end(), f.data, f.data + f.size);
      batch_scales.push_back(scales[i]);
    }
    std::vector<float> outputs;
    ASSERT_THAT(RaxCharRecogSessionRunNetworkBatch(r.session, features, batch_scales, &outputs),
                IsStatus(NO_ERRORS));
    // Three outputs come back for each rectangle, in the same order.
    ASSERT_EQ(outputs.size(), 5u * 3u);
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      RaxOcrCell batched{}, direct{};
      RaxOcrCellGuard b_guard(&batched), d_guard(&direct);
      ASSERT_THAT(AllocRaxOcrCell(&batched, 3), IsStatus(NO_ERRORS));
      ASSERT_THAT(AllocRaxOcrCell(&direct, 3), IsStatus(NO_ERRORS));
      // Wraps rectangle i's slice of outputs without a guard, since the vector owns that memory.
      RaxRecogFeaturesVector out{outputs.data() + 3 * i, 3};
      ASSERT_THAT(RaxCharRecogSessionFeaturesVectorToOcrCell(&batched, &out, r.session),
                  IsStatus(NO_ERRORS));
      ASSERT_THAT(RaxCharRecogSessionRecognizeRect(&direct, rects[i], r.session, scales[i]),
                  IsStatus(NO_ERRORS));
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(batched.variants[k].code, direct.variants[k].code);
        // Compares bit patterns, so batching must not change even the rounding.
        EXPECT_EQ(std::memcmp(&batched.variants[k].probability, &direct.variants[k].probability,
                              sizeof(double)),
                  0);
      }
    }
    // No vectors; features that do not split into the vectors; a short
    // vector; no session or output.
    EXPECT_THAT(RaxCharRecogSessionRunNetworkBatch(r.session, {}, {}, &outputs),
                IsStatus(NO_ERRORS));
    EXPECT_TRUE(outputs.empty());
    // 3 floats cannot split into zero vectors, and 5 floats cannot split into 2 equal vectors. 3
    // floats for one scale is a vector shorter than the four features the layer needs.
    EXPECT_THAT(RaxCharRecogSessionRunNetworkBatch(r.session, {1, 2, 3}, {}, &outputs),
                IsStatus(BAD_ARGS));
    EXPECT_THAT(RaxCharRecogSessionRunNetworkBatch(r.session, {1, 2, 3, 4, 5}, {1.0, 1.0}, &outputs),
                IsStatus(BAD_ARGS));
    EXPECT_THAT(RaxCharRecogSessionRunNetworkBatch(r.session, {1, 2, 3}, {1.0}, &outputs),
                ::testing::Not(IsStatus(NO_ERRORS)));
    EXPECT_THAT(RaxCharRecogSessionRunNetworkBatch(nullptr, features, batch_scales, &outputs),
                IsStatus(BAD_ARGS));
    EXPECT_THAT(RaxCharRecogSessionRunNetworkBatch(r.session, features, batch_scales, nullptr),
                IsStatus(BAD_ARGS));
  }
}

// A model without classes has layers of output size 0: applying them gives
// an empty vector, and the empty copies never reach memcpy with a null data.
TEST(RaxCharRecog, EmptyAlphabetGivesEmptyVectors) {
  {
    // An empty alphabet gives zero classes, so the dense layer is 0 x 4.
    Recognition r(TinyModel(""));
    ASSERT_TRUE(r.session);
    const RaxRect left{0, 0, 4, 4};
    RaxRecogFeaturesVector features{}, out{};
    RaxRecogFeaturesVectorGuard g1(&features), g2(&out);
    ASSERT_THAT(RaxCharRecogSessionExtractAndVectorizeFeatures(&features, &left, r.session),
                IsStatus(NO_ERRORS));
    ASSERT_THAT(RaxCharRecogSessionApplyLayersToFeaturesVector(&out, &features, 0, 1, r.session, -1.0),
                IsStatus(NO_ERRORS));
    EXPECT_EQ(out.size, 0);
  }
}

TEST(RaxCharRecog, RepeatedAndAstralCharactersInTheCell) {
  // Three network outputs map onto two slots, because the second X shares slot 0.
  Recognition r(TinyModel("XOX"));
  ASSERT_TRUE(r.session);
  EXPECT_EQ(RaxCharRecogSessionGetClassCount(r.session), 2);
  RaxOcrCell cell{};
  RaxOcrCellGuard guard(&cell);
  ASSERT_THAT(AllocRaxOcrCell(&cell, 2), IsStatus(NO_ERRORS));
  // X's slot takes max(0.2, 0.7) = 0.7; a sum would give 0.9.
  float out[3] = {0.2f, 0.5f, 0.7f};
  RaxRecogFeaturesVector v{out, 3};
  ASSERT_THAT(RaxCharRecogSessionFeaturesVectorToOcrCell(&cell, &v, r.session),
              IsStatus(NO_ERRORS));
  EXPECT_EQ(cell.variants[0].code, 'X');
  EXPECT_EQ(cell.variants[0].probability, double(0.7f));  // the maximum, not the sum
  EXPECT_EQ(cell.variants[1].code, 'O');
  EXPECT_EQ(cell.variants[1].probability, double(0.5f));
  // Negative outputs come out as probability 0.
  float negative[3] = {-0.3f, -0.1f, -0.5f};
  v.data = negative;
  ASSERT_THAT(RaxCharRecogSessionFeaturesVectorToOcrCell(&cell, &v, r.session),
              IsStatus(NO_ERRORS));
  EXPECT_EQ(cell.variants[0].probability, 0.0);
  EXPECT_EQ(cell.variants[1].probability, 0.0);
  v.size = 2;  // not the number of network classes
  EXPECT_THAT(RaxCharRecogSessionFeaturesVectorToOcrCell(&cell, &v, r.session), IsStatus(BAD_ARGS));

  Recognition astral(TinyModel("X\xF0\x9F\x98\x80"));
  ASSERT_TRUE(astral.session);
  // "X" plus one surrogate pair gives three UTF-16 units and so three classes.
  EXPECT_EQ(RaxCharRecogSessionGetClassCount(astral.session), 3);
  RaxOcrCell three{};
  RaxOcrCellGuard g3(&three);
  ASSERT_THAT(AllocRaxOcrCell(&three, 3), IsStatus(NO_ERRORS));
  ASSERT_THAT(RaxCharRecogSessionRecognizeRect(&three, {0, 0, 4, 4}, astral.session, 1.0),
              IsStatus(NO_ERRORS));
  // Each surrogate half is reported as a class code of its own.
  EXPECT_EQ(three.variants[1].code, 0xD83D);
  EXPECT_EQ(three.variants[2].code, 0xDE00);
}

TEST(RaxCharRecog, PlanarFeaturesLayout) {
  pb::Recognizer m = TinyModel();
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GVPH);  // 2 channels
  // Two channels over four cells give eight features, so the dense layer takes 8 inputs.
  m.mutable_layers(0)->CopyFrom(Dense("dense", 2, 8, 0.5f));
  // -1 leaves the field unset. Only layout 0 turns planar_features on, while unset and 1 both give
  // interleaved.
  for (int layout : {-1, 0, 1}) {
    SCOPED_TRACE(layout);
    // The field stays set from one pass to the next, so after the loop m holds layout 1.
    if (layout >= 0) m.set_features_layout(static_cast<pb::Recognizer_FeaturesLayout>(layout));
    RaxCharRecognizer built;
    ASSERT_THAT(built.Build(m, "/dev/null"), IsStatus(NO_ERRORS));
    EXPECT_EQ(built.planar_features, layout == 0 ? 1 : 0);
  }
  Recognition r(m);  // layout 1 now
  m.set_features_layout(pb::Recognizer_FeaturesLayout_FEATURES_PLANAR);
  Recognition p(m);
  ASSERT_TRUE(r.session && p.session);
  RaxRecogFeaturesVector a{}, b{};
  RaxRecogFeaturesVectorGuard ga(&a), gb(&b);
  const RaxRect rect{0, 0, 4, 4};
  ASSERT_THAT(RaxCharRecogSessionExtractAndVectorizeFeatures(&a, &rect, r.session),
              IsStatus(NO_ERRORS));
  ASSERT_THAT(RaxCharRecogSessionExtractAndVectorizeFeatures(&b, &rect, p.session),
              IsStatus(NO_ERRORS));
  ASSERT_EQ(a.size, 8);
  ASSERT_EQ(b.size, 8);
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(b.data[c * 4 + k], a.data[k * 2 + c]);
}

// ---------------------------------------------------------------------------
// Creation failures

TEST(RaxCharRecog, CreationFailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    pb::Recognizer model;
    RaxErr status;
  };
  std::vector<Case> cases;
  // TinyModel's dense layer has two outputs, one fewer than the three classes.
  cases.push_back({"alphabet longer than the outputs", TinyModel(), BAD_ARGS});
  cases.back().model.set_alphabet("XOZ");
  cases.push_back({"grid larger than the input", TinyModel(), BAD_ARGS});
  cases.back().model.mutable_feature_extractor()->set_grid_size_x(3);
  cases.push_back({"no feature engine for type 10", TinyModel(), BAD_ARGS});
  cases.back().model.mutable_feature_extractor()->set_type(
      static_cast<pb::Recognizer_FeatureExtractor_Type>(10));
  cases.push_back({"invalid UTF-8 alphabet", TinyModel(), BAD_ARGS});
  cases.back().model.set_alphabet("X\x80");
  // This case alone expects INTERNAL_ERROR rather than BAD_ARGS.
  cases.push_back({"fixed point without a width", TinyModel(), INTERNAL_ERROR});
  cases.back().model.set_use_fixed_point(true);
  cases.push_back({"colour engine with the aspect fit", TinyModel(), BAD_ARGS});
  cases.back().model.mutable_feature_extractor()->set_type(
      pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_CV);
  cases.back().model.mutable_feature_extractor()->set_resize_method(
      pb::Recognizer_FeatureExtractor_ResizeMethod_RM_FIT_ASPECT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c.model);
    RaxCharRecognizer* handle = nullptr;
    EXPECT_THAT(RaxCharRecogCreateFromProtobuf(&handle, bytes.data(), int32_t(bytes.size())),
                IsStatus(c.status));
    EXPECT_EQ(handle, nullptr);  // and the sanitizer sees no leak of the half-built one
  }
  RaxCharRecognizer* handle = nullptr;
  const std::string good = Bytes(TinyModel());
  // Refuses a null handle pointer, null data, and a negative or zero size.
  EXPECT_THAT(RaxCharRecogCreateFromProtobuf(nullptr, good.data(), int32_t(good.size())),
              IsStatus(BAD_ARGS));
  EXPECT_THAT(RaxCharRecogCreateFromProtobuf(&handle, nullptr, 4), IsStatus(BAD_ARGS));
  EXPECT_THAT(RaxCharRecogCreateFromProtobuf(&handle, good.data(), -1), IsStatus(BAD_ARGS));
  EXPECT_THAT(RaxCharRecogCreateFromProtobuf(&handle, good.data(), 0), IsStatus(BAD_ARGS));
  EXPECT_EQ(handle, nullptr);
}

TEST(RaxCharRecog, DamagedModelBytesGiveAStatus) {
  int accepted = 0, refused = 0;
  // Either a usable recogniser or a failing status with nothing stored.
  auto check = [&](const char* data, size_t n) {
    RaxCharRecognizer* h = nullptr;
    const RaxErr rc = RaxCharRecogCreateFromProtobuf(&h, data, int32_t(n));
    if (rc == NO_ERRORS) {
      ++accepted;
      ASSERT_NE(h, nullptr);
      // Only creation is under test: a damaged sigma may be legal and
      // enormous, which binding would then honour.
      RaxCharRecogSession* s = nullptr;
      EXPECT_THAT(RaxCharRecogCreateSession(h, &s), IsStatus(NO_ERRORS));
      EXPECT_THAT(RaxCharRecogDestroySession(&s), IsStatus(NO_ERRORS));
      EXPECT_THAT(RaxCharRecogDestroy(&h), IsStatus(NO_ERRORS));
    } else {
      ++refused;
      // Failing statuses are negative.
      EXPECT_LT(rc, 0);
      EXPECT_EQ(h, nullptr);
    }
  };
  std::mt19937 rng(2024);
  for (const std::string& base : {Bytes(TinyModel("XO", true)), Bytes(TinyModel())}) {
    // Tries every proper prefix, the empty one included.
    for (size_t n = 0; n < base.size(); ++n) check(base.data(), n);  // every truncation
    for (int round = 0; round < 400; ++round) {
      std::string bytes = base;
      const int flips = 1 + round % 4;
      // Overwrites one to four random bytes per round.
      for (int k = 0; k < flips; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
      check(bytes.data(), bytes.size());
    }
  }
  const std::string garbage = "\xff\xff\xff\xff\x0f\x12\x34";
  check(garbage.data(), garbage.size());
  // Both outcomes must occur, so the damage reaches both the accepting path and the refusing path.
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

// ---------------------------------------------------------------------------
// Argument checks of the interface

TEST(RaxCharRecog, HandlesRecordsAndArguments) {
  Recognition r(TinyModel());
  ASSERT_TRUE(r.session);
  const RaxRect left{0, 0, 4, 4};

  // A filled record is refused and left as it was.
  float dummy[1] = {42.0f};
  // A record whose data is already set is refused and left pointing at the caller's buffer; output
  // records must start empty.
  RaxRecogFeaturesVector filled{dummy, 1};
  EXPECT_THAT(RaxCharRecogSessionExtractAndVectorizeFeatures(&filled, &left, r.session),
              IsStatus(BAD_ARGS));
  EXPECT_EQ(filled.data, dummy);
  RaxRecogMLPLayerInfo one{};
  RaxRecogMLPLayersInfo filled_info{&one, 1};
  EXPECT_THAT(RaxCharRecogSessionGetLayersInfo(&filled_info, r.session), IsStatus(BAD_ARGS));
  EXPECT_EQ(filled_info.layers, &one);

  RaxRecogFeaturesVector features{};
  RaxRecogFeaturesVectorGuard fg(&features);
  ASSERT_THAT(RaxCharRecogSessionExtractAndVectorizeFeatures(&features, &left, r.session),
              IsStatus(NO_ERRORS));
  // Layer ranges: the input size must be layer first's, indices inside the network.
  struct Range {
    int32_t first, last;
  };
  // The ranges cover a negative first index, a last index past the two layers, a first index after
  // the last, and ranges lying wholly outside the network.
  for (Range range : {Range{-1, 0}, Range{0, 2}, Range{1, 0}, Range{2, 2}, Range{5, 7}}) {
    RaxRecogFeaturesVector out{};
    EXPECT_THAT(RaxCharRecogSessionApplyLayersToFeaturesVector(&out, &features, range.first,
                                                               range.last, r.session, -1.0),
                IsStatus(BAD_ARGS))
        << range.first << ".." << range.last;
    EXPECT_EQ(out.data, nullptr);
  }
  // Gives 3 floats where layer 0 takes 4.
  RaxRecogFeaturesVector shorter{features.data, 3}, out{};
  EXPECT_THAT(RaxCharRecogSessionApplyLayersToFeaturesVector(&out, &shorter, 0, 1, r.session, -1.0),
              IsStatus(BAD_ARGS));
  EXPECT_EQ(out.data, nullptr);
  EXPECT_THAT(
      RaxCharRecogSessionApplyLayersToFeaturesVector(&filled, &features, 0, 1, r.session, -1.0),
      IsStatus(BAD_ARGS));

  // Cells must have the class count.
  RaxOcrCell cell{};
  RaxOcrCellGuard cg(&cell);
  // A cell of 3 does not match the class count of 2.
  ASSERT_THAT(AllocRaxOcrCell(&cell, 3), IsStatus(NO_ERRORS));
  EXPECT_THAT(RaxCharRecogSessionRecognizeRect(&cell, left, r.session, -1.0), IsStatus(BAD_ARGS));
  float outputs[2] = {0.1f, 0.9f};
  RaxRecogFeaturesVector v{outputs, 2};
  EXPECT_THAT(RaxCharRecogSessionFeaturesVectorToOcrCell(&cell, &v, r.session), IsStatus(BAD_ARGS));
  EXPECT_EQ(RaxCharRecogSessionGetClassCount(nullptr), -1);

  // A rectangle outside the image: the feature status, the cell untouched.
  RaxOcrCell two{};
  RaxOcrCellGuard tg(&two);
  ASSERT_THAT(AllocRaxOcrCell(&two, 2), IsStatus(NO_ERRORS));
  two.variants[0].probability = 0.5;
  // The rectangle spans x from 6 to 10, past the image's width of 8.
  EXPECT_THAT(RaxCharRecogSessionRecognizeRect(&two, {6, 0, 4, 4}, r.session, -1.0),
              IsStatus(BAD_ARGS));
  // The cell keeps its earlier value, so a failed call does not write into it.
  EXPECT_EQ(two.variants[0].probability, 0.5);

  // Binding.
  RaxImg no_pixels{};
  // An image with no pixel storage, which binding must refuse.
  NewRaxImagePrototype(&no_pixels, 4, 4, 1, TYP_REAL32, 0, AO_EMPTY);
  TestImage u8 = TestImage::Filled(TYP_UINT8, 4, 4, 1, 0, 0);
  EXPECT_THAT(RaxCharRecogSessionBindImage(r.session, nullptr), IsStatus(BAD_ARGS));
  EXPECT_THAT(RaxCharRecogSessionBindImage(nullptr, &r.image.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(RaxCharRecogSessionBindImage(r.session, &no_pixels), IsStatus(BAD_ARGS));
  // Binding refuses the 8-bit image.
  EXPECT_THAT(RaxCharRecogSessionBindImage(r.session, &u8.img), IsStatus(BAD_ARGS));

  // Cells.
  RaxOcrCell fresh{};
  // The count must be positive and the cell pointer non-null.
  EXPECT_THAT(AllocRaxOcrCell(&fresh, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(AllocRaxOcrCell(&fresh, -2), IsStatus(BAD_ARGS));
  EXPECT_THAT(AllocRaxOcrCell(nullptr, 2), IsStatus(BAD_ARGS));
  ASSERT_THAT(AllocRaxOcrCell(&fresh, 4), IsStatus(NO_ERRORS));
  for (int i = 0; i < 4; ++i) {
    // A new cell starts with every code and probability at zero.
    EXPECT_EQ(fresh.variants[i].code, 0);
    EXPECT_EQ(fresh.variants[i].probability, 0.0);
  }
  EXPECT_THAT(FreeRaxOcrCell(&fresh), IsStatus(NO_ERRORS));
  EXPECT_THAT(FreeRaxOcrCell(nullptr), IsStatus(BAD_ARGS));
  EXPECT_THAT(RaxRecogFreeFeaturesVector(static_cast<RaxRecogFeaturesVector*>(nullptr)),
              IsStatus(BAD_ARGS));
}

TEST(RaxCharRecog, GuardsReleaseAndDestroyClearsHandles) {
  Recognition r(TinyModel());
  ASSERT_TRUE(r.session);
  RaxRecogFeaturesVector features{};
  RaxRecogMLPLayersInfo info{};
  {
    // When the guards leave scope they release the records and reset them to null and zero.
    RaxRecogFeaturesVectorGuard fg(&features);
    RaxRecogMLPLayersInfoGuard ig(&info);
    const RaxRect rect{4, 0, 4, 4};
    ASSERT_THAT(RaxCharRecogSessionExtractAndVectorizeFeatures(&features, &rect, r.session),
                IsStatus(NO_ERRORS));
    ASSERT_THAT(RaxCharRecogSessionGetLayersInfo(&info, r.session), IsStatus(NO_ERRORS));
    EXPECT_NE(features.data, nullptr);
    EXPECT_NE(info.layers, nullptr);
  }
  EXPECT_EQ(features.data, nullptr);
  EXPECT_EQ(features.size, 0);
  EXPECT_EQ(info.layers, nullptr);
  EXPECT_EQ(info.layers_count, 0);

  RaxCharRecogSession* extra = nullptr;
  // A second session on the same recogniser.
  ASSERT_THAT(RaxCharRecogCreateSession(r.recognizer, &extra), IsStatus(NO_ERRORS));
  EXPECT_THAT(RaxCharRecogCreateSession(nullptr, &extra), IsStatus(BAD_ARGS));
  EXPECT_THAT(RaxCharRecogCreateSession(r.recognizer, nullptr), IsStatus(BAD_ARGS));
  EXPECT_THAT(RaxCharRecogDestroySession(&extra), IsStatus(NO_ERRORS));
  EXPECT_EQ(extra, nullptr);
  // After destruction the handle is null, so destroying again is refused.
  EXPECT_THAT(RaxCharRecogDestroySession(&extra), IsStatus(BAD_ARGS));
  EXPECT_THAT(RaxCharRecogDestroySession(nullptr), IsStatus(BAD_ARGS));

  const std::string bytes = Bytes(TinyModel());
  RaxCharRecognizer* other = nullptr;
  ASSERT_THAT(RaxCharRecogCreateFromProtobuf(&other, bytes.data(), int32_t(bytes.size())),
              IsStatus(NO_ERRORS));
  // Destroying the recogniser sets the caller's handle to null.
  EXPECT_THAT(RaxCharRecogDestroy(&other), IsStatus(NO_ERRORS));
  EXPECT_EQ(other, nullptr);
  EXPECT_THAT(RaxCharRecogDestroy(&other), IsStatus(BAD_ARGS));
  EXPECT_THAT(RaxCharRecogDestroy(nullptr), IsStatus(BAD_ARGS));
}

}  // namespace
