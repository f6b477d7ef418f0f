// Shared fixtures of the MRZ engine tests (header only).
//
// API (namespace mrz_engine_test):
//   kMrzAlphabet            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<": the 37
//                           MRZ characters, in the order of the model's classes
//                           (class i is kMrzAlphabet[i]); kMrzClasses = 37.
//   kGlyphWidth, kGlyphHeight   5 x 7, the size of a font glyph in dots.
//   kPaper, kInk            the grey levels drawn (230 and 20).
//   GlyphRows(c)            the glyph of an MRZ character: 7 rows of 5 chars,
//                           '#' ink, '.' paper; null for other characters.
//   PaperImage(w, h)        a one-channel TYP_UINT8 zv_test::TestImage of
//                           paper (kPaper), rows padded.
//   DrawText(image, text, x, y, scale, pitch)
//                           (image: a TestImage or any one-channel TYP_UINT8
//                           RaxImg large enough) draws text left to right,
//                           glyph i at (x + i * pitch, y), each dot scale x
//                           scale pixels
//                           of kInk; returns each glyph's rectangle
//                           {x, y, 5 * scale, 7 * scale} (spaces leave paper
//                           and still get a rectangle).
//   GlyphModel(gain)        a pb::Recognizer that reads the font: GV features
//                           on a 5 x 7 grid (nearest-neighbour shrink of the
//                           rectangle, grey 0..1), one dense layer whose row
//                           per class is the glyph's template (score = gain x
//                           (35 - Hamming distance to the glyph)), softmax.
//   LoadGlyphModel(handle, gain)
//                           creates the recogniser of GlyphModel into handle
//                           (a gtest assertion checks it). The tests read
//                           glyphs drawn at scale 4 through their exact
//                           rectangles.
//   BestCode(cell)          the code of the cell's most probable slot (first
//                           on ties), '?' for an empty cell.
//   ReadText(cells)         BestCode of every cell, as a string.
//   kEngineSettingsJson     a small valid "mrzcore_engine.json" text: two
//                           subtypes (INOPASSPORT 2 x 44, TD_1 3 x 30), one
//                           layout, every recognition switch off, output
//                           pins kMrzAlphabet, no optional section.
//   MakeEngineSettings()    EngineSettings read from that text (in memory,
//                           folder "engine"); change its members freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charrec/rax_char_recog.h"
#include "charrec/rax_ocr_cell.h"
#include "charrec/recognizer.pb.h"
#include "foundation/geo/geometry.h"
#include "mrz/engine/engine_settings.h"
#include "mrz/engine/zone_line_recognition.h"
#include "tests/charrec/model_builders.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace mrz_engine_test {

constexpr char kMrzAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<";
constexpr int kMrzClasses = sizeof(kMrzAlphabet) - 1;
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr uint8_t kPaper = 230;
constexpr uint8_t kInk = 20;

