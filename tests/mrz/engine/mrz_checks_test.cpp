// The focus measure, the focus score and the sanity checks, against plain
// references written from their definitions.
#include "mrz/engine/mrz_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mrz_engine_fixtures.h"
#include "mrz_result_fixture.h"
#include "tests/support/test_image.h"

namespace {

using MRZCORE::CharFocusMeasure;
using Rect = vl::rect2<int>;
using Lines = std::vector<std::vector<Rect>>;
using zv_test::TestImage;

// ---- Focus -----------------------------------------------------------------

// The k-th smallest value (k from 1), 0 for k = 0 and 256 past the end: what
// a running sum over a histogram reaches first.
int KthSmallest(std::vector<int> values, long k) {
  if (k <= 0) return 0;
  if (k > static_cast<long>(values.size())) return 256;
  // The vector is taken by value, so sorting here leaves the caller's order alone. Index k - 1
  // turns the 1-based rank into a position: k = 3 on {9, 2, 5, 7} sorts to {2, 5, 7, 9} and
  // returns 7.
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(k - 1)];
}

// Pairs the code the measure should return (0 when measured, -4 when nothing can be measured) with
// the values it should give; the values stay default whenever the code is not 0.
struct Reference {
  int code;
  CharFocusMeasure m;
};

Reference ReferenceFocus(const TestImage& image, const Rect& r) {
  const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
  // One column and one row are held back because every pixel is compared with its right, lower and
  // diagonal neighbours. For example, in a 20-wide image, x = 19 gives cols = min(5, 20 - 19 - 1)
  // = 0, so the result is -4, as the "last column only" case expects.
  const int cols = std::min(std::max(0, r.width), image.width() - x0 - 1);
  const int rows = std::min(std::max(0, r.height), image.height() - y0 - 1);
  if (cols <= 0 || rows <= 0) return {-4, {}};
  std::vector<int> h, v, d, a, p;
  auto at = [&](int x, int y) { return static_cast<int>(image.At<uint8_t>(x, y)); };
  for (int y = y0; y < y0 + rows; ++y)
    for (int x = x0; x < x0 + cols; ++x) {
      // Horizontal and vertical steps come out as exactly twice the difference, because (14d + 3)
      // / 7 = 2d. Diagonal steps are scaled by 10/7, rounded. With d = 5 this gives 10 straight
      // and (50 + 3) / 7 = 7 diagonal. The 255 cap is reached from d = 128 on the straight steps.
      h.push_back(std::min(255, (14 * std::abs(at(x, y) - at(x + 1, y)) + 3) / 7));
      v.push_back(std::min(255, (14 * std::abs(at(x, y) - at(x, y + 1)) + 3) / 7));
      d.push_back(std::min(255, (10 * std::abs(at(x, y) - at(x + 1, y + 1)) + 3) / 7));
      a.push_back(std::min(255, (10 * std::abs(at(x, y + 1) - at(x + 1, y)) + 3) / 7));
      // Raw brightness, kept only for the contrast percentiles.
      p.push_back(at(x, y));
    }
  const double n = static_cast<double>(p.size());
  // Turns a quantile into a 1-based rank, rounded to nearest. With 35 pixels, q = 0.9 gives 31.5 +
  // 0.5, so rank 32, and q = 0.1 gives 3.5 + 0.5, so rank 4.
  auto k = [n](double q) { return static_cast<long>(q * n + 0.5); };
  const int contrast = KthSmallest(p, k(0.9)) - KthSmallest(p, k(0.1));
  // A patch whose 10th and 90th brightness percentiles coincide has no contrast to divide by. It
  // is refused, as the uniform-patch case checks.
  if (contrast == 0) return {-4, {}};
  // Averages the horizontal and vertical median gradients with integer division, so (7 + 10) / 2 =
  // 8.
  const int median = (KthSmallest(h, k(0.5)) + KthSmallest(v, k(0.5))) / 2;
  // The weakest of the four directions' 95th-percentile gradients bounds the focus, so a blur
  // along any one direction lowers it.
  const int j = std::min({KthSmallest(a, k(0.95)), KthSmallest(d, k(0.95)), KthSmallest(v, k(0.95)),
                          KthSmallest(h, k(0.95))});
  Reference ref{0, {}};
  ref.m.contrast = std::min(contrast, 255);
  // Adding contrast / 2 rounds to nearest. With median 10 and contrast 40, (2560 + 20) / 40 = 64.
  // For focus with j = 30, (20 + 6000) / 40 = 150.
  ref.m.gradient_ratio = std::min((256 * median + contrast / 2) / contrast, 255);
  ref.m.focus = std::min((contrast / 2 + 200 * j) / contrast, 255);
  return ref;
}

