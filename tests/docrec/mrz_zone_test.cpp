/*
 * Tests how a recogniser session turns MRZ readings into named zone fields and recognition
 * results. Chars, Text, Date and Specimen build synthetic MRZ results by hand. The session's MRZ
 * reporter receives them, and MapMrzResult stores the fields described by a one-zone Doc. Later
 * tests build a recogniser with a real engine configuration in an in-memory folder and read a
 * drawn TD3 zone through ProcessZone. They also check the exact error texts for bad sources, a
 * missing engine and bad MRZ settings, and how several sessions of one recogniser share the
 * engine.
 */
#include "docrec/data_recognizer.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/docrec/data_recognizer_fixture.h"
#include "tests/mrz/engine/engine_fixture.h"
#include "foundation/geo/projective_transform.h"
#include "tests/support/error_of.h"
#include "tests/support/memory_files.h"

namespace zorvek_internal {
namespace {

using zv_test::ErrorOf;

// Each byte becomes one cell with a single variant, so every cell has one reading. That reading is
// the 0.9 confidence seen at cell level in the first test.
std::vector<MrzOcrChar> Chars(const std::string& text, double confidence = 0.9) {
  std::vector<MrzOcrChar> chars(text.size());
  for (size_t i = 0; i < text.size(); ++i) chars[i].variants = {{text[i], confidence}};
  return chars;
}

// The field confidence (default 0.8) is separate from the per-cell 0.9 from Chars. The first test
// expects 0.8 from the mapped field's info and 0.9 from its cells.
MrzField Text(const std::string& text, bool accepted, double confidence = 0.8) {
  return MrzField(text, accepted, confidence, Chars(text), MrzOcrChar());
}

// The cells come from the raw yymmdd text, while day, month and year are passed as numbers.
// Formatted outputs such as "21.03.1985" use the numeric parts, including the full year.
MrzDateField Date(const std::string& yymmdd, int day, int month, int year, bool accepted) {
  return MrzDateField(day, month, year, "", accepted, 0.7, Chars(yymmdd), MrzOcrChar());
}

// A TD3 result: two lines of 44 characters, every field filled.
MrzResult Specimen(bool all_accepted) {
  MrzResult r;
  r.first_name = Text("JOHN<PAUL", true);
  r.second_name = Text("SMITH", true);
  // The raw number is accepted only when all_accepted is true. The fallback test relies on this: a
  // date mapped from the MRZ lines comes out unaccepted when the number is rejected.
  r.number = Text("L898902C3", all_accepted);
  // The DocNum source reads this formatted value, so "number" maps to "L898902C" rather than the
  // raw "L898902C3".
  r.number_formatted = Text("L898902C", true);
  r.gender = Text("M", true);
  r.birth_date = Date("850321", 21, 3, 1985, true);
  // The expiry date is always rejected, so both expiry and expiry_formatted come out without the
  // accepted flag.
  r.expiry_date = Date("250101", 1, 1, 2025, false);
  // Two rows of 44 filler characters give the 88 cells that MrzLines yields when the rows are
  // joined.
  r.lines = {std::string(44, '<'), std::string(44, '<')};
  r.lines[0].replace(0, 5, "P<UTO");
  // line_chars must parallel lines, one cell list per row, because the MrzLines field is built
  // from these cells.
  r.line_chars = {Chars(r.lines[0]), Chars(r.lines[1])};
  return r;
}

// Loads a collection with document "D" whose zone "mrz" uses the data_recognizer workflow with
// type mrz. The fields argument is spliced in verbatim as the zone's "fields" object, so it must
// itself be a complete JSON object.
struct Doc {
  explicit Doc(const std::string& fields) {
    LoadDocumentCollection(
        collection,
        zv_test::Files({{"d.json", R"({"D": {"zones": {"mrz": {"workflow": "data_recognizer",
            "workflow_arguments": {"type": "mrz"}, "fields": )" + fields + "}}}}"}},
                       "d.json"));
  }
  // Zone and Groups look up the fixed names "D" and "mrz" written by the constructor, and
  // dereference the lookups without checks.
  const DocumentZone& Zone() const {
    return *collection.GetDocument("D")->GetTemplate("D")->GetZone("mrz");
  }
  const PostprocessingGroups& Groups() const {
    return collection.GetDocument("D")->GetPostprocessingGroups();
  }
  DocumentCollection collection;
};

