/*
 * Tests the card-field postprocessing: the Luhn and expiry digit checks, check-digit and gap
 * correction of card numbers, expiry month repair, dictionary correction of names with its score
 * threshold, argument refusals, and the relative-confidence averages. Fixtures come from Reading,
 * which builds an OcrString whose cells hold a leading and a runner-up variant, so a case only
 * spells out its doubtful cells. Codes feeds plain ASCII to the digit checkers.
 * PostprocessCardField edits the OcrString in place, so each test checks the text through ToUtf8,
 * and checks cell variants where the order of codes matters.
 */
#include "cardreader/card_postprocess.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/rax_err.h"

namespace {

using vl::cardreader::DictionaryPair;
using vl::cardreader::PostprocessCardField;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;
using Variants = std::vector<std::pair<char, double>>;

// Clear characters (0.9 with a runner-up '7' at 0.1) except where `doubt`
// gives a cell's variants.
OcrString Reading(const std::string& text, const std::map<size_t, Variants>& doubt = {}) {
  OcrString s;
  for (size_t i = 0; i < text.size(); ++i) {
    std::vector<OcrCellVariant> v;
    const auto it = doubt.find(i);
    if (it == doubt.end()) {
      // A cell that reads '7' still gets '7' as its runner-up. The third field is zero in every
      // variant built here.
      v = {{uint16_t(text[i]), 0.9, 0.0}, {uint16_t('7'), 0.1, 0.0}};
    } else {
      // A doubt entry replaces both default variants, and its first pair becomes the leading
      // reading.
      for (const auto& p : it->second) v.push_back({uint16_t(p.first), p.second, 0.0});
    }
    s.push_back(OcrCell(vl::rect2<int>(), v));
  }
  return s;
}

std::vector<uint16_t> Codes(const std::string& s) {
  // Each character is widened to one uint16_t code, so only ASCII text is meant here.
  return std::vector<uint16_t>(s.begin(), s.end());
}

TEST(IsLuhnValid, ChecksTheCheckDigit) {
  struct Case {
    std::string codes;
    bool valid;
  };
  // "18" passes because the doubled 1 gives 2, and 2 + 8 = 10. A non-digit fails the check, and
  // the empty string counts as valid because its sum is 0.
  const Case cases[] = {
      {"4111111111111111", true},
      {"4111111111111112", false},
      {"79927398713", true},
      {"79927398710", false},
      {"18", true},
      {"0", true},
      {"41a1", false},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes);
    const std::vector<uint16_t> codes = Codes(c.codes);
    EXPECT_EQ(vl::cardreader::IsLuhnValid(codes.data(), int(codes.size())), c.valid);
  }
}

