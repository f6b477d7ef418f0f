#include "mrz/engine/mrz_segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mrz/engine/detail/mrz_segmentation_steps.h"
#include "tests/mrz/engine/mrz_engine_fixtures.h"
#include "tests/support/test_image.h"

namespace {

using MRZCORE::MrzSegmentationResult;
using MRZCORE::MrzSegmenter;
using MRZCORE::MrzSegmentLayout;
using MRZCORE::SegmentationSettings;
using Cells = std::vector<vl::rect2<int>>;
using mrz_engine_test::kInk;
using mrz_engine_test::kPaper;
using mrz_engine_test::PaperImage;
using zv_test::TestImage;

// The drawn zones: dark blocks on a light ground, one block per character.
// Zone pixels are four working pixels. A block is 12 x 24 pixels and the
// pitch 20, so the working image sees 3 dark and 2 light columns per
// character and 6 rows of text; line tops lie 48 pixels apart.
constexpr int kZoom = 4;
constexpr int kBlockWidth = 12;
constexpr int kPitch = 20;
constexpr int kTextHeight = 24;
constexpr int kLineStep = 48;
constexpr int kTop = 40;
constexpr int kCellHeight = 36;

struct Zone {
  const char* name;
  int subtype;  // MRZ subtype code of the layout
  int lines;
  int chars;
  int width;
  int left;        // x of the first block
  int top = kTop;  // y of the first line
};

const Zone kTd3{"2 x 44", 1, 2, 44, 1000, 60};
const Zone kTd2{"2 x 36", 7, 2, 36, 840, 60};
const Zone kTd1{"3 x 30", 6, 3, 30, 720, 60};

int ZoneHeight(const Zone& z) { return z.top + kTop + (z.lines - 1) * kLineStep + kTextHeight; }

// faint: (line, character) of one block drawn in a grey close to the paper;
// extra_rows: paper added below the zone.
TestImage DrawZone(const Zone& z, int faint_line = -1, int faint_char = -1, int extra_rows = 0) {
  TestImage image = PaperImage(z.width, ZoneHeight(z) + extra_rows);
  for (int line = 0; line < z.lines; ++line)
    for (int c = 0; c < z.chars; ++c) {
      const uint8_t ink = line == faint_line && c == faint_char ? kPaper - 50 : kInk;
      for (int y = 0; y < kTextHeight; ++y)
        for (int x = 0; x < kBlockWidth; ++x)
          image.Set<uint8_t>(z.left + c * kPitch + x, z.top + line * kLineStep + y, 0, ink);
    }
  return image;
}

// The layout of a drawn zone, in working pixels.
MrzSegmentLayout LayoutOf(const Zone& z) {
  MrzSegmentLayout layout;
  layout.nLines = z.lines;
  layout.nGaps = z.chars + 1;
  layout.htChar = kTextHeight / kZoom;
  layout.wdChar = 3;
  layout.wdGap = 2;
  layout.realHtCell = kCellHeight;
  layout.gapLine = kLineStep / kZoom;
  layout.gapDelta = 1;
  layout.garbageTolerance = 2;
  layout.standard_width = z.width;
  layout.subtype = z.subtype;
  return layout;
}

SegmentationSettings SettingsWith(std::vector<MrzSegmentLayout> layouts) {
  SegmentationSettings s;
  s.img_zoom = kZoom;
  s.step = 10;
  s.q_err = 0.25;
  s.wd_char = 3;
  s.wd_gap = 2;
  s.count_false = 5;
  s.thresh_gap = 100;
  s.doc_types = std::move(layouts);
  return s;
}

MrzSessionSettings SessionFor(const Zone& z) {
  MrzSessionSettings session;
  session.SetMrpEnabled(true);
  session.SetTd1Enabled(true);
  session.SetTd2Enabled(true);
  session.SetZoneGeometry(z.subtype, z.lines, z.chars, z.width, ZoneHeight(z));
  return session;
}

MrzSegmentationResult FreshResult() {
  MrzSegmentationResult r;
  r.ok = true;
  return r;
}

// The cell of a block: it runs from the gap column half a character before
// the block to the next one, and holds the text with 6 rows above and below.
vl::rect2<int> ExpectedCell(const Zone& z, int line, int c) {
  return vl::rect2<int>(z.left - 6 + c * kPitch, z.top + line * kLineStep - 6, kPitch, kCellHeight);
}

TEST(MrzSegmenter, CutsDrawnZonesIntoTheirBlocks) {
  for (const Zone& z : {kTd3, kTd2, kTd1}) {
    SCOPED_TRACE(z.name);
    // First a layout of the zone's kind that is too tall for the picture:
    // refused by the line finder, it fails alone and the next one is tried.
    MrzSegmentLayout too_tall = LayoutOf(z);
    too_tall.realHtCell = ZoneHeight(z);
    MrzSegmenter segmenter;
    ASSERT_EQ(segmenter.Configure(SettingsWith({too_tall, LayoutOf(z)})), 0);
    const TestImage image = DrawZone(z);
    MrzSegmentationResult result = FreshResult();
    ASSERT_EQ(segmenter.Segment(&image.img, result, SessionFor(z)), NO_ERRORS);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.layout_index, 1u);
    EXPECT_EQ(result.lines_count, static_cast<uint32_t>(z.lines));
    EXPECT_EQ(result.min_line_chars, z.chars);
    ASSERT_EQ(result.lines.size(), static_cast<size_t>(z.lines));
    for (int line = 0; line < z.lines; ++line) {
      ASSERT_EQ(result.lines[line].size(), static_cast<size_t>(z.chars)) << "line " << line;
      for (int c = 0; c < z.chars; ++c)
        EXPECT_EQ(result.lines[line][c], ExpectedCell(z, line, c))
            << "line " << line << " cell " << c;
    }
  }
}

