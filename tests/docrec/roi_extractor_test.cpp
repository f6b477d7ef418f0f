/*
 * Tests RoiExtractor, which turns a template's zone bands into sizes, quadrangles, rectangles and
 * cut-out images of a snapshot. Each test builds an in-memory documents file through Fixture,
 * loads it, and makes an extractor from a match that carries only the document quadrangle and the
 * snapshot size. Sized templates map band quadrangles through the document transform, and their
 * images are checked pixel for pixel against a direct projective warp. Percent templates cut plain
 * crop rectangles out of the document's bounding box. The free helpers RoundToInt and
 * GetBoundingRect and the exception texts of every entry point are pinned down too.
 */
#include "docrec/roi_extractor.h"

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/geo/projective_transform.h"
#include "image/warp/warp.h"
#include "tests/support/error_of.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace zorvek_internal {
namespace {

using vl::pnt2;
using vl::quad2;
using vl::rect2;
using zv_test::ErrorOf;
using zv_test::TestImage;

// A documents file with one template of the given size and zones, loaded.
struct Fixture {
  // size is spliced in right before "zones", so it must be empty or end with ", "; zones is a
  // comma-separated list of Zone() entries.
  Fixture(const std::string& size, const std::string& zones) {
    const std::string json = R"({"D": {"templates": {"T": {)" + size + R"("zones": {)" + zones +
                             "}}}}}";
    LoadDocumentCollection(collection, zv_test::Files({{"d.json", json}}, "d.json"));
  }
  // Returns a reference into this fixture's collection, so it is valid only while the fixture
  // lives.
  const std::unique_ptr<DocumentTemplate>& Template() const {
    return collection.GetDocument("D")->GetTemplate("T");
  }
  // Only the quad of the match is filled; w and h are the snapshot's width and height.
  RoiExtractor Extractor(const quad2<double>& quad, int w, int h) const {
    FindQuadResult match;
    match.quad = quad;
    return RoiExtractor(Template(), match, w, h);
  }
  DocumentCollection collection;
};

// Yields "name": {"workflow": "w", "bands": [...]}, where bands is one or more comma-separated
// [x1, y1, x2, y2, height] arrays.
std::string Zone(const std::string& name, const std::string& bands) {
  return "\"" + name + R"(": {"workflow": "w", "bands": [)" + bands + "]}";
}

// Corners are compared in order, so a quadrangle that starts at another corner fails even if its
// shape is the same.
void ExpectQuadNear(const quad2<double>& got, const quad2<double>& want) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-6) << "corner " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-6) << "corner " << i;
  }
}

quad2<double> Quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                   double y3) {
  return quad2<double>({x0, y0}, {x1, y1}, {x2, y2}, {x3, y3});
}

// One band with the zone size and template-pixel quadrangle it must produce.
struct BandCase {
  const char* name;
  const char* band;          // [x1, y1, x2, y2, height]
  ImageSize size;            // ZoneSizes
  quad2<double> band_quad;   // GetBandQuadrangle, template pixels
};

// Half of a height-2 band along a 45-degree normal: 1 * sqrt(0.5) on each axis.
const double kR = std::sqrt(0.5);

// Corners are start and end shifted by half the height to the left of the travel direction, then
// back on the right. For 3-4-5 the direction is (0.6, 0.8) and the offset is 3.5 * (0.8, -0.6) =
// (2.8, -2.1). The width is the length rounded down, so sqrt 2 gives 1. With equal ends the offset
// is taken straight up and down: y = 5 -/+ 4.5, width 0.
const BandCase kBandCases[] = {
    {"left to right", "[100, 300, 900, 300, 60]", {800, 60},
     Quad(100, 270, 900, 270, 900, 330, 100, 330)},
    {"right to left turns by 180 degrees", "[900, 300, 100, 300, 60]", {800, 60},
     Quad(900, 330, 100, 330, 100, 270, 900, 270)},
    {"top to bottom starts on the right", "[10, 0, 10, 20, 4]", {20, 4},
     Quad(12, 0, 12, 20, 8, 20, 8, 0)},
    {"3-4-5 band", "[0, 0, 3, 4, 7]", {5, 7},
     Quad(2.8, -2.1, 5.8, 1.9, 0.2, 6.1, -2.8, 2.1)},
    {"length 1.414 rounds down", "[0, 0, 1, 1, 2]", {1, 2},
     Quad(kR, -kR, 1 + kR, 1 - kR, 1 - kR, 1 + kR, -kR, kR)},
    {"coincident ends", "[5, 5, 5, 5, 9]", {0, 9}, Quad(5, 0.5, 5, 0.5, 5, 9.5, 5, 9.5)},
};

