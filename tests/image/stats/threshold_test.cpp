/*
 * Tests ThresholdImage, which turns a single-channel source into a UINT8 image of 0 and 255 using
 * a threshold passed by pointer in the source's own type. It also tests the row kernels behind
 * ThresholdImage, Otsu threshold selection from a one-row UINT32 histogram, and AutoThresholdImage
 * on two-level images. Results are checked against a rule computed here: a value at or above the
 * threshold gives 255, a value below gives 0, and invert swaps the two. Padded images and
 * prefilled destinations expose any write outside the pixels or on a failing call. The kernel test
 * compares the fast and vector steps byte for byte against the scalar row function, on buffers
 * sized exactly to the row.
 */
#include "image/stats/threshold.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "image/stats/detail/threshold_rows.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// A one-row image of the given values (padded row, so the stride is not the
// width) and the thresholded result as bytes.
template <class T>
std::vector<int> Threshold(int type, const std::vector<T>& values, T t, bool invert) {
  const int n = static_cast<int>(values.size());
  // The source is padded by 5, and the destination by 3 with a 77 fill. This makes a stride
  // different from the width visible, along with any write into padding. t is passed by address
  // and read as the source type.
  TestImage src = TestImage::Filled(type, n, 1, 1, 5, 0);
  for (int x = 0; x < n; ++x) src.Set<T>(x, 0, 0, values[x]);
  TestImage dst = TestImage::Filled(TYP_UINT8, n, 1, 1, 3, 77);
  EXPECT_RAX_OK(ThresholdImage(&dst.img, &src.img, &t, invert));
  EXPECT_TRUE(dst.PaddingUntouched());
  std::vector<int> out;
  for (int x = 0; x < n; ++x) out.push_back(dst.At<uint8_t>(x, 0));
  return out;
}

using V = std::vector<int>;

TEST(ThresholdImage, ComparesInTheSourceType) {
  // With t = 0, every byte is at or above the threshold, so all become 255; inverting gives all 0.
  EXPECT_EQ(Threshold<uint8_t>(TYP_UINT8, {0, 1, 254, 255}, 0, false), V({255, 255, 255, 255}));
  EXPECT_EQ(Threshold<uint8_t>(TYP_UINT8, {0, 1, 254, 255}, 0, true), V({0, 0, 0, 0}));
  // With t = 255, only 255 itself reaches the threshold.
  EXPECT_EQ(Threshold<uint8_t>(TYP_UINT8, {0, 254, 255}, 255, false), V({0, 0, 255}));
  // Signed, not unsigned: -1 as a byte would be 255.
  EXPECT_EQ(Threshold<int8_t>(TYP_INT8, {0, 127, -1, -2, -128}, -1, false),
            V({255, 255, 255, 0, 0}));
  // A value equal to the threshold counts as at or above it, so 40000 gives 255.
  EXPECT_EQ(Threshold<uint16_t>(TYP_UINT16, {39999, 40000, 65535}, 40000, false),
            V({0, 255, 255}));
  // Values past 32 bits: -4294967297 is one below the threshold, so it gives 0.
  EXPECT_EQ(Threshold<int64_t>(TYP_INT64, {-4294967297LL, -4294967296LL, 0}, -4294967296LL,
                               false),
            V({0, 255, 255}));
  EXPECT_EQ(Threshold<uint64_t>(TYP_UINT64, {UINT64_MAX - 1, UINT64_MAX}, UINT64_MAX, false),
            V({0, 255}));
  // Inverted: the negative values lie below 0 and give 255.
  EXPECT_EQ(Threshold<int32_t>(TYP_INT32, {INT32_MIN, -1, 0}, 0, true), V({255, 255, 0}));
}

TEST(ThresholdImage, RealNaNIsNeverBelow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN pixel is not below 0.5, so it gives 255 plain and 0 inverted.
  EXPECT_EQ(Threshold<float>(TYP_REAL32, {0.4999f, 0.5f, nan}, 0.5f, false), V({0, 255, 255}));
  EXPECT_EQ(Threshold<float>(TYP_REAL32, {0.4999f, 0.5f, nan}, 0.5f, true), V({255, 0, 0}));
  // A NaN threshold leaves no value below it: all 255 plain, all 0 inverted.
  EXPECT_EQ(Threshold<float>(TYP_REAL32, {-1e30f, 0.f, 1e30f}, nan, false), V({255, 255, 255}));
  EXPECT_EQ(Threshold<double>(TYP_REAL64, {-1, 0, 1}, std::nan(""), true), V({0, 0, 0}));
}

