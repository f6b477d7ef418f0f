#include "tplfinder/refinder/refinder.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_image.h"

namespace {

using vl::rect2;
using vl::refinder::Configuration;
using vl::refinder::Refinder;
using vl::refinder::RefinderLine;
using vl::refinder::RefinderSide;
using zv_test::TestImage;

// A dark picture with a bright axis-parallel rectangle [left, right) x [top,
// bottom), in every channel (slightly different levels per channel).
TestImage Document(int width, int height, int channels, int left, int top, int right,
                   int bottom) {
  TestImage t = TestImage::Filled(TYP_UINT8, width, height, channels, 5, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        const bool inside = x >= left && x < right && y >= top && y < bottom;
        t.Set<uint8_t>(x, y, c, static_cast<uint8_t>(inside ? 220 - 10 * c : 30 + 5 * c));
      }
  return t;
}

Configuration LineConfig(int lines_count) {
  Configuration config;
  config.gradient_threshold = 20;
  config.lines_count = lines_count;
  return config;
}

// The largest distance, over the zone's extent along the line, between the
// line and the axis-parallel line at `coordinate` (y for a horizontal side,
// x for a vertical one).
double Deviation(const RefinderLine& line, bool vertical, const rect2<int>& zone,
                 double coordinate) {
  double worst = 0.0;
  const int from = vertical ? zone.y : zone.x;
  const int to = from + (vertical ? zone.height : zone.width);
  for (int t = from; t < to; ++t) {
    const double v = vertical ? line.XAt(t) : line.YAt(t);
    worst = std::max(worst, std::fabs(v - coordinate));
  }
  return worst;
}

TEST(RefinderFindLines, UniformZoneGivesScoreZeroLinesAlongTheTopRow) {
  const TestImage picture = TestImage::Filled(TYP_UINT8, 120, 80, 1, 3, 77);
  const rect2<int> zone(10, 20, 90, 30);
  RefinderSide side;
  side.Reset(zone);
  ASSERT_RAX_OK(Refinder::FindLines(picture.img, zone, LineConfig(3), &side, false, 0.25));
  ASSERT_EQ(side.lines.size(), 3u);
  for (const RefinderLine& line : side.lines) {
    EXPECT_EQ(line.score, 0.0);
    EXPECT_NEAR(line.a * line.a + line.b * line.b, 1.0, 1e-12);
    EXPECT_LT(Deviation(line, false, zone, zone.y), 1e-9);
  }
  // L = trunc(30 / 0.5) = 60 columns, the zone's height in rows, no edges.
  EXPECT_EQ(side.edge.width, 60);
  EXPECT_EQ(side.edge.height, 30);
  EXPECT_EQ(side.edge.channels, 1);
  for (int y = 0; y < side.edge.height; ++y)
    for (int x = 0; x < side.edge.width; ++x)
      ASSERT_EQ(TestImage::RawElement(side.edge, x, y, 0), 0u) << x << "," << y;
}

TEST(RefinderFindLines, SharpEdgeGivesTheLineThenAMuchWeakerOne) {
  const TestImage picture = Document(100, 60, 1, 0, 25, 100, 60);
  const rect2<int> zone(20, 10, 60, 40);
  RefinderSide side;
  side.Reset(zone);
  ASSERT_RAX_OK(Refinder::FindLines(picture.img, zone, LineConfig(2), &side, false, 0.0));
  ASSERT_EQ(side.lines.size(), 2u);
  // The difference of rows 24 and 25 is marked on row 25.
  EXPECT_LT(Deviation(side.lines[0], false, zone, 25.0), 1e-9);
  EXPECT_GT(side.lines[0].score, 0.3);
  EXPECT_LT(side.lines[1].score, 0.25 * side.lines[0].score);
  EXPECT_GT(Deviation(side.lines[1], false, zone, 25.0), 1.5);
}

// One edge across square zones of 150 and 700 rows scores the same: the
// share of full-strength pixels does not depend on the line's length. Sums
// in 16 bits would cap the tall zone at 65535 / (255 * 700) = 0.367.
TEST(RefinderFindLines, ScoreDoesNotDependOnTheZoneHeight) {
  double scores[2] = {0.0, 0.0};
  const int heights[2] = {150, 700};
  for (int k = 0; k < 2; ++k) {
    const int h = heights[k];
    SCOPED_TRACE(h);
    const TestImage picture = Document(h, h, 1, 0, h / 2, h, h);
    const rect2<int> zone(0, 0, h, h);
    RefinderSide side;
    side.Reset(zone);
    ASSERT_RAX_OK(Refinder::FindLines(picture.img, zone, LineConfig(1), &side, false, 0.0));
    ASSERT_EQ(side.lines.size(), 1u);
    EXPECT_LT(Deviation(side.lines[0], false, zone, h / 2), 1e-9);
    scores[k] = side.lines[0].score;
  }
  EXPECT_GT(scores[1], 65535.0 / (255.0 * 700.0) + 0.01);
  EXPECT_DOUBLE_EQ(scores[0], scores[1]);
}

// A bright document on a dark three-channel picture; each side's zone
// straddles its edge. The search square covers only the middle of the
// resampled zone (margin 0.25), so the lines come back through the shift,
// the scale along the side and, for the vertical sides, the turn.
TEST(RefinderFindLines, FindsTheEdgeOfEverySide) {
  const TestImage picture = Document(320, 240, 3, 60, 50, 260, 190);
  struct Case {
    const char* name;
    rect2<int> zone;
    bool vertical;
    double edge;  // y of a horizontal side, x of a vertical one
  };
  const Case kCases[] = {
      {"top", {40, 30, 240, 40}, false, 50},    {"right", {240, 30, 40, 180}, true, 260},
      {"bottom", {40, 170, 240, 40}, false, 190}, {"left", {40, 30, 40, 180}, true, 60},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RefinderSide side;
    side.Reset(c.zone);
    ASSERT_RAX_OK(Refinder::FindLines(picture.img, c.zone, LineConfig(2), &side, c.vertical,
                                      0.25));
    ASSERT_EQ(side.lines.size(), 2u);
    EXPECT_LT(Deviation(side.lines[0], c.vertical, c.zone, c.edge), 1e-9);
    EXPECT_GT(side.lines[0].score, 0.3);
    EXPECT_GT(side.lines[0].score, 4 * side.lines[1].score);
    EXPECT_EQ(side.zone, c.zone);
    // The edge picture stays in the zone's orientation: the zone's extent
    // across the side, and L = trunc(40 / 0.5) = 80 along it.
    EXPECT_EQ(side.edge.width, c.vertical ? 40 : 80);
    EXPECT_EQ(side.edge.height, c.vertical ? 80 : 40);
  }
}

TEST(RefinderFindLines, VerticalEdgePictureIsTurnedBack) {
  // Vertical edge at x = 30 of a zone 40 wide; without margin L equals the
  // zone's width, so the edge picture has the zone's own shape and its
  // strongest column is the edge's.
  const TestImage picture = Document(80, 50, 1, 30, 0, 80, 50);
  const rect2<int> zone(10, 5, 40, 40);
  RefinderSide side;
  side.Reset(zone);
  ASSERT_RAX_OK(Refinder::FindLines(picture.img, zone, LineConfig(1), &side, true, 0.0));
  ASSERT_EQ(side.edge.width, 40);
  ASSERT_EQ(side.edge.height, 40);
  const int row = 17;
  int best = 0;
  for (int x = 1; x < side.edge.width; ++x)
    if (TestImage::RawElement(side.edge, x, row, 0) >
        TestImage::RawElement(side.edge, best, row, 0))
      best = x;
  EXPECT_EQ(best, 30 - zone.x);
  EXPECT_LT(Deviation(side.lines[0], true, zone, 30.0), 1e-9);
}

TEST(RefinderFindLines, NoLinesWantedStillGivesTheEdgePicture) {
  const TestImage picture = Document(60, 60, 1, 0, 30, 60, 60);
  const rect2<int> zone(0, 10, 60, 40);
  for (int count : {0, -2}) {
    RefinderSide side;
    side.Reset(zone);
    side.lines.resize(4);
    ASSERT_RAX_OK(Refinder::FindLines(picture.img, zone, LineConfig(count), &side, false, 0.0));
    EXPECT_TRUE(side.lines.empty());
    // Without margin L = H: the zone's 60 columns are resampled to 40.
    EXPECT_EQ(side.edge.width, 40);
    EXPECT_EQ(side.edge.height, 40);
    EXPECT_GT(TestImage::RawElement(side.edge, 30, 20, 0), 0u);
  }
}

TEST(RefinderFindLines, ZoneOneRowHighGivesLinesWithoutNaN) {
  const TestImage picture = Document(40, 10, 1, 0, 5, 40, 10);
  const rect2<int> zone(5, 5, 30, 1);
  RefinderSide side;
  side.Reset(zone);
  ASSERT_RAX_OK(Refinder::FindLines(picture.img, zone, LineConfig(2), &side, false, 0.0));
  ASSERT_EQ(side.lines.size(), 2u);
  for (const RefinderLine& line : side.lines) {
    EXPECT_TRUE(std::isfinite(line.a) && std::isfinite(line.b) && std::isfinite(line.c));
    EXPECT_EQ(line.score, 0.0);
  }
}

TEST(RefinderFindLines, Failures) {
  const TestImage picture = Document(60, 40, 1, 0, 20, 60, 40);
  const Configuration config = LineConfig(2);
  RefinderSide side;
  side.Reset({0, 0, 60, 40});
  // A zone outside the picture.
  for (const rect2<int>& zone : {rect2<int>(-1, 0, 10, 10), rect2<int>(50, 0, 11, 10),
                                 rect2<int>(0, 35, 10, 6)}) {
    try {
      Refinder::FindLines(picture.img, zone, config, &side, false, 0.1);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Bad image region.");
    }
  }
  // Margins that leave no resampling width, or a negative one: the side
  // keeps what its reset gave it.
  for (double margin : {0.5, 0.75, std::nan("")}) {
    SCOPED_TRACE(margin);
    EXPECT_THAT(Refinder::FindLines(picture.img, {0, 0, 60, 40}, config, &side, false, margin),
                zv_test::IsStatus(BAD_ARGS));
    EXPECT_TRUE(side.lines.empty());
    EXPECT_EQ(side.edge.pScan0, nullptr);
  }
  EXPECT_THAT(Refinder::FindLines(picture.img, {0, 0, 60, 40}, config, nullptr, false, 0.1),
              zv_test::IsStatus(BAD_ARGS));
  // Zones without area have nothing to resample or search: the image
  // library's refusal comes back.
  struct Empty {
    rect2<int> zone;
    bool vertical;
  };
  for (const Empty& e : {Empty{{5, 5, 0, 10}, false}, Empty{{5, 5, 10, 0}, false},
                         Empty{{5, 5, 0, 10}, true}, Empty{{5, 5, 10, 0}, true}}) {
    SCOPED_TRACE(testing::Message() << e.zone.width << "x" << e.zone.height << " " << e.vertical);
    EXPECT_LT(Refinder::FindLines(picture.img, e.zone, config, &side, e.vertical, 0.1), 0);
    EXPECT_TRUE(side.lines.empty());
  }
}

TEST(RefinderSide, MovesItsEdgePictureAndResetsCleanly) {
  const TestImage picture = Document(30, 30, 1, 0, 15, 30, 30);
  RefinderSide side;
  side.Reset({0, 0, 30, 30});
  ASSERT_RAX_OK(Refinder::FindLines(picture.img, {0, 0, 30, 30}, LineConfig(1), &side, false,
                                    0.0));
  const uint8_t* pixels = side.edge.pScan0;
  RefinderSide moved(std::move(side));
  EXPECT_EQ(moved.edge.pScan0, pixels);
  EXPECT_EQ(side.edge.pScan0, nullptr);
  EXPECT_EQ(moved.lines.size(), 1u);
  RefinderSide other;
  other = std::move(moved);
  EXPECT_EQ(other.edge.pScan0, pixels);
  other.Reset({1, 2, 3, 4});
  EXPECT_EQ(other.edge.pScan0, nullptr);
  EXPECT_TRUE(other.lines.empty());
  EXPECT_EQ(other.zone, rect2<int>(1, 2, 3, 4));
}

}  // namespace
