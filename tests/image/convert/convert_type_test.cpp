/*
 * Checks ConvertImageType against a reference computed inside the test, for every ordered pair of
 * the eleven types in kTypes. RuleOf sorts each pair into one rule class from the two types'
 * ranges and precisions. RefConvert derives the expected destination bits from the exact source
 * value in long double, and MatchesReference compares every converted element with it. EdgeValues
 * and SourceWith place values at each rule's boundaries into padded multi-channel sources. Further
 * tests pin named values, NaN placement, round trips, views and bottom-up rows, the order of
 * argument checks with nothing written on failure, empty images and same-type copies.
 */
#include "image/convert/convert_type.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/image/convert/half_reference.h"
#include "tests/support/test_image.h"

namespace {

using convert_test::BitsDouble;
using convert_test::BitsFloat;
using convert_test::DoubleBits;
using convert_test::FloatBits;
using convert_test::RefFloatToHalf;
using convert_test::RefHalfToFloatBits;
using zv_test::IsStatus;
using zv_test::TestImage;

// ---------------------------------------------------------------------------
// The type list and what the rules need to know of each type.
// ---------------------------------------------------------------------------

const int kTypes[] = {TYP_UINT8,  TYP_INT8,  TYP_UINT16, TYP_INT16, TYP_REAL16, TYP_UINT32,
                      TYP_INT32,  TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64};

// Indexes the names directly by the type value, with no range check; UINT1 has a name although
// kTypes leaves it out.
const char* TypeName(int t) {
  static const char* const kNames[] = {"UINT1",  "UINT8", "INT8",   "UINT16",
                                       "INT16",  "REAL16", "UINT32", "INT32",
                                       "REAL32", "UINT64", "INT64",  "REAL64"};
  return kNames[t];
}
bool IsReal(int t) { return t == TYP_REAL16 || t == TYP_REAL32 || t == TYP_REAL64; }
bool IsSigned(int t) { return t == TYP_INT8 || t == TYP_INT16 || t == TYP_INT32 || t == TYP_INT64; }
int Bytes(int t) { return GetRaxTypeElementSize(t); }
int Bits(int t) { return 8 * Bytes(t); }
// Significand bits of a real type, value bits of an integer one.
int Digits(int t) {
  if (t == TYP_REAL16) return 11;
  if (t == TYP_REAL32) return 24;
  if (t == TYP_REAL64) return 53;
  // A signed integer gives one bit to its sign, so INT16 has 15 value bits and UINT16 has 16.
  return IsSigned(t) ? Bits(t) - 1 : Bits(t);
}
long double MinOf(int t) {
  // Only signed types reach below zero: INT8 gives -2^7 = -128, and every other type, reals
  // included, gives 0.
  return IsSigned(t) ? -std::ldexp(1.0L, Bits(t) - 1) : 0.0L;
}
long double MaxOf(int t) { return std::ldexp(1.0L, Digits(t)) - 1.0L; }

// The class of rule each pair follows, derived from the two types.
enum class Rule { kExact, kWrap, kSaturate, kRound, kNearest, kHalf, kThroughSingle };
// The names follow the enumerator order of Rule, because the cast turns each enumerator into its
// index.
const char* RuleName(Rule r) {
  static const char* const kNames[] = {"exact",   "wrap", "saturate",
                                       "round",   "nearest", "half", "through REAL32"};
  return kNames[static_cast<int>(r)];
}

// True when every value of type a is a value of type b.
bool Holds(int b, int a) {
  // A real holds another real only if it is at least as wide; no integer type holds a real.
  if (IsReal(a)) return IsReal(b) && Bytes(b) >= Bytes(a);
  // An integer fits a real when its value bits fit the significand: UINT16 (16) fits REAL32 (24),
  // while INT32 (31) does not fit REAL32 but does fit REAL64 (53).
  if (IsReal(b)) return Digits(a) <= Digits(b);
  // Integers into integers compare ranges: INT8 into INT16 holds, but INT8 into UINT16 does not,
  // since -1 is below 0.
  return MinOf(b) <= MinOf(a) && MaxOf(b) >= MaxOf(a);
}

// The tests run in order and the first match wins, so REAL16 pairs and real-to-integer pairs are
// settled before the range test.
Rule RuleOf(int dst, int src) {
  // Half precision meets single precision directly; any other partner of REAL16 goes through
  // REAL32.
  if ((dst == TYP_REAL16) != (src == TYP_REAL16))
    return (dst == TYP_REAL32 || src == TYP_REAL32) ? Rule::kHalf : Rule::kThroughSingle;
  if (IsReal(src) && !IsReal(dst)) return Rule::kRound;
  if (Holds(dst, src)) return Rule::kExact;
  // An integer or a wider real going into a real that cannot hold it rounds to nearest, for
  // example INT32 or REAL64 into REAL32.
  if (IsReal(dst)) return Rule::kNearest;
  // Only a narrower signed source going into a wider unsigned destination wraps: INT8 -1 into
  // UINT16 keeps the pattern as 65535.
  if (IsSigned(src) && !IsSigned(dst) && Bytes(src) < Bytes(dst)) return Rule::kWrap;
  // The remaining integer pairs clamp to the destination's range; for example, INT16 -5 into
  // UINT16 gives 0.
  return Rule::kSaturate;
}

// ---------------------------------------------------------------------------
// The reference: each rule class written from its definition, on the exact
// source value held in long double (64-bit significand: every element of
// every type is exact there).
// ---------------------------------------------------------------------------

uint64_t Mask(int t) { return Bytes(t) == 8 ? ~uint64_t{0} : (uint64_t{1} << Bits(t)) - 1; }

long double IntValue(int t, uint64_t raw) {
  if (!IsSigned(t)) return static_cast<long double>(raw);
  // Shifting left puts the type's sign bit at bit 63, and the arithmetic right shift copies it
  // back down, so INT8 raw 0xFF becomes -1.
  const int shift = 64 - Bits(t);
  return static_cast<long double>(static_cast<int64_t>(raw << shift) >> shift);
}

uint64_t IntRaw(int t, long double v) {  // v is an integer inside t's range
  // Negative values go through int64 to get their two's-complement pattern, then the mask keeps
  // the type's width, so -1 as INT8 gives 0xFF.
  const uint64_t bits = v < 0 ? static_cast<uint64_t>(static_cast<int64_t>(v))
                              : static_cast<uint64_t>(v);
  return bits & Mask(t);
}

// A real element as long double (REAL16 read by the format's definition).
long double RealValue(int t, uint64_t raw) {
  // Half words are widened by the test's own half reference and then read as float, where every
  // half value is exact.
  if (t == TYP_REAL16) return BitsFloat(RefHalfToFloatBits(static_cast<uint16_t>(raw)));
  if (t == TYP_REAL32) return BitsFloat(static_cast<uint32_t>(raw));
  return BitsDouble(raw);
}

uint64_t NanResult(int dst, int src) {
  // NaN into INT32 depends on the source: 0x7FFFFFFF from REAL32 (and from REAL16, which goes
  // through REAL32), and 0x80000000 from REAL64. INT64 gets its maximum, and the other integer
  // types get 0.
  if (dst == TYP_INT32) return src == TYP_REAL32 ? 0x7FFFFFFFu : 0x80000000u;
  if (dst == TYP_INT64) return 0x7FFFFFFFFFFFFFFFu;
  return 0;
}

uint64_t RefConvert(int dst, int src, uint64_t raw) {
  switch (RuleOf(dst, src)) {
    case Rule::kHalf:
      return dst == TYP_REAL32 ? RefHalfToFloatBits(static_cast<uint16_t>(raw))
                               : RefFloatToHalf(BitsFloat(static_cast<uint32_t>(raw)));
    case Rule::kThroughSingle:
      // A half source is widened to REAL32 and then follows REAL32's own rule to the destination.
      // Any other source is first converted to REAL32 by its own rule, and the float is then
      // narrowed to half, so two roundings can apply.
      if (src == TYP_REAL16) return RefConvert(dst, TYP_REAL32, RefHalfToFloatBits(static_cast<uint16_t>(raw)));
      return RefFloatToHalf(BitsFloat(static_cast<uint32_t>(RefConvert(TYP_REAL32, src, raw))));
    case Rule::kWrap:
      // Sign-extends to 64 bits and masks to the destination, so INT16 -32768 into UINT32 gives
      // 4294967296 - 32768.
      return static_cast<uint64_t>(static_cast<int64_t>(IntValue(src, raw))) & Mask(dst);
    case Rule::kExact:
    case Rule::kSaturate:
    case Rule::kNearest:
      // These three rules share the value-based code after the switch.
      break;
    case Rule::kRound: {
      const long double v = RealValue(src, raw);
      if (std::isnan(v)) return NanResult(dst, src);
      // Plus or minus one half in the source's own precision, then truncated
      // and saturated.
      long double t;
      // The half is added in float or double arithmetic, not long double, so its rounding counts:
      // one float step below 0.5f, plus 0.5f, rounds to 1.0f and gives 1, as the named INT16 case
      // expects.
      if (src == TYP_REAL32) {
        const float f = static_cast<float>(v);
        // Negative non-zero values subtract the half, so ties round away from zero (-0.5 gives
        // -1); -0.0 takes the positive branch and gives 0.
        t = std::signbit(f) && f != 0 ? f - 0.5f : f + 0.5f;
      } else {
        const double d = static_cast<double>(v);
        t = std::signbit(d) && d != 0 ? d - 0.5 : d + 0.5;
      }
      // Clamping comes after the half is added, so 254.5 reaches 255 in UINT8, and infinities
      // clamp to either bound.
      if (t > MaxOf(dst)) return IntRaw(dst, MaxOf(dst));
      if (t < MinOf(dst)) return IntRaw(dst, MinOf(dst));
      return IntRaw(dst, std::trunc(t));
    }
  }
  // Exact, saturating and nearest pairs all start from the source's exact value.
  const long double v = IsReal(src) ? RealValue(src, raw) : IntValue(src, raw);
  // One rounding from the exact value to double.
  if (dst == TYP_REAL64) return DoubleBits(static_cast<double>(v));
  if (dst == TYP_REAL32) {
    // 64-bit integers reach single precision through double precision.
    if (!IsReal(src) && Bytes(src) == 8) return FloatBits(static_cast<float>(static_cast<double>(v)));
    return FloatBits(static_cast<float>(v));
  }
  // Reached by exact and saturating pairs with an integer destination; exact pairs never pass the
  // bounds.
  if (v > MaxOf(dst)) return IntRaw(dst, MaxOf(dst));
  if (v < MinOf(dst)) return IntRaw(dst, MinOf(dst));
  return IntRaw(dst, v);
}

// ---------------------------------------------------------------------------
// Source values that sit on the edges of every rule.
// ---------------------------------------------------------------------------

std::vector<uint64_t> EdgeValues(int src) {
  std::vector<uint64_t> out;
  if (src == TYP_REAL16) {
    // Covers all 65536 half words, NaNs and infinities included, so every REAL16 source value is
    // tested.
    for (uint32_t h = 0; h < 65536; ++h) out.push_back(h);  // every word
    return out;
  }
  if (!IsReal(src)) {
    std::vector<long double> v = {0, 1, -1, 2, -2, MinOf(src), MaxOf(src), MinOf(src) + 1,
                                  MaxOf(src) - 1};
    // Each integer destination's bounds ±1 are where saturation starts or stops.
    for (int t : kTypes) {  // every destination's bounds and their neighbours
      if (IsReal(t)) continue;
      for (long double b : {MinOf(t), MaxOf(t)})
        for (long double d : {-1.0L, 0.0L, 1.0L}) v.push_back(b + d);
    }
    // Beyond 2^11, 2^24 and 2^53, integers stop being exact in half, single and double precision.
    // The odd offsets fall between representable neighbours, and 2^60 + 2^36 + 1 is the value that
    // rounds differently through double.
    for (int e : {11, 24, 53, 60}) {  // where real destinations start to round
      const long double p = std::ldexp(1.0L, e);
      for (long double d : {1.0L, 3.0L, 0x1p36L + 1.0L, 129.0L})
        for (long double s : {1.0L, -1.0L}) v.push_back(s * (p + d));
    }
    // Values outside the source's range are dropped before being stored as raw bits.
    for (long double x : v)
      if (x >= MinOf(src) && x <= MaxOf(src)) out.push_back(IntRaw(src, x));
    return out;
  }
  // Real sources get halves and near-halves for rounding, the edges of single precision's integer
  // grid, values near half precision's largest finite value, and values just past each integer
  // type's range.
  std::vector<double> v = {0.0, 0.49, 0.5, 1.5, 2.5, 2.49, 0.7, 0.3, 254.49, 254.5, 1e30,
                           0x1p23 + 1, 0x1p23 + 2, 0x1p24 + 2, 0x1p52 + 1,
                           0.5 - 0x1p-25, 0.5 - 0x1p-54, 0x1p-149, 1e-50, 0.1, 65504, 65520,
                           65535.99, 0x1p31 - 128, 0x1p32 - 256, 0x1p63 - 0x1p39, 0x1p63 - 0x1p10,
                           0x1p64 - 0x1p40, 0x1p64 - 0x1p11, 1e19, 1.9e19, 1e300,
                           std::numeric_limits<double>::infinity()};
  for (int t : kTypes) {
    if (IsReal(t)) continue;
    // Each integer bound is offset by up to one in tenths and halves, where rounding and clamping
    // meet.
    for (long double b : {MinOf(t), MaxOf(t)})
      for (double d : {-1.0, -0.6, -0.5, -0.4, 0.0, 0.4, 0.5, 0.6, 1.0})
        v.push_back(static_cast<double>(b) + d);
  }
  for (double x : v) {
    for (double s : {1.0, -1.0}) {
      // REAL32 sources narrow each value to float first, so some planned edges land on their
      // nearest float.
      if (src == TYP_REAL32) out.push_back(FloatBits(static_cast<float>(s * x)));
      else out.push_back(DoubleBits(s * x));
    }
  }
  if (src == TYP_REAL32) {
    // Adds NaNs of both signs, quiet and signalling, and the largest float below 0.5, which rounds
    // up only because of the float addition.
    for (uint32_t nan : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFC00001u}) out.push_back(nan);
    out.push_back(FloatBits(std::nextafter(0.5f, 0.0f)));
  } else {
    for (uint64_t nan : {0x7FF8000000000000u, 0xFFF8000000000000u, 0x7FF0000000000001u})
      out.push_back(nan);
  }
  return out;
}