TEST(MrzSegmenter, ADarkRegionBelowTheZoneDrawsNoLine) {
  // The table beyond a document's edge, a line pitch below the last line,
  // where the layout expects lines closer together than they are printed:
  // the last line and the dark region would be the better-spaced pair.
  MrzSegmentLayout layout = LayoutOf(kTd3);
  layout.gapLine = 9;
  const int band_top = kTd3.top + kLineStep + 36;
  TestImage image = DrawZone(kTd3, -1, -1, 48);
  for (int y = band_top; y < image.img.height; ++y)
    for (int x = 0; x < kTd3.width; ++x) image.Set<uint8_t>(x, y, 0, kInk);
  MrzSegmenter segmenter;
  ASSERT_EQ(segmenter.Configure(SettingsWith({layout})), 0);
  MrzSegmentationResult result = FreshResult();
  ASSERT_EQ(segmenter.Segment(&image.img, result, SessionFor(kTd3)), NO_ERRORS);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.lines.size(), 2u);
  for (int line = 0; line < 2; ++line) {
    ASSERT_EQ(result.lines[line].size(), static_cast<size_t>(kTd3.chars)) << "line " << line;
    for (int c = 0; c < kTd3.chars; ++c) {
      const vl::rect2<int> expected = ExpectedCell(kTd3, line, c);
      EXPECT_EQ(result.lines[line][c].x, expected.x) << "line " << line << " cell " << c;
      // The cell holds its line's text, whatever its margins.
      EXPECT_LE(result.lines[line][c].y, expected.y + 6);
      EXPECT_GE(result.lines[line][c].y + result.lines[line][c].height, expected.y + 30);
    }
  }
}

TEST(MrzSegmenter, StartsAtTheGivenLayoutAndSkipsRepeatedGeometries) {
  // Layout 1 repeats layout 0 for another type; layout 2 differs in its
  // garbage tolerance only.
  MrzSegmentLayout visa = LayoutOf(kTd3);
  visa.subtype = 7;
  MrzSegmentLayout tolerant = LayoutOf(kTd3);
  tolerant.garbageTolerance = 3;
  MrzSegmenter segmenter;
  ASSERT_EQ(segmenter.Configure(SettingsWith({LayoutOf(kTd3), visa, tolerant})), 0);
  const TestImage image = DrawZone(kTd3);
  MrzSessionSettings second_alone = SessionFor(kTd3);
  second_alone.SetMrpEnabled(false);
  struct Case {
    const char* name;
    const MrzSessionSettings session;
    size_t first_layout;
    bool cut;
    uint32_t layout_index;
  };
  const Case cases[] = {
      {"from the first", SessionFor(kTd3), 0, true, 0},
      {"the repeat is skipped", SessionFor(kTd3), 1, true, 2},
      {"the last", SessionFor(kTd3), 2, true, 2},
      {"past the last: nothing tried", SessionFor(kTd3), 3, false, 0},
      {"the repeated layout's type disabled", second_alone, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzSegmentationResult result = FreshResult();
    ASSERT_EQ(segmenter.Segment(&image.img, result, c.session, c.first_layout), NO_ERRORS);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.layout_index, c.layout_index);
    EXPECT_EQ(result.lines.size(), c.cut ? 2u : 0u);
  }
}

