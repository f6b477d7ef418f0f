// ConvertImageType between UINT8 and REAL32 and between UINT8 and UINT16 on
// a 2480x3508 page, a 2000x1500 scan, a 1920x1080 frame and a 1000x300 zone, beside OpenCV's
// Mat::convertTo (single-threaded) and beside the element-by-element rows
// alone, so the output reads as two ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/convert/convert_type.h"
#include "image/convert/detail/convert_kernels.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

const int kSizes[][2] = {{2480, 3508}, {2000, 1500}, {1920, 1080}, {1000, 300}};

void Args(benchmark::internal::Benchmark* b) {
  for (auto& s : kSizes) b->Args({s[0], s[1]});
}

template <class T>
constexpr int TypeOf() {
  return rax::TypeCode<T>::value;
}

// A solid source with values in every rule's interesting range (REAL32
// sources reach below 0 and above 255) and a solid destination.
template <class D, class S>
struct Pair {
  int w, h;
  std::vector<S> src;
  std::vector<D> dst;
  RaxImg s{}, d{};
  Pair(int w_, int h_) : w(w_), h(h_), src(size_t(w_) * h_), dst(size_t(w_) * h_) {
    std::mt19937 rng(3);
    for (auto& v : src) {
      if constexpr (std::is_same_v<S, float>)
        v = static_cast<float>(static_cast<int>(rng() % 3000) - 500) / 10.0f;
      else
        v = static_cast<S>(rng());
    }
    WrapSolidBufferWithRaxImage(&s, src.data(), w, h, 1, TypeOf<S>());
    WrapSolidBufferWithRaxImage(&d, dst.data(), w, h, 1, TypeOf<D>());
  }
  int64_t Bytes() const { return int64_t(w) * h * int64_t(sizeof(S) + sizeof(D)); }
};

template <class D, class S>
void BM_ConvertImageType(benchmark::State& st) {
  Pair<D, S> p(int(st.range(0)), int(st.range(1)));
  for (auto _ : st) {
    benchmark::DoNotOptimize(ConvertImageType(&p.d, &p.s));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * p.Bytes());
}

// The element-by-element rule over the same run, without the vector step.
template <class D, class S>
void BM_ScalarRow(benchmark::State& st) {
  Pair<D, S> p(int(st.range(0)), int(st.range(1)));
  const int64_t n = int64_t(p.w) * p.h;
  for (auto _ : st) {
    rax::convert::detail::ConvertRowScalar<D, S>(reinterpret_cast<uint8_t*>(p.dst.data()),
                                                 reinterpret_cast<const uint8_t*>(p.src.data()),
                                                 n);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * p.Bytes());
}

BENCHMARK_TEMPLATE(BM_ConvertImageType, float, uint8_t)->Apply(Args);
BENCHMARK_TEMPLATE(BM_ScalarRow, float, uint8_t)->Apply(Args);
BENCHMARK_TEMPLATE(BM_ConvertImageType, uint8_t, float)->Apply(Args);
BENCHMARK_TEMPLATE(BM_ScalarRow, uint8_t, float)->Apply(Args);
BENCHMARK_TEMPLATE(BM_ConvertImageType, uint16_t, uint8_t)->Apply(Args);
BENCHMARK_TEMPLATE(BM_ScalarRow, uint16_t, uint8_t)->Apply(Args);
BENCHMARK_TEMPLATE(BM_ConvertImageType, uint8_t, uint16_t)->Apply(Args);
BENCHMARK_TEMPLATE(BM_ScalarRow, uint8_t, uint16_t)->Apply(Args);

#ifdef ZV_HAVE_OPENCV
template <class D, class S>
void BM_OpenCvConvertTo(benchmark::State& st) {
  cv::setNumThreads(1);
  Pair<D, S> p(int(st.range(0)), int(st.range(1)));
  const cv::Mat src(p.h, p.w, cv::DataType<S>::type, p.src.data());
  cv::Mat dst(p.h, p.w, cv::DataType<D>::type, p.dst.data());
  for (auto _ : st) {
    src.convertTo(dst, cv::DataType<D>::depth);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * p.Bytes());
}
BENCHMARK_TEMPLATE(BM_OpenCvConvertTo, float, uint8_t)->Apply(Args);
BENCHMARK_TEMPLATE(BM_OpenCvConvertTo, uint8_t, float)->Apply(Args);
BENCHMARK_TEMPLATE(BM_OpenCvConvertTo, uint16_t, uint8_t)->Apply(Args);
BENCHMARK_TEMPLATE(BM_OpenCvConvertTo, uint8_t, uint16_t)->Apply(Args);
#endif

}  // namespace
