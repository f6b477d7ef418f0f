/*
 * Tests the cascade pieces from text to score. A DescriptionTokenizer walks a writable, zero-ended
 * copy of a description. WeakClassifier::Load and Cascade::Load pull counts, values and rectangles
 * from it, and Evaluate scores a window against a float integral: either a hand-made one from
 * PointIntegral or one from ComputeVjIntegral. Rescale rewrites the loaded rectangles in place.
 * CompiledCascade is built from a loaded cascade plus one particular integral and must reproduce
 * the plain scores bit for bit.
 */
#include "objdetect/vjdetect/cascade.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objdetect/vjdetect/description_tokenizer.h"
#include "objdetect/vjdetect/detail/compiled_cascade.h"
#include "tests/objdetect/vjdetect/vj_reference.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// A writable copy of a text for the in-place tokenizer.
std::vector<char> Writable(const std::string& text) {
  // The tokenizer works inside this buffer, so each caller keeps the vector alive while its
  // tokenizer is used; the pushed zero ends the text.
  std::vector<char> v(text.begin(), text.end());
  v.push_back('\0');
  return v;
}

// Only space, tab, CR and LF separate tokens: the vertical tab stays part of "\vc", the comma
// stays part of "b,b", and runs of separators yield no empty tokens.
TEST(DescriptionTokenizer, SplitsOnTheFourSeparatorsOnly) {
  auto text = Writable(" \t a\r\nb,b  \vc \n");
  DescriptionTokenizer t(text.data());
  std::vector<std::string> tokens;
  for (; t.HasToken(); t.Advance()) tokens.push_back(t.Current());
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b,b", "\vc"}));
  t.Advance();  // the end stays the end
  EXPECT_FALSE(t.HasToken());
  // A null text behaves as an empty one: it has no token, and ReadInt gives 0.
  DescriptionTokenizer none(nullptr);
  EXPECT_FALSE(none.HasToken());
  EXPECT_EQ(none.ReadInt(), 0);
}

TEST(DescriptionTokenizer, NumbersReadLikeScanf) {
  struct Case {
    const char* token;
    int32_t as_int;
    float as_real;
  };
  // ReadInt stops at the first non-digit, so "1.5e1x" gives 1 and "-.25" gives 0, while ReadReal
  // takes the whole number "1.5e1" = 15. 4294967297 is 2^32 + 1, whose low 32 bits are 1.
  const Case kCases[] = {
      {"12abc", 12, 12.0f},     {"-7", -7, -7.0f},        {"+3", 3, 3.0f},
      {"abc", 0, 0.0f},         {"1.5e1x", 1, 15.0f},     {"-.25", 0, -0.25f},
      {"4294967297", 1, 4294967297.0f},  // beyond 32 bits: the low 32 bits
      {"\v8", 8, 8.0f},         // a leading vertical tab is skipped as "%d" does
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.token);
    // The trailing " next" lets the test see that ReadInt moved on to the following token.
    auto text = Writable(std::string(c.token) + " next");
    DescriptionTokenizer ints(text.data());
    EXPECT_EQ(ints.ReadInt(), c.as_int);
    EXPECT_STREQ(ints.Current(), "next");  // a read advances
    auto text2 = Writable(c.token);
    DescriptionTokenizer reals(text2.data());
    EXPECT_EQ(reals.ReadReal(), c.as_real);
    EXPECT_FALSE(reals.HasToken());
    EXPECT_EQ(reals.ReadReal(), 0.0f);  // past the end: 0, no advance
    EXPECT_EQ(reals.ReadInt(), 0);
    // SkipLabel at the end leaves the tokenizer at the end as well.
    reals.SkipLabel();
    EXPECT_FALSE(reals.HasToken());
  }
}

// A 2 x 2 integral whose only non-zero element is I[1][1] = v, so a 1 x 1
// rectangle at (0, 0) sums to exactly v.
TestImage PointIntegral(float v) {
  TestImage img = TestImage::Filled(TYP_REAL32, 2, 2, 1, 4, 0);
  img.Set<float>(1, 1, 0, v);
  return img;
}

