/*
 * Tests FieldRecognizer's configuration and its second reading of doubtful cells, using a
 * segmentator and an OCR engine written for the test. The segmentator, registered as
 * psp_test_cells, returns whatever g_cells holds and records the line image it was given, while
 * the scripted engine psp_field records the first pixel of each region and always reads X at 0.5.
 * Configure writes a config file and a small network model into an in-memory folder and returns
 * the recogniser's status. The recognition tests compare the output with g_cells: certain cells
 * keep their first reading and doubtful ones are read again by the engine or the layer applier.
 * ExpandCellRects is also tested directly on rectangles near and beyond the image edges.
 */
#include "passport/field_recognizer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/ocr/postprocessor_test_support.h"
#include "tests/passport/field_recognizer_test_support.h"
#include "tests/segmentation/scripted_ocr_engine.h"
#include "tests/support/memory_files.h"

namespace {

using vl::ocr::OcrCell;
using vl::ocr::OcrString;
using zv_test::Cell;

// What the scripted segmentator returns and what it last saw.
OcrString g_cells;
struct Seen {
  // The defaults of -1 tell a test that the segmentator was never called.
  int channels = 0, type = -1, width = 0, value = -1;
} g_segmentator_saw;
int g_engine_saw = -1;

// Answers the cells of g_cells for any line, noting the line it was given.
class CellsSegmentator : public vl::linesgm::LineSegmentator {
 public:
  std::string Type() const override { return "psp_test_cells"; }
  int Process(OcrString& result, vl::ocr::ConfidenceInfo&, const RaxImg* line,
              int*) const override {
    // The first pixel value shows whether the image reached the segmentator inverted.
    g_segmentator_saw = {line->channels, GetRaxImageType(line), line->width, line->pScan0[0]};
    // The output is replaced with the scripted cells, not appended to.
    result = g_cells;
    return 0;
  }
  std::unique_ptr<LineSegmentator> Create(const vl::yajl::Node&,
                                          const vl::utils::FilePath&) const override {
    return std::make_unique<CellsSegmentator>();
  }
};
// Registration happens at static initialisation, so the psp_test_cells type in kBase resolves when
// a config is read.
const vl::ocr::Registrar<vl::linesgm::LineSegmentatorRegistry, CellsSegmentator>
    kRegisterCellsSegmentator;

const char kBase[] = R"("linesgm": {"type": "psp_test_cells", "settings": {}},
  "ocrengine": {"type": "test_scripted", "settings": {"script": "psp_field"}})";

// A recogniser configured from `extra` keys after the two readers.
int Configure(psp::FieldRecognizer& recognizer, const std::string& extra) {
  // The script is installed on every call, so whichever test runs first still has the engine reply
  // ready.
  segm_test::Scripts()["psp_field"] = [](const RaxImg* region) {
    g_engine_saw = region->pScan0[0];
    return segm_test::Read('X', 0.5);
  };
  zv_test::MemoryFolder folder(
      {{"cfg/line.json", "{" + std::string(kBase) + extra + "}"},
       {"cfg/net/model.pb", psp_test::Network(16, 8)}},
      "cfg");
  // The folder lives only for this call, so everything the recogniser needs is loaded during
  // Configure.
  return recognizer.Configure(folder.path.WithPath("cfg/line.json"));
}

