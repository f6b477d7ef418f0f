/*
 * Tests the licence plate, VIN, SNILS and MyKad number post-processors. Each one is built from
 * JSON settings through Make and run on OCR strings made by the shared test helpers. Most tests
 * are case tables: each copies its input, runs Apply, then checks the best reading and the last
 * confidence entry, which is either an accepted verdict carrying the history's 0.5 or a rejection.
 * Other tests look inside the cells: the weights after a rewrite, the reset rectangles, the
 * look-alike merge, and whether a refused text is left as stored. The configuration tables fix the
 * order in which each post-processor reads its settings, since the first missing or ill-typed key
 * decides the error message.
 */
#include "docrec/postprocessors/number_postprocessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "field_test_support.h"

namespace {

using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrString;
using zorvek_internal::LicencePlatePattern;
using zorvek_internal::MyKadNumberPostprocessor;
using zorvek_internal::SnilsNumberPostprocessor;
using zorvek_internal::VinPostprocessor;
using zv_test::Accepted;
using zv_test::Best;
using zv_test::ErrorOf;
using zv_test::Last;
using zv_test::Make;
using zv_test::Pairs;
using zv_test::Rejected;
using zv_test::Text;
using zv_test::TextWith;

using Pair = std::pair<uint16_t, double>;
// With weight 0.8 a chosen variant becomes p * 0.2 + 0.8 and every other variant p * 0.2. A chosen
// 0.4 ends at 0.88, while a 0.6 beside it falls to 0.12.
const double kKeep = 1.0 - 0.8;  // what a variant keeps at weight 0.8

// Runs the post-processor on the text with a history of confidence 0.5.
ConfidenceInfo Apply(vl::ocr::Postprocessor& p, OcrString& text) {
  // The one entry has value 1.0 and confidence 0.5; the accepted expectations below pass that same
  // 0.5 to Accepted.
  ConfidenceInfo info(ConfidenceEntry("", "", 1.0, 0.5));
  // Postprocess rewrites text in place and appends its verdict to info, which the tests read back
  // through Last.
  p.Postprocess(text, info);
  return info;
}

// The text's cells compared whole: rectangles, codes and confidences.
void ExpectSameCells(const OcrString& a, const OcrString& b) {
  // An ASSERT rather than an EXPECT, because on a size mismatch the loop must not index past the
  // shorter text.
  ASSERT_EQ(a.cells.size(), b.cells.size());
  for (size_t i = 0; i < a.cells.size(); ++i) {
    EXPECT_EQ(a.cells[i].rect, b.cells[i].rect) << i;
    // Pairs lists code and confidence in stored order, so a mere reordering of variants also fails
    // here.
    EXPECT_EQ(Pairs(a.cells[i]), Pairs(b.cells[i])) << i;
  }
}

// ------------------------------------------------------------ licence_plate

LicencePlatePattern Pattern(int length, const std::string& slots,
                            std::map<std::string, std::vector<std::wstring>> alphabets) {
  // The fields are set directly, without JSON, so that one-off patterns can be written inline in
  // the case table.
  LicencePlatePattern p;
  p.length = length;
  p.pattern = slots;
  p.alphabets = std::move(alphabets);
  return p;
}

// Matches works on UTF-16 code units, so the UTF-8 literal, Cyrillic included, is converted first
// and passed as a pointer and count.
bool Matches(const LicencePlatePattern& p, const std::string& utf8) {
  const std::vector<uint16_t> codes = Utf8ToUtf16(utf8);
  return p.Matches(codes.data(), static_cast<int>(codes.size()));
}

TEST(LicencePlatePattern, MatchTakesTheFirstFittingAlternative) {
  struct Case {
    const char* name;
    LicencePlatePattern pattern;
    const char* text;
    bool matches;
  };
  // Each slot character picks its alphabet by a one-character key, and the alternatives are tried
  // in listed order. In the first row R takes "1", then Z tries "23", which fits the rest of
  // "123". Slots and text must run out together: a trailing empty slot cannot fit once the text
  // has ended. The last two rows show that Cyrillic О and the digit 0 match each other in either
  // direction.
  const Case kCases[] = {
      {"prefix alternative first", Pattern(3, "RZ", {{"R", {L"1", L"12"}}, {"Z", {L"23", L"2"}}}),
       "123", true},
      // "1" fits, so "12" is never tried, and "3" cannot follow.
      {"no backtracking", Pattern(3, "RS", {{"R", {L"1", L"12"}}, {"S", {L"3"}}}), "123", false},
      {"empty alternative fits at once", Pattern(1, "ER", {{"E", {L""}}, {"R", {L"1"}}}), "1",
       true},
      {"text ends before the slots", Pattern(1, "RE", {{"R", {L"1"}}, {"E", {L""}}}), "1", false},
      {"slots end before the text", Pattern(2, "R", {{"R", {L"1"}}}), "11", false},
      {"key of two bytes never matches", Pattern(1, "R", {{"RR", {L"1"}}}), "1", false},
      {"slot without alphabet", Pattern(1, "R", {{"S", {L"1"}}}), "1", false},
      {"length differs", Pattern(2, "RR", {{"R", {L"1"}}}), "1", false},
      {"alternative past the end", Pattern(1, "R", {{"R", {L"12"}}}), "1", false},
      {"letter O reads zero", Pattern(2, "RR", {{"R", {L"0"}}}), "ОО", true},
      {"zero reads letter O", Pattern(1, "R", {{"R", {L"О"}}}), "0", true},
  };
  for (const Case& c : kCases) {
    // SCOPED_TRACE attaches the case name to any failure raised in this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Matches(c.pattern, c.text), c.matches);
  }
}

// A Russian plate: a letter, three digits, two letters, the region.
const char kRussianPlate[] = R"({"length": 8, "pattern": "A999AA99", "alphabets": {
    "A": ["А", "В", "Е", "К", "М", "Н", "О", "Р", "С", "Т", "У", "Х"],
    "9": ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"]}})";

// The patterns are pasted as raw JSON into the array, so an empty string gives "patterns": [] and
// kRussianPlate gives a one-pattern list. The weight 0.8 is the one kKeep assumes.
std::unique_ptr<vl::ocr::Postprocessor> Plate(const std::string& patterns, int depth = 100) {
  return Make("licence_plate", R"({"substitution_weight": 0.8, "wrdgen_depth": )" +
                                   std::to_string(depth) + R"(, "patterns": [)" + patterns + "]}");
}

TEST(LicencePlatePostprocessor, Cases) {
  struct Case {
    const char* name;
    std::string patterns;
    int depth;
    OcrString input;
    const char* expected;
    bool accepted;
  };
  // In "lower reading" cell 1 leads with Latin 'B' at 0.6, but slot '9' needs a digit, so the
  // search settles on '1' at 0.4. In the О case, cells 2 and 7 fall on '9' slots and come out as
  // 0, while cells 0 and 5 fall on 'A' slots and stay О. Wrong length, no patterns, depth 0 and
  // the empty text are all refused with the reading left as given.
  const Case kCases[] = {
      {"best reading", kRussianPlate, 100, Text("А123ВС77"), "А123ВС77", true},
      {"lower reading", kRussianPlate, 100, TextWith("А123ВС77", 1, {{'B', 0.6}, {'1', 0.4}}),
       "А123ВС77", true},
      {"letter О is zero outside letter slots", kRussianPlate, 100, Text("О1О3ВО7О"), "О103ВО70",
       true},
      {"wrong length", kRussianPlate, 100, Text("А123ВС7"), "А123ВС7", false},
      {"no patterns", "", 100, Text("А123ВС77"), "А123ВС77", false},
      {"depth 0", kRussianPlate, 0, Text("А123ВС77"), "А123ВС77", false},
      {"empty", kRussianPlate, 100, OcrString(), "", false},
      // The slot is taken by cell index: cells 0 and 1 came from slot R,
      // but cell 1 stands at the index of the 'A' slot and keeps its О.
      {"slot by cell index", R"({"length": 3, "pattern": "RA", "alphabets": {
          "R": ["00"], "A": ["О"]}})",
       100, Text("ООО"), "0О0", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto plate = Plate(c.patterns, c.depth);
    // The table is const and Postprocess rewrites its argument, so each case works on a copy.
    OcrString text = c.input;
    const ConfidenceInfo info = Apply(*plate, text);
    EXPECT_EQ(Best(text), c.expected);
    EXPECT_EQ(Last(info), c.accepted ? Accepted("licence_plate", 0.5) : Rejected("licence_plate"));
  }
}

