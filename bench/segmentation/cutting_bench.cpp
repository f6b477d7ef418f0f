// The main attempt's cutting of a 1000 x 48 text line without its reading:
// the Otsu level of the band, the split at bright gaps, the cut correction,
// and the fitting of every box to its ink with the marginal boxes dropped.
// Beside it, OpenCV's Otsu threshold plus connected components with their
// statistics on the same band, single-threaded: the nearest standard way to
// get character boxes out of a line.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/yajl_node.h"
#include "segmentation/common_line_segmentator.h"
#include "segmentation/line_cutting.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 48;
constexpr int kTop = 8;
constexpr int kBottom = 40;

// 40 glyphs of strokes and bars, 25 columns apart, on a light noisy
// background; a few pairs touch.
struct Line {
  Line() {
    NewRaxImagePrototype(&img, kWidth, kHeight, 1, TYP_UINT8);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-8, 8);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int g = x % 25;
        const bool body = y >= 12 && y < 36;
        const bool ink = body && (g < 3 || (g >= 14 && g < 17) || (y % 12 < 3 && g < 17) ||
                                  (x / 25 % 7 == 3 && g >= 17));
        img.pScan0[y * img.stride + x] = static_cast<uint8_t>((ink ? 35 : 215) + noise(rng));
      }
    GetRaxImageRegion(&band, &img, 0, kTop, kWidth, kBottom - kTop);
  }
  ~Line() { FreeRaxImage(&img); }
  RaxImg img{};
  RaxImg band{};
};

void BM_CutAndRefine(benchmark::State& state) {
  vl::yajl::Document settings;
  settings.Parse(R"({"font_depth": [0.25, 0.9], "non_ocr_characters": " "})");
  const vl::linesgm::CommonLineSegmentator segmentator(
      settings.GetRoot(), vl::utils::FilePath(std::shared_ptr<const vl::utils::AbstractFileLoader>(), ""));
  const Line line;
  const int H = kBottom - kTop;
  size_t boxes_found = 0;
  for (auto _ : state) {
    const int threshold = vl::linesgm::ComputeOtsuLevel(&line.band);
    std::vector<vl::linesgm::CutSegment> segments;
    segmentator.SplitByColumnMinima(segments, &line.band, threshold);
    segmentator.CorrectHorizontalCuts(segments, &line.band);
    std::vector<vl::linesgm::CutBox> boxes;
    for (const auto& s : segments) {
      vl::linesgm::CutBox box{{s.x, kTop, s.width, H}, s.left_quality, s.right_quality};
      vl::linesgm::ExtendBoxVertically(box.rect, &line.img, threshold, true, true);
      vl::linesgm::TrimBoxVertically(box.rect, &line.img, H, threshold, true);
      boxes.push_back(box);
    }
    segmentator.DropMarginalBoxes(boxes, &line.img, H, threshold);
    boxes_found = boxes.size();
    benchmark::DoNotOptimize(boxes.data());
  }
  state.counters["boxes"] = static_cast<double>(boxes_found);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * H);
}
BENCHMARK(BM_CutAndRefine);

#ifdef ZV_HAVE_OPENCV
void BM_OpenCvOtsuComponents(benchmark::State& state) {
  cv::setNumThreads(1);
  const Line line;
  const cv::Mat band(kBottom - kTop, kWidth, CV_8UC1, line.band.pScan0, line.band.stride);
  cv::Mat binary, labels, stats, centroids;
  int found = 0;
  for (auto _ : state) {
    cv::threshold(band, binary, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    found = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 4, CV_32S);
    benchmark::DoNotOptimize(stats.data);
  }
  state.counters["boxes"] = found - 1;
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * (kBottom - kTop));
}
BENCHMARK(BM_OpenCvOtsuComponents);
#endif

}  // namespace
