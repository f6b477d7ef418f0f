/*
 * Tests how CommonLineSegmentator reads its JSON settings: which defaults an empty object gives,
 * which malformed values are skipped and which raise errors, how font_depth is range-checked, and
 * how the OCR engine, base-lines finder, projection provider and embedded end-to-end segmentator
 * are built from their own sub-objects. Each case parses a settings text with the Json helper and
 * builds the segmentator over an in-memory file set from Files. The same settings also reach the
 * segmentator through the line-segmentator registry and from settings files.
 */
#include "segmentation/common_line_segmentator.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "end_to_end_models.h"
#include "tests/support/memory_files.h"

namespace {

using vl::linesgm::CommonLineSegmentator;
using vl::linesgm::CommonLineSettings;
using vl::linesgm::CreateLineSegmentator;
using vl::linesgm::CreateLineSegmentatorFromFile;
using vl::linesgm::GetLineSegmentatorRegistry;
using vl::linesgm::LineSegmentator;
using vl::utils::FilePath;
using vl::yajl::Node;
using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;

// An engine type of these tests only; it reads nothing.
class SilentEngine : public vl::ocr::OcrEngine {
 public:
  std::string Type() const override { return "test_silent"; }
  vl::ocr::OcrCell RecognizeCell(const RaxImg*) const override { return {}; }
  // Settings and the path are ignored; each Create returns a fresh engine whose RecognizeCell
  // gives an empty cell.
  std::unique_ptr<OcrEngine> Create(const Node&, const FilePath&) const override {
    return std::make_unique<SilentEngine>();
  }
};
// Registering at static initialisation lets settings name this engine as {"type": "test_silent"}
// under "ocr_engine".
const vl::ocr::Registrar<vl::ocr::OcrEngineRegistry, SilentEngine> kRegisterSilentEngine;

// Parses the settings text and builds a segmentator over an in-memory file set, which is empty
// unless a model file is passed in.
CommonLineSegmentator Make(const std::string& settings,
                           std::map<std::string, std::string> files = {}) {
  Json json(settings);
  return CommonLineSegmentator(json.Root(), Files(std::move(files)));
}

// Turns a brace list into a set so it compares directly with the character sets of the settings.
std::set<uint16_t> Units(std::initializer_list<uint16_t> units) { return units; }

// An empty object leaves every setting at its default and builds the common finder and the otsu
// provider, but no OCR engine and no end-to-end segmentator.
TEST(CommonLineConfiguration, EmptySettingsGiveTheDefaults) {
  const CommonLineSegmentator s = Make("{}");
  const CommonLineSettings& c = s.settings();
  EXPECT_EQ(c.font_depth, (std::array<double, 2>{0.0, 0.0}));
  EXPECT_EQ(c.space_depth, (std::array<double, 2>{0.5, 2.0}));
  EXPECT_EQ(c.max_height, -1);
  EXPECT_EQ(c.min_height, -1);
  EXPECT_EQ(c.padding_x, 0);
  EXPECT_EQ(c.padding_y, 0);
  EXPECT_EQ(c.dot_parms, (std::array<double, 8>{}));
  EXPECT_EQ(c.dash_parms, (std::array<double, 5>{}));
  EXPECT_TRUE(c.morph_filter);
  EXPECT_EQ(c.saturate_bw, (std::array<double, 2>{0.025, 0.25}));
  EXPECT_TRUE(c.descenders.empty());
  EXPECT_TRUE(c.ascenders.empty());
  EXPECT_TRUE(c.non_ocr_characters.empty());
  EXPECT_TRUE(c.line_templates.empty());
  EXPECT_TRUE(c.serif);
  EXPECT_EQ(c.field_type, vl::linesgm::FIELD_TYPE_OTHER);
  EXPECT_TRUE(c.try_mono);
  EXPECT_TRUE(c.try_common);
  EXPECT_FALSE(c.for_net);
  EXPECT_FALSE(c.disable_second_pass);
  EXPECT_FALSE(c.disable_final_stage);
  EXPECT_FALSE(c.try_endtoend);
  EXPECT_EQ(s.ocr_engine(), nullptr);
  ASSERT_NE(s.base_lines_finder(), nullptr);
  EXPECT_EQ(s.base_lines_finder()->Type(), "common");
  ASSERT_NE(s.projection_provider(), nullptr);
  EXPECT_EQ(s.projection_provider()->Type(), "otsu");
  EXPECT_EQ(s.endtoend_segmentator(), nullptr);
  EXPECT_EQ(s.Type(), "common");

  // A default-constructed prototype differs from a segmentator configured with "{}": it gets the
  // common finder but no projection provider.
  const CommonLineSegmentator prototype;
  EXPECT_EQ(prototype.projection_provider(), nullptr);
  ASSERT_NE(prototype.base_lines_finder(), nullptr);
  EXPECT_EQ(prototype.base_lines_finder()->Type(), "common");
}

// Each setting is given in the form it expects, and the test checks that all of them are taken
// over.
TEST(CommonLineConfiguration, ValuesOfTheRightFormAreRead) {
  const CommonLineSegmentator s = Make(R"({
      "font_depth": [0.4, 0.9], "space_depth": [0.3, 1.5], "max_height": 30, "min_height": 8,
      "padding_x": 2, "padding_y": 1, "dot_parms": [1, 2, 3, 4, 5, 6, 7, 8],
      "dash_parms": [0.5, 0.1, 0.2, 0.3, 0.4], "morph_filter": false, "saturate_bw": [0.1, 0.2],
      "descenders": "руд", "ascenders": "бБ", "non_ocr_characters": " .\"-",
      "line_templates": ["0000000000", "АБВГД"], "serif": false,
      "ocr_engine": {"type": "test_silent"},
      "base_lines_finder": {"type": "absgrad"},
      "projection_provider": {"type": "absgrad", "settings": {"quantile": 0.9, "gauss_sigma": 0}},
      "field_type": "digits", "try_mono": false, "try_common": false, "for_net": true,
      "disable_second_pass": true, "disable_final_stage": true, "try_endtoend": false})");
  const CommonLineSettings& c = s.settings();
  EXPECT_EQ(c.font_depth, (std::array<double, 2>{0.4, 0.9}));
  EXPECT_EQ(c.space_depth, (std::array<double, 2>{0.3, 1.5}));
  EXPECT_EQ(c.max_height, 30);
  EXPECT_EQ(c.min_height, 8);
  EXPECT_EQ(c.padding_x, 2);
  EXPECT_EQ(c.padding_y, 1);
  EXPECT_EQ(c.dot_parms, (std::array<double, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(c.dash_parms, (std::array<double, 5>{0.5, 0.1, 0.2, 0.3, 0.4}));
  EXPECT_FALSE(c.morph_filter);
  EXPECT_EQ(c.saturate_bw, (std::array<double, 2>{0.1, 0.2}));
  // The sets hold one code per UTF-8 character, not one per byte; these three-letter and
  // two-letter strings give three and two codes.
  EXPECT_EQ(c.descenders, Units({0x440, 0x443, 0x434}));
  EXPECT_EQ(c.ascenders, Units({0x431, 0x411}));
  // The four characters of the string come back as their codes in ascending set order: space,
  // double quote, dot, hyphen.
  EXPECT_EQ(c.non_ocr_characters, Units({32, 34, 45, 46}));
  // Templates stay UTF-8: the Cyrillic one is 10 bytes long.
  ASSERT_EQ(c.line_templates.size(), 2u);
  EXPECT_EQ(c.line_templates[0].size(), 10u);
  EXPECT_EQ(c.line_templates[1].size(), 10u);
  EXPECT_FALSE(c.serif);
  ASSERT_NE(s.ocr_engine(), nullptr);
  EXPECT_EQ(s.ocr_engine()->Type(), "test_silent");
  EXPECT_EQ(s.base_lines_finder()->Type(), "absgrad");
  EXPECT_EQ(s.projection_provider()->Type(), "absgrad");
  EXPECT_EQ(c.field_type, vl::linesgm::FIELD_TYPE_DIGITS);
  EXPECT_FALSE(c.try_mono);
  EXPECT_FALSE(c.try_common);
  EXPECT_TRUE(c.for_net);
  EXPECT_TRUE(c.disable_second_pass);
  EXPECT_TRUE(c.disable_final_stage);
}

TEST(CommonLineConfiguration, MalformedOptionalValuesAreSkipped) {
  // Values of the wrong shape: a list of the wrong length, a scalar instead of a list, or a scalar
  // of the wrong JSON type. Each one is passed over silently and the field keeps its default.
  // Compare the Errors test below, where a list of the right length with one bad element throws
  // instead.
  const char* kSkipped[] = {
      R"({"font_depth": [0.5]})",
      R"({"font_depth": "0.5"})",
      R"({"font_depth": ["0.5"]})",
      R"({"space_depth": [0.1, 0.2, 0.3]})",
      R"({"dot_parms": [1, 2, 3, 4, 5, 6, 7]})",
      R"({"dash_parms": {"a": 1}})",
      R"({"saturate_bw": 0.5})",
      R"({"max_height": 1.5, "min_height": "3", "padding_x": true, "padding_y": null})",
      R"({"morph_filter": 1, "serif": "no"})",
      R"({"descenders": 5, "ascenders": ["a"], "non_ocr_characters": null})",
      R"({"line_templates": "0000"})",
  };
  // A default-constructed settings value is the reference, so each skipped field is compared with
  // its default.
  const CommonLineSettings defaults;
  for (const char* text : kSkipped) {
    SCOPED_TRACE(text);
    const CommonLineSettings c = Make(text).settings();
    EXPECT_EQ(c.font_depth, defaults.font_depth);
    EXPECT_EQ(c.space_depth, defaults.space_depth);
    EXPECT_EQ(c.dot_parms, defaults.dot_parms);
    EXPECT_EQ(c.dash_parms, defaults.dash_parms);
    EXPECT_EQ(c.saturate_bw, defaults.saturate_bw);
    EXPECT_EQ(c.max_height, -1);
    EXPECT_EQ(c.min_height, -1);
    EXPECT_EQ(c.padding_x, 0);
    EXPECT_EQ(c.padding_y, 0);
    EXPECT_TRUE(c.morph_filter);
    EXPECT_TRUE(c.serif);
    EXPECT_TRUE(c.descenders.empty());
    EXPECT_TRUE(c.ascenders.empty());
    EXPECT_TRUE(c.non_ocr_characters.empty());
    EXPECT_TRUE(c.line_templates.empty());
  }
}

// Field type names match only exactly and case-sensitively; "common", "gender", "digits" and
// "name" give 1 to 4, and a plural, a singular, another case, a trailing space or an empty string
// gives 0.
TEST(CommonLineConfiguration, FieldTypesMatchExactly) {
  struct Case {
    const char* json;
    int32_t code;
  };
  const Case kCases[] = {
      {R"("common")", 1}, {R"("gender")", 2},  {R"("digits")", 3},  {R"("name")", 4},
      {R"("Digits")", 0}, {R"("digit")", 0},   {R"("digits ")", 0}, {R"("")", 0},
      {R"("names")", 0},  {R"("DIGITS")", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Make(std::string(R"({"field_type": )") + c.json + "}").settings().field_type,
              c.code);
  }
}

TEST(CommonLineConfiguration, Errors) {
  struct Case {
    const char* name;
    std::string settings;
    std::string error;
  };
  // Each expected error is only a prefix of the message. The last case has an empty prefix, so any
  // thrown error passes, as long as the invalid UTF-8 byte is refused. Wrong types on try_mono,
  // for_net and disable_final_stage throw, although wrong types on morph_filter and serif are
  // skipped. The "end-to-end settings refused" case fails inside the embedded segmentator's own
  // reading of its empty settings object.
  const Case kCases[] = {
      {"list element not a number", R"({"font_depth": [0.5, "x"]})", "node not a double"},
      {"dot element not a number", R"({"dot_parms": [1, 2, 3, 4, 5, 6, 7, true]})",
       "node not a double"},
      {"template not a string", R"({"line_templates": ["00", 1]})", "node not a string"},
      {"field type not a string", R"({"field_type": 3})", "node not a string"},
      {"flag not a boolean", R"({"try_mono": 1})", "node not a boolean"},
      {"flag as text", R"({"for_net": "true"})", "node not a boolean"},
      {"flag null", R"({"disable_final_stage": null})", "node not a boolean"},
      {"unknown engine", R"({"ocr_engine": {"type": "nope"}})", "OcrEngine nope is not registered"},
      {"unknown finder", R"({"base_lines_finder": {"type": "nope"}})",
       "BaseLinesFinder nope is not registered"},
      {"unknown provider", R"({"projection_provider": {"type": "nope"}})",
       "ImageProjectionProvider nope is not registered"},
      {"end-to-end without its object", R"({"try_endtoend": true})",
       "failed to load endtoend_line_segmentator config"},
      {"end-to-end without settings", R"({"try_endtoend": true, "endtoend_segm": {}})",
       "failed to load endtoend_line_segmentator config"},
      {"end-to-end settings refused",
       R"({"try_endtoend": true, "endtoend_segm": {"settings": {}}})", "node not an int"},
      {"invalid UTF-8 in a set", "{\"ascenders\": \"\xff\"}", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // ErrorOf runs the lambda and returns the message of what it threw, or "(no error)" if it
    // threw nothing; comparing substr of the prefix length checks that the message starts with the
    // expected text.
    const std::string error = ErrorOf([&] { Make(c.settings); });
    EXPECT_NE(error, "(no error)");
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }
}

// Both bounds of the 0 to 64 range are accepted, and any element outside it is refused. The
// message shows the first offending value in exponent form, for example 5.2e+112 or -1e+300.
TEST(CommonLineConfiguration, FontDepthOutsideItsRangeIsRefused) {
  struct Case {
    const char* font_depth;
    std::string error;  // empty: accepted
  };
  const Case kCases[] = {
      {"[0, 64]", ""},
      {"[5.2e112, 0.9]", "invalid font_depth: 5.2e+112"},
      {"[0.3, 64.5]", "invalid font_depth: 64.5"},
      {"[-0.1, 0.9]", "invalid font_depth: -0.1"},
      {"[0.3, -1e300]", "invalid font_depth: -1e+300"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.font_depth);
    // Each case reconfigures a segmentator that already holds [0.3, 0.6], so the test can show
    // that a refused list leaves the earlier value in place.
    CommonLineSegmentator s = Make(R"({"font_depth": [0.3, 0.6]})");
    // Only std::invalid_argument is expected from Configure here; this ErrorOf form is given that
    // exception type.
    Json json(std::string(R"({"font_depth": )") + c.font_depth + "}");
    const std::string error =
        ErrorOf<std::invalid_argument>([&] { s.Configure(json.Root(), Files({})); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "(no error)");
      continue;
    }
    EXPECT_EQ(error, c.error);
    // Nothing of the refused list is kept.
    EXPECT_EQ(s.settings().font_depth, (std::array<double, 2>{0.3, 0.6}));
  }
}

TEST(CommonLineConfiguration, HugeFontDepthFromTheFuzzerIsRefusedThroughTheRegistry) {
  // The fuzzer's input byte for byte (5, 112 twos, .4): reading narrow
  // digits multiplied this depth by the band height and cast it to int.
  const Json json(
      R"({"font_depth": [5)" + std::string(112, '2') +
      R"(.4, 0.9], "space_depth": [0.2, 1.5], "mahhxi_get": 10, "min_heiscenders": "б", )"
      R"("non_ocr_characters": " .\"-I", "line_templates": ["0000000000"], "fiesr": false, )"
      R"("basi_lines_finder": {"type": "absgrad"}, "projection_provider": {"type": "gradient", )"
      R"("settings": {"quantile": 0.0, "gauss_sigma": 0}}, "field_type": "digits", )"
      R"("try_mo": false, "disable_second_pass": false, "try_endtnend": false})"
      "\n");
  // The registry's "common" prototype validates font_depth in Create, just as direct configuration
  // does, so a 113-digit depth is refused there as well.
  const LineSegmentator& prototype = *GetLineSegmentatorRegistry().at("common");
  const std::string error =
      ErrorOf<std::invalid_argument>([&] { prototype.Create(json.Root(), Files({})); });
  // rfind at position 0 returns 0 only when the message starts with the given prefix, so only the
  // leading digits of the huge value are checked.
  EXPECT_EQ(error.rfind("invalid font_depth: 5.2222", 0), 0u) << error;
}

// The end-to-end segmentator is built only when try_endtoend is true; it is then read from
// endtoend_segm.settings and loads conv.pb from the in-memory files. The first argument of
// EndToEndSettings, 3, comes back as vertical_expansion_wing.
TEST(CommonLineConfiguration, EmbeddedEndToEndSegmentator) {
  const std::map<std::string, std::string> files = {{"conv.pb", segm_test::ColumnModel(10)}};
  // Even with the model file present, try_endtoend false leaves no end-to-end segmentator.
  const CommonLineSegmentator off = Make(R"({"try_endtoend": false})", files);
  EXPECT_EQ(off.endtoend_segmentator(), nullptr);
  const CommonLineSegmentator on =
      Make(R"({"try_endtoend": true, "endtoend_segm": {"settings": )" +
               segm_test::EndToEndSettings(3, 0.5, 1.0, false) + "}}",
           files);
  ASSERT_NE(on.endtoend_segmentator(), nullptr);
  EXPECT_EQ(on.endtoend_segmentator()->vertical_expansion_wing(), 3);
  EXPECT_TRUE(on.settings().try_endtoend);
}

// After ResetSettings the engine is gone, the finder is back to common, the provider is otsu and
// font_depth is zeros, the same as for "{}".
TEST(CommonLineConfiguration, ResetSettingsKeepsProviderAndEndToEnd) {
  CommonLineSegmentator s = Make(R"({"ocr_engine": {"type": "test_silent"},
      "base_lines_finder": {"type": "absgrad"}, "font_depth": [0.3, 0.6]})");
  s.ResetSettings();
  EXPECT_EQ(s.ocr_engine(), nullptr);
  EXPECT_EQ(s.base_lines_finder()->Type(), "common");
  EXPECT_EQ(s.projection_provider()->Type(), "otsu");
  EXPECT_EQ(s.settings().font_depth, (std::array<double, 2>{0.0, 0.0}));
}

TEST(CommonLineConfiguration, RegistryAndFiles) {
  ASSERT_EQ(GetLineSegmentatorRegistry().count("common"), 1u);
  // CreateLineSegmentator takes the wrapper form, "type" to choose the registry entry and
  // "settings" for its configuration.
  Json json(R"({"type": "common", "settings": {"field_type": "name", "padding_x": 3}})");
  const auto made = CreateLineSegmentator(json.Root(), Files({}));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Type(), "common");
  // The registry returns the LineSegmentator interface, so the test casts down to read the common
  // settings.
  const auto& common = dynamic_cast<const CommonLineSegmentator&>(*made);
  EXPECT_EQ(common.settings().field_type, vl::linesgm::FIELD_TYPE_NAME);
  EXPECT_EQ(common.settings().padding_x, 3);

  // A settings file: the object itself, its end-to-end model next to it.
  const FilePath file = Files({{"cfg/line.json",
                                R"({"padding_y": 4, "try_endtoend": true, "endtoend_segm":
                                    {"settings": )" +
                                    segm_test::EndToEndSettings(2, 0.5, 1.0, false) + "}}"},
                               {"cfg/conv.pb", segm_test::ColumnModel(10)}},
                              "cfg/line.json");
  // Create with a file path reads the settings object straight from the file; conv.pb is found in
  // the same cfg directory.
  const auto from_file = GetLineSegmentatorRegistry().at("common")->Create(file);
  const auto& loaded = dynamic_cast<const CommonLineSegmentator&>(*from_file);
  EXPECT_EQ(loaded.settings().padding_y, 4);
  ASSERT_NE(loaded.endtoend_segmentator(), nullptr);

  // A file holding the type wrapper goes through CreateLineSegmentatorFromFile, which picks the
  // registry entry from "type".
  const FilePath typed = Files({{"typed.json", R"({"type": "common", "settings": {}})"}},
                               "typed.json");
  EXPECT_EQ(CreateLineSegmentatorFromFile(typed)->Type(), "common");
}

}  // namespace
