/*
 * Exercises the image projection providers, which reduce an 8-bit image to one float per row, or
 * one per column when asked to transpose. Otsu counts the pixels at or below the image's Otsu
 * level. Absgrad and gradient sum horizontal absolute differences, clipped at a quantile level by
 * CollapseImage. CollapseImage, ComputeOtsuLevel and MorphFilter are also tested directly, and the
 * factory is tested for creation by type name and for its errors. Drawn builds exact inputs from a
 * formula, and Provider builds a provider from JSON with an empty file set.
 */
#include "segmentation/projection_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "image/stats/statistics.h"
#include "image/filter/filter.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using vl::linesgm::AbsgradImageProjectionProvider;
using vl::linesgm::CollapseImage;
using vl::linesgm::ComputeOtsuLevel;
using vl::linesgm::CreateImageProjectionProvider;
using vl::linesgm::GradientImageProjectionProvider;
using vl::linesgm::ImageProjectionProvider;
using vl::linesgm::MorphFilter;
using vl::linesgm::OtsuImageProjectionProvider;
using zv_test::IsStatus;
using zv_test::TestImage;

// An 8-bit image whose pixel (x, y) is f(x, y), rows padded past the width.
template <class F>
TestImage Drawn(int width, int height, F f, int channels = 1) {
  // Starts from an all-zero image, then every channel of each pixel is set to f(x, y) truncated to
  // a byte.
  TestImage t = TestImage::Filled(TYP_UINT8, width, height, channels, 3, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) t.Set<uint8_t>(x, y, c, uint8_t(f(x, y)));
  return t;
}

// The empty file set is enough because the settings come inline; a provider built from a file
// needs its own Files.
std::unique_ptr<ImageProjectionProvider> Provider(const std::string& json) {
  Json node(json);
  return CreateImageProjectionProvider(node.Root(), Files({}));
}

TEST(OtsuImageProjectionProvider, CountsDarkPixelsPerRowOrColumn) {
  const OtsuImageProjectionProvider otsu;
  const TestImage one_row = Drawn(9, 6, [](int, int y) { return y == 2 ? 0 : 255; });
  // Only row 2 is black, so it alone counts all 9 of its pixels.
  EXPECT_EQ(otsu.Build(&one_row.img, false), (std::vector<float>{0, 0, 9, 0, 0, 0}));

  // Rows of three grey levels: the Otsu level falls between the dark pair
  // and the white, so the two dark levels count and white does not.
  const TestImage greys = Drawn(4, 3, [](int x, int y) { return y == 0 ? 10 : x < 2 ? 40 : 250; });
  // Row 0 is all 10, giving 4; rows 1 and 2 each hold two 40s and two 250s, giving 2.
  EXPECT_EQ(otsu.Build(&greys.img, false), (std::vector<float>{4, 2, 2}));

  // Every value once: some byte sits exactly at the Otsu level and counts
  // as dark.
  const TestImage ramp = Drawn(16, 16, [](int x, int y) { return y * 16 + x; });
  // The expected vector is built from the level itself: byte v sits in row v / 16, so each value
  // at or below the level adds one to that row.
  const int level = ComputeOtsuLevel(&ramp.img);
  std::vector<float> at_or_below(16, 0.0f);
  for (int v = 0; v <= level; ++v) at_or_below[static_cast<size_t>(v / 16)] += 1;
  EXPECT_EQ(otsu.Build(&ramp.img, false), at_or_below);

  const TestImage one_column = Drawn(7, 5, [](int x, int) { return x == 4 ? 0 : 255; });
  // Transposed, each entry counts one column: column 4 is black down all 5 rows.
  EXPECT_EQ(otsu.Build(&one_column.img, true), (std::vector<float>{0, 0, 0, 0, 5, 0, 0}));
  // The image's own rows come back upward too.
  const TestImage upward = one_row.Flipped();
  // The flipped copy moves the dark row from 2 to 6 - 1 - 2 = 3, and Build reports it at that
  // index.
  EXPECT_EQ(otsu.Build(&upward.img, false), (std::vector<float>{0, 0, 0, 9, 0, 0}));
}

