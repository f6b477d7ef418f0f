/*
 * Checks PatternMatcher, which slides each digit mask, padded with side spaces, over a line of
 * recogniser cells and returns one scored match per mask and window offset, best first, sorting
 * each cell's variants along the way. The cells come from Line: each character has 0.9 and an 'x'
 * misfit 0.1, so a fully fitting window scores 0.8. Further tests cover the mask classes, refused
 * arguments and PadPattern.
 */
#include "cardreader/pattern_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cardreader/reading_cells.h"
#include "tests/support/error_of.h"

namespace {

using card_test::Cells;
using card_test::Line;
using vl::cardreader::PadPattern;
using vl::cardreader::PatternMatch;
using vl::cardreader::PatternMatcher;

const std::vector<std::wstring> kNumberMasks{L"3### ###### ####", L"3### ###### #####",
                                             L"!### #### #### ####", L"6####### ##########"};
const std::vector<std::wstring> kExpiryMasks{L"&#/##", L"&#-##", L"&#/##-&#/##"};

std::vector<PatternMatch> Match(const std::vector<std::wstring>& masks,
                                const std::vector<card_test::Variants>& cells, int side_spaces) {
  Cells owned(cells);
  // The stale entry shows that MatchPattern replaces the vector's contents rather than appending
  // to them.
  std::vector<PatternMatch> matches{{5.0, 9, 9}};
  PatternMatcher(masks).MatchPattern(owned.list, matches, side_spaces);
  return matches;
}

TEST(PatternMatcher, FindsTheBestWindowOfTheBestMask) {
  struct Case {
    const char* name;
    std::vector<std::wstring> masks;
    std::wstring line;
    int side_spaces;
    size_t count;  // matches: one per mask and window offset
    double score;
    int pattern_index, start;
  };
  // A mask that fits gives line length minus padded mask length plus one windows: 19 cells against
  // masks of 16, 17, 19 and 19 give 4 + 3 + 1 + 1. A start is the index of the mask's first
  // character past the padding: in "AB  09-27  C" the padded window begins at 2 and reports 4.
  const Case cases[] = {
      // 4 + 3 + 1 + 1 windows over 19 cells; only the third mask fits all.
      {"16 digits in fours", kNumberMasks, L"4276 1234 5678 9012", 0, 9, 0.8, 2, 0},
      {"15 digits in 4, 6, 5", kNumberMasks, L"3782 822463 10005", 0, 3, 0.8, 1, 0},
      // Both dates fit fully: the later window comes first.
      {"two equal windows", kExpiryMasks, L"12/25 01/30", 0, 7 + 7 + 1, 0.8, 0, 6},
      // Padded to 9, one window per short mask: the date's first digit is
      // cell 2.
      {"padded date", kExpiryMasks, L"  12/25  ", 2, 1 + 1, 0.8, 0, 2},
      {"padded date among text", kExpiryMasks, L"AB  09-27  C", 2, 4 + 4, 0.8, 1, 4},
      // Equal scores: the later mask first.
      {"later mask first", {L"1", L"#"}, L"1", 0, 2, 0.8, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PatternMatch> matches = Match(c.masks, Line(c.line), c.side_spaces);
    ASSERT_EQ(matches.size(), c.count);
    EXPECT_NEAR(matches[0].score, c.score, 1e-12);
    EXPECT_EQ(matches[0].pattern_index, c.pattern_index);
    EXPECT_EQ(matches[0].start, c.start);
    // Neighbouring matches must be ordered by higher score, then on equal score by the higher mask
    // index, then by the later start.
    for (size_t k = 1; k < matches.size(); ++k) {
      const PatternMatch& a = matches[k - 1];
      const PatternMatch& b = matches[k];
      EXPECT_TRUE(
          a.score > b.score ||
          (a.score == b.score && (a.pattern_index > b.pattern_index ||
                                  (a.pattern_index == b.pattern_index && a.start > b.start))))
          << k;
    }
  }
}

TEST(PatternMatcher, GivesNoWindowToALineShorterThanThePaddedMask) {
  // Eight cells cannot hold a five-character mask padded by two on each side, which needs nine,
  // and the longer masks need even more.
  EXPECT_TRUE(Match(kExpiryMasks, Line(L" 12/25  "), 2).empty());
  EXPECT_TRUE(Match(kNumberMasks, {}, 0).empty());
}

TEST(PatternMatcher, ScoresBestFitMinusBestMisfitAndSortsEveryCell) {
  // '#' window over three cells: the first has only a misfit, the second
  // only a fit, the third both (its fit second, to be sorted first):
  // (-0.7 + 0.6 + (0.5 - 0.3)) / 3.
  Cells cells({{{L'A', 0.7}}, {{L'5', 0.6}}, {{L'B', 0.3}, {L'7', 0.5}, {L'C', 0.3}}});
  std::vector<PatternMatch> matches;
  PatternMatcher({L"###"}).MatchPattern(cells.list, matches, 0);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_NEAR(matches[0].score, (-0.7 + 0.6 + 0.2) / 3, 1e-12);
  // MatchPattern leaves each cell's variants sorted by descending probability, so the '7' given
  // second now leads.
  const RaxOcrCell& third = cells.list[2];
  EXPECT_EQ(third.variants[0].code, '7');
  EXPECT_EQ(third.variants[1].code, 'B');  // equal probabilities keep their order
  EXPECT_EQ(third.variants[2].code, 'C');
}

TEST(PatternMatcher, MaskClassesAcceptTheirDigitsOnly) {
  struct Case {
    wchar_t mask;
    const wchar_t* fits;
    const wchar_t* misfits;
  };
  // A fit scores 0.9 - 0.1 above zero; a misfit has no fitting variant at all, since 'x' fits none
  // of these masks, and falls below zero.
  const Case cases[] = {
      {L'#', L"0123456789", L"Ax /"}, {L'!', L"23456", L"01789"}, {L'&', L"01", L"23456789"},
      {L'/', L"/", L"-1 "},           {L' ', L" ", L"/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.mask));
    for (const wchar_t* s = c.fits; *s; ++s)
      EXPECT_GT(Match({std::wstring(1, c.mask)}, Line(std::wstring(1, *s)), 0)[0].score, 0)
          << char(*s);
    for (const wchar_t* s = c.misfits; *s; ++s)
      EXPECT_LT(Match({std::wstring(1, c.mask)}, Line(std::wstring(1, *s)), 0)[0].score, 0)
          << char(*s);
  }
}

TEST(PatternMatcher, RefusesNoMasksBeforeNegativeSideSpaces) {
  const std::string prefix = "Error occured in PatternMatcher::MatchPattern:\n";
  const auto error = [](const std::vector<std::wstring>& masks, int side_spaces) {
    return zv_test::ErrorOf<std::runtime_error>([&] {
      Cells cells(Line(L"12/25"));
      std::vector<PatternMatch> matches;
      PatternMatcher(masks).MatchPattern(cells.list, matches, side_spaces);
    });
  };
  // An empty mask list is reported even when side_spaces is also negative, so that check runs
  // first.
  EXPECT_EQ(error({}, 0), prefix + "No patterns to match.\n");
  EXPECT_EQ(error({}, -1), prefix + "No patterns to match.\n");
  EXPECT_EQ(error(kExpiryMasks, -1), prefix + "'side_spaces' must be non-negative value.\n");
}

TEST(PadPattern, AddsSpacesOnBothSides) {
  EXPECT_EQ(PadPattern(L"&#/##", 2), L"  &#/##  ");
  EXPECT_EQ(PadPattern(L"&#/##", 0), L"&#/##");
}

}  // namespace
