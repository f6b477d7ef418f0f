/*
 * These tests cover RunWrdgen, which walks the readings of a row of OCR cells (each cell a list of
 * code/probability variants) from the highest product of probabilities downwards. It passes each
 * reading to a filter callback and stores the accepted ones as per-cell variant indices. It stops
 * after max_results acceptances or after depth rejections in a row. The Judge struct is handed to
 * the Filter and Prefix callbacks through the user pointer, and RunOn turns the stored indices
 * back into text with GetRaxOcrCellsCodes. Further tests cover the incremental WrdgenEnumerator,
 * the index-to-code and index-to-probability helpers, and ForceRaxOcrCellsCodes, which moves a
 * chosen code to the front of each cell and rescales the rest.
 */
#include "ocr/wrdgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/rax_err.h"
#include "postprocessor_test_support.h"

namespace {

using vl::ocr::CreateWrdgenEnumerator;
using vl::ocr::ForceRaxOcrCellsCodes;
using vl::ocr::GetRaxOcrCellsCodes;
using vl::ocr::GetRaxOcrCellsProbability;
using vl::ocr::RunWrdgen;
using vl::ocr::WrdgenEnumerator;
using zv_test::RaxRow;

using Row = std::vector<std::vector<zv_test::CodeConfidence>>;

// What the filter saw, and which readings it accepts.
struct Judge {
  // Records every reading passed to Filter in call order, including rejected ones, so a test can
  // count filter calls and check their order.
  std::vector<std::string> seen;
  std::set<std::string> accept;  // empty: accept everything
  bool reject_all = false;
  std::string prefix_limit_codes;  // codes seen by the prefix check
  int prefix_limit = -1;           // prefix lengths from here on are refused
};

// Narrows each uint16_t code to a char. This is lossless here because every test row uses ASCII
// letters. reject_all takes precedence over accept.
bool Filter(const uint16_t* codes, int length, void* user) {
  Judge& judge = *static_cast<Judge*>(user);
  const std::string text(codes, codes + length);
  judge.seen.push_back(text);
  if (judge.reject_all) return false;
  return judge.accept.empty() || judge.accept.count(text) != 0;
}

// With the default prefix_limit of -1 every prefix passes. With a limit of 1, every prefix of
// length 1 or more is refused.
bool Prefix(const uint16_t*, int prefix, void* user) {
  const Judge& judge = *static_cast<Judge*>(user);
  return judge.prefix_limit < 0 || prefix < judge.prefix_limit;
}

// The readings accepted by a run, as texts.
struct Outcome {
  int status;
  std::vector<std::string> readings;
};

// Allocates max(max_results, 1) index buffers, each filled with -1, so even max_results 0 passes a
// non-null results array. A null array would give BAD_ARGS, as RefusesBadArguments shows.
Outcome RunOn(RaxRow& row, Judge& judge, int max_results, int depth, bool with_prefix = false) {
  std::vector<std::vector<int>> storage(static_cast<size_t>(std::max(max_results, 1)),
                                        std::vector<int>(static_cast<size_t>(row.size()), -1));
  std::vector<int*> results;
  for (auto& r : storage) results.push_back(r.data());
  Outcome run;
  run.status = RunWrdgen(row.data(), Filter, results.data(), row.size(), max_results, depth,
                         &judge, with_prefix ? Prefix : nullptr);
  // A negative status, which is an error code, yields no readings because the loop bound is
  // clamped at 0.
  for (int k = 0; k < std::max(run.status, 0); ++k) {
    std::vector<uint16_t> codes(static_cast<size_t>(row.size()));
    EXPECT_EQ(GetRaxOcrCellsCodes(codes.data(), row.data(), results[k], row.size()), NO_ERRORS);
    run.readings.emplace_back(codes.begin(), codes.end());
  }
  return run;
}

// The reading products are AC 0.54, BC 0.36, AD 0.06 and BD 0.04, which fixes the order expected
// below.
const Row kAbcd = {{{'A', 0.6}, {'B', 0.4}}, {{'C', 0.9}, {'D', 0.1}}};

TEST(RunWrdgen, ReadingsComeMostProbableFirst) {
  RaxRow row(kAbcd);
  Judge all;
  const Outcome run = RunOn(row, all, 5, 10);
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.readings, (std::vector<std::string>{"AC", "BC", "AD", "BD"}));
  EXPECT_EQ(all.seen, run.readings);

