// Layout operations on a scanned page (2480 x 3508, 8-bit grey) and a video
// frame (1920 x 1080, three 8-bit channels), each beside OpenCV's operation
// on the same pixels, single-threaded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "image/core/layout.h"
#include "image/core/rax_image.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#endif

namespace {

constexpr int kPageW = 2480, kPageH = 3508;
constexpr int kFrameW = 1920, kFrameH = 1080;

// An allocated image with random pixels, freed with the fixture.
struct Image {
  RaxImg img{};
  // The fixed seed 42 gives every Image of the same shape identical pixels, so the three planes of
  // a split or merge hold the same data. A failed allocation aborts, because no case can run
  // without its buffers.
  Image(int w, int h, int channels, int type = TYP_UINT8) {
    if (NewRaxImagePrototype(&img, w, h, channels, type) != NO_ERRORS) std::abort();
    std::mt19937 rng(42);
    const int line = GetRaxImageLineSize(&img);
    // Only the line size of each row is filled, so the padding between the line and the stride is
    // left untouched.
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < line; ++i)
        img.pScan0[static_cast<int64_t>(y) * img.stride + i] = rng() >> 24;
  }
  ~Image() { FreeRaxImage(&img); }
  // The destructor frees img, so a copy would free the same pixels twice. Copying is therefore
  // forbidden.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  // Counts line bytes times height, without stride padding: a UINT8 page is 2480 * 3508 =
  // 8,699,840 bytes.
  int64_t Bytes() const { return static_cast<int64_t>(GetRaxImageLineSize(&img)) * img.height; }
};