TEST(IsExpiryDigits, TakesMonthsOneToTwelveAndAnyYear) {
  // The first two codes must form a month from 01 to 12, and the year is any two digits. "1925"
  // fails on month 19, while "0130" passes.
  const std::pair<const char*, bool> cases[] = {
      {"0125", true}, {"0025", false}, {"1225", true}, {"1325", false}, {"1925", false},
      {"0129", true}, {"0130", true},  {"1299", true}, {"01a5", false}, {"2125", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // No length is passed, so every case supplies exactly four codes.
    EXPECT_EQ(vl::cardreader::IsExpiryDigits(Codes(c.first).data()), c.second);
  }
}

TEST(PostprocessCardNumber, FixesTheCheckDigitAndTheGaps) {
  // The last digit's runner-up makes the number valid; the second gap
  // reads '7' first with a space below.
  OcrString number = Reading("4111 111171111 1112", {{9, {{'7', 0.7}, {' ', 0.3}}},
                                                     {18, {{'2', 0.6}, {'1', 0.3}, {'8', 0.1}}}});
  // The gaps of the pattern sit at cells 4, 9 and 14. Cell 9 of the reading is the extra '7', and
  // cell 18 is the failing check digit.
  const std::wstring pattern = L"!### #### #### ####";
  ASSERT_EQ(PostprocessCardField(number, vl::cardreader::kCardNumber, &pattern, nullptr),
            NO_ERRORS);
  // Only the runner-up '1' at cell 18 makes the sixteen digits pass Luhn, and cell 9 becomes the
  // pattern's gap.
  EXPECT_EQ(number.ToUtf8(), "4111 1111 1111 1111");
  // The space took the digit's code swap: probabilities stay in place.
  EXPECT_EQ(number.cells[9].variants[0].code, ' ');
  EXPECT_EQ(number.cells[9].variants[0].confidence, 0.7);
  // The corrected digit leads with its old first probability.
  EXPECT_EQ(number.cells[18].variants[0].code, '1');
  EXPECT_DOUBLE_EQ(number.cells[18].variants[0].confidence, 0.6);
  EXPECT_LT(number.cells[18].variants[1].confidence, 0.6);
}

TEST(PostprocessCardExpiry, NeverMakesMonthThirteenOrZero) {
  const std::wstring pattern = L"&#/##";
  struct Case {
    const char* name;
    OcrString text;
    std::string expected;
  };
  const Case cases[] = {
      {"13 to 12", Reading("13/25", {{1, {{'3', 0.6}, {'2', 0.4}}}}), "12/25"},
      {"00 to 01", Reading("00/25", {{1, {{'0', 0.7}, {'1', 0.3}}}}), "01/25"},
      {"valid stays", Reading("09/31"), "09/31"},
      {"no valid reading", Reading("55/25", {{0, {{'5', 1.0}}}, {1, {{'5', 1.0}}}}), "55/25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const and PostprocessCardField rewrites its argument, so each run works on a
    // copy.
    OcrString text = c.text;
    EXPECT_EQ(PostprocessCardField(text, vl::cardreader::kCardExpiry, &pattern, nullptr),
              NO_ERRORS);
    EXPECT_EQ(text.ToUtf8(), c.expected);
  }
  // The second date of a two-date reading uses the first five pattern
  // characters.
  OcrString second = Reading("19/30", {{1, {{'9', 0.6}, {'0', 0.4}}}});
  // The pattern is eleven characters for a five-character reading. Month 19 is invalid, and the
  // runner-up '0' of cell 1 turns it into 10.
  const std::wstring two = L"&#/##-&#/##";
  EXPECT_EQ(PostprocessCardField(second, vl::cardreader::kCardExpiry, &two, nullptr), NO_ERRORS);
  EXPECT_EQ(second.ToUtf8(), "10/30");
}

struct Dictionaries {
  // A failed Load throws, so a test never runs silently against a dictionary that did not load.
  explicit Dictionaries(const std::string& given_text, const std::string& surname_text) {
    if (given.Load(given_text) < 0 || surnames.Load(surname_text) < 0)
      throw std::runtime_error("dictionary");
  }
  // The pair points into this object, so the Dictionaries must outlive every DictionaryPair taken
  // from it.
  DictionaryPair Pair() const { return DictionaryPair{&given, &surnames}; }
  vl::ocr::OcrDictionarySet given;
  vl::ocr::OcrDictionarySet surnames;
};

TEST(PostprocessCardName, CorrectsWordsAgainstTheirDictionaries) {
  const Dictionaries dicts("L:#2JOHN1000##", "L:#3DOE1000#SMITH1000##");
  // Unsure letters: the dictionary's letter a close second.
  const Variants m_or_n{{'M', 0.51}, {'N', 0.49}};
  const Variants n_or_h{{'N', 0.51}, {'H', 0.49}};
  struct Case {
    const char* name;
    OcrString text;
    std::string expected;
  };
  // The first word is matched against given names and later words against surnames. Each
  // hyphenated part is matched on its own.
  const Case cases[] = {
      {"given name and surname", Reading("JOHM SMITN", {{3, m_or_n}, {9, n_or_h}}), "JOHN SMITH"},
      {"hyphenated surname", Reading("JOHM SMITN-DOE", {{3, m_or_n}, {9, n_or_h}}),
       "JOHN SMITH-DOE"},
      // The second word is looked up among surnames only.
      {"given name twice", Reading("JOHM JOHM", {{3, m_or_n}, {8, m_or_n}}), "JOHN JOHM"},
      {"one word", Reading("JOHM", {{3, m_or_n}}), "JOHN"},
      // The letter too far behind: 0.1 / 0.9 of relative confidence.
      {"too unsure", Reading("JOHM", {{3, {{'M', 0.9}, {'N', 0.1}}}}), "JOHM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrString text = c.text;
    const DictionaryPair pair = dicts.Pair();
    EXPECT_EQ(PostprocessCardField(text, vl::cardreader::kCardName, nullptr, &pair), NO_ERRORS);
    EXPECT_EQ(text.ToUtf8(), c.expected);
  }
  // A word of weight 5 scores 1 - 1/15 < 0.945 at best: left alone.
  const Dictionaries light("L:#2JOHN5##", "L:#2SMITH5##");
  OcrString text = Reading("JOHM", {{3, m_or_n}});
  const DictionaryPair pair = light.Pair();
  EXPECT_EQ(PostprocessCardField(text, vl::cardreader::kCardName, nullptr, &pair), NO_ERRORS);
  EXPECT_EQ(text.ToUtf8(), "JOHM");
  EXPECT_NEAR(vl::cardreader::ScoreDictionaryWord("JOHN", light.given), 1.0 - 1.0 / 15, 1e-15);
  // A word missing from the dictionary scores -1.
  EXPECT_EQ(vl::cardreader::ScoreDictionaryWord("JANE", light.given), -1.0);
}

TEST(PostprocessCardName, NeedsAWordScoreOfAtLeast0945) {
  // Weight 32 (base 32 "10") gives the word 1 - 1/42; the doubtful last
  // letter's relative confidence r scales that by (3 + r) / 4.
  const Dictionaries dicts("L:#2JOHN10##", "L:#2SMITH10##");
  const DictionaryPair pair = dicts.Pair();
  const double known = vl::cardreader::ScoreDictionaryWord("JOHN", dicts.given);
  ASSERT_DOUBLE_EQ(known, 1.0 - 1.0 / 42);
  struct Case {
    double score;
    std::string expected;
  };
  for (const Case& c : {Case{0.94, "JOHM"}, Case{0.944, "JOHM"}, Case{0.946, "JOHN"},
                        Case{0.95, "JOHN"}}) {
    SCOPED_TRACE(c.score);
    // This inverts score = known * (3 + r) / 4. For score 0.95 and known 41/42, r = 4 * 0.95 * 42
    // / 41 - 3, about 0.893.
    const double r = 4.0 * c.score / known - 3.0;
    // The two probabilities sum to 1 and their ratio N / M is r, so normalisation leaves the
    // relative confidence at r.
    OcrString text = Reading("JOHM", {{3, {{'M', 1.0 / (1.0 + r)}, {'N', r / (1.0 + r)}}}});
    // The fixture gives the score it claims.
    {
      std::vector<RaxOcrCell> cells = text.ToRaxOcrCells();
      // The guard releases the converted cells when this block ends.
      RaxOcrCellsGuard guard(cells);
      vl::cardreader::NormalizeCellProbabilities(cells);
      // The indices choose variant 0 for cells 0 to 2, giving relative confidence 1 each, and the
      // 'N' at cell 3, giving r. The mean is (3 + r) / 4.
      ASSERT_NEAR(known * vl::cardreader::MeanRelativeConfidence(cells, {0, 0, 0, 1}), c.score,
                  1e-9);
    }
    EXPECT_EQ(PostprocessCardField(text, vl::cardreader::kCardName, nullptr, &pair), NO_ERRORS);
    EXPECT_EQ(text.ToUtf8(), c.expected);
  }
}

TEST(PostprocessCardField, RefusesMissingArgumentsAndShortDates) {
  const std::wstring pattern = L"&#/##";
  // Four characters are one short of the five-character pattern. Every call below must leave this
  // text as it is.
  OcrString text = Reading("12/2");
  EXPECT_EQ(PostprocessCardField(text, vl::cardreader::kCardExpiry, &pattern, nullptr),
            INTERNAL_ERROR);
  EXPECT_EQ(PostprocessCardField(text, vl::cardreader::kCardNumber, nullptr, nullptr), BAD_ARGS);
  EXPECT_EQ(PostprocessCardField(text, vl::cardreader::kCardName, nullptr, nullptr), BAD_ARGS);
  // 7 is not one of the field kinds, so the call fails even though it has a pattern.
  EXPECT_EQ(PostprocessCardField(text, 7, &pattern, nullptr), INTERNAL_ERROR);
  EXPECT_EQ(text.ToUtf8(), "12/2");
}

TEST(RelativeConfidence, AveragesTheChosenOverTheBest) {
  std::vector<RaxOcrCell> cells(2);
  RaxOcrCellsGuard guard(cells);
  ASSERT_EQ(AllocRaxOcrCell(&cells[0], 2), NO_ERRORS);
  ASSERT_EQ(AllocRaxOcrCell(&cells[1], 2), NO_ERRORS);
  cells[0].variants[0] = {'A', 0.8};
  cells[0].variants[1] = {'B', 0.2};
  cells[1].variants[0] = {'C', 0.5};
  cells[1].variants[1] = {'D', 0.5};
  // Cell 0 chooses B, and 0.2 / 0.8 gives 0.25. Cell 1 chooses D, and 0.5 / 0.5 gives 1. The mean
  // is 0.625, and the geometric mean is sqrt(0.25 * 1) = 0.5.
  EXPECT_DOUBLE_EQ(vl::cardreader::MeanRelativeConfidence(cells, {1, 1}), (0.25 + 1.0) / 2);
  EXPECT_DOUBLE_EQ(vl::cardreader::GeometricMeanRelativeConfidence(cells, {1, 1}), 0.5);
  // An index past a cell's variants, or fewer indices than cells, yields 0.0.
  EXPECT_EQ(vl::cardreader::MeanRelativeConfidence(cells, {0, 2}), 0.0);
  EXPECT_EQ(vl::cardreader::GeometricMeanRelativeConfidence(cells, {0}), 0.0);
}

}  // namespace
