/*
 * Tests the end-to-end line segmentator, which turns a line image into character cells by scoring
 * columns with up to three networks and cutting at score peaks. Each instance is built from JSON
 * settings plus model files held in memory. The convolutional model in these tests returns the
 * column means unchanged, so bright gaps between dark glyphs become the peaks, and the expected
 * cuts can be worked out by hand. The tests cover, in order: reading the settings, running the
 * networks, each step on one line, and whole lines through Process and ProcessWithBaseLines.
 */
#include "segmentation/end_to_end_line_segmentator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "end_to_end_models.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using segm_test::ColumnModel;
using segm_test::EndToEndSettings;
using segm_test::PickModel;
using vl::linesgm::BaseLines;
using vl::linesgm::CreateLineSegmentator;
using vl::linesgm::EndToEndLineSegmentator;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrString;
using vl::utils::FilePath;
using zv_test::TestImage;

// A segmentator over in-memory models; the convolutional one passes the
// column means of a `cols`-wide image through.
EndToEndLineSegmentator Make(const std::string& settings, int cols = 10,
                             std::map<std::string, std::string> extra_files = {}) {
  // "conv.pb" is always replaced by a column model of the given width, and EndToEndSettings names
  // that file as convnet_path. The width must match the image's column count for the scores to
  // line up with columns.
  extra_files["conv.pb"] = ColumnModel(cols);
  Json json(settings);
  return EndToEndLineSegmentator(json.Root(), Files(extra_files, ""));
}

// A white line with dark columns [from, to) over the rows [top, bottom).
TestImage DrawnLine(int width, int height, int top, int bottom,
                    const std::vector<std::pair<int, int>>& glyphs) {
  // Starts fully white at 255, then sets every glyph span to 0, but only inside rows [top,
  // bottom). Rows outside that band stay white.
  TestImage img = TestImage::Filled(TYP_UINT8, width, height, 1, 3, 255);
  for (const auto& g : glyphs)
    for (int y = top; y < bottom; ++y)
      for (int x = g.first; x < g.second; ++x) img.Set<uint8_t>(x, y, 0, 0);
  return img;
}

// A single earlier entry carrying 0.5. The tests expect the segmentator's appended entry to have a
// confidence of 0.5 times its value, so this earlier entry scales the new one.
ConfidenceInfo HalfConfidence() { return ConfidenceInfo(ConfidenceEntry("", "", 0.5, 0.5)); }

// ---------------------------------------------------------------------------
// Configuration.