// A blurred-looking picture: a ramp, a few soft steps and some noise, with
// a strength of its own, so the focus values spread over the range; no
// pixel saturates on pictures up to 100 x 32. Rows are padded so the stride
// is larger than the row.
TestImage SoftImage(int width, int height, uint32_t seed, int least_noise = 0) {
  // Every draw comes from this one generator in a fixed order, so a seed always rebuilds the same
  // picture. Reordering the draws would change every picture the tests depend on.
  std::mt19937 rng(seed);
  TestImage image = TestImage::Filled(TYP_UINT8, width, height, 1, /*pad=*/5, 0);
  // least_noise raises the lowest noise amplitude, which keeps small patches from coming out flat
  // (contrast 0).
  const int noise = std::uniform_int_distribution<int>(least_noise, 12)(rng);
  const int slope = std::uniform_int_distribution<int>(0, 6)(rng);
  const int step = std::uniform_int_distribution<int>(0, 100)(rng);
  const int period = std::uniform_int_distribution<int>(3, 9)(rng);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // This sum is what keeps pixels below saturation. At the far corner of 100 x 32, the largest
      // value is 40 + 6 * 130 / 8 + 100 + 12 = 40 + 97 + 112 = 249, below 255.
      int value = 40 + slope * (x + y) / 8 + ((x / period) % 2) * step +
                  std::uniform_int_distribution<int>(0, noise)(rng);
      image.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(std::min(255, value)));
    }
  return image;
}

// Formats a rectangle as "x,y wxh" for the SCOPED_TRACE labels.
std::string Describe(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

TEST(ComputeCharFocus, MatchesTheReferenceOnRandomPicturesAndRectangles) {
  // This generator draws sizes and rectangles, while each picture's content comes from its own
  // seed. Changing one therefore leaves the other's draws as they were.
  std::mt19937 rng(64);
  std::vector<int> seen;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const int w = std::uniform_int_distribution<int>(2, 40)(rng);
    const int h = std::uniform_int_distribution<int>(2, 30)(rng);
    const TestImage image = SoftImage(w, h, seed);
    for (int i = 0; i < 12; ++i) {
      // Rectangles that stick out on any side, are empty or lie outside.
      const Rect r(std::uniform_int_distribution<int>(-5, w + 2)(rng),
                   std::uniform_int_distribution<int>(-5, h + 2)(rng),
                   std::uniform_int_distribution<int>(-2, w + 4)(rng),
                   std::uniform_int_distribution<int>(-2, h + 4)(rng));
      SCOPED_TRACE(std::to_string(seed) + ": " + Describe(r));
      const Reference ref = ReferenceFocus(image, r);
      CharFocusMeasure m;
      // 999 lies outside the measure's 0..255 range, so it shows whether a refused call wrote
      // anything.
      m.focus = 999;
      // ASSERT stops this test at the first wrong code, before field comparisons that would mean
      // nothing.
      ASSERT_EQ(MRZCORE::ComputeCharFocus(&image.img, r, &m), ref.code);
      if (ref.code != 0) {
        EXPECT_EQ(m.focus, 999);  // untouched
        continue;
      }
      EXPECT_EQ(m.contrast, ref.m.contrast);
      EXPECT_EQ(m.focus, ref.m.focus);
      EXPECT_EQ(m.gradient_ratio, ref.m.gradient_ratio);
      seen.push_back(m.focus);
    }
  }
  // Rectangles around 65536 pixels, where the counting changes its width.
  for (const Rect& r : {Rect(0, 0, 255, 256), Rect(0, 0, 256, 256), Rect(1, 1, 300, 300)}) {
    SCOPED_TRACE(Describe(r));
    // A least noise of 3 makes sure these large patches never have zero contrast.
    const TestImage image = SoftImage(258, 258, 7, 3);
    const Reference ref = ReferenceFocus(image, r);
    CharFocusMeasure m;
    ASSERT_EQ(MRZCORE::ComputeCharFocus(&image.img, r, &m), ref.code);
    // The reference must itself measure here, otherwise the field comparisons below would compare
    // nothing.
    ASSERT_EQ(ref.code, 0);
    EXPECT_EQ(m.contrast, ref.m.contrast);
    EXPECT_EQ(m.focus, ref.m.focus);
    EXPECT_EQ(m.gradient_ratio, ref.m.gradient_ratio);
  }
  // The pictures really exercise the measure: many results, not all capped.
  ASSERT_GT(seen.size(), 100u);
  std::sort(seen.begin(), seen.end());
  // The middle value below 255 shows most results are not capped. More than ten distinct values
  // shows they spread.
  EXPECT_LT(seen[seen.size() / 2], 255);
  EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 10);
}

