/*
 * Tests Page2Recognizer by building its configuration as in-memory JSON files plus a node, drawing
 * a page with known lines and matching it with a template recognizer. Each test then drives
 * RecognizeData, the Integrate methods, FillSegmentationResult and FillRecogitionResult. The
 * shared g_page state links the test components to the checks: it holds the line records the fixed
 * segmentator returns, the logs of what each integrator received, the rejectors' refusals and the
 * acceptance bits. SetUp resets g_page before every test, and each test makes its own recognizer
 * from Page2Files, which it may edit first. Calls go in the order Make, Read, then the fill calls,
 * and InitSession opens a new session.
 */
#include "passport/page2_recognizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/passport/page_test_support.h"
#include "tests/support/memory_files.h"

namespace {

using psp::Page2Recognizer;
using psp_test::Fed;
using psp_test::g_page;

// Both sizes equal those written into cfg/tpl.json and given to the drawn page, so Segments can
// pass the zone's own corners.
constexpr int kWidth = 360;
constexpr int kHeight = 350;  // the reading scale: line images are plain cuts


// Builds a component node; for example Component("dummy") gives {"type": "dummy", "settings": {}}.
std::string Component(const std::string& type, const std::string& settings = "{}") {
  return R"({"type": ")" + type + R"(", "settings": )" + settings + "}";
}
// The name is the key under which the test components show up in g_page: the integrator's log, the
// post-processor's marks and the entries a test puts in g_page.reject.
std::string Named(const std::string& type, const std::string& name) {
  return Component(type, R"({"name": ")" + name + R"("})");
}
// A field reader is a column line segmentator plus a scripted OCR engine that runs the named
// script, which SetUp registers.
std::string FieldReader(const std::string& script) {
  return R"({"linesgm": )" + Component("psp_test_columns") + R"(, "ocrengine": )" +
         Component("test_scripted", R"({"script": ")" + script + R"("})") + "}";
}

// The page's files and its node, both editable by a test before Make().
struct Page2Files {
  // Keys of files are paths under the cfg folder, while node values name files relative to that
  // folder. The deshearer's only group is page2_full, which the reading needs (see
  // AMissingSlantGroupFailsTheSnapshot).
  Page2Files() {
    files = {
        {"cfg/tpl.json", R"({"type": "psp_test_copy", "width": 360, "height": 350})"},
        {"cfg/vsg.json", Component("psp_test_fixed")},
        {"cfg/code_sgm.json", Component("psp_test_columns")},
        {"cfg/code_ocr.json", Component("test_scripted", R"({"script": "psp_code"})")},
        {"cfg/symdig.json", FieldReader("psp_letters")},
        {"cfg/date.json", FieldReader("psp_date")},
        {"cfg/hl.json", Component("dummy")},
        {"cfg/pp.json", Named("psp_test_mark", "authority")},
        {"cfg/deshear.json",
         R"({"obliqueness-detector": {"settings": {"min_angle_factor": 20, "max_angle_factor": 4}},
             "groups": {"page2_full": {"settings": {"min_fields_count": 2}}}})"},
    };
    // One logging integrator per field, whose log Log(n) reads back under the same name.
    for (const char* n : {"authority", "code", "issue_date"})
      files[std::string("cfg/int_") + n + ".json"] = Named("psp_test_log", n);
    // A low and a high rejector for each field, each refused when its own name is placed in
    // g_page.reject.
    for (const char* n : {"code_low", "authority_low", "date_low", "code_high", "authority_high",
                          "date_high"})
      files[std::string("cfg/rej_") + n + ".json"] = Named("psp_test_verdict", n);
    // Every value is a file written above. authority_postprocessor is left out here and one test
    // adds it.
    node = {{"data_segmentator", "vsg.json"},
            {"code_line_segmentator", "code_sgm.json"},
            {"authority_code_ocr_engine", "code_ocr.json"},
            {"symdig_recognizer", "symdig.json"},
            {"date_recognizer", "date.json"},
            {"authority_integrator", "int_authority.json"},
            {"authority_code_integrator", "int_code.json"},
            {"issue_date_integrator", "int_issue_date.json"},
            {"symbol_highlighter", "hl.json"},
            {"authority_code_low_rejector", "rej_code_low.json"},
            {"authority_low_rejector", "rej_authority_low.json"},
            {"issue_date_low_rejector", "rej_date_low.json"},
            {"authority_code_high_rejector", "rej_code_high.json"},
            {"authority_high_rejector", "rej_authority_high.json"},
            {"issue_date_high_rejector", "rej_date_high.json"},
            {"pspdeshearer", "deshear.json"}};
  }

