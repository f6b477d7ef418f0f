// Classifier messages read from hand-written bytes.
#include "objdetect/classifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/rounding.h"
#include "objdetect/detail/classifier_support.h"
#include "tests/objdetect/objdetect_test_support.h"

namespace {

namespace wire = objdetect_test::wire;
using objed::ParseClassifierMessage;

// The header's two numbers travel as fields 2 and 3, as the reordered case below spells them out.
// Field 10 holds a nested interval of 0.5 and 99.4, and field 7 the string "gray". The other tests
// append fields to these bytes.
const std::string kMean = wire::Header("meanClassifier", 4, 3) +
                          wire::Bytes(10, wire::Interval(0.5, 99.4)) + wire::Bytes(7, "gray");

// Only the boolean result is checked. Unknown fields, and known fields sent with the wrong wire
// type, are passed over. A missing required subfield fails, and so do truncated bytes, an
// unmatched end-group tag and a trailing zero byte, which reads as a tag for field 0.
TEST(ClassifierMessage, ParsesOnlyWholeCompleteMessages) {
  struct Case {
    const char* name;
    std::string bytes;
    bool parses;
  };
  const Case cases[] = {
      {"mean classifier", kMean, true},
      {"fields in another order", wire::Bytes(7, "gray") + wire::Int(3, 3) +
                                      wire::Bytes(10, wire::Interval(0, 1)) +
                                      wire::Bytes(1, "meanClassifier") + wire::Int(2, 4),
       true},
      {"unknown field 12 is skipped", kMean + wire::Int(12, 5) + wire::Bytes(12, "xyz"), true},
      {"a known field of the wrong wire type is skipped", kMean + wire::Bytes(8, "ab"), true},
      {"empty input lacks the type", "", false},
      {"no width", wire::Bytes(1, "meanClassifier") + wire::Int(3, 3), false},
      {"a rectangle without height",
       wire::Header("roiClassifier", 1, 1) +
           wire::Bytes(6, wire::Double(1, 0) + wire::Double(2, 0) + wire::Double(3, 1)) +
           wire::Bytes(11, "o"),
       false},
      {"an interval without max", wire::Header("meanClassifier", 1, 1) +
                                      wire::Bytes(10, wire::Double(1, 0)) + wire::Bytes(7, "g"),
       false},
      {"a child without type",
       wire::Header("maxClassifier", 1, 1) + wire::Bytes(4, wire::Int(2, 1) + wire::Int(3, 1)),
       false},
      {"truncated", kMean.substr(0, kMean.size() - 2), false},
      {"trailing end-group tag", kMean + wire::Tag(13, 4), false},
      {"trailing zero byte", kMean + std::string(1, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh message per case keeps fields from an earlier case out of the result.
    pb::objed::Classifier message;
    EXPECT_EQ(ParseClassifierMessage(c.bytes, &message), c.parses);
  }
}

// Field 5 is sent once as three separate 64-bit values and once as a single packed block. Both
// must fill the same repeated field.
TEST(ClassifierMessage, PackedAndUnpackedValuesAgree) {
  const std::string head = wire::Header("linearClassifier", 1, 1);
  const std::string unpacked =
      head + wire::Double(5, 1.5) + wire::Double(5, -2.0) + wire::Double(5, 0.25);
  const std::string packed = head + wire::PackedDoubles(5, {1.5, -2.0, 0.25});
  pb::objed::Classifier a, b;
  ASSERT_TRUE(ParseClassifierMessage(unpacked, &a));
  ASSERT_TRUE(ParseClassifierMessage(packed, &b));
  ASSERT_EQ(a.values_size(), 3);
  EXPECT_EQ(a.values(1), -2.0);
  // Comparing serialized bytes checks the count, the order and the values of the repeated field
  // all at once.
  EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
  // Written back unpacked, tag 0x29 per value.
  EXPECT_EQ(b.SerializeAsString(), unpacked);
}

// chain(n) puts n maxClassifier nodes under the root, each one nested in field 4 of its parent.
// Sixty-four levels below the root parse; sixty-five do not.
TEST(ClassifierMessage, NestingLimitIs64LevelsBelowTheRoot) {
  auto chain = [](int levels) {
    std::string node = wire::Header("maxClassifier", 1, 1);
    // Each pass wraps the whole previous chain as field 4 of a new header, so chain(levels) holds
    // levels + 1 nodes.
    for (int i = 0; i < levels; ++i) node = wire::Header("maxClassifier", 1, 1) + wire::Bytes(4, node);
    return node;
  };
  pb::objed::Classifier message;
  EXPECT_TRUE(ParseClassifierMessage(chain(64), &message));
  EXPECT_FALSE(ParseClassifierMessage(chain(65), &message));
}

TEST(ClassifierMessage, UnknownFieldsLoadAsIfAbsent) {
  pb::objed::Classifier plain, extra;
  ASSERT_TRUE(ParseClassifierMessage(kMean, &plain));
  // Field 12 is unknown to the message.
  ASSERT_TRUE(ParseClassifierMessage(kMean + wire::Int(12, 7), &extra));
  std::unique_ptr<objed::Classifier> a(objed::CreateClassifierFromProtobuf(plain));
  std::unique_ptr<objed::Classifier> b(objed::CreateClassifierFromProtobuf(extra));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both classifiers write identical bytes, so the unknown field does not survive building the
  // classifier.
  EXPECT_EQ(a->ToProtobuf().SerializeAsString(), b->ToProtobuf().SerializeAsString());
  // Intervals round half away from zero: 0.5 -> 1, 99.4 -> 99.
  const pb::objed::Classifier back = a->ToProtobuf();
  ASSERT_EQ(back.intervals_size(), 1);
  EXPECT_EQ(back.intervals(0).min(), 1.0);
  EXPECT_EQ(back.intervals(0).max(), 99.0);
}

// Halves round away from zero, so -2.5 gives -3. Values beyond the int32 range clamp to INT32_MIN
// or INT32_MAX, and NaN gives 0.
TEST(ClassifierMessage, RoundingHalfAwayFromZero) {
  struct Case {
    double in;
    int32_t out;
  };
  const Case cases[] = {{0.5, 1},   {-0.5, -1},         {1.49, 1},          {-2.5, -3},
                        {-0.4, 0},  {2147483647.4, INT32_MAX}, {1e300, INT32_MAX},
                        {-1e300, INT32_MIN}, {-2147483648.4, INT32_MIN}, {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(vl::utils::RoundToInt32(c.in), c.out) << c.in;
  // Each of the four coordinates passes through the same rounding: -1.5 -> -2, 2.5 -> 3, 3.49 ->
  // 3, -0.5 -> -1.
  const vl::rect2<int> r =
      objed::RectFromProtobuf(objed::RealRectToProtobuf(vl::rect2<double>(-1.5, 2.5, 3.49, -0.5)));
  EXPECT_EQ(r, vl::rect2<int>(-2, 3, 3, -1));
}

}  // namespace