TEST(ComputeCharFocus, RefusesWhatItCannotMeasure) {
  const TestImage grey = SoftImage(20, 20, 3);
  const TestImage uniform = TestImage::Filled(TYP_UINT8, 20, 20, 1, 3, 128);
  const TestImage colour = TestImage::Filled(TYP_UINT8, 20, 20, 3, 0, 10);
  const TestImage wide = TestImage::Filled(TYP_UINT16, 20, 20, 1, 0, 10);
  // Copies the whole image description and clears only the pixel pointer, so every other field
  // still looks valid.
  RaxImg no_pixels = grey.img;
  no_pixels.pScan0 = nullptr;
  CharFocusMeasure m;
  struct Case {
    const char* name;
    const RaxImg* image;
    Rect rect;
    CharFocusMeasure* out;
    int code;
  };
  // Per these cases, bad arguments (null pointers, three channels, 16-bit pixels) give -1. A patch
  // that cannot be measured, including one with no pixel buffer, gives -4.
  const Case cases[] = {
      {"null image", nullptr, Rect(0, 0, 5, 5), &m, -1},
      {"null output", &grey.img, Rect(0, 0, 5, 5), nullptr, -1},
      {"three channels", &colour.img, Rect(0, 0, 5, 5), &m, -1},
      {"16-bit", &wide.img, Rect(0, 0, 5, 5), &m, -1},
      {"uniform patch", &uniform.img, Rect(2, 2, 8, 8), &m, -4},
      {"no pixel buffer", &no_pixels, Rect(2, 2, 8, 8), &m, -4},
      {"zero width", &grey.img, Rect(2, 2, 0, 8), &m, -4},
      {"last column only", &grey.img, Rect(19, 0, 5, 5), &m, -4},
      {"last row only", &grey.img, Rect(0, 19, 5, 5), &m, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MRZCORE::ComputeCharFocus(c.image, c.rect, c.out), c.code);
  }
}

// Character rectangles in rows of `per_line`, each 6 wide and 8 high.
MRZCORE::MrzSegmentationResult Cut(const std::vector<int>& per_line) {
  MRZCORE::MrzSegmentationResult cut;
  cut.ok = true;
  for (size_t l = 0; l < per_line.size(); ++l) {
    cut.lines.emplace_back();
    for (int i = 0; i < per_line[l]; ++i)
      cut.lines.back().push_back(Rect(1 + 7 * i, 1 + 10 * static_cast<int>(l), 6, 8));
  }
  return cut;
}

