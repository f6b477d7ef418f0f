/*
 * Checks the keypoint detectors and the extractor built around them, mostly by exact comparison
 * with references written in the test from the same formulas. Configuration text is wrapped by
 * Config and then handled in one of two ways. Either it goes whole to CreateKeyPointExtractor,
 * which smooths, builds an ImageScaleSpace pyramid, runs the detector on each level and maps the
 * points back. Or it goes to one detector's Configure, so that its Extract runs on a single
 * picture. The YAPE circle, core, orientation histogram and YAPE06 are checked on small pictures,
 * and Harris against a step-by-step computation from whole-image operations at every vector width;
 * later tests cover level sizes, thread counts, reuse of kept images across calls and threads, and
 * error texts.
 */
#include "matching/keypoints.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/yajl_node.h"
#include "image/core/detail/vector_level.h"
#include "image/filter/filter.h"
#include "image/arith/merge.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"
#include "matching/detail/harris_kernels.h"
#include "matching/detail/yape_histogram.h"
#include "matching/keypoint_detectors.h"
#include "tests/matching/matching_test_support.h"
#include "tests/support/test_image.h"

namespace features {
// Exact equality of every field, for comparing whole lists.
bool operator==(const KeyPoint& a, const KeyPoint& b) {
  // Floats are compared with ==, so every list comparison in these tests demands bit-identical
  // coordinates, angles and scores; any change in the order of a detector's arithmetic shows up as
  // a failure.
  return a.x == b.x && a.y == b.y && a.size == b.size && a.angle == b.angle && a.score == b.score;
}
}  // namespace features

namespace {

using features::KeyPoint;
using features::yape_impl;
using zv_test::TestImage;

// Wraps the members in the object the loaders read, e.g. "\"type\": 3" becomes
// {"keypoint_extractor": {"type": 3}}, so each test writes only the members.
std::string Config(const std::string& members) {
  return "{\"keypoint_extractor\": {" + members + "}}";
}

// Builds the full extractor from an in-memory file named "fe.json"; a bad configuration surfaces
// as an exception from this call, which ErrorTexts relies on.
std::unique_ptr<features::KeyPointExtractorInterface> Extractor(const std::string& members) {
  return features::CreateKeyPointExtractor(zv_test::MemoryFile("fe.json", Config(members)));
}

// A detector configured from the members of "keypoint_extractor".
template <class Detector>
Detector Configured(const std::string& members) {
  // Parses the same wrapped text and configures the detector alone, without the extractor's
  // smoothing and pyramid. A failed Configure is recorded by EXPECT_EQ, but the detector is still
  // returned, so the test goes on and fails on its own checks too.
  vl::yajl::Document doc;
  doc.Parse(Config(members));
  Detector d;
  EXPECT_EQ(d.Configure(doc.GetRoot()["keypoint_extractor"], zv_test::MemoryFile("x", "")), 0);
  return d;
}

// Used only for failure messages; an entry longer than the 96-byte buffer is cut short by
// snprintf.
std::string Show(const std::vector<KeyPoint>& kps) {
  std::string s;
  char buf[96];
  for (const KeyPoint& k : kps) {
    std::snprintf(buf, sizeof buf, "(%d,%d s%d a%.6f %.3f) ", k.x, k.y, k.size, k.angle, k.score);
    s += buf;
  }
  return s;
}

// ---------------------------------------------------------------------------
// The YAPE circle.

TEST(YapeCircle, PointCountsAndWalk) {
  // Expected circle point counts for radii 1 to 10. The circle holds N + 2 points because its
  // first two are repeated at the end, so a walk can read two ahead of any index below N without
  // wrapping.
  const int kN[] = {4, 12, 16, 20, 28, 32, 40, 44, 52, 56};
  for (int R = 1; R <= 10; ++R) {
    SCOPED_TRACE(R);
    const yape_impl core(R, -1, false);
    const auto& c = core.Circle();
    const int N = kN[R - 1];
    // ASSERT rather than EXPECT, so a wrong count stops the test before c[N + 1] is read.
    ASSERT_EQ(static_cast<int>(c.size()), N + 2);
    EXPECT_EQ(c[0], std::make_pair(R, 0));
    EXPECT_EQ(c[N / 2], std::make_pair(-R, 0));
    EXPECT_EQ(c[N], c[0]);
    EXPECT_EQ(c[N + 1], c[1]);
    // Each of the N points, rounded to integers, must lie within 0.75 of the radius.
    for (int j = 0; j < N; ++j) {  // every point on the circle, rounded
      const double r = std::hypot(c[j].first, c[j].second);
      EXPECT_LT(std::fabs(r - R), 0.75) << j;
    }
  }
  // The full walk for radius 3: 16 points starting at (3, 0) and passing (0, 3), (-3, 0) and (0,
  // -3) in turn; the two repeated entries are cut off before comparing.
  const std::vector<std::pair<int, int>> kR3 = {
      {3, 0},  {3, 1},   {2, 2},   {1, 3},   {0, 3},  {-1, 3}, {-2, 2}, {-3, 1},
      {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}, {0, -3}, {1, -3}, {2, -2}, {3, -1}};
  const yape_impl core3(3, -1, false);
  const auto& c3 = core3.Circle();
  EXPECT_EQ((std::vector<std::pair<int, int>>(c3.begin(), c3.end() - 2)), kR3);
}

// ---------------------------------------------------------------------------
// The YAPE core on small pictures.

TEST(YapeCore, BlobGivesThreePointsAtItsLeftColumn) {
  // Background 50 with a 3 x 3 blob of 200 at columns 20 to 22 and rows 16 to 18. One point per
  // blob row is expected, each at the blob's left column, with score 40 x 200 - 40 x 50 = 6000 and
  // orientation 0 since none was asked for.
  TestImage img = TestImage::Filled(TYP_UINT8, 40, 36, 1, 5, 50);
  for (int y = 16; y < 19; ++y)
    for (int x = 20; x < 23; ++x) img.Set<uint8_t>(x, y, 0, 200);
  yape_impl core(7, -1, false);
  core.SetTau(10);
  std::vector<yape_impl::xyso> pts;
  core.Detect(&img.img, pts, false);
  ASSERT_EQ(pts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pts[i].x, 20);
    EXPECT_EQ(pts[i].y, 16 + i);
    EXPECT_EQ(pts[i].score, 40 * 200 - 40 * 50);
    EXPECT_EQ(pts[i].orientation, 0.0f);
  }

  // A dark blob scores negative, reported by magnitude.
  TestImage dark = TestImage::Filled(TYP_UINT8, 40, 36, 1, 0, 200);
  for (int y = 16; y < 19; ++y)
    for (int x = 20; x < 23; ++x) dark.Set<uint8_t>(x, y, 0, 50);
  // The same list is passed again and comes back with three entries, so Detect replaces the list
  // rather than appending; with background 200 and blob 50 the levels are swapped, yet the score
  // is again 6000.
  core.Detect(&dark.img, pts, false);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0].score, 6000);
}

