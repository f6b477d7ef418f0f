// NV21 camera frame of 1920x1080 to RGB, beside
// cv::cvtColor(COLOR_YUV2RGB_NV21) single-threaded. The two differ in their
// coefficients and rounding; only the speed is compared.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/pixel/pixel.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 1920, kH = 1080;

struct Frame {
  std::vector<uint8_t> yuv, rgb;
  RaxImg luma{}, chroma{}, dst{};
  Frame() : yuv(size_t(kW) * kH * 3 / 2), rgb(size_t(kW) * kH * 3) {
    std::mt19937 rng(7);
    for (auto& v : yuv) v = static_cast<uint8_t>(rng());
    // The layout a session hands over: luma W x H, then W/2 x H/2 V,U pairs
    // with stride W.
    WrapAlignedBufferWithRaxImage(&luma, yuv.data(), kW, kH, 1, TYP_UINT8, kW);
    WrapAlignedBufferWithRaxImage(&chroma, yuv.data() + size_t(kW) * kH, kW / 2, kH / 2, 2,
                                  TYP_UINT8, kW);
    WrapSolidBufferWithRaxImage(&dst, rgb.data(), kW, kH, 3, TYP_UINT8);
  }
};

void BM_YUV2RGB(benchmark::State& st) {
  Frame f;
  for (auto _ : st) benchmark::DoNotOptimize(YUV2RGB(&f.dst, &f.luma, &f.chroma));
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH * 3 / 2);
}
BENCHMARK(BM_YUV2RGB)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV
void BM_YUV2RGB_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  Frame f;
  cv::Mat s(kH * 3 / 2, kW, CV_8UC1, f.yuv.data()), d(kH, kW, CV_8UC3, f.rgb.data());
  for (auto _ : st) cv::cvtColor(s, d, cv::COLOR_YUV2RGB_NV21);
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH * 3 / 2);
}
BENCHMARK(BM_YUV2RGB_OpenCV)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
