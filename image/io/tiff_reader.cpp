// TIFF pages through libtiff: samples as stored, one page per call.
#include <tiffio.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "image/io/image_file_readers.h"

namespace {

class TiffHandle {
 public:
  explicit TiffHandle(const char* name) {
    // The library must never print: its process-wide handlers are switched
    // off before every open.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    tif_ = TIFFOpen(name, "r");
  }
  ~TiffHandle() {
    if (tif_) TIFFClose(tif_);
  }
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;
  TIFF* get() const { return tif_; }

 private:
  TIFF* tif_;
};

struct TiffPage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 1;
  uint16_t planar = 1;
  uint16_t bits = 0;
  uint16_t sampleFormat = 0;
  uint16_t photometric = 0;
};

RaxErr SelectPage(TIFF* tif, int page) {
  if (static_cast<uint64_t>(page) >= static_cast<uint64_t>(TIFFNumberOfDirectories(tif)))
    return BAD_ARGS;
  if (!TIFFSetDirectory(tif, static_cast<tdir_t>(page))) return INTERNAL_ERROR;
  return NO_ERRORS;
}

// Tags with their defaults when absent; SampleFormat defaults differently on
// the two sides.
TiffPage ReadPageTags(TIFF* tif, uint16_t defaultSampleFormat) {
  TiffPage p;
  p.sampleFormat = defaultSampleFormat;
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
  if (p.samples > 1) TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &p.planar);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
  TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &p.sampleFormat);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
  return p;
}

// Layout checks common to both sides. A page of 0 bits per sample would
// pass as "a multiple of 8" and be taken for a one-bit page; it is refused.
RaxErr CheckLayout(const TiffPage& p) {
  if (p.planar != PLANARCONFIG_CONTIG) return NOT_IMPLEMENTED;
  if (p.bits == 0 || (p.bits != 1 && p.bits % 8 != 0)) return NOT_IMPLEMENTED;
  // Sizes of the descriptor are 32-bit: a page whose row does not fit is
  // refused before anyone computes with it.
  const int64_t rowBits = int64_t{p.width} * p.samples * p.bits;
  if (p.width > INT32_MAX || p.height > INT32_MAX || rowBits / 8 > INT32_MAX)
    return NOT_SUPPORTED;
  return NO_ERRORS;
}

int32_t ValueKindOf(uint16_t sampleFormat) {
  return sampleFormat == SAMPLEFORMAT_INT ? 1 : sampleFormat == SAMPLEFORMAT_IEEEFP ? 2 : 0;
}

int32_t CompressionCode(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_LZW: return IMAGE_COMPRESSION_LZW;
    // Deflate is written under two tag values: the original private one and
    // the later registered one. Both are the same coding, so both report it.
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return IMAGE_COMPRESSION_DEFLATE;
    case COMPRESSION_PACKBITS: return IMAGE_COMPRESSION_PACKBITS;
    case COMPRESSION_JPEG: return IMAGE_COMPRESSION_JPEG;
    case COMPRESSION_CCITTRLE: return IMAGE_COMPRESSION_CCITT_RLE;
    case COMPRESSION_CCITTFAX3: return IMAGE_COMPRESSION_CCITT_FAX3;
    case COMPRESSION_CCITTFAX4: return IMAGE_COMPRESSION_CCITT_FAX4;
    default: return IMAGE_COMPRESSION_NONE;
  }
}

void FillTiffInfo(TIFF* tif, ImageFileInfo* info) {
  uint16_t compression = 0, unit = 0;
  float x = 0.f, y = 0.f;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
  TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  info->format = IMAGE_FORMAT_TIFF;
  info->compression = CompressionCode(compression);
  if (unit == RESUNIT_INCH) {
    info->xDpi = x;
    info->yDpi = y;
  } else if (unit == RESUNIT_CENTIMETER) {
    info->xDpi = static_cast<float>(x * 2.54);
    info->yDpi = static_cast<float>(y * 2.54);
  } else {
    info->xDpi = 0.f;
    info->yDpi = 0.f;
  }
}

}  // namespace

