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

using mrz_test::ErrorOf;
using mrz_test::ExpectLastEntry;
using mrz_test::Field;
using mrz_test::Icao;
using mrz_test::Json;
using mrz_test::Line;
using mrz_test::Text;
using vl::ocr::OcrFieldCollection;
using vl::ocr::Postprocessor;

const char kSets[] = R"({
  "TD1": {"is_letter_O_forbidden": true, "lengthOfPattern": 9, "countries": {
    "": {"patterns": ["<<<<<<<<<", "@@@@@@@@@"]},
    "UTO": {"patterns": ["^########"]},
    "OTO": {"isLetterOForbidden": false, "patterns": ["^########"]}}},
  "TD2": {"is_letter_O_forbidden": false, "lengthOfPattern": 9, "countries": {}},
  "MRP": {"is_letter_O_forbidden": false, "lengthOfPattern": 9, "countries": {
    "D": {"patterns": ["@@@@@@@@@"]}}},
  "VISARUS": {"is_letter_O_forbidden": false, "lengthOfPattern": 12, "countries": {
    "RUS": {"patterns": ["############"]}}},
  "CNIS": {"is_letter_O_forbidden": false, "lengthOfPattern": 15, "countries": {
    "": {"patterns": []},
    "FRA": {"patterns": ["#####<<<<<<<<<<", "##???<<<<<<<<<<"]}}}
})";

std::unique_ptr<Postprocessor> Make(const std::string& type, const std::string& settings) {
  Json json(R"({"type": ")" + type + R"(", "settings": )" + settings + "}");
  return vl::ocr::CreatePostprocessor(
      json.Root(), vl::utils::FilePath(std::shared_ptr<vl::utils::AbstractFileLoader>(), ""));
}

std::string DocNumSettings(const std::string& sets = kSets) {
  return R"({"data_field_name": "document_number", "cd_field_name": "cd_document_number",
             "type_field_name": "mrz_type", "country_field_name": "issuing_state",
             "wrdgen_depth": 30, "substitution_weight": 0.5, "rare_substitution_weight": 0.1,
             "dictionary_sets": )" +
         sets + "}";
}

std::string OptDataSettings(const std::string& field, const std::string& sets = kSets) {
  return R"({"data_field_name": ")" + field + R"(", "type_field_name": "mrz_type",
             "country_field_name": "issuing_state", "wrdgen_depth": 30,
             "substitution_weight": 0.5, "rare_substitution_weight": 0.1,
             "dictionary_sets": )" +
         sets + "}";
}

