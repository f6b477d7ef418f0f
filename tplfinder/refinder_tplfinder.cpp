/*
 * Adapts the refinder to the template-finder interface. The engine is built from a configuration
 * file, sessions copy its configuration, and each processed frame yields one unnamed variant per
 * refinder quadrangle. Both Process paths run session, then ProcessInternal, then
 * GetRefinderQuadrangle.
 */
#include "tplfinder/refinder_tplfinder.h"

#include <exception>
#include <stdexcept>

#include "foundation/rax_err.h"

namespace vl {
namespace tplfinder {

using vl::refinder::Configuration;
using vl::refinder::FindQuadResult;
using vl::refinder::GetRefinderQuadrangle;

std::vector<FindQuadResult> ProcessInternal(const RaxImg* frame, const Configuration& config) {
  if (frame == nullptr) throw std::invalid_argument("Invalid frame pointer");
  std::vector<FindQuadResult> result;
  // The failure message quotes this call as written.
  RAX_CHECK(GetRefinderQuadrangle(frame, config, result));
  return result;
}

void RefinderEngineSession::Process(TplFinderResults& results, const RaxImg* image,
                                    vl::ocr::ConfidenceInfo& /*confidence*/) {
  // Integer corners are widened to double, and each candidate makes a variant of a single record.
  const std::vector<FindQuadResult> candidates = ProcessInternal(image, config_);
  for (const FindQuadResult& candidate : candidates) {
    TplFinderResult record;
    for (int k = 0; k < 4; ++k) {
      record.quad[k] = vl::pnt2<double>(candidate.corners[k].x, candidate.corners[k].y);
    }
    record.quad_score = candidate.score;
    record.type_score = 1.0;
    results.push_back({record});
  }
}

std::unique_ptr<TplFinderSession> RefinderEngine::CreateSession(
    const std::vector<std::string>& /*template_names*/) const {
  return std::make_unique<RefinderEngineSession>(config_);
}

void RefinderEngine::Process(TplFinderResults& results, const RaxImg* image,
                             vl::ocr::ConfidenceInfo& confidence) const {
  // Uses a new session per call, so no state carries over between frames through the engine.
  CreateSession({})->Process(results, image, confidence);
}

std::unique_ptr<TplFinderEngineInteface> RefinderEngine::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const {
  Configuration config;
  int rc = 0;
  try {
    // Any exception from looking up the path or reading the file becomes BAD_ARGS, so every
    // failure reaches the single throw below.
    rc = config.ReadFromFile(JoinFilePath(folder, settings["config_path"].GetString()));
  } catch (const std::exception&) {
    rc = BAD_ARGS;
  }
  // The refinder has already said what was wrong on the error stream when
  // it could; the finder's own text names only the file's role.
  if (rc < 0) throw std::runtime_error("Invalid tplfinder configuration file");
  return std::make_unique<RefinderEngine>(config);
}

}  // namespace tplfinder
}  // namespace vl
