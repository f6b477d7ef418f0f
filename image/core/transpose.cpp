// Transposition: one entry point over a family of kernels chosen by pixel
// size (detail/transpose_kernels.h).
#include "image/core/detail/transpose_kernels.h"
#include "image/core/layout.h"

RaxErr TransposeRaxImage(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src || AssureRaxImageIsValid(dst) != 0 || AssureRaxImageIsValid(src) != 0)
    return BAD_ARGS;
  RaxImg turned{};
  if (CloneTransposedRaxImagePrototype(&turned, dst, AO_EMPTY) != NO_ERRORS ||
      CompareRaxImagePrototypes(&turned, src) != 0)
    return BAD_ARGS;
  if (AssureRaxImageIsEmpty(src) == 0) return NO_ERRORS;
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;

  int code = OVERLAP_NEEDS_COPY;
  RaxErr rc = CheckRaxImageOverlap(&code, dst, src);
  if (rc != NO_ERRORS) return rc;

  // The kernels write each destination row long before they finish reading
  // the source, so any shared byte (a transposition in place included) means
  // reading a private copy.
  RaxImg copy{};
  RaxImgGuard guard(&copy);
  const RaxImg* from = src;
  if (code != OVERLAP_NONE) {
    rc = CloneRaxImagePrototype(&copy, src, AO_ALLOCATE);
    if (rc != NO_ERRORS) return rc;
    rc = CopyRaxImage(&copy, src);
    if (rc != NO_ERRORS) return rc;
    from = &copy;
  }
  rax::detail::RunTransposeKernel(dst->pScan0, dst->stride, from->pScan0, from->stride, from->width,
                                  from->height, GetRaxImagePixelBits(from));
  return NO_ERRORS;
}
