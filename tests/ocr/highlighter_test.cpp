/*
 * Tests the highlighter that flags doubtful cells of an OCR string and appends a verdict to its
 * confidence history. Double and BestBelowHalf spell out a tiny model in bytes, and Common serves
 * it from memory to CommonHighlighter. Cells builds strings whose flags start at zero, and History
 * supplies a prior confidence of 0.8 that the verdict must carry over unchanged. The cases check
 * the flags and the recorded value, failures on empty or mismatched input and on bad
 * configuration, the dummy that flags nothing, and creation by type name through the factories.
 */
#include "ocr/highlighter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/memory_files.h"

namespace {

using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using vl::ocr::CommonHighlighter;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::CreateHighlighter;
using vl::ocr::CreateHighlighterFromFile;
using vl::ocr::DummyHighlighter;
using vl::ocr::Highlighter;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;

// A highlight model written byte by byte: field 1 (feature, varint), 2
// (exponent), 3 (weight), 4 (bias), 5 (threshold), doubles little-endian.
std::string Double(uint8_t tag, double v) {
  // Emits one tag byte followed by the double's eight in-memory bytes, so each field takes nine
  // bytes.
  std::string out(1, static_cast<char>(tag));
  char bytes[8];
  std::memcpy(bytes, &v, 8);
  return out + std::string(bytes, 8);
}

// One term: the best probability itself; a cell is doubtful below 0.5.
std::string BestBelowHalf() {
  // The refused models in ConfigurationErrors are these same bytes with fields dropped or a byte
  // appended.
  return std::string("\x08\x00", 2) + Double(0x11, 1.0) + Double(0x19, 1.0) + Double(0x21, 0.0) +
         Double(0x29, 0.5);
}

// Cells from lists of confidences (codes 'A', 'B', ... in list order).
OcrString Cells(const std::vector<std::vector<double>>& cells) {
  OcrString s;
  for (const auto& confidences : cells) {
    OcrCell cell;
    for (size_t i = 0; i < confidences.size(); ++i)
      cell.variants.push_back(OcrCellVariant{static_cast<uint16_t>('A' + i), confidences[i], 0});
    // push_back keeps the flags in step with the cells, each new cell starting at flag 0;
    // EmptyAndMismatchedStrings relies on this when it pops one flag.
    s.push_back(cell);
  }
  return s;
}

CommonHighlighter Common(const std::string& model = BestBelowHalf()) {
  // The model name is relative: with the folder set to "models" the loader is asked for
  // "models/hl.pb", the same joining the gone.pb error message shows.
  Json settings(R"({"highlighter_path": "hl.pb"})");
  return CommonHighlighter(settings.Root(), Files({{"models/hl.pb", model}}, "models"));
}

// A history whose current confidence is 0.8.
ConfidenceInfo History() {
  ConfidenceInfo info;
  info.AddEntry(ConfidenceEntry("LineSegmentator", "common", 0.8, 0.8));
  return info;
}

void ExpectLastEntry(const ConfidenceInfo& info, const char* type, double value,
                     double confidence) {
  const ConfidenceEntry& e = info.GetLastEntry();
  EXPECT_EQ(e.family, "Highlighter");
  EXPECT_EQ(e.type, type);
  EXPECT_DOUBLE_EQ(e.value, value);
  EXPECT_DOUBLE_EQ(e.confidence, confidence);
}

TEST(CommonHighlighter, MarksDoubtfulCellsAndRecordsTheSoundShare) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> cells;
    std::vector<uint8_t> flags_before;
    std::vector<uint8_t> flags_after;
    double value;
  };
  // In "one of four" the best variants are 0.9, 0.3, 0.6 and 0.7, so only the second falls below
  // 0.5, and one doubtful cell of four records 0.75. "none" shows the threshold is strict, since
  // 0.5 stays unmarked. Cells flagged beforehand keep their values (2, 1, 4) and do not count as
  // doubtful, so the value is (cells - new marks) / cells, e.g. 3/4 and 2/3.
  const Case cases[] = {
      {"one of four", {{0.9}, {0.2, 0.3}, {0.6, 0.4}, {0.1, 0.7}}, {0, 0, 0, 0}, {0, 1, 0, 0}, 0.75},
      {"none", {{0.9}, {0.5}}, {0, 0}, {0, 0}, 1.0},
      {"all", {{0.1}, {0.49, 0.3}}, {0, 0}, {1, 1}, 0.0},
      {"earlier marks stay and are not counted", {{0.9}, {0.2}, {0.8}, {0.7}}, {0, 0, 2, 1},
       {0, 1, 2, 1}, 0.75},
      {"a cell without variants is doubtful", {{0.9}, {}, {0.8}}, {0, 0, 4}, {0, 1, 4},
       2.0 / 3.0},
  };
  CommonHighlighter highlighter = Common();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrString text = Cells(c.cells);
    text.flags = c.flags_before;
    // A nonzero value, so the check below shows that Highlight leaves the attributes untouched.
    text.attributes = 6;
    const OcrString before = text;
    ConfidenceInfo info = History();
    highlighter.Highlight(text, info);
    EXPECT_EQ(text.flags, c.flags_after);
    EXPECT_EQ(text.attributes, 6u);
    // The entries from History() plus the highlighter's own make three. The verdict keeps the
    // prior confidence 0.8, and only its value varies by case.
    ASSERT_EQ(info.GetSize(), 3u);
    ExpectLastEntry(info, "common", c.value, 0.8);

    // Without a history: the same marks.
    OcrString alone = before;
    highlighter.Highlight(alone);
    EXPECT_EQ(alone.flags, c.flags_after);
  }
}

