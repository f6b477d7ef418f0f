// The vector groups of the direct and long-window kernels against their
// one-element twins, bit for bit, on rows whose lengths straddle the vector
// width and whose values include NaN and both signed zeros (where the order
// of selection decides the result).
#include "image/morph/detail/extremum_kernels.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "image/core/detail/element_types.h"
#include "tests/support/test_image.h"

namespace {

using rax::morph::MaxOp;
using rax::morph::MinOp;
using zv_test::TestImage;

// Random values drawn from a small set with ties, NaN and signed zeros.
template <class T>
TestImage Tricky(int w, int h, uint32_t seed) {
  TestImage img = TestImage::Random(rax::TypeCode<T>::value, w, h, 1, 3, seed);
  if constexpr (std::is_floating_point_v<T>) {
    const T pool[] = {T(0), -T(0), std::numeric_limits<T>::quiet_NaN(), T(1), T(-1), T(2)};
    uint32_t state = seed;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        state = state * 1664525u + 1013904223u;
        img.Set<T>(x, y, 0, pool[(state >> 16) % 6]);
      }
  }
  return img;
}

bool SameBits(const TestImage& a, const TestImage& b) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.Raw(x, y) != b.Raw(x, y)) {
        ADD_FAILURE() << "first difference at (" << x << ", " << y << ")";
        return false;
      }
  return true;
}

template <class T, class Op>
void CheckTwins() {
  for (int w = 1; w <= 40; ++w) {
    SCOPED_TRACE(w);
    const TestImage src = Tricky<T>(w, 9, 100 + w);
    for (int border : {BO_REPEAT, BO_SYMMETRIC, BO_VOID}) {
      // Rows: the horizontal kernel with window 2 * 3 + 1.
      TestImage vec = TestImage::Like(src, 1), one = TestImage::Like(src, 1);
      const T neutral = Op::template Neutral<T>();
      ASSERT_EQ((rax::morph::FilterRowsDirect<T, Op, true>(&vec.img, &src.img, 3, border, neutral, nullptr, 1)), NO_ERRORS);
      ASSERT_EQ((rax::morph::FilterRowsDirect<T, Op, false>(&one.img, &src.img, 3, border, neutral, nullptr, 1)), NO_ERRORS);
      EXPECT_TRUE(SameBits(vec, one));
      // Columns: the direct kernel with 2 * 2 + 1 rows, and the long kernel.
      ASSERT_EQ((rax::morph::FilterColumnsDirect<T, Op, true>(&vec.img, &src.img, 2, border, nullptr, 1)), NO_ERRORS);
      ASSERT_EQ((rax::morph::FilterColumnsDirect<T, Op, false>(&one.img, &src.img, 2, border, nullptr, 1)), NO_ERRORS);
      EXPECT_TRUE(SameBits(vec, one));
    }
    // The long kernel over the rows of the image as a table, radius 2.
    std::vector<std::vector<uint8_t>> pre(9, std::vector<uint8_t>(w * sizeof(T))),
        suf = pre, outV = pre, outS = pre;
    std::vector<const uint8_t*> in(9);
    std::vector<uint8_t*> p(9), q(9), ov(9), os(9);
    for (int i = 0; i < 9; ++i)
      in[i] = src.Row(i), p[i] = pre[i].data(), q[i] = suf[i].data(), ov[i] = outV[i].data(),
      os[i] = outS[i].data();
    const int swapped = w & ~3;
    ASSERT_EQ((rax::morph::PrefixSuffixRows<T, Op, true>(ov.data(), in.data(), p.data(), q.data(), w, 9, 2, swapped)), NO_ERRORS);
    ASSERT_EQ((rax::morph::PrefixSuffixRows<T, Op, false>(os.data(), in.data(), p.data(), q.data(), w, 9, 2, swapped)), NO_ERRORS);
    EXPECT_EQ(outV, outS);
  }
}

// Both passes at once for integers: the AVX2 and SSE2 steps against the
// one-element code on exactly sized images (an overread leaves the buffer),
// over row lengths around the 16- and 32-byte steps, grouped windows of
// every group size, block-wise long windows, and direct and doubled
// horizontal windows.
template <class T, class Op>
void CheckRectangleTwins() {
  const struct {
    int rx, ry, border;
  } kCases[] = {{1, 1, BO_REPEAT}, {2, 2, BO_CONSTANT}, {3, 3, BO_REPEAT},
                {5, 4, BO_CONSTANT}, {16, 12, BO_REPEAT}, {7, 13, BO_CONSTANT},
                {0, 2, BO_REPEAT},   {3, 0, BO_CONSTANT}};
  const int type = rax::TypeCode<T>::value;
  const T values[3] = {T(1), T(2), T(3)};
  for (int w = 1; w <= 70; ++w) {
    SCOPED_TRACE(w);
    for (int C : {1, 3}) {
      const TestImage src = TestImage::Random(type, w, 11, C, 0, 200 + w);
      TestImage vec = TestImage::Like(src), one = TestImage::Like(src);
      RaxImg s{}, v{}, o{};
      ASSERT_EQ(UnrollRaxImageChannels(&s, &src.img), NO_ERRORS);
      ASSERT_EQ(UnrollRaxImageChannels(&v, &vec.img), NO_ERRORS);
      ASSERT_EQ(UnrollRaxImageChannels(&o, &one.img), NO_ERRORS);
      for (const auto& r : kCases) {
        SCOPED_TRACE(::testing::Message() << "C " << C << " rx " << r.rx << " ry " << r.ry
                                          << " border " << r.border);
        ASSERT_EQ((rax::morph::FilterRectIntegers<T, Op, true>(&v, &s, r.rx, r.ry, r.border,
                                                                values, C)),
                  NO_ERRORS);
        ASSERT_EQ((rax::morph::FilterRectIntegers<T, Op, false>(&o, &s, r.rx, r.ry, r.border,
                                                                 values, C)),
                  NO_ERRORS);
        ASSERT_TRUE(zv_test::SamePixels(vec, one));
      }
    }
  }
}

TEST(ExtremumKernels, IntegerRectangleVectorEqualsOneElementCode) {
  CheckRectangleTwins<uint8_t, MinOp>();
  CheckRectangleTwins<uint8_t, MaxOp>();
  CheckRectangleTwins<int8_t, MinOp>();
  CheckRectangleTwins<uint16_t, MaxOp>();
  CheckRectangleTwins<int16_t, MinOp>();
  CheckRectangleTwins<int32_t, MaxOp>();
  CheckRectangleTwins<uint32_t, MinOp>();
}

TEST(ExtremumKernels, VectorGroupsEqualOneElementCode) {
  CheckTwins<uint8_t, MinOp>();
  CheckTwins<uint8_t, MaxOp>();
  CheckTwins<float, MinOp>();
  CheckTwins<float, MaxOp>();
}

}  // namespace
