/*
 * Tests the composite_cd postprocessor, built from JSON settings through CreatePostprocessor with
 * an empty file set and run on an OcrFieldCollection. The settings name the check-digit field
 * ("cd"), the type field ("kind") and, for each type, the fields the digit covers. Each test fills
 * a collection, calls Postprocess once and inspects the entries and variants it leaves. The cases
 * cover: judging a digit against its fields' confidences, reweighting its variants, failing
 * fields, mending a shape twin in a field, input that cannot be checked, errors that leave the
 * collection as it was, configuration errors, and specimen zones split by DecomposeMrzLines.
 */
#include "mrz/mrz_field_postprocessors.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mrz/mrz_decomposition.h"
#include "mrz_test_support.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

using mrz_test::Cell;
using mrz_test::ErrorOf;
using mrz_test::Line;
using mrz_test::Lines;
using mrz_test::String;
using mrz_test::Text;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;

using Variants = std::vector<std::pair<char, double>>;

std::unique_ptr<Postprocessor> MakeComposite(const std::string& settings) {
  // The settings text is spliced in raw, so malformed settings reach the JSON reader;
  // ConfigurationErrors relies on that.
  const zv_test::Json json(R"({"type": "composite_cd", "settings": )" + settings + "}");
  return vl::ocr::CreatePostprocessor(json.Root(), zv_test::Files({}));
}

// The check digit as the travel-document standard defines it, written out
// for the test.
char ReferenceCheckDigit(const std::string& text) {
  // Weights cycle 7, 3, 1 by position; '<' and any other non-alphanumeric character count 0, so
  // fillers add nothing to the sum.
  const int weights[] = {7, 3, 1};
  int sum = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int value = 0;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
    sum += value * weights[i % 3];
  }
  // Only the last decimal digit of the sum is kept: "AB1<3" sums to 70 + 33 + 1 + 0 + 9 = 113,
  // giving '3'.
  return static_cast<char>('0' + sum % 10);
}

// Type T covers "a" then "b", E covers nothing, and F covers only "f"; the weight sets how far a
// correction moves variant confidences towards the expected digit.
std::string Settings(double weight) {
  return R"({"data_field_name": "cd", "type_field_name": "kind", "substitution_weight": )" +
         std::to_string(weight) +
         R"(, "fields_list": {"T": {"fields": ["a", "b"]}, "E": {"fields": []},
                             "F": {"fields": ["f"]}}})";
}

// Each field starts with exactly one confidence entry, so a postprocessor entry makes the count 2;
// the tests use that count to detect whether a field was touched.
OcrField Field(const OcrString& text, double confidence) {
  return OcrField(text, ConfidenceInfo(ConfidenceEntry("decomposer", "default", confidence,
                                                       confidence)));
}

// Type "T" covers "a" then "b".
OcrFieldCollection Collection(const Variants& check, double check_confidence, double a = 1.0,
                              double b = 1.0) {
  OcrFieldCollection fields;
  fields.GetField("kind").text = Line("T");
  fields.GetField("a") = Field(Line("AB1"), a);
  fields.GetField("b") = Field(Line("<3"), b);
  fields.GetField("formatted_b") = Field(Line("3"), b);
  // The check digit is a single cell whose variants are listed in the given order, as given.
  fields.GetField("cd") = Field(String({Cell(check)}), check_confidence);
  return fields;
}

// A failure shows as a last entry of type composite_cd with both value and confidence 0; a match
// writes value 1 instead.
bool Failed(const OcrField& field) {
  const ConfidenceEntry& last = field.info.GetLastEntry();
  return last.type == "composite_cd" && last.value == 0.0 && last.confidence == 0.0;
}

void ExpectVariants(const OcrCell& cell, const Variants& expected) {
  ASSERT_EQ(cell.variants.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    // Variant order is checked as well as the values, so a sorted or unsorted result matters.
    EXPECT_EQ(cell.variants[k].code, static_cast<uint16_t>(expected[k].first)) << k;
    EXPECT_NEAR(cell.variants[k].confidence, expected[k].second, 1e-12) << k;
  }
}

// Guards the table below: every case assumes "AB1" followed by "<3" checks to '3'.
TEST(CompositeCDPostprocessor, ReferenceDigitOfTheFixture) {
  ASSERT_EQ(ReferenceCheckDigit("AB1<3"), '3');
}

struct JudgeCase {
  const char* name;
  double weight;
  Variants check;
  double check_confidence, a, b;
  // Expected: the check-digit entry (value, confidence; a failure is 0, 0),
  // its variants afterwards, and which covered fields were failed.
  double value, confidence;
  Variants after;
  bool a_failed, b_failed;
};

const JudgeCase kJudgeCases[] = {
    {"reads the expected digit", 0.5, {{'3', 0.6}, {'8', 0.4}}, 0.5, 1.0, 1.0,
     1.0, 0.5, {{'3', 0.6}, {'8', 0.4}}, false, false},
    {"reads a filler", 0.5, {{'<', 0.9}, {'3', 0.1}}, 0.9, 0.1, 0.1,
     0.0, 0.0, {{'<', 0.9}, {'3', 0.1}}, false, false},
    // 0.9 against 0.95 * 0.8: the digit stands, the field of 0.8 falls.
    {"digit surer than the fields", 0.5, {{'8', 0.9}, {'3', 0.1}}, 0.9, 0.95, 0.8,
     0.0, 0.0, {{'8', 0.9}, {'3', 0.1}}, false, true},
    {"digit surer than both fields", 0.5, {{'8', 0.9}, {'3', 0.1}}, 0.9, 0.85, 0.8,
     0.0, 0.0, {{'8', 0.9}, {'3', 0.1}}, true, true},
    // 0.5 against 0.76: '3' gets 0.5 * 0.4 + 0.5, '8' 0.5 * 0.6.
    {"corrected by half", 0.5, {{'8', 0.6}, {'3', 0.4}}, 0.5, 0.95, 0.8,
     0.4, 0.2, {{'3', 0.7}, {'8', 0.3}}, false, false},
    {"corrected fully", 1.0, {{'8', 0.6}, {'3', 0.4}}, 0.5, 0.95, 0.8,
     0.4, 0.2, {{'3', 1.0}, {'8', 0.0}}, false, false},
    {"weight zero only records", 0.0, {{'8', 0.6}, {'3', 0.4}}, 0.5, 0.95, 0.8,
     0.4, 0.2, {{'8', 0.6}, {'3', 0.4}}, false, false},
    // A letter is never trusted, however sure.
    {"letter corrected", 0.5, {{'O', 0.9}, {'3', 0.05}}, 0.99, 0.5, 0.5,
     0.05, 0.99 * 0.05, {{'3', 0.525}, {'O', 0.45}}, false, false},
    // No alternative agrees with the fields: a mismatch, not a correction.
    {"expected digit not among the variants", 0.5, {{'8', 0.6}, {'9', 0.4}}, 0.5, 0.95, 0.8,
     0.0, 0.0, {{'8', 0.6}, {'9', 0.4}}, false, false},
};

TEST(CompositeCDPostprocessor, JudgesTheDigitAgainstTheFields) {
  for (const JudgeCase& c : kJudgeCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own postprocessor, so no state carries between rows.
    const auto pp = MakeComposite(Settings(c.weight));
    EXPECT_EQ(pp->Type(), "composite_cd");
    OcrFieldCollection fields = Collection(c.check, c.check_confidence, c.a, c.b);
    pp->Postprocess(fields);
    const OcrField& cd = fields.GetField("cd");
    // One decomposer entry plus exactly one composite_cd entry, whatever the verdict.
    ASSERT_EQ(cd.info.GetSize(), 2u);
    EXPECT_EQ(cd.info.GetLastEntry().family, "Postprocessor");
    EXPECT_EQ(cd.info.GetLastEntry().type, "composite_cd");
    EXPECT_NEAR(cd.info.GetLastEntry().value, c.value, 1e-12);
    EXPECT_NEAR(cd.info.GetConfidence(), c.confidence, 1e-12);
    ExpectVariants(cd.text.cells[0], c.after);
    EXPECT_EQ(Failed(fields.GetField("a")), c.a_failed);
    // A failed field gains one entry; an untouched one keeps its single entry.
    EXPECT_EQ(fields.GetField("a").info.GetSize(), c.a_failed ? 2u : 1u);
    EXPECT_EQ(Failed(fields.GetField("b")), c.b_failed);
    // The formatted copy of a failed field fails with it.
    EXPECT_EQ(Failed(fields.GetField("formatted_b")), c.b_failed);
    EXPECT_EQ(fields.GetField("b").info.GetSize(), c.b_failed ? 2u : 1u);
    // Failing "a" must not create a formatted twin it never had.
    EXPECT_FALSE(fields.HasField("formatted_a"));
  }
}

TEST(CompositeCDPostprocessor, MendsOneShapeTwinWhenNoOtherSwapDoes) {
  // "a" holds "A01" with an O behind its 0, "b" "<3" or "<0". Read as "AO1",
  // "AO1<3" checks to 2; "A01<0" to 1 and an O in either 0's place to 3: two
  // swaps alike (weight 3 both), so neither is taken. A corrector that
  // chose a variant leaves its cell unsorted: the cell reads its best
  // variant, wherever it stands.
  struct Case {
    const char* name;
    double o_share;
    const char* b;
    char digit;
    const char* a_after;
    const char* b_after;
    double value;  // of the digit's entry: 1 mended, 0 failed
    bool o_first = false;
  };
  const Case cases[] = {
      {"one twin mends", 0.3, "<3", '2', "AO1", "<3", 1.0},
      {"the twin too faint", 0.05, "<3", '2', "A01", "<3", 0.0},
      {"two twins would mend", 0.3, "<0", '3', "A01", "<0", 0.0},
      {"the twin first in an unsorted cell", 0.3, "<3", '2', "AO1", "<3", 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pp = MakeComposite(Settings(0.5));
    OcrFieldCollection fields;
    fields.GetField("kind").text = Line("T");
    // The middle cell of "a" reads '0' first, with 'O' as its shape twin.
    Variants zero = {{'0', 1.0 - c.o_share}, {'O', c.o_share}};
    // Puts the twin first without re-sorting, so the cell is unsorted.
    if (c.o_first) std::swap(zero[0], zero[1]);
    fields.GetField("a") =
        Field(String({Cell({{'A', 1.0}}), Cell(zero), Cell({{'1', 1.0}})}), 0.9);
    OcrString b = Line(c.b);
    // For "<0", b's last cell gets the same 0/O pair, giving a second possible swap.
    if (c.b[1] == '0') b.cells[1] = Cell(zero);
    fields.GetField("b") = Field(b, 0.9);
    fields.GetField("cd") = Field(String({Cell({{c.digit, 0.9}})}), 0.9);
    pp->Postprocess(fields);
    EXPECT_EQ(Text(fields.GetField("a").text), c.a_after);
    EXPECT_EQ(Text(fields.GetField("b").text), c.b_after);
    EXPECT_EQ(fields.GetField("cd").info.GetLastEntry().value, c.value);
    if (c.value == 1.0) {
      // The mended field keeps its confidence; its entry records the
      // twin's share.
      EXPECT_NEAR(fields.GetField("a").info.GetConfidence(), 0.9, 1e-12);
      EXPECT_NEAR(fields.GetField("a").info.GetLastEntry().value, c.o_share, 1e-12);
      // At weight 0.5 the chosen O goes to 0.5 * 0.3 + 0.5 = 0.65 and the 0 to 0.5 * 0.7 = 0.35,
      // listed O first.
      ExpectVariants(fields.GetField("a").text.cells[1], {{'O', 0.65}, {'0', 0.35}});
    }
  }
}

TEST(CompositeCDPostprocessor, NoMendBreaksAFieldsOwnDigit) {
  // "o" reads a sure O where a 0 stands; "n" reads its 0 right, with an O
  // behind it, and its own digit "cd_n" holds. The composite digit of the
  // truth "0" "0" "0" is 0, and of "O" "0" "0" 8; swapping n's 0 for an O
  // brings it back to 0 (24 at weights 7 and 3 adds 240) but breaks cd_n.
  const auto pp = MakeComposite(
      R"({"data_field_name": "cd", "type_field_name": "kind", "substitution_weight": 0.5,
          "fields_list": {"N": {"fields": ["o", "n", "cd_n"]}}})");
  OcrFieldCollection fields;
  fields.GetField("kind").text = Line("N");
  fields.GetField("o") = Field(String({Cell({{'O', 1.0}})}), 0.9);
  // "n" must stay "0": its own digit cd_n is '0', while "O" alone checks to 24 * 7 = 168, giving
  // '8'.
  fields.GetField("n") = Field(String({Cell({{'0', 0.7}, {'O', 0.3}})}), 0.9);
  fields.GetField("cd_n") = Field(Line("0"), 0.9);
  fields.GetField("cd") = Field(Line("0"), 0.9);
  ASSERT_EQ(ReferenceCheckDigit("0"), '0');
  ASSERT_EQ(ReferenceCheckDigit("O00"), '8');
  ASSERT_EQ(ReferenceCheckDigit("OO0"), '0');
  pp->Postprocess(fields);
  EXPECT_EQ(Text(fields.GetField("n").text), "0");
  // With no admissible swap, the composite digit is simply failed.
  EXPECT_TRUE(Failed(fields.GetField("cd")));
}

TEST(CompositeCDPostprocessor, WhatCannotBeCheckedFailsTheDigit) {
  const auto pp = MakeComposite(Settings(0.5));
  struct Case {
    const char* name;
    OcrFieldCollection fields;
  };
  // Each case holds its own copy of the collection, so one case's failure entries do not reach the
  // next.
  std::vector<Case> cases;
  {
    OcrFieldCollection f = Collection({{'3', 1.0}}, 1.0);
    // A second cell makes the digit more than one character long.
    f.GetField("cd").text.push_back(Cell({{'3', 1.0}}));
    cases.push_back({"two cells", f});
  }
  {
    OcrFieldCollection f = Collection({{'3', 1.0}}, 1.0);
    f.GetField("cd").text = OcrString();
    cases.push_back({"no cell", f});
  }
  {
    OcrFieldCollection f = Collection({{'3', 1.0}}, 1.0);
    f.GetField("cd").text.cells[0].variants.clear();
    cases.push_back({"check-digit cell without variants", f});
  }
  {
    // The digit would agree once the unread cell were skipped.
    OcrFieldCollection f = Collection({{ReferenceCheckDigit("AB1<"), 1.0}}, 1.0);
    // The '3' of "b" loses all its variants, leaving a cell with nothing to read.
    f.GetField("b").text.cells[1].variants.clear();
    cases.push_back({"covered cell without variants", f});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    pp->Postprocess(c.fields);
    EXPECT_TRUE(Failed(c.fields.GetField("cd")));
    // A digit that cannot be checked is failed once, and the covered fields are left untouched.
    EXPECT_EQ(c.fields.GetField("cd").info.GetSize(), 2u);
    EXPECT_EQ(c.fields.GetField("a").info.GetSize(), 1u);
    EXPECT_EQ(c.fields.GetField("b").info.GetSize(), 1u);
  }
}

TEST(CompositeCDPostprocessor, NothingCoveredOrOnlyFillersGivesZero) {
  const auto pp = MakeComposite(Settings(0.5));
  // E covers no field; F covers only "<<<<". Both give a sum of 0, so the digit '0' matches.
  for (const char* kind : {"E", "F"}) {
    SCOPED_TRACE(kind);
    OcrFieldCollection fields;
    fields.GetField("kind").text = Line(kind);
    fields.GetField("f") = Field(Line("<<<<"), 0.4);
    fields.GetField("cd") = Field(Line("0"), 0.3);
    pp->Postprocess(fields);
    EXPECT_EQ(fields.GetField("cd").info.GetLastEntry().value, 1.0);
    // A match leaves the digit's confidence exactly as it was.
    EXPECT_EQ(fields.GetField("cd").info.GetConfidence(), 0.3);
  }
}

TEST(CompositeCDPostprocessor, ErrorsLeaveTheCollectionAlone) {
  const auto pp = MakeComposite(Settings(0.5));
  struct Case {
    const char* name;
    const char* removed;
    const char* kind;
    const char* error;
  };
  const Case cases[] = {
      {"no check digit", "cd", "T", "Missing field: cd"},
      {"no type", "kind", "T", "Missing field: kind"},
      {"no covered field", "b", "T", "Missing field: b"},
      // Even when the digit is right.
      {"type not configured", "", "TD1", "Undefine type: TD1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The '3' and '8' variants are equally weighted, so a correction, if one ran, would change the
    // cell.
    OcrFieldCollection fields = Collection({{'3', 0.5}, {'8', 0.5}}, 0.5, 0.9, 0.9);
    fields.GetField("kind").text = Line(c.kind);
    // Erasing "" removes nothing, so the last case keeps every field and fails only on its type.
    fields.GetFields().erase(c.removed);
    const size_t count = fields.GetFields().size();
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { pp->Postprocess(fields); }), c.error);
    // Errors are thrown before anything is written: the same fields, each still with its single
    // entry.
    EXPECT_EQ(fields.GetFields().size(), count);
    for (const auto& named : fields.GetFields()) EXPECT_EQ(named.second.info.GetSize(), 1u);
  }

  // The other slots do nothing.
  OcrField field = Field(Line("8"), 0.5);
  // The single-field overload adds no entry.
  pp->Postprocess(field);
  EXPECT_EQ(field.info.GetSize(), 1u);
}

TEST(CompositeCDPostprocessor, ConfigurationErrors) {
  const std::string head =
      R"({"data_field_name": "cd", "type_field_name": "kind", "substitution_weight": 1,)";
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {"{}", "node not a string"},
      {R"({"data_field_name": "cd"})", "node not a string"},
      {R"({"data_field_name": "cd", "type_field_name": "kind", "substitution_weight": "1"})",
       "node not a double"},
      {head + R"( "fields_list": []})", "non-object nodes has no key-childs"},
      {head + R"( "fields_list": {"T": {"fields": 3}}})", "scalar nodes has no length"},
      {head + R"( "fields_list": {"T": {"fields": ["a", 2]}}})", "node not a string"},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.first);
    // The JSON reader rejects wrong node kinds with invalid_argument while the postprocessor is
    // being built.
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { MakeComposite(c.first); }), c.second);
  }
  // These pass the JSON reader but are refused by the postprocessor's own checks with
  // runtime_error; the duplicate "T" key is accepted by the parser and caught there.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {head + R"( "fields_list": {"T": {"fields": []}, "T": {"fields": []}}})",
       "Mrz_type: T is already exists"},
      {head + R"( "fields_list": {"T": {"list": []}}})", "No list of fields for T"},
      {head + R"( "fields_list": {"T": 4}})", "No list of fields for T"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { MakeComposite(c.first); }), c.second);
  }
}

// The travel-document specimens as decomposed: their composite digits agree
// with the configured fields, and a misread digit is corrected.
TEST(CompositeCDPostprocessor, SpecimenZones) {
  const auto pp = MakeComposite(
      R"({"data_field_name": "cd_composite", "type_field_name": "mrz_type",
          "substitution_weight": 0.5, "fields_list": {
            "MRP": {"fields": ["document_number", "cd_document_number", "date_of_birth",
                               "cd_date_of_birth", "date_of_expiry", "cd_date_of_expiry",
                               "optional_data2", "cd_optional_data2"]},
            "TD1": {"fields": ["document_number", "cd_document_number", "optional_data1",
                               "date_of_birth", "cd_date_of_birth", "date_of_expiry",
                               "cd_date_of_expiry", "optional_data2"]}}})");
  struct Case {
    const char* type;
    std::vector<std::string> lines;
    char digit;
  };
  // The expected digits are those the decomposition itself yields for each specimen.
  const Case cases[] = {{"MRP", mrz_test::kTd3, '0'}, {"TD1", mrz_test::kTd1, '6'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    OcrFieldCollection fields;
    zorvekmrz::DecomposeMrzLines(fields, Lines(c.lines), c.type);
    ASSERT_EQ(Text(fields.GetField("cd_composite").text), std::string(1, c.digit));
    pp->Postprocess(fields);
    // On the specimens as decomposed, the digit matches and keeps its full confidence.
    EXPECT_EQ(fields.GetField("cd_composite").info.GetLastEntry().value, 1.0);
    EXPECT_EQ(fields.GetField("cd_composite").info.GetConfidence(), 1.0);

    // Misread as '8', less sure than the fields: the true digit comes back.
    zorvekmrz::DecomposeMrzLines(fields, Lines(c.lines), c.type);
    const OcrString misread = String({Cell({{'8', 0.7}, {c.digit, 0.3}})});
    // The misread cell has '8' at 0.7 and the true digit at 0.3, and the field's confidence 0.7 is
    // below the fields' confidences.
    fields.GetField("cd_composite") = Field(misread, 0.7);
    pp->Postprocess(fields);
    // At weight 0.5 the true digit rises to 0.65 and '8' falls to 0.35, so the cell now reads the
    // true digit.
    EXPECT_EQ(Text(fields.GetField("cd_composite").text), std::string(1, c.digit));
    EXPECT_NEAR(fields.GetField("cd_composite").info.GetLastEntry().value, 0.3, 1e-12);
    // The confidence becomes 0.7 times the share 0.3, which is 0.21.
    EXPECT_NEAR(fields.GetField("cd_composite").info.GetConfidence(), 0.21, 1e-12);
  }
}

}  // namespace
