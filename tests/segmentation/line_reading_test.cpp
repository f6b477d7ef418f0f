/*
 * Tests how CommonLineSegmentator reads a text line: recognising one region, the dot, dash,
 * double-quote and horizontal-gap shape tests, the lattice that FillLattice builds and ReadBoxes
 * walks, and the full ReadingStage with its later fixes. Each case builds a segmentator from JSON
 * settings through Make and draws black ink on a white TestImage. Engine readings come from
 * scripts stored by name in the shared Scripts() registry and picked up through EngineSetting. A
 * script must be stored before the segmentator that names it is built, and storing a new one under
 * the same name replaces the old one, so loops can change the engine per case. Results are
 * compared through the first-variant codes and the rects of the output cells.
 */
#include "segmentation/common_line_segmentator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scripted_ocr_engine.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using segm_test::EngineSetting;
using segm_test::Located;
using segm_test::Read;
using segm_test::Scripts;
using segm_test::Variants;
using vl::linesgm::CommonLineSegmentator;
using vl::linesgm::CutBox;
using vl::linesgm::LatticeNode;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;
using zv_test::Files;
using zv_test::Json;
using zv_test::TestImage;
using Rect = vl::rect2<int>;

// Passed as the threshold to every shape and reading call; drawn ink is 0 and the background 255,
// so 128 separates them.
constexpr int kThreshold = 128;
// Code 126 is the ASCII tilde, which the segmentator uses for a cell it cannot read.
constexpr uint16_t kTilde = 126;

// The settings must be the text of a whole JSON object; "{}" gives the defaults and no engine. No
// support files are given.
CommonLineSegmentator Make(const std::string& settings) {
  Json json(settings);
  return CommonLineSegmentator(json.Root(), Files({}));
}

// Every pixel starts at 255, so only what Fill draws later counts as ink.
TestImage White(int width, int height) {
  return TestImage::Filled(TYP_UINT8, width, height, 1, 3, 255);
}

// Writes into channel 0 only. The default 0 draws ink, and 255 erases, which the gender test uses
// to cut a blank band through a box. Callers keep r inside the image.
void Fill(TestImage& img, const Rect& r, uint8_t value = 0) {
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) img.Set<uint8_t>(x, y, 0, value);
}

// Both trailing CutBox values are set to 1.0 for every box, so only the rects differ between
// cases.
std::vector<CutBox> Boxes(const std::vector<Rect>& rects) {
  std::vector<CutBox> boxes;
  for (const Rect& r : rects) boxes.push_back(CutBox{r, 1.0, 1.0});
  return boxes;
}

// A cell without variants yields 0, so the output always has one code per cell and can be compared
// with a list of the same length.
std::vector<uint16_t> Codes(const OcrString& s) {
  std::vector<uint16_t> codes;
  for (const OcrCell& c : s.cells) codes.push_back(c.variants.empty() ? 0 : c.variants[0].code);
  return codes;
}

std::vector<Rect> Rects(const OcrString& s) {
  std::vector<Rect> rects;
  for (const OcrCell& c : s.cells) rects.push_back(c.rect);
  return rects;
}

// Registers a script of positions in `image` and returns its name.
std::string Script(const std::string& name, const TestImage& image,
                   std::function<Variants(const Rect&)> by_rect) {
  // The script is built by Located from the image and by_rect, and by_rect maps each region the
  // engine is asked for to its readings. Storing under an existing name replaces the earlier
  // script.
  Scripts()[name] = Located(image.img, std::move(by_rect));
  return name;
}

// ---------------------------------------------------------------------------
// Recognising one region.

TEST(LineReadingRecognizeBox, EngineReadingsNormalisedSortedOrTilde) {
  // engine is what the script returns for any region; expected is what the cell must hold after
  // RecognizeBox.
  struct Case {
    const char* name;
    Variants engine;
    Variants expected;
  };
  // Worked cases: 0.3 and 0.1 sum to 0.4, so they become 0.75 and 0.25. In the sixth case the sum
  // is 2.0 and the tilde's 1.05 becomes 0.525, the best, so only a zero-confidence tilde is left.
  // In the last, eleven readings of 1.0 each become 1/11, about 0.091, below 0.1, so the result is
  // again a tilde. The prefinal values are kept through sorting.
  const Case kCases[] = {
      {"nothing read", {}, {{kTilde, 0.0, 0.0}}},
      {"tilde first", {{kTilde, 0.9, 0.0}, {'A', 0.1, 0.0}}, {{kTilde, 0.0, 0.0}}},
      {"sorted best first", {{'A', 0.05, 0.5}, {'B', 0.95, 0.7}},
       {{'B', 0.95, 0.7}, {'A', 0.05, 0.5}}},
      {"normalised", {{'A', 0.3, 0.0}, {'B', 0.1, 0.0}}, {{'A', 0.75, 0.0}, {'B', 0.25, 0.0}}},
      {"equal confidences keep their order", {{'A', 0.2, 0.0}, {'B', 0.2, 0.0}},
       {{'A', 0.5, 0.0}, {'B', 0.5, 0.0}}},
      {"tilde first after normalising",
       {{'A', 0.5, 0.0}, {'B', 0.45, 0.0}, {kTilde, 1.05, 0.0}},
       {{kTilde, 0.0, 0.0}}},
      {"best below 0.1", Variants(11, OcrCellVariant{'A', 1.0, 0.0}), {{kTilde, 0.0, 0.0}}},
  };
  const TestImage img = White(4, 4);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The script ignores the image it is handed and returns this case's readings. It is stored
    // before Make so that the new segmentator sees it.
    Scripts()["recognize"] = [&c](const RaxImg*) { return c.engine; };
    const CommonLineSegmentator s = Make("{" + EngineSetting("recognize") + "}");
    // The cell starts with a 'Q' reading, to show that the engine's result replaces the variants
    // while the rect stays unchanged.
    OcrCell cell(Rect(1, 2, 3, 4), OcrCellVariant{'Q', 1.0, 0.0});
    s.RecognizeBox(cell, &img.img);
    EXPECT_EQ(cell.rect, Rect(1, 2, 3, 4));
    ASSERT_EQ(cell.variants.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(cell.variants[i].code, c.expected[i].code);
      EXPECT_DOUBLE_EQ(cell.variants[i].confidence, c.expected[i].confidence);
      EXPECT_DOUBLE_EQ(cell.variants[i].prefinal, c.expected[i].prefinal);
    }
  }
  // Without an engine a cell keeps what it has unless it is unreadable.
  const CommonLineSegmentator none = Make("{}");
  OcrCell kept(Rect(), OcrCellVariant{'Q', 0.5, 0.0});
  none.RecognizeBox(kept, &img.img);
  EXPECT_EQ(kept.variants[0].code, 'Q');
  // A default OcrCell has no variants, so without an engine it is given a single tilde.
  OcrCell empty;
  none.RecognizeBox(empty, &img.img);
  ASSERT_EQ(empty.variants.size(), 1u);
  EXPECT_EQ(empty.variants[0].code, kTilde);
}

