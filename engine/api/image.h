// Pictures and regions as the public recognition interface hands them in and
// out: an 8-bit interleaved image, a region of interest and the orientation
// in which a session reads its input.
#pragma once

#include <cstdint>

struct RaxImg;

namespace vl {
namespace zorvek {

// An 8-bit interleaved picture that either owns a private copy of its pixels
// or merely points at someone else's.
//
// When `owns_data` is true, `data` is a buffer that the image library
// allocated for exactly this width, height, channel count and stride (rows
// start on 16-byte boundaries), and the Image frees it through the library.
// When it is false the Image never frees `data`; whoever set it keeps it
// alive for as long as the Image (and every copy of it) is used.
//
// Copying an owning Image copies its pixels into a new buffer; copying a
// non-owning one copies the pointer. The members are public because the
// engine adapters fill them directly from image descriptors.
class Image {
 public:
  // The empty Image: no data, all sizes 0, owning nothing.
  Image();

  // Copies the caller's picture into a buffer of its own. The buffer at
  // `inp_data` holds `size` bytes: `inp_height` rows `inp_stride` bytes apart,
  // each with `inp_width` * `inp_channels` bytes of pixels. A stride of 0
  // means rows without gaps. The copy always has a positive stride of its
  // own choosing (the row rounded up to 16 bytes).
  //
  // Throws std::invalid_argument "Image ctor: bad input data format:
  // negative stride <stride>" for a negative stride (its rows would lie
  // before `inp_data`, outside the buffer that `size` describes: turn a
  // bottom-up picture upright first), and std::invalid_argument when `size`
  // is smaller than the bytes the picture spans, so the copy never reads
  // outside the buffer; throws
  // std::runtime_error quoting the failing library call when the image
  // library refuses the description (null data, negative sizes, a stride
  // shorter than a row) or cannot allocate. A picture with a zero width,
  // height or channel count allocates nothing: `data` is null while
  // `owns_data` is true. The pixels are only read. Pass the size as a
  // uint32_t: with a plain int it reads like the ownership-flag constructor
  // below and the call is ambiguous.
  Image(uint8_t* inp_data, uint32_t size, int32_t inp_width, int32_t inp_height,
        int32_t inp_stride, int32_t inp_channels);

  // Takes the six members as given. With `inp_owns_data` true the buffer
  // must come from the image library's allocation for exactly this header;
  // the Image then frees it. Never throws.
  Image(uint8_t* inp_data, int32_t inp_width, int32_t inp_height, int32_t inp_stride,
        int32_t inp_channels, bool inp_owns_data);

  // Deep copy when `copy` owns its pixels, a second view of the same buffer
  // otherwise. An owning image without pixels copies to the empty Image.
  // Throws std::runtime_error when the library cannot make the copy.
  Image(const Image& copy);

  // Releases the target's own buffer, then copies as the copy constructor
  // does. Assigning an Image to itself does nothing. When the copy throws
  // the target is left as the empty Image and `other` is untouched.
  Image& operator=(const Image& other);

  ~Image();

  uint8_t* data;     // first byte of row 0
  int32_t width;     // pixels per row
  int32_t height;    // rows
  int32_t stride;    // bytes from the start of one row to the next
  int32_t channels;  // interleaved 8-bit channels per pixel
  bool owns_data;    // `data` was allocated by the image library for this Image

 private:
  void Share(const Image& other);   // copies the six members as they are
  void Adopt(::RaxImg* allocated);  // takes an allocated buffer over
  void Release();                   // frees an owned buffer; leaves the empty Image
};

// A region of interest in pixels. It carries no invariant of its own: the
// sessions check it against the (turned) picture.
struct Rectangle {
  Rectangle(int32_t x, int32_t y, int32_t width, int32_t height)
      : x(x), y(y), width(width), height(height) {}

  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// How many quarter turns clockwise a session applies to its input picture
// before it looks for a document. For 1 and 3 the turned picture has width
// and height exchanged.
enum ImageOrientation : int32_t {
  kOrientationUpright = 0,
  kOrientationQuarterTurn = 1,
  kOrientationHalfTurn = 2,
  kOrientationThreeQuarterTurns = 3,
};

}  // namespace zorvek
}  // namespace vl
