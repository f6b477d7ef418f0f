/*
 * Tests LinTransformImage, which writes src * scale + shift into dst using the destination's
 * rounding and limits, over every pair of ten element types. Expected gives the raw bits each
 * element must hold. The source is read into single precision (double for REAL64 destinations),
 * the product and the sum are rounded separately, and then the result is rounded half away from
 * zero, saturated, or set to a fixed value for NaN. For 8-bit unsigned destinations fed by UINT8
 * or REAL32 sources, the first multiple of four elements in each row follows a four-wide rule
 * instead. Value tables, vector rows against scalar twins, in-place calls and refusals that leave
 * the destination untouched complete the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "image/pixel/detail/lin_kernels.h"
#include "image/pixel/lin_transform_kernels.h"
#include "image/pixel/pixel.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// These are the ten element types the transform accepts on both sides; REAL16 and UINT1 are
// refused, as Refusals shows.
const int kLinTypes[] = {TYP_INT8,   TYP_UINT8,  TYP_INT16,  TYP_UINT16, TYP_INT32,
                         TYP_UINT32, TYP_REAL32, TYP_REAL64, TYP_INT64,  TYP_UINT64};

const float kInf = std::numeric_limits<float>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Float results are compared as raw bits widened to 64 bits, the same way as integer elements, so
// -0.0 and 0.0 count as different.
uint64_t F32(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
uint64_t F64(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
// Reads the float from the low 32 bits of a raw element.
float AsF32(uint64_t r) {
  const uint32_t b = static_cast<uint32_t>(r);
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
double AsF64(uint64_t r) {
  double d;
  std::memcpy(&d, &r, 8);
  return d;
}
// Gives the two's-complement bits of a signed value; for example, I(-3) has every bit set except
// bit 1.
uint64_t I(int64_t v) { return static_cast<uint64_t>(v); }
// Keeps only the element's bytes, so I(-3) for an INT8 element becomes 0xFD. 8-byte elements are
// returned whole, because shifting 1 by 64 bits is undefined.
uint64_t Mask(int type, uint64_t v) {
  const int size = GetRaxTypeElementSize(type);
  return size == 8 ? v : v & ((uint64_t{1} << (8 * size)) - 1);
}

// ---------------------------------------------------------------------------
// Reference, written from the element rules: the source read into single
// (or, for TYP_REAL64 destinations, double) precision, product and sum
// rounded separately, then the destination family's rounding and limits.
// ---------------------------------------------------------------------------

float RefSingle(int t, uint64_t r) {
  switch (t) {
    case TYP_INT8:
      return static_cast<int8_t>(r);
    case TYP_UINT8:
      return static_cast<uint8_t>(r);
    case TYP_INT16:
      return static_cast<int16_t>(r);
    case TYP_UINT16:
      return static_cast<uint16_t>(r);
    case TYP_INT32:
      return static_cast<float>(static_cast<int32_t>(r));
    case TYP_UINT32:
      return static_cast<float>(static_cast<double>(static_cast<uint32_t>(r)));
    case TYP_REAL32:
      return AsF32(r);
    case TYP_REAL64:
      return static_cast<float>(AsF64(r));
    case TYP_INT64:
      return static_cast<float>(static_cast<double>(static_cast<int64_t>(r)));
    case TYP_UINT64:
      return static_cast<float>(static_cast<double>(r));
  }
  // This is reached only for a type outside the ten listed above.
  ADD_FAILURE() << "type " << t;
  return 0;
}

// Used only for REAL64 destinations. Every type converts exactly except the 64-bit integers, which
// round once.
double RefDouble(int t, uint64_t r) {
  switch (t) {
    case TYP_INT8:
      return static_cast<int8_t>(r);
    case TYP_UINT8:
      return static_cast<uint8_t>(r);
    case TYP_INT16:
      return static_cast<int16_t>(r);
    case TYP_UINT16:
      return static_cast<uint16_t>(r);
    case TYP_INT32:
      return static_cast<int32_t>(r);
    case TYP_UINT32:
      return static_cast<uint32_t>(r);
    case TYP_REAL32:
      return AsF32(r);
    case TYP_REAL64:
      return AsF64(r);
    case TYP_INT64:
      return static_cast<double>(static_cast<int64_t>(r));
    case TYP_UINT64:
      return static_cast<double>(r);
  }
  ADD_FAILURE() << "type " << t;
  return 0;
}

// 8- and 16-bit rule: NaN falls to the upper bound.
int64_t RefSmall(float v, int lo, int hi) {
  // Rounds half away from zero by subtracting or adding 0.5 in single precision and truncating.
  // That addition can round by itself: 0.49999997f + 0.5f ties to 1.0f and gives 1, while
  // 0.49999994f + 0.5f is exact and gives 0. Values at or past a bound take the bound; for
  // example, -127.5 gives t = -128, which is not above -128, so the result is -128.
  if (v < 0) {
    const float t = v - 0.5f;
    return t > static_cast<float>(lo) ? static_cast<int64_t>(t) : lo;
  }
  const float t = v + 0.5f;
  return t < static_cast<float>(hi) ? static_cast<int64_t>(t) : hi;
}

// For 32- and 64-bit destinations, NaN gives the lowest value of a signed type, 0 for UINT32 and
// 2^63 for UINT64. The bounds are powers of two that single precision holds exactly, and any
// rounded value that reaches one saturates.
uint64_t RefInteger(int dt, float v) {
  const bool nan = std::isnan(v);
  switch (dt) {
    case TYP_INT8:
      return I(RefSmall(v, -128, 127));
    case TYP_UINT8:
      return I(RefSmall(v, 0, 255));
    case TYP_INT16:
      return I(RefSmall(v, -32768, 32767));
    case TYP_UINT16:
      return I(RefSmall(v, 0, 65535));
    case TYP_INT32: {
      if (nan) return I(INT32_MIN);
      if (v < 0) {
        const float w = v - 0.5f;
        return w > -2147483648.0f ? I(static_cast<int64_t>(w)) : I(INT32_MIN);
      }
      const float w = v + 0.5f;
      return w < 2147483648.0f ? I(static_cast<int64_t>(w)) : I(INT32_MAX);
    }
    case TYP_UINT32: {
      // NaN and every negative value give 0, so -0.5 gives 0 here, while INT32 gives -1.
      if (nan || v < 0) return 0;
      const float w = v + 0.5f;
      return w < 4294967296.0f ? static_cast<uint64_t>(w) : UINT32_MAX;
    }
    case TYP_INT64: {
      if (nan) return I(INT64_MIN);
      if (v < 0) {
        const float w = v - 0.5f;
        return w > -9223372036854775808.0f ? I(static_cast<int64_t>(w)) : I(INT64_MIN);
      }
      const float w = v + 0.5f;
      return w < 9223372036854775808.0f ? I(static_cast<int64_t>(w)) : I(INT64_MAX);
    }
    case TYP_UINT64: {
      if (nan) return uint64_t{1} << 63;
      if (v < 0) return 0;
      const float w = v + 0.5f;
      return w < 18446744073709551616.0f ? static_cast<uint64_t>(w) : UINT64_MAX;
    }
  }
  ADD_FAILURE() << "type " << dt;
  return 0;
}

// Raw bits of the destination element; `group` selects the four-wide rule
// of the 8-bit form (shift and half added at once, truncated, saturated).
uint64_t Expected(int dt, int st, uint64_t raw, double scale, double shift, bool group) {
  // REAL64 destinations use a double product and a double sum, with no further rounding.
  if (dt == TYP_REAL64) {
    const double p = RefDouble(st, raw) * scale;
    return F64(p + shift);
  }
  // Scale and shift are narrowed to single before use, so 0.49999999 becomes 0.5 and 1e39 becomes
  // infinity.
  const float s = static_cast<float>(scale), b = static_cast<float>(shift);
  const float p = RefSingle(st, raw) * s;
  // Four-wide rule: b + 0.5 is rounded once, added to the product and truncated. !(v < 255) sends
  // NaN and anything of 255 or more to 255, and negative values go to 0. Because the half joins
  // the shift before the product is added, the sum can round differently from the scalar path;
  // FourWideGroupsAndTailDifferAsSpecified shows such a case.
  if (group) {
    const float c = b + 0.5f;
    const float v = p + c;
    if (!(v < 255.0f)) return 255;
    if (v < 0.0f) return 0;
    return static_cast<uint64_t>(v);
  }
  // Scalar rule: the sum is rounded to single once, then either kept as REAL32 bits or rounded
  // into the integer type and trimmed to its size.
  const float v = p + b;
  if (dt == TYP_REAL32) return F32(v);
  return Mask(dt, RefInteger(dt, v));
}

// Only UINT8 destinations fed by UINT8 or REAL32 sources have the four-wide form.
bool HasGroupForm(int dt, int st) {
  return dt == TYP_UINT8 && (st == TYP_UINT8 || st == TYP_REAL32);
}

// Every element of dst against the reference on a copy of the source taken
// before the call.
::testing::AssertionResult MatchesReference(const TestImage& dst, const TestImage& srcBefore,
                                            double scale, double shift) {
  const int dt = dst.type(), st = srcBefore.type();
  // Elements are counted across the channels of one row, and the first n / 4 * 4 of them take the
  // four-wide rule. Width 7 with 2 channels gives n = 14, so 12 elements are grouped and 2 follow
  // the scalar rule. The count starts again on each row.
  const int n = dst.width() * dst.channels();
  const int grouped = HasGroupForm(dt, st) ? n / 4 * 4 : 0;
  for (int y = 0; y < dst.height(); ++y)
    for (int x = 0; x < dst.width(); ++x)
      for (int c = 0; c < dst.channels(); ++c) {
        const int k = x * dst.channels() + c;
        const uint64_t want = Expected(dt, st, srcBefore.Raw(x, y, c), scale, shift, k < grouped);
        const uint64_t got = dst.Raw(x, y, c);
        if (got != want)
          return ::testing::AssertionFailure()
                 << "type " << dt << " <- " << st << " at (" << x << "," << y << "," << c
                 << "): got 0x" << std::hex << got << " want 0x" << want << " source 0x"
                 << srcBefore.Raw(x, y, c);
      }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Every pair against the reference, on padded rows (odd strides, so rows are
// not aligned to their elements), upward-running destinations and rows that
// split into vector blocks, groups of four and a tail.
// ---------------------------------------------------------------------------

struct Shape {
  // The shapes give rows of 14, 37, 3 and 20 elements over 2 to 4 rows, so rows split into blocks,
  // groups of four and tails of different lengths.
  int w, h, ch;
};
const Shape kShapes[] = {{7, 3, 2}, {37, 2, 1}, {1, 4, 3}, {5, 2, 4}};
struct Params {
  double scale, shift;
};
// 1.0 / 255 and 0.37 are not exact in single, 1e39 is beyond the single range and acts as
// infinity, and 0.49999999 rounds to 0.5. 3.3e9 with -1e9 pushes most results past the integer
// limits.
const Params kParams[] = {{1, 0},        {1.0 / 255, 0}, {-1, 255}, {0.37, -12.6},
                          {3.3e9, -1e9}, {2.5e-5, 0.5},  {1e39, 0}, {0.5, 0.49999999}};

TEST(LinTransformImage, EveryPairMatchesReference) {
  uint32_t seed = 1;
  for (int dt : kLinTypes)
    for (int st : kLinTypes)
      for (const Shape& sh : kShapes)
        for (const Params& p : kParams) {
          SCOPED_TRACE(::testing::Message()
                       << "dst " << dt << " src " << st << " " << sh.w << "x" << sh.h << "x"
                       << sh.ch << " scale " << p.scale << " shift " << p.shift);
          // Both images have random contents, with 3 bytes of padding per source row and 5 per
          // destination row. The copy taken before the call lets the reference and the
          // untouched-source check read the original values.
          const TestImage src = TestImage::Random(st, sh.w, sh.h, sh.ch, /*pad=*/3, ++seed);
          TestImage dst = TestImage::Random(dt, sh.w, sh.h, sh.ch, /*pad=*/5, ++seed);
          const TestImage before = TestImage::CopyOf(src.img);
          ASSERT_RAX_OK(LinTransformImage(&dst.img, &src.img, p.scale, p.shift));
          EXPECT_TRUE(MatchesReference(dst, before, p.scale, p.shift));
          EXPECT_TRUE(dst.PaddingUntouched());
          EXPECT_TRUE(SamePixels(src, before));

          // Rows running upwards in the destination.
          TestImage flipped = TestImage::Random(dt, sh.w, sh.h, sh.ch, 2, ++seed).Flipped();
          // The second run writes into a flipped destination, checking that rows in that layout
          // are written in the right places.
          ASSERT_RAX_OK(LinTransformImage(&flipped.img, &src.img, p.scale, p.shift));
          EXPECT_TRUE(MatchesReference(flipped, before, p.scale, p.shift));
          EXPECT_TRUE(flipped.PaddingUntouched());
        }
}

