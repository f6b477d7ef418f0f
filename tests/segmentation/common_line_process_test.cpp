/*
 * Tests the processing path of CommonLineSegmentator on synthetic lines: choosing among the
 * attempts, fitting cells to the band and padding them, finding the threshold and band, running
 * the main, mono and end-to-end attempts, and passing errors up. Lines of dark glyph blocks come
 * from Glyphs, and scripted OCR engines read regions either by where they sit or by their pixels.
 * A registered FixedFinder fixes the band and records the height bounds it was given. Several
 * tests rebuild Process's result by hand from FindLineBand, RunMainAttempt, RunMonoAttempt,
 * ChooseAttempt, ExtendToBaseLines and ApplyPadding, called in that order, and then check that
 * Process gives the same string.
 */
#include "segmentation/common_line_segmentator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "end_to_end_models.h"
#include "scripted_ocr_engine.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using segm_test::EngineSetting;
using segm_test::Read;
using segm_test::Scripts;
using segm_test::Variants;
using vl::linesgm::BaseLines;
using vl::linesgm::BaseLinesFinder;
using vl::linesgm::CommonLineSegmentator;
using vl::linesgm::ImageProjectionProvider;
using vl::linesgm::LineBand;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;
using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using zv_test::TestImage;
using Rect = vl::rect2<int>;

// A finder of these tests: answers {"top", "bottom"} of its settings and
// records the height bounds it was asked with.
std::atomic<int> g_asked_min{0}, g_asked_max{0};
// Reports a band fixed by its settings, whatever the image, so tests can choose the band exactly,
// including one outside the image or inverted.
class FixedFinder : public BaseLinesFinder {
 public:
  FixedFinder() = default;
  FixedFinder(int top, int bottom) : top_(top), bottom_(bottom) {}
  std::string Type() const override { return "test_fixed"; }
  BaseLines FindBaseLines(const RaxImg*, int min_height, int max_height,
                          ImageProjectionProvider*) const override {
    // These globals keep only the bounds of the last call, so each test case reads them right
    // after its own FindLineBand.
    g_asked_min = min_height;
    g_asked_max = max_height;
    return BaseLines{top_, bottom_};
  }
  std::unique_ptr<BaseLinesFinder> Create(const vl::yajl::Node& settings,
                                          const vl::utils::FilePath&) const override {
    // Both "top" and "bottom" must be in the settings; FixedBand below always writes them.
    return std::make_unique<FixedFinder>(settings["top"].GetInt(), settings["bottom"].GetInt());
  }

 private:
  int top_ = 0, bottom_ = 0;
};
// Registered under "test_fixed" in the base-lines finder registry at static initialisation.
const vl::ocr::Registrar<vl::linesgm::BaseLinesFinderRegistry, FixedFinder> kRegisterFixedFinder;

// Builds the settings fragment that selects FixedFinder; callers wrap it in braces, together with
// other keys if needed.
std::string FixedBand(int top, int bottom) {
  return R"("base_lines_finder": {"type": "test_fixed", "settings": {"top": )" +
         std::to_string(top) + R"(, "bottom": )" + std::to_string(bottom) + "}}";
}

// Parses the settings text and builds a segmentator over an in-memory file set, which is empty
// unless a model file is passed in.
CommonLineSegmentator Make(const std::string& settings,
                           std::map<std::string, std::string> files = {}) {
  Json json(settings);
  return CommonLineSegmentator(json.Root(), Files(std::move(files)));
}

// A starting entry of confidence 0.5 lets the tests check that Process adds an entry whose
// confidence is scaled by it.
ConfidenceInfo HalfConfidence() { return ConfidenceInfo(ConfidenceEntry("", "", 0.5, 0.5)); }

// `count` glyphs 10 columns wide at a pitch of 12 over rows 5..24 of a
// line 30 high, starting at column `first`.
TestImage Glyphs(int count, int first = 3, int width = 130) {
  // A white (255) image 30 rows high; the glyph pixels below are set to 20.
  TestImage img = TestImage::Filled(TYP_UINT8, width, 30, 1, 3, 255);
  // Glyph k covers columns first+12k to first+12k+9, cut off at the image width. With the
  // defaults, the tenth glyph (k=9) covers columns 111 to 120 of 130.
  for (int k = 0; k < count; ++k)
    for (int y = 5; y < 25; ++y)
      for (int x = first + 12 * k; x < first + 12 * k + 10 && x < width; ++x)
        img.Set<uint8_t>(x, y, 0, 20);
  return img;
}

