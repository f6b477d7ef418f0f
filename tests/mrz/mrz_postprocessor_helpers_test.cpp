/*
 * Tests the MRZ post-processor helpers on small hand-built OCR strings and files. One group
 * applies a per-cell variant choice and reweights confidences, either on one string or across
 * several fields read from their joined string. Another appends scaled confidence entries, and the
 * rest match wide characters or read a UTF-8 file into wide lines. Each test builds its input
 * through the shared test-support helpers, calls one helper and compares the result entry by
 * entry, with table cases named through SCOPED_TRACE.
 */
#include "mrz/mrz_postprocessor_helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mrz_test_support.h"

namespace {

using mrz_test::Cell;
using mrz_test::ErrorOf;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrField;
using vl::ocr::OcrString;
using zorvekmrz::AddScaledConfidenceEntry;
using zorvekmrz::AddScaledConfidenceEntryToFields;
using zorvekmrz::ApplyVariantChoice;
using zorvekmrz::ApplyVariantChoiceToFields;
using zorvekmrz::ContainsChar;
using zorvekmrz::ReadWideLines;

using Pairs = std::vector<std::pair<uint16_t, double>>;

// Lists a cell's variants as (code, confidence) pairs in their stored order, so a whole cell can
// be compared entry by entry; other variant data such as prefinal is left out.
Pairs PairsOf(const vl::ocr::OcrCell& cell) {
  Pairs pairs;
  for (const vl::ocr::OcrCellVariant& v : cell.variants) pairs.emplace_back(v.code, v.confidence);
  return pairs;
}

TEST(ApplyVariantChoice, RewritesEveryCellKeepingTheVariantOrder) {
  // The expected pairs match old·(1−weight) for every variant plus weight for the chosen one: with
  // weight 0.5 and choice 1, '0' goes 0.6 → 0.3 and 'O' goes 0.4 → 0.7.
  struct Case {
    const char* name;
    double weight;
    int choice;
    Pairs after;
  };
  // Cell "0" 0.6, "O" 0.4.
  const Case cases[] = {
      {"half weight on the second", 0.5, 1, {{'0', 0.3}, {'O', 0.7}}},
      {"weight 0 keeps confidences", 0.0, 1, {{'0', 0.6}, {'O', 0.4}}},
      {"weight 1 makes the choice certain", 1.0, 1, {{'0', 0.0}, {'O', 1.0}}},
      {"first chosen", 0.5, 0, {{'0', 0.8}, {'O', 0.2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrString text = mrz_test::String(
        {Cell({{'0', 0.6}, {'O', 0.4}}, vl::rect2<int>(1, 2, 3, 4)), Cell({{'A', 1.0}})});
    // Non-zero prefinal, flags, attributes and rect are set so the checks below can see that the
    // helper clears them.
    text.cells[0].variants[1].prefinal = 7.0;
    text.flags = {1, 2};
    text.attributes = 3;
    const int choice[] = {c.choice, 0};
    // The return value is the mean of the chosen variants' confidences before rewriting. The
    // weight-1 case still expects (0.4 + 1.0) / 2 = 0.7, not 1.0.
    const double before = c.choice == 1 ? 0.4 : 0.6;
    EXPECT_DOUBLE_EQ(ApplyVariantChoice(text, choice, c.weight), (before + 1.0) / 2);
    ASSERT_EQ(text.cells.size(), 2u);
    const Pairs got = PairsOf(text.cells[0]);
    ASSERT_EQ(got.size(), 2u);
    for (size_t j = 0; j < 2; ++j) {
      EXPECT_EQ(got[j].first, c.after[j].first);
      EXPECT_DOUBLE_EQ(got[j].second, c.after[j].second);
    }
    // Whatever the weight, the rectangle, prefinal values, flags and attributes come back zeroed.
    EXPECT_EQ(text.cells[0].rect, vl::rect2<int>(0, 0, 0, 0));
    EXPECT_EQ(text.cells[0].variants[1].prefinal, 0.0);
    EXPECT_EQ(text.flags, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(text.attributes, 0u);
  }
  // An empty string has no cells, so a null choice array is never read and the mean is 0.
  OcrString empty;
  EXPECT_EQ(ApplyVariantChoice(empty, nullptr, 0.5), 0.0);
}

TEST(ApplyVariantChoiceToFields, MeanOverAllChosenVariants) {
  OcrField date(mrz_test::Line("850229", 0.9), ConfidenceInfo());
  OcrField cd(mrz_test::String({Cell({{'1', 0.8}, {'0', 0.2}})}), ConfidenceInfo());
  // The joined string has the date's six cells followed by the check digit's one, so the seven
  // choices index cells across both fields in that order.
  const OcrString joined = date.GetOcrString() + cd.GetOcrString();
  const std::vector<int> choice = {0, 0, 0, 0, 0, 0, 1};
  // With weight 1 every chosen variant counts at its old confidence: six cells at 0.9 plus the
  // second variant '0' at 0.2, giving (6·0.9 + 0.2) / 7.
  EXPECT_DOUBLE_EQ(ApplyVariantChoiceToFields(joined, choice, {&date, &cd}, 1.0),
                   (6 * 0.9 + 0.2) / 7);
  // The rewritten cells go back into the fields, so the check-digit field now reads its chosen '0'
  // first.
  EXPECT_EQ(mrz_test::Text(cd.GetOcrString()), "0");
  EXPECT_EQ(date.GetOcrString().cells[5].variants[0].confidence, 1.0);

  EXPECT_EQ(ApplyVariantChoiceToFields(OcrString(), {}, {}, 0.5), 0.0);

  // A choice of two entries for a seven-cell string must throw std::invalid_argument. The copied
  // field must come out unchanged, so nothing is written before the check.
  OcrField untouched = date;
  EXPECT_NE(ErrorOf<std::invalid_argument>([&] {
              ApplyVariantChoiceToFields(joined, {0, 0}, {&untouched, &cd}, 1.0);
            }),
            "(no error)");
  mrz_test::ExpectSameString(untouched.GetOcrString(), date.GetOcrString());
}

TEST(AddScaledConfidenceEntry, ScalesEachHistoryByItsOwnConfidence) {
  // The starting history has confidence 0.8; appending 0.5 stores the raw value 0.5 in the new
  // entry, while the overall confidence becomes 0.8 · 0.5 = 0.4.
  ConfidenceInfo info(ConfidenceEntry("decomposer", "default", 0.8, 0.8));
  AddScaledConfidenceEntry(info, 0.5, "Postprocessor", "wrdgen_country");
  ASSERT_EQ(info.GetSize(), 2u);
  EXPECT_EQ(info.GetLastEntry().family, "Postprocessor");
  EXPECT_EQ(info.GetLastEntry().type, "wrdgen_country");
  EXPECT_EQ(info.GetLastEntry().value, 0.5);
  EXPECT_DOUBLE_EQ(info.GetConfidence(), 0.4);

  OcrField a(OcrString(), ConfidenceInfo(ConfidenceEntry("", "", 1.0, 0.5)));
  OcrField b(OcrString(), ConfidenceInfo(ConfidenceEntry("", "", 1.0, 0.25)));
  // Each field is scaled by its own confidence, not a shared one: 0.5 → 0.25 and 0.25 → 0.125.
  AddScaledConfidenceEntryToFields({&a, &b}, 0.5, "Postprocessor", "wrdgen_date");
  EXPECT_DOUBLE_EQ(a.GetConfidenceInfo().GetConfidence(), 0.25);
  EXPECT_DOUBLE_EQ(b.GetConfidenceInfo().GetConfidence(), 0.125);
  // An empty field list is a no-op; the test only needs it not to throw.
  AddScaledConfidenceEntryToFields({}, 0.5, "Postprocessor", "wrdgen_date");
}

TEST(ContainsChar, ComparesSixteenBitUnits) {
  EXPECT_TRUE(ContainsChar(L"0123456789<", L'<'));
  EXPECT_FALSE(ContainsChar(L"0123456789", L'<'));
  EXPECT_FALSE(ContainsChar(L"", L'<'));
  // The match is on 16-bit units, so 0x10416 cut to 16 bits equals 0x0416 and counts as contained.
  EXPECT_TRUE(
      ContainsChar(std::wstring(1, static_cast<wchar_t>(0x0416)), static_cast<wchar_t>(0x10416)));
}

TEST(ReadWideLines, SplitsAtLineFeedsOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::wstring> lines;
  };
  // Only '\n' ends a line, and '\r' stays in the text. A final line feed adds no empty line, but a
  // file of one line feed yields one empty line. A four-byte UTF-8 sequence becomes a UTF-16
  // surrogate pair.
  const Case cases[] = {
      {"two lines", "UTO\nRUS\n", {L"UTO", L"RUS"}},
      {"carriage returns stay", "UTO\r\nRUS\r\n", {L"UTO\r", L"RUS\r"}},
      {"no final line feed", "UTO\nRUS", {L"UTO", L"RUS"}},
      {"empty line inside", "UTO\n\nRUS\n", {L"UTO", L"", L"RUS"}},
      {"only a line feed", "\n", {L""}},
      {"empty file", "", {}},
      {"UTF-8 to UTF-16", "\xD0\x96\xF0\x9F\x98\x80\n", {std::wstring{0x0416, 0xD83D, 0xDE00}}},
  };
  mrz_test::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Write("list.txt", c.bytes);
    // The vector starts with a stale entry so each case shows the old contents are replaced, not
    // appended to.
    std::vector<std::wstring> lines = {L"stale"};
    ReadWideLines(lines, JoinFilePath(folder.Path(), "list.txt"));
    EXPECT_EQ(lines, c.lines);
  }

  std::vector<std::wstring> lines;
  // A missing file throws std::runtime_error whose message contains "Failed to load".
  EXPECT_NE(ErrorOf<std::runtime_error>([&] {
              ReadWideLines(lines, JoinFilePath(folder.Path(), "absent.txt"));
            }).find("Failed to load"),
            std::string::npos);
  // The byte 0xFF is not valid UTF-8, so reading fails on the second line.
  folder.Write("bad.txt", "UTO\n\xFF\n");
  EXPECT_NE(ErrorOf<std::exception>(
                [&] { ReadWideLines(lines, JoinFilePath(folder.Path(), "bad.txt")); }),
            "(no error)");
  // After the throw the vector keeps the line decoded before the bad one.
  EXPECT_EQ(lines, std::vector<std::wstring>{L"UTO"});
}

}  // namespace
