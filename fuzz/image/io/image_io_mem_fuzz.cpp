// Arbitrary bytes through the in-memory image reader: properties, then the
// pixels into a descriptor allocated from them, as the engine reads a file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/io/image_file.h"

namespace {

// Pictures above this many bytes are skipped: the fuzzer looks for faults
// in parsing, not for the allocator's limit.
constexpr int64_t kMaxImageBytes = int64_t{64} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy, so that a read past the input is caught exactly.
  std::vector<uint8_t> bytes(data, data + size);
  char name[64];
  std::snprintf(name, sizeof name, "mem://%p.%lu.", static_cast<void*>(bytes.data()),
                static_cast<unsigned long>(bytes.size()));

  RaxImg img{};
  ImageFileInfo info{};
  if (GetImageFilePropsEx(&img, &info, name, 0) < 0) return 0;
  const int64_t line = GetRaxImageLineSize(&img);
  if (line < 0 || line * img.height > kMaxImageBytes) return 0;
  if (AllocRaxImage(&img, 16) < 0) return 0;
  ReadImageFile(&img, name, 0);
  FreeRaxImage(&img);
  return 0;
}
