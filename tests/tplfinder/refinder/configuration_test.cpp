/*
 * Tests how the refinder Configuration is read from JSON text, from a folder on disk and from an
 * in-memory zip archive. Each table case reads into Preset(), a record with every field away from
 * its default. It applies the case's edit to a second preset to form the expectation, then
 * compares the two through Describe(), so a field the read skipped or overwrote shows in the diff.
 * The cases fix three behaviours: a read returns 0 or −1, it prints one prefixed message on
 * failure, and it keeps every key written before the failing one. Syntax errors and missing files
 * throw instead.
 */
#include "tplfinder/refinder/refinder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/support/zip_bundle.h"

namespace {

using vl::refinder::Configuration;
using vl::refinder::FT_CONTOUR;
using vl::refinder::FT_POLYLINE;
using vl::refinder::FT_SET;
using vl::refinder::RefinderForm;
using zv_test::BuildZip;

// Every field in one text, so a mismatch shows which field differs.
std::string Describe(const Configuration& c) {
  // Comparing two of these strings gives a readable diff; the 8-bit counters go through int so
  // they print as numbers, not characters.
  std::ostringstream s;
  s << "variants_per_form=" << int(c.variants_per_form)
    << " variants_per_result=" << int(c.variants_per_result)
    << " scaled_image_width=" << c.scaled_image_width << " details='" << c.details << "'\n";
  // Each form prints its type, child count, name and every pin, so a pin list that was replaced,
  // dropped or partly read differs in the text.
  for (const RefinderForm& f : c.forms) {
    s << "form type=" << f.form_type << " children=" << f.children.size() << " name='" << f.name
      << "' pins:";
    for (const auto& p : f.pins) s << " (" << p.x << "," << p.y << "," << p.w << "," << p.h << ")";
    s << "\n";
  }
  s << "gradient_threshold=" << int(c.gradient_threshold) << " vehicle=" << c.vehicle
    << " use_components=" << c.use_components << " lines_count=" << c.lines_count << "\n";
  s << "use_bogus_lines=" << c.use_bogus_lines
    << " predefined_orientation=" << c.predefined_orientation
    << " focal_length=" << c.focal_length << " corner_threshold=" << c.corner_threshold
    << " ratio_threshold=" << c.ratio_threshold << " angle_threshold=" << c.angle_threshold
    << " expected_size:";
  for (const auto& e : c.expected_size) s << " " << e.first << "x" << e.second;
  return s.str();
}

// A configuration with every field away from its default, so a field that
// a read leaves alone is seen as unchanged.
Configuration Preset() {
  // A failed read of forms or expected_size must leave the one polyline form and the single 5x6
  // size in place.
  Configuration c;
  c.variants_per_form = 9;
  c.variants_per_result = 8;
  c.scaled_image_width = 123;
  c.details = "old";
  RefinderForm form;
  form.form_type = FT_POLYLINE;
  form.pins.push_back({0.5, 0.25, 0.125, 1.0});
  c.forms.push_back(form);
  c.gradient_threshold = 7;
  c.vehicle = true;
  c.use_components = true;
  c.lines_count = 6;
  c.use_bogus_lines = true;
  c.predefined_orientation = true;
  c.focal_length = 1.5;
  c.corner_threshold = 2.5;
  c.ratio_threshold = 3.5;
  c.angle_threshold = 4.5;
  c.expected_size = {{5, 6}};
  return c;
}

// The first pin has five numbers and is read as its first four (see SetGeneral); the second form
// has an empty pin list.
const char kGeneral[] =
    R"("general": {"variants_per_form": 3, "variants_per_result": 4, "scaled_image_width": 400,
                   "details": "d", "forms": [{"form_type": "contour", "pins": [[0, 0.1, 0.2, 0.3, 9],
                   [1, 2, 3, 4]]}, {"form_type": "set", "pins": []}]})";
const char kDetection[] =
    R"("line_detection": {"gradient_threshold": 30, "vehicle": false, "use_components": false,
                          "lines_count": 2})";
