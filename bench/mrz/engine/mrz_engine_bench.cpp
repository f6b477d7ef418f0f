// A whole MRZ read through MrzEngine::Process, on one core, with the test
// font's model and the full MRZ post-processing of the engine tests:
//   - Frame/Finder: the 1920 x 1080 frame, region the whole frame, zone
//     finder on (with the fixture's detector settings the drawn zone is not
//     boxed tightly enough to read, so this times the detector and one
//     rejected attempt);
//   - Frame/Region: the same frame, region the zone, a full read;
//   - ZoneCrop: a picture that is only the zone (grey), a full read.
// Beside them, when built with ZV_BENCH_TESSERACT, Tesseract reads the same
// grey zone crop (whitelist A-Z, 0-9, '<', one block of text); run with
// OMP_THREAD_LIMIT=1 in the environment so that it too uses one core (its
// OpenMP runtime reads the limit when it loads). One iteration is one
// picture.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <tbb/global_control.h>

#include "foundation/file_path.h"
#include "image/core/simple_image.h"
#include "mrz/engine/mrz_engine.h"
#include "tests/mrz/engine/engine_fixture.h"
#include "tests/support/memory_files.h"

#ifdef ZV_HAVE_TESSERACT
#include <tesseract/baseapi.h>
#endif

namespace {

using mrz_engine_test::Frame;

// Counts how snapshots ended, so a case that stops reading shows it.
class Counter : public StreamReporterInterface {
 public:
  void OnSnapshotRejected(const std::string&) override { ++rejected; }
  void OnResult(const MrzResult& result, bool) override {
    ++results;
    read_ok = result.GetLines() == mrz_test::kTd3;
  }
  int results = 0;
  int rejected = 0;
  bool read_ok = false;
};

struct Setup {
  tbb::global_control one_core{tbb::global_control::max_allowed_parallelism, 1};
  std::unique_ptr<MrzEngineConfig> config = LoadMrzEngineConfig(vl::utils::FilePath(
      std::make_shared<zv_test::MemoryLoader>(mrz_engine_test::EngineFiles()),
      "mrzcore_engine.json"));
  MrzEngine engine{*config, [] { return 2017; }};
  Frame frame = mrz_engine_test::DrawTd3Frame();
  // The zone alone, one channel.
  zv_test::TestImage crop = zv_test::TestImage::CopyOf([this] {
    RaxImg view = vl::utils::GetRaxImageRegionOrThrow(frame.image.img, frame.zone);
    zv_test::TestImage grey = zv_test::TestImage::Filled(TYP_UINT8, view.width, view.height, 1, 0, 0);
    for (int y = 0; y < view.height; ++y)
      for (int x = 0; x < view.width; ++x)
        grey.Set<uint8_t>(x, y, 0, view.pScan0[int64_t(y) * view.stride + 3 * x + 1]);
    return grey;
  }().img);
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void Read(benchmark::State& state, const zv_test::TestImage& picture, const vl::rect2<int>& roi,
          bool finder) {
  Setup& s = Shared();
  Counter counter;
  const MrzSessionSettings session = mrz_engine_test::Td3Session(finder);
  s.engine.InitSession(&counter, nullptr, &session);
  for (auto _ : state) s.engine.Process(mrz_engine_test::ImageOf(picture, roi));
  s.engine.TerminateSession();
  state.counters["results"] = counter.results;
  state.counters["rejected"] = counter.rejected;
  if (counter.results > 0 && !counter.read_ok) state.SkipWithError("misread");
}

void BM_MrzEngine_Frame_Finder(benchmark::State& state) {
  Setup& s = Shared();
  Read(state, s.frame.image,
       vl::rect2<int>(0, 0, mrz_engine_test::kFrameWidth, mrz_engine_test::kFrameHeight), true);
}
BENCHMARK(BM_MrzEngine_Frame_Finder)->Unit(benchmark::kMicrosecond);

void BM_MrzEngine_Frame_Region(benchmark::State& state) {
  Setup& s = Shared();
  Read(state, s.frame.image, s.frame.zone, false);
}
BENCHMARK(BM_MrzEngine_Frame_Region)->Unit(benchmark::kMicrosecond);

void BM_MrzEngine_ZoneCrop(benchmark::State& state) {
  Setup& s = Shared();
  Read(state, s.crop, vl::rect2<int>(0, 0, s.crop.width(), s.crop.height()), false);
}
BENCHMARK(BM_MrzEngine_ZoneCrop)->Unit(benchmark::kMicrosecond);

#ifdef ZV_HAVE_TESSERACT
void BM_Tesseract_ZoneCrop(benchmark::State& state) {
  Setup& s = Shared();
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
    state.SkipWithError("no Tesseract language data");
    return;
  }
  api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  api.SetVariable("tessedit_char_whitelist", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<");
  std::string text;
  for (auto _ : state) {
    api.SetImage(s.crop.img.pScan0, s.crop.width(), s.crop.height(), 1, s.crop.img.stride);
    char* out = api.GetUTF8Text();
    text = out != nullptr ? out : "";
    delete[] out;
  }
  api.End();
  state.SetLabel(text.substr(0, text.find('\n')));
}
BENCHMARK(BM_Tesseract_ZoneCrop)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
