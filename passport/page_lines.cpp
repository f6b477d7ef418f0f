/*
 * Holds the line helpers shared by the two data-page recognisers. PrepareLine chains
 * ScaledLineHeight, CutLine and Straighten to produce a normalised line image. MeasureSlant runs
 * CutLine alone and feeds the obliqueness detector. ReadCells maps each cell back to zone
 * coordinates through the returned scale and the line's origin, and MapRects carries zone
 * rectangles onto the snapshot's quadrangle. No state lives between calls.
 */
#include "passport/page_lines.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "foundation/geo/plane_transform.h"
#include "image/resample/resample.h"
#include "matching/feature_matcher.h"

namespace psp {
namespace detail {

int ScaledLineHeight(int height, int zone_height, int target) {
  if (height <= 0 || zone_height <= 0) return 0;
  // Halves away from zero, in integers: the product is exact.
  const int64_t numerator = static_cast<int64_t>(height) * target;
  // Doubling both sides rounds without floating point, and the 64-bit product cannot overflow:
  // height 3, target 4, zone 8 gives (24 + 8) / 16 = 2, the rounded 1.5.
  return static_cast<int>((2 * numerator + zone_height) / (2 * static_cast<int64_t>(zone_height)));
}

int CutLine(RaxImg& line, double& scale, const RaxImg& red, const TplRecognizer& tpl,
            int doc_index, const vl::rect2<int>& rect, int zone_height, int target) {
  const int e = ScaledLineHeight(rect.height, zone_height, target);
  if (e <= 0 || rect.width <= 0) return 0;
  // Keeps the rectangle's aspect ratio at the new height: 300x40 with e = 80 gives 600 columns.
  // Truncation can reach 0 for a very thin rectangle, hence the check below.
  const int64_t width = static_cast<int64_t>(rect.width) * e / rect.height;
  if (width <= 0 || width > INT32_MAX) return 0;
  int status = CloneResizedRaxImagePrototype(&line, &red, static_cast<int>(width), e);
  if (status < 0) return status;
  // With that example, scale = 40 / 80 = 0.5. ReadCells uses it to take cell rectangles back to
  // zone size.
  scale = static_cast<double>(rect.height) / e;
  // The image allocated above is the destination. Freeing it on failure means a negative status
  // never leaves an image for the caller.
  status = tpl.GetZoneRegionImage(&line, rect, "data", &red, doc_index);
  if (status < 0) {
    FreeRaxImage(&line);
    return status;
  }
  return 0;
}

namespace {

int Shear(RaxImg& line, double k, bool vertical) {
  RaxImg sheared{};
  int status = CloneRaxImagePrototype(&sheared, &line);
  if (status < 0) return status;
  const uint8_t background = 255;
  // The shear writes from `line` into the clone. The swap then gives `line` the result and frees
  // the old pixels, so on failure `line` is left untouched.
  status = ShearImage(&sheared, &line, k, vertical ? 1 : 0, &background, QO_PIXEL);
  if (status < 0) {
    FreeRaxImage(&sheared);
    return status;
  }
  std::swap(line, sheared);
  FreeRaxImage(&sheared);
  return 0;
}

}  // namespace

int Straighten(RaxImg& line, double angle, const vl::ocr::LineObliqueness& slant) {
  // The rotation is undone before the slant, and only a slant of type 1 is applied. Both shears
  // are negated to cancel the measured angles.
  if (angle != 0.0) {
    const int status = Shear(line, -angle, true);
    if (status < 0) return status;
  }
  if (slant.type == 1) {
    const int status = Shear(line, -slant.angle, false);
    if (status < 0) return status;
  }
  return 0;
}

void MeasureSlant(vl::ocr::ObliquenessDetector& detector, const std::string& group,
                  const std::string& field, const vsg::FieldData& record, const RaxImg& red,
                  const TplRecognizer& tpl, int doc_index, int zone_height, int target) {
  if (record.confidence == 0.0) return;
  RaxImg line{};
  RaxImgGuard guard(&line);
  double scale = 0.0;
  // The slant is measured on `record.rect`, whereas PrepareLine cuts `record.zone_rect`. The guard
  // frees the image on every return.
  if (CutLine(line, scale, red, tpl, doc_index, record.rect, zone_height, target) < 0) return;
  // The detector refuses images under 2 pixels either way.
  if (line.pScan0 == nullptr || line.width < 2 || line.height < 2) return;
  detector.ProcessField(group, field, line);
}

int ReadCells(vl::ocr::OcrString& out, std::vector<vl::rect2<int>>& chars,
              const vl::ocr::OcrString& cells, const RaxImg& line,
              const vl::ocr::OcrEngine& engine, double scale, const vl::pnt2<int>& origin) {
  for (const vl::ocr::OcrCell& found : cells.cells) {
    const vl::rect2<int>& r = found.rect;
    RaxImg view{};
    const int status = GetRaxImageRegion(&view, &line, r.x, r.y, r.width, r.height);
    if (status < 0) return status;
    vl::ocr::OcrCell cell(r, std::vector<vl::ocr::OcrCellVariant>());
    // A lone variant at exactly 1.0 is taken as settled, which saves an engine call.
    if (found.variants.size() == 1 && found.variants[0].confidence == 1.0) {
      cell.variants = found.variants;
    } else {
      try {
        cell.variants = engine.RecognizeCell(&view).variants;
      } catch (const std::exception&) {
        cell.variants.clear();
      }
    }
    vl::rect2<int> back = vl::matcher::ScaleRect(r, scale);
    back.x += origin.x;
    back.y += origin.y;
    // The rectangle is recorded even when the cell ends up without variants. `chars` can therefore
    // hold more entries than the cells added to `out`.
    chars.push_back(back);
    if (!cell.variants.empty()) out.push_back(cell.SortedCopy());
  }
  return 0;
}

bool KeepDigits(vl::ocr::OcrString& kept, const vl::ocr::OcrString& text, size_t keep,
                size_t length, const std::vector<size_t>& positions) {
  // `positions` must index within `length`, since the cells are read unchecked. A date read as 10
  // cells with separators at 2 and 5 could keep positions 0,1,3,4,6,7,8,9 for 8 digits. A missing
  // flag becomes 0.
  if (text.cells.size() == keep) {
    kept = text;
    return true;
  }
  if (text.cells.size() != length) return false;
  kept = vl::ocr::OcrString();
  kept.attributes = text.attributes;
  for (size_t p : positions) {
    kept.cells.push_back(text.cells[p]);
    kept.flags.push_back(p < text.flags.size() ? text.flags[p] : 0);
  }
  return true;
}

void MapRects(std::vector<vl::quad2<double>>& out, const std::vector<vl::rect2<int>>& rects,
              int width, int height, const vl::quad2<double>& quadrangle) {
  if (rects.empty()) return;
  const double right = width - 1;
  const double bottom = height - 1;
  // The image's corner pixels (width-1, height-1) are mapped onto the quadrangle's four corners by
  // one projective transform.
  const std::vector<vl::pnt2<double>> from = {{0, 0}, {right, 0}, {right, bottom}, {0, bottom}};
  const std::vector<vl::pnt2<double>> to = {quadrangle[0], quadrangle[1], quadrangle[2],
                                            quadrangle[3]};
  const std::unique_ptr<vl::geo::PlaneTransform> transform(
      vl::geo::CreatePlaneTransform("projective", from, to));
  for (const vl::rect2<int>& r : rects)
    out.push_back(transform->TransformRect(vl::rect2<double>(r.x, r.y, r.width, r.height)));
}

int PrepareLine(RaxImg& line, double& scale, const vsg::FieldData& record,
                std::vector<vl::rect2<int>>& lines, const RaxImg& red, const TplRecognizer& tpl,
                int doc_index, int zone_height, int target,
                const vl::ocr::LineObliqueness& slant) {
  if (record.confidence == 0.0) return 0;
  // A line without height, or a zone without one, has no scale: skipped.
  if (ScaledLineHeight(record.zone_rect.height, zone_height, target) <= 0) return 0;
  // The rectangle is recorded before the cut, so a line whose cut or straightening fails still
  // counts in `lines`.
  lines.push_back(record.rect);
  int status = CutLine(line, scale, red, tpl, doc_index, record.zone_rect, zone_height, target);
  if (status < 0) return status;
  if (line.pScan0 == nullptr) return 0;
  status = Straighten(line, record.angle, slant);
  return status < 0 ? status : 1;
}

}  // namespace detail
}  // namespace psp
