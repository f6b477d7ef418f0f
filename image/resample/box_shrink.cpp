// Box shrinking: one vertical kernel per element type; horizontal shrinking
// runs it on the transposed image channel by channel, and shrinking in both
// directions runs the vertical pass and then the horizontal one. 8-bit
// halving (groups of two in either direction) has row kernels of its own,
// which skip the transpositions and the temporary image.
#include <cstdint>
#include <cstring>

#include "image/core/detail/element_types.h"
#include "image/core/layout.h"
#include "image/core/rax_image.h"
#include "image/resample/detail/resample_util.h"
#include "image/resample/detail/shrink_kernels.h"
#include "image/resample/detail/shrink_rows.h"
#include "image/resample/resample.h"

namespace rax {
namespace resample {
namespace {

// Sums rows of the source into the accumulators and writes each destination
// row when the next source row belongs to another one. The group rule
// floor((2m + 1) Hd / (2 Hs)) is stepped with g = (2m + 3) Hd, the
// destination row of source row m + 1.
template <class T, bool Wide>
RaxErr ShrinkRows(RaxImg* dst, const RaxImg* src) {
  using Arith = ShrinkArith<T, Wide>;
  using Acc = typename Arith::Acc;
  const int64_t len = int64_t{dst->width} * dst->channels;
  const int64_t hs = src->height, hd = dst->height;
  Scratch scratch(len * static_cast<int64_t>(sizeof(Acc)));
  if (!scratch.ok()) return NO_MEMORY;
  Acc* acc = scratch.as<Acc>();
  for (int64_t i = 0; i < len; ++i) acc[i] = Acc(0);

  int64_t f = 0, n = 0, g = 3 * hd;
  for (int64_t m = 0; m < hs; ++m) {
    const uint8_t* row = _GetRaxImageLine(src, static_cast<int>(m), BO_VOID);
    if (!row) return INTERNAL_ERROR;
    for (int64_t i = 0; i < len; ++i) acc[i] = static_cast<Acc>(acc[i] + Arith::Join(Ld<T>(row, i)));
    ++n;
    const int64_t t = g / (2 * hs);
    if (t != f) {
      uint8_t* out = _GetRaxImageLine(dst, static_cast<int>(f), BO_VOID);
      if (!out) return INTERNAL_ERROR;
      const typename Arith::Divider div(n);
      for (int64_t i = 0; i < len; ++i) {
        St<T>(out, i, Arith::Mean(acc[i], div));
        acc[i] = Acc(0);
      }
      n = 0;
    }
    f = t;
    g += 2 * hd;
  }
  return NO_ERRORS;
}

// 8-bit rows exactly halved: every group is a pair of rows.
RaxErr HalveRows(RaxImg* dst, const RaxImg* src) {
  const int64_t len = int64_t{dst->width} * dst->channels;
  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* a = _GetRaxImageLine(src, 2 * y, BO_VOID);
    const uint8_t* b = _GetRaxImageLine(src, 2 * y + 1, BO_VOID);
    uint8_t* out = _GetRaxImageLine(dst, y, BO_VOID);
    if (!a || !b || !out) return INTERNAL_ERROR;
    HalveRowsU8(out, a, b, len);
  }
  return NO_ERRORS;
}

template <class T>
RaxErr VertImpl(RaxImg* dst, const RaxImg* src) {
  if (const RaxErr bad = CheckValidPair(dst, src)) return bad;
  if (CompareRaxImagePixels(dst, src) != 0) return BAD_ARGS;
  if (!HasPixels(dst)) return NO_ERRORS;
  if (!HasPixels(src)) return BAD_ARGS;
  if (dst->width != src->width || dst->height > src->height) return BAD_ARGS;
  if (dst->height == src->height) return CopyRaxImage(dst, src);
  if (dst->memorySpace != src->memorySpace) return BAD_ARGS;
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;
  if constexpr (std::is_same_v<T, half_t>) {
    return NOT_IMPLEMENTED;
  } else {
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (int64_t{src->height} == 2 * int64_t{dst->height}) return HalveRows(dst, src);
    }
    if constexpr (sizeof(T) == 1) {
      // A group of at most 127 rows of 8-bit values fits a 16-bit sum.
      if (int64_t{src->height} > 127 * int64_t{dst->height}) return ShrinkRows<T, true>(dst, src);
    }
    return ShrinkRows<T, false>(dst, src);
  }
}

// One-channel source exactly three times as wide: each destination element
// is the three-to-one mean of its three source elements.
template <class T>
RaxErr ThreeToOneRows(RaxImg* dst, const RaxImg* src) {
  if (AssureRaxImageIsValid(dst) != 0 || AssureRaxImageIsValid(src) != 0 || !HasPixels(dst) ||
      !HasPixels(src))
    return INTERNAL_ERROR;
  if constexpr (std::is_same_v<T, half_t>) {
    return NOT_IMPLEMENTED;
  } else {
    const int64_t wd = dst->width;
    for (int y = 0; y < dst->height; ++y) {
      const uint8_t* in = src->pScan0 + int64_t{y} * src->stride;
      uint8_t* out = dst->pScan0 + int64_t{y} * dst->stride;
      for (int64_t i = 0; i < wd; ++i)
        St<T>(out, i, ThreeToOne<T>(Ld<T>(in, 3 * i), Ld<T>(in, 3 * i + 1), Ld<T>(in, 3 * i + 2)));
    }
    return NO_ERRORS;
  }
}

// True when the two images share no byte, so rows can be written while
// later rows are still to be read.
bool Disjoint(const RaxImg* dst, const RaxImg* src) {
  int code = OVERLAP_NEEDS_COPY;
  return CheckRaxImageOverlap(&code, dst, src) == NO_ERRORS && code == OVERLAP_NONE;
}

template <class T>
RaxErr HorzImpl(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src) return BAD_ARGS;
  if (dst->height != src->height || src->width < dst->width) return BAD_ARGS;
  if (dst->width == src->width) return CopyRaxImage(dst, src);
  if (CompareRaxImagePixels(dst, src) != 0) return BAD_ARGS;
  if (int64_t{src->width} == 3 * int64_t{dst->width} && src->channels == 1)
    return ThreeToOneRows<T>(dst, src);

  if (const RaxErr bad = CheckValidPair(dst, src)) return bad;
  if (!HasPixels(dst)) return NO_ERRORS;
  if (!HasPixels(src)) return BAD_ARGS;
  if constexpr (std::is_same_v<T, half_t>) {
    return NOT_IMPLEMENTED;  // the vertical kernel would refuse it after two copies
  } else {
    if constexpr (std::is_same_v<T, uint8_t>) {
      // Pixel pairs are averaged in place of the two transpositions.
      if (int64_t{src->width} == 2 * int64_t{dst->width} && dst->memorySpace == 0 &&
          src->memorySpace == 0 && Disjoint(dst, src)) {
        for (int y = 0; y < dst->height; ++y)
          HalveColsU8(dst->pScan0 + int64_t{y} * dst->stride,
                      src->pScan0 + int64_t{y} * src->stride, dst->width, dst->channels);
        return NO_ERRORS;
      }
    }
    // The columns of every channel become rows of a transposed image, so the
    // one vertical kernel serves this direction as well.
    RaxImg us{}, ud{};
    RaxErr err = UnrollRaxImageChannels(&us, src);
    if (err != NO_ERRORS) return err;
    err = UnrollRaxImageChannels(&ud, dst);
    if (err != NO_ERRORS) return err;
    RaxImg ts{}, td{};
    RaxImgGuard guard_ts(&ts), guard_td(&td);
    if ((err = CloneTransposedRaxImagePrototype(&ts, &us, AO_ALLOCATE)) != NO_ERRORS) return err;
    if ((err = CloneTransposedRaxImagePrototype(&td, &ud, AO_ALLOCATE)) != NO_ERRORS) return err;
    if ((err = TransposeRaxImage(&ts, &us)) != NO_ERRORS) return err;
    const int c = src->channels;
    for (int k = 0; k < c; ++k) {
      RaxImg vs{}, vd{};
      if ((err = GetRaxImageRowSlice(&vs, &ts, k, c)) != NO_ERRORS) return err;
      if ((err = GetRaxImageRowSlice(&vd, &td, k, c)) != NO_ERRORS) return err;
      if ((err = VertImpl<T>(&vd, &vs)) != NO_ERRORS) return err;
    }
    return TransposeRaxImage(&ud, &td);
  }
}