TEST(ComputeFocusScore, IsTheFocusThatThirtyPercentOfTheCharactersDoNotExceed) {
  const MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    // 10 characters in all (the score is the 3rd smallest focus), then more.
    const std::vector<int> per_line =
        seed == 1 ? std::vector<int>{6, 4} : std::vector<int>{1 + static_cast<int>(seed), 9, 3};
    MRZCORE::MrzSegmentationResult cut = Cut(per_line);
    const TestImage image = SoftImage(100, 32, seed, /*least_noise=*/3);
    std::vector<int> all;
    std::vector<std::vector<int32_t>> expected;
    for (const auto& line : cut.lines) {
      expected.emplace_back();
      for (const Rect& r : line) {
        const Reference ref = ReferenceFocus(image, r);
        ASSERT_EQ(ref.code, 0);
        expected.back().push_back(ref.m.focus);
        all.push_back(ref.m.focus);
      }
    }
    // The cast truncates the rank: 10 characters give 3, so the 3rd smallest, and 15 characters
    // give 4.5, so the 4th.
    const int score = std::min(255, KthSmallest(all, static_cast<long>(0.3 * all.size())));
    SCOPED_TRACE(std::to_string(seed) + ": score " + std::to_string(score));

    // A threshold equal to the score must keep the cut, and one above it must reject; this pins
    // the comparison as strict.
    for (const int threshold : {score, score + 1}) {
      MRZCORE::EngineSettings s = settings;
      s.rejection_settings.focus_threshold = threshold;
      MRZCORE::MrzSegmentationResult judged = cut;
      // The stale {{42}} shows the call replaces the per-character values rather than appending to
      // them.
      std::vector<std::vector<int32_t>> values = {{42}};
      ASSERT_EQ(MRZCORE::ComputeFocusScore(&image.img, judged, values, s), 0);
      EXPECT_EQ(values, expected);
      EXPECT_EQ(judged.focus_score, score);
      EXPECT_EQ(judged.ok, threshold == score);  // only a score below the threshold rejects
      // Scoring may change ok and focus_score but never the rectangles.
      EXPECT_EQ(judged.lines, cut.lines);
    }
  }
}

TEST(ComputeFocusScore, StopsAtTheFirstFailingCharacter) {
  const MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
  TestImage image = SoftImage(80, 32, 5);
  // A flat patch under the second character of the second line.
  for (int y = 11; y < 20; ++y)
    for (int x = 8; x < 15; ++x) image.Set<uint8_t>(x, y, 0, 77);
  MRZCORE::MrzSegmentationResult cut = Cut({4, 4});
  // A preset score shows that a failing call leaves focus_score as it was.
  cut.focus_score = 13;
  std::vector<std::vector<int32_t>> values;
  EXPECT_EQ(MRZCORE::ComputeFocusScore(&image.img, cut, values, settings), -4);
  EXPECT_EQ(cut.focus_score, 13);
  EXPECT_TRUE(cut.ok);
  ASSERT_EQ(values.size(), 2u);
  // The first character of the line was measured. The failing slot and the one after it stay 0, so
  // the result holds one zero-filled row per line, sized before measuring.
  EXPECT_NE(values[1][0], 0);  // measured before the failure
  EXPECT_EQ(values[1][1], 0);
  EXPECT_EQ(values[1][3], 0);

  RaxImg no_pixels = image.img;
  no_pixels.pScan0 = nullptr;
  // Unlike ComputeCharFocus, this call answers a missing pixel buffer with -1, not -4.
  EXPECT_EQ(MRZCORE::ComputeFocusScore(nullptr, cut, values, settings), -1);
  EXPECT_EQ(MRZCORE::ComputeFocusScore(&no_pixels, cut, values, settings), -1);
  EXPECT_EQ(cut.focus_score, 13);
}

