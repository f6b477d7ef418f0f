/*
 * Checks the OCR engines against a model built in memory. A protobuf recognizer with a 2 x 2
 * grey-value grid, one dense layer and a softmax is serialised, placed in in-memory files and
 * loaded by OcrEngineRaxRectxt through recognizer_path, taken relative to a base folder. Reference
 * recomputes the expected per-code confidences and pre-final scores in double precision, so most
 * checks allow a tolerance, while ExpectSame demands identical bits where both sides come from the
 * same engine. The tests cover enlargement of small cells, the choice of contrast stretch,
 * concurrent calls on one const engine, the error message of each stage, creation by type through
 * the registry, and the pooling done by OcrEngineSequence over a registered fixed-answer engine.
 */
#include "ocr/ocr_engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "charrec/recognizer.pb.h"
#include "image/stats/statistics.h"
#include "image/pixel/pixel.h"
#include "tests/support/memory_files.h"
#include "ocr/auto_contrast.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using vl::ocr::CreateOcrEngine;
using vl::ocr::CreateOcrEngineFromFile;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrEngine;
using vl::ocr::OcrEngineRaxRectxt;
using vl::ocr::OcrEngineSequence;
using vl::utils::FilePath;
using zv_test::TestImage;

using Layer = pb::Recognizer_NeuralNetworkLayer;
using Matrix = std::vector<std::vector<double>>;

// ---------------------------------------------------------------------------
// A tiny model: grey values on a 2 x 2 grid without smoothing (features: the
// top-left, top-right, bottom-left and bottom-right quarter), one fully
// connected layer of one output per alphabet unit, and a softmax.

const Matrix kWeights = {{2.0, -1.0, 0.5, 1.0}, {-1.0, 2.0, 1.0, 0.5}, {0.5, 0.5, -2.0, 3.0}};
// Row j of kWeights together with kBiases[j] gives the dense output of class j from the four
// quarter features.
const std::vector<double> kBiases = {0.5, 0.25, 1.0};

// The width is the number of inputs per output and the height the number of outputs. Weights go in
// row by row, narrowed to float, whereas Reference works in double.
Layer Dense(const std::string& name, const Matrix& w, const std::vector<double>& b) {
  Layer l;
  l.set_name(name);
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  // An empty matrix still gets a width of 4, the feature count.
  l.mutable_weights_shape()->set_width(w.empty() ? 4 : static_cast<int>(w[0].size()));
  l.mutable_weights_shape()->set_height(static_cast<int>(w.size()));
  for (const auto& row : w)
    for (double v : row) l.add_weights(static_cast<float>(v));
  for (double v : b) l.add_biases(static_cast<float>(v));
  return l;
}

// This layer has no weights and only applies softmax to the previous layer's outputs.
Layer Softmax() {
  Layer l;
  l.set_name("softmax");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_NEURON);
  l.set_activation(pb::Recognizer_NeuralNetworkLayer_Activation_ACTIVATION_SOFTMAX);
  return l;
}

// Zero presmoothing and a 2 x 2 grid leave one feature per image quarter. Callers can swap the
// feature type to reach the block-feature error.
pb::Recognizer Model(const std::string& alphabet, std::vector<Layer> layers,
                     pb::Recognizer_FeatureExtractor_Type features =
                         pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV) {
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(features);
  fe->set_grid_size_x(2);
  fe->set_grid_size_y(2);
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  m.set_alphabet(alphabet);
  for (const Layer& l : layers) *m.add_layers() = l;
  return m;
}

// Three classes: the usual model of these tests.
std::string TinyModel(const std::string& alphabet = "XYZ") {
  // The model is returned as serialised bytes because the engine reads it from a file.
  return Model(alphabet, {Dense("dense", kWeights, kBiases), Softmax()}).SerializeAsString();
}

