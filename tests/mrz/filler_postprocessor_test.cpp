/*
 * Tests the "filler" postprocessor, built from JSON settings whose "fields_list" maps field names
 * to expected lengths. Listed fields are visited in name order. A field of the right length is
 * expected to become '<' cells and get a "filler" confidence entry of 1.0. A wrong length keeps
 * the text, appends 0.0 and ends the walk, and a missing field throws without undoing earlier
 * fills. The helpers tell filled, failed and untouched fields apart by their cells and history
 * size.
 */
#include "mrz/mrz_field_postprocessors.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "mrz_test_support.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

using mrz_test::Cell;
using mrz_test::ErrorOf;
using mrz_test::Line;
using mrz_test::Text;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;

// Wraps the settings into a full description, so MakeFiller("{}") parses {"type": "filler",
// "settings": {}}, and builds it through the factory with no files available.
std::unique_ptr<Postprocessor> MakeFiller(const std::string& settings) {
  const zv_test::Json json(R"({"type": "filler", "settings": )" + settings + "}");
  return vl::ocr::CreatePostprocessor(json.Root(), zv_test::Files({}));
}

// A field read with some confidence and a history of one entry.
OcrField Field(const std::string& text) {
  OcrString s;
  // A best variant at 0.7, a '<' runner-up and a non-empty rectangle make replaced cells easy to
  // tell from read ones.
  for (const char c : text) s.push_back(Cell({{c, 0.7}, {'<', 0.2}}, vl::rect2<int>(5, 6, 7, 8)));
  // Relies on push_back having grown flags along with the cells, so each character gets a flag of
  // 3.
  s.flags.assign(s.flags.size(), 3);
  s.attributes = 9;
  return OcrField(s, ConfidenceInfo(ConfidenceEntry("decomposer", "default", 0.7, 0.7)));
}

// History grows from Field's one entry to two, and the new 1.0 entry, not the earlier 0.7, sets
// the overall confidence.
void ExpectFilled(const OcrField& field, size_t length) {
  const OcrString& s = field.text;
  ASSERT_EQ(s.cells.size(), length);
  for (const auto& cell : s.cells) {
    EXPECT_EQ(cell.rect, vl::rect2<int>());
    ASSERT_EQ(cell.variants.size(), 1u);
    EXPECT_EQ(cell.variants[0].code, '<');
    EXPECT_EQ(cell.variants[0].confidence, 1.0);
    EXPECT_EQ(cell.variants[0].prefinal, 0.0);
  }
  // Flags and attributes belong to the string, not to the cells.
  EXPECT_EQ(s.flags, std::vector<uint8_t>(length, 3));
  EXPECT_EQ(s.attributes, 9u);
  ASSERT_EQ(field.info.GetSize(), 2u);
  EXPECT_EQ(field.info.GetLastEntry().family, "Postprocessor");
  EXPECT_EQ(field.info.GetLastEntry().type, "filler");
  EXPECT_EQ(field.info.GetLastEntry().value, 1.0);
  EXPECT_EQ(field.info.GetConfidence(), 1.0);
}

// A rejected field still gets a second entry, of 0.0, which drops the overall confidence to 0.0.
void ExpectFailed(const OcrField& field, const std::string& text) {
  EXPECT_EQ(Text(field.text), text);
  ASSERT_EQ(field.info.GetSize(), 2u);
  EXPECT_EQ(field.info.GetLastEntry().type, "filler");
  EXPECT_EQ(field.info.GetLastEntry().value, 0.0);
  EXPECT_EQ(field.info.GetConfidence(), 0.0);
}

void ExpectUntouched(const OcrField& field, const std::string& text) {
  EXPECT_EQ(Text(field.text), text);
  EXPECT_EQ(field.info.GetSize(), 1u);
}

