/*
 * Checks BoxShrinkImage and its one-direction entries ShrinkImageVert and ShrinkImageHorz against
 * a reference that averages groups of whole source rows and columns. Group assigns each source
 * index to the destination index in which its centre falls, MeanOf gives each element type's mean
 * and rounding, and RefVert runs before RefHorz. For one channel at exactly three to one, RefHorz
 * uses ThreeMean instead. Tests cover every numeric type over a table of shapes, 8-bit widths and
 * group sizes near the vector kernels, flipped and in-place views, extreme sums, worked rounding
 * examples and refused arguments.
 */
#include "image/resample/resample.h"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "image/core/detail/element_types.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// ---------------------------------------------------------------------------
// Reference written from the rules: group of source row m is
// floor((2m + 1) Ld / (2 Ls)); the mean of each element type; vertical pass
// first, then horizontal; the one-channel three-to-one case of the
// horizontal pass with its own formulas.
// ---------------------------------------------------------------------------
template <class T>
T MeanOf(const std::vector<T>& v) {
  // Mean of one group, rounded by type: floats sum in T and divide; 64-bit integers sum in double
  // and truncate toward zero; narrower signed ones round halves away from zero (-1, -2: s = -3, n
  // = 2, (-3 - 1) / 2 = -2); unsigned ones round halves up (10 to 13: (46 + 2) / 4 = 12).
  const int64_t n = static_cast<int64_t>(v.size());
  if constexpr (std::is_floating_point_v<T>) {
    T s = 0;
    for (T x : v) s = s + x;
    return s / static_cast<T>(n);
  } else if constexpr (sizeof(T) == 8) {
    double s = 0;
    for (T x : v) s = s + static_cast<double>(x);
    const double m = s / static_cast<double>(n);
    // Saturated: the double sum of values near the top can reach 2^63 or 2^64.
    if (m >= 18446744073709551616.0 / (std::is_signed_v<T> ? 2 : 1))
      return std::numeric_limits<T>::max();
    // Truncation toward zero: int64 0, 0, 2 has mean 0.667 and gives 0, as RoundingExamples
    // expects for a column.
    return static_cast<T>(m);
  } else if constexpr (std::is_signed_v<T>) {
    int64_t s = 0;
    for (T x : v) s += x;
    // C++ division truncates toward zero, so adding or subtracting n / 2 first rounds halves away
    // from zero on either side.
    return static_cast<T>(s >= 0 ? (s + n / 2) / n : (s - n / 2) / n);
  } else {
    uint64_t s = 0;
    for (T x : v) s += x;
    return static_cast<T>((s + static_cast<uint64_t>(n) / 2) / static_cast<uint64_t>(n));
  }
}

// Mean of three used by RefHorz for one-channel rows shrunk exactly threefold.
template <class T>
T ThreeMean(T a, T b, T c) {
  if constexpr (std::is_floating_point_v<T>) {
    return (a + b + c) / T(3);
  } else {
    // Exact sum, then the nearest integer to a third of it (thirds have no
    // halves, so the direction of ties does not arise).
    const __int128 s = static_cast<__int128>(a) + b + c;
    // Division truncates toward zero, so r runs from -2 to 2. r = 2 means the true third lies 2/3
    // above q and rounds up; r = -2 means it lies 2/3 below and rounds down. For -1, -1, 0: s =
    // -2, q = 0, r = -2, giving -1; for 0, 0, 2: s = 2, r = 2, giving 1.
    __int128 q = s / 3;
    const __int128 r = s % 3;
    if (r == 2) ++q;
    if (r == -2) --q;
    return static_cast<T>(q);
  }
}

// Five rows to two: m = 0 to 4 give 2, 6, 10, 14 and 18 over 10, so 0, 0, 1, 1, 1, that is rows
// 0-1 and rows 2-4.
int64_t Group(int64_t m, int64_t ld, int64_t ls) { return (2 * m + 1) * ld / (2 * ls); }

template <class T>
using Plane = std::vector<std::vector<T>>;  // [row][element]

template <class T>
Plane<T> Read(const TestImage& im) {
  // A row's elements lie flat as x * channels + c, the layout RefVert, RefHorz and Matches all
  // index by.
  Plane<T> p(im.height(), std::vector<T>(size_t(im.width()) * im.channels()));
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x)
      for (int c = 0; c < im.channels(); ++c) p[y][size_t(x) * im.channels() + c] = im.At<T>(x, y, c);
  return p;
}