TEST(WeakClassifier, ValueIndexFollowsTheMeanAndStaysInTheTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    const char* values;  // N and the values
    int weight;
    float sum;
    float expected;
  };
  // Each text has five values and one rectangle (0, 0, 1, 1) with the given weight. The case names
  // put the accumulator at weight × sum / 255 and spread -1..1 over the table: acc 0 picks index 2
  // (30) and acc 0.5 picks index 3 (40). A negative rectangle sum counts as 0, and accumulators
  // beyond -1..1 clamp to the ends.
  const Case kCases[] = {
      {"acc 0 picks the middle", "5 r 1 10 20 30 40 50", 1, 0.0f, 30.0f},
      {"acc 1 picks the last", "5 r 1 10 20 30 40 50", 1, 255.0f, 50.0f},
      {"acc -1 picks the first", "5 r 1 10 20 30 40 50", -1, 255.0f, 10.0f},
      {"acc 0.5", "5 r 1 10 20 30 40 50", 1, 127.5f, 40.0f},
      {"negative sum counts as 0", "5 r 1 10 20 30 40 50", 1, -100.0f, 30.0f},
      {"acc 3 clamps to the last", "5 r 1 10 20 30 40 50", 3, 255.0f, 50.0f},
      {"acc -3 clamps to the first", "5 r 1 10 20 30 40 50", -3, 255.0f, 10.0f},
      {"acc NaN takes the first", "5 r 1 10 20 30 40 50", 1, nan, 10.0f},
      {"one value", "1 r 1 7.5", -1, 255.0f, 7.5f},
      {"no values gives 0", "0 r 1", 1, 255.0f, 0.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Token order: a label, a label before the value count, that count, a label before the
    // rectangle count, that count, the values, then x, y, width, height and weight of each
    // rectangle.
    auto text = Writable(std::string("weak values ") + c.values + " 0 0 1 1 " +
                         std::to_string(c.weight));
    DescriptionTokenizer t(text.data());
    WeakClassifier weak;
    ASSERT_EQ(weak.Load(&t), VjLoadResult::kOk);
    // The point integral makes the rectangle at (0, 0) sum to exactly c.sum.
    const TestImage integral = PointIntegral(c.sum);
    EXPECT_EQ(weak.Evaluate(&integral.img, 0, 0), c.expected);
  }
}

// The text stops after the first value, so the other two values and both rectangles read as zeros,
// and Load still reports kOk.
TEST(WeakClassifier, MissingNumbersReadAsZero) {
  auto text = Writable("weak values 3 rects 2 0.5");
  DescriptionTokenizer t(text.data());
  WeakClassifier weak;
  ASSERT_EQ(weak.Load(&t), VjLoadResult::kOk);
  EXPECT_EQ(weak.values(), (std::vector<float>{0.5f, 0.0f, 0.0f}));
  ASSERT_EQ(weak.rects().size(), 2u);
  EXPECT_EQ(weak.rects()[1].width, 0);
}

TEST(Cascade, LoadRefusesCountsTheTextCannotHold) {
  struct Case {
    const char* text;
    bool loads;
  };
  // Counts are checked against what the text could still hold. A billion stages, 900 values with
  // nothing after them and 2147483647 rectangles are refused, as are negative counts and an empty
  // text. Three stages with no text left load as empty stages.
  const Case kCases[] = {
      {"c w 4 h 4 s 3", true},  // stages beyond the text stay empty
      {"c w 4 h 4 s -1", false},
      {"c w 4 h 4 s 1000000000", false},
      {"c w 4 h 4 s 1 st k -2", false},
      {"c w 4 h 4 s 1 st k 1 w v 900 r 0", false},
      {"c w 4 h 4 s 1 st k 1 w v 1 r -1", false},
      {"c w 4 h 4 s 1 st k 1 w v 1 r 2147483647", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto text = Writable(c.text);
    DescriptionTokenizer t(text.data());
    Cascade cascade;
    EXPECT_EQ(cascade.Load(&t), c.loads);
  }
  auto text = Writable("c w 4 h 4 s 3");
  DescriptionTokenizer t(text.data());
  Cascade cascade;
  ASSERT_TRUE(cascade.Load(&t));
  // Each of the three empty stages sums to 0, which passes, so the cascade scores 0.
  EXPECT_EQ(cascade.stages().size(), 3u);
  const TestImage integral = PointIntegral(1.0f);
  EXPECT_EQ(cascade.Evaluate(&integral.img, 0, 0), 0.0f);
}

// Each weak classifier has one value, so its output is that value.
std::string ConstantStages(const std::vector<std::vector<float>>& stages) {
  // The header window is 2 × 3. Each weak classifier is "w v 1 r 0 v": one value and no
  // rectangles, so it outputs v whatever the accumulator.
  std::string s = "c w 2 h 3 s " + std::to_string(stages.size());
  for (const auto& stage : stages) {
    s += " st k " + std::to_string(stage.size());
    for (float v : stage) s += " w v 1 r 0 " + std::to_string(v);
  }
  return s;
}

TEST(Cascade, StagesRejectOnANegativeSumAndReturnTheLastSum) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> stages;
    float expected;
  };
  // A stage's sum is the total of its weak outputs, and a negative sum stops the evaluation and is
  // returned. In the last case 0.5 passes, 1.0 - 1.5 = -0.5 stops, and the 7.0 stage is never
  // reached. A sum of exactly 0 counts as passing.
  const Case kCases[] = {
      {"no stages", {}, 0.0f},
      {"the last stage's sum", {{1.0f}, {0.25f, 0.5f}}, 0.75f},
      {"zero passes", {{0.0f}, {2.0f}}, 2.0f},
      {"first negative stage ends it", {{0.5f}, {1.0f, -1.5f}, {7.0f}}, -0.5f},
  };
  const TestImage integral = PointIntegral(1.0f);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto text = Writable(ConstantStages(c.stages));
    DescriptionTokenizer t(text.data());
    Cascade cascade;
    ASSERT_TRUE(cascade.Load(&t));
    EXPECT_EQ(cascade.Evaluate(&integral.img, 0, 0), c.expected);
  }
}

