/*
 * Tests the MRZ recogniser and the helpers that turn an MRZ reading into cells for the passport
 * number recogniser. MrzFiles serves the MRZ engine's files from memory, and MakeNumber builds a
 * NumberRecognizer that receives input only through its integrators. The session tests call
 * StartSession, RecognizeMrz, FillRecognitionResult, IntegrateMrzResult and TerminateSession in
 * that order, and check what reaches the number. Further tests cover the cell builders for digits,
 * letters, gender and dates, the shape check on a reading, the stream reporter's acceptance rule,
 * and the search for the MRZ region in a drawn zone.
 */
#include "passport/mrz_recognizer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "passport/number_recognizer.h"
#include "tests/passport/passport_fixture.h"
#include "tests/segmentation/scripted_ocr_engine.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using psp::MrzRecognizer;
using vl::ocr::OcrCell;
using vl::ocr::OcrString;

// The recogniser over in-memory files: the MRZ engine's files below
// "cfg/mrz/", and the same as "cfg/mrz.zip".
struct MrzFiles {
  explicit MrzFiles(const std::string& node_text = R"({"config_path": "mrz/mrzcore_engine.json"})")
      : folder(Files(), "cfg"), node(node_text) {}
  static std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const auto& f : psp_test::MrzEngineFiles()) files["cfg/mrz/" + f.first] = f.second;
    // The same archive bytes are stored under "mrz.zip" and "mrz.ZIP", so the refused ".ZIP" case
    // differs from the accepted one only in the extension's case.
    files["cfg/mrz.zip"] = zv_test::BuildZip(psp_test::MrzEngineFiles());
    files["cfg/mrz.ZIP"] = files["cfg/mrz.zip"];
    return files;
  }
  std::unique_ptr<MrzRecognizer> Make() const {
    return std::make_unique<MrzRecognizer>(node.Root(), folder.path, psp_test::MrzYear);
  }
  zv_test::MemoryFolder folder;
  zv_test::Json node;
};

// A number recogniser whose integrators are fed only through AddSeries and
// AddNumber (its engine is never asked). With `stopper` a reading becomes
// final, and the recogniser done, once the same text came twice.
std::unique_ptr<psp::NumberRecognizer> MakeNumber(bool stopper = false) {
  const std::string integrator =
      stopper ? R"({"type": "token", "settings": {"stopper": {"type": "simple", "settings": {
                  "max_count_of_pushed_ocrStrings": 100, "min_cluster_size": 1,
                  "cluster_confidence_treshold": 0.0, "ocrstring_confidence_treshold": 0.0}}}})"
              : R"({"type": "token", "settings": {}})";
  // The script answers '?' for any image. It is registered before the recogniser is built, since
  // the engine's settings name it.
  segm_test::Scripts()["psp_mrz_number"] = [](const RaxImg*) { return segm_test::Read('?'); };
  const std::string rejector =
      R"({"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}})";
  zv_test::MemoryFolder folder(
      {{"n/engine.json", R"({"type": "test_scripted", "settings": {"script": "psp_mrz_number"}})"},
       {"n/segm.json", R"({"type": "common", "settings": {}})"},
       {"n/integrator.json", integrator},
       {"n/highlighter.json", R"({"type": "dummy", "settings": {}})"},
       {"n/rejector.json", rejector}},
      "n");
  zv_test::Json node(R"({"ocr_engine": "engine.json", "number_line_segmentator": "segm.json",
    "series_integrator": "integrator.json", "number_integrator": "integrator.json",
    "digits_highlighter": "highlighter.json", "series_low_rejector": "rejector.json",
    "number_low_rejector": "rejector.json", "series_high_rejector": "rejector.json",
    "number_high_rejector": "rejector.json"})");
  auto number = std::make_unique<psp::NumberRecognizer>(node.Root(), folder.path);
  // A session is opened before any reading is added.
  number->InitSession();
  return number;
}