// A padded multi-row, multi-channel source holding the values (the rest of
// the image keeps random elements).
TestImage SourceWith(int src, const std::vector<uint64_t>& values, uint32_t seed) {
  // Seven pixels of three channels give 21 values per row.
  const int channels = 3, width = 7;
  const int per_row = width * channels;
  // The height rounds up and adds one row of untouched random elements; for example, 50 values
  // fill rows 0 to 2 of 4.
  const int height = static_cast<int>((values.size() + per_row - 1) / per_row) + 1;
  TestImage img = TestImage::Random(src, width, height, channels, /*pad=*/5, seed);
  for (size_t i = 0; i < values.size(); ++i) {
    // Value i goes to row i / 21, and its place k in the row splits into pixel k / 3 and channel k
    // % 3, so i = 25 lands at pixel 1, channel 1 of row 1.
    const int k = static_cast<int>(i % per_row), y = static_cast<int>(i / per_row);
    img.SetRaw(k / channels, y, k % channels, values[i]);
  }
  return img;
}

::testing::AssertionResult MatchesReference(const TestImage& dst, const TestImage& src) {
  // Walks every source element, planted or random, and stops at the first one whose destination
  // bits differ from RefConvert's, reporting its place and the three bit patterns.
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x)
      for (int c = 0; c < src.channels(); ++c) {
        const uint64_t in = src.Raw(x, y, c);
        const uint64_t want = RefConvert(dst.type(), src.type(), in);
        const uint64_t got = dst.Raw(x, y, c);
        if (got != want)
          return ::testing::AssertionFailure()
                 << "at (" << x << "," << y << "," << c << ") source bits 0x" << std::hex << in
                 << " gave 0x" << got << ", expected 0x" << want;
      }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------

