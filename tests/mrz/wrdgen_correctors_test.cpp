/*
 * Tests the word-list correctors for country and document codes, the date corrector, and the frame
 * that runs the generator over one row of cells. The list correctors are built by
 * CreatePostprocessor from JSON settings and a temporary folder that holds the word lists. The
 * date corrector is built directly with an injected year clock. Each test fills fields, runs
 * Postprocess, then checks the rewritten text, the last confidence entry and any formatted_ field.
 * A rejected reading keeps its text and gets an entry with zero confidences.
 */
#include "mrz/wrdgen_correctors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;

// Word lists in a folder of their own, the main one with Windows line ends.
class ListCorrectors : public ::testing::Test {
 protected:
  // Runs before each test. The main list ends in an empty line and extra/one.txt is empty, so
  // blank lines and empty files must load. Codes from main.txt and two.txt are accepted below, and
  // codes found only in rare.txt are not.
  ListCorrectors() {
    folder_.Write("main.txt", "UTO\r\nD<<\r\nP<\r\nV<\r\nRUS\r\n\r\n");
    folder_.Write("rare.txt", "XXA\nI<\n");
    folder_.Write("extra/one.txt", "");
    folder_.Write("extra/two.txt", "ZZZ\nAC\n");
  }

  // The extra text goes in before the closing brace, so it must start with a comma. For example,
  // ", \"x\": 1" yields "...two.txt\"}, \"x\": 1}".
  std::string Settings(const std::string& extra = "") const {
    return R"({"wrdgen_depth": 50, "substitution_weight": 0.5, "rare_substitution_weight": 0.2,
               "main_list_path": "main.txt", "rare_list_path": "rare.txt",
               "use_additional_lists": 1,
               "additional_lists": {"a": "extra/one.txt", "b": "extra/two.txt"})" +
           extra + "}";
  }

  // Wraps the settings as {"type": ..., "settings": ...}. The list paths in the settings are
  // resolved against the test folder.
  std::unique_ptr<Postprocessor> Make(const std::string& type, const std::string& settings) {
    Json json(R"({"type": ")" + type + R"(", "settings": )" + settings + "}");
    return vl::ocr::CreatePostprocessor(json.Root(), folder_.Path());
  }

  // The country corrector reads issuing_state unless extra overrides the field name.
  std::unique_ptr<Postprocessor> Country(const std::string& extra = "") {
    return Make("wrdgen_country", Settings(R"(, "data_field_name": "issuing_state")" + extra));
  }

  mrz_test::TempFolder folder_;
};

TEST_F(ListCorrectors, CountryCorrectedThroughASecondVariant) {
  OcrFieldCollection fields;
  // The middle cell lists T second although I is better: the field is sorted
  // first, so the generator's index 1 names T in the field too.
  fields.GetField("issuing_state") = Field(mrz_test::String({
      Cell({{'U', 0.9}, {'V', 0.1}}, vl::rect2<int>(4, 0, 2, 3)),
      Cell({{'T', 0.4}, {'I', 0.6}}),
      Cell({{'O', 0.8}, {'0', 0.2}}),
  }));
  std::unique_ptr<Postprocessor> corrector = Country();
  EXPECT_EQ(corrector->Type(), "wrdgen_country");
  corrector->Postprocess(fields);

  const OcrField& field = fields.GetField("issuing_state");
  EXPECT_EQ(Text(field.GetOcrString()), "UTO");
  const vl::ocr::OcrCell& middle = field.GetOcrString().cells[1];
  ASSERT_EQ(middle.variants.size(), 2u);
  EXPECT_EQ(middle.variants[0].code, 'I');  // order kept, the choice raised
  EXPECT_DOUBLE_EQ(middle.variants[0].confidence, 0.3);
  EXPECT_DOUBLE_EQ(middle.variants[1].confidence, 0.7);
  // A corrected cell loses its rectangle: (4, 0, 2, 3) becomes all zeros.
  EXPECT_EQ(field.GetOcrString().cells[0].rect, vl::rect2<int>(0, 0, 0, 0));
  // The mean of the chosen variants' confidences: (0.9 + 0.4 + 0.8) / 3 = 0.7. The entry holds it
  // together with 0.8 times it.
  const double x = (0.9 + 0.4 + 0.8) / 3;
  ExpectLastEntry(field, "wrdgen_country", x, 0.8 * x);

  ASSERT_TRUE(fields.HasField("formatted_issuing_state"));
  const OcrField& display = fields.GetField("formatted_issuing_state");
  EXPECT_EQ(Text(display.GetOcrString()), "UTO");
  // The display field's history has two entries and ends on the same scaled value as the data
  // field.
  EXPECT_EQ(display.GetConfidenceInfo().GetSize(), 2u);
  EXPECT_DOUBLE_EQ(display.GetConfidenceInfo().GetConfidence(), 0.8 * x);
}

