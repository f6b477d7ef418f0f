/*
 * Carries out MergeImage for every element type except one-bit images, which go to MergeBitImages.
 * MergeImage first tries to rewrite all three descriptors as single rows and combine them in one
 * pass. If that rewriting refuses, it runs row by row on the caller's own descriptors. The row
 * path picks the form of the second operand (a single value, a per-channel pixel or a full image)
 * and hands each row to MergeRow<T>, which does the element arithmetic.
 */
#include "image/arith/merge.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "image/core/detail/element_types.h"
#include "image/arith/detail/merge_kernels.h"

namespace rax {
namespace merge {
namespace detail {

namespace {

// Gap-free for the one-row rewriting: solid, and never a one-bit image of
// several rows (its rows start at bytes, so bits do not run on).
bool IsGapFree(const RaxImg* img) {
  // A single row has no gaps between rows to skip, so any image of height 0 or 1 passes.
  if (img->height <= 1) return true;
  if (GetRaxImageType(img) == TYP_UINT1) return false;
  // A negative stride places row y+1 before row y in memory, so the rows would not form one
  // forward run.
  return AssureRaxImageIsSolid(img) == 0 && img->stride >= 0;
}

// The per-channel pixel form: the pixel's channels repeated along one row,
// so that the row kernel serves it without a channel index.
template <class T>
RaxErr MergeImageWithPixel(RaxImg* dst, const RaxImg* src1, const void* values, int op) {
  if (!dst || !src1 || !values) return BAD_ARGS;
  if (dst->width <= 0 || dst->height <= 0 || dst->channels <= 0) return BAD_ARGS;
  if (CompareRaxImagePrototypes(dst, src1) != 0) return BAD_ARGS;
  const int64_t channels = dst->channels;
  const int64_t n = static_cast<int64_t>(dst->width) * channels;
  const int64_t pixelBytes = channels * static_cast<int64_t>(sizeof(T));
  // One buffer row of width * channels elements holds the pixel repeated: with 3 channels and
  // width 2 it reads p0 p1 p2 p0 p1 p2. The unique_ptr frees it on every return.
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[static_cast<size_t>(n * sizeof(T))]);
  if (!row) return NO_MEMORY;
  for (int64_t x = 0; x < dst->width; ++x) std::memcpy(row.get() + x * pixelBytes, values, pixelBytes);
  if (!HasUsableRows(dst) || !HasUsableRows(src1)) return INTERNAL_ERROR;
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;
  for (int y = 0; y < dst->height; ++y) {
    const RaxErr rc = MergeRow<T>(dst->pScan0 + static_cast<int64_t>(y) * dst->stride,
                                  src1->pScan0 + static_cast<int64_t>(y) * src1->stride,
                                  row.get(), n, op);
    if (rc < 0) return rc;
  }
  return NO_ERRORS;
}

template <class T>
RaxErr MergeTypedImage(RaxImg* dst, const RaxImg* src1, const RaxImg* src2, int op) {
  if (!dst || !src1 || !src2) return BAD_ARGS;
  // A 1 x 1 second operand of dst's element type is a constant; any other
  // (an invalid one included) goes on as an image.
  if (AssureRaxImageIsValid(src2) == 0 && src2->width == 1 && src2->height == 1 &&
      src2->depth == dst->depth && src2->valueKind == dst->valueKind) {
    // A one-channel constant is taken here even when dst has several channels, so it applies to
    // every channel of every pixel.
    if (src2->channels == 1) return MergeImageWithValue<T>(dst, src1, src2->pScan0, op);
    if (src2->channels == dst->channels)
      return MergeImageWithPixel<T>(dst, src1, src2->pScan0, op);
  }
  // Reached for full images and for 1 x 1 second operands of another type or channel count, which
  // must then agree with dst like any other image.
  if (dst->width <= 0 || dst->height <= 0 || dst->channels <= 0) return BAD_ARGS;
  if (CompareRaxImagePrototypes(dst, src1) != 0) return BAD_ARGS;
  if (CompareRaxImagePrototypes(dst, src2) != 0) return BAD_ARGS;
  if (!HasUsableRows(dst) || !HasUsableRows(src1) || !HasUsableRows(src2)) return INTERNAL_ERROR;
  // The code check follows the row checks, and all of them come before the first row is written.
  const RaxErr code = MergeCodeStatus<T>(op, false);
  if (code < 0) return code;
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;
  const int64_t n = static_cast<int64_t>(dst->width) * dst->channels;
  for (int y = 0; y < dst->height; ++y) {
    const RaxErr rc = MergeRow<T>(dst->pScan0 + static_cast<int64_t>(y) * dst->stride,
                                  src1->pScan0 + static_cast<int64_t>(y) * src1->stride,
                                  src2->pScan0 + static_cast<int64_t>(y) * src2->stride, n, op);
    // Stops at the first row whose kernel reports an error.
    if (rc < 0) return rc;
  }
  return NO_ERRORS;
}

// Everything after the one-row rewriting.
RaxErr MergeImageRows(RaxImg* dst, const RaxImg* src1, const RaxImg* src2, int op) {
  if (!dst) return BAD_ARGS;
  const int type = GetRaxImageType(dst);
  if (type < 0) return BAD_ARGS;
  if (type == TYP_UINT1) return MergeBitImages(dst, src1, src2, op);
  if (type == TYP_REAL16) return NOT_IMPLEMENTED;
  return DispatchNumericElementType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return MergeTypedImage<T>(dst, src1, src2, op);
  });
}

}  // namespace

RaxErr MergeSolidImages(RaxImg* dst, const RaxImg* src1, const RaxImg* src2, int op) {
  if (!dst || !src1 || !src2) return BAD_ARGS;
  // When every image is already a single row there is nothing to rewrite; the negative result
  // sends MergeImage to the row path.
  if (dst->height <= 1 && src1->height <= 1 && src2->height <= 1) return BAD_ARGS;
  if (!IsGapFree(dst) || !IsGapFree(src1) || !IsGapFree(src2)) return BAD_ARGS;
  // Works on copies, so the caller's descriptors keep their shape.
  RaxImg d = *dst, a = *src1, b = *src2;
  for (RaxImg* img : {&d, &a, &b}) {
    // Example: a 640 x 480 image becomes one row of 307200 pixels. Counts above the int32 range
    // are refused rather than truncated.
    const int64_t pixels = static_cast<int64_t>(img->width) * img->height;
    if (pixels > std::numeric_limits<int32_t>::max()) return BAD_ARGS;
    img->width = static_cast<int32_t>(pixels);
    img->height = 1;
  }
  return MergeImageRows(&d, &a, &b, op);
}

}  // namespace detail
}  // namespace merge
}  // namespace rax

RaxErr MergeImage(RaxImg* dst, const RaxImg* src1, const RaxImg* src2, int op) {
  using namespace rax::merge::detail;
  const RaxErr rc = MergeSolidImages(dst, src1, src2, op);
  // Any non-negative result of the one-row attempt is final. A negative one, including a refusal
  // by the gap check, runs the same call again on the original shapes.
  if (rc >= 0) return rc;
  return MergeImageRows(dst, src1, src2, op);
}
