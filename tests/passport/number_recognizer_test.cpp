/*
 * Tests the passport number recogniser on a drawn strip of ten digits: series "4506" and number
 * "123456". The Reader script takes the OCR engine's place and answers a digit only when a cut
 * cell holds exactly one whole glyph's ink, so a correct reading shows that segmentation found
 * every glyph. Make registers that script, writes the recogniser's files and opens a session.
 * Tests then drive RecognizeNumber, FillRecognitionResult, FillSegmentationResult and IsDone, and
 * check which configurations are refused. Helper tests cover the pitch layout, the text-line
 * search and the window darkness sums.
 */
#include "passport/number_recognizer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/glyph_painter.h"
#include "tests/segmentation/scripted_ocr_engine.h"
#include "tests/support/memory_files.h"

namespace {

using zv_test::ErrorOf;

// The first four digits are the series and the last six the number.
constexpr char kDigits[] = "4506123456";
constexpr int kStripWidth = 727;
// The ink of each digit, 20 x 42, stands in a cell 24 wide with 2 pixels of
// side bearing: the cells lie at pitches of 24 + 11, with two blanks between
// the groups. (Dark parts at least 21 wide are taken for background by the
// recogniser's closing, as the printed digits never are.)
constexpr int kGlyphWidth = 20;
constexpr int kGlyphHeight = 42;
// 102 to 137 is one pitch of 35. 137 to 242 is 105 = 3 x 35, which leaves two blank cells between
// the groups, and the same holds from 277 to 382.
const int kGlyphX[10] = {102, 137, 242, 277, 382, 417, 452, 487, 522, 557};
constexpr int kGlyphY = 24;

// For a 24-wide font the pitch is 24 + 11 = 35, with tolerance 4. A step between groups spans
// three pitches, 105, with three tolerances, 12. The first glyph has step 0.
TEST(MakeNumberPitchSteps, LayoutOfTwoTwoSix) {
  const psp::NumberSegmentationParams params;
  const std::vector<psp::PitchStep> steps = psp::MakeNumberPitchSteps(24, params);
  const int step[] = {0, 35, 105, 35, 105, 35, 35, 35, 35, 35};
  const int tolerance[] = {0, 4, 12, 4, 12, 4, 4, 4, 4, 4};
  ASSERT_EQ(steps.size(), 10u);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].step, step[i]) << i;
    EXPECT_EQ(steps[i].tolerance, tolerance[i]) << i;
  }
}

TEST(FindTextLineCentre, CentresTheWeightedWindowOnTheDarkBand) {
  std::vector<int> means(90, 255);
  for (int y = 30; y < 72; ++y) means[static_cast<size_t>(y)] = 0;
  int centre = -1;
  ASSERT_EQ(psp::FindTextLineCentre(means, 52, &centre), 0);
  EXPECT_EQ(centre, 51);  // top row 25: the window's middle (25.5) on the band's (50.5)
  // A one-row window, and a profile no longer than the window, are both refused with -1.
  EXPECT_EQ(psp::FindTextLineCentre(means, 1, &centre), -1);
  EXPECT_EQ(psp::FindTextLineCentre(std::vector<int>(52, 0), 52, &centre), -1);
}

TEST(WindowDarkness, SumsFromTheMarginOn) {
  std::vector<int64_t> d;
  ASSERT_EQ(psp::WindowDarkness({255, 250, 245, 240, 235, 230}, 2, 1, d), 0);
  EXPECT_EQ(d, (std::vector<int64_t>{0, 15, 25, 35}));  // t up to 6 - 1 - 2
  // Two rows leave no room for a two-row window after a one-row margin.
  EXPECT_EQ(psp::WindowDarkness({255, 255}, 2, 1, d), -1);
}

// The strip a snapshot hands over: the ten digits drawn into a colour image.
struct Strip {
  // The default 90 rows leave space above and below the 42-row glyphs drawn at y = 24.
  explicit Strip(int height = 90) : canvas(kStripWidth, height, 3) {
    zv_test::GlyphPainter painter;
    for (int i = 0; i < 10; ++i)
      painter.Draw(canvas, static_cast<uint32_t>(kDigits[i]), kGlyphX[i], kGlyphY, kGlyphWidth,
                   kGlyphHeight);
    img = RaxImg{};
    WrapAlignedBufferWithRaxImage(&img, canvas.pixels.data(), canvas.width, canvas.height, 3,
                                  TYP_UINT8, canvas.stride());
  }
  zv_test::Canvas canvas;
  RaxImg img;
};

