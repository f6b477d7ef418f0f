/*
 * Checks AlignOcrString against hand-worked cases and against ReferenceAlign. AlignOcrString
 * aligns a string of recognised cells with a target text using a weighted edit distance.
 * ReferenceAlign is a direct dynamic-programming oracle for the same result. Weights a to e follow
 * the order of AlignOcrString's last five arguments: a is the confidence share moved onto the
 * target code, b and c open and extend a run of insertions, and d and e open and extend a run of
 * deletions. Several tests start from Stale(), so the engine must reset every output field. The
 * exact comparisons require the oracle to repeat the engine's floating-point steps in the same
 * order.
 */
#include "ocr/ocr_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using vl::rect2;
using vl::ocr::AlignOcrString;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;
using vl::ocr::OcrStringAlignment;

using Variants = std::vector<OcrCellVariant>;

struct Weights {
  double a, b, c, d, e;
};

// The alignment written out step by step from its definition, with plain
// nested tables, as the oracle for the engine's version.
OcrStringAlignment ReferenceAlign(const OcrString& source, const std::wstring& target,
                                  const Weights& w) {
  OcrStringAlignment r;
  const int m = int(source.cells.size());
  const int n = int(target.size());
  // cost[i][j] is the cheapest alignment of the first i cells with the first j target characters.
  // step[i][j] records the last move: 0 is diagonal, 1 inserts a target character, 2 deletes a
  // source cell.
  std::vector<std::vector<double>> cost(m + 1, std::vector<double>(n + 1));
  std::vector<std::vector<int>> step(m + 1, std::vector<int>(n + 1));
  cost[0][0] = 0;
  step[0][0] = -1;
  // The first row is insertions only, so three characters cost b + 2c.
  for (int j = 1; j <= n; ++j) {
    step[0][j] = 1;
    cost[0][j] = w.b + (j - 1) * w.c;
  }
  // The first column only deletes cells, so three cells cost d + 2e.
  for (int i = 1; i <= m; ++i) {
    step[i][0] = 2;
    cost[i][0] = w.d + (i - 1) * w.e;
  }
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) {
      // An insertion costs c when it extends an insertion run that ends at the left neighbour and
      // b when it opens one. Deletions work the same way with e and d.
      const double c1 = cost[i][j - 1] + (step[i][j - 1] == 1 ? w.c : w.b);
      const double c2 = cost[i - 1][j] + (step[i - 1][j] == 2 ? w.e : w.d);
      const Variants& vs = source.cells[i - 1].variants;
      // The substitution cost is 1 when no variant holds the target code, which includes a cell
      // with no variants. Otherwise it is the first variant's confidence minus that of the first
      // variant holding the code, so 0.7 and 0.2 give 0.5.
      double h = 1.0;
      for (size_t k = 0; k < vs.size(); ++k) {
        if (vs[k].code == target[j - 1]) {
          h = vs[0].confidence - vs[k].confidence;
          break;
        }
      }
      const double c0 = cost[i - 1][j - 1] + h;
      // Ties go to the diagonal first, then to insertion over deletion; DiagonalWinsTies depends
      // on this order.
      if (c0 <= std::min(c1, c2)) {
        cost[i][j] = c0;
        step[i][j] = 0;
      } else if (c1 <= c2) {
        cost[i][j] = c1;
        step[i][j] = 1;
      } else {
        cost[i][j] = c2;
        step[i][j] = 2;
      }
    }
  }
  r.cost = cost[m][n];
  std::vector<std::pair<int, int>> pairs;
  // Backtracks from (m, n) along the stored steps and counts each move. Matched pairs come out
  // last first, which is why they are sorted afterwards.
  for (int i = m, j = n; i > 0 || j > 0;) {
    if (step[i][j] == 0) {
      pairs.push_back({i - 1, j - 1});
      ++r.matched_count;
      --i;
      --j;
    } else if (step[i][j] == 1) {
      ++r.inserted_count;
      --j;
    } else {
      ++r.deleted_count;
      --i;
    }
  }
  std::sort(pairs.begin(), pairs.end());
  // Builds one output cell per target character while walking the pairs in target order; next
  // indexes the first pair not yet used.
  size_t next = 0;
  for (int j = 0; j < n; ++j) {
    const uint16_t code = uint16_t(target[j]);
    OcrCell cell;
    // A matched cell is copied from the source, and every confidence is scaled by 1 - a. Then a is
    // added to the last variant with the code, or the code is appended at confidence a with
    // prefinal 0. With a = 0.8, confidences 0.6 and 0.4 become 0.12 and 0.88.
    if (next < pairs.size() && pairs[next].second == j) {
      cell = source.cells[pairs[next].first];
      int last = -1;
      for (size_t k = 0; k < cell.variants.size(); ++k) {
        cell.variants[k].confidence *= 1 - w.a;
        if (cell.variants[k].code == code) last = int(k);
      }
      if (last >= 0)
        cell.variants[last].confidence += w.a;
      else
        cell.variants.push_back({code, w.a, 0.0});
      ++next;
    } else {
      // An unmatched target character gets a zero rectangle and its code at confidence 1.
      cell = OcrCell(rect2<int>(0, 0, 0, 0), OcrCellVariant{code, 1.0, 0.0});
    }
    r.aligned.push_back(cell.SortedCopy());
  }
  return r;
}

