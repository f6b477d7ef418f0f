// ScaleImage and the two enlargement kernels. Shrinking is box averaging
// (box_shrink.cpp) whatever the quality; per-column indices and weights are
// tabulated once per call and per-row ones once per destination row.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/core/detail/element_types.h"
#include "image/core/rax_image.h"
#include "image/resample/detail/enlarge_rows.h"
#include "image/resample/detail/resample_util.h"
#include "image/resample/resample.h"

namespace rax {
namespace resample {
namespace {

// Checks shared by both enlargement kernels. Sets *done when the call is
// settled without the kernel (nothing to write, or a plain copy).
RaxErr CheckEnlarge(RaxImg* dst, const RaxImg* src, bool* done) {
  *done = true;
  if (const RaxErr bad = CheckValidPair(dst, src)) return bad;
  if (CompareRaxImagePixels(dst, src) != 0) return BAD_ARGS;
  if (!HasPixels(dst)) return NO_ERRORS;
  if (!HasPixels(src)) return BAD_ARGS;
  if (dst->width < src->width || dst->height < src->height) return BAD_ARGS;
  if (dst->width == src->width && dst->height == src->height) return CopyRaxImage(dst, src);
  if (dst->memorySpace != src->memorySpace) return BAD_ARGS;
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;
  *done = false;
  return NO_ERRORS;
}

// Nearest neighbour, by element size: the table holds the source element of
// every destination element of a row; a destination row that uses the same
// source row as the one above is a copy of it.
template <class U>
RaxErr EnlargeNearestKernel(RaxImg* dst, const RaxImg* src) {
  const int c = dst->channels;
  const int64_t wd = dst->width, len = wd * c;
  const int64_t ws = src->width, hs = src->height;
  Scratch table(len * static_cast<int64_t>(sizeof(int32_t)));
  if (!table.ok()) return NO_MEMORY;
  int32_t* idx = table.as<int32_t>();
  const double rx = static_cast<double>(ws) / static_cast<double>(wd);
  const double ry = static_cast<double>(hs) / static_cast<double>(dst->height);
  for (int64_t i = 0; i < wd; ++i) {
    const int64_t xs = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>((i + 0.5) * rx), 0),
                                         ws - 1);
    for (int k = 0; k < c; ++k) idx[i * c + k] = static_cast<int32_t>(xs * c + k);
  }
  const int line = GetRaxImageLineSize(dst);
  int64_t prev = -1;
  const uint8_t* prev_out = nullptr;
  for (int j = 0; j < dst->height; ++j) {
    const int64_t ys = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(ry * (j + 0.5)), 0),
                                         hs - 1);
    uint8_t* out = _GetRaxImageLine(dst, j, BO_VOID);
    if (!out) return INTERNAL_ERROR;
    if (ys == prev) {
      std::memcpy(out, prev_out, static_cast<size_t>(line));
    } else {
      const uint8_t* in = _GetRaxImageLine(src, static_cast<int>(ys), BO_VOID);
      if (!in) return INTERNAL_ERROR;
      for (int64_t e = 0; e < len; ++e) St<U>(out, e, Ld<U>(in, idx[e]));
    }
    prev = ys;
    prev_out = out;
  }
  return NO_ERRORS;
}

// Bilinear arithmetic per element type: W is the type of the computation,
// Widen converts a source element, Store converts the result back.
template <class T>
struct BilinearArith {
  using W = float;
  static float Widen(T v) {
    if constexpr (sizeof(T) == 8) return static_cast<float>(static_cast<double>(v));
    else return static_cast<float>(v);
  }
  static float Weight(float w) { return w; }
  static T Store(float v) {
    if constexpr (std::is_same_v<T, float>) {
      return v;
    } else if constexpr (sizeof(T) <= 2) {
      // Exact limits in single precision: clamp, then truncate.
      constexpr float lo = static_cast<float>(std::numeric_limits<T>::min());
      constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
      return static_cast<T>(v < lo ? lo : v > hi ? hi : v);
    } else {
      return TruncSaturate<T>(v);
    }
  }
};
template <>
struct BilinearArith<double> {
  using W = double;
  static double Widen(double v) { return v; }
  static double Weight(float w) { return static_cast<double>(w); }
  static double Store(double v) { return v; }
};

constexpr int kBlock = 512;

