/*
 * Tests the refinder on synthetic document pictures, from the three entry points down to its
 * parts. The entry points return a list of candidates, only the best one, or corners with a score
 * and a found flag. The parts are the reduction of the picture before the search, the scaling of
 * vertices back, matching one form, ranking across forms in Refinder::Run, and conversion into
 * FindQuadResult. The tests fix the order by score, the tie-break by form index, the status of
 * each entry point on bad input, and that failing calls leave their outputs as they were.
 */
#include "tplfinder/refinder/refinder.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tplfinder/synthetic_document.h"
#include "tplfinder/refinder/detail/form_matching.h"

namespace {

using vl::pnt2;
using vl::quad2;
using namespace vl::refinder;
using tplfinder_test::DocumentPicture;
using tplfinder_test::QuadrantFormConfig;
using zv_test::IsStatus;
using zv_test::TestImage;

// A 400 x 300 axis-aligned document in a 640 x 480 picture, with corners from the top left
// clockwise on screen, the order in which found corners are compared.
const quad2<double> kDocument({120, 90}, {520, 90}, {520, 390}, {120, 390});

TEST(RefinderEndToEnd, FindsABrightDocument) {
  struct Case {
    const char* name;
    int channels;
    quad2<double> quad;
  };
  // Each quadrangle runs once as grey and once as RGB, so both channel counts go through the same
  // search; the perspective ones have skewed sides.
  const Case cases[] = {
      {"grey, axis-aligned", 1, quad2<double>({120, 90}, {520, 90}, {520, 390}, {120, 390})},
      {"rgb, axis-aligned", 3, quad2<double>({120, 90}, {520, 90}, {520, 390}, {120, 390})},
      {"grey, perspective", 1, quad2<double>({140, 95}, {505, 80}, {530, 400}, {110, 380})},
      {"rgb, perspective", 3, quad2<double>({140, 95}, {505, 80}, {530, 400}, {110, 380})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zv_test::TestImage picture = DocumentPicture(640, 480, c.channels, c.quad);
    std::vector<FindQuadResult> found;
    // Each candidate's corners come back in picture coordinates after the search on a reduced
    // copy, so only the first, highest-scored candidate is compared, within 2 pixels per
    // coordinate.
    ASSERT_RAX_OK(GetRefinderQuadrangle(&picture.img, QuadrantFormConfig(), found));
    ASSERT_FALSE(found.empty());
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(found[0].corners[k].x, c.quad[k].x, 2.0) << k;
      EXPECT_NEAR(found[0].corners[k].y, c.quad[k].y, 2.0) << k;
    }
  }
}

// Also after the search the found quadrangle is scored and measured: a
// 400 x 300 document is a 4:3 one.
TEST(RefinderEndToEnd, BestQuadrangleAndScore) {
  const TestImage picture = DocumentPicture(640, 480, 1, kDocument);
  std::vector<FindQuadResult> all;
  ASSERT_RAX_OK(GetRefinderQuadrangle(&picture.img, QuadrantFormConfig(), all));
  ASSERT_FALSE(all.empty());
  // 400 / 300 gives 4/3; the tolerance absorbs small corner errors after rescaling.
  EXPECT_NEAR(all[0].aspect_ratio, 4.0 / 3.0, 0.02);
  // The list is ordered by score from highest down, and equal neighbours are allowed.
  for (size_t k = 1; k < all.size(); ++k) EXPECT_GE(all[k - 1].score, all[k].score);

  FindQuadResult best;
  ASSERT_RAX_OK(GetRefinderBestQuadrangle(&picture.img, QuadrantFormConfig(), best));
  vl::pnt2<int32_t> corners[4];
  double score = -1.0;
  bool found = false;
  // All three entry points report the same top candidate as all[0] of the list form.
  ASSERT_RAX_OK(GetRefinderQuadrangleAndScore(&picture.img, QuadrantFormConfig(), corners, score, found));
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(best.corners[k], all[0].corners[k]);
    EXPECT_EQ(corners[k], all[0].corners[k]);
  }
  EXPECT_EQ(best.score, all[0].score);
  EXPECT_EQ(score, all[0].score);
  // found is true exactly when the best score is above 0.165.
  EXPECT_EQ(found, score > 0.165);
  EXPECT_TRUE(found);