// The template 1000 x 600 laid onto the document quadrangle at half scale,
// shifted by (10, 20): a template point (x, y) lands at (x / 2 + 10, y / 2 + 20).
const quad2<double> kHalfScale = Quad(10, 20, 510, 20, 510, 320, 10, 320);

// Checks the band geometry alone, then through an extractor whose template is 1000 x 600 and laid
// out by kHalfScale.
TEST(RoiExtractor, BandSizesAndQuadranglesOfSizedTemplate) {
  for (const BandCase& c : kBandCases) {
    SCOPED_TRACE(c.name);
    ExpectQuadNear(GetBandQuadrangle(ParseZoneBand(zv_test::Json(c.band).Root())), c.band_quad);
    const Fixture f(R"("size": [1000, 600], )", Zone("z", c.band));
    const RoiExtractor ex = f.Extractor(kHalfScale, 640, 480);
    // ZoneSizes holds one entry per band.
    ASSERT_EQ(ex.ZoneSizes("z"), std::vector<ImageSize>{c.size});
    const std::vector<quad2<double>> quads = ex.ZoneQuadrangles("z");
    ASSERT_EQ(quads.size(), 1u);
    quad2<double> want = c.band_quad;
    // Applies the kHalfScale mapping by hand to get the snapshot quadrangle.
    for (pnt2<double>& p : want.points) p = pnt2<double>(p.x / 2 + 10, p.y / 2 + 20);
    ExpectQuadNear(quads[0], want);
    // A sized template leaves the document box as an empty rectangle.
    EXPECT_EQ(ex.DocumentBox(), rect2<int>());
  }
}

