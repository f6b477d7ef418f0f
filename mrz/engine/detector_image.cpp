// The detector's own picture: one grey channel at the size the key-point
// search works on.
#include <algorithm>

#include "foundation/rounding.h"
#include "image/core/rax_image.h"
#include "image/resample/resample.h"
#include "mrz/engine/detail/anywhere_steps.h"

namespace MRZCORE {
namespace detail {

using vl::utils::RoundToInt32;

RaxErr PrepareDetectorImage(const RaxImg* input, RaxImg* out, RaxImg* grey) {
  if (!input || !input->pScan0 || AssureRaxImageIsValid(input) != 0 ||
      AssureRaxImageFits(input, TYP_UINT8) != 0 || input->width <= 0 || input->height <= 0 ||
      input->channels <= 0)
    return BAD_ARGS;
  // A one-channel input is scaled as it is: its copy would hold the same.
  const RaxImg* plane = input;
  RaxImg own_grey{};
  RaxImgGuard grey_guard(&own_grey);
  RaxErr status = NO_ERRORS;
  if (input->channels != 1) {
    if (!grey) grey = &own_grey;
    status = KeepOrAllocateRaxImage(grey, input->width, input->height, 1, TYP_UINT8);
    if (status == NO_ERRORS) status = ReduceImageChannels(grey, input, OP_AVE);
    if (status != NO_ERRORS) return status;
    plane = grey;
  }
  const int width = std::min(input->width, 800);
  const int height =
      std::max(1, RoundToInt32(static_cast<double>(input->height) * width / input->width));
  status = KeepOrAllocateRaxImage(out, width, height, 1, TYP_UINT8);
  if (status == NO_ERRORS) status = ScaleImage(out, plane, QO_SUBPIXEL);
  return status;
}

}  // namespace detail
}  // namespace MRZCORE
