/*
 * Checks the histogram, auto-contrast, gamma and value-bound routines against results worked out
 * here pixel by pixel through TestImage accessors. Histogram outputs are caller arrays, either
 * wrapped as one-row UINT32 images or passed as plain int32 arrays. They are prefilled with a
 * marker value, so a bin left unwritten, or written on a failing call, shows up. Auto-contrast
 * results are read back through Stretch, which turns a destination into a map from input level to
 * output value. Each error table makes one call per case and then checks that the outputs still
 * hold their prefilled values.
 */
#include "image/stats/statistics.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// Builds a w×h single-channel UINT8 image with pad-sized row padding whose pixels, in row-major
// order, cycle through values. For example, Levels(10, 10, {10, 20}) gives 50 pixels of each
// level, alternating along every row. values must not be empty, since its size is the modulus.
TestImage Levels(int w, int h, const std::vector<uint8_t>& values, int pad = 3) {
  TestImage img = TestImage::Filled(TYP_UINT8, w, h, 1, pad, 0);
  for (int i = 0; i < w * h; ++i) img.Set<uint8_t>(i % w, i / w, 0, values[i % values.size()]);
  return img;
}

TEST(ComputeHistogramImage, WindowAndFullRange) {
  // The flipped copy gives the histogram a source laid out differently from a plain one. The
  // expected counts are read from the same image through At, so they agree whatever the layout.
  TestImage src = TestImage::Random(TYP_UINT8, 23, 9, 1, 5, 11).Flipped();
  // Every bin starts at 7, so any bin the call does not clear would differ from the all-zero
  // expectation.
  std::vector<uint32_t> bins(256, 7);
  RaxImg hist{};
  WrapLineBufferWithRaxImage(&hist, bins.data(), 256, 1, TYP_UINT32);
  // The window {0, 255} spans every byte value, so bin i counts the pixels of value i.
  const uint8_t full[2] = {0, 255};
  EXPECT_RAX_OK(ComputeHistogramImage(&hist, full, &src.img));
  std::vector<uint32_t> want(256, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 23; ++x) ++want[src.At<uint8_t>(x, y)];
  EXPECT_EQ(bins, want);

  TestImage three = Levels(3, 1, {5, 15, 200});
  const uint8_t window[2] = {10, 20};
  // With the window {10, 20}, 15 lands in bin 15 - 10 = 5. The 5, below the window, is counted in
  // bin 0, and the 200, above it, in bin 10, the window's top. Every other bin comes back zero,
  // including the counts left by the first call and the bins past 10.
  EXPECT_RAX_OK(ComputeHistogramImage(&hist, window, &three.img));
  std::vector<uint32_t> want2(256, 0);
  want2[0] = want2[5] = want2[10] = 1;
  EXPECT_EQ(bins, want2);
}

// Images past the small-image path, below and above the size where pairs of
// bytes are counted: solid (one run through the rows) and with padded rows
// whose widths leave tails off the 8-byte step; random bytes and a single
// value (every byte lands in one bin).
TEST(ComputeHistogramImage, PagesCountEveryByteOnce) {
  // One image shape per case. uniform picks a solid image of 255, with all counts in bin 255,
  // instead of random bytes; pad is the row padding.
  struct Case {
    int w, h, pad;
    bool uniform;
  };
  const Case kCases[] = {{128, 64, 0, false},    {77, 61, 0, false},    {77, 61, 5, false},
                         {1003, 9, 3, true},     {64, 64, 0, true},     {1024, 1024, 0, false},
                         {1027, 1021, 5, false}, {1029, 1023, 0, true}, {1031, 1020, 2, true}};
  const uint8_t full[2] = {0, 255};
  for (const auto& c : kCases) {
    TestImage src = c.uniform ? TestImage::Filled(TYP_UINT8, c.w, c.h, 1, c.pad, 255)
                              : TestImage::Random(TYP_UINT8, c.w, c.h, 1, c.pad, 17);
    std::vector<uint32_t> want(256, 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) ++want[src.At<uint8_t>(x, y)];
    // Fresh bins for each case, again prefilled with 7 so that stale bins show.
    std::vector<uint32_t> bins(256, 7);
    RaxImg hist{};
    WrapLineBufferWithRaxImage(&hist, bins.data(), 256, 1, TYP_UINT32);
    EXPECT_RAX_OK(ComputeHistogramImage(&hist, full, &src.img));
    EXPECT_EQ(bins, want) << c.w << "x" << c.h << " pad " << c.pad;
  }
}