TEST(CommonHighlighter, EmptyAndMismatchedStrings) {
  CommonHighlighter highlighter = Common();
  OcrString empty;
  ConfidenceInfo info;
  // With no cells there is no share to take: the verdict records value 0 and confidence 0.
  highlighter.Highlight(empty, info);
  ExpectLastEntry(info, "common", 0.0, 0.0);

  OcrString short_flags = Cells({{0.1}, {0.2}, {0.9}});
  // Three cells but two flags: Highlight must throw before touching either the flags or the
  // history, which stays at its two entries.
  short_flags.flags.pop_back();
  ConfidenceInfo kept = History();
  EXPECT_EQ(ErrorOf([&] { highlighter.Highlight(short_flags, kept); }),
            "OcrString length doesnt match its mask length. ");
  EXPECT_EQ(short_flags.flags, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(kept.GetSize(), 2u);
}

TEST(CommonHighlighter, ConfigurationErrors) {
  auto error = [](const std::string& settings, const std::string& model) {
    return ErrorOf([&] {
      Json json(settings);
      CommonHighlighter(json.Root(), Files({{"models/hl.pb", model}}, "models"));
    });
  };
  // A missing key and a non-string value give the same message. A file absent from the in-memory
  // folder reports both the relative name and the joined path.
  EXPECT_EQ(error("{}", BestBelowHalf()), "node not a string");
  EXPECT_EQ(error(R"({"highlighter_path": ["hl.pb"]})", BestBelowHalf()), "node not a string");
  EXPECT_EQ(error(R"({"highlighter_path": "gone.pb"})", BestBelowHalf()),
            "Failed to load highlighter_path from gone.pb : Failed to load models/gone.pb");

  // Only the start and the end of the configuration error are compared; the text between the
  // brackets is not checked.
  const std::string call =
      "Call of [highlighter_.Configure(tmp_data_buff.c_str(), tmp_data_buff.size())] from [";
  const std::string tail = "] failed with error BAD_ARGS. Extra info: Failed to configure "
                           "internal highligter";
  const std::string refused[] = {
      "",                                                  // bias and threshold missing
      Double(0x21, 0.0) + Double(0x29, 0.5),               // no terms
      std::string("\x08\x00", 2) + Double(0x21, 0.0) + Double(0x29, 0.5),  // lists differ
      BestBelowHalf() + "\xff",                            // trailing garbage
  };
  // Every refused model must fail in construction with the same BAD_ARGS message, whether a field
  // is missing, the term lists are uneven or bytes trail.
  for (const std::string& model : refused) {
    const std::string message = error(R"({"highlighter_path": "hl.pb"})", model);
    EXPECT_EQ(message.rfind(call, 0), 0u) << message;
    ASSERT_GE(message.size(), tail.size()) << message;
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
  }
}

TEST(DummyHighlighter, MarksNothing) {
  // The dummy records value 1.0 while keeping the prior 0.8, and the later call without a history
  // leaves the earlier one at three entries.
  DummyHighlighter highlighter;
  OcrString text = Cells({{0.1}, {0.2}});
  ConfidenceInfo info = History();
  highlighter.Highlight(text, info);
  EXPECT_EQ(text.flags, (std::vector<uint8_t>{0, 0}));
  ExpectLastEntry(info, "dummy", 1.0, 0.8);
  highlighter.Highlight(text);
  EXPECT_EQ(info.GetSize(), 3u);
}

TEST(HighlighterFactory, CreatesByTypeFromNodesAndFiles) {
  // One in-memory folder serves both the model and a JSON file with the same type and settings as
  // the common node, so both factory paths must yield a working common highlighter.
  const auto base = Files({{"models/hl.pb", BestBelowHalf()},
                           {"models/highlighter.json",
                            R"({"type": "common", "settings": {"highlighter_path": "hl.pb"}})"}},
                          "models");
  Json common(R"({"type": "common", "settings": {"highlighter_path": "hl.pb"}})");
  Json dummy(R"({"type": "dummy"})");
  // Type names match exactly: "Common" is refused although "common" is registered.
  Json unknown(R"({"type": "Common", "settings": {}})");

  const std::unique_ptr<Highlighter> made[] = {
      CreateHighlighter(common.Root(), base),
      CreateHighlighterFromFile(base.WithPath("models/highlighter.json")),
  };
  for (const auto& h : made) {
    EXPECT_EQ(h->Type(), "common");
    OcrString text = Cells({{0.9}, {0.3}});
    h->Highlight(text);
    EXPECT_EQ(text.flags, (std::vector<uint8_t>{0, 1}));
  }
  EXPECT_EQ(CreateHighlighter(dummy.Root(), base)->Type(), "dummy");
  EXPECT_EQ(ErrorOf([&] { CreateHighlighter(unknown.Root(), base); }),
            "Highlighter Common is not registered");
}

}  // namespace