TEST(FieldRecognizer, ConfigurationResults) {
  struct Case {
    const char* name;
    std::string text;  // the whole file; "+" prefixes the readers
    int status;
  };
  const Case cases[] = {
      {"readers only", "", 0},
      {"applier not used", R"(, "layer_applier": {"to_use": false})", 0},
      {"font parameters", R"(, "font_parameters": {"height": [30, 40], "depth": [0.1, 0.2]})", 0},
      {"one height", R"(, "font_parameters": {"height": [30], "depth": [0.1, 0.2]})", -4},
      {"language model without type", R"(, "lang_model": {"allowed_syms": "01"})", -4},
      {"inverted flag of another kind", R"(, "invert_image": "yes")", -4},
      {"applier out of range", R"(, "layer_applier": {"to_use": true, "nn_path": "net/model.pb",
         "layer_from": 0, "layer_to": 9})", -4},
      {"applier model missing", R"(, "layer_applier": {"to_use": true, "nn_path": "net/x.pb",
         "layer_from": 0, "layer_to": 1})", -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psp::FieldRecognizer recognizer;
    EXPECT_EQ(Configure(recognizer, c.text), c.status);
    // None of these configurations leaves the layer applier in use, including the failing ones
    // that ask for it.
    EXPECT_FALSE(recognizer.Applier().InUse());
  }

  psp::FieldRecognizer words;
  ASSERT_EQ(Configure(words, R"(, "lang_model": {"allowed_syms": "01", "type": "words"})"), 0);
  EXPECT_EQ(words.AllowedSymbols(), (std::vector<uint16_t>{'0', '1'}));
  EXPECT_TRUE(words.WordsModel());
  psp::FieldRecognizer plain;
  ASSERT_EQ(Configure(plain, ""), 0);
  EXPECT_TRUE(plain.AllowedSymbols().empty());
  EXPECT_FALSE(plain.WordsModel());

  zv_test::MemoryFolder folder({{"cfg/bad.json", "{"}, {"cfg/no_engine.json", R"({"linesgm":
      {"type": "psp_test_cells", "settings": {}}, "ocrengine": {"type": "none"}})"}},
                               "cfg");
  for (const char* file : {"cfg/bad.json", "cfg/no_engine.json", "cfg/missing.json"}) {
    psp::FieldRecognizer recognizer;
    // A malformed file, an unknown engine type and a missing file all give -4.
    EXPECT_EQ(recognizer.Configure(folder.path.WithPath(file)), -4) << file;
  }
}

// A 40 x 16 line of value 30 and three cells: a certain one, one at 0.999
// and a doubtful one.
struct Line {
  Line() : pixels(40 * 16, 30) {
    img = RaxImg{};
    WrapSolidBufferWithRaxImage(&img, pixels.data(), 40, 16, 1, TYP_UINT8);
    // Cell A at 1.0 is certain, while B at 0.999 and the split C/D are both read again in the
    // tests below.
    g_cells = zv_test::String({Cell({{'A', 1.0}}, {2, 2, 5, 10}), Cell({{'B', 0.999}}, {10, 2, 5, 10}),
                               Cell({{'C', 0.6}, {'D', 0.4}}, {18, 2, 5, 10})});
  }
  std::vector<uint8_t> pixels;
  RaxImg img;
};

TEST(FieldRecognizer, SecondReadingWithTheEngine) {
  for (bool invert : {false, true}) {
    SCOPED_TRACE(invert);
    psp::FieldRecognizer recognizer;
    ASSERT_EQ(Configure(recognizer, invert ? R"(, "invert_image": true)" : ""), 0);
    Line line;
    OcrString out;
    out.push_back(Cell({{'Q', 1.0}}));  // replaced, not appended to
    ASSERT_EQ(recognizer.Recognize(out, line.img), 0);
    // With inversion, 255 - 30 = 225 reaches both the segmentator and the engine.
    EXPECT_EQ(g_segmentator_saw.value, invert ? 225 : 30);
    EXPECT_EQ(g_segmentator_saw.channels, 1);
    EXPECT_EQ(g_engine_saw, invert ? 225 : 30);
    ASSERT_EQ(out.cells.size(), 3u);
    // Every rectangle widened by one pixel; only the certain cell keeps its reading.
    EXPECT_EQ(zv_test::Pairs(out.cells[0]), zv_test::Pairs(g_cells.cells[0]));
    // The rectangle {2, 2, 5, 10} grows by one pixel on every side, giving x - 1, y - 1, width + 2
    // and height + 2.
    EXPECT_EQ(out.cells[0].rect, (vl::rect2<int>{1, 1, 7, 12}));
    for (size_t i : {1, 2}) {
      EXPECT_EQ(out.cells[i].variants.front().code, 'X') << i;
      EXPECT_EQ(out.cells[i].rect, (vl::rect2<int>{g_cells.cells[i].rect.x - 1, 1, 7, 12})) << i;
    }
    // Every cell ends with a zero flag, whether it was read again or not.
    EXPECT_EQ(out.flags, (std::vector<uint8_t>{0, 0, 0}));
  }
}

