/*
 * Reads the object-detector finder's settings into a shared resources record and runs its
 * quadrangle search in sessions. The reader creates the pool, loads the classifier, and clamps
 * numeric settings into ranges the scan can use. It turns any failure into one
 * std::invalid_argument. The engine keeps the record in a shared pointer that every session it
 * creates copies. A session's Process runs the search once per frame and adds a single record only
 * when a candidate was accepted.
 */
#include "tplfinder/objed_quad_finder.h"

#include <tbb/info.h>

#include <algorithm>
#include <stdexcept>

#include "tplfinder/detail/classifier_loading.h"
#include "tplfinder/detail/objed_quad_scan.h"

namespace vl {
namespace tplfinder {

namespace {

// Grid steps live in 16 bits. Below 1 a grid never advances; above the
// 16-bit range a stored step would wrap to zero or below.
int16_t ReadStep(const vl::yajl::Node& node) {
  const int v = node.GetIntOrDefault(1);
  // An absent node gives 1; e.g. 0 becomes 1 and 40000 becomes 32767.
  return static_cast<int16_t>(std::min(std::max(v, 1), 32767));
}

}  // namespace

ObjedQuadDetectorResources::~ObjedQuadDetectorResources() {
  objed::DestroyImagePool(pool);
  objed::DestroyClassifier(classifier);
}

std::unique_ptr<ObjedQuadDetectorResources> ReadObjedQuadDetectorResources(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder,
    UnloadableClassifier unloadable) {
  try {
    auto r = std::make_unique<ObjedQuadDetectorResources>();
    r->pool = objed::CreateImagePool();
    // The classifier path is joined to the configuration's folder.
    const vl::utils::FilePath path = JoinFilePath(folder, settings["cl"].GetString());
    // With kRefuse a null load becomes an error, which the outer catch rewrites like every other
    // failure.
    if (unloadable == UnloadableClassifier::kRefuse) {
      r->classifier = detail::LoadClassifierByExtension(path);
      if (r->classifier == nullptr)
        throw std::runtime_error("Failed to create classifier from path: " + path.String());
    } else {
      try {
        // With kTolerate a load that throws leaves the classifier null, and that record's searches
        // find nothing.
        r->classifier = detail::LoadClassifierByExtension(path);
      } catch (const std::exception&) {
        r->classifier = nullptr;  // a file that does not load is tolerated
      }
    }
    // Preparing binds the classifier to this record's pool, so the pool must already exist, as
    // created above.
    if (r->classifier != nullptr) r->classifier->Prepare(r->pool);

    r->cl_overlay = settings["cl_overlay"].GetDoubleOrDefault(0.5);
    r->cl_x_step = ReadStep(settings["cl_x_step"]);
    r->cl_y_step = ReadStep(settings["cl_y_step"]);
    r->low_score_threshold = settings["low_score_threshold"].GetDoubleOrDefault(0.4);
    r->high_score_threshold = settings["high_score_threshold"].GetDoubleOrDefault(0.7);
    // These two keys use GetInt without a default, unlike their neighbours, so they are the
    // required ones.
    r->base_image_width = settings["base_image_width"].GetInt();
    r->base_image_height = settings["base_image_height"].GetInt();
    r->max_scale = settings["max_scale"].GetDoubleOrDefault(1.0);
    r->min_scale = settings["min_scale"].GetDoubleOrDefault(0.0);
    r->stp_scale = settings["stp_scale"].GetDoubleOrDefault(0.1);
    // A step that is not positive never ends the scale list.
    if (!(r->stp_scale > 0.0)) throw std::invalid_argument("stp_scale");
    r->fast_mode = settings["fast_mode"].GetBoolOrDefault(false);
    // Negative counts would be taken as huge unsigned ones, and a zero
    // multiplier divides by zero in the coarse grid.
    r->scale_steps_number = std::max(0, settings["scale_steps_number"].GetIntOrDefault(16));
    r->fast_scanning_step_multiplier =
        std::max(1, settings["fast_scanning_step_multiplier"].GetIntOrDefault(4));
    if (settings.HasChild("max_concurrency")) {
      const int v = settings["max_concurrency"].GetInt();
      const int most = tbb::info::default_concurrency();
      // E.g. with a library default of 8: 0 gives -1 (use the default), 4 stays 4 and 12 becomes
      // 8.
      r->max_concurrency = v < 1 ? -1 : std::min(v, most);
    }
    const vl::yajl::Node angles = settings["angles"];
    // Only an array replaces the default [0]; the ints read are copied into the int32_t list.
    if (angles.IsArray()) {
      std::vector<int> read;
      angles.FillVector(read);
      r->angles.assign(read.begin(), read.end());
    } else {
      r->angles = {0};
    }
    return r;
  } catch (const std::exception&) {
    // The inner message is dropped: callers see only this fixed text, whatever failed.
    throw std::invalid_argument("Data node does not contain required members");
  }
}

void ObjectQuadDetectorSession::Process(TplFinderResults& results, const RaxImg* image,
                                        vl::ocr::ConfidenceInfo& /*confidence*/) {
  if (!results.empty()) throw std::logic_error("Not implemented!");
  // score starts at 0 because DetectQuad leaves it untouched for a null picture or missing
  // resources, so such frames also end with an empty list.
  double score = 0.0;
  const vl::quad2<double> quad = DetectQuad(image, &score);
  // Accepted candidates score above 0; anything else found nothing.
  if (!(score > 0.0)) return;
  TplFinderResult record;
  record.quad = quad;
  record.quad_score = score;
  // No document type is known here; a later finder in the chain is left to name it.
  record.doc_type = "";
  record.type_score = 1.0;
  results.push_back({record});
}

vl::quad2<double> ObjectQuadDetectorSession::DetectQuad(const RaxImg* image, double* score) const {
  // A session from the unconfigured prototype has no record and yields the zero quadrangle.
  if (!resources_) return vl::quad2<double>();
  // Default options: no angle is written out, unlike the template matcher's detector, which orders
  // angles by a hint.
  return detail::ScanForQuad(*resources_, image, score, nullptr, detail::QuadScanOptions());
}

std::unique_ptr<TplFinderSession> ObjedQuadDetectorEngine::CreateSession(
    const std::vector<std::string>& /*template_names*/) const {
  // Sessions share the record, so they stay usable after the engine is gone.
  return std::make_unique<ObjectQuadDetectorSession>(resources_);
}

void ObjedQuadDetectorEngine::Process(TplFinderResults& /*results*/, const RaxImg* /*image*/,
                                      vl::ocr::ConfidenceInfo& /*confidence*/) const {
  throw std::logic_error("Not implemented");
}

std::unique_ptr<TplFinderEngineInteface> ObjedQuadDetectorEngine::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const {
  std::shared_ptr<const ObjedQuadDetectorResources> resources =
      ReadObjedQuadDetectorResources(settings, folder, UnloadableClassifier::kRefuse);
  return std::make_unique<ObjedQuadDetectorEngine>(std::move(resources));
}

}  // namespace tplfinder
}  // namespace vl