template <class T>
Plane<T> RefVert(const Plane<T>& s, int hd) {
  const int hs = int(s.size());
  // Equal heights pass the plane through unchanged.
  if (hd == hs) return s;
  const size_t len = s[0].size();
  Plane<T> d(hd, std::vector<T>(len));
  for (int f = 0; f < hd; ++f)
    for (size_t e = 0; e < len; ++e) {
      std::vector<T> g;
      // Every source row is tested against every output row; each group is collected in source
      // order.
      for (int m = 0; m < hs; ++m)
        if (Group(m, hd, hs) == f) g.push_back(s[m][e]);
      d[f][e] = MeanOf(g);
    }
  return d;
}

template <class T>
Plane<T> RefHorz(const Plane<T>& s, int ws, int wd, int ch) {
  if (wd == ws) return s;
  Plane<T> d(s.size(), std::vector<T>(size_t(wd) * ch));
  for (size_t y = 0; y < s.size(); ++y)
    for (int f = 0; f < wd; ++f)
      for (int c = 0; c < ch; ++c) {
        // The threefold one-channel case uses ThreeMean's rounding instead of MeanOf, so for int64
        // it rounds where MeanOf would truncate.
        if (ch == 1 && ws == 3 * wd) {
          d[y][f] = ThreeMean(s[y][3 * f], s[y][3 * f + 1], s[y][3 * f + 2]);
          continue;
        }
        std::vector<T> g;
        for (int m = 0; m < ws; ++m)
          if (Group(m, wd, ws) == f) g.push_back(s[y][size_t(m) * ch + c]);
        d[y][size_t(f) * ch + c] = MeanOf(g);
      }
  return d;
}

template <class T>
::testing::AssertionResult Matches(const TestImage& im, const Plane<T>& p) {
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x)
      for (int c = 0; c < im.channels(); ++c) {
        const T a = im.At<T>(x, y, c), b = p[y][size_t(x) * im.channels() + c];
        // memcmp compares bits, so float results must match exactly with no tolerance; unary plus
        // prints 8-bit elements as numbers.
        if (std::memcmp(&a, &b, sizeof(T)) != 0)
          return ::testing::AssertionFailure()
                 << "element (" << x << ", " << y << ", " << c << "): " << +a << " != " << +b;
      }
  return ::testing::AssertionSuccess();
}

const int kNumericTypes[] = {TYP_UINT8,  TYP_INT8,   TYP_UINT16, TYP_INT16, TYP_UINT32,
                             TYP_INT32,  TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64};

// Source width, height and channels, then destination width and height.
struct Shape {
  int ws, hs, ch, wd, hd;
};
// Vertical only, horizontal only (general and three-to-one), both, groups of
// one and of many rows, channel counts 1 to 4.
const Shape kShapes[] = {
    {7, 5, 1, 7, 2},   {5, 13, 3, 5, 4},  {9, 4, 1, 3, 4},   {12, 3, 2, 4, 3},
    {11, 6, 4, 7, 6},  {17, 9, 3, 5, 4},  {21, 10, 1, 7, 3}, {6, 7, 1, 5, 6},
    {33, 2, 2, 1, 1},  {4, 40, 1, 4, 1},  {30, 1, 3, 10, 1},
};

TEST(BoxShrinkImage, MatchesReferenceForEveryTypeAndShape) {
  for (const int type : kNumericTypes)
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " " << s.ws << "x" << s.hs << "x"
                                        << s.ch << " -> " << s.wd << "x" << s.hd);
      const TestImage src = TestImage::Random(type, s.ws, s.hs, s.ch, 5, 11 + type);
      TestImage dst = TestImage::Filled(type, s.wd, s.hd, s.ch, 3, 0);
      ASSERT_RAX_OK(BoxShrinkImage(&dst.img, &src.img));
      EXPECT_TRUE(dst.PaddingUntouched());
      // Maps the runtime type code to its C++ element type so the reference runs in T; the lambda
      // returns NO_ERRORS as the dispatcher's result.
      rax::DispatchNumericElementType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        EXPECT_TRUE(Matches<T>(dst, RefHorz(RefVert(Read<T>(src), s.hd), s.ws, s.wd, s.ch)));
        return NO_ERRORS;
      });
    }
}