TEST(Cascade, ExtentsAndRepeatedRescaling) {
  // The first weak classifier has the rectangle x 1, y 1, width 3, height 3, weight 1; the second
  // has x 0, y 0, width 4, height 1, weight 1.
  auto text = Writable("c w 2 h 9 s 1 st k 2 w v 1 r 1 1 1 1 3 3 1  w v 1 r 1 1 0 0 4 1 1");
  DescriptionTokenizer t(text.data());
  Cascade cascade;
  ASSERT_TRUE(cascade.Load(&t));
  EXPECT_EQ(cascade.GetWidth(), 4);   // the second rectangle reaches x = 4
  EXPECT_EQ(cascade.GetHeight(), 9);  // the header's window is taller than any rectangle

  // Each coordinate becomes trunc(v × scale + 0.5). So x is 1 × 0.5 + 0.5 → 1, y is 1 × 0.3 + 0.5
  // → 0, width is 3 × 0.5 + 0.5 → 2 and height is 1.4 → 1. The 2 × 9 window becomes 1 × 3, since 9
  // × 0.3 + 0.5 = 3.2.
  ASSERT_TRUE(cascade.Rescale(0.5, 0.3));
  // r refers into the cascade, so the checks below see each later rescale.
  const VjRect& r = cascade.stages()[0].weak()[0].rects()[0];
  EXPECT_EQ((std::vector<int>{r.x, r.y, r.width, r.height, r.weight}),
            (std::vector<int>{1, 0, 2, 1, 1}));
  const VjRect& thin = cascade.stages()[0].weak()[1].rects()[0];
  EXPECT_EQ(thin.height, 1);  // trunc(1 x 0.3 + 0.5) = 0, raised to 1
  EXPECT_EQ(cascade.window_width(), 1);
  EXPECT_EQ(cascade.window_height(), 3);
  // Rounding repeats from the current values: 1 x 2 = 2, not 1 x 0.5 x 2.
  ASSERT_TRUE(cascade.Rescale(2.0, 1.0));
  EXPECT_EQ(r.x, 2);
  EXPECT_EQ(r.width, 4);

  // Zero, negative and NaN factors are refused.
  EXPECT_FALSE(cascade.Rescale(0.0, 1.0));
  EXPECT_FALSE(cascade.Rescale(1.0, -1.0));
  EXPECT_FALSE(cascade.Rescale(std::nan(""), 1.0));
  // A far edge beyond 32 bits refuses the whole rescale and changes nothing.
  EXPECT_FALSE(cascade.Rescale(1e9, 1.0));
  EXPECT_EQ(r.x, 2);
  // The window keeps the 2 it got from the previous rescale (1 × 2).
  EXPECT_EQ(cascade.window_width(), 2);
}

