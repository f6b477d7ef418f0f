// Allocation, prototypes, wrapping, freeing and the scope guards.
//
// Ownership is decided by a process-wide record of the blocks that
// AllocRaxImage handed out, keyed by the pScan0 given to the caller and
// holding the header the block was allocated for. FreeRaxImage releases a
// block only for a descriptor that matches its record, and removes the record
// first, so views, wrapped buffers and stale copies are never released and
// no block is released twice.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "image/core/detail/descriptor_math.h"
#include "image/core/rax_image.h"

using namespace rax::detail;

namespace {

struct BlockRecord {
  void* block;
  int64_t capacity;  // bytes in the block
  int32_t width, height, stride, channels, depth, valueKind;
};

bool Matches(const BlockRecord& r, const RaxImg& img) {
  return r.width == img.width && r.height == img.height && r.stride == img.stride &&
         r.channels == img.channels && r.depth == img.depth && r.valueKind == img.valueKind;
}

class BlockRegistry {
 public:
  // False when the record cannot grow: the block is then not recorded.
  bool Add(const RaxImg& img, void* block, int64_t capacity) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      blocks_[img.pScan0] = BlockRecord{block,        capacity,  img.width,    img.height,
                                        img.stride,   img.channels, img.depth, img.valueKind};
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Describes the block owned by `img` as `shape` (rows from the block's
  // start, `bytes` of them in all) when it holds that many; false, and
  // nothing changed, when `img` owns no block or the block is too small.
  bool Reshape(RaxImg& img, RaxImg shape, int64_t bytes) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(img.pScan0);
    if (it == blocks_.end() || !Matches(it->second, img) || it->second.capacity < bytes)
      return false;
    BlockRecord r = it->second;
    shape.pScan0 = static_cast<uint8_t*>(r.block);
    try {
      blocks_.erase(it);
      r.width = shape.width;
      r.height = shape.height;
      r.stride = shape.stride;
      r.channels = shape.channels;
      r.depth = shape.depth;
      r.valueKind = shape.valueKind;
      blocks_[shape.pScan0] = r;
    } catch (const std::bad_alloc&) {
      std::free(r.block);  // no longer recorded: the descriptor loses it
      std::memset(&img, 0, sizeof(img));
      return false;
    }
    img = shape;
    return true;
  }
  // The block owned by `img`, removed from the record; null when `img` does
  // not own one.
  void* Take(const RaxImg& img) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(img.pScan0);
    if (it == blocks_.end()) return nullptr;
    const BlockRecord& r = it->second;
    if (!Matches(r, img)) return nullptr;
    void* block = r.block;
    blocks_.erase(it);
    return block;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, BlockRecord> blocks_;
};

// Never destroyed: guards of static objects may free images during exit.
// Built in static storage, so that reaching it allocates nothing and cannot
// fail (an empty map holds no memory of its own).
BlockRegistry& Registry() {
  alignas(BlockRegistry) static unsigned char storage[sizeof(BlockRegistry)];
  static BlockRegistry* registry = new (storage) BlockRegistry;
  return *registry;
}

bool IsPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

RaxErr ClonePrototype(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src || dst->pScan0) return BAD_ARGS;
  if (dst != src) {
    *dst = *src;
    dst->stride = 0;
    dst->pScan0 = nullptr;
  }
  return NO_ERRORS;
}

RaxErr FinishPrototype(RaxImg* dst, int allocation) {
  return allocation == AO_ALLOCATE ? AllocRaxImage(dst, 16) : NO_ERRORS;
}

RaxErr WrapCommon(RaxImg* img, void* data, int type, int flags, int width, int height,
                  int channels) {
  if (!img || !data || width < 0 || height < 0 || channels < 0) return BAD_ARGS;
  if (img->pScan0 && !(flags & RO_REUSE_CONTAINER)) return BAD_ARGS;
  std::memset(img, 0, sizeof(*img));
  int32_t kind, depth;
  if (!TypeToPair(type, &kind, &depth)) return BAD_ARGS;
  img->width = width;
  img->height = height;
  img->channels = channels;
  img->depth = depth;
  img->valueKind = kind;
  img->pScan0 = static_cast<uint8_t*>(data);
  return NO_ERRORS;
}

}  // namespace