// Compares field by field with exact equality on costs and confidences. The attributes must be
// zero whatever the oracle holds.
void ExpectSameAlignment(const OcrStringAlignment& actual, const OcrStringAlignment& expected) {
  EXPECT_EQ(actual.cost, expected.cost);
  EXPECT_EQ(actual.inserted_count, expected.inserted_count);
  EXPECT_EQ(actual.deleted_count, expected.deleted_count);
  EXPECT_EQ(actual.matched_count, expected.matched_count);
  EXPECT_EQ(actual.aligned.attributes, 0u);
  EXPECT_EQ(actual.aligned.flags, expected.aligned.flags);
  ASSERT_EQ(actual.aligned.cells.size(), expected.aligned.cells.size());
  for (size_t i = 0; i < expected.aligned.cells.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "cell " << i);
    const OcrCell& a = actual.aligned.cells[i];
    const OcrCell& x = expected.aligned.cells[i];
    EXPECT_EQ(a.rect, x.rect);
    ASSERT_EQ(a.variants.size(), x.variants.size());
    for (size_t k = 0; k < x.variants.size(); ++k) {
      EXPECT_EQ(a.variants[k].code, x.variants[k].code) << k;
      EXPECT_EQ(a.variants[k].confidence, x.variants[k].confidence) << k;
      EXPECT_EQ(a.variants[k].prefinal, x.variants[k].prefinal) << k;
    }
  }
}

// Each cell gets its own rectangle, advanced by 3 in x, so a copied source cell differs from an
// inserted cell's zero rectangle.
OcrString CellsOf(const std::vector<Variants>& cells) {
  OcrString s;
  int x = 0;
  for (const Variants& v : cells) {
    s.push_back(OcrCell(rect2<int>(x, 1, 3, 4), v));
    x += 3;
  }
  return s;
}

// A record holding stale values, so a missing reset shows.
OcrStringAlignment Stale() {
  // Counts of 7, a negative cost, a leftover cell and nonzero attributes must all be replaced by
  // the call.
  OcrStringAlignment r;
  r.inserted_count = r.deleted_count = r.matched_count = 7;
  r.cost = -1.0;
  r.aligned.push_back(OcrCell(OcrCellVariant{'?', 1.0, 0.0}));
  r.aligned.attributes = 3;
  return r;
}