// Dark pixels of one glyph drawn alone.
int InkOf(int i) {
  // Drawing a glyph alone gives the exact dark count that a correctly cut cell must hold.
  zv_test::Canvas alone(kGlyphWidth, kGlyphHeight, 1);
  zv_test::GlyphPainter painter;
  painter.Draw(alone, static_cast<uint32_t>(kDigits[i]), 0, 0, kGlyphWidth, kGlyphHeight);
  int ink = 0;
  for (uint8_t v : alone.pixels) ink += v < 128 ? 1 : 0;
  return ink;
}

// The engine's script: the k-th cell read is glyph k; it answers the digit
// only when the region holds all of that glyph's ink and nothing else, and
// throws for the cell named by `failing`.
struct Reader {
  // The counter is shared, so the copy captured by the script and the Reader both see every engine
  // call.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  int failing = -1;

  segm_test::Script Script() const {
    std::vector<int> ink;
    for (int i = 0; i < 10; ++i) ink.push_back(InkOf(i));
    auto count = calls;
    const int fail = failing;
    return [count, fail, ink](const RaxImg* region) -> segm_test::Variants {
      // k counts calls, so the k-th cell read must be glyph k. A skipped or extra cell shifts
      // every later answer to '?'.
      const int k = (*count)++;
      if (k == fail) throw std::runtime_error("engine failed");
      int dark = 0;
      for (int y = 0; y < region->height; ++y)
        for (int x = 0; x < region->width; ++x)
          dark += region->pScan0[static_cast<int64_t>(y) * region->stride + x] < 128 ? 1 : 0;
      // The count must match exactly. A cell that cuts off part of the glyph, or that reaches a
      // neighbour's ink, reads '?'.
      const bool whole = k < 10 && dark == ink[static_cast<size_t>(k)];
      return segm_test::Read(whole ? static_cast<uint16_t>(kDigits[k]) : uint16_t('?'));
    };
  }
};

// The recogniser's files; `stopper` makes the integrators final at once.
zv_test::MemoryFolder Configuration(const std::string& script, bool stopper) {
  // The dummy stopper makes each integrator final after its first reading.
  const std::string integrator =
      stopper ? R"({"type": "token", "settings": {"stopper": {"type": "dummy", "settings": {}}}})"
              : R"({"type": "token", "settings": {}})";
  const std::string rejector =
      R"({"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}})";
  return zv_test::MemoryFolder(
      {{"cfg/engine.json",
        R"({"type": "test_scripted", "settings": {"script": ")" + script + R"("}})"},
       {"cfg/segm.json", R"({"type": "common", "settings": {}})"},
       {"cfg/integrator.json", integrator},
       {"cfg/highlighter.json", R"({"type": "dummy", "settings": {}})"},
       {"cfg/rejector.json", rejector}},
      "cfg");
}

const char kNode[] = R"({"ocr_engine": "engine.json", "number_line_segmentator": "segm.json",
  "series_integrator": "integrator.json", "number_integrator": "integrator.json",
  "digits_highlighter": "highlighter.json", "series_low_rejector": "rejector.json",
  "number_low_rejector": "rejector.json", "series_high_rejector": "rejector.json",
  "number_high_rejector": "rejector.json"})";

std::unique_ptr<psp::NumberRecognizer> Make(const Reader& reader, const std::string& name,
                                            bool stopper = false) {
  // The script is registered under the test's name before the recogniser is built, because the
  // engine file names it.
  segm_test::Scripts()[name] = reader.Script();
  zv_test::MemoryFolder folder = Configuration(name, stopper);
  zv_test::Json node(kNode);
  auto recognizer = std::make_unique<psp::NumberRecognizer>(node.Root(), folder.path);
  recognizer->InitSession();
  return recognizer;
}