TEST(ConvertImageType, EveryPairFollowsTheRuleOfItsClass) {
  // Each source image is built once and converted into each of the other ten types.
  for (int src : kTypes) {
    const std::vector<uint64_t> values = EdgeValues(src);
    const TestImage in = SourceWith(src, values, 11);
    for (int dst : kTypes) {
      if (dst == src) continue;
      SCOPED_TRACE(std::string(TypeName(dst)) + " from " + TypeName(src) + " (" +
                   RuleName(RuleOf(dst, src)) + ")");
      // With a randomly filled destination, an element left unwritten would almost surely differ
      // from the reference.
      TestImage out = TestImage::Random(dst, in.width(), in.height(), in.channels(), 3);
      ASSERT_RAX_OK(ConvertImageType(&out.img, &in.img));
      EXPECT_TRUE(MatchesReference(out, in));
      EXPECT_TRUE(out.PaddingUntouched());
    }
  }
}

// Values the rules name, checked without the reference (they also hold the
// reference to account).
TEST(ConvertImageType, NamedValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const float finf = std::numeric_limits<float>::infinity();
  const uint64_t kNanF = 0x7FC00000u, kNanD = 0x7FF8000000000000u;
  auto f = [](float x) -> uint64_t { return FloatBits(x); };
  auto d = [](double x) -> uint64_t { return DoubleBits(x); };
  auto i = [](int64_t x) -> uint64_t { return static_cast<uint64_t>(x); };
  struct Case {
    int dst, src;
    uint64_t in;   // source bits (sign-extended integers are masked below)
    uint64_t out;  // destination bits, likewise
  };
  const Case kCases[] = {
      // wrap: narrower signed into wider unsigned keeps the pattern
      {TYP_UINT16, TYP_INT8, i(-1), 65535},
      {TYP_UINT16, TYP_INT8, i(-128), 65408},
      {TYP_INT16, TYP_INT8, i(-1), i(-1)},
      {TYP_UINT32, TYP_INT8, i(-1), 4294967295u},
      {TYP_UINT32, TYP_INT16, i(-32768), 4294967296u - 32768},
      {TYP_UINT64, TYP_INT32, i(-2147483648LL), i(-2147483648LL)},
      // saturation compares in the source's own width
      {TYP_UINT16, TYP_INT16, i(-5), 0},
      {TYP_UINT32, TYP_INT32, i(-5), 0},
      {TYP_UINT8, TYP_INT64, (1ull << 32) + 5, 255},
      {TYP_UINT8, TYP_INT64, i(-(1ll << 32) + 255), 0},
      {TYP_INT8, TYP_UINT32, 4294967295u, 127},
      {TYP_INT32, TYP_UINT64, 1ull << 63, 2147483647},
      {TYP_INT64, TYP_UINT64, ~0ull, 0x7FFFFFFFFFFFFFFFull},
      {TYP_UINT64, TYP_INT64, i(-1), 0},
      // real into 8 bits: clamp, then round, in single precision
      {TYP_UINT8, TYP_REAL32, f(-0.7f), 0},
      {TYP_UINT8, TYP_REAL32, f(0.49f), 0},
      {TYP_UINT8, TYP_REAL32, f(0.5f), 1},
      {TYP_UINT8, TYP_REAL32, f(254.5f), 255},
      {TYP_UINT8, TYP_REAL32, f(-finf), 0},
      {TYP_UINT8, TYP_REAL32, kNanF, 0},
      {TYP_UINT8, TYP_REAL64, kNanD, 0},
      {TYP_INT8, TYP_REAL64, d(-0.5), i(-1)},
      {TYP_INT8, TYP_REAL64, d(-0.4), 0},
      {TYP_INT8, TYP_REAL64, d(-128.4), i(-128)},
      {TYP_INT8, TYP_REAL64, kNanD, 0},
      // 16 and 32 bits
      {TYP_INT16, TYP_REAL32, f(std::nextafter(0.5f, 0.0f)), 1},
      {TYP_INT16, TYP_REAL64, d(32767.5), 32767},
      {TYP_UINT16, TYP_REAL64, d(65535.4), 65535},
      {TYP_INT32, TYP_REAL32, f(2147483520.0f), 2147483520},
      {TYP_INT32, TYP_REAL32, f(2147483648.0f), 2147483647},
      {TYP_INT32, TYP_REAL32, kNanF, 2147483647},
      {TYP_INT32, TYP_REAL64, kNanD, 0x80000000u},
      {TYP_INT32, TYP_REAL64, d(2147483646.6), 2147483647},
      {TYP_INT32, TYP_REAL64, d(-inf), 0x80000000u},
      {TYP_UINT32, TYP_REAL32, f(4294967040.0f), 4294967040u},
      {TYP_UINT32, TYP_REAL64, d(4294967294.6), 4294967295u},
      // 64 bits
      {TYP_INT64, TYP_REAL32, f(0x1p23f + 1), (1u << 23) + 2},
      {TYP_INT64, TYP_REAL32, f(0x1p63f - 0x1p39f), (1ull << 63) - (1ull << 39)},
      {TYP_INT64, TYP_REAL64, d(0.5 - 0x1p-54), 1},
      {TYP_INT64, TYP_REAL64, kNanD, 0x7FFFFFFFFFFFFFFFull},
      {TYP_INT64, TYP_REAL64, d(-1e19), 1ull << 63},
      {TYP_UINT64, TYP_REAL32, f(0x1p64f - 0x1p40f), ~0ull - ((1ull << 40) - 1)},
      {TYP_UINT64, TYP_REAL64, d(1.9e19), ~0ull},
      // into real types
      {TYP_REAL32, TYP_UINT32, (1u << 24) + 3, f(0x1p24f + 4)},
      {TYP_REAL32, TYP_UINT32, (1u << 31) + 129, f(0x1p31f + 256)},
      {TYP_REAL32, TYP_INT64, (1ull << 60) + (1ull << 36) + 1, f(0x1p60f)},
      {TYP_REAL32, TYP_UINT64, ~0ull, f(0x1p64f)},
      {TYP_REAL32, TYP_REAL64, d(-1e-50), f(-0.0f)},
      {TYP_REAL32, TYP_REAL64, d(1e300), f(finf)},
      {TYP_REAL64, TYP_INT64, (1ull << 53) + 1, d(0x1p53)},
      {TYP_REAL64, TYP_INT64, (1ull << 63) - 1, d(0x1p63)},
      {TYP_REAL64, TYP_UINT32, 4294967295u, d(4294967295.0)},
      {TYP_REAL64, TYP_REAL32, 1u, d(0x1p-149)},
      // half precision with other types goes through single precision
      {TYP_REAL16, TYP_REAL64, d(65535.99), 0x7BFF},
      {TYP_REAL16, TYP_INT32, 65536, 0x7C00},
      {TYP_REAL16, TYP_INT8, i(-2), 0xC000},
      {TYP_UINT8, TYP_REAL16, 0x4100, 3},  // 2.5
      {TYP_INT32, TYP_REAL16, 0x7E00, 2147483647},  // NaN as in single precision
      {TYP_REAL64, TYP_REAL16, 0x0001, d(0x1p-24)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(TypeName(c.dst)) + " from " + TypeName(c.src));
    TestImage in = TestImage::Random(c.src, 1, 1, 1);
    TestImage out = TestImage::Random(c.dst, 1, 1, 1, 2);
    // Inputs and expectations are masked to their types' widths, so a sign-extended i(-1) becomes
    // 0xFF for INT8 and 0xFFFF for INT16.
    in.SetRaw(0, 0, 0, c.in & Mask(c.src));
    ASSERT_RAX_OK(ConvertImageType(&out.img, &in.img));
    EXPECT_EQ(out.Raw(0, 0), c.out & Mask(c.dst)) << std::hex << "source bits 0x" << c.in;
    EXPECT_EQ(RefConvert(c.dst, c.src, c.in & Mask(c.src)), c.out & Mask(c.dst));
  }
}