// Built with the third argument true, which OrientationsNeedPreparedTables shows orientations
// require, and neighbourhood 30. The sizes 17 equal 2R + 3 for R = 7, tried in one dimension at a
// time; the 64 x 64 case sets its single pixel to the background value 50, so that picture is
// uniform.
TEST(YapeCore, SmallOrUniformPicturesGiveNothing) {
  yape_impl core(7, 30, true);
  core.SetTau(10);
  // Starts non-empty, so an empty result proves Detect clears the list.
  std::vector<yape_impl::xyso> pts = {{1, 2, 3, 4.0f}};
  struct Case {
    int w, h;
    uint8_t blob;
  } const cases[] = {{17, 40, 200}, {40, 17, 200}, {64, 64, 50}};  // 2R + 3 is too small
  for (const Case& c : cases) {
    TestImage img = TestImage::Filled(TYP_UINT8, c.w, c.h, 1, 0, 50);
    img.Set<uint8_t>(c.w / 2, c.h / 2, 0, c.blob);
    core.Detect(&img.img, pts, false);
    EXPECT_TRUE(pts.empty()) << c.w << "x" << c.h;
  }
  // Orientations drop points nearer the border than the neighbourhood.
  TestImage img = TestImage::Filled(TYP_UINT8, 40, 40, 1, 0, 50);
  // A blob at 10 to 12 in a 40 x 40 picture gives three points without orientations; with them, 10
  // is less than the neighbourhood 30, so all three go.
  for (int y = 10; y < 13; ++y)
    for (int x = 10; x < 13; ++x) img.Set<uint8_t>(x, y, 0, 200);
  core.Detect(&img.img, pts, false);
  EXPECT_EQ(pts.size(), 3u);
  core.Detect(&img.img, pts, true);
  EXPECT_TRUE(pts.empty());
}

// Constructed with the third argument false, so asking for orientations throws invalid_argument
// with the exact text below; Detect is callable on a const core.
TEST(YapeCore, OrientationsNeedPreparedTables) {
  const yape_impl core(7, -1, false);
  TestImage img = TestImage::Filled(TYP_UINT8, 40, 40, 1, 0, 50);
  std::vector<yape_impl::xyso> pts;
  // FAIL returns from the test body when no exception comes, so the catch is the only passing
  // path.
  try {
    core.Detect(&img.img, pts, true);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "YAPE extractor: _compute_orientation is true, but orientation computation is "
                 "not initialized");
  }
}

// A bright blob with a ramp below it, and its mirror image about the blob's
// middle row: the histogram collects |dx| and |dy|, so both orient alike; a
// ramp turned a quarter turn orients differently.
TEST(YapeCore, MirroredGradientsVoteAlike) {
  // Builds a 61 x 61 picture of level 60 with a 3 x 3 blob of 220 around (30, 30) and a six-row
  // ramp at rows 33 to 38, columns 32 to 44, rising 80 to 200 by 10 per column. Every write goes
  // through put: mirror sends row y to 60 - y, which keeps row 30 and so the blob in place; turn
  // swaps x and y, so the ramp rises along y instead.
  auto picture = [](bool mirror, bool turn) {
    const int n = 61, c = 30;
    TestImage img = TestImage::Filled(TYP_UINT8, n, n, 1, 0, 60);
    auto put = [&](int x, int y, uint8_t v) {
      if (mirror) y = n - 1 - y;
      if (turn) std::swap(x, y);
      img.Set<uint8_t>(x, y, 0, v);
    };
    for (int y = c - 1; y <= c + 1; ++y)
      for (int x = c - 1; x <= c + 1; ++x) put(x, y, 220);
    for (int y = c + 3; y <= c + 8; ++y)
      for (int x = c + 2; x <= c + 14; ++x) put(x, y, static_cast<uint8_t>(60 + 10 * (x - c)));
    return img;
  };
  // Radius 3, neighbourhood 24, orientations on; the blob at 30 lies 30 from each border, more
  // than 24, so its points survive the border rule.
  yape_impl core(3, 24, true);
  core.SetTau(10);
  // Returns the orientation of the point at (30, 30); without one it records a failure and returns
  // -1, which the range checks below also reject.
  auto at_blob = [&](const TestImage& img) {
    std::vector<yape_impl::xyso> pts;
    core.Detect(&img.img, pts, true);
    for (const auto& p : pts)
      if (p.x == 30 && p.y == 30) return p.orientation;  // on the mirror axis
    ADD_FAILURE() << "no point at the blob";
    return -1.0f;
  };
  const float plain = at_blob(picture(false, false));
  const float mirrored = at_blob(picture(true, false));
  const float turned = at_blob(picture(false, true));
  EXPECT_EQ(plain, mirrored);
  EXPECT_NE(plain, turned);
  // Each orientation must lie in [0, 2π); 6.2831855f is 2π rounded to float.
  for (float a : {plain, mirrored, turned}) {
    EXPECT_GE(a, 0.0f);
    EXPECT_LT(a, 6.2831855f);
  }
}

// 36 bins of 10 degrees each: bin 20 alone is 200 degrees. The function answers in radians, hence
// the conversion by kDeg, π / 180 as a float.
TEST(YapeHistogram, PeakRules) {
  using features::detail::YapeHistogramOrientation;
  const float kDeg = 0.017453292f;
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint32_t>> bins;
    float degrees;
  } const cases[] = {
      // Smoothed: bins 4 and 20 both peak at 10 x 16 / 16 with equal sides.
      {"equal peaks: the higher index wins", {{4, 16}, {20, 16}}, 200.0f},
      // Smoothed: bin 9 = 18, bin 10 = 32, bin 11 = 28.
      {"parabola leans to the larger side", {{10, 64}, {11, 32}}, 10.0f * (10.0f + 5.0f / 18.0f)},
      {"below zero wraps into the 350s", {{0, 64}, {35, 32}}, 360.0f - 10.0f * 5.0f / 18.0f},
      {"flat top takes no offset", {}, 350.0f},
  };
  // The expected values agree with a parabola through the three smoothed bins: for peak bin 10
  // with sides 18 and 28 the offset is (18 - 28) / (2 x (18 - 64 + 28)) = 5/18 of a bin toward the
  // larger side, 102.78 degrees; the wrap case mirrors it about bin 0, giving -5/18 and 357.22
  // degrees.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t hist[36] = {};
    for (const auto& b : c.bins) hist[b.first] = b.second;
    // All bins equal: the expected 350 degrees is bin 35, the highest index, matching the equal
    // peaks at 4 and 20 that give bin 20.
    if (c.bins.empty())
      for (uint32_t& h : hist) h = 7;  // all equal: last bin, no offset
    // Compared within 1e-5 radians.
    EXPECT_NEAR(YapeHistogramOrientation(hist), c.degrees * kDeg, 1e-5);
  }
}

// ---------------------------------------------------------------------------
// YAPE06 against a reference written from its formulas.

