// Radius search of 500 query descriptors among 50,000 stored 256-bit
// descriptors (100 frames of 500), radius 60, 256 checks per query, beside
// cv::flann's hierarchical clustering index with the same forest parameters
// (32 branches, 4 trees, leaves of 128, Hamming, 256 checks) and the
// brute-force cv::BFMatcher(NORM_HAMMING).radiusMatch. The argument is the
// thread count (1, or 0 for all). Items are queries. Building the forest
// (50,000 descriptors, 4 trees) is timed on its own.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "matching/indexing/descriptor_index.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#endif

namespace {

constexpr int kBytes = 32;
constexpr int kFrames = 100;
constexpr int kRowsPerFrame = 500;
constexpr int kQueries = 500;
constexpr double kRadius = 60;
constexpr int kChecks = 256;

// Stored descriptors around 2,000 random prototypes (each stored row is a
// prototype with about 24 bits flipped), queries near stored rows (about 24
// more bits flipped), so radius 60 has true neighbours to find.
struct Data {
  std::vector<uint8_t> stored;  // kFrames * kRowsPerFrame rows of kBytes
  std::vector<uint8_t> queries;  // kQueries rows

  Data() {
    std::mt19937 gen(42);
    // There are 2000 random 256-bit prototypes; with 50,000 stored rows, each prototype seeds
    // about 25 of them.
    std::vector<uint8_t> prototypes(2000 * kBytes);
    for (auto& b : prototypes) b = static_cast<uint8_t>(gen());
    // Flips randomly chosen bits, bit 0 being the high bit of byte 0. The same bit may be drawn
    // twice, so a row moves by at most, not exactly, that many bits.
    auto flip = [&](uint8_t* row, int bits) {
      for (int k = 0; k < bits; ++k) {
        const uint32_t bit = gen() % (kBytes * 8);
        row[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
      }
    };
    stored.resize(size_t{kFrames} * kRowsPerFrame * kBytes);
    for (size_t r = 0; r < size_t{kFrames} * kRowsPerFrame; ++r) {
      std::copy_n(&prototypes[(gen() % 2000) * kBytes], kBytes, &stored[r * kBytes]);
      flip(&stored[r * kBytes], 24);
    }
    queries.resize(size_t{kQueries} * kBytes);
    for (size_t q = 0; q < kQueries; ++q) {
      // Each query starts from a random stored row and then moves by at most 24 bits, so that row
      // always lies within radius 60 of it.
      std::copy_n(&stored[(gen() % (stored.size() / kBytes)) * kBytes], kBytes, &queries[q * kBytes]);
      flip(&queries[q * kBytes], 24);
    }
  }
};

const Data& TheData() {
  static const Data data;
  return data;
}

RaxImg Wrap(const uint8_t* rows, int count) {
  RaxImg img{};
  // Views count rows as a one-channel 8-bit image 32 bytes wide, one descriptor per row.
  WrapSolidBufferWithRaxImage(&img, const_cast<uint8_t*>(rows), kBytes, count, 1, TYP_UINT8);
  return img;
}

struct Index {
  indexing::VectorDescriptorProvider provider;
  std::unique_ptr<indexing::DescriptorIndex> index;