TEST(ComputeFocusScore, NoCharactersScoreZero) {
  const TestImage image = SoftImage(10, 10, 1);
  MRZCORE::MrzSegmentationResult cut;
  cut.ok = true;
  std::vector<std::vector<int32_t>> values = {{1}};
  MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
  settings.rejection_settings.focus_threshold = 20;
  ASSERT_EQ(MRZCORE::ComputeFocusScore(&image.img, cut, values, settings), 0);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(cut.focus_score, 0);
  // With no characters the score is 0, and the empty result still goes through the threshold.
  EXPECT_FALSE(cut.ok);  // 0 is below the threshold of 20
}

// ---- Rectangles ------------------------------------------------------------

bool ReferenceRectangles(const Lines& lines, int tolerance, double threshold) {
  // Only two or three lines are accepted, and every pair of line lengths may differ by at most the
  // tolerance.
  if (lines.size() < 2 || lines.size() > 3) return false;
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t j = 0; j < lines.size(); ++j)
      if (std::abs(static_cast<int>(lines[i].size()) - static_cast<int>(lines[j].size())) >
          tolerance)
        return false;
  // Adjacent lines fail on any overlap of positive area; rectangles that only share an edge
  // (overlap 0) pass.
  for (size_t l = 0; l + 1 < lines.size(); ++l) {
    for (const Rect& a : lines[l])
      for (const Rect& b : lines[l + 1]) {
        const int ow = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
        const int oh = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
        if (ow > 0 && oh > 0) return false;
      }
    // Corner distances are measured between the k-th rectangles of the two lines, over their
    // common length only.
    const size_t m = std::min(lines[l].size(), lines[l + 1].size());
    std::vector<double> d;
    for (size_t k = 0; k < m; ++k)
      d.push_back(std::sqrt(std::pow(lines[l + 1][k].x - lines[l][k].x, 2.0) +
                            std::pow(lines[l + 1][k].y - lines[l][k].y, 2.0)));
    // Distances are normalised by the largest one. When all are zero, q becomes 0/0 = NaN, the
    // residual is NaN, and the negated test at the end fails the zone, as "all distances zero"
    // expects.
    const double dmax = d.empty() ? 0.0 : std::max(0.0, *std::max_element(d.begin(), d.end()));
    double sx = 0, sxx = 0, sq = 0, sxq = 0;
    for (size_t k = 0; k < m; ++k) {
      // A least-squares line is fitted through the points (k + 1, q).
      const double x = static_cast<double>(k + 1), q = d[k] / dmax;
      sx += x;
      sxx += x * x;
      sq += q;
      sxq += x * q;
    }
    const double n = static_cast<double>(m);
    const double det = n * sxx - sx * sx;
    // The determinant is zero when only one pair exists: n = 1, sxx = 1 and sx = 1 give 1 - 1 = 0,
    // which fails the "one pair" case.
    if (std::fabs(det) < 1e-7) return false;
    const double slope = (n * sxq - sx * sq) / det;
    const double intercept = (sxx * sq - sx * sxq) / det;
    double rss = 0;
    for (size_t k = 0; k < m; ++k) {
      const double r = d[k] / dmax - (slope * static_cast<double>(k + 1) + intercept);
      rss += r * r;
    }
    // The root-mean-square residual must lie strictly below the threshold; NaN fails because the
    // comparison is negated.
    if (!(threshold > std::sqrt(rss / n))) return false;
  }
  return true;
}

// A zone of `lengths` characters per line on a pitch of 8 x 12 (6 x 10
// rectangles), the lower lines shifted by `drift` per character, every
// corner moved by up to `jitter`.
Lines Zone(const std::vector<int>& lengths, double drift, int jitter, std::mt19937& rng) {
  Lines lines;
  std::uniform_int_distribution<int> noise(-jitter, jitter);
  for (size_t l = 0; l < lengths.size(); ++l) {
    lines.emplace_back();
    for (int k = 0; k < lengths[l]; ++k)
      lines.back().push_back(
          Rect(8 * k + static_cast<int>(drift * k * static_cast<double>(l)) + noise(rng),
               12 * static_cast<int>(l) + noise(rng), 6, 10));
  }
  return lines;
}

