#include "segmentation/line_cutting.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "segmentation/common_line_segmentator.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using vl::linesgm::CommonLineSegmentator;
using vl::linesgm::CutBox;
using vl::linesgm::CutSegment;
using zv_test::Files;
using zv_test::Json;
using zv_test::TestImage;
using Rect = vl::rect2<int>;

constexpr int kThreshold = 128;

CommonLineSegmentator Make(const std::string& settings) {
  Json json(settings);
  return CommonLineSegmentator(json.Root(), Files({}));
}

// A band of the given size, every pixel `background`.
TestImage Band(int width, int height, uint8_t background = 255) {
  return TestImage::Filled(TYP_UINT8, width, height, 1, 3, background);
}

void Fill(TestImage& img, const Rect& r, uint8_t value) {
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) img.Set<uint8_t>(x, y, 0, value);
}

// Segments as {x, width} pairs, for comparisons.
std::vector<std::pair<int, int>> Spans(const std::vector<CutSegment>& segments) {
  std::vector<std::pair<int, int>> out;
  for (const CutSegment& s : segments) out.emplace_back(s.x, s.width);
  return out;
}
using Spans_t = std::vector<std::pair<int, int>>;

std::vector<CutSegment> Segments(const Spans_t& spans) {
  std::vector<CutSegment> out;
  for (const auto& s : spans) out.push_back(CutSegment{s.first, s.second, 0.0, 0.0});
  return out;
}

// ---------------------------------------------------------------------------
// Width classes and the first pass.

TEST(LineCuttingWidthClass, BoundsOfTheClasses) {
  struct Case {
    const char* field;
    double f0, f1;
    int width, cls;
  };
  // H = 20: f0 H = 8, f1 H = 16, 1.5 f1 H = 24, 1.7 f1 H = 27.2.
  const Case kCases[] = {
      {"", 0.4, 0.8, 7, 1},       {"", 0.4, 0.8, 8, 2},       {"", 0.4, 0.8, 16, 2},
      {"", 0.4, 0.8, 17, 4},      {"", 0.4, 0.8, 24, 4},      {"", 0.4, 0.8, 25, 8},
      {"name", 0.4, 0.8, 25, 4},  {"name", 0.4, 0.8, 27, 4},  {"name", 0.4, 0.8, 28, 8},
      {"digits", 0.4, 0.8, 25, 8}, {"", 0.0, 0.0, 1, 8},      {"", 0.0, 0.0, 0, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.width));
    const CommonLineSegmentator s = Make("{\"field_type\": \"" + std::string(c.field) +
                                         "\", \"font_depth\": [" + std::to_string(c.f0) + ", " +
                                         std::to_string(c.f1) + "]}");
    EXPECT_EQ(s.GetWidthClass(c.width, 20), c.cls);
  }
}

TEST(LineCuttingFirstPass, ColumnMinimaHaveOneExtraBrightEntry) {
  TestImage band = Band(5, 3);
  band.Set<uint8_t>(1, 2, 0, 40);
  band.Set<uint8_t>(1, 0, 0, 90);
  band.Set<uint8_t>(3, 1, 0, 200);
  EXPECT_EQ(vl::linesgm::ComputeColumnMinima(&band.img),
            std::vector<uint8_t>({255, 40, 255, 200, 255, 255}));
  const TestImage empty = Band(4, 0);
  EXPECT_EQ(vl::linesgm::ComputeColumnMinima(&empty.img), std::vector<uint8_t>(5, 255));
}