TEST(ComputeHistogramImage, Errors) {
  // All four histogram images wrap this one array of 3s, so a write through any of them on a
  // failing call breaks the check made after each case.
  std::vector<uint32_t> bins(256, 3);
  RaxImg hist{}, narrow{}, twoRows{}, u8hist{};
  WrapLineBufferWithRaxImage(&hist, bins.data(), 256, 1, TYP_UINT32);
  // Ten bins are fewer than the 256 that the window {0, 255} needs.
  WrapLineBufferWithRaxImage(&narrow, bins.data(), 10, 1, TYP_UINT32);
  // The same 256 elements viewed as 128 columns by 2 rows, with a 512-byte stride (128 UINT32 per
  // row). The histogram must be a single row.
  WrapAlignedBufferWithRaxImage(&twoRows, bins.data(), 128, 2, 1, TYP_UINT32, 512);
  WrapLineBufferWithRaxImage(&u8hist, bins.data(), 256, 1, TYP_UINT8);
  TestImage src = TestImage::Random(TYP_UINT8, 4, 4, 1);
  TestImage rgb = TestImage::Random(TYP_UINT8, 4, 4, 3);
  TestImage i8 = TestImage::Random(TYP_INT8, 4, 4, 1);
  // The windows {9, 9} and {9, 3} show that lo must lie strictly below hi.
  const uint8_t full[2] = {0, 255}, same[2] = {9, 9}, reversed[2] = {9, 3};
  const struct {
    const char* name;
    RaxImg* hist;
    const uint8_t* window;
    const RaxImg* src;
    RaxErr want;
  } kCases[] = {
      {"lo = hi", &hist, same, &src.img, BAD_ARGS},
      {"lo > hi", &hist, reversed, &src.img, BAD_ARGS},
      {"two rows", &twoRows, full, &src.img, BAD_ARGS},
      {"three-channel source", &hist, full, &rgb.img, BAD_ARGS},
      {"fewer bins than the window", &narrow, full, &src.img, BAD_ARGS},
      {"UINT8 histogram", &u8hist, full, &src.img, NOT_IMPLEMENTED},
      {"INT8 source", &hist, full, &i8.img, NOT_IMPLEMENTED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ComputeHistogramImage(c.hist, c.window, c.src), IsStatus(c.want));
    EXPECT_EQ(bins, std::vector<uint32_t>(256, 3));
  }
}

TEST(ComputeHistogram, CountsAndErrors) {
  TestImage src = Levels(2, 2, {0, 0, 7, 255});
  std::vector<int32_t> bins(256, -5);
  // The int32 array form overwrites all 256 bins, which start at -5, and counts each pixel in the
  // bin of its value.
  EXPECT_RAX_OK(ComputeHistogram(bins.data(), 256, &src.img));
  std::vector<int32_t> want(256, 0);
  want[0] = 2, want[7] = 1, want[255] = 1;
  EXPECT_EQ(bins, want);
  // A short array is never written past its end.
  std::vector<int32_t> few(9, -5);
  // With only 8 bins, the two 0s go to bin 0 and the 7 to bin 7. The 255 is not counted anywhere,
  // and the ninth element keeps its -5. Values at or past the bin count are dropped, unlike the
  // clamping of the windowed form.
  EXPECT_RAX_OK(ComputeHistogram(few.data(), 8, &src.img));
  EXPECT_EQ(few, std::vector<int32_t>({2, 0, 0, 0, 0, 0, 0, 1, -5}));
  EXPECT_THAT(ComputeHistogram(bins.data(), 0, &src.img), IsStatus(BAD_ARGS));
  TestImage u16 = TestImage::Random(TYP_UINT16, 2, 2, 1);
  EXPECT_THAT(ComputeHistogram(bins.data(), 256, &u16.img), IsStatus(NOT_IMPLEMENTED));
}

