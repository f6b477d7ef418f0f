/*
 * Tests how MRZ lines of each document type are split into named fields and joined back. kPlaces
 * records each field's line, 1-based start and length per type. PositionLines builds lines from
 * the type's layouts whose cells record their own line and position in their rectangles, so after
 * DecomposeMrzLines every field's cells show where they were taken from. Other tests check
 * specimen texts, the mean-best confidence given to each field, what an error leaves in the
 * collection, a full round trip through ComposeMrzLines, and the single-line walkers that step run
 * by run through a layout string.
 */
#include "mrz/mrz_decomposition.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "mrz/mrz_formats.h"
#include "mrz_test_support.h"

namespace {

using mrz_test::Cell;
using mrz_test::ErrorOf;
using mrz_test::ExpectSameString;
using mrz_test::Lines;
using mrz_test::Text;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using zorvekmrz::ComposeMrzLine;
using zorvekmrz::ComposeMrzLines;
using zorvekmrz::DecomposeMrzLine;
using zorvekmrz::DecomposeMrzLines;
using zorvekmrz::MeanBestConfidence;

// Where every field of every type lies: line and first position counted
// from 1, as the formats are documented.
struct Place {
  // Positions are as printed on the document, so the checks compare start - 1 and line - 1 with
  // the 0-based rectangle coordinates.
  const char* type;
  const char* field;
  int line, start, length;
};
const Place kPlaces[] = {
    {"MRP", "document_code", 1, 1, 2},
    {"MRP", "issuing_state", 1, 3, 3},
    {"MRP", "name", 1, 6, 39},
    {"MRP", "document_number", 2, 1, 9},
    {"MRP", "cd_document_number", 2, 10, 1},
    {"MRP", "nationality", 2, 11, 3},
    {"MRP", "date_of_birth", 2, 14, 6},
    {"MRP", "cd_date_of_birth", 2, 20, 1},
    {"MRP", "sex", 2, 21, 1},
    {"MRP", "date_of_expiry", 2, 22, 6},
    {"MRP", "cd_date_of_expiry", 2, 28, 1},
    {"MRP", "optional_data2", 2, 29, 14},
    {"MRP", "cd_optional_data2", 2, 43, 1},
    {"MRP", "cd_composite", 2, 44, 1},

    {"MRVA", "document_code", 1, 1, 2},
    {"MRVA", "issuing_state", 1, 3, 3},
    {"MRVA", "name", 1, 6, 39},
    {"MRVA", "document_number", 2, 1, 9},
    {"MRVA", "cd_document_number", 2, 10, 1},
    {"MRVA", "nationality", 2, 11, 3},
    {"MRVA", "date_of_birth", 2, 14, 6},
    {"MRVA", "cd_date_of_birth", 2, 20, 1},
    {"MRVA", "sex", 2, 21, 1},
    {"MRVA", "date_of_expiry", 2, 22, 6},
    {"MRVA", "cd_date_of_expiry", 2, 28, 1},
    {"MRVA", "optional_data2", 2, 29, 16},

    {"MRVB", "document_code", 1, 1, 2},
    {"MRVB", "issuing_state", 1, 3, 3},
    {"MRVB", "name", 1, 6, 31},
    {"MRVB", "document_number", 2, 1, 9},
    {"MRVB", "cd_document_number", 2, 10, 1},
    {"MRVB", "nationality", 2, 11, 3},
    {"MRVB", "date_of_birth", 2, 14, 6},
    {"MRVB", "cd_date_of_birth", 2, 20, 1},
    {"MRVB", "sex", 2, 21, 1},
    {"MRVB", "date_of_expiry", 2, 22, 6},
    {"MRVB", "cd_date_of_expiry", 2, 28, 1},
    {"MRVB", "optional_data2", 2, 29, 8},

    {"TD1", "document_code", 1, 1, 2},
    {"TD1", "issuing_state", 1, 3, 3},
    {"TD1", "document_number", 1, 6, 9},
    {"TD1", "cd_document_number", 1, 15, 1},
    {"TD1", "optional_data1", 1, 16, 15},
    {"TD1", "date_of_birth", 2, 1, 6},
    {"TD1", "cd_date_of_birth", 2, 7, 1},
    {"TD1", "sex", 2, 8, 1},
    {"TD1", "date_of_expiry", 2, 9, 6},
    {"TD1", "cd_date_of_expiry", 2, 15, 1},
    {"TD1", "nationality", 2, 16, 3},
    {"TD1", "optional_data2", 2, 19, 11},
    {"TD1", "cd_composite", 2, 30, 1},
    {"TD1", "name", 3, 1, 30},

    {"TD2", "document_code", 1, 1, 2},
    {"TD2", "issuing_state", 1, 3, 3},
    {"TD2", "name", 1, 6, 31},
    {"TD2", "document_number", 2, 1, 9},
    {"TD2", "cd_document_number", 2, 10, 1},
    {"TD2", "nationality", 2, 11, 3},
    {"TD2", "date_of_birth", 2, 14, 6},
    {"TD2", "cd_date_of_birth", 2, 20, 1},
    {"TD2", "sex", 2, 21, 1},
    {"TD2", "date_of_expiry", 2, 22, 6},
    {"TD2", "cd_date_of_expiry", 2, 28, 1},
    {"TD2", "optional_data2", 2, 29, 7},
    {"TD2", "cd_composite", 2, 36, 1},

    {"CNIS", "document_code", 1, 1, 2},
    {"CNIS", "issuing_state", 1, 3, 3},
    {"CNIS", "last_name", 1, 6, 25},
    {"CNIS", "optional_data1", 1, 31, 6},
    {"CNIS", "document_number", 2, 1, 12},
    {"CNIS", "cd_document_number", 2, 13, 1},
    {"CNIS", "name", 2, 14, 14},
    {"CNIS", "date_of_birth", 2, 28, 6},
    {"CNIS", "cd_date_of_birth", 2, 34, 1},
    {"CNIS", "sex", 2, 35, 1},
    {"CNIS", "cd_composite", 2, 36, 1},

    {"M3Z", "document_code", 1, 1, 2},
    {"M3Z", "issuing_state", 1, 3, 3},
    {"M3Z", "name", 1, 6, 39},
    {"M3Z", "document_number", 2, 1, 9},
    {"M3Z", "cd_document_number", 2, 10, 1},
    {"M3Z", "nationality", 2, 11, 3},
    {"M3Z", "date_of_birth", 2, 14, 6},
    {"M3Z", "cd_date_of_birth", 2, 20, 1},
    {"M3Z", "sex", 2, 21, 1},
    {"M3Z", "filler", 2, 22, 7},
    {"M3Z", "last_digit_of_series", 2, 29, 1},
    {"M3Z", "date_of_issue", 2, 30, 6},
    {"M3Z", "department_code", 2, 36, 6},
    {"M3Z", "filler_optdata2", 2, 42, 1},
    {"M3Z", "cd_optional_data2", 2, 43, 1},
    {"M3Z", "cd_composite", 2, 44, 1},

    {"VISARUS", "document_code", 1, 1, 1},
    {"VISARUS", "name", 1, 2, 42},
    {"VISARUS", "cd_name", 1, 44, 1},
    {"VISARUS", "document_number", 2, 1, 12},
    {"VISARUS", "cd_document_number", 2, 13, 1},
    {"VISARUS", "nationality", 2, 14, 3},
    {"VISARUS", "date_of_birth", 2, 17, 6},
    {"VISARUS", "cd_date_of_birth", 2, 23, 1},
    {"VISARUS", "sex", 2, 24, 1},
    {"VISARUS", "invitation_number", 2, 25, 9},
    {"VISARUS", "cd_invitation_number", 2, 34, 1},
    {"VISARUS", "id_visa", 2, 35, 9},
    {"VISARUS", "cd_id_visa", 2, 44, 1},
};

// Lines of the type whose cells carry their line in rect.y and their
// position in rect.x.
std::vector<OcrString> PositionLines(const std::string& type) {
  // Builds one OcrString per layout string of the type, as wide as that string.
  std::vector<OcrString> lines;
  const std::vector<std::string>& layouts = zorvekmrz::MrzLayouts.at(type);
  for (size_t i = 0; i < layouts.size(); ++i) {
    OcrString line;
    for (size_t p = 0; p < layouts[i].size(); ++p)
      line.push_back(
          Cell({{'<', 1.0}}, vl::rect2<int>(static_cast<int>(p), static_cast<int>(i), 1, 1)));
    lines.push_back(line);
  }
  return lines;
}

TEST(DecomposeMrzLines, EveryFieldComesFromItsPlace) {
  for (const std::string& type : mrz_test::kAllTypes) {
    SCOPED_TRACE(type);
    OcrFieldCollection fields;
    DecomposeMrzLines(fields, PositionLines(type), type);
    // Counting starts at 1 because decomposition adds "mrz_type" on top of the listed fields.
    size_t expected_fields = 1;  // "mrz_type"
    for (const Place& place : kPlaces) {
      if (type != place.type) continue;
      ++expected_fields;
      SCOPED_TRACE(place.field);
      ASSERT_TRUE(fields.HasField(place.field));
      const OcrString& text = fields.GetField(place.field).GetOcrString();
      ASSERT_EQ(text.cells.size(), static_cast<size_t>(place.length));
      for (int k = 0; k < place.length; ++k) {
        EXPECT_EQ(text.cells[static_cast<size_t>(k)].rect.x, place.start - 1 + k);
        EXPECT_EQ(text.cells[static_cast<size_t>(k)].rect.y, place.line - 1);
      }
    }
    // Equal counts show that no field beyond kPlaces and "mrz_type" is produced.
    EXPECT_EQ(fields.GetFields().size(), expected_fields);
  }
}

TEST(DecomposeMrzLines, SpecimenFieldsReadAsPrinted) {
  using Texts = std::map<std::string, std::string>;
  struct Case {
    const char* type;
    std::vector<std::string> lines;
    Texts expected;
  };
  const std::string kName = "ERIKSSON<<ANNA<MARIA";
  const Case cases[] = {
      {"MRP",
       mrz_test::kTd3,
       {{"document_code", "P<"},
        {"issuing_state", "UTO"},
        {"name", mrz_test::Filled(kName, 39)},
        {"document_number", "L898902C3"},
        {"cd_document_number", "6"},
        {"nationality", "UTO"},
        {"date_of_birth", "740812"},
        {"cd_date_of_birth", "2"},
        {"sex", "F"},
        {"date_of_expiry", "120415"},
        {"cd_date_of_expiry", "9"},
        {"optional_data2", "ZE184226B<<<<<"},
        {"cd_optional_data2", "1"},
        {"cd_composite", "0"},
        {"mrz_type", "MRP"}}},
      {"TD1",
       mrz_test::kTd1,
       {{"document_code", "I<"},
        {"issuing_state", "UTO"},
        {"document_number", "D23145890"},
        {"cd_document_number", "7"},
        {"optional_data1", std::string(15, '<')},
        {"date_of_birth", "740812"},
        {"cd_date_of_birth", "2"},
        {"sex", "F"},
        {"date_of_expiry", "120415"},
        {"cd_date_of_expiry", "9"},
        {"nationality", "UTO"},
        {"optional_data2", std::string(11, '<')},
        {"cd_composite", "6"},
        {"name", mrz_test::Filled(kName, 30)},
        {"mrz_type", "TD1"}}},
      {"TD2",
       mrz_test::kTd2,
       {{"document_code", "I<"},
        {"issuing_state", "UTO"},
        {"name", mrz_test::Filled(kName, 31)},
        {"document_number", "D23145890"},
        {"cd_document_number", "7"},
        {"nationality", "UTO"},
        {"date_of_birth", "740812"},
        {"cd_date_of_birth", "2"},
        {"sex", "F"},
        {"date_of_expiry", "120415"},
        {"cd_date_of_expiry", "9"},
        {"optional_data2", std::string(7, '<')},
        {"cd_composite", "6"},
        {"mrz_type", "TD2"}}},
      {"MRVA",
       mrz_test::kMrva,
       {{"document_code", "V<"},
        {"issuing_state", "UTO"},
        {"name", mrz_test::Filled(kName, 39)},
        {"document_number", "L8988901C"},
        {"cd_document_number", "4"},
        {"nationality", "XXX"},
        {"date_of_birth", "400907"},
        {"cd_date_of_birth", "8"},
        {"sex", "F"},
        {"date_of_expiry", "961210"},
        {"cd_date_of_expiry", "9"},
        {"optional_data2", "6ZE184226B<<<<<<"},
        {"mrz_type", "MRVA"}}},
      {"MRVB",
       mrz_test::kMrvb,
       {{"document_code", "V<"},
        {"issuing_state", "UTO"},
        {"name", mrz_test::Filled(kName, 31)},
        {"document_number", "L8988901C"},
        {"cd_document_number", "4"},
        {"nationality", "XXX"},
        {"date_of_birth", "400907"},
        {"cd_date_of_birth", "8"},
        {"sex", "F"},
        {"date_of_expiry", "961210"},
        {"cd_date_of_expiry", "9"},
        {"optional_data2", std::string(8, '<')},
        {"mrz_type", "MRVB"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    OcrFieldCollection fields;
    // "stale" is absent from every expected map, so DecomposeMrzLines must clear the collection
    // before filling it.
    fields.GetField("stale");  // emptied first
    DecomposeMrzLines(fields, Lines(c.lines), c.type);
    Texts got;
    // The whole result is compared as one name-to-text map, so any extra or missing field fails
    // the case.
    for (const auto& f : fields.GetFields()) got[f.first] = Text(f.second.GetOcrString());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DecomposeMrzLines, FieldsKeepCellsFlagsAndTheMeanBestConfidence) {
  std::vector<OcrString> lines = Lines(mrz_test::kTd2);
  // "document_code": best variants 0.9 and 0.7 (the better one listed last).
  lines[0].cells[0] = Cell({{'C', 0.2}, {'I', 0.9}});
  lines[0].cells[1] = Cell({{'<', 0.7}});
  lines[0].flags[1] = 3;
  lines[0].attributes = 5;
  // "sex": a cell without variants counts 1.0.
  lines[1].cells[20] = Cell({});
  OcrFieldCollection fields;
  DecomposeMrzLines(fields, lines, "TD2");

  const vl::ocr::OcrField& code = fields.GetField("document_code");
  ASSERT_EQ(code.GetConfidenceInfo().GetSize(), 1u);
  const vl::ocr::ConfidenceEntry& entry = code.GetConfidenceInfo().GetLastEntry();
  EXPECT_EQ(entry.family, "decomposer");
  EXPECT_EQ(entry.type, "default");
  EXPECT_DOUBLE_EQ(entry.value, 0.8);
  EXPECT_EQ(entry.confidence, entry.value);
  ExpectSameString(code.GetOcrString(),
                   lines[0].Substr(0, 2));  // variant order, flag, attributes 0
  EXPECT_EQ(code.GetOcrString().flags[1], 3);

  const vl::ocr::ConfidenceInfo& sex = fields.GetField("sex").GetConfidenceInfo();
  ASSERT_EQ(sex.GetSize(), 1u);
  EXPECT_EQ(sex.GetLastEntry().value, 1.0);

  const vl::ocr::OcrField& type = fields.GetField("mrz_type");
  // "mrz_type" is built rather than read: one cell per letter of the type name, each at confidence
  // 1.0 with a zero rectangle, plus a decomposer entry of 1.0.
  OcrString expected_type;
  for (const char c : std::string("TD2"))
    expected_type.push_back(Cell({{c, 1.0}}, vl::rect2<int>(0, 0, 0, 0)));
  ExpectSameString(type.GetOcrString(), expected_type);
  ASSERT_EQ(type.GetConfidenceInfo().GetSize(), 1u);
  EXPECT_EQ(type.GetConfidenceInfo().GetLastEntry().family, "decomposer");
  EXPECT_EQ(type.GetConfidenceInfo().GetLastEntry().type, "default");
  EXPECT_EQ(type.GetConfidenceInfo().GetLastEntry().value, 1.0);
  EXPECT_EQ(type.GetConfidenceInfo().GetConfidence(), 1.0);
}

// The first cell's best is 0.95, not the first-listed 0.9, so the mean is (0.95 + 0.45) / 2 = 0.7.
// An empty string yields 0.0 instead of dividing by zero.
TEST(MeanBestConfidence, AveragesEachCellsBest) {
  const OcrString s = mrz_test::String({Cell({{'A', 0.9}, {'B', 0.95}}), Cell({{'C', 0.45}})});
  EXPECT_DOUBLE_EQ(MeanBestConfidence(s), 0.7);
  EXPECT_EQ(MeanBestConfidence(OcrString()), 0.0);
}

TEST(DecomposeMrzLines, ErrorsLeaveWhatTheyShould) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* type;
    const char* error;
    std::vector<std::string> fields_after;  // names left in the collection
  };
  const std::vector<std::string> kOld = {"old"};
  const Case cases[] = {
      {"unknown type", mrz_test::kTd3, "NOT_MRZ", "Bad mrz type: NOT_MRZ.", kOld},
      {"three lines for MRP",
       {mrz_test::kTd3[0], mrz_test::kTd3[1], mrz_test::kTd3[1]},
       "MRP",
       "Wrong number of mrz lines.",
       kOld},
      {"short second line",
       {mrz_test::kTd3[0], mrz_test::kTd3[1].substr(0, 43)},
       "MRP",
       "Wrong length of mrz line.",
       {"document_code", "issuing_state", "name"}},
      {"long first line",
       {mrz_test::kTd3[0] + "<", mrz_test::kTd3[1]},
       "MRP",
       "Wrong length of mrz line.",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrFieldCollection fields;
    fields.GetField("old");
    EXPECT_EQ(
        ErrorOf<std::invalid_argument>([&] { DecomposeMrzLines(fields, Lines(c.lines), c.type); }),
        c.error);
    std::vector<std::string> names;
    // GetFields holds a std::map, so names come out sorted, and the expected lists are written in
    // that order.
    for (const auto& f : fields.GetFields()) names.push_back(f.first);
    EXPECT_EQ(names, c.fields_after);
  }
}

TEST(ComposeMrzLines, RoundTripKeepsCellsAndFlags) {
  for (const std::string& type : mrz_test::kAllTypes) {
    SCOPED_TRACE(type);
    std::vector<OcrString> lines = PositionLines(type);
    for (OcrString& line : lines)
      for (size_t p = 0; p < line.flags.size(); ++p) line.flags[p] = static_cast<uint8_t>(p % 5);
    lines[0].cells[0].variants.push_back({'Q', 0.5, 0.25});
    OcrFieldCollection fields;
    DecomposeMrzLines(fields, lines, type);
    fields.GetField("first_name") = fields.GetField("mrz_type");  // names no run: ignored

    std::vector<OcrString> rebuilt(1);  // resized to the type's line count
    // The junk text and attributes 9 must be fully replaced, since the rebuilt lines are compared
    // with lines whose attributes were never set.
    rebuilt[0] = mrz_test::Line("junk");
    rebuilt[0].attributes = 9;
    ComposeMrzLines(rebuilt, fields, type);
    ASSERT_EQ(rebuilt.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) ExpectSameString(rebuilt[i], lines[i]);
  }
}

TEST(ComposeMrzLines, ErrorsAndResizing) {
  OcrFieldCollection fields;
  DecomposeMrzLines(fields, Lines(mrz_test::kTd3), "MRP");

  // Extra lines are dropped, so composing MRP into three lines leaves two.
  std::vector<OcrString> three(3);
  ComposeMrzLines(three, fields, "MRP");
  EXPECT_EQ(three.size(), 2u);

  std::vector<OcrString> lines(5);
  // The type is checked before any resizing, so the five lines stay five.
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { ComposeMrzLines(lines, fields, "XYZ"); }),
            "Bad mrz type: XYZ.");
  EXPECT_EQ(lines.size(), 5u);

  // A missing field is reported as runtime_error, unlike the bad type's invalid_argument.
  OcrFieldCollection no_sex = fields;
  no_sex.GetFields().erase("sex");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { ComposeMrzLines(lines, no_sex, "MRP"); }),
            "Field is missing: sex.");
  // Resized first, line 1 rebuilt, line 2 up to the missing field.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Text(lines[0]), mrz_test::kTd3[0]);
  EXPECT_EQ(Text(lines[1]), mrz_test::kTd3[1].substr(0, 20));

