#include <algorithm>
#include <utility>
#include <vector>

#include "ocr/ocr_types.h"

namespace vl {
namespace ocr {

namespace {

enum Step : int8_t { kOrigin = -1, kDiagonal = 0, kHorizontal = 1, kVertical = 2 };

// What it costs to read `cell` as `code`: nothing when its first variant has
// the code, the gap to the first variant holding it otherwise, 1.0 when none
// does. The first variant, not the best: callers sort when that matters.
double SubstitutionCost(const OcrCell& cell, wchar_t code) {
  for (const OcrCellVariant& v : cell.variants)
    if (static_cast<wchar_t>(v.code) == code) return cell.variants.front().confidence - v.confidence;
  return 1.0;
}

// The source cell moved onto target code `code`: every confidence scaled by
// (1 - a), then a added to the last variant of that code, or a new variant
// of confidence a when there is none.
OcrCell MoveOntoCode(const OcrCell& source, wchar_t code, double a) {
  OcrCell cell(source);
  OcrCellVariant* target = nullptr;
  for (OcrCellVariant& v : cell.variants) {
    v.confidence *= 1.0 - a;
    if (static_cast<wchar_t>(v.code) == code) target = &v;
  }
  if (target != nullptr)
    target->confidence += a;
  else
    cell.variants.push_back(OcrCellVariant{static_cast<uint16_t>(code), a, 0.0});
  return cell;
}

}  // namespace

void AlignOcrString(OcrStringAlignment& result, const OcrString& source,
                    const std::wstring& target, double a, double b, double c, double d, double e) {
  result = OcrStringAlignment();
  const size_t m = source.cells.size();
  const size_t n = target.size();
  const size_t width = n + 1;
  // Row i: the first i source cells; column j: the first j target units.
  std::vector<double> cost((m + 1) * width);
  std::vector<int8_t> step((m + 1) * width);
  auto at = [width](size_t i, size_t j) { return i * width + j; };

  cost[at(0, 0)] = 0.0;
  step[at(0, 0)] = kOrigin;
  for (size_t j = 1; j <= n; ++j) {
    step[at(0, j)] = kHorizontal;
    cost[at(0, j)] = b + static_cast<double>(j - 1) * c;
  }
  for (size_t i = 1; i <= m; ++i) {
    step[at(i, 0)] = kVertical;
    cost[at(i, 0)] = d + static_cast<double>(i - 1) * e;
  }
  for (size_t i = 1; i <= m; ++i) {
    const OcrCell& cell = source.cells[i - 1];
    for (size_t j = 1; j <= n; ++j) {
      // A run continues when the neighbour's own step is of the same kind.
      const double c1 = cost[at(i, j - 1)] + (step[at(i, j - 1)] == kHorizontal ? c : b);
      const double c2 = cost[at(i - 1, j)] + (step[at(i - 1, j)] == kVertical ? e : d);
      const double c0 = cost[at(i - 1, j - 1)] + SubstitutionCost(cell, target[j - 1]);
      if (c0 <= std::min(c1, c2)) {
        cost[at(i, j)] = c0;
        step[at(i, j)] = kDiagonal;
      } else if (c1 <= c2) {
        cost[at(i, j)] = c1;
        step[at(i, j)] = kHorizontal;
      } else {
        cost[at(i, j)] = c2;
        step[at(i, j)] = kVertical;
      }
    }
  }
  result.cost = cost[at(m, n)];

  // Walk back from the corner; the pairs come out in decreasing order.
  std::vector<std::pair<size_t, size_t>> pairs;  // (source cell, target unit)
  size_t i = m, j = n;
  while (i > 0 || j > 0) {
    switch (step[at(i, j)]) {
      case kDiagonal:
        pairs.emplace_back(i - 1, j - 1);
        ++result.matched_count;
        --i;
        --j;
        break;
      case kHorizontal:
        ++result.inserted_count;
        --j;
        break;
      default:  // kVertical: the origin is only at (0, 0)
        ++result.deleted_count;
        --i;
        break;
    }
  }
  std::reverse(pairs.begin(), pairs.end());

  auto next = pairs.begin();
  for (size_t t = 0; t < n; ++t) {
    OcrCell cell;
    if (next != pairs.end() && next->second == t) {
      cell = MoveOntoCode(source.cells[next->first], target[t], a);
      ++next;
    } else {
      cell = OcrCell(OcrCellVariant{static_cast<uint16_t>(target[t]), 1.0, 0.0});
    }
    result.aligned.push_back(cell.SortedCopy());
  }
}

}  // namespace ocr
}  // namespace vl
