/*
 * Clears a card result for the next frame and scrubs its recognised text. WipeOcrString overwrites
 * each cell's rectangle, each variant's code, confidence and prefinal value, and each flag before
 * emptying the vectors; Clear applies it to the number, expiry and name strings. The confidence
 * helpers act on the three field confidences together: ScaleConfidences multiplies them and
 * ResetConfidences restores base_confidence.
 */
#include "cardreader/card_result.h"

namespace vl {
namespace cardreader {
namespace {

// Stores the compiler may not drop although the memory is released next.
template <class T>
void Zero(T& value) {
  *static_cast<volatile T*>(&value) = T();
}

}  // namespace

void WipeOcrString(vl::ocr::OcrString& text) {
  for (vl::ocr::OcrCell& cell : text.cells) {
    Zero(cell.rect.x);
    Zero(cell.rect.y);
    Zero(cell.rect.width);
    Zero(cell.rect.height);
    for (vl::ocr::OcrCellVariant& v : cell.variants) {
      Zero(v.code);
      Zero(v.confidence);
      Zero(v.prefinal);
    }
    // The variants are emptied only after every one of them has been zeroed.
    cell.variants.clear();
  }
  for (uint8_t& flag : text.flags) Zero(flag);
  text.cells.clear();
  text.flags.clear();
  text.attributes = 0;
}

void CardResult::Clear() {
  accepted = false;
  embossed = false;
  WipeOcrString(number);
  WipeOcrString(expiry);
  WipeOcrString(name);
}

void CardResult::ScaleConfidences(double factor) {
  number_confidence *= factor;
  expiry_confidence *= factor;
  name_confidence *= factor;
}

void CardResult::ResetConfidences() {
  number_confidence = base_confidence;
  expiry_confidence = base_confidence;
  name_confidence = base_confidence;
}

}  // namespace cardreader
}  // namespace vl