inline const char* const* GlyphRows(char c) {
  struct Glyph {
    char c;
    const char* rows[kGlyphHeight];
  };
  static const Glyph kFont[] = {
      {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
      {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
      {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
      {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
      {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
      {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
      {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
      {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
      {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
      {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
      {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
      {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
      {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
      {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
      {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
      {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
      {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
      {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
      {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
      {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
      {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
      {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
      {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
      {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
      {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
      {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
      {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
      {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
      {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
      {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
  };
  for (const Glyph& g : kFont)
    if (g.c == c) return g.rows;
  return nullptr;
}

inline zv_test::TestImage PaperImage(int width, int height) {
  return zv_test::TestImage::Filled(TYP_UINT8, width, height, 1, /*pad=*/5, kPaper);
}

inline std::vector<vl::rect2<int>> DrawText(const RaxImg& image, const std::string& text, int x,
                                            int y, int scale, int pitch) {
  std::vector<vl::rect2<int>> rects;
  for (size_t i = 0; i < text.size(); ++i) {
    const int left = x + static_cast<int>(i) * pitch;
    rects.emplace_back(left, y, kGlyphWidth * scale, kGlyphHeight * scale);
    const char* const* rows = GlyphRows(text[i]);
    if (rows == nullptr) continue;
    for (int gy = 0; gy < kGlyphHeight; ++gy)
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        if (rows[gy][gx] != '#') continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx)
            image.pScan0[int64_t(y + gy * scale + dy) * image.stride + left + gx * scale + dx] =
                kInk;
      }
  }
  return rects;
}

inline std::vector<vl::rect2<int>> DrawText(zv_test::TestImage& image, const std::string& text,
                                            int x, int y, int scale, int pitch) {
  return DrawText(image.img, text, x, y, scale, pitch);
}

// Features are grey values in [0, 1], ink near 0: the template of glyph g
// weighs paper dots +1 and ink dots -1 with a bias of its ink count, which
// makes a class's score 35 minus the Hamming distance of the (thresholded)
// dots to its glyph, times gain.
inline pb::Recognizer GlyphModel(float gain = 1.0f) {
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  fe->set_grid_size_x(kGlyphWidth);
  fe->set_grid_size_y(kGlyphHeight);
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  m.set_alphabet(kMrzAlphabet);
  const int dots = kGlyphWidth * kGlyphHeight;
  std::vector<float> weights, biases;
  for (int k = 0; k < kMrzClasses; ++k) {
    const char* const* rows = GlyphRows(kMrzAlphabet[k]);
    int ink = 0;
    for (int gy = 0; gy < kGlyphHeight; ++gy)
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        const bool is_ink = rows[gy][gx] == '#';
        ink += is_ink;
        weights.push_back(gain * (is_ink ? -1.0f : 1.0f));
      }
    biases.push_back(gain * static_cast<float>(ink));
  }
  *m.add_layers() = charrec_test::FullyConnected("templates", kMrzClasses, dots, weights, biases);
  *m.add_layers() = charrec_test::Neuron("softmax", /*softmax=*/8);
  return m;
}

inline void LoadGlyphModel(MRZCORE::ScopedRecognizerHandle& handle, float gain = 1.0f) {
  const std::string bytes = GlyphModel(gain).SerializeAsString();
  ASSERT_EQ(RaxCharRecogCreateFromProtobuf(handle.get(), bytes.data(),
                                           static_cast<int32_t>(bytes.size())),
            NO_ERRORS);
}

inline uint16_t BestCode(const RaxOcrCell& cell) {
  int32_t best = -1;
  for (int32_t i = 0; i < cell.count; ++i)
    if (best < 0 || cell.variants[i].probability > cell.variants[best].probability) best = i;
  return best < 0 ? uint16_t('?') : cell.variants[best].code;
}

inline std::string ReadText(const std::vector<RaxOcrCell>& cells) {
  std::string text;
  for (const RaxOcrCell& cell : cells) text += static_cast<char>(BestCode(cell));
  return text;
}

constexpr char kEngineSettingsJson[] = R"({
  "supported_docsubtypes": {
    "INOPASSPORT": {"lines_count": 2, "line_length": 44, "standard_width": 880, "standard_height": 100},
    "TD_1": {"lines_count": 3, "line_length": 30, "standard_width": 600, "standard_height": 150}
  },
  "segmentation_settings": {
    "img_zoom": 4, "step": 8, "q_err": 0.25, "segm_dev_thresh": 0.5, "wd_char": 3, "wd_gap": 2,
    "count_false": 5, "thresh_gap": 40, "do_second_pass": true,
    "doc_types": [
      {"nLines": 2, "nGaps": 45, "htChar": 6, "wdChar": 4, "wdGap": 1, "realHtCell": 24,
       "gapLine": 12, "gapDelta": 2, "garbageTolerance": 3, "standard_width": 880,
       "lambda1": 0.1, "lambda2": 0.2, "name": "INOPASSPORT"}
    ]
  },
  "rejection_settings": {"focus_threshold": 30, "garbage_filtering_enabled": true,
    "salient_fields_threshold": 4, "field_reject_threshold": {"default": 0.5}},
  "recognition_settings": {"recognizer_path": "recognizer.pb", "should_use_aux_recognizer": false,
    "output_pins": "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<", "max_focus_trust": 1.0,
    "min_focus_trust": 0.5, "should_prescale": false, "should_autocontrast": false,
    "should_oscillate": false, "should_preshift": false},
  "preprocessing_settings": {"roi_compatibility_tolerance": 0.1, "grayscaling_method": "green"},
  "image_check_settings": {"focus_threshold": 10, "intensity_threshold": 10},
  "integrations_count": 1,
  "nimbcontexts_settings_path": "nimbcontexts.json"
})";

inline MRZCORE::EngineSettings MakeEngineSettings() {
  zv_test::MemoryFolder folder({{"engine/mrzcore_engine.json", kEngineSettingsJson}}, "engine");
  return MRZCORE::EngineSettings(JoinFilePath(folder.path, "mrzcore_engine.json"));
}

}  // namespace mrz_engine_test
