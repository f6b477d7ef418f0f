/*
 * Tests of the fast Hough transform, checked against references computed directly from each line's
 * row offsets. `X` gives the offset of each crossed row on each line by the same halving recursion
 * the transform uses. `ReferencePart` sums pixels along those offsets, and `ReferenceRange`
 * centres each part and joins the parts of a range, letting neighbouring parts share one row. The
 * single-family quadrant call is tested for its offset tables, element-wise results, combining
 * arithmetic and argument statuses. The whole transform is tested for sizes, composite rows and
 * peak finding, then the line geometry of `HoughPoint2Line` and `IntersectSegments`.
 */
#include "image/hough/hough.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "image/arith/merge.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// Offset of crossed row r on line i of a band of n rows.
int X(int n, int i, int r) {
  // One row has offset 0. Otherwise the band splits into an upper half of d rows and a lower half
  // of n - d rows. Line i reuses line j1 of the upper half and line j2 of the lower one, each
  // being i scaled to the half's size and rounded half up, and the lower half is shifted by a
  // further i - j2. For example, n = 3, i = 1, r = 2 gives d = 1 and j2 = 1, so the result is 0 +
  // X(2, 1, 1) = 1.
  if (n == 1) return 0;
  const int d = n / 2;
  const int j1 = (n - 1 + i * (2 * d - 2)) / (2 * n - 2);
  const int j2 = (n - 1 + i * (2 * (n - d) - 2)) / (2 * n - 2);
  if (r < d) return X(d, j1, r);
  return i - j2 + X(n - d, j2, r - d);
}

// Remainder in [0, m) even for negative v, e.g. Mod(-3, 11) = 8.
int Mod(int64_t v, int64_t m) { return static_cast<int>(((v % m) + m) % m); }
// Rounds halves away from zero: 1.5 gives 2 and -0.5 gives -1.
int RoundHalf(double v) { return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

TEST(FastHoughOffsets, TablesOfSmallBands) {
  const std::vector<std::vector<std::vector<int>>> tables = {
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 2}},
      {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 2}, {0, 1, 2, 3}},
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, {0, 1, 1, 1, 2}, {0, 1, 1, 2, 3}, {0, 1, 2, 3, 4}},
      {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 1}, {0, 0, 1, 1, 1, 2}, {0, 0, 1, 2, 2, 3},
       {0, 1, 2, 2, 3, 4}, {0, 1, 2, 3, 4, 5}}};
  // The transform itself reveals the offsets: with a single 1 at column 0
  // of crossed row r, line i is 1 exactly at the column k with
  // k + X(n, i, r) = 0 modulo M (positive lean) or k - X = 0 (negative).
  for (const auto& table : tables) {
    // With 11 columns, every offset up to 5 appears at a distinct column, so the lit column
    // identifies the offset.
    const int n = static_cast<int>(table.size()), m = 11;
    for (const bool direction : {false, true}) {
      for (int r = 0; r < n; ++r) {
        TestImage src = TestImage::Filled(TYP_UINT8, m, n, 1, 0, 0);
        src.SetRaw(0, r, 0, 1);
        TestImage dst = TestImage::Filled(TYP_UINT16, m, n, 1, 2, 0);
        ASSERT_RAX_OK(FastHoughTransformQuadrant(&dst.img, &src.img, BIOP_ADD, true, direction, 0));
        for (int i = 0; i < n; ++i) {
          int found = -1;
          for (int k = 0; k < m; ++k)
            if (dst.At<uint16_t>(k, i) == 1) {
              // Each line takes exactly one element from each crossed row, so the single 1 must
              // appear once per line.
              ASSERT_EQ(found, -1);
              found = k;
            }
          // A positive lean puts the 1 where k + X ≡ 0, so X = Mod(-k). The other lean puts it at
          // k = X.
          const int offset = direction ? found : Mod(-found, m);
          EXPECT_EQ(offset, table[i][r]) << "n " << n << " line " << i << " row " << r;
          // The same table also pins down the recursive helper that the later references rely on.
          EXPECT_EQ(X(n, i, r), table[i][r]);
        }
      }
    }
  }
}

// dst(i, k) combines element (k + sigma X(n, i, r) - s(r)) mod M of every
// crossed row r of the loaded source.
struct QuadCase {
  // Source size, whether the crossed rows are source rows (otherwise columns), the lean direction,
  // and the per-row skew.
  int srcW, srcH;
  bool byRows, direction;
  double skew;
};

