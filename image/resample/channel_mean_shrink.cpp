// ShrinkImageChannelMean: the channel means of the source rows of one
// destination row are summed into a row of accumulators as they are formed,
// so each source pixel is read once and no full-size one-channel image is
// made. The row kernels are in detail/channel_mean_rows.h.
#include "image/resample/channel_mean_shrink.h"

#include <cstdint>

#include "image/core/rax_image.h"
#include "image/resample/detail/channel_mean_rows.h"
#include "image/resample/detail/resample_util.h"

namespace rax {
namespace resample {
namespace {

// Source rows into destination rows. Acc is 16-bit while every row group
// has at most 127 rows (sums of at most 255 * 127 and the division-free
// mean), 32-bit beyond.
template <int C, class Acc>
RaxErr ShrinkChannelMeanRows(RaxImg* dst, const RaxImg* src) {
  const int64_t ws = src->width, hs = src->height;
  const int64_t wd = dst->width, hd = dst->height;
  const int c = src->channels;
  Scratch acc_scratch(ws * static_cast<int64_t>(sizeof(Acc))), mean_scratch(ws),
      first_scratch((wd + 1) * static_cast<int64_t>(sizeof(int32_t))),
      running_scratch((ws + 1) * static_cast<int64_t>(sizeof(uint32_t)));
  if (!acc_scratch.ok() || !mean_scratch.ok() || !first_scratch.ok() || !running_scratch.ok())
    return NO_MEMORY;
  Acc* acc = acc_scratch.as<Acc>();
  uint8_t* means = mean_scratch.as<uint8_t>();
  int32_t* first = first_scratch.as<int32_t>();
  uint32_t* running = running_scratch.as<uint32_t>();
  // first[i] is the first source column of destination column i.
  ColumnGroupStarts(first, ws, wd);
  const bool few_columns = ws <= 127 * wd;
  GroupDividers by_count;

  int64_t f = 0, n = 0, g = 3 * hd;
  for (int64_t m = 0; m < hs; ++m) {
    const uint8_t* row = src->pScan0 + m * src->stride;
    JoinChannelMeanRow<C, Acc>(acc, row, ws, c, n == 0);
    ++n;
    // The destination row of source row m + 1, as the box shrink steps it.
    const int64_t t = g / (2 * hs);
    if (t != f) {
      uint8_t* out = dst->pScan0 + f * dst->stride;
      RoundColumnMeans<Acc>(wd == ws ? out : means, acc, ws, static_cast<uint32_t>(n));
      if (wd != ws) {
        RunningTotals(running, means, ws);
        if (few_columns) MeanColumnGroups(out, running, first, wd, by_count);
        else MeanWideColumnGroups(out, running, first, wd);
      }
      n = 0;
    }
    f = t;
    g += 2 * hd;
  }
  return NO_ERRORS;
}

template <class Acc>
RaxErr ShrinkChannelMeanFor(RaxImg* dst, const RaxImg* src) {
  switch (src->channels) {
    case 1: return ShrinkChannelMeanRows<1, Acc>(dst, src);
    case 2: return ShrinkChannelMeanRows<2, Acc>(dst, src);
    case 3: return ShrinkChannelMeanRows<3, Acc>(dst, src);
    case 4: return ShrinkChannelMeanRows<4, Acc>(dst, src);
    default: return ShrinkChannelMeanRows<0, Acc>(dst, src);
  }
}

}  // namespace
}  // namespace resample
}  // namespace rax

RaxErr ShrinkImageChannelMean(RaxImg* dst, const RaxImg* src) {
  using namespace rax::resample;
  if (!dst || !src) return BAD_ARGS;
  if (AssureRaxImageIsValid(dst) != 0 || AssureRaxImageIsValid(src) != 0) return BAD_ARGS;
  const int type = GetRaxImageType(dst);
  if (type != GetRaxImageType(src) || dst->channels != 1) return BAD_ARGS;
  if (dst->width > src->width || dst->height > src->height) return BAD_ARGS;
  // dst is no larger than src, so src has pixels when dst has.
  if (!HasPixels(dst)) return NO_ERRORS;
  if (type != TYP_UINT8) return NOT_IMPLEMENTED;
  if (dst->memorySpace != 0 || src->memorySpace != 0) return NOT_IMPLEMENTED;
  int overlap = OVERLAP_NEEDS_COPY;
  if (CheckRaxImageOverlap(&overlap, dst, src) != NO_ERRORS || overlap != OVERLAP_NONE)
    return BAD_ARGS;
  if (int64_t{src->height} <= 127 * int64_t{dst->height})
    return ShrinkChannelMeanFor<uint16_t>(dst, src);
  return ShrinkChannelMeanFor<uint32_t>(dst, src);
}
