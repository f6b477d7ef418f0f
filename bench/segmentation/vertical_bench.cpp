// The common vertical segmentator on a 1200 x 400 zone of six text lines
// that slope by one row in 100 columns, with skew detection and rotation,
// beside an OpenCV baseline of the same projections (Otsu threshold, the row
// profile and each band's column profile by cv::reduce) and of the skew
// measurement (ximgproc's fast Hough transform), one thread. The search
// itself is also timed alone on the level zone.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "segmentation/vertical_segmentator.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef ZV_HAVE_OPENCV_XIMGPROC
#include <opencv2/ximgproc.hpp>
#endif
#endif

namespace {

constexpr int kWidth = 1200, kHeight = 400;

// Six lines of words (boxes 12 rows high) on a light ground with a little
// noise, each line falling `slope` rows per 100 columns.
std::vector<uint8_t> ZonePixels(int slope) {
  std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) p[static_cast<size_t>(y) * kWidth + x] = 215 + (x * 7 + y * 3) % 31;
  for (int line = 0; line < 6; ++line) {
    const int y0 = 30 + line * 60;
    for (int word = 0; word < 5; ++word) {
      const int x0 = 40 + word * 230;
      for (int x = x0; x < x0 + 180; ++x)
        for (int y = 0; y < 12; ++y) {
          if (x > x0 + 5 && (x + y) % 5 == 0) continue;  // strokes after a solid start
          p[static_cast<size_t>(y0 + y + x * slope / 100) * kWidth + x] = 30;
        }
    }
  }
  return p;
}

std::string Settings(bool angle_detector) {
  std::string layout = "[";
  for (int line = 0; line < 6; ++line) {
    layout += line ? ", {\"objects\": [" : "{\"objects\": [";
    for (int word = 0; word < 5; ++word)
      layout += std::string(word ? ", " : "") + "{\"name\": \"f" + std::to_string(line) +
                std::to_string(word) + "\"}";
    layout += "]}";
  }
  layout += "]";
  return std::string(R"({"processing": {"use_angle_detector": )") +
         (angle_detector ? "true" : "false") +
         R"(}, "settings": {"min_h_size": 4, "min_v_size": 6, "max_v_size": 30, "min_h_gap": 15, "step_x": 2, "step_y": 2}, "layout": )" +
         layout + "}";
}

void Run(benchmark::State& state, int slope, bool angle_detector) {
  std::vector<uint8_t> pixels = ZonePixels(slope);
  RaxImg zone{};
  WrapSolidBufferWithRaxImage(&zone, pixels.data(), kWidth, kHeight, 1, TYP_UINT8);
  vl::yajl::Document doc;
  doc.Parse(Settings(angle_detector));
  vsg::CommonVerticalSegmentator seg(doc.GetRoot());
  double confidence = 0.0;
  seg.Process(zone, confidence);
  if (confidence != 1.0) state.SkipWithError("the zone was not segmented");
  for (auto _ : state) {
    seg.Process(zone, confidence);
    benchmark::DoNotOptimize(confidence);
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}

void BM_VerticalProcess_Skewed_1200x400(benchmark::State& state) { Run(state, 1, true); }
BENCHMARK(BM_VerticalProcess_Skewed_1200x400);

void BM_VerticalProcess_Level_1200x400(benchmark::State& state) { Run(state, 0, false); }
BENCHMARK(BM_VerticalProcess_Level_1200x400);

#ifdef ZV_HAVE_OPENCV

void BM_OpenCvProjections_1200x400(benchmark::State& state) {
  cv::setNumThreads(1);
  std::vector<uint8_t> pixels = ZonePixels(0);
  const cv::Mat zone(kHeight, kWidth, CV_8UC1, pixels.data());
  for (auto _ : state) {
    cv::Mat dark, rows;
    cv::threshold(zone, dark, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::reduce(dark, rows, 1, cv::REDUCE_SUM, CV_32S);
    // Bands of rows with at least 4 dark pixels, then their column profiles.
    int start = -1, bands = 0;
    for (int y = 0; y <= kHeight; ++y) {
      const bool text = y < kHeight && rows.at<int32_t>(y) >= 4;
      if (text && start < 0) start = y;
      if (!text && start >= 0) {
        cv::Mat cols;
        cv::reduce(dark.rowRange(start, y), cols, 0, cv::REDUCE_SUM, CV_32S);
        benchmark::DoNotOptimize(cols.data);
        ++bands;
        start = -1;
      }
    }
    benchmark::DoNotOptimize(bands);
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvProjections_1200x400);

#ifdef ZV_HAVE_OPENCV_XIMGPROC
// The skew measurement alone: row differences, the fast Hough transform of
// ximgproc over the same range for them and for ones, the spread per row.
void BM_OpenCvSkewSteps_1200x400(benchmark::State& state) {
  cv::setNumThreads(1);
  std::vector<uint8_t> pixels = ZonePixels(1);
  const cv::Mat zone(kHeight, kWidth, CV_8UC1, pixels.data());
  for (auto _ : state) {
    cv::Mat d, hough, lengths;
    cv::absdiff(zone.rowRange(0, kHeight - 1), zone.rowRange(1, kHeight), d);
    cv::ximgproc::FastHoughTransform(d, hough, CV_16U, cv::ximgproc::ARO_45_135,
                                     cv::ximgproc::FHT_ADD, cv::ximgproc::HDO_DESKEW);
    d.setTo(1);
    cv::ximgproc::FastHoughTransform(d, lengths, CV_16U, cv::ximgproc::ARO_45_135,
                                     cv::ximgproc::FHT_ADD, cv::ximgproc::HDO_DESKEW);
    float best = -1.0f;
    for (int r = 0; r < hough.rows; ++r) {
      const uint16_t* hr = hough.ptr<uint16_t>(r);
      const uint16_t* lr = lengths.ptr<uint16_t>(r);
      float s = 0, s1 = 0, s2 = 0;
      for (int c = 0; c < hough.cols; ++c) {
        if (lr[c] == 0) continue;
        const float w = lr[c], m = hr[c] / w;
        s += w;
        s1 += m * w;
        s2 += m * m * w;
      }
      const float v = s == 0 ? 0.0f : s2 / s - (s1 / s) * (s1 / s);
      if (v > best) best = v;
    }
    benchmark::DoNotOptimize(best);
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvSkewSteps_1200x400);
#endif

#endif

}  // namespace
