// MergeImage on a 2480x3508 8-bit page and a 1920x1080 single-precision
// frame, beside OpenCV's element-wise operations single-threaded; and the
// fast Hough transform of a 512x512 image (ARO_315_135 into 16 bits),
// beside cv::ximgproc::FastHoughTransform where the contrib module is
// linked (ZV_HAVE_OPENCV_XIMGPROC).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/morph/hough.h"
#include "image/morph/merge.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef ZV_HAVE_OPENCV_XIMGPROC
#include <opencv2/ximgproc.hpp>
#endif

namespace {

// Holds two random operands and a destination, all single-channel images of T and of the same
// size. Each RaxImg is built from the data pointer of its own vector, so the vectors are sized
// before wrapping and are not resized afterwards.
template <class T>
struct Operands {
  int w, h, type;
  std::vector<T> a, b, d;
  RaxImg ai{}, bi{}, di{};
  Operands(int width, int height, int typ)
      : w(width), h(height), type(typ), a(size_t(width) * height), b(a.size()), d(a.size()) {
    // A fixed seed gives the same operands on every run, so timings of one operation compare
    // across runs. rng() % 256 yields 0..255, which fits uint8_t and is exact in float.
    std::mt19937 rng(5);
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<T>(rng() % 256);
      b[i] = static_cast<T>(rng() % 256);
    }
    WrapSolidBufferWithRaxImage(&ai, a.data(), w, h, 1, type);
    WrapSolidBufferWithRaxImage(&bi, b.data(), w, h, 1, type);
    WrapSolidBufferWithRaxImage(&di, d.data(), w, h, 1, type);
  }
};

// One page is 2480 * 3508 = 8,699,840 pixels per call.
constexpr int kPageW = 2480, kPageH = 3508;

