// Files held in memory for configuration tests, fuzz targets and benchmarks
// (header only): a loader over a name -> bytes map that records every path
// asked for, a loader that answers every path alike, a parsed JSON document
// kept alive with its root, and (error_of.h) the text of what a call throws.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "tests/support/error_of.h"

namespace zv_test {

// Reads answer from the map; a missing name throws "Failed to load " + path,
// like the file-system loader. `asked` lists every read, in order.
class MemoryLoader : public vl::utils::AbstractFileLoader {
 public:
  explicit MemoryLoader(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::string GetTextFileContent(const std::string& path) const override {
    asked.push_back(path);
    const auto it = files_.find(path);
    if (it == files_.end()) throw std::runtime_error("Failed to load " + path);
    return it->second;
  }
  std::string GetBinaryFileContent(const std::string& path) const override {
    return GetTextFileContent(path);
  }
  mutable std::vector<std::string> asked;

 private:
  std::map<std::string, std::string> files_;
};

// Answers every path with the same bytes, for a reader that names one file
// and whose path does not matter.
class SameTextLoader : public vl::utils::AbstractFileLoader {
 public:
  explicit SameTextLoader(std::string text) : text_(std::move(text)) {}
  std::string GetTextFileContent(const std::string&) const override { return text_; }
  std::string GetBinaryFileContent(const std::string&) const override { return text_; }

 private:
  std::string text_;
};

// A path over in-memory files.
inline vl::utils::FilePath Files(std::map<std::string, std::string> files,
                                 const std::string& path = "") {
  return vl::utils::FilePath(std::make_shared<MemoryLoader>(std::move(files)), path);
}

// A folder path over in-memory files; `loader` shows what was read.
struct MemoryFolder {
  MemoryFolder(std::map<std::string, std::string> files, const std::string& folder)
      : loader(std::make_shared<MemoryLoader>(std::move(files))), path(loader, folder) {}
  std::shared_ptr<MemoryLoader> loader;
  vl::utils::FilePath path;
};

// A JSON text parsed and kept alive with its root.
struct Json {
  explicit Json(const std::string& text) { document.Parse(text); }
  vl::yajl::Node Root() const { return document.GetRoot(); }
  vl::yajl::Node operator[](const std::string& key) const { return Root()[key]; }
  vl::yajl::Document document;
};

}  // namespace zv_test
