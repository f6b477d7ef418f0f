/*
 * Tests the base-line finders, which reduce a text-line image to a band of rows given as top and
 * an exclusive bottom, along with the free profile functions of vl::linesgm. Finders are made by
 * type name ("common", "absgrad", "gradient") through CreateBaseLinesFinder. Each FindBaseLines
 * call takes the image, an optional height range (-1 for none) and an ImageProjectionProvider that
 * turns the image into a row profile. Striped rows of 0 and 255 stand in for ink, and FixedProfile
 * ignores the image so that a profile can be scripted directly. The helper tests pin exact
 * outputs, with traces in the case data.
 */
#include "segmentation/base_lines_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "image/filter/filter.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using vl::linesgm::AbsgradImageProjectionProvider;
using vl::linesgm::BaseLines;
using vl::linesgm::BaseLinesFinder;
using vl::linesgm::CommonBaseLinesFinder;
using vl::linesgm::ComputeRowVarianceProfile;
using vl::linesgm::CreateBaseLinesFinder;
using vl::linesgm::FindDensestBand;
using vl::linesgm::FlattenImplausiblePeaks;
using vl::linesgm::ImageProjectionProvider;
using vl::linesgm::NormalizeProfile;
using vl::linesgm::OtsuImageProjectionProvider;
using vl::linesgm::SelectBaseLines;
using zv_test::TestImage;
using Profile = std::vector<float>;

// An 8-bit one-channel image of `height` rows of width 12: the rows in
// [first, last] alternate 0 and 255 along x, the others are flat at `flat`.
TestImage Striped(int height, int first, int last, uint8_t flat = 0) {
  // Width 12, so a striped row holds six 0s and six 255s; first greater than last, as in
  // Striped(40, 1, 0), leaves every row flat.
  TestImage t = TestImage::Filled(TYP_UINT8, 12, height, 1, 3, flat);
  for (int y = first; y <= last; ++y)
    for (int x = 0; x < 12; ++x) t.Set<uint8_t>(x, y, 0, x % 2 ? 255 : 0);
  return t;
}

// Builds a finder from {"type", "settings"} JSON with an empty file set; factory errors reach the
// caller, which the factory test relies on.
std::unique_ptr<BaseLinesFinder> Finder(const std::string& json) {
  Json node(json);
  return CreateBaseLinesFinder(node.Root(), Files({}));
}

// The absgrad provider without clipping: striped rows give exactly
// 255 * 11, flat rows 0.
std::unique_ptr<ImageProjectionProvider> PlainAbsgrad() {
  Json settings(R"({"quantile": 1, "gauss_sigma": 0})");
  return std::make_unique<AbsgradImageProjectionProvider>(settings.Root());
}

::testing::AssertionResult SameBand(const BaseLines& actual, int top, int bottom) {
  if (actual.top == top && actual.bottom == bottom) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "band {" << actual.top << ", " << actual.bottom
                                       << "}, expected {" << top << ", " << bottom << "}";
}

// kCommon and a default-constructed CommonBaseLinesFinder give the same band in
// CreatesEveryTypeByName; kCommonNoAD changes only useAD, which the band cases below show deciding
// whether the window is trimmed.
const char kCommon[] = R"({"type": "common", "settings": {"k0": 0.25, "k1": 4.2, "useAD": true}})";
const char kCommonNoAD[] =
    R"({"type": "common", "settings": {"k0": 0.25, "k1": 4.2, "useAD": false}})";
// The absgrad and gradient finders are built without a settings object.
const char kAbsgrad[] = R"({"type": "absgrad"})";
const char kGradient[] = R"({"type": "gradient"})";

