// Erosion and dilation for radii 1, 5, 15 and 30 on a 2480x3508 page, and
// labelling of its dark components, beside OpenCV single-threaded
// (MORPH_RECT with BORDER_REPLICATE is BO_REPEAT; connectedComponents with
// 4-connectivity on the inverted image).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/morph/morph.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The page holds 2480 * 3508 = 8,699,840 one-byte pixels.
constexpr int kW = 2480, kH = 3508;

// With binary set, about one pixel in seven is 0 and the rest 255, giving dark specks on white for
// labelling. Otherwise the pixels are uniform random bytes. The seed is fixed, and src and dst are
// wrapped as 8-bit single-channel images.
struct Page {
  std::vector<uint8_t> src, dst;
  RaxImg s{}, d{};
  explicit Page(bool binary) : src(size_t(kW) * kH), dst(size_t(kW) * kH) {
    std::mt19937 rng(3);
    for (auto& v : src) v = binary ? (rng() % 7 == 0 ? 0 : 255) : static_cast<uint8_t>(rng());
    WrapSolidBufferWithRaxImage(&s, src.data(), kW, kH, 1, TYP_UINT8);
    WrapSolidBufferWithRaxImage(&d, dst.data(), kW, kH, 1, TYP_UINT8);
  }
};

// Registers the four radii; each reaches the benchmark as st.range(0).
void Radii(benchmark::internal::Benchmark* b) {
  for (int r : {1, 5, 15, 30}) b->Arg(r);
}

// The same radius r is passed for both directions, with BO_REPEAT at the border. The page is built
// before the loop, so only the filter is timed.
void BM_ErodeImage(benchmark::State& st) {
  Page p(false);
  const int r = int(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(ErodeImage(&p.d, &p.s, r, r, BO_REPEAT, nullptr));
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH);
}
BENCHMARK(BM_ErodeImage)->Apply(Radii)->Unit(benchmark::kMillisecond);

void BM_DilateImage(benchmark::State& st) {
  Page p(false);
  const int r = int(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(DilateImage(&p.d, &p.s, r, r, BO_REPEAT, nullptr));
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH);
}
BENCHMARK(BM_DilateImage)->Apply(Radii)->Unit(benchmark::kMillisecond);

// One 32-bit label per pixel. count is rewritten by every call and is not checked.
void BM_LabelImageComponents(benchmark::State& st) {
  Page p(true);
  std::vector<uint32_t> labels(size_t(kW) * kH);
  RaxImg l{};
  WrapSolidBufferWithRaxImage(&l, labels.data(), kW, kH, 1, TYP_UINT32);
  int count = 0;
  for (auto _ : st) benchmark::DoNotOptimize(LabelImageComponents(&l, &p.s, &count));
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH);
}
BENCHMARK(BM_LabelImageComponents)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV
// The square kernel has side 2r + 1, for example 11x11 when r = 5, covering r pixels on each side
// of the centre. The Mats wrap the page's vectors without copying. An anchor of (-1, -1) means the
// kernel centre, and the operation runs once per call.
void Morph_OpenCV(benchmark::State& st, int op) {
  cv::setNumThreads(1);
  Page p(false);
  const int r = int(st.range(0));
  cv::Mat s(kH, kW, CV_8UC1, p.src.data()), d(kH, kW, CV_8UC1, p.dst.data());
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
  for (auto _ : st)
    cv::morphologyEx(s, d, op, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH);
}
void BM_ErodeImage_OpenCV(benchmark::State& st) { Morph_OpenCV(st, cv::MORPH_ERODE); }
void BM_DilateImage_OpenCV(benchmark::State& st) { Morph_OpenCV(st, cv::MORPH_DILATE); }
BENCHMARK(BM_ErodeImage_OpenCV)->Apply(Radii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DilateImage_OpenCV)->Apply(Radii)->Unit(benchmark::kMillisecond);

// connectedComponents labels nonzero pixels, so the page is inverted first to turn its dark 0
// pixels into 255. The inversion sits inside the loop and is counted in OpenCV's time.
void BM_LabelImageComponents_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  Page p(true);
  cv::Mat s(kH, kW, CV_8UC1, p.src.data()), inv, labels;
  for (auto _ : st) {
    cv::bitwise_not(s, inv);
    benchmark::DoNotOptimize(cv::connectedComponents(inv, labels, 4, CV_32S));
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * kH);
}
BENCHMARK(BM_LabelImageComponents_OpenCV)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
