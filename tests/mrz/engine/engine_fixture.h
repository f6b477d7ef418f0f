// The MRZ engine as a host sees it, for the facade's tests, benchmark and
// fuzz seeds (header only): a complete engine configuration in a temp folder
// and as a zip, and a 1920 x 1080 frame carrying the ICAO TD3 specimen drawn
// in the test font of mrz_engine_fixtures.h.
//
// API (namespace mrz_engine_test):
//   EngineOptions          what varies between configurations.
//   EngineFiles(options)   file name -> bytes of a whole configuration:
//                          "mrzcore_engine.json" (INOPASSPORT and TD_1, more
//                          on request), "glyphs.pb" (the test font's model),
//                          the MRZ processor files below "mrz/", and the
//                          anywhere detector, key-point and refinder files.
//   EngineZip(options)     the same files as one zip archive.
//   TempFolder             a folder written from such files, removed again.
//   kTd3Zone...            where the zone lies in the frame.
//   DrawTd3Frame()         the frame, with the rectangle of every glyph.
//   ImageOf(frame, roi)    an MrzImage over a TestImage.
//   Recorder               a StreamReporterInterface that logs every call.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/core/layout.h"
#include "mrz/engine/mrz_engine.h"
#include "tests/mrz/engine/mrz_engine_fixtures.h"
#include "tests/mrz/mrz_processor_config.h"
#include "tests/mrz/mrz_test_support.h"
#include "tests/support/test_image.h"
#include "tests/support/zip_bundle.h"

namespace mrz_engine_test {

// The zone as drawn: glyphs at scale 4 (20 x 28 pixels) on a pitch of 28,
// lines 48 apart, so the segmenter's quarter image sees the font dot for dot
// with gaps of two columns. The standard TD3 zone is exactly this size, so a
// region of interest on the zone maps onto the work image one to one.
constexpr int kGlyphScale = 4;
constexpr int kCharPitch = 28;
constexpr int kLineStep = 48;
constexpr int kTextLeft = 60;
constexpr int kTextTop = 32;
constexpr int kTd3ZoneWidth = 2 * kTextLeft + 43 * kCharPitch + kGlyphWidth * kGlyphScale;  // 1344
constexpr int kTd3ZoneHeight = 2 * kTextTop + kLineStep + kGlyphHeight * kGlyphScale;       // 140
constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
// The zone's top-left corner in the frame; away from 0, 0 on purpose.
constexpr int kTd3ZoneX = 288;
constexpr int kTd3ZoneY = 760;
constexpr uint8_t kDesk = 90;

struct EngineOptions {
  int integrations_count = 1;
  // A "server_mode" section: the angles and sub-windows as JSON arrays.
  bool server_mode = false;
  std::string alphas = "[10]";
  std::string subwindows = "[[1.0, 0.5, 1, 2]]";
  bool do_second_pass = false;
  bool garbage_filtering = true;
  int focus_threshold = 10;
  double segm_dev_thresh = 0.5;
  int salient_fields_threshold = 3;
  // Extra "supported_docsubtypes" members, e.g. {"NATIPASSPORT", "2, 44, 1344, 140"}:
  // lines, length, width, height.
  std::map<std::string, std::string> extra_subtypes;
  // Layouts (JSON objects, comma-separated) listed before all others.
  std::string leading_layouts;
};

inline std::string SubtypeJson(const std::string& name, const std::string& values) {
  int v[4] = {0, 0, 0, 0};
  std::sscanf(values.c_str(), "%d, %d, %d, %d", &v[0], &v[1], &v[2], &v[3]);
  return "\"" + name + "\": {\"lines_count\": " + std::to_string(v[0]) +
         ", \"line_length\": " + std::to_string(v[1]) +
         ", \"standard_width\": " + std::to_string(v[2]) +
         ", \"standard_height\": " + std::to_string(v[3]) + "}";
}

inline std::string LayoutJson(int lines, int chars, int width, const std::string& name) {
  return "{\"nLines\": " + std::to_string(lines) + ", \"nGaps\": " + std::to_string(chars + 1) +
         R"(, "htChar": 7, "wdChar": 5, "wdGap": 2, "realHtCell": 36, "gapLine": 12,
         "gapDelta": 2, "garbageTolerance": 3, "standard_width": )" +
         std::to_string(width) + R"(, "lambda1": 0, "lambda2": 0, "name": ")" + name + "\"}";
}

