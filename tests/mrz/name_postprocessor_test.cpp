#include "mrz/mrz_field_postprocessors.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/text_encoding.h"
#include "mrz_test_support.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

using mrz_test::ErrorOf;
using mrz_test::Line;
using mrz_test::Text;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;

std::unique_ptr<Postprocessor> MakeName(
    const std::string& settings = R"({"data_field_name": "name"})") {
  const zv_test::Json json(R"({"type": "name", "settings": )" + settings + "}");
  return vl::ocr::CreatePostprocessor(json.Root(), zv_test::Files({}));
}

// A name as read: each cell's best variant is the character (confidence
// 0.9, pre-final 0.5); its runner-up (0.05, pre-final 0.25) is 'K' for a
// filler and '<' for anything else, the usual confusions.
OcrString Name(const std::string& text) {
  OcrString s;
  for (const char c : text) {
    const uint16_t second = c == '<' ? 'K' : '<';
    s.push_back(OcrCell(vl::rect2<int>(1, 2, 3, 4),
                        {OcrCellVariant{static_cast<uint16_t>(c), 0.9, 0.5},
                         OcrCellVariant{second, 0.05, 0.25}}));
  }
  return s;
}

void SetVariant(OcrString& s, size_t cell, size_t rank, char code, double confidence) {
  s.cells[cell].variants[rank].code = static_cast<uint16_t>(code);
  s.cells[cell].variants[rank].confidence = confidence;
}

// A collection holding the name, its type and (when given) the issuing
// state; the name field's record carries one earlier verdict of 0.8.
OcrFieldCollection Collection(const OcrString& name, const std::string& type = "MRP",
                              const std::string& state = "UTO") {
  OcrFieldCollection fields;
  ConfidenceInfo info(ConfidenceEntry("decomposer", "default", 0.8, 0.8));
  fields.GetField("name") = OcrField(name, info);
  fields.GetField("mrz_type").text = Line(type);
  if (!state.empty()) fields.GetField("issuing_state").text = Line(state);
  return fields;
}

const char* const kOutputs[] = {"first_name", "second_name", "formatted_first_name",
                                "formatted_second_name"};

bool HasAnyOutput(const OcrFieldCollection& fields) {
  for (const char* name : kOutputs)
    if (fields.HasField(name)) return true;
  return false;
}

// The split of names whose fillers are read right or repaired from the
// alternatives each cell offers.
struct SplitCase {
  const char* name;
  std::string state;
  std::string text;
  // Changes to the default alternatives: (cell, rank, code, confidence).
  struct Change {
    size_t cell, rank;
    char code;
    double confidence;
  };
  std::vector<Change> changes;
  const char* repaired;  // the name field's best reading afterwards
  const char* second;
  const char* first;
  const char* formatted_second;
  const char* formatted_first;
};