TEST(AlignOcrString, EmptySourceOrTarget) {
  const OcrString three = CellsOf({{{'a', 1.0, 0.0}}, {{'b', 1.0, 0.0}}, {{'c', 1.0, 0.0}}});
  const struct Case {
    const char* name;
    OcrString source;
    std::wstring target;
    double cost;
    int inserted, deleted;
  } kCases[] = {
      {"both empty", OcrString(), L"", 0.0, 0, 0},
      {"empty target", three, L"", 2.0 + 2 * 0.5, 0, 3},
      {"empty source", OcrString(), L"xy", 1.5 + 0.25, 2, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrStringAlignment r = Stale();
    // With b 1.5, c 0.25, d 2.0 and e 0.5, three deletions cost 2.0 + 2 × 0.5 = 3.0, and two
    // insertions cost 1.5 + 0.25 = 1.75.
    AlignOcrString(r, c.source, c.target, 0.5, 1.5, 0.25, 2.0, 0.5);
    EXPECT_DOUBLE_EQ(r.cost, c.cost);
    EXPECT_EQ(r.inserted_count, c.inserted);
    EXPECT_EQ(r.deleted_count, c.deleted);
    EXPECT_EQ(r.matched_count, 0);
    EXPECT_EQ(r.aligned.attributes, 0u);
    ASSERT_EQ(r.aligned.cells.size(), c.target.size());
    for (size_t j = 0; j < c.target.size(); ++j) {
      EXPECT_EQ(r.aligned.cells[j].rect, rect2<int>(0, 0, 0, 0));
      ASSERT_EQ(r.aligned.cells[j].variants.size(), 1u);
      EXPECT_EQ(r.aligned.cells[j].variants[0].code, c.target[j]);
      EXPECT_EQ(r.aligned.cells[j].variants[0].confidence, 1.0);
    }
    EXPECT_EQ(r.aligned.flags, std::vector<uint8_t>(c.target.size(), 0));
  }
}

TEST(AlignOcrString, MovesConfidenceOntoTheTargetCode) {
  // Ж 0.6, М 0.4 read as М with a = 0.8.
  const OcrString source = CellsOf({{{0x416, 0.6, 0.5}, {0x41C, 0.4, 0.25}}});
  OcrStringAlignment r;
  // Ж is the first variant, so the cost is 0.6 - 0.4 = 0.2, which beats an insertion plus a
  // deletion at 2.0.
  AlignOcrString(r, source, std::wstring(1, wchar_t(0x41C)), 0.8, 1.0, 1.0, 1.0, 1.0);
  EXPECT_NEAR(r.cost, 0.2, 1e-12);
  EXPECT_EQ(r.matched_count, 1);
  EXPECT_EQ(r.inserted_count, 0);
  EXPECT_EQ(r.deleted_count, 0);
  ASSERT_EQ(r.aligned.cells.size(), 1u);
  const OcrCell& cell = r.aligned.cells[0];
  EXPECT_EQ(cell.rect, source.cells[0].rect);
  ASSERT_EQ(cell.variants.size(), 2u);
  EXPECT_EQ(cell.variants[0].code, 0x41C);
  EXPECT_NEAR(cell.variants[0].confidence, 0.88, 1e-12);
  // prefinal is carried over from the source variant unchanged.
  EXPECT_EQ(cell.variants[0].prefinal, 0.25);
  EXPECT_EQ(cell.variants[1].code, 0x416);
  EXPECT_NEAR(cell.variants[1].confidence, 0.12, 1e-12);
  // The source is not changed.
  EXPECT_EQ(source.cells[0].variants[0].code, 0x416);
  EXPECT_EQ(source.cells[0].variants[0].confidence, 0.6);
}

TEST(AlignOcrString, FirstMatchCostsAndLastMatchIsRaised) {
  // Cost from the first variant holding the code (0.7 - 0.2, not 0.7 - 0.6).
  OcrStringAlignment r;
  // An insertion plus a deletion would cost 2.0, so the diagonal at 0.5 is taken.
  AlignOcrString(r, CellsOf({{{'B', 0.7, 0.0}, {'A', 0.2, 0.0}, {'A', 0.6, 0.0}}}), L"A", 0.5,
                 1.0, 1.0, 1.0, 1.0);
  EXPECT_DOUBLE_EQ(r.cost, 0.5);
  ASSERT_EQ(r.aligned.cells.size(), 1u);
  // The last A gets the share: 0.3 + 0.5; then B 0.35, first A 0.1.
  const Variants& v = r.aligned.cells[0].variants;
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].code, 'A');
  EXPECT_DOUBLE_EQ(v[0].confidence, 0.8);
  EXPECT_EQ(v[1].code, 'B');
  EXPECT_EQ(v[2].code, 'A');
  EXPECT_DOUBLE_EQ(v[2].confidence, 0.1);

  // A cell without the code gets it appended with the share.
  AlignOcrString(r, CellsOf({{{'B', 1.0, 0.0}}}), L"A", 0.25, 5.0, 5.0, 5.0, 5.0);
  EXPECT_EQ(r.cost, 1.0);
  ASSERT_EQ(r.aligned.cells.size(), 1u);
  ASSERT_EQ(r.aligned.cells[0].variants.size(), 2u);
  EXPECT_EQ(r.aligned.cells[0].variants[0].code, 'B');
  EXPECT_EQ(r.aligned.cells[0].variants[0].confidence, 0.75);
  EXPECT_EQ(r.aligned.cells[0].variants[1].code, 'A');
  EXPECT_EQ(r.aligned.cells[0].variants[1].confidence, 0.25);
}

