/*
 * These tests cover psp::AuthorityPostprocessor, which reads an "authority" text field and an
 * "authority_code" field. It tries code readings in order against a database that maps each code
 * to a list of names. On a close enough name match it rewrites both fields with the listed code
 * and name. It also normalises the authority text and appends a "Postprocessor"/"psp_authority"
 * entry to each field's confidence history. The AuthorityTest fixture builds fields from
 * single-variant cells and reads back the first variant of each cell. Later tests call the text
 * fixes and the database loader on their own: FixNumberSign, CorrectLeadingPhrase,
 * ReplaceWithPhrase, PopupAuthorityCode, IsSixDigitCode and LoadCodesDatabase.
 */
#include "passport/authority_postprocessor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text_encoding.h"
#include "tests/ocr/postprocessor_test_support.h"
#include "tests/support/memory_files.h"

namespace {

using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using zv_test::Cell;
using zv_test::ErrorOf;

// Codes are keys with a hyphen, and names are the keys of each code's object. The values under the
// names (1, null, an array) all load, so only the keys are read.
const char kDatabase[] = R"({"enabled": true, "codes_database": {
  "123-456": {"ОТДЕЛОМ УФМС РОССИИ ПО Г.МОСКВЕ": 1, "ОВД АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШ": 1},
  "123-457": {"ОВД ABCDEFGHIJKLMNOPQRSTUVWX": 1},
  "770-015": {"ТП УФМС РОССИИ": null, "ТП УФМС": [1, 2]}}})";

// One cell per UTF-16 unit at confidence 0.9, variants single.
OcrString Text(const std::string& utf8) {
  OcrString s;
  // Utf8ToUtf16 gives one cell per Cyrillic letter, so cell positions count letters, not UTF-8
  // bytes.
  for (uint16_t code : Utf8ToUtf16(utf8)) s.push_back(Cell({{code, 0.9}}));
  return s;
}

// The best (first, after the post-processor's sort) reading as UTF-8.
std::string Reading(const OcrString& s) {
  std::vector<uint16_t> codes;
  for (const OcrCell& cell : s.cells) codes.push_back(cell.variants.front().code);
  return Utf16ToUtf8(codes);
}

class AuthorityTest : public testing::Test {
 protected:
  // settings_ must be declared before pp_, because members are initialised in declaration order
  // and pp_ reads settings_.Root().
  AuthorityTest() : settings_(kDatabase), pp_(settings_.Root(), zv_test::Files({})) {}

  // Runs the post-processor on an authority and a code, both with
  // confidence 0.5 in their histories.
  void Run(const OcrString& authority, const OcrString& code) {
    // Resetting the collection keeps looped Run calls independent, so each field's history holds
    // exactly the entry below plus the verdict.
    fields_ = OcrFieldCollection();
    fields_.GetField("authority") =
        OcrField(authority, ConfidenceInfo(vl::ocr::ConfidenceEntry("", "", 1.0, 0.5)));
    fields_.GetField("authority_code") =
        OcrField(code, ConfidenceInfo(vl::ocr::ConfidenceEntry("", "", 1.0, 0.5)));
    pp_.Postprocess(fields_);
  }
  const OcrField& authority() { return fields_.GetField("authority"); }
  const OcrField& code() { return fields_.GetField("authority_code"); }

  zv_test::Json settings_;
  psp::AuthorityPostprocessor pp_;
  OcrFieldCollection fields_;
};

// The verdict appended to a history: (value, confidence).
std::pair<double, double> Verdict(const OcrField& field) {
  // The size is 2: the single entry given by Run, plus the one entry appended by the
  // post-processor.
  const vl::ocr::ConfidenceEntry& e = field.info.GetLastEntry();
  EXPECT_EQ(field.info.GetSize(), 2u);
  EXPECT_EQ(e.family, "Postprocessor");
  EXPECT_EQ(e.type, "psp_authority");
  return {e.value, e.confidence};
}

