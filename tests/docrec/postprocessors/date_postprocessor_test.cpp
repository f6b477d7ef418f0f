/*
 * Tests the date helpers and the date post-processor. ParseDate, IsValidDate,
 * IsDateCandidateAcceptable and SearchCandidate are checked directly. The post-processor is
 * checked in two forms: the string form corrects one OcrString and appends a verdict to its
 * ConfidenceInfo; the collection form compares a checked field against reference fields using
 * comparators. FixedToday pins "today" so the "CURRENT" bounds give fixed results. Helpers from
 * field_test_support build texts and read best readings and verdicts.
 */
#include "docrec/postprocessors/date_postprocessor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "field_test_support.h"

namespace {

using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using zorvek_internal::DayMonthYear;
using zorvek_internal::IsValidDate;
using zorvek_internal::ParseDate;
using zv_test::Accepted;
using zv_test::Best;
using zv_test::ErrorOf;
using zv_test::FixedToday;
using zv_test::Last;
using zv_test::Make;
using zv_test::Pairs;
using zv_test::Rejected;
using zv_test::Text;
using zv_test::TextWith;

using Pair = std::pair<uint16_t, double>;

// True only when day, month and year all match; a failed parse is expected as 0, 0, 0.
bool Same(const DayMonthYear& a, int day, int month, int year) {
  return a.day == day && a.month == month && a.year == year;
}

TEST(DateHelpers, ParseDateReadsTenBytesWithDigitsInPlace) {
  // Today is pinned to 15.06.2024, which is what "CURRENT" parses to.
  FixedToday today(15, 6, 2024);
  struct Case {
    const char* text;
    int day, month, year;
  };
  // A date parses only when it is exactly ten bytes with digits at places 0, 1, 3, 4 and 6 to 9.
  // Only upper-case "CURRENT" is special; any other input yields all zeros.
  const Case kCases[] = {
      {"12.03.1985", 12, 3, 1985},
      {"12x03y1985", 12, 3, 1985},  // the separator places are not looked at
      {"CURRENT", 15, 6, 2024},
      {"1.1.2000", 0, 0, 0},     // not ten bytes
      {"12.03.19850", 0, 0, 0},  // not ten bytes
      {"1/.03.1985", 0, 0, 0},   // '/' is no digit, not -1
      {"12.0:.1985", 0, 0, 0},   // ':' is no digit, not 10
      {"current", 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(Same(ParseDate(c.text), c.day, c.month, c.year));
  }
}

TEST(DateHelpers, IsValidDateFollowsTheGregorianCalendar) {
  struct Case {
    int day, month, year;
    bool valid;
  };
  // 1900 is divisible by 100 but not 400, so it has no 29 February; 2000 is divisible by 400, so
  // it does. Year 1 is accepted, and out-of-range day or month values are rejected.
  const Case kCases[] = {
      {29, 2, 1900, false}, {29, 2, 2000, true}, {29, 2, 2004, true}, {29, 2, 2023, false},
      {28, 2, 1900, true},  {31, 4, 2020, false}, {30, 4, 2020, true}, {31, 12, 1, true},
      {0, 1, 2000, false},  {1, 0, 2000, false},  {1, 13, 2000, false}, {32, 1, 2000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." +
                 std::to_string(c.year));
    EXPECT_EQ(IsValidDate(DayMonthYear{c.day, c.month, c.year}), c.valid);
  }
}

TEST(DateHelpers, CandidateFilterNeedsEightDigitsOfAValidDate) {
  // Each char is widened to a uint16_t code. A null context applies no date bounds.
  auto accepts = [](const std::string& s, void* context = nullptr) {
    std::vector<uint16_t> codes(s.begin(), s.end());
    return zorvek_internal::IsDateCandidateAcceptable(codes.data(), static_cast<int>(codes.size()),
                                                      context);
  };
  EXPECT_TRUE(accepts("29022000"));
  EXPECT_FALSE(accepts("29021900"));
  EXPECT_FALSE(accepts("2902200"));
  EXPECT_FALSE(accepts("290220000"));
  EXPECT_FALSE(accepts("0:022000"));  // ':' read as 10 would make day 10
  // With the post-processor as context its bounds apply.
  zv_test::Json settings(R"({"min_date": "01.01.2000", "max_date": "31.12.2000"})");
  zorvek_internal::DatePostprocessor bounded(settings.Root());
  EXPECT_TRUE(accepts("01012000", &bounded));
  EXPECT_TRUE(accepts("31122000", &bounded));
  EXPECT_FALSE(accepts("31121999", &bounded));
  EXPECT_FALSE(accepts("01012001", &bounded));
}

TEST(DatePostprocessor, ExtractsDigitsInDayMonthYearOrder) {
  // The digits are taken from the places the pattern gives for DD, MM and YYYY. So "1985/12-03"
  // becomes "12031985".
  zv_test::Json settings(R"({"input_pattern": "YYYY/DD-MM"})");
  zorvek_internal::DatePostprocessor date(settings.Root());
  OcrString text = Text("1985/12-03");
  text.attributes = OcrString::accepted | 4;
  const OcrString digits = date.ExtractDateDigits(text);
  EXPECT_EQ(Best(digits), "12031985");
  // The accepted bit survives, while the extra attribute bit 4 is dropped. flags is reset to one
  // zero per digit.
  EXPECT_EQ(digits.attributes, OcrString::accepted);
  EXPECT_EQ(digits.flags, std::vector<uint8_t>(8, 0));

  // A cell without variants empties the result, wherever it stands.
  OcrString holed = Text("1985/12-03");
  // Cell 4 is the '/' separator. Even a separator cell with no variants empties the result.
  holed.cells[4].variants.clear();
  EXPECT_TRUE(date.ExtractDateDigits(holed).cells.empty());
}

struct StringCase {
  const char* name;
  const char* settings;
  OcrString input;
  const char* expected;  // best reading afterwards
  bool accepted;         // verdict 1.0 (else 0.0)
};

TEST(DatePostprocessor, StringFormCases) {
  FixedToday today(15, 6, 2024);
  // Accepted output is always written as DD.MM.YYYY. A wrong digit count, or a pattern without DD,
  // empties the text. An invalid or out-of-bounds date keeps its text but is rejected. The "short
  // bound" case passes because a bound that is not ten bytes parses as 0.0.0, which bounds
  // nothing.
  const StringCase kCases[] = {
      {"slashes", R"({"input_pattern": "DD/MM/YYYY"})", Text("12/03/1985"), "12.03.1985", true},
      {"year first", R"({"input_pattern": "YYYY-MM-DD"})", Text("1985-03-12"), "12.03.1985",
       true},
      {"no separators", "{}", Text("12031985"), "12.03.1985", true},
      {"seven digits emptied", "{}", Text("1.03.1985"), "", false},
      {"nine digits emptied", "{}", Text("112.03.1985"), "", false},
      {"no DD in the pattern", R"({"input_pattern": "MM.YYYY"})", Text("03.1985"), "", false},
      {"1900 is no leap year", "{}", Text("29.02.1900"), "29.02.1900", false},
      {"2000 is a leap year", "{}", Text("29.02.2000"), "29.02.2000", true},
      {"depth 0 examines nothing", R"({"wrdgen_depth": 0})", Text("12.03.1985"), "12.03.1985",
       false},
      {"max CURRENT takes today", R"({"max_date": "CURRENT"})", Text("15.06.2024"), "15.06.2024",
       true},
      {"max CURRENT refuses tomorrow", R"({"max_date": "CURRENT"})", Text("16.06.2024"),
       "16.06.2024", false},
      {"min CURRENT takes today", R"({"min_date": "CURRENT"})", Text("15.06.2024"), "15.06.2024",
       true},
      {"min CURRENT refuses yesterday", R"({"min_date": "CURRENT"})", Text("14.06.2024"),
       "14.06.2024", false},
      {"a short bound bounds nothing", R"({"min_date": "1.1.2000"})", Text("01.01.1950"),
       "01.01.1950", true},
      {"default bounds are wide", "{}", Text("01.01.0001"), "01.01.0001", true},
  };
  for (const StringCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto date = Make("date", c.settings);
    OcrString text = c.input;
    // Each input starts accepted, so the checks below can tell whether the post-processor rewrote
    // the string or left it alone.
    text.attributes = OcrString::accepted;
    ConfidenceInfo info;
    date->Postprocess(text, info);
    EXPECT_EQ(Best(text), c.expected);
    EXPECT_EQ(Last(info), c.accepted ? Accepted("date") : Rejected("date"));
    // The fresh info holds one entry, and the post-processor appends exactly one verdict.
    EXPECT_EQ(info.GetSize(), 2u);
    // Three outcomes are told apart. An accepted string is rewritten into ten cells with
    // attributes cleared. An emptied string also has attributes 0. A rejected string that keeps
    // its cells is untouched, keeping the accepted bit and the (1, 2, 3, 4) rect that Text gives.
    if (c.accepted) {
      EXPECT_EQ(text.attributes, 0u);
      EXPECT_EQ(text.flags, std::vector<uint8_t>(10, 0));
    } else if (text.cells.empty()) {
      EXPECT_EQ(text.attributes, 0u);
    } else {
      EXPECT_EQ(text.attributes, OcrString::accepted);  // left as given
      EXPECT_EQ(text.cells[0].rect, vl::rect2<int>(1, 2, 3, 4));
    }
  }
}

TEST(DatePostprocessor, ChoosesALowerVariantAndWeighsItExactly) {
  // 31.04 is no date; the day's second digit also reads '0'.
  OcrString text = TextWith("31.04.2020", 1, {{'1', 0.9}, {'0', 0.1}});
  // The info starts with one entry of confidence 0.75, and the accepted verdict carries that 0.75
  // on.
  ConfidenceInfo info(vl::ocr::ConfidenceEntry("", "", 1.0, 0.75));
  Make("date", R"({"substitution_weight": 0.8})")->Postprocess(text, info);
  EXPECT_EQ(Best(text), "30.04.2020");
  EXPECT_EQ(Last(info), Accepted("date", 0.75));
  ASSERT_EQ(text.cells.size(), 10u);
  // Not re-sorted: the chosen '0' stays second.
  EXPECT_EQ(Pairs(text.cells[1]),
            (std::vector<Pair>{{'1', 0.9 * (1.0 - 0.8)}, {'0', 0.1 * (1.0 - 0.8) + 0.8}}));
  EXPECT_EQ(Pairs(text.cells[0]), (std::vector<Pair>{{'3', 1.0 * (1.0 - 0.8) + 0.8}}));
  EXPECT_EQ(Pairs(text.cells[2]), (std::vector<Pair>{{'.', 1.0}}));
  // Every rewritten cell has its rect zeroed and every prefinal set to 0.0.
  for (const vl::ocr::OcrCell& cell : text.cells) {
    EXPECT_EQ(cell.rect, vl::rect2<int>(0, 0, 0, 0));
    for (const vl::ocr::OcrCellVariant& v : cell.variants) EXPECT_EQ(v.prefinal, 0.0);
  }

  // Within depth 1 only the best reading is examined.
  OcrString shallow = TextWith("31.04.2020", 1, {{'1', 0.9}, {'0', 0.1}});
  ConfidenceInfo shallow_info;
  Make("date", R"({"wrdgen_depth": 1})")->Postprocess(shallow, shallow_info);
  EXPECT_EQ(Best(shallow), "31.04.2020");
  EXPECT_EQ(Last(shallow_info), Rejected("date"));
}

TEST(DatePostprocessor, ConfigurationDefaultsAndErrors) {
  // Without "settings" every default holds: wide bounds, DD.MM.YYYY.
  zv_test::Json bare(R"({"type": "date"})");
  auto date = vl::ocr::CreatePostprocessor(bare.Root(), zv_test::Files({}));
  OcrString text = Text("31.12.9999");
  date->Postprocess(text);
  EXPECT_EQ(Best(text), "31.12.9999");

  struct Case {
    const char* settings;
    const char* error;
  };
  // Each malformed setting must throw std::invalid_argument with this exact text. A postprocessing
  // group needs check_field_alias and a reference_fields list, and each reference needs an alias
  // and a known comparator. The comparators accepted in the later tests are >, <, ==, !=, <= and
  // >=.
  const Case kCases[] = {
      {R"({"input_pattern": "DD.MM.YY"})",
       "Date format DD.MM.YY: patterns without YYYY currently are not supported"},
      {R"({"postprocessing_group": {"check_field_alias": "a",
           "reference_fields": [{"alias": "b", "comparator": "=<"}]}})",
       "Unknown comparator: =<"},
      {R"({"postprocessing_group": {"reference_fields": []}})", "node not a string"},
      {R"({"postprocessing_group": {"check_field_alias": "a"}})", "scalar nodes has no length"},
      {R"({"postprocessing_group": {"check_field_alias": "a",
           "reference_fields": [{"comparator": "<"}]}})",
       "node not a string"},
      {R"({"wrdgen_depth": 1.5})", "node not an int"},
      {R"({"min_date": 1})", "node not a string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Make("date", c.settings); }), c.error);
  }
}

