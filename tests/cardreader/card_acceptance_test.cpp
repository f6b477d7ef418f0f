/*
 * Tests the card reader's acceptance rules through its free functions: the character masks for
 * number and expiry, acceptance of one field by counting flagged characters against a threshold,
 * the card-level verdict with its check digit, pattern weighting of recognition variants,
 * highlighting, and the half turn of a quad. Every OcrString is made by Text, so each cell carries
 * the same two variants (its own character at 0.9, 'x' at 0.1), and the cases differ only in their
 * text and flag bytes. Table-driven tests run each case under SCOPED_TRACE so a failure names its
 * case.
 */
#include "cardreader/card_acceptance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charrec/highlight.pb.h"
#include "foundation/rax_err.h"

namespace {

using vl::cardreader::CardResult;
using vl::cardreader::kPatternMisfit;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;

// One cell per character (confidence 0.9, a runner-up 'x' at 0.1) with the
// given flag bytes (missing ones 0).
OcrString Text(const std::string& text, const std::vector<uint8_t>& flags = {}) {
  OcrString s;
  for (char c : text) {
    s.push_back(OcrCell(vl::rect2<int>(),
                        {OcrCellVariant{uint16_t(c), 0.9, 0.0}, OcrCellVariant{'x', 0.1, 0.0}}));
  }
  // The flags are written only after the cells are pushed, because pushing a cell is what gives it
  // a flag byte.
  for (size_t i = 0; i < flags.size(); ++i) s.flags[i] = flags[i];
  return s;
}

// Returns n zero bytes with the listed positions set; FlagAt(5, {{0, 8}, {2, 1}}) gives {8, 0, 1,
// 0, 0}.
std::vector<uint8_t> FlagAt(size_t n, std::vector<std::pair<size_t, uint8_t>> set) {
  std::vector<uint8_t> flags(n, 0);
  for (const auto& f : set) flags[f.first] = f.second;
  return flags;
}

TEST(MatchesAnyMask, FitsTheCardMasks) {
  struct Case {
    const char* text;
    bool number, expiry;
  };
  const Case cases[] = {
      {"4276 1234 5678 9012", true, false},
      {"2200 1234 5678 9012", true, false},  // '!' takes 2 to 6
      {"7276 1234 5678 9012", false, false},
      {"3782 822463 10005", true, false},
      {"6011234567 12345678", false, false},  // space in the wrong place
      {"60112345 1234567890", true, false},
      {"12/25", false, true},
      {"09-27", false, true},
      {"22/25", false, false},
      {"12/2", false, false},
      {"", false, false},
  };
  // Each text is checked against both mask lists, so a card number must also fail the expiry masks
  // and an expiry must also fail the number masks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vl::cardreader::MatchesAnyMask(c.text, vl::cardreader::CardNumberMasks()), c.number);
    EXPECT_EQ(vl::cardreader::MatchesAnyMask(c.text, vl::cardreader::CardExpiryMasks()), c.expiry);
  }
}

