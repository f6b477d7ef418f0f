// The input is the settings JSON of an end-to-end line segmentator; every
// file it names reads as one valid tiny model (ten column means passed
// through a fully connected layer). Configuration must build the
// segmentator or throw std::invalid_argument (syntax, missing or mistyped
// keys, window sizes below 1) or std::runtime_error (unknown component
// types, models the recogniser refuses). A built segmentator then cuts a
// small drawn line, with the same two exception types allowed (networks
// whose sizes do not fit, a negative blur).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "charrec/recognizer.pb.h"
#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_types.h"
#include "segmentation/end_to_end_line_segmentator.h"

namespace {

std::string TinyModel() {
  constexpr int kColumns = 10;
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  fe->set_grid_size_x(kColumns);
  fe->set_grid_size_y(1);
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  fe->set_resize_method(pb::Recognizer_FeatureExtractor_ResizeMethod_RM_SCALE);
  auto* layer = m.add_layers();
  layer->set_name("dense");
  layer->set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  layer->mutable_weights_shape()->set_width(kColumns);
  layer->mutable_weights_shape()->set_height(kColumns);
  for (int r = 0; r < kColumns; ++r) {
    for (int c = 0; c < kColumns; ++c) layer->add_weights(r == c ? 1.0f : 0.0f);
    layer->add_biases(0.0f);
  }
  m.set_alphabet(std::string(kColumns, 'x'));
  return m.SerializeAsString();
}

// Serves the tiny model under any name.
class OneModelLoader : public vl::utils::AbstractFileLoader {
 public:
  std::string GetTextFileContent(const std::string&) const override { return model_; }
  std::string GetBinaryFileContent(const std::string&) const override { return model_; }

 private:
  const std::string model_ = TinyModel();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto loader = std::make_shared<OneModelLoader>();
  const vl::utils::FilePath base(loader, "models");
  std::unique_ptr<vl::linesgm::EndToEndLineSegmentator> segmentator;
  try {
    vl::yajl::Document document;
    document.Parse(std::string(reinterpret_cast<const char*>(data), size));
    segmentator = std::make_unique<vl::linesgm::EndToEndLineSegmentator>(document.GetRoot(), base);
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }

  // A white 16 x 9 line with three dark glyphs on rows 2..6.
  std::vector<uint8_t> pixels(16 * 9, 255);
  for (int y = 2; y < 7; ++y)
    for (int x : {2, 3, 6, 7, 8, 12, 13}) pixels[y * 16 + x] = 0;
  RaxImg line{};
  WrapSolidBufferWithRaxImage(&line, pixels.data(), 16, 9, 1, TYP_UINT8);
  vl::ocr::OcrString result;
  vl::ocr::ConfidenceInfo confidence;
  try {
    segmentator->Process(result, confidence, &line, nullptr);
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  for (const vl::ocr::OcrCell& cell : result.cells)
    if (cell.rect.width < 0 || cell.rect.x < 0 || cell.rect.x + cell.rect.width > 16) __builtin_trap();
  return 0;
}
