/*
 * Tests the passport text helpers that work on OcrString: the alphabet of digits and capitals,
 * inserting a space after a dot, splitting into spans on separator characters, writing an edited
 * span back into its base string, and Levenshtein distance. Strings are built by Text, with one
 * 0.9 cell per UTF-16 unit and its own rectangle, so a test can see which cells moved and which
 * were created. Several tests also check the bookkeeping: flags stay one per cell, and a change
 * clears the flags and the accepted attribute.
 */
#include "passport/text_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text_encoding.h"
#include "tests/ocr/postprocessor_test_support.h"

namespace {

using vl::ocr::OcrCell;
using vl::ocr::OcrString;
using zv_test::Cell;

// One single-variant cell per UTF-16 unit of a UTF-8 text, each with its own
// rectangle (x = position) so moved cells can be told apart.
OcrString Text(const std::string& utf8) {
  OcrString s;
  int x = 0;
  // x counts up from 0, so cell i gets the rectangle {i, 0, 1, 1}; for example, "А.Б" gives x = 0,
  // 1, 2.
  for (uint16_t code : Utf8ToUtf16(utf8)) s.push_back(Cell({{code, 0.9}}, {x++, 0, 1, 1}));
  return s;
}

TEST(DigitsAndCapitals, HoldsDigitsCyrillicWithYoThenLatin) {
  const std::vector<uint16_t>& units = psp::DigitsAndCapitalsUtf16();
  // 69 = 10 digits + 33 Cyrillic capitals including Ё + 26 Latin capitals. Ё sits right after Е at
  // index 16, which pushes Ж to 17 and Я to 42.
  ASSERT_EQ(units.size(), 69u);
  EXPECT_EQ(units[0], u'0');
  EXPECT_EQ(units[10], u'А');
  EXPECT_EQ(units[15], u'Е');
  EXPECT_EQ(units[16], u'Ё');
  EXPECT_EQ(units[17], u'Ж');
  EXPECT_EQ(units[42], u'Я');
  EXPECT_EQ(units[43], u'A');
  EXPECT_EQ(units[68], u'Z');
}

TEST(InsertSpaceAfterDot, OnlyBeforeDigitsAndCapitals) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A space is added only when the next character is a digit or a capital from that alphabet. A
  // following space, a hyphen, a lowercase letter or the end of the string leaves the text as it
  // is. In "..А" only the dot directly before the capital gets a space.
  const Case cases[] = {
      {"Г.МОСКВА", "Г. МОСКВА"},
      {"Г. МОСКВА", "Г. МОСКВА"},
      {"Г.-", "Г.-"},
      {"Г.", "Г."},
      {"Г.москва", "Г.москва"},
      {"Г.I", "Г. I"},
      {"Г.Ё", "Г. Ё"},
      {"Д.7", "Д. 7"},
      {"А.Б.В", "А. Б. В"},
      {"..А", ".. А"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    OcrString s = Text(c.in);
    psp::InsertSpaceAfterDot(s);
    EXPECT_EQ(s.ToUtf8(), c.out);
    EXPECT_EQ(s.flags.size(), s.cells.size());
  }
}

TEST(InsertSpaceAfterDot, NewCellsAndBookkeeping) {
  OcrString s = Text("А.Б");
  s.flags = {1, 1, 1};
  s.attributes = OcrString::accepted;
  // This string already has its space, so it shows that a call which inserts nothing leaves the
  // flags and attributes alone.
  OcrString unchanged = Text("А. Б");
  unchanged.flags = {1, 0, 1, 1};
  unchanged.attributes = OcrString::accepted;
  const OcrString before = unchanged;

  psp::InsertSpaceAfterDot(s);
  ASSERT_EQ(s.cells.size(), 4u);
  EXPECT_EQ(s.cells[1].rect, (vl::rect2<int>{1, 0, 1, 1}));  // the dot stays where it was
  // The inserted space has a default rectangle and a single variant ' ' at 1.0, while the cells
  // after it keep their own rectangles.
  EXPECT_EQ(s.cells[2].rect, vl::rect2<int>());
  EXPECT_EQ(zv_test::Pairs(s.cells[2]), (std::vector<std::pair<uint16_t, double>>{{u' ', 1.0}}));
  EXPECT_EQ(s.cells[3].rect, (vl::rect2<int>{2, 0, 1, 1}));
  // After an insertion every flag is zero, including those of the original cells, and the accepted
  // attribute is cleared.
  EXPECT_EQ(s.flags, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(s.attributes, 0u);

  psp::InsertSpaceAfterDot(unchanged);  // nothing qualifies: not touched at all
  EXPECT_EQ(unchanged.flags, before.flags);
  EXPECT_EQ(unchanged.attributes, before.attributes);
}

// To detect a dot before a capital, the function reads each cell's highest-confidence variant, not
// its first stored one.
TEST(InsertSpaceAfterDot, ReadsBestVariantsAndSurvivesEmptyCells) {
  // Stored first variants spell "Аx", best ones ".Б": the dot qualifies.
  OcrString s = zv_test::String({Cell({{u'А', 0.2}, {u'.', 0.8}}), Cell({{u'x', 0.3}, {u'Б', 0.7}})});
  psp::InsertSpaceAfterDot(s);
  EXPECT_EQ(s.cells.size(), 3u);
  // A cell without variants is no capital and no dot, and keeps the
  // positions of the others in step.
  OcrString holed = zv_test::String({Cell({{u'.', 1.0}}), OcrCell(), Cell({{u'.', 1.0}}),
                                     Cell({{u'В', 1.0}})});
  psp::InsertSpaceAfterDot(holed);
  ASSERT_EQ(holed.cells.size(), 5u);
  EXPECT_TRUE(holed.cells[1].variants.empty());
  EXPECT_EQ(holed.cells[3].variants.front().code, u' ');
}

TEST(SplitOcrString, MaximalRunsBetweenSeparators) {
  struct Case {
    const char* text;
    const wchar_t* separators;
    // pos and len are cell indexes into the base string.
    std::vector<std::pair<uint32_t, uint32_t>> spans;  // pos, len
  };
  const Case cases[] = {
      {"  АБ  В ", L" ", {{2, 2}, {6, 1}}},
      {"", L" ", {}},
      {"   ", L" ", {}},
      {"АБВ", L" ", {{0, 3}}},
      {"А.Б В", L" .", {{0, 1}, {2, 1}, {4, 1}}},
      {"А.Б В", L"", {{0, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OcrString s = Text(c.text);
    // The vector starts with one stale span, to show that SplitOcrString clears its output first.
    std::vector<psp::OcrStringSpan> spans{psp::OcrStringSpan(&s, 0, 1)};  // cleared first
    psp::SplitOcrString(spans, s, c.separators);
    ASSERT_EQ(spans.size(), c.spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].base, &s);
      EXPECT_EQ(spans[i].pos, c.spans[i].first);
      EXPECT_EQ(spans[i].len, c.spans[i].second);
      EXPECT_EQ(spans[i].sub.ToUtf8(), s.Substr(c.spans[i].first, c.spans[i].second).ToUtf8());
    }
  }
}

TEST(SplitOcrString, ReadsFirstVariantAndKeepsEmptyCellsInWords) {
  // Splitting reads the first stored variant. Cell 1 counts as a letter although its best reading
  // is ' ', and cell 3 counts as a separator although its best reading is 'В'. The empty cell 2
  // joins the first word, which gives the spans (0, 3) and (4, 1).
  OcrString s = zv_test::String({Cell({{u'А', 1.0}}), Cell({{u'Б', 0.4}, {u' ', 0.6}}), OcrCell(),
                                 Cell({{u' ', 0.1}, {u'В', 0.9}}), Cell({{u'Г', 1.0}})});
  std::vector<psp::OcrStringSpan> spans;
  psp::SplitOcrString(spans, s, L" ");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].pos, 0u);
  EXPECT_EQ(spans[0].len, 3u);
  EXPECT_EQ(spans[1].pos, 4u);
  EXPECT_EQ(spans[1].len, 1u);
}

TEST(OcrStringSpan, WriteBackReplacesItsCells) {
  struct Case {
    const char* name;
    uint32_t pos, len;
    const char* sub;
    const char* result;
  };
  // In "grows in the middle", the three cells "ВГД" at 2 to 4 are replaced by five cells, so "АБ"
  // + "ВГДЕЖ" + "ЕЖ" = "АБВГДЕЖЕЖ".
  const Case cases[] = {
      {"grows in the middle", 2, 3, "ВГДЕЖ", "АБВГДЕЖЕЖ"},
      {"at the start", 0, 2, "Я", "ЯВГДЕЖ"},
      {"at the end", 4, 3, "ЭЮ", "АБВГЭЮ"},
      {"whole string", 0, 7, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrString s = Text("АБВГДЕЖ");
    s.flags = {1, 1, 1, 1, 1, 1, 1};
    s.attributes = OcrString::accepted;
    psp::OcrStringSpan span(&s, c.pos, c.len);
    EXPECT_EQ(span.sub.cells.size(), c.len);
    span.sub = Text(c.sub);
    span.WriteBack();
    EXPECT_EQ(s.ToUtf8(), c.result);
    EXPECT_EQ(span.pos, c.pos);
    EXPECT_EQ(span.len, c.len);
    // WriteBack leaves pos and len as given and clears the accepted attribute. Cells before the
    // span keep flag 1, while replaced and later cells get 0.
    EXPECT_EQ(s.attributes, 0u);
    ASSERT_EQ(s.flags.size(), s.cells.size());
    for (size_t i = 0; i < s.flags.size(); ++i) EXPECT_EQ(s.flags[i], i < c.pos ? 1 : 0) << i;
  }
}

TEST(OcrStringSpan, LaterCellsAreMovedUnchanged) {
  OcrString s = Text("АБВГД");
  // An extra variant carrying a prefinal value marks the last cell. This shows it is moved whole,
  // with rect, variants and prefinal, from index 4 to 6 when three cells become five.
  s.cells[4].variants.push_back({u'Э', 0.05, 0.5});
  const OcrCell last = s.cells[4];
  psp::OcrStringSpan span(&s, 1, 3);
  span.sub = Text("ВВВВВ");
  span.WriteBack();
  ASSERT_EQ(s.cells.size(), 7u);
  EXPECT_EQ(s.cells[6].rect, last.rect);
  EXPECT_EQ(zv_test::Pairs(s.cells[6]), zv_test::Pairs(last));
  EXPECT_EQ(s.cells[6].variants[1].prefinal, 0.5);
}

TEST(LevenshteinDistance, UnitCosts) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int distance;
  };
  const Case cases[] = {
      {L"ОТДЕЛОМ", L"ОТДЕЛ", 2}, {L"", L"МВД", 3},       {L"МВД", L"", 3},
      {L"МВД", L"МВД", 0},       {L"", L"", 0},          {L"ОВД", L"УВД", 1},
      {L"kitten", L"sitting", 3}, {L"ab", L"ba", 2},     {L"УФМС", L"ФМС", 1},
  };
  for (const Case& c : cases) {
    // The trace prints both lengths. Each case runs in both argument orders, since the distance is
    // symmetric. "ab" against "ba" is 2 because a swap costs two substitutions.
    SCOPED_TRACE(testing::Message() << static_cast<int>(std::wstring(c.a).size()) << " vs "
                                    << static_cast<int>(std::wstring(c.b).size()));
    EXPECT_EQ(psp::LevenshteinDistance(c.a, c.b), c.distance);
    EXPECT_EQ(psp::LevenshteinDistance(c.b, c.a), c.distance);
  }
}

}  // namespace