  // Only accepted readings are returned; the rejected ones were still seen.
  Judge some;
  some.accept = {"BC", "BD"};
  const Outcome picked = RunOn(row, some, 5, 10);
  EXPECT_EQ(picked.readings, (std::vector<std::string>{"BC", "BD"}));
  EXPECT_EQ(some.seen, (std::vector<std::string>{"AC", "BC", "AD", "BD"}));

  // Equal probabilities: the later parent, then the later position first.
  RaxRow even({{{'A', 0.5}, {'B', 0.5}}, {{'C', 0.5}, {'D', 0.5}}});
  Judge ties;
  EXPECT_EQ(RunOn(even, ties, 4, 10).readings,
            (std::vector<std::string>{"AC", "AD", "BD", "BC"}));
}

// Trace of "the third reading within depth 3": AC and BC are rejected, AD is accepted (status 1),
// and BD is rejected. The readings then run out after 4 calls. With depth 2, the two rejections of
// AC and BC end the run after 2 calls.
TEST(RunWrdgen, GivesUpAfterDepthRejectionsInARow) {
  RaxRow row(kAbcd);
  const struct {
    const char* name;
    int max_results, depth;
    std::set<std::string> accept;
    bool reject_all;
    int status;
    size_t filter_calls;
  } cases[] = {
      {"reject all, depth beyond the readings", 5, 10, {}, true, 0, 4},
      {"reject all, depth 2", 5, 2, {}, true, 0, 2},
      {"the third reading within depth 3", 5, 3, {"AD"}, false, 1, 4},
      {"the third reading beyond depth 2", 5, 2, {"AD"}, false, 0, 2},
      {"depth counts per accepted reading", 2, 2, {"BC", "BD"}, false, 2, 4},
      {"depth 0", 5, 0, {}, false, 0, 0},
      {"depth -3", 5, -3, {}, false, 0, 0},
      {"max_results 0", 0, 10, {}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Judge judge;
    judge.accept = c.accept;
    judge.reject_all = c.reject_all;
    EXPECT_EQ(RunOn(row, judge, c.max_results, c.depth).status, c.status);
    EXPECT_EQ(judge.seen.size(), c.filter_calls);
  }
}

// Builds random rows of 1 to 4 cells with 1 to 4 variants each. There are at most 256 readings,
// below the limits of 1000, so every reading must be returned, each exactly once, with products
// that never increase.
TEST(RunWrdgen, EnumeratesEveryReadingOnceInOrder) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    Row cells(1 + rng() % 4);
    size_t total = 1;
    for (size_t i = 0; i < cells.size(); ++i) {
      std::vector<double> p(1 + rng() % 4);
      for (double& v : p) v = (1 + rng() % 20) / 20.0;
      std::sort(p.rbegin(), p.rend());
      for (size_t j = 0; j < p.size(); ++j)
        cells[i].push_back({static_cast<uint16_t>('a' + 4 * i + j), p[j]});
      total *= p.size();
    }
    RaxRow row(cells);
    Judge all;
    const Outcome run = RunOn(row, all, 1000, 1000);
    ASSERT_EQ(run.status, static_cast<int>(total));
    EXPECT_EQ(std::set<std::string>(run.readings.begin(), run.readings.end()).size(), total);
    // Starts above any product, since every product is at most 1.
    double previous = 2.0;
    for (const std::string& reading : run.readings) {
      double p = 1.0;
      for (size_t i = 0; i < reading.size(); ++i)
        p *= cells[i][static_cast<size_t>(reading[i] - 'a') - 4 * i].confidence;
      // The relative tolerance allows for rounding when equal products are multiplied in a
      // different order.
      EXPECT_LE(p, previous * (1 + 1e-12)) << reading;
      previous = p;
    }
  }
}

TEST(RunWrdgen, ZeroProbabilitiesAndPrefixChecksEndBranches) {
  // B has probability 0: neither it nor C after it is ever read.
  RaxRow zero({{{'A', 1.0}, {'B', 0.0}, {'C', 0.5}}, {{'X', 0.6}, {'Y', 0.4}}});
  Judge all;
  EXPECT_EQ(RunOn(zero, all, 10, 10).readings, (std::vector<std::string>{"AX", "AY"}));

  // A prefix check that refuses prefixes of one or more freezes the second
  // cell at its first variant.
  RaxRow row({{{'A', 0.6}, {'B', 0.4}}, {{'C', 0.9}, {'D', 0.1}}, {{'E', 1.0}}});
  Judge frozen;
  frozen.prefix_limit = 1;
  EXPECT_EQ(RunOn(row, frozen, 10, 10, true).readings,
            (std::vector<std::string>{"ACE", "BCE"}));
}

