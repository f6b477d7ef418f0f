// Image names, format detection by magic bytes and by extension, and the
// text-file test that tells image lists from unknown binary files.
#include "image/io/image_file.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMagicBytes = 12;

}  // namespace

int GetImageNameScheme(const char* name) {
  if (!name) return IMAGE_NAME_PLAIN;
  if (std::strncmp(name, "mem://", 6) == 0) return IMAGE_NAME_MEMORY;
  if (std::strncmp(name, "dev://", 6) == 0) return IMAGE_NAME_DEVICE;
  return IMAGE_NAME_PLAIN;
}

RaxErr ParseMemImageName(const char* name, const void** address, size_t* byteCount) {
  if (!name || !address || !byteCount) return BAD_ARGS;
  void* p = nullptr;
  unsigned long n = 0;
  if (std::sscanf(name, "mem://%p.%lu.", &p, &n) != 2) return BAD_ARGS;
  *address = p;
  *byteCount = n;
  return NO_ERRORS;
}

int GetImageFormatByMagic(const char* name) {
  if (!name) return -1;
  uint8_t b[kMagicBytes];
  switch (GetImageNameScheme(name)) {
    case IMAGE_NAME_DEVICE:
      return IMAGE_FORMAT_UNKNOWN;
    case IMAGE_NAME_MEMORY: {
      const void* address = nullptr;
      size_t count = 0;
      if (ParseMemImageName(name, &address, &count) != NO_ERRORS || !address ||
          count < kMagicBytes)
        return IMAGE_FORMAT_UNKNOWN;
      std::memcpy(b, address, kMagicBytes);
      break;
    }
    default: {
      FILE* f = std::fopen(name, "rb");
      if (!f) return IMAGE_FORMAT_UNKNOWN;
      const size_t got = std::fread(b, 1, kMagicBytes, f);
      std::fclose(f);
      if (got < kMagicBytes) return IMAGE_FORMAT_UNKNOWN;
      break;
    }
  }
  // Big-endian TIFF ("MM") is left to the extension on purpose.
  if (b[0] == 0x49 && b[1] == 0x49) return IMAGE_FORMAT_TIFF;
  if (b[0] == 0xFF && b[1] == 0xD8) return IMAGE_FORMAT_JPEG;
  if (b[0] == 0x89 && b[1] == 0x50) return IMAGE_FORMAT_PNG;
  if (std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
    return IMAGE_FORMAT_WEBP;
  return IMAGE_FORMAT_UNKNOWN;
}

int GetImageFormatByExtension(const char* name) {
  if (!name) return -1;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return IMAGE_FORMAT_UNKNOWN;
  const char* ext = dot + 1;
  if (!std::strcmp(ext, "jpg") || !std::strcmp(ext, "jpeg")) return IMAGE_FORMAT_JPEG;
  if (!std::strcmp(ext, "tif") || !std::strcmp(ext, "tiff")) return IMAGE_FORMAT_TIFF;
  if (!std::strcmp(ext, "png")) return IMAGE_FORMAT_PNG;
  if (!std::strcmp(ext, "webp")) return IMAGE_FORMAT_WEBP;
  if (!std::strcmp(ext, "lst") || !std::strcmp(ext, "txt")) return IMAGE_FORMAT_LIST;
  return IMAGE_FORMAT_UNKNOWN;
}

bool LooksLikeTextFile(const char* name, int limit) {
  if (!name || !*name || limit < 0) return false;
  FILE* f = std::fopen(name, "r");
  if (!f) return false;
  bool text = true;
  for (int i = 0; i < limit && text; ++i) {
    const int c = std::fgetc(f);
    if (c == EOF) break;
    // Lists hold paths, line ends and perhaps tabs; any other control byte
    // (a zero above all) marks binary data.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') text = false;
  }
  // A folder opens on some systems but cannot be read: not a list.
  if (std::ferror(f)) text = false;
  std::fclose(f);
  return text;
}
