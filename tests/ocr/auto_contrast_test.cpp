/*
 * Tests AutoContrastImageThresh, which stretches an 8-bit gray image so that chosen shares of its
 * darkest and brightest pixels are clipped. ReferencePlan recomputes, from a histogram, the black
 * and white levels, their repair when they cross, and the linear coefficients. Apply turns the
 * plan into pixels with LinTransformImage. The library must match that output exactly, also in
 * place and on views with flipped rows. Other tests check levels worked out by hand, the unchanged
 * image when the darkening bound is zero, and that every refused call leaves the destination
 * untouched.
 */
#include "ocr/auto_contrast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "image/pixel/pixel.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// The stretch as a plain calculation over the pixel values: cumulative
// counts instead of running sums. It decides the levels, the repair and the
// coefficients; the pixels are then written by the library's transform.
struct Plan {
  // copy means the result equals the source. status is INTERNAL_ERROR only for crossed levels with
  // a mode other than 1, 2 or 3.
  RaxErr status = NO_ERRORS;
  bool copy = false;
  double scale = 0, shift = 0;
};

Plan ReferencePlan(const TestImage& src, double sb, double sw, double ms, int mode) {
  const int64_t n = int64_t{src.width()} * src.height();
  int64_t h[256] = {};
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) ++h[src.At<uint8_t>(x, y)];
  int64_t below[257] = {};  // below[i]: pixels with a value under i
  for (int i = 0; i < 256; ++i) below[i + 1] = below[i] + h[i];
  // The pixel counts to clip are rounded to nearest, so 4 pixels at share 0.25 give 1.
  const int64_t nb = static_cast<int64_t>(n * sb + 0.5);
  const int64_t nw = static_cast<int64_t>(n * sw + 0.5);

  double lo = 0, hi = 256;
  // Walks to the first bin whose cumulative count reaches nb and enters that bin partially,
  // measuring the fraction from its upper side. Three pixels at 40 with nb = 1 give lo = 40 + 2/3.
  // h[i] is nonzero there because below[i] < nb.
  if (nb > 0) {
    int i = 0;
    while (below[i + 1] < nb) ++i;
    lo = i + static_cast<double>(below[i + 1] - nb) / h[i];
  }
  if (nw > 0) {
    // This is the mirror search from the top: n - below[i] counts the pixels at level i or above.
    // hi is i plus the fraction of bin i still needed after the bins above it.
    int i = 255;
    while (n - below[i] < nw) --i;
    hi = i + static_cast<double>(nw - (n - below[i + 1])) / h[i];
  }
  // Crossed or out-of-range levels are repaired by mode: 1 keeps lo, 2 keeps hi, and 3 centres a
  // one-level range on their midpoint. Any other mode is an error.
  if (lo < 0 || hi <= lo || hi > 256) {
    if (mode == 1) {
      hi = lo + 1;
    } else if (mode == 2) {
      lo = hi - 1;
    } else if (mode == 3) {
      lo = (lo + hi) / 2;
      hi = lo + 1;
    } else {
      return Plan{INTERNAL_ERROR, false, 0, 0};
    }
    // Clamps to [0, 255] and, if that collapses the range, widens it by one each way within it.
    // For values 10, 255, 255, 255 with both shares 1, lo is 255 and hi is 11. Mode 1 then sets hi
    // to 256, which is clamped to 255, so hi stays 255 and lo becomes 254.
    if (lo < 0) lo = 0;
    if (hi > 255) hi = 255;
    if (lo == hi) {
      hi = hi + 1 > 255 ? 255 : hi + 1;
      lo = lo - 1 < 0 ? 0 : lo - 1;
    }
  }
  // The black level maps to m = lo / ms instead of 0. When lo is 0, the bound is never used and m
  // stays 0.
  double m = 0;
  if (lo > 0) {
    // A zero bound with a positive black level leaves the image as it is.
    if (ms == 0) return Plan{NO_ERRORS, true, 0, 0};
    m = lo / ms;
  }
  Plan plan;
  // This linear map sends lo to m and hi to 255. With nothing clipped, lo 0 and hi 256 give scale
  // 255/256 and shift 0.
  plan.scale = (255 - m) / (hi - lo);
  plan.shift = m - plan.scale * lo;
  return plan;
}