// 0.49999999999999994 is the largest double below 0.5; adding 0.5 and flooring would wrongly give
// 1. Values beyond the int range clamp to INT_MAX or INT_MIN, and NaN gives 0.
TEST(RoiExtractor, RoundToIntHalvesAwayFromZeroAndHoldsRange) {
  const struct {
    double x;
    int want;
  } cases[] = {
      {0.5, 1},          {-0.5, -1},        {2.5, 3},
      {-2.5, -3},        {1.49, 1},         {-1.49, -1},
      {0.0, 0},          {-0.0, 0},         {0.49999999999999994, 0},  // just below a half
      {1e300, INT_MAX},  {-1e300, INT_MIN}, {2147483646.6, INT_MAX},
      {-2147483648.4, INT_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToInt(c.x), c.want) << c.x;
}

// Rectangles are (x, y, width, height) with both rounded extremes included. For example, x runs
// from round(99.6) = 100 to round(500.4) = 500, a width of 401. A quadrangle wholly outside the
// picture clamps to the edge with zero width or height.
TEST(RoiExtractor, BoundingRectIncludesBothExtremesAndClips) {
  const struct {
    const char* name;
    quad2<double> q;
    rect2<int> want;
  } cases[] = {
      {"rounded corners", Quad(99.6, 50.2, 500, 50, 500.4, 300, 100, 300), {100, 50, 401, 251}},
      {"clipped to the picture", Quad(-10, -10, 700, -10, 700, 500, -10, 500), {0, 0, 640, 480}},
      {"one pixel", Quad(3, 4, 3, 4, 3, 4, 3, 4), {3, 4, 1, 1}},
      {"wholly left of the picture", Quad(-9, 1, -5, 1, -5, 2, -9, 2), {0, 1, 0, 2}},
      {"wholly below the picture", Quad(1, 500, 5, 500, 5, 600, 1, 600), {1, 480, 5, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(GetBoundingRect(c.q, 640, 480), c.want) << c.name;
}

// A picture whose every byte differs from its neighbours', so a shifted or
// turned cut cannot pass for the right one.
TestImage Gradient(int width, int height, int channels) {
  // The byte value wraps mod 256 through the cast, so neighbours differ by 7 across and 3 down.
  TestImage img = TestImage::Filled(TYP_UINT8, width, height, channels, 5, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        img.Set<uint8_t>(x, y, c, static_cast<uint8_t>(x * 7 + y * 3 + c * 50));
  return img;
}

// Reference result: maps the width x height rectangle onto quad and warps with a white background
// and subpixel quality.
TestImage DirectWarp(const TestImage& src, const quad2<double>& quad, int width, int height) {
  TestImage dst = TestImage::Filled(TYP_UINT8, width, height, src.channels(), 0, 0);
  const vl::geo::ProjectiveTransform tr =
      vl::geo::ComputeRectToQuadTransform(quad, width, height, 0, 0);
  const std::vector<uint8_t> white(static_cast<size_t>(src.channels()), 255);
  // A failed warp is recorded as a test failure, but dst is still returned.
  EXPECT_RAX_OK(ProjectiveTransformImage(&dst.img, &src.img, tr.coeffs, white.data(),
                                         QO_SUBPIXEL, 0));
  return dst;
}

// The extractor's zone and full images must match DirectWarp byte for byte.
TEST(RoiExtractor, ZoneAndFullImagesEqualDirectWarp) {
  const struct {
    const char* name;
    int channels;
    quad2<double> doc;
    bool reaches_outside;
  } cases[] = {
      {"grey, inside", 1, Quad(5.5, 4.25, 58, 6, 60, 44, 3, 41), false},
      {"colour, reaching outside", 3, Quad(-20, -10, 70, -5, 75, 60, -15, 55), true},
  };
  // Band (10, 30) to (90, 30), height 20, in a 100 x 60 template.
  const quad2<double> band_quad = Quad(10, 20, 90, 20, 90, 40, 10, 40);
  // A 100 x 60 template holding a single 80-long, 20-high band.
  const Fixture f(R"("size": [100, 60], )", Zone("z", "[10, 30, 90, 30, 20]"));
  const TestImage snapshot = Gradient(64, 48, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The grey case uses a one-channel gradient of the same size.
    const TestImage snap = c.channels == 3 ? snapshot : Gradient(64, 48, 1);
    const RoiExtractor ex = f.Extractor(c.doc, snap.width(), snap.height());
    // The band mapped through the same template-to-snapshot transform the extractor is expected to
    // build.
    const quad2<double> zone_quad =
        vl::geo::ComputeRectToQuadTransform(c.doc, 100, 60, 0, 0).TransformQuad(band_quad);

    // The buffer is sized to the band: its length 80 by its height 20.
    TestImage zone = TestImage::Filled(TYP_UINT8, 80, 20, c.channels, 3, 0);
    ex.ZoneImage(&zone.img, "z", &snap.img, 0);
    const TestImage want_zone = DirectWarp(snap, zone_quad, 80, 20);
    EXPECT_TRUE(zv_test::SamePixels(zone, want_zone));
    // The extractor must write only pixel bytes, leaving row padding as Filled set it.
    EXPECT_TRUE(zone.PaddingUntouched());

    TestImage full = TestImage::Filled(TYP_UINT8, 100, 60, c.channels, 3, 0);
    ex.FullImage(&full.img, &snap.img);
    EXPECT_TRUE(zv_test::SamePixels(full, DirectWarp(snap, c.doc, 100, 60)));
    // Template pixels that map outside the snapshot take the white background.
    if (c.reaches_outside) {
      // The top-left template corner lies outside the snapshot.
      for (int ch = 0; ch < c.channels; ++ch) EXPECT_EQ(full.Raw(0, 0, ch), 255u);
    }
  }
}

// A (0, 0) template cuts bands in percent of the document box; each band is
// its crop rectangle in snapshot pixels, whatever the operation asked.
TEST(RoiExtractor, PercentTemplateCutsCropRectangles) {
  // No size, so the template is a percent one; "full" spans the whole box, and "part" has two
  // bands.
  const Fixture f("", Zone("full", "[0, 50, 100, 50, 100]") + ", " +
                          Zone("part", "[10, 20, 60, 20, 20], [0, 50, 100, 50, 100]"));
  const RoiExtractor ex = f.Extractor(Quad(99.6, 50.2, 500, 50, 500.4, 300, 100, 300), 640, 480);
  // Same quadrangle and result as the "rounded corners" bounding case.
  EXPECT_EQ(ex.DocumentBox(), rect2<int>(100, 50, 401, 251));

  EXPECT_EQ(ex.ZoneSizes("full"), (std::vector<ImageSize>{{401, 251}}));
  EXPECT_EQ(ex.ZoneRectangles("full"), (std::vector<rect2<int>>{{0, 0, 401, 251}}));
  // Band 0 of "part" spans percent (10, 10) to (60, 30): pixel box (10, 10, 51, 21).
  EXPECT_EQ(ex.ZoneSizes("part"), (std::vector<ImageSize>{{205, 53}, {401, 251}}));
  // Rectangles are relative to the document box.
  EXPECT_EQ(ex.ZoneRectangles("part"),
            (std::vector<rect2<int>>{{40, 25, 205, 53}, {0, 0, 401, 251}}));
  const std::vector<quad2<double>> quads = ex.ZoneQuadrangles("part");
  ASSERT_EQ(quads.size(), 2u);
  // Each quadrangle is its rectangle shifted by the box origin (100, 50): 40 + 100 = 140, 25 + 50
  // = 75, 140 + 205 = 345, 75 + 53 = 128.
  ExpectQuadNear(quads[0], Quad(140, 75, 345, 75, 345, 128, 140, 128));
  ExpectQuadNear(quads[1], Quad(100, 50, 501, 50, 501, 301, 100, 301));

  TestImage zone = TestImage::Filled(TYP_UINT8, 205, 53, 3, 2, 0);
  // The transform maps zone-image coordinates to snapshot coordinates, so the far corner (205, 53)
  // lands at (345, 128).
  const vl::geo::ProjectiveTransform tr = ex.BandTransform(&zone.img, "part", nullptr, 0);
  const pnt2<double> far = tr.TransformPoint({205, 53});
  EXPECT_NEAR(far.x, 345, 1e-9);
  EXPECT_NEAR(far.y, 128, 1e-9);

  const TestImage snap = Gradient(640, 480, 3);
  ex.ZoneImage(&zone.img, "part", &snap.img, 0);
  // For a percent band the zone image is a plain crop of the snapshot at (140, 75).
  EXPECT_TRUE(zv_test::SamePixels(zone, snap.View(140, 75, 205, 53)));
  EXPECT_TRUE(zone.PaddingUntouched());
}

// Pins the exception type and text of each failure path.
TEST(RoiExtractor, ErrorTexts) {
  const Fixture sized(R"("size": [100, 60], )",
                      Zone("three", "[0, 10, 50, 10, 20], [0, 30, 50, 30, 20], [0, 50, 50, 50, 20]"));
  const Fixture percent("", Zone("z", "[0, 50, 100, 50, 100]"));
  const quad2<double> doc = Quad(5, 5, 55, 5, 55, 35, 5, 35);
  const RoiExtractor ex = sized.Extractor(doc, 64, 48);
  const RoiExtractor pex = percent.Extractor(doc, 64, 48);  // box (5, 5, 51, 31)

  const TestImage snap = Gradient(64, 48, 3);
  TestImage zone = TestImage::Filled(TYP_UINT8, 50, 20, 3, 0, 0);
  TestImage grey_zone = TestImage::Filled(TYP_UINT8, 50, 20, 1, 0, 0);
  TestImage wide_zone = TestImage::Filled(TYP_UINT16, 51, 31, 3, 0, 0);
  TestImage right_zone = TestImage::Filled(TYP_UINT8, 51, 31, 3, 0, 0);
  TestImage full = TestImage::Filled(TYP_UINT8, 100, 60, 3, 0, 0);
  TestImage grey_full = TestImage::Filled(TYP_UINT8, 100, 60, 1, 0, 0);
  // Only the size fields are set; every other field stays zero-initialised.
  RaxImg empty{};
  empty.width = 50;
  empty.height = 20;
  empty.channels = 3;
  empty.depth = 1;

  const std::string no_zone = "RoiExtractor: no zone with name nope in current template";
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { ex.ZoneQuadrangles("nope"); }), no_zone);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { pex.ZoneRectangles("nope"); }), no_zone);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { ex.BandTransform(&zone.img, "nope", nullptr, 0); }),
            no_zone);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { ex.ZoneImage(&zone.img, "nope", &snap.img, 0); }),
            no_zone);
  // ZoneSizes reports an unknown zone through the map lookup's out_of_range, not the extractor's
  // own message.
  EXPECT_EQ(ErrorOf<std::out_of_range>([&] { ex.ZoneSizes("nope"); }), "invalid map<K, T> key");

  // Valid indices run from 0 to the band count minus 1; zone "three" has 3 bands.
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { ex.BandTransform(&zone.img, "three", nullptr, 3); }),
            "Bad band index 3 for zone three");
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { ex.ZoneImage(&zone.img, "three", &snap.img, -1); }),
            "Bad band index -1 for zone three");
  // The percent zone z has a single band, so index 1 fails.
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { pex.ZoneImage(&right_zone.img, "z", &snap.img, 1); }),
            "Bad band index 1 for zone z");
  // A 50 x 20 buffer does not match the 51 x 31 crop of band 0.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { pex.ZoneImage(&zone.img, "z", &snap.img, 0); }),
            "Zone rects and zone image size mismatch");

  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { ex.ZoneImage(&empty, "three", &snap.img, 0); }),
            "Invalid argument for RoiExctractor::ZoneImage");
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { ex.FullImage(&full.img, &empty); }),
            "Invalid argument for RoiExctractor::FullImage");
  // Full images are refused for percent templates.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { pex.FullImage(&full.img, &snap.img); }),
            "RoiExtractor::FullImage: non-implemented functionality");

  // Failed library calls quote the call.
  const auto quotes = [](const std::string& message, const std::string& call) {
    // Library failures are matched by substring, since the rest of the message varies.
    return message.find("Call of [" + call + "]") != std::string::npos;
  };
  // A null zone image fails at the pixel comparison, before any warp.
  EXPECT_TRUE(quotes(ErrorOf<std::runtime_error>([&] { ex.ZoneImage(nullptr, "three", &snap.img, 0); }),
                     "CompareRaxImagePixels(zone_image, image)"));
  EXPECT_TRUE(quotes(ErrorOf<std::runtime_error>([&] { ex.FullImage(&full.img, nullptr); }),
                     "CompareRaxImagePixels(full_image, image)"));
  // A one-channel target against the three-channel snapshot passes the comparison but fails in the
  // warp.
  EXPECT_TRUE(quotes(
      ErrorOf<std::runtime_error>([&] { ex.ZoneImage(&grey_zone.img, "three", &snap.img, 0); }),
      "ProjectiveTransformImage(zone_image, image, tr.coeffs, bg_pixel, QO_SUBPIXEL)"));
  EXPECT_TRUE(quotes(ErrorOf<std::runtime_error>([&] { ex.FullImage(&grey_full.img, &snap.img); }),
                     "ProjectiveTransformImage(full_image, image, tr.coeffs, bg_pixel, QO_SUBPIXEL)"));
  // The right size but a 16-bit type gets past the size check and fails in the copy.
  EXPECT_TRUE(quotes(
      ErrorOf<std::runtime_error>([&] { pex.ZoneImage(&wide_zone.img, "z", &snap.img, 0); }),
      "CopyRaxImage(zone_image, &cropped_zone)"));

  // A document quadrangle with three corners on one line has no transform.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              // (0, 0), (10, 0) and (20, 0) are collinear, so constructing the extractor throws.
              sized.Extractor(Quad(0, 0, 10, 0, 20, 0, 0, 10), 64, 48);
            }),
            "3 points lie on one line");
}

}  // namespace
}  // namespace zorvek_internal