const char kSelector[] =
    R"("selector": {"angle_threshold": 0.1, "corner_threshold": 2, "ratio_threshold": 0.3,
                    "focal_length": 1.2, "expected_size": [856, 540]})";

void SetGeneral(Configuration& c) {
  c.variants_per_form = 3;
  c.variants_per_result = 4;
  c.scaled_image_width = 400;
  c.details = "d";
  c.forms.assign(2, RefinderForm());
  c.forms[0].form_type = FT_CONTOUR;
  c.forms[0].pins = {{0, 0.1, 0.2, 0.3}, {1, 2, 3, 4}};
  c.forms[1].form_type = FT_SET;
}
void SetDetection(Configuration& c) {
  c.gradient_threshold = 30;
  c.vehicle = false;
  c.use_components = false;
  c.lines_count = 2;
}
// Gives the expected effect of kSelector and Selector(). use_bogus_lines and
// predefined_orientation become false when their keys are absent. A three-number expected_size
// such as [856, 540, 7] is read as the single pair 856x540.
void SetSelector(Configuration& c) {
  c.angle_threshold = 0.1;
  c.corner_threshold = 2;
  c.ratio_threshold = 0.3;
  c.focal_length = 1.2;
  c.expected_size = {{856, 540}};
  c.use_bogus_lines = false;
  c.predefined_orientation = false;
}
// Builds a selector section with its four numbers fixed; rest supplies expected_size and any
// optional keys.
std::string Selector(const std::string& rest) {
  return R"({"selector": {"angle_threshold": 0.1, "corner_threshold": 2, "ratio_threshold": 0.3,
                          "focal_length": 1.2, )" +
         rest + "}}";
}
std::string Form(const std::string& type) {
  return R"({"general": {"variants_per_form": 3, "variants_per_result": 4, "scaled_image_width": 400,
               "details": "d", "forms": [{"form_type": ")" +
         type + R"(", "pins": [[1, 2, 3, 4]]}]}})";
}
// In the cases below, only the exact lowercase "set" and "polyline" select FT_SET and FT_POLYLINE.
// "Set", "polylines", an empty string and both spellings of contour all give FT_CONTOUR.
void SetForm(Configuration& c, int type) {
  c.variants_per_form = 3;
  c.variants_per_result = 4;
  c.scaled_image_width = 400;
  c.details = "d";
  c.forms.assign(1, RefinderForm());
  c.forms[0].form_type = type;
  c.forms[0].pins = {{1, 2, 3, 4}};
}

struct Case {
  const char* name;
  std::string json;
  int status;
  const char* error;              // what follows the message prefix on stderr; null: nothing
  void (*edit)(Configuration&);   // the expected change to the preset
};

const char kPrefix[] = "Failed to read refinder config: ";

