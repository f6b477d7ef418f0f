// Feeds arbitrary feature-matcher bundles to the resources loader. The input
// is cut at "\n====\n" into up to four parts: the configuration, a
// descriptor list, the bytes of every descriptor file and the text of every
// key-point file. A loader held in memory serves them (any name ending in
// ".txt" gets the key-point text, any other unknown name the descriptor
// bytes) beside fixed key-point extractor and descriptor computer files.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "fuzz/quiet_stderr.h"
#include "matching/feature_matcher.h"

namespace {

// Forests and rows past these are merely large, not faulty: the harness
// does not build them.
constexpr int kMaxTrees = 16;
constexpr int kMaxBranches = 64;
constexpr int kMaxLeaf = 4096;
constexpr int kMaxDescriptorBits = 4096;

const char kExtractor[] =
    "{\"keypoint_extractor\": {\"type\": \"YAPE06\", \"max_keypoints\": 50}}";
const char kComputer[] =
    "{\"descriptor_computer\": {\"type\": \"RFD\", \"num_of_orientations\": 4, "
    "\"patch_size\": 8, \"patch_sigma\": 1.0, \"rects\": [{\"x\": 0, \"y\": 0, \"width\": 4, "
    "\"height\": 4, \"orientation_index\": 1, \"threshold\": 0.2}]}}";

class BundleLoader : public vl::utils::AbstractFileLoader {
 public:
  explicit BundleLoader(std::vector<std::string> parts) : parts_(std::move(parts)) {
    parts_.resize(4);
  }
  std::string GetTextFileContent(const std::string& path) const override { return Read(path); }
  std::string GetBinaryFileContent(const std::string& path) const override { return Read(path); }

 private:
  std::string Read(const std::string& path) const {
    if (path == "fm/matcher.json") return parts_[0];
    if (path == "fm/fe/kp.json") return kExtractor;
    if (path == "fm/fe/dc.json") return kComputer;
    if (path == "fm/a.lst") return parts_[1];
    if (path.empty()) throw std::runtime_error("Failed to load " + path);
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".txt") == 0) return parts_[3];
    return parts_[2];
  }
  std::vector<std::string> parts_;
};

std::vector<std::string> Split(const std::string& input) {
  static const std::string kSeparator = "\n====\n";
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() < 3) {
    const size_t at = input.find(kSeparator, start);
    if (at == std::string::npos) break;
    parts.push_back(input.substr(start, at - start));
    start = at + kSeparator.size();
  }
  parts.push_back(input.substr(start));
  return parts;
}

bool WorthLoading(const std::string& config) {
  try {
    vl::yajl::Document doc;
    doc.Parse(config);
    const vl::yajl::Node indexing = doc.GetRoot()["indexing"];
    const int trees = indexing["number_of_trees"].GetIntOrDefault(0);
    const int branches = indexing["number_of_branches"].GetIntOrDefault(0);
    const int leaf = indexing["max_leaf_size"].GetIntOrDefault(0);
    const int bits = indexing["descriptor_size"].GetIntOrDefault(0);
    return trees <= kMaxTrees && branches <= kMaxBranches && leaf <= kMaxLeaf &&
           bits <= kMaxDescriptorBits;
  } catch (const std::exception&) {
    return true;  // the loader's own refusal is worth reaching
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::vector<std::string> parts =
      Split(std::string(reinterpret_cast<const char*>(data), size));
  if (!WorthLoading(parts[0])) return 0;
  std::shared_ptr<const vl::matcher::FeatureMatcherResources> resources;
  try {
    // The loader prints a line for every bundle it refuses, and here nearly
    // every input is refused.
    const zv_fuzz::QuietStderr quiet;
    resources = vl::matcher::CreateFeatureMatcherResources(
        vl::utils::FilePath(std::make_shared<BundleLoader>(parts), "fm/matcher.json"));
  } catch (const std::exception&) {
    return 0;  // refused bundles are expected
  }
  // Every frame maps to a template and a source, whatever the lists held.
  for (int f = -1; f <= resources->index_->GetFramesCount(); ++f) {
    const unsigned t = resources->GetTemplateIndex(f);
    if (!resources->templates_.empty() && t >= resources->templates_.size()) __builtin_trap();
    (void)resources->GetSourceIndex(f);
  }
  return 0;
}
