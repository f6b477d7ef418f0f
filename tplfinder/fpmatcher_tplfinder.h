// "fpmatcher": names the template and finds its quadrangle by matching key
// points of the picture against the templates of a feature matcher
// (matching/feature_matcher.h). At most one template per frame, and only one
// whose name the caller enabled. Behind another finder in a sequence, the
// quadrangles that finder found are handed to the matcher as hints.
//
// Settings: "config_path" (the matcher's configuration file, relative to the
// folder of these settings; required), "propagate_quad" (boolean, kept but
// not used), "filter_doctypes" (array of strings: the types every matcher
// session may report; empty admits all).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "matching/feature_matcher.h"
#include "tplfinder/tplfinder.h"

namespace vl {
namespace tplfinder {

class FpMatcherEngineSession : public TplFinderSession {
 public:
  // Owns the matcher session; `template_names` are the templates it may
  // report.
  FpMatcherEngineSession(std::unique_ptr<vl::matcher::FeatureMatcherSession> matcher,
                         std::vector<std::string> template_names);

  using TplFinderSession::Process;
  // Hands the quadrangle of each variant's first record to the matcher as a
  // hint (a variant without records gives none), then replaces the list by
  // one variant of one record: the matched type and quadrangle, both scores
  // the matcher's score. A score of exactly 0, or a type not among the
  // session's names, leaves the list empty. The matcher's errors pass
  // through and leave the list as it was.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) override;
  // Resets the matcher session.
  void Reset() override;

 private:
  std::unique_ptr<vl::matcher::FeatureMatcherSession> matcher_;
  std::vector<std::string> template_names_;
};

class FpMatcherEngine : public TplFinderEngineInteface {
 public:
  FpMatcherEngine() = default;
  FpMatcherEngine(std::shared_ptr<const vl::matcher::FeatureMatcherResources> matcher,
                  bool propagate_quad, std::vector<std::string> filter_doctypes);

  std::string Type() const override { return "fpmatcher"; }
  // A matcher session restricted to "filter_doctypes"; only `template_names`
  // are reported. std::invalid_argument for the unconfigured prototype.
  std::unique_ptr<TplFinderSession> CreateSession(
      const std::vector<std::string>& template_names) const override;
  using TplFinderEngineInteface::Process;
  // A fresh session without template names runs once, so its result is
  // always an empty list.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) const override;
  // Every failure, the matcher's own included, is std::runtime_error
  // "Invalid tplfinder configuration file (<inner message>)".
  std::unique_ptr<TplFinderEngineInteface> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const override;

  bool PropagateQuad() const { return propagate_quad_; }
  const std::vector<std::string>& FilterDoctypes() const { return filter_doctypes_; }

 private:
  std::shared_ptr<const vl::matcher::FeatureMatcherResources> matcher_;
  bool propagate_quad_ = false;
  std::vector<std::string> filter_doctypes_;
};

}  // namespace tplfinder
}  // namespace vl
