#include "charrec/recognizer.pb.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

std::string FloatBytes(float f) {
  char b[4];
  std::memcpy(b, &f, 4);
  return std::string(b, 4);
}

// name "a", type 0: the two required fields of a layer.
const std::string kLayerHead = Bytes({0x0A, 0x01, 'a', 0x10, 0x00});

TEST(RecognizerMessage, UnpackedWeightsParseLikePacked) {
  std::string unpacked = kLayerHead;
  for (float f : {1.5f, -2.0f, 0.25f}) unpacked += Bytes({0x6D}) + FloatBytes(f);  // field 13, 32-bit
  std::string packed = kLayerHead + Bytes({0x6A, 12});  // field 13, length-delimited
  for (float f : {1.5f, -2.0f, 0.25f}) packed += FloatBytes(f);

  pb::Recognizer_NeuralNetworkLayer a, b;
  ASSERT_TRUE(a.ParseFromString(unpacked));
  ASSERT_TRUE(b.ParseFromString(packed));
  ASSERT_EQ(a.weights_size(), 3);
  ASSERT_EQ(b.weights_size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.weights(i), b.weights(i));
  EXPECT_EQ(a.weights(1), -2.0f);
  // Written packed, whatever was read.
  EXPECT_EQ(a.SerializeAsString(), packed);
}

TEST(RecognizerMessage, WeightsShapeIsFieldTwelveAndQuantizedIsZigzag) {
  pb::Recognizer_NeuralNetworkLayer l;
  l.set_name("a");
  l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
  l.mutable_weights_shape()->set_width(2);
  l.mutable_weights_shape()->set_height(3);
  l.add_weights_quantized(-1);
  EXPECT_EQ(l.SerializeAsString(),
            kLayerHead + Bytes({0x62, 4, 0x08, 2, 0x10, 3, 0x8A, 0x01, 1, 0x01}));
}

TEST(RecognizerMessage, OutOfRangeOptionalEnumIsDropped) {
  pb::Recognizer_NeuralNetworkLayer l;
  // pooling (10) = 3, activation (11) = 11, fixed_point_width (19) = 12: all
  // outside their ranges; groups (20) = 2 is kept.
  ASSERT_TRUE(l.ParseFromString(kLayerHead +
                                Bytes({0x50, 3, 0x58, 11, 0x98, 0x01, 12, 0xA0, 0x01, 2})));
  EXPECT_FALSE(l.has_pooling());
  EXPECT_FALSE(l.has_activation());
  EXPECT_FALSE(l.has_fixed_point_width());
  EXPECT_EQ(l.groups(), 2);

  ASSERT_TRUE(l.ParseFromString(kLayerHead + Bytes({0x58, 10, 0x98, 0x01, 11})));
  EXPECT_EQ(l.activation(), 10);
  EXPECT_EQ(l.fixed_point_width(), 11);
}

// Feature extractor with type 10 and a 1 x 1 grid, alphabet "x".
const std::string kExtractor = Bytes({0x0A, 6, 0x08, 10, 0x10, 1, 0x18, 1});
const std::string kAlphabet = Bytes({0x1A, 1, 'x'});

TEST(RecognizerMessage, FeaturesLayoutTwoReadsAsAbsent) {
  pb::Recognizer m;
  ASSERT_TRUE(m.ParseFromString(kExtractor + kAlphabet + Bytes({0x10, 2})));
  EXPECT_FALSE(m.has_features_layout());
  EXPECT_EQ(m.feature_extractor().type(), 10);  // valid on the wire, no engine
  ASSERT_TRUE(m.ParseFromString(kExtractor + kAlphabet + Bytes({0x10, 0})));
  EXPECT_TRUE(m.has_features_layout());
  EXPECT_EQ(m.features_layout(), pb::Recognizer_FeaturesLayout_FEATURES_PLANAR);
}

TEST(RecognizerMessage, MissingRequiredFieldsFailToParse) {
  pb::Recognizer m;
  EXPECT_FALSE(m.ParseFromString(kExtractor));                 // no alphabet
  EXPECT_FALSE(m.ParseFromString(kAlphabet));                  // no feature extractor
  EXPECT_FALSE(m.ParseFromString(Bytes({0x0A, 4, 0x08, 1, 0x10, 1}) + kAlphabet));  // no grid_size_y
  // A layer without its type.
  EXPECT_FALSE(m.ParseFromString(kExtractor + kAlphabet + Bytes({0x22, 3, 0x0A, 1, 'a'})));
  // A layer type of 9 is dropped, which leaves the required type unset: the
  // whole model fails to parse rather than reaching the network build.
  EXPECT_FALSE(m.ParseFromString(kExtractor + kAlphabet + Bytes({0x22, 5, 0x0A, 1, 'a', 0x10, 9})));
  EXPECT_TRUE(m.ParseFromString(kExtractor + kAlphabet + Bytes({0x22, 5, 0x0A, 1, 'a', 0x10, 6})));
  EXPECT_EQ(m.layers(0).type(), 6);
  // A missing required field inside an optional sub-message also fails.
  EXPECT_FALSE(m.ParseFromString(kExtractor + kAlphabet + Bytes({0x22, 9, 0x0A, 1, 'a', 0x10, 0, 0x2A, 2, 0x08, 1})));
  // Truncated input.
  EXPECT_FALSE(m.ParseFromString(kExtractor + kAlphabet + Bytes({0x22, 9, 0x0A})));
}

TEST(RecognizerMessage, UnknownFieldsAndForeignWireTypesAreSkipped) {
  pb::Recognizer m;
  // field 99 varint; field 6 (bool) sent as a 32-bit value.
  ASSERT_TRUE(m.ParseFromString(kExtractor + kAlphabet + Bytes({0x98, 0x06, 5}) +
                                Bytes({0x35, 1, 0, 0, 0})));
  EXPECT_FALSE(m.has_use_fixed_point());
  EXPECT_EQ(m.alphabet(), "x");
}

}  // namespace
