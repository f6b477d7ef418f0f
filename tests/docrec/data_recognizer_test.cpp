/*
 * Tests the data recogniser against the scripted components of the fixture. The recogniser is
 * built from a configuration node over an in-memory or zipped folder. Tests then drive sessions
 * through ProcessZone or ProcessField and inspect confidence histories, the line images the
 * scripted segmentator logged, field quadrangles, group outputs and the final RecognitionResult.
 * Scripts live in static tables keyed by name and shared by every test, so each test resets the
 * scripts it relies on before using their logs or counters.
 */
#include "docrec/data_recognizer.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/geo/projective_transform.h"
#include "image/resample/resample.h"
#include "tests/docrec/data_recognizer_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"
#include "tests/support/zip_bundle.h"

namespace zorvek_internal {
namespace {

using docrec_test::IntegratorScript;
using docrec_test::LsgScript;
using docrec_test::PostprocessorScript;
using docrec_test::ScriptNamed;
using docrec_test::VsgScript;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrString;
using zv_test::ErrorOf;
using zv_test::TestImage;

// The MemoryFolder is local, so it exists only while the recogniser's constructor runs. The
// default node is RecognizerNode() with no extra sections.
std::unique_ptr<DataRecognizer> Build(const std::string& node = docrec_test::RecognizerNode()) {
  const zv_test::MemoryFolder folder(docrec_test::ComponentFiles(), "cfg");
  return std::make_unique<DataRecognizer>(zv_test::Json(node).Root(), folder.path);
}

// A documents file of one document "D" without templates, and its zone z.
struct Doc {
  // Wraps zone_json as zone "z" of document "D", with `groups` as the document's
  // postprocessing_groups, and loads the result as the file "d.json".
  explicit Doc(const std::string& zone_json, const std::string& groups = "{}") {
    LoadDocumentCollection(
        collection,
        zv_test::Files({{"d.json", R"({"D": {"postprocessing_groups": )" + groups +
                                       R"(, "zones": {"z": )" + zone_json + "}}}"}},
                       "d.json"));
  }
  // Reaches the zone through the template named like the document, "D".
  const DocumentZone& Zone() const { return *collection.GetDocument("D")->GetTemplate("D")->GetZone("z"); }
  const DocumentField& Field(const std::string& name) const { return *Zone().GetField(name); }
  const PostprocessingGroups& Groups() const {
    return collection.GetDocument("D")->GetPostprocessingGroups();
  }
  DocumentCollection collection;
};

// The option is passed through as text; the first test shows that only the exact value "true"
// turns image fields on.
RecognizerSessionSettings Options(const std::string& extract_images) {
  RecognizerSessionSettings settings;
  settings.options["extractFieldImages"] = extract_images;
  return settings;
}

// Confidence is fixed at 1.0; the rect is (x, y, width, height) in the image given to the
// recogniser.
vsg::FieldData Seg(double angle, int x, int y, int w, int h) {
  vsg::FieldData data;
  data.angle = angle;
  data.confidence = 1.0;
  data.rect = vl::rect2<int>(x, y, w, h);
  return data;
}

// Each variant takes the next code, so Cell('B', {0.6, 0.4}, 3) holds B at 0.6 and C at 0.4. The
// box is (x, 0, width, 5).
OcrCell Cell(uint16_t code, std::vector<double> confidences, int x, int width = 3) {
  std::vector<vl::ocr::OcrCellVariant> variants;
  for (double c : confidences) variants.push_back({code++, c, 0.0});
  return OcrCell(vl::rect2<int>(x, 0, width, 5), variants);
}

// Prints each history entry as "family/type value confidence; ", so a default entry with empty
// family and type prints as "/ 1 1; ".
std::string History(const ConfidenceInfo& info) {
  std::ostringstream out;
  for (const vl::ocr::ConfidenceEntry& e : info.history)
    out << e.family << "/" << e.type << " " << e.value << " " << e.confidence << "; ";
  return out.str();
}

// Each pixel is x * 9 + y * 4, wrapped to 8 bits (at (59, 39): 687 becomes 175). Nearby positions
// therefore differ, so a crop taken at a wrong offset fails SamePixels.
TestImage Gradient(int width, int height) {
  TestImage img = TestImage::Filled(TYP_UINT8, width, height, 1, 3, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(x * 9 + y * 4));
  return img;
}

// Row-major 3 x 3 matrix that shifts by (100, 200); the quadrangle checks add exactly these two
// offsets.
const double kShift[9] = {1, 0, 100, 0, 1, 200, 0, 0, 1};

TEST(DataRecognizer, ReadsZoneFieldsOverFramesIntoTerminalFields) {
  const std::unique_ptr<DataRecognizer> recognizer = Build();
  const Doc doc(R"({"workflow": "data_recognizer", "fields": {"c": {}, "a": {}, "b": {},
                    "unknown": {}, "photo": {"type": "image"}}})");
  // Reset first, because an earlier test may have left fields or a confidence in the shared "zone"
  // script.
  VsgScript& zone_script = ScriptNamed<VsgScript>("zone");
  zone_script = VsgScript();
  // "unknown" gets no segmentation entry and "photo" is an image field; neither of them reaches
  // the line segmentator.
  zone_script.fields = {{"a", Seg(0.0, 2, 3, 20, 8)},
                        {"b", Seg(0.02, 5, 15, 20, 8)},
                        {"c", Seg(0.05, 30, 20, 20, 8)},
                        {"photo", Seg(0.0, 0, 0, 10, 10)}};
  LsgScript& line = ScriptNamed<LsgScript>("line");
  line = LsgScript();
  line.cells = [](const RaxImg&) {
    OcrString s;
    s.push_back(Cell('A', {1.0}, 0));
    return s;
  };
  const TestImage zone = Gradient(60, 40);
  const vl::geo::ProjectiveTransform shift(kShift);