// Gives the first variant's code for each cell, or 0 for a cell without variants.
std::vector<uint16_t> Codes(const OcrString& s) {
  std::vector<uint16_t> codes;
  for (const OcrCell& c : s.cells) codes.push_back(c.variants.empty() ? 0 : c.variants[0].code);
  return codes;
}

// Compares strings field by field: flags, then for each cell its rect and the code and confidence
// of every variant.
void ExpectSameString(const OcrString& a, const OcrString& b) {
  ASSERT_EQ(a.cells.size(), b.cells.size());
  EXPECT_EQ(a.flags, b.flags);
  for (size_t i = 0; i < a.cells.size(); ++i) {
    EXPECT_EQ(a.cells[i].rect, b.cells[i].rect) << i;
    ASSERT_EQ(a.cells[i].variants.size(), b.cells[i].variants.size()) << i;
    for (size_t v = 0; v < a.cells[i].variants.size(); ++v) {
      EXPECT_EQ(a.cells[i].variants[v].code, b.cells[i].variants[v].code);
      EXPECT_EQ(a.cells[i].variants[v].confidence, b.cells[i].variants[v].confidence);
    }
  }
}

// ---------------------------------------------------------------------------
// The frame's pieces.

TEST(CommonLineFrame, ChoiceOfTheAttempt) {
  // In these cases the first highest score wins and only a strictly higher later score replaces
  // it, so ties go to the lowest index. A score of -1, which marks an attempt not run, still
  // counts against the others, so all -1 gives index 0 and a score of 0 beats -1.
  struct Case {
    std::array<double, 3> scores;
    size_t chosen;
  };
  const Case kCases[] = {
      {{0.7, 0.7, -1.0}, 0},  {{0.7, 0.71, -1.0}, 1}, {{-1.0, -1.0, -1.0}, 0},
      {{-1.0, 0.2, 0.2}, 1},  {{0.0, 0.0, 0.1}, 2},   {{-1.0, -1.0, 0.0}, 2},
      {{0.0, -1.0, -1.0}, 0}, {{0.3, 0.2, 0.3}, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(CommonLineSegmentator::ChooseAttempt(c.scores), c.chosen)
        << c.scores[0] << " " << c.scores[1] << " " << c.scores[2];
}

TEST(CommonLineFrame, CellsFittedToTheBandAndPadded) {
  struct Case {
    const char* name;
    std::string settings;
    Rect in;
    BaseLines band;
    Rect out;
  };
  // Cell vertical spans are unioned with the band, and padding then widens both sides by padding_x
  // and padding_y, clipped to the 100 by 20 image. In the first case x=1-2 is clamped to 0 while
  // the width still grows from 5 by 2*2 to 9. In the second case x=95-3=92 and the width of 4+6=10
  // is cut to 8, then y=15-2=13 and the height of 4+4=8 is cut to 7.
  const Case kCases[] = {
      {"padding 2 at x 1", R"({"padding_x": 2})", {1, 10, 5, 8}, {10, 18}, {0, 10, 9, 8}},
      {"padding within the image", R"({"padding_x": 3, "padding_y": 2})", {95, 15, 4, 4},
       {15, 19}, {92, 13, 8, 7}},
      {"no padding", "{}", {1, 10, 5, 8}, {10, 18}, {1, 10, 5, 8}},
      {"grown to the band", "{}", {4, 12, 5, 3}, {8, 18}, {4, 8, 5, 10}},
      {"taller than the band stays", "{}", {4, 2, 5, 17}, {8, 18}, {4, 2, 5, 17}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommonLineSegmentator s = Make(c.settings);
    OcrString result;
    result.push_back(OcrCell(c.in, OcrCellVariant{'A', 1, 0}));
    // Called before padding, as Process does, so padding is added to a cell already grown to the
    // band.
    CommonLineSegmentator::ExtendToBaseLines(result, c.band);
    s.ApplyPadding(result, 100, 20);
    EXPECT_EQ(result.cells[0].rect, c.out);
  }
}

TEST(CommonLineFrame, ThresholdAndBand) {
  TestImage line = Glyphs(5);
  // The otsu level of the whole test line is the threshold the default provider is expected to
  // give.
  const int otsu = vl::linesgm::ComputeOtsuLevel(&line.img);
  struct Case {
    const char* name;
    std::string settings;
    const int* bounds;
    int threshold;
    BaseLines band;
    int asked_min, asked_max;
  };
  const int bounds[2] = {4, 9};
  // The absgrad provider gives threshold 0, and a band of -5 to 999 is clipped to 0 to 30, the
  // image rows. The finder gets -1 and -1 unless the settings give bounds, and a bounds array
  // passed to FindLineBand overrides those, here 4 and 9.
  const Case kCases[] = {
      {"otsu provider", "{" + FixedBand(6, 24) + "}", nullptr, otsu, {6, 24}, -1, -1},
      {"absgrad provider: no threshold",
       R"({"projection_provider": {"type": "absgrad", "settings": {"quantile": 0.9,
           "gauss_sigma": 0}}, )" + FixedBand(6, 24) + "}",
       nullptr, 0, {6, 24}, -1, -1},
      {"band clipped to the image", "{" + FixedBand(-5, 999) + "}", nullptr, otsu, {0, 30}, -1,
       -1},
      {"configured bounds", R"({"min_height": 7, "max_height": 21, )" + FixedBand(6, 24) + "}",
       nullptr, otsu, {6, 24}, 7, 21},
      {"bounds of the call", R"({"min_height": 7, "max_height": 21, )" + FixedBand(6, 24) + "}",
       bounds, otsu, {6, 24}, 4, 9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommonLineSegmentator s = Make(c.settings);
    const LineBand band = s.FindLineBand(&line.img, c.bounds);
    EXPECT_EQ(band.threshold, c.threshold);
    EXPECT_EQ(band.band.top, c.band.top);
    EXPECT_EQ(band.band.bottom, c.band.bottom);
    EXPECT_EQ(g_asked_min.load(), c.asked_min);
    EXPECT_EQ(g_asked_max.load(), c.asked_max);
  }
}