void Report(benchmark::State& state, int64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// The destination is h x w because a transpose swaps the sides. A failed call marks the case as an
// error rather than timing nothing silently.
void BM_Transpose(benchmark::State& state, int w, int h, int channels, int type) {
  Image src(w, h, channels, type), dst(h, w, channels, type);
  for (auto _ : state) {
    if (TransposeRaxImage(&dst.img, &src.img) != NO_ERRORS) state.SkipWithError("failed");
    benchmark::ClobberMemory();
  }
  Report(state, src.Bytes());
}

// A quarter turn also swaps the sides, so the destination is allocated h x w.
void BM_Rotate90(benchmark::State& state, int w, int h, int channels) {
  Image src(w, h, channels), dst(h, w, channels);
  for (auto _ : state) {
    if (RotateRaxImageBy90(&dst.img, &src.img, 1) != NO_ERRORS) state.SkipWithError("failed");
    benchmark::ClobberMemory();
  }
  Report(state, src.Bytes());
}

// mode goes to FlipRaxImage unchanged. The registrations pass 0 for the updown cases and 1 for the
// leftright ones.
void BM_Flip(benchmark::State& state, int w, int h, int channels, int mode) {
  Image src(w, h, channels), dst(w, h, channels);
  for (auto _ : state) {
    if (FlipRaxImage(&dst.img, &src.img, mode) != NO_ERRORS) state.SkipWithError("failed");
    benchmark::ClobberMemory();
  }
  Report(state, src.Bytes());
}

// Splits one three-channel source into three single-channel planes of the same size. Throughput
// counts the source once: a frame is 1920 * 1080 * 3 = 6,220,800 bytes.
void BM_Split3(benchmark::State& state, int w, int h) {
  Image src(w, h, 3), a(w, h, 1), b(w, h, 1), c(w, h, 1);
  RaxImg* list[3] = {&a.img, &b.img, &c.img};
  for (auto _ : state) {
    if (SplitRaxImageChannels(list, &src.img, 3) != NO_ERRORS) state.SkipWithError("failed");
    benchmark::ClobberMemory();
  }
  Report(state, src.Bytes());
}

// Merges three single-channel planes into one three-channel image, the reverse of the split. Bytes
// are counted from the three-channel destination.
void BM_Merge3(benchmark::State& state, int w, int h) {
  Image dst(w, h, 3), a(w, h, 1), b(w, h, 1), c(w, h, 1);
  const RaxImg* list[3] = {&a.img, &b.img, &c.img};
  for (auto _ : state) {
    if (MergeRaxImageChannels(&dst.img, list, 3) != NO_ERRORS) state.SkipWithError("failed");
    benchmark::ClobberMemory();
  }
  Report(state, dst.Bytes());
}

// BENCHMARK_CAPTURE passes the trailing values to the function after the state, and the second
// argument becomes the case's name.
BENCHMARK_CAPTURE(BM_Transpose, page_u8, kPageW, kPageH, 1, TYP_UINT8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transpose, frame_u8x3, kFrameW, kFrameH, 3, TYP_UINT8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transpose, page_u16, kPageW, kPageH, 1, TYP_UINT16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transpose, page_f32, kPageW, kPageH, 1, TYP_REAL32)
    ->Unit(benchmark::kMillisecond);
// TYP_UINT1 has no OpenCV counterpart among the registrations below, and CvType has no case for
// it.
BENCHMARK_CAPTURE(BM_Transpose, page_u1, kPageW, kPageH, 1, TYP_UINT1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate90, page_u8, kPageW, kPageH, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate90, frame_u8x3, kFrameW, kFrameH, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Flip, page_u8_updown, kPageW, kPageH, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Flip, page_u8_leftright, kPageW, kPageH, 1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Flip, frame_u8x3_leftright, kFrameW, kFrameH, 3, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split3, frame_u8x3, kFrameW, kFrameH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split3, page_u8x3, kPageW, kPageH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge3, frame_u8x3, kFrameW, kFrameH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge3, page_u8x3, kPageW, kPageH)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_OPENCV

// Wraps the pixels without copying and uses the RaxImg stride as the row step, so padded rows are
// read correctly. The Mat does not own the memory, so the Image must outlive it.
cv::Mat AsMat(const RaxImg& img, int cvType) {
  return cv::Mat(img.height, img.width, cvType, img.pScan0, static_cast<size_t>(img.stride));
}

// Every type not listed here, TYP_UINT8 included, maps to 8-bit unsigned.
int CvType(int type, int channels) {
  switch (type) {
    case TYP_UINT16: return CV_MAKETYPE(CV_16U, channels);
    case TYP_REAL32: return CV_MAKETYPE(CV_32F, channels);
    default: return CV_MAKETYPE(CV_8U, channels);
  }
}

void BM_CvTranspose(benchmark::State& state, int w, int h, int channels, int type) {
  cv::setNumThreads(1);
  Image src(w, h, channels, type), dst(h, w, channels, type);
  // d already has the size and type the output needs, so OpenCV writes into dst's buffer instead
  // of allocating a new one.
  cv::Mat s = AsMat(src.img, CvType(type, channels)), d = AsMat(dst.img, CvType(type, channels));
  for (auto _ : state) {
    cv::transpose(s, d);
    benchmark::ClobberMemory();
  }
  Report(state, src.Bytes());
}

void BM_CvRotate90(benchmark::State& state, int w, int h, int channels) {
  cv::setNumThreads(1);
  Image src(w, h, channels), dst(h, w, channels);
  cv::Mat s = AsMat(src.img, CV_8UC(channels)), d = AsMat(dst.img, CV_8UC(channels));
  for (auto _ : state) {
    // ROTATE_90_CLOCKWISE is the OpenCV quarter turn timed against RotateRaxImageBy90 with
    // argument 1.
    cv::rotate(s, d, cv::ROTATE_90_CLOCKWISE);
    benchmark::ClobberMemory();
  }
  Report(state, src.Bytes());
}

// OpenCV's flip code 0 turns the picture upside down, 1 mirrors left-right.
void BM_CvFlip(benchmark::State& state, int w, int h, int channels, int mode) {
  cv::setNumThreads(1);
  Image src(w, h, channels), dst(w, h, channels);
  cv::Mat s = AsMat(src.img, CV_8UC(channels)), d = AsMat(dst.img, CV_8UC(channels));
  for (auto _ : state) {
    cv::flip(s, d, mode);
    benchmark::ClobberMemory();
  }
  Report(state, src.Bytes());
}

void BM_CvSplit3(benchmark::State& state, int w, int h) {
  cv::setNumThreads(1);
  Image src(w, h, 3), a(w, h, 1), b(w, h, 1), c(w, h, 1);
  cv::Mat s = AsMat(src.img, CV_8UC3);
  // The planes wrap preallocated buffers of the right size and type, so cv::split fills them in
  // place.
  cv::Mat planes[3] = {AsMat(a.img, CV_8UC1), AsMat(b.img, CV_8UC1), AsMat(c.img, CV_8UC1)};
  for (auto _ : state) {
    cv::split(s, planes);
    benchmark::ClobberMemory();
  }
  Report(state, src.Bytes());
}

void BM_CvMerge3(benchmark::State& state, int w, int h) {
  cv::setNumThreads(1);
  Image dst(w, h, 3), a(w, h, 1), b(w, h, 1), c(w, h, 1);
  cv::Mat d = AsMat(dst.img, CV_8UC3);
  const cv::Mat planes[3] = {AsMat(a.img, CV_8UC1), AsMat(b.img, CV_8UC1), AsMat(c.img, CV_8UC1)};
  for (auto _ : state) {
    // cv::merge writes into d, which wraps dst and already has the three-channel shape.
    cv::merge(planes, 3, d);
    benchmark::ClobberMemory();
  }
  Report(state, dst.Bytes());
}

BENCHMARK_CAPTURE(BM_CvTranspose, page_u8, kPageW, kPageH, 1, TYP_UINT8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvTranspose, frame_u8x3, kFrameW, kFrameH, 3, TYP_UINT8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvTranspose, page_u16, kPageW, kPageH, 1, TYP_UINT16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvTranspose, page_f32, kPageW, kPageH, 1, TYP_REAL32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvRotate90, page_u8, kPageW, kPageH, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvRotate90, frame_u8x3, kFrameW, kFrameH, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvFlip, page_u8_updown, kPageW, kPageH, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvFlip, page_u8_leftright, kPageW, kPageH, 1, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvFlip, frame_u8x3_leftright, kFrameW, kFrameH, 3, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvSplit3, frame_u8x3, kFrameW, kFrameH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvSplit3, page_u8x3, kPageW, kPageH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvMerge3, frame_u8x3, kFrameW, kFrameH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvMerge3, page_u8x3, kPageW, kPageH)->Unit(benchmark::kMillisecond);

#endif  // ZV_HAVE_OPENCV

}  // namespace
