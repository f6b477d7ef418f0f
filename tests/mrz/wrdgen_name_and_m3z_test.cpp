/*
 * Tests the name corrector and the M3Z optional-data corrector. The name corrector splits
 * filler-separated words into first_name or second_name fields. The M3Z corrector checks a series
 * digit, an issue date and a department code against one check digit, then writes optional_data2
 * and several display fields. Both are built through the factory with no list paths, and the M3Z
 * corrector is also built directly with an injected clock so the issue-year window can be tested.
 * Rejection appends zero entries and adds no derived fields.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "mrz/wrdgen_correctors.h"
#include "mrz_test_support.h"
#include "ocr/postprocessor.h"

namespace {

using mrz_test::Cell;
using mrz_test::ErrorOf;
using mrz_test::ExpectLastEntry;
using mrz_test::Field;
using mrz_test::Icao;
using mrz_test::Json;
using mrz_test::Line;
using mrz_test::Text;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;

// The factory gets a FilePath with no loader and an empty path, since none of these settings name
// a word list.
std::unique_ptr<Postprocessor> Make(const std::string& type, const std::string& settings) {
  Json json(R"({"type": ")" + type + R"(", "settings": )" + settings + "}");
  return vl::ocr::CreatePostprocessor(
      json.Root(), vl::utils::FilePath(std::shared_ptr<vl::utils::AbstractFileLoader>(), ""));
}

// is_monosyllabic must be a JSON boolean, so it is written as true or false.
std::unique_ptr<Postprocessor> Cnis(const std::string& field, bool monosyllabic) {
  return Make("wrdgen_name_cnis", R"({"data_field_name": ")" + field + R"(", "is_monosyllabic": )" +
                                      (monosyllabic ? "true" : "false") +
                                      R"(, "wrdgen_depth": 30, "substitution_weight": 0.5})");
}

TEST(WrdgenNameCnisPostprocessor, WordsAndFillers) {
  struct Case {
    const char* name;
    std::string text;
    bool monosyllabic;
    const char* display;  // null: rejected
    const char* plain;
  };
  // Accepted names have words split by exactly two fillers and only trailing fillers after them.
  // The display joins words with a space, and the plain form joins them with one filler. One-word
  // mode rejects any second word.
  const Case cases[] = {
      {"two words", "DUPONT<<JEAN<<<", false, "DUPONT JEAN", "DUPONT<JEAN"},
      {"two words, one-word mode", "DUPONT<<JEAN<<<", true, nullptr, nullptr},
      {"single filler", "DUPONT<JEAN<<<<", false, nullptr, nullptr},
      {"three fillers", "DUPONT<<<JEAN<<", false, nullptr, nullptr},
      {"leading filler", "<DUPONT<<JEAN<<", false, nullptr, nullptr},
      {"leading filler, one-word mode", "<DUPONT<<<<<<<<", true, nullptr, nullptr},
      {"digit", "DUP0NT<<JEAN<<<", false, nullptr, nullptr},
      {"one word and fillers", "DUPONT<<<<<<<<<", true, "DUPONT", "DUPONT"},
      {"letters only", "DUPONT", false, "DUPONT", "DUPONT"},
      {"three words", "LE<<GALL<<ANNE<", false, "LE GALL ANNE", "LE<GALL<ANNE"},
      {"only fillers", "<<<<", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrFieldCollection fields;
    // Correcting name fills first_name and formatted_first_name; last_name fills the second_name
    // pair.
    fields.GetField("name") = Field(Line(c.text));
    Cnis("name", c.monosyllabic)->Postprocess(fields);
    if (c.display == nullptr) {
      ExpectLastEntry(fields.GetField("name"), "wrdgen_name_cnis", 0.0, 0.0);
      EXPECT_FALSE(fields.HasField("first_name"));
      EXPECT_FALSE(fields.HasField("formatted_first_name"));
      continue;
    }
    // Line cells carry confidence 1, so the entry is 1.0 and 0.8, and first_name gets a history of
    // two entries.
    ExpectLastEntry(fields.GetField("name"), "wrdgen_name_cnis", 1.0, 0.8);
    EXPECT_EQ(Text(fields.GetField("formatted_first_name").GetOcrString()), c.display);
    EXPECT_EQ(Text(fields.GetField("first_name").GetOcrString()), c.plain);
    EXPECT_EQ(fields.GetField("first_name").GetConfidenceInfo().GetSize(), 2u);
  }
}

TEST(WrdgenNameCnisPostprocessor, SurnameCellsAndAlternatives) {
  // O read as 0 first: the digit is refused, the letter taken.
  OcrFieldCollection fields;
  OcrString text = Line("DUPONT<<JEAN");
  // The digit 0 is the best variant, but names refuse digits, so the second variant O makes
  // DUPONT.
  text.cells[3] = Cell({{'0', 0.6}, {'O', 0.4}});
  text.cells[6] = Cell({{'<', 0.9}, {'K', 0.1}}, vl::rect2<int>(1, 1, 1, 1));
  fields.GetField("last_name") = Field(text);
  Cnis("last_name", false)->Postprocess(fields);
  EXPECT_EQ(Text(fields.GetField("last_name").GetOcrString()), "DUPONT<<JEAN");
  // A last_name correction creates no first_name field.
  EXPECT_FALSE(fields.HasField("first_name"));
  const OcrString& display = fields.GetField("formatted_second_name").GetOcrString();
  const OcrString& plain = fields.GetField("second_name").GetOcrString();
  // DUPONT (6) + separator (1) + JEAN (4) = 11 cells in both forms.
  ASSERT_EQ(display.cells.size(), 11u);
  ASSERT_EQ(plain.cells.size(), 11u);
  // The separator: a fresh space in the display, the first filler itself in
  // the plain form (rewritten, so two variants).
  ASSERT_EQ(display.cells[6].variants.size(), 1u);
  EXPECT_EQ(display.cells[6].variants[0].code, ' ');
  EXPECT_EQ(display.cells[6].variants[0].confidence, 1.0);
  mrz_test::ExpectSameString(
      mrz_test::String({plain.cells[6]}),
      mrz_test::String({fields.GetField("last_name").GetOcrString().cells[6]}));
}

TEST(WrdgenNameCnisPostprocessor, Errors) {
  OcrFieldCollection fields;
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Cnis("name", false)->Postprocess(fields); }),
            "Missing field: name");
  fields.GetField("name") = Field(OcrString());
  // An empty name gets past the field lookup, and then the generator fails.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Cnis("name", false)->Postprocess(fields); }),
            "Failed to execute Wrdgen algorithm");

  // Another field name fails only once its field is corrected.
  fields.GetField("given") = Field(Line("JEAN<<"));
  // The field is corrected and given its entry before the field name is checked. The two-field
  // count shows nothing else was added.
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Cnis("given", false)->Postprocess(fields); }),
            "Wrong field: given. Should be 'name' or 'last_name'");
  ExpectLastEntry(fields.GetField("given"), "wrdgen_name_cnis", 1.0, 0.8);
  EXPECT_EQ(fields.GetFields().size(), 2u);

  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] {
              // An integer 0 is refused where a boolean is expected.
              Make("wrdgen_name_cnis", R"({"data_field_name": "name", "is_monosyllabic": 0})");
            }),
            "node not a boolean");
}

// ---- M3Z optional data -------------------------------------------------------

std::string M3zSettings(int delta) {
  return R"({"wrdgen_depth": 30, "substitution_weight": 0.5, "rare_substitution_weight": 0.1,
             "last_series_digit_field_name": "last_digit_of_series",
             "issue_date_field_name": "date_of_issue",
             "department_code_field_name": "department_code",
             "cd_field_name": "cd_optional_data2", "year_zero_delta": )" +
         std::to_string(delta) + "}";
}

// Builds the corrector directly so the year clock can be injected.
std::unique_ptr<Postprocessor> M3z(int delta, zorvekmrz::UtcYearClock clock) {
  Json json(M3zSettings(delta));
  return std::make_unique<zorvekmrz::WrdgenOptDataM3ZPostprocessor>(json.Root(), std::move(clock));
}

OcrFieldCollection M3zFields(const std::string& issue, const std::string& cd,
                             const std::string& series = "9") {
  OcrFieldCollection fields;
  // A nine-digit document number, which the display composition needs. Series 9 is the default
  // last digit.
  fields.GetField("document_number") = Field(Line("450123456"));
  fields.GetField("last_digit_of_series") = Field(Line(series));
  fields.GetField("date_of_issue") = Field(Line(issue));
  fields.GetField("department_code") = Field(Line("772001"));
  fields.GetField("cd_optional_data2") = Field(Line(cd));
  return fields;
}

// The check digit of a group, as a one-character string that can fill the check-digit field.
std::string Digit(const std::string& group) { return std::string(1, Icao(group)); }

TEST(WrdgenOptDataM3ZPostprocessor, ComposesTheDocumentsDisplayValues) {
  // Series 9 + issue 050315 + department 772001 make the group, whose check digit is 2.
  ASSERT_EQ(Icao("9050315772001"), '2');
  OcrFieldCollection fields = M3zFields("050315", "2");
  // An existing display field, used to show that its history is kept.
  fields.GetField("formatted_department_code") = Field(Line("old"), 0.5);
  Make("wrdgen_optdata_m3z", M3zSettings(0))->Postprocess(fields);

  for (const char* name :
       {"last_digit_of_series", "date_of_issue", "department_code", "cd_optional_data2"})
    ExpectLastEntry(fields.GetField(name), "wrdgen_optdata_m3z", 1.0, 0.8);
  // 450123456 with series 9 becomes "45 0" + "9" + " 123456": the third digit and the series digit
  // form the middle group.
  EXPECT_EQ(Text(fields.GetField("formatted_document_number").GetOcrString()), "45 09 123456");
  EXPECT_EQ(Text(fields.GetField("formatted_department_code").GetOcrString()), "772-001");
  // Series digit, issue date and department code are joined in that order.
  EXPECT_EQ(Text(fields.GetField("optional_data2").GetOcrString()), "9050315772001");
  EXPECT_EQ(Text(fields.GetField("formatted_optional_data2").GetOcrString()), "9050315772001");
  // Only the strings are replaced: an earlier history stays, a new field
  // has the fresh one.
  EXPECT_EQ(fields.GetField("formatted_department_code").GetConfidenceInfo().GetConfidence(), 0.5);
  EXPECT_EQ(fields.GetField("formatted_document_number").GetConfidenceInfo().GetSize(), 1u);
  EXPECT_EQ(fields.GetField("formatted_document_number").GetConfidenceInfo().GetConfidence(), 1.0);
  // The separators are fresh cells.
  const vl::ocr::OcrCell& hyphen =
      fields.GetField("formatted_department_code").GetOcrString().cells[3];
  ASSERT_EQ(hyphen.variants.size(), 1u);
  EXPECT_EQ(hyphen.variants[0].code, '-');
  EXPECT_EQ(hyphen.variants[0].confidence, 1.0);
}

TEST(WrdgenOptDataM3ZPostprocessor, IssueDatesAndCheckDigits) {
  struct Case {
    const char* name;
    std::string issue;
    std::string cd;
    int clock, delta;
    bool accepted;
  };
  // The issue year is placed in a window ending at clock + delta: 2026 + 80 = 2106 makes 00 become
  // 2100, which is not a leap year. 2150 - 60 = 2090 makes it 2000.
  const Case cases[] = {
      {"29 Feb 2000", "000229", Digit("9000229772001"), 2026, 0, true},
      // The window ends in 2106: 00 is 2100, no leap year.
      {"29 Feb 2100", "000229", Digit("9000229772001"), 2026, 80, false},
      {"window ending 2090", "000229", Digit("9000229772001"), 2150, -60, true},
      {"29 Feb 2023", "230229", Digit("9230229772001"), 2026, 0, false},
      {"29 Feb 1996", "960229", Digit("9960229772001"), 2026, 0, true},
      {"day 0", "050300", Digit("9050300772001"), 2026, 0, true},
      {"month 13", "051301", Digit("9051301772001"), 2026, 0, false},
      {"unknown month", "05<<01", Digit("905<<01772001"), 2026, 0, false},
      {"mixed pair", "0503<1", Digit("90503<1772001"), 2026, 0, false},
      {"filler check digit", "050315", "<", 2026, 0, false},
      {"wrong check digit", "050315", "3", 2026, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrFieldCollection fields = M3zFields(c.issue, c.cd);
    const int year = c.clock;
    M3z(c.delta, [year] { return year; })->Postprocess(fields);
    if (c.accepted) {
      ExpectLastEntry(fields.GetField("date_of_issue"), "wrdgen_optdata_m3z", 1.0, 0.8);
      EXPECT_TRUE(fields.HasField("formatted_optional_data2"));
    } else {
      // Rejection marks all four input fields with zero entries and creates neither derived field.
      for (const char* name :
           {"last_digit_of_series", "date_of_issue", "department_code", "cd_optional_data2"})
        ExpectLastEntry(fields.GetField(name), "wrdgen_optdata_m3z", 0.0, 0.0);
      EXPECT_FALSE(fields.HasField("optional_data2"));
      EXPECT_FALSE(fields.HasField("formatted_document_number"));
    }
  }
}

TEST(WrdgenOptDataM3ZPostprocessor, ReadsTheClockOncePerCall) {
  int year = 2026;
  int reads = 0;
  // The clock lambda captures year by reference, so changing it between calls moves the window.
  const std::unique_ptr<Postprocessor> corrector = M3z(0, [&] {
    ++reads;
    return year;
  });
  auto accepted = [&] {
    OcrFieldCollection fields = M3zFields("000229", Digit("9000229772001"));
    // Alternatives make the search try several candidates in one call.
    fields.GetField("department_code").GetOcrString().cells[0] = Cell({{'8', 0.6}, {'7', 0.4}});
    corrector->Postprocess(fields);
    return fields.GetField("date_of_issue").GetConfidenceInfo().GetConfidence() > 0.0;
  };
  EXPECT_TRUE(accepted());
  EXPECT_EQ(reads, 1);
  // With delta 0 the window ends at the clock year, so for 2101 to 2199 the two digits 00 mean
  // 2100, which is not a leap year.
  year = 2101;  // 00 is now 2100
  EXPECT_FALSE(accepted());
  EXPECT_EQ(reads, 2);
  year = 2199;  // and here 2100 too
  EXPECT_FALSE(accepted());
  year = 2400;  // 2400 leaps again
  EXPECT_TRUE(accepted());
}

TEST(WrdgenOptDataM3ZPostprocessor, SizesShortFieldsAndMissingOnes) {
  const std::unique_ptr<Postprocessor> corrector = Make("wrdgen_optdata_m3z", M3zSettings(0));
  EXPECT_EQ(corrector->Type(), "wrdgen_optdata_m3z");
  {
    // A two-cell series digit: only that field is marked, and the date and check-digit fields keep
    // their single entry.
    OcrFieldCollection fields = M3zFields("050315", "2", "09");
    corrector->Postprocess(fields);
    ExpectLastEntry(fields.GetField("last_digit_of_series"), "wrdgen_optdata_m3z", 0.0, 0.0);
    EXPECT_EQ(fields.GetField("date_of_issue").GetConfidenceInfo().GetSize(), 1u);
    EXPECT_EQ(fields.GetField("cd_optional_data2").GetConfidenceInfo().GetSize(), 1u);
    EXPECT_FALSE(fields.HasField("optional_data2"));
  }
  {
    // With the check digit also two cells, both wrong-size fields get zero entries.
    OcrFieldCollection fields = M3zFields("050315", "22", "09");
    corrector->Postprocess(fields);
    ExpectLastEntry(fields.GetField("last_digit_of_series"), "wrdgen_optdata_m3z", 0.0, 0.0);
    ExpectLastEntry(fields.GetField("cd_optional_data2"), "wrdgen_optdata_m3z", 0.0, 0.0);
  }
  {
    // A short document number is left as it is, not read past its end.
    OcrFieldCollection fields = M3zFields("050315", "2");
    // Eight digits are too few for the document-number display, yet the department display is
    // still written.
    fields.GetField("document_number") = Field(Line("45012345"));
    corrector->Postprocess(fields);
    EXPECT_FALSE(fields.HasField("formatted_document_number"));
    EXPECT_EQ(Text(fields.GetField("formatted_department_code").GetOcrString()), "772-001");
  }
  {
    // The department code read under another name: the fixed one is absent.
    Json json(R"({"wrdgen_depth": 30, "substitution_weight": 0.5,
                  "rare_substitution_weight": 0.1, "last_series_digit_field_name": "s",
                  "issue_date_field_name": "i", "department_code_field_name": "d",
                  "cd_field_name": "c", "year_zero_delta": 0})");
    // With custom names, department_code, formatted_department_code and document_number are not
    // created, but optional_data2 still is.
    zorvekmrz::WrdgenOptDataM3ZPostprocessor renamed(json.Root(), [] { return 2026; });
    OcrFieldCollection fields;
    fields.GetField("s") = Field(Line("9"));
    fields.GetField("i") = Field(Line("050315"));
    fields.GetField("d") = Field(Line("772001"));
    fields.GetField("c") = Field(Line("2"));
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] {
                OcrFieldCollection partial = fields;
                partial.GetFields().erase("d");
                renamed.Postprocess(partial);
              }),
              "Missing field: d");
    renamed.Postprocess(fields);
    EXPECT_FALSE(fields.HasField("formatted_department_code"));
    EXPECT_FALSE(fields.HasField("department_code"));
    EXPECT_FALSE(fields.HasField("document_number"));
    EXPECT_EQ(Text(fields.GetField("optional_data2").GetOcrString()), "9050315772001");
  }
  const char* order[] = {"last_digit_of_series", "date_of_issue", "department_code",
                         "cd_optional_data2"};
  // Erasing fields k..3 reports field k, so the four inputs are looked up in the order listed.
  for (size_t k = 0; k < 4; ++k) {
    OcrFieldCollection fields = M3zFields("050315", "2");
    for (size_t j = k; j < 4; ++j) fields.GetFields().erase(order[j]);
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { corrector->Postprocess(fields); }),
              std::string("Missing field: ") + order[k]);
  }
}

}  // namespace