TEST_F(ListCorrectors, CountryAcceptsListedCodesOnly) {
  struct Case {
    const char* name;
    OcrString text;
    std::string extra_settings;
    // The display column is only read when corrected is set; for "D<<" it drops the fillers and
    // shows "D".
    const char* corrected;  // null: rejected
    const char* display;
  };
  // Only three-cell codes from the main list, or from additional lists while those are on, pass.
  // Depth 0 rejects even a listed code.
  const Case cases[] = {
      {"one letter and fillers", Line("D<<", 0.9), "", "D<<", "D"},
      {"code of an additional list", Line("ZZZ", 0.9), "", "ZZZ", "ZZZ"},
      {"additional lists off", Line("ZZZ", 0.9), R"(, "use_additional_lists": 0)", nullptr,
       nullptr},
      {"only in the rare list", Line("XXA", 0.9), "", nullptr, nullptr},
      {"depth 0", Line("UTO", 0.9), R"(, "wrdgen_depth": 0)", nullptr, nullptr},
      {"two cells", Line("UT", 0.9), "", nullptr, nullptr},
      {"four cells", Line("UTOS", 0.9), "", nullptr, nullptr},
      {"empty field", OcrString(), "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Later keys of a repeated name are ignored by the reader: put the
    // overrides in front of the defaults instead.
    std::string settings = Settings();
    // substr(2) drops the leading ", " of the override and substr(1) drops the opening brace of
    // the defaults. For depth 0 this gives {"wrdgen_depth": 0, "wrdgen_depth": 50, ...}.
    if (!c.extra_settings.empty())
      settings = "{" + c.extra_settings.substr(2) + ", " + settings.substr(1);
    // Swaps the closing brace for a nationality field name, so the field name is the last key.
    settings = settings.substr(0, settings.size() - 1) + R"(, "data_field_name": "nationality"})";
    OcrFieldCollection fields;
    fields.GetField("nationality") = Field(c.text);
    Make("wrdgen_country", settings)->Postprocess(fields);
    const OcrField& field = fields.GetField("nationality");
    if (c.corrected == nullptr) {
      // On rejection the data field gets a zero entry and keeps its cells, and no display field is
      // added.
      ExpectLastEntry(field, "wrdgen_country", 0.0, 0.0);
      mrz_test::ExpectSameString(field.GetOcrString(), c.text);
      EXPECT_FALSE(fields.HasField("formatted_nationality"));
    } else {
      EXPECT_EQ(Text(field.GetOcrString()), c.corrected);
      // Line gives each cell 0.9, so the mean is 0.9 and the scaled value is 0.72.
      ExpectLastEntry(field, "wrdgen_country", 0.9, 0.8 * 0.9);
      EXPECT_EQ(Text(fields.GetField("formatted_nationality").GetOcrString()), c.display);
    }
  }
}

TEST_F(ListCorrectors, CountryWorksOnCollectionsOnly) {
  std::unique_ptr<Postprocessor> corrector = Country();
  OcrFieldCollection fields;
  fields.GetField("nationality") = Field(Line("UTO"));
  // The corrector is configured for issuing_state, so a collection holding only nationality throws
  // invalid_argument.
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { corrector->Postprocess(fields); }),
            "Missing field: issuing_state");
  // The failed call adds no field to the collection.
  EXPECT_EQ(fields.GetFields().size(), 1u);

  OcrField field = Field(Line("UTX"));
  // The single-field overload is a no-op for the country corrector: the unlisted UTX stays and no
  // entry is added.
  corrector->Postprocess(field);
  EXPECT_EQ(field.GetConfidenceInfo().GetSize(), 1u);
  EXPECT_EQ(Text(field.GetOcrString()), "UTX");
}

