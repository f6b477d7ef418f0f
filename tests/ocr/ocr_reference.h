// Plain references for the OCR correction tests and benchmarks: each written
// straight from the description of the computation, whole arrays and all,
// so the optimised code can be compared with it bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "ocr/ocr_types.h"

namespace zv_test {

// The trigram re-weighing with every intermediate array whole:
// join IE/IO, restrict to the alphabet, propagate through F, M, G, B, H,
// split IE/IO, mix with the input.

using Array3 = std::vector<std::vector<std::vector<double>>>;

inline Array3 Zeros3(size_t a) {
  return Array3(a, std::vector<std::vector<double>>(a, std::vector<double>(a, 0.0)));
}

inline void Normalize(std::vector<vl::ocr::OcrCellVariant>& variants) {
  double sum = 0.0;
  for (const vl::ocr::OcrCellVariant& v : variants) sum += v.confidence;
  if (sum > 0.0)
    for (vl::ocr::OcrCellVariant& v : variants) v.confidence /= sum;
}

// Expects at least three cells, since windows is n - 2 and both G[0] and H[windows - 1] are read,
// and a table of a*a*a weights. Returns one cell per input cell; only the variants are filled in.
inline std::vector<vl::ocr::OcrCell> TrigramReference(const std::vector<vl::ocr::OcrCell>& input,
                                                      const std::vector<uint16_t>& alphabet,
                                                      const std::vector<double>& table,
                                                      double weight) {
  const size_t n = input.size(), a = alphabet.size(), windows = n - 2;
  // Row-major lookup with the first cell slowest: for a = 3, P(1, 2, 0) reads table[(1*3 + 2)*3 +
  // 0] = table[15].
  auto P = [&](size_t x, size_t y, size_t z) { return table[(x * a + y) * a + z]; };

  std::vector<bool> joined(n, false);
  std::vector<double> ratio_e(n), ratio_o(n);
  std::vector<std::vector<double>> p(n, std::vector<double>(a, 0.0));
  for (size_t k = 0; k < n; ++k) {
    std::vector<vl::ocr::OcrCellVariant> v = input[k].variants;
    // Only the first variant with each of the two codes is joined; any later duplicates are
    // handled like other variants.
    int e = -1, o = -1;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i].code == 0x0415 && e < 0) e = static_cast<int>(i);
      if (v[i].code == 0x0401 && o < 0) o = static_cast<int>(i);
    }
    // Both codes get the larger confidence under 0x0415, and the ratios record how to split it
    // again later. Example: ce = 0.2, co = 0.6 gives m = 0.6, ratio_e ≈ 0.333, ratio_o = 1. The
    // 1e-10 terms make both ratios 1 when both confidences are zero.
    if (e >= 0 && o >= 0) {
      const double ce = v[e].confidence, co = v[o].confidence;
      const double m = ce > co ? ce : co;
      joined[k] = true;
      ratio_o[k] = (co + 1e-10) / (m + 1e-10);
      ratio_e[k] = (ce + 1e-10) / (m + 1e-10);
      v[e].confidence = m;
    }
    std::stable_sort(v.begin(), v.end(),
                     [](const vl::ocr::OcrCellVariant& l, const vl::ocr::OcrCellVariant& r) {
                       return l.code < r.code;
                     });
    // The exact check compares positions, so it can only pass when alphabet is ascending and the
    // cell holds each letter once. Such cells keep their raw confidences. All other cells drop
    // codes outside the alphabet and renormalise; a zero sum leaves the row all zeros.
    bool exact = v.size() == a;
    for (size_t x = 0; exact && x < a; ++x) exact = v[x].code == alphabet[x];
    for (size_t x = 0; x < a; ++x)
      for (const vl::ocr::OcrCellVariant& var : v)
        if (var.code == alphabet[x]) p[k][x] += var.confidence;
    if (!exact) {
      double sum = 0.0;
      for (size_t x = 0; x < a; ++x) sum += p[k][x];
      if (sum > 0.0)
        for (size_t x = 0; x < a; ++x) p[k][x] /= sum;
    }
  }

  // Window t covers cells t, t+1 and t+2. F holds each window's joint weight, G carries the
  // forward product and H the combined result. M and B are pairwise messages on the overlapping
  // two cells.
  std::vector<Array3> F(windows, Zeros3(a)), G(windows, Zeros3(a)), H(windows, Zeros3(a));
  std::vector<std::vector<std::vector<double>>> M(
      windows, std::vector<std::vector<double>>(a, std::vector<double>(a, 0.0)));
  auto B = M;
  for (size_t t = 0; t < windows; ++t)
    for (size_t x = 0; x < a; ++x)
      for (size_t y = 0; y < a; ++y)
        for (size_t z = 0; z < a; ++z)
          F[t][x][y][z] = p[t][x] * p[t + 1][y] * p[t + 2][z] * P(x, y, z);
  // M[t] sums F[t] over the window's first cell, giving a weight on cells t+1 and t+2. The last
  // window's M stays zero and is never read.
  for (size_t t = 0; t + 1 < windows; ++t)
    for (size_t x = 0; x < a; ++x)
      for (size_t y = 0; y < a; ++y)
        for (size_t z = 0; z < a; ++z) M[t][y][z] += F[t][x][y][z];
  G[0] = F[0];
  // Forward pass: each window is weighted by the preceding window's marginal on the two cells they
  // share.
  for (size_t t = 1; t < windows; ++t)
    for (size_t x = 0; x < a; ++x)
      for (size_t y = 0; y < a; ++y)
        for (size_t z = 0; z < a; ++z) G[t][x][y][z] = F[t][x][y][z] * M[t - 1][x][y];
  // Backward message: G[t+1] summed over its last cell, which gives a weight on cells t+1 and t+2.
  for (size_t t = 0; t + 1 < windows; ++t)
    for (size_t x = 0; x < a; ++x)
      for (size_t y = 0; y < a; ++y)
        for (size_t z = 0; z < a; ++z) B[t][x][y] += G[t + 1][x][y][z];
  H[windows - 1] = G[windows - 1];
  // Forward and backward both include M[t] on the shared pair, so H divides it out once. A divisor
  // near zero is replaced by 1 so the division stays finite. The last window has nothing after it,
  // so H is just G there.
  for (size_t t = 0; t + 1 < windows; ++t)
    for (size_t x = 0; x < a; ++x)
      for (size_t y = 0; y < a; ++y)
        for (size_t z = 0; z < a; ++z) {
          const double d = std::fabs(M[t][y][z]) < 1e-60 ? 1.0 : M[t][y][z];
          H[t][x][y][z] = G[t][x][y][z] * B[t][y][z] / d;
        }

  std::vector<std::vector<vl::ocr::OcrCellVariant>> work(n);
  std::vector<std::vector<double>> dist(n, std::vector<double>(a, 0.0));
  // Cells 0 to n-3 take the first position of their own window. The last two cells take the second
  // and third positions of the final window.
  for (size_t k = 0; k < windows; ++k)
    for (size_t x = 0; x < a; ++x)
      for (size_t y = 0; y < a; ++y)
        for (size_t z = 0; z < a; ++z) dist[k][x] += H[k][x][y][z];
  for (size_t x = 0; x < a; ++x)
    for (size_t y = 0; y < a; ++y)
      for (size_t z = 0; z < a; ++z) {
        dist[n - 2][y] += H[windows - 1][x][y][z];
        dist[n - 1][z] += H[windows - 1][x][y][z];
      }
  // Variants are rebuilt in alphabet order and normalised. For a joined cell, 0x0415's share is
  // split again: c = 0.6 with ratios 0.333 and 1 gives 0.2 and an appended 0x0401 of 0.6, then
  // renormalised. If 0x0415 is not in the alphabet, nothing is appended.
  for (size_t k = 0; k < n; ++k) {
    for (size_t x = 0; x < a; ++x)
      work[k].push_back(vl::ocr::OcrCellVariant{alphabet[x], dist[k][x], 0});
    Normalize(work[k]);
    if (joined[k]) {
      for (size_t x = 0; x < a; ++x)
        if (alphabet[x] == 0x0415) {
          const double c = work[k][x].confidence;
          work[k][x].confidence = ratio_e[k] * c;
          work[k].push_back(vl::ocr::OcrCellVariant{0x0401, ratio_o[k] * c, 0});
          break;
        }
    }
    Normalize(work[k]);
  }

  std::vector<vl::ocr::OcrCell> result(n);
  // Mixes per code through maps, so duplicate codes add up. Codes in both get weight*mine +
  // (1-weight)*theirs; with weight 0.25, 0.8 and 0.4 become 0.2 + 0.3 = 0.5. Codes in only one
  // source get just their own term. The final stable sort keeps ties in the map's ascending code
  // order.
  for (size_t k = 0; k < n; ++k) {
    std::map<uint16_t, double> mine, theirs;
    for (const vl::ocr::OcrCellVariant& v : work[k]) mine[v.code] += v.confidence;
    for (const vl::ocr::OcrCellVariant& v : input[k].variants) theirs[v.code] += v.confidence;
    std::map<uint16_t, double> mixed;
    for (const auto& m : mine) mixed[m.first] = weight * m.second;
    for (const auto& t : theirs) {
      if (mixed.count(t.first))
        mixed[t.first] = weight * mine[t.first] + (1.0 - weight) * t.second;
      else
        mixed[t.first] = (1.0 - weight) * t.second;
    }
    for (const auto& m : mixed)
      result[k].variants.push_back(vl::ocr::OcrCellVariant{m.first, m.second, 0});
    Normalize(result[k].variants);
    std::stable_sort(result[k].variants.begin(), result[k].variants.end(),
                     [](const vl::ocr::OcrCellVariant& l, const vl::ocr::OcrCellVariant& r) {
                       return l.confidence > r.confidence;
                     });
  }
  return result;
}