TEST(ThresholdImage, Errors) {
  TestImage src = TestImage::Random(TYP_UINT8, 4, 3, 1);
  TestImage dst = TestImage::Random(TYP_UINT8, 4, 3, 1);
  TestImage src3 = TestImage::Random(TYP_UINT8, 4, 3, 3);
  TestImage dst3 = TestImage::Random(TYP_UINT8, 4, 3, 3);
  TestImage dstI8 = TestImage::Random(TYP_INT8, 4, 3, 1);
  TestImage wide = TestImage::Random(TYP_UINT8, 5, 3, 1);
  TestImage half = TestImage::Random(TYP_REAL16, 4, 3, 1);
  TestImage bits = TestImage::Random(TYP_UINT1, 4, 3, 1);
  // A 64-bit zero is wide enough to be read as the threshold for any source type.
  const uint64_t t = 0;
  // Copies of the descriptors, so they point at the same pixels, with the width set to 0.
  RaxImg emptyDst = dst.img, emptySrc = src.img;
  emptyDst.width = emptySrc.width = 0;
  const struct {
    const char* name;
    RaxImg* dst;
    const RaxImg* src;
    const void* t;
    RaxErr want;
  } kCases[] = {
      {"null source", &dst.img, nullptr, &t, BAD_ARGS},
      {"null destination", nullptr, &src.img, &t, BAD_ARGS},
      {"null threshold", &dst.img, &src.img, nullptr, BAD_ARGS},
      {"three-channel destination", &dst3.img, &src.img, &t, BAD_ARGS},
      {"three-channel source", &dst.img, &src3.img, &t, BAD_ARGS},
      {"sizes differ", &dst.img, &wide.img, &t, BAD_ARGS},
      {"width 0", &emptyDst, &emptySrc, &t, BAD_ARGS},
      {"INT8 destination", &dstI8.img, &src.img, &t, NOT_IMPLEMENTED},
      {"REAL16 source", &dst.img, &half.img, &t, NOT_IMPLEMENTED},
      {"UINT1 source", &dst.img, &bits.img, &t, NOT_IMPLEMENTED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Snapshot before each call. Only dst is compared, since it is the buffer most cases would
    // write to.
    const TestImage before = TestImage::CopyOf(dst.img);
    EXPECT_THAT(ThresholdImage(c.dst, c.src, c.t, false), IsStatus(c.want));
    EXPECT_TRUE(zv_test::SamePixels(before, dst));
  }
}

TEST(ThresholdImage, StridesAndInPlace) {
  TestImage src = TestImage::Random(TYP_UINT8, 13, 7, 1, 9, 3);
  TestImage ref = TestImage::Like(src);
  const uint8_t t = 100;
  // The reference uses the plain rule: a value at or above 100 gives 255.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) ref.Set<uint8_t>(x, y, 0, src.At<uint8_t>(x, y) >= t ? 255 : 0);
  // The flipped source is thresholded into an unpadded output, and flipping that output back must
  // match ref.
  TestImage flipped = src.Flipped();
  TestImage out = TestImage::Filled(TYP_UINT8, 13, 7, 1, 0, 0);
  EXPECT_RAX_OK(ThresholdImage(&out.img, &flipped.img, &t, false));
  EXPECT_TRUE(zv_test::SamePixels(out.Flipped(), ref));
  // In place: source and destination are the same image, and its padding must survive.
  EXPECT_RAX_OK(ThresholdImage(&src.img, &src.img, &t, false));
  EXPECT_TRUE(zv_test::SamePixels(src, ref));
  EXPECT_TRUE(src.PaddingUntouched());
}

// Each vector step against the scalar rule, on exactly sized buffers (so an
// overread or overwrite past the row shows), for widths around the vector
// edges, thresholds at both ends and in the middle, and both polarities.
TEST(ThresholdImage, VectorStepsMatchScalarRule) {
  namespace cd = rax::convert::detail;
  // A fixed seed makes a failing width repeat.
  std::mt19937 rng(3);
  // Widths 1 to 140 cross several multiples of 16 and 32, so every tail length occurs.
  for (int n = 1; n <= 140; ++n) {
    std::vector<uint8_t> src(n);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    for (int t : {0, 1, 127, 128, 255}) {
      for (bool invert : {false, true}) {
        std::vector<uint8_t> want(n);
        // Scalar reference over columns 0 to n. The last two arguments are the outputs for below
        // and for at-or-above the threshold, and they are swapped when inverting.
        cd::ThresholdRowU8(src.data(), want.data(), 0, n, static_cast<uint8_t>(t),
                           invert ? 255 : 0, invert ? 0 : 255);
        // The 77 fill shows any byte the fast path leaves unwritten.
        std::vector<uint8_t> got(n, 77);
        cd::ThresholdRowU8Fast(src.data(), got.data(), n, static_cast<uint8_t>(t), invert);
        EXPECT_EQ(got, want) << "n " << n << " t " << t << " invert " << invert;
#if ZV_THRESHOLD_HAVE_SSE2
        using Step = int64_t (*)(const uint8_t*, uint8_t*, int64_t, uint8_t, bool);
        std::vector<Step> steps{cd::ThresholdRowU8Sse2};
        // AVX2 joins only when the processor reports it.
        if (cd::ThresholdAvx2Available()) steps.push_back(cd::ThresholdRowU8Avx2);
        for (Step step : steps) {
          std::vector<uint8_t> part(n, 77);
          const int64_t done = step(src.data(), part.data(), n, static_cast<uint8_t>(t), invert);
          // Both steps stop at whole blocks of 16. For n = 37 that is 32, and the scalar function
          // finishes from there.
          EXPECT_EQ(done, n / 16 * 16) << "n " << n;
          cd::ThresholdRowU8(src.data(), part.data(), done, n, static_cast<uint8_t>(t),
                             invert ? 255 : 0, invert ? 0 : 255);
          EXPECT_EQ(part, want) << "n " << n << " t " << t << " invert " << invert;
        }
#endif
      }
    }
  }
}

// A solid image is thresholded as one run through its rows; a padded one
// row by row, leaving the padding alone.
TEST(ThresholdImage, SolidAndPaddedPagesAgree) {
  for (int pad : {0, 7}) {
    TestImage src = TestImage::Random(TYP_UINT8, 67, 45, 1, pad, 21);
    // The destination is padded like the source and prefilled with 77 for the padding check.
    TestImage dst = TestImage::Filled(TYP_UINT8, 67, 45, 1, pad, 77);
    const uint8_t t = 90;
    EXPECT_RAX_OK(ThresholdImage(&dst.img, &src.img, &t, true));
    // Inverted: values below 90 become 255.
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 67; ++x)
        ASSERT_EQ(dst.At<uint8_t>(x, y), src.At<uint8_t>(x, y) < t ? 255 : 0) << x << "," << y;
    EXPECT_TRUE(dst.PaddingUntouched());
  }
}