TEST_F(ListCorrectors, DocumentCodeOfOneOrTwoCells) {
  struct Case {
    const char* name;
    OcrString text;
    const char* corrected;  // null: rejected
  };
  // Document codes take one or two cells. A single cell is accepted when it matches the first unit
  // of a main or additional list entry, and rare-only entries are rejected.
  const Case cases[] = {
      {"second variant", mrz_test::String({Cell({{'R', 0.6}, {'P', 0.4}}), Cell({{'<', 0.9}})}),
       "P<"},
      {"additional list", Line("AC", 0.5), "AC"},
      {"rare list only", Line("I<", 0.5), nullptr},
      // The Russian visa's code has one cell: it matches the first unit of
      // an entry.
      {"one cell", Line("V", 0.5), "V"},
      {"one unlisted cell", Line("Q", 0.5), nullptr},
      {"three cells", Line("P<<", 0.5), nullptr},
      {"no cells", OcrString(), nullptr},
  };
  // No data_field_name is given, and the doccode corrector does not need one.
  std::unique_ptr<Postprocessor> corrector = Make("wrdgen_doccode", Settings());
  EXPECT_EQ(corrector->Type(), "wrdgen_doccode");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrString text = c.text;
    // One entry goes in beforehand, so the size of 2 checked below proves the corrector appends
    // exactly one entry.
    ConfidenceInfo info(ConfidenceEntry("decomposer", "default", 0.5, 0.5));
    corrector->Postprocess(text, info);
    ASSERT_EQ(info.GetSize(), 2u);
    EXPECT_EQ(info.GetLastEntry().type, "wrdgen_doccode");
    if (c.corrected == nullptr) {
      EXPECT_EQ(info.GetConfidence(), 0.0);
      mrz_test::ExpectSameString(text, c.text);
    } else {
      EXPECT_EQ(Text(text), c.corrected);
      EXPECT_GT(info.GetConfidence(), 0.0);
    }
  }
}

TEST_F(ListCorrectors, DocumentCodeIsReachedThroughItsField) {
  std::unique_ptr<Postprocessor> corrector = Make("wrdgen_doccode", Settings());
  OcrFieldCollection fields;
  fields.GetField("document_code") =
      Field(mrz_test::String({Cell({{'R', 0.6}, {'P', 0.4}}), Cell({{'<', 1.0}})}));
  const OcrFieldCollection before = fields;
  // The collection overload of doccode leaves the text and the history unchanged.
  corrector->Postprocess(fields);  // the collection slot does nothing
  mrz_test::ExpectSameString(fields.GetField("document_code").GetOcrString(),
                             before.GetFields().at("document_code").GetOcrString());
  EXPECT_EQ(fields.GetField("document_code").GetConfidenceInfo().GetSize(), 1u);

  corrector->Postprocess(fields.GetField("document_code"));
  EXPECT_EQ(Text(fields.GetField("document_code").GetOcrString()), "P<");
  // The mean of the chosen confidences: (0.4 for P + 1.0 for <) / 2 = 0.7, scaled to 0.56.
  ExpectLastEntry(fields.GetField("document_code"), "wrdgen_doccode", 0.7, 0.8 * 0.7);
  // Correcting the field directly creates no display field.
  EXPECT_FALSE(fields.HasField("formatted_document_code"));
}

TEST_F(ListCorrectors, ConfigurationErrors) {
  struct Case {
    const char* name;
    std::string settings;
    const char* error;
  };
  const std::string base = R"("wrdgen_depth": 5, "substitution_weight": 0.5,
      "rare_substitution_weight": 0.2, "main_list_path": "main.txt",
      "rare_list_path": "rare.txt")";
  // The messages come from the JSON reader, and a missing key shows up as a type error. In "rare
  // weight missing" every key after substitution_weight is absent, yet the double reader fails
  // first, so the rare weight is read before the list paths.
  const Case cases[] = {
      {"boolean switch", "{" + base + R"(, "use_additional_lists": true})", "node not an int"},
      {"no additional lists", "{" + base + R"(, "use_additional_lists": 1})",
       "non-object nodes has no key-childs"},
      {"list array", "{" + base + R"(, "use_additional_lists": 2, "additional_lists": ["x"]})",
       "non-object nodes has no key-childs"},
      {"rare weight missing", R"({"wrdgen_depth": 5, "substitution_weight": 0.5})",
       "node not a double"},
      {"depth as text", R"({"wrdgen_depth": "5"})", "node not an int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Make("wrdgen_doccode", c.settings); }), c.error);
  }
  // Switched off, the additional lists are not read at all.
  EXPECT_NO_THROW(Make("wrdgen_doccode", "{" + base + R"(, "use_additional_lists": 0})"));
  // The country corrector also needs a string data_field_name, which base lacks.
  EXPECT_EQ(ErrorOf<std::invalid_argument>(
                [&] { Make("wrdgen_country", "{" + base + R"(, "use_additional_lists": 0})"); }),
            "node not a string");
  // A main list that cannot be loaded throws runtime_error. rare_list_path is absent too, but the
  // load failure comes first, before any invalid_argument from the reader.
  EXPECT_NE(ErrorOf<std::runtime_error>([&] {
              Make("wrdgen_doccode",
                   R"({"wrdgen_depth": 5, "substitution_weight": 0.5,
                       "rare_substitution_weight": 0.2, "main_list_path": "absent.txt"})");
            }).find("Failed to load"),
            std::string::npos);
}