  // A name one cell short of MRP's 39 is rejected instead of being composed into a short line.
  OcrFieldCollection short_name = fields;
  short_name.GetField("name").GetOcrString() =
      short_name.GetField("name").GetOcrString().Substr(0, 38);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { ComposeMrzLines(lines, short_name, "MRP"); }),
            "Wrong field size: name.");
}

TEST(MrzLineWalkers, RunByRunAndBadStarts) {
  // Runs of the same letter form one field, and the asserts below show the C run filling
  // "issuing_state" and the N run filling "name".
  const std::string layout = "DDCCCNN";
  const OcrString line = mrz_test::Line("P<UTOAB");
  std::map<std::string, vl::ocr::OcrField> map;
  // Decoding from 0 covers the "DD" run and returns 2, the start of the next run.
  EXPECT_EQ(DecomposeMrzLine(map, line, layout, 0), 2u);
  EXPECT_EQ(DecomposeMrzLine(map, line, layout, 3), 5u);  // a run may start mid-field
  // The last run ends the line, which is signalled by kMrzLineEnd and not by the layout size 7.
  EXPECT_EQ(DecomposeMrzLine(map, line, layout, 5), zorvekmrz::kMrzLineEnd);
  // "TO" is positions 3 and 4 of "P<UTOAB", the part of the CCC run at and after the start of 3.
  EXPECT_EQ(Text(map["issuing_state"].GetOcrString()), "TO");
  EXPECT_EQ(Text(map["name"].GetOcrString()), "AB");

  OcrFieldCollection fields;
  fields.GetFields() = map;
  OcrString rebuilt;
  // Composing from 5 writes only the name run into rebuilt and likewise returns kMrzLineEnd.
  EXPECT_EQ(ComposeMrzLine(rebuilt, layout, fields, 5), zorvekmrz::kMrzLineEnd);
  EXPECT_EQ(Text(rebuilt), "AB");

  // Starts at or past the layout's end are rejected, kMrzLineEnd included, so a caller looping
  // over runs has to stop on kMrzLineEnd rather than pass it back.
  for (const size_t start : {layout.size(), layout.size() + 1, zorvekmrz::kMrzLineEnd}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { DecomposeMrzLine(map, line, layout, start); }),
              "Bad position index.");
    EXPECT_EQ(
        ErrorOf<std::invalid_argument>([&] { ComposeMrzLine(rebuilt, layout, fields, start); }),
        "Bad position index.");
  }
}

}  // namespace