TEST(RunWrdgen, RefusesBadArguments) {
  RaxRow row(kAbcd);
  int a[2], b[2];
  int* two[] = {a, b};
  int* hole[] = {a, nullptr};
  Judge judge;
  EXPECT_EQ(RunWrdgen(nullptr, Filter, two, 2, 2, 5, &judge, nullptr), BAD_ARGS);
  EXPECT_EQ(RunWrdgen(row.data(), nullptr, two, 2, 2, 5, &judge, nullptr), BAD_ARGS);
  EXPECT_EQ(RunWrdgen(row.data(), Filter, nullptr, 2, 2, 5, &judge, nullptr), BAD_ARGS);
  EXPECT_EQ(RunWrdgen(row.data(), Filter, hole, 2, 2, 5, &judge, nullptr), BAD_ARGS);
  // The nullptr entry is past the first max_results pointers, so it is not checked, and the first
  // reading AC is accepted.
  EXPECT_EQ(RunWrdgen(row.data(), Filter, hole, 2, 1, 5, &judge, nullptr), 1);
  EXPECT_EQ(RunWrdgen(row.data(), Filter, two, 0, 2, 5, &judge, nullptr), BAD_ARGS);
  RaxRow empty_cell({{{'A', 1.0}}, {}});
  EXPECT_EQ(RunWrdgen(empty_cell.data(), Filter, two, 2, 2, 5, &judge, nullptr), BAD_ARGS);

  // The enumerator is created without a filter or prefix check and yields every reading in
  // probability order. Next refuses an indices length other than the row's 2. It returns 1 for
  // each of the four readings and 0 once they are exhausted.
  WrdgenEnumerator* enumerator = nullptr;
  EXPECT_EQ(CreateWrdgenEnumerator(nullptr, row.data(), 2, 5, nullptr, nullptr), BAD_ARGS);
  EXPECT_EQ(CreateWrdgenEnumerator(&enumerator, nullptr, 2, 5, nullptr, nullptr), BAD_ARGS);
  ASSERT_EQ(CreateWrdgenEnumerator(&enumerator, row.data(), 2, 5, nullptr, nullptr), NO_ERRORS);
  // The test deletes the enumerator through unique_ptr.
  std::unique_ptr<WrdgenEnumerator> owned(enumerator);
  int indices[2] = {7, 7};
  EXPECT_EQ(owned->Next(indices, 3), BAD_ARGS);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(owned->Next(indices, 2), 1);
  EXPECT_EQ(indices[0], 1);  // BD, the last
  EXPECT_EQ(indices[1], 1);
  EXPECT_EQ(owned->Next(indices, 2), 0);
}

TEST(RaxOcrCellsReading, CodesAndProbability) {
  RaxRow row(kAbcd);
  // Reading {1, 0} selects B (0.4) and C (0.9), so the product is 0.36.
  const int reading[] = {1, 0};
  uint16_t codes[2];
  double p = 0;
  ASSERT_EQ(GetRaxOcrCellsCodes(codes, row.data(), reading, 2), NO_ERRORS);
  EXPECT_EQ(codes[0], 'B');
  EXPECT_EQ(codes[1], 'C');
  ASSERT_EQ(GetRaxOcrCellsProbability(&p, row.data(), reading, 2), NO_ERRORS);
  EXPECT_DOUBLE_EQ(p, 0.36);
  // Index 2 is past the first cell's two variants, and -1 is negative. Both are refused by each
  // helper.
  const int outside[] = {2, 0};
  const int negative[] = {0, -1};
  for (const int* bad : {outside, negative}) {
    EXPECT_EQ(GetRaxOcrCellsCodes(codes, row.data(), bad, 2), BAD_ARGS);
    EXPECT_EQ(GetRaxOcrCellsProbability(&p, row.data(), bad, 2), BAD_ARGS);
  }
  EXPECT_EQ(GetRaxOcrCellsCodes(nullptr, row.data(), reading, 2), BAD_ARGS);
  EXPECT_EQ(GetRaxOcrCellsProbability(&p, row.data(), reading, 0), BAD_ARGS);
}

using Pairs = std::vector<std::pair<uint16_t, double>>;

Pairs CellPairs(const RaxOcrCell& cell) {
  Pairs pairs;
  for (int j = 0; j < cell.count; ++j)
    pairs.emplace_back(cell.variants[j].code, cell.variants[j].probability);
  return pairs;
}

