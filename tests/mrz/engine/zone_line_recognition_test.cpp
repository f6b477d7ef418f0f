/*
 * Tests the zone line reader and the single-character steps it is built from. RecognizeZoneLines
 * turns lines of character rectangles into OCR cells, serially or in parallel tasks. Each cell
 * comes from RecognizeCharCell, optionally with oscillation, pre-shift, contrast stretch and a
 * filler rule for narrow rectangles. The file also covers RecenterOnInk and RecognizeFirstLetter,
 * and model loading with ZoneRecogConfigureRecognizer. Zones are drawn with a test font at known
 * rectangles, and the fixture loads the glyph model into the first of two handles. Most checks
 * compare cells bit for bit: parallel against serial, and each cell against its character read
 * alone in a fresh session. A Reading owns its output cells and frees them when it is destroyed.
 */
#include "mrz/engine/zone_line_recognition.h"

#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/pixel/pixel.h"
#include "mrz_engine_fixtures.h"
#include "tests/support/error_of.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using MRZCORE::EngineSettings;
using MRZCORE::ScopedRecognizerHandle;
using MRZCORE::ScopedRecognizerSessionHandle;
using mrz_engine_test::DrawText;
using mrz_engine_test::kMrzClasses;
using mrz_engine_test::PaperImage;
using mrz_engine_test::ReadText;
using Rect = vl::rect2<int>;
using zv_test::IsStatus;
using zv_test::TestImage;

// With 4 dots per pixel side a glyph is 20 pixels wide, so a pitch of 22 leaves a 2 pixel gap
// between neighbouring characters.
constexpr int kScale = 4;   // font dots per pixel side: glyphs are 20 x 28
constexpr int kPitch = 22;  // character pitch of the drawn lines

// A drawn zone: its image, rectangles and weights.
struct Zone {
  TestImage image;
  // lines[l][i] is the rectangle of character i of line l, as returned by DrawText.
  std::vector<std::vector<Rect>> lines;
  // Parallel to lines: one weight per character rectangle.
  std::vector<std::vector<double>> weights;
};

// The image is the longest line times the pitch plus a 10 pixel margin each side, and 40 pixels
// per line plus 10. Line l starts at x = 10, y = 6 + 40l; e.g. the two 44-character TD3 lines give
// a 988 x 90 image.
Zone DrawZone(const std::vector<std::string>& texts) {
  size_t longest = 0;
  for (const std::string& t : texts) longest = std::max(longest, t.size());
  Zone z;
  z.image = PaperImage(int(longest) * kPitch + 20, int(texts.size()) * 40 + 10);
  for (size_t l = 0; l < texts.size(); ++l) {
    z.lines.push_back(DrawText(z.image, texts[l], 10, 6 + int(l) * 40, kScale, kPitch));
    std::vector<double> w;
    // Weights cycle 0.50, 0.55, ... 0.80 with period 7, so neighbouring characters differ and a
    // weight handed to the wrong cell would change its reading.
    for (size_t i = 0; i < texts[l].size(); ++i) w.push_back(0.5 + 0.05 * double(i % 7));
    z.weights.push_back(w);
  }
  return z;
}

// The reading of a zone, freed at the end.
struct Reading {
  std::vector<std::vector<RaxOcrCell>> cells;
  // Holds the status of the last Read so a failed reading can still be inspected alongside its
  // cells.
  RaxErr status = NO_ERRORS;
  ~Reading() {
    // The guard is built and destroyed within each loop pass, so each line's cells are freed in
    // turn.
    for (std::vector<RaxOcrCell>& line : cells) RaxOcrCellsGuard free_line(line);
  }
};

// Writes into an existing Reading, so reusing one exercises how RecognizeZoneLines treats output
// left from an earlier call.
void Read(Reading& r, const Zone& z, const ScopedRecognizerHandle* handles,
          const EngineSettings& settings, bool parallel) {
  r.status = MRZCORE::RecognizeZoneLines(&z.image.img, z.lines, z.weights, r.cells, handles,
                                         settings, parallel);
}