TEST_F(AuthorityTest, MatchedCodeRaisesDigitsAndTakesTheListedName) {
  OcrString code = Text("123-456");
  // Best reading 173456 is not listed; 123456, the second, is.
  code.cells[1].variants = {{'7', 0.6, 0.0}, {'2', 0.4, 0.0}};
  // The cell in the hyphen's place is dropped whatever it holds, which still leaves six digit
  // cells.
  code.cells[3].variants = {{'8', 0.9, 0.0}};  // the hyphen's place, dropped
  Run(Text("ОТДЕЛОМ УФМС Р0ССИИ ПО Г.МОСКВЕ"), code);

  ASSERT_EQ(this->code().text.cells.size(), 6u);
  EXPECT_EQ(Reading(this->code().text), "123456");
  // The popped digit: 0.4 * 0.1 + 0.9 over the former best 0.6 * 0.1.
  EXPECT_DOUBLE_EQ(this->code().text.cells[1].variants[0].confidence, 0.94);
  // The space after "Г." also appears when nothing matches (see
  // WrongCodeLengthOrNoMatchOnlyNormalises), so normalisation adds it rather than the listed name,
  // which has none.
  EXPECT_EQ(Reading(authority().text), "ОТДЕЛОМ УФМС РОССИИ ПО Г. МОСКВЕ");
  // A match gives value 1.0 and keeps the inputs' confidence 0.5.
  EXPECT_EQ(Verdict(authority()), std::make_pair(1.0, 0.5));
  EXPECT_EQ(Verdict(this->code()), std::make_pair(1.0, 0.5));
}

// The name with `errors` of its letters after "ОВД " replaced by digits,
// every third one, so that each costs exactly 1 (gaps would cost more).
std::string Mangled(const std::string& name, int errors) {
  // Index 4 is the first letter after "ОВД ". Replacements at 4, 7, 10 and so on keep the digits
  // apart; with 8 errors the last one is at index 25, inside the 28 units.
  std::vector<uint16_t> units = Utf8ToUtf16(name);
  for (int k = 0; k < errors; ++k) units[4 + 3 * k] = static_cast<uint16_t>('1' + k);
  return Utf16ToUtf8(units);
}

// Here the best reading accepts a name within cost 7, while the second reading accepts only cost
// 5. Because the Cyrillic and Latin names share no code, a mangled name is close to one of them
// only.
TEST_F(AuthorityTest, LaterReadingsNeedACloserName) {
  // The code's best reading is 123456, its second 123457; each lists one
  // name of 24 letters after "ОВД ", the two without a letter in common.
  struct Case {
    const char* name;
    const char* listed;
    int errors;
    bool matched;
  };
  const Case cases[] = {
      {"best reading, cost 7", "ОВД АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШ", 7, true},
      {"best reading, cost 8", "ОВД АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШ", 8, false},
      {"second reading, cost 5", "ОВД ABCDEFGHIJKLMNOPQRSTUVWX", 5, true},
      {"second reading, cost 6", "ОВД ABCDEFGHIJKLMNOPQRSTUVWX", 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrString code = Text("123456");
    code.cells[5].variants = {{'6', 0.6, 0.0}, {'7', 0.4, 0.0}};
    Run(Text(Mangled(c.listed, c.errors)), code);
    // With no match, both fields get value 0.8.
    EXPECT_EQ(Verdict(authority()).first, c.matched ? 1.0 : 0.8);
    EXPECT_EQ(Verdict(this->code()).first, c.matched ? 1.0 : 0.8);
    if (c.matched) {
      EXPECT_EQ(Reading(authority().text), c.listed);
    }
  }
}

// This test builds its own post-processor and fields without confidence entries, so it checks only
// the resulting texts.
TEST(AuthorityPostprocessor, TiesKeepTheEarlierReadingThenTheEarlierName) {
  // "ОВД АБД" is one substitution from each listed name. Under 111-111 (the
  // best reading) the first listed name wins; 111-112, the second reading,
  // only ties and does not replace it. 222-222 lists the names the other
  // way round.
  zv_test::Json settings(R"({"enabled": true, "codes_database": {
      "111-111": {"ОВД АБВ": 0, "ОВД АБГ": 0}, "111-112": {"ОВД АБЕ": 0},
      "222-222": {"ОВД АБГ": 0, "ОВД АБВ": 0}}})");
  psp::AuthorityPostprocessor pp(settings.Root(), zv_test::Files({}));
  struct Case {
    char digit;
    const char* code;
    const char* authority;
  };
  for (const Case& c : {Case{'1', "111111", "ОВД АБВ"}, Case{'2', "222222", "ОВД АБГ"}}) {
    SCOPED_TRACE(c.code);
    OcrFieldCollection fields;
    fields.GetField("authority").text = Text("ОВД АБД");
    OcrString code = Text(std::string(6, c.digit));
    code.cells[5].variants = {{static_cast<uint16_t>(c.digit), 0.6, 0.0}, {'2', 0.4, 0.0}};
    fields.GetField("authority_code").text = code;
    pp.Postprocess(fields);
    EXPECT_EQ(Reading(fields.GetField("authority").text), c.authority);
    EXPECT_EQ(Reading(fields.GetField("authority_code").text), c.code);
  }
}

