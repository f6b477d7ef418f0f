// The fast Hough transform over a range of orientations: each 45-degree
// part is the quadrant transform of the source extended with zeros (so that
// lines wrapping around pick up nothing) into its rows of the result,
// flipped where its slopes run the other way, and centred; the quadrant's
// last level places the rows so.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/core/layout.h"
#include "image/hough/detail/fht_quadrant.h"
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

// The rows of one part as a view of the Hough image.
RaxErr FHTPartRegion(RaxImg* view, const RaxImg* hough, int64_t firstRow, int64_t rows,
                     int64_t width) {
  if (hough->width < width || firstRow + rows > hough->height) return BAD_ARGS;
  if (rows <= 0 || width <= 0) return INTERNAL_ERROR;
  return GetRaxImageRegion(view, hough, 0, static_cast<int>(firstRow), static_cast<int>(width),
                           static_cast<int>(rows));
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

namespace rax {
namespace hough {

RaxErr FastHoughTransformAt(RaxImg* dst, const RaxImg* src, int range, int op, int centred,
                            int maxLevel, int streamedLevels) {
  if (!src || !dst || !src->pScan0 || !dst->pScan0) return BAD_ARGS;
  if (src->width <= 0 || src->height <= 0) return BAD_ARGS;
  if (src->depth < 0 || src->channels < 1) return BAD_ARGS;
  if (src->depth == 0) return NOT_IMPLEMENTED;
  RaxImg prototype{};
  RaxErr rc = CloneFHTRaxImagePrototype(&prototype, src, GetRaxImageType(dst), range, 0);
  if (rc < 0) return rc;
  if (CompareRaxImagePrototypes(dst, &prototype) != 0) return BAD_ARGS;

  const int64_t w = src->width, h = src->height, m = w + h;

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

  // One second buffer for the levels of every part.
  int64_t maxRows = 0;
  for (int p = 0; p < count; ++p) maxRows = std::max(maxRows, PartRows(parts[p], w, h));
  RaxImg scratch{};
  RaxImgGuard scratchGuard(&scratch);
  rc = CloneRaxImagePrototype(&scratch, dst, AO_EMPTY);
  if (rc < 0) return rc;
  scratch.height = static_cast<int32_t>(maxRows);
  scratch.stride = 0;
  rc = AllocRaxImage(&scratch, 64);
  if (rc < 0) return rc;

  std::vector<int64_t> shifts;
  int64_t firstRow = 0;
  for (int p = 0; p < count; ++p) {
    const Part part = parts[p];
    const PartPlan plan = PlanOf(part);
    const int64_t rows = PartRows(part, w, h);
    RaxImg view{};
    rc = FHTPartRegion(&view, dst, firstRow, rows, m);
    if (rc < 0) return rc;
    RowPlacement placement;
    placement.reversed = plan.reversed;
    if (centred == 1) {
      shifts.resize(static_cast<size_t>(rows));
      for (int64_t t = 0; t < rows; ++t) shifts[static_cast<size_t>(t)] = CentreShift(part, t, w, h) % m;
      placement.shifts = shifts.data();
    }
    // The part's lines cross the source's rows (byRows) or its columns; the
    // loaded rows run on with zeros up to W + H positions.
    rc = TransformQuadrant(&view, src, op, plan.byRows, plan.direction, plan.skew, placement,
                           maxLevel, &scratch, streamedLevels);
    if (rc < 0) return rc;
    firstRow += rows - 1;
  }
  return NO_ERRORS;
}

}  // namespace hough
}  // namespace rax

RaxErr FastHoughTransform(RaxImg* dst, const RaxImg* src, int range, int op, int centred) {
  return rax::hough::FastHoughTransformAt(dst, src, range, op, centred, rax::kVectorAvx512);
}