// value = T[l] (1 - a)(1 - b) + T[r] a (1 - b) + B[l] (1 - a) b + B[r] a b,
// each product left to right and summed left to right. The left halves
// T[l] (1 - a) and T[r] a depend only on the source row, so they are kept
// for the (at most two) source rows in use and reused by every destination
// row between the same pair of source rows.
template <class T>
RaxErr EnlargeBilinearKernel(RaxImg* dst, const RaxImg* src) {
  using A = BilinearArith<T>;
  using W = typename A::W;
  const int c = dst->channels;
  const int64_t wd = dst->width, len = wd * c;
  const int64_t ws = src->width, hs = src->height;
  // 8-bit rows find each right neighbour c elements past the left one in the
  // padded widened row, so they need no table of right neighbours.
  constexpr bool kBytes = std::is_same_v<T, uint8_t>;
  Scratch lt(len * 4), rt(kBytes ? 0 : len * 4), wa(len * static_cast<int64_t>(sizeof(W))),
      wna(len * static_cast<int64_t>(sizeof(W)));
  Scratch cache0(2 * len * static_cast<int64_t>(sizeof(W))),
      cache1(2 * len * static_cast<int64_t>(sizeof(W)));
  // An 8-bit source row widened to floats, with the padding of the row
  // kernels.
  Scratch widened(kBytes ? PaddedRowLength(ws, c) * 4 : 0);
  if (!lt.ok() || !rt.ok() || !wa.ok() || !wna.ok() || !cache0.ok() || !cache1.ok() ||
      !widened.ok())
    return NO_MEMORY;
  float* wide = widened.as<float>();
  int32_t* left = lt.as<int32_t>();
  int32_t* right = rt.as<int32_t>();
  W* a = wa.as<W>();
  W* na = wna.as<W>();
  const double rx = static_cast<double>(ws) / static_cast<double>(wd);
  const double ry = static_cast<double>(hs) / static_cast<double>(dst->height);
  for (int64_t i = 0; i < wd; ++i) {
    const float u = static_cast<float>((i + 0.5) * rx - 0.5);
    const int64_t m = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(u), 0), ws - 1);
    const int64_t r = std::min<int64_t>(m + 1, ws - 1);
    const float w = std::min(std::max(u - static_cast<float>(m), 0.0f), 1.0f);
    for (int k = 0; k < c; ++k) {
      left[i * c + k] = static_cast<int32_t>(m * c + k);
      if constexpr (!kBytes) right[i * c + k] = static_cast<int32_t>(r * c + k);
      a[i * c + k] = A::Weight(w);
      na[i * c + k] = A::Weight(1.0f - w);
    }
  }

  // Cached halves of a source row: [0, len) T[l] (1 - a), [len, 2 len) T[r] a.
  W* cache[2] = {cache0.as<W>(), cache1.as<W>()};
  int64_t cached[2] = {-1, -1};
  auto halves = [&](int64_t row, int64_t keep) -> const W* {
    for (int s = 0; s < 2; ++s)
      if (cached[s] == row) return cache[s];
    const int s = cached[0] == keep ? 1 : 0;  // never evict the other row in use
    const uint8_t* in = _GetRaxImageLine(src, static_cast<int>(row), BO_VOID);
    if (!in) return nullptr;
    W* h = cache[s];
    if constexpr (std::is_same_v<T, uint8_t>) {
      // Bytes become floats once per source element, not once per use.
      WidenRowU8(wide, in, ws * c);
      PadRow(wide, ws, c);
      Halves(h, h + len, wide, left, c, na, a, len);
    } else {
      for (int64_t e = 0; e < len; ++e) h[e] = A::Widen(Ld<T>(in, left[e])) * na[e];
      for (int64_t e = 0; e < len; ++e) h[len + e] = A::Widen(Ld<T>(in, right[e])) * a[e];
    }
    cached[s] = row;
    return h;
  };

  for (int j = 0; j < dst->height; ++j) {
    const float v = static_cast<float>((j + 0.5) * ry - 0.5);
    const int64_t t = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(v), 0), hs - 1);
    const int64_t bottom = std::min<int64_t>(t + 1, hs - 1);
    const float bf = std::min(std::max(v - static_cast<float>(t), 0.0f), 1.0f);
    const W b = A::Weight(bf), nb = A::Weight(1.0f - bf);
    const W* top = halves(t, bottom);
    const W* bot = top ? halves(bottom, t) : nullptr;
    uint8_t* out = _GetRaxImageLine(dst, j, BO_VOID);
    if (!top || !bot || !out) return INTERNAL_ERROR;
    const W* tl = top;
    const W* tr = top + len;
    const W* bl = bot;
    const W* br = bot + len;
    if constexpr (std::is_same_v<T, uint8_t>) {
      BlendRowU8(out, tl, tr, bl, br, nb, b, len);
      continue;
    }
    // Blocks through an aligned buffer, so that both loops run on vectors.
    alignas(16) W block[kBlock];
    for (int64_t e0 = 0; e0 < len; e0 += kBlock) {
      const int n = static_cast<int>(len - e0 < kBlock ? len - e0 : kBlock);
      for (int e = 0; e < n; ++e)
        block[e] = tl[e0 + e] * nb + tr[e0 + e] * nb + bl[e0 + e] * b + br[e0 + e] * b;
      uint8_t* o = out + e0 * static_cast<int64_t>(sizeof(T));
      for (int e = 0; e < n; ++e) St<T>(o, e, A::Store(block[e]));
    }
  }
  return NO_ERRORS;
}