// ---------------------------------------------------------------------------
// Shape tests.

TEST(LineReadingShapes, DotAndDashBoundsAreStrict) {
  // H = 16, top 0. Dot: the box {12, 11, 3, 3} (2 rows above the band's
  // bottom); dash: {10, 7, 6, 2}. Each case puts one comparison at equality.
  const std::vector<double> dot = {0.25, 0.125, 0.25, 0.125, 0.5, 2.0, 0.5, 0.25};
  const std::vector<double> dash = {0.25, 0.0625, 0.25, 0.25, 0.5};
  struct Case {
    int index;     // the parameter changed, -1 none
    double value;  // its value
    bool dot_case;
    bool expected;
  };
  // Rows with index -1 keep the default lists and must pass; every other row must fail. The
  // changed values are ratios of the boxes to H = 16; for example, 0.1875 is 3/16, the dot's side,
  // and 0.375 is 6/16, the dash's width.
  const Case kCases[] = {
      {-1, 0, true, true},        {0, 0.1875, true, false}, {1, 0.1875, true, false},
      {2, 0.1875, true, false},   {3, 0.1875, true, false}, {4, 1.0, true, false},
      {5, 1.0, true, false},      {6, 0.6875, true, false}, {7, 0.125, true, false},
      {-1, 0, false, true},       {0, 0.125, false, false}, {1, 0.125, false, false},
      {2, 0.375, false, false},   {3, 0.4375, false, false}, {4, 0.4375, false, false},
  };
  // Builds a JSON array with std::to_string, which keeps six decimals; every value used here, such
  // as 0.0625, is exact at that precision.
  auto list = [](std::vector<double> v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.dot_case ? "dot " : "dash ") + std::to_string(c.index));
    std::vector<double> d = dot, a = dash;
    // Copies the default lists, then overwrites a single entry in whichever list the case tests.
    if (c.index >= 0) (c.dot_case ? d : a)[size_t(c.index)] = c.value;
    const CommonLineSegmentator s =
        Make("{\"dot_parms\": " + list(d) + ", \"dash_parms\": " + list(a) + "}");
    if (c.dot_case) {
      // Band top 0 and height 16.
      EXPECT_EQ(s.IsDot(Rect(12, 11, 3, 3), 0, 16), c.expected);
      EXPECT_EQ(s.IsDot(Rect(12, 16, 3, 3), 5, 16), c.expected);  // the band lower down
    } else {
      EXPECT_EQ(s.IsDash(Rect(10, 7, 6, 2), 0, 16), c.expected);
    }
  }
}

