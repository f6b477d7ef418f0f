// Reading the uncertain characters of one 350-pixel-high line: the layer
// applier (the convolutional layers once over the whole line, then the
// classifier per character) against the plain way (the whole network once
// per character, on the character's own window). Both read the same 40
// characters of a 1400 x 350 line; the network sees 48 x 48 windows.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "charrec/rax_char_recog.h"
#include "image/resample/resample.h"
#include "ocr/ocr_engine.h"
#include "passport/field_recognizer.h"
#include "tests/charrec/model_builders.h"
#include "tests/support/memory_files.h"

namespace {

constexpr int kWidth = 1400;
constexpr int kHeight = 350;
constexpr int kWindow = 48;
constexpr int kCharacters = 40;
constexpr int kMaps = 4;
constexpr int kClasses = 20;

std::vector<float> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.2f, 0.2f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Four maps from layer 1 on, so that a character cut from the applied
// layers has the size the classifier and layer 1 take: [0] 1 x 1 onto four
// maps, [1] 5 x 5 convolution, [2] rectifier, [3] 3 x 3 convolution, [4]
// rectifier, [5] classifier.
std::string Network() {
  using charrec_test::ConvMessage;
  pb::Recognizer m = charrec_test::Model({});
  m.set_alphabet("ABCDEFGHIJKLMNOPQRST");
  m.mutable_feature_extractor()->set_grid_size_x(kWindow);
  m.mutable_feature_extractor()->set_grid_size_y(kWindow);
  m.mutable_feature_extractor()->set_presmoothing_sigma_x(0);
  m.mutable_feature_extractor()->set_presmoothing_sigma_y(0);
  // The features have one map; the line handed to the applier already has
  // four, as layer 1 takes them.
  *m.add_layers() = ConvMessage({1, kMaps, 1, kWindow, kWindow, 1, 1, 0, 0, 1, 1},
                                std::vector<float>(kMaps, 1.0f), std::vector<float>(kMaps, 0.0f));
  *m.add_layers() = ConvMessage({kMaps, kMaps, 1, kWindow, kWindow, 5, 5, 2, 2, 1, 1},
                                Random(25 * kMaps * kMaps, 1), std::vector<float>(kMaps, 0.01f));
  *m.add_layers() = charrec_test::Neuron("relu", 7);
  *m.add_layers() = ConvMessage({kMaps, kMaps, 1, kWindow, kWindow, 3, 3, 1, 1, 1, 1},
                                Random(9 * kMaps * kMaps, 2), std::vector<float>(kMaps, 0.01f));
  *m.add_layers() = charrec_test::Neuron("relu", 7);
  *m.add_layers() = charrec_test::FullyConnected(
      "fc", kClasses, kWindow * kWindow * kMaps,
      Random(static_cast<size_t>(kClasses) * kWindow * kWindow * kMaps, 3),
      std::vector<float>(kClasses, 0.0f));
  return m.SerializeAsString();
}

struct Line {
  Line() : values(static_cast<size_t>(kWidth) * kHeight * kMaps) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (float& v : values) v = d(rng);
    img = RaxImg{};
    WrapSolidBufferWithRaxImage(&img, values.data(), kWidth, kHeight, kMaps, TYP_REAL32);
  }
  vl::rect2<int> Character(int i) const { return {i * (kWidth / kCharacters), 0, 35, kHeight}; }
  std::vector<float> values;
  RaxImg img;
};

void BM_LayerApplier(benchmark::State& state) {
  zv_test::MemoryFolder folder({{"cfg/model.pb", Network()}}, "cfg");
  zv_test::Json node(R"({"to_use": true, "nn_path": "model.pb", "layer_from": 1, "layer_to": 5})");
  psp::LayerApplier applier;
  applier.Configure(node.Root(), folder.path);
  const Line line;
  if (!applier.InUse()) state.SkipWithError("the network did not configure");
  for (auto _ : state) {
    RaxImg features{};
    if (applier.Apply(features, line.img) != 0) state.SkipWithError("Apply failed");
    for (int i = 0; i < kCharacters; ++i) {
      vl::ocr::OcrCell cell;
      applier.RecognizeCell(cell, features, line.Character(i));
      if (cell.variants.empty()) state.SkipWithError("a cell was not read");
      benchmark::DoNotOptimize(cell.variants.data());
    }
    FreeRaxImage(&features);
  }
}
BENCHMARK(BM_LayerApplier)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole network per character: its window resized to 48 x 48, layers
// 1 to 5.
void BM_WholeNetworkPerCharacter(benchmark::State& state) {
  const std::string model = Network();
  vl::ocr::RaxCharRecognizerHolder recognizer;
  RaxCharRecogCreateFromProtobuf(recognizer.get(), model.data(), static_cast<int32_t>(model.size()));
  vl::ocr::RaxCharRecogSessionHolder session;
  RaxCharRecogCreateSession(recognizer, session.get());
  const Line line;
  const size_t plane = static_cast<size_t>(kWindow) * kWindow;
  std::vector<float> window(plane * kMaps), planar(plane * kMaps);
  for (auto _ : state) {
    for (int i = 0; i < kCharacters; ++i) {
      const vl::rect2<int> r = line.Character(i);
      RaxImg region{}, resized{};
      GetRaxImageRegion(&region, &line.img, r.x, r.y, r.width, r.height);
      WrapSolidBufferWithRaxImage(&resized, window.data(), kWindow, kWindow, kMaps, TYP_REAL32);
      ScaleImage(&resized, &region, QO_PIXEL);
      for (size_t p = 0; p < plane; ++p)
        for (int c = 0; c < kMaps; ++c) planar[c * plane + p] = window[p * kMaps + c];
      RaxRecogFeaturesVector in{planar.data(), static_cast<int32_t>(planar.size())};
      RaxRecogFeaturesVector out{nullptr, 0};
      RaxRecogFeaturesVectorGuard guard(&out);
      if (RaxCharRecogSessionApplyLayersToFeaturesVector(&out, &in, 1, 5, session, -1.0) != 0)
        state.SkipWithError("the network failed");
      benchmark::DoNotOptimize(out.data);
    }
  }
}
BENCHMARK(BM_WholeNetworkPerCharacter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
