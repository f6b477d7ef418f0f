// The fast Hough transform of an 8-bit source into 32-bit sums on the shapes
// the engine meets (a skewed text zone, a video frame, a text line), and of
// a 512x512 image into 16 bits, beside cv::ximgproc::FastHoughTransform
// where the contrib module is linked (ZV_HAVE_OPENCV_XIMGPROC). Run with
// --benchmark_repetitions and --benchmark_enable_random_interleaving so
// that both sides share the machine's noise.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/arith/merge.h"
#include "image/hough/hough.h"

#ifdef ZV_HAVE_OPENCV_XIMGPROC
#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>
#endif

namespace {

struct Shape {
  int w, h, range, type;
};
// Argument index -> case.
constexpr Shape kShapes[] = {
    {512, 512, ARO_0_45, TYP_UINT16},    {512, 512, ARO_315_135, TYP_UINT16},
    {1200, 400, ARO_45_135, TYP_INT32},  {569, 320, ARO_315_135, TYP_INT32},
    {1000, 48, ARO_315_45, TYP_INT32},
};

// Sparse dark-on-light strokes, as after binarisation.
std::vector<uint8_t> Pixels(int w, int h) {
  std::vector<uint8_t> pixels(size_t(w) * h);
  std::mt19937 rng(9);
  for (auto& v : pixels) v = static_cast<uint8_t>(rng() % 8 == 0 ? 255 : 0);
  return pixels;
}

void BM_FastHoughTransform(benchmark::State& st) {
  const Shape s = kShapes[st.range(0)];
  std::vector<uint8_t> pixels = Pixels(s.w, s.h);
  RaxImg src{}, hough{};
  WrapSolidBufferWithRaxImage(&src, pixels.data(), s.w, s.h, 1, TYP_UINT8);
  RaxImgGuard guard(&hough);
  CloneFHTRaxImagePrototype(&hough, &src, s.type, s.range);
  for (auto _ : st)
    benchmark::DoNotOptimize(FastHoughTransform(&hough, &src, s.range, BIOP_ADD, 1));
  st.SetItemsProcessed(int64_t(st.iterations()) * s.w * s.h);
}
BENCHMARK(BM_FastHoughTransform)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV_XIMGPROC
void BM_OpenCv_FastHoughTransform(benchmark::State& st) {
  cv::setNumThreads(1);
  const Shape s = kShapes[st.range(0)];
  std::vector<uint8_t> pixels = Pixels(s.w, s.h);
  cv::Mat src(s.h, s.w, CV_8U, pixels.data()), dst;
  // The range codes are numbered alike.
  const int depth = s.type == TYP_UINT16 ? CV_16U : CV_32S;
  for (auto _ : st) {
    cv::ximgproc::FastHoughTransform(src, dst, depth, s.range, cv::ximgproc::FHT_ADD,
                                     cv::ximgproc::HDO_DESKEW);
    benchmark::DoNotOptimize(dst.data);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * s.w * s.h);
}
BENCHMARK(BM_OpenCv_FastHoughTransform)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
