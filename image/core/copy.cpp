// The overlap test, whole-image copies and rectangle copies (bit-exact for
// one-bit images). Everything works on bytes and bits, so one body serves
// every element type.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/core/detail/bit_rows.h"
#include "image/core/detail/descriptor_math.h"
#include "image/core/rax_image.h"

using namespace rax::detail;

namespace {

struct MemoryRange {
  uintptr_t low, high;  // [low, high)
};

MemoryRange RangeOf(const RaxImg& img) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(img.pScan0);
  const uintptr_t last = reinterpret_cast<uintptr_t>(RowAddress(img, img.height - 1));
  const uintptr_t lo = first < last ? first : last;
  const uintptr_t hi = first < last ? last : first;
  return {lo, hi + static_cast<uintptr_t>(LineSize64(img))};
}

// Copies the rows of two valid images of one header that pass `code` (not 0
// or 3), from row 0 downwards.
void CopyRows(const RaxImg& dst, const RaxImg& src, int code) {
  const int64_t row_bits = int64_t{dst.width} * PixelBits64(dst);
  const int64_t whole = row_bits / 8;
  const int tail_bits = static_cast<int>(row_bits % 8);
  const uint8_t tail_mask = static_cast<uint8_t>(0xFF00u >> tail_bits);  // high tail_bits
  const size_t n = static_cast<size_t>(whole);

  if (Solid(dst) && Solid(src)) {
    // Rows follow one another in both, so the image is one run of bytes;
    // memmove also settles any overlap. Only a one-row image has a tail.
    const size_t total = static_cast<size_t>(whole * dst.height);
    const uint8_t saved = tail_bits ? src.pScan0[total] : 0;
    std::memmove(dst.pScan0, src.pScan0, total);
    if (tail_bits)
      dst.pScan0[total] = static_cast<uint8_t>((dst.pScan0[total] & ~tail_mask) |
                                               (saved & tail_mask));
    return;
  }
  const bool disjoint_rows = (code & 4) != 0;
  uint8_t* d = dst.pScan0;
  const uint8_t* s = src.pScan0;
  for (int32_t y = 0; y < dst.height; ++y, d += dst.stride, s += src.stride) {
    const uint8_t saved = tail_bits ? s[n] : 0;
    if (disjoint_rows)
      std::memcpy(d, s, n);
    else
      std::memmove(d, s, n);
    if (tail_bits) d[n] = static_cast<uint8_t>((d[n] & ~tail_mask) | (saved & tail_mask));
  }
}

}  // namespace

RaxErr CheckRaxImageOverlap(int* code, const RaxImg* dst, const RaxImg* src) {
  if (!code || !Valid(dst) || !Valid(src)) return BAD_ARGS;
  if (dst->pScan0 == src->pScan0 && dst->stride == src->stride) {
    *code = 3;
    return NO_ERRORS;
  }
  *code = 0;
  if (IsEmpty(*dst) || IsEmpty(*src)) return INTERNAL_ERROR;
  const MemoryRange d = RangeOf(*dst), s = RangeOf(*src);
  if (d.low >= s.high || s.low >= d.high) {
    *code = 7;
    return NO_ERRORS;
  }
  const int64_t dst_line = LineSize64(*dst), src_line = LineSize64(*src);
  const int64_t sd = std::llabs(int64_t{dst->stride}), ss = std::llabs(int64_t{src->stride});
  const intptr_t dp = reinterpret_cast<intptr_t>(dst->pScan0);
  const intptr_t sp = reinterpret_cast<intptr_t>(src->pScan0);
  if (sd == ss && sd > 0) {
    // Rows on one lattice: they interleave without touching when every
    // destination row falls in the gap after a source row.
    const int64_t r = static_cast<int64_t>(dp - sp) % sd;
    if (r >= src_line && r + dst_line <= sd) {
      *code = 7;
      return NO_ERRORS;
    }
  }
  if (src->stride >= 0 && sp >= dp && src->stride >= dst->stride) {
    *code = sp >= dp + dst_line ? 5 : 1;
  }
  return NO_ERRORS;
}