TEST(FillerPostprocessor, FillsFieldsOfTheExpectedLengthInNameOrder) {
  // Listed beta first: the walk is in name order all the same.
  const auto pp = MakeFiller(R"({"fields_list": {"beta": 3, "alpha": 2, "empty": 0}})");
  EXPECT_EQ(pp->Type(), "filler");
  {
    // Lengths 2, 3 and 0 all match, so even the empty field is filled and gets its entry, while
    // the unlisted "other" stays as read.
    SCOPED_TRACE("every length right");
    OcrFieldCollection fields;
    fields.GetField("alpha") = Field("K1");
    fields.GetField("beta") = Field("X<Z");
    fields.GetField("empty") = Field("");
    fields.GetField("other") = Field("ABC");
    pp->Postprocess(fields);
    ExpectFilled(fields.GetField("alpha"), 2);
    ExpectFilled(fields.GetField("beta"), 3);
    ExpectFilled(fields.GetField("empty"), 0);
    ExpectUntouched(fields.GetField("other"), "ABC");
  }
  {
    // "K1Q" has 3 characters where alpha needs 2, so the walk stops before beta and empty.
    SCOPED_TRACE("alpha wrong: beta is never reached");
    OcrFieldCollection fields;
    fields.GetField("alpha") = Field("K1Q");
    fields.GetField("beta") = Field("X<Z");
    fields.GetField("empty") = Field("");
    pp->Postprocess(fields);
    ExpectFailed(fields.GetField("alpha"), "K1Q");
    ExpectUntouched(fields.GetField("beta"), "X<Z");
    EXPECT_EQ(fields.GetField("empty").info.GetSize(), 1u);
  }
  {
    // beta's 2 characters miss its 3, so "empty", next in name order, keeps its wrong length of 1
    // without getting an entry.
    SCOPED_TRACE("beta wrong: alpha is filled first");
    OcrFieldCollection fields;
    fields.GetField("alpha") = Field("K1");
    fields.GetField("beta") = Field("X<");
    fields.GetField("empty") = Field("A");
    pp->Postprocess(fields);
    ExpectFilled(fields.GetField("alpha"), 2);
    ExpectFailed(fields.GetField("beta"), "X<");
    ExpectUntouched(fields.GetField("empty"), "A");
  }
  {
    // The fill of alpha stays after the throw, and looking up beta does not create it.
    SCOPED_TRACE("beta missing: alpha keeps its change");
    OcrFieldCollection fields;
    fields.GetField("alpha") = Field("K1");
    fields.GetField("empty") = Field("");
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { pp->Postprocess(fields); }),
              "Missing field: beta");
    ExpectFilled(fields.GetField("alpha"), 2);
    EXPECT_FALSE(fields.HasField("beta"));
    EXPECT_EQ(fields.GetField("empty").info.GetSize(), 1u);
  }
}

// The single-field and bare-string overloads leave their input alone, even when the length matches
// "a": 2.
TEST(FillerPostprocessor, OnlyTheCollectionIsWorkedOn) {
  const auto empty = MakeFiller(R"({"fields_list": {}})");
  OcrFieldCollection fields;
  fields.GetField("a") = Field("AB");
  empty->Postprocess(fields);
  ExpectUntouched(fields.GetField("a"), "AB");

  const auto pp = MakeFiller(R"({"fields_list": {"a": 2}})");
  OcrField field = Field("AB");
  pp->Postprocess(field);
  ExpectUntouched(field, "AB");
  OcrString bare = Line("AB");
  pp->Postprocess(bare);
  EXPECT_EQ(Text(bare), "AB");
}

TEST(FillerPostprocessor, ConfigurationErrors) {
  struct Case {
    const char* settings;
    const char* error;
  };
  const Case invalid[] = {
      {"{}", "non-object nodes has no key-childs"},
      {R"({"fields_list": [1]})", "non-object nodes has no key-childs"},
      {R"({"fields_list": {"a": 1.5}})", "node not an int"},
      {R"({"fields_list": {"a": "1"}})", "node not an int"},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { MakeFiller(c.settings); }), c.error);
  }
  // The repeated "a" reaches the postprocessor and is rejected with runtime_error, not
  // invalid_argument.
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [] { MakeFiller(R"({"fields_list": {"a": 1, "b": 2, "a": 1}})"); }),
            "Field: a is already exists");
}

}  // namespace