// Compares codes exactly and probabilities within 1e-12.
void ExpectNear(const Pairs& actual, const Pairs& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].first, expected[i].first) << i;
    EXPECT_NEAR(actual[i].second, expected[i].second, 1e-12) << i;
  }
}

// Trace of "keep the first probability": with top -1, B takes A's old 0.5. The remaining variants
// are scaled so that the largest of them becomes top minus margin, 0.4: the factor is 0.4/0.5, so
// A goes from 0.5 to 0.4 and C from 0.2 to 0.16. In the margin case the first probability 0.05 is
// raised to 0.1, leaving 0 for the others.
TEST(ForceRaxOcrCellsCodes, MovesTheCodeToTheFront) {
  const struct {
    const char* name;
    Row row;
    double top, margin;
    Pairs expected;
  } cases[] = {
      {"keep the first probability", {{{'A', 0.5}, {'B', 0.3}, {'C', 0.2}}}, -1, 0.1,
       {{'B', 0.5}, {'A', 0.4}, {'C', 0.16}}},
      {"a given top", {{{'A', 0.5}, {'B', 0.3}, {'C', 0.2}}}, 0.9, 0.1,
       {{'B', 0.9}, {'A', 0.8}, {'C', 0.32}}},
      {"the margin raises a low first", {{{'A', 0.05}, {'B', 0.04}, {'C', 0.01}}}, -1, 0.1,
       {{'B', 0.1}, {'A', 0.0}, {'C', 0.0}}},
      {"already first", {{{'A', 0.6}, {'B', 0.3}}}, -1, 0.1, {{'A', 0.6}, {'B', 0.5}}},
      {"those before it shift back in order", {{{'A', 0.4}, {'B', 0.3}, {'C', 0.2}}}, -1, 0.0,
       {{'C', 0.4}, {'A', 0.4}, {'B', 0.3}}},
      // Nothing to scale from: the others stay instead of dividing by 0.
      {"a second of probability 0 stays", {{{'A', 0.6}, {'B', 0.0}, {'C', 0.0}}}, -1, 0.1,
       {{'A', 0.6}, {'B', 0.0}, {'C', 0.0}}},
      {"a single variant", {{{'A', 0.3}}}, 0.8, 0.1, {{'A', 0.8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RaxRow row(c.row);
    // The code to force is the first code of the expected result.
    const uint16_t code = c.expected.front().first;
    ASSERT_EQ(ForceRaxOcrCellsCodes(row.data(), &code, 1, c.top, c.margin), NO_ERRORS);
    ExpectNear(CellPairs(row.cells()[0]), c.expected);
  }
}

// Cells are changed in order and are not restored when a later cell fails. Cell 1, X 0.7 and Y
// 0.3, becomes Y 0.7 and X 0.6 (0.7 - 0.1).
TEST(ForceRaxOcrCellsCodes, Refusals) {
  const Row abc = {{{'A', 0.5}, {'B', 0.3}, {'C', 0.2}}, {{'X', 0.7}, {'Y', 0.3}},
                   {{'P', 1.0}}};
  const uint16_t codes[] = {'B', 'Y', 'Q'};
  RaxRow row(abc);
  // top below margin: nothing changes.
  EXPECT_EQ(ForceRaxOcrCellsCodes(row.data(), codes, 3, 0.05, 0.1), BAD_ARGS);
  ExpectNear(CellPairs(row.cells()[0]), {{'A', 0.5}, {'B', 0.3}, {'C', 0.2}});
  EXPECT_EQ(ForceRaxOcrCellsCodes(nullptr, codes, 3, -1, 0.1), BAD_ARGS);
  EXPECT_EQ(ForceRaxOcrCellsCodes(row.data(), nullptr, 3, -1, 0.1), BAD_ARGS);
  EXPECT_EQ(ForceRaxOcrCellsCodes(row.data(), codes, 0, -1, 0.1), NO_ERRORS);
  ExpectNear(CellPairs(row.cells()[0]), {{'A', 0.5}, {'B', 0.3}, {'C', 0.2}});
  // The third cell lacks Q: the two before it stay changed.
  EXPECT_EQ(ForceRaxOcrCellsCodes(row.data(), codes, 3, -1, 0.1), BAD_ARGS);
  ExpectNear(CellPairs(row.cells()[0]), {{'B', 0.5}, {'A', 0.4}, {'C', 0.16}});
  ExpectNear(CellPairs(row.cells()[1]), {{'Y', 0.7}, {'X', 0.6}});
  ExpectNear(CellPairs(row.cells()[2]), {{'P', 1.0}});
}

}  // namespace