  // Writes node entries as JSON strings and then numbers unquoted. For example node {a: x} with
  // numbers {p: 3} gives {"a": "x", "p": 3}. The text.size() > 1 check keeps a comma off the first
  // pair.
  std::string NodeText() const {
    std::string text = "{";
    for (const auto& kv : node) {
      if (text.size() > 1) text += ", ";
      text += "\"" + kv.first + "\": \"" + kv.second + "\"";
    }
    for (const auto& kv : numbers) text += ", \"" + kv.first + "\": " + kv.second;
    return text + "}";
  }

  // The folder and the JSON live only for this call, so the recognizer reads its files while it is
  // being constructed. The clock lambda fixes today's date at 2020-01-01.
  std::unique_ptr<Page2Recognizer> Make() const {
    zv_test::MemoryFolder folder(files, "cfg");
    zv_test::Json json(NodeText());
    return std::make_unique<Page2Recognizer>(json.Root(), folder.path, [] {
      return psp::CalendarDate{2020, 1, 1};
    });
  }

  // Path under cfg/ mapped to file content.
  std::map<std::string, std::string> files;
  // Node key mapped to a file name, written as a JSON string.
  std::map<std::string, std::string> node;
  std::map<std::string, std::string> numbers;  // keys whose values are JSON numbers
};

class Page2RecognizerTest : public testing::Test {
 protected:
  // ResetPage clears the records, logs, refusals and hooks that the previous test left in g_page.
  void SetUp() override {
    psp_test::ResetPage();
    // Each script reads only the glyphs listed, so the code reader cannot produce letters and the
    // letter reader cannot produce digits.
    segm_test::Scripts()["psp_letters"] = psp_test::GlyphReader(u"ОТДЕЛМУФСЖ");
    segm_test::Scripts()["psp_code"] = psp_test::GlyphReader(u"0123456789-");
    segm_test::Scripts()["psp_date"] = psp_test::GlyphReader(u"0123456789.");
    // An authority printed on two lines: "authority2" is not found.
    g_page.records["authority0"] = page.Line(u"ОТДЕЛОМ", 10, 20);
    g_page.records["authority1"] = page.Line(u"УФМС", 10, 70);
    g_page.records["issue_date"] = page.Line(u"12.05.2010", 10, 150);
    g_page.records["authority_code"] = page.Line(u"770-015", 10, 220);
    // The image is taken only after every line has been drawn.
    image = page.Image();
    // A template matcher from the same tpl.json. Match must succeed so that tpl holds a match for
    // RecognizeData.
    zv_test::MemoryFolder folder({{"cfg/tpl.json", files.files.at("cfg/tpl.json")}}, "cfg");
    zv_test::Json json(R"({"tpl_paths": ["tpl.json"]})");
    tpl = std::make_unique<psp::TplRecognizer>(json.Root(), folder.path);
    tpl->InitSession();
    vl::ocr::ConfidenceInfo info;
    ASSERT_EQ(tpl->Match(&image, info, nullptr, ""), 0);
  }

  // Passes the one drawn image as both images.
  int Read(Page2Recognizer& recognizer) {
    return recognizer.RecognizeData(image, image, *tpl, 0, vl::ocr::ConfidenceInfo());
  }

  // Copies the entries under g_page.mutex. operator[] yields an empty list for a name nothing was
  // fed to.
  std::vector<Fed> Log(const std::string& name) {
    std::lock_guard<std::mutex> hold(g_page.mutex);
    return g_page.log[name];
  }