std::vector<yape_impl::xyso> ReferenceYape06(const TestImage& img, int T, int tau) {
  // Pictures 10 wide or high or less give no points; the cases 10 x 40 and 11 x 11 sit on either
  // side of this limit.
  const int W = img.width(), H = img.height();
  std::vector<yape_impl::xyso> out;
  if (W <= 10 || H <= 10) return out;
  auto I = [&](int x, int y) { return static_cast<double>(img.At<uint8_t>(x, y)); };
  // The Laplacian with arm 5: the four pixels 5 away minus four times the centre, taken as 0
  // within 5 of any border, so near the edge a point is compared with zeros.
  auto lap = [&](int x, int y) {
    if (x < 5 || y < 5 || x > W - 6 || y > H - 6) return 0.0;
    return I(x - 5, y) + I(x + 5, y) + I(x, y - 5) + I(x, y + 5) - 4 * I(x, y);
  };
  for (int y = 5; y <= H - 6; ++y) {
    for (int x = 5; x <= W - 6; ++x) {
      const double v = lap(x, y);
      // The six neighbours are left, right and the four diagonals; the pixels directly above and
      // below are never compared.
      const double nb[6] = {lap(x - 1, y),     lap(x + 1, y),     lap(x - 1, y - 1),
                            lap(x + 1, y - 1), lap(x - 1, y + 1), lap(x + 1, y + 1)};
      // Kept only when strictly below T and all six neighbours, or strictly above T and all six;
      // equality with any neighbour rejects the point.
      const bool lower = v < T && std::all_of(nb, nb + 6, [&](double u) { return v < u; });
      const bool higher = v > T && std::all_of(nb, nb + 6, [&](double u) { return v > u; });
      if (!lower && !higher) continue;
      const double g = I(x + 3, y + 3) + I(x - 3, y - 3) - I(x - 3, y + 3) - I(x + 3, y - 3);
      const double h =
          I(x - 5, y) + I(x + 5, y) - I(x, y + 5) - I(x, y - 5);  // the 2I terms cancel
      // Since l is never negative, for tau of 0 or more m is |l - tau|, e.g. tau 25 and l 60 give
      // 35, which passes. For negative tau, m is at least 0 and so always above tau, letting every
      // extremum through; the tau -7 case exercises that.
      const double l = std::sqrt(4 * g * g + h * h);
      const double m = std::min(std::fabs(tau - l), std::fabs(-tau - l));
      if (m > tau) {
        // The score is m truncated toward zero; points come out in row-major scan order.
        out.push_back({x, y, static_cast<int32_t>(m), 0.0f});
        ++x;  // the next column is not examined
      }
    }
  }
  return out;
}

// Cases cover negative T and tau, a picture exactly at the size limit and one just above it.
TEST(Yape06Core, MatchesReference) {
  struct Case {
    int w, h, T, tau;
    uint32_t seed;
  } const cases[] = {{64, 48, 30, 25, 1}, {37, 29, 0, 10, 2},  {80, 60, -20, 5, 3},
                     {11, 11, 30, 25, 4}, {10, 40, 30, 25, 5}, {50, 50, 30, -7, 6}};
  bool any = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " T" << c.T << " tau" << c.tau);
    const TestImage img = zv_test::Scene(c.w, c.h, c.w * c.h / 60, c.seed, 4, 6);
    // A stale entry, so the exact size match proves Detect replaces the list.
    std::vector<yape_impl::xyso> pts = {{9, 9, 9, 9.0f}};
    features::yape06_impl(c.T, c.tau).Detect(&img.img, pts);
    const auto ref = ReferenceYape06(img, c.T, c.tau);
    ASSERT_EQ(pts.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
      EXPECT_EQ(pts[i].x, ref[i].x);
      EXPECT_EQ(pts[i].y, ref[i].y);
      EXPECT_EQ(pts[i].score, ref[i].score);
    }
    // The comparisons prove little if every reference were empty, so at least one case must find
    // points.
    any = any || !ref.empty();
  }
  EXPECT_TRUE(any);
}

// ---------------------------------------------------------------------------
// Detectors.

TEST(Detectors, UniformPictureGivesNoPoints) {
  // Each list starts with three entries; coming back empty shows every extractor type replaces the
  // caller's list.
  const TestImage flat = TestImage::Filled(TYP_UINT8, 64, 48, 1, 0, 128);
  for (const char* members :
       {"\"type\": \"HARRIS\", \"max_keypoints\": 100",
        "\"type\": \"YAPE\", \"max_keypoints\": 100, \"compute_orientation\": true",
        "\"type\": \"YAPE06\", \"max_keypoints\": 100"}) {
    SCOPED_TRACE(members);
    std::vector<KeyPoint> kps(3);
    EXPECT_EQ(Extractor(members)->extractKeyPoints(&flat.img, kps), 0);
    EXPECT_TRUE(kps.empty());
  }
}

// With zero octaves there are no levels to search, so both the detector alone and the full
// extractor give no points.
TEST(Detectors, HarrisOctavesScaleCoordinatesAndSize) {
  const TestImage img = zv_test::Scene(96, 80, 25, 11);
  std::vector<KeyPoint> kps(2);
  const auto none = Configured<features::HarrisKeyPointExtractor>(
      "\"type\": \"HARRIS\", \"max_keypoints\": 1000, \"num_octaves\": 0");
  ASSERT_EQ(none.Extract(&img.img, kps), 0);
  EXPECT_TRUE(kps.empty());
  std::vector<KeyPoint> all;
  EXPECT_EQ(Extractor("\"type\": \"HARRIS\", \"max_keypoints\": 1000, \"num_octaves\": 0")
                ->extractKeyPoints(&img.img, all),
            0);
  EXPECT_TRUE(all.empty());

  // Points from octave o have size 2^o (1, 2 or 4) and coordinates that are multiples of it; all
  // three octaves must contribute, and the list must be strongest first.
  const auto three = Configured<features::HarrisKeyPointExtractor>(
      "\"type\": \"HARRIS\", \"max_keypoints\": 1000, \"num_octaves\": 3, \"gauss_sigma\": 1.0");
  ASSERT_EQ(three.Extract(&img.img, kps), 0);
  // Indexed by size, so entries 0 and 3 stay unused.
  int per_step[5] = {};
  for (const KeyPoint& k : kps) {
    ASSERT_TRUE(k.size == 1 || k.size == 2 || k.size == 4) << k.size;
    EXPECT_EQ(k.x % k.size, 0);
    EXPECT_EQ(k.y % k.size, 0);
    EXPECT_GT(k.score, 0.0001);
    ++per_step[k.size];
  }
  EXPECT_GT(per_step[1], 0);
  EXPECT_GT(per_step[2], 0);
  EXPECT_GT(per_step[4], 0);
  EXPECT_TRUE(std::is_sorted(kps.begin(), kps.end(), [](const KeyPoint& a, const KeyPoint& b) {
    return a.score > b.score;
  }));
}

