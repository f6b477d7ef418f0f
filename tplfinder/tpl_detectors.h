// The two plug-ins of the template matcher: a quadrangle detector says where
// the document lies in a picture, a type detector which document it is.
// Both are created by "type" from a registry; unlike the template finders,
// an unknown or missing detector is no error: the factories answer null and
// the matcher works without it.
//
// Registered detectors: "DummyQuadDetector" (the whole picture),
// "ObjedQuadDetector" (the object-detector search), "DummyTypeDetector" (a
// configured type), "ObjedTypeDetector" (object-detector votes). Detectors keep state between calls and serve one thread
// at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "objdetect/image_pool.h"
#include "tplfinder/objed_quad_finder.h"
#include "tplfinder/objed_typer.h"

namespace vl {
namespace tpl {

class QuadDetector {
 public:
  virtual ~QuadDetector() = default;
  // The registered name; the interface itself throws std::logic_error
  // "Attempt to call interface's Type(). \n".
  virtual std::string Type() const;
  // The document's corners in picture pixels. `angle` (in and out, degrees;
  // may be null) is a hint that a detector searching over angles may use
  // and update; `score` (may be null) receives the confidence. A score not
  // above 0, or four equal corners, mean that nothing was found.
  virtual vl::quad2<double> DetectQuad(const RaxImg* image, int* angle, double* score) = 0;
  // A new detector configured from its whole node (with its "type") and
  // the folder its files resolve against. Copies what it keeps.
  virtual std::unique_ptr<QuadDetector> Create(const vl::yajl::Node& node,
                                               const vl::utils::FilePath& folder) const = 0;
};

class TypeDetector {
 public:
  virtual ~TypeDetector() = default;
  virtual std::string Type() const;
  // The document's type ("" when unknown) given its quadrangle; `score`
  // (may be null) receives the confidence.
  virtual std::string DetectType(const RaxImg* image, const vl::quad2<double>& quad,
                                 double* score) = 0;
  virtual std::unique_ptr<TypeDetector> Create(const vl::yajl::Node& node,
                                               const vl::utils::FilePath& folder) const = 0;
};

// Name -> prototype. Created on first use with every detector of this
// module registered, so registration survives static linking; storing
// under a present name replaces the earlier prototype. Written before other
// threads use them, only read afterwards.
using QuadDetectorRegistry = std::map<std::string, std::unique_ptr<QuadDetector>>;
using TypeDetectorRegistry = std::map<std::string, std::unique_ptr<TypeDetector>>;
QuadDetectorRegistry& GetQuadDetectorRegistry();
TypeDetectorRegistry& GetTypeDetectorRegistry();

// Null for a node that is not an object (absent included) and for a "type"
// that is not registered; a missing or non-string "type" throws the node's
// std::invalid_argument "node not a string". Errors of the detector's own
// configuration pass through.
std::unique_ptr<QuadDetector> CreateQuadDetector(const vl::yajl::Node& node,
                                                 const vl::utils::FilePath& folder);
std::unique_ptr<TypeDetector> CreateTypeDetector(const vl::yajl::Node& node,
                                                 const vl::utils::FilePath& folder);

// The whole picture: (0, 0), (W - 1, 0), (W - 1, H - 1), (0, H - 1) with
// score 1.0; the hint is not touched. std::invalid_argument "Invalid input
// image" for a missing picture or one without pixels.
class DummyQuadDetector : public QuadDetector {
 public:
  std::string Type() const override { return "DummyQuadDetector"; }
  vl::quad2<double> DetectQuad(const RaxImg* image, int* angle, double* score) override;
  // Ignores the node and the folder.
  std::unique_ptr<QuadDetector> Create(const vl::yajl::Node& node,
                                       const vl::utils::FilePath& folder) const override;
};

// Answers its configured "doc_type" with score 1.0, looking at nothing.
class DummyTypeDetector : public TypeDetector {
 public:
  DummyTypeDetector() = default;
  explicit DummyTypeDetector(std::string doc_type) : doc_type_(std::move(doc_type)) {}
  std::string Type() const override { return "DummyTypeDetector"; }
  std::string DetectType(const RaxImg* image, const vl::quad2<double>& quad,
                         double* score) override;
  // A missing or non-string "doc_type" leaves the type empty (no error).
  std::unique_ptr<TypeDetector> Create(const vl::yajl::Node& node,
                                       const vl::utils::FilePath& folder) const override;

 private:
  std::string doc_type_;
};

// The object-detector quadrangle search of the "objed_quad_detector" finder,
// configured from the same keys, read from the detector's whole node. A
// classifier that does not load (or has another extension than "json" or
// "pb") is tolerated: such a detector finds nothing and leaves score and
// hint untouched. In the coarse-to-fine scan it tries the angles nearest
// the hint first, groups each round's windows afresh (the best scale's and
// those of every smaller scale scanned so far) and writes the angle of each
// accepted candidate through the hint; the ordinary scan ignores the hint.
class ObjedQuadDetector : public QuadDetector {
 public:
  // The prototype: defaults, no classifier, no pool, base sizes 0.
  ObjedQuadDetector();
  explicit ObjedQuadDetector(std::unique_ptr<vl::tplfinder::ObjedQuadDetectorResources> settings)
      : settings_(std::move(settings)) {}

  std::string Type() const override { return "ObjedQuadDetector"; }
  vl::quad2<double> DetectQuad(const RaxImg* image, int* angle, double* score) override;
  // std::invalid_argument "Data node does not contain required members" for
  // any reading failure but the classifier's.
  std::unique_ptr<QuadDetector> Create(const vl::yajl::Node& node,
                                       const vl::utils::FilePath& folder) const override;

  const vl::tplfinder::ObjedQuadDetectorResources& Settings() const { return *settings_; }

 private:
  std::unique_ptr<vl::tplfinder::ObjedQuadDetectorResources> settings_;
};

// Decides the type by the votes of object-detection classifiers, as the
// "objed_typer" finder votes on one frame, but without memory: each call
// answers for its own picture. Configured from "cl_list" (entries {"cl",
// "type"} as the typer's), its classifiers bound once to the detector's own
// pool, so one detector serves one thread at a time.
class ObjedTypeDetector : public TypeDetector {
 public:
  // The prototype: no pool, no classifiers.
  ObjedTypeDetector() = default;
  ~ObjedTypeDetector() override;
  ObjedTypeDetector(const ObjedTypeDetector&) = delete;
  ObjedTypeDetector& operator=(const ObjedTypeDetector&) = delete;

  std::string Type() const override { return "ObjedTypeDetector"; }
  // The type with the most votes on this picture (the first in name order
  // on ties, "" when none voted) and its count / 25 through `score`.
  // std::invalid_argument "Invalid input image" for a missing picture or one
  // without pixels; a quadrangle whose corners coincide (no document) gives
  // "" with score 0; the image errors of the vote are std::runtime_error.
  std::string DetectType(const RaxImg* image, const vl::quad2<double>& quad,
                         double* score) override;
  // Entries whose file has another extension or does not load, or whose
  // type is empty, are skipped. Every other failure, a missing or non-array
  // "cl_list" included, is std::invalid_argument "Data node does not contain
  // required members".
  std::unique_ptr<TypeDetector> Create(const vl::yajl::Node& node,
                                       const vl::utils::FilePath& folder) const override;

  size_t ClassifierCount() const { return classifiers_.size(); }

 private:
  objed::ImagePool* pool_ = nullptr;
  std::vector<vl::tplfinder::TypedClassifier> classifiers_;
};

}  // namespace tpl
}  // namespace vl
