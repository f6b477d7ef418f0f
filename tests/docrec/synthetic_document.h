// A synthetic identity card read end to end by the generic recogniser: the
// card, the frame it is photographed in, and an engine configuration of real
// components (the "dummy" template finder, the "common" vertical and line
// segmentators, the "native" OCR engine with a template model of the MRZ
// tests' 5 x 7 font, the "snils_number" post-processor, a "common"
// integrator that stops once two readings agree, and the photo detector with
// a handmade cascade). Header only; the engine's tests, its adapter's tests
// and its benchmark share it.
//
// API (namespace synthetic_doc):
//   kCardWidth x kCardHeight   600 x 380, the template's size
//   kFrameWidth x kFrameHeight 1920 x 1080, the snapshot's size
//   kNumber, kName              the texts printed on the card; kNumber is a
//                               SNILS with a valid control number, written
//                               kNumberText once post-processed
//   kScale, kPitch              glyphs at 4 pixels a dot, 24 pixels apart
//   kNumberBox, kNameBox        the printed lines on the card
//   kDataZone, kPhotoZone       the zones of the template; kFaceBox the
//                               bright face (kFace) on the photo's dark
//                               ground (kPhotoGround); paper and ink are the
//                               MRZ tests' kPaper and kInk
//   kRoi                        a region of interest inside the frame
//   CardQuad()                  where the card lies in the frame (snapshot
//                               pixels, clockwise from the top left)
//   CardImage()                 the card, 3 channels
//   FrameImage(seed)            1920 x 1080 x 3: clutter (noise and dark
//                               bars, varied by seed) with the card drawn
//                               under CardQuad() (bilinear, inverse mapped)
//   FaceCascade()               the photo detector's cascade
//   DummyFinderJson()           the finder file: template "card_front" at
//                               CardQuad() as fractions of kRoi (the finder
//                               sees the cropped picture)
//   EngineFiles()               the configuration as in-memory files under
//                               "cfg/"; the engine file is kEngineFile:
//                               type "card", template "card_front", zone
//                               "data" (fields "number", post-processor
//                               "snils_number", and "name", "dummy") and
//                               zone "photo_zone" (image field "photo", so
//                               the detector runs); expected fields number,
//                               name, photo; the model is "cfg/glyphs.pb"
//   EnginePath()                a path to kEngineFile over EngineFiles()
//   Settings(engine defaults)   the session settings used by the tests:
//                               type "card", template images on
//
// Read with these settings, the first frame gives both texts accepted and
// not final, the second and later ones final (terminal with the photo).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "docrec/recognizer_settings.h"
#include "foundation/geo/geometry.h"
#include "foundation/geo/projective_transform.h"
#include "tests/mrz/engine/mrz_engine_fixtures.h"
#include "tests/objdetect/vjdetect/vj_reference.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace synthetic_doc {

using mrz_engine_test::kInk;
using mrz_engine_test::kPaper;

constexpr int kCardWidth = 600;
constexpr int kCardHeight = 380;
constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

// Glyphs are drawn at 4 pixels a dot with a 4-pixel gap. Every character
// used fills the whole 5 x 7 glyph box, so a cell fitted to its ink is the
// glyph itself.
constexpr int kScale = 4;
constexpr int kPitch = 24;
constexpr char kNumber[] = "23456789099";
constexpr char kNumberText[] = "234-567-890 99";
constexpr char kName[] = "ZORVEK";

inline const vl::rect2<int> kNumberBox(40, 80, 10 * kPitch + 5 * kScale, 7 * kScale);
inline const vl::rect2<int> kNameBox(40, 160, 5 * kPitch + 5 * kScale, 7 * kScale);
inline const vl::rect2<int> kDataZone(20, 50, 380, 150);
inline const vl::rect2<int> kPhotoZone(440, 60, 120, 100);
inline const vl::rect2<int> kFaceBox(470, 80, 40, 50);
inline const vl::rect2<int> kRoi(100, 80, 1600, 900);
constexpr uint8_t kPhotoGround = 20;
constexpr uint8_t kFace = 230;

inline vl::quad2<double> CardQuad() {
  return vl::quad2<double>({500, 200}, {1400, 230}, {1385, 800}, {515, 775});
}

