#include "foundation/file_path.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <stdexcept>

namespace vl {
namespace utils {
namespace {

RaxErr ReadWholeFile(const char* path, const char* mode, std::string& out) {
  if (!path) return BAD_ARGS;
  FILE* file = std::fopen(path, mode);
  if (!file) return FILE_ERROR;
  // On Linux a folder opens like a file and then reads as empty; it is
  // refused as unopenable, as it is where opening a folder fails.
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(file);
    return FILE_ERROR;
  }
  std::string content;
  try {
    char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) content.append(buffer, got);
  } catch (const std::bad_alloc&) {
    std::fclose(file);
    return NO_MEMORY;
  }
  std::fclose(file);
  out.swap(content);
  return NO_ERRORS;
}

}  // namespace

RaxErr ReadBinaryFile(const char* path, std::string& out) { return ReadWholeFile(path, "rb", out); }

RaxErr ReadTextFile(const char* path, std::string& out) { return ReadWholeFile(path, "r", out); }

std::string FileLoader::GetTextFileContent(const std::string& path) const {
  std::string content;
  if (ReadTextFile(path.c_str(), content) < 0) throw std::runtime_error("Failed to load " + path);
  return content;
}

std::string FileLoader::GetBinaryFileContent(const std::string& path) const {
  std::string content;
  if (ReadBinaryFile(path.c_str(), content) < 0) throw std::runtime_error("Failed to load " + path);
  return content;
}

}  // namespace utils
}  // namespace vl
