/*
 * Tests Page3Recognizer, which reads surname, name, patronymic, gender, birth date and birth
 * place, with in-memory configuration files, a drawn page and the shared g_page state that links
 * the test components to the checks. Page3RecognizerTest draws upright lines and drives
 * RecognizeData, the Integrate methods and the fill calls, checking integrator logs,
 * post-processor marks, line and character boxes, and acceptance. Page3SlantTest instead slants
 * the whole snapshot. It computes the slants that an obliqueness detector configured alike would
 * estimate from the same cuts, and compares the images the segmentator received with the cuts
 * sheared by those angles. Each test resets g_page in SetUp, makes a recognizer, then reads.
 */
#include "passport/page3_recognizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/passport/page_test_support.h"
#include "tests/support/memory_files.h"

namespace {

using psp::Page3Recognizer;
using psp_test::Fed;
using psp_test::g_page;

constexpr int kWidth = 420;
constexpr int kHeight = 800;  // the reading scale: line images are plain cuts

std::string Component(const std::string& type, const std::string& settings = "{}") {
  return R"({"type": ")" + type + R"(", "settings": )" + settings + "}";
}
std::string Named(const std::string& type, const std::string& name) {
  return Component(type, R"({"name": ")" + name + R"("})");
}
std::string FieldReader(const std::string& script) {
  return R"({"linesgm": )" + Component("psp_test_columns") + R"(, "ocrengine": )" +
         Component("test_scripted", R"({"script": ")" + script + R"("})") + "}";
}
// Builds a template matching exactly width by height pixels, so any drawn snapshot can be matched.
std::string Matcher(int width, int height) {
  return R"({"type": "psp_test_copy", "width": )" + std::to_string(width) +
         R"(, "height": )" + std::to_string(height) + "}";
}

// Field order: tests index lists from kSurnameLine and kSurnameChars with it and cast positions to
// Page3Recognizer::Field.
const char* const kFields[] = {"surname", "name", "patronymic", "gender", "birthdate",
                               "birthplace"};

struct Page3Files {
  Page3Files() {
    // Unlike page 2 there is no tpl.json here, since MatchedTemplate builds its own.
    files = {
        {"cfg/vsg.json", Component("psp_test_fixed")},
        {"cfg/sgm.json", Component("psp_test_columns")},
        {"cfg/fio_ocr.json", Component("test_scripted", R"({"script": "psp_letters"})")},
        {"cfg/symdig.json", FieldReader("psp_letters")},
        {"cfg/date.json", FieldReader("psp_date")},
        {"cfg/hl.json", Component("dummy")},
        {"cfg/deshear.json",
         R"({"obliqueness-detector": {"settings": {"min_angle_factor": 20, "max_angle_factor": 4}},
             "groups": {"page3_fio": {"settings": {"min_fields_count": 2}},
                        "page3_other": {"settings": {"min_fields_count": 2}}}})"},
    };
    // The FIO fields and gender share one segmentator file and one OCR engine file.
    node = {{"data_segmentator", "vsg.json"},
            {"fio_line_segmentator", "sgm.json"},
            {"gender_line_segmentator", "sgm.json"},
            {"fio_ocr_engine", "fio_ocr.json"},
            {"gender_ocr_engine", "fio_ocr.json"},
            {"symdig_recognizer", "symdig.json"},
            {"date_recognizer", "date.json"},
            {"symbol_highlighter", "hl.json"},
            {"pspdeshearer", "deshear.json"}};
    // All three trigram post-processors are required (see EveryConfigurationFailureHasOneText).
    // Each marks under trigram_<field>.
    for (const char* n : {"name", "surname", "patronymic"}) {
      const std::string key = std::string("trigram_") + n + "_postprocessor";
      files["cfg/" + key + ".json"] = Named("psp_test_mark", std::string("trigram_") + n);
      node[key] = key + ".json";
    }
    // Per field: a logging integrator, a low and a high rejector, each named <field>_<level>, and
    // a post-processor file that no node key points to until a test adds it.
    for (const char* f : kFields) {
      const std::string field = f;
      files["cfg/int_" + field + ".json"] = Named("psp_test_log", field);
      node[field + "_integrator"] = "int_" + field + ".json";
      for (const char* level : {"low", "high"}) {
        const std::string key = field + "_" + level + "_rejector";
        files["cfg/" + key + ".json"] = Named("psp_test_verdict", field + "_" + level);
        node[key] = key + ".json";
      }
      files["cfg/pp_" + field + ".json"] = Named("psp_test_mark", field);
    }
  }