inline std::string EngineSettingsJson(const EngineOptions& o) {
  std::string subtypes = SubtypeJson("INOPASSPORT", "2, 44, 1344, 140") + ",\n    " +
                         SubtypeJson("TD_1", "3, 30, 960, 188");
  std::string layouts = (o.leading_layouts.empty() ? "" : o.leading_layouts + ",\n      ") +
                        LayoutJson(2, 44, kTd3ZoneWidth, "INOPASSPORT") + ",\n      " +
                        LayoutJson(3, 30, 960, "TD_1");
  for (const auto& extra : o.extra_subtypes) {
    subtypes += ",\n    " + SubtypeJson(extra.first, extra.second);
    int v[4] = {0, 0, 0, 0};
    std::sscanf(extra.second.c_str(), "%d, %d, %d, %d", &v[0], &v[1], &v[2], &v[3]);
    layouts += ",\n      " + LayoutJson(v[0], v[1], v[2], extra.first);
  }
  const std::string server =
      o.server_mode
          ? "  \"server_mode\": {\"alphas\": " + o.alphas + ", \"subwindows\": " + o.subwindows + "},\n"
          : "";
  return std::string(R"({
  "supported_docsubtypes": {
    )") + subtypes + R"(},
  "segmentation_settings": {"img_zoom": 4, "step": 8, "q_err": 0.25, "segm_dev_thresh": )" +
         std::to_string(o.segm_dev_thresh) + R"(,
    "wd_char": 5, "wd_gap": 2, "count_false": 10, "thresh_gap": 30, "do_second_pass": )" +
         (o.do_second_pass ? "true" : "false") + R"(,
    "sp_twolined_margin": 0.03, "sp_threelined_margin": 0.03,
    "doc_types": [
      )" + layouts + R"(]},
  "rejection_settings": {"focus_threshold": )" + std::to_string(o.focus_threshold) +
         R"(, "garbage_filtering_enabled": )" + (o.garbage_filtering ? "true" : "false") + R"(,
    "salient_fields_threshold": )" + std::to_string(o.salient_fields_threshold) +
         R"(, "field_reject_threshold": {"default": 0.5}},
  "recognition_settings": {"recognizer_path": "glyphs.pb", "should_use_aux_recognizer": false,
    "output_pins": "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<", "max_focus_trust": 1.0,
    "min_focus_trust": 0.5, "should_prescale": false, "should_autocontrast": false,
    "should_oscillate": false, "should_preshift": true, "preshift_dx": 2, "preshift_dy": 4,
    "preshift_dwidth": -8, "preshift_dheight": -8},
)" + server + R"(  "preprocessing_settings": {"roi_compatibility_tolerance": 0.05, "grayscaling_method": "green"},
  "image_check_settings": {"focus_threshold": 0, "intensity_threshold": 0},
  "integrations_count": )" +
         std::to_string(o.integrations_count) + R"(,
  "anywhere_settings": {
    "standard_zone": {"TD_1": {"x": 70, "y": 460, "width": 960, "height": 188}},
    "standard_size": {"TD_1": {"width": 1100, "height": 700}},
    "anywhere_config_path": "anywhere/adetector.json",
    "refinder_config_path": "anywhere/refinder.json"},
  "nimbcontexts_settings_path": "mrz/mrz.json"
})";
}

