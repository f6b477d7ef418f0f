// A 20-stage cascade of two-rectangle stumps scored over every window of a
// 1000x700 grey frame, through the batch form and the block form, beside
// OpenCV's CascadeClassifier with its frontal-face Haar cascade held to one
// scale (minimum size equal to maximum size), single-threaded.
//
// The outputs are not comparable, so each case reports the time per
// evaluated window: every window centre for ours (977 x 677 windows of
// 24 x 24); for OpenCV the windows its scan visits at one scale, every
// second row and column (489 x 339).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "objdetect/classifier.h"
#include "tests/support/memory_files.h"

#if defined(ZV_HAVE_OPENCV) && defined(ZV_OPENCV_FACE_CASCADE)
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

constexpr int kW = 1000, kH = 700, kWin = 24;

// Smooth shading, bars and noise, like a photographed document.
std::vector<uint8_t> Frame() {
  std::vector<uint8_t> px(size_t(kW) * kH);
  std::mt19937 rng(3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      int v = 60 + (x + y) / 20 + static_cast<int>(rng() % 24);
      if ((x / 37 + y / 23) % 5 == 0) v += 110;
      px[size_t(y) * kW + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  return px;
}

// Twenty stumps over random rectangle pairs inside a 24 x 24 window.
Json::Value CascadeJson() {
  std::mt19937 rng(11);
  auto uni = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  Json::Value cascade(Json::objectValue);
  cascade["type"] = "cascadeClassifier";
  cascade["width"] = kWin + 1;
  cascade["height"] = kWin + 1;
  for (int s = 0; s < 20; ++s) {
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
    stump["threshold"] = uni(127, 129);
    stump["values"].append(1.0);
    stump["values"].append(-1.0);
    cascade["clList"].append(stump);
  }
  return cascade;
}

struct Scene {
  std::vector<uint8_t> px = Frame();
  RaxImg img{};
  objed::ImagePool* pool = objed::CreateImagePool();
  objed::Classifier* cascade = nullptr;
  Scene() {
    WrapSolidBufferWithRaxImage(&img, px.data(), kW, kH, 1, TYP_UINT8);
    // The loaders read files; the factory's inline form is the same code.
    Json::StreamWriterBuilder w;
    auto loader = std::make_shared<zv_test::SameTextLoader>(Json::writeString(w, CascadeJson()));
    cascade = objed::LoadClassifierFromJson(vl::utils::FilePath(loader, "cascade.json"));
    cascade->Prepare(pool);
    pool->SetImage(&img);
  }
  ~Scene() {
    objed::DestroyClassifier(cascade);
    objed::DestroyImagePool(pool);
  }
};

constexpr int kHalf = kWin / 2;
constexpr int kCols = kW - kWin + 1, kRows = kH - kWin + 1;

void BM_CascadeBatch(benchmark::State& st) {
  Scene scene;
  std::vector<objed::Candidate> grid;
  for (int y = kHalf; y < kHalf + kRows; ++y)
    for (int x = kHalf; x < kHalf + kCols; ++x)
      grid.push_back(objed::Candidate{int16_t(x), int16_t(y), 0, 0});
  std::vector<objed::Candidate> work = grid;
  int64_t passed = 0;
  for (auto _ : st) {
    std::copy(grid.begin(), grid.end(), work.begin());
    scene.cascade->EvaluateBatch(work.data(), work.data() + work.size(), objed::SCORE_SET);
    passed = 0;
    for (const objed::Candidate& c : work) passed += c.score > 0;
  }
  st.counters["ns_per_window"] = benchmark::Counter(
      double(grid.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  st.counters["passed"] = double(passed);
}
BENCHMARK(BM_CascadeBatch)->Unit(benchmark::kMillisecond);

void BM_CascadeBlocks(benchmark::State& st) {
  Scene scene;
  std::vector<objed::CandidateBlock> grid;
  for (int y = kHalf; y < kHalf + kRows; ++y)
    for (int x = kHalf; x + 3 < kHalf + kCols; x += 4)
      grid.push_back(objed::CandidateBlock{int16_t(x), int16_t(y), {0, 0, 0, 0}, {1, 1, 1, 1}});
  std::vector<objed::CandidateBlock> work = grid;
  std::vector<objed::Candidate> singles(4 * grid.size());
  int64_t passed = 0;
  for (auto _ : st) {
    std::copy(grid.begin(), grid.end(), work.begin());
    objed::CandidateBlock* end = work.data() + work.size();
    objed::Candidate* end2 = singles.data();
    scene.cascade->EvaluateBlocks(work.data(), end, singles.data(), end2, objed::SCORE_SET);
    passed = 0;
    for (objed::CandidateBlock* b = work.data(); b != end; ++b)
      for (int i = 0; i < 4; ++i) passed += b->flag[i] && b->score[i] > 0;
    for (objed::Candidate* c = singles.data(); c != end2; ++c) passed += c->score > 0;
  }
  st.counters["ns_per_window"] = benchmark::Counter(
      4.0 * grid.size(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  st.counters["passed"] = double(passed);
}
BENCHMARK(BM_CascadeBlocks)->Unit(benchmark::kMillisecond);

#if defined(ZV_HAVE_OPENCV) && defined(ZV_OPENCV_FACE_CASCADE)
void BM_CascadeBatch_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  std::vector<uint8_t> px = Frame();
  const cv::Mat img(kH, kW, CV_8UC1, px.data());
  cv::CascadeClassifier face(ZV_OPENCV_FACE_CASCADE);
  if (face.empty()) {
    st.SkipWithError("cannot read the frontal-face cascade");
    return;
  }
  std::vector<cv::Rect> found;
  for (auto _ : st) {
    face.detectMultiScale(img, found, 1.1, 0, 0, cv::Size(kWin, kWin), cv::Size(kWin, kWin));
    benchmark::DoNotOptimize(found.data());
  }
  // Its scan at one scale visits every second row and column.
  const double windows = double((kCols + 1) / 2) * ((kRows + 1) / 2);
  st.counters["ns_per_window"] = benchmark::Counter(
      windows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  st.counters["found"] = double(found.size());
}
BENCHMARK(BM_CascadeBatch_OpenCV)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
