// The drawn TD3 frame of the engine tests in Debian's OCR-B font (fonts-ocr-b)
// instead of the 5 x 7 test font: each character's ink is stretched over the
// same 20 x 28 box, and the recogniser model's templates are the font's own
// glyphs sampled pixel for pixel. Skipped when the font is not installed.
#include "mrz/engine/mrz_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/mrz/engine/engine_fixture.h"
#include "tests/support/glyph_painter.h"

namespace {

constexpr char kOcrb[] = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
constexpr int kBoxWidth = mrz_engine_test::kGlyphWidth * mrz_engine_test::kGlyphScale;    // 20
constexpr int kBoxHeight = mrz_engine_test::kGlyphHeight * mrz_engine_test::kGlyphScale;  // 28
constexpr int kGridX = 20, kGridY = 28;

// The character's box as drawn: ink over a paper of 215 (the glyph boxes'
// ground in the fixture's zone).
zv_test::Canvas Box(zv_test::GlyphPainter& painter, char c) {
  zv_test::Canvas box(kBoxWidth, kBoxHeight, 1, 215);
  painter.Draw(box, static_cast<uint8_t>(c), 0, 0, kBoxWidth, kBoxHeight);
  return box;
}

// Templates of the sampled boxes: paper dots +1, ink dots -1, the bias the
// ink count, so a class scores the grid size minus its distance to the box.
pb::Recognizer OcrbModel(zv_test::GlyphPainter& painter) {
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  fe->set_grid_size_x(kGridX);
  fe->set_grid_size_y(kGridY);
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  m.set_alphabet(mrz_engine_test::kMrzAlphabet);
  const float gain = 4.0f;
  std::vector<float> weights, biases;
  for (int k = 0; k < mrz_engine_test::kMrzClasses; ++k) {
    zv_test::Canvas box = Box(painter, mrz_engine_test::kMrzAlphabet[k]);
    int ink = 0;
    for (int gy = 0; gy < kGridY; ++gy)
      for (int gx = 0; gx < kGridX; ++gx) {
        const int x = (2 * gx + 1) * kBoxWidth / (2 * kGridX);
        const int y = (2 * gy + 1) * kBoxHeight / (2 * kGridY);
        const bool is_ink = box.At(x, y, 0) < 128;
        ink += is_ink;
        weights.push_back(gain * (is_ink ? -1.0f : 1.0f));
      }
    biases.push_back(gain * static_cast<float>(ink));
  }
  *m.add_layers() = charrec_test::FullyConnected("templates", mrz_engine_test::kMrzClasses,
                                                 kGridX * kGridY, weights, biases);
  *m.add_layers() = charrec_test::Neuron("softmax", /*softmax=*/8);
  return m;
}

TEST(MrzEngineOcrB, ReadsTheSpecimenDrawnInOcrB) {
  if (!std::ifstream(kOcrb).good()) GTEST_SKIP() << "fonts-ocr-b is not installed";
  zv_test::GlyphPainter painter(kOcrb);

  // The fixture's frame with its zone ground but no glyphs; then every
  // glyph box receives its OCR-B character.
  std::vector<std::string> blanks(2, std::string(44, ' '));
  mrz_engine_test::Frame frame = mrz_engine_test::DrawTd3Frame(blanks);
  for (size_t l = 0; l < 2; ++l)
    for (size_t i = 0; i < 44; ++i) {
      const vl::rect2<int>& g = frame.glyphs[l][i];
      zv_test::Canvas box = Box(painter, mrz_test::kTd3[l][i]);
      for (int y = 0; y < kBoxHeight; ++y)
        for (int x = 0; x < kBoxWidth; ++x)
          for (int c = 0; c < 3; ++c) frame.image.Set<uint8_t>(g.x + x, g.y + y, c, box.At(x, y, 0));
    }

  std::map<std::string, std::string> files = mrz_engine_test::EngineFiles();
  files["glyphs.pb"] = OcrbModel(painter).SerializeAsString();
  mrz_engine_test::TempFolder folder(files);
  MrzEngine engine(*LoadMrzEngineConfig(folder / "mrzcore_engine.json"), [] { return 2017; });
  mrz_engine_test::Recorder recorder;
  const MrzSessionSettings session = mrz_engine_test::Td3Session();
  engine.InitSession(&recorder, nullptr, &session);
  engine.Process(mrz_engine_test::ImageOf(frame.image, frame.zone));
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"segmentation", "rectangles", "result final"}));
  ASSERT_EQ(recorder.results.size(), 1u);
  const MrzResult& r = recorder.results[0];
  EXPECT_EQ(r.GetLines(), mrz_test::kTd3);
  EXPECT_EQ(r.GetNumber().GetText(), "L898902C3");
  EXPECT_EQ(r.GetSecondName().GetText(), "ERIKSSON");
  EXPECT_EQ(r.GetFirstName().GetText(), "ANNA MARIA");
  EXPECT_EQ(r.GetBirthDate().GetText(), "12 8 1974");
  EXPECT_TRUE(r.ComputeCompositeCheckDigit());
}

}  // namespace
