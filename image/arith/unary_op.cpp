/*
 * Applies a one-operand operation (absolute value, square root or bit inversion) to every element
 * of an image, writing into a second image of the same prototype. UnaryOpImage checks the pair,
 * replaces multi-channel and solid descriptors with their unrolled forms, then picks the operation
 * by its code. AbsImage and SqrtImage dispatch on the element type and run ApplyRows with a
 * per-element function, while NotImage works bytewise on one-bit images. CompareSelectImage only
 * reports NOT_IMPLEMENTED.
 */
#include "image/arith/unary_op.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "image/core/detail/element_types.h"

namespace {

template <class T>
T AbsValue(T x) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::fabs(x);  // clears the sign bit only: -0 -> +0, NaN stays NaN
  } else {
    // Negation in the unsigned twin, so the most negative value maps to
    // itself instead of overflowing.
    using U = std::make_unsigned_t<T>;
    // Example for int8: -5 gives 5, and -128 goes through the unsigned form as 128 and casts back
    // to -128.
    return x < 0 ? static_cast<T>(static_cast<U>(0u - static_cast<U>(x))) : x;
  }
}

template <class T>
T SqrtValue(T x) {
  // Negative inputs give 0; NaN fails the comparison and comes out of sqrt as NaN.
  return x < 0 ? T(0) : std::sqrt(x);
}

template <class T, class Op>
RaxErr ApplyRows(RaxImg* dst, const RaxImg* src, Op op) {
  const int64_t n = static_cast<int64_t>(dst->width) * dst->channels;
  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* s = src->pScan0 + static_cast<int64_t>(y) * src->stride;
    uint8_t* d = dst->pScan0 + static_cast<int64_t>(y) * dst->stride;
    // memcpy moves each element without assuming the row pointer is aligned for T, and an in-place
    // call reads each element before writing it.
    for (int64_t i = 0; i < n; ++i) {
      T v;
      std::memcpy(&v, s + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
      v = op(v);
      std::memcpy(d + i * static_cast<int64_t>(sizeof(T)), &v, sizeof(T));
    }
  }
  return NO_ERRORS;
}

RaxErr AbsImage(RaxImg* dst, const RaxImg* src) {
  const int type = GetRaxImageType(src);
  // Unsigned values are their own absolute value, so the source is copied unchanged.
  if (type == TYP_UINT8 || type == TYP_UINT16 || type == TYP_UINT32 || type == TYP_UINT64)
    return CopyRaxImage(dst, src);
  return rax::DispatchElementType<TYP_INT8, TYP_INT16, TYP_INT32, TYP_INT64, TYP_REAL32,
                                  TYP_REAL64>(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return ApplyRows<T>(dst, src, AbsValue<T>);
  });
}

RaxErr SqrtImage(RaxImg* dst, const RaxImg* src) {
  return rax::DispatchElementType<TYP_REAL32, TYP_REAL64>(GetRaxImageType(src), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return ApplyRows<T>(dst, src, SqrtValue<T>);
  });
}

RaxErr NotImage(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src || AssureRaxImageIsValid(dst) != 0 || AssureRaxImageIsValid(src) != 0 ||
      GetRaxImageType(dst) != TYP_UINT1 || GetRaxImageType(src) != TYP_UINT1)
    return NOT_IMPLEMENTED;
  if (dst->width == 0 || dst->height == 0 || dst->channels == 0) return INTERNAL_ERROR;
  const int64_t bits = static_cast<int64_t>(dst->width) * dst->channels;
  const int64_t whole = bits / 8;
  const int rest = static_cast<int>(bits % 8);
  // Example: an 11-bit row has 1 whole byte and rest 3, so keep is 0x1F. The top three bits of the
  // second byte take the inverted source, and the lower five keep dst's content.
  const uint8_t keep = static_cast<uint8_t>(0xFFu >> rest);  // bits after the row's end
  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* s = src->pScan0 + static_cast<int64_t>(y) * src->stride;
    uint8_t* d = dst->pScan0 + static_cast<int64_t>(y) * dst->stride;
    for (int64_t i = 0; i < whole; ++i) d[i] = static_cast<uint8_t>(~s[i]);
    // When a row ends on a byte boundary, rest is 0 and the loop above has already covered every
    // byte.
    if (rest) d[whole] = static_cast<uint8_t>((~s[whole] & ~keep) | (d[whole] & keep));
  }
  return NO_ERRORS;
}

}  // namespace

RaxErr UnaryOpImage(RaxImg* dst, const RaxImg* src, int op) {
  if (CompareRaxImagePrototypes(dst, src) != 0) return BAD_ARGS;
  if (!dst->pScan0 || !src->pScan0) return BAD_ARGS;
  if (dst->height < 0 || dst->width < 0) return BAD_ARGS;
  // An empty image is a success with nothing written; negative sizes were refused just above.
  if (dst->height == 0 || dst->width == 0) return NO_ERRORS;

  RaxImg d = *dst, s = *src;
  // Multi-channel descriptors are replaced by their unrolled forms. If either unroll fails,
  // INTERNAL_ERROR returns before anything is written.
  if (dst->channels >= 2) {
    d = RaxImg{};
    s = RaxImg{};
    if (UnrollRaxImageChannels(&d, dst) < 0 || UnrollRaxImageChannels(&s, src) < 0)
      return INTERNAL_ERROR;
  }
  if (AssureRaxImageIsSolid(dst) == 0 && AssureRaxImageIsSolid(src) == 0) {
    RaxImg d1{}, s1{};
    if (UnrollSolidRaxImage(&d1, &d) < 0 || UnrollSolidRaxImage(&s1, &s) < 0)
      return INTERNAL_ERROR;
    d = d1;
    s = s1;
  }
  switch (op) {
    case UNOP_ABS: return AbsImage(&d, &s);
    case UNOP_SQRT: return SqrtImage(&d, &s);
    case UNOP_NOT: return NotImage(&d, &s);
    default: return NOT_IMPLEMENTED;
  }
}

RaxErr CompareSelectImage(RaxImg*, const RaxImg*, const RaxImg*, const RaxImg*, const RaxImg*,
                          int) {
  return NOT_IMPLEMENTED;
}