// Each named text gets a fresh ConfidenceInfo, which holds one entry.
OcrFieldCollection Fields(const std::vector<std::pair<std::string, OcrString>>& named) {
  OcrFieldCollection fields;
  for (const auto& n : named) fields.GetField(n.first) = OcrField(n.second, ConfidenceInfo());
  return fields;
}

// Builds a group that checks "expiry" against one reference (default "issue") with the given
// comparator. The two flags choose whether the checked field and the reference are first run
// through the string form.
std::string Group(const std::string& comparator, bool postprocess_check = false,
                  bool postprocess_reference = false, const std::string& reference = "issue") {
  return std::string(R"({"postprocessing_group": {"check_field_alias": "expiry",)") +
         R"("postprocess_check_field": )" + (postprocess_check ? "true" : "false") +
         R"(, "reference_fields": [{"alias": ")" + reference + R"(", "comparator": ")" +
         comparator + R"(", "postprocess": )" + (postprocess_reference ? "true" : "false") +
         "}]}}";
}

TEST(DatePostprocessor, CollectionFormComparesWithReferences) {
  struct Case {
    const char* comparator;
    const char* expiry;
    bool passes;
  };
  // Each case reads as expiry <comparator> issue, with issue fixed at 01.02.2000. For example,
  // 02.01.2000 > 01.02.2000 is false because January precedes February, whatever the day.
  const Case kCases[] = {
      {">", "01.02.2010", true},   {"<", "01.02.2010", false},  {"==", "01.02.2010", false},
      {"!=", "01.02.2010", true},  {"<=", "01.02.2010", false}, {">=", "01.02.2010", true},
      {"==", "01.02.2000", true},  {"<=", "01.02.2000", true},  {"<", "01.02.2000", false},
      {">", "02.01.2000", false},  // the month outweighs the day
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.comparator) + " " + c.expiry);
    OcrFieldCollection fields = Fields({{"expiry", Text(c.expiry)}, {"issue", Text("01.02.2000")}});
    fields.GetField("expiry").text.attributes = OcrString::accepted;
    // A passing check keeps the field accepted, and its verdict carries this 0.6 on; a failing
    // check rejects it.
    fields.GetField("expiry").info = ConfidenceInfo(vl::ocr::ConfidenceEntry("", "", 1.0, 0.6));
    Make("date", Group(c.comparator))->Postprocess(fields);
    const OcrField& expiry = fields.GetField("expiry");
    EXPECT_EQ(Best(expiry.text), c.expiry);
    EXPECT_EQ(zv_test::IsAccepted(expiry.text), c.passes);
    EXPECT_EQ(Last(expiry.info), c.passes ? Accepted("date", 0.6) : Rejected("date"));
    EXPECT_EQ(fields.GetField("issue").info.GetSize(), 1u);  // not post-processed
  }
}