// The Harris response of one 8-bit picture built step by step on images of
// its own, each product and sum into a fresh image, then the strict 3 x 3
// maxima above the threshold, in scan order; neighbours are adjacent
// elements of the first `width` elements of a row, whatever the channels.
std::vector<KeyPoint> ReferenceCorners(const RaxImg& img, int d, double sigma, double k,
                                       double threshold) {
  // Each element is scaled by 1/255 into float, differentiated, multiplied into Sxx, Syy and Sxy,
  // smoothed, and combined into R = Sxx x Syy - Sxy² - k x (Sxx + Syy)². Points are multiplied by
  // d, the octave's step.
  const int w = img.width, h = img.height, ch = img.channels;
  auto fresh = [&] { return TestImage::Filled(TYP_REAL32, w, h, ch, 2, 0); };
  TestImage F = fresh(), Ix = fresh(), Iy = fresh(), Sxx = fresh(), Syy = fresh(), Sxy = fresh();
  TestImage det = fresh(), cross = fresh(), trace = fresh(), trace2 = fresh(), R = fresh();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c)
        F.Set<float>(
            x, y, c,
            static_cast<float>(img.pScan0[y * int64_t{img.stride} + x * ch + c]) * (1.0f / 255.0f));
  EXPECT_RAX_OK(DifferentiateImage(&Ix.img, &Iy.img, &F.img, 1, BO_VOID));
  EXPECT_RAX_OK(MergeImage(&Sxx.img, &Ix.img, &Ix.img, BIOP_MUL));
  EXPECT_RAX_OK(MergeImage(&Syy.img, &Iy.img, &Iy.img, BIOP_MUL));
  EXPECT_RAX_OK(MergeImage(&Sxy.img, &Ix.img, &Iy.img, BIOP_MUL));
  // Each product is smoothed into a fresh image and copied back, so the filter never reads and
  // writes the same image.
  for (TestImage* t : {&Sxx, &Syy, &Sxy}) {
    TestImage smooth = fresh();
    EXPECT_RAX_OK(GaussFilterImage(&smooth.img, &t->img, sigma, sigma, BO_VOID));
    *t = smooth;
  }
  EXPECT_RAX_OK(MergeImage(&det.img, &Sxx.img, &Syy.img, BIOP_MUL));
  EXPECT_RAX_OK(MergeImage(&cross.img, &Sxy.img, &Sxy.img, BIOP_MUL));
  // Subtracts in place, leaving det = Sxx x Syy - Sxy².
  EXPECT_RAX_OK(MergeImage(&det.img, &det.img, &cross.img, BIOP_SUB));
  EXPECT_RAX_OK(MergeImage(&trace.img, &Sxx.img, &Syy.img, BIOP_ADD));
  EXPECT_RAX_OK(MergeImage(&trace2.img, &trace.img, &trace.img, BIOP_MUL));
  // Scales trace² by k in place, so the next subtraction gives R.
  EXPECT_RAX_OK(LinTransformImage(&trace2.img, &trace2.img, k, 0.0));
  EXPECT_RAX_OK(MergeImage(&R.img, &det.img, &trace2.img, BIOP_SUB));
  std::vector<KeyPoint> out;
  auto at = [&R](int x, int y) {  // element x of row y (the rows are not aligned)
    float v;
    std::memcpy(&v, R.img.pScan0 + y * int64_t{R.img.stride} + x * int64_t{sizeof v}, sizeof v);
    return v;
  };
  // The outer ring has no full 3 x 3 neighbourhood and is skipped: a 5 x 3 picture tests only
  // columns 1 to 3 of row 1, a 3-wide one only column 1.
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      const float v = at(x, y);
      // A peak must exceed the threshold and be strictly greater than all eight neighbours, so
      // equal neighbours reject each other.
      bool peak = static_cast<double>(v) > threshold;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) peak = peak && v > at(x + dx, y + dy);
      // Angle 0 and score the response; coordinates and size carry the octave step d.
      if (peak) out.emplace_back(x * d, y * d, d, 0.0, static_cast<double>(v));
    }
  return out;
}

// The same for every octave, strongest first.
std::vector<KeyPoint> ReferenceHarris(const RaxImg& img, int octaves, double sigma, double k,
                                      double threshold) {
  // Octave o scales the picture down by d = 2^o with integer division, e.g. 90 x 70 with two
  // octaves gives 90 x 70 and 45 x 35.
  std::vector<KeyPoint> out;
  for (int o = 0, d = 1; o < octaves; ++o, d *= 2) {
    TestImage small = TestImage::Filled(TYP_UINT8, img.width / d, img.height / d, 1, 1, 0);
    EXPECT_RAX_OK(ScaleImage(&small.img, &img, QO_PIXEL));
    const std::vector<KeyPoint> found = ReferenceCorners(small.img, d, sigma, k, threshold);
    out.insert(out.end(), found.begin(), found.end());
  }
  // A stable sort keeps octave order, then scan order, among equal scores; the detector's list
  // must match that order exactly.
  std::stable_sort(out.begin(), out.end(),
                   [](const KeyPoint& a, const KeyPoint& b) { return a.score > b.score; });
  return out;
}

// The detector works through a picture a row at a time, in tiles of rows
// where the whole vertical window exists, with kernels of every vector
// width: each width, on sizes around the block and tile edges, with windows
// wider than the picture, no smoothing, three channels and working rows
// kept from a larger picture, finds the corners of the step-by-step
// computation, in scan order.
TEST(Detectors, HarrisRowsMatchStepByStepAtEveryWidth) {
  struct Case {
    const char* name;
    TestImage img;
    double sigma, k, threshold;
  };
  // Random values overwritten by a checkerboard of 6 x 5 blocks at 0 or 150, plus the low five
  // bits of each random value, 0 to 31, as noise.
  TestImage rgb = TestImage::Random(TYP_UINT8, 37, 29, 3, 5, 3);
  for (int y = 0; y < 29; ++y)  // grey levels of one picture in every channel, plus noise
    for (int x = 0; x < 37; ++x)
      for (int c = 0; c < 3; ++c)
        rgb.Set<uint8_t>(
            x, y, c,
            static_cast<uint8_t>(((x / 6 + y / 5) % 2) * 150 + (rgb.At<uint8_t>(x, y, c) & 31)));
  // Sizes around block and tile edges, down to 5 x 3 and 3 x 40. For sigma 0 each pixel has Sxx x
  // Syy = Ix² x Iy² = Sxy², so R = -k x trace², above zero only for negative k.
  const Case cases[] = {
      {"131x97 sigma 1", zv_test::Scene(131, 97, 60, 21, 4), 1.0, 0.04, 0.0001},
      {"97x53 sigma 1.3", zv_test::Scene(97, 53, 40, 22, 1), 1.3, 0.05, 0.00005},
      {"noise 67x41", TestImage::Random(TYP_UINT8, 67, 41, 1, 3, 5), 1.0, 0.04, 0.0001},
      {"noise 33x9 sigma 0.4", TestImage::Random(TYP_UINT8, 33, 9, 1, 0, 6), 0.4, 0.04, 0.001},
      {"noise 17x13 sigma 2.5", TestImage::Random(TYP_UINT8, 17, 13, 1, 2, 7), 2.5, 0.04, 0.00001},
      {"noise 15x6 sigma 1", TestImage::Random(TYP_UINT8, 15, 6, 1, 0, 8), 1.0, 0.04, 0.0001},
      {"noise 5x3", TestImage::Random(TYP_UINT8, 5, 3, 1, 1, 9), 1.0, 0.04, 0.0},
      {"noise 3x40 sigma 0.8", TestImage::Random(TYP_UINT8, 3, 40, 1, 1, 10), 0.8, 0.04, 0.0},
      // Unsmoothed, the determinant is 0: only a negative k leaves corners.
      {"sigma 0", TestImage::Random(TYP_UINT8, 41, 23, 1, 0, 11), 0.0, -0.04, 0.001},
      {"negative k", zv_test::Scene(49, 35, 30, 23), 1.0, -0.02, 0.0001},
      {"rgb 37x29", rgb, 1.0, 0.04, 0.0001},
  };
  // Run first through the kept rows, so every later case meets working rows already sized for a
  // larger picture.
  TestImage big = TestImage::Random(TYP_UINT8, 150, 120, 1, 0, 12);
  for (const int level :
       {rax::kVectorNone, rax::kVectorSse2, rax::kVectorAvx2, rax::kVectorAvx512}) {
    SCOPED_TRACE(level);
    // Starts zeroed, is filled by HarrisCorners and kept across calls, and is released at the end
    // of each vector level.
    RaxImg rows{};  // kept from case to case, after the rows of a larger picture
    std::vector<KeyPoint> kps;
    ASSERT_RAX_OK(
        features::detail::HarrisCorners(&big.img, 1, 1.0, 0.04, 0.0001, kps, &rows, level));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<KeyPoint> expected =
          ReferenceCorners(c.img.img, 2, c.sigma, c.k, c.threshold);
      // A marker entry; HarrisCorners must append after it and leave it untouched.
      kps.assign(1, KeyPoint(-5, -5, 9, 1.0, 2.0));  // the corners are appended
      ASSERT_RAX_OK(features::detail::HarrisCorners(&c.img.img, 2, c.sigma, c.k, c.threshold, kps,
                                                    &rows, level));
      // Stops before front() could be read on an empty list.
      ASSERT_FALSE(kps.empty());
      EXPECT_EQ(kps.front(), KeyPoint(-5, -5, 9, 1.0, 2.0));
      EXPECT_EQ(std::vector<KeyPoint>(kps.begin() + 1, kps.end()), expected) << Show(kps);
      // Each case must have corners, so the equality cannot pass on two empty lists.
      EXPECT_GT(expected.size(), 0u);
    }
    FreeRaxImage(&rows);
  }
}