TEST(LicencePlatePostprocessor, RewriteAndPreparation) {
  auto plate = Plate(kRussianPlate);
  OcrString text = TextWith("А123ВС77", 1, {{'B', 0.6}, {'1', 0.4}});
  Apply(*plate, text);
  // The 'B' drops to 0.6 * 0.2 = 0.12 and the chosen '1' rises to 0.4 * 0.2 + 0.8 = 0.88. 'B'
  // still stays first, so this rewrite keeps the order the cell already had.
  EXPECT_EQ(Pairs(text.cells[1]), (std::vector<Pair>{{'B', 0.6 * kKeep}, {'1', 0.4 * kKeep + 0.8}}));
  // A lone variant at 1.0 stays at 0.2 + 0.8 = 1.0, and its code is the input's Cyrillic А.
  EXPECT_EQ(Pairs(text.cells[0]), (std::vector<Pair>{{0x0410, 1.0 * kKeep + 0.8}}));
  // A rewritten cell loses its rectangle.
  EXPECT_EQ(text.cells[0].rect, vl::rect2<int>(0, 0, 0, 0));

  // A cell without variants refuses at once: nothing is sorted.
  OcrString holed = TextWith("А123ВС77", 1, {{'1', 0.4}, {'B', 0.6}});
  // Cell 1 is stored with '1' before 'B', worst first, so any sorting done before the refusal
  // would show in the comparison.
  holed.cells[2].variants.clear();
  const OcrString before = holed;
  EXPECT_EQ(Last(Apply(*plate, holed)), Rejected("licence_plate"));
  ExpectSameCells(holed, before);

  // Without a match the variants stay sorted.
  OcrString unmatched = TextWith("А12", 1, {{'1', 0.4}, {'B', 0.6}});
  // Cell 1 is stored with '1' before 'B'. After this refused run, 'B' at 0.6 leads, so the sort
  // happens before matching is attempted.
  Apply(*plate, unmatched);
  EXPECT_EQ(Pairs(unmatched.cells[1]), (std::vector<Pair>{{'B', 0.6}, {'1', 0.4}}));
}