// A NaN gives the same byte wherever it falls: inside a group of the vector
// path or in the element-wise rest of the row.
TEST(ConvertImageType, NanIntoBytesIsZeroAtEveryPosition) {
  for (int width : {1, 3, 4, 5, 16, 19, 37}) {
    SCOPED_TRACE(width);
    TestImage in = TestImage::Random(TYP_REAL32, width, 2, 1);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < width; ++x) in.SetRaw(x, y, 0, (x + y) % 2 ? 0x7FC00000u : 0xFFC00001u);
    // Filled with 0x5A so that a zero can only come from the conversion.
    TestImage out = TestImage::Filled(TYP_UINT8, width, 2, 1, 0, 0x5A);
    ASSERT_RAX_OK(ConvertImageType(&out.img, &in.img));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < width; ++x) EXPECT_EQ(out.Raw(x, y), 0u) << x << "," << y;
  }
}

TEST(ConvertImageType, RoundTripsThroughEveryTypeThatHoldsTheValues) {
  int pairs = 0;
  for (int a : kTypes) {
    // Finite values only: a signalling NaN comes back quiet.
    TestImage orig = TestImage::Random(a, 9, 5, 2, 3, 5);
    if (a == TYP_REAL16) {
      std::vector<uint64_t> all;
      for (uint32_t h = 0; h < 65536; ++h)
        if ((h & 0x7C00u) != 0x7C00u || (h & 0x3FFu) == 0 || (h & 0x200u)) all.push_back(h);
      orig = SourceWith(a, all, 5);
    }
    for (int b : kTypes) {
      // Only types that hold every value of a are used, so converting there and back must give the
      // original bits.
      if (b == a || !Holds(b, a)) continue;
      SCOPED_TRACE(std::string(TypeName(a)) + " -> " + TypeName(b) + " -> " + TypeName(a));
      ++pairs;
      TestImage mid = TestImage::Random(b, orig.width(), orig.height(), orig.channels(), 1);
      TestImage back = TestImage::Like(orig, 2);
      ASSERT_RAX_OK(ConvertImageType(&mid.img, &orig.img));
      ASSERT_RAX_OK(ConvertImageType(&back.img, &mid.img));
      EXPECT_TRUE(zv_test::SamePixels(back, orig));
    }
  }
  EXPECT_EQ(pairs, 33);  // guards the Holds() relation itself
}