// The whole detector on 90 x 70 with two octaves must give exactly the reference list, with more
// than 10 corners.
TEST(Detectors, HarrisMatchesStepByStepReference) {
  const TestImage img = zv_test::Scene(90, 70, 30, 13, 2, 10);
  const auto harris = Configured<features::HarrisKeyPointExtractor>(
      "\"type\": \"HARRIS\", \"max_keypoints\": 100000, \"num_octaves\": 2, "
      "\"gauss_sigma\": 1.3, \"harris_k\": 0.05, \"harris_threshold\": 0.00005");
  std::vector<KeyPoint> kps;
  ASSERT_EQ(harris.Extract(&img.img, kps), 0);
  const auto expected = ReferenceHarris(img.img, 2, 1.3, 0.05, 0.00005);
  EXPECT_GT(expected.size(), 10u);
  EXPECT_EQ(kps, expected) << Show(kps);
}

// A single bright pixel is a Harris corner at that pixel; two of them side by
// side make a symmetric response whose two equal tops are both rejected.
TEST(Detectors, HarrisRejectsPlateaus) {
  const auto harris = Configured<features::HarrisKeyPointExtractor>(
      "\"type\": \"HARRIS\", \"max_keypoints\": 100, \"gauss_sigma\": 1.0");
  // Counts points within one pixel of (x, y) on both axes.
  auto near = [](const std::vector<KeyPoint>& kps, int x, int y) {
    return std::count_if(kps.begin(), kps.end(), [&](const KeyPoint& k) {
      return std::abs(k.x - x) <= 1 && std::abs(k.y - y) <= 1;
    });
  };
  TestImage dot = TestImage::Filled(TYP_UINT8, 32, 32, 1, 0, 0);
  dot.Set<uint8_t>(16, 16, 0, 255);
  std::vector<KeyPoint> kps;
  ASSERT_EQ(harris.Extract(&dot.img, kps), 0);
  // Exactly one point near the lone bright pixel.
  ASSERT_EQ(near(kps, 16, 16), 1) << Show(kps);

  TestImage pair = TestImage::Filled(TYP_UINT8, 32, 32, 1, 0, 0);
  pair.Set<uint8_t>(16, 16, 0, 255);
  pair.Set<uint8_t>(17, 16, 0, 255);
  // The list from the dot is passed again and replaced; the two equal tops fail the strict
  // comparison against each other, so neither (16, 16) nor (17, 16) may appear.
  ASSERT_EQ(harris.Extract(&pair.img, kps), 0);
  for (const KeyPoint& k : kps) EXPECT_FALSE(k.y == 16 && (k.x == 16 || k.x == 17)) << Show(kps);
}

TEST(Detectors, YapeCutKeepsRowOrderAmongEqualScores) {
  // Six identical blobs: eighteen points of score 6000. Columns of score
  // below 5 are skipped in pairs and a kept point skips R - 1 more, so the
  // scan reaches each blob at its left column only at 16, 41 and 64.
  TestImage img = TestImage::Filled(TYP_UINT8, 90, 70, 1, 0, 50);
  for (int by : {15, 45})
    for (int bx : {16, 41, 64})
      for (int y = by; y < by + 3; ++y)
        for (int x = bx; x < bx + 3; ++x) img.Set<uint8_t>(x, y, 0, 200);
  // Each point takes its size, 20, from yape_keypoint_size; max_keypoints 5 cuts the eighteen
  // equal-score points.
  const auto yape = Configured<features::YAPEKeypointExtractor>(
      "\"type\": \"YAPE\", \"max_keypoints\": 5, \"compute_orientation\": false, "
      "\"yape_keypoint_size\": 20");
  std::vector<KeyPoint> kps;
  ASSERT_EQ(yape.Extract(&img.img, kps), 0);
  // Row order among the ties: the three blobs of row 15, then the first two of row 16; the blobs
  // at rows 45 to 47 never appear.
  const std::vector<KeyPoint> expected = {{16, 15, 20, 0, 6000},
                                          {41, 15, 20, 0, 6000},
                                          {64, 15, 20, 0, 6000},
                                          {16, 16, 20, 0, 6000},
                                          {41, 16, 20, 0, 6000}};
  EXPECT_EQ(kps, expected) << Show(kps);
}