// ---------------------------------------------------------------------------
// Whole lines.

// Reads a glyph-sized region (8 to 16 columns) as a letter by its position
// at 0.9; anything else is unreadable.
std::string LetterScript(const std::string& name, const TestImage& line) {
  // Scripts are stored under a global name, and the engine is set up by that name through
  // EngineSetting.
  Scripts()[name] = segm_test::Located(line.img, [](const Rect& r) -> Variants {
    if (r.width < 8 || r.width > 16) return {};
    // The letter comes from the centre column divided by the 12-column pitch. Glyph k of Glyphs
    // starts at 3+12k with width 10, so its centre is 8+12k and it reads as 'A'+k.
    return Read(uint16_t('A' + (r.x + r.width / 2) / 12), 0.9);
  });
  return name;
}

// morph_filter is off, so the attempts work on the line as drawn.
const char kLineSettings[] = R"("font_depth": [0.3, 0.8], "morph_filter": false)";

TEST(CommonLineProcess, KeepsTheBestAttemptFittedToTheBand) {
  TestImage line = Glyphs(10);
  // The three runs try the mono attempt alone, the main attempt alone, and both with vertical
  // padding.
  for (const char* attempts : {R"("try_mono": false)", R"("try_common": false)", "\"padding_y\": 1"}) {
    SCOPED_TRACE(attempts);
    const CommonLineSegmentator s = Make(std::string("{") + kLineSettings + ", " + attempts +
                                         ", " + EngineSetting(LetterScript("best", line)) + "}");
    // The attempts run one by one.
    const LineBand band = s.FindLineBand(&line.img, nullptr);
    // The third slot belongs to the end-to-end attempt, which stays at -1 because try_endtoend is
    // off here.
    std::array<OcrString, 3> slots;
    std::array<double, 3> scores{{-1.0, -1.0, -1.0}};
    if (s.settings().try_common) {
      ASSERT_EQ(s.RunMainAttempt(slots[0], scores[0], &line.img, &line.img, band), 0);
    }
    if (s.settings().try_mono) {
      ASSERT_EQ(s.RunMonoAttempt(slots[1], scores[1], &line.img, &line.img, band), 0);
    }
    const size_t chosen = CommonLineSegmentator::ChooseAttempt(scores);
    // A copy is made, so the slot kept for comparison is not changed while it is fitted and
    // padded.
    OcrString expected = slots[chosen];
    CommonLineSegmentator::ExtendToBaseLines(expected, band.band);
    s.ApplyPadding(expected, line.width(), line.height());

    OcrString result;
    ConfidenceInfo info = HalfConfidence();
    ASSERT_EQ(s.Process(result, info, &line.img, nullptr), 0);
    ExpectSameString(result, expected);
    EXPECT_FALSE(result.cells.empty());
    EXPECT_GT(scores[chosen], 0.0);
    // Process appends one entry to the one already in info: its value is the chosen score, and its
    // confidence is that score times the earlier entry's 0.5.
    ASSERT_EQ(info.GetSize(), 2u);
    EXPECT_EQ(info.GetLastEntry().family, "LineSegmentator");
    EXPECT_EQ(info.GetLastEntry().type, "common");
    EXPECT_EQ(info.GetLastEntry().value, scores[chosen]);
    EXPECT_EQ(info.GetLastEntry().confidence, 0.5 * scores[chosen]);
  }
}