TEST(LicencePlatePostprocessor, SettingsErrors) {
  struct Case {
    const char* settings;
    const char* error;
  };
  // The first missing or ill-typed key decides the message. substitution_weight is read before
  // wrdgen_depth, and both are read before patterns; inside a pattern, length comes before
  // pattern, and pattern before alphabets. An alphabet must be an object whose values are arrays
  // of strings.
  const Case kCases[] = {
      {R"({"wrdgen_depth": 1, "patterns": []})", "node not a double"},
      {R"({"substitution_weight": 1, "patterns": []})", "node not an int"},
      {R"({"substitution_weight": 1, "wrdgen_depth": 1})", "scalar nodes has no length"},
      {R"({"substitution_weight": 1, "wrdgen_depth": 1, "patterns": [{"pattern": "A"}]})",
       "node not an int"},
      {R"({"substitution_weight": 1, "wrdgen_depth": 1, "patterns": [{"length": 1}]})",
       "node not a string"},
      {R"({"substitution_weight": 1, "wrdgen_depth": 1,
           "patterns": [{"length": 1, "pattern": "A", "alphabets": []}]})",
       "non-object nodes has no key-childs"},
      {R"({"substitution_weight": 1, "wrdgen_depth": 1,
           "patterns": [{"length": 1, "pattern": "A", "alphabets": {"A": "B"}}]})",
       "non-array nodes cannot fill vectors"},
      {R"({"substitution_weight": 1, "wrdgen_depth": 1,
           "patterns": [{"length": 1, "pattern": "A", "alphabets": {"A": ["B", 1]}}]})",
       "trash in array"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.settings);
    // Building alone must fail; what ErrorOf reports for the thrown std::invalid_argument is
    // compared with the expected message.
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Make("licence_plate", c.settings); }),
              c.error);
  }
}

// ---------------------------------------------------------------------- vin

