/*
 * Tests the refinder's line-detection helpers on small hand-built pictures. Two searches find the
 * largest value inside a triangle of a 16-bit picture. HoughCellToLine turns the stronger cell of
 * a mirrored and a plain 32-bit transform into a line. EraseLineNeighbourhood clears a three-row
 * band around a line in an 8-bit picture. FindHoughLines repeats detection and erasure on a square
 * picture, returning the lines strongest first.
 */
#include "tplfinder/refinder/refinder.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_image.h"
#include "tplfinder/refinder/detail/line_detection.h"

namespace {

using vl::refinder::EraseLineNeighbourhood;
using vl::refinder::FindHoughLines;
using vl::refinder::FindMaxRowResponse;
using vl::refinder::FindUInt16ImageMaximum;
using vl::refinder::HoughCellToLine;
using vl::refinder::LineDetectionParams;
using vl::refinder::RefinderLine;
using zv_test::TestImage;

// One pixel to set before a test: its column, its row and the raw value written into channel 0.
struct Cell {
  int column, row;
  unsigned value;
};

TestImage Picture(int type, int width, int height, const std::vector<Cell>& cells) {
  TestImage t = TestImage::Filled(type, width, height, 1, 6, 0);  // stride beyond the row
  for (const Cell& c : cells) t.SetRaw(c.column, c.row, 0, c.value);
  return t;
}

// The value a triangle search should return and the column and row it should write.
struct Answer {
  double value;
  int column, row;
};

// Worked case "largest at column 3, row 1": the below-anti-diagonal search skips (3,1) because 3 +
// 1 is not below 4, so 60 at (0,3) wins. The above-diagonal search keeps it because 3 >= 1 and
// reports the row as -1.
TEST(RefinderTriangleMaximum, SearchesTheirTriangleFirstInRowOrder) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<Cell> cells;
    Answer below_anti_diagonal;  // FindUInt16ImageMaximum: j + i < width, writes (j, i)
    Answer above_diagonal;       // FindMaxRowResponse: j >= i, writes (j, -i)
  };
  const Case kCases[] = {
      {"largest at column 3, row 1",
       4, 4, {{3, 1, 900}, {0, 3, 60}, {2, 1, 50}, {0, 2, 40}}, {60, 0, 3}, {900, 3, -1}},
      {"ties in one row", 4, 4, {{1, 0, 70}, {2, 0, 70}}, {70, 1, 0}, {70, 1, 0}},
      {"ties across rows", 4, 4, {{2, 1, 70}, {1, 2, 70}, {3, 0, 70}}, {70, 3, 0}, {70, 3, 0}},
      {"outside both triangles", 4, 4, {{0, 3, 0}, {1, 3, 500}, {3, 3, 0}}, {0, 0, 0}, {0, 0, 0}},
      {"all zeros", 4, 4, {}, {0, 0, 0}, {0, 0, 0}},
      {"full 16 bits", 5, 3, {{4, 2, 65535}, {1, 1, 65534}}, {65534, 1, 1}, {65535, 4, -2}},
      {"taller than wide", 2, 5, {{0, 3, 9}, {1, 4, 8}}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TestImage t = Picture(TYP_UINT16, c.width, c.height, c.cells);
    // The outputs start at -5 so a search that never writes them is caught; the empty cases expect
    // (0, 0) written back.
    int column = -5, row = -5;
    EXPECT_EQ(FindUInt16ImageMaximum(&t.img, &column, &row), c.below_anti_diagonal.value);
    EXPECT_EQ(column, c.below_anti_diagonal.column);
    EXPECT_EQ(row, c.below_anti_diagonal.row);
    column = row = -5;
    EXPECT_EQ(FindMaxRowResponse(&t.img, &column, &row), c.above_diagonal.value);
    EXPECT_EQ(column, c.above_diagonal.column);
    EXPECT_EQ(row, c.above_diagonal.row);
  }
}