// Keys are read in a fixed order, and a failure stops the read at that key, so each failing case's
// edit lists exactly the fields written before it. Text that is not an object, or that has no
// known section, reads as success and changes nothing.
const Case kCases[] = {
    {"empty object", "{}", 0, nullptr, [](Configuration&) {}},
    {"not an object", "[1, 2]", 0, nullptr, [](Configuration&) {}},
    {"unknown sections", R"({"other": 1})", 0, nullptr, [](Configuration&) {}},
    {"all sections", std::string("{") + kGeneral + "," + kDetection + "," + kSelector + "}", 0,
     nullptr,
     [](Configuration& c) {
       SetGeneral(c);
       SetDetection(c);
       SetSelector(c);
     }},
    {"general without forms",
     R"({"general": {"variants_per_form": 3, "variants_per_result": 4, "scaled_image_width": 400,
                     "details": "d"}})",
     -1, "scalar nodes has no length",
     [](Configuration& c) {
       // A missing forms key fails as a scalar with no length; the four keys before it stay
       // written and the preset polyline form is kept.
       c.variants_per_form = 3;
       c.variants_per_result = 4;
       c.scaled_image_width = 400;
       c.details = "d";
     }},
    {"low bits kept",
     R"({"general": {"variants_per_form": 257, "variants_per_result": 300,
                     "scaled_image_width": 70000, "details": "", "forms": []},
         "line_detection": {"gradient_threshold": -1, "vehicle": true, "use_components": true,
                            "lines_count": -4}})",
     0, nullptr,
     [](Configuration& c) {
       // Numbers are cut to the field width: 257 − 256 = 1, 300 − 256 = 44, 70000 − 65536 = 4464,
       // and −1 becomes 255, while lines_count keeps −4. An empty forms list clears the preset
       // form. vehicle and use_components need no edit because the preset already has them true.
       c.variants_per_form = 1;
       c.variants_per_result = 44;
       c.scaled_image_width = 4464;
       c.details = "";
       c.forms.clear();
       c.gradient_threshold = 255;
       c.lines_count = -4;
     }},
    {"form type contour", Form("contour"), 0, nullptr, [](Configuration& c) { SetForm(c, FT_CONTOUR); }},
    {"form type Contour", Form("Contour"), 0, nullptr, [](Configuration& c) { SetForm(c, FT_CONTOUR); }},
    {"form type set", Form("set"), 0, nullptr, [](Configuration& c) { SetForm(c, FT_SET); }},
    {"form type Set", Form("Set"), 0, nullptr, [](Configuration& c) { SetForm(c, FT_CONTOUR); }},
    {"form type polyline", Form("polyline"), 0, nullptr, [](Configuration& c) { SetForm(c, FT_POLYLINE); }},
    {"form type polylines", Form("polylines"), 0, nullptr, [](Configuration& c) { SetForm(c, FT_CONTOUR); }},
    {"form type empty", Form(""), 0, nullptr, [](Configuration& c) { SetForm(c, FT_CONTOUR); }},
    {"pin of three numbers: forms kept",
     R"({"general": {"variants_per_form": 3, "variants_per_result": 4, "scaled_image_width": 400,
                     "details": "d", "forms": [{"form_type": "contour", "pins": [[1, 2, 3, 4]]},
                                               {"form_type": "contour", "pins": [[1, 2, 3]]}]}})",
     -1, "incorrect index",
     [](Configuration& c) {
       // The first form is valid, yet the short pin in the second leaves the preset form list in
       // place, so forms are stored only once all of them have been read.
       c.variants_per_form = 3;
       c.variants_per_result = 4;
       c.scaled_image_width = 400;
       c.details = "d";
     }},
    {"pin of strings",
     R"({"general": {"variants_per_form": 3, "variants_per_result": 4, "scaled_image_width": 400,
                     "details": "d", "forms": [{"form_type": "set", "pins": [["1", 2, 3, 4]]}]}})",
     -1, "node not a double",
     [](Configuration& c) {
       // A string inside a pin fails as a non-double and again keeps the preset forms.
       c.variants_per_form = 3;
       c.variants_per_result = 4;
       c.scaled_image_width = 400;
       c.details = "d";
     }},
    {"integer with a fraction",
     R"({"line_detection": {"gradient_threshold": 2.5, "vehicle": false, "use_components": false,
                            "lines_count": 2}})",
     -1, "node not an int", [](Configuration&) {}},
    {"boolean as a number",
     R"({"line_detection": {"gradient_threshold": 30, "vehicle": 1, "use_components": false,
                            "lines_count": 2}})",
     -1, "node not a boolean", [](Configuration& c) { c.gradient_threshold = 30; }},
    {"missing lines_count",
     R"({"line_detection": {"gradient_threshold": 30, "vehicle": false, "use_components": false}})",
     -1, "node not an int",
     [](Configuration& c) {
       // A missing key is reported the same way as a value of the wrong kind.
       c.gradient_threshold = 30;
       c.vehicle = false;
       c.use_components = false;
     }},
    {"details as a number",
     R"({"general": {"variants_per_form": 3, "variants_per_result": 4, "scaled_image_width": 400,
                     "details": 5, "forms": []}})",
     -1, "node not a string",
     [](Configuration& c) {
       // details keeps the preset "old", while the three numbers before it are written.
       c.variants_per_form = 3;
       c.variants_per_result = 4;
       c.scaled_image_width = 400;
     }},
    {"one expected size", Selector(R"("expected_size": [856, 540, 7])"), 0, nullptr, SetSelector},
    {"expected sizes",
     Selector(R"("expected_size": [[856, 540], [1250, 880]], "use_bogus_lines": true,
                 "predefined_orientation": true)"),
     0, nullptr,
     [](Configuration& c) {
       SetSelector(c);
       c.expected_size = {{856, 540}, {1250, 880}};
       c.use_bogus_lines = true;
       c.predefined_orientation = true;
     }},
    {"expected size empty: sizes kept", Selector(R"("expected_size": [])"), -1,
     "incorrect index",
     [](Configuration& c) {
       // An empty list fails with "incorrect index" after the four selector numbers are written.
       // The preset size and both preset booleans stay, since those booleans are read after
       // expected_size.
       SetSelector(c);
       c.expected_size = {{5, 6}};
       c.use_bogus_lines = true;
       c.predefined_orientation = true;
     }},
    {"expected size with fractions", Selector(R"("expected_size": [85.6, 54])"), -1,
     "node not an int",
     [](Configuration& c) {
       SetSelector(c);
       c.expected_size = {{5, 6}};
       c.use_bogus_lines = true;
       c.predefined_orientation = true;
     }},
    {"expected size pair too short", Selector(R"("expected_size": [[856, 540], [1]])"), -1,
     "incorrect index",
     [](Configuration& c) {
       // The valid first pair is not kept: the whole size list stays as it was in the preset.
       SetSelector(c);
       c.expected_size = {{5, 6}};
       c.use_bogus_lines = true;
       c.predefined_orientation = true;
     }},
    {"expected size after a pair is a number",
     Selector(R"("expected_size": [[856, 540], 1])"), -1, "scalar nodes has no length",
     [](Configuration& c) {
       // A leading pair makes this a list of pairs, so the later bare number fails on its length.
       SetSelector(c);
       c.expected_size = {{5, 6}};
       c.use_bogus_lines = true;
       c.predefined_orientation = true;
     }},
    {"use_bogus_lines not a boolean",
     Selector(R"("expected_size": [1, 2], "use_bogus_lines": "yes")"), -1, "node not a boolean",
     [](Configuration& c) {
       // The string fails as a non-boolean. The expected record has use_bogus_lines false, from
       // SetSelector, while predefined_orientation, which is read later, keeps the preset true.
       SetSelector(c);
       c.expected_size = {{1, 2}};
       c.predefined_orientation = true;
     }},
    {"focal length as a string",
     R"({"selector": {"angle_threshold": 1, "corner_threshold": 2, "ratio_threshold": 3,
                      "focal_length": "x", "expected_size": [1, 2]}})",
     -1, "node not a double",
     [](Configuration& c) {
       // The three thresholds before focal_length are written; focal_length and everything after
       // it keep the preset values.
       c.angle_threshold = 1;
       c.corner_threshold = 2;
       c.ratio_threshold = 3;
     }},
};

