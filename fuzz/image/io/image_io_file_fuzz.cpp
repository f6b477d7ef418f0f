// Arbitrary bytes as a file on disk: the path through format detection, the
// TIFF reader (which reads files only) and image lists. The input's size
// picks the page or entry, so multi-page files are explored as well.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/io/image_file.h"

namespace {

constexpr int64_t kMaxImageBytes = int64_t{64} << 20;

// One private folder per fuzzing process.
const std::string& FuzzFile() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/zv_image_io_fuzz_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return std::string(dir ? dir : "/tmp") + "/input.bin";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FuzzFile();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const int index = static_cast<int>(size % 3);
  RaxImg img{};
  ImageFileInfo info{};
  if (GetImageFilePropsEx(&img, &info, path.c_str(), index) < 0) return 0;
  const int64_t line = GetRaxImageLineSize(&img);
  if (line < 0 || line * img.height > kMaxImageBytes) return 0;
  if (AllocRaxImage(&img, 16) < 0) return 0;
  ReadImageFile(&img, path.c_str(), index);
  FreeRaxImage(&img);
  return 0;
}