TEST(NumberRecognizer, ReadsTheDrawnStrip) {
  Reader reader;
  auto number = Make(reader, "psp_number_read");
  Strip strip;
  ASSERT_EQ(number->RecognizeNumber(strip.img, vl::ocr::ConfidenceInfo()), 0);
  // Ten calls, one per glyph: no cell was read twice or left out.
  EXPECT_EQ(*reader.calls, 10);

  const std::vector<vl::rect2<int>>& boxes = number->CharBoxes();
  ASSERT_EQ(boxes.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const vl::rect2<int>& b = boxes[static_cast<size_t>(i)];
    EXPECT_LE(b.x, kGlyphX[i]);
    EXPECT_GE(b.x + b.width, kGlyphX[i] + kGlyphWidth);
    EXPECT_LE(b.y, kGlyphY);
    EXPECT_GE(b.y + b.height, kGlyphY + kGlyphHeight);
  }

  psp::RecognitionResult result;
  ASSERT_EQ(number->FillRecognitionResult(result), 0);
  EXPECT_EQ(result.series.value, "4506");
  EXPECT_EQ(result.number.value, "123456");
  EXPECT_TRUE(result.series.accepted);
  EXPECT_TRUE(result.number.accepted);
  EXPECT_FALSE(number->IsDone());  // no stopper: never final

  // The boxes on a number quadrangle twice the strip's size.
  psp::SegmentationResult segmentation;
  // The quad maps the strip's pixel 0 to 0 and its last pixel, 726, to 2 x 726, so every box
  // coordinate doubles.
  const double w = 2.0 * (kStripWidth - 1), h = 2.0 * (strip.canvas.height - 1);
  ASSERT_EQ(number->FillSegmentationResult(segmentation,
                                           vl::quad2<double>({0, 0}, {w, 0}, {w, h}, {0, h})),
            0);
  ASSERT_EQ(segmentation.lists[psp::SegmentationResult::kSeriesChars].size(), 4u);
  ASSERT_EQ(segmentation.lists[psp::SegmentationResult::kNumberChars].size(), 6u);
  // The series takes boxes 0..3, so the first number cell is boxes[4]. Corner 0 of the quad is its
  // top-left and corner 2 its bottom-right.
  const vl::quad2<double>& fifth = segmentation.lists[psp::SegmentationResult::kNumberChars][0];
  EXPECT_NEAR(fifth[0].x, 2.0 * boxes[4].x, 1e-6);
  EXPECT_NEAR(fifth[2].y, 2.0 * (boxes[4].y + boxes[4].height), 1e-6);
}

TEST(NumberRecognizer, AnEngineFailureEmptiesOneCell) {
  Reader reader;
  // The engine's fifth call, for the number's first cell, throws.
  reader.failing = 4;
  auto number = Make(reader, "psp_number_fail");
  Strip strip;
  // The failure does not fail the reading: only that one cell is left without variants.
  ASSERT_EQ(number->RecognizeNumber(strip.img, vl::ocr::ConfidenceInfo()), 0);
  psp::RecognitionResult result;
  number->FillRecognitionResult(result);
  EXPECT_EQ(result.series.value, "4506");
  EXPECT_EQ(result.number.value, "23456");  // six cells, the first without variants
}

TEST(NumberRecognizer, DoneStopsReadingUntilTheNextSession) {
  Reader reader;
  auto number = Make(reader, "psp_number_done", /*stopper=*/true);
  Strip strip;
  ASSERT_EQ(number->RecognizeNumber(strip.img, vl::ocr::ConfidenceInfo()), 0);
  psp::RecognitionResult result;
  number->FillRecognitionResult(result);
  ASSERT_TRUE(number->IsDone());
  ASSERT_EQ(number->RecognizeNumber(strip.img, vl::ocr::ConfidenceInfo()), 0);
  EXPECT_EQ(*reader.calls, 10);  // the engine was not asked again

  // A new session clears the done state and the character boxes.
  number->InitSession();
  EXPECT_FALSE(number->IsDone());
  EXPECT_TRUE(number->CharBoxes().empty());
}

