// Reading a synthetic TD3 zone (2 lines of 44 characters of the test font,
// 20 x 28 pixels each) with the glyph model: the zone reader serially and
// in parallel, and beside it the plain loop over the same rectangles in one
// recognition session bound once to the whole zone. One iteration is one
// zone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "charrec/rax_char_recog.h"
#include "image/warp/image_utils.h"
#include "mrz/engine/zone_line_recognition.h"
#include "tests/mrz/engine/mrz_engine_fixtures.h"

namespace {

using Rect = vl::rect2<int>;

const char* const kTd3[] = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                            "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};

struct ZoneFixture {
  RaxImg image{};
  std::vector<std::vector<Rect>> lines;
  std::vector<std::vector<double>> weights;
  MRZCORE::ScopedRecognizerHandle handles[2];
  MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();

  ZoneFixture() {
    NewRaxImagePrototype(&image, 44 * 22 + 20, 2 * 40 + 10, 1, TYP_UINT8);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        image.pScan0[int64_t(y) * image.stride + x] = mrz_engine_test::kPaper;
    for (int l = 0; l < 2; ++l) {
      lines.push_back(mrz_engine_test::DrawText(image, kTd3[l], 10, 6 + 40 * l, 4, 22));
      weights.emplace_back(lines.back().size(), 1.0);
    }
    const std::string model = mrz_engine_test::GlyphModel().SerializeAsString();
    RaxCharRecogCreateFromProtobuf(handles[0].get(), model.data(), int32_t(model.size()));
  }
  ~ZoneFixture() { FreeRaxImage(&image); }
};

void ReadZone(benchmark::State& state, bool parallel) {
  ZoneFixture zone;
  std::vector<std::vector<RaxOcrCell>> cells;
  for (auto _ : state) {
    const RaxErr rc = MRZCORE::RecognizeZoneLines(&zone.image, zone.lines, zone.weights, cells,
                                                  zone.handles, zone.settings, parallel);
    if (rc != NO_ERRORS) state.SkipWithError("reading failed");
    benchmark::DoNotOptimize(cells.data());
  }
  for (std::vector<RaxOcrCell>& line : cells) RaxOcrCellsGuard free_line(line);
}

void BM_RecognizeZoneLinesSerial(benchmark::State& state) { ReadZone(state, false); }
BENCHMARK(BM_RecognizeZoneLinesSerial)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RecognizeZoneLinesParallel(benchmark::State& state) { ReadZone(state, true); }
BENCHMARK(BM_RecognizeZoneLinesParallel)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: the zone converted to real once, bound once, and every
// rectangle recognised in turn in one session.
void BM_OneSessionRecognizeRect(benchmark::State& state) {
  ZoneFixture zone;
  MRZCORE::ScopedRecognizerSessionHandle session;
  RaxCharRecogCreateSession(zone.handles[0], session.get());
  const int32_t classes = RaxCharRecogSessionGetClassCount(session);
  std::vector<RaxOcrCell> cells(88, RaxOcrCell{});
  for (RaxOcrCell& cell : cells) AllocRaxOcrCell(&cell, classes);
  for (auto _ : state) {
    RaxImg real{};
    vl::utils::ConvertImageToFloat(&real, &zone.image);
    RaxCharRecogSessionBindImage(session, &real);
    size_t k = 0;
    for (size_t l = 0; l < zone.lines.size(); ++l)
      for (size_t i = 0; i < zone.lines[l].size(); ++i) {
        const Rect& r = zone.lines[l][i];
        if (RaxCharRecogSessionRecognizeRect(&cells[k++], RaxRect{r.x, r.y, r.width, r.height},
                                             session, zone.weights[l][i]) != NO_ERRORS)
          state.SkipWithError("reading failed");
      }
    FreeRaxImage(&real);
    benchmark::DoNotOptimize(cells.data());
  }
  RaxOcrCellsGuard free_cells(cells);
}
BENCHMARK(BM_OneSessionRecognizeRect)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