TEST(AbsgradImageProjectionProvider, SumsClippedHorizontalDifferences) {
  const int w = 8;
  // Rows alternate along x between 0 and 255 on odd rows, flat on even ones.
  const TestImage striped = Drawn(w, 4, [](int x, int y) { return y % 2 && x % 2 ? 255 : 0; });
  // Both type names must give the same sums, and each reports its own name from Type().
  for (const char* type : {"absgrad", "gradient"}) {
    SCOPED_TRACE(type);
    const auto plain =
        Provider(std::string(R"({"type": ")") + type +
                 R"(", "settings": {"quantile": 1, "gauss_sigma": 3}})");
    EXPECT_EQ(plain->Type(), type);
    // Quantile 1 leaves every difference unclipped: 7 × 255 per striped row.
    const float full = 255.0f * (w - 1);
    EXPECT_EQ(plain->Build(&striped.img, false), (std::vector<float>{0, full, 0, full}));
    // Transposed: the differences run down the columns, between rows.
    const float column = 3 * 255.0f;
    EXPECT_EQ(plain->Build(&striped.img, true),
              (std::vector<float>{0, column, 0, column, 0, column, 0, column}));

    // Quantile 0.75: 28 differences, a = 7, and the 14 of 255 exceed it,
    // so the level is 254.
    const auto clipped = Provider(std::string(R"({"type": ")") + type +
                                  R"(", "settings": {"quantile": 0.75, "gauss_sigma": 0}})");
    EXPECT_EQ(clipped->Build(&striped.img, false),
              (std::vector<float>{0, 254.0f * (w - 1), 0, 254.0f * (w - 1)}));
  }
}

TEST(ImageProjectionProvider, Errors) {
  const TestImage wide = TestImage::Filled(TYP_UINT16, 6, 4, 1, 0, 1);
  const TestImage rgb = TestImage::Filled(TYP_UINT8, 6, 4, 3, 0, 1);
  const TestImage column = TestImage::Filled(TYP_UINT8, 1, 4, 1, 0, 1);
  // Width 0, so the image has no columns.
  RaxImg no_columns{0, 4, 0, 1, 1, 0, nullptr, 0};
  // Claims 5 × 5 pixels but holds no pixel data.
  RaxImg broken{5, 5, 2, 1, 1, 0, nullptr, 0};  // pixels missing

  const auto absgrad = Provider(R"({"type": "absgrad", "settings": {"quantile": 0.9,
                                   "gauss_sigma": 0}})");
  const OtsuImageProjectionProvider otsu;
  struct Case {
    const char* name;
    const ImageProjectionProvider* provider;
    const RaxImg* image;
    bool transpose;
    std::string expected;  // the whole text, or the call of a failed-call error
  };
  const Case cases[] = {
      {"otsu, null", &otsu, nullptr, false, "Invalid image argument!"},
      {"otsu, invalid", &otsu, &broken, true, "Invalid image argument!"},
      {"absgrad, invalid", absgrad.get(), &broken, false, "Invalid image argument!"},
      {"otsu, three channels", &otsu, &rgb.img, false, "Failed to compute image histogram!"},
      {"absgrad, 16 bits", absgrad.get(), &wide.img, false,
       "CollapseImage(&grad, result, quantile_)"},
      {"absgrad, one column", absgrad.get(), &column.img, false,
       "MergeImage(&grad, &tmp_0, &tmp_1, BIOP_ADF)"},
      {"absgrad, no columns", absgrad.get(), &no_columns, false,
       "CloneResizedRaxImagePrototype(&grad, &p_cur, _w, _h)"},
      {"absgrad, no rows after transposing", absgrad.get(), &no_columns, true,
       "GetRaxImageRegion(&tmp_0, &p_cur, 0, 0, _w, _h)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = ErrorOf([&] { c.provider->Build(c.image, c.transpose); });
    // An expected text containing '(' names the failed inner call, and the error must begin with
    // "Call of [that call] from ["; any other text must match exactly.
    if (c.expected.find('(') == std::string::npos)
      EXPECT_EQ(error, c.expected);
    else
      EXPECT_EQ(error.rfind("Call of [" + c.expected + "] from [", 0), 0u) << error;
  }
}