inline std::map<std::string, std::string> EngineFiles(const EngineOptions& options = {}) {
  std::map<std::string, std::string> files;
  files["mrzcore_engine.json"] = EngineSettingsJson(options);
  files["glyphs.pb"] = GlyphModel(4.0f).SerializeAsString();
  for (const auto& f : mrz_test::ProcessorConfiguration()) files["mrz/" + f.first] = f.second;
  files["anywhere/adetector.json"] =
      R"({"classifier_path": "unused.bin", "features_config_path": "keypoints.json",
          "max_result_variants": 1})";
  files["anywhere/keypoints.json"] =
      R"({"keypoint_extractor": {"type": "HARRIS", "max_keypoints": 4000, "num_octaves": 1,
          "harris_k": 0.04, "harris_threshold": 0.0001, "gauss_sigma": 1.0}})";
  files["anywhere/refinder.json"] =
      R"({"general": {"variants_per_form": 4, "variants_per_result": 4, "scaled_image_width": 320,
          "details": "", "forms": [{"form_type": "contour", "pins": [
            [0, 0, 0.5, 0.5], [0.5, 0, 0.5, 0.5], [0.5, 0.5, 0.5, 0.5], [0, 0.5, 0.5, 0.5]]}]},
        "line_detection": {"gradient_threshold": 10, "vehicle": false, "use_components": false,
          "lines_count": 3},
        "selector": {"angle_threshold": 0, "corner_threshold": 0, "ratio_threshold": 0.2,
          "focal_length": 1.0, "expected_size": [[11, 7]]}})";
  return files;
}

inline std::string EngineZip(const EngineOptions& options = {}) {
  return zv_test::BuildZip(EngineFiles(options));
}

// A folder of the test's own, holding `files` (subfolders made as needed),
// removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::map<std::string, std::string>& files) {
    char name[] = "/tmp/mrz_engine_XXXXXX";
    const char* made = mkdtemp(name);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/tmp";
    for (const auto& f : files) {
      const std::string full = path_ + "/" + f.first;
      for (size_t slash = full.find('/', path_.size() + 1); slash != std::string::npos;
           slash = full.find('/', slash + 1))
        Run("mkdir -p '" + full.substr(0, slash) + "'");
      std::ofstream(full, std::ios::binary) << f.second;
    }
  }
  ~TempFolder() { Run("rm -rf '" + path_ + "'"); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  static void Run(const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0); }
  std::string path_;
};

// The zone image, one channel, zone-sized. Behind every gap between two
// glyphs lies a faint ramp (paper of the glyph boxes 215, then 222, then
// 230 right before the next glyph), and the margin before the first glyph
// ends the same way: the gap column the segmenter picks is then the one
// right before each glyph, whatever the neighbouring glyphs look like, so
// every cell starts two pixels before its glyph. Returns per line the glyph
// rectangles in zone pixels.
inline std::vector<std::vector<vl::rect2<int>>> DrawZone(const RaxImg& zone,
                                                         const std::vector<std::string>& lines,
                                                         int left, int top) {
  std::vector<std::vector<vl::rect2<int>>> glyphs;
  const int glyph_w = kGlyphWidth * kGlyphScale, glyph_h = kGlyphHeight * kGlyphScale;
  for (size_t l = 0; l < lines.size(); ++l) {
    const int y0 = top + static_cast<int>(l) * kLineStep;
    const int n = static_cast<int>(lines[l].size());
    for (int y = y0; y < y0 + glyph_h; ++y) {
      uint8_t* row = zone.pScan0 + static_cast<int64_t>(y) * zone.stride;
      for (int x = left - 12; x < left + (n - 1) * kCharPitch + glyph_w; ++x) {
        const int in_cell = ((x - left) % kCharPitch + kCharPitch) % kCharPitch;
        row[x] = in_cell < glyph_w ? 215 : in_cell < glyph_w + 4 ? 222 : 230;
      }
    }
    glyphs.push_back(DrawText(zone, lines[l], left, y0, kGlyphScale, kCharPitch));
  }
  return glyphs;
}

struct Frame {
  zv_test::TestImage image;  // RGB, kFrameWidth x kFrameHeight
  // The zone's rectangle in the frame and every glyph's.
  vl::rect2<int> zone;
  std::vector<std::vector<vl::rect2<int>>> glyphs;
};

