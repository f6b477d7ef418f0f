/*
 * Checks the constant MRZ tables: mask classes, which act as cell scorers, pattern alphabets, and
 * each type's line layouts and masks with their field codes. A mask class is probed with
 * single-variant cells over printable ASCII to recover the exact set of characters it accepts.
 * Layouts and masks are then walked together by type to check line counts, lengths, field-code
 * runs and literal mask characters.
 */
#include "mrz/mrz_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mrz_test_support.h"

namespace {

using mrz_test::Cell;
using zorvekmrz::GetConfByAlphabet;
using zorvekmrz::GetMaxConf;
using zorvekmrz::MrzFieldNames;
using zorvekmrz::MrzLayouts;
using zorvekmrz::MrzMaskClasses;
using zorvekmrz::MrzMasks;
using zorvekmrz::MrzPatternAlphabets;

// Building blocks for the expected alphabets.
const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kDigits = "0123456789";

// A single-variant cell of every code in this range is graded against the
// class's alphabet: full confidence inside, 0 outside.
std::string AcceptedCodes(const std::function<double(vl::ocr::OcrCell)>& scorer) {
  // The variant's confidence of 0.5 comes back only when its character is in the class; otherwise
  // the score is 0. This turns the scorer into its accepted set, collected in code order.
  std::string accepted;
  for (int code = 0x20; code < 0x7F; ++code)
    if (scorer(Cell({{static_cast<char>(code), 0.5}})) == 0.5) accepted += static_cast<char>(code);
  return accepted;
}

// AcceptedCodes collects characters in ascending code order, so expected alphabets are sorted
// before the comparison.
std::string Sorted(std::string s) {
  std::sort(s.begin(), s.end());
  return s;
}

TEST(MrzMaskClasses, EachClassAcceptsExactlyItsAlphabet) {
  struct Case {
    wchar_t mask;
    std::string alphabet;
  };
  std::string printable;
  for (int code = 0x20; code < 0x7F; ++code) printable += static_cast<char>(code);
  const Case cases[] = {
      {L'@', kLetters + "<"}, {L'#', kDigits}, {L'$', kDigits + "<"},
      {L'x', "MF<"},          {L'^', "ICA"},   {L'*', printable},
  };
  // The size check means a new mask class needs a case here too.
  ASSERT_EQ(MrzMaskClasses.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.mask)));
    ASSERT_EQ(MrzMaskClasses.count(c.mask), 1u);
    EXPECT_EQ(AcceptedCodes(MrzMaskClasses.at(c.mask)), Sorted(c.alphabet));
  }
  // Upper-case X is no class: it stands for itself.
  EXPECT_EQ(MrzMaskClasses.count(L'X'), 0u);
}

