/*
 * Decides, per frame, which recognised card fields are accepted and how far their confidences
 * drop. The number and expiry must fit one of the fixed masks, and the expiry must also pass
 * IsExpiryDigits; the name has no masks. Each field then has its flagged characters counted
 * against a threshold, and a field that fails or is empty has its confidence cut to a tenth.
 * DecideCardAcceptance then withdraws the number's acceptance when its digits fail the Luhn check
 * and combines the required fields. The flag bits counted are the ones HighlightCardField
 * (doubtful) and ApplyPatternWeights (kPatternMisfit) set.
 */
#include "cardreader/card_acceptance.h"

#include <algorithm>
#include <exception>

#include "cardreader/card_postprocess.h"
#include "foundation/rax_err.h"

namespace vl {
namespace cardreader {
namespace {

// The pattern weighting's fit: the acceptance rule's, so that '!' takes 2
// to 6 here too and a number starting with 2 is not marked as a misfit.
bool PatternCharFits(uint16_t c, wchar_t m) {
  // Casting a wide code to char would cut it to its low byte, which could then fit an ASCII mask
  // letter, so anything beyond ASCII must match exactly.
  if (c > 0x7f || m > 0x7f) return static_cast<wchar_t>(c) == m;
  return MaskCharFits(static_cast<char>(c), static_cast<char>(m));
}

// For masked fields, a misfit alone costs 2 and a misfit with doubt costs 1.5. For names only a
// byte equal to doubtful counts, so a misfit byte there costs nothing.
double FlagPenalty(uint8_t flag, bool masked) {
  if (flag == vl::ocr::OcrString::doubtful) return 1.0;
  if (!masked) return 0.0;
  if (flag == kPatternMisfit) return 2.0;
  if (flag == (kPatternMisfit | vl::ocr::OcrString::doubtful)) return 1.5;
  return 0.0;
}

// Only sets the accepted bit and never clears it, so callers clear it first. n is never zero
// because callers return early on empty strings. Example: 16 characters, 2 doubtful and 1 misfit
// give c = 16 - 2 - 2 = 12, and 12 / 16 = 0.75, which reaches the number's 0.72.
void Judge(vl::ocr::OcrString& text, double& confidence, double threshold, bool masked) {
  const double n = static_cast<double>(text.cells.size());
  double c = n;
  for (uint8_t flag : text.flags) c -= FlagPenalty(flag, masked);
  if (c / n >= threshold)
    text.attributes |= vl::ocr::OcrString::accepted;
  else
    confidence *= 0.1;
}

}  // namespace

const std::vector<std::string>& CardNumberMasks() {
  static const std::vector<std::string> masks{"3### ###### ####", "3### ###### #####",
                                              "!### #### #### ####", "6####### ##########"};
  return masks;
}

const std::vector<std::string>& CardExpiryMasks() {
  static const std::vector<std::string> masks{"&#/##", "&#-##"};
  return masks;
}

bool MaskCharFits(char c, char m) {
  switch (m) {
    case '#':
      return c >= '0' && c <= '9';
    case '!':
      return c >= '2' && c <= '6';
    case '&':
      return c == '0' || c == '1';
    default:
      return c == m;
  }
}

// A text fits only a mask of exactly its length, and the first mask that fits wins. An empty mask
// list fits nothing.
bool MatchesAnyMask(const std::string& utf8, const std::vector<std::string>& masks) {
  for (const std::string& mask : masks) {
    if (mask.size() != utf8.size()) continue;
    bool fits = true;
    for (size_t i = 0; i < mask.size() && fits; ++i) fits = MaskCharFits(utf8[i], mask[i]);
    if (fits) return true;
  }
  return false;
}

void EvaluateMaskedFieldAcceptance(int kind, vl::ocr::OcrString& text, double& confidence,
                                   double threshold) {
  // Cleared up front so that every early return leaves the string unaccepted, whatever an earlier
  // pass set.
  text.attributes &= ~vl::ocr::OcrString::accepted;
  if (text.cells.empty()) {
    confidence *= 0.1;
    return;
  }
  std::string utf8;
  try {
    utf8 = text.ToUtf8();
  } catch (const std::exception&) {
    utf8.clear();  // a lone surrogate fits no mask
  }
  // An expiry date must also be a real month.
  const std::vector<std::string>& masks =
      kind == kCardNumber ? CardNumberMasks() : CardExpiryMasks();
  bool fits = MatchesAnyMask(utf8, masks);
  if (fits && kind == kCardExpiry) {
    // Positions 0, 1, 3 and 4 skip the separator at 2. A fit against either expiry mask guarantees
    // five characters, so these indexes exist.
    const uint16_t digits[4] = {uint16_t(utf8[0]), uint16_t(utf8[1]), uint16_t(utf8[3]),
                                uint16_t(utf8[4])};
    fits = IsExpiryDigits(digits);
  }
  if (!fits) {
    confidence *= 0.1;
    return;
  }
  // Masked, so misfit flags count against the threshold as well as doubtful ones.
  Judge(text, confidence, threshold, true);
}

void EvaluateNameAcceptance(vl::ocr::OcrString& text, double& confidence, double threshold) {
  text.attributes &= ~vl::ocr::OcrString::accepted;
  if (text.cells.empty()) {
    confidence *= 0.1;
    return;
  }
  // Unmasked: only bytes equal to doubtful reduce the name's count.
  Judge(text, confidence, threshold, false);
}

void EvaluateCardAcceptance(CardResult& result) {
  EvaluateMaskedFieldAcceptance(kCardNumber, result.number, result.number_confidence, 0.72);
  EvaluateMaskedFieldAcceptance(kCardExpiry, result.expiry, result.expiry_confidence, 0.6);
  EvaluateNameAcceptance(result.name, result.name_confidence, 0.94);
}

bool DecideCardAcceptance(CardResult& result, bool number_required, bool expdate_required,
                          bool name_required) {
  std::vector<uint16_t> digits;
  for (uint16_t c : result.number.ToUtf16())
    if (c != ' ') digits.push_back(c);
  // This only withdraws acceptance: a number passes here only if EvaluateMaskedFieldAcceptance
  // accepted it before.
  if (digits.empty() || !IsLuhnValid(digits.data(), static_cast<int>(digits.size())))
    result.number.attributes &= ~vl::ocr::OcrString::accepted;
  const auto accepted = [](const vl::ocr::OcrString& s) {
    return s.TestFlags(vl::ocr::OcrString::accepted);
  };
  // A field that is not required is ignored, so with nothing required the card is accepted.
  result.accepted = (!number_required || accepted(result.number)) &&
                    (!expdate_required || accepted(result.expiry)) &&
                    (!name_required || accepted(result.name));
  return result.accepted;
}

void HighlightCardField(std::vector<double>& scores, vl::ocr::OcrString& text,
                        const HighlighterModel& model) {
  if (text.cells.empty()) return;
  scores.assign(text.cells.size(), 0.0);
  for (size_t i = 0; i < text.cells.size(); ++i) {
    // A character without variants is scored from a zeroed cell, and that cell is freed only when
    // ToRaxOcrCell filled it.
    RaxOcrCell cell{};
    if (!text.cells[i].variants.empty()) cell = text.cells[i].ToRaxOcrCell();
    scores[i] = model.Score(cell);
    if (cell.variants != nullptr) FreeRaxOcrCell(&cell);
    if (model.IsHighlighted(scores[i])) text.flags[i] |= vl::ocr::OcrString::doubtful;
  }
}

void HighlightCardFields(const CardSettings& settings, CardResult& result,
                         const HighlighterModel& expiry_model, const HighlighterModel& number_model,
                         const HighlighterModel& name_model) {
  if (settings.recog_number) HighlightCardField(result.number_scores, result.number, number_model);
  if (settings.recog_expiry_date)
    HighlightCardField(result.expiry_scores, result.expiry, expiry_model);
  if (settings.recog_name) HighlightCardField(result.name_scores, result.name, name_model);
}

int ApplyPatternWeights(vl::ocr::OcrString& text, const std::wstring& pattern) {
  // The length check comes before any sorting or weighting, so a mismatch leaves the string
  // untouched.
  if (text.cells.size() != pattern.size()) return BAD_ARGS;
  for (size_t i = 0; i < text.cells.size(); ++i) {
    vl::ocr::OcrCell& cell = text.cells[i];
    cell.SortVariants();
    for (vl::ocr::OcrCellVariant& v : cell.variants) {
      if (PatternCharFits(v.code, pattern[i])) continue;
      v.confidence *= 0.01;
      // Only misfits in the first character mark the string, and they mark it on flags[0].
      if (i == 0) text.flags[0] |= kPatternMisfit;
    }
  }
  return NO_ERRORS;
}

int ApplyCardPatterns(CardResult& result) {
  const int rc = ApplyPatternWeights(result.number, result.number_pattern);
  // When the number's length mismatches, the expiry keeps its unweighted variants.
  if (rc < 0) return rc;
  return ApplyPatternWeights(result.expiry, result.expiry_pattern);
}

void TurnQuadHalfway(vl::quad2<int>& quad) {
  const vl::quad2<int> q = quad;
  // The old corners are copied out first so none is overwritten before it is read. Example:
  // corners (A, B, C, D) become (C, D, A, B).
  quad = vl::quad2<int>(q[2], q[3], q[0], q[1]);
}

}  // namespace cardreader
}  // namespace vl
