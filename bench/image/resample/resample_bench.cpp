// Box shrinking by integer factors, enlargement by two (nearest and
// bilinear) and a bilinear / nearest affine turn by 5 degrees, on a
// 2480x3508 8-bit page and a 1920x1080 RGB frame (and enlargement of a
// 640x480 8-bit picture, where fixed costs per call show), beside OpenCV
// single-threaded (cv::resize INTER_AREA / INTER_NEAREST / INTER_LINEAR,
// cv::warpAffine with WARP_INVERSE_MAP and the same coefficients moved to
// OpenCV's integer pixel centres).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/resample/resample.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Width, height and channel count of an 8-bit test image.
struct Input {
  int w, h, ch;
};
// Index 0 is a gray page and 1 an RGB frame. Index 2 is used only for enlargement, where its
// half-size source is 640x480.
const Input kInputs[] = {{2480, 3508, 1}, {1920, 1080, 3}, {1280, 960, 1}};

// sw and sh default to the input's size when left at 0; the destination size is always given. Both
// buffers are tightly packed 8-bit images with in.ch channels, and the source is random bytes from
// a fixed seed.
struct Pair {
  std::vector<uint8_t> src, dst;
  RaxImg s{}, d{};
  Pair(const Input& in, int dw, int dh, int sw = 0, int sh = 0) {
    if (!sw) sw = in.w;
    if (!sh) sh = in.h;
    src.resize(size_t(sw) * sh * in.ch);
    dst.resize(size_t(dw) * dh * in.ch);
    std::mt19937 rng(5);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    WrapSolidBufferWithRaxImage(&s, src.data(), sw, sh, in.ch, TYP_UINT8);
    WrapSolidBufferWithRaxImage(&d, dst.data(), dw, dh, in.ch, TYP_UINT8);
  }
};

// Args: input index, factor.
void ShrinkArgs(benchmark::internal::Benchmark* b) {
  // Only inputs 0 and 1, with factors 2, 3 and 4. The destination size truncates: factor 3 on the
  // page gives 2480 / 3 = 826 by 3508 / 3 = 1169.
  for (int i : {0, 1})
    for (int f : {2, 3, 4}) b->Args({i, f});
}
// The second argument, 2, is not read. Enlarge always builds a half-size source, so for input 2 it
// maps 640x480 to 1280x960.
void EnlargeArgs(benchmark::internal::Benchmark* b) {
  for (int i : {0, 1, 2}) b->Args({i, 2});
}
// Registers inputs 0 and 1 only.
void WarpArgs(benchmark::internal::Benchmark* b) {
  for (int i : {0, 1}) b->Args({i});
}

// Bytes are counted from the source size. Each call scales the whole source into the smaller
// destination with QO_PIXEL.
void BM_ShrinkBox(benchmark::State& st) {
  const Input in = kInputs[st.range(0)];
  const int f = int(st.range(1));
  Pair p(in, in.w / f, in.h / f);
  for (auto _ : st) benchmark::DoNotOptimize(ScaleImage(&p.d, &p.s, QO_PIXEL));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(p.src.size()));
}
BENCHMARK(BM_ShrinkBox)->Apply(ShrinkArgs)->Unit(benchmark::kMillisecond);

// The source is half the input size and the destination full size, so bytes are counted from the
// destination.
void Enlarge(benchmark::State& st, int quality) {
  const Input in = kInputs[st.range(0)];
  Pair p(in, in.w, in.h, in.w / 2, in.h / 2);
  for (auto _ : st) benchmark::DoNotOptimize(ScaleImage(&p.d, &p.s, quality));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(p.dst.size()));
}
void BM_EnlargeNearest(benchmark::State& st) { Enlarge(st, QO_PIXEL); }
void BM_EnlargeBilinear(benchmark::State& st) { Enlarge(st, QO_SUBPIXEL); }
BENCHMARK(BM_EnlargeNearest)->Apply(EnlargeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnlargeBilinear)->Apply(EnlargeArgs)->Unit(benchmark::kMillisecond);

// A turn by 5 degrees about the centre.
void TurnCoefficients(const Input& in, double* c) {
  // The six coefficients are read as x' = c0 x + c1 y + c2 and y' = c3 x + c4 y + c5. The offsets
  // keep the centre fixed: c0 w/2 + c1 h/2 + c2 = w/2, and likewise for h/2.
  const double a = 5 * M_PI / 180, s = std::sin(a), co = std::cos(a);
  const double coeffs[6] = {co, -s, (in.w - in.w * co + in.h * s) * 0.5,
                            s,  co, (in.h - in.w * s - in.h * co) * 0.5};
  for (int i = 0; i < 6; ++i) c[i] = coeffs[i];
}

void Warp(benchmark::State& st, int quality) {
  const Input in = kInputs[st.range(0)];
  Pair p(in, in.w, in.h);
  double c[6];
  TurnCoefficients(in, c);
  // White fill for destination pixels that map outside the source, with three bytes so the RGB
  // input has a value for every channel.
  const uint8_t bg[3] = {255, 255, 255};
  for (auto _ : st) benchmark::DoNotOptimize(AffineTransformImage(&p.d, &p.s, c, bg, quality));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(p.dst.size()));
}
void BM_WarpAffineNearest(benchmark::State& st) { Warp(st, QO_PIXEL); }
void BM_WarpAffineBilinear(benchmark::State& st) { Warp(st, QO_SUBPIXEL); }
BENCHMARK(BM_WarpAffineNearest)->Apply(WarpArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpAffineBilinear)->Apply(WarpArgs)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV
// Wraps a RaxImg's buffer without copying, using its stride as the row step. CV_8UC only fits
// 8-bit images.
cv::Mat MatOf(const RaxImg& r) {
  return cv::Mat(r.height, r.width, CV_8UC(r.channels), r.pScan0, size_t(r.stride));
}

void BM_ShrinkBox_OpenCV(benchmark::State& st) {
  cv::setNumThreads(1);
  const Input in = kInputs[st.range(0)];
  const int f = int(st.range(1));
  Pair p(in, in.w / f, in.h / f);
  cv::Mat s = MatOf(p.s), d = MatOf(p.d);
  // INTER_AREA is OpenCV's box-average shrink; d's size sets the output.
  for (auto _ : st) cv::resize(s, d, d.size(), 0, 0, cv::INTER_AREA);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(p.src.size()));
}
BENCHMARK(BM_ShrinkBox_OpenCV)->Apply(ShrinkArgs)->Unit(benchmark::kMillisecond);

void Enlarge_OpenCV(benchmark::State& st, int interpolation) {
  cv::setNumThreads(1);
  const Input in = kInputs[st.range(0)];
  Pair p(in, in.w, in.h, in.w / 2, in.h / 2);
  cv::Mat s = MatOf(p.s), d = MatOf(p.d);
  for (auto _ : st) cv::resize(s, d, d.size(), 0, 0, interpolation);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(p.dst.size()));
}
void BM_EnlargeNearest_OpenCV(benchmark::State& st) { Enlarge_OpenCV(st, cv::INTER_NEAREST); }
void BM_EnlargeBilinear_OpenCV(benchmark::State& st) { Enlarge_OpenCV(st, cv::INTER_LINEAR); }
BENCHMARK(BM_EnlargeNearest_OpenCV)->Apply(EnlargeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnlargeBilinear_OpenCV)->Apply(EnlargeArgs)->Unit(benchmark::kMillisecond);

void Warp_OpenCV(benchmark::State& st, int interpolation) {
  cv::setNumThreads(1);
  const Input in = kInputs[st.range(0)];
  Pair p(in, in.w, in.h);
  double c[6];
  // For destination index i, our map gives c0 (i + 0.5) + c1 (j + 0.5) + c2 as a centre position,
  // and subtracting 0.5 turns it into a source index. That yields c2 + 0.5 (c0 + c1) - 0.5 as the
  // constant term, and likewise for the second row.
  TurnCoefficients(in, c);
  // Our map takes pixel centres (x + 0.5) to positions with centres at
  // i + 0.5; OpenCV's takes integer centres to integer centres.
  const cv::Mat m = (cv::Mat_<double>(2, 3) << c[0], c[1], c[2] + 0.5 * (c[0] + c[1]) - 0.5,
                     c[3], c[4], c[5] + 0.5 * (c[3] + c[4]) - 0.5);
  cv::Mat s = MatOf(p.s), d = MatOf(p.d);
  // WARP_INVERSE_MAP because m maps destination indices to source indices. The constant border of
  // 255 matches the engine's white background.
  for (auto _ : st)
    cv::warpAffine(s, d, m, d.size(), interpolation | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                   cv::Scalar::all(255));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(p.dst.size()));
}
void BM_WarpAffineNearest_OpenCV(benchmark::State& st) { Warp_OpenCV(st, cv::INTER_NEAREST); }
void BM_WarpAffineBilinear_OpenCV(benchmark::State& st) { Warp_OpenCV(st, cv::INTER_LINEAR); }
BENCHMARK(BM_WarpAffineNearest_OpenCV)->Apply(WarpArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpAffineBilinear_OpenCV)->Apply(WarpArgs)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