// 8-bit halving in either direction and both, at widths around the vector
// blocks of its row kernels, on padded and flipped views; and a horizontal
// halving in place, which must read the source before writing over it.
TEST(BoxShrinkImage, EightBitHalvingAcrossVectorWidths) {
  for (const int ch : {1, 2, 3, 4})
    for (int wd = 1; wd <= 36; wd += (wd < 20 ? 1 : 5)) {
      SCOPED_TRACE(::testing::Message() << "channels " << ch << " width " << wd);
      // The source is exactly twice as wide; hd = hs shrinks columns only, hd = hs / 2 halves
      // both.
      const int ws = 2 * wd, hs = 6;
      const TestImage big = TestImage::Random(TYP_UINT8, ws + 3, hs + 2, ch, 5, 40 + wd);
      const TestImage src = big.View(1, 1, ws, hs).Flipped();
      const Plane<uint8_t> s = Read<uint8_t>(src);
      for (const int hd : {hs, hs / 2}) {
        TestImage dst = TestImage::Filled(TYP_UINT8, wd, hd, ch, 3, 0);
        ASSERT_RAX_OK(BoxShrinkImage(&dst.img, &src.img));
        EXPECT_TRUE(dst.PaddingUntouched());
        EXPECT_TRUE(Matches<uint8_t>(dst, RefHorz(RefVert(s, hd), ws, wd, ch)));
      }
      // Halving rows only, at full width.
      TestImage v = TestImage::Filled(TYP_UINT8, ws, hs / 2, ch, 3, 0);
      ASSERT_RAX_OK(BoxShrinkImage(&v.img, &src.img));
      EXPECT_TRUE(v.PaddingUntouched());
      EXPECT_TRUE(Matches<uint8_t>(v, RefVert(s, hs / 2)));

      // half views the left wd columns of shared's own pixels, so writing output column x
      // overwrites input column x while columns 2x and 2x + 1 may still be unread; the result is
      // checked against before, taken first.
      TestImage shared = TestImage::CopyOf(src.img, 2);
      const TestImage before = TestImage::CopyOf(shared.img);
      TestImage half = shared.View(0, 0, wd, hs);
      ASSERT_RAX_OK(ShrinkImageHorz(&half.img, &shared.img));
      EXPECT_TRUE(Matches<uint8_t>(half, RefHorz(Read<uint8_t>(before), ws, wd, ch)));
    }
}

// Views with rows running upwards, and the one-direction entries on their own.
TEST(BoxShrinkImage, DirectionEntriesAndFlippedViews) {
  for (const int type : {TYP_UINT8, TYP_INT16, TYP_REAL32, TYP_INT64}) {
    SCOPED_TRACE(type);
    const TestImage big = TestImage::Random(type, 14, 11, 2, 3, 5);
    const TestImage src = big.View(1, 2, 12, 9).Flipped();
    TestImage v = TestImage::Filled(type, 12, 4, 2, 1, 0);
    TestImage h = TestImage::Filled(type, 5, 9, 2, 2, 0);
    // Same width 12, so only rows shrink, 9 to 4.
    ASSERT_RAX_OK(ShrinkImageVert(&v.img, &src.img));
    // Same height 9, so only columns shrink, 12 to 5.
    ASSERT_RAX_OK(ShrinkImageHorz(&h.img, &src.img));
    rax::DispatchNumericElementType(type, [&](auto tag) {
      using T = typename decltype(tag)::type;
      EXPECT_TRUE(Matches<T>(v, RefVert(Read<T>(src), 4)));
      EXPECT_TRUE(Matches<T>(h, RefHorz(Read<T>(src), 12, 5, 2)));
      return NO_ERRORS;
    });
  }
}

// Every group size of the 16-bit form (1 to 127 rows, where the division-free
// mean is used) and groups beyond it (the 32-bit form), both 8-bit types.
TEST(ShrinkImageVert, EveryEightBitGroupSize) {
  // Source height 2n into 2 rows gives Group values (2m + 1) / (2n), so two groups of exactly n
  // rows; n = 1 to 130 crosses from 127 to 128.
  for (const int type : {TYP_UINT8, TYP_INT8})
    for (int n = 1; n <= 130; ++n) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " n " << n);
      const TestImage src = TestImage::Random(type, 64, 2 * n, 1, 1, n);
      TestImage dst = TestImage::Filled(type, 64, 2, 1, 0, 0);
      ASSERT_RAX_OK(ShrinkImageVert(&dst.img, &src.img));
      rax::DispatchElementType<TYP_UINT8, TYP_INT8>(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        EXPECT_TRUE(Matches<T>(dst, RefVert(Read<T>(src), 2)));
        return NO_ERRORS;
      });
    }
  // Extreme sums: every element at the top (and bottom) of its range.
  for (const uint8_t fill : {0xFF, 0x80, 0x7F})
    for (const int n : {3, 5, 7, 126, 127, 128, 300}) {
      for (const int type : {TYP_UINT8, TYP_INT8}) {
        const TestImage src = TestImage::Filled(type, 3, n, 1, 0, fill);
        TestImage dst = TestImage::Filled(type, 3, 1, 1, 0, 0);
        ASSERT_RAX_OK(ShrinkImageVert(&dst.img, &src.img));
        // Raw compares the last column's raw bits with the fill.
        EXPECT_EQ(dst.Raw(2, 0), fill) << "n " << n << " fill " << int(fill);
      }
    }
}