// ---------------------------------------------------------------------------
// Layout: strides, views, bottom-up images.
// ---------------------------------------------------------------------------

TEST(ConvertImageType, ViewsAndBottomUpImagesConvertRowForRow) {
  const int kPairs[][2] = {{TYP_REAL32, TYP_UINT8}, {TYP_UINT8, TYP_REAL32},
                           {TYP_UINT16, TYP_UINT8}, {TYP_UINT8, TYP_UINT16},
                           {TYP_REAL32, TYP_UINT32}, {TYP_INT16, TYP_REAL64},
                           {TYP_REAL16, TYP_REAL32}, {TYP_UINT64, TYP_INT8}};
  for (const auto& p : kPairs) {
    const int dst = p[0], src = p[1];
    SCOPED_TRACE(std::string(TypeName(dst)) + " from " + TypeName(src));
    const TestImage big = TestImage::Random(src, 23, 9, 2, 3, 17);
    // Uses the whole image, an inner rectangle, the rows reversed, a single row and a reversed
    // inner rectangle, so source rows are read at different offsets and in both orders.
    const TestImage views[] = {big, big.View(1, 2, 19, 5), big.Flipped(),
                               big.View(3, 0, 13, 1), big.View(2, 1, 17, 7).Flipped()};
    for (const TestImage& in : views) {
      for (bool flip_dst : {false, true}) {
        TestImage out = TestImage::Random(dst, in.width(), in.height(), in.channels(), 7);
        // On half the runs the destination rows are reversed as well.
        TestImage target = flip_dst ? out.Flipped() : out;
        ASSERT_RAX_OK(ConvertImageType(&target.img, &in.img));
        EXPECT_TRUE(MatchesReference(target, in)) << zv_test::Describe(in.img) << " -> "
                                                  << zv_test::Describe(target.img);
        EXPECT_TRUE(out.PaddingUntouched());
      }
    }
  }
}

