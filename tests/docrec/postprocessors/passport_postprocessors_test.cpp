/*
 * Tests the Russian biometric passport post-processors for authority, birth place, gender, number
 * and surname, each built by Make from JSON settings. Each is run either on a field collection
 * made by Fields, where gender and number also look up an MRZ field by alias, or on a single
 * string with its own confidence history. Nested post-processors come from VerdictJson with fixed
 * confidences, so the tests can tell which nested verdict reached the history. The checks cover
 * the rewritten best reading, the accepted flag, the last history entry and, for configuration,
 * the order in which settings are read.
 */
#include "docrec/postprocessors/passport_postprocessors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "field_test_support.h"

namespace {

using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using zv_test::Accepted;
using zv_test::Best;
using zv_test::ErrorOf;
using zv_test::IsAccepted;
using zv_test::Last;
using zv_test::Make;
using zv_test::Pairs;
using zv_test::Text;
using zv_test::TextWith;
using zv_test::Verdict;
using zv_test::VerdictJson;

using Pair = std::pair<uint16_t, double>;

// A collection holding the named texts, each with history ("", "", 1, c).
OcrFieldCollection Fields(const std::vector<std::pair<std::string, OcrString>>& named,
                          double confidence = 1.0) {
  // The collection starts empty; each name is assigned through GetField with a one-entry history
  // of value 1 at the given confidence.
  OcrFieldCollection fields;
  for (const auto& n : named)
    fields.GetField(n.first) =
        OcrField(n.second, ConfidenceInfo(ConfidenceEntry("", "", 1.0, confidence)));
  return fields;
}

OcrString AcceptedText(OcrString text) {
  // Replaces the attributes with the accepted flag alone, so a test can see whether a
  // post-processor clears or keeps it.
  text.attributes = OcrString::accepted;
  return text;
}

// ------------------------------------------------------------------ authority

std::unique_ptr<vl::ocr::Postprocessor> Authority() {
  // The letters part reports 0.9 with the flag true, and the digits part reports 0.7; the expected
  // mean is (0.9 + 0.7) * 0.5 = 0.8.
  return Make("rus_passport_biometric_authority",
              R"({"letters_postprocessor": )" + VerdictJson(0.9, true) +
                  R"(, "digits_postprocessor": )" + VerdictJson(0.7) + "}");
}

TEST(RusPassportBiometricAuthority, SplitsLettersAndCode) {
  auto authority = Authority();
  struct Case {
    const char* name;
    OcrString input;
    const char* expected;
    bool changed;
  };
  // "У В Д 123 45" loses its four certain spaces to become "УВД12345", then gains one space before
  // the last five cells. "УВ 123 45" keeps only seven cells after that step and is left with its
  // history untouched. The uncertain space at 0.6 stays a cell of its own, so two spaces appear in
  // the best reading.
  const Case kCases[] = {
      {"certain spaces removed, one inserted", Text("У В Д 123 45"), "УВД 12345", true},
      {"eight cells", Text("УВД12345"), "УВД 12345", true},
      {"seven cells are left alone", Text("УВ 123 45"), "УВ 123 45", false},
      // An uncertain space is a character like any other.
      {"uncertain space kept", TextWith("УВД 12345", 3, {{' ', 0.6}, {'1', 0.4}}), "УВД  12345",
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrFieldCollection fields = Fields({{"field_name", c.input}});
    authority->Postprocess(fields);
    const OcrField& field = fields.GetField("field_name");
    EXPECT_EQ(Best(field.text), c.expected);
    if (!c.changed) {
      EXPECT_EQ(field.info.GetSize(), 1u);
      EXPECT_FALSE(IsAccepted(field.text));
      continue;
    }
    // The mean of the nested confidences, 0.9 and 0.7.
    EXPECT_EQ(Last(field.info), (Verdict{"", "", (0.9 + 0.7) * 0.5, (0.9 + 0.7) * 0.5}));
    EXPECT_TRUE(IsAccepted(field.text));  // from the letters
    // The inserted space sits six from the end, just before the five digits, with one certain
    // variant and an empty rectangle.
    const size_t space = field.text.cells.size() - 6;
    EXPECT_EQ(Pairs(field.text.cells[space]), (std::vector<Pair>{{' ', 1.0}}));
    EXPECT_EQ(field.text.cells[space].rect, vl::rect2<int>(0, 0, 0, 0));
  }

  // Through the string form the field is named "field_name".
  OcrString text = Text("УВД 12345");
  ConfidenceInfo info;
  // A fresh info with no history still ends with confidence 0.8.
  authority->Postprocess(text, info);
  EXPECT_EQ(info.GetLastEntry().confidence, (0.9 + 0.7) * 0.5);
}

// ---------------------------------------------------------------- birth place

TEST(RusPassportBiometricBirthPlace, CutsAtTheLastSeparator) {
  auto place = Make("rus_passport_biometric_birth_place", "{}");
  struct Case {
    const char* name;
    OcrString input;
    const char* expected;
    bool cut;  // an entry was appended
  };
  // The cut drops the last separator, everything after it, and the space before it. A separator
  // here is a single cell between spaces, such as 'У', 'Т', '7' or a space. In the summed case 'У'
  // and 'Т' give 0.2 + 0.2 = 0.4, which is above 0.3, so the cell counts although 'Х' leads at
  // 0.6; 'У' alone at 0.25 does not.
  const Case kCases[] = {
      {"letter separator", Text("МОСКВА У ДОМ"), "МОСКВА", true},
      {"the later of two", Text("АА 7 ББ Т ВВ"), "АА 7 ББ", true},
      {"a space between spaces", Text("А   Б"), "А", true},
      {"summed variants above 0.3", TextWith("МОСКВА Х ДОМ", 7, {{u'Х', 0.6}, {u'У', 0.2}, {u'Т', 0.2}}),
       "МОСКВА", true},
      {"summed variants not above 0.3", TextWith("МОСКВА Х ДОМ", 7, {{u'Х', 0.75}, {u'У', 0.25}}),
       "МОСКВА Х ДОМ", false},
      {"no space after", Text("МОСКВА УДОМ"), "МОСКВА УДОМ", false},
      // At the second cell the cut has length 0, which keeps everything.
      {"second cell", Text(" 7 МОСКВА"), " 7 МОСКВА", true},
      {"two cells", Text(" 7"), " 7", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The input is marked accepted, with history 0.6. The flag must survive whether or not a cut
    // happens, and a cut appends an accepted entry at 0.6.
    OcrFieldCollection fields = Fields({{"field_name", AcceptedText(c.input)}}, 0.6);
    place->Postprocess(fields);
    const OcrField& field = fields.GetField("field_name");
    EXPECT_EQ(Best(field.text), c.expected);
    EXPECT_TRUE(IsAccepted(field.text));
    if (c.cut)
      EXPECT_EQ(Last(field.info), Accepted("rus_passport_biometric_birth_place", 0.6));
    else
      EXPECT_EQ(field.info.GetSize(), 1u);
  }
}

// --------------------------------------------------------------------- gender

std::unique_ptr<vl::ocr::Postprocessor> Gender() {
  return Make("rus_passport_biometric_gender",
              R"({"field_name_alias": "sex", "field_name_mrz_alias": "mrz_sex",
                  "substitution_weight": 0.8})");
}

TEST(RusPassportBiometricGender, AlignsToTheLetterAndChecksTheMrz) {
  auto gender = Gender();
  // Passed as the MRZ text it gives a present but empty field; with has_mrz false there is no MRZ
  // field at all.
  const OcrString absent;  // marks a collection without the MRZ field
  struct Case {
    const char* name;
    OcrString sex;
    OcrString mrz;
    bool has_mrz;
    uint16_t letter;  // the one cell's best code afterwards
    double value;
    bool accepted;
  };
  const uint16_t kMale = 0x041C;    // М
  const uint16_t kFemale = 0x0416;  // Ж
  // In "MRZ read best first" the stored cell leads with 'F' at 0.4, but 'M' at 0.6 is what gets
  // compared. "separator cut" keeps only the letter before " Р". Without an MRZ field the check
  // passes with value 1, while an empty MRZ field or one whose cell has no variants gives 0.
  const Case kCases[] = {
      {"male matches", Text("М"), Text("M"), true, kMale, 1.0, true},
      {"Latin female matches", Text("F"), Text("F"), true, 'F', 1.0, true},
      {"female against male", Text("Ж"), Text("M"), true, kFemale, 0.0, false},
      {"no MRZ field", Text("Ж"), absent, false, kFemale, 1.0, true},
      {"empty MRZ field", Text("М"), absent, true, kMale, 0.0, false},
      {"MRZ cell without variants", Text("М"), TextWith("M", 0, {}), true, kMale, 0.0, false},
      {"MRZ read best first", Text("М"), TextWith("F", 0, {{'F', 0.4}, {'M', 0.6}}), true, kMale,
       1.0, true},
      {"separator cut", Text("М Р МУЖ"), Text("M"), true, kMale, 1.0, true},
      {"two cells without separator", Text("МЖ"), Text("M"), true, kMale, 0.0, true},
      // Without a letter the MRZ is not compared; the target is a NUL.
      {"no gender letter", Text("X"), Text("F"), true, 0, 1.0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrFieldCollection fields = Fields({{"sex", AcceptedText(c.sex)}}, 0.5);
    // The MRZ field exists only when has_mrz is set; an empty text then still counts as a field.
    if (c.has_mrz) fields.GetField("mrz_sex").text = c.mrz;
    gender->Postprocess(fields);
    const OcrField& sex = fields.GetField("sex");
    ASSERT_EQ(sex.text.cells.size(), 1u);
    EXPECT_EQ(sex.text.cells[0].variants.front().code, c.letter);
    EXPECT_EQ(IsAccepted(sex.text), c.accepted);
    // The entry's confidence is the history's 0.5 times the value, so a mismatch leaves confidence
    // 0.
    EXPECT_EQ(Last(sex.info), (Verdict{"Postprocessor", "rus_passport_biometric_gender", c.value,
                                       0.5 * c.value}));
  }
}

TEST(RusPassportBiometricGender, AlignmentMovesTheWeightOntoTheLetter) {
  // Stored unsorted: 'Z' at 0.1, Ж at 0.6, М at 0.3.
  OcrString text = TextWith("Ж", 0, {{'Z', 0.1}, {0x0416, 0.6}, {0x041C, 0.3}});
  ConfidenceInfo info;
  Gender()->Postprocess(text, info);  // string form: no MRZ field
  ASSERT_EQ(text.cells.size(), 1u);
  // Ж becomes 0.6 * 0.2 + 0.8 = 0.92, М 0.06 and Z 0.02, now in descending order.
  EXPECT_EQ(Pairs(text.cells[0]), (std::vector<Pair>{{0x0416, 0.6 * (1.0 - 0.8) + 0.8},
                                                     {0x041C, 0.3 * (1.0 - 0.8)},
                                                     {'Z', 0.1 * (1.0 - 0.8)}}));
  EXPECT_EQ(info.GetLastEntry().value, 1.0);
}

// --------------------------------------------------------------------- number

std::unique_ptr<vl::ocr::Postprocessor> Number() {
  // The nested alphabet post-processor reports 0.4, which is the entry seen on the formatted
  // string path.
  return Make("rus_passport_biometric_number",
              R"({"field_name_alias": "number", "field_name_mrz_alias": "mrz_number",
                  "substitution_weight": 0.8, "alphabet_postprocessor": )" +
                  VerdictJson(0.4) + "}");
}

TEST(RusPassportBiometricNumber, StringFormWritesTwoSpaceSeven) {
  auto number = Number();
  struct Case {
    OcrString input;
    const char* expected;
    bool formatted;
  };
  // "1234 56789" has its space moved to the third cell. The uncertain space at 0.9 counts as a
  // cell, so that text has ten cells and is left alone, as are eight or ten plain digits.
  const Case kCases[] = {
      {Text("12 3456789"), "12 3456789", true},
      {Text("1234 56789"), "12 3456789", true},
      {TextWith("12 3456789", 2, {{' ', 0.9}, {'1', 0.1}}), "12 3456789", false},  // 10 cells
      {Text("12345678"), "12345678", false},
      {Text("1234567890"), "1234567890", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    OcrString text = AcceptedText(c.input);
    ConfidenceInfo info;
    number->Postprocess(text, info);
    EXPECT_EQ(Best(text), c.expected);
    if (c.formatted) {
      // When the text is formatted, the history ends with the nested alphabet's verdict at 0.4,
      // the flag is cleared, and the written space has an empty rectangle.
      EXPECT_EQ(Last(info), Accepted("test_verdict", 0.4));  // the alphabet's verdict
      EXPECT_EQ(text.attributes, 0u);
      EXPECT_EQ(text.cells[2].rect, vl::rect2<int>(0, 0, 0, 0));
    } else {
      // Otherwise an entry of zeros with empty names is appended, and the accepted flag is kept.
      EXPECT_EQ(Last(info), (Verdict{"", "", 0.0, 0.0}));
      EXPECT_EQ(text.attributes, OcrString::accepted);
    }
  }
}

TEST(RusPassportBiometricNumber, CollectionFormComparesWithTheMrz) {
  auto number = Number();
  struct Case {
    const char* printed;
    const char* mrz;  // null: no MRZ field
    bool matches;
  };
  // "12 3456789" and "123456789" both match "123456789", yet "1 23456789" does not. Ten digits
  // fail even against the same ten, and a missing MRZ field fails too.
  const Case kCases[] = {
      {"12 3456789", "123456789", true},  {"123456789", "123456789", true},
      {"123456789", nullptr, false},      {"12 3456788", "123456789", false},
      {"1 23456789", "123456789", false}, {"12 34567890", "1234567890", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.printed) + " / " + (c.mrz ? c.mrz : "none"));
    OcrFieldCollection fields = Fields({{"number", AcceptedText(Text(c.printed))}}, 0.5);
    if (c.mrz) fields.GetField("mrz_number").text = Text(c.mrz);
    number->Postprocess(fields);
    const OcrField& field = fields.GetField("number");
    // The accepted flag follows the comparison, so a mismatch clears the flag the input carried.
    EXPECT_EQ(IsAccepted(field.text), c.matches);
    const double value = c.matches ? 1.0 : 0.0;
    EXPECT_EQ(Last(field.info),
              (Verdict{"Postprocessor", "rus_passport_biometric_number", value, 0.5 * value}));
    // The collection form never rewrites the printed text.
    EXPECT_EQ(Best(field.text), c.printed);
  }
}

// -------------------------------------------------------------------- surname

std::unique_ptr<vl::ocr::Postprocessor> Surname() {
  return Make("rus_passport_biometric_surname",
              R"({"field_name": "surname", "multisequence_surname_postprocessor": )" +
                  VerdictJson(0.3) + "}");
}

TEST(RusPassportBiometricSurname, CutsBeforeTheSeparator) {
  auto surname = Surname();
  struct Case {
    const char* name;
    OcrString input;
    const char* expected;
    bool cut;
  };
  // The text is cut before the last separator that stands after a space. In the summed case the
  // cut happens although 'X' leads its cell at 0.6. A separator written straight after the name,
  // as in "ИВАНОВУТ", is not cut.
  const Case kCases[] = {
      {"letter separator", Text("ИВАНОВ УТ"), "ИВАНОВ", true},
      {"the later of two", Text("ИВАНОВ 7 ПЕТРОВ У"), "ИВАНОВ 7 ПЕТРОВ", true},
      {"summed next cell", TextWith("ИВАНОВ X", 7, {{'X', 0.6}, {u'Л', 0.2}, {'7', 0.2}}),
       "ИВАНОВ", true},
      {"no separator", Text("ИВАНОВ"), "ИВАНОВ", false},
      {"separator without a space before", Text("ИВАНОВУТ"), "ИВАНОВУТ", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrString text = AcceptedText(c.input);
    ConfidenceInfo info;
    surname->Postprocess(text, info);
    EXPECT_EQ(Best(text), c.expected);
    EXPECT_TRUE(IsAccepted(text));
    // The nested post-processor runs only on a cut text.
    EXPECT_EQ(info.GetSize(), c.cut ? 2u : 1u);
  }

  // The collection form works on its field when present, and inserts none.
  OcrFieldCollection fields = Fields({{"surname", Text("ИВАНОВ УТ")}});
  surname->Postprocess(fields);
  EXPECT_EQ(Best(fields.GetField("surname").text), "ИВАНОВ");
  OcrFieldCollection other = Fields({{"name", Text("ИВАН УТ")}});
  surname->Postprocess(other);
  EXPECT_FALSE(other.HasField("surname"));
  EXPECT_EQ(Best(other.GetField("name").text), "ИВАН УТ");
}

// ----------------------------------------------------------- configuration

TEST(RusPassportBiometricPostprocessors, SettingsAreReadInOrder) {
  struct Case {
    const char* type;
    const char* settings;
    const char* error;
  };
  // Authority reads letters_postprocessor first, and that object's type string is checked before
  // the digits part is touched; an unregistered nested type fails only once reached. Gender reads
  // both aliases before the weight. Number reads its aliases and weight before building its nested
  // alphabet.
  const Case kCases[] = {
      {"rus_passport_biometric_authority", R"({"digits_postprocessor": {"type": "dummy"}})",
       "node not a string"},
      {"rus_passport_biometric_authority",
       R"({"letters_postprocessor": {"type": "dummy"}, "digits_postprocessor": {"type": "x"}})",
       "Postprocessor x is not registered"},
      {"rus_passport_biometric_gender",
       R"({"field_name_alias": "a", "field_name_mrz_alias": "b"})", "node not a double"},
      {"rus_passport_biometric_gender", R"({"substitution_weight": 1})", "node not a string"},
      {"rus_passport_biometric_number",
       R"({"field_name_alias": "a", "field_name_mrz_alias": "b", "substitution_weight": 1,
           "alphabet_postprocessor": {"type": "x"}})",
       "Postprocessor x is not registered"},
      // The texts are read before the nested object.
      {"rus_passport_biometric_number",
       R"({"field_name_mrz_alias": "b", "alphabet_postprocessor": {"type": "x"}})",
       "node not a string"},
      {"rus_passport_biometric_surname",
       R"({"multisequence_surname_postprocessor": {"type": "x"}})", "node not a string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.settings);
    // The check catches std::exception, so every failure in the table, whichever type it has, is
    // compared by message.
    EXPECT_EQ(ErrorOf<std::exception>([&] { Make(c.type, c.settings); }), c.error);
  }
  // The birth place takes no settings at all.
  EXPECT_NE(Make("rus_passport_biometric_birth_place", "null"), nullptr);
}

}  // namespace
