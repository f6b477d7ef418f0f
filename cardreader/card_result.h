// The card reader's per-call settings and its result record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/geo/geometry.h"
#include "ocr/ocr_types.h"

namespace vl {
namespace cardreader {

// Bit 3 of a cell's flag byte in a card field: one of the character's
// variants does not fit the field's pattern. (Bit 0 is the highlighter's
// vl::ocr::OcrString::doubtful; bit 0 of a string's attributes is
// vl::ocr::OcrString::accepted.)
constexpr uint8_t kPatternMisfit = 8;

// What a frame reads and corrects; every flag false after construction.
struct CardSettings {
  bool recog_number = false;
  bool recog_expiry_date = false;
  bool recog_name = false;
  bool postprocess_number = false;
  bool postprocess_expiry_date = false;
  bool postprocess_name = false;
};

// The caller's result of one frame and each entry of the frame history.
// Quadrangles are in the caller's picture, corners top-left, top-right,
// bottom-right, bottom-left.
struct CardResult {
  bool accepted = false;  // every required field accepted in this frame
  bool embossed = false;  // the embossed form set was used
  vl::quad2<int> card_quad;
  double card_score = 0.0;
  bool card_found = false;
  std::wstring number_pattern;
  std::wstring expiry_pattern;
  vl::ocr::OcrString number;
  vl::ocr::OcrString expiry;
  vl::ocr::OcrString name;
  vl::quad2<int> number_quad;
  vl::quad2<int> expiry_quad;
  vl::quad2<int> name_quad;
  double number_confidence = 1.0;
  double expiry_confidence = 1.0;
  double name_confidence = 1.0;
  std::vector<double> number_scores;
  std::vector<double> expiry_scores;
  std::vector<double> name_scores;
  double base_confidence = 1.0;

  // The start of a frame: accepted and embossed false, the three strings
  // wiped and emptied (cells, flags, attributes); everything else kept.
  void Clear();
  // Multiplies the three field confidences by `factor`.
  void ScaleConfidences(double factor);
  // Sets the three field confidences to base_confidence.
  void ResetConfidences();
};

struct ScoredPattern {
  double confidence = 0.0;
  std::wstring pattern;
};

// Overwrites every code, confidence, score and rectangle of the string with
// zeros before emptying it (cells, flags, attributes 0), so no card data
// stays in memory the string releases.
void WipeOcrString(vl::ocr::OcrString& text);

}  // namespace cardreader
}  // namespace vl