TEST_F(AuthorityTest, WrongCodeLengthOrNoMatchOnlyNormalises) {
  struct Case {
    const char* code;
    double code_value, code_confidence;
  };
  // Five or eight characters gives the code (0, 0). A six-digit code, or seven characters with a
  // hyphen, that is not listed gives (0.8, 0.4), like any other failed match.
  const Case cases[] = {
      {"12345", 0.0, 0.0},
      {"12345678", 0.0, 0.0},
      {"999999", 0.8, 0.4},
      {"999-999", 0.8, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Run(Text("ОТДЕЛОМ УФМС Р0ССИИ ПО Г.МОСКВЕ"), Text(c.code));
    EXPECT_EQ(Reading(authority().text), "ОТДЕЛОМ УФМС РОССИИ ПО Г. МОСКВЕ");
    EXPECT_EQ(Verdict(this->code()), std::make_pair(c.code_value, c.code_confidence));
    EXPECT_EQ(Verdict(authority()), std::make_pair(0.8, 0.4));
  }
}

// A code cell without variants yields no candidate reading, so the result is the same as for an
// unlisted code.
TEST_F(AuthorityTest, CodeCellWithoutVariantsHasNoCandidate) {
  OcrString code = Text("123456");
  code.cells[2].variants.clear();
  Run(Text("ОВД АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШ"), code);
  EXPECT_EQ(Verdict(this->code()), std::make_pair(0.8, 0.4));
  EXPECT_EQ(Verdict(authority()), std::make_pair(0.8, 0.4));
}

TEST(AuthorityPostprocessor, Errors) {
  // Construction with a disabled or empty configuration does not throw, even though codes_database
  // is 5. The failure only comes at Postprocess.
  zv_test::Json disabled(R"({"enabled": false, "codes_database": 5})");
  zv_test::Json missing(R"({})");
  zv_test::Json enabled(kDatabase);
  psp::AuthorityPostprocessor off(disabled.Root(), zv_test::Files({}));
  psp::AuthorityPostprocessor absent(missing.Root(), zv_test::Files({}));
  psp::AuthorityPostprocessor on(enabled.Root(), zv_test::Files({}));

  OcrFieldCollection both;
  both.GetField("authority").text = Text("ОВД");
  both.GetField("authority_code").text = Text("123456");
  OcrFieldCollection no_authority;
  no_authority.GetField("authority_code");
  OcrFieldCollection no_code;
  no_code.GetField("authority");

  const std::string prefix = "psp::AuthorityPostprocessor::Postprocess: ";
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { off.Postprocess(both); }),
            prefix + "db not initialized - bad state");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { absent.Postprocess(both); }),
            prefix + "db not initialized - bad state");
  // The history stays at its single default entry, so the failed call appended nothing.
  EXPECT_EQ(both.GetField("authority").info.GetSize(), 1u);
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { on.Postprocess(no_authority); }),
            prefix + "input fields collection does not contain authority field");
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { on.Postprocess(no_code); }),
            prefix + "input fields collection does not contain authority_code field");

  OcrString s = Text("ОВД");
  ConfidenceInfo info;
  OcrField field(s, info);
  const std::string two = "psp::AuthorityPostprocessor: takes 2 fields";
  // Every single-field overload refuses. The post-processor needs the whole collection, because it
  // works on two fields at once.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { on.Postprocess(field); }), two);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { on.Postprocess(s, info); }), two);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { on.Postprocess(s); }), two);
  EXPECT_EQ(info.GetSize(), 1u);

  // An enabled configuration that lacks codes_database, has a non-object database, or has a code
  // whose value is not an object makes the constructor throw.
  for (const char* text : {R"({"enabled": true})", R"({"enabled": true, "codes_database": [1]})",
                           R"({"enabled": true, "codes_database": {"123-456": "ОВД"}})"}) {
    SCOPED_TRACE(text);
    zv_test::Json bad(text);
    EXPECT_EQ(ErrorOf<std::invalid_argument>(
                  [&] { psp::AuthorityPostprocessor(bad.Root(), zv_test::Files({})); }),
              "non-object nodes has no key-childs");
  }
}