RaxErr GetTiffFileProps(RaxImg* image, ImageFileInfo* info, const char* name, int page) {
  if (!name || page < 0 || !image || image->pScan0) return BAD_ARGS;
  TiffHandle handle(name);
  TIFF* tif = handle.get();
  if (!tif) return FILE_ERROR;
  RaxErr rc = SelectPage(tif, page);
  if (rc < 0) return rc;
  const TiffPage p = ReadPageTags(tif, 0);
  if (p.sampleFormat > SAMPLEFORMAT_IEEEFP) return NOT_IMPLEMENTED;
  rc = CheckLayout(p);
  if (rc >= 0) rc = CheckDeclaredPixels(image, p.width, p.height);
  if (rc < 0) return rc;
  image->width = static_cast<int32_t>(p.width);
  image->height = static_cast<int32_t>(p.height);
  image->channels = p.samples;
  image->depth = p.bits == 1 ? 0 : p.bits / 8;
  image->valueKind = p.bits == 1 ? 0 : ValueKindOf(p.sampleFormat);
  image->stride = 0;
  if (info) FillTiffInfo(tif, info);
  return NO_ERRORS;
}

RaxErr ReadTiffFile(RaxImg* image, const char* name, int page) {
  if (!name || page < 0 || !image) return BAD_ARGS;
  if (!image->pScan0 || AssureRaxImageIsValid(image) != 0) return BAD_ARGS;
  TiffHandle handle(name);
  TIFF* tif = handle.get();
  if (!tif) return FILE_ERROR;
  RaxErr rc = SelectPage(tif, page);
  if (rc < 0) return rc;
  const TiffPage p = ReadPageTags(tif, SAMPLEFORMAT_UINT);
  if (p.sampleFormat < SAMPLEFORMAT_UINT || p.sampleFormat > SAMPLEFORMAT_IEEEFP)
    return NOT_IMPLEMENTED;
  rc = CheckLayout(p);
  if (rc >= 0) rc = CheckDeclaredPixels(nullptr, p.width, p.height);
  if (rc < 0) return rc;

  const bool oneBit = p.bits == 1;
  if (image->channels != p.samples) return BAD_ARGS;
  if (!oneBit && image->depth != p.bits / 8) return BAD_ARGS;
  if (oneBit && image->depth > 1) return BAD_ARGS;
  if (static_cast<uint32_t>(image->width) < p.width ||
      static_cast<uint32_t>(image->height) < p.height)
    return BAD_ARGS;
  if (p.photometric == PHOTOMETRIC_MINISWHITE && !oneBit) return NOT_IMPLEMENTED;
  if (image->valueKind != ValueKindOf(p.sampleFormat)) return BAD_ARGS;
  if (image->memorySpace != 0) return NOT_IMPLEMENTED;

  const tmsize_t scanline = TIFFScanlineSize(tif);
  if (scanline <= 0) return INTERNAL_ERROR;
  if (GetRaxImageLineSize(image) < scanline) return INTERNAL_ERROR;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(scanline)));
  if (!buffer) return NO_MEMORY;

  // A one-bit pixel of several samples is several bits: the row holds
  // width x samples of them.
  const int rowBits = static_cast<int>(int64_t{p.width} * p.samples);
  const bool invert = p.photometric == PHOTOMETRIC_MINISWHITE;
  const int64_t stride = image->stride;
  rc = NO_ERRORS;
  for (uint32_t y = 0; y < p.height; ++y) {
    if (TIFFReadScanline(tif, buffer, y, 0) < 0) {
      rc = INTERNAL_ERROR;
      break;
    }
    uint8_t* row = static_cast<uint8_t*>(image->pScan0) + stride * static_cast<int64_t>(y);
    if (oneBit && image->depth == 0)
      CopyBitRow(row, buffer, rowBits, invert);
    else if (oneBit)
      ExpandBitRow(row, buffer, rowBits, invert);
    else
      std::memcpy(row, buffer, static_cast<size_t>(scanline));
  }
  std::free(buffer);
  return rc;
}
