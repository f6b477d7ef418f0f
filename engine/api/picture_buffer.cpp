/*
 * Measures a caller's buffer against the picture described over it, and turns a shortfall or a
 * negative stride into an exception for the Image constructor and the snapshot callers.
 */
#include "engine/api/picture_buffer.h"

#include <stdexcept>
#include <string>

#include "image/core/rax_image.h"

namespace vl {
namespace zorvek {

std::string PictureBufferFault(const RaxImg& picture, uint32_t size) {
  if (picture.stride < 0)
    return "bad input data format: negative stride " + std::to_string(picture.stride);
  if (AssureRaxImageIsValid(&picture) != 0 || AssureRaxImageIsEmpty(&picture) == 0) return {};
  // The sum is computed in 64 bits so that a tall picture cannot overflow. A 3-row picture with
  // stride 100 and a 90-byte row spans 2 * 100 + 90 = 290 bytes.
  const int64_t needed = (static_cast<int64_t>(picture.height) - 1) * picture.stride +
                         GetRaxImageLineSize(&picture);
  if (static_cast<int64_t>(size) < needed)
    return "buffer of " + std::to_string(size) + " bytes is smaller than the " +
           std::to_string(needed) + " bytes the picture spans";
  return {};
}

void CheckBufferHoldsPicture(const RaxImg& picture, uint32_t size, const char* context) {
  const std::string fault = PictureBufferFault(picture, size);
  if (!fault.empty()) throw std::invalid_argument(std::string(context) + ": " + fault);
}

}  // namespace zorvek
}  // namespace vl