// Each class scores a cell by its best variant inside the class. For example, '#' takes 0.6 from
// '7' rather than 0.2 from the earlier '1'. A cell with no variants, or with none that fit, scores
// 0.
TEST(MrzMaskClasses, ScoreIsTheBestFittingVariant) {
  struct Case {
    const char* name;
    vl::ocr::OcrCell cell;
    std::vector<std::pair<wchar_t, double>> scores;
  };
  const Case cases[] = {
      {"O 0.9, 0 0.8",
       Cell({{'O', 0.9}, {'0', 0.8}}),
       {{L'#', 0.8}, {L'@', 0.9}, {L'*', 0.9}, {L'x', 0.0}, {L'$', 0.8}}},
      {"worse digit first",
       Cell({{'1', 0.2}, {'A', 0.5}, {'7', 0.6}}),
       {{L'#', 0.6}, {L'^', 0.5}, {L'*', 0.6}}},
      {"filler only",
       Cell({{'<', 0.7}}),
       {{L'@', 0.7}, {L'$', 0.7}, {L'x', 0.7}, {L'*', 0.7}, {L'#', 0.0}, {L'^', 0.0}}},
      {"no variants",
       Cell({}),
       {{L'@', 0.0}, {L'#', 0.0}, {L'$', 0.0}, {L'x', 0.0}, {L'^', 0.0}, {L'*', 0.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept so that, after all scorers have run, the cell can be shown to be unchanged.
    const vl::ocr::OcrCell before = c.cell;
    for (const auto& s : c.scores)
      EXPECT_EQ(MrzMaskClasses.at(s.first)(c.cell), s.second) << static_cast<char>(s.first);
    mrz_test::ExpectSameString(mrz_test::String({before}), mrz_test::String({c.cell}));
  }
  // GetMaxConf ignores alphabets and returns the top variant. GetConfByAlphabet(L"bc") passes over
  // 'a' at 0.9 and takes 'c' at 0.2 over 'b' at 0.1.
  EXPECT_EQ(GetMaxConf(Cell({{'a', 0.1}, {'b', 0.3}, {'c', 0.2}})), 0.3);
  EXPECT_EQ(GetConfByAlphabet(L"bc")(Cell({{'a', 0.9}, {'c', 0.2}, {'b', 0.1}})), 0.2);
}

// These pattern alphabets differ from the mask classes of the same symbol. Pattern '@' is letters
// only while mask '@' also accepts '<', and pattern '$' is letters plus '<' while mask '$' is
// digits plus '<'.
TEST(MrzPatternAlphabets, HoldTheSevenPatternClasses) {
  const std::map<wchar_t, std::string> expected = {
      {L'@', kLetters},
      {L'#', kDigits},
      {L'<', "<"},
      {L'?', kDigits + "<"},
      {L'$', kLetters + "<"},
      {L'^', kLetters + kDigits},
      {L'*', kLetters + kDigits + "<"},
  };
  ASSERT_EQ(MrzPatternAlphabets.size(), expected.size());
  for (const auto& e : expected) {
    ASSERT_EQ(MrzPatternAlphabets.count(e.first), 1u);
    EXPECT_EQ(MrzPatternAlphabets.at(e.first), std::wstring(e.second.begin(), e.second.end()));
  }
}

// Layouts and masks are walked in parallel, which relies on both tables iterating in the same
// type-name order. Every layout line has the stated length, and every character is a known field
// code. A field code may only continue the run it belongs to: a new run reuses no earlier code of
// the type, even across lines.
TEST(MrzLayouts, TypesLinesAndRunsAreWellFormed) {
  struct Shape {
    const char* type;
    size_t lines, length;
  };
  const Shape shapes[] = {{"CNIS", 2, 36}, {"M3Z", 2, 44}, {"MRP", 2, 44}, {"MRVA", 2, 44},
                          {"MRVB", 2, 36}, {"TD1", 3, 30}, {"TD2", 2, 36}, {"VISARUS", 2, 44}};
  ASSERT_EQ(MrzLayouts.size(), std::size(shapes));
  ASSERT_EQ(MrzMasks.size(), std::size(shapes));
  auto layout = MrzLayouts.begin();
  auto masks = MrzMasks.begin();
  std::set<char> used_codes;
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.type);
    // Name order is the tie-break order of type scoring.
    EXPECT_EQ(layout->first, s.type);
    EXPECT_EQ(masks->first, s.type);
    ASSERT_EQ(layout->second.size(), s.lines);
    ASSERT_EQ(masks->second.size(), s.lines);
    std::set<char> codes_of_type;
    for (size_t i = 0; i < s.lines; ++i) {
      const std::string& l = layout->second[i];
      EXPECT_EQ(l.size(), s.length);
      for (size_t p = 0; p < l.size(); ++p) {
        EXPECT_EQ(MrzFieldNames.count(l[p]), 1u) << l[p];
        // A code that starts a run must not have been seen in the type.
        if (p == 0 || l[p] != l[p - 1]) {
          EXPECT_TRUE(codes_of_type.insert(l[p]).second) << l[p];
        }
        used_codes.insert(l[p]);
      }
      // Mask lines may be shorter than the layout, though the first is always full length. Any
      // mask character that is not a class must be one of the literal characters listed here.
      EXPECT_LE(masks->second[i].size(), s.length);
      for (const wchar_t m : masks->second[i]) {
        if (MrzMaskClasses.count(m) == 0) {
          EXPECT_NE(std::string("PVIFRANUS<").find(static_cast<char>(m)), std::string::npos)
              << static_cast<char>(m);
        }
      }
    }
    EXPECT_EQ(masks->second.front().size(), s.length);
    ++layout;
    ++masks;
  }
  EXPECT_EQ(MrzMasks.at("MRVA")[1].size(), 43u);
  // 27 names but only 26 codes used: 'G' has a name yet appears in no layout.
  EXPECT_EQ(MrzFieldNames.size(), 27u);
  EXPECT_EQ(used_codes.size(), 26u);
  EXPECT_EQ(used_codes.count('G'), 0u);
  EXPECT_EQ(MrzFieldNames.at('G'), "cd_department_code");
  EXPECT_EQ(MrzFieldNames.at('<'), "filler");
  EXPECT_EQ(MrzFieldNames.at('X'), "last_digit_of_series");
}

}  // namespace