TEST(WrdgenDocNumPostprocessor, PatternsCheckDigitsAndLongNumbers) {
  struct Case {
    const char* name;
    const char* type;
    const char* country;  // null: no country field
    std::string number;
    std::string cd;
    const char* optional;  // the optional data after the number, if any
    bool accepted;
  };
  const Case cases[] = {
      {"TD1 specimen", "TD1", "UTO", "D23145890", "7", nullptr, true},
      {"TD1 specimen, wrong digit", "TD1", "UTO", "D23145890", "3", nullptr, false},
      // The number D23145890734 goes on in the optional data: 734, its
      // check digit 9 over all twelve characters, a filler.
      {"long number", "TD1", "UTO", "D23145890", "<", "7349<<<<<<<<<<<", true},
      {"long number, wrong digit", "TD1", "UTO", "D23145890", "<", "7341<<<<<<<<<<<", false},
      {"long number without its filler", "TD1", "UTO", "D23145890", "<", "734999999999999", false},
      {"filler check without optional data", "TD1", "UTO", "D23145890", "<", nullptr, false},
      {"long number in TD2", "TD2", "UTO", "D23145890", "<", "7349<<<", true},
      {"filler check in a passport", "MRP", "UTO", "L898902C3", "<", nullptr, false},
      {"passport, country without patterns", "MRP", "UTO", "L898902C3", "6", nullptr, true},
      {"country patterns refuse", "MRP", "D", "L898902C3", "6", nullptr, false},
      // The type-wide first pattern takes unused numbers before any check.
      {"unused number, filler", "TD1", "UTO", "<<<<<<<<<", "<", nullptr, true},
      {"unused number, zero", "TD1", "UTO", "<<<<<<<<<", "0", nullptr, true},
      {"fillers, other digit", "TD1", "UTO", "<<<<<<<<<", "1", nullptr, false},
      // Only the first type-wide pattern counts: letters go through the
      // check digit and the country's patterns.
      {"second type-wide pattern", "TD1", "UTO", "ABCDEFGHI", "0", nullptr, false},
      {"letter O forbidden", "TD1", "UTO", "O23145890", std::string(1, Icao("O23145890")), nullptr,
       false},
      {"digit zero allowed", "TD1", "UTO", "023145890", std::string(1, Icao("023145890")), nullptr,
       true},
      {"country lifts the O ban", "TD1", "OTO", "O23145890", std::string(1, Icao("O23145890")),
       nullptr, true},
      {"Russian visa reads RUS", "VISARUS", nullptr, "123456789012",
       std::string(1, Icao("123456789012")), nullptr, true},
      {"Russian visa pattern", "VISARUS", nullptr, "12345678901A",
       std::string(1, Icao("12345678901A")), nullptr, false},
  };
  const std::unique_ptr<Postprocessor> corrector = Make("wrdgen_docnumber", DocNumSettings());
  EXPECT_EQ(corrector->Type(), "wrdgen_docnumber");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrFieldCollection fields;
    fields.GetField("mrz_type") = Field(Line(c.type), 1.0);
    if (c.country != nullptr) fields.GetField("issuing_state") = Field(Line(c.country));
    fields.GetField("document_number") = Field(Line(c.number));
    fields.GetField("cd_document_number") = Field(Line(c.cd));
    if (c.optional != nullptr) {
      const char* name = std::string(c.type) == "TD1" ? "optional_data1" : "optional_data2";
      fields.GetField(name) = Field(Line(c.optional));
    }
    corrector->Postprocess(fields);
    if (c.accepted) {
      ExpectLastEntry(fields.GetField("document_number"), "wrdgen_docnumber", 1.0, 0.8);
      ExpectLastEntry(fields.GetField("cd_document_number"), "wrdgen_docnumber", 1.0, 0.8);
      ASSERT_TRUE(fields.HasField("formatted_document_number"));
      EXPECT_EQ(Text(fields.GetField("formatted_document_number").GetOcrString()),
                Text(zorvekmrz::MakeMrzDisplayString(Line(c.number))));
    } else {
      ExpectLastEntry(fields.GetField("document_number"), "wrdgen_docnumber", 0.0, 0.0);
      ExpectLastEntry(fields.GetField("cd_document_number"), "wrdgen_docnumber", 0.0, 0.0);
      EXPECT_FALSE(fields.HasField("formatted_document_number"));
    }
    EXPECT_EQ(fields.HasField("issuing_state"), c.country != nullptr);
  }
}

TEST(WrdgenDocNumPostprocessor, SearchesTheAlternatives) {
  // The check digit reads 3 best and 7 second: the valid reading wins.
  OcrFieldCollection fields;
  fields.GetField("mrz_type") = Field(Line("TD1"), 1.0);
  fields.GetField("issuing_state") = Field(Line("UTO"));
  fields.GetField("document_number") = Field(Line("D23145890"));
  fields.GetField("cd_document_number") =
      Field(mrz_test::String({mrz_test::Cell({{'3', 0.6}, {'7', 0.4}})}));
  Make("wrdgen_docnumber", DocNumSettings())->Postprocess(fields);
  EXPECT_EQ(Text(fields.GetField("cd_document_number").GetOcrString()), "7");
  const double x = (9 + 0.4) / 10;
  ExpectLastEntry(fields.GetField("document_number"), "wrdgen_docnumber", x, 0.8 * x);
}