TEST(Detectors, StatusesOfExtract) {
  const TestImage grey = zv_test::Scene(40, 40, 10, 3);
  const TestImage wide = TestImage::Random(TYP_UINT16, 40, 40, 1);
  const TestImage rgb = TestImage::Random(TYP_UINT8, 40, 40, 3);
  RaxImg broken = grey.img;
  // An element size matching no type must be refused.
  broken.depth = 3;  // no such element size
  const auto harris0 =
      Configured<features::HarrisKeyPointExtractor>("\"type\": \"HARRIS\", \"max_keypoints\": 0");
  const auto yape0 = Configured<features::YAPEKeypointExtractor>(
      "\"type\": \"YAPE\", \"max_keypoints\": 0, \"compute_orientation\": false");
  const auto yape06_0 =
      Configured<features::YAPE06KeypointExtractor>("\"type\": \"YAPE06\", \"max_keypoints\": 0");
  const auto yape = Configured<features::YAPEKeypointExtractor>(
      "\"type\": \"YAPE\", \"max_keypoints\": 9, \"compute_orientation\": false");
  const auto yape06 =
      Configured<features::YAPE06KeypointExtractor>("\"type\": \"YAPE06\", \"max_keypoints\": 9");
  // Never configured, so Extract must answer BAD_STATE.
  const features::YAPEKeypointExtractor unconfigured;
  struct Case {
    const char* name;
    const features::KeyPointExtractorInternalInterface& d;
    const RaxImg* img;
    int status;
  } const cases[] = {
      {"harris max 0", harris0, &grey.img, NO_SENSE},
      {"yape max 0", yape0, &grey.img, BAD_STATE},
      {"yape06 max 0", yape06_0, &grey.img, BAD_STATE},
      {"yape 16-bit", yape, &wide.img, BAD_ARGS},
      {"yape06 16-bit", yape06, &wide.img, BAD_ARGS},
      {"yape rgb", yape, &rgb.img, BAD_ARGS},
      {"yape broken", yape, &broken, BAD_ARGS},
      {"unconfigured", unconfigured, &grey.img, BAD_STATE},
      {"yape ok", yape, &grey.img, NO_ERRORS},
      {"yape06 ok", yape06, &grey.img, NO_ERRORS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KeyPoint> kps;
    EXPECT_THAT(c.d.Extract(c.img, kps), zv_test::IsStatus(c.status));
  }
}

// ---------------------------------------------------------------------------
// Scale space and the extractor.

TEST(ImageScaleSpace, LevelSizes) {
  // Level 2i has the width halved i times; level 2i + 1 halves level 1, two thirds of the original
  // rounded down: 640 gives 426, 213, 106. Zero octaves still give the picture itself as the only
  // level.
  const TestImage img = zv_test::Scene(640, 480, 5, 1);
  struct Case {
    int octaves;
    std::vector<std::pair<int, int>> sizes;
  } const cases[] = {
      {0, {{640, 480}}},
      {2, {{640, 480}, {426, 320}, {320, 240}, {213, 160}}},
      {3, {{640, 480}, {426, 320}, {320, 240}, {213, 160}, {160, 120}, {106, 80}}},
  };
  for (const Case& c : cases) {
    features::ImageScaleSpace space(c.octaves);
    ASSERT_RAX_OK(space.Build(&img.img));
    ASSERT_EQ(space.GetLevelCount(), static_cast<int>(c.sizes.size()));
    for (int i = 0; i < space.GetLevelCount(); ++i) {
      EXPECT_EQ(space.GetLevel(i)->width, c.sizes[i].first);
      EXPECT_EQ(space.GetLevel(i)->height, c.sizes[i].second);
      EXPECT_EQ(space.GetLevel(i)->channels, 1);
    }
    // One past the last level answers nullptr.
    EXPECT_EQ(space.GetLevel(space.GetLevelCount()), nullptr);
  }
  // Level 0 is the channel mean; a second build replaces the first.
  const TestImage rgb = TestImage::Random(TYP_UINT8, 30, 20, 3, 2);
  // Built with one octave on the grey picture, then rebuilt on the 30 x 20 one; level 1 width 20
  // is two thirds of 30, showing the rebuild replaced the first.
  features::ImageScaleSpace space(1);
  ASSERT_RAX_OK(space.Build(&img.img));
  ASSERT_RAX_OK(space.Build(&rgb.img));
  TestImage mean = TestImage::Filled(TYP_UINT8, 30, 20, 1, 0, 0);
  ASSERT_RAX_OK(ReduceImageChannels(&mean.img, &rgb.img, OP_AVE));
  EXPECT_TRUE(zv_test::SamePixels(*space.GetLevel(0), mean.img));
  EXPECT_EQ(space.GetLevel(1)->width, 20);

  // A picture that vanishes long before the last octave.
  features::ImageScaleSpace many(1000000);
  ASSERT_RAX_OK(many.Build(&rgb.img));
  EXPECT_EQ(many.GetLevelCount(), 2000000);
  EXPECT_EQ(many.GetLevel(1999999)->width, 0);
  EXPECT_EQ(many.GetLevel(9)->width, 20 >> 4);

  // A negative octave count is accepted by the constructor and refused by Build.
  features::ImageScaleSpace negative(-1);
  EXPECT_THAT(negative.Build(&img.img), zv_test::IsStatus(BAD_ARGS));
  RaxImg broken = img.img;
  broken.pScan0 = nullptr;
  // A null row pointer is refused on an already built space.
  EXPECT_THAT(space.Build(&broken), zv_test::IsStatus(BAD_ARGS));
}

// The extractor's result built by hand: each level of the pyramid through
// the detector, mapped back by the width ratio, joined in level order, and
// cut by a stable sort only when there are too many.
std::vector<KeyPoint> ReferenceExtraction(const features::KeyPointExtractorInternalInterface& d,
                                          const RaxImg& img, size_t max_keypoints) {
  features::ImageScaleSpace space(d.GetNumOctaves());
  EXPECT_RAX_OK(space.Build(&img));
  std::vector<KeyPoint> all;
  for (int i = 0; i < space.GetLevelCount(); ++i) {
    std::vector<KeyPoint> level;
    EXPECT_RAX_OK(d.Extract(space.GetLevel(i), level));  // sigma 0: the level itself
    // The scale uses 640, the width of the only picture this is called with; level 1 is 426 wide,
    // so f = 640 / 426 = 1.50235.
    const float f = 640.0f / static_cast<float>(space.GetLevel(i)->width);
    for (KeyPoint k : level) {
      // Adding 0.5 before truncation rounds half up for the non-negative coordinates here.
      k.x = static_cast<int>(k.x * f + 0.5f);
      k.y = static_cast<int>(k.y * f + 0.5f);
      k.size = static_cast<int>(k.size * f + 0.5f);
      all.push_back(k);
    }
  }
  // Cut only when over the limit; the stable sort keeps level order among equal scores.
  if (all.size() > max_keypoints) {
    std::stable_sort(all.begin(), all.end(),
                     [](const KeyPoint& a, const KeyPoint& b) { return a.score > b.score; });
    all.resize(max_keypoints);
  }
  return all;
}

TEST(StandardKeyPointExtractor, LevelsMapBackByTheWidthRatio) {
  const TestImage img = zv_test::Scene(640, 480, 400, 21, 0, 14);
  const std::string base =
      "\"type\": \"YAPE\", \"compute_orientation\": true, \"num_octaves\": 2, ";
  for (int max : {100000, 150}) {
    SCOPED_TRACE(max);
    const std::string members = base + "\"max_keypoints\": " + std::to_string(max);
    // The detector is always configured with 100000, so no level is cut by the detector; only the
    // reference's final cut depends on max, while the extractor gets members.
    const auto d = Configured<features::YAPEKeypointExtractor>(base + "\"max_keypoints\": 100000");
    const auto expected = ReferenceExtraction(d, img.img, max);
    std::vector<KeyPoint> kps;
    ASSERT_EQ(Extractor(members)->extractKeyPoints(&img.img, kps), 0);
    ASSERT_EQ(kps.size(), expected.size());
    EXPECT_EQ(kps, expected);
    // A level-1 point at y = 220 maps to 220 x 1.50235 + 0.5 = 331.02, so 331, where the height
    // ratio would give 330.5, so 330; size 64 is 32 x 2 from level 2, 320 wide.
    if (max == 100000) {
      // Level order, not score order; sizes of level-1 points are 32 x 1.50235.
      EXPECT_FALSE(std::is_sorted(kps.begin(), kps.end(), [](const KeyPoint& a, const KeyPoint& b) {
        return a.score > b.score;
      }));
      EXPECT_TRUE(
          std::any_of(kps.begin(), kps.end(), [](const KeyPoint& k) { return k.size == 48; }));
      EXPECT_TRUE(
          std::any_of(kps.begin(), kps.end(), [](const KeyPoint& k) { return k.size == 64; }));
      // Some level-1 point lies where the height ratio (1.5) would put it elsewhere.
      EXPECT_TRUE(std::any_of(kps.begin(), kps.end(),
                              [](const KeyPoint& k) { return k.size == 48 && k.y > 330; }));
    } else {
      // Ties cut across levels keep level order.
      int ties = 0;
      // Counts equal scores between neighbours in the cut list; at least one tie must be present
      // for the cut's order to matter.
      for (size_t i = 1; i < kps.size(); ++i) ties += kps[i].score == kps[i - 1].score;
      EXPECT_GT(ties, 0);
    }
  }
}

// Each channel is a different scene; equal lists from the picture and from its OP_AVE mean show
// the extractor reduces channels to their mean before detection.
TEST(StandardKeyPointExtractor, ThreeChannelsEqualTheirMean) {
  TestImage rgb = TestImage::Filled(TYP_UINT8, 96, 72, 3, 1, 0);
  for (int c = 0; c < 3; ++c) {
    const TestImage plane = zv_test::Scene(96, 72, 40, 5 + c);
    for (int y = 0; y < 72; ++y)
      for (int x = 0; x < 96; ++x) rgb.Set<uint8_t>(x, y, c, plane.At<uint8_t>(x, y));
  }
  TestImage mean = TestImage::Filled(TYP_UINT8, 96, 72, 1, 0, 0);
  ASSERT_RAX_OK(ReduceImageChannels(&mean.img, &rgb.img, OP_AVE));
  for (const char* members : {"\"type\": \"YAPE06\", \"max_keypoints\": 50, \"yape_radius\": 5",
                              "\"type\": \"HARRIS\", \"max_keypoints\": 50, \"num_octaves\": 2"}) {
    SCOPED_TRACE(members);
    auto fe = Extractor(members);
    std::vector<KeyPoint> a, b;
    ASSERT_EQ(fe->extractKeyPoints(&rgb.img, a), 0);
    ASSERT_EQ(fe->extractKeyPoints(&mean.img, b), 0);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
  }
}

TEST(StandardKeyPointExtractor, SameListAtEveryThreadCount) {
  const TestImage img = zv_test::Scene(320, 240, 150, 8, 2);
  for (const char* members :
       {"\"type\": \"YAPE\", \"max_keypoints\": 120, \"compute_orientation\": true, "
        "\"num_octaves\": 2",
        "\"type\": \"YAPE06\", \"max_keypoints\": 120, \"num_octaves\": 2, \"gauss_sigma\": 0.8",
        "\"type\": \"HARRIS\", \"max_keypoints\": 120, \"num_octaves\": 2"}) {
    SCOPED_TRACE(members);
    auto fe = Extractor(members);
    std::vector<KeyPoint> one, eight;
    {
      // The limit holds only inside its block; the eight-thread limit is then run three times, so
      // a result depending on scheduling has several chances to differ.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      ASSERT_EQ(fe->extractKeyPoints(&img.img, one), 0);
    }
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
      for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(fe->extractKeyPoints(&img.img, eight), 0);
        EXPECT_EQ(one, eight);
      }
    }
    EXPECT_FALSE(one.empty());
  }
}

