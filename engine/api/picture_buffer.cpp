#include "engine/api/picture_buffer.h"

#include <stdexcept>
#include <string>

#include "image/core/rax_image.h"

namespace vl {
namespace zorvek {

void CheckBufferHoldsPicture(const RaxImg& picture, uint32_t size, const char* context) {
  if (picture.stride < 0)
    throw std::invalid_argument(std::string(context) +
                                ": bad input data format: negative stride " +
                                std::to_string(picture.stride));
  if (AssureRaxImageIsValid(&picture) != 0 || AssureRaxImageIsEmpty(&picture) == 0) return;
  const int64_t needed = (static_cast<int64_t>(picture.height) - 1) * picture.stride +
                         GetRaxImageLineSize(&picture);
  if (static_cast<int64_t>(size) < needed)
    throw std::invalid_argument(std::string(context) + ": buffer of " + std::to_string(size) +
                                " bytes is smaller than the " + std::to_string(needed) +
                                " bytes the picture spans");
}

}  // namespace zorvek
}  // namespace vl