// ---- date ------------------------------------------------------------------

std::unique_ptr<Postprocessor> Date(const std::string& field, int year = 2026, int delta = 0) {
  // The check-digit field is always named cd_ followed by the date field's name. year is what the
  // injected clock returns.
  Json json(R"({"wrdgen_depth": 20, "substitution_weight": 0.5, "date_field_name": ")" + field +
            R"(", "cd_field_name": "cd_)" + field + R"(", "year_zero_delta": )" +
            std::to_string(delta) + "}");
  // Built directly rather than through the factory, so the clock can be injected.
  return std::make_unique<zorvekmrz::WrdgenDatePostprocessor>(json.Root(), [year] { return year; });
}

OcrFieldCollection DateFields(const std::string& type, const std::string& state,
                              const std::string& field, const std::string& date,
                              const std::string& cd) {
  OcrFieldCollection fields;
  // An empty type or state leaves that field out, which tests documents with no mrz_type or
  // issuing_state field.
  if (!type.empty()) fields.GetField("mrz_type") = Field(Line(type), 1.0);
  if (!state.empty()) fields.GetField("issuing_state") = Field(Line(state));
  fields.GetField(field) = Field(Line(date));
  fields.GetField("cd_" + field) = Field(Line(cd));
  return fields;
}

TEST(WrdgenDatePostprocessor, CalendarCheckDigitAndOrder) {
  struct Case {
    const char* name;
    const char* type;
    const char* state;
    const char* field;
    std::string date;
    std::string cd;
    const char* display;  // null: rejected
  };
  // Icao gives the check digit of a string. Birth dates allow all-filler, year-only and day-00
  // forms, while an expiry date must be complete. VISARUS and IRN display YYMMDD from a day-first
  // reading.
  const Case cases[] = {
      {"29 Feb 85", "MRP", "UTO", "date_of_birth", "850229", "0", nullptr},
      {"29 Feb 84", "MRP", "UTO", "date_of_birth", "840229", "7", "840229"},
      {"29 Feb 00 leaps", "TD1", "UTO", "date_of_expiry", "000229", "9", "000229"},
      {"wrong check digit", "MRP", "UTO", "date_of_birth", "840229", "8", nullptr},
      {"day 00", "MRP", "UTO", "date_of_birth", "840200", std::string(1, Icao("840200")), "840200"},
      {"31 Apr", "MRP", "UTO", "date_of_birth", "840431", std::string(1, Icao("840431")), nullptr},
      {"month 13", "MRP", "UTO", "date_of_birth", "841301", std::string(1, Icao("841301")),
       nullptr},
      {"month 00", "MRP", "UTO", "date_of_birth", "840001", std::string(1, Icao("840001")),
       nullptr},
      {"digit and filler", "MRP", "UTO", "date_of_birth", "8402<1", std::string(1, Icao("8402<1")),
       nullptr},
      {"letter", "MRP", "UTO", "date_of_birth", "84O201", std::string(1, Icao("84O201")), nullptr},
      {"filler check digit", "MRP", "UTO", "date_of_birth", "840201", "<", nullptr},
      // Unknown month and day of a birth date; expiry dates are always known.
      {"unknown birth date", "MRP", "UTO", "date_of_birth", "<<<<<<", "0", "<<<<<<"},
      {"unknown expiry date", "MRP", "UTO", "date_of_expiry", "<<<<<<", "0", nullptr},
      {"birth year only", "TD1", "UTO", "date_of_birth", "74<<<<", std::string(1, Icao("74<<<<")),
       "74<<<<"},
      {"expiry year only", "TD1", "UTO", "date_of_expiry", "74<<<<", std::string(1, Icao("74<<<<")),
       nullptr},
      {"birth month unknown, day known", "MRP", "UTO", "date_of_birth", "74<<15",
       std::string(1, Icao("74<<15")), nullptr},
      // Russian visas print day-month-year; the digit is over the print.
      {"visa 31 Dec 99", "VISARUS", "", "date_of_birth", "311299", "5", "991231"},
      {"visa 15 Jan 90", "VISARUS", "", "date_of_birth", "150190", "6", "900115"},
      {"visa digit over the other order", "VISARUS", "", "date_of_birth", "150190", "8", nullptr},
      // Iranian documents are tried in both orders.
      {"IRN day first", "MRP", "IRN", "date_of_birth", "150190", "8", "900115"},
      {"IRN printed order", "MRP", "IRN", "date_of_birth", "900115", "8", "900115"},
      // Both orders valid with one check digit: a tie keeps the print.
      {"IRN tie", "MRP", "IRN", "date_of_birth", "100102", std::string(1, Icao("100102")),
       "100102"},
      {"no type field", "", "UTO", "date_of_birth", "840229", "7", "840229"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both orders share one check digit, so neither can win on the check digit alone.
    ASSERT_EQ(Icao("100102"), Icao("020110"));  // the tie case is a real tie
    const std::string field = c.field;
    OcrFieldCollection fields = DateFields(c.type, c.state, field, c.date, c.cd);
    Date(field)->Postprocess(fields);
    const OcrField& date = fields.GetField(field);
    const OcrField& cd = fields.GetField("cd_" + field);
    ASSERT_TRUE(fields.HasField("formatted_" + field));
    const OcrField& display = fields.GetField("formatted_" + field);
    // The date field keeps its printed order even when the display is reordered.
    EXPECT_EQ(Text(date.GetOcrString()), c.date);  // the printed order stays
    // A display field is created even on rejection. It holds the printed text and a single zero
    // entry.
    if (c.display == nullptr) {
      ExpectLastEntry(date, "wrdgen_date", 0.0, 0.0);
      ExpectLastEntry(cd, "wrdgen_date", 0.0, 0.0);
      EXPECT_EQ(Text(display.GetOcrString()), c.date);
      ASSERT_EQ(display.GetConfidenceInfo().GetSize(), 1u);
      ExpectLastEntry(display, "wrdgen_date", 0.0, 0.0);
    } else {
      // Line cells carry confidence 1, so the mean is 1.0 and the scaled value is 0.8.
      ExpectLastEntry(date, "wrdgen_date", 1.0, 0.8);
      ExpectLastEntry(cd, "wrdgen_date", 1.0, 0.8);
      EXPECT_EQ(Text(display.GetOcrString()), c.display);
      EXPECT_EQ(display.GetConfidenceInfo().GetSize(), 2u);
    }
  }
}

TEST(WrdgenDatePostprocessor, SearchesTheAlternatives) {
  // Printed 840229 with the check digit misread as 8 (7 second): the most
  // probable valid reading rewrites both fields.
  OcrFieldCollection fields = DateFields("MRP", "UTO", "date_of_birth", "840229", "8");
  // Cell puts the better variant first, so index 0 is the misread 8.
  fields.GetField("cd_date_of_birth") = Field(mrz_test::String({Cell({{'8', 0.6}, {'7', 0.4}})}));
  Date("date_of_birth")->Postprocess(fields);
  EXPECT_EQ(Text(fields.GetField("cd_date_of_birth").GetOcrString()), "7");
  const vl::ocr::OcrCell& cell = fields.GetField("cd_date_of_birth").GetOcrString().cells[0];
  // As in the country test, the chosen 7 rises from 0.4 to 0.7 and 8 falls to 0.3.
  EXPECT_DOUBLE_EQ(cell.variants[0].confidence, 0.3);
  EXPECT_DOUBLE_EQ(cell.variants[1].confidence, 0.7);
  // Seven cells, six date digits at 1.0 plus the chosen 7 at 0.4: 6.4 / 7 ≈ 0.914. The same value
  // goes to both fields.
  const double x = (6 * 1.0 + 0.4) / 7;
  ExpectLastEntry(fields.GetField("date_of_birth"), "wrdgen_date", x, 0.8 * x);
  ExpectLastEntry(fields.GetField("cd_date_of_birth"), "wrdgen_date", x, 0.8 * x);
}

TEST(WrdgenDatePostprocessor, IranianDayFirstWinsOnlyOnAHigherSum) {
  // Printed 1501?0 with check digit 8, the fifth cell read as 9 or 3. With
  // 9 only the exchanged order is valid (90 01 15); with 3 only the printed
  // one (15 01 30). Whichever variant is better decides.
  struct Case {
    double nine;  // confidence of 9; 3 has the rest
    const char* date;
    const char* display;
  };
  const Case cases[] = {{0.9, "150190", "900115"}, {0.1, "150130", "150130"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nine);
    OcrFieldCollection fields = DateFields("TD2", "IRN", "date_of_birth", "150190", "8");
    OcrString& date = fields.GetField("date_of_birth").GetOcrString();
    // The better variant goes first, so best-first index 0 matches the more confident digit.
    date.cells[4] = c.nine > 0.5 ? Cell({{'9', c.nine}, {'3', 1 - c.nine}})
                                 : Cell({{'3', 1 - c.nine}, {'9', c.nine}});
    Date("date_of_birth")->Postprocess(fields);
    // When 3 wins, the date field is rewritten to 150130 and its display keeps the printed order.
    EXPECT_EQ(Text(fields.GetField("date_of_birth").GetOcrString()), c.date);
    EXPECT_EQ(Text(fields.GetField("formatted_date_of_birth").GetOcrString()), c.display);
    // Six sure cells plus the chosen variant, for example (6 + 0.9) / 7 ≈ 0.986.
    const double x = (6 + std::max(c.nine, 1 - c.nine)) / 7;
    ExpectLastEntry(fields.GetField("date_of_birth"), "wrdgen_date", x, 0.8 * x);
  }
}

TEST(WrdgenDatePostprocessor, SizesAndMissingFields) {
  {
    // A five-cell date: only the date field gets a zero entry, and the check-digit field is left
    // untouched.
    OcrFieldCollection fields = DateFields("MRP", "UTO", "date_of_birth", "84022", "7");
    Date("date_of_birth")->Postprocess(fields);
    ExpectLastEntry(fields.GetField("date_of_birth"), "wrdgen_date", 0.0, 0.0);
    EXPECT_EQ(fields.GetField("cd_date_of_birth").GetConfidenceInfo().GetSize(), 1u);
    EXPECT_FALSE(fields.HasField("formatted_date_of_birth"));
  }
  {
    // A two-cell check digit: now only the check-digit field is marked, and the date is untouched.
    OcrFieldCollection fields = DateFields("MRP", "UTO", "date_of_birth", "840229", "77");
    Date("date_of_birth")->Postprocess(fields);
    EXPECT_EQ(fields.GetField("date_of_birth").GetConfidenceInfo().GetSize(), 1u);
    ExpectLastEntry(fields.GetField("cd_date_of_birth"), "wrdgen_date", 0.0, 0.0);
    EXPECT_FALSE(fields.HasField("formatted_date_of_birth"));
  }
  {
    OcrFieldCollection fields;
    // The date field is looked up before the check-digit field.
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Date("date_of_birth")->Postprocess(fields); }),
              "Missing field: date_of_birth");
    fields.GetField("date_of_birth") = Field(Line("840229"));
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Date("date_of_birth")->Postprocess(fields); }),
              "Missing field: cd_date_of_birth");
  }
  {
    // Only the collection slot works.
    OcrField field = Field(Line("850229"));
    OcrString text = Line("850229");
    ConfidenceInfo info;
    std::unique_ptr<Postprocessor> date = Date("date_of_birth");
    // The field, string-with-info and string overloads all leave their arguments unchanged.
    date->Postprocess(field);
    date->Postprocess(text, info);
    date->Postprocess(text);
    EXPECT_EQ(field.GetConfidenceInfo().GetSize(), 1u);
    EXPECT_EQ(info.GetSize(), 1u);
  }
}