// An empty string in the pair means that nothing was integrated for that part.
std::pair<std::string, std::string> SeriesAndNumber(psp::NumberRecognizer& number) {
  psp::RecognitionResult result;
  EXPECT_EQ(number.FillRecognitionResult(result), 0);
  return {result.series.value, result.number.value};
}

MrzOcrChar Char(std::vector<MrzOcrCharVariant> variants) {
  MrzOcrChar c;
  c.variants = std::move(variants);
  return c;
}

// Each character becomes one MRZ character with a single variant of confidence 1.
std::vector<MrzOcrChar> Chars(const std::string& text) {
  std::vector<MrzOcrChar> chars;
  for (char c : text) chars.push_back(Char({{c, 1.0}}));
  return chars;
}

std::string Codes(const OcrCell& cell) {
  std::string out;
  for (const auto& v : cell.variants) out += static_cast<char>(v.code);
  return out;
}

TEST(MrzRecognizer, ReadsTheDrawnZoneAndFeedsTheNumberOnce) {
  MrzFiles files;
  auto mrz = files.Make();
  ASSERT_EQ(mrz->StartSession(), 0);
  // 1344 / 140 = 9.6, the same zone ratio the region search tests use.
  EXPECT_DOUBLE_EQ(mrz->GetZoneRatio(), 1344.0 / 140.0);
  zv_test::TestImage zone = psp_test::DrawM3zZone();
  ASSERT_EQ(mrz->RecognizeMrz(zone.img), 0);

  psp::RecognitionResult result;
  ASSERT_EQ(mrz->FillRecognitionResult(result), 0);
  EXPECT_EQ(result.mrz_line1.value, psp_test::SpecimenM3z()[0]);
  EXPECT_EQ(result.mrz_line2.value, psp_test::SpecimenM3z()[1]);
  EXPECT_TRUE(result.mrz_line1.accepted);
  EXPECT_TRUE(result.mrz_line2.accepted);
  EXPECT_GE(result.mrz_line1.confidence, 0.0);

  // One reading votes once, however many snapshots pass before the next.
  auto number = MakeNumber(/*stopper=*/true);
  // Three integrations of one reading count as a single vote. The stopper waits for the same text
  // twice, so it has not fired yet.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(mrz->IntegrateMrzResult(number.get(), nullptr, nullptr), 0);
  EXPECT_EQ(SeriesAndNumber(*number), std::make_pair(std::string("4508"), std::string("123456")));
  EXPECT_FALSE(number->IsDone());
  // A fresh RecognizeMrz makes a new reading. Its one integration is the second vote, after which
  // the number is done.
  ASSERT_EQ(mrz->RecognizeMrz(zone.img), 0);
  ASSERT_EQ(mrz->IntegrateMrzResult(number.get(), nullptr, nullptr), 0);
  // The result is filled before IsDone is asked, as in the number recogniser's own tests.
  SeriesAndNumber(*number);
  EXPECT_TRUE(number->IsDone());

  // Ending the session forgets the reading: nothing to fill or to add.
  ASSERT_EQ(mrz->TerminateSession(), 0);
  // After TerminateSession the fill still succeeds, but with an empty, unaccepted line.
  ASSERT_EQ(mrz->FillRecognitionResult(result), 0);
  EXPECT_EQ(result.mrz_line1.value, "");
  EXPECT_FALSE(result.mrz_line1.accepted);
  auto fresh = MakeNumber();
  ASSERT_EQ(mrz->IntegrateMrzResult(fresh.get(), nullptr, nullptr), 0);
  EXPECT_EQ(SeriesAndNumber(*fresh), std::make_pair(std::string(), std::string()));
  // Outside a session the engine refuses to read.
  EXPECT_EQ(mrz->RecognizeMrz(zone.img), -4);
}

