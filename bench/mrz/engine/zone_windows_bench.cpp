// Cutting an MRZ zone out of a picture: ExtractZone (nearest-neighbour affine
// cut of a passport zone at 0.1 rad from a 1920x1080 RGB frame, green channel,
// nearest scaling to the 880x100 work image) and RotateWindow (a 1000x300
// RGB window turned by 10 degrees, bilinear, white corners), in
// microseconds, beside OpenCV single-threaded doing the same work
// (cv::warpAffine with WARP_INVERSE_MAP and the same coefficients moved to
// OpenCV's integer pixel centres, cv::extractChannel, cv::resize).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/resample/resample.h"
#include "mrz/engine/engine_settings.h"
#include "mrz/engine/zone_windows.h"
#include "mrz/mrz_session_settings.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWorkWidth = 880, kWorkHeight = 100;  // a passport zone's work image
const vl::rect2<int> kZone(380, 760, 1100, 125);
constexpr double kZoneAngle = 0.1;
constexpr double kTurn = 10.0;

struct Picture {
  std::vector<uint8_t> pixels;
  RaxImg img{};
  Picture(int w, int h, int ch) : pixels(size_t(w) * h * ch) {
    std::mt19937 rng(11);
    for (auto& v : pixels) v = static_cast<uint8_t>(rng());
    WrapSolidBufferWithRaxImage(&img, pixels.data(), w, h, ch, TYP_UINT8);
  }
};

void BM_ExtractZone(benchmark::State& st) {
  const Picture frame(1920, 1080, 3);
  MrzSessionSettings attempt;
  attempt.SetZoneGeometry(1, 2, 44, kWorkWidth, kWorkHeight);
  for (auto _ : st) {
    RaxImg work{};
    RaxImgGuard guard(&work);
    vl::geo::ProjectiveTransform transform;
    if (MRZCORE::ExtractZone(&work, &frame.img, kZone, kZoneAngle, attempt,
                             MRZCORE::kGrayscaleGreen, transform) != NO_ERRORS)
      st.SkipWithError("ExtractZone failed");
    benchmark::DoNotOptimize(work.pScan0);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kZone.width * kZone.height * 3);
}
BENCHMARK(BM_ExtractZone)->Unit(benchmark::kMicrosecond);

void BM_RotateWindow(benchmark::State& st) {
  const Picture window(1000, 300, 3);
  for (auto _ : st) {
    RaxImg canvas{};
    RaxImgGuard guard(&canvas);
    if (MRZCORE::RotateWindow(&canvas, &window.img, kTurn) != NO_ERRORS)
      st.SkipWithError("RotateWindow failed");
    benchmark::DoNotOptimize(canvas.pScan0);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * 1000 * 300 * 3);
}
BENCHMARK(BM_RotateWindow)->Unit(benchmark::kMicrosecond);

#ifdef ZV_HAVE_OPENCV
cv::Mat MatOf(const RaxImg& r) {
  return cv::Mat(r.height, r.width, CV_8UC(r.channels), r.pScan0, size_t(r.stride));
}

// Destination-to-source coefficients of pixel centres (x + 0.5, y + 0.5)
// moved to OpenCV's integer centres.
cv::Mat OpenCvMatrix(const double c[6]) {
  return (cv::Mat_<double>(2, 3) << c[0], c[1], c[2] + 0.5 * (c[0] + c[1]) - 0.5, c[3], c[4],
          c[5] + 0.5 * (c[3] + c[4]) - 0.5);
}

void BM_ExtractZone_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  const Picture frame(1920, 1080, 3);
  const cv::Mat src = MatOf(frame.img);
  const double c = std::cos(kZoneAngle), s = std::sin(kZoneAngle);
  const double x = kZone.x, y = kZone.y;
  const double k[6] = {c, -s, x * c - y * s, s, c, x * s + y * c};
  const cv::Mat m = OpenCvMatrix(k);
  for (auto _ : st) {
    cv::Mat cut, green, work;
    cv::warpAffine(src, cut, m, cv::Size(kZone.width, kZone.height),
                   cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                   cv::Scalar::all(128));
    cv::extractChannel(cut, green, 1);
    cv::resize(green, work, cv::Size(kWorkWidth, kWorkHeight), 0, 0, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(work.data);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kZone.width * kZone.height * 3);
}
BENCHMARK(BM_ExtractZone_OpenCV)->Unit(benchmark::kMicrosecond);

void BM_RotateWindow_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  const Picture window(1000, 300, 3);
  const cv::Mat src = MatOf(window.img);
  int w = 0, h = 0;
  MRZCORE::RotatedCanvasSize(1000, 300, kTurn, &w, &h);
  double k[6];
  ComputeRotationCoeffs(k, kTurn * std::acos(-1.0) / 180.0, 1000, 300, w, h);
  const cv::Mat m = OpenCvMatrix(k);
  for (auto _ : st) {
    cv::Mat canvas;
    cv::warpAffine(src, canvas, m, cv::Size(w, h), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(255));
    benchmark::DoNotOptimize(canvas.data);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * 1000 * 300 * 3);
}
BENCHMARK(BM_RotateWindow_OpenCV)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