inline zv_test::TestImage CardImage() {
  zv_test::TestImage grey = mrz_engine_test::PaperImage(kCardWidth, kCardHeight);
  mrz_engine_test::DrawText(grey, kNumber, kNumberBox.x, kNumberBox.y, kScale, kPitch);
  mrz_engine_test::DrawText(grey, kName, kNameBox.x, kNameBox.y, kScale, kPitch);
  for (int y = kPhotoZone.y; y < kPhotoZone.y + kPhotoZone.height; ++y)
    for (int x = kPhotoZone.x; x < kPhotoZone.x + kPhotoZone.width; ++x) {
      const bool face = x >= kFaceBox.x && x < kFaceBox.x + kFaceBox.width && y >= kFaceBox.y &&
                        y < kFaceBox.y + kFaceBox.height;
      grey.Set<uint8_t>(x, y, 0, face ? kFace : kPhotoGround);
    }
  zv_test::TestImage card = zv_test::TestImage::Filled(TYP_UINT8, kCardWidth, kCardHeight, 3, 3, 0);
  for (int y = 0; y < kCardHeight; ++y)
    for (int x = 0; x < kCardWidth; ++x)
      for (int c = 0; c < 3; ++c) card.Set<uint8_t>(x, y, c, grey.At<uint8_t>(x, y));
  return card;
}

inline zv_test::TestImage FrameImage(uint32_t seed = 1) {
  zv_test::TestImage frame =
      zv_test::TestImage::Random(TYP_UINT8, kFrameWidth, kFrameHeight, 3, 0, seed);
  // Dark bars across the clutter, some running under the card.
  std::mt19937 random(seed);
  for (int bar = 0; bar < 12; ++bar) {
    const int x0 = static_cast<int>(random() % (kFrameWidth - 200));
    const int y0 = static_cast<int>(random() % (kFrameHeight - 60));
    const int w = 40 + static_cast<int>(random() % 160), h = 10 + static_cast<int>(random() % 50);
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        for (int c = 0; c < 3; ++c) frame.Set<uint8_t>(x, y, c, 30);
  }
  const zv_test::TestImage card = CardImage();
  vl::geo::ProjectiveTransform to_card(CardQuad(), kCardWidth, kCardHeight, 0, 0);
  to_card.Invert();
  const vl::quad2<double> q = CardQuad();
  double x_min = 1e9, x_max = -1e9, y_min = 1e9, y_max = -1e9;
  for (int i = 0; i < 4; ++i) {
    x_min = std::min(x_min, q[i].x), x_max = std::max(x_max, q[i].x);
    y_min = std::min(y_min, q[i].y), y_max = std::max(y_max, q[i].y);
  }
  for (int y = static_cast<int>(y_min); y <= static_cast<int>(y_max); ++y)
    for (int x = static_cast<int>(x_min); x <= static_cast<int>(x_max); ++x) {
      const vl::pnt2<double> p = to_card.TransformPoint({x + 0.5, y + 0.5});
      const double u = p.x - 0.5, v = p.y - 0.5;
      if (u < 0 || v < 0 || u > kCardWidth - 1 || v > kCardHeight - 1) continue;
      const int u0 = std::min(static_cast<int>(u), kCardWidth - 2);
      const int v0 = std::min(static_cast<int>(v), kCardHeight - 2);
      const double fu = u - u0, fv = v - v0;
      for (int c = 0; c < 3; ++c) {
        const double top = card.At<uint8_t>(u0, v0, c) * (1 - fu) + card.At<uint8_t>(u0 + 1, v0, c) * fu;
        const double bottom =
            card.At<uint8_t>(u0, v0 + 1, c) * (1 - fu) + card.At<uint8_t>(u0 + 1, v0 + 1, c) * fu;
        frame.Set<uint8_t>(x, y, c, static_cast<uint8_t>(std::lround(top * (1 - fv) + bottom * fv)));
      }
    }
  return frame;
}

constexpr char kEngineFile[] = "cfg/zorvek.json";

// The face cascade of the photo detector: one weak classifier on the centre
// 6 x 10 block of a 10 x 14 window, positive where the block is at least
// half white.
inline vj_test::RefCascade FaceCascade() {
  vj_test::RefCascade c;
  c.width = 10;
  c.height = 14;
  c.stages = {{vj_test::RefWeak{{-1.0f, -1.0f, -1.0f, 1.0f, 1.0f}, {{2, 2, 6, 10, 1}}}}};
  return c;
}

inline std::string Rect(const vl::rect2<int>& r) {
  return "[" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
         ", " + std::to_string(r.height) + "]";
}

// The card's corners as fractions of the region of interest: the finder
// sees the cropped picture.
inline std::string DummyFinderJson() {
  std::ostringstream quad;
  quad.precision(17);
  const vl::quad2<double> q = CardQuad();
  for (int i = 0; i < 4; ++i)
    quad << (i ? ", " : "") << "[" << (q[i].x - kRoi.x) / kRoi.width << ", "
         << (q[i].y - kRoi.y) / kRoi.height << "]";
  return R"({"type": "dummy", "settings": {"set_type": true, "doc_type": "card_front",
      "set_quad": true, "doc_quad": [)" +
         quad.str() + "]}}";
}