TEST(RefinderConfiguration, ReadsSectionsKeyByKey) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Configuration actual = Preset();
    Configuration expected = Preset();
    c.edit(expected);
    // Capturing around this one read lets the comparison below see exactly what the read printed.
    testing::internal::CaptureStderr();
    const int status = actual.ReadFromString(c.json);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    // A failure prints the prefix and the case's text with no trailing newline; success prints
    // nothing.
    EXPECT_EQ(err, c.error ? std::string(kPrefix) + c.error : std::string());
    EXPECT_EQ(Describe(actual), Describe(expected));
  }
}

TEST(RefinderConfiguration, DefaultsAndWholeCopies) {
  const Configuration fresh;
  EXPECT_EQ(fresh.scaled_image_width, 320);
  EXPECT_EQ(fresh.variants_per_form, 0);
  EXPECT_TRUE(fresh.forms.empty() && fresh.expected_size.empty());
  EXPECT_FALSE(fresh.vehicle || fresh.use_components || fresh.use_bogus_lines ||
               fresh.predefined_orientation);
  EXPECT_EQ(fresh.lines_count, 0);

  const Configuration preset = Preset();
  Configuration copy(preset);
  EXPECT_EQ(Describe(copy), Describe(preset));
  Configuration assigned;
  assigned = preset;
  EXPECT_EQ(Describe(assigned), Describe(preset));
}

