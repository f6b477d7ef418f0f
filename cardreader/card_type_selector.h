// How a card is printed and whether it lies turned by half a turn, decided
// from the rectified card (856 x 540) with two small recogniser models: a
// type model over a 2 x 129 feature image of the whole card, and for the
// printed classes a font-kind model reading the registration zone.
#pragma once

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_engine.h"

namespace vl {
namespace cardreader {

// kind: 0 or 1 the two font kinds of the printed classes (the card reader
// reads kind 0 as embossed), 2 or 3 the other type classes.
struct CardTypeSelection {
  bool turned = false;
  int kind = 1;
};

// The rectified card's size.
constexpr int kRectifiedCardWidth = 856;
constexpr int kRectifiedCardHeight = 540;

class CardTypeSelector {
 public:
  CardTypeSelector() = default;
  virtual ~CardTypeSelector() = default;
  CardTypeSelector(const CardTypeSelector&) = delete;
  CardTypeSelector& operator=(const CardTypeSelector&) = delete;

  // Reads the selector file (JSON):
  //   "reg_zone"         at least 4 ints: registration zone x, y, width,
  //                      height on the rectified card (x and width in
  //                      [0, 856], y and height in [0, 540])
  //   "reg_font"         at least 3 numbers: font height in [0, 540] and
  //                      font width in [0, 856] (both truncated), band
  //                      margin share in [0, 0.5]
  //   "indemb_selector"  font-kind model file, relative to the file's folder
  //   "type_selector"    type model file, likewise
  // Both models are replaced (a model that fails to load leaves none). The
  // status is the type model's load status; a failed font-kind model only
  // fails later font-kind decisions. -4 for any exception (unreadable file,
  // bad JSON, missing or mistyped key, a number outside its range,
  // unreadable model file) and for too few zone or font values; nothing is
  // changed then.
  int Configure(const vl::utils::FilePath& file);

  // Classifies the card that `coeffs` (rectified card to picture) shows in
  // the one-channel 8-bit `picture`. `preview`, when given with one channel
  // and pixels, receives the rectified card scaled to its size. Writes `out`
  // only on success; returns 0, BAD_ARGS for another picture or null
  // coefficients, -4 for a type class outside "0".."5", the first failing
  // status of the cut, the features, the readings otherwise. Pixels of the
  // card outside the picture read as 0.
  int Select(CardTypeSelection& out, const RaxImg& picture, const double coeffs[9],
             RaxImg* preview) const;

  // The font kind of the rectified card `card` read in the registration
  // zone (moved to its turned place and the cut turned back when `turned`):
  // 1 when the first class's summed probability reaches 0.75 times the
  // second's, else 0. kind is written only on success; the failing step's
  // status otherwise (BAD_STATE without a font-kind model, INTERNAL_ERROR
  // for a model of fewer than two classes).
  int SelectFontKind(const RaxImg& card, int& kind, bool turned) const;

 private:
  vl::ocr::RaxCharRecognizerHolder font_kind_model_;
  vl::ocr::RaxCharRecognizerHolder type_model_;
  vl::rect2<int> reg_zone_;
  int reg_font_height_ = 0;
  int reg_font_width_ = 0;
  double reg_margin_ = 0.0;
};

// The type model's input: a new one-channel TYP_REAL32 image 2 wide and 129
// high (owned by the caller) from the rectified 8-bit card. P is the card
// at 428 x 270, T its transpose: rows 0..64 are P's stripe profiles, rows
// 65..126 T's, row 127 the registration zone's features on P and row 128
// those of the zone's turned place, both with the zone, font height and
// width halved. The first failing status otherwise (features is freed).
int BuildTypeFeatures(RaxImg& features, const RaxImg& card, const vl::rect2<int>& zone,
                      int font_height, int font_width, double margin);

// The row profiles of horizontal edges in the left and right halves of the
// 8-bit `image` (rows top_margin .. height - bottom_margin - 1), resampled
// into the two columns of the TYP_REAL32 `block` and mapped onto [0, 1]
// (over a range of at least 1).
int StripeProfileFeatures(const RaxImg& image, RaxImg& block, int top_margin, int bottom_margin);

// Two values for the registration zone `zone` of the 8-bit `image`: the
// contrast of its text band of the font height, and the score of cutting
// that band into characters of the font width +- 1.
int RegistrationZoneFeatures(const RaxImg& image, const vl::rect2<int>& zone, int font_height,
                             int font_width, double margin, float values[2]);

}  // namespace cardreader
}  // namespace vl
