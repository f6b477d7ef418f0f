// TableTransformImage: each unsigned element picks an entry of its
// channel's column of a one-row table.
#include <cstring>

#include "image/pixel/pixel.h"

namespace {

template <class T>
T LoadAt(const uint8_t* row, int64_t k) {
  T v;
  std::memcpy(&v, row + k * int64_t{sizeof(T)}, sizeof(T));
  return v;
}

// The largest source value, for tables that need only cover the values
// present (32-bit images, whose range no table can cover).
template <class T>
uint64_t MaxValue(const RaxImg& src, int64_t n) {
  uint64_t m = 0;
  for (int64_t y = 0; y < src.height; ++y) {
    const uint8_t* row = src.pScan0 + y * src.stride;
    for (int64_t k = 0; k < n; ++k) {
      const uint64_t v = LoadAt<T>(row, k);
      if (v > m) m = v;
    }
  }
  return m;
}

// Element k of a row takes entry (value * channels + k % channels) of the
// table row. kChannels is the channel count when known at compile time, 0
// otherwise. Each element is read before it is written (in place works).
template <class T, int kChannels>
void MapRow(uint8_t* d, const uint8_t* s, const uint8_t* table, int64_t n, int64_t channels) {
  const int64_t ch = kChannels > 0 ? kChannels : channels;
  for (int64_t x = 0; x < n; x += ch) {
    for (int64_t c = 0; c < ch; ++c) {
      const int64_t v = static_cast<int64_t>(LoadAt<T>(s, x + c));
      std::memcpy(d + (x + c) * int64_t{sizeof(T)}, table + (v * ch + c) * int64_t{sizeof(T)},
                  sizeof(T));
    }
  }
}

template <class T>
RaxErr TableKernel(RaxImg* dst, const RaxImg* src, const RaxImg* table) {
  if (dst == nullptr || src == nullptr || table == nullptr) return BAD_ARGS;
  if (dst->pScan0 == nullptr || src->pScan0 == nullptr || table->pScan0 == nullptr) return BAD_ARGS;
  if (dst->channels != table->channels || src->channels != table->channels) return BAD_ARGS;
  if (dst->depth != table->depth || src->depth != table->depth) return BAD_ARGS;
  if (dst->valueKind != table->valueKind || src->valueKind != table->valueKind) return BAD_ARGS;
  if (dst->width != src->width || dst->width <= 0) return BAD_ARGS;
  if (dst->height != src->height || dst->height <= 0) return BAD_ARGS;
  if (table->height != 1) return BAD_ARGS;
  if (dst->valueKind != 0) return NOT_IMPLEMENTED;
  // An image without elements is refused like an empty one.
  if (dst->channels <= 0) return BAD_ARGS;

  const int64_t channels = dst->channels;
  const int64_t n = int64_t{dst->width} * channels;
  const int64_t entries = table->width;
  // Never read past the table: 8- and 16-bit tables must cover the type's
  // whole range, a 32-bit table the largest value the source holds.
  if constexpr (sizeof(T) < 4) {
    if (entries < (int64_t{1} << (8 * sizeof(T)))) return BAD_ARGS;
  } else {
    if (entries <= 0 || MaxValue<T>(*src, n) >= static_cast<uint64_t>(entries)) return BAD_ARGS;
  }

  for (int64_t y = 0; y < dst->height; ++y) {
    uint8_t* d = dst->pScan0 + y * dst->stride;
    const uint8_t* s = src->pScan0 + y * src->stride;
    // One and three channels are the common cases: let the compiler see
    // the channel count.
    if (channels == 1)
      MapRow<T, 1>(d, s, table->pScan0, n, 1);
    else if (channels == 3)
      MapRow<T, 3>(d, s, table->pScan0, n, 3);
    else
      MapRow<T, 0>(d, s, table->pScan0, n, channels);
  }
  return NO_ERRORS;
}

}  // namespace

RaxErr TableTransformImage_UINT8(RaxImg* dst, const RaxImg* src, const RaxImg* table) {
  return TableKernel<uint8_t>(dst, src, table);
}
RaxErr TableTransformImage_UINT16(RaxImg* dst, const RaxImg* src, const RaxImg* table) {
  return TableKernel<uint16_t>(dst, src, table);
}
RaxErr TableTransformImage_UINT32(RaxImg* dst, const RaxImg* src, const RaxImg* table) {
  return TableKernel<uint32_t>(dst, src, table);
}

RaxErr TableTransformImage(RaxImg* dst, const RaxImg* src, const RaxImg* table) {
  if (dst == nullptr || src == nullptr || table == nullptr) return BAD_ARGS;
  if (dst->depth != table->depth || src->depth != table->depth) return BAD_ARGS;
  if (dst->valueKind != table->valueKind || src->valueKind != dst->valueKind) return BAD_ARGS;
  switch (GetRaxImageType(dst)) {
    case TYP_UINT8:
      return TableTransformImage_UINT8(dst, src, table);
    case TYP_UINT16:
      return TableTransformImage_UINT16(dst, src, table);
    case TYP_UINT32:
      return TableTransformImage_UINT32(dst, src, table);
    default:
      return NOT_IMPLEMENTED;
  }
}