  // "true" makes the session record a "<name>_image" field next to each string field.
  auto session = recognizer->CreateSession(Options("true"));
  ConfidenceInfo zone_confidence;
  session->ProcessZone(doc.Zone(), &zone.img, zone_confidence, shift, doc.Groups());

  // The default ConfidenceInfo contributes "/ 1 1"; the segmentator adds value 1 with confidence 1
  // × 1.
  EXPECT_EQ(History(zone_confidence), "/ 1 1; VerticalSegmentator/test_scripted 1 1; ");
  // a from the zone; b and c from the zone turned once, by b's angle.
  TestImage turned = TestImage::Filled(TYP_UINT8, 60, 40, 1, 0, 0);
  // The expected image for b and c is the whole zone rotated once by b's angle, 0.02, with white
  // fill; c's own angle of 0.05 is not used for its pixels.
  const uint8_t white = 255;
  ASSERT_RAX_OK(RotateImage(&turned.img, &zone.img, 0.02, &white, QO_SUBPIXEL));
  // One line image each for a, b and c, in that order, which the indexing below relies on.
  ASSERT_EQ(line.seen.size(), 3u);
  EXPECT_TRUE(zv_test::SamePixels(line.seen[0], zone.View(2, 3, 20, 8)));
  EXPECT_TRUE(zv_test::SamePixels(line.seen[1], turned.View(5, 15, 20, 8)));
  EXPECT_TRUE(zv_test::SamePixels(line.seen[2], turned.View(30, 20, 20, 8)));