TEST(RefinderTriangleMaximum, RefusesWhatIsNotASixteenBitChannel) {
  const TestImage bytes = Picture(TYP_UINT8, 4, 4, {{0, 0, 9}});
  const TestImage pairs = TestImage::Filled(TYP_UINT16, 4, 4, 2, 0, 1);
  const TestImage good = Picture(TYP_UINT16, 4, 4, {{0, 0, 9}});
  // After the first refusal the outputs must already read 0, so a refusal writes them before
  // returning -1.
  int column = 7, row = 7;
  // Both searches share one signature, so one loop checks each against the same bad inputs.
  for (auto* search : {&FindUInt16ImageMaximum, &FindMaxRowResponse}) {
    column = row = 7;
    EXPECT_EQ(search(&bytes.img, &column, &row), -1.0);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(search(&pairs.img, &column, &row), -1.0);
    EXPECT_EQ(search(nullptr, &column, &row), -1.0);
    EXPECT_EQ(search(&good.img, nullptr, &row), -1.0);
    EXPECT_EQ(search(&good.img, &column, nullptr), -1.0);
  }
}

// Mirrored and plain 32-bit transforms of an H x H square with chosen cells.
struct Transforms {
  TestImage mirrored, plain;
  Transforms(int side, const std::vector<Cell>& mirrored_cells,
             const std::vector<Cell>& plain_cells)
      : mirrored(Picture(TYP_UINT32, side, side, mirrored_cells)),
        plain(Picture(TYP_UINT32, side, side, plain_cells)) {}
};

// Each case puts one cell in each transform, and the larger value decides which transform gives
// the line. In "plain outside its triangle" the plain cell sits at column 2, row 4, off its
// triangle, so the mirrored 10 beats the plain 900.
TEST(RefinderHoughCellToLine, TurnsTheStrongerCellIntoItsLine) {
  const int n = 21;
  struct Case {
    const char* name;
    std::vector<Cell> mirrored, plain;
    double y_first, y_last;  // the line's y at x = 0 and x = n - 1
    double value;
  };
  const Case kCases[] = {
      {"plain rises", {{3, 2, 100}}, {{9, 4, 200}}, 9, 5, 200},
      {"mirrored falls", {{3, 6, 300}}, {{9, 4, 200}}, 3, 9, 300},
      {"tie keeps plain", {{3, 6, 200}}, {{9, 4, 200}}, 9, 5, 200},
      {"plain outside its triangle", {{3, 6, 10}}, {{2, 4, 900}}, 3, 9, 10},
      {"more than 16 bits", {{0, 0, 70000}}, {{20, 20, 80000}}, 20, 0, 80000},
      {"nothing: top row", {}, {}, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both transforms are 21 x 21 32-bit squares, so values above 65535 fit, as the "more than 16
    // bits" case needs.
    const Transforms t(n, c.mirrored, c.plain);
    const RefinderLine line = HoughCellToLine(t.mirrored.img, t.plain.img);
    EXPECT_NEAR(line.a * line.a + line.b * line.b, 1.0, 1e-12);
    EXPECT_NEAR(line.YAt(0), c.y_first, 1e-9);
    EXPECT_NEAR(line.YAt(n - 1), c.y_last, 1e-9);
    // The score is the cell value over 255 * n, e.g. 200 / (255 * 21) ≈ 0.0373 for "plain rises".
    EXPECT_DOUBLE_EQ(line.score, c.value / (255.0 * n));
  }
}

TEST(RefinderEraseLineNeighbourhood, ClearsThreeRowsAroundTheLine) {
  const int w = 6, h = 8;
  struct Case {
    const char* name;
    RefinderLine line;
    std::vector<int> first, last;  // erased rows per column; first > last: none
  };
  // A first row above the last row, 1 over 0, marks a column where nothing is erased.
  const std::vector<int> none_first(w, 1), none_last(w, 0);
  const Case kCases[] = {
      // y = 3.5: rows round(2.5) = 3 to round(4.5) = 5.
      {"halves away from zero", RefinderLine(0, -1, -3.5, 0), {3, 3, 3, 3, 3, 3}, {5, 5, 5, 5, 5, 5}},
      // y = -0.5: rows round(-1.5) = -2 to round(0.5) = 1, cut at 0.
      {"cut at the top", RefinderLine(0, -1, 0.5, 0), {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}},
      {"cut at the bottom", RefinderLine(0, -1, -7, 0), {6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7}},
      // y = x: y - 1 .. y + 1 per column.
      {"slanted", RefinderLine(1, -1, 0, 0), {0, 0, 1, 2, 3, 4}, {1, 2, 3, 4, 5, 6}},
      {"below the picture", RefinderLine(0, -1, -9.6, 0), none_first, none_last},
      {"far away", RefinderLine(0, -1, -1e300, 0), none_first, none_last},
      // A line along a column has no y at any x.
      {"vertical", RefinderLine(1, 0, 2, 0), none_first, none_last},
      {"no direction", RefinderLine(0, 0, 0, 0), none_first, none_last},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Filling with 9 makes every cleared pixel read 0, and the extra stride lets PaddingUntouched
    // show that no write passed a row's end.
    TestImage t = TestImage::Filled(TYP_UINT8, w, h, 1, 3, 9);
    ASSERT_RAX_OK(EraseLineNeighbourhood(&t.img, c.line));
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y)
        EXPECT_EQ(t.Raw(x, y), (y >= c.first[x] && y <= c.last[x]) ? 0u : 9u) << x << "," << y;
    EXPECT_TRUE(t.PaddingUntouched());
  }
  // Only 8-bit single pictures are erased; a 16-bit picture or a null pointer returns BAD_ARGS.
  TestImage wide = TestImage::Filled(TYP_UINT16, w, h, 1, 0, 9);
  EXPECT_THAT(EraseLineNeighbourhood(&wide.img, RefinderLine()), zv_test::IsStatus(BAD_ARGS));
  EXPECT_THAT(EraseLineNeighbourhood(nullptr, RefinderLine()), zv_test::IsStatus(BAD_ARGS));
}

