#include "mrz/engine/anywhere_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <memory>
#include <vector>

#include "foundation/rounding.h"
#include "image/core/rax_image.h"
#include "image/resample/resample.h"
#include "mrz/engine/detail/anywhere_steps.h"
#include "tests/mrz/engine/mrz_engine_fixtures.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using MRZCORE::AnywhereMrzDetector;
using MRZCORE::detail::MapLine;
using Points = std::vector<vl::pnt2<int>>;
using zv_test::TestImage;

constexpr int kMap = MRZCORE::detail::kPointMapSize;

// Two rows of points, alternately on each: point i at (x + step_x i,
// y + step_y i + offset (i odd)). Consecutive points are closer than points
// two apart, so a chain holds together however the tree threshold falls.
Points Zigzag(int x, int y, int count, int step_x, int step_y, int offset) {
  Points points;
  for (int i = 0; i < count; ++i)
    points.emplace_back(x + step_x * i, y + step_y * i + (i % 2) * offset);
  return points;
}

Points Joined(std::initializer_list<Points> parts) {
  Points all;
  for (const Points& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The corners of a drawn line of text 10 rows high from row `top`, x from
// x0 to x1: a point every 6 columns at its top and bottom rows, two thirds
// of them in its middle row too.
Points TextLine(int x0, int x1, int top) {
  Points line;
  for (int x = x0; x <= x1; x += 6) {
    line.emplace_back(x, top);
    line.emplace_back(x + 3, top + 9);
    if (x % 18 != 0) line.emplace_back(x + 1, top + 5);
  }
  return line;
}

// FindCandidates' zones, slants and (when asked) clear zones as lists; the
// lists' earlier contents are handed over, so that a search that keeps any
// of them shows.
RaxErr FindZones(AnywhereMrzDetector& detector, const Points& points, int W, int H,
                 std::vector<vl::rect2<int>>& regions, std::vector<double>& angles,
                 std::vector<vl::rect2<int>>* clear = nullptr) {
  std::vector<MRZCORE::ZoneCandidate> found(std::max(regions.size(), angles.size()));
  for (size_t k = 0; k < found.size(); ++k) {
    if (k < regions.size()) found[k].zone = regions[k];
    if (k < angles.size()) found[k].angle = angles[k];
  }
  const RaxErr status = detector.FindCandidates(points, W, H, found);
  regions.clear();
  angles.clear();
  if (clear) clear->clear();
  for (const MRZCORE::ZoneCandidate& c : found) {
    regions.push_back(c.zone);
    angles.push_back(c.angle);
    if (clear) clear->push_back(c.clear_zone);
  }
  return status;
}

bool AcceptableShape(const vl::rect2<int>& box, int W) {
  const double ratio = static_cast<double>(box.width) / box.height;
  return ratio > 6 && ratio < 25 && 3 * box.width > W;
}

TEST(AnywhereMrzDetector, CandidatesOfSmallPointSets) {
  // A zigzag of 21 points (x 10..70, rows 50 and 54) has slope 0 exactly;
  // its box {10, 50, 61, 5} grows by 1 column on each side (2 % of 61
  // rounded) and no row. Two stray points 10 apart on its row make more
  // than 20 points near the lines, so the tree is built; they join each
  // other (the first edge above the threshold) but not the chain.
  const Points strays{{120, 50}, {130, 50}};
  struct Case {
    const char* name;
    Points points;
    int W, H;
    std::vector<vl::rect2<int>> regions;
  };
  const Case cases[] = {
      {"19 points", Zigzag(10, 50, 19, 3, 0, 4), 150, 100, {}},
      {"20 points", Zigzag(10, 50, 20, 3, 0, 4), 150, 100, {}},
      {"a chain of 20 points", Joined({Zigzag(10, 50, 20, 3, 0, 4), strays}), 150, 100, {}},
      {"a chain of 21 points",
       Joined({Zigzag(10, 50, 21, 3, 0, 4), strays}),
       150,
       100,
       {{9, 50, 63, 5}}},
      // Too narrow for the picture: 3 x 61 is not above 200.
      {"narrower than a third", Joined({Zigzag(10, 50, 21, 3, 0, 4), strays}), 200, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnywhereMrzDetector detector;
    std::vector<vl::rect2<int>> regions{{1, 2, 3, 4}};
    std::vector<double> angles{9.0};
    ASSERT_EQ(FindZones(detector, c.points, c.W, c.H, regions, angles), NO_ERRORS);
    EXPECT_EQ(regions, c.regions);
    EXPECT_EQ(angles, std::vector<double>(c.regions.size(), 0.0));
  }
  AnywhereMrzDetector detector;
  std::vector<vl::rect2<int>> regions;
  std::vector<double> angles;
  EXPECT_EQ(FindZones(detector, {}, 0, 100, regions, angles), BAD_ARGS);
}

TEST(AnywhereMrzDetector, SlantsUpToTheLimitAreKept) {
  // Two rows of points along slope 1/3 (0.32 rad) or 1/2 (0.46 rad), five
  // rows apart; the least-squares slope is exact since both rows share
  // their x values.
  struct Case {
    const char* name;
    int dx;  // run per point pair along the slope 1 / (dx / 2)
    int W;
    bool kept;
  };
  const Case cases[] = {{"slope 1/3", 6, 200, true}, {"slope 1/2", 4, 120, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points points;
    for (int k = 0; k < 12; ++k) {
      points.emplace_back(20 + c.dx * k, 20 + 2 * k);
      points.emplace_back(20 + c.dx * k, 25 + 2 * k);
    }
    const double angle = std::atan(2.0 / c.dx);
    // The box of the component alone would pass: only the slant decides.
    MRZCORE::ZoneCandidate alone;
    ASSERT_TRUE(MRZCORE::detail::ComponentBox(points, &alone));
    EXPECT_EQ(alone.angle, angle);
    EXPECT_TRUE(AcceptableShape(alone.zone, c.W)) << alone.zone.width << "x" << alone.zone.height;

    AnywhereMrzDetector detector;
    std::vector<vl::rect2<int>> regions;
    std::vector<double> angles;
    ASSERT_EQ(FindZones(detector, points, c.W, c.W, regions, angles), NO_ERRORS);
    if (c.kept) {
      ASSERT_EQ(angles, std::vector<double>{angle});
      const int dw = static_cast<int>(0.02 * alone.zone.width + 0.5);
      EXPECT_EQ(regions[0].width, alone.zone.width + 2 * dw);
    } else {
      EXPECT_TRUE(regions.empty());
    }
  }
}

TEST(AnywhereMrzDetector, FindsALevelAndASlantedZoneLowestFirst) {
  // Above: a zone slanted by atan(0.2), 29 points along (5, 1) with every
  // other point 6 rows lower. Below: a level zone of 47 points (x 100..238,
  // rows 220 and 225). Right of it, two stray points 15 apart on its row:
  // the tree joins them, its first edge above the threshold, and stops
  // before the long edges between the zones.
  const Points slanted = Zigzag(60, 60, 29, 5, 1, 6);
  const Points level = Zigzag(100, 220, 47, 3, 0, 5);
  const Points strays{{278, 220}, {293, 220}};
  AnywhereMrzDetector detector;
  std::vector<vl::rect2<int>> regions;
  std::vector<double> angles;
  ASSERT_EQ(FindZones(detector, Joined({slanted, level, strays}), 400, 300, regions, angles),
            NO_ERRORS);
  ASSERT_EQ(regions.size(), 2u);
  // Lowest first: the level zone, {100, 220, 139, 6} grown by 3 columns.
  EXPECT_EQ(regions[0], vl::rect2<int>(97, 220, 145, 6));
  EXPECT_EQ(angles[0], 0.0);
  EXPECT_EQ(angles[1], std::atan(0.2));
  // The slanted zone, turned level: about 143 long and 6 high, at
  // y cos a - x sin a of its first point.
  const vl::rect2<int>& s = regions[1];
  EXPECT_NEAR(s.width, 143 * 1.04, 3);
  EXPECT_NEAR(s.height, 6, 1);
  EXPECT_NEAR(s.y, 60 * std::cos(0.2) - 60 * std::sin(0.2), 2);
}

TEST(AnywhereMrzDetector, LinesTooThinAloneAreUnited) {
  // Two lines of 44 points, 12 rows apart, each about 131 x 5: too thin
  // alone (ratio above 25) but alike, so they stack into one zone. Their
  // zigzags run in opposite phase, so their slopes are opposite and the
  // slope pooled over both is 0. Two stray points 6 apart take the tree's
  // first edge above the threshold.
  Points upper, lower;
  for (int i = 0; i < 44; ++i) {
    upper.emplace_back(10 + 3 * i, 50 + 4 * (i % 2));
    lower.emplace_back(10 + 3 * i, 62 + 4 * ((i + 1) % 2));
  }
  MRZCORE::ZoneCandidate a, b;
  ASSERT_TRUE(MRZCORE::detail::ComponentBox(upper, &a));
  ASSERT_TRUE(MRZCORE::detail::ComponentBox(lower, &b));
  ASSERT_FALSE(AcceptableShape(a.zone, 300));
  ASSERT_FALSE(AcceptableShape(b.zone, 300));
  ASSERT_NE(a.angle, 0.0);
  ASSERT_EQ(a.angle, -b.angle);

  AnywhereMrzDetector detector;
  std::vector<vl::rect2<int>> regions;
  std::vector<double> angles;
  ASSERT_EQ(FindZones(detector, Joined({upper, lower, {{250, 50}, {256, 50}}}), 300, 200,
                                    regions, angles),
            NO_ERRORS);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(angles[0], 0.0);
  // The box of all points level, {10, 50, 130, 17}, grown by 3 columns.
  EXPECT_EQ(regions[0], vl::rect2<int>(7, 50, 136, 17));
}

TEST(AnywhereMrzDetector, LinesSetWideApartKeepTheirTopRows) {
  // Two or three lines of a zone (TextLine, x 100..697) 20 rows apart,
  // which the tree joins into one piece cut at its empty rows. A line's
  // row of glyph tops lies 4 rows above the rest of its line and 10 below
  // the line above: it must stay with its own line, or the lines come out
  // of unequal heights and shifted, and no zone of them all is found.
  for (const int lines : {2, 3}) {
    SCOPED_TRACE(lines);
    Points zone;
    for (int k = 0; k < lines; ++k) zone = Joined({zone, TextLine(100, 695, 100 + 20 * k)});
    AnywhereMrzDetector detector;
    std::vector<vl::rect2<int>> regions;
    std::vector<double> angles;
    ASSERT_EQ(FindZones(detector, zone, 800, 220, regions, angles), NO_ERRORS);
    ASSERT_FALSE(regions.empty());
    // All the lines, rows 100 .. 89 + 20 lines, x 100..697 grown by 12
    // columns.
    const vl::rect2<int>& r = regions[0];
    EXPECT_EQ(r.x, 88);
    EXPECT_EQ(r.width, 622);
    EXPECT_LE(r.y, 100);
    EXPECT_GE(r.y + r.height, 90 + 20 * lines);
    EXPECT_LE(r.height, 20 * lines - 6);
    EXPECT_LT(std::fabs(angles[0]), 0.001);
  }
}

TEST(AnywhereMrzDetector, TwoZoneLinesSetCloseAreOneZoneLowOrTall) {
  // Two lines of a zone (TextLine, x 100..697) 20 rows apart, near the
  // bottom of pictures of growing height. The second line's top row lies
  // nearer to the rest of its line than to the first line, and must not
  // cross to that (on the lowest picture the tree joins both lines). On the
  // tallest a map row spans seven pixels: the second line lies in the map
  // rows the first one's text covers, and is erased with it, though not
  // near its map line; it must still take part, or the zone is lost.
  const int heights[] = {220, 560, 900, 1400};
  for (const int H : heights) {
    SCOPED_TRACE(H);
    const int top = H - 80;
    const Points zone = Joined({TextLine(100, 695, top), TextLine(100, 695, top + 20)});
    AnywhereMrzDetector detector;
    std::vector<vl::rect2<int>> regions;
    std::vector<double> angles;
    ASSERT_EQ(FindZones(detector, zone, 800, H, regions, angles), NO_ERRORS);
    ASSERT_FALSE(regions.empty());
    // Both lines, rows top .. top + 29, x 100..697 grown by 12 columns.
    const vl::rect2<int>& r = regions[0];
    EXPECT_EQ(r.x, 88);
    EXPECT_EQ(r.width, 622);
    EXPECT_LE(r.y, top);
    EXPECT_GE(r.y + r.height, top + 30);
    EXPECT_LE(r.height, 34);
    EXPECT_LT(std::fabs(angles[0]), 0.001);
  }
}

TEST(AnywhereMrzDetector, PiecesOfLinesAreJoinedIntoZones) {
  using MRZCORE::detail::ZoneGroup;
  using Lines = std::vector<std::vector<size_t>>;
  struct Case {
    const char* name;
    std::vector<vl::rect2<int>> pieces;
    std::vector<Lines> zones;  // ordered by the top of their box
  };
  const Case cases[] = {
      {"two lines each in three pieces",
       {{0, 0, 100, 10}, {2, 20, 98, 10}, {110, 1, 90, 9}, {112, 21, 90, 10}, {215, 0, 85, 10},
        {210, 20, 90, 10}},
       {{{0, 2, 4}, {1, 3, 5}}}},
      // The fillers' corners are lower than the letters'.
      {"a piece of fillers", {{0, 0, 200, 10}, {205, 3, 95, 5}}, {{{0, 1}}}},
      {"three lines, the middle one short at its end",
       {{0, 0, 300, 10}, {0, 18, 250, 10}, {0, 36, 300, 10}},
       {{{0}, {1}, {2}}}},
      {"two zones far apart",
       {{0, 200, 300, 10}, {0, 0, 300, 10}, {0, 220, 300, 10}, {0, 20, 300, 10}},
       {{{1}, {3}}, {{0}, {2}}}},
      // Each line only four times as wide as high: no stack of lines.
      {"a tall narrow block",
       {{0, 0, 40, 10}, {0, 14, 40, 10}, {0, 28, 40, 10}},
       {{{0}}, {{1}}, {{2}}}},
      {"pieces too far apart sideways", {{0, 0, 100, 10}, {141, 0, 100, 10}}, {{{0}}, {{1}}}},
      {"pieces just near enough", {{0, 0, 100, 10}, {140, 0, 100, 10}}, {{{0, 1}}}},
      // Stray points in the line's row: too low to be a piece of it.
      {"a few points beside", {{0, 0, 100, 10}, {110, 4, 60, 3}}, {{{0}}, {{1}}}},
      // A run of fillers cut at its empty rows: the rows of its tips, its
      // middle points and its ends, each too low alone and far wider than
      // high, must not stack into a zone of their own.
      {"the rows of a run of fillers",
       {{0, 0, 150, 24}, {160, 0, 140, 5}, {162, 10, 136, 4}, {160, 17, 140, 7},
        {0, 34, 300, 24}},
       {{{0, 1, 2, 3}, {4}}}},
      {"rows together too low for a piece of the line",
       {{0, 0, 150, 24}, {160, 0, 140, 3}, {160, 6, 140, 3}},
       {{{0}}, {{1}, {2}}}},
      {"rows too far apart sideways",
       {{0, 0, 100, 24}, {197, 0, 140, 5}, {197, 10, 140, 4}, {197, 17, 140, 7}},
       {{{0}}, {{1}, {2}, {3}}}},
      // A stretch of the lower line in glare comes apart into the rows of
      // its glyphs' tops and bottoms; the tops join the part beyond, which
      // lies further from the first part than four heights.
      {"a line parted by a stretch of tops and bottoms",
       {{0, 0, 350, 16}, {0, 30, 150, 20}, {160, 32, 80, 7}, {160, 44, 80, 6},
        {250, 33, 100, 17}},
       {{{0}, {1, 2, 4}}, {{3}}}},
      {"the parts of a line too far apart even whole",
       {{0, 30, 150, 20}, {240, 32, 80, 7}, {240, 44, 80, 6}, {330, 33, 100, 17}},
       {{{0}}, {{1, 3}}, {{2}}}},
      // Lines seen at a slant: each line's box spans more rows than its
      // pieces, and the two overlap; one above the other, they stay apart.
      {"two slanted lines whose boxes overlap",
       {{0, 0, 60, 10}, {65, 5, 60, 10}, {130, 10, 60, 10}, {195, 15, 60, 10}, {0, 12, 60, 10},
        {65, 17, 60, 10}, {130, 22, 60, 10}, {195, 27, 60, 10}},
       {{{0, 1, 2, 3}, {4, 5, 6, 7}}}},
      {"lines too far apart", {{0, 0, 300, 10}, {0, 31, 300, 10}}, {{{0}}, {{1}}}},
      // Lines set wide apart: a line's key points cover less than its glyphs.
      {"lines just near enough", {{0, 0, 300, 10}, {0, 30, 300, 10}}, {{{0}, {1}}}},
      {"text more than twice as high above",
       {{0, 0, 300, 21}, {0, 30, 300, 10}},
       {{{0}}, {{1}}}},
      {"a short text line above", {{0, 0, 150, 10}, {0, 20, 300, 10}}, {{{0}}, {{1}}}},
      // A stack taller than a zone keeps its lowest three lines together.
      {"four stacked lines",
       {{0, 0, 300, 10}, {0, 20, 300, 10}, {0, 40, 300, 10}, {0, 60, 300, 10}},
       {{{0}}, {{1}, {2}, {3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ZoneGroup> zones = MRZCORE::detail::GroupLinePieces(c.pieces);
    ASSERT_EQ(zones.size(), c.zones.size());
    for (size_t z = 0; z < zones.size(); ++z) {
      EXPECT_EQ(zones[z].lines, c.zones[z]) << "zone " << z;
      vl::rect2<int> box = c.pieces[c.zones[z][0][0]];
      for (const auto& line : c.zones[z])
        for (size_t k : line) box = MRZCORE::detail::UniteRectangles(box, c.pieces[k]);
      EXPECT_EQ(zones[z].box, box) << "zone " << z;
    }
  }
}

TEST(AnywhereMrzDetector, AThirdLineIsFoundOnePitchAway) {
  // Two lines of a zone (TextLine), 30 apart from middle to middle, x
  // 0..294; a third line of the same make is drawn as each case says.
  const Points upper = TextLine(0, 294, 100), lower = TextLine(0, 294, 130);
  // As wide, but with fewer than half as many points as a line of the zone.
  Points sparse;
  for (int x = 0; x <= 288; x += 12) sparse.insert(sparse.end(), {{x, 160}, {x + 3, 169}});
  struct Case {
    const char* name;
    Points extra;
    bool found, above;
  };
  const Case cases[] = {
      {"below", TextLine(0, 294, 160), true, false},
      {"above", TextLine(0, 294, 70), true, true},
      {"on both sides", Joined({TextLine(0, 294, 160), TextLine(0, 294, 70)}), false, false},
      {"none", {}, false, false},
      {"two pitches below", TextLine(0, 294, 190), false, false},
      {"printed text running on", TextLine(0, 330, 160), false, false},
      {"printed text from further left", TextLine(-36, 294, 160), false, false},
      {"indented", TextLine(12, 294, 160), false, false},
      {"ending short", TextLine(0, 270, 160), false, false},
      {"too sparse", sparse, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Points all = Joined({upper, lower, c.extra});
    Points line;
    bool above = false;
    ASSERT_EQ(MRZCORE::detail::FindThirdLine({upper, lower}, 0.0, all, &line, &above), c.found);
    if (!c.found) continue;
    EXPECT_EQ(above, c.above);
    EXPECT_EQ(line, c.extra);
  }
  // At a slant the rows are those of the turned frame.
  const double a = 0.1;
  const auto turned = [&](const Points& in) {
    Points out;
    for (const vl::pnt2<int>& p : in)
      out.emplace_back(vl::utils::RoundToInt32(p.x * std::cos(a) - p.y * std::sin(a)),
                       vl::utils::RoundToInt32(p.x * std::sin(a) + p.y * std::cos(a)));
    return out;
  };
  const Points third = turned(TextLine(0, 294, 160));
  Points line;
  bool above = true;
  ASSERT_TRUE(MRZCORE::detail::FindThirdLine({turned(upper), turned(lower)}, a,
                                             Joined({turned(upper), turned(lower), third}),
                                             &line, &above));
  EXPECT_FALSE(above);
  // Points rounded onto the grid may fall just outside the band.
  EXPECT_GE(line.size(), third.size() * 9 / 10);
  for (const vl::pnt2<int>& p : line)
    EXPECT_NE(std::find(third.begin(), third.end(), p), third.end()) << p.x << "," << p.y;
}

TEST(AnywhereMrzDetector, ALoneZoneLineFindsItsPartner) {
  // A zone line (TextLine) at rows 100..109, x 0..294; the page text's
  // removal may have taken the other line of its zone, which is looked for
  // among all the points.
  const Points lone = TextLine(0, 294, 100);
  struct Case {
    const char* name;
    Points partner, others;
    bool found, above;
  };
  const Case cases[] = {
      {"below", TextLine(0, 294, 118), {}, true, false},
      {"above, set wider", TextLine(0, 294, 74), {}, true, true},
      {"below, page text running on under it", TextLine(0, 294, 118),
       TextLine(-60, 400, 136), true, false},
      {"page text running on", {}, TextLine(-60, 400, 118), false, false},
      {"on both sides", Joined({TextLine(0, 294, 118), TextLine(0, 294, 82)}), {}, false,
       false},
      {"too far", TextLine(0, 294, 150), {}, false, false},
      {"ending short", TextLine(0, 250, 118), {}, false, false},
      {"none", {}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points partner;
    bool above = !c.above;
    ASSERT_EQ(MRZCORE::detail::FindPartnerLine(lone, 0.0, Joined({lone, c.partner, c.others}),
                                               &partner, &above),
              c.found);
    if (!c.found) continue;
    EXPECT_EQ(above, c.above);
    EXPECT_EQ(partner, c.partner);
  }
}

TEST(AnywhereMrzDetector, OneSlopeIsPooledOverTheLines) {
  using MRZCORE::detail::PooledSlope;
  // Level lines of unequal length: a single fit across both tilts, the
  // pooled one does not.
  Points upper, lower;
  for (int x = 0; x <= 300; x += 5) upper.emplace_back(x, 10 + (x / 5) % 2 * 4);
  for (int x = 0; x <= 150; x += 5) lower.emplace_back(x, 40 + (x / 5) % 2 * 4);
  double angle = 1.0;
  ASSERT_TRUE(PooledSlope({upper, lower}, &angle));
  EXPECT_EQ(angle, 0.0);
  MRZCORE::ZoneCandidate one;
  ASSERT_TRUE(MRZCORE::detail::ComponentBox(Joined({upper, lower}), &one));
  EXPECT_GT(std::fabs(one.angle), 0.03);

  // Lines along one slope 0.1, at different heights and lengths.
  Points a, b;
  for (int x = 0; x <= 300; x += 10) a.emplace_back(x, 20 + x / 10);
  for (int x = 100; x <= 200; x += 10) b.emplace_back(x, 60 + x / 10);
  ASSERT_TRUE(PooledSlope({a, b}, &angle));
  EXPECT_NEAR(angle, std::atan(0.1), 1e-12);

  // One line alone: the slope ComponentBox gives.
  ASSERT_TRUE(PooledSlope({a}, &angle));
  ASSERT_TRUE(MRZCORE::detail::ComponentBox(a, &one));
  EXPECT_EQ(angle, one.angle);
  // A line with a single x value carries no slope and is left out.
  ASSERT_TRUE(PooledSlope({a, {{7, 1}, {7, 9}}}, &angle));
  EXPECT_NEAR(angle, std::atan(0.1), 1e-12);
  angle = 5.0;
  EXPECT_FALSE(PooledSlope({{{7, 1}, {7, 9}}, {}}, &angle));
  EXPECT_EQ(angle, 5.0);
}

TEST(AnywhereMrzDetector, PiecesAreCutAtEmptyRows) {
  // Rows 0..9 and then 10 + gap .. 19 + gap, a point every fifth column.
  struct Case {
    int gap, min_gap;
    size_t parts;
  };
  const Case cases[] = {{4, 4, 2}, {3, 4, 1}, {0, 4, 1}, {8, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap << ", cut at " << c.min_gap);
    Points points;
    for (int y = 0; y < 20; ++y)
      for (int x = y % 5; x < 200; x += 5) points.emplace_back(x, y < 10 ? y : y + c.gap);
    const auto parts = MRZCORE::detail::SplitAtEmptyRows(points, 0.0, c.min_gap);
    ASSERT_EQ(parts.size(), c.parts);
    size_t total = 0;
    for (const Points& part : parts) total += part.size();
    EXPECT_EQ(total, points.size());
    if (c.parts == 2) {
      for (const vl::pnt2<int>& p : parts[0]) EXPECT_LT(p.y, 10);
      for (const vl::pnt2<int>& p : parts[1]) EXPECT_GE(p.y, 10 + c.gap);
    }
  }
  EXPECT_TRUE(MRZCORE::detail::SplitAtEmptyRows({}, 0.0, 4).empty());
}

TEST(AnywhereMrzDetector, StrayPointsAndGlyphEdgesDoNotDecideTheCut) {
  // Bands of rows [first, last], a point every third column on each row,
  // and single stray points; the parts expected as row ranges.
  struct Band {
    int first, last;
  };
  struct Case {
    const char* name;
    std::vector<Band> bands;
    Points strays;
    std::vector<Band> parts;
  };
  const Case cases[] = {
      // Faint corners between two lines once kept them in one piece.
      {"two lines, strays in the gap", {{0, 11}, {24, 35}}, {{40, 15}, {90, 19}, {150, 21}},
       {{0, 11}, {24, 35}}},
      {"two lines, a stray row above", {{5, 16}, {29, 40}}, {{60, 0}}, {{5, 16}, {29, 40}}},
      // The top edge of a line's glyphs, parted from the rest of the line
      // by their sparse middle, stays with it; the gap to the next line
      // still cuts.
      {"a thin edge band, then a line gap", {{0, 1}, {7, 16}, {28, 41}}, {},
       {{0, 16}, {28, 41}}},
      // A zone's line set far above a line of page text.
      {"a gap higher than the lines", {{0, 9}, {25, 36}}, {}, {{0, 9}, {25, 36}}},
      // The top and bottom edges of one line of tall glyphs.
      {"glyph edges alone", {{0, 4}, {30, 34}}, {}, {{0, 34}}},
      // Lines set close, their round glyphs' middles bare: each edge goes
      // with the other edge of its glyphs across the wider gap.
      {"round glyphs, lines set close", {{0, 3}, {14, 17}, {23, 26}, {37, 40}}, {},
       {{0, 17}, {23, 40}}},
      // The top and bottom edges of an I, the first glyph of a line set
      // wide apart, which the tree joined to the glyph below it (or above
      // it): its inner edge lies nearer to its outer one than to that glyph
      // and must not cross to it (the edges rejoin their line as pieces).
      {"a glyph's edges above a line set wide apart", {{0, 6}, {14, 18}, {34, 52}}, {},
       {{0, 6}, {14, 18}, {34, 52}}},
      {"a glyph's edges below a line set wide apart", {{0, 18}, {37, 43}, {51, 55}}, {},
       {{0, 18}, {37, 43}, {51, 55}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points points;
    for (const Band& b : c.bands)
      for (int y = b.first; y <= b.last; ++y)
        for (int x = y % 3; x < 240; x += 3) points.emplace_back(x, y);
    points.insert(points.end(), c.strays.begin(), c.strays.end());
    const auto parts = MRZCORE::detail::SplitAtEmptyRows(points, 0.0, 4);
    ASSERT_EQ(parts.size(), c.parts.size());
    for (size_t k = 0; k < parts.size(); ++k) {
      int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
      for (const vl::pnt2<int>& p : parts[k])
        top = std::min(top, p.y), bottom = std::max(bottom, p.y);
      EXPECT_EQ(top, c.parts[k].first) << "part " << k;
      EXPECT_EQ(bottom, c.parts[k].last) << "part " << k;
    }
  }
}

TEST(AnywhereMrzDetector, PiecesSlantedOffTheFrameAreCutAtTheirOwnSlant) {
  // Lines of ten rows, 300 columns long, at `slope` to the frame the cut
  // starts from, one pitch of `pitch` rows apart: a point every third
  // column on each row. Seen at a keystone, a zone's lines slant off the
  // strongest line of the picture, and their rows overlap in its frame.
  struct Case {
    const char* name;
    double slope;
    int lines, pitch;
    size_t parts;
    double angle;  // of the parts' cut
  };
  const Case cases[] = {
      {"two lines slanted off the frame", 0.06, 2, 16, 2, std::atan(0.06)},
      {"two lines slanted the other way", -0.08, 2, 18, 2, std::atan(-0.08)},
      {"two lines parted in the frame keep it", 0.005, 2, 16, 2, 0.0},
      {"two lines slanted beyond the reach", 0.2, 2, 16, 1, 0.0},
      {"one slanted line stays whole", 0.06, 1, 16, 1, 0.0},
      {"a slanted pair under a level line", 0.0, 3, 30, 3, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points points;
    std::vector<int> line_of;
    for (int l = 0; l < c.lines; ++l) {
      // In the last case the two lower lines slant by 0.06 below a level one.
      const double slope = c.lines == 3 && l > 0 ? 0.06 : c.slope;
      const int top = c.lines == 3 && l > 0 ? 30 + 16 * (l - 1) : c.pitch * l;
      for (int r = 0; r < 10; ++r)
        for (int x = r % 3; x < 300; x += 3) {
          points.emplace_back(x, vl::utils::RoundToInt32(top + r + slope * (x - 150)));
          line_of.push_back(l);
        }
    }
    const auto parts = MRZCORE::detail::CutAtEmptyRows(points, 0.0);
    ASSERT_EQ(parts.size(), c.parts);
    if (c.lines == 3) {
      EXPECT_DOUBLE_EQ(parts[0].angle, 0.0);
      EXPECT_NEAR(parts[1].angle, std::atan(0.06), 0.006);
      EXPECT_NEAR(parts[2].angle, std::atan(0.06), 0.006);
    } else {
      for (const auto& part : parts) EXPECT_NEAR(part.angle, c.angle, 0.006);
    }
    if (parts.size() == 1) {
      EXPECT_EQ(parts[0].points, points);
      continue;
    }
    // Each part holds one line's points, top line first: all of them but
    // the few of the sparse rows at a line's slanted ends, which may fall
    // between the parts.
    size_t total = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      total += parts[k].points.size();
      for (const vl::pnt2<int>& p : parts[k].points) {
        const auto at = std::find(points.begin(), points.end(), p) - points.begin();
        EXPECT_EQ(line_of[static_cast<size_t>(at)], static_cast<int>(k));
      }
    }
    EXPECT_GE(total, points.size() * 99 / 100);
  }
}

TEST(AnywhereMrzDetector, ZonesAreToldFromPageTextByTheirLines) {
  // Lines of points every fourth column from `left` over `width`, rows
  // y .. y + 9, in an 800-column picture (edge margin 12 pixels).
  struct LineAt {
    int left, width, y;
  };
  struct Case {
    const char* name;
    std::vector<LineAt> lines;
    int misfit;
  };
  const Case cases[] = {
      {"a zone of two lines", {{170, 430, 600}, {170, 430, 620}}, 0},
      {"a zone of three lines, one a column off",
       {{100, 300, 0}, {102, 298, 18}, {100, 300, 36}},
       0},
      {"page text running out of the picture", {{30, 770, 700}, {34, 766, 722}}, 1},
      {"page text starting at the left edge", {{4, 500, 700}, {4, 500, 722}}, 1},
      {"lines starting apart", {{100, 400, 0}, {120, 400, 20}}, 1},
      {"a line shorter by a tenth", {{100, 400, 0}, {100, 360, 20}}, 1},
      {"page text: all three marks", {{20, 780, 0}, {40, 700, 20}}, 3},
      {"a single line off the edges", {{100, 600, 50}}, 0},
      {"a single line at the edge", {{100, 695, 50}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Points> lines;
    for (const LineAt& l : c.lines) {
      lines.emplace_back();
      for (int x = l.left; x < l.left + l.width; x += 4)
        for (int y = l.y; y < l.y + 10; y += 3) lines.back().emplace_back(x + (y % 2), y);
    }
    EXPECT_EQ(MRZCORE::detail::ZoneMisfit(lines, 0.0, 800), c.misfit);
  }
}

// A printed page the detection image shows: lines of page text, 10 rows
// high and 24 apart, from x 30 to the right edge (a point every 5 columns
// on three rows, a word space every 60 columns), from 150 rows above
// `zone_top` up and from `gap` rows below the zone down; between them a
// document with a zone of two lines (x 220..580 from row `zone_top`, 10
// rows high, 20 apart from line to line).
Points PrintedPage(int W, int H, int zone_top, int gap) {
  Points points;
  const auto page_line = [&](int y) {
    for (int x = 30; x < W; x += 5)
      if (x % 60 >= 10)
        for (int dy = 0; dy <= 8; dy += 4) points.emplace_back(x, y + dy + (x / 5) % 2);
  };
  const int zone_bottom = zone_top + 29;
  for (int y = zone_top - 150; y >= 10; y -= 24) page_line(y);
  for (int y = zone_bottom + gap; y + 9 < H; y += 24) page_line(y);
  for (int line = 0; line < 2; ++line)
    for (int x = 220; x <= 580; x += 6)
      for (int dy = 0; dy <= 8; dy += 4)
        points.emplace_back(x, zone_top + 20 * line + dy + (x / 6) % 2);
  return points;
}

TEST(AnywhereMrzDetector, PageTextIsToldByItsSpanAndItsSpread) {
  using MRZCORE::detail::IsPrintedPage;
  using MRZCORE::detail::SpansPicture;
  // Map rows of lines across an 800 x 800 picture: 4 pixels a row.
  const Points points = PrintedPage(800, 800, 500, 12);
  const MapLine page_above{0, 20, kMap - 1, 20}, page_below{0, 135, kMap - 1, 135};
  const MapLine zone{0, 125, kMap - 1, 125}, empty{0, 110, kMap - 1, 110};
  EXPECT_TRUE(SpansPicture(page_above, points, 800, 800));
  EXPECT_TRUE(SpansPicture(page_below, points, 800, 800));
  EXPECT_FALSE(SpansPicture(zone, points, 800, 800));
  EXPECT_FALSE(SpansPicture(empty, points, 800, 800));
  // A line starting further in than the page's margin does not span it.
  Points indented;
  for (const auto& p : points)
    if (p.y >= 100 || p.x >= 90) indented.push_back(p);
  EXPECT_FALSE(SpansPicture(page_above, indented, 800, 800));
  // A page narrower than the picture (seen at a slant): its lines span what
  // the picture shows of it.
  Points narrower;
  for (const auto& p : points)
    if (p.x >= 80 && p.x <= 700) narrower.push_back(p);
  EXPECT_TRUE(SpansPicture(page_above, narrower, 800, 800));
  EXPECT_FALSE(SpansPicture(zone, narrower, 800, 800));

  struct Case {
    const char* name;
    std::vector<MapLine> lines;
    std::vector<char> spanning;
    int W, H;
    bool page;
  };
  const MapLine a{0, 20, kMap - 1, 22}, b{0, 60, kMap - 1, 62}, c{0, 110, kMap - 1, 112};
  const MapLine steep{0, 100, kMap - 1, 160};
  // Page lines below a document, seen at a steep keystone: they rise 35
  // rows less than those above it; 41 less is another line's slant.
  const MapLine converging{0, 160, kMap - 1, 127}, too_steep{0, 160, kMap - 1, 121};
  const Case cases[] = {
      {"three page lines far apart", {a, b, c}, {1, 1, 1}, 800, 800, true},
      {"among other lines", {a, steep, b, c}, {1, 0, 1, 1}, 800, 800, true},
      // A cropped zone's lines all span the picture, but lie close together
      // (and the picture is a strip).
      {"lines close together", {a, b, {0, 90, kMap - 1, 92}}, {1, 1, 1}, 800, 800, false},
      {"two page lines", {a, c}, {1, 1}, 800, 800, true},
      {"one page line", {a, b, c}, {1, 0, 0}, 800, 800, false},
      {"one of two not parallel", {a, steep}, {1, 1}, 800, 800, false},
      {"converging above and below", {a, converging}, {1, 1}, 800, 800, true},
      {"diverging too far", {a, too_steep}, {1, 1}, 800, 800, false},
      {"a strip of a picture", {a, b, c}, {1, 1, 1}, 800, 320, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(IsPrintedPage(k.lines, k.spanning, k.W, k.H), k.page);
  }
}

TEST(AnywhereMrzDetector, PageTextLinesAreLeftOutAndTheZoneKept) {
  // The zone's lower line ends 12 rows (three map rows) above a page line;
  // the page lines run level, or at a slant that differs from above the
  // document to below it, as a picture taken at a slant shows them.
  struct Case {
    const char* name;
    double slope_above, slope_below;
  };
  const Case cases[] = {{"level", 0.0, 0.0}, {"converging", 0.03, -0.02}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points points;
    for (vl::pnt2<int> p : PrintedPage(800, 800, 500, 12)) {
      if (p.x < 220 || p.x > 580 || p.y < 500 || p.y > 540)
        p.y += vl::utils::RoundToInt32((p.y < 500 ? c.slope_above : c.slope_below) * (p.x - 400));
      points.push_back(p);
    }
    const auto map_line = [](double slope, int row) {
      const int rise = vl::utils::RoundToInt32(slope * 800 / 4);
      return MapLine{0, row - rise / 2, kMap - 1, row + rise - rise / 2};
    };
    const std::vector<MapLine> page{map_line(c.slope_above, 30), map_line(c.slope_below, 170)};
    const Points kept = MRZCORE::detail::WithoutPageText(points, page, 800, 800);
    const auto in_zone = [](const vl::pnt2<int>& p) {
      return p.x >= 220 && p.x <= 580 && p.y >= 500 && p.y <= 529;
    };
    // Every zone point stays, in order; of the page's, at most a few.
    Points zone;
    std::copy_if(points.begin(), points.end(), std::back_inserter(zone), in_zone);
    Points kept_zone;
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(kept_zone), in_zone);
    EXPECT_EQ(kept_zone, zone);
    EXPECT_LE(kept.size(), zone.size() + 10);
    EXPECT_EQ(MRZCORE::detail::WithoutPageText(points, {}, 800, 800), points);
  }
}

TEST(AnywhereMrzDetector, FindsAZoneOnAPrintedPage) {
  // The page's lines are the strongest, and their bands reach over the
  // zone right above one of them: the zone alone is found only once the
  // page's text is left out.
  // The zone's region is a sixth of its width high (63 rows, 31 more than
  // the zone): 15 rows above it and 16 below, which would reach the page
  // line 12 rows below (rows 541 and 542 hold half its points each, too
  // few alone: 11 rows are free); its clear region stops short of it and
  // grows above. 24 rows off, the page line is no longer close.
  struct Case {
    int gap;
    vl::rect2<int> clear;
  };
  const Case cases[] = {{12, {213, 499 - 20, 375, 63}}, {24, {213, 499, 375, 32}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    AnywhereMrzDetector detector;
    std::vector<vl::rect2<int>> regions, clear;
    std::vector<double> angles;
    ASSERT_EQ(FindZones(detector, PrintedPage(800, 800, 500, c.gap), 800, 800, regions,
                                      angles, &clear),
              NO_ERRORS);
    ASSERT_FALSE(regions.empty());
    // The zone {220, 500, 361, 30} grown by 7 columns and 1 row; the
    // candidates of the whole picture, page text among them, follow.
    EXPECT_EQ(regions[0], vl::rect2<int>(213, 499, 375, 32));
    EXPECT_EQ(angles[0], 0.0);
    EXPECT_GT(regions.size(), 1u);
    ASSERT_EQ(clear.size(), regions.size());
    EXPECT_EQ(clear[0], c.clear);
    // The whole picture's search finds the zone too; a copy of a candidate
    // would be cut and read as the first, in another candidate's place.
    for (size_t i = 0; i < regions.size(); ++i)
      for (size_t j = i + 1; j < regions.size(); ++j)
        EXPECT_FALSE(regions[i] == regions[j] && angles[i] == angles[j] && clear[i] == clear[j])
            << i << " and " << j;
  }
}

TEST(AnywhereMrzDetector, AZoneFarBelowALineOfPageTextIsFound) {
  // PrintedPage's zone with only the page's top line left, far above it.
  // The tree joins that line to the zone's first line; two runs of rows so
  // far apart are two lines, not the top and bottom edges of one, whose
  // join would leave the zone a single line.
  for (const int zone_top : {300, 450, 600, 700}) {
    SCOPED_TRACE(zone_top);
    int top_line = zone_top - 150;
    while (top_line - 24 >= 10) top_line -= 24;
    Points points;
    for (const vl::pnt2<int>& p : PrintedPage(800, 800, zone_top, 800))
      if (p.y < top_line + 12 || p.y >= zone_top) points.push_back(p);
    AnywhereMrzDetector detector;
    std::vector<vl::rect2<int>> regions;
    std::vector<double> angles;
    ASSERT_EQ(FindZones(detector, points, 800, 800, regions, angles), NO_ERRORS);
    ASSERT_FALSE(regions.empty());
    // The zone {220, zone_top, 361, 30} grown by 7 columns and 1 row.
    EXPECT_EQ(regions[0], vl::rect2<int>(213, zone_top - 1, 375, 32));
    EXPECT_EQ(angles[0], 0.0);
  }
}

TEST(AnywhereMrzDetector, KeyPointsAreSpreadOverThePicture) {
  using MRZCORE::detail::SpreadPoints;
  // A 400 x 100 picture: cells of 8 pixels (400 / 50). Dense strong text
  // fills the left half, four points in every cell; the right half holds
  // one weaker point per cell, and faint noise lies over both.
  Points points;
  std::vector<double> scores;
  for (int cy = 0; cy < 12; ++cy)
    for (int cx = 0; cx < 25; ++cx)
      for (int k = 0; k < 4; ++k) {
        points.emplace_back(8 * cx + 2 * k, 8 * cy + 1);
        scores.push_back(1.0 + 0.01 * k);
      }
  const size_t text = points.size();
  for (int cy = 0; cy < 12; ++cy)
    for (int cx = 25; cx < 50; ++cx) {
      points.emplace_back(8 * cx + 3, 8 * cy + 3);
      scores.push_back(0.5);
    }
  const size_t zone = points.size();
  for (int cx = 0; cx < 50; ++cx) {
    points.emplace_back(8 * cx + 5, 97);
    scores.push_back(0.001);
  }
  // The strongest 600 alone would all be text; spread, the whole right
  // half is in, and each text cell gives one point per round of the
  // budget left.
  const Points spread = SpreadPoints(points, scores, 400, 100, 600);
  ASSERT_EQ(spread.size(), 600u);
  size_t right = 0, noise = 0;
  for (const vl::pnt2<int>& p : spread) {
    right += p.x >= 200 && p.y < 96;
    noise += p.y == 97;
  }
  EXPECT_EQ(right, zone - text);
  // The noise, weaker than a hundredth of the strong points, comes last
  // although its cells (the bottom row) are otherwise empty.
  EXPECT_EQ(noise, 0u);
  // Strongest of each cell first: the first 300 text points are the
  // strongest of their cells (k = 3, the rightmost).
  for (size_t k = 0; k < 300; ++k) EXPECT_EQ(spread[k].x % 8, 6) << k;
  // A budget beyond the count keeps every point, the faint ones last.
  const Points all = SpreadPoints(points, scores, 400, 100, 10000);
  ASSERT_EQ(all.size(), points.size());
  for (size_t k = points.size() - 50; k < points.size(); ++k) EXPECT_EQ(all[k].y, 97);
  EXPECT_TRUE(SpreadPoints({}, {}, 400, 100, 10).empty());
}

// Two lines of points about centre lines from (0, top0) to (300, top1)
// and (0, bottom0) to (300, bottom1), five rows either side where the
// lines are as far apart as on average (text seen at a slant is thicker
// where the lines are further apart), the whole turned by `turn` about
// the origin.
std::vector<Points> TwoLines(double top0, double top1, double bottom0, double bottom1,
                             double turn) {
  std::vector<Points> lines(2);
  const double c = std::cos(turn), s = std::sin(turn);
  for (int x = 0; x <= 300; x += 3)
    for (int side = -1; side <= 1; side += 2) {
      const double t = top0 + (top1 - top0) * x / 300, b = bottom0 + (bottom1 - bottom0) * x / 300;
      const double half = 5 * (b - t) / ((bottom0 - top0 + bottom1 - top1) / 2);
      const double yt = t + half * side, yb = b + half * side;
      lines[0].emplace_back(static_cast<int>(std::lround(x * c - yt * s)),
                            static_cast<int>(std::lround(x * s + yt * c)));
      lines[1].emplace_back(static_cast<int>(std::lround(x * c - yb * s)),
                            static_cast<int>(std::lround(x * s + yb * c)));
    }
  return lines;
}

// Whether p lies inside the convex quadrangle (corners clockwise with y
// pointing down), with a margin of `slack` pixels.
bool Inside(const vl::quad2<double>& q, const vl::pnt2<int>& p, double slack) {
  for (int i = 0; i < 4; ++i) {
    const vl::pnt2<double>& a = q.points[i];
    const vl::pnt2<double>& b = q.points[(i + 1) % 4];
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cross < -slack * std::hypot(b.x - a.x, b.y - a.y)) return false;
  }
  return true;
}

TEST(AnywhereMrzDetector, AZoneAtASlantGetsItsQuadrangle) {
  struct Case {
    const char* name;
    double top0, top1, bottom0, bottom1, turn;
    bool keystoned;
    double ratio;  // right end's height over the left end's
  };
  const Case cases[] = {
      {"level and straight", 100, 100, 140, 140, 0.0, false, 0},
      {"turned, straight", 100, 100, 140, 140, 0.2, false, 0},
      {"ends 7.5 % apart", 100, 98.5, 140, 141.5, 0.0, false, 0},
      {"ends 15 % apart", 100, 97, 140, 143, 0.0, true, 1.15},
      {"right end higher", 100, 85, 140, 155, 0.0, true, 1.75},
      {"left end higher, turned", 85, 100, 155, 140, -0.15, true, 1 / 1.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Points> lines = TwoLines(c.top0, c.top1, c.bottom0, c.bottom1, c.turn);
    double angle = 0;
    ASSERT_TRUE(MRZCORE::detail::PooledSlope(lines, &angle));
    EXPECT_NEAR(angle, c.turn, 0.01);
    const Points all = Joined({lines[0], lines[1]});
    MRZCORE::ZoneCandidate box;
    ASSERT_TRUE(MRZCORE::detail::ComponentBox(all, &box));
    vl::quad2<double> quad;
    ASSERT_EQ(MRZCORE::detail::KeystoneQuad(lines, angle, box.zone, &quad), c.keystoned);
    // The line search joins tightly spaced lines into one: the stack's
    // edges give the same quadrangle, with a middle line between them too.
    Points middle;
    for (size_t i = 0; i < lines[0].size(); ++i)
      middle.emplace_back((lines[0][i].x + lines[1][i].x) / 2, (lines[0][i].y + lines[1][i].y) / 2);
    for (const Points& stack : {all, Joined({lines[0], middle, lines[1]})}) {
      vl::quad2<double> joined;
      ASSERT_EQ(MRZCORE::detail::KeystoneQuad(MRZCORE::detail::EdgeLines(stack, angle), angle,
                                              box.zone, &joined),
                c.keystoned);
      for (int i = 0; i < 4 && c.keystoned; ++i) {
        EXPECT_NEAR(joined.points[i].x, quad.points[i].x, 2) << i;
        EXPECT_NEAR(joined.points[i].y, quad.points[i].y, 2) << i;
      }
    }
    if (!c.keystoned) continue;
    for (const vl::pnt2<int>& p : all) ASSERT_TRUE(Inside(quad, p, 1.0)) << p.x << "," << p.y;
    const auto length = [&](int a, int b) {
      return std::hypot(quad.points[a].x - quad.points[b].x, quad.points[a].y - quad.points[b].y);
    };
    EXPECT_NEAR(length(1, 2) / length(0, 3), c.ratio, 0.08 * c.ratio);
    // Grown a little past the points at both ends, and not much more.
    EXPECT_NEAR(length(0, 1), 312, 4);
    const double apart = (c.bottom0 - c.top0 + c.bottom1 - c.top1) / 2;
    EXPECT_NEAR(length(0, 3) + length(1, 2), 1.04 * (2 * apart + 10 * 2), 8);
  }
  // Edges are fitted only where nearly all the width holds points: a stack
  // seen at its ends alone gives none.
  const std::vector<Points> stack = TwoLines(100, 85, 140, 155, 0);
  Points ends;
  for (const vl::pnt2<int>& p : Joined({stack[0], stack[1]}))
    if (p.x < 40 || p.x > 260) ends.push_back(p);
  EXPECT_TRUE(MRZCORE::detail::EdgeLines(ends, 0.0).empty());
  // One line has no height to compare.
  vl::quad2<double> quad;
  EXPECT_FALSE(MRZCORE::detail::KeystoneQuad({TwoLines(100, 85, 140, 155, 0)[0]}, 0.0,
                                             vl::rect2<int>(0, 80, 300, 30), &quad));
}

// The clusters as first written: the spanning tree over floating
// distances, the next node picked in a sweep of its own.
std::vector<std::vector<size_t>> ReferenceClusters(const Points& points) {
  const size_t n = points.size();
  struct Record {
    int node = -1, parent = -1;
    double length = std::numeric_limits<double>::max();
  };
  std::vector<Record> records(n);
  std::vector<char> visited(n, 0);
  records[0] = Record{0, -1, 0.0};
  for (size_t round = 0; round < n; ++round) {
    size_t h = n;
    for (size_t i = 0; i < n; ++i)
      if (!visited[i] && (h == n || records[i].length < records[h].length)) h = i;
    visited[h] = 1;
    for (size_t i = 0; i < n; ++i) {
      if (visited[i]) continue;
      const double d = std::hypot(double(points[i].x) - points[h].x,
                                  double(points[i].y) - points[h].y);
      if (records[i].length > d) records[i] = Record{int(i), int(h), d};
    }
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.length < b.length; });
  const double t = std::min(35.0, records[n - 7].length);
  std::vector<std::vector<size_t>> adjacent(n);
  for (size_t k = 1; k < n; ++k) {
    if (records[k].node >= 0 && records[k].parent >= 0) {
      adjacent[records[k].node].push_back(records[k].parent);
      adjacent[records[k].parent].push_back(records[k].node);
    }
    if (records[k].length > t) break;
  }
  std::vector<std::vector<size_t>> clusters;
  std::vector<char> seen(n, 0);
  for (size_t start = 0; start < n; ++start) {
    if (seen[start]) continue;
    std::vector<size_t> cluster, stack{start};
    seen[start] = 1;
    while (!stack.empty()) {
      const size_t v = stack.back();
      stack.pop_back();
      cluster.push_back(v);
      for (size_t u : adjacent[v])
        if (!seen[u]) seen[u] = 1, stack.push_back(u);
    }
    clusters.push_back(cluster);
  }
  return clusters;
}

TEST(AnywhereMrzDetector, ClustersMatchTheFloatingTree) {
  // Random scatters, and grids full of equal distances where the tie rule
  // decides the tree; blobs far apart so the threshold falls below 35;
  // some far down a tall picture.
  std::mt19937 random(11);
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(trial);
    Points points;
    const int n = 7 + static_cast<int>(random() % 300);
    const int spread = trial % 3 == 0 ? 12 : 200;
    for (int i = 0; i < n; ++i) {
      const int blob = static_cast<int>(random() % 4) * 90;
      int x = blob + static_cast<int>(random() % spread), y = static_cast<int>(random() % spread);
      if (trial % 3 == 0) x -= x % 4, y -= y % 4;  // on a grid
      if (trial % 4 == 1) y += 40000;  // past the narrow distances' reach
      points.emplace_back(x, y);
    }
    EXPECT_EQ(MRZCORE::detail::Clusters(points), ReferenceClusters(points));
  }
  EXPECT_TRUE(MRZCORE::detail::Clusters(Zigzag(0, 0, 6, 3, 0, 4)).empty());
}

TEST(AnywhereMrzDetector, LineBandFollowsTheTextLine) {
  struct Case {
    const char* name;
    std::vector<int> rows;  // rows with a point in every fourth column
    int line_row;
    int above, below;            // the rows erased
    int text_above, text_below;  // the rows the text reaches
  };
  const Case cases[] = {
      {"a thin line", {100}, 100, 5, 5, 0, 0},
      // The text reaches less far than the rows erased.
      {"a line along the top of low text", {100, 101, 102, 103}, 100, 5, 5, 0, 3},
      // The line along the top edge of a text line 24 rows high, whose
      // middle has fewer corners (gaps of three rows are crossed).
      {"the top edge of a high text line",
       {60, 61, 62, 64, 66, 67, 71, 75, 76, 80, 81, 82, 83, 84},
       60, 5, 24, 0, 24},
      {"the bottom edge",
       {60, 61, 62, 64, 66, 67, 71, 75, 76, 80, 81, 82, 83, 84},
       84, 24, 5, 24, 0},
      // Four empty rows end the band: the next line is another one.
      {"two lines with a gap",
       {100, 101, 102, 103, 104, 105, 106, 107, 112, 113},
       100, 5, 7, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage map = TestImage::Filled(TYP_UINT8, kMap, kMap, 1, 3, 0);
    for (int row : c.rows)
      for (int x = row % 4; x < kMap; x += 4) map.Set<uint8_t>(x, row, 0, 255);
    const MRZCORE::detail::LineBand band =
        MRZCORE::detail::MeasureLineBand(&map.img, MapLine{0, c.line_row, kMap - 1, c.line_row});
    EXPECT_EQ(band.above, c.above);
    EXPECT_EQ(band.below, c.below);
    EXPECT_EQ(band.text_above, c.text_above);
    EXPECT_EQ(band.text_below, c.text_below);
  }
}

// The map line of a map holding one line of points.
MapLine LineOfMap(const std::vector<std::pair<int, int>>& cells) {
  TestImage map = TestImage::Filled(TYP_UINT8, kMap, kMap, 1, 3, 0);
  for (const auto& c : cells) map.Set<uint8_t>(c.first, c.second, 0, 255);
  TestImage views = TestImage::Filled(TYP_UINT16, kMap, 2 * kMap, 1, 2, 0);
  TestImage mirrored = views.View(0, 0, kMap, kMap);
  TestImage plain = views.View(0, kMap, kMap, kMap);
  MapLine line;
  EXPECT_EQ(MRZCORE::detail::FindMapLine(&map.img, &mirrored.img, &plain.img, &line), NO_ERRORS);
  return line;
}

TEST(AnywhereMrzDetector, HoughViewsGiveTheLineOfTheMap) {
  std::vector<std::pair<int, int>> falling, rising, level;
  for (int x = 0; x < kMap; ++x) {
    falling.emplace_back(x, x);            // (0, 0) to (199, 199): mirrored view
    rising.emplace_back(x, kMap - 1 - x);  // (0, 199) to (199, 0): plain view
    level.emplace_back(x, 37);             // both views alike: the plain one
  }
  // Equally strong lines in both views: the plain one wins the tie.
  std::vector<std::pair<int, int>> crossing = falling;
  crossing.insert(crossing.end(), rising.begin(), rising.end());
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> cells;
    MapLine line;
  };
  const Case cases[] = {
      {"falling", falling, {0, 0, 199, 199}}, {"rising", rising, {0, 199, 199, 0}},
      {"level", level, {0, 37, 199, 37}},     {"crossing", crossing, {0, 199, 199, 0}},
      {"empty", {}, {0, 0, 199, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MapLine got = LineOfMap(c.cells);
    EXPECT_EQ(got.x0, c.line.x0);
    EXPECT_EQ(got.y0, c.line.y0);
    EXPECT_EQ(got.x1, c.line.x1);
    EXPECT_EQ(got.y1, c.line.y1);
  }
}

TEST(AnywhereMrzDetector, ErasingBlanksTheBandAlongTheLine) {
  struct Case {
    const char* name;
    MapLine line;
    MRZCORE::detail::LineBand band;
    int first_row, last_row;  // the band blanked in every column but the last
  };
  const Case cases[] = {{"middle", {0, 100, 199, 100}, {}, 95, 105},
                        {"top edge", {0, 2, 199, 2}, {}, 0, 7},
                        {"a high text line below", {0, 60, 199, 60}, {5, 24}, 55, 84},
                        {"to the bottom edge", {0, 190, 199, 190}, {30, 24}, 160, 199}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage map = TestImage::Filled(TYP_UINT8, kMap, kMap, 1, 3, 255);
    MRZCORE::detail::EraseLineFromMap(&map.img, c.line, c.band);
    for (int x = 0; x < kMap; ++x)
      for (int y = 0; y < kMap; ++y) {
        const bool blank = x < kMap - 1 && y >= c.first_row && y <= c.last_row;
        ASSERT_EQ(map.At<uint8_t>(x, y), blank ? 0 : 255) << x << "," << y;
      }
    EXPECT_TRUE(map.PaddingUntouched());
  }
}

TEST(AnywhereMrzDetector, MergingAndUnitingBoxes) {
  using MRZCORE::detail::CanMergeCandidates;
  struct Case {
    const char* name;
    vl::rect2<int> p, q;
    bool merge;
  };
  const Case cases[] = {
      {"lines of one zone", {10, 100, 500, 20}, {12, 140, 510, 24}, true},
      {"widths 2 % apart", {0, 0, 500, 20}, {0, 0, 510, 20}, true},
      {"widths more than 2 % apart", {0, 0, 500, 20}, {0, 0, 511, 20}, false},
      {"heights half apart", {0, 0, 500, 20}, {0, 0, 500, 30}, true},
      {"heights more than half apart", {0, 0, 500, 20}, {0, 0, 500, 31}, false},
      {"three heights apart", {0, 0, 500, 20}, {0, 60, 500, 20}, true},
      {"further", {0, 0, 500, 20}, {0, 61, 500, 20}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanMergeCandidates(c.p, c.q), c.merge) << c.name;
    EXPECT_EQ(CanMergeCandidates(c.q, c.p), c.merge) << c.name;
  }
  EXPECT_EQ(MRZCORE::detail::UniteRectangles({10, 100, 500, 20}, {12, 140, 510, 24}),
            vl::rect2<int>(10, 100, 512, 64));

  // All points in one column: no slope, no candidate.
  MRZCORE::ZoneCandidate c;
  EXPECT_FALSE(MRZCORE::detail::ComponentBox({{5, 1}, {5, 9}, {5, 4}}, &c));
}

TEST(AnywhereMrzDetector, RegionsInInputPixels) {
  struct Case {
    const char* name;
    vl::rect2<int> box;
    double angle;
    int Wi, Hi;
    double s;
    vl::rect2<int> region;
  };
  const Case cases[] = {
      {"inside", {10, 20, 300, 60}, 0.0, 1000, 500, 1.0, {10, 20, 300, 60}},
      {"scaled", {10, 20, 300, 60}, 0.0, 2000, 1000, 2.0, {20, 40, 600, 120}},
      // Cut to end one pixel inside the right edge.
      {"past the right edge", {900, 100, 200, 40}, 0.0, 1000, 500, 1.0, {900, 100, 99, 40}},
      // The input turned by 0.1 rad is 995 + 49 = 1044 wide.
      {"past the turned edge", {1000, 10, 100, 20}, 0.1, 1000, 500, 1.0, {1000, 10, 43, 20}},
      {"above the top", {10, -10, 100, 30}, 0.0, 1000, 500, 1.0, {10, 0, 100, 20}},
      {"below the bottom", {0, 280, 100, 30}, 0.0, 1000, 300, 1.0, {0, 280, 100, 19}},
      // Twelve times as wide as high: grown to a sixth of the width about
      // its middle, then held inside the top or the bottom.
      {"too wide", {10, 100, 600, 50}, 0.0, 2000, 1000, 1.0, {10, 75, 600, 100}},
      {"too wide at the top", {10, 5, 600, 50}, 0.0, 2000, 1000, 1.0, {10, 0, 600, 100}},
      {"too wide at the bottom", {10, 440, 600, 50}, 0.0, 2000, 500, 1.0, {10, 400, 600, 100}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MRZCORE::detail::RegionInInput(c.box, c.angle, c.Wi, c.Hi, c.s), c.region) << c.name;
}

TEST(AnywhereMrzDetector, CutsGrowAwayFromTextCloseToTheZone) {
  // A zone of two lines (rows 105..134) in the box {100, 100, 600, 40}: its
  // region is 100 rows high, 60 more, 30 on each side about the middle;
  // text within 20 rows (half the box's height) of one side is close. A
  // text line drawn from row `top` holds rows top..top + 9.
  const vl::rect2<int> box(100, 100, 600, 40);
  const Points zone = Joined({TextLine(100, 695, 105), TextLine(100, 695, 125)});
  struct Case {
    const char* name;
    Points beside;
    vl::rect2<int> grown;
    bool turned;  // also checked on the picture turned (rows may shift by one)
  };
  const Case cases[] = {
      {"nothing beside", {}, box, true},
      // Rows 140..149 are free: the cut ends there and takes the rest above.
      {"a line close below", TextLine(100, 695, 150), {100, 50, 600, 100}, true},
      // Rows 90..99 are free.
      {"a line close above", TextLine(100, 695, 80), {100, 90, 600, 100}, true},
      // 20 free rows: not close, the document's own print.
      {"a line further below", TextLine(100, 695, 160), box, false},
      {"lines close on both sides", Joined({TextLine(100, 695, 80), TextLine(100, 695, 150)}),
       box, true},
      // No more than an eighth of the zone's points.
      {"a few strays below", TextLine(100, 190, 142), box, true},
      {"a line beside the zone's columns", TextLine(720, 1300, 145), box, true},
      // Close below, but above only 28 rows are free of text, not the 50
      // the cut would need there.
      {"a line close below, another above",
       Joined({TextLine(100, 695, 150), TextLine(100, 695, 62)}), box, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Points points = Joined({zone, c.beside});
    EXPECT_EQ(MRZCORE::detail::GrowTowardEmptyRows(box, 0.0, points), c.grown);
    if (!c.turned) continue;
    // The same picture turned by 0.05 rad: rows are taken along the zone.
    const double a = 0.05, cs = std::cos(a), sn = std::sin(a);
    Points turned;
    for (const vl::pnt2<int>& p : points)
      turned.emplace_back(vl::utils::RoundToInt32(p.x * cs - p.y * sn),
                          vl::utils::RoundToInt32(p.x * sn + p.y * cs));
    const vl::rect2<int> g = MRZCORE::detail::GrowTowardEmptyRows(box, a, turned);
    EXPECT_EQ(g.height, c.grown.height);
    EXPECT_NEAR(g.y, c.grown.y, 1);
  }
  // A box to grow by 30 rows, 15 on each side: a line 17 rows below is
  // close, but growing about the middle stops short of it.
  const Points narrow =
      Joined({TextLine(100, 415, 105), TextLine(100, 415, 125), TextLine(100, 415, 157)});
  EXPECT_EQ(MRZCORE::detail::GrowTowardEmptyRows({100, 100, 420, 40}, 0.0, narrow),
            vl::rect2<int>(100, 100, 420, 40));
  // Already a sixth of its width high, or higher: as it came, whatever
  // lies close.
  const Points lines = Joined({TextLine(100, 395, 100), TextLine(100, 395, 152)});
  EXPECT_EQ(MRZCORE::detail::GrowTowardEmptyRows({100, 100, 300, 50}, 0.0, lines),
            vl::rect2<int>(100, 100, 300, 50));
  EXPECT_EQ(MRZCORE::detail::GrowTowardEmptyRows({100, 100, 300, 80}, 0.0, lines),
            vl::rect2<int>(100, 100, 300, 80));
}

TEST(AnywhereMrzDetector, DetectionImageIs800ColumnsUnlessOfMiddleWidth) {
  // Narrow pictures are enlarged to 800 columns, those of 500 to 800 kept,
  // wider ones reduced; the pixels are the channel mean scaled by the image
  // library's two steps (box shrink or bilinear enlargement), on views.
  struct Case {
    int w, h, channels;
    int out_w, out_h;
  };
  const Case cases[] = {{1600, 1000, 3, 800, 500}, {1000, 333, 4, 800, 266},
                        {1700, 180, 1, 800, 85}, {500, 300, 1, 500, 300},
                        {640, 480, 3, 640, 480},   {499, 200, 3, 800, 321},
                        {300, 7, 1, 800, 19},      {120, 60, 4, 800, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels);
    const TestImage input = TestImage::Random(TYP_UINT8, c.w, c.h, c.channels, 3, c.w + c.h);
    RaxImg out{}, grey{};
    RaxImgGuard out_guard(&out), grey_guard(&grey);
    ASSERT_EQ(MRZCORE::detail::PrepareDetectorImage(&input.img, &out, &grey), NO_ERRORS);
    EXPECT_EQ(MRZCORE::detail::DetectorImageWidth(c.w), c.out_w);
    EXPECT_EQ(out.width, c.out_w);
    EXPECT_EQ(out.height, c.out_h);
    EXPECT_EQ(out.channels, 1);
    TestImage mean = TestImage::Filled(TYP_UINT8, c.w, c.h, 1, 0, 0);
    ASSERT_EQ(ReduceImageChannels(&mean.img, &input.img, OP_AVE), NO_ERRORS);
    TestImage want = TestImage::Filled(TYP_UINT8, c.out_w, c.out_h, 1, 0, 0);
    ASSERT_EQ(ScaleImage(&want.img, &mean.img, QO_SUBPIXEL), NO_ERRORS);
    EXPECT_TRUE(zv_test::SamePixels(out, want.img));
    // The next frame of the same size works in the same buffers.
    const uint8_t* kept = out.pScan0;
    ASSERT_EQ(MRZCORE::detail::PrepareDetectorImage(&input.img, &out, &grey), NO_ERRORS);
    EXPECT_EQ(out.pScan0, kept);
    EXPECT_TRUE(zv_test::SamePixels(out, want.img));
  }
  TestImage deep = TestImage::Filled(TYP_UINT16, 10, 10, 1, 0, 0);
  RaxImg out{};
  EXPECT_EQ(MRZCORE::detail::PrepareDetectorImage(&deep.img, &out), BAD_ARGS);
}

TEST(AnywhereMrzDetector, ContrastIsStretchedBetweenTheTails) {
  // A plain reference: the darkest level above the darkest hundredth of the
  // pixels and the brightest below the brightest hundredth, spread towards
  // 0 .. 255 about their middle by at most four times.
  const auto reference = [](const TestImage& in) {
    std::vector<int> values;
    for (int y = 0; y < in.img.height; ++y)
      for (int x = 0; x < in.img.width; ++x) values.push_back(in.At<uint8_t>(x, y));
    std::sort(values.begin(), values.end());
    const size_t tail = values.size() / 100;
    const int lo = values[tail], hi = values[values.size() - 1 - tail];
    const double gain = hi > lo ? std::min(4.0, 255.0 / (hi - lo)) : 1.0;
    const double middle = hi > lo ? (lo + hi) / 2.0 : 127.5;
    TestImage out = TestImage::Filled(TYP_UINT8, in.img.width, in.img.height, 1, 0, 0);
    for (int y = 0; y < in.img.height; ++y)
      for (int x = 0; x < in.img.width; ++x) {
        const double v = 127.5 + (in.At<uint8_t>(x, y) - middle) * gain;
        out.Set<uint8_t>(x, y, 0,
                         static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(v + 0.5)))));
      }
    return out;
  };
  struct Case {
    const char* name;
    int low, high;  // the levels drawn, uniformly
    int outliers;   // pixels set to 0 and to 255 each
  };
  const Case cases[] = {{"a faded picture", 100, 190, 0},
                        {"a dark frame and a glare left out", 120, 200, 50},
                        {"too many outliers to leave out", 120, 200, 80},
                        {"a flat picture: at most four times", 140, 160, 0},
                        {"the full range less its tails", 0, 255, 0},
                        {"one level: unchanged", 90, 90, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage in = TestImage::Filled(TYP_UINT8, 97, 61, 1, 3, 0);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> level(c.low, c.high);
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 97; ++x) in.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(level(random)));
    for (int k = 0; k < c.outliers; ++k) {
      in.Set<uint8_t>(k % 97, k / 97, 0, 0);
      in.Set<uint8_t>(96 - k % 97, 60 - k / 97, 0, 255);
    }
    RaxImg out{};
    RaxImgGuard guard(&out);
    ASSERT_EQ(MRZCORE::detail::StretchDetectorContrast(&in.img, &out), NO_ERRORS);
    EXPECT_TRUE(zv_test::SamePixels(out, reference(in).img));
    if (c.low == c.high) {
      EXPECT_TRUE(zv_test::SamePixels(out, in.img));
    }
  }
  const TestImage colour = TestImage::Filled(TYP_UINT8, 8, 8, 3, 0, 0);
  RaxImg out{};
  EXPECT_EQ(MRZCORE::detail::StretchDetectorContrast(&colour.img, &out), BAD_ARGS);
}

TEST(AnywhereMrzDetector, DetectNeedsAnExtractor) {
  AnywhereMrzDetector detector;
  const TestImage image = TestImage::Filled(TYP_UINT8, 64, 48, 1, 0, 128);
  MRZCORE::AnywhereDetection detection;
  detection.candidates.resize(1);
  detection.candidates[0].angle = 1.0;
  EXPECT_EQ(detector.Detect(&image.img, detection), BAD_STATE);
  ASSERT_EQ(detection.candidates.size(), 1u);
  EXPECT_EQ(detection.candidates[0].angle, 1.0);
  // Without an extractor, whether or not the search would enlarge the picture.
  const TestImage wide = TestImage::Filled(TYP_UINT8, 640, 48, 1, 0, 128);
  EXPECT_EQ(detector.DetectAtOwnSize(&image.img, detection), BAD_STATE);
  EXPECT_EQ(detector.DetectAtOwnSize(&wide.img, detection), BAD_STATE);
  ASSERT_EQ(detection.candidates.size(), 1u);
  EXPECT_EQ(detection.candidates[0].angle, 1.0);
}

// Calls f(x, y, sum, n) for every pixel of the grey picture `img` with the
// sum of the n pixels of its 3 x 3 neighbourhood inside the picture.
template <class F>
void ForEachMean3x3(const TestImage& img, F f) {
  const int w = img.img.width, h = img.img.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
            sum += img.At<uint8_t>(x + dx, y + dy), ++n;
      f(x, y, sum, n);
    }
}

// That the region `r` holds the zone's columns x0 .. x1 - 1 and rows
// y0 .. y1 - 1 and is less than a tenth wider than the zone.
void ExpectAroundZone(const vl::rect2<int>& r, int x0, int x1, int y0, int y1) {
  EXPECT_LE(r.x, x0);
  EXPECT_GE(r.x + r.width, x1);
  EXPECT_LT(r.width, (x1 - x0) * 1.1);
  EXPECT_LE(r.y, y0);
  EXPECT_GE(r.y + r.height, y1);
}

// The detector's settings with Harris key points, at most 3000.
MRZCORE::ADetectorSettings HarrisSettings() {
  MRZCORE::ADetectorSettings settings;
  settings.features_config_path = zv_test::Files(
      {{"kp.json", "{\"keypoint_extractor\": {\"type\": \"HARRIS\", \"max_keypoints\": 3000}}"}},
      "kp.json");
  return settings;
}

const char* const kZoneText[] = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                                 "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};

TEST(AnywhereMrzDetector, DetectFindsAZoneDrawnInAFrame) {
  // A 1920 x 1080 three-channel frame with a two-line zone of the test font
  // (glyphs 20 x 28, pitch 24, lines 40 apart) whose left end is at (400, 700).
  TestImage grey = mrz_engine_test::PaperImage(1920, 1080);
  for (int line = 0; line < 2; ++line)
    mrz_engine_test::DrawText(grey, kZoneText[line], 400, 700 + 40 * line, 4, 24);
  TestImage frame = TestImage::Filled(TYP_UINT8, 1920, 1080, 3, 0, 0);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x)
      for (int k = 0; k < 3; ++k) frame.Set<uint8_t>(x, y, k, grey.At<uint8_t>(x, y));

  AnywhereMrzDetector detector;
  ASSERT_EQ(detector.Configure(HarrisSettings()), 0);
  MRZCORE::AnywhereDetection detection;
  ASSERT_EQ(detector.Detect(&frame.img, detection), NO_ERRORS);
  // One region about the zone (x 400..1455, rows 700..767), level, in
  // frame pixels; made six times as wide as high about the zone's middle.
  ASSERT_EQ(detection.candidates.size(), 1u);
  EXPECT_LT(std::fabs(detection.candidates[0].angle), 0.01);
  const vl::rect2<int>& r = detection.candidates[0].zone;
  ExpectAroundZone(r, 400, 1456, 700, 768);
  EXPECT_EQ(r.height, r.width / 6);
  // Plain paper about the zone: its clear region is the same.
  EXPECT_EQ(detection.candidates[0].clear_zone, detection.candidates[0].zone);
  // Key points in the pixels of the 800 x 450 detection image.
  ASSERT_FALSE(detection.key_points.empty());
  for (const vl::pnt2<int>& p : detection.key_points) {
    ASSERT_TRUE(p.x >= 0 && p.x < 800 && p.y >= 0 && p.y < 450) << p.x << "," << p.y;
  }
  // Corners enough: the picture as it is was searched. Asked for, the
  // stretched picture alone is searched, and the zone is found there too.
  EXPECT_FALSE(detection.stretched);
  MRZCORE::AnywhereDetection stretched;
  ASSERT_EQ(detector.Detect(&frame.img, stretched, /*stretch=*/true), NO_ERRORS);
  EXPECT_TRUE(stretched.stretched);
  ASSERT_EQ(stretched.candidates.size(), 1u);
  const vl::rect2<int>& s = stretched.candidates[0].zone;
  EXPECT_LE(s.x, 400);
  EXPECT_GE(s.x + s.width, 1456);
  EXPECT_LE(s.y, 700);
  EXPECT_GE(s.y + s.height, 768);

  // A small, faded and blurred picture of the zone (glyphs 5 x 7, pitch 8,
  // a 3 x 3 mean at half the contrast), enlarged to 800 columns: too few of
  // its corners pass the key-point threshold until its contrast is
  // stretched.
  TestImage sharp = mrz_engine_test::PaperImage(400, 90);
  for (int line = 0; line < 2; ++line)
    mrz_engine_test::DrawText(sharp, kZoneText[line], 24, 30 + 12 * line, 1, 8);
  TestImage faded = TestImage::Filled(TYP_UINT8, 400, 90, 1, 0, 0);
  ForEachMean3x3(sharp, [&](int x, int y, int sum, int n) {
    const int paper = mrz_engine_test::kPaper;
    faded.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(paper - (paper * n - sum) / (2 * n)));
  });
  ASSERT_EQ(detector.Detect(&faded.img, detection), NO_ERRORS);
  EXPECT_TRUE(detection.stretched);
  ASSERT_EQ(detection.candidates.size(), 1u);
  EXPECT_LT(std::fabs(detection.candidates[0].angle), 0.01);
  // The zone: x 24..375, rows 30..48.
  ExpectAroundZone(detection.candidates[0].zone, 24, 376, 30, 49);

  // A blank frame: too few key points, searched stretched as well, and no
  // zone; the old output is replaced.
  const TestImage blank = TestImage::Filled(TYP_UINT8, 640, 480, 1, 0, 200);
  ASSERT_EQ(detector.Detect(&blank.img, detection), NO_ERRORS);
  EXPECT_TRUE(detection.stretched);
  EXPECT_TRUE(detection.candidates.empty());
}

TEST(AnywhereMrzDetector, ASmallPictureSearchedAtItsOwnSizeGivesItsZone) {
  // A zone cut out small (300 x 60; glyphs 5 x 7 at a pitch of 6, lines 10
  // apart), blurred by two 3 x 3 means and at half its contrast. Enlarged to
  // the detection image's 800 columns its edges are too soft for a corner,
  // stretched or not; at its own size it gives the zone (x 12..275, rows
  // 20..36). The picture comes as one grey channel and as three channels.
  constexpr int W = 300, H = 60;
  TestImage blurred = mrz_engine_test::PaperImage(W, H);
  for (int line = 0; line < 2; ++line)
    mrz_engine_test::DrawText(blurred, kZoneText[line], 12, 20 + 10 * line, 1, 6);
  for (int pass = 0; pass < 2; ++pass) {
    TestImage next = TestImage::Filled(TYP_UINT8, W, H, 1, 0, 0);
    ForEachMean3x3(blurred, [&](int x, int y, int sum, int n) {
      next.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(sum / n));
    });
    blurred = next;
  }
  const int paper = mrz_engine_test::kPaper;
  TestImage grey = TestImage::Filled(TYP_UINT8, W, H, 1, 0, 0);
  TestImage colour = TestImage::Filled(TYP_UINT8, W, H, 3, 0, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const auto v = static_cast<uint8_t>(paper - (paper - blurred.At<uint8_t>(x, y)) / 2);
      grey.Set<uint8_t>(x, y, 0, v);
      for (int k = 0; k < 3; ++k) colour.Set<uint8_t>(x, y, k, v);
    }

  AnywhereMrzDetector detector;
  ASSERT_EQ(detector.Configure(HarrisSettings()), 0);
  MRZCORE::AnywhereDetection detection;
  ASSERT_EQ(detector.Detect(&grey.img, detection), NO_ERRORS);
  EXPECT_TRUE(detection.stretched);
  EXPECT_TRUE(detection.candidates.empty());

  for (const TestImage* picture : {&grey, &colour}) {
    SCOPED_TRACE(picture->img.channels);
    ASSERT_EQ(detector.DetectAtOwnSize(&picture->img, detection), NO_ERRORS);
    EXPECT_FALSE(detection.stretched);
    ASSERT_EQ(detection.candidates.size(), 1u);
    // Level within a degree and a half: the few corners of the small
    // glyphs, each placed on a pixel of the 2.7 times finer grid, give the
    // slope less exactly than a sharp picture's.
    EXPECT_LT(std::fabs(detection.candidates[0].angle), 0.026);
    ExpectAroundZone(detection.candidates[0].zone, 12, 276, 20, 37);
    // Key points in the pixels of the 800 x 160 detection image, spread
    // over the zone's width there, not bunched in its first 300 columns.
    ASSERT_FALSE(detection.key_points.empty());
    int right = 0;
    for (const vl::pnt2<int>& p : detection.key_points) {
      ASSERT_TRUE(p.x >= 0 && p.x < 800 && p.y >= 0 && p.y < 160) << p.x << "," << p.y;
      right = std::max(right, p.x);
    }
    EXPECT_GT(right, 600);
  }

  // The same picture enlarged beforehand as the search enlarges it: at 800
  // columns it is searched at its own size by Detect already, and
  // DetectAtOwnSize gives nothing, replacing the old output.
  TestImage enlarged = TestImage::Filled(TYP_UINT8, 800, 160, 1, 0, 0);
  ASSERT_EQ(MRZCORE::detail::PrepareDetectorImage(&grey.img, &enlarged.img), NO_ERRORS);
  ASSERT_EQ(detector.Detect(&enlarged.img, detection), NO_ERRORS);
  EXPECT_TRUE(detection.candidates.empty());
  ASSERT_EQ(detector.DetectAtOwnSize(&colour.img, detection), NO_ERRORS);
  ASSERT_EQ(detector.DetectAtOwnSize(&enlarged.img, detection), NO_ERRORS);
  EXPECT_TRUE(detection.candidates.empty());
  EXPECT_TRUE(detection.key_points.empty());
}

}  // namespace