  // Every value is written as a JSON string; this node has no numeric keys.
  std::string NodeText() const {
    std::string text = "{";
    for (const auto& kv : node) {
      if (text.size() > 1) text += ", ";
      text += "\"" + kv.first + "\": \"" + kv.second + "\"";
    }
    return text + "}";
  }

  std::unique_ptr<Page3Recognizer> Make() const {
    zv_test::MemoryFolder folder(files, "cfg");
    zv_test::Json json(NodeText());
    return std::make_unique<Page3Recognizer>(json.Root(), folder.path, [] {
      return psp::CalendarDate{2020, 1, 1};
    });
  }

  std::map<std::string, std::string> files;
  std::map<std::string, std::string> node;
};

// Uses EXPECT_EQ because gtest's ASSERT macros need a void function. A failed match is reported
// and the template still returned.
std::unique_ptr<psp::TplRecognizer> MatchedTemplate(const RaxImg& image) {
  zv_test::MemoryFolder folder({{"cfg/tpl.json", Matcher(image.width, image.height)}}, "cfg");
  zv_test::Json json(R"({"tpl_paths": ["tpl.json"]})");
  auto tpl = std::make_unique<psp::TplRecognizer>(json.Root(), folder.path);
  tpl->InitSession();
  vl::ocr::ConfidenceInfo info;
  EXPECT_EQ(tpl->Match(&image, info, nullptr, ""), 0);
  return tpl;
}

class Page3RecognizerTest : public testing::Test {
 protected:
  // Scripts and lines as in page 2. A line drawn once under a field name stands for that field's
  // first line.
  void SetUp() override {
    psp_test::ResetPage();
    segm_test::Scripts()["psp_letters"] = psp_test::GlyphReader(u"ИВАНОЧМУЖСКГР");
    segm_test::Scripts()["psp_date"] = psp_test::GlyphReader(u"0123456789.");
    // A surname on one line ("surname1" is not found), a birth place on two.
    g_page.records["surname0"] = page.Line(u"ИВАНОВ", 10, 40);
    g_page.records["name"] = page.Line(u"ИВАН", 10, 120);
    g_page.records["patronymic"] = page.Line(u"ИВАНОВИЧ", 10, 200);
    g_page.records["gender"] = page.Line(u"МУЖ", 10, 300);
    g_page.records["birthdate"] = page.Line(u"01.02.1990", 10, 380);
    g_page.records["birthplace0"] = page.Line(u"МОСКВА", 10, 460);
    g_page.records["birthplace1"] = page.Line(u"ГОР", 10, 540);
    image = page.Image();
    tpl = MatchedTemplate(image);
  }

  // Passes the one drawn image as both images.
  int Read(Page3Recognizer& recognizer) {
    return recognizer.RecognizeData(image, image, *tpl, 0, vl::ocr::ConfidenceInfo());
  }

  // Copies under g_page.mutex; a field nothing was fed to yields an empty list.
  std::vector<Fed> Log(const std::string& name) {
    std::lock_guard<std::mutex> hold(g_page.mutex);
    return g_page.log[name];
  }

  // The zone's own corners, so boxes come back in page pixels.
  static psp::SegmentationResult Segments(const Page3Recognizer& recognizer) {
    psp::SegmentationResult segmentation;
    const vl::quad2<double> quad({0, 0}, {kWidth - 1, 0}, {kWidth - 1, kHeight - 1},
                                 {0, kHeight - 1});
    EXPECT_EQ(recognizer.FillSegmentationResult(segmentation, quad), 0);
    return segmentation;
  }

