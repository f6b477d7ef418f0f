// The anywhere detector alone on one core: a 1920 x 1080 three-channel
// frame with a drawn two-line zone (the frame of the engine bench), the
// same frame handed over again and again as a stream of frames is (the
// detector keeps its working images), and the candidate search alone on
// the frame's key points. One iteration is one frame.
#include <benchmark/benchmark.h>

#include <vector>

#include <tbb/global_control.h>

#include "mrz/engine/anywhere_detector.h"
#include "tests/mrz/engine/engine_fixture.h"
#include "tests/support/memory_files.h"

namespace {

struct Setup {
  tbb::global_control one_core{tbb::global_control::max_allowed_parallelism, 1};
  mrz_engine_test::Frame frame = mrz_engine_test::DrawTd3Frame();
  MRZCORE::AnywhereMrzDetector detector;
  Setup() {
    MRZCORE::ADetectorSettings settings;
    settings.features_config_path = zv_test::Files(
        {{"kp.json", "{\"keypoint_extractor\": {\"type\": \"HARRIS\", \"max_keypoints\": 3000}}"}},
        "kp.json");
    detector.Configure(settings);
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_AnywhereDetector_Frame(benchmark::State& state) {
  Setup& s = Shared();
  MRZCORE::AnywhereDetection detection;
  for (auto _ : state) {
    if (s.detector.Detect(&s.frame.image.img, detection) != NO_ERRORS)
      state.SkipWithError("the detection failed");
    benchmark::DoNotOptimize(detection.candidates.data());
  }
  state.counters["regions"] = static_cast<double>(detection.candidates.size());
  state.counters["key_points"] = static_cast<double>(detection.key_points.size());
}
BENCHMARK(BM_AnywhereDetector_Frame)->Unit(benchmark::kMicrosecond);

void BM_AnywhereDetector_Candidates(benchmark::State& state) {
  Setup& s = Shared();
  MRZCORE::AnywhereDetection detection;
  s.detector.Detect(&s.frame.image.img, detection);
  const int W = 800, H = 450;
  std::vector<MRZCORE::ZoneCandidate> candidates;
  for (auto _ : state) {
    s.detector.FindCandidates(detection.key_points, W, H, candidates);
    benchmark::DoNotOptimize(candidates.data());
  }
  state.counters["points"] = static_cast<double>(detection.key_points.size());
}
BENCHMARK(BM_AnywhereDetector_Candidates)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