TEST(CommonLineProcess, MainAttemptReadsTheLetters) {
  TestImage line = Glyphs(6);
  const CommonLineSegmentator s = Make(std::string("{") + kLineSettings + R"(, "try_mono": false, )" +
                                       EngineSetting(LetterScript("letters", line)) + "}");
  OcrString result;
  ConfidenceInfo info;
  s.Process(result, info, &line.img, nullptr);
  EXPECT_EQ(Codes(result), std::vector<uint16_t>({'A', 'B', 'C', 'D', 'E', 'F'}));
  // All six glyphs read at 0.9, and the expected line value is their product, 0.9 to the power 6.
  EXPECT_NEAR(info.GetLastEntry().value, std::pow(0.9, 6), 1e-12);
}

TEST(CommonLineProcess, SecondPassWhenTheFirstReadsNothing) {
  TestImage line = Glyphs(6);
  struct Case {
    const char* name;
    std::string flags;
    bool readable;
    bool second_pass;
  };
  // A first pass that reads nothing (score 0) brings on a second pass unless disable_second_pass
  // is set, and a readable line gets none. for_net forces the second pass even when it is
  // disabled.
  const Case kCases[] = {
      {"score 0: second pass", "", false, true},
      {"score 0, second pass disabled", R"(, "disable_second_pass": true)", false, false},
      {"read: no second pass", "", true, false},
      {"read, for a net: second pass", R"(, "for_net": true)", true, true},
      {"for a net even when disabled", R"(, "for_net": true, "disable_second_pass": true)", true,
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The counter is held by a shared_ptr captured in the script, because the script stays in the
    // global Scripts table after the iteration ends.
    auto calls = std::make_shared<std::atomic<int>>(0);
    const bool readable = c.readable;
    Scripts()["passes"] = segm_test::Located(line.img, [calls, readable](const Rect& r) {
      ++*calls;
      return readable && r.width >= 8 && r.width <= 16 ? Read('A', 0.9) : Variants();
    });
    const CommonLineSegmentator s = Make(std::string("{") + kLineSettings + c.flags +
                                         R"(, "try_mono": false, )" + EngineSetting("passes") + "}");
    const LineBand band = s.FindLineBand(&line.img, nullptr);
    // One pass alone, as a measure.
    OcrString one;
    double one_score = 0;
    std::vector<vl::linesgm::CutSegment> segments;
    RaxImg band_image{};
    // The band rows are cut out of the line, as the main attempt's first pass sees them;
    // GetRaxImageRegion returns 0 on success.
    ASSERT_EQ(GetRaxImageRegion(&band_image, &line.img, 0, band.band.top, line.width(),
                                band.band.bottom - band.band.top),
              0);
    // One CutAndRead gives the number of engine calls of a single pass; more calls from
    // RunMainAttempt than that mean a second pass ran.
    s.CutAndRead(0, one_score, one, segments, &band_image, &line.img, &line.img,
                 vl::linesgm::ComputeOtsuLevel(&band_image), band.band.top);
    const int first_pass_calls = calls->load();
    ASSERT_GT(first_pass_calls, 0);
    *calls = 0;
    OcrString result;
    double score = -1;
    ASSERT_EQ(s.RunMainAttempt(result, score, &line.img, &line.img, band), 0);
    if (c.second_pass)
      EXPECT_GT(calls->load(), first_pass_calls);
    else
      EXPECT_EQ(calls->load(), first_pass_calls);
    // The main attempt scores above 0 exactly when the script can read a glyph.
    EXPECT_EQ(score > 0, c.readable);
  }
}

TEST(CommonLineProcess, NothingTriedReadsNothing) {
  TestImage line = Glyphs(4);
  const CommonLineSegmentator s =
      Make(std::string("{") + kLineSettings + R"(, "try_mono": false, "try_common": false})");
  OcrString result;
  // A cell placed beforehand shows that Process clears the result even when no attempt is enabled.
  result.push_back(OcrCell(OcrCellVariant{'Q', 1, 0}));
  ConfidenceInfo info = HalfConfidence();
  ASSERT_EQ(s.Process(result, info, &line.img, nullptr), 0);
  // With every attempt off, the string is empty and the added entry has value 0 and confidence 0.
  EXPECT_TRUE(result.cells.empty());
  EXPECT_EQ(info.GetLastEntry().value, 0.0);
  EXPECT_EQ(info.GetLastEntry().confidence, 0.0);
}

TEST(CommonLineProcess, EndToEndAttemptOnTheLineImage) {
  TestImage line = Glyphs(6, 3, 80);
  const std::map<std::string, std::string> files = {{"conv.pb", segm_test::ColumnModel(80)}};
  const std::string e2e = segm_test::EndToEndSettings(2, 0.6, 0.0, false);
  const CommonLineSegmentator s =
      Make(std::string("{") + kLineSettings +
               R"(, "morph_filter": true, "try_mono": false, "try_common": false,
                   "try_endtoend": true, "endtoend_segm": {"settings": )" + e2e + "}}",
           files);
  // What the embedded segmentator cuts with the band of the frame, which
  // it widens; the frame's working image is filtered, the line image not.
  RaxImg filtered{};
  // The guard releases the cloned image's pixels when the test ends.
  RaxImgGuard guard(&filtered);
  ASSERT_EQ(CloneRaxImagePrototype(&filtered, &line.img), 0);
  // 0.025 and 0.25 are the default saturate_bw values that the frame's filtering uses.
  ASSERT_EQ(vl::linesgm::MorphFilter(&filtered, &line.img, 0.025, 0.25), 0);
  // The band is found on the filtered image, but below the embedded segmentator reads the
  // unfiltered line image.
  BaseLines band = s.FindLineBand(&filtered, nullptr).band;
  OcrString expected;
  ConfidenceInfo own;
  // The embedded segmentator's own confidence entry gives the value Process is expected to report.
  s.endtoend_segmentator()->ProcessWithBaseLines(expected, own, &line.img, band);
  CommonLineSegmentator::ExtendToBaseLines(expected, band);
  ASSERT_FALSE(expected.cells.empty());

  OcrString result;
  ConfidenceInfo info = HalfConfidence();
  ASSERT_EQ(s.Process(result, info, &line.img, nullptr), 0);
  ExpectSameString(result, expected);
  // The line value Process reports is the end-to-end segmentator's own value.
  EXPECT_EQ(info.GetLastEntry().value, own.GetLastEntry().value);
}