  Index() {
    const Data& d = TheData();
    // settings only carries the configuration handed to Build; 32, 4 and 128 are the same numbers
    // the FLANN case is given.
    indexing::DescriptorIndex settings(&provider);
    settings.Configure(32, 4, 128, kBytes * 8, TYP_UINT1, indexing::DIST_HAMMING);
    for (int f = 0; f < kFrames; ++f) {
      const RaxImg frame =
          Wrap(&d.stored[static_cast<size_t>(f) * kRowsPerFrame * kBytes], kRowsPerFrame);
      // All 100 frames of 500 rows are added to the provider before the forest is built over them.
      provider.AddFrame(&frame);
    }
    index = std::make_unique<indexing::DescriptorIndex>(&provider);
    // Build receives 100 and 50,000, the frame and row counts.
    index->Build(settings, kFrames, kFrames * kRowsPerFrame);
  }
};

int Threads(const benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // A positive argument is used as the thread count; 0 means all hardware threads.
  return n > 0 ? n : static_cast<int>(std::thread::hardware_concurrency());
}

void BM_DescriptorIndexBuild(benchmark::State& state) {
  // Generates the data first so that its cost stays out of the timed loop.
  TheData();
  for (auto _ : state) {
    // Each iteration builds a new provider and forest, so adding frames is timed along with Build.
    Index index;
    benchmark::DoNotOptimize(index.index.get());
  }
  state.SetItemsProcessed(state.iterations() * kFrames * kRowsPerFrame);
}
BENCHMARK(BM_DescriptorIndexBuild)->Unit(benchmark::kMillisecond);

void BM_DescriptorIndexRadiusSearch(benchmark::State& state) {
  // Built once and shared by both thread-count variants; the first variant to run pays for it
  // before its loop.
  static const Index index;
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                              static_cast<size_t>(Threads(state)));
  const RaxImg queries = Wrap(TheData().queries.data(), kQueries);
  std::vector<std::vector<int>> out;
  size_t hits = 0;
  for (auto _ : state) {
    index.index->RadiusSearch(out, &queries, kRadius, kChecks);
    hits = 0;
    // out has one list per query; hits sums their lengths, and the counter divides the last sum by
    // 500.
    for (const auto& l : out) hits += l.size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["frame_hits_per_query"] = static_cast<double>(hits) / kQueries;
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_DescriptorIndexRadiusSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

#ifdef ZV_HAVE_OPENCV

cv::Mat StoredMat() {
  const Data& d = TheData();
  return cv::Mat(kFrames * kRowsPerFrame, kBytes, CV_8U, const_cast<uint8_t*>(d.stored.data()));
}
cv::Mat QueryMat() {
  return cv::Mat(kQueries, kBytes, CV_8U, const_cast<uint8_t*>(TheData().queries.data()));
}

cv::flann::Index& FlannIndex() {
  // Built once on first use over the 50,000 stored rows under Hamming distance, with 32 branches,
  // random centres, 4 trees and leaves of 128.
  static cv::flann::Index index(
      StoredMat(),
      cv::flann::HierarchicalClusteringIndexParams(32, cvflann::FLANN_CENTERS_RANDOM, 4, 128),
      cvflann::FLANN_DIST_HAMMING);
  return index;
}

void BM_FlannHierarchicalRadiusSearch(benchmark::State& state) {
  cv::flann::Index& index = FlannIndex();
  const cv::Mat queries = QueryMat();
  const int threads = Threads(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            static_cast<size_t>(threads));
  const cv::flann::SearchParams params(kChecks);
  for (auto _ : state) {
    // Searches one query row into its own result matrices, so parallel calls share no output.
    auto one = [&](int q) {
      cv::Mat indices, dists;
      // Room for twice the budget: no search can collect more than it examines.
      index.radiusSearch(queries.row(q), indices, dists, kRadius, 2 * kChecks, params);
      benchmark::DoNotOptimize(indices.data);
    };
    // With one thread the queries run in order; otherwise TBB spreads the 500 queries over the
    // allowed threads.
    if (threads == 1) {
      for (int q = 0; q < kQueries; ++q) one(q);
    } else {
      tbb::parallel_for(0, kQueries, one);
    }
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_FlannHierarchicalRadiusSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_BFMatcherRadiusMatch(benchmark::State& state) {
  const cv::Mat stored = StoredMat(), queries = QueryMat();
  cv::setNumThreads(Threads(state));
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  std::vector<std::vector<cv::DMatch>> matches;
  for (auto _ : state) {
    // radiusMatch compares every query with all 50,000 stored rows and keeps those within the
    // radius.
    matcher.radiusMatch(queries, stored, matches, static_cast<float>(kRadius));
    benchmark::DoNotOptimize(matches.data());
  }
  // Restores OpenCV's default thread count so the setting does not carry into later cases.
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_BFMatcherRadiusMatch)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

#endif

}  // namespace
