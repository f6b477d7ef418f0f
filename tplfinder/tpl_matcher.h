// The template matcher: finds one document template in a picture with a
// quadrangle detector and a type detector (tplfinder/tpl_detectors.h), then
// serves the template's geometry in picture coordinates until the next
// match: the document's type and quadrangle, the quadrangles of its named
// zones and of any template rectangle, and warps of the document, a zone or
// a rectangle into images of the caller's size.
//
// Configuration (the matcher's whole node):
//   "type"             "BasicTplMatcher"
//   "quad_detector"    a detector node; absent, not an object or unknown:
//                      none
//   "type_detector"    the same for the type
//   "doc_descriptors"  per document type (the member's name): "size"
//                      [width, height] and "zones", each {"name", "band":
//                      [x0, y0, x1, y1, height]} or {"name", "rect": [x, y,
//                      width, height]}
// Detector files resolve against the folder of the matcher's file.
//
// A matcher keeps the state of its last match and serves one thread at a
// time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/geo/projective_transform.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_types.h"
#include "tplfinder/tpl_detectors.h"

namespace vl {
namespace tpl {

// A zone in template pixels: the band of `height` whose centre line runs
// from (x0, y0) to (x1, y1), possibly oblique.
struct ZoneBand {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t height = 0;

  bool operator==(const ZoneBand& o) const {
    return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1 && height == o.height;
  }
};

// One document template.
struct DocDescriptor {
  int32_t width = 0;
  int32_t height = 0;
  std::map<std::string, ZoneBand> zones;
};

// The corners of a band, in the corner order of vl::quad2: with a =
// atan2(y0 - y1, x1 - x0) and d = height / 2, top-left (x0 - d sin a,
// y0 - d cos a), top-right (x1 - d sin a, y1 - d cos a), bottom-right
// (x1 + d sin a, y1 + d cos a), bottom-left (x0 + d sin a, y0 + d cos a).
vl::quad2<double> BandToQuad(const ZoneBand& band);

// The band's natural image size: its length rounded (trunc(length + 0.5))
// and its height.
std::pair<int, int> GetBandSize(const ZoneBand& band);

class TplMatcher {
 public:
  virtual ~TplMatcher() = default;
  // The registered name; the interface itself throws std::logic_error
  // "Attempt to call interface's Type(). \n".
  virtual std::string Type() const;

  // Matches the picture and returns a score >= 0, 0 when the template was
  // not found; adds one confidence entry to `info`. `angle` (may be null)
  // is the quadrangle detector's hint; a known quadrangle (non-null) or
  // type (non-empty) replaces detection and scores 1.
  virtual double Match(const RaxImg* image, int* angle, vl::ocr::ConfidenceInfo& info,
                       const vl::quad2<double>* known_quad, const std::string& known_type) = 0;
  // The same with a scratch record.
  virtual double Match(const RaxImg* image, int* angle, const vl::quad2<double>* known_quad,
                       const std::string& known_type) = 0;

  // Answers for the last match.
  virtual std::pair<int, int> GetTemplateSize() const = 0;
  virtual std::string GetDocType() const = 0;
  virtual std::vector<std::string> GetZoneNames() const = 0;
  virtual std::map<std::string, ZoneBand> GetZones() const = 0;
  virtual ZoneBand GetZoneBand(const std::string& name) const = 0;
  virtual vl::quad2<double> GetDocQuad() const = 0;
  virtual vl::quad2<double> GetZoneQuad(const std::string& name) const = 0;
  virtual vl::quad2<double> GetRectQuad(const vl::rect2<int>& rect) const = 0;

  // Fill the whole destination with the document, the zone or the template
  // rectangle cut out of the source. Return the warp's status, -1 when the
  // images do not qualify.
  virtual int WarpDocument(RaxImg* dst, const RaxImg* src) const = 0;
  virtual int WarpZone(RaxImg* dst, const std::string& name, const RaxImg* src) const = 0;
  virtual int WarpRect(RaxImg* dst, const vl::rect2<int>& rect, const RaxImg* src) const = 0;

  // A new matcher configured from its whole node; detector files resolve
  // against `folder`. Configuration errors pass through.
  virtual std::unique_ptr<TplMatcher> Create(const vl::yajl::Node& node,
                                             const vl::utils::FilePath& folder) const = 0;
};

class BasicTplMatcher : public TplMatcher {
 public:
  BasicTplMatcher() = default;