TEST(BaseLinesFinder, BandsOfDrawnLines) {
  const auto provider = PlainAbsgrad();
  const TestImage flat = Striped(40, 1, 0);           // no striped rows
  const TestImage full = Striped(40, 0, 39);          // every row striped
  const TestImage band = Striped(40, 15, 24);         // rows 15..24 striped
  const TestImage high_band = Striped(40, 0, 6);      // touching the top
  const TestImage low_band = Striped(40, 33, 39);     // touching the bottom
  struct Case {
    const char* name;
    const char* finder;
    const TestImage* image;
    int min_height, max_height;
    int top, bottom;
  };
  // The common finder gives rows 10..30 of 40 for an all-zero profile and the whole line for a
  // constant one, ignoring the height bounds. The absgrad finder finds the densest band of
  // min_height rows and widens it toward max_height: rows 15..25 widened by (14 - 10) / 2 = 2 give
  // 13..27. Near an edge the band is shifted inside the line instead of cut.
  const Case cases[] = {
      {"common, all zero", kCommon, &flat, -1, -1, 10, 30},
      {"common, constant", kCommon, &full, -1, -1, 0, 40},
      {"common, band, trimmed", kCommon, &band, -1, -1, 14, 25},
      {"common, band, untrimmed", kCommonNoAD, &band, -1, -1, 10, 30},
      {"common ignores the bounds", kCommon, &band, 3, 5, 14, 25},
      {"absgrad, band of 10 to 14", kAbsgrad, &band, 10, 14, 13, 27},
      {"absgrad, band of 10", kAbsgrad, &band, 10, 10, 15, 25},
      {"absgrad, shifted down from the top", kAbsgrad, &high_band, 10, 14, 0, 14},
      {"absgrad, shifted up from the bottom", kAbsgrad, &low_band, 10, 14, 26, 40},
      {"absgrad, without bounds: the whole line", kAbsgrad, &band, -1, -1, 0, 40},
      {"absgrad, band taller than the line", kAbsgrad, &band, 50, 60, 0, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BaseLines lines =
        Finder(c.finder)->FindBaseLines(&c.image->img, c.min_height, c.max_height, provider.get());
    EXPECT_TRUE(SameBand(lines, c.top, c.bottom));
  }
}

// Answers every image with the same profile.
class FixedProfile : public ImageProjectionProvider {
 public:
  // Build ignores both the image and its flag; Create returns null because no test builds this
  // provider from settings.
  explicit FixedProfile(Profile p) : p_(std::move(p)) {}
  Profile Build(const RaxImg*, bool) const override { return p_; }
  std::unique_ptr<ImageProjectionProvider> Create(const vl::yajl::Node&,
                                                  const vl::utils::FilePath&) const override {
    return nullptr;
  }

 private:
  Profile p_;
};

TEST(CommonBaseLinesFinder, GrowsTheWindowAndTrimsIt) {
  struct Case {
    const char* name;
    const char* finder;
    Profile p;
    int top, bottom;
  };
  const Case cases[] = {
      // At the first tie the window grows downwards; growing upwards would
      // reach the 0.25 rows first and end at row 1.
      {"ties grow downwards", kCommonNoAD,
       {0, 0.25f, 0.25f, 0.5f, 0.25f, 0, 1, 4, 2, 1, 0, 0.5f, 0.25f, 0.5f, 2, 2}, 3, 16},
      // The bottom is looked for from the third quarter of the window on.
      {"trim from the third quarter", kCommon, {2, 1, 4, 0, 4, 0, 0.25f, 2, 0, 0.5f}, 0, 8},
      {"growth stops against k1", R"({"type": "common", "settings": {"k0": 0.25, "k1": 1,
                                      "useAD": false}})",
       {1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1}, 3, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedProfile provider(c.p);
    // Three columns and as many rows as the profile; only FixedProfile's values drive the result.
    const TestImage image = TestImage::Filled(TYP_UINT8, 3, int(c.p.size()), 1, 0, 0);
    EXPECT_TRUE(SameBand(Finder(c.finder)->FindBaseLines(&image.img, -1, -1, &provider), c.top,
                         c.bottom));
  }
}

TEST(BaseLinesFinder, GradientFinderFindsAnInkBand) {
  // Dark text rows 12..27 on white: the variance and the gradient both
  // rise into the band and fall out of it.
  TestImage line = TestImage::Filled(TYP_UINT8, 30, 40, 1, 2, 255);
  // Stripes three pixels wide alternate 20 and 235 on white, so every row of the band has both
  // high variance and strong gradients.
  for (int y = 12; y <= 27; ++y)
    for (int x = 0; x < 30; ++x) line.Set<uint8_t>(x, y, 0, (x / 3) % 2 ? 20 : 235);
  const auto finder = Finder(kGradient);
  const OtsuImageProjectionProvider otsu;
  const auto absgrad = PlainAbsgrad();
  for (const ImageProjectionProvider* provider : {static_cast<const ImageProjectionProvider*>(&otsu),
                                                  static_cast<const ImageProjectionProvider*>(absgrad.get())}) {
    // -1 runs without bounds and 10 runs with the range 10..30; either way top must land in 6..12
    // and bottom in 27..33.
    for (int bounds : {-1, 10}) {
      SCOPED_TRACE(provider->Type() + " bounds " + std::to_string(bounds));
      // FindBaseLines takes a non-const provider, hence the cast on the const pointers from the
      // list.
      const BaseLines lines = finder->FindBaseLines(&line.img, bounds, bounds == -1 ? -1 : 30,
                                                    const_cast<ImageProjectionProvider*>(provider));
      // The smoothing (sigma 8) spreads the edges by a few rows.
      EXPECT_GE(lines.top, 6);
      EXPECT_LE(lines.top, 12);
      EXPECT_GE(lines.bottom, 27);
      EXPECT_LE(lines.bottom, 33);
    }
  }
}

