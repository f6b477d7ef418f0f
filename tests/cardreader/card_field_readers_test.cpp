/*
 * Tests CardCore's three field readers, one at a time, on flat cards drawn by RenderFlatCard.
 * PitchSegmentator cuts each line into fixed-pitch cells. The glyph-template models are loaded
 * once from in-memory files and shared through TheModels. The constants fix the fonts and zones
 * the renderer and the readers must agree on: numbers use the large font in a 22-cell zone, and
 * dates and names use the small font in three lines of the small-text zone. Each test renders a
 * card, views one zone, and checks the reader's text, its pattern and cell rectangles in card
 * coordinates. A final test covers readers whose segmentator throws or is absent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cardreader/card_char_recog.h"
#include "cardreader/card_core.h"
#include "cardreader/card_segmentation.h"
#include "cardreader/pattern_matcher.h"
#include "foundation/rax_err.h"
#include "image/core/simple_image.h"
#include "tests/cardreader/card_renderer.h"
#include "tests/cardreader/pitch_segmentator.h"
#include "tests/cardreader/template_models.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using card_test::GlyphFont;
using card_test::PitchSegmentator;
using card_test::TextItem;
using vl::cardreader::CardCore;
using vl::cardreader::CardFont;
using vl::cardreader::CardRecognitionContext;
using zv_test::IsStatus;
using Rect = vl::rect2<int>;

// Large font 20 x 30 for the number; small font 20 x 34 for the expiry
// date and the name (text lines of the small-text zone must stand an
// opening 23 rows tall).
const GlyphFont kLarge{20, 30, 0.1};
const GlyphFont kSmall{20, 34, 0.1};
const CardFont kLargeFont{30, 20, 0.1};
const CardFont kSmallFont{34, 20, 0.1};

// 22 cells of 20 pixels make the zone 440 wide.
const Rect kNumberZone(60, 250, 22 * 20, 30);
const Rect kSmallZone(60, 330, 400, 110);
// The small-text zone's three lines start at these rows of the zone.
constexpr int kLineTop[3] = {4, 38, 72};

// Writes the model into a memory folder as m/model.pb and loads it from there. It throws on a
// negative status, so a bad model stops the test at once.
vl::ocr::RaxCharRecognizerHolder Load(const std::string& model) {
  const zv_test::MemoryFolder folder({{"m/model.pb", model}}, "m");
  vl::ocr::RaxCharRecognizerHolder holder;
  if (vl::cardreader::LoadCharRecognizer(holder, vl::utils::JoinFilePath(folder.path, "model.pb")) <
      0)
    throw std::runtime_error("test model did not load");
  return holder;
}

// Three segmentators of the same pitch. When throws is set, every one of them throws, so whichever
// reader runs fails the same way.
std::unique_ptr<CardCore> Core(int pitch, bool throws = false) {
  return std::make_unique<CardCore>(std::make_unique<PitchSegmentator>(pitch, 0, throws),
                                    std::make_unique<PitchSegmentator>(pitch, 0, throws),
                                    std::make_unique<PitchSegmentator>(pitch, 0, throws));
}

// Places text in the small-text zone by cell and line. For example, Small("12/25", 0, 9, 95)
// starts at x = 60 + 9 × 20 = 240, y = 330 + 4 = 334, printed with ink 95 rather than 40.
TextItem Small(const std::string& text, int line, int cell = 0, int ink = 40) {
  TextItem item;
  item.text = text;
  item.x = kSmallZone.x + cell * kSmall.width;
  item.y = kSmallZone.y + kLineTop[line];
  item.font = kSmall;
  item.ink = ink;
  return item;
}

struct Card {
  explicit Card(const std::vector<TextItem>& items) : image(card_test::RenderFlatCard(items)) {}
  // Views rectangle r of the rendered card as a RaxImg, the form the readers take.
  RaxImg Zone(const Rect& r) const { return vl::utils::GetRaxImageRegionOrThrow(*image.Get(), r); }
  vl::utils::SimpleImage image;
};

struct Models {
  vl::ocr::RaxCharRecognizerHolder number =
      Load(card_test::GlyphModel("0123456789 ", kLarge, false));
  vl::ocr::RaxCharRecognizerHolder expiry =
      Load(card_test::GlyphModel("0123456789/- ", kSmall, false));
  vl::ocr::RaxCharRecognizerHolder name =
      Load(card_test::GlyphModel("ABCDEIKLMNOPRSTV .-", kSmall, false));
};

// A function-local static, so the three models load on first use and are shared by all later
// tests.
const Models& TheModels() {
  static const Models models;
  return models;
}

std::string Text(const vl::ocr::OcrString& s) { return s.ToUtf8(); }

TEST(RecognizeNumber, ReadsTheBestMaskWindowInCardCoordinates) {
  struct Case {
    const char* name;
    std::string printed;
    int zone_cells;
    std::wstring pattern;
  };
  const Case cases[] = {
      {"16 digits", "4276 1234 5678 9012", 22, L"!### #### #### ####"},
      {"15 digits", " 3782 822463 10005", 22, L"3### ###### #####"},
      // Fewer cells than the shortest mask: no window at all.
      {"zone too short for any mask", "4276 1234 5678", 15, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextItem item;
    item.text = c.printed;
    item.x = kNumberZone.x;
    item.y = kNumberZone.y;
    item.font = kLarge;
    const Card card({item});
    const Rect zone(kNumberZone.x, kNumberZone.y, 20 * c.zone_cells, kNumberZone.height);
    vl::ocr::OcrString text;
    std::wstring pattern;
    // Cleared before each case, so the comparison below sees only this reading's segmentator call.
    PitchSegmentator::LastBounds().clear();
    ASSERT_THAT(Core(20)->RecognizeNumber(text, pattern, zone, TheModels().number, card.Zone(zone),
                                          kLargeFont),
                IsStatus(NO_ERRORS));
    EXPECT_EQ(PitchSegmentator::LastBounds(), (std::vector<int>{24, 30}));
    EXPECT_EQ(pattern, c.pattern);
    if (c.pattern.empty()) {
      EXPECT_TRUE(text.cells.empty());
      continue;
    }
    std::string digits = c.printed;
    // The reading starts at the first digit, so leading spaces are dropped from the expected text.
    digits.erase(0, digits.find_first_not_of(' '));
    EXPECT_EQ(Text(text), digits);
    ASSERT_EQ(text.cells.size(), c.pattern.size());
    // The count of leading spaces. For " 3782 822463 10005" this is 1, so the first cell starts at
    // x = 60 + 20 = 80.
    const int first = int(c.printed.size() - digits.size());
    EXPECT_EQ(text.cells[0].rect, Rect(kNumberZone.x + 20 * first, kNumberZone.y, 20, 30));
  }
}

// The score the matcher gives each date on the first line, read the way the
// expiry reader reads it.
std::vector<vl::cardreader::PatternMatch> FirstLineDates(const Card& card) {
  // Repeats the expiry reader's steps by hand. It finds the zone's lines, cuts the first line into
  // 20-pixel boxes from x = 0, recognizes each box and matches the one-date mask.
  const RaxImg zone = card.Zone(kSmallZone);
  std::vector<Rect> lines;
  EXPECT_EQ(vl::cardreader::FindTextLines(zone, lines, 20, 34, 0.1), NO_ERRORS);
  std::vector<Rect> boxes;
  for (int x = 0; x + 20 <= lines[0].width; x += 20)
    boxes.emplace_back(x, lines[0].y, 20, lines[0].height);
  std::vector<RaxOcrCell> cells;
  RaxOcrCellsGuard guard(cells);
  EXPECT_EQ(
      vl::cardreader::RecognizeCharRects(cells, boxes, zone, TheModels().expiry, nullptr, 1.0),
      NO_ERRORS);
  std::vector<vl::cardreader::PatternMatch> matches;
  vl::cardreader::PatternMatcher({L"&#/##"}).MatchPattern(cells, matches, 2);
  return matches;
}

TEST(RecognizeExpiry, PrefersALaterDateWithinAFactorOf1_3) {
  // An issue date, then the expiry date printed fainter: read alone, the
  // expiry date scores lower, but within the factor.
  const Card card({Small("  01/20", 0), Small("12/25", 0, 9, 95), Small("IVAN PETROV", 1)});
  const std::vector<vl::cardreader::PatternMatch> dates = FirstLineDates(card);
  ASSERT_GE(dates.size(), 2u);
  // Cell 2 is where "01/20" starts, after its two leading spaces.
  ASSERT_EQ(dates[0].start, 2);  // the issue date reads better
  double expiry_score = -1;
  // Cell 9 is where Small placed the fainter "12/25".
  for (const auto& m : dates)
    if (m.start == 9) expiry_score = m.score;
  ASSERT_LT(expiry_score, dates[0].score);
  // The expiry date scores lower, but by less than a factor of 1.3, which is the condition for the
  // later date to win.
  ASSERT_GT(1.3 * expiry_score, dates[0].score);

  vl::ocr::OcrString text;
  std::wstring pattern;
  // Starts with one line already present, so the test shows the reader appends its lines and
  // numbers expiry_line from the start of the list.
  std::vector<Rect> lines{Rect(1, 1, 1, 1)};
  int expiry_line = -5;
  ASSERT_THAT(Core(20)->RecognizeExpiry(text, pattern, kSmallZone, TheModels().expiry,
                                        card.Zone(kSmallZone), kSmallFont, lines, expiry_line),
              IsStatus(NO_ERRORS));
  EXPECT_EQ(Text(text), "12/25");
  EXPECT_EQ(pattern, L"&#/##");
  EXPECT_EQ(lines.size(), 4u);  // the zone's three lines appended
  EXPECT_EQ(expiry_line, 1);    // the first of them
  ASSERT_EQ(text.cells.size(), 5u);
  // Cell 9 of the line: 60 + 9 × 20 = 240.
  EXPECT_EQ(text.cells[0].rect.x, kSmallZone.x + 9 * 20);
  EXPECT_NEAR(text.cells[0].rect.y, kSmallZone.y + kLineTop[0], 3);
}

TEST(RecognizeExpiry, KeepsTheSecondOfTwoDatesUnderTheTwoDateMask) {
  const Card card({Small("  01/20-12/25", 0), Small("IVAN PETROV", 1)});
  vl::ocr::OcrString text;
  std::wstring pattern;
  std::vector<Rect> lines;
  int expiry_line = -5;
  ASSERT_THAT(Core(20)->RecognizeExpiry(text, pattern, kSmallZone, TheModels().expiry,
                                        card.Zone(kSmallZone), kSmallFont, lines, expiry_line),
              IsStatus(NO_ERRORS));
  EXPECT_EQ(Text(text), "12/25");
  EXPECT_EQ(pattern, L"&#/##-&#/##");
  EXPECT_EQ(expiry_line, 0);
  ASSERT_EQ(text.cells.size(), 5u);
  // Two spaces, "01/20" and the dash fill cells 0 to 7, so the second date starts at cell 8: x =
  // 60 + 8 × 20 = 220.
  EXPECT_EQ(text.cells[0].rect.x, kSmallZone.x + 8 * 20);
}

TEST(RecognizeName, KeepsASpanOfSixCellsOrMoreBelowTheExpiryLine) {
  struct Case {
    const char* name;
    std::string line1;
    std::string expected;
  };
  const Case cases[] = {
      {"full name", "IVAN PETROV", "IVAN PETROV"},
      {"six cells", "IVANOV", "IVANOV"},
      {"five cells are no candidate", "IVANO", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Card card({Small("  01/20", 0), Small(c.line1, 1)});
    // Runs each case twice: once with the context's lines left empty for the name reader to find,
    // and once with lines supplied as an expiry reading would leave them.
    for (bool lines_known : {false, true}) {
      SCOPED_TRACE(lines_known ? "lines from the expiry reading" : "lines found anew");
      CardRecognitionContext context;
      if (lines_known) {
        vl::cardreader::FindTextLines(card.Zone(kSmallZone), context.text_lines, 20, 34, 0.1);
        context.expiry_line = 0;
      }
      vl::ocr::OcrString text;
      ASSERT_THAT(Core(20)->RecognizeName(text, kSmallZone, TheModels().name, card.Zone(kSmallZone),
                                          kSmallFont, context),
                  IsStatus(NO_ERRORS));
      EXPECT_EQ(Text(text), c.expected);
      if (!text.cells.empty()) {
        EXPECT_EQ(text.cells[0].rect.x, kSmallZone.x);
        EXPECT_NEAR(text.cells[0].rect.y, kSmallZone.y + kLineTop[1], 3);
      }
    }
  }
  // Below the last line there is nothing to read.
  const Card card({Small("IVAN PETROV", 2)});
  CardRecognitionContext context;
  context.text_lines = {Rect(0, 0, 400, 34), Rect(0, 34, 400, 34)};
  context.expiry_line = 1;
  vl::ocr::OcrString text;
  EXPECT_THAT(Core(20)->RecognizeName(text, kSmallZone, TheModels().name, card.Zone(kSmallZone),
                                      kSmallFont, context),
              IsStatus(NO_ERRORS));
  EXPECT_TRUE(text.cells.empty());
}

TEST(CardFieldReaders, FailWhenTheSegmentatorThrowsOrIsMissing) {
  const Card card({Small("  01/20  12/25", 0), Small("IVAN PETROV", 1)});
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "throws");
    // A default-built core has no segmentators. The other core's segmentators throw. Every reader
    // must answer INTERNAL_ERROR either way.
    const std::unique_ptr<CardCore> core = missing ? std::make_unique<CardCore>() : Core(20, true);
    vl::ocr::OcrString text;
    std::wstring pattern;
    EXPECT_THAT(core->RecognizeNumber(text, pattern, kNumberZone, TheModels().number,
                                      card.Zone(kNumberZone), kLargeFont),
                IsStatus(INTERNAL_ERROR));
    std::vector<Rect> lines;
    int expiry_line = 0;
    EXPECT_THAT(core->RecognizeExpiry(text, pattern, kSmallZone, TheModels().expiry,
                                      card.Zone(kSmallZone), kSmallFont, lines, expiry_line),
                IsStatus(INTERNAL_ERROR));
    CardRecognitionContext context;
    EXPECT_THAT(core->RecognizeName(text, kSmallZone, TheModels().name, card.Zone(kSmallZone),
                                    kSmallFont, context),
                IsStatus(INTERNAL_ERROR));
    // text and pattern are shared by all three calls, so these checks show that no failing reader
    // left any output behind.
    EXPECT_TRUE(text.cells.empty());
    EXPECT_TRUE(pattern.empty());
  }
}

}  // namespace
