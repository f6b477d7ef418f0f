// Every path of the transform (fused loading, the placed last level, the
// vector widths of the combining rows) against a plain reference written
// from the recursion, element for element and bit for bit, over random
// sizes, element types, ranges and ops. Row lengths are chosen around the
// 16-, 32- and 64-byte vector blocks.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "image/arith/merge.h"
#include "image/convert/convert_type.h"
#include "image/core/detail/element_types.h"
#include "image/core/detail/vector_level.h"
#include "image/hough/detail/fht_quadrant.h"
#include "image/hough/hough.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::TestImage;

int64_t Mod(int64_t v, int64_t m) { return ((v % m) + m) % m; }

// The combining rule: 8- and 16-bit sums saturate, wider integer sums wrap;
// means are (a + b + 1) / 2 truncated (wrapping the sum when wide), real
// means (a + b) / 2; a minimum keeps a unless b < a, a maximum unless a < b.
template <class E>
E Combine(int op, E a, E b) {
  if (op == BIOP_MIN) return b < a ? b : a;
  if (op == BIOP_MAX) return a < b ? b : a;
  if constexpr (std::is_floating_point_v<E>) {
    return op == BIOP_ADD ? a + b : (a + b) * E(0.5);
  } else if constexpr (sizeof(E) <= 2) {
    const int64_t s = int64_t{a} + int64_t{b};
    if (op == BIOP_AVE) return static_cast<E>((s + 1) / 2);
    const int64_t lo = std::numeric_limits<E>::min(), hi = std::numeric_limits<E>::max();
    return static_cast<E>(s < lo ? lo : s > hi ? hi : s);
  } else {
    using U = std::make_unsigned_t<E>;
    const U s = static_cast<U>(static_cast<U>(a) + static_cast<U>(b));
    if (op == BIOP_ADD) return static_cast<E>(s);
    const E t = static_cast<E>(static_cast<U>(s + 1u));
    return std::is_signed_v<E> ? static_cast<E>(t / 2) : static_cast<E>(static_cast<U>(t) >> 1);
  }
}

int64_t SkewShift(int64_t r, double skew) {
  const double x = static_cast<double>(r) * skew;
  return static_cast<int64_t>(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5));
}

template <class E>
using Rows = std::vector<std::vector<E>>;

// The lines of the band of n crossed rows from row a of `loaded` (rows of m
// positions of ch elements), with `levels` levels of the recursion left.
template <class E>
Rows<E> Band(const Rows<E>& loaded, int64_t m, int ch, int op, int sigma, double skew, int64_t a,
             int64_t n, int levels) {
  if (levels == 0) return Rows<E>(loaded.begin() + a, loaded.begin() + a + n);
  const bool skewed = skew != 0 && levels == 1;
  auto rotated = [&](const std::vector<E>& row, int64_t o, int64_t k, int e) {
    return row[static_cast<size_t>(Mod(k + o, m) * ch + e)];
  };
  if (n == 1) {
    const Rows<E> below = Band(loaded, m, ch, op, sigma, skew, a, 1, levels - 1);
    const int64_t o = skewed ? -SkewShift(a, skew) : 0;
    std::vector<E> row(below[0].size());
    for (int64_t k = 0; k < m; ++k)
      for (int e = 0; e < ch; ++e) row[static_cast<size_t>(k * ch + e)] = rotated(below[0], o, k, e);
    return {row};
  }
  const int64_t d = n / 2;
  const Rows<E> upper = Band(loaded, m, ch, op, sigma, skew, a, d, levels - 1);
  const Rows<E> lower = Band(loaded, m, ch, op, sigma, skew, a + d, n - d, levels - 1);
  Rows<E> out;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t j1 = (n - 1 + i * (2 * d - 2)) / (2 * n - 2);
    const int64_t j2 = (n - 1 + i * (2 * (n - d) - 2)) / (2 * n - 2);
    int64_t ou = 0, ov = sigma > 0 ? i - j2 : j2 - i;
    if (skewed) {
      ou -= SkewShift(a + j1, skew);
      ov -= SkewShift(a + d + j2, skew);
    }
    std::vector<E> row(upper[0].size());
    for (int64_t k = 0; k < m; ++k)
      for (int e = 0; e < ch; ++e)
        row[static_cast<size_t>(k * ch + e)] =
            Combine<E>(op, rotated(upper[j1], ou, k, e), rotated(lower[j2], ov, k, e));
    out.push_back(row);
  }
  return out;
}

// src converted to E by ConvertImageType, as rows of n lines crossing the
// source's rows (byRows) or columns, m positions each, zeros beyond src.
template <class E>
Rows<E> Loaded(const TestImage& src, int type, bool byRows, int64_t m) {
  const int ch = src.channels();
  TestImage conv = TestImage::Filled(type, src.width(), src.height(), ch, 0, 0);
  EXPECT_EQ(ConvertImageType(&conv.img, &src.img), NO_ERRORS);
  const int64_t n = byRows ? src.height() : src.width();
  Rows<E> rows(static_cast<size_t>(n), std::vector<E>(static_cast<size_t>(m * ch), E(0)));
  for (int64_t r = 0; r < n; ++r)
    for (int64_t p = 0; p < (byRows ? src.width() : src.height()); ++p)
      for (int e = 0; e < ch; ++e)
        rows[r][static_cast<size_t>(p * ch + e)] =
            byRows ? conv.At<E>(static_cast<int>(p), static_cast<int>(r), e)
                   : conv.At<E>(static_cast<int>(r), static_cast<int>(p), e);
  return rows;
}

int Levels(int64_t n) {
  int levels = 0;
  while ((int64_t{1} << levels) < n) ++levels;
  return levels;
}

// The whole transform: each part's lines, flipped where its slopes run the
// other way, centred, the later part taking the shared row.
template <class E>
Rows<E> ReferenceTransform(const TestImage& src, int type, int range, int op, bool centred) {
  const int64_t w = src.width(), h = src.height(), m = w + h;
  const int ch = src.channels();
  struct PartDef {
    bool byRows, direction, reversed;
    double skew;
    int centre;  // which centring rule
  };
  const PartDef p315_0{true, false, true, 0, 0}, p0_45{true, true, false, 0, 1},
      p45_90{false, false, true, 0, 2}, p90_135{false, true, false, 0, 3},
      ctrHor{false, true, false, 0.5, 3}, ctrVer{true, false, true, 0.5, 0};
  const std::vector<PartDef> parts = [&]() -> std::vector<PartDef> {
    switch (range) {
      case ARO_0_45: return {p0_45};
      case ARO_45_90: return {p45_90};
      case ARO_90_135: return {p90_135};
      case ARO_315_0: return {p315_0};
      case ARO_315_45: return {p315_0, p0_45};
      case ARO_45_135: return {p45_90, p90_135};
      case ARO_315_135: return {p315_0, p0_45, p45_90, p90_135};
      case ARO_CTR_HOR: return {ctrHor};
      default: return {ctrVer};
    }
  }();
  Rows<E> out;
  for (const PartDef& part : parts) {
    const Rows<E> loaded = Loaded<E>(src, type, part.byRows, m);
    const int64_t n = static_cast<int64_t>(loaded.size());
    const int sigma = part.byRows != part.direction ? 1 : -1;
    Rows<E> lines = Band<E>(loaded, m, ch, op, sigma, part.skew, 0, n, Levels(n));
    for (int64_t t = 0; t < n; ++t) {
      std::vector<E> row = lines[static_cast<size_t>(part.reversed ? n - 1 - t : t)];
      if (centred) {
        const int64_t c = part.centre == 0   ? (2 * h - 1 - t) / 2
                          : part.centre == 1 ? (h - t) / 2
                          : part.centre == 2 ? t / 2
                                             : (w - 1 + t) / 2;
        const std::vector<E> unrotated = row;
        for (int64_t k = 0; k < m; ++k)
          for (int e = 0; e < ch; ++e)
            row[static_cast<size_t>(k * ch + e)] = unrotated[static_cast<size_t>(Mod(k - c, m) * ch + e)];
      }
      if (t == 0 && !out.empty()) out.back() = row;
      else out.push_back(row);
    }
  }
  return out;
}

// Bit patterns, so that reals (NaN included) compare exactly.
template <class E>
bool SameBits(const uint8_t* row, const std::vector<E>& want) {
  return std::memcmp(row, want.data(), want.size() * sizeof(E)) == 0;
}

const int kLevels[] = {rax::kVectorNone, rax::kVectorSse2, rax::kVectorAvx2, rax::kVectorAvx512};

// How many top levels are made line by line: chosen by size (-1: none at
// these sizes), one, several, and more than the smaller families have.
const int kStreamed[] = {-1, 1, 2, 3, 6};

