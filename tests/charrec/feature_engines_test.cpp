/*
 * Tests the feature engines that CreateFeatureComputingEngine builds from a
 * pb::Recognizer_FeatureExtractor message, for the nine kinds 0..8. Settings gives each kind a
 * message it accepts, Float and GlyphImage make padded REAL32 test images, and Bound pairs an
 * engine with one session bound to an image so a test only has to pick rectangles. The tests check
 * factory acceptance and prototypes, input margins, VectorizeRaxImage and ComputeFrameMedian,
 * per-kind feature values against hand-computed references, and session errors. A session must
 * have an image bound before ComputeFeatures succeeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "charrec/feature_images.h"
#include "charrec/features.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;
using Message = pb::Recognizer_FeatureExtractor;

// These values are cast straight to the message's type enum in Settings, so they must keep its
// numbering; the factory test accepts 0..8 and refuses 9, 10 and 11.
enum Kind { ST = 0, GV = 1, GVB = 2, PL = 3, SST = 4, SHVL = 5, CV = 6, GVPN = 7, GVPH = 8 };

// Builds the smallest message each kind accepts (RefusedSettings clears single fields of it and
// gets a refusal). SHVL's normalised size is twice the grid, so a 4 x 4 grid normalises to 8 x 8.
// Presmoothing sigmas are set to zero rather than left unset, because clearing
// presmoothing_sigma_y makes the factory refuse GV.
Message Settings(int kind, int gw, int gh) {
  Message m;
  m.set_type(static_cast<pb::Recognizer_FeatureExtractor_Type>(kind));
  m.set_grid_size_x(gw);
  m.set_grid_size_y(gh);
  switch (kind) {
    case PL:
      m.set_minuend_sigma(0.5f);
      m.set_subtrahend_sigma(1.0f);
      break;
    case SHVL:
      m.set_along_edge_smoothing_sigma(1.0f);
      m.set_across_edge_smoothing_sigma(0.5f);
      m.set_normalized_width(2 * gw);
      m.set_normalized_height(2 * gh);
      break;
    case ST:
    case SST:
      m.set_presmoothing_sigma_x(0);
      m.set_presmoothing_sigma_y(0);
      m.set_structure_tensor_sigma_x(1.0f);
      m.set_structure_tensor_sigma_y(1.0f);
      break;
    default:
      m.set_presmoothing_sigma_x(0);
      m.set_presmoothing_sigma_y(0);
      // GVPN needs both fields: with two additional inputs the GVPN test sees two values appended
      // after the grid, and three are refused when computing.
      if (kind == GVPN) {
        m.set_additional_in(2);
        m.set_layer_to_add(0);
      }
  }
  return m;
}

// Writes f(x, y, c) into every pixel of a zero-filled REAL32 image; the pad pixels around it stay
// zero.
TestImage Float(int w, int h, int ch, const std::function<float(int, int, int)>& f, int pad = 8) {
  TestImage t = TestImage::Filled(TYP_REAL32, w, h, ch, pad, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) t.Set<float>(x, y, c, f(x, y, c));
  return t;
}

// An engine and one session bound to an image.
struct Bound {
  std::unique_ptr<FeatureComputingEngineInterface> engine;
  std::unique_ptr<FeatureComputingSessionInterface> session;
  // Failures are recorded with EXPECT rather than ending the test; when the factory refuses the
  // message, session is left empty.
  Bound(const Message& m, const TestImage& image) : engine(CreateFeatureComputingEngine(m)) {
    EXPECT_TRUE(engine);
    if (!engine) return;
    session = engine->CreateSession();
    EXPECT_THAT(session->BindImage(&image.img), IsStatus(NO_ERRORS));
  }
  // The rectangle is taken by value so callers can pass a brace list. In the tests, layout 0 gives
  // interleaved output, 1 planar output, and 2 is refused with NOT_IMPLEMENTED.
  RaxErr Compute(RaxRect r, std::vector<float>* out, int layout = 0) const {
    return session->ComputeFeatures(&r, out, layout);
  }
};

// A synthetic glyph: a dark vertical bar in column 2 and a dark stroke in
// row 1, on white.
float Glyph(int x, int y) { return (x == 2 || y == 1) ? 0.0f : 1.0f; }

// The glyph in three channels whose mean is exactly the glyph value.
TestImage GlyphImage(int w, int h) {
  // Channel c is scaled by 0.5, 1.0 and 1.5, whose mean is 1, so averaging the channels gives back
  // Glyph(x, y) exactly: a white pixel holds 0.5, 1.0, 1.5 and averages to 1.0.
  return Float(w, h, 3, [](int x, int y, int c) { return Glyph(x, y) * (0.5f + 0.5f * c); });
}

float At(const TestImage& t, int x, int y, int c = 0) { return t.At<float>(x, y, c); }

// ---------------------------------------------------------------------------
// Factory and settings

TEST(CreateFeatureComputingEngine, KindsAndTheirChannels) {
  // Expected channel count indexed by kind: for example ST gives 3 (xx, xy and yy in the ST test),
  // SHVL and GVPH give 2. Every prototype has the grid's width and height, REAL32 type and no
  // pixel buffer.
  const int channels[] = {3, 1, 1, 1, 3, 2, 3, 1, 2};
  for (int kind = 0; kind <= 8; ++kind) {
    SCOPED_TRACE(kind);
    auto engine = CreateFeatureComputingEngine(Settings(kind, 5, 4));
    ASSERT_TRUE(engine);
    RaxImg proto{};
    engine->GetFeaturesPrototype(&proto);
    EXPECT_EQ(proto.width, 5);
    EXPECT_EQ(proto.height, 4);
    EXPECT_EQ(proto.channels, channels[kind]);
    EXPECT_EQ(GetRaxImageType(&proto), TYP_REAL32);
    EXPECT_EQ(proto.pScan0, nullptr);
  }
  // Kinds above 8 are refused even with settings that are otherwise valid for GV.
  for (int kind : {9, 10, 11}) {
    Message m = Settings(GV, 5, 4);
    m.set_type(static_cast<pb::Recognizer_FeatureExtractor_Type>(kind));
    EXPECT_FALSE(CreateFeatureComputingEngine(m)) << kind;
  }
}

TEST(CreateFeatureComputingEngine, RefusedSettings) {
  // Each case starts from Settings for its kind, applies one edit and states whether the factory
  // should return an engine. The cases show that angle_range is matched case-sensitively against
  // the names it knows, that RM_FIT_ASPECT is accepted for GV but not for CV, and that a zero or
  // negative grid size is refused.
  struct Case {
    const char* name;
    std::function<void(Message*)> edit;
    int kind;
    bool accepted;
  };
  const Case cases[] = {
      {"PL without sigmas",
       [](Message* m) {
         m->clear_minuend_sigma();
         m->clear_subtrahend_sigma();
       },
       PL, false},
      {"GV without presmoothing y", [](Message* m) { m->clear_presmoothing_sigma_y(); }, GV, false},
      {"GVPN without layer_to_add", [](Message* m) { m->clear_layer_to_add(); }, GVPN, false},
      {"SHVL without normalized height", [](Message* m) { m->clear_normalized_height(); }, SHVL,
       false},
      {"ST without tensor sigma", [](Message* m) { m->clear_structure_tensor_sigma_x(); }, ST,
       false},
      {"GVPH named range", [](Message* m) { m->set_angle_range("ARO_315_135"); }, GVPH, true},
      {"GVPH other range", [](Message* m) { m->set_angle_range("ARO_CTR_VER"); }, GVPH, true},
      {"GVPH lower-case range", [](Message* m) { m->set_angle_range("aro_315_135"); }, GVPH, false},
      {"GVPH unknown range", [](Message* m) { m->set_angle_range("ARO_0_90"); }, GVPH, false},
      {"GVB with a frame width", [](Message* m) { m->set_median_frame_width(2); }, GVB, true},
      {"CV scaling",
       [](Message* m) {
         m->set_resize_method(pb::Recognizer_FeatureExtractor_ResizeMethod_RM_SCALE);
       },
       CV, true},
      {"CV aspect fit",
       [](Message* m) {
         m->set_resize_method(pb::Recognizer_FeatureExtractor_ResizeMethod_RM_FIT_ASPECT);
       },
       CV, false},
      {"GV aspect fit",
       [](Message* m) {
         m->set_resize_method(pb::Recognizer_FeatureExtractor_ResizeMethod_RM_FIT_ASPECT);
       },
       GV, true},
      {"empty grid", [](Message* m) { m->set_grid_size_x(0); }, GV, false},
      {"negative grid", [](Message* m) { m->set_grid_size_y(-3); }, SHVL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = Settings(c.kind, 5, 4);
    c.edit(&m);
    EXPECT_EQ(static_cast<bool>(CreateFeatureComputingEngine(m)), c.accepted);
  }
}

// The input rectangle 10, 20, 5 x 7 is grown by a margin on every side. GV with presmoothing
// sigmas 1.0 along x and 0.5 along y gives 7, 18, 11 x 11: 3 columns and 2 rows each side. PL
// grows by 3 both ways; ST with tensor sigma y 0 grows only along x, giving 7, 20, 11 x 7.
TEST(FeatureComputingEngine, RequiredInputRectGrowsByTheMargins) {
  Message gv = Settings(GV, 4, 4);
  gv.set_presmoothing_sigma_x(1.0f);
  gv.set_presmoothing_sigma_y(0.5f);
  Message pl = Settings(PL, 4, 4);  // max(0.5, 1.0) both ways
  Message st = Settings(ST, 4, 4);
  st.set_structure_tensor_sigma_y(0.0f);
  struct Case {
    Message m;
    RaxRect expected;
  };
  const Case cases[] = {{gv, {7, 18, 11, 11}}, {pl, {7, 17, 11, 13}}, {st, {7, 20, 11, 7}}};
  for (const Case& c : cases) {
    auto engine = CreateFeatureComputingEngine(c.m);
    ASSERT_TRUE(engine);
    const RaxRect in{10, 20, 5, 7};
    RaxRect out{};
    // GetRequiredInputRect returns the pointer to its output rectangle.
    EXPECT_EQ(engine->GetRequiredInputRect(&out, &in), &out);
    EXPECT_EQ(out.x, c.expected.x);
    EXPECT_EQ(out.y, c.expected.y);
    EXPECT_EQ(out.width, c.expected.width);
    EXPECT_EQ(out.height, c.expected.height);
  }
}

// ---------------------------------------------------------------------------
// VectorizeRaxImage and ComputeFrameMedian

TEST(VectorizeRaxImage, InterleavedPlanarExtrasAndErrors) {
  // Values are 10 * x + c, so interleaved order lists pixel a's three channels and then pixel b's.
  TestImage img =
      Float(2, 1, 3, [](int x, int, int c) { return float(10 * x + c); });  // a0 a1 a2 b0 b1 b2
  std::vector<float> v;
  ASSERT_THAT(VectorizeRaxImage(&img.img, &v, 0, nullptr), IsStatus(NO_ERRORS));
  EXPECT_EQ(v, (std::vector<float>{0, 1, 2, 10, 11, 12}));
  const std::vector<float> extras{7.5f, -1.0f};
  // Layout 1 is planar, each channel's values in turn, and the extras follow the image values.
  ASSERT_THAT(VectorizeRaxImage(&img.img, &v, 1, &extras), IsStatus(NO_ERRORS));
  EXPECT_EQ(v, (std::vector<float>{0, 10, 1, 11, 2, 12, 7.5f, -1.0f}));

  // Planar over several rows: plane c holds the W x H values row by row.
  TestImage grid = Float(3, 2, 2, [](int x, int y, int c) { return float(100 * c + 10 * y + x); });
  ASSERT_THAT(VectorizeRaxImage(&grid.img, &v, 1, nullptr), IsStatus(NO_ERRORS));
  EXPECT_EQ(v, (std::vector<float>{0, 1, 2, 10, 11, 12, 100, 101, 102, 110, 111, 112}));

  v.clear();
  // The refused layout still leaves the vector resized to 6 image values plus 2 extras.
  EXPECT_THAT(VectorizeRaxImage(&img.img, &v, 2, &extras), IsStatus(NOT_IMPLEMENTED));
  EXPECT_EQ(v.size(), 8u);  // resized before the layout was refused
  TestImage u8 = TestImage::Filled(TYP_UINT8, 2, 2, 1, 0, 0);
  // Only REAL32 images are vectorised; a null image is BAD_ARGS.
  EXPECT_THAT(VectorizeRaxImage(&u8.img, &v, 0, nullptr), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(VectorizeRaxImage(nullptr, &v, 0, nullptr), IsStatus(BAD_ARGS));
}

// ComputeFrameMedian sorts the pixels of a frame b pixels wide, or of the whole image once b
// reaches half the smaller side, and returns the element at index (count + 1) / 2 where that index
// exists.
TEST(ComputeFrameMedian, UpperMedianOfTheFrameOrOfEverything) {
  // A 4 x 4 image holding a permutation of 0..15.
  const int values[4][4] = {{5, 12, 0, 9}, {14, 3, 8, 1}, {11, 6, 15, 2}, {7, 13, 4, 10}};
  TestImage img = Float(4, 4, 1, [&](int x, int y, int) { return float(values[y][x]); });
  // b = 1: the 12 border values sorted, index (12 + 1) / 2 = 6.
  std::vector<float> border;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      if (x == 0 || y == 0 || x == 3 || y == 3) border.push_back(float(values[y][x]));
  std::sort(border.begin(), border.end());
  // The 12 border values of a 4 x 4 image with b = 1 give index (12 + 1) / 2 = 6.
  EXPECT_EQ(ComputeFrameMedian(&img.img, 1), border[6]);
  // b = 2 is not below 4 / 2: all 16 values, index 8.
  EXPECT_EQ(ComputeFrameMedian(&img.img, 2), 8.0f);
  // A single value is its own median (index (1 + 1) / 2 would be past it).
  TestImage one = Float(1, 1, 1, [](int, int, int) { return 0.75f; });
  // A single pixel is returned as it is.
  EXPECT_EQ(ComputeFrameMedian(&one.img, 1), 0.75f);
  // Odd count: 3 x 1 with b = 5 takes all three, index 2.
  TestImage three = Float(3, 1, 1, [](int x, int, int) { return float(3 - x); });
  // Values 3, 2, 1 sort to 1, 2, 3; index (3 + 1) / 2 = 2 gives 3.
  EXPECT_EQ(ComputeFrameMedian(&three.img, 5), 3.0f);
}

// ---------------------------------------------------------------------------
// Grey-value engines

TEST(GreyEngines, GVNearestPicksTheGridPixelsOfTheGreyImage) {
  // A 8 x 8 rectangle shrunk to the 4 x 4 grid takes rectangle pixel int((x + 0.5) * 2 + 0.5) - 1
  // = 2x, so cell (x, y) reads image pixel (1 + 2x, 2y).
  TestImage image = GlyphImage(10, 9);
  Bound b(Settings(GV, 4, 4), image);
  std::vector<float> v;
  // Rectangle (1, 0, 8, 8): grid cell (x, y) takes rectangle pixel (2x, 2y).
  ASSERT_THAT(b.Compute({1, 0, 8, 8}, &v), IsStatus(NO_ERRORS));
  ASSERT_EQ(v.size(), 16u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(v[y * 4 + x], Glyph(1 + 2 * x, 2 * y)) << x << "," << y;
  std::vector<float> planar;
  // With a single output channel, planar and interleaved layouts give the same vector.
  ASSERT_THAT(b.Compute({1, 0, 8, 8}, &planar, 1), IsStatus(NO_ERRORS));
  EXPECT_EQ(planar, v);
}

// Values (x * x + 3y) / 32 are all distinct enough to expose an off-by-one in the median. The grid
// equals the rectangle, so each value is the pixel minus the upper median of the 12 frame pixels.
TEST(GreyEngines, GVSubtractsTheFrameMedian) {
  TestImage image = Float(4, 4, 1, [](int x, int y, int) { return float(x * x + 3 * y) / 32.0f; });
  Message m = Settings(GV, 4, 4);
  m.set_median_frame_width(1);
  Bound b(m, image);
  std::vector<float> v;
  ASSERT_THAT(b.Compute({0, 0, 4, 4}, &v), IsStatus(NO_ERRORS));
  std::vector<float> border;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      if (x == 0 || y == 0 || x == 3 || y == 3) border.push_back(At(image, x, y));
  std::sort(border.begin(), border.end());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(v[y * 4 + x], At(image, x, y) - border[6]);
}

// The 3 x 4 rectangle is smaller than the 6 x 6 grid; GV enlarges it by nearest neighbour with or
// without RM_SCALE, so both outputs match. Cell (2, 0) reads rectangle column 1, row 0, which is
// image pixel (2, 1).
TEST(GreyEngines, SmallRectangleIsScaledByGVAndRefusedByTheOthers) {
  TestImage image = GlyphImage(12, 12);
  Message scale = Settings(GV, 6, 6);
  scale.set_resize_method(pb::Recognizer_FeatureExtractor_ResizeMethod_RM_SCALE);
  Bound nearest(Settings(GV, 6, 6), image), scaled(scale, image);
  std::vector<float> a, c;
  ASSERT_THAT(nearest.Compute({1, 1, 3, 4}, &a), IsStatus(NO_ERRORS));
  ASSERT_THAT(scaled.Compute({1, 1, 3, 4}, &c), IsStatus(NO_ERRORS));
  EXPECT_EQ(a, c);
  // Enlarging by nearest neighbour: column x of 6 takes rectangle column x / 2.
  EXPECT_EQ(a[0 * 6 + 2], Glyph(2, 1));
  // These kinds refuse a rectangle smaller than the grid with BAD_ARGS instead of enlarging it.
  for (int kind : {GVPN, GVPH, CV, PL}) {
    SCOPED_TRACE(kind);
    Bound other(Settings(kind, 6, 6), image);
    std::vector<float> v;
    EXPECT_THAT(other.Compute({1, 1, 3, 4}, &v), IsStatus(BAD_ARGS));
  }
}

// GVB scales the 10 x 20 rectangle to the grid height 16, giving width e = (10 * 16 + 10) / 20 =
// 8, and centres it with (16 - 8) / 2 = 4 columns of 1.0 on each side.
TEST(GreyEngines, GVBScalesToTheGridHeightAndCentres) {
  TestImage image = Float(50, 30, 1, [](int, int, int) { return 0.25f; });
  Message m = Settings(GVB, 16, 16);
  Bound b(m, image);
  std::vector<float> v;
  // e = (10 * 16 + 10) / 20 = 8: columns 4..11 hold the character.
  ASSERT_THAT(b.Compute({0, 0, 10, 20}, &v), IsStatus(NO_ERRORS));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(v[y * 16 + x], (x >= 4 && x < 12) ? 0.25f : 1.0f);
  // A 40-wide rectangle gives e = (40 * 16 + 10) / 20 = 32, wider than the grid, so it is refused;
  // so are rectangles lower than the grid, height 0 included.
  EXPECT_THAT(b.Compute({0, 0, 40, 20}, &v), IsStatus(NOT_IMPLEMENTED));  // e = 32 > 16
  EXPECT_THAT(b.Compute({0, 0, 10, 15}, &v), IsStatus(NOT_IMPLEMENTED));  // lower than the grid
  EXPECT_THAT(b.Compute({0, 0, 10, 0}, &v), IsStatus(NOT_IMPLEMENTED));
  // The frame width is read by other kinds only.
  m.set_median_frame_width(1);
  Bound framed(m, image);
  std::vector<float> w;
  ASSERT_THAT(framed.Compute({0, 0, 10, 20}, &w), IsStatus(NO_ERRORS));
  ASSERT_THAT(b.Compute({0, 0, 10, 20}, &v), IsStatus(NO_ERRORS));
  EXPECT_EQ(v, w);
}

// The 3 x 4 grid equals the rectangle, so the first 12 values are the rectangle's pixels as they
// are; the two appended values for a 3 x 4 rectangle are 0.6 and 0.8, making 14 in all.
TEST(GreyEngines, GVPNAppendsTheRectangleProportions) {
  TestImage image = GlyphImage(6, 6);
  Message m = Settings(GVPN, 3, 4);
  Bound b(m, image);
  std::vector<float> v;
  ASSERT_THAT(b.Compute({1, 1, 3, 4}, &v), IsStatus(NO_ERRORS));
  ASSERT_EQ(v.size(), 14u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(v[y * 3 + x], Glyph(1 + x, 1 + y));
  EXPECT_EQ(v[12], 0.6f);
  EXPECT_EQ(v[13], 0.8f);
  m.set_additional_in(3);
  Bound three(m, image);
  // Three additional inputs are accepted by the factory but refused when computing.
  EXPECT_THAT(three.Compute({1, 1, 3, 4}, &v), IsStatus(NOT_IMPLEMENTED));
}

// GVPH interleaves two channels per cell: the grey value in channel 0 and, in channel 1, a value
// that is zero for a constant image and sums to more than zero over the glyph.
TEST(GreyEngines, GVPHIsGreyValuesAndTheRadonImageOfTheirGradient) {
  TestImage flat = Float(8, 8, 1, [](int, int, int) { return 0.5f; });
  Bound b(Settings(GVPH, 4, 4), flat);
  std::vector<float> v;
  ASSERT_THAT(b.Compute({0, 0, 8, 8}, &v), IsStatus(NO_ERRORS));
  ASSERT_EQ(v.size(), 32u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(v[2 * i], 0.5f);
    EXPECT_EQ(v[2 * i + 1], 0.0f);  // a constant image has no gradient
  }
  // On the glyph, channel 0 is what GV gives.
  TestImage glyph = GlyphImage(8, 8);
  Bound ph(Settings(GVPH, 4, 4), glyph), gv(Settings(GV, 4, 4), glyph);
  std::vector<float> p, g;
  ASSERT_THAT(ph.Compute({0, 0, 8, 8}, &p), IsStatus(NO_ERRORS));
  ASSERT_THAT(gv.Compute({0, 0, 8, 8}, &g), IsStatus(NO_ERRORS));
  float gradient = 0;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(p[2 * i], g[i]);
    gradient += p[2 * i + 1];
  }
  EXPECT_GT(gradient, 0.0f);
}

// CV keeps three channels interleaved, (y * 4 + x) * 3 + c, 16 cells x 3 = 48 values. The grid
// equals the rectangle, and each channel has the upper median of its own 12 frame pixels
// subtracted.
TEST(GreyEngines, CVKeepsThreeChannelsAndSubtractsEachOwnMedian) {
  TestImage image =
      Float(5, 5, 3, [](int x, int y, int c) { return float(x + 5 * y + 25 * c) / 128.0f; });
  Message m = Settings(CV, 4, 4);
  m.set_median_frame_width(1);
  Bound b(m, image);
  std::vector<float> v;
  ASSERT_THAT(b.Compute({1, 1, 4, 4}, &v), IsStatus(NO_ERRORS));
  ASSERT_EQ(v.size(), 48u);
  for (int c = 0; c < 3; ++c) {
    std::vector<float> border;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        if (x == 0 || y == 0 || x == 3 || y == 3) border.push_back(At(image, 1 + x, 1 + y, c));
    std::sort(border.begin(), border.end());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_FLOAT_EQ(v[(y * 4 + x) * 3 + c], At(image, 1 + x, 1 + y, c) - border[6]);
  }
  // The colour engine needs three channels.
  auto engine = CreateFeatureComputingEngine(m);
  auto session = engine->CreateSession();
  TestImage grey = Float(5, 5, 1, [](int, int, int) { return 0.0f; });
  // BindImage refuses a one-channel image for CV.
  EXPECT_THAT(session->BindImage(&grey.img), IsStatus(BAD_ARGS));
}

// On a constant image the difference of the two blurs is zero within rounding.
TEST(GreyEngines, PLTakesTheDifferenceOfGaussians) {
  TestImage flat = Float(9, 9, 1, [](int, int, int) { return 0.75f; });
  Bound b(Settings(PL, 3, 3), flat);
  std::vector<float> v;
  ASSERT_THAT(b.Compute({0, 0, 9, 9}, &v), IsStatus(NO_ERRORS));
  for (float f : v) EXPECT_NEAR(f, 0.0f, 1e-6);
  TestImage dot = Float(9, 9, 1, [](int x, int y, int) { return x == 4 && y == 4 ? 0.0f : 1.0f; });
  Bound d(Settings(PL, 3, 3), dot);
  ASSERT_THAT(d.Compute({0, 0, 9, 9}, &v), IsStatus(NO_ERRORS));
  // Shrinking 9 to 3 takes pixels 1, 4 and 7, so grid cell 4, at (1, 1), samples pixel (4, 4), the
  // dark dot.
  EXPECT_LT(v[4], -0.01f);  // grid centre: the narrow blur is darker than the wide one
}

TEST(GreyEngines, AspectFitClipsCompressesPadsAndScales) {
  // 10 x 10: rows 0-2 at 0.95 (bin 242), rows 3-4 at 0.9 (bin 230), the
  // rest at 0.1: bins 254..230 reach 40 %, so K = 230 and 0.95 becomes 1.0.
  TestImage image = Float(10, 10, 1, [](int, int y, int) {
    return y < 3 ? 0.95f : y < 5 ? 0.9f : 0.1f;
  });
  // Grid width 14 lets the fitted image need no shrinking: 10 * 43 / 31 = 13.87, rounded to 14.
  Message m = Settings(GV, 14, 10);  // the fitted width int(10 * 43 / 31 + 0.5) = 14
  m.set_resize_method(pb::Recognizer_FeatureExtractor_ResizeMethod_RM_FIT_ASPECT);
  Bound b(m, image);
  std::vector<float> v, again;
  ASSERT_THAT(b.Compute({0, 0, 10, 10}, &v), IsStatus(NO_ERRORS));
  // A second compute on the same session must give the same result, so the first call leaves
  // nothing behind that changes the next.
  ASSERT_THAT(b.Compute({0, 0, 10, 10}, &again), IsStatus(NO_ERRORS));
  EXPECT_EQ(v, again);
  // Maps 1.0 to 1.0, 0.9 to 0.93 and 0.1 to 0.37, computed in double and rounded to float.
  auto compressed = [](float x) { return float(double(x) * 0.7 + 0.3); };
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 14; ++x) {
      float expected = 1.0f;  // two padding columns on each side
      // Columns 0, 1, 12 and 13 are padding at 1.0; the rest hold the source with 0.95 clipped to
      // 1.0 and then compressed, and every value is divided by 3.
      if (x >= 2 && x < 12) expected = compressed(y < 3 ? 1.0f : y < 5 ? 0.9f : 0.1f);
      EXPECT_NEAR(v[y * 14 + x], expected / 3.0f, 1e-6) << x << "," << y;
    }
  // The bound image itself is never clipped: a second session sees it as it was.
  Bound plain(Settings(GV, 10, 10), image);
  ASSERT_THAT(plain.Compute({0, 0, 10, 10}, &v), IsStatus(NO_ERRORS));
  EXPECT_EQ(v[0], 0.95f);

  // Dark region: the brightest 40 % lie below bin 30, nothing is clipped.
  TestImage dark = Float(10, 10, 1, [](int, int, int) { return 0.1f; });
  // Here values are neither clipped nor compressed: source pixel 5 of row 0 is 0.1 / 3 and padding
  // column 0 is 1 / 3.
  Bound d(m, dark);
  ASSERT_THAT(d.Compute({0, 0, 10, 10}, &v), IsStatus(NO_ERRORS));
  EXPECT_NEAR(v[5], 0.1f / 3.0f, 1e-7);
  EXPECT_NEAR(v[0], 1.0f / 3.0f, 1e-7);
  // White region: every pixel in bin 255, K = -1.
  TestImage white = Float(10, 10, 1, [](int, int, int) { return 1.0f; });
  Bound w(m, white);
  ASSERT_THAT(w.Compute({0, 0, 10, 10}, &v), IsStatus(NO_ERRORS));
  for (float f : v) EXPECT_FLOAT_EQ(f, float(1.0 * 0.3333333333333333));
}

// GetNormalizedImage writes the same nearest-neighbour grid as the features into a destination
// pre-filled with -5, so an unwritten pixel would show; asking for a 5 x 4 result with a 4 x 4
// grid is BAD_ARGS.
TEST(GreyEngines, NormalizedImageOfGVAndGVPN) {
  TestImage image = GlyphImage(10, 9);
  for (int kind : {GV, GVPN}) {
    SCOPED_TRACE(kind);
    Bound b(Settings(kind, 4, 4), image);
    TestImage dst = Float(4, 4, 1, [](int, int, int) { return -5.0f; });
    const RaxRect r{1, 0, 8, 8};
    ASSERT_THAT(b.session->GetNormalizedImage(&r, &dst.img, 4, 4), IsStatus(NO_ERRORS));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(At(dst, x, y), Glyph(1 + 2 * x, 2 * y));
    EXPECT_THAT(b.session->GetNormalizedImage(&r, &dst.img, 5, 4), IsStatus(BAD_ARGS));
  }
  // Every other kind answers NOT_IMPLEMENTED for the normalised image.
  for (int kind : {ST, GVB, PL, SST, SHVL, CV, GVPH}) {
    Bound b(Settings(kind, 4, 4), image);
    const RaxRect r{0, 0, 8, 8};
    TestImage dst = Float(4, 4, 1, [](int, int, int) { return 0.0f; });
    EXPECT_THAT(b.session->GetNormalizedImage(&r, &dst.img, 4, 4), IsStatus(NOT_IMPLEMENTED))
        << kind;
  }
}

// ---------------------------------------------------------------------------
// Binding and rectangles, every kind

TEST(FeatureSessions, BindAndRectangleErrors) {
  // Each kind runs the same sequence: compute with nothing bound, a null bind, a good bind and
  // compute, a rectangle reaching past the 12 x 12 image, layout 2, and a refused UINT8 bind
  // followed by a compute that must match the first result.
  TestImage image = GlyphImage(12, 12);
  TestImage u8 = TestImage::Filled(TYP_UINT8, 12, 12, 3, 0, 0);
  for (int kind = 0; kind <= 8; ++kind) {
    SCOPED_TRACE(kind);
    auto engine = CreateFeatureComputingEngine(Settings(kind, 4, 4));
    auto session = engine->CreateSession();
    std::vector<float> v;
    const RaxRect inside{0, 0, 8, 8}, outside{6, 6, 8, 8};
    // SHVL reports the missing image or rectangle as INTERNAL_ERROR, every other kind as BAD_ARGS.
    const RaxErr lost = kind == SHVL ? INTERNAL_ERROR : BAD_ARGS;
    EXPECT_THAT(session->ComputeFeatures(&inside, &v, 0), IsStatus(lost));  // nothing bound
    EXPECT_THAT(session->BindImage(nullptr), IsStatus(BAD_ARGS));
    ASSERT_THAT(session->BindImage(&image.img), IsStatus(NO_ERRORS));
    std::vector<float> first;
    ASSERT_THAT(session->ComputeFeatures(&inside, &first, 0), IsStatus(NO_ERRORS));
    EXPECT_THAT(session->ComputeFeatures(&outside, &v, 0), IsStatus(lost));
    EXPECT_THAT(session->ComputeFeatures(&inside, &v, 2), IsStatus(NOT_IMPLEMENTED));
    // A refused bind keeps the earlier working images.
    EXPECT_THAT(session->BindImage(&u8.img), IsStatus(BAD_ARGS));
    ASSERT_THAT(session->ComputeFeatures(&inside, &v, 0), IsStatus(NO_ERRORS));
    EXPECT_EQ(v, first);
  }
}

// ---------------------------------------------------------------------------
// Gradient engines

TEST(GradientEngines, STCropsTheTensorOfTheGreyImage) {
  // ST is checked against StructureTensorImage1 run on the whole image with sigmas 1, 1, the flag
  // true and BO_SYMMETRIC.
  TestImage image = TestImage::Random(TYP_REAL32, 14, 12, 1, 4, 21);
  Message m = Settings(ST, 3, 3);
  Bound b(m, image);
  std::vector<float> v;
  const RaxRect r{2, 3, 9, 9};
  ASSERT_THAT(b.Compute(r, &v), IsStatus(NO_ERRORS));
  // The tensor of the whole image, by the image operation itself.
  TestImage xx = Float(14, 12, 1, [](int, int, int) { return 0.0f; });
  TestImage xy = TestImage::Like(xx), yy = TestImage::Like(xx);
  StructureTensorImages j{&xx.img, &xy.img, &yy.img};
  ASSERT_THAT(StructureTensorImage1(&j, &image.img, 1.0, 1.0, true, BO_SYMMETRIC),
              IsStatus(NO_ERRORS));
  // A 9 -> 3 shrink takes the middle pixel of every three.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // The 9 x 9 rectangle shrunk to 3 x 3 picks columns and rows 1, 4 and 7, offset by the
      // rectangle's corner; the three channels are xx, xy and yy in that order.
      const int sx = r.x + 3 * x + 1, sy = r.y + 3 * y + 1;
      EXPECT_EQ(v[(y * 3 + x) * 3 + 0], At(xx, sx, sy));
      EXPECT_EQ(v[(y * 3 + x) * 3 + 1], At(xy, sx, sy));
      EXPECT_EQ(v[(y * 3 + x) * 3 + 2], At(yy, sx, sy));
    }
  std::vector<float> planar;
  ASSERT_THAT(b.Compute(r, &planar, 1), IsStatus(NO_ERRORS));
  // Planar layout stores the 9 cells of each channel in turn, so planar[c * 9 + k] is interleaved
  // v[k * 3 + c].
  for (int k = 0; k < 9; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(planar[c * 9 + k], v[k * 3 + c]);
  EXPECT_THAT(b.Compute({0, 0, 2, 3}, &v), IsStatus(BAD_ARGS));  // smaller than the grid
}

// On a one-channel image SST and ST agree exactly. A colour image whose channel 0 is that grey
// image keeps SST unchanged, since SST reads channel 0 only.
TEST(GradientEngines, SSTFollowsTheFirstChannelAndMatchesSTOnGrey) {
  TestImage grey = TestImage::Random(TYP_REAL32, 12, 12, 1, 0, 4);
  Bound st(Settings(ST, 4, 4), grey), sst(Settings(SST, 4, 4), grey);
  std::vector<float> a, c;
  ASSERT_THAT(st.Compute({0, 0, 12, 12}, &a), IsStatus(NO_ERRORS));
  ASSERT_THAT(sst.Compute({0, 0, 12, 12}, &c), IsStatus(NO_ERRORS));
  EXPECT_EQ(a, c);
  TestImage colour = Float(12, 12, 3, [&](int x, int y, int ch) {
    return ch == 0 ? At(grey, x, y) : float(x * y * ch) * 0.01f;
  });
  Bound sst3(Settings(SST, 4, 4), colour), st3(Settings(ST, 4, 4), colour);
  ASSERT_THAT(sst3.Compute({0, 0, 12, 12}, &c), IsStatus(NO_ERRORS));
  EXPECT_EQ(a, c);
  ASSERT_THAT(st3.Compute({0, 0, 12, 12}, &c), IsStatus(NO_ERRORS));
  EXPECT_NE(a, c);  // ST averages the channels first
}

TEST(GradientEngines, SHVLSeparatesVerticalAndHorizontalStrokes) {
  // Stripes two pixels wide that alternate along x (vertical) or along y (horizontal).
  TestImage vertical = Float(16, 16, 1, [](int x, int, int) { return float((x / 2) % 2); });
  TestImage horizontal = Float(16, 16, 1, [](int, int y, int) { return float((y / 2) % 2); });
  struct Case {
    const TestImage* image;
    int live, dead;
  };
  // live is the channel that must respond to the stripes and dead the one that must stay exactly
  // zero: channel 0 for vertical stripes, channel 1 for horizontal ones.
  const Case cases[] = {{&vertical, 0, 1}, {&horizontal, 1, 0}};
  for (const Case& c : cases) {
    Bound b(Settings(SHVL, 4, 4), *c.image);  // normalised to 8 x 8
    std::vector<float> v;
    ASSERT_THAT(b.Compute({0, 0, 16, 16}, &v), IsStatus(NO_ERRORS));
    ASSERT_EQ(v.size(), 32u);
    float live = 0, dead = 0;
    for (int k = 0; k < 16; ++k) {
      live += v[2 * k + c.live];
      dead += std::fabs(v[2 * k + c.dead]);
    }
    EXPECT_GT(live, 1.0f);
    EXPECT_EQ(dead, 0.0f);
  }
  // A normalised width of 3, below the grid width 4, is accepted by the factory but fails with
  // INTERNAL_ERROR when computing.
  Message small = Settings(SHVL, 4, 4);
  small.set_normalized_width(3);
  Bound s(small, vertical);
  std::vector<float> v;
  EXPECT_THAT(s.Compute({0, 0, 16, 16}, &v), IsStatus(INTERNAL_ERROR));
  // Any rectangle inside the image is scaled to the normalised size first.
  Bound any(Settings(SHVL, 4, 4), vertical);
  // A 2 x 1 rectangle, smaller than the grid, is accepted because SHVL scales it to the normalised
  // size first.
  EXPECT_THAT(any.Compute({3, 3, 2, 1}, &v), IsStatus(NO_ERRORS));
}

}  // namespace
