// YUV2RGB: NV21 camera frames (full-resolution luma, then interleaved V, U
// at half resolution) into 8-bit RGB.
#include <cstdint>

#include "image/pixel/detail/yuv_kernels.h"
#include "image/pixel/pixel.h"

namespace {

// BAD_ARGS unless the plane is a valid TYP_UINT8 image of `channels`
// channels (and, when width >= 0, of that size).
RaxErr CheckPlane(const RaxImg* img, int channels, int width, int height) {
  if (img == nullptr) return BAD_ARGS;
  if (AssureRaxImageIsValid(img) != 0) return BAD_ARGS;
  if (GetRaxImageType(img) != TYP_UINT8 || img->channels != channels) return BAD_ARGS;
  if (width >= 0 && (img->width != width || img->height != height)) return BAD_ARGS;
  return NO_ERRORS;
}

}  // namespace

RaxErr YUV2RGB(RaxImg* dst, const RaxImg* luma, const RaxImg* chroma) {
  if (chroma == nullptr) return BAD_ARGS;
  // Sizes in 64 bits: twice a chroma dimension may not fit an int.
  const int64_t w = int64_t{chroma->width} * 2;
  const int64_t h = int64_t{chroma->height} * 2;
  if (w > INT32_MAX || h > INT32_MAX || w < 0 || h < 0) return BAD_ARGS;
  RaxErr rc = CheckPlane(dst, 3, static_cast<int>(w), static_cast<int>(h));
  if (rc != NO_ERRORS) return rc;
  rc = CheckPlane(luma, 1, static_cast<int>(w), static_cast<int>(h));
  if (rc != NO_ERRORS) return rc;
  rc = CheckPlane(chroma, 2, -1, -1);
  if (rc != NO_ERRORS) return rc;
  // Every even frame width converts, so the chroma width may be odd.
  if (w == 0 || h == 0) return INTERNAL_ERROR;

  rax::pixel::detail::YuvTables tables;
  rax::pixel::detail::InitYuvTables(&tables);
  for (int64_t j = 0; j < chroma->height; ++j) {
    const uint8_t* y0 = luma->pScan0 + (2 * j) * luma->stride;
    uint8_t* d0 = dst->pScan0 + (2 * j) * dst->stride;
    rax::pixel::detail::YuvBlockRow(tables, d0, d0 + dst->stride, y0, y0 + luma->stride,
                                    chroma->pScan0 + j * chroma->stride, chroma->width);
  }
  return NO_ERRORS;
}
