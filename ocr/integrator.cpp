#include "ocr/integrator.h"

#include <algorithm>

namespace vl {
namespace ocr {
namespace {

// The weighted mean of a reading's confidence t (weight b) and the running
// value r (summed weight a). Without any weight to share (a + b is 0, e.g.
// readings of weight 0) nothing moves r, where the plain formula gives 0/0.
double WeightedMean(double t, double b, double r, double a) {
  const double total = a + b;
  if (total == 0.0) return r;
  return (t * b + r * a) / total;
}

}  // namespace

void Integrator::AddString(const OcrString& text, double weight) {
  AddString(text, ConfidenceInfo(), weight);
}

double MeanTopMargin(const OcrString& s) {
  double sum = 0.0;
  size_t counted = 0;
  for (const OcrCell& cell : s.cells) {
    if (cell.variants.size() < 2) continue;
    const OcrCell sorted = cell.SortedCopy();
    sum += sorted.variants[0].confidence - sorted.variants[1].confidence;
    ++counted;
  }
  return counted == 0 ? 0.0 : sum / static_cast<double>(counted);
}

void MergeCellsWeighted(OcrCell& r, double a, const OcrCell& t, double b) {
  // Pairing by position is only sound when both cells hold the same codes
  // the same number of times; a repeated code on one side would pair
  // different codes or run past the shorter cell.
  if (r.variants.size() == t.variants.size() && r.GetCodeSet() == t.GetCodeSet()) {
    for (size_t k = 0; k < r.variants.size(); ++k)
      r.variants[k].confidence =
          WeightedMean(t.variants[k].confidence, b, r.variants[k].confidence, a);
    return;
  }
  r.ExpandToAlphabet(t.GetCodeSet());
  std::stable_sort(
      r.variants.begin(), r.variants.end(),
      [](const OcrCellVariant& x, const OcrCellVariant& y) { return x.code < y.code; });
  r.rect = t.rect;
  for (const OcrCellVariant& tv : t.variants) {
    const auto it = std::find_if(r.variants.begin(), r.variants.end(),
                                 [&](const OcrCellVariant& rv) { return rv.code == tv.code; });
    // ExpandToAlphabet gave r every code of t.
    it->confidence = WeightedMean(tv.confidence, b, it->confidence, a);
  }
}

}  // namespace ocr
}  // namespace vl