// For one INT16 to UINT8 case, the entry point, the UINT8 destination dispatcher and the named
// UINT8_INT16 kernel must give the same bytes, and those bytes must also match the reference.
TEST(LinTransformImage, NamedKernelsAndDispatchersAgreeWithEntry) {
  const TestImage src = TestImage::Random(TYP_INT16, 9, 2, 1, 1, 3);
  TestImage viaEntry = TestImage::Random(TYP_UINT8, 9, 2, 1, 0, 4);
  TestImage viaDispatcher = TestImage::Like(viaEntry);
  TestImage viaKernel = TestImage::Like(viaEntry);
  ASSERT_RAX_OK(LinTransformImage(&viaEntry.img, &src.img, 0.01, 3));
  ASSERT_RAX_OK(LinTransformImage_UINT8(&viaDispatcher.img, &src.img, 0.01, 3));
  ASSERT_RAX_OK(LinTransformImage_UINT8_INT16(&viaKernel.img, &src.img, 0.01, 3));
  EXPECT_TRUE(SamePixels(viaEntry, viaDispatcher));
  EXPECT_TRUE(SamePixels(viaEntry, viaKernel));
  EXPECT_TRUE(MatchesReference(viaEntry, src, 0.01, 3));
}

// ---------------------------------------------------------------------------
// Values the rules single out, one table per destination family. Each case
// runs on a 1 x 1 image, so the four-wide pairs use the scalar rule too.
// ---------------------------------------------------------------------------

