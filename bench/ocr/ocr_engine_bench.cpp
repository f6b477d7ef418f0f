// One 32 x 32 character cell read by the native OCR engine, against the same
// model run straight through the recogniser on one session bound once: the
// ratio is the engine's per-cell overhead (its own session, contrast, float
// conversion, two network calls and the cell conversions).
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "charrec/rax_char_recog.h"
#include "charrec/recognizer.pb.h"
#include "foundation/yajl_node.h"
#include "image/warp/image_utils.h"
#include "ocr/ocr_engine.h"
#include "tests/support/memory_files.h"

namespace {

using Layer = pb::Recognizer_NeuralNetworkLayer;

constexpr int kCell = 32;
constexpr int kGrid = 8;
constexpr int kHidden = 32;
const char kAlphabet[] = "0123456789";
constexpr int kClasses = 10;

std::mt19937& Rng() {
  static std::mt19937 rng(1);
  return rng;
}

Layer Dense(const char* name, int outputs, int inputs) {
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  Layer l;
  l.set_name(name);
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  l.mutable_weights_shape()->set_width(inputs);
  l.mutable_weights_shape()->set_height(outputs);
  for (int k = 0; k < outputs * inputs; ++k) l.add_weights(u(Rng()));
  for (int k = 0; k < outputs; ++k) l.add_biases(u(Rng()));
  return l;
}

Layer Neuron(const char* name, pb::Recognizer_NeuralNetworkLayer_Activation activation) {
  Layer l;
  l.set_name(name);
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_NEURON);
  l.set_activation(activation);
  return l;
}

// Smoothed grey values on an 8 x 8 grid, 64 -> 32 tanh -> 10 softmax.
std::string SmallModel() {
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  fe->set_grid_size_x(kGrid);
  fe->set_grid_size_y(kGrid);
  fe->set_presmoothing_sigma_x(1.0f);
  fe->set_presmoothing_sigma_y(1.0f);
  m.set_alphabet(kAlphabet);
  *m.add_layers() = Dense("hidden", kHidden, kGrid * kGrid);
  *m.add_layers() = Neuron("tanh", pb::Recognizer_NeuralNetworkLayer_Activation_ACTIVATION_TANH);
  *m.add_layers() = Dense("classes", kClasses, kHidden);
  *m.add_layers() =
      Neuron("softmax", pb::Recognizer_NeuralNetworkLayer_Activation_ACTIVATION_SOFTMAX);
  return m.SerializeAsString();
}

// A glyph-like cell: a dark ring on a light background.
struct Cell {
  Cell() {
    NewRaxImagePrototype(&img, kCell, kCell, 1, TYP_UINT8);
    for (int y = 0; y < kCell; ++y)
      for (int x = 0; x < kCell; ++x) {
        const int dx = 2 * x - kCell + 1, dy = 2 * y - kCell + 1;
        const int r2 = dx * dx + dy * dy;
        img.pScan0[y * img.stride + x] = (r2 > 300 && r2 < 700) ? 30 : 220;
      }
  }
  ~Cell() { FreeRaxImage(&img); }
  RaxImg img{};
};

std::unique_ptr<vl::ocr::OcrEngine> Engine(const std::string& settings) {
  const vl::utils::FilePath base = zv_test::Files({{"m/model.pb", SmallModel()}}, "m");
  vl::yajl::Document document;
  document.Parse(R"({"type": "native", "settings": {"recognizer_path": "model.pb")" + settings +
                 "}}");
  return vl::ocr::CreateOcrEngine(document.GetRoot(), base);
}

void BM_RecognizeCell(benchmark::State& state, const std::string& settings) {
  const auto engine = Engine(settings);
  const Cell cell;
  for (auto _ : state) benchmark::DoNotOptimize(engine->RecognizeCell(&cell.img));
  state.SetBytesProcessed(int64_t(state.iterations()) * kCell * kCell);
}
BENCHMARK_CAPTURE(BM_RecognizeCell, full_range_contrast, "");
BENCHMARK_CAPTURE(BM_RecognizeCell, thresholded_contrast,
                  R"(, "satur_black": 0.05, "satur_white": 0.05, "max_stretch": 2)");
BENCHMARK_CAPTURE(BM_RecognizeCell, no_contrast, R"(, "autocontrast": false)");

// The recogniser alone: one session, the float image bound once, the whole
// network applied to the rectangle per iteration.
void BM_RecognizeRectPreBound(benchmark::State& state) {
  const std::string model = SmallModel();
  vl::ocr::RaxCharRecognizerHolder recognizer;
  RaxCharRecogCreateFromProtobuf(recognizer.get(), model.data(), int32_t(model.size()));
  vl::ocr::RaxCharRecogSessionHolder session;
  RaxCharRecogCreateSession(recognizer, session.get());
  const Cell cell;
  RaxImg flt{};
  vl::utils::ConvertImageToFloat(&flt, &cell.img);
  RaxCharRecogSessionBindImage(session, &flt);
  RaxOcrCell out{};
  RaxOcrCellGuard guard(&out);
  AllocRaxOcrCell(&out, RaxCharRecogSessionGetClassCount(session));
  const RaxRect rect{0, 0, kCell, kCell};
  for (auto _ : state) {
    if (RaxCharRecogSessionRecognizeRect(&out, rect, session, -1.0) < 0) {
      state.SkipWithError("recognition failed");
      break;
    }
    benchmark::DoNotOptimize(out.variants[0].probability);
  }
  FreeRaxImage(&flt);
  state.SetBytesProcessed(int64_t(state.iterations()) * kCell * kCell);
}
BENCHMARK(BM_RecognizeRectPreBound);

// The share of the per-cell work that any caller of the recogniser pays for
// a new image: float conversion and binding (which smooths the image), on
// one long-lived session.
void BM_ConvertBindRecognizeRect(benchmark::State& state) {
  const std::string model = SmallModel();
  vl::ocr::RaxCharRecognizerHolder recognizer;
  RaxCharRecogCreateFromProtobuf(recognizer.get(), model.data(), int32_t(model.size()));
  vl::ocr::RaxCharRecogSessionHolder session;
  RaxCharRecogCreateSession(recognizer, session.get());
  const Cell cell;
  RaxOcrCell out{};
  RaxOcrCellGuard guard(&out);
  AllocRaxOcrCell(&out, RaxCharRecogSessionGetClassCount(session));
  const RaxRect rect{0, 0, kCell, kCell};
  for (auto _ : state) {
    RaxImg flt{};
    RaxImgGuard flt_guard(&flt);
    if (vl::utils::ConvertImageToFloat(&flt, &cell.img) < 0 ||
        RaxCharRecogSessionBindImage(session, &flt) < 0 ||
        RaxCharRecogSessionRecognizeRect(&out, rect, session, -1.0) < 0) {
      state.SkipWithError("recognition failed");
      break;
    }
    benchmark::DoNotOptimize(out.variants[0].probability);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kCell * kCell);
}
BENCHMARK(BM_ConvertBindRecognizeRect);

}  // namespace
