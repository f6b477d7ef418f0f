/*
 * Exercises ObliquenessDetector end to end. A JSON text gives it two angle factors and named
 * groups, each with a min_fields_count, and the constructor refuses bad settings with
 * invalid_argument or runtime_error. Process measures one gray image into a LineObliqueness
 * holding a type and an angle. ProcessField does the same measurement and stores the result under
 * a group and field name; GetFieldObliqueness reads it back and EstimateGroupObliqueness combines
 * a group's stored results. ClearGroups drops the stored measurements but keeps the groups and
 * settings, and group names are checked before anything is measured or looked up.
 */
#include "ocr/obliqueness_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "tests/support/memory_files.h"
#include "slant_images.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::ErrorOf;
using zv_test::Json;
using ocr_test::Strokes;
using vl::ocr::LineObliqueness;
using vl::ocr::ObliquenessDetector;
using zv_test::TestImage;

// Builds the detector's JSON text. min and max are pasted in unquoted, so callers can pass a
// fraction or a quoted string to reach the type errors; groups must already be JSON.
std::string Config(const std::string& min, const std::string& max, const std::string& groups) {
  return R"({"obliqueness-detector": {"settings": {"min_angle_factor": )" + min +
         R"(, "max_angle_factor": )" + max + R"(}}, "groups": )" + groups + "}";
}

// Every detector built here has group "page", which needs min_fields slanted fields before it
// reports a slant, and group "other", which needs one.
ObliquenessDetector Detector(int min, int max, int min_fields = 2) {
  const Json json(Config(std::to_string(min), std::to_string(max),
                         R"({"page": {"settings": {"min_fields_count": )" +
                             std::to_string(min_fields) + R"(}}, "other": {"settings": {"min_fields_count": 1}}})"));
  return ObliquenessDetector(json.Root());
}

// A type of 0 must come with an angle of exactly 0.0, whatever tolerance the caller passes.
void ExpectMeasure(const LineObliqueness& got, int type, double angle, double tolerance = 1e-12) {
  EXPECT_EQ(got.type, type);
  EXPECT_NEAR(got.angle, angle, tolerance);
  if (type == 0) {
    EXPECT_EQ(got.angle, 0.0);
  }
}