TEST(WrdgenDocNumPostprocessor, SizesMissingFieldsAndUnknownTypes) {
  const std::unique_ptr<Postprocessor> corrector = Make("wrdgen_docnumber", DocNumSettings());
  auto base = [] {
    OcrFieldCollection fields;
    fields.GetField("mrz_type") = Field(Line("TD1"), 1.0);
    fields.GetField("issuing_state") = Field(Line("UTO"));
    fields.GetField("document_number") = Field(Line("D23145890"));
    fields.GetField("cd_document_number") = Field(Line("7"));
    return fields;
  };
  struct Missing {
    std::vector<const char*> erase;
    const char* error;
  };
  const Missing missing[] = {
      {{"document_number", "cd_document_number", "mrz_type", "issuing_state"},
       "Missing field: document_number"},
      {{"cd_document_number", "mrz_type", "issuing_state"}, "Missing field: cd_document_number"},
      {{"mrz_type", "issuing_state"}, "Missing field: mrz_type"},
      {{"issuing_state"}, "Missing field: issuing_state"},
  };
  for (const Missing& m : missing) {
    OcrFieldCollection fields = base();
    for (const char* name : m.erase) fields.GetFields().erase(name);
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { corrector->Postprocess(fields); }), m.error);
  }

  OcrFieldCollection m3z = base();
  m3z.GetField("mrz_type") = Field(Line("M3Z"), 1.0);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { corrector->Postprocess(m3z); }),
            "Length of the field is not defined for pair: type M3Z , country UTO");

  OcrFieldCollection short_number = base();
  short_number.GetField("document_number") = Field(Line("D2314589"));
  corrector->Postprocess(short_number);
  ExpectLastEntry(short_number.GetField("document_number"), "wrdgen_docnumber", 0.0, 0.0);
  EXPECT_EQ(short_number.GetField("cd_document_number").GetConfidenceInfo().GetSize(), 1u);

  OcrFieldCollection long_cd = base();
  long_cd.GetField("cd_document_number") = Field(Line("77"));
  corrector->Postprocess(long_cd);
  EXPECT_EQ(long_cd.GetField("document_number").GetConfidenceInfo().GetSize(), 1u);
  ExpectLastEntry(long_cd.GetField("cd_document_number"), "wrdgen_docnumber", 0.0, 0.0);
  EXPECT_FALSE(long_cd.HasField("formatted_document_number"));
}

TEST(WrdgenOptDataPostprocessor, TypeWideCountryAndMissingEntries) {
  struct Case {
    const char* name;
    const char* field;
    const char* type;
    const char* country;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"country pattern", "optional_data1", "CNIS", "FRA", "12345<<<<<<<<<<", true},
      {"second country pattern", "optional_data1", "CNIS", "FRA", "12<<<<<<<<<<<<<", true},
      {"no pattern fits", "optional_data1", "CNIS", "FRA", "ABCDE<<<<<<<<<<", false},
      // An empty type-wide entry has no first pattern, so it fits nothing.
      {"empty type-wide entry", "optional_data1", "CNIS", "FRA", std::string(15, '<'), false},
      {"country without entry", "optional_data1", "CNIS", "UTO", "ABCDE<<<<<<<<<<", true},
      {"type-wide first pattern", "optional_data2", "TD1", "UTO", "<<<<<<<<<", true},
      {"type-wide second pattern is not read", "optional_data2", "TD1", "UTO", "ABCDEFGHI", false},
      {"wrong length", "optional_data1", "CNIS", "FRA", "12345<<<<<<<<<", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Postprocessor> corrector =
        Make("wrdgen_optdata", OptDataSettings(c.field));
    EXPECT_EQ(corrector->Type(), "wrdgen_optdata");
    OcrFieldCollection fields;
    fields.GetField("mrz_type") = Field(Line(c.type), 1.0);
    fields.GetField("issuing_state") = Field(Line(c.country));
    fields.GetField(c.field) = Field(Line(c.text));
    corrector->Postprocess(fields);
    const std::string display = std::string("formatted_") + c.field;
    if (c.accepted) {
      ExpectLastEntry(fields.GetField(c.field), "wrdgen_optdata", 1.0, 0.8);
      EXPECT_EQ(Text(fields.GetField(display).GetOcrString()),
                Text(zorvekmrz::MakeMrzDisplayString(Line(c.text))));
    } else {
      ExpectLastEntry(fields.GetField(c.field), "wrdgen_optdata", 0.0, 0.0);
      EXPECT_FALSE(fields.HasField(display));
    }
  }
}

