#include "mrz/engine/zone_windows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/core/layout.h"
#include "image/resample/resample.h"
#include "mrz/engine/engine_settings.h"
#include "tests/mrz/engine/mrz_engine_fixtures.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"
#include "tests/tplfinder/synthetic_document.h"

namespace {

using MRZCORE::MrzSubwindow;
using MRZCORE::ServerModeSettings;
using vl::rect2;
using zv_test::IsStatus;
using zv_test::TestImage;

using Rects = std::vector<rect2<int>>;

std::string Show(const rect2<int>& r) {
  return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
         ", " + std::to_string(r.height) + "}";
}

MrzSessionSettings WithZone(int width, int height) {
  MrzSessionSettings s;
  s.SetZoneGeometry(6, 3, 30, width, height);
  return s;
}

// ---------------------------------------------------------------------------
// Candidate windows
// ---------------------------------------------------------------------------

TEST(BuildCandidateWindows, RegionFirstThenEachSubwindowEntry) {
  const rect2<int> roi(10, 20, 101, 60);
  Rects full(1 + 3 * 5, roi);  // ratios 1: (2 sx - 1)(2 sy - 1) copies of the region
  struct Case {
    const char* name;
    std::vector<MrzSubwindow> subwindows;
    bool enabled;
    Rects expected;
  };
  const Case cases[] = {
      {"server mode off", {{0.5, 0.5, 3, 1}}, false, {roi}},
      {"no entries", {}, true, {roi}},
      {"ratios 1, sx 2, sy 3", {{1.0, 1.0, 2, 3}}, true, full},
      // w = 50.5 -> 51 and the step 12.5 -> 13 (not 12): halves away from
      // zero. Offsets 25, 13, 38, 0, 50 in the outer loop.
      {"offsets at a half",
       {{0.5, 0.5, 3, 1}},
       true,
       {roi, {35, 35, 51, 30}, {23, 35, 51, 30}, {48, 35, 51, 30}, {10, 35, 51, 30},
        {60, 35, 51, 30}}},
      // Vertical offsets 15, 0, 30 inside each horizontal one; step counts 0
      // and 1 both give the centre alone.
      {"two entries, x outer",
       {{1.0, 0.5, 0, 2}, {0.5, 1.0, 2, 1}},
       true,
       {roi, {10, 35, 101, 30}, {10, 20, 101, 30}, {10, 50, 101, 30}, {35, 20, 51, 60},
        {10, 20, 51, 60}, {60, 20, 51, 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerModeSettings server;
    server.subwindows = c.subwindows;
    const Rects got = MRZCORE::BuildCandidateWindows(roi, server, c.enabled);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], c.expected[i]) << i << ": " << Show(got[i]);
  }
}

// ---------------------------------------------------------------------------
// Aspect fitting
// ---------------------------------------------------------------------------

TEST(FitZoneAspect, ShrinksAroundTheCentreBeyondTheTolerance) {
  const MrzSessionSettings zone = WithZone(300, 60);  // aspect 5
  struct Case {
    const char* name;
    rect2<int> rect;
    double tolerance;
    rect2<int> expected;
  };
  const Case cases[] = {
      {"too high, tolerance 0", {0, 0, 400, 100}, 0.0, {0, 10, 400, 80}},
      {"too wide, tolerance 0", {10, 20, 1000, 100}, 0.0, {260, 20, 500, 100}},
      // x = 95 / 2 + 1 = 48.5 -> 49.
      {"half away from zero", {1, 1, 600, 101}, 0.0, {49, 1, 505, 101}},
      {"exact aspect", {7, 8, 500, 100}, 0.0, {7, 8, 500, 100}},
      {"within tolerance", {0, 0, 400, 100}, 0.25, {0, 0, 400, 100}},
      {"at the tolerance (strictly greater shrinks)", {0, 0, 400, 100}, 0.2, {0, 0, 400, 100}},
      // x = 2147483750 leaves the int32 range: INT32_MIN, not a saturated max.
      {"out of range", {2147483000, 0, 2000, 100}, 0.0, {INT_MIN, 0, 500, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rect2<int> got = MRZCORE::FitZoneAspect(c.rect, zone, c.tolerance);
    EXPECT_EQ(got, c.expected) << Show(got);
  }
}

// ---------------------------------------------------------------------------
// Turned windows
// ---------------------------------------------------------------------------

TEST(RotateWindow, CanvasSizeAndChannels) {
  struct Case {
    const char* name;
    int channels;
    double alpha;
    int width, height;
  };
  const Case cases[] = {
      {"90 swaps", 3, 90.0, 20, 40},
      {"180 keeps", 3, 180.0, 40, 20},
      {"270 reduces to 90", 3, 270.0, 20, 40},
      {"45", 3, 45.0, 42, 42},                 // 42.43 truncated
      {"-30 sized by |cos|, |sin|", 3, -30.0, 44, 37},  // 44.64, 37.32
      {"grey window stays grey", 1, 30.0, 44, 37},
      {"four channels", 4, 10.0, 42, 26},      // 42.86, 26.64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestImage window = TestImage::Random(TYP_UINT8, 40, 20, c.channels, 3);
    RaxImg canvas{};
    RaxImgGuard guard(&canvas);
    ASSERT_RAX_OK(MRZCORE::RotateWindow(&canvas, &window.img, c.alpha));
    EXPECT_EQ(canvas.width, c.width);
    EXPECT_EQ(canvas.height, c.height);
    EXPECT_EQ(canvas.channels, c.channels);
    EXPECT_EQ(GetRaxImageType(&canvas), TYP_UINT8);
    int w = 0, h = 0;
    MRZCORE::RotatedCanvasSize(40, 20, c.alpha, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  EXPECT_THAT(MRZCORE::RotateWindow(nullptr, nullptr, 10.0), IsStatus(BAD_ARGS));
}

TEST(RotateWindow, HalfTurnMirrorsAndCornersAreWhite) {
  const TestImage window = TestImage::Random(TYP_UINT8, 16, 10, 3, 2, 5);
  RaxImg canvas{};
  RaxImgGuard guard(&canvas);
  ASSERT_RAX_OK(MRZCORE::RotateWindow(&canvas, &window.img, 180.0));
  // Bilinear sampling with sin(pi) not exactly 0 may move a value by one.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(static_cast<double>(TestImage::RawElement(canvas, x, y, c)),
                    static_cast<double>(window.Raw(15 - x, 9 - y, c)), 1.0)
            << x << "," << y << "," << c;

  // Turned by 10 degrees, the canvas corners lie outside the window.
  RaxImg turned{};
  RaxImgGuard turned_guard(&turned);
  ASSERT_RAX_OK(MRZCORE::RotateWindow(&turned, &window.img, 10.0));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(TestImage::RawElement(turned, 0, 0, c), 255u);
    EXPECT_EQ(TestImage::RawElement(turned, turned.width - 1, turned.height - 1, c), 255u);
  }
}

// ---------------------------------------------------------------------------
// Grey conversion
// ---------------------------------------------------------------------------

// Channel values whose three-channel sums divide by 3, so the mean is exact;
// the fourth channel is far from the mean, so averaging it in shows.
TestImage ColourPicture(int channels) {
  TestImage t = TestImage::Filled(TYP_UINT8, 6, 4, channels, 3, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const int r = 10 * x + 3 * y, g = 200 - 20 * x, b0 = 40 + 7 * y + x;
      const int values[4] = {r, g, b0 - (r + g + b0) % 3, 250};
      for (int c = 0; c < channels; ++c) t.Set<uint8_t>(x, y, c, static_cast<uint8_t>(values[c]));
    }
  return t;
}

// A stamp's pixels, at the mark's lightness, turn to the paper's white;
// print under it stays dark in proportion; grey print and paper keep their
// lightest channel, and a fourth channel takes no part.
TEST(MarkFreeInk, ColouredPixelsRaisedByTheMarksLightness) {
  struct Pixel {
    const char* name;
    uint8_t r, g, b;
    uint8_t ink;
  };
  const Pixel pixels[] = {
      {"the red mark alone", 200, 40, 50, 255},
      {"print under the mark", 40, 8, 10, 51},      // 40 * 255 / 200
      {"a paler mark", 220, 120, 130, 255},         // clipped to white
      {"black print", 23, 24, 25, 25},              // not saturated
      {"pastel paper", 240, 228, 232, 240},         // not saturated
      {"black", 0, 0, 0, 0},
  };
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    const int n = static_cast<int>(sizeof(pixels) / sizeof(pixels[0]));
    TestImage picture = TestImage::Filled(TYP_UINT8, n, 1, channels, 0, 0);
    for (int x = 0; x < n; ++x) {
      picture.Set<uint8_t>(x, 0, 0, pixels[x].r);
      picture.Set<uint8_t>(x, 0, 1, pixels[x].g);
      picture.Set<uint8_t>(x, 0, 2, pixels[x].b);
      if (channels == 4) picture.Set<uint8_t>(x, 0, 3, 255);
    }
    RaxImg ink{};
    RaxImgGuard guard(&ink);
    ASSERT_RAX_OK(MRZCORE::MarkFreeInk(&ink, &picture.img, 200));
    ASSERT_EQ(ink.channels, 1);
    for (int x = 0; x < n; ++x)
      EXPECT_EQ(TestImage::RawElement(ink, x, 0, 0), pixels[x].ink) << pixels[x].name;
  }
  const TestImage grey = TestImage::Filled(TYP_UINT8, 4, 2, 1, 0, 0);
  const TestImage colour = TestImage::Filled(TYP_UINT8, 4, 2, 3, 0, 0);
  RaxImg ink{};
  EXPECT_EQ(MRZCORE::MarkFreeInk(&ink, &grey.img, 200), BAD_ARGS);
  EXPECT_EQ(MRZCORE::MarkFreeInk(&ink, &colour.img, 0), BAD_ARGS);
  EXPECT_EQ(MRZCORE::MarkFreeInk(nullptr, &colour.img, 200), BAD_ARGS);
  EXPECT_EQ(ink.pScan0, nullptr);
}

TEST(ConvertZoneToGray, GreenOrMeanThenScaled) {
  struct Case {
    const char* name;
    int channels;
    int32_t method;
    int scale;  // the target is scale times the source in each direction
  };
  const Case cases[] = {
      {"grey as it is", 1, MRZCORE::kGrayscaleAverage, 1},
      {"green of three", 3, MRZCORE::kGrayscaleGreen, 1},
      {"green of four", 4, MRZCORE::kGrayscaleGreen, 1},
      {"average of three", 3, MRZCORE::kGrayscaleAverage, 1},
      {"average of four ignores the fourth", 4, MRZCORE::kGrayscaleAverage, 1},
      {"green enlarged by nearest neighbour", 3, MRZCORE::kGrayscaleGreen, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestImage src = ColourPicture(c.channels);
    RaxImg grey{};
    RaxImgGuard guard(&grey);
    ASSERT_RAX_OK(MRZCORE::ConvertZoneToGray(&grey, &src.img, 6 * c.scale, 4 * c.scale, c.method));
    ASSERT_EQ(grey.channels, 1);
    ASSERT_EQ(grey.width, 6 * c.scale);
    ASSERT_EQ(grey.height, 4 * c.scale);
    for (int y = 0; y < grey.height; ++y)
      for (int x = 0; x < grey.width; ++x) {
        const int sx = x / c.scale, sy = y / c.scale;
        int expected = src.At<uint8_t>(sx, sy, 0);
        if (c.channels > 1) {
          expected = c.method == MRZCORE::kGrayscaleGreen
                         ? src.At<uint8_t>(sx, sy, 1)
                         : (src.At<uint8_t>(sx, sy, 0) + src.At<uint8_t>(sx, sy, 1) +
                            src.At<uint8_t>(sx, sy, 2)) / 3;
        }
        ASSERT_EQ(TestImage::RawElement(grey, x, y, 0), static_cast<uint64_t>(expected))
            << x << "," << y;
      }
  }

  struct Bad {
    const char* name;
    int channels;
    int32_t method;
  };
  const Bad bad[] = {
      {"two channels", 2, MRZCORE::kGrayscaleGreen},
      {"five channels", 5, MRZCORE::kGrayscaleAverage},
      {"unknown method", 3, 7},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const TestImage src = TestImage::Random(TYP_UINT8, 6, 4, b.channels);
    RaxImg grey{};
    EXPECT_THAT(MRZCORE::ConvertZoneToGray(&grey, &src.img, 6, 4, b.method), IsStatus(BAD_ARGS));
    EXPECT_EQ(grey.pScan0, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Zone extraction
// ---------------------------------------------------------------------------

// A zone under half the work image's width is cut and enlarged bilinearly
// (at angle 0 the cut is a copy either way); from half up it keeps the
// nearest neighbour.
TEST(ExtractZone, SmallZonesAreEnlargedBilinearly) {
  const TestImage window = TestImage::Random(TYP_UINT8, 40, 20, 1, 3, 5);
  struct Case {
    const char* name;
    rect2<int> zone;
    int quality;
  };
  const Case cases[] = {{"a third of the width", {5, 4, 10, 4}, QO_SUBPIXEL},
                        {"just under half", {5, 4, 14, 6}, QO_SUBPIXEL},
                        {"half", {5, 4, 15, 6}, QO_PIXEL},
                        {"two thirds", {5, 4, 20, 8}, QO_PIXEL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaxImg work{};
    RaxImgGuard guard(&work);
    vl::geo::ProjectiveTransform transform;
    ASSERT_RAX_OK(MRZCORE::ExtractZone(&work, &window.img, c.zone, 0.0, WithZone(30, 12),
                                       MRZCORE::kGrayscaleAverage, transform));
    const TestImage region = window.View(c.zone.x, c.zone.y, c.zone.width, c.zone.height);
    TestImage want = TestImage::Filled(TYP_UINT8, 30, 12, 1, 0, 0);
    ASSERT_RAX_OK(ScaleImage(&want.img, &region.img, c.quality));
    EXPECT_TRUE(zv_test::SamePixels(work, want.img));
  }
}

// At angle 0 the cut is a shift by the zone's origin, the window's paper
// (the median of its border pixels) where the zone leaves the window, and
// the transform the identity.
TEST(ExtractZone, AngleZeroShiftsAndFillsWithTheWindowsPaper) {
  const TestImage window = TestImage::Random(TYP_UINT8, 50, 30, 1, 3, 8);
  std::vector<uint64_t> border;
  for (int x = 0; x < 50; ++x) border.insert(border.end(), {window.Raw(x, 0), window.Raw(x, 29)});
  for (int y = 1; y < 29; ++y) border.insert(border.end(), {window.Raw(0, y), window.Raw(49, y)});
  std::sort(border.begin(), border.end());
  const uint64_t paper = border[(border.size() - 1) / 2];
  const rect2<int> zone(30, 12, 24, 10);  // four columns past the right edge
  RaxImg work{};
  RaxImgGuard guard(&work);
  const double marker[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  vl::geo::ProjectiveTransform transform(marker);
  ASSERT_RAX_OK(MRZCORE::ExtractZone(&work, &window.img, zone, 0.0, WithZone(24, 10),
                                     MRZCORE::kGrayscaleAverage, transform));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 24; ++x) {
      const uint64_t expected = x + zone.x < 50 ? window.Raw(x + zone.x, y + zone.y) : paper;
      ASSERT_EQ(TestImage::RawElement(work, x, y, 0), expected) << x << "," << y;
    }
  const vl::geo::ProjectiveTransform identity;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(transform.coeffs[i], identity.coeffs[i]) << i;

  // A failing step leaves the transform as it was and allocates nothing.
  RaxImg none{};
  vl::geo::ProjectiveTransform kept(marker);
  EXPECT_LT(MRZCORE::ExtractZone(&none, &window.img, rect2<int>(0, 0, 0, 10), 0.3,
                                 WithZone(24, 10), MRZCORE::kGrayscaleGreen, kept),
            0);
  EXPECT_EQ(none.pScan0, nullptr);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(kept.coeffs[i], marker[i]) << i;
}

// ---------------------------------------------------------------------------
// Rectangles back to the window
// ---------------------------------------------------------------------------

TEST(ConvertZoneRect, PlainAndThroughTheTransform) {
  const double turn90[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // (x, y) -> (-y, x)
  const vl::geo::ProjectiveTransform quarter(turn90);
  const vl::geo::ProjectiveTransform identity;
  struct Case {
    const char* name;
    rect2<int> rect, zone;
    int work_width, work_height;
    const vl::geo::ProjectiveTransform* transform;
    rect2<int> expected;
  };
  const Case cases[] = {
      {"plain, scaled and shifted", {10, 4, 20, 8}, {100, 50, 400, 100}, 200, 50, nullptr,
       {120, 58, 40, 16}},
      // d = e = f = g = 1.5: plain rounds each, the transform path truncates
      // d and e before mapping and rounds the mapped corners.
      {"plain halves", {1, 1, 1, 1}, {0, 0, 3, 3}, 2, 2, nullptr, {2, 2, 2, 2}},
      {"identity transform", {1, 1, 1, 1}, {0, 0, 3, 3}, 2, 2, &identity, {1, 1, 2, 2}},
      // d = -7.2: trunc(-6.7) is -6, where floor would give -7.
      {"plain truncates toward zero", {7, 0, 1, 1}, {-10, 0, 4, 1}, 10, 1, nullptr,
       {-6, 0, 0, 1}},
      // Corners (10, 4) -> (-4, 10) and (30, 12) -> (-12, 30).
      {"through a quarter turn", {10, 4, 20, 8}, {0, 0, 200, 50}, 200, 50, &quarter,
       {-3, 10, -7, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rect2<int> out(-99, -99, -99, -99);
    ASSERT_EQ(MRZCORE::ConvertZoneRect(c.rect, c.zone, c.work_width, c.work_height, c.transform,
                                       out),
              0);
    EXPECT_EQ(out, c.expected) << Show(out);
  }
  const vl::geo::ProjectiveTransform* const modes[2] = {nullptr, &identity};
  for (const vl::geo::ProjectiveTransform* t : modes) {
    for (const auto& size : {std::make_pair(0, 50), std::make_pair(200, 0)}) {
      rect2<int> out(-99, -99, -99, -99);
      EXPECT_EQ(MRZCORE::ConvertZoneRect({1, 2, 3, 4}, {0, 0, 10, 10}, size.first, size.second, t,
                                         out),
                INTERNAL_ERROR);
      EXPECT_EQ(out, rect2<int>(-99, -99, -99, -99));
    }
  }
}

// ---------------------------------------------------------------------------
// Picture coordinates: a mark cut out through each path comes back onto
// itself.
// ---------------------------------------------------------------------------

// The bounding box of the pixels darker than 100 (channel 0), or a zero
// rectangle when there are none.
rect2<int> DarkBox(const RaxImg& img) {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (TestImage::RawElement(img, x, y, 0) < 100) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) return rect2<int>();
  return rect2<int>(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

TEST(MapZoneRectToPicture, AMarkComesBackOntoItself) {
  // A white RGB picture with one dark 12 x 8 mark.
  const rect2<int> mark(230, 140, 12, 8);
  TestImage picture = TestImage::Filled(TYP_UINT8, 400, 300, 3, 4, 255);
  for (int y = mark.y; y < mark.y + mark.height; ++y)
    for (int x = mark.x; x < mark.x + mark.width; ++x)
      for (int c = 0; c < 3; ++c) picture.Set<uint8_t>(x, y, c, 10);

  struct Case {
    const char* name;
    rect2<int> window;  // in the picture
    double turn;        // degrees, RotateWindow
    rect2<int> zone;    // in the window or canvas; empty: the whole canvas
    double angle;       // radians, ExtractZone
    int shrink;         // the work image is the zone's size divided by it
    bool second_pass;
    bool rotated;  // corners of a turned rectangle only come back near
  };
  const Case cases[] = {
      {"region, no change", {0, 0, 400, 300}, 0.0, {200, 100, 100, 80}, 0.0, 1, false, false},
      {"offset window, halved", {150, 100, 200, 120}, 0.0, {20, 10, 160, 80}, 0.0, 2, false,
       false},
      {"pass 2", {150, 100, 200, 120}, 0.0, {20, 10, 160, 80}, 0.0, 2, true, false},
      {"zone angle 0.2", {100, 50, 300, 200}, 0.0, {100, 30, 120, 60}, 0.2, 1, false, true},
      {"zone angle 0.2, pass 2", {100, 50, 300, 200}, 0.0, {100, 30, 120, 60}, 0.2, 1, true,
       true},
      {"turned 90", {100, 50, 240, 160}, 90.0, {}, 0.0, 1, false, false},
      {"turned 90, pass 2", {100, 50, 240, 160}, 90.0, {}, 0.0, 1, true, false},
      {"turned 10", {100, 50, 240, 160}, 10.0, {}, 0.0, 1, false, true},
      {"turned -30, halved", {120, 60, 200, 160}, -30.0, {}, 0.0, 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestImage view = picture.View(c.window.x, c.window.y, c.window.width, c.window.height);
    RaxImg canvas{};
    RaxImgGuard canvas_guard(&canvas);
    const RaxImg* searched = &view.img;
    if (c.turn != 0.0) {
      ASSERT_RAX_OK(MRZCORE::RotateWindow(&canvas, &view.img, c.turn));
      searched = &canvas;
    }
    rect2<int> zone = c.zone;
    if (zone.width == 0) zone = rect2<int>(0, 0, searched->width, searched->height);
    const int work_width = zone.width / c.shrink, work_height = zone.height / c.shrink;

    RaxImg work{};
    RaxImgGuard work_guard(&work);
    vl::geo::ProjectiveTransform transform;
    ASSERT_RAX_OK(MRZCORE::ExtractZone(&work, searched, zone, c.angle,
                                       WithZone(work_width, work_height),
                                       MRZCORE::kGrayscaleGreen, transform));
    if (c.second_pass) {
      ASSERT_RAX_OK(RotateRaxImageBy90(&work, &work, 2));
    }
    const rect2<int> found = DarkBox(work);
    ASSERT_GT(found.width, 0) << "the mark is not in the work image";

    MRZCORE::ZoneFrame frame;
    frame.work_width = work_width;
    frame.work_height = work_height;
    frame.zone = zone;
    frame.transform_ = transform;
    frame.second_pass = c.second_pass;
    frame.window_origin = vl::pnt2<int>(c.window.x, c.window.y);
    frame.turn_degrees = c.turn;
    frame.window_width = c.window.width;
    frame.window_height = c.window.height;
    frame.canvas_width = searched->width;
    frame.canvas_height = searched->height;
    rect2<int> back;
    ASSERT_EQ(MRZCORE::MapZoneRectToPicture(found, frame, back), 0);
    SCOPED_TRACE("work " + Show(found) + " -> picture " + Show(back));

    // Centres within a pixel on every path.
    EXPECT_LE(std::abs((2 * back.x + back.width) - (2 * mark.x + mark.width)), 2);
    EXPECT_LE(std::abs((2 * back.y + back.height) - (2 * mark.y + mark.height)), 2);
    // Axis-aligned paths give the mark itself to a pixel. Through a turn only
    // the two corners of the box are mapped and the rectangle they span is
    // not the turned box's, so there the centre is what is compared.
    if (!c.rotated) {
      EXPECT_LE(std::abs(back.x - mark.x), 1);
      EXPECT_LE(std::abs(back.y - mark.y), 1);
      EXPECT_LE(std::abs(back.width - mark.width), 1);
      EXPECT_LE(std::abs(back.height - mark.height), 1);
    }
  }
}

// A zone seen at a slant: its quadrangle is warped onto the work image, and
// what lies at either end comes back onto itself in the picture.
TEST(ExtractZoneQuad, MarksAtBothEndsComeBack) {
  // The quadrangle is 60 rows high at its left end and 90 at its right.
  const vl::quad2<double> quad({40, 100}, {340, 85}, {340, 175}, {40, 160});
  const rect2<int> marks[] = {{50, 120, 10, 8}, {320, 150, 10, 8}, {180, 110, 12, 10}};
  for (const rect2<int>& mark : marks) {
    SCOPED_TRACE(Show(mark));
    TestImage picture = TestImage::Filled(TYP_UINT8, 400, 240, 3, 4, 255);
    for (int y = mark.y; y < mark.y + mark.height; ++y)
      for (int x = mark.x; x < mark.x + mark.width; ++x)
        for (int c = 0; c < 3; ++c) picture.Set<uint8_t>(x, y, c, 10);
    RaxImg work{};
    RaxImgGuard work_guard(&work);
    rect2<int> zone;
    vl::geo::ProjectiveTransform transform;
    ASSERT_RAX_OK(MRZCORE::ExtractZoneQuad(&work, &picture.img, quad, WithZone(600, 100),
                                           MRZCORE::kGrayscaleAverage, zone, transform));
    // The warp's own frame: the mean side lengths.
    EXPECT_EQ(zone, rect2<int>(0, 0, 300, 75));
    ASSERT_EQ(work.width, 600);
    ASSERT_EQ(work.height, 100);
    const rect2<int> found = DarkBox(work);
    ASSERT_GT(found.width, 0) << "the mark is not in the work image";
    MRZCORE::ZoneFrame frame;
    frame.work_width = work.width;
    frame.work_height = work.height;
    frame.zone = zone;
    frame.transform_ = transform;
    rect2<int> back;
    ASSERT_EQ(MRZCORE::MapZoneRectToPicture(found, frame, back), 0);
    SCOPED_TRACE("work " + Show(found) + " -> picture " + Show(back));
    EXPECT_LE(std::abs((2 * back.x + back.width) - (2 * mark.x + mark.width)), 3);
    EXPECT_LE(std::abs((2 * back.y + back.height) - (2 * mark.y + mark.height)), 3);
  }

  // A quadrangle that folds over itself is no zone: nothing changes.
  const TestImage window = TestImage::Filled(TYP_UINT8, 100, 100, 1, 0, 200);
  RaxImg none{};
  rect2<int> zone(1, 2, 3, 4);
  const double marker[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  vl::geo::ProjectiveTransform kept(marker);
  EXPECT_THAT(MRZCORE::ExtractZoneQuad(&none, &window.img,
                                       vl::quad2<double>({10, 10}, {90, 90}, {90, 10}, {10, 90}),
                                       WithZone(60, 10), MRZCORE::kGrayscaleAverage, zone, kept),
              IsStatus(NO_SENSE));
  EXPECT_EQ(none.pScan0, nullptr);
  EXPECT_EQ(zone, rect2<int>(1, 2, 3, 4));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(kept.coeffs[i], marker[i]) << i;
}

TEST(WidenZoneRect, GrowsEverySideKeepingTheAspect) {
  struct Case {
    const char* name;
    rect2<int> zone;
    double share;
    rect2<int> expected;
  };
  const Case cases[] = {
      {"five hundredths", {100, 50, 600, 100}, 0.05, {70, 45, 660, 110}},
      // 0.05 * 330 = 16.5 -> 17, 0.05 * 55 = 2.75 -> 3.
      {"rounded to pixels", {0, 0, 330, 55}, 0.05, {-17, -3, 364, 61}},
      {"no share", {3, 4, 50, 10}, 0.0, {3, 4, 50, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rect2<int> got = MRZCORE::WidenZoneRect(c.zone, c.share);
    EXPECT_EQ(got, c.expected) << Show(got);
  }
}

// The mean position of a grey image's pixels darker than `below`, and their
// count (the position is meaningless when there are none).
struct DarkCentre {
  double x = 0, y = 0;
  int count = 0;
};
DarkCentre DarkCentreOf(const RaxImg& grey, int below) {
  DarkCentre c;
  for (int y = 0; y < grey.height; ++y)
    for (int x = 0; x < grey.width; ++x)
      if (static_cast<int>(TestImage::RawElement(grey, x, y, 0)) < below)
        c.x += x, c.y += y, ++c.count;
  if (c.count > 0) c.x /= c.count, c.y /= c.count;
  return c;
}

// Two lines of dark blocks (character-sized for a 1320 x 220 work image)
// on paper of 200, each line rising or falling by `slope` per column.
TestImage SlopedLines(double slope) {
  TestImage work = TestImage::Filled(TYP_UINT8, 1320, 220, 1, 5, 200);
  for (const int top : {60, 130})
    for (int left = 40; left + 24 < 1280; left += 36)
      for (int x = left; x < left + 24; ++x) {
        const int y0 = top + static_cast<int>(std::lround((x - 660) * slope));
        for (int y = std::max(y0, 0); y < std::min(y0 + 32, 220); ++y)
          work.Set<uint8_t>(x, y, 0, 30);
      }
  return work;
}

TEST(TextLineSlope, FindsTheSlopeOfTheLines) {
  for (const double slope : {0.0, 0.03, -0.05, 0.085}) {
    SCOPED_TRACE(slope);
    EXPECT_NEAR(MRZCORE::TextLineSlope(SlopedLines(slope).img, 0.09), slope, 0.0051);
  }
  // Beyond the reach the nearest reachable slope wins, never one outside.
  const double got = MRZCORE::TextLineSlope(SlopedLines(0.12).img, 0.05);
  EXPECT_LE(std::fabs(got), 0.05 + 1e-9);
  EXPECT_GT(got, 0.0);
}

TEST(TextLineSlope, NothingToMeasureIsLevel) {
  struct Case {
    const char* name;
    TestImage work;
  };
  const Case cases[] = {
      {"blank paper", TestImage::Filled(TYP_UINT8, 1320, 220, 1, 0, 200)},
      {"under 8 x 4 reduced pixels", TestImage::Random(TYP_UINT8, 31, 200, 1)},
      {"three channels", TestImage::Random(TYP_UINT8, 400, 100, 3)},
      {"16-bit", TestImage::Random(TYP_UINT16, 400, 100, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MRZCORE::TextLineSlope(c.work.img, 0.09), 0.0);
  }
}

TEST(TurnZoneRect, TheCentreShowsTheSamePointAtTheNewAngle) {
  // A dark square on white at (200, 150), cut out by ExtractZone: after
  // the turn it stays in the middle of the cut.
  TestImage window = TestImage::Filled(TYP_UINT8, 400, 300, 1, 0, 255);
  for (int y = 147; y <= 153; ++y)
    for (int x = 197; x <= 203; ++x) window.Set<uint8_t>(x, y, 0, 0);
  struct Case {
    double angle, turned;
  };
  const Case cases[] = {{0.0, 0.0}, {0.0, 0.2}, {0.15, -0.1}, {-0.3, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.angle) + " -> " + std::to_string(c.turned));
    // The zone at c.angle whose centre shows (200, 150).
    const double co = std::cos(c.angle), si = std::sin(c.angle);
    const double cx = co * 200 + si * 150, cy = -si * 200 + co * 150;
    const rect2<int> zone(static_cast<int>(std::lround(cx - 40)),
                          static_cast<int>(std::lround(cy - 12)), 80, 24);
    const rect2<int> turned = MRZCORE::TurnZoneRect(zone, c.angle, c.turned);
    EXPECT_EQ(turned.width, zone.width);
    EXPECT_EQ(turned.height, zone.height);
    if (c.angle == c.turned) {
      EXPECT_EQ(turned, zone) << Show(turned);
    }
    RaxImg work{};
    RaxImgGuard guard(&work);
    vl::geo::ProjectiveTransform transform;
    ASSERT_RAX_OK(MRZCORE::ExtractZone(&work, &window.img, turned, c.turned, WithZone(80, 24),
                                       MRZCORE::kGrayscaleAverage, transform));
    const DarkCentre centre = DarkCentreOf(work, 128);
    ASSERT_GT(centre.count, 0);
    EXPECT_NEAR(centre.x, 39.5, 1.5);
    EXPECT_NEAR(centre.y, 11.5, 1.5);
  }
}

TEST(WidenZoneQuad, BringsBackACharacterTheQuadrangleClipped) {
  // A rectangle grows as WidenZoneRect grows it.
  const vl::quad2<double> level({100, 50}, {700, 50}, {700, 150}, {100, 150});
  const vl::quad2<double> grown = MRZCORE::WidenZoneQuad(level, 0.05);
  const vl::pnt2<double> expected[4] = {{70, 45}, {730, 45}, {730, 155}, {70, 155}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(grown.points[i].x, expected[i].x) << i;
    EXPECT_DOUBLE_EQ(grown.points[i].y, expected[i].y) << i;
  }

  // A keystoned zone (60 rows high at its left end, 90 at its right) whose
  // quadrangle stops just short of a glyph at its left end: the widened
  // quadrangle's work image holds it, the detector's does not.
  const vl::quad2<double> quad({40, 100}, {340, 85}, {340, 175}, {40, 160});
  TestImage picture = TestImage::Filled(TYP_UINT8, 400, 240, 3, 4, 255);
  for (int y = 115; y < 145; ++y)
    for (int x = 30; x < 37; ++x)
      for (int c = 0; c < 3; ++c) picture.Set<uint8_t>(x, y, c, 10);
  const struct {
    const char* name;
    vl::quad2<double> quad;
    bool holds;
  } cuts[] = {{"detector's", quad, false}, {"widened", MRZCORE::WidenZoneQuad(quad, 0.05), true}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    RaxImg work{};
    RaxImgGuard work_guard(&work);
    rect2<int> zone;
    vl::geo::ProjectiveTransform transform;
    ASSERT_RAX_OK(MRZCORE::ExtractZoneQuad(&work, &picture.img, cut.quad, WithZone(600, 100),
                                           MRZCORE::kGrayscaleAverage, zone, transform));
    EXPECT_EQ(DarkBox(work).width > 0, cut.holds) << Show(DarkBox(work));
  }
}

TEST(LongerSideZoneQuad, GivesThePrintTheLongerSidesHeight) {
  // Equal sides: unchanged.
  const vl::quad2<double> level({100, 50}, {700, 40}, {700, 140}, {100, 150});
  EXPECT_EQ(MRZCORE::LongerSideZoneQuad(level), level);

  // A zone 300 wide seen at a keystone: 40 rows high at its left end, 60 at
  // its right, 50 on the mean as a zone of aspect 6 is. Both sides shrink
  // by 50 / 60 about their middles (row 130).
  const vl::quad2<double> quad({40, 110}, {340, 100}, {340, 160}, {40, 150});
  const vl::quad2<double> upright = MRZCORE::LongerSideZoneQuad(quad);
  const vl::pnt2<double> expected[4] = {
      {40, 130 - 50.0 / 3}, {340, 105}, {340, 155}, {40, 130 + 50.0 / 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(upright.points[i].x, expected[i].x) << i;
    EXPECT_NEAR(upright.points[i].y, expected[i].y, 1e-9) << i;
  }

  // A mark at the long end comes out as wide from both, and 60 / 50 as high
  // from the upright quadrangle as from the detector's: the height of the
  // long end's print over its width, not the mean's.
  TestImage picture = TestImage::Filled(TYP_UINT8, 400, 240, 3, 4, 255);
  for (int y = 120; y < 140; ++y)
    for (int x = 300; x < 316; ++x)
      for (int c = 0; c < 3; ++c) picture.Set<uint8_t>(x, y, c, 10);
  rect2<int> marks[2];
  const vl::quad2<double> cuts[2] = {quad, upright};
  for (int k = 0; k < 2; ++k) {
    RaxImg work{};
    RaxImgGuard work_guard(&work);
    rect2<int> zone;
    vl::geo::ProjectiveTransform transform;
    ASSERT_RAX_OK(MRZCORE::ExtractZoneQuad(&work, &picture.img, cuts[k], WithZone(600, 100),
                                           MRZCORE::kGrayscaleAverage, zone, transform));
    marks[k] = DarkBox(work);
    ASSERT_GT(marks[k].width, 0) << k;
  }
  SCOPED_TRACE("detector's " + Show(marks[0]) + ", upright " + Show(marks[1]));
  EXPECT_NEAR(marks[1].width, marks[0].width, 1);
  EXPECT_NEAR(static_cast<double>(marks[1].height) / marks[0].height, 1.2, 0.05);
}

TEST(MapZoneRectToPicture, EqualsConvertZoneRectWithoutTurnOrOrigin) {
  const double k[9] = {0.98, -0.19, 3.5, 0.19, 0.98, -2.25, 0.0001, 0.0002, 1.0};
  MRZCORE::ZoneFrame frame;
  frame.work_width = 300;
  frame.work_height = 60;
  frame.zone = rect2<int>(17, 23, 450, 95);
  frame.transform_ = vl::geo::ProjectiveTransform(k);
  for (const rect2<int>& r : {rect2<int>(0, 0, 10, 20), rect2<int>(33, 7, 9, 17),
                              rect2<int>(290, 50, 10, 10)}) {
    rect2<int> a, b;
    ASSERT_EQ(MRZCORE::ConvertZoneRect(r, frame.zone, 300, 60, &frame.transform_, a), 0);
    ASSERT_EQ(MRZCORE::MapZoneRectToPicture(r, frame, b), 0);
    EXPECT_EQ(a, b) << Show(r);
  }
  frame.work_height = 0;
  rect2<int> untouched(1, 2, 3, 4);
  EXPECT_EQ(MRZCORE::MapZoneRectToPicture(rect2<int>(0, 0, 1, 1), frame, untouched),
            INTERNAL_ERROR);
  EXPECT_EQ(untouched, rect2<int>(1, 2, 3, 4));
}


// ---------------------------------------------------------------------------
// The TD1 card finder on a drawn card
// ---------------------------------------------------------------------------

// A TD1 zone of 3 lines of 30 glyphs of the test font at scale 4 (20 x 28
// pixels, pitch 28, lines 48 apart), so the segmenter's quarter image shows
// the font at scale 1. Glyphs with an empty column ('1', 'I', '<') are left
// out: a column of paper inside a glyph reads as a gap.
constexpr int kZoneWidth = 960, kZoneHeight = 188;
constexpr int kTextLeft = 60, kTextTop = 32, kLineStep = 48, kScale = 4, kPitch = 28;
const char* const kZoneLines[3] = {"ABCDEFGHJKLMNOPQRSTUVWXYZ02345",
                                   "6789ZYXWVUTSRQPONMLKJHGFEDCBA0",
                                   "MRZCARD2345678ABCDEFGHJKLMNOPQ"};
constexpr int kCardWidth = 1100, kCardHeight = 700;

std::string SettingsJson(const rect2<int>& zone, bool with_td1) {
  const std::string td1 = R"("TD_1": {"lines_count": 3, "line_length": 30,
      "standard_width": 960, "standard_height": 188})";
  const std::string other = R"("TD_2": {"lines_count": 2, "line_length": 36,
      "standard_width": 960, "standard_height": 188})";
  return std::string(R"({"supported_docsubtypes": {)") + (with_td1 ? td1 : other) + R"(},
  "segmentation_settings": {"img_zoom": 4, "step": 8, "q_err": 0.25, "segm_dev_thresh": 0.5,
    "wd_char": 5, "wd_gap": 2, "count_false": 10, "thresh_gap": 30, "do_second_pass": false,
    "doc_types": [{"nLines": 3, "nGaps": 31, "htChar": 7, "wdChar": 5, "wdGap": 2,
      "realHtCell": 36, "gapLine": 12, "gapDelta": 2, "garbageTolerance": 3,
      "standard_width": 960, "lambda1": 0, "lambda2": 0, "name": "TD_1"}]},
  "rejection_settings": {"focus_threshold": 0, "garbage_filtering_enabled": false,
    "salient_fields_threshold": 0, "field_reject_threshold": {}},
  "recognition_settings": {"recognizer_path": "main.pb", "should_use_aux_recognizer": false,
    "output_pins": "0", "max_focus_trust": 1, "min_focus_trust": 1, "should_prescale": false,
    "should_autocontrast": false, "should_oscillate": false, "should_preshift": false},
  "preprocessing_settings": {"roi_compatibility_tolerance": 0.1, "grayscaling_method": "green"},
  "image_check_settings": {"focus_threshold": 0, "intensity_threshold": 0},
  "integrations_count": 1,
  "anywhere_settings": {
    "standard_zone": {"TD_1": {"x": )" + std::to_string(zone.x) + R"(, "y": )" +
         std::to_string(zone.y) + R"(, "width": )" + std::to_string(zone.width) +
         R"(, "height": )" + std::to_string(zone.height) + R"(}},
    "standard_size": {"TD_1": {"width": 1100, "height": 700}},
    "anywhere_config_path": "adetector.json", "refinder_config_path": "refinder.json"},
  "nimbcontexts_settings_path": "nimb.json"})";
}

// One contour form whose pins are the quadrants, cards of aspect 11:7.
std::string RefinderJson(int variants_per_form) {
  return R"({"general": {"variants_per_form": )" + std::to_string(variants_per_form) +
         R"(, "variants_per_result": 4, "scaled_image_width": 320, "details": "",
      "forms": [{"form_type": "contour", "pins": [
        [0, 0, 0.5, 0.5], [0.5, 0, 0.5, 0.5], [0.5, 0.5, 0.5, 0.5], [0, 0.5, 0.5, 0.5]]}]},
    "line_detection": {"gradient_threshold": 10, "vehicle": false, "use_components": false,
      "lines_count": 3},
    "selector": {"angle_threshold": 0, "corner_threshold": 0, "ratio_threshold": 0.2,
      "focal_length": 1.0, "expected_size": [[11, 7]]}})";
}

MRZCORE::EngineSettings Settings(const rect2<int>& zone, bool with_td1 = true,
                                 int variants_per_form = 4) {
  return MRZCORE::EngineSettings(zv_test::Files(
      {{"engine/mrzcore_engine.json", SettingsJson(zone, with_td1)},
       {"engine/adetector.json",
        R"({"classifier_path": "c", "features_config_path": "f", "max_result_variants": 1})"},
       {"engine/refinder.json", RefinderJson(variants_per_form)}},
      "engine/mrzcore_engine.json"));
}

// A light card (paper of the test font) carrying the zone's text at
// zone_origin (card coordinates) unless `blank`, placed by `quad` on a dark
// textured ground of an RGB picture; nearest-neighbour sampling of the card.
TestImage CardPicture(int width, int height, const vl::quad2<double>& quad,
                      vl::pnt2<int> zone_origin, bool blank = false) {
  TestImage card = mrz_engine_test::PaperImage(kCardWidth, kCardHeight);
  for (int i = 0; i < (blank ? 0 : 3); ++i)
    mrz_engine_test::DrawText(card, kZoneLines[i], zone_origin.x + kTextLeft,
                              zone_origin.y + kTextTop + i * kLineStep, kScale, kPitch);
  vl::geo::ProjectiveTransform to_card =
      vl::geo::ComputeRectToQuadTransform(quad, kCardWidth, kCardHeight, 0.0, 0.0);
  to_card.Invert();
  TestImage picture = TestImage::Filled(TYP_UINT8, width, height, 3, 2, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int level = 40 + (x * 7 + y * 13) % 5;
      if (tplfinder_test::InsideQuad(quad, x + 0.5, y + 0.5)) {
        const vl::pnt2<double> p = to_card.TransformPoint(vl::pnt2<double>(x + 0.5, y + 0.5));
        const int cx = std::min(std::max(static_cast<int>(p.x), 0), kCardWidth - 1);
        const int cy = std::min(std::max(static_cast<int>(p.y), 0), kCardHeight - 1);
        level = card.At<uint8_t>(cx, cy);
      }
      for (int c = 0; c < 3; ++c)
        picture.Set<uint8_t>(x, y, c, static_cast<uint8_t>(level - 2 * c));
    }
  return picture;
}

MrzSessionSettings Td1Attempt() {
  MrzSessionSettings s;
  const bool on = true;
  s.SetTd1Enabled(on);
  s.SetZoneGeometry(1, 2, 44, 880, 100);  // what the attempt had before the card
  return s;
}

MRZCORE::MrzSegmenter Segmenter(const MRZCORE::EngineSettings& settings) {
  MRZCORE::MrzSegmenter segmenter;
  segmenter.Configure(settings.segmentation_settings);
  return segmenter;
}

const rect2<int> kStandardZone(70, 460, kZoneWidth, kZoneHeight);
const vl::quad2<double> kCardQuad({90, 100}, {1190, 100}, {1190, 800}, {90, 800});

TEST(RunMrzTd1CardFinder, FindsADrawnCardAndItsZone) {
  const MRZCORE::EngineSettings settings = Settings(kStandardZone);
  const MRZCORE::MrzSegmenter segmenter = Segmenter(settings);
  const vl::quad2<double> tilted({104, 92}, {1180, 118}, {1170, 806}, {86, 786});
  for (const vl::quad2<double>* quad : {&kCardQuad, &tilted}) {
    SCOPED_TRACE(quad == &kCardQuad ? "upright" : "tilted");
    const TestImage picture =
        CardPicture(1280, 900, *quad, vl::pnt2<int>(kStandardZone.x, kStandardZone.y));
    MRZCORE::Td1CardFind find;
    ASSERT_RAX_OK(
        MRZCORE::RunMrzTd1CardFinder(&picture.img, settings, segmenter, Td1Attempt(), find));
    ASSERT_TRUE(find.found);
    ASSERT_TRUE(find.segmentation.ok);
    ASSERT_EQ(find.segmentation.lines.size(), 3u);
    for (const auto& line : find.segmentation.lines) EXPECT_EQ(line.size(), 30u);
    ASSERT_FALSE(find.zone.IsEmpty());
    EXPECT_EQ(find.zone.Get()->width, kZoneWidth);
    EXPECT_EQ(find.zone.Get()->height, kZoneHeight);
    EXPECT_EQ(find.zone.Get()->channels, 1);
    // The TD_1 geometry replaces the attempt's; its flags stay.
    EXPECT_EQ(find.settings.GetZoneSubtype(), 6);
    EXPECT_EQ(find.settings.GetZoneLinesCount(), 3);
    EXPECT_EQ(find.settings.GetZoneLineLength(), 30);
    EXPECT_EQ(find.settings.GetZoneWidth(), kZoneWidth);
    EXPECT_EQ(find.settings.GetZoneHeight(), kZoneHeight);
    EXPECT_TRUE(find.settings.GetTd1Enabled());

    // The card frame lands on the card (as closely as the refinder finds a
    // tilted outline), and a cell of the zone comes back onto its glyph in
    // the picture.
    for (int k = 0; k < 4; ++k) {
      const double u = (k == 1 || k == 2) ? kCardWidth : 0, v = k >= 2 ? kCardHeight : 0;
      const vl::pnt2<double> p = find.transform.TransformPoint(vl::pnt2<double>(u, v));
      EXPECT_NEAR(p.x, (*quad)[k].x, 8.0) << k;
      EXPECT_NEAR(p.y, (*quad)[k].y, 8.0) << k;
    }
    MRZCORE::ZoneFrame frame;
    frame.work_width = kZoneWidth;
    frame.work_height = kZoneHeight;
    frame.zone = kStandardZone;
    frame.transform_ = find.transform;
    for (int line = 0; line < 3; ++line) {
      for (int cell : {0, 29}) {
        rect2<int> back;
        ASSERT_EQ(MRZCORE::MapZoneRectToPicture(find.segmentation.lines[line][cell], frame, back),
                  0);
        const vl::geo::ProjectiveTransform card_to_picture(*quad, kCardWidth, kCardHeight, 0, 0);
        const vl::pnt2<double> glyph = card_to_picture.TransformPoint(vl::pnt2<double>(
            kStandardZone.x + kTextLeft + cell * kPitch + 10.0,
            kStandardZone.y + kTextTop + line * kLineStep + 14.0));
        EXPECT_NEAR(back.x + back.width / 2.0, glyph.x, 6.0) << line << "," << cell;
        EXPECT_NEAR(back.y + back.height / 2.0, glyph.y, 6.0) << line << "," << cell;
      }
    }
  }
}

TEST(RunMrzTd1CardFinder, NoCardIsNoFailure) {
  const MRZCORE::EngineSettings settings = Settings(kStandardZone);
  const MRZCORE::MrzSegmenter segmenter = Segmenter(settings);
  const TestImage card =
      CardPicture(1280, 900, kCardQuad, vl::pnt2<int>(kStandardZone.x, kStandardZone.y));
  // Only edges, no text: outlined, but the zone does not segment.
  const TestImage blank = CardPicture(1280, 900, kCardQuad, vl::pnt2<int>(0, 0), /*blank=*/true);
  // A flat picture: the best quadrangle scores at most 0.165.
  const TestImage flat = TestImage::Filled(TYP_UINT8, 640, 480, 3, 0, 90);
  const MRZCORE::EngineSettings nothing = Settings(kStandardZone, true, /*variants_per_form=*/0);
  struct Case {
    const char* name;
    const TestImage* picture;
    const MRZCORE::EngineSettings* settings;
  };
  const Case cases[] = {
      {"score at most 0.165", &flat, &settings},
      {"nothing outlined (NO_SENSE)", &card, &nothing},
      {"zone does not segment", &blank, &settings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MRZCORE::Td1CardFind find;
    find.found = true;  // reset by the finder
    ASSERT_RAX_OK(MRZCORE::RunMrzTd1CardFinder(&c.picture->img, *c.settings, segmenter,
                                               Td1Attempt(), find));
    EXPECT_FALSE(find.found);
    EXPECT_TRUE(find.zone.IsEmpty());
    // The attempt's geometry is not replaced.
    EXPECT_EQ(find.settings.GetZoneSubtype(), MRZCORE::kNoDocSubtype);
  }

  // Without a "TD_1" subtype an outlined card is an error.
  const MRZCORE::EngineSettings no_td1 = Settings(kStandardZone, /*with_td1=*/false);
  MRZCORE::Td1CardFind find;
  EXPECT_THAT(MRZCORE::RunMrzTd1CardFinder(&card.img, no_td1, segmenter, Td1Attempt(), find),
              IsStatus(BAD_ARGS));
  EXPECT_FALSE(find.found);
  EXPECT_THAT(MRZCORE::RunMrzTd1CardFinder(nullptr, settings, segmenter, Td1Attempt(), find),
              IsStatus(BAD_ARGS));
}

TEST(MapCardOntoCorners, DegenerateOutlineIsNoCard) {
  using P = vl::pnt2<int32_t>;
  const P card[4] = {P(10, 20), P(120, 25), P(115, 90), P(5, 80)};
  vl::geo::ProjectiveTransform t;
  ASSERT_TRUE(MRZCORE::MapCardOntoCorners(card, 110, 70, t));
  const vl::pnt2<double> far = t.TransformPoint(vl::pnt2<double>(110, 70));
  EXPECT_NEAR(far.x, 115, 1e-9);
  EXPECT_NEAR(far.y, 90, 1e-9);

  const double marker[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  const P flat[4] = {P(0, 0), P(50, 0), P(100, 0), P(0, 40)};       // three on a line
  const P twisted[4] = {P(0, 0), P(100, 0), P(0, 60), P(100, 60)};  // not convex
  for (const auto* corners : {&flat, &twisted}) {
    vl::geo::ProjectiveTransform kept(marker);
    EXPECT_FALSE(MRZCORE::MapCardOntoCorners(*corners, 110, 70, kept));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(kept.coeffs[i], marker[i]);
  }
}

// The zone reaches 20 pixels past the picture's left edge: those columns are
// white, whatever the new buffer held, so two runs agree.
TEST(RunMrzTd1CardFinder, ZonePastTheWindowIsWhite) {
  const rect2<int> zone(-40, kStandardZone.y, kZoneWidth, kZoneHeight);
  const MRZCORE::EngineSettings settings = Settings(zone);
  const MRZCORE::MrzSegmenter segmenter = Segmenter(settings);
  const vl::quad2<double> quad({20, 100}, {1120, 100}, {1120, 800}, {20, 800});
  const TestImage picture = CardPicture(1200, 900, quad, vl::pnt2<int>(zone.x, zone.y));
  MRZCORE::Td1CardFind first, second;
  ASSERT_RAX_OK(
      MRZCORE::RunMrzTd1CardFinder(&picture.img, settings, segmenter, Td1Attempt(), first));
  ASSERT_TRUE(first.found);
  ASSERT_RAX_OK(
      MRZCORE::RunMrzTd1CardFinder(&picture.img, settings, segmenter, Td1Attempt(), second));
  ASSERT_TRUE(second.found);
  EXPECT_TRUE(zv_test::SamePixels(*first.zone.Get(), *second.zone.Get()));
  EXPECT_EQ(first.segmentation.lines, second.segmentation.lines);
  const vl::pnt2<double> edge = first.transform.TransformPoint(vl::pnt2<double>(zone.x, zone.y));
  const int outside = static_cast<int>(-edge.x) - 1;  // columns wholly left of the picture
  ASSERT_GT(outside, 10);
  for (int y = 0; y < kZoneHeight; ++y)
    for (int x = 0; x < outside; ++x)
      ASSERT_EQ(TestImage::RawElement(*first.zone.Get(), x, y, 0), 255u) << x << "," << y;
}

}  // namespace

// Two lines of 44 drawn characters on paper (grey 210): a box for a letter
// or digit and a thin chevron for a filler, 35 rows high at a pitch of 26
// from x = 40, the lines' tops at 60 and 120. `columns` characters are
// drawn; the first line holds 5 letters then fillers, the second 28
// characters then fillers, as an MRV-A zone's.
namespace {

constexpr int kCellPitch = 26, kCellLeft = 40, kLineTops[2] = {60, 120}, kCellRows = 35;

TestImage DrawnZone(int width, int columns) {
  TestImage img = TestImage::Filled(TYP_UINT8, width, 220, 1, 0, 210);
  for (int l = 0; l < 2; ++l)
    for (int c = 0; c < columns; ++c) {
      const int x0 = kCellLeft + c * kCellPitch + 3, y0 = kLineTops[l];
      const bool filler = c >= (l == 0 ? 5 : 28);
      for (int y = y0; y < y0 + kCellRows; ++y)
        for (int x = x0; x < x0 + 20; ++x) {
          const int dy = std::abs(y - (y0 + kCellRows / 2));
          const bool ink = filler ? std::abs(x - (x0 + 3) - dy) < 2
                                  : x < x0 + 3 || x >= x0 + 17 || y < y0 + 3 || y >= y0 + kCellRows - 3;
          if (ink) img.Set<uint8_t>(x, y, 0, 60);
        }
    }
  return img;
}

// The cells of columns [first, last) of both lines.
std::vector<Rects> DrawnCells(int first, int last) {
  std::vector<Rects> lines(2);
  for (int l = 0; l < 2; ++l)
    for (int c = first; c < last; ++c)
      lines[l].emplace_back(kCellLeft + c * kCellPitch + 3, kLineTops[l], 20, kCellRows);
  return lines;
}

}  // namespace

TEST(ZoneRunsOn, A44ColumnZoneReadAt36ColumnsRunsOn) {
  const TestImage zone = DrawnZone(1320, 44);
  // Clipped on the right (its fillers left out) or on the left.
  EXPECT_TRUE(MRZCORE::ZoneRunsOn(zone.img, DrawnCells(0, 36), 3.0, 0.5));
  EXPECT_TRUE(MRZCORE::ZoneRunsOn(zone.img, DrawnCells(8, 44), 3.0, 0.5));
  // Read whole, it ends in margins on both sides.
  EXPECT_FALSE(MRZCORE::ZoneRunsOn(zone.img, DrawnCells(0, 44), 3.0, 0.5));
}

TEST(ZoneRunsOn, A36ColumnZoneWithWhatLiesBesideItDoesNot) {
  const int right = kCellLeft + 36 * kCellPitch;  // just past the last cell
  struct Case {
    const char* name;
    TestImage img;
  };
  std::vector<Case> cases;
  cases.push_back({"margin", DrawnZone(1320, 36)});
  // A dark background from a page edge a pitch past the zone on.
  cases.push_back({"page edge", DrawnZone(1320, 36)});
  for (int y = 0; y < 220; ++y)
    for (int x = right + kCellPitch; x < 1320; ++x) cases.back().img.Set<uint8_t>(x, y, 0, 40);
  // A printed frame line down the page close to the zone.
  cases.push_back({"frame line", DrawnZone(1320, 36)});
  for (int y = 0; y < 220; ++y)
    for (int x = right + 20; x < right + 24; ++x) cases.back().img.Set<uint8_t>(x, y, 0, 40);
  // The picture ends too close past the zone to tell.
  cases.push_back({"image border", DrawnZone(right + kCellPitch, 44)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(MRZCORE::ZoneRunsOn(c.img.img, DrawnCells(0, 36), 3.0, 0.5));
  }
}

TEST(ZoneRunsOn, LinesWithoutClearRowsBetweenThemTellNothing) {
  TestImage zone = DrawnZone(1320, 44);
  std::vector<Rects> cells = DrawnCells(0, 36);
  for (rect2<int>& r : cells[1]) r.y = kLineTops[0] + kCellRows;  // touching the first line
  EXPECT_FALSE(MRZCORE::ZoneRunsOn(zone.img, cells, 3.0, 0.5));
  EXPECT_FALSE(MRZCORE::ZoneRunsOn(zone.img, {DrawnCells(0, 36)[0]}, 3.0, 0.5));
  EXPECT_FALSE(MRZCORE::ZoneRunsOn(TestImage::Filled(TYP_UINT8, 1320, 220, 1, 0, 210).img,
                                   DrawnCells(0, 36), 3.0, 0.5));
}

TEST(ExtractAroundZone, ShowsTheWorkImagesZoneInTheMiddleAndWhiteBeyondTheWindow) {
  // A dark square on grey at (200, 150); the zone holds it in its middle.
  TestImage window = TestImage::Filled(TYP_UINT8, 400, 300, 1, 0, 180);
  for (int y = 145; y <= 155; ++y)
    for (int x = 195; x <= 205; ++x) window.Set<uint8_t>(x, y, 0, 0);
  const rect2<int> zone(120, 126, 160, 48);
  for (const double angle : {0.0, 0.1}) {
    SCOPED_TRACE(angle);
    // The zone at `angle` about the window's origin that shows (200, 150) in its middle.
    const double co = std::cos(angle), si = std::sin(angle);
    const rect2<int> turned(static_cast<int>(std::lround(co * 200 + si * 150 - 80)),
                            static_cast<int>(std::lround(-si * 200 + co * 150 - 24)), 160, 48);
    RaxImg work{}, wide{};
    RaxImgGuard work_guard(&work), wide_guard(&wide);
    vl::geo::ProjectiveTransform transform;
    ASSERT_RAX_OK(MRZCORE::ExtractZone(&work, &window.img, angle == 0.0 ? zone : turned, angle,
                                       WithZone(160, 48), MRZCORE::kGrayscaleAverage, transform));
    ASSERT_RAX_OK(MRZCORE::ExtractAroundZone(&wide, &window.img, angle == 0.0 ? zone : turned,
                                             transform, 1.5, WithZone(160, 48),
                                             MRZCORE::kGrayscaleAverage));
    ASSERT_EQ(wide.width, 160);
    ASSERT_EQ(wide.height, 48);
    // Grown by 1.5 of its size on every side, the zone is a quarter as
    // wide in the middle, and the window ends inside the cut: white there.
    const DarkCentre centre = DarkCentreOf(wide, 90);
    ASSERT_GT(centre.count, 0);
    EXPECT_NEAR(centre.x, 79.5, 1.5);
    EXPECT_NEAR(centre.y, 23.5, 1.5);
    EXPECT_EQ(TestImage::RawElement(wide, 0, 0, 0), 255);
    EXPECT_NEAR(TestImage::RawElement(wide, 60, 24, 0), 180, 2);
  }
}
