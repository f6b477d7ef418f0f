// One snapshot of the synthetic spread through PassportEngine, in ms per
// frame: the first frame of a session and the steady state. The spread is
// the tests' drawn one: page 2 and page 3 matched, their printed lines read,
// the MRZ read from its strip ("mrz read" counts the frames whose result
// holds it). The plain baseline runs the same stages one after the other on
// one thread (an arena of one slot, where the snapshot's tasks run in turn).
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <map>
#include <string>

#include "passport/passport_engine.h"
#include "tests/passport/passport_fixture.h"

namespace {

struct Quiet : PassportResultReporterInterface {
  void SnapshotProcessed(const PassportResult& r, bool, bool) override {
    ++processed;
    if (r.mrz_line2.text[0] != '\0') ++mrz_read;
  }
  int processed = 0;
  int mrz_read = 0;
};

struct Spread {
  Spread() {
    psp_test::ResetPage();
    std::map<std::string, std::string> members;
    for (const auto& f : drawn.Use()) members[f.first.substr(4)] = f.second;
    const std::string zip = zv_test::BuildZip(members);
    engine.ConfigureFromZip(zip.data(), static_cast<int>(zip.size()));
  }
  void Snapshot() {
    const RaxImg image = drawn.Image();
    engine.ProcessSnapshot(image.pScan0, image.width, image.height, image.stride, 1, 0, nullptr);
  }
  psp_test::DrawnSpread drawn;
  PassportEngine engine{psp_test::MrzYear};
  Quiet quiet;
};

void Run(benchmark::State& state, bool first_frame, bool one_thread) {
  Spread spread;
  tbb::task_arena arena(one_thread ? 1 : tbb::task_arena::automatic);
  arena.execute([&] {
    spread.engine.InitSession(&spread.quiet);
    for (auto _ : state) {
      if (first_frame) {
        state.PauseTiming();
        spread.engine.TerminateSession();
        spread.engine.InitSession(&spread.quiet);
        state.ResumeTiming();
      }
      spread.Snapshot();
    }
  });
  state.counters["mrz read"] = spread.quiet.processed > 0
                                   ? static_cast<double>(spread.quiet.mrz_read) /
                                         spread.quiet.processed
                                   : 0.0;
}

void BM_PassportFirstFrame(benchmark::State& s) { Run(s, true, false); }
void BM_PassportSteadyState(benchmark::State& s) { Run(s, false, false); }
void BM_PassportFirstFrameOneThread(benchmark::State& s) { Run(s, true, true); }
void BM_PassportSteadyStateOneThread(benchmark::State& s) { Run(s, false, true); }

BENCHMARK(BM_PassportFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassportSteadyState)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassportFirstFrameOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassportSteadyStateOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
