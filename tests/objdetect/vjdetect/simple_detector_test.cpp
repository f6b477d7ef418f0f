/*
 * Unit tests for VJDetector, RandomDetector and the RaxImgPool they scan from. A detector is set
 * up by Init from a tokenized description, resized by SetScale, and scans with Detect. VJDetector
 * must first register its images in a pool. The pool runs each registered producer when SetImage
 * is given a picture. The tests cover the window and step values after Init and SetScale, refused
 * inputs, and the exact detections of a run.
 */
#include "objdetect/vjdetect/simple_detector.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objdetect/vjdetect/description_tokenizer.h"
#include "objdetect/vjdetect/rax_img_pool.h"
#include "tests/objdetect/vjdetect/vj_reference.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// Runs Init on the text after the kind's name.
RaxErr InitFrom(ISimpleDetector& d, const std::string& text, int w, int h, int sx, int sy,
                double threshold) {
  // Gives the tokenizer a NUL-terminated char buffer that lives through the Init call.
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  DescriptionTokenizer t(copy.data());
  return d.Init(&t, w, h, sx, sy, threshold);
}

// Base 6 x 4: one rectangle reaching x = 6 and the header's height 4.
const char kCascade6x4[] = "c w 3 h 4 s 1 st k 1 w v 2 r 1 -1 1 2 1 4 2 1";

