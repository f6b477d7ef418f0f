// The detector's own picture: one grey channel at the size the key-point
// search works on.
#include <algorithm>

#include "foundation/rounding.h"
#include "image/core/rax_image.h"
#include "image/resample/channel_mean_shrink.h"
#include "image/resample/resample.h"
#include "mrz/engine/detail/anywhere_steps.h"

namespace MRZCORE {
namespace detail {

using vl::utils::RoundToInt32;

namespace {

// The key-point search and the clustering that follows measure in pixels of
// a picture about 800 columns wide. A narrow picture (a zone cut out by
// hand, a small scan) is enlarged to that width: at its own size its glyphs
// are too small for the search's window and too close for the clustering,
// and its zone is found cut apart or not at all. Wider ones are reduced.
constexpr int kDetectorWidth = 800;
constexpr int kEnlargedBelow = 500;

}  // namespace

RaxErr PrepareDetectorImage(const RaxImg* input, RaxImg* out, RaxImg* grey) {
  if (!input || !input->pScan0 || AssureRaxImageIsValid(input) != 0 ||
      AssureRaxImageFits(input, TYP_UINT8) != 0 || input->width <= 0 || input->height <= 0 ||
      input->channels <= 0)
    return BAD_ARGS;
  const int width =
      input->width < kEnlargedBelow ? kDetectorWidth : std::min(input->width, kDetectorWidth);
  const int height =
      std::max(1, RoundToInt32(static_cast<double>(input->height) * width / input->width));
  RaxErr status = KeepOrAllocateRaxImage(out, width, height, 1, TYP_UINT8);
  if (status != NO_ERRORS) return status;
  // The channel mean and the box shrink in one pass over the input, with
  // the bits of the two steps one after the other.
  if (width <= input->width) return ShrinkImageChannelMean(out, input);

  const RaxImg* plane = input;
  RaxImg own_grey{};
  RaxImgGuard grey_guard(&own_grey);
  if (input->channels != 1) {
    if (!grey) grey = &own_grey;
    status = KeepOrAllocateRaxImage(grey, input->width, input->height, 1, TYP_UINT8);
    if (status == NO_ERRORS) status = ShrinkImageChannelMean(grey, input);
    if (status != NO_ERRORS) return status;
    plane = grey;
  }
  return EnlargeImageBilinear(out, plane);
}

}  // namespace detail
}  // namespace MRZCORE