RaxErr AllocRaxImage(RaxImg* img, int alignment) {
  if (!img || TypeFromPair(img->valueKind, img->depth) < 0) return BAD_ARGS;
  if (img->width < 0 || img->height < 0 || img->channels < 0) return BAD_ARGS;
  if (img->pScan0 || !IsPowerOfTwo(alignment)) return BAD_ARGS;
  const int64_t abs_stride = std::llabs(int64_t{img->stride});
  if (abs_stride % alignment != 0) return BAD_ARGS;
  if (IsEmpty(*img)) return NO_ERRORS;
  if (img->memorySpace != 0) return NOT_IMPLEMENTED;
  if (!HeaderValid(img)) return INTERNAL_ERROR;  // sizes beyond 32 bits
  const int64_t line = LineSize64(*img);
  if (line <= 0) return INTERNAL_ERROR;
  int64_t stride = img->stride;
  if (stride != 0) {
    if (abs_stride < line) return BAD_ARGS;
  } else {
    stride = (line + alignment - 1) / alignment * alignment;
    if (stride > INT32_MAX) return INTERNAL_ERROR;
  }
  const int64_t abs_new = stride < 0 ? -stride : stride;
  const int64_t bytes = abs_new * img->height;
  // aligned_alloc wants a size that is a multiple of the alignment, and at
  // least the alignment of a pointer for posix_memalign.
  const size_t align = alignment < static_cast<int>(sizeof(void*)) ? sizeof(void*)
                                                                    : static_cast<size_t>(alignment);
  void* block = nullptr;
  if (posix_memalign(&block, align, static_cast<size_t>(bytes)) != 0 || !block)
    return NO_MEMORY;
  RaxImg allocated = *img;
  allocated.stride = static_cast<int32_t>(stride);
  allocated.pScan0 = static_cast<uint8_t*>(block);
  if (stride < 0) allocated.pScan0 += abs_new * (img->height - 1);
  // A block the record cannot hold could never be freed: give it back.
  if (!Registry().Add(allocated, block, bytes)) {
    std::free(block);
    return NO_MEMORY;
  }
  *img = allocated;
  return NO_ERRORS;
}

RaxErr FreeRaxImage(RaxImg* img) {
  if (!img) return BAD_ARGS;
  if (img->pScan0) {
    if (img->memorySpace != 0) return NOT_IMPLEMENTED;
    if (img->stride <= 0 && (!Valid(img) || IsEmpty(*img))) return INTERNAL_ERROR;
    if (void* block = Registry().Take(*img)) std::free(block);
  }
  std::memset(img, 0, sizeof(*img));
  return NO_ERRORS;
}

RaxErr NewRaxImagePrototype(RaxImg* img, int width, int height, int channels, int type,
                            int memorySpace, int allocation) {
  if (!img || img->pScan0) return BAD_ARGS;
  std::memset(img, 0, sizeof(*img));
  img->width = width;
  img->height = height;
  img->channels = channels;
  img->memorySpace = memorySpace;
  int32_t kind, depth;
  if (!TypeToPair(type, &kind, &depth)) return BAD_ARGS;
  img->depth = depth;
  img->valueKind = kind;
  return FinishPrototype(img, allocation);
}

RaxErr KeepOrAllocateRaxImage(RaxImg* img, int width, int height, int channels, int type) {
  if (img->pScan0 && img->width == width && img->height == height && img->channels == channels &&
      GetRaxImageType(img) == type)
    return NO_ERRORS;
  if (img->pScan0 && img->memorySpace == 0) {
    // A block of its own large enough for the new shape is kept: working
    // images sized to each picture in turn would otherwise take fresh pages
    // for every picture, and their first touch costs more than the work.
    RaxImg shape{};
    if (NewRaxImagePrototype(&shape, width, height, channels, type, 0, AO_EMPTY) == NO_ERRORS &&
        HeaderValid(&shape) && !IsEmpty(shape)) {
      const int64_t line = LineSize64(shape);
      const int64_t stride = (line + 15) / 16 * 16;
      if (line > 0 && stride <= INT32_MAX) {
        shape.stride = static_cast<int32_t>(stride);
        if (Registry().Reshape(*img, shape, stride * height)) return NO_ERRORS;
      }
    }
  }
  const RaxErr rc = FreeRaxImage(img);
  if (rc < 0) return rc;
  return NewRaxImagePrototype(img, width, height, channels, type);
}

