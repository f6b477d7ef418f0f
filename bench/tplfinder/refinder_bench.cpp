// The refinder as the engines call it: GetRefinderQuadrangle on a 1920x1080
// RGB frame (reduction to a shorter side of 320, one contour form of the
// four quadrants, 3 lines per side), and Match alone on the reduced picture
// at 2 to 5 lines per side, whose quadrangle count grows with the fourth
// power. Beside them, single-threaded on the same frame, the usual OpenCV
// pipeline for straight edges: cv::resize, cv::cvtColor, cv::Canny and
// cv::HoughLinesP.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tplfinder/refinder/refinder.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using vl::refinder::Configuration;
using vl::refinder::FindQuadResult;
using vl::refinder::Refinder;
using vl::refinder::RefinderResult;

constexpr int kFrameW = 1920, kFrameH = 1080;

// A slightly turned bright card with lines of print on a textured desk.
struct Frame {
  std::vector<uint8_t> pixels;
  RaxImg img{};
  Frame() : pixels(size_t(kFrameW) * kFrameH * 3) {
    std::mt19937 rng(23);
    const double a = 0.04, ca = std::cos(a), sa = std::sin(a);
    for (int y = 0; y < kFrameH; ++y)
      for (int x = 0; x < kFrameW; ++x) {
        const double u = (x - 960) * ca + (y - 540) * sa, v = -(x - 960) * sa + (y - 540) * ca;
        int level = 60 + int(20 * std::sin(x * 0.05) * std::cos(y * 0.07));
        if (std::fabs(u) < 680 && std::fabs(v) < 430) {
          level = 215;
          const int line = int(v + 430) % 60;
          if (line > 40 && line < 52 && int(u + 680) % 23 < 15 && std::fabs(u) < 580) level = 40;
        }
        for (int c = 0; c < 3; ++c)
          pixels[(size_t(y) * kFrameW + x) * 3 + c] =
              uint8_t(std::min(255, std::max(0, level + int(rng() % 15) - 7 + 6 * c)));
      }
    WrapSolidBufferWithRaxImage(&img, pixels.data(), kFrameW, kFrameH, 3, TYP_UINT8);
  }
};

Configuration QuadrantConfig(int lines_count) {
  Configuration config;
  const int rc = config.ReadFromString(R"({
    "general": {"variants_per_form": 4, "variants_per_result": 4, "scaled_image_width": 320,
                "details": "", "forms": [{"form_type": "contour", "pins": [
                  [0, 0, 0.5, 0.5], [0.5, 0, 0.5, 0.5], [0.5, 0.5, 0.5, 0.5], [0, 0.5, 0.5, 0.5]]}]},
    "line_detection": {"gradient_threshold": 20, "vehicle": false, "use_components": true,
                       "lines_count": 3},
    "selector": {"angle_threshold": 0, "corner_threshold": 0, "ratio_threshold": 0.2,
                 "focal_length": 1.0, "expected_size": [[856, 540]]}})");
  (void)rc;
  config.lines_count = lines_count;
  return config;
}

void BM_GetRefinderQuadrangle(benchmark::State& state) {
  const Frame frame;
  const Configuration config = QuadrantConfig(3);
  std::vector<FindQuadResult> result;
  for (auto _ : state) {
    if (vl::refinder::GetRefinderQuadrangle(&frame.img, config, result) < 0)
      state.SkipWithError("GetRefinderQuadrangle failed");
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(frame.pixels.size()));
}
BENCHMARK(BM_GetRefinderQuadrangle)->Unit(benchmark::kMillisecond);

void BM_RefinderMatch(benchmark::State& state) {
  const Frame frame;
  const Configuration config = QuadrantConfig(int(state.range(0)));
  RaxImg reduced{};
  RaxImgGuard guard(&reduced);
  if (Refinder::PrepareImage(&reduced, frame.img, config) < 0) {
    state.SkipWithError("PrepareImage failed");
    return;
  }
  std::vector<RefinderResult> results;
  for (auto _ : state) {
    if (Refinder::Match(&results, reduced, config.forms[0], config) < 0)
      state.SkipWithError("Match failed");
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefinderMatch)->DenseRange(2, 5)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV

// Straight edges the common way: reduce to the same 569x320, grey, Canny,
// probabilistic Hough over the whole reduced picture.
void BM_GetRefinderQuadrangle_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const Frame frame;
  const cv::Mat picture(kFrameH, kFrameW, CV_8UC3, const_cast<uint8_t*>(frame.pixels.data()));
  cv::Mat small, grey, edges;
  std::vector<cv::Vec4i> lines;
  for (auto _ : state) {
    cv::resize(picture, small, cv::Size(569, 320), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    cv::Canny(grey, edges, 50, 150);
    cv::HoughLinesP(edges, lines, 1, CV_PI / 180, 80, 100, 5);
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(frame.pixels.size()));
}
BENCHMARK(BM_GetRefinderQuadrangle_OpenCV)->Unit(benchmark::kMillisecond);

#endif  // ZV_HAVE_OPENCV

}  // namespace
