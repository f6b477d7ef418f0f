// Feeds arbitrary configuration text to the descriptor-computer factory,
// read through a loader held in memory that also holds a tiny network
// ("net.pb"). When the text is accepted, descriptors are computed for three
// key points of a fixed picture, in 8-bit and in float form.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "charrec/recognizer.pb.h"
#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "matching/descriptors.h"
#include "tests/support/memory_files.h"

namespace {

// Patches and orientation counts past these are merely large, not faulty:
// the harness does not compute them.
constexpr int kMaxPatch = 256;
constexpr int kMaxOrientations = 64;

std::string TinyNetwork() {
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  fe->set_grid_size_x(4);
  fe->set_grid_size_y(4);
  m.set_alphabet("abcd");
  auto* l = m.add_layers();
  l->set_name("dense");
  l->set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  l->mutable_weights_shape()->set_width(16);
  l->mutable_weights_shape()->set_height(4);
  for (int i = 0; i < 64; ++i) l->add_weights(0.01f * static_cast<float>(i % 7));
  for (int i = 0; i < 4; ++i) l->add_biases(0.0f);
  return m.SerializeAsString();
}

struct Pictures {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 48);
  std::vector<float> reals = std::vector<float>(64 * 48);
  RaxImg grey{}, real{};
  Pictures() {
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t v = static_cast<uint8_t>(40 + 2 * x);
        if ((x / 8 + y / 8) % 3 == 0) v = 210;
        bytes[y * 64 + x] = v;
        reals[y * 64 + x] = v / 255.0f;
      }
    WrapSolidBufferWithRaxImage(&grey, bytes.data(), 64, 48, 1, TYP_UINT8);
    WrapSolidBufferWithRaxImage(&real, reals.data(), 64, 48, 1, TYP_REAL32);
  }
};

bool WorthComputing(const std::string& text) {
  try {
    vl::yajl::Document doc;
    doc.Parse(text);
    const vl::yajl::Node dc = doc.GetRoot()["descriptor_computer"];
    const int patch = dc["patch_size"].GetIntOrDefault(0);
    const int bins = dc["num_of_orientations"].GetIntOrDefault(0);
    const int channels = dc["raw_patch_num_of_channels"].GetIntOrDefault(1);
    return patch <= kMaxPatch && bins <= kMaxOrientations && channels <= 16;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static const Pictures pictures;
  static const std::string network = TinyNetwork();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<features::DescriptorComputerInterface> computer;
  try {
    computer = features::CreateDescriptorComputer(
        zv_test::Files({{"fe/dc.json", text}, {"fe/net.pb", network}}, "fe/dc.json"));
  } catch (const std::exception&) {
    return 0;  // refused configurations are expected
  }
  if (!WorthComputing(text)) return 0;
  const std::vector<features::KeyPoint> kps = {
      {5, 5, 8, 0.0, 1.0}, {30, 20, 16, 0.7, 1.0}, {63, 47, 4, -1.0, 1.0}};
  for (const RaxImg* picture : {&pictures.grey, &pictures.real}) {
    RaxImg descriptors{};
    RaxImgGuard guard(&descriptors);
    try {
      computer->computeDescriptors(picture, kps, &descriptors);
    } catch (const std::runtime_error&) {
      // Failures inside the parallel loops are reported this way.
    }
  }
  return 0;
}
