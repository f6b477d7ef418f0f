// One ProcessSnapshot per 1920 x 1080 frame of a 600 x 380 card found by the
// "dummy" finder: the card's picture zone through the image retriever and
// the warped template picture. Cases: the first frame after Reset, the
// steady state, and the plain baseline of the same pixel work (warp both
// pictures with ProjectiveTransformImage and grey them).
//
// Text fields are not part of it: reading them needs a trained set of
// segmentators and recognisers, which the data recogniser's own benchmarks
// time.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "docrec/recognizer_engine.h"
#include "foundation/file_path.h"
#include "image/resample/resample.h"
#include "image/warp/warp.h"

namespace {

using zorvek_internal::RecognizerSessionSettings;
using zorvek_internal::ZorvekRecognizerEngine;

class MapLoader : public vl::utils::AbstractFileLoader {
 public:
  explicit MapLoader(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::string GetTextFileContent(const std::string& path) const override { return files_.at(path); }
  std::string GetBinaryFileContent(const std::string& path) const override {
    return files_.at(path);
  }

 private:
  std::map<std::string, std::string> files_;
};

// The card sits at (0.2, 0.15)-(0.8, 0.85) of the frame, slightly skewed.
const double kQuad[4][2] = {{0.20, 0.15}, {0.80, 0.16}, {0.79, 0.85}, {0.21, 0.84}};

std::unique_ptr<ZorvekRecognizerEngine> MakeEngine() {
  std::string quad;
  for (int i = 0; i < 4; ++i)
    quad += std::string(i ? ", " : "") + "[" + std::to_string(kQuad[i][0]) + ", " +
            std::to_string(kQuad[i][1]) + "]";
  std::map<std::string, std::string> files{
      {"cfg/zorvek.json", R"({"documents": "docs.json", "tplfinder": "finder.json",
          "image_retriever": {"photo_detector": "photo/settings.json"}})"},
      {"cfg/docs.json", R"({"card": {"templates": {"card_front": {"size": [600, 380], "zones": {
          "photo_zone": {"workflow": "image_retriever", "rect": [400, 60, 170, 220],
                         "fields": {"portrait": {"type": "image"}}}}}}}})"},
      {"cfg/finder.json", R"({"type": "dummy", "settings": {"set_type": true,
          "doc_type": "card_front", "set_quad": true, "doc_quad": [)" + quad + "]}}"},
      {"cfg/photo/settings.json",
       R"({"settings": {"min_scale": 1.0, "max_scale": 1.0, "step_scale": 0.5, "step_x": 2,
           "step_y": 2, "min_cluster_size": 0, "min_only_cluster_size": 0, "n_skip_frames": 0},
           "scale": {"width_scale": 1.5, "height_scale": 1.25}, "detector": "face.txt"})"},
      {"cfg/photo/face.txt",
       "VJDetector cascade w 10 h 14 stages 1\nstage weak 1\n"
       "weak values 5 rects 1  -1 -1 -1 1 1  2 2 6 10 1\n"},
  };
  return std::make_unique<ZorvekRecognizerEngine>(
      vl::utils::FilePath(std::make_shared<MapLoader>(std::move(files)), "cfg/zorvek.json"));
}

struct Frame {
  Frame() {
    NewRaxImagePrototype(&img, 1920, 1080, 3, TYP_UINT8);
    std::mt19937 random(5);
    for (int y = 0; y < img.height; ++y) {
      uint8_t* row = img.pScan0 + static_cast<int64_t>(y) * img.stride;
      for (int x = 0; x < img.width * 3; ++x) row[x] = static_cast<uint8_t>(random() >> 24);
    }
  }
  ~Frame() { FreeRaxImage(&img); }
  RaxImg img = RaxImg();
};

RecognizerSessionSettings Settings(const ZorvekRecognizerEngine& engine) {
  RecognizerSessionSettings settings = engine.GetDefaultSettings();
  settings.options["extractTemplateImages"] = "true";
  return settings;
}

void BM_SnapshotAfterReset(benchmark::State& state) {
  const auto engine = MakeEngine();
  const Frame frame;
  auto session = engine->CreateSession(Settings(*engine), nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    session->Reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(session->ProcessSnapshot(&frame.img, {0, 0, 1920, 1080}));
  }
}
BENCHMARK(BM_SnapshotAfterReset)->Unit(benchmark::kMillisecond);

void BM_SnapshotSteadyState(benchmark::State& state) {
  const auto engine = MakeEngine();
  const Frame frame;
  auto session = engine->CreateSession(Settings(*engine), nullptr);
  session->ProcessSnapshot(&frame.img, {0, 0, 1920, 1080});
  for (auto _ : state)
    benchmark::DoNotOptimize(session->ProcessSnapshot(&frame.img, {0, 0, 1920, 1080}));
}
BENCHMARK(BM_SnapshotSteadyState)->Unit(benchmark::kMillisecond);

// The same pictures cut by hand: the template frame and the photo zone
// warped straight from the frame, then greyed.
void BM_PlainWarpBaseline(benchmark::State& state) {
  const Frame frame;
  std::vector<vl::pnt2<double>> from = {{0, 0}, {600, 0}, {600, 380}, {0, 380}};
  std::vector<vl::pnt2<double>> to;
  for (const auto& c : kQuad) to.push_back({c[0] * 1920, c[1] * 1080});
  const vl::geo::ProjectiveTransform card(from, to);
  vl::geo::ProjectiveTransform zone = card;
  // The zone's own frame starts at (400, 60) of the card.
  const double shift[9] = {1, 0, 400, 0, 1, 60, 0, 0, 1};
  const vl::geo::ProjectiveTransform move(shift);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += card.coeffs[r * 3 + k] * move.coeffs[k * 3 + c];
      zone.coeffs[r * 3 + c] = sum;
    }
  const uint8_t white[3] = {255, 255, 255};
  for (auto _ : state) {
    RaxImg full = RaxImg(), photo = RaxImg(), grey_full = RaxImg(), grey_photo = RaxImg();
    NewRaxImagePrototype(&full, 600, 380, 3, TYP_UINT8);
    NewRaxImagePrototype(&photo, 170, 220, 3, TYP_UINT8);
    NewRaxImagePrototype(&grey_full, 600, 380, 1, TYP_UINT8);
    NewRaxImagePrototype(&grey_photo, 170, 220, 1, TYP_UINT8);
    ProjectiveTransformImage(&full, &frame.img, card.coeffs, white, QO_SUBPIXEL);
    ProjectiveTransformImage(&photo, &frame.img, zone.coeffs, white, QO_SUBPIXEL);
    ReduceImageChannels(&grey_full, &full, OP_AVE);
    ReduceImageChannels(&grey_photo, &photo, OP_AVE);
    benchmark::DoNotOptimize(grey_photo.pScan0);
    for (RaxImg* img : {&full, &photo, &grey_full, &grey_photo}) FreeRaxImage(img);
  }
}
BENCHMARK(BM_PlainWarpBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
