// The fast Hough transform of a 512x512 image (ARO_315_135 into 16 bits),
// beside cv::ximgproc::FastHoughTransform where the contrib module is linked
// (ZV_HAVE_OPENCV_XIMGPROC).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/hough/hough.h"

#ifdef ZV_HAVE_OPENCV_XIMGPROC
#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>
#endif

namespace {

constexpr int kHoughSide = 512;

void BM_FastHoughTransform(benchmark::State& st) {
  std::vector<uint8_t> pixels(size_t(kHoughSide) * kHoughSide);
  std::mt19937 rng(9);
  for (auto& v : pixels) v = static_cast<uint8_t>(rng() % 8 == 0 ? 255 : 0);
  RaxImg src{}, hough{};
  WrapSolidBufferWithRaxImage(&src, pixels.data(), kHoughSide, kHoughSide, 1, TYP_UINT8);
  RaxImgGuard guard(&hough);
  CloneFHTRaxImagePrototype(&hough, &src, TYP_UINT16, int(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(FastHoughTransform(&hough, &src, int(st.range(0)), BIOP_ADD, 1));
  st.SetItemsProcessed(int64_t(st.iterations()) * kHoughSide * kHoughSide);
}
BENCHMARK(BM_FastHoughTransform)->Arg(ARO_0_45)->Arg(ARO_315_135)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV_XIMGPROC
void BM_OpenCv_FastHoughTransform(benchmark::State& st) {
  cv::setNumThreads(1);
  cv::Mat src(kHoughSide, kHoughSide, CV_8U), dst;
  cv::randu(src, 0, 8);
  src = (src == 0);
  const int range = st.range(0) == ARO_0_45 ? cv::ximgproc::ARO_0_45 : cv::ximgproc::ARO_315_135;
  for (auto _ : st) {
    cv::ximgproc::FastHoughTransform(src, dst, CV_16U, range, cv::ximgproc::FHT_ADD,
                                     cv::ximgproc::HDO_DESKEW);
    benchmark::DoNotOptimize(dst.data);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kHoughSide * kHoughSide);
}
BENCHMARK(BM_OpenCv_FastHoughTransform)
    ->Arg(ARO_0_45)->Arg(ARO_315_135)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