TEST(WrdgenOptDataPostprocessor, MissingFieldsAndUnknownTypes) {
  const std::unique_ptr<Postprocessor> corrector =
      Make("wrdgen_optdata", OptDataSettings("optional_data2"));
  OcrFieldCollection fields;
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { corrector->Postprocess(fields); }),
            "Missing field: optional_data2");
  fields.GetField("optional_data2") = Field(Line("<<<<<<<<<<<<<<"));
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { corrector->Postprocess(fields); }),
            "Missing field: mrz_type");
  fields.GetField("mrz_type") = Field(Line("VISARUS"), 1.0);
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { corrector->Postprocess(fields); }),
            "Missing field: issuing_state");
  fields.GetField("issuing_state") = Field(Line("RUS"));
  fields.GetField("mrz_type") = Field(Line("MRVA"), 1.0);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { corrector->Postprocess(fields); }),
            "Length of the field is not defined for pair: type MRVA , country RUSor such "
            "mrz_type not defined");
}

TEST(PatternTables, ConfigurationErrors) {
  struct Case {
    const char* name;
    std::string sets;
    const char* error;
  };
  const std::string td1 =
      R"("TD1": {"is_letter_O_forbidden": true, "lengthOfPattern": 9, "countries": {"UTO": {"patterns": ["#########"]}}})";
  const Case runtime_cases[] = {
      {"repeated type", "{" + td1 + ", " + td1 + "}", "Mrz_type: TD1 is already exists"},
      {"pattern too short",
       R"({"TD1": {"is_letter_O_forbidden": true, "lengthOfPattern": 9, "countries": {"UTO": {"patterns": ["########"]}}}})",
       "Illegal size of pattern in TD1:UTO"},
      {"pattern too long",
       R"({"TD1": {"is_letter_O_forbidden": true, "lengthOfPattern": 9, "countries": {"": {"patterns": ["##########"]}}}})",
       "Illegal size of pattern in TD1:"},
      {"repeated country",
       R"({"TD1": {"is_letter_O_forbidden": true, "lengthOfPattern": 9, "countries": {"UTO": {"patterns": []}, "UTO": {"patterns": []}}}})",
       "Country: UTO in mrz_type: TD1 is already exist"},
  };
  for (const Case& c : runtime_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        ErrorOf<std::runtime_error>([&] { Make("wrdgen_docnumber", DocNumSettings(c.sets)); }),
        c.error);
    EXPECT_EQ(ErrorOf<std::runtime_error>(
                  [&] { Make("wrdgen_optdata", OptDataSettings("optional_data1", c.sets)); }),
              c.error);
  }
  const Case invalid_cases[] = {
      {"no sets", "null", "non-object nodes has no key-childs"},
      {"type flag missing", R"({"TD1": {"lengthOfPattern": 9, "countries": {}}})",
       "node not a boolean"},
      {"length as text",
       R"({"TD1": {"is_letter_O_forbidden": true, "lengthOfPattern": "9", "countries": {}}})",
       "node not an int"},
      {"countries missing", R"({"TD1": {"is_letter_O_forbidden": true, "lengthOfPattern": 9}})",
       "non-object nodes has no key-childs"},
      {"country flag as number",
       R"({"TD1": {"is_letter_O_forbidden": true, "lengthOfPattern": 9, "countries": {"UTO": {"isLetterOForbidden": 1, "patterns": []}}}})",
       "node not a boolean"},
      {"patterns missing",
       R"({"TD1": {"is_letter_O_forbidden": true, "lengthOfPattern": 9, "countries": {"UTO": {}}}})",
       "scalar nodes has no length"},
      {"pattern not a string",
       R"({"TD1": {"is_letter_O_forbidden": true, "lengthOfPattern": 9, "countries": {"UTO": {"patterns": [9]}}}})",
       "node not a string"},
  };
  for (const Case& c : invalid_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        ErrorOf<std::invalid_argument>([&] { Make("wrdgen_docnumber", DocNumSettings(c.sets)); }),
        c.error);
  }
  EXPECT_EQ(ErrorOf<std::invalid_argument>(
                [&] { Make("wrdgen_docnumber", R"({"data_field_name": "document_number"})"); }),
            "node not a string");
}

}  // namespace
