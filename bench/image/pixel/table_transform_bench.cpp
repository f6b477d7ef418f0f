// A 256-entry gamma table applied to a 2480x3508 page, one and three
// channels, beside cv::LUT single-threaded.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/pixel/pixel.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

// The page holds 2480 * 3508 pixels of ch bytes each.
constexpr int kW = 2480, kH = 3508;

// The table holds 256 entries per channel, interleaved so that value v of channel c sits at v * ch
// + c. That is the layout of a 1x256 image with ch channels, as both sides read it.
struct Page {
  int ch;
  std::vector<uint8_t> src, dst, lut;
  RaxImg s{}, d{}, t{};
  explicit Page(int channels)
      : ch(channels),
        src(size_t(kW) * kH * channels),
        dst(src.size()),
        lut(256 * size_t(channels)) {
    std::mt19937 rng(5);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    // The gamma exponent is 0.6 + 0.2c, so 0.6, 0.8 and 1.0 for channels 0, 1 and 2. Adding 0.5
    // rounds, so 0 maps to 0 and 255 to 255; with c = 2, 64 maps to 64.
    for (int v = 0; v < 256; ++v)
      for (int c = 0; c < ch; ++c)
        lut[size_t(v) * ch + c] =
            static_cast<uint8_t>(255.0 * std::pow(v / 255.0, 0.6 + 0.2 * c) + 0.5);
    WrapSolidBufferWithRaxImage(&s, src.data(), kW, kH, ch, TYP_UINT8);
    WrapSolidBufferWithRaxImage(&d, dst.data(), kW, kH, ch, TYP_UINT8);
    // The table is wrapped as a 256x1 image with the page's channel count.
    WrapSolidBufferWithRaxImage(&t, lut.data(), 256, 1, ch, TYP_UINT8);
  }
};

void BM_TableTransformImage(benchmark::State& st) {
  Page p(int(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(TableTransformImage(&p.d, &p.s, &p.t));
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH * p.ch);
}
BENCHMARK(BM_TableTransformImage)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV
void BM_TableTransformImage_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  Page p(int(st.range(0)));
  const int type = CV_MAKETYPE(CV_8U, p.ch);
  cv::Mat s(kH, kW, type, p.src.data()), d(kH, kW, type, p.dst.data());
  // The table has as many channels as the page, so cv::LUT applies a separate table to each
  // channel.
  cv::Mat lut(1, 256, type, p.lut.data());
  for (auto _ : st) cv::LUT(s, lut, d);
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH * p.ch);
}
BENCHMARK(BM_TableTransformImage_OpenCV)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