TEST(WrdgenDatePostprocessor, ReadsTheClockOnceAtConstruction) {
  int calls = 0;
  // The largest int as the delta must not break the year reckoning: 000229 with check digit 9 is
  // still accepted.
  Json json(R"({"wrdgen_depth": 20, "substitution_weight": 0.5, "date_field_name": "d",
                "cd_field_name": "c", "year_zero_delta": 2147483647})");
  zorvekmrz::WrdgenDatePostprocessor date(json.Root(), [&calls] {
    ++calls;
    return 2026;
  });
  // The clock is called once in the constructor, and neither Postprocess call reads it again.
  EXPECT_EQ(calls, 1);
  OcrFieldCollection fields;
  fields.GetField("d") = Field(Line("000229"));
  fields.GetField("c") = Field(Line("9"));
  date.Postprocess(fields);
  date.Postprocess(fields);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Text(fields.GetField("formatted_d").GetOcrString()), "000229");

  Json bad(R"({"wrdgen_depth": 20, "substitution_weight": 0.5, "date_field_name": "d",
               "cd_field_name": "c", "year_zero_delta": true})");
  // The constructor itself throws for a non-int delta.
  EXPECT_EQ(ErrorOf<std::invalid_argument>(
                [&] { zorvekmrz::WrdgenDatePostprocessor(bad.Root(), [] { return 2026; }); }),
            "node not an int");
}

