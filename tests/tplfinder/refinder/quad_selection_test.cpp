#include "tplfinder/refinder/refinder.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_image.h"
#include "tplfinder/refinder/detail/form_matching.h"

namespace {

using vl::pnt2;
using vl::rect2;
using namespace vl::refinder;
using zv_test::TestImage;

std::vector<RefinderPin> Pins(std::vector<std::vector<double>> values) {
  std::vector<RefinderPin> pins;
  for (const auto& v : values) pins.push_back(RefinderPin{v[0], v[1], v[2], v[3]});
  return pins;
}

const std::vector<RefinderPin> kQuadrants =
    Pins({{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}});

TEST(RefinderFormZones, FrameAndZones) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<RefinderPin> pins;
    detail::ReferenceFrame frame;
    std::vector<rect2<int>> corners, sides;
    std::vector<double> margins;
  };
  const Case cases[] = {
      // 4:3 already: the frame is the picture and both placements agree.
      {"400x300 quadrants", 400, 300, kQuadrants, {400, 300, 0, 0},
       {{0, 0, 200, 150}, {200, 0, 200, 150}, {200, 150, 200, 150}, {0, 150, 200, 150}},
       {{0, 0, 400, 150}, {200, 0, 200, 300}, {0, 150, 400, 150}, {0, 0, 200, 300}},
       {0.25, 0.25, 0.25, 0.25}},
      // The frame is 400 x 300 with 50 rows above and below: a pin's zone
      // holds its frame placement (rows 80..140 for the first) and its
      // picture placement (rows 40..120).
      {"400x400 small pins", 400, 400,
       Pins({{0.1, 0.1, 0.2, 0.2}, {0.7, 0.1, 0.2, 0.2}, {0.7, 0.7, 0.2, 0.3}, {0.1, 0.7, 0.2, 0.2}}),
       {400, 300, 0, 100},
       {{40, 40, 80, 100}, {280, 40, 80, 100}, {280, 260, 80, 140}, {40, 260, 80, 100}},
       {{40, 40, 320, 100}, {280, 40, 80, 360}, {40, 260, 320, 140}, {40, 40, 80, 320}},
       {0.1, 0.1, 0.1, 0.1}},
      // 401 wide: one column of margin shifts the frame placement by half a
      // pixel; halves round away from zero (100.5 -> 101, 200.5 -> 201, not
      // 100 and 200), which widens the left zones by a column and moves the
      // right ones.
      {"401x300 half pixel", 401, 300,
       Pins({{0.25, 0.25, 0.25, 0.25}, {0.5, 0.25, 0.25, 0.25}, {0.5, 0.5, 0.25, 0.25}, {0.25, 0.5, 0.25, 0.25}}),
       {400, 300, 1, 0},
       {{100, 75, 101, 75}, {201, 75, 100, 75}, {201, 150, 100, 75}, {100, 150, 101, 75}},
       {{100, 75, 201, 75}, {201, 75, 100, 150}, {100, 150, 201, 75}, {100, 75, 101, 150}},
       {0.125, 0.125, 0.125, 0.125}},
      // A pin outside the picture leaves an empty corner zone, which still
      // pulls both of its side zones to the origin.
      {"pin outside", 400, 300,
       Pins({{0, 0, 0.5, 0.5}, {1.5, 0, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}}),
       {400, 300, 0, 0},
       {{0, 0, 200, 150}, {0, 0, 0, 0}, {200, 150, 200, 150}, {0, 150, 200, 150}},
       {{0, 0, 200, 150}, {0, 0, 400, 300}, {0, 150, 400, 150}, {0, 0, 200, 300}},
       {0.25, 0.25, 0.25, 0.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const detail::ReferenceFrame frame = detail::ComputeReferenceFrame(c.width, c.height);
    EXPECT_EQ(frame.width, c.frame.width);
    EXPECT_EQ(frame.height, c.frame.height);
    EXPECT_EQ(frame.h_margin, c.frame.h_margin);
    EXPECT_EQ(frame.v_margin, c.frame.v_margin);
    const detail::FormZones zones = detail::ComputeFormZones(c.pins, c.width, c.height);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(zones.corners[i], c.corners[i]) << "corner " << i;
      EXPECT_EQ(zones.sides[i], c.sides[i]) << "side " << i;
      EXPECT_EQ(zones.side_margins[i], c.margins[i]) << "margin " << i;
    }
  }
}