  psp_test::DrawnPage page{kWidth, kHeight};
  RaxImg image{};
  Page3Files files;
  std::unique_ptr<psp::TplRecognizer> tpl;
};

// One cell per character with a single variant of confidence 1.0.
vl::ocr::OcrString Text(const std::u16string& text) {
  vl::ocr::OcrString s;
  for (char16_t c : text)
    s.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{uint16_t(c), 1.0, 0.0}));
  return s;
}

TEST_F(Page3RecognizerTest, ReadsTheDrawnPageAndReportsItsLines) {
  // Adds the name's optional post-processor to the trigram ones.
  files.node["name_postprocessor"] = "pp_name.json";
  auto recognizer = files.Make();
  ASSERT_EQ(Read(*recognizer), 0);
  EXPECT_EQ(Log("surname"), (std::vector<Fed>{{u"ИВАНОВ", 1.0}}));
  EXPECT_EQ(Log("name"), (std::vector<Fed>{{u"ИВАН", 1.0}}));
  EXPECT_EQ(Log("patronymic"), (std::vector<Fed>{{u"ИВАНОВИЧ", 1.0}}));
  EXPECT_EQ(Log("gender"), (std::vector<Fed>{{u"МУЖ", 1.0}}));
  EXPECT_EQ(Log("birthdate"), (std::vector<Fed>{{u"01021990", 1.0}}));
  EXPECT_EQ(Log("birthplace"), (std::vector<Fed>{{u"МОСКВА ГОР", 1.0}}));
  // In field order; the name's own post-processor clears the acceptance bit
  // after the weight was taken.
  EXPECT_EQ(g_page.marks, (std::vector<std::string>{"trigram_surname", "trigram_name", "name",
                                                    "trigram_patronymic"}));

  using S = psp::SegmentationResult;
  const S segmentation = Segments(*recognizer);
  // Birth place has two lines. Birth date and birth place report lines without character boxes,
  // while the others have one box per letter.
  const size_t lines[] = {1, 1, 1, 1, 1, 2};
  const size_t chars[] = {6, 4, 8, 3, 0, 0};
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(kFields[f]);
    EXPECT_EQ(segmentation.lists[S::kSurnameLine + f].size(), lines[f]);
    EXPECT_EQ(segmentation.lists[S::kSurnameChars + f].size(), chars[f]);
  }
  EXPECT_NEAR(segmentation.lists[S::kBirthplaceLine][1][0].y, 540.0, 1e-6);
  // The eighth patronymic glyph was drawn at 10 + 7 * 22 = 164.
  EXPECT_NEAR(segmentation.lists[S::kPatronymicChars][7][0].x, 10.0 + 7 * 22, 1.0);
  // No page-2 list is filled.
  for (int list = S::kAuthorityLine; list <= S::kNumberChars; ++list)
    EXPECT_TRUE(segmentation.lists[list].empty()) << list;

  // Every test integrator now accepts its field.
  for (const char* f : kFields) g_page.final_result[f] = true;
  psp::RecognitionResult result;
  ASSERT_EQ(recognizer->FillRecogitionResult(result), 0);
  EXPECT_EQ(result.surname.value, "ИВАНОВ");
  EXPECT_TRUE(result.surname.accepted);
  EXPECT_EQ(result.patronymic.value, "ИВАНОВИЧ");
  EXPECT_EQ(result.birthplace.value, "МОСКВА ГОР");
  EXPECT_EQ(result.birthdate.ToString(), "01.02.1990");
  EXPECT_TRUE(result.birthdate.accepted);
  for (int f = 0; f < 6; ++f)
    EXPECT_TRUE(recognizer->IsDone(static_cast<Page3Recognizer::Field>(f))) << kFields[f];

  // Done fields are not read again and leave no rectangles.
  ASSERT_EQ(Read(*recognizer), 0);
  // Each field keeps its single entry from the first read.
  for (const char* f : kFields) EXPECT_EQ(Log(f).size(), 1u) << f;
  for (const auto& list : Segments(*recognizer).lists) EXPECT_TRUE(list.empty());
  recognizer->InitSession();
  EXPECT_FALSE(recognizer->IsDone(Page3Recognizer::kName));
}

