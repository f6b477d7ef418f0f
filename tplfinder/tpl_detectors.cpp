/*
 * Keeps one name-to-prototype map per detector kind and builds configured detectors by looking up
 * a node's "type" and asking that prototype's Create for a new instance; the two dummy detectors
 * are implemented here. A factory call goes through the public registry getter, which fills its
 * map once, then through CreateDetector to the prototype. QuadMap and TypeMap alone return the map
 * without registration, so outside code must reach it through the Get*Registry getters.
 */
#include "tplfinder/tpl_detectors.h"

#include <stdexcept>

#include "ocr/registry.h"

namespace vl {
namespace tpl {

namespace {

// Each detector of this module adds its line to its registry here;
// registering from the accessors, not from static objects, keeps every type
// when the library is linked statically and nothing else names its files.
QuadDetectorRegistry& QuadMap() {
  // A function-local static is built on its first call and shared by the getter and the
  // registration step.
  static QuadDetectorRegistry registry;
  return registry;
}
TypeDetectorRegistry& TypeMap() {
  static TypeDetectorRegistry registry;
  return registry;
}

// Assignment replaces any prototype already stored under the same name.
void RegisterQuadDetectors(QuadDetectorRegistry& registry) {
  registry["DummyQuadDetector"] = std::make_unique<DummyQuadDetector>();
  registry["ObjedQuadDetector"] = std::make_unique<ObjedQuadDetector>();
}

void RegisterTypeDetectors(TypeDetectorRegistry& registry) {
  registry["DummyTypeDetector"] = std::make_unique<DummyTypeDetector>();
  registry["ObjedTypeDetector"] = std::make_unique<ObjedTypeDetector>();
}

template <class Registry, class Detector>
std::unique_ptr<Detector> CreateDetector(Registry& registry, const vl::yajl::Node& node,
                                         const vl::utils::FilePath& folder) {
  // An absent or non-object node returns null before "type" is read, so a missing detector is no
  // error.
  if (!node.IsObject()) return nullptr;
  const std::string type = node["type"].GetString();
  const auto found = registry.find(type);
  // A name stored with a null prototype counts as unregistered.
  if (found == registry.end() || !found->second) return nullptr;
  return found->second->Create(node, folder);
}

bool HasPixels(const RaxImg* image) { return image != nullptr && image->pScan0 != nullptr; }

}  // namespace

std::string QuadDetector::Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }
std::string TypeDetector::Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }

QuadDetectorRegistry& GetQuadDetectorRegistry() {
  // The comma expression runs registration once, on the first call; C++11 makes this static's
  // initialisation thread-safe. Later calls skip it and only return the filled map.
  static const bool registered = (RegisterQuadDetectors(QuadMap()), true);
  (void)registered;
  return QuadMap();
}

TypeDetectorRegistry& GetTypeDetectorRegistry() {
  static const bool registered = (RegisterTypeDetectors(TypeMap()), true);
  (void)registered;
  return TypeMap();
}

std::unique_ptr<QuadDetector> CreateQuadDetector(const vl::yajl::Node& node,
                                                 const vl::utils::FilePath& folder) {
  return CreateDetector<QuadDetectorRegistry, QuadDetector>(GetQuadDetectorRegistry(), node,
                                                            folder);
}

std::unique_ptr<TypeDetector> CreateTypeDetector(const vl::yajl::Node& node,
                                                 const vl::utils::FilePath& folder) {
  return CreateDetector<TypeDetectorRegistry, TypeDetector>(GetTypeDetectorRegistry(), node,
                                                            folder);
}

vl::quad2<double> DummyQuadDetector::DetectQuad(const RaxImg* image, int* /*angle*/,
                                                double* score) {
  if (!HasPixels(image)) throw std::invalid_argument("Invalid input image");
  if (score != nullptr) *score = 1.0;
  // Corners sit on the last pixel index; for a 640x480 picture they are (0,0), (639,0), (639,479),
  // (0,479).
  const double right = image->width - 1.0;
  const double bottom = image->height - 1.0;
  return vl::quad2<double>({0.0, 0.0}, {right, 0.0}, {right, bottom}, {0.0, bottom});
}

std::unique_ptr<QuadDetector> DummyQuadDetector::Create(
    const vl::yajl::Node& /*node*/, const vl::utils::FilePath& /*folder*/) const {
  return std::make_unique<DummyQuadDetector>();
}

std::string DummyTypeDetector::DetectType(const RaxImg* /*image*/,
                                          const vl::quad2<double>& /*quad*/, double* score) {
  // The picture and quadrangle are not checked, so this answers even for a null image.
  if (score != nullptr) *score = 1.0;
  return doc_type_;
}

std::unique_ptr<TypeDetector> DummyTypeDetector::Create(
    const vl::yajl::Node& node, const vl::utils::FilePath& /*folder*/) const {
  std::string doc_type;
  // The IsString test avoids the node's throw. The matcher then looks up a descriptor under the
  // empty type.
  if (node["doc_type"].IsString()) doc_type = node["doc_type"].GetString();
  return std::make_unique<DummyTypeDetector>(doc_type);
}

}  // namespace tpl
}  // namespace vl
