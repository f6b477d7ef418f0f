/*
 * Unit tests for the OCR value types: cells with variant lists, strings of cells with parallel
 * flags and attribute bits, conversion to and from recogniser cells, confidence histories, named
 * field collections and integration results. Most tests are tables in which each case runs on a
 * fresh copy, with SCOPED_TRACE naming the case. Str builds inputs and Text reads them back.
 * ExpectVariants compares code, confidence and prefinal position by position. The sort test uses
 * std::stable_sort as its oracle and prefinal as a per-variant tag. Recogniser cells come from
 * AllocRaxOcrCell and each must be released with FreeRaxOcrCell.
 */
#include "ocr/ocr_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/error_of.h"

namespace {

using vl::rect2;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::IntegrationResult;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using zv_test::ErrorOf;

using Variants = std::vector<OcrCellVariant>;

// ASSERT_EQ ends the helper on a size mismatch before the loop can index past either list.
// EXPECT_DOUBLE_EQ allows a few ULPs, so 0.2 / 0.8 matches 0.25.
void ExpectVariants(const Variants& actual, const Variants& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].code, expected[i].code);
    EXPECT_DOUBLE_EQ(actual[i].confidence, expected[i].confidence);
    EXPECT_DOUBLE_EQ(actual[i].prefinal, expected[i].prefinal);
  }
}

// One cell per character, one variant of confidence 1 each.
OcrString Str(const std::u16string& text, std::vector<uint8_t> flags = {},
              uint64_t attributes = 0) {
  OcrString s;
  // Each char16_t becomes one variant code. Flags are set only when given, while attributes are
  // always set.
  for (char16_t ch : text) s.push_back(OcrCell(OcrCellVariant{uint16_t(ch), 1.0, 0.0}));
  if (!flags.empty()) s.flags = flags;
  s.attributes = attributes;
  return s;
}

std::u16string Text(const OcrString& s) {
  std::u16string out;
  for (uint16_t code : s.GetCodes()) out.push_back(char16_t(code));
  return out;
}