// ErrorOf yields the thrown message, and each bad config is also checked for its exception type.
// Missing nodes, wrong node types and factors out of range are invalid_argument; a group count
// below 1 is runtime_error.
TEST(ObliquenessDetector, ConfigurationErrors) {
  const std::string one_group = R"({"g": {"settings": {"min_fields_count": 1}}})";
  struct Case {
    const char* name;
    std::string json;
    const char* error;
    bool invalid_argument;
  };
  const Case kCases[] = {
      {"min factor 0", Config("0", "2", one_group), "Invalid obliqueness detector settings", true},
      {"max factor -1", Config("3", "-1", one_group), "Invalid obliqueness detector settings", true},
      {"min factor 4.5", Config("4.5", "2", one_group), "node not an int", true},
      {"max factor a string", Config("4", "\"2\"", one_group), "node not an int", true},
      {"no detector settings", R"({"groups": {}})", "node not an int", true},
      {"no groups", R"({"obliqueness-detector": {"settings": {"min_angle_factor": 1, "max_angle_factor": 1}}})",
       "non-object nodes has no key-childs", true},
      {"groups an array", Config("3", "2", "[]"), "non-object nodes has no key-childs", true},
      {"count 0", Config("3", "2", R"({"g": {"settings": {"min_fields_count": 0}}})"),
       "Failed to configure deshearer instance", false},
      {"second group's count negative",
       Config("3", "2", R"({"g": {"settings": {"min_fields_count": 1}}, "h": {"settings": {"min_fields_count": -2}}})"),
       "Failed to configure deshearer instance", false},
      {"count missing", Config("3", "2", R"({"g": {"settings": {}}})"), "node not an int", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Json json(c.json);
    EXPECT_EQ(ErrorOf([&] { ObliquenessDetector d(json.Root()); }), c.error);
    if (c.invalid_argument)
      EXPECT_THROW(ObliquenessDetector d(json.Root()), std::invalid_argument);
    else
      EXPECT_THROW(ObliquenessDetector d(json.Root()), std::runtime_error);
  }
  // An empty groups object is accepted, and factors of 1 and 1 pass the range check that refuses 0
  // and -1.
  const Json empty_groups(Config("1", "1", "{}"));
  const ObliquenessDetector d(empty_groups.Root());
  EXPECT_EQ(d.settings().min_angle_factor, 1);
  EXPECT_EQ(d.settings().max_angle_factor, 1);
}

TEST(ObliquenessDetector, MeasuresFlatAndSlantedImages) {
  // The stroke images lean one pixel per three rows, which gives about -0.32 rad.
  const double italic = -std::atan(1.0 / 3.0);
  struct Case {
    const char* name;
    TestImage image;
    int min, max;
    int type;
    double angle, tolerance;
  };
  // For an upright result on an image of height h the expected angle is atan2(0.5, h - 0.5): 0.785
  // rad for one row, 0.322 for two, and 0.091 for the six-row stroke image below.
  const Case kCases[] = {
      // Flat images spread nothing: row 0, the upright segment, wins; it
      // counts as a slant only when no row lies below the minimum.
      {"flat, one row", TestImage::Filled(TYP_UINT8, 8, 1, 1, 2, 90), 3, 2, 1,
       std::atan2(0.5, 0.5), 1e-12},
      {"flat, two rows", TestImage::Filled(TYP_UINT8, 8, 2, 1, 2, 90), 3, 2, 1,
       std::atan2(0.5, 1.5), 1e-12},
      {"flat, six rows", TestImage::Filled(TYP_UINT8, 8, 6, 1, 2, 90), 3, 2, 0, 0.0, 0.0},
      {"upright strokes", Strokes(TYP_UINT8, 120, 40, 12, 3, 0), 8, 2, 0, 0.0, 0.0},
      {"italic, 1 pixel per 3 rows", Strokes(TYP_UINT8, 120, 40, 12, 3, 3), 8, 2, 1, italic, 0.03},
      {"italic, single precision", Strokes(TYP_REAL32, 120, 40, 12, 3, 3), 8, 2, 1, italic, 0.03},
      // With the minimum factor at most the maximum every best row lies
      // below the no-slant limit.
      {"italic, min factor = max factor", Strokes(TYP_UINT8, 120, 40, 12, 3, 3), 2, 2, 0, 0.0, 0.0},
      // More rows asked for than the image has: nothing is searched and the
      // upright row stands, here above a no-slant limit of 0.
      {"italic, max factor above the height", Strokes(TYP_UINT8, 120, 6, 12, 3, 3), 7, 7, 1,
       std::atan2(0.5, 5.5), 1e-12},
  };
  // Each case builds its own detector, so only that case's factors apply.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectMeasure(Detector(c.min, c.max).Process(c.image.img), c.type, c.angle, c.tolerance);
  }
}

// Bad images are refused before any measurement: first a null pixel pointer, then more than one
// channel.
TEST(ObliquenessDetector, ImageErrors) {
  const ObliquenessDetector d = Detector(3, 2);
  const TestImage rgb = TestImage::Filled(TYP_UINT8, 8, 4, 3, 0, 1);
  RaxImg no_pixels = TestImage::Filled(TYP_UINT8, 8, 4, 1, 0, 1).img;
  no_pixels.pScan0 = nullptr;
  EXPECT_EQ(ErrorOf([&] { d.Process(no_pixels); }), "Invalid input field image");
  EXPECT_THROW(d.Process(no_pixels), std::invalid_argument);
  EXPECT_EQ(ErrorOf([&] { d.Process(rgb.img); }), "Only gray images are supported");
  EXPECT_THROW(d.Process(rgb.img), std::invalid_argument);
  // Without a column pair or without rows the library refuses a call.
  for (const int w : {0, 1}) {
    const TestImage narrow = TestImage::Filled(TYP_UINT8, w, 4, 1, 2, 1);
    // rfind from position 0 tests a prefix, because the library's failed-call message begins with
    // "Call of [" and goes on with details.
    EXPECT_EQ(ErrorOf([&] { d.Process(narrow.img); }).rfind("Call of [", 0), 0u) << w;
  }
  // A height of 0 fails inside the library as runtime_error, not as the invalid_argument of the
  // checks above.
  const TestImage flat = TestImage::Filled(TYP_UINT8, 8, 0, 1, 2, 1);
  EXPECT_THROW(d.Process(flat.img), std::runtime_error);
  // Two columns are enough.
  ExpectMeasure(d.Process(TestImage::Filled(TYP_UINT8, 2, 1, 1, 0, 1).img), 1,
                std::atan2(0.5, 0.5));
}