  static psp::SegmentationResult Segments(const Page2Recognizer& recognizer) {
    psp::SegmentationResult segmentation;
    // The zone's own corners: the mapping is the identity.
    const vl::quad2<double> quad({0, 0}, {kWidth - 1, 0}, {kWidth - 1, kHeight - 1},
                                 {0, kHeight - 1});
    EXPECT_EQ(recognizer.FillSegmentationResult(segmentation, quad), 0);
    return segmentation;
  }

  psp_test::DrawnPage page{kWidth, kHeight};
  RaxImg image{};
  Page2Files files;
  std::unique_ptr<psp::TplRecognizer> tpl;
};

// One cell per character, each holding a single variant with confidence 1.0.
vl::ocr::OcrString Digits(const std::u16string& text) {
  vl::ocr::OcrString s;
  for (char16_t c : text)
    s.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{uint16_t(c), 1.0, 0.0}));
  return s;
}

TEST_F(Page2RecognizerTest, ReadsTheDrawnPageAndReportsItsLines) {
  auto recognizer = files.Make();
  ASSERT_EQ(Read(*recognizer), 0);
  // The hyphen and the date's dots are left out before integration; the
  // two authority lines are joined by a space.
  EXPECT_EQ(Log("authority"), (std::vector<Fed>{{u"ОТДЕЛОМ УФМС", 1.0}}));
  EXPECT_EQ(Log("code"), (std::vector<Fed>{{u"770015", 1.0}}));
  EXPECT_EQ(Log("issue_date"), (std::vector<Fed>{{u"12052010", 1.0}}));

  const psp::SegmentationResult segmentation = Segments(*recognizer);
  using S = psp::SegmentationResult;
  // Two authority lines as drawn, the second at y = 70.
  ASSERT_EQ(segmentation.lists[S::kAuthorityLine].size(), 2u);
  EXPECT_NEAR(segmentation.lists[S::kAuthorityLine][1][0].y, 70.0, 1e-6);
  EXPECT_EQ(segmentation.lists[S::kIssueDateLine].size(), 1u);
  EXPECT_EQ(segmentation.lists[S::kAuthorityCodeLine].size(), 1u);
  // Only the code's characters get boxes, while the authority and the date report lines only.
  EXPECT_TRUE(segmentation.lists[S::kAuthorityChars].empty());
  EXPECT_TRUE(segmentation.lists[S::kIssueDateChars].empty());
  // Seven code characters (the hyphen's too), each at its drawn box.
  const auto& chars = segmentation.lists[S::kAuthorityCodeChars];
  ASSERT_EQ(chars.size(), 7u);
  for (size_t i = 0; i < chars.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(chars[i][0].y, 220.0, 1e-6);
    // The glyphs were drawn every 22 columns from x = 10, each at most 18 wide. Character i must
    // lie within [10 + 22i, 10 + 22i + 18].
    EXPECT_GE(chars[i][0].x, 10.0 + 22.0 * i);
    EXPECT_LE(chars[i][1].x, 10.0 + 22.0 * i + 18.0);
  }
  // Lists of any other kind stay empty.
  for (int list = 0; list < S::kListCount; ++list) {
    if (list != S::kAuthorityLine && list != S::kIssueDateLine &&
        list != S::kAuthorityCodeLine && list != S::kAuthorityCodeChars) {
      EXPECT_TRUE(segmentation.lists[list].empty()) << list;
    }
  }

  // Every test integrator now reports its field as accepted.
  g_page.final_result = {{"authority", true}, {"code", true}, {"issue_date", true}};
  psp::RecognitionResult result;
  ASSERT_EQ(recognizer->FillRecogitionResult(result), 0);
  EXPECT_EQ(result.authority.value, "ОТДЕЛОМ УФМС");
  EXPECT_TRUE(result.authority.accepted);
  // "770-015" is split at the hyphen into 770 and 15.
  EXPECT_EQ(result.authority_code.first_part, 770);
  EXPECT_EQ(result.authority_code.second_part, 15);
  EXPECT_TRUE(result.authority_code.accepted);
  EXPECT_EQ(result.issue_date.ToString(), "12.05.2010");
  EXPECT_TRUE(result.issue_date.accepted);
  EXPECT_TRUE(recognizer->IsAuthorityDone());
  EXPECT_TRUE(recognizer->IsIssueDateDone());

  // Done fields are not read again, yet still reported; their lists stay
  // empty.
  ASSERT_EQ(Read(*recognizer), 0);
  EXPECT_EQ(Log("authority").size(), 1u);
  EXPECT_EQ(Log("code").size(), 1u);
  EXPECT_EQ(Log("issue_date").size(), 1u);
  psp::RecognitionResult again;
  recognizer->FillRecogitionResult(again);
  EXPECT_EQ(again.authority.value, "ОТДЕЛОМ УФМС");
  // The stored code still prints with its hyphen.
  EXPECT_EQ(again.authority_code.ToString(), "770-015");
  const psp::SegmentationResult none = Segments(*recognizer);
  for (const auto& list : none.lists) EXPECT_TRUE(list.empty());

  // A new session reads everything again.
  recognizer->InitSession();
  EXPECT_FALSE(recognizer->IsAuthorityDone());
  ASSERT_EQ(Read(*recognizer), 0);
  EXPECT_EQ(Log("code").size(), 2u);
}

