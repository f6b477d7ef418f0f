/*
 * Tests for the recognition result types: the confidence checks shared by the constructors of
 * OcrCharVariant, StringField and ImageField, how OcrChar orders its variants, and how StringField
 * turns UTF-8 text into characters and back. They also test lookup by name, copying and the
 * setters of RecognitionResult. Errors are checked by the exact exception type and message, so a
 * change in wording fails these tests.
 */
#include "engine/api/recognition_result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <utf8.h>

#include "tests/support/error_of.h"

namespace vl {
namespace zorvek {
namespace {

using zv_test::ErrorOf;

// Quiet NaN and the two infinities serve as confidences that no constructor may accept.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Both ends of [0, 1] are allowed. -0.0 compares equal to 0.0, so it is allowed too. Values just
// outside the range, the infinities and NaN must all throw invalid_argument.
TEST(Confidence, EveryCheckingConstructorAcceptsTheClosedUnitRangeOnly) {
  const Image no_image;
  const std::vector<OcrChar> no_chars;
  // One row per constructor: a label for the trace, a call that builds the object with a given
  // confidence, and the exact message expected. The wording differs between OcrCharVariant and the
  // field types.
  struct Checker {
    const char* name;
    std::function<void(double)> make;
    const char* message;
  };
  const Checker kCheckers[] = {
      {"OcrCharVariant", [](double c) { OcrCharVariant(0x41, c); },
       "OcrCharVariant ctor: confidence not in [0..1]"},
      {"StringField from text", [](double c) { StringField("f", std::string("A"), true, c); },
       "StringField ctor: confidence is not in range [0..1]"},
      {"StringField from chars", [&](double c) { StringField("f", no_chars, true, c); },
       "StringField ctor: confidence is not in range [0..1]"},
      {"ImageField", [&](double c) { ImageField("photo", no_image, true, c); },
       "ImageField ctor: confidence is not in range [0..1]"},
  };
  for (const Checker& checker : kCheckers) {
    SCOPED_TRACE(checker.name);
    for (double ok : {0.0, -0.0, 0.5, 1.0}) EXPECT_NO_THROW(checker.make(ok)) << ok;
    for (double bad : {-0.0001, 1.0001, -kInf, kInf, kNaN}) {
      SCOPED_TRACE(bad);
      // Each bad value must give this checker's own message.
      EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { checker.make(bad); }), checker.message);
    }
  }
}

TEST(OcrChar, SortsVariantsByConfidenceKeepingTies) {
  // The arguments are the variants, then is_highlighted, then engine_mark.
  const OcrChar c({{'a', 0.2}, {'b', 0.9}, {'c', 0.5}, {'d', 0.5}, {'e', 0.9}}, true, false);
  std::string order;
  for (const OcrCharVariant& v : c.variants) order += char(v.character);
  // The sort is by falling confidence and keeps equal ones in input order: b and e (0.9), then c
  // and d (0.5), then a (0.2), giving "becda". The text of the character is its first variant.
  EXPECT_EQ(order, "becda");
  EXPECT_EQ(c.GetUtf8Character(), "b");
  EXPECT_TRUE(c.is_highlighted);
  EXPECT_FALSE(c.engine_mark);
}

// With no variants, reading the character throws out_of_range. GetUtf8Value passes that error on
// unchanged.
TEST(OcrChar, NoVariantIsOutOfRange) {
  EXPECT_EQ(ErrorOf<std::out_of_range>([] { OcrChar().GetUtf8Character(); }),
            "OcrChar::GetUtf8Character: variants vector is empty");
  // The whole field fails; no partial text comes back.
  const StringField field("f", {OcrChar({{'A', 1.0}}, false, false), OcrChar()}, true, 1.0);
  EXPECT_EQ(ErrorOf<std::out_of_range>([&] { field.GetUtf8Value(); }),
            "OcrChar::GetUtf8Character: variants vector is empty");
}

// Each UTF-8 character becomes one OcrChar with a single variant at confidence 1.0. The variant
// holds the UTF-16 code unit, so the two-byte sequence becomes 0x411. Joining the characters gives
// back the input text.
TEST(StringField, FromTextHoldsOneCertainCharacterPerCodeUnit) {
  const std::string value = "A\xD0\x91";  // Latin A, Cyrillic Be
  const StringField field("surname", value, true, 0.7);
  EXPECT_EQ(field.name, "surname");
  EXPECT_TRUE(field.IsAccepted());
  EXPECT_EQ(field.confidence, 0.7);
  ASSERT_EQ(field.chars.size(), 2u);
  const uint16_t expected[] = {0x41, 0x411};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(field.chars[i].variants.size(), 1u);
    EXPECT_EQ(field.chars[i].variants[0].character, expected[i]);
    EXPECT_EQ(field.chars[i].variants[0].confidence, 1.0);
    EXPECT_FALSE(field.chars[i].is_highlighted);
    EXPECT_FALSE(field.chars[i].engine_mark);
  }
  EXPECT_EQ(field.GetUtf8Value(), value);

  // Empty text gives no characters and an empty value. Confidence 0.0 is allowed even though the
  // field is not accepted.
  const StringField empty("name", std::string(), false, 0.0);
  EXPECT_TRUE(empty.chars.empty());
  EXPECT_EQ(empty.GetUtf8Value(), "");
}

