// JPEG files through libjpeg. The library reports fatal errors by longjmp,
// so everything between setjmp and the end of the run is plain C: no object
// with a destructor lives in those frames.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "image/io/image_file_readers.h"

namespace {

// Progressive and multi-scan files are buffered whole as coefficients before
// the first row comes out, at about two bytes per sample whatever the file's
// own size; a few hundred crafted bytes could otherwise claim many gigabytes.
// Beyond this the decoder reports an error instead (it has no backing store).
constexpr long kJpegMemoryLimit = 1L << 30;

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first member: the library hands back its address
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  JpegErrorManager* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

void JpegSilentMessage(j_common_ptr) {}

// What one decoding run does once decompression has started.
struct JpegRun {
  RaxImg* image;
  ImageFileInfo* info;  // may be null
  bool readPixels;      // false: properties, closed by abort
};

RaxErr JpegProps(j_decompress_ptr cinfo, RaxImg* image) {
  if (image->pScan0) return BAD_ARGS;
  image->width = static_cast<int32_t>(cinfo->output_width);
  image->height = static_cast<int32_t>(cinfo->output_height);
  image->channels = cinfo->output_components;
  image->depth = 1;
  image->valueKind = 0;
  image->stride = 0;
  return NO_ERRORS;
}

void JpegInfo(j_decompress_ptr cinfo, ImageFileInfo* info) {
  info->format = IMAGE_FORMAT_JPEG;
  info->compression = IMAGE_COMPRESSION_NONE;
  if (cinfo->density_unit == 1) {
    info->xDpi = static_cast<float>(cinfo->X_density);
    info->yDpi = static_cast<float>(cinfo->Y_density);
  } else if (cinfo->density_unit == 2) {
    info->xDpi = static_cast<float>(cinfo->X_density * 2.54);
    info->yDpi = static_cast<float>(cinfo->Y_density * 2.54);
  } else {
    info->xDpi = 0.f;
    info->yDpi = 0.f;
  }
}

RaxErr JpegPixels(j_decompress_ptr cinfo, RaxImg* image) {
  if (image->depth != 1 || image->valueKind != 0 ||
      image->channels != cinfo->output_components ||
      static_cast<JDIMENSION>(image->width) < cinfo->output_width ||
      static_cast<JDIMENSION>(image->height) < cinfo->output_height)
    return BAD_ARGS;
  uint8_t* base = static_cast<uint8_t*>(image->pScan0);
  const int64_t stride = image->stride;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = base + stride * static_cast<int64_t>(cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return FILE_ERROR;
  }
  return NO_ERRORS;
}

// One decoding run from a file or from memory. Returns FILE_ERROR when the
// library fails, NOT_SUPPORTED for a picture of too many pixels
// (CheckDeclaredPixels), a callback's negative status, or NO_ERRORS.
RaxErr DecodeJpeg(FILE* file, const uint8_t* data, size_t size, const JpegRun* run) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegSilentMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return FILE_ERROR;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
  if (file)
    jpeg_stdio_src(&cinfo, file);
  else
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Before the decoder sizes its buffers. A properties run hands over a
  // descriptor without buffer only; any other is left for JpegProps to refuse.
  RaxImg* header = run->readPixels || run->image->pScan0 ? nullptr : run->image;
  const RaxErr sizeRc = CheckDeclaredPixels(header, cinfo.image_width, cinfo.image_height);
  if (sizeRc < 0) {
    jpeg_destroy_decompress(&cinfo);
    return sizeRc;
  }
  jpeg_start_decompress(&cinfo);

  RaxErr rc = NO_ERRORS;
  if (run->readPixels) {
    rc = JpegPixels(&cinfo, run->image);
  } else {
    rc = JpegProps(&cinfo, run->image);
    if (rc >= 0 && run->info) JpegInfo(&cinfo, run->info);
  }
  if (rc >= 0) {
    if (run->readPixels)
      jpeg_finish_decompress(&cinfo);
    else
      jpeg_abort_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return rc;
}

RaxErr RunJpeg(const char* name, const JpegRun* run) {
  switch (GetImageNameScheme(name)) {
    case IMAGE_NAME_DEVICE:
      return NOT_IMPLEMENTED;
    case IMAGE_NAME_MEMORY: {
      const void* address = nullptr;
      size_t size = 0;
      const RaxErr rc = ParseMemImageName(name, &address, &size);
      if (rc < 0) return rc;
      if (!address || size == 0) return BAD_ARGS;
      return DecodeJpeg(nullptr, static_cast<const uint8_t*>(address), size, run);
    }
    default: {
      FILE* file = std::fopen(name, "rb");
      if (!file) return FILE_ERROR;
      const RaxErr rc = DecodeJpeg(file, nullptr, 0, run);
      std::fclose(file);
      return rc;
    }
  }
}

}  // namespace

RaxErr GetJpegFileProps(RaxImg* image, ImageFileInfo* info, const char* name) {
  if (!image || !name) return BAD_ARGS;
  const JpegRun run = {image, info, false};
  return RunJpeg(name, &run);
}

RaxErr ReadJpegFile(RaxImg* image, const char* name) {
  if (!image || !name) return BAD_ARGS;
  if (!image->pScan0 || AssureRaxImageIsValid(image) != 0) return BAD_ARGS;
  const JpegRun run = {image, nullptr, true};
  return RunJpeg(name, &run);
}
