#include "passport/psp_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/ocr/postprocessor_test_support.h"

namespace {

using vl::ocr::OcrCell;
using vl::ocr::OcrString;
using zv_test::Cell;
using zv_test::Pairs;

// One cell per character of an ASCII text, the character at 0.9.
OcrString Line(const std::string& text) {
  OcrString s;
  for (char ch : text) s.push_back(Cell({{static_cast<uint16_t>(ch), 0.9}}));
  return s;
}

// The first variant of every cell, '|' standing for a separator cell.
std::string Reading(const OcrString& s) {
  std::string text;
  for (const OcrCell& cell : s.cells) {
    const bool separator = cell.variants.size() > 1 && cell.variants.front().code == ' ' &&
                           cell.variants.front().confidence == 1.0;
    text += separator ? '|' : static_cast<char>(cell.variants.front().code);
  }
  return text;
}

TEST(MergeOcrStrings, SeparatesLinesUnlessHyphenOrSpace) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<std::string> lines;
    std::string merged;
  };
  const Case cases[] = {
      {"hyphen ends the first line", "", {"AB-", "CD"}, "AB-CD"},
      {"plain lines", "", {"AB", "CD"}, "AB|CD"},
      {"line starting with a space", "", {"AB", " CD"}, "AB CD"},
      {"empty line skipped", "", {"AB", "", "CD"}, "AB|CD"},
      {"single line", "", {"ABC"}, "ABC"},
      {"no lines", "XY", {}, "XY"},
      {"output not empty", "XY", {"AB"}, "XY|AB"},
      {"output ends with a hyphen", "X-", {"AB"}, "X-AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OcrString> lines;
    for (const std::string& l : c.lines) lines.push_back(Line(l));
    OcrString out = Line(c.before);
    EXPECT_EQ(psp::utils::MergeOcrStrings(out, lines), 0);
    EXPECT_EQ(Reading(out), c.merged);
    EXPECT_EQ(out.flags.size(), out.cells.size());
  }
}

TEST(MergeOcrStrings, SeparatorListsTheWholeAlphabetInCodeOrder) {
  // B is listed before A in the line to show the separator is ordered by code.
  const OcrString first = zv_test::String({Cell({{'B', 0.8}, {'A', 0.2}})});
  const OcrString second = zv_test::String({Cell({{'A', 1.0}})});
  OcrString out;
  psp::utils::MergeOcrStrings(out, {first, second});
  ASSERT_EQ(out.cells.size(), 3u);
  const std::vector<std::pair<uint16_t, double>> separator = {{' ', 1.0}, {'A', 0.0}, {'B', 0.0}};
  EXPECT_EQ(Pairs(out.cells[1]), separator);
  EXPECT_EQ(out.cells[1].rect, vl::rect2<int>());
  // The lines themselves are appended as they are.
  EXPECT_EQ(Pairs(out.cells[0]), Pairs(first.cells[0]));
}

TEST(MergeOcrStrings, SkippedLinesStillFeedTheAlphabet) {
  OcrString broken = zv_test::String({Cell({{'Z', 0.5}}), OcrCell()});  // a cell without variants
  OcrString out;
  psp::utils::MergeOcrStrings(out, {Line("A"), broken, Line("B")});
  ASSERT_EQ(Reading(out), "A|B");
  const std::vector<std::pair<uint16_t, double>> separator = {
      {' ', 1.0}, {'A', 0.0}, {'B', 0.0}, {'Z', 0.0}};
  EXPECT_EQ(Pairs(out.cells[1]), separator);
}

TEST(MergeOcrStrings, SeparatorTestReadsTheFirstVariantAsStored) {
  // The last cell's best reading is a hyphen, but its first stored variant
  // is not: the lines are still separated. Likewise for a leading space.
  const OcrString hyphen_second = zv_test::String({Cell({{'A', 0.1}, {'-', 0.9}})});
  const OcrString space_second = zv_test::String({Cell({{'B', 0.1}, {' ', 0.9}})});
  OcrString out;
  psp::utils::MergeOcrStrings(out, {hyphen_second, space_second});
  EXPECT_EQ(out.cells.size(), 3u);
}

TEST(MergeOcrStrings, AppendedCellsHaveFlagZeroAndAttributesStay) {
  OcrString out = Line("X");
  out.flags[0] = 1;
  out.attributes = vl::ocr::OcrString::accepted;
  OcrString line = Line("AB");
  line.flags = {1, 1};
  line.attributes = 0;
  psp::utils::MergeOcrStrings(out, {line});
  EXPECT_EQ(out.flags, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(out.attributes, vl::ocr::OcrString::accepted);
}

}  // namespace
