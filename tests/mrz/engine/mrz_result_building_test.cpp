// Building the recogniser's result record from MRZ fields, and the cell
// conversions it rests on.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "mrz/engine/mrz_checks.h"
#include "mrz/engine/mrz_result.h"
#include "mrz/mrz_processor.h"
#include "mrz/wrdgen_correctors.h"
#include "mrz_engine_fixtures.h"
#include "mrz_result_fixture.h"
#include "tests/mrz/mrz_processor_config.h"
#include "tests/mrz/mrz_test_support.h"

namespace {

using mrz_engine_test::Cell;
using mrz_engine_test::Entries;
using mrz_engine_test::Text;
using MRZCORE::MrzInternalDateField;
using MRZCORE::MrzInternalField;
using MRZCORE::MrzInternalResult;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;

// Fields by name: (text, confidence), one cell per character.
OcrFieldCollection Collection(const std::map<std::string, std::pair<std::string, double>>& fields) {
  OcrFieldCollection collection;
  for (const auto& f : fields)
    collection.GetField(f.first) = mrz_test::Field(mrz_test::Line(f.second.first), f.second.second);
  return collection;
}

// lines: as processed; read: as the recogniser gave them.
void Build(MrzInternalResult& result, const OcrFieldCollection& fields, const std::string& type,
           const MRZCORE::EngineSettings& settings,
           const std::vector<OcrString>& lines = std::vector<OcrString>(),
           const std::vector<OcrString>& read = std::vector<OcrString>()) {
  MRZCORE::BuildMrzInternalResult(result, fields, lines, read, type, settings,
                                  mrz_engine_test::Year2017);
}

// The specimen's fields as the build must see them; `noisy` zones may be
// read with less than full confidence.
void CheckSpecimen(OcrFieldCollection& fields, const std::vector<OcrString>& lines, bool noisy) {
  const MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
  MrzInternalResult result;
  Build(result, fields, "MRP", settings, lines);

  struct Expected {
    const char* name;
    const MrzInternalField& field;
    std::string text;
    std::string cells;
    std::string check_digit;
  };
  const Expected expected[] = {
      {"doc_type", result.doc_type, "Passport", "P<", ""},
      {"document_code", result.document_code, "P<", "P<", ""},
      {"first_name", result.first_name, "ANNA MARIA", "ANNA<MARIA", ""},
      {"second_name", result.second_name, "ERIKSSON", "ERIKSSON", ""},
      {"sex", result.sex, "F", "F", ""},
      {"nationality", result.nationality, "UTO", "UTO", ""},
      {"document_number", result.document_number, "L898902C3", "L898902C3", "6"},
      {"document_number_formatted", result.document_number_formatted, "L898902C3", "L898902C3", ""},
      {"issuing_state", result.issuing_state, "UTO", "UTO", ""},
      {"optional_data2", result.optional_data2, "ZE184226B", "ZE184226B", "1"},
      {"birth_date", result.birth_date, "12 8 1974", "740812", "2"},
      {"expiry_date", result.expiry_date, "15 4 2012", "120415", "9"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.field.text, e.text);
    EXPECT_EQ(Text(e.field.cells_a), e.cells);
    EXPECT_EQ(Text(e.field.cells_b), e.cells);
    EXPECT_EQ(Text(e.field.cd_cells_a), e.check_digit);
    EXPECT_EQ(Text(e.field.cd_cells_b), e.check_digit);
    EXPECT_TRUE(e.field.flags.empty());
    // A clean zone is read with full confidence; a noisy one may not be.
    if (!noisy) {
      EXPECT_EQ(e.field.accepted, 1);
      EXPECT_EQ(e.field.confidence, 1.0);
    }
  }
  EXPECT_EQ(result.doc_type.confidence, fields.GetField("document_code").info.GetConfidence());
  EXPECT_EQ(result.first_name.confidence, fields.GetField("first_name").info.GetConfidence());
  // The TD3 zone has neither of these.
  EXPECT_EQ(result.department_code.text, "");
  EXPECT_EQ(result.issue_date.year, -1);

  EXPECT_EQ(result.lines, mrz_test::kTd3);
  ASSERT_EQ(result.line_cells_a.size(), 2u);
  for (size_t l = 0; l < 2; ++l) {
    EXPECT_EQ(Text(result.line_cells_a[l]), mrz_test::kTd3[l]);
    EXPECT_EQ(Text(result.line_cells_b[l]), mrz_test::kTd3[l]);
  }
  ASSERT_GT(result.composite_cd_cell.Count(), 0);
  EXPECT_EQ(result.composite_cd_cell.Variant(0).code, '0');
  if (!noisy) {
    EXPECT_TRUE(MRZCORE::CheckMrzResultFields(result, settings));
  }

  // What the engine hands to its clients agrees with itself.
  MrzResult public_result;
  public_result.FromInternal(result);
  EXPECT_EQ(public_result.GetDocType().GetText(), "Passport");
  EXPECT_EQ(public_result.GetBirthDate().GetText(), "12 8 1974");
  EXPECT_TRUE(public_result.ComputeCompositeCheckDigit());
}

TEST(BuildMrzInternalResult, ThePassportSpecimenThroughTheProcessor) {
  const std::map<std::string, std::string> files = mrz_test::ProcessorConfiguration();
  const zv_test::Json root(files.at("mrz.json"));
  zorvekmrz::MrzProcessor processor(root.Root(), zv_test::Files(files, ""));
  // The clean zone, and one read with confusions and two or three variants
  // per cell, as the recogniser would give it.
  for (const bool noisy : {false, true}) {
    SCOPED_TRACE(noisy ? "noisy" : "clean");
    processor.ResetIntegrators();
    std::vector<OcrString> lines =
        noisy ? mrz_test::NoisySpecimen(mrz_test::kTd3) : mrz_test::Lines(mrz_test::kTd3);
    OcrFieldCollection fields;
    std::string type;
    processor.Process(lines, fields, type, mrz_test::AllEnabled());
    ASSERT_EQ(type, "MRP");
    CheckSpecimen(fields, lines, noisy);
  }
}

// The specimen's lines as a recogniser might give them: each change puts
// the given variants, best first, into one cell.
struct Misreading {
  size_t line, position;
  std::vector<std::pair<char, double>> variants;
};

std::vector<OcrString> ReadAs(const std::vector<std::string>& texts,
                              const std::vector<Misreading>& changes) {
  std::vector<OcrString> lines = mrz_test::Lines(texts);
  for (const Misreading& m : changes) lines[m.line].cells[m.position] = mrz_test::Cell(m.variants);
  return lines;
}

// The test configuration's processor and the engine's settings: lines read
// as given go through a fresh session and into a result built as the
// recogniser builds it.
// A French identity card's zone with valid check digits: the surname on
// line 0 from position 5, the card's number on line 1 from position 0 and
// the given names after it.
const std::vector<std::string> kCnis = {"IDFRAERIKSSON<<<<<<<<<<<<<<<<<930012",
                                        "8806923102858ANNA<<MARIA<<<7408122F6"};

struct SpecimenReader {
  const std::map<std::string, std::string> files = mrz_test::ProcessorConfiguration();
  const zv_test::Json root{files.at("mrz.json")};
  zorvekmrz::MrzProcessor processor{root.Root(), zv_test::Files(files, "")};
  MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();

  // Returns the type the processor took.
  std::string Read(MrzInternalResult& result, const std::vector<std::string>& texts,
                   const std::vector<Misreading>& changes) {
    processor.ResetIntegrators();
    const std::vector<OcrString> read = ReadAs(texts, changes);
    std::vector<OcrString> lines = read;
    OcrFieldCollection fields;
    std::string type;
    processor.Process(lines, fields, type, mrz_test::AllEnabled());
    Build(result, fields, type, settings, lines, read);
    return type;
  }
};

TEST(BuildMrzInternalResult, AMisreadNameOrCompositeDigitIsNeverAccepted) {
  SpecimenReader reader;
  // A photographed passport specimen was once read with its I read as Z in
  // "ERIKSSON" (line 0, position 7) and "MARIA" (position 23), the true
  // letter close behind. Every other field, and every check digit, holds:
  // names are covered by none of them.
  // A cell's readings share one unit of probability, as the recogniser's do.
  const std::vector<std::pair<char, double>> z_over_i = {{'Z', 0.4}, {'I', 0.35}, {'L', 0.25}};
  // The composite digit, last of line 1: '0'.
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<Misreading> changes;
    const char* second_name;
    const char* first_name;
    int32_t second_accepted, first_accepted, composite_accepted;
    bool passes;
    const char* number = "L898902C3";
  };
  const Case cases[] = {
      {"as printed", mrz_test::kTd3, {}, "ERIKSSON", "ANNA MARIA", 1, 1, 1, true},
      {"I read as Z twice",
       mrz_test::kTd3,
       {{0, 7, z_over_i}, {0, 23, z_over_i}},
       "ERZKSSON",
       "ANNA MARZA",
       0,
       0,
       1,
       false},
      {"I read as Z in a given name", mrz_test::kTd3, {{0, 23, z_over_i}}, "ERIKSSON",
       "ANNA MARZA", 1, 0, 1, false},
      {"I read surely as I", mrz_test::kTd3, {{0, 7, {{'I', 0.9}, {'Z', 0.1}}}}, "ERIKSSON",
       "ANNA MARIA", 1, 1, 1, true},
      {"composite digit misread, no other reading", mrz_test::kTd3, {{1, 43, {{'8', 0.9}}}},
       "ERIKSSON", "ANNA MARIA", 1, 1, 0, false},
      {"composite digit misread, the right one a weak runner-up",
       mrz_test::kTd3,
       {{1, 43, {{'8', 0.6}, {'0', 0.3}, {'6', 0.1}}}},
       "ERIKSSON",
       "ANNA MARIA",
       1,
       1,
       0,
       false},
      // Put right from the fields, a digit checks nothing; read as it
      // stands it does, however unsure its 0 against an O.
      {"composite 0 read unsurely, O close behind", mrz_test::kTd3,
       {{1, 43, {{'0', 0.4}, {'O', 0.35}, {'Q', 0.25}}}}, "ERIKSSON", "ANNA MARIA", 1, 1, 1, true},
      {"composite 0 read as O", mrz_test::kTd3, {{1, 43, {{'O', 0.5}, {'0', 0.3}, {'Q', 0.2}}}},
       "ERIKSSON", "ANNA MARIA", 1, 1, 1, true},
      {"composite read unsurely and wrong", mrz_test::kTd3,
       {{1, 43, {{'8', 0.4}, {'0', 0.35}, {'B', 0.25}}}}, "ERIKSSON", "ANNA MARIA", 1, 1, 0, false},
      // A visa has no composite digit: nothing to fail.
      {"visa", mrz_test::kMrva, {}, "ERIKSSON", "ANNA MARIA", 1, 1, 1, true, "L8988901C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    reader.Read(result, c.texts, c.changes);
    // The misreading reaches the result: only its acceptance holds it back.
    EXPECT_EQ(result.second_name.text, c.second_name);
    EXPECT_EQ(result.first_name.text, c.first_name);
    EXPECT_EQ(result.second_name.accepted, c.second_accepted);
    EXPECT_EQ(result.first_name.accepted, c.first_accepted);
    EXPECT_EQ(result.composite_cd_accepted, c.composite_accepted);
    // Every salient field is read right and accepted in every case.
    for (const MrzInternalField* f :
         {static_cast<const MrzInternalField*>(&result.birth_date),
          static_cast<const MrzInternalField*>(&result.expiry_date),
          static_cast<const MrzInternalField*>(&result.document_code),
          static_cast<const MrzInternalField*>(&result.sex),
          static_cast<const MrzInternalField*>(&result.document_number)})
      EXPECT_EQ(f->accepted, 1) << f->text;
    EXPECT_EQ(result.document_number.text, c.number);
    EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, reader.settings), c.passes);
  }
}

// No check digit covers the issuing state or the nationality. Read as a code
// the list does not hold, each stands in the result as read, unsure, and the
// result is refused; before, the field was left out and the reading went out
// accepted.
TEST(BuildMrzInternalResult, ACountryCodeFittingNoListedCodeIsNeverAccepted) {
  SpecimenReader reader;
  const std::vector<std::pair<char, double>> sure_c = {{'C', 0.95}}, sure_p = {{'P', 0.95}};
  struct Case {
    const char* name;
    size_t line, at;  // where the three letters stand
    MrzInternalField MrzInternalResult::*field;
  };
  const Case cases[] = {
      {"issuing state", 0, 2, &MrzInternalResult::issuing_state},
      {"nationality", 1, 10, &MrzInternalResult::nationality},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    ASSERT_EQ(reader.Read(result, mrz_test::kTd3,
                          {{c.line, c.at, sure_c}, {c.line, c.at + 1, sure_c},
                           {c.line, c.at + 2, sure_p}}),
              "MRP");
    EXPECT_EQ((result.*c.field).text, "CCP");
    EXPECT_EQ((result.*c.field).accepted, 0);
    EXPECT_EQ(result.second_name.text, "ERIKSSON");  // the rest reads as printed
    EXPECT_FALSE(MRZCORE::CheckMrzResultFields(result, reader.settings));

    // Read as printed, the same zone passes.
    reader.Read(result, mrz_test::kTd3, {});
    EXPECT_EQ((result.*c.field).text, "UTO");
    EXPECT_EQ((result.*c.field).accepted, 1);
    EXPECT_TRUE(MRZCORE::CheckMrzResultFields(result, reader.settings));
  }
}