TEST(FastHoughTransformQuadrant, MatchesTheLinesOfItsFamily) {
  const QuadCase cases[] = {
      {9, 6, true, false, 0},    {9, 6, true, true, 0},   {6, 9, false, false, 0},
      {6, 9, false, true, 0},    {13, 7, true, false, 0.5}, {7, 13, false, true, 0.5},
      {3, 7, true, true, 1.3},   {5, 1, true, false, 0.5}, {1, 5, false, false, 0},
      {16, 16, true, false, -0.5}, {4, 17, true, true, 0.5},
  };
  for (const QuadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " byRows " << c.byRows
                                    << " direction " << c.direction << " skew " << c.skew);
    const int ch = 2;
    TestImage src = TestImage::Random(TYP_UINT8, c.srcW, c.srcH, ch, 3, c.srcW * 31 + c.srcH);
    // Lines run along m positions and combine n crossed rows, so the output is m wide and n high.
    const int m = c.byRows ? c.srcW : c.srcH, n = c.byRows ? c.srcH : c.srcW;
    // Element k of position p on crossed row r, read transposed when columns are crossed.
    auto loaded = [&](int p, int r, int k) -> int64_t {
      return c.byRows ? src.At<uint8_t>(p, r, k) : src.At<uint8_t>(r, p, k);
    };
    // Crossing rows and leaning one way gives the same sign as crossing columns and leaning the
    // other.
    const int sigma = (c.byRows != c.direction) ? 1 : -1;
    for (const int op : {BIOP_ADD, BIOP_MIN, BIOP_MAX}) {
      for (const int type : {TYP_INT32, TYP_REAL64}) {
        // Padding of 5 bytes filled with 0xEE lets `PaddingUntouched` catch writes beyond the row
        // widths.
        TestImage dst = TestImage::Filled(type, m, n, ch, 5, 0xEE);
        ASSERT_RAX_OK(FastHoughTransformQuadrant(&dst.img, &src.img, op, c.byRows, c.direction,
                                                 c.skew));
        for (int i = 0; i < n; ++i)
          for (int k = 0; k < m; ++k)
            for (int e = 0; e < ch; ++e) {
              // Start values act as identities: 1000 lies above and -1 below every 8-bit source
              // value.
              int64_t want = op == BIOP_ADD ? 0 : op == BIOP_MIN ? 1000 : -1;
              for (int r = 0; r < n; ++r) {
                const int64_t v =
                    loaded(Mod(k + sigma * X(n, i, r) - RoundHalf(r * c.skew), m), r, e);
                want = op == BIOP_ADD ? want + v : op == BIOP_MIN ? std::min(want, v)
                                                                  : std::max(want, v);
              }
              // Both result types are compared as doubles; the sums are small integers that
              // doubles hold exactly.
              const double got = type == TYP_INT32 ? dst.At<int32_t>(k, i, e) : dst.At<double>(k, i, e);
              ASSERT_EQ(got, double(want)) << "op " << op << " line " << i << " k " << k;
            }
        EXPECT_TRUE(dst.PaddingUntouched());
      }
    }
  }
}

TEST(FastHoughTransformQuadrant, CombiningArithmetic) {
  // BIOP_AVE is a tree of pairwise means: 0, 0, 255 down one column gives
  // (0 + (0 + 255 + 1) / 2 + 1) / 2 = 64, not 85.
  TestImage col = TestImage::Filled(TYP_UINT8, 1, 3, 1, 0, 0);
  col.SetRaw(0, 2, 0, 255);
  TestImage ave = TestImage::Filled(TYP_UINT8, 1, 3, 1, 0, 0);
  ASSERT_RAX_OK(FastHoughTransformQuadrant(&ave.img, &col.img, BIOP_AVE, true, false, 0));
  EXPECT_EQ(ave.At<uint8_t>(0, 0), 64);

  struct Pair {
    int type;
    int64_t a, b, sum, mean;
  };
  // 8- and 16-bit sums saturate before the mean, so 200 + 100 clamps to 255, while the mean is
  // (300 + 1) / 2 = 150. Wider sums wrap: INT32_MAX + 1 becomes -2147483648, and (-2147483648 + 1)
  // / 2 truncates to -1073741823.
  const Pair pairs[] = {
      {TYP_UINT8, 200, 100, 255, 150},
      {TYP_INT8, -100, -100, -128, -99},
      {TYP_INT8, -2, -2, -4, -1},  // (-4 + 1) / 2 truncates toward zero
      {TYP_UINT16, 65535, 2, 65535, 32769},
      {TYP_INT16, 32767, 1, 32767, 16384},
      {TYP_UINT32, 4294967295, 1, 0, 0},  // the sum wraps, and so does the mean's
      {TYP_INT32, 2147483647, 1, -2147483648LL, -1073741823},
      {TYP_INT64, -3, -4, -7, -3},
      {TYP_UINT64, 5, 6, 11, 6},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.type);
    TestImage src = TestImage::Filled(p.type, 1, 2, 1, 0, 0);
    src.SetRaw(0, 0, 0, static_cast<uint64_t>(p.a));
    src.SetRaw(0, 1, 0, static_cast<uint64_t>(p.b));
    const int bits = GetRaxTypeElementSize(p.type) * 8;
    // Negative expectations are cut to the element width before comparing raw bits, e.g. INT8 -128
    // becomes 0x80.
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    for (const int op : {BIOP_ADD, BIOP_AVE}) {
      TestImage dst = TestImage::Filled(p.type, 1, 2, 1, 0, 0);
      ASSERT_RAX_OK(FastHoughTransformQuadrant(&dst.img, &src.img, op, true, false, 0));
      EXPECT_EQ(dst.Raw(0, 0), static_cast<uint64_t>(op == BIOP_ADD ? p.sum : p.mean) & mask)
          << "op " << op;
    }
  }
  TestImage f = TestImage::Filled(TYP_REAL32, 1, 2, 1, 0, 0);
  f.Set<float>(0, 0, 0, 1.0f);
  f.Set<float>(0, 1, 0, 2.0f);
  TestImage fd = TestImage::Filled(TYP_REAL32, 1, 2, 1, 0, 0);
  ASSERT_RAX_OK(FastHoughTransformQuadrant(&fd.img, &f.img, BIOP_AVE, true, false, 0));
  // Real means are (a + b) / 2 with no rounding term, so 1 and 2 give exactly 1.5.
  EXPECT_EQ(fd.At<float>(0, 0), 1.5f);
}

