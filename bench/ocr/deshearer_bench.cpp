// Slant measurement of a text line: the common deshearer on a 600 x 48 line
// and the obliqueness detector on a 300 x 40 field, each beside the same
// steps in OpenCV (area resize, column differences by cv::absdiff, the fast
// Hough transform of ximgproc over the same range for the differences and
// for ones, then the same per-row spread and best row), one thread.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/deshearer.h"
#include "ocr/obliqueness_detector.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef ZV_HAVE_OPENCV_XIMGPROC
#include <opencv2/ximgproc.hpp>
#endif
#endif

namespace {

// Dark strokes on light ground leaning one column every three rows, with a
// little texture so that no two rows of the transform tie.
std::vector<uint8_t> StrokePixels(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int shifted = x - (h - 1 - y) / 3 + 3 * h;
      p[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>(shifted % 13 < 3 ? 20 + (x * 7 + y) % 9 : 230 - (x + y * 5) % 11);
    }
  return p;
}

struct Line {
  int w, h;
  std::vector<uint8_t> pixels;
  RaxImg img{};
  Line(int width, int height) : w(width), h(height), pixels(StrokePixels(width, height)) {
    WrapSolidBufferWithRaxImage(&img, pixels.data(), w, h, 1, TYP_UINT8);
  }
};

void BM_CommonDeshearer_600x48(benchmark::State& state) {
  const Line line(600, 48);
  vl::yajl::Document doc;
  doc.Parse(R"({"type": "common", "settings": {"max_angle_threshold": 0.5, "min_angle_threshold": 0.05}})");
  const auto engine = vl::ocr::tr::CreateDeshearerEngine(
      doc.GetRoot(), vl::utils::FilePath(std::shared_ptr<const vl::utils::AbstractFileLoader>(), ""));
  for (auto _ : state) benchmark::DoNotOptimize(engine->Process(line.img));
  state.SetBytesProcessed(state.iterations() * line.w * line.h);
}
BENCHMARK(BM_CommonDeshearer_600x48);

void BM_ObliquenessDetector_300x40(benchmark::State& state) {
  const Line field(300, 40);
  vl::yajl::Document doc;
  doc.Parse(R"({"obliqueness-detector": {"settings": {"min_angle_factor": 8, "max_angle_factor": 2}},
                "groups": {"page": {"settings": {"min_fields_count": 1}}}})");
  const vl::ocr::ObliquenessDetector detector(doc.GetRoot());
  for (auto _ : state) benchmark::DoNotOptimize(detector.Process(field.img));
  state.SetBytesProcessed(state.iterations() * field.w * field.h);
}
BENCHMARK(BM_ObliquenessDetector_300x40);

#if defined(ZV_HAVE_OPENCV) && defined(ZV_HAVE_OPENCV_XIMGPROC)

// The spread of the mean along the lines of every row, best row first found.
int BestRow(const cv::Mat& hough, const cv::Mat& lengths, int rows) {
  int best = 0;
  float best_var = -1.0f;
  for (int r = 0; r < rows; ++r) {
    const uint16_t* hr = hough.ptr<uint16_t>(r);
    const uint16_t* lr = lengths.ptr<uint16_t>(r);
    float s = 0, s1 = 0, s2 = 0;
    for (int c = 0; c < hough.cols; ++c) {
      if (lr[c] == 0) continue;
      const float d = lr[c], m = hr[c] / d;
      s += d;
      s1 += m * d;
      s2 += m * m * d;
    }
    const float v = s == 0 ? 0.0f : s2 / s - (s1 / s) * (s1 / s);
    if (v > best_var) {
      best_var = v;
      best = r;
    }
  }
  return best;
}

int OpenCvSlant(const cv::Mat& grey, int rows_searched) {
  cv::Mat drv, hough, lengths;
  cv::absdiff(grey.colRange(0, grey.cols - 1), grey.colRange(1, grey.cols), drv);
  cv::ximgproc::FastHoughTransform(drv, hough, CV_16U, cv::ximgproc::ARO_0_45,
                                   cv::ximgproc::FHT_ADD, cv::ximgproc::HDO_DESKEW);
  drv.setTo(1);
  cv::ximgproc::FastHoughTransform(drv, lengths, CV_16U, cv::ximgproc::ARO_0_45,
                                   cv::ximgproc::FHT_ADD, cv::ximgproc::HDO_DESKEW);
  return BestRow(hough, lengths, std::min(rows_searched, hough.rows));
}

void BM_OpenCvDeshearSteps_600x48(benchmark::State& state) {
  cv::setNumThreads(1);
  Line line(600, 48);
  const cv::Mat src(line.h, line.w, CV_8UC1, line.pixels.data());
  for (auto _ : state) {
    cv::Mat half;
    cv::resize(src, half, cv::Size(line.w / 2, line.h), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(OpenCvSlant(half, line.h / 2));
  }
  state.SetBytesProcessed(state.iterations() * line.w * line.h);
}
BENCHMARK(BM_OpenCvDeshearSteps_600x48);

void BM_OpenCvObliquenessSteps_300x40(benchmark::State& state) {
  cv::setNumThreads(1);
  Line field(300, 40);
  const cv::Mat src(field.h, field.w, CV_8UC1, field.pixels.data());
  for (auto _ : state) benchmark::DoNotOptimize(OpenCvSlant(src, field.h));
  state.SetBytesProcessed(state.iterations() * field.w * field.h);
}
BENCHMARK(BM_OpenCvObliquenessSteps_300x40);

#endif

}  // namespace
