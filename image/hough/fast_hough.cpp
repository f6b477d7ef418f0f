// The fast Hough transform over a range of orientations: the source is
// extended with zeros (so that lines wrapping around pick up nothing), each
// 45-degree part is computed by FastHoughTransformQuadrant into its rows of
// the result, flipped where its slopes run the other way, and centred.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "image/core/layout.h"
#include "image/hough/hough.h"

namespace {

enum Part { kPart315_0, kPart0_45, kPart45_90, kPart90_135, kPartCtrHor, kPartCtrVer };

struct PartPlan {
  bool lowerExtension;  // the part crosses columns
  bool byRows;
  bool direction;
  double skew;
  bool reversed;
};

PartPlan PlanOf(Part part) {
  switch (part) {
    case kPart0_45: return {false, true, true, 0.0, false};
    case kPart45_90: return {true, false, false, 0.0, true};
    case kPart90_135: return {true, false, true, 0.0, false};
    case kPart315_0: return {false, true, false, 0.0, true};
    case kPartCtrHor: return {true, false, true, 0.5, false};
    default: return {false, true, false, 0.5, true};  // kPartCtrVer
  }
}

int64_t PartRows(Part part, int64_t w, int64_t h) {
  return PlanOf(part).lowerExtension ? w : h;
}

// Rotation that centres row t of a part: afterwards the lines of one column
// meet near the middle row (or column) of the source.
int64_t CentreShift(Part part, int64_t t, int64_t w, int64_t h) {
  switch (part) {
    case kPart0_45: return (h - t) / 2;
    case kPart45_90: return t / 2;
    case kPart90_135: case kPartCtrHor: return (w - 1 + t) / 2;
    default: return (2 * h - 1 - t) / 2;  // kPart315_0, kPartCtrVer
  }
}

// The source with zeros beyond it: W + H columns (right) or W + H rows
// (lower), in the source's element type.
RaxErr FHTPadSource(RaxImg* out, const RaxImg* src, bool lower) {
  const int32_t w = src->width, h = src->height;
  RaxErr rc = NewRaxImagePrototype(out, lower ? w : w + h, lower ? w + h : h, src->channels,
                                   GetRaxImageType(src), src->memorySpace, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = ZeroRaxImage(out);
  if (rc < 0) return rc;
  RaxImg body{};
  rc = GetRaxImageRegion(&body, out, 0, 0, w, h);
  if (rc < 0) return rc;
  return CopyRaxImage(&body, src);
}

// The rows of one part as a view of the Hough image.
RaxErr FHTPartRegion(RaxImg* view, const RaxImg* hough, int64_t firstRow, int64_t rows,
                     int64_t width) {
  if (hough->width < width || firstRow + rows > hough->height) return BAD_ARGS;
  if (rows <= 0 || width <= 0) return INTERNAL_ERROR;
  return GetRaxImageRegion(view, hough, 0, static_cast<int>(firstRow), static_cast<int>(width),
                           static_cast<int>(rows));
}

// Rotates every row t of the view right by shift(t) positions, through one
// row buffer.
RaxErr FHTCenterRows(const RaxImg* view, Part part, int64_t w, int64_t h, uint8_t* buffer) {
  const int64_t m = view->width;
  const int64_t pb = static_cast<int64_t>(view->channels) * view->depth;
  for (int64_t t = 0; t < view->height; ++t) {
    const int64_t c = CentreShift(part, t, w, h) % m;
    if (c == 0) continue;
    uint8_t* row = view->pScan0 + t * view->stride;
    std::memcpy(buffer, row + (m - c) * pb, static_cast<size_t>(c * pb));
    std::memcpy(buffer + c * pb, row, static_cast<size_t>((m - c) * pb));
    std::memcpy(row, buffer, static_cast<size_t>(m * pb));
  }
  return NO_ERRORS;
}

int64_t RangeHeight(int range, int64_t w, int64_t h) {
  switch (range) {
    case ARO_0_45: case ARO_315_0: case ARO_CTR_VER: return h;
    case ARO_45_90: case ARO_90_135: case ARO_CTR_HOR: return w;
    case ARO_315_45: return 2 * h - 1;
    case ARO_45_135: return 2 * w - 1;
    default: return 2 * (w + h) - 3;  // ARO_315_135
  }
}

}  // namespace

RaxErr CloneFHTRaxImagePrototype(RaxImg* dst, const RaxImg* src, int type, int range,
                                 int allocate) {
  if (!src) return BAD_ARGS;
  if (type < TYP_UINT1 || type > TYP_REAL64) return BAD_ARGS;
  if (range < ARO_0_45 || range > ARO_CTR_VER) return BAD_ARGS;
  const int64_t w = src->width, h = src->height;
  const int64_t width = w + h, height = RangeHeight(range, w, h);
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) return BAD_ARGS;
  if (!dst || dst->pScan0) return BAD_ARGS;
  RaxErr rc = CloneRetypedRaxImagePrototype(dst, src, type, AO_EMPTY);
  if (rc < 0) return rc;
  dst->width = static_cast<int32_t>(width);
  dst->height = static_cast<int32_t>(height);
  dst->stride = 0;
  if (allocate == 1) return AllocRaxImage(dst, 16);
  return NO_ERRORS;
}