TEST(MrzSegmenter, RefusedZonesAndFailingLayouts) {
  struct Case {
    const char* name;
    int zone_width;    // drawn width (text centred when wider than TD3)
    int left;          // x of the first block
    int top;           // y of the first line
    int garbage;       // garbageTolerance of the layout
    int n_gaps;        // nGaps of the layout
    bool types_on;     // the session enables the layout's type
    int layout_width;  // standard_width of the layout
    int faint_char;    // index of a faint block in line 0, or -1
    int channels;
    RaxErr status;
    bool ok;       // ok after the call (the caller set true)
    size_t lines;  // result lines after the call
  };
  const Case cases[] = {
      {"three channels", 1000, 60, 40, 2, 45, true, 1000, -1, 3, BAD_ARGS, true, 0},
      {"every type off", 1000, 60, 40, 2, 45, false, 1000, -1, 1, NO_ERRORS, true, 0},
      {"width mismatch", 1000, 60, 40, 2, 45, true, 1001, -1, 1, NO_ERRORS, true, 0},
      // 45 gaps found: nGaps + garbageTolerance = 45 passes, 44 fails.
      {"gaps at the tolerance", 1000, 60, 40, 2, 43, true, 1000, -1, 1, NO_ERRORS, true, 2},
      {"one gap too many", 1000, 60, 40, 1, 43, true, 1000, -1, 1, NO_ERRORS, false, 0},
      // Text 20 % from one edge, within 4 % of the other: a cut-off zone.
      {"cut off on the right", 1200, 280, 40, 2, 45, true, 1200, -1, 1, NO_ERRORS, false, 2},
      {"cut off on the left", 1200, 40, 40, 2, 45, true, 1200, -1, 1, NO_ERRORS, false, 2},
      {"wide margins on both sides", 1600, 360, 40, 2, 45, true, 1600, -1, 1, NO_ERRORS, true, 2},
      // The upper line's text starts on the picture's second working row:
      // its path runs along the top candidate row, a border hit per strip.
      {"line on the border", 1000, 60, 4, 2, 45, true, 1000, -1, 1, NO_ERRORS, false, 0},
      // The middle cell is below the contrast threshold: its line empties.
      {"faint middle cell", 1000, 60, 40, 2, 45, true, 1000, 22, 1, NO_ERRORS, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Zone z{c.name, 1, 2, 44, c.zone_width, c.left, c.top};
    MrzSegmentLayout layout = LayoutOf(z);
    layout.garbageTolerance = c.garbage;
    layout.nGaps = c.n_gaps;
    layout.standard_width = c.layout_width;
    MrzSegmenter segmenter;
    segmenter.Configure(SettingsWith({layout}));
    TestImage image = DrawZone(z, c.faint_char >= 0 ? 0 : -1, c.faint_char);
    if (c.channels != 1) {
      TestImage colour = TestImage::Filled(TYP_UINT8, z.width, ZoneHeight(z), c.channels, 0, 0);
      image = colour;
    }
    MrzSessionSettings session = SessionFor(z);
    if (!c.types_on) session = MrzSessionSettings();
    session.SetZoneGeometry(1, 2, 44, z.width, ZoneHeight(z));
    MrzSegmentationResult result = FreshResult();
    EXPECT_EQ(segmenter.Segment(&image.img, result, session), c.status);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.lines.size(), c.lines);
    if (c.name == std::string("faint middle cell")) {
      EXPECT_TRUE(result.lines[0].empty());
      EXPECT_EQ(result.lines[1].size(), 44u);
    }
  }
}

