// Element types, validity rules and the small descriptor queries.
#include <cstdlib>
#include <limits>

#include "image/core/detail/descriptor_math.h"
#include "image/core/rax_image.h"

namespace rax {
namespace detail {

// Depth counts bytes per element, and depth 0 stands for one-bit elements. Any other pair gives
// -1, for example kind 1 with depth 0, or kind 2 with depth 1.
int TypeFromPair(int value_kind, int depth) {
  switch (value_kind) {
    case 0:
      switch (depth) {
        case 0: return TYP_UINT1;
        case 1: return TYP_UINT8;
        case 2: return TYP_UINT16;
        case 4: return TYP_UINT32;
        case 8: return TYP_UINT64;
      }
      break;
    case 1:
      switch (depth) {
        case 1: return TYP_INT8;
        case 2: return TYP_INT16;
        case 4: return TYP_INT32;
        case 8: return TYP_INT64;
      }
      break;
    case 2:
      switch (depth) {
        case 2: return TYP_REAL16;
        case 4: return TYP_REAL32;
        case 8: return TYP_REAL64;
      }
      break;
  }
  return -1;
}

bool TypeToPair(int type, int32_t* value_kind, int32_t* depth) {
  static const int32_t kDepth[12] = {0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8};
  static const int32_t kKind[12] = {0, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2};
  // Casting to unsigned turns a negative code into a huge value. One comparison then rejects codes
  // below 0 and above 11.
  if (static_cast<unsigned>(type) > 11u) return false;
  *depth = kDepth[type];
  *value_kind = kKind[type];
  return true;
}

// With depth 0 each channel is one bit. Otherwise the bits are channels * depth * 8, so 3 channels
// of depth 2 give 48.
int64_t PixelBits64(const RaxImg& img) {
  return img.depth == 0 ? int64_t{img.channels} : int64_t{img.channels} * img.depth * 8;
}

int64_t LineSize64(const RaxImg& img) {
  // One-bit rows round up to whole bytes. Width 10 with one channel gives (10 + 7) / 8 = 2.
  if (img.depth == 0) return (int64_t{img.width} * img.channels + 7) / 8;
  return int64_t{img.width} * img.channels * img.depth;
}

// A line that does not fit a 32-bit stride cannot be described, so such
// headers are refused here rather than overflowing in the kernels (which
// compute row bits and sizes in 64 bits).
bool HeaderValid(const RaxImg* img) {
  if (!img) return false;
  if (TypeFromPair(img->valueKind, img->depth) < 0) return false;
  if (img->width < 0 || img->height < 0 || img->channels < 0) return false;
  const int64_t kMax = std::numeric_limits<int32_t>::max();
  // The pair check above already limits depth to 0, 1, 2, 4 or 8. These products of 32-bit fields
  // therefore fit in 64 bits.
  if (PixelBits64(*img) > kMax) return false;
  if (LineSize64(*img) > kMax) return false;
  return true;
}

bool IsEmpty(const RaxImg& img) { return img.width == 0 || img.height == 0 || img.channels == 0; }

bool Valid(const RaxImg* img) {
  if (!HeaderValid(img)) return false;
  // An empty image is valid without a pixel pointer or any stride.
  if (IsEmpty(*img)) return true;
  if (!img->pScan0) return false;
  // A single row accepts any stride. Otherwise the stride's magnitude, so negative strides too,
  // must cover one line.
  if (img->height > 1 && std::llabs(int64_t{img->stride}) < LineSize64(*img)) return false;
  return true;
}

bool Solid(const RaxImg& img) {
  // A solid image has rows packed with no padding, so stride times 8 must equal the row's bits.
  // For example, a one-bit image of width 12 with one channel needs 12 bits per row, and no
  // whole-byte stride gives that. Such an image with two or more rows is therefore never solid.
  if (img.height < 2) return true;
  return int64_t{img.stride} * 8 == int64_t{img.width} * PixelBits64(img);
}

}  // namespace detail
}  // namespace rax

using namespace rax::detail;

int GetRaxImageType(const RaxImg* img) {
  if (!img) return -1;
  return TypeFromPair(img->valueKind, img->depth);
}

int GetRaxTypeElementSize(int type) {
  int32_t kind, depth;
  // Gives the depth in bytes, which is 0 for the one-bit type.
  if (!TypeToPair(type, &kind, &depth)) return -1;
  return depth;
}

int GetRaxImagePixelBits(const RaxImg* img) {
  if (!HeaderValid(img)) return -1;
  // HeaderValid caps the value at the int32 maximum, so this cast cannot truncate.
  return static_cast<int>(PixelBits64(*img));
}

int GetRaxImageLineSize(const RaxImg* img) {
  if (!HeaderValid(img)) return -1;
  return static_cast<int>(LineSize64(*img));
}

int AssureRaxImagePrototypeIsValid(const RaxImg* img) { return HeaderValid(img) ? 0 : -1; }

int AssureRaxImageIsValid(const RaxImg* img) { return Valid(img) ? 0 : -1; }

int AssureRaxImageIsEmpty(const RaxImg* img) {
  if (!HeaderValid(img)) return -1;
  // Gives -1 for a bad header, 0 when empty and 1 otherwise.
  return IsEmpty(*img) ? 0 : 1;
}

int AssureRaxImageIsSolid(const RaxImg* img) {
  if (!Valid(img)) return -1;
  return Solid(*img) ? 0 : 1;
}

int AssureRaxImageFits(const RaxImg* img, int type, int channels, int width, int height) {
  if (!Valid(img)) return -1;
  // A negative argument skips its check. A mismatch gives 1, while -1 is kept for invalid images.
  if (type >= 0 && GetRaxImageType(img) != type) return 1;
  if (channels >= 0 && img->channels != channels) return 1;
  if (width >= 0 && img->width != width) return 1;
  if (height >= 0 && img->height != height) return 1;
  return 0;
}

int CompareRaxImagePrototypes(const RaxImg* a, const RaxImg* b) {
  if (!a || !b) return -1;
  // Stride and pixel pointer are not compared. Same-shaped images in different buffers compare
  // equal.
  const bool same = a->width == b->width && a->height == b->height &&
                    a->channels == b->channels && a->depth == b->depth &&
                    a->valueKind == b->valueKind && a->memorySpace == b->memorySpace;
  return same ? 0 : 1;
}

int CompareRaxImagePixels(const RaxImg* a, const RaxImg* b) {
  if (!a || !b) return -1;
  // Only the element layout counts here; width and height are ignored.
  const bool same =
      a->depth == b->depth && a->valueKind == b->valueKind && a->channels == b->channels;
  return same ? 0 : 1;
}
