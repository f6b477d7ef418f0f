// Classifier files named in finder and detector settings.
#pragma once

#include <string>

#include "foundation/file_path.h"
#include "objdetect/classifier.h"

namespace vl {
namespace tplfinder {
namespace detail {

// Loads a classifier by the extension of its path, compared exactly: "json"
// or "pb". Null for another extension ("JSON" included) or a file that does
// not load; a key of the wrong kind in a JSON file lets the JSON library's
// exception pass.
inline objed::Classifier* LoadClassifierByExtension(const vl::utils::FilePath& path) {
  const std::string extension = path.GetExtension();
  if (extension == "json") return objed::LoadClassifierFromJson(path);
  if (extension == "pb") return objed::LoadClassifierFromProtobuf(path);
  return nullptr;
}

}  // namespace detail
}  // namespace tplfinder
}  // namespace vl
