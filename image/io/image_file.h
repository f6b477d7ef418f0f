// Image files: names, format detection, image lists and the two-call reading
// protocol (properties first, then pixels into a descriptor the caller has
// allocated in between). Plain functions that return RaxErr and never throw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// Format codes of the file layer.
enum : int {
  IMAGE_FORMAT_UNKNOWN = 0,
  IMAGE_FORMAT_TIFF = 1,
  IMAGE_FORMAT_JPEG = 2,
  IMAGE_FORMAT_PNG = 3,
  IMAGE_FORMAT_WEBP = 4,
  IMAGE_FORMAT_LIST = 5,
};

// Name schemes: a file path, an encoded file held in memory
// ("mem://%p.%lu."), or an ImageDevice object ("dev://%p"). The last two turn
// text into a pointer; they are meant for the engine's own calls only, never
// for names that arrive from outside.
enum : int {
  IMAGE_NAME_PLAIN = 0,
  IMAGE_NAME_MEMORY = 1,
  IMAGE_NAME_DEVICE = 2,
};

// Compression codes reported in ImageFileInfo::compression.
enum : int32_t {
  IMAGE_COMPRESSION_NONE = 0,  // none or any other
  IMAGE_COMPRESSION_LZW = 1,
  IMAGE_COMPRESSION_DEFLATE = 2,
  IMAGE_COMPRESSION_PACKBITS = 3,
  IMAGE_COMPRESSION_JPEG = 4,
  IMAGE_COMPRESSION_CCITT_RLE = 5,
  IMAGE_COMPRESSION_CCITT_FAX3 = 6,
  IMAGE_COMPRESSION_CCITT_FAX4 = 7,
};

// The most pixels (width x height) a picture file may declare: 2^28, a
// 16384 x 16384 page (an A3 page scanned at 600 dpi has about a quarter of
// that). A few bytes of header can declare any size, and a well compressed
// file of a megabyte can hold a gigabyte of pixels; the TIFF, JPEG and PNG
// readers refuse a larger picture with NOT_SUPPORTED as soon as they have
// read its header, before anything is allocated for its pixels. A
// properties reader that refuses it this way still sets the descriptor's
// width and height to the declared size (nothing else), so that a caller
// can say what was refused.
constexpr int64_t kMaxImageFilePixels = int64_t{1} << 28;

// What a properties reader tells about a file beyond the descriptor. A
// resolution is 0 when the file gives none in a known unit.
struct ImageFileInfo {
  int32_t format;       // 1 TIFF, 2 JPEG, 3 PNG
  int32_t compression;  // IMAGE_COMPRESSION_*; JPEG and PNG files report 0
  float xDpi;           // horizontal dots per inch
  float yDpi;           // vertical dots per inch
  int32_t reserved;     // set to 0 by the PNG reader
};

// An object that produces images itself, named "dev://%p". The caller keeps
// it alive while the layer uses its name; the layer passes its statuses on.
class ImageDevice {
 public:
  virtual ~ImageDevice() = default;
  // Fills the pixels of an allocated descriptor.
  virtual RaxErr Read(RaxImg* image) = 0;
  // Fills the header of a descriptor without buffer; info may be null.
  virtual RaxErr GetProps(RaxImg* image, ImageFileInfo* info) = 0;
};

// The format by the first 12 bytes: 1 TIFF (little-endian "II" only), 2 JPEG,
// 3 PNG, 4 WEBP, 0 for anything else, for a device name, for a memory name
// that does not parse or holds fewer than 12 bytes, and for a file that
// cannot be opened or is shorter; -1 for a null name.
int GetImageFormatByMagic(const char* name);

// The format by the text after the last "." (case-sensitive): "jpg"/"jpeg" 2,
// "tif"/"tiff" 1, "png" 3, "webp" 4, "lst"/"txt" 5 (image list), else 0;
// -1 for a null name.
int GetImageFormatByExtension(const char* name);

// IMAGE_NAME_MEMORY for names starting "mem://", IMAGE_NAME_DEVICE for
// "dev://" (both case-sensitive), else IMAGE_NAME_PLAIN (also for null).
int GetImageNameScheme(const char* name);

// Splits "mem://%p.%lu." into the address and byte count. BAD_ARGS unless
// both values convert; the outputs are untouched then.
RaxErr ParseMemImageName(const char* name, const void** address, size_t* byteCount);

// Whether a plain file looks like text (an image list): reads at most limit
// bytes. False for a null or empty name, a negative limit or a file that
// cannot be opened. Bytes 0..31 other than tab, line feed, vertical tab,
// form feed and carriage return make the file binary; an empty file is text.
bool LooksLikeTextFile(const char* name, int limit);

// Fills the header of a zero-filled descriptor (no buffer) with the size,
// channel count and element type of the named image; info, when not null,
// receives format, compression and resolution. The index selects the page of
// a multi-page TIFF file or the entry of an image list; other formats ignore
// it. BAD_ARGS for a null descriptor or name; FILE_ERROR for an unknown
// format; a reader's or device's status unchanged. Lists nested deeper than a
// fixed limit (or naming themselves) give BAD_ARGS.
RaxErr GetImageFilePropsEx(RaxImg* image, ImageFileInfo* info, const char* name, int index);
RaxErr GetImageFileProps(RaxImg* image, const char* name, int index);

// Reads the pixels of the named image into an allocated descriptor that
// fits what GetImageFileProps reported (it may be larger: extra rows and
// columns keep their values for TIFF, JPEG and PNG). A failure may leave some
// rows written. Statuses as GetImageFilePropsEx.
RaxErr ReadImageFile(RaxImg* image, const char* name, int index);

// Copies the index-th entry of an image list into buffer: the buffer is
// zero-filled, then min(entry length, bufferSize) bytes are copied, so an
// entry as long as the buffer is not terminated. Entries are trimmed lines;
// empty lines and lines starting with ";" are skipped, and "#stop" or "#end"
// ends the list. BAD_ARGS for a null buffer, a size below 1, a null or empty
// list name, or a list that ends before the entry (a negative index
// included); FILE_ERROR when the list cannot be opened.
RaxErr ReadImageListEntry(char* buffer, int bufferSize, const char* listName, int index);

// The device object's answers for a "dev://%p" name; INTERNAL_ERROR when the
// name gives a null address.
RaxErr GetDeviceImageProps(RaxImg* image, ImageFileInfo* info, const char* name);
RaxErr ReadDeviceImage(RaxImg* image, const char* name);

namespace vl {
namespace utils {

// Properties, allocation (rows aligned to 16 bytes) and pixels in one call,
// index 0: the first page of a TIFF file, the first entry of a list. On
// success the descriptor owns the image (release it with FreeRaxImage); on a
// failed read it is freed again. BAD_ARGS for a null descriptor or name. A
// picture of more than kMaxImageFilePixels pixels is refused before anything
// is allocated (NOT_SUPPORTED), the descriptor holding its declared size.
RaxErr LoadImage(RaxImg* image, const char* name);

}  // namespace utils
}  // namespace vl