// Draws the digital line from (0, y0) to (n - 1, y1) with value 255,
// leaving out every gap-th pixel when gap > 0.
void DrawLine(TestImage& t, int y0, int y1, int gap) {
  const int n = t.width();
  for (int x = 0; x < n; ++x) {
    // With gap 4, x = 0, 4, 8 and so on are skipped, so 16 of 64 columns stay dark and that line
    // scores lower.
    if (gap > 0 && x % gap == 0) continue;
    // The y is rounded half up, e.g. from y0 10 to y1 22 with n = 64, x = 21 gives 10 + 12 * 21 /
    // 63 = 14.
    const double y = y0 + (y1 - y0) * static_cast<double>(x) / (n - 1);
    t.SetRaw(x, static_cast<int>(std::floor(y + 0.5)), 0, 255);
  }
}

TEST(RefinderFindHoughLines, FindsLinesStrongestFirstAndErasesEach) {
  const int n = 64;
  TestImage square = TestImage::Filled(TYP_UINT8, n, n, 1, 4, 0);
  DrawLine(square, 10, 22, 0);  // falling: the mirrored transform's
  DrawLine(square, 50, 40, 4);  // rising: the plain transform's, weaker by its gaps
  LineDetectionParams params;
  params.lines_count = 3;
  // The vector starts with one entry to show the call replaces its contents with lines_count
  // lines.
  std::vector<RefinderLine> lines(1);
  ASSERT_RAX_OK(FindHoughLines(square.img, params, &lines));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NEAR(lines[0].YAt(0), 10, 1.01);
  EXPECT_NEAR(lines[0].YAt(n - 1), 22, 1.01);
  // The transform's digital lines leave a few pixels of a drawn line out.
  EXPECT_GT(lines[0].score, 0.8);
  EXPECT_NEAR(lines[1].YAt(0), 50, 1.01);
  EXPECT_NEAR(lines[1].YAt(n - 1), 40, 1.01);
  EXPECT_GT(lines[1].score, 0.5);
  EXPECT_LT(lines[1].score, lines[0].score);
  // Both lines are gone from the working copy, not from the caller's square.
  EXPECT_LT(lines[2].score, 0.1);
  // The pixel at (1, 10) belongs to the first drawn line, since 10 + 12 / 63 rounds to 10, so the
  // caller's picture was not erased.
  EXPECT_EQ(square.Raw(1, 10), 255u);

  // A count of zero still succeeds and leaves the vector empty.
  params.lines_count = 0;
  ASSERT_RAX_OK(FindHoughLines(square.img, params, &lines));
  EXPECT_TRUE(lines.empty());

  // The picture must be square: n by n - 1 returns BAD_ARGS, as does a null output vector.
  const TestImage oblong = TestImage::Filled(TYP_UINT8, n, n - 1, 1, 0, 0);
  EXPECT_THAT(FindHoughLines(oblong.img, params, &lines), zv_test::IsStatus(BAD_ARGS));
  EXPECT_THAT(FindHoughLines(square.img, params, nullptr), zv_test::IsStatus(BAD_ARGS));
}

}  // namespace