// A page of paper on a darker desk, the TD3 specimen's zone near its foot.
// `lines` replaces the specimen; an empty list leaves the page blank.
// `upside_down` turns the zone by a half turn in place (the glyph
// rectangles follow it).
inline Frame DrawTd3Frame(const std::vector<std::string>& lines = mrz_test::kTd3,
                          bool upside_down = false) {
  Frame frame;
  frame.zone = vl::rect2<int>(kTd3ZoneX, kTd3ZoneY, kTd3ZoneWidth, kTd3ZoneHeight);
  zv_test::TestImage zone = PaperImage(kTd3ZoneWidth, kTd3ZoneHeight);
  frame.glyphs = DrawZone(zone.img, lines, kTextLeft, kTextTop);
  if (upside_down) {
    zv_test::TestImage turned = zv_test::TestImage::Like(zone);
    EXPECT_EQ(RotateRaxImageBy90(&turned.img, &zone.img, 2), NO_ERRORS);
    zone = turned;
    for (auto& line : frame.glyphs)
      for (auto& r : line)
        r = vl::rect2<int>(kTd3ZoneWidth - r.x - r.width, kTd3ZoneHeight - r.y - r.height,
                           r.width, r.height);
  }
  for (auto& line : frame.glyphs)
    for (auto& r : line) {
      r.x += kTd3ZoneX;
      r.y += kTd3ZoneY;
    }
  frame.image = zv_test::TestImage::Filled(TYP_UINT8, kFrameWidth, kFrameHeight, 3, 5, kDesk);
  const vl::rect2<int> page(160, 100, 1600, 900);
  for (int y = page.y; y < page.y + page.height; ++y) {
    uint8_t* row = frame.image.Row(y);
    for (int x = page.x; x < page.x + page.width; ++x) {
      uint8_t v = kPaper;
      if (x >= kTd3ZoneX && x < kTd3ZoneX + kTd3ZoneWidth && y >= kTd3ZoneY &&
          y < kTd3ZoneY + kTd3ZoneHeight)
        v = zone.At<uint8_t>(x - kTd3ZoneX, y - kTd3ZoneY);
      for (int c = 0; c < 3; ++c) row[3 * x + c] = v;
    }
  }
  return frame;
}

// `picture` turned by `quarter_turns` clockwise quarter turns.
inline zv_test::TestImage Turned(const zv_test::TestImage& picture, int quarter_turns) {
  const bool swap = quarter_turns % 2 != 0;
  zv_test::TestImage out = zv_test::TestImage::Filled(
      picture.type(), swap ? picture.height() : picture.width(),
      swap ? picture.width() : picture.height(), picture.channels(), 3, 0);
  EXPECT_EQ(RotateRaxImageBy90(&out.img, &picture.img, quarter_turns), NO_ERRORS);
  return out;
}

inline MrzImage ImageOf(const zv_test::TestImage& picture, const vl::rect2<int>& roi,
                        int orientation = 0) {
  MrzImage image;
  image.data = picture.img.pScan0;
  image.width = picture.width();
  image.height = picture.height();
  image.stride = picture.img.stride;
  image.channels = picture.channels();
  image.size = image.height * image.stride;
  image.roi = roi;
  image.orientation = orientation;
  return image;
}

// Logs every callback as one line of text and keeps what came with it.
class Recorder : public StreamReporterInterface {
 public:
  void OnSegmentationResult(const std::vector<std::vector<vl::rect2<int>>>& lines) override {
    log.push_back("segmentation");
    segmentations.push_back(lines);
  }
  void OnResultRectangles(const std::vector<std::vector<vl::rect2<int>>>& lines) override {
    log.push_back("rectangles");
    result_rectangles.push_back(lines);
  }
  void OnSnapshotRejected(const std::string& reason) override {
    log.push_back("rejected: " + reason);
  }
  void OnSnapshotProcessed() override { log.push_back("processed"); }
  void OnResult(const MrzResult& result, bool final) override {
    log.push_back(final ? "result final" : "result");
    results.push_back(result);
  }

  std::vector<std::string> log;
  std::vector<std::vector<std::vector<vl::rect2<int>>>> segmentations;
  std::vector<std::vector<std::vector<vl::rect2<int>>>> result_rectangles;
  std::vector<MrzResult> results;
};

inline MrzSessionSettings Td3Session(bool roi_finder = false) {
  MrzSessionSettings s;
  const bool on = true;
  s.SetMrpEnabled(on);
  s.SetRoiFinderEnabled(roi_finder);
  return s;
}

}  // namespace mrz_engine_test