TEST(LineReadingShapes, DoubleQuoteOnDrawnBars) {
  // H = 40: a quote is lower than 20 rows, higher than 8, 9 to 30 wide and
  // starts less than 6 rows below the top; rows 5..8 of a box at y 2, 10
  // high, are scanned.
  struct Case {
    const char* name;
    Rect box;
    std::vector<Rect> bars;
    bool expected;
  };
  // Gaps are counted from a bar's right edge to the next bar's left edge: 12 to 22 is 10 and
  // fails, while 12 to 21 is 9 and passes. In the three-bar case the first gap of 11 fails but the
  // following gap of 2 passes, so a match after a wide gap still counts. The failing size cases
  // sit at the bounds: height 20, top 6 and width 8.
  const Case kCases[] = {
      {"two close bars", {10, 2, 12, 10}, {{11, 3, 2, 7}, {15, 3, 2, 7}}, true},
      {"bars 10 columns apart", {10, 2, 14, 10}, {{10, 3, 2, 7}, {22, 3, 2, 7}}, false},
      {"bars 9 apart", {10, 2, 14, 10}, {{10, 3, 2, 7}, {21, 3, 2, 7}}, true},
      {"one bar", {10, 2, 12, 10}, {{11, 3, 2, 7}}, false},
      {"bars above the scanned rows", {10, 2, 12, 10}, {{11, 2, 2, 3}, {15, 2, 2, 3}}, false},
      {"a wide gap first, then a close one", {10, 2, 20, 10},
       {{10, 5, 1, 4}, {22, 5, 2, 4}, {26, 5, 2, 4}}, true},
      {"too tall", {10, 2, 12, 20}, {{11, 3, 2, 18}, {15, 3, 2, 18}}, false},
      {"too low in the band", {10, 6, 12, 10}, {{11, 7, 2, 7}, {15, 7, 2, 7}}, false},
      {"too narrow", {10, 2, 8, 10}, {{11, 3, 2, 7}, {15, 3, 2, 7}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh image per case keeps bars from earlier cases out of the scanned area.
    TestImage img = White(40, 40);
    for (const Rect& r : c.bars) Fill(img, r);
    EXPECT_EQ(vl::linesgm::IsDoubleQuote(&img.img, c.box, 0, 40, kThreshold), c.expected);
  }
}

TEST(LineReadingShapes, HorizontalGapInTheMiddleHalf) {
  // A box 24 high: rows 6..18 are tested, columns 7..12 of a box at x 5.
  struct Case {
    const char* name;
    Rect box;
    std::vector<Rect> ink;
    int run;
    bool expected;
  };
  // In the first case rows 9..14 are blank, a run of 6; in the second only rows 9..13 are, a run
  // of 5. The outer-column ink sits at x 5..6 and 13..14, outside the tested 7..12. In the fourth
  // case the ink covers exactly rows 6..18, so no tested row is blank. The fully inked box 4 wide
  // is expected to count as blank. A run of 14 cannot fit in the 13 tested rows.
  const Case kCases[] = {
      {"six blank rows", {5, 0, 10, 24}, {{5, 0, 10, 9}, {5, 15, 10, 9}}, 6, true},
      {"five blank rows", {5, 0, 10, 24}, {{5, 0, 10, 9}, {5, 14, 10, 10}}, 6, false},
      {"ink only in the outer columns", {5, 0, 10, 24}, {{5, 0, 2, 24}, {13, 0, 2, 24}}, 6, true},
      {"blank rows outside the middle half", {5, 0, 10, 24}, {{5, 6, 10, 13}}, 6, false},
      {"a box 4 wide is blank", {5, 0, 4, 24}, {{5, 0, 4, 24}}, 6, true},
      {"longer run than rows tested", {5, 0, 4, 24}, {}, 14, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage img = White(30, 24);
    for (const Rect& r : c.ink) Fill(img, r);
    EXPECT_EQ(vl::linesgm::HasHorizontalGap(&img.img, c.box, kThreshold, c.run), c.expected);
  }
}

// ---------------------------------------------------------------------------
// The lattice.

TEST(LineReadingLattice, TooWideSingleBox) {
  // Counts engine calls; the final check shows that neither the too-wide box nor the low box is
  // ever sent to the engine.
  std::atomic<int> calls{0};
  TestImage img = White(60, 20);
  Scripts()["counting"] = [&calls](const RaxImg*) {
    ++calls;
    return Read('A');
  };
  // H = 20: wider than 15 is too wide.
  const CommonLineSegmentator s =
      Make(R"({"font_depth": [0.2, 0.5], )" + EngineSetting("counting") + "}");
  std::vector<LatticeNode> nodes;
  const std::vector<CutBox> boxes = Boxes({{2, 0, 20, 20}});
  // Zero is the return value a completed run must give. Node k + 1 ends at box k, and node 0 is
  // where paths start, so one box yields two nodes.
  ASSERT_EQ(s.FillLattice(nodes, boxes, &img.img, &img.img, kThreshold, 0, 20), 0);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].rect, Rect(2, 0, 20, 20));
  EXPECT_EQ(nodes[1].variants[0].code, kTilde);
  EXPECT_EQ(nodes[1].score, 0.5);
  EXPECT_EQ(nodes[1].previous, 0);

  double score = -1;
  OcrString result;
  ASSERT_EQ(s.ReadBoxes(score, result, boxes, &img.img, &img.img, kThreshold, 0, 20), 0);
  // The too-wide box comes out as a tilde cell, and the reading still scores 0 although its node
  // scored 0.5.
  EXPECT_EQ(Codes(result), std::vector<uint16_t>({kTilde}));
  EXPECT_EQ(score, 0.0);
  // A low one is trimmed away.
  ASSERT_EQ(s.ReadBoxes(score, result, Boxes({{2, 5, 20, 10}}), &img.img, &img.img, kThreshold,
                        0, 20),
            0);
  EXPECT_TRUE(result.cells.empty());
  EXPECT_EQ(score, 0.0);
  EXPECT_EQ(calls.load(), 0);
}

TEST(LineReadingLattice, EqualPathsChooseTheWiderUnion) {
  // H = 20, font_depth [0.2, 1.0]: boxes of 10 read 'A' at 0.5 (cell score
  // 0.5 x 20 / 10 = 1), their union of 20 reads 'B' at 1.0 or 0.99.
  const TestImage img = White(60, 20);
  // At 1.0 the union and the two-cell path reach node 2 with equal scores; at 0.99 the union falls
  // just short.
  for (double b : {1.0, 0.99}) {
    SCOPED_TRACE(b);
    Script("equal", img, [b](const Rect& r) {
      if (r.width == 10) return Read('A', 0.5);
      if (r.width == 20) return Read('B', b);
      return Variants();
    });
    const CommonLineSegmentator s =
        Make(R"({"font_depth": [0.2, 1.0], )" + EngineSetting("equal") + "}");
    const std::vector<CutBox> boxes = Boxes({{0, 0, 10, 20}, {10, 0, 10, 20}});
    std::vector<LatticeNode> nodes;
    ASSERT_EQ(s.FillLattice(nodes, boxes, &img.img, &img.img, kThreshold, 0, 20), 0);
    EXPECT_EQ(nodes[1].score, 1.0);
    double score = 0;
    OcrString result;
    ASSERT_EQ(s.ReadBoxes(score, result, boxes, &img.img, &img.img, kThreshold, 0, 20), 0);
    // On the tie, node 2 links straight back to node 0 and the union is kept; otherwise node 2
    // links back to node 1 and two 'A' cells are read.
    if (b == 1.0) {
      EXPECT_EQ(nodes[2].previous, 0);
      EXPECT_EQ(Codes(result), std::vector<uint16_t>({'B'}));
      EXPECT_EQ(Rects(result), std::vector<Rect>({{0, 0, 20, 20}}));
      EXPECT_EQ(score, 1.0);
    } else {
      EXPECT_EQ(nodes[2].previous, 1);
      EXPECT_EQ(Codes(result), std::vector<uint16_t>({'A', 'A'}));
      // Narrow cells are re-centred on 19 columns.
      EXPECT_EQ(Rects(result), std::vector<Rect>({{0, 0, 14, 20}, {5, 0, 19, 20}}));
      // 0.25 is 0.5 × 0.5, the confidences of the two 'A' readings.
      EXPECT_EQ(score, 0.25);
    }
  }
}

TEST(LineReadingLattice, DotBeforePeBecomesEl) {
  // 'X', a dot (non-OCR, passes the dot test), pe right after it.
  const TestImage img = White(60, 20);
  Script("el", img, [](const Rect& r) {
    if (r == Rect(0, 0, 10, 20)) return Read('X');
    if (r == Rect(15, 0, 10, 20)) return Read(1055);
    return Variants();
  });
  const std::string common = R"("font_depth": [0.2, 0.8],
      "dot_parms": [0.3, 0.05, 0.3, 0.05, 0.5, 2.0, 0.5, 0.5], )" + EngineSetting("el");
  // The middle box lies in rows 16..18 of the 20-row band, low enough to take the dot test under
  // these dot_parms.
  const std::vector<CutBox> boxes = Boxes({{0, 0, 10, 20}, {12, 16, 3, 3}, {15, 0, 10, 20}});
  {
    const CommonLineSegmentator s = Make(R"({"non_ocr_characters": ".", )" + common + "}");
    std::vector<LatticeNode> nodes;
    ASSERT_EQ(s.FillLattice(nodes, boxes, &img.img, &img.img, kThreshold, 0, 20), 0);
    // Node 3 is not pe on its own but el over the dot and pe together: from x 12 to pe's right
    // edge at 25, hence 13 columns. It takes its score and back link from the dot node and has
    // confidence 0.9.
    EXPECT_EQ(nodes[2].variants[0].code, '.');
    EXPECT_EQ(nodes[3].variants[0].code, 1051);
    EXPECT_EQ(nodes[3].variants[0].confidence, 0.9);
    EXPECT_EQ(nodes[3].rect, Rect(12, 0, 13, 20));
    EXPECT_EQ(nodes[3].score, nodes[2].score);
    EXPECT_EQ(nodes[3].previous, nodes[2].previous);
    double score = 0;
    OcrString result;
    ASSERT_EQ(s.ReadBoxes(score, result, boxes, &img.img, &img.img, kThreshold, 0, 20), 0);
    EXPECT_EQ(Codes(result), std::vector<uint16_t>({'X', 1051}));
    EXPECT_EQ(Rects(result), std::vector<Rect>({{0, 0, 14, 20}, {8, 0, 19, 20}}));
    // The score follows el's 0.9 confidence.
    EXPECT_DOUBLE_EQ(score, 0.9);
  }
  {
    // Without the dot among the non-OCR characters the low box stays a
    // tilde and pe is read on its own.
    const CommonLineSegmentator s = Make("{" + common + "}");
    double score = 0;
    OcrString result;
    ASSERT_EQ(s.ReadBoxes(score, result, boxes, &img.img, &img.img, kThreshold, 0, 20), 0);
    EXPECT_EQ(Codes(result), std::vector<uint16_t>({kTilde, 1055}));
    EXPECT_EQ(score, 0.0);
  }
}