TEST(ConvertImageType, RowsWithGapsAreNotReadAsOneRun) {
  // Four INT8 elements per row, 16 bytes apart, into a gap-free REAL32 image
  // whose stride (16) equals the source's.
  std::vector<int8_t> src_bytes(16 * 3, 99);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src_bytes[16 * y + x] = static_cast<int8_t>(10 * y - x);
  RaxImg src{}, dst{};
  std::vector<float> dst_elems(12, -1.0f);
  // Source stride 16 leaves 12 gap bytes after each 4-byte row, and the destination's 4 floats
  // take 16 bytes, the same stride. Only row-by-row reading keeps the 99s out: read as one run of
  // 12 bytes, row 1 would receive gap bytes.
  ASSERT_RAX_OK(WrapAlignedBufferWithRaxImage(&src, src_bytes.data(), 4, 3, 1, TYP_INT8, 16));
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&dst, dst_elems.data(), 4, 3, 1, TYP_REAL32));
  ASSERT_RAX_OK(ConvertImageType(&dst, &src));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst_elems[4 * y + x], static_cast<float>(10 * y - x));
}

TEST(ConvertImageType, SingleRowWithAnyStride) {
  TestImage in = TestImage::Random(TYP_INT32, 29, 1, 1, 0, 3);
  // With one row the stride never steps, so 0, 1, -7 and 1000 must all convert like the original.
  for (int32_t stride : {0, 1, -7, 1000}) {
    RaxImg odd = in.img;
    odd.stride = stride;
    TestImage out = TestImage::Random(TYP_REAL32, 29, 1, 1, 4);
    ASSERT_RAX_OK(ConvertImageType(&out.img, &odd));
    EXPECT_TRUE(MatchesReference(out, in));
  }
}