  // Quadrangles: each field's corners taken back into the zone by the map
  // the rotation itself used, then shifted; the unknown field, unread, sits
  // at the zone's origin.
  const auto& quads = session->FieldQuadrangles();
  ASSERT_EQ(quads.size(), 4u);
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    const vsg::FieldData& d = zone_script.fields[name];
    double m[6];
    // Unlike the pixels, each corner uses the field's own angle, with a 60 x 40 source and
    // destination, and then kShift's offset.
    ComputeRotationCoeffs(m, d.angle, 60, 40, 60, 40);
    const double xs[4] = {0, 1, 1, 0}, ys[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
      const double x = d.rect.x + xs[i] * d.rect.width, y = d.rect.y + ys[i] * d.rect.height;
      EXPECT_NEAR(quads.at(name)[i].x, m[0] * x + m[1] * y + m[2] + 100, 1e-6);
      EXPECT_NEAR(quads.at(name)[i].y, m[3] * x + m[4] * y + m[5] + 200, 1e-6);
    }
  }
  // A field without a segmentation entry maps to the zone origin, (0, 0) shifted to (100, 200).
  EXPECT_EQ(quads.at("unknown"),
            vl::quad2<double>({100, 200}, {100, 200}, {100, 200}, {100, 200}));

  RecognitionResult result = session->GetResult();
  // Only the read fields appear, in name order; "unknown" and "photo" are absent.
  EXPECT_EQ(result.StringFieldNames(), (std::vector<std::string>{"a", "b", "c"}));
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    const StringField& f = result.GetStringField(name);
    EXPECT_EQ(f.value.ToUtf8(), "A");
    EXPECT_TRUE(f.accepted);
    EXPECT_TRUE(f.terminal);
    const ImageField& image = result.GetImageField(std::string(name) + "_image");
    EXPECT_EQ(image.name, std::string(name) + "_image");
    EXPECT_TRUE(image.accepted && image.terminal);
    EXPECT_EQ(image.confidence, f.confidence);
    // name[0] - 'a' maps a, b and c to 0, 1 and 2 in `seen`.
    EXPECT_TRUE(zv_test::SamePixels(*image.image.Get(), line.seen[name[0] - 'a'].img));
  }
  // One segmentation entry per processed frame, equal to the session's quadrangles.
  ASSERT_EQ(result.GetSegmentationResults().size(), 1u);
  EXPECT_EQ(result.GetSegmentationResults()[0], quads);
  EXPECT_TRUE(result.GetMatchResults().empty());
  EXPECT_FALSE(result.IsTerminal());

  // The next frame skips the finished fields entirely: nothing is read and
  // their quadrangles stay, though the segmentation moved.
  const auto before = session->FieldQuadrangles();
  // If a were read again, this move would change both its line image and its quadrangle.
  zone_script.fields["a"].rect.x = 7;
  session->ProcessZone(doc.Zone(), &zone.img, zone_confidence, shift, doc.Groups());
  EXPECT_EQ(line.seen.size(), 3u);
  EXPECT_EQ(session->FieldQuadrangles(), before);

  // Images only with exactly "true".
  auto no_images = recognizer->CreateSession(Options("True"));
  no_images->ProcessZone(doc.Zone(), &zone.img, zone_confidence, shift, doc.Groups());
  EXPECT_TRUE(no_images->GetResult().GetImageFields().empty());
  EXPECT_EQ(no_images->GetResult().StringFieldNames().size(), 3u);

  // A zone the segmentator gives no confidence is not read at all.
  zone_script.confidence = 0.0;
  auto unread = recognizer->CreateSession(Options("true"));
  ConfidenceInfo low;
  unread->ProcessZone(doc.Zone(), &zone.img, low, shift, doc.Groups());
  EXPECT_EQ(History(low), "/ 1 1; VerticalSegmentator/test_scripted 0 0; ");
  EXPECT_TRUE(unread->FieldQuadrangles().empty());
}

// One ProcessField run: the field's arguments, the cells the line segmentator answers, and the
// expected history and text.
struct FieldCase {
  const char* name;
  const char* args;  // the field's own workflow arguments
  std::vector<OcrCell> cells;
  const char* history;
  const char* text;
};