// A 256-bin histogram image over a caller's array.
struct Histogram {
  // Owns the bins. img describes them as a one-row UINT32 image of bins.size() columns and points
  // into bins' storage, so bins must not be resized afterwards.
  std::vector<uint32_t> bins;
  RaxImg img{};
  explicit Histogram(std::vector<uint32_t> b) : bins(std::move(b)) {
    WrapLineBufferWithRaxImage(&img, bins.data(), static_cast<int>(bins.size()), 1, TYP_UINT32);
  }
};

TEST(ComputeOtsuThreshold, WorkedHistograms) {
  OtsuThresholdResult r{};
  // With no counts, the range 0..255 gives 128 and the range 0..100 gives 100.
  Histogram empty(std::vector<uint32_t>(256, 0));
  EXPECT_RAX_OK(ComputeOtsuThreshold(&r, &empty.img, 0, 255));
  EXPECT_EQ(r.threshold, 128);
  EXPECT_RAX_OK(ComputeOtsuThreshold(&r, &empty.img, 0, 100));
  EXPECT_EQ(r.threshold, 100);
  // Both candidates reach the same value: the first wins.
  Histogram three({1, 0, 1});
  EXPECT_RAX_OK(ComputeOtsuThreshold(&r, &three.img, 0, 2));
  EXPECT_EQ(r.threshold, 1);
  // betweenVariance is positive even in the tie.
  EXPECT_GT(r.betweenVariance, 0);
}