TEST(ComputeVjIntegral, MatchesTheSinglePrecisionReference) {
  struct Case {
    const char* name;
    int type, width, height, channels;
    bool flipped;
  };
  // Each case expects one float channel of the picture's size, whatever the input type or channel
  // count; the reference builds it from the per-pixel mean of the channels.
  const Case kCases[] = {
      {"u8 1ch", TYP_UINT8, 37, 5, 1, false},
      {"u8 3ch", TYP_UINT8, 9, 7, 3, false},
      {"u8 4ch upwards rows", TYP_UINT8, 6, 4, 4, true},
      {"f32 1ch", TYP_REAL32, 11, 3, 1, false},
      {"f32 2ch upwards rows", TYP_REAL32, 5, 6, 2, true},
      {"u8 1x1", TYP_UINT8, 1, 1, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage src = TestImage::Random(c.type, c.width, c.height, c.channels, 5);
    if (c.type == TYP_REAL32) {  // values of picture magnitude
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          for (int ch = 0; ch < c.channels; ++ch)
            src.Set<float>(x, y, ch, static_cast<float>((x * 37 + y * 11 + ch * 5) % 256) / 3.0f);
    }
    if (c.flipped) src = src.Flipped();
    RaxImg derived = RaxImg();
    RaxImgGuard guard(&derived);
    ASSERT_THAT(ComputeVjIntegral(&derived, &src.img), IsStatus(NO_ERRORS));
    ASSERT_EQ(GetRaxImageType(&derived), TYP_REAL32);
    ASSERT_EQ(derived.channels, 1);
    const auto expected = vj_test::Integral(vj_test::MeanPicture(src.img));
    // Elements are compared as raw 32-bit patterns, so any difference in float rounding order
    // fails the test.
    for (int i = 0; i < c.height; ++i)
      for (int j = 0; j < c.width; ++j)
        ASSERT_EQ(TestImage::RawElement(derived, j, i, 0),
                  [&] { uint32_t b; std::memcpy(&b, &expected[i][j], 4); return b; }())
            << "at " << j << "," << i;
    // Computing the integral must not write into the source's row padding.
    EXPECT_TRUE(src.PaddingUntouched());
  }
}

TEST(ComputeVjIntegral, RectangleSumsCoverTheRowsAndColumnsAfterTheCorner) {
  // Small integers keep every float sum exact, so the rectangle sum can be
  // compared with a direct count of the pixels it covers.
  TestImage src = TestImage::Filled(TYP_UINT8, 8, 6, 1, 0, 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) src.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(x + 10 * y));
  RaxImg d = RaxImg();
  RaxImgGuard guard(&d);
  ASSERT_THAT(ComputeVjIntegral(&d, &src.img), IsStatus(NO_ERRORS));
  auto I = [&](int row, int col) {
    float v;
    // Rows are stride bytes apart, and each element is a 4-byte float.
    std::memcpy(&v, d.pScan0 + row * d.stride + 4 * col, 4);
    return v;
  };
  for (int t = 0; t < 5; ++t)
    for (int l = 0; l < 7; ++l)
      for (int b = t + 1; b < 6; ++b)
        for (int r = l + 1; r < 8; ++r) {
          double direct = 0;
          for (int y = t + 1; y <= b; ++y)
            for (int x = l + 1; x <= r; ++x) direct += x + 10 * y;
          // I(row, col) sums every pixel at or above row and at or left of col, so the four-corner
          // difference covers rows t+1..b and columns l+1..r. For t = l = 0 and b = r = 1 it is
          // the single pixel (1, 1) = 1 + 10 = 11.
          ASSERT_EQ(I(b, r) - I(t, r) - I(b, l) + I(t, l), direct) << t << " " << l;
        }
}