const SplitCase kSplitCases[] = {
    {"surname and two given names", "UTO", "SMITH<<JOHN<PAUL<<<<<<", {},
     "SMITH<<JOHN<PAUL<<<<<<", "SMITH", "JOHN<PAUL", "SMITH", "JOHN PAUL"},
    {"no double filler inside the content", "UTO", "SMITH<JOHN<<<<<<", {},
     "SMITH<JOHN<<<<<<", "SMITH<JOHN", "", "SMITH JOHN", ""},
    {"two leading fillers stay for IND", "IND", "<<RAHUL<<<<<<", {},
     "<<RAHUL<<<<<<", "", "RAHUL", "", "RAHUL"},
    // Cells 3 to 5 read as their runner-ups; the third leading filler is
    // the second half of the double filler the split finds first.
    {"six leading fillers for IND", "IND", "<<<<<<RAHUL<<<<<<",
     {{3, 1, 'A', 0.05}, {4, 1, 'B', 0.05}, {5, 1, 'C', 0.05}},
     "<<<ABCRAHUL<<<<<<", "<", "ABCRAHUL", "", "ABCRAHUL"},
    {"three leading fillers for PAK stay", "PAK", "<<<ALI<<<<", {},
     "<<<ALI<<<<", "<", "ALI", "", "ALI"},
    {"leading filler elsewhere", "UTO", "<MITH<<JOHN<<<<", {{0, 1, 'S', 0.05}},
     "SMITH<<JOHN<<<<", "SMITH", "JOHN", "SMITH", "JOHN"},
    {"leading filler with no issuing state", "", "<MITH<<JOHN<<<<", {{0, 1, 'S', 0.05}},
     "SMITH<<JOHN<<<<", "SMITH", "JOHN", "SMITH", "JOHN"},
    // One run of three: cells 6 and 7 have the best top confidences.
    {"one run of three", "UTO", "SMITH<<<JOHN<<<<", {{5, 0, '<', 0.6}, {5, 1, 'H', 0.3}},
     "SMITHH<<JOHN<<<<", "SMITHH", "JOHN", "SMITHH", "JOHN"},
    {"one run of three, pair first", "UTO", "SMITH<<<JOHN<<<<", {{7, 0, '<', 0.6}},
     "SMITH<<KJOHN<<<<", "SMITH", "KJOHN", "SMITH", "KJOHN"},
    // Two runs of two: the run with the smaller best runner-up (B) is the
    // separator; the other keeps the filler whose partner has the better
    // runner-up.
    {"two runs, first is the separator", "UTO", "SMITH<<JOHN<<PAUL<<<<",
     {{5, 1, 'X', 0.1}, {6, 1, 'Y', 0.2}, {11, 1, 'Z', 0.3}, {12, 1, 'W', 0.05}},
     "SMITH<<JOHNZ<PAUL<<<<", "SMITH", "JOHNZ<PAUL", "SMITH", "JOHNZ PAUL"},
    {"two runs, second is the separator", "UTO", "SMITH<<JOHN<<PAUL<<<<",
     {{5, 1, 'X', 0.3}, {6, 1, 'Y', 0.05}, {11, 1, 'Z', 0.1}, {12, 1, 'W', 0.2}},
     "SMITHX<JOHN<<PAUL<<<<", "SMITHX<JOHN", "PAUL", "SMITHX JOHN", "PAUL"},
    // Runs of three and two. Run 1: B = 0.7 / 2 at cell 6, C = 0.4 / 1 at
    // pair 6-7. Run 2 (0.2, 0.6): B = 0.6 at 12, C = 1. Scores 1.0 vs 1.35.
    {"runs of three and two, the pair run wins", "UTO", "SMITH<<<JOHN<<PAUL<<<",
     {{5, 1, 'A', 0.4}, {6, 1, 'B', 0.1}, {7, 1, 'C', 0.3}, {12, 1, 'D', 0.2}, {13, 1, 'E', 0.6}},
     "SMITHA<CJOHN<<PAUL<<<", "SMITHA<CJOHN", "PAUL", "SMITHA CJOHN", "PAUL"},
    // Run 2 at (0.9, 0.97), under tops of 0.99: B = 0.97, so C - B is 0.03
    // there and 0.05 in run 1, which keeps its pair 6-7; run 2 keeps cell 12.
    {"runs of three and two, the long run wins", "UTO", "SMITH<<<JOHN<<PAUL<<<",
     {{5, 1, 'A', 0.4}, {6, 1, 'B', 0.1}, {7, 1, 'C', 0.3}, {12, 0, '<', 0.99},
      {12, 1, 'D', 0.9}, {13, 0, '<', 0.99}, {13, 1, 'E', 0.97}},
     "SMITHA<<JOHN<EPAUL<<<", "SMITHA", "JOHN<EPAUL", "SMITHA", "JOHN EPAUL"},
    // Noise between two long runs joins them; the joined run is trailing.
    {"noise between long runs", "UTO", "SMITH<<<<<X<<<<<<", {{10, 1, '<', 0.05}},
     "SMITH<<<<<<<<<<<<", "SMITH", "", "SMITH", ""},
    // A run longer than the content after it swallows that content.
    {"noise before the trailing fillers", "UTO", "SMITH<<<<<<JO<<", {},
     "SMITH<<<<<<<<<<", "SMITH", "", "SMITH", ""},
    // Equal runs: the first is the separator, the second keeps its first
    // filler.
    {"equal runs", "UTO", "AB<<CD<<EF<<<", {},
     "AB<<CD<KEF<<<", "AB", "CD<KEF", "AB", "CD KEF"},
    {"all fillers", "IND", "<<<", {}, "<<<", "", "", "", ""},
};

TEST(NamePostprocessor, SplitsTheNameAfterRepairingItsFillers) {
  const auto pp = MakeName();
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    OcrString name = Name(c.text);
    for (const auto& ch : c.changes) SetVariant(name, ch.cell, ch.rank, ch.code, ch.confidence);
    OcrFieldCollection fields = Collection(name, "MRP", c.state);
    pp->Postprocess(fields);
    EXPECT_EQ(Text(fields.GetField("name").text), c.repaired);
    EXPECT_EQ(fields.GetField("name").info.GetSize(), 1u);
    EXPECT_EQ(Text(fields.GetField("second_name").text), c.second);
    EXPECT_EQ(Text(fields.GetField("first_name").text), c.first);
    EXPECT_EQ(Text(fields.GetField("formatted_second_name").text), c.formatted_second);
    EXPECT_EQ(Text(fields.GetField("formatted_first_name").text), c.formatted_first);
    for (const char* output : kOutputs) {
      SCOPED_TRACE(output);
      const ConfidenceInfo& info = fields.GetField(output).info;
      ASSERT_EQ(info.GetSize(), 2u);
      EXPECT_EQ(info.GetEntry(0).family, "decomposer");
      const ConfidenceEntry& entry = info.GetLastEntry();
      EXPECT_EQ(entry.family, "Postprocessor");
      EXPECT_EQ(entry.type, "name");
      EXPECT_EQ(entry.value, 1.0);
      EXPECT_EQ(entry.confidence, 0.8);
    }
    // An absent issuing state is read through the inserting lookup only when
    // the name begins with a filler.
    if (c.state.empty()) {
      EXPECT_TRUE(fields.HasField("issuing_state"));
    }
  }
}

TEST(NamePostprocessor, EditsMoveCodesButNotConfidences) {
  const auto pp = MakeName();
  {
    SCOPED_TRACE("runner-up promotion swaps pre-final scores too");
    OcrString name = Name("SMITH<<<JOHN<<<<");
    SetVariant(name, 5, 0, '<', 0.6);
    SetVariant(name, 5, 1, 'H', 0.3);
    OcrFieldCollection fields = Collection(name);
    pp->Postprocess(fields);
    const OcrCell& cell = fields.GetField("name").text.cells[5];
    ASSERT_EQ(cell.variants.size(), 2u);
    EXPECT_EQ(cell.variants[0].code, 'H');
    EXPECT_EQ(cell.variants[0].confidence, 0.6);
    EXPECT_EQ(cell.variants[0].prefinal, 0.25);
    EXPECT_EQ(cell.variants[1].code, '<');
    EXPECT_EQ(cell.variants[1].confidence, 0.3);
    EXPECT_EQ(cell.variants[1].prefinal, 0.5);
    EXPECT_EQ(cell.rect, vl::rect2<int>(1, 2, 3, 4));
  }
  {
    SCOPED_TRACE("a filler raise rotates the codes down to the first '<'");
    OcrString name = Name("SMITH<<<<<X<<<<<<");
    name.cells[10].variants = {OcrCellVariant{'X', 0.6, 0.1}, OcrCellVariant{'K', 0.3, 0.2},
                               OcrCellVariant{'<', 0.1, 0.3}, OcrCellVariant{'Y', 0.05, 0.4}};
    OcrFieldCollection fields = Collection(name);
    pp->Postprocess(fields);
    const OcrCell& cell = fields.GetField("name").text.cells[10];
    const uint16_t codes[] = {'<', 'X', 'K', 'Y'};
    const double confidences[] = {0.6, 0.3, 0.1, 0.05};
    const double prefinals[] = {0.1, 0.2, 0.3, 0.4};
    ASSERT_EQ(cell.variants.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(cell.variants[k].code, codes[k]);
      EXPECT_EQ(cell.variants[k].confidence, confidences[k]);
      EXPECT_EQ(cell.variants[k].prefinal, prefinals[k]);
    }
  }
  {
    SCOPED_TRACE("a code exchange keeps pre-final scores at their ranks");
    OcrString name = Name("<MITH<<JOHN<<<<");
    OcrFieldCollection fields = Collection(name);
    pp->Postprocess(fields);
    const OcrCell& cell = fields.GetField("name").text.cells[0];
    EXPECT_EQ(cell.variants[0].code, 'K');
    EXPECT_EQ(cell.variants[0].prefinal, 0.5);
    EXPECT_EQ(cell.variants[1].code, '<');
    EXPECT_EQ(cell.variants[1].prefinal, 0.25);
  }
  {
    SCOPED_TRACE("the name field is read best first");
    OcrString name = Name("SMITH<<JOHN<<<<");
    // Cell 2 holds 'I' second to a worse '1' until sorted.
    name.cells[2].variants = {OcrCellVariant{'1', 0.2, 0.0}, OcrCellVariant{'I', 0.7, 0.0}};
    OcrFieldCollection fields = Collection(name);
    pp->Postprocess(fields);
    EXPECT_EQ(fields.GetField("name").text.cells[2].variants[0].code, 'I');
    EXPECT_EQ(Text(fields.GetField("second_name").text), "SMITH");
  }
}