TEST(BoxShrinkImage, RoundingExamples) {
  {  // 10, 11, 12, 13 -> 12: halves up
    TestImage src = TestImage::Filled(TYP_UINT8, 1, 4, 1, 0, 0);
    for (int y = 0; y < 4; ++y) src.Set<uint8_t>(0, y, 0, uint8_t(10 + y));
    TestImage dst = TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 0);
    // One column of four rows: s = 46, n = 4, (46 + 2) / 4 = 12.
    ASSERT_RAX_OK(BoxShrinkImage(&dst.img, &src.img));
    EXPECT_EQ(dst.At<uint8_t>(0, 0), 12);
  }
  {  // -1, -2 -> -2: halves away from zero
    TestImage src = TestImage::Filled(TYP_INT8, 1, 2, 1, 0, 0);
    src.Set<int8_t>(0, 0, 0, -1);
    src.Set<int8_t>(0, 1, 0, -2);
    TestImage dst = TestImage::Filled(TYP_INT8, 1, 1, 1, 0, 0);
    ASSERT_RAX_OK(BoxShrinkImage(&dst.img, &src.img));
    EXPECT_EQ(dst.At<int8_t>(0, 0), -2);
  }
  {  // five rows to two: rows 0-1 and 2-4
    TestImage src = TestImage::Filled(TYP_UINT16, 1, 5, 1, 0, 0);
    const uint16_t v[5] = {10, 20, 100, 200, 600};
    for (int y = 0; y < 5; ++y) src.Set<uint16_t>(0, y, 0, v[y]);
    TestImage dst = TestImage::Filled(TYP_UINT16, 1, 2, 1, 0, 0);
    ASSERT_RAX_OK(BoxShrinkImage(&dst.img, &src.img));
    // (30 + 1) / 2 = 15 and (900 + 1) / 3 = 300.
    EXPECT_EQ(dst.At<uint16_t>(0, 0), 15);
    EXPECT_EQ(dst.At<uint16_t>(0, 1), 300);
  }
  {  // int64 0, 0, 2: a row to width 1 rounds (1), a column to height 1 truncates (0)
    TestImage row = TestImage::Filled(TYP_INT64, 3, 1, 1, 0, 0);
    row.Set<int64_t>(2, 0, 0, 2);
    TestImage col = TestImage::Filled(TYP_INT64, 1, 3, 1, 0, 0);
    col.Set<int64_t>(0, 2, 0, 2);
    // The non-zero fill makes the later 0 a written result.
    TestImage one = TestImage::Filled(TYP_INT64, 1, 1, 1, 0, 0xAA);
    // A one-channel row of three to width 1 is the threefold case: ThreeMean gives s = 2, q = 0, r
    // = 2, so 1.
    ASSERT_RAX_OK(BoxShrinkImage(&one.img, &row.img));
    EXPECT_EQ(one.At<int64_t>(0, 0), 1);
    // A column to height 1 takes MeanOf's double path: 2 / 3 truncates to 0.
    ASSERT_RAX_OK(BoxShrinkImage(&one.img, &col.img));
    EXPECT_EQ(one.At<int64_t>(0, 0), 0);
  }
}

