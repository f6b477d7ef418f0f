/*
 * Checks the MRZ check-digit routine, the per-character value table and the display-string
 * builder. CheckDigit widens each char to a uint16_t code and returns the routine's result as a
 * character, so results compare against '0' to '9'.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mrz/mrz_formats.h"
#include "mrz/wrdgen_correctors.h"
#include "mrz_test_support.h"

namespace {

using zorvekmrz::ComputeMrzCheckDigit;

char CheckDigit(const std::string& text) {
  const std::vector<uint16_t> codes(text.begin(), text.end());
  return static_cast<char>(ComputeMrzCheckDigit(codes.data(), codes.size()));
}

TEST(ComputeMrzCheckDigit, IcaoSpecimens) {
  const std::string line2 = mrz_test::kTd3[1];
  struct Case {
    std::string text;
    char digit;
  };
  const Case cases[] = {
      {"L898902C3", '6'},
      {"740812", '2'},
      {"120415", '9'},
      {"ZE184226B<<<<<", '1'},
      {"D23145890734", '9'},
      {"<<<", '0'},
      {"", '0'},
      // The passport's composite: number, birth date, expiry, optional data.
      {line2.substr(0, 10) + line2.substr(13, 7) + line2.substr(21, 22), '0'},
      // The space counts 0, like the filler.
      {" 8", CheckDigit("<8")},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckDigit(c.text), c.digit) << c.text;
}

TEST(MrzCharValue, DigitsLettersFillerAndSpace) {
  // Every 16-bit code is tried, so lowercase letters and any punctuation other than '<' and space
  // must yield -1.
  for (int c = 0; c < 0x10000; ++c) {
    int expected = -1;
    if (c >= '0' && c <= '9') expected = c - '0';
    if (c >= 'A' && c <= 'Z') expected = c - 'A' + 10;
    if (c == '<' || c == ' ') expected = 0;
    ASSERT_EQ(zorvekmrz::MrzCharValue(static_cast<uint16_t>(c)), expected) << c;
  }
}

TEST(MakeMrzDisplayString, OuterFillersGoInnerOnesBecomeSpaces) {
  using mrz_test::Cell;
  struct Case {
    const char* name;
    std::string text;
    std::string display;
  };
  const Case cases[] = {
      {"inner runs", "<<ANNA<<MARIA<", "ANNA  MARIA"},
      {"one letter", "D<<", "D"},
      {"only fillers", "<<<", ""},
      {"empty", "", ""},
      {"no fillers", "UTO", "UTO"},
  };
  // Leading and trailing filler runs are dropped and each inner '<' becomes one space, so
  // "<<ANNA<<MARIA<" keeps two spaces.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mrz_test::Text(zorvekmrz::MakeMrzDisplayString(mrz_test::Line(c.text))), c.display);
  }

  // A cell is a filler by its best variant; kept cells keep variants and
  // rectangle, inner fillers become fresh space cells.
  const vl::ocr::OcrString text = mrz_test::String({
      Cell({{'K', 0.4}, {'<', 0.6}}),                              // leading filler
      Cell({{'0', 0.3}, {'O', 0.7}}, vl::rect2<int>(1, 2, 3, 4)),  // kept
      Cell({{'<', 0.5}, {'K', 0.5}}, vl::rect2<int>(5, 6, 7, 8)),  // inner filler (first best)
      Cell({{'A', 0.9}}),                                          // kept
  });
  vl::ocr::OcrString expected = mrz_test::String({
      text.cells[1],
      Cell({{' ', 1.0}}),
      text.cells[3],
  });
  mrz_test::ExpectSameString(zorvekmrz::MakeMrzDisplayString(text), expected);
}

}  // namespace
