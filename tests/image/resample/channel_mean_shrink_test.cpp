/*
 * Checks ShrinkImageChannelMean, which turns a multi-channel 8-bit image into a smaller
 * one-channel image. It is compared with a reference and with the two calls it replaces,
 * ReduceImageChannels with OP_AVE followed by BoxShrinkImage. Reference averages each pixel's
 * channels, then groups of rows, then groups of columns, rounding halves up at each step, with
 * Group choosing groups by source centres as the box shrink does. Further tests cover rounding at
 * every step, wide all-white sums, refused and empty arguments, and the row kernels at every
 * vector level against their scalar templates.
 */
#include "image/resample/channel_mean_shrink.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image/core/detail/vector_level.h"
#include "image/resample/detail/channel_mean_rows.h"
#include "image/resample/resample.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// ---------------------------------------------------------------------------
// Reference from the rules: each pixel's channel mean (S + n / 2) / n, then
// the rows of each group floor((2m + 1) Hd / (2 Hs)) averaged the same way,
// then the columns of each group.
// ---------------------------------------------------------------------------
using Plane = std::vector<std::vector<uint32_t>>;  // [row][column]

// Halves round up: (1 + 1) / 2 = 1 where truncation gives 0.
uint32_t Mean(uint64_t s, uint64_t n) { return static_cast<uint32_t>((s + n / 2) / n); }
int64_t Group(int64_t m, int64_t ld, int64_t ls) { return (2 * m + 1) * ld / (2 * ls); }

// Each stage's mean is rounded before the next stage sums it, in uint32_t so no group sum here
// overflows.
Plane Reference(const TestImage& src, int wd, int hd) {
  const int ws = src.width(), hs = src.height(), c = src.channels();
  Plane grey(hs, std::vector<uint32_t>(ws));
  for (int y = 0; y < hs; ++y)
    for (int x = 0; x < ws; ++x) {
      uint64_t s = 0;
      for (int k = 0; k < c; ++k) s += src.At<uint8_t>(x, y, k);
      grey[y][x] = Mean(s, c);
    }
  Plane rows(hd, std::vector<uint32_t>(ws));
  for (int f = 0; f < hd; ++f)
    for (int x = 0; x < ws; ++x) {
      uint64_t s = 0, n = 0;
      for (int m = 0; m < hs; ++m)
        if (Group(m, hd, hs) == f) s += grey[m][x], ++n;
      rows[f][x] = Mean(s, n);
    }
  Plane out(hd, std::vector<uint32_t>(wd));
  for (int f = 0; f < hd; ++f)
    for (int i = 0; i < wd; ++i) {
      uint64_t s = 0, n = 0;
      for (int m = 0; m < ws; ++m)
        if (Group(m, wd, ws) == i) s += rows[f][m], ++n;
      out[f][i] = Mean(s, n);
    }
  return out;
}

::testing::AssertionResult Matches(const TestImage& im, const Plane& p) {
  // Only channel 0 is compared, since the output has one.
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x)
      if (im.At<uint8_t>(x, y) != p[y][x])
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << "): "
                                             << +im.At<uint8_t>(x, y) << " != " << p[y][x];
  return ::testing::AssertionSuccess();
}

// The two library steps the fused pass replaces.
TestImage TwoSteps(const TestImage& src, int wd, int hd) {
  // One-channel image of the source's size for the channel means.
  TestImage grey = TestImage::Filled(TYP_UINT8, src.width(), src.height(), 1, 0, 0);
  EXPECT_THAT(ReduceImageChannels(&grey.img, &src.img, OP_AVE), IsStatus(NO_ERRORS));
  TestImage out = TestImage::Filled(TYP_UINT8, wd, hd, 1, 0, 0);
  EXPECT_THAT(BoxShrinkImage(&out.img, &grey.img), IsStatus(NO_ERRORS));
  return out;
}