RaxErr FastHoughTransform(RaxImg* dst, const RaxImg* src, int range, int op, int centred) {
  if (!src || !dst || !src->pScan0 || !dst->pScan0) return BAD_ARGS;
  if (src->width <= 0 || src->height <= 0) return BAD_ARGS;
  if (src->depth < 0 || src->channels < 1) return BAD_ARGS;
  if (src->depth == 0) return NOT_IMPLEMENTED;
  RaxImg prototype{};
  RaxErr rc = CloneFHTRaxImagePrototype(&prototype, src, GetRaxImageType(dst), range, 0);
  if (rc < 0) return rc;
  if (CompareRaxImagePrototypes(dst, &prototype) != 0) return BAD_ARGS;

  const int64_t w = src->width, h = src->height, m = w + h;
  const int64_t rowBytes = m * dst->channels * static_cast<int64_t>(dst->depth);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes)]);
  if (!buffer) return NO_MEMORY;

  // The parts of the range, top to bottom; consecutive parts share a row.
  Part parts[4];
  int count = 0;
  switch (range) {
    case ARO_0_45: parts[count++] = kPart0_45; break;
    case ARO_45_90: parts[count++] = kPart45_90; break;
    case ARO_90_135: parts[count++] = kPart90_135; break;
    case ARO_315_0: parts[count++] = kPart315_0; break;
    case ARO_CTR_HOR: parts[count++] = kPartCtrHor; break;
    case ARO_CTR_VER: parts[count++] = kPartCtrVer; break;
    case ARO_315_45: parts[count++] = kPart315_0; parts[count++] = kPart0_45; break;
    case ARO_45_135: parts[count++] = kPart45_90; parts[count++] = kPart90_135; break;
    default:
      parts[count++] = kPart315_0;
      parts[count++] = kPart0_45;
      parts[count++] = kPart45_90;
      parts[count++] = kPart90_135;
      break;
  }

  RaxImg padded{};
  RaxImgGuard paddedGuard(&padded);
  bool paddedLower = false;
  int64_t firstRow = 0;
  for (int p = 0; p < count; ++p) {
    const Part part = parts[p];
    const PartPlan plan = PlanOf(part);
    if (!padded.pScan0 || paddedLower != plan.lowerExtension) {
      rc = FreeRaxImage(&padded);
      if (rc < 0) return rc;
      rc = FHTPadSource(&padded, src, plan.lowerExtension);
      if (rc < 0) return rc;
      paddedLower = plan.lowerExtension;
    }
    const int64_t rows = PartRows(part, w, h);
    RaxImg view{};
    rc = FHTPartRegion(&view, dst, firstRow, rows, m);
    if (rc < 0) return rc;
    rc = FastHoughTransformQuadrant(&view, &padded, op, plan.byRows, plan.direction, plan.skew);
    if (rc < 0) return rc;
    if (plan.reversed) {
      rc = FlipRaxImage(&view, &view, 0);
      if (rc < 0) return rc;
    }
    if (centred == 1) {
      rc = FHTCenterRows(&view, part, w, h, buffer.get());
      if (rc < 0) return rc;
    }
    firstRow += rows - 1;
  }
  return NO_ERRORS;
}