  // A flat picture has lines of score 0 only: found, but not above 0.165.
  const TestImage flat = TestImage::Filled(TYP_UINT8, 640, 480, 1, 0, 90);
  ASSERT_RAX_OK(GetRefinderQuadrangleAndScore(&flat.img, QuadrantFormConfig(), corners, score, found));
  EXPECT_LE(score, 0.165);
  EXPECT_FALSE(found);
}

TEST(RefinderPrepareImage, ReducesTheShorterSideWithOneFactor) {
  struct Case {
    int width, height, scaled;
    int expected_width, expected_height;
  };
  // The shorter side is brought to scaled_image_width and the longer side is scaled by the same
  // factor and rounded: 640 x 480 with 320 gives 640 * 320 / 480 = 426.67, so 427. A picture whose
  // shorter side is at or below the target is copied unchanged, as 320 x 200 and 100 x 50 show.
  const Case cases[] = {
      {640, 480, 320, 427, 320},  // 426.67 rounds up
      {480, 640, 320, 320, 427},
      {500, 500, 320, 320, 320},
      {321, 1000, 320, 320, 997},  // 996.9
      {320, 200, 320, 320, 200},   // short enough: an exact copy
      {100, 50, 320, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const TestImage picture = TestImage::Random(TYP_UINT8, c.width, c.height, 3, 4);
    Configuration config;
    config.scaled_image_width = static_cast<uint16_t>(c.scaled);
    RaxImg reduced{};
    RaxImgGuard guard(&reduced);
    ASSERT_RAX_OK(Refinder::PrepareImage(&reduced, picture.img, config));
    EXPECT_EQ(reduced.width, c.expected_width);
    EXPECT_EQ(reduced.height, c.expected_height);
    EXPECT_EQ(reduced.channels, 3);
    // Exact pixels are expected only where no reduction happens.
    if (c.expected_width == c.width && c.expected_height == c.height) {
      EXPECT_TRUE(zv_test::SamePixels(reduced, picture.img));
    }
  }
  // A width of 0 cannot be reached: the library refuses, nothing is kept.
  const TestImage picture = TestImage::Random(TYP_UINT8, 64, 48, 1);
  Configuration config;
  config.scaled_image_width = 0;
  RaxImg reduced{};
  // Errors come back as negative statuses.
  EXPECT_LT(Refinder::PrepareImage(&reduced, picture.img, config), 0);
  EXPECT_EQ(reduced.pScan0, nullptr);
}

TEST(RefinderScaleResult, RoundsHalfAwayFromZeroAndHoldsToInt32) {
  RefinderShape shape;
  shape.form_type = FT_CONTOUR;
  auto vertex = [](int32_t x, int32_t y) {
    RefinderVertex v;
    v.x = x;
    v.y = y;
    return v;
  };
  // Vertices are multiplied by the factor, rounded half away from zero and held within int32: 100
  // * 640/427 = 149.9 gives 150, -1 * 1.4988 gives -1, and the int32 limits stay at the limits
  // instead of overflowing.
  shape.vertices = {vertex(100, 50), vertex(-1, 1), vertex(INT32_MAX, INT32_MIN)};
  // The shape is added as a copy of itself to its own children, so the loop below shows children
  // are scaled the same way.
  shape.children.push_back(shape);
  const double factor = 640.0 / 427.0;
  const RefinderShape scaled = Refinder::ScaleResultToPicture(shape, factor);
  for (const RefinderShape* s : {&scaled, &scaled.children[0]}) {
    ASSERT_EQ(s->vertices.size(), 3u);
    EXPECT_EQ(s->vertices[0].x, 150);
    EXPECT_EQ(s->vertices[0].y, 75);
    EXPECT_EQ(s->vertices[1].x, -1);  // -1.4988
    EXPECT_EQ(s->vertices[1].y, 1);
    EXPECT_EQ(s->vertices[2].x, INT32_MAX);
    EXPECT_EQ(s->vertices[2].y, INT32_MIN);
  }
  // An exact half, -1 * 1.5 = -1.5, rounds away from zero to -2.
  EXPECT_EQ(Refinder::ScaleResultToPicture(shape, 1.5).vertices[1].x, -2);  // -1.5
  EXPECT_EQ(scaled.form_type, FT_CONTOUR);
}

// The first form of the quadrant configuration, a contour that Match accepts.
RefinderForm Contour() { return QuadrantFormConfig().forms.at(0); }

TEST(RefinderMatch, RefusesAllButFourPinContoursWithoutChildren) {
  // A 427 x 320 picture, the size a 640 x 480 frame is reduced to.
  const TestImage picture = DocumentPicture(427, 320, 1, quad2<double>({80, 60}, {347, 60}, {347, 260}, {80, 260}));
  RefinderForm polyline = Contour();
  polyline.form_type = FT_POLYLINE;
  RefinderForm set = Contour();
  set.form_type = FT_SET;
  RefinderForm three = Contour();
  three.pins.pop_back();
  RefinderForm five = Contour();
  five.pins.push_back(five.pins[0]);
  RefinderForm parent = Contour();
  parent.children.push_back(Contour());
  // Polylines, sets, contours of three or five pins and contours with children are all refused,
  // and the pre-filled output is emptied rather than left as it was.
  for (const RefinderForm* form : {&polyline, &set, &three, &five, &parent}) {
    std::vector<RefinderResult> results(2);
    EXPECT_THAT(Refinder::Match(&results, picture.img, *form, QuadrantFormConfig()),
                IsStatus(NOT_IMPLEMENTED));
    EXPECT_TRUE(results.empty());
  }

  std::vector<RefinderResult> results;
  Configuration config = QuadrantFormConfig();
  ASSERT_RAX_OK(Refinder::Match(&results, picture.img, Contour(), config));
  ASSERT_EQ(results.size(), 4u);  // variants_per_form
  for (const RefinderResult& r : results) {
    EXPECT_EQ(r.form_index, 0);
    EXPECT_EQ(r.shape.form_type, FT_CONTOUR);
    EXPECT_EQ(r.shape.vertices.size(), 4u);
    EXPECT_TRUE(r.shape.children.empty());
  }
  // Zero variants per form is a success with no results, not an error.
  config.variants_per_form = 0;
  ASSERT_RAX_OK(Refinder::Match(&results, picture.img, Contour(), config));
  EXPECT_TRUE(results.empty());
  // No lines and no border lines: no candidates.
  config = QuadrantFormConfig();
  config.lines_count = 0;
  ASSERT_RAX_OK(Refinder::Match(&results, picture.img, Contour(), config));
  EXPECT_TRUE(results.empty());
}

TEST(RefinderRun, KeepsTheBestResultsOverAllForms) {
  const TestImage picture = DocumentPicture(640, 480, 1, kDocument);
  Configuration config = QuadrantFormConfig();
  // Each form yields two variants and the merged list is cut to four.
  config.variants_per_form = 2;
  config.variants_per_result = 4;
  config.forms = {Contour(), Contour(), Contour()};
  Refinder refinder;
  ASSERT_RAX_OK(refinder.Init(config));
  std::vector<RefinderResult> results;
  ASSERT_RAX_OK(refinder.Run(&results, &picture.img));
  // Three equal forms give equal pairs of scores: the earlier form comes
  // first among equals, and the cut keeps four of six.
  ASSERT_EQ(results.size(), 4u);
  // Expected ranking: the first variants of forms 0, 1 and 2, then the second variant of form 0.
  const int forms[4] = {0, 1, 2, 0};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(results[k].form_index, forms[k]) << k;
  EXPECT_EQ(results[0].score, results[2].score);
  EXPECT_GT(results[2].score, results[3].score);
  // Equal forms on the same picture find the same quadrangle.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(results[0].shape.vertices[k].x, results[1].shape.vertices[k].x);

  // Without forms: nothing, and no error.
  config.forms.clear();
  // Init is called again on the same object to install the empty configuration; its status is not
  // checked.
  refinder.Init(config);
  // Stale entries must be cleared by Run even though it finds nothing.
  results.resize(3);
  ASSERT_RAX_OK(refinder.Run(&results, &picture.img));
  EXPECT_TRUE(results.empty());
}

TEST(RefinderEntryPoints, FailuresLeaveTheOutputsAlone) {
  const TestImage picture = DocumentPicture(640, 480, 1, kDocument);
  Configuration polyline = QuadrantFormConfig();
  polyline.forms.insert(polyline.forms.begin(), Contour());
  polyline.forms[0].form_type = FT_POLYLINE;
  Configuration no_forms = QuadrantFormConfig();
  no_forms.forms.clear();
  Configuration zero_width = QuadrantFormConfig();
  zero_width.scaled_image_width = 0;

  struct Case {
    const char* name;
    const RaxImg* frame;
    Configuration config;
    int quadrangle, best;  // statuses of the list and the best-only forms
  };
  // A polyline form placed before a valid contour fails the whole call, so a refused form is not
  // skipped. With no forms, the list form succeeds with an empty list while the best-only forms
  // report NO_SENSE.
  const Case cases[] = {
      {"polyline first", &picture.img, polyline, NOT_IMPLEMENTED, NOT_IMPLEMENTED},
      {"no frame", nullptr, QuadrantFormConfig(), BAD_ARGS, BAD_ARGS},
      {"no forms", &picture.img, no_forms, NO_ERRORS, NO_SENSE},
      {"reduction refused", &picture.img, zero_width, BAD_ARGS, BAD_ARGS},
  };
  // Sentinel values let each check tell whether a failing call wrote into its outputs.
  FindQuadResult sentinel;
  sentinel.corners[2] = {7, 8};
  sentinel.score = 42.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FindQuadResult> list(1, sentinel);
    EXPECT_THAT(GetRefinderQuadrangle(c.frame, c.config, list), IsStatus(c.quadrangle));
    // Only a success may change the list, and here a success leaves it empty.
    EXPECT_EQ(list.size(), c.quadrangle == NO_ERRORS ? 0u : 1u);

    FindQuadResult best = sentinel;
    EXPECT_THAT(GetRefinderBestQuadrangle(c.frame, c.config, best), IsStatus(c.best));
    EXPECT_EQ(best.score, 42.0);
    EXPECT_EQ(best.corners[2], (vl::pnt2<int32_t>(7, 8)));

    vl::pnt2<int32_t> corners[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    double score = 42.0;
    bool found = true;
    EXPECT_THAT(GetRefinderQuadrangleAndScore(c.frame, c.config, corners, score, found),
                IsStatus(c.best));
    EXPECT_EQ(score, 42.0);
    // found keeps its earlier true when the call fails.
    EXPECT_TRUE(found);
    EXPECT_EQ(corners[3], (vl::pnt2<int32_t>(4, 4)));
  }
}

TEST(RefinderResultConversion, OnlyFourVertexContoursConvert) {
  RefinderResult good;
  good.shape.form_type = FT_CONTOUR;
  good.shape.vertices.resize(4);
  for (int k = 0; k < 4; ++k) {
    good.shape.vertices[k].x = 10 * k;
    good.shape.vertices[k].y = -k;
  }
  good.score = 0.7;
  good.aspect_ratio = 1.5;
  FindQuadResult out;
  // Vertices are copied to corners in order; score and aspect ratio carry over.
  ASSERT_RAX_OK(ResultToFindQuadResult(good, &out));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out.corners[k], (vl::pnt2<int32_t>(10 * k, -k)));
  EXPECT_EQ(out.score, 0.7);
  EXPECT_EQ(out.aspect_ratio, 1.5);

  RefinderResult polyline = good;
  polyline.shape.form_type = FT_POLYLINE;
  RefinderResult three = good;
  three.shape.vertices.pop_back();
  for (const RefinderResult* bad : {&polyline, &three}) {
    FindQuadResult untouched;
    untouched.score = 9.0;
    // A polyline, or a contour with three vertices, is refused and the output keeps its earlier
    // score.
    EXPECT_THAT(ResultToFindQuadResult(*bad, &untouched), IsStatus(NOT_IMPLEMENTED));
    EXPECT_EQ(untouched.score, 9.0);

    std::vector<FindQuadResult> list(2);
    try {
      // The batch conversion throws on the bad second result. The list keeps its size of 2 and a
      // first score of 0, not 0.7, so the converted good result never reaches it.
      detail::ConvertRefinderResults({good, *bad}, &list);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Can't convert refinder result to FindQuadResult");
    }
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].score, 0.0);
  }
}

}  // namespace