// Yields one JSON member, without surrounding braces, naming an MRZ source. Callers join several
// with commas inside "{...}".
std::string Field(const std::string& name, const std::string& source) {
  return "\"" + name + R"(": {"workflow_arguments": {"source": ")" + source + "\"}}";
}

// The recogniser has no mrz_recognizer node. This is enough to map results pushed in by hand, but
// ProcessMRZ then throws, as the engine-less test expects.
std::unique_ptr<DataRecognizer> Build() {
  const zv_test::MemoryFolder folder(docrec_test::ComponentFiles(), "cfg");
  return std::make_unique<DataRecognizer>(zv_test::Json(docrec_test::RecognizerNode()).Root(),
                                          folder.path);
}

TEST(MrzZone, MapsSourcesIntoFields) {
  const auto recognizer = Build();
  auto session = recognizer->CreateSession(RecognizerSessionSettings());
  const Doc doc("{" + Field("birth", "Birthdate") + ", " + Field("expiry", "Expidate") + ", " +
                Field("first", "FirstName") + ", " + Field("number", "DocNum") + ", " +
                Field("lines", "MrzLines") + "}");

  // Before the first result nothing is stored.
  session->MapMrzResult(doc.Zone(), doc.Groups());
  // Mapping before any OnResult call stores nothing.
  EXPECT_TRUE(session->MrzFields().empty());

  session->GetMrzReporter().OnResult(Specimen(true), false);
  // Only this second call passes true. Afterwards every field reports is_final and stop_confidence
  // 1.0, and count 2 reflects both calls; the single non-final result of the next test leaves
  // is_final false and stop_confidence 0.
  session->GetMrzReporter().OnResult(Specimen(true), true);
  session->MapMrzResult(doc.Zone(), doc.Groups());

  const auto& fields = session->MrzFields();
  const auto text = [&](const std::string& name) { return fields.at(name).text.ToUtf8(); };
  // The plain date field keeps the raw yymmdd cells. The _formatted field is DD.MM.YYYY built from
  // day, month and the full year.
  EXPECT_EQ(text("birth"), "850321");
  EXPECT_EQ(text("birth_formatted"), "21.03.1985");
  EXPECT_EQ(text("expiry_formatted"), "01.01.2025");
  // The '<' filler inside a name is mapped to a space.
  EXPECT_EQ(text("first"), "JOHN PAUL");
  EXPECT_EQ(text("number"), "L898902C");
  EXPECT_EQ(fields.at("lines").text.cells.size(), 88u);
  EXPECT_EQ(text("lines").substr(0, 6), "P<UTO<");
  for (const auto& entry : fields) {
    SCOPED_TRACE(entry.first);
    EXPECT_TRUE(entry.second.is_final);
    EXPECT_EQ(entry.second.stop_confidence, 1.0);
    EXPECT_EQ(entry.second.mean_weight, 1.0);
    EXPECT_EQ(entry.second.count, 2);
  }
  EXPECT_TRUE(fields.at("lines").text.TestFlags(vl::ocr::OcrString::accepted));
  EXPECT_FALSE(fields.at("expiry").text.TestFlags(vl::ocr::OcrString::accepted));
  EXPECT_FALSE(fields.at("expiry_formatted").text.TestFlags(vl::ocr::OcrString::accepted));
  EXPECT_EQ(fields.at("first").info.GetLastEntry().family, "mrzocr");
  EXPECT_EQ(fields.at("first").info.GetConfidence(), 0.8);
  // The inserted separator and century cells are sure.
  EXPECT_EQ(fields.at("birth_formatted").text.cells[2].variants[0].confidence, 1.0);
  EXPECT_EQ(fields.at("birth_formatted").text.cells[1].variants[0].confidence, 0.9);

  // A rejected frame keeps the held result: it is mapped again.
  session->GetMrzReporter().OnSnapshotProcessed();
  session->GetMrzReporter().OnSnapshotRejected("wrong number of lines found");
  EXPECT_TRUE(session->GetMrzReporter().HasResult());
}

// Checks two fallbacks for a result whose number is rejected. An empty birth date falls back to
// the two MRZ lines (88 cells) and carries the number's rejection. A four-character expiry keeps
// its raw text but gets no _formatted field. The one result is non-final, so is_final is false and
// stop_confidence is 0.
TEST(MrzZone, EmptyDateFallsBackToLinesAndShortDatesHaveNoFormattedForm) {
  const auto recognizer = Build();
  auto session = recognizer->CreateSession(RecognizerSessionSettings());
  const Doc doc("{" + Field("birth", "Birthdate") + ", " + Field("expiry", "Expidate") + "}");
  MrzResult result = Specimen(false);
  result.birth_date = MrzDateField();
  result.expiry_date = Date("2501", 1, 1, 2025, true);
  session->GetMrzReporter().OnResult(result, false);
  session->MapMrzResult(doc.Zone(), doc.Groups());
  const auto& fields = session->MrzFields();
  EXPECT_EQ(fields.at("birth").text.cells.size(), 88u);
  EXPECT_FALSE(fields.at("birth").text.TestFlags(vl::ocr::OcrString::accepted));  // number rejected
  EXPECT_EQ(fields.count("birth_formatted"), 0u);
  EXPECT_EQ(fields.at("expiry").text.ToUtf8(), "2501");
  EXPECT_EQ(fields.count("expiry_formatted"), 0u);
  EXPECT_FALSE(fields.at("birth").is_final);
  EXPECT_EQ(fields.at("birth").stop_confidence, 0.0);
}

TEST(MrzZone, UnknownSourceFailsAfterEarlierFields) {
  const auto recognizer = Build();
  auto session = recognizer->CreateSession(RecognizerSessionSettings());
  session->GetMrzReporter().OnResult(Specimen(true), false);
  // Fields map in order: "a" (Gender) is stored, then "Surname", which is not a source name,
  // throws, and "c" is never reached.
  const Doc bad("{" + Field("a", "Gender") + ", " + Field("b", "Surname") + ", " +
                Field("c", "Gender") + "}");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { session->MapMrzResult(bad.Zone(), bad.Groups()); }),
            "Bad MRZ source: Surname");
  EXPECT_EQ(session->MrzFields().count("a"), 1u);
  EXPECT_EQ(session->MrzFields().count("c"), 0u);
  // A field without workflow_arguments makes a map lookup throw std::out_of_range instead of the
  // runtime_error above.
  const Doc no_source(R"({"x": {}})");
  EXPECT_EQ(ErrorOf<std::out_of_range>([&] {
              session->MapMrzResult(no_source.Zone(), no_source.Groups());
            }),
            "invalid map<K, T> key");
}