// What the engine should answer for features f: per class slot (first
// appearance in the alphabet), the largest softmax output and the largest
// dense output of its classes, each raised from 0 as the recogniser fills
// its cells; slots of code 0 left out.
std::vector<OcrCellVariant> Reference(const std::string& alphabet, const std::vector<double>& f) {
  // Worked example for quarters {0, 255, 128, 64}: f is about {0, 1, 0.502, 0.251}, z is about
  // {0.002, 2.877, 1.249} and the softmax is about {0.045, 0.798, 0.157}, so Y leads.
  std::vector<double> z(kWeights.size());
  double zmax = -1e300;
  for (size_t j = 0; j < z.size(); ++j) {
    z[j] = kBiases[j];
    for (size_t k = 0; k < f.size(); ++k) z[j] += kWeights[j][k] * f[k];
    zmax = std::max(zmax, z[j]);
  }
  // Subtracting zmax before exp keeps large scores from overflowing and leaves the softmax
  // unchanged.
  double sum = 0;
  for (double v : z) sum += std::exp(v - zmax);
  std::vector<uint16_t> codes;
  std::vector<OcrCellVariant> slots;
  for (size_t j = 0; j < alphabet.size(); ++j) {
    // Passing through uint8_t makes bytes above 127 give codes 128 to 255 rather than
    // sign-extended values.
    const uint16_t code = static_cast<uint8_t>(alphabet[j]);
    // The linear search keeps the slots in order of first appearance.
    size_t s = 0;
    while (s < codes.size() && codes[s] != code) ++s;
    if (s == codes.size()) {
      codes.push_back(code);
      slots.push_back(OcrCellVariant{code, 0.0, 0.0});
    }
    // Slots start at 0 and take the maximum, so a code shared by several classes reports its best
    // class.
    slots[s].confidence = std::max(slots[s].confidence, std::exp(z[j] - zmax) / sum);
    // Negative dense outputs never show. For "ZZY" with quarters {255, 0, 255, 0}, z is {3, 0.25,
    // -0.5}, so Z gets 3 and Y stays at 0.
    slots[s].prefinal = std::max(slots[s].prefinal, z[j]);
  }
  std::vector<OcrCellVariant> out;
  // Slots of code 0 are dropped after the others have taken their order.
  for (const OcrCellVariant& v : slots)
    if (v.code != 0) out.push_back(v);
  return out;
}

// The tolerances absorb the gap between the model's float weights and Reference's doubles.
void ExpectNear(const std::vector<OcrCellVariant>& actual,
                const std::vector<OcrCellVariant>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].code, expected[i].code);
    EXPECT_NEAR(actual[i].confidence, expected[i].confidence, 1e-6);
    EXPECT_NEAR(actual[i].prefinal, expected[i].prefinal, 1e-5);
  }
}

// Compares bit for bit; it is used only where both cells come from the same engine on equal
// features.
void ExpectSame(const OcrCell& actual, const OcrCell& expected) {
  EXPECT_EQ(actual.rect, expected.rect);
  ASSERT_EQ(actual.variants.size(), expected.variants.size());
  for (size_t i = 0; i < expected.variants.size(); ++i) {
    EXPECT_EQ(actual.variants[i].code, expected.variants[i].code);
    EXPECT_EQ(actual.variants[i].confidence, expected.variants[i].confidence);
    EXPECT_EQ(actual.variants[i].prefinal, expected.variants[i].prefinal);
  }
}

// A one-channel 8-bit image whose four quarters hold q[0..3] (top-left,
// top-right, bottom-left, bottom-right); rows padded so stride > width.
TestImage Quarters(int width, int height, const std::vector<uint8_t>& q) {
  // For odd sizes the bottom and right halves start at height / 2 and width / 2; in a 7-row image,
  // for example, rows 3 to 6 are the bottom half.
  TestImage t = TestImage::Filled(TYP_UINT8, width, height, 1, 5, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      t.Set<uint8_t>(x, y, 0, q[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)]);
  return t;
}

// The expected features are each quarter's grey level scaled to the range 0 to 1.
std::vector<double> Features(const std::vector<uint8_t>& q) {
  std::vector<double> f;
  for (uint8_t v : q) f.push_back(v / 255.0);
  return f;
}

