/*
 * Tests reading birth and issue dates from strings of digit cells, each cell holding one or two
 * variants. ReadBirthDate and ReadIssueDate are given a fixed today of 12.12.2026, and the cases
 * check that they settle on a valid DD MM YYYY reading no later than today and no earlier than 1
 * January 1900. They also check that a birth date known to the record bounds the issue date, and
 * the reverse. A failed read must leave the prepared field 1.2.3 untouched, and the field's
 * accepted flag follows the string's acceptance bit. IsValidDateCandidate is checked directly
 * against explicit DateBounds, and the two-argument forms are driven by a replaced today provider.
 */
#include "passport/date_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ocr/postprocessor_test_support.h"

namespace {

using vl::ocr::OcrCell;
using vl::ocr::OcrString;
using zv_test::Cell;

// Today in every case below.
constexpr int kDay = 12, kMonth = 12, kYear = 2026;

// One cell per character at confidence 0.9; `alternatives` adds, per
// position, one second variant at 0.05 (a space means none).
OcrString Digits(const std::string& text, const std::string& alternatives = "") {
  OcrString s;
  for (size_t i = 0; i < text.size(); ++i) {
    OcrCell cell = Cell({{static_cast<uint16_t>(text[i]), 0.9}});
    if (i < alternatives.size() && alternatives[i] != ' ')
      cell.variants.push_back({static_cast<uint16_t>(alternatives[i]), 0.05, 0.0});
    s.push_back(cell);
  }
  // Marking the string accepted makes a successful read set the field's accepted flag; the
  // acceptance test below clears the bit.
  s.attributes = OcrString::accepted;
  return s;
}

std::string Text(const psp::DateField& d) {
  // Parts are printed without zero padding, so the prepared field reads 1.2.3 and a read date
  // reads like 21.2.1985.
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

// A prepared field that a failed reading must leave alone.
const psp::DateField kPrepared(1, 2, 3);

TEST(ReadDate, ChoosesTheMostProbableValidReading) {
  struct Case {
    const char* name;
    OcrString text;
    const char* birthdate;  // in the record before the call ("" none)
    const char* issue_date;
    const char* expected;  // the field read, or the prepared one "1.2.3"
  };
  OcrString empty_cell = Digits("05031984");
  // Cell 3 is the second digit of the month.
  empty_cell.cells[3].variants.clear();
  // The best choices all start with 4 (days 40 to 49); the one valid date
  // needs the unlikely first variant and lies past the ten readings tried.
  OcrString deep = Digits("41031984", "1XXXXXXX");
  deep.cells[0].variants[0].confidence = 0.99;
  deep.cells[0].variants[1].confidence = 0.001;
  for (size_t i = 1; i < 8; ++i) {
    deep.cells[i].variants[0].confidence = 0.6;
    // Swapping one X in costs a factor of 0.4/0.6, about 0.67, while swapping the first cell's 4
    // for 1 costs 0.001/0.99, about 0.001, so many X readings rank ahead of the only valid one.
    deep.cells[i].variants[1].confidence = 0.4;
  }
  const Case cases[] = {
      {"31 February falls back to the second variant", Digits("31021985", "2"), "", "",
       "21.2.1985"},
      {"today is inside", Digits("12122026"), "", "", "12.12.2026"},
      {"tomorrow is not", Digits("13122026"), "", "", "1.2.3"},
      {"1 January 1900 is inside", Digits("01011900"), "", "", "1.1.1900"},
      {"31 December 1899 is not", Digits("31121899"), "", "", "1.2.3"},
      {"7 cells", Digits("0503198"), "", "", "1.2.3"},
      {"9 cells", Digits("050319840"), "", "", "1.2.3"},
      {"a cell without variants", empty_cell, "", "", "1.2.3"},
      {"Gregorian: 29.02.1900 is no date", Digits("29021900"), "", "", "1.2.3"},
      {"Gregorian: 29.02.2000 is", Digits("29022000"), "", "", "29.2.2000"},
      {"29.02.2024", Digits("29022024"), "", "", "29.2.2024"},
      {"29.02.2023", Digits("29022023"), "", "", "1.2.3"},
      {"31 April", Digits("31041990"), "", "", "1.2.3"},
      {"month 13", Digits("01131990"), "", "", "1.2.3"},
      {"day 0", Digits("00011990"), "", "", "1.2.3"},
      {"month 0", Digits("01001990"), "", "", "1.2.3"},
      // '/' is 47: as a digit it is -1, so 1/ would check as day 9; the
      // digit reading 12 is the one written.
      {"a non-digit is never a digit", Digits("1/031984", " 2"), "", "", "12.3.1984"},
      {"more than ten readings", deep, "", "", "1.2.3"},
      {"birth date after the issue date", Digits("05032010"), "", "04.03.2010", "1.2.3"},
      {"birth date on the issue date", Digits("04032010"), "", "04.03.2010", "4.3.2010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psp::RecognitionResult result;
    result.birthdate = kPrepared;
    // Only whether issue_date is empty matters; any given issue date is set to 4.3.2010.
    if (*c.issue_date) result.issue_date = psp::DateField(4, 3, 2010);
    const OcrString before = c.text;
    // The reader returns 0 whether or not a valid date is found.
    EXPECT_EQ(psp::ReadBirthDate(result, c.text, kDay, kMonth, kYear), 0);
    EXPECT_EQ(Text(result.birthdate), c.expected);
    EXPECT_EQ(result.birthdate.accepted, std::string(c.expected) != "1.2.3");
    // The input string must come out unchanged, so the reader tries its readings without writing
    // them back.
    EXPECT_EQ(c.text.ToUtf8(), before.ToUtf8());
  }
}

TEST(ReadDate, IssueDateIsBoundedByTheBirthDate) {
  struct Case {
    const char* name;
    bool birth_known;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"before the birth date", true, "03031990", "1.2.3"},
      {"on the birth date", true, "04031990", "4.3.1990"},
      {"without a birth date", false, "03031990", "3.3.1990"},
      {"after today", false, "13122026", "1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psp::RecognitionResult result;
    result.issue_date = kPrepared;
    // A birth date with a zero part does not bound anything.
    result.birthdate = c.birth_known ? psp::DateField(4, 3, 1990) : psp::DateField(4, 0, 1990);
    // Its return value is not checked here; only the field left behind is.
    psp::ReadIssueDate(result, Digits(c.text), kDay, kMonth, kYear);
    EXPECT_EQ(Text(result.issue_date), c.expected);
  }
}

TEST(ReadDate, AcceptedFollowsTheStringsAcceptanceBit) {
  for (bool accepted : {false, true}) {
    SCOPED_TRACE(accepted);
    OcrString text = Digits("05031984");
    text.attributes = accepted ? OcrString::accepted : 0;
    psp::RecognitionResult result;
    // The flags start opposite to the string's bit, so each read must overwrite them.
    result.birthdate.accepted = !accepted;
    result.issue_date.accepted = !accepted;
    psp::ReadBirthDate(result, text, kDay, kMonth, kYear);
    psp::ReadIssueDate(result, text, kDay, kMonth, kYear);
    EXPECT_EQ(result.birthdate.accepted, accepted);
    EXPECT_EQ(result.issue_date.accepted, accepted);
  }
}

TEST(ReadDate, TwoArgumentFormsReadTheProcessClock) {
  vl::utils::SetTodayProvider([] { return vl::utils::CalendarDate{1990, 6, 15}; });
  const psp::CalendarDate today = psp::LocalCalendarDate();
  EXPECT_EQ(today.year, 1990);
  psp::RecognitionResult result;
  psp::ReadBirthDate(result, Digits("15061990"));  // today
  EXPECT_EQ(Text(result.birthdate), "15.6.1990");
  psp::ReadIssueDate(result, Digits("16061990"));  // tomorrow
  // 16.06.1990 is after the provided today, so the field falls back to its default 0.0.0.
  EXPECT_EQ(Text(result.issue_date), "0.0.0");
  // Passing nullptr restores the system clock for the checks that follow and for later tests.
  vl::utils::SetTodayProvider(nullptr);
  psp::ReadIssueDate(result, Digits("16061990"));  // long past by the system clock
  EXPECT_EQ(Text(result.issue_date), "16.6.1990");
}

TEST(IsValidDateCandidate, ChecksBoundsBeforeTheCalendar) {
  // The bounds run from 15.6.1990 through 10.3.2000, and the cases show that both ends are
  // inclusive.
  const psp::DateBounds bounds{15, 6, 1990, 10, 3, 2000};
  struct Case {
    const char* codes;
    bool valid;
  };
  const Case cases[] = {
      {"15061990", true},  {"14061990", false}, {"01051990", false}, {"01071990", true},
      {"10032000", true},  {"11032000", false}, {"01042000", false}, {"31121989", false},
      {"01012001", false}, {"29021996", true},  {"30021996", false}, {"3106199 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes);
    std::vector<uint16_t> codes(c.codes, c.codes + 8);
    EXPECT_EQ(psp::IsValidDateCandidate(codes.data(), 8, bounds), c.valid);
  }
  const uint16_t nine[9] = {'1', '5', '0', '6', '1', '9', '9', '0', '0'};
  EXPECT_FALSE(psp::IsValidDateCandidate(nine, 9, bounds));
  // Only a length of exactly 8 is accepted; the seven-code prefix of the same digits fails too.
  EXPECT_FALSE(psp::IsValidDateCandidate(nine, 7, bounds));
}

}  // namespace
