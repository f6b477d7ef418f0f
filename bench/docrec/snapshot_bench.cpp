// One ProcessSnapshot per 1920 x 1080 frame of the synthetic card (the
// "dummy" finder places it): both text lines segmented, read by the template
// model, post-processed and integrated, the face found in the photo zone and
// the template picture warped. Cases: the first frame after Reset (every
// field read), the steady state (the fields are final after two frames and
// are no longer read: finder, warps, photo and template picture only), and
// the plain baseline of the same work done by hand (warp
// both zones with ProjectiveTransformImage, grey them, cut the known field
// boxes and classify each character box with the same model).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "docrec/recognizer_engine.h"
#include "image/resample/resample.h"
#include "image/warp/warp.h"
#include "ocr/ocr_engine.h"
#include "tests/docrec/synthetic_document.h"

namespace {

using zorvek_internal::RecognitionResult;
using zorvek_internal::ZorvekRecognizerEngine;

std::unique_ptr<ZorvekRecognizerEngine> MakeEngine() {
  return std::make_unique<ZorvekRecognizerEngine>(synthetic_doc::EnginePath());
}

// A read that is not the card's would time the wrong work.
void CheckRead(const RecognitionResult& r, benchmark::State& state) {
  if (!r.HasStringField("number") ||
      r.GetStringField("number").value.ToUtf8() != synthetic_doc::kNumberText ||
      !r.HasImageField("photo"))
    state.SkipWithError("the synthetic card was not read");
}

void BM_SnapshotAfterReset(benchmark::State& state) {
  const auto engine = MakeEngine();
  const zv_test::TestImage frame = synthetic_doc::FrameImage();
  auto session = engine->CreateSession(synthetic_doc::Settings(engine->GetDefaultSettings()), nullptr);
  CheckRead(session->ProcessSnapshot(&frame.img, synthetic_doc::kRoi), state);
  for (auto _ : state) {
    state.PauseTiming();
    session->Reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(session->ProcessSnapshot(&frame.img, synthetic_doc::kRoi));
  }
}
BENCHMARK(BM_SnapshotAfterReset)->Unit(benchmark::kMillisecond);

void BM_SnapshotSteadyState(benchmark::State& state) {
  const auto engine = MakeEngine();
  const zv_test::TestImage frame = synthetic_doc::FrameImage();
  auto session = engine->CreateSession(synthetic_doc::Settings(engine->GetDefaultSettings()), nullptr);
  session->ProcessSnapshot(&frame.img, synthetic_doc::kRoi);
  CheckRead(session->ProcessSnapshot(&frame.img, synthetic_doc::kRoi), state);
  for (auto _ : state)
    benchmark::DoNotOptimize(session->ProcessSnapshot(&frame.img, synthetic_doc::kRoi));
}
BENCHMARK(BM_SnapshotSteadyState)->Unit(benchmark::kMillisecond);

// The homography that shows the card box `zone` (card pixels) from the
// frame: the card's own one moved to the zone's origin.
vl::geo::ProjectiveTransform ZoneTransform(const vl::rect2<int>& zone) {
  const vl::geo::ProjectiveTransform card(synthetic_doc::CardQuad(), synthetic_doc::kCardWidth,
                                          synthetic_doc::kCardHeight, 0, 0);
  const double shift[9] = {1, 0, double(zone.x), 0, 1, double(zone.y), 0, 0, 1};
  vl::geo::ProjectiveTransform out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += card.coeffs[r * 3 + k] * shift[k * 3 + c];
      out.coeffs[r * 3 + c] = sum;
    }
  return out;
}

struct Picture {
  Picture(int width, int height, int channels) {
    if (NewRaxImagePrototype(&img, width, height, channels, TYP_UINT8) != NO_ERRORS)
      throw std::runtime_error("no picture");
  }
  ~Picture() { FreeRaxImage(&img); }
  RaxImg img = RaxImg();
};

void BM_PlainWarpAndReadBaseline(benchmark::State& state) {
  const zv_test::TestImage frame = synthetic_doc::FrameImage();
  const zv_test::Json settings(R"({"recognizer_path": "glyphs.pb"})");
  const vl::ocr::OcrEngineRaxRectxt model(
      settings.Root(), zv_test::Files(synthetic_doc::EngineFiles(), "cfg"));
  const vl::rect2<int> data = synthetic_doc::kDataZone, photo = synthetic_doc::kPhotoZone;
  const vl::geo::ProjectiveTransform to_data = ZoneTransform(data), to_photo = ZoneTransform(photo);
  struct Line {
    vl::rect2<int> box;
    int count;
  };
  const Line lines[] = {{synthetic_doc::kNumberBox, int(sizeof synthetic_doc::kNumber) - 1},
                        {synthetic_doc::kNameBox, int(sizeof synthetic_doc::kName) - 1}};
  const uint8_t white[3] = {255, 255, 255};
  std::string read;
  for (auto _ : state) {
    Picture data_rgb(data.width, data.height, 3), photo_rgb(photo.width, photo.height, 3);
    Picture data_grey(data.width, data.height, 1), photo_grey(photo.width, photo.height, 1);
    ProjectiveTransformImage(&data_rgb.img, &frame.img, to_data.coeffs, white, QO_SUBPIXEL);
    ProjectiveTransformImage(&photo_rgb.img, &frame.img, to_photo.coeffs, white, QO_SUBPIXEL);
    ReduceImageChannels(&data_grey.img, &data_rgb.img, OP_AVE);
    ReduceImageChannels(&photo_grey.img, &photo_rgb.img, OP_AVE);
    read.clear();
    for (const Line& line : lines)
      for (int i = 0; i < line.count; ++i) {
        RaxImg glyph = RaxImg();
        GetRaxImageRegion(&glyph, &data_grey.img, line.box.x - data.x + i * synthetic_doc::kPitch,
                          line.box.y - data.y, 5 * synthetic_doc::kScale, line.box.height);
        const vl::ocr::OcrCell cell = model.RecognizeCell(&glyph).SortedCopy();
        read += cell.variants.empty() ? '?' : char(cell.variants[0].code);
      }
    benchmark::DoNotOptimize(photo_grey.img.pScan0);
    benchmark::DoNotOptimize(read.data());
  }
  if (read != std::string(synthetic_doc::kNumber) + synthetic_doc::kName)
    state.SkipWithError(("the baseline read " + read).c_str());
}
BENCHMARK(BM_PlainWarpAndReadBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
