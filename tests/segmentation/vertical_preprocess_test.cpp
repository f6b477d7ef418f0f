// Zone preparation, the second pass and the skew detector of the common
// vertical segmentator.
#include "segmentation/vertical_segmentator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/stats/statistics.h"
#include "image/stats/threshold.h"
#include "tests/segmentation/vertical_zones.h"

namespace {

using vsg::TextLine;
using vsg_test::Rect;
using vsg_test::Segmentator;
using vsg_test::SlopedZone;
using vsg_test::Zone;
using zv_test::IsStatus;
using zv_test::TestImage;

// Otsu's threshold of an 8-bit image over 0..255, from the image library.
int OtsuOf(const TestImage& img) {
  // The histogram is a 256 x 1 UINT32 image laid over the local bins array, so
  // ComputeHistogramImage counts straight into it, with the range {0, 255} covering every 8-bit
  // level. Each call is checked with EXPECT, not ASSERT, so after a failure OtsuOf still returns
  // r.threshold, which is zero from the value-initialisation.
  uint32_t bins[256];
  RaxImg hist{};
  EXPECT_RAX_OK(WrapLineBufferWithRaxImage(&hist, bins, 256, 1, TYP_UINT32));
  const uint8_t range[2] = {0, 255};
  EXPECT_RAX_OK(ComputeHistogramImage(&hist, range, &img.img));
  OtsuThresholdResult r{};
  EXPECT_RAX_OK(ComputeOtsuThreshold(&r, &hist, 0, 255));
  return r.threshold;
}

// A one-channel 8-bit image whose pixels, in raster order, take the levels
// given as (level, count) pairs.
TestImage Levels(int width, int height, const std::vector<std::pair<int, int>>& levels) {
  TestImage img = TestImage::Filled(TYP_UINT8, width, height, 1, 3, 0);
  // i counts pixels in raster order: pixel i is column i % width of row i / width. For example, i
  // = 53 in a 10-wide image is (3, 5).
  int i = 0;
  for (const auto& l : levels)
    for (int k = 0; k < l.second; ++k, ++i)
      img.Set<uint8_t>(i % width, i / width, 0, static_cast<uint8_t>(l.first));
  // The counts must add up to exactly width * height; any pixel the pairs do not reach keeps the
  // value Filled gave it.
  EXPECT_EQ(i, width * height);
  return img;
}

// The outcome of one PreprocessZoneImage call: its status, the image it wrote, and the threshold
// and angle it returns through references.
struct Prepared {
  int status;
  TestImage processed;
  int threshold;
  double angle;
};

Prepared Prepare(const std::string& processing, const TestImage& zone) {
  // The processing text is spliced into the settings as raw JSON, so each case must pass a whole
  // JSON object.
  const auto seg = Segmentator(R"({"layout": [], "processing": )" + processing + "}");
  // The starting values -5 and 7.0 are markers, so a test can see whether PreprocessZoneImage
  // wrote the threshold or the angle. The processed image has the zone's size.
  Prepared p{0, TestImage::Filled(TYP_UINT8, zone.width(), zone.height(), 1, 4, 1), -5, 7.0};
  p.status = seg->PreprocessZoneImage(zone.img, p.processed.img, p.threshold, p.angle);
  return p;
}

TEST(VerticalPreprocess, ChannelChoice) {
  // Channel 0 is 30, channel 2 is 90; channel 1 is 201 on the left half and
  // 60 on the right, so the channel mean is 107 and 60.
  TestImage zone = TestImage::Filled(TYP_UINT8, 6, 4, 3, 2, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      zone.Set<uint8_t>(x, y, 0, 30);
      zone.Set<uint8_t>(x, y, 1, x < 3 ? 201 : 60);
      zone.Set<uint8_t>(x, y, 2, 90);
    }
  struct Case {
    const char* processing;
    int left, right;
  };
  const Case kCases[] = {
      {R"({"use_rgb_channel": 1})", 201, 60},
      {R"({"use_rgb_channel": 0})", 30, 30},
      {R"({"use_rgb_channel": 3})", 107, 60},
      {R"({"use_rgb_channel": -1})", 107, 60},
      {R"({})", 107, 60},
  };
  // Pixel (0, 0) lies in the left half and (5, 3) in the right. Channel 0 gives 30 for both, so
  // only channel 1 splits the halves. The out-of-range values 3 and -1 give the same result as a
  // missing key.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.processing);
    const Prepared p = Prepare(c.processing, zone);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.processed.At<uint8_t>(0, 0), c.left);
    EXPECT_EQ(p.processed.At<uint8_t>(5, 3), c.right);
    // The processed image's padding must stay as Filled left it.
    EXPECT_TRUE(p.processed.PaddingUntouched());
  }
}