// The base cost is charged for the first step of a run of deletions or insertions, and the streak
// cost for each further step in the same run.
struct EditPenalties {
  double insertion_base, insertion_streak, deletion_base, deletion_streak;
};

// The weighted edit cost of one word against the row, as a whole matrix:
// row d holds the first d characters of the word, column i the first i
// cells. Ties: substitution, then insertion, then deletion.
inline double WeightedEditCost(const std::vector<RaxOcrCell>& row, const std::wstring& word,
                               const EditPenalties& p) {
  // In step, 0 means substitution, 1 insertion, 2 deletion and -1 the origin. The streak pricing
  // reads the predecessor's step, so the choice made at each cell affects later costs.
  const size_t n = row.size(), m = word.size();
  std::vector<std::vector<double>> cost(m + 1, std::vector<double>(n + 1));
  std::vector<std::vector<int>> step(m + 1, std::vector<int>(n + 1));
  step[0][0] = -1;
  for (size_t i = 1; i <= n; ++i) {
    // Deleting the first i cells with no word yet: base 1 and streak 0.5 give 1 + 2*0.5 = 2 for i
    // = 3.
    cost[0][i] = p.deletion_base + static_cast<double>(i - 1) * p.deletion_streak;
    step[0][i] = 2;
  }
  for (size_t d = 1; d <= m; ++d) {
    cost[d][0] = p.insertion_base + static_cast<double>(d - 1) * p.insertion_streak;
    step[d][0] = 1;
    for (size_t i = 1; i <= n; ++i) {
      const RaxOcrCell& cell = row[i - 1];
      // The cost is 1 when no variant matches. Otherwise it is the gap from the first variant's
      // probability to the match: 0.7 and 0.2 with the second matching gives 0.5.
      double s = 1.0;
      for (int j = 0; j < cell.count; ++j)  // the later variant of a repeated code
        if (cell.variants[j].code == word[d - 1])
          s = cell.variants[0].probability - cell.variants[j].probability;
      const double sub = cost[d - 1][i - 1] + s;
      // Deletion moves along the row, so it continues a streak only when the cell to the left was
      // reached by deletion. Insertion checks the cell above the same way.
      const double del =
          cost[d][i - 1] + (step[d][i - 1] == 2 ? p.deletion_streak : p.deletion_base);
      const double ins =
          cost[d - 1][i] + (step[d - 1][i] == 1 ? p.insertion_streak : p.insertion_base);
      // The tie order decides which step is recorded, and so whether a later step pays the base or
      // the streak cost.
      if (sub <= del && sub <= ins) {
        cost[d][i] = sub;
        step[d][i] = 0;
      } else if (ins <= del) {
        cost[d][i] = ins;
        step[d][i] = 1;
      } else {
        cost[d][i] = del;
        step[d][i] = 2;
      }
    }
  }
  // For an empty row and word, cost[0][0] stays value-initialised at 0.0.
  return cost[m][n];
}

}  // namespace zv_test