TEST(MrzSegmenter, StatusWithoutLayoutsOrUsableGeometry) {
  const TestImage image = DrawZone(kTd3);
  MrzSegmenter unconfigured;
  MrzSegmentationResult result = FreshResult();
  EXPECT_EQ(unconfigured.Segment(&image.img, result, SessionFor(kTd3)), BAD_STATE);
  EXPECT_EQ(unconfigured.Segment(nullptr, result, SessionFor(kTd3)), BAD_ARGS);

  // Layouts that cannot describe a zone are never tried, so ok stays.
  struct Broken {
    const char* name;
    void (*spoil)(MrzSegmentLayout&);
  };
  const Broken broken[] = {
      {"four lines", [](MrzSegmentLayout& l) { l.nLines = 4; }},
      {"one gap", [](MrzSegmentLayout& l) { l.nGaps = 1; }},
      {"cell lower than the text", [](MrzSegmentLayout& l) { l.realHtCell = 20; }},
      {"no line distance", [](MrzSegmentLayout& l) { l.gapLine = 0; }},
      {"no pitch", [](MrzSegmentLayout& l) { l.wdChar = -2; }},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.name);
    MrzSegmentLayout layout = LayoutOf(kTd3);
    b.spoil(layout);
    MrzSegmenter segmenter;
    segmenter.Configure(SettingsWith({layout}));
    MrzSegmentationResult untouched = FreshResult();
    EXPECT_EQ(segmenter.Segment(&image.img, untouched, SessionFor(kTd3)), NO_ERRORS);
    EXPECT_TRUE(untouched.ok);
    EXPECT_TRUE(untouched.lines.empty());
  }
}

TEST(MrzSegmenterSteps, DownscaleByMinimumTakesBlockMinima) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // 2 x 2 blocks with a column and a row left over; 3 x 3 blocks of an odd
  // size of 3; a single row.
  const Case cases[] = {{9, 7, 4, 3}, {3, 3, 1, 1}, {10, 1, 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const TestImage src = TestImage::Random(TYP_UINT8, c.sw, c.sh, 1, 3, 11);
    TestImage dst = TestImage::Filled(TYP_UINT8, c.dw, c.dh, 1, 4, 0);
    ASSERT_EQ(MRZCORE::detail::DownscaleByMinimum(&dst.img, &src.img), NO_ERRORS);
    const int fx = c.sw / c.dw, fy = c.sh / c.dh;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        int expected = 255;
        for (int v = y * fy; v < y * fy + fy; ++v)
          for (int u = x * fx; u < x * fx + fx; ++u)
            expected = std::min<int>(expected, src.At<uint8_t>(u, v));
        EXPECT_EQ(dst.At<uint8_t>(x, y), expected) << x << "," << y;
      }
    EXPECT_TRUE(dst.PaddingUntouched());
  }
  const TestImage small = TestImage::Filled(TYP_UINT8, 2, 2, 1, 0, 0);
  TestImage large = TestImage::Filled(TYP_UINT8, 3, 1, 1, 0, 0);
  TestImage empty = TestImage::Filled(TYP_UINT8, 0, 1, 1, 0, 0);
  EXPECT_EQ(MRZCORE::detail::DownscaleByMinimum(&large.img, &small.img), BAD_ARGS);
  EXPECT_EQ(MRZCORE::detail::DownscaleByMinimum(&empty.img, &small.img), BAD_ARGS);
}

