/*
 * Tests the refinder's edge picture: MarkEdgeColumns, which turns columns of differences into
 * marks, and ComputeEdgeImage, which produces a full edge image. Plain-vector reference functions
 * restate the marking stage in three steps. Peaks above a threshold get 255, marks with close
 * neighbours are weakened, and, when asked, marks are linked into chains across adjacent columns,
 * with short chains dropped. Hand-made columns check both the library and the reference against
 * fixed numbers. A synthetic scene then checks ComputeEdgeImage against a reference built from the
 * library's own filters plus these steps.
 */
#include "tplfinder/refinder/detail/line_detection.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/filter/filter.h"
#include "image/morph/morph.h"
#include "tests/support/test_image.h"

namespace {

using vl::refinder::ComputeEdgeImage;
using vl::refinder::LineDetectionParams;
using vl::refinder::MarkEdgeColumns;
using zv_test::TestImage;

using Columns = std::vector<std::vector<int>>;  // [column][position]

// ---------------------------------------------------------------------------
// Reference of the marking stage, written from its definition over plain
// vectors: peaks, crowding, chains.
// ---------------------------------------------------------------------------

std::vector<int> ReferencePeaks(const std::vector<int>& s, int threshold) {
  // Climbs to each top above the threshold, marks the middle of a flat top with 255, then descends
  // to the next valley before looking again. Example: 30, 60, 45, 70 marks 60 and 70, because the
  // descent stops at 45, which is still above 20, and climbs again.
  const int n = static_cast<int>(s.size());
  std::vector<int> marks(n, 0);
  // Index 0 never starts a peak, but a climb may end at n − 1, as in the rise to the last
  // difference.
  int i = 1;
  while (i < n - 1) {
    if (s[i] <= threshold) {
      ++i;
      continue;
    }
    while (i < n - 1 && s[i] <= s[i + 1]) ++i;  // climb
    int j = i;
    while (j > 1 && s[j - 1] == s[j]) --j;      // back over the plateau
    // A flat top from j to i is marked at its middle, so tops at 10..13 mark 11.
    marks[(i + j) / 2] = 255;
    while (i < n - 1 && s[i] >= s[i + 1]) ++i;  // descend
  }
  return marks;
}

// Weakens each mark by its larger gap to a neighbouring mark, measured against n / 3. The value is
// trunc(255 · sqrt(f)), with f = gap / (n / 3) held within [0.5, 1], so values run from 180 to
// 255.
void ReferenceCrowding(std::vector<int>& marks) {
  const int n = static_cast<int>(marks.size());
  std::vector<int> p;
  for (int k = 0; k < n; ++k)
    if (marks[k]) p.push_back(k);
  const int k = static_cast<int>(p.size());
  if (k < 2) return;
  std::vector<int> q(k + 2);
  // The end marks get mirrored outer neighbours, so their outer gap equals their inner one; marks
  // 20 and 30 give q = 10, 20, 30, 40.
  q[0] = 2 * p[0] - p[1];
  std::copy(p.begin(), p.end(), q.begin() + 1);
  q[k + 1] = 2 * p[k - 1] - p[k - 2];
  const int d = n / 3;
  for (int m = 1; m <= k; ++m) {
    const int g = std::max(q[m] - q[m - 1], q[m + 1] - q[m]);
    const double f = d == 0 ? 1.0 : static_cast<double>(g) / d;
    // With n = 90: a gap of 10 gives f = 1/3, raised to 0.5, and so 180; a gap of 20 gives 208; a
    // gap of 40 is capped at 1 and gives 255.
    marks[q[m]] = static_cast<int>(255 * std::sqrt(std::max(std::min(f, 1.0), 0.5)));
  }
}

// From each unused mark, follows the next column within one position of the last point, taking the
// first of c − 1, c, c + 1. Every visited mark is cleared, so each mark joins one chain. Chains
// shorter than a rounded tenth of the longest stay cleared, and every point of a kept chain gets
// one shared value.
void ReferenceChains(Columns& t) {
  const int rows = static_cast<int>(t.size());
  if (rows == 0) return;
  const int n = static_cast<int>(t[0].size());
  struct Point {
    int row, pos, value;
  };
  std::vector<std::vector<Point>> chains;
  for (int r = 0; r < rows; ++r)
    for (int k = 1; k <= n - 2; ++k) {
      if (!t[r][k]) continue;
      std::vector<Point> chain{{r, k, t[r][k]}};
      t[r][k] = 0;
      for (int rr = r + 1; rr < rows; ++rr) {
        const int c = chain.back().pos;
        bool found = false;
        for (int cand : {c - 1, c, c + 1}) {
          if (cand >= 0 && cand < n && t[rr][cand]) {
            chain.push_back({rr, cand, t[rr][cand]});
            t[rr][cand] = 0;
            found = true;
            break;
          }
        }
        if (!found) break;
      }
      chains.push_back(chain);
    }
  std::stable_sort(chains.begin(), chains.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  if (chains.empty()) return;
  const int keep = static_cast<int>(0.1 * chains[0].size() + 0.5);
  for (const auto& chain : chains) {
    const int points = static_cast<int>(chain.size());
    if (points < keep) continue;
    int lo = n, hi = -1, sum = 0;
    for (const Point& p : chain) {
      lo = std::min(lo, p.pos);
      hi = std::max(hi, p.pos);
      sum += p.value;
    }
    // sum / points is an integer mean, and the factor lowers chains that drift. A 20-point chain
    // spanning 4 positions with a mean of 251 gets trunc(251 · 0.92) = 230.
    const int value = static_cast<int>((1 - 0.4 * (hi - lo) / points) * (sum / points));
    for (const Point& p : chain) t[p.row][p.pos] = value;
  }
}

Columns ReferenceMarks(const Columns& diffs, int threshold, bool components) {
  Columns t;
  for (const auto& s : diffs) {
    t.push_back(ReferencePeaks(s, threshold));
    ReferenceCrowding(t.back());
  }
  if (components) ReferenceChains(t);
  return t;
}

// The columns of a one-channel 8-bit image as vectors, and back.
Columns ReadRows(const TestImage& t) {
  // The vectors are indexed [y][x], so each image row comes back as one vector; the marking tests
  // lay each column of differences along a row.
  Columns out(t.height(), std::vector<int>(t.width()));
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x) out[y][x] = static_cast<int>(t.Raw(x, y));
  return out;
}
TestImage WriteRows(const Columns& rows, int pad) {
  TestImage t = TestImage::Filled(TYP_UINT8, static_cast<int>(rows[0].size()),
                                  static_cast<int>(rows.size()), 1, pad, 0);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) t.SetRaw(int(x), int(y), 0, uint64_t(rows[y][x]));
  return t;
}

