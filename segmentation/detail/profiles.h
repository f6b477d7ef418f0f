// Shared by the base-line finders of this module.
#pragma once

#include <vector>

#include "image/core/rax_image.h"
#include "segmentation/projection_provider.h"

namespace vl {
namespace linesgm {
namespace detail {

// The checks every finder makes, in their order (std::invalid_argument
// "Received invalid image!", then "Received invalid image projection
// provider!"), and the provider's row profile of the image.
std::vector<float> BuildRowProfile(const RaxImg* image, ImageProjectionProvider* provider);

}  // namespace detail
}  // namespace linesgm
}  // namespace vl
