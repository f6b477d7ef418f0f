/*
 * Chains two nested finders over one result list: the first session's output is the second's
 * input, and only the final list is ranked. Engine-level Process is refused, so the sequence works
 * only through sessions made from the shared resources.
 */
#include <stdexcept>

#include "tplfinder/detail/nested_finders.h"
#include "tplfinder/multi_tplfinders.h"

namespace vl {
namespace tplfinder {

void MultiSequenceSession::Process(TplFinderResults& results, const RaxImg* image,
                                   vl::ocr::ConfidenceInfo& /*confidence*/) {
  // Creation guarantees exactly two nested sessions.
  sessions_[0]->Process(results, image);
  // The second session receives the list exactly as the first left it, so it may build on or
  // replace those variants.
  sessions_[1]->Process(results, image);
  RankVariants(results);
}

void MultiSequenceEngine::Process(TplFinderResults& /*results*/, const RaxImg* /*image*/,
                                  vl::ocr::ConfidenceInfo& /*confidence*/) const {
  throw std::runtime_error("Not implemented");
}

std::unique_ptr<TplFinderEngineInteface> MultiSequenceEngine::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const {
  return std::make_unique<MultiSequenceEngine>(detail::ReadNestedFinders(
      settings, folder, detail::NestedElements::kFilesOrInline, /*exact_count=*/2));
}

}  // namespace tplfinder
}  // namespace vl