TEST(ComputeVjIntegral, KeepsItsBufferWhileTheLayoutStaysAndRefusesOtherTypes) {
  TestImage a = TestImage::Random(TYP_UINT8, 10, 4, 1);
  TestImage b = TestImage::Random(TYP_UINT8, 10, 4, 3, 0, 9);
  TestImage c = TestImage::Random(TYP_UINT8, 12, 4, 1);
  RaxImg d = RaxImg();
  RaxImgGuard guard(&d);
  ASSERT_THAT(ComputeVjIntegral(&d, &a.img), IsStatus(NO_ERRORS));
  const uint8_t* first = d.pScan0;
  // b has three channels but yields the same 10 × 4 single-channel integral, so the layout is
  // unchanged.
  ASSERT_THAT(ComputeVjIntegral(&d, &b.img), IsStatus(NO_ERRORS));
  EXPECT_EQ(d.pScan0, first);  // same size: the buffer is reused
  ASSERT_THAT(ComputeVjIntegral(&d, &c.img), IsStatus(NO_ERRORS));
  // A wider picture changes the layout, and the integral takes the new width.
  EXPECT_EQ(d.width, 12);

  TestImage u16 = TestImage::Random(TYP_UINT16, 4, 4, 1);
  TestImage f64 = TestImage::Random(TYP_REAL64, 4, 4, 1);
  // 16-bit integer and 64-bit float pictures report NOT_IMPLEMENTED rather than BAD_ARGS.
  EXPECT_THAT(ComputeVjIntegral(&d, &u16.img), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(ComputeVjIntegral(&d, &f64.img), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(ComputeVjIntegral(nullptr, &a.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(ComputeVjIntegral(&d, nullptr), IsStatus(BAD_ARGS));
  RaxImg no_pixels = a.img;
  no_pixels.pScan0 = nullptr;
  EXPECT_THAT(ComputeVjIntegral(&d, &no_pixels), IsStatus(BAD_ARGS));
}

// The flattened evaluation that scans use must give the very bits of the
// plain one, on an integral whose rows are padded.
TEST(CompiledCascade, ScoresEqualThePlainEvaluationBitForBit) {
  // A fixed seed keeps the random cascade the same on every run.
  std::mt19937 rng(3);
  std::ostringstream text;
  text << "c w 9 h 7 s 4";
  for (int s = 0; s < 4; ++s) {
    text << " st k " << 2 + s;
    for (int k = 0; k < 2 + s; ++k) {
      // Each weak classifier gets 0 to 5 values between -0.5 and 1.49. It also gets 1 to 3
      // rectangles with x 0..4, y 0..3, width 1..4, height 1..3 and weight -3..3, so every
      // rectangle ends within the 9 × 7 window.
      const int n = static_cast<int>(rng() % 6), m = 1 + static_cast<int>(rng() % 3);
      text << " w v " << n << " r " << m;
      for (int i = 0; i < n; ++i) text << ' ' << (static_cast<int>(rng() % 200) - 50) / 100.0;
      for (int i = 0; i < m; ++i)
        text << ' ' << rng() % 5 << ' ' << rng() % 4 << ' ' << 1 + rng() % 4 << ' '
             << 1 + rng() % 3 << ' ' << static_cast<int>(rng() % 7) - 3;
    }
  }
  auto copy = Writable(text.str());
  DescriptionTokenizer t(copy.data());
  Cascade cascade;
  ASSERT_TRUE(cascade.Load(&t));
  const TestImage picture = TestImage::Random(TYP_UINT8, 23, 17, 2, 3);
  // An integral with padded rows: a view into a wider float image.
  TestImage wide = TestImage::Filled(TYP_REAL32, 23 + 5, 17, 1, 4, 0);
  RaxImg derived = RaxImg();
  RaxImgGuard guard(&derived);
  ASSERT_THAT(ComputeVjIntegral(&derived, &picture.img), IsStatus(NO_ERRORS));
  // The view exposes 23 columns but keeps the wider image's longer rows; it then receives the
  // integral's bits element by element.
  TestImage integral = wide.View(0, 0, 23, 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x)
      integral.SetRaw(x, y, 0, TestImage::RawElement(derived, x, y, 0));
  vjdetect_detail::CompiledCascade compiled;
  // Compile ties the flattened form to this cascade and this integral; Evaluate(x, y) below takes
  // no image.
  ASSERT_TRUE(compiled.Compile(cascade, &integral.img));
  int positive = 0, negative = 0;
  auto compare_all = [&] {
    // The bounds keep each window's far corner column and row inside the 23 × 17 integral.
    for (int x = 0; x + cascade.GetWidth() < 23; ++x)
      for (int y = 0; y + cascade.GetHeight() < 17; ++y) {
        const float plain = cascade.Evaluate(&integral.img, x, y);
        const float fast = compiled.Evaluate(x, y);
        // memcmp compares bits, so matching NaNs count as equal and 0 against -0 as different.
        ASSERT_EQ(std::memcmp(&plain, &fast, sizeof plain), 0) << x << "," << y << ": " << plain;
        // Both outcomes must occur, so that windows stopped early and windows passing every stage
        // are each compared.
        positive += plain >= 0;
        negative += plain < 0;
      }
  };
  compare_all();
  EXPECT_GT(positive, 0);  // some windows pass every stage
  EXPECT_GT(negative, 0);  // and some are rejected on the way
  // A float picture may hold infinities and NaNs: the value index must stay
  // in the table and both paths must still agree.
  integral.Set<float>(9, 6, 0, std::numeric_limits<float>::infinity());
  integral.Set<float>(4, 11, 0, std::numeric_limits<float>::quiet_NaN());
  integral.Set<float>(15, 3, 0, -std::numeric_limits<float>::infinity());
  compare_all();
  // A stride that is not a whole number of floats is left to the plain path.
  RaxImg odd = integral.img;
  odd.stride += 1;
  // A stride one byte longer is no whole number of floats, and Compile reports false.
  EXPECT_FALSE(compiled.Compile(cascade, &odd));
}

}  // namespace