TEST(WrdgenCorrectors, AllAreFoundByName) {
  mrz_test::TempFolder folder;
  // An empty rare list and use_additional_lists 0 are enough for both list correctors.
  folder.Write("main.txt", "UTO\n");
  folder.Write("rare.txt", "");
  const std::string lists = R"("wrdgen_depth": 5, "substitution_weight": 0.5,
      "rare_substitution_weight": 0.2, "main_list_path": "main.txt",
      "rare_list_path": "rare.txt", "use_additional_lists": 0)";
  const std::pair<const char*, std::string> types[] = {
      {"wrdgen_country", "{" + lists + R"(, "data_field_name": "nationality"})"},
      {"wrdgen_doccode", "{" + lists + "}"},
      {"wrdgen_date", R"({"wrdgen_depth": 5, "substitution_weight": 0.5,
                          "date_field_name": "date_of_expiry", "cd_field_name":
                          "cd_date_of_expiry", "year_zero_delta": 0})"},
  };
  // Each name must produce a postprocessor whose Type() returns that name.
  for (const auto& t : types) {
    Json json(std::string(R"({"type": ")") + t.first + R"(", "settings": )" + t.second + "}");
    std::unique_ptr<Postprocessor> p = vl::ocr::CreatePostprocessor(json.Root(), folder.Path());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Type(), t.first);
  }
}

