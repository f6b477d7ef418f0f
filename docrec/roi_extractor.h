// The region extractor: cuts the zones of one matched document out of a
// snapshot.
//
// A template with a size (width and height not both 0) has its bands in
// template pixels: the template frame is mapped onto the document quadrangle
// by a projective transform and band pictures are resampled through it
// (bilinear, background bytes 255). A template of size (0, 0) has its bands
// in percent of the document's bounding box in the snapshot: a band stands
// for its crop rectangle, the inclusive pixel box of its quadrangle scaled to
// the box, and its picture is a plain copy of that rectangle. Sizes,
// quadrangles and transforms of such a template all describe that rectangle
// in snapshot pixels, so a zone image allocated at ZoneSizes is always cut.
//
// Built per match; it refers to the template without owning it, so it must
// not outlive the document collection. No mutable state.
//
// Errors:
//   std::out_of_range "invalid map<K, T> key"      ZoneSizes of an unknown zone
//   std::runtime_error "RoiExtractor: no zone with name " + name + " in current template"
//                                                  the other zone operations
//   std::invalid_argument "Bad band index " + index + " for zone " + name
//   std::invalid_argument "Invalid argument for RoiExctractor::ZoneImage"
//                         (resp. "...::FullImage"): an image without pixels
//   std::runtime_error "RoiExtractor::FullImage: non-implemented functionality"
//                                                  FullImage of a (0, 0) template
//   std::runtime_error "Zone rects and zone image size mismatch"
//   the call-check error of a failing image-library call (different element
//   types or channel counts), and the projective transform's errors ("3
//   points lie on one line" for a document quadrangle that is not convex and
//   clockwise, std::invalid_argument for a zero width or height).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "docrec/document_model.h"
#include "foundation/geo/geometry.h"
#include "foundation/geo/projective_transform.h"
#include "image/core/rax_image.h"
#include "tplfinder/tplfinder.h"

namespace zorvek_internal {

// One match of the template finder; the extractor reads only its quadrangle.
using FindQuadResult = vl::tplfinder::TplFinderResult;

class RoiExtractor {
 public:
  // tpl: the owning pointer inside its Document (Document::GetTemplate).
  // A template with a size builds the template-to-snapshot transform here
  // and fails with its errors.
  RoiExtractor(const std::unique_ptr<DocumentTemplate>& tpl, const FindQuadResult& match,
               int snapshot_width, int snapshot_height);
  virtual ~RoiExtractor() = default;

  // One size per band, in band order: the band's length (trunc(length + 0.5))
  // and height; for a (0, 0) template the crop rectangle's size. A zone
  // without bands gives an empty list.
  virtual std::vector<ImageSize> ZoneSizes(const std::string& zone_name) const;
  // The transform from zone-image coordinates (only the zone image's width
  // and height are read) to snapshot coordinates for one band; `image` is not
  // read.
  virtual vl::geo::ProjectiveTransform BandTransform(const RaxImg* zone_image,
                                                     const std::string& zone_name,
                                                     const RaxImg* image, int band_index) const;
  // Fills the caller's zone image (allocated at ZoneSizes of the band, with
  // the snapshot's element type and channels) with the band's picture.
  virtual void ZoneImage(RaxImg* zone_image, const std::string& zone_name, const RaxImg* image,
                         int band_index) const;
  // Fills the caller's image, allocated at the template size, with the
  // document warped into the template frame. Templates with a size only.
  virtual void FullImage(RaxImg* full_image, const RaxImg* image) const;
  // One quadrangle per band, in snapshot pixels.
  virtual std::vector<vl::quad2<double>> ZoneQuadrangles(const std::string& zone_name) const;
  // One crop rectangle per band relative to the document box (a (0, 0)
  // template; a template with a size has an empty box and gets empty ones).
  virtual std::vector<vl::rect2<int>> ZoneRectangles(const std::string& zone_name) const;

  // The document's bounding box in the snapshot for a (0, 0) template,
  // (0, 0, 0, 0) otherwise.
  const vl::rect2<int>& DocumentBox() const { return document_box_; }

 private:
  bool HasSize() const;
  const DocumentZone& FindZone(const std::string& zone_name) const;
  std::vector<vl::rect2<int>> CropRectangles(const DocumentZone& zone) const;

  const std::unique_ptr<DocumentTemplate>& template_;
  vl::quad2<double> quad_;
  int snapshot_width_;
  int snapshot_height_;
  vl::rect2<int> document_box_;
  vl::geo::ProjectiveTransform transform_;
};

// The band's corners in its own coordinates: along the band from the start
// to the end point, across it starting on the side above a left-to-right
// band. A right-to-left band is thus turned by 180 degrees, and a band drawn
// downwards has its first side on the right.
vl::quad2<double> GetBandQuadrangle(const ZoneBand& band);

// The inclusive pixel box of the points (each rounded with RoundToInt),
// clipped to [0, width - 1] x [0, height - 1]. The extremes start at
// (width, height) and (-1, -1), so points that all lie beyond one side give
// a box of zero width or height there.
vl::rect2<int> GetBoundingRect(const vl::quad2<double>& points, int width, int height);

// Rounds half away from zero (0.49999999999999994, just below a half, gives
// 0); values beyond the int range are held to it, NaN gives 0.
int RoundToInt(double x);

}  // namespace zorvek_internal
