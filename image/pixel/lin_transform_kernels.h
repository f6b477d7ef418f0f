// The kernels behind LinTransformImage, one per (destination, source) pair
// of element types, named destination first: LinTransformImage_UINT8_INT16
// writes a TYP_UINT8 image from a TYP_INT16 one. Each validates both images
// (see LinTransformImage) and trusts that they have its two types; callers
// normally go through LinTransformImage or the per-destination dispatchers.
#pragma once

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// X(NAME, C++ element type, TYP_ code) for the ten transformable types.
#define ZV_LIN_TYPES(X)           \
  X(INT8, int8_t, TYP_INT8)       \
  X(UINT8, uint8_t, TYP_UINT8)    \
  X(INT16, int16_t, TYP_INT16)    \
  X(UINT16, uint16_t, TYP_UINT16) \
  X(INT32, int32_t, TYP_INT32)    \
  X(UINT32, uint32_t, TYP_UINT32) \
  X(REAL32, float, TYP_REAL32)    \
  X(REAL64, double, TYP_REAL64)   \
  X(INT64, int64_t, TYP_INT64)    \
  X(UINT64, uint64_t, TYP_UINT64)

#define ZV_LIN_DECLARE_ONE(D, S) \
  RaxErr LinTransformImage_##D##_##S(RaxImg* dst, const RaxImg* src, double scale, double shift);
// clang-format off
#define ZV_LIN_DECLARE_SRC(S, ST, SC)                                              \
  ZV_LIN_DECLARE_ONE(INT8, S)   ZV_LIN_DECLARE_ONE(UINT8, S)                       \
  ZV_LIN_DECLARE_ONE(INT16, S)  ZV_LIN_DECLARE_ONE(UINT16, S)                      \
  ZV_LIN_DECLARE_ONE(INT32, S)  ZV_LIN_DECLARE_ONE(UINT32, S)                      \
  ZV_LIN_DECLARE_ONE(REAL32, S) ZV_LIN_DECLARE_ONE(REAL64, S)                      \
  ZV_LIN_DECLARE_ONE(INT64, S)  ZV_LIN_DECLARE_ONE(UINT64, S)
// clang-format on
ZV_LIN_TYPES(ZV_LIN_DECLARE_SRC)
#undef ZV_LIN_DECLARE_SRC
#undef ZV_LIN_DECLARE_ONE