// The provider's profile weighs 1 - e and the rows' variance e, e the
// variance of the normalised variance profile: a variance profile that is
// mostly level (small e) leaves the band to the provider.
TEST(BaseLinesFinder, GradientFinderFollowsTheDominantProfile) {
  // Row 0 stays black, other rows alternate 0 with 140, and rows 5..8 alternate 0 with 255. The
  // variance profile therefore has one peak at 5..8 and is otherwise level.
  TestImage line = TestImage::Filled(TYP_UINT8, 20, 40, 1, 2, 0);
  for (int y = 1; y < 40; ++y)
    for (int x = 0; x < 20; ++x)
      line.Set<uint8_t>(x, y, 0, x % 2 ? (y >= 5 && y <= 8 ? 255 : 140) : 0);
  // The scripted profile is 0.2 with a plateau of 1 on rows 25..34 and a final value of 0.
  Profile g(40, 0.2f);
  for (int y = 25; y <= 34; ++y) g[static_cast<size_t>(y)] = 1.0f;
  g[39] = 0.0f;
  FixedProfile provider(g);
  const BaseLines lines = Finder(kGradient)->FindBaseLines(&line.img, -1, -1, &provider);
  // Around the provider's rows 25..34, not the variance peak at rows 5..8.
  EXPECT_GE(lines.top, 18);
  EXPECT_LE(lines.top, 25);
  EXPECT_GE(lines.bottom, 33);
  EXPECT_LE(lines.bottom, 39);
}

TEST(BaseLinesFinder, ChecksAndShortLines) {
  const auto provider = PlainAbsgrad();
  const TestImage one_row = Striped(1, 0, 0);
  const TestImage good = Striped(10, 3, 5);
  // Image header carrying a null pointer, which every finder must reject as invalid.
  RaxImg broken{5, 5, 2, 1, 1, 0, nullptr, 0};
  for (const char* json : {kCommon, kAbsgrad, kGradient}) {
    SCOPED_TRACE(json);
    const auto finder = Finder(json);
    // The image is checked before the provider: broken with a null provider reports the image, and
    // only a good image reports the missing provider.
    EXPECT_EQ(ErrorOf([&] { finder->FindBaseLines(&broken, -1, -1, nullptr); }),
              "Received invalid image!");
    EXPECT_EQ(ErrorOf([&] { finder->FindBaseLines(nullptr, -1, -1, provider.get()); }),
              "Received invalid image!");
    EXPECT_EQ(ErrorOf([&] { finder->FindBaseLines(&good.img, -1, -1, nullptr); }),
              "Received invalid image projection provider!");
    // A line of one row has no profile to search: the whole row.
    EXPECT_TRUE(SameBand(finder->FindBaseLines(&one_row.img, 1, 3, provider.get()), 0, 1));
    // The provider's own failures pass through.
    const TestImage rgb = TestImage::Filled(TYP_UINT8, 6, 4, 3, 0, 1);
    OtsuImageProjectionProvider otsu;
    EXPECT_EQ(ErrorOf([&] { finder->FindBaseLines(&rgb.img, -1, -1, &otsu); }),
              "Failed to compute image histogram!");
  }
}

