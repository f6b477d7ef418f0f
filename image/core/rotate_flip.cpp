// Quarter turns and flips, built on the transposition and on views whose
// rows run the other way (pScan0 at the last row, stride negated), so that
// reversing the row order costs nothing.
#include "image/core/detail/transpose_kernels.h"
#include "image/core/layout.h"

namespace {

// The same memory read bottom row first; img must be valid and non-empty.
RaxImg ReversedRows(const RaxImg& img) {
  RaxImg view = img;
  view.pScan0 = img.pScan0 + static_cast<int64_t>(img.height - 1) * img.stride;
  view.stride = -img.stride;
  return view;
}

// Row y of img as a one-row image.
RaxImg RowOf(const RaxImg& img, int y) {
  RaxImg row = img;
  row.pScan0 = img.pScan0 + static_cast<int64_t>(y) * img.stride;
  row.height = 1;
  return row;
}

// Upside down in place: rows i and H - 1 - i are exchanged through one row
// of scratch memory.
RaxErr FlipRowsInPlace(RaxImg* img) {
  RaxImg scratch{};
  RaxImgGuard guard(&scratch);
  RaxErr rc = CloneResizedRaxImagePrototype(&scratch, img, img->width, 1, AO_ALLOCATE);
  if (rc != NO_ERRORS) return rc;
  for (int i = 0; i < img->height / 2; ++i) {
    RaxImg top = RowOf(*img, i), bottom = RowOf(*img, img->height - 1 - i);
    if ((rc = CopyRaxImage(&scratch, &top)) != NO_ERRORS) return rc;
    if ((rc = CopyRaxImage(&top, &bottom)) != NO_ERRORS) return rc;
    if ((rc = CopyRaxImage(&bottom, &scratch)) != NO_ERRORS) return rc;
  }
  return NO_ERRORS;
}

// Left and right exchanged, row by row. Reads a private copy unless rows
// may go first to last with no destination row overlapping its source row.
RaxErr MirrorRows(RaxImg* dst, const RaxImg* src, int overlap) {
  RaxImg copy{};
  RaxImgGuard guard(&copy);
  const RaxImg* from = src;
  if (overlap != OVERLAP_FORWARD_DISJOINT_ROWS && overlap != OVERLAP_NONE) {
    const RaxErr rc = CloneRaxImagePrototype(&copy, src, AO_ALLOCATE);
    if (rc != NO_ERRORS) return rc;
    if (CopyRaxImage(&copy, src) != NO_ERRORS) return INTERNAL_ERROR;
    from = &copy;
  }
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;
  const int bits = GetRaxImagePixelBits(from);
  for (int y = 0; y < dst->height; ++y)
    rax::detail::RunReverseRow(dst->pScan0 + static_cast<int64_t>(y) * dst->stride,
                               from->pScan0 + static_cast<int64_t>(y) * from->stride, dst->width,
                               bits);
  return NO_ERRORS;
}

}  // namespace

RaxErr RotateRaxImageBy90(RaxImg* dst, const RaxImg* src, int32_t quarterTurns) {
  const int k = (quarterTurns % 4 + 4) % 4;
  if (k == 0) return CopyRaxImage(dst, src);
  // Three turns are written through a view of the destination, so it is the
  // destination that must allow one.
  const RaxImg* viewed = k == 3 ? dst : src;
  if (!viewed || AssureRaxImageIsValid(viewed) != 0) return BAD_ARGS;
  if (AssureRaxImageIsEmpty(viewed) == 0) return INTERNAL_ERROR;
  if (k == 1) {
    const RaxImg up = ReversedRows(*src);
    return TransposeRaxImage(dst, &up);
  }
  if (k == 2) {
    const RaxImg up = ReversedRows(*src);
    return FlipRaxImage(dst, &up, 1);
  }
  RaxImg up = ReversedRows(*dst);
  return TransposeRaxImage(&up, src);
}

RaxErr CloneTurnedRaxImagePrototype(RaxImg* dst, const RaxImg* src, int32_t quarterTurns,
                                    int allocation) {
  return quarterTurns % 2 == 0 ? CloneRaxImagePrototype(dst, src, allocation)
                               : CloneTransposedRaxImagePrototype(dst, src, allocation);
}

RaxErr FlipRaxImage(RaxImg* dst, const RaxImg* src, int32_t mode) {
  if (mode == 2) return RotateRaxImageBy90(dst, src, 2);
  if (!dst || !src || AssureRaxImageIsValid(dst) != 0 || AssureRaxImageIsValid(src) != 0 ||
      CompareRaxImagePrototypes(dst, src) != 0)
    return BAD_ARGS;
  if (AssureRaxImageIsEmpty(dst) == 0) return NO_ERRORS;
  int code = OVERLAP_NEEDS_COPY;
  const RaxErr rc = CheckRaxImageOverlap(&code, dst, src);
  if (rc != NO_ERRORS) return rc;
  if (mode == 0) {
    if (code == OVERLAP_SAME) return FlipRowsInPlace(dst);
    const RaxImg up = ReversedRows(*src);
    return CopyRaxImage(dst, &up);
  }
  if (mode == 1) return MirrorRows(dst, src, code);
  return INTERNAL_ERROR;
}
