// The image pool's refresh of a 1920x1080 grey frame with "canny0" and its
// integral image requested, beside OpenCV's Canny (aperture 3, both
// thresholds 0) plus its integral image, single-threaded. The two edge maps
// differ (OpenCV thresholds Sobel magnitudes with hysteresis); the pair
// compares the cost of one gradient pass with non-maximum suppression and
// one integral image per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "objdetect/image_pool.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 1920, kH = 1080;

// A frame with smooth shading, sharp bars and noise, like a photographed
// document.
std::vector<uint8_t> Frame() {
  std::vector<uint8_t> px(size_t(kW) * kH);
  std::mt19937 rng(3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      int v = 60 + (x + y) / 40 + static_cast<int>(rng() % 24);
      if ((x / 37 + y / 23) % 5 == 0) v += 110;
      px[size_t(y) * kW + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  return px;
}

void BM_ImagePoolCanny0Integral(benchmark::State& st) {
  std::vector<uint8_t> px = Frame();
  RaxImg img{};
  WrapSolidBufferWithRaxImage(&img, px.data(), kW, kH, 1, TYP_UINT8);
  objed::ImagePool* pool = objed::CreateImagePool();
  pool->GetIntegralImage("canny0");
  pool->SetImage(&img);  // buffers allocated once, outside the timed loop
  for (auto _ : st) benchmark::DoNotOptimize(pool->SetImage(&img));
  st.counters["ns_per_px"] = benchmark::Counter(double(kW) * kH, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
  objed::DestroyImagePool(pool);
}
BENCHMARK(BM_ImagePoolCanny0Integral)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV
void BM_ImagePoolCanny0Integral_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  std::vector<uint8_t> px = Frame();
  const cv::Mat img(kH, kW, CV_8UC1, px.data());
  cv::Mat edges, sum;
  for (auto _ : st) {
    cv::Canny(img, edges, 0, 0, 3);
    cv::integral(img, sum, CV_32S);
    benchmark::DoNotOptimize(edges.data);
    benchmark::DoNotOptimize(sum.data);
  }
  st.counters["ns_per_px"] = benchmark::Counter(double(kW) * kH, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImagePoolCanny0Integral_OpenCV)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