// line.score is 0.5, so each reading enters at confidence 0.5. Cells that are not a single variant
// of exactly 1.0 are read again by the "ocr" script, which answers X for any cell not 4 pixels
// wide; so B {0.6, 0.4} becomes X. When the length check fails, its entry sets the confidence to
// 0, and every later component keeps 0.
const FieldCase kFieldCases[] = {
    {"length matches",
     R"("length": "2")",
     {Cell('A', {1.0}, 0), Cell('B', {0.6, 0.4}, 3)},
     "VerticalSegmentator/test_scripted 1 1; LineSegmentator/test_scripted 0.5 0.5; "
     "length_rejection/default 1 0.5; Highlighter/dummy 1 0.5; OcrEngine/test_scripted 1 0.5; "
     "Postprocessor/dummy 1 0.5; ",
     "AX"},
    {"length misses: the reading is emptied",
     R"("length": "8-9")",
     {Cell('A', {1.0}, 0), Cell('B', {1.0}, 3)},
     "VerticalSegmentator/test_scripted 1 1; LineSegmentator/test_scripted 0.5 0.5; "
     "length_rejection/default 0 0; Highlighter/dummy 1 0; OcrEngine/test_scripted 1 0; "
     "Postprocessor/dummy 1 0; ",
     ""},
    {"a text without digits rejects every reading",
     R"("length": "any")",
     {},
     "VerticalSegmentator/test_scripted 1 1; LineSegmentator/test_scripted 0.5 0.5; "
     "length_rejection/default 0 0; Highlighter/dummy 1 0; OcrEngine/test_scripted 1 0; "
     "Postprocessor/dummy 1 0; ",
     ""},
    {"only a single variant of exactly 1.0 is kept",
     "",
     {Cell('A', {1.0}, 0), Cell('B', {0.999}, 3), Cell('C', {1.0, 0.0}, 6)},
     "VerticalSegmentator/test_scripted 1 1; LineSegmentator/test_scripted 0.5 0.5; "
     "Highlighter/dummy 1 0.5; OcrEngine/test_scripted 1 0.5; Postprocessor/dummy 1 0.5; ",
     "AXX"},
    {"a cell read as nothing is dropped",
     "",
     {Cell('A', {0.5}, 0, 4), Cell('C', {1.0}, 4)},
     "VerticalSegmentator/test_scripted 1 1; LineSegmentator/test_scripted 0.5 0.5; "
     "Highlighter/dummy 1 0.5; OcrEngine/test_scripted 1 0.5; Postprocessor/dummy 1 0.5; ",
     "C"},
};

TEST(DataRecognizer, FieldPipelineHistory) {
  const std::unique_ptr<DataRecognizer> recognizer = Build();
  LsgScript& line = ScriptNamed<LsgScript>("line");
  const TestImage image = Gradient(40, 20);
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    const Doc doc(std::string(R"({"workflow": "data_recognizer", "fields": {"f": {"workflow_arguments": {)") +
                  c.args + "}}}}");
    // Reset per case so `seen` and `cells` start fresh; score 0.5 gives the "LineSegmentator 0.5
    // 0.5" entry.
    line = LsgScript();
    line.score = 0.5;
    const std::vector<OcrCell> cells = c.cells;
    line.cells = [cells](const RaxImg&) {
      OcrString s;
      for (const OcrCell& cell : cells) s.push_back(cell);
      return s;
    };
    auto session = recognizer->CreateSession(Options("false"));
    vl::ocr::OcrField reading;
    // The reading is seeded with the segmentator entry that ProcessZone would have added, so every
    // expected history starts with it.
    reading.info = ConfidenceInfo(vl::ocr::ConfidenceEntry("VerticalSegmentator", "test_scripted", 1, 1));
    // A 31 x 11 field at (3, 2) inside the 40 x 20 gradient.
    session->ProcessField(doc.Field("f"), &image.img, Seg(0, 3, 2, 31, 11), reading, doc.Groups());
    EXPECT_EQ(History(reading.info), c.history);
    EXPECT_EQ(reading.text.ToUtf8(), c.text);
    // Every case expects no attributes and all-zero flags, whatever text remains.
    EXPECT_EQ(reading.text.attributes, 0u);
    for (uint8_t flag : reading.text.flags) EXPECT_EQ(flag, 0);
  }
}