TEST(MrzRecognizer, ConfigurationVariants) {
  zv_test::TestImage zone = psp_test::DrawM3zZone();
  struct Case {
    const char* node;
    bool reads;
    bool integrates;
  };
  const Case cases[] = {
      {R"({"config_path": "mrz.zip"})", true, true},
      {R"({"config_path": "mrz/mrzcore_engine.json", "integrate_result": false})", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    MrzFiles files(c.node);
    auto mrz = files.Make();
    EXPECT_EQ(mrz->IntegratesResult(), c.integrates);
    ASSERT_EQ(mrz->StartSession(), 0);
    ASSERT_EQ(mrz->RecognizeMrz(zone.img), 0);
    psp::RecognitionResult result;
    mrz->FillRecognitionResult(result);
    EXPECT_EQ(result.mrz_line2.value, c.reads ? psp_test::SpecimenM3z()[1] : "");
    auto number = MakeNumber();
    ASSERT_EQ(mrz->IntegrateMrzResult(number.get(), nullptr, nullptr), 0);
    EXPECT_EQ(SeriesAndNumber(*number).first, c.integrates ? "4508" : "");
  }
}

TEST(MrzRecognizer, RefusedConfigurationsThrow) {
  // Only lower-case "zip" is an archive; a refused MRZ configuration fails
  // the passport configuration instead of reading no MRZ at all.
  for (const char* node : {R"({"config_path": "mrz.ZIP"})", R"({"config_path": "mrz/none.json"})"}) {
    SCOPED_TRACE(node);
    MrzFiles files(node);
    EXPECT_THROW(files.Make(), MrzException);
  }
  // A node without "config_path" also fails to construct, though the exception type is not fixed
  // here.
  MrzFiles missing(R"({"integrate_result": true})");
  EXPECT_ANY_THROW(missing.Make());
}

TEST(MrzCells, DigitsLettersAndGender) {
  // One character's variants: a letter, a digit, the filler '<' and another digit.
  const MrzOcrChar mixed = Char({{'S', 0.5}, {'5', 0.3}, {'<', 0.1}, {'1', 0.1}});
  const OcrCell digits = psp::MrzDigitCell(mixed);
  // Only '5' and '1' become digit codes; 'S' and '<' are dropped. The kept confidences are
  // renormalised, so '5' gets 0.3 / (0.3 + 0.1) = 0.75.
  EXPECT_EQ(Codes(digits), "51");
  EXPECT_DOUBLE_EQ(digits.variants[0].confidence, 0.75);
  const OcrCell letters = psp::MrzLetterCell(mixed);
  ASSERT_EQ(letters.variants.size(), 2u);  // '5' and '1' have no letter
  EXPECT_EQ(letters.variants[0].code, 0x0421);  // С
  EXPECT_EQ(letters.variants[1].code, ' ');
  // The divisor 0.6 is the sum of the two kept variants, 0.5 and 0.1.
  EXPECT_NEAR(letters.variants[0].confidence, 0.5 / 0.6, 1e-12);
  EXPECT_EQ(psp::MrzLetterCell(Char({{'3', 1.0}})).variants[0].code, 0x0427);  // Ч
  EXPECT_TRUE(psp::MrzLetterCell(Char({{'1', 1.0}})).variants.empty());

  struct GenderCase {
    std::vector<MrzOcrCharVariant> variants;
    std::string codes;
  };
  // F yields code '0' and M yields '1'. 'N' and '<' yield no variant.
  const GenderCase genders[] = {
      {{{'F', 0.9}}, "0"},
      {{{'M', 0.8}, {'N', 0.2}}, "1"},
      {{{'M', 0.6}, {'F', 0.4}}, "01"},  // ordered by code
      {{{'<', 1.0}}, ""},
  };
  for (const GenderCase& g : genders) {
    SCOPED_TRACE(g.codes);
    const OcrCell cell = psp::MrzGenderCell(Char(g.variants));
    EXPECT_EQ(Codes(cell), g.codes);
  }
  // F's '0' sorts first and gets 0.2 / (0.6 + 0.2) = 0.25.
  EXPECT_DOUBLE_EQ(psp::MrzGenderCell(Char({{'M', 0.6}, {'F', 0.2}})).variants[0].confidence, 0.25);
}

TEST(MrzCells, DatesAreDayMonthYear) {
  // Day 5, month 3 and year 1984, read as the characters "840305": year, month, day.
  MrzDateField birth(5, 3, 1984, "5 3 1984", true, 0.9, Chars("840305"), MrzOcrChar());
  birth.chars[0].variants.push_back({'B', 0.5});  // a letter variant is dropped
  const OcrString cells = psp::MrzDateCells(birth);
  ASSERT_EQ(cells.cells.size(), 8u);
  std::string text;
  for (const OcrCell& c : cells.cells) text += static_cast<char>(c.variants.at(0).code);
  // The cells run day, month, then the four-digit year.
  EXPECT_EQ(text, "05031984");
  // cells[4] is the century's '1', which no character supplied, so it has one variant of
  // confidence 1.0. cells[6] comes from chars[0], whose extra 'B' variant was dropped.
  EXPECT_EQ(cells.cells[4].variants.size(), 1u);
  EXPECT_DOUBLE_EQ(cells.cells[4].variants[0].confidence, 1.0);
  EXPECT_EQ(cells.cells[6].variants.size(), 1u);

  MrzDateField short_date(5, 3, 1984, "5 3 1984", true, 0.9, Chars("84030"), MrzOcrChar());
  // Five characters are too few for a date, and no cells come back.
  EXPECT_TRUE(psp::MrzDateCells(short_date).cells.empty());
}

// A reading of the wrong shape skips its target without failing.
TEST(IntegrateMrzReading, ShapesOfTheNumber) {
  struct Case {
    const char* formatted;
    bool accepted;
    const char* series;
  };
  // Only the "NN NN NNNNNN" layout feeds the series. A short number group, or joined series
  // groups, leaves the series empty as well, while the call still returns 0.
  const Case cases[] = {
      {"45 08 123456", true, "4508"},
      {"45 08 12345", true, ""},
      {"4508 123456", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formatted);
    MrzResult m;
    m.lines = {"A", "B"};
    m.number_formatted = MrzField(c.formatted, c.accepted, 0.9, Chars(c.formatted), MrzOcrChar());
    auto number = MakeNumber();
    EXPECT_EQ(psp::IntegrateMrzReading(m, number.get(), nullptr, nullptr), 0);
    EXPECT_EQ(SeriesAndNumber(*number).first, c.series);
  }
  // Without its two lines a result is no reading.
  MrzResult one_line;
  one_line.lines = {"A"};
  one_line.number_formatted = MrzField("45 08 123456", true, 0.9, Chars("45 08 123456"), MrzOcrChar());
  auto number = MakeNumber();
  // A one-line result returns 0 and adds nothing.
  EXPECT_EQ(psp::IntegrateMrzReading(one_line, number.get(), nullptr, nullptr), 0);
  EXPECT_EQ(SeriesAndNumber(*number).first, "");
}

TEST(MrzStreamReporter, AcceptsOnlyConfirmedReadings) {
  const std::vector<std::string> lines = psp_test::SpecimenM3z();
  auto make = [&](bool names, bool number, bool birth, char composite) {
    MrzResult m;
    m.doc_type = MrzField("Internal_Russian_Passport", true, 1.0);
    m.first_name.accepted = names;
    m.second_name.accepted = true;
    m.number.accepted = number;
    m.birth_date.accepted = birth;
    m.lines = lines;
    m.composite_check_digit.variants = {{composite, 1.0}};
    return m;
  };
  // lines[1][43] is the composite check digit the reporter compares with. bad is a digit that
  // surely differs from it.
  const char good = lines[1][43];
  const char bad = good == '0' ? '1' : '0';
  struct Case {
    const char* name;
    MrzResult result;
    bool accepted;
  };
  MrzResult wrong_shape = make(true, true, true, good);
  wrong_shape.lines[1].pop_back();
  const Case cases[] = {
      {"all confirmed", make(true, true, true, good), true},
      {"a name not accepted", make(false, true, true, good), false},
      {"number not accepted", make(true, false, true, good), false},
      {"birth date not accepted", make(true, true, false, good), false},
      {"composite digit wrong", make(true, true, true, bad), false},
      {"a line of the wrong length", wrong_shape, false},
  };
  psp::MrzStreamReporter reporter;
  uint64_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each result is counted and its lines are kept whether or not it is accepted, until Forget
    // clears them.
    reporter.OnResult(c.result, false);
    EXPECT_EQ(reporter.IsAccepted(), c.accepted);
    EXPECT_EQ(reporter.GetResultCount(), ++count);
    EXPECT_EQ(reporter.GetResult().GetLines().size(), 2u);
  }
  reporter.Forget();
  EXPECT_FALSE(reporter.IsAccepted());
  EXPECT_TRUE(reporter.GetResult().GetLines().empty());
}