std::unique_ptr<vl::ocr::Postprocessor> Vin(int depth = 100) {
  // Only the weight and the search depth are set; depth 0 stops the search before any candidate is
  // examined.
  return Make("vin", R"({"substitution_weight": 0.8, "wrdgen_depth": )" + std::to_string(depth) +
                         "}");
}

TEST(VinPostprocessor, ReservedPrefixes) {
  struct Case {
    const char* prefix;
    bool reserved;
  };
  // Neighbouring rows straddle a boundary: AN is not reserved but AP is, U5 is not but U8 is. A
  // shifted bound in HasReservedPrefix would therefore fail a row.
  const Case kCases[] = {
      {"AA", false}, {"AH", false}, {"1A", false}, {"AN", false}, {"AP", true}, {"AZ", true},
      {"A5", true},  {"A0", true},  {"90", true},  {"9A", false}, {"B0", true}, {"BR", false},
      {"UG", true},  {"UH", false}, {"U1", true},  {"U5", false}, {"U8", true}, {"U0", true},
      {"ZW", true},  {"ZX", false}, {"6X", true},  {"6W", false}, {"83", true}, {"82", false},
      {"T2", true},  {"T1", false}, {"GA", true},  {"FK", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.prefix);
    // The two leading characters go in as UTF-16 codes; ASCII letters and digits convert
    // unchanged.
    EXPECT_EQ(VinPostprocessor::HasReservedPrefix(static_cast<uint16_t>(c.prefix[0]),
                                                  static_cast<uint16_t>(c.prefix[1])),
              c.reserved);
  }
}

