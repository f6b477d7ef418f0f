// PNG files through libpng. The library reports errors by longjmp, so the
// frames between setjmp and the library calls are plain C: the byte source
// (a C++ object) lives in the caller's frame, which the jump never crosses.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/io/image_file_readers.h"

namespace {

constexpr double kInchesPerMetre = 39.37007874015748;

// The read callback: a source that cannot deliver every requested byte ends
// the decoding instead of letting the library work on bytes that were not
// there.
void PngReadFromSource(png_structp png, png_bytep data, size_t length) {
  FileReaderInterface* source = static_cast<FileReaderInterface*>(png_get_io_ptr(png));
  if (source->Read(data, length) != length) png_error(png, "unexpected end of data");
}

// Errors jump back to the reader; nothing is printed, warnings included.
void PngSilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngSilentWarning(png_structp, png_const_charp) {}

struct PngRun {
  RaxImg* image;
  ImageFileInfo* info;  // may be null
  bool readPixels;
};

// Requests the transformations that turn every PNG into 8-bit samples and
// reads the header again; NOT_SUPPORTED when the result is not whole bytes.
RaxErr PngTransform(png_structp png, png_infop info) {
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_strip_16(png);
  if (bitDepth < 8) png_set_packing(png);
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_bit_depth(png, info) % 8 != 0) return NOT_SUPPORTED;
  return NO_ERRORS;
}

RaxErr PngProps(png_structp png, png_infop info, RaxImg* image, ImageFileInfo* fileInfo) {
  image->width = static_cast<int32_t>(png_get_image_width(png, info));
  image->height = static_cast<int32_t>(png_get_image_height(png, info));
  image->depth = png_get_bit_depth(png, info) / 8;
  image->channels = png_get_channels(png, info);
  image->valueKind = 0;
  if (fileInfo) {
    png_uint_32 x = 0, y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
      // Pixels per metre are below 2^32, so the quotients fit an int64.
      fileInfo->xDpi = static_cast<float>(static_cast<int64_t>(x / kInchesPerMetre + 0.5));
      fileInfo->yDpi = static_cast<float>(static_cast<int64_t>(y / kInchesPerMetre + 0.5));
    } else {
      fileInfo->xDpi = 0.f;
      fileInfo->yDpi = 0.f;
    }
  }
  return NO_ERRORS;
}

// Checks the descriptor against the decoded header and fills the row table
// (allocated by the caller of the jump frame, so a jump cannot leak it).
RaxErr PngPixels(png_structp png, png_infop info, RaxImg* image, png_bytep** rows) {
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (image->channels != png_get_channels(png, info) ||
      static_cast<png_uint_32>(image->width) < width ||
      static_cast<png_uint_32>(image->height) < height)
    return BAD_ARGS;
  *rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (height ? height : 1)));
  if (!*rows) return NO_MEMORY;
  uint8_t* base = static_cast<uint8_t*>(image->pScan0);
  const int64_t stride = image->stride;
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = base + stride * static_cast<int64_t>(y);
  png_read_image(png, *rows);
  return NO_ERRORS;
}

// One decoding run over an open source. The row table pointer is kept in
// the caller-provided slot so that the jump path can release it.
RaxErr DecodePng(FileReaderInterface* source, const PngRun* run, png_bytep** rowSlot) {
  png_structp png = png_create_read_struct("1.6.23", nullptr, PngSilentError, PngSilentWarning);
  if (!png) return INTERNAL_ERROR;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return INTERNAL_ERROR;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return INTERNAL_ERROR;
  }
  png_set_read_fn(png, source, PngReadFromSource);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  RaxErr rc = CheckDeclaredPixels(run->readPixels ? nullptr : run->image,
                                  png_get_image_width(png, info), png_get_image_height(png, info));
  if (rc >= 0) rc = PngTransform(png, info);
  if (rc >= 0) {
    if (run->readPixels)
      rc = PngPixels(png, info, run->image, rowSlot);
    else
      rc = PngProps(png, info, run->image, run->info);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return rc;
}

RaxErr RunPng(const char* name, const PngRun* run) {
  std::unique_ptr<FileReaderInterface> source;
  switch (GetImageNameScheme(name)) {
    case IMAGE_NAME_PLAIN: source.reset(new (std::nothrow) FileInFileSystem(name)); break;
    case IMAGE_NAME_MEMORY: source.reset(new (std::nothrow) FileInMemory(name)); break;
    default: return BAD_ARGS;
  }
  if (!source) return NO_MEMORY;
  if (!source->IsOpen()) return BAD_ARGS;
  if (!run->readPixels && run->info) {
    run->info->format = IMAGE_FORMAT_PNG;
    run->info->compression = IMAGE_COMPRESSION_NONE;
    run->info->reserved = 0;
  }
  png_byte signature[8];
  const size_t got = source->Read(signature, sizeof signature);
  if (!run->readPixels && (got != sizeof signature || png_sig_cmp(signature, 0, 8) != 0))
    return INTERNAL_ERROR;
  png_bytep* rows = nullptr;
  const RaxErr rc = DecodePng(source.get(), run, &rows);
  std::free(rows);
  return rc;
}

}  // namespace

RaxErr GetPngFileProps(RaxImg* image, ImageFileInfo* info, const char* name) {
  if (!image || image->pScan0 || !name) return BAD_ARGS;
  const PngRun run = {image, info, false};
  return RunPng(name, &run);
}

RaxErr ReadPngFile(RaxImg* image, const char* name) {
  if (!image || !image->pScan0 || !name) return BAD_ARGS;
  if (AssureRaxImageIsValid(image) != 0) return BAD_ARGS;
  if (image->depth != 1 || image->valueKind != 0) return NOT_IMPLEMENTED;
  if (image->channels != 1 && image->channels != 3 && image->channels != 4) return NOT_SUPPORTED;
  const PngRun run = {image, nullptr, true};
  return RunPng(name, &run);
}
