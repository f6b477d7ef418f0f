/*
 * Implements the basic template matcher and its factory. Match clears the previous result, takes
 * or detects the quadrangle and type, and finds the type's descriptor. From that it builds a
 * projective transform from the template rectangle onto the quadrangle. The getters and warps then
 * read only that stored state, so they answer for the last Match. Configured zones are turned into
 * bands by ReadZone, into template quadrangles by BandToQuad and into picture quadrangles by the
 * transform, and WarpQuad samples them. Matchers are built through a registry filled on first use;
 * CreateTplMatcher wraps file parsing and turns any exception into null.
 */
#include "tplfinder/tpl_matcher.h"

#include <cmath>
#include <stdexcept>

#include "image/warp/warp.h"
#include "ocr/registry.h"

namespace vl {
namespace tpl {

namespace {

bool AllCornersEqual(const vl::quad2<double>& q) {
  // Exact comparison; the default zero quadrangle counts as all-equal, so the state reset by Match
  // and the answer for an unknown zone are both recognised.
  return q[0] == q[1] && q[0] == q[2] && q[0] == q[3];
}

ZoneBand ReadZone(const vl::yajl::Node& zone) {
  ZoneBand band;
  // "band" wins when both keys are present; otherwise "rect" is required and a missing one throws
  // the node's error.
  if (zone.HasChild("band")) {
    const vl::yajl::Node b = zone["band"];
    band.x0 = b[0].GetInt();
    band.y0 = b[1].GetInt();
    band.x1 = b[2].GetInt();
    band.y1 = b[3].GetInt();
    band.height = b[4].GetInt();
  } else {
    const vl::yajl::Node r = zone["rect"];
    // Example: rect [10, 20, 100, 31] gives mid = 20 + 15 = 35, a band from (10,35) to (110,35)
    // with height 31.
    const int x = r[0].GetInt(), y = r[1].GetInt(), width = r[2].GetInt(), height = r[3].GetInt();
    // The centre line of the rectangle, its half height truncated; in 64
    // bits, since the sums of configured values may leave the int range.
    const int64_t mid = static_cast<int64_t>(y) + height / 2;
    band.x0 = x;
    band.y0 = static_cast<int32_t>(mid);
    band.x1 = static_cast<int32_t>(static_cast<int64_t>(x) + width);
    band.y1 = static_cast<int32_t>(mid);
    band.height = height;
  }
  return band;
}

// The destination rectangle mapped onto `quad`, sampled bilinearly from the
// source with a white background.
int WarpQuad(RaxImg* dst, const vl::quad2<double>& quad, const RaxImg* src) {
  // CompareRaxImagePixels non-zero means the two images differ in depth, format or channel count.
  if (dst == nullptr || src == nullptr || CompareRaxImagePixels(dst, src) != 0 ||
      dst->pScan0 == nullptr || src->pScan0 == nullptr || dst->width < 1 || dst->height < 1)
    return -1;
  // Four equal corners: the unknown zone or the failed match, for which no
  // transform exists (its coefficients would not be finite).
  if (AllCornersEqual(quad)) return BAD_ARGS;
  const vl::geo::ProjectiveTransform transform(quad, dst->width, dst->height, 0.0, 0.0);
  // Formats under 8 bits per pixel give 0 bytes here, so the white fill is clamped to at least one
  // byte.
  const int pixel_bytes = GetRaxImagePixelBits(dst) / 8;
  const std::vector<uint8_t> white(static_cast<size_t>(pixel_bytes > 0 ? pixel_bytes : 1), 255);
  return ProjectiveTransformImage(dst, src, transform.coeffs, white.data(), QO_SUBPIXEL);
}

TplMatcherRegistry& MatcherMap() {
  static TplMatcherRegistry registry;
  return registry;
}

}  // namespace

vl::quad2<double> BandToQuad(const ZoneBand& band) {
  // y0 - y1 because picture y grows downward. In the rect example a = 0 and d = 15.5, giving
  // corners (10,19.5), (110,19.5), (110,50.5), (10,50.5).
  const double a = std::atan2(static_cast<double>(band.y0) - band.y1,
                              static_cast<double>(band.x1) - band.x0);
  const double s = std::sin(a), c = std::cos(a);
  const double d = band.height / 2.0;
  return vl::quad2<double>({band.x0 - d * s, band.y0 - d * c}, {band.x1 - d * s, band.y1 - d * c},
                           {band.x1 + d * s, band.y1 + d * c}, {band.x0 + d * s, band.y0 + d * c});
}

std::pair<int, int> GetBandSize(const ZoneBand& band) {
  // For (0,0) to (3,4) the length is 5, so the size is (5, height).
  const double length = std::hypot(static_cast<double>(band.x1) - band.x0,
                                   static_cast<double>(band.y1) - band.y0);
  // Within the int range: two int32 points are less than 2^32 apart, but
  // the rounded length may still pass 2^31 - 1.
  const double rounded = std::trunc(length + 0.5);
  const int size = rounded < 2147483647.0 ? static_cast<int>(rounded) : 2147483647;
  return {size, band.height};
}

std::string TplMatcher::Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }

double BasicTplMatcher::Match(const RaxImg* image, int* angle, vl::ocr::ConfidenceInfo& info,
                              const vl::quad2<double>* known_quad,
                              const std::string& known_type) {
  // After the reset, every failure path leaves an identity transform and an empty descriptor, so
  // zone getters answer zeros.
  doc_quad_ = vl::quad2<double>();
  doc_type_.clear();
  descriptor_ = DocDescriptor();
  transform_ = vl::geo::ProjectiveTransform();
  // Adds a zero confidence entry and returns 0; the quadrangle and type set before the failure
  // stay readable.
  const auto fail = [&info] {
    info.AddEntry(vl::ocr::ConfidenceEntry("TplMatcher", "BasicTplMatcher", 0.0, 0.0));
    return 0.0;
  };

  double quad_score = 0.0;
  if (known_quad != nullptr) {
    doc_quad_ = *known_quad;
    quad_score = 1.0;
  } else {
    if (!quad_detector_) return fail();
    // The detector always gets a writable hint; with a null caller hint, its updates go to this
    // local.
    int discarded = 0;
    doc_quad_ = quad_detector_->DetectQuad(image, angle != nullptr ? angle : &discarded,
                                           &quad_score);
    // The negated comparison also rejects a NaN score.
    if (AllCornersEqual(doc_quad_) || !(quad_score > 0.0)) return fail();
  }

  double type_score = 0.0;
  if (!known_type.empty()) {
    doc_type_ = known_type;
    type_score = 1.0;
  } else if (type_detector_) {
    // Without a type detector the type stays empty with score 0, so the product below is 0 on
    // success.
    doc_type_ = type_detector_->DetectType(image, doc_quad_, &type_score);
  }

  const auto found = doc_descriptors_.find(doc_type_);
  // An empty type succeeds only if a descriptor is configured under the empty key.
  if (found == doc_descriptors_.end()) return fail();
  // Only a known quadrangle can reach here with equal corners, because detected ones already
  // failed above. An empty type keeps no descriptor, so zones stay unknown.
  if (!doc_type_.empty() && !AllCornersEqual(doc_quad_)) {
    const DocDescriptor& descriptor = found->second;
    // If the transform throws, the quadrangle and type are already stored but the descriptor is
    // still empty.
    transform_ = vl::geo::ProjectiveTransform(doc_quad_, descriptor.width, descriptor.height, 0.0,
                                              0.0);
    descriptor_ = descriptor;
  }
  // Example: quadrangle 0.9 and type 0.8 give 0.72.
  const double score = type_score * quad_score;
  info.AddEntry(vl::ocr::ConfidenceEntry("TplMatcher", "BasicTplMatcher", score, score));
  return score;
}

double BasicTplMatcher::Match(const RaxImg* image, int* angle,
                              const vl::quad2<double>* known_quad,
                              const std::string& known_type) {
  vl::ocr::ConfidenceInfo scratch;
  return Match(image, angle, scratch, known_quad, known_type);
}

std::pair<int, int> BasicTplMatcher::GetTemplateSize() const {
  return {descriptor_.width, descriptor_.height};
}

std::vector<std::string> BasicTplMatcher::GetZoneNames() const {
  std::vector<std::string> names;
  for (const auto& zone : descriptor_.zones) names.push_back(zone.first);
  return names;
}

ZoneBand BasicTplMatcher::GetZoneBand(const std::string& name) const {
  const auto found = descriptor_.zones.find(name);
  return found != descriptor_.zones.end() ? found->second : ZoneBand();
}

vl::quad2<double> BasicTplMatcher::GetZoneQuad(const std::string& name) const {
  const auto found = descriptor_.zones.find(name);
  if (found == descriptor_.zones.end()) return vl::quad2<double>();
  // Template coordinates of the band's corners are carried into the picture.
  return transform_.TransformQuad(BandToQuad(found->second));
}

vl::quad2<double> BasicTplMatcher::GetRectQuad(const vl::rect2<int>& rect) const {
  // Sums are taken in double, so large int values cannot overflow. Rect (10, 20, 100, 50) gives
  // (10,20), (109,20), (109,69), (10,69).
  const double right = static_cast<double>(rect.x) + rect.width - 1.0;
  const double bottom = static_cast<double>(rect.y) + rect.height - 1.0;
  return transform_.TransformQuad(
      vl::quad2<double>({double(rect.x), double(rect.y)}, {right, double(rect.y)},
                        {right, bottom}, {double(rect.x), bottom}));
}

int BasicTplMatcher::WarpDocument(RaxImg* dst, const RaxImg* src) const {
  return WarpQuad(dst, doc_quad_, src);
}

int BasicTplMatcher::WarpZone(RaxImg* dst, const std::string& name, const RaxImg* src) const {
  // An unknown zone yields the zero quadrangle, which WarpQuad answers with BAD_ARGS.
  return WarpQuad(dst, GetZoneQuad(name), src);
}

int BasicTplMatcher::WarpRect(RaxImg* dst, const vl::rect2<int>& rect, const RaxImg* src) const {
  return WarpQuad(dst, GetRectQuad(rect), src);
}

std::unique_ptr<TplMatcher> BasicTplMatcher::Create(const vl::yajl::Node& node,
                                                    const vl::utils::FilePath& folder) const {
  auto made = std::make_unique<BasicTplMatcher>();
  // Absent detector nodes leave null detectors; Match then fails unless a quadrangle is supplied.
  made->quad_detector_ = CreateQuadDetector(node["quad_detector"], folder);
  made->type_detector_ = CreateTypeDetector(node["type_detector"], folder);
  const vl::yajl::Node descriptors = node["doc_descriptors"];
  std::vector<std::string> types;
  descriptors.GetKeys(types);
  for (size_t i = 0; i < types.size(); ++i) {
    // Entry i is read by position and paired with the i-th key from GetKeys.
    const vl::yajl::Node entry = descriptors[static_cast<int>(i)];
    DocDescriptor descriptor;
    const vl::yajl::Node size = entry["size"];
    descriptor.width = size[0].GetInt();
    descriptor.height = size[1].GetInt();
    const vl::yajl::Node zones = entry["zones"];
    const int count = zones.GetLength();
    for (int j = 0; j < count; ++j) {
      const vl::yajl::Node zone = zones[j];
      const std::string name = zone["name"].GetString();
      descriptor.zones[name] = ReadZone(zone);
    }
    // A repeated type overwrites the earlier descriptor.
    made->doc_descriptors_[types[i]] = descriptor;
  }
  return made;
}

TplMatcherRegistry& GetTplMatcherRegistry() {
  // Registered from here, not from static objects, so static linking keeps
  // the matcher.
  static const bool registered =
      (MatcherMap()["BasicTplMatcher"] = std::make_unique<BasicTplMatcher>(), true);
  (void)registered;
  return MatcherMap();
}

std::unique_ptr<TplMatcher> CreateTplMatcherFromNode(const vl::yajl::Node& node,
                                                     const vl::utils::FilePath& folder) {
  // An absent or non-object root gives null without reading "type".
  if (!node.IsObject()) return nullptr;
  const std::string type = node["type"].GetString();
  const TplMatcherRegistry& registry = GetTplMatcherRegistry();
  const auto found = registry.find(type);
  if (found == registry.end() || !found->second) return nullptr;
  return found->second->Create(node, folder);
}

std::unique_ptr<TplMatcher> CreateTplMatcher(const vl::utils::FilePath& file) {
  // Catches read, parse and configuration errors alike; none escapes.
  try {
    vl::yajl::Document document;
    document.Parse(file.GetTextFileContent());
    // The parent folder becomes the base that detector files resolve against.
    return CreateTplMatcherFromNode(document.GetRoot(), file.GetParent());
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace tpl
}  // namespace vl