// ---------------------------------------------------------------------------
// The marking stage on hand-made columns of differences.
// ---------------------------------------------------------------------------

// A column of n zeros with the given values at the given positions.
std::vector<int> Spikes(int n, const std::vector<std::pair<int, int>>& at) {
  std::vector<int> s(n, 0);
  for (const auto& p : at) s[p.first] = p.second;
  return s;
}

TEST(RefinderMarkEdgeColumns, MarksPeaksAndWeakensCrowdedOnes) {
  // n = 90 differences of a column of 91 rows: D = 30.
  struct Case {
    const char* name;
    std::vector<int> diffs;
    int threshold;
    std::vector<std::pair<int, int>> marks;
  };
  const Case kCases[] = {
      {"one peak keeps 255", Spikes(90, {{40, 50}}), 20, {{40, 255}}},
      {"two peaks 10 apart", Spikes(90, {{20, 50}, {30, 90}}), 20, {{20, 180}, {30, 180}}},
      {"two peaks a third apart", Spikes(90, {{20, 50}, {50, 90}}), 20, {{20, 255}, {50, 255}}},
      // gap 20: trunc(255 * sqrt(20 / 30)) = trunc(208.2)
      {"two peaks 20 apart", Spikes(90, {{20, 50}, {40, 90}}), 20, {{20, 208}, {40, 208}}},
      // 10 apart, then 40: the middle one is judged by its larger gap.
      {"three peaks", Spikes(90, {{20, 50}, {30, 50}, {70, 50}}), 20,
       {{20, 180}, {30, 255}, {70, 255}}},
      {"plateau marked at its middle", Spikes(90, {{10, 50}, {11, 50}, {12, 50}, {13, 50}}), 20,
       {{11, 255}}},
      {"at the threshold: no mark", Spikes(90, {{40, 20}}), 20, {}},
      {"rise to the last difference", Spikes(90, {{88, 30}, {89, 40}}), 20, {{89, 255}}},
      {"shoulder and peak", Spikes(90, {{40, 30}, {41, 60}, {42, 45}, {43, 70}}), 20,
       {{41, 180}, {43, 180}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The single column becomes a 90-wide, one-row padded image, and the library and the reference
    // are both held to the same expected marks.
    TestImage t = WriteRows({c.diffs}, 3);
    MarkEdgeColumns(&t.img, c.threshold, false);
    EXPECT_EQ(ReadRows(t)[0], Spikes(90, c.marks));
    EXPECT_EQ(ReferenceMarks({c.diffs}, c.threshold, false)[0], Spikes(90, c.marks));
    EXPECT_TRUE(t.PaddingUntouched());
  }
}

TEST(RefinderMarkEdgeColumns, KeepsLongChainsWithOneValue) {
  // 20 columns of 30 differences (D = 10). A chain crosses all of them at
  // positions 10 + r / 4 (span 4); a spike 3 above it in column 5 crowds
  // it to 180 there; a lone spike in column 9 and a two-point chain in
  // columns 15 and 16 stand apart.
  const int rows = 20, n = 30;
  // Positions 10 + r / 4 move by at most one between neighbouring columns, so the follow step
  // joins all 20 into one chain.
  Columns diffs(rows, std::vector<int>(n, 0));
  for (int r = 0; r < rows; ++r) diffs[r][10 + r / 4] = 90;
  diffs[5][14] = 90;
  diffs[9][25] = 90;
  diffs[15][25] = 90;
  diffs[16][25] = 90;

  // The spikes at column 5 position 14 and at column 9 are one-point chains, below the cut of 2,
  // so they end as zero.
  Columns expected(rows, std::vector<int>(n, 0));
  // Mean trunc((19 * 255 + 180) / 20) = 251, times 1 - 0.4 * 4 / 20 = 0.92.
  for (int r = 0; r < rows; ++r) expected[r][10 + r / 4] = 230;
  // At least trunc(0.1 * 20 + 0.5) = 2 points: the pair stays, unslanted.
  expected[15][25] = expected[16][25] = 255;

  TestImage t = WriteRows(diffs, 2);
  MarkEdgeColumns(&t.img, 20, true);
  EXPECT_EQ(ReadRows(t), expected);
  EXPECT_EQ(ReferenceMarks(diffs, 20, true), expected);

  // Without the chain filter every mark stays, crowded ones weakened.
  Columns marks_only(rows, std::vector<int>(n, 0));
  for (int r = 0; r < rows; ++r) marks_only[r][10 + r / 4] = 255;
  // Column 5 holds marks at 11 and 14, a gap of 3 against D = 10, so both drop to the 0.5 floor
  // and become 180.
  marks_only[5][11] = marks_only[5][14] = 180;
  marks_only[9][25] = marks_only[15][25] = marks_only[16][25] = 255;
  TestImage plain = WriteRows(diffs, 0);
  MarkEdgeColumns(&plain.img, 20, false);
  EXPECT_EQ(ReadRows(plain), marks_only);
}

// ---------------------------------------------------------------------------
// The whole edge picture against the reference: the library's smoothing,
// then differences, channel mean and marks from their definitions, then the
// library's vertical blur of the marks.
// ---------------------------------------------------------------------------

// Bands separated by three slanted edges, with noise, per channel a little
// different.
TestImage Scene(int width, int height, int channels, int noise, uint32_t seed) {
  // Three slanted steps, y = a + b·x, add 60, −35 and 90 to a base of 60 + 9·c per channel. Jitter
  // within ±noise and a clamp to 0..255 follow, and the seed makes each scene repeatable.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> jitter(-noise, noise);
  const double edges[3][2] = {{0.2 * height, 0.05}, {0.45 * height, -0.1}, {0.7 * height, 0.2}};
  const int steps[3] = {60, -35, 90};
  TestImage t = TestImage::Filled(TYP_UINT8, width, height, channels, 7, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        int level = 60 + 9 * c;
        for (int e = 0; e < 3; ++e)
          if (y > edges[e][0] + edges[e][1] * x) level += steps[e];
        t.Set<uint8_t>(x, y, c, static_cast<uint8_t>(std::clamp(level + jitter(rng), 0, 255)));
      }
  return t;
}

TestImage ReferenceEdge(const TestImage& src, const LineDetectionParams& params) {
  // Row y of the result holds the blurred mark for the difference between rows y − 1 and y, and
  // row 0 stays zero.
  const int w = src.width(), h = src.height(), ch = src.channels();
  TestImage edge = TestImage::Filled(TYP_UINT8, w, h, 1, 0, 0);
  // With fewer than two rows there are no differences, so the expected edge is all zero.
  if (h < 2) return edge;
  TestImage p = TestImage::Filled(TYP_UINT8, w, h, ch, 0, 0);
  if (params.vehicle) {
    EXPECT_RAX_OK(MorphCloseImage(&p.img, &src.img, 3, 1, BO_VOID, nullptr));
    EXPECT_RAX_OK(GaussFilterImage(&p.img, &p.img, 0.0, 1.5, BO_VOID));
  } else {
    EXPECT_RAX_OK(DilateImage(&p.img, &src.img, 0, 1, BO_VOID, nullptr));
    EXPECT_RAX_OK(ErodeImage(&p.img, &p.img, 0, 2, BO_VOID, nullptr));
    EXPECT_RAX_OK(DilateImage(&p.img, &p.img, 0, 1, BO_VOID, nullptr));
    EXPECT_RAX_OK(GaussFilterImage(&p.img, &p.img, 0.0, 1.0, BO_VOID));
  }
  Columns diffs(w, std::vector<int>(h - 1));
  for (int x = 0; x < w; ++x)
    for (int y = 0; y + 1 < h; ++y) {
      int sum = 0;
      // Example: two channels that differ by 2 and 3 give (5 + 1) / 2 = 3.
      for (int c = 0; c < ch; ++c)
        sum += std::abs(int(p.Raw(x, y, c)) - int(p.Raw(x, y + 1, c)));
      diffs[x][y] = (sum + ch / 2) / ch;  // the mean rounded, halves up
    }
  // Here t[x] is image column x, unlike the row layout used by the marking tests.
  const Columns t = ReferenceMarks(diffs, params.gradient_threshold, params.use_components);
  TestImage marks = TestImage::Filled(TYP_UINT8, w, h - 1, 1, 0, 0);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y + 1 < h; ++y) marks.SetRaw(x, y, 0, uint64_t(t[x][y]));
  TestImage blurred = TestImage::Filled(TYP_UINT8, w, h - 1, 1, 0, 0);
  EXPECT_RAX_OK(GaussFilterImage(&blurred.img, &marks.img, 0.0, 1.0, BO_VOID));
  for (int x = 0; x < w; ++x)
    for (int y = 1; y < h; ++y) edge.SetRaw(x, y, 0, blurred.Raw(x, y - 1));
  return edge;
}

TEST(RefinderComputeEdgeImage, MatchesTheReference) {
  struct Case {
    const char* name;
    int width, height, channels, noise, threshold;
    bool vehicle, use_components;
  };
  // With three rows, each column has two differences, and the peak scan, which runs from 1 while i
  // < n − 1, marks nothing.
  const Case kCases[] = {
      {"grey, 91 rows", 40, 91, 1, 3, 10, false, false},
      {"grey, chains", 40, 91, 1, 6, 10, false, true},
      {"colour, vehicle", 37, 50, 3, 8, 5, true, false},
      {"colour, vehicle, chains", 37, 50, 3, 8, 5, true, true},
      {"two channels, chains", 23, 64, 2, 20, 8, false, true},
      {"noise, no threshold, chains", 30, 40, 1, 120, 0, false, true},
      {"three rows: no crowding", 9, 3, 1, 30, 0, false, true},
      {"two rows", 9, 2, 1, 30, 0, false, false},
      {"one row", 9, 1, 3, 30, 0, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TestImage src = Scene(c.width, c.height, c.channels, c.noise, 11);
    LineDetectionParams params;
    params.gradient_threshold = static_cast<uint8_t>(c.threshold);
    params.vehicle = c.vehicle;
    params.use_components = c.use_components;
    // The output is prefilled with 0x5A, so any pixel left unwritten, row 0 included, differs from
    // the reference.
    TestImage edge = TestImage::Filled(TYP_UINT8, c.width, c.height, 1, 5, 0x5A);
    ASSERT_RAX_OK(ComputeEdgeImage(&edge.img, src.img, params));
    EXPECT_TRUE(zv_test::SamePixels(edge, ReferenceEdge(src, params)));
    EXPECT_TRUE(edge.PaddingUntouched());
  }
}

// Each call breaks one requirement: output height, output channels, output depth, source depth, or
// a null output. Each one must return BAD_ARGS.
TEST(RefinderComputeEdgeImage, RefusesImagesThatDoNotFit) {
  const TestImage src = Scene(10, 8, 1, 0, 1);
  const LineDetectionParams params;
  TestImage small = TestImage::Filled(TYP_UINT8, 10, 7, 1, 0, 0);
  TestImage pairs = TestImage::Filled(TYP_UINT8, 10, 8, 2, 0, 0);
  TestImage wide = TestImage::Filled(TYP_UINT16, 10, 8, 1, 0, 0);
  TestImage edge = TestImage::Filled(TYP_UINT8, 10, 8, 1, 0, 0);
  const TestImage words = TestImage::Filled(TYP_UINT16, 10, 8, 1, 0, 0);
  EXPECT_THAT(ComputeEdgeImage(&small.img, src.img, params), zv_test::IsStatus(BAD_ARGS));
  EXPECT_THAT(ComputeEdgeImage(&pairs.img, src.img, params), zv_test::IsStatus(BAD_ARGS));
  EXPECT_THAT(ComputeEdgeImage(&wide.img, src.img, params), zv_test::IsStatus(BAD_ARGS));
  EXPECT_THAT(ComputeEdgeImage(&edge.img, words.img, params), zv_test::IsStatus(BAD_ARGS));
  EXPECT_THAT(ComputeEdgeImage(nullptr, src.img, params), zv_test::IsStatus(BAD_ARGS));
}

}  // namespace