TEST(BaseLinesFinderFactory, CreatesEveryTypeByName) {
  for (const char* type : {"common", "absgrad", "gradient"}) {
    // Every type accepts this settings object, and Type() returns the name it was created under.
    const auto finder = Finder(std::string(R"({"type": ")") + type +
                               R"(", "settings": {"k0": 0.5, "k1": 1, "useAD": false}})");
    EXPECT_EQ(finder->Type(), type);
  }
  // The default prototype's settings and those from a file agree.
  const auto provider = PlainAbsgrad();
  const TestImage band = Striped(40, 15, 24);
  // The file holds the same values as kCommon, and both this finder and a default-constructed one
  // must give kCommon's 14..25 on the band.
  const auto from_file = CommonBaseLinesFinder().Create(
      Files({{"conf/finder.json", R"({"k0": 0.25, "k1": 4.2, "useAD": true})"}},
            "conf/finder.json"));
  EXPECT_TRUE(SameBand(from_file->FindBaseLines(&band.img, -1, -1, provider.get()), 14, 25));
  EXPECT_TRUE(
      SameBand(CommonBaseLinesFinder().FindBaseLines(&band.img, -1, -1, provider.get()), 14, 25));

  const struct {
    const char* json;
    const char* error;
  } errors[] = {
      {R"({"type": "common", "settings": {"k0": 0.6, "k1": 4.2, "useAD": true}})",
       "k0 must lie in [0, 0.5]"},
      {R"({"type": "common", "settings": {"k0": -0.1, "k1": 4.2, "useAD": true}})",
       "k0 must lie in [0, 0.5]"},
      {R"({"type": "common", "settings": {"k0": 0.25, "useAD": true}})", "node not a double"},
      {R"({"type": "common", "settings": {"k0": 0.25, "k1": 4.2, "useAD": 1}})",
       "node not a boolean"},
      {R"({"type": "common"})", "node not a double"},
      {R"({"type": "Common"})", "BaseLinesFinder Common is not registered"},
      {R"({"settings": {}})", "node not a string"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.json);
    EXPECT_EQ(ErrorOf([&] { Finder(e.json); }), e.error);
  }
}

// ---------------------------------------------------------------------------
// Profile helpers