TEST(CommonLineProcess, Errors) {
  TestImage line = Glyphs(4);
  RaxImg bad{};
  // The image has a size but no pixel buffer, which Process must refuse as invalid.
  bad.width = 5;
  bad.height = 5;
  bad.channels = 1;
  bad.depth = 1;  // no pixels
  struct Case {
    const char* name;
    std::string settings;
    const RaxImg* image;
    std::string error;
  };
  // A FixedFinder band of 20 to 10 is inverted. The main attempt fails with its own message, the
  // mono attempt fails when it cuts the region, and when both are enabled the main attempt's error
  // is the one reported. A default-constructed prototype has no projection provider.
  const Case kCases[] = {
      {"invalid line image", "{}", &bad, "Invalid RaxImg in CommonLineSegmentator::Process()!"},
      {"main attempt on an inverted band", R"({"try_mono": false, )" + FixedBand(20, 10) + "}",
       &line.img, "Failed to segment line (main)!"},
      {"mono attempt on an inverted band",
       R"({"try_common": false, "font_depth": [0.3, 0.8], )" + FixedBand(20, 10) + "}",
       &line.img, "Failed to get image region!"},
      {"both: the main attempt's error first", R"({"font_depth": [0.3, 0.8], )" +
                                                   FixedBand(20, 10) + "}",
       &line.img, "Failed to segment line (main)!"},
      {"the prototype has no provider", "", &line.img,
       "Received invalid image projection provider!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommonLineSegmentator configured = Make(c.settings.empty() ? "{}" : c.settings);
    const CommonLineSegmentator prototype;
    // An empty settings text selects the default-constructed prototype instead of a configured
    // segmentator.
    const CommonLineSegmentator& s = c.settings.empty() ? prototype : configured;
    OcrString result;
    result.push_back(OcrCell(OcrCellVariant{'Q', 1, 0}));
    ConfidenceInfo info = HalfConfidence();
    EXPECT_EQ(ErrorOf([&] { s.Process(result, info, c.image, nullptr); }), c.error);
    // After an error the earlier 'Q' cell and the single confidence entry are still there: Process
    // changes neither output when it fails.
    EXPECT_EQ(Codes(result), std::vector<uint16_t>({'Q'}));
    EXPECT_EQ(info.GetSize(), 1u);
  }
}

TEST(CommonLineProcess, LinesInParallelReadAsInSequence) {
  // Lines of 3 to 10 glyphs, read from the tasks of a parallel loop (each
  // Process starting its own attempts inside), then one by one.
  std::vector<TestImage> lines;
  // Two sets of 3 to 10 glyphs, the first set starting at columns 2 to 4 by n%3 and the second at
  // column 5, give 16 different lines.
  for (int n = 3; n <= 10; ++n) lines.push_back(Glyphs(n, 2 + n % 3));
  for (int n = 3; n <= 10; ++n) lines.push_back(Glyphs(n, 5));
  // The script reads the number of dark pixels in the region, not its position, so any of the
  // lines, whatever its offset, gives a reading that depends only on the pixels.
  Scripts()["parallel"] = [](const RaxImg* region) -> Variants {
    if (region->width < 8 || region->width > 16) return {};
    // A reading from the pixels only, so any line can be read.
    int dark = 0;
    for (int y = 0; y < region->height; ++y)
      for (int x = 0; x < region->width; ++x)
        dark += region->pScan0[static_cast<int64_t>(y) * region->stride + x] < 128;
    // The letter is the dark count mod 26, and the confidence is 0.5 plus the count mod 7 over 20,
    // between 0.5 and 0.8.
    return Read(uint16_t('A' + dark % 26), 0.5 + (dark % 7) / 20.0);
  };
  const CommonLineSegmentator s =
      Make(std::string("{") + kLineSettings + R"(, "morph_filter": true, )" +
           EngineSetting("parallel") + "}");
  std::vector<OcrString> parallel(lines.size()), sequential(lines.size());
  std::vector<double> parallel_value(lines.size()), sequential_value(lines.size());
  // A grain size of 1 lets each line become a task of its own, and all the tasks share one const
  // segmentator.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, lines.size(), 1),
                    [&](const tbb::blocked_range<size_t>& range) {
                      for (size_t i = range.begin(); i != range.end(); ++i) {
                        ConfidenceInfo info;
                        s.Process(parallel[i], info, &lines[i].img, nullptr);
                        parallel_value[i] = info.GetLastEntry().value;
                      }
                    });
  for (size_t i = 0; i < lines.size(); ++i) {
    ConfidenceInfo info;
    s.Process(sequential[i], info, &lines[i].img, nullptr);
    sequential_value[i] = info.GetLastEntry().value;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // Each line read in parallel must match its sequential reading cell by cell and in line value.
    ExpectSameString(parallel[i], sequential[i]);
    EXPECT_EQ(parallel_value[i], sequential_value[i]);
    EXPECT_FALSE(sequential[i].cells.empty());
  }
}

}  // namespace