TEST_F(Page3RecognizerTest, TheZonesTopRightIsPaintedWithItsMeanBeforeSegmentation) {
  struct Case {
    const char* name;
    int width, height, x, y;
    bool painted;
  };
  // A 20x20 black square is drawn at the probe point. Only the first case, a zone 420 wide and 300
  // high with the square at (300, 10), expects painting; each other case moves one condition out.
  const Case cases[] = {
      {"wide and tall", 420, 300, 300, 10, true},
      {"below the top third", 420, 300, 300, 110, false},
      {"left of column 215", 420, 300, 190, 10, false},
      {"zone 215 wide", 215, 300, 190, 10, false},
      {"zone 2 high", 420, 2, 300, 0, false},
  };
  // Nothing is read: only the image handed to segmentation matters here.
  g_page.segmentation_confidence = 0.0;
  auto recognizer = files.Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psp_test::DrawnPage drawn(c.width, c.height);
    // The clamp keeps the square inside the 2-row zone.
    for (int y = c.y; y < std::min(c.y + 20, c.height); ++y)
      for (int x = c.x; x < c.x + 20; ++x) drawn.canvas.At(x, y, 0) = 0;
    const RaxImg snapshot = drawn.Image();
    auto matched = MatchedTemplate(snapshot);
    g_page.probe_x = c.x;
    g_page.probe_y = c.y;
    ASSERT_EQ(
        recognizer->RecognizeData(snapshot, snapshot, *matched, 0, vl::ocr::ConfidenceInfo()),
        0);
    if (c.painted)
      EXPECT_GT(g_page.probe, 200);
    else
      EXPECT_EQ(g_page.probe, 0);
  }
}

TEST_F(Page3RecognizerTest, GenderComesFromTheFirstCellsConfidences) {
  struct Case {
    const char* name;
    std::vector<vl::ocr::OcrCellVariant> variants;
    int gender;
    bool read;
  };
  // Confidence pairs of two variants of the first cell mapped to the gender value. 0.9 against 0.1
  // decides for the first (2), 0.8 against 0.15 decides nothing (0), and 0.05 against 0.8 decides
  // for the second (1).
  const Case cases[] = {
      {"0.9 then 0.1", {{0x416, 0.9, 0}, {0x41C, 0.1, 0}}, 2, true},
      {"0.1 then 0.9", {{0x416, 0.1, 0}, {0x41C, 0.9, 0}}, 1, true},
      {"0.6 then 0.4", {{0x416, 0.6, 0}, {0x41C, 0.4, 0}}, 0, true},
      {"0.8 then 0.15", {{0x416, 0.8, 0}, {0x41C, 0.15, 0}}, 0, true},
      {"0.05 then 0.8", {{0x416, 0.05, 0}, {0x41C, 0.8, 0}}, 1, true},
      {"one variant", {{0x416, 1.0, 0}}, 0, true},
      {"no variant", {}, 0, false},
  };
  // Set once: no case resets final_result.
  g_page.final_result["gender"] = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto recognizer = files.Make();
    vl::ocr::OcrString text;
    text.push_back(vl::ocr::OcrCell(vl::rect2<int>(), c.variants));
    recognizer->IntegrateGender(text, vl::ocr::ConfidenceInfo(), 1.0);
    psp::RecognitionResult result;
    // A value unlike any expected one, so the check shows FillRecogitionResult writes gender even
    // when unread.
    result.gender.gender = 3;
    recognizer->FillRecogitionResult(result);
    EXPECT_EQ(result.gender.gender, c.gender);
    EXPECT_EQ(result.gender.accepted, c.read);
    EXPECT_EQ(recognizer->IsDone(Page3Recognizer::kGender), c.read);
  }
}

