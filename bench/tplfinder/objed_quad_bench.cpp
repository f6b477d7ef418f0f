// The object-detector quadrangle search as a session runs it on a 1920x1080
// RGB frame: reduction to the working size 640x360 (base 640x480), the
// angles 0 and 90, eleven scales (0 to 1 in steps of 0.1), a ten-stage
// cascade of Haar stumps built in code, no early stop. The ordinary scan and
// the coarse-to-fine scan (eleven scales per round), each on one thread and
// on the task library's default number.
//
// Beside them, single-threaded, OpenCV's CascadeClassifier::detectMultiScale
// with its frontal-face Haar cascade at eleven scales, on the same frame
// (grey) and on the frame reduced to the working size.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/yajl_node.h"
#include "tplfinder/objed_quad_finder.h"

#if defined(ZV_HAVE_OPENCV) && defined(ZV_OPENCV_FACE_CASCADE)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

constexpr int kFrameW = 1920, kFrameH = 1080, kWin = 24;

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

const Frame& TheFrame() {
  static const Frame frame;
  return frame;
}

// Ten two-rectangle stumps inside a 25 x 25 window; the first stages pass
// about half of the windows, so later stages run too.
std::string CascadeJson() {
  std::mt19937 rng(11);
  auto uni = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  Json::Value cascade(Json::objectValue);
  cascade["type"] = "cascadeClassifier";
  cascade["width"] = kWin + 1;
  cascade["height"] = kWin + 1;
  for (int s = 0; s < 10; ++s) {
    Json::Value stump(Json::objectValue);
    stump["type"] = "haar2StumpClassifier";
    stump["width"] = kWin + 1;
    stump["height"] = kWin + 1;
    stump["preproc"] = "gray";
    for (const char* key : {"rect0", "rect1"}) {
      Json::Value r(Json::objectValue);
      const int w = uni(2, 10), h = uni(2, 10);
      r["x"] = uni(-12, 12 - w);
      r["y"] = uni(-12, 12 - h);
      r["width"] = w;
      r["height"] = h;
      stump[key] = r;
    }
    stump["threshold"] = uni(110, 127);
    stump["normalize"] = false;
    Json::Value values(Json::arrayValue);
    values.append(1.0);
    values.append(-1.0);
    stump["values"] = values;
    cascade["clList"].append(stump);
  }
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, cascade);
}

// A folder holding the cascade, removed at exit.
struct CascadeFolder {
  std::string path;
  CascadeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "objed_quad_XXXXXX").string();
    if (mkdtemp(&pattern[0]) != nullptr) path = pattern;
    std::ofstream(path + "/cascade.json") << CascadeJson();
  }
  ~CascadeFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::unique_ptr<vl::tplfinder::TplFinderEngineInteface> MakeEngine(bool fast, int concurrency) {
  static const CascadeFolder folder;
  std::string settings = R"({"cl": "cascade.json", "base_image_width": 640,
      "base_image_height": 480, "angles": [0, 90], "high_score_threshold": 2.0,
      "scale_steps_number": 11, "fast_mode": )";
  settings += fast ? "true" : "false";
  if (concurrency > 0) settings += R"(, "max_concurrency": )" + std::to_string(concurrency);
  settings += "}";
  vl::yajl::Document document;
  document.Parse(settings);
  return vl::tplfinder::ObjedQuadDetectorEngine().Create(
      document.GetRoot(), vl::utils::FilePath(new vl::utils::FileLoader(), folder.path));
}

// range(0): 1 for the coarse-to-fine scan; range(1): threads, 0 for the
// task library's default.
void BM_DetectQuad(benchmark::State& st) {
  const Frame& frame = TheFrame();
  auto engine = MakeEngine(st.range(0) != 0, static_cast<int>(st.range(1)));
  auto session = engine->CreateSession({});
  auto& search = dynamic_cast<vl::tplfinder::ObjectQuadDetectorSession&>(*session);
  double score = 0.0;
  for (auto _ : st) {
    vl::quad2<double> quad = search.DetectQuad(&frame.img, &score);
    benchmark::DoNotOptimize(quad);
  }
  st.counters["score"] = score;
  st.SetBytesProcessed(int64_t(st.iterations()) * kFrameW * kFrameH * 3);
}
BENCHMARK(BM_DetectQuad)
    ->ArgNames({"fast", "threads"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if defined(ZV_HAVE_OPENCV) && defined(ZV_OPENCV_FACE_CASCADE)
// range(0): 1 to scan the frame reduced to 640x360 first (inside the loop,
// as our search reduces it), 0 for the whole frame. Eleven scales from the
// cascade's own size up to the frame's height.
void BM_DetectMultiScale_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  const Frame& frame = TheFrame();
  const cv::Mat rgb(kFrameH, kFrameW, CV_8UC3, const_cast<uint8_t*>(frame.pixels.data()));
  cv::CascadeClassifier face(ZV_OPENCV_FACE_CASCADE);
  if (face.empty()) {
    st.SkipWithError("cannot read the frontal-face cascade");
    return;
  }
  const bool reduce = st.range(0) != 0;
  const int height = reduce ? 360 : kFrameH;
  const double factor = std::pow(double(height) / kWin, 1.0 / 10.0) * 1.0001;
  std::vector<cv::Rect> found;
  cv::Mat grey, small;
  for (auto _ : st) {
    if (reduce) {
      cv::resize(rgb, small, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
      cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    } else {
      cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    }
    face.detectMultiScale(grey, found, factor, 0, 0, cv::Size(kWin, kWin));
    benchmark::DoNotOptimize(found.data());
  }
  st.counters["found"] = double(found.size());
  st.SetBytesProcessed(int64_t(st.iterations()) * kFrameW * kFrameH * 3);
}
BENCHMARK(BM_DetectMultiScale_OpenCV)
    ->ArgNames({"reduced"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace
