#include <cstdint>
#include <type_traits>

#include "image/core/detail/element_types.h"
#include "image/core/rax_image.h"
#include "image/filter/detail/integrate_kernels.h"
#include "image/filter/filter.h"

namespace rax {
namespace filter {
namespace {

// The geometry both passes require. Besides equal positive sizes this asks
// for at least one channel and strides that keep rows apart, so no row can
// be written over another that is still to be read.
bool IntegralGeometryOk(const RaxImg* dst, const RaxImg* src) {
  return src->pScan0 && dst->pScan0 && src->width == dst->width && src->width > 0 &&
         src->height == dst->height && src->height > 0 && src->channels == dst->channels &&
         src->channels > 0 && AssureRaxImageIsValid(src) == 0 && AssureRaxImageIsValid(dst) == 0;
}

// The fused row pass (see IntegrateRowOnto) over every row: onto the
// destination row above when summing both ways, onto zeros for the rows
// alone. False when the pair, the channel count or shared memory rule it
// out; nothing is written then.
template <class D, class S>
bool IntegrateFused(RaxImg* dst, const RaxImg* src, bool both) {
  if constexpr (kFusedIntegralPair<D, S>) {
    if (!FusedIntegralChannels(src->channels)) return false;
    int overlap = OVERLAP_NEEDS_COPY;
    if (CheckRaxImageOverlap(&overlap, dst, src) != NO_ERRORS || overlap != OVERLAP_NONE)
      return false;
    int64_t y = 0;
    if (both && src->channels == 1) {
      // Groups of rows, each row onto the one before it.
      constexpr int R = kFusedGroupRows;
      for (; y + R <= src->height; y += R) {
        uint8_t* d[R];
        const uint8_t* s[R];
        for (int r = 0; r < R; ++r) {
          d[r] = dst->pScan0 + (y + r) * dst->stride;
          s[r] = src->pScan0 + (y + r) * src->stride;
        }
        IntegrateRowGroupOnto<D, S>(d, y > 0 ? d[0] - dst->stride : nullptr, s, src->width);
      }
    }
    for (; y < src->height; ++y) {
      uint8_t* d = dst->pScan0 + y * dst->stride;
      IntegrateRowOnto<D, S>(d, both && y > 0 ? d - dst->stride : nullptr,
                             src->pScan0 + y * src->stride, src->width, src->channels);
    }
    return true;
  } else {
    (void)dst, (void)src, (void)both;
    return false;
  }
}

template <class D, class S>
RaxErr IntegrateColumns(RaxImg* dst, const RaxImg* src) {
  if (!IntegralGeometryOk(dst, src)) return BAD_ARGS;
  IntegrateColumnsKernel<D, S>(dst, src, static_cast<int64_t>(src->width) * src->channels);
  return NO_ERRORS;
}

// Real one-channel sums go kInterleavedRows rows at a time (see
// IntegrateRowsInterleaved); the rows left over go one by one.
template <class D>
constexpr bool kInterleavedPass = std::is_floating_point_v<D>;

template <class D, class S>
RaxErr IntegrateRows(RaxImg* dst, const RaxImg* src) {
  if (!IntegralGeometryOk(dst, src)) return BAD_ARGS;
  if (IntegrateFused<D, S>(dst, src, false)) return NO_ERRORS;
  int64_t y = 0;
  if constexpr (kInterleavedPass<D>) {
    constexpr int R = kInterleavedRows;
    if (src->channels == 1) {
      for (; y + R <= src->height; y += R) {
        uint8_t* d[R];
        const uint8_t* s[R];
        for (int r = 0; r < R; ++r) {
          d[r] = dst->pScan0 + (y + r) * dst->stride;
          s[r] = src->pScan0 + (y + r) * src->stride;
        }
        IntegrateRowsInterleaved<D, S>(d, s, src->width);
      }
    }
  }
  for (; y < src->height; ++y)
    IntegrateRow<D, S>(dst->pScan0 + y * dst->stride, src->pScan0 + y * src->stride, src->width,
                       src->channels);
  return NO_ERRORS;
}

template <class D, class S>
RaxErr IntegrateBothGrouped(RaxImg* dst, const RaxImg* src);

// The column pass followed by the row pass over its result, done row by
// row: the column sums of row y are kept in a scratch row and the row pass
// turns them into row y of dst. Every sum is formed exactly as by the two
// whole passes (column sums top to bottom, then their running sums left to
// right), but the image is read and written once. dst may be src: row y of
// src is read into the column sums before row y of dst is written.
template <class D, class S>
RaxErr IntegrateBoth(RaxImg* dst, const RaxImg* src) {
  if (!IntegralGeometryOk(dst, src)) return BAD_ARGS;
  if (IntegrateFused<D, S>(dst, src, true)) return NO_ERRORS;
  if constexpr (kInterleavedPass<D>) {
    if (src->channels == 1) return IntegrateBothGrouped<D, S>(dst, src);
  }
  const int64_t n = static_cast<int64_t>(src->width) * src->channels;
  Scratch columns(n * static_cast<int64_t>(sizeof(D)));
  if (!columns.ok()) return NO_MEMORY;
  uint8_t* col = columns.as<uint8_t>();
  for (int64_t y = 0; y < src->height; ++y) {
    IntegrateColumnStep<D, S>(col, src->pScan0 + y * src->stride, n, y == 0);
    IntegrateRow<D, D>(dst->pScan0 + y * dst->stride, col, src->width, src->channels);
  }
  return NO_ERRORS;
}

// The same sums for one real channel, kInterleavedRows rows at a sweep
// (IntegrateBothInterleaved), the column sums of the row above the group
// kept in a scratch row; the rows left over go one by one.
template <class D, class S>
RaxErr IntegrateBothGrouped(RaxImg* dst, const RaxImg* src) {
  constexpr int R = kInterleavedRows;
  const int64_t n = src->width;
  Scratch columns(n * static_cast<int64_t>(sizeof(D)));
  if (!columns.ok()) return NO_MEMORY;
  uint8_t* col = columns.as<uint8_t>();
  int64_t y = 0;
  for (; y + R <= src->height; y += R) {
    uint8_t* d[R];
    const uint8_t* s[R];
    for (int r = 0; r < R; ++r) {
      d[r] = dst->pScan0 + (y + r) * dst->stride;
      s[r] = src->pScan0 + (y + r) * src->stride;
    }
    IntegrateBothInterleaved<D, S>(d, s, col, y == 0, n);
  }
  for (; y < src->height; ++y) {
    IntegrateColumnStep<D, S>(col, src->pScan0 + y * src->stride, n, y == 0);
    IntegrateRow<D, D>(dst->pScan0 + y * dst->stride, col, src->width, 1);
  }
  return NO_ERRORS;
}

template <class D, class S>
RaxErr IntegratePair(RaxImg* dst, const RaxImg* src, int mode) {
  if (!IntegralGeometryOk(dst, src)) return BAD_ARGS;
  switch (mode) {
    case SO_COLUMNS:
      return IntegrateColumns<D, S>(dst, src);
    case SO_ROWS:
      return IntegrateRows<D, S>(dst, src);
    case SO_BOTH:
      return IntegrateBoth<D, S>(dst, src);
    default:
      return INTERNAL_ERROR;
  }
}

}  // namespace
}  // namespace filter
}  // namespace rax

