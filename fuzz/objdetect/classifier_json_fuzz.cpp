// Loads a JSON classifier tree from arbitrary text. The input is split at
// zero bytes into files named "a", "b", "c", ...; the tree is read from "a",
// and composites may name the others (or "a" itself) as child files. A
// loaded tree is cloned, scaled by 1.5, cloned again, written in both forms
// and destroyed.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "objdetect/classifier.h"
#include "tests/support/memory_files.h"

namespace {

void Exercise(objed::Classifier* tree) {
  std::unique_ptr<objed::Classifier> clone(tree->Clone());
  clone->ToJson();
  clone->ToProtobuf().SerializeAsString();
  tree->Scale(1.5);
  std::unique_ptr<objed::Classifier> scaled(tree->Clone());
  scaled->ToJson();
  tree->ToJson();
  tree->ToProtobuf();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::map<std::string, std::string> files;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (char name = 'a'; name <= 'z' && start <= text.size(); ++name) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    files[std::string(1, name)] = text.substr(start, end - start);
    start = end + 1;
  }
  objed::Classifier* tree = nullptr;
  try {
    tree = objed::LoadClassifierFromJson(zv_test::Files(files, "a"));
  } catch (const std::exception&) {
    // Wrongly typed keys are reported by the JSON library's exceptions.
    return 0;
  }
  if (tree == nullptr) return 0;
  Exercise(tree);
  objed::DestroyClassifier(tree);
  return 0;
}