TestImage Apply(const TestImage& src, const Plan& plan) {
  // Starts from a copy so that the copy plan yields the source pixels.
  TestImage out = TestImage::CopyOf(src.img);
  if (!plan.copy) {
    EXPECT_RAX_OK(LinTransformImage(&out.img, &src.img, plan.scale, plan.shift));
  }
  return out;
}

// Pixels from the given values, repeated over the image.
TestImage FromValues(int width, int height, const std::vector<uint8_t>& values, int pad = 3) {
  // The image starts at 0, then takes the values cycling in row-major order, index y*width+x
  // modulo the list size.
  TestImage t = TestImage::Filled(TYP_UINT8, width, height, 1, pad, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      t.Set<uint8_t>(x, y, 0, values[static_cast<size_t>(y * width + x) % values.size()]);
  return t;
}

TEST(AutoContrastImageThresh, MatchesTheScalarPlanBitForBit) {
  struct Case {
    const char* name;
    TestImage src;
    double sb, sw, ms;
    int mode;
  };
  const TestImage noise = TestImage::Random(TYP_UINT8, 13, 7, 1, 5, 11);
  const TestImage band = FromValues(9, 4, {60, 61, 62, 70, 90, 120, 121, 200});
  const TestImage uniform = FromValues(5, 3, {100});
  const TestImage black = FromValues(4, 4, {0});
  const TestImage high = FromValues(2, 2, {10, 255, 255, 255});
  // Two crowded levels, 100 and 110, with single pixels between and just
  // above them: wherever crossed levels are repaired to, some pixel lies
  // inside the one-level range and shows where it went.
  std::vector<uint8_t> crowded(40, 100);
  // The 90 values fill the 10 x 9 ramp exactly once.
  crowded.insert(crowded.end(), 40, 110);
  for (uint8_t v : {101, 102, 103, 104, 105, 106, 107, 108, 109, 111}) crowded.push_back(v);
  const TestImage ramp = FromValues(10, 9, crowded);
  const Case cases[] = {
      {"noise, small shares", noise, 0.05, 0.1, 2.0, 3},
      {"noise, no darkening bound", noise, 0.05, 0.1, 1.0, 3},
      {"noise, strong darkening bound", noise, 0.3, 0.01, 50.0, 1},
      {"band, nothing clipped", band, 0.0, 0.0, 1.0, 3},
      {"band, only black clipped", band, 0.25, 0.0, 1.5, 3},
      {"band, only white clipped", band, 0.0, 0.4, 1.5, 3},
      {"band, max_stretch 0 without black share", band, 0.0, 0.3, 0.0, 3},
      {"noise, crossed levels, mode 1", noise, 0.6, 0.6, 2.0, 1},
      {"noise, crossed levels, mode 2", noise, 0.6, 0.6, 2.0, 2},
      {"noise, crossed levels, mode 3", noise, 0.6, 0.6, 2.0, 3},
      {"ramp, crossed levels, mode 1", ramp, 0.6, 0.6, 2.0, 1},
      {"ramp, crossed levels, mode 2", ramp, 0.6, 0.6, 2.0, 2},
      {"ramp, crossed levels, mode 3", ramp, 0.6, 0.6, 2.0, 3},
      {"uniform, mode 1", uniform, 0.5, 0.5, 1.0, 1},
      {"uniform, mode 2", uniform, 0.5, 0.5, 1.0, 2},
      {"uniform, mode 3", uniform, 0.5, 0.5, 1.0, 3},
      {"black, mode 2 clamps lo to 0", black, 0.5, 0.5, 1.0, 2},
      {"high, mode 1 collapses at 255", high, 1.0, 1.0, 1.0, 1},
      {"high, mode 2", high, 1.0, 1.0, 1.0, 2},
      {"high, mode 3", high, 1.0, 1.0, 1.0, 3},
      {"sound levels, mode 5", noise, 0.05, 0.1, 2.0, 5},
      {"whole shares", band, 1.0, 0.0, 4.0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plan must be valid for every listed case. That includes mode 5, because its levels never
    // cross and the mode is only read on crossing.
    const Plan plan = ReferencePlan(c.src, c.sb, c.sw, c.ms, c.mode);
    ASSERT_EQ(plan.status, NO_ERRORS);
    const TestImage expected = Apply(c.src, plan);

    TestImage dst = TestImage::Like(c.src, 4);
    EXPECT_RAX_OK(AutoContrastImageThresh(&dst.img, &c.src.img, c.sb, c.sw, c.ms, c.mode));
    EXPECT_TRUE(SamePixels(dst, expected));
    EXPECT_TRUE(dst.PaddingUntouched());

    // In place, and on a view whose rows run upwards.
    TestImage in_place = TestImage::CopyOf(c.src.img, 2);
    // The source and destination are the same image here.
    EXPECT_RAX_OK(AutoContrastImageThresh(&in_place.img, &in_place.img, c.sb, c.sw, c.ms, c.mode));
    EXPECT_TRUE(SamePixels(in_place, expected));
    const TestImage flipped_src = TestImage::CopyOf(c.src.img, 1).Flipped();
    TestImage flipped_dst = TestImage::Like(c.src, 6).Flipped();
    EXPECT_RAX_OK(AutoContrastImageThresh(&flipped_dst.img, &flipped_src.img, c.sb, c.sw, c.ms,
                                          c.mode));
    // The flipped result is compared with the same plan applied to the flipped source.
    EXPECT_TRUE(SamePixels(flipped_dst, Apply(flipped_src, plan)));
  }
}

TEST(AutoContrastImageThresh, KnownLevels) {
  // Nothing clipped: black level 0 and white level 256 whatever the image,
  // so the transform is 255/256 x.
  const TestImage noise = TestImage::Random(TYP_UINT8, 10, 6, 1, 2, 5);
  // Each bound gives the same result, because lo is 0 and the bound is never applied.
  for (double ms : {0.5, 1.0, 7.0}) {
    TestImage dst = TestImage::Like(noise), expected = TestImage::Like(noise);
    ASSERT_RAX_OK(AutoContrastImageThresh(&dst.img, &noise.img, 0, 0, ms, 3));
    ASSERT_RAX_OK(LinTransformImage(&expected.img, &noise.img, 255.0 / 256.0, 0.0));
    EXPECT_TRUE(SamePixels(dst, expected));
  }
  // Three pixels at 40 and one at 200, a quarter clipped at black: the
  // black bin is entered with 3 counts for 1 wanted, so lo = 40 + 2/3 (the
  // fraction measured from the bin's far side); nothing clipped at white, so
  // hi = 256; max_stretch 1 keeps the black level where it is.
  const TestImage two = FromValues(4, 1, {40, 40, 40, 200});
  TestImage dst = TestImage::Like(two);
  ASSERT_RAX_OK(AutoContrastImageThresh(&dst.img, &two.img, 0.25, 0, 1.0, 3));
  const double lo = 40.0 + 2.0 / 3.0;
  const double scale = (255.0 - lo) / (256.0 - lo);
  // Expected pixels are m + scale × (x - lo) rounded half up, with m equal to lo since the bound
  // is 1.
  EXPECT_EQ(dst.At<uint8_t>(0, 0), std::floor(lo + scale * (40 - lo) + 0.5));
  EXPECT_EQ(dst.At<uint8_t>(3, 0), std::floor(lo + scale * (200 - lo) + 0.5));
}

TEST(AutoContrastImageThresh, UnboundedDarkeningLeavesTheImage) {
  const TestImage noise = TestImage::Random(TYP_UINT8, 9, 9, 1, 3, 8);
  TestImage dst = TestImage::Like(noise, 2);
  // A zero bound with a positive black level yields a copy of the source.
  ASSERT_RAX_OK(AutoContrastImageThresh(&dst.img, &noise.img, 0.2, 0.1, 0.0, 3));
  EXPECT_TRUE(SamePixels(dst, noise));
  // A subnormal bound must also leave the image unchanged.
  ASSERT_RAX_OK(AutoContrastImageThresh(&dst.img, &noise.img, 0.2, 0.1, 1e-320, 3));
  EXPECT_TRUE(SamePixels(dst, noise));
  TestImage in_place = TestImage::CopyOf(noise.img);
  ASSERT_RAX_OK(AutoContrastImageThresh(&in_place.img, &in_place.img, 0.2, 0.1, 0.0, 3));
  EXPECT_TRUE(SamePixels(in_place, noise));
}

TEST(AutoContrastImageThresh, RefusesBeforeTouchingPixels) {
  const TestImage src = TestImage::Random(TYP_UINT8, 6, 5, 1, 2, 3);
  const TestImage rgb = TestImage::Random(TYP_UINT8, 6, 5, 3, 2, 3);
  const TestImage wide = TestImage::Random(TYP_UINT16, 6, 5, 1, 2, 3);
  const TestImage larger = TestImage::Random(TYP_UINT8, 7, 5, 1, 2, 3);
  const TestImage noise = TestImage::Random(TYP_UINT8, 13, 7, 1, 5, 11);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A copy of the descriptor with the pixel pointer removed.
  RaxImg no_pixels = src.img;
  no_pixels.pScan0 = nullptr;

  struct Case {
    const char* name;
    const RaxImg* src;
    const TestImage* dst_like;  // null: no destination
    double sb, sw, ms;
    int mode;
    RaxErr expected;
  };
  const Case cases[] = {
      {"null source", nullptr, &src, 0.1, 0.1, 1, 3, BAD_ARGS},
      {"null destination", &src.img, nullptr, 0.1, 0.1, 1, 3, BAD_ARGS},
      {"source without pixels", &no_pixels, &src, 0.1, 0.1, 1, 3, BAD_ARGS},
      {"negative black share", &src.img, &src, -0.1, 0.1, 1, 3, BAD_ARGS},
      {"black share above 1", &src.img, &src, 1.1, 0.1, 1, 3, BAD_ARGS},
      {"white share above 1", &src.img, &src, 0.1, 1.5, 1, 3, BAD_ARGS},
      {"NaN share", &src.img, &src, nan, 0.1, 1, 3, BAD_ARGS},
      {"negative max_stretch", &src.img, &src, 0.1, 0.1, -1, 3, BAD_ARGS},
      {"NaN max_stretch", &src.img, &src, 0.1, 0.1, nan, 3, BAD_ARGS},
      {"different sizes", &src.img, &larger, 0.1, 0.1, 1, 3, BAD_ARGS},
      {"three channels", &rgb.img, &rgb, 0.1, 0.1, 1, 3, NOT_IMPLEMENTED},
      {"16 bits", &wide.img, &wide, 0.1, 0.1, 1, 3, NOT_IMPLEMENTED},
      {"crossed levels, mode 5", &noise.img, &noise, 0.6, 0.6, 1, 5, INTERNAL_ERROR},
      {"crossed levels, mode 0", &noise.img, &noise, 0.6, 0.6, 1, 0, INTERNAL_ERROR},
  };
  // Each refused call must return its status without writing a destination pixel or its padding.
  // The crossed-level cases fail only at the repair step, after the histogram has been read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage dst;
    TestImage before;
    if (c.dst_like) {
      // The destination is prepared and snapshotted so that any write shows.
      dst = TestImage::Like(*c.dst_like, 3, 99);
      before = TestImage::CopyOf(dst.img);
    }
    // A null destination is passed when the case has no dst_like.
    EXPECT_THAT(AutoContrastImageThresh(c.dst_like ? &dst.img : nullptr, c.src, c.sb, c.sw, c.ms,
                                        c.mode),
                IsStatus(c.expected));
    if (c.dst_like) {
      EXPECT_TRUE(SamePixels(dst, before));
      EXPECT_TRUE(dst.PaddingUntouched());
    }
  }
}

}  // namespace