TEST_F(Page3RecognizerTest, AWeaklySegmentedGenderLineIsDropped) {
  auto recognizer = files.Make();
  // A low column score leaves the gender cells unread. The integrator receives empty text, and the
  // gender line is still reported but without character boxes.
  g_page.column_score = 0.4;
  ASSERT_EQ(Read(*recognizer), 0);
  EXPECT_EQ(Log("gender"), (std::vector<Fed>{{u"", 1.0}}));
  EXPECT_EQ(Log("name"), (std::vector<Fed>{{u"ИВАН", 1.0}}));
  const psp::SegmentationResult segmentation = Segments(*recognizer);
  EXPECT_EQ(segmentation.lists[psp::SegmentationResult::kGenderLine].size(), 1u);
  EXPECT_TRUE(segmentation.lists[psp::SegmentationResult::kGenderChars].empty());
}

TEST_F(Page3RecognizerTest, BirthDatesReachTheIntegratorWithoutSeparators) {
  auto recognizer = files.Make();
  // Eight digits pass as they are and ten cells lose their dots, while nine and seven cells never
  // arrive. The 0.1 weight is kept.
  for (const char16_t* date : {u"01021990", u"01.02.199", u"01.02.1990", u"0102199"})
    recognizer->IntegrateBirthdate(Text(date), vl::ocr::ConfidenceInfo(), 0.1);
  EXPECT_EQ(Log("birthdate"), (std::vector<Fed>{{u"01021990", 0.1}, {u"01021990", 0.1}}));
  // Name fields reach their integrator unchanged.
  recognizer->IntegrateSurname(Text(u"ИВ"), vl::ocr::ConfidenceInfo(), 1.0);
  EXPECT_EQ(Log("surname"), (std::vector<Fed>{{u"ИВ", 1.0}}));
}

TEST_F(Page3RecognizerTest, RejectedReadingsWeighATenth) {
  auto recognizer = files.Make();
  // Each refused low rejector weighs its field at 0.1. Fields whose low rejector passes, such as
  // the name, keep 1.0.
  g_page.reject = {"surname_low", "birthdate_low", "gender_low"};
  ASSERT_EQ(Read(*recognizer), 0);
  EXPECT_EQ(Log("surname"), (std::vector<Fed>{{u"ИВАНОВ", 0.1}}));
  EXPECT_EQ(Log("birthdate"), (std::vector<Fed>{{u"01021990", 0.1}}));
  EXPECT_EQ(Log("gender"), (std::vector<Fed>{{u"МУЖ", 0.1}}));
  EXPECT_EQ(Log("name"), (std::vector<Fed>{{u"ИВАН", 1.0}}));
}

// The slants the page should apply, from a detector configured alike and
// fed the same cuts; the line images the segmentator saw must be the cuts
// sheared by exactly those.
class Page3SlantTest : public Page3RecognizerTest {
 protected:
  // Same scripts as the base SetUp, but the lines are drawn on a separate upright page and the
  // snapshot is sheared from it.
  void SetUp() override {
    psp_test::ResetPage();
    segm_test::Scripts()["psp_letters"] = psp_test::GlyphReader(u"ИВАНОЧМУЖСКГР");
    segm_test::Scripts()["psp_date"] = psp_test::GlyphReader(u"0123456789.");
    // Italic lines: upright glyphs, then the snapshot slanted.
    upright.Line(u"ИВАНОВ", 20, 40);
    upright.Line(u"ИВАН", 20, 120);
    upright.Line(u"ИВАНОВИЧ", 20, 200);
    upright.Line(u"МУЖ", 20, 300);
    upright.Line(u"МУЖМУЖМ", 20, 380);
    const RaxImg flat = upright.Image();
    slanted_image = flat;
    // The slanted pixels live in their own buffer, so the shear writes into a copy and flat stays
    // upright.
    slanted.assign(flat.pScan0, flat.pScan0 + static_cast<size_t>(flat.width) * flat.height);
    slanted_image.pScan0 = slanted.data();
    const uint8_t white = 255;
    // Shear factor -0.3 with white fill. A non-zero return stops the test.
    ASSERT_EQ(ShearImage(&slanted_image, &flat, -0.3, 0, &white, QO_PIXEL), 0);
    image = slanted_image;
    tpl = MatchedTemplate(image);
    // Each rect spans the line's glyphs (step 22, width 18) plus 12 extra columns. The five widths
    // differ, so g_page.seen can be keyed by width. fio marks the three name fields.
    lines = {{"surname0", {20, 40, 5 * 22 + 18 + 12, 30}, "SURNAME0", true},
             {"name", {20, 120, 3 * 22 + 18 + 12, 30}, "NAME", true},
             {"patronymic", {20, 200, 7 * 22 + 18 + 12, 30}, "PATRONYMIC", true},
             {"gender", {20, 300, 2 * 22 + 18 + 12, 30}, "GENDER", false},
             {"birthplace0", {20, 380, 6 * 22 + 18 + 12, 30}, "BPLACE0", false}};
  }