// Zoom text goes through std::stod, whose exception messages appear below. Sizes are the 31 x 11
// field scaled and rounded away from zero.
TEST(DataRecognizer, ZoomSizesAndErrors) {
  const std::unique_ptr<DataRecognizer> recognizer = Build();
  LsgScript& line = ScriptNamed<LsgScript>("line");
  const TestImage image = Gradient(40, 20);
  const struct {
    const char* zoom;
    int width, height;
    const char* error;
  } cases[] = {
      {"1", 31, 11, nullptr},
      {"0.5", 16, 6, nullptr},  // 15.5 and 5.5 away from zero
      {" 2x", 62, 22, nullptr},
      {"abc", 0, 0, "invalid stod argument"},
      {"1e999", 0, 0, "stod argument out of range"},
      {"0", 0, 0, "Failed to allocate scaled field image"},
      {"-1", 0, 0, "Failed to allocate scaled field image"},
      {"nan", 0, 0, "Failed to allocate scaled field image"},
      {"1e300", 0, 0, "Failed to allocate scaled field image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zoom);
    const Doc doc(std::string(R"({"workflow": "data_recognizer", "fields": {"f": {"workflow_arguments": {"zoom": ")") +
                  c.zoom + "\"}}}}");
    line = LsgScript();
    auto session = recognizer->CreateSession(Options("false"));
    vl::ocr::OcrField reading;
    const auto run = [&] {
      session->ProcessField(doc.Field("f"), &image.img, Seg(0, 3, 2, 31, 11), reading, doc.Groups());
    };
    if (c.error) {
      EXPECT_EQ(ErrorOf<std::exception>(run), c.error);
      // A failed zoom throws before the line segmentator gets any image.
      EXPECT_TRUE(line.seen.empty());
    } else {
      run();
      ASSERT_EQ(line.seen.size(), 1u);
      EXPECT_EQ(line.seen[0].width(), c.width);
      EXPECT_EQ(line.seen[0].height(), c.height);
    }
  }
}

TEST(DataRecognizer, FoundShearIsUndoneBeforeLineSegmentation) {
  const std::unique_ptr<DataRecognizer> recognizer = Build();
  LsgScript& line = ScriptNamed<LsgScript>("line");
  line = LsgScript();
  // The "s" deshearer entry maps to desh.json, whose script answers this measurement.
  ScriptNamed<docrec_test::DeshearerScript>("desh").shear = {1, 0.1};
  const TestImage image = Gradient(40, 20);
  const Doc doc(R"({"workflow": "data_recognizer", "fields": {"f": {"workflow_arguments": {"deshearer": "s"}}}})");
  auto session = recognizer->CreateSession(Options("false"));
  vl::ocr::OcrField reading;
  session->ProcessField(doc.Field("f"), &image.img, Seg(0, 3, 2, 31, 11), reading, doc.Groups());
  // The measured value itself, negated, is the shear factor.
  TestImage want = TestImage::Filled(TYP_UINT8, 31, 11, 1, 0, 0);
  // The field is cut at its segmentation rect first, then sheared by -0.1 with white fill.
  const TestImage field = TestImage::CopyOf(image.View(3, 2, 31, 11).img);
  const uint8_t white = 255;
  ASSERT_RAX_OK(ShearImage(&want.img, &field.img, -0.1, 0, &white, QO_PIXEL));
  ASSERT_EQ(line.seen.size(), 1u);
  EXPECT_TRUE(zv_test::SamePixels(line.seen[0], want));
  // Guards against a shear too small to change the pixels, which would make the check above pass
  // trivially.
  EXPECT_FALSE(zv_test::SamePixels(line.seen[0], field));
}

TEST(DataRecognizer, LastValueBelowOneInHundredMillionStopsTheField) {
  const std::unique_ptr<DataRecognizer> recognizer = Build();
  ScriptNamed<LsgScript>("line") = LsgScript();
  const TestImage image = Gradient(40, 20);
  const Doc doc(R"({"workflow": "data_recognizer", "fields": {"f": {"workflow_arguments": {"postprocessor": "s"}}}})");
  // The scripted post-processor multiplies the confidence by `value`. Every earlier factor here is
  // 1, so the final confidence equals value: 1e-8 keeps the field and 0.99e-8 drops it.
  for (const double value : {1e-8, 0.99e-8}) {
    SCOPED_TRACE(value);
    ScriptNamed<PostprocessorScript>("pp").value = value;
    auto session = recognizer->CreateSession(Options("true"));
    vl::ocr::OcrField reading;
    session->ProcessField(doc.Field("f"), &image.img, Seg(0, 3, 2, 31, 11), reading, doc.Groups());
    const RecognitionResult result = session->GetResult();
    EXPECT_EQ(result.HasStringField("f"), value >= 1e-8);
    EXPECT_EQ(result.HasImageField("f_image"), value >= 1e-8);
  }
}

TEST(DataRecognizer, GroupsWaitForInputsAndWinOverIntegrators) {
  const std::unique_ptr<DataRecognizer> recognizer = Build();
  LsgScript& line = ScriptNamed<LsgScript>("line");
  line = LsgScript();
  // Field a is segmented 10 pixels wide and b 12, so a reads "A" and b reads "B".
  line.cells = [](const RaxImg& img) {
    OcrString s;
    s.push_back(Cell(img.width == 10 ? 'A' : 'B', {1.0}, 0));
    return s;
  };
  PostprocessorScript& pp = ScriptNamed<PostprocessorScript>("pp");
  pp = PostprocessorScript();
  // Fields in order: accepted, is_final, stop_confidence, mean_weight, count.
  ScriptNamed<IntegratorScript>("ia") = {true, true, 0.2, 0.5, 3};
  ScriptNamed<IntegratorScript>("ib") = {true, false, 0.7, 1.0, 5};
  const Doc doc(R"({"workflow": "data_recognizer", "fields": {
      "a": {"workflow_arguments": {"integrator": "ia", "postprocessing_group": "g"}},
      "b": {"workflow_arguments": {"integrator": "ib", "postprocessing_group": "g"}}}})",
                R"({"g": {"input_fields": ["a", "b"], "output_fields": ["joined", "a"],
                          "postprocessor": "s"}})");
  const TestImage image = Gradient(40, 20);
  auto session = recognizer->CreateSession(Options("false"));
  vl::ocr::OcrField reading_a, reading_b;
  session->ProcessField(doc.Field("a"), &image.img, Seg(0, 0, 0, 10, 5), reading_a, doc.Groups());
  // The group needs both of its inputs, so it stays empty and its post-processor unused after only
  // "a".
  EXPECT_TRUE(session->GroupFields().empty());  // "b" not read yet
  EXPECT_EQ(pp.collections, 0);
  // Before the group runs, a's record comes from "ia", whose is_final is true.
  EXPECT_TRUE(session->GetResult().GetStringField("a").terminal);  // the integrator's record

  session->ProcessField(doc.Field("b"), &image.img, Seg(0, 0, 0, 12, 5), reading_b, doc.Groups());
  EXPECT_EQ(pp.collections, 1);
  const auto& outputs = session->GroupFields();
  // Outputs are "joined" and "a"; "b" feeds the group but is not written back.
  ASSERT_EQ(outputs.size(), 2u);  // "b" is an input only
  for (const auto& entry : outputs) {
    SCOPED_TRACE(entry.first);
    EXPECT_FALSE(entry.second.is_final);
    // The expected values are consistent with combining the two integrators: is_final true and
    // false gives false, the smaller stop confidence 0.2, the mean of weights 0.5 and 1.0 gives
    // 0.75, and the larger count 5.
    EXPECT_EQ(entry.second.stop_confidence, 0.2);
    EXPECT_EQ(entry.second.mean_weight, 0.75);
    EXPECT_EQ(entry.second.count, 5);
  }
  // The scripted post-processor joins the fields in name order: "A" from a, then "B" from b.
  EXPECT_EQ(outputs.at("joined").text.ToUtf8(), "AB");

  const RecognitionResult result = session->GetResult();
  EXPECT_EQ(result.StringFieldNames(), (std::vector<std::string>{"a", "b", "joined"}));
  EXPECT_TRUE(result.GetStringField("a").accepted);
  // The group's non-final record replaces a's earlier terminal one.
  EXPECT_FALSE(result.GetStringField("a").terminal);  // the group's record, not final
  EXPECT_TRUE(result.GetStringField("joined").accepted);
}