// Runs AutoContrastImage on a copy and returns the value each input level
// became (-1 for levels absent from the image).
std::vector<int> Stretch(const TestImage& src, double fb, double fw, double gmax, double pl,
                         RaxErr want = NO_ERRORS) {
  // The destination is padded by 2 and prefilled with 99, so a failing call leaves 99, which the
  // error cases read back. If one level maps to several outputs, the last pixel read wins.
  TestImage dst = TestImage::Filled(TYP_UINT8, src.width(), src.height(), 1, 2, 99);
  EXPECT_THAT(AutoContrastImage(&dst.img, &src.img, fb, fw, gmax, pl), IsStatus(want));
  std::vector<int> map(256, -1);
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) map[src.At<uint8_t>(x, y)] = dst.At<uint8_t>(x, y);
  return map;
}

TEST(AutoContrastImage, WorkedStretches) {
  const TestImage img = Levels(10, 10, {10, 20});
  // A gmax of -1 leaves the gain unlimited, so the two levels spread close to the ends of the byte
  // range.
  auto m = Stretch(img, 0, 0, -1, -1);
  EXPECT_EQ(m[10], 11);
  EXPECT_EQ(m[20], 244);
  // With gmax 2, the input span of 10 grows only to 20 (138 - 118). A pl of 0.5 centres that span
  // in the range: (118 + 138) / 2 = 128.
  m = Stretch(img, 0, 0, 2, 0.5);
  EXPECT_EQ(m[10], 118);
  EXPECT_EQ(m[20], 138);
  // A single-level image has no span to stretch and maps to 128.
  m = Stretch(Levels(4, 4, {50}), 0, 0, -1, -1);
  EXPECT_EQ(m[50], 128);
  // Collapsed ranges binarise.
  m = Stretch(img, 0.5, 0.5, -1, -1);
  EXPECT_EQ(m[10], 0);
  EXPECT_EQ(m[20], 255);
  // Putting every pixel in the black share gives 0 everywhere; putting every pixel in the white
  // share (fw 1) gives 255 everywhere.
  m = Stretch(img, 1, 0, -1, -1);
  EXPECT_EQ(m[10], 0);
  EXPECT_EQ(m[20], 0);
  m = Stretch(img, 0, 1, -1, -1);
  EXPECT_EQ(m[10], 255);
  EXPECT_EQ(m[20], 255);
}

TEST(AutoContrastImage, CollapsedAtTheTopZeroesInsteadOfWrapping) {
  // Black point two thirds into level 255 and the white share meets it: the
  // threshold would be 256, so every pixel is below it.
  TestImage img = Levels(4, 1, {100, 255, 255, 255});
  // The 99 fill proves that every one of the four pixels is written with 0.
  TestImage dst = TestImage::Filled(TYP_UINT8, 4, 1, 1, 0, 99);
  EXPECT_RAX_OK(AutoContrastImage(&dst.img, &img.img, 0.75, 0.25, -1, -1));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.At<uint8_t>(x, 0), 0) << x;
}