// Fractions far outside [0, 1] (a file may hold anything) give zones inside
// the picture, with no overflow on the way.
TEST(RefinderFormZones, ExtremePinsStayInsideThePicture) {
  const auto pins = Pins({{-1e300, -1e300, 1e301, 1e301}, {1e300, 0, 1e300, 1}, {0.5, 0.5, -1e300, 0.5},
                          {NAN, 0.5, 0.5, 0.5}});
  const detail::FormZones zones = detail::ComputeFormZones(pins, 400, 300);
  for (const rect2<int>& r : zones.sides) {
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.width, 400);
    EXPECT_LE(r.y + r.height, 300);
  }
}

TEST(IntersectLines, MeetingPointOrOriginForParallels) {
  struct Case {
    const char* name;
    RefinderLine first, second;
    pnt2<double> expected;
  };
  const Case cases[] = {
      {"x = 3, y = 5", RefinderLine(1, 0, 3, 0), RefinderLine(0, 1, 5, 0), {3, 5}},
      {"y = 5, x = 3", RefinderLine(0, 1, 5, 0), RefinderLine(1, 0, 3, 0), {3, 5}},
      // x + y = 4 and x - y = 2 meet at (3, 1).
      {"diagonals", RefinderLine(1, 1, 4, 0), RefinderLine(1, -1, 2, 0), {3, 1}},
      {"parallel", RefinderLine(0, 1, 5, 0), RefinderLine(0, 1, 9, 0), {0, 0}},
      {"same line", RefinderLine(1, 2, 3, 0), RefinderLine(1, 2, 3, 0), {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pnt2<double> p = IntersectLines(c.first, c.second);
    EXPECT_NEAR(p.x, c.expected.x, 1e-12);
    EXPECT_NEAR(p.y, c.expected.y, 1e-12);
  }
  // Within 1e-12 of parallel counts as parallel; just outside does not.
  RefinderLine a, b;
  a.a = 1.0, a.b = 0.0, a.c = 1.0;
  b.a = 1.0, b.b = 0.9e-12, b.c = 2.0;
  EXPECT_EQ(IntersectLines(a, b), pnt2<double>(0, 0));
  b.b = 2e-12;
  EXPECT_NE(IntersectLines(a, b), pnt2<double>(0, 0));
}

// The picture of a rectangle of the given aspect, tilted about the x axis
// and seen by a camera of focal length f centred on the picture.
void TiltedRectangle(double aspect, double tilt, double f, int width, int height,
                     pnt2<double> out[4]) {
  const double w = aspect, h = 1.0, depth = 4.0;
  const double xs[4] = {-w / 2, w / 2, w / 2, -w / 2}, ys[4] = {-h / 2, -h / 2, h / 2, h / 2};
  for (int i = 0; i < 4; ++i) {
    const double y = ys[i] * std::cos(tilt), z = depth + ys[i] * std::sin(tilt);
    out[i] = pnt2<double>(width / 2 + f * (xs[i] + 0.3) / z, height / 2 + f * (y - 0.2) / z);
  }
}

TEST(EstimateAspectRatio, RecoversTheRectangleInFrontOfTheCamera) {
  // A rectangle in the picture is its own answer, wherever it lies.
  const pnt2<double> rect[4] = {{10, 20}, {310, 20}, {310, 220}, {10, 220}};
  EXPECT_EQ(EstimateAspectRatio(rect, 640, 480, 1.0), 300.0 / 200.0);
  const pnt2<double> portrait[4] = {{100, 50}, {163, 50}, {163, 150}, {100, 150}};
  EXPECT_EQ(EstimateAspectRatio(portrait, 640, 480, 1.0), 63.0 / 100.0);

  // A tilted card keeps its true proportions when the focal length is right.
  for (double aspect : {0.63, 1.0, 1.586}) {
    SCOPED_TRACE(aspect);
    pnt2<double> corners[4];
    TiltedRectangle(aspect, 0.35, 640 * 1.2, 640, 480, corners);
    EXPECT_NEAR(EstimateAspectRatio(corners, 640, 480, 1.2), aspect, 1e-9);
  }

  // No parallelogram: corners on one line, or a corner behind the camera.
  const pnt2<double> line[4] = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
  EXPECT_EQ(EstimateAspectRatio(line, 640, 480, 1.0), 0.0);
  const pnt2<double> crossed[4] = {{10, 10}, {300, 10}, {10, 200}, {300, 200}};
  EXPECT_EQ(EstimateAspectRatio(crossed, 640, 480, 1.0), 0.0);
}

// A side over a zone of the picture whose edge picture is `edge`.
RefinderSide SideWithEdge(const rect2<int>& zone, const TestImage& edge) {
  RefinderSide side;
  side.Reset(zone);
  EXPECT_RAX_OK(side.SetEdge(edge.img));
  return side;
}

TEST(MeasureLineExtension, MeanStrongestEdgeOfTheBandBeyondTheCorner) {
  // 40 x 10 edge picture of the zone (100, 50, 40, 10): row 5 at 255, row 6
  // at 100, the rest 0.
  TestImage edge = TestImage::Filled(TYP_UINT8, 40, 10, 1, 2, 0);
  for (int x = 0; x < 40; ++x) {
    edge.Set<uint8_t>(x, 5, 0, 255);
    edge.Set<uint8_t>(x, 6, 0, 100);
  }
  const RefinderSide side = SideWithEdge(rect2<int>(100, 50, 40, 10), edge);
  const RefinderLine row55(0, 1, 55, 0);  // y = 55: row 5 of the edge picture
  const RefinderLine row58(0, 1, 58, 0);  // row 8: sees rows 7..9
  const RefinderLine row57(0, 1, 57, 0);  // row 7: sees row 6 at 100
  struct Case {
    const char* name;
    RefinderLine line;
    pnt2<double> corner;
    int direction;
    double expected;
  };
  const Case cases[] = {
      {"15 steps right, full strength", row55, {110, 55}, +1, 255.0},
      {"10 steps left, then past the edge", row55, {110, 55}, -1, 10 * 255.0 / 15},
      // From x = 50 (outside) walking left: 49..40 skipped, 39..35 read.
      {"starts outside", row55, {150.9, 55}, -1, 5 * 255.0 / 15},
      {"band below the mark", row57, {110, 55}, +1, 100.0},
      {"band of nothing", row58, {110, 55}, +1, 0.0},
      // A line above the picture reads nothing.
      {"line outside", RefinderLine(0, 1, 40, 0), {110, 40}, +1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MeasureLineExtension(side, c.line, c.corner, false, c.direction), c.expected);
  }

  // The same along a vertical side: the transposed picture and zone.
  TestImage turned = TestImage::Filled(TYP_UINT8, 10, 40, 1, 2, 0);
  for (int y = 0; y < 40; ++y) turned.Set<uint8_t>(5, y, 0, 255);
  const RefinderSide vertical = SideWithEdge(rect2<int>(50, 100, 10, 40), turned);
  EXPECT_EQ(MeasureLineExtension(vertical, RefinderLine(1, 0, 55, 0), {55, 110}, true, -1),
            10 * 255.0 / 15);

  // A zone resampled to twice its length walks 30 steps of the edge picture.
  TestImage stretched = TestImage::Filled(TYP_UINT8, 80, 10, 1, 2, 0);
  for (int x = 0; x < 80; ++x) stretched.Set<uint8_t>(x, 5, 0, 255);
  const RefinderSide wide = SideWithEdge(rect2<int>(100, 50, 40, 10), stretched);
  // From mapped x = 20 leftwards: 20 steps inside of 30.
  EXPECT_EQ(MeasureLineExtension(wide, row55, {110, 55}, false, -1), 20 * 255.0 / 30);
}

TEST(MeasureLineExtension, MinusOneWithoutAWalk) {
  const RefinderLine line(0, 1, 55, 0);
  RefinderSide empty;
  empty.Reset(rect2<int>(100, 50, 40, 10));
  EXPECT_EQ(MeasureLineExtension(empty, line, {110, 55}, false, 1), -1.0);
  EXPECT_EQ(MeasureLineExtension(empty, line, {110, 55}, true, 1), -1.0);
  struct Case {
    const char* name;
    TestImage edge;
    rect2<int> zone;
  };
  const Case cases[] = {
      {"three channels", TestImage::Filled(TYP_UINT8, 40, 10, 3, 0, 9), {100, 50, 40, 10}},
      {"16-bit", TestImage::Filled(TYP_UINT16, 40, 10, 1, 0, 9), {100, 50, 40, 10}},
      // 15 * 2 / 40 < 1: no step.
      {"shrunk below a step", TestImage::Filled(TYP_UINT8, 2, 10, 1, 0, 9), {100, 50, 40, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RefinderSide side = SideWithEdge(c.zone, c.edge);
    EXPECT_EQ(MeasureLineExtension(side, line, {110, 55}, false, 1), -1.0);
  }
  // Real-valued edge pictures are read too.
  const RefinderSide real = SideWithEdge(rect2<int>(100, 50, 40, 10),
                                         TestImage::Filled(TYP_REAL32, 40, 10, 1, 0, 0));
  EXPECT_EQ(MeasureLineExtension(real, line, {110, 55}, false, 1), 0.0);
}

// Four sides over a width x height picture, each zone the whole picture and
// each edge picture zeros of the picture's size, with the given lines.
std::vector<RefinderSide> Sides(int width, int height,
                                const std::vector<std::vector<RefinderLine>>& lines) {
  std::vector<RefinderSide> sides(4);
  const TestImage zeros = TestImage::Filled(TYP_UINT8, width, height, 1, 0, 0);
  for (int i = 0; i < 4; ++i) {
    sides[i].Reset(rect2<int>(0, 0, width, height));
    EXPECT_RAX_OK(sides[i].SetEdge(zeros.img));
    sides[i].lines = lines[i];
  }
  return sides;
}

QuadSelector NoPenalty() {
  QuadSelector selector;
  selector.ratio_threshold = 1e11;  // above F = 1e10 without expected sizes
  return selector;
}

TEST(QuadSelector, PairsTopLeftOuterAndBottomRightInner) {
  auto horizontal = [](double y) { return RefinderLine(0, 1, y, 0.5); };
  auto vertical = [](double x) { return RefinderLine(1, 0, x, 0.5); };
  std::vector<RefinderSide> sides =
      Sides(200, 100, {{horizontal(10), horizontal(12)}, {vertical(180), vertical(182)},
                       {horizontal(90), horizontal(92)}, {vertical(20), vertical(22)}});
  QuadSelector selector = NoPenalty();
  ASSERT_RAX_OK(selector.Select(sides, 200, 100));
  // Equal scores keep the order of construction: top lines, then left lines
  // for the top-left corner; bottom lines, then right lines for the other.
  ASSERT_EQ(selector.candidates.size(), 16u);
  int index = 0;
  for (double top : {10, 12})
    for (double left : {20, 22})
      for (double bottom : {90, 92})
        for (double right : {180, 182}) {
          SCOPED_TRACE(index);
          const RefinderQuad& q = selector.candidates[index++];
          EXPECT_EQ(q.corners[0], pnt2<double>(left, top));
          EXPECT_EQ(q.corners[1], pnt2<double>(right, top));
          EXPECT_EQ(q.corners[2], pnt2<double>(right, bottom));
          EXPECT_EQ(q.corners[3], pnt2<double>(left, bottom));
          EXPECT_EQ(q.score, 0.5);
          EXPECT_EQ(q.aspect_ratio, (right - left) / (bottom - top));
        }
}

TEST(QuadSelector, NoLinesAndBorderLines) {
  QuadSelector selector = NoPenalty();
  std::vector<RefinderSide> three(3);
  EXPECT_THAT(selector.Select(three, 200, 100), zv_test::IsStatus(NOT_IMPLEMENTED));

  std::vector<RefinderSide> sides = Sides(200, 100, {{}, {}, {}, {}});
  ASSERT_RAX_OK(selector.Select(sides, 200, 100));
  EXPECT_TRUE(selector.candidates.empty());

  // With border lines: exactly the picture's border, scoring 0.2 (nothing
  // runs on past its corners in the empty edge pictures).
  selector.use_bogus_lines = true;
  sides = Sides(200, 100, {{}, {}, {}, {}});
  ASSERT_RAX_OK(selector.Select(sides, 200, 100));
  ASSERT_EQ(selector.candidates.size(), 1u);
  const RefinderQuad& q = selector.candidates[0];
  EXPECT_EQ(q.corners[0], pnt2<double>(0, 0));
  EXPECT_EQ(q.corners[1], pnt2<double>(199, 0));
  EXPECT_EQ(q.corners[2], pnt2<double>(199, 99));
  EXPECT_EQ(q.corners[3], pnt2<double>(0, 99));
  EXPECT_EQ(q.score, 0.2);

  // A border line scores a fifth of its side's first line.
  sides = Sides(200, 100, {{RefinderLine(0, 1, 10, 0.5)}, {}, {}, {}});
  QuadSelector::AddBorderLines(sides, 200, 100);
  ASSERT_EQ(sides[0].lines.size(), 2u);
  EXPECT_EQ(sides[0].lines[1].score, 0.2 * 0.5);
  EXPECT_EQ(sides[0].lines[1].c, 0.0);
  EXPECT_EQ(sides[1].lines[0].c, 199.0);
  EXPECT_EQ(sides[2].lines[0].c, 99.0);
  EXPECT_EQ(sides[3].lines[0].score, 0.2);

  // Without expected sizes F is 1e10: every score is divided by 2e11.
  selector.ratio_threshold = 0.0;
  sides = Sides(200, 100, {{}, {}, {}, {}});
  ASSERT_RAX_OK(selector.Select(sides, 200, 100));
  ASSERT_EQ(selector.candidates.size(), 1u);
  EXPECT_EQ(selector.candidates[0].score, 0.2 / 2e11);
}

TEST(QuadSelector, LinesRunningOnPastTheCornersCostScore) {
  // The top side's edge picture holds the top line at full strength across
  // the whole picture: both walks along it read 255.
  std::vector<RefinderSide> sides =
      Sides(200, 100, {{RefinderLine(0, 1, 10, 0.5)}, {RefinderLine(1, 0, 180, 0.5)},
                       {RefinderLine(0, 1, 90, 0.5)}, {RefinderLine(1, 0, 20, 0.5)}});
  TestImage top_edge = TestImage::Filled(TYP_UINT8, 200, 100, 1, 0, 0);
  for (int x = 0; x < 200; ++x) top_edge.Set<uint8_t>(x, 10, 0, 255);
  ASSERT_RAX_OK(sides[0].SetEdge(top_edge.img));
  sides[0].lines = {RefinderLine(0, 1, 10, 0.5)};
  QuadSelector selector = NoPenalty();
  ASSERT_RAX_OK(selector.Select(sides, 200, 100));
  ASSERT_EQ(selector.candidates.size(), 1u);
  EXPECT_EQ(selector.candidates[0].score, 0.5 - 0.25 * (255.0 + 255.0) / 2040);
}

// A candidate of a w x h axis-parallel rectangle, whose estimated ratio is
// exactly w / h.
RefinderQuad Rectangle(double w, double h, double score) {
  RefinderQuad q;
  q.corners[0] = {10, 10};
  q.corners[1] = {10 + w, 10};
  q.corners[2] = {10 + w, 10 + h};
  q.corners[3] = {10, 10 + h};
  q.score = score;
  return q;
}

TEST(QuadSelector, AspectRatioPenalty) {
  struct Case {
    const char* name;
    RefinderQuad quad;
    bool predefined_orientation;
    std::vector<std::pair<int32_t, int32_t>> expected_size;
    double ratio_threshold;
    double ratio, score;
  };
  const Case cases[] = {
      {"on an expected size", Rectangle(400, 300, 0.5), false, {{4, 3}}, 0.0, 400.0 / 300, 0.5},
      {"within the threshold", Rectangle(400, 300, 0.5), false, {{3, 2}}, 0.2, 400.0 / 300, 0.5},
      {"F of 1/6", Rectangle(400, 300, 0.5), false, {{1, 1}, {3, 2}}, 0.0, 400.0 / 300,
       0.5 / (20 * (1.5 - 400.0 / 300))},
      // Portrait turns landscape before the comparison (0.63 -> 1.59).
      {"portrait", Rectangle(63, 100, 0.5), false, {{100, 63}}, 0.01, 100.0 / 63, 0.5},
      {"portrait kept", Rectangle(63, 100, 0.5), true, {{63, 100}}, 0.01, 63.0 / 100, 0.5},
      // A small F never raises a score (20 F = 0.2 would multiply it by 5).
      {"F = 0.01", Rectangle(101, 100, 0.5), false, {{1, 1}}, 0.0, 1.01, 0.5},
      // A negative score is lowered, not raised.
      {"negative score", Rectangle(200, 100, -0.1), false, {{1, 1}}, 0.0, 2.0, -0.1 * 20.0},
      // No parallelogram: the ratio 0 turns infinite, far from everything.
      {"no ratio", RefinderQuad(), false, {{1, 1}}, 0.0, INFINITY, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuadSelector selector;
    selector.predefined_orientation = c.predefined_orientation;
    selector.expected_size = c.expected_size;
    selector.ratio_threshold = c.ratio_threshold;
    selector.candidates = {c.quad};
    selector.ApplyAspectRatios(640, 480);
    EXPECT_EQ(selector.candidates[0].aspect_ratio, c.ratio);
    EXPECT_DOUBLE_EQ(selector.candidates[0].score, c.score);
  }

  // The final order is by final score; ties keep the earlier order.
  QuadSelector selector;
  selector.expected_size = {{4, 3}};
  selector.ratio_threshold = 0.05;
  selector.candidates = {Rectangle(100, 100, 0.9), Rectangle(400, 300, 0.4),
                         Rectangle(800, 600, 0.4), Rectangle(400, 300, 0.5)};
  selector.ApplyAspectRatios(640, 480);
  ASSERT_EQ(selector.candidates.size(), 4u);
  EXPECT_EQ(selector.candidates[0].score, 0.5);
  EXPECT_EQ(selector.candidates[1].corners[1].x, 410);  // 400 x 300 at 0.4
  EXPECT_EQ(selector.candidates[2].corners[1].x, 810);  // 800 x 600 at 0.4
  EXPECT_DOUBLE_EQ(selector.candidates[3].score, 0.9 / (20 * (4.0 / 3 - 1.0)));
}

}  // namespace