TEST(FastHoughTransformQuadrant, Statuses) {
  TestImage src = TestImage::Random(TYP_UINT8, 6, 4, 1, 0, 1);
  TestImage dst = TestImage::Filled(TYP_UINT16, 6, 4, 1, 0, 0);
  TestImage dstT = TestImage::Filled(TYP_UINT16, 4, 6, 1, 0, 0);
  TestImage dst2 = TestImage::Filled(TYP_UINT16, 6, 4, 2, 0, 0);
  TestImage bits = TestImage::Filled(TYP_UINT1, 6, 4, 1, 0, 0);
  TestImage half = TestImage::Filled(TYP_REAL16, 6, 4, 1, 0, 0);
  // Copies of a valid destination, one with no pixels and one with zero height, both of which must
  // be refused.
  RaxImg noPixels = dst.img;
  noPixels.pScan0 = nullptr;
  RaxImg zeroH = dst.img;
  zeroH.height = 0;
  EXPECT_THAT(FastHoughTransformQuadrant(nullptr, &src.img, BIOP_ADD, true, false, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(FastHoughTransformQuadrant(&noPixels, &src.img, BIOP_ADD, true, false, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(FastHoughTransformQuadrant(&zeroH, &src.img, BIOP_ADD, true, false, 0), IsStatus(BAD_ARGS));
  // Loading by rows needs an m x n destination, here 6 x 4; the transposed 4 x 6 image and, two
  // lines down, the 2-channel one do not match.
  EXPECT_THAT(FastHoughTransformQuadrant(&dstT.img, &src.img, BIOP_ADD, true, false, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(FastHoughTransformQuadrant(&dst.img, &src.img, BIOP_ADD, false, false, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(FastHoughTransformQuadrant(&dst2.img, &src.img, BIOP_ADD, true, false, 0), IsStatus(BAD_ARGS));
  // A NaN skew is refused as a bad argument.
  EXPECT_THAT(FastHoughTransformQuadrant(&dst.img, &src.img, BIOP_ADD, true, false, NAN), IsStatus(BAD_ARGS));
  // 1-bit and 16-bit real destinations and the subtract op are reported as not implemented rather
  // than bad arguments.
  EXPECT_THAT(FastHoughTransformQuadrant(&bits.img, &src.img, BIOP_ADD, true, false, 0), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(FastHoughTransformQuadrant(&half.img, &src.img, BIOP_ADD, true, false, 0), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(FastHoughTransformQuadrant(&dst.img, &src.img, BIOP_SUB, true, false, 0), IsStatus(NOT_IMPLEMENTED));
  // Crossing columns of the 6 x 4 source gives m = 4 and n = 6, so the transposed destination is
  // accepted.
  EXPECT_RAX_OK(FastHoughTransformQuadrant(&dstT.img, &src.img, BIOP_ADD, false, true, 0));
  // A one-row transform is the loaded row itself, skew or not.
  TestImage row = TestImage::Random(TYP_UINT8, 9, 1, 1, 0, 2);
  TestImage rowOut = TestImage::Filled(TYP_INT16, 9, 1, 1, 0, 0);
  // Row 0 is never shifted by skew, since RoundHalf(0 * 0.5) = 0.
  ASSERT_RAX_OK(FastHoughTransformQuadrant(&rowOut.img, &row.img, BIOP_ADD, true, false, 0.5));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(rowOut.At<int16_t>(k, 0), row.At<uint8_t>(k, 0));
}

// ---------------------------------------------------------------------------
// The whole transform against the lines of each part, and its invariants.
// ---------------------------------------------------------------------------
enum RefPart { k315_0, k0_45, k45_90, k90_135, kCtrHor, kCtrVer };

// The uncentred rows of one part, by its line table, and its centring.
std::vector<std::vector<int64_t>> ReferencePart(const TestImage& src, RefPart part, int ch) {
  // Lines run over W + H positions so that a line leaving one edge wraps onto positions past the
  // image, which contribute nothing.
  const int w = src.width(), h = src.height(), m = w + h;
  // These parts cross source rows; the others cross source columns.
  const bool crossRows = part == k315_0 || part == k0_45 || part == kCtrVer;
  const int n = crossRows ? h : w;
  std::vector<std::vector<int64_t>> rows(n, std::vector<int64_t>(m * ch, 0));
  for (int t = 0; t < n; ++t) {
    // Reversed parts store line n - 1 - t at output row t.
    const bool reversed = part == k315_0 || part == k45_90 || part == kCtrVer;
    const int i = reversed ? n - 1 - t : t;
    for (int k = 0; k < m; ++k)
      for (int e = 0; e < ch; ++e) {
        int64_t sum = 0;
        for (int r = 0; r < n; ++r) {
          int pos;
          // 315_0 and 90_135 add the offset and 0_45 and 45_90 subtract it. The centre parts add
          // it and then remove a half-slope skew of RoundHalf(r / 2) per crossed row.
          switch (part) {
            case k315_0: pos = k + X(h, i, r); break;
            case k0_45: pos = k - X(h, i, r); break;
            case k45_90: pos = k - X(w, i, r); break;
            case k90_135: pos = k + X(w, i, r); break;
            case kCtrVer: pos = k + X(h, i, r) - RoundHalf(r / 2.0); break;
            default: pos = k + X(w, i, r) - RoundHalf(r / 2.0); break;
          }
          pos = Mod(pos, m);
          // Only wrapped positions inside the image add a pixel; the padding stretch of length h
          // (or w) counts as zero.
          if (crossRows && pos < w) sum += src.At<uint8_t>(pos, r, e);
          if (!crossRows && pos < h) sum += src.At<uint8_t>(r, pos, e);
        }
        rows[t][k * ch + e] = sum;
      }
  }
  return rows;
}

// How far to rotate row t to the right when centring. For example, w = 10, h = 4 gives (4 - 0) / 2
// = 2 for row 0 of 0_45. The default case covers 315_0 and the vertical centre part.
int CentreShift(RefPart part, int t, int w, int h) {
  switch (part) {
    case k0_45: return (h - t) / 2;
    case k45_90: return t / 2;
    case k90_135: case kCtrHor: return (w - 1 + t) / 2;
    default: return (2 * h - 1 - t) / 2;
  }
}

// The parts of the transform a range option covers, in output order.
std::vector<RefPart> RangeParts(int range) {
  switch (range) {
    case ARO_0_45: return {k0_45};
    case ARO_45_90: return {k45_90};
    case ARO_90_135: return {k90_135};
    case ARO_315_0: return {k315_0};
    case ARO_315_45: return {k315_0, k0_45};
    case ARO_45_135: return {k45_90, k90_135};
    case ARO_315_135: return {k315_0, k0_45, k45_90, k90_135};
    case ARO_CTR_HOR: return {kCtrHor};
    default: return {kCtrVer};
  }
}

// Centring moves element k to k + c, wrapping mod W + H. Each later part overwrites the last row
// of the previous one, so joining parts removes one row per join.
std::vector<std::vector<int64_t>> ReferenceRange(const TestImage& src, int range, bool centred) {
  const int w = src.width(), h = src.height(), m = w + h, ch = src.channels();
  const std::vector<RefPart> parts = RangeParts(range);
  std::vector<std::vector<int64_t>> out;
  for (const RefPart part : parts) {
    auto rows = ReferencePart(src, part, ch);
    for (int t = 0; t < static_cast<int>(rows.size()); ++t) {
      std::vector<int64_t> row = rows[t];
      if (centred) {
        const int c = CentreShift(part, t, w, h);
        for (int j = 0; j < m; ++j)
          for (int e = 0; e < ch; ++e) row[j * ch + e] = rows[t][Mod(j - c, m) * ch + e];
      }
      if (t == 0 && !out.empty()) out.back() = row;  // the shared row: the later part's
      else out.push_back(row);
    }
  }
  return out;
}

// Only `centred` = 1 is held to the centred reference; 0 and 2 are both expected to give the
// uncentred rows.
TEST(FastHoughTransform, MatchesTheLinesOfEveryRange) {
  struct Size { int w, h; };
  for (const Size s : {Size{7, 5}, Size{5, 9}, Size{1, 1}, Size{1, 6}, Size{8, 1}, Size{12, 12}}) {
    const TestImage src = TestImage::Random(TYP_UINT8, s.w, s.h, 2, 3, s.w * 17 + s.h);
    for (int range = ARO_0_45; range <= ARO_CTR_VER; ++range) {
      for (const int centred : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " range " << range
                                        << " centred " << centred);
        RaxImg hough{};
        RaxImgGuard guard(&hough);
        // 32-bit sums hold every total of two 8-bit channels over these small sizes.
        ASSERT_RAX_OK(CloneFHTRaxImagePrototype(&hough, &src.img, TYP_UINT32, range));
        ASSERT_RAX_OK(FastHoughTransform(&hough, &src.img, range, BIOP_ADD, centred));
        const auto want = ReferenceRange(src, range, centred == 1);
        ASSERT_EQ(static_cast<int>(want.size()), hough.height);
        int64_t total = 0;
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x)
            for (int e = 0; e < 2; ++e) total += src.At<uint8_t>(x, y, e);
        for (int t = 0; t < hough.height; ++t) {
          const uint32_t* row = reinterpret_cast<const uint32_t*>(hough.pScan0 + t * hough.stride);
          int64_t rowSum = 0;
          // Two channels are interleaved, so each row has twice its width in elements.
          for (int j = 0; j < hough.width * 2; ++j) {
            ASSERT_EQ(row[j], want[t][j]) << "row " << t << " element " << j;
            rowSum += row[j];
          }
          EXPECT_EQ(rowSum, total) << "row " << t;  // every line family covers each pixel once
        }
      }
    }
  }
}

// The width is always W + H = 14. Heights count the rows of each part minus one per shared row,
// e.g. 4 + 4 - 1 = 7 for two height-4 parts and 4 + 4 + 10 + 10 - 3 = 25 for four.
TEST(CloneFHTRaxImagePrototype, SizesOfEveryRange) {
  TestImage src = TestImage::Random(TYP_UINT8, 10, 4, 3, 0, 1);
  const int heights[] = {4, 10, 10, 4, 7, 19, 25, 10, 4};
  for (int range = 0; range <= 8; ++range) {
    RaxImg p{};
    // A last argument of 0 only describes the image and leaves `pScan0` null; the later call with
    // 1 allocates pixels, which must then be freed.
    ASSERT_RAX_OK(CloneFHTRaxImagePrototype(&p, &src.img, TYP_REAL32, range, 0));
    EXPECT_EQ(p.width, 14);
    EXPECT_EQ(p.height, heights[range]);
    EXPECT_EQ(p.channels, 3);
    EXPECT_EQ(GetRaxImageType(&p), TYP_REAL32);
    EXPECT_EQ(p.pScan0, nullptr);
  }
  RaxImg p{};
  EXPECT_THAT(CloneFHTRaxImagePrototype(&p, nullptr, TYP_UINT16, 0), IsStatus(BAD_ARGS));
  // Type 12 and range 9 are rejected, as are a null destination and a destination that is the
  // source itself.
  EXPECT_THAT(CloneFHTRaxImagePrototype(&p, &src.img, 12, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(CloneFHTRaxImagePrototype(&p, &src.img, TYP_UINT16, 9), IsStatus(BAD_ARGS));
  EXPECT_THAT(CloneFHTRaxImagePrototype(nullptr, &src.img, TYP_UINT16, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(CloneFHTRaxImagePrototype(&src.img, &src.img, TYP_UINT16, 0), IsStatus(BAD_ARGS));
  ASSERT_RAX_OK(CloneFHTRaxImagePrototype(&p, &src.img, TYP_UINT1, ARO_315_135, 1));
  EXPECT_NE(p.pScan0, nullptr);
  EXPECT_RAX_OK(FreeRaxImage(&p));
}

TEST(FastHoughTransform, ImageOfOnesCountsThePixelsOnEachLine) {
  TestImage ones = TestImage::Filled(TYP_UINT8, 10, 4, 1, 0, 1);
  RaxImg hough{};
  RaxImgGuard guard(&hough);
  ASSERT_RAX_OK(CloneFHTRaxImagePrototype(&hough, &ones.img, TYP_UINT16, ARO_0_45));
  ASSERT_RAX_OK(FastHoughTransform(&hough, &ones.img, ARO_0_45, BIOP_ADD, 0));
  for (int k = 0; k < 14; ++k)
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(hough.pScan0)[k], k < 10 ? 4 : 0) << k;
  ASSERT_RAX_OK(FastHoughTransform(&hough, &ones.img, ARO_0_45));
  for (int k = 0; k < 14; ++k)
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(hough.pScan0)[k], k >= 2 && k < 12 ? 4 : 0) << k;

  // A 1 x 1 source gives a 2-wide transform: the pixel plus one padding position.
  TestImage one = TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 9);
  RaxImg small{};
  RaxImgGuard smallGuard(&small);
  ASSERT_RAX_OK(CloneFHTRaxImagePrototype(&small, &one.img, TYP_UINT16, ARO_0_45));
  ASSERT_RAX_OK(FastHoughTransform(&small, &one.img, ARO_0_45));
  ASSERT_EQ(small.width, 2);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(small.pScan0)[0], 9);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(small.pScan0)[1], 0);
}

// In 315_135 output, the 315_0 part starts at row 0 and 0_45 starts on the shared row h - 1. The
// 45_90 part starts at 2h - 2 and ends on row 2h + w - 3, which 90_135 overwrites with its own row
// 0.
TEST(FastHoughTransform, CompositeRangesShareRowsWithSeparateParts) {
  const TestImage src = TestImage::Random(TYP_UINT8, 9, 6, 1, 1, 3);
  const int w = 9, h = 6;
  auto transform = [&](int range, TestImage& out) {
    RaxImg p{};
    ASSERT_RAX_OK(CloneFHTRaxImagePrototype(&p, &src.img, TYP_UINT16, range, 0));
    // Padding of 4 bytes shows that writing the composite range stays inside each row.
    out = TestImage::Filled(TYP_UINT16, p.width, p.height, 1, 4, 0);
    ASSERT_RAX_OK(FastHoughTransform(&out.img, &src.img, range));
  };
  TestImage all, a0_45, a90_135, a315_0;
  transform(ARO_315_135, all);
  transform(ARO_0_45, a0_45);
  transform(ARO_90_135, a90_135);
  transform(ARO_315_0, a315_0);
  EXPECT_TRUE(SamePixels(all.View(0, h - 1, w + h, 1), a0_45.View(0, 0, w + h, 1)));
  EXPECT_TRUE(SamePixels(all.View(0, 2 * h + w - 3, w + h, 1), a90_135.View(0, 0, w + h, 1)));
  EXPECT_TRUE(SamePixels(all.View(0, 0, w + h, 1), a315_0.View(0, 0, w + h, 1)));
  EXPECT_TRUE(all.PaddingUntouched());

  // A one-row image gives one row for both 315_0 and 0_45, and sharing it leaves a height of 1.
  const TestImage flat = TestImage::Random(TYP_UINT8, 7, 1, 1, 0, 4);
  RaxImg p{};
  ASSERT_RAX_OK(CloneFHTRaxImagePrototype(&p, &flat.img, TYP_UINT16, ARO_315_45, 0));
  EXPECT_EQ(p.height, 1);
}

TEST(FastHoughTransform, Statuses) {
  TestImage src = TestImage::Random(TYP_UINT8, 10, 4, 1, 0, 1);
  TestImage ok = TestImage::Filled(TYP_UINT16, 14, 4, 1, 0, 0x77);
  // Destinations that differ from the required 14 x 4 x 1 layout only in height or in channel
  // count.
  TestImage low = TestImage::Filled(TYP_UINT16, 14, 3, 1, 0, 0x77);
  TestImage twoChannels = TestImage::Filled(TYP_UINT16, 14, 4, 2, 0, 0x77);
  TestImage bitsDst = TestImage::Filled(TYP_UINT1, 14, 4, 1, 0, 0);
  TestImage halfDst = TestImage::Filled(TYP_REAL16, 14, 4, 1, 0, 0);
  TestImage bitsSrc = TestImage::Filled(TYP_UINT1, 10, 4, 1, 0, 0);
  RaxImg emptySrc = src.img;
  emptySrc.width = 0;
  RaxImg badType = ok.img;
  badType.depth = 3;
  const TestImage before = TestImage::CopyOf(ok.img);
  EXPECT_THAT(FastHoughTransform(nullptr, &src.img, ARO_0_45), IsStatus(BAD_ARGS));
  EXPECT_THAT(FastHoughTransform(&ok.img, nullptr, ARO_0_45), IsStatus(BAD_ARGS));
  EXPECT_THAT(FastHoughTransform(&ok.img, &emptySrc, ARO_0_45), IsStatus(BAD_ARGS));
  EXPECT_THAT(FastHoughTransform(&ok.img, &bitsSrc.img, ARO_0_45), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(FastHoughTransform(&ok.img, &src.img, 9), IsStatus(BAD_ARGS));
  // The 45_90 part needs W = 10 rows, but `ok` has the 4 rows of 0_45.
  EXPECT_THAT(FastHoughTransform(&ok.img, &src.img, ARO_45_90), IsStatus(BAD_ARGS));
  EXPECT_THAT(FastHoughTransform(&badType, &src.img, ARO_0_45), IsStatus(BAD_ARGS));
  // A refused call leaves the destination's pixels unchanged.
  EXPECT_TRUE(SamePixels(ok, before));
  for (TestImage* t : {&low, &twoChannels}) {
    const TestImage keep = TestImage::CopyOf(t->img);
    EXPECT_THAT(FastHoughTransform(&t->img, &src.img, ARO_0_45), IsStatus(BAD_ARGS));
    EXPECT_TRUE(SamePixels(*t, keep));
  }
  EXPECT_THAT(FastHoughTransform(&bitsDst.img, &src.img, ARO_0_45), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(FastHoughTransform(&halfDst.img, &src.img, ARO_0_45), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(FastHoughTransform(&ok.img, &src.img, ARO_0_45, BIOP_SUB), IsStatus(NOT_IMPLEMENTED));
}

// A line drawn in the image is the strongest point of its part, and the
// point's line is the drawn one.
TEST(FastHoughTransform, FindsASyntheticLineAtItsAngle) {
  // The drawn line drifts from x = 40 at the top to x = 25 at the bottom, 15 columns over 63 rows,
  // a lean handled by the 0_45 part.
  const int w = 64, h = 64;
  TestImage img = TestImage::Filled(TYP_UINT8, w, h, 1, 0, 0);
  for (int y = 0; y < h; ++y) img.SetRaw(40 - RoundHalf(15.0 * y / (h - 1)), y, 0, 1);
  RaxImg hough{};
  RaxImgGuard guard(&hough);
  ASSERT_RAX_OK(CloneFHTRaxImagePrototype(&hough, &img.img, TYP_UINT16, ARO_315_45));
  ASSERT_RAX_OK(FastHoughTransform(&hough, &img.img, ARO_315_45));
  int bestX = 0, bestY = 0, best = -1;
  for (int y = 0; y < hough.height; ++y)
    for (int x = 0; x < hough.width; ++x) {
      const int v = reinterpret_cast<const uint16_t*>(hough.pScan0 + y * hough.stride)[x];
      if (v > best) best = v, bestX = x, bestY = y;
    }
  EXPECT_GE(best, h * 3 / 4);  // digital lines of the family differ from the drawn one by a pixel here and there
  EXPECT_NEAR(bestY, (h - 1) + 15, 1);  // row 15 of the ARO_0_45 part
  RaxSegment seg{};
  // Mapping the peak back must give a segment spanning the full height from near x = 40 to near x
  // = 25.
  ASSERT_RAX_OK(HoughPoint2Line(&seg, {bestX, bestY}, &img.img, ARO_315_45));
  EXPECT_EQ(seg.y0, 0);
  EXPECT_EQ(seg.y1, h - 1);
  EXPECT_NEAR(seg.x0, 40, 1);
  EXPECT_NEAR(seg.x1, 25, 1);
}

// ---------------------------------------------------------------------------
// Line geometry.
// ---------------------------------------------------------------------------
struct LineCase {
  // Source size, range and centring; `flags` 0 clips the segment to the image while 1 returns it
  // unclipped. Then the Hough point, the expected status and the expected segment.
  const char* name;
  int w, h, range, centred, flags;
  RaxPoint point;
  RaxErr status;
  RaxSegment want;
};

TEST(HoughPoint2Line, SegmentsOfPoints) {
  // Clipping cuts a segment at the image edges, e.g. {2, 0, -1, 3} becomes {2, 0, 0, 2}. A clipped
  // line that never enters the image returns INTERNAL_ERROR.
  const LineCase cases[] = {
      {"0_45 centred, missing line", 10, 4, ARO_0_45, 1, 1, {0, 0}, NO_ERRORS, {12, 0, 12, 3}},
      {"0_45 centred, missing, clipped", 10, 4, ARO_0_45, 1, 0, {0, 0}, INTERNAL_ERROR, {-7, -7, -7, -7}},
      {"0_45 uncentred", 10, 4, ARO_0_45, 0, 1, {5, 3}, NO_ERRORS, {5, 0, 2, 3}},
      {"0_45 clipped left", 10, 4, ARO_0_45, 0, 0, {2, 3}, NO_ERRORS, {2, 0, 0, 2}},
      {"315_0 wraps", 10, 4, ARO_315_0, 0, 1, {13, 0}, NO_ERRORS, {-1, 0, 2, 3}},
      {"315_0 clipped wrap", 10, 4, ARO_315_0, 0, 0, {13, 0}, NO_ERRORS, {0, 1, 2, 3}},
      {"315_0 clipped right", 10, 4, ARO_315_0, 0, 0, {8, 0}, NO_ERRORS, {8, 0, 9, 1}},
      {"45_90 clipped top", 4, 10, ARO_45_90, 0, 0, {2, 0}, NO_ERRORS, {0, 2, 2, 0}},
      {"90_135 clipped bottom", 4, 10, ARO_90_135, 0, 0, {8, 3}, NO_ERRORS, {0, 8, 1, 9}},
      {"315_45 row 4 is 0_45 row 1", 10, 4, ARO_315_45, 0, 1, {5, 4}, NO_ERRORS, {5, 0, 4, 3}},
      {"315_45 row 7 is 45_90 row 1", 10, 4, ARO_315_45, 0, 1, {5, 7}, NO_ERRORS, {0, 5, 9, -3}},
      {"ctr_ver uncentred", 10, 5, ARO_CTR_VER, 0, 1, {6, 4}, NO_ERRORS, {6, 0, 4, 4}},
      // Centred lines leaning against their part enter through the far
      // edge: clipped by the rules of the part that leans their way.
      {"ctr_ver enters from the right", 10, 5, ARO_CTR_VER, 0, 0, {10, 4}, NO_ERRORS, {9, 2, 8, 4}},
      {"ctr_hor enters from below", 5, 10, ARO_CTR_HOR, 0, 0, {10, 0}, NO_ERRORS, {2, 9, 4, 8}},
      {"ctr_ver missing", 10, 5, ARO_CTR_VER, 0, 0, {12, 4}, INTERNAL_ERROR, {-7, -7, -7, -7}},
      {"x = W + H", 10, 4, ARO_0_45, 1, 1, {14, 0}, BAD_ARGS, {-7, -7, -7, -7}},
      {"y = -1", 10, 4, ARO_0_45, 1, 1, {0, -1}, BAD_ARGS, {-7, -7, -7, -7}},
      {"beyond the last part", 10, 4, ARO_90_135, 1, 1, {0, 10}, BAD_ARGS, {-7, -7, -7, -7}},
      {"range 9", 10, 4, 9, 1, 1, {0, 0}, BAD_ARGS, {-7, -7, -7, -7}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    RaxImg src{};
    src.width = c.w;
    src.height = c.h;
    // Pre-filled with -7 so that refused calls are seen to leave the segment unwritten.
    RaxSegment seg{-7, -7, -7, -7};
    EXPECT_THAT(HoughPoint2Line(&seg, c.point, &src, c.range, c.centred, c.flags),
                IsStatus(c.status));
    EXPECT_EQ(seg.x0, c.want.x0);
    EXPECT_EQ(seg.y0, c.want.y0);
    EXPECT_EQ(seg.x1, c.want.x1);
    EXPECT_EQ(seg.y1, c.want.y1);
  }
  RaxImg src{};
  src.width = 10;
  src.height = 4;
  EXPECT_THAT(HoughPoint2Line(nullptr, {0, 0}, &src, ARO_0_45), IsStatus(BAD_ARGS));
}

TEST(IntersectSegments, CrossingsAndRefusals) {
  RaxPoint p{};
  // The horizontal and rising segments cross at x = 1.5, which rounds to 2; the mirrored pair
  // crosses at -1.5, giving -2.
  const RaxSegment horizontal{0, 0, 3, 0};
  const RaxSegment rising{1, -1, 2, 1};
  ASSERT_RAX_OK(IntersectSegments(&p, &horizontal, &rising));
  EXPECT_EQ(p.x, 2);  // 1.5 rounds away from zero
  EXPECT_EQ(p.y, 0);
  const RaxSegment left{-3, 0, 0, 0}, falling{-1, -1, -2, 1};
  ASSERT_RAX_OK(IntersectSegments(&p, &left, &falling));
  EXPECT_EQ(p.x, -2);
  // Meeting exactly at an endpoint still counts as a crossing.
  const RaxSegment touching{3, 0, 5, 5};
  ASSERT_RAX_OK(IntersectSegments(&p, &horizontal, &touching));
  EXPECT_EQ(p.x, 3);
  // Refused cases: a degenerate point segment, a parallel segment, a collinear overlapping one,
  // and one whose line crosses y = 0 at 5.5, beyond the end at x = 3.
  const RaxSegment point{1, 1, 1, 1}, apart{0, 2, 3, 2}, onLine{1, 0, 2, 0}, far{5, -1, 6, 1};
  EXPECT_THAT(IntersectSegments(&p, &horizontal, &point), IsStatus(BAD_ARGS));
  EXPECT_THAT(IntersectSegments(&p, &horizontal, &apart), IsStatus(BAD_ARGS));
  EXPECT_THAT(IntersectSegments(&p, &horizontal, &onLine), IsStatus(BAD_ARGS));
  EXPECT_THAT(IntersectSegments(&p, &horizontal, &far), IsStatus(BAD_ARGS));
}

}  // namespace