  struct Slanted {
    const char* field;
    vl::rect2<int> rect;
    const char* zone;
    bool fio;
  };

  // Records only the listed fields, each at full confidence with cut and zone equal.
  void Present(const std::vector<const char*>& fields) {
    g_page.records.clear();
    for (const Slanted& l : lines)
      for (const char* f : fields)
        if (std::string(f) == l.field) {
          vsg::FieldData& r = g_page.records[l.field];
          r.confidence = 1.0;
          r.rect = r.zone_rect = l.rect;
        }
  }

  // A region of the slanted image at r.
  RaxImg Cut(const vl::rect2<int>& r) {
    RaxImg view{};
    EXPECT_EQ(GetRaxImageRegion(&view, &image, r.x, r.y, r.width, r.height), 0);
    return view;
  }

  // What the detector says of each group after measuring the present lines.
  std::pair<vl::ocr::LineObliqueness, vl::ocr::LineObliqueness> Expected(
      const std::string& deshearer) {
    zv_test::Json json(deshearer);
    // Fed only the present lines, in the same groups the page uses for them.
    vl::ocr::ObliquenessDetector detector(json.Root());
    for (const Slanted& l : lines)
      if (g_page.records.count(l.field))
        detector.ProcessField(l.fio ? "page3_fio" : "page3_other", l.zone, Cut(l.rect));
    return {detector.EstimateGroupObliqueness("page3_fio"),
            detector.EstimateGroupObliqueness("page3_other")};
  }

  // The segmentator saw the cut sheared by -k (or untouched for k = 0).
  void ExpectSeen(const Slanted& l, double k) {
    SCOPED_TRACE(l.field);
    const RaxImg cut = Cut(l.rect);
    // Packed compares pixels row by row.
    std::vector<uint8_t> expected = psp_test::Packed(cut);
    if (k != 0.0) {
      RaxImg out{};
      ASSERT_EQ(CloneRaxImagePrototype(&out, &cut), 0);
      const uint8_t white = 255;
      ASSERT_EQ(ShearImage(&out, &cut, -k, 0, &white, QO_PIXEL), 0);
      expected = psp_test::Packed(out);
      FreeRaxImage(&out);
    }
    std::lock_guard<std::mutex> hold(g_page.mutex);
    // The image the segmentator received for a line is keyed by the line's width.
    EXPECT_EQ(g_page.seen[l.rect.width], expected);
  }

  // The FIO group needs fio_count measured fields, the other group only one.
  static std::string Deshearer(int fio_count) {
    return R"({"obliqueness-detector": {"settings": {"min_angle_factor": 20, "max_angle_factor": 4}},
               "groups": {"page3_fio": {"settings": {"min_fields_count": )" +
           std::to_string(fio_count) + R"(}},
                          "page3_other": {"settings": {"min_fields_count": 1}}}})";
  }

  psp_test::DrawnPage upright{kWidth, kHeight};
  std::vector<uint8_t> slanted;
  RaxImg slanted_image{};
  std::vector<Slanted> lines;
};

