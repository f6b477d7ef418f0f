// Projective warps of the two shapes the engine cuts most: a 1000x300 zone
// out of an 8-bit 2480x3508 page, and a whole 1920x1080 RGB frame, by
// nearest neighbour, bilinear (floating point) and bilinear (fixed point),
// beside OpenCV's warpPerspective single-threaded. Our coefficients map
// destination pixel centres (x + 0.5, y + 0.5) to source positions;
// OpenCV's inverse map works on pixel indices, so its matrix is ours
// conjugated by the half-pixel shift.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/warp/warp.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct Case {
  int sw, sh, dw, dh, ch;
  double c[9];
};

// A zone seen slightly in perspective on a page, cut into 1000x300.
const Case kZone = {2480, 3508, 1000, 300, 1,
                    {1.9, 0.12, 300.0, -0.08, 2.1, 1200.0, 0.00002, 0.00004, 1.0}};
// A frame re-rendered through a mild homography.
const Case kFrame = {1920, 1080, 1920, 1080, 3,
                     {0.95, 0.04, 30.0, -0.03, 0.97, 25.0, 0.00001, 0.00002, 1.0}};

struct Images {
  std::vector<uint8_t> src, dst;
  RaxImg s{}, d{};
  explicit Images(const Case& k)
      : src(size_t(k.sw) * k.sh * k.ch), dst(size_t(k.dw) * k.dh * k.ch) {
    std::mt19937 rng(3);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    WrapSolidBufferWithRaxImage(&s, src.data(), k.sw, k.sh, k.ch, TYP_UINT8);
    WrapSolidBufferWithRaxImage(&d, dst.data(), k.dw, k.dh, k.ch, TYP_UINT8);
  }
};

void Run(benchmark::State& st, const Case& k, int quality, int fixed) {
  Images im(k);
  const uint8_t bg[3] = {0, 0, 0};
  for (auto _ : st)
    benchmark::DoNotOptimize(ProjectiveTransformImage(&im.d, &im.s, k.c, bg, quality, fixed));
  st.SetBytesProcessed(int64_t(st.iterations()) * k.dw * k.dh * k.ch);
}

void BM_Zone_Nearest(benchmark::State& st) { Run(st, kZone, QO_PIXEL, 0); }
void BM_Zone_Bilinear(benchmark::State& st) { Run(st, kZone, QO_SUBPIXEL, 0); }
void BM_Zone_BilinearFixed(benchmark::State& st) { Run(st, kZone, QO_SUBPIXEL, 1); }
void BM_Frame_Nearest(benchmark::State& st) { Run(st, kFrame, QO_PIXEL, 0); }
void BM_Frame_Bilinear(benchmark::State& st) { Run(st, kFrame, QO_SUBPIXEL, 0); }
void BM_Frame_BilinearFixed(benchmark::State& st) { Run(st, kFrame, QO_SUBPIXEL, 1); }
BENCHMARK(BM_Zone_Nearest);
BENCHMARK(BM_Zone_Bilinear);
BENCHMARK(BM_Zone_BilinearFixed);
BENCHMARK(BM_Frame_Nearest);
BENCHMARK(BM_Frame_Bilinear);
BENCHMARK(BM_Frame_BilinearFixed);

#ifdef ZV_HAVE_OPENCV
// M = T(-0.5) H T(+0.5): index (x, y) -> centre (x + 0.5, y + 0.5) -> H ->
// source position -> source index (minus 0.5).
cv::Mat OpenCvMatrix(const double* c) {
  cv::Mat H(3, 3, CV_64F), T(3, 3, CV_64F), Ti(3, 3, CV_64F);
  for (int i = 0; i < 9; ++i) H.at<double>(i / 3, i % 3) = c[i];
  T = cv::Mat::eye(3, 3, CV_64F);
  Ti = cv::Mat::eye(3, 3, CV_64F);
  T.at<double>(0, 2) = T.at<double>(1, 2) = 0.5;
  Ti.at<double>(0, 2) = Ti.at<double>(1, 2) = -0.5;
  return Ti * H * T;
}

void RunOpenCv(benchmark::State& st, const Case& k, int interpolation) {
  cv::setNumThreads(1);
  Images im(k);
  const int type = k.ch == 1 ? CV_8UC1 : CV_8UC3;
  cv::Mat src(k.sh, k.sw, type, im.src.data()), dst(k.dh, k.dw, type, im.dst.data());
  const cv::Mat M = OpenCvMatrix(k.c);
  for (auto _ : st)
    cv::warpPerspective(src, dst, M, cv::Size(k.dw, k.dh), interpolation | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
  st.SetBytesProcessed(int64_t(st.iterations()) * k.dw * k.dh * k.ch);
}

void BM_Zone_OpenCvNearest(benchmark::State& st) { RunOpenCv(st, kZone, cv::INTER_NEAREST); }
void BM_Zone_OpenCvLinear(benchmark::State& st) { RunOpenCv(st, kZone, cv::INTER_LINEAR); }
void BM_Frame_OpenCvNearest(benchmark::State& st) { RunOpenCv(st, kFrame, cv::INTER_NEAREST); }
void BM_Frame_OpenCvLinear(benchmark::State& st) { RunOpenCv(st, kFrame, cv::INTER_LINEAR); }
BENCHMARK(BM_Zone_OpenCvNearest);
BENCHMARK(BM_Zone_OpenCvLinear);
BENCHMARK(BM_Frame_OpenCvNearest);
BENCHMARK(BM_Frame_OpenCvLinear);
#endif

}  // namespace
