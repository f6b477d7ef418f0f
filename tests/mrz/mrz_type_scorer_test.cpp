#include "mrz/mrz_type_scorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mrz_test_support.h"

namespace {

using mrz_test::AllEnabled;
using mrz_test::Cell;
using mrz_test::Enabled;
using mrz_test::ExpectSameString;
using mrz_test::Line;
using mrz_test::Lines;
using mrz_test::Text;
using vl::ocr::OcrString;
using zorvekmrz::MrzTypeScorer;
using zorvekmrz::ScoreMrzCell;
using zorvekmrz::ScoreMrzLine;

using Result = std::map<std::string, double>;
const Result kNotMrz = {{"NOT_MRZ", 1.0}};
const double kMinusInf = -std::numeric_limits<double>::infinity();

// Each cell's rect.x holds its position, so a cut shows where it began.
std::vector<OcrString> Numbered(const std::vector<std::string>& texts) {
  std::vector<OcrString> lines = Lines(texts);
  for (OcrString& line : lines)
    for (size_t p = 0; p < line.cells.size(); ++p) line.cells[p].rect.x = static_cast<int>(p);
  return lines;
}

void ExpectUnchanged(const std::vector<OcrString>& before, const std::vector<OcrString>& after) {
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) ExpectSameString(before[i], after[i]);
}

TEST(ScoreMrzCell, ClassesAndLiteralsGiveTheLogOfTheBestFit) {
  struct Case {
    const char* name;
    vl::ocr::OcrCell cell;
    wchar_t mask;
    double expected;
  };
  const Case cases[] = {
      {"class: digit", Cell({{'O', 0.9}, {'0', 0.8}}), L'#', std::log(0.8)},
      {"class: sex", Cell({{'O', 0.9}, {'0', 0.8}}), L'x', kMinusInf},
      {"literal: best of equal codes", Cell({{'P', 0.3}, {'V', 0.9}, {'P', 0.7}}), L'P',
       std::log(0.7)},
      {"literal: absent", Cell({{'V', 0.9}}), L'P', kMinusInf},
      {"literal: no variants", Cell({}), L'<', kMinusInf},
      {"any: no variants", Cell({}), L'*', kMinusInf},
      {"literal filler", Cell({{'<', 0.25}}), L'<', std::log(0.25)},
      // Upper-case X is the literal letter, not the sex class.
      {"literal X", Cell({{'M', 1.0}}), L'X', kMinusInf},
  };
  for (const Case& c : cases) EXPECT_EQ(ScoreMrzCell(c.cell, c.mask), c.expected) << c.name;
}

TEST(ScoreMrzLine, SumsOverTheMaskOnly) {
  OcrString line = Line("P<X");
  line.cells[0].variants[0].confidence = 0.5;
  line.cells[1].variants[0].confidence = 0.25;
  EXPECT_DOUBLE_EQ(ScoreMrzLine(line, L"P@"), std::log(0.5) + std::log(0.25));
  // The third cell would be -inf under '#', but the mask stops before it.
  EXPECT_EQ(ScoreMrzLine(line, L"P$"), std::log(0.5) + std::log(0.25));
  EXPECT_EQ(ScoreMrzLine(line, L"P@#"), kMinusInf);
  EXPECT_EQ(ScoreMrzLine(line, L""), 0.0);
}

TEST(ScoreMrzTypes, SpecimensAreTypedAndLeftAsTheyCame) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Result expected;  // with every type enabled
  };
  const Case cases[] = {
      // The types that took part but fail a literal hold 0.
      {"TD3", mrz_test::kTd3, {{"M3Z", 0.0}, {"MRP", 1.0}, {"MRVA", 0.0}, {"VISARUS", 0.0}}},
      {"TD1", mrz_test::kTd1, {{"TD1", 1.0}}},
      {"TD2", mrz_test::kTd2, {{"CNIS", 0.0}, {"MRVB", 0.0}, {"TD2", 1.0}}},
      {"MRV-A", mrz_test::kMrva, {{"M3Z", 0.0}, {"MRP", 0.0}, {"MRVA", 1.0}, {"VISARUS", 0.0}}},
      {"MRV-B", mrz_test::kMrvb, {{"CNIS", 0.0}, {"MRVB", 1.0}, {"TD2", 0.0}}},
  };
  const MrzTypeScorer scorer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OcrString> lines = Lines(c.lines);
    const std::vector<OcrString> before = lines;
    EXPECT_EQ(scorer.ScoreMrzTypes(lines, AllEnabled()), c.expected);
    ExpectUnchanged(before, lines);
  }
}

