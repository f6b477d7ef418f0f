// The image descriptor of the image library and its core operations:
// element types, validity, allocation, wrapping, views, row access, copies,
// fills and the memory-overlap test.
//
// Every function here is a free function that never throws and never prints.
// Statuses are RaxErr values (foundation/rax_err.h): 0 success, negative
// failure. Query functions named Assure... answer 0 when the assertion holds,
// 1 when it does not and a negative value when the question cannot be asked.
#pragma once

#include <cstdint>

#include "foundation/rax_err.h"

// An image: a block of pixel memory, how its rows lie in it and what one
// element is. The record owns nothing by itself; it is a value that callers
// zero-fill, copy freely and pass by address.
//
// Row y starts at pScan0 + y * stride. Pixels are interleaved: element c of
// pixel x lies at byte (x * channels + c) * depth of its row, little-endian.
// One-bit images (depth 0) pack width * channels bits per row, most
// significant bit first; bits after the last one of a row belong to nobody
// and copies and fills keep them. The bytes between the line size and
// |stride| belong to no pixel and no operation touches them.
struct RaxImg {
  int32_t width;      // pixels per row, >= 0
  int32_t height;     // rows, >= 0
  int32_t stride;     // bytes from one row start to the next; negative when
                      // rows run upwards in memory
  int32_t channels;   // elements per pixel, >= 0
  int32_t depth;      // bytes per element: 0 for one bit, else 1, 2, 4 or 8
  int32_t valueKind;  // 0 unsigned integer, 1 signed integer, 2 IEEE real
  uint8_t* pScan0;    // first byte of row 0, whatever the sign of stride
  int32_t memorySpace;  // only 0 (ordinary memory) is served
};

// Element type codes. Codes outside 0..11 are invalid everywhere.
enum : int32_t {
  TYP_UINT1 = 0,
  TYP_UINT8 = 1,
  TYP_INT8 = 2,
  TYP_UINT16 = 3,
  TYP_INT16 = 4,
  TYP_REAL16 = 5,
  TYP_UINT32 = 6,
  TYP_INT32 = 7,
  TYP_REAL32 = 8,
  TYP_UINT64 = 9,
  TYP_INT64 = 10,
  TYP_REAL64 = 11,
};

// Allocation option of NewRaxImagePrototype and the Clone...Prototype family.
// Only AO_ALLOCATE allocates; any other value only describes.
enum : int32_t {
  AO_EMPTY = 0,
  AO_ALLOCATE = 1,  // rows aligned to 16 bytes
};

// Flags of the views and the Wrap... functions (bit values).
enum : int32_t {
  RO_IGNORE_BOUNDS = 1,    // the rectangle may reach outside the source; the
                           // caller guarantees that the memory exists
  RO_REUSE_CONTAINER = 2,  // accept a destination whose pScan0 is set; the old
                           // pointer is overwritten, never freed
};

// Interpolation quality of the warps and of scaling.
enum : int32_t {
  QO_PIXEL = 0,     // nearest neighbour
  QO_SUBPIXEL = 1,  // bilinear
};

// Border modes of _GetRaxImageLine (and of the filters): which row is
// answered for y < 0 or y >= height.
enum : int32_t {
  BO_IGNORE = 0,     // pScan0 + y * stride, unchecked
  BO_REPEAT = 1,     // the nearest edge row
  BO_SYMMETRIC = 2,  // mirrored with the edge row repeated (-1 -> 0, -2 -> 1)
  BO_CYCLIC = 3,     // y modulo height
  BO_CONSTANT = 4,   // the caller's constant row
  BO_VOID = 5,       // null
};

// ---------------------------------------------------------------------------
// Element types and validity.
//
// Header valid: non-null, a valid (valueKind, depth) pair, width, height and
// channels >= 0, and the bits of one pixel and of one row fit in 32 bits.
// Empty: header valid with width, height or channels 0 (valid whatever
// pScan0 and stride hold). Valid: header valid and, unless empty, pScan0 set
// and |stride| >= line size when height > 1. Solid: valid and height < 2 or
// stride * 8 == width * pixel bits. memorySpace is not part of validity.
// ---------------------------------------------------------------------------