TEST(CheckMrzRectangles, MatchesTheReferenceOnRandomZones) {
  MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
  std::mt19937 rng(6464);
  int passed = 0, failed = 0;
  for (int i = 0; i < 400; ++i) {
    // One to four lines exercise the line-count rule. Lengths 28..31 against tolerances 0..3
    // exercise the length spread.
    const int lines = std::uniform_int_distribution<int>(1, 4)(rng);
    std::vector<int> lengths;
    for (int l = 0; l < lines; ++l)
      lengths.push_back(std::uniform_int_distribution<int>(28, 31)(rng));
    const double drift = std::uniform_real_distribution<double>(-0.3, 0.3)(rng);
    const int jitter = std::uniform_int_distribution<int>(0, 3)(rng);
    const Lines zone = Zone(lengths, drift, jitter, rng);
    const int tolerance = std::uniform_int_distribution<int>(0, 3)(rng);
    // Only layout 0 is set, because that is the layout index passed to the check below.
    settings.segmentation_settings.doc_types[0].garbageTolerance = tolerance;
    settings.segmentation_settings.segm_dev_thresh =
        std::uniform_real_distribution<double>(0.01, 0.2)(rng);
    SCOPED_TRACE(i);
    const bool expected =
        ReferenceRectangles(zone, tolerance, settings.segmentation_settings.segm_dev_thresh);
    EXPECT_EQ(MRZCORE::CheckMrzRectangles(zone, settings, 0), expected);
    (expected ? passed : failed) += 1;
  }
  // Both verdicts occur often enough to mean something.
  EXPECT_GT(passed, 40);
  EXPECT_GT(failed, 40);
}