TEST(DatePostprocessor, CollectionFormEdges) {
  // An absent reference is inserted empty and rejects nothing; the check
  // keeps the acceptance it had, unset here.
  {
    OcrFieldCollection fields = Fields({{"expiry", Text("01.02.2010")}});
    Make("date", Group("<"))->Postprocess(fields);
    EXPECT_TRUE(fields.HasField("issue"));
    EXPECT_TRUE(fields.GetField("issue").text.cells.empty());
    EXPECT_FALSE(zv_test::IsAccepted(fields.GetField("expiry").text));
    EXPECT_EQ(Last(fields.GetField("expiry").info), Accepted("date"));
  }
  // An invalid checked date rejects, and references are still processed.
  {
    OcrFieldCollection fields =
        Fields({{"expiry", Text("31.02.2010")}, {"issue", Text("01022000")}});
    fields.GetField("expiry").text.attributes = OcrString::accepted;
    Make("date", Group(">", false, true))->Postprocess(fields);
    EXPECT_FALSE(zv_test::IsAccepted(fields.GetField("expiry").text));
    EXPECT_EQ(Last(fields.GetField("expiry").info), Rejected("date"));
    EXPECT_EQ(Best(fields.GetField("issue").text), "01.02.2000");
    EXPECT_EQ(Last(fields.GetField("issue").info), Accepted("date"));
  }
  // A reference that holds no valid date is not compared.
  {
    OcrFieldCollection fields = Fields({{"expiry", Text("01.02.2010")}, {"issue", Text("x")}});
    fields.GetField("expiry").text.attributes = OcrString::accepted;
    Make("date", Group("<"))->Postprocess(fields);
    EXPECT_TRUE(zv_test::IsAccepted(fields.GetField("expiry").text));
  }
  // A reference post-processed into a valid date is then compared.
  {
    OcrFieldCollection fields =
        Fields({{"expiry", Text("01.02.2010")}, {"issue", Text("0102 2011")}});
    fields.GetField("expiry").text.attributes = OcrString::accepted;
    Make("date", Group(">", false, true))->Postprocess(fields);
    EXPECT_FALSE(zv_test::IsAccepted(fields.GetField("expiry").text));
    EXPECT_EQ(Last(fields.GetField("expiry").info), Rejected("date"));
  }
}

