#include <stdexcept>

#include "tplfinder/detail/nested_finders.h"
#include "tplfinder/multi_tplfinders.h"

namespace vl {
namespace tplfinder {

MultiSequenceSession::MultiSequenceSession(
    std::shared_ptr<const MultiSequenceResources> resources,
    const std::vector<std::string>& template_names)
    : resources_(std::move(resources)),
      sessions_(detail::CreateNestedSessions(resources_.get(), template_names)) {}

void MultiSequenceSession::Process(TplFinderResults& results, const RaxImg* image,
                                   vl::ocr::ConfidenceInfo& /*confidence*/) {
  // Creation guarantees exactly two nested sessions.
  sessions_[0]->Process(results, image);
  sessions_[1]->Process(results, image);
  RankVariants(results);
}

void MultiSequenceSession::Reset() {
  for (auto& session : sessions_) session->Reset();
}

std::unique_ptr<TplFinderSession> MultiSequenceEngine::CreateSession(
    const std::vector<std::string>& template_names) const {
  return std::make_unique<MultiSequenceSession>(resources_, template_names);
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