TEST(StandardKeyPointExtractor, SmallPictureWithManyOctaves) {
  // A 40 x 30 picture shrinks to nothing after a few octaves; even two billion octaves must still
  // return status 0.
  const TestImage img = zv_test::Scene(40, 30, 12, 4);
  for (const char* members :
       {"\"type\": \"HARRIS\", \"max_keypoints\": 50, \"num_octaves\": 40",
        "\"type\": \"YAPE\", \"max_keypoints\": 50, \"compute_orientation\": false, "
        "\"num_octaves\": 40, \"gauss_sigma\": 1",
        "\"type\": \"YAPE06\", \"max_keypoints\": 50, \"num_octaves\": 2000000000"}) {
    SCOPED_TRACE(members);
    std::vector<KeyPoint> kps;
    EXPECT_EQ(Extractor(members)->extractKeyPoints(&img.img, kps), 0);
  }
}

// The pictures a kept extractor sees one after another: the same size with
// other content (kept images hold stale values), a flat one (any stale value
// left unwritten would show as a point), smaller and larger sizes, and three
// channels.
std::vector<TestImage> PictureStream() {
  // The last picture repeats the first scene, so after other sizes and three channels the kept
  // state must give the first result again.
  std::vector<TestImage> pictures;
  pictures.push_back(zv_test::Scene(200, 150, 90, 31));
  pictures.push_back(zv_test::Scene(200, 150, 90, 32, 5));
  pictures.push_back(TestImage::Filled(TYP_UINT8, 200, 150, 1, 0, 70));
  pictures.push_back(zv_test::Scene(120, 90, 40, 33));
  pictures.push_back(zv_test::Scene(260, 170, 120, 34, 0));
  TestImage rgb = TestImage::Filled(TYP_UINT8, 200, 150, 3, 2, 0);
  for (int c = 0; c < 3; ++c) {
    const TestImage plane = zv_test::Scene(200, 150, 60, 35 + c);
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) rgb.Set<uint8_t>(x, y, c, plane.At<uint8_t>(x, y));
  }
  pictures.push_back(std::move(rgb));
  pictures.push_back(zv_test::Scene(200, 150, 90, 31));
  return pictures;
}

// Both Harris octave counts, YAPE with orientations, and YAPE06: the configurations whose kept
// images are exercised below.
const char* const kKeptConfigs[] = {
    "\"type\": \"HARRIS\", \"max_keypoints\": 3000, \"num_octaves\": 1",
    "\"type\": \"HARRIS\", \"max_keypoints\": 3000, \"num_octaves\": 2, \"gauss_sigma\": 1.4",
    ("\"type\": \"YAPE\", \"max_keypoints\": 300, \"compute_orientation\": true, "
     "\"num_octaves\": 1"),
    "\"type\": \"YAPE06\", \"max_keypoints\": 300, \"num_octaves\": 1",
};

// Each picture is compared against a fresh extractor's result, while one kept extractor runs
// through the whole stream in order.
TEST(StandardKeyPointExtractor, KeptImagesGiveTheResultOfFreshOnes) {
  const std::vector<TestImage> pictures = PictureStream();
  for (const char* members : kKeptConfigs) {
    SCOPED_TRACE(members);
    auto kept = Extractor(members);
    std::vector<size_t> counts;
    for (size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(i);
      std::vector<KeyPoint> fresh, again;
      ASSERT_EQ(Extractor(members)->extractKeyPoints(&pictures[i].img, fresh), 0);
      ASSERT_EQ(kept->extractKeyPoints(&pictures[i].img, again), 0);
      EXPECT_EQ(again, fresh) << Show(again);
      counts.push_back(fresh.size());
    }
    // The flat picture follows two busy ones of its size.
    EXPECT_GT(counts[0], 0u);
    EXPECT_GT(counts[1], 0u);
    EXPECT_EQ(counts[2], 0u);
  }
}

// Calls on several threads at once: one of them works in the kept images,
// the others in their own, and none sees another's.
TEST(StandardKeyPointExtractor, ConcurrentCallsKeepTheirOwnResults) {
  const std::vector<TestImage> pictures = PictureStream();
  for (const char* members : kKeptConfigs) {
    SCOPED_TRACE(members);
    std::vector<std::vector<KeyPoint>> expected(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i)
      ASSERT_EQ(Extractor(members)->extractKeyPoints(&pictures[i].img, expected[i]), 0);
    auto shared = Extractor(members);
    // Each thread writes only its own slot, so the counts need no lock.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        std::vector<KeyPoint> kps;
        for (int round = 0; round < 6; ++round) {
          // Threads start at different pictures and step through all seven, e.g. thread 3 in round
          // 5 takes picture (3 + 5) mod 7 = 1.
          const size_t i = static_cast<size_t>(t + round) % pictures.size();
          // A failing status or a differing list both count as a mismatch.
          if (shared->extractKeyPoints(&pictures[i].img, kps) != 0 || !(kps == expected[i]))
            ++mismatches[t];
        }
      });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  }
}

// The detector alone: one scratch through pictures of several sizes and
// octave counts equals a fresh detector's result each time.
TEST(Detectors, HarrisScratchGivesTheResultOfFreshImages) {
  const std::vector<TestImage> pictures = PictureStream();
  for (int octaves : {1, 3}) {
    SCOPED_TRACE(octaves);
    const auto harris = Configured<features::HarrisKeyPointExtractor>(
        "\"type\": \"HARRIS\", \"max_keypoints\": 5000, \"num_octaves\": " +
        std::to_string(octaves));
    features::DetectorScratch scratch;
    for (size_t i = 0; i < pictures.size(); ++i) {
      // The three-channel picture is skipped; the others run through one scratch in stream order.
      if (pictures[i].img.channels != 1) continue;
      SCOPED_TRACE(i);
      // kept starts with four entries, so equality also shows ExtractWithScratch replaces the
      // list.
      std::vector<KeyPoint> fresh, kept(4);
      ASSERT_EQ(harris.Extract(&pictures[i].img, fresh), 0);
      ASSERT_EQ(harris.ExtractWithScratch(&pictures[i].img, kept, scratch), 0);
      EXPECT_EQ(kept, fresh) << Show(kept);
    }
  }
}

// ---------------------------------------------------------------------------
// Configuration files and errors.

