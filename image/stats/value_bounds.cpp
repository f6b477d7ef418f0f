#include <cstdint>
#include <cstring>

#include "image/stats/statistics.h"
#include "image/core/detail/element_types.h"

namespace {

// Ties and unordered comparisons leave a bound as it is, so NaN elements are
// skipped and a NaN first element keeps both bounds NaN.
template <class T>
RaxErr ValueBoundsKernel(void* minval, void* maxval, const RaxImg* img) {
  if (!minval || !maxval || img->width <= 0 || img->height <= 0) return BAD_ARGS;
  if (!img->pScan0 || img->depth <= 0 || img->channels <= 0) return BAD_ARGS;
  if (img->memorySpace != 0) return NOT_IMPLEMENTED;

  const int64_t n = static_cast<int64_t>(img->width) * img->channels;
  T lo, hi;
  std::memcpy(&lo, img->pScan0, sizeof(T));
  hi = lo;
  for (int y = 0; y < img->height; ++y) {
    const uint8_t* row = img->pScan0 + static_cast<int64_t>(y) * img->stride;
    for (int64_t i = 0; i < n; ++i) {
      T v;
      std::memcpy(&v, row + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  std::memcpy(minval, &lo, sizeof(T));
  std::memcpy(maxval, &hi, sizeof(T));
  return NO_ERRORS;
}

}  // namespace

RaxErr GetImageValueBounds(void* minval, void* maxval, const RaxImg* image) {
  if (!image) return BAD_ARGS;
  const int type = GetRaxImageType(image);
  if (type < 0) return BAD_ARGS;

  // Rows without gaps are scanned as one long row.
  RaxImg view = *image;
  if (view.height > 1 && view.depth > 0 &&
      static_cast<int64_t>(view.stride) ==
          static_cast<int64_t>(view.width) * view.channels * view.depth &&
      static_cast<int64_t>(view.width) * view.height <= INT32_MAX) {
    view.width = view.width * view.height;
    view.height = 1;
  }
  return rax::DispatchNumericElementType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return ValueBoundsKernel<T>(minval, maxval, &view);
  });
}
