#include "cardreader/card_segmentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/rax_err.h"
#include "tests/support/test_image.h"

namespace {

using vl::cardreader::Band;
using vl::cardreader::CutList;
using vl::cardreader::FindCharacterCuts;
using vl::cardreader::FindStrongestBand;
using vl::cardreader::FindTextBand;
using vl::cardreader::FindTextLines;
using vl::cardreader::FitLineBands;
using vl::cardreader::FitRectsToLine;
using vl::cardreader::ProfileSums;
using vl::cardreader::SegmentCharacters;
using vl::cardreader::ShiftRects;
using vl::cardreader::SlidingSums;
using zv_test::IsStatus;
using zv_test::TestImage;
using Rect = vl::rect2<int>;

TestImage Light(int width, int height, uint8_t value = 220) {
  return TestImage::Filled(TYP_UINT8, width, height, 1, /*pad=*/5, value);
}

// Dark glyph texture: alternating dark and light rows over the columns
// [x0, x1) and rows [y0, y1), so every glyph has edges both ways.
void DrawGlyph(TestImage& image, int x0, int x1, int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      image.Set<uint8_t>(x, y, 0, ((y - y0) % 2 == 0) != ((x - x0) % 3 == 0) ? 30 : 200);
}

// ---- ProfileSums ----------------------------------------------------------

TEST(ProfileSums, ClipsAtTheQuantileLevelAlongRowsOrColumns) {
  // A 10 x 10 image of 0s with some 200s and 255s, placed unevenly so that
  // row and column sums differ.
  struct Case {
    const char* name;
    int count255, count200;
    double quantile;
    int level;  // expected clip level
  };
  const Case cases[] = {
      {"255s alone make 5%", 5, 10, 0.95, 254},
      {"255s and 200s make 5%", 3, 4, 0.95, 199},
      {"quantile 1 clips nothing", 5, 10, 1.0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage image = TestImage::Filled(TYP_UINT8, 10, 10, 1, 3, 0);
    for (int k = 0; k < c.count255; ++k) image.Set<uint8_t>(k, k / 2, 0, 255);
    for (int k = 0; k < c.count200; ++k) image.Set<uint8_t>(9 - k % 4, 5 + k / 4, 0, 200);
    for (bool transposed : {false, true}) {
      SCOPED_TRACE(transposed ? "columns" : "rows");
      std::vector<float> expected(10, 0.0f);
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
          expected[size_t(transposed ? x : y)] +=
              float(std::min<int>(c.level, image.At<uint8_t>(x, y)));
      std::vector<float> profile;
      ASSERT_THAT(ProfileSums(image.img, profile, transposed, c.quantile), IsStatus(NO_ERRORS));
      EXPECT_EQ(profile, expected);
    }
  }
}

TEST(ProfileSums, RefusesOtherElementTypes) {
  std::vector<float> profile{1.0f};
  const TestImage wide = TestImage::Filled(TYP_UINT16, 4, 4, 1, 0, 1);
  const TestImage real = TestImage::Filled(TYP_REAL32, 4, 4, 1, 0, 0);
  for (const TestImage* image : {&wide, &real})
    for (bool transposed : {false, true}) {
      EXPECT_THAT(ProfileSums(image->img, profile, transposed, 0.95), IsStatus(BAD_ARGS));
      EXPECT_EQ(profile, std::vector<float>{1.0f});
    }
}

// ---- FindStrongestBand, FindTextBand ---------------------------------------

TEST(FindStrongestBand, ShiftsABandThatFallsOffTheTop) {
  // a = 10, m = 0.2: e = 2, inner height d = 6. The densest window ends at
  // 4 (the 5.0 at the end never enters the running sum): inner band
  // [-1, 5), widened to [-3, 7), moved down to [0, 10).
  std::vector<float> v(20, 0.0f);
  v[3] = 0.5f;
  v[4] = 1.0f;
  v[15] = 0.5f;
  v[19] = 5.0f;
  int top = -7;
  int bottom = -7;
  double contrast = 0;
  EXPECT_EQ(FindStrongestBand(v, 10, 0.2, top, bottom, &contrast), -3);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 10);
  // Inner mean 1.5 / 6; outside: nothing above, v[5..20) sums 5.5 over 14.
  EXPECT_DOUBLE_EQ(contrast, (1.5 / 6 - 5.5 / 14 + 1) / 2);
}

TEST(FindStrongestBand, ShiftsABandThatFallsOffTheBottomAndKeepsInnerOnes) {
  struct Case {
    int peak;
    int start, top, bottom;
  };
  // a = 10, m = 0.2 on 20 values with one peak: the window first reaching
  // the peak ends just past it.
  const Case cases[] = {
      {10, 3, 3, 13},    // inner [5, 11) widened to [3, 13): inside
      {17, 10, 10, 20},  // inner [12, 18) widened to [10, 20): touches the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peak);
    std::vector<float> v(20, 0.0f);
    v[size_t(c.peak)] = 1.0f;
    int top = 0;
    int bottom = 0;
    EXPECT_EQ(FindStrongestBand(v, 10, 0.2, top, bottom, nullptr), c.start);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(bottom, c.bottom);
  }
  // The widened band passes the end: moved up to end at n.
  std::vector<float> v(12, 0.0f);
  v[10] = 1.0f;
  int top = 0;
  int bottom = 0;
  EXPECT_EQ(FindStrongestBand(v, 10, 0.2, top, bottom, nullptr), 3);
  EXPECT_EQ(top, 2);
  EXPECT_EQ(bottom, 12);
}

TEST(FindTextBand, FindsTheTexturedRows) {
  TestImage image = Light(60, 40);
  DrawGlyph(image, 5, 55, 14, 26);
  int top = 0;
  int bottom = 0;
  double contrast = 0;
  // a = 16, m = 0.125: e = 2, inner height 12.
  ASSERT_THAT(FindTextBand(image.img, 16, 0.125, top, bottom, &contrast), IsStatus(NO_ERRORS));
  EXPECT_EQ(top, 12);
  EXPECT_EQ(bottom, 28);
  EXPECT_GT(contrast, 0.9);
}

TEST(FindTextBand, RefusesBandsWithoutInnerRowsAndShortImages) {
  const TestImage image = Light(20, 10);
  struct Case {
    const char* name;
    int a;
    double margin;
  };
  const Case cases[] = {
      {"inner height 0", 4, 0.5},
      {"negative height", -3, 0.0},
      {"profile as long as the inner band", 10, 0.0},
      {"profile shorter than it", 14, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int top = -5;
    int bottom = -5;
    double contrast = -5;
    EXPECT_THAT(FindTextBand(image.img, c.a, c.margin, top, bottom, &contrast), IsStatus(BAD_ARGS));
    EXPECT_EQ(top, -5);
    EXPECT_EQ(contrast, -5);
  }
  int top = 0;
  int bottom = 0;
  EXPECT_THAT(FindTextBand(image.img, 9, 0.0, top, bottom, nullptr), IsStatus(NO_ERRORS));
}

// ---- FindCharacterCuts -----------------------------------------------------

// The best mean of the profile at the cuts after the first, over every cut
// sequence that starts before lo, steps lo..hi and ends from n - lo on.
double BestMeanByBruteForce(const std::vector<float>& p, int lo, int hi) {
  const int n = int(p.size());
  double best = -1e30;
  std::function<void(int, double, int)> walk = [&](int at, double sum, int k) {
    if (k > 0 && at >= n - lo) best = std::max(best, sum / k);
    for (int next = at + lo; next <= std::min(at + hi, n - 1); ++next)
      walk(next, sum + p[size_t(next)], k + 1);
  };
  for (int start = 0; start < std::min(lo, n); ++start) walk(start, 0.0, 0);
  return best;
}

// Valid chain: first cut before lo, steps lo..hi, last cut from n - lo on,
// accumulated values the running sums of the profile.
void ExpectValidChain(const CutList& cuts, const std::vector<float>& p, int lo, int hi) {
  const int n = int(p.size());
  ASSERT_GE(cuts.size(), 2u);
  EXPECT_LT(cuts.front().first, lo);
  EXPECT_EQ(cuts.front().second, 0.0f);
  EXPECT_GE(cuts.back().first, n - lo);
  float sum = 0.0f;
  for (size_t k = 1; k < cuts.size(); ++k) {
    const int step = cuts[k].first - cuts[k - 1].first;
    EXPECT_GE(step, lo);
    EXPECT_LE(step, hi);
    sum += p[size_t(cuts[k].first)];
    EXPECT_FLOAT_EQ(cuts[k].second, sum);
  }
}

TEST(FindCharacterCuts, ReachesTheBestMeanOnHandMadeProfiles) {
  struct Case {
    const char* name;
    std::vector<float> p;
    int lo, hi;
  };
  const Case cases[] = {
      {"regular gaps",
       {0.9f, 0.1f, 0.0f, 1.0f, 0.2f, 0.1f, 0.9f, 0.0f, 0.1f, 0.8f, 0.1f, 1.0f},
       2,
       4},
      {"uneven gaps",
       {0.2f, 1.0f, 0.0f, 0.1f, 0.0f, 0.9f, 0.3f, 0.0f, 0.0f, 1.0f, 0.2f, 0.1f, 0.0f, 0.7f},
       3,
       5},
      {"one step", {0.0f, 0.5f, 0.0f, 1.0f, 0.0f}, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutList cuts;
    FindCharacterCuts(cuts, c.p, c.lo, c.hi);
    ExpectValidChain(cuts, c.p, c.lo, c.hi);
    const double mean = double(cuts.back().second) / double(cuts.size() - 1);
    EXPECT_NEAR(mean, BestMeanByBruteForce(c.p, c.lo, c.hi), 1e-6);
  }
}

TEST(FindCharacterCuts, BreaksTiesTowardTheFirstPredecessorAndTheFirstEnd) {
  // Flat profile, lo = 2, hi = 3, n = 7: every chain has mean 1. Positions
  // 2 and 3 come from 0 (first of 0, 1), 4 from 1, 5 from 2, 6 from 3. The
  // first end from 5 on wins: 0, 2, 5. Last-on-ties would give 1, 3, 5.
  const std::vector<float> flat(7, 1.0f);
  CutList cuts;
  FindCharacterCuts(cuts, flat, 2, 3);
  EXPECT_EQ(cuts, (CutList{{0, 0.0f}, {2, 1.0f}, {5, 2.0f}}));
}

TEST(FindCharacterCuts, GivesNothingWithoutAnEndOrForBadDistances) {
  struct Case {
    const char* name;
    size_t n;
    int lo, hi;
  };
  const Case cases[] = {
      {"profile as long as lo", 4, 4, 6}, {"profile shorter than lo", 3, 4, 6},
      {"empty profile", 0, 1, 2},         {"lo 0", 8, 0, 3},
      {"hi below lo", 8, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutList cuts{{1, 1.0f}};
    FindCharacterCuts(cuts, std::vector<float>(c.n, 1.0f), c.lo, c.hi);
    EXPECT_TRUE(cuts.empty());
  }
}

// ---- SegmentCharacters -----------------------------------------------------

TEST(SegmentCharacters, CutsInTheGapsBetweenGlyphs) {
  // A line at (10, 4) of 60 x 16 in a larger image: six gaps of 4 columns
  // (line columns 0, 10, 20, ...) around five glyphs of 6 columns.
  TestImage image = Light(80, 24);
  for (int g = 0; g < 5; ++g) DrawGlyph(image, 10 + 4 + 10 * g, 10 + 10 + 10 * g, 6, 18);
  // A glyph outside the line must not matter.
  DrawGlyph(image, 0, 10, 0, 24);
  const Rect line(10, 4, 54, 16);
  std::vector<Rect> rects{Rect(1, 2, 3, 4)};
  double score = -1;
  ASSERT_THAT(SegmentCharacters(image.img, rects, line, 7, 13, 1.0, &score), IsStatus(NO_ERRORS));
  ASSERT_EQ(rects.size(), 6u);  // appended after the one already there
  EXPECT_EQ(rects[0], Rect(1, 2, 3, 4));
  for (size_t k = 1; k < rects.size(); ++k) {
    SCOPED_TRACE(k);
    const Rect& r = rects[k];
    const int glyph = int(k) - 1;  // enclosed by this rectangle
    const int gap_left = 10 + 10 * glyph;
    EXPECT_GE(r.x, gap_left);
    EXPECT_LT(r.x, gap_left + 4);
    EXPECT_GE(r.x + r.width, gap_left + 10);
    EXPECT_LT(r.x + r.width, gap_left + 14);
    EXPECT_EQ(r.y, 4);
    EXPECT_EQ(r.height, 16);
    if (k > 1) {
      EXPECT_EQ(r.x, rects[k - 1].x + rects[k - 1].width);
    }
  }
  // Gaps normalise to about 1: the mean at the cuts is close to it.
  EXPECT_GT(score, 0.5 * 5 / 6);
  EXPECT_LE(score, 5.0 / 6 + 1e-6);
}

TEST(SegmentCharacters, FailsWithoutCutsOrWithBadArguments) {
  TestImage image = Light(40, 12);
  DrawGlyph(image, 3, 9, 2, 10);
  struct Case {
    const char* name;
    Rect line;
    int lo, hi;
    int status;
  };
  const Case cases[] = {
      {"line narrower than lo", Rect(0, 0, 6, 12), 7, 10, INTERNAL_ERROR},
      {"line as wide as lo", Rect(0, 0, 7, 12), 7, 10, INTERNAL_ERROR},
      {"lo 0", Rect(0, 0, 40, 12), 0, 10, BAD_ARGS},
      {"hi below lo", Rect(0, 0, 40, 12), 7, 6, BAD_ARGS},
      {"line outside the image", Rect(30, 0, 20, 12), 3, 6, BAD_ARGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Rect> rects;
    double score = -3;
    EXPECT_THAT(SegmentCharacters(image.img, rects, c.line, c.lo, c.hi, 1.0, &score),
                IsStatus(c.status));
    EXPECT_TRUE(rects.empty());
    EXPECT_EQ(score, -3);
  }
}

// ---- SlidingSums, FitLineBands, FindTextLines -------------------------------

TEST(SlidingSums, SumsEveryWindow) {
  const std::vector<float> p{1, 2, 3, 4, 5};
  std::vector<float> sums(3);
  SlidingSums(sums, p, 2);
  EXPECT_EQ(sums, (std::vector<float>{3, 5, 7}));
}

TEST(FitLineBands, LaterPitchAndStartWinTies) {
  // Flat: every candidate scores alike. p0 = 10, m = 0.1: e = 1, d = 8,
  // pitches 10..12; at 12 the starts run while s < 32 - 24, so 7 wins.
  std::vector<Band> bands{{1, 2}};
  FitLineBands(std::vector<float>(40, 0.5f), bands, 10, 0.1, 3);
  EXPECT_EQ(bands, (std::vector<Band>{{6, 16}, {18, 28}, {30, 40}}));
}

TEST(FitLineBands, FollowsThePeaksAndPenalisesInkInTheGaps) {
  // Three lines of 8 at pitch 11 starting at 3: the inner bands cover them
  // exactly, the gaps hold nothing.
  std::vector<float> p(40, 0.0f);
  for (int j = 0; j < 3; ++j)
    for (int r = 0; r < 8; ++r) p[size_t(3 + 11 * j + r)] = 1.0f;
  std::vector<Band> bands;
  FitLineBands(p, bands, 10, 0.1, 3);
  EXPECT_EQ(bands, (std::vector<Band>{{2, 12}, {13, 23}, {24, 34}}));
}

TEST(FitLineBands, GivesNoBandsWhenTheProfileIsTooShort) {
  std::vector<Band> bands{{1, 2}};
  // d = 8: three lines need n - d > 2 * 10.
  FitLineBands(std::vector<float>(28, 1.0f), bands, 10, 0.1, 3);
  EXPECT_TRUE(bands.empty());
  FitLineBands(std::vector<float>(29, 1.0f), bands, 10, 0.1, 3);
  EXPECT_EQ(bands.size(), 3u);
  FitLineBands(std::vector<float>(29, 1.0f), bands, 10, 0.5, 3);  // d = 0
  EXPECT_TRUE(bands.empty());
}

TEST(FindTextLines, FindsThreeDrawnTextRows) {
  // Rows of glyphs 30 high at pitch 40 from y = 10; font 12 x 40.
  TestImage zone = Light(300, 135);
  for (int j = 0; j < 3; ++j)
    for (int x = 10; x < 250; x += 14) DrawGlyph(zone, x, x + 9, 10 + 40 * j, 40 + 40 * j);
  std::vector<Rect> lines{Rect(1, 1, 1, 1)};
  ASSERT_THAT(FindTextLines(zone.img, lines, 12, 40, 0.125), IsStatus(NO_ERRORS));
  ASSERT_EQ(lines.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(lines[size_t(j)].x, 0);
    EXPECT_EQ(lines[size_t(j)].width, 300);
    EXPECT_LE(lines[size_t(j)].y, 10 + 40 * j);
    EXPECT_GE(lines[size_t(j)].y + lines[size_t(j)].height, 40 + 40 * j);
  }
}

TEST(FindTextLines, RefusesAZoneTooNarrowForItsFont) {
  const TestImage zone = Light(37, 135);
  std::vector<Rect> lines{Rect(1, 1, 1, 1)};
  // 37 - 3 * 12 - 1 = 0 columns of edges.
  EXPECT_THAT(FindTextLines(zone.img, lines, 12, 40, 0.125), IsStatus(BAD_ARGS));
  EXPECT_EQ(lines.size(), 1u);
}

// ---- FitRectsToLine, ShiftRects --------------------------------------------

TEST(FitRectsToLine, GivesEveryRectangleTheLinesBand) {
  TestImage image = Light(60, 40);
  DrawGlyph(image, 8, 50, 14, 26);
  // Font height 20, m = 0.1: c = 2. FindTextBand of height 16 at margin
  // 0.05 (no widening) on rows 0..40: the 17-value window first holding
  // rows 14..25 ends at 25, band [10, 26), widened by c to [8, 28).
  std::vector<Rect> rects{Rect(8, 0, 20, 40), Rect(28, 5, 22, 3)};
  ASSERT_THAT(FitRectsToLine(image.img, rects, 20, 0.1), IsStatus(NO_ERRORS));
  EXPECT_EQ(rects, (std::vector<Rect>{Rect(8, 8, 20, 20), Rect(28, 8, 22, 20)}));

  std::vector<Rect> none;
  EXPECT_THAT(FitRectsToLine(image.img, none, 20, 0.1), IsStatus(NO_ERRORS));
  // The band search's refusal leaves the rectangles alone.
  std::vector<Rect> flat{Rect(8, 0, 20, 10)};
  EXPECT_THAT(FitRectsToLine(image.img, flat, 20, 0.1), IsStatus(BAD_ARGS));
  EXPECT_EQ(flat[0], Rect(8, 0, 20, 10));
}

TEST(ShiftRects, MovesEveryRectangle) {
  std::vector<Rect> rects{Rect(1, 2, 3, 4), Rect(-5, 6, 7, 8)};
  ShiftRects(rects, vl::pnt2<int>(10, -1));
  EXPECT_EQ(rects, (std::vector<Rect>{Rect(11, 1, 3, 4), Rect(5, 5, 7, 8)}));
}

}  // namespace
