/*
 * Wraps a feature matcher as a template finder. An engine built from settings holds the shared
 * matcher resources and the type filter. Each session it creates owns one matcher session and the
 * names the caller enabled. Per frame, a session turns the incoming variants into hints, asks the
 * matcher for one best match, and rewrites the list to that match or to nothing. Reset goes
 * straight to the matcher session, so any state kept from frame to frame lives there.
 */
#include "tplfinder/fpmatcher_tplfinder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vl {
namespace tplfinder {

FpMatcherEngineSession::FpMatcherEngineSession(
    std::unique_ptr<vl::matcher::FeatureMatcherSession> matcher,
    std::vector<std::string> template_names)
    : matcher_(std::move(matcher)), template_names_(std::move(template_names)) {}

void FpMatcherEngineSession::Process(TplFinderResults& results, const RaxImg* image,
                                     vl::ocr::ConfidenceInfo& /*confidence*/) {
  std::vector<vl::quad2<double>> hints;
  // Only the first record of each non-empty variant becomes a hint; e.g. variants of three and
  // zero records give one hint.
  for (const std::vector<TplFinderResult>& variant : results)
    if (!variant.empty()) hints.push_back(variant.front().quad);
  const vl::matcher::MatcherResult match = matcher_->Match(image, hints);
  const bool enabled = std::find(template_names_.begin(), template_names_.end(), match.type) !=
                       template_names_.end();
  // The list is untouched until the match is judged, so it keeps its inputs up to here.
  if (match.score == 0.0 || !enabled) {
    results.clear();
    return;
  }
  TplFinderResult record;
  record.quad = match.quad;
  record.quad_score = match.score;
  record.doc_type = match.type;
  record.type_score = match.score;
  // assign drops every incoming variant; the single record carries the matcher's score as both
  // quad and type score.
  results.assign(1, std::vector<TplFinderResult>{record});
}

void FpMatcherEngineSession::Reset() { matcher_->Reset(); }

FpMatcherEngine::FpMatcherEngine(std::shared_ptr<const vl::matcher::FeatureMatcherResources> matcher,
                                 bool propagate_quad, std::vector<std::string> filter_doctypes)
    : matcher_(std::move(matcher)),
      propagate_quad_(propagate_quad),
      filter_doctypes_(std::move(filter_doctypes)) {}

std::unique_ptr<TplFinderSession> FpMatcherEngine::CreateSession(
    const std::vector<std::string>& template_names) const {
  // Each session gets its own matcher session from the shared resources; filter_doctypes_
  // restricts types inside the matcher, template_names_ again in Process.
  return std::make_unique<FpMatcherEngineSession>(
      vl::matcher::CreateFeatureMatcherSession(matcher_, filter_doctypes_), template_names);
}

void FpMatcherEngine::Process(TplFinderResults& results, const RaxImg* image,
                              vl::ocr::ConfidenceInfo& confidence) const {
  CreateSession({})->Process(results, image, confidence);
}

std::unique_ptr<TplFinderEngineInteface> FpMatcherEngine::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const {
  try {
    const std::string config = settings["config_path"].GetString();
    // "config_path" is joined to the folder of these settings, so a relative path resolves next to
    // them.
    auto matcher = vl::matcher::CreateFeatureMatcherResources(JoinFilePath(folder, config));
    bool propagate_quad = false;
    // Absent optional keys leave propagate_quad false and the filter empty.
    if (settings.HasChild("propagate_quad")) propagate_quad = settings["propagate_quad"].GetBool();
    std::vector<std::string> filter_doctypes;
    if (settings.HasChild("filter_doctypes")) settings["filter_doctypes"].FillVector(filter_doctypes);
    return std::make_unique<FpMatcherEngine>(std::move(matcher), propagate_quad,
                                             std::move(filter_doctypes));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Invalid tplfinder configuration file (") + e.what() +
                             ")");
  }
}

}  // namespace tplfinder
}  // namespace vl
