// Opens arbitrary bytes as an in-memory bundle and reads every member the
// archive lists, as text and as binary, through the zip file loader.
#include "foundation/file_path.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The member names, listed with libzip itself so the loader's lookup is
// driven with the names a bundle really holds.
std::vector<std::string> ListNames(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && i < 64; ++i) {
      if (const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0))
        names.push_back(name);
    }
    zip_discard(archive);
  } else if (source) {
    zip_source_free(source);
  }
  zip_error_fini(&error);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names = ListNames(data, size);
  names.push_back("zorvek.json");
  try {
    vl::utils::ZipFileLoader loader(data, size, "");
    for (const std::string& name : names) {
      try { loader.GetBinaryFileContent(name); } catch (const std::runtime_error&) {}
      try { loader.GetTextFileContent(name); } catch (const std::runtime_error&) {}
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
