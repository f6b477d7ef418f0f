#include <cstdint>

#include "image/core/detail/element_types.h"
#include "image/core/rax_image.h"
#include "image/filter/detail/filter_common.h"
#include "image/filter/detail/gauss_kernels.h"
#include "image/filter/detail/gauss_passes.h"
#include "image/filter/filter.h"

namespace rax {
namespace filter {
namespace {

template <class T>
RaxErr GaussFilterTyped(RaxImg* dst, const RaxImg* src, double sigma_x, double sigma_y, int border,
                        const void* values) {
  if (!dst || !src || !(sigma_x >= 0) || !(sigma_y >= 0)) return BAD_ARGS;
  if (sigma_x == 0 && sigma_y == 0) return CopyRaxImage(dst, src);
  if (AssureRaxImageIsValid(src) != 0 || AssureRaxImageIsValid(dst) != 0) return BAD_ARGS;
  // Everything a pass would refuse is refused here, before the first write.
  if (dst->width != src->width || dst->height != src->height || dst->channels != src->channels ||
      GetRaxImageType(dst) != GetRaxImageType(src))
    return BAD_ARGS;
  int rx = 0, ry = 0;
  if (!GaussRadius(sigma_x, &rx) || !GaussRadius(sigma_y, &ry)) return BAD_ARGS;
  if (border < BO_IGNORE || border > BO_VOID) return BAD_ARGS;
  if (border == BO_CONSTANT && !values) return BAD_ARGS;
  if (src->width == 0 || src->height == 0 || src->channels == 0) return BAD_ARGS;

  RaxImg srcF{}, dstF{};
  RaxErr rc = UnrollRaxImageChannels(&srcF, src);
  if (rc < 0) return rc;
  rc = UnrollRaxImageChannels(&dstF, dst);
  if (rc < 0) return rc;
  const int C = src->channels;
  // Short images of the types with a row pass are smoothed by it. Taller
  // images, and every image of the other types, are smoothed along the rows
  // with the column kernel, exactly as if transposed and smoothed down the
  // columns; so those types are smoothed whatever their height.
  const bool isShort = kHasRowPass<T> && src->height < (sizeof(T) == 1 ? 16 : 8);

  if (border != BO_IGNORE) {
    if (sigma_y > 0 && sigma_x > 0 && !isShort)
      return GaussFilterSeparable<T>(&dstF, &srcF, C, sigma_x, sigma_y, border, values);
    if (sigma_y > 0) {
      rc = GaussFilterColumns<T>(&dstF, &srcF, sigma_y, border, values, C);
      if (rc < 0) return rc;
    }
    if (sigma_x == 0) return NO_ERRORS;
    if (isShort) return GaussFilterRows<T>(dst, sigma_y > 0 ? dst : src, sigma_x, border, values);
    return GaussFilterRowsByColumnKernel<T>(&dstF, sigma_y > 0 ? &dstF : &srcF, C, sigma_x, border,
                                            values);
  }

  // BO_IGNORE: the horizontal smoothing reads C * rx elements beyond both
  // ends of every row, so the vertical pass smooths those columns as well.
  if (sigma_x == 0) return GaussFilterColumns<T>(&dstF, &srcF, sigma_y, BO_IGNORE, values, C);
  const int64_t margin = static_cast<int64_t>(C) * rx;
  const int64_t wideWidth = srcF.width + 2 * margin;
  if (wideWidth > INT32_MAX) return BAD_ARGS;
  RaxImg wide{}, V{};
  RaxImgGuard guardV(&V);
  rc = GetRaxImageRegion(&wide, &srcF, static_cast<int>(-margin), 0, static_cast<int>(wideWidth),
                         srcF.height, RO_IGNORE_BOUNDS);
  if (rc < 0) return rc;
  const RaxImg* R = &wide;
  if (sigma_y > 0) {
    rc = CloneRaxImagePrototype(&V, &wide, AO_ALLOCATE);
    if (rc < 0) return rc;
    rc = GaussFilterColumns<T>(&V, &wide, sigma_y, BO_IGNORE, values, C);
    if (rc < 0) return rc;
    R = &V;
  }
  if (isShort) {
    RaxImg S{};
    rc = GetRaxImageRegion(&S, R, static_cast<int>(margin), 0, srcF.width, srcF.height);
    if (rc < 0) return rc;
    S.width = src->width;
    S.channels = C;
    return GaussFilterRows<T>(dst, &S, sigma_x, BO_IGNORE, values);
  }
  RaxImg inner{};
  rc = GetRaxImageRegion(&inner, R, static_cast<int>(margin), 0, srcF.width, srcF.height);
  if (rc < 0) return rc;
  return GaussFilterRowsByColumnKernel<T>(&dstF, &inner, C, sigma_x, BO_IGNORE, values);
}

}  // namespace
}  // namespace filter
}  // namespace rax

RaxErr GaussFilterImage(RaxImg* dst, const RaxImg* src, double sigma_x, double sigma_y, int border,
                        const void* border_values) {
  if (!dst || !src) return BAD_ARGS;
  const int type = GetRaxImageType(src);
  if (type < 0 || GetRaxImageType(dst) != type) return BAD_ARGS;
  return rax::DispatchNumericElementType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return rax::filter::GaussFilterTyped<T>(dst, src, sigma_x, sigma_y, border, border_values);
  });
}
