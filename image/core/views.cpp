// Row access with border modes, and the views: regions, row slices and the
// unrolled shapes. Views never allocate.
#include "image/core/detail/descriptor_math.h"
#include "image/core/rax_image.h"

using namespace rax::detail;

namespace {

// Remainder of the division truncated toward zero, made non-negative.
int64_t PositiveMod(int64_t y, int64_t n) { return ((y % n) + n) % n; }

// Maps a row outside 0..height-1 to the row read under the border mode; under BO_SYMMETRIC, height
// 3 and y = -1 give m = 5 and row 0, y = 3 gives m = 3 and row 2, so the edge row repeats.
int64_t BorderRow(int64_t y, int64_t height, int border) {
  switch (border) {
    case BO_REPEAT:
      return y < 0 ? 0 : height - 1;
    case BO_SYMMETRIC: {
      const int64_t period = 2 * height;
      const int64_t m = PositiveMod(y, period);
      return m < period - 1 - m ? m : period - 1 - m;
    }
    case BO_CYCLIC:
      return PositiveMod(y, height);
    default:
      // Other codes leave y unchanged, so the row address lies outside the image.
      return y;
  }
}

bool DestinationAccepted(const RaxImg* dst, int flags) {
  // A destination that already holds a buffer is refused unless RO_REUSE_CONTAINER is set.
  return dst && (!dst->pScan0 || (flags & RO_REUSE_CONTAINER));
}

}  // namespace

uint8_t* _GetRaxImageLine(const RaxImg* img, int y, int border, uint8_t* constant_row) {
  if (!Valid(img)) return nullptr;
  if (IsEmpty(*img)) {
    // Under BO_IGNORE an empty image with a buffer still yields a row address.
    if (border == BO_IGNORE) return img->pScan0 ? RowAddress(*img, y) : nullptr;
    return border == BO_CONSTANT ? constant_row : nullptr;
  }
  if (y >= 0 && y < img->height) return RowAddress(*img, y);
  if (border == BO_CONSTANT) return constant_row;
  if (border == BO_VOID) return nullptr;
  return RowAddress(*img, BorderRow(y, img->height, border));
}

RaxErr GetRaxImageRegion(RaxImg* dst, const RaxImg* src_in, int x, int y, int width, int height,
                         int flags) {
  if (!Valid(src_in) || !DestinationAccepted(dst, flags) || width < 0 || height < 0)
    return BAD_ARGS;
  // Copied first because dst may alias src_in, and *dst is overwritten before src is read again.
  const RaxImg src = *src_in;  // dst may be the source itself
  if (!(flags & RO_IGNORE_BOUNDS)) {
    // Sums in 64 bits so that x + width cannot overflow int.
    if (x < 0 || y < 0 || int64_t{x} + width > src.width || int64_t{y} + height > src.height)
      return BAD_ARGS;
  }
  *dst = src;
  dst->width = width;
  dst->height = height;
  const int64_t bit_x = int64_t{x} * PixelBits64(src);
  // The region must start on a byte: 1-bit pixels at x = 3 start at bit 3 and are refused.
  if (bit_x % 8 != 0) return BAD_ARGS;
  if (!src.pScan0) {
    dst->pScan0 = nullptr;
    // dst keeps the new header but has no buffer.
    return INTERNAL_ERROR;
  }
  dst->pScan0 = RowAddress(src, y) + bit_x / 8;
  dst->stride = src.stride;
  return NO_ERRORS;
}

RaxErr GetRaxImageRowSlice(RaxImg* dst, const RaxImg* src_in, int first, int step, int end) {
  if (!dst || dst->pScan0 || !Valid(src_in)) return BAD_ARGS;
  const RaxImg src = *src_in;
  if (end < 0) end = src.height;
  if (first < 0 || end < first || end > src.height || step <= 0) return BAD_ARGS;
  *dst = src;
  if (first >= src.height || IsEmpty(src)) {
    dst->pScan0 = nullptr;
    return INTERNAL_ERROR;
  }
  // Computed in 64 bits: stride 4000 with step 3 gives 12000, checked against the int32 range.
  const int64_t stride = int64_t{src.stride} * step;
  if (stride > INT32_MAX || stride < INT32_MIN) return BAD_ARGS;
  dst->pScan0 = RowAddress(src, first);
  dst->stride = static_cast<int32_t>(stride);
  // Rows rounded up: first 1, end 10, step 3 keep rows 1, 4 and 7, (9 + 2) / 3 = 3.
  dst->height = static_cast<int32_t>((int64_t{end} - first + step - 1) / step);
  return NO_ERRORS;
}

RaxErr UnrollRaxImageChannels(RaxImg* dst, const RaxImg* src_in, int flags) {
  if (!DestinationAccepted(dst, flags) || !Valid(src_in)) return BAD_ARGS;
  const RaxImg src = *src_in;
  // Each channel becomes its own column: 640 pixels of 3 channels give width 1920.
  const int64_t width = int64_t{src.width} * src.channels;
  if (width > INT32_MAX) return BAD_ARGS;
  *dst = src;
  dst->channels = 1;
  dst->width = static_cast<int32_t>(width);
  return NO_ERRORS;
}

RaxErr UnrollSolidRaxImage(RaxImg* dst, const RaxImg* src_in, int flags) {
  if (!DestinationAccepted(dst, flags) || !Valid(src_in) || !Solid(*src_in)) return BAD_ARGS;
  const RaxImg src = *src_in;
  // The whole image becomes one row: 640 by 480 gives width 307200.
  const int64_t width = int64_t{src.width} * src.height;
  if (width > INT32_MAX) return BAD_ARGS;
  *dst = src;
  dst->height = 1;
  dst->width = static_cast<int32_t>(width);
  return NO_ERRORS;
}