TEST(DataRecognizer, ZoneErrors) {
  const std::unique_ptr<DataRecognizer> recognizer = Build();
  // Only "f" fits the 40 x 20 zone; "out" ends at (50, 23).
  ScriptNamed<VsgScript>("zone") = VsgScript();
  ScriptNamed<VsgScript>("zone").fields = {{"f", Seg(0, 0, 0, 10, 5)},
                                           {"out", Seg(0, 30, 15, 20, 8)}};
  LsgScript& line = ScriptNamed<LsgScript>("line");
  line = LsgScript();
  const TestImage zone = Gradient(40, 20);
  const vl::geo::ProjectiveTransform shift(kShift);
  const struct {
    const char* zone;
    const char* error;
  } cases[] = {
      {R"({"workflow": "image_retriever"})",
       "DataRecognizer workflow : invalid zone passed (with workflow image_retriever)"},
      {R"({"workflow": "data_recognizer", "workflow_arguments": {"type": "odd"}})",
       "DataRecognizer workflow: unknown zone type odd"},
      {R"({"workflow": "data_recognizer", "workflow_arguments": {"type": "mrz"}})",
       "DataRecognizer: Calling ProcessMRZ without MRZ engine initialized"},
      {R"({"workflow": "data_recognizer", "workflow_arguments": {"vertsgm": "none"}})",
       "invalid map<K, T> key"},
      {R"({"workflow": "data_recognizer", "fields": {"f": {"workflow_arguments": {"linesgm": "none"}}}})",
       "invalid map<K, T> key"},
      {R"({"workflow": "data_recognizer", "workflow_arguments": {"vertsgm": "n"}})",
       "Vertical segmentator 'n"},
      {R"({"workflow": "data_recognizer", "fields": {"f": {"workflow_arguments": {"ocr_engine": "n"}}}})",
       "OcrEngine 'n' not found"},
      {R"({"workflow": "data_recognizer", "fields": {"out": {}}})",  // (30, 15, 20, 8) leaves 40 x 20
       "Failed to get field image region"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const Doc doc(c.zone);
    auto session = recognizer->CreateSession(Options("false"));
    ConfidenceInfo info;
    EXPECT_EQ(ErrorOf<std::exception>([&] {
                session->ProcessZone(doc.Zone(), &zone.img, info, shift, doc.Groups());
              }),
              c.error);
  }
  const Doc doc(R"({"workflow": "data_recognizer"})");
  auto session = recognizer->CreateSession(Options("false"));
  ConfidenceInfo info;
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] {
              // A null zone image is rejected with invalid_argument.
              session->ProcessZone(doc.Zone(), nullptr, info, shift, doc.Groups());
            }),
            "zone_image RaxImg is invalid");

  // A cell beyond the field image.
  line.cells = [](const RaxImg&) {
    OcrString s;
    // The cell spans x 30..33, past the 31-pixel field, so cutting its symbol image throws.
    s.push_back(Cell('A', {0.5}, 30));
    return s;
  };
  const Doc one(R"({"workflow": "data_recognizer", "fields": {"f": {}}})");
  vl::ocr::OcrField reading;
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              session->ProcessField(one.Field("f"), &zone.img, Seg(0, 0, 0, 31, 11), reading,
                                    one.Groups());
            }),
            "Failed to get symbol image");
}

