// Fixture files for the image-file tests, written with the same libraries
// the readers use, into a fresh temporary folder or into memory.
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace io_test {

// A temporary folder removed (with its files) at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zv_image_io_XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

// The "mem://%p.%lu." name of a byte buffer.
inline std::string MemName(const void* data, size_t size) {
  char name[64];
  std::snprintf(name, sizeof name, "mem://%p.%lu.", data, static_cast<unsigned long>(size));
  return name;
}

// Deterministic pixel bytes.
inline std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t s = seed * 2654435761u + 12345u;
  for (auto& b : v) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return v;
}

// ---------------------------------------------------------------- TIFF ---

struct TiffPageSpec {
  uint32_t width = 4;
  uint32_t height = 3;
  uint16_t samples = 1;
  uint16_t bits = 8;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;  // 0: tag not written
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t resolutionUnit = 0;  // 0: no resolution tags
  float xResolution = 0.f;
  float yResolution = 0.f;
  // Packed rows as stored (scanline bytes per row; for planar pages every
  // plane's rows one after another).
  std::vector<uint8_t> data;
};

inline size_t TiffScanlineBytes(const TiffPageSpec& p) {
  const uint64_t perRow = p.planar == PLANARCONFIG_CONTIG ? p.samples : 1;
  return static_cast<size_t>((uint64_t{p.width} * perRow * p.bits + 7) / 8);
}

// Writes the pages to path; "w" is little-endian, "wb" big-endian.
inline void WriteTiff(const std::string& path, const std::vector<TiffPageSpec>& pages,
                      const char* mode = "wl") {
  TIFF* tif = TIFFOpen(path.c_str(), mode);
  ASSERT_NE(tif, nullptr) << path;
  for (const TiffPageSpec& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    if (p.sampleFormat) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
    if (p.resolutionUnit) {
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.xResolution);
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.yResolution);
    }
    const size_t line = TiffScanlineBytes(p);
    const uint16_t planes = p.planar == PLANARCONFIG_CONTIG ? 1 : p.samples;
    std::vector<uint8_t> row(line);
    for (uint16_t s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < p.height; ++y) {
        std::memcpy(row.data(), p.data.data() + (size_t{s} * p.height + y) * line, line);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, s), 1);
      }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
}

// A page of pattern data.
inline TiffPageSpec TiffPage(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits,
                             uint16_t sampleFormat, uint32_t seed) {
  TiffPageSpec p;
  p.width = w;
  p.height = h;
  p.samples = samples;
  p.bits = bits;
  p.sampleFormat = sampleFormat;
  if (samples == 3) p.photometric = PHOTOMETRIC_RGB;
  p.data = PatternBytes(TiffScanlineBytes(p) * h, seed);
  return p;
}

// ---------------------------------------------------------------- JPEG ---

struct JpegSpec {
  int width = 16;
  int height = 8;
  int components = 1;  // 1 grey, 3 RGB
  int densityUnit = 0;
  int xDensity = 1;
  int yDensity = 1;
  bool progressive = false;
  std::vector<uint8_t> pixels;  // width x height x components
};

inline std::vector<uint8_t> EncodeJpeg(const JpegSpec& s) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(s.width);
  c.image_height = static_cast<JDIMENSION>(s.height);
  c.input_components = s.components;
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (s.progressive) jpeg_simple_progression(&c);
  c.density_unit = static_cast<UINT8>(s.densityUnit);
  c.X_density = static_cast<UINT16>(s.xDensity);
  c.Y_density = static_cast<UINT16>(s.yDensity);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(s.pixels.data() + size_t{c.next_scanline} * s.width * s.components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  return bytes;
}

// An independent decode of the same bytes: the pixels the reader must give.
inline std::vector<uint8_t> DecodeJpegForTest(const std::vector<uint8_t>& bytes, int* width,
                                              int* height, int* components) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), bytes.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  *width = static_cast<int>(d.output_width);
  *height = static_cast<int>(d.output_height);
  *components = d.output_components;
  std::vector<uint8_t> px(size_t{d.output_width} * d.output_height * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = px.data() + size_t{d.output_scanline} * d.output_width * d.output_components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return px;
}

