// Key-point extraction on grey pictures of 640 x 480 and 1920 x 1080:
// YAPE (R 7, tau 10) and YAPE06 beside OpenCV's FAST (threshold 10, non-
// maximum suppression, 9 of 16), and HARRIS (one octave) beside
// goodFeaturesToTrack with the Harris measure. The second argument is the
// thread count (1, or 0 for all). Items are pixels, so ns per pixel is the
// inverse of the reported rate (wall-clock time, so threads count).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_path.h"
#include "matching/keypoints.h"
#include "tests/support/memory_files.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Builds an extractor from one JSON object wrapping the members under keypoint_extractor, served
// from memory under the name fe.json.
std::unique_ptr<features::KeyPointExtractorInterface> Extractor(const std::string& members) {
  return features::CreateKeyPointExtractor(vl::utils::FilePath(
      std::make_shared<zv_test::SameTextLoader>("{\"keypoint_extractor\": {" + members + "}}"),
      "fe.json"));
}

// A document-like grey picture: a light page with dark strokes and blocks.
struct Picture {
  int width, height;
  std::vector<uint8_t> pixels;
  RaxImg img{};
  // The ground is 200, and the fixed seed 7 makes every run draw the same picture.
  Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 200) {
    std::mt19937 rng(7);
    // There are w * h / 300 rectangles: 1024 for 640 x 480 and 6912 for 1920 x 1080, so the
    // density per pixel is the same at both sizes.
    for (int i = 0; i < w * h / 300; ++i) {
      const int bw = 2 + rng() % 20, bh = 2 + rng() % 14;
      const int x0 = rng() % w, y0 = rng() % h;
      const uint8_t v = static_cast<uint8_t>(rng() % 160);
      for (int y = y0; y < std::min(h, y0 + bh); ++y)
        for (int x = x0; x < std::min(w, x0 + bw); ++x) pixels[static_cast<size_t>(y) * w + x] = v;
    }
    WrapSolidBufferWithRaxImage(&img, pixels.data(), w, h, 1, TYP_UINT8);
  }
};

const Picture& PictureOf(int64_t which) {
  // Both pictures are built together on the first call; argument 0 picks the small one and any
  // other value the large one.
  static const Picture small(640, 480), large(1920, 1080);
  return which == 0 ? small : large;
}

int Threads(const benchmark::State& state) {
  // The second argument chooses threads: 0 means all hardware threads, and any other value means
  // one.
  return state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
}

void RunExtractor(benchmark::State& state, const std::string& members) {
  const Picture& p = PictureOf(state.range(0));
  // Caps TBB for the whole case; the extractor is built outside the timed loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, Threads(state));
  auto fe = Extractor(members);
  std::vector<features::KeyPoint> kps;
  for (auto _ : state) {
    // kps is reused, and the points counter reports the last call's count.
    fe->extractKeyPoints(&p.img, kps);
    benchmark::DoNotOptimize(kps.data());
  }
  state.counters["points"] = static_cast<double>(kps.size());
  // Items are pixels: 640 * 480 = 307,200 per iteration for the small picture.
  state.SetItemsProcessed(state.iterations() * p.width * p.height);
}

void BM_Yape(benchmark::State& state) {
  RunExtractor(state,
               "\"type\": \"YAPE\", \"max_keypoints\": 100000, \"compute_orientation\": false, "
               "\"yape_radius\": 7, \"yape_tau\": 10");
}
// Same settings as BM_Yape but with orientation, so the difference between the two is the cost of
// orientation.
void BM_YapeOriented(benchmark::State& state) {
  RunExtractor(state,
               "\"type\": \"YAPE\", \"max_keypoints\": 100000, \"compute_orientation\": true, "
               "\"yape_radius\": 7, \"yape_tau\": 10");
}
void BM_Yape06(benchmark::State& state) {
  RunExtractor(state, "\"type\": \"YAPE06\", \"max_keypoints\": 100000");
}
void BM_Harris(benchmark::State& state) {
  RunExtractor(state, "\"type\": \"HARRIS\", \"max_keypoints\": 100000, \"num_octaves\": 1");
}

// Gives four cases per benchmark as {picture, threads}: small and large on one thread, then both
// on all threads. It uses real time because the work may run in parallel.
#define ZV_KP_ARGS \
  ->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->UseRealTime()            \
      ->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Yape) ZV_KP_ARGS;
BENCHMARK(BM_YapeOriented) ZV_KP_ARGS;
BENCHMARK(BM_Yape06) ZV_KP_ARGS;
BENCHMARK(BM_Harris) ZV_KP_ARGS;

#ifdef ZV_HAVE_OPENCV
void BM_Fast_OpenCV(benchmark::State& state) {
  const Picture& p = PictureOf(state.range(0));
  cv::setNumThreads(Threads(state));
  const cv::Mat m(p.height, p.width, CV_8UC1, const_cast<uint8_t*>(p.pixels.data()));
  std::vector<cv::KeyPoint> kps;
  for (auto _ : state) {
    // Threshold 10, non-maximum suppression on, 9-of-16 segment test.
    cv::FAST(m, kps, 10, true, cv::FastFeatureDetector::TYPE_9_16);
    benchmark::DoNotOptimize(kps.data());
  }
  state.counters["points"] = static_cast<double>(kps.size());
  state.SetItemsProcessed(state.iterations() * p.width * p.height);
}
void BM_HarrisGoodFeatures_OpenCV(benchmark::State& state) {
  const Picture& p = PictureOf(state.range(0));
  cv::setNumThreads(Threads(state));
  const cv::Mat m(p.height, p.width, CV_8UC1, const_cast<uint8_t*>(p.pixels.data()));
  std::vector<cv::Point2f> corners;
  for (auto _ : state) {
    // Asks for up to 100000 corners, with quality level 0.0001 of the best response, minimum
    // distance 1 pixel, no mask, block size 3 and the Harris measure with k 0.04.
    cv::goodFeaturesToTrack(m, corners, 100000, 0.0001, 1.0, cv::noArray(), 3, true, 0.04);
    benchmark::DoNotOptimize(corners.data());
  }
  state.counters["points"] = static_cast<double>(corners.size());
  state.SetItemsProcessed(state.iterations() * p.width * p.height);
}
BENCHMARK(BM_Fast_OpenCV) ZV_KP_ARGS;
BENCHMARK(BM_HarrisGoodFeatures_OpenCV) ZV_KP_ARGS;
#endif

}  // namespace
