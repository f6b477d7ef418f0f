// Image operations of the character feature engines: a directional Gaussian
// derivative and the smoothed edge responses built from it, plain and
// multichannel gradients, two structure tensors, a line-mean (Radon-like)
// transform with its line walkers, a nearest-neighbour shrink and a fit to a
// fixed aspect ratio.
//
// Free functions over RaxImg descriptors in the style of the image library:
// they return a RaxErr status (0, BAD_ARGS for bad arguments,
// NOT_IMPLEMENTED for an element type not served, INTERNAL_ERROR when an
// inner step fails), never throw, never print and keep no state. Images hold
// TYP_REAL32 elements unless a comment says otherwise. Destinations are not
// cleared on failure.
#pragma once

#include <cstdint>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// The three outputs of the structure tensors, in this order.
struct StructureTensorImages {
  RaxImg* Jxx;
  RaxImg* Jxy;
  RaxImg* Jyy;
};

// The absolute first derivative of src, smoothed on both sides:
// direction 1 (along x): smooth a copy of src along y with `sigma_first`,
// take its x derivative (DifferentiateImage, BO_SYMMETRIC), take absolute
// values and smooth them along x with `sigma_second`; any other direction
// but 2: the same with x and y exchanged. direction 2 is refused.
// dst receives one channel of src's size and type: a dst without pixels is
// described and allocated so (the caller frees it); a dst with pixels must
// have that layout. src must be TYP_REAL32 with one channel for the
// derivative to succeed.
// BAD_ARGS: null images, src without pixels, direction 2. NOT_IMPLEMENTED:
// src not TYP_REAL32. INTERNAL_ERROR: any inner step failing (a source with
// several channels, a dst of another layout, a negative sigma).
RaxErr DirectionalGaussDerivativeImage(RaxImg* dst, const RaxImg* src, int direction,
                                       double sigma_first, double sigma_second);

// gx = DirectionalGaussDerivativeImage(channel 0 of src, direction 1) (the
// response of vertical edges) and gy = that of direction 0 (horizontal
// edges), both with the two sigmas as given. gx and gy must be one-channel
// TYP_REAL32 images of src's size with pixels; src signed or real with at
// least one channel. Channels other than 0 do not contribute.
// BAD_ARGS for any argument that does not fit; an empty src gives NO_ERRORS
// and writes nothing; otherwise the first failing derivative's status
// (NOT_IMPLEMENTED for a source type other than TYP_REAL32).
RaxErr SmoothedGradientImage(RaxImg* gx, RaxImg* gy, const RaxImg* src, double sigma_first,
                             double sigma_second);

// First derivatives of channel 0 of src (DifferentiateImage, order 1, the
// given border) into the one-channel images gx and gy of src's size and
// type. The same argument checks as SmoothedGradientImage; an empty src
// gives NO_ERRORS; otherwise the derivative's status.
RaxErr GradientImageMultichannel(RaxImg* gx, RaxImg* gy, const RaxImg* src, int border,
                                 const void* border_values = nullptr);

// The smoothed structure tensor of src: with gx, gy its first derivatives,
// Jxx = G(gx gx), Jxy = G(gx gy), Jyy = G(gy gy) for the Gaussian G of
// (sigma_x, sigma_y) with the given border; with `subtract` the products of
// the smoothed gradients are subtracted (G(gx gx) - G(gx) G(gx), ...), which
// gives the local covariance of the gradient.
// StructureTensorImage takes the gradients of channel 0 only; its outputs
// are one-channel images of src's size and type. StructureTensorImage1 takes
// them channel by channel; its outputs have src's own layout. The outputs
// are allocated by the caller.
// BAD_ARGS: a null record or image, outputs of differing layouts or of the
// wrong layout. Otherwise the first failing step's status.
RaxErr StructureTensorImage(const StructureTensorImages* outputs, const RaxImg* src, double sigma_x,
                            double sigma_y, bool subtract, int border,
                            const void* border_values = nullptr);
RaxErr StructureTensorImage1(const StructureTensorImages* outputs, const RaxImg* src,
                             double sigma_x, double sigma_y, bool subtract, int border,
                             const void* border_values = nullptr);

// Mean values along straight lines through the centre of src (W x H, C
// channels): row i of dst stands for the angle (2i / H - 1) * 90 + 45
// degrees (-45 up to, not including, 135), column j for the offset
// j - W / 2, and element j * C + k of row i is
// LineMeanThroughCentre(src, j - W / 2, angle_i, k). dst must be TYP_REAL32
// with at least H rows of at least W * C elements.
// BAD_ARGS: null images, images without pixels, a dst too small or not
// TYP_REAL32. NOT_IMPLEMENTED: src not TYP_REAL32.
RaxErr RadonTransformImage(RaxImg* dst, const RaxImg* src);

// The mean of channel `channel` of src along the line at `angle` degrees
// (in [-45, 135)) through the centre (W / 2, H / 2), shifted by `offset`
// rows for angles below 45 and by `offset` columns otherwise. The line wraps
// around the image across its main direction and ends at the edges along
// it. src must be a valid TYP_REAL32 image of positive size (not checked).
float LineMeanThroughCentre(const RaxImg* src, int offset, double angle, int channel);

// One half of that line: from (x0 + skip c, y0 + skip d), stepping by
// (+c, -d) and adding every pixel met once to *sum in single precision.
// Returns the number of pixels added.
int AccumulateAlongRay(double x0, double y0, double c, double d, int skip, int channel,
                       const RaxImg* src, double angle, float* sum);

// Nearest-neighbour resampling into a dst no larger than src:
// dst(x, y) = src(int((x + 0.5) Ws / Wd + 0.5) - 1, int((y + 0.5) Hs / Hd +
// 0.5) - 1), whole pixels copied; any element type of at least one byte.
// BAD_ARGS: null images or images without pixels, dst wider or higher than
// src, channels or types that differ. NOT_IMPLEMENTED: TYP_UINT1.
RaxErr ShrinkImageNearest(RaxImg* dst, const RaxImg* src);

// Brings src to the aspect ratio `aspect` (width / height) without scaling:
// a temporary of src's height and width int(Hs * aspect + 0.5), filled with
// the fill pixel (`fill_size` bytes), receives the centred part of a wider
// src or a narrower src centred in it; then ShrinkImageNearest(dst,
// temporary), so dst must be no larger than the temporary.
// BAD_ARGS: null images, images without pixels, a src without rows or
// columns, an aspect whose width does not fit an int. Otherwise the first
// failing step's status.
RaxErr FitImageToAspect(RaxImg* dst, const RaxImg* src, const void* fill, int fill_size,
                        double aspect);