// The country corrector takes the listed code nearest to what was read.
// Where it put that code in place of a letter read surely (a specimen's
// issuing state INP came back MNP, an older BDR came back BHR) or filled a
// blank nationality (<<< came back D), its code is no reading: what was read
// stands unaccepted, or the corrected code where what was read holds a
// digit, and the result is refused. A letter read unsurely, or an O read as
// a 0, it settles as before.
TEST(BuildMrzInternalResult, ACodeTheCorrectorPutInPlaceOfASureReadingIsNeverAccepted) {
  SpecimenReader reader;
  reader.settings.rejection_settings.field_reject_threshold["name_letter"] = 0.8;
  // The issuing state stands at line 0, positions 2-4, the nationality at
  // line 1, positions 10-12, both "UTO"; the test list holds UTO and D<<.
  const std::vector<std::pair<char, double>> filler = {{'<', 1.0}};
  struct Case {
    const char* name;
    std::vector<Misreading> changes;
    MrzInternalField MrzInternalResult::*field;
    const char* text;
    const char* cells;
    int32_t accepted;
  };
  const Case cases[] = {
      {"first letter read surely as an unlisted code's",
       {{0, 2, {{'I', 0.95}, {'U', 0.05}}}},
       &MrzInternalResult::issuing_state,
       "ITO",
       "ITO",
       0},
      {"middle letter read surely as an unlisted code's",
       {{1, 11, {{'D', 0.9}, {'T', 0.1}}}},
       &MrzInternalResult::nationality,
       "UDO",
       "UDO",
       0},
      {"a blank read surely",
       {{1, 10, {{'<', 0.98}, {'D', 0.02}}}, {1, 11, filler}, {1, 12, filler}},
       &MrzInternalResult::nationality,
       "",
       "<<<",
       0},
      // Whoever printed fillers left the field empty: no listed code is
      // nearer to that than to any other reading.
      {"a blank read unsurely",
       {{1, 10, {{'<', 0.55}, {'D', 0.45}}}, {1, 11, filler}, {1, 12, filler}},
       &MrzInternalResult::nationality,
       "",
       "<<<",
       0},
      {"a digit read surely", {{0, 3, {{'7', 0.9}, {'T', 0.1}}}}, &MrzInternalResult::issuing_state,
       "UTO", "UTO", 0},
      {"a letter read unsurely", {{0, 2, {{'I', 0.6}, {'U', 0.4}}}},
       &MrzInternalResult::issuing_state, "UTO", "UTO", 1},
      {"an O read surely as a 0", {{1, 12, {{'0', 0.95}, {'O', 0.05}}}},
       &MrzInternalResult::nationality, "UTO", "UTO", 1},
      {"a listed one-letter code",
       {{1, 10, {{'D', 0.95}, {'<', 0.05}}}, {1, 11, filler}, {1, 12, filler}},
       &MrzInternalResult::nationality,
       "D",
       "D",
       1},
      {"as printed", {}, &MrzInternalResult::issuing_state, "UTO", "UTO", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    ASSERT_EQ(reader.Read(result, mrz_test::kTd3, c.changes), "MRP");
    EXPECT_EQ((result.*c.field).text, c.text);
    EXPECT_EQ(Text((result.*c.field).cells_a), c.cells);
    EXPECT_EQ((result.*c.field).accepted, c.accepted);
    EXPECT_EQ(result.second_name.text, "ERIKSSON");  // the rest reads as printed
    EXPECT_EQ(result.document_number.accepted, 1);
    EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, reader.settings), c.accepted == 1);
  }
}

// No check digit covers a name: a letter read with another close behind it
// leaves the name it stands in unsure, whichever of the two the correctors
// took, as a document number's does. Here the name floor is the fixture's
// 0.5, which every best reading passes.
TEST(BuildMrzInternalResult, ANameLetterWithAnotherCloseBehindIsNeverAccepted) {
  SpecimenReader reader;
  // The TD1 zone's names "ERIKSSON<<ANNA<MARIA" fill line 2 from position
  // 0 (its K at 3, its O at 6, the A of MARIA at 16). A CNIS zone holds its
  // surname on line 0 from position 5 (K at 8) and its given names on line
  // 1 from position 13, parted by two fillers (the A of MARIA at 20).
  struct Case {
    const char* name;
    const std::vector<std::string>& texts;
    std::vector<Misreading> changes;
    const char* second_name;
    const char* first_name;
    int32_t second_accepted, first_accepted;
  };
  const Case cases[] = {
      {"as printed", mrz_test::kTd1, {}, "ERIKSSON", "ANNA MARIA", 1, 1},
      {"a surname letter misread, the right one close behind",
       mrz_test::kTd1,
       {{2, 3, {{'X', 0.6}, {'K', 0.4}}}},
       "ERIXSSON",
       "ANNA MARIA",
       0,
       1},
      {"a surname letter read right, another close behind",
       mrz_test::kTd1,
       {{2, 3, {{'K', 0.6}, {'X', 0.4}}}},
       "ERIKSSON",
       "ANNA MARIA",
       0,
       1},
      {"a surname letter with another far behind", mrz_test::kTd1,
       {{2, 3, {{'K', 0.7}, {'X', 0.3}}}}, "ERIKSSON", "ANNA MARIA", 1, 1},
      {"a given-name letter with another close behind",
       mrz_test::kTd1,
       {{2, 16, {{'A', 0.6}, {'R', 0.4}}}},
       "ERIKSSON",
       "ANNA MARIA",
       1,
       0},
      // A 0 in an O's cell is that O's share; a D is another letter.
      {"an O with a 0 close behind", mrz_test::kTd1,
       {{2, 6, {{'O', 0.5}, {'0', 0.4}, {'D', 0.1}}}}, "ERIKSSON", "ANNA MARIA", 1, 1},
      {"an O read as a 0 with a D close behind",
       mrz_test::kTd1,
       {{2, 6, {{'0', 0.4}, {'D', 0.35}, {'O', 0.25}}}},
       "ERIKSSON",
       "ANNA MARIA",
       0,
       1},
      {"CNIS as printed", kCnis, {}, "ERIKSSON", "ANNA MARIA", 1, 1},
      {"a CNIS surname letter with another close behind", kCnis,
       {{0, 8, {{'K', 0.6}, {'X', 0.4}}}}, "ERIKSSON", "ANNA MARIA", 0, 1},
      {"a CNIS given-name letter with another close behind", kCnis,
       {{1, 20, {{'A', 0.6}, {'R', 0.4}}}}, "ERIKSSON", "ANNA MARIA", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    reader.Read(result, c.texts, c.changes);
    EXPECT_EQ(result.second_name.text, c.second_name);
    EXPECT_EQ(result.first_name.text, c.first_name);
    EXPECT_EQ(result.second_name.accepted, c.second_accepted);
    EXPECT_EQ(result.first_name.accepted, c.first_accepted);
    // A CNIS zone has no expiry date, which the check counts among the
    // salient fields: only the TD1 results are held to it.
    if (&c.texts == &mrz_test::kTd1) {
      EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, reader.settings),
                c.second_accepted == 1 && c.first_accepted == 1);
    }
  }
}