// Each node passes through Build with the default "cfg" folder. The expected texts are the first
// error each configuration reaches.
TEST(DataRecognizer, ConfigurationErrors) {
  const struct {
    const char* name;
    std::string node;
    const char* error;
  } cases[] = {
      {"a required section missing", R"({"vert_sgm": {}, "ocr_engines": {}, "line_sgm": {},
                                          "field_integs": {}})",
       "non-object nodes has no key-childs"},
      {"a default not text", R"({"field_defaults": {"zoom": 1}})", "node not a string"},
      {"a component path not text",
       R"({"vert_sgm": {}, "ocr_engines": {"o": 5}, "line_sgm": {}, "field_integs": {},
           "field_postprocessors": {}})",
       "node not a string"},
      {"a missing component file",
       R"({"vert_sgm": {}, "ocr_engines": {}, "line_sgm": {"l": "nope.json"}, "field_integs": {},
           "field_postprocessors": {}})",
       "Failed to load cfg/nope.json"},
      {"an unregistered type",
       R"({"vert_sgm": {"v": "dummy_pp.json"}, "ocr_engines": {}, "line_sgm": {},
           "field_integs": {}, "field_postprocessors": {}})",
       "VerticalSegmentator dummy is not registered"},
      {"an MRZ recognizer without a configuration path",
       docrec_test::RecognizerNode(R"(, "mrz_recognizer": {"mrz_doctypes": ["td1"]})"),
       "node not a string"},
      {"an MRZ configuration extension compared exactly",
       docrec_test::RecognizerNode(R"(, "mrz_recognizer": {"config_path": "mrz/engine.JSON"})"),
       "Unknown MRZ configuration format (cfg/mrz/engine.JSON)"},
      {"an MRZ configuration that does not load",
       docrec_test::RecognizerNode(R"(, "mrz_recognizer": {"config_path": "missing.json"})"),
       "Failed to configure MRZ recognizer: Failed to read configuration: unknown error"},
      {"an MRZ archive that is no zip",
       docrec_test::RecognizerNode(R"(, "mrz_recognizer": {"config_path": "bad.zip"})"),
       "Failed to configure MRZ recognizer: Failed to read configuration from zip buffer: "
       "unknown error"},
      {"a missing MRZ archive: the loader's error",
       docrec_test::RecognizerNode(R"(, "mrz_recognizer": {"config_path": "missing.zip"})"),
       "Failed to load cfg/missing.zip"},
  };
  // Construction alone must throw; sessions are never made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf<std::exception>([&] { Build(c.node); }), c.error);
  }
}

