// Arbitrary bytes as a file on disk: the path through format detection, the
// TIFF reader (which reads files only) and image lists. The input's size
// picks the page or entry, so multi-page files are explored as well. The
// seed files are copied beside the input, so the entries of a list name real
// pictures and lists (and the input itself, which a list may nest into).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "image/io/image_file.h"

namespace {

constexpr int64_t kMaxImageBytes = int64_t{64} << 20;

// One private folder per fuzzing process, holding the seed files under their
// own names and the input as "input.bin".
const std::string& FuzzFile() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/zv_image_io_fuzz_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return std::string("/tmp/zv_image_io_fuzz_input.bin");
#ifdef ZV_FUZZ_SEED_DIR
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(ZV_FUZZ_SEED_DIR, ec))
      if (e.is_regular_file(ec)) fs::copy_file(e.path(), fs::path(dir) / e.path().filename(), ec);
#endif
    return std::string(dir) + "/input.bin";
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