TEST(BuildMrzInternalResult, NumbersAndDatesAreJudgedByHowTheyWereRead) {
  SpecimenReader reader;
  // Line 1 of the specimen: number "L898902C3" (positions 0-8), its digit,
  // birth date "740812" (13-18) and its digit.
  std::vector<Misreading> unsure_birth;
  const char* birth = "740812";
  for (size_t i = 0; i < 6; ++i) {
    const char other = birth[i] == '1' ? '7' : '1';
    unsure_birth.push_back({1, 13 + i, {{birth[i], 0.45}, {other, 0.35}, {'<', 0.2}}});
  }
  std::vector<Misreading> corrected_birth = unsure_birth;
  corrected_birth[3] = {1, 16, {{'3', 0.45}, {'8', 0.35}, {'<', 0.2}}};
  struct Case {
    const char* name;
    std::vector<Misreading> changes;
    const char* number;
    int32_t number_accepted;
    const char* birth;
    int32_t birth_accepted;
  };
  const Case cases[] = {
      {"as printed", {}, "L898902C3", 1, "12 8 1974", 1},
      // Every digit unsure but read as printed, the digit holding: accepted,
      // though the confidences multiply to little.
      {"birth date read unsurely", unsure_birth, "L898902C3", 1, "12 8 1974", 1},
      // One of them put right by the corrector: then the confidence decides.
      {"birth date read unsurely and put right", corrected_birth, "L898902C3", 1, "12 8 1974", 0},
      // An O read for the 0 and swapped back: a repair.
      {"number 0 read as O", {{1, 5, {{'O', 0.7}, {'0', 0.3}}}}, "L898902C3", 1, "12 8 1974", 1},
      // K stands for the value of 0 under a check digit: a corrector that
      // puts it in place of the O read guesses, and the digit cannot tell.
      {"number 0 read as O, K behind it",
       {{1, 5, {{'O', 0.6}, {'K', 0.3}, {'0', 0.1}}}},
       "L8989K2C3",
       0,
       "12 8 1974",
       1},
      // C and M carry the same value under the digit, C and G do not.
      {"number C with M close behind", {{1, 7, {{'C', 0.55}, {'M', 0.45}}}}, "L898902C3", 0,
       "12 8 1974", 1},
      {"number C with G close behind", {{1, 7, {{'C', 0.55}, {'G', 0.45}}}}, "L898902C3", 1,
       "12 8 1974", 1},
      // An 8 read surely as a filler and a 9 as a D cancel under the digit
      // (-24 and +4): the filler inside the number gives them away.
      {"number with a filler inside", {{1, 1, {{'<', 1.0}}}, {1, 2, {{'D', 1.0}}}}, "L<D8902C3", 0,
       "12 8 1974", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    reader.Read(result, mrz_test::kTd3, c.changes);
    EXPECT_EQ(result.document_number.text, c.number);
    EXPECT_EQ(result.document_number.accepted, c.number_accepted);
    EXPECT_EQ(result.birth_date.text, c.birth);
    EXPECT_EQ(result.birth_date.accepted, c.birth_accepted) << result.birth_date.confidence;
  }
}

// The check digit of `text`.
char CheckDigitOf(const std::string& text) {
  const std::vector<uint16_t> codes(text.begin(), text.end());
  return static_cast<char>(zorvekmrz::ComputeMrzCheckDigit(codes.data(), codes.size()));
}

// The passport specimen with `number` as its document number, its digit and
// the composite digit made to fit.
std::vector<std::string> PassportNumbered(const std::string& number) {
  std::vector<std::string> lines = mrz_test::kTd3;
  std::string& line = lines[1];
  line.replace(0, 9, number);
  line[9] = CheckDigitOf(line.substr(0, 9));
  line[43] = CheckDigitOf(line.substr(0, 10) + line.substr(13, 7) + line.substr(21, 22));
  return lines;
}

// A check digit settles one misread, not two: two changes whose moves of
// the weighted sum cancel (an O read for a 0 at weights 7 and 3, 24 x 10 in
// all) leave it true. The number is refused where two cells hold such
// readings close behind what stands, where the corrector had to change two
// cells, or where another twin swap would have mended it as well as the
// one the corrector made.
TEST(BuildMrzInternalResult, TwoMisreadsTheCheckDigitCannotTellApartAreNeverAccepted) {
  SpecimenReader reader;
  // The number stands on line 1 at positions 0-8, its digit at 9.
  struct Case {
    const char* name;
    std::string number;
    std::vector<Misreading> changes;
    int32_t accepted;
  };
  const Case cases[] = {
      {"as printed", "OO55EM2F8", {}, 1},
      // Read O055: swapping the first cell back gives 0055, the second OO55,
      // and the digit holds for both.
      {"one of two O read as 0, either swap mends it",
       "OO55EM2F8",
       {{1, 0, {{'O', 0.6}, {'0', 0.4}}}, {1, 1, {{'0', 0.67}, {'O', 0.33}}}},
       0},
      {"a lone O read for a 0, swapped back",
       "0055EM2F8",
       {{1, 0, {{'O', 0.6}, {'0', 0.4}}}, {1, 1, {{'0', 0.95}, {'O', 0.05}}}},
       1},
      {"both 0 read with an O close behind",
       "0055EM2F8",
       {{1, 0, {{'0', 0.6}, {'O', 0.4}}}, {1, 1, {{'0', 0.6}, {'O', 0.4}}}},
       0},
      {"both 0 read with an O far behind",
       "0055EM2F8",
       {{1, 0, {{'0', 0.8}, {'O', 0.2}}}, {1, 1, {{'0', 0.8}, {'O', 0.2}}}},
       1},
      {"one 0 read with an O close behind", "0055EM2F8", {{1, 0, {{'0', 0.6}, {'O', 0.4}}}}, 1},
      // O at weights 7 and 1 moves the sum by 28 and 4: no single swap of
      // the two fits, both must be swapped.
      {"two O read for 0, both swapped back",
       "0505EM2F8",
       {{1, 0, {{'O', 0.6}, {'0', 0.4}}}, {1, 2, {{'O', 0.6}, {'0', 0.4}}}},
       0},
      // Not only shape twins: B for the 8 at weight 3 moves the sum by 9, a
      // 1 for the 0 at weight 1 by 1.
      {"8 with B and 0 with 1 close behind",
       "L898902C3",
       {{1, 1, {{'8', 0.55}, {'B', 0.45}}}, {1, 5, {{'0', 0.55}, {'1', 0.45}}}},
       0},
      {"8 with B and 0 with 2 close behind: no cancelling",
       "L898902C3",
       {{1, 1, {{'8', 0.55}, {'B', 0.45}}}, {1, 5, {{'0', 0.55}, {'2', 0.45}}}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    ASSERT_EQ(reader.Read(result, PassportNumbered(c.number), c.changes), "MRP");
    EXPECT_EQ(result.document_number.accepted, c.accepted) << result.document_number.text;
    if (c.accepted == 1) {
      EXPECT_EQ(result.document_number.text, c.number);
    }
    EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, reader.settings), c.accepted == 1);
  }
}

// The same holds for the passport's optional data under its own digit, and
// a reading the layout does not let stand in its cell is no change: a
// French card's number holds digits where letters would cancel.
TEST(BuildMrzInternalResult, CancellingReadingsAreWeighedWhereTheyMayStand) {
  SpecimenReader reader;
  // The passport's optional data "ZE184226B" from line 1, position 28: a 2
  // for the 1 at weight 1 moves the sum by 1, an F for the 8 at weight 7 by
  // 49.
  MrzInternalResult result;
  ASSERT_EQ(reader.Read(result, mrz_test::kTd3,
                        {{1, 30, {{'1', 0.55}, {'2', 0.45}}}, {1, 31, {{'8', 0.55}, {'F', 0.45}}}}),
            "MRP");
  EXPECT_EQ(result.unchecked_fields_sure, 0);
  EXPECT_FALSE(MRZCORE::CheckMrzResultFields(result, reader.settings));
  ASSERT_EQ(reader.Read(result, mrz_test::kTd3, {{1, 30, {{'1', 0.55}, {'2', 0.45}}}}), "MRP");
  EXPECT_EQ(result.unchecked_fields_sure, 1);

  // The card's number "880692310285" on line 1 from position 0: D for the
  // 0 at position 2 and R for the 0 at 8 would cancel (13 and 27 at
  // weight 1), but only digits stand there.
  ASSERT_EQ(reader.Read(result, kCnis,
                        {{1, 2, {{'0', 0.55}, {'D', 0.45}}}, {1, 8, {{'0', 0.55}, {'R', 0.45}}}}),
            "CNIS");
  EXPECT_EQ(result.document_number.text, "880692310285");
  EXPECT_EQ(result.document_number.accepted, 1);
}

// The name correctors leave no name where they cannot read one as a name
// (names are parted by two fillers, a French card's by two at most); what
// was read then stands, unaccepted, and the result is refused. Left out,
// the name let the result pass.
TEST(BuildMrzInternalResult, ANameItsCorrectorCannotReadIsNeverAccepted) {
  SpecimenReader reader;
  struct Case {
    const char* name;
    const std::vector<std::string>& texts;
    std::vector<Misreading> changes;
    const char* second_name;
  };
  // A stroke across the fillers read as a letter: line 0, position 20 on
  // the card (after ERIKSSON and seven fillers), 32 on the passport.
  const Case cases[] = {
      {"a card's surname with a lone letter after its fillers",
       kCnis,
       {{0, 20, {{'X', 1.0}}}},
       "ERIKSSON       X"},
      {"a passport's name with a lone letter after its fillers",
       mrz_test::kTd3,
       {{0, 32, {{'X', 1.0}}}},
       "ERIKSSON  ANNA MARIA       X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    reader.Read(result, c.texts, c.changes);
    EXPECT_EQ(result.second_name.text, c.second_name);
    EXPECT_EQ(result.second_name.accepted, 0);
    EXPECT_FALSE(MRZCORE::CheckMrzResultFields(result, reader.settings));
  }
  // A name read as printed stands as before.
  MrzInternalResult result;
  reader.Read(result, mrz_test::kTd3, {});
  EXPECT_EQ(result.second_name.text, "ERIKSSON");
  EXPECT_EQ(result.second_name.accepted, 1);
}

TEST(BuildMrzInternalResult, AVisasUncheckedDataMustLeaveNoDoubtBetweenOAnd0) {
  SpecimenReader reader;
  // A type-B visa: no check digit covers its optional data (line 1,
  // positions 28-35), here "0AB".
  const std::vector<std::string> visa = {"V<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<",
                                         "L8988901C4XXX4009078F96121090AB<<<<<"};
  struct Case {
    const char* name;
    std::vector<Misreading> changes;
    int32_t sure;
  };
  const Case cases[] = {
      {"0 read surely", {}, 1},
      {"0 read with an O behind it", {{1, 28, {{'0', 0.9}, {'O', 0.1}}}}, 0},
      {"an O read for it", {{1, 28, {{'O', 0.95}, {'0', 0.05}}}}, 0},
      {"0 with a faint O", {{1, 28, {{'0', 0.995}, {'O', 0.005}}}}, 1},
      {"0 with another runner-up", {{1, 28, {{'0', 0.9}, {'8', 0.1}}}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    ASSERT_EQ(reader.Read(result, visa, c.changes), "MRVB");
    EXPECT_EQ(result.unchecked_fields_sure, c.sure);
    EXPECT_EQ(result.composite_cd_accepted, 1);
    EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, reader.settings), c.sure == 1);
  }
}

TEST(BuildMrzInternalResult, CheckedDataAreSureOnlyWhereTheirDigitsCanTell) {
  SpecimenReader reader;
  reader.settings.rejection_settings.field_reject_threshold["unchecked_optional_data"] = 0.9;
  // The passport's personal number "ZE184226B<<<<<" (line 1, from position
  // 28) is covered by its own digit and the composite one, under which E
  // (14) and O (24) count alike, and so do K (20) and the filler (0).
  struct Case {
    const char* name;
    std::vector<Misreading> changes;
    int32_t sure;
  };
  const Case cases[] = {
      {"as printed", {}, 1},
      {"an E read unsurely, an O behind it", {{1, 29, {{'E', 0.8}, {'O', 0.2}}}}, 0},
      {"an E read surely, an O behind it", {{1, 29, {{'E', 0.95}, {'O', 0.05}}}}, 1},
      {"an E read unsurely, an O far behind", {{1, 29, {{'E', 0.8}, {'F', 0.15}, {'O', 0.05}}}},
       1},
      {"an E read unsurely, an F behind it", {{1, 29, {{'E', 0.8}, {'F', 0.2}}}}, 1},
      {"a filler read unsurely, a K behind it", {{1, 38, {{'<', 0.7}, {'K', 0.3}}}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    ASSERT_EQ(reader.Read(result, mrz_test::kTd3, c.changes), "MRP");
    EXPECT_EQ(result.composite_cd_accepted, 1);
    EXPECT_EQ(result.unchecked_fields_sure, c.sure);
    EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, reader.settings), c.sure == 1);
  }
}

TEST(BuildMrzInternalResult, DataUnderTheCompositeDigitAloneAreNoCoinToss) {
  SpecimenReader reader;
  reader.settings.rejection_settings.field_reject_threshold["unchecked_optional_data"] = 0.9;
  // The TD2 card's optional data (line 1, positions 28 to 34) are covered
  // by the composite digit alone; the passport's personal number (line 1,
  // from position 28) by a digit of its own as well. T (29) and the filler
  // (0) do not count alike under any digit.
  struct Case {
    const char* name;
    const std::vector<std::string>& texts;
    const char* type;
    std::vector<Misreading> changes;
    int32_t sure;
  };
  const Case cases[] = {
      {"TD2 as printed", mrz_test::kTd2, "TD2", {}, 1},
      {"TD2, a filler read below a half", mrz_test::kTd2, "TD2",
       {{1, 30, {{'<', 0.45}, {'T', 0.35}, {'1', 0.2}}}}, 0},
      {"TD2, a filler read above a half", mrz_test::kTd2, "TD2",
       {{1, 30, {{'<', 0.55}, {'T', 0.3}, {'1', 0.15}}}}, 1},
      {"passport, a filler of the number read below a half", mrz_test::kTd3, "MRP",
       {{1, 38, {{'<', 0.45}, {'T', 0.35}, {'1', 0.2}}}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    ASSERT_EQ(reader.Read(result, c.texts, c.changes), c.type);
    EXPECT_EQ(result.unchecked_fields_sure, c.sure);
    EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, reader.settings), c.sure == 1);
  }
}

TEST(BuildMrzInternalResult, UncheckedLettersAndDataAreHeldToTheirFloors) {
  SpecimenReader reader;
  std::map<std::string, double>& floors = reader.settings.rejection_settings.field_reject_threshold;
  floors["name_letter"] = 0.8;
  floors["unchecked_optional_data"] = 0.9;
  // "ERIKSSON" holds an O at line 0, position 11; the type-B visa's
  // optional data "0AB" starts at line 1, position 28.
  const std::vector<std::string> visa = {"V<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<",
                                         "L8988901C4XXX4009078F96121090AB<<<<<"};
  struct Case {
    const char* name;
    const std::vector<std::string>& texts;
    std::vector<Misreading> changes;
    int32_t name_accepted, sure;
  };
  const Case cases[] = {
      {"name as printed", mrz_test::kTd3, {}, 1, 1},
      {"a name letter read unsurely", mrz_test::kTd3, {{0, 11, {{'O', 0.75}, {'D', 0.25}}}}, 0, 1},
      // No name holds a 0: its share in an O's cell is the O's.
      {"an O with a 0 behind it", mrz_test::kTd3, {{0, 11, {{'O', 0.7}, {'0', 0.25}, {'D', 0.05}}}},
       1, 1},
      {"an O with an 8 behind it", mrz_test::kTd3,
       {{0, 11, {{'O', 0.7}, {'8', 0.25}, {'D', 0.05}}}}, 0, 1},
      {"visa data as printed", visa, {}, 1, 1},
      {"visa data read unsurely", visa, {{1, 29, {{'A', 0.5}, {'R', 0.3}, {'P', 0.2}}}}, 1, 0},
      {"visa data read surely", visa, {{1, 29, {{'A', 0.95}, {'R', 0.05}}}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzInternalResult result;
    reader.Read(result, c.texts, c.changes);
    EXPECT_EQ(result.second_name.text, "ERIKSSON");
    EXPECT_EQ(result.second_name.accepted, c.name_accepted);
    EXPECT_EQ(result.unchecked_fields_sure, c.sure);
    EXPECT_EQ(MRZCORE::CheckMrzResultFields(result, reader.settings),
              c.name_accepted == 1 && c.sure == 1);
  }
}

TEST(BuildMrzInternalResult, DatesAndTheCenturyPivot) {
  // Year 2017: births and issues below 17 are 20YY, expiries below 37.
  struct Case {
    const char* type;
    const char* field;  // "birth", "expiry" or "issue"
    std::string text;
    double confidence;
    int32_t day, month, year;
    int32_t accepted;
    double confidence_out;
  };
  const Case cases[] = {
      {"MRP", "birth", "990101", 0.9, 1, 1, 1999, 1, 0.9},
      {"MRP", "birth", "160229", 0.9, 29, 2, 2016, 1, 0.9},
      {"MRP", "birth", "170101", 0.9, 1, 1, 1917, 1, 0.9},
      {"MRP", "expiry", "361231", 0.9, 31, 12, 2036, 1, 0.9},
      {"MRP", "expiry", "370101", 0.9, 1, 1, 1937, 1, 0.9},
      {"M3Z", "issue", "160101", 0.9, 1, 1, 2016, 1, 0.9},
      {"M3Z", "issue", "170101", 0.9, 1, 1, 1917, 1, 0.9},
      {"MRP", "birth", "991399", 0.9, 99, 13, 1999, 1, 0.9},  // no range test
      {"MRP", "birth", "990101", 0.5, 1, 1, 1999, 0, 0.5},    // equal to the threshold
      // Confidence checked only where the type says so.
      {"M3Z", "expiry", "990101", 0.1, 1, 1, 1999, 1, 0.1},
      {"MRP", "issue", "160101", 0.1, 1, 1, 2016, 1, 0.1},
      {"M3Z", "issue", "160101", 0.1, 1, 1, 2016, 0, 0.1},
      // Not six digits.
      {"MRP", "birth", "12A456", 0.9, -1, -1, -1, 0, 0.0},
      {"M3Z", "expiry", "12A456", 0.9, -1, -1, -1, 0, 0.0},
      {"MRP", "birth", "1201", 0.9, -1, -1, -1, 0, 0.0},
      {"MRP", "expiry", "", 0.9, -1, -1, -1, 0, 0.0},
      {"M3Z", "expiry", "", 0.2, -1, -1, -1, 1, 1.0},
      {"MRP", "issue", "<<<<<<<", 0.2, -1, -1, -1, 1, 1.0},
  };
  // No threshold entry at all: 0.5.
  MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
  settings.rejection_settings.field_reject_threshold.clear();
  for (const Case& c : cases) {
    const std::string field = c.field;
    SCOPED_TRACE(std::string(c.type) + " " + field + " " + c.text);
    const std::string name = field == "birth"    ? "formatted_date_of_birth"
                             : field == "expiry" ? "formatted_date_of_expiry"
                                                 : "date_of_issue";
    MrzInternalResult result;
    Build(result, Collection({{name, {c.text, c.confidence}}}), c.type, settings);
    const MrzInternalDateField& date = field == "birth"    ? result.birth_date
                                       : field == "expiry" ? result.expiry_date
                                                           : result.issue_date;
    EXPECT_EQ(date.day, c.day);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.year, c.year);
    EXPECT_EQ(date.accepted, c.accepted);
    EXPECT_EQ(date.confidence, c.confidence_out);
    const bool parsed = c.text.size() == 6 && c.year != -1;
    const bool unknown = c.year == -1 && c.confidence_out == 1.0;
    EXPECT_EQ(date.text, parsed ? std::to_string(c.day) + " " + std::to_string(c.month) + " " +
                                      std::to_string(c.year)
                         : unknown ? "-1 -1 -1"
                                   : "");
    EXPECT_EQ(Text(date.cells_a), parsed ? c.text : "");
  }
}

TEST(BuildMrzInternalResult, EachFieldAnswersToItsOwnThresholdAndSources) {
  // Every field at confidence 0.8 except the formatted names, whose
  // confidence must not be used.
  const OcrFieldCollection fields = Collection({
      {"document_code", {"P<", 0.8}},
      {"first_name", {"ANNA<MARIA", 0.8}},
      {"formatted_first_name", {"ANNA MARIA", 0.1}},
      {"second_name", {"ERIKSSON", 0.8}},
      {"formatted_second_name", {"ERIKSSON", 0.1}},
      {"sex", {"F", 0.8}},
      {"formatted_nationality", {"UTO", 0.8}},
      {"document_number", {"L898902C3", 0.8}},
      {"cd_document_number", {"6", 0.1}},
      {"formatted_document_number", {"L898902C3", 0.8}},
      {"formatted_department_code", {"123-456", 0.8}},
      {"formatted_issuing_state", {"UTO", 0.8}},
      {"formatted_date_of_birth", {"740812", 0.8}},
      {"cd_date_of_birth", {"2", 0.1}},
      {"formatted_date_of_expiry", {"120415", 0.8}},
      {"cd_date_of_expiry", {"9", 0.1}},
      {"formatted_optional_data1", {"ABC", 0.8}},
      {"formatted_optional_data2", {"ZE184226B", 0.8}},
      {"cd_optional_data2", {"1", 0.1}},
      {"date_of_issue", {"050607", 0.8}},
  });
  struct Member {
    const char* name;
    MrzInternalField MrzInternalResult::*field;
  };
  const Member members[] = {
      {"doc_type", &MrzInternalResult::doc_type},
      {"document_code", &MrzInternalResult::document_code},
      {"first_name", &MrzInternalResult::first_name},
      {"second_name", &MrzInternalResult::second_name},
      {"sex", &MrzInternalResult::sex},
      {"nationality", &MrzInternalResult::nationality},
      {"optional_data1", &MrzInternalResult::optional_data1},
      {"optional_data2", &MrzInternalResult::optional_data2},
      {"document_number", &MrzInternalResult::document_number},
      {"document_number_formatted", &MrzInternalResult::document_number_formatted},
      {"issuing_state", &MrzInternalResult::issuing_state},
      {"department_code", &MrzInternalResult::department_code},
  };
  struct Case {
    std::string threshold_name;
    const char* type;
    std::set<std::string> rejected;  // members (dates: birth_date, ...) not accepted
  };
  const Case cases[] = {
      {"nothing", "MRP", {}},
      {"default",
       "MRP",
       {"doc_type", "document_code", "first_name", "second_name", "sex", "nationality",
        "optional_data1", "optional_data2", "document_number", "document_number_formatted",
        "issuing_state", "department_code", "birth_date", "expiry_date"}},
      {"doc_type", "MRP", {"doc_type"}},
      {"document_code", "MRP", {"document_code"}},
      {"name", "MRP", {"first_name", "second_name"}},
      {"sex", "MRP", {"sex"}},
      {"nationality", "MRP", {"nationality"}},
      {"document_number", "MRP", {"document_number", "document_number_formatted"}},
      {"department_code", "MRP", {"department_code"}},
      {"issuing_state", "MRP", {"issuing_state"}},
      {"date_of_birth", "MRP", {"birth_date"}},
      {"date_of_expiry", "MRP", {"expiry_date"}},
      {"date_of_expiry", "M3Z", {}},
      {"optional_data1", "MRP", {"optional_data1"}},
      {"optional_data2", "MRP", {"optional_data2"}},
      {"date_of_issue", "MRP", {}},
      {"date_of_issue", "M3Z", {"issue_date"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold_name + " " + c.type);
    MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
    settings.rejection_settings.field_reject_threshold = {{c.threshold_name, 0.8}};
    MrzInternalResult result;
    Build(result, fields, c.type, settings);
    for (const Member& m : members) {
      SCOPED_TRACE(m.name);
      EXPECT_EQ((result.*m.field).accepted, c.rejected.count(m.name) ? 0 : 1);
      EXPECT_EQ((result.*m.field).confidence, 0.8);
    }
    EXPECT_EQ(result.birth_date.accepted, c.rejected.count("birth_date") ? 0 : 1);
    EXPECT_EQ(result.expiry_date.accepted, c.rejected.count("expiry_date") ? 0 : 1);
    EXPECT_EQ(result.issue_date.accepted, c.rejected.count("issue_date") ? 0 : 1);
  }

  // Texts and cells come from the right fields.
  MrzInternalResult result;
  Build(result, fields, "MRP", mrz_engine_test::MakeEngineSettings());
  EXPECT_EQ(result.first_name.text, "ANNA MARIA");
  EXPECT_EQ(Text(result.first_name.cells_a), "ANNA<MARIA");
  EXPECT_EQ(result.doc_type.text, "Passport");
  EXPECT_EQ(Text(result.doc_type.cells_a), "P<");
  EXPECT_EQ(result.department_code.text, "123-456");
  EXPECT_EQ(Text(result.document_number.cd_cells_a), "6");
  EXPECT_TRUE(result.document_number_formatted.cd_cells_a.empty());
  EXPECT_EQ(Text(result.optional_data2.cd_cells_b), "1");
  EXPECT_EQ(result.issue_date.text, "7 6 2005");
  EXPECT_TRUE(result.issue_date.cd_cells_a.empty());
}

TEST(BuildMrzInternalResult, TheRussianVisaJoinsItsNumbersInTheOptionalData) {
  const std::map<std::string, std::pair<std::string, double>> visa = {
      {"formatted_optional_data2", {"XYZ", 0.99}},         {"cd_optional_data2", {"4", 0.99}},
      {"formatted_invitation_number", {"987654321", 0.7}}, {"cd_invitation_number", {"5", 0.2}},
      {"formatted_id_visa", {"123456789", 0.9}},
  };
  struct Case {
    const char* type;
    std::string drop;  // a field left out
    std::string text;
    double confidence;
    std::string cd;
  };
  const Case cases[] = {
      {"VISARUS", "", "9876543215123456789", 0.7, ""},
      {"VISARUS", "cd_invitation_number", "XYZ", 0.99, "4"},
      {"VISARUS", "formatted_id_visa", "XYZ", 0.99, "4"},
      {"MRVA", "", "XYZ", 0.99, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " without " + c.drop);
    auto fields = visa;
    fields.erase(c.drop);
    MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
    settings.rejection_settings.field_reject_threshold = {{"optional_data2", 0.75}};
    MrzInternalResult result;
    Build(result, Collection(fields), c.type, settings);
    EXPECT_EQ(result.optional_data2.text, c.text);
    EXPECT_EQ(Text(result.optional_data2.cells_a), c.text);
    EXPECT_EQ(result.optional_data2.confidence, c.confidence);
    EXPECT_EQ(result.optional_data2.accepted, c.confidence > 0.75 ? 1 : 0);
    EXPECT_EQ(Text(result.optional_data2.cd_cells_a), c.cd);
  }
  // The composition alone, without an optional data field of its own.
  auto fields = visa;
  fields.erase("formatted_optional_data2");
  MrzInternalResult result;
  Build(result, Collection(fields), "VISARUS", mrz_engine_test::MakeEngineSettings());
  EXPECT_EQ(result.optional_data2.text, "9876543215123456789");
  EXPECT_EQ(result.doc_type.text, "");  // no document code, no type
}

TEST(BuildMrzInternalResult, FieldsNotDeliveredKeepTheirEarlierContent) {
  const MRZCORE::EngineSettings settings = mrz_engine_test::MakeEngineSettings();
  MrzInternalResult result;
  Build(result,
        Collection({{"document_code", {"P<", 0.9}},
                    {"sex", {"F", 0.9}},
                    {"cd_composite", {"0", 0.9}},
                    {"formatted_date_of_birth", {"740812", 0.9}}}),
        "MRP", settings, mrz_test::Lines(mrz_test::kTd3));
  ASSERT_EQ(result.sex.text, "F");

  // The next snapshot has no sex and no birth date, a two-character
  // composite and an unknown type.
  Build(result,
        Collection({{"document_code", {"I<", 0.6}},
                    {"cd_composite", {"71", 0.9}},
                    {"first_name", {"ANNA", 0.9}}}),
        "XYZ", settings, mrz_test::Lines({"AB", "CD", "EF"}));
  EXPECT_EQ(result.doc_type.text, "Unspecified");
  EXPECT_EQ(result.document_code.text, "I<");
  EXPECT_EQ(result.document_code.confidence, 0.6);
  EXPECT_EQ(result.sex.text, "F");
  EXPECT_EQ(result.sex.confidence, 0.9);
  EXPECT_EQ(Text(result.sex.cells_a), "F");
  EXPECT_EQ(result.birth_date.year, 1974);
  EXPECT_EQ(result.first_name.text, "");  // its formatted form is missing
  EXPECT_EQ(Entries(result.composite_cd_cell),
            (std::vector<std::pair<uint16_t, double>>{{'0', 1.0}}));
  // The lines are replaced, never merged.
  EXPECT_EQ(result.lines, (std::vector<std::string>{"AB", "CD", "EF"}));
  EXPECT_EQ(result.line_cells_a.size(), 3u);
  EXPECT_EQ(result.line_cells_b.size(), 3u);
  Build(result, OcrFieldCollection(), "MRP", settings);
  EXPECT_TRUE(result.lines.empty());
  EXPECT_TRUE(result.line_cells_a.empty());
  EXPECT_EQ(result.sex.text, "F");
}

// ---- Cells and strings ------------------------------------------------------

TEST(CellConversions, CellsToOcrStringKeepsTheCellOrder) {
  MRZCORE::OwnedRaxOcrCells cells;
  cells.push_back(Cell({{'K', 0.25}, {'<', 0.75}}));
  cells.push_back(MRZCORE::OwnedRaxOcrCell());
  cells.push_back(Cell({{0x0416, 1.0}}));
  const OcrString line = MRZCORE::CellsToOcrString(cells);
  ASSERT_EQ(line.cells.size(), 3u);
  EXPECT_EQ(line.flags, (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(line.attributes, 0u);
  const std::vector<std::vector<std::pair<uint16_t, double>>> expected = {
      {{'K', 0.25}, {'<', 0.75}}, {}, {{0x0416, 1.0}}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(line.cells[i].rect, vl::rect2<int>());
    ASSERT_EQ(line.cells[i].variants.size(), expected[i].size());
    for (size_t j = 0; j < expected[i].size(); ++j) {
      EXPECT_EQ(line.cells[i].variants[j].code, expected[i][j].first);
      EXPECT_EQ(line.cells[i].variants[j].confidence, expected[i][j].second);
      EXPECT_EQ(line.cells[i].variants[j].prefinal, 0.0);
    }
  }
  // A malformed recogniser cell leaves the line without readings.
  std::vector<RaxOcrCell> raw = {cells[0].Get(), RaxOcrCell{nullptr, 2}};
  const OcrString bad = MRZCORE::CellsToOcrString(raw);
  ASSERT_EQ(bad.cells.size(), 2u);
  EXPECT_TRUE(bad.cells[0].variants.empty());
  EXPECT_TRUE(MRZCORE::CellsToOcrString(std::vector<RaxOcrCell>()).cells.empty());
}

TEST(CellConversions, OcrStringToCellsSortsStablyByConfidence) {
  OcrString line;
  line.push_back(mrz_test::Cell({{'A', 0.2}, {'B', 0.5}, {'C', 0.2}, {'D', 0.5}}));
  line.push_back(vl::ocr::OcrCell());
  line.cells.back().rect = vl::rect2<int>(1, 2, 3, 4);
  line.push_back(mrz_test::Cell({{'E', 1.0}}));
  line.cells[0].variants[0].prefinal = 7.0;
  const MRZCORE::OwnedRaxOcrCells cells = MRZCORE::OcrStringToCells(line);
  ASSERT_EQ(cells.size(), 3u);
  using E = std::vector<std::pair<uint16_t, double>>;
  EXPECT_EQ(Entries(cells[0]), (E{{'B', 0.5}, {'D', 0.5}, {'A', 0.2}, {'C', 0.2}}));
  EXPECT_EQ(Entries(cells[1]), E{});
  EXPECT_EQ(cells[1].Get().variants, nullptr);
  EXPECT_EQ(Entries(cells[2]), (E{{'E', 1.0}}));
  // The string itself is not sorted.
  EXPECT_EQ(line.cells[0].variants[0].code, 'A');
}

TEST(CellConversions, OwnedCellsCopyDeeply) {
  MrzInternalResult original;
  original.composite_cd_cell = Cell({{'7', 0.5}, {'1', 0.25}});
  original.line_cells_a = {{Cell({{'A', 1.0}}), MRZCORE::OwnedRaxOcrCell()}};
  MrzInternalResult copy = original;
  original.composite_cd_cell.Get().variants[0].code = '9';
  original.line_cells_a[0][0].Get().variants[0].probability = 0.0;
  EXPECT_EQ(Entries(copy.composite_cd_cell),
            (std::vector<std::pair<uint16_t, double>>{{'7', 0.5}, {'1', 0.25}}));
  EXPECT_EQ(copy.line_cells_a[0][0].Variant(0).probability, 1.0);
  EXPECT_EQ(copy.line_cells_a[0][1].Count(), 0);

  // Assignment over cells that already own arrays, to itself, and moves.
  copy = original;
  EXPECT_EQ(copy.composite_cd_cell.Variant(0).code, '9');
  const MRZCORE::OwnedRaxOcrCell& self = copy.composite_cd_cell;
  copy.composite_cd_cell = self;
  EXPECT_EQ(copy.composite_cd_cell.Count(), 2);
  MRZCORE::OwnedRaxOcrCell moved = std::move(copy.composite_cd_cell);
  EXPECT_EQ(moved.Count(), 2);
  EXPECT_EQ(copy.composite_cd_cell.Get().variants, nullptr);  // NOLINT: moved-from is empty
  moved = MRZCORE::OwnedRaxOcrCell::CopyOf(RaxOcrCell{nullptr, 3});
  EXPECT_EQ(moved.Count(), 0);
}

}  // namespace