TEST_F(Page3SlantTest, TheOtherLinesFollowTheNamesAtTwoThirds) {
  // Three names are present, so the FIO group is valid with 3 and invalid with 4.
  for (int fio_count : {3, 4}) {
    SCOPED_TRACE(fio_count);
    files.files["cfg/deshear.json"] = Deshearer(fio_count);
    auto recognizer = files.Make();
    Present({"surname0", "name", "patronymic", "gender", "birthplace0"});
    const auto expected = Expected(Deshearer(fio_count));
    // The fixture must slant enough to be measured.
    ASSERT_EQ(expected.second.type, 1);
    ASSERT_NE(expected.second.angle, 0.0);
    ASSERT_EQ(expected.first.type, fio_count == 3 ? 1 : 0);
    ASSERT_EQ(Read(*recognizer), 0);
    const bool valid = expected.first.type == 1;
    // With a valid FIO group, name lines are sheared by its angle and the others by two thirds of
    // the other group's angle. With an invalid one nothing is sheared.
    for (const Slanted& l : lines)
      ExpectSeen(l, !valid  ? 0.0
                    : l.fio ? expected.first.angle
                            : expected.second.angle * 2.0 / 3.0);
  }
}

TEST_F(Page3SlantTest, ANewSessionForgetsTheSlants) {
  files.files["cfg/deshear.json"] = Deshearer(3);
  auto recognizer = files.Make();
  // The first read measures all three names and the gender.
  Present({"surname0", "name", "patronymic", "gender"});
  ASSERT_EQ(Read(*recognizer), 0);
  const auto all = Expected(Deshearer(3));
  ASSERT_EQ(all.first.type, 1);
  // Without the surname only two names are measured now; the surname's
  // earlier measurement still counts within the session...
  Present({"name", "patronymic", "gender"});
  ASSERT_EQ(Read(*recognizer), 0);
  ExpectSeen(lines[1], all.first.angle);
  // ...but not after InitSession.
  recognizer->InitSession();
  ASSERT_EQ(Read(*recognizer), 0);
  // With only two names measured the FIO group falls below 3, so neither names nor the gender are
  // sheared.
  ExpectSeen(lines[1], 0.0);
  ExpectSeen(lines[3], 0.0);
}

TEST_F(Page3RecognizerTest, ASecondCallWhileOneRunsIsRefused) {
  auto recognizer = files.Make();
  std::atomic<int> nested{1};
  std::atomic<bool> once{false};
  // The segmentation hook re-enters Read once while the outer call runs.
  g_page.on_segment = [&] {
    if (!once.exchange(true)) nested = Read(*recognizer);
  };
  EXPECT_EQ(Read(*recognizer), 0);
  // The nested call is refused with BAD_STATE while the outer one succeeds.
  EXPECT_EQ(nested.load(), BAD_STATE);
}

TEST_F(Page3RecognizerTest, EveryConfigurationFailureHasOneText) {
  struct Case {
    const char* name;
    const char* key;
    const char* file;  // "" drops the key
    const char* content;
  };
  const Case cases[] = {
      {"no gender segmentator", "gender_line_segmentator", "", ""},
      {"unknown gender OCR engine", "gender_ocr_engine", "bad.json", R"({"type": "none", "settings": {}})"},
      {"field reader without OCR", "date_recognizer", "bad.json", R"({"linesgm": {"type": "psp_test_columns", "settings": {}}})"},
      {"no trigram post-processor", "trigram_patronymic_postprocessor", "", ""},
      {"no integrator", "birthplace_integrator", "", ""},
      {"no highlighter", "symbol_highlighter", "missing.json", ""},
      {"no low rejector", "gender_low_rejector", "", ""},
      {"no high rejector", "birthplace_high_rejector", "", ""},
      {"unknown optional post-processor", "birthplace_postprocessor", "bad.json", R"({"type": "none", "settings": {}})"},
      {"no deshearer", "pspdeshearer", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page3Files broken = files;
    if (*c.file == '\0')
      broken.node.erase(c.key);
    else
      broken.node[c.key] = c.file;
    if (*c.content != '\0') broken.files[std::string("cfg/") + c.file] = c.content;
    // Every failure raises the same text.
    EXPECT_EQ(zv_test::ErrorOf([&] { broken.Make(); }), "Failed to configure Page3Recognizer");
  }
  EXPECT_EQ(Page3Recognizer::GetLineName(Page3Recognizer::BPLACE2_INDEX), "BPLACE2");
  // A negative index has no line name.
  EXPECT_EQ(Page3Recognizer::GetLineName(-1), "UNDEFINED");
}

}  // namespace
