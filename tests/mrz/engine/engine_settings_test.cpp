/*
 * Tests that reading an engine settings file yields every section's values, or fails with one
 * precise message. Each case edits a minimal JSON text by plain text replacement, writes it
 * through a SettingsSource (a folder on disk or an in-memory zip) and constructs EngineSettings
 * under ErrorOf. The error text is normalised, with the quoted signature cut out and the settings
 * path replaced by $PATH, before it is compared with the case's expected message; an empty
 * expectation runs the case's check instead. The same table runs against both sources, each with
 * the data root that relative paths are joined to. Further tests cover the exception types, loader
 * errors for absent files and the status that ADetectorSettings::ReadFromFile returns.
 */
#include "mrz/engine/engine_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/error_of.h"
#include "tests/support/memory_files.h"
#include "tests/support/zip_bundle.h"

namespace {

using MRZCORE::EngineSettings;
using zv_test::ErrorOf;

// The smallest file the engine accepts: every required key once, no
// optional section. Values are distinct so a misplaced read shows.
const char kMinimal[] = R"({
  "supported_docsubtypes": {
    "INOPASSPORT": {"lines_count": 2, "line_length": 44, "standard_width": 880, "standard_height": 100},
    "TD_1": {"lines_count": 3, "line_length": 30, "standard_width": 600, "standard_height": 150}
  },
  "segmentation_settings": {
    "img_zoom": 4, "step": 8, "q_err": 0.25, "segm_dev_thresh": 0.5, "wd_char": 3, "wd_gap": 2,
    "count_false": 5, "thresh_gap": 40, "do_second_pass": true,
    "doc_types": [
      {"nLines": 2, "nGaps": 45, "htChar": 6, "wdChar": 4, "wdGap": 1, "realHtCell": 24,
       "gapLine": 12, "gapDelta": 7, "garbageTolerance": 9, "standard_width": 880,
       "lambda1": 0.1, "lambda2": 0.2, "name": "INOPASSPORT"}
    ]
  },
  "rejection_settings": {"focus_threshold": 30, "garbage_filtering_enabled": true,
    "salient_fields_threshold": 4, "field_reject_threshold": {"default": 0.7, "sex": 0.2}},
  "recognition_settings": {"recognizer_path": "models/main.pb", "should_use_aux_recognizer": false,
    "output_pins": "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<", "max_focus_trust": 1.5,
    "min_focus_trust": 0.5, "should_prescale": true, "should_autocontrast": false,
    "should_oscillate": true, "should_preshift": false},
  "preprocessing_settings": {"roi_compatibility_tolerance": 0.125, "grayscaling_method": "green"},
  "image_check_settings": {"focus_threshold": 11, "intensity_threshold": 12},
  "integrations_count": 3,
  "nimbcontexts_settings_path": "nimb/contexts.json"
})";

// Inserted after "integrations_count" by the cases that need the section.
const char kAnywhere[] = R"("integrations_count": 3, "anywhere_settings": {
    "standard_zone": {"TD_1": {"x": 10, "y": 200, "width": 600, "height": 150}},
    "standard_size": {"TD_1": {"width": 856, "height": 540}},
    "anywhere_config_path": "anywhere/adetector.json",
    "refinder_config_path": "refinder.json"},)";

// Files next to the settings file.
const std::map<std::string, std::string> kOtherFiles = {
    {"anywhere/adetector.json",
     R"({"classifier_path": "cls/c.xml", "features_config_path": "feat/f.json",
         "max_result_variants": 4})"},
    {"anywhere/bad_adetector.json", R"({"classifier_path": "c", "features_config_path": "f"})"},
    {"anywhere/text_adetector.json", "not json"},
    {"refinder.json",
     R"({"line_detection": {"gradient_threshold": 7, "vehicle": false, "use_components": true,
         "lines_count": 3}})"},
    {"bad_refinder.json", R"({"line_detection": {"gradient_threshold": "seven"}})"},
};

using Edit = std::pair<std::string, std::string>;

// Replaces the first occurrence of each edit's text; a text not found fails.
std::string Edited(std::string text, const std::vector<Edit>& edits) {
  // Edits apply in order, each to the text as the earlier ones left it, so an edit may target text
  // that only an earlier edit inserted: "zone of another type" first inserts kAnywhere, then
  // rewrites its "standard_zone": {"TD_1".
  for (const Edit& e : edits) {
    const size_t at = text.find(e.first);
    // A missing text records a failure but does not stop the case; that edit is skipped and the
    // case reads the partly edited text.
    EXPECT_NE(at, std::string::npos) << e.first;
    if (at != std::string::npos) text.replace(at, e.first.size(), e.second);
  }
  return text;
}