template <class T>
RaxErr EnlargeBilinearImpl(RaxImg* dst, const RaxImg* src) {
  bool done = false;
  const RaxErr rc = CheckEnlarge(dst, src, &done);
  if (done) return rc;
  if constexpr (std::is_same_v<T, half_t>) return NOT_IMPLEMENTED;
  else return EnlargeBilinearKernel<T>(dst, src);
}

RaxErr EnlargeNearestImpl(RaxImg* dst, const RaxImg* src) {
  bool done = false;
  const RaxErr rc = CheckEnlarge(dst, src, &done);
  if (done) return rc;
  return DispatchElementSize(dst->depth, [&](auto tag) {
    return EnlargeNearestKernel<typename decltype(tag)::type>(dst, src);
  });
}

// Validation of the shrinking direction, then BoxShrinkImage.
RaxErr CheckedShrink(RaxImg* dst, const RaxImg* src) {
  if (const RaxErr bad = CheckValidPair(dst, src)) return bad;
  if (CompareRaxImagePixels(dst, src) != 0) return BAD_ARGS;
  if (!HasPixels(dst)) return NO_ERRORS;
  if (!HasPixels(src)) return BAD_ARGS;
  if (src->width < dst->width || src->height < dst->height) return BAD_ARGS;
  if (src->width == dst->width && src->height == dst->height) return CopyRaxImage(dst, src);
  if (dst->memorySpace != src->memorySpace) return BAD_ARGS;
  return BoxShrinkImage(dst, src);
}

template <class T>
RaxErr Enlarge(RaxImg* dst, const RaxImg* src, int quality) {
  if (quality == QO_PIXEL) return EnlargeNearestImpl(dst, src);
  if (quality == QO_SUBPIXEL) return EnlargeBilinearImpl<T>(dst, src);
  return NOT_IMPLEMENTED;
}

template <class T>
RaxErr ScalePlan(RaxImg* dst, const RaxImg* src, int quality) {
  if (!dst || !src) return BAD_ARGS;
  const bool good_quality = quality == QO_PIXEL || quality == QO_SUBPIXEL;
  if (dst->width <= src->width && dst->height <= src->height)
    return good_quality ? CheckedShrink(dst, src) : NOT_IMPLEMENTED;
  if (dst->width >= src->width && dst->height >= src->height)
    return Enlarge<T>(dst, src, quality);
  RaxImg tmp{};
  RaxImgGuard guard(&tmp);
  RaxErr err = CloneResizedRaxImagePrototype(&tmp, src, std::min(dst->width, src->width),
                                             std::min(dst->height, src->height), AO_ALLOCATE);
  if (err != NO_ERRORS) return err;
  if (!good_quality) return NOT_IMPLEMENTED;
  if ((err = CheckedShrink(&tmp, src)) != NO_ERRORS) return err;
  return Enlarge<T>(dst, &tmp, quality);
}

RaxErr ScaleOneBit(RaxImg* dst, const RaxImg* src) {
  if (const RaxErr bad = CheckValidPair(dst, src)) return bad;
  if (CompareRaxImagePixels(dst, src) != 0) return BAD_ARGS;
  if (!HasPixels(dst)) return NO_ERRORS;
  if (!HasPixels(src)) return BAD_ARGS;
  if (dst->width == src->width && dst->height == src->height) return CopyRaxImage(dst, src);
  return dst->memorySpace != src->memorySpace ? BAD_ARGS : NOT_IMPLEMENTED;
}

}  // namespace
}  // namespace resample
}  // namespace rax

RaxErr ScaleImage(RaxImg* dst, const RaxImg* src, int quality) {
  const int type = GetRaxImageType(dst);
  if (type < 0) return static_cast<RaxErr>(type);
  if (type == TYP_UINT1) return rax::resample::ScaleOneBit(dst, src);
  return rax::DispatchAnyElementType(type, [&](auto tag) {
    return rax::resample::ScalePlan<typename decltype(tag)::type>(dst, src, quality);
  });
}

RaxErr EnlargeImageNearest(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src) return BAD_ARGS;
  return rax::resample::EnlargeNearestImpl(dst, src);
}

RaxErr EnlargeImageBilinear(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src) return BAD_ARGS;
  const int type = GetRaxImageType(dst);
  if (type < 0) return BAD_ARGS;
  if (type == TYP_UINT1) return NOT_IMPLEMENTED;
  return rax::DispatchAnyElementType(type, [&](auto tag) {
    return rax::resample::EnlargeBilinearImpl<typename decltype(tag)::type>(dst, src);
  });
}
