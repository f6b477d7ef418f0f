// Parses arbitrary text as a configuration and walks the whole tree through
// every accessor, so each reading of every value is exercised.
#include "foundation/yajl_node.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Walk reads each node through every typed getter and each vector form, discarding
// std::invalid_argument when the value is of another kind, and then recurses into the node's
// children.
void Walk(const vl::yajl::Node& node, int depth) {
  try { node.GetInt(); } catch (const std::invalid_argument&) {}
  try { node.GetDouble(); } catch (const std::invalid_argument&) {}
  try { node.GetBool(); } catch (const std::invalid_argument&) {}
  try { node.GetString(); } catch (const std::invalid_argument&) {}
  node.IsInt();
  node.IsBool();
  std::vector<int> ints;
  std::vector<double> reals;
  std::vector<std::string> texts;
  try { node.FillVector(ints); } catch (const std::invalid_argument&) {}
  try { node.FillVector(reals); } catch (const std::invalid_argument&) {}
  try { node.FillVector(texts); } catch (const std::invalid_argument&) {}
  int length = 0;
  // A node whose length cannot be read has no children to visit, so the walk stops there.
  try { length = node.GetLength(); } catch (const std::invalid_argument&) { return; }
  if (node.IsObject()) {
    std::vector<std::string> keys;
    node.GetKeys(keys);
    for (const std::string& key : keys) node[key].IsValid();
  }
  // An index equal to the length is one past the last child, so this probes the bounds check; for
  // a three-element array it asks for child 3.
  try { node.GetChild(length); } catch (const std::invalid_argument&) {}
  // Nodes below depth 64 are still read but not descended into, which bounds the recursion on
  // deeply nested input.
  if (depth > 64) return;
  for (int i = 0; i < length; ++i) Walk(node[i], depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vl::yajl::Document doc;
  try {
    // A text the parser refuses ends the run, since std::invalid_argument is the only error
    // expected here.
    doc.Parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  Walk(doc.GetRoot(), 0);
  return 0;
}