TEST(VinPostprocessor, Cases) {
  struct Case {
    const char* name;
    OcrString input;
    const char* expected;
    bool accepted;
  };
  // Sixteen and eighteen characters are refused, as are a reserved prefix and a letter in the last
  // place. In "tail chosen lower" the last cell leads with 'Z' at 0.6, but a digit is needed
  // there, so '2' at 0.4 is read.
  const Case kCases[] = {
      {"valid", Text("1HGCM82633A004352"), "1HGCM82633A004352", true},
      {"reserved prefix", Text("APGCM82633A004352"), "APGCM82633A004352", false},
      {"letter in the tail", Text("1HGCM82633A00435A"), "1HGCM82633A00435A", false},
      {"16 characters", Text("1HGCM82633A00435"), "1HGCM82633A00435", false},
      {"18 characters", Text("1HGCM82633A0043521"), "1HGCM82633A0043521", false},
      // Look-alikes merge: O and Q read zero, I reads one.
      {"look-alikes", Text("IHGCM82633AOQ4352"), "1HGCM82633A004352", true},
      {"tail chosen lower", TextWith("1HGCM82633A004352", 16, {{'Z', 0.6}, {'2', 0.4}}),
       "1HGCM82633A004352", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto vin = Vin();
    OcrString text = c.input;
    const ConfidenceInfo info = Apply(*vin, text);
    EXPECT_EQ(Best(text), c.expected);
    EXPECT_EQ(Last(info), c.accepted ? Accepted("vin", 0.5) : Rejected("vin"));
  }
}

TEST(VinPostprocessor, MergeKeepsTheLookAlikesApart) {
  // Depth 0 examines nothing, so the merged text is what remains.
  OcrString text = TextWith("1HGCM82633A004352", 0, {{'O', 0.6}, {'Q', 0.1}});
  // Cell 1 gets a nonzero rectangle, which the loop below expects to find zeroed afterwards.
  text.cells[1] = zv_test::Cell({{'A', 0.5}, {'I', 0.3}, {'1', 0.2}}, vl::rect2<int>(1, 1, 1, 1));
  EXPECT_EQ(Last(Apply(*Vin(0), text)), Rejected("vin"));
  // 'O' and 'Q' both read as zero, so they fold into one '0' of 0.6 + 0.1. A '1' is added at 0.0
  // because the cell had none.
  EXPECT_EQ(Pairs(text.cells[0]), (std::vector<Pair>{{'0', 0.6 + 0.1}, {'1', 0.0}}));
  // A retained variant stays before an equal merged one.
  EXPECT_EQ(Pairs(text.cells[1]), (std::vector<Pair>{{'A', 0.5}, {'1', 0.3 + 0.2}, {'0', 0.0}}));
  // A cell with no look-alikes still gains zero-weight '0' and '1' variants after its own.
  EXPECT_EQ(Pairs(text.cells[2]), (std::vector<Pair>{{'G', 1.0}, {'0', 0.0}, {'1', 0.0}}));
  // Every rectangle is reset, even though the text was refused.
  for (const vl::ocr::OcrCell& cell : text.cells) EXPECT_EQ(cell.rect, vl::rect2<int>(0, 0, 0, 0));

  // A lower reading is weighed as chosen.
  OcrString tail = TextWith("1HGCM82633A004352", 16, {{'Z', 0.6}, {'2', 0.4}});
  Apply(*Vin(), tail);
  // After the rewrite, the merge's added '0' and '1' stay at 0.0 behind 'Z' at 0.12 and '2' at
  // 0.88.
  EXPECT_EQ(Pairs(tail.cells[16]),
            (std::vector<Pair>{{'Z', 0.6 * kKeep}, {'2', 0.4 * kKeep + 0.8}, {'0', 0.0}, {'1', 0.0}}));
}

// ------------------------------------------------------------- snils_number

std::unique_ptr<vl::ocr::Postprocessor> Snils(int depth = 100) {
  return Make("snils_number",
              R"({"substitution_weight": 0.8, "wrdgen_depth": )" + std::to_string(depth) + "}");
}

// Nine digits whose weighted sum (weights 9 down to 1) is s.
std::string NineDigitsOfSum(int s) {
  // Greedy from weight 9 down, each digit capped at 9. For s = 102: 102 / 9 = 11, capped to 9,
  // leaving 21; 21 / 8 gives 2, leaving 5; weights 7 and 6 give 0; weight 5 gives 1, leaving 0;
  // the result is "920010000". The largest reachable sum is 9 * 45 = 405.
  std::string digits;
  for (int weight = 9; weight >= 1; --weight) {
    const int d = std::min(9, s / weight);
    digits += static_cast<char>('0' + d);
    s -= d * weight;
  }
  return digits;
}

TEST(SnilsNumberPostprocessor, ControlNumber) {
  struct Case {
    int sum, control;
  };
  // Every row agrees with taking the sum modulo 101 and writing 100 as 0. For example, 201 leaves
  // 100 and gives 0, 202 gives 0, 203 gives 1, and 99 stays 99.
  const Case kCases[] = {{0, 0},   {99, 99}, {100, 0}, {101, 0},
                         {102, 1}, {201, 0}, {202, 0}, {203, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sum);
    EXPECT_EQ(SnilsNumberPostprocessor::ControlNumber(c.sum), c.control);
    // And through the whole post-processor: the control digits pass, the
    // next value fails.
    const std::string nine = NineDigitsOfSum(c.sum);
    // The wrong value is the next one modulo 100, so for control 99 it is 00, which is still two
    // digits.
    for (int control : {c.control, (c.control + 1) % 100}) {
      char tail[3];
      // With "%02d" and a three-byte buffer, the tail is exactly two digits plus the terminating
      // NUL.
      std::snprintf(tail, sizeof(tail), "%02d", control);
      OcrString text = Text(nine + tail);
      const ConfidenceInfo info = Apply(*Snils(), text);
      // A passing control leaves value 1.0 in the verdict, a failing one 0.0.
      EXPECT_EQ(info.GetLastEntry().value, control == c.control ? 1.0 : 0.0) << tail;
    }
  }
}

TEST(SnilsNumberPostprocessor, Cases) {
  struct Case {
    const char* name;
    OcrString input;
    const char* expected;
    bool accepted;
  };
  // In "printed", 1*9 + 1*8 + 2*7 + 2*6 + 3*5 + 3*4 + 4*3 + 4*2 + 5*1 = 95, which is below 100, so
  // 95 is the control. "last eleven of more" ignores the leading 9 of "No 9". "control fails" and
  // "depth 0" are still formatted, though refused.
  const Case kCases[] = {
      {"printed", Text("112-233-445 95"), "112-233-445 95", true},
      {"plain", Text("11223344595"), "112-233-445 95", true},
      {"last eleven of more", Text("No 9 112-233-445 95"), "112-233-445 95", true},
      {"control fails", Text("112-233-445 96"), "112-233-445 96", false},
      {"depth 0", Text("11223344595"), "112-233-445 95", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrString text = c.input;
    // Only the case named "depth 0" gets a search depth of 0.
    const ConfidenceInfo info = Apply(*Snils(std::string(c.name) == "depth 0" ? 0 : 100), text);
    EXPECT_EQ(Best(text), c.expected);
    EXPECT_EQ(Last(info), c.accepted ? Accepted("snils_number", 0.5) : Rejected("snils_number"));
    // Whatever the verdict, eleven digits come out as 14 cells, with a certain hyphen at index 3,
    // a certain space at 11, and the attributes cleared.
    ASSERT_EQ(text.cells.size(), 14u);
    EXPECT_EQ(Pairs(text.cells[3]), (std::vector<Pair>{{'-', 1.0}}));
    EXPECT_EQ(Pairs(text.cells[11]), (std::vector<Pair>{{' ', 1.0}}));
    EXPECT_EQ(text.attributes, 0u);
  }
}

TEST(SnilsNumberPostprocessor, FewerDigitsLeaveTheTextAsGiven) {
  // Ten digits, one short, with cell 0 stored worst first.
  OcrString text = TextWith("112-233-445 9", 0, {{'7', 0.4}, {'1', 0.6}});  // unsorted
  text.attributes = OcrString::accepted;
  const OcrString before = text;
  // Refused, and unlike the eleven-digit cases, the cells, their order and the accepted flag all
  // survive.
  EXPECT_EQ(Last(Apply(*Snils(), text)), Rejected("snils_number"));
  ExpectSameCells(text, before);
  EXPECT_EQ(text.attributes, OcrString::accepted);
}

TEST(SnilsNumberPostprocessor, ChosenVariantComesFirstAfterTheRewrite) {
  // Reading '7' at cell 0 would raise the weighted sum by 6 * 9 = 54 to 149, whose control is 48
  // rather than 95, so the search must take the lower '1'.
  OcrString text = TextWith("11223344595", 0, {{'7', 0.6}, {'1', 0.4}});
  Apply(*Snils(), text);
  EXPECT_EQ(Best(text), "112-233-445 95");
  // '1' becomes 0.4 * 0.2 + 0.8 = 0.88 and moves ahead of '7' at 0.6 * 0.2 = 0.12.
  EXPECT_EQ(Pairs(text.cells[0]), (std::vector<Pair>{{'1', 0.4 * kKeep + 0.8}, {'7', 0.6 * kKeep}}));
}

// ------------------------------------------------------------- mykad_number

std::unique_ptr<vl::ocr::Postprocessor> MyKad(int depth = 100) {
  // The keys are written depth first; the configuration test shows mykad_number also reads them in
  // that order.
  return Make("mykad_number",
              R"({"wrdgen_depth": )" + std::to_string(depth) + R"(, "substitution_weight": 0.8})");
}

TEST(MyKadNumberPostprocessor, PlaceOfBirthCodes) {
  // All 100 two-digit codes are checked against the set written out here, so any code outside it
  // must be refused.
  for (int code = 0; code < 100; ++code) {
    const bool known = (code >= 1 && code <= 16) || code == 18 || (code >= 60 && code <= 68) ||
                       code == 71 || code == 72 || (code >= 74 && code <= 80) ||
                       (code >= 82 && code <= 94) || code == 98 || code == 99;
    EXPECT_EQ(MyKadNumberPostprocessor::IsPlaceOfBirthCode(code), known) << code;
  }
}

TEST(MyKadNumberPostprocessor, Cases) {
  struct Case {
    const char* name;
    OcrString input;
    int depth;
    const char* expected;
    bool accepted;
  };
  // The layout is six date digits, a hyphen, two place digits, a hyphen and four digits: 14 cells.
  // Day 29 of February passes even in year 01, while day 30 of February, 31 of April and month 13
  // are refused. Spaces in place of hyphens are refused too.
  const Case kCases[] = {
      {"29 February, any year", Text("010229-14-5678"), 100, "010229-14-5678", true},
      {"30 February", Text("900230-14-5678"), 100, "900230-14-5678", false},
      {"31 April", Text("900431-14-5678"), 100, "900431-14-5678", false},
      {"month 13", Text("901301-14-5678"), 100, "901301-14-5678", false},
      {"place 17", Text("900101-17-5678"), 100, "900101-17-5678", false},
      {"place 18", Text("900101-18-5678"), 100, "900101-18-5678", true},
      {"place 60", Text("900101-60-5678"), 100, "900101-60-5678", true},
      {"place 00", Text("900101-00-5678"), 100, "900101-00-5678", false},
      {"no hyphens", Text("900101 14 5678"), 100, "900101 14 5678", false},
      {"13 cells", Text("900101-14-567"), 100, "900101-14-567", false},
      {"15 cells", Text("900101-14-56789"), 100, "900101-14-56789", false},
      {"depth 0", Text("900101-14-5678"), 0, "900101-14-5678", false},
      // '/' in a year place and ':' as the day's second digit (which would
      // make day 10) are no digits.
      {"slash in the year", TextWith("900101-14-5678", 0, {{'/', 0.9}, {'9', 0.1}}), 100,
       "900101-14-5678", true},
      {"colon in the day", TextWith("900101-14-5678", 5, {{':', 0.9}, {'1', 0.1}}), 100,
       "900101-14-5678", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrString text = c.input;
    const OcrString before = text;
    const ConfidenceInfo info = Apply(*MyKad(c.depth), text);
    EXPECT_EQ(Best(text), c.expected);
    EXPECT_EQ(Last(info), c.accepted ? Accepted("mykad_number", 0.5) : Rejected("mykad_number"));
    // A refused text keeps every cell exactly, weights and rectangles included.
    if (!c.accepted) ExpectSameCells(text, before);
  }
}

TEST(MyKadNumberPostprocessor, RewritesTheFirstTenCellsAsStored) {
  OcrString text = Text("900101-14-5678");
  // Stored worst first: the search reads '0' as the best, and its index in
  // the sorted order lands on the '5' of the stored cell.
  text.cells[1] = zv_test::Cell({{'5', 0.3}, {'0', 0.7}});
  // The last cell carries a competing 'B' and a nonzero rectangle, both of which must survive the
  // run.
  text.cells[13] = zv_test::Cell({{'8', 0.5}, {'B', 0.5}}, vl::rect2<int>(5, 6, 7, 8));
  const OcrString before = text;
  Apply(*MyKad(), text);
  ASSERT_EQ(text.cells.size(), 14u);
  // With weight 0.8, the stored '5' becomes 0.3 * 0.2 + 0.8 = 0.86 and the '0' falls to 0.7 * 0.2
  // = 0.14.
  EXPECT_EQ(Pairs(text.cells[1]), (std::vector<Pair>{{'5', 0.3 * kKeep + 0.8}, {'0', 0.7 * kKeep}}));
  // Rewritten cells such as cell 0 lose their rectangles.
  EXPECT_EQ(text.cells[0].rect, vl::rect2<int>(0, 0, 0, 0));
  // The last four cells are never changed.
  for (size_t i = 10; i < 14; ++i) {
    EXPECT_EQ(text.cells[i].rect, before.cells[i].rect);
    EXPECT_EQ(Pairs(text.cells[i]), Pairs(before.cells[i]));
  }
}

// ----------------------------------------------------------- configuration

TEST(NumberPostprocessors, SettingsAreReadInOrder) {
  struct Case {
    const char* type;
    const char* settings;
    const char* error;
  };
  // Each pair shows which key is read first. vin and snils_number read substitution_weight before
  // wrdgen_depth, while mykad_number does the reverse. When both keys have the wrong type, the
  // message names the type expected by the one read first.
  const Case kCases[] = {
      {"vin", R"({"wrdgen_depth": 1})", "node not a double"},
      {"vin", R"({"substitution_weight": 1})", "node not an int"},
      {"snils_number", R"({"wrdgen_depth": "x", "substitution_weight": "x"})",
       "node not a double"},
      {"snils_number", R"({"substitution_weight": 1})", "node not an int"},
      {"mykad_number", R"({"wrdgen_depth": "x", "substitution_weight": "x"})", "node not an int"},
      {"mykad_number", R"({"wrdgen_depth": 1})", "node not a double"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.settings);
    // Make alone must throw, with nothing run on a text.
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Make(c.type, c.settings); }), c.error);
  }
}

}  // namespace
