// A whole MRZ read of each sample picture with the shipped bundle: a fresh
// session with every MRZ type and the zone finder, the whole upright picture
// as region, as the program reads a picture. Beside it, when built with
// ZV_BENCH_TESSERACT, Tesseract reads the MRZ crop of the same picture (the
// box of the characters the engine found, with a margin of one character)
// with a whitelist of the 37 MRZ characters. The label gives the reading.
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/file_path.h"
#include "image/core/rax_image.h"
#include "image/io/image_file.h"
#include "mrz/engine/mrz_engine.h"
#include "mrz/mrz_session_settings.h"

#ifdef ZV_HAVE_TESSERACT
#include <tesseract/baseapi.h>
#endif

namespace {

// The benchmarks' argument runs from 0 to 3 through DenseRange and indexes this array, so the
// range must stay in step with the number of names.
const char* const kSamples[] = {"td3_passport.png", "td2_identity_card.png",
                                "td1_identity_card.png", "td3_passport_photo.jpg"};

// Collects what the engine reports during one session: the character boxes grouped by line, and
// the read lines joined with "|", so that two lines "AB" and "CD" become "AB|CD".
class Reporter : public StreamReporterInterface {
 public:
  void OnResultRectangles(const std::vector<std::vector<vl::rect2<int>>>& lines) override {
    rects = lines;
  }
  void OnResult(const MrzResult& result, bool) override {
    // Cleared first because one reporter serves every iteration; the text then holds only the last
    // result.
    text.clear();
    for (const std::string& line : result.GetLines()) text += (text.empty() ? "" : "|") + line;
  }
  std::vector<std::vector<vl::rect2<int>>> rects;
  std::string text;
};

struct Setup {
  std::unique_ptr<MrzEngine> engine;
  MrzSessionSettings settings;
  std::vector<RaxImg> pictures;

  Setup() {
    // The bundle file is an archive holding a second archive, "mrzcore.zip", and the engine's
    // configuration is parsed from that inner buffer.
    std::ifstream in(ZV_MRZ_BUNDLE_PATH, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string outer = bytes.str();
    const vl::utils::ZipFileLoader archive(outer.data(), outer.size(), std::string());
    auto config = LoadMrzEngineConfigFromZipBuffer(archive.GetBinaryFileContent("mrzcore.zip"));
    engine.reset(new MrzEngine(*config));
    const bool on = true;
    settings.SetRoiFinderEnabled(on);
    settings.SetMrpEnabled(on);
    settings.SetTd1Enabled(on);
    settings.SetTd2Enabled(on);
    for (const char* name : kSamples) {
      // Starts zero-initialised; the benchmarks treat a picture whose pScan0 is still null as a
      // missing sample and skip it.
      RaxImg img{};
      vl::utils::LoadImage(&img, (std::string(ZV_SAMPLES_DIR) + "/" + name).c_str());
      pictures.push_back(img);
    }
  }
  ~Setup() {
    // Runs at static destruction, once, after every benchmark has used the pictures.
    for (RaxImg& img : pictures) FreeRaxImage(&img);
  }

  // The session is opened and closed around each picture, so every timed read includes session
  // setup and teardown as well as processing.
  void Read(const RaxImg& img, Reporter& reporter) {
    engine->InitSession(&reporter, nullptr, &settings);
    engine->Process(
        MrzImage::Whole(img.pScan0, img.width, img.height, img.stride, img.channels));
    engine->TerminateSession();
  }
};

// A function-local static: the bundle and samples load on the first benchmark that needs them and
// are shared by every later benchmark and argument.
Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_MrzBundle_WholeRead(benchmark::State& state) {
  Setup& s = Shared();
  const RaxImg& img = s.pictures[static_cast<size_t>(state.range(0))];
  if (img.pScan0 == nullptr) {
    state.SkipWithError("sample not found");
    return;
  }
  Reporter reporter;
  for (auto _ : state) s.Read(img, reporter);
  // Set after the loop, so the label shows the reading of the final iteration.
  state.SetLabel(std::string(kSamples[state.range(0)]) + " " + reporter.text);
}
BENCHMARK(BM_MrzBundle_WholeRead)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_TESSERACT
void BM_Tesseract_MrzCrop(benchmark::State& state) {
  Setup& s = Shared();
  const RaxImg& img = s.pictures[static_cast<size_t>(state.range(0))];
  Reporter reporter;
  // One untimed read, only to learn where the engine found the characters.
  if (img.pScan0 != nullptr) s.Read(img, reporter);
  if (reporter.rects.empty()) {
    state.SkipWithError("the engine found no zone to crop");
    return;
  }
  // The box of all character boxes starts inverted (x0 at the width, x1 at 0), so the first box
  // sets it. Pitch is the widest character; with characters spanning x 100 to 900 and the widest
  // 20 wide, the crop runs from 80 to 920, clamped to the picture.
  int x0 = img.width, y0 = img.height, x1 = 0, y1 = 0, pitch = 0;
  for (const auto& line : reporter.rects)
    for (const auto& r : line) {
      x0 = std::min(x0, r.x);
      y0 = std::min(y0, r.y);
      x1 = std::max(x1, r.x + r.width);
      y1 = std::max(y1, r.y + r.height);
      pitch = std::max(pitch, r.width);
    }
  x0 = std::max(0, x0 - pitch);
  y0 = std::max(0, y0 - pitch);
  x1 = std::min(img.width, x1 + pitch);
  y1 = std::min(img.height, y1 + pitch);
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
    state.SkipWithError("no Tesseract language data");
    return;
  }
  api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  api.SetVariable("tessedit_char_whitelist", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<");
  // Points at the crop's top-left pixel; passing the full picture's stride to SetImage lets
  // Tesseract walk the crop's rows inside the original buffer without a copy.
  const uint8_t* origin = img.pScan0 + static_cast<int64_t>(y0) * img.stride + x0 * img.channels;
  std::string text;
  for (auto _ : state) {
    // Set on every iteration so each pass recognises the crop afresh.
    api.SetImage(origin, x1 - x0, y1 - y0, img.channels, img.stride);
    char* out = api.GetUTF8Text();
    text = out != nullptr ? out : "";
    delete[] out;
  }
  api.End();
  // Newlines become "|" so the label reads like the engine's joined lines.
  std::replace(text.begin(), text.end(), '\n', '|');
  state.SetLabel(std::string(kSamples[state.range(0)]) + " " + text);
}
BENCHMARK(BM_Tesseract_MrzCrop)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
