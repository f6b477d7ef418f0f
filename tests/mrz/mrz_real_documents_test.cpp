// Zones as documents in circulation print them, read perfectly (one variant
// of confidence 1.0 a character) through the full processor: the ICAO
// specimens, TD2 numbers longer than their field, unknown parts of a birth
// date, French cards issued abroad, and checked fields holding characters
// outside the MRZ alphabet. Every check digit is computed here by a plain
// 7-3-1 reference, so a zone is valid or broken by construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mrz/mrz_processor.h"
#include "mrz/wrdgen_correctors.h"
#include "mrz_processor_config.h"
#include "mrz_test_support.h"

namespace {

using mrz_test::Filled;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using Zone = std::vector<std::string>;

// Digits, letters as 10-35, anything else (the filler among them) as 0.
char ReferenceDigit(const std::string& text) {
  static const int kWeights[3] = {7, 3, 1};
  int sum = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 0;
    sum += value * kWeights[i % 3];
  }
  return static_cast<char>('0' + sum % 10);
}

// Writes the reference digit of `line`'s [begin, end) at `at`.
void SetDigit(std::string& line, size_t begin, size_t end, size_t at) {
  line[at] = ReferenceDigit(line.substr(begin, end - begin));
}

// A wrong digit in place of the one at `at`.
void BreakDigit(std::string& line, size_t at) { line[at] = line[at] == '9' ? '0' : line[at] + 1; }

// The composite digits, over the ranges each type's last digit covers.
void SetMrpComposite(Zone& z) {
  std::string& l = z[1];
  l[43] = ReferenceDigit(l.substr(0, 10) + l.substr(13, 7) + l.substr(21, 22));
}
void SetTd1Composite(Zone& z) {
  z[1][29] = ReferenceDigit(z[0].substr(5, 25) + z[1].substr(0, 7) + z[1].substr(8, 7) +
                            z[1].substr(18, 11));
}
void SetTd2Composite(Zone& z) {
  std::string& l = z[1];
  l[35] = ReferenceDigit(l.substr(0, 10) + l.substr(13, 7) + l.substr(21, 14));
}
void SetCnisComposite(Zone& z) { z[1][35] = ReferenceDigit(z[0] + z[1].substr(0, 35)); }

// The ICAO TD2 example of a number longer than nine characters: its first
// nine, '<' in the check position, the rest, its digit and a filler at the
// start of the optional data. `with_filler`: the digit counts that '<' too.
Zone LongTd2(bool with_filler) {
  const std::string number = "D23145890734";
  std::string l = number.substr(0, 9) + "<UTO340712?M950712?" + number.substr(9) + "?<<<?";
  SetDigit(l, 13, 19, 19);
  SetDigit(l, 21, 27, 27);
  l[31] = ReferenceDigit(with_filler ? number.substr(0, 9) + "<" + number.substr(9) : number);
  Zone z = {mrz_test::kTd2[0], l};
  SetTd2Composite(z);
  return z;
}

// A birth date whose month and day are unknown.
Zone UnknownBirthMrp() {
  Zone z = mrz_test::kTd3;
  z[1].replace(13, 6, "74<<<<");
  SetDigit(z[1], 13, 19, 19);
  SetMrpComposite(z);
  return z;
}
Zone UnknownBirthMrvb() {
  Zone z = mrz_test::kMrvb;
  z[1].replace(13, 6, "40<<<<");
  SetDigit(z[1], 13, 19, 19);
  return z;
}

// A Russian visa, whose dates run day-month-year: `birth` holds the six
// characters of its birth date.
Zone RussianVisa(const std::string& birth) {
  std::string l1 = "V" + Filled("SCHMIDT<<ANNA", 42) + "?";
  SetDigit(l1, 1, 43, 43);
  std::string l2 = "713500458218?UTO" + birth + "?F" + "100123456" + "?" + "AB0987654" + "?";
  SetDigit(l2, 0, 12, 12);
  SetDigit(l2, 16, 22, 22);
  SetDigit(l2, 24, 33, 33);
  SetDigit(l2, 34, 43, 43);
  return {l1, l2};
}

// A French identity card; `number` holds the issuing office in characters
// 5-7, letters for an office abroad.
Zone FrenchCard(const std::string& number) {
  Zone z = {"IDFRA" + Filled("DUPONT", 25) + "GVA012",
            number + "?" + Filled("MARIE", 14) + "650412?F?"};
  SetDigit(z[1], 0, 12, 12);
  SetDigit(z[1], 27, 33, 33);
  SetCnisComposite(z);
  return z;
}

// A checked number holding '?', with every digit computed as if it were
// '<': only the alphabet can tell the field is wrong.
Zone QuestionMarkMrp() {
  Zone z = mrz_test::kTd3;
  z[1][8] = '?';
  SetDigit(z[1], 0, 9, 9);
  SetMrpComposite(z);
  return z;
}
Zone QuestionMarkTd1() {
  Zone z = mrz_test::kTd1;
  z[0][13] = '?';
  SetDigit(z[0], 5, 14, 14);
  SetTd1Composite(z);
  return z;
}

class MrzRealDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& file : mrz_test::ProcessorConfiguration())
      folder_.Write(file.first, file.second);
    const vl::utils::FilePath config = JoinFilePath(folder_.Path(), "mrz.json");
    const mrz_test::Json root(config.GetTextFileContent());
    processor_ = std::make_unique<zorvekmrz::MrzProcessor>(root.Root(), config.GetParent());
  }

  struct Verdict {
    std::string type;
    std::vector<std::string> failed;  // fields whose confidence fell to 0
    Zone lines;
  };

  Verdict Read(const Zone& zone) {
    processor_->ResetIntegrators();
    std::vector<OcrString> lines = mrz_test::Lines(zone);
    OcrFieldCollection fields;
    Verdict v;
    processor_->Process(lines, fields, v.type, mrz_test::AllEnabled());
    for (const auto& field : fields.GetFields())
      if (!(field.second.info.GetConfidence() > 0.0)) v.failed.push_back(field.first);
    for (const OcrString& line : lines) v.lines.push_back(line.ToUtf8());
    return v;
  }

  mrz_test::TempFolder folder_;
  std::unique_ptr<zorvekmrz::MrzProcessor> processor_;
};

TEST_F(MrzRealDocuments, ValidZonesAreAcceptedAsPrinted) {
  struct Case {
    const char* name;
    Zone zone;
    const char* type;
  };
  const Case cases[] = {
      {"TD3 specimen", mrz_test::kTd3, "MRP"},
      {"TD1 specimen", mrz_test::kTd1, "TD1"},
      {"TD2 specimen", mrz_test::kTd2, "TD2"},
      {"MRV-A specimen", mrz_test::kMrva, "MRVA"},
      {"MRV-B specimen", mrz_test::kMrvb, "MRVB"},
      {"TD2, long number, digit over the number", LongTd2(false), "TD2"},
      {"TD2, long number, digit over the number and its '<'", LongTd2(true), "TD2"},
      {"TD3, unknown birth month and day", UnknownBirthMrp(), "MRP"},
      {"MRV-B, unknown birth month and day", UnknownBirthMrvb(), "MRVB"},
      {"Russian visa", RussianVisa("150385"), "VISARUS"},
      {"Russian visa, unknown birth day and month", RussianVisa("<<<<85"), "VISARUS"},
      {"French card, office at home", FrenchCard("880692310285"), "CNIS"},
      {"French card, office abroad", FrenchCard("1710GVA12345"), "CNIS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = Read(c.zone);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.failed, std::vector<std::string>());
    EXPECT_EQ(v.lines, c.zone);
  }
}

TEST_F(MrzRealDocuments, BrokenCheckDigitsAreStillRefused) {
  struct Case {
    const char* name;
    Zone zone;
    size_t line, at;  // the digit to break
    void (*composite)(Zone&);
  };
  const Case cases[] = {
      {"TD2, long number's digit", LongTd2(false), 1, 31, SetTd2Composite},
      {"TD3, unknown birth date's digit", UnknownBirthMrp(), 1, 19, SetMrpComposite},
      {"MRV-B, unknown birth date's digit", UnknownBirthMrvb(), 1, 19, nullptr},
      {"French card abroad, number's digit", FrenchCard("1710GVA12345"), 1, 12, SetCnisComposite},
      {"French card abroad, composite", FrenchCard("1710GVA12345"), 1, 35, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Zone zone = c.zone;
    BreakDigit(zone[c.line], c.at);
    if (c.composite) c.composite(zone);  // only the broken digit is wrong
    const Verdict v = Read(zone);
    EXPECT_TRUE(v.type == "NOT_MRZ" || !v.failed.empty()) << v.type;
  }
}

// Only a birth date's day and month may be unknown, never its year, whatever
// order the type prints the date in; each zone's digits are right.
TEST_F(MrzRealDocuments, UnknownBirthYearsAreRefused) {
  Zone mrp = mrz_test::kTd3;
  mrp[1].replace(13, 6, "<<0312");
  SetDigit(mrp[1], 13, 19, 19);
  SetMrpComposite(mrp);
  const struct {
    const char* name;
    Zone zone;
  } cases[] = {
      {"TD3, year-month-day", mrp},
      {"Russian visa, day-month-year", RussianVisa("1503<<")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = Read(c.zone);
    EXPECT_TRUE(v.type == "NOT_MRZ" || !v.failed.empty()) << v.type;
  }
}

TEST_F(MrzRealDocuments, CharactersOutsideTheAlphabetFailTheirField) {
  struct Case {
    const char* name;
    Zone zone;
    const char* field;
  };
  const Case cases[] = {
      {"TD3", QuestionMarkMrp(), "document_number"},
      {"TD1", QuestionMarkTd1(), "document_number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = Read(c.zone);
    EXPECT_NE(std::find(v.failed.begin(), v.failed.end(), c.field), v.failed.end())
        << "type " << v.type << ", " << v.failed.size() << " failed";
  }
}

TEST(ComputeMrzCheckDigit, RefusesCodesOutsideTheAlphabet) {
  for (const std::vector<uint16_t>& codes :
       {std::vector<uint16_t>{'L', '8', '?'}, {'a', '8'}, {0x00E9}, {0x0410, '7'}, {'1', 0}})
    EXPECT_EQ(zorvekmrz::ComputeMrzCheckDigit(codes.data(), codes.size()),
              zorvekmrz::kNoMrzCheckDigit);
  // The filler and the space both count 0.
  const uint16_t filler[] = {'7', '<', ' ', '1'};
  EXPECT_EQ(zorvekmrz::ComputeMrzCheckDigit(filler, 4), '0' + (7 * 7 + 1 * 7) % 10);
}

}  // namespace