TEST(WrdgenFrame, FailingGeneratorAndCellsWithoutVariants) {
  using zorvekmrz::detail::RunWrdgenOverRow;
  // The accept callback gets the candidate's codes, a count and the user pointer, passed here as
  // nullptr.
  auto accept = [](const uint16_t*, int, void*) { return true; };
  // An empty row makes the generator fail with a negative status rather than throw.
  // ThrowIfWrdgenFailed then turns that status into runtime_error.
  const zorvekmrz::detail::WrdgenReading empty = RunWrdgenOverRow(OcrString(), accept, nullptr, 5);
  EXPECT_LT(empty.status, 0);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { zorvekmrz::detail::ThrowIfWrdgenFailed(empty); }),
            "Failed to execute Wrdgen algorithm");

  OcrString hole = Line("UTO");
  // A cell with no variants makes RunWrdgenOverRow throw before the generator runs.
  hole.cells[1].variants.clear();
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { RunWrdgenOverRow(hole, accept, nullptr, 5); }),
            "Cannot allocate RaxOcrCell");

  // Indices refer to the best-first order; the sum is of the chosen ones.
  const OcrString row = mrz_test::String({Cell({{'A', 0.2}, {'B', 0.8}})});
  auto is_a = [](const uint16_t* codes, int, void*) { return codes[0] == 'A'; };
  // B (0.8) is index 0 in best-first order, so accepting only A yields choice {1} and sums A's
  // 0.2.
  const zorvekmrz::detail::WrdgenReading a = RunWrdgenOverRow(row, is_a, nullptr, 5);
  ASSERT_TRUE(a.Accepted());
  EXPECT_EQ(a.choice, std::vector<int>{1});
  EXPECT_DOUBLE_EQ(a.chosen_sum, 0.2);
}

}  // namespace
