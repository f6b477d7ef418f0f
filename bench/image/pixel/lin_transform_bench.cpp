// The engine's main conversion, 8-bit to single precision with scale 1/255,
// on a 1920x1080 frame and a 1000x300 zone, beside Mat::convertTo
// single-threaded; and an 8-bit contrast stretch, generic and fixed-point.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/pixel/pixel.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

// Each entry registers a width and a height, read as st.range(0) and st.range(1).
void Sizes(benchmark::internal::Benchmark* b) { b->Args({1920, 1080})->Args({1000, 300}); }

// An 8-bit source of random bytes (fixed seed) and a float destination of the same width and
// height, each wrapped as a single-channel image.
struct Planes {
  int w, h;
  std::vector<uint8_t> src;
  std::vector<float> dst;
  RaxImg s{}, d{};
  Planes(int width, int height)
      : w(width), h(height), src(size_t(width) * height), dst(size_t(width) * height) {
    std::mt19937 rng(3);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    WrapSolidBufferWithRaxImage(&s, src.data(), w, h, 1, TYP_UINT8);
    WrapSolidBufferWithRaxImage(&d, dst.data(), w, h, 1, TYP_REAL32);
  }
};

// A scale of 1/255 with no shift maps 0..255 onto 0.0..1.0; for example, 128 becomes about 0.502.
// The bytes reported are source bytes, one per pixel.
void BM_LinTransformImage_U8ToF32(benchmark::State& st) {
  Planes p(int(st.range(0)), int(st.range(1)));
  for (auto _ : st) benchmark::DoNotOptimize(LinTransformImage(&p.d, &p.s, 1.0 / 255, 0));
  st.SetBytesProcessed(int64_t(st.iterations()) * p.w * p.h);
}
BENCHMARK(BM_LinTransformImage_U8ToF32)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// Scale 1.7, shift -40: the fixed-point path serves it when permitted.
void BM_LinTransformImage_StretchU8(benchmark::State& st) {
  // Writes into a separate 8-bit buffer of the source's size; the float plane of Planes is not
  // used here.
  Planes p(int(st.range(0)), int(st.range(1)));
  std::vector<uint8_t> out(p.src.size());
  RaxImg o{};
  WrapSolidBufferWithRaxImage(&o, out.data(), p.w, p.h, 1, TYP_UINT8);
  // The third argument (0 or 1) is passed through as the fixed-point flag, so the two registered
  // cases differ only in it.
  const int fixed8u = int(st.range(2));
  for (auto _ : st) benchmark::DoNotOptimize(LinTransformImage(&o, &p.s, 1.7, -40, fixed8u));
  st.SetBytesProcessed(int64_t(st.iterations()) * p.w * p.h);
}
BENCHMARK(BM_LinTransformImage_StretchU8)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);

#ifdef ZV_HAVE_OPENCV
void BM_LinTransformImage_U8ToF32_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  Planes p(int(st.range(0)), int(st.range(1)));
  cv::Mat s(p.h, p.w, CV_8UC1, p.src.data()), d(p.h, p.w, CV_32FC1, p.dst.data());
  // d already wraps the float vector with type CV_32FC1, so convertTo writes in place without
  // allocating.
  for (auto _ : st) s.convertTo(d, CV_32F, 1.0 / 255, 0);
  st.SetBytesProcessed(int64_t(st.iterations()) * p.w * p.h);
}
BENCHMARK(BM_LinTransformImage_U8ToF32_OpenCV)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

void BM_LinTransformImage_StretchU8_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  Planes p(int(st.range(0)), int(st.range(1)));
  // d starts empty, so the first convertTo allocates it and later iterations reuse it. convertTo
  // saturates: for example, 200 * 1.7 - 40 = 300 becomes 255, and 20 * 1.7 - 40 = -6 becomes 0.
  cv::Mat s(p.h, p.w, CV_8UC1, p.src.data()), d;
  for (auto _ : st) s.convertTo(d, CV_8U, 1.7, -40);
  st.SetBytesProcessed(int64_t(st.iterations()) * p.w * p.h);
}
BENCHMARK(BM_LinTransformImage_StretchU8_OpenCV)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
