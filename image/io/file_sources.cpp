// Byte sources of the readers: files on disk, encoded files in memory, and
// whole-file reading; and the size check every reader applies to a header.
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <new>

#include "image/io/image_file_readers.h"

// A null path leaves file_ null, so IsOpen is false and Read returns 0.
FileInFileSystem::FileInFileSystem(const char* path)
    : file_(path ? std::fopen(path, "rb") : nullptr) {}

FileInFileSystem::~FileInFileSystem() {
  if (file_) std::fclose(file_);
}

size_t FileInFileSystem::Read(void* buffer, size_t count) {
  if (!file_ || !buffer) return 0;
  return std::fread(buffer, 1, count, file_);
}

bool FileInFileSystem::IsOpen() const { return file_ != nullptr; }

// When the name does not parse, address_ stays null and every Read returns 0.
FileInMemory::FileInMemory(const char* name) : address_(nullptr), byteCount_(0), position_(0) {
  const void* address = nullptr;
  size_t count = 0;
  if (ParseMemImageName(name, &address, &count) == NO_ERRORS) {
    address_ = static_cast<const uint8_t*>(address);
    byteCount_ = count;
  }
}

size_t FileInMemory::Read(void* buffer, size_t count) {
  if (!address_ || !buffer) return 0;
  // position_ grows only by n, which is clipped to what is left, so it never passes byteCount_ and
  // this subtraction cannot wrap.
  const size_t left = byteCount_ - position_;
  const size_t n = count < left ? count : left;
  if (n) std::memcpy(buffer, address_ + position_, n);
  position_ += n;
  return n;
}

bool FileInMemory::IsOpen() const { return address_ != nullptr; }

RaxErr ReadWholeFile(const char* name, std::vector<uint8_t>& bytes) {
  if (!name) return BAD_ARGS;
  FILE* f = std::fopen(name, "rb");
  if (!f) return FILE_ERROR;
  // Each step that fails leaves FILE_ERROR, and the single fclose below closes the file on every
  // path.
  RaxErr rc = FILE_ERROR;
  // Only regular files: a folder opens too, with a meaningless length.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && std::fseek(f, 0, SEEK_END) == 0) {
    const long length = std::ftell(f);
    if (length >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
      try {
        bytes.resize(static_cast<size_t>(length));
        // A short read keeps FILE_ERROR, although bytes has already been resized to the full
        // length.
        if (std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size()) rc = NO_ERRORS;
      } catch (const std::exception&) {  // bad_alloc or length_error
        rc = NO_MEMORY;
      }
    }
  }
  std::fclose(f);
  return rc;
}

RaxErr CheckDeclaredPixels(RaxImg* header, uint32_t width, uint32_t height) {
  // The product is taken in 64 bits, because 65536 x 65536 would wrap to 0 in 32. Example: 20000 x
  // 20000 = 400,000,000 exceeds 2^28 = 268,435,456, so the result is NOT_SUPPORTED.
  if (static_cast<uint64_t>(width) * height <= static_cast<uint64_t>(kMaxImageFilePixels))
    return NO_ERRORS;
  constexpr uint32_t kMaxSide = std::numeric_limits<int32_t>::max();
  // Pixel readers pass a null header. A side above the int32_t maximum cannot be stored, and the
  // descriptor is then left unchanged.
  if (header && width <= kMaxSide && height <= kMaxSide) {
    header->width = static_cast<int32_t>(width);
    header->height = static_cast<int32_t>(height);
  }
  return NOT_SUPPORTED;
}
