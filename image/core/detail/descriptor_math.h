// Descriptor arithmetic shared by the files of the image core (64-bit, so no
// product overflows).
#pragma once

#include <cstdint>

#include "image/core/rax_image.h"

namespace rax {
namespace detail {

int TypeFromPair(int value_kind, int depth);            // -1 for an invalid pair
bool TypeToPair(int type, int32_t* value_kind, int32_t* depth);  // false outside 0..11
int64_t PixelBits64(const RaxImg& img);
int64_t LineSize64(const RaxImg& img);
bool HeaderValid(const RaxImg* img);
bool IsEmpty(const RaxImg& img);
bool Valid(const RaxImg* img);
bool Solid(const RaxImg& img);  // img must be valid

inline uint8_t* RowAddress(const RaxImg& img, int64_t y) { return img.pScan0 + y * img.stride; }

}  // namespace detail
}  // namespace rax