// A smooth picture, so that JPEG keeps it close.
inline std::vector<uint8_t> SmoothPixels(int w, int h, int components) {
  std::vector<uint8_t> px(size_t(w) * h * components);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < components; ++c)
        px[(size_t(y) * w + x) * components + c] =
            static_cast<uint8_t>(20 + 6 * x + 5 * y + 20 * c);
  return px;
}

// ----------------------------------------------------------------- PNG ---

struct PngSpec {
  uint32_t width = 5;
  uint32_t height = 3;
  int bitDepth = 8;
  int colorType = PNG_COLOR_TYPE_GRAY;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS for palette images
  int greyTransparent = -1;           // tRNS for grey images
  uint32_t xPixelsPerMetre = 0;       // pHYs in metres when non-zero
  uint32_t yPixelsPerMetre = 0;
  // Packed rows as PNG stores them (16-bit samples big-endian).
  std::vector<uint8_t> rows;
};

inline void PngWriteToVector(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void PngFlushNothing(png_structp) {}

inline size_t PngRowBytes(const PngSpec& s) {
  int samples = 1;
  switch (s.colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      samples = 2;
      break;
    case PNG_COLOR_TYPE_RGB:
      samples = 3;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      samples = 4;
      break;
    default:
      break;
  }
  return (size_t{s.width} * samples * s.bitDepth + 7) / 8;
}

inline std::vector<uint8_t> EncodePng(const PngSpec& s) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngWriteToVector, PngFlushNothing);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty())
    png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.paletteAlpha.empty())
    png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()),
                 nullptr);
  if (s.greyTransparent >= 0) {
    png_color_16 t{};
    t.gray = static_cast<png_uint_16>(s.greyTransparent);
    png_set_tRNS(png, info, nullptr, 0, &t);
  }
  if (s.xPixelsPerMetre)
    png_set_pHYs(png, info, s.xPixelsPerMetre, s.yPixelsPerMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const size_t rowBytes = PngRowBytes(s);
  std::vector<png_bytep> rows(s.height);
  std::vector<uint8_t> copy = s.rows;
  for (uint32_t y = 0; y < s.height; ++y) rows[y] = copy.data() + y * rowBytes;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ------------------------------------------------------ declared sizes ---
// Files whose headers declare a size their data does not hold: a reader
// that trusts the header would allocate for it before finding out.

// A 5 x 3 grey PNG whose header says width x height.
inline std::vector<uint8_t> PngDeclaring(uint32_t width, uint32_t height) {
  PngSpec spec;
  spec.rows.assign(PngRowBytes(spec) * spec.height, 100);
  std::vector<uint8_t> bytes = EncodePng(spec);
  // IHDR's data starts at byte 16; its CRC covers the type and data (12..28).
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    bytes[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  const uLong crc = crc32(0L, bytes.data() + 12, 17);
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return bytes;
}

// A 16 x 8 grey baseline JPEG whose frame header says width x height.
inline std::vector<uint8_t> JpegDeclaring(uint16_t width, uint16_t height) {
  JpegSpec spec;
  spec.pixels = SmoothPixels(spec.width, spec.height, 1);
  std::vector<uint8_t> bytes = EncodeJpeg(spec);
  for (size_t i = 0; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      bytes[i + 5] = static_cast<uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<uint8_t>(height);
      bytes[i + 7] = static_cast<uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  return bytes;
}

// A grey TIFF page of width x height of which only the first row was
// written (libtiff needs a strip to point at).
inline void WriteTiffDeclaring(const std::string& path, uint32_t width, uint32_t height) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "wl");
  ASSERT_NE(tif, nullptr) << path;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // Strips of one row: libtiff buffers a whole strip while writing it.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  std::vector<uint8_t> row(width, 0);
  ASSERT_EQ(TIFFWriteScanline(tif, row.data(), 0, 0), 1);
  TIFFClose(tif);
}

}  // namespace io_test