// The exact 64-bit three-to-one mean at the ends of the range.
TEST(ShrinkImageHorz, ThreeToOneSixtyFourBitExtremes) {
  const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  const int64_t s[][3] = {{hi, hi, hi}, {lo, lo, lo}, {hi, hi, hi - 1}, {lo, lo, lo + 1},
                          {-1, -1, 3}, {-1, -1, 0}, {hi, lo, 0}, {5, -7, -2}};
  // Each of the eight rows holds one triple, so one call checks them all, including sums past the
  // int64 range.
  TestImage src = TestImage::Filled(TYP_INT64, 3, 8, 1, 4, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 3; ++x) src.Set<int64_t>(x, y, 0, s[y][x]);
  TestImage dst = TestImage::Filled(TYP_INT64, 1, 8, 1, 0, 0);
  ASSERT_RAX_OK(ShrinkImageHorz(&dst.img, &src.img));
  for (int y = 0; y < 8; ++y)
    EXPECT_EQ(dst.At<int64_t>(0, y), ThreeMean(s[y][0], s[y][1], s[y][2])) << y;

  const uint64_t u = std::numeric_limits<uint64_t>::max();
  TestImage usrc = TestImage::Filled(TYP_UINT64, 6, 1, 1, 0, 0);
  // Pixels 0 to 2 average to the maximum; pixels 3 to 5, u, u - 1 and 0, sum past 2^64.
  const uint64_t uv[6] = {u, u, u, u, u - 1, 0};
  for (int x = 0; x < 6; ++x) usrc.Set<uint64_t>(x, 0, 0, uv[x]);
  TestImage udst = TestImage::Filled(TYP_UINT64, 2, 1, 1, 0, 0);
  ASSERT_RAX_OK(ShrinkImageHorz(&udst.img, &usrc.img));
  EXPECT_EQ(udst.At<uint64_t>(0, 0), u);
  EXPECT_EQ(udst.At<uint64_t>(1, 0), ThreeMean<uint64_t>(u, u - 1, 0));
}

TEST(BoxShrinkImage, StatusesAndCopies) {
  const TestImage src = TestImage::Random(TYP_UINT8, 6, 6, 2, 1);
  {  // equal sizes copy, also for REAL16
    TestImage d = TestImage::Filled(TYP_UINT8, 6, 6, 2, 2, 0);
    ASSERT_RAX_OK(BoxShrinkImage(&d.img, &src.img));
    EXPECT_TRUE(SamePixels(d, src));
    const TestImage h = TestImage::Random(TYP_REAL16, 4, 3, 1, 1);
    TestImage hd = TestImage::Filled(TYP_REAL16, 4, 3, 1, 0, 0);
    ASSERT_RAX_OK(BoxShrinkImage(&hd.img, &h.img));
    EXPECT_TRUE(SamePixels(hd, h));
    TestImage hs = TestImage::Filled(TYP_REAL16, 2, 3, 1, 0, 0);
    EXPECT_THAT(BoxShrinkImage(&hs.img, &h.img), IsStatus(NOT_IMPLEMENTED));
    EXPECT_THAT(ShrinkImageVert(&hs.img, &h.img), IsStatus(BAD_ARGS));  // widths differ
    TestImage hv = TestImage::Filled(TYP_REAL16, 4, 1, 1, 0, 0);
    // Same width, rows 3 to 1: REAL16 passes the argument checks but has no kernel.
    EXPECT_THAT(ShrinkImageVert(&hv.img, &h.img), IsStatus(NOT_IMPLEMENTED));
  }
  struct Case {
    const char* name;
    int type, w, h, ch;
    RaxErr expected;
  };
  // Each destination here exceeds the 6x6 source, differs in channels or type, or, for
  // three-to-one channels, pairs three channels with the one-channel source one.
  const Case cases[] = {
      {"wider", TYP_UINT8, 7, 3, 2, BAD_ARGS},
      {"higher", TYP_UINT8, 3, 7, 2, BAD_ARGS},
      {"channels", TYP_UINT8, 3, 3, 1, BAD_ARGS},
      {"three-to-one channels", TYP_UINT8, 2, 6, 3, BAD_ARGS},
      {"type", TYP_INT8, 3, 3, 2, BAD_ARGS},
  };
  const TestImage one = TestImage::Random(TYP_UINT8, 6, 6, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage d = TestImage::Filled(c.type, c.w, c.h, c.ch, 0, 0);
    const TestImage& s = std::string(c.name) == "three-to-one channels" ? one : src;
    EXPECT_THAT(BoxShrinkImage(&d.img, &s.img), IsStatus(c.expected));
  }
  TestImage d = TestImage::Filled(TYP_UINT8, 3, 3, 2, 0, 0);
  EXPECT_THAT(BoxShrinkImage(nullptr, &src.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(BoxShrinkImage(&d.img, nullptr), IsStatus(BAD_ARGS));
  // A destination without pixels: nothing to do.
  TestImage empty = TestImage::Filled(TYP_UINT8, 6, 0, 2, 0, 0);
  EXPECT_RAX_OK(ShrinkImageVert(&empty.img, &src.img));
}

}  // namespace