TEST(AlignOcrString, DiagonalWinsTies) {
  // Substitution 1.0 against an insertion plus a deletion of 0.5 each.
  OcrStringAlignment r;
  AlignOcrString(r, CellsOf({{{'B', 1.0, 0.0}}}), L"A", 0.0, 0.5, 0.5, 0.5, 0.5);
  EXPECT_EQ(r.cost, 1.0);
  EXPECT_EQ(r.matched_count, 1);
  EXPECT_EQ(r.inserted_count + r.deleted_count, 0);
}

TEST(AlignOcrString, AgreesWithReferenceOnRandomCases) {
  // The fixed seed makes failures repeat. The small tables make duplicate codes and equal
  // confidences common, which exercises first-match costs and tie-breaking.
  std::mt19937 rng(24);
  const double kConfidences[] = {0.0, 0.25, 0.5, 0.5, 0.75, 1.0};  // ties on purpose
  const double kCosts[] = {0.25, 0.5, 1.0, 1.5};
  const double kShares[] = {0.0, 0.3, 0.8, 1.0};
  const wchar_t kAlphabet[] = {L'A', L'B', L'C', wchar_t(0x416)};
  auto pick = [&rng](const auto& table) {
    return table[std::uniform_int_distribution<size_t>(0, std::size(table) - 1)(rng)];
  };
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const int m = std::uniform_int_distribution<int>(0, 6)(rng);
    const int n = std::uniform_int_distribution<int>(0, 6)(rng);
    std::vector<Variants> cells(m);
    for (Variants& v : cells) {
      // A cell may have no variants; such a cell always costs 1 to substitute.
      const int count = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int k = 0; k < count; ++k)
        v.push_back({uint16_t(pick(kAlphabet)), pick(kConfidences), double(k)});
      // Half the cells are stably sorted by descending confidence and half keep draw order, so the
      // first variant is not always the most confident.
      if (rng() % 2) std::stable_sort(v.begin(), v.end(), [](const auto& l, const auto& r) {
          return l.confidence > r.confidence;
        });
    }
    const OcrString source = CellsOf(cells);
    std::wstring target;
    for (int j = 0; j < n; ++j) target.push_back(pick(kAlphabet));
    const Weights w{pick(kShares), pick(kCosts), pick(kCosts), pick(kCosts), pick(kCosts)};

    OcrStringAlignment actual = Stale();
    AlignOcrString(actual, source, target, w.a, w.b, w.c, w.d, w.e);
    ExpectSameAlignment(actual, ReferenceAlign(source, target, w));
    // Every cell is either matched or deleted, and every target character is either matched or
    // inserted.
    EXPECT_EQ(actual.matched_count + actual.deleted_count, m);
    EXPECT_EQ(actual.matched_count + actual.inserted_count, n);
    // Stops at the first failing round so only one case is reported.
    if (HasFailure()) break;
  }
}

}  // namespace