TEST(DatePostprocessor, CheckedFieldKeepsItsAcceptanceThroughTheStringForm) {
  struct Case {
    const char* name;
    const char* expiry;
    bool accepted_before;
    bool accepted_after;
    double value;
  };
  // postprocess_check runs the checked field through the string form before the comparison. Its
  // info then holds the starting entry, the string-form verdict and the check verdict; the
  // comparison itself always passes here, since 2010 is after 2000.
  const Case kCases[] = {
      // The rewrite clears the bit; an accepted correction keeps the
      // verdict the field had.
      {"accepted stays accepted", "01022010", true, true, 1.0},
      {"unaccepted stays unaccepted", "01022010", false, false, 1.0},
      // No valid candidate: the text stays and fails the check.
      {"rejected correction", "31022010", true, false, 0.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrFieldCollection fields = Fields({{"expiry", Text(c.expiry)}, {"issue", Text("01.02.2000")}});
    if (c.accepted_before) fields.GetField("expiry").text.attributes = OcrString::accepted;
    Make("date", Group(">", true))->Postprocess(fields);
    const OcrField& expiry = fields.GetField("expiry");
    EXPECT_EQ(zv_test::IsAccepted(expiry.text), c.accepted_after);
    ASSERT_EQ(expiry.info.GetSize(), 3u);  // the string form's verdict, then the check's
    EXPECT_EQ(expiry.info.GetEntry(1).value, c.value);
    EXPECT_EQ(expiry.info.GetLastEntry().value, c.value);
  }
}

TEST(DatePostprocessor, GeneratorFailureIsReported) {
  // Every class runs the generator through the family's search; a row it
  // refuses (no cells) reaches its error text.
  auto accept = [](const uint16_t*, int, void*) { return true; };
  // An empty string with depth 5 makes the generator fail. Its code is put in the message, and the
  // optional prefix is placed in front of it.
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { zorvek_internal::SearchCandidate(OcrString(), accept, nullptr, 5); }),
            "Wrdgen error: [-1]");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              zorvek_internal::SearchCandidate(OcrString(), accept, nullptr, 5, "Where: ");
            }),
            "Where: Wrdgen error: [-1]");
}

}  // namespace