// A second read where the segmentation confidence is 0 feeds no integrator and leaves every list
// empty, so only the first read shows in the logs.
TEST_F(Page2RecognizerTest, NothingFoundInTheZoneReadsNothing) {
  auto recognizer = files.Make();
  ASSERT_EQ(Read(*recognizer), 0);
  g_page.segmentation_confidence = 0.0;
  ASSERT_EQ(Read(*recognizer), 0);
  EXPECT_EQ(Log("authority").size(), 1u);
  EXPECT_EQ(Log("code").size(), 1u);
  EXPECT_EQ(Log("issue_date").size(), 1u);
  const psp::SegmentationResult segmentation = Segments(*recognizer);
  for (const auto& list : segmentation.lists) EXPECT_TRUE(list.empty());
}

TEST_F(Page2RecognizerTest, CodesAndDatesReachTheirIntegratorsWithoutSeparators) {
  auto recognizer = files.Make();
  const vl::ocr::ConfidenceInfo info;
  // Cell counts decide the fate of each code: 5 and 8 cells never reach the integrator, 6 pass as
  // they are, and 7 lose their fourth. For example 7700150 becomes 770150.
  for (const char16_t* code : {u"77001", u"770015", u"770-015", u"7700150", u"770-0155"})
    recognizer->IntegrateAuthorityCode(Digits(code), info, 1.0);
  // Eight digits pass as they are and ten cells lose their dots, while 9 and 11 cells never
  // arrive. The 0.1 weight is passed through unchanged.
  for (const char16_t* date : {u"12052010", u"12.05.201", u"12.05.2010", u"12.05.20100"})
    recognizer->IntegrateIssueDate(Digits(date), info, 0.1);
  // Seven cells lose the fourth whatever it holds.
  EXPECT_EQ(Log("code"),
            (std::vector<Fed>{{u"770015", 1.0}, {u"770015", 1.0}, {u"770150", 1.0}}));
  EXPECT_EQ(Log("issue_date"), (std::vector<Fed>{{u"12052010", 0.1}, {u"12052010", 0.1}}));
}

TEST_F(Page2RecognizerTest, WeightsComeFromTheLowRejectorsBeforeThePostprocessor) {
  files.node["authority_postprocessor"] = "pp.json";
  auto recognizer = files.Make();
  // Refusing the code's and the date's low rejectors drops their weights to 0.1, while the
  // authority keeps 1.0.
  g_page.reject = {"code_low", "date_low"};
  ASSERT_EQ(Read(*recognizer), 0);
  // The post-processor clears every acceptance bit, too late to matter.
  EXPECT_EQ(g_page.marks, (std::vector<std::string>{"authority", "authority"}));  // both fields
  EXPECT_EQ(Log("authority"), (std::vector<Fed>{{u"ОТДЕЛОМ УФМС", 1.0}}));
  EXPECT_EQ(Log("code"), (std::vector<Fed>{{u"770015", 0.1}}));
  EXPECT_EQ(Log("issue_date"), (std::vector<Fed>{{u"12052010", 0.1}}));
}