TEST(CheckMrzRectangles, Cases) {
  std::mt19937 rng(1);
  const Lines two = Zone({44, 44}, 0.0, 0, rng);
  Lines short_lower = two;
  // Cutting the lower line to 42 makes a length spread of 2 against the upper line's 44.
  short_lower[1].resize(42);
  Lines touching = two;  // lower line moved up until the rectangles meet
  // The upper rectangles span rows 0..10. The lower ones now start at row 10, so the overlap
  // height is 0.
  for (Rect& r : touching[1]) r.y -= 2;
  Lines overlapping = touching;
  // Starting one row higher gives a one-row overlap with the upper character 20 above it.
  overlapping[1][20].y -= 1;
  Lines one_pair = Zone({1, 1}, 0.0, 0, rng);
  Lines same_corners = {{Rect(0, 0, 0, 0), Rect(8, 0, 0, 0)}, {Rect(0, 0, 0, 0), Rect(8, 0, 0, 0)}};
  Lines wavy = two;  // every other lower character one pitch further away
  // Distances alternate between 12 and 16, normalised to 0.75 and 1. A straight line fits them
  // with residuals of about ±0.125, well over the threshold of 0.05.
  for (size_t k = 0; k < wavy[1].size(); k += 2) wavy[1][k].y += 4;
  // Two layouts: the tolerance must be that of the layout named.
  struct Case {
    const char* name;
    Lines lines;
    int tolerance0, tolerance1;
    uint32_t layout;
    bool pass;
  };
  const Case cases[] = {
      {"regular", two, 0, 0, 0, true},
      {"44 and 42, tolerance 1", short_lower, 1, 2, 0, false},
      {"44 and 42, tolerance 2", short_lower, 2, 1, 0, true},
      {"44 and 42, second layout", short_lower, 1, 2, 1, true},
      {"three lines", Zone({30, 30, 30}, 0.1, 0, rng), 0, 0, 0, true},
      {"three lines, spread 2", Zone({30, 31, 32}, 0.0, 0, rng), 1, 1, 0, false},
      {"one line", Zone({44}, 0.0, 0, rng), 5, 5, 0, false},
      {"four lines", Zone({30, 30, 30, 30}, 0.0, 0, rng), 5, 5, 0, false},
      {"touching", touching, 0, 0, 0, true},
      {"overlapping", overlapping, 0, 0, 0, false},
      {"one pair", one_pair, 0, 0, 0, false},
      {"all distances zero", same_corners, 0, 0, 0, false},
      {"scattered distances", wavy, 0, 0, 0, false},
      {"no such layout", two, 0, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
    settings.segmentation_settings.segm_dev_thresh = 0.05;
    std::vector<MRZCORE::MrzSegmentLayout>& layouts = settings.segmentation_settings.doc_types;
    // Copies the first layout so both indices exist. Index 2 names no layout, and that case must
    // fail.
    layouts.resize(2, layouts.front());
    layouts[0].garbageTolerance = c.tolerance0;
    layouts[1].garbageTolerance = c.tolerance1;
    EXPECT_EQ(MRZCORE::CheckMrzRectangles(c.lines, settings, c.layout), c.pass);
  }
}

TEST(CheckMrzRectangles, LinesMayShareTheirCellsMarginsButNotTheirText) {
  // Cells 34 rows high around 24 rows of text (htChar 6 at zoom 4): 5 rows of
  // margin above the text and 5 below. Two lines of 36 cells, the lower one
  // `step` rows below the upper.
  auto zone = [](int step, int height) {
    Lines lines(2);
    for (int l = 0; l < 2; ++l)
      for (int k = 0; k < 36; ++k) lines[l].push_back(Rect(10 * k, 40 + l * step, 8, height));
    return lines;
  };
  struct Case {
    const char* name;
    int real_ht_cell, step;
    bool pass;
  };
  const Case cases[] = {
      {"cells apart", 34, 34, true},
      {"margins shared", 34, 26, true},
      {"texts meet", 34, 24, true},
      {"texts overlap by a row", 34, 23, false},
      {"one text line cut twice", 34, 2, false},
      {"no margin: cells overlap", 24, 23, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
    MRZCORE::MrzSegmentLayout& layout = settings.segmentation_settings.doc_types[0];
    // The margins in these cases rest on a text height of 24. With cells of 34 rows, (34 - 24) / 2
    // = 5 rows lie above and 5 below the text.
    ASSERT_EQ(layout.htChar * settings.segmentation_settings.img_zoom, 24);
    layout.realHtCell = c.real_ht_cell;
    // With step 24 the upper text (rows 45..68) meets the lower text (69..92). With step 23 they
    // share a row, which must fail. With real_ht_cell 24 there is no margin, so any overlap of the
    // cells counts.
    EXPECT_EQ(MRZCORE::CheckMrzRectangles(zone(c.step, c.real_ht_cell), settings, 0), c.pass);
  }
}

// ---- Result fields and thresholds -----------------------------------------

TEST(CheckMrzResultFields, NeedsMoreSalientFieldsThanTheThreshold) {
  MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
  MRZCORE::MrzInternalResult result;
  // Accepted fields that are not salient do not count.
  result.first_name.accepted = 1;
  result.nationality.accepted = 1;
  result.issue_date.accepted = 1;
  std::vector<int32_t*> salient = {&result.document_number.accepted, &result.birth_date.accepted,
                                   &result.expiry_date.accepted, &result.document_code.accepted,
                                   &result.sex.accepted};
  struct Case {
    int32_t threshold;
    size_t accepted;
    bool pass;
  };
  // The count of salient fields must exceed the threshold strictly. Four accepted fields fail a
  // threshold of 4, a threshold of -1 passes with none, and a threshold of 5 can never pass with
  // only five salient fields.
  const Case cases[] = {{4, 4, false}, {4, 5, true},  {0, 1, true},
                        {0, 0, false}, {-1, 0, true}, {5, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threshold) + " " + std::to_string(c.accepted));
    settings.rejection_settings.salient_fields_threshold = c.threshold;
    for (size_t i = 0; i < salient.size(); ++i) *salient[i] = i < c.accepted ? 1 : 0;
    EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, settings), c.pass);
    // Which of them are accepted does not matter.
    std::reverse(salient.begin(), salient.end());
    for (size_t i = 0; i < salient.size(); ++i) *salient[i] = i < c.accepted ? 1 : 0;
    EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, settings), c.pass);
  }
}

