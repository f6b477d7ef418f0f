#include "segmentation/mono_cuts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scripted_ocr_engine.h"
#include "segmentation/common_line_segmentator.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using segm_test::EngineSetting;
using segm_test::Read;
using segm_test::Scripts;
using vl::linesgm::ClassifyBlankCell;
using vl::linesgm::CommonLineSegmentator;
using vl::linesgm::FindCutsForPitch;
using vl::linesgm::LineBand;
using vl::linesgm::MeanCutSpacing;
using vl::linesgm::MonoCuts;
using vl::ocr::OcrString;
using zv_test::Files;
using zv_test::Json;
using zv_test::TestImage;
using Rect = vl::rect2<int>;
using Cuts = std::vector<int32_t>;

CommonLineSegmentator Make(const std::string& settings) {
  Json json(settings);
  return CommonLineSegmentator(json.Root(), Files({}));
}

// ---------------------------------------------------------------------------
// The chain search.

// Every chain that starts in 0 .. min(a, W - 1), steps by a or b and ends
// past W - b after at least one step; the best mean.
void BruteForce(const std::vector<float>& g, int a, int b, const Cuts& chain, double& best,
                bool& found) {
  const int W = static_cast<int>(g.size());
  const int last = chain.back();
  if (chain.size() >= 2 && last > W - b) {
    double sum = 0;
    for (int c : chain) sum += g[size_t(c)];
    const double mean = sum / static_cast<double>(chain.size());
    if (!found || mean > best) best = mean;
    found = true;
  }
  for (int step : {a, b}) {
    if (last + step > W - 1) continue;
    Cuts next = chain;
    next.push_back(last + step);
    BruteForce(g, a, b, next, best, found);
  }
}

TEST(MonoCutsSearch, BestMeanChainMatchesBruteForce) {
  std::mt19937 rng(33);
  for (int trial = 0; trial < 400; ++trial) {
    const int W = 1 + static_cast<int>(rng() % 16);
    const int a = 1 + static_cast<int>(rng() % 5);
    const int b = a + 1;
    std::vector<float> g(static_cast<size_t>(W));
    for (float& v : g) v = static_cast<float>(rng() % 9) / 8.0f;  // exact sums
    SCOPED_TRACE("W " + std::to_string(W) + " a " + std::to_string(a));
    double best = 0;
    bool found = false;
    for (int start = 0; start <= std::min(a, W - 1); ++start)
      BruteForce(g, a, b, Cuts{start}, best, found);

    const auto [cuts, value] = FindCutsForPitch(g, a, b);
    if (!found) {
      EXPECT_TRUE(cuts.empty());
      EXPECT_EQ(value, 0.0);
      continue;
    }
    ASSERT_GE(cuts.size(), 2u);
    EXPECT_EQ(value, best);
    // The cuts are a chain of the kind searched, with that mean.
    EXPECT_LE(cuts[0], std::min(a, W - 1));
    EXPECT_GT(cuts.back(), W - b);
    double sum = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
      sum += g[size_t(cuts[i])];
      if (i > 0) {
        EXPECT_GE(cuts[i] - cuts[i - 1], a);
        EXPECT_LE(cuts[i] - cuts[i - 1], b);
      }
    }
    EXPECT_EQ(sum / static_cast<double>(cuts.size()), value);
  }
}

TEST(MonoCutsSearch, TiesAndEdges) {
  struct Case {
    const char* name;
    std::vector<float> g;
    int a;
    Cuts cuts;
  };
  const Case kCases[] = {
      // Equal means: the first end visited (fewest cuts, leftmost column).
      {"flat, pitch 3", std::vector<float>(10, 0.5f), 3, {3, 7}},
      // Equal sums: the predecessor l - a before l - a - 1.
      {"flat, pitch 2", std::vector<float>(8, 0.5f), 2, {2, 4, 6}},
      {"one column", {1.0f}, 1, {}},
      {"pitch as wide as the profile", std::vector<float>(5, 1.0f), 5, {}},
      {"pitch 0 is not searched", std::vector<float>(5, 1.0f), 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindCutsForPitch(c.g, c.a, c.a + 1).first, c.cuts);
  }
}

TEST(MonoCutsSearch, MeanSpacingDividesByTheCuts) {
  EXPECT_EQ(MeanCutSpacing({}), 0.0);
  EXPECT_EQ(MeanCutSpacing({5}), 0.0);
  EXPECT_EQ(MeanCutSpacing({0, 10}), 5.0);
  EXPECT_DOUBLE_EQ(MeanCutSpacing({0, 10, 20}), 20.0 / 3.0);
}

