// The public result record: check digits, the composite check, the
// conversion from the internal record and to OCR cells.
#include "mrz/engine/mrz_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mrz/engine/mrz_internal_result.h"
#include "mrz/wrdgen_correctors.h"
#include "mrz_result_fixture.h"
#include "tests/mrz/mrz_test_support.h"

namespace {

using mrz_engine_test::Cell;
using mrz_engine_test::Cells;
using mrz_engine_test::MrzErrorOf;

// The tail of the message that the alphabet check throws; it starts with an underscore, so the
// offending character ends up between two underscores.
const std::string kAlphabetError = "_ is not in (A...Z, 0...9, <) set";

// Builds the whole expected message for one character, so for 'c' the text reads "variant _c_ is
// not in ..." with the character between the underscores.
std::string AlphabetError(char c) {
  return "MrzOcrChar's variant _" + std::string(1, c) + kAlphabetError;
}

// Each case is checked twice: against a literal digit, and against the overload that takes wide
// codes and returns the digit as a character. Single characters carry weight 7: "9" gives 63 % 10
// = 3, and "Z" (value 35) gives 245 % 10 = 5. Empty text, fillers and spaces all give 0 without
// throwing.
TEST(ComputeMrzCheckDigit, SpecimenFieldsAndTheLandedPointerFormAgree) {
  const std::string& td3 = mrz_test::kTd3[1];
  const std::string& td1 = mrz_test::kTd1[0];
  struct Case {
    std::string text;
    int digit;
  };
  // The slices come from the specimen lines. TD3 optional data is columns 28..41 of the second
  // line, with its digit at 42. The TD1 document number is columns 5..13, with its digit at 14.
  // The composite text is columns 0..9, 13..19 and 21..42, with the digit at 43.
  const Case cases[] = {
      {"L898902C3", 6},
      {"740812", 2},
      {"120415", 9},
      {"<<<", 0},
      {"", 0},
      {"   ", 0},
      {"9", 9 * 7 % 10},
      {"Z", 35 * 7 % 10},
      {td3.substr(28, 14), td3[42] - '0'},  // optional data with its fillers
      {td1.substr(5, 9), td1[14] - '0'},    // the TD1 document number
      {td3.substr(0, 10) + td3.substr(13, 7) + td3.substr(21, 22), td3[43] - '0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ComputeMrzCheckDigit(c.text), c.digit);
    // The wide-code overload answers with a character such as '6', so '0' is subtracted before it
    // is compared with the integer form.
    const std::vector<uint16_t> codes(c.text.begin(), c.text.end());
    EXPECT_EQ(ComputeMrzCheckDigit(c.text),
              zorvekmrz::ComputeMrzCheckDigit(codes.data(), codes.size()) - '0');
  }
}

// Only the first character outside the alphabet is named in the message, even when several are
// present.
TEST(ComputeMrzCheckDigit, TheFirstCharacterOutsideTheAlphabetIsNamed) {
  struct Case {
    std::string text;
    char named;
  };
  const Case cases[] = {
      {"L898902c3", 'c'},     // lower case
      {"AB-C", '-'},          //
      {"A\xC3\x89", '\xC3'},  // bytes above 127 are not letters, and not negative indices
      {"12\n3#", '\n'},       // the first offender, not the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A call that does not throw yields "(no error)", so a missing exception shows up as a message
    // mismatch, not as a crash.
    EXPECT_EQ(MrzErrorOf([&] { ComputeMrzCheckDigit(c.text); }), AlphabetError(c.named));
  }
}

// Sets only the type, the lines and the composite variants. Every variant gets confidence 0.5, so
// only the order of the vector decides which one is best.
MrzResult WithLines(const std::string& type, const std::vector<std::string>& lines,
                    const std::vector<char>& composite) {
  MrzResult r;
  r.doc_type.text = type;
  r.lines = lines;
  for (const char c : composite) r.composite_check_digit.variants.emplace_back(c, 0.5);
  return r;
}

// All ten digits are tried for each type, and only the specimen digit may give true. This also
// shows that well-formed lines never throw, whatever the digit. The Russian internal passport
// reuses the TD3 specimen and its digit '0'.
TEST(ComputeCompositeCheckDigit, OnlyTheSpecimenDigitHolds) {
  // The CNIS composite: the whole first line and the second without its
  // last character, with a digit of our own computing.
  const std::string cnis1 = mrz_test::Filled("IDFRADUPONT<<<<<<<<<<<<<<<<<<<123456", 36);
  const std::string cnis2_body = "880692310285JEAN<<<<<<<7604101M";
  std::string cnis2 = mrz_test::Filled(cnis2_body, 35);
  // The check digit of the first line plus the 35-character body becomes character 35 of the
  // second line. The line then has 36 characters, and cnis2[35] is the composite digit that is
  // expected.
  cnis2 += mrz_test::Icao(cnis1 + cnis2);
  struct Case {
    const char* type;
    std::vector<std::string> lines;
    char digit;
  };
  const Case cases[] = {
      {"Passport", mrz_test::kTd3, '0'},         {"Internal_Russian_Passport", mrz_test::kTd3, '0'},
      {"Travel_Document2", mrz_test::kTd2, '6'}, {"Travel_Document1", mrz_test::kTd1, '6'},
      {"CNIS", {cnis1, cnis2}, cnis2[35]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    for (char d = '0'; d <= '9'; ++d) {
      SCOPED_TRACE(d);
      EXPECT_EQ(WithLines(c.type, c.lines, {d}).ComputeCompositeCheckDigit(), d == c.digit);
    }
    // Only the best variant counts.
    EXPECT_FALSE(WithLines(c.type, c.lines, {'<', c.digit}).ComputeCompositeCheckDigit());
    EXPECT_TRUE(WithLines(c.type, c.lines, {c.digit, '<'}).ComputeCompositeCheckDigit());
    // Without variants there is nothing to compare.
    EXPECT_FALSE(WithLines(c.type, c.lines, {}).ComputeCompositeCheckDigit());
  }
}

// Shapes are refused by line count and by line length. Here that is three TD3 lines, a
// 43-character TD3 line, a missing TD1 line, and a 31-character TD1 line. Each type family has its
// own message.
TEST(ComputeCompositeCheckDigit, LinesOfTheWrongShapeThrowWhateverTheDigit) {
  const std::string mrp = "Bad MRP MRZ lines (to calculate CCD)";
  const std::string td2 = "Bad TD2 MRZ lines (to calculate CCD)";
  const std::string td1 = "Bad TD1 MRZ lines (to calculate CCD)";
  std::vector<std::string> short_td3 = mrz_test::kTd3;
  short_td3[1].pop_back();
  std::vector<std::string> three_td3 = mrz_test::kTd3;
  three_td3.push_back(mrz_test::kTd3[1]);
  std::vector<std::string> long_td1 = mrz_test::kTd1;
  long_td1[2] += "<";
  struct Case {
    const char* type;
    std::vector<std::string> lines;
    std::string error;
  };
  const Case cases[] = {
      {"Passport", three_td3, mrp},
      {"Passport", short_td3, mrp},
      {"Passport", {}, mrp},
      {"Internal_Russian_Passport", mrz_test::kTd2, mrp},
      {"Travel_Document2", mrz_test::kTd3, td2},
      {"Travel_Document1", {mrz_test::kTd1[0], mrz_test::kTd1[1]}, td1},
      {"Travel_Document1", long_td1, td1},
      {"CNIS", mrz_test::kTd3, mrp},  // CNIS borrows the passport's text
      {"CNIS", {mrz_test::kTd2[0]}, mrp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.lines.size()));
    EXPECT_EQ(MrzErrorOf([&] { WithLines(c.type, c.lines, {'0'}).ComputeCompositeCheckDigit(); }),
              c.error);
    // The call without variants throws the same error, so the shape is checked before an empty
    // composite could return false.
    EXPECT_EQ(MrzErrorOf([&] { WithLines(c.type, c.lines, {}).ComputeCompositeCheckDigit(); }),
              c.error);
  }
}

// Any type outside the five handled ones returns false with any lines, even lines that would
// throw. The lower-case "passport" shows that the type name is matched case-sensitively.
TEST(ComputeCompositeCheckDigit, OtherTypesNeverLookAtTheLines) {
  const std::vector<std::string> garbage = {"lower case", "#"};
  for (const char* type : {"Visa_MRVA", "Visa_MRVB", "Visa_RUS", "Unspecified", "", "passport"}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(WithLines(type, garbage, {'0'}).ComputeCompositeCheckDigit());
    EXPECT_FALSE(WithLines(type, mrz_test::kTd3, {'0'}).ComputeCompositeCheckDigit());
  }
}

// Column 43 holds the composite digit and lies outside the composite text. An 'x' there neither
// throws nor helps: the specimen digit is '0', so '1' gives false.
TEST(ComputeCompositeCheckDigit, ACharacterOutsideTheAlphabetThrowsOnlyInsideTheComposite) {
  std::vector<std::string> lines = mrz_test::kTd3;
  lines[1][43] = 'x';  // the composite digit's own place is not part of the text
  EXPECT_FALSE(WithLines("Passport", lines, {'1'}).ComputeCompositeCheckDigit());
  // Column 5 lies inside the composite text (columns 0..9), so an 'o' there throws even with the
  // right digit.
  lines[1][5] = 'o';
  EXPECT_EQ(MrzErrorOf([&] { WithLines("Passport", lines, {'0'}).ComputeCompositeCheckDigit(); }),
            AlphabetError('o'));
}

// A default record has empty, unaccepted fields with zero confidence, and every date part is -1.
// The constructor takes day, month, year, raw text, accepted, confidence, characters and check
// digit.
TEST(MrzResult, FreshRecordsAndDates) {
  const MrzResult fresh;
  for (const MrzField* f : {&fresh.GetDocType(), &fresh.GetNumber(), &fresh.GetOptData2(),
                            static_cast<const MrzField*>(&fresh.GetBirthDate())}) {
    EXPECT_EQ(f->GetText(), "");
    EXPECT_FALSE(f->IsAccepted());
    EXPECT_EQ(f->GetConfidence(), 0.0);
    EXPECT_TRUE(f->GetChars().empty());
    EXPECT_TRUE(f->check_digit.GetVariants().empty());
  }
  for (const MrzDateField* d :
       {&fresh.GetBirthDate(), &fresh.GetExpiryDate(), &fresh.GetIssueDate()}) {
    EXPECT_EQ(d->GetText(), "");
    EXPECT_EQ(d->GetDate().day, -1);
    EXPECT_EQ(d->GetDate().month, -1);
    EXPECT_EQ(d->GetDate().year, -1);
  }
  EXPECT_TRUE(fresh.GetLines().empty());
  EXPECT_TRUE(fresh.GetLineChars().empty());
  EXPECT_TRUE(fresh.composite_check_digit.variants.empty());

  MrzOcrChar digit;
  digit.variants = {MrzOcrCharVariant('4', 0.75)};
  const MrzDateField date(7, 3, 1985, "850307", true, 0.75, {digit, digit}, digit);
  // A date's text is built from its integers, separated by spaces, and the raw "850307" is
  // ignored. An unset date therefore reads "-1 -1 -1".
  EXPECT_EQ(date.GetText(), "7 3 1985");
  const MrzDate d = date.GetDate();
  EXPECT_EQ(d.day, 7);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.year, 1985);
  EXPECT_TRUE(date.IsAccepted());
  EXPECT_EQ(date.GetChars().size(), 2u);
  EXPECT_EQ(date.check_digit.GetVariants()[0].GetChar(), '4');
  EXPECT_EQ(MrzDateField(-1, -1, -1, "", false, 0.0, {}, MrzOcrChar()).GetText(), "-1 -1 -1");
}

// One variant list per character, compared as (character, confidence).
std::vector<std::vector<std::pair<char, double>>> VariantsOf(const std::vector<MrzOcrChar>& chars) {
  std::vector<std::vector<std::pair<char, double>>> out;
  for (const MrzOcrChar& c : chars) {
    out.emplace_back();
    for (const MrzOcrCharVariant& v : c.GetVariants())
      out.back().emplace_back(v.GetChar(), v.GetConfidence());
  }
  return out;
}

// Which characters carry each flag.
std::string Flags(const std::vector<MrzOcrChar>& chars) {
  // Each character gives three marks and a space, so a character with only its second flag set
  // reads "-2- ".
  std::string s;
  for (const MrzOcrChar& c : chars)
    s += std::string(c.first_flag ? "1" : "-") + (c.second_flag ? "2" : "-") +
         (c.third_flag ? "3" : "-") + " ";
  return s;
}

// The string that Flags gives for n characters that carry no flag.
std::string NoFlags(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "--- ";
  return s;
}

// The pairs of member pointers let one loop fill every internal field and then check its public
// counterpart in the same order.
TEST(MrzResultFromInternal, EveryFieldGoesToItsMember) {
  using MRZCORE::MrzInternalField;
  using MRZCORE::MrzInternalResult;
  MrzInternalResult in;
  MrzResult out;
  struct Pair {
    MrzInternalField MrzInternalResult::*from;
    MrzField MrzResult::*to;
  };
  const Pair text_fields[] = {
      {&MrzInternalResult::doc_type, &MrzResult::doc_type},
      {&MrzInternalResult::document_code, &MrzResult::doc_type_code},
      {&MrzInternalResult::first_name, &MrzResult::first_name},
      {&MrzInternalResult::second_name, &MrzResult::second_name},
      {&MrzInternalResult::sex, &MrzResult::gender},
      {&MrzInternalResult::nationality, &MrzResult::nationality},
      {&MrzInternalResult::optional_data1, &MrzResult::opt_data_1},
      {&MrzInternalResult::optional_data2, &MrzResult::opt_data_2},
      {&MrzInternalResult::document_number, &MrzResult::number},
      {&MrzInternalResult::document_number_formatted, &MrzResult::number_formatted},
      {&MrzInternalResult::issuing_state, &MrzResult::country},
      {&MrzInternalResult::department_code, &MrzResult::department_code},
  };
  struct DatePair {
    MRZCORE::MrzInternalDateField MrzInternalResult::*from;
    MrzDateField MrzResult::*to;
  };
  const DatePair dates[] = {
      {&MrzInternalResult::birth_date, &MrzResult::birth_date},
      {&MrzInternalResult::expiry_date, &MrzResult::expiry_date},
      {&MrzInternalResult::issue_date, &MrzResult::issue_date},
  };
  // Field k: text "F<k>", confidence k / 100, accepted for odd k, and its
  // own number in its cells and check digit.
  int k = 0;
  // Field k gets the cells "kA" and a check digit of k % 10. For k = 12 that means cells "12A" and
  // digit '2'. The two readings are equal, so no character may be flagged.
  auto fill = [&k](MrzInternalField& f) {
    ++k;
    f.text = "F" + std::to_string(k);
    f.confidence = k / 100.0;
    f.accepted = k % 2;
    f.cells_a = Cells(std::to_string(k) + "A");
    f.cells_b = f.cells_a;
    f.cd_cells_a = Cells(std::to_string(k % 10));
    f.cd_cells_b = f.cd_cells_a;
  };
  for (const Pair& p : text_fields) fill(in.*p.from);
  // The date fields continue the numbering after the twelve text fields. Birth date is k = 13 with
  // day 13, month 1 and year 2013, so its text is "13 1 2013".
  for (const DatePair& p : dates) {
    fill(in.*p.from);
    (in.*p.from).day = k;
    (in.*p.from).month = 1;
    (in.*p.from).year = 2000 + k;
  }
  // Fields without a check digit give an empty one.
  in.sex.cd_cells_a.clear();
  in.sex.cd_cells_b.clear();

  out.FromInternal(in);
  // The count restarts so that check sees the same k for each field as fill gave it.
  k = 0;
  auto check = [&k](const MrzField& f) {
    ++k;
    SCOPED_TRACE(k);
    EXPECT_EQ(f.IsAccepted(), k % 2 == 1);
    EXPECT_EQ(f.GetConfidence(), k / 100.0);
    const std::string digits = std::to_string(k) + "A";
    ASSERT_EQ(f.GetChars().size(), digits.size());
    for (size_t i = 0; i < digits.size(); ++i) {
      EXPECT_EQ(f.GetChars()[i].GetVariants()[0].GetChar(), digits[i]);
      EXPECT_EQ(f.GetChars()[i].GetVariants()[0].GetConfidence(), 0.9);
    }
    EXPECT_EQ(Flags(f.GetChars()), NoFlags(digits.size()));
  };
  for (const Pair& p : text_fields) {
    check(out.*p.to);
    EXPECT_EQ((out.*p.to).GetText(), "F" + std::to_string(k));
    // Comparing member pointers finds the gender pair, the only one without a check digit.
    if (p.to == &MrzResult::gender)
      EXPECT_TRUE((out.*p.to).check_digit.GetVariants().empty());
    else
      EXPECT_EQ((out.*p.to).check_digit.GetVariants().at(0).GetChar(), '0' + k % 10);
  }
  for (const DatePair& p : dates) {
    check(out.*p.to);
    // The text is made anew from the integers, not copied.
    EXPECT_EQ((out.*p.to).GetText(), std::to_string(k) + " 1 " + std::to_string(2000 + k));
    EXPECT_EQ((out.*p.to).GetDate().day, k);
    EXPECT_EQ((out.*p.to).GetDate().year, 2000 + k);
  }
}

// The second list supplies the variants. A character whose best code differs from the first list's
// best code gets the second flag. Wide codes come out as their low byte, so 0x0100 + 'L' reads
// 'L'. Flags entry 7 on the ninth character shows only as "--3". The number has no check-digit
// cells, so its check digit is empty.
TEST(MrzResultFromInternal, TheSecondReadingWinsAndDifferencesAreMarked) {
  MRZCORE::MrzInternalResult in;
  // The number: the second list reads 'O' where the first read '0', and its
  // cells carry wide codes whose low byte is the character.
  in.document_number.text = "L898902C3";
  in.document_number.cells_a = Cells("L898902C3");
  in.document_number.cells_b = Cells("L898902C3");
  in.document_number.cells_b[5] = Cell({{'O', 0.6}, {'0', 0.4}});
  in.document_number.cells_b[0] = Cell({{0x0100 + 'L', 0.7}, {'1', 0.3}});
  in.document_number.cells_a[0] = Cell({{0x0100 + 'L', 0.8}});  // same code: not marked
  in.document_number.flags = {0, 0, 0, 0, 0, 0, 0, 0, 7};
  // A field with only its first list is read from it, unmarked.
  in.sex.cells_a = Cells("F");
  // The date's own text is stale on purpose.
  in.birth_date.text = "740812";
  in.birth_date.day = 12;
  in.birth_date.month = 8;
  in.birth_date.year = 1974;

  in.lines = {"P<UTO", "L8989"};
  in.line_cells_a = {Cells("P<UTO"), Cells("L8989")};
  in.line_cells_b = {Cells("P<UT0"), MRZCORE::OwnedRaxOcrCells()};
  // An empty cell at index 1 gives a character with no variants and no mark. Index 4, which reads
  // '0' against 'O', gets the second flag.
  in.line_cells_b[0][1] = MRZCORE::OwnedRaxOcrCell();  // a cell without variants is never marked
  in.composite_cd_cell = Cell({{'1', 0.2}, {'0', 0.7}});

  MrzResult out;
  out.FromInternal(in);

  const std::vector<MrzOcrChar>& number = out.GetNumber().GetChars();
  EXPECT_EQ(Flags(number), "--- --- --- --- --- -2- --- --- --3 ");
  using V = std::vector<std::pair<char, double>>;
  EXPECT_EQ(VariantsOf(number)[5], (V{{'O', 0.6}, {'0', 0.4}}));
  EXPECT_EQ(VariantsOf(number)[0], (V{{'L', 0.7}, {'1', 0.3}}));
  EXPECT_TRUE(out.GetNumber().check_digit.GetVariants().empty());

  EXPECT_EQ(VariantsOf(out.GetGender().GetChars()), (std::vector<V>{{{'F', 0.9}}}));
  EXPECT_EQ(Flags(out.GetGender().GetChars()), "--- ");
  EXPECT_EQ(out.GetBirthDate().GetText(), "12 8 1974");
  EXPECT_EQ(out.GetExpiryDate().GetText(), "-1 -1 -1");

  EXPECT_EQ(out.GetLines(), in.lines);
  ASSERT_EQ(out.GetLineChars().size(), 2u);
  EXPECT_EQ(Flags(out.GetLineChars()[0]), "--- --- --- --- -2- ");
  EXPECT_TRUE(out.GetLineChars()[0][1].GetVariants().empty());
  EXPECT_EQ(VariantsOf(out.GetLineChars()[0])[4], (V{{'0', 0.9}}));
  // The second line has no second reading: the first is used.
  EXPECT_EQ(VariantsOf(out.GetLineChars()[1])[1], (V{{'8', 0.9}}));
  EXPECT_EQ(Flags(out.GetLineChars()[1]), NoFlags(5));

  // The composite keeps its cell's order and is the only flagged character.
  EXPECT_EQ(VariantsOf({out.composite_check_digit})[0], (V{{'1', 0.2}, {'0', 0.7}}));
  EXPECT_EQ(Flags({out.composite_check_digit}), "12- ");
}

TEST(MrzResultFromInternal, ASecondReadingWithFewerLinesFallsBackPerLine) {
  MRZCORE::MrzInternalResult in;
  in.lines = {"AB", "CD", "EF"};
  in.line_cells_a = {Cells("AB"), Cells("CD"), Cells("EF")};
  in.line_cells_b = {Cells("XB")};
  MrzResult out;
  out.FromInternal(in);
  ASSERT_EQ(out.GetLineChars().size(), 3u);
  std::string read;
  for (const auto& line : out.GetLineChars())
    for (const MrzOcrChar& c : line) read += c.GetVariants()[0].GetChar();
  EXPECT_EQ(read, "XBCDEF");
  EXPECT_TRUE(out.GetLineChars()[0][0].GetSecondFlag());
  // An empty composite cell gives a composite without variants, still flagged.
  EXPECT_TRUE(out.composite_check_digit.GetVariants().empty());
  EXPECT_TRUE(out.composite_check_digit.GetFirstFlag());
}

// Codes and confidences are copied in order, the rectangle and prefinal are zero, and when spaces
// is true each '<' becomes a space. '\xE9' must come out as code 0xE9, so the conversion takes the
// byte value whatever the signedness of char.
TEST(MrzOcrCharToOcrCell, KeepsTheOrderAndOptionallyTurnsFillersIntoSpaces) {
  MrzOcrChar c;
  c.variants = {MrzOcrCharVariant('K', 0.25), MrzOcrCharVariant('<', 0.5),
                MrzOcrCharVariant('\xE9', 0.125)};
  for (const bool spaces : {false, true}) {
    SCOPED_TRACE(spaces);
    const vl::ocr::OcrCell cell = vl::ocr::MrzOcrCharToOcrCell(c, spaces);
    EXPECT_EQ(cell.rect, vl::rect2<int>(0, 0, 0, 0));
    ASSERT_EQ(cell.variants.size(), 3u);
    const uint16_t codes[3] = {'K', static_cast<uint16_t>(spaces ? ' ' : '<'), 0xE9};
    const double confidences[3] = {0.25, 0.5, 0.125};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(cell.variants[i].code, codes[i]);
      EXPECT_EQ(cell.variants[i].confidence, confidences[i]);
      EXPECT_EQ(cell.variants[i].prefinal, 0.0);
    }
  }
  // A character without variants gives a cell without variants.
  EXPECT_TRUE(vl::ocr::MrzOcrCharToOcrCell(MrzOcrChar(), true).variants.empty());
}

}  // namespace