// A native engine on a model file "models/model.pb" with extra settings.
OcrEngineRaxRectxt Native(const std::string& model, const std::string& extra = "",
                          const std::string& path = "model.pb") {
  // The model always sits at models/model.pb under the base "models". Another path makes the load
  // fail with the joined name, as ConfigurationErrors shows.
  Json settings("{\"recognizer_path\": \"" + path + "\"" + (extra.empty() ? "" : ", " + extra) +
                "}");
  return OcrEngineRaxRectxt(settings.Root(), Files({{"models/model.pb", model}}, "models"));
}

// ---------------------------------------------------------------------------

TEST(OcrEngineRaxRectxt, ReadsFinalAndPrefinalOutputsPerClassSlot) {
  struct Case {
    const char* name;
    std::string alphabet;
    std::vector<uint8_t> quarters;
  };
  const Case cases[] = {
      {"three classes, bright right", "XYZ", {0, 255, 128, 64}},
      {"three classes, dark", "XYZ", {10, 20, 30, 40}},
      {"a class of code 0 is left out", std::string("X\0Z", 3), {0, 255, 128, 64}},
      {"a repeated unit shares its slot", "XYX", {200, 0, 255, 30}},
      {"repeated and negative scores", "ZZY", {255, 0, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Contrast is off, so the features are the quarters' raw grey values.
    const OcrEngineRaxRectxt engine = Native(TinyModel(c.alphabet), "\"autocontrast\": false");
    const TestImage image = Quarters(4, 4, c.quarters);
    const OcrCell cell = engine.RecognizeCell(&image.img);
    // The returned rectangle covers the whole cell at the origin.
    EXPECT_EQ(cell.rect, vl::rect2<int>(0, 0, 4, 4));
    ExpectNear(cell.variants, Reference(c.alphabet, Features(c.quarters)));
  }
}

// The factor is the larger of min_width / width and min_height / height. It is applied to both
// sides and rounded, and a factor of 1 or below changes nothing.
TEST(OcrEngineRaxRectxt, EnlargesSmallCellsByOneFactor) {
  struct Case {
    const char* name;
    std::string settings;
    int width, height;
    int expected_width, expected_height;
  };
  // For example, 40 x 10 with minimums 20 x 30 gives factors 0.5 and 3, so 3, and the cell becomes
  // 120 x 30. An 8 x 2 cell with minimums 4 x 3 gives 0.5 and 1.5, so 12 x 3.
  const Case cases[] = {
      {"height decides", "\"min_width\": 20, \"min_height\": 30", 40, 10, 120, 30},
      {"width decides", "\"min_width\": 20, \"min_height\": 30", 5, 20, 20, 80},
      {"large enough", "\"min_width\": 20, \"min_height\": 30", 25, 30, 25, 30},
      {"no minimums", "\"min_width\": 0, \"min_height\": 0", 3, 2, 3, 2},
      {"negative minimums", "\"min_width\": -5, \"min_height\": -5", 3, 2, 3, 2},
      {"width only", "\"min_width\": 10", 5, 3, 10, 6},
      {"height only", "\"min_height\": 9", 4, 3, 12, 9},
      {"rounded sides", "\"min_width\": 4", 3, 7, 4, 9},  // 7 * 4/3 = 9.33
      {"the other side below its minimum", "\"min_width\": 4, \"min_height\": 3", 8, 2, 12, 3},
  };
  const std::vector<uint8_t> grey = {90, 90, 90, 90};
  const OcrEngineRaxRectxt plain = Native(TinyModel(), "\"autocontrast\": false");
  const TestImage reference_image = Quarters(4, 4, grey);
  // A uniform grey has the same quarter means at any size, so every enlarged cell must give these
  // variants exactly.
  const OcrCell uniform = plain.RecognizeCell(&reference_image.img);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OcrEngineRaxRectxt engine =
        Native(TinyModel(), "\"autocontrast\": false, " + c.settings);
    const TestImage image = Quarters(c.width, c.height, grey);
    const OcrCell cell = engine.RecognizeCell(&image.img);
    EXPECT_EQ(cell.rect, vl::rect2<int>(0, 0, c.expected_width, c.expected_height));
    // Copies the reference rectangle so that only the variants are compared, bit for bit.
    ExpectSame(OcrCell(uniform.rect, cell.variants), uniform);
  }
  // The enlarged picture is the original's, not a blank of the new size.
  const OcrEngineRaxRectxt engine =
      Native(TinyModel(), "\"autocontrast\": false, \"min_width\": 12");
  const std::vector<uint8_t> q = {0, 255, 128, 64};
  const TestImage small = Quarters(4, 4, q);
  const OcrCell cell = engine.RecognizeCell(&small.img);
  EXPECT_EQ(cell.rect, vl::rect2<int>(0, 0, 12, 12));
  ExpectNear(cell.variants, Reference("XYZ", Features(q)));
}

// Each contrast setting must read the cell exactly as an engine without
// contrast reads the image that the named stretch produces.
TEST(OcrEngineRaxRectxt, ContrastSettingsChooseTheirStretch) {
  // Pixel values spread between 40 and 189, so the three stretches give different images.
  TestImage image = TestImage::Filled(TYP_UINT8, 8, 8, 1, 3, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) image.Set<uint8_t>(x, y, 0, uint8_t(40 + (x * 37 + y * 11) % 150));

  // Each stretch is computed directly with the image library, to compare against the stretch the
  // engine picks from its settings.
  enum Stretch { kThresh, kSaturated, kFullRange };
  auto stretched = [&](Stretch s) {
    TestImage out = TestImage::Like(image);
    switch (s) {
      case kThresh:
        // Black share 0.1, white share 0.2 and stretch limit 2.0 are the values that the cases
        // below put in their settings.
        EXPECT_RAX_OK(AutoContrastImageThresh(&out.img, &image.img, 0.1, 0.2, 2.0, 3));
        break;
      case kSaturated:
        EXPECT_RAX_OK(AutoContrastImage(&out.img, &image.img, 0.1, 0.2, -1, -1));
        break;
      case kFullRange: {
        uint8_t lo = 0, hi = 0;
        EXPECT_RAX_OK(GetImageValueBounds(&lo, &hi, &image.img));
        // Maps the lowest value to 0 and the highest to 255.
        EXPECT_RAX_OK(LinTransformImage(&out.img, &image.img, 255.0 / (hi - lo),
                                        -255.0 * lo / (hi - lo)));
        break;
      }
    }
    return out;
  };
  // The reference engine has contrast off, so it reads the pre-stretched images as they are.
  const OcrEngineRaxRectxt plain = Native(TinyModel(), "\"autocontrast\": false");
  std::map<Stretch, OcrCell> expected;
  for (Stretch s : {kThresh, kSaturated, kFullRange}) {
    const TestImage t = stretched(s);
    expected[s] = plain.RecognizeCell(&t.img);
  }
  // The three stretches must differ for this test to tell them apart.
  ASSERT_NE(expected[kThresh].variants[0].confidence, expected[kSaturated].variants[0].confidence);
  ASSERT_NE(expected[kThresh].variants[0].confidence, expected[kFullRange].variants[0].confidence);
  ASSERT_NE(expected[kSaturated].variants[0].confidence,
            expected[kFullRange].variants[0].confidence);

  struct Case {
    const char* settings;
    Stretch stretch;
  };
  // Both shares plus a max_stretch choose the thresholded stretch. Both shares without one, or
  // with -1, choose the saturated stretch. Anything else, including a single share, falls back to
  // the full range.
  const Case cases[] = {
      {"\"satur_black\": 0.1, \"satur_white\": 0.2, \"max_stretch\": 2", kThresh},
      {"\"satur_black\": 0.1, \"satur_white\": 0.2", kSaturated},
      {"\"satur_black\": 0.1, \"satur_white\": 0.2, \"max_stretch\": -1", kSaturated},
      {"\"autocontrast\": true", kFullRange},
      {"\"satur_black\": 0.1, \"max_stretch\": 2", kFullRange},
      {"\"satur_white\": 0.2", kFullRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const OcrCell cell = Native(TinyModel(), c.settings).RecognizeCell(&image.img);
    ExpectSame(cell, expected[c.stretch]);
  }
}

// The default settings run the full-range stretch, as the "no pixels to bound" case shows, yet a
// uniform cell has equal bounds and is read unchanged, so its features stay 77/255.
TEST(OcrEngineRaxRectxt, UniformCellSkipsTheFullRangeStretch) {
  const std::vector<uint8_t> grey = {77, 77, 77, 77};
  const TestImage image = Quarters(4, 4, grey);
  const OcrCell stretched = Native(TinyModel()).RecognizeCell(&image.img);
  ExpectNear(stretched.variants, Reference("XYZ", Features(grey)));
}

TEST(OcrEngineRaxRectxt, ConcurrentCallsAgree) {
  // min_width 6 makes every call also enlarge the 4 x 4 images.
  const OcrEngineRaxRectxt engine = Native(TinyModel(), "\"min_width\": 6");
  const std::vector<std::vector<uint8_t>> quarters = {
      {0, 255, 128, 64}, {10, 20, 30, 40}, {255, 0, 255, 0}, {90, 30, 200, 120}};
  std::vector<TestImage> images;
  std::vector<OcrCell> expected;
  for (const auto& q : quarters) {
    images.push_back(Quarters(4, 4, q));
    // The single-thread answers of the same engine serve as the expected results.
    expected.push_back(engine.RecognizeCell(&images.back().img));
  }
  std::vector<std::vector<OcrCell>> seen(4);
  std::vector<std::thread> threads;
  // Four threads call the one const engine 40 times each, cycling through the images from
  // different offsets.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 40; ++k)
        seen[t].push_back(engine.RecognizeCell(&images[(t + k) % images.size()].img));
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 40; ++k) {
      SCOPED_TRACE(testing::Message() << "thread " << t << " call " << k);
      // Each concurrent result must equal the single-thread answer bit for bit.
      ExpectSame(seen[t][k], expected[(t + k) % images.size()]);
    }
}

// ---------------------------------------------------------------------------
// Errors

std::string CallText(const std::string& call) { return "Call of [" + call + "] from ["; }

TEST(OcrEngineRaxRectxt, ConfigurationErrors) {
  // The recognizer cannot be built from this byte string.
  const std::string garbage = "\x08\x01 not a model";
  const std::string one_layer = Model("XYZ", {Dense("dense", kWeights, kBiases)}).SerializeAsString();

  auto error = [](const std::string& model, const std::string& settings) {
    return ErrorOf([&] {
      Json json(settings);
      OcrEngineRaxRectxt(json.Root(), Files({{"models/model.pb", model}}, "models"));
    });
  };
  // recognizer_path is required and must be a string; each setting is type-checked as it is read.
  EXPECT_EQ(error(TinyModel(), "{}"), "node not a string");
  EXPECT_EQ(error(TinyModel(), "{\"recognizer_path\": 5}"), "node not a string");
  EXPECT_EQ(error(TinyModel(), "{\"recognizer_path\": \"other.pb\"}"),
            "Failed to load models/other.pb");
  EXPECT_EQ(error(TinyModel(), "{\"recognizer_path\": \"model.pb\", \"min_width\": \"4\"}"),
            "node not an int");
  EXPECT_EQ(error(TinyModel(), "{\"recognizer_path\": \"model.pb\", \"autocontrast\": 1}"),
            "node not a boolean");
  EXPECT_EQ(error(TinyModel(), "{\"recognizer_path\": \"model.pb\", \"max_stretch\": \"x\"}"),
            "node not a double");

  // The library's failure text has the form "Call of [call] from [place] failed with error STATUS.
  // Extra info: message". Only the parts without the place are checked.
  const std::string refused = error(garbage, "{\"recognizer_path\": \"model.pb\"}");
  EXPECT_EQ(refused.rfind(CallText("RaxCharRecogCreateFromProtobuf( tmp_recognizer.get(), "
                                   "recognizer_data.c_str(), recognizer_data.size())"),
                          0),
            0u)
      << refused;
  EXPECT_NE(refused.find("] failed with error BAD_ARGS. Extra info: Failed to initialize "
                         "recognizer from path: models/model.pb"),
            std::string::npos)
      << refused;

  // A single dense layer is refused, since the message asks for at least two layers.
  const std::string shallow = error(one_layer, "{\"recognizer_path\": \"model.pb\"}");
  EXPECT_NE(shallow.find("at least two are needed"), std::string::npos) << shallow;
}

TEST(OcrEngineRaxRectxt, RecognitionErrors) {
  const std::string plain = "\"autocontrast\": false";
  const TestImage grey = Quarters(4, 4, {0, 255, 128, 64});
  const TestImage rgb = TestImage::Filled(TYP_UINT8, 4, 4, 3, 0, 100);
  const TestImage wide16 = TestImage::Filled(TYP_UINT16, 4, 4, 1, 0, 100);
  const TestImage flat = Quarters(4, 1, {50, 50, 50, 50});
  const TestImage column = Quarters(1, 2, {50, 50, 50, 50});
  // Descriptors of empty images: valid, without pixels.
  RaxImg no_columns{0, 4, 0, 1, 1, 0, nullptr, 0};
  RaxImg no_rows{4, 0, 0, 1, 1, 0, nullptr, 0};

  // The last two layers of this model have 3 and 2 outputs: the pre-final
  // vector does not fit the cell.
  const std::string mismatched =
      Model("XY", {Dense("wide", kWeights, kBiases),
                   Dense("narrow", {{1, 0, 0}, {0, 1, 0}}, {0, 0})})
          .SerializeAsString();
  // Block features refuse a cell lower than the grid.
  const std::string blocks =
      Model("XYZ", {Dense("dense", kWeights, kBiases), Softmax()},
            pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GVB)
          .SerializeAsString();

  struct Case {
    const char* name;
    std::string model, settings;
    const RaxImg* image;
    std::string expected;
  };
  // Each case fails at a different stage: input check, enlargement, contrast, conversion to float,
  // feature extraction or pre-final read-out. Empty images with a minimum set fail at enlargement
  // before contrast. In "height beyond int" a 1 x 2 cell scaled to width 2147483647 would need
  // twice that height.
  const Case cases[] = {
      {"null image", TinyModel(), plain, nullptr, "Input image for cell recognition is invalid"},
      {"three channels", TinyModel(), plain, &rgb.img,
       "Input image for cell recognition is invalid"},
      {"16 bits", TinyModel(), plain, &wide16.img, "Input image for cell recognition is invalid"},
      {"no columns, minimum width", TinyModel(), "\"min_width\": 8", &no_columns,
       "Failed to allocate scaled image"},
      {"no columns, minimum height", TinyModel(), "\"min_height\": 8", &no_columns,
       "Failed to allocate scaled image"},
      {"no rows, minimum width", TinyModel(), "\"min_width\": 8", &no_rows,
       "Failed to allocate scaled image"},
      {"height beyond int", TinyModel(), "\"min_width\": 2147483647", &column.img,
       "Failed to allocate scaled image"},
      {"width beyond int", TinyModel(), "\"min_height\": 2147483647", &flat.img,
       "Failed to allocate scaled image"},
      {"thresholded stretch refuses the share", TinyModel(),
       "\"satur_black\": 1.5, \"satur_white\": 0, \"max_stretch\": 1", &grey.img,
       "Failed to perform AutoContrastImageThresh"},
      {"saturated stretch refuses the shares", TinyModel(),
       "\"satur_black\": 0.7, \"satur_white\": 0.7", &grey.img,
       "Failed to perform AutoContrastImage"},
      {"no pixels to bound", TinyModel(), "", &no_columns, "Failed to get image value bounds"},
      {"no pixels to convert", TinyModel(), plain, &no_columns,
       "Failed to convert image to float"},
      {"features refused", blocks, plain, &flat.img,
       "Failed extract features vector from image"},
      {"pre-final layer of another size", mismatched, plain, &grey.img,
       "Failed to convert prefinal features vector to RaxOcrCell"},
  };
  // A fresh engine per case, since each case brings its own model and settings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OcrEngineRaxRectxt engine = Native(c.model, c.settings);
    EXPECT_EQ(ErrorOf([&] { engine.RecognizeCell(c.image); }), c.expected);
  }

  // The registry's prototype holds no model: its session cannot be made.
  const std::string unloaded = ErrorOf([&] { OcrEngineRaxRectxt().RecognizeCell(&grey.img); });
  EXPECT_EQ(unloaded.rfind(CallText("RaxCharRecogCreateSession(recognizer_, session.get())"), 0),
            0u)
      << unloaded;
  EXPECT_NE(unloaded.find("] failed with error BAD_ARGS. Extra info: Failed to create RaxRectxt "
                          "recognition session"),
            std::string::npos)
      << unloaded;
}