  std::string Type() const override { return "BasicTplMatcher"; }

  // 1. Forgets the last match (zero quadrangle, no type, empty descriptor,
  //    identity transform).
  // 2. The quadrangle: the known one with score 1, or the detector's; no
  //    detector, four equal corners or a score not above 0 fail.
  // 3. The type: the known one with score 1, or the detector's (none: "",
  //    score 0).
  // 4. A type without a descriptor fails.
  // 5. For a non-empty type and a quadrangle whose corners are not all
  //    equal, the descriptor is kept and the transform maps the template
  //    rectangle onto the quadrangle (its "3 points lie on one line" error
  //    passes through).
  // 6. Success adds ("TplMatcher", "BasicTplMatcher", s, s) and returns
  //    s = type score * quadrangle score; failure adds (…, 0, 0) and
  //    returns 0, keeping the quadrangle and type found so far. Detector
  //    errors pass through.
  double Match(const RaxImg* image, int* angle, vl::ocr::ConfidenceInfo& info,
               const vl::quad2<double>* known_quad, const std::string& known_type) override;
  double Match(const RaxImg* image, int* angle, const vl::quad2<double>* known_quad,
               const std::string& known_type) override;

  // (0, 0) without a matched descriptor.
  std::pair<int, int> GetTemplateSize() const override;
  std::string GetDocType() const override { return doc_type_; }
  // In key order.
  std::vector<std::string> GetZoneNames() const override;
  std::map<std::string, ZoneBand> GetZones() const override { return descriptor_.zones; }
  // All zeros for a zone the matched descriptor lacks.
  ZoneBand GetZoneBand(const std::string& name) const override;
  vl::quad2<double> GetDocQuad() const override { return doc_quad_; }
  // BandToQuad of the zone through the transform; all zeros for an unknown
  // zone.
  vl::quad2<double> GetZoneQuad(const std::string& name) const override;
  // The rectangle's first and last pixels, (x, y) to (x + w - 1, y + h - 1),
  // through the transform.
  vl::quad2<double> GetRectQuad(const vl::rect2<int>& rect) const override;

  // -1 unless both images have pixels, a size and the same depth, format
  // and channel count; BAD_ARGS, destination untouched, when the quadrangle
  // has four equal corners (an unknown zone, or a failed match), since no
  // transform exists for it. Otherwise the destination rectangle is mapped
  // onto the quadrangle and the source sampled bilinearly with a white
  // background; a quadrangle the transform refuses throws its
  // std::runtime_error.
  int WarpDocument(RaxImg* dst, const RaxImg* src) const override;
  int WarpZone(RaxImg* dst, const std::string& name, const RaxImg* src) const override;
  int WarpRect(RaxImg* dst, const vl::rect2<int>& rect, const RaxImg* src) const override;

  // Detectors first, then "doc_descriptors" (std::invalid_argument "non-
  // object nodes has no key-childs" when it is not an object); every
  // missing or mistyped element throws the node's error. A later duplicate
  // type or zone name replaces the earlier one.
  std::unique_ptr<TplMatcher> Create(const vl::yajl::Node& node,
                                     const vl::utils::FilePath& folder) const override;

 private:
  std::unique_ptr<QuadDetector> quad_detector_;
  std::unique_ptr<TypeDetector> type_detector_;
  std::map<std::string, DocDescriptor> doc_descriptors_;
  vl::quad2<double> doc_quad_;
  std::string doc_type_;
  DocDescriptor descriptor_;
  vl::geo::ProjectiveTransform transform_;
};

// Name -> prototype, created on first use with "BasicTplMatcher" registered;
// storing under a present name replaces the earlier prototype.
using TplMatcherRegistry = std::map<std::string, std::unique_ptr<TplMatcher>>;
TplMatcherRegistry& GetTplMatcherRegistry();

// Null for a node that is not an object or a "type" that is not
// registered; a missing or non-string "type" and configuration errors pass
// through.
std::unique_ptr<TplMatcher> CreateTplMatcherFromNode(const vl::yajl::Node& node,
                                                     const vl::utils::FilePath& folder);
// Reads and parses the file and creates the matcher with the file's folder.
// Never throws: any error gives null.
std::unique_ptr<TplMatcher> CreateTplMatcher(const vl::utils::FilePath& file);

}  // namespace tpl
}  // namespace vl