TEST(CreateKeyPointExtractor, FromFolderAndZipBundle) {
  // One configuration text serves the in-memory, folder and zip loads, so all three must give the
  // same points.
  const std::string text =
      Config("\"type\": \"YAPE06\", \"max_keypoints\": 20, \"yape_radius\": 10");
  const TestImage img = zv_test::Scene(64, 48, 20, 9);
  std::vector<KeyPoint> reference;
  ASSERT_EQ(Extractor("\"type\": \"YAPE06\", \"max_keypoints\": 20, \"yape_radius\": 10")
                ->extractKeyPoints(&img.img, reference),
            0);
  ASSERT_FALSE(reference.empty());

  const std::string dir = ::testing::TempDir() + "kp_config_folder";
  std::filesystem::create_directories(dir + "/fe");
  std::ofstream(dir + "/fe/extractor.json") << text;
  // A loader rooted at the temporary folder, joined with the relative path of the written file.
  auto from_folder = features::CreateKeyPointExtractor(vl::utils::JoinFilePath(
      vl::utils::FilePath(new vl::utils::FileLoader(), dir), "fe/extractor.json"));
  EXPECT_STREQ(from_folder->getType(), "YAPE06");

  // The zip is built in memory with the file under engine/fe; the loader reads from that buffer.
  const std::string zip = zv_test::BuildZip({{"engine/fe/extractor.json", text}});
  auto loader = std::make_shared<vl::utils::ZipFileLoader>(zip.data(), zip.size(), "");
  auto from_zip =
      features::CreateKeyPointExtractor(vl::utils::FilePath(loader, "engine/fe/extractor.json"));
  EXPECT_STREQ(from_zip->getType(), "YAPE06");

  // Both loaded extractors must equal the in-memory reference exactly.
  for (auto* fe : {from_folder.get(), from_zip.get()}) {
    std::vector<KeyPoint> kps;
    ASSERT_EQ(fe->extractKeyPoints(&img.img, kps), 0);
    EXPECT_EQ(kps, reference);
  }
}

// Field type errors throw invalid_argument with the bare node message; parse, type and
// configuration failures throw runtime_error with a leading context text.
TEST(CreateKeyPointExtractor, ErrorTexts) {
  struct Case {
    const char* name;
    std::string text;
    bool invalid_argument;  // else runtime_error
    std::string message;
  } const cases[] = {
      {"not JSON", "{", false, "Failed to parse FE configuration: "},
      {"no object", "{\"other\": 1}", false, "Failed to parse FE configuration: node not a string"},
      {"type not a string", Config("\"type\": 3"), false,
       "Failed to parse FE configuration: node not a string"},
      {"lower case", Config("\"type\": \"harris\""), true,
       "Unknown keypoint extractor type: harris"},
      {"no max", Config("\"type\": \"HARRIS\""), true, "node not an int"},
      {"fractional max", Config("\"type\": \"YAPE06\", \"max_keypoints\": 2.5"), true,
       "node not an int"},
      {"no orientation flag", Config("\"type\": \"YAPE\", \"max_keypoints\": 5"), true,
       "node not a boolean"},
      {"sigma text", Config("\"type\": \"HARRIS\", \"max_keypoints\": 5, \"gauss_sigma\": \"1\""),
       true, "node not a double"},
      {"octaves real", Config("\"type\": \"YAPE06\", \"max_keypoints\": 5, \"num_octaves\": 1.5"),
       true, "node not an int"},
      {"negative octaves",
       Config("\"type\": \"HARRIS\", \"max_keypoints\": 5, \"num_octaves\": -1"), false,
       "Failed to configure keypoint extractor from JSON: HARRIS"},
      {"negative octaves 06",
       Config("\"type\": \"YAPE06\", \"max_keypoints\": 5, \"num_octaves\": -2"), false,
       "Failed to configure keypoint extractor from JSON: YAPE06"},
      {"radius 0",
       Config("\"type\": \"YAPE\", \"max_keypoints\": 5, \"compute_orientation\": false, "
              "\"yape_radius\": 0"),
       false, "Failed to configure keypoint extractor from JSON: YAPE"},
      {"radius huge",
       Config("\"type\": \"YAPE\", \"max_keypoints\": 5, \"compute_orientation\": false, "
              "\"yape_radius\": 2000000000"),
       false, "Failed to configure keypoint extractor from JSON: YAPE"},
      {"neighbourhood 1",
       Config("\"type\": \"YAPE\", \"max_keypoints\": 5, \"compute_orientation\": true, "
              "\"yape_orientation_neighbourhood\": 1"),
       false, "Failed to configure keypoint extractor from JSON: YAPE"},
  };
  // invalid_argument texts are compared whole; runtime_error texts by prefix, and whole except for
  // "not JSON", whose message goes on with the parser's own text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      features::CreateKeyPointExtractor(zv_test::MemoryFile("fe.json", c.text));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.invalid_argument) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.invalid_argument) << e.what();
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
      if (std::string(c.name) != "not JSON") {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
  // Neighbourhood 1 is fine without orientations; the file layer's error passes.
  EXPECT_NO_THROW(
      Extractor("\"type\": \"YAPE\", \"max_keypoints\": 5, \"compute_orientation\": false, "
                "\"yape_orientation_neighbourhood\": 1"));
  // The loader's error for a missing file passes through with its own text.
  try {
    features::CreateKeyPointExtractor(zv_test::Files({}, "missing.json"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to load missing.json");
  }
}

TEST(StandardKeyPointExtractor, ExtractionErrors) {
  // A null row pointer is refused, and only the status name is checked for it.
  const TestImage grey = zv_test::Scene(48, 40, 10, 2);
  const TestImage wide = TestImage::Random(TYP_UINT16, 48, 40, 1);
  RaxImg broken = grey.img;
  broken.pScan0 = nullptr;
  struct Case {
    const char* members;
    const RaxImg* img;
    std::vector<std::string> parts;
  } const cases[] = {
      {"\"type\": \"HARRIS\", \"max_keypoints\": 0",
       &grey.img,
       {"Call of [ke_->Extract(&smoothed_img, layer_keypoints)]", "failed with error NO_SENSE"}},
      {"\"type\": \"YAPE\", \"max_keypoints\": 0, \"compute_orientation\": true",
       &grey.img,
       {"Call of [ke_->Extract(&smoothed_img, layer_keypoints)]", "failed with error BAD_STATE"}},
      {"\"type\": \"YAPE06\", \"max_keypoints\": 3",
       &wide.img,
       {"Call of [ke_->Extract(&smoothed_img, layer_keypoints)]", "failed with error BAD_ARGS"}},
      {"\"type\": \"YAPE06\", \"max_keypoints\": 3, \"gauss_sigma\": -1",
       &grey.img,
       {"Call of [GaussFilterImage(&smoothed_img, img, smooth_sigma, smooth_sigma, BO_VOID)]",
        "failed with error BAD_ARGS"}},
      {"\"type\": \"YAPE06\", \"max_keypoints\": 3", &broken, {"failed with error BAD_ARGS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    // The caller's one entry must survive every failure unchanged.
    std::vector<KeyPoint> kps = {KeyPoint(1, 2, 3, 4.0, 5.0)};
    try {
      Extractor(c.members)->extractKeyPoints(c.img, kps);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // Each expected part, the failing call and its status name, must appear somewhere in the
      // message.
      for (const std::string& p : c.parts)
        EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
    }
    ASSERT_EQ(kps.size(), 1u);  // left as the caller gave it
    EXPECT_EQ(kps[0].x, 1);
  }
}

}  // namespace