TEST(ScoreMrzTypes, MisfitsGiveNotMrzAndKeepTheLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::set<std::string> enabled;
  };
  const std::set<std::string> all(mrz_test::kAllTypes.begin(), mrz_test::kAllTypes.end());
  const Case cases[] = {
      {"no lines", {}, all},
      {"spread of 3", {mrz_test::kTd3[0], mrz_test::kTd3[1] + "<<<"}, all},
      {"33 cells fit no standard length", {std::string(33, '<'), std::string(33, '<')}, all},
      {"every type disabled", mrz_test::kTd3, {}},
      {"only types of other lengths enabled", mrz_test::kTd3, {"TD2", "TD1", "MRVB"}},
      {"four lines: no type has four masks",
       {mrz_test::kTd1[0], mrz_test::kTd1[1], mrz_test::kTd1[2], mrz_test::kTd1[2]},
       all},
      {"best enabled type at minus infinity", mrz_test::kTd3, {"MRVA", "VISARUS"}},
  };
  const MrzTypeScorer scorer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OcrString> lines = Numbered(c.lines);
    const std::vector<OcrString> before = lines;
    EXPECT_EQ(scorer.ScoreMrzTypes(lines, Enabled(c.enabled)), kNotMrz);
    ExpectUnchanged(before, lines);
  }
}

TEST(ScoreMrzTypes, BestScoreMustLieAboveMinus500) {
  // Every cell of a TD1 zone at confidence c: the score is 90 ln c.
  struct Case {
    double total;
    Result expected;
  };
  const Case cases[] = {{-501.0, kNotMrz}, {-499.0, {{"TD1", 1.0}}}};
  const MrzTypeScorer scorer;
  for (const Case& c : cases) {
    std::vector<OcrString> lines;
    for (const std::string& t : mrz_test::kTd1) lines.push_back(Line(t, std::exp(c.total / 90)));
    EXPECT_EQ(scorer.ScoreMrzTypes(lines, Enabled({"TD1"})), c.expected) << c.total;
  }
}

TEST(ScoreMrzTypes, SpreadOfTwoIsCutAtTheBestOffsets) {
  // Line 1 has one stray cell in front (37 cells), line 2 one on each side
  // (38): six placements per two-line type of length 36, and only offsets
  // (1, 1) keep every literal and class of the TD2 masks.
  std::vector<OcrString> lines = Numbered({"X" + mrz_test::kTd2[0], "<" + mrz_test::kTd2[1] + "<"});
  lines[0].flags[5] = 1;
  lines[1].flags[36] = 2;
  lines[0].attributes = 7;
  const MrzTypeScorer scorer;
  EXPECT_EQ(scorer.ScoreMrzTypes(lines, AllEnabled()),
            (Result{{"CNIS", 0.0}, {"MRVB", 0.0}, {"TD2", 1.0}}));
  ASSERT_EQ(lines.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(lines[i]), mrz_test::kTd2[i]);
    ASSERT_EQ(lines[i].cells.size(), 36u);
    EXPECT_EQ(lines[i].cells.front().rect.x, 1);
    EXPECT_EQ(lines[i].attributes, 0u);
  }
  EXPECT_EQ(lines[0].flags[4], 1);
  EXPECT_EQ(lines[1].flags[35], 2);
}

TEST(ScoreMrzTypes, AmongEqualPlacementsTheLastWins) {
  // Lines of 31, 30 and 32 cells that fit TD1 equally at every offset: the
  // last placement takes the largest offset of every line.
  std::vector<OcrString> lines =
      Numbered({"I" + std::string(30, '<'), std::string(30, '<'), std::string(32, '<')});
  const MrzTypeScorer scorer;
  EXPECT_EQ(scorer.ScoreMrzTypes(lines, AllEnabled()), (Result{{"TD1", 1.0}}));
  // Line 1 at offset 1 would begin with '<', which '^' refuses; offset 0 it is.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].cells.front().rect.x, 0);
  EXPECT_EQ(lines[1].cells.front().rect.x, 0);
  EXPECT_EQ(lines[2].cells.front().rect.x, 2);
}