TEST(VerticalPreprocess, PlainZoneAndItsThreshold) {
  // Half the pixels at 100, half at 139: Otsu's threshold is 120.
  const TestImage zone = Levels(10, 10, {{100, 50}, {139, 50}});
  ASSERT_EQ(OtsuOf(zone), 120);
  struct Case {
    const char* processing;
    int threshold;
  };
  // The threshold is Otsu's scaled by 1 + threshold_additional and truncated: 120 * 1.1 = 132 and
  // 120 * 0.5 = 60.
  const Case kCases[] = {
      {R"({})", 120},
      {R"({"threshold_additional": 0.1})", 132},
      {R"({"threshold_additional": -0.5})", 60},
      {R"({"threshold_additional": -1.001})", 0},  // -0.12 truncates toward zero
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.processing);
    const Prepared p = Prepare(c.processing, zone);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.threshold, c.threshold);
    EXPECT_EQ(p.angle, 7.0);  // untouched while skew detection is off
    // With no filter enabled, the prepared image is pixel for pixel the zone.
    EXPECT_TRUE(zv_test::SamePixels(p.processed, zone));
  }
}

TEST(VerticalPreprocess, BlinkRemoval) {
  // 5 pixels at 250, 10 at 200, 85 at 50.
  const TestImage zone = Levels(10, 10, {{250, 5}, {200, 10}, {50, 85}});
  const TestImage dim = Levels(10, 10, {{100, 3}, {0, 97}});
  struct Case {
    const char* name;
    const TestImage* zone;
    double percent;
    int clip;  // the largest value left
  };
  // The limit is percent * 100 pixels. Counting down from the top, 0.1 gives 5 pixels at 250, then
  // 15 at 200, which passes 10, so values clip at 200. With 0.15, the count only passes 15 at
  // level 50. For the dim image, 50 is passed only at level 0, and the test expects nothing
  // clipped.
  const Case kCases[] = {
      {"10 % of the pixels may stay above", &zone, 0.1, 200},
      {"4 % may stay above", &zone, 0.04, 250},
      {"none may stay above: the brightest level", &zone, 0.0, 250},
      {"15 % may stay above", &zone, 0.15, 50},
      // No level brings the count above the limit: nothing is clipped.
      {"no clip level", &dim, 0.5, 100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // std::to_string prints the percent with six decimals, such as 0.100000, which is still a
    // valid JSON number.
    const Prepared p = Prepare(
        R"({"use_blink_removing": true, "blink_removing_percent": )" + std::to_string(c.percent) + "}",
        *c.zone);
    ASSERT_EQ(p.status, 0);
    // Pixels at or below the clip level must come through unchanged; brighter ones become the clip
    // level.
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x)
        ASSERT_EQ(p.processed.At<uint8_t>(x, y),
                  std::min<int>(c.zone->At<uint8_t>(x, y), c.clip))
            << x << ", " << y;
  }
}

