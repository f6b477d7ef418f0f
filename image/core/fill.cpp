// Filling an image with one pixel or a byte pattern: row 0 is built once
// with wide stores and every further row is copied from it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/core/detail/descriptor_math.h"
#include "image/core/rax_image.h"

using namespace rax::detail;

namespace {

// Writes `pattern` (length bytes) repeated over n bytes of `row`, starting
// with its first byte, by doubling the part already written.
void RepeatPattern(uint8_t* row, size_t n, const uint8_t* pattern, size_t length) {
  if (length == 1) {
    std::memset(row, pattern[0], n);
    return;
  }
  size_t done = length < n ? length : n;
  std::memcpy(row, pattern, done);
  while (done < n) {
    const size_t chunk = done < n - done ? done : n - done;
    std::memcpy(row + done, row, chunk);
    done += chunk;
  }
}

inline void MergeTail(uint8_t* byte, uint8_t value, int tail_bits) {
  const uint8_t mask = static_cast<uint8_t>(0xFF00u >> tail_bits);
  *byte = static_cast<uint8_t>((*byte & ~mask) | (value & mask));
}

bool Overlaps(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + b_len && b0 < a0 + a_len;
}

// Row 0 of a one-bit image whose pixel is not a whole number of bytes: bit
// i of the row takes bit i mod B of the pattern.
RaxErr FillFirstBitRow(const RaxImg& img, const uint8_t* pattern, int64_t pixel_bits) {
  RaxImg tmp{};
  RaxImgGuard guard(&tmp);
  RaxErr rc = NewRaxImagePrototype(&tmp, img.width, 1, img.channels, TYP_UINT1);
  if (rc != NO_ERRORS) return rc;
  const int64_t row_bits = int64_t{img.width} * pixel_bits;
  std::memset(tmp.pScan0, 0, static_cast<size_t>(LineSize64(tmp)));
  for (int64_t i = 0; i < row_bits; ++i) {
    const int64_t b = i % pixel_bits;
    if (pattern[b / 8] & (0x80u >> (b % 8))) tmp.pScan0[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
  RaxImg row0 = img;
  row0.height = 1;
  return CopyRaxImage(&row0, &tmp);
}

}  // namespace

RaxErr FillRaxImage(RaxImg* img, const void* pixel, int length) {
  if (!Valid(img) || !pixel || length < 0) return BAD_ARGS;
  if (IsEmpty(*img)) return NO_ERRORS;
  if (img->memorySpace != 0) return NOT_IMPLEMENTED;
  const RaxImg im = *img;
  const uint8_t* pattern = static_cast<const uint8_t*>(pixel);
  const int64_t pixel_bits = PixelBits64(im);
  const int64_t row_bits = int64_t{im.width} * pixel_bits;
  const size_t whole = static_cast<size_t>(row_bits / 8);
  const int tail_bits = static_cast<int>(row_bits % 8);
  if (length == 0 && pixel_bits % 8 == 0) length = static_cast<int>(pixel_bits / 8);

  uint8_t* row0 = im.pScan0;
  if (length == 1 && tail_bits == 0) {
    // One repeated byte: no row needs another as its source, and a solid
    // image is one run of bytes for a single memset.
    const uint8_t value = pattern[0];
    if (Solid(im)) {
      std::memset(row0, value, whole * static_cast<size_t>(im.height));
    } else {
      for (int32_t y = 0; y < im.height; ++y) std::memset(RowAddress(im, y), value, whole);
    }
    return NO_ERRORS;
  }
  if (length == 0) {
    const RaxErr rc = FillFirstBitRow(im, pattern, pixel_bits);
    if (rc != NO_ERRORS) return rc;
  } else {
    std::vector<uint8_t> own_copy;
    if (Overlaps(pattern, static_cast<size_t>(length), row0, whole + (tail_bits ? 1 : 0))) {
      // The pattern lies in the row being written: keep it aside first.
      try {
        own_copy.assign(pattern, pattern + length);
      } catch (...) {
        return NO_MEMORY;
      }
      pattern = own_copy.data();
    }
    RepeatPattern(row0, whole, pattern, static_cast<size_t>(length));
    // The pattern continues into the partial last byte of one-bit rows.
    if (tail_bits) MergeTail(row0 + whole, pattern[whole % static_cast<size_t>(length)], tail_bits);
  }
  for (int32_t y = 1; y < im.height; ++y) {
    uint8_t* row = RowAddress(im, y);
    std::memcpy(row, row0, whole);
    if (tail_bits) MergeTail(row + whole, row0[whole], tail_bits);
  }
  return NO_ERRORS;
}

RaxErr ZeroRaxImage(RaxImg* img) {
  static const uint8_t kZero = 0;
  return FillRaxImage(img, &kZero, 1);
}
