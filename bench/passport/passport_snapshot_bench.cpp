// One snapshot of the synthetic page-3 spread through PassportEngine, in ms
// per frame: the first frame of a session and the steady state. The plain
// baseline runs the same stages one after the other on one thread (an arena
// of one slot, where the snapshot's tasks run in turn).
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <string>

#include "passport/passport_engine.h"
#include "tests/passport/passport_fixture.h"

namespace {

struct Quiet : PassportResultReporterInterface {
  void SnapshotProcessed(const PassportResult&, bool, bool) override { ++processed; }
  int processed = 0;
};

struct Spread {
  Spread() : zone(psp_test::DrawM3zZone()) {
    psp_test::ResetPage();
    segm_test::Scripts()["psp_spread_ocr"] = [](const RaxImg*) { return segm_test::Read('?'); };
    std::map<std::string, std::string> members;
    for (const auto& f : psp_test::PassportFiles({psp_test::SpreadMatcherJson(0.9, "page3")}))
      members[f.first.substr(4)] = f.second;
    const std::string zip = zv_test::BuildZip(members);
    engine.ConfigureFromZip(zip.data(), static_cast<int>(zip.size()));
  }
  void Snapshot() {
    engine.ProcessSnapshot(zone.img.pScan0, zone.width(), zone.height(), zone.img.stride, 1, 0,
                           nullptr);
  }
  PassportEngine engine{psp_test::MrzYear};
  zv_test::TestImage zone;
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
