#include <stdexcept>

#include "tplfinder/detail/nested_finders.h"
#include "tplfinder/multi_tplfinders.h"

namespace vl {
namespace tplfinder {

void MultiCombinationSession::Process(TplFinderResults& results, const RaxImg* image,
                                      vl::ocr::ConfidenceInfo& /*confidence*/) {
  results.clear();
  std::vector<TplFinderResult> combined;
  for (auto& session : sessions_) {
    TplFinderResults nested;
    session->Process(nested, image);
    // Several finders report "nothing found" as no variant at all: such a
    // finder contributes no record.
    if (nested.empty()) continue;
    combined.insert(combined.end(), nested.front().begin(), nested.front().end());
  }
  results.push_back(std::move(combined));
  RankVariants(results);
}

void MultiCombinationEngine::Process(TplFinderResults& /*results*/, const RaxImg* /*image*/,
                                     vl::ocr::ConfidenceInfo& /*confidence*/) const {
  throw std::runtime_error("Not implemented");
}

std::unique_ptr<TplFinderEngineInteface> MultiCombinationEngine::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const {
  return std::make_unique<MultiCombinationEngine>(
      detail::ReadNestedFinders(settings, folder, detail::NestedElements::kFilesOrInline));
}

}  // namespace tplfinder
}  // namespace vl