// Type code 0..11 of the descriptor; -1 for null or an invalid pair.
int GetRaxImageType(const RaxImg* img);
// Bytes per element of a type code (0 for TYP_UINT1); -1 outside 0..11.
int GetRaxTypeElementSize(int type);
// channels * depth * 8, or channels for one-bit images; -1 when the header
// is not valid.
int GetRaxImagePixelBits(const RaxImg* img);
// Bytes that hold pixels in one row: width * channels * depth, or
// (width * channels + 7) / 8 for one-bit images; -1 when the header is not
// valid.
int GetRaxImageLineSize(const RaxImg* img);

int AssureRaxImagePrototypeIsValid(const RaxImg* img);  // 0 header valid, else -1
int AssureRaxImageIsValid(const RaxImg* img);           // 0 valid (empty too), else -1
int AssureRaxImageIsEmpty(const RaxImg* img);  // 0 empty, 1 has pixels, -1 bad header
int AssureRaxImageIsSolid(const RaxImg* img);  // 0 solid, 1 valid not solid, -1 invalid

// -1 when the descriptor is not valid; 1 when any given value (>= 0; -1
// means "any") differs from the descriptor's, checked in the order type,
// channels, width, height; else 0.
int AssureRaxImageFits(const RaxImg* img, int type, int channels = -1, int width = -1,
                       int height = -1);

// 0 when width, height, channels, depth, valueKind and memorySpace agree
// (stride and pScan0 ignored), 1 otherwise, -1 when either pointer is null.
int CompareRaxImagePrototypes(const RaxImg* a, const RaxImg* b);
// 0 when depth, valueKind and channels agree, 1 otherwise, -1 for null.
int CompareRaxImagePixels(const RaxImg* a, const RaxImg* b);

// ---------------------------------------------------------------------------
// Allocation, prototypes, wrapping and freeing.
//
// Ownership: the library records every block that AllocRaxImage hands out,
// with the header it was allocated for. A descriptor owns its buffer when
// its pScan0, stride, sizes and type are those recorded (the descriptor that
// received the buffer, or any unchanged copy of it). FreeRaxImage releases
// only such blocks, once; a view, a wrapped buffer, a descriptor whose header
// was changed after allocation, or a copy whose twin was already freed, is
// only forgotten (zero-filled), never released.
// ---------------------------------------------------------------------------

// Allocates the buffer of a described image: one block of height * |stride|
// bytes aligned to `alignment` (a positive power of two). A zero stride
// becomes the line size rounded up to the alignment; a preset stride must be
// a multiple of the alignment and at least the line size. A negative stride
// puts row 0 at the block's last row. The pixels are left undefined.
// BAD_ARGS for null, a bad header, pScan0 already set or a bad alignment or
// stride; NOT_IMPLEMENTED for memorySpace != 0; INTERNAL_ERROR when sizes
// overflow; NO_MEMORY when allocation fails (descriptor unchanged). An empty
// descriptor succeeds without allocating.
RaxErr AllocRaxImage(RaxImg* img, int alignment);

// Releases the buffer the descriptor owns (see above) and zero-fills all
// fields. A descriptor with null pScan0 is just zero-filled. NOT_IMPLEMENTED
// for memorySpace != 0 and INTERNAL_ERROR for an invalid descriptor with a
// non-positive stride; in both cases nothing changes.
RaxErr FreeRaxImage(RaxImg* img);

// Zero-fills the descriptor and describes a width x height image of the type
// code, allocating it (rows aligned to 16) with AO_ALLOCATE. BAD_ARGS for
// null, pScan0 already set, or a code outside 0..11 (sizes stay stored).
RaxErr NewRaxImagePrototype(RaxImg* img, int width, int height, int channels, int type,
                            int memorySpace = 0, int allocation = AO_ALLOCATE);