RaxErr CloneRaxImagePrototype(RaxImg* dst, const RaxImg* src, int allocation) {
  const RaxErr rc = ClonePrototype(dst, src);
  if (rc != NO_ERRORS) return rc;
  return FinishPrototype(dst, allocation);
}

RaxErr CloneDimensionedRaxImagePrototype(RaxImg* dst, const RaxImg* src, int channels,
                                         int allocation) {
  if (channels < 0) return BAD_ARGS;
  const RaxErr rc = ClonePrototype(dst, src);
  if (rc != NO_ERRORS) return rc;
  dst->channels = channels;
  return FinishPrototype(dst, allocation);
}

RaxErr CloneResizedRaxImagePrototype(RaxImg* dst, const RaxImg* src, int width, int height,
                                     int allocation) {
  if (width < 0 || height < 0) return BAD_ARGS;
  const RaxErr rc = ClonePrototype(dst, src);
  if (rc != NO_ERRORS) return rc;
  dst->width = width;
  dst->height = height;
  return FinishPrototype(dst, allocation);
}

RaxErr CloneRetypedRaxImagePrototype(RaxImg* dst, const RaxImg* src, int type,
                                     int allocation) {
  const RaxErr rc = ClonePrototype(dst, src);
  if (rc != NO_ERRORS) return rc;
  int32_t kind, depth;
  if (!TypeToPair(type, &kind, &depth)) return BAD_ARGS;
  dst->depth = depth;
  dst->valueKind = kind;
  return FinishPrototype(dst, allocation);
}

RaxErr CloneTransposedRaxImagePrototype(RaxImg* dst, const RaxImg* src, int allocation) {
  if (src && (src->width < 0 || src->height < 0)) return BAD_ARGS;
  const RaxErr rc = ClonePrototype(dst, src);
  if (rc != NO_ERRORS) return rc;
  const int32_t w = src->width, h = src->height;  // src may be dst
  dst->width = h;
  dst->height = w;
  return FinishPrototype(dst, allocation);
}

RaxErr WrapAlignedBufferWithRaxImage(RaxImg* img, void* data, int width, int height,
                                     int channels, int type, int stride, int flags) {
  const RaxErr rc = WrapCommon(img, data, type, flags, width, height, channels);
  if (rc != NO_ERRORS) return rc;
  if (stride == 0) {
    const int64_t line = LineSize64(*img);
    if (line > INT32_MAX) return BAD_ARGS;
    stride = static_cast<int>(line);
  }
  img->stride = stride;
  return NO_ERRORS;
}

RaxErr WrapSolidBufferWithRaxImage(RaxImg* img, void* data, int width, int height,
                                   int channels, int type, int flags) {
  return WrapAlignedBufferWithRaxImage(img, data, width, height, channels, type, 0, flags);
}

RaxErr WrapLineBufferWithRaxImage(RaxImg* img, void* data, int length, int orientation,
                                  int type, int flags) {
  if (orientation == 2) return BAD_ARGS;
  const bool column = orientation == 0;
  return WrapAlignedBufferWithRaxImage(img, data, column ? 1 : length, column ? length : 1, 1,
                                       type, 0, flags);
}

RaxErr WrapScalarWithRaxImage(RaxImg* img, void* data, int type, int flags) {
  return WrapAlignedBufferWithRaxImage(img, data, 1, 1, 1, type, 0, flags);
}

RaxImgGuard::~RaxImgGuard() { FreeRaxImage(img_); }

imgGuard::~imgGuard() { FreeRaxImage(&img_); }