TEST(NormalizeProfile, MapsOntoTheUnitRange) {
  struct Case {
    const char* name;
    Profile in;
    bool invert;
    Profile out;
  };
  const Case cases[] = {
      {"plain", {1, 3, 2}, false, {0, 1, 0.5f}},
      {"inverted", {1, 3, 2}, true, {1, 0, 0.5f}},
      {"constant", {4, 4, 4}, false, {0, 0, 0}},
      {"constant inverted", {4, 4, 4}, true, {0, 0, 0}},
      {"narrow range floored", {0, 0.05f}, false, {0, 0.05f / 0.1f}},
      {"empty", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile v = c.in;
    // Sigma 0 means no blur. Values map as (v - min) / range: {1, 3, 2} has range 2 and gives {0,
    // 1, 0.5}. A range below 0.1 is raised to 0.1, so 0.05 maps to 0.5, and a constant profile
    // gives zeros even when inverted.
    NormalizeProfile(v, 0, c.invert);
    ASSERT_EQ(v.size(), c.out.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(v[i], c.out[i]);
  }
  // With a sigma: the normalised profile blurred along its length.
  Profile v = {0, 0, 8, 2, 0, 0, 4, 0, 0};
  // With a sigma the result must equal normalising first and then blurring at the same sigma, with
  // no second normalisation.
  Profile expected = v;
  NormalizeProfile(expected, 0, false);
  RaxImg column{};
  // The one-column image wraps expected's own buffer, so the in-place Gaussian filter writes back
  // into the vector.
  ASSERT_EQ(WrapSolidBufferWithRaxImage(&column, expected.data(), 1, int(expected.size()), 1,
                                        TYP_REAL32),
            0);
  ASSERT_EQ(GaussFilterImage(&column, &column, 0, 1.5, BO_VOID), 0);
  NormalizeProfile(v, 1.5, false);
  EXPECT_EQ(v, expected);
  // v[1] starts at 0 and sits two rows from the 8, so it is nonzero only because the blur spread
  // it.
  EXPECT_NE(v[1], 0.0f);
}

TEST(FindDensestBand, SlidesWidensAndShifts) {
  // Ones on rows [a, b) of n, zeros elsewhere.
  const auto block = [](int n, int a, int b) {
    Profile v(static_cast<size_t>(n), 0.0f);
    for (int i = a; i < b; ++i) v[static_cast<size_t>(i)] = 1;
    return v;
  };
  struct Case {
    const char* name;
    Profile v;
    int min_height, max_height;
    int top, bottom;
  };
  // The expectations fit a window of min_height + 1 values whose reported top is one past its
  // start. In "the window sums w + 1 values", rows 3..13 sum 1.5, beating rows 4..14 at 1.1, so
  // top 4 and bottom 14. With unequal bounds the band grows to max_height, the odd extra row going
  // above: 15..25 becomes 12..27.
  const Case cases[] = {
      {"10 rows widened by 2", block(40, 15, 25), 10, 14, 13, 27},
      {"odd difference rounds toward zero", block(40, 15, 25), 10, 15, 12, 27},
      {"equal bounds", block(40, 15, 25), 10, 10, 15, 25},
      {"shifted down at the top", block(40, 0, 5), 10, 14, 0, 14},
      {"shifted up at the bottom", block(40, 34, 40), 10, 14, 26, 40},
      {"the last value never enters", block(20, 19, 20), 4, 4, 0, 4},
      {"first strict maximum", block(30, 2, 30), 5, 5, 3, 8},
      {"the window sums w + 1 values",
       [] {
         Profile v(20, 0.0f);
         v[3] = 1.0f;  // ten rows before the pair 13, 14
         v[13] = 0.5f;
         v[14] = 0.6f;
         return v;
       }(),
       10, 10, 4, 14},
      {"no bounds", block(40, 15, 25), -1, -1, 0, 40},
      {"one negative bound", block(40, 15, 25), -1, 12, 0, 40},
      {"empty window", block(40, 15, 25), 0, 0, 0, 40},
      {"band longer than the profile", block(8, 2, 5), 9, 13, 0, 8},
      {"one value", Profile{1}, 3, 5, 0, 1},
      {"no values", Profile{}, 3, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The -7 sentinels show both outputs are always written. No bounds, a negative or zero bound,
    // or a band at least as long as the profile give the whole profile, and an empty profile gives
    // 0..0.
    int top = -7, bottom = -7;
    FindDensestBand(c.v, top, bottom, c.min_height, c.max_height);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(bottom, c.bottom);
  }
}

TEST(ComputeRowVarianceProfile, VarianceOfEachRowsBytes) {
  // Six columns filled with 9, so row 1 has variance 0. The expected values are population
  // variances, e.g. row 0: 32512.5 - 127.5² = 16256.25.
  TestImage t = TestImage::Filled(TYP_UINT8, 6, 3, 1, 5, 9);
  for (int x = 0; x < 6; ++x) {
    t.Set<uint8_t>(x, 0, 0, x % 2 ? 255 : 0);  // mean 127.5, mean of squares 32512.5
    t.Set<uint8_t>(x, 2, 0, uint8_t(x));       // 0..5: variance 35/12
  }
  EXPECT_EQ(ComputeRowVarianceProfile(&t.img), (Profile{16256.25f, 0.0f, float(35.0 / 12.0)}));
  // The flipped copy must give the same profile in reverse row order.
  const TestImage upward = t.Flipped();
  EXPECT_EQ(ComputeRowVarianceProfile(&upward.img),
            (Profile{float(35.0 / 12.0), 0.0f, 16256.25f}));
  // A row of zero columns yields 0 for each of the four rows.
  RaxImg no_columns{0, 4, 0, 1, 1, 0, nullptr, 0};
  EXPECT_EQ(ComputeRowVarianceProfile(&no_columns), Profile(4, 0.0f));
  EXPECT_EQ(ErrorOf([] { ComputeRowVarianceProfile(nullptr); }), "Received invalid image!");
}

TEST(FlattenImplausiblePeaks, RampsPeaksOfTheWrongWidth) {
  // Minima at 3 and 5 around a peak at 4 (width 3), a maximum at each end.
  const Profile v = {0.5f, 0.3f, 0.1f, 0.0f, 0.9f, 0.1f, 0.2f, 0.3f};
  Profile ramped = v;
  // The ramp climbs from the left minimum by (right minimum - left minimum) / peak width per row.
  // It replaces every value after the left minimum through the right one, so v[5] becomes 2 × 0.1
  // / 3, not 0.1.
  const float step = (0.1f - 0.0f) / 3.0f;
  ramped[4] = ramped[3] + step;
  ramped[5] = ramped[4] + step;
  // Two peaks between three minima: 1..3 (width 3) and 3..7 (width 5).
  const Profile twin = {0.4f, 0.0f, 1.0f, 0.2f, 0.5f, 0.6f, 0.5f, 0.1f, 0.3f};
  Profile twin_ramped = twin;
  const float s1 = (twin[3] - twin[1]) / 3.0f;
  for (int q = 2; q <= 3; ++q) twin_ramped[q] = twin_ramped[q - 1] + s1;
  // The second ramp starts from the already ramped twin_ramped[3], so peaks are flattened left to
  // right, each seeing the previous result.
  const float s2 = (twin_ramped[7] - twin_ramped[3]) / 5.0f;
  for (int q = 4; q <= 7; ++q) twin_ramped[q] = twin_ramped[q - 1] + s2;

  struct Case {
    const char* name;
    Profile in;
    int min_height, max_height;
    Profile out;
  };
  // A peak is ramped when its width falls outside [min_height, max_height]. Width 3 is kept for
  // 2..5 but ramped for 10..30 or 1..2, and with 4..5 only the width-3 peak changes. End maxima
  // and profiles of one or two values are left alone.
  const Case cases[] = {
      {"too narrow", v, 10, 30, ramped},
      {"too wide", v, 1, 2, ramped},
      {"plausible", v, 2, 5, v},
      {"both peaks, the second after the first", twin, 6, 9, twin_ramped},
      {"only the narrow one", twin, 4, 5, [&] {
         Profile p = twin;
         for (int q = 2; q <= 3; ++q) p[q] = p[q - 1] + s1;
         return p;
       }()},
      {"one value", {3.0f}, 10, 30, {3.0f}},
      {"two values", {1.0f, 0.0f}, 10, 30, {1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p = c.in;
    FlattenImplausiblePeaks(p, c.min_height, c.max_height);
    EXPECT_EQ(p, c.out);
  }
}

TEST(SelectBaseLines, FromSteepestRiseToSteepestFall) {
  struct Case {
    const char* name;
    Profile v;
    int window;
    float tolerance;
    int top, bottom;  // the incoming values are 7 and 8
  };
  // In "one peak" with window 1, the first of the equally steep rises starts at row 0 and the
  // first equally steep fall starts at the peak on row 2, giving 0..2. A tolerance of 0.15 lets
  // the same profile reach row 4, past the dip that stops it at row 1 without tolerance.
  const Case cases[] = {
      {"one peak", {0, 0.5f, 1, 0.5f, 0}, 1, 0, 0, 2},
      {"strictly rising", {0, 0.1f, 0.3f, 0.4f, 0.9f, 1.0f}, 1, 0, 3, 5},
      {"the last step is not looked at", {0, 0.1f, 0.3f, 0.35f, 1.0f}, 1, 0, 1, 4},
      {"strictly falling", {1, 0.8f, 0.2f, 0.1f}, 1, 0, 0, 1},
      {"constant", {2, 2, 2, 2}, 1, 0, 0, 3},
      {"two ends only, no rise in range", {0, 1}, 1, 0, 7, 1},
      {"two maxima only: from one to the other", {1, 0.2f, 0.1f, 0.9f}, 1, 0, 0, 3},
      {"valley between two maxima, left higher", {1, 0.9f, 0.2f, 0.1f, 0.3f, 0.95f}, 1, 0, 0, 1},
      {"valley between two maxima, right higher", {0.8f, 0.7f, 0.2f, 0.1f, 0.3f, 1.0f}, 1, 0, 3,
       5},
      {"the tallest rise and fall wins", {0, 0.3f, 0.2f, 1.0f, 0.5f, 0}, 1, 0, 2, 3},
      {"a rise into one peak, a fall from a later one", {0, 1, 0.9f, 1, 0.5f, 0}, 1, 0, 0, 3},
      {"without tolerance the first valley ends it", {0, 0.5f, 0.3f, 0.4f, 1.0f, 0}, 1, 0, 0, 1},
      {"tolerance passes over the valley", {0, 0.5f, 0.3f, 0.4f, 1.0f, 0}, 1, 0.15f, 0, 4},
      {"wider window", {0, 0.1f, 0.5f, 0.9f, 1.0f, 0.9f, 0.5f, 0.1f, 0}, 2, 0, 1, 6},
      {"one value", {1}, 1, 0, 7, 8},
      {"window 0", {0, 0.5f, 1, 0.5f, 0}, 0, 0, 7, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sentinels that show which outputs a case leaves unchanged: no qualifying rise keeps top at
    // 7, and a window of 0 or a single value keeps both.
    int top = 7, bottom = 8;
    SelectBaseLines(c.v, top, bottom, c.window, c.tolerance);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(bottom, c.bottom);
  }
}

}  // namespace