// Mapped MRZ fields appear in GetResult as terminal string fields. After a zone field of the same
// name goes through ProcessField, the result carries that field's reading instead, and it is
// non-terminal. A source with no value in the specimen still yields a present, empty field.
TEST(MrzZone, MrzFieldsReachTheResultUnlessAZoneFieldReadsTheName) {
  const auto recognizer = Build();
  auto session = recognizer->CreateSession(RecognizerSessionSettings());
  session->GetMrzReporter().OnResult(Specimen(true), true);
  const Doc doc("{" + Field("gender", "Gender") + ", " + Field("nation", "Nationality") + "}");
  session->MapMrzResult(doc.Zone(), doc.Groups());
  RecognitionResult result = session->GetResult();
  EXPECT_EQ(result.GetStringField("gender").value.ToUtf8(), "M");
  EXPECT_TRUE(result.GetStringField("gender").terminal);

  // A zone field of the same name: its integrator's record wins.
  docrec_test::LsgScript& line = docrec_test::ScriptNamed<docrec_test::LsgScript>("line");
  // ScriptNamed returns a reference to the fake registered under that name. It is reset first so
  // settings from earlier tests do not leak in, then given a reader that always yields one 'Q'
  // cell.
  line = docrec_test::LsgScript();
  line.cells = [](const RaxImg&) {
    vl::ocr::OcrString s;
    s.push_back(vl::ocr::OcrCell(vl::rect2<int>(0, 0, 2, 2), vl::ocr::OcrCellVariant{'Q', 1.0, 0.0}));
    return s;
  };
  docrec_test::ScriptNamed<docrec_test::IntegratorScript>("ia") = {true, false, 0.0, 1.0, 1};
  const zv_test::TestImage image = zv_test::TestImage::Filled(TYP_UINT8, 10, 10, 1, 0, 128);
  const Doc zone(R"({"gender": {"workflow_arguments": {"integrator": "ia"}}})");
  vsg::FieldData data;
  data.confidence = 1.0;
  data.rect = vl::rect2<int>(0, 0, 8, 8);
  vl::ocr::OcrField reading;
  session->ProcessField(*zone.Zone().GetField("gender"), &image.img, data, reading, zone.Groups());
  result = session->GetResult();
  EXPECT_EQ(result.GetStringField("gender").value.ToUtf8(), "Q");
  EXPECT_FALSE(result.GetStringField("gender").terminal);
  EXPECT_EQ(result.GetStringField("nation").value.ToUtf8(), "");  // the specimen has none
  EXPECT_TRUE(result.HasStringField("nation"));
}

