// One run of a 20-stage cascade over a 1000 x 700 picture at scale 1, and
// beside it OpenCV's cascade classifier with its own frontal-face cascade
// held to one scale, single-threaded. The counter "ns_per_window" divides
// the time of one run by the window positions it evaluates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/core/rax_image.h"
#include "objdetect/vjdetect/object_detector.h"

#ifdef ZV_HAVE_OPENCV_OBJDETECT
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
constexpr int kWindow = 24;

// A page-like picture: smooth shading, blocks of text-like stripes, noise.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight);
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      int v = 120 + (x * 60) / kWidth + (y * 40) / kHeight;
      if ((y / 12) % 3 == 0 && (x / 7) % 5 != 0) v -= 90;
      v += static_cast<int>(rng() % 24) - 12;
      p[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return p;
}

// Twenty stages of two-rectangle features (weights +1 and -1) on a 24 x 24
// window, 3 weak classifiers in the first stage growing to 41 in the last.
// With `pass_all` every value is positive, so each window runs every stage;
// otherwise each value is -1 or 1 by the sign of the feature, and windows
// leave the cascade early as with a trained one.
std::string Cascade(bool pass_all) {
  std::mt19937 rng(11);
  std::ostringstream out;
  out << "VJDetector cascade w " << kWindow << " h " << kWindow << " stages 20\n";
  for (int s = 0; s < 20; ++s) {
    const int k = 3 + 2 * s;
    out << "stage weak " << k << "\n";
    for (int i = 0; i < k; ++i) {
      const int w = 2 + static_cast<int>(rng() % 10), h = 2 + static_cast<int>(rng() % 10);
      const int x = static_cast<int>(rng() % (kWindow - 2 * w + 1));
      const int y = static_cast<int>(rng() % (kWindow - h + 1));
      out << "weak values 2 rects 2 " << (pass_all ? "0.5 0.5 " : "-1 1 ") << x << ' ' << y << ' '
          << w << ' ' << h << " 1 " << x + w << ' ' << y << ' ' << w << ' ' << h << " -1\n";
    }
  }
  return out.str();
}

void RunCascade(benchmark::State& state, bool pass_all, int step) {
  std::vector<uint8_t> pixels = Picture();
  RaxImg picture = RaxImg();
  WrapSolidBufferWithRaxImage(&picture, pixels.data(), kWidth, kHeight, 1, TYP_UINT8);
  ObjectDetector* detector = nullptr;
  CreateObjectDetector(&detector);
  const std::string text = Cascade(pass_all);
  if (AddObjectDetectorClass(detector, text.c_str(), static_cast<int32_t>(text.size()), "bench",
                             kWindow, kWindow, step, step, 0.0) != NO_ERRORS) {
    state.SkipWithError("cascade refused");
    return;
  }
  for (auto _ : state) {
    if (RunObjectDetector(detector, &picture) != NO_ERRORS) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(GetObjectDetections(detector, "bench", nullptr, 0, 0));
  }
  // Positions x < W - 24 - 1 and y < H - 24 - 1 at the given step.
  const double windows = static_cast<double>((kWidth - kWindow - 1 + step - 1) / step) *
                         ((kHeight - kWindow - 1 + step - 1) / step);
  state.counters["windows"] = windows;
  state.counters["ns_per_window"] =
      benchmark::Counter(windows * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                             benchmark::Counter::kInvert);
  state.counters["detections"] = GetObjectDetections(detector, "bench", nullptr, 0, 0);
  ReleaseObjectDetector(&detector);
}

void BM_VjCascadeEarlyExit(benchmark::State& state) { RunCascade(state, false, state.range(0)); }
void BM_VjCascadeAllStages(benchmark::State& state) { RunCascade(state, true, state.range(0)); }
BENCHMARK(BM_VjCascadeEarlyExit)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VjCascadeAllStages)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV_OBJDETECT
// OpenCV's frontal-face cascade (24 x 24, 25 stages) at its own window size
// only. Its scan of the single scale moves by 2 pixels in each direction, so
// the windows are counted with step 2.
void BM_OpenCvCascadeOneScale(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::CascadeClassifier classifier;
  if (!classifier.load(ZV_HAAR_FRONTALFACE)) {
    state.SkipWithError("cannot load the frontal-face cascade");
    return;
  }
  std::vector<uint8_t> pixels = Picture();
  const cv::Mat picture(kHeight, kWidth, CV_8UC1, pixels.data());
  std::vector<cv::Rect> found;
  for (auto _ : state) {
    classifier.detectMultiScale(picture, found, 1.1, 0, 0, cv::Size(kWindow, kWindow),
                                cv::Size(kWindow, kWindow));
    benchmark::DoNotOptimize(found.data());
  }
  const double windows =
      static_cast<double>((kWidth - kWindow + 2) / 2) * ((kHeight - kWindow + 2) / 2);
  state.counters["windows"] = windows;
  state.counters["ns_per_window"] =
      benchmark::Counter(windows * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                             benchmark::Counter::kInvert);
  state.counters["detections"] = static_cast<double>(found.size());
}
BENCHMARK(BM_OpenCvCascadeOneScale)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
