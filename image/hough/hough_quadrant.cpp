// The dyadic recursion of the fast Hough transform over one 45-degree
// family of lines. The lines of a band of rows are assembled from one line
// of its upper half and one of its lower half, shifted; the two halves are
// computed the same way into the other buffer, so levels alternate between
// dst and one scratch image and the last level lands in dst.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "image/convert/convert_type.h"
#include "image/core/detail/element_types.h"
#include "image/core/layout.h"
#include "image/hough/hough.h"
#include "image/arith/merge.h"

namespace {

template <class E>
inline E LoadElement(const uint8_t* p) {
  E v;
  std::memcpy(&v, p, sizeof(E));
  return v;
}
template <class E>
inline void StoreElement(uint8_t* p, E v) {
  std::memcpy(p, &v, sizeof(E));
}

// The combining arithmetic of the transform. It is not MergeImage's: means
// are (a + b + 1) / 2 with the quotient truncated toward zero on signed
// types, and the wide means wrap their sum.
template <class E, int Op>
inline E CombineElements(E a, E b) {
  using L = std::numeric_limits<E>;
  if constexpr (Op == BIOP_MIN) {
    return b < a ? b : a;
  } else if constexpr (Op == BIOP_MAX) {
    return a < b ? b : a;
  } else if constexpr (std::is_floating_point_v<E>) {
    if constexpr (Op == BIOP_ADD) return a + b;
    else return (a + b) * E(0.5);
  } else if constexpr (sizeof(E) <= 2) {
    const int32_t s = int32_t{a} + int32_t{b};
    if constexpr (Op == BIOP_ADD)
      return static_cast<E>(std::min<int32_t>(std::max<int32_t>(s, L::min()), L::max()));
    else return static_cast<E>((s + 1) / 2);
  } else {
    using U = std::make_unsigned_t<E>;
    if constexpr (Op == BIOP_ADD) {
      return static_cast<E>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
    } else {
      const E s = static_cast<E>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b) + 1u));
      if constexpr (std::is_signed_v<E>) return static_cast<E>(s / 2);
      else return static_cast<E>(s >> 1);
    }
  }
}

struct Geometry {
  int64_t m;         // positions per row
  int64_t channels;  // elements per position
  int sigma;         // +1 or -1: the lean
  double skew;
};

inline int64_t Mod(int64_t v, int64_t m) {
  const int64_t r = v % m;
  return r < 0 ? r + m : r;
}

// s(r) mod M: crossed row r's shift, round(r * skew) half away from zero.
inline int64_t SkewShift(const Geometry& g, int64_t r) {
  const double x = static_cast<double>(r) * g.skew;
  const double rounded = x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
  double rem = std::fmod(rounded, static_cast<double>(g.m));
  if (rem < 0) rem += static_cast<double>(g.m);
  return std::min<int64_t>(static_cast<int64_t>(rem), g.m - 1);
}

inline uint8_t* RowOf(const RaxImg* img, int64_t y) { return img->pScan0 + y * img->stride; }

// t[k] = op(u[(k + ou) mod M], v[(k + ov) mod M]) for every position k,
// as at most three contiguous runs.
template <class E, int Op>
void CombineRow(const Geometry& g, uint8_t* t, const uint8_t* u, const uint8_t* v, int64_t ou,
                int64_t ov) {
  const int64_t pb = g.channels * static_cast<int64_t>(sizeof(E));
  constexpr int64_t es = sizeof(E);
  for (int64_t k = 0; k < g.m;) {
    const int64_t uk = k + ou >= g.m ? k + ou - g.m : k + ou;
    const int64_t vk = k + ov >= g.m ? k + ov - g.m : k + ov;
    const int64_t len = std::min({g.m - k, g.m - uk, g.m - vk});
    uint8_t* tr = t + k * pb;
    const uint8_t* ur = u + uk * pb;
    const uint8_t* vr = v + vk * pb;
    const int64_t count = len * g.channels;
    for (int64_t e = 0; e < count; ++e)
      StoreElement<E>(tr + e * es,
                      CombineElements<E, Op>(LoadElement<E>(ur + e * es), LoadElement<E>(vr + e * es)));
    k += len;
  }
}

// t[k] = u[(k + ou) mod M]: a row copied with a rotation.
void RotateRowCopy(const Geometry& g, int64_t elementSize, uint8_t* t, const uint8_t* u,
                   int64_t ou) {
  const int64_t pb = g.channels * elementSize;
  std::memcpy(t, u + ou * pb, static_cast<size_t>((g.m - ou) * pb));
  if (ou > 0) std::memcpy(t + (g.m - ou) * pb, u, static_cast<size_t>(ou * pb));
}