// The error text with the quoted signature and line (ours, not the
// format's) cut out, and $PATH standing for the settings file's path.
std::string Normalised(std::string text, const std::string& path) {
  // The length of "] from [" is 8, so from + 8 is the first character of the signature. For
  // example, "Call of [c] from [sig:12] failed with error BAD_ARGS" becomes "Call of [c] from
  // [...] failed with error BAD_ARGS". Texts without both markers keep their signature part
  // unchanged.
  const size_t from = text.find("] from [");
  // The closing marker is searched only after the opening one, so a "] failed with error " earlier
  // in the text is not matched.
  const size_t end = text.find("] failed with error ", from == std::string::npos ? 0 : from);
  if (from != std::string::npos && end != std::string::npos)
    text.replace(from + 8, end - from - 8, "...");
  // Every occurrence of the path is replaced, e.g. "failed to load engine/mrzcore_engine.json:
  // rejection_settings" becomes "failed to load $PATH: rejection_settings".
  for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "$PATH");
  return text;
}

// The expected text of a section reader's failure once Normalised has cut out the signature;
// `call` is the quoted expression as it appears between the first brackets.
std::string CallFailed(const std::string& call) {
  return "Call of [" + call + "] from [...] failed with error BAD_ARGS";
}

// Where the settings live: a folder on disk, or a zip archive.
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  // The settings file with the given text, the other files beside it.
  virtual vl::utils::FilePath Write(const std::string& text) = 0;
};

// Writes into a folder relative to the working directory, reused by every case; each Write
// rewrites the settings file and all of kOtherFiles. The mkdir results are ignored, so folders
// left by an earlier call are fine.
class DiskSource : public SettingsSource {
 public:
  vl::utils::FilePath Write(const std::string& text) override {
    // The same folder name that ReadsFromAFolder passes to RunTable as the root, so relative paths
    // in the settings resolve below it.
    const std::string root = "engine_settings_files";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/anywhere").c_str(), 0755);
    // "anywhere" is the only subfolder that kOtherFiles' names use, and it is made above before
    // any file is opened.
    std::map<std::string, std::string> files = kOtherFiles;
    files["mrzcore_engine.json"] = text;
    for (const auto& f : files) std::ofstream(root + "/" + f.first, std::ios::binary) << f.second;
    // The settings path is relative, so the error messages and the root that the checks expect
    // start with "engine_settings_files".
    return vl::utils::FilePath(std::make_shared<vl::utils::FileLoader>(),
                               root + "/mrzcore_engine.json");
  }
};

// Builds a fresh archive for each Write; nothing is written to disk.
class ZipSource : public SettingsSource {
 public:
  vl::utils::FilePath Write(const std::string& text) override {
    std::map<std::string, std::string> members;
    // Every member sits below "engine/", the root that ReadsFromAZipArchive hands to RunTable.
    for (const auto& f : kOtherFiles) members["engine/" + f.first] = f.second;
    members["engine/mrzcore_engine.json"] = text;
    const std::string bytes = zv_test::BuildZip(members);
    return vl::utils::FilePath(
        std::make_shared<vl::utils::ZipFileLoader>(bytes.data(), bytes.size(), ""),
        "engine/mrzcore_engine.json");
  }
};

using Check = std::function<void(const EngineSettings&, const std::string& root)>;

// One row of the table: `edits` are applied to kMinimal by Edited, and `check` runs only when
// `error` is empty; failing rows leave it null.
struct Case {
  const char* name;
  std::vector<Edit> edits;
  std::string error;  // empty: the reading succeeds and `check` runs
  Check check;
};

