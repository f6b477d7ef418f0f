// Files held in memory for configuration tests: a loader over a name ->
// bytes map, and a parsed JSON document kept with the node under test.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"

namespace ocr_test {

class MemoryLoader : public vl::utils::AbstractFileLoader {
 public:
  explicit MemoryLoader(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::string GetTextFileContent(const std::string& path) const override {
    const auto it = files_.find(path);
    if (it == files_.end()) throw std::runtime_error("Failed to load " + path);
    return it->second;
  }
  std::string GetBinaryFileContent(const std::string& path) const override {
    return GetTextFileContent(path);
  }

 private:
  std::map<std::string, std::string> files_;
};

// A path to `path` over the given files.
inline vl::utils::FilePath Files(std::map<std::string, std::string> files,
                                 const std::string& path = "") {
  return vl::utils::FilePath(std::make_shared<MemoryLoader>(std::move(files)), path);
}

// A JSON text parsed and kept alive with its root.
struct Json {
  explicit Json(const std::string& text) { document.Parse(text); }
  vl::yajl::Node root() const { return document.GetRoot(); }
  vl::yajl::Node operator[](const std::string& key) const { return root()[key]; }
  vl::yajl::Document document;
};

// The message of whatever `call` throws; "(no error)" when it returns.
template <class Fn>
std::string ErrorOf(Fn&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace ocr_test