TEST(LineCuttingFirstPass, SplitsAtBrightGaps) {
  const CommonLineSegmentator s = Make(R"({"font_depth": [0.2, 0.5]})");
  // H = 20: pieces up to 10 columns are normal, above 15 too wide.
  struct Case {
    const char* name;
    int threshold;
    std::vector<std::pair<Rect, uint8_t>> ink;
    uint8_t background;
    Spans_t expected;
  };
  const Case kCases[] = {
      {"three glyphs",
       kThreshold,
       {{{2, 4, 6, 12}, 0}, {{12, 4, 6, 12}, 0}, {{22, 4, 6, 12}, 0}},
       255,
       {{2, 6}, {12, 6}, {22, 6}}},
      {"a too wide piece is split again at its lighter bridge",
       kThreshold,
       {{{2, 4, 18, 12}, 0}, {{10, 4, 2, 12}, 100}},
       255,
       {{2, 8}, {12, 8}}},
      {"a bridge 90 below the threshold is no gap",
       200,
       {{{2, 4, 18, 12}, 0}, {{10, 4, 2, 12}, 100}},
       255,
       {{2, 18}}},
      {"no ink, bright: nothing reaches the level", kThreshold, {}, 255, {}},
      {"no ink, dark: no gap bright enough", kThreshold, {}, 50, {{0, 30}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage band = Band(30, 20, c.background);
    for (const auto& ink : c.ink) Fill(band, ink.first, ink.second);
    std::vector<CutSegment> segments = Segments({{99, 1}});
    s.SplitByColumnMinima(segments, &band.img, c.threshold);
    EXPECT_EQ(Spans(segments), c.expected);
  }
}

TEST(LineCuttingFirstPass, NarrowSegmentsAndZeroFontDepth) {
  TestImage band = Band(30, 20);
  Fill(band, {2, 4, 18, 12}, 0);
  Fill(band, {10, 4, 2, 12}, 100);
  const vl::linesgm::ColumnMinima minima = vl::linesgm::ComputeColumnMinima(&band.img);
  const CommonLineSegmentator s = Make("{}");
  // Margins of trunc(0.1 H) = 2 on both sides leave no inner column.
  for (int width : {1, 4}) {
    const std::vector<CutSegment> out =
        s.SplitAtGaps(CutSegment{8, width, 0.0, 0.0}, &band.img, minima, kThreshold);
    EXPECT_EQ(Spans(out), Spans_t({{8, width}}));
  }
  // font_depth [0, 0]: every piece is too wide and split until no gap is
  // clear: the glyph halves are dark throughout.
  const std::vector<CutSegment> out =
      s.SplitAtGaps(CutSegment{0, 30, 0.0, 0.0}, &band.img, minima, kThreshold);
  EXPECT_EQ(Spans(out), Spans_t({{2, 8}, {12, 8}}));
}

TEST(LineCuttingFirstPass, StaircaseOfGapsComesOutLeftToRight) {
  // A staircase of ever darker gaps: every level splits off one piece, so
  // the split goes as deep as there are levels of grey.
  const int kSteps = 60;
  TestImage band = Band(4 * kSteps + 4, 20, 0);
  for (int k = 0; k < kSteps; ++k) Fill(band, {4 * k + 2, 0, 1, 20}, uint8_t(250 - 3 * k));
  const CommonLineSegmentator s = Make(R"({"font_depth": [0.0, 0.05]})");
  std::vector<CutSegment> segments;
  s.SplitByColumnMinima(segments, &band.img, 255);
  ASSERT_GT(segments.size(), 20u);
  EXPECT_EQ(segments[0].x, 0);
  EXPECT_EQ(segments[0].width, 2);
  for (size_t i = 1; i < segments.size(); ++i)
    EXPECT_GT(segments[i].x, segments[i - 1].x + segments[i - 1].width - 1);
}

// ---------------------------------------------------------------------------
// The second pass.

TEST(LineCuttingSecondPass, ComponentsKeepOnlyTheirExtent) {
  struct Case {
    const char* name;
    std::vector<Rect> ink;
    Spans_t expected;
  };
  const Case kCases[] = {
      {"touching at the last column stay apart", {{10, 2, 11, 4}, {20, 10, 11, 4}},
       {{10, 11}, {20, 11}}},
      {"starting one column before merge", {{10, 2, 11, 4}, {19, 10, 12, 4}}, {{10, 21}}},
      {"diagonal pixels are apart", {{10, 2, 1, 1}, {11, 3, 1, 1}}, {{10, 1}, {11, 1}}},
      {"an inner component is swallowed", {{10, 2, 11, 2}, {12, 8, 3, 3}}, {{10, 11}}},
      {"a hooked shape is one component",
       {{10, 2, 8, 2}, {10, 2, 2, 10}, {10, 10, 12, 2}},
       {{10, 12}}},
      {"no ink", {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage band = Band(40, 16);
    for (const Rect& r : c.ink) Fill(band, r, 0);
    EXPECT_EQ(Spans(vl::linesgm::SplitByComponents(&band.img, 5, 30, kThreshold)), c.expected);
  }
  // Only the columns asked for are looked at.
  TestImage band = Band(40, 16);
  Fill(band, {10, 2, 20, 3}, 0);
  EXPECT_EQ(Spans(vl::linesgm::SplitByComponents(&band.img, 14, 5, kThreshold)),
            Spans_t({{14, 5}}));
}

TEST(LineCuttingSecondPass, ValleysOfEachMode) {
  // H = 10: rows trunc(0.6 H) = 6 and trunc(0.4 H) = 4. One dark pixel per
  // column, at the row that gives each mode the profile rise, rise, fall.
  struct Case {
    int mode;
    std::vector<int> rows;  // -1: no ink in the column
  };
  const Case kCases[] = {
      {0, {6, 6, 8, -1, 8, 6, 6}},  // value r: 6 6 8 10 8 6 6
      {1, {4, 4, 2, 0, 2, 4, 4}},   // value 10 - r: 6 6 8 10 8 6 6
      {2, {9, 9, 8, 6, 8, 9, 9}},   // value 10 - r: 1 1 2 4 2 1 1
      {3, {1, 1, 2, 4, 2, 1, 1}},   // value r
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    TestImage band = Band(20, 10);
    for (size_t k = 0; k < c.rows.size(); ++k)
      if (c.rows[k] >= 0) band.Set<uint8_t>(5 + int(k), c.rows[k], 0, 0);
    const std::vector<CutSegment> out = vl::linesgm::SplitByProfileValleys(
        CutSegment{5, 7, 0.0, 0.0}, &band.img, kThreshold, c.mode);
    // Cut at (3 + 3) / 2 = 3: the first piece keeps columns 0..3, the rest
    // starts at 3 and is one column narrower than what remains.
    EXPECT_EQ(Spans(out), Spans_t({{5, 4}, {8, 3}}));
  }
}

TEST(LineCuttingSecondPass, ValleysCutOneAfterAnother) {
  TestImage band = Band(20, 10);
  const std::vector<int> rows = {1, 2, 1, 1, 2, 1, 1, 1};  // mode 3: value r
  for (size_t k = 0; k < rows.size(); ++k) band.Set<uint8_t>(3 + int(k), rows[k], 0, 0);
  EXPECT_EQ(Spans(vl::linesgm::SplitByProfileValleys(CutSegment{3, 8, 0.0, 0.0}, &band.img,
                                                     kThreshold, 3)),
            Spans_t({{3, 2}, {4, 4}, {7, 2}}));
  // A flat profile has no valley.
  const TestImage blank = Band(20, 10);
  EXPECT_EQ(Spans(vl::linesgm::SplitByProfileValleys(CutSegment{3, 8, 0.0, 0.0}, &blank.img,
                                                     kThreshold, 0)),
            Spans_t({{3, 8}}));
}

TEST(LineCuttingSecondPass, OnlyWideSegmentsAreSplit) {
  // H = 20: wider than 6 columns is wide. Two blobs in one segment, a
  // narrow segment of touching ink, and a wide segment without ink.
  TestImage band = Band(60, 20);
  Fill(band, {2, 4, 6, 10}, 0);
  Fill(band, {9, 6, 7, 10}, 0);
  Fill(band, {20, 4, 2, 10}, 0);
  Fill(band, {24, 8, 3, 10}, 0);
  const CommonLineSegmentator s = Make("{}");
  std::vector<CutSegment> segments = Segments({{2, 14}, {20, 6}, {40, 12}});
  s.SplitWideSegments(segments, &band.img, kThreshold);
  EXPECT_EQ(Spans(segments), Spans_t({{2, 6}, {9, 7}, {20, 6}, {40, 12}}));
}

// ---------------------------------------------------------------------------
// The cut correction.

TEST(LineCuttingCorrection, ColumnBrightness) {
  TestImage band = Band(9, 6);
  Fill(band, {4, 0, 1, 6}, 0);
  const std::vector<float> g = vl::linesgm::ComputeColumnBrightness(&band.img);
  ASSERT_EQ(g.size(), 9u);
  EXPECT_FLOAT_EQ(g[1], g[7]);  // symmetric around the dark column
  EXPECT_LT(g[4], 0.5f);
  EXPECT_LT(g[4], g[3]);
  EXPECT_LT(g[3], g[2]);
  EXPECT_NEAR(g[1], 1.0f, 1e-5f);
  const TestImage empty = Band(5, 0);
  EXPECT_EQ(vl::linesgm::ComputeColumnBrightness(&empty.img), std::vector<float>(5, 0.0f));
}

// On a white band the brightness is flat inside, so no cut moves and the
// joins, shares and spaces show alone. H = 20, width 60.
TEST(LineCuttingCorrection, JoinsSharesAndSpaces) {
  struct Case {
    const char* name;
    std::string settings;
    Spans_t in, out;
  };
  const std::string spaces = R"("non_ocr_characters": " ")";
  const Case kCases[] = {
      {"within 6 columns: joined by the sliver's width", "{}", {{10, 3}, {14, 2}, {30, 8}},
       {{10, 13}, {22, 16}}},
      {"a sliver is shared out", "{}", {{10, 6}, {22, 3}, {27, 8}}, {{10, 11}, {20, 15}}},
      {"a last sliver is not shared", "{}", {{10, 6}, {22, 3}}, {{10, 9}, {18, 7}}},
      {"a gap is shared", "{}", {{10, 6}, {20, 8}}, {{10, 8}, {17, 11}}},
      {"gap of 10 is a space", "{" + spaces + "}", {{10, 6}, {26, 6}},
       {{10, 6}, {15, 11}, {25, 7}}},
      {"gap of 8 is not", "{" + spaces + "}", {{10, 6}, {24, 6}}, {{10, 10}, {19, 11}}},
      {"digits: a space, nothing else", R"({"field_type": "digits", )" + spaces + "}",
       {{10, 6}, {26, 6}, {33, 2}, {38, 6}}, {{10, 6}, {15, 10}, {26, 6}, {33, 2}, {38, 6}}},
      {"digits without spaces: untouched", R"({"field_type": "digits"})",
       {{10, 6}, {26, 6}, {33, 2}}, {{10, 6}, {26, 6}, {33, 2}}},
      {"a low band's space is inserted once",
       R"({"space_depth": [0.05, 2.0], )" + spaces + "}", {{10, 6}, {27, 6}},
       {{10, 6}, {15, 12}, {26, 7}}},
      {"digits on a low band", R"({"field_type": "digits", "space_depth": [0.05, 2.0], )" +
                                   spaces + "}",
       {{10, 6}, {27, 6}}, {{10, 6}, {15, 11}, {27, 6}}},
  };
  const TestImage band = Band(60, 20);
  const std::vector<float> g = vl::linesgm::ComputeColumnBrightness(&band.img);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommonLineSegmentator s = Make(c.settings);
    std::vector<CutSegment> segments = Segments(c.in);
    s.CorrectHorizontalCuts(segments, &band.img);
    EXPECT_EQ(Spans(segments), c.out);
    for (const CutSegment& seg : segments) {
      EXPECT_EQ(seg.left_quality, g[seg.x]);
      EXPECT_EQ(seg.right_quality, g[seg.x + seg.width - 1]);
    }
  }
}

TEST(LineCuttingCorrection, CutsMoveOntoBrighterColumns) {
  // A grey band with one white column. The second segment arrives at
  // x = first's end - 1 (a shared gap of 0); its cut may then move up to 2
  // columns, left no closer than 5 past the previous start, right no
  // further than its own end - 6.
  struct Case {
    const char* name;
    Spans_t in;
    int white;
    int x;  // where the second segment starts afterwards
  };
  const Case kCases[] = {
      {"onto the white column to the right", {{3, 10}, {13, 10}}, 13, 13},
      {"two to the right", {{3, 10}, {13, 10}}, 14, 14},
      {"onto the white column to the left", {{3, 10}, {13, 10}}, 10, 10},
      {"not closer than 5 past the previous start", {{7, 6}, {13, 10}}, 10, 12},
      {"right limit x + width - 6", {{3, 10}, {13, 6}}, 14, 13},
      {"white too far away", {{3, 10}, {13, 10}}, 18, 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage band = Band(40, 12, 150);
    Fill(band, {c.white, 0, 1, 12}, 255);
    const std::vector<float> g = vl::linesgm::ComputeColumnBrightness(&band.img);
    const CommonLineSegmentator s = Make("{}");
    std::vector<CutSegment> segments = Segments(c.in);
    const int end = c.in[1].first + c.in[1].second;
    s.CorrectHorizontalCuts(segments, &band.img);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].x, c.x);
    EXPECT_EQ(segments[1].x + segments[1].width, end);
    EXPECT_EQ(segments[0].x + segments[0].width, c.x + 1);  // still one column shared
    EXPECT_EQ(segments[1].left_quality, g[c.x]);
    EXPECT_EQ(segments[0].right_quality, g[c.x]);
  }
}

// ---------------------------------------------------------------------------
// Boxes.

TEST(LineCuttingBoxes, ExtendOverAscendersAndDescenders) {
  TestImage img = Band(30, 30);
  Fill(img, {12, 10, 2, 6}, 0);  // the box's own ink, rows 10..15
  Fill(img, {12, 6, 1, 2}, 0);   // 2 rows above the box: reached
  Fill(img, {13, 1, 1, 3}, 0);   // 2 rows above that run: reached too
  Fill(img, {10, 8, 1, 2}, 0);   // in an outer column: ignored
  Fill(img, {12, 16, 1, 3}, 0);  // directly below: rows 16..18
  Fill(img, {12, 20, 1, 3}, 0);  // after a blank row: not reached
  struct Case {
    bool asc, desc;
    Rect expected;
  };
  for (const Case& c : {Case{false, false, {10, 10, 6, 6}}, Case{true, false, {10, 1, 6, 15}},
                        Case{false, true, {10, 10, 6, 9}}, Case{true, true, {10, 1, 6, 18}}}) {
    Rect box(10, 10, 6, 6);
    vl::linesgm::ExtendBoxVertically(box, &img.img, kThreshold, c.asc, c.desc);
    EXPECT_EQ(box, c.expected) << c.asc << c.desc;
  }
  // More than 5 rows above the top is out of reach.
  TestImage far = Band(30, 30);
  Fill(far, {12, 3, 1, 1}, 0);
  Rect box(10, 10, 6, 6);
  vl::linesgm::ExtendBoxVertically(box, &far.img, kThreshold, true, true);
  EXPECT_EQ(box, Rect(10, 10, 6, 6));
}

TEST(LineCuttingBoxes, TrimToTheInk) {
  TestImage img = Band(30, 24);
  Fill(img, {8, 6, 5, 6}, 0);  // ink: columns 8..12, rows 6..11
  struct Case {
    const char* name;
    Rect box;
    int H;
    bool main;
    Rect expected;
  };
  const Case kCases[] = {
      {"rows, then columns with one blank column back", {5, 2, 12, 16}, 16, true, {7, 6, 7, 6}},
      {"the mono attempt keeps a box trimming would halve", {5, 2, 12, 16}, 16, false,
       {5, 2, 12, 16}},
      {"the mono attempt takes a trim that keeps more than half", {5, 4, 12, 10}, 16, false,
       {7, 6, 7, 6}},
      {"not lower than H / 4, not narrower than H / 3", {5, 2, 12, 16}, 40, true,
       {5, 6, 12, 10}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rect box = c.box;
    vl::linesgm::TrimBoxVertically(box, &img.img, c.H, kThreshold, c.main);
    EXPECT_EQ(box, c.expected);
  }
  // A blank box shrinks to H / 4 rows and H / 3 + 1 columns (the blank
  // columns given back).
  const TestImage blank = Band(30, 24);
  Rect box(2, 2, 20, 20);
  vl::linesgm::TrimBoxVertically(box, &blank.img, 16, kThreshold, true);
  EXPECT_EQ(box.height, 4);
  EXPECT_EQ(box.width, 6);
}

TEST(LineCuttingBoxes, SparseAndDense) {
  // A 10 x 10 rectangle with n dark pixels: sparse when 100 > 5.2 n, dense
  // when 1.67 n > 100.
  struct Case {
    int dark;
    bool sparse, dense;
  };
  for (const Case& c : {Case{0, true, false}, Case{19, true, false}, Case{20, false, false},
                        Case{59, false, false}, Case{60, false, true}, Case{100, false, true}}) {
    TestImage img = Band(14, 14);
    for (int i = 0; i < c.dark; ++i) img.Set<uint8_t>(2 + i % 10, 2 + i / 10, 0, 127);
    EXPECT_EQ(vl::linesgm::IsSparse(&img.img, {2, 2, 10, 10}, kThreshold), c.sparse) << c.dark;
    EXPECT_EQ(vl::linesgm::IsDense(&img.img, {2, 2, 10, 10}, kThreshold), c.dense) << c.dark;
  }
}

TEST(LineCuttingBoxes, MarginalBoxes) {
  // H = 20: boxes at most 10 rows are low at the front, at most 8 at the
  // back.
  TestImage img = Band(80, 20);
  Fill(img, {0, 0, 5, 6}, 0);  // ink in the upper part of a narrow first box
  const std::vector<Rect> kBoxes = {{0, 0, 5, 8}, {10, 4, 8, 6}, {20, 0, 8, 20},
                                    {30, 0, 8, 20}, {40, 12, 5, 8}, {50, 10, 5, 4}};
  struct Case {
    const char* name;
    std::string settings;
    size_t first, count;  // the boxes kept
  };
  const Case kCases[] = {
      {"low boxes go at both ends", "{}", 2, 2},
      {"double quote: nothing goes", R"({"non_ocr_characters": "\""})", 0, 6},
      {"dot: the back stays", R"({"non_ocr_characters": "."})", 2, 4},
      {"digits with a dot: both ends go", R"({"field_type": "digits", "non_ocr_characters": "."})",
       2, 2},
      {"name: a narrow inked first box stays, the back too", R"({"field_type": "name"})", 0, 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<CutBox> boxes;
    for (const Rect& r : kBoxes) boxes.push_back(CutBox{r, 0.0, 0.0});
    Make(c.settings).DropMarginalBoxes(boxes, &img.img, 20, kThreshold);
    ASSERT_EQ(boxes.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(boxes[i].rect, kBoxes[c.first + i]);
  }
  // A name's first box that is blank is dropped; a line of low boxes
  // disappears.
  const TestImage blank = Band(80, 20);
  std::vector<CutBox> boxes;
  for (const Rect& r : kBoxes) boxes.push_back(CutBox{r, 0.0, 0.0});
  Make(R"({"field_type": "name"})").DropMarginalBoxes(boxes, &blank.img, 20, kThreshold);
  EXPECT_EQ(boxes.front().rect, kBoxes[2]);
  std::vector<CutBox> low = {CutBox{{0, 0, 5, 8}, 0, 0}, CutBox{{10, 0, 5, 6}, 0, 0}};
  Make("{}").DropMarginalBoxes(low, &blank.img, 20, kThreshold);
  EXPECT_TRUE(low.empty());
}

TEST(LineCuttingBoxes, CloseProfile) {
  std::vector<float> hole = {1, 1, 0, 1, 1};
  vl::linesgm::CloseProfile(hole, 2);
  EXPECT_EQ(hole, std::vector<float>(5, 1.0f));
  std::vector<float> run = {1, 0, 0, 0, 0, 0, 0, 1};
  vl::linesgm::CloseProfile(run, 2);
  EXPECT_EQ(run, std::vector<float>({1, 0, 0, 0, 0, 0, 0, 1}));
  std::vector<float> empty;
  vl::linesgm::CloseProfile(empty, 2);
  EXPECT_TRUE(empty.empty());
  std::vector<float> bad = {1, 0, 1};
  EXPECT_THROW(vl::linesgm::CloseProfile(bad, -1), std::runtime_error);
}

}  // namespace