// The call strings are the source expressions that the reader quotes in its failure messages;
// CallFailed wraps them.
std::vector<Case> Cases() {
  const std::string subtype_call =
      "new_subtype_settings.Configure(subtypes_node[subtype_str], subtype_str)";
  const std::string segmentation_call =
      R"(segmentation_settings.Configure(config["segmentation_settings"]))";
  const std::string rejection_call = R"(rejection_settings.Configure(config["rejection_settings"]))";
  const std::string recognition_call =
      R"(recognition_settings.Configure(config["recognition_settings"], data_root_path_))";
  const std::string server_call = R"(server_mode_settings.Configure(config["server_mode"]))";
  const std::string preprocessing_call =
      R"(preprocessing_settings.Configure(config["preprocessing_settings"]))";
  const std::string image_check_call =
      R"(image_check_settings.Configure(config["image_check_settings"]))";
  const std::string adetector_call = "adetector_settings.ReadFromFile(anywhere_config_path)";
  const std::string refinder_call = "refinder_settings.ReadFromFile(refinder_config_path)";
  // Replaces the integrations count and its comma with kAnywhere, which repeats that key first, so
  // the count stays 3 and the anywhere section follows it.
  const Edit anywhere = {R"("integrations_count": 3,)", kAnywhere};
  // Leaves "server_mode": open; each server case appends its object and a comma, e.g.
  // "integrations_count": 3, "server_mode": {"alphas": []}, ... for "server mode without
  // sub-windows".
  const Edit server = {R"("integrations_count": 3,)", R"("integrations_count": 3, "server_mode": )"};

  // Renaming a section key to "x" makes the section absent while keeping the JSON valid; the
  // messages then name the first absent section.
  return {
      // Missing sections, in reading order.
      {"no subtypes", {{"\"supported_docsubtypes\"", "\"x\""}},
       "failed to load $PATH: supported_docsubtypes", nullptr},
      {"no segmentation", {{"\"segmentation_settings\"", "\"x\""}},
       "failed to load $PATH: segmentation_settings", nullptr},
      {"no rejection", {{"\"rejection_settings\"", "\"x\""}},
       "failed to load $PATH: rejection_settings", nullptr},
      {"no recognition", {{"\"recognition_settings\"", "\"x\""}},
       "failed to load $PATH: recognition_settings", nullptr},
      {"no preprocessing", {{"\"preprocessing_settings\"", "\"x\""}},
       "failed to load $PATH: preprocessing_settings", nullptr},
      {"no image check", {{"\"image_check_settings\"", "\"x\""}},
       "failed to load $PATH: image_check_settings", nullptr},
      {"first failure ends the reading",
       {{"\"rejection_settings\"", "\"x\""}, {"\"img_zoom\": 4", "\"img_zoom\": 4.0"}},
       CallFailed(segmentation_call), nullptr},

      // Subtypes.
      {"subtype name compared exactly", {{"\"TD_1\": {", "\"TD1\": {"}}, CallFailed(subtype_call),
       nullptr},
      {"subtype int written as real", {{"\"lines_count\": 2,", "\"lines_count\": 2.0,"}},
       CallFailed(subtype_call), nullptr},
      {"subtype key missing", {{"\"standard_height\": 150", "\"height\": 150"}},
       CallFailed(subtype_call), nullptr},
      // The zone is cut to the standard size.
      {"subtype of zero width", {{"\"standard_width\": 880", "\"standard_width\": 0"}},
       CallFailed(subtype_call), nullptr},
      {"subtype higher than any zone", {{"\"standard_height\": 150", "\"standard_height\": 65537"}},
       CallFailed(subtype_call), nullptr},
      {"subtype of the largest size",
       {{"\"standard_width\": 880, \"standard_height\": 100",
         "\"standard_width\": 65536, \"standard_height\": 1"}},
       "",
       [](const EngineSettings& s, const std::string&) {
         // Code 1 is the INOPASSPORT member, the one edited here: a width of 65536 with a height
         // of 1 is accepted, while a height of 65537 on TD_1 fails the reader.
         EXPECT_EQ(s.supported_docsubtypes.at(1).standard_width, 65536);
         EXPECT_EQ(s.supported_docsubtypes.at(1).standard_height, 1);
       }},
      {"repeated subtype keeps the later member",
       {{"\"TD_1\": {", R"("TD_1": {"lines_count": 1, "line_length": 1, "standard_width": 1,
          "standard_height": 1}, "TD_1": {)"}},
       "",
       [](const EngineSettings& s, const std::string&) {
         // The duplicate TD_1 key does not add a third entry; code 6 (TD_1) holds the later
         // member's width 600, not the earlier member's 1.
         ASSERT_EQ(s.supported_docsubtypes.size(), 2u);
         EXPECT_EQ(s.supported_docsubtypes.at(6).standard_width, 600);
       }},

      // Segmentation.
      {"segmentation int written as real", {{"\"img_zoom\": 4", "\"img_zoom\": 4.0"}},
       CallFailed(segmentation_call), nullptr},
      {"segmentation number written as int", {{"\"q_err\": 0.25", "\"q_err\": 1"}}, "",
       [](const EngineSettings& s, const std::string&) {
         // An int is accepted where a real is read, though a real is refused where an int is read.
         EXPECT_EQ(s.segmentation_settings.q_err, 1.0);
       }},
      // Shares of a size rounded to pixels in int.
      {"height share beyond the row range", {{"\"q_err\": 0.25", "\"q_err\": 1e300"}},
       CallFailed(segmentation_call), nullptr},
      {"height share over its most", {{"\"q_err\": 0.25", "\"q_err\": 16.5"}},
       CallFailed(segmentation_call), nullptr},
      {"negative height share", {{"\"q_err\": 0.25", "\"q_err\": -0.25"}},
       CallFailed(segmentation_call), nullptr},
      {"largest height share", {{"\"q_err\": 0.25", "\"q_err\": 16"}}, "",
       [](const EngineSettings& s, const std::string&) {
         // Together with the 16.5 and -0.25 cases, this bounds q_err to the range 0 to 16
         // inclusive.
         EXPECT_EQ(s.segmentation_settings.q_err, 16.0);
       }},
      {"two-line margin over a half", {{"\"do_second_pass\": true", R"("do_second_pass": true,
          "sp_twolined_margin": 0.51)"}},
       CallFailed(segmentation_call), nullptr},
      {"negative three-line margin", {{"\"do_second_pass\": true", R"("do_second_pass": true,
          "sp_threelined_margin": -0.01)"}},
       CallFailed(segmentation_call), nullptr},
      {"margin beyond any int", {{"\"do_second_pass\": true", R"("do_second_pass": true,
          "sp_twolined_margin": 3e9)"}},
       CallFailed(segmentation_call), nullptr},
      {"margins given", {{"\"do_second_pass\": true", R"("do_second_pass": false,
          "sp_twolined_margin": 0.25, "sp_threelined_margin": 0.5)"}},
       "",
       [](const EngineSettings& s, const std::string&) {
         // Both margins are read and stored even with the second pass switched off.
         EXPECT_FALSE(s.segmentation_settings.do_second_pass);
         EXPECT_EQ(s.segmentation_settings.sp_twolined_margin, 0.25);
         EXPECT_EQ(s.segmentation_settings.sp_threelined_margin, 0.5);
       }},
      {"layout of an unknown name is kept for no type", {{"\"name\": \"INOPASSPORT\"", "\"name\": \"TD1\""}},
       "",
       [](const EngineSettings& s, const std::string&) {
         // A layout whose name matches no subtype is still kept in doc_types, marked kNoDocSubtype
         // rather than refused.
         ASSERT_EQ(s.segmentation_settings.doc_types.size(), 1u);
         EXPECT_EQ(s.segmentation_settings.doc_types[0].subtype, MRZCORE::kNoDocSubtype);
       }},
      {"layout key missing", {{"\"lambda1\": 0.1,", ""}}, CallFailed(segmentation_call), nullptr},
      {"layout name not text", {{"\"name\": \"INOPASSPORT\"", "\"name\": 1"}},
       CallFailed(segmentation_call), nullptr},
      {"layouts in file order",
       {{"\"doc_types\": [", R"("doc_types": [{"nLines": 3, "nGaps": 31, "htChar": 1, "wdChar": 1,
          "wdGap": 1, "realHtCell": 1, "gapLine": 1, "gapDelta": 1, "garbageTolerance": 1,
          "standard_width": 1, "lambda1": 1, "lambda2": 1, "name": "TD_1"}, )"}},
       "",
       [](const EngineSettings& s, const std::string&) {
         // The inserted TD_1 layout stays first (subtype 6, nGaps 31) and the file's INOPASSPORT
         // layout second (subtype 1), so layouts keep file order.
         ASSERT_EQ(s.segmentation_settings.doc_types.size(), 2u);
         EXPECT_EQ(s.segmentation_settings.doc_types[0].subtype, 6);
         EXPECT_EQ(s.segmentation_settings.doc_types[0].nGaps, 31);
         EXPECT_EQ(s.segmentation_settings.doc_types[1].subtype, 1);
       }},

      // Rejection.
      {"rejection bool written as int", {{"\"garbage_filtering_enabled\": true", "\"garbage_filtering_enabled\": 1"}},
       CallFailed(rejection_call), nullptr},
      {"threshold not a number", {{"\"sex\": 0.2", "\"sex\": \"low\""}}, CallFailed(rejection_call),
       nullptr},
      {"no thresholds", {{R"({"default": 0.7, "sex": 0.2})", "{}"}}, "",
       [](const EngineSettings& s, const std::string&) {
         // An empty threshold object is accepted and leaves the map empty.
         EXPECT_TRUE(s.rejection_settings.field_reject_threshold.empty());
       }},
      {"repeated threshold keeps the last", {{R"("sex": 0.2)", R"("sex": 0.2, "name": 1, "sex": 0.25)"}}, "",
       [](const EngineSettings& s, const std::string&) {
         // The later "sex" (0.25) replaces the earlier 0.2, and the int 1 for "name" is stored as
         // 1.0.
         EXPECT_EQ(s.rejection_settings.field_reject_threshold,
                   (std::map<std::string, double>{{"default", 0.7}, {"name", 1.0}, {"sex", 0.25}}));
       }},
      {"thresholds not an object", {{R"({"default": 0.7, "sex": 0.2})", "[0.7]"}},
       CallFailed(rejection_call), nullptr},

      // Recognition.
      {"recognition key missing", {{"\"output_pins\"", "\"pins\""}}, CallFailed(recognition_call),
       nullptr},
      {"aux model named when used",
       {{"\"should_use_aux_recognizer\": false", R"("should_use_aux_recognizer": true,
          "auxiliary_recognizer_path": "models/aux.pb")"}},
       "",
       [](const EngineSettings& s, const std::string& root) {
         // The auxiliary path is joined to the data root, like the main recognizer path.
         EXPECT_TRUE(s.recognition_settings.should_use_aux_recognizer);
         EXPECT_EQ(s.recognition_settings.auxiliary_recognizer_path.String(),
                   root + "/models/aux.pb");
       }},
      {"aux model missing when used",
       {{"\"should_use_aux_recognizer\": false", "\"should_use_aux_recognizer\": true"}},
       CallFailed(recognition_call), nullptr},
      {"aux path not read when unused",
       {{"\"should_use_aux_recognizer\": false", R"("should_use_aux_recognizer": false,
          "auxiliary_recognizer_path": 5)"}},
       "",
       [](const EngineSettings& s, const std::string&) {
         // With the auxiliary model off, the key is not read at all, so even a number there passes
         // and the path stays empty.
         EXPECT_EQ(s.recognition_settings.auxiliary_recognizer_path.String(), "");
       }},
      {"optional keys given",
       {{"\"should_preshift\": false", R"("should_preshift": false, "prescale_width": 21,
          "prescale_height": 22, "autocontrast_satur_black": 0.25, "autocontrast_satur_white": 0.5,
          "preshift_dx": -2, "preshift_dy": -3, "preshift_dwidth": 4, "preshift_dheight": 5,
          "min_rect_width": 6, "small_rect_blank_prob": -1)"}},
       "",
       [](const EngineSettings& s, const std::string&) {
         // Every optional recognition key is stored as given, including negative shifts and a
         // blank probability of -1.
         const MRZCORE::RecognitionSettings& r = s.recognition_settings;
         EXPECT_EQ(r.prescale_width, 21);
         EXPECT_EQ(r.prescale_height, 22);
         EXPECT_EQ(r.autocontrast_satur_black, 0.25);
         EXPECT_EQ(r.autocontrast_satur_white, 0.5);
         EXPECT_EQ(r.preshift_dx, -2);
         EXPECT_EQ(r.preshift_dy, -3);
         EXPECT_EQ(r.preshift_dwidth, 4);
         EXPECT_EQ(r.preshift_dheight, 5);
         EXPECT_EQ(r.min_rect_width, 6);
         EXPECT_EQ(r.small_rect_blank_prob, -1.0);
       }},
      {"three oscillated readings",
       {{"\"should_preshift\": false", R"("should_preshift": false, "oscillation_readings": 3)"}},
       "",
       [](const EngineSettings& s, const std::string&) {
         // Only 3 and 5 are accepted for this count; without the key it is 5 (see
         // ExpectMinimalValues).
         EXPECT_EQ(s.recognition_settings.oscillation_readings, 3);
       }},
      {"oscillated readings neither 3 nor 5",
       {{"\"should_preshift\": false", R"("should_preshift": false, "oscillation_readings": 4)"}},
       CallFailed(recognition_call), nullptr},
      // The switch is off, yet the value is read.
      {"optional key of the wrong type", {{"\"should_preshift\": false", R"("should_preshift": false, "preshift_dx": 1.5)"}},
       CallFailed(recognition_call), nullptr},
      {"optional number not a number", {{"\"should_preshift\": false", R"("should_preshift": false, "small_rect_blank_prob": "x")"}},
       CallFailed(recognition_call), nullptr},

      // Server mode.
      {"server mode read",
       {{server.first, server.second + R"({"alphas": [0, 5.5, -5],
          "subwindows": [[1.0, 0.5, 0, 0], [0.25, 1, 2, 3]]},)"}},
       "",
       [](const EngineSettings& s, const std::string&) {
         // Each sub-window array is read as width ratio, height ratio, x steps and y steps;
         // reading the section sets `configured`.
         const MRZCORE::ServerModeSettings& m = s.server_mode_settings;
         EXPECT_TRUE(m.configured);
         EXPECT_EQ(m.alphas, (std::vector<double>{0.0, 5.5, -5.0}));
         ASSERT_EQ(m.subwindows.size(), 2u);
         EXPECT_EQ(m.subwindows[0].width_ratio, 1.0);
         EXPECT_EQ(m.subwindows[0].height_ratio, 0.5);
         EXPECT_EQ(m.subwindows[1].width_ratio, 0.25);
         EXPECT_EQ(m.subwindows[1].x_steps, 2);
         EXPECT_EQ(m.subwindows[1].y_steps, 3);
       }},
      {"server mode without sub-windows", {{server.first, server.second + R"({"alphas": []},)"}}, "",
       [](const EngineSettings& s, const std::string&) {
         // Alphas are required but sub-windows are not: an absent list leaves the vector empty.
         EXPECT_TRUE(s.server_mode_settings.configured);
         EXPECT_TRUE(s.server_mode_settings.subwindows.empty());
       }},
      {"no alphas", {{server.first, server.second + R"({"subwindows": []},)"}},
       CallFailed(server_call), nullptr},
      {"alpha not a number", {{server.first, server.second + R"({"alphas": [1, "2"]},)"}},
       CallFailed(server_call), nullptr},
      // An angle is folded into a quarter turn step by step.
      {"angle beyond a full turn", {{server.first, server.second + R"({"alphas": [0, 360.5]},)"}},
       CallFailed(server_call), nullptr},
      {"huge negative angle", {{server.first, server.second + R"({"alphas": [-1e300]},)"}},
       CallFailed(server_call), nullptr},
      {"full turns both ways", {{server.first, server.second + R"({"alphas": [-360, 360]},)"}}, "",
       [](const EngineSettings& s, const std::string&) {
         // A full turn either way is accepted as given, while 360.5 and -1e300 make the reader
         // fail.
         EXPECT_EQ(s.server_mode_settings.alphas, (std::vector<double>{-360.0, 360.0}));
       }},
      {"zero width ratio", {{server.first, server.second + R"({"alphas": [], "subwindows": [[0, 0.5, 1, 1]]},)"}},
       CallFailed(server_call), nullptr},
      {"width and height ratio above 1", {{server.first, server.second + R"({"alphas": [], "subwindows": [[1.5, 2, 1, 1]]},)"}},
       CallFailed(server_call), nullptr},
      {"height ratio above 1", {{server.first, server.second + R"({"alphas": [], "subwindows": [[1, 1.01, 1, 1]]},)"}},
       CallFailed(server_call), nullptr},
      {"negative x steps", {{server.first, server.second + R"({"alphas": [], "subwindows": [[1, 1, -1, 1]]},)"}},
       CallFailed(server_call), nullptr},
      {"negative y steps", {{server.first, server.second + R"({"alphas": [], "subwindows": [[1, 1, 1, -1]]},)"}},
       CallFailed(server_call), nullptr},
      {"steps written as reals", {{server.first, server.second + R"({"alphas": [], "subwindows": [[1, 1, 1.0, 1]]},)"}},
       CallFailed(server_call), nullptr},
      {"sub-window too short", {{server.first, server.second + R"({"alphas": [], "subwindows": [[1, 1, 1]]},)"}},
       CallFailed(server_call), nullptr},

      // Preprocessing and image check.
      {"grey method average", {{"\"green\"", "\"average\""}}, "",
       [](const EngineSettings& s, const std::string&) {
         // The method name is compared exactly: "average" maps to kGrayscaleAverage, and "Green"
         // fails.
         EXPECT_EQ(s.preprocessing_settings.grayscaling_method, MRZCORE::kGrayscaleAverage);
       }},
      {"grey method compared exactly", {{"\"green\"", "\"Green\""}}, CallFailed(preprocessing_call),
       nullptr},
      {"image check key missing", {{"\"intensity_threshold\"", "\"intensity\""}},
       CallFailed(image_check_call), nullptr},

      // Plain keys read with the JSON accessors.
      {"integrations count written as real", {{"\"integrations_count\": 3", "\"integrations_count\": 3.0"}},
       "node not an int", nullptr},
      {"integrations count missing", {{"\"integrations_count\"", "\"count\""}}, "node not an int",
       nullptr},
      {"post-processing path missing", {{"\"nimbcontexts_settings_path\"", "\"nimb\""}},
       "node not a string", nullptr},

      // The anywhere section and the two files it names.
      {"anywhere settings read", {anywhere}, "",
       [](const EngineSettings& s, const std::string& root) {
         // The detector's own paths resolve against the folder of adetector.json ("anywhere"), not
         // against the settings root.
         EXPECT_EQ(s.standard_zone.x, 10);
         EXPECT_EQ(s.standard_zone.y, 200);
         EXPECT_EQ(s.standard_zone.width, 600);
         EXPECT_EQ(s.standard_zone.height, 150);
         EXPECT_EQ(s.standard_size.width, 856);
         EXPECT_EQ(s.standard_size.height, 540);
         EXPECT_EQ(s.adetector_settings.classifier_path.String(), root + "/anywhere/cls/c.xml");
         EXPECT_EQ(s.adetector_settings.features_config_path.String(),
                   root + "/anywhere/feat/f.json");
         EXPECT_EQ(s.adetector_settings.max_result_variants, 4);
         EXPECT_EQ(s.refinder_settings.gradient_threshold, 7);
         EXPECT_EQ(s.refinder_settings.lines_count, 3);
         EXPECT_TRUE(s.refinder_settings.use_components);
       }},
      {"zone of another type", {anywhere, {"\"standard_zone\": {\"TD_1\"", "\"standard_zone\": {\"TD_2\""}},
       "standard zone not exist for doc_type TD_2", nullptr},
      {"size of another type", {anywhere, {"\"standard_size\": {\"TD_1\"", "\"standard_size\": {\"TD_2\""}},
       "standard zone not exist for doc_type TD_2", nullptr},
      {"zone value not an int", {anywhere, {"\"x\": 10", "\"x\": \"10\""}}, "node not an int", nullptr},
      {"detector path missing", {anywhere, {"\"anywhere_config_path\"", "\"config\""}},
       "node not a string", nullptr},
      {"refinder path missing", {anywhere, {"\"refinder_config_path\"", "\"refinder\""}},
       "node not a string", nullptr},
      {"detector key missing", {anywhere, {"anywhere/adetector.json", "anywhere/bad_adetector.json"}},
       CallFailed(adetector_call), nullptr},
      {"detector file not JSON", {anywhere, {"anywhere/adetector.json", "anywhere/text_adetector.json"}},
       CallFailed(adetector_call), nullptr},
      {"refinder key of the wrong kind", {anywhere, {"\"refinder.json\"", "\"bad_refinder.json\""}},
       CallFailed(refinder_call), nullptr},
  };
}

void ExpectMinimalValues(const EngineSettings& s, const std::string& root) {
  // Subtypes are keyed by code: 1 is INOPASSPORT, 6 is TD_1.
  ASSERT_EQ(s.supported_docsubtypes.size(), 2u);
  const MRZCORE::DocSubtypeSettings& mrp = s.supported_docsubtypes.at(1);
  EXPECT_EQ(mrp.code, 1);
  EXPECT_EQ(mrp.lines_count, 2);
  EXPECT_EQ(mrp.line_length, 44);
  EXPECT_EQ(mrp.standard_width, 880);
  EXPECT_EQ(mrp.standard_height, 100);
  EXPECT_EQ(s.supported_docsubtypes.at(6).line_length, 30);

  const MRZCORE::SegmentationSettings& seg = s.segmentation_settings;
  EXPECT_EQ(seg.img_zoom, 4);
  EXPECT_EQ(seg.step, 8);
  EXPECT_EQ(seg.q_err, 0.25);
  EXPECT_EQ(seg.segm_dev_thresh, 0.5);
  EXPECT_EQ(seg.wd_char, 3);
  EXPECT_EQ(seg.wd_gap, 2);
  EXPECT_EQ(seg.count_false, 5);
  EXPECT_EQ(seg.thresh_gap, 40);
  EXPECT_TRUE(seg.do_second_pass);
  // Neither margin is in kMinimal: an absent two-line margin reads as 0.03 and an absent
  // three-line margin as 0.
  EXPECT_EQ(seg.sp_twolined_margin, 0.03);
  EXPECT_EQ(seg.sp_threelined_margin, 0.0);
  ASSERT_EQ(seg.doc_types.size(), 1u);
  const MRZCORE::MrzSegmentLayout& l = seg.doc_types[0];
  EXPECT_EQ(l.nLines, 2);
  EXPECT_EQ(l.nGaps, 45);
  EXPECT_EQ(l.htChar, 6);
  EXPECT_EQ(l.wdChar, 4);
  EXPECT_EQ(l.wdGap, 1);
  EXPECT_EQ(l.realHtCell, 24);
  EXPECT_EQ(l.gapLine, 12);
  EXPECT_EQ(l.gapDelta, 7);
  EXPECT_EQ(l.garbageTolerance, 9);
  EXPECT_EQ(l.standard_width, 880);
  // Compared with float literals, so the layout keeps the lambdas in single precision.
  EXPECT_EQ(l.lambda1, 0.1f);
  EXPECT_EQ(l.lambda2, 0.2f);
  EXPECT_EQ(l.subtype, 1);

  const MRZCORE::RejectionSettings& rej = s.rejection_settings;
  EXPECT_EQ(rej.focus_threshold, 30);
  EXPECT_TRUE(rej.garbage_filtering_enabled);
  EXPECT_EQ(rej.salient_fields_threshold, 4);
  EXPECT_EQ(rej.field_reject_threshold,
            (std::map<std::string, double>{{"default", 0.7}, {"sex", 0.2}}));

  const MRZCORE::RecognitionSettings& rec = s.recognition_settings;
  // The recognizer path in the file is relative and comes back joined to the data root.
  EXPECT_EQ(rec.recognizer_path.String(), root + "/models/main.pb");
  EXPECT_EQ(rec.auxiliary_recognizer_path.String(), "");
  EXPECT_FALSE(rec.should_use_aux_recognizer);
  EXPECT_EQ(rec.output_pins, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<");
  EXPECT_EQ(rec.max_focus_trust, 1.5);
  EXPECT_EQ(rec.min_focus_trust, 0.5);
  EXPECT_TRUE(rec.should_prescale);
  EXPECT_FALSE(rec.should_autocontrast);
  EXPECT_TRUE(rec.should_oscillate);
  // The oscillation count defaults to 5 when the key is absent.
  EXPECT_EQ(rec.oscillation_readings, 5);
  EXPECT_FALSE(rec.should_preshift);
  // Absent optional recognition keys read as zero.
  EXPECT_EQ(rec.prescale_width, 0);
  EXPECT_EQ(rec.prescale_height, 0);
  EXPECT_EQ(rec.autocontrast_satur_black, 0.0);
  EXPECT_EQ(rec.autocontrast_satur_white, 0.0);
  EXPECT_EQ(rec.preshift_dx, 0);
  EXPECT_EQ(rec.preshift_dheight, 0);
  EXPECT_EQ(rec.min_rect_width, 0);
  EXPECT_EQ(rec.small_rect_blank_prob, 0.0);

  // Without a "server_mode" section the settings stay unconfigured.
  EXPECT_FALSE(s.server_mode_settings.configured);
  EXPECT_EQ(s.preprocessing_settings.roi_compatibility_tolerance, 0.125);
  EXPECT_EQ(s.preprocessing_settings.grayscaling_method, MRZCORE::kGrayscaleGreen);
  EXPECT_EQ(s.image_check_settings.focus_threshold, 11);
  EXPECT_EQ(s.image_check_settings.intensity_threshold, 12);
  EXPECT_EQ(s.integrations_count, 3);
  // Without the anywhere section the zone, the size and the detector's variant count stay zero.
  EXPECT_EQ(s.standard_zone.width, 0);
  EXPECT_EQ(s.standard_size.height, 0);
  EXPECT_EQ(s.adetector_settings.max_result_variants, 0);
  // The data root is the folder that holds the settings file: "engine_settings_files" on disk,
  // "engine" in the zip.
  EXPECT_EQ(s.data_root_path_.String(), root);
  EXPECT_EQ(s.nimbcontexts_settings_path.String(), root + "/nimb/contexts.json");
}

// Reads the unedited file first, then every case, each from a fresh write of kMinimal with that
// case's edits, so no case sees another's changes.
void RunTable(SettingsSource& source, const std::string& root) {
  {
    SCOPED_TRACE("minimal file");
    const vl::utils::FilePath path = source.Write(kMinimal);
    std::unique_ptr<EngineSettings> s;
    // ErrorOf returns "(no error)" when the lambda throws nothing; otherwise its result is the
    // exception's text.
    ASSERT_EQ(ErrorOf([&] { s.reset(new EngineSettings(path)); }), "(no error)");
    ExpectMinimalValues(*s, root);
    // A copy keeps the loader alive: the files stay readable through it.
    const EngineSettings copy = *s;
    s.reset();
    // The refinder file is read through the copy's root after the original is destroyed.
    EXPECT_EQ(JoinFilePath(copy.data_root_path_, "refinder.json").GetTextFileContent(),
              kOtherFiles.at("refinder.json"));
  }
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const vl::utils::FilePath path = source.Write(Edited(kMinimal, c.edits));
    std::unique_ptr<EngineSettings> s;
    const std::string error = ErrorOf([&] { s.reset(new EngineSettings(path)); });
    if (!c.error.empty()) {
      // On failure the message must match exactly after normalisation, and `s` stays null because
      // the constructor threw before reset took a pointer.
      EXPECT_EQ(Normalised(error, path.String()), c.error);
      EXPECT_EQ(s, nullptr);
      continue;
    }
    // An ASSERT here returns from RunTable, so a successful case that errors also skips every
    // later case.
    ASSERT_EQ(error, "(no error)");
    c.check(*s, root);
  }
}

TEST(EngineSettings, ReadsFromAFolder) {
  DiskSource source;
  // The root matches the folder DiskSource writes into.
  RunTable(source, "engine_settings_files");
}

TEST(EngineSettings, ReadsFromAZipArchive) {
  ZipSource source;
  // The root matches the "engine/" prefix ZipSource gives every member.
  RunTable(source, "engine");
}

TEST(EngineSettings, ErrorTypesAndSignature) {
  ZipSource source;
  // Missing sections are invalid arguments; failed readers runtime errors
  // that name the constructor.
  const vl::utils::FilePath missing = source.Write(Edited(kMinimal, {{"\"rejection_settings\"", "\"x\""}}));
  // A missing section throws std::invalid_argument naming the path as given and the first absent
  // key.
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { EngineSettings s(missing); }),
            "failed to load engine/mrzcore_engine.json: rejection_settings");
  const vl::utils::FilePath failing = source.Write(Edited(kMinimal, {{"\"green\"", "\"red\""}}));
  // A section reader's failure ("red" is no grey method) throws std::runtime_error whose text
  // names the EngineSettings constructor as the caller.
  const std::string error = ErrorOf<std::runtime_error>([&] { EngineSettings s(failing); });
  EXPECT_NE(error.find("from [MRZCORE::EngineSettings::EngineSettings("), std::string::npos) << error;

  // Text that is not JSON, or whose root is no object.
  EXPECT_FALSE(ErrorOf<std::invalid_argument>([&] { EngineSettings s(source.Write("{")); }).empty());
  // A root that parses but is no object is reported like a file without its first section.
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { EngineSettings s(source.Write("[1]")); }),
            "failed to load engine/mrzcore_engine.json: supported_docsubtypes");
}

TEST(EngineSettings, UnreadableNamedFilesPassTheLoaderError) {
  // The folder holds only the settings file, so the detector file that kAnywhere names is absent.
  zv_test::MemoryFolder folder({{"e/mrzcore_engine.json", Edited(kMinimal, {{R"("integrations_count": 3,)", kAnywhere}})}},
                               "e");
  const vl::utils::FilePath path = JoinFilePath(folder.path, "mrzcore_engine.json");
  // The loader's own message passes through unchanged as std::runtime_error, both for a named file
  // and for the settings file itself.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { EngineSettings s(path); }),
            "Failed to load e/anywhere/adetector.json");
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { EngineSettings s(JoinFilePath(folder.path, "absent.json")); }),
            "Failed to load e/absent.json");
}

// ReadFromFile reports failure by returning -1 rather than by throwing; 0 means success.
TEST(ADetectorSettings, ReturnsMinusOneWithoutThrowingOnBadContent) {
  struct Case {
    const char* name;
    std::string text;
    int status;
  };
  const Case cases[] = {
      {"valid", R"({"classifier_path": "c", "features_config_path": "f", "max_result_variants": 2})", 0},
      {"not JSON", "{", -1},
      {"root not an object", "[]", -1},
      {"variants written as real",
       R"({"classifier_path": "c", "features_config_path": "f", "max_result_variants": 2.0})", -1},
      {"path not text", R"({"classifier_path": 1, "features_config_path": "f", "max_result_variants": 2})", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder "d", so the features path of the valid case resolves to "d/f".
    zv_test::MemoryFolder folder({{"d/a.json", c.text}}, "d");
    MRZCORE::ADetectorSettings settings;
    EXPECT_EQ(settings.ReadFromFile(JoinFilePath(folder.path, "a.json")), c.status);
    // On failure no field is kept, not even the ones read before the bad key: "variants written as
    // real" has valid paths and still leaves the features path empty and the count at 0.
    EXPECT_EQ(settings.max_result_variants, c.status == 0 ? 2 : 0);
    EXPECT_EQ(settings.features_config_path.String(), c.status == 0 ? "d/f" : "");
  }
}

}  // namespace