// Errors from the utf8 library reach the caller as they are and are not wrapped.
TEST(StringField, EncodingErrorsPassThrough) {
  // The library rejects this two-byte sequence as invalid UTF-8.
  EXPECT_THROW(StringField("f", std::string("\xC0\x80"), true, 1.0), utf8::invalid_utf8);
  // Malformed text is reported before a bad confidence.
  EXPECT_THROW(StringField("f", std::string("\xC3"), true, 2.0), utf8::not_enough_room);
  // A character beyond U+FFFF is held as two surrogates, which cannot be read
  // back one by one.
  const StringField emoji("f", std::string("\xF0\x9F\x98\x80"), true, 1.0);
  // The two chars hold the high and the low surrogate.
  EXPECT_EQ(emoji.chars.size(), 2u);
  // Each surrogate is encoded on its own, and a lone surrogate is invalid UTF-16, so reading the
  // value fails even though building it worked.
  EXPECT_THROW(emoji.GetUtf8Value(), utf8::invalid_utf16);
}

TEST(RecognitionResult, DefaultIsEmptyAndNotTerminal) {
  const RecognitionResult result;
  EXPECT_TRUE(result.GetStringFields().empty());
  EXPECT_TRUE(result.GetImageFields().empty());
  EXPECT_EQ(result.GetDocumentType(), "");
  EXPECT_TRUE(result.GetMatchResults().empty());
  EXPECT_TRUE(result.GetSegmentationResults().empty());
  EXPECT_FALSE(result.IsTerminal());
}

// Names come out in the map's sorted order, so "birth_date" comes before "name" and "surname".
TEST(RecognitionResult, StringFieldLookupByName) {
  std::map<std::string, StringField> fields;
  for (const char* name : {"surname", "birth_date", "name"})
    fields[name] = StringField(name, std::string(name), true, 1.0);
  // The arguments are the string fields, the image fields, the document type, the match results,
  // the segmentation results and the terminal flag.
  const RecognitionResult result(fields, {}, "rus.passport.national", {}, {}, true);
  EXPECT_EQ(result.StringFieldNames(), (std::vector<std::string>{"birth_date", "name", "surname"}));
  EXPECT_EQ(result.GetStringField("name").GetUtf8Value(), "name");
  EXPECT_EQ(result.GetDocumentType(), "rus.passport.national");
  EXPECT_TRUE(result.IsTerminal());
  // Lookup is case-sensitive. A missing name throws invalid_argument and the message quotes the
  // name.
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { result.GetStringField("Name"); }),
            "RecognitionResult: no such string field 'Name'");
}

// Both the copy constructor and copy assignment must give an owned image a new buffer. A borrowed
// image keeps pointing at the caller's pixels.
TEST(RecognitionResult, CopiesOwnImageBuffersOfTheirOwn) {
  uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  RecognitionResult original;
  original.GetImageFields()["photo"] = ImageField("photo", Image(pixels, 6u, 3, 2, 3, 1), true, 1.0);
  uint8_t view_pixels[2] = {7, 8};
  original.GetImageFields()["view"] =
      ImageField("view", Image(view_pixels, 2, 1, 2, 1, false), false, 0.5);

  const RecognitionResult copy(original);
  RecognitionResult assigned;
  assigned = original;
  // The cast gives both elements of the braced list the same pointer type. Without it the element
  // type of the initializer list could not be deduced.
  for (const RecognitionResult* r : {&copy, static_cast<const RecognitionResult*>(&assigned)}) {
    const Image& photo = r->GetImageFields().at("photo").image;
    EXPECT_TRUE(photo.owns_data);
    EXPECT_NE(photo.data, original.GetImageFields().at("photo").image.data);
    // Reads the copied bytes through the copy's own stride.
    EXPECT_EQ(photo.data[photo.stride + 2], 6);
    // A borrowed picture stays borrowed.
    EXPECT_EQ(r->GetImageFields().at("view").image.data, view_pixels);
  }
}

// SegmentationResult is indexed by zone name and iterates in name order, so "line0" comes first
// even though it was added second.
TEST(RecognitionResult, SettersReplaceMatchesZonesAndTerminalFlag) {
  RecognitionResult result;
  const Quadrangle q(Point(0, 0), Point(10, 0), Point(10, 5), Point(0, 5));
  result.SetMatchResults({MatchResult("mrz_2_lines", q)});
  SegmentationResult zones;
  zones["line1"] = q;
  zones["line0"] = Quadrangle();
  result.SetSegmentationResults({zones});
  result.SetIsTerminal(true);
  ASSERT_EQ(result.GetMatchResults().size(), 1u);
  EXPECT_EQ(result.GetMatchResults()[0].template_type, "mrz_2_lines");
  EXPECT_EQ(result.GetMatchResults()[0].quadrangle.points[2].x, 10.0);
  ASSERT_EQ(result.GetSegmentationResults().size(), 1u);
  EXPECT_EQ(result.GetSegmentationResults()[0].begin()->first, "line0");
  EXPECT_TRUE(result.IsTerminal());
  // Setting an empty list replaces the old matches rather than adding to them.
  result.SetMatchResults({});
  EXPECT_TRUE(result.GetMatchResults().empty());
}

}  // namespace
}  // namespace zorvek
}  // namespace vl