// The transform at every vector level, with and without streamed top
// levels, bit for bit against the reference.
void ExpectEveryLevelMatches(const TestImage& src, int type, int range, int op, bool centred) {
  rax::DispatchNumericElementType(type, [&](auto tag) {
    using E = typename decltype(tag)::type;
    const Rows<E> want = ReferenceTransform<E>(src, type, range, op, centred);
    for (const int level : kLevels) {
      for (const int streamed : kStreamed) {
        RaxImg hough{};
        RaxImgGuard guard(&hough);
        EXPECT_EQ(CloneFHTRaxImagePrototype(&hough, &src.img, type, range), NO_ERRORS);
        EXPECT_EQ(rax::hough::FastHoughTransformAt(&hough, &src.img, range, op, centred ? 1 : 0,
                                                   level, streamed),
                  NO_ERRORS);
        EXPECT_EQ(static_cast<size_t>(hough.height), want.size());
        for (int t = 0; t < hough.height && t < static_cast<int>(want.size()); ++t)
          EXPECT_TRUE(SameBits<E>(hough.pScan0 + t * hough.stride, want[t]))
              << "level " << level << " streamed " << streamed << " row " << t;
      }
    }
    return NO_ERRORS;
  });
}

struct TypePair {
  int srcType, dstType;
};

TEST(FastHoughPaths, EveryWidthMatchesThePlainRecursion) {
  // 8-bit sources load by a cast (the fused path) into every wider type;
  // 16-bit into 8 bits and reals into reals go through ConvertImageType.
  const TypePair pairs[] = {
      {TYP_UINT8, TYP_UINT8},   {TYP_UINT8, TYP_INT16},   {TYP_UINT8, TYP_UINT16},
      {TYP_UINT8, TYP_INT32},   {TYP_UINT8, TYP_UINT32},  {TYP_UINT8, TYP_INT64},
      {TYP_UINT8, TYP_REAL32},  {TYP_UINT8, TYP_REAL64},  {TYP_INT8, TYP_INT8},
      {TYP_INT16, TYP_INT32},   {TYP_UINT16, TYP_REAL32}, {TYP_UINT16, TYP_UINT8},
      {TYP_REAL32, TYP_REAL64}, {TYP_INT32, TYP_INT16},   {TYP_UINT16, TYP_UINT64},
  };
  std::mt19937 rng(83);
  // W + H runs across the block sizes of every element width.
  struct Size {
    int w, h, ch;
  };
  // 16 x 16 blocks and their remainders when loading transposed.
  const Size sizes[] = {{9, 7, 1}, {10, 6, 1}, {17, 16, 1}, {23, 10, 1}, {40, 25, 1},
                        {5, 3, 3},  {1, 1, 1},  {33, 1, 2},  {1, 20, 1},  {13, 19, 2},
                        {32, 35, 1}};
  for (const TypePair& pair : pairs) {
    for (const Size& s : sizes) {
      const TestImage src =
          TestImage::Random(pair.srcType, s.w, s.h, s.ch, 1, static_cast<uint32_t>(rng()));
      // A random range, and both parts that cross columns (loaded transposed).
      for (const int range : {static_cast<int>(rng() % (ARO_CTR_VER + 1)), int{ARO_45_135}}) {
        const int op = std::vector<int>{BIOP_ADD, BIOP_MIN, BIOP_MAX, BIOP_AVE}[rng() % 4];
        const bool centred = rng() % 4 != 0;
        SCOPED_TRACE(testing::Message() << "types " << pair.srcType << "->" << pair.dstType
                                        << " " << s.w << "x" << s.h << "x" << s.ch << " range "
                                        << range << " op " << op << " centred " << centred);
        ExpectEveryLevelMatches(src, pair.dstType, range, op, centred);
      }
    }
  }
}

TEST(FastHoughPaths, QuadrantWithSkewAtEveryWidth) {
  // Sums, minima and maxima of every vectorised width, long rows with tails
  // of every length, skewed and not, loaded by rows and by columns.
  const int types[] = {TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_UINT32,
                       TYP_INT32, TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64};
  std::mt19937 rng(7);
  for (const int type : types) {
    for (int trial = 0; trial < 6; ++trial) {
      const int m = 60 + static_cast<int>(rng() % 80), n = 2 + static_cast<int>(rng() % 12);
      const bool byRows = trial % 2 == 0, direction = rng() % 2 != 0;
      const double skew = trial < 2 ? 0.0 : trial < 4 ? 0.5 : -1.3;
      const int op = std::vector<int>{BIOP_ADD, BIOP_MIN, BIOP_MAX}[trial % 3];
      const TestImage src = byRows ? TestImage::Random(type, m, n, 1, 2, static_cast<uint32_t>(rng()))
                                   : TestImage::Random(type, n, m, 1, 2, static_cast<uint32_t>(rng()));
      SCOPED_TRACE(testing::Message() << "type " << type << " m " << m << " n " << n << " byRows "
                                      << byRows << " skew " << skew << " op " << op);
      rax::DispatchNumericElementType(type, [&](auto tag) {
        using E = typename decltype(tag)::type;
        const Rows<E> loaded = Loaded<E>(src, type, byRows, m);
        const int sigma = byRows != direction ? 1 : -1;
        const Rows<E> want = Band<E>(loaded, m, 1, op, sigma, skew, 0, n, Levels(n));
        for (const int level : kLevels) {
          for (const int streamed : kStreamed) {
            TestImage dst = TestImage::Filled(type, m, n, 1, 3, 0xAB);
            EXPECT_EQ(rax::hough::FastHoughTransformQuadrantAt(&dst.img, &src.img, op, byRows,
                                                               direction, skew, level, streamed),
                      NO_ERRORS);
            for (int i = 0; i < n; ++i)
              EXPECT_TRUE(SameBits<E>(dst.Row(i), want[i]))
                  << "level " << level << " streamed " << streamed << " line " << i;
            EXPECT_TRUE(dst.PaddingUntouched());
          }
        }
        return NO_ERRORS;
      });
    }
  }
}

TEST(FastHoughPaths, StreamingChosenBySizeKeepsTheLevelByLevelResult) {
  // Families large enough for the size rule to stream their top levels
  // (the level-by-level result is held to the reference above).
  struct Case {
    int w, h, range, type;
  };
  const Case cases[] = {{300, 100, ARO_45_135, TYP_INT32},
                        {150, 260, ARO_315_135, TYP_UINT16},
                        {60, 420, ARO_315_45, TYP_REAL64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " range " << c.range);
    const TestImage src = TestImage::Random(TYP_UINT8, c.w, c.h, 1, 0, 5);
    RaxImg plain{}, chosen{};
    RaxImgGuard plainGuard(&plain), chosenGuard(&chosen);
    ASSERT_EQ(CloneFHTRaxImagePrototype(&plain, &src.img, c.type, c.range), NO_ERRORS);
    ASSERT_EQ(CloneFHTRaxImagePrototype(&chosen, &src.img, c.type, c.range), NO_ERRORS);
    ASSERT_EQ(rax::hough::FastHoughTransformAt(&plain, &src.img, c.range, BIOP_ADD, 1,
                                               rax::kVectorAvx512, 0),
              NO_ERRORS);
    ASSERT_EQ(rax::hough::FastHoughTransformAt(&chosen, &src.img, c.range, BIOP_ADD, 1,
                                               rax::kVectorAvx512, -1),
              NO_ERRORS);
    for (int t = 0; t < plain.height; ++t)
      ASSERT_EQ(std::memcmp(plain.pScan0 + t * plain.stride, chosen.pScan0 + t * chosen.stride,
                            static_cast<size_t>(plain.width) * plain.depth),
                0)
          << "row " << t;
  }
}

TEST(FastHoughPaths, SixteenBitBandsStopWhereTheirSumsWouldSaturate) {
  // Streamed sums of an 8-bit source into 32 bits run their lower bands in
  // 16 bits: a band of 257 rows of 255 sums exactly 65535, one of 258 rows
  // would not fit. Halves of 514 and 516 rows, every pixel 255, against the
  // level-by-level transform.
  for (const int rows : {514, 516}) {
    for (const int type : {TYP_INT32, TYP_UINT32}) {
      SCOPED_TRACE(testing::Message() << rows << " rows, type " << type);
      const TestImage src = TestImage::Filled(TYP_UINT8, 24, rows, 1, 0, 255);
      TestImage plain = TestImage::Filled(type, 24, rows, 1, 0, 0);
      TestImage streamed = TestImage::Filled(type, 24, rows, 1, 0, 0);
      ASSERT_EQ(rax::hough::FastHoughTransformQuadrantAt(&plain.img, &src.img, BIOP_ADD, true,
                                                         false, 0.0, rax::kVectorAvx512, 0),
                NO_ERRORS);
      ASSERT_EQ(rax::hough::FastHoughTransformQuadrantAt(&streamed.img, &src.img, BIOP_ADD, true,
                                                         false, 0.0, rax::kVectorAvx512, 1),
                NO_ERRORS);
      EXPECT_EQ(plain.At<int32_t>(0, 0, 0), 255 * rows);  // line 0: a whole column
      for (int i = 0; i < rows; ++i)
        ASSERT_EQ(std::memcmp(plain.Row(i), streamed.Row(i), 24 * 4), 0) << "line " << i;
    }
  }
}

}  // namespace
