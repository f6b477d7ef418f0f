// The detector's own picture: one grey channel at the size the key-point
// search works on.
#include <algorithm>
#include <cstdint>

#include "foundation/rounding.h"
#include "image/core/rax_image.h"
#include "image/pixel/pixel.h"
#include "image/resample/channel_mean_shrink.h"
#include "image/resample/resample.h"
#include "image/stats/statistics.h"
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
// The stretch leaves out the darkest and the brightest of this many parts
// of the pixels (a dark frame, a glare), and multiplies contrast by at
// most this much: more draws corners out of the noise of flat paper.
constexpr int64_t kStretchTail = 100;
constexpr double kMaxStretch = 4.0;

}  // namespace

int DetectorImageWidth(int input_width) {
  return input_width < kEnlargedBelow ? kDetectorWidth : std::min(input_width, kDetectorWidth);
}

bool DetectorInputValid(const RaxImg* input) {
  return input && input->pScan0 && AssureRaxImageIsValid(input) == 0 &&
         AssureRaxImageFits(input, TYP_UINT8) == 0 && input->width > 0 && input->height > 0 &&
         input->channels > 0;
}

RaxErr PrepareDetectorImage(const RaxImg* input, RaxImg* out, RaxImg* grey) {
  if (!DetectorInputValid(input)) return BAD_ARGS;
  const int width = DetectorImageWidth(input->width);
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

RaxErr StretchDetectorContrast(const RaxImg* in, RaxImg* out) {
  if (!in || !in->pScan0 || AssureRaxImageFits(in, TYP_UINT8) != 0 || in->channels != 1 ||
      in->width <= 0 || in->height <= 0)
    return BAD_ARGS;
  RaxErr status = KeepOrAllocateRaxImage(out, in->width, in->height, 1, TYP_UINT8);
  if (status != NO_ERRORS) return status;
  int32_t histogram[256];
  status = ComputeHistogram(histogram, 256, in);
  if (status != NO_ERRORS) return status;
  const int64_t total = int64_t{in->width} * in->height;
  const int64_t tail = total / kStretchTail;
  int lo = 0, hi = 255;
  for (int64_t seen = histogram[0]; lo < 255 && seen <= tail; seen += histogram[++lo]) {
  }
  for (int64_t seen = histogram[255]; hi > 0 && seen <= tail; seen += histogram[--hi]) {
  }
  // One grey level left: nothing to stretch, the image stays as it is.
  const double gain = hi > lo ? std::min(kMaxStretch, 255.0 / (hi - lo)) : 1.0;
  const double middle = hi > lo ? (lo + hi) / 2.0 : 127.5;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v)
    table[v] = static_cast<uint8_t>(
        std::min(255, std::max(0, RoundToInt32(127.5 + (v - middle) * gain))));
  RaxImg lookup{};
  status = WrapAlignedBufferWithRaxImage(&lookup, table, 256, 1, 1, TYP_UINT8, 256);
  if (status != NO_ERRORS) return status;
  return TableTransformImage(out, in, &lookup);
}

}  // namespace detail
}  // namespace MRZCORE