struct ValueCase {
  int dt, st;
  uint64_t src;
  double scale, shift;
  uint64_t want;
};

// Each case runs on a padded 1 x 1 image. The source raw value and the expected one are both
// trimmed to their element sizes, so I(-5) works for every signed type.
void RunValueCases(const ValueCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ValueCase& c = cases[i];
    SCOPED_TRACE(::testing::Message() << "case " << i << ": dst " << c.dt << " src " << c.st
                                      << " scale " << c.scale << " shift " << c.shift);
    TestImage src = TestImage::Random(c.st, 1, 1, 1, 1, 11);
    TestImage dst = TestImage::Random(c.dt, 1, 1, 1, 1, 12);
    src.SetRaw(0, 0, 0, Mask(c.st, c.src));
    ASSERT_RAX_OK(LinTransformImage(&dst.img, &src.img, c.scale, c.shift));
    EXPECT_EQ(dst.Raw(0, 0), Mask(c.dt, c.want)) << std::hex << "got 0x" << dst.Raw(0, 0);
    EXPECT_TRUE(dst.PaddingUntouched());
  }
}

const float kBelowHalf = 0.49999997f;  // largest single below 0.5

TEST(LinTransformImage, EightBitDestinations) {
  // Rounding is half away from zero: 5 * 0.5 gives 3, -5 * 0.5 gives -3, and UINT8 clamps negative
  // values to 0. -1 * 0 + 0 is -0.0 and gives 0. Inverting with -1 and 255 gives 55 for 200, and
  // INT8 saturates at 127. A UINT32 of 4294967295 is read as 2^32, so scale 2^-25 gives 128, which
  // INT8 caps at 127. NaN from the element, the shift, or 0 times infinity gives the upper bound.
  const ValueCase cases[] = {
      {TYP_INT8, TYP_INT8, I(5), 0.5, 0, I(3)},
      {TYP_INT8, TYP_INT8, I(-5), 0.5, 0, I(-3)},
      {TYP_INT8, TYP_INT8, I(-1), 0.5, 0, I(-1)},
      {TYP_UINT8, TYP_INT8, I(5), 0.5, 0, 3},
      {TYP_UINT8, TYP_INT8, I(-5), 0.5, 0, 0},
      {TYP_UINT8, TYP_INT8, I(-1), 0.5, 0, 0},
      {TYP_INT8, TYP_REAL32, F32(126.5f), 1, 0, 127},
      {TYP_INT8, TYP_REAL32, F32(-127.5f), 1, 0, I(-128)},
      {TYP_INT8, TYP_REAL32, F32(-127.4f), 1, 0, I(-127)},
      {TYP_UINT8, TYP_REAL32, F32(254.49f), 1, 0, 254},
      {TYP_UINT8, TYP_REAL32, F32(254.5f), 1, 0, 255},
      {TYP_INT8, TYP_REAL32, F32(200), 1, 0, 127},
      {TYP_UINT8, TYP_REAL32, F32(200), 1, 0, 200},
      {TYP_INT8, TYP_REAL32, F32(kBelowHalf), 1, 0, 1},
      {TYP_UINT8, TYP_REAL32, F32(kBelowHalf), 1, 0, 1},
      {TYP_INT8, TYP_REAL32, F32(-kBelowHalf), 1, 0, I(-1)},
      {TYP_UINT8, TYP_REAL32, F32(-kBelowHalf), 1, 0, 0},
      {TYP_UINT8, TYP_UINT8, 0, 1, 0.49999999, 1},  // the shift acts as 0.5
      {TYP_INT8, TYP_INT8, 0, -1, 0, 0},            // -0.0
      {TYP_INT8, TYP_INT16, I(-300), 0, 3.5, 4},
      {TYP_INT8, TYP_INT16, I(-300), 0, -3.5, I(-4)},
      {TYP_UINT8, TYP_INT16, I(-300), 0, -3.5, 0},
      {TYP_INT8, TYP_UINT8, 0, -1, 255, 127},
      {TYP_INT8, TYP_UINT8, 128, -1, 255, 127},
      {TYP_INT8, TYP_UINT8, 200, -1, 255, 55},
      {TYP_INT8, TYP_REAL32, F32(std::nanf("")), 1, 0, 127},
      {TYP_INT8, TYP_REAL32, F32(kInf), 1, 0, 127},
      {TYP_INT8, TYP_REAL32, F32(-kInf), 1, 0, I(-128)},
      {TYP_UINT8, TYP_REAL32, F32(std::nanf("")), 1, 0, 255},
      {TYP_UINT8, TYP_REAL32, F32(kInf), 1, 0, 255},
      {TYP_UINT8, TYP_REAL32, F32(-kInf), 1, 0, 0},
      {TYP_UINT8, TYP_REAL64, F64(kNaN), 1, 0, 255},
      {TYP_INT8, TYP_REAL64, F64(1e300), 1, 0, 127},
      {TYP_INT8, TYP_REAL64, F64(-1e300), 1, 0, I(-128)},
      {TYP_UINT8, TYP_REAL32, F32(kInf), 0, 0, 255},  // 0 x inf is NaN
      {TYP_UINT8, TYP_UINT16, 7, 1e39, 0, 255},
      {TYP_INT8, TYP_INT16, 0, 1e39, 0, 127},
      {TYP_INT8, TYP_INT16, I(-7), 1e39, 0, I(-128)},
      {TYP_UINT8, TYP_UINT32, 4294967295u, std::ldexp(1.0, -25), 0, 128},  // read as 2^32
      {TYP_INT8, TYP_UINT32, 4294967295u, std::ldexp(1.0, -25), 0, 127},
      {TYP_UINT8, TYP_INT32, I(-5), 1, kNaN, 255},
  };
  RunValueCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(LinTransformImage, SixteenBitDestinations) {
  // The 16-bit rules match the 8-bit ones at wider bounds. INT32 16777217 reads as 16777216 in
  // single, so subtracting 2^24 gives 0. -32768 * -1 = 32768 saturates to 32767, while 32767 * -1
  // gives -32767. A NaN scale gives 32767 for INT16.
  const ValueCase cases[] = {
      {TYP_INT16, TYP_REAL32, F32(2.5f), 1, 0, 3},
      {TYP_INT16, TYP_REAL32, F32(-2.5f), 1, 0, I(-3)},
      {TYP_INT16, TYP_REAL32, F32(-0.5f), 1, 0, I(-1)},
      {TYP_INT16, TYP_REAL32, F32(-0.4f), 1, 0, 0},
      {TYP_INT16, TYP_REAL32, F32(32766.5f), 1, 0, 32767},
      {TYP_INT16, TYP_REAL32, F32(32766.49f), 1, 0, 32766},
      {TYP_INT16, TYP_REAL32, F32(-32767.5f), 1, 0, I(-32768)},
      {TYP_INT16, TYP_REAL32, F32(-32767.49f), 1, 0, I(-32767)},
      {TYP_INT16, TYP_REAL32, F32(1e6f), 1, 0, 32767},
      {TYP_INT16, TYP_REAL32, F32(-1e6f), 1, 0, I(-32768)},
      {TYP_UINT16, TYP_REAL32, F32(0.5f), 1, 0, 1},
      {TYP_UINT16, TYP_REAL32, F32(2.5f), 1, 0, 3},
      {TYP_UINT16, TYP_REAL32, F32(-0.4f), 1, 0, 0},
      {TYP_UINT16, TYP_REAL32, F32(-2.5f), 1, 0, 0},
      {TYP_UINT16, TYP_REAL32, F32(65534.5f), 1, 0, 65535},
      {TYP_UINT16, TYP_REAL32, F32(65534.49f), 1, 0, 65534},
      {TYP_UINT16, TYP_REAL32, F32(70000), 1, 0, 65535},
      {TYP_INT16, TYP_REAL32, F32(kBelowHalf), 1, 0, 1},
      {TYP_INT16, TYP_REAL32, F32(-kBelowHalf), 1, 0, I(-1)},
      {TYP_UINT16, TYP_REAL32, F32(-kBelowHalf), 1, 0, 0},
      {TYP_INT16, TYP_REAL32, F32(0.49999994f), 1, 0, 0},
      {TYP_INT16, TYP_UINT8, 0, 1, 0.49999999, 1},
      {TYP_INT16, TYP_UINT8, 0, -1, 0, 0},
      {TYP_INT16, TYP_INT32, I(-77), 0, -3.5, I(-4)},
      {TYP_UINT16, TYP_INT32, I(-77), 0, -3.5, 0},
      {TYP_INT16, TYP_REAL64, F64(kNaN), 1, 0, 32767},
      {TYP_UINT16, TYP_REAL32, F32(std::nanf("")), 1, 0, 65535},
      {TYP_INT16, TYP_UINT8, 9, kNaN, 0, 32767},
      {TYP_UINT16, TYP_UINT8, 0, 1e39, 0, 65535},  // 0 x inf
      {TYP_INT16, TYP_REAL64, F64(1e300), 1, 0, 32767},
      {TYP_INT16, TYP_REAL64, F64(-1e300), 1, 0, I(-32768)},
      {TYP_UINT16, TYP_REAL32, F32(-kInf), 1, 0, 0},
      {TYP_UINT16, TYP_INT16, I(-32768), 1, 32768, 0},
      {TYP_UINT16, TYP_INT16, I(32767), 1, 32768, 65535},
      {TYP_INT16, TYP_UINT16, 0, 1, -32768, I(-32768)},
      {TYP_INT16, TYP_UINT16, 65535, 1, -32768, 32767},
      {TYP_INT16, TYP_INT16, I(-32768), -1, 0, 32767},
      {TYP_INT16, TYP_INT16, I(32767), -1, 0, I(-32767)},
      {TYP_UINT16, TYP_UINT8, 255, -1, 255, 0},
      {TYP_UINT16, TYP_UINT8, 200, -1, 100, 0},
      {TYP_UINT16, TYP_UINT32, 4294967295u, std::ldexp(1.0, -16), 0, 65535},
      {TYP_INT16, TYP_UINT32, 4294967295u, std::ldexp(1.0, -16), 0, 32767},
      {TYP_INT16, TYP_INT32, I((1 << 24) + 1), 1, -16777216.0, 0},
      // 2^54 + 2^30 + 1 becomes the double 2^54 + 2^30, a tie that rounds
      // to 2^54 in single precision; one direct rounding would give 1.
      {TYP_INT16, TYP_INT64, I((int64_t{1} << 54) + (int64_t{1} << 30) + 1), std::ldexp(1.0, -40),
       -(16383.5 + std::ldexp(1.0, -10)), 0},
  };
  RunValueCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(LinTransformImage, ThirtyTwoBitDestinations) {
  // Single-precision rounding shows at 32 bits: 8388609.0f + 0.5f ties to the even 8388610, and
  // INT32 16777217 comes back as 16777216. 2147483520.0f, the largest single below 2^31, converts
  // exactly, while 2^31 saturates. REAL64 1e39 narrows to infinity: times 0 it is NaN, giving
  // INT32_MIN or 0, and times the tiny nonzero single nearest 1e-39 it stays infinite. A scale of
  // 1e-50 becomes 0, which leaves only the shift.
  const ValueCase cases[] = {
      {TYP_INT32, TYP_REAL32, F32(2.5f), 1, 0, 3},
      {TYP_INT32, TYP_REAL32, F32(0.5f), 1, 0, 1},
      {TYP_INT32, TYP_REAL32, F32(-0.5f), 1, 0, I(-1)},
      {TYP_UINT32, TYP_REAL32, F32(-0.5f), 1, 0, 0},
      {TYP_INT32, TYP_REAL32, F32(-2.5f), 1, 0, I(-3)},
      {TYP_INT32, TYP_REAL32, F32(-0.25f), 1, 0, 0},
      {TYP_INT32, TYP_REAL32, F32(kBelowHalf), 1, 0, 1},
      {TYP_INT32, TYP_REAL32, F32(-kBelowHalf), 1, 0, I(-1)},
      {TYP_INT32, TYP_REAL32, F32(8388609.0f), 1, 0, 8388610},  // 2^23 + 1 moves away
      {TYP_INT32, TYP_REAL32, F32(-8388609.0f), 1, 0, I(-8388610)},
      {TYP_INT32, TYP_REAL32, F32(8388610.0f), 1, 0, 8388610},
      {TYP_INT32, TYP_INT32, I((1 << 24) + 1), 1, 0, 1 << 24},
      {TYP_INT32, TYP_INT32, I(INT32_MAX), 1, 0, I(INT32_MAX)},
      {TYP_INT32, TYP_INT32, I(INT32_MIN), 1, 0, I(INT32_MIN)},
      {TYP_UINT32, TYP_UINT32, UINT32_MAX, 1, 0, UINT32_MAX},
      {TYP_INT32, TYP_REAL32, F32(2147483520.0f), 1, 0, 2147483520},
      {TYP_INT32, TYP_REAL32, F32(2147483648.0f), 1, 0, I(INT32_MAX)},
      {TYP_INT32, TYP_REAL32, F32(-2147483648.0f), 1, 0, I(INT32_MIN)},
      {TYP_INT32, TYP_REAL32, F32(-2147483904.0f), 1, 0, I(INT32_MIN)},
      {TYP_UINT32, TYP_REAL32, F32(4294967040.0f), 1, 0, 4294967040u},
      {TYP_UINT32, TYP_REAL32, F32(4294967296.0f), 1, 0, UINT32_MAX},
      {TYP_UINT32, TYP_REAL32, F32(-1.0f), 1, 0, 0},
      {TYP_UINT32, TYP_REAL32, F32(-0.0f), 1, 0, 0},
      {TYP_INT32, TYP_UINT8, 200, -1, 0, I(-200)},
      {TYP_UINT32, TYP_UINT8, 200, -1, 0, 0},
      {TYP_INT32, TYP_REAL32, F32(std::nanf("")), 1, 0, I(INT32_MIN)},
      {TYP_UINT32, TYP_REAL32, F32(std::nanf("")), 1, 0, 0},
      {TYP_INT32, TYP_UINT8, 1, 1, kNaN, I(INT32_MIN)},
      {TYP_INT32, TYP_REAL32, F32(kInf), 1, 0, I(INT32_MAX)},
      {TYP_UINT32, TYP_REAL32, F32(kInf), 1, 0, UINT32_MAX},
      {TYP_INT32, TYP_REAL32, F32(-kInf), 1, 0, I(INT32_MIN)},
      {TYP_UINT32, TYP_REAL32, F32(-kInf), 1, 0, 0},
      {TYP_INT32, TYP_REAL64, F64(1e39), 0, 0, I(INT32_MIN)},  // inf x 0
      {TYP_UINT32, TYP_REAL64, F64(1e39), 0, 0, 0},
      {TYP_INT32, TYP_REAL64, F64(1e39), 1e-39, 0, I(INT32_MAX)},
      {TYP_INT32, TYP_INT32, I(12345), 1e-50, 7, 7},
      {TYP_INT32, TYP_INT32, 0, 1, 0.49999999, 1},
      {TYP_INT32, TYP_UINT32, UINT32_MAX, 0.5, 0, I(INT32_MAX)},
      {TYP_UINT32, TYP_UINT32, UINT32_MAX, 0.5, 0, 2147483648u},
      {TYP_INT32, TYP_INT64, I((int64_t{1} << 54) + (int64_t{1} << 30) + 1), std::ldexp(1.0, -31),
       0, 8388608},
  };
  RunValueCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(LinTransformImage, SixtyFourBitDestinations) {
  const uint64_t kTop = uint64_t{1} << 63;
  // At 64 bits the single-precision input still limits precision: 2^60 + 2^36 + 1 comes out as
  // 2^60. Signed targets saturate at INT64_MAX from 2^63 upward, while UINT64 keeps 2^63 and
  // UINT64_MAX. NaN gives INT64_MIN or kTop. Scale 1e300 is infinity in single, so 0 times it is
  // NaN and -3 times it is minus infinity. Scale 1e-50 is 0, so -3 * 0 + 9.5 rounds to 10.
  const ValueCase cases[] = {
      {TYP_INT64, TYP_REAL32, F32(2.5f), 1, 0, 3},
      {TYP_UINT64, TYP_REAL32, F32(0.5f), 1, 0, 1},
      {TYP_INT64, TYP_REAL32, F32(-0.5f), 1, 0, I(-1)},
      {TYP_INT64, TYP_REAL32, F32(-2.5f), 1, 0, I(-3)},
      {TYP_UINT64, TYP_REAL32, F32(-2.5f), 1, 0, 0},
      {TYP_UINT64, TYP_REAL32, F32(-0.25f), 1, 0, 0},
      {TYP_INT64, TYP_REAL32, F32(kBelowHalf), 1, 0, 1},
      {TYP_INT64, TYP_REAL32, F32(-8388609.0f), 1, 0, I(-8388610)},
      {TYP_UINT64, TYP_REAL32, F32(8388609.0f), 1, 0, 8388610},
      {TYP_INT64, TYP_INT32, I((1 << 24) + 1), 1, 0, 1 << 24},
      {TYP_INT64, TYP_UINT32, UINT32_MAX, 1, 0, uint64_t{1} << 32},
      {TYP_UINT64, TYP_UINT32, UINT32_MAX, 1, 0, uint64_t{1} << 32},
      {TYP_INT64, TYP_INT64, I((int64_t{1} << 60) + (int64_t{1} << 36) + 1), 1, 0,
       uint64_t{1} << 60},
      {TYP_INT64, TYP_INT64, I(INT64_MAX), 1, 0, I(INT64_MAX)},
      {TYP_INT64, TYP_INT64, I(INT64_MIN), 1, 0, I(INT64_MIN)},
      {TYP_UINT64, TYP_INT64, I(INT64_MIN), 1, 0, 0},
      {TYP_UINT64, TYP_UINT64, UINT64_MAX, 1, 0, UINT64_MAX},
      {TYP_INT64, TYP_UINT64, UINT64_MAX, 1, 0, I(INT64_MAX)},
      {TYP_UINT64, TYP_UINT64, kTop, 1, 0, kTop},
      {TYP_INT64, TYP_UINT64, kTop, 1, 0, I(INT64_MAX)},
      {TYP_INT64, TYP_REAL32, F32(9223371487098961920.0f), 1, 0, 9223371487098961920u},
      {TYP_INT64, TYP_REAL32, F32(9223372036854775808.0f), 1, 0, I(INT64_MAX)},
      {TYP_INT64, TYP_REAL32, F32(-9223372036854775808.0f), 1, 0, I(INT64_MIN)},
      {TYP_UINT64, TYP_REAL32, F32(18446742974197923840.0f), 1, 0, 18446742974197923840u},
      {TYP_UINT64, TYP_REAL32, F32(18446744073709551616.0f), 1, 0, UINT64_MAX},
      {TYP_UINT64, TYP_REAL32, F32(-0.0f), 1, 0, 0},
      {TYP_INT64, TYP_UINT8, 200, -1, 0, I(-200)},
      {TYP_UINT64, TYP_UINT8, 200, -1, 0, 0},
      {TYP_INT64, TYP_REAL64, F64(kNaN), 1, 0, I(INT64_MIN)},
      {TYP_UINT64, TYP_REAL64, F64(kNaN), 1, 0, kTop},
      {TYP_UINT64, TYP_UINT8, 3, 1, kNaN, kTop},
      {TYP_INT64, TYP_REAL32, F32(kInf), 1, 0, I(INT64_MAX)},
      {TYP_UINT64, TYP_REAL32, F32(kInf), 1, 0, UINT64_MAX},
      {TYP_INT64, TYP_REAL32, F32(-kInf), 1, 0, I(INT64_MIN)},
      {TYP_UINT64, TYP_REAL32, F32(-kInf), 1, 0, 0},
      {TYP_INT64, TYP_REAL64, F64(1e39), 0, 0, I(INT64_MIN)},
      {TYP_UINT64, TYP_REAL64, F64(1e39), 1e-39, 0, UINT64_MAX},
      {TYP_UINT64, TYP_INT8, 0, 1e300, 0, kTop},
      {TYP_INT64, TYP_INT8, I(-3), 1e300, 0, I(INT64_MIN)},
      {TYP_INT64, TYP_INT8, I(-3), 1e-50, 9.5, 10},
  };
  RunValueCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(LinTransformImage, RealDestinations) {
  // REAL32 results carry single-precision rounding, and REAL64 ones are exact where double allows:
  // INT32 16777217 is 16777216 in REAL32 and 16777217 in REAL64. REAL64 4e38 overflows to infinity
  // when narrowed for a REAL32 destination, but halves to 2e38 in double. -0.0 plus a shift of 0
  // gives +0.0, while a shift of -0.0 keeps -0.0.
  const ValueCase cases[] = {
      {TYP_REAL32, TYP_INT32, I((1 << 24) + 1), 1, 0, F32(16777216.0f)},
      {TYP_REAL64, TYP_INT32, I((1 << 24) + 1), 1, 0, F64(16777217.0)},
      {TYP_REAL32, TYP_UINT32, UINT32_MAX, 1, 0, F32(4294967296.0f)},
      {TYP_REAL64, TYP_UINT32, UINT32_MAX, 1, 0, F64(4294967295.0)},
      {TYP_REAL32, TYP_INT64, I((int64_t{1} << 60) + (int64_t{1} << 36) + 1), 1, 0,
       F32(std::ldexp(1.0f, 60))},
      {TYP_REAL64, TYP_INT64, I((int64_t{1} << 53) + 1), 1, 0, F64(std::ldexp(1.0, 53))},
      {TYP_REAL32, TYP_INT64, I(INT64_MIN), 1, 0, F32(-std::ldexp(1.0f, 63))},
      {TYP_REAL64, TYP_INT64, I(INT64_MIN), 1, 0, F64(-std::ldexp(1.0, 63))},
      {TYP_REAL32, TYP_UINT64, UINT64_MAX, 1, 0, F32(std::ldexp(1.0f, 64))},
      {TYP_REAL64, TYP_UINT64, UINT64_MAX, 1, 0, F64(std::ldexp(1.0, 64))},
      {TYP_REAL32, TYP_UINT64, uint64_t{1} << 63, 1, 0, F32(std::ldexp(1.0f, 63))},
      {TYP_REAL32, TYP_REAL64, F64(4e38), 0.5, 0, F32(kInf)},  // narrowed before the multiply
      {TYP_REAL64, TYP_REAL64, F64(4e38), 0.5, 0, F64(2e38)},
      {TYP_REAL32, TYP_INT32, I(1000), 1e-50, 0, F32(0.0f)},
      {TYP_REAL64, TYP_INT32, I(1000), 1e-50, 0, F64(1000 * 1e-50)},
      {TYP_REAL32, TYP_INT16, I(-4), 1e-50, 2.25, F32(2.25f)},
      {TYP_REAL32, TYP_REAL32, F32(kInf), 2, 0, F32(kInf)},
      {TYP_REAL32, TYP_REAL32, F32(3e38f), 2, 0, F32(kInf)},
      {TYP_REAL32, TYP_REAL32, F32(-0.0f), 1, 0, F32(0.0f)},
      {TYP_REAL32, TYP_REAL32, F32(-0.0f), 1, -0.0, F32(-0.0f)},
      {TYP_REAL64, TYP_REAL64, F64(-0.0), 1, 0, F64(0.0)},
      {TYP_REAL32, TYP_UINT8, 3, 1.0 / 3, 0.1, F32(3.0f * static_cast<float>(1.0 / 3) + 0.1f)},
      {TYP_REAL64, TYP_REAL32, F32(0.1f), 3, 0, F64(static_cast<double>(0.1f) * 3)},
  };
  RunValueCases(cases, sizeof(cases) / sizeof(cases[0]));

  // NaN from the element, the scale, the shift and 0 x inf (any NaN pattern).
  struct NanCase {
    int dt, st;
    uint64_t src;
    double scale, shift;
  };
  const NanCase nans[] = {
      {TYP_REAL32, TYP_REAL32, F32(std::nanf("")), 1, 0},
      {TYP_REAL64, TYP_REAL64, F64(kNaN), 1, 0},
      {TYP_REAL32, TYP_UINT8, 7, kNaN, 0},
      {TYP_REAL64, TYP_UINT8, 7, 1, kNaN},
      {TYP_REAL32, TYP_REAL32, F32(kInf), 0, 0},
      {TYP_REAL64, TYP_REAL32, F32(-kInf), 0, 1},
  };
  for (const NanCase& c : nans) {
    TestImage src = TestImage::Random(c.st, 1, 1, 1, 1, 5);
    TestImage dst = TestImage::Random(c.dt, 1, 1, 1, 1, 6);
    src.SetRaw(0, 0, 0, c.src);
    ASSERT_RAX_OK(LinTransformImage(&dst.img, &src.img, c.scale, c.shift));
    // Only NaN-ness is tested, read in the destination's own type.
    EXPECT_TRUE(c.dt == TYP_REAL32 ? std::isnan(dst.At<float>(0, 0))
                                   : std::isnan(dst.At<double>(0, 0)));
  }
}

// The engine's conversion of 8-bit images to single precision: every byte
// times the single nearest 1/255, exactly, with 255 landing on 1.0.
TEST(LinTransformImage, Uint8ToReal32OneOver255IsExact) {
  // Row 0 holds 0..255 and row 1 holds the same bytes reversed, so every value appears at both
  // ends of a row.
  TestImage src = TestImage::Random(TYP_UINT8, 256, 2, 1, 3, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) src.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(y ? 255 - x : x));
  TestImage dst = TestImage::Random(TYP_REAL32, 256, 2, 1, 1, 2);
  ASSERT_RAX_OK(LinTransformImage(&dst.img, &src.img, 1.0 / 255, 0));
  const float s = static_cast<float>(1.0 / 255);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) {
      const int v = y ? 255 - x : x;
      // Each result must be the single-precision product of the byte and the single nearest 1/255,
      // compared as bits.
      ASSERT_EQ(F32(dst.At<float>(x, y)), F32(static_cast<float>(v) * s)) << v;
    }
  EXPECT_EQ(dst.At<float>(0, 0), 0.0f);
  EXPECT_EQ(dst.At<float>(255, 0), 1.0f);
  EXPECT_EQ(dst.At<float>(3, 0), 0.011764707f);
  // One unit in the last place above the single nearest 3/255.
  EXPECT_EQ(dst.At<float>(3, 0), std::nextafter(static_cast<float>(3.0 / 255), 1.0f));
  EXPECT_TRUE(dst.PaddingUntouched());
}

// With this scale and shift the scalar sum x * s + b is exactly 7.5 for
// x = 236, which the tail rounds to 8; the four-wide form adds b + 0.5
// (rounded once) and lands just below 8, giving 7. Both are kept on purpose.
TEST(LinTransformImage, FourWideGroupsAndTailDifferAsSpecified) {
  // Hex floats fix the scale and the shift exactly, and the assertion confirms that the scalar sum
  // is 7.5 before the image is tested.
  const double s = -0x1.26813cp-11, b = 0x1.e87bfap+2;
  ASSERT_EQ(static_cast<float>(236) * static_cast<float>(s) + static_cast<float>(b), 7.5f);
  for (int st : {TYP_UINT8, TYP_REAL32}) {
    SCOPED_TRACE(st);
    TestImage src = TestImage::Random(st, 9, 1, 1, 1, 3);  // two groups and a tail of one
    for (int x = 0; x < 9; ++x) {
      if (st == TYP_UINT8)
        src.Set<uint8_t>(x, 0, 0, 236);
      else
        src.Set<float>(x, 0, 0, 236.0f);
    }
    // A UINT8 destination has the four-wide form with either source type.
    TestImage dst = TestImage::Random(TYP_UINT8, 9, 1, 1, 2, 4);
    ASSERT_RAX_OK(LinTransformImage(&dst.img, &src.img, s, b));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dst.At<uint8_t>(x, 0), 7) << x;
    EXPECT_EQ(dst.At<uint8_t>(8, 0), 8);
    // Other destinations use the scalar rule everywhere.
    TestImage i16 = TestImage::Random(TYP_INT16, 9, 1, 1, 2, 4);
    ASSERT_RAX_OK(LinTransformImage(&i16.img, &src.img, s, b));
    for (int x = 0; x < 9; ++x) EXPECT_EQ(i16.At<int16_t>(x, 0), 8) << x;
  }
  // Exact arithmetic gives the same bytes in group and tail positions.
  TestImage src = TestImage::Random(TYP_UINT8, 7, 1, 1, 0, 1);
  // Alternating 6 and 5 gives 2 * 6 - 10.5 = 1.5 and 2 * 5 - 10.5 = -0.5, both exact. The tail
  // rounds these to 2 and to -1, which clamps to 0. The groups truncate 12 - 10 = 2 and 10 - 10 =
  // 0, which are the same bytes.
  for (int x = 0; x < 7; ++x) src.Set<uint8_t>(x, 0, 0, static_cast<uint8_t>(x % 2 ? 5 : 6));
  TestImage dst = TestImage::Random(TYP_UINT8, 7, 1, 1, 0, 2);
  ASSERT_RAX_OK(LinTransformImage(&dst.img, &src.img, 2, -10.5));
  for (int x = 0; x < 7; ++x) EXPECT_EQ(dst.At<uint8_t>(x, 0), x % 2 ? 0 : 2) << x;
}

// The vector rows (SSE2, and AVX2 where the processor has it) and their
// scalar twins agree bit for bit, specials included, at every row length
// around the block edges, on buffers of exactly the row's size.
TEST(LinTransformImage, VectorRowsMatchScalarTwins) {
#if ZV_PIXEL_HAVE_SSE2
  using namespace rax::pixel::detail;
  using RowFn = int64_t (*)(uint8_t*, const uint8_t*, int64_t, float, float);
  struct Rows {
    const char* name;
    RowFn u8FromU8, u8FromF32, f32FromU8, f32FromF32;
  };
  // The AVX2 rows are added only when the processor has them.
  std::vector<Rows> forms = {
      {"sse2", GroupRowU8FromU8Sse2, GroupRowU8FromF32Sse2, RowF32FromU8Sse2, RowF32FromF32Sse2}};
  if (LinAvx2Available())
    forms.push_back(
        {"avx2", GroupRowU8FromU8Avx2, GroupRowU8FromF32Avx2, RowF32FromU8Avx2, RowF32FromF32Avx2});
  std::mt19937 rng(5);
  const float specials[] = {0.0f,  -0.0f, 0.5f,   kBelowHalf, 254.5f, 255.0f,
                            -1.0f, 1e30f, -1e30f, kInf,       -kInf,  std::nanf("")};
  // The last five sit on both sides of the bound below which the 8-bit group
  // rows may skip their upper cap, and on the signs of zero products.
  // clang-format off
  const Params params[] = {{1, 0}, {1.0 / 255, 0}, {-1, 255}, {0.37, -12.6}, {1e39, 0}, {0, 0.5},
                           {kNaN, 0}, {-0x1.26813cp-11, 0x1.e87bfap+2},
                           {0x1p20, -0x1p29}, {0x1p21, 0}, {1, 0x1p31}, {-1, 0}, {1, -0.0}};
  // clang-format on
  for (const Rows& form : forms)
    for (const Params& pr : params)
      for (int n = 0; n <= 70; ++n) {
        SCOPED_TRACE(::testing::Message() << form.name << " n " << n << " scale " << pr.scale);
        // MakeLinParams supplies the single-precision scale s, the shift b and c. The group rows
        // take s and c, and the REAL32 rows take s and b.
        const LinParams p = MakeLinParams(pr.scale, pr.shift);
        std::vector<uint8_t> u8(n);
        std::vector<float> f32(n);
        for (int i = 0; i < n; ++i) {
          u8[i] = static_cast<uint8_t>(rng());
          // A third of the REAL32 inputs are specials. The rest are halves from -20 to 279.5,
          // which hit rounding ties and reach both 8-bit bounds.
          f32[i] = (i % 3 == 0) ? specials[rng() % 12] : static_cast<float>(rng() % 600) / 2 - 20;
        }
        const uint8_t* su = u8.data();
        const uint8_t* sf = reinterpret_cast<const uint8_t*>(f32.data());
        // Both destinations start at 0xA5 and are exactly n long. For the group rows, the returned
        // counts and all n bytes must agree.
        std::vector<uint8_t> a(n, 0xA5), b(n, 0xA5);
        EXPECT_EQ(form.u8FromU8(a.data(), su, n, p.s, p.c),
                  GroupRowU8Scalar<uint8_t>(b.data(), su, n, p.s, p.c));
        EXPECT_EQ(a, b);
        EXPECT_EQ(form.u8FromF32(a.data(), sf, n, p.s, p.c),
                  GroupRowU8Scalar<float>(b.data(), sf, n, p.s, p.c));
        EXPECT_EQ(a, b);

        for (int from : {TYP_UINT8, TYP_REAL32}) {
          std::vector<float> fa(n, 1.25f), fb(n, 1.25f);
          uint8_t* da = reinterpret_cast<uint8_t*>(fa.data());
          uint8_t* db = reinterpret_cast<uint8_t*>(fb.data());
          // The REAL32 rows may leave a tail. The vector row reports k, the scalar twin fills [0,
          // k) in fb, and the rest of both buffers stays 1.25. The vector row may stop at most 15
          // elements short of n.
          int64_t k = 0;
          if (from == TYP_UINT8) {
            k = form.f32FromU8(da, su, n, p.s, p.b);
            LinRowScalar<float, uint8_t>(db, su, 0, k, p);
          } else {
            k = form.f32FromF32(da, sf, n, p.s, p.b);
            LinRowScalar<float, float>(db, sf, 0, k, p);
          }
          EXPECT_LE(k, n);
          EXPECT_GE(k, n - 15);
          // Results must have equal bits, or be NaN on both sides.
          for (int i = 0; i < n; ++i)
            EXPECT_TRUE(F32(fa[i]) == F32(fb[i]) || (std::isnan(fa[i]) && std::isnan(fb[i])))
                << "from " << from << " at " << i;
        }
      }
#else
  GTEST_SKIP() << "scalar-only build";
#endif
}

// Maps a type to the valueKind code the descriptors use: 2 for reals, 1 for signed integers and 0
// for unsigned ones.
int ValueKindOf(int type) {
  if (type == TYP_REAL32 || type == TYP_REAL64) return 2;
  if (type == TYP_INT8 || type == TYP_INT16 || type == TYP_INT32 || type == TYP_INT64) return 1;
  return 0;
}

// One buffer read and written: the same descriptor, or two descriptors of
// equally sized elements over the same memory and stride.
TEST(LinTransformImage, InPlace) {
  // Each pair has equal element sizes, so changing only valueKind on the shared buffer reads the
  // same bytes as the destination type, and the ASSERT confirms the resulting type. Results are
  // checked against the copy taken before the call, because the call overwrites its own source.
  const int pairs[][2] = {
      {TYP_INT8, TYP_INT8},     {TYP_UINT8, TYP_UINT8},   {TYP_INT16, TYP_UINT16},
      {TYP_UINT16, TYP_INT16},  {TYP_REAL32, TYP_INT32},  {TYP_REAL32, TYP_UINT32},
      {TYP_INT32, TYP_REAL32},  {TYP_REAL32, TYP_REAL32}, {TYP_REAL64, TYP_INT64},
      {TYP_REAL64, TYP_REAL64}, {TYP_INT64, TYP_INT64},   {TYP_UINT64, TYP_UINT64},
      {TYP_UINT32, TYP_UINT32}};
  for (const auto& pr : pairs) {
    SCOPED_TRACE(::testing::Message() << pr[0] << " <- " << pr[1]);
    TestImage img = TestImage::Random(pr[1], 11, 3, 2, 3, 9);
    const TestImage before = TestImage::CopyOf(img.img);
    TestImage dst = img;  // shares the buffer
    dst.img.valueKind = ValueKindOf(pr[0]);
    ASSERT_EQ(dst.type(), pr[0]);
    if (pr[0] == pr[1]) {
      ASSERT_RAX_OK(LinTransformImage(&img.img, &img.img, -0.75, 3.25));
    } else {
      ASSERT_RAX_OK(LinTransformImage(&dst.img, &img.img, -0.75, 3.25));
    }
    EXPECT_TRUE(MatchesReference(dst, before, -0.75, 3.25));
    EXPECT_TRUE(img.PaddingUntouched());
  }

  // The inversion the engine runs in place.
  TestImage img = TestImage::Random(TYP_UINT8, 19, 2, 1, 1, 4);
  img.Set<uint8_t>(0, 0, 0, 0);
  img.Set<uint8_t>(18, 1, 0, 255);
  const TestImage before = TestImage::CopyOf(img.img);
  // -x + 255 maps the byte range onto itself exactly, and pixels 0 and 255 are set so that both
  // ends are checked.
  ASSERT_RAX_OK(LinTransformImage(&img.img, &img.img, -1, 255));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 19; ++x) EXPECT_EQ(img.At<uint8_t>(x, y), 255 - before.At<uint8_t>(x, y));
}