TEST(MonoCutsSearch, PitchSearchOrderAndFinalCut) {
  const CommonLineSegmentator s = Make("{}");
  // Peaks every 10 columns up to 90 of 98. The chains from 0 and from 10
  // both end on 90 with a mean of 1; the shorter one is met first. The
  // last character runs into the edge (ink half a pitch right of 90), so
  // a cut at 97 closes it.
  std::vector<float> g(98, 0.0f);
  for (int x = 0; x <= 90; x += 10) g[size_t(x)] = 1.0f;
  MonoCuts mono;
  EXPECT_EQ(s.SearchPitch(mono, g, 10, 10, 8, 255), 1.0);
  EXPECT_EQ(mono.cuts, Cuts({10, 20, 30, 40, 50, 60, 70, 80, 90, 97}));
  EXPECT_EQ(mono.pitch, 8u);  // trunc(80 / 9)
  g[94] = 0.5f;  // a gap there: no closing cut
  MonoCuts open;
  s.SearchPitch(open, g, 10, 10, 8, 255);
  EXPECT_EQ(open.cuts, Cuts({10, 20, 30, 40, 50, 60, 70, 80, 90}));

  // A flat profile: every pitch scores the same; the smaller cut list wins.
  const std::vector<float> flat(40, 0.5f);
  Cuts smallest;
  for (int p = 3; p <= 5; ++p) {
    const Cuts cuts = FindCutsForPitch(flat, p, p + 1).first;
    if (smallest.empty() || cuts < smallest) smallest = cuts;
  }
  MonoCuts tie;
  EXPECT_EQ(s.SearchPitch(tie, flat, 3, 5, 2, 255), 0.5);
  EXPECT_EQ(tie.cuts, smallest);

  // Too few cuts at the first pitch ends the search: nothing found.
  MonoCuts none;
  none.pitch = 7;
  EXPECT_EQ(s.SearchPitch(none, flat, 3, 5, 30, 255), 0.0);
  EXPECT_TRUE(none.cuts.empty());
  EXPECT_EQ(none.pitch, 7u);
  // Pitches below 1 are skipped, not divided by.
  MonoCuts low;
  EXPECT_EQ(s.SearchPitch(low, flat, -3, 0, 2, 255), 0.0);
  EXPECT_TRUE(low.cuts.empty());
}

// ---------------------------------------------------------------------------
// Blank cells.

TEST(MonoCutsCells, ClassifyBlankCell) {
  struct Case {
    const char* name;
    std::vector<Rect> ink;
    uint8_t value;
    uint16_t code;
  };
  const Case kCases[] = {
      {"blank", {}, 0, ' '},
      {"a low narrow blob is a dot", {{8, 24, 5, 5}}, 0, '.'},
      {"ink at the threshold counts", {{8, 24, 5, 5}}, 128, '.'},
      {"ink above the threshold does not", {{8, 24, 5, 5}}, 129, ' '},
      {"a speck closes away", {{8, 24, 1, 3}}, 0, ' '},
      {"tall ink", {{8, 5, 5, 24}}, 0, '~'},
      {"wide low ink", {{2, 24, 16, 5}}, 0, '~'},
      {"low ink starting higher", {{8, 14, 5, 5}}, 0, '~'},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage img = TestImage::Filled(TYP_UINT8, 40, 40, 1, 3, 255);
    for (const Rect& r : c.ink)
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) img.Set<uint8_t>(x, y, 0, c.value);
    EXPECT_EQ(ClassifyBlankCell(Rect(0, 0, 20, 30), &img.img, 128), c.code);
  }
  // Rows outside the image hold no ink.
  const TestImage img = TestImage::Filled(TYP_UINT8, 40, 40, 1, 3, 0);
  EXPECT_EQ(ClassifyBlankCell(Rect(0, 40, 20, 10), &img.img, 128), ' ');
}

// ---------------------------------------------------------------------------
// The attempt on drawn lines.

// Ten glyphs at a pitch of 12 on a line 123 wide: the columns x with
// x mod 12 = 1 or 2 are gaps, the others `ink` over the band rows 5..24.
TestImage TenGlyphs(uint8_t ink = 0) {
  TestImage img = TestImage::Filled(TYP_UINT8, 123, 30, 1, 3, 255);
  for (int y = 5; y < 25; ++y)
    for (int x = 0; x < 123; ++x)
      if (x % 12 != 1 && x % 12 != 2) img.Set<uint8_t>(x, y, 0, ink);
  return img;
}

LineBand Band(int threshold) {
  LineBand band;
  band.threshold = threshold;
  band.band = {5, 25};
  return band;
}