TEST(LineReadingLattice, LineOfSpacesReadsNothing) {
  const TestImage img = White(60, 20);
  // No engine is set; the space is the only non-OCR character, and all three boxes are 8 rows high
  // in a 20-row band.
  const CommonLineSegmentator s = Make(R"({"non_ocr_characters": " ", "font_depth": [0.1, 2.0]})");
  double score = 1;
  OcrString result;
  // The score starts at 1 so that the check shows it being reset to 0.
  ASSERT_EQ(s.ReadBoxes(score, result, Boxes({{0, 5, 5, 8}, {10, 5, 5, 8}, {20, 5, 5, 8}}),
                        &img.img, &img.img, kThreshold, 0, 20),
            0);
  EXPECT_TRUE(result.cells.empty());
  EXPECT_EQ(score, 0.0);
}

TEST(LineReadingLattice, NoCellBetweenStartAndEndScoresZero) {
  // H = 40: a dash can end the line but not start it; a cell 22 rows high
  // (above 0.5 H, not above 0.6 H) can start it but not end it. With the
  // dash first, the start comes after the end: nothing is read, and an
  // empty reading scores 0.
  const TestImage img = White(60, 40);
  Script("ends", img, [](const Rect& r) {
    return r == Rect(10, 9, 10, 22) ? Read('X') : Variants();
  });
  // The settings, including the dash shape limits, are the same for both orders; only the script
  // and the box order change.
  const CommonLineSegmentator s = Make(R"({"font_depth": [0.1, 1.0], "non_ocr_characters": "-",
      "dash_parms": [0.1, 0.025, 0.1, 0.25, 0.75], )" + EngineSetting("ends") + "}");
  double score = -1;
  OcrString result;
  ASSERT_EQ(s.ReadBoxes(score, result, Boxes({{0, 20, 8, 2}, {10, 9, 10, 22}}), &img.img,
                        &img.img, kThreshold, 0, 40),
            0);
  EXPECT_TRUE(result.cells.empty());
  EXPECT_EQ(score, 0.0);
  // The other way round both cells are read.
  Script("ends", img, [](const Rect& r) {
    return r == Rect(0, 9, 10, 22) ? Read('X') : Variants();
  });
  const CommonLineSegmentator t = Make(R"({"font_depth": [0.1, 1.0], "non_ocr_characters": "-",
      "dash_parms": [0.1, 0.025, 0.1, 0.25, 0.75], )" + EngineSetting("ends") + "}");
  ASSERT_EQ(t.ReadBoxes(score, result, Boxes({{0, 9, 10, 22}, {12, 20, 8, 2}}), &img.img,
                        &img.img, kThreshold, 0, 40),
            0);
  EXPECT_EQ(Codes(result), std::vector<uint16_t>({'X', '-'}));
  // Both the read 'X' and the dash count toward the score of 1.0.
  EXPECT_EQ(score, 1.0);
}

