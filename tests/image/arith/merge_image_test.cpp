/*
 * Tests MergeImage and the kernels in merge_kernels.h against reference results for every element
 * type and operation code. For the 8-bit types, a 64-bit reference computes each code from the
 * table of results and is checked on all 65536 operand pairs. For wider integers and reals,
 * ExpectPair checks chosen edge values in both the two-image and the single-value form. Further
 * tests compare the vector kernels with the scalar ones on rows of many lengths, then cover
 * statuses of malformed operands, gap-free images, views, bottom-up rows and in-place use, with
 * padding and sentinel elements catching stray writes.
 */
#include "image/arith/merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/core/detail/element_types.h"
#include "image/arith/detail/merge_kernels.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

const int kAllCodes[] = {BIOP_MIN, BIOP_MAX, BIOP_ADD, BIOP_SUB, BIOP_ADF, BIOP_MUL, BIOP_AVE,
                         BIOP_MAG, BIOP_DIV, BIOP_SUMSQ, BIOP_POW, BIOP_AND, BIOP_OR, BIOP_XOR};

// ---------------------------------------------------------------------------
// Reference for the 8-bit types, written from the table of results: exact
// arithmetic in 64 bits, then saturation, truncation or the low bits.
// ---------------------------------------------------------------------------
int64_t FloorDiv(int64_t a, int64_t b) {
  // Rounds the quotient toward minus infinity. C++ division truncates toward zero, so one is taken
  // off when there is a remainder and the signs differ. Example: FloorDiv(-3, 2) has q = -1 and
  // remainder -1, the signs differ, so the result is -2.
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Keeps the low 8 bits of v, read as two's complement when signed: LowBits8(360, false) = 104 and
// LowBits8(200, true) = -56.
int64_t LowBits8(int64_t v, bool isSigned) {
  const int64_t u = v & 0xFF;
  return isSigned && u >= 128 ? u - 256 : u;
}

// MIN and MAX return a unless the comparison favours b, so equal values give a. ADD, SUB, ADF, MUL
// and SUMSQ saturate to the type's range. AVE rounds halves up: a = -3, b = -4 gives FloorDiv(-6,
// 2) = -3. MAG, AND, OR and XOR keep the low bits.
int64_t Reference8(int op, int64_t a, int64_t b, bool isSigned) {
  const int64_t lo = isSigned ? -128 : 0, hi = isSigned ? 127 : 255;
  auto clamp = [&](int64_t v) { return v < lo ? lo : v > hi ? hi : v; };
  switch (op) {
    case BIOP_MIN: return b < a ? b : a;
    case BIOP_MAX: return a < b ? b : a;
    case BIOP_ADD: return clamp(a + b);
    case BIOP_SUB: return clamp(a - b);
    case BIOP_ADF: return clamp(a > b ? a - b : b - a);
    case BIOP_MUL: return clamp(a * b);
    case BIOP_AVE: return FloorDiv(a + b + 1, 2);
    case BIOP_MAG: return LowBits8(static_cast<int64_t>(std::sqrt(double(a * a + b * b))), isSigned);
    case BIOP_DIV: {
      if (b == 0) return a > 0 ? hi : a < 0 ? lo : 0;  // the chosen result of a zero divisor
      // Rounds to nearest with halves away from zero, by moving half the divisor away from zero
      // before truncating: 7 / -2 gives (7 + 1) / -2 = -4, and -7 / 2 gives (-7 - 1) / 2 = -4. The
      // low bits then turn signed -128 / -1 = 128 into -128.
      const int64_t h = (b < 0 ? -b : b) / 2;
      return LowBits8(a >= 0 ? (a + h) / b : (a - h) / b, isSigned);
    }
    case BIOP_SUMSQ: return clamp(a * a + b * b);
    case BIOP_POW: {
      // NaN and values below the range go to the low end, and values above it go to the high end.
      // Examples: unsigned 2^9 = 512 gives 255, and signed (-2)^9 = -512 gives -128.
      const double p = std::pow(double(a), double(b));
      if (std::isnan(p) || p < double(lo)) return lo;
      if (p > double(hi)) return hi;
      return static_cast<int64_t>(p);
    }
    case BIOP_AND: return LowBits8(a & b, isSigned);
    case BIOP_OR: return LowBits8(a | b, isSigned);
    default: return LowBits8(a ^ b, isSigned);
  }
}

// Every pair of 8-bit operands, as two 256 x 256 images (a = column, b =
// row), and every single value against a row of all 256 operands.
TEST(MergeImage, EveryEightBitPairMatchesTheTable) {
  for (const int type : {TYP_UINT8, TYP_INT8}) {
    const bool isSigned = type == TYP_INT8;
    TestImage a = TestImage::Filled(type, 256, 256, 1, 5, 0);
    TestImage b = TestImage::Filled(type, 256, 256, 1, 3, 0);
    TestImage d = TestImage::Filled(type, 256, 256, 1, 0, 0);
    // a holds its column index and b its row index, so element (x, y) of d is the code applied to
    // x and y. The signed type reads those raw bytes as int8_t, which covers -128 to 127.
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        a.SetRaw(x, y, 0, x);
        b.SetRaw(x, y, 0, y);
      }
    // row holds each of the 256 operands once; each value bv is then applied to the whole row in
    // the single-value form.
    TestImage row = TestImage::Filled(type, 256, 1, 1, 0, 0), rowOut = row;
    rowOut = TestImage::Filled(type, 256, 1, 1, 0, 0);
    for (int x = 0; x < 256; ++x) row.SetRaw(x, 0, 0, x);
    TestImage value = TestImage::Filled(type, 1, 1, 1, 0, 0);
    for (const int op : kAllCodes) {
      SCOPED_TRACE(testing::Message() << "type " << type << " op " << op);
      ASSERT_RAX_OK(MergeImage(&d.img, &a.img, &b.img, op));
      // Failures are counted and reporting stops at five, so one wrong code cannot flood the log
      // with 65536 messages. The count carries over into the single-value loop.
      int bad = 0;
      for (int y = 0; y < 256 && bad < 5; ++y)
        for (int x = 0; x < 256 && bad < 5; ++x) {
          const int64_t av = isSigned ? int8_t(x) : x, bv = isSigned ? int8_t(y) : y;
          const int64_t got = isSigned ? d.At<int8_t>(x, y) : d.At<uint8_t>(x, y);
          const int64_t want = Reference8(op, av, bv, isSigned);
          if (got != want) {
            ++bad;
            ADD_FAILURE() << "a " << av << " b " << bv << ": got " << got << ", want " << want;
          }
        }
      // The padding around each image must keep its bytes; an overrun in a vector step would
      // change them.
      EXPECT_TRUE(a.PaddingUntouched() && b.PaddingUntouched() && d.PaddingUntouched());
      // MAG and SUMSQ have no single-value form; MergeImage refuses it with NOT_IMPLEMENTED.
      if (op == BIOP_MAG || op == BIOP_SUMSQ) continue;  // no single-value form
      for (int bv = 0; bv < 256 && bad < 5; ++bv) {
        value.SetRaw(0, 0, 0, bv);
        ASSERT_RAX_OK(MergeImage(&rowOut.img, &row.img, &value.img, op));
        for (int x = 0; x < 256; ++x) {
          const int64_t av = isSigned ? int8_t(x) : x, bs = isSigned ? int8_t(bv) : bv;
          const int64_t got = isSigned ? rowOut.At<int8_t>(x, 0) : rowOut.At<uint8_t>(x, 0);
          if (got != Reference8(op, av, bs, isSigned) && ++bad < 5)
            ADD_FAILURE() << "single value " << bs << ", a " << av << ": got " << got;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Edge values of the other types. Each pair fills a row of 37 elements, so
// that both the vector steps and the scalar tail produce it, and is also
// run in the single-value form where that form carries the code out.
// ---------------------------------------------------------------------------
template <class T>
bool SameBits(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    // NaN matches NaN whatever its payload. Otherwise the comparison is bitwise, so -0.0 and 0.0
    // differ and the sign of a zero result is checked too.
    if (std::isnan(a) && std::isnan(b)) return true;
  }
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
void ExpectPair(int op, T a, T b, T want) {
  SCOPED_TRACE(testing::Message() << "type " << rax::TypeCode<T>::value << " op " << op << " a "
                                  << +a << " b " << +b);
  // 37 is prime, so the row always leaves a tail after whole vectors of any width. Both the vector
  // steps and the scalar tail therefore write elements that are checked.
  constexpr int kN = 37;
  std::vector<T> av(kN, a), bv(kN, b), dv(kN, T(0));
  RaxImg ai{}, bi{}, di{}, vi{};
  const int type = rax::TypeCode<T>::value;
  WrapSolidBufferWithRaxImage(&ai, av.data(), kN, 1, 1, type);
  WrapSolidBufferWithRaxImage(&bi, bv.data(), kN, 1, 1, type);
  WrapSolidBufferWithRaxImage(&di, dv.data(), kN, 1, 1, type);
  // vi wraps b as a single value, so the second call applies the same code with b taken from a
  // scalar.
  WrapScalarWithRaxImage(&vi, &b, type);
  ASSERT_RAX_OK(MergeImage(&di, &ai, &bi, op));
  for (int i = 0; i < kN; ++i)
    ASSERT_TRUE(SameBits(dv[i], want)) << "element " << i << ": got " << +dv[i] << ", want " << +want;
  if (op == BIOP_MAG || op == BIOP_SUMSQ) return;
  // The output is cleared first, so the second form must write every element itself.
  std::fill(dv.begin(), dv.end(), T(0));
  ASSERT_RAX_OK(MergeImage(&di, &ai, &vi, op));
  for (int i = 0; i < kN; ++i)
    ASSERT_TRUE(SameBits(dv[i], want)) << "single value, element " << i << ": got " << +dv[i];
}

TEST(MergeImage, SixteenBitEdgeValues) {
  using I = int16_t;
  using U = uint16_t;
  // 16-bit results saturate: 300 × 300 = 90000 gives 32767. DIV keeps the low bits, so -32768 / -1
  // = 32768 becomes -32768.
  ExpectPair<I>(BIOP_MUL, 300, 300, 32767);
  ExpectPair<I>(BIOP_MUL, -300, 300, -32768);
  ExpectPair<I>(BIOP_SUMSQ, 200, 200, 32767);
  ExpectPair<I>(BIOP_DIV, 7, -2, -4);
  ExpectPair<I>(BIOP_DIV, -32768, -1, -32768);
  ExpectPair<I>(BIOP_DIV, -5, 0, -32768);
  ExpectPair<I>(BIOP_ADF, -32768, 32767, 32767);
  ExpectPair<I>(BIOP_ADD, -32768, -1, -32768);
  ExpectPair<I>(BIOP_SUB, 32767, -1, 32767);
  // AVE of -3 and -4 is FloorDiv(-6, 2) = -3.
  ExpectPair<I>(BIOP_AVE, -3, -4, -3);
  ExpectPair<I>(BIOP_AVE, 32767, 32767, 32767);
  // MAG keeps the low bits: 30000² + 30000² = 1800000000 has root 42426, which reads as 42426 -
  // 65536 = -23110 in int16.
  ExpectPair<I>(BIOP_MAG, 30000, 30000, -23110);
  ExpectPair<I>(BIOP_MAG, -32768, -32768, 0);  // the sum leaves 32 bits
  ExpectPair<I>(BIOP_OR, -32768, 1, -32767);
  ExpectPair<I>(BIOP_MIN, -32768, 32767, -32768);
  ExpectPair<I>(BIOP_MAX, -32768, 32767, 32767);
  ExpectPair<I>(BIOP_POW, -2, 15, -32768);
  ExpectPair<U>(BIOP_MUL, 65535, 65535, 65535);
  ExpectPair<U>(BIOP_MUL, 256, 255, 65280);
  ExpectPair<U>(BIOP_ADD, 65535, 1, 65535);
  ExpectPair<U>(BIOP_SUB, 1, 2, 0);
  ExpectPair<U>(BIOP_SUMSQ, 255, 1, 65026);
  ExpectPair<U>(BIOP_ADF, 0, 65535, 65535);
  ExpectPair<U>(BIOP_AVE, 65535, 65534, 65535);
  ExpectPair<U>(BIOP_MIN, 65535, 1, 1);
  ExpectPair<U>(BIOP_MAX, 65535, 1, 65535);
  // 65535 / 2 = 32767.5 rounds up to 32768.
  ExpectPair<U>(BIOP_DIV, 65535, 2, 32768);
  ExpectPair<U>(BIOP_DIV, 5, 0, 65535);  // a zero divisor does not trap
  ExpectPair<U>(BIOP_DIV, 0, 0, 0);
  ExpectPair<U>(BIOP_MAG, 3, 4, 5);
  ExpectPair<U>(BIOP_MAG, 65535, 65535, 0);  // wrapped sum reads negative
  ExpectPair<U>(BIOP_POW, 2, 16, 65535);
}

TEST(MergeImage, ThirtyTwoBitEdgeValues) {
  using I = int32_t;
  using U = uint32_t;
  constexpr I kMin = std::numeric_limits<I>::min(), kMax = std::numeric_limits<I>::max();
  // 32-bit integers wrap instead of saturating for ADD, SUB, MUL, ADF and SUMSQ. For example, kMax
  // + 1 gives kMin, and 65536 × 65536 = 2^32 gives 0. POW and a zero divisor still saturate.
  ExpectPair<I>(BIOP_ADD, kMax, 1, kMin);
  ExpectPair<I>(BIOP_SUB, kMin, 1, kMax);
  ExpectPair<I>(BIOP_MUL, 65536, 65536, 0);
  ExpectPair<I>(BIOP_MUL, -3, 7, -21);
  ExpectPair<I>(BIOP_ADF, kMin, kMax, -1);
  ExpectPair<I>(BIOP_ADF, -5, 3, 8);
  // AVE does not overflow: kMax with itself averages to kMax, and -3 with 2 gives (-3 + 2 + 1) / 2
  // = 0.
  ExpectPair<I>(BIOP_AVE, kMax, kMax, kMax);
  ExpectPair<I>(BIOP_AVE, kMin, kMin, kMin);
  ExpectPair<I>(BIOP_AVE, -3, 2, 0);
  ExpectPair<I>(BIOP_POW, 0, -1, kMax);
  ExpectPair<I>(BIOP_POW, 2, 40, kMax);
  ExpectPair<I>(BIOP_POW, -2, 31, kMin);
  ExpectPair<I>(BIOP_DIV, kMin, -1, kMin);
  // The result (kMax + 1) / 2 = 2^30 = 1073741824 is exact even though kMax + 1 does not fit in 32
  // bits.
  ExpectPair<I>(BIOP_DIV, kMax, 2, 1073741824);
  ExpectPair<I>(BIOP_DIV, -7, 2, -4);
  ExpectPair<I>(BIOP_DIV, 7, 0, kMax);
  ExpectPair<I>(BIOP_DIV, -7, 0, kMin);
  ExpectPair<I>(BIOP_MAG, 3, -4, 5);
  ExpectPair<I>(BIOP_MAG, 46341, 0, kMin);  // 46341^2 reads negative in 32 bits
  ExpectPair<I>(BIOP_SUMSQ, 65536, 3, 9);
  ExpectPair<I>(BIOP_MIN, kMin, kMax, kMin);
  ExpectPair<I>(BIOP_MAX, -1, 0, 0);
  ExpectPair<I>(BIOP_XOR, -1, 5, -6);
  ExpectPair<U>(BIOP_SUB, 3, 5, 4294967294u);
  ExpectPair<U>(BIOP_DIV, 4294967295u, 2, 2147483648u);
  ExpectPair<U>(BIOP_DIV, 4294967295u, 4294967295u, 1);
  ExpectPair<U>(BIOP_POW, 2, 40, 4294967295u);
  ExpectPair<U>(BIOP_MAG, 65536, 0, 0);
  // 2 × 65535² = 8589672450 wraps mod 2^32 to 4294705154, whose root lies between 65533 and 65534.
  ExpectPair<U>(BIOP_MAG, 65535, 65535, 65533);  // the sum wraps
  ExpectPair<U>(BIOP_AVE, 4294967295u, 4294967294u, 4294967295u);
  ExpectPair<U>(BIOP_MIN, 4294967295u, 1, 1);
  ExpectPair<U>(BIOP_MAX, 2147483648u, 1, 2147483648u);
  ExpectPair<U>(BIOP_ADF, 1, 4294967295u, 4294967294u);
  // 65536 × 65537 = 2^32 + 65536, which wraps to 65536.
  ExpectPair<U>(BIOP_MUL, 65536, 65537, 65536);
}

TEST(MergeImage, SixtyFourBitEdgeValues) {
  using I = int64_t;
  using U = uint64_t;
  constexpr I kMin = std::numeric_limits<I>::min(), kMax = std::numeric_limits<I>::max();
  constexpr U kUMax = std::numeric_limits<U>::max();
  ExpectPair<I>(BIOP_POW, 3, 30, 205891135602688);  // 3^30 in single precision
  ExpectPair<I>(BIOP_POW, 0, -1, kMin);
  ExpectPair<I>(BIOP_POW, -2, 63, kMin);
  ExpectPair<I>(BIOP_POW, 2, 62, I{1} << 62);
  ExpectPair<I>(BIOP_DIV, kMin, -1, kMin);
  ExpectPair<I>(BIOP_DIV, kMax, 2, I{1} << 62);  // the numerator a + 1 leaves 64 bits
  ExpectPair<I>(BIOP_DIV, -kMax, 2, -(I{1} << 62));
  // kMin / 3 is about -3074457345618258602.67, which rounds to nearest to -3074457345618258603.
  ExpectPair<I>(BIOP_DIV, kMin, 3, -3074457345618258603);
  ExpectPair<I>(BIOP_DIV, 9, 0, kMax);
  ExpectPair<I>(BIOP_ADD, kMax, 1, kMin);
  ExpectPair<I>(BIOP_ADF, kMin, kMax, -1);
  ExpectPair<I>(BIOP_MUL, I{1} << 32, I{1} << 32, 0);
  ExpectPair<I>(BIOP_MAG, 3, 4, 5);
  // 3037000500² is larger than kMax, so the sum reads negative and the result is kMin, as with
  // 46341 in 32 bits.
  ExpectPair<I>(BIOP_MAG, 3037000500, 0, kMin);
  // kMin + kMax + 1 = 0, so the average is 0.
  ExpectPair<I>(BIOP_AVE, kMin, kMax, 0);
  ExpectPair<I>(BIOP_MIN, kMin, kMax, kMin);
  ExpectPair<I>(BIOP_MAX, kMin, kMax, kMax);
  ExpectPair<U>(BIOP_POW, 10, 20, U{1} << 63);
  ExpectPair<U>(BIOP_POW, 2, 10, 1024);
  ExpectPair<U>(BIOP_DIV, kUMax, 2, U{1} << 63);
  ExpectPair<U>(BIOP_DIV, kUMax, kUMax, 1);
  ExpectPair<U>(BIOP_SUB, 0, 1, kUMax);
  ExpectPair<U>(BIOP_MAG, U{1} << 32, 0, 0);
  ExpectPair<U>(BIOP_MIN, kUMax, 1, 1);
  ExpectPair<U>(BIOP_MAX, U{1} << 63, 1, U{1} << 63);
  ExpectPair<U>(BIOP_ADF, 1, kUMax, kUMax - 1);
  ExpectPair<U>(BIOP_AVE, kUMax, kUMax, kUMax);
}

TEST(MergeImage, RealEdgeValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = std::numeric_limits<float>::max();
  // Real results follow IEEE 754. Division by zero gives a signed infinity, or NaN for 0 / 0. AVE
  // of the largest float overflows the sum to infinity before halving.
  ExpectPair<float>(BIOP_DIV, 1, 0, inf);
  ExpectPair<float>(BIOP_DIV, -1, 0, -inf);
  ExpectPair<float>(BIOP_DIV, 0, 0, nan);
  ExpectPair<float>(BIOP_AVE, big, big, inf);
  ExpectPair<float>(BIOP_AVE, 1, 2, 1.5f);
  ExpectPair<float>(BIOP_MIN, nan, 1, nan);  // the first operand on NaN
  ExpectPair<float>(BIOP_MIN, 1, nan, 1);
  ExpectPair<float>(BIOP_MAX, 1, nan, 1);
  // MIN and MAX return the first operand when neither compares less, so for -0.0 and 0.0 the first
  // one comes back. SameBits checks that bitwise.
  ExpectPair<float>(BIOP_MIN, -0.0f, 0.0f, -0.0f);
  ExpectPair<float>(BIOP_MAX, 0.0f, -0.0f, 0.0f);
  ExpectPair<float>(BIOP_ADF, 1.5f, -2.5f, 4.0f);
  ExpectPair<float>(BIOP_ADF, -0.0f, 0.0f, -0.0f);
  ExpectPair<float>(BIOP_MAG, 3, 4, 5);
  // big² overflows to infinity before the root is taken.
  ExpectPair<float>(BIOP_MAG, big, 1, inf);
  ExpectPair<float>(BIOP_SUMSQ, 3, 4, 25);
  ExpectPair<float>(BIOP_POW, 2, 0.5f, static_cast<float>(std::sqrt(2.0)));
  // A negative base with a fractional exponent gives NaN.
  ExpectPair<float>(BIOP_POW, -8, 1.0f / 3, nan);
  ExpectPair<float>(BIOP_SUB, 0.1f, 0.2f, 0.1f - 0.2f);
  ExpectPair<float>(BIOP_MUL, 1e20f, 1e20f, inf);
  const double dnan = std::numeric_limits<double>::quiet_NaN();
  ExpectPair<double>(BIOP_MIN, dnan, 1, dnan);
  ExpectPair<double>(BIOP_MIN, 1, dnan, 1);
  ExpectPair<double>(BIOP_MAX, 1, dnan, 1);
  ExpectPair<double>(BIOP_MAX, dnan, 1, dnan);
  ExpectPair<double>(BIOP_MIN, 0.0, -0.0, 0.0);
  ExpectPair<double>(BIOP_DIV, 1, 3, 1.0 / 3);
  ExpectPair<double>(BIOP_AVE, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity());
  ExpectPair<double>(BIOP_POW, 10, -2, std::pow(10.0, -2.0));
  ExpectPair<double>(BIOP_MAG, 5, 12, 13);
}

// ---------------------------------------------------------------------------
// Vector paths against the scalar rule, for every type and code, on rows of
// every length around the vector steps, with edge values mixed in.
// ---------------------------------------------------------------------------
template <class T>
std::vector<T> EdgeMixedRow(int n, uint32_t seed) {
  using L = std::numeric_limits<T>;
  // These are values where saturation, wrapping, sign changes and the special float cases occur.
  std::vector<T> edges = {T(0), T(1), L::max(), L::lowest(), T(L::max() - 1), T(2), T(3)};
  if constexpr (std::is_signed_v<T> || std::is_floating_point_v<T>) {
    edges.push_back(T(-1));
    edges.push_back(T(-2));
  }
  if constexpr (std::is_floating_point_v<T>) {
    edges.push_back(L::infinity());
    edges.push_back(-L::infinity());
    edges.push_back(L::quiet_NaN());
    edges.push_back(T(-0.0));
    edges.push_back(L::denorm_min());
    edges.push_back(T(0.5));
  }
  // Fixed seeds make each row the same on every run.
  std::mt19937_64 rng(seed);
  std::vector<T> row(n);
  for (auto& v : row) {
    // About one element in three comes from edges. The rest are random: reals uniform in -300 to
    // 300, integers full-width random bits, half of which are then reduced by v % 64.
    if (rng() % 3 == 0) {
      v = edges[rng() % edges.size()];
    } else if constexpr (std::is_floating_point_v<T>) {
      v = static_cast<T>(std::uniform_real_distribution<double>(-300, 300)(rng));
    } else {
      const uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof(T));
      if (rng() % 2) v = static_cast<T>(v % 64);  // small values: products, powers, quotients
    }
  }
  return row;
}

template <class T>
void CheckVectorAgainstScalar() {
  using rax::merge::detail::MergeImageWithValue;
  using rax::merge::detail::MergeRow;
  SCOPED_TRACE(testing::Message() << "type " << rax::TypeCode<T>::value);
  for (const int op : kAllCodes) {
    // Bitwise codes do not apply to reals; MergeRow returns BAD_ARGS for them.
    if (std::is_floating_point_v<T> && op >= BIOP_AND) continue;
    // Lengths 0 to 70 cover empty rows, rows shorter than one vector and many tails after whole
    // vectors.
    for (int n = 0; n <= 70; ++n) {
      const std::vector<T> a = EdgeMixedRow<T>(n, 11 + n), b = EdgeMixedRow<T>(n, 977 + n);
      // One extra element set to 7 past the row end must survive both paths, as the memcmp over n
      // + 1 elements checks.
      std::vector<T> vec(n + 1, T(7)), sca(n + 1, T(7));
      // The last argument chooses the vector path (true) or the scalar one. Both must return the
      // same status and write identical bytes, including NaN payloads and signed zeros.
      const RaxErr rv = MergeRow<T>(vec.data(), a.data(), b.data(), n, op, true);
      const RaxErr rs = MergeRow<T>(sca.data(), a.data(), b.data(), n, op, false);
      ASSERT_EQ(rv, rs);
      ASSERT_EQ(0, std::memcmp(vec.data(), sca.data(), (n + 1) * sizeof(T)))
          << "op " << op << " n " << n;
      if (op == BIOP_MAG || op == BIOP_SUMSQ || n == 0) continue;
      RaxImg ai{}, vi{}, si{};
      const int type = rax::TypeCode<T>::value;
      WrapSolidBufferWithRaxImage(&ai, const_cast<T*>(a.data()), n, 1, 1, type);
      WrapSolidBufferWithRaxImage(&vi, vec.data(), n, 1, 1, type);
      WrapSolidBufferWithRaxImage(&si, sca.data(), n, 1, 1, type);
      // The single-value form takes b[0] by pointer and is compared the same way. It is skipped
      // for MAG, SUMSQ and empty rows.
      ASSERT_RAX_OK(MergeImageWithValue<T>(&vi, &ai, &b[0], op, true));
      ASSERT_RAX_OK(MergeImageWithValue<T>(&si, &ai, &b[0], op, false));
      ASSERT_EQ(0, std::memcmp(vec.data(), sca.data(), (n + 1) * sizeof(T)))
          << "single value, op " << op << " n " << n;
    }
  }
}

TEST(MergeRow, VectorPathsMatchTheScalarRule) {
  CheckVectorAgainstScalar<uint8_t>();
  CheckVectorAgainstScalar<int8_t>();
  CheckVectorAgainstScalar<uint16_t>();
  CheckVectorAgainstScalar<int16_t>();
  CheckVectorAgainstScalar<uint32_t>();
  CheckVectorAgainstScalar<int32_t>();
  CheckVectorAgainstScalar<uint64_t>();
  CheckVectorAgainstScalar<int64_t>();
  CheckVectorAgainstScalar<float>();
  CheckVectorAgainstScalar<double>();
}

TEST(MergeRow, EightBitSumAtEveryVectorLevel) {
  // The wide blocks (128 and 64; 64 and 32 bytes), the SSE2 step after them
  // and the scalar tail, in place on either operand too, against the rule.
  using rax::merge::detail::MergeElement;
  using rax::merge::detail::MergeRowAddU8Wide;
  // MergeRowAddU8Wide handles the wide blocks and returns how many elements it did, and below AVX2
  // it must do none. MergeRowVector then takes what it can with SSE2, and MergeRowRun finishes the
  // tail. Each starts where the one before stopped.
  for (const int level : {rax::kVectorNone, rax::kVectorSse2, rax::kVectorAvx2, rax::kVectorAvx512}) {
    // n steps by 1 up to 140, then by 37 through 288, covering every remainder around the block
    // sizes and a few long rows.
    for (int n = 0; n <= 300; n += (n < 140 ? 1 : 37)) {
      const std::vector<uint8_t> a = EdgeMixedRow<uint8_t>(n, 5 + n), b = EdgeMixedRow<uint8_t>(n, 600 + n);
      std::vector<uint8_t> want(n + 1, 7);
      for (int i = 0; i < n; ++i) want[i] = MergeElement<BIOP_ADD, uint8_t>(a[i], b[i]);
      for (int place = 0; place < 3; ++place) {  // separate, over a, over b
        // x and y gain a trailing 7, so that when d aliases one of them the element past the row
        // still matches want[n] = 7.
        std::vector<uint8_t> x = a, y = b, out(n + 1, 7);
        x.push_back(7);
        y.push_back(7);
        uint8_t* d = place == 0 ? out.data() : place == 1 ? x.data() : y.data();
        const int64_t done = MergeRowAddU8Wide(d, x.data(), y.data(), n, level);
        ASSERT_LE(done, n);
        if (level < rax::kVectorAvx2) {
          EXPECT_EQ(done, 0);
        }
        const int64_t sse = level >= rax::kVectorSse2
                                ? rax::merge::detail::MergeRowVector<BIOP_ADD, uint8_t, false>(
                                      d + done, x.data() + done, y.data() + done, n - done)
                                : 0;
        rax::merge::detail::MergeRowRun<BIOP_ADD, uint8_t, false>(
            d + done + sse, x.data() + done + sse, y.data() + done + sse, n - done - sse, false);
        ASSERT_EQ(0, std::memcmp(d, want.data(), n + 1)) << "level " << level << " n " << n
                                                         << " place " << place;
      }
    }
  }
}

TEST(MergeRow, StatusesOfTheKernels) {
  using rax::merge::detail::MagnitudeRow;
  using rax::merge::detail::MergeRow;
  uint8_t d[4] = {9, 9, 9, 9}, a[4] = {1, 2, 3, 4};
  // Code 12 gives NOT_IMPLEMENTED. An empty MAG row gives BAD_ARGS, while an empty ADD row
  // succeeds. The refused calls leave d and f untouched.
  EXPECT_THAT(MergeRow<uint8_t>(d, a, a, 4, 12), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(MergeRow<uint8_t>(d, a, a, 0, BIOP_MAG), IsStatus(BAD_ARGS));
  EXPECT_THAT(MergeRow<uint8_t>(d, a, a, 0, BIOP_ADD), IsStatus(NO_ERRORS));
  EXPECT_THAT(MagnitudeRow<uint8_t>(nullptr, a, a, 4), IsStatus(BAD_ARGS));
  float f[4] = {1, 2, 3, 4};
  EXPECT_THAT(MergeRow<float>(f, f, f, 4, BIOP_XOR), IsStatus(BAD_ARGS));
  EXPECT_EQ(f[3], 4.0f);
  EXPECT_EQ(d[0], 9);
}

TEST(ByteRanges, VectorMatchesTheByteLoop) {
  using namespace rax::merge::detail;
  for (int n = 0; n <= 40; ++n) {
    std::vector<uint8_t> a(n), b(n);
    std::mt19937 rng(n);
    for (int i = 0; i < n; ++i) a[i] = uint8_t(rng()), b[i] = uint8_t(rng());
    // The 0x5A byte after the n bytes checks that neither path writes past the range.
    std::vector<uint8_t> v(n + 1, 0x5A), s(n + 1, 0x5A);
    auto check = [&](auto run) {
      run(v.data(), true);
      run(s.data(), false);
      ASSERT_EQ(v, s) << "n " << n;
    };
    check([&](uint8_t* d, bool vec) { ByteRange<ByteOp::kAnd>(d, a.data(), b.data(), n, vec); });
    check([&](uint8_t* d, bool vec) { ByteRange<ByteOp::kOr>(d, a.data(), b.data(), n, vec); });
    check([&](uint8_t* d, bool vec) { ByteRange<ByteOp::kXor>(d, a.data(), b.data(), n, vec); });
    check([&](uint8_t* d, bool vec) { ByteRange<ByteOp::kAndNot>(d, a.data(), b.data(), n, vec); });
    // kNot reads only a, so b is passed as null.
    check([&](uint8_t* d, bool vec) { ByteRange<ByteOp::kNot>(d, a.data(), nullptr, n, vec); });
    for (int i = 0; i < n; ++i) {
      // s holds the result of the last run, kNot, so it must be the complement of a.
      ASSERT_EQ(s[i], uint8_t(~a[i]));
    }
    // AndNotBytes computes b & ~a, clearing in b the bits set in a; note that the complement is
    // taken of the first source.
    AndNotBytes(v.data(), a.data(), b.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(v[i], uint8_t(b[i] & ~a[i]));
  }
}

// ---------------------------------------------------------------------------
// Operand forms and statuses.
// ---------------------------------------------------------------------------
TEST(MergeImage, StatusesOfTheOperandForms) {
  TestImage a = TestImage::Random(TYP_UINT16, 5, 3, 3, 4, 1);
  TestImage b = TestImage::Random(TYP_UINT16, 5, 3, 3, 2, 2);
  TestImage px3 = TestImage::Random(TYP_UINT16, 1, 1, 3, 0, 3);
  TestImage px1 = TestImage::Random(TYP_UINT16, 1, 1, 1, 0, 4);
  TestImage px2 = TestImage::Random(TYP_UINT16, 1, 1, 2, 0, 5);
  TestImage px1s16 = TestImage::Random(TYP_INT16, 1, 1, 1, 0, 6);
  TestImage f32 = TestImage::Random(TYP_REAL32, 5, 3, 3, 0, 7);
  TestImage h16 = TestImage::Random(TYP_REAL16, 5, 3, 3, 0, 8);
  TestImage u8 = TestImage::Random(TYP_UINT8, 5, 3, 3, 0, 9);
  TestImage other = TestImage::Random(TYP_UINT16, 4, 3, 3, 0, 10);
  RaxImg emptyW = a.img;
  emptyW.width = 0;
  RaxImg noPixels = a.img;
  noPixels.pScan0 = nullptr;
  RaxImg pxNoPixels = px1.img;
  pxNoPixels.pScan0 = nullptr;
  RaxImg badDepth = a.img;
  badDepth.depth = 3;
  RaxImg shortStride = a.img;
  // A row of 5 elements with 3 uint16 channels needs 30 bytes, so a stride of 10 is short.
  shortStride.stride = 10;

  struct Case {
    const char* name;
    RaxImg* dst;
    const RaxImg* s1;
    const RaxImg* s2;
    int op;
    RaxErr want;
  };
  TestImage d = TestImage::Random(TYP_UINT16, 5, 3, 3, 1, 11);
  RaxImg dEmpty = d.img;
  dEmpty.width = 0;
  RaxImg dNoPixels = d.img;
  dNoPixels.pScan0 = nullptr;
  TestImage fd = TestImage::Like(f32, 0, 12);
  TestImage hd = TestImage::Like(h16, 0, 13);
  // Malformed headers, mismatched sizes or types, and a value pixel of the wrong shape give
  // BAD_ARGS. Unknown codes, REAL16, and MAG or SUMSQ with a single value give NOT_IMPLEMENTED.
  // Missing pixels or a short stride on a full-size operand give INTERNAL_ERROR, while a 1x1 value
  // without pixels gives BAD_ARGS.
  const Case cases[] = {
      {"null dst", nullptr, &a.img, &b.img, BIOP_ADD, BAD_ARGS},
      {"null src1", &d.img, nullptr, &b.img, BIOP_ADD, BAD_ARGS},
      {"null src2", &d.img, &a.img, nullptr, BIOP_ADD, BAD_ARGS},
      {"bad depth", &badDepth, &a.img, &b.img, BIOP_ADD, BAD_ARGS},
      {"real16", &hd.img, &h16.img, &h16.img, BIOP_ADD, NOT_IMPLEMENTED},
      {"dst width 0", &dEmpty, &emptyW, &emptyW, BIOP_ADD, BAD_ARGS},
      {"dst width 0, value", &dEmpty, &emptyW, &px1.img, BIOP_ADD, BAD_ARGS},
      {"dst width 0, pixel", &dEmpty, &emptyW, &px3.img, BIOP_ADD, BAD_ARGS},
      {"code 11", &d.img, &a.img, &b.img, 11, NOT_IMPLEMENTED},
      {"code 12", &d.img, &a.img, &b.img, 12, NOT_IMPLEMENTED},
      {"code 14", &d.img, &a.img, &b.img, 14, NOT_IMPLEMENTED},
      {"code 0", &d.img, &a.img, &b.img, 0, NOT_IMPLEMENTED},
      {"code 18", &d.img, &a.img, &b.img, 18, NOT_IMPLEMENTED},
      {"code -1, value", &d.img, &a.img, &px1.img, -1, NOT_IMPLEMENTED},
      {"code 12, pixel", &d.img, &a.img, &px3.img, 12, NOT_IMPLEMENTED},
      {"and on real32", &fd.img, &f32.img, &f32.img, BIOP_AND, BAD_ARGS},
      {"xor on real32", &fd.img, &f32.img, &f32.img, BIOP_XOR, BAD_ARGS},
      {"mag, value", &d.img, &a.img, &px1.img, BIOP_MAG, NOT_IMPLEMENTED},
      {"sumsq, value", &d.img, &a.img, &px1.img, BIOP_SUMSQ, NOT_IMPLEMENTED},
      {"2-channel pixel on 3 channels", &d.img, &a.img, &px2.img, BIOP_ADD, BAD_ARGS},
      {"1x1 of another type", &d.img, &a.img, &px1s16.img, BIOP_ADD, BAD_ARGS},
      {"1x1 src1", &d.img, &px3.img, &b.img, BIOP_ADD, BAD_ARGS},
      {"src1 of another size", &d.img, &other.img, &b.img, BIOP_ADD, BAD_ARGS},
      {"src2 of another size", &d.img, &a.img, &other.img, BIOP_ADD, BAD_ARGS},
      {"src2 of another type", &d.img, &a.img, &u8.img, BIOP_ADD, BAD_ARGS},
      {"dst without pixels", &dNoPixels, &a.img, &b.img, BIOP_ADD, INTERNAL_ERROR},
      {"src1 without pixels", &d.img, &noPixels, &b.img, BIOP_ADD, INTERNAL_ERROR},
      {"src1 without pixels, value", &d.img, &noPixels, &px1.img, BIOP_ADD, INTERNAL_ERROR},
      {"src2 short stride", &d.img, &a.img, &shortStride, BIOP_ADD, INTERNAL_ERROR},
      {"1x1 src2 without pixels", &d.img, &a.img, &pxNoPixels, BIOP_ADD, BAD_ARGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case must leave d, fd and d's padding as they were.
    const TestImage before = TestImage::CopyOf(d.img);
    const TestImage fBefore = TestImage::CopyOf(fd.img);
    EXPECT_THAT(MergeImage(c.dst, c.s1, c.s2, c.op), IsStatus(c.want));
    EXPECT_TRUE(SamePixels(d, before));
    EXPECT_TRUE(SamePixels(fd, fBefore));
    EXPECT_TRUE(d.PaddingUntouched());
  }
}

template <class T>
T Get(const TestImage& t, int x, int y, int c) {
  return t.At<T>(x, y, c);
}

TEST(MergeImage, SingleValueAndPerChannelPixel) {
  TestImage a = TestImage::Random(TYP_INT16, 7, 4, 3, 6, 21);
  TestImage d = TestImage::Like(a, 2);
  int16_t v = -1234;
  RaxImg value{};
  WrapScalarWithRaxImage(&value, &v, TYP_INT16);
  // Each element is a - v saturated to the int16 range; the reference computes it in int and
  // clamps with std::max and std::min.
  ASSERT_RAX_OK(MergeImage(&d.img, &a.img, &value, BIOP_SUB));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(Get<int16_t>(d, x, y, c),
                  std::max(-32768, std::min(32767, Get<int16_t>(a, x, y, c) - v)));
  // BIOP_MAG is carried out with a per-channel pixel.
  TestImage px = TestImage::Random(TYP_INT16, 1, 1, 3, 0, 22);
  ASSERT_RAX_OK(MergeImage(&d.img, &a.img, &px.img, BIOP_MAG));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x)
      for (int c = 0; c < 3; ++c) {
        // The reference takes the sum of squares in 64 bits and gives 0 when it reaches 2^31.
        // Otherwise it takes the truncated root and keeps its low 16 bits: 30000 and 30000 give
        // 42426, read as -23110.
        const int64_t p = Get<int16_t>(a, x, y, c), q = Get<int16_t>(px, 0, 0, c);
        const int64_t s = p * p + q * q;
        const int64_t r = s >= (int64_t{1} << 31) ? 0 : static_cast<int64_t>(std::sqrt(double(s)));
        ASSERT_EQ(Get<int16_t>(d, x, y, c), static_cast<int16_t>(static_cast<uint16_t>(r)));
      }
  EXPECT_TRUE(d.PaddingUntouched());
}

TEST(MergeImage, GapFreeImagesCombineAsOneRun) {
  // d is 4 × 2 while a and b are 2 × 4. Without gaps between rows all three are 8 contiguous
  // bytes, so they are combined as one run, element i with element i.
  TestImage d = TestImage::Filled(TYP_UINT8, 4, 2, 1, 0, 0);
  TestImage a = TestImage::Random(TYP_UINT8, 2, 4, 1, 0, 31);
  TestImage b = TestImage::Random(TYP_UINT8, 2, 4, 1, 0, 32);
  ASSERT_RAX_OK(MergeImage(&d.img, &a.img, &b.img, BIOP_ADD));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(d.img.pScan0[i], std::min(255, a.img.pScan0[i] + b.img.pScan0[i]));
  // Once a source or the destination has gaps between rows, the differing shapes no longer line up
  // as one run, and the call is refused.
  TestImage padded = TestImage::Random(TYP_UINT8, 2, 4, 1, 3, 33);
  EXPECT_THAT(MergeImage(&d.img, &padded.img, &b.img, BIOP_ADD), IsStatus(BAD_ARGS));
  TestImage paddedDst = TestImage::Filled(TYP_UINT8, 4, 2, 1, 1, 0);
  EXPECT_THAT(MergeImage(&paddedDst.img, &a.img, &b.img, BIOP_ADD), IsStatus(BAD_ARGS));
}

// Views, rows running upwards and padded strides give what each element's
// rule gives.
TEST(MergeImage, ViewsAndBottomUpImagesGoRowByRow) {
  TestImage big = TestImage::Random(TYP_REAL32, 20, 9, 2, 8, 41);
  // a is a 13 × 5 window of big starting at column 3, row 2, while b and d run bottom-up. Each
  // operand thus has its own row order and stride, and the merge must match elements row by row.
  TestImage a = big.View(3, 2, 13, 5);
  TestImage b = TestImage::Random(TYP_REAL32, 13, 5, 2, 0, 42).Flipped();
  TestImage d = TestImage::Random(TYP_REAL32, 13, 5, 2, 4, 43).Flipped();
  ASSERT_RAX_OK(MergeImage(&d.img, &a.img, &b.img, BIOP_DIV));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x)
      for (int c = 0; c < 2; ++c)
        ASSERT_EQ(d.At<float>(x, y, c), a.At<float>(x, y, c) / b.At<float>(x, y, c));
  EXPECT_TRUE(d.PaddingUntouched() && big.PaddingUntouched());
}

// dst = src1, dst = src2 and src1 = src2 give what separate images give.
TEST(MergeImage, InPlaceGivesTheSameResult) {
  for (const int type : {TYP_UINT8, TYP_INT16, TYP_UINT32, TYP_REAL64, TYP_INT64}) {
    SCOPED_TRACE(type);
    const TestImage A = TestImage::Random(type, 19, 3, 2, 5, 51);
    const TestImage B = TestImage::Random(type, 19, 3, 2, 3, 52);
    for (const int op : {BIOP_SUB, BIOP_MUL, BIOP_ADF, BIOP_MIN}) {
      TestImage want = TestImage::Like(A, 0, 53);
      ASSERT_RAX_OK(MergeImage(&want.img, &A.img, &B.img, op));
      // Fresh copies are made for each code, because the in-place calls overwrite them.
      TestImage a1 = TestImage::CopyOf(A.img, 5), b1 = TestImage::CopyOf(B.img, 3);
      ASSERT_RAX_OK(MergeImage(&a1.img, &a1.img, &b1.img, op));
      EXPECT_TRUE(SamePixels(a1, want));
      TestImage a2 = TestImage::CopyOf(A.img, 5), b2 = TestImage::CopyOf(B.img, 3);
      ASSERT_RAX_OK(MergeImage(&b2.img, &a2.img, &b2.img, op));
      EXPECT_TRUE(SamePixels(b2, want));
      TestImage sq = TestImage::Like(A, 0, 54), sqWant = TestImage::Like(A, 0, 55);
      TestImage b3 = TestImage::CopyOf(B.img, 3), b4 = TestImage::CopyOf(B.img, 1);
      // src1 = src2 on b3 is compared with b3 combined with its separate copy b4.
      ASSERT_RAX_OK(MergeImage(&sq.img, &b3.img, &b3.img, op));
      ASSERT_RAX_OK(MergeImage(&sqWant.img, &b3.img, &b4.img, op));
      EXPECT_TRUE(SamePixels(sq, sqWant));
    }
  }
}

}  // namespace
