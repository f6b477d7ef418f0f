// "refinder": finds the document's quadrangle from its straight edges with
// the line-based refinder and reports every candidate quadrangle as a
// variant of its own, without a template name. Used alone, or as the first
// finder of a sequence whose second finder names the template.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tplfinder/refinder/refinder.h"
#include "tplfinder/tplfinder.h"

namespace vl {
namespace tplfinder {

// The refinder's candidates for `frame` with `config`, in its order. Throws
// std::invalid_argument "Invalid frame pointer" without a frame, the
// check-and-throw runtime error quoting "GetRefinderQuadrangle(frame,
// config, result)" for a negative status, and passes the refinder's own
// errors.
std::vector<vl::refinder::FindQuadResult> ProcessInternal(const RaxImg* frame,
                                                          const vl::refinder::Configuration& config);

class RefinderEngineSession : public TplFinderSession {
 public:
  explicit RefinderEngineSession(const vl::refinder::Configuration& config) : config_(config) {}
  using TplFinderSession::Process;
  // Appends one variant per candidate, after the variants already there:
  // one record with the candidate's corners, its score as quad_score, type
  // score 1.0 and no name. On an error the list is unchanged.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) override;
  void Reset() override {}

 private:
  vl::refinder::Configuration config_;
};

class RefinderEngine : public TplFinderEngineInteface {
 public:
  RefinderEngine() = default;
  explicit RefinderEngine(const vl::refinder::Configuration& config) : config_(config) {}

  std::string Type() const override { return "refinder"; }
  // The names are ignored; the session takes a copy of the configuration.
  std::unique_ptr<TplFinderSession> CreateSession(
      const std::vector<std::string>& template_names) const override;
  using TplFinderEngineInteface::Process;
  // Runs a fresh session once.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) const override;
  // Reads the refinder configuration from the file that "config_path" names
  // (relative to `folder`). Any failure throws std::runtime_error "Invalid
  // tplfinder configuration file", without the inner text.
  std::unique_ptr<TplFinderEngineInteface> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const override;

 private:
  vl::refinder::Configuration config_;
};

}  // namespace tplfinder
}  // namespace vl
