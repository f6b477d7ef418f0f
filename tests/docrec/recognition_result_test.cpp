/*
 * Checks BestImageHolder and RecognitionResult from outside. BestImageHolder::Update counts every
 * call, but it replaces the kept record only when the score is at least the current best, which
 * starts at zero. Ties therefore replace, while negative scores and NaN never do. Get returns a
 * default record until the first replacement. RecognitionResult stores string and image fields by
 * name, and setting an existing name replaces the whole record. ClearFields drops the fields but
 * keeps the matches, the segmentation, the document type and the terminal flag, and a copied
 * result keeps its fields when the original is cleared.
 */
#include "docrec/recognition_result.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/error_of.h"
#include "tests/support/test_image.h"

namespace zorvek_internal {
namespace {

using vl::utils::SimpleImage;
using zv_test::TestImage;

// A small picture whose pixels tell it apart from the others of a test.
SimpleImage Picture(uint32_t seed) {
  // Only the seed differs between calls, so pictures made from different seeds can be told apart
  // with SamePixels.
  return SimpleImage(TestImage::Random(TYP_UINT8, 5, 3, 3, 2, seed).img);
}

// The record is marked accepted, so a test can identify the kept record by its name, its
// confidence and its picture.
ImageField Record(const std::string& name, double confidence, const SimpleImage& image) {
  ImageField field(name, image);
  field.accepted = true;
  field.confidence = confidence;
  return field;
}

struct HolderCase {
  const char* name;
  std::vector<double> scores;  // update i carries the record "r<i>"
  // An empty name means that no update replaced the default record.
  const char* kept;            // name of the record Get returns
  // This is the expected GetUpdateCount, which counts every Update whether or not it replaced the
  // record.
  double count;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first case traces as follows. 0.5 ≥ 0 keeps r0, 0.7 keeps r1, and the equal 0.7 keeps r2,
// giving 3 updates. NaN compares false with everything, so a NaN score never replaces anything,
// even as the first update.
const HolderCase kHolderCases[] = {
    {"equal scores replace", {0.5, 0.7, 0.7}, "r2", 3.0},
    {"a lower score keeps the best", {0.7, 0.5}, "r0", 2.0},
    {"zero replaces the start", {0.0}, "r0", 1.0},
    {"a negative score never replaces", {-0.1}, "", 1.0},
    {"NaN never replaces", {0.5, kNaN}, "r0", 2.0},
    {"NaN first leaves the default record", {kNaN, kNaN}, "", 2.0},
};

TEST(BestImageHolder, KeepsBestRecordOverScoreSequences) {
  for (const HolderCase& c : kHolderCases) {
    SCOPED_TRACE(c.name);
    BestImageHolder holder;
    std::vector<SimpleImage> pictures;
    // The pictures stay alive in this vector so that the kept record's pixels can be compared
    // after Update.
    for (size_t i = 0; i < c.scores.size(); ++i) pictures.push_back(Picture(10 + i));
    for (size_t i = 0; i < c.scores.size(); ++i)
      holder.Update(Record("r" + std::to_string(i), 0.1 * (i + 1), pictures[i]), c.scores[i]);
    EXPECT_EQ(holder.GetUpdateCount(), c.count);
    const ImageField got = holder.Get();
    EXPECT_EQ(got.name, c.kept);
    if (std::string(c.kept).empty()) {
      EXPECT_TRUE(got.image.IsEmpty());
      EXPECT_FALSE(got.accepted);
    } else {
      // For "r2", substr(1) gives "2", so i is 2 and the expected confidence is 0.3.
      const size_t i = std::stoul(std::string(c.kept).substr(1));
      EXPECT_TRUE(got.accepted);
      EXPECT_DOUBLE_EQ(got.confidence, 0.1 * (i + 1));
      EXPECT_TRUE(zv_test::SamePixels(*got.image.Get(), *pictures[i].Get()));
    }
  }
}

TEST(BestImageHolder, GetBeforeAnyUpdateIsEmptyRecord) {
  const ImageField got = BestImageHolder().Get();
  EXPECT_FALSE(got.accepted);
  EXPECT_FALSE(got.terminal);
  EXPECT_EQ(got.confidence, 0.0);
  EXPECT_EQ(got.name, "");
  EXPECT_TRUE(got.image.IsEmpty());
}

TEST(BestImageHolder, BetterRecordWithoutPixelsEmptiesThePicture) {
  BestImageHolder holder;
  holder.Update(Record("a", 0.5, Picture(1)), 0.5);
  // The empty SimpleImage replaces the old pixels together with the rest of the record; the
  // picture of "a" is not kept.
  holder.Update(Record("b", 0.9, SimpleImage()), 0.9);
  EXPECT_EQ(holder.Get().name, "b");
  EXPECT_TRUE(holder.Get().image.IsEmpty());
}

TEST(RecognitionResult, SetImageFieldOverExistingNameReplacesRecord) {
  RecognitionResult result;
  const SimpleImage first = Picture(1), second = Picture(2);
  result.SetImageField("photo", Record("photo", 0.4, first));
  // The record's name differs from its key "photo". The stored name is the record's own, while the
  // key only selects the entry.
  ImageField next = Record("portrait", 0.8, second);
  next.accepted = false;
  next.terminal = true;
  result.SetImageField("photo", next);

  ASSERT_EQ(result.GetImageFields().size(), 1u);
  const ImageField& got = result.GetImageField("photo");
  EXPECT_FALSE(got.accepted);
  EXPECT_TRUE(got.terminal);
  // The confidence, the flags and the picture all come from the newer record.
  EXPECT_EQ(got.confidence, 0.8);
  EXPECT_EQ(got.name, "portrait");
  EXPECT_TRUE(zv_test::SamePixels(*got.image.Get(), *second.Get()));

  // A later source without a picture empties the entry's image.
  result.SetImageField("photo", Record("photo", 0.1, SimpleImage()));
  EXPECT_TRUE(result.GetImageField("photo").image.IsEmpty());
  EXPECT_EQ(result.GetImageField("photo").confidence, 0.1);
}

TEST(RecognitionResult, StringFieldsByNameInKeyOrder) {
  RecognitionResult result;
  vl::ocr::OcrString value;
  value.attributes = vl::ocr::OcrString::accepted;
  // A StringField built from an OcrString with the accepted attribute still starts with accepted
  // false and confidence zero, so the field's flags do not follow the string's attributes.
  StringField field("b", value);
  EXPECT_FALSE(field.accepted);
  EXPECT_EQ(field.confidence, 0.0);
  field.accepted = field.terminal = true;
  field.confidence = 0.75;
  result.SetStringField("b", field);
  result.SetStringField("a", StringField("a", vl::ocr::OcrString()));
  result.SetStringField("b", field);  // overwrite, not a second entry

  // The names come back sorted by key: "a" comes before "b" even though "b" was set first.
  EXPECT_EQ(result.StringFieldNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(result.HasStringField("a"));
  EXPECT_FALSE(result.HasImageField("a"));
  const StringField& got = result.GetStringField("b");
  EXPECT_TRUE(got.accepted && got.terminal);
  EXPECT_EQ(got.confidence, 0.75);
  EXPECT_EQ(got.value.attributes, vl::ocr::OcrString::accepted);
  // Asking for a name that is not present throws std::out_of_range with this message.
  EXPECT_EQ(zv_test::ErrorOf<std::out_of_range>([&] { result.GetStringField("c"); }),
            "invalid map<K, T> key");
}

TEST(RecognitionResult, ClearFieldsKeepsMatchesTypeAndTerminalFlag) {
  RecognitionResult result;
  MatchResult match;
  match.score = 0.5;
  match.template_type = "front";
  match.quadrangle = vl::quad2<double>({1, 2}, {3, 2}, {3, 4}, {1, 4});
  result.SetMatchResults({match});
  result.SetSegmentationResults({SegmentationResult{{"zone", match.quadrangle}}});
  result.SetDocumentType("licence");
  result.SetIsTerminal(true);
  result.SetStringField("s", StringField());
  result.SetImageField("i", Record("i", 1.0, Picture(3)));

  const RecognitionResult copy = result;  // deep: survives clearing the original
  // Only the string and image fields are expected to go.
  result.ClearFields();

  EXPECT_TRUE(result.GetStringFields().empty());
  EXPECT_TRUE(result.GetImageFields().empty());
  ASSERT_EQ(result.GetMatchResults().size(), 1u);
  EXPECT_EQ(result.GetMatchResults()[0].template_type, "front");
  EXPECT_EQ(result.GetMatchResults()[0].quadrangle, match.quadrangle);
  ASSERT_EQ(result.GetSegmentationResults().size(), 1u);
  // Each segmentation result maps a field name to its quadrangle.
  EXPECT_EQ(result.GetSegmentationResults()[0].at("zone"), match.quadrangle);
  EXPECT_EQ(result.GetDocumentType(), "licence");
  EXPECT_TRUE(result.IsTerminal());
  EXPECT_FALSE(copy.GetImageField("i").image.IsEmpty());
  EXPECT_TRUE(copy.HasStringField("s"));
}

}  // namespace
}  // namespace zorvek_internal
