#include <algorithm>
#include <stdexcept>

#include "tplfinder/detail/nested_finders.h"
#include "tplfinder/multi_tplfinders.h"

namespace vl {
namespace tplfinder {

namespace {

// A finder's score is a moving average over the frames it ran on: the new
// frame weighs 0.8. The old weight is computed in double, as 1 - 0.8
// (0.19999999999999996), not written as 0.2: scores must match that value
// bit for bit.
constexpr double kNewWeight = 0.8;
constexpr double kOldWeight = 1.0 - kNewWeight;

}  // namespace

MultiChoiceEngineSession::MultiChoiceEngineSession(
    std::shared_ptr<const MultiChoiceResources> resources,
    const std::vector<std::string>& template_names)
    : NestedTplFinderSession(std::move(resources), template_names) {
  template_scores_.reserve(sessions_.size());
  for (size_t i = 0; i < sessions_.size(); ++i)
    template_scores_.emplace_back(static_cast<unsigned>(i), 0.0);
}

void MultiChoiceEngineSession::Process(TplFinderResults& results, const RaxImg* image,
                                       vl::ocr::ConfidenceInfo& /*confidence*/) {
  if (!results.empty()) throw std::invalid_argument("Result vector is not empty");
  std::pair<unsigned, double>& entry = template_scores_[cursor_];

  TplFinderResults nested;
  sessions_[entry.first]->Process(nested, image);

  if (nested.empty()) {
    entry.second = entry.second * kOldWeight + kNewWeight * 0.0;
    // The next frame tries the next finder in the current order of merit.
    cursor_ = (cursor_ + 1) % template_scores_.size();
    return;
  }

  entry.second = VariantScore(nested.front()) * kNewWeight + entry.second * kOldWeight;
  // Ties go to the earlier finder in the configuration, whatever the order
  // before; so the comparator names the position explicitly.
  std::stable_sort(template_scores_.begin(), template_scores_.end(),
                   [](const std::pair<unsigned, double>& a, const std::pair<unsigned, double>& b) {
                     if (a.second != b.second) return a.second > b.second;
                     return a.first < b.first;
                   });
  cursor_ = 0;
  results.push_back(std::move(nested.front()));
}

void MultiChoiceEngineSession::Reset() {
  // What was learned about the finders survives: only the cursor returns.
  cursor_ = 0;
  NestedTplFinderSession::Reset();
}

void MultiChoiceEngine::Process(TplFinderResults& results, const RaxImg* image,
                                vl::ocr::ConfidenceInfo& /*confidence*/) const {
  // Built apart and appended at the end, so a failing engine leaves the
  // caller's list as it was.
  TplFinderResults best;
  for (const auto& engine : detail::RequireResources(resources_.get()).engines) {
    TplFinderResults nested;
    engine->Process(nested, image);
    RankVariants(nested);
    // An engine that found nothing still holds its place, as an empty variant.
    best.push_back(nested.empty() ? std::vector<TplFinderResult>() : std::move(nested.front()));
  }
  results.insert(results.end(), std::make_move_iterator(best.begin()),
                 std::make_move_iterator(best.end()));
}

std::unique_ptr<TplFinderEngineInteface> MultiChoiceEngine::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const {
  return std::make_unique<MultiChoiceEngine>(
      detail::ReadNestedFinders(settings, folder, detail::NestedElements::kFilesOnly));
}

}  // namespace tplfinder
}  // namespace vl