TEST(ScoreMrzTypes, EqualTypesGoToTheLaterName) {
  // Line 1 reads "VI" and 35 letters: MRVB fits it perfectly at offset 0,
  // TD2 at offset 1. Line 2 fits both masks. The tie goes to TD2, later in
  // name order, and the lines are cut at its offsets, where MRVB fails.
  const std::vector<std::string> texts = {"VI" + std::string(35, 'A'),
                                          "L8988901C4XXX4009078F9612109<<<<<<<0"};
  struct Case {
    std::set<std::string> enabled;
    Result expected;
    char first;  // the first character of line 1 after the cut
  };
  const Case cases[] = {
      {{"MRVB", "TD2"}, {{"MRVB", 0.0}, {"TD2", 1.0}}, 'I'},
      {{"MRVB"}, {{"MRVB", 1.0}}, 'V'},
      {{"TD2"}, {{"TD2", 1.0}}, 'I'},
  };
  const MrzTypeScorer scorer;
  for (const Case& c : cases) {
    std::vector<OcrString> lines = Lines(texts);
    EXPECT_EQ(scorer.ScoreMrzTypes(lines, Enabled(c.enabled)), c.expected);
    ASSERT_EQ(lines[0].cells.size(), 36u);
    EXPECT_EQ(Text(lines[0])[0], c.first);
    EXPECT_EQ(Text(lines[1]), texts[1]);
  }
}

TEST(ScoreMrzTypes, DisabledTypeVetoesOnlyBeyondAThousandfold) {
  // The first cell reads P at 1.0 and V at v; everything else fits MRP and
  // MRVA alike, so MRP (disabled) scores ln 1 = 0 and MRVA (enabled) ln v.
  const double kEps = 1e-6;
  struct Case {
    double v;
    Result expected;
  };
  const Case cases[] = {
      {0.001 * std::exp(-kEps), kNotMrz},
      {0.001 * std::exp(kEps), {{"MRVA", 1.0}}},
  };
  const MrzTypeScorer scorer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    std::vector<OcrString> lines = Numbered({"P<UTO" + std::string(39, '<'), mrz_test::kTd3[1]});
    lines[0].cells[0] = Cell({{'P', 1.0}, {'V', c.v}});
    const std::vector<OcrString> before = lines;
    EXPECT_EQ(scorer.ScoreMrzTypes(lines, Enabled({"MRVA"})), c.expected);
    if (c.expected == kNotMrz) ExpectUnchanged(before, lines);
  }
}

TEST(ScoreMrzTypes, ProbabilitiesAreNormalisedAtTheBestPlacement) {
  // MRP scores ln 0.6 and MRVA ln 0.3 at offset (0, 0); the result shares
  // out their exponentials.
  std::vector<OcrString> lines = Lines({"P<UTO" + std::string(39, '<'), mrz_test::kTd3[1]});
  lines[0].cells[0] = Cell({{'P', 0.6}, {'V', 0.3}});
  const MrzTypeScorer scorer;
  const Result result = scorer.ScoreMrzTypes(lines, Enabled({"MRP", "MRVA"}));
  ASSERT_EQ(result.size(), 2u);
  EXPECT_DOUBLE_EQ(result.at("MRP"), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(result.at("MRVA"), 1.0 / 3.0);
}

TEST(ScoreMrzTypes, MrvaIgnoresTheLastCellOfItsSecondLine) {
  std::vector<OcrString> lines = Lines(mrz_test::kMrva);
  lines[1].cells[43] = Cell({});
  const MrzTypeScorer scorer;
  EXPECT_EQ(scorer.ScoreMrzTypes(lines, Enabled({"MRVA"})), (Result{{"MRVA", 1.0}}));
}

TEST(MrzTypeScorer, StandardLengthsComeFromTheLayouts) {
  EXPECT_EQ(MrzTypeScorer().StandardLengths(), (std::set<uint32_t>{30, 36, 44}));
}

}  // namespace