TEST(CheckMrzResultFields, AFailedCompositeDigitOrAnUnsureNameNumberOrStateFails) {
  MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
  // Four of the five salient fields are enough by count.
  settings.rejection_settings.salient_fields_threshold = 3;
  MRZCORE::MrzInternalResult all;
  for (int32_t* a : {&all.document_number.accepted, &all.birth_date.accepted,
                     &all.expiry_date.accepted, &all.document_code.accepted, &all.sex.accepted})
    *a = 1;
  all.first_name.cells_a.resize(4);
  all.second_name.cells_a.resize(8);
  all.first_name.accepted = all.second_name.accepted = 1;
  all.document_number.cells_a.resize(9);
  // The unchanged baseline must pass, so each case below tests exactly one change.
  ASSERT_TRUE(MRZCORE::CheckMrzResultFields(all, settings));
  struct Case {
    const char* name;
    std::function<void(MRZCORE::MrzInternalResult&)> change;
    bool pass;
  };
  // A wrong composite check digit, an unaccepted name or document number, an unaccepted issuing
  // state, or a blank but unaccepted nationality fails. A fifth salient field lost still leaves 4
  // > 3.
  const Case cases[] = {
      {"composite digit failed", [](auto& r) { r.composite_cd_accepted = 0; }, false},
      {"given names unsure", [](auto& r) { r.first_name.accepted = 0; }, false},
      {"surname unsure", [](auto& r) { r.second_name.accepted = 0; }, false},
      // Four salient fields do, but not without the number.
      {"number unsure", [](auto& r) { r.document_number.accepted = 0; }, false},
      {"sex unsure", [](auto& r) { r.sex.accepted = 0; }, true},
      // No check digit covers the issuing state.
      {"issuing state unsure", [](auto& r) { r.issuing_state.text = "CYP"; }, false},
      {"issuing state sure",
       [](auto& r) {
         r.issuing_state.text = "ESP";
         r.issuing_state.accepted = 1;
       },
       true},
      // A blank nationality stands as read when the corrector filled it.
      {"blank nationality unsure", [](auto& r) { r.nationality.cells_a.resize(3); }, false},
      // A zone without given names has nothing to be unsure of.
      {"no given names",
       [](auto& r) {
         r.first_name.cells_a.clear();
         r.first_name.accepted = 0;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MRZCORE::MrzInternalResult result = all;
    c.change(result);
    EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, settings), c.pass);
  }
}

TEST(GetFieldRejectThreshold, OwnEntryThenDefaultThenHalf) {
  // Per these expectations, the field's own entry comes first, then the "default" entry, then 0.5.
  // Asking for "default" in an empty map still gives 0.5.
  const std::map<std::string, double> with_default = {{"default", 0.7}, {"sex", 0.2}};
  const std::map<std::string, double> without = {{"sex", 0.2}};
  EXPECT_EQ(MRZCORE::GetFieldRejectThreshold(with_default, "sex"), 0.2);
  EXPECT_EQ(MRZCORE::GetFieldRejectThreshold(with_default, "name"), 0.7);
  EXPECT_EQ(MRZCORE::GetFieldRejectThreshold(without, "sex"), 0.2);
  EXPECT_EQ(MRZCORE::GetFieldRejectThreshold(without, "name"), 0.5);
  EXPECT_EQ(MRZCORE::GetFieldRejectThreshold({}, "default"), 0.5);
}

}  // namespace