// Computes in rows a .. a + n - 1 of `target` the n lines of the band of n
// crossed rows that starts at row a, reading `other`; the two exchange
// roles at every level. The skew rotates each crossed row once, at the
// last level.
template <class E, int Op>
RaxErr FHTCombineBand(const Geometry& g, const RaxImg* target, const RaxImg* other, int64_t a,
                      int64_t n, int levels) {
  if (levels <= 0) return NO_ERRORS;
  if (n <= 0) return INTERNAL_ERROR;
  const bool skewed = g.skew != 0 && levels == 1;
  if (n == 1) {
    const int64_t ou = skewed ? Mod(-SkewShift(g, a), g.m) : 0;
    RotateRowCopy(g, sizeof(E), RowOf(target, a), RowOf(other, a), ou);
    return NO_ERRORS;
  }
  const int64_t d = n / 2;
  RaxErr rc = FHTCombineBand<E, Op>(g, other, target, a, d, levels - 1);
  if (rc < 0) return rc;
  rc = FHTCombineBand<E, Op>(g, other, target, a + d, n - d, levels - 1);
  if (rc < 0) return rc;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t j1 = (n - 1 + i * (2 * d - 2)) / (2 * n - 2);
    const int64_t j2 = (n - 1 + i * (2 * (n - d) - 2)) / (2 * n - 2);
    const int64_t p = Mod(g.sigma > 0 ? i - j2 : j2 - i, g.m);
    int64_t ou = 0, ov = p;
    if (skewed) {
      ou = Mod(-SkewShift(g, a + j1), g.m);
      ov = Mod(p - SkewShift(g, a + d + j2), g.m);
    }
    CombineRow<E, Op>(g, RowOf(target, a + i), RowOf(other, a + j1), RowOf(other, a + d + j2),
                      ou, ov);
  }
  return NO_ERRORS;
}

template <class E>
RaxErr CombineForOp(int op, const Geometry& g, const RaxImg* dst, const RaxImg* scratch,
                    int64_t n, int levels) {
  switch (op) {
    case BIOP_MIN: return FHTCombineBand<E, BIOP_MIN>(g, dst, scratch, 0, n, levels);
    case BIOP_MAX: return FHTCombineBand<E, BIOP_MAX>(g, dst, scratch, 0, n, levels);
    case BIOP_ADD: return FHTCombineBand<E, BIOP_ADD>(g, dst, scratch, 0, n, levels);
    case BIOP_AVE: return FHTCombineBand<E, BIOP_AVE>(g, dst, scratch, 0, n, levels);
    default: return NOT_IMPLEMENTED;
  }
}

}  // namespace

RaxErr FastHoughTransformQuadrant(RaxImg* dst, const RaxImg* src, int op, bool byRows,
                                  bool direction, double skew) {
  if (!dst || !src || !dst->pScan0 || !src->pScan0) return BAD_ARGS;
  if (dst->width <= 0 || dst->height <= 0) return BAD_ARGS;
  if (byRows ? (src->width != dst->width || src->height != dst->height)
             : (src->width != dst->height || src->height != dst->width))
    return BAD_ARGS;
  if (src->channels != dst->channels || src->depth < 0 || dst->depth < 0 || dst->channels < 1)
    return BAD_ARGS;
  if (!std::isfinite(skew)) return BAD_ARGS;
  if (dst->depth == 0) return NOT_IMPLEMENTED;

  RaxImg scratch{};
  RaxImgGuard scratchGuard(&scratch);
  RaxErr rc = CloneRaxImagePrototype(&scratch, dst, AO_EMPTY);
  if (rc < 0) return rc;
  rc = AllocRaxImage(&scratch, 16);
  if (rc < 0) return rc;

  const int64_t n = dst->height;
  int levels = 0;
  while ((int64_t{1} << levels) < n) ++levels;
  // Loading into the buffer of the last level's source makes the last
  // level write dst, with no final copy.
  RaxImg* target = (levels % 2 == 1) ? &scratch : dst;
  const int dstType = GetRaxImageType(dst);
  if (byRows) {
    rc = ConvertImageType(target, src);
  } else if (GetRaxImageType(src) == dstType) {
    rc = TransposeRaxImage(target, src);
  } else {
    RaxImg converted{};
    RaxImgGuard convertedGuard(&converted);
    rc = NewRaxImagePrototype(&converted, src->width, src->height, src->channels, dstType,
                              src->memorySpace, AO_ALLOCATE);
    if (rc >= 0) rc = ConvertImageType(&converted, src);
    if (rc >= 0) rc = TransposeRaxImage(target, &converted);
  }
  if (rc < 0) return rc;

  Geometry g;
  g.m = dst->width;
  g.channels = dst->channels;
  g.sigma = (byRows != direction) ? +1 : -1;
  g.skew = skew;
  if (dstType == TYP_REAL16) return NOT_IMPLEMENTED;
  return rax::DispatchNumericElementType(dstType, [&](auto tag) {
    using E = typename decltype(tag)::type;
    return CombineForOp<E>(op, g, dst, &scratch, n, levels);
  });
}
