#include "mrz/engine/cell_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/geo/projective_transform.h"

namespace MRZCORE {
namespace {

using Lines = std::vector<std::vector<vl::rect2<int>>>;

constexpr int kWidth = 1320, kHeight = 220;

// A work image cut from the picture unchanged: the zone is the work image.
ZoneFrame IdentityFrame() {
  ZoneFrame frame;
  frame.work_width = kWidth;
  frame.work_height = kHeight;
  frame.zone = vl::rect2<int>(0, 0, kWidth, kHeight);
  return frame;
}

// `count` lines of `cells` cells on an upright grid (pitch 28, lines 50
// apart), each cell's centre seen through `seen`.
Lines GridSeenThrough(const vl::geo::ProjectiveTransform& seen, size_t count, size_t cells) {
  Lines lines(count);
  for (size_t l = 0; l < count; ++l)
    for (size_t i = 0; i < cells; ++i) {
      const vl::pnt2<double> c = seen.TransformPoint({40.0 + 28.0 * i, 90.0 + 50.0 * l});
      lines[l].emplace_back(static_cast<int>(std::lround(c.x - 11)),
                            static_cast<int>(std::lround(c.y - 17)), 22, 34);
    }
  return lines;
}

// A keystone: the left side leans (the top left corner moved 26 pixels
// right) and the right end is a little taller than the left.
vl::geo::ProjectiveTransform Keystone() {
  const vl::quad2<double> quad({26, 0}, {kWidth, -8}, {kWidth, kHeight + 8}, {0, kHeight});
  return vl::geo::ComputeRectToQuadTransform(quad, kWidth, kHeight, 0, 0);
}

// Seen through the quadrangle's warp, the cells' centres stand on one
// upright grid: one pitch, one first column and, within a line, one height.
void ExpectUprightGrid(const Lines& lines, const vl::quad2<double>& quad, const char* what) {
  vl::geo::ProjectiveTransform to_work =
      vl::geo::ComputeRectToQuadTransform(quad, kWidth, kHeight, 0, 0);
  to_work.Invert();
  std::vector<std::vector<vl::pnt2<double>>> seen(lines.size());
  double si = 0, sx = 0, sii = 0, six = 0, n = 0;
  for (size_t l = 0; l < lines.size(); ++l)
    for (size_t i = 0; i < lines[l].size(); ++i) {
      const vl::rect2<int>& r = lines[l][i];
      seen[l].push_back(to_work.TransformPoint({r.x + 0.5 * r.width, r.y + 0.5 * r.height}));
      if (l == 1 && i == 5) continue;  // the cell cut off its glyph
      si += i;
      sx += seen[l].back().x;
      sii += double(i) * i;
      six += i * seen[l].back().x;
      ++n;
    }
  const double pitch = (n * six - si * sx) / (n * sii - si * si);
  const double start = (sx - pitch * si) / n;
  for (size_t l = 0; l < seen.size(); ++l)
    for (size_t i = 0; i < seen[l].size(); ++i) {
      if (l == 1 && i == 5) continue;  // the cell cut off its glyph
      EXPECT_NEAR(seen[l][i].x, start + pitch * i, 1.0) << what << ", line " << l << " cell " << i;
      EXPECT_NEAR(seen[l][i].y, seen[l][0].y, 1.0) << what << ", line " << l << " cell " << i;
    }
}

TEST(UprightCellGridQuad, KeystonedCellsAreStraightenedOntoOneGrid) {
  const vl::geo::ProjectiveTransform keystone = Keystone();
  for (size_t count : {2, 3}) {
    Lines lines = GridSeenThrough(keystone, count, count == 3 ? 30 : 44);
    // A cell cut off its glyph takes no part in the fit.
    lines[1][5].x += 14;
    vl::quad2<double> quad;
    ASSERT_TRUE(UprightCellGridQuad(lines, IdentityFrame(), &quad)) << count << " lines";
    ExpectUprightGrid(lines, quad, count == 3 ? "three lines" : "two lines");
  }
}

TEST(UprightCellGridQuad, TheQuadrangleIsInThePicturesCoordinates) {
  // The work image was cut from the zone (100, 300, 660, 110) of the
  // picture, shrunk to half in both directions, and shifted by the cut's
  // transform.
  ZoneFrame frame = IdentityFrame();
  frame.zone = vl::rect2<int>(100, 300, kWidth / 2, kHeight / 2);
  const double shift[9] = {1, 0, 7, 0, 1, -3, 0, 0, 1};
  frame.transform_ = vl::geo::ProjectiveTransform(shift);
  const Lines lines = GridSeenThrough(Keystone(), 2, 44);
  vl::quad2<double> in_work, in_picture;
  ASSERT_TRUE(UprightCellGridQuad(lines, IdentityFrame(), &in_work));
  ASSERT_TRUE(UprightCellGridQuad(lines, frame, &in_picture));
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(in_picture.points[k].x, 100 + in_work.points[k].x / 2 + 7, 1e-9) << k;
    EXPECT_NEAR(in_picture.points[k].y, 300 + in_work.points[k].y / 2 - 3, 1e-9) << k;
  }
}

TEST(UprightCellGridQuad, NoQuadrangleWithoutAGridToStraighten) {
  const vl::geo::ProjectiveTransform upright;
  const vl::geo::ProjectiveTransform keystone = Keystone();
  Lines uneven = GridSeenThrough(keystone, 2, 44);
  uneven[1].pop_back();
  Lines scattered = GridSeenThrough(keystone, 2, 44);
  for (size_t i = 0; i < scattered[0].size(); i += 2) scattered[0][i].x += 12 + i;
  ZoneFrame turned = IdentityFrame();
  turned.second_pass = true;
  const struct {
    const char* what;
    Lines lines;
    ZoneFrame frame;
  } cases[] = {
      {"upright already", GridSeenThrough(upright, 2, 44), IdentityFrame()},
      {"one line", GridSeenThrough(keystone, 1, 44), IdentityFrame()},
      {"too few cells", GridSeenThrough(keystone, 2, 12), IdentityFrame()},
      {"lines of different lengths", uneven, IdentityFrame()},
      {"half the cells off the line", scattered, IdentityFrame()},
      {"a work image turned for the second pass", GridSeenThrough(keystone, 2, 44), turned},
  };
  for (const auto& c : cases) {
    vl::quad2<double> quad({1, 2}, {3, 4}, {5, 6}, {7, 8});
    EXPECT_FALSE(UprightCellGridQuad(c.lines, c.frame, &quad)) << c.what;
    EXPECT_EQ(quad.points[0].x, 1) << c.what << ": the quadrangle stays as it was";
  }
}

}  // namespace
}  // namespace MRZCORE
