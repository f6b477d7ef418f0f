// The per-format readers behind the file layer of image_file.h, their byte
// sources and the bit-row helpers of the TIFF reader. Each properties reader
// fills the header of a descriptor without buffer (BAD_ARGS when it holds
// one); each pixel reader fills an allocated descriptor that fits the file
// (BAD_ARGS when it has no buffer or does not fit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "image/io/image_file.h"

// NOT_SUPPORTED when a header declares more than kMaxImageFilePixels
// pixels, else NO_ERRORS. A properties reader passes its descriptor as
// `header`, which then receives the declared width and height; a pixel
// reader passes null, as the caller's descriptor is not its to change.
RaxErr CheckDeclaredPixels(RaxImg* header, uint32_t width, uint32_t height);

// TIFF through libtiff, one page (directory) per call, samples as stored (no
// colour conversion, no palette applied): 1 bit -> TYP_UINT1; 8, 16, 32, 64
// bits -> depth 1, 2, 4, 8, SampleFormat 2 signed, 3 real, else unsigned;
// channels = SamplesPerPixel. Plain file names only (others fail to open:
// FILE_ERROR). BAD_ARGS for a page out of range; NOT_IMPLEMENTED for planar
// pages, bit depths other than 1 and multiples of 8, unknown sample formats,
// and (pixels) Photometric 0 pages deeper than one bit; NOT_SUPPORTED for a
// page whose rows do not fit 32-bit sizes or of more than kMaxImageFilePixels
// pixels; INTERNAL_ERROR when libtiff fails to read. One-bit pages read into
// 8-bit descriptors are expanded to 0/255.
RaxErr GetTiffFileProps(RaxImg* image, ImageFileInfo* info, const char* name, int page);
RaxErr ReadTiffFile(RaxImg* image, const char* name, int page);

// JPEG through libjpeg with default decoder settings: TYP_UINT8 with the
// decoder's output components (1 grey, 3 RGB, 4 CMYK). Plain and memory
// names; device names give NOT_IMPLEMENTED. FILE_ERROR when the file cannot
// be opened or the decoder reports an error; NOT_SUPPORTED for a picture of
// more than kMaxImageFilePixels pixels, before the decoder starts.
RaxErr GetJpegFileProps(RaxImg* image, ImageFileInfo* info, const char* name);
RaxErr ReadJpegFile(RaxImg* image, const char* name);

// PNG through libpng: TYP_UINT8; palettes expanded to RGB, grey below 8 bits
// to 8 bits, alpha channels stripped, transparency chunks turned into alpha,
// 16-bit samples cut to 8. The pixel reader serves 1, 3 or 4 channels
// (NOT_SUPPORTED otherwise). Plain and memory names; a device name or a
// source that cannot be opened gives BAD_ARGS; decoder errors (a truncated
// file among them) INTERNAL_ERROR; NOT_SUPPORTED for a picture of more than
// kMaxImageFilePixels pixels, right after the header.
RaxErr GetPngFileProps(RaxImg* image, ImageFileInfo* info, const char* name);
RaxErr ReadPngFile(RaxImg* image, const char* name);

// WEBP files are recognised but not decoded: after the argument checks and
// reading the file (FILE_ERROR when a plain file cannot be read) the answer is
// always NOT_IMPLEMENTED.
RaxErr GetWebpFileProps(RaxImg* image, ImageFileInfo* info, const char* name);
RaxErr ReadWebpFile(RaxImg* image, const char* name);

// Reads a whole file in binary mode into bytes. BAD_ARGS for a null name;
// FILE_ERROR when it cannot be opened, its length cannot be taken or fewer
// bytes than its length can be read; NO_MEMORY when the vector cannot hold it.
RaxErr ReadWholeFile(const char* name, std::vector<uint8_t>& bytes);

// Byte source of the PNG reader.
class FileReaderInterface {
 public:
  // Copies up to count next bytes into buffer; answers how many were copied
  // (fewer only at the end of the source or on a read error).
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual bool IsOpen() const = 0;
  virtual ~FileReaderInterface() = default;
};

// A file opened in binary read mode for the life of the object.
class FileInFileSystem : public FileReaderInterface {
 public:
  explicit FileInFileSystem(const char* path);
  ~FileInFileSystem() override;
  FileInFileSystem(const FileInFileSystem&) = delete;
  FileInFileSystem& operator=(const FileInFileSystem&) = delete;
  size_t Read(void* buffer, size_t count) override;
  bool IsOpen() const override;

 private:
  FILE* file_;
};

// The bytes named by "mem://%p.%lu."; owns nothing and never reads past the
// byte count. The address is null when the name does not parse.
class FileInMemory : public FileReaderInterface {
 public:
  explicit FileInMemory(const char* name);
  size_t Read(void* buffer, size_t count) override;
  bool IsOpen() const override;

 private:
  const uint8_t* address_;
  size_t byteCount_;
  size_t position_;
};

// Copies the first n bits of a packed row (most significant bit first),
// complemented when invert is set; destination bits after bit n keep their
// values. n below 1 copies nothing.
void CopyBitRow(uint8_t* dst, const uint8_t* src, int n, bool invert);

// Writes n bytes, 255 for each set bit of the packed row and 0 for each clear
// one (the reverse when invert is set). n below 1 writes nothing.
void ExpandBitRow(uint8_t* dst, const uint8_t* src, int n, bool invert);
