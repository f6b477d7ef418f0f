/*
 * Implements the public Image, a picture that either points at a caller's pixels or owns a buffer
 * the image library allocated. Every owning path runs the same way: WrapAlignedBufferWithRaxImage
 * describes the source, CloneRaxImagePrototype allocates a matching buffer, CopyRaxImage fills it,
 * and Adopt takes the buffer away from the guard. Release frees an owned buffer, and Share is the
 * non-owning path that copies the pointer only.
 */
#include "engine/api/image.h"

#include "engine/api/picture_buffer.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

namespace vl {
namespace zorvek {

Image::Image()
    : data(nullptr), width(0), height(0), stride(0), channels(0), owns_data(false) {}

Image::Image(uint8_t* inp_data, int32_t inp_width, int32_t inp_height, int32_t inp_stride,
             int32_t inp_channels, bool inp_owns_data)
    : data(inp_data),
      width(inp_width),
      height(inp_height),
      stride(inp_stride),
      channels(inp_channels),
      owns_data(inp_owns_data) {}

Image::Image(uint8_t* inp_data, uint32_t size, int32_t inp_width, int32_t inp_height,
             int32_t inp_stride, int32_t inp_channels)
    : Image() {
  // This only describes the caller's buffer; the size check runs on the description before any
  // pixel is read.
  RaxImg input_raximg = {};
  RAX_CHECK(WrapAlignedBufferWithRaxImage( &input_raximg, inp_data, inp_width, inp_height,
                                          inp_channels, TYP_UINT8, inp_stride));
  CheckBufferHoldsPicture(input_raximg, size, "Image ctor");
  RaxImg wrapped_raximg = {};
  // The guard frees the new allocation if a later library call throws, so a failed copy leaks
  // nothing.
  RaxImgGuard wrapped_guard(&wrapped_raximg);
  RAX_CHECK(CloneRaxImagePrototype(&wrapped_raximg, &input_raximg));
  RAX_CHECK(CopyRaxImage(&wrapped_raximg, &input_raximg));
  Adopt(&wrapped_raximg);
}

Image::Image(const Image& copy) : Image() {
  // Nothing is allocated on this branch, so copying a view cannot throw.
  if (!copy.owns_data) {
    Share(copy);
    return;
  }
  // An owning image made from a picture with a zero size holds no buffer;
  // the library would refuse to describe its null pointer.
  if (!copy.data) return;
  RaxImg wrapped_copy = {};
  RAX_CHECK(WrapAlignedBufferWithRaxImage( &wrapped_copy, copy.data, copy.width, copy.height,
                                          copy.channels, TYP_UINT8, copy.stride));
  RaxImg wrapped_raximg = {};
  RaxImgGuard wrapped_guard(&wrapped_raximg);
  RAX_CHECK(CloneRaxImagePrototype(&wrapped_raximg, &wrapped_copy));
  RAX_CHECK(CopyRaxImage(&wrapped_raximg, &wrapped_copy));
  Adopt(&wrapped_raximg);
}

Image& Image::operator=(const Image& other) {
  if (&other == this) return *this;
  // Release runs before the source is read. The self-assignment test above keeps it from freeing
  // the very buffer that is about to be copied.
  Release();
  if (!other.owns_data) {
    Share(other);
    return *this;
  }
  // This mirrors the copy constructor's early exit for an owning picture of zero size.
  if (!other.data) return *this;
  RaxImg wrapped_other = {};
  RAX_CHECK(WrapAlignedBufferWithRaxImage( &wrapped_other, other.data, other.width,
                                          other.height, other.channels, TYP_UINT8,
                                          other.stride));
  RaxImg wrapped_raximg = {};
  RaxImgGuard wrapped_guard(&wrapped_raximg);
  RAX_CHECK(CloneRaxImagePrototype(&wrapped_raximg, &wrapped_other));
  RAX_CHECK(CopyRaxImage(&wrapped_raximg, &wrapped_other));
  Adopt(&wrapped_raximg);
  return *this;
}

Image::~Image() { Release(); }

void Image::Share(const Image& other) {
  data = other.data;
  width = other.width;
  height = other.height;
  stride = other.stride;
  channels = other.channels;
  owns_data = other.owns_data;
}

void Image::Adopt(RaxImg* allocated) {
  data = allocated->pScan0;
  width = allocated->width;
  height = allocated->height;
  stride = allocated->stride;
  channels = allocated->channels;
  owns_data = true;
  // The buffer is ours now: leave the guard nothing to free.
  *allocated = RaxImg{};
}

void Image::Release() {
  if (owns_data && data) {
    // The library recognises its own block by the header it was allocated
    // with, which these members reproduce. A release has no one to report to.
    RaxImg owned = {};
    (void)WrapAlignedBufferWithRaxImage(&owned, data, width, height, channels, TYP_UINT8, stride);
    (void)FreeRaxImage(&owned);
  }
  // The members are reset even when nothing was freed, so a shared view also ends as the empty
  // Image and a second Release frees nothing.
  data = nullptr;
  width = 0;
  height = 0;
  stride = 0;
  channels = 0;
  owns_data = false;
}

}  // namespace zorvek
}  // namespace vl