// ---------------------------------------------------------------------------
// Checks: order, statuses, and nothing written on failure.
// ---------------------------------------------------------------------------

TEST(ConvertImageType, RefusesBadArgumentsWithoutWriting) {
  const TestImage u8 = TestImage::Random(TYP_UINT8, 6, 4, 2, 2);
  const TestImage f32 = TestImage::Random(TYP_REAL32, 6, 4, 2, 2);
  RaxImg bit = TestImage::Random(TYP_UINT1, 12, 4, 1).img;
  RaxImg real8 = f32.img;  // format real with one-byte depth is no type
  real8.depth = 1;
  RaxImg no_pixels = f32.img;
  no_pixels.pScan0 = nullptr;
  RaxImg short_stride = f32.img;
  // 8 bytes is below the 6 pixels × 2 channels × 4 bytes = 48 bytes of one REAL32 row.
  short_stride.stride = 8;
  RaxImg negative_width = f32.img;
  negative_width.width = -6;
  auto resized = [&](int w, int h, int c) {
    RaxImg r = f32.img;
    r.width = w;
    r.height = h;
    r.channels = c;
    return r;
  };
  // Each differs from the 6×4×2 source in one dimension.
  RaxImg narrower = resized(5, 4, 2), shorter = resized(6, 3, 2), fewer = resized(6, 4, 1);
  RaxImg space1 = u8.img, space1_f = f32.img, space2_f = f32.img;
  space1.memorySpace = 1;
  space1_f.memorySpace = 1;
  space2_f.memorySpace = 2;

  struct Case {
    const char* name;
    RaxImg* dst;
    const RaxImg* src;
    RaxErr status;
  };
  // As a struct copy, dst_copy holds f32's pixel pointer, so any write through it would change f32
  // and fail the checks after each case.
  RaxImg dst_copy = f32.img;
  // The cases fix the order of checks. The destination is checked before the source, so a 1-bit
  // destination reports NOT_IMPLEMENTED even with a null source. Types are checked before pixels
  // and sizes. A shared non-zero address space is refused as NOT_IMPLEMENTED rather than BAD_ARGS.
  const Case kCases[] = {
      {"null destination", nullptr, &u8.img, BAD_ARGS},
      {"null destination and source", nullptr, nullptr, BAD_ARGS},
      {"destination of no type", &real8, &u8.img, BAD_ARGS},
      {"1-bit destination, null source", &bit, nullptr, NOT_IMPLEMENTED},
      {"1-bit destination", &bit, &u8.img, NOT_IMPLEMENTED},
      {"null source", &dst_copy, nullptr, BAD_ARGS},
      {"source of no type", &dst_copy, &real8, BAD_ARGS},
      {"1-bit source", &dst_copy, &bit, NOT_IMPLEMENTED},
      {"destination without pixels", &no_pixels, &u8.img, BAD_ARGS},
      {"destination stride below its row", &short_stride, &u8.img, BAD_ARGS},
      {"negative width", &negative_width, &u8.img, BAD_ARGS},
      {"source without pixels", &dst_copy, &no_pixels, BAD_ARGS},
      {"other width", &narrower, &u8.img, BAD_ARGS},
      {"other height", &shorter, &u8.img, BAD_ARGS},
      {"other channels", &fewer, &u8.img, BAD_ARGS},
      {"other address space", &space2_f, &space1, BAD_ARGS},
      {"address space only on one side", &dst_copy, &space1, BAD_ARGS},
      {"same non-zero address space", &space1_f, &space1, NOT_IMPLEMENTED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh copy of f32's pixels before each call is the baseline for proving that the call
    // wrote nothing.
    const TestImage before = TestImage::CopyOf(f32.img);
    EXPECT_THAT(ConvertImageType(c.dst, c.src), IsStatus(c.status));
    EXPECT_TRUE(zv_test::SamePixels(f32, before));
    EXPECT_TRUE(f32.PaddingUntouched());
  }
}

TEST(ConvertImageType, EmptyPairs) {
  for (int src : kTypes) {
    for (int dst : kTypes) {
      // Zero width, zero height and zero channels in turn.
      const int kSizes[][3] = {{0, 5, 1}, {5, 0, 1}, {5, 5, 0}};
      for (const auto& size : kSizes) {
        RaxImg d{}, s{};
        ASSERT_RAX_OK(NewRaxImagePrototype(&d, size[0], size[1], size[2], dst, 0, AO_EMPTY));
        ASSERT_RAX_OK(NewRaxImagePrototype(&s, size[0], size[1], size[2], src, 0, AO_EMPTY));
        // Empty pairs succeed only when the types are equal; every differing pair expects
        // INTERNAL_ERROR.
        EXPECT_THAT(ConvertImageType(&d, &s), IsStatus(src == dst ? NO_ERRORS : INTERNAL_ERROR))
            << TypeName(dst) << " from " << TypeName(src);
      }
    }
  }
}

TEST(ConvertImageType, EqualTypesAreCopied) {
  for (int t : kTypes) {
    SCOPED_TRACE(TypeName(t));
    // Each side has different padding and a different seed, so a match means the elements were
    // copied.
    const TestImage in = TestImage::Random(t, 11, 4, 3, 5, 21);
    TestImage out = TestImage::Random(t, 11, 4, 3, 2, 22);
    ASSERT_RAX_OK(ConvertImageType(&out.img, &in.img));
    EXPECT_TRUE(zv_test::SamePixels(out, in));
    EXPECT_TRUE(out.PaddingUntouched());
  }
  // Bits that no conversion would keep (a signalling NaN) come through a copy.
  TestImage nan = TestImage::Random(TYP_REAL32, 2, 1, 1);
  nan.SetRaw(0, 0, 0, 0x7F800001u);
  TestImage out = TestImage::Random(TYP_REAL32, 2, 1, 1);
  ASSERT_RAX_OK(ConvertImageType(&out.img, &nan.img));
  EXPECT_EQ(out.Raw(0, 0), 0x7F800001u);
  // In place: the same pixels.
  TestImage same = TestImage::Random(TYP_INT16, 5, 3, 1, 2);
  const TestImage before = TestImage::CopyOf(same.img);
  // Source and destination are the same image, and the pixels must stay as they were.
  EXPECT_RAX_OK(ConvertImageType(&same.img, &same.img));
  EXPECT_TRUE(zv_test::SamePixels(same, before));
}

}  // namespace
