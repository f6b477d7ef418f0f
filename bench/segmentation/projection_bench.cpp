// The clipped-gradient row profile of a 1000 x 48 text line, beside the
// same steps in OpenCV (absolute difference of the line and its one-pixel
// shift, a minimum against the clip level, row sums), single-threaded. The
// OpenCV case is handed the clip level; ours finds it from the histogram of
// the differences, which is part of its time.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/yajl_node.h"
#include "segmentation/projection_provider.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 48;

// Strokes of dark ink on a light, slightly noisy background.
struct Line {
  Line() {
    NewRaxImagePrototype(&img, kWidth, kHeight, 1, TYP_UINT8);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool ink = y > 12 && y < 36 && (x % 17 < 3 || (y % 11 == 0 && x % 17 < 12));
        img.pScan0[y * img.stride + x] = static_cast<uint8_t>((ink ? 40 : 210) + noise(rng));
      }
  }
  ~Line() { FreeRaxImage(&img); }
  RaxImg img{};
};

void BM_AbsgradBuild(benchmark::State& state) {
  vl::yajl::Document settings;
  settings.Parse(R"({"quantile": 0.95, "gauss_sigma": 0})");
  const vl::linesgm::AbsgradImageProjectionProvider provider(settings.GetRoot());
  const Line line;
  for (auto _ : state) benchmark::DoNotOptimize(provider.Build(&line.img, false));
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_AbsgradBuild);

#ifdef ZV_HAVE_OPENCV
void BM_OpenCvAbsdiffMinReduce(benchmark::State& state) {
  cv::setNumThreads(1);
  const Line line;
  const cv::Mat image(kHeight, kWidth, CV_8UC1, line.img.pScan0, line.img.stride);
  const cv::Rect left(0, 0, kWidth - 1, kHeight), right(1, 0, kWidth - 1, kHeight);
  cv::Mat grad, clipped, sums;
  cv::absdiff(image(left), image(right), grad);
  // The level our provider clips at for this line, found once.
  std::vector<int> hist(256, 0);
  for (int y = 0; y < grad.rows; ++y)
    for (int x = 0; x < grad.cols; ++x) ++hist[grad.at<uint8_t>(y, x)];
  const long allowed = static_cast<long>(0.05 * grad.rows * grad.cols);
  long count = 0;
  int level = 255;
  for (int v = 255; v >= 1; --v) {
    count += hist[static_cast<size_t>(v)];
    level = v - 1;
    if (count >= allowed) break;
  }
  for (auto _ : state) {
    cv::absdiff(image(left), image(right), grad);
    cv::min(grad, cv::Scalar(level), clipped);
    cv::reduce(clipped, sums, 1, cv::REDUCE_SUM, CV_32F);
    benchmark::DoNotOptimize(sums.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvAbsdiffMinReduce);
#endif

}  // namespace