TEST(LineReadingLattice, NarrowDigitsReadWidened) {
  // H = 20, font_depth [0.6, 1.2]: narrower than 12 is narrow; a narrow
  // digit is read from 19 columns of the working image when there is room.
  const TestImage line = White(60, 20);
  const TestImage working = White(60, 20);
  struct Case {
    const char* name;
    std::vector<Rect> boxes;
    std::vector<Rect> read;  // regions the engine sees
  };
  const Case kCases[] = {
      {"alone, room on both sides", {{20, 0, 8, 20}}, {{15, 0, 18, 20}}},
      {"at the left edge: not read", {{2, 0, 8, 20}}, {}},
      {"at the right edge: not read", {{50, 0, 8, 20}}, {}},
      {"between close neighbours: only the unions",
       {{5, 0, 20, 20}, {26, 0, 8, 20}, {35, 0, 20, 20}},
       {{5, 0, 20, 20}, {5, 0, 29, 20}, {26, 0, 29, 20}, {35, 0, 20, 20}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The script is copied into the registry, so the shared pointer lets the test see the regions
    // the copy is asked for.
    auto seen = std::make_shared<std::vector<Rect>>();
    // The script is stored on the working image, not the line image, which shows that the engine
    // reads from the working image.
    Script("digits", working, [seen](const Rect& r) {
      seen->push_back(r);
      return Read('7');
    });
    const CommonLineSegmentator s = Make(R"({"field_type": "digits", "font_depth": [0.6, 1.2],
        )" + EngineSetting("digits") + "}");
    double score = 0;
    OcrString result;
    ASSERT_EQ(s.ReadBoxes(score, result, Boxes(c.boxes), &line.img, &working.img, kThreshold, 0,
                          20),
              0);
    std::vector<Rect> read;
    // The same region may be asked for more than once and the order of calls is not checked, so
    // the list is deduplicated and sorted by x and then by width.
    for (const Rect& r : *seen)
      if (std::find(read.begin(), read.end(), r) == read.end()) read.push_back(r);
    std::sort(read.begin(), read.end(), [](const Rect& a, const Rect& b) {
      return a.x != b.x ? a.x < b.x : a.width < b.width;
    });
    EXPECT_EQ(read, c.read);
  }
}

// ---------------------------------------------------------------------------
// The reading stage.

// n full-height digit boxes of 10 columns from x 10 on a 30-row band, all
// inked; the ninth may be lower (20 rows: still read, but below 0.8 H).
struct DigitLine {
  explicit DigitLine(int n, bool low_ninth) : img(White(20 + 10 * n, 30)) {
    for (int k = 0; k < n; ++k) {
      const Rect r =
          k == 8 && low_ninth ? Rect(10 + 10 * k, 10, 10, 20) : Rect(10 + 10 * k, 0, 10, 30);
      Fill(img, r);
      rects.push_back(r);
    }
  }
  TestImage img;
  std::vector<Rect> rects;
};

TEST(LineReadingStage, EightDigits) {
  struct Case {
    int n;
    bool low_ninth;
    size_t cells;
    double score;
  };
  // With digits only a count of eight scores 1.0: seven and nine both score 0. A low ninth box is
  // dropped, leaving eight cells and a score of 1.0.
  for (const Case& c : {Case{7, false, 7, 0.0}, Case{8, false, 8, 1.0}, Case{9, false, 9, 0.0},
                        Case{9, true, 8, 1.0}}) {
    SCOPED_TRACE(std::to_string(c.n) + (c.low_ninth ? " low ninth" : ""));
    DigitLine line(c.n, c.low_ninth);
    Script("eight", line.img, [](const Rect& r) {
      // Box k starts at x 10 + 10k and so reads digit (k + 1) mod 10. Unions are wider than 10 and
      // get no readings.
      return r.width == 10 ? Read(uint16_t('0' + (r.x / 10) % 10)) : Variants();
    });
    const CommonLineSegmentator s = Make(R"({"field_type": "digits", "font_depth": [0.2, 0.8],
        "non_ocr_characters": ".", )" + EngineSetting("eight") + "}");
    std::vector<CutBox> boxes = Boxes(line.rects);
    double score = -1;
    OcrString result;
    ASSERT_EQ(s.ReadingStage(score, result, boxes, &line.img.img, &line.img.img, kThreshold, 0, 30,
                             line.img.width()),
              0);
    EXPECT_EQ(result.cells.size(), c.cells);
    EXPECT_EQ(score, c.score);
    if (!result.cells.empty()) {
      EXPECT_EQ(result.cells[0].variants[0].code, '1');
      // The first box, x 10..20 with centre 15, comes out 19 wide from x 5.
      EXPECT_EQ(result.cells[0].rect, Rect(5, 0, 19, 30));  // widened around its centre
    }
  }
}