bool IsIntegralTypeCompatible(const RaxImg* dst, const RaxImg* src) {
  if (!dst || !src) return false;
  const int df = dst->valueKind, sf = src->valueKind;
  const int dd = dst->depth, sd = src->depth;
  return (df == sf && dd >= sd) || (df == 2 && dd >= sd) || (sf != 2 && dd > sd);
}

RaxErr IntegrateImage(RaxImg* dst, const RaxImg* src, int mode) {
  if (!dst || !src) return BAD_ARGS;
  const int dt = GetRaxImageType(dst), st = GetRaxImageType(src);
  if (dt < 0 || st < 0) return BAD_ARGS;
  if (!IsIntegralTypeCompatible(dst, src)) return BAD_ARGS;
  if (dt == TYP_UINT1 || dt == TYP_REAL16 || st == TYP_UINT1 || st == TYP_REAL16)
    return NOT_IMPLEMENTED;
  return rax::DispatchNumericElementType(dt, [&](auto dtag) {
    using D = typename decltype(dtag)::type;
    return rax::DispatchNumericElementType(st, [&](auto stag) {
      using S = typename decltype(stag)::type;
      if constexpr (rax::filter::kIntegralPair<D, S>) {
        return rax::filter::IntegratePair<D, S>(dst, src, mode);
      } else {
        return static_cast<RaxErr>(BAD_ARGS);  // refused by the type rule already
      }
    });
  });
}