TEST(AutoContrastImage, ParameterAndImageErrors) {
  const TestImage img = Levels(10, 10, {10, 20});
  const double nan = std::nan("");
  // The saturation fractions must be non-negative and not NaN, and 0.6 + 0.6 asks for more than
  // the whole image. With a gain limit set, a pl above 1 or NaN is rejected.
  const struct { const char* name; double fb, fw, gmax, pl; RaxErr want; } kCases[] = {
      {"too much saturation", 0.6, 0.6, -1, 0, BAD_ARGS},
      {"negative black", -0.1, 0, -1, 0, BAD_ARGS},
      {"NaN white", 0, nan, -1, 0, BAD_ARGS},
      {"placement above 1", 0, 0, 2, 1.5, BAD_ARGS},
      {"NaN placement", 0, 0, 2, nan, BAD_ARGS},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Stretch returns the level map, and a 99 in it means the destination was not written.
    auto m = Stretch(img, c.fb, c.fw, c.gmax, c.pl, c.want);
    EXPECT_EQ(m[10], 99);  // untouched
  }
  // Without a gain limit the placement is ignored.
  EXPECT_EQ(Stretch(img, 0, 0, -1, 1.5)[10], 11);

  std::vector<int32_t> zeros(256, 0);
  TestImage dst = TestImage::Like(img);
  // A histogram whose bins are all zero, with no output histogram requested, is rejected.
  EXPECT_THAT(AutoContrastImageByHistogram(&dst.img, &img.img, nullptr, zeros.data(), 0, 0, -1, 0),
              IsStatus(BAD_ARGS));
  TestImage shorter = TestImage::Random(TYP_UINT8, 10, 9, 1);
  // The destination is one row shorter than the source.
  EXPECT_THAT(AutoContrastImage(&shorter.img, &img.img, 0, 0, -1, 0), IsStatus(BAD_ARGS));
  // u16b is a same-shaped UINT16 destination for u16.
  TestImage u16 = TestImage::Random(TYP_UINT16, 3, 3, 1), u16b = TestImage::Like(u16);
  EXPECT_THAT(AutoContrastImage(&u16b.img, &u16.img, 0, 0, -1, 0), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(AutoContrastImageByHistogram(&u16b.img, &u16.img, nullptr, zeros.data(), 0, 0, -1, 0),
              IsStatus(NOT_IMPLEMENTED));
  // A copy of the descriptor with no pixel pointer.
  RaxImg noPixels = img.img;
  noPixels.pScan0 = nullptr;
  EXPECT_THAT(AutoContrastImage(&dst.img, &noPixels, 0, 0, -1, 0), IsStatus(BAD_ARGS));
}

TEST(AutoContrastImage, InPlaceAndOutputHistogram) {
  TestImage src = TestImage::Random(TYP_UINT8, 17, 5, 1, 4, 21);
  TestImage sep = TestImage::Like(src);
  int32_t hist[256], outHist[256];
  // The histogram and the separate-destination result are taken first, because the in-place call
  // next overwrites src.
  ASSERT_EQ(ComputeHistogram(hist, 256, &src.img), NO_ERRORS);
  EXPECT_RAX_OK(AutoContrastImageByHistogram(&sep.img, &src.img, outHist, hist, 0.05, 0.1, -1, 0));
  EXPECT_RAX_OK(AutoContrastImage(&src.img, &src.img, 0.05, 0.1, -1, 0));
  // A precomputed histogram with a separate destination and the plain in-place call must give
  // identical pixels.
  EXPECT_TRUE(zv_test::SamePixels(src, sep));
  int32_t resultHist[256];
  ASSERT_EQ(ComputeHistogram(resultHist, 256, &sep.img), NO_ERRORS);
  // outHist must hold the histogram of the stretched image.
  EXPECT_TRUE(std::equal(outHist, outHist + 256, resultHist));
}

TEST(GammaCorrectImage, TableValues) {
  // The expected tables match round(256 × (v / 256)^g). For g = 2, 192 gives 144 and 255 gives
  // 254.0, so 254. For g = 0.5, 128 gives 181.02, so 181, and 192 gives 221.7, so 222.
  const std::vector<uint8_t> in = {0, 1, 16, 64, 128, 192, 255};
  const struct { double g; std::vector<int> want; } kCases[] = {
      {1, {0, 1, 16, 64, 128, 192, 255}},
      {2, {0, 0, 1, 16, 64, 144, 254}},
      {0.5, {0, 16, 64, 128, 181, 222, 255}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.g);
    // Three channels with one padding element. Only row 1 carries the test values, and every
    // channel gets the same value, so all channels must map alike.
    TestImage src = TestImage::Filled(TYP_UINT8, 7, 2, 3, 1, 0);
    for (int x = 0; x < 7; ++x)
      for (int ch = 0; ch < 3; ++ch) src.Set<uint8_t>(x, 1, ch, in[x]);
    TestImage dst = TestImage::Like(src);
    EXPECT_RAX_OK(GammaCorrectImage(&dst.img, &src.img, c.g));
    for (int x = 0; x < 7; ++x)
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(dst.At<uint8_t>(x, 1, ch), c.want[x]);
  }
  TestImage img = TestImage::Random(TYP_UINT8, 3, 3, 1);
  // Gamma must be positive and not NaN.
  EXPECT_THAT(GammaCorrectImage(&img.img, &img.img, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(GammaCorrectImage(&img.img, &img.img, -1), IsStatus(BAD_ARGS));
  EXPECT_THAT(GammaCorrectImage(&img.img, &img.img, std::nan("")), IsStatus(BAD_ARGS));
  TestImage u16 = TestImage::Random(TYP_UINT16, 3, 3, 1);
  EXPECT_THAT(GammaCorrectImage(&u16.img, &u16.img, 2), IsStatus(NOT_IMPLEMENTED));
}

// Writes values row-major into a w-column single-channel image of the given type (one row when w
// is 0) and checks the bounds on it and on its flipped copy. The bytes are compared with memcmp so
// that an expected NaN matches a NaN result, which == would reject. The unary + prints 8-bit types
// as numbers.
template <class T>
void ExpectBounds(int type, const std::vector<T>& values, T lo, T hi, int w = 0) {
  const int n = static_cast<int>(values.size());
  if (w == 0) w = n;
  // The image has n / w rows, so n must be a multiple of w.
  TestImage img = TestImage::Filled(type, w, n / w, 1, 3, 0);
  for (int i = 0; i < n; ++i) img.Set<T>(i % w, i / w, 0, values[i]);
  for (const TestImage& view : {img, img.Flipped()}) {
    T mn{}, mx{};
    EXPECT_RAX_OK(GetImageValueBounds(&mn, &mx, &view.img));
    EXPECT_EQ(std::memcmp(&mn, &lo, sizeof(T)), 0) << +mn << " vs " << +lo;
    EXPECT_EQ(std::memcmp(&mx, &hi, sizeof(T)), 0) << +mx << " vs " << +hi;
  }
}

TEST(GetImageValueBounds, TypesAndNaN) {
  ExpectBounds<int8_t>(TYP_INT8, {-128, 127}, -128, 127);
  // 0x80 and 0x7F compare as unsigned bytes, so 0x7F is the minimum.
  ExpectBounds<uint8_t>(TYP_UINT8, {0x80, 0x7F}, 0x7F, 0x80);
  ExpectBounds<uint8_t>(TYP_UINT8, {42}, 42, 42);
  ExpectBounds<int64_t>(TYP_INT64, {-1, 4294967296LL}, -1, 4294967296LL);
  ExpectBounds<uint16_t>(TYP_UINT16, {5, 9, 60000, 2, 7, 7}, 2, 60000, 3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN that does not start its row is passed over, giving the bounds -2 and 5.
  ExpectBounds<float>(TYP_REAL32, {1.f, nan, -2.f, 5.f}, -2.f, 5.f, 2);
  // A NaN at the start of the single row makes both bounds NaN.
  ExpectBounds<float>(TYP_REAL32, {nan, 1.f, -2.f, 5.f}, nan, nan);
  // Three channels count together; a solid image gives the same.
  TestImage rgb = TestImage::Filled(TYP_UINT8, 2, 2, 3, 0, 50);
  rgb.Set<uint8_t>(1, 1, 2, 3);
  rgb.Set<uint8_t>(0, 1, 1, 250);
  uint8_t mn = 0, mx = 0;
  EXPECT_RAX_OK(GetImageValueBounds(&mn, &mx, &rgb.img));
  EXPECT_EQ(mn, 3);
  EXPECT_EQ(mx, 250);
}

TEST(GetImageValueBounds, Errors) {
  // The prefilled 1 and 2 must survive every failing call. Eight-byte outputs are wide enough for
  // any element type.
  uint64_t mn = 1, mx = 2;
  TestImage img = TestImage::Random(TYP_UINT8, 3, 3, 1);
  RaxImg empty = img.img;
  empty.width = 0;
  RaxImg badPair = img.img;
  // A depth of 3 alongside the UINT8 type is rejected.
  badPair.depth = 3;
  TestImage half = TestImage::Random(TYP_REAL16, 3, 3, 1);
  EXPECT_THAT(GetImageValueBounds(&mn, &mx, &empty), IsStatus(BAD_ARGS));
  EXPECT_THAT(GetImageValueBounds(&mn, &mx, &badPair), IsStatus(BAD_ARGS));
  EXPECT_THAT(GetImageValueBounds(&mn, &mx, &half.img), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(GetImageValueBounds(nullptr, &mx, &img.img), IsStatus(BAD_ARGS));
  EXPECT_EQ(mn, 1u);
  EXPECT_EQ(mx, 2u);
}

}  // namespace
