// The template matcher's object-detector quadrangle detector: the search of
// the "objed_quad_detector" finder with the detector's own options.
#include "tplfinder/detail/objed_quad_scan.h"
#include "tplfinder/tpl_detectors.h"

namespace vl {
namespace tpl {

ObjedQuadDetector::ObjedQuadDetector()
    : settings_(std::make_unique<vl::tplfinder::ObjedQuadDetectorResources>()) {}

vl::quad2<double> ObjedQuadDetector::DetectQuad(const RaxImg* image, int* angle, double* score) {
  vl::tplfinder::detail::QuadScanOptions options;
  options.order_angles_by_hint = true;
  options.regroup_each_round = true;
  options.write_hint = true;
  return vl::tplfinder::detail::ScanForQuad(*settings_, image, score, angle, options);
}

std::unique_ptr<QuadDetector> ObjedQuadDetector::Create(const vl::yajl::Node& node,
                                                        const vl::utils::FilePath& folder) const {
  return std::make_unique<ObjedQuadDetector>(vl::tplfinder::ReadObjedQuadDetectorResources(
      node, folder, vl::tplfinder::UnloadableClassifier::kTolerate));
}

}  // namespace tpl
}  // namespace vl
