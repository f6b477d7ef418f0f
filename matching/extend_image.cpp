/*
 * Copies a picture into the interior of a larger image and fills the margins around it.
 * ExtendImage copies src into a region of dst first, then checks the border mode. For BO_CONSTANT,
 * FillRegion paints four rectangles with the given pixel. For the other modes, each interior row
 * first gets its side columns from interior pixels chosen by SourceIndex. Whole rows are then
 * copied above and below, so the corners follow the mode in both directions.
 */
#include "matching/extend_image.h"

#include <cstring>

namespace {

// Interior index of margin offset i (negative before the interior, >= n
// after it) for the three modes that copy interior pixels.
int64_t SourceIndex(int32_t border, int64_t i, int64_t n) {
  switch (border) {
    case BO_REPEAT:
      return i < 0 ? 0 : n - 1;
    case BO_SYMMETRIC: {
      // The double modulo keeps m in [0, 2n) for negative i, because % keeps the sign of i: with n
      // = 3, i = -1 gives m = 5 and index 0, and i = -2 gives m = 4 and index 1.
      const int64_t m = ((i % (2 * n)) + 2 * n) % (2 * n);
      return m < n ? m : 2 * n - 1 - m;
    }
    default:  // BO_CYCLIC
      return ((i % n) + n) % n;
  }
}

uint8_t* Row(const RaxImg* img, int64_t y) { return img->pScan0 + y * img->stride; }

RaxErr FillRegion(RaxImg* dst, int64_t x, int64_t y, int64_t width, int64_t height,
                  const void* value) {
  // A zero-width or zero-height strip, as with a zero margin, returns before any region is
  // requested.
  if (width == 0 || height == 0) return NO_ERRORS;
  RaxImg region{};
  const RaxErr rc = GetRaxImageRegion(&region, dst, static_cast<int>(x), static_cast<int>(y),
                                      static_cast<int>(width), static_cast<int>(height));
  if (rc < 0) return rc;
  return FillRaxImage(&region, value);
}

}  // namespace

RaxErr ExtendImage(RaxImg* dst, const RaxImg* src, int32_t left, int32_t top, int32_t border,
                   const void* value) {
  if (left < 0 || top < 0 || !dst || !src) return BAD_ARGS;
  const int64_t w = src->width, h = src->height;
  const int64_t W = dst->width, H = dst->height;

  RaxImg interior{};
  // The interior is copied before the mode checks, so unsupported modes still leave src in place.
  RaxErr rc = GetRaxImageRegion(&interior, dst, left, top, src->width, src->height);
  if (rc < 0) return rc;
  rc = CopyRaxImage(&interior, src);
  if (rc < 0) return rc;

  if (border == BO_IGNORE) return NOT_IMPLEMENTED;
  if (border == BO_VOID) return INTERNAL_ERROR;
  if (border < BO_IGNORE || border > BO_VOID) return NOT_SUPPORTED;

  const bool whole =
      W >= w + 2 * static_cast<int64_t>(left) && H >= h + 2 * static_cast<int64_t>(top);
  if (border == BO_CONSTANT) {
    if (!whole) return BAD_ARGS;
    if ((rc = FillRegion(dst, 0, top, left, h, value)) < 0) return rc;
    if ((rc = FillRegion(dst, left + w, top, left, h, value)) < 0) return rc;
    if ((rc = FillRegion(dst, 0, 0, W, top, value)) < 0) return rc;
    return FillRegion(dst, 0, top + h, W, top, value);
  }

  // Repeat fills up to dst's last column and row; the mirror and the tiling
  // write exactly the two margins, which must therefore fit.
  if (border != BO_REPEAT && !whole) return BAD_ARGS;
  const int64_t right_end = border == BO_REPEAT ? W : left + w + left;
  const int64_t bottom_end = border == BO_REPEAT ? H : top + h + top;
  if (W == 0 || H == 0 || (left == 0 && top == 0 && right_end == left + w && bottom_end == top + h))
    return NO_ERRORS;
  if (w == 0 || h == 0) return BAD_ARGS;  // nothing to extend from

  const int element = GetRaxTypeElementSize(GetRaxImageType(dst));
  // When pixel is 0 the side columns are skipped, but whole rows are still copied below.
  const int64_t pixel = static_cast<int64_t>(element) * dst->channels;  // 0 for one-bit pixels
  if (pixel > 0) {
    for (int64_t j = 0; j < h; ++j) {
      uint8_t* row = Row(dst, top + j);
      for (int64_t X = 0; X < left; ++X)
        std::memcpy(row + X * pixel, row + (left + SourceIndex(border, X - left, w)) * pixel,
                    pixel);
      for (int64_t X = left + w; X < right_end; ++X)
        std::memcpy(row + X * pixel, row + (left + SourceIndex(border, X - left, w)) * pixel,
                    pixel);
    }
  }
  const int line = GetRaxImageLineSize(dst);
  // The source rows already hold their filled side columns, so the corners are filled by this
  // copy.
  for (int64_t Y = 0; Y < top; ++Y)
    std::memcpy(Row(dst, Y), Row(dst, top + SourceIndex(border, Y - top, h)), line);
  for (int64_t Y = top + h; Y < bottom_end; ++Y)
    std::memcpy(Row(dst, Y), Row(dst, top + SourceIndex(border, Y - top, h)), line);
  return NO_ERRORS;
}