RaxErr CopyRaxImage(RaxImg* dst, const RaxImg* src) {
  if (!Valid(dst) || !Valid(src) || CompareRaxImagePrototypes(dst, src) != 0) return BAD_ARGS;
  if (IsEmpty(*dst)) return NO_ERRORS;
  int code = 0;
  const RaxErr rc = CheckRaxImageOverlap(&code, dst, src);
  if (rc != NO_ERRORS) return rc;
  if (code == 3) return NO_ERRORS;
  const RaxImg d = *dst;
  if (code == 0 && !(Solid(d) && Solid(*src))) {
    RaxImg tmp{};
    RaxImgGuard guard(&tmp);
    const RaxErr alloc_rc = CloneRaxImagePrototype(&tmp, src, AO_ALLOCATE);
    if (alloc_rc != NO_ERRORS) return alloc_rc;
    if (CopyRaxImage(&tmp, src) != NO_ERRORS) return INTERNAL_ERROR;
    CopyRows(d, tmp, 7);
    return NO_ERRORS;
  }
  if (d.memorySpace != 0) return NOT_IMPLEMENTED;
  CopyRows(d, *src, code);
  return NO_ERRORS;
}

RaxErr CopyRaxImageFragment(RaxImg* dst, const RaxImg* src, int dx, int dy, int sx, int sy,
                            int width, int height) {
  if (!dst || !src) return BAD_ARGS;
  if (CompareRaxImagePixels(dst, src) != 0) return BAD_ARGS;
  if (dx < 0 || dy < 0 || sx < 0 || sy < 0) return BAD_ARGS;
  if (int64_t{dx} + width > dst->width || int64_t{dy} + height > dst->height ||
      int64_t{sx} + width > src->width || int64_t{sy} + height > src->height)
    return BAD_ARGS;
  if (width == 0 || height == 0 || dst->channels == 0) return NO_ERRORS;
  if (!Valid(dst) || !Valid(src) || width < 0 || height < 0) return BAD_ARGS;

  RaxImg du{}, su{};
  if (UnrollRaxImageChannels(&du, dst) != NO_ERRORS ||
      UnrollRaxImageChannels(&su, src) != NO_ERRORS)
    return BAD_ARGS;
  const int ch = dst->channels;
  const int64_t dcol = int64_t{dx} * ch, scol = int64_t{sx} * ch, cols = int64_t{width} * ch;

  if (dst->depth != 0) {
    RaxImg dv{}, sv{};
    RaxErr rc = GetRaxImageRegion(&dv, &du, static_cast<int>(dcol), dy,
                                  static_cast<int>(cols), height);
    if (rc == NO_ERRORS)
      rc = GetRaxImageRegion(&sv, &su, static_cast<int>(scol), sy, static_cast<int>(cols),
                             height);
    return rc == NO_ERRORS ? CopyRaxImage(&dv, &sv) : rc;
  }

  // One-bit images: views start at the byte holding the first bit and are
  // widened by that bit's offset.
  const int doff = static_cast<int>(dcol % 8), soff = static_cast<int>(scol % 8);
  RaxImg dv{}, sv{};
  RaxErr rc = GetRaxImageRegion(&dv, &du, static_cast<int>(dcol - doff), dy,
                                static_cast<int>(cols + doff), height);
  if (rc == NO_ERRORS)
    rc = GetRaxImageRegion(&sv, &su, static_cast<int>(scol - soff), sy,
                           static_cast<int>(cols + soff), height);
  if (rc != NO_ERRORS) return rc;
  if (doff == 0 && soff == 0) return CopyRaxImage(&dv, &sv);
  if (dst->memorySpace != 0 || src->memorySpace != 0) return NOT_IMPLEMENTED;

  int code = 0;
  rc = CheckRaxImageOverlap(&code, &dv, &sv);
  if (rc != NO_ERRORS) return rc;

  RaxImg tmp{};
  RaxImgGuard guard(&tmp);
  const RaxImg* source = &sv;
  if (!(code & 1) && !(code & 4)) {
    // Rows would be overwritten before they are read: work from a copy.
    rc = CloneRaxImagePrototype(&tmp, &sv, AO_ALLOCATE);
    if (rc != NO_ERRORS) return rc;
    if (CopyRaxImage(&tmp, &sv) != NO_ERRORS) return INTERNAL_ERROR;
    source = &tmp;
    code = 7;
  }
  // Codes 1 and 3 let a destination row overlap its own source row; shifting
  // bits in place would then read bits it has already written, so each such
  // row is read into a scratch row first.
  std::vector<uint8_t> scratch;
  const size_t src_bytes = static_cast<size_t>(LineSize64(*source));
  if (!(code & 4)) {
    try {
      scratch.resize(src_bytes);
    } catch (...) {
      return NO_MEMORY;
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = RowAddress(*source, y);
    if (!scratch.empty()) {
      std::memcpy(scratch.data(), s, src_bytes);
      s = scratch.data();
    }
    CopyBitRow(RowAddress(dv, y), doff, s, soff, cols);
  }
  return NO_ERRORS;
}
