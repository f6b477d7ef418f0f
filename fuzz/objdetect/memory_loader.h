// A file loader over files held in memory, for the classifier fuzzers.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "foundation/file_path.h"

namespace objdetect_fuzz {

// Each name maps to one content, and text and binary reads return the same bytes.
class MemoryLoader : public vl::utils::AbstractFileLoader {
 public:
  // Adding a name again replaces its content.
  void Add(const std::string& name, const std::string& content) { files_[name] = content; }
  std::string GetTextFileContent(const std::string& path) const override { return Read(path); }
  std::string GetBinaryFileContent(const std::string& path) const override { return Read(path); }

 private:
  // An unknown path throws std::runtime_error naming it instead of returning empty content.
  std::string Read(const std::string& path) const {
    auto found = files_.find(path);
    if (found == files_.end()) throw std::runtime_error("Failed to load " + path);
    return found->second;
  }
  std::map<std::string, std::string> files_;
};

}  // namespace objdetect_fuzz