TEST(RefinderConfiguration, SyntaxErrorIsTheParsersAndChangesNothing) {
  // Malformed JSON, empty text included, throws std::invalid_argument before any field is written
  // and without printing the refinder message.
  for (const char* text : {"", "{", R"({"general": })", "not json"}) {
    SCOPED_TRACE(text);
    Configuration config = Preset();
    testing::internal::CaptureStderr();
    EXPECT_THROW(config.ReadFromString(text), std::invalid_argument);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Describe(config), Describe(Preset()));
  }
}

// The file holds only general and line_detection, so the selector fields of a file read keep their
// defaults.
const std::string kFileText = std::string("{") + kGeneral + "," + kDetection + "}";

// Starts from a default record, not the preset, because the file tests read into fresh
// Configurations.
Configuration ExpectedFromFile() {
  Configuration c;
  SetGeneral(c);
  SetDetection(c);
  return c;
}

TEST(RefinderConfiguration, ReadsFromAFolder) {
  // mkdir's result is not checked, so a folder that already exists is reused.
  const std::string folder = ::testing::TempDir() + "refinder_config_test";
  mkdir(folder.c_str(), 0700);
  std::ofstream(folder + "/refinder.json") << kFileText;
  auto loader = std::make_shared<vl::utils::FileLoader>();
  const vl::utils::FilePath root(loader, folder);

  Configuration config;
  EXPECT_EQ(config.ReadFromFile(JoinFilePath(root, "refinder.json")), 0);
  EXPECT_EQ(Describe(config), Describe(ExpectedFromFile()));

  Configuration untouched;
  // A missing file and a path with no loader both throw std::runtime_error rather than returning
  // −1, and the record keeps its defaults.
  EXPECT_THROW(untouched.ReadFromFile(JoinFilePath(root, "absent.json")), std::runtime_error);
  EXPECT_THROW(untouched.ReadFromFile(vl::utils::FilePath(
                   std::shared_ptr<const vl::utils::AbstractFileLoader>(), "refinder.json")),
               std::runtime_error);
  EXPECT_EQ(Describe(untouched), Describe(Configuration()));
  std::remove((folder + "/refinder.json").c_str());
}

TEST(RefinderConfiguration, ReadsFromAZipAndPassesItsStatus) {
  // Builds the archive in memory with two files under mrz/: a good one and one whose general
  // section is empty.
  const std::string bytes =
      BuildZip({{"mrz/refinder.json", kFileText}, {"mrz/bad.json", R"({"general": {}})"}});
  auto loader = std::make_shared<vl::utils::ZipFileLoader>(bytes.data(), bytes.size(), "");
  const vl::utils::FilePath folder(loader, "mrz");

  Configuration config;
  EXPECT_EQ(config.ReadFromFile(JoinFilePath(folder, "refinder.json")), 0);
  EXPECT_EQ(Describe(config), Describe(ExpectedFromFile()));

  testing::internal::CaptureStderr();
  // The empty general section fails on its first key, and ReadFromFile passes the −1 and the
  // message through unchanged.
  EXPECT_EQ(config.ReadFromFile(JoinFilePath(folder, "bad.json")), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kPrefix) + "node not an int");
  EXPECT_THROW(config.ReadFromFile(JoinFilePath(folder, "absent.json")), std::runtime_error);
}

}  // namespace
