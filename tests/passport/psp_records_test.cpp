/*
 * Checks the psp record types in three ways: how each field kind renders as text, that value
 * constructors set only the value and leave acceptance and confidence at their defaults, and that
 * default-constructed recognition, segmentation and match results hold nothing. The table-driven
 * test runs its cases under SCOPED_TRACE, so a failure names the case.
 */
#include "passport/psp_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PspRecords, FieldTexts) {
  struct Case {
    const char* name;
    // The field is a reference to a local declared before the table, so ToString is called through
    // the base Field type.
    const psp::Field& field;
    const char* text;
  };
  // A zero day, month or year, or a negative day, renders as an empty string rather than a partly
  // filled date.
  const psp::DateField zero_day(0, 3, 1984), zero_month(5, 0, 1984), zero_year(5, 3, 0);
  const psp::DateField date(5, 3, 1984), negative_day(-5, 3, 1984);
  // Each part is padded to three digits, so (770, 0) gives "770-000" and (0, 15) gives "000-015";
  // (0, 0) and (-1, 0) render empty.
  const psp::CodeField no_code, code(770, 15), first_only(770, 0), second_only(0, 15),
      negative_first(-1, 0);
  // Only 1 and 2 have a text; the default-constructed gender and 3 both give an empty string.
  const psp::GenderField male(1), female(2), unknown, three(3);
  psp::StringField text;
  text.value = "ИВАНОВ";
  const Case cases[] = {
      {"date without day", zero_day, ""},
      {"date without month", zero_month, ""},
      {"date without year", zero_year, ""},
      {"negative day", negative_day, ""},
      {"date padded", date, "05.03.1984"},
      {"code zero", no_code, ""},
      {"code padded", code, "770-015"},
      {"code first part only", first_only, "770-000"},
      {"code second part only", second_only, "000-015"},
      {"code negative and zero", negative_first, ""},
      {"male", male, "МУЖ."},
      {"female", female, "ЖЕН."},
      {"gender unknown", unknown, ""},
      {"gender 3", three, ""},
      {"string", text, "ИВАНОВ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.field.ToString(), c.text);
  }
}

TEST(PspRecords, ValueConstructorsLeaveTheVerdictOpen) {
  const psp::DateField date(5, 3, 1984);
  EXPECT_FALSE(date.IsAccepted());
  EXPECT_EQ(date.GetConfidence(), 0.0);
  psp::CodeField code(770, 15);
  // accepted and confidence are public members set directly, and the copy shows they travel along
  // with the value parts.
  code.accepted = true;
  code.confidence = 0.75;
  const psp::CodeField copy = code;
  EXPECT_TRUE(copy.IsAccepted());
  EXPECT_EQ(copy.GetConfidence(), 0.75);
  EXPECT_EQ(copy.first_part, 770);
  EXPECT_EQ(copy.second_part, 15);
}

TEST(PspRecords, FreshRecordsAreEmpty) {
  const psp::RecognitionResult result;
  const psp::Field* fields[] = {&result.series,     &result.number,         &result.surname,
                                &result.name,       &result.patronymic,     &result.gender,
                                &result.birthdate,  &result.birthplace,     &result.authority,
                                &result.issue_date, &result.authority_code, &result.mrz_line1,
                                &result.mrz_line2};
  for (const psp::Field* field : fields) {
    EXPECT_FALSE(field->IsAccepted());
    EXPECT_EQ(field->GetConfidence(), 0.0);
    EXPECT_EQ(field->ToString(), "");
  }

  const psp::SegmentationResult segmentation;
  // Every list in a fresh segmentation starts empty.
  for (const auto& list : segmentation.lists) EXPECT_TRUE(list.empty());

  const psp::MatchResult match;
  EXPECT_EQ(match.score, 0.0);
  EXPECT_EQ(match.type, "");
  // All six quadrangles default to four points at the origin.
  for (const vl::quad2<double>* q :
       {&match.document_quadrangle, &match.number_quadrangle, &match.data_quadrangle,
        &match.mrz_quadrangle, &match.photo_quadrangle, &match.sign_quadrangle})
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ((*q)[i].x, 0.0);
      EXPECT_EQ((*q)[i].y, 0.0);
    }
}

}  // namespace