TEST(MonoCutsAttempt, TenCharactersAgainstTemplates) {
  const TestImage line = TenGlyphs();
  // H = 20: only the pitch round(20 x 0.6) = 12 is tried.
  const std::string common = R"("font_depth": [0.6, 0.6], "morph_filter": false)";
  const CommonLineSegmentator ten =
      Make(R"({"line_templates": ["0123456789"], )" + common + "}");
  double value = 0;
  const MonoCuts mono = ten.FindMonoCuts(&line.img, value, Band(128));
  ASSERT_EQ(mono.cuts.size(), 11u);
  for (int32_t c : mono.cuts) EXPECT_TRUE(c % 12 == 1 || c % 12 == 2) << c;
  EXPECT_GT(value, 0.99);
  EXPECT_TRUE(mono.positive);
  EXPECT_EQ(mono.min_count, 11);
  EXPECT_EQ(mono.max_count, 11);
  EXPECT_TRUE(ten.AcceptMonoCuts(mono));

  OcrString result;
  double score = -1;
  ASSERT_EQ(ten.RunMonoAttempt(result, score, &line.img, &line.img, Band(128)), 0);
  ASSERT_EQ(result.cells.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(result.cells[i].variants[0].code, '~');
    EXPECT_EQ(result.cells[i].variants[0].confidence, 0.0);
    EXPECT_EQ(result.cells[i].rect.y, 5);
    EXPECT_EQ(result.cells[i].rect.height, 20);
    EXPECT_GE(result.cells[i].rect.x, mono.cuts[i]);
  }
  EXPECT_EQ(score, value);  // no engine: the pitch search's value

  // Nine bytes ask for ten cuts: rejected.
  const CommonLineSegmentator nine = Make(R"({"line_templates": ["012345678"], )" + common + "}");
  result.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{'Q', 1, 0}));
  ASSERT_EQ(nine.RunMonoAttempt(result, score, &line.img, &line.img, Band(128)), 0);
  EXPECT_TRUE(result.cells.empty());
  EXPECT_EQ(score, 0.0);

  // Read by an engine: the geometric mean of the confidences, times 0.75.
  Scripts()["mono"] = [](const RaxImg*) { return Read('A', 0.64); };
  const CommonLineSegmentator read = Make(R"({"line_templates": ["0123456789"], )" + common +
                                          ", " + EngineSetting("mono") + "}");
  ASSERT_EQ(read.RunMonoAttempt(result, score, &line.img, &line.img, Band(128)), 0);
  ASSERT_EQ(result.cells.size(), 10u);
  EXPECT_EQ(result.cells[0].variants[0].code, 'A');
  EXPECT_NEAR(score, 0.64 * 0.75 * value, 1e-12);
}

TEST(MonoCutsAttempt, BlankCellsLeaveEveryOtherSpace) {
  // Light glyphs: no pixel at or below the threshold 100, so every cell is
  // a space. Walking the cells, a space that starts the line or precedes
  // another one goes and the walk steps on, which leaves the 2nd, 4th, 6th
  // and 8th; the trailing one goes too.
  const TestImage line = TenGlyphs(200);
  const CommonLineSegmentator s = Make(R"({"font_depth": [0.6, 0.6], "morph_filter": false,
      "non_ocr_characters": " ", "field_type": "common"})");
  double value = 0;
  const MonoCuts mono = s.FindMonoCuts(&line.img, value, Band(100));
  ASSERT_EQ(mono.cuts.size(), 11u);
  OcrString result;
  double score = 0;
  ASSERT_EQ(s.RunMonoAttempt(result, score, &line.img, &line.img, Band(100)), 0);
  ASSERT_EQ(result.cells.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(result.cells[i].variants[0].code, ' ');
    EXPECT_EQ(result.cells[i].variants[0].confidence, 1.0);
    EXPECT_EQ(result.cells[i].rect.x, mono.cuts[2 * i + 1]);
  }
  EXPECT_EQ(score, value);
}

TEST(MonoCutsAttempt, ZeroFontDepthTriesNoPitch) {
  // The default font_depth [0, 0] gives pitch bounds 0 and 0: nothing is
  // searched, the attempt scores 0.
  const TestImage line = TenGlyphs();
  const CommonLineSegmentator s = Make(R"({"morph_filter": false})");
  OcrString result;
  double score = -1;
  ASSERT_EQ(s.RunMonoAttempt(result, score, &line.img, &line.img, Band(128)), 0);
  EXPECT_TRUE(result.cells.empty());
  EXPECT_EQ(score, 0.0);
}

TEST(MonoCutsAttempt, Errors) {
  const TestImage line = TenGlyphs();
  const CommonLineSegmentator s = Make(R"({"font_depth": [0.6, 0.6]})");
  RaxImg bad{};
  bad.width = -1;
  bad.channels = 1;
  bad.depth = 1;
  double score = 0;
  EXPECT_EQ(zv_test::ErrorOf([&] { s.FindMonoCuts(&bad, score, Band(128)); }),
            "Invalid filtered image!");
  LineBand outside = Band(128);
  outside.band = {20, 40};
  EXPECT_EQ(zv_test::ErrorOf([&] { s.FindMonoCuts(&line.img, score, outside); }),
            "Failed to get image region!");
}

}  // namespace
