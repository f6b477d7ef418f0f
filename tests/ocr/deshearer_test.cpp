/*
 * Tests the deshearer engines and the registry that builds them by type name from JSON, either
 * inline or from a file in memory. The "dummy" engine reports no lean for any image. The "common"
 * engine measures the lean of stroke images and returns a type and a skew angle. Configuration and
 * image errors are checked by exact message and exception type through ErrorOf.
 * ComputeDirectionVariances is compared with ComputeHoughRowVariances on the same pair of Fast
 * Hough images, limited to the rows under its maximum.
 */
#include "ocr/deshearer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/hough/hough.h"
#include "image/hough/hough_variance.h"
#include "tests/support/memory_files.h"
#include "slant_images.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using ocr_test::Strokes;
using vl::ocr::tr::CommonDeshearerEngine;
using vl::ocr::tr::ComputeDirectionVariances;
using vl::ocr::tr::CreateDeshearerEngine;
using vl::ocr::tr::CreateDeshearerEngineFromFile;
using vl::ocr::tr::DeshearerEngine;
using vl::ocr::tr::DeshearerEngineRegistry;
using vl::ocr::tr::LineShearness;
using zv_test::TestImage;

// Builds a common engine from inline JSON. std::to_string writes six decimals, so the thresholds
// used here survive the round trip.
std::unique_ptr<DeshearerEngine> Common(double min, double max) {
  const Json json("{\"type\": \"common\", \"settings\": {\"max_angle_threshold\": " +
                  std::to_string(max) + ", \"min_angle_threshold\": " + std::to_string(min) +
                  "}}");
  return CreateDeshearerEngine(json.Root(), Files({}));
}

TEST(DeshearerRegistry, BothTypesComeOutByName) {
  const auto& map = DeshearerEngineRegistry::Instance();
  EXPECT_EQ(map.count("common"), 1u);
  EXPECT_EQ(map.count("dummy"), 1u);

  const Json dummy(R"({"type": "dummy"})");
  EXPECT_EQ(CreateDeshearerEngine(dummy.Root(), Files({}))->Type(), "dummy");

  // The same common engine is read from a configuration file held in memory, and its thresholds
  // come back as written.
  const auto from_file = CreateDeshearerEngineFromFile(Files(
      {{"cfg/deshear.json",
        R"({"type": "common", "settings": {"max_angle_threshold": 0.5, "min_angle_threshold": 0.25}})"}},
      "cfg/deshear.json"));
  ASSERT_EQ(from_file->Type(), "common");
  const auto& common = dynamic_cast<const CommonDeshearerEngine&>(*from_file);
  EXPECT_EQ(common.max_angle_threshold(), 0.5);
  EXPECT_EQ(common.min_angle_threshold(), 0.25);

  // The default prototypes come back after a name was taken over.
  vl::ocr::tr::RegisterCommonDeshearerEngine();
  vl::ocr::tr::RegisterDummyDeshearerEngine();
  EXPECT_EQ(DeshearerEngineRegistry::Instance().at("dummy")->Type(), "dummy");
  EXPECT_EQ(DeshearerEngineRegistry::Instance().at("common")->Type(), "common");
}

