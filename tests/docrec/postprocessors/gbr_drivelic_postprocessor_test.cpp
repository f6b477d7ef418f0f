/*
 * Tests "gbr_drivelic_bplace_and_bdate", which splits a field holding a birth date and birth place
 * into two alias fields, each run through its own nested post-processor. Split() nests two
 * test_verdict children: the date child accepts with confidence 0.9, while the place child only
 * records 0.6, so each alias shows which child it went through. The tests cover where the split
 * falls, variant sorting, the string form, and the order in which settings are read.
 */
#include "docrec/postprocessors/gbr_drivelic_postprocessor.h"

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
using zv_test::Pairs;
using zv_test::Text;
using zv_test::TextWith;
using zv_test::VerdictJson;

using Pair = std::pair<uint16_t, double>;

std::unique_ptr<vl::ocr::Postprocessor> Split() {
  return zv_test::Make("gbr_drivelic_bplace_and_bdate",
                       R"({"birth_date_postprocessor": )" + VerdictJson(0.9, true) +
                           R"(, "birth_place_postprocessor": )" + VerdictJson(0.6) +
                           R"(, "field_name": "line", "birth_date_alias": "date",
                           "birth_place_alias": "place"})");
}

// The split is at the first certain space after six date characters, where 'O' or 'D' may stand
// for zero. Spaces before the sixth character are passed over. Without such a space the field text
// and the collection are left unchanged.
TEST(GbrDrivelicBirthPlaceBirthDate, SplitsAfterTheSixthDateCharacter) {
  auto split = Split();
  const std::vector<zv_test::CodeConfidence> unsure_space = {{' ', 0.7}, {'1', 0.3}};
  struct Case {
    const char* name;
    OcrString input;
    const char* date;   // null: no split
    const char* place;
  };
  const Case kCases[] = {
      {"digits", Text("01.02.1980 LONDON"), "01.02.1980", "LONDON"},
      {"zeros read O", Text("O1.O2.198O LONDON"), "O1.O2.198O", "LONDON"},
      {"zero read D", Text("D1.O2.1980 LONDON"), "D1.O2.1980", "LONDON"},
      // An uncertain space is passed over for the next certain one.
      {"uncertain space", TextWith("01.02.1980 LONDON CITY", 10, unsure_space),
       "01.02.1980 LONDON", "CITY"},
      // A space before the sixth date character does not split.
      {"space inside the date", Text("01 02 1980 LONDON"), "01 02 1980", "LONDON"},
      {"space only at the end", Text("01.02.1980 "), nullptr, nullptr},
      {"fewer than six date characters", Text("1.2.3 LIVERPOOL"), nullptr, nullptr},
      {"no space", Text("01.02.1980LONDON"), nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrFieldCollection fields;
    OcrField& line = fields.GetField("line");
    line.text = c.input;
    line.text.attributes = OcrString::accepted;
    line.info = ConfidenceInfo(ConfidenceEntry("", "", 1.0, 0.5));
    split->Postprocess(fields);
    const OcrField& after = fields.GetField("line");
    EXPECT_TRUE(IsAccepted(after.text));
    EXPECT_EQ(after.info.GetSize(), 1u);  // its own history is not touched
    if (c.date == nullptr) {
      EXPECT_EQ(Best(after.text), Best(c.input));
      EXPECT_EQ(fields.GetFields().size(), 1u);
      continue;
    }
    // The line is rebuilt as date, one space, place.
    EXPECT_EQ(Best(after.text), std::string(c.date) + " " + c.place);
    const OcrField& date = fields.GetField("date");
    const OcrField& place = fields.GetField("place");
    EXPECT_EQ(Best(date.text), c.date);
    EXPECT_EQ(Best(place.text), c.place);
    EXPECT_TRUE(IsAccepted(date.text));
    EXPECT_TRUE(IsAccepted(place.text));
    // Each part went through its own post-processor with a copy of the
    // field's history.
    EXPECT_EQ(Last(date.info), Accepted("test_verdict", 0.9));
    EXPECT_EQ(Last(place.info), Accepted("test_verdict", 0.6));
    EXPECT_EQ(date.info.GetSize(), 2u);
    // The date part's cell count is the index of the joining space in the rebuilt line.
    const size_t space = date.text.cells.size();
    EXPECT_EQ(Pairs(after.text.cells[space]), (std::vector<Pair>{{' ', 1.0}}));
  }
}

TEST(GbrDrivelicBirthPlaceBirthDate, SortsVariantsAndTakesTheDateAttributes) {
  auto split = Split();
  // The first cell's best reading is stored second.
  OcrString input = TextWith("01.02.1980 LONDON", 0, {{'X', 0.2}, {'0', 0.8}});
  OcrFieldCollection fields;
  fields.GetField("line").text = input;  // not accepted
  split->Postprocess(fields);
  const OcrField& line = fields.GetField("line");
  // Variants come out in falling confidence, so the best '0' moves ahead of 'X'.
  EXPECT_EQ(Pairs(line.text.cells[0]), (std::vector<Pair>{{'0', 0.8}, {'X', 0.2}}));
  // The date post-processor accepts its part: the line carries its word.
  EXPECT_TRUE(IsAccepted(line.text));
  EXPECT_FALSE(IsAccepted(fields.GetField("place").text));

  // Sorted even when nothing is split.
  OcrFieldCollection short_line;
  short_line.GetField("line").text = TextWith("0102", 0, {{'X', 0.2}, {'0', 0.8}});
  split->Postprocess(short_line);
  EXPECT_EQ(Pairs(short_line.GetField("line").text.cells[0]),
            (std::vector<Pair>{{'0', 0.8}, {'X', 0.2}}));
}

// The string form runs the same split, keeps the text, adds no history entry, and drops the alias
// fields.
TEST(GbrDrivelicBirthPlaceBirthDate, StringFormDropsThePartFields) {
  OcrString text = Text("01.02.1980 LONDON");
  ConfidenceInfo info(ConfidenceEntry("", "", 1.0, 0.5));
  Split()->Postprocess(text, info);
  EXPECT_EQ(Best(text), "01.02.1980 LONDON");
  EXPECT_EQ(info.GetSize(), 1u);
  EXPECT_EQ(text.cells[10].rect, vl::rect2<int>(0, 0, 0, 0));  // the rebuilt space
}

// The date post-processor is read first: with it missing, a missing key reports "node not a
// string". Next the place post-processor's type is checked against the registry. Then the names
// are read, so the missing birth_place_alias fails last.
TEST(GbrDrivelicBirthPlaceBirthDate, SettingsAreReadInOrder) {
  struct Case {
    const char* settings;
    const char* error;
  };
  const Case kCases[] = {
      {R"({"birth_place_postprocessor": {"type": "x"}})", "node not a string"},
      {R"({"birth_date_postprocessor": {"type": "dummy"}, "birth_place_postprocessor": {"type": "x"}})",
       "Postprocessor x is not registered"},
      {R"({"birth_date_postprocessor": {"type": "dummy"}, "birth_place_postprocessor": {"type": "dummy"},
           "field_name": "a", "birth_date_alias": "b"})",
       "node not a string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(ErrorOf<std::exception>(
                  [&] { zv_test::Make("gbr_drivelic_bplace_and_bdate", c.settings); }),
              c.error);
  }
}

}  // namespace