TEST(CardAcceptance, CountsFlaggedCharactersAgainstTheThreshold) {
  struct Case {
    const char* name;
    int kind;  // 0 number, 1 expiry, 2 name
    OcrString text;
    bool accepted;
    double confidence;
  };
  // Costs implied by the cases: bit 8 costs two characters, bit 1 costs one, and both bits on one
  // character (9) cost 1.5 in an expiry. Bits 2 and 4 cost nothing. A name ignores bit 8 but still
  // counts the bit 1 inside a 9, so (20 - 1) / 20 = 0.95 >= 0.94 passes. An accepted field ends
  // with confidence 1.0 and a rejected one with 0.1.
  const Case cases[] = {
      // (19 - 2) / 19 = 0.89 >= 0.72.
      {"number with the pattern bit", 0, Text("4276 1234 5678 9012", FlagAt(19, {{0, 8}})), true,
       1.0},
      // Five pattern bits: (19 - 5 * 2) / 19 < 0.72.
      {"number with five misfits", 0,
       Text("4276 1234 5678 9012", FlagAt(19, {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {5, 8}})), false,
       0.1},
      {"number fitting no mask", 0, Text("7276 1234 5678 9012"), false, 0.1},
      // (5 - 2 - 1) / 5 = 0.4 < 0.6.
      {"expiry with two flags", 1, Text("12/25", FlagAt(5, {{0, 8}, {2, 1}})), false, 0.1},
      // (5 - 1.5) / 5 = 0.7.
      {"expiry with both bits on one", 1, Text("12/25", FlagAt(5, {{0, 9}})), true, 1.0},
      {"expiry month 00", 1, Text("00/25"), false, 0.1},
      {"expiry month 13", 1, Text("13/25"), false, 0.1},
      {"other flag bits count nothing", 1, Text("01/30", FlagAt(5, {{1, 2}, {2, 4}})), true, 1.0},
      // 20 characters, two highlighted: 0.9 < 0.94.
      {"name with two highlights", 2, Text("IVAN PETROVICH SIDOR", FlagAt(20, {{3, 1}, {7, 1}})),
       false, 0.1},
      {"name ignores the pattern bit", 2,
       Text("IVAN PETROVICH SIDOR", FlagAt(20, {{0, 8}, {1, 9}})), true, 1.0},
      {"empty number", 0, OcrString(), false, 0.1},
      {"empty name", 2, OcrString(), false, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrString text = c.text;
    // The accepted bit is set beforehand so that each rejected case shows the function clearing
    // it.
    text.attributes = OcrString::accepted;  // cleared first
    double confidence = 1.0;
    // Kind 2 goes to the name routine at 0.94. Kinds 0 and 1 share the masked routine, with 0.72
    // for a number and 0.6 for an expiry, the thresholds used by the fractions above.
    if (c.kind == 2)
      vl::cardreader::EvaluateNameAcceptance(text, confidence, 0.94);
    else
      vl::cardreader::EvaluateMaskedFieldAcceptance(c.kind, text, confidence,
                                                    c.kind == 0 ? 0.72 : 0.6);
    EXPECT_EQ(text.TestFlags(OcrString::accepted), c.accepted);
    EXPECT_DOUBLE_EQ(confidence, c.confidence);
  }
}

TEST(DecideCardAcceptance, NeedsEveryRequiredFieldAndAValidCheckDigit) {
  struct Case {
    const char* name;
    std::string number;
    bool number_accepted, name_accepted;
    bool number_required, name_required;
    bool accepted, number_stays_accepted;
  };
  const Case cases[] = {
      {"check digit wrong, required", "4276 1234 5678 9013", true, false, true, false, false,
       false},
      {"Luhn-valid number", "4111 1111 1111 1111", true, false, true, false, true, true},
      {"Luhn-invalid number required", "4111 1111 1111 1112", true, false, true, false, false,
       false},
      {"Luhn-invalid number not required", "4111 1111 1111 1112", true, false, false, false, true,
       false},
      {"empty name not required", "4111 1111 1111 1111", true, false, true, false, true, true},
      {"unaccepted name required", "4111 1111 1111 1111", true, false, true, true, false, true},
      {"everything", "4111 1111 1111 1111", true, true, true, true, true, true},
      {"nothing required", "", false, false, false, false, true, false},
  };
  // Each case starts from a fresh CardResult, so the name stays empty and unaccepted unless the
  // case sets its bit. The middle flag passed to DecideCardAcceptance is always false here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardResult result;
    result.number = Text(c.number);
    if (c.number_accepted) result.number.attributes = OcrString::accepted;
    if (c.name_accepted) result.name.attributes = OcrString::accepted;
    // The verdict is both returned and stored in result.accepted. In the "not required" case the
    // Luhn-invalid number loses its bit, yet the card still passes.
    EXPECT_EQ(
        vl::cardreader::DecideCardAcceptance(result, c.number_required, false, c.name_required),
        c.accepted);
    EXPECT_EQ(result.accepted, c.accepted);
    // A number failing the check digit loses its accepted bit.
    EXPECT_EQ(result.number.TestFlags(OcrString::accepted), c.number_stays_accepted);
  }
}

