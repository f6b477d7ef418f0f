/*
 * Cuts the zone pictures of one matched document out of a snapshot in one of two modes, chosen by
 * HasSize on each call. For a template with a size, the constructor builds a projective transform
 * from the template frame to the matched quadrangle, and bands are mapped and resampled through it
 * over a white background. For a (0, 0) template, it stores the document's bounding box instead,
 * and CropRectangles turns percent bands into the pixel rectangles that sizes, quadrangles and
 * copies all share.
 */
#include "docrec/roi_extractor.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "foundation/rax_err.h"
#include "foundation/rounding.h"
#include "image/warp/warp.h"

namespace zorvek_internal {

namespace {

// Used for box widths and heights formed in 64 bits, so the subtraction and the + 1 cannot
// overflow int before the result is brought back into range.
int HoldToInt(int64_t v) {
  return static_cast<int>(std::min<int64_t>(INT_MAX, std::max<int64_t>(INT_MIN, v)));
}

// One pixel laid out like a pixel of `img`, every byte 255: the warps fill
// whatever lies outside the snapshot with it.
std::vector<uint8_t> WhitePixel(const RaxImg* img) {
  // Bytes per pixel rounded up, never below one: 24 bits give 3 bytes, 1 bit gives 1.
  const int bits = GetRaxImagePixelBits(img);
  return std::vector<uint8_t>(static_cast<size_t>(std::max(1, (bits + 7) / 8)), 255);
}

[[noreturn]] void ThrowBadBandIndex(int band_index, const std::string& zone_name) {
  throw std::invalid_argument("Bad band index " + std::to_string(band_index) + " for zone " +
                              zone_name);
}

}  // namespace

int RoundToInt(double x) { return vl::utils::RoundToInt32(x); }

vl::quad2<double> GetBandQuadrangle(const ZoneBand& band) { return vl::tpl::BandToQuad(band); }

vl::rect2<int> GetBoundingRect(const vl::quad2<double>& points, int width, int height) {
  // The extremes start outside the image, so a point beyond the right edge never lowers min_x: x =
  // 150 in width 100 leaves min_x at 100, max_x 150 is clipped to 99, and the width is 99 - 100 +
  // 1 = 0.
  int min_x = width, min_y = height, max_x = -1, max_y = -1;
  for (const vl::pnt2<double>& p : points.points) {
    const int x = RoundToInt(p.x), y = RoundToInt(p.y);
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
  }
  const int x0 = std::max(min_x, 0), y0 = std::max(min_y, 0);
  const int64_t right = std::min<int64_t>(max_x, int64_t{width} - 1);
  const int64_t bottom = std::min<int64_t>(max_y, int64_t{height} - 1);
  // Inclusive box: corners (10.4, 5), (20.6, 5), (20.6, 30) and (10.4, 30) in a 100 x 100 image
  // round to x 10..21 and y 5..30, giving (10, 5, 12, 26).
  return vl::rect2<int>(x0, y0, HoldToInt(right - x0 + 1), HoldToInt(bottom - y0 + 1));
}

RoiExtractor::RoiExtractor(const std::unique_ptr<DocumentTemplate>& tpl,
                           const FindQuadResult& match, int snapshot_width, int snapshot_height)
    : template_(tpl),
      quad_(match.quad),
      snapshot_width_(snapshot_width),
      snapshot_height_(snapshot_height) {
  // Percent mode needs the box clipped to the snapshot; size mode maps the template's (width,
  // height) frame onto the matched quadrangle, so template pixels land in the snapshot.
  if (!HasSize()) {
    document_box_ = GetBoundingRect(quad_, snapshot_width_, snapshot_height_);
  } else {
    const ImageSize& size = template_->GetSize();
    transform_ = vl::geo::ProjectiveTransform(quad_, size.width, size.height, 0.0, 0.0);
  }
}

// Only a (0, 0) size selects percent mode; a template of size (0, 50) still goes the transform
// way.
bool RoiExtractor::HasSize() const {
  const ImageSize& size = template_->GetSize();
  return size.width != 0 || size.height != 0;
}

const DocumentZone& RoiExtractor::FindZone(const std::string& zone_name) const {
  if (!template_->HasZone(zone_name))
    throw std::runtime_error("RoiExtractor: no zone with name " + zone_name +
                             " in current template");
  return *template_->GetZone(zone_name);
}

std::vector<vl::rect2<int>> RoiExtractor::CropRectangles(const DocumentZone& zone) const {
  const int box_w = document_box_.width, box_h = document_box_.height;
  std::vector<vl::rect2<int>> rects;
  rects.reserve(zone.GetBands().size());
  for (const ZoneBand& band : zone.GetBands()) {
    // Boxing on a 100 x 100 grid clips percent coordinates to 0..99. Example: box 400 x 200 and a
    // band box (10, 20, 30, 40) give x 40, y 40, width min(120, 360) = 120 and height min(80, 160)
    // = 80.
    const vl::rect2<int> r = GetBoundingRect(GetBandQuadrangle(band), 100, 100);
    const int x = std::max(0, RoundToInt(r.x / 100.0 * box_w));
    const int y = std::max(0, RoundToInt(r.y / 100.0 * box_h));
    // Width and height are held to what remains of the box past x and y, so the region cut in
    // ZoneImage stays inside the document box.
    const int width = std::min(RoundToInt(r.width / 100.0 * box_w), box_w - x);
    const int height = std::min(RoundToInt(r.height / 100.0 * box_h), box_h - y);
    rects.emplace_back(x, y, width, height);
  }
  return rects;
}

std::vector<ImageSize> RoiExtractor::ZoneSizes(const std::string& zone_name) const {
  const DocumentZone& zone = *template_->GetZone(zone_name);
  std::vector<ImageSize> sizes;
  if (HasSize()) {
    for (const ZoneBand& band : zone.GetBands()) {
      const std::pair<int, int> size = vl::tpl::GetBandSize(band);
      sizes.push_back(ImageSize{size.first, size.second});
    }
  } else {
    // The crop rectangle is what ZoneImage cuts, so the picture the caller
    // allocates at this size always fits it.
    for (const vl::rect2<int>& r : CropRectangles(zone))
      sizes.push_back(ImageSize{r.width, r.height});
  }
  return sizes;
}

std::vector<vl::quad2<double>> RoiExtractor::ZoneQuadrangles(const std::string& zone_name) const {
  const DocumentZone& zone = FindZone(zone_name);
  std::vector<vl::quad2<double>> quads;
  if (HasSize()) {
    for (const ZoneBand& band : zone.GetBands())
      quads.push_back(transform_.TransformQuad(GetBandQuadrangle(band)));
  } else {
    // Percent bands become their crop rectangles in snapshot pixels.
    for (const vl::rect2<int>& r : CropRectangles(zone)) {
      // Offsetting by the box origin moves the rectangle into snapshot pixels: a box at (50, 60)
      // and a rectangle (40, 40, 120, 80) give corners (90, 100) to (210, 180).
      const double x0 = static_cast<double>(document_box_.x) + r.x;
      const double y0 = static_cast<double>(document_box_.y) + r.y;
      const double x1 = x0 + r.width, y1 = y0 + r.height;
      quads.emplace_back(vl::pnt2<double>(x0, y0), vl::pnt2<double>(x1, y0),
                         vl::pnt2<double>(x1, y1), vl::pnt2<double>(x0, y1));
    }
  }
  return quads;
}

std::vector<vl::rect2<int>> RoiExtractor::ZoneRectangles(const std::string& zone_name) const {
  return CropRectangles(FindZone(zone_name));
}

vl::geo::ProjectiveTransform RoiExtractor::BandTransform(const RaxImg* zone_image,
                                                         const std::string& zone_name,
                                                         const RaxImg* image,
                                                         int band_index) const {
  (void)image;
  // All quadrangles are built to pick one; the index is checked before zone_image, so a bad index
  // is reported ahead of a null image.
  const std::vector<vl::quad2<double>> quads = ZoneQuadrangles(zone_name);
  if (band_index < 0 || static_cast<size_t>(band_index) >= quads.size())
    ThrowBadBandIndex(band_index, zone_name);
  if (!zone_image) throw std::invalid_argument("Invalid argument for RoiExctractor::ZoneImage");
  return vl::geo::ProjectiveTransform(quads[band_index], zone_image->width, zone_image->height,
                                      0.0, 0.0);
}

void RoiExtractor::ZoneImage(RaxImg* zone_image, const std::string& zone_name,
                             const RaxImg* image, int band_index) const {
  RAX_CHECK(CompareRaxImagePixels(zone_image, image));
  if (!zone_image->pScan0 || !image->pScan0)
    throw std::invalid_argument("Invalid argument for RoiExctractor::ZoneImage");

  if (HasSize()) {
    const vl::geo::ProjectiveTransform tr = BandTransform(zone_image, zone_name, image, band_index);
    // The vector keeps the white pixel alive for the whole warp call, which reads it through
    // bg_pixel.
    const std::vector<uint8_t> background = WhitePixel(zone_image);
    const void* bg_pixel = background.data();
    RAX_CHECK(ProjectiveTransformImage(zone_image, image, tr.coeffs, bg_pixel, QO_SUBPIXEL));
    return;
  }

  const std::vector<vl::rect2<int>> rects = ZoneRectangles(zone_name);
  if (band_index < 0 || static_cast<size_t>(band_index) >= rects.size())
    ThrowBadBandIndex(band_index, zone_name);
  const vl::rect2<int>& r = rects[band_index];
  // The caller's image must be exactly the crop rectangle's size, as ZoneSizes reports it; no
  // scaling is done in this mode.
  if (r.width != zone_image->width || r.height != zone_image->height)
    throw std::runtime_error("Zone rects and zone image size mismatch");
  const vl::rect2<int> overall_rect(document_box_.x + r.x, document_box_.y + r.y, r.width,
                                    r.height);
  RaxImg cropped_zone{};
  RAX_CHECK(GetRaxImageRegion(&cropped_zone, image, overall_rect.x, overall_rect.y,
                              overall_rect.width, overall_rect.height));
  RAX_CHECK(CopyRaxImage(zone_image, &cropped_zone));
}

void RoiExtractor::FullImage(RaxImg* full_image, const RaxImg* image) const {
  RAX_CHECK(CompareRaxImagePixels(full_image, image));
  if (!full_image->pScan0 || !image->pScan0)
    throw std::invalid_argument("Invalid argument for RoiExctractor::FullImage");
  if (!HasSize())
    throw std::runtime_error("RoiExtractor::FullImage: non-implemented functionality");
  const vl::geo::ProjectiveTransform& tr = transform_;
  const std::vector<uint8_t> background = WhitePixel(full_image);
  const void* bg_pixel = background.data();
  RAX_CHECK(ProjectiveTransformImage(full_image, image, tr.coeffs, bg_pixel, QO_SUBPIXEL));
}

}  // namespace zorvek_internal