// A 900 x 100 zone of paper with dark bars; the zone ratio 9.6 gives the
// default region (0, 3, 900, 93).
TEST(FindMrzRegion, PlacesTheRegionOnTwoLines) {
  struct Bar {
    int x, y, w, h;
  };
  struct Case {
    const char* name;
    std::vector<Bar> bars;
    double ratio;
    vl::rect2<int> region;
  };
  // 900 / 9.6 = 93.75 rounds down to 93 rows, and (100 - 93) / 2 = 3.5 gives y = 3.
  const vl::rect2<int> fallback(0, 3, 900, 93);
  // Two 800-wide bars give a region 840 wide and 88 high, near the ratio (840 / 9.6 = 87.5). Bars
  // at the top clamp y to 0, and full-width bars cap the width at the zone's 900. One bar, three
  // bars, a short or thick second bar, or no bars fall back to the default. A zero ratio returns
  // the whole image.
  const Case cases[] = {
      {"two lines", {{50, 30, 800, 10}, {50, 60, 800, 10}}, 9.6, {29, 5, 840, 88}},
      {"two lines near the top", {{50, 0, 800, 10}, {50, 20, 800, 10}}, 9.6, {29, 0, 840, 88}},
      {"wider lines: no wider than the default", {{0, 30, 890, 10}, {0, 60, 890, 10}}, 9.6,
       {0, 2, 900, 94}},
      {"one line", {{50, 30, 800, 10}}, 9.6, fallback},
      {"three lines", {{50, 10, 800, 10}, {50, 40, 800, 10}, {50, 70, 800, 10}}, 9.6, fallback},
      {"a short second bar", {{50, 30, 800, 10}, {50, 60, 600, 10}}, 9.6, fallback},
      {"a thick second bar", {{50, 30, 800, 10}, {50, 50, 800, 41}}, 9.6, fallback},
      {"no bars", {}, 9.6, fallback},
      {"no zone ratio: the whole image", {{50, 30, 800, 10}, {50, 60, 800, 10}}, 0.0,
       {0, 0, 900, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The paper is 230 and the bars are 20, so the bars are the only dark rows.
    zv_test::TestImage zone = zv_test::TestImage::Filled(TYP_UINT8, 900, 100, 1, 3, 230);
    for (const Bar& b : c.bars)
      for (int y = b.y; y < b.y + b.h; ++y)
        for (int x = b.x; x < b.x + b.w; ++x) zone.Row(y)[x] = 20;
    vl::rect2<int> region;
    ASSERT_EQ(psp::FindMrzRegion(zone.img, c.ratio, region), 0);
    EXPECT_EQ(region.x, c.region.x);
    EXPECT_EQ(region.y, c.region.y);
    EXPECT_EQ(region.width, c.region.width);
    EXPECT_EQ(region.height, c.region.height);
  }
}

}  // namespace
