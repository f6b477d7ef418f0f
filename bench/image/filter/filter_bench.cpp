// Gaussian smoothing and integral images on a 2000x1500 frame with 1 and 3
// channels, beside OpenCV single-threaded. Gaussian: sigma 0.5, 1, 2 and 3
// (argument sigma * 10), TYP_UINT8 and TYP_REAL32, BO_SYMMETRIC against
// BORDER_REFLECT with the same kernel size 2r + 1. Integral image: the
// zero-bordered TYP_UINT8 -> TYP_INT32 and TYP_REAL32 -> TYP_REAL64 forms
// that cv::integral produces.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/filter/filter.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 2000, kH = 1500;

// Raw byte buffers sized by the element size of each type. The destination gets `extra` more rows
// and columns and, unless dstType is given, the source's type.
struct Frame {
  std::vector<uint8_t> src, dst;
  RaxImg s{}, d{};
  int type, channels;
  // A dstType of -1 means the destination takes the source type. An extra of 1 makes room for the
  // zero border of an integral image.
  Frame(int type_, int channels_, int dstType = -1, int extra = 0)
      : type(type_), channels(channels_) {
    const int es = GetRaxTypeElementSize(type);
    const int ed = GetRaxTypeElementSize(dstType < 0 ? type : dstType);
    src.resize(size_t(kW) * kH * channels * es);
    dst.resize(size_t(kW + extra) * (kH + extra) * channels * ed);
    std::mt19937 rng(5);
    if (type == TYP_REAL32) {
      std::uniform_real_distribution<float> u(0.f, 255.f);
      // For REAL32 the element size is 4, so src.size() / 4 floats are written, uniform in [0,
      // 255).
      for (size_t i = 0; i < src.size() / 4; ++i) reinterpret_cast<float*>(src.data())[i] = u(rng);
    } else {
      // Every other type is filled byte by byte with random bytes. For TYP_UINT8 these bytes are
      // the pixel values.
      for (auto& v : src) v = static_cast<uint8_t>(rng());
    }
    WrapSolidBufferWithRaxImage(&s, src.data(), kW, kH, channels, type);
    WrapSolidBufferWithRaxImage(&d, dst.data(), kW + extra, kH + extra, channels,
                                dstType < 0 ? type : dstType);
  }
};

// Gives 2 types x 2 channel counts x 4 sigmas = 16 cases, each passed as {type, channels, sigma *
// 10}.
void GaussArgs(benchmark::internal::Benchmark* b) {
  for (int type : {TYP_UINT8, TYP_REAL32})
    for (int ch : {1, 3})
      for (int s10 : {5, 10, 20, 30}) b->Args({type, ch, s10});
}

void BM_GaussFilterImage(benchmark::State& st) {
  Frame f(int(st.range(0)), int(st.range(1)));
  // The integer argument is scaled back: 5 gives 0.5 and 30 gives 3.0.
  const double sigma = st.range(2) / 10.0;
  for (auto _ : st)
    benchmark::DoNotOptimize(GaussFilterImage(&f.d, &f.s, sigma, sigma, BO_SYMMETRIC));
  // Throughput is the source size in bytes: REAL32 with 3 channels is 2000 * 1500 * 3 * 4 =
  // 36,000,000.
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.src.size()));
}
BENCHMARK(BM_GaussFilterImage)->Apply(GaussArgs)->Unit(benchmark::kMillisecond);

void IntegralArgs(benchmark::internal::Benchmark* b) {
  for (int type : {TYP_UINT8, TYP_REAL32})
    for (int ch : {1, 3}) b->Args({type, ch});
}

// The zero-bordered integral image: a (w + 1) x (h + 1) destination whose
// first row and column are zero, the sums written through a region view.
void BM_IntegrateImage(benchmark::State& st) {
  const int type = int(st.range(0));
  // INT32 holds any 8-bit sum here: 255 * 3,000,000 pixels = 765,000,000, below 2^31. Float sums
  // go to REAL64.
  const int dstType = type == TYP_UINT8 ? TYP_INT32 : TYP_REAL64;
  Frame f(type, int(st.range(1)), dstType, 1);
  ZeroRaxImage(&f.d);  // the first row and column are never written
  RaxImg inner{};
  // The view starts at (1, 1) and is kW x kH, so each sum lands one row and one column in from the
  // buffer's zero border.
  GetRaxImageRegion(&inner, &f.d, 1, 1, kW, kH);
  for (auto _ : st) benchmark::DoNotOptimize(IntegrateImage(&inner, &f.s, SO_BOTH));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.src.size()));
}
BENCHMARK(BM_IntegrateImage)->Apply(IntegralArgs)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV
// Any type other than TYP_UINT8 maps to 32-bit float, which covers the TYP_REAL32 cases used here.
int CvType(int type, int ch) { return type == TYP_UINT8 ? CV_8UC(ch) : CV_32FC(ch); }

void BM_GaussFilterImage_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  const int type = int(st.range(0)), ch = int(st.range(1));
  Frame f(type, ch);
  const double sigma = st.range(2) / 10.0;
  // r rounds 3 * sigma and is at least 1: sigma 0.5 gives r = 2 (kernel 5), 1 gives 3 (7), 2 gives
  // 6 (13), and 3 gives 9 (19).
  const int r = static_cast<int>(3 * sigma + 0.5) < 1 ? 1 : static_cast<int>(3 * sigma + 0.5);
  // Both Mats wrap the Frame buffers without copying, so OpenCV reads and writes the same bytes as
  // the RaxImg case.
  cv::Mat s(kH, kW, CvType(type, ch), f.src.data()), d(kH, kW, CvType(type, ch), f.dst.data());
  for (auto _ : st)
    cv::GaussianBlur(s, d, cv::Size(2 * r + 1, 2 * r + 1), sigma, sigma, cv::BORDER_REFLECT);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.src.size()));
}
BENCHMARK(BM_GaussFilterImage_OpenCV)->Apply(GaussArgs)->Unit(benchmark::kMillisecond);

void BM_IntegrateImage_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  const int type = int(st.range(0)), ch = int(st.range(1));
  const int dstType = type == TYP_UINT8 ? TYP_INT32 : TYP_REAL64;
  Frame f(type, ch, dstType, 1);
  cv::Mat s(kH, kW, CvType(type, ch), f.src.data());
  // A (kH + 1) x (kW + 1) view of the destination buffer with the output depth, so cv::integral
  // writes in place. It fills the zero first row and column itself, so no ZeroRaxImage call is
  // needed here.
  cv::Mat d(kH + 1, kW + 1, type == TYP_UINT8 ? CV_32SC(ch) : CV_64FC(ch), f.dst.data());
  for (auto _ : st) cv::integral(s, d, type == TYP_UINT8 ? CV_32S : CV_64F);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.src.size()));
}
BENCHMARK(BM_IntegrateImage_OpenCV)->Apply(IntegralArgs)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