// Every case starts from a cell with rect (1, 2, 3, 4), which each operation must carry through
// unchanged. The expand cases show that codes outside the alphabet stay, missing letters are added
// with zero confidence and prefinal, and the result is in code order.
TEST(OcrCell, VariantOperationsTable) {
  const std::set<uint16_t> kAB = {'A', 'B'};
  const struct Case {
    const char* name;
    Variants in;
    std::function<OcrCell(OcrCell&)> op;
    Variants out;
  } kCases[] = {
      {"normalize divides by the sum, prefinal kept",
       {{'a', 0.2, 7.0}, {'b', 0.6, -1.0}},
       [](OcrCell& c) { return c.NormalizeVariants(); },
       {{'a', 0.25, 7.0}, {'b', 0.75, -1.0}}},
      {"normalize leaves an all-zero cell", {{'a', 0.0, 1.0}, {'b', 0.0, 2.0}},
       [](OcrCell& c) { return c.NormalizeVariants(); }, {{'a', 0.0, 1.0}, {'b', 0.0, 2.0}}},
      {"normalize leaves a negative sum", {{'a', -0.5, 0.0}, {'b', 0.2, 0.0}},
       [](OcrCell& c) { return c.NormalizeVariants(); }, {{'a', -0.5, 0.0}, {'b', 0.2, 0.0}}},
      {"normalize leaves an empty cell", {}, [](OcrCell& c) { return c.NormalizeVariants(); }, {}},
      {"sort is stable and descending",
       {{'a', 0.5, 1.0}, {'b', 0.7, 2.0}, {'c', 0.5, 3.0}},
       [](OcrCell& c) { return c.SortVariants(); },
       {{'b', 0.7, 2.0}, {'a', 0.5, 1.0}, {'c', 0.5, 3.0}}},
      {"sorted copy", {{'a', 0.1, 0.0}, {'b', 0.9, 0.0}},
       [](OcrCell& c) { return c.SortedCopy(); }, {{'b', 0.9, 0.0}, {'a', 0.1, 0.0}}},
      {"by code is stable and ascending",
       {{'c', 0.1, 0.0}, {'a', 0.2, 0.0}, {'c', 0.3, 0.0}},
       [](OcrCell& c) { return c.SortedByCode(); },
       {{'a', 0.2, 0.0}, {'c', 0.1, 0.0}, {'c', 0.3, 0.0}}},
      {"expand fills the alphabet in code order",
       {{'C', 0.9, 0.5}, {'A', 0.1, 0.4}},
       [&](OcrCell& c) { return c.ExpandToAlphabet(kAB); },
       {{'A', 0.1, 0.4}, {'B', 0.0, 0.0}, {'C', 0.9, 0.5}}},
      {"expand keeps the later of a doubled code",
       {{'A', 0.3, 1.0}, {'B', 0.1, 0.0}, {'A', 0.5, 2.0}},
       [&](OcrCell& c) { return c.ExpandToAlphabet(kAB); },
       {{'A', 0.5, 2.0}, {'B', 0.1, 0.0}}},
      {"expand of an empty cell", {}, [&](OcrCell& c) { return c.ExpandToAlphabet(kAB); },
       {{'A', 0.0, 0.0}, {'B', 0.0, 0.0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrCell cell(rect2<int>(1, 2, 3, 4), c.in);
    // The operation may change cell or return a copy; only its return value is checked.
    const OcrCell result = c.op(cell);
    EXPECT_EQ(result.rect, rect2<int>(1, 2, 3, 4));
    ExpectVariants(result.variants, c.out);
  }
}

// The sorts take shortcuts (lists already in order, short lists): they
// must give exactly std::stable_sort's order, ties included, at every
// length, in order or not, and with confidences that are not numbers.
TEST(OcrCell, SortsGiveStableSortsOrder) {
  // A fixed seed makes every trial reproducible.
  std::mt19937 rng(3);
  const auto by_confidence = [](const OcrCellVariant& l, const OcrCellVariant& r) {
    return l.confidence > r.confidence;
  };
  const auto by_code = [](const OcrCellVariant& l, const OcrCellVariant& r) {
    return l.code < r.code;
  };
  const double kValues[] = {0.0, 0.001, 0.25, 0.5, 0.99, 1.0, -0.5, std::nan("")};
  // The sizes cover an empty list, one element, short lists and the lengths either side of 64.
  for (size_t size : {0, 1, 2, 3, 7, 37, 64, 65, 100}) {
    for (int trial = 0; trial < 30; ++trial) {
      SCOPED_TRACE(testing::Message() << "size " << size << " trial " << trial);
      // Few distinct values, so that ties abound; prefinal tells the
      // variants apart. Some trials start in order, some hold a NaN.
      Variants in(size);
      // Only trials with trial % 3 == 0 can draw index 7, the NaN. prefinal is set to the original
      // index, so each tag is unique and shows how ties were ordered.
      for (size_t i = 0; i < size; ++i)
        in[i] = {static_cast<uint16_t>('A' + rng() % 6), kValues[rng() % (trial % 3 == 0 ? 8 : 7)],
                 static_cast<double>(i)};
      // Trials with trial % 5 == 1 start sorted by confidence, those with 2 start sorted by code,
      // and the rest start random. Some pre-sorted trials also hold a NaN, for example trial 6.
      if (trial % 5 == 1) std::stable_sort(in.begin(), in.end(), by_confidence);
      if (trial % 5 == 2) std::stable_sort(in.begin(), in.end(), by_code);
      Variants by_confidence_expected = in, by_code_expected = in;
      std::stable_sort(by_confidence_expected.begin(), by_confidence_expected.end(), by_confidence);
      std::stable_sort(by_code_expected.begin(), by_code_expected.end(), by_code);
      // The variants in an order, told by their prefinal tags.
      const auto tags = [](const Variants& v) {
        std::vector<double> t;
        for (const OcrCellVariant& x : v) t.push_back(x.prefinal);
        return t;
      };
      OcrCell cell(rect2<int>(), in);
      // SortedByCode leaves the cell alone (see the next test), so SortVariants on the following
      // line still starts from the input order.
      EXPECT_EQ(tags(cell.SortedByCode().variants), tags(by_code_expected));
      EXPECT_EQ(tags(cell.SortVariants().variants), tags(by_confidence_expected));
    }
  }
}

TEST(OcrCell, CopyingOperationsLeaveTheCellAlone) {
  const Variants in = {{'b', 0.2, 0.0}, {'a', 0.6, 0.0}};
  // The results are discarded; only the const cell's own variants and code set are checked.
  const OcrCell cell(rect2<int>(), in);
  cell.Normalized();
  cell.SortedCopy();
  cell.SortedByCode();
  ExpectVariants(cell.variants, in);
  EXPECT_EQ(cell.GetCodeSet(), (std::set<uint16_t>{'a', 'b'}));
}

TEST(OcrCell, Constructors) {
  const OcrCellVariant v{0x416, 0.5, 0.25};
  const OcrCell from_variant(v);
  // A cell built without a rect gets a default rect2<int>().
  EXPECT_EQ(from_variant.rect, rect2<int>());
  ExpectVariants(from_variant.variants, {v});
  const OcrCell with_rect(rect2<int>(5, 6, 7, 8), v);
  EXPECT_EQ(with_rect.rect, rect2<int>(5, 6, 7, 8));
  ExpectVariants(with_rect.variants, {v});
  EXPECT_TRUE(OcrCell().variants.empty());
}

TEST(OcrString, SubstrTable) {
  // The source has attributes 3, and every substring must come back with 0.
  const OcrString s = Str(u"abcde", {0, 1, 0, 1, 1}, 3);
  const struct Case {
    unsigned start, length;
    std::u16string text;
    std::vector<uint8_t> flags;
  } kCases[] = {
      {2, 0, u"cde", {0, 1, 1}},   // length 0 runs to the end
      {0, 0, u"abcde", {0, 1, 0, 1, 1}},
      {1, 2, u"bc", {1, 0}},
      {4, 1, u"e", {1}},
      {5, 0, u"", {}},
      {9, 0, u"", {}},
      {3, 5, u"de", {1, 1}},          // past the end: stops at the last cell
      {4, UINT_MAX, u"e", {1}},       // start + length wraps in 32 bits
      {UINT_MAX, 3, u"", {}},         // so does this one
      {UINT_MAX, UINT_MAX, u"", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.length);
    const OcrString sub = s.Substr(c.start, c.length);
    EXPECT_EQ(Text(sub), c.text);
    EXPECT_EQ(sub.flags, c.flags);
    // Flags must stay parallel to cells, one per cell, in every case.
    EXPECT_EQ(sub.cells.size(), sub.flags.size());
    EXPECT_EQ(sub.attributes, 0u);
  }
}

// Appending gives the appended cells flag 0 and keeps only the left side's attributes. Appending a
// string to itself follows the same rule, giving flags {1, 0, 0, 0}.
TEST(OcrString, AppendingTable) {
  const OcrString rhs = Str(u"cd", {1, 1}, 2);
  const OcrCell z(OcrCellVariant{'z', 1.0, 0.0});
  const struct Case {
    const char* name;
    OcrString lhs;
    std::function<OcrString(OcrString&)> op;
    std::u16string text;
    std::vector<uint8_t> flags;
    uint64_t attributes;
  } kCases[] = {
      {"+= drops the appended flags and attributes", Str(u"ab", {1, 0}, 1),
       [&](OcrString& l) { return l += rhs; }, u"abcd", {1, 0, 0, 0}, 1},
      {"+ string", Str(u"ab", {1, 0}, 1), [&](OcrString& l) { return l + rhs; }, u"abcd",
       {1, 0, 0, 0}, 1},
      {"+ cell", Str(u"ab", {1, 0}, 1), [&](OcrString& l) { return l + z; }, u"abz", {1, 0, 0}, 1},
      {"push_back", Str(u"ab", {0, 1}, 4), [&](OcrString& l) { return l.push_back(z); }, u"abz",
       {0, 1, 0}, 4},
      {"empty + string", Str(u""), [&](OcrString& l) { return l + rhs; }, u"cd", {0, 0}, 0},
      {"string += empty", Str(u"ab", {1, 1}, 1), [](OcrString& l) { return l += OcrString(); },
       u"ab", {1, 1}, 1},
      {"+= itself appends a copy", Str(u"ab", {1, 0}, 1), [](OcrString& l) { return l += l; },
       u"abab", {1, 0, 0, 0}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The case table is const, so each case works on its own copy of lhs.
    OcrString lhs = c.lhs;
    const OcrString result = c.op(lhs);
    EXPECT_EQ(Text(result), c.text);
    EXPECT_EQ(result.flags, c.flags);
    EXPECT_EQ(result.attributes, c.attributes);
  }
  // operator+ works on a copy.
  const OcrString ab = Str(u"ab", {1, 0}, 1);
  // operator+ must leave both operands unchanged, flags included.
  const OcrString sum = ab + rhs;
  EXPECT_EQ(Text(ab), u"ab");
  EXPECT_EQ(ab.flags, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(Text(rhs), u"cd");
  EXPECT_EQ(rhs.flags, (std::vector<uint8_t>{1, 1}));
}

// GetCodes takes each cell's first stored variant, while ToUtf16 and ToUtf8 take the highest
// confidence, with the first winning a tie. All three skip cells without variants. GetCodeSet
// gathers every variant's code. HasEmptyChar is true for a cell without variants and for an empty
// string.
TEST(OcrString, TextOfBestVariantsSkipsEmptyCells) {
  OcrString s;
  s.push_back(OcrCell(rect2<int>(), Variants{{'x', 0.4, 0.0}, {'y', 0.6, 0.0}}));
  s.push_back(OcrCell(rect2<int>(), Variants{{'p', 0.5, 0.0}, {'q', 0.5, 0.0}}));  // tie: first
  s.push_back(OcrCell());                                                         // no variants
  s.push_back(OcrCell(rect2<int>(), Variants{{0x416, 0.1, 0.0}}));                // Ж
  EXPECT_EQ(s.GetCodes(), (std::vector<uint16_t>{'x', 'p', 0x416}));
  EXPECT_EQ(s.ToUtf16(), (std::vector<uint16_t>{'y', 'p', 0x416}));
  EXPECT_EQ(s.ToUtf8(), "yp\xD0\x96");
  EXPECT_EQ(s.GetCodeSet(), (std::set<uint16_t>{'x', 'y', 'p', 'q', 0x416}));
  EXPECT_TRUE(s.HasEmptyChar());
  EXPECT_EQ(s.cells[0].variants[0].code, 'x');  // nothing was sorted in place

  EXPECT_TRUE(OcrString().ToUtf16().empty());
  EXPECT_EQ(OcrString().ToUtf8(), "");
  EXPECT_TRUE(OcrString().HasEmptyChar());
  EXPECT_FALSE(Str(u"ab").HasEmptyChar());
}

TEST(OcrString, WholeStringSortsAndNormalization) {
  OcrString s;
  s.push_back(OcrCell(rect2<int>(), Variants{{'b', 0.1, 0.0}, {'a', 0.3, 0.0}}));
  s.push_back(OcrCell(rect2<int>(), Variants{{'d', 0.0, 0.0}, {'c', 0.0, 0.0}}));
  s.flags = {1, 0};
  s.attributes = 5;
  // Sorted orders each cell by descending confidence and keeps the order of the all-zero cell.
  // Normalized leaves that zero-sum cell as it is. All copies keep the flags and attributes.
  const OcrString sorted = s.Sorted();
  ExpectVariants(sorted.cells[0].variants, {{'a', 0.3, 0.0}, {'b', 0.1, 0.0}});
  ExpectVariants(sorted.cells[1].variants, {{'d', 0.0, 0.0}, {'c', 0.0, 0.0}});
  const OcrString by_code = s.SortedByCode();
  ExpectVariants(by_code.cells[1].variants, {{'c', 0.0, 0.0}, {'d', 0.0, 0.0}});
  const OcrString normalized = s.Normalized();
  ExpectVariants(normalized.cells[0].variants, {{'b', 0.25, 0.0}, {'a', 0.75, 0.0}});
  ExpectVariants(normalized.cells[1].variants, {{'d', 0.0, 0.0}, {'c', 0.0, 0.0}});
  for (const OcrString* r : {&sorted, &by_code, &normalized}) {
    EXPECT_EQ(r->flags, s.flags);
    EXPECT_EQ(r->attributes, 5u);
  }
  ExpectVariants(s.cells[0].variants, {{'b', 0.1, 0.0}, {'a', 0.3, 0.0}});  // source unchanged
  // The in-place sorts return the string, so they can be chained.
  s.SortVariantsByCode().SortVariants();
  ExpectVariants(s.cells[0].variants, {{'a', 0.3, 0.0}, {'b', 0.1, 0.0}});
}

TEST(OcrString, BoundingRectAndFlags) {
  EXPECT_EQ(OcrString().GetBoundingRect(), rect2<int>(0, 0, 0, 0));
  OcrString s;
  s.push_back(OcrCell(rect2<int>(10, 5, 4, 6), OcrCellVariant{'a', 1.0, 0.0}));
  s.push_back(OcrCell(rect2<int>(2, 8, 3, 1), OcrCellVariant{'b', 1.0, 0.0}));
  s.push_back(OcrCell(rect2<int>(20, -3, 1, 2), OcrCellVariant{'c', 1.0, 0.0}));
  // The rect is x, y, width, height. The x range is 2 to 20+1 = 21, giving width 19. The y range
  // is -3 to 5+6 = 11, giving height 14.
  EXPECT_EQ(s.GetBoundingRect(), rect2<int>(2, -3, 19, 14));
  OcrString one;
  one.push_back(OcrCell(rect2<int>(7, 9, 0, 0), OcrCellVariant{'a', 1.0, 0.0}));
  EXPECT_EQ(one.GetBoundingRect(), rect2<int>(7, 9, 0, 0));

  s.attributes = 0x5;
  // TestFlags is true when any bit is shared: 0x6 and 0x5 share 0x4, 0x2 shares none, and a mask
  // of 0 is false.
  EXPECT_TRUE(s.TestFlags(OcrString::accepted));
  EXPECT_FALSE(s.TestFlags(0x2));
  EXPECT_TRUE(s.TestFlags(0x6));
  EXPECT_FALSE(s.TestFlags(0));
}

TEST(OcrString, RecogniserCellsRoundTrip) {
  OcrString s;
  s.push_back(OcrCell(rect2<int>(1, 1, 2, 2), Variants{{'a', 0.7, 0.5}, {'b', 0.2, 0.25}}));
  s.push_back(OcrCell(rect2<int>(3, 1, 2, 2), Variants{{'c', 0.1, 0.0}, {'d', 0.9, 0.125}}));
  s.push_back(OcrCell(rect2<int>(5, 1, 2, 2), Variants{{'e', 1.0, 2.0}}));
  s.flags = {1, 0, 1};
  s.attributes = 9;

  // The recogniser cells copy each cell's variants in stored order, without prefinal.
  std::vector<RaxOcrCell> rax = s.ToRaxOcrCells();
  ASSERT_EQ(rax.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {  // stored order, prefinal dropped
    ASSERT_EQ(rax[i].count, int32_t(s.cells[i].variants.size()));
    for (int32_t j = 0; j < rax[i].count; ++j) {
      EXPECT_EQ(rax[i].variants[j].code, s.cells[i].variants[j].code);
      EXPECT_EQ(rax[i].variants[j].probability, s.cells[i].variants[j].confidence);
    }
  }

  const OcrString before = s;
  std::vector<RaxOcrCell> shorter(rax.begin(), rax.end() - 1);
  // A wrong cell count, a negative count or a null variants array each return false, and the loop
  // below checks that no cell was changed.
  EXPECT_FALSE(s.AssignRaxOcrCells(shorter));
  std::vector<RaxOcrCell> negative = rax;
  negative[2].count = -1;
  EXPECT_FALSE(s.AssignRaxOcrCells(negative));
  std::vector<RaxOcrCell> null_array = rax;
  null_array[1].variants = nullptr;
  EXPECT_FALSE(s.AssignRaxOcrCells(null_array));
  for (size_t i = 0; i < 3; ++i) ExpectVariants(s.cells[i].variants, before.cells[i].variants);

  // New values in the first recogniser cell, a third entry in the second.
  rax[0].variants[0] = {'x', 0.4};
  rax[0].variants[1] = {'y', 0.6};
  RaxOcrCell grown = {nullptr, 0};
  // The replaced recogniser cell is freed before being overwritten, so the free loop at the end
  // releases every allocation exactly once.
  ASSERT_EQ(AllocRaxOcrCell(&grown, 3), NO_ERRORS);
  grown.variants[0] = {'c', 0.1};
  grown.variants[1] = {'d', 0.8};
  grown.variants[2] = {'f', 0.1};
  FreeRaxOcrCell(&rax[1]);
  rax[1] = grown;
  ASSERT_TRUE(s.AssignRaxOcrCells(rax));
  // prefinal is kept by position, and a position new to the cell gets 0. Rects, flags and
  // attributes are untouched.
  ExpectVariants(s.cells[0].variants, {{'x', 0.4, 0.5}, {'y', 0.6, 0.25}});
  ExpectVariants(s.cells[1].variants, {{'c', 0.1, 0.0}, {'d', 0.8, 0.125}, {'f', 0.1, 0.0}});
  ExpectVariants(s.cells[2].variants, {{'e', 1.0, 2.0}});
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(s.cells[i].rect, before.cells[i].rect);
  EXPECT_EQ(s.flags, before.flags);
  EXPECT_EQ(s.attributes, 9u);

  RaxOcrCell one = {nullptr, 0};
  ASSERT_EQ(AllocRaxOcrCell(&one, 1), NO_ERRORS);
  one.variants[0] = {'q', 0.5};
  FreeRaxOcrCell(&rax[0]);
  rax[0] = one;
  ASSERT_TRUE(s.AssignRaxOcrCells(rax));
  ExpectVariants(s.cells[0].variants, {{'q', 0.5, 0.5}});  // shrunk, prefinal kept

  for (const RaxOcrCell& cell : rax) FreeRaxOcrCell(&cell);
}

TEST(OcrString, CellWithoutVariantsCannotBecomeRecogniserCell) {
  // ErrorOf returns the message of what the call threw; a cell with no variants cannot be
  // converted.
  EXPECT_EQ(ErrorOf([] { OcrCell().ToRaxOcrCell(); }), "Cannot allocate RaxOcrCell");
  // The cells converted before the empty one are freed (the leak check of the
  // sanitizer build sees them otherwise).
  OcrString s = Str(u"ab");
  s.push_back(OcrCell());
  EXPECT_EQ(ErrorOf([&] { s.ToRaxOcrCells(); }), "Cannot allocate RaxOcrCell");
  EXPECT_TRUE(OcrString().ToRaxOcrCells().empty());
}

TEST(ConfidenceInfo, HistoryAndAverage) {
  ConfidenceInfo info;
  ASSERT_EQ(info.GetSize(), 1u);
  EXPECT_EQ(info.GetEntry(0).family, "");
  EXPECT_EQ(info.GetEntry(0).type, "");
  EXPECT_EQ(info.GetEntry(0).GetValue(), 1.0);
  EXPECT_EQ(info.GetConfidence(), 1.0);

  // AddAverageEntry with no sources adds nothing.
  ConfidenceInfo::AddAverageEntry(info, {});
  EXPECT_EQ(info.GetSize(), 1u);

  info.AddEntry(ConfidenceEntry("Rejector", "common", 0.9, 0.5));
  // The overall confidence is the last entry's confidence, not its value.
  EXPECT_EQ(info.GetConfidence(), 0.5);
  EXPECT_EQ(info.GetLastEntry().type, "common");

  ConfidenceInfo first;
  first.AddEntry(ConfidenceEntry("Highlighter", "dummy", 0.1, 0.8));
  const ConfidenceInfo second(ConfidenceEntry("OcrEngine", "native", 0.0, 0.4));
  // The average's value is the mean of the sources' confidences, (0.8 + 0.4) / 2 = 0.6. Its
  // confidence is the previous confidence times that mean, 0.5 * 0.6.
  ConfidenceInfo::AddAverageEntry(info, {first, second});
  ASSERT_EQ(info.GetSize(), 3u);
  const ConfidenceEntry& avg = info.GetLastEntry();
  EXPECT_EQ(avg.family, "Highlighter");  // from the first source's last entry
  EXPECT_EQ(avg.type, "dummy");
  EXPECT_DOUBLE_EQ(avg.value, 0.6);
  EXPECT_DOUBLE_EQ(avg.confidence, 0.5 * 0.6);

  ConfidenceEntry empty;
  // A default entry holds zeros, and MutableValue returns a writable reference to value.
  EXPECT_EQ(empty.GetValue(), 0.0);
  EXPECT_EQ(empty.GetConfidence(), 0.0);
  empty.MutableValue() = 3.0;
  EXPECT_EQ(empty.value, 3.0);
}

TEST(OcrFieldCollection, GetFieldInsertsAnEmptyField) {
  OcrFieldCollection fields;
  EXPECT_FALSE(fields.HasField("name"));
  // GetField inserts a default field whose confidence is 1 and returns a reference to it, so
  // assigning through the reference stores the field.
  OcrField& added = fields.GetField("name");
  EXPECT_TRUE(fields.HasField("name"));
  EXPECT_TRUE(added.text.cells.empty());
  EXPECT_EQ(added.GetConfidenceInfo().GetConfidence(), 1.0);

  ConfidenceInfo info(ConfidenceEntry("Postprocessor", "date", 1.0, 0.25));
  fields.GetField("Date") = OcrField(Str(u"12"), info);
  fields.GetField("name").GetOcrString() = Str(u"X");
  ASSERT_EQ(fields.GetFields().size(), 2u);
  // Names are ordered byte-wise, and 'D' comes before 'n'.
  EXPECT_EQ(fields.GetFields().begin()->first, "Date");  // byte-wise: capitals first
  EXPECT_EQ(Text(fields.GetField("Date").text), u"12");
  EXPECT_EQ(fields.GetField("Date").info.GetConfidence(), 0.25);
  EXPECT_EQ(Text(fields.GetField("name").text), u"X");
}

TEST(IntegrationResult, Constructors) {
  const IntegrationResult empty;
  EXPECT_TRUE(empty.text.cells.empty());
  EXPECT_EQ(empty.text.attributes, 0u);
  EXPECT_EQ(empty.info.GetSize(), 1u);
  EXPECT_EQ(empty.info.GetConfidence(), 1.0);
  EXPECT_FALSE(empty.is_final);
  EXPECT_EQ(empty.stop_confidence, 0.0);
  EXPECT_EQ(empty.mean_weight, 0.0);
  EXPECT_EQ(empty.count, 0);

  const ConfidenceInfo info(ConfidenceEntry("Integrator", "token", 0.5, 0.75));
  // The arguments are text, info, is_final, stop_confidence, mean_weight and count, in that order.
  const IntegrationResult full(Str(u"ab", {1, 0}, 1), info, true, 0.9, 0.3, 4);
  EXPECT_EQ(Text(full.text), u"ab");
  EXPECT_EQ(full.text.flags, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(full.text.attributes, 1u);
  EXPECT_EQ(full.info.GetConfidence(), 0.75);
  EXPECT_TRUE(full.is_final);
  EXPECT_EQ(full.stop_confidence, 0.9);
  EXPECT_EQ(full.mean_weight, 0.3);
  EXPECT_EQ(full.count, 4);
}

}  // namespace