// ---------------------------------------------------------------------------
// Creation by type

TEST(OcrEngineFactory, CreatesEnginesByTypeFromNodesAndFiles) {
  const std::string model = TinyModel();
  // Names in settings resolve against the base "ocr", so model.pb is read from ocr/model.pb.
  const FilePath base = Files({{"ocr/model.pb", model},
                               {"ocr/engine.json",
                                "{\"type\": \"native\", \"settings\": {\"recognizer_path\": "
                                "\"model.pb\", \"autocontrast\": false}}"}},
                              "ocr");
  const TestImage image = Quarters(4, 4, {0, 255, 128, 64});
  const auto expected = Reference("XYZ", Features({0, 255, 128, 64}));

  Json node(R"({"type": "native", "settings": {"recognizer_path": "model.pb",
                "autocontrast": false}})");
  // The "type" value picks the registered engine; "native" yields an OcrEngineRaxRectxt.
  const std::unique_ptr<OcrEngine> native = CreateOcrEngine(node.Root(), base);
  EXPECT_EQ(native->Type(), "native");
  EXPECT_NE(dynamic_cast<OcrEngineRaxRectxt*>(native.get()), nullptr);
  ExpectNear(native->RecognizeCell(&image.img).variants, expected);

  // The file's folder is the base of the names in it.
  const std::unique_ptr<OcrEngine> from_file =
      CreateOcrEngineFromFile(base.WithPath("ocr/engine.json"));
  ExpectNear(from_file->RecognizeCell(&image.img).variants, expected);

  Json sequence(R"({"type": "sequence", "settings": {"recognizers": [
      {"type": "native", "settings": {"recognizer_path": "model.pb", "autocontrast": false}}]}})");
  const std::unique_ptr<OcrEngine> pooled = CreateOcrEngine(sequence.Root(), base);
  EXPECT_EQ(pooled->Type(), "sequence");
  // A one-member sequence returns the member's variants normalised and an empty rectangle, so the
  // expected cell is Reference passed through Normalized.
  ExpectNear(pooled->RecognizeCell(&image.img).variants,
             OcrCell(vl::rect2<int>(), expected).Normalized().variants);

  // Type names match case-sensitively, so "Native" is unknown.
  Json capital(R"({"type": "Native", "settings": {}})");
  EXPECT_EQ(ErrorOf([&] { CreateOcrEngine(capital.Root(), base); }),
            "OcrEngine Native is not registered");
  // Both engines recognise single cells only; asking for a string throws with the class name.
  EXPECT_EQ(ErrorOf([&] { native->RecognizeString(&image.img); }),
            "OcrEngine::RecognizeString is not implemented for OcrEngineRaxRectxt");
  EXPECT_EQ(ErrorOf([&] { pooled->RecognizeString(&image.img); }),
            "OcrEngine::RecognizeString is not implemented for OcrEngineSequence");
}