struct Shape {
  const char* name;
  int ws, hs, ch, wd, hd, pad;
};
const Shape kShapes[] = {
    {"equal sizes: the channel mean", 13, 5, 3, 13, 5, 1},
    {"rows only", 9, 17, 4, 9, 5, 3},
    {"columns only", 23, 4, 2, 7, 4, 5},
    {"halves", 32, 18, 3, 16, 9, 7},
    {"one channel, three to one", 30, 7, 1, 10, 3, 1},
    {"frame ratio 2.4", 96, 54, 3, 40, 22, 9},
    {"five channels", 19, 11, 5, 6, 4, 3},
    {"groups of one and two", 11, 9, 3, 7, 6, 0},
    {"groups over 127 rows", 5, 300, 3, 3, 2, 1},
    {"groups over 127 columns", 400, 3, 4, 3, 2, 1},
    {"one pixel out", 37, 29, 3, 1, 1, 0},
    {"one row in", 50, 1, 3, 8, 1, 2},
    {"one column in", 1, 40, 4, 1, 9, 2},
    {"long rows", 1920, 6, 3, 800, 3, 5},
};

TEST(ShrinkImageChannelMean, MatchesReferenceAndTwoStepsOnViews) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    // Seed derived from the shape, so each shape gets its own pixels.
    const TestImage src = TestImage::Random(TYP_UINT8, s.ws, s.hs, s.ch, s.pad, s.ws * 31 + s.hs);
    const Plane ref = Reference(src, s.wd, s.hd);
    // The 0xA5 fill and a wider padding argument let PaddingUntouched catch writes past the row.
    TestImage out = TestImage::Filled(TYP_UINT8, s.wd, s.hd, 1, s.pad + 2, 0xA5);
    ASSERT_THAT(ShrinkImageChannelMean(&out.img, &src.img), IsStatus(NO_ERRORS));
    EXPECT_TRUE(Matches(out, ref));
    EXPECT_TRUE(SamePixels(out, TwoSteps(src, s.wd, s.hd)));
    EXPECT_TRUE(out.PaddingUntouched());
    // A source read bottom row first (negative stride) gives the same as its
    // plain copy.
    const TestImage flipped = src.Flipped();
    // A plain copy of the flipped view, whose rows run in the usual order, gives the expected
    // result.
    const TestImage flat = TestImage::CopyOf(flipped.img);
    TestImage a = TestImage::Filled(TYP_UINT8, s.wd, s.hd, 1, 1, 0);
    ASSERT_THAT(ShrinkImageChannelMean(&a.img, &flipped.img), IsStatus(NO_ERRORS));
    EXPECT_TRUE(Matches(a, Reference(flat, s.wd, s.hd)));
  }
}

TEST(ShrinkImageChannelMean, RoundsHalvesUpAtEveryStep) {
  // Channels 0 and 1 average to 0.5 -> 1; rows 1 and 0 -> 1; columns 1, 1, 0
  // -> 1: truncation anywhere gives 0.
  TestImage src = TestImage::Filled(TYP_UINT8, 3, 2, 2, 0, 0);
  src.Set<uint8_t>(0, 0, 1, 1);
  src.Set<uint8_t>(1, 0, 1, 1);
  TestImage out = TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 0);
  ASSERT_THAT(ShrinkImageChannelMean(&out.img, &src.img), IsStatus(NO_ERRORS));
  EXPECT_EQ(out.At<uint8_t>(0, 0), 1);
  // The same extremes as the widest sums: a white frame stays white.
  TestImage white = TestImage::Filled(TYP_UINT8, 700, 260, 3, 1, 255);
  TestImage small = TestImage::Filled(TYP_UINT8, 5, 2, 1, 1, 0);
  ASSERT_THAT(ShrinkImageChannelMean(&small.img, &white.img), IsStatus(NO_ERRORS));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(small.At<uint8_t>(x, y), 255);
}

TEST(ShrinkImageChannelMean, RefusesWhatItCannotServe) {
  const TestImage rgb = TestImage::Random(TYP_UINT8, 8, 6, 3, 0);
  TestImage grey = TestImage::Filled(TYP_UINT8, 4, 3, 1, 0, 0);
  TestImage two = TestImage::Filled(TYP_UINT8, 4, 3, 2, 0, 0);
  TestImage wide = TestImage::Filled(TYP_UINT8, 9, 3, 1, 0, 0);
  TestImage tall = TestImage::Filled(TYP_UINT8, 4, 7, 1, 0, 0);
  TestImage words = TestImage::Filled(TYP_UINT16, 4, 3, 1, 0, 0);
  const TestImage rgb16 = TestImage::Random(TYP_UINT16, 8, 6, 3, 0);
  TestImage empty = TestImage::Filled(TYP_UINT8, 0, 3, 1, 0, 0);
  const TestImage no_rows = TestImage::Filled(TYP_UINT8, 8, 0, 3, 0, 0);
  TestImage none = TestImage::Filled(TYP_UINT8, 0, 0, 1, 0, 0);
  // self_view shares self's pixels, so the in-place case pairs a destination and source with the
  // same pixels and sizes.
  TestImage self = TestImage::Filled(TYP_UINT8, 8, 6, 1, 0, 0);
  const TestImage self_view = self.View(0, 0, 8, 6);
  struct Case {
    const char* name;
    RaxImg* dst;
    const RaxImg* src;
    RaxErr status;
  };
  const Case cases[] = {
      {"null dst", nullptr, &rgb.img, BAD_ARGS},
      {"null src", &grey.img, nullptr, BAD_ARGS},
      {"two channels out", &two.img, &rgb.img, BAD_ARGS},
      {"wider than src", &wide.img, &rgb.img, BAD_ARGS},
      {"taller than src", &tall.img, &rgb.img, BAD_ARGS},
      {"types differ", &words.img, &rgb.img, BAD_ARGS},
      {"16-bit pair", &words.img, &rgb16.img, NOT_IMPLEMENTED},
      {"no pixels out", &empty.img, &rgb.img, NO_ERRORS},
      {"no pixels in", &none.img, &no_rows.img, NO_ERRORS},
      {"in place", &self.img, &self_view.img, BAD_ARGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ShrinkImageChannelMean(c.dst, c.src), IsStatus(c.status));
  }
  // A refused call writes nothing.
  TestImage kept = TestImage::Filled(TYP_UINT8, 9, 3, 1, 0, 0x5A);
  EXPECT_THAT(ShrinkImageChannelMean(&kept.img, &rgb.img), IsStatus(BAD_ARGS));
  for (int x = 0; x < 9; ++x) EXPECT_EQ(kept.At<uint8_t>(x, 0), 0x5A);
}

// The row kernels at every vector level against the scalar templates, over
// widths about the vector blocks, on rows sized exactly so that a read past
// the row is caught by the address sanitizer.
template <int C>
void CheckRowKernels(std::mt19937* rng) {
  using namespace rax::resample;
  // Widths 0 to 70 with first true and false, at each vector level from none to AVX-512.
  for (int w = 0; w <= 70; ++w)
    for (const bool first : {true, false})
      for (int level = rax::kVectorNone; level <= rax::kVectorAvx512; ++level) {
        SCOPED_TRACE(::testing::Message() << "channels " << C << " width " << w << " first "
                                          << first << " level " << level);
        // Exactly w * C bytes with no slack, so an overread leaves the vector.
        std::vector<uint8_t> row(static_cast<size_t>(w) * C);
        for (uint8_t& b : row) b = static_cast<uint8_t>((*rng)());
        std::vector<uint16_t> got(w), want(w);
        // Both accumulators start from the same random values below 30000, so the joined kernel
        // must leave exactly what the scalar template leaves.
        for (int x = 0; x < w; ++x) got[x] = want[x] = static_cast<uint16_t>((*rng)() % 30000);
        // first chooses which scalar template the joined kernel must match: StartChannelMeanRow
        // when true, AddChannelMeanRow otherwise.
        JoinChannelMeanRow<C, uint16_t>(got.data(), row.data(), w, C, first, level);
        if (first) StartChannelMeanRow<C>(want.data(), row.data(), w, C);
        else AddChannelMeanRow<C>(want.data(), row.data(), w, C);
        EXPECT_EQ(got, want);
      }
}

TEST(ShrinkImageChannelMean, RowKernelsEqualScalarTwinAtEveryLevel) {
  std::mt19937 rng(11);
  // One shared generator, so the four-channel run gets different data from the three-channel run.
  CheckRowKernels<3>(&rng);
  CheckRowKernels<4>(&rng);
}

}  // namespace