TEST(MrzZone, ProcessMrzWithoutEngine) {
  const auto recognizer = Build();
  auto session = recognizer->CreateSession(RecognizerSessionSettings());
  const Doc doc("{}");
  // Build configured no MRZ engine, so ProcessMRZ fails before it looks at the zone or image.
  RaxImg img{};
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { session->ProcessMRZ(doc.Zone(), &img, doc.Groups()); }),
            "DataRecognizer: Calling ProcessMRZ without MRZ engine initialized");
}

// A recogniser whose MRZ engine is the engine tests' configuration, from a
// zip ("zip") or from its files ("json"), both in the in-memory folder.
std::unique_ptr<DataRecognizer> BuildWithMrz(const std::string& form,
                                             const std::string& mrz_node_extra = "") {
  std::map<std::string, std::string> files = docrec_test::ComponentFiles();
  files["cfg/mrz/engine.zip"] = mrz_engine_test::EngineZip();
  // Both forms are written into the same folder. The path chosen below is relative to "cfg",
  // picking either the zip or the unpacked JSON entry file.
  for (const auto& f : mrz_engine_test::EngineFiles()) files["cfg/mrzj/" + f.first] = f.second;
  const std::string path = form == "zip" ? "mrz/engine.zip" : "mrzj/mrzcore_engine.json";
  const zv_test::MemoryFolder folder(files, "cfg");
  // The default extra enables the doctypes "mrp" and "other". A non-empty extra replaces that
  // whole tail, which lets the configuration-error cases supply their own doctype lists.
  const std::string node = docrec_test::RecognizerNode(
      R"(, "mrz_recognizer": {"config_path": ")" + path + "\"" +
      (mrz_node_extra.empty() ? R"(, "mrz_doctypes": ["mrp", "other"])" : mrz_node_extra) + "}");
  return std::make_unique<DataRecognizer>(zv_test::Json(node).Root(), folder.path);
}

zv_test::TestImage Td3Zone() {
  zv_test::TestImage zone =
      mrz_engine_test::PaperImage(mrz_engine_test::kTd3ZoneWidth, mrz_engine_test::kTd3ZoneHeight);
  // Draws the kTd3 rows onto blank paper at the engine tests' text offset, giving a zone the
  // engine can read.
  mrz_engine_test::DrawZone(zone.img, mrz_test::kTd3, mrz_engine_test::kTextLeft,
                            mrz_engine_test::kTextTop);
  return zone;
}

const char kMrzFields[] = R"({"birth": {"workflow_arguments": {"source": "Birthdate"}},
    "surname": {"workflow_arguments": {"source": "SecondName"}},
    "given": {"workflow_arguments": {"source": "FirstName"}},
    "lines": {"workflow_arguments": {"source": "MrzLines"}}})";

