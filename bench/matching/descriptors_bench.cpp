// Descriptors of 500 key points on a 640 x 480 grey picture: RFD (8
// orientations, patch 32, 256 tests) and RAW (patch 16), beside OpenCV's
// ORB descriptor on the same points (size 31, the same angles). The
// argument is the thread count (1, or 0 for all). Items are key points, so
// microseconds per key point are 1e6 over the reported rate.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_path.h"
#include "matching/descriptors.h"
#include "tests/support/memory_files.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

namespace {

constexpr int kWidth = 640, kHeight = 480, kPoints = 500;

// Wraps the given members in a descriptor_computer object and builds the computer from that one
// JSON text, served from memory under the name dc.json.
std::unique_ptr<features::DescriptorComputerInterface> Computer(const std::string& members) {
  return features::CreateDescriptorComputer(vl::utils::FilePath(
      std::make_shared<zv_test::SameTextLoader>("{\"descriptor_computer\": {" + members + "}}"),
      "dc.json"));
}

// Builds 256 rectangle tests from a fixed seed, so every run times the same descriptor. Width and
// height lie in 2..13, and x lies in 0..32-w (likewise y), so each rectangle stays inside the
// 32-pixel patch. For example, for w = 13, x is at most 19 and the right edge at most 32.
std::string RfdConfig() {
  std::mt19937 rng(5);
  std::string rects;
  char buf[160];
  for (int k = 0; k < 256; ++k) {
    const int w = 2 + rng() % 12, h = 2 + rng() % 12;
    // The orientation index 0..7 covers the 8 orientations, and the threshold is 0.05 plus
    // 0..0.199. The first entry gets no leading comma.
    std::snprintf(buf, sizeof buf,
                  "%s{\"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d, "
                  "\"orientation_index\": %d, \"threshold\": %.3f}",
                  k ? ", " : "", static_cast<int>(rng() % (33 - w)),
                  static_cast<int>(rng() % (33 - h)), w, h, static_cast<int>(rng() % 8),
                  0.05 + (rng() % 200) / 1000.0);
    rects += buf;
  }
  return "\"type\": \"RFD\", \"num_of_orientations\": 8, \"patch_size\": 32, "
         "\"patch_sigma\": 1.0, \"rects\": [" +
         rects + "]";
}

struct Scene {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight, 200);
  RaxImg img{};
  std::vector<features::KeyPoint> kps;
  Scene() {
    std::mt19937 rng(7);
    // 640 * 480 / 300 gives 1024 dark rectangles (values 0..159) on the 200 ground, clipped at the
    // right and bottom edges.
    for (int i = 0; i < kWidth * kHeight / 300; ++i) {
      const int bw = 2 + rng() % 20, bh = 2 + rng() % 14, x0 = rng() % kWidth, y0 = rng() % kHeight;
      const uint8_t v = static_cast<uint8_t>(rng() % 160);
      for (int y = y0; y < std::min(kHeight, y0 + bh); ++y)
        for (int x = x0; x < std::min(kWidth, x0 + bw); ++x) pixels[y * kWidth + x] = v;
    }
    WrapSolidBufferWithRaxImage(&img, pixels.data(), kWidth, kHeight, 1, TYP_UINT8);
    // Inside the border that ORB keeps, so every method describes every point.
    for (int i = 0; i < kPoints; ++i)
      kps.emplace_back(40 + rng() % (kWidth - 80), 40 + rng() % (kHeight - 80), 32,
                       (rng() % 6283) / 1000.0, 1.0);
  }
};

const Scene& TheScene() {
  // Built on the first call, before any timed loop, and shared by every case.
  static const Scene scene;
  return scene;
}

int Threads(const benchmark::State& state) {
  // An argument of 0 means all hardware threads; any other value means one.
  return state.range(0) == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
}

void Run(benchmark::State& state, const std::string& members) {
  const Scene& s = TheScene();
  // Caps TBB parallelism for the whole case, including the timed loop, until the function returns.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, Threads(state));
  // Created outside the loop, so only computeDescriptors is timed.
  auto dc = Computer(members);
  for (auto _ : state) {
    RaxImg d{};
    RaxImgGuard guard(&d);
    dc->computeDescriptors(&s.img, s.kps, &d);
    benchmark::DoNotOptimize(d.pScan0);
  }
  // There are 500 key points per iteration, so a rate of 250,000 items per second means 4
  // microseconds per point.
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_Rfd(benchmark::State& state) { Run(state, RfdConfig()); }
void BM_Raw(benchmark::State& state) { Run(state, "\"type\": \"RAW\", \"patch_size\": 16"); }
BENCHMARK(BM_Rfd)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Raw)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

#ifdef ZV_HAVE_OPENCV
void BM_Orb_OpenCV(benchmark::State& state) {
  const Scene& s = TheScene();
  cv::setNumThreads(Threads(state));
  const cv::Mat m(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(s.pixels.data()));
  std::vector<cv::KeyPoint> base;
  // ORB takes angles in degrees, so each angle is converted from radians; the size 31 matches
  // ORB's default patch size.
  for (const features::KeyPoint& k : s.kps)
    base.emplace_back(static_cast<float>(k.x), static_cast<float>(k.y), 31.0f,
                      static_cast<float>(k.angle * 180.0 / M_PI));
  auto orb = cv::ORB::create();
  cv::Mat descriptors;
  size_t kept = 0;
  for (auto _ : state) {
    // A fresh copy is made each iteration, because compute may remove key points it cannot
    // describe from the vector it is given; kept reports how many survived the last call.
    std::vector<cv::KeyPoint> kps = base;
    orb->compute(m, kps, descriptors);
    kept = kps.size();
    benchmark::DoNotOptimize(descriptors.data);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_Orb_OpenCV)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