TEST_F(Page2RecognizerTest, TheAuthorityWaitsForItsCode) {
  auto recognizer = files.Make();
  ASSERT_EQ(Read(*recognizer), 0);
  // Each field is accepted by its integrator, but the code's high rejector refuses.
  g_page.final_result = {{"authority", true}, {"code", true}, {"issue_date", true}};
  g_page.reject = {"code_high"};
  psp::RecognitionResult result;
  recognizer->FillRecogitionResult(result);
  EXPECT_TRUE(result.authority.accepted);
  EXPECT_FALSE(result.authority_code.accepted);
  // The authority, though accepted, is not done while its code is refused, so the next read feeds
  // both again while the date, already done, is not read.
  EXPECT_FALSE(recognizer->IsAuthorityDone());
  EXPECT_TRUE(recognizer->IsIssueDateDone());
  ASSERT_EQ(Read(*recognizer), 0);
  EXPECT_EQ(Log("authority").size(), 2u);
  EXPECT_EQ(Log("code").size(), 2u);
  EXPECT_EQ(Log("issue_date").size(), 1u);
}

TEST_F(Page2RecognizerTest, TheIssueDatesAcceptanceComesFromItsHighRejector) {
  // The high rejector alone decides acceptance and doneness; the value is reported either way.
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    auto recognizer = files.Make();
    recognizer->IntegrateIssueDate(Digits(u"12052010"), vl::ocr::ConfidenceInfo(), 1.0);
    g_page.final_result["issue_date"] = true;
    g_page.reject.clear();
    if (refused) g_page.reject.insert("date_high");
    psp::RecognitionResult result;
    recognizer->FillRecogitionResult(result);
    EXPECT_EQ(result.issue_date.ToString(), "12.05.2010");
    EXPECT_EQ(result.issue_date.accepted, !refused);
    EXPECT_EQ(recognizer->IsIssueDateDone(), !refused);
  }
}

TEST_F(Page2RecognizerTest, CharactersOfALargerSnapshotAreScaledBack) {
  // Twice the reading scale: lines are cut at half size.
  psp_test::DrawnPage large(720, 700);
  g_page.records.clear();
  g_page.records["authority_code"] = large.Line(u"770-015", 20, 440, 36, 60, 44);
  const RaxImg snapshot = large.Image();
  // The matcher must take the larger size, or it would not match the snapshot.
  files.files["cfg/tpl.json"] = R"({"type": "psp_test_copy", "width": 720, "height": 700})";
  zv_test::MemoryFolder folder({{"cfg/tpl.json", files.files.at("cfg/tpl.json")}}, "cfg");
  zv_test::Json json(R"({"tpl_paths": ["tpl.json"]})");
  psp::TplRecognizer matched(json.Root(), folder.path);
  matched.InitSession();
  vl::ocr::ConfidenceInfo info;
  ASSERT_EQ(matched.Match(&snapshot, info, nullptr, ""), 0);

  auto recognizer = files.Make();
  ASSERT_EQ(recognizer->RecognizeData(snapshot, snapshot, matched, 0, info), 0);
  EXPECT_EQ(Log("code"), (std::vector<Fed>{{u"770015", 1.0}}));
  psp::SegmentationResult segmentation;
  recognizer->FillSegmentationResult(
      segmentation, vl::quad2<double>({0, 0}, {719, 0}, {719, 699}, {0, 699}));
  const auto& chars = segmentation.lists[psp::SegmentationResult::kAuthorityCodeChars];
  ASSERT_EQ(chars.size(), 7u);
  for (size_t i = 0; i < chars.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(chars[i][0].y, 440.0, 1e-6);
    EXPECT_NEAR(chars[i][3].y, 440.0 + 60.0, 1e-6);  // the cut's 30 rows, doubled
    // One pixel of slack either side for the rounding of the scale.
    EXPECT_GE(chars[i][0].x, 20.0 + 44.0 * i - 1.0);
    EXPECT_LE(chars[i][1].x, 20.0 + 44.0 * i + 36.0 + 1.0);
  }
}