TEST(ApplyPatternWeights, LowersMisfitsAndMarksTheFirstCharacter) {
  // The first character's runner-up 'x' misfits '!': bit 3; its '2' fits.
  OcrString number = Text("2200 1234 5678 9012");
  // '!' takes 2, so the leading '2' keeps 0.9. The runner-up 'x' misfits and falls from 0.1 to
  // 0.001, a factor of 100.
  ASSERT_EQ(vl::cardreader::ApplyPatternWeights(number, L"!### #### #### ####"), NO_ERRORS);
  EXPECT_EQ(number.flags[0], kPatternMisfit);
  EXPECT_EQ(number.cells[0].variants[0].confidence, 0.9);  // '2' is not penalised
  EXPECT_DOUBLE_EQ(number.cells[0].variants[1].confidence, 0.001);
  EXPECT_EQ(number.flags[1], 0);  // later misfits only lower confidences
  EXPECT_DOUBLE_EQ(number.cells[1].variants[1].confidence, 0.001);

  OcrString seven = Text("7");
  // Here the best variant itself misfits, so 0.9 falls to 0.009.
  ASSERT_EQ(vl::cardreader::ApplyPatternWeights(seven, L"!"), NO_ERRORS);
  EXPECT_DOUBLE_EQ(seven.cells[0].variants[0].confidence, 0.009);

  // A length mismatch changes nothing and stops the expiry's weighting.
  CardResult result;
  result.number = Text("4276 1234");
  result.number_pattern = L"!### #### #### ####";
  result.expiry = Text("x2/25");
  result.expiry_pattern = L"&#/##";
  // A 9-character number against a 19-character pattern gives BAD_ARGS before anything is
  // weighted. Once the number fits, the expiry's leading 'x' misfits '&' and falls from 0.9 to
  // 0.009.
  EXPECT_EQ(vl::cardreader::ApplyCardPatterns(result), BAD_ARGS);
  EXPECT_EQ(result.number.flags[0], 0);
  EXPECT_EQ(result.expiry.cells[0].variants[0].confidence, 0.9);
  result.number = Text("4276 1234 5678 9012");
  EXPECT_EQ(vl::cardreader::ApplyCardPatterns(result), NO_ERRORS);
  EXPECT_DOUBLE_EQ(result.expiry.cells[0].variants[0].confidence, 0.009);
}

TEST(HighlightCardField, ScoresEveryCharacterAndFlagsTheDoubtful) {
  pb::Highlight message;
  message.add_kinds(pb::BEST_PROBABILITY);
  message.add_exponents(1.0);
  message.add_coefficients(1.0);
  message.set_bias(0.0);
  // With one BEST_PROBABILITY term, exponent and coefficient 1 and bias 0, each score comes out as
  // the best variant's confidence, so 'A' scores 0.9 and 'B' scores 0.5. Only 0.5 is below 0.8, so
  // only 'B' gets flag 1.
  message.set_threshold(0.8);
  const std::string bytes = message.SerializeAsString();
  HighlighterModel model;
  ASSERT_EQ(model.Configure(bytes.data(), int32_t(bytes.size())), 0);
  OcrString text = Text("AB");
  text.cells[1].variants[0].confidence = 0.5;
  std::vector<double> scores{7.0};
  vl::cardreader::HighlightCardField(scores, text, model);
  // The old 7.0 is gone: the scores are replaced, one per character.
  EXPECT_EQ(scores, (std::vector<double>{0.9, 0.5}));
  EXPECT_EQ(text.flags, (std::vector<uint8_t>{0, 1}));
  OcrString empty;
  vl::cardreader::HighlightCardField(scores, empty, model);
  EXPECT_EQ(scores, (std::vector<double>{0.9, 0.5}));  // kept
}

TEST(TurnQuadHalfway, SwapsOppositeCorners) {
  vl::quad2<int> q(vl::pnt2<int>(0, 0), vl::pnt2<int>(10, 0), vl::pnt2<int>(10, 5),
                   vl::pnt2<int>(0, 5));
  // A half turn maps corner i to corner i + 2 (mod 4).
  vl::cardreader::TurnQuadHalfway(q);
  EXPECT_EQ(q, vl::quad2<int>(vl::pnt2<int>(10, 5), vl::pnt2<int>(0, 5), vl::pnt2<int>(0, 0),
                              vl::pnt2<int>(10, 0)));
}

}  // namespace