TEST(VerticalPreprocess, FiltersAndStretches) {
  const TestImage spot = Zone(9, 9, {{4, 4, 1, 1}}, /*ink=*/100, /*ground=*/200);
  const TestImage bright_column = Zone(9, 9, {{4, 0, 1, 9}}, /*ink=*/230, /*ground=*/20);
  const TestImage dark_column = Zone(9, 9, {{4, 0, 1, 9}}, /*ink=*/20, /*ground=*/230);
  const TestImage ramp = Levels(4, 2, {{50, 2}, {80, 2}, {120, 2}, {150, 2}});
  const TestImage flat = Levels(4, 2, {{77, 8}});
  struct Case {
    const char* name;
    std::string processing;
    const TestImage* zone;
    std::vector<std::pair<Rect, int>> expect;  // every pixel of the rectangle
  };
  // In background flattening the ground at 200 moves to 255 and the spot keeps its distance: 255 -
  // (200 - 100) = 155. In the ramp, the lowest level 50 maps to 0 and the highest, 150, to 255.
  const std::vector<Case> kCases = {
      // The background becomes 255, the spot keeps its distance from it.
      {"background flattening", R"({"use_background_closing": true, "background_closing_wx": 1, "background_closing_wy": 1})",
       &spot, {{{0, 0, 9, 4}, 255}, {{4, 4, 1, 1}, 155}, {{5, 4, 4, 5}, 255}}},
      {"opening removes a thin bright column", R"({"use_morphology_open": true, "morphology_open_wx": 1})",
       &bright_column, {{{0, 0, 9, 9}, 20}}},
      {"an opening across the column keeps it", R"({"use_morphology_open": true, "morphology_open_wy": 1})",
       &bright_column, {{{4, 0, 1, 9}, 230}, {{0, 0, 4, 9}, 20}}},
      {"closing removes a thin dark column", R"({"use_morphology_close": true, "morphology_close_wx": 1})",
       &dark_column, {{{0, 0, 9, 9}, 230}}},
      {"stretch of the value range", R"({"use_saturation": true})", &ramp,
       {{{0, 0, 2, 1}, 0}, {{2, 1, 2, 1}, 255}}},
      {"a flat image is not stretched", R"({"use_saturation": true})", &flat, {{{0, 0, 4, 2}, 77}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Prepared p = Prepare(c.processing, *c.zone);
    ASSERT_EQ(p.status, 0);
    // Only the listed rectangles are checked. The pixels left out, such as the ramp's middle
    // levels, may take any value.
    for (const auto& e : c.expect)
      for (int y = e.first.y; y < e.first.y + e.first.height; ++y)
        for (int x = e.first.x; x < e.first.x + e.first.width; ++x)
          ASSERT_EQ(p.processed.At<uint8_t>(x, y), e.second) << x << ", " << y;
  }

  // Contrast by histogram saturation is the image library's.
  const TestImage dull = Levels(8, 8, {{90, 10}, {100, 20}, {110, 20}, {120, 14}});
  // The expected image comes from calling AutoContrastImage directly with the same two saturation
  // fractions.
  TestImage want = TestImage::Like(dull);
  ASSERT_RAX_OK(AutoContrastImage(&want.img, &dull.img, 0.1, 0.2, -1, -1));
  const Prepared p = Prepare(
      R"({"use_autocontrast": true, "autocontrast_satur_black": 0.1, "autocontrast_satur_white": 0.2})",
      dull);
  ASSERT_EQ(p.status, 0);
  EXPECT_TRUE(zv_test::SamePixels(p.processed, want));
  // The threshold is Otsu's taken from the contrast-stretched image, not from the input.
  EXPECT_EQ(p.threshold, OtsuOf(want));
}

// The zone is 16-bit, the output image is 16-bit as well, and a second zone has no pixel pointer.
TEST(VerticalPreprocess, ZonesThatCannotBePrepared) {
  const TestImage wide = TestImage::Filled(TYP_UINT16, 8, 8, 1, 0, 9);
  RaxImg no_pixels = Zone(8, 8, {}).img;
  // Nulling pScan0 leaves a zone with valid sizes but no pixels.
  no_pixels.pScan0 = nullptr;
  const auto seg = Segmentator(R"({"layout": []})");
  TestImage processed = TestImage::Filled(TYP_UINT8, 8, 8, 1, 0, 1);
  TestImage processed16 = TestImage::Filled(TYP_UINT16, 8, 8, 1, 0, 1);
  int threshold = 3;
  double angle = 0.5;
  // Without any stretch, a 16-bit zone is only required to fail with some negative status.
  EXPECT_LT(seg->PreprocessZoneImage(wide.img, processed16.img, threshold, angle), 0);
  EXPECT_THAT(seg->PreprocessZoneImage(no_pixels, processed.img, threshold, angle),
              IsStatus(BAD_ARGS));
  // Neither failed call touched the threshold or the angle.
  EXPECT_EQ(threshold, 3);
  EXPECT_EQ(angle, 0.5);
  // The stretch of a 16-bit zone fails before the histogram would.
  const auto stretch = Segmentator(R"({"layout": [], "processing": {"use_saturation": true}})");
  EXPECT_THAT(stretch->PreprocessZoneImage(wide.img, processed16.img, threshold, angle),
              IsStatus(NOT_IMPLEMENTED));
}

// The second pass applies gamma, then takes the larger of Otsu's threshold and the first level at
// which the running count of pixels passes a tenth of the image.
TEST(VerticalSecondPass, GammaAndTheLargerOfTwoThresholds) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> levels;  // 100 pixels
    int otsu, threshold;
  };
  // Levels 0..39 hold 5 pixels, level 40 six more: 11 of 100 is the first
  // count above a tenth.
  const Case kCases[] = {
      {"Otsu below the tenth level", {{0, 5}, {40, 6}, {60, 89}}, 30, 40},
      {"Otsu above it", {{0, 5}, {40, 6}, {77, 89}}, 50, 50},
      {"no level below 255 exceeds a tenth", {{255, 100}}, -1, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TestImage img = Levels(10, 10, c.levels);
    const int otsu = OtsuOf(img);
    // The all-255 case does not pin Otsu's value; it only expects whatever OtsuOf reports.
    if (c.otsu >= 0) {
      ASSERT_EQ(otsu, c.otsu);
    }
    const int want = c.threshold >= 0 ? c.threshold : otsu;  // level 0 loses to Otsu
    // threshold_additional does not apply to the second pass.
    const auto seg = Segmentator(
        R"({"layout": [], "processing": {"gamma_level": 1.0, "threshold_additional": 0.5}})");
    // The second pass works in place, so it gets its own copy of the levels image.
    TestImage processed = TestImage::CopyOf(img.img, 2);
    int threshold = -9;
    // The threshold starts at -9 so that a missing write would show.
    ASSERT_EQ(seg->SecondPassPreprocess(processed.img, threshold), 0);
    EXPECT_EQ(threshold, want);
    EXPECT_TRUE(zv_test::SamePixels(processed, img));  // a gamma of 1 changes nothing
  }

  const TestImage img = Levels(10, 10, {{0, 5}, {40, 6}, {60, 89}});
  TestImage want = TestImage::Like(img);
  ASSERT_RAX_OK(GammaCorrectImage(&want.img, &img.img, 2.0));
  const auto seg = Segmentator(R"({"layout": [], "processing": {"gamma_level": 2.0}})");
  TestImage processed = TestImage::CopyOf(img.img, 2);
  int threshold = -9;
  ASSERT_EQ(seg->SecondPassPreprocess(processed.img, threshold), 0);
  EXPECT_TRUE(zv_test::SamePixels(processed, want));
  EXPECT_EQ(threshold, std::max(OtsuOf(want), 6));  // 40 becomes 6
}

// The sloped zones here are 300 columns wide, like the upward zone rebuilt below, so the searched
// tangents are whole multiples of 1/299.
TEST(VerticalDetectSkew, SlopeOfTheTextLines) {
  const auto seg = Segmentator(R"({"layout": []})");
  // For example, 1/25 is 11.96 steps, so a result of 12/299 is within the one-step tolerance.
  const double m0 = 299;  // one step of the tangent is 1 / (width - 1)
  struct Case {
    const char* name;
    TestImage zone;
    double tangent, tolerance;
  };
  const Case kCases[] = {
      {"level lines", SlopedZone(0, 1), 0.0, 1.0 / m0},
      {"one row down every 25 columns", SlopedZone(1, 25), 1.0 / 25, 1.0 / m0},
      {"one row up every 25 columns", TestImage(), -1.0 / 25, 1.0 / m0},
      // Only tangents up to 1/3 are searched.
      {"steeper than the range", SlopedZone(1, 2), 0.0, 1.0 / 3 + 1e-12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage zone = c.zone;
    // A default TestImage has a null pScan0, which marks the one case whose zone is built here.
    if (!zone.img.pScan0) {
      // Upwards: the downward zone upside down.
      const TestImage down = SlopedZone(1, 25);
      zone = Zone(300, 120, {});
      for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 300; ++x) zone.Set<uint8_t>(x, 119 - y, 0, down.At<uint8_t>(x, y));
    }
    double angle = 99.0;
    ASSERT_EQ(seg->DetectSkewAngle(zone.img, angle), 0);
    // The tangent times 299 must be a whole number: the detector answers only with tangents on its
    // grid.
    const double t = std::tan(angle) * m0;
    EXPECT_NEAR(t, std::round(t), 1e-6);  // whole steps
    // For the steep zone, a tolerance just above 1/3 lets any tangent in the searched range pass.
    EXPECT_NEAR(std::tan(angle), c.tangent, c.tolerance);
    EXPECT_LE(std::fabs(std::tan(angle)), 1.0 / 3 + 1e-12);
  }
}

// A zone one column wide or one row tall has no slope to measure, and the detector answers 0.
TEST(VerticalDetectSkew, ImagesWithoutASkew) {
  const auto seg = Segmentator(R"({"layout": []})");
  const TestImage column = Zone(1, 40, {{0, 10, 1, 5}});
  const TestImage row = Zone(40, 1, {{10, 0, 5, 1}});
  const TestImage pair = Zone(2, 2, {{0, 0, 1, 1}});
  // Both zones start the angle at 99.0, so EXPECT_EQ with 0.0 proves the detector wrote it.
  for (const TestImage* img : {&column, &row}) {
    double angle = 99.0;
    EXPECT_EQ(seg->DetectSkewAngle(img->img, angle), 0);
    EXPECT_EQ(angle, 0.0);
  }
  double angle = 99.0;
  // Unlike the 1-wide and 1-tall zones, the 2 x 2 zone gets a measured angle, which replaces the
  // 99.0 marker.
  EXPECT_EQ(seg->DetectSkewAngle(pair.img, angle), 0);  // the smallest zone measured
  EXPECT_NE(angle, 99.0);

  const TestImage rgb = TestImage::Filled(TYP_UINT8, 8, 8, 3, 0, 9);
  RaxImg no_pixels = Zone(8, 8, {}).img;
  no_pixels.pScan0 = nullptr;
  const TestImage empty = TestImage::Filled(TYP_UINT8, 0, 8, 1, 0, 9);
  // The angle is set to 0.25 before the failing calls; none of them may change it.
  angle = 0.25;
  EXPECT_THAT(seg->DetectSkewAngle(no_pixels, angle), IsStatus(BAD_ARGS));
  EXPECT_THAT(seg->DetectSkewAngle(empty.img, angle), IsStatus(BAD_ARGS));
  EXPECT_THAT(seg->DetectSkewAngle(rgb.img, angle), IsStatus(NOT_IMPLEMENTED));
  EXPECT_EQ(angle, 0.25);
}

// Skew detection has to rotate a zone whose lines fall one row every 25 columns, so that the line
// search finds level bands.
TEST(VerticalPreprocess, TurnsSlopedZonesLevel) {
  // With max_v_size 12, a drifting band taller than 12 rows is split, and min_h_size 20 makes a
  // jump of the left edge break a band.
  const std::string search = R"({"min_h_size": 20, "min_v_size": 3, "max_v_size": 12})";
  for (const bool detect : {false, true}) {
    SCOPED_TRACE(detect ? "with skew detection" : "without");
    const auto seg = Segmentator(R"({"layout": [], "settings": )" + search +
                                 R"(, "processing": {"use_angle_detector": )" +
                                 (detect ? "true" : "false") + "}}");
    const TestImage zone = SlopedZone(1, 25);
    // The output image has the same 300 x 120 size as the sloped zone.
    TestImage processed = TestImage::Filled(TYP_UINT8, 300, 120, 1, 0, 1);
    int threshold = 0;
    double angle = 5.0;
    // The threshold found while preparing is the one the line search uses next.
    ASSERT_EQ(seg->PreprocessZoneImage(zone.img, processed.img, threshold, angle), 0);
    std::vector<TextLine> lines;
    ASSERT_EQ(seg->FindLines(processed.img, lines, threshold), 0);
    if (detect) {
      EXPECT_NEAR(std::tan(angle), 1.0 / 25, 1.0 / 299);
      // Level again: three bands close to the lines' own thickness.
      ASSERT_EQ(lines.size(), 3u);
      for (const TextLine& l : lines) {
        EXPECT_LE(l.rect.height, 9);
        EXPECT_EQ(l.confidence, 1.0);
      }
    } else {
      EXPECT_EQ(angle, 5.0);
      // Each drifting line comes apart: its band is too tall and its left
      // edge keeps jumping.
      EXPECT_GT(lines.size(), 3u);
    }
  }
  // A skew within the minimum angle turns nothing and reads as 0.
  const auto seg = Segmentator(R"({"layout": [], "processing": {"use_angle_detector": true}})");
  // The level zone has tangent 0, which is within the minimum angle, so nothing is rotated.
  const TestImage level = SlopedZone(0, 1);
  TestImage processed = TestImage::Filled(TYP_UINT8, 300, 120, 1, 0, 1);
  int threshold = 0;
  double angle = 5.0;
  ASSERT_EQ(seg->PreprocessZoneImage(level.img, processed.img, threshold, angle), 0);
  // The angle reads exactly 0.0 even though the processing turns skew detection on.
  EXPECT_EQ(angle, 0.0);
  EXPECT_TRUE(zv_test::SamePixels(processed, level));
}

}  // namespace