// The operation code comes straight from the registered argument. DoNotOptimize on the result
// keeps the call from being dropped. The operands are built once, outside the timed loop.
void BM_MergeImage_U8(benchmark::State& st) {
  Operands<uint8_t> o(kPageW, kPageH, TYP_UINT8);
  const int op = int(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(MergeImage(&o.di, &o.ai, &o.bi, op));
  // Counts one byte per pixel, the size of a single operand. Inputs and output are not added, so
  // each iteration reports 8,699,840 bytes.
  st.SetBytesProcessed(int64_t(st.iterations()) * kPageW * kPageH);
}
BENCHMARK(BM_MergeImage_U8)
    ->Arg(BIOP_ADD)->Arg(BIOP_ADF)->Arg(BIOP_MIN)->Arg(BIOP_MAX)->Arg(BIOP_MUL)
    ->Unit(benchmark::kMicrosecond);

// Same loop on a float frame. Its bytes include the element size: 1920 * 1080 * 4 = 8,294,400 per
// iteration. BIOP_MUL is not registered for this type.
void BM_MergeImage_F32(benchmark::State& st) {
  Operands<float> o(1920, 1080, TYP_REAL32);
  const int op = int(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(MergeImage(&o.di, &o.ai, &o.bi, op));
  st.SetBytesProcessed(int64_t(st.iterations()) * 1920 * 1080 * 4);
}
BENCHMARK(BM_MergeImage_F32)
    ->Arg(BIOP_ADD)->Arg(BIOP_ADF)->Arg(BIOP_MIN)->Arg(BIOP_MAX)
    ->Unit(benchmark::kMicrosecond);

#ifdef ZV_HAVE_OPENCV
// Shared body of the OpenCV cases. It limits OpenCV to one thread and allocates a, b and d once. d
// already has the output size and type, so the element-wise calls write into it rather than
// reallocating inside the timed loop.
template <class F>
void RunOpenCv(benchmark::State& st, int cvType, int w, int h, int elemBytes, F f) {
  cv::setNumThreads(1);
  cv::Mat a(h, w, cvType), b(h, w, cvType), d(h, w, cvType);
  // The upper bound of randu is exclusive, so the values are 0..255, matching the engine's
  // operands in range but not in content.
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
  // Maps each BIOP code to its OpenCV counterpart. The default case serves BIOP_MUL, the only
  // other registered argument. On 8-bit data, cv::add and cv::multiply saturate at 255.
  RunOpenCv(st, CV_8U, kPageW, kPageH, 1, [op](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) {
    switch (op) {
      case BIOP_ADD: cv::add(a, b, d); break;
      case BIOP_ADF: cv::absdiff(a, b, d); break;
      case BIOP_MIN: cv::min(a, b, d); break;
      case BIOP_MAX: cv::max(a, b, d); break;
      default: cv::multiply(a, b, d); break;
    }
  });
}
BENCHMARK(BM_OpenCv_U8)
    ->Arg(BIOP_ADD)->Arg(BIOP_ADF)->Arg(BIOP_MIN)->Arg(BIOP_MAX)->Arg(BIOP_MUL)
    ->Unit(benchmark::kMicrosecond);

void BM_OpenCv_F32(benchmark::State& st) {
  const int op = int(st.range(0));
  // Only four codes are registered here, so the default case serves BIOP_MAX.
  RunOpenCv(st, CV_32F, 1920, 1080, 4, [op](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) {
    switch (op) {
      case BIOP_ADD: cv::add(a, b, d); break;
      case BIOP_ADF: cv::absdiff(a, b, d); break;
      case BIOP_MIN: cv::min(a, b, d); break;
      default: cv::max(a, b, d); break;
    }
  });
}
BENCHMARK(BM_OpenCv_F32)
    ->Arg(BIOP_ADD)->Arg(BIOP_ADF)->Arg(BIOP_MIN)->Arg(BIOP_MAX)
    ->Unit(benchmark::kMicrosecond);
#endif

constexpr int kHoughSide = 512;

// Roughly one pixel in eight is 255, the rest 0. The Hough image is prepared once from the source,
// with 16-bit sums and the same angle range that the timed call then receives, so both must come
// from the same argument.
void BM_FastHoughTransform(benchmark::State& st) {
  std::vector<uint8_t> pixels(size_t(kHoughSide) * kHoughSide);
  std::mt19937 rng(9);
  for (auto& v : pixels) v = static_cast<uint8_t>(rng() % 8 == 0 ? 255 : 0);
  RaxImg src{}, hough{};
  WrapSolidBufferWithRaxImage(&src, pixels.data(), kHoughSide, kHoughSide, 1, TYP_UINT8);
  RaxImgGuard guard(&hough);
  CloneFHTRaxImagePrototype(&hough, &src, TYP_UINT16, int(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(FastHoughTransform(&hough, &src, int(st.range(0)), BIOP_ADD, 1));
  st.SetItemsProcessed(int64_t(st.iterations()) * kHoughSide * kHoughSide);
}
// Each argument is an angle-range code, used both to shape the output and to drive the transform.
BENCHMARK(BM_FastHoughTransform)->Arg(ARO_0_45)->Arg(ARO_315_135)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV_XIMGPROC
void BM_OpenCv_FastHoughTransform(benchmark::State& st) {
  cv::setNumThreads(1);
  cv::Mat src(kHoughSide, kHoughSide, CV_8U), dst;
  // randu gives 0..7. Comparing with 0 yields a CV_8U mask of 255 where the value was 0, about one
  // pixel in eight, like the engine's source though not the same pixels.
  cv::randu(src, 0, 8);
  src = (src == 0);
  // The argument is mapped to OpenCV's own constants instead of being passed as a number; any
  // value other than ARO_0_45 becomes ARO_315_135.
  const int range = st.range(0) == ARO_0_45 ? cv::ximgproc::ARO_0_45 : cv::ximgproc::ARO_315_135;
  for (auto _ : st) {
    cv::ximgproc::FastHoughTransform(src, dst, CV_16U, range, cv::ximgproc::FHT_ADD,
                                     cv::ximgproc::HDO_DESKEW);
    benchmark::DoNotOptimize(dst.data);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kHoughSide * kHoughSide);
}
BENCHMARK(BM_OpenCv_FastHoughTransform)
    ->Arg(ARO_0_45)->Arg(ARO_315_135)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
