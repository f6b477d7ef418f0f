// Steps shared by the descriptor kinds that rectify patches with the
// double-precision transform (RAW and NET).
#pragma once

#include <array>
#include <vector>

#include "matching/keypoints.h"

namespace features {
namespace detail {

// The margin (the largest key-point size, at least 0) and one rectifying
// transform per key point, in order. BAD_ARGS, nothing written, for a key
// point outside `picture` or with size <= 0, or a margin that would make the
// bordered picture's size overflow.
RaxErr PatchTransforms(const RaxImg* picture, const std::vector<KeyPoint>& kp, int patch_size,
                       int* margin, std::vector<std::array<double, 6>>* transforms);

// Allocates `bordered` (picture's type and channels, margin on every side)
// and fills it with ExtendImage. The caller frees it, also on failure.
RaxErr MakeBorderedPicture(RaxImg* bordered, const RaxImg* picture, int margin, int border,
                           const void* fill);

}  // namespace detail
}  // namespace features
