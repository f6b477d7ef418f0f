// MergeImage on one-bit images: the codes reduce to bit logic, done a byte
// (eight elements) at a time; only the last byte of each row is masked, so
// the bits after a row's last element keep their content.
#include <cstdint>

#include "image/arith/unary_op.h"
#include "image/arith/detail/merge_kernels.h"
#include "image/arith/merge.h"

namespace rax {
namespace merge {
namespace detail {

namespace {

bool IsValidBitImage(const RaxImg* img) {
  return img && AssureRaxImageIsValid(img) == 0 && GetRaxImageType(img) == TYP_UINT1;
}

// BAD_ARGS for the arithmetic codes that have no bit meaning,
// NOT_IMPLEMENTED for the bitwise codes and every code outside the table.
RaxErr BitCodeStatus(int op) {
  switch (op) {
    case BIOP_MIN: case BIOP_MAX: case BIOP_ADD: case BIOP_SUB: case BIOP_ADF:
    case BIOP_MUL: case BIOP_AVE: case BIOP_POW:
      return NO_ERRORS;
    case BIOP_MAG: case BIOP_DIV: case BIOP_SUMSQ:
      return BAD_ARGS;
    default:
      return NOT_IMPLEMENTED;
  }
}

uint8_t BitElement(int op, uint8_t a, uint8_t b) {
  switch (op) {
    case BIOP_MIN: case BIOP_MUL: return static_cast<uint8_t>(a & b);
    case BIOP_SUB: return static_cast<uint8_t>(a & ~b);
    case BIOP_ADF: return static_cast<uint8_t>(a ^ b);
    case BIOP_POW: return static_cast<uint8_t>(a | ~b);
    default: return static_cast<uint8_t>(a | b);  // MAX, ADD, AVE
  }
}

void BitRange(int op, uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t count) {
  switch (op) {
    case BIOP_MIN: case BIOP_MUL: return AndBytes(d, a, b, count);
    case BIOP_SUB: return AndNotBytes(d, b, a, count);
    case BIOP_ADF: return XorBytes(d, a, b, count);
    case BIOP_POW:
      AndNotBytes(d, a, b, count);
      return NotBytes(d, d, count);
    default: return OrBytes(d, a, b, count);  // MAX, ADD, AVE
  }
}

}  // namespace

RaxErr MergeBitImageWithValue(RaxImg* dst, const RaxImg* src1, const void* value, int op) {
  if (!dst || !src1 || !value) return BAD_ARGS;
  if (dst->width <= 0 || dst->height <= 0 || dst->channels <= 0) return BAD_ARGS;
  if (CompareRaxImagePrototypes(dst, src1) != 0) return BAD_ARGS;
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;
  const RaxErr code = BitCodeStatus(op);
  if (code < 0) return code;
  const bool b = (*static_cast<const uint8_t*>(value) & 0x80) != 0;
  static const uint8_t kZeros = 0x00, kOnes = 0xFF;
  enum { kCopy, kZero, kOne, kInvert } action;
  switch (op) {
    case BIOP_MIN: case BIOP_MUL: action = b ? kCopy : kZero; break;
    case BIOP_SUB: action = b ? kZero : kCopy; break;
    case BIOP_ADF: action = b ? kInvert : kCopy; break;
    case BIOP_POW: action = b ? kCopy : kOne; break;
    default: action = b ? kOne : kCopy; break;  // MAX, ADD, AVE
  }
  switch (action) {
    case kCopy: return CopyRaxImage(dst, src1);
    case kZero: return FillRaxImage(dst, &kZeros, 1);
    case kOne: return FillRaxImage(dst, &kOnes, 1);
    default: return UnaryOpImage(dst, src1, UNOP_NOT);
  }
}

RaxErr MergeBitImages(RaxImg* dst, const RaxImg* src1, const RaxImg* src2, int op) {
  if (!IsValidBitImage(dst) || !IsValidBitImage(src1) || !IsValidBitImage(src2)) return BAD_ARGS;
  if (src2->width == 1 && src2->height == 1) {
    if (src2->channels == 1) return MergeBitImageWithValue(dst, src1, src2->pScan0, op);
    if (src2->channels == dst->channels) return NOT_IMPLEMENTED;  // no per-channel pixel form
  }
  if (dst->width < 1 || dst->height < 1 || dst->channels < 1) return BAD_ARGS;
  if (CompareRaxImagePrototypes(dst, src1) != 0 || CompareRaxImagePrototypes(dst, src2) != 0)
    return BAD_ARGS;
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;
  const RaxErr code = BitCodeStatus(op);
  if (code < 0) return code;

  // Row split: whole bytes, then one tail byte masked to the row's own bits
  // (a full last byte serves as the tail with the mask 0xFF).
  const int64_t bits = static_cast<int64_t>(dst->width) * dst->channels;
  int64_t whole = bits / 8;
  const int rest = static_cast<int>(bits % 8);
  uint8_t mask = static_cast<uint8_t>(0xFF00u >> rest);
  if (rest == 0) {
    whole -= 1;
    mask = 0xFF;
  }
  for (int y = 0; y < dst->height; ++y) {
    uint8_t* d = dst->pScan0 + static_cast<int64_t>(y) * dst->stride;
    const uint8_t* a = src1->pScan0 + static_cast<int64_t>(y) * src1->stride;
    const uint8_t* b = src2->pScan0 + static_cast<int64_t>(y) * src2->stride;
    const uint8_t t = BitElement(op, a[whole], b[whole]);
    BitRange(op, d, a, b, whole);
    d[whole] = static_cast<uint8_t>((t & mask) | (d[whole] & ~mask));
  }
  return NO_ERRORS;
}

}  // namespace detail
}  // namespace merge
}  // namespace rax