// Makes `img` a width x height image of `channels` and the type code,
// keeping its buffer when it already is one, and keeping the block it owns
// (from AllocRaxImage, rows then aligned to 16 from the block's start) when
// that block holds the new image; the pixels are then stale. Otherwise it
// frees the buffer and allocates afresh. For working images reused from
// call to call, also as pictures change size: they then cost no fresh
// pages. Returns the status of freeing or allocating; on a failure `img`
// holds no pixels.
RaxErr KeepOrAllocateRaxImage(RaxImg* img, int width, int height, int channels, int type);

// Describe (and with AO_ALLOCATE allocate) an image like `src`, changing one
// field; `dst` may be `src` itself while its pScan0 is null. BAD_ARGS for
// null pointers, a destination with pScan0 set or a bad own argument.
RaxErr CloneRaxImagePrototype(RaxImg* dst, const RaxImg* src, int allocation = AO_ALLOCATE);
RaxErr CloneDimensionedRaxImagePrototype(RaxImg* dst, const RaxImg* src, int channels,
                                         int allocation = AO_ALLOCATE);
RaxErr CloneResizedRaxImagePrototype(RaxImg* dst, const RaxImg* src, int width, int height,
                                     int allocation = AO_ALLOCATE);
// A bad code is reported after the source header was copied into dst.
RaxErr CloneRetypedRaxImagePrototype(RaxImg* dst, const RaxImg* src, int type,
                                     int allocation = AO_ALLOCATE);
// width and height exchanged.
RaxErr CloneTransposedRaxImagePrototype(RaxImg* dst, const RaxImg* src,
                                        int allocation = AO_ALLOCATE);

// The Wrap... family describes a caller's buffer; nothing is allocated,
// checked against the data or copied, and FreeRaxImage never releases it.
// BAD_ARGS for a null descriptor or data, a negative size, pScan0 set without
// RO_REUSE_CONTAINER in `flags`, or a code outside 0..11.
// stride 0 means the line size; the stride is not checked against it.
RaxErr WrapAlignedBufferWithRaxImage(RaxImg* img, void* data, int width, int height,
                                     int channels, int type, int stride, int flags = 0);
// stride = line size.
RaxErr WrapSolidBufferWithRaxImage(RaxImg* img, void* data, int width, int height,
                                   int channels, int type, int flags = 0);
// One channel; orientation 0: a column (1 x length), 2: refused with BAD_ARGS,
// any other: a row (length x 1).
RaxErr WrapLineBufferWithRaxImage(RaxImg* img, void* data, int length, int orientation,
                                  int type, int flags = 0);
// One element as a 1 x 1 one-channel image.
RaxErr WrapScalarWithRaxImage(RaxImg* img, void* data, int type, int flags = 0);

// Frees the descriptor it points at when it leaves scope (status ignored).
// Declare a zero-filled descriptor, then the guard, then fill the descriptor.
class RaxImgGuard {
 public:
  explicit RaxImgGuard(RaxImg* img) : img_(img) {}
  virtual ~RaxImgGuard();
  RaxImgGuard(const RaxImgGuard&) = delete;
  RaxImgGuard& operator=(const RaxImgGuard&) = delete;

 private:
  RaxImg* img_;
};

// Holds a copy of a descriptor and frees that copy's buffer when it leaves
// scope; for images built first and guarded afterwards.
class imgGuard {
 public:
  explicit imgGuard(const RaxImg& img) : img_(img) {}
  virtual ~imgGuard();
  imgGuard(const imgGuard&) = delete;
  imgGuard& operator=(const imgGuard&) = delete;

 private:
  RaxImg img_;
};

// ---------------------------------------------------------------------------
// Views and row access. Views own nothing, live as long as the image they
// look into and are never freed.
// ---------------------------------------------------------------------------

