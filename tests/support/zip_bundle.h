// Zip archives written by libzip into memory, for tests that read bundles
// through the zip loader.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zv_test {

struct ZipMember {
  std::string name;
  std::string data;  // a name ending in "/" is a folder and has none
  bool deflate = true;  // Deflate at level 9, otherwise stored
  const char* password = nullptr;  // AES-256 when set
};

// The bytes of an archive holding `members` in the order given, names in
// UTF-8. A failing libzip call is a test failure, not an exception.
std::string BuildZip(const std::vector<ZipMember>& members);
inline std::string BuildZip(std::initializer_list<ZipMember> members) {
  return BuildZip(std::vector<ZipMember>(members));
}
// Deflated members with the given names and contents.
std::string BuildZip(const std::map<std::string, std::string>& members);
std::string BuildZip(const std::vector<std::pair<std::string, std::string>>& members);

// Writes `bytes` to `path`, creating its folders: a bundle laid out on disk.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace zv_test
