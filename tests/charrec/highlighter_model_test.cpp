/*
 * Tests HighlighterModel, which Configure fills from the serialized bytes of a pb::Highlight:
 * parallel lists of feature kinds, exponents and coefficients, plus a bias and a threshold. Score
 * turns the variant probabilities of one cell into bias + sum of coefficient * feature^exponent,
 * and IsHighlighted compares that score with the threshold. Some inputs are built as raw protobuf
 * wire bytes, to cover packed kinds, unknown kind values and trailing garbage.
 */
#include "charrec/highlighter_model.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charrec/highlight.pb.h"

namespace {

struct Term { int kind; double exponent, coefficient; };

// Each term adds one entry to each of the three repeated fields, so the lists always come out the
// same length.
std::string Message(const std::vector<Term>& terms, double bias, double threshold) {
  pb::Highlight h;
  for (const Term& t : terms) {
    h.add_kinds(static_cast<pb::HighlightFeature>(t.kind));
    h.add_exponents(t.exponent);
    h.add_coefficients(t.coefficient);
  }
  h.set_bias(bias);
  h.set_threshold(threshold);
  return h.SerializeAsString();
}

// A one-byte tag followed by the double's 8 raw bytes, which is the protobuf wire form of a 64-bit
// field when the tag's low three bits are 1.
std::string Double(int tag, double d) {
  std::string s(1, static_cast<char>(tag));
  char b[8];
  std::memcpy(b, &d, 8);
  return s + std::string(b, 8);
}

// A cell owning its variants.
struct Cell {
  std::vector<RaxOcrCellVariant> v;
  RaxOcrCell cell{};
  // Variant i gets the code 'a' + i and probability p[i]. cell.variants points into v, so a Cell
  // must not be copied and must outlive every use of its cell.
  explicit Cell(std::vector<double> p) {
    for (size_t i = 0; i < p.size(); ++i) v.push_back({static_cast<uint16_t>('a' + i), p[i]});
    cell.variants = v.empty() ? nullptr : v.data();
    cell.count = static_cast<int32_t>(v.size());
  }
};

// One term with exponent 1, coefficient 1 and bias 0, so the score equals the feature itself.
double ScoreOf(int kind, std::vector<double> p) {
  HighlighterModel m;
  const std::string bytes = Message({{kind, 1.0, 1.0}}, 0.0, 0.0);
  EXPECT_EQ(m.Configure(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
  return m.Score(Cell(p).cell);
}

TEST(HighlighterModel, FeaturesOfEachKind) {
  // The expected values show kind 5 is best minus second, 0 the best, 1 the second, 4 their
  // product, 2 the entropy of all variants and 3 the entropy of the five largest.
  EXPECT_EQ(ScoreOf(5, {0.1, 0.7, 0.2}), 0.7 - 0.2);
  EXPECT_EQ(ScoreOf(0, {0.1, 0.7, 0.2}), 0.7);
  EXPECT_EQ(ScoreOf(1, {0.1, 0.7, 0.2}), 0.2);
  EXPECT_EQ(ScoreOf(4, {0.1, 0.7, 0.2}), 0.2 * 0.7);
  EXPECT_NEAR(ScoreOf(2, {0.5, 0.5}), std::log(2.0), 1e-15);
  // Seven variants: only the five largest, normalised among themselves.
  const std::vector<double> seven = {0.05, 0.3, 0.01, 0.2, 0.15, 0.1, 0.19};
  double e5 = 0;
  const double top[5] = {0.3, 0.2, 0.19, 0.15, 0.1};
  const double s5 = 0.3 + 0.2 + 0.19 + 0.15 + 0.1;
  for (double p : top) e5 -= p / s5 * std::log(p / s5);
  EXPECT_NEAR(ScoreOf(3, seven), e5, 1e-12);
  double e7 = 0, s7 = 0;
  for (double p : seven) s7 += p;
  for (double p : seven) e7 -= p / s7 * std::log(p / s7);
  EXPECT_NEAR(ScoreOf(2, seven), e7, 1e-12);
  // One variant: c1 = 0.
  EXPECT_EQ(ScoreOf(5, {0.8}), 0.8);
  EXPECT_EQ(ScoreOf(4, {0.8}), 0.0);
  EXPECT_EQ(ScoreOf(2, {1.0}), 0.0);
  // All zero: NaN entropy.
  EXPECT_TRUE(std::isnan(ScoreOf(2, {0.0, 0.0})));
}

TEST(HighlighterModel, ScoreAndFlagAgainstThreshold) {
  HighlighterModel m;
  const std::string bytes = Message({{0, 1.0, 1.0}}, 0.0, 0.5);
  ASSERT_EQ(m.Configure(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
  // Threshold 0.5 on the best probability: 0.4 is highlighted, while 0.6 and exactly 0.5 are not,
  // so only scores strictly below the threshold count. NaN is never highlighted.
  EXPECT_TRUE(m.IsHighlighted(m.Score(Cell({0.4, 0.1}).cell)));
  EXPECT_FALSE(m.IsHighlighted(m.Score(Cell({0.6, 0.1}).cell)));
  EXPECT_FALSE(m.IsHighlighted(m.Score(Cell({0.5}).cell)));
  EXPECT_FALSE(m.IsHighlighted(std::nan("")));

  // Several terms: bias + sum of coefficient * feature^exponent.
  const std::string two = Message({{0, 2.0, 3.0}, {1, 0.5, -2.0}}, 0.25, 0.0);
  ASSERT_EQ(m.Configure(two.data(), static_cast<int32_t>(two.size())), 0);  // replaces the terms
  EXPECT_EQ(m.term_count, 2);
  // Worked: the best probability is 0.6, so 3 * 0.6^2 = 3 * 0.36. The second is 0.36, so -2 *
  // 0.36^0.5 = -2 * 0.6.
  EXPECT_DOUBLE_EQ(m.Score(Cell({0.36, 0.6}).cell), 0.25 + 3.0 * 0.36 - 2.0 * 0.6);

  m.Clear();
  EXPECT_EQ(m.term_count, 0);
  EXPECT_EQ(m.kinds, nullptr);
  // After Clear there are no terms, and Score gives 0.0.
  EXPECT_EQ(m.Score(Cell({0.9}).cell), 0.0);
}

TEST(HighlighterModel, ConfigureRefusals) {
  HighlighterModel m;
  EXPECT_EQ(m.Configure("", 0), -1);  // bias and threshold missing
  const std::string no_terms = Message({}, 1.0, 2.0);
  EXPECT_EQ(m.Configure(no_terms.data(), static_cast<int32_t>(no_terms.size())), -1);
  EXPECT_EQ(m.bias, 1.0);  // the new bias and threshold stay
  EXPECT_EQ(m.threshold, 2.0);

  pb::Highlight h;
  h.add_kinds(pb::BEST_PROBABILITY);
  h.add_kinds(pb::ENTROPY);
  h.add_kinds(pb::BEST_TWO_PRODUCT);
  h.add_exponents(1);
  h.add_exponents(1);
  h.add_exponents(1);
  h.add_coefficients(1);
  h.add_coefficients(1);
  h.set_bias(0);
  h.set_threshold(0);
  const std::string unequal = h.SerializeAsString();
  // Three kinds and three exponents but only two coefficients.
  EXPECT_EQ(m.Configure(unequal.data(), static_cast<int32_t>(unequal.size())), -1);

  // Wire form: kind 7 is dropped, so one kind for two exponents.
  const std::string dropped = std::string("\x08\x07\x08\x00", 4) + Double(0x11, 1) + Double(0x11, 1) +
                              Double(0x19, 1) + Double(0x19, 1) + Double(0x21, 0) + Double(0x29, 0);
  EXPECT_EQ(m.Configure(dropped.data(), static_cast<int32_t>(dropped.size())), -1);
  // Trailing bytes that do not parse.
  std::string trailing = Message({{0, 1, 1}}, 0, 0) + "\xFF";
  EXPECT_EQ(m.Configure(trailing.data(), static_cast<int32_t>(trailing.size())), -1);
  // After a refused Configure no terms remain.
  EXPECT_EQ(m.term_count, 0);
}

TEST(HighlighterModel, PackedKindsReadLikeUnpackedAndStoreCodes) {
  const std::string tail = Double(0x11, 1) + Double(0x11, 2) + Double(0x19, 3) + Double(0x19, 4) +
                           Double(0x21, 0.5) + Double(0x29, 0.25);
  const std::string unpacked = std::string("\x08\x02\x08\x05", 4) + tail;
  // The unpacked form repeats tag 0x08 once per kind; the packed form uses tag 0x0A with a length
  // byte of 2 followed by the kinds 2 and 5.
  const std::string packed = std::string("\x0A\x02\x02\x05", 4) + tail;
  for (const std::string& bytes : {unpacked, packed}) {
    HighlighterModel m;
    ASSERT_EQ(m.Configure(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    ASSERT_EQ(m.term_count, 2);
    EXPECT_EQ(m.kinds[0], HighlighterModel::kEntropy);     // wire 2
    EXPECT_EQ(m.kinds[1], HighlighterModel::kDifference);  // wire 5
    EXPECT_EQ(m.exponents[1], 2.0);
    EXPECT_EQ(m.coefficients[0], 3.0);
    EXPECT_EQ(m.bias, 0.5);
    EXPECT_EQ(m.threshold, 0.25);
  }
}

}  // namespace