// Address of row y. Rows outside follow the border mode; null for a null or
// invalid image. BO_CONSTANT answers `constant_row` unchanged; an unknown
// mode behaves as BO_IGNORE. For an empty image only BO_IGNORE (with pScan0
// set) and BO_CONSTANT answer non-null.
uint8_t* _GetRaxImageLine(const RaxImg* img, int y, int border = BO_VOID,
                          uint8_t* constant_row = nullptr);

// dst views the rectangle (x, y, width, height) of src, sharing its stride.
// BAD_ARGS for bad pointers or sizes, dst->pScan0 set without
// RO_REUSE_CONTAINER, a rectangle outside src without RO_IGNORE_BOUNDS, or a
// one-bit cut not on a byte boundary (dst then holds src's header with the
// rectangle's size). dst may be src.
RaxErr GetRaxImageRegion(RaxImg* dst, const RaxImg* src, int x, int y, int width, int height,
                         int flags = 0);
// dst views rows first, first + step, ... below end (negative end: height).
// BAD_ARGS for bad arguments or dst->pScan0 set; INTERNAL_ERROR when row
// `first` does not exist.
RaxErr GetRaxImageRowSlice(RaxImg* dst, const RaxImg* src, int first, int step, int end = -1);
// dst views src as one channel of width * channels columns.
RaxErr UnrollRaxImageChannels(RaxImg* dst, const RaxImg* src, int flags = 0);
// dst views a solid src as one row of height * width pixels; BAD_ARGS when
// src is not solid.
RaxErr UnrollSolidRaxImage(RaxImg* dst, const RaxImg* src, int flags = 0);

// ---------------------------------------------------------------------------
// Copies, fills and overlap. These work on bytes and bits, so they serve
// every element type, one-bit images included.
// ---------------------------------------------------------------------------

// Overlap codes (bit 1: rows first to last are safe; bit 2: last to first as
// well; bit 4: no written row overlaps the row it is read from).
enum : int32_t {
  OVERLAP_NEEDS_COPY = 0,  // a temporary copy of the source is needed
  OVERLAP_FORWARD = 1,     // first to last is safe; rows may overlap in a row
  OVERLAP_SAME = 3,        // same pScan0 and stride: every pixel its own source
  OVERLAP_FORWARD_DISJOINT_ROWS = 5,  // as 1, and each row pair is disjoint
  OVERLAP_NONE = 7,        // no byte shared
};

// Classifies how `dst` (to be written) and `src` (to be read) share memory
// into *code (0, 1, 3, 5 or 7). BAD_ARGS for null or invalid images;
// INTERNAL_ERROR (code 0) when either image is empty and they are not the
// same memory and stride.
RaxErr CheckRaxImageOverlap(int* code, const RaxImg* dst, const RaxImg* src);

// Copies every pixel of src into dst. The headers must agree (strides may
// differ), else BAD_ARGS. Overlapping memory is handled (through a temporary
// when needed); a solid pair is one memory move. Bits after the last pixel of
// one-bit rows are kept.
RaxErr CopyRaxImage(RaxImg* dst, const RaxImg* src);

// Copies the width x height rectangle at (sx, sy) of src to (dx, dy) of dst.
// Element type and channels must agree and both rectangles fit, else
// BAD_ARGS. Bit-exact for one-bit images at any bit offset: dst bits outside
// the rectangle keep their values. Overlapping memory is handled.
RaxErr CopyRaxImageFragment(RaxImg* dst, const RaxImg* src, int dx, int dy, int sx, int sy,
                            int width, int height);

// Fills every pixel with a pattern of `length` bytes; length 0 means one
// pixel (for one-bit images with channels not a multiple of 8: the first
// `channels` bits of the pattern). The pattern repeats over each row from its
// first byte. BAD_ARGS for null/invalid image, null pattern or negative
// length; NOT_IMPLEMENTED for memorySpace != 0; NO_MEMORY when a needed
// one-row temporary cannot be allocated.
RaxErr FillRaxImage(RaxImg* img, const void* pixel, int length = 0);
// Sets every pixel to 0.
RaxErr ZeroRaxImage(RaxImg* img);
