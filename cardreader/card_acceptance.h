// What a frame decides about its fields: the acceptance of each field
// (masks, flagged characters), the highlighter's flags and the pattern
// weights, and the half turn of a card quadrangle.
#pragma once

#include <string>
#include <vector>

#include "cardreader/card_result.h"
#include "charrec/highlighter_model.h"
#include "foundation/geo/geometry.h"
#include "ocr/ocr_types.h"

namespace vl {
namespace cardreader {

// The masks of the acceptance rule: kind 0 numbers, kind 1 expiry dates.
const std::vector<std::string>& CardNumberMasks();
const std::vector<std::string>& CardExpiryMasks();

// '#' any digit, '!' 2 to 6, '&' 0 or 1, any other mask character itself.
bool MaskCharFits(char c, char m);
// Some mask has the text's length and fits it character by character.
bool MatchesAnyMask(const std::string& utf8, const std::vector<std::string>& masks);

// Clears the string's accepted bit, then sets it when the string (its best
// readings) fits a mask of `kind` and (n - flagged) / n reaches
// `threshold`, n its characters and each flag byte 1 counting 1, 8 counting
// 2, 9 counting 1.5. Otherwise (an empty string too) confidence x 0.1.
void EvaluateMaskedFieldAcceptance(int kind, vl::ocr::OcrString& text, double& confidence,
                                   double threshold);
// The same for the name: no masks, only flag bytes 1 count.
void EvaluateNameAcceptance(vl::ocr::OcrString& text, double& confidence, double threshold);
// The three fields with the thresholds 0.72 (number), 0.6 (expiry), 0.94
// (name).
void EvaluateCardAcceptance(CardResult& result);

// Clears the number's accepted bit unless its best reading, spaces removed,
// is non-empty digits passing the check digit; then `accepted` = every
// required field accepted. Returns `accepted`.
bool DecideCardAcceptance(CardResult& result, bool number_required, bool expdate_required,
                          bool name_required);

// Per character of a non-empty string: its highlighter score into
// `scores` (replaced) and flag bit 0 when the model flags it. An empty
// string keeps the old scores.
void HighlightCardField(std::vector<double>& scores, vl::ocr::OcrString& text,
                        const HighlighterModel& model);
void HighlightCardFields(const CardSettings& settings, CardResult& result,
                         const HighlighterModel& expiry_model, const HighlighterModel& number_model,
                         const HighlighterModel& name_model);

// Sorts every character's variants (descending, stable) and multiplies
// each variant that misfits the pattern's character by 0.01; a misfit in
// the first character sets its flag bit 3. BAD_ARGS (nothing changed) when
// the lengths differ.
int ApplyPatternWeights(vl::ocr::OcrString& text, const std::wstring& pattern);
// The number with its pattern, then (unless the number's length did not
// fit) the expiry date with its.
int ApplyCardPatterns(CardResult& result);

// (p0, p1, p2, p3) -> (p2, p3, p0, p1): the card turned by half a turn.
void TurnQuadHalfway(vl::quad2<int>& quad);

}  // namespace cardreader
}  // namespace vl
