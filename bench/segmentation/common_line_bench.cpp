// Process of the common line segmentator on a 1000 x 48 line of 40 drawn
// characters (main and mono attempts, the reading through an engine that
// answers in constant time), single-threaded. Beside it, OpenCV's Otsu
// threshold plus connected components with their statistics on the same
// line: the cheapest standard way to get character boxes out of it.
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "foundation/yajl_node.h"
#include "ocr/ocr_engine.h"
#include "segmentation/common_line_segmentator.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 48;

// Answers every cell with the same two readings.
class ConstantEngine : public vl::ocr::OcrEngine {
 public:
  std::string Type() const override { return "bench_constant"; }
  vl::ocr::OcrCell RecognizeCell(const RaxImg*) const override {
    return vl::ocr::OcrCell(vl::rect2<int>(), {{'A', 0.8, 0.0}, {'B', 0.2, 0.0}});
  }
  std::unique_ptr<OcrEngine> Create(const vl::yajl::Node&,
                                    const vl::utils::FilePath&) const override {
    return std::make_unique<ConstantEngine>();
  }
};
const vl::ocr::Registrar<vl::ocr::OcrEngineRegistry, ConstantEngine> kRegisterConstantEngine;

// 40 glyphs of strokes and bars at a pitch of 25 on a light noisy
// background, text rows 12..35.
struct Line {
  Line() {
    NewRaxImagePrototype(&img, kWidth, kHeight, 1, TYP_UINT8);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-8, 8);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int g = x % 25;
        const bool body = y >= 12 && y < 36 && x >= 4 && x < kWidth - 4;
        const bool ink = body && (g < 3 || (g >= 14 && g < 17) || (y % 12 < 3 && g < 17));
        img.pScan0[y * img.stride + x] = static_cast<uint8_t>((ink ? 35 : 215) + noise(rng));
      }
  }
  ~Line() { FreeRaxImage(&img); }
  RaxImg img{};
};

void BM_CommonLineProcess(benchmark::State& state) {
  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  vl::yajl::Document settings;
  settings.Parse(R"({"font_depth": [0.4, 1.1], "non_ocr_characters": " ",
                     "ocr_engine": {"type": "bench_constant"}})");
  const vl::linesgm::CommonLineSegmentator segmentator(
      settings.GetRoot(),
      vl::utils::FilePath(std::shared_ptr<const vl::utils::AbstractFileLoader>(), ""));
  const Line line;
  size_t cells = 0;
  for (auto _ : state) {
    vl::ocr::OcrString result;
    vl::ocr::ConfidenceInfo confidence;
    segmentator.Process(result, confidence, &line.img, nullptr);
    cells = result.cells.size();
    benchmark::DoNotOptimize(result.cells.data());
  }
  state.counters["cells"] = static_cast<double>(cells);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_CommonLineProcess)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV
void BM_OpenCvOtsuComponents(benchmark::State& state) {
  cv::setNumThreads(1);
  const Line line;
  const cv::Mat image(kHeight, kWidth, CV_8UC1, line.img.pScan0, line.img.stride);
  cv::Mat binary, labels, stats, centroids;
  int found = 0;
  for (auto _ : state) {
    cv::threshold(image, binary, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    found = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 4, CV_32S);
    benchmark::DoNotOptimize(stats.data);
  }
  state.counters["cells"] = found - 1;
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvOtsuComponents)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