TEST(DeshearerRegistry, ConfigurationErrors) {
  struct Case {
    const char* json;
    const char* error;
  };
  // A missing type fails as a node that is not a string. Missing or textual thresholds fail as a
  // node that is not a double. Range errors carry the deshearer's own messages.
  const Case kCases[] = {
      {R"({"type": "slanted"})", "DeshearerEngine slanted is not registered"},
      {R"({"settings": {}})", "node not a string"},
      {R"({"type": "common"})", "node not a double"},
      {R"({"type": "common", "settings": {"min_angle_threshold": 0.1}})", "node not a double"},
      {R"({"type": "common", "settings": {"max_angle_threshold": 0.1}})", "node not a double"},
      {R"({"type": "common", "settings": {"max_angle_threshold": 0.5, "min_angle_threshold": "0.1"}})",
       "node not a double"},
      // The maximum is read before the minimum is checked.
      {R"({"type": "common", "settings": {"max_angle_threshold": "x", "min_angle_threshold": 1.5}})",
       "node not a double"},
      {R"({"type": "common", "settings": {"max_angle_threshold": 0.5, "min_angle_threshold": 1.5}})",
       "DESHEARER: Invalid min angle threshold argument"},
      {R"({"type": "common", "settings": {"max_angle_threshold": 0.5, "min_angle_threshold": -0.01}})",
       "DESHEARER: Invalid min angle threshold argument"},
      {R"({"type": "common", "settings": {"max_angle_threshold": -0.1, "min_angle_threshold": 0.5}})",
       "DESHEARER: Invalid max angle threshold argument"},
      // The minimum is checked before the maximum.
      {R"({"type": "common", "settings": {"max_angle_threshold": 2, "min_angle_threshold": 3}})",
       "DESHEARER: Invalid min angle threshold argument"},
      {R"({"type": "common", "settings": {"max_angle_threshold": 1.01, "min_angle_threshold": 1}})",
       "DESHEARER: Invalid max angle threshold argument"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    const Json json(c.json);
    // ErrorOf runs the call and returns the message it throws.
    EXPECT_EQ(ErrorOf([&] { CreateDeshearerEngine(json.Root(), Files({})); }), c.error);
  }
  // Bounds are inclusive, integers are numbers, and the minimum may exceed
  // the maximum.
  const Json fine(
      R"({"type": "common", "settings": {"max_angle_threshold": 0, "min_angle_threshold": 1}})");
  // ErrorOf yields "(no error)" when nothing is thrown. Here 0 and 1 both pass, so both ends of
  // the range are accepted.
  EXPECT_EQ(ErrorOf([&] { CreateDeshearerEngine(fine.Root(), Files({})); }), "(no error)");
}

TEST(DummyDeshearer, FindsNoLeanEvenInAnInvalidDescriptor) {
  const Json json(R"({"type": "dummy", "settings": {"anything": [1, 2]}})");
  const auto dummy = CreateDeshearerEngine(json.Root(), Files({}));
  // The value-initialised descriptor has no pixel pointer either; the dummy must give its answer
  // without reading the image.
  RaxImg invalid{};
  invalid.width = 10;
  invalid.height = 5;
  invalid.channels = 3;
  invalid.depth = 3;  // names no element type
  const TestImage strokes = Strokes(TYP_UINT8, 60, 24, 8, 2, 3);
  for (const RaxImg* img : {static_cast<const RaxImg*>(&invalid), &strokes.img}) {
    const LineShearness s = dummy->Process(*img);
    EXPECT_EQ(s.type, 0);
    EXPECT_EQ(s.skew, 0.0);
  }
}

TEST(CommonDeshearer, MeasuresTheLeanOfStrokes) {
  struct Case {
    const char* name;
    int type, width, height, rows_per_pixel;
    double min, max;
    int want_type;
    double want_skew, tolerance;
  };
  // A sideways shift of one pixel per three rows leans by atan(1/3), about 0.32 radians, and is
  // expected with a negative sign.
  const double italic = -std::atan(1.0 / 3.0);
  const Case kCases[] = {
      {"upright strokes", TYP_UINT8, 240, 48, 0, 0.05, 0.5, 0, 0.0, 0.0},
      {"italic, 1 pixel per 3 rows", TYP_UINT8, 240, 48, 3, 0.05, 0.5, 1, italic, 0.035},
      {"italic, 16-bit", TYP_UINT16, 240, 48, 3, 0.05, 0.5, 1, italic, 0.035},
      {"italic, single precision", TYP_REAL32, 240, 48, 3, 0.05, 0.5, 1, italic, 0.035},
      {"italic, odd width", TYP_UINT8, 241, 30, 3, 0.05, 0.5, 1, italic, 0.05},
      // The lean lies beyond the rows searched: the best row is below the
      // minimum.
      {"italic, search cut short", TYP_UINT8, 240, 48, 3, 0.1, 0.1, 0, 0.0, 0.0},
      // No row is computed: every spread is 0, the first row wins.
      {"max 0, min 0.5", TYP_UINT8, 240, 48, 3, 0.5, 0.0, 0, 0.0, 0.0},
      {"max 0, min 0", TYP_UINT8, 240, 48, 3, 0.0, 0.0, 1, 0.0, 0.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // rows_per_pixel 0 gives upright strokes; 3 shifts the strokes by one pixel every three rows.
    const TestImage line = Strokes(c.type, c.width, c.height, 12, 3, c.rows_per_pixel);
    const LineShearness s = Common(c.min, c.max)->Process(line.img);
    EXPECT_EQ(s.type, c.want_type);
    EXPECT_NEAR(s.skew, c.want_skew, c.tolerance);
    // Type 0 means no lean was accepted, and the skew must then be exactly 0.
    if (c.want_type == 0) {
      EXPECT_EQ(s.skew, 0.0);
    }
    EXPECT_TRUE(line.PaddingUntouched());
  }
}

TEST(CommonDeshearer, ImageErrors) {
  const TestImage rgb = TestImage::Filled(TYP_UINT8, 40, 10, 3, 0, 200);
  RaxImg no_pixels = Strokes(TYP_UINT8, 40, 10, 8, 2, 0).img;
  no_pixels.pScan0 = nullptr;
  const auto engine = Common(0.1, 0.5);
  EXPECT_EQ(ErrorOf([&] { engine->Process(no_pixels); }), "DESHEARER: Invalid input field image");
  EXPECT_EQ(ErrorOf([&] { engine->Process(rgb.img); }),
            "DESHEARER: Only gray images are supported");
  // The gray-only refusal is thrown as std::invalid_argument.
  EXPECT_THROW(engine->Process(rgb.img), std::invalid_argument);

  // Lines too small for a column pair after halving, or without rows, end
  // in a runtime error and never read outside an image.
  struct Small {
    int width, height;
  };
  // Each size must throw std::runtime_error, with a message that is either a failed-call report or
  // the scaling failure.
  for (const Small s : {Small{0, 0}, Small{1, 8}, Small{2, 8}, Small{3, 8}, Small{40, 0}}) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const TestImage tiny = TestImage::Filled(TYP_UINT8, s.width, s.height, 1, 2, 9);
    EXPECT_THROW(engine->Process(tiny.img), std::runtime_error);
    const std::string error = ErrorOf([&] { engine->Process(tiny.img); });
    EXPECT_TRUE(error.rfind("Call of [", 0) == 0 ||
                error == "DESHEARER: Failed to scale image!")
        << error;
  }
  // Four pixels leave one column pair and are measured.
  const TestImage four = TestImage::Filled(TYP_UINT8, 4, 8, 1, 2, 9);
  // A width of 4 is the smallest that is measured without an error.
  EXPECT_NO_THROW(engine->Process(four.img));
  // A one-bit line cannot be scaled.
  TestImage bits = TestImage::Filled(TYP_UINT1, 40, 8, 1, 0, 0);
  // A one-bit line is refused at the scaling step.
  EXPECT_EQ(ErrorOf([&] { engine->Process(bits.img); }), "DESHEARER: Failed to scale image!");
}

TEST(ComputeDirectionVariances, RowsBelowTheMaximumOnly) {
  const TestImage drv = TestImage::Random(TYP_UINT8, 30, 10, 1, 0, 5);
  const TestImage ones = TestImage::Filled(TYP_UINT8, 30, 10, 1, 0, 1);
  // hough and denom are 40 wide for a 30-wide source. denom is the same transform of an all-ones
  // image.
  TestImage hough = TestImage::Filled(TYP_UINT16, 40, 10, 1, 0, 0);
  TestImage denom = TestImage::Filled(TYP_UINT16, 40, 10, 1, 4, 0);
  ASSERT_RAX_OK(FastHoughTransform(&hough.img, &drv.img, ARO_0_45));
  ASSERT_RAX_OK(FastHoughTransform(&denom.img, &ones.img, ARO_0_45));
  std::vector<float> all(10);
  // The variances of all 10 rows are the reference for every maximum.
  ASSERT_RAX_OK(ComputeHoughRowVariances(all.data(), 10, &hough.img, &denom.img));

  for (const double max : {0.0, 0.09, 0.1, 0.35, 0.99, 1.0}) {
    SCOPED_TRACE(max);
    const std::vector<float> var = ComputeDirectionVariances(hough.img, denom.img, max);
    ASSERT_EQ(var.size(), 10u);
    // The rows computed are the integer part of 10 × max: 0.09 gives none, 0.35 gives 3, and 1.0
    // gives all 10. The remaining rows must be exactly 0.
    const int rows = static_cast<int>(10 * max);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(var[r], r < rows ? all[r] : 0.0f) << "row " << r;
  }

  // This image has one row fewer than hough, so the pair is rejected.
  const TestImage other = TestImage::Filled(TYP_UINT16, 40, 9, 1, 0, 0);
  EXPECT_EQ(ErrorOf([&] { ComputeDirectionVariances(hough.img, other.img, 0.5); }),
            "DESHEARER: inconsistent image prototypes");
  EXPECT_THROW(ComputeDirectionVariances(hough.img, other.img, 0.5), std::invalid_argument);
  // Both pointers are removed while the sizes still match, so the line pointer check is what
  // fails.
  RaxImg no_rows = hough.img, no_rows_denom = denom.img;
  no_rows.pScan0 = nullptr;
  no_rows_denom.pScan0 = nullptr;
  EXPECT_EQ(ErrorOf([&] { ComputeDirectionVariances(no_rows, no_rows_denom, 0.5); }),
            "DESHEARER: Invalid image line pointer");
}

}  // namespace