TEST(ObliquenessDetector, GroupsKeepTheLastMeasurementOfEachField) {
  ObliquenessDetector d = Detector(3, 2, /*min_fields=*/2);
  const TestImage one_row = TestImage::Filled(TYP_UINT8, 8, 1, 1, 0, 7);
  const TestImage two_rows = TestImage::Filled(TYP_UINT8, 8, 2, 1, 0, 7);
  const TestImage six_rows = TestImage::Filled(TYP_UINT8, 8, 6, 1, 0, 7);
  // The fill value 7 does not change the angles: these are the same atan2(0.5, h - 0.5) values as
  // for the flat images filled with 90.
  const double a1 = std::atan2(0.5, 0.5), a2 = std::atan2(0.5, 1.5);

  ExpectMeasure(d.ProcessField("page", "surname", one_row.img), 1, a1);
  ExpectMeasure(d.ProcessField("page", "name", six_rows.img), 0, 0.0);
  // One slanted field of the two needed.
  ExpectMeasure(d.EstimateGroupObliqueness("page"), 0, 0.0);
  ExpectMeasure(d.ProcessField("page", "patronymic", two_rows.img), 1, a2);
  // The group angle is the mean of the slanted fields only, so the upright name is left out.
  ExpectMeasure(d.EstimateGroupObliqueness("page"), 1, (a1 + a2) / 2);
  // Groups do not mix.
  ExpectMeasure(d.EstimateGroupObliqueness("other"), 0, 0.0);

  // Measuring again replaces the field's result.
  ExpectMeasure(d.ProcessField("page", "surname", six_rows.img), 0, 0.0);
  ExpectMeasure(d.GetFieldObliqueness("page", "surname"), 0, 0.0);
  // After surname turned upright only patronymic is slanted, one short of the two needed.
  ExpectMeasure(d.EstimateGroupObliqueness("page"), 0, 0.0);
  ExpectMeasure(d.ProcessField("page", "name", two_rows.img), 1, a2);
  // name and patronymic now both hold a2, so their mean is a2.
  ExpectMeasure(d.EstimateGroupObliqueness("page"), 1, a2);

  // A failed measurement stores nothing.
  const TestImage rgb = TestImage::Filled(TYP_UINT8, 8, 2, 3, 0, 1);
  EXPECT_THROW(d.ProcessField("page", "date", rgb.img), std::invalid_argument);
  // The ProcessField that threw left no entry, so the lookup fails as a missing key.
  EXPECT_THROW(d.GetFieldObliqueness("page", "date"), std::out_of_range);

  // A new document: nothing measured before counts, the groups remain.
  d.ClearGroups();
  EXPECT_EQ(ErrorOf([&] { d.GetFieldObliqueness("page", "name"); }), "invalid map<K, T> key");
  ExpectMeasure(d.EstimateGroupObliqueness("page"), 0, 0.0);
  // "other" needs only one slanted field, so a single one-row image sets the group to a1.
  ExpectMeasure(d.ProcessField("other", "x", one_row.img), 1, a1);
  ExpectMeasure(d.EstimateGroupObliqueness("other"), 1, a1);
  EXPECT_EQ(d.settings().min_angle_factor, 3);
  EXPECT_EQ(d.settings().max_angle_factor, 2);
}

TEST(ObliquenessDetector, UnknownGroupsAndFields) {
  ObliquenessDetector d = Detector(3, 2);
  const TestImage img = TestImage::Filled(TYP_UINT8, 8, 2, 1, 0, 7);
  // The message quotes the unknown group name.
  const std::string group_error = "Group name 'page3' not found!";
  EXPECT_EQ(ErrorOf([&] { d.CheckGroup("page3"); }), group_error);
  EXPECT_EQ(ErrorOf([&] { d.ProcessField("page3", "x", img.img); }), group_error);
  EXPECT_EQ(ErrorOf([&] { d.EstimateGroupObliqueness("page3"); }), group_error);
  // The group is checked before the field.
  EXPECT_EQ(ErrorOf([&] { d.GetFieldObliqueness("page3", "x"); }), group_error);
  EXPECT_THROW(d.GetFieldObliqueness("page3", "x"), std::runtime_error);
  // A known group with an unmeasured field throws std::out_of_range; the message is the standard
  // library's own.
  EXPECT_EQ(ErrorOf([&] { d.GetFieldObliqueness("page", "x"); }), "invalid map<K, T> key");
  EXPECT_THROW(d.GetFieldObliqueness("page", "x"), std::out_of_range);
  EXPECT_NO_THROW(d.CheckGroup("page"));
  // A field measured in one group is unknown in another.
  d.ProcessField("page", "x", img.img);
  // Stored results are keyed by group and field together.
  EXPECT_THROW(d.GetFieldObliqueness("other", "x"), std::out_of_range);
}

}  // namespace