TEST_F(Page2RecognizerTest, AnIntegratedCodeWithALetterStaysUnread) {
  auto recognizer = files.Make();
  // A letter among the code cells leaves both parts at 0 and the code unaccepted, even though the
  // integrator accepted it, so the authority is not done either.
  recognizer->IntegrateAuthorityCode(Digits(u"77A015"), vl::ocr::ConfidenceInfo(), 1.0);
  g_page.final_result = {{"authority", true}, {"code", true}};
  psp::RecognitionResult result;
  recognizer->FillRecogitionResult(result);
  EXPECT_EQ(result.authority_code.first_part, 0);
  EXPECT_EQ(result.authority_code.second_part, 0);
  EXPECT_FALSE(result.authority_code.accepted);
  EXPECT_FALSE(recognizer->IsAuthorityDone());
}

TEST_F(Page2RecognizerTest, ACertainCellIsNotReadAgain) {
  g_page.records.erase("authority0");
  g_page.records.erase("authority1");
  g_page.records.erase("issue_date");
  // With a certain segmentator the engine is never asked, and the text comes from the
  // segmentator's own cells. Without it the engine reads all seven cells and the hyphen is then
  // dropped.
  for (bool certain : {false, true}) {
    SCOPED_TRACE(certain);
    files.files["cfg/code_sgm.json"] =
        Component("psp_test_columns", certain ? R"({"certain": true})" : "{}");
    auto recognizer = files.Make();
    // The counter and logs are cleared per pass, since both passes share g_page.
    g_page.engine_reads = 0;
    g_page.log.clear();
    ASSERT_EQ(Read(*recognizer), 0);
    EXPECT_EQ(g_page.engine_reads.load(), certain ? 0 : 7);
    EXPECT_EQ(Log("code")[0].text, certain ? u"ЖЖЖЖЖЖ" : u"770015");
  }
}

TEST_F(Page2RecognizerTest, LinesWithoutSizeAreSkipped) {
  struct Case {
    const char* name;
    vl::rect2<int> rect, zone_rect;
  };
  // rect is the cut and zone_rect the zone a line is reported in.
  const Case cases[] = {
      {"cut height 0", {10, 220, 150, 30}, {10, 220, 150, 0}},
      {"no height at all", {10, 220, 150, 0}, {10, 220, 150, 0}},
      {"one column for the slant", {10, 220, 1, 30}, {10, 220, 150, 30}},
  };
  // The authority is read in every case. The code line is reported exactly when its zone has
  // height.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_page.records["authority_code"].rect = c.rect;
    g_page.records["authority_code"].zone_rect = c.zone_rect;
    g_page.log.clear();
    auto recognizer = files.Make();
    ASSERT_EQ(Read(*recognizer), 0);
    EXPECT_EQ(Log("authority").size(), 1u);
    const size_t lines =
        Segments(*recognizer).lists[psp::SegmentationResult::kAuthorityCodeLine].size();
    EXPECT_EQ(lines, c.zone_rect.height == 0 ? 0u : 1u);
  }
}

TEST_F(Page2RecognizerTest, AMissingSlantGroupFailsTheSnapshot) {
  // The deshearer now knows only a page-3 group, so page2_full is missing.
  files.files["cfg/deshear.json"] =
      R"({"obliqueness-detector": {"settings": {"min_angle_factor": 20, "max_angle_factor": 4}},
          "groups": {"page3_fio": {"settings": {"min_fields_count": 2}}}})";
  auto recognizer = files.Make();
  // The whole read fails before any integrator is fed.
  EXPECT_EQ(Read(*recognizer), INTERNAL_ERROR);
  EXPECT_TRUE(Log("authority").empty());
}