TEST(CollapseImage, ClipsNearTheQuantile) {
  // 0..99 over a 10 x 10 image: 0.9 leaves trunc(0.1 * 100) = 9 values
  // above the level (not 10), so the level is 90.
  const TestImage ramp = Drawn(10, 10, [](int x, int y) { return y * 10 + x; });
  // Reference sums: for each row, min(level, byte) added over every column and channel, in that
  // order.
  const auto clipped_sums = [](const TestImage& t, int level) {
    std::vector<float> sums;
    for (int y = 0; y < t.height(); ++y) {
      float s = 0;
      for (int x = 0; x < t.width(); ++x)
        for (int c = 0; c < t.channels(); ++c) s += std::min<int>(level, t.At<uint8_t>(x, y, c));
      sums.push_back(s);
    }
    return sums;
  };
  // Two channels of 10: with 0.95 the walk stops in bin 10 and clips one below, to 9.
  const TestImage uniform = Drawn(5, 3, [](int, int) { return 10; }, 2);
  // No nonzero bytes, so the count above any level is never reached and everything is clipped to
  // 0.
  const TestImage zero = Drawn(4, 2, [](int, int) { return 0; });
  const TestImage noise = TestImage::Random(TYP_UINT8, 7, 5, 3, 4, 2);
  // NaN, 1 and anything above 1 all leave the sums unclipped (level 255).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    const TestImage* image;
    double quantile;
    int level;
  };
  const Case cases[] = {
      {"0.9 of 100 values", &ramp, 0.9, 90},
      {"uniform 10: the last bin is clipped one below", &uniform, 0.95, 9},
      {"all zero: the count is never reached", &zero, 0.95, 0},
      {"quantile 1: plain sums", &noise, 1.0, 255},
      {"quantile above 1: plain sums", &noise, 1.5, 255},
      {"NaN quantile: plain sums", &noise, nan, 255},
      {"quantile 0 clips everything to the lowest level", &ramp, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefilled, to show that CollapseImage replaces the vector with one sum per row.
    std::vector<float> result = {1, 2, 3};
    ASSERT_THAT(CollapseImage(&c.image->img, result, c.quantile), IsStatus(NO_ERRORS));
    EXPECT_EQ(result, clipped_sums(*c.image, c.level));
  }
  // Three channels of noise: the level from all their bytes together.
  std::vector<float> result;
  ASSERT_THAT(CollapseImage(&noise.img, result, 0.5), IsStatus(NO_ERRORS));
  std::vector<int> bytes;
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x)
      for (int c = 0; c < 3; ++c) bytes.push_back(noise.At<uint8_t>(x, y, c));
  std::sort(bytes.rbegin(), bytes.rend());
  const size_t a = static_cast<size_t>(0.5 * bytes.size());  // values above the level
  // The walk stops in the bin that completes a values and clips it one below.
  EXPECT_EQ(result, clipped_sums(noise, bytes[a - 1] - 1));

  // A row whose total passes 2^24, where single-precision sums round:
  // still the sum of adding one byte after another.
  const TestImage long_rows = TestImage::Random(TYP_UINT8, 70000, 1, 3, 0, 9);
  ASSERT_THAT(CollapseImage(&long_rows.img, result, 1.0), IsStatus(NO_ERRORS));
  EXPECT_EQ(result, clipped_sums(long_rows, 255));
  ASSERT_THAT(CollapseImage(&long_rows.img, result, 0.9), IsStatus(NO_ERRORS));
  std::vector<int64_t> counts(256, 0);
  // Reference level: walk the bins down from 255, adding each count, until trunc(0.1 × 210000) =
  // 21000 bytes have been passed; the level is one below the bin where that happens.
  for (int y = 0; y < 1; ++y)
    for (int x = 0; x < 70000; ++x)
      for (int c = 0; c < 3; ++c) ++counts[long_rows.At<uint8_t>(x, y, c)];
  int64_t above = 0;
  int long_level = 255;
  for (int v = 255; v >= 1; --v) {
    above += counts[static_cast<size_t>(v)];
    long_level = v - 1;
    if (above >= static_cast<int64_t>(0.1 * 210000)) break;
  }
  EXPECT_EQ(result, clipped_sums(long_rows, long_level));

  const TestImage wide = TestImage::Filled(TYP_UINT16, 3, 3, 1, 0, 1);
  const TestImage signed8 = TestImage::Filled(TYP_INT8, 3, 3, 1, 0, 1);
  // 16-bit and signed 8-bit images are refused with BAD_ARGS and leave the output vector as it
  // was.
  for (const TestImage* refused : {&wide, &signed8}) {
    std::vector<float> untouched = {7};
    EXPECT_THAT(CollapseImage(&refused->img, untouched, 0.9), IsStatus(BAD_ARGS));
    EXPECT_EQ(untouched, std::vector<float>{7});
  }
  std::vector<float> untouched = {7};
  EXPECT_THAT(CollapseImage(nullptr, untouched, 0.9), IsStatus(BAD_ARGS));
  EXPECT_EQ(untouched, std::vector<float>{7});
}