// 8-bit halving in both directions, one destination row at a time: the
// pair of source rows is averaged into a row buffer (one-channel rows in
// registers), whose pixel pairs are then averaged; the same two passes as
// through a temporary image.
RaxErr HalveBoth(RaxImg* dst, const RaxImg* src) {
  const int64_t len = int64_t{src->width} * src->channels;
  Scratch row(len);
  if (!row.ok()) return NO_MEMORY;
  uint8_t* mid = row.as<uint8_t>();
  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* a = _GetRaxImageLine(src, 2 * y, BO_VOID);
    const uint8_t* b = _GetRaxImageLine(src, 2 * y + 1, BO_VOID);
    uint8_t* out = _GetRaxImageLine(dst, y, BO_VOID);
    if (!a || !b || !out) return INTERNAL_ERROR;
#if ZV_RESAMPLE_SSE2
    if (dst->channels == 1) {
      const int64_t done = HalveBothU8Sse2(out, a, b, dst->width, 1);
      HalveBothU8Scalar(out, a, b, dst->width, 1, done);
      continue;
    }
#endif
    HalveRowsU8(mid, a, b, len);
    HalveColsU8(out, mid, dst->width, dst->channels);
  }
  return NO_ERRORS;
}

template <class T>
RaxErr BoxImpl(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src) return BAD_ARGS;
  if (src->width < dst->width || src->height < dst->height) return BAD_ARGS;
  if (dst->width == src->width) {
    if (dst->height == src->height) return CopyRaxImage(dst, src);
    return VertImpl<T>(dst, src);
  }
  if (dst->height == src->height) return HorzImpl<T>(dst, src);
  if constexpr (std::is_same_v<T, uint8_t>) {
    // Only where the two passes would succeed; anything else takes them and
    // reports what they report.
    if (int64_t{src->width} == 2 * int64_t{dst->width} &&
        int64_t{src->height} == 2 * int64_t{dst->height} && AssureRaxImageIsValid(dst) == 0 &&
        AssureRaxImageIsValid(src) == 0 && HasPixels(dst) && HasPixels(src) &&
        CompareRaxImagePixels(dst, src) == 0 && dst->memorySpace == 0 && src->memorySpace == 0 &&
        Disjoint(dst, src))
      return HalveBoth(dst, src);
  }
  RaxImg tmp{};
  RaxImgGuard guard(&tmp);
  RaxErr err = CloneResizedRaxImagePrototype(&tmp, src, src->width, dst->height, AO_ALLOCATE);
  if (err != NO_ERRORS) return err;
  if ((err = VertImpl<T>(&tmp, src)) != NO_ERRORS) return err;
  return HorzImpl<T>(dst, &tmp);
}

// Dispatch on the destination's element type. One-bit images have no
// instance; an invalid destination reports the validator's code.
template <class F>
RaxErr Dispatch(const RaxImg* dst, F&& f) {
  const int type = GetRaxImageType(dst);
  if (type < 0) return BAD_ARGS;
  return DispatchAnyElementType(type, f);
}

}  // namespace
}  // namespace resample
}  // namespace rax

using rax::resample::Dispatch;

RaxErr BoxShrinkImage(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src) return BAD_ARGS;
  return Dispatch(dst, [&](auto tag) {
    return rax::resample::BoxImpl<typename decltype(tag)::type>(dst, src);
  });
}

RaxErr ShrinkImageVert(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src) return BAD_ARGS;
  return Dispatch(dst, [&](auto tag) {
    return rax::resample::VertImpl<typename decltype(tag)::type>(dst, src);
  });
}

RaxErr ShrinkImageHorz(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src) return BAD_ARGS;
  return Dispatch(dst, [&](auto tag) {
    return rax::resample::HorzImpl<typename decltype(tag)::type>(dst, src);
  });
}