TEST(AuthorityCodesDatabase, NamesInDocumentOrderLastCodeWins) {
  zv_test::Json node(R"({"123-456": {"Б": 0, "А": 0}, "770-015": {"X": 0},
                         "770-015": {"Я": 0, "Ю": 0}, "123456": {"Z": 0}})");
  // The last duplicate "770-015" replaces the first rather than merging with it. Names keep
  // document order, so Б stays before А.
  const auto db = psp::AuthorityPostprocessor::LoadCodesDatabase(node.Root());
  EXPECT_EQ(db->GetNames("123-456"), (std::vector<std::wstring>{L"Б", L"А"}));
  EXPECT_EQ(db->GetNames("770-015"), (std::vector<std::wstring>{L"Я", L"Ю"}));
  EXPECT_TRUE(db->GetNames("999-999").empty());
  EXPECT_EQ(db->codes.count("999-999"), 0u);  // a lookup never inserts
}

// The text fixes, one by one, on sorted strings.

TEST(FixNumberSign, DoubtfulSignBeforeOrInTheFirstDigitWord) {
  // Trace of the fix: a new first variant N at 0.8 is added, and the old variants are scaled by
  // 0.2, so Н goes from 0.6 to 0.12 and И from 0.3 to 0.06. The cell count stays the same.
  const OcrCell doubtful = Cell({{u'Н', 0.6}, {u'И', 0.3}});
  const OcrCell confident = Cell({{u'Н', 0.96}, {u'И', 0.04}});
  const OcrCell single = Cell({{u'Н', 0.5}});
  struct Case {
    const char* name;
    std::string before;  // text around the sign cell, '#' marks it
    OcrCell sign;
    bool fixed;
  };
  const Case cases[] = {
      {"own word before digits", "ОВД # 12", doubtful, true},
      {"first cell of the digit word", "#12", doubtful, true},
      {"after a comma", "ОВД,#,12", doubtful, true},
      {"confident sign", "ОВД # 12", confident, false},
      {"single variant", "ОВД # 12", single, false},
      {"five digits are no number", "# 12345", doubtful, false},
      {"only the first digit word counts", "ОВД 12 # 34", doubtful, false},
      {"a longer word before the digits", "ОВД #Г 12", doubtful, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrString s;
    size_t sign_at = 0;
    // '#' marks where the sign cell goes, and every other character becomes a single variant at
    // 1.0.
    for (uint16_t code : Utf8ToUtf16(c.before)) {
      if (code == '#') {
        sign_at = s.cells.size();
        s.push_back(c.sign);
      } else {
        s.push_back(Cell({{code, 1.0}}));
      }
    }
    const OcrString before = s;
    psp::FixNumberSign(s);
    ASSERT_EQ(s.cells.size(), before.cells.size());
    if (c.fixed) {
      const std::vector<std::pair<uint16_t, double>> expected = {
          {u'N', 0.8}, {c.sign.variants[0].code, c.sign.variants[0].confidence * 0.2},
          {c.sign.variants[1].code, c.sign.variants[1].confidence * 0.2}};
      EXPECT_EQ(zv_test::Pairs(s.cells[sign_at]), expected);
    } else {
      EXPECT_EQ(zv_test::Pairs(s.cells[sign_at]), zv_test::Pairs(before.cells[sign_at]));
    }
  }
}

TEST(CorrectLeadingPhrase, RepairsTheOpeningPhraseOnly) {
  struct Case {
    const char* in;
    const char* out;
    size_t first_replaced, replaced;  // cells rebuilt with the phrase at 0.7
  };
  // Nineteen cells is the length of "ОТДЕЛОМ УФМС РОССИИ" (7 + 1 + 4 + 1 + 6). After "1 " that
  // phrase starts at cell 2. Text that already holds the phrase keeps every cell at 0.9.
  const Case cases[] = {
      {"ОТДЕЛОМ УФМС Р0ССИИ ПО Г.МОСКВЕ", "ОТДЕЛОМ УФМС РОССИИ ПО Г.МОСКВЕ", 0, 19},
      {"1 ОТДЕЛОМ УФМС Р0ССИИ", "1 ОТДЕЛОМ УФМС РОССИИ", 2, 19},
      {"ОТДЕЛОМ УФМС РОССИИ ПО Г.МОСКВЕ", "ОТДЕЛОМ УФМС РОССИИ ПО Г.МОСКВЕ", 0, 0},
      {"12 3", "12 3", 0, 0},
      {"", "", 0, 0},
      // Every separator cell counts as a space of the compared text: the
      // two spaces make one edit, and both cells are replaced.
      {"ТП  УФМС РОССИИ", "ТП УФМС РОССИИ", 0, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    OcrString s = Text(c.in);
    psp::CorrectLeadingPhrase(s);
    EXPECT_EQ(Reading(s), c.out);
    for (size_t i = 0; i < s.cells.size(); ++i) {
      const bool replaced = i >= c.first_replaced && i < c.first_replaced + c.replaced;
      EXPECT_EQ(s.cells[i].variants.front().confidence, replaced ? 0.7 : 0.9) << i;
      if (replaced) {
        EXPECT_GT(s.cells[i].variants.size(), 2u) << i;
      }
    }
  }
}

TEST(ReplaceWithPhrase, SpreadsTheOtherCodesAndAlwaysHoldsThePhrase) {
  // The codes read anywhere in sub are Б, А and В. Each cell gets its phrase letter at 0.7, and
  // the other read codes come after it at 0.15 each.
  OcrString sub = zv_test::String({Cell({{u'Б', 0.5}, {u'А', 0.5}}), Cell({{u'В', 1.0}})});
  psp::ReplaceWithPhrase(sub, L"АГ");
  ASSERT_EQ(sub.cells.size(), 2u);
  const double other = (1.0 - 0.7) / 2;
  EXPECT_EQ(zv_test::Pairs(sub.cells[0]),
            (std::vector<std::pair<uint16_t, double>>{{u'А', 0.7}, {u'Б', other}, {u'В', other}}));
  // Г was never read: it is added at 0.7 all the same.
  EXPECT_EQ(zv_test::Pairs(sub.cells[1]),
            (std::vector<std::pair<uint16_t, double>>{
                {u'Г', 0.7}, {u'А', other}, {u'Б', other}, {u'В', other}}));
  // A cell that gets a code it never read has its rect reset to the default.
  EXPECT_EQ(sub.cells[1].rect, vl::rect2<int>());

  // With a single distinct code, or with no cells at all, the text comes back unchanged.
  OcrString one_code = Text("ААА");
  psp::ReplaceWithPhrase(one_code, L"Б");
  EXPECT_EQ(Reading(one_code), "ААА");
  OcrString empty;
  psp::ReplaceWithPhrase(empty, L"Б");
  EXPECT_TRUE(empty.cells.empty());
}

// With a length other than the cell count, the call returns -1 and changes nothing. Otherwise each
// digit becomes first at old × (1 - 0.9) + 0.9: '7' goes from 0.3 to 0.93, and the other variants
// are scaled by 0.1, so '1' goes from 0.7 to 0.07. A missing digit, '0' in cell 1, is appended and
// then raised in the same way.
TEST(PopupAuthorityCode, RaisesEachDigitOrRefusesAnotherLength) {
  OcrString code = zv_test::String({Cell({{'1', 0.7}, {'7', 0.3}}), Cell({{'8', 1.0}})});
  EXPECT_EQ(psp::PopupAuthorityCode(code, L"123", 0.9), -1);
  EXPECT_EQ(code.cells[0].variants[0].confidence, 0.7);
  EXPECT_EQ(psp::PopupAuthorityCode(code, L"70", 0.9), 0);
  EXPECT_EQ(Reading(code), "70");
  EXPECT_DOUBLE_EQ(code.cells[0].variants[0].confidence, 0.93);
  EXPECT_DOUBLE_EQ(code.cells[0].variants[1].confidence, 0.07);
  EXPECT_DOUBLE_EQ(code.cells[1].variants[0].confidence, 0.9);  // appended
  EXPECT_DOUBLE_EQ(code.cells[1].variants[1].confidence, 0.1);
}

TEST(IsSixDigitCode, OnlySixAsciiDigits) {
  const uint16_t six[] = {'0', '1', '2', '7', '8', '9'};
  // The Cyrillic З is refused even among digits, because only ASCII '0' to '9' count and the
  // length must be exactly 6.
  const uint16_t letter[] = {'0', '1', '2', u'З', '8', '9'};
  EXPECT_TRUE(psp::IsSixDigitCode(six, 6, nullptr));
  EXPECT_FALSE(psp::IsSixDigitCode(six, 5, nullptr));
  EXPECT_FALSE(psp::IsSixDigitCode(letter, 6, nullptr));
}

}  // namespace