TEST(MrzSegmenterSteps, LinePathsKeepToTheTopOfATallBand) {
  // Two dark bands of 8 rows (tops 8 and 20) on a 40 x 40 working image, two
  // rows taller than the text: three candidate rows of each band score
  // alike. The first best pair is kept, and a path that meets equal
  // neighbours steps to the lowest row, so both paths stay on the bands'
  // tops instead of wandering down them.
  TestImage opened = TestImage::Filled(TYP_UINT8, 40, 40, 1, 2, 230);
  for (int y : {8, 9, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25, 26, 27})
    for (int x = 0; x < 40; ++x) opened.Set<uint8_t>(x, y, 0, 20);
  const SegmentationSettings settings = SettingsWith({});
  MrzSegmentLayout layout = LayoutOf(kTd3);
  std::vector<std::vector<int>> paths;
  bool ok = true;
  ASSERT_TRUE(MRZCORE::detail::FindLines(&opened.img, settings, layout, paths, ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(paths,
            (std::vector<std::vector<int>>{std::vector<int>(40, 8), std::vector<int>(40, 20)}));

  // Lower than a cell and one more row: refused, paths untouched.
  const TestImage low = TestImage::Filled(TYP_UINT8, 40, 10, 1, 0, 230);
  EXPECT_FALSE(MRZCORE::detail::FindLines(&low.img, settings, layout, paths, ok));
  EXPECT_EQ(paths.size(), 2u);
}

TEST(MrzSegmenterSteps, LinePathsStayOnTheirLinesButFollowASlope) {
  // Two text bands of 6 rows on a 200 x 40 working image (20 strips). A
  // blot two strips wide touches one band on its far side, where the band's
  // edge row is pale (a blurred glyph edge): a free path moved a row onto
  // the blot there and back, cutting those characters a row off. A band
  // that slopes by a row every 4 strips must still be followed.
  struct Case {
    const char* name;
    int upper, lower;                     // band tops in the first strip
    int pale_row, blot_top, blot_bottom;  // -1: none
    int rise_every;                       // columns per row of slope, 0: level
  };
  const Case kCases[] = {
      {"blot above the upper band", 10, 22, 15, 6, 10, 0},
      {"blot below the lower band", 10, 22, 22, 28, 32, 0},
      {"sloping bands", 14, 26, -1, -1, -1, 40},
  };
  const SegmentationSettings settings = SettingsWith({});
  const MrzSegmentLayout layout = LayoutOf(kTd3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage opened = TestImage::Filled(TYP_UINT8, 200, 40, 1, 0, 230);
    std::vector<std::vector<int>> expected(2, std::vector<int>(200));
    for (int x = 0; x < 200; ++x) {
      const int rise = c.rise_every > 0 ? x / c.rise_every : 0;
      for (int line = 0; line < 2; ++line) {
        // The slope steps on strip boundaries, so each strip's path row is
        // the band's top in every column of it.
        const int top = (line == 0 ? c.upper : c.lower) - rise;
        expected[line][x] = top;
        for (int y = top; y < top + 6; ++y)
          opened.Set<uint8_t>(x, y, 0, y == c.pale_row ? 120 : 20);
      }
      if (x >= 80 && x < 100)
        for (int y = c.blot_top; y >= 0 && y < c.blot_bottom; ++y) opened.Set<uint8_t>(x, y, 0, 20);
    }
    std::vector<std::vector<int>> paths;
    bool ok = true;
    ASSERT_TRUE(MRZCORE::detail::FindLines(&opened.img, settings, layout, paths, ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(paths, expected);
  }
}

// The layout keys the gap search reads: gaps, character and gap widths (their
// sum the pitch) and the pitch's tolerance.
MrzSegmentLayout GapLayout(int n_gaps, int wd_char, int wd_gap, int gap_delta) {
  MrzSegmentLayout layout;
  layout.nGaps = n_gaps;
  layout.wdChar = wd_char;
  layout.wdGap = wd_gap;
  layout.gapDelta = gap_delta;
  return layout;
}

// One character between two margins: profile 230 with the block at 5..7 in
// 230 - g. The chain starts in the left margin and ends in the right one with
// V[d] = g over n = 2 gaps, so the mean is g / 2.
TEST(MrzSegmenterSteps, GapMeanIsRoundedHalfUpFromTheChainScore) {
  const MrzSegmentLayout layout = GapLayout(2, 3, 2, 1);
  struct Case {
    int g;
    int thresh;
    bool ok;
  };
  // 101 / 2 = 50.5 rounds to 51; the end value (2g) is not the one averaged.
  const Case cases[] = {{101, 51, true}, {101, 52, false}, {100, 50, true}, {100, 51, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "g " << c.g << " threshold " << c.thresh);
    std::vector<int> profile(13, 230);
    for (int x = 5; x <= 7; ++x) profile[x] = 230 - c.g;
    bool ok = true;
    const std::vector<int> gaps = MRZCORE::detail::FindGaps(profile, layout, c.thresh, ok);
    EXPECT_EQ(gaps, (std::vector<int>{8, 3}));
    EXPECT_EQ(ok, c.ok);
  }
}

// Print a little wider than the layout's pitch: characters 5 columns wide,
// gaps 3 wide, pitch 7 + 2. The brightest columns of the second and third
// gaps (19 and 29) lie 10 apart, one more than a link may span. A link for
// free would step through column 24, inside the character between them, and
// cut it in two; the chain keeps the pitch through column 27 instead, 5
// levels less bright.
TEST(MrzSegmenterSteps, GapChainKeepsOutOfTheCharacters) {
  const MrzSegmentLayout layout = GapLayout(6, 5, 2, 2);
  std::vector<int> profile(6, 210);
  const std::vector<std::vector<int>> gaps = {
      {210, 210, 210}, {210, 205, 205}, {205, 205, 210}, {210, 210, 210}};
  for (const std::vector<int>& gap : gaps) {
    profile.insert(profile.end(), 5, 10);
    profile.insert(profile.end(), gap.begin(), gap.end());
  }
  profile.insert(profile.end(), 5, 10);
  profile.insert(profile.end(), 6, 210);
  bool ok = true;
  EXPECT_EQ(MRZCORE::detail::FindGaps(profile, layout, 150, ok),
            (std::vector<int>{43, 35, 27, 19, 11, 3}));
  EXPECT_TRUE(ok);
}

TEST(MrzSegmenterSteps, GapChainEndsWithAWideWindow) {
  // A predecessor window as wide as the pitch would reach the column itself
  // and the back-trace could cycle; the chain must still end, leftwards.
  MrzSegmentLayout layout = GapLayout(2, 3, 2, 0);
  std::mt19937 random(5);
  for (int gap_delta : {5, 9, 40}) {
    SCOPED_TRACE(gap_delta);
    layout.gapDelta = gap_delta;
    std::vector<int> profile(60);
    for (int& v : profile) v = static_cast<int>(random() % 256);
    bool ok = true;
    const std::vector<int> gaps = MRZCORE::detail::FindGaps(profile, layout, 0, ok);
    ASSERT_FALSE(gaps.empty());
    EXPECT_TRUE(std::is_sorted(gaps.rbegin(), gaps.rend()));
    EXPECT_EQ(std::adjacent_find(gaps.begin(), gaps.end()), gaps.end());
  }
  bool ok = true;
  EXPECT_TRUE(MRZCORE::detail::FindGaps(std::vector<int>(30, 200), layout, 0, ok).empty());
  EXPECT_FALSE(ok);
}

TEST(MrzSegmenterSteps, SplitCellPairCutsTheSummedWidth) {
  // Widths 30 + 31 = 61 (the extent is 71): f = 20, g = 20, rest 21.
  const auto cells = MRZCORE::detail::SplitCellPair({0, 0, 30, 20}, {40, 4, 31, 24});
  EXPECT_EQ(cells[0], vl::rect2<int>(0, 0, 20, 20));
  EXPECT_EQ(cells[1], vl::rect2<int>(20, 2, 20, 22));
  EXPECT_EQ(cells[2], vl::rect2<int>(40, 4, 21, 24));
}

// Cells 20 wide side by side from x 0, with the cells listed in `splits`
// cut into two of the given widths (first, second; the second starts where
// the first ends plus `gap`).
struct Split {
  int cell, first, second, gap;
};
Cells SplitRow(int count, const std::vector<Split>& splits) {
  Cells cells;
  for (int k = 0; k < count; ++k) {
    const auto split = std::find_if(splits.begin(), splits.end(),
                                    [k](const Split& s) { return s.cell == k; });
    if (split == splits.end()) {
      cells.emplace_back(20 * k, 10, 20, 30);
    } else {
      cells.emplace_back(20 * k, 10, split->first, 30);
      cells.emplace_back(20 * k + split->first + split->gap, 12, split->second, 30);
    }
  }
  return cells;
}

TEST(MrzSegmenterSteps, MergeSplitCellsJoinsNarrowPairsOfOverlongLines) {
  struct Case {
    const char* name;
    int chars;
    Cells in;
    Cells want;
  };
  Cells one_joined = SplitRow(10, {});
  one_joined[5] = vl::rect2<int>(100, 10, 20, 32);  // the pair's extent
  Cells closer_joined = SplitRow(10, {{2, 9, 9, 0}});
  closer_joined[8] = vl::rect2<int>(140, 10, 20, 32);  // cell 7, after the split one
  const Case cases[] = {
      {"a split cell", 10, SplitRow(10, {{5, 10, 10, 0}}), one_joined},
      {"two splits, one character too many: the span nearer the pitch", 11,
       SplitRow(10, {{2, 9, 9, 0}, {7, 10, 10, 0}}), closer_joined},
      {"two splits, two too many", 10, SplitRow(10, {{2, 9, 9, 0}, {7, 10, 10, 0}}),
       [] {
         Cells c = SplitRow(10, {});
         c[2] = vl::rect2<int>(40, 10, 18, 32);
         c[7] = vl::rect2<int>(140, 10, 20, 32);
         return c;
       }()},
      {"no cell too many", 11, SplitRow(10, {{5, 10, 10, 0}}), SplitRow(10, {{5, 10, 10, 0}})},
      {"a pair spanning over 1.6 pitches", 10, SplitRow(10, {{5, 15, 15, 4}}),
       SplitRow(10, {{5, 15, 15, 4}})},
      {"one half of full width", 10, SplitRow(10, {{5, 16, 10, 0}}),
       SplitRow(10, {{5, 16, 10, 0}})},
      {"a pair under 0.8 pitches", 10, SplitRow(10, {{5, 7, 7, 1}}), SplitRow(10, {{5, 7, 7, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Cells> lines = {c.in, c.in};
    MRZCORE::detail::MergeSplitCells(c.chars, lines);
    EXPECT_EQ(lines[0], c.want);
    EXPECT_EQ(lines[1], c.want);
  }
  // Lines of under four cells are left alone.
  std::vector<Cells> short_line = {SplitRow(2, {{0, 10, 10, 0}})};
  MRZCORE::detail::MergeSplitCells(1, short_line);
  EXPECT_EQ(short_line[0].size(), 3u);
}

// Cells are placed over glyphs printed taller than the layout's text: the
// cell must hold the whole glyph, with room above and below, or a 0 cut at
// its top reads as a U, which weighs the same under the check digit.
TEST(MrzSegmenterSteps, RefinedCellsHoldGlyphsTallerThanTheLayoutsText) {
  constexpr int kText = 32, kCell = 44, kMargin = (kCell - kText) / 2;
  struct Case {
    const char* name;
    int glyph_top, glyph_height;  // of the full-height glyphs
    int short_every;              // every n-th glyph a filler of half height (0: none)
    bool moved;                   // whether the cells must differ from the plain placement
  };
  const Case cases[] = {
      {"glyphs as tall as the layout's text", 30, kText, 3, false},
      {"glyphs as tall as the cell", 30, kCell, 0, true},
      {"glyphs taller than the cell", 30, kCell + 6, 0, true},
      {"tall glyphs among fillers", 30, kCell, 2, true},
      {"tall glyphs at the image's top", 2, kCell, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kCount = 12, kPitch = 20, kHeight = 110;
    TestImage opened = PaperImage(kCount * kPitch, kHeight);
    Cells cells;
    for (int k = 0; k < kCount; ++k) {
      const bool filler = c.short_every > 0 && k % c.short_every == 1;
      const int h = filler ? c.glyph_height / 2 : c.glyph_height;
      const int top = c.glyph_top + (c.glyph_height - h) / 2;
      for (int y = top; y < top + h; ++y)
        for (int x = k * kPitch + 4; x < k * kPitch + 16; ++x) opened.Set<uint8_t>(x, y, 0, kInk);
      // The raw cells stand where the text of the layout's height would be
      // centred on the glyphs' tops.
      cells.emplace_back(k * kPitch, c.glyph_top + kText / 2, kPitch, kCell);
    }
    std::vector<Cells> lines = {cells};
    ASSERT_EQ(MRZCORE::detail::RefineCellsVertically(&opened.img, kText, kCell, lines), NO_ERRORS);
    ASSERT_EQ(lines[0].size(), cells.size());
    const int bottom = c.glyph_top + c.glyph_height;  // one past the glyphs
    for (const vl::rect2<int>& r : lines[0]) {
      EXPECT_EQ(r.x % kPitch, 0);
      EXPECT_EQ(r.width, kPitch);
      EXPECT_LE(r.y, std::max(0, c.glyph_top - kMargin / 2));
      EXPECT_GE(r.y + r.height, bottom + kMargin / 2);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.y + r.height, kHeight);
      if (!c.moved) {
        // Glyphs that fit keep the placement centred on them.
        EXPECT_EQ(r.height, kCell);
        EXPECT_EQ(r.y, c.glyph_top - kMargin);
      } else {
        EXPECT_GE(r.height, c.glyph_height + kMargin);
      }
    }
  }
}

Cells Row(int y, const std::vector<std::pair<int, int>>& x_and_width) {
  Cells cells;
  for (const auto& xw : x_and_width) cells.emplace_back(xw.first, y, xw.second, 20);
  return cells;
}

Cells EvenRow(int y, int first, int count) {
  Cells cells;
  for (int k = 0; k < count; ++k) cells.emplace_back(20 * (first + k), y, 20, 20);
  return cells;
}

MrzSegmentationResult TwoLines(int min_line_chars, Cells top, Cells bottom) {
  MrzSegmentationResult r;
  r.ok = true;
  r.lines_count = 2;
  r.min_line_chars = min_line_chars;
  r.lines = {std::move(top), std::move(bottom)};
  return r;
}

TEST(MrzSegmenterEqualize, SplitsShiftsAndMerges) {
  struct Case {
    const char* name;
    MrzSegmentationResult in;
    std::vector<Cells> out;
  };
  const Case cases[] = {
      // Two wide cells near the end of the lower line hold three
      // characters; split, the line is one cell longer and the shift cuts
      // its last cell.
      {"split from the right",
       TwoLines(
           44, EvenRow(0, 0, 8),
           Row(50,
               {{0, 20}, {20, 20}, {40, 20}, {60, 20}, {80, 20}, {100, 30}, {130, 30}, {160, 20}})),
       {EvenRow(0, 0, 8), EvenRow(50, 0, 8)}},
      // The same pair near the start, and the upper line one character
      // ahead: the split line is scored one cell along.
      {"split from the left",
       TwoLines(44, EvenRow(0, 1, 8),
                Row(50, {{0, 20},
                         {20, 30},
                         {50, 30},
                         {80, 20},
                         {100, 20},
                         {120, 20},
                         {140, 20},
                         {160, 20}})),
       {EvenRow(0, 1, 8), EvenRow(50, 1, 8)}},
      // Two cells of garbage before the lower line.
      {"shift",
       TwoLines(44, EvenRow(0, 2, 6), EvenRow(50, 0, 8)),
       {EvenRow(0, 2, 6), EvenRow(50, 2, 6)}},
      // Equal counts of 36-character zones, and lines already equal: kept.
      {"equal lines",
       TwoLines(36, EvenRow(0, 0, 4), EvenRow(50, 1, 4)),
       {EvenRow(0, 0, 4), EvenRow(50, 1, 4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzSegmentationResult r = c.in;
    EXPECT_EQ(MrzSegmenter().Equalize(r), NO_ERRORS);
    EXPECT_EQ(r.lines, c.out);
  }
}

TEST(MrzSegmenterEqualize, MergeTiesGoToTheMerge) {
  // The upper line holds 3 cells, the lower 4, with a narrow fragment before
  // the first character: dropping it (shift 1) and merging it with the
  // first character both cost 3 x 50.
  const Cells top = EvenRow(0, 1, 3);
  const Cells bottom = Row(50, {{10, 20}, {20, 20}, {40, 20}, {60, 20}});
  MrzSegmentationResult merged = TwoLines(36, top, bottom);
  ASSERT_EQ(MrzSegmenter().Equalize(merged), NO_ERRORS);
  EXPECT_EQ(merged.lines[1], Row(50, {{12, 36}, {40, 20}, {60, 20}}));
  EXPECT_EQ(merged.lines[0], top);

  // Only 36-character zones merge; others shift.
  MrzSegmentationResult shifted = TwoLines(44, top, bottom);
  ASSERT_EQ(MrzSegmenter().Equalize(shifted), NO_ERRORS);
  EXPECT_EQ(shifted.lines[1], Row(50, {{20, 20}, {40, 20}, {60, 20}}));

  // A wide fragment cannot merge.
  MrzSegmentationResult wide = TwoLines(36, top, Row(50, {{0, 30}, {20, 20}, {40, 20}, {60, 20}}));
  ASSERT_EQ(MrzSegmenter().Equalize(wide), NO_ERRORS);
  EXPECT_EQ(wide.lines[1], Row(50, {{20, 20}, {40, 20}, {60, 20}}));
}

TEST(MrzSegmenterEqualize, LeavesFailedAndThreeLineResultsAndRefusesOthers) {
  MrzSegmentationResult failed = TwoLines(44, EvenRow(0, 0, 3), EvenRow(50, 0, 5));
  failed.ok = false;
  const MrzSegmentationResult failed_before = failed;
  EXPECT_EQ(MrzSegmenter().Equalize(failed), NO_ERRORS);
  EXPECT_EQ(failed.lines, failed_before.lines);

  MrzSegmentationResult three = TwoLines(30, EvenRow(0, 0, 3), EvenRow(50, 0, 5));
  three.lines_count = 3;
  EXPECT_EQ(MrzSegmenter().Equalize(three), NO_ERRORS);
  EXPECT_EQ(three.lines[1].size(), 5u);

  MrzSegmentationResult four = TwoLines(30, EvenRow(0, 0, 3), EvenRow(50, 0, 5));
  four.lines_count = 4;
  EXPECT_EQ(MrzSegmenter().Equalize(four), BAD_ARGS);
  MrzSegmentationResult short_of_lines = TwoLines(44, EvenRow(0, 0, 3), EvenRow(50, 0, 5));
  short_of_lines.lines.pop_back();
  EXPECT_EQ(MrzSegmenter().Equalize(short_of_lines), BAD_ARGS);
}

}  // namespace
