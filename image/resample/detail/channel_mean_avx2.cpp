// AVX2 forms of the channel-mean row kernels of three and four channels,
// chosen at run time: the scalar templates compiled for AVX2, where the
// compiler gathers the interleaved channels with byte shuffles (the SSE2
// baseline has no such shuffle, and there it keeps the loops scalar). The
// arithmetic is the same integer arithmetic, so the bits are the scalar
// ones.
#include "image/resample/detail/channel_mean_rows.h"

#if ZV_RESAMPLE_SSE2

namespace rax {
namespace resample {

__attribute__((target("avx2"))) void JoinChannelMeanRowAvx2(uint16_t* acc, const uint8_t* row,
                                                            int64_t w, int c, bool first) {
  if (c == 3) {
    if (first) StartChannelMeanRow<3>(acc, row, w, c);
    else AddChannelMeanRow<3>(acc, row, w, c);
  } else {
    if (first) StartChannelMeanRow<4>(acc, row, w, c);
    else AddChannelMeanRow<4>(acc, row, w, c);
  }
}

}  // namespace resample
}  // namespace rax

#endif