// ---------------------------------------------------------------------------
// Refusals: status and an untouched destination.
// ---------------------------------------------------------------------------

TEST(LinTransformImage, Refusals) {
  struct Case {
    const char* name;
    RaxErr want;
    void (*edit)(RaxImg* dst, RaxImg* src);
    int fixed8u;
  };
  // Each case edits copies of the two descriptors and must return the listed status without
  // writing any pixel or padding byte. fixed8u = 1 on some rows makes the same call with the
  // fixed-point path permitted. The channel case keeps each row's element count (1 channel at
  // twice the width) and is still refused. Zero width, height or channels give INTERNAL_ERROR, and
  // a memorySpace of 1 gives BAD_ARGS on one side and NOT_IMPLEMENTED on both. A stride of 3 is
  // below the 12 bytes a row of six two-channel pixels needs.
  const Case cases[] = {
      {"dst format 1 depth 0", BAD_ARGS, [](RaxImg* d, RaxImg*) { d->depth = 0, d->valueKind = 1; },
       0},
      {"src real depth 1", BAD_ARGS, [](RaxImg*, RaxImg* s) { s->depth = 1, s->valueKind = 2; }, 0},
      {"dst REAL16", NOT_IMPLEMENTED, [](RaxImg* d, RaxImg*) { d->depth = 2, d->valueKind = 2; },
       0},
      {"dst UINT1", NOT_IMPLEMENTED, [](RaxImg* d, RaxImg*) { d->depth = 0, d->valueKind = 0; }, 0},
      {"src REAL16", NOT_IMPLEMENTED, [](RaxImg*, RaxImg* s) { s->depth = 2, s->valueKind = 2; },
       0},
      {"src UINT1", NOT_IMPLEMENTED, [](RaxImg*, RaxImg* s) { s->depth = 0, s->valueKind = 0; }, 0},
      {"channels differ", BAD_ARGS, [](RaxImg*, RaxImg* s) { s->channels = 1, s->width *= 2; }, 0},
      {"width differs", BAD_ARGS, [](RaxImg*, RaxImg* s) { s->width -= 1; }, 0},
      {"height differs", BAD_ARGS, [](RaxImg*, RaxImg* s) { s->height -= 1; }, 1},
      {"negative width", BAD_ARGS, [](RaxImg* d, RaxImg* s) { d->width = s->width = -1; }, 0},
      {"negative channels", BAD_ARGS, [](RaxImg* d, RaxImg* s) { d->channels = s->channels = -2; },
       0},
      {"dst stride too small", BAD_ARGS, [](RaxImg* d, RaxImg*) { d->stride = 3; }, 0},
      {"src without buffer", BAD_ARGS, [](RaxImg*, RaxImg* s) { s->pScan0 = nullptr; }, 1},
      {"one address space", BAD_ARGS, [](RaxImg* d, RaxImg*) { d->memorySpace = 1; }, 0},
      {"both address spaces", NOT_IMPLEMENTED,
       [](RaxImg* d, RaxImg* s) { d->memorySpace = s->memorySpace = 1; }, 1},
      {"zero width", INTERNAL_ERROR, [](RaxImg* d, RaxImg* s) { d->width = s->width = 0; }, 0},
      {"zero height", INTERNAL_ERROR, [](RaxImg* d, RaxImg* s) { d->height = s->height = 0; }, 0},
      {"zero channels", INTERNAL_ERROR, [](RaxImg* d, RaxImg* s) { d->channels = s->channels = 0; },
       0},
      {"zero width, fixed path", INTERNAL_ERROR,
       [](RaxImg* d, RaxImg* s) { d->width = s->width = 0; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage src = TestImage::Random(TYP_UINT8, 6, 3, 2, 1, 1);
    TestImage dst = TestImage::Random(TYP_UINT8, 6, 3, 2, 1, 2);
    const TestImage before = TestImage::CopyOf(dst.img);
    // d and s are copies, so the edits never reach dst.img, whose pixels SamePixels compares with
    // the copy taken before the call.
    RaxImg d = dst.img, s = src.img;
    c.edit(&d, &s);
    EXPECT_THAT(LinTransformImage(&d, &s, 2, 1, c.fixed8u), IsStatus(c.want));
    EXPECT_TRUE(SamePixels(dst, before));
    EXPECT_TRUE(dst.PaddingUntouched());
  }
  TestImage img = TestImage::Random(TYP_INT16, 2, 2, 1, 0, 1);
  // Null descriptors give BAD_ARGS both at the entry point and at a per-type dispatcher.
  EXPECT_THAT(LinTransformImage(nullptr, &img.img, 1, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(LinTransformImage(&img.img, nullptr, 1, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(LinTransformImage_REAL64(&img.img, nullptr, 1, 0), IsStatus(BAD_ARGS));
  // A REAL16 destination is refused whatever the (valid) source.
  TestImage half = TestImage::Random(TYP_REAL16, 2, 2, 1, 0, 1);
  TestImage u1 = TestImage::Random(TYP_UINT1, 2, 2, 1, 0, 1);
  EXPECT_THAT(LinTransformImage(&half.img, &u1.img, 1, 0), IsStatus(NOT_IMPLEMENTED));
  // A REAL16 source is refused as well, and so is a UINT1 source through the INT16 dispatcher.
  EXPECT_THAT(LinTransformImage(&img.img, &half.img, 1, 0), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(LinTransformImage_INT16(&img.img, &u1.img, 1, 0), IsStatus(NOT_IMPLEMENTED));
}

}  // namespace