// Display forms: Latin names keep their cells; M3Z names turn Cyrillic and
// so fail the validity test, as does any character without a Cyrillic
// counterpart.
TEST(NamePostprocessor, FormattedFormsAndValidity) {
  const auto pp = MakeName();
  {
    SCOPED_TRACE("MRP");
    OcrFieldCollection fields = Collection(Name("SM0TH<<JOHN<PAUL<<<<"));
    pp->Postprocess(fields);
    EXPECT_EQ(fields.GetField("formatted_second_name").info.GetLastEntry().value, 0.0);
    EXPECT_EQ(fields.GetField("second_name").info.GetLastEntry().value, 0.0);
    EXPECT_EQ(fields.GetField("formatted_first_name").info.GetLastEntry().value, 1.0);
    EXPECT_EQ(fields.GetField("first_name").info.GetLastEntry().value, 1.0);
    const OcrString& first = fields.GetField("formatted_first_name").text;
    ASSERT_EQ(first.cells.size(), 9u);
    // Letters are copies, the filler a fresh space.
    EXPECT_EQ(first.cells[0].rect, vl::rect2<int>(1, 2, 3, 4));
    EXPECT_EQ(first.cells[0].variants.size(), 2u);
    EXPECT_EQ(first.cells[0].variants[0].prefinal, 0.5);
    EXPECT_EQ(first.cells[4].rect, vl::rect2<int>());
    ASSERT_EQ(first.cells[4].variants.size(), 1u);
    EXPECT_EQ(first.cells[4].variants[0].code, ' ');
    EXPECT_EQ(first.cells[4].variants[0].confidence, 1.0);
    EXPECT_EQ(first.cells[4].variants[0].prefinal, 0.0);
  }
  {
    SCOPED_TRACE("M3Z");
    const OcrString name = Name("IVANOV<<PETR<<<<");
    OcrFieldCollection fields = Collection(name, "M3Z", "RUS");
    pp->Postprocess(fields);
    const OcrString& second = fields.GetField("formatted_second_name").text;
    ASSERT_EQ(second.cells.size(), 6u);
    for (size_t i = 0; i < second.cells.size(); ++i) {
      const OcrCell& cell = second.cells[i];
      EXPECT_EQ(cell.rect, vl::rect2<int>());
      ASSERT_EQ(cell.variants.size(), 2u);
      for (size_t k = 0; k < 2; ++k) {
        const OcrCellVariant& from = name.cells[i].variants[k];
        EXPECT_EQ(cell.variants[k].code, TransliterateMrzCharToCyrillic(from.code));
        EXPECT_EQ(cell.variants[k].confidence, from.confidence);
        EXPECT_EQ(cell.variants[k].prefinal, 0.0);
      }
      EXPECT_GE(cell.variants[0].code, 0x0410);
    }
    EXPECT_EQ(fields.GetField("formatted_second_name").info.GetLastEntry().value, 0.0);
    EXPECT_EQ(fields.GetField("formatted_first_name").info.GetLastEntry().value, 0.0);
    // The parts themselves stay Latin.
    EXPECT_EQ(Text(fields.GetField("second_name").text), "IVANOV");
  }
}

