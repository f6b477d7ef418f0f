// Thresholds, Otsu, histograms and value bounds on a 32x32 OCR cell and on a
// 2480x3508 page, beside OpenCV's single-threaded equivalents.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/stats/statistics.h"
#include "image/stats/threshold.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A random 8-bit source (fixed seed) and a same-size destination, both single-channel.
struct Gray {
  int w, h;
  std::vector<uint8_t> src, dst;
  RaxImg s{}, d{};
  Gray(int w_, int h_) : w(w_), h(h_), src(size_t(w_) * h_), dst(size_t(w_) * h_) {
    std::mt19937 rng(5);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    WrapSolidBufferWithRaxImage(&s, src.data(), w, h, 1, TYP_UINT8);
    WrapSolidBufferWithRaxImage(&d, dst.data(), w, h, 1, TYP_UINT8);
  }
};

// A 32x32 cell, where fixed per-call cost dominates, and a full page.
const int kSizes[][2] = {{32, 32}, {2480, 3508}};

// Passes each size as width and height, read as st.range(0) and st.range(1).
void Args(benchmark::internal::Benchmark* b) {
  for (auto& s : kSizes) b->Args({s[0], s[1]});
}

// The threshold is passed by pointer as one byte. The image is built outside the loop, so only the
// threshold is timed.
void BM_ThresholdImage(benchmark::State& st) {
  Gray g(int(st.range(0)), int(st.range(1)));
  const uint8_t t = 128;
  for (auto _ : st) benchmark::DoNotOptimize(ThresholdImage(&g.d, &g.s, &t, false));
  st.SetBytesProcessed(int64_t(st.iterations()) * g.w * g.h);
}
BENCHMARK(BM_ThresholdImage)->Apply(Args);

// The threshold is recomputed from the image on every call.
void BM_AutoThresholdImage(benchmark::State& st) {
  Gray g(int(st.range(0)), int(st.range(1)));
  for (auto _ : st) benchmark::DoNotOptimize(AutoThresholdImage(&g.d, &g.s, false));
  st.SetBytesProcessed(int64_t(st.iterations()) * g.w * g.h);
}
BENCHMARK(BM_AutoThresholdImage)->Apply(Args);

// 256 32-bit bins on the stack, wrapped as a one-row image. The window {0, 255} covers every 8-bit
// value.
void BM_ComputeHistogramImage(benchmark::State& st) {
  Gray g(int(st.range(0)), int(st.range(1)));
  uint32_t bins[256];
  RaxImg hist{};
  WrapLineBufferWithRaxImage(&hist, bins, 256, 1, TYP_UINT32);
  const uint8_t window[2] = {0, 255};
  for (auto _ : st) benchmark::DoNotOptimize(ComputeHistogramImage(&hist, window, &g.s));
  st.SetBytesProcessed(int64_t(st.iterations()) * g.w * g.h);
}
BENCHMARK(BM_ComputeHistogramImage)->Apply(Args);

// lo and hi receive the smallest and largest pixel values and are rewritten each iteration.
void BM_GetImageValueBounds(benchmark::State& st) {
  Gray g(int(st.range(0)), int(st.range(1)));
  uint8_t lo, hi;
  for (auto _ : st) benchmark::DoNotOptimize(GetImageValueBounds(&lo, &hi, &g.s));
  st.SetBytesProcessed(int64_t(st.iterations()) * g.w * g.h);
}
BENCHMARK(BM_GetImageValueBounds)->Apply(Args);

#ifdef ZV_HAVE_OPENCV
void BM_ThresholdImage_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  Gray g(int(st.range(0)), int(st.range(1)));
  cv::Mat s(g.h, g.w, CV_8UC1, g.src.data()), d(g.h, g.w, CV_8UC1, g.dst.data());
  // THRESH_BINARY sets pixels above 127, that is 128 and up, to 255 and all others to 0.
  for (auto _ : st) cv::threshold(s, d, 127, 255, cv::THRESH_BINARY);
  st.SetBytesProcessed(int64_t(st.iterations()) * g.w * g.h);
}
BENCHMARK(BM_ThresholdImage_OpenCV)->Apply(Args);

void BM_AutoThresholdImage_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  Gray g(int(st.range(0)), int(st.range(1)));
  cv::Mat s(g.h, g.w, CV_8UC1, g.src.data()), d(g.h, g.w, CV_8UC1, g.dst.data());
  // With THRESH_OTSU the given value 0 is ignored, and the threshold is chosen from the histogram
  // on each call.
  for (auto _ : st) cv::threshold(s, d, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  st.SetBytesProcessed(int64_t(st.iterations()) * g.w * g.h);
}
BENCHMARK(BM_AutoThresholdImage_OpenCV)->Apply(Args);

void BM_ComputeHistogramImage_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  Gray g(int(st.range(0)), int(st.range(1)));
  cv::Mat s(g.h, g.w, CV_8UC1, g.src.data()), hist;
  const int channels[] = {0}, bins[] = {256};
  // The upper bound is exclusive, so 256 bins of width 1 cover 0..255. hist is allocated on the
  // first call as float bins and reused afterwards.
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  for (auto _ : st) cv::calcHist(&s, 1, channels, cv::Mat(), hist, 1, bins, ranges);
  st.SetBytesProcessed(int64_t(st.iterations()) * g.w * g.h);
}
BENCHMARK(BM_ComputeHistogramImage_OpenCV)->Apply(Args);

void BM_GetImageValueBounds_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  Gray g(int(st.range(0)), int(st.range(1)));
  cv::Mat s(g.h, g.w, CV_8UC1, g.src.data());
  double lo, hi;
  // The position arguments are left null, so only the two bounds are computed, returned as
  // doubles.
  for (auto _ : st) cv::minMaxIdx(s, &lo, &hi);
  st.SetBytesProcessed(int64_t(st.iterations()) * g.w * g.h);
}
BENCHMARK(BM_GetImageValueBounds_OpenCV)->Apply(Args);
#endif

}  // namespace
