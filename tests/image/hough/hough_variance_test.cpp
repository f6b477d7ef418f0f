/*
 * Checks the row variances computed from a pair of fast Hough transforms, and the unit elements
 * that let an image of ones supply the line lengths. The lengths are the transform of an all-ones
 * image, so each element counts the pixels on its line. The row variance weights each column's
 * mean, hough divided by length, by that length. A scalar reference evaluates that formula, and
 * its results are compared bit for bit with the library's, with a sentinel past the last row.
 * Hand-built one-row cases, refused arguments, and each numeric type's unit element are then
 * checked in turn.
 */
#include "image/hough/hough_variance.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "image/core/rax_image.h"
#include "image/hough/hough.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// The formulas, one element at a time through the test image's accessors.
std::vector<float> ReferenceVariances(const TestImage& hough, const TestImage& lengths,
                                      int rows) {
  // Rows not asked for are left out of the vector, so the caller sizes the comparison by rows, not
  // by the image height.
  std::vector<float> out(static_cast<size_t>(rows), 0.0f);
  for (int r = 0; r < rows; ++r) {
    // s sums the lengths, s1 the means times their lengths, which is the hough sum, and s2 the
    // squared means times their lengths. Keeping this float accumulation order matters because the
    // test compares bytes.
    float s = 0, s1 = 0, s2 = 0;
    for (int c = 0; c < hough.width(); ++c) {
      const float d = lengths.At<uint16_t>(c, r);
      // A column with no pixels on its line adds nothing and would divide by zero.
      if (d == 0) continue;
      const float m = hough.At<uint16_t>(c, r) / d;
      s = s + d;
      s1 = s1 + m * d;
      s2 = s2 + (m * m) * d;
    }
    // Weighted mean of the squares minus the square of the weighted mean. For hough {2,4} and
    // lengths {2,1}: s=3, s1=6, s2=18, giving 18/3-2²=2. A row with no length at all gives 0.
    out[r] = s == 0 ? 0.0f : s2 / s - (s1 / s) * (s1 / s);
  }
  return out;
}

// The transforms of a random 8-bit picture and of an image of ones, written
// into padded images so the rows do not lie back to back.
struct Transforms {
  TestImage hough, lengths;
};

Transforms TransformsOf(int width, int height, int range, uint32_t seed) {
  TestImage src = TestImage::Random(TYP_UINT8, width, height, 1, 0, seed);
  TestImage ones = TestImage::Filled(TYP_UINT8, width, height, 1, 0, 1);
  RaxImg proto{};
  EXPECT_RAX_OK(CloneFHTRaxImagePrototype(&proto, &src.img, TYP_UINT16, range, AO_EMPTY));
  // The padding differs, 6 against 2, so the two images have different strides. The function under
  // test must step each image by its own stride.
  Transforms t{TestImage::Filled(TYP_UINT16, proto.width, proto.height, 1, 6, 0),
               TestImage::Filled(TYP_UINT16, proto.width, proto.height, 1, 2, 0)};
  EXPECT_RAX_OK(FastHoughTransform(&t.hough.img, &src.img, range));
  EXPECT_RAX_OK(FastHoughTransform(&t.lengths.img, &ones.img, range));
  return t;
}

TEST(ComputeHoughRowVariances, MatchesTheFormulasOnTransforms) {
  struct Case {
    const char* name;
    int width, height, range;
  };
  const Case kCases[] = {
      {"near-vertical lines of a line image", 37, 9, ARO_0_45},
      {"near-horizontal lines of a zone", 23, 14, ARO_45_135},
      {"one row", 5, 1, ARO_0_45},
      {"one column", 1, 6, ARO_45_135},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Transforms t = TransformsOf(c.width, c.height, c.range, 11);
    // The transform's height is the number of rows that can be asked for.
    const int n = t.hough.height();
    // One sentinel beyond the rows asked for: it must stay untouched.
    for (const int rows : {n, n / 2}) {
      // Every slot starts at -7 so that a write past the last requested row shows up. With rows =
      // n the extra slot n still catches it.
      std::vector<float> got(static_cast<size_t>(n) + 1, -7.0f);
      ASSERT_RAX_OK(ComputeHoughRowVariances(got.data(), rows, &t.hough.img, &t.lengths.img));
      const std::vector<float> want = ReferenceVariances(t.hough, t.lengths, rows);
      for (int r = 0; r < rows; ++r) {
        // memcmp rather than a float compare: the values must match to the bit, and -0.0 would
        // fail against 0.0.
        EXPECT_EQ(std::memcmp(&got[r], &want[r], sizeof(float)), 0)
            << "row " << r << ": " << got[r] << " vs " << want[r];
        // Rounding can leave a variance of zero slightly negative. Anything below -1e-3 means the
        // formula went wrong.
        EXPECT_GE(got[r], -1e-3f);
      }
      for (int r = rows; r <= n; ++r) EXPECT_EQ(got[r], -7.0f) << "row " << r;
    }
  }
}

TEST(ComputeHoughRowVariances, SmallRowsByHand) {
  // Columns hold (hough, length) pairs; a zero length leaves its column out.
  struct Case {
    const char* name;
    std::vector<uint16_t> hough, lengths;
    float variance;
  };
  const Case kCases[] = {
      {"means 0 and 2, equal weights", {0, 2}, {1, 1}, 1.0f},
      {"means 1 and 4 weighted 2 and 1", {2, 4}, {2, 1}, 2.0f},  // 18/3 - 2^2
      {"equal means", {3, 6, 9}, {1, 2, 3}, 0.0f},
      {"a column without length is left out", {0, 2, 500}, {1, 1, 0}, 1.0f},
      {"no column has a length", {4, 5}, {0, 0}, 0.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int w = static_cast<int>(c.hough.size());
    TestImage hough = TestImage::Filled(TYP_UINT16, w, 1, 1, 3, 0);
    TestImage lengths = TestImage::Filled(TYP_UINT16, w, 1, 1, 0, 0);
    for (int x = 0; x < w; ++x) {
      hough.Set<uint16_t>(x, 0, 0, c.hough[x]);
      lengths.Set<uint16_t>(x, 0, 0, c.lengths[x]);
    }
    // NaN fails EXPECT_FLOAT_EQ against any value, so an output that is never written cannot pass.
    float v = std::numeric_limits<float>::quiet_NaN();
    ASSERT_RAX_OK(ComputeHoughRowVariances(&v, 1, &hough.img, &lengths.img));
    EXPECT_FLOAT_EQ(v, c.variance);
  }
}

TEST(ComputeHoughRowVariances, RefusesWhatItCannotRead) {
  TestImage a = TestImage::Filled(TYP_UINT16, 4, 3, 1, 0, 0);
  TestImage b = TestImage::Filled(TYP_UINT16, 4, 3, 1, 0, 0);
  TestImage wider = TestImage::Filled(TYP_UINT16, 5, 3, 1, 0, 0);
  TestImage bytes = TestImage::Filled(TYP_UINT8, 4, 3, 1, 0, 0);
  TestImage pairs = TestImage::Filled(TYP_UINT16, 4, 3, 2, 0, 0);
  RaxImg invalid = a.img;
  invalid.pScan0 = nullptr;
  // Eight slots is more than the largest row count tried, so a case that passes the checks and
  // writes cannot overrun.
  float out[8];
  struct Case {
    const char* name;
    float* out;
    int rows;
    const RaxImg* hough;
    const RaxImg* lengths;
    int status;
  };
  // Each case breaks one argument of an otherwise valid 4×3 call. Bad shapes give BAD_ARGS.
  // Readable but unhandled element types or channel counts give NOT_IMPLEMENTED.
  const Case kCases[] = {
      {"null output", nullptr, 1, &a.img, &b.img, BAD_ARGS},
      {"null hough", out, 1, nullptr, &b.img, BAD_ARGS},
      {"null lengths", out, 1, &a.img, nullptr, BAD_ARGS},
      {"no pixels", out, 1, &invalid, &b.img, BAD_ARGS},
      {"different sizes", out, 1, &a.img, &wider.img, BAD_ARGS},
      {"negative rows", out, -1, &a.img, &b.img, BAD_ARGS},
      {"more rows than the image", out, 4, &a.img, &b.img, BAD_ARGS},
      {"8-bit", out, 1, &bytes.img, &bytes.img, NOT_IMPLEMENTED},
      {"two channels", out, 1, &pairs.img, &pairs.img, NOT_IMPLEMENTED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ComputeHoughRowVariances(c.out, c.rows, c.hough, c.lengths), IsStatus(c.status));
  }
  // Zero rows is valid and asks for nothing.
  EXPECT_RAX_OK(ComputeHoughRowVariances(out, 0, &a.img, &b.img));
}

TEST(SetUnitElement, FillsImagesWhoseTransformCountsLinePixels) {
  // The lengths from an 8-bit image of ones are the oracle; every numeric
  // type filled with its unit element must give the same transform.
  TestImage ones = TestImage::Filled(TYP_UINT8, 6, 4, 1, 0, 1);
  RaxImg proto{};
  ASSERT_RAX_OK(CloneFHTRaxImagePrototype(&proto, &ones.img, TYP_UINT16, ARO_0_45, AO_EMPTY));
  TestImage want = TestImage::Filled(TYP_UINT16, proto.width, proto.height, 1, 0, 0);
  ASSERT_RAX_OK(FastHoughTransform(&want.img, &ones.img, ARO_0_45));
  for (const int type : {TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_UINT32, TYP_INT32,
                         TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64}) {
    SCOPED_TRACE(type);
    // The 0x5A fill and the 5-byte padding are there so that a fill leaving any pixel unchanged
    // changes the transform.
    TestImage img = TestImage::Filled(type, 6, 4, 1, 5, 0x5A);
    uint8_t unit[8];
    // The 0xEE bytes past the element size must survive SetUnitElement.
    std::memset(unit, 0xEE, sizeof unit);
    ASSERT_RAX_OK(SetUnitElement(unit, type));
    // Nothing beyond the element is written.
    const int size = GetRaxTypeElementSize(type);
    for (int i = size; i < 8; ++i) EXPECT_EQ(unit[i], 0xEE) << "byte " << i;
    ASSERT_RAX_OK(FillRaxImage(&img.img, unit));
    TestImage got = TestImage::Filled(TYP_UINT16, proto.width, proto.height, 1, 0, 0);
    ASSERT_RAX_OK(FastHoughTransform(&got.img, &img.img, ARO_0_45));
    EXPECT_TRUE(zv_test::SamePixels(got, want));
  }
  uint16_t half = 0;
  ASSERT_RAX_OK(SetUnitElement(&half, TYP_REAL16));
  // The 16-bit real has no host type here, so its unit is checked by its bit pattern.
  EXPECT_EQ(half, 0x3C00);
  uint8_t bits = 0;
  ASSERT_RAX_OK(SetUnitElement(&bits, TYP_UINT1));
  // For one-bit images the unit fills the whole byte, so each of its eight pixels is set.
  EXPECT_EQ(bits, 0xFF);
  EXPECT_THAT(SetUnitElement(nullptr, TYP_UINT8), IsStatus(BAD_ARGS));
  // Both an unknown type code and a negative one are refused as BAD_ARGS.
  EXPECT_THAT(SetUnitElement(&bits, 12), IsStatus(BAD_ARGS));
  EXPECT_THAT(SetUnitElement(&bits, -1), IsStatus(BAD_ARGS));
}

}  // namespace
