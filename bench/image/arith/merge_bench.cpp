// MergeImage on a 2480x3508 8-bit page, a 2000x1500 8-bit scan and a 1920x1080
// single-precision frame, beside OpenCV's element-wise operations single-threaded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/arith/merge.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Two sources filled from a fixed seed (5) and one destination, each a w*h single-channel buffer.
// The RaxImg views point into the vectors' storage, so they stay valid only while the vectors live
// without being resized.
template <class T>
struct Operands {
  int w, h, type;
  std::vector<T> a, b, d;
  RaxImg ai{}, bi{}, di{};
  Operands(int width, int height, int typ)
      : w(width), h(height), type(typ), a(size_t(width) * height), b(a.size()), d(a.size()) {
    std::mt19937 rng(5);
    for (size_t i = 0; i < a.size(); ++i) {
      // rng() % 256 gives 0..255 for both element types, so the float sources hold whole numbers
      // in the 8-bit range.
      a[i] = static_cast<T>(rng() % 256);
      b[i] = static_cast<T>(rng() % 256);
    }
    // The type code must match T: the callers pair uint8_t with TYP_UINT8 and float with
    // TYP_REAL32.
    WrapSolidBufferWithRaxImage(&ai, a.data(), w, h, 1, type);
    WrapSolidBufferWithRaxImage(&bi, b.data(), w, h, 1, type);
    WrapSolidBufferWithRaxImage(&di, d.data(), w, h, 1, type);
  }
};

constexpr int kPageW = 2480, kPageH = 3508;

void BM_MergeImage_U8(benchmark::State& st) {
  Operands<uint8_t> o(kPageW, kPageH, TYP_UINT8);
  // Each Arg in the registration runs as its own case on the same data, and st.range(0) carries
  // that operation code.
  const int op = int(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(MergeImage(&o.di, &o.ai, &o.bi, op));
  // Counts one byte per output pixel, not the two inputs: 2480 * 3508 = 8,699,840 bytes per
  // iteration.
  st.SetBytesProcessed(int64_t(st.iterations()) * kPageW * kPageH);
}
BENCHMARK(BM_MergeImage_U8)
    ->Arg(BIOP_ADD)->Arg(BIOP_ADF)->Arg(BIOP_MIN)->Arg(BIOP_MAX)->Arg(BIOP_MUL)
    ->Unit(benchmark::kMicrosecond);

// The saturating sum of two 2000x1500 8-bit scans.
constexpr int kScanW = 2000, kScanH = 1500;
void BM_MergeImage_U8_Scan(benchmark::State& st) {
  Operands<uint8_t> o(kScanW, kScanH, TYP_UINT8);
  for (auto _ : st) benchmark::DoNotOptimize(MergeImage(&o.di, &o.ai, &o.bi, BIOP_ADD));
  st.SetBytesProcessed(int64_t(st.iterations()) * kScanW * kScanH);
}
BENCHMARK(BM_MergeImage_U8_Scan)->Unit(benchmark::kMicrosecond);

void BM_MergeImage_F32(benchmark::State& st) {
  Operands<float> o(1920, 1080, TYP_REAL32);
  const int op = int(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(MergeImage(&o.di, &o.ai, &o.bi, op));
  // Four bytes per float element: 1920 * 1080 * 4 = 8,294,400 bytes per iteration.
  st.SetBytesProcessed(int64_t(st.iterations()) * 1920 * 1080 * 4);
}
// BIOP_MUL is not in this list, and the OpenCV float switch below has no multiply case either.
BENCHMARK(BM_MergeImage_F32)
    ->Arg(BIOP_ADD)->Arg(BIOP_ADF)->Arg(BIOP_MIN)->Arg(BIOP_MAX)
    ->Unit(benchmark::kMicrosecond);

#ifdef ZV_HAVE_OPENCV
template <class F>
void RunOpenCv(benchmark::State& st, int cvType, int w, int h, int elemBytes, F f) {
  // Holds OpenCV to one thread, so its times are the single-threaded ones the header describes.
  cv::setNumThreads(1);
  cv::Mat a(h, w, cvType), b(h, w, cvType), d(h, w, cvType);
  // randu draws uniformly from [0, 256). For CV_32F the values are fractional, unlike the whole
  // numbers in Operands.
  cv::randu(a, 0, 256);
  cv::randu(b, 0, 256);
  for (auto _ : st) {
    f(a, b, d);
    benchmark::DoNotOptimize(d.data);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * w * h * elemBytes);
}

void BM_OpenCv_U8(benchmark::State& st) {
  const int op = int(st.range(0));
  RunOpenCv(st, CV_8U, kPageW, kPageH, 1, [op](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) {
    switch (op) {
      case BIOP_ADD: cv::add(a, b, d); break;
      case BIOP_ADF: cv::absdiff(a, b, d); break;
      case BIOP_MIN: cv::min(a, b, d); break;
      case BIOP_MAX: cv::max(a, b, d); break;
      // Every code not listed above, BIOP_MUL among them, runs cv::multiply.
      default: cv::multiply(a, b, d); break;
    }
  });
}
BENCHMARK(BM_OpenCv_U8)
    ->Arg(BIOP_ADD)->Arg(BIOP_ADF)->Arg(BIOP_MIN)->Arg(BIOP_MAX)->Arg(BIOP_MUL)
    ->Unit(benchmark::kMicrosecond);

void BM_OpenCv_U8_Scan(benchmark::State& st) {
  RunOpenCv(st, CV_8U, kScanW, kScanH, 1,
            [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::add(a, b, d); });
}
BENCHMARK(BM_OpenCv_U8_Scan)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_F32(benchmark::State& st) {
  const int op = int(st.range(0));
  RunOpenCv(st, CV_32F, 1920, 1080, 4, [op](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) {
    switch (op) {
      case BIOP_ADD: cv::add(a, b, d); break;
      case BIOP_ADF: cv::absdiff(a, b, d); break;
      case BIOP_MIN: cv::min(a, b, d); break;
      // The default serves BIOP_MAX, and any other code would also run cv::max.
      default: cv::max(a, b, d); break;
    }
  });
}
BENCHMARK(BM_OpenCv_F32)
    ->Arg(BIOP_ADD)->Arg(BIOP_ADF)->Arg(BIOP_MIN)->Arg(BIOP_MAX)
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
