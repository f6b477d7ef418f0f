// Allocation, prototypes, wrapping, freeing and the scope guards.
//
// Ownership is decided by a process-wide record of the blocks that
// AllocRaxImage handed out, keyed by the pScan0 given to the caller and
// holding the header the block was allocated for. FreeRaxImage releases a
// block only for a descriptor that matches its record, and removes the record
// first, so views, wrapped buffers and stale copies are never released and
// no block is released twice.
//
// Large blocks released are kept for reuse, up to a bound: a picture's
// working images are sized to it, and blocks of that size come from fresh
// pages of the system each time, whose first touch cost more than the work
// done in them.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "image/core/detail/descriptor_math.h"
#include "image/core/rax_image.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZV_ASAN 1
#endif
#ifdef ZV_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace rax::detail;

namespace {

// Blocks from this size on are rounded up (BlockCapacity) and kept for
// reuse when released, up to kKeptMost bytes in all.
constexpr int64_t kLargeBlock = int64_t{64} << 10;
constexpr int64_t kKeptMost = int64_t{64} << 20;

// Under AddressSanitizer, only the first `used` bytes of a block of
// `capacity` are open: reads and writes past an image's pixels fault
// though its block is larger, and a kept block (nothing used) faults whole.
void Expose(void* block, int64_t used, int64_t capacity) {
#ifdef ZV_ASAN
  ASAN_POISON_MEMORY_REGION(block, static_cast<size_t>(capacity));
  ASAN_UNPOISON_MEMORY_REGION(block, static_cast<size_t>(used));
#else
  (void)block, (void)used, (void)capacity;
#endif
}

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
    Expose(r.block, bytes, r.capacity);
    img = shape;
    return true;
  }
  // Releases the block owned by `img` and removes its record; false when
  // `img` does not own one.
  bool Release(const RaxImg& img) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(img.pScan0);
    if (it == blocks_.end()) return false;
    const BlockRecord r = it->second;
    if (!Matches(r, img)) return false;
    blocks_.erase(it);
    Keep(r.block, r.capacity);
    return true;
  }
  // A kept block of at least `bytes`, aligned to `align`, and no more than
  // twice as large (a small image must not take the block a large one
  // needs next); its capacity in `*capacity`. Null when none fits.
  void* Reuse(int64_t bytes, size_t align, int64_t* capacity) {
    if (bytes < kLargeBlock) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    size_t best = kept_.size();
    for (size_t k = 0; k < kept_.size(); ++k) {
      const KeptBlock& b = kept_[k];
      if (b.block && b.capacity >= bytes && b.capacity / 2 <= bytes &&
          reinterpret_cast<uintptr_t>(b.block) % align == 0 &&
          (best == kept_.size() || b.capacity < kept_[best].capacity))
        best = k;
    }
    if (best == kept_.size()) return nullptr;
    KeptBlock taken = kept_[best];
    kept_[best] = KeptBlock{};
    kept_bytes_ -= taken.capacity;
    Expose(taken.block, bytes, taken.capacity);
    *capacity = taken.capacity;
    return taken.block;
  }
  // Gives back a block that was never recorded.
  void Unrecorded(void* block, int64_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    Keep(block, capacity);
  }

 private:
  struct KeptBlock {
    void* block = nullptr;
    int64_t capacity = 0;
    uint64_t age = 0;  // when it was kept
  };

  // Keeps a large block for reuse, the oldest kept ones released to make
  // room; frees the others. Called with the lock held.
  void Keep(void* block, int64_t capacity) noexcept {
    if (capacity < kLargeBlock || capacity > kKeptMost) {
      std::free(block);
      return;
    }
    for (;;) {
      size_t free_slot = kept_.size(), oldest = kept_.size();
      for (size_t k = 0; k < kept_.size(); ++k) {
        if (!kept_[k].block) {
          free_slot = k;
        } else if (oldest == kept_.size() || kept_[k].age < kept_[oldest].age) {
          oldest = k;
        }
      }
      if (free_slot != kept_.size() && kept_bytes_ + capacity <= kKeptMost) {
        // Reads and writes through a stale descriptor still fault.
        Expose(block, 0, capacity);
        kept_[free_slot] = KeptBlock{block, capacity, ++age_};
        kept_bytes_ += capacity;
        return;
      }
      KeptBlock& out = kept_[oldest];
      Expose(out.block, out.capacity, out.capacity);
      std::free(out.block);
      kept_bytes_ -= out.capacity;
      out = KeptBlock{};
    }
  }

  std::mutex mutex_;
  std::unordered_map<const void*, BlockRecord> blocks_;
  std::array<KeptBlock, 16> kept_{};
  int64_t kept_bytes_ = 0;
  uint64_t age_ = 0;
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

// The bytes given to an image of `bytes`: large blocks are rounded up to a
// quarter of their power of two, so that the next picture's working image,
// a few rows larger, fits the block kept (KeepOrAllocateRaxImage) instead
// of taking fresh pages.
int64_t BlockCapacity(int64_t bytes) {
  if (bytes < kLargeBlock) return bytes;
  int64_t power = 1;
  while (power <= bytes / 2) power *= 2;
  const int64_t step = power / 4;
  const int64_t rounded = (bytes + step - 1) / step * step;
  return rounded > bytes ? rounded : bytes;
}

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
  int64_t capacity = bytes;
  void* block = Registry().Reuse(bytes, align, &capacity);
  if (!block) {
    capacity = BlockCapacity(bytes);
    if (posix_memalign(&block, align, static_cast<size_t>(capacity)) != 0 || !block)
      return NO_MEMORY;
    Expose(block, bytes, capacity);
  }
  RaxImg allocated = *img;
  allocated.stride = static_cast<int32_t>(stride);
  allocated.pScan0 = static_cast<uint8_t*>(block);
  if (stride < 0) allocated.pScan0 += abs_new * (img->height - 1);
  // A block the record cannot hold could never be freed: give it back.
  if (!Registry().Add(allocated, block, capacity)) {
    Registry().Unrecorded(block, capacity);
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
    Registry().Release(*img);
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
