// The refinder's per-frame line detection: a 1920x1080 frame reduced to a
// shorter side of 320 (569x320), the four side zones of a quadrant form
// (each side the half of the picture next to it, margin 0.25) and 3 lines
// per side, through Refinder::FindLines. Beside it, single-threaded:
// cv::HoughLinesP on the same central edge squares, and cv::Canny with
// cv::HoughLinesP on the same zones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/resample/resample.h"
#include "tplfinder/refinder/refinder.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using vl::rect2;
using vl::refinder::Configuration;
using vl::refinder::Refinder;
using vl::refinder::RefinderSide;

constexpr int kFrameW = 1920, kFrameH = 1080;
constexpr int kW = 569, kH = 320;  // round(1920 * 320 / 1080) x 320
constexpr double kMargin = 0.25;   // half of a pin half the picture wide

struct Side {
  rect2<int> zone;
  bool vertical;
};
const Side kSides[4] = {
    {{0, 0, 569, 160}, false},   // top
    {{285, 0, 284, 320}, true},  // right
    {{0, 160, 569, 160}, false}, // bottom
    {{0, 0, 285, 320}, true},    // left
};

// A slightly turned bright card with lines of print on a textured desk,
// reduced as the refinder reduces its pictures.
struct Scene {
  std::vector<uint8_t> frame, small;
  RaxImg f{}, s{};
  Scene() : frame(size_t(kFrameW) * kFrameH * 3), small(size_t(kW) * kH * 3) {
    std::mt19937 rng(17);
    const double a = 0.03, ca = std::cos(a), sa = std::sin(a);
    for (int y = 0; y < kFrameH; ++y)
      for (int x = 0; x < kFrameW; ++x) {
        const double u = (x - 960) * ca + (y - 540) * sa, v = -(x - 960) * sa + (y - 540) * ca;
        int level = 60 + int(20 * std::sin(x * 0.05) * std::cos(y * 0.07));
        if (std::fabs(u) < 700 && std::fabs(v) < 440) {
          level = 215;
          const int line = int(v + 440) % 60;
          if (line > 40 && line < 52 && int(u + 700) % 23 < 15 && std::fabs(u) < 600) level = 40;
        }
        for (int c = 0; c < 3; ++c)
          frame[(size_t(y) * kFrameW + x) * 3 + c] = uint8_t(std::min(255, std::max(0, level + int(rng() % 15) - 7 + 6 * c)));
      }
    WrapSolidBufferWithRaxImage(&f, frame.data(), kFrameW, kFrameH, 3, TYP_UINT8);
    WrapSolidBufferWithRaxImage(&s, small.data(), kW, kH, 3, TYP_UINT8);
    ScaleImage(&s, &f, QO_PIXEL);
  }
};

Configuration LineConfig() {
  Configuration config;
  config.gradient_threshold = 20;
  config.use_components = true;
  config.lines_count = 3;
  return config;
}

void BM_RefinderFindLinesFourSides(benchmark::State& state) {
  const Scene scene;
  const Configuration config = LineConfig();
  RefinderSide sides[4];
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      sides[i].Reset(kSides[i].zone);
      if (Refinder::FindLines(scene.s, kSides[i].zone, config, &sides[i], kSides[i].vertical,
                              kMargin) < 0)
        state.SkipWithError("FindLines failed");
    }
    benchmark::DoNotOptimize(sides[0].lines.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefinderFindLinesFourSides)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV

// The central H x H squares of the four edge pictures FindLines built.
std::vector<cv::Mat> EdgeSquares(const Scene& scene) {
  std::vector<cv::Mat> squares;
  const Configuration config = LineConfig();
  for (const Side& side : kSides) {
    RefinderSide s;
    s.Reset(side.zone);
    Refinder::FindLines(scene.s, side.zone, config, &s, side.vertical, kMargin);
    const cv::Mat edge(s.edge.height, s.edge.width, CV_8UC1, s.edge.pScan0, size_t(s.edge.stride));
    const int across = side.vertical ? edge.cols : edge.rows;
    const int along = side.vertical ? edge.rows : edge.cols;
    const int m = (along - across) / 2;
    const cv::Rect square = side.vertical ? cv::Rect(0, m, across, across)
                                          : cv::Rect(m, 0, across, across);
    squares.push_back(edge(square).clone());
  }
  return squares;
}

void HoughOf(const cv::Mat& binary, std::vector<cv::Vec4i>& lines) {
  const int n = std::min(binary.rows, binary.cols);
  cv::HoughLinesP(binary, lines, 1, CV_PI / 180, n / 4, n / 2, 5);
}

void BM_OpenCVHoughLinesPOnEdgeSquares(benchmark::State& state) {
  cv::setNumThreads(1);
  const Scene scene;
  const std::vector<cv::Mat> squares = EdgeSquares(scene);
  std::vector<cv::Vec4i> lines;
  for (auto _ : state) {
    for (const cv::Mat& square : squares) HoughOf(square, lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCVHoughLinesPOnEdgeSquares)->Unit(benchmark::kMillisecond);

void BM_OpenCVCannyHoughLinesPOnZones(benchmark::State& state) {
  cv::setNumThreads(1);
  const Scene scene;
  const cv::Mat picture(kH, kW, CV_8UC3, const_cast<uint8_t*>(scene.small.data()));
  cv::Mat grey, edges;
  std::vector<cv::Vec4i> lines;
  for (auto _ : state) {
    for (const Side& side : kSides) {
      const rect2<int>& z = side.zone;
      cv::cvtColor(picture(cv::Rect(z.x, z.y, z.width, z.height)), grey, cv::COLOR_RGB2GRAY);
      cv::Canny(grey, edges, 50, 150);
      HoughOf(edges, lines);
    }
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCVCannyHoughLinesPOnZones)->Unit(benchmark::kMillisecond);

#endif  // ZV_HAVE_OPENCV

}  // namespace
