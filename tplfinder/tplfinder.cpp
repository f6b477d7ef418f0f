/*
 * Orders the result variants by their best record score and provides Process overloads that run
 * the full call with a local confidence record the caller never sees.
 */
#include "tplfinder/tplfinder.h"

#include <algorithm>

#include "ocr/registry.h"

namespace vl {
namespace tplfinder {

double VariantScore(const std::vector<TplFinderResult>& variant) {
  // An empty variant scores -1, so it ranks below any variant whose best product is above -1.
  double best = -1.0;
  for (const TplFinderResult& record : variant) {
    const double score = record.type_score * record.quad_score;
    if (score > best) best = score;
  }
  return best;
}

void RankVariants(TplFinderResults& results) {
  if (results.empty()) return;
  // Scores are computed once, not per comparison, and the permutation is
  // applied by moving whole variants.
  std::vector<std::pair<double, size_t>> order(results.size());
  for (size_t i = 0; i < results.size(); ++i) order[i] = {VariantScore(results[i]), i};
  // The sort is descending and stable, so variants with equal scores keep their input order.
  std::stable_sort(order.begin(), order.end(),
                   [](const std::pair<double, size_t>& a, const std::pair<double, size_t>& b) {
                     return a.first > b.first;
                   });
  TplFinderResults ranked;
  ranked.reserve(results.size());
  for (const auto& entry : order) ranked.push_back(std::move(results[entry.second]));
  // Swapping installs the ranked order; the moved-from originals are dropped with `ranked`.
  results.swap(ranked);
}

void TplFinderSession::Process(TplFinderResults& results, const RaxImg* image) {
  vl::ocr::ConfidenceInfo confidence;
  Process(results, image, confidence);
}

std::string TplFinderEngineInteface::Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }

void TplFinderEngineInteface::Process(TplFinderResults& results, const RaxImg* image) const {
  vl::ocr::ConfidenceInfo confidence;
  Process(results, image, confidence);
}

}  // namespace tplfinder
}  // namespace vl