TEST(ComputeOtsuThreshold, Errors) {
  // Every field starts at -1, and threshold must still be -1 after each failing case.
  OtsuThresholdResult r{-1, -1, -1};
  Histogram h(std::vector<uint32_t>(16, 1));
  std::vector<int32_t> ints(16, 1);
  RaxImg signedHist{};
  WrapLineBufferWithRaxImage(&signedHist, ints.data(), 16, 1, TYP_INT32);
  // The same 16 bins viewed as 8 columns by 2 rows, with 32 bytes (8 UINT32) per row.
  RaxImg twoRows = h.img;
  twoRows.width = 8;
  twoRows.height = 2;
  twoRows.stride = 32;
  // lo must be at least 0 and below hi, and hi must be below the histogram width.
  const struct {
    const char* name;
    OtsuThresholdResult* r;
    const RaxImg* hist;
    int lo, hi;
    RaxErr want;
  } kCases[] = {
      {"null result", nullptr, &h.img, 0, 15, BAD_ARGS},
      {"null histogram", &r, nullptr, 0, 15, BAD_ARGS},
      {"two rows", &r, &twoRows, 0, 7, BAD_ARGS},
      {"lo = hi", &r, &h.img, 3, 3, BAD_ARGS},
      {"hi < lo", &r, &h.img, 5, 3, BAD_ARGS},
      {"lo < 0", &r, &h.img, -1, 3, BAD_ARGS},
      {"hi = width", &r, &h.img, 0, 16, BAD_ARGS},
      {"INT32 histogram", &r, &signedHist, 0, 15, NOT_IMPLEMENTED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ComputeOtsuThreshold(c.r, c.hist, c.lo, c.hi), IsStatus(c.want));
    EXPECT_EQ(r.threshold, -1);  // untouched
  }
}

TEST(AutoThresholdImage, TwoLevelImages) {
  // Fifty of each level: threshold 101. One of each: 104, which the
  // result shows through a pixel of 102 (white at 101, black at 104).
  TestImage src = TestImage::Filled(TYP_UINT8, 10, 10, 1, 2, 0);
  // Pixels 50 to 99 (rows 5 to 9) become 200; the rest stay 0.
  for (int i = 50; i < 100; ++i) src.Set<uint8_t>(i % 10, i / 10, 0, 200);
  // Padding of 1 and a 9 fill, so every pixel must be overwritten.
  TestImage dst = TestImage::Filled(TYP_UINT8, 10, 10, 1, 1, 9);
  EXPECT_RAX_OK(AutoThresholdImage(&dst.img, &src.img, false));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(dst.At<uint8_t>(i % 10, i / 10), i < 50 ? 0 : 255);
  EXPECT_RAX_OK(AutoThresholdImage(&dst.img, &src.img, true));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(dst.At<uint8_t>(i % 10, i / 10), i < 50 ? 255 : 0);

  // One pixel at 0 and one at 200 give threshold 104, not the 101 of the half-and-half image.
  uint32_t bins[256] = {};
  bins[0] = bins[200] = 1;
  Histogram one(std::vector<uint32_t>(bins, bins + 256));
  OtsuThresholdResult r{};
  EXPECT_RAX_OK(ComputeOtsuThreshold(&r, &one.img, 0, 255));
  EXPECT_EQ(r.threshold, 104);
}

TEST(AutoThresholdImage, Errors) {
  TestImage u8 = TestImage::Random(TYP_UINT8, 4, 4, 1);
  TestImage i8 = TestImage::Random(TYP_INT8, 4, 4, 1);
  TestImage rgb = TestImage::Random(TYP_UINT8, 4, 4, 3);
  // INT8 is rejected as either source or destination; a three-channel destination and a null one
  // are bad arguments.
  EXPECT_THAT(AutoThresholdImage(&u8.img, &i8.img, false), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(AutoThresholdImage(&i8.img, &u8.img, false), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(AutoThresholdImage(&rgb.img, &u8.img, false), IsStatus(BAD_ARGS));
  EXPECT_THAT(AutoThresholdImage(nullptr, &u8.img, false), IsStatus(BAD_ARGS));
}

}  // namespace