// A repair the alternatives cannot make, and a name field with nothing to
// read: the failure entry, no output, earlier outputs left alone.
TEST(NamePostprocessor, RepairsThatCannotBeMadeFailTheField) {
  struct Case {
    const char* name;
    std::string state;
    OcrString text;
    const char* left;  // the name field's best reading afterwards
  };
  OcrString single_leading = Name("<MITH<<JOHN<<<<");
  single_leading.cells[0].variants.resize(1);
  OcrString ind_fifth = Name("<<<<<ALI<<<<");
  ind_fifth.cells[4].variants.resize(1);
  OcrString gap_without_filler = Name("SMITH<<<<<X<<<<<<");
  gap_without_filler.cells[10].variants.resize(1);
  OcrString tail_without_filler = Name("SMITH<<<<<<JO<<");
  tail_without_filler.cells[12].variants.resize(1);
  OcrString single_in_run = Name("SMITH<<<JOHN<<<<");
  SetVariant(single_in_run, 5, 0, '<', 0.6);
  single_in_run.cells[5].variants.resize(1);
  // Two equal runs without runner-ups: the second must give up a filler.
  OcrString single_in_runs = Name("SMITH<<JOHN<<PAUL<<<<");
  for (const size_t k : {5, 6, 11, 12}) single_in_runs.cells[k].variants.resize(1);
  OcrString variantless = Name("SMITH<<JOHN<<<<");
  variantless.cells[3].variants.clear();
  const Case cases[] = {
      {"leading filler with one variant", "UTO", single_leading, "<MITH<<JOHN<<<<"},
      // Checked before any exchange: cell 3 keeps its filler.
      {"fifth leading filler with one variant", "IND", ind_fifth, "<<<<<ALI<<<<"},
      {"noise without a filler variant", "UTO", gap_without_filler, "SMITH<<<<<X<<<<<<"},
      // The first tail cell was raised before the second failed.
      {"tail noise without a filler variant", "UTO", tail_without_filler, "SMITH<<<<<<<O<<"},
      {"runner-up missing in a long run", "UTO", single_in_run, "SMITH<<<JOHN<<<<"},
      {"runner-up missing among runs", "UTO", single_in_runs, "SMITH<<JOHN<<PAUL<<<<"},
      {"empty name", "UTO", OcrString(), ""},
      {"cell without variants", "UTO", variantless, "SMIH<<JOHN<<<<"},
  };
  const auto pp = MakeName();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrFieldCollection fields = Collection(c.text, "MRP", c.state);
    fields.GetField("first_name").text = Line("OLD");
    pp->Postprocess(fields);
    const ConfidenceInfo& info = fields.GetField("name").info;
    ASSERT_EQ(info.GetSize(), 2u);
    EXPECT_EQ(info.GetLastEntry().family, "Postprocessor");
    EXPECT_EQ(info.GetLastEntry().type, "name");
    EXPECT_EQ(info.GetLastEntry().value, 0.0);
    EXPECT_EQ(info.GetConfidence(), 0.0);
    EXPECT_EQ(Text(fields.GetField("name").text), c.left);
    EXPECT_EQ(Text(fields.GetField("first_name").text), "OLD");
    for (const char* output : {"second_name", "formatted_first_name", "formatted_second_name"})
      EXPECT_FALSE(fields.HasField(output)) << output;
  }
}

TEST(NamePostprocessor, ErrorTexts) {
  const auto pp = MakeName();
  {
    OcrFieldCollection fields;
    fields.GetField("mrz_type").text = Line("MRP");
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { pp->Postprocess(fields); }),
              "Missing field: name");
    EXPECT_FALSE(HasAnyOutput(fields));
  }
  {
    OcrFieldCollection fields;
    fields.GetField("name").text = Name("SMITH<<JOHN");
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { pp->Postprocess(fields); }),
              "Missing field: mrz_type");
    EXPECT_FALSE(HasAnyOutput(fields));
    EXPECT_EQ(fields.GetFields().size(), 1u);
  }
  EXPECT_EQ(ErrorOf<std::invalid_argument>([] { MakeName("{}"); }), "node not a string");
  EXPECT_EQ(ErrorOf<std::invalid_argument>([] { MakeName(R"({"data_field_name": 3})"); }),
            "node not a string");

  // The other slots: a bare string is left alone.
  OcrString bare = Name("<<A");
  pp->Postprocess(bare);
  EXPECT_EQ(Text(bare), "<<A");
  OcrField field(Name("<<A"), ConfidenceInfo());
  pp->Postprocess(field);
  EXPECT_EQ(field.info.GetSize(), 1u);
}

TEST(NamePostprocessor, ReadsTheConfiguredField) {
  const auto pp = MakeName(R"({"data_field_name": "last_name"})");
  EXPECT_EQ(pp->Type(), "name");
  OcrFieldCollection fields;
  fields.GetField("last_name").text = Name("DUPONT<<ALAIN<<<");
  fields.GetField("mrz_type").text = Line("CNIS");
  pp->Postprocess(fields);
  EXPECT_EQ(Text(fields.GetField("second_name").text), "DUPONT");
  EXPECT_EQ(Text(fields.GetField("first_name").text), "ALAIN");
  EXPECT_FALSE(fields.HasField("name"));
}

}  // namespace
