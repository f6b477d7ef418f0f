// Loads a classifier tree from arbitrary message bytes; a loaded tree is
// cloned, written in both forms and destroyed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/objdetect/memory_loader.h"
#include "objdetect/classifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  auto loader = std::make_shared<objdetect_fuzz::MemoryLoader>();
  loader->Add("c.pb", std::string(reinterpret_cast<const char*>(data), size));
  objed::Classifier* tree = objed::LoadClassifierFromProtobuf(vl::utils::FilePath(loader, "c.pb"));
  if (tree == nullptr) return 0;
  std::unique_ptr<objed::Classifier> clone(tree->Clone());
  clone->ToJson();
  clone->ToProtobuf().SerializeAsString();
  tree->ToJson();
  tree->ToProtobuf();
  objed::DestroyClassifier(tree);
  return 0;
}
