// The zone cutter and the anywhere detector, each beside the first stages
// of a comparable OpenCV pipeline on the same input, single-threaded.
//  - Segment + Equalize on a drawn TD3 zone (1000 x 160, 2 x 44 dark
//    blocks); beside it OpenCV's opening of the zone (41 x 7 rectangle,
//    replicated border) and its reduction to row and column profiles, the
//    first stage of any profile cutter. One iteration is one zone.
//  - Detect on a 1920 x 1080 three-channel frame with a TD3 zone of the test
//    font drawn in it (Harris key points); beside it grey conversion,
//    area resizing to 800 columns and FAST key points. One iteration is one
//    frame. FAST lives in opencv_features2d, which reaches this folder only
//    through ximgproc's imported target (or a build that defines
//    ZV_HAVE_OPENCV_FEATURES2D and links it); without it the baseline stops
//    after the resize.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mrz/engine/anywhere_detector.h"
#include "mrz/engine/mrz_segmenter.h"
#include "tests/mrz/engine/mrz_engine_fixtures.h"
#include "tests/support/memory_files.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#if defined(ZV_HAVE_OPENCV_FEATURES2D) || defined(ZV_HAVE_OPENCV_XIMGPROC)
#define ZV_BENCH_FAST 1
#include <opencv2/features2d.hpp>
#endif
#endif

namespace {

// An image that frees its buffer.
struct OwnedImage {
  RaxImg img{};
  OwnedImage(int width, int height, int channels, uint8_t value) {
    NewRaxImagePrototype(&img, width, height, channels, TYP_UINT8);
    for (int y = 0; y < height; ++y)
      std::fill_n(img.pScan0 + int64_t{y} * img.stride, int64_t{width} * channels, value);
  }
  ~OwnedImage() { FreeRaxImage(&img); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  uint8_t* At(int x, int y) { return img.pScan0 + int64_t{y} * img.stride + x * img.channels; }
};

// The TD3 zone of the segmenter's tests: blocks 12 x 24 at a pitch of 20,
// lines 48 apart, the first block at (60, 40); working pixels are 4 zone
// pixels.
void DrawTd3Zone(OwnedImage& zone) {
  for (int line = 0; line < 2; ++line)
    for (int c = 0; c < 44; ++c)
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 12; ++x)
          *zone.At(60 + 20 * c + x, 40 + 48 * line + y) = mrz_engine_test::kInk;
}

MRZCORE::SegmentationSettings Td3Settings() {
  MRZCORE::MrzSegmentLayout layout;
  layout.nLines = 2;
  layout.nGaps = 45;
  layout.htChar = 6;
  layout.wdChar = 3;
  layout.wdGap = 2;
  layout.realHtCell = 36;
  layout.gapLine = 12;
  layout.gapDelta = 1;
  layout.garbageTolerance = 2;
  layout.standard_width = 1000;
  layout.subtype = 1;
  MRZCORE::SegmentationSettings s;
  s.img_zoom = 4;
  s.step = 10;
  s.q_err = 0.25;
  s.wd_char = 3;
  s.wd_gap = 2;
  s.count_false = 5;
  s.thresh_gap = 100;
  s.doc_types = {layout};
  return s;
}

void BM_SegmentAndEqualizeTd3(benchmark::State& state) {
  OwnedImage zone(1000, 160, 1, mrz_engine_test::kPaper);
  DrawTd3Zone(zone);
  MRZCORE::MrzSegmenter segmenter;
  segmenter.Configure(Td3Settings());
  MrzSessionSettings session;
  session.SetMrpEnabled(true);
  session.SetZoneGeometry(1, 2, 44, 1000, 160);
  for (auto _ : state) {
    MRZCORE::MrzSegmentationResult result;
    result.ok = true;
    if (segmenter.Segment(&zone.img, result, session) != NO_ERRORS || !result.ok ||
        segmenter.Equalize(result) != NO_ERRORS)
      state.SkipWithError("the zone was not cut");
    benchmark::DoNotOptimize(result.lines.data());
  }
}
BENCHMARK(BM_SegmentAndEqualizeTd3)->Unit(benchmark::kMicrosecond);

void DrawFrame(OwnedImage& frame) {
  static const char* const kText[] = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                                      "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};
  OwnedImage grey(1920, 1080, 1, mrz_engine_test::kPaper);
  for (int line = 0; line < 2; ++line)
    mrz_engine_test::DrawText(grey.img, kText[line], 400, 700 + 40 * line, 4, 24);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) std::fill_n(frame.At(x, y), 3, *grey.At(x, y));
}

void BM_DetectInFrame(benchmark::State& state) {
  OwnedImage frame(1920, 1080, 3, 0);
  DrawFrame(frame);
  MRZCORE::ADetectorSettings settings;
  settings.features_config_path = zv_test::Files(
      {{"kp.json", "{\"keypoint_extractor\": {\"type\": \"HARRIS\", \"max_keypoints\": 3000}}"}},
      "kp.json");
  MRZCORE::AnywhereMrzDetector detector;
  detector.Configure(settings);
  MRZCORE::AnywhereDetection detection;
  for (auto _ : state) {
    if (detector.Detect(&frame.img, detection) != NO_ERRORS || detection.candidates.empty())
      state.SkipWithError("no zone found");
    benchmark::DoNotOptimize(detection.candidates.data());
  }
}
BENCHMARK(BM_DetectInFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef ZV_HAVE_OPENCV
cv::Mat MatOf(const OwnedImage& image, int type) {
  return cv::Mat(image.img.height, image.img.width, type, image.img.pScan0,
                 static_cast<size_t>(image.img.stride));
}

void BM_OpenCvOpenAndProfilesTd3(benchmark::State& state) {
  cv::setNumThreads(1);
  OwnedImage zone(1000, 160, 1, mrz_engine_test::kPaper);
  DrawTd3Zone(zone);
  const cv::Mat src = MatOf(zone, CV_8UC1);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(41, 7));
  cv::Mat opened, rows, columns;
  for (auto _ : state) {
    cv::morphologyEx(src, opened, cv::MORPH_OPEN, kernel, cv::Point(-1, -1), 1,
                     cv::BORDER_REPLICATE);
    cv::reduce(opened, rows, 1, cv::REDUCE_SUM, CV_32S);
    cv::reduce(opened, columns, 0, cv::REDUCE_SUM, CV_32S);
    benchmark::DoNotOptimize(rows.data);
    benchmark::DoNotOptimize(columns.data);
  }
}
BENCHMARK(BM_OpenCvOpenAndProfilesTd3)->Unit(benchmark::kMicrosecond);

void BM_OpenCvDetectorFirstStages(benchmark::State& state) {
  cv::setNumThreads(1);
  OwnedImage frame(1920, 1080, 3, 0);
  DrawFrame(frame);
  const cv::Mat src = MatOf(frame, CV_8UC3);
  cv::Mat grey, small;
  std::vector<cv::KeyPoint> points;
  for (auto _ : state) {
    cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, small, cv::Size(800, 450), 0, 0, cv::INTER_AREA);
#ifdef ZV_BENCH_FAST
    cv::FAST(small, points, 20, true);
#endif
    benchmark::DoNotOptimize(small.data);
    benchmark::DoNotOptimize(points.data());
  }
}
BENCHMARK(BM_OpenCvDetectorFirstStages)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace
