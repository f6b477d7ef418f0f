// Whole-image copies and fills on a scanned page (2480x3508, 8-bit) and a
// video frame (1920x1080, RGB), beside memcpy/memset of the same bytes and,
// where OpenCV is installed, cv::Mat::copyTo / setTo on the same input.
// A solid copy is one memory move, so CopyRaxImage should match memcpy.
// Run: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=ON
//      -DZV_BUILD_TESTS=OFF && cmake --build build/bench && scripts/bench.sh build/bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/core/rax_image.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

struct Shape {
  int width, height, channels;
};
const Shape kShapes[] = {{2480, 3508, 1}, {1920, 1080, 3}};

// An allocated image (rows aligned to 16) with defined pixels.
struct Image {
  RaxImg img{};
  explicit Image(const Shape& s, uint8_t seed) {
    NewRaxImagePrototype(&img, s.width, s.height, s.channels, TYP_UINT8);
    for (int y = 0; y < img.height; ++y)
      for (int i = 0; i < s.width * s.channels; ++i)
        img.pScan0[y * img.stride + i] = static_cast<uint8_t>(seed + i * 7 + y);
  }
  ~Image() { FreeRaxImage(&img); }
  int64_t Bytes() const { return int64_t{img.height} * img.width * img.channels; }
};

void SetBytes(benchmark::State& state, int64_t bytes_per_iteration) {
  state.SetBytesProcessed(state.iterations() * bytes_per_iteration);
}

// Strides are padded to 16, so the RGB frame (5760-byte rows) is solid and the
// page (2480-byte rows, stride 2480) as well: both are one memory move.
void BM_CopyRaxImage(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  Image src(s, 1), dst(s, 2);
  for (auto _ : state) {
    CopyRaxImage(&dst.img, &src.img);
    benchmark::ClobberMemory();
  }
  SetBytes(state, src.Bytes());
}

// The same copy with every row one byte longer in memory than its pixels:
// the row-by-row path.
void BM_CopyRaxImagePaddedRows(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  Image src(s, 1);
  const int line = s.width * s.channels;
  std::vector<uint8_t> buf(static_cast<size_t>(line + 16) * s.height);
  RaxImg dst{};
  WrapAlignedBufferWithRaxImage(&dst, buf.data(), s.width, s.height, s.channels, TYP_UINT8,
                                line + 16);
  for (auto _ : state) {
    CopyRaxImage(&dst, &src.img);
    benchmark::ClobberMemory();
  }
  SetBytes(state, src.Bytes());
}

void BM_Memcpy(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  Image src(s, 1), dst(s, 2);
  const size_t n = static_cast<size_t>(src.img.stride) * src.img.height;
  for (auto _ : state) {
    std::memcpy(dst.img.pScan0, src.img.pScan0, n);
    benchmark::ClobberMemory();
  }
  SetBytes(state, src.Bytes());
}

void BM_FillRaxImage(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  Image dst(s, 2);
  const uint8_t pixel[3] = {17, 130, 250};
  for (auto _ : state) {
    FillRaxImage(&dst.img, pixel);
    benchmark::ClobberMemory();
  }
  SetBytes(state, dst.Bytes());
}

void BM_Memset(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  Image dst(s, 2);
  const size_t n = static_cast<size_t>(dst.img.stride) * dst.img.height;
  for (auto _ : state) {
    std::memset(dst.img.pScan0, 17, n);
    benchmark::ClobberMemory();
  }
  SetBytes(state, dst.Bytes());
}

BENCHMARK(BM_CopyRaxImage)->Arg(0)->Arg(1);
BENCHMARK(BM_CopyRaxImagePaddedRows)->Arg(0)->Arg(1);
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1);
BENCHMARK(BM_FillRaxImage)->Arg(0)->Arg(1);
BENCHMARK(BM_Memset)->Arg(0)->Arg(1);

#ifdef ZV_HAVE_OPENCV
cv::Mat MatOf(const Shape& s) {
  return cv::Mat(s.height, s.width, CV_8UC(s.channels));
}

void BM_CopyRaxImage_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const Shape& s = kShapes[state.range(0)];
  Image init(s, 1);
  cv::Mat src = MatOf(s), dst = MatOf(s);
  for (int y = 0; y < s.height; ++y)
    std::memcpy(src.ptr(y), init.img.pScan0 + int64_t{y} * init.img.stride,
                static_cast<size_t>(s.width) * s.channels);
  for (auto _ : state) {
    src.copyTo(dst);
    benchmark::ClobberMemory();
  }
  SetBytes(state, init.Bytes());
}

void BM_FillRaxImage_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const Shape& s = kShapes[state.range(0)];
  cv::Mat dst = MatOf(s);
  const cv::Scalar pixel(17, 130, 250);
  for (auto _ : state) {
    dst.setTo(pixel);
    benchmark::ClobberMemory();
  }
  SetBytes(state, int64_t{s.width} * s.height * s.channels);
}

BENCHMARK(BM_CopyRaxImage_OpenCV)->Arg(0)->Arg(1);
BENCHMARK(BM_FillRaxImage_OpenCV)->Arg(0)->Arg(1);
#endif

}  // namespace