// ---------------------------------------------------------------------------
// The sequence engine over engines with fixed answers.

// Answers every cell with the variants of its settings, [[code, confidence,
// prefinal], ...], at the rectangle (1, 2, 3, 4).
class FixedEngine : public OcrEngine {
 public:
  // Default construction gives an engine with no variants; Create makes configured ones.
  FixedEngine() = default;
  // Each entry of "variants" is read as [code, confidence, prefinal]. The fixed rectangle lets the
  // tests tell it apart from the pooled cell's rectangle.
  explicit FixedEngine(const vl::yajl::Node& settings) {
    const vl::yajl::Node variants = settings["variants"];
    for (int i = 0; i < variants.GetLength(); ++i)
      cell_.variants.push_back(OcrCellVariant{static_cast<uint16_t>(variants[i][0].GetInt()),
                                              variants[i][1].GetDouble(),
                                              variants[i][2].GetDouble()});
    cell_.rect = vl::rect2<int>(1, 2, 3, 4);
  }
  // The name that settings use to pick this engine.
  std::string Type() const override { return "fixed_answer"; }
  // Ignores the image, so the sequence tests may pass nullptr.
  OcrCell RecognizeCell(const RaxImg*) const override { return cell_; }
  std::unique_ptr<OcrEngine> Create(const vl::yajl::Node& settings,
                                    const FilePath&) const override {
    // Each configured member gets its own answer from its settings.
    return std::make_unique<FixedEngine>(settings);
  }

