/*
 * Tests CommonRejector, which counts a string's bad characters and accepts it only while that
 * count stays below bad_chars_count. A cell is bad when its two best variants lie within the
 * relative threshold, or when it carries a flag, if the history holds a Highlighter entry and the
 * providers either are not set or name it. The rejector appends a "Rejector" entry whose value is
 * the score and whose confidence is the score times a base. The base is the history's current
 * confidence, or, when confidence_providers is set, the product of the values of the entries from
 * those families.
 */
#include "ocr/rejector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/memory_files.h"

namespace {

using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using vl::ocr::CommonRejector;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::CreateRejector;
using vl::ocr::CreateRejectorFromFile;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;
using vl::ocr::Rejector;

// Cells from lists of confidences (codes 'A', 'B', ... in list order).
OcrString Cells(const std::vector<std::vector<double>>& cells, std::vector<uint8_t> flags = {}) {
  // Variant i gets code 'A' + i. Flags are copied only when some are given; otherwise the string
  // keeps its default flags.
  OcrString s;
  for (const auto& confidences : cells) {
    OcrCell cell;
    for (size_t i = 0; i < confidences.size(); ++i)
      cell.variants.push_back(OcrCellVariant{static_cast<uint16_t>('A' + i), confidences[i], 0});
    s.push_back(cell);
  }
  if (!flags.empty()) s.flags = flags;
  return s;
}

// Sound and doubtful cells under a relative threshold of 0.5.
const std::vector<double> kSound = {0.8, 0.2};     // margin 0.75
const std::vector<double> kClose = {0.6, 0.4};     // margin 0.33
// The margin is taken between the two largest confidences whatever their order, so this cell is as
// doubtful as kClose.
const std::vector<double> kCloseLow = {0.4, 0.6};  // the same, best second
const std::vector<double> kSingle = {0.1};         // one variant: never doubtful
// A best confidence of zero leaves no margin to compare, and the "zero confidences" case expects
// the cell to count as sound.
const std::vector<double> kZero = {0.0, 0.0};      // no margin to measure

ConfidenceInfo HistoryOf(const std::vector<ConfidenceEntry>& entries) {
  ConfidenceInfo info;
  for (const ConfidenceEntry& e : entries) info.AddEntry(e);
  return info;
}

// The scores fit 1 − n / (2·bad_chars_count) for n bad characters, never below 0: with a count of
// 2, one bad character gives 0.75, two give 0.5 and four give 0. A count of zero or less, or an
// empty string, scores 0. The providers base is the product of the values of the matching entries,
// e.g. 0.9 · 0.8 = 0.72; providers with no matching entry leave a base of 1.
TEST(CommonRejector, ScoresAcceptsAndRecords) {
  const ConfidenceEntry highlighted("Highlighter", "common", 0.5, 0.7);
  const ConfidenceEntry post1("Postprocessor", "alphabet", 0.9, 0.3);
  const ConfidenceEntry post2("Postprocessor", "levdict", 0.8, 0.2);
  struct Case {
    const char* name;
    std::string settings;
    OcrString text;
    std::vector<ConfidenceEntry> history;
    double score;
    bool accepted;
    double confidence;
  };
  const std::string two = R"("bad_chars_count": 2, "relative_confidence_threshold": 0.5)";
  const Case cases[] = {
      {"one doubtful of two allowed", "{" + two + "}", Cells({kSound, kClose, kSingle}), {}, 0.75,
       true, 0.75},
      {"two doubtful", "{" + two + "}", Cells({kClose, kCloseLow, kSound}), {}, 0.5, false, 0.5},
      {"four doubtful", "{" + two + "}", Cells({kClose, kClose, kClose, kCloseLow}), {}, 0.0,
       false, 0.0},
      {"single variants and zero confidences are sound", "{" + two + "}",
       Cells({kSingle, kZero, kSingle}), {}, 1.0, true, 1.0},
      {"no bad characters allowed",
       R"({"bad_chars_count": 0, "relative_confidence_threshold": 0.5})", Cells({kSound}), {},
       0.0, false, 0.0},
      {"negative count allows nothing either",
       R"({"bad_chars_count": -3, "relative_confidence_threshold": 0.5})", Cells({kClose}), {},
       0.0, false, 0.0},
      {"empty string", "{" + two + "}", OcrString(), {}, 0.0, false, 0.0},
      {"base is the current confidence", "{" + two + "}", Cells({kSound, kClose}),
       {ConfidenceEntry("LineSegmentator", "common", 0.9, 0.6)}, 0.75, true, 0.45},
      {"base from the providers' values", "{" + two + R"(, "confidence_providers": ["Postprocessor"]})",
       Cells({kSound}), {post1, highlighted, post2}, 1.0, true, 0.72},
      {"providers without entries", "{" + two + R"(, "confidence_providers": ["Postprocessor"]})",
       Cells({kSound, kClose}), {highlighted}, 0.75, true, 0.75},
      {"highlighter marks count after a highlighter", "{" + two + "}",
       Cells({kSound, kSound, kSound}, {0, 1, 0}), {highlighted}, 0.75, true, 0.75 * 0.7},
      {"any flag bit counts", "{" + two + "}", Cells({kSound, kSound, kSound}, {2, 1, 0}),
       {highlighted, post1}, 0.5, false, 0.5 * 0.3},
      {"margins without a highlighter entry", "{" + two + "}",
       Cells({kSound, kClose, kSound}, {1, 1, 1}), {post1}, 0.75, true, 0.75 * 0.3},
      {"providers not naming the highlighter count margins",
       "{" + two + R"(, "confidence_providers": ["Postprocessor"]})",
       Cells({kSound, kSound}, {1, 1}), {highlighted, post1}, 1.0, true, 0.9},
      {"providers naming the highlighter count marks",
       "{" + two + R"(, "confidence_providers": ["Highlighter", "Postprocessor"]})",
       Cells({kSound, kSound}, {1, 0}), {highlighted, post1}, 0.75, true, 0.75 * 0.5 * 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json settings(c.settings);
    CommonRejector rejector(settings.Root());
    OcrString text = c.text;
    // The accepted bit, 0x1, starts opposite to the expected verdict, so the rejector must set or
    // clear it, and the 0x6 bits must stay as they are.
    text.attributes = c.accepted ? 0x6 : 0x7;  // the verdict must flip the bit
    const OcrString before = text;
    ConfidenceInfo info = HistoryOf(c.history);
    const size_t size = info.GetSize();
    rejector.Reject(text, info);

    EXPECT_EQ(text.attributes, c.accepted ? 0x7u : 0x6u);
    EXPECT_EQ(text.flags, before.flags);
    // Each Reject call adds exactly one entry.
    ASSERT_EQ(info.GetSize(), size + 1);
    const ConfidenceEntry& e = info.GetLastEntry();
    EXPECT_EQ(e.family, "Rejector");
    EXPECT_EQ(e.type, "common");
    EXPECT_DOUBLE_EQ(e.value, c.score);
    EXPECT_DOUBLE_EQ(e.confidence, c.confidence);

    // A clone judges alike; without a history the verdict is that of a
    // fresh history.
    OcrString cloned = before;
    ConfidenceInfo cloned_info = HistoryOf(c.history);
    // The clone judges a new copy of the string and of the history, so its verdict does not depend
    // on the first call.
    rejector.Clone()->Reject(cloned, cloned_info);
    EXPECT_EQ(cloned.attributes, text.attributes);
    EXPECT_DOUBLE_EQ(cloned_info.GetLastEntry().value, c.score);
    // Only without a history does Reject(text) match, because a history changes the base and can
    // switch the counting to highlighter flags.
    if (c.history.empty()) {
      OcrString alone = before;
      rejector.Reject(alone);
      EXPECT_EQ(alone.attributes, text.attributes);
    }
  }
}

// bad_chars_count must be an integer, so 1.5 fails. The threshold must be a double, so a quoted
// "0.5" fails. Providers must be an array whose items are all strings.
TEST(CommonRejector, ConfigurationErrors) {
  const struct {
    const char* settings;
    const char* error;
  } cases[] = {
      {R"({"relative_confidence_threshold": 0.5})", "node not an int"},
      {R"({"bad_chars_count": 1.5, "relative_confidence_threshold": 0.5})", "node not an int"},
      {R"({"bad_chars_count": 1})", "node not a double"},
      {R"({"bad_chars_count": 1, "relative_confidence_threshold": "0.5"})", "node not a double"},
      {R"({"bad_chars_count": 1, "relative_confidence_threshold": 0.5,
           "confidence_providers": "Highlighter"})",
       "non-array nodes cannot fill vectors"},
      {R"({"bad_chars_count": 1, "relative_confidence_threshold": 0.5,
           "confidence_providers": ["Highlighter", 3]})",
       "trash in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Json settings(c.settings);
    EXPECT_EQ(ErrorOf([&] { CommonRejector rejector(settings.Root()); }), c.error);
  }
}