TEST(FieldRecognizer, CellsAtTheEdgeKeepTheirFirstReading) {
  psp::FieldRecognizer recognizer;
  ASSERT_EQ(Configure(recognizer, ""), 0);
  Line line;
  // The first cell starts at x 45, past the 40-pixel width, and the second at y 20, past the
  // 16-pixel height.
  g_cells = zv_test::String({Cell({{'C', 0.6}}, {45, 2, 5, 10}), Cell({{'D', 0.6}}, {2, 20, 5, 4})});
  OcrString out;
  ASSERT_EQ(recognizer.Recognize(out, line.img), 0);
  ASSERT_EQ(out.cells.size(), 2u);
  EXPECT_EQ(out.cells[0].variants.front().code, 'C');  // no room: not read again
  // Clamping leaves the rectangles empty, so there is nothing to read again and the first reading
  // stays.
  EXPECT_EQ(out.cells[0].rect.width, 0);
  EXPECT_EQ(out.cells[1].variants.front().code, 'D');
  EXPECT_EQ(out.cells[1].rect.height, 0);
}

TEST(FieldRecognizer, SecondReadingWithTheLayerApplier) {
  psp::FieldRecognizer recognizer;
  ASSERT_EQ(Configure(recognizer, R"(, "layer_applier": {"to_use": true,
      "nn_path": "net/model.pb", "layer_from": 1, "layer_to": 2})"),
            0);
  ASSERT_TRUE(recognizer.Applier().InUse());
  Line line;
  OcrString out;
  g_engine_saw = -1;
  ASSERT_EQ(recognizer.Recognize(out, line.img), 0);
  // The segmentator reads the shown features: one 8-bit channel of the line's size.
  EXPECT_EQ(g_segmentator_saw.type, TYP_UINT8);
  EXPECT_EQ(g_segmentator_saw.width, 40);
  // The reset to -1 shows that the engine was not called on this path.
  EXPECT_EQ(g_engine_saw, -1);  // the engine is not asked
  ASSERT_EQ(out.cells.size(), 3u);
  EXPECT_EQ(zv_test::Pairs(out.cells[0]), zv_test::Pairs(g_cells.cells[0]));
  EXPECT_EQ(out.cells[0].rect, g_cells.cells[0].rect);  // no widening on this path
  for (size_t i : {1, 2}) {
    ASSERT_EQ(out.cells[i].variants.size(), 2u) << i;
    EXPECT_EQ(out.cells[i].variants[0].code, 'a');
    EXPECT_EQ(out.cells[i].variants[1].code, 'b');
    // The applier replaces the readings but keeps the segmentator's rectangles unchanged.
    EXPECT_EQ(out.cells[i].rect, g_cells.cells[i].rect);
  }
}

TEST(ExpandCellRects, WidensWithinTheImage) {
  struct Case {
    vl::rect2<int> in, out;
  };
  const Case cases[] = {
      {{95, 10, 5, 20}, {94, 9, 5, 22}},
      {{0, 0, 10, 40}, {0, 0, 11, 39}},
      {{50, 20, 10, 5}, {49, 19, 12, 7}},
      {{99, 39, 1, 1}, {98, 38, 1, 1}},
      {{120, 50, 3, 3}, {119, 49, 0, 0}},  // past the edge: empty, never negative
  };
  RaxImg image{};
  image.width = 100;
  image.height = 40;
  OcrString s;
  for (const Case& c : cases) s.push_back(Cell({{'A', 1.0}}, c.in));
  // The image is 100 by 40 and each side grows by one pixel. The far edges are clamped to 99 and
  // 39, so 95 + 5 + 1 = 101 becomes 99 and the width is 99 - 94 = 5. A rectangle starting past the
  // edge gets width and height 0.
  EXPECT_EQ(psp::ExpandCellRects(s, image, 1, 1), 0);
  for (size_t i = 0; i < s.cells.size(); ++i) EXPECT_EQ(s.cells[i].rect, cases[i].out) << i;
}

}  // namespace