TEST(DataRecognizer, BuildsFromZipBundle) {
  std::map<std::string, std::string> members = docrec_test::ComponentFiles();
  const std::string zip = zv_test::BuildZip(members);
  // The same component files, served from a zip built in memory under the folder "cfg".
  const vl::utils::FilePath folder(new vl::utils::ZipFileLoader(zip.data(), zip.size(), ""), "cfg");
  const DataRecognizer recognizer(zv_test::Json(docrec_test::RecognizerNode()).Root(), folder);
  // Three integrator entries: i, ia and ib.
  EXPECT_EQ(recognizer.Integrators().size(), 3u);
  EXPECT_EQ(recognizer.Integrators().at("i")->Type(), "common");
  EXPECT_EQ(recognizer.Postprocessors().at("p")->Type(), "dummy");
  EXPECT_EQ(recognizer.Deshearers().at("d")->Type(), "dummy");
  EXPECT_EQ(recognizer.ZoneDefaults().at("vertsgm"), "v");
}

TEST(DataRecognizer, ArgumentHelpers) {
  const struct {
    const char* text;
    std::vector<int> lengths;
  } lengths[] = {
      {"8,9", {8, 9}}, {"8 or 9", {8, 9}}, {"8-9", {8, 9}}, {"10", {10}},
      {"none", {}},    {"", {}},          {"99999999999", {2147483647}},
  };
  for (const auto& c : lengths) EXPECT_EQ(ParseAllowedLengths(c.text), c.lengths) << c.text;

  const Doc doc(R"({"workflow": "w", "workflow_arguments": {"type": "mrz"}, "fields": {"f": {}}})");
  const ArgumentMap defaults = {{"type", "common"}, {"vertsgm", "v"}};
  // A zone's own argument takes priority over the default for the same key.
  EXPECT_EQ(GetWorkflowArgument(doc.Zone(), defaults, "type"), "mrz");
  EXPECT_EQ(GetWorkflowArgument(doc.Zone(), defaults, "vertsgm"), "v");
  // A key that is in neither the field's arguments nor the defaults throws out_of_range.
  EXPECT_EQ(ErrorOf<std::out_of_range>([&] { GetWorkflowArgument(doc.Field("f"), defaults, "zoom"); }),
            "invalid map<K, T> key");
}

}  // namespace
}  // namespace zorvek_internal