TEST(VJDetector, InitRaisesTheWindowToTheCascadeAndRescalesIt) {
  struct Case {
    const char* name;
    int w, h, sx, sy;
    int window_w, window_h, step_x, step_y, rect_x, rect_w;
  };
  // The cascade's base window is 6 x 4. A smaller request is raised to it, and steps below 1
  // become 1. 12 x 8 doubles the rectangle from x 2 and width 4 to x 4 and width 8; 9 x 4 scales
  // only x by 1.5, giving x 3 and width 6.
  const Case kCases[] = {
      {"smaller window raised", 2, 0, 0, 1, 6, 4, 1, 1, 2, 4},
      {"doubled window", 12, 8, 3, -5, 12, 8, 3, 1, 4, 8},
      {"width only", 9, 4, 2, 2, 9, 4, 2, 2, 3, 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VJDetector d;
    ASSERT_THAT(InitFrom(d, kCascade6x4, c.w, c.h, c.sx, c.sy, 0.0), IsStatus(NO_ERRORS));
    EXPECT_EQ(d.scaled_width(), c.window_w);
    EXPECT_EQ(d.scaled_height(), c.window_h);
    EXPECT_EQ(d.scaled_step_x(), c.step_x);
    EXPECT_EQ(d.scaled_step_y(), c.step_y);
    // Init rescales the stored rectangles in place, and the cascade's width follows the window.
    const VjRect& r = d.cascade().stages()[0].weak()[0].rects()[0];
    EXPECT_EQ(r.x, c.rect_x);
    EXPECT_EQ(r.width, c.rect_w);
    EXPECT_EQ(d.cascade().GetWidth(), c.window_w);
  }
}

TEST(VJDetector, InitRefusesCascadesItCannotScan) {
  struct Case {
    const char* name;
    const char* text;
    int w;
  };
  const Case kCases[] = {
      {"no token", "", 0},
      {"zero width", "c w 0 h 4 s 0", 0},
      {"zero height", "c w 4 h 0 s 0", 0},
      {"negative offset", "c w 4 h 4 s 1 st k 1 w v 1 r 1 1 -1 0 2 2 1", 0},
      {"negative count", "c w 4 h 4 s -2", 0},
      // The rectangle's far edge leaves 32 bits once scaled to the window.
      {"rescale overflow", "c w 1 h 1 s 1 st k 1 w v 1 r 1 1 1 0 1 1 1", 2147483647},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VJDetector d;
    EXPECT_THAT(InitFrom(d, c.text, c.w, 0, 1, 1, 0.0), IsStatus(INTERNAL_ERROR));
  }
  VJDetector d;
  // A null tokenizer is refused like a bad description.
  EXPECT_THAT(d.Init(nullptr, 0, 0, 1, 1, 0.0), IsStatus(INTERNAL_ERROR));
}

TEST(VJDetector, SetScaleStartsFromTheUnscaledWindowEachTime) {
  VJDetector d;
  ASSERT_THAT(InitFrom(d, kCascade6x4, 12, 8, 5, 3, 0.0), IsStatus(NO_ERRORS));
  // Factors apply to the 12 x 8 window from Init, not the current one: 12 x 0.5 = 6 and 8 x 0.75 =
  // 6. The later scale of 1.0 returns exactly to 12 x 8, so the factors do not compound.
  ASSERT_THAT(d.SetScale(0.5, 0.75), IsStatus(NO_ERRORS));
  EXPECT_EQ(d.scaled_width(), 6);
  EXPECT_EQ(d.scaled_height(), 6);
  EXPECT_EQ(d.scaled_step_x(), 3);  // trunc(5 x 0.5 + 0.5)
  EXPECT_EQ(d.scaled_step_y(), 2);  // trunc(3 x 0.75 + 0.5)
  EXPECT_EQ(d.cascade().GetWidth(), 6);
  ASSERT_THAT(d.SetScale(1.0, 1.0), IsStatus(NO_ERRORS));
  EXPECT_EQ(d.scaled_width(), 12);
  EXPECT_EQ(d.scaled_height(), 8);
  EXPECT_EQ(d.scaled_step_x(), 5);

  // Below the cascade as loaded, or a factor not above 0: refused, nothing changes.
  EXPECT_THAT(d.SetScale(0.4, 1.0), IsStatus(BAD_ARGS));
  EXPECT_THAT(d.SetScale(1.0, 0.4), IsStatus(BAD_ARGS));
  EXPECT_THAT(d.SetScale(0.0, 1.0), IsStatus(BAD_ARGS));
  EXPECT_THAT(d.SetScale(1.0, -2.0), IsStatus(BAD_ARGS));
  EXPECT_EQ(d.scaled_width(), 12);
  EXPECT_EQ(d.cascade().GetWidth(), 12);
}

TEST(VJDetector, DetectNeedsTheIntegralInItsPool) {
  VJDetector d;
  // A threshold of -2.0 lets every window pass, so the count below depends only on the scan
  // positions.
  ASSERT_THAT(InitFrom(d, kCascade6x4, 0, 0, 1, 1, -2.0), IsStatus(NO_ERRORS));
  RaxImgPool pool;
  std::vector<ObjectDetection> records;
  // Before RegisterImages the pool lacks the integral, so Detect fails.
  EXPECT_THAT(d.Detect(records, &pool), IsStatus(INTERNAL_ERROR));
  EXPECT_THAT(d.RegisterImages(nullptr), IsStatus(BAD_ARGS));
  ASSERT_THAT(d.RegisterImages(&pool), IsStatus(NO_ERRORS));
  TestImage picture = TestImage::Random(TYP_UINT8, 9, 7, 1);
  ASSERT_THAT(pool.SetImage(&picture.img), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Detect(records, &pool), IsStatus(NO_ERRORS));
  EXPECT_EQ(records.size(), 2u * 2u);  // x < 9 - 6 - 1, y < 7 - 4 - 1
}

RaxErr CountingProducer(RaxImg*, const RaxImg*);
RaxErr FailingProducer(RaxImg*, const RaxImg*) { return NOT_IMPLEMENTED; }
// Counts runs of CountingProducer; the test resets it just before SetImage.
int g_calls = 0;
RaxErr CountingProducer(RaxImg*, const RaxImg*) {
  ++g_calls;
  return NO_ERRORS;
}

TEST(RaxImgPool, FirstProducerOfANameStays) {
  RaxImgPool pool;
  EXPECT_THAT(pool.RegisterImage(nullptr, "a"), IsStatus(BAD_ARGS));
  EXPECT_THAT(pool.RegisterImage(CountingProducer, nullptr), IsStatus(BAD_ARGS));
  EXPECT_THAT(pool.RegisterImage(CountingProducer, ""), IsStatus(BAD_ARGS));
  EXPECT_EQ(pool.GetSourceImage().pScan0, nullptr);
  // Registering a name that is taken succeeds, but the first producer stays: SetImage runs
  // CountingProducer once and FailingProducer not at all.
  ASSERT_THAT(pool.RegisterImage(CountingProducer, "a"), IsStatus(NO_ERRORS));
  ASSERT_THAT(pool.RegisterImage(FailingProducer, "a"), IsStatus(NO_ERRORS));
  TestImage picture = TestImage::Random(TYP_UINT8, 3, 3, 1);
  EXPECT_THAT(pool.SetImage(nullptr), IsStatus(BAD_ARGS));
  g_calls = 0;
  ASSERT_THAT(pool.SetImage(&picture.img), IsStatus(NO_ERRORS));
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(pool.GetSourceImage().pScan0, picture.img.pScan0);
  EXPECT_NE(pool.GetImage("a"), nullptr);
  EXPECT_EQ(pool.GetImage("b"), nullptr);
  EXPECT_EQ(pool.GetImage(""), nullptr);
  ASSERT_THAT(pool.RegisterImage(FailingProducer, "b"), IsStatus(NO_ERRORS));
  // A failing producer under a new name makes the next SetImage fail.
  EXPECT_THAT(pool.SetImage(&picture.img), IsStatus(INTERNAL_ERROR));
}

TEST(RandomDetector, InitReadsItsWindowAndArgumentsOverrideIt) {
  struct Case {
    const char* name;
    const char* text;
    int w, h, sx, sy;
    int expect_w, expect_h, expect_sx, expect_sy;
  };
  // Positive arguments override values read from the text. Steps below 1 become 1, and a value
  // missing from the text stays 0.
  const Case kCases[] = {
      {"read values", "w 7 h 9 sx 3 sy 2", 0, 0, 0, 0, 7, 9, 3, 2},
      {"steps below 1 become 1", "w 7 h 9 sx 0 sy -4", 0, -1, 0, 0, 7, 9, 1, 1},
      {"positive arguments win", "w 7 h 9 sx 3 sy 2", 5, 6, 4, 1, 5, 6, 4, 1},
      {"text ends early", "w 7", 0, 0, 0, 0, 7, 0, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RandomDetector d;
    ASSERT_THAT(InitFrom(d, c.text, c.w, c.h, c.sx, c.sy, 0.0), IsStatus(NO_ERRORS));
    EXPECT_EQ(d.width(), c.expect_w);
    EXPECT_EQ(d.height(), c.expect_h);
    EXPECT_EQ(d.step_x(), c.expect_sx);
    EXPECT_EQ(d.step_y(), c.expect_sy);
    EXPECT_EQ(d.scaled_width(), c.expect_w);
  }
  RandomDetector d;
  // Empty text or a null tokenizer gives FILE_ERROR here, unlike VJDetector's INTERNAL_ERROR.
  EXPECT_THAT(InitFrom(d, "", 1, 1, 1, 1, 0.0), IsStatus(FILE_ERROR));
  EXPECT_THAT(d.Init(nullptr, 1, 1, 1, 1, 0.0), IsStatus(FILE_ERROR));
}

TEST(RandomDetector, SetScaleRoundsAndKeepsAtLeastOne) {
  RandomDetector d;
  ASSERT_THAT(InitFrom(d, "w 7 h 9 sx 3 sy 1", 0, 0, 0, 0, 0.0), IsStatus(NO_ERRORS));
  // Width 7 x 0.5 = 3.5 becomes 4, and height 9 x 0.1 = 0.9 becomes 1. Step 3 x 0.5 = 1.5 becomes
  // 2, and step 1 x 0.1 = 0.1 becomes 0.6, truncates to 0 and is held at 1.
  ASSERT_THAT(d.SetScale(0.5, 0.1), IsStatus(NO_ERRORS));
  EXPECT_EQ(d.scaled_width(), 4);   // trunc(3.5 + 0.5)
  EXPECT_EQ(d.scaled_height(), 1);  // trunc(0.9 + 0.5)
  EXPECT_EQ(d.scaled_step_x(), 2);
  EXPECT_EQ(d.scaled_step_y(), 1);  // trunc(0.6) = 0, kept at 1
  EXPECT_THAT(d.SetScale(0.0, 1.0), IsStatus(BAD_ARGS));
  EXPECT_THAT(d.SetScale(1.0, -1.0), IsStatus(BAD_ARGS));
}

TEST(RandomDetector, DrawsFromItsOwnSeededGenerator) {
  struct Case {
    double threshold;
  };
  // Scores lie in [-1, 1], so a threshold of 1.0 keeps nothing and -1.5 keeps every window.
  const Case kCases[] = {{0.2}, {-0.7}, {1.0}, {-1.5}};
  TestImage picture = TestImage::Random(TYP_UINT16, 10, 6, 2);  // any type: no integral
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.threshold);
    RandomDetector d;
    ASSERT_THAT(InitFrom(d, "w 3 h 2 sx 2 sy 1", 0, 0, 0, 0, c.threshold), IsStatus(NO_ERRORS));
    RaxImgPool pool;
    std::vector<ObjectDetection> records;
    EXPECT_THAT(d.Detect(records, &pool), IsStatus(INTERNAL_ERROR));  // no picture yet
    ASSERT_THAT(pool.SetImage(&picture.img), IsStatus(NO_ERRORS));
    ASSERT_THAT(d.Detect(records, &pool), IsStatus(NO_ERRORS));

    // The reference draws with mt19937's default seed 5489. The top 15 bits of each output give 0
    // to 32767, mapped onto [-1, 1]. Windows go x outer and y inner, x at 0, 2, 4, 6 and y at 0 to
    // 3, so 16 windows in all.
    std::mt19937 engine(5489u);
    std::vector<ObjectDetection> expected;
    for (int x = 0; x < 10 - 3; x += 2)
      for (int y = 0; y < 6 - 2; ++y) {
        const int r = static_cast<int>(engine() >> 17);
        const double v = (2.0 * r - 32767.0) / 32767.0;
        if (v > c.threshold) expected.push_back({x, y, 3, 2, v - c.threshold, 0});
      }
    EXPECT_EQ(records, expected);
    if (c.threshold >= 1.0) {
      EXPECT_TRUE(records.empty());
    }
    if (c.threshold < -1.0) {
      EXPECT_EQ(records.size(), 4u * 4u);
    }
    // A second scan draws the same numbers: no state is carried over.
    std::vector<ObjectDetection> again;
    // Each Detect restarts the generator from its seed, so a second scan must give identical
    // records.
    ASSERT_THAT(d.Detect(again, &pool), IsStatus(NO_ERRORS));
    EXPECT_EQ(again, records);
  }
}

}  // namespace
