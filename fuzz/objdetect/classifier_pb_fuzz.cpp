// Loads a classifier tree from arbitrary message bytes; a loaded tree is
// cloned, scaled by 1.5, cloned again, written in both forms and destroyed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "objdetect/classifier.h"
#include "tests/support/memory_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  objed::Classifier* tree = objed::LoadClassifierFromProtobuf(
      zv_test::Files({{"c.pb", std::string(reinterpret_cast<const char*>(data), size)}}, "c.pb"));
  if (tree == nullptr) return 0;
  std::unique_ptr<objed::Classifier> clone(tree->Clone());
  clone->ToJson();
  clone->ToProtobuf().SerializeAsString();
  tree->Scale(1.5);
  std::unique_ptr<objed::Classifier> scaled(tree->Clone());
  scaled->ToProtobuf();
  tree->ToJson();
  tree->ToProtobuf();
  objed::DestroyClassifier(tree);
  return 0;
}