TEST(ComputeOtsuLevel, SplitsTwoLevelsAndNamesItsFailures) {
  const TestImage two = Drawn(8, 2, [](int x, int) { return x < 3 ? 20 : 200; });
  // Only 20 and 200 occur, so the split must satisfy 20 ≤ level < 200.
  const int level = ComputeOtsuLevel(&two.img);
  EXPECT_GE(level, 20);
  EXPECT_LT(level, 200);

  const TestImage rgb = TestImage::Filled(TYP_UINT8, 6, 4, 3, 0, 1);
  RaxImg broken{5, 5, 2, 1, 1, 0, nullptr, 0};
  // A null image and one without pixels give the same message; a three-channel image gets past
  // that check and fails at the histogram.
  EXPECT_EQ(ErrorOf([&] { ComputeOtsuLevel(nullptr); }), "Received invalid image!");
  EXPECT_EQ(ErrorOf([&] { ComputeOtsuLevel(&broken); }), "Received invalid image!");
  EXPECT_EQ(ErrorOf([&] { ComputeOtsuLevel(&rgb.img); }), "Failed to compute image histogram!");
}

TEST(MorphFilter, BlursThenStretches) {
  const TestImage src = TestImage::Random(TYP_UINT8, 23, 9, 1, 3, 4);
  TestImage dst = TestImage::Like(src, 2);
  // MorphFilter must match a symmetric-border Gauss blur with sigma 0.5 on both axes, followed by
  // AutoContrastImage with the same two fractions, and it must leave the destination's row padding
  // unwritten.
  ASSERT_THAT(MorphFilter(&dst.img, &src.img, 0.025, 0.25), IsStatus(NO_ERRORS));
  TestImage expected = TestImage::Like(src);
  ASSERT_THAT(GaussFilterImage(&expected.img, &src.img, 0.5, 0.5, BO_SYMMETRIC),
              IsStatus(NO_ERRORS));
  ASSERT_THAT(AutoContrastImage(&expected.img, &expected.img, 0.025, 0.25, -1, -1),
              IsStatus(NO_ERRORS));
  EXPECT_TRUE(zv_test::SamePixels(dst, expected));
  EXPECT_TRUE(dst.PaddingUntouched());

  TestImage smaller = TestImage::Filled(TYP_UINT8, 22, 9, 1, 0, 0);
  // A destination narrower than the source gives a negative status; a negative fraction gives
  // BAD_ARGS.
  EXPECT_LT(MorphFilter(&smaller.img, &src.img, 0.025, 0.25), 0);
  EXPECT_THAT(MorphFilter(&dst.img, &src.img, -0.5, 0.25), IsStatus(BAD_ARGS));
}

TEST(ImageProjectionProviderFactory, CreatesEveryTypeByName) {
  // Otsu needs no settings node.
  const auto otsu = Provider(R"({"type": "otsu"})");
  EXPECT_EQ(otsu->Type(), "otsu");
  const auto absgrad = Provider(R"({"type": "absgrad", "settings": {"quantile": 0.8,
                                   "gauss_sigma": 1.5}})");
  const auto* typed = dynamic_cast<const AbsgradImageProjectionProvider*>(absgrad.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->quantile(), 0.8);
  EXPECT_EQ(typed->gauss_sigma(), 1.5);

  // A settings file configures the prototype's class.
  const auto from_file = GradientImageProjectionProvider().Create(
      Files({{"conf/grad.json", R"({"quantile": 0.5, "gauss_sigma": 0})"}}, "conf/grad.json"));
  EXPECT_EQ(from_file->Type(), "gradient");
  EXPECT_EQ(dynamic_cast<const AbsgradImageProjectionProvider&>(*from_file).quantile(), 0.5);

  // Absgrad and gradient need both numbers; a missing gauss_sigma, or a missing settings node,
  // fails when read as a double.
  EXPECT_EQ(ErrorOf([] { Provider(R"({"type": "absgrad", "settings": {"quantile": 0.8}})"); }),
            "node not a double");
  EXPECT_EQ(ErrorOf([] { Provider(R"({"type": "gradient"})"); }), "node not a double");
  // Type lookup is case-sensitive, so "Otsu" is not found.
  EXPECT_EQ(ErrorOf([] { Provider(R"({"type": "Otsu"})"); }),
            "ImageProjectionProvider Otsu is not registered");

  // Bare leaves Type() unoverridden, so the base version throws.
  struct Bare : ImageProjectionProvider {
    std::vector<float> Build(const RaxImg*, bool) const override { return {}; }
    std::unique_ptr<ImageProjectionProvider> Create(const vl::yajl::Node&,
                                                    const vl::utils::FilePath&) const override {
      return nullptr;
    }
  };
  EXPECT_EQ(ErrorOf([] { Bare().Type(); }), "Attempt to call interface's Type(). \n");
}

}  // namespace