TEST(RejectorFactory, CreatesByTypeFromNodesAndFiles) {
  Json node(R"({"type": "common", "settings": {"bad_chars_count": 1,
                "relative_confidence_threshold": 0.5}})");
  const auto file = Files({{"conf/rejector.json",
                            R"({"type": "common", "settings": {"bad_chars_count": 1,
                                "relative_confidence_threshold": 0.5}})"}},
                          "conf/rejector.json");
  // The node path and the file path must give rejectors that judge alike: with a count of 1, one
  // doubtful cell is enough to reject.
  const std::unique_ptr<Rejector> made[] = {CreateRejector(node.Root()),
                                            CreateRejectorFromFile(file)};
  for (const auto& r : made) {
    EXPECT_EQ(r->Type(), "common");
    OcrString good = Cells({kSound, kSound});
    OcrString bad = Cells({kSound, kClose});
    r->Reject(good);
    r->Reject(bad);
    EXPECT_TRUE(good.TestFlags(OcrString::accepted));
    EXPECT_FALSE(bad.TestFlags(OcrString::accepted));
  }
  Json unknown(R"({"type": "strict", "settings": {}})");
  // An unknown type is reported with the Rejector family name.
  EXPECT_EQ(ErrorOf([&] { CreateRejector(unknown.Root()); }), "Rejector strict is not registered");
}

}  // namespace