TEST(NumberRecognizer, WrongLengthsAndSmallStripsIntegrateNothing) {
  Reader reader;
  auto number = Make(reader, "psp_number_small");
  vl::ocr::OcrString three;
  for (char c : std::string("450")) three.push_back(vl::ocr::OcrCell({uint16_t(c), 1.0, 0.0}));
  // Three characters fit neither the 4-long series nor the 6-long number. Both calls return 0 and
  // integrate nothing.
  EXPECT_EQ(number->AddSeries(three, vl::ocr::ConfidenceInfo(), 1.0), 0);
  EXPECT_EQ(number->AddNumber(three, vl::ocr::ConfidenceInfo(), 1.0), 0);

  Strip low(50);  // not taller than the bounded font height
  EXPECT_EQ(number->RecognizeNumber(low.img, vl::ocr::ConfidenceInfo()), 0);
  EXPECT_EQ(*reader.calls, 0);
  psp::RecognitionResult result;
  number->FillRecognitionResult(result);
  EXPECT_EQ(result.series.value, "");
  EXPECT_EQ(result.number.value, "");

  psp::SegmentationResult segmentation;
  // With nothing read, filling succeeds and leaves the lists empty even for a default quad.
  EXPECT_EQ(number->FillSegmentationResult(segmentation, vl::quad2<double>()), 0);
  EXPECT_TRUE(segmentation.lists[psp::SegmentationResult::kSeriesChars].empty());
}

TEST(NumberRecognizer, ConfigurationFailures) {
  segm_test::Scripts()["psp_number_config"] = Reader().Script();
  zv_test::MemoryFolder folder = Configuration("psp_number_config", false);
  std::vector<std::string> nodes;
  // Each of these keys in turn is renamed to "absent_key", so the node lacks exactly that entry.
  for (const char* key : {"ocr_engine", "number_line_segmentator", "number_integrator",
                          "digits_highlighter", "number_high_rejector"}) {
    std::string node = kNode;
    node.replace(node.find(key), std::string(key).size(), "absent_key");
    nodes.push_back(node);
  }
  std::string bad_int = kNode;
  // A fractional value for an integer measure is refused.
  bad_int.insert(1, R"("segm_gap_width": 1.5, )");
  nodes.push_back(bad_int);
  std::string missing_file = kNode;
  // "segm.json" is 9 characters long. The node then names a file the folder lacks.
  missing_file.replace(missing_file.find("segm.json"), 9, "nope.json");
  nodes.push_back(missing_file);
  for (const std::string& text : nodes) {
    SCOPED_TRACE(text);
    zv_test::Json node(text);
    // Every one of these failures gives the same message.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { psp::NumberRecognizer(node.Root(), folder.path); }),
              "Failed to configure NumberRecognizer");
  }
}

// The segmentation sums and multiplies its measures in int.
TEST(NumberRecognizer, RefusesSegmentationMeasuresOutOfRange) {
  segm_test::Scripts()["psp_number_config"] = Reader().Script();
  zv_test::MemoryFolder folder = Configuration("psp_number_config", false);
  struct Case {
    const char* name;
    std::string keys;  // inserted at the node's start
    bool configures;
  };
  std::string smallest, largest;
  for (const char* key : {"segm_exact_font_height", "segm_bounded_font_height",
                          "segm_exact_font_width", "segm_bounded_font_width", "segm_gap_width",
                          "segm_gap_delta", "segm_vert_delta"}) {
    smallest += std::string("\"") + key + "\": 0, ";
    largest += std::string("\"") + key + "\": " + std::to_string(psp::kMaxSegmentationMeasure) +
               ", ";
  }
  // 2147483647 fits in an int but is refused, as are a negative width and the value that wraps to
  // -1. Zero and kMaxSegmentationMeasure for every measure at once are both accepted, so both
  // bounds are inclusive.
  const Case cases[] = {
      {"gap at the int's most", R"("segm_gap_width": 2147483647, )", false},
      {"negative font width", R"("segm_exact_font_width": -1, )", false},
      // 2^32 - 1 keeps its low 32 bits: -1.
      {"font height wrapping below zero", R"("segm_bounded_font_height": 4294967295, )", false},
      {"tolerance past the most", R"("segm_vert_delta": 65537, )", false},
      {"all at their least", smallest, true},
      {"all at their most", largest, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = kNode;
    text.insert(1, c.keys);
    zv_test::Json node(text);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { psp::NumberRecognizer(node.Root(), folder.path); }),
              c.configures ? "(no error)" : "Failed to configure NumberRecognizer");
  }
}

}  // namespace