TEST(EndToEndConfiguration, DefaultsAndOptionalKeys) {
  struct Case {
    const char* name;
    std::string extra;
    bool morph;
    std::vector<double> saturate;
  };
  // Optional keys fall back to their defaults when they have the wrong shape. morph_filter is used
  // only when it is a boolean. saturate_bw is used only when it is an array of exactly two
  // numbers. A two-element array with a non-number element throws instead (see ErrorsInKeyOrder).
  const Case kCases[] = {
      {"nothing optional", "", true, {0.025, 0.25}},
      {"morph off", R"(, "morph_filter": false)", false, {0.025, 0.25}},
      {"morph as a number is ignored", R"(, "morph_filter": 1)", true, {0.025, 0.25}},
      {"saturate of two", R"(, "saturate_bw": [0.1, 0.3])", true, {0.1, 0.3}},
      {"saturate of three ignored", R"(, "saturate_bw": [0.1, 0.3, 0.5])", true, {0.025, 0.25}},
      {"saturate not an array", R"(, "saturate_bw": 0.1)", true, {0.025, 0.25}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const EndToEndLineSegmentator s =
        Make(EndToEndSettings(4, 0.5, 1.5, true, R"({"enabled": false})",
                              R"({"enabled": false})", c.extra));
    EXPECT_EQ(s.Type(), "endtoend");
    EXPECT_EQ(s.vertical_expansion_wing(), 4);
    EXPECT_EQ(s.filter_threshold(), 0.5);
    EXPECT_EQ(s.blur_sigma(), 1.5);
    EXPECT_TRUE(s.autocontrast());
    EXPECT_EQ(s.morph_filter(), c.morph);
    EXPECT_EQ(s.saturate_bw(), c.saturate);
    // With no base_lines_finder or projection_provider key, the "common" finder and the "otsu"
    // provider are created.
    ASSERT_NE(s.base_lines_finder(), nullptr);
    EXPECT_EQ(s.base_lines_finder()->Type(), "common");
    ASSERT_NE(s.projection_provider(), nullptr);
    EXPECT_EQ(s.projection_provider()->Type(), "otsu");
    EXPECT_FALSE(s.rnn().handle);
    EXPECT_FALSE(s.post_rnn().handle);
  }
}

TEST(EndToEndConfiguration, ComponentsAndNetsFromSettings) {
  const std::string settings = EndToEndSettings(
      2, 0.1, 0.0, false, R"({"enabled": true, "path": "rnn.pb", "window_size": 3})",
      R"({"enabled": true, "path": "post.pb", "window_size": 2})",
      R"(, "base_lines_finder": {"type": "absgrad", "settings": {}},
         "projection_provider": {"type": "gradient", "settings": {"quantile": 0.9, "gauss_sigma": 0}})");
  // The recurrent net sees 10 - 3 = 7 windows of 3 conv scores, which is 21 inputs. The post net
  // sees 7 - 2 = 5 windows of 2, which is 10 inputs. Each model's input count must equal windows
  // times window_size.
  const EndToEndLineSegmentator s =
      Make(settings, 10, {{"rnn.pb", PickModel(21, {1, 4, 7, 10, 13, 16, 19})},
                          {"post.pb", PickModel(10, {0, 2, 4, 6, 8})}});
  EXPECT_EQ(s.base_lines_finder()->Type(), "absgrad");
  EXPECT_EQ(s.projection_provider()->Type(), "gradient");
  EXPECT_TRUE(s.rnn().handle);
  EXPECT_EQ(s.rnn().window_size, 3);
  EXPECT_TRUE(s.post_rnn().handle);
  EXPECT_EQ(s.post_rnn().window_size, 2);
}

TEST(EndToEndConfiguration, ErrorsInKeyOrder) {
  const std::string rnn_on = R"({"enabled": true, "path": "rnn.pb", "window_size": 3})";
  struct Case {
    const char* name;
    std::string settings;
    std::string error;  // a prefix of the message
  };
  // Each case supplies valid values for every key read before the failing one. The failure that
  // comes out therefore shows the order in which keys are read: the wing, threshold, sigma,
  // autocontrast, components, convnet, then rnn, post_rnn and saturate_bw.
  const Case kCases[] = {
      {"no wing, nor anything else", "{}", "node not an int"},
      {"wing as a number", R"({"vertical_expansion_wing": 1.5})", "node not an int"},
      {"threshold as text", R"({"vertical_expansion_wing": 1, "filter_threshold": "x"})",
       "node not a double"},
      {"no sigma", R"({"vertical_expansion_wing": 1, "filter_threshold": 0.5})",
       "node not a double"},
      {"autocontrast as a number",
       R"({"vertical_expansion_wing": 1, "filter_threshold": 0.5, "blur_sigma": 1,
           "autocontrast": 1})",
       "node not a boolean"},
      {"unknown finder",
       EndToEndSettings(1, 0.5, 1, true, "{}", "{}",
                        R"(, "base_lines_finder": {"type": "nope", "settings": {}})"),
       "BaseLinesFinder nope is not registered"},
      {"unknown provider",
       EndToEndSettings(1, 0.5, 1, true, "{}", "{}",
                        R"(, "projection_provider": {"type": "nope", "settings": {}})"),
       "ImageProjectionProvider nope is not registered"},
      {"missing model file",
       R"({"vertical_expansion_wing": 1, "filter_threshold": 0.5, "blur_sigma": 1,
           "autocontrast": true, "convnet_path": "absent.pb"})",
       "Failed to load absent.pb"},
      {"model that does not parse",
       R"({"vertical_expansion_wing": 1, "filter_threshold": 0.5, "blur_sigma": 1,
           "autocontrast": true, "convnet_path": "junk.pb"})",
       "Call of [RaxCharRecogCreateFromProtobuf(convnet_handle_.get(), "
       "convnet_protobuf_str.c_str(), convnet_protobuf_str.length())]"},
      {"no rnn", R"({"vertical_expansion_wing": 1, "filter_threshold": 0.5, "blur_sigma": 1,
           "autocontrast": true, "convnet_path": "conv.pb"})",
       "node not a boolean"},
      {"rnn without path",
       EndToEndSettings(1, 0.5, 1, true, R"({"enabled": true, "window_size": 3})"),
       "node not a string"},
      {"rnn without window", EndToEndSettings(1, 0.5, 1, true, R"({"enabled": true, "path": "rnn.pb"})"),
       "node not an int"},
      {"rnn window 0",
       EndToEndSettings(1, 0.5, 1, true, R"({"enabled": true, "path": "rnn.pb", "window_size": 0})"),
       "window_size must be positive"},
      {"post rnn missing", EndToEndSettings(1, 0.5, 1, true, rnn_on, "null"),
       "node not a boolean"},
      {"post rnn model that does not parse",
       EndToEndSettings(1, 0.5, 1, true, rnn_on,
                        R"({"enabled": true, "path": "junk.pb", "window_size": 3})"),
       "Call of [RaxCharRecogCreateFromProtobuf(net.handle.get(), rnn_protobuf_str.c_str(), "
       "rnn_protobuf_str.length())]"},
      {"saturate element as text",
       EndToEndSettings(1, 0.5, 1, true, "{\"enabled\": false}", "{\"enabled\": false}",
                        R"(, "saturate_bw": [0.1, "x"])"),
       "node not a double"},
  };
  // "junk.pb" is present but is not a model, so loading fails at the parse step rather than at the
  // file lookup.
  const std::map<std::string, std::string> files = {
      {"conv.pb", ColumnModel(10)},
      {"rnn.pb", PickModel(21, {1, 4, 7, 10, 13, 16, 19})},
      {"junk.pb", "\xff\xff not a model"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json json(c.settings);
    const std::string error =
        ErrorOf([&] { EndToEndLineSegmentator s(json.Root(), Files(files, "")); });
    // Only the message prefix is compared. substr clamps to the message length, so a shorter
    // message simply fails the comparison.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }
}

TEST(EndToEndConfiguration, RegistryBuildsConfiguredInstances) {
  Json json(R"({"type": "endtoend", "settings": )" + EndToEndSettings(3, 0.5, 1, false) + "}");
  // The settings name "conv.pb", and the file is stored as "m/conv.pb" with "m" passed as the
  // second argument. Model paths are therefore resolved under that argument.
  const auto s = CreateLineSegmentator(json.Root(), Files({{"m/conv.pb", ColumnModel(10)}}, "m"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Type(), "endtoend");
  // The registry returns the base type, and the cast checks that "endtoend" produced the concrete
  // class with its settings applied.
  const auto* e2e = dynamic_cast<const EndToEndLineSegmentator*>(s.get());
  ASSERT_NE(e2e, nullptr);
  EXPECT_EQ(e2e->vertical_expansion_wing(), 3);
}

TEST(EndToEndConfiguration, UnconfiguredObjectsRefuseToRun) {
  // A default-constructed segmentator has no loaded convnet. Both RunConvNet and Process throw
  // before doing any work.
  const EndToEndLineSegmentator prototype;
  TestImage line = DrawnLine(10, 8, 2, 6, {{3, 5}});
  std::vector<float> out;
  EXPECT_EQ(ErrorOf([&] { prototype.RunConvNet(out, &line.img); }), "convnet is not initialized");
  OcrString result;
  ConfidenceInfo info;
  EXPECT_EQ(ErrorOf([&] { prototype.Process(result, info, &line.img, nullptr); }),
            "convnet is not initialized");
  EXPECT_EQ(info.GetSize(), 1u);

  const EndToEndLineSegmentator configured = Make(EndToEndSettings(1, 0.5, 0, false));
  // This configuration has rnn disabled, so running its net throws even though 4 scores would fit
  // one window of 3.
  EXPECT_EQ(ErrorOf([&] { configured.RunRecurrentNet(configured.rnn(), out, {1, 2, 3, 4}); }),
            "recurrent net is not initialized");
}

// ---------------------------------------------------------------------------
// Networks.

TEST(EndToEndNetworks, ConvNetReadsColumnMeansOfTheWholeImage) {
  const EndToEndLineSegmentator s = Make(EndToEndSettings(1, 0.5, 0, false));
  TestImage img = TestImage::Filled(TYP_UINT8, 10, 4, 1, 5, 255);
  // Row 1 holds x * 25 and the other three rows hold 255. Column x therefore averages (3 * 255 +
  // 25x) / (4 * 255). For example, x = 2 gives 815 / 1020, about 0.799.
  for (int x = 0; x < 10; ++x) img.Set<uint8_t>(x, 1, 0, uint8_t(x * 25));
  std::vector<float> out;
  s.RunConvNet(out, &img.img);
  ASSERT_EQ(out.size(), 10u);
  for (int x = 0; x < 10; ++x) EXPECT_NEAR(out[x], (3 * 255 + x * 25) / (4 * 255.0), 1e-5) << x;
}

TEST(EndToEndNetworks, RecurrentNetReadsAllWindowsButTheLast) {
  // Window c of 3 scores feeds inputs 3c .. 3c + 2; the net answers the
  // middle of each window, so output c = input[c + 1] for the 7 windows of
  // 10 scores (21 inputs; the window at 7 is not fed).
  const std::string model = PickModel(21, {1, 4, 7, 10, 13, 16, 19});
  const EndToEndLineSegmentator s =
      Make(EndToEndSettings(1, 0.5, 0, false,
                            R"({"enabled": true, "path": "rnn.pb", "window_size": 3})"),
           10, {{"rnn.pb", model}});
  const std::vector<float> in = {0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f};
  std::vector<float> out = {42.f};
  // out is preset to 42 to show that the call replaces its contents instead of appending.
  s.RunRecurrentNet(s.rnn(), out, in);
  EXPECT_EQ(out, std::vector<float>({1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f}));

  // A sequence no longer than a window has no window: nothing runs.
  for (size_t n : {0u, 2u, 3u}) {
    out = {42.f};
    // With n scores and window w there are n - w windows. For n of 0, 2 or 3 that count is zero or
    // negative, so the output is cleared and no net runs.
    s.RunRecurrentNet(s.rnn(), out, std::vector<float>(n, 1.f));
    EXPECT_TRUE(out.empty()) << n;
  }
  // Another count of windows does not fit the net's input.
  EXPECT_NE(ErrorOf([&] { s.RunRecurrentNet(s.rnn(), out, std::vector<float>(9, 1.f)); })
                .find("RaxCharRecogSessionApplyLayersToFeaturesVector(&rnn_output, "
                      "&rnn_input_features, 0, layers_info.layers_count - 1, session)"),
            std::string::npos);
}

TEST(EndToEndNetworks, NetsRunInOrder) {
  // conv: 10 column means; rnn (window 3): means 1..7; post (window 2,
  // first of each of 5 windows): means 1..5.
  const EndToEndLineSegmentator s =
      Make(EndToEndSettings(1, 0.5, 0, false,
                            R"({"enabled": true, "path": "rnn.pb", "window_size": 3})",
                            R"({"enabled": true, "path": "post.pb", "window_size": 2})"),
           10, {{"rnn.pb", PickModel(21, {1, 4, 7, 10, 13, 16, 19})},
                {"post.pb", PickModel(10, {0, 2, 4, 6, 8})}});
  // One row with values x * 10 gives conv outputs x * 10 / 255. The rnn keeps the middles 1..7.
  // The post net keeps the first score of each of its 5 windows, which are scores 1..5 of the rnn
  // output, so out[k] = (k + 1) * 10 / 255.
  TestImage img = TestImage::Filled(TYP_UINT8, 10, 1, 1, 0, 0);
  for (int x = 0; x < 10; ++x) img.Set<uint8_t>(x, 0, 0, uint8_t(x * 10));
  std::vector<float> out;
  s.RunNeuralNets(out, &img.img);
  ASSERT_EQ(out.size(), 5u);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(out[k], (k + 1) * 10 / 255.0, 1e-6) << k;
}

// ---------------------------------------------------------------------------
// Steps of one line.

TEST(EndToEndSteps, CropWidensTheBaseLinesWithinTheImage) {
  // The wing of 4 widens both base lines and then clamps them to the 22-row image. {5, 20} becomes
  // top 1 and bottom 24, clamped to 22. {2, 20} gives top -2, clamped to 0. {9, 10} becomes {5,
  // 14} unclamped.
  const EndToEndLineSegmentator s = Make(EndToEndSettings(4, 0.5, 0, false));
  TestImage img = TestImage::Random(TYP_UINT8, 7, 22, 1, 3);
  struct Case {
    BaseLines in, out;
  };
  for (const Case& c : {Case{{5, 20}, {1, 22}}, Case{{2, 20}, {0, 22}}, Case{{9, 10}, {5, 14}}}) {
    BaseLines lines = c.in;
    RaxImg crop{};
    s.GetCroppedImageRegion(&crop, lines, &img.img);
    EXPECT_EQ(lines.top, c.out.top);
    EXPECT_EQ(lines.bottom, c.out.bottom);
    EXPECT_EQ(crop.width, 7);
    EXPECT_EQ(crop.height, c.out.bottom - c.out.top);
    // The crop shares pixels and stride with the source image, so it stays valid only while the
    // source image does.
    EXPECT_EQ(crop.pScan0, img.Row(c.out.top));  // a view, not a copy
    EXPECT_EQ(crop.stride, img.img.stride);
  }
}

TEST(EndToEndSteps, AutocontrastStretchesOrCopiesAFlatCrop) {
  const EndToEndLineSegmentator s = Make(EndToEndSettings(4, 0.5, 0, false));
  TestImage img = TestImage::Filled(TYP_UINT8, 3, 2, 1, 2, 60);
  img.Set<uint8_t>(0, 0, 0, 50);
  img.Set<uint8_t>(2, 1, 0, 100);
  RaxImg out{};
  RaxImgGuard guard(&out);
  // The stretch maps the minimum 50 to 0 and the maximum 100 to 255. Every value v becomes (v -
  // 50) * 255 / 50.
  s.AutocontrastImageRange(&out, &img.img);
  const TestImage stretched = TestImage::CopyOf(out);
  EXPECT_EQ(stretched.At<uint8_t>(0, 0), 0);
  EXPECT_EQ(stretched.At<uint8_t>(1, 0), 51);  // (60 - 50) * 255 / 50
  EXPECT_EQ(stretched.At<uint8_t>(2, 1), 255);

  const TestImage flat = TestImage::Filled(TYP_UINT8, 4, 3, 1, 1, 77);
  RaxImg copy{};
  RaxImgGuard copy_guard(&copy);
  // When every pixel is equal there is no range to stretch, and the output holds the same pixels
  // as the input.
  s.AutocontrastImageRange(&copy, &flat.img);
  EXPECT_TRUE(zv_test::SamePixels(copy, flat.img));
}

TEST(EndToEndSteps, ScoresBecomeCutsAtPeakMiddles) {
  struct Case {
    const char* name;
    std::vector<float> outputs;
    int width;
    double threshold, sigma;
    std::vector<int> cuts;
    double mean;
  };
  // Worked against the cases below, the expectations give these rules. A peak's cut is its middle
  // times width / n, plus 0.5, truncated, then clamped to width - 1. Heights are divided by the
  // largest score. The entry's value is the sum of the heights of peaks not starting at 0, over
  // the number of cuts, or 0 with no cut. A run reaching the end is summed but gives no cut. For
  // example, {0, 1, 0, 0.5} sums 1 + 0.5 over 1 cut, giving 1.5.
  const Case kCases[] = {
      {"plateau of three", {0, 0, 0, 0, 1, 1, 1, 0, 0, 0}, 10, 0.0, 0.0, {5}, 1.0},
      {"divided by the first maximum", {0, 1, 0, 2, 0}, 5, 0.0, 0.0, {1, 3}, 0.75},
      {"rising to the end: summed, no cut", {0.1f, 0.2f, 0.3f, 0.4f}, 4, 0.0, 0.0, {}, 0.0},
      {"last peak summed without a cut", {0, 1, 0, 0.5f}, 4, 0.0, 0.0, {1}, 1.5},
      {"peak at index 0 gives nothing", {1, 0, 0, 1, 0}, 5, 0.0, 0.0, {3}, 1.0},
      {"scaled to a wider image", {0, 1, 0, 1, 0}, 10, 0.0, 0.0, {2, 6}, 1.0},
      {"limited to the last column", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, 0.0, 0.0, {1}, 1.0},
      {"value equal to the threshold kept", {0, 0.5f, 0, 1, 0}, 5, 0.5, 0.0, {1, 3}, 0.75},
      {"value below the threshold dropped", {0, 0.49f, 0, 1, 0}, 5, 0.5, 0.0, {3}, 1.0},
      {"no outputs", {}, 5, 0.0, 0.0, {}, 0.0},
      {"largest not positive", {-1, -0.5f, -2, -0.5f, -3}, 5, -10.0, 0.0, {}, 0.0},
      {"all zero", {0, 0, 0, 0}, 4, 0.0, 0.0, {}, 0.0},
  };
  const EndToEndLineSegmentator base = Make(EndToEndSettings(1, 0.0, 0.0, false));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const EndToEndLineSegmentator s = Make(EndToEndSettings(1, c.threshold, c.sigma, false));
    const TestImage img = TestImage::Filled(TYP_UINT8, c.width, 1, 1, 0, 255);
    // Preset to {99} so the test shows that the cuts are replaced, not appended to.
    std::vector<int> cuts = {99};
    ConfidenceInfo info = HalfConfidence();
    s.FilterAndResizeNeuralNetOutputs(cuts, c.outputs, &img.img, info);
    EXPECT_EQ(cuts, c.cuts);
    ASSERT_EQ(info.GetSize(), 2u);
    const ConfidenceEntry& e = info.GetLastEntry();
    EXPECT_EQ(e.family, "LineSegmentator");
    EXPECT_EQ(e.type, "endtoend");
    EXPECT_DOUBLE_EQ(e.value, c.mean);
    EXPECT_DOUBLE_EQ(e.confidence, 0.5 * c.mean);
  }
}

TEST(EndToEndSteps, BlurKeepsASymmetricPeakInPlace) {
  const EndToEndLineSegmentator s = Make(EndToEndSettings(1, 0.0, 1.0, false));
  const TestImage img = TestImage::Filled(TYP_UINT8, 9, 1, 1, 0, 255);
  std::vector<int> cuts;
  ConfidenceInfo info;
  // With sigma 1, the symmetric peak spreads evenly on both sides, so its middle and therefore the
  // cut stay at column 4.
  s.FilterAndResizeNeuralNetOutputs(cuts, {0, 0, 0, 0, 1, 0, 0, 0, 0}, &img.img, info);
  EXPECT_EQ(cuts, std::vector<int>({4}));
  // The peak's height after smoothing: below the unsmoothed 1, above 0.
  EXPECT_GT(info.GetLastEntry().value, 0.2);
  EXPECT_LT(info.GetLastEntry().value, 0.9);
}

TEST(EndToEndSteps, CellsBetweenConsecutiveCuts) {
  const EndToEndLineSegmentator s = Make(EndToEndSettings(1, 0.5, 0, false));
  OcrString result;
  result.push_back(OcrCell(vl::rect2<int>(1, 1, 1, 1), {65, 1.0, 0.0}));
  result.attributes = 1;
  ConfidenceInfo info;
  // Consecutive cuts 3, 10 and 18 bound two cells, [3, 10) and [10, 18). Each cell's rect is (x,
  // top, width, bottom - top), giving (3, 2, 7, 7) and (10, 2, 8, 7).
  s.FillOcrString(result, info, {3, 10, 18}, BaseLines{2, 9});
  ASSERT_EQ(result.cells.size(), 2u);
  // The call rebuilds the whole string. The preset cell and attributes are dropped, and each new
  // cell gets a zero flag and one variant, code 126, with zero scores.
  EXPECT_EQ(result.flags, std::vector<uint8_t>({0, 0}));
  EXPECT_EQ(result.attributes, 0u);
  EXPECT_EQ(result.cells[0].rect, vl::rect2<int>(3, 2, 7, 7));
  EXPECT_EQ(result.cells[1].rect, vl::rect2<int>(10, 2, 8, 7));
  for (const OcrCell& cell : result.cells) {
    ASSERT_EQ(cell.variants.size(), 1u);
    EXPECT_EQ(cell.variants[0].code, 126);
    EXPECT_EQ(cell.variants[0].confidence, 0.0);
    EXPECT_EQ(cell.variants[0].prefinal, 0.0);
  }
  EXPECT_EQ(info.GetSize(), 1u);
  // Fewer than two cuts bound no cell, so the string is left empty.
  for (const std::vector<int>& few : {std::vector<int>{}, std::vector<int>{5}}) {
    s.FillOcrString(result, info, few, BaseLines{2, 9});
    EXPECT_TRUE(result.cells.empty());
    EXPECT_TRUE(result.flags.empty());
  }
}

// ---------------------------------------------------------------------------
// Whole lines.

// Four glyphs on a 30-column line; the gaps between them (column 8, columns
// 15-16, column 23) are the only bright columns after the threshold besides
// the margins, which touch the ends of the sequence and give no cut.
TestImage FourGlyphLine() {
  // The 30 x 20 line has glyphs only in rows 6..13. The gaps fall at column 8, columns 15-16 and
  // column 23. The bright margins are column 0 and columns 28-29.
  return DrawnLine(30, 20, 6, 14, {{1, 8}, {9, 15}, {17, 23}, {24, 28}});
}

TEST(EndToEndLine, RegistryInstanceCutsADrawnLine) {
  for (bool morph : {true, false}) {
    SCOPED_TRACE(morph ? "morph filter" : "no filter");
    Json json(R"({"type": "endtoend", "settings": )" +
              EndToEndSettings(2, 0.6, 0.0, true, R"({"enabled": false})",
                               R"({"enabled": false})",
                               std::string(", \"morph_filter\": ") + (morph ? "true" : "false")) +
              "}");
    const auto s = CreateLineSegmentator(json.Root(), Files({{"conv.pb", ColumnModel(30)}}));
    const auto& e2e = dynamic_cast<const EndToEndLineSegmentator&>(*s);
    TestImage line = FourGlyphLine();

    BaseLines found;
    e2e.GetBaseLines(found, &line.img);
    // Process finds the base lines itself and widens them by the wing of 2, clamped to the 20
    // rows. The test rebuilds that band from GetBaseLines to know each cell's expected top and
    // height.
    const int top = std::max(0, found.top - 2);
    const int bottom = std::min(20, found.bottom + 2);
    ASSERT_LE(top, 6);
    ASSERT_GE(bottom, 14);

    OcrString result;
    ConfidenceInfo info = HalfConfidence();
    // Process returns 0 on success. The cuts at 8, 16 and 23 give cells of width 8 and width 7,
    // whether or not the morph filter is on.
    EXPECT_EQ(s->Process(result, info, &line.img, nullptr), 0);
    // Cuts at 8, trunc(15.5 + 0.5) = 16 and 23: two cells. The right margin
    // (columns 28-29) reaches the end: it counts in the mean, without a cut.
    ASSERT_EQ(result.cells.size(), 2u);
    EXPECT_EQ(result.cells[0].rect, vl::rect2<int>(8, top, 8, bottom - top));
    EXPECT_EQ(result.cells[1].rect, vl::rect2<int>(16, top, 7, bottom - top));
    EXPECT_EQ(result.cells[0].variants[0].code, 126);
    ASSERT_EQ(info.GetSize(), 2u);
    EXPECT_DOUBLE_EQ(info.GetLastEntry().value, 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(info.GetLastEntry().confidence, 0.5 * 4.0 / 3.0);

    // Height bounds are ignored.
    OcrString bounded;
    ConfidenceInfo bounded_info = HalfConfidence();
    int bounds[2] = {3, 5};
    // Passing height bounds changes no cell, so the bounds argument has no effect in this
    // segmentator.
    s->Process(bounded, bounded_info, &line.img, bounds);
    ASSERT_EQ(bounded.cells.size(), result.cells.size());
    for (size_t i = 0; i < result.cells.size(); ++i)
      EXPECT_EQ(bounded.cells[i].rect, result.cells[i].rect);
  }
}

TEST(EndToEndLine, GivenBaseLinesAreWidenedAndUsed) {
  const EndToEndLineSegmentator s = Make(EndToEndSettings(1, 0.6, 0.0, false), 30);
  TestImage line = FourGlyphLine();
  BaseLines lines{7, 13};
  OcrString result;
  ConfidenceInfo info;
  // The given base lines are widened in place by the wing of 1, from {7, 13} to {6, 14}. The cells
  // then span rows 6..13 rather than the detected band.
  s.ProcessWithBaseLines(result, info, &line.img, lines);
  EXPECT_EQ(lines.top, 6);
  EXPECT_EQ(lines.bottom, 14);
  ASSERT_EQ(result.cells.size(), 2u);
  EXPECT_EQ(result.cells[0].rect, vl::rect2<int>(8, 6, 8, 8));
}

TEST(EndToEndLine, BlankLineGivesNoCellAndScoreZero) {
  const EndToEndLineSegmentator s = Make(EndToEndSettings(1, 0.6, 0.0, true), 30);
  // A uniform grey line makes every column score equal, so no peak rises above its neighbours.
  TestImage line = TestImage::Filled(TYP_UINT8, 30, 12, 1, 0, 200);
  OcrString result;
  // The preset cell shows that Process clears the string even when no cut is found.
  result.push_back(OcrCell({65, 1.0, 0.0}));
  ConfidenceInfo info = HalfConfidence();
  s.Process(result, info, &line.img, nullptr);
  EXPECT_TRUE(result.cells.empty());
  EXPECT_EQ(info.GetLastEntry().value, 0.0);
  EXPECT_EQ(info.GetLastEntry().confidence, 0.0);
}

TEST(EndToEndLine, InvalidLineImage) {
  RaxImg bad{};
  // A negative width makes the image invalid.
  bad.width = -3;
  bad.height = 4;
  bad.channels = 1;
  bad.depth = 1;
  const EndToEndLineSegmentator filtered = Make(EndToEndSettings(1, 0.6, 0.0, false));
  const EndToEndLineSegmentator plain =
      Make(EndToEndSettings(1, 0.6, 0.0, false, R"({"enabled": false})", R"({"enabled": false})",
                            R"(, "morph_filter": false)"));
  OcrString result;
  ConfidenceInfo info;
  // Two configurations are compared here. With the morph filter on by default, the failure comes
  // from cloning the image for filtering, so that step runs before the image check. With the
  // filter off, the check throws std::invalid_argument.
  EXPECT_NE(ErrorOf([&] { filtered.Process(result, info, &bad, nullptr); })
                .find("CloneRaxImagePrototype(&filtered_img, original_image)"),
            std::string::npos);
  EXPECT_THROW(plain.Process(result, info, &bad, nullptr), std::invalid_argument);
  EXPECT_EQ(ErrorOf([&] { plain.Process(result, info, &bad, nullptr); }),
            "Received invalid image!");
}

}  // namespace