TEST_F(Page2RecognizerTest, ASecondCallWhileOneRunsIsRefused) {
  auto recognizer = files.Make();
  std::atomic<int> nested{1};
  std::atomic<bool> once{false};
  // The segmentation hook re-enters Read once on the same recognizer while the outer call runs.
  g_page.on_segment = [&] {
    if (!once.exchange(true)) nested = Read(*recognizer);
  };
  // The outer call still succeeds, while the nested one returns BAD_STATE.
  EXPECT_EQ(Read(*recognizer), 0);
  EXPECT_EQ(nested.load(), BAD_STATE);
  g_page.on_segment = nullptr;
  EXPECT_EQ(Read(*recognizer), 0);
  // Two code entries: one from the outer read and one from this read, none from the refused call.
  EXPECT_EQ(Log("code").size(), 2u);
}

TEST_F(Page2RecognizerTest, EveryConfigurationFailureHasOneText) {
  struct Case {
    const char* name;
    const char* key;
    const char* file;  // "" drops the key
    const char* content;
  };
  const Case cases[] = {
      {"no data segmentator", "data_segmentator", "", ""},
      {"unknown line segmentator", "code_line_segmentator", "bad.json", R"({"type": "none", "settings": {}})"},
      {"unknown OCR engine", "authority_code_ocr_engine", "bad.json", R"({"type": "none", "settings": {}})"},
      {"field reader without OCR", "symdig_recognizer", "bad.json", R"({"linesgm": {"type": "psp_test_columns", "settings": {}}})"},
      {"no date reader", "date_recognizer", "missing.json", ""},
      {"no integrator", "issue_date_integrator", "", ""},
      {"unknown highlighter", "symbol_highlighter", "bad.json", R"({"type": "none", "settings": {}})"},
      {"no high rejector", "issue_date_high_rejector", "", ""},
      {"unknown postprocessor", "authority_postprocessor", "bad.json", R"({"type": "none", "settings": {}})"},
      {"deshearer not JSON", "pspdeshearer", "bad.json", "{"},
      {"padding not a number", "line_segm_extra_pad_x_px", "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page2Files broken = files;
    if (*c.file == '\0')
      broken.node.erase(c.key);
    else
      broken.node[c.key] = c.file;
    if (*c.content != '\0') broken.files[std::string("cfg/") + c.file] = c.content;
    // Every failure raises the same text.
    EXPECT_EQ(zv_test::ErrorOf([&] { broken.Make(); }), "Failed to configure Page2Recognizer");
  }
  EXPECT_EQ(Page2Recognizer::GetLineName(Page2Recognizer::AUTHORITY_CODE_INDEX), "AUTHORITY_CODE");
  // Indexes without a line name give "UNDEFINED".
  EXPECT_EQ(Page2Recognizer::GetLineName(5), "UNDEFINED");
}

// A cell grows by twice its padding in int.
TEST_F(Page2RecognizerTest, PaddingsOutOfRangeFailTheConfiguration) {
  // Values go through numbers, so they are written unquoted.
  struct Case {
    const char* name;
    const char* key;
    const char* value;
    bool configures;
  };
  // The cases bound the accepted range at 0 through 65536: -1 and 65537 fail, as does the int's
  // largest value.
  const Case cases[] = {
      {"padding at the int's most", "line_segm_extra_pad_x_px", "2147483647", false},
      {"negative padding", "line_segm_extra_pad_y_px", "-1", false},
      {"padding past the most", "line_segm_extra_pad_x_px", "65537", false},
      {"widest padding", "line_segm_extra_pad_y_px", "65536", true},
      {"no padding", "line_segm_extra_pad_x_px", "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page2Files changed = files;
    changed.numbers[c.key] = c.value;
    EXPECT_EQ(zv_test::ErrorOf([&] { changed.Make(); }),
              c.configures ? "(no error)" : "Failed to configure Page2Recognizer");
  }
}

}  // namespace
