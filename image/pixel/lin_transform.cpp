// LinTransformImage: the entry, the ten per-destination dispatchers, the
// common checks of every kernel and the hundred kernels, all instances of
// one template (detail/lin_kernels.h).
#include "image/core/detail/element_types.h"
#include "image/pixel/detail/lin_kernels.h"
#include "image/pixel/lin_transform_kernels.h"
#include "image/pixel/pixel.h"

namespace rax {
namespace pixel {
namespace detail {

RaxErr CheckLinFrame(const RaxImg* dst, const RaxImg* src) {
  if (AssureRaxImageIsValid(dst) != 0) return BAD_ARGS;
  if (AssureRaxImageIsValid(src) != 0) return BAD_ARGS;
  // Same shape and address space; strides, buffers and element types may
  // differ.
  if (src->width != dst->width || src->height != dst->height || src->channels != dst->channels ||
      src->memorySpace != dst->memorySpace)
    return BAD_ARGS;
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;
  if (dst->width == 0 || dst->height == 0 || dst->channels == 0) return INTERNAL_ERROR;
  return NO_ERRORS;
}

// Fixed-point kernels live in lin_transform_fixed8u.cpp; the entry picks one
// by the terms the prepared parameters hold.
RaxErr RunFixed8u(RaxImg* dst, const RaxImg* src, uint8_t i, uint16_t f, int16_t s) {
  if (i == 0) {
    if (f == 0) return LinTransformFixed8u_Fill(dst, src, 0, 0, s);
    return s == 0 ? LinTransformFixed8u_Frac(dst, src, 0, f, 0)
                  : LinTransformFixed8u_FracShift(dst, src, 0, f, s);
  }
  if (i == 1) {
    if (f == 0)
      return s == 0 ? LinTransformFixed8u_One(dst, src, 1, 0, 0)
                    : LinTransformFixed8u_OneShift(dst, src, 1, 0, s);
    return s == 0 ? LinTransformFixed8u_OneFrac(dst, src, 1, f, 0)
                  : LinTransformFixed8u_OneFracShift(dst, src, 1, f, s);
  }
  if (f == 0)
    return s == 0 ? LinTransformFixed8u_Int(dst, src, i, 0, 0)
                  : LinTransformFixed8u_IntShift(dst, src, i, 0, s);
  return s == 0 ? LinTransformFixed8u_IntFrac(dst, src, i, f, 0)
                : LinTransformFixed8u_IntFracShift(dst, src, i, f, s);
}

// A dispatcher: refuses sources the transform does not serve, then runs the
// kernel of the pair.
template <class D>
RaxErr LinDispatch(RaxImg* dst, const RaxImg* src, double scale, double shift) {
  if (src == nullptr) return BAD_ARGS;
  const int srcType = GetRaxImageType(src);
  if (srcType < 0) return BAD_ARGS;
  if (srcType == TYP_UINT1 || srcType == TYP_REAL16) return NOT_IMPLEMENTED;
  return DispatchNumericElementType(srcType, [&](auto tag) {
    using S = typename decltype(tag)::type;
    return LinKernel<D, S>(dst, src, scale, shift);
  });
}

}  // namespace detail
}  // namespace pixel
}  // namespace rax

using rax::pixel::detail::LinDispatch;
using rax::pixel::detail::LinKernel;

RaxErr LinTransformImage(RaxImg* dst, const RaxImg* src, double scale, double shift, int fixed8u) {
  if (dst == nullptr) return BAD_ARGS;
  const int dstType = GetRaxImageType(dst);
  if (dstType < 0) return BAD_ARGS;
  if (src == nullptr) return BAD_ARGS;
  const int srcType = GetRaxImageType(src);
  if (srcType < 0) return BAD_ARGS;
  if (dstType == TYP_UINT1 || dstType == TYP_REAL16) return NOT_IMPLEMENTED;

  uint8_t i = 0;
  uint16_t f = 0;
  int16_t s = 0;
  if (PrepareLinTransformFixed8u(&i, &f, &s, fixed8u, dstType, srcType, scale, shift) == NO_ERRORS)
    return rax::pixel::detail::RunFixed8u(dst, src, i, f, s);

  return rax::DispatchNumericElementType(dstType, [&](auto tag) {
    using D = typename decltype(tag)::type;
    return LinDispatch<D>(dst, src, scale, shift);
  });
}

#define ZV_LIN_DEFINE_DISPATCHER(D, DT, DC)                                                  \
  RaxErr LinTransformImage_##D(RaxImg* dst, const RaxImg* src, double scale, double shift) { \
    return LinDispatch<DT>(dst, src, scale, shift);                                          \
  }
ZV_LIN_TYPES(ZV_LIN_DEFINE_DISPATCHER)
#undef ZV_LIN_DEFINE_DISPATCHER

// The hundred named kernels: every (destination, source) instance of the
// one template.
#define ZV_LIN_DEFINE_ONE(D, DT, S, ST)                                                            \
  RaxErr LinTransformImage_##D##_##S(RaxImg* dst, const RaxImg* src, double scale, double shift) { \
    return LinKernel<DT, ST>(dst, src, scale, shift);                                              \
  }
// clang-format off
#define ZV_LIN_DEFINE_SRC(S, ST, SC)                                                      \
  ZV_LIN_DEFINE_ONE(INT8, int8_t, S, ST)     ZV_LIN_DEFINE_ONE(UINT8, uint8_t, S, ST)     \
  ZV_LIN_DEFINE_ONE(INT16, int16_t, S, ST)   ZV_LIN_DEFINE_ONE(UINT16, uint16_t, S, ST)   \
  ZV_LIN_DEFINE_ONE(INT32, int32_t, S, ST)   ZV_LIN_DEFINE_ONE(UINT32, uint32_t, S, ST)   \
  ZV_LIN_DEFINE_ONE(REAL32, float, S, ST)    ZV_LIN_DEFINE_ONE(REAL64, double, S, ST)     \
  ZV_LIN_DEFINE_ONE(INT64, int64_t, S, ST)   ZV_LIN_DEFINE_ONE(UINT64, uint64_t, S, ST)
// clang-format on
ZV_LIN_TYPES(ZV_LIN_DEFINE_SRC)
#undef ZV_LIN_DEFINE_SRC
#undef ZV_LIN_DEFINE_ONE