 private:
  OcrCell cell_;
};
// Registers FixedEngine at static initialisation, so a sequence's settings can name
// "fixed_answer".
const vl::ocr::Registrar<vl::ocr::OcrEngineRegistry, FixedEngine> kRegisterFixedEngine;

TEST(OcrEngineSequence, PoolsMemberAnswersByCode) {
  struct Case {
    const char* name;
    std::string members;  // JSON array of variant lists, one per member
    std::vector<OcrCellVariant> expected;
  };
  // Confidences of one code are summed across members and divided by the total. Code 65 has 0.9 +
  // 0.1 = 1.0 of 1.5 and keeps the pre-final of its first appearance, 0.3. An all-zero total
  // leaves every confidence at 0.
  const Case cases[] = {
      {"confidences of one code add up", "[[[65, 0.9, 0.3]], [[66, 0.5, 0.2], [65, 0.1, 0.7]]]",
       {{65, 1.0 / 1.5, 0.3}, {66, 0.5 / 1.5, 0.2}}},
      {"equal answers stay", "[[[65, 0.6, 0], [66, 0.4, 0]], [[65, 0.6, 0], [66, 0.4, 0]]]",
       {{65, 0.6, 0}, {66, 0.4, 0}}},
      {"one member is normalised in its order", "[[[67, 0.2, 1], [65, 0.6, 2]]]",
       {{67, 0.25, 1}, {65, 0.75, 2}}},
      {"no members", "[]", {}},
      {"all zero stays", "[[[65, 0, 0]], [[66, 0, 0]]]", {{65, 0, 0}, {66, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json members(c.members);
    std::string recognizers;
    // Writes the members' variant lists back out as settings of fixed_answer engines;
    // std::to_string prints six decimals, which is enough for these values.
    for (int i = 0; i < members.Root().GetLength(); ++i) {
      std::string list;
      for (int k = 0; k < members.Root()[i].GetLength(); ++k) {
        const vl::yajl::Node v = members.Root()[i][k];
        list += std::string(k ? ", " : "") + "[" + std::to_string(v[0].GetInt()) + ", " +
                std::to_string(v[1].GetDouble()) + ", " + std::to_string(v[2].GetDouble()) + "]";
      }
      recognizers += std::string(i ? ", " : "") +
                     "{\"type\": \"fixed_answer\", \"settings\": {\"variants\": [" + list + "]}}";
    }
    Json settings("{\"recognizers\": [" + recognizers + "]}");
    // No files are needed, since the members read none.
    const OcrEngineSequence engine(settings.Root(), Files({}));
    const OcrCell cell = engine.RecognizeCell(nullptr);
    // The pooled cell has an empty rectangle, not the members' (1, 2, 3, 4).
    EXPECT_EQ(cell.rect, vl::rect2<int>());
    ExpectNear(cell.variants, c.expected);
  }
}

TEST(OcrEngineSequence, ConfigurationErrorsPassThrough) {
  // Without "recognizers" the error is the JSON library's message, passed through unchanged.
  Json missing("{}");
  EXPECT_EQ(ErrorOf([&] { OcrEngineSequence(missing.Root(), Files({})); }),
            "scalar nodes has no length");
  Json unknown(R"({"recognizers": [{"type": "fixed_answer", "settings": {"variants": []}},
                                  {"type": "nope"}]})");
  // An unknown member type fails with the registry's message, even after a valid member.
  EXPECT_EQ(ErrorOf([&] { OcrEngineSequence(unknown.Root(), Files({})); }),
            "OcrEngine nope is not registered");
}

}  // namespace