TEST(MrzZone, ReadsARealZoneThroughTheEngine) {
  const zv_test::TestImage zone = Td3Zone();
  const Doc doc(kMrzFields);
  const vl::geo::ProjectiveTransform identity;
  // Both configuration forms must give the same readings from the same image.
  for (const char* form : {"zip", "json"}) {
    SCOPED_TRACE(form);
    const auto recognizer = BuildWithMrz(form);
    auto session = recognizer->CreateSession(RecognizerSessionSettings());
    vl::ocr::ConfidenceInfo info;
    session->ProcessZone(doc.Zone(), &zone.img, info, identity, doc.Groups());
    EXPECT_EQ(info.GetSize(), 1u);  // an MRZ zone adds no entry
    EXPECT_TRUE(session->FieldQuadrangles().empty());
    const auto& fields = session->MrzFields();
    ASSERT_EQ(fields.count("surname"), 1u);
    EXPECT_EQ(fields.at("surname").text.ToUtf8(), "ERIKSSON");
    EXPECT_EQ(fields.at("given").text.ToUtf8(), "ANNA MARIA");
    EXPECT_EQ(fields.at("birth_formatted").text.ToUtf8(), "12.08.1974");
    EXPECT_EQ(fields.at("lines").text.ToUtf8(), mrz_test::kTd3[0] + mrz_test::kTd3[1]);
    // One processed image gives one result, so count is 1.
    EXPECT_EQ(fields.at("lines").count, 1);
    const RecognitionResult result = session->GetResult();
    EXPECT_EQ(result.GetStringField("surname").value.ToUtf8(), "ERIKSSON");
    EXPECT_EQ(result.GetSegmentationResults().size(), 1u);
  }
}

// One engine serves every session of a recogniser: a session reading an MRZ
// zone takes the engine back from a newer one, and a session that ends
// leaves no reporter of its own behind in the engine.
TEST(MrzZone, SessionsTakeTheEngineInTurn) {
  const zv_test::TestImage zone = Td3Zone();
  const Doc doc(kMrzFields);
  const vl::geo::ProjectiveTransform identity;
  const auto recognizer = BuildWithMrz("zip");
  vl::ocr::ConfidenceInfo info;

  // Both sessions exist before either reads, so they share the recogniser's one engine from the
  // start.
  auto first = recognizer->CreateSession(RecognizerSessionSettings());
  auto second = recognizer->CreateSession(RecognizerSessionSettings());
  first->ProcessZone(doc.Zone(), &zone.img, info, identity, doc.Groups());
  EXPECT_EQ(first->MrzFields().at("surname").text.ToUtf8(), "ERIKSSON");
  EXPECT_FALSE(second->GetMrzReporter().HasResult());  // no other session's reading

  second->ProcessZone(doc.Zone(), &zone.img, info, identity, doc.Groups());
  EXPECT_EQ(second->GetMrzReporter().ResultCount(), 1);
  // The second session's reading does not add to the first session's count.
  EXPECT_EQ(first->GetMrzReporter().ResultCount(), 1);

  second.reset();  // the engine's client ends with it
  first->ProcessZone(doc.Zone(), &zone.img, info, identity, doc.Groups());
  EXPECT_EQ(first->GetMrzReporter().ResultCount(), 1);  // restarted, so counted anew
  first->ProcessZone(doc.Zone(), &zone.img, info, identity, doc.Groups());
  EXPECT_EQ(first->GetMrzReporter().ResultCount(), 2);
  EXPECT_EQ(first->MrzFields().at("lines").count, 2);
}

// Each case is checked against the exact message. An empty doctype list, or one naming none of the
// accepted types, fails the doctype check. An absent list, a non-string type or a non-boolean
// roi_extracting fails while the node is being read.
TEST(MrzZone, MrzConfigurationErrors) {
  const struct {
    const char* name;
    const char* extra;
    const char* error;
  } cases[] = {
      {"no types", R"(, "mrz_doctypes": [])",
       "Mrz recognizer session configuration: at least one mrz_doctype should be enabled"},
      {"none of the four types", R"(, "mrz_doctypes": ["visa", "TD1"])",
       "Mrz recognizer session configuration: at least one mrz_doctype should be enabled"},
      {"types absent", R"(, "roi_extracting": true)", "scalar nodes has no length"},
      {"a type not text", R"(, "mrz_doctypes": ["td1", 2])", "node not a string"},
      {"a region switch not a boolean", R"(, "mrz_doctypes": ["td1"], "roi_extracting": 1)",
       "node not a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf<std::exception>([&] { BuildWithMrz("zip", c.extra); }), c.error);
  }
  // Sessions of a recogniser whose types the engine cannot serve fail to start.
  const auto td1_only = BuildWithMrz("zip", R"(, "mrz_doctypes": ["td1", "td2"])");
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { td1_only->CreateSession(RecognizerSessionSettings()); }),
            "Failed to reset MrzRecognizer: Could not initialize session");
}

}  // namespace
}  // namespace zorvek_internal