TEST(LineReadingStage, SpacesQuotesAndDots) {
  auto cell = [](uint16_t code, int x, int w) {
    return OcrCell(Rect(x, 0, w, 20), OcrCellVariant{code, 1.0, 0.0});
  };
  struct Case {
    const char* name;
    // The non-OCR text is pasted into a JSON string, so R"( .\")" gives a space, a dot and a
    // double quote.
    const char* non_ocr;  // as JSON string text
    std::vector<OcrCell> cells;
    std::vector<uint16_t> codes;
  };
  // In the first case the spaces just inside the quotes are dropped, the gap of 10 between A and B
  // gains a space, and the two touching dots become one. The gap cases set the bound at H = 20: a
  // gap of 9 becomes a space and a gap of 8 does not. A dot blocks spaces on either side, and the
  // gap of 15 after an opening quote stays empty.
  const Case kCases[] = {
      {"inside quotes",
       R"( .\")",
       {cell('"', 0, 5), cell(' ', 5, 5), cell('A', 10, 10), cell('B', 30, 10), cell(' ', 40, 5),
        cell('"', 45, 5), cell('.', 50, 3), cell('.', 53, 3)},
       {'"', 'A', ' ', 'B', '"', '.'}},
      {"a gap of 9 is a space", " ", {cell('A', 0, 10), cell('B', 19, 10)}, {'A', ' ', 'B'}},
      {"a gap of 8 is not", " ", {cell('A', 0, 10), cell('B', 18, 10)}, {'A', 'B'}},
      {"no spaces unless non-OCR", ".", {cell('A', 0, 10), cell('B', 30, 10)}, {'A', 'B'}},
      {"no space next to a dot", " ", {cell('A', 0, 10), cell('.', 30, 3), cell('B', 50, 10)},
       {'A', '.', 'B'}},
      {"no space right after an opening quote", R"( \")",
       {cell('"', 0, 5), cell('A', 20, 10), cell('"', 31, 5)},
       {'"', 'A', '"'}},
      {"spaces outside quotes stay", R"( \")",
       {cell('A', 0, 10), cell(' ', 10, 5), cell('"', 30, 5)},
       {'A', ' ', '"'}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommonLineSegmentator s =
        Make(std::string("{\"non_ocr_characters\": \"") + c.non_ocr + "\"}");
    OcrString result;
    for (const OcrCell& x : c.cells) result.push_back(x);
    s.InsertSpacesAndCleanQuotes(result, 0, 20);
    EXPECT_EQ(Codes(result), c.codes);
    // Spaces given in the input are 5 wide, so wider ones were inserted. Each inserted space must
    // start at the previous cell's right edge, cover the whole band and have confidence 1.0.
    for (size_t i = 0; i < result.cells.size(); ++i)
      if (result.cells[i].variants[0].code == ' ' && result.cells[i].rect.width > 5) {
        EXPECT_EQ(result.cells[i].rect.y, 0);
        EXPECT_EQ(result.cells[i].rect.height, 20);
        EXPECT_EQ(result.cells[i].rect.x,
                  result.cells[i - 1].rect.x + result.cells[i - 1].rect.width);
        EXPECT_EQ(result.cells[i].variants[0].confidence, 1.0);
      }
  }
}

TEST(LineReadingStage, GenderJoinsNearTallBoxes) {
  struct Case {
    const char* name;
    std::vector<Rect> boxes;
    std::vector<Rect> gapped;  // boxes drawn with a blank band across
    Rect joined;
    double score;
  };
  // Gaps of 10 join all three boxes, while gaps of 50 leave only the middle one, with a score of
  // 0.1. The box with a blank band is left out of the join, and a box 13 rows high in a 20-row
  // band is not taken as a letter.
  const Case kCases[] = {
      {"close boxes joined", {{0, 0, 10, 20}, {20, 0, 10, 20}, {40, 0, 10, 20}}, {},
       {0, 0, 50, 20}, 1.0},
      {"far apart: the middle one", {{0, 0, 10, 20}, {60, 0, 10, 20}, {120, 0, 10, 20}}, {},
       {60, 0, 10, 20}, 0.1},
      {"a box with a blank band is no letter",
       {{0, 0, 10, 20}, {20, 0, 10, 20}, {40, 0, 10, 20}}, {{0, 0, 10, 20}}, {20, 0, 30, 20}, 1.0},
      {"low boxes are not letters", {{0, 0, 30, 13}, {40, 0, 30, 20}}, {}, {40, 0, 30, 20}, 1.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage img = White(140, 20);
    for (const Rect& r : c.boxes) Fill(img, r);
    // Erases rows 8..13 across the box, a blank run of six rows through the middle.
    for (const Rect& r : c.gapped) Fill(img, Rect(r.x, 8, r.width, 6), 255);
    const CommonLineSegmentator s = Make(R"({"field_type": "gender"})");
    std::vector<CutBox> boxes = Boxes(c.boxes);
    double score = -1;
    OcrString result;
    ASSERT_EQ(s.ReadingStage(score, result, boxes, &img.img, &img.img, kThreshold, 0, 20, 140), 0);
    ASSERT_EQ(result.cells.size(), 1u);
    EXPECT_EQ(result.cells[0].rect, c.joined);
    // The joined cell is always left without a code, and the string gets a single flag of 0.
    EXPECT_EQ(result.cells[0].variants[0].code, 0);
    EXPECT_EQ(result.flags, std::vector<uint8_t>({0}));
    EXPECT_EQ(score, c.score);
  }
  // No tall box: result and score as they were.
  const TestImage blank = White(140, 20);
  const CommonLineSegmentator s = Make(R"({"field_type": "gender"})");
  std::vector<CutBox> boxes = Boxes({{0, 0, 10, 10}});
  double score = 0.3;
  OcrString result;
  result.push_back(OcrCell(OcrCellVariant{'M', 1.0, 0.0}));
  s.ReadingStage(score, result, boxes, &blank.img, &blank.img, kThreshold, 0, 20, 140);
  EXPECT_EQ(score, 0.3);
  EXPECT_EQ(Codes(result), std::vector<uint16_t>({'M'}));
}

TEST(LineReadingStage, OvershootingCellsAreReadAgain) {
  // The band is rows 4..23. The second box reaches 4 rows past the band,
  // above or below; the engine reads 'A' (0.6) there and 'B' over the band.
  struct Case {
    const char* name;
    Rect second;
    std::string extra;
    std::vector<uint16_t> codes;
    double score;
  };
  // Only 10-wide regions are read: 20 rows high gives 'B', any other height gives 'A' at 0.6.
  // Without the ascender or descender setting the overshooting cell is read again over the band as
  // 'B'. When 'A' is listed, the overshooting reading is kept and the score falls to 0.6. A box
  // three rows above the band is read as it stands.
  const Case kCases[] = {
      {"above", {20, 0, 10, 24}, "", {'B', 'B'}, 1.0},
      {"above, an ascender", {20, 0, 10, 24}, R"(, "ascenders": "A")", {'B', 'A'}, 0.6},
      {"below", {20, 4, 10, 24}, "", {'B', 'B'}, 1.0},
      {"below, a descender", {20, 4, 10, 24}, R"(, "descenders": "A")", {'B', 'A'}, 0.6},
      {"3 rows past is within", {20, 1, 10, 23}, "", {'B', 'A'}, 0.6},
  };
  // The first column of ink fills the band's rows 4..23; the second runs over all 28 rows so that
  // overshooting regions have ink too.
  TestImage img = White(60, 28);
  Fill(img, {10, 4, 10, 20});
  Fill(img, {20, 0, 10, 28});
  Script("overshoot", img, [](const Rect& r) {
    if (r.width != 10) return Variants();
    return r.height == 20 ? Read('B') : Read('A', 0.6);
  });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommonLineSegmentator s =
        Make(R"({"font_depth": [0.2, 0.8], )" + EngineSetting("overshoot") + c.extra + "}");
    std::vector<CutBox> boxes = Boxes({{10, 4, 10, 20}, c.second});
    double score = 0;
    OcrString result;
    ASSERT_EQ(s.ReadingStage(score, result, boxes, &img.img, &img.img, kThreshold, 4, 20, 60), 0);
    EXPECT_EQ(Codes(result), c.codes);
    EXPECT_DOUBLE_EQ(score, c.score);
  }
}

TEST(LineReadingStage, WidthSpreadZeroesTheScoreOnly) {
  // Engine-read cells of 10, 10, 10 and 34 columns (the narrow ones come
  // out 19 wide): the widest is more than 0.4 H from the mean.
  TestImage img = White(100, 20);
  Script("spread", img, [](const Rect& r) {
    // The box at x 40 is the 34-wide one, so every box is read; the x < 40 test only excludes the
    // unions, which start left of 40.
    if ((r.width == 10 && r.x < 40) || r.width == 34) return Read('A', 0.9);
    return Variants();
  });
  const CommonLineSegmentator s =
      Make(R"({"font_depth": [0.2, 1.7], )" + EngineSetting("spread") + "}");
  std::vector<CutBox> boxes = Boxes({{10, 0, 10, 20}, {20, 0, 10, 20}, {30, 0, 10, 20}, {40, 0, 34, 20}});
  double score = -1;
  OcrString result;
  ASSERT_EQ(s.ReadingStage(score, result, boxes, &img.img, &img.img, kThreshold, 0, 20, 100), 0);
  EXPECT_EQ(result.cells.size(), 4u);
  // Worked: the widths 19, 19, 19 and 34 have a mean of 22.75, and 34 lies 11.25 from it, above
  // 0.4 × 20 = 8. All four cells stay and only the score is zeroed.
  EXPECT_EQ(score, 0.0);

  // These cells are passed straight to HasWidthSpread, so their widths are used without any
  // widening.
  auto cell = [](int w, Variants v) { return OcrCell(Rect(0, 0, w, 20), v); };
  struct Case {
    const char* name;
    std::vector<OcrCell> cells;
    bool spread;
  };
  // Wide outlier: mean 15, and 30 is 15 away. Narrow: mean 15.5, and 2 is 13.5 away. Close widths:
  // mean 12 and at most 2 away, under the limit of 8.
  const Case kCases[] = {
      {"wide outlier", {cell(10, Read('A', .9)), cell(10, Read('A', .9)), cell(10, Read('A', .9)),
                        cell(30, Read('A', .9))}, true},
      {"narrow outlier", {cell(20, Read('A', .9)), cell(20, Read('A', .9)), cell(20, Read('A', .9)),
                          cell(2, Read('A', .9))}, true},
      {"close widths", {cell(10, Read('A', .9)), cell(12, Read('A', .9)), cell(14, Read('A', .9))},
       false},
      {"one cell", {cell(40, Read('A', .9))}, false},
      {"geometric cells do not count", {cell(10, Read('A', .9)), cell(10, Read('A', .9)),
                                        cell(40, Read(' '))}, false},
      {"one variant at 1.0 does not count", {cell(10, Read('A', .9)), cell(40, Read('B'))}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrString s2;
    for (const OcrCell& x : c.cells) s2.push_back(x);
    EXPECT_EQ(s.HasWidthSpread(s2, 20), c.spread);
  }
}

TEST(LineReadingStage, PlaceholdersWhenTheFinalStageIsOff) {
  TestImage img = White(60, 20);
  Fill(img, {10, 0, 4, 20});
  Fill(img, {20, 0, 10, 20});
  const CommonLineSegmentator s =
      Make(R"({"disable_final_stage": true, "non_ocr_characters": " I"})");
  // The first box is low (rows 12..17), the second is a thin inked column and the third a wider
  // inked block, while the fourth area is left blank.
  std::vector<CutBox> boxes = Boxes({{0, 12, 8, 6}, {10, 0, 4, 20}, {20, 0, 10, 20}, {40, 0, 10, 20}});
  double score = 1;
  OcrString result;
  ASSERT_EQ(s.ReadingStage(score, result, boxes, &img.img, &img.img, kThreshold, 0, 20, 60), 0);
  // No engine is involved: the low box becomes a space at 1.0 and the thin one 'I', and both the
  // inked and the blank wide boxes become zero-confidence tildes. Every cell keeps its box's rect,
  // and the score is 0.
  EXPECT_EQ(Codes(result), std::vector<uint16_t>({' ', 'I', kTilde, kTilde}));
  EXPECT_EQ(Rects(result), std::vector<Rect>({{0, 12, 8, 6}, {10, 0, 4, 20}, {20, 0, 10, 20},
                                              {40, 0, 10, 20}}));
  EXPECT_EQ(result.cells[0].variants[0].confidence, 1.0);
  EXPECT_EQ(result.cells[2].variants[0].confidence, 0.0);
  EXPECT_EQ(score, 0.0);
  // Without the characters among the non-OCR ones: tildes only.
  const CommonLineSegmentator plain = Make(R"({"disable_final_stage": true})");
  // The same output string is reused; the call replaces its earlier cells rather than adding to
  // them.
  plain.ReadingStage(score, result, boxes, &img.img, &img.img, kThreshold, 0, 20, 60);
  EXPECT_EQ(Codes(result), std::vector<uint16_t>(4, kTilde));
}

TEST(LineReadingStage, BaseLineAdjustmentFlagsAndVariants) {
  const CommonLineSegmentator s = Make(R"({"ascenders": "b", "descenders": "p"})");
  auto string_of = [](std::vector<OcrCell> cells) {
    OcrString out;
    for (const OcrCell& c : cells) out.push_back(c);
    return out;
  };
  // This cell starts at row 10, the band top used in the calls below, so it never overshoots.
  const OcrCell plain(Rect(0, 10, 10, 20), OcrCellVariant{'A', 1, 0});
  // The first cell never counts above; no box under an overshooting cell
  // still sets the flag.
  std::vector<CutBox> boxes = Boxes({{0, 5, 10, 20}, {40, 5, 10, 20}});
  EXPECT_FALSE(s.AdjustBoxesToBaseLines(
      boxes, string_of({OcrCell(Rect(0, 5, 10, 20), OcrCellVariant{'A', 1, 0}), plain}), 10, 20));
  EXPECT_TRUE(s.AdjustBoxesToBaseLines(
      boxes, string_of({plain, OcrCell(Rect(20, 5, 10, 20), OcrCellVariant{'A', 1, 0})}), 10, 20));
  EXPECT_EQ(boxes[1].rect, Rect(40, 5, 10, 20));
  // A box under the cell keeps its bottom row.
  EXPECT_TRUE(s.AdjustBoxesToBaseLines(
      boxes, string_of({plain, OcrCell(Rect(38, 5, 14, 20), OcrCellVariant{'A', 1, 0})}), 10, 20));
  // The cell covers x 38..52, which contains the box at 40..50, so the box is cut to start at the
  // band top, row 10, and keeps its bottom at row 25.
  EXPECT_EQ(boxes[1].rect, Rect(40, 10, 10, 15));

  // Only the first two variants are looked at.
  const OcrCell third(Rect(), {{'A', .5, 0}, {'C', .3, 0}, {'b', .2, 0}});
  const OcrCell second(Rect(), {{'A', .5, 0}, {'b', .3, 0}, {'p', .2, 0}});
  EXPECT_FALSE(s.HasAscenderVariant(third));
  EXPECT_TRUE(s.HasAscenderVariant(second));
  EXPECT_FALSE(s.HasDescenderVariant(second));
  EXPECT_TRUE(s.HasDescenderVariant(OcrCell(Rect(), {{'p', .5, 0}})));
}

}  // namespace