inline std::map<std::string, std::string> EngineFiles() {
  const std::string glyphs = R"({"type": "native", "settings": {"recognizer_path": "glyphs.pb"}})";
  return {
      {kEngineFile, R"({"documents": "docs.json", "tplfinder": "finder.json",
          "data_recognizer": {
            "zone_defaults": {"type": "common", "vertsgm": "card"},
            "field_defaults": {"zoom": "1", "deshearer": "flat", "linesgm": "line",
                               "ocr_engine": "glyphs", "postprocessor": "plain",
                               "integrator": "agree"},
            "vert_sgm": {"card": "vsg.json"}, "ocr_engines": {"glyphs": "glyphs.json"},
            "line_sgm": {"line": "lsg.json"}, "field_integs": {"agree": "integ.json"},
            "field_postprocessors": {"plain": "plain.json", "snils": "snils.json"},
            "deshearer": {"flat": "flat.json"}},
          "image_retriever": {"photo_detector": "photo/settings.json"}})"},
      {"cfg/docs.json", R"({"card": {"templates": {"card_front": {"size": [600, 380], "zones": {
          "data": {"workflow": "data_recognizer", "rect": )" + Rect(kDataZone) + R"(,
                   "fields": {"number": {"workflow_arguments": {"postprocessor": "snils"}},
                              "name": {}}},
          "photo_zone": {"workflow": "image_retriever", "rect": )" + Rect(kPhotoZone) + R"(,
                         "fields": {"photo": {"type": "image"}}}}}},
          "expected_fields": ["number", "name", "photo"]}})"},
      {"cfg/finder.json", DummyFinderJson()},
      // The dots of a glyph leave columns dark in fewer than half of the
      // line's rows; opening the light ground closes them into one blob per
      // line, and boxes closer than 40 columns merge into one field.
      {"cfg/vsg.json", R"({"type": "common", "settings": {
          "processing": {"use_morphology_open": true, "morphology_open_wx": 3,
                         "morphology_open_wy": 8},
          "settings": {"min_h_size": 3, "min_v_size": 20, "max_v_size": 40, "min_h_gap": 40,
                       "step_x": 2, "step_y": 1},
          "layout": [{"objects": [{"name": "number"}]}, {"objects": [{"name": "name"}]}]}})"},
      {"cfg/lsg.json", R"({"type": "common", "settings": {"font_depth": [0.3, 0.8],
          "morph_filter": false, "ocr_engine": )" + glyphs + "}}"},
      {"cfg/glyphs.json", glyphs},
      {"cfg/glyphs.pb", mrz_engine_test::GlyphModel(2.0f).SerializeAsString()},
      {"cfg/integ.json", R"({"type": "common", "settings": {
          "internal_integrator": {"type": "token", "settings": {"stopper": {"type": "simple",
            "settings": {"max_count_of_pushed_ocrStrings": 10, "min_cluster_size": 1,
                         "cluster_confidence_treshold": 0.1, "ocrstring_confidence_treshold": 0.1}}}},
          "pre_rejector": {"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}},
          "post_rejector": {"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}}}})"},
      {"cfg/plain.json", R"({"type": "dummy", "settings": {}})"},
      {"cfg/snils.json",
       R"({"type": "snils_number", "settings": {"substitution_weight": 0.8, "wrdgen_depth": 10}})"},
      {"cfg/flat.json", R"({"type": "dummy", "settings": {}})"},
      {"cfg/photo/settings.json",
       R"({"settings": {"min_scale": 1.0, "max_scale": 1.5, "step_scale": 0.5, "step_x": 2,
           "step_y": 2, "min_cluster_size": 0, "min_only_cluster_size": 0, "n_skip_frames": 0},
           "scale": {"width_scale": 1.5, "height_scale": 1.25}, "detector": "face.txt"})"},
      {"cfg/photo/face.txt", FaceCascade().Describe()},
  };
}

inline vl::utils::FilePath EnginePath() { return zv_test::Files(EngineFiles(), kEngineFile); }

inline zorvek_internal::RecognizerSessionSettings Settings(
    zorvek_internal::RecognizerSessionSettings defaults) {
  defaults.enabled_document_types = {"card"};
  defaults.options["extractTemplateImages"] = "true";
  return defaults;
}

}  // namespace synthetic_doc
