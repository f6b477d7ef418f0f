/*
 * Checks, on recogniser cells built in code, how FindNameSpan picks the first and last cell of a
 * name and which status it returns, and how ScoreNameCandidate rates a candidate. NameLine turns a
 * string into per-cell variants, Cells owns the cells, and each table row runs under its own trace
 * name.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cardreader/card_core.h"
#include "foundation/rax_err.h"
#include "tests/cardreader/reading_cells.h"

namespace {

using card_test::Cells;
using card_test::Variants;
using vl::cardreader::FindNameSpan;
using vl::cardreader::ScoreNameCandidate;

// Letters read clearly (a trace of '.' below the separator level), ' ' a
// clear space, '~' a letter with a separator runner-up at 0.05 (counted as
// separator, still a letter), '?' a cell without variants.
std::vector<Variants> NameLine(const std::wstring& text) {
  std::vector<Variants> cells;
  for (wchar_t c : text) {
    if (c == L' ')
      cells.push_back({{L' ', 0.9}, {L'A', 0.1}});
    else if (c == L'~')
      cells.push_back({{L'B', 0.9}, {L'-', 0.05}});
    else if (c == L'?')
      cells.push_back({});
    else
      cells.push_back({{c, 0.95}, {L'.', 0.01}});
  }
  return cells;
}

TEST(FindNameSpan, TrimsSeparatorsAndStrayWords) {
  struct Case {
    const char* name;
    std::wstring line;
    int status, first, last;
  };
  // Leading separators, weak '~' ones included, are skipped up to three, so four spaces still
  // leave first at 3. A short last word is dropped from lines of three or four words but kept in a
  // two-word line such as "IVANOV X", whose last stays 7.
  const Case cases[] = {
      {"plain name", L"IVAN PETROV", 0, 0, 10},
      {"three leading separators", L"  .IVAN PETROV", 0, 3, 13},
      {"at most three leading", L"    IVAN PETROV", 0, 3, 14},
      {"weak separators lead too", L"~~IVAN PETROV", 0, 2, 12},
      {"run of two stops the walk", L"IVAN PETROV  XX", 0, 0, 10},
      {"short last word of three dropped", L"IVAN PETROV X", 0, 0, 10},
      {"short last word of four dropped", L"IVAN P PETROV X", 0, 0, 12},
      {"short last word of two kept", L"IVANOV X", 0, 0, 7},
      {"trailing separator is an empty last word", L"IVAN P PETROV ", 0, 0, 12},
      {"one separator cell", L" ", 0, 0, 0},
      {"no cells", L"", 0, -1, -1},
      {"first cell without variants", L"?IVAN", BAD_ARGS, -1, -1},
      {"later cell without variants is a letter", L"IVAN?PETROV", 0, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cells cells(NameLine(c.line));
    // Seeded with 77 so each row proves both outputs are written, as -1 for a bad first cell and
    // for an empty line.
    int first = 77;
    int last = 77;
    EXPECT_EQ(FindNameSpan(cells.list, first, last), c.status);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
}

TEST(ScoreNameCandidate, AveragesTheLeadOverTheRest) {
  struct Case {
    const char* name;
    std::vector<Variants> cells;
    double score;
  };
  // Expected scores are the mean over cells of the best probability minus the sum of the others:
  // (0.8 - 0.2 + 0.5 - 0.5) / 2 = 0.3, while a negative mean such as 0.4 - 0.6 comes out as 0.0.
  const Case cases[] = {
      {"clear and unsure",
       {{{L'A', 0.8}, {L'B', 0.1}, {L'C', 0.1}}, {{L'A', 0.5}, {L'B', 0.3}, {L'C', 0.2}}},
       0.3},
      {"best variant not first", {{{L'B', 0.1}, {L'A', 0.8}}}, 0.7},
      {"negative mean", {{{L'A', 0.4}, {L'B', 0.3}, {L'C', 0.3}}}, 0.0},
      {"no cells", {}, 0.0},
      {"first cell without variants", {{}, {{L'A', 1.0}}}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cells cells(c.cells);
    EXPECT_NEAR(ScoreNameCandidate(cells.list), c.score, 1e-12);
  }
}

}  // namespace