// Every code and probability, bit for bit.
::testing::AssertionResult SameCell(const RaxOcrCell& a, const RaxOcrCell& b) {
  // Counts are checked first so the loop never reads past the shorter variant array.
  if (a.count != b.count)
    return ::testing::AssertionFailure() << "counts " << a.count << " and " << b.count;
  for (int32_t i = 0; i < a.count; ++i)
    if (a.variants[i].code != b.variants[i].code ||
        std::memcmp(&a.variants[i].probability, &b.variants[i].probability, sizeof(double)) != 0)
      return ::testing::AssertionFailure()
             << "slot " << i << ": " << a.variants[i].code << " " << a.variants[i].probability
             << " and " << b.variants[i].code << " " << b.variants[i].probability;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameCells(const std::vector<std::vector<RaxOcrCell>>& a,
                                     const std::vector<std::vector<RaxOcrCell>>& b) {
  // Compares line count, then each line's length, then each cell, adding the line and cell
  // position to the first mismatch.
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "line counts differ";
  for (size_t l = 0; l < a.size(); ++l) {
    if (a[l].size() != b[l].size()) return ::testing::AssertionFailure() << "line " << l;
    for (size_t i = 0; i < a[l].size(); ++i) {
      ::testing::AssertionResult same = SameCell(a[l][i], b[l][i]);
      if (!same) return same << " (line " << l << ", cell " << i << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

class ZoneLineRecognition : public ::testing::Test {
 protected:
  // Only handle 0 gets the glyph model; handle 1 stays empty.
  void SetUp() override { mrz_engine_test::LoadGlyphModel(handles_[0]); }

  // One cell read with RecognizeCharCell in a session of its own.
  RaxErr ReadCell(RaxOcrCell& cell, const Rect& rect, double weight, const RaxImg* image,
                  const EngineSettings& settings) {
    // A fresh session per call, so no state from an earlier reading can leak into the reference
    // cell; the caller owns and must free the cell.
    ScopedRecognizerSessionHandle session;
    EXPECT_RAX_OK(RaxCharRecogCreateSession(handles_[0], session.get()));
    // The cell gets one slot per class of the session, the same layout the zone reader produces.
    EXPECT_RAX_OK(AllocRaxOcrCell(&cell, RaxCharRecogSessionGetClassCount(session)));
    return MRZCORE::RecognizeCharCell(rect, weight, cell, session, image, settings);
  }

  ScopedRecognizerHandle handles_[2];  // main and (unused) auxiliary
  EngineSettings settings_ = mrz_engine_test::MakeEngineSettings();
};

// A full TD3 zone: two lines of 44 characters each.
const std::vector<std::string> kTd3 = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                                       "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};

TEST_F(ZoneLineRecognition, ReadsADrawnZoneAlikeInParallelAndSerially) {
  const Zone zone = DrawZone(kTd3);
  Reading parallel, serial;
  Read(parallel, zone, handles_, settings_, true);
  Read(serial, zone, handles_, settings_, false);
  // Both readings must succeed before their cells are compared.
  ASSERT_THAT(parallel.status, IsStatus(NO_ERRORS));
  ASSERT_THAT(serial.status, IsStatus(NO_ERRORS));
  ASSERT_EQ(parallel.cells.size(), 2u);
  EXPECT_EQ(ReadText(parallel.cells[0]), kTd3[0]);
  EXPECT_EQ(ReadText(parallel.cells[1]), kTd3[1]);
  // Cells are not sorted by probability: slot i always holds class i of the alphabet.
  for (const RaxOcrCell& cell : parallel.cells[0]) {
    // Every class in its own slot, in class order.
    ASSERT_EQ(cell.count, kMrzClasses);
    for (int i = 0; i < kMrzClasses; ++i)
      EXPECT_EQ(cell.variants[i].code, uint16_t(mrz_engine_test::kMrzAlphabet[i]));
  }
  EXPECT_TRUE(SameCells(parallel.cells, serial.cells));
  // Once the reading has returned, the calling thread no longer counts as inside a line task.
  EXPECT_FALSE(MRZCORE::InsideZoneLineTask());
}

// Each case turns on one optional reading step, so a parallel/serial difference can be traced to
// that step.
TEST_F(ZoneLineRecognition, EveryReadingStepGivesTheSameCellsInParallelAndSerially) {
  struct Case {
    const char* name;
    void (*set)(MRZCORE::RecognitionSettings&);
  };
  const Case cases[] = {
      {"oscillate", [](MRZCORE::RecognitionSettings& r) { r.should_oscillate = true; }},
      {"pre-shift",
       [](MRZCORE::RecognitionSettings& r) {
         r.should_preshift = true;
         r.preshift_dx = -1;
         r.preshift_dwidth = 2;
       }},
      {"prescale",
       [](MRZCORE::RecognitionSettings& r) {
         r.should_prescale = true;
         r.prescale_width = 10;
         r.prescale_height = 14;
       }},
      {"autocontrast",
       [](MRZCORE::RecognitionSettings& r) {
         r.should_autocontrast = true;
         r.autocontrast_satur_black = 0.05;
         r.autocontrast_satur_white = 0.05;
       }},
      {"narrow rectangles as filler",
       [](MRZCORE::RecognitionSettings& r) {
         r.min_rect_width = 20;
         r.small_rect_blank_prob = 0.75;
       }},
  };
  // Short lines keep the cost low across five cases.
  const Zone zone = DrawZone({"P<UTO<<ANNA", "L8989<<C36"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case, so settings from an earlier case don't carry over.
    EngineSettings settings = settings_;
    c.set(settings.recognition_settings);
    Reading parallel, serial;
    Read(parallel, zone, handles_, settings, true);
    Read(serial, zone, handles_, settings, false);
    ASSERT_THAT(parallel.status, IsStatus(NO_ERRORS));
    ASSERT_THAT(serial.status, IsStatus(NO_ERRORS));
    EXPECT_TRUE(SameCells(parallel.cells, serial.cells));
  }
}

TEST_F(ZoneLineRecognition, OscillatingLineTasksAverageFiveReadings) {
  // Three characters are enough, since each cell is checked against its own oscillated reading.
  const Zone zone = DrawZone({"A7<"});
  EngineSettings settings = settings_;
  settings.recognition_settings.should_oscillate = true;
  Reading reading;
  Read(reading, zone, handles_, settings, true);
  ASSERT_THAT(reading.status, IsStatus(NO_ERRORS));

  ScopedRecognizerSessionHandle session;
  ASSERT_RAX_OK(RaxCharRecogCreateSession(handles_[0], session.get()));
  for (size_t i = 0; i < zone.lines[0].size(); ++i) {
    SCOPED_TRACE(i);
    RaxOcrCell expected{}, plain{};
    RaxOcrCellGuard g1(&expected), g2(&plain);
    ASSERT_RAX_OK(AllocRaxOcrCell(&expected, kMrzClasses));
    // The reference cell is built with the default number of readings, through the same reader the
    // zone uses.
    ASSERT_RAX_OK(MRZCORE::RecognizeOscillated(
        zone.lines[0][i], zone.image.width(), expected, [&](const Rect& r, RaxOcrCell& c) {
          return MRZCORE::RecognizeCharCell(r, zone.weights[0][i], c, session, &zone.image.img,
                                            settings);
        }));
    EXPECT_TRUE(SameCell(reading.cells[0][i], expected));
    ASSERT_RAX_OK(ReadCell(plain, zone.lines[0][i], zone.weights[0][i], &zone.image.img, settings_));
    // The plain single reading must differ, which shows the zone reader really oscillated rather
    // than reading once.
    EXPECT_FALSE(SameCell(reading.cells[0][i], plain));
  }
}

// Lines are read in tasks of a few characters whose readings share one
// pass of the network: every cell must still be exactly what reading its
// character alone gives, across task boundaries and with filler readings
// mixed in.
TEST_F(ZoneLineRecognition, EveryCellIsWhatReadingItsCharacterAloneGives) {
  struct Case {
    const char* name;
    void (*set)(MRZCORE::RecognitionSettings&);
  };
  const Case cases[] = {
      {"plain", [](MRZCORE::RecognitionSettings&) {}},
      {"three readings",
       [](MRZCORE::RecognitionSettings& r) {
         r.should_oscillate = true;
         r.oscillation_readings = 3;
       }},
      {"five readings and autocontrast",
       [](MRZCORE::RecognitionSettings& r) {
         r.should_oscillate = true;
         r.oscillation_readings = 5;
         r.should_autocontrast = true;
         r.autocontrast_satur_black = 0.05;
         r.autocontrast_satur_white = 0.05;
       }},
      {"some narrow rectangles as filler",
       [](MRZCORE::RecognitionSettings& r) {
         r.should_oscillate = true;
         r.oscillation_readings = 3;
         r.min_rect_width = 15;
         r.small_rect_blank_prob = 0.75;
       }},
  };
  Zone zone = DrawZone({"P<UTOERIKSSON<<A", "L898902C36UTO74"});
  for (size_t i = 0; i < zone.lines[1].size(); i += 3) zone.lines[1][i].width = 14;
  for (const Case& c : cases) {
    EngineSettings settings = settings_;
    c.set(settings.recognition_settings);
    // Both modes are checked against the same per-character reference.
    for (bool parallel : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (parallel ? ", parallel" : ", serial"));
      Reading reading;
      Read(reading, zone, handles_, settings, parallel);
      ASSERT_THAT(reading.status, IsStatus(NO_ERRORS));
      ScopedRecognizerSessionHandle session;
      ASSERT_RAX_OK(RaxCharRecogCreateSession(handles_[0], session.get()));
      for (size_t l = 0; l < zone.lines.size(); ++l)
        for (size_t i = 0; i < zone.lines[l].size(); ++i) {
          SCOPED_TRACE(testing::Message() << "line " << l << " cell " << i);
          RaxOcrCell alone{};
          RaxOcrCellGuard guard(&alone);
          ASSERT_RAX_OK(AllocRaxOcrCell(&alone, kMrzClasses));
          // The reference reader uses the cell's own weight and the same settings as the zone
          // reading.
          const auto read = [&](const Rect& r, RaxOcrCell& cell) {
            return MRZCORE::RecognizeCharCell(r, zone.weights[l][i], cell, session,
                                              &zone.image.img, settings);
          };
          const MRZCORE::RecognitionSettings& rs = settings.recognition_settings;
          // The reference makes the same choice between oscillated and single reading, with the
          // same number of readings, as the line reader should.
          if (rs.should_oscillate)
            ASSERT_RAX_OK(MRZCORE::RecognizeOscillated(zone.lines[l][i], zone.image.width(), alone,
                                                       read, rs.oscillation_readings));
          else
            ASSERT_RAX_OK(read(zone.lines[l][i], alone));
          EXPECT_TRUE(SameCell(reading.cells[l][i], alone));
        }
    }
  }
}

TEST_F(ZoneLineRecognition, FirstFailingCharacterDecidesAndOthersStayFilled) {
  Zone zone = DrawZone({"ABCDEF"});
  // With "ABCDEF" the image is 6 x 22 + 20 = 152 wide, so character 2 starts at x = 157, wholly
  // outside.
  zone.lines[0][2].x = zone.image.width() + 5;  // outside the image
  for (bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "parallel" : "serial");
    Reading reading;
    Read(reading, zone, handles_, settings_, parallel);
    // The whole reading takes the status of the failing character, BAD_ARGS.
    EXPECT_THAT(reading.status, IsStatus(BAD_ARGS));
    ASSERT_EQ(reading.cells.size(), 1u);
    ASSERT_EQ(reading.cells[0].size(), 6u);
    // Characters before the failure are read in both modes.
    EXPECT_EQ(mrz_engine_test::BestCode(reading.cells[0][0]), 'A');
    EXPECT_EQ(mrz_engine_test::BestCode(reading.cells[0][1]), 'B');
    // The serial reading stops at the failure; the parallel one has read
    // the later characters too.
    if (parallel) {
      // substr(3) skips A, B and the failed cell, whose content isn't checked.
      EXPECT_EQ(ReadText(reading.cells[0]).substr(3), "DEF");
    }
  }
}

TEST_F(ZoneLineRecognition, RefusedImagesAndEmptyLineLists) {
  const Zone zone = DrawZone({"AB"});
  // A three-channel 8-bit image and a one-channel float image: both are refused.
  TestImage rgb = TestImage::Filled(TYP_UINT8, 60, 40, 3, 0, 200);
  TestImage real = TestImage::Filled(TYP_REAL32, 60, 40, 1, 0, 0);
  const MrzSessionSettings session;
  std::vector<std::vector<RaxOcrCell>> cells;
  EXPECT_THAT(MRZCORE::RecognizeZoneLines(&rgb.img, zone.lines, zone.weights, cells, handles_,
                                          settings_, session),
              IsStatus(BAD_ARGS));
  EXPECT_THAT(MRZCORE::RecognizeZoneLines(&real.img, zone.lines, zone.weights, cells, handles_,
                                          settings_, session),
              IsStatus(BAD_ARGS));
  EXPECT_THAT(MRZCORE::RecognizeZoneLines(nullptr, zone.lines, zone.weights, cells, handles_,
                                          settings_, session),
              IsStatus(BAD_ARGS));
  // After refusals the output vector is left empty.
  EXPECT_TRUE(cells.empty());
  // An empty list of lines is not an error; it simply yields no cells.
  EXPECT_THAT(MRZCORE::RecognizeZoneLines(&zone.image.img, {}, {}, cells, handles_, settings_,
                                          session),
              IsStatus(NO_ERRORS));
  EXPECT_TRUE(cells.empty());

  RaxOcrCell cell{};
  RaxOcrCellGuard guard(&cell);
  EXPECT_THAT(MRZCORE::RecognizeFirstLetter(&rgb.img, zone.lines[0][0], 1.0, cell, handles_[0],
                                            settings_),
              IsStatus(BAD_ARGS));
  // A refused first-letter reading leaves the cell unallocated, with count 0.
  EXPECT_EQ(cell.count, 0);
}

TEST_F(ZoneLineRecognition, ReusedOutputKeepsNoStaleCells) {
  // The second reading has fewer lines and fewer characters than the first, into the same output.
  const Zone big = DrawZone({"ABCD", "EFGH"}), small = DrawZone({"XY"});
  Reading reading;
  Read(reading, big, handles_, settings_, true);
  ASSERT_THAT(reading.status, IsStatus(NO_ERRORS));
  // Fewer lines and characters: the dropped cells are freed (the leak
  // checker would see them), the rest replaced.
  Read(reading, small, handles_, settings_, true);
  ASSERT_THAT(reading.status, IsStatus(NO_ERRORS));
  ASSERT_EQ(reading.cells.size(), 1u);
  // Only the new zone's text remains; a stale second line or extra cells would change the size or
  // the text.
  EXPECT_EQ(ReadText(reading.cells[0]), "XY");
}

// ---------------------------------------------------------------------------
// The filler rule and the pre-shift.

TEST_F(ZoneLineRecognition, NarrowRectanglesAreFilledWithoutTheRecogniser) {
  struct Case {
    const char* name;
    std::string pins;
    int slots;
  };
  // The pin string gives the code of each slot in order. Cases test one pin per slot, fewer pins
  // than slots, a lone filler pin, and a filler that is not in the last slot.
  const Case cases[] = {
      {"one pin per slot", mrz_engine_test::kMrzAlphabet, kMrzClasses},
      {"fewer pins than slots", "AB<", 5},
      {"a single pin", "<", 3},
      {"filler not last", "<AB", 3},
  };
  const TestImage image = PaperImage(40, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSettings settings = settings_;
    // With a 12 pixel minimum, the width-12 rectangle below counts as narrow, so a rectangle at
    // the minimum takes the filler path too.
    settings.recognition_settings.min_rect_width = 12;
    settings.recognition_settings.small_rect_blank_prob = 0.9;
    settings.recognition_settings.output_pins = c.pins;
    RaxOcrCell cell{};
    RaxOcrCellGuard guard(&cell);
    ASSERT_RAX_OK(AllocRaxOcrCell(&cell, c.slots));
    // No session: a call of the recogniser would fail.
    ASSERT_RAX_OK(MRZCORE::RecognizeCharCell({3, 2, 12, 20}, 1.0, cell, nullptr, &image.img,
                                             settings));
    const size_t n = c.pins.size();
    // The filler keeps 0.9 and the other 0.1 is split evenly over the remaining pins, in float;
    // e.g. "AB<" gives 0.05f each, compared after widening to double.
    const float others = n > 1 ? (1.0f - 0.9f) / float(n - 1) : 0.0f;
    for (int i = 0; i < c.slots; ++i) {
      SCOPED_TRACE(i);
      // Slots beyond the pin string get code 0 and probability 0.
      if (size_t(i) >= n) {
        EXPECT_EQ(cell.variants[i].code, 0);
        EXPECT_EQ(cell.variants[i].probability, 0.0);
      } else if (c.pins[size_t(i)] == '<') {
        EXPECT_EQ(cell.variants[i].code, '<');
        EXPECT_EQ(cell.variants[i].probability, 0.9);
      } else {
        EXPECT_EQ(cell.variants[i].code, uint16_t(c.pins[size_t(i)]));
        EXPECT_EQ(cell.variants[i].probability, double(others));
      }
    }
  }
  // A wider rectangle, or a negative filler probability, goes to the
  // recogniser (here: no session, so the reading fails).
  EngineSettings settings = settings_;
  settings.recognition_settings.min_rect_width = 12;
  settings.recognition_settings.small_rect_blank_prob = 0.9;
  RaxOcrCell cell{};
  RaxOcrCellGuard guard(&cell);
  ASSERT_RAX_OK(AllocRaxOcrCell(&cell, 3));
  // Width 13 exceeds the minimum, so the recogniser is called and fails without a session.
  EXPECT_LT(MRZCORE::RecognizeCharCell({3, 2, 13, 20}, 1.0, cell, nullptr, &image.img, settings), 0);
  settings.recognition_settings.small_rect_blank_prob = -0.5;
  // A negative filler probability turns the filler rule off even for a narrow rectangle.
  EXPECT_LT(MRZCORE::RecognizeCharCell({3, 2, 12, 20}, 1.0, cell, nullptr, &image.img, settings), 0);
}

TEST_F(ZoneLineRecognition, PreshiftReadsTheMovedAndClampedRectangle) {
  struct Case {
    const char* name;
    int dx, dy, dw, dh;
    Rect given, read;
  };
  // Image 90 x 50.
  const Case cases[] = {
      {"moved and grown", 3, 2, 4, 1, {10, 5, 22, 24}, {13, 7, 26, 25}},
      {"x and y not positive become 0", -2, -1, 0, 0, {0, 1, 22, 24}, {0, 0, 22, 24}},
      {"narrow and low grow to 20", 0, 0, 0, 0, {10, 5, 15, 12}, {10, 5, 20, 20}},
      {"20 stays 20", 0, 0, 0, 0, {10, 5, 20, 20}, {10, 5, 20, 20}},
      {"kept inside on the right and below", 5, 5, 0, 0, {70, 28, 22, 24}, {68, 26, 22, 24}},
  };
  // Random pixels, so reading any other rectangle than the expected one would almost surely change
  // the cell.
  const TestImage image = TestImage::Random(TYP_UINT8, 90, 50, 1, 3, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSettings shifted = settings_;
    shifted.recognition_settings.should_preshift = true;
    shifted.recognition_settings.preshift_dx = c.dx;
    shifted.recognition_settings.preshift_dy = c.dy;
    shifted.recognition_settings.preshift_dwidth = c.dw;
    shifted.recognition_settings.preshift_dheight = c.dh;
    RaxOcrCell got{}, expected{};
    RaxOcrCellGuard g1(&got), g2(&expected);
    ASSERT_RAX_OK(ReadCell(got, c.given, 0.7, &image.img, shifted));
    // The reference reads the already-shifted rectangle with pre-shift off; equal cells mean the
    // pre-shift read exactly that rectangle.
    ASSERT_RAX_OK(ReadCell(expected, c.read, 0.7, &image.img, settings_));
    EXPECT_TRUE(SameCell(got, expected));
  }
  // Without the switch a 15 pixel wide rectangle is read as it is.
  RaxOcrCell narrow{}, grown{};
  RaxOcrCellGuard g1(&narrow), g2(&grown);
  ASSERT_RAX_OK(ReadCell(narrow, {10, 5, 15, 24}, 0.7, &image.img, settings_));
  ASSERT_RAX_OK(ReadCell(grown, {10, 5, 20, 24}, 0.7, &image.img, settings_));
  // Without the switch there is no minimum size: 15 and 20 wide readings differ.
  EXPECT_FALSE(SameCell(narrow, grown));
}

// ---------------------------------------------------------------------------
// Oscillation, with a reader that records what it is asked.

TEST(RecognizeOscillated, ReadsShiftedRectanglesAndAveragesInFloat) {
  struct Case {
    const char* name;
    int x;
    std::vector<int> xs;  // as many as the readings
  };
  // Image width 100, rectangles 20 wide: x at most 80.
  const Case cases[] = {
      {"near the left edge", 1, {1, 0, 0, 2, 3}},
      {"at the left edge", 0, {0, 0, 0, 1, 2}},
      {"inside", 40, {40, 39, 38, 41, 42}},
      {"near the right edge", 79, {79, 78, 77, 80, 80}},
      {"at the right edge", 80, {80, 79, 78, 80, 80}},
      {"three, inside", 40, {40, 39, 41}},
      {"three, at the left edge", 0, {0, 0, 1}},
      {"three, at the right edge", 80, {80, 79, 80}},
  };
  // Per reading, the probabilities of the two slots: float and double sums
  // of these differ.
  const double p[5][2] = {{0.1, 0.7}, {0.2, 0.01}, {0.3, 0.33}, {0.7, 0.9}, {0.9, 0.123}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Rect> asked;
    RaxOcrCell cell{};
    RaxOcrCellGuard guard(&cell);
    ASSERT_RAX_OK(AllocRaxOcrCell(&cell, 2));
    const int n = static_cast<int>(c.xs.size());
    ASSERT_RAX_OK(MRZCORE::RecognizeOscillated(
        {c.x, 7, 20, 30}, 100, cell,
        [&](const Rect& r, RaxOcrCell& out) -> RaxErr {
          // The call number picks the row of p, so reading k returns p[k].
          const size_t k = asked.size();
          asked.push_back(r);
          out.variants[0] = {'A', p[k][0]};
          out.variants[1] = {'B', p[k][1]};
          return NO_ERRORS;
        },
        n));
    ASSERT_EQ(asked.size(), c.xs.size());
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(asked[k].x, c.xs[k]) << k;
      // Only x is moved; y, width and height are passed through.
      EXPECT_EQ(asked[k], Rect(asked[k].x, 7, 20, 30)) << k;
    }
    double mean = 0.0;
    for (int s = 0; s < 2; ++s) {
      // The expected mean sums the readings in float in reading order, divides by float(n), then
      // widens to double.
      float sum = 0.0f;
      for (int k = 0; k < n; ++k) sum += float(p[k][s]);
      EXPECT_EQ(cell.variants[s].probability, double(sum / float(n))) << s;
    }
    // The double mean of the same values, which must not match, shows the average is really taken
    // in float.
    for (int k = 0; k < n; ++k) mean += p[k][1] / n;
    // The float mean is not the double mean here, so the test can tell.
    EXPECT_NE(cell.variants[1].probability, mean);
  }
  // Any other number of readings is refused before a reading.
  for (const int readings : {0, 1, 4, 6}) {
    RaxOcrCell cell{};
    RaxOcrCellGuard guard(&cell);
    ASSERT_RAX_OK(AllocRaxOcrCell(&cell, 2));
    int calls = 0;
    EXPECT_THAT(MRZCORE::RecognizeOscillated(
                    {40, 7, 20, 30}, 100, cell,
                    [&](const Rect&, RaxOcrCell&) -> RaxErr { return ++calls, NO_ERRORS; },
                    readings),
                IsStatus(BAD_ARGS))
        << readings;
    EXPECT_EQ(calls, 0);
  }
}

TEST(RecognizeOscillated, StopsAtTheFirstFailingReading) {
  int calls = 0;
  RaxOcrCell cell{};
  RaxOcrCellGuard guard(&cell);
  ASSERT_RAX_OK(AllocRaxOcrCell(&cell, 1));
  EXPECT_THAT(MRZCORE::RecognizeOscillated({10, 0, 20, 20}, 100, cell,
                                           [&](const Rect&, RaxOcrCell&) -> RaxErr {
                                             // The third reading fails with NO_MEMORY; the status
                                             // is passed up and no fourth or fifth reading
                                             // happens.
                                             return ++calls == 3 ? NO_MEMORY : NO_ERRORS;
                                           }),
              IsStatus(NO_MEMORY));
  EXPECT_EQ(calls, 3);
}

// ---------------------------------------------------------------------------
// The contrast stretch.

TEST(StretchContrast, BlackAndWhitePointsAndRefusals) {
  struct Case {
    const char* name;
    std::vector<uint8_t> levels;
    double black, white;
    RaxErr status;
    int low, high;  // the expected points when the status is 0
  };
  const Case cases[] = {
      // low counts the levels up to the one passing the black share; high
      // is one below the level passing the white share.
      {"no saturation", {10, 20, 30, 40}, 0.0, 0.0, NO_ERRORS, 11, 39},
      {"a quarter each", {10, 20, 30, 40}, 0.25, 0.25, NO_ERRORS, 21, 29},
      {"full range", {0, 255, 0, 255}, 0.0, 0.0, NO_ERRORS, 1, 254},
      {"shares rounded to pixels", {10, 20, 30, 40}, 0.12, 0.13, NO_ERRORS, 11, 29},
      {"points crossing", {10, 20, 30, 40}, 0.5, 0.5, INTERNAL_ERROR, 0, 0},
      {"flat image", {77, 77, 77, 77}, 0.0, 0.0, INTERNAL_ERROR, 0, 0},
      {"negative share", {10, 20, 30, 40}, -0.5, 0.0, INTERNAL_ERROR, 0, 0},
      {"share above all pixels", {10, 20, 30, 40}, 0.0, 1.2, INTERNAL_ERROR, 0, 0},
      {"share of all pixels", {10, 20, 30, 40}, 1.0, 0.0, INTERNAL_ERROR, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage src = TestImage::Filled(TYP_UINT8, 2, 2, 1, 3, 0);
    // Levels fill the 2 x 2 image row by row: (0,0), (1,0), (0,1), (1,1).
    for (int i = 0; i < 4; ++i) src.Set<uint8_t>(i % 2, i / 2, 0, c.levels[size_t(i)]);
    TestImage dst = TestImage::Filled(TYP_UINT8, 2, 2, 1, 3, 1);
    ASSERT_THAT(MRZCORE::StretchContrast(&dst.img, &src.img, c.black, c.white),
                IsStatus(c.status));
    // Refused cases only check the status.
    if (c.status != NO_ERRORS) continue;
    TestImage expected = TestImage::Filled(TYP_UINT8, 2, 2, 1, 0, 1);
    // The output must equal a linear map taking low to 0 and high to 255; e.g. 11..39 gives scale
    // 255/28 and offset -11 x 255/28.
    const double scale = 255.0 / double(c.high - c.low);
    ASSERT_RAX_OK(LinTransformImage(&expected.img, &src.img, scale, -c.low * scale));
    EXPECT_TRUE(zv_test::SamePixels(dst, expected));
    // Padding bytes around the rows must not be written.
    EXPECT_TRUE(dst.PaddingUntouched());
  }
}

TEST(StretchContrast, RefusesBadImages) {
  TestImage grey = TestImage::Filled(TYP_UINT8, 4, 3, 1, 0, 5);
  TestImage other = TestImage::Filled(TYP_UINT8, 3, 4, 1, 0, 5);
  TestImage rgb = TestImage::Filled(TYP_UINT8, 4, 3, 3, 0, 5);
  TestImage wide = TestImage::Filled(TYP_UINT16, 4, 3, 1, 0, 5);
  EXPECT_THAT(MRZCORE::StretchContrast(nullptr, &grey.img, 0, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(MRZCORE::StretchContrast(&grey.img, nullptr, 0, 0), IsStatus(BAD_ARGS));
  // Source and destination of different sizes are refused as bad arguments.
  EXPECT_THAT(MRZCORE::StretchContrast(&other.img, &grey.img, 0, 0), IsStatus(BAD_ARGS));
  // Colour or 16-bit images are valid arguments but are not supported.
  EXPECT_THAT(MRZCORE::StretchContrast(&rgb.img, &rgb.img, 0, 0), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(MRZCORE::StretchContrast(&wide.img, &wide.img, 0, 0), IsStatus(NOT_IMPLEMENTED));
}

TEST_F(ZoneLineRecognition, AnImageThatCannotBeStretchedIsReadUnstretched) {
  TestImage image = PaperImage(60, 40);
  DrawText(image, "K", 30, 5, kScale, kPitch);
  EngineSettings stretching = settings_;
  stretching.recognition_settings.should_autocontrast = true;
  stretching.recognition_settings.autocontrast_satur_black = 0.02;
  stretching.recognition_settings.autocontrast_satur_white = 0.02;
  // The flat rectangle covers only paper, which can't be stretched; the inked one covers the drawn
  // K.
  const Rect flat{2, 5, 20, 28}, inked{30, 5, 20, 28};
  RaxOcrCell a{}, b{}, c{}, d{};
  RaxOcrCellGuard ga(&a), gb(&b), gc(&c), gd(&d);
  ASSERT_RAX_OK(ReadCell(a, flat, 1.0, &image.img, stretching));
  ASSERT_RAX_OK(ReadCell(b, flat, 1.0, &image.img, settings_));
  // When the stretch fails, the cell is read from the unstretched pixels, exactly as with
  // stretching off.
  EXPECT_TRUE(SameCell(a, b));
  // Where there is something to stretch, the reading changes.
  ASSERT_RAX_OK(ReadCell(c, inked, 1.0, &image.img, stretching));
  ASSERT_RAX_OK(ReadCell(d, inked, 1.0, &image.img, settings_));
  EXPECT_FALSE(SameCell(c, d));
  // The stretched reading still finds the K.
  EXPECT_EQ(mrz_engine_test::BestCode(c), 'K');
}

// ---------------------------------------------------------------------------
// Re-centring on the ink and the first-letter check.

TEST(RecenterOnInk, MovesOntoTheCentroidOfTheDarkPixels) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> ink;  // dark pixels of a 40 x 30 image
    Rect given, moved;
  };
  const Case cases[] = {
      {"no ink: unchanged", {}, {5, 6, 10, 8}, {5, 6, 10, 8}},
      // Centroid (7, 5) in the region: x = 7 + 10 - 5, y = 5 + 10 - 4.
      {"one dark pixel", {{17, 15}}, {10, 10, 10, 8}, {12, 11, 10, 8}},
      // Centroid column 2.5 rounds up to 3; row 0.5 to 1.
      {"halves round up", {{12, 10}, {13, 11}}, {10, 10, 10, 8}, {8, 7, 10, 8}},
      // Odd sizes halve down: 11 / 2 = 5.
      {"odd size", {{15, 14}}, {10, 10, 11, 9}, {10, 10, 11, 9}},
      {"below 1 becomes 0", {{1, 1}}, {0, 0, 10, 8}, {0, 0, 10, 8}},
      {"exactly 1 stays", {{6, 5}}, {0, 0, 10, 8}, {1, 1, 10, 8}},
      {"kept inside", {{39, 29}}, {30, 22, 10, 8}, {30, 22, 10, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage image = TestImage::Filled(TYP_UINT8, 40, 30, 1, 2, 200);
    // A pixel exactly at the threshold, 128, is not ink; only values below it, such as 127, count.
    image.Set<uint8_t>(c.given.x, c.given.y, 0, 128);  // at the threshold: not ink
    for (const auto& p : c.ink) image.Set<uint8_t>(p.first, p.second, 0, 127);
    Rect r = c.given;
    ASSERT_RAX_OK(MRZCORE::RecenterOnInk(r, &image.img, 128));
    EXPECT_EQ(r, c.moved);
  }
  TestImage rgb = TestImage::Filled(TYP_UINT8, 40, 30, 3, 0, 0);
  Rect r{0, 0, 5, 5};
  // Colour images, a null image and a region running past the image (38 + 5 > 40) are refused with
  // a negative status.
  EXPECT_LT(MRZCORE::RecenterOnInk(r, &rgb.img, 128), 0);
  EXPECT_LT(MRZCORE::RecenterOnInk(r, nullptr, 128), 0);
  Rect outside{38, 0, 5, 5};
  TestImage grey = TestImage::Filled(TYP_UINT8, 40, 30, 1, 0, 0);
  EXPECT_LT(MRZCORE::RecenterOnInk(outside, &grey.img, 128), 0);
}

// The running mean of readings, as the first-letter check folds them.
void Fold(std::vector<double>& mean, const RaxOcrCell& reading, int k) {
  // Running mean: reading k is folded in as (k x mean + new) / (k + 1); e.g. 0.2 then 0.4 gives
  // 0.3. The order of operations must match the checker's for the exact comparison in HoldsMean to
  // pass.
  if (k == 0) mean.assign(size_t(reading.count), 0.0);
  for (int32_t i = 0; i < reading.count; ++i)
    mean[size_t(i)] = k == 0 ? reading.variants[i].probability
                             : (k * mean[size_t(i)] + reading.variants[i].probability) / (k + 1);
}

::testing::AssertionResult HoldsMean(const RaxOcrCell& cell, const std::vector<double>& mean) {
  if (size_t(cell.count) != mean.size()) return ::testing::AssertionFailure() << "count";
  for (int32_t i = 0; i < cell.count; ++i)
    if (cell.variants[i].probability != mean[size_t(i)])
      return ::testing::AssertionFailure() << "slot " << i;
  return ::testing::AssertionSuccess();
}

TEST_F(ZoneLineRecognition, FirstLetterStopsOnAnMrzInitial) {
  // Each of these initials should end the check after its first reading.
  for (char initial : std::string("PVACIT")) {
    SCOPED_TRACE(initial);
    TestImage image = PaperImage(80, 40);
    const Rect rect = DrawText(image, std::string(1, initial), 8, 6, kScale, kPitch)[0];
    RaxOcrCell cell{}, single{};
    RaxOcrCellGuard g1(&cell), g2(&single);
    ASSERT_RAX_OK(MRZCORE::RecognizeFirstLetter(&image.img, rect, 0.8, cell, handles_[0],
                                                settings_));
    ASSERT_RAX_OK(ReadCell(single, rect, 0.8, &image.img, settings_));
    // Stopping after one reading means the cell is that single reading, unchanged.
    EXPECT_TRUE(SameCell(cell, single));
    EXPECT_EQ(mrz_engine_test::BestCode(cell), uint16_t(initial));
  }
}

TEST_F(ZoneLineRecognition, FirstLetterStopsWhenTheRectangleNoLongerMoves) {
  // A blank image: nothing moves the rectangle, and no initial is read.
  const TestImage image = PaperImage(80, 40);
  // Narrow enough: one reading.
  {
    RaxOcrCell cell{}, single{};
    RaxOcrCellGuard g1(&cell), g2(&single);
    ASSERT_RAX_OK(MRZCORE::RecognizeFirstLetter(&image.img, {5, 5, 20, 28}, 0.8, cell,
                                                handles_[0], settings_));
    ASSERT_RAX_OK(ReadCell(single, {5, 5, 20, 28}, 0.8, &image.img, settings_));
    ASSERT_EQ(std::string("PVACIT").find(char(mrz_engine_test::BestCode(single))),
              std::string::npos);
    EXPECT_TRUE(SameCell(cell, single));
  }
  // Too wide: read at 40, then narrowed to 26 (not 36) and read again,
  // then it stops.
  {
    RaxOcrCell cell{}, first{}, second{};
    RaxOcrCellGuard g1(&cell), g2(&first), g3(&second);
    ASSERT_RAX_OK(MRZCORE::RecognizeFirstLetter(&image.img, {5, 5, 40, 28}, 0.8, cell,
                                                handles_[0], settings_));
    ASSERT_RAX_OK(ReadCell(first, {5, 5, 40, 28}, 0.8, &image.img, settings_));
    ASSERT_RAX_OK(ReadCell(second, {5, 5, 26, 28}, 0.8, &image.img, settings_));
    // The expected cell is the running mean of the reading at width 40 and the reading at width
    // 26.
    std::vector<double> mean;
    Fold(mean, first, 0);
    Fold(mean, second, 1);
    EXPECT_TRUE(HoldsMean(cell, mean));
  }
}

TEST_F(ZoneLineRecognition, FirstLetterReadsAtMostSevenTimes) {
  // Ink whose amount grows to the right: every re-centring moves the
  // rectangle right, by less and less, so only the count stops it. Column
  // c holds c - 10 dark rows from the top (the rectangle stays at y = 0).
  TestImage image = TestImage::Filled(TYP_UINT8, 120, 60, 1, 2, 220);
  // Column x holds x - 10 dark rows of level 30 from the top, e.g. column 11 one row and column 60
  // fifty rows, so ink grows to the right.
  for (int x = 11; x < 120; ++x)
    for (int y = 0; y < std::min(60, x - 10); ++y) image.Set<uint8_t>(x, y, 0, 30);
  const Rect start{10, 0, 20, 60};
  const double start_weight = 0.9;

  // The rectangles and weights the check goes through: each re-centred on
  // the ink, the weight lowered by 0.02 per pixel moved.
  std::vector<Rect> rects{start};
  std::vector<double> weights{start_weight};
  // Eight rectangles are computed but only the first seven are read, matching the limit of seven
  // readings.
  for (int i = 0; i < 7; ++i) {
    Rect next = rects.back();
    ASSERT_RAX_OK(MRZCORE::RecenterOnInk(next, &image.img, 128));
    ASSERT_NE(next, rects.back()) << "the ink must move every rectangle, reading " << i;
    const double d = std::sqrt(double(next.x - rects.back().x) * (next.x - rects.back().x) +
                               double(next.y - rects.back().y) * (next.y - rects.back().y));
    rects.push_back(next);
    // A move of d pixels lowers the weight by 0.02 d, never below 0; e.g. a 3 pixel move takes 0.9
    // to 0.84.
    weights.push_back(std::max(0.0, weights.back() - 0.02 * d));
  }
  std::vector<double> mean;
  for (int k = 0; k < 7; ++k) {
    RaxOcrCell reading{};
    RaxOcrCellGuard guard(&reading);
    ASSERT_RAX_OK(ReadCell(reading, rects[size_t(k)], weights[size_t(k)], &image.img, settings_));
    Fold(mean, reading, k);
    RaxOcrCell folded{};
    RaxOcrCellGuard folded_guard(&folded);
    ASSERT_RAX_OK(AllocRaxOcrCell(&folded, reading.count));
    for (int32_t i = 0; i < reading.count; ++i)
      folded.variants[i] = {reading.variants[i].code, mean[size_t(i)]};
    // If any intermediate mean had an initial as its best code, the check would stop early, and
    // the final comparison wouldn't test the seven-reading limit.
    ASSERT_EQ(std::string("PVACIT").find(char(mrz_engine_test::BestCode(folded))),
              std::string::npos)
        << "no initial may be read on the way, reading " << k;
  }
  RaxOcrCell cell{};
  RaxOcrCellGuard guard(&cell);
  ASSERT_RAX_OK(MRZCORE::RecognizeFirstLetter(&image.img, start, start_weight, cell, handles_[0],
                                              settings_));
  EXPECT_TRUE(HoldsMean(cell, mean));
}

// ---------------------------------------------------------------------------
// Loading models.

TEST(ZoneRecogConfigureRecognizer, LoadsOrKeepsTheHeldModel) {
  const std::string model = mrz_engine_test::GlyphModel().SerializeAsString();
  zv_test::MemoryFolder folder({{"m/good.pb", model}, {"m/bad.pb", "not a model"}}, "m");
  ScopedRecognizerHandle handle;
  // A valid model loads into an empty handle, which then holds a non-null recogniser.
  ASSERT_NO_THROW(MRZCORE::ZoneRecogConfigureRecognizer(handle, JoinFilePath(folder.path, "good.pb")));
  const RaxCharRecognizer* loaded = handle;
  ASSERT_NE(loaded, nullptr);

  // An unparsable model throws a runtime_error naming the failing call, its caller and the
  // BAD_ARGS status.
  const std::string error = zv_test::ErrorOf<std::runtime_error>(
      [&] { MRZCORE::ZoneRecogConfigureRecognizer(handle, JoinFilePath(folder.path, "bad.pb")); });
  EXPECT_EQ(error.rfind("Call of [RaxCharRecogCreateFromProtobuf(new_handle.get(), "
                        "nn_data.c_str(), nn_data.size())] from [void "
                        "MRZCORE::ZoneRecogConfigureRecognizer(",
                        0),
            0u)
      << error;
  EXPECT_NE(error.find("] failed with error BAD_ARGS"), std::string::npos) << error;
  // After a failed load the handle still holds the model loaded before.
  EXPECT_EQ(static_cast<const RaxCharRecognizer*>(handle), loaded);

  EXPECT_EQ(zv_test::ErrorOf<std::runtime_error>([&] {
              MRZCORE::ZoneRecogConfigureRecognizer(handle, JoinFilePath(folder.path, "none.pb"));
            }),
            "Failed to load m/none.pb");
  EXPECT_EQ(static_cast<const RaxCharRecognizer*>(handle), loaded);
}

// ---------------------------------------------------------------------------
// The lock condition: the recogniser calls the reading under its lock from
// any thread, TBB workers included. Waiting on the line's own arena under
// that lock must neither deadlock nor change the result.

TEST_F(ZoneLineRecognition, ReadingUnderASharedLockFromOuterTasks) {
  const Zone zone = DrawZone({"P<UTOERIK<<", "L898902C36U"});
  Reading serial;
  Read(serial, zone, handles_, settings_, false);
  ASSERT_THAT(serial.status, IsStatus(NO_ERRORS));

  // Eight TBB tasks each take the same recursive lock and run a parallel reading while holding it.
  constexpr int kCallers = 8;
  std::vector<Reading> readings(kCallers);
  std::recursive_mutex lock;
  auto run = std::async(std::launch::async, [&] {
    tbb::parallel_for(0, kCallers, [&](int i) {
      std::lock_guard<std::recursive_mutex> hold(lock);
      // An outer TBB task is not itself a line task, even though it runs on a worker thread.
      EXPECT_FALSE(MRZCORE::InsideZoneLineTask());
      Read(readings[size_t(i)], zone, handles_, settings_, true);
    });
  });
  // A deadlocked reading can't be cancelled, so after 300 seconds the process exits with status 1
  // without unwinding the stuck threads.
  if (run.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
    std::fprintf(stderr, "line reading under the shared lock did not finish: deadlock\n");
    std::_Exit(1);
  }
  // get() rethrows any exception raised inside the tasks.
  run.get();
  for (int i = 0; i < kCallers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(readings[size_t(i)].status, IsStatus(NO_ERRORS));
    // Every locked parallel reading must equal the serial reading bit for bit.
    EXPECT_TRUE(SameCells(readings[size_t(i)].cells, serial.cells));
  }
}

}  // namespace
