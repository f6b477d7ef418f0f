// One card frame through IndentCardSession::ProcessImageWithRoi: a 1280 x
// 720 picture of a rendered printed card, all six reading and correction
// flags on, the stream carried over from frame to frame as in a session.
// The baseline runs the same frames inside a task arena of one thread, so
// the ratio shows what the parallel character reading gains.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cardreader/indent_card_session.h"
#include "foundation/rax_err.h"
#include "tests/cardreader/card_bundle.h"

namespace {

using card_test::TextItem;

vl::utils::SimpleImage Frame() {
  const std::vector<TextItem> items =
      card_test::CardLines("4012 8888 8888 1881", "  12/25", "IVAN PETROV");
  const vl::quad2<double> quad(vl::pnt2<double>(200, 80), vl::pnt2<double>(1070, 95),
                               vl::pnt2<double>(1060, 640), vl::pnt2<double>(205, 630));
  return card_test::PlaceCard(card_test::RenderFlatCard(items), quad, 1280, 720);
}

struct Reader {
  Reader() : picture(Frame()) {
    const card_test::MemoryBundle bundle;
    if (session.ConfigureFromFilePath(bundle.path) != NO_ERRORS)
      throw std::runtime_error("the bench bundle did not configure");
    settings.recog_number = settings.recog_expiry_date = settings.recog_name = true;
    settings.postprocess_number = settings.postprocess_expiry_date = true;
    settings.postprocess_name = true;
  }
  void Run(benchmark::State& state) {
    vl::cardreader::CardResult result;
    const int rc = session.ProcessImageWithRoi(*picture.Get(), settings, result,
                                               vl::rect2<int>(0, 0, 1280, 720));
    if (rc != NO_ERRORS) state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(result.accepted);
  }
  vl::cardreader::IndentCardSession session;
  vl::cardreader::CardSettings settings;
  vl::utils::SimpleImage picture;
};

void BM_CardFrame(benchmark::State& state) {
  Reader reader;
  for (auto _ : state) reader.Run(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * 1280 * 720);
}
BENCHMARK(BM_CardFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CardFrameOneThread(benchmark::State& state) {
  Reader reader;
  tbb::task_arena one(1);
  for (auto _ : state) one.execute([&] { reader.Run(state); });
  state.SetBytesProcessed(int64_t(state.iterations()) * 1280 * 720);
}
BENCHMARK(BM_CardFrameOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
