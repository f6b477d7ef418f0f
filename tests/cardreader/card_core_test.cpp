/*
 * Tests CardCore's configuration reading, its frame processing and two result helpers, all against
 * an in-memory bundle built from GoodCardConfig. Edited and IndentForm change or cut that
 * configuration text, so each test differs from the good bundle by one edit. Configuration tests
 * check the rounded scaled card size, the form order and value ranges. Processing tests use a
 * Scene: a rendered card warped into a larger picture, with matching warp coefficients in the
 * context. Mapped sends card rectangles through those coefficients, so the reported quadrangles
 * can be checked. WipeOcrString and CardResult::Clear are then checked on filled values.
 */
#include "cardreader/card_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cardreader/card_result.h"
#include "foundation/rax_err.h"
#include "image/warp/image_utils.h"
#include "tests/cardreader/card_bundle.h"
#include "tests/support/test_image.h"

namespace {

using card_test::GoodCardConfig;
using card_test::MemoryBundle;
using card_test::TextItem;
using vl::cardreader::CardCore;
using vl::cardreader::CardRecognitionContext;
using vl::cardreader::CardResult;
using vl::cardreader::CardSettings;
using zv_test::IsStatus;
using Quad = vl::quad2<double>;
using Pt = vl::pnt2<double>;

// Replaces only the first occurrence of from. It throws when from is absent, so a test never runs
// quietly on the unedited configuration.
std::string Edited(const std::string& from, const std::string& to) {
  std::string text = GoodCardConfig();
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + from);
  return text.replace(at, from.size(), to);
}

// The bundle's form entry, to build configurations with other forms.
std::string IndentForm() {
  const std::string text = GoodCardConfig();
  // Ten is the length of the key text plus its colon and space, so begin falls on the form
  // object's opening brace.
  const size_t begin = text.find(R"("indent": )") + 10;
  const size_t end = text.find(R"("segmentators")");
  std::string form = text.substr(begin, end - begin);
  form.erase(form.find_last_of('}'));  // the closing brace of "forms"
  // Keeps the text up to the form's own closing brace, which is now the last one left, dropping
  // the trailing comma and whitespace.
  return form.substr(0, form.find_last_of('}') + 1);
}

TEST(CardCore, ReadsGeometryAndFormsInFileOrder) {
  const std::string forms =
      R"("forms": {"embossed": )" + IndentForm() + R"(, "second": )" + IndentForm() + "}";
  std::string config = Edited(R"("cardscale_param": 1.0)", R"("cardscale_param": 0.5)");
  // Seventeen is the length of the replaced key and value. With the scale of 0.5 this makes the
  // width 427.5.
  config.replace(config.find(R"("card_width": 856)"), 17, R"("card_width": 855)");
  const size_t begin = config.find(R"("forms")");
  const size_t end = config.find(R"(,
  "segmentators")");
  // Swaps the whole forms entry, up to the comma before "segmentators", for the two-form block.
  // This keeps the rest of the JSON intact.
  config.replace(begin, end - begin, forms);
  const MemoryBundle bundle(config);
  CardCore core;
  ASSERT_THAT(core.Configure(bundle.path), IsStatus(NO_ERRORS));
  EXPECT_EQ(core.scaled_width(), 428);  // 427.5 rounds up
  // The card height 540 times 0.5.
  EXPECT_EQ(core.scaled_height(), 270);
  ASSERT_EQ(core.forms().size(), 2u);
  EXPECT_EQ(core.forms()[0]->name, "embossed");
  EXPECT_EQ(core.forms()[1]->name, "second");
  // No "indent": the first form serves.
  EXPECT_EQ(core.FindFontSet("indent"), core.forms()[0].get());
  EXPECT_EQ(core.FindFontSet("second"), core.forms()[1].get());
  const vl::cardreader::CardFontSet& form = *core.forms()[1];
  // The second form is a copy of the bundle's form, so these are the bundle's own zones and fonts.
  EXPECT_EQ(form.number_rect, vl::rect2<int>(60, 250, 440, 30));
  EXPECT_EQ(form.small_text_rect, vl::rect2<int>(60, 330, 400, 110));
  EXPECT_EQ(form.small_font.height, 34);
  EXPECT_EQ(form.large_font.ver_gap, 0.1);
  EXPECT_NE(static_cast<const RaxCharRecognizer*>(form.name_recognizer), nullptr);
}

TEST(CardCore, ScaledSizeJustBelowAHalfRoundsDown) {
  // 1 x 0.49999999999999994 lies below a half; adding 0.5 before truncating
  // would round the sum up to 1.
  std::string config =
      Edited(R"("cardscale_param": 1.0)", R"("cardscale_param": 0.49999999999999994)");
  // A width of 1 makes the product fall just under a half, where adding 0.5 and truncating would
  // round it up.
  config.replace(config.find(R"("card_width": 856)"), 17, R"("card_width": 1)");
  const MemoryBundle bundle(config);
  CardCore core;
  ASSERT_THAT(core.Configure(bundle.path), IsStatus(NO_ERRORS));
  EXPECT_EQ(core.scaled_width(), 0);
  EXPECT_EQ(core.scaled_height(), 270);  // 269.99999999999997
}

TEST(CardCore, RefusesFormNumbersOutOfTheirRanges) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    int status;
  };
  // Each case edits one number in the good configuration. Accepted limits: gaps from 0 to 0.5,
  // font sizes from 0 to 65536, zone values within ±65536. One past any of these fails with
  // INTERNAL_ERROR.
  const Case cases[] = {
      {"gap over a half", R"("height": 30, "ver_gap": 0.1)", R"("height": 30, "ver_gap": 0.51)",
       INTERNAL_ERROR},
      {"negative gap", R"("height": 30, "ver_gap": 0.1)", R"("height": 30, "ver_gap": -0.01)",
       INTERNAL_ERROR},
      {"gap beyond any int", R"("height": 34, "ver_gap": 0.1)", R"("height": 34, "ver_gap": 1e300)",
       INTERNAL_ERROR},
      {"negative font width", R"("width": 20, "height": 34)", R"("width": -1, "height": 34)",
       INTERNAL_ERROR},
      {"font taller than any card", R"("height": 30)", R"("height": 65537)", INTERNAL_ERROR},
      // 2^32 - 1 keeps its low 32 bits: -1.
      {"font height wrapping below zero", R"("height": 30)", R"("height": 4294967295)",
       INTERNAL_ERROR},
      {"zone of negative width", "[60, 250, 440, 30]", "[60, 250, -440, 30]", INTERNAL_ERROR},
      {"zone far right", "[60, 330, 400, 110]", "[65537, 330, 400, 110]", INTERNAL_ERROR},
      {"zone far above", "[60, 330, 400, 110]", "[60, -65537, 400, 110]", INTERNAL_ERROR},
      {"widest values", R"("number": [60, 250, 440, 30])",
       R"("number": [-65536, 65536, 65536, 65536])", NO_ERRORS},
      {"largest font", R"("width": 20, "height": 30, "ver_gap": 0.1)",
       R"("width": 65536, "height": 65536, "ver_gap": 0.5)", NO_ERRORS},
      {"smallest font", R"("width": 20, "height": 34, "ver_gap": 0.1)",
       R"("width": 0, "height": 0, "ver_gap": 0)", NO_ERRORS},
  };
  // Each case gets a fresh bundle and core, so a failed Configure leaves nothing behind for the
  // next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryBundle bundle(Edited(c.from, c.to));
    CardCore core;
    EXPECT_THAT(core.Configure(bundle.path), IsStatus(c.status));
  }
}

TEST(CardCore, WithoutFormsAFrameHasNothingToReadWith) {
  // The old form entries move under an unused key. The JSON stays valid while "forms" becomes
  // empty.
  const MemoryBundle bundle(Edited(R"("forms": {)", R"("forms": {}, "unused": {)"));
  CardCore core;
  ASSERT_THAT(core.Configure(bundle.path), IsStatus(NO_ERRORS));
  EXPECT_TRUE(core.forms().empty());
  EXPECT_EQ(core.FindFontSet("indent"), nullptr);
  const zv_test::TestImage picture = zv_test::TestImage::Filled(TYP_UINT8, 50, 50, 1, 0, 9);
  CardSettings settings;
  settings.recog_number = true;
  CardResult result;
  CardRecognitionContext context;
  // With no form to read with, Process answers BAD_STATE, even on a valid one-channel picture.
  EXPECT_THAT(core.Process(picture.img, settings, result, context), IsStatus(BAD_STATE));
}

// A printed card with a number, an expiry line and a name, placed in a
// 1000 x 700 picture by a slightly tilted quadrangle.
struct Scene {
  Scene() {
    const std::vector<TextItem> items =
        card_test::CardLines("4276 1234 5678 9012", "  01/20-12/25", "IVAN PETROV");
    picture = card_test::PlaceCard(card_test::RenderFlatCard(items), quad, 1000, 700);
    // Fills the context's coefficients mapping the 856 x 540 card onto quad, the same placement
    // PlaceCard used.
    if (vl::utils::ComputeRectToQuadCoeffs(context.warp_coeffs, quad, 856, 540) < 0)
      throw std::runtime_error("coefficients");
  }
  // Declared before picture and context, and the constructor body runs after all three are built,
  // so quad is ready when it is used.
  const Quad quad{Pt(70, 60), Pt(926, 64), Pt(924, 604), Pt(72, 600)};
  vl::utils::SimpleImage picture;
  CardRecognitionContext context;
};

void ExpectNear(const vl::quad2<int>& actual, const Quad& expected) {
  for (int k = 0; k < 4; ++k) {
    // A margin of just over one pixel allows for the integer quadrangle's rounding.
    EXPECT_NEAR(actual[k].x, expected[k].x, 1.01) << k;
    EXPECT_NEAR(actual[k].y, expected[k].y, 1.01) << k;
  }
}

// Where a rectangle of the rectified card lies in the picture.
Quad Mapped(const Scene& scene, double x, double y, double w, double h) {
  const double* m = scene.context.warp_coeffs;
  const auto map = [&](double u, double v) {
    // A projective map with the ninth coefficient taken as 1. Points are divided by the
    // denominator d.
    const double d = m[6] * u + m[7] * v + 1.0;
    return Pt((m[0] * u + m[1] * v + m[2]) / d, (m[3] * u + m[4] * v + m[5]) / d);
  };
  return Quad(map(x, y), map(x + w, y), map(x + w, y + h), map(x, y + h));
}

TEST(CardCore, ReadsTheFieldsItIsAskedForAndMapsThemIntoThePicture) {
  const MemoryBundle bundle;
  CardCore core;
  ASSERT_THAT(core.Configure(bundle.path), IsStatus(NO_ERRORS));
  Scene scene;
  CardSettings settings;
  settings.recog_number = true;
  settings.recog_expiry_date = true;
  settings.recog_name = true;
  CardResult result;
  ASSERT_THAT(core.Process(*scene.picture.Get(), settings, result, scene.context),
              IsStatus(NO_ERRORS));
  EXPECT_EQ(result.number.ToUtf8(), "4276 1234 5678 9012");
  EXPECT_EQ(result.number_pattern, L"!### #### #### ####");
  // 380 is 19 cells of 20 pixels, one per character of "4276 1234 5678 9012", starting at the
  // number zone's corner (60, 250).
  ExpectNear(result.number_quad, Mapped(scene, 60, 250, 380, 30));
  EXPECT_EQ(result.expiry.ToUtf8(), "12/25");
  EXPECT_EQ(result.expiry_pattern, L"&#/##-&#/##");
  EXPECT_EQ(result.name.ToUtf8(), "IVAN PETROV");
  // The two dates sit on the small-text zone's first line. Its three lines are all kept in the
  // context.
  EXPECT_EQ(scene.context.expiry_line, 0);
  EXPECT_EQ(scene.context.text_lines.size(), 3u);
  const vl::rect2<int> name_box = result.name.GetBoundingRect();
  EXPECT_EQ(name_box.x, 60);
  ExpectNear(result.name_quad,
             Mapped(scene, name_box.x, name_box.y, name_box.width, name_box.height));
}

TEST(CardCore, LeavesFieldsItIsNotAskedForAlone) {
  const MemoryBundle bundle;
  CardCore core;
  ASSERT_THAT(core.Configure(bundle.path), IsStatus(NO_ERRORS));
  Scene scene;
  CardSettings settings;
  settings.recog_expiry_date = true;
  CardResult result;
  // These quadrangles must come back unchanged, showing that RecognizeFields leaves fields not
  // asked for untouched.
  const vl::quad2<int> sentinel(vl::pnt2<int>(1, 2), vl::pnt2<int>(3, 4), vl::pnt2<int>(5, 6),
                                vl::pnt2<int>(7, 8));
  result.number_quad = sentinel;
  result.name_quad = sentinel;
  ASSERT_THAT(
      core.RecognizeFields(*scene.picture.Get(), settings, result, *core.forms()[0], scene.context),
      IsStatus(NO_ERRORS));
  EXPECT_TRUE(result.number.cells.empty());
  EXPECT_TRUE(result.number_pattern.empty());
  EXPECT_EQ(result.number_quad, sentinel);
  EXPECT_EQ(result.name_quad, sentinel);
  EXPECT_EQ(result.expiry.ToUtf8(), "12/25");
}

TEST(CardCore, RefusesPicturesAndQuadranglesItCannotUse) {
  const MemoryBundle bundle;
  CardCore core;
  ASSERT_THAT(core.Configure(bundle.path), IsStatus(NO_ERRORS));
  CardSettings settings;
  settings.recog_number = true;
  const zv_test::TestImage rgb = zv_test::TestImage::Filled(TYP_UINT8, 40, 40, 3, 0, 9);
  const zv_test::TestImage signed_bytes = zv_test::TestImage::Filled(2, 40, 40, 1, 0, 9);
  const RaxImg empty{};
  // A three-channel picture, a one-channel picture of another element type and an empty image are
  // each refused with BAD_ARGS.
  for (const RaxImg* picture : {&rgb.img, &signed_bytes.img, &empty}) {
    CardResult result;
    CardRecognitionContext context;
    EXPECT_THAT(core.Process(*picture, settings, result, context), IsStatus(BAD_ARGS));
  }
  // Coefficients that send every point of the card to infinity.
  Scene scene;
  CardRecognitionContext context;
  const double to_infinity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  std::copy(to_infinity, to_infinity + 9, context.warp_coeffs);
  CardResult result;
  // The picture is valid; only the context's coefficients make the frame fail, with
  // INTERNAL_ERROR.
  EXPECT_THAT(core.Process(*scene.picture.Get(), settings, result, context),
              IsStatus(INTERNAL_ERROR));
}

TEST(WipeOcrString, EmptiesTheString) {
  vl::ocr::OcrString text;
  text.push_back(
      vl::ocr::OcrCell(vl::rect2<int>(1, 2, 3, 4), vl::ocr::OcrCellVariant{'7', 0.9, 0.2}));
  text.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{'A', 0.5, 0.0}));
  // Marks the second cell's flag and the string's attributes, so the wipe is shown to reset them
  // too.
  text.flags[1] = 9;
  text.attributes = 5;
  vl::cardreader::WipeOcrString(text);
  EXPECT_TRUE(text.cells.empty());
  EXPECT_TRUE(text.flags.empty());
  EXPECT_EQ(text.attributes, 0u);
  vl::cardreader::WipeOcrString(text);  // an empty string stays empty
  EXPECT_TRUE(text.cells.empty());
}

// Clear resets the flags and the OCR strings. The patterns, confidences and scores stay as set.
TEST(CardResult, ClearEmptiesTheFieldsAndKeepsTheRest) {
  CardResult result;
  result.accepted = true;
  result.embossed = true;
  result.number.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{'4', 1.0, 0.0}));
  result.name.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{'A', 1.0, 0.0}));
  result.name.attributes = 1;
  result.number_pattern = L"&#/##";
  result.number_confidence = 0.25;
  result.number_scores = {0.5};
  result.Clear();
  EXPECT_FALSE(result.accepted);
  EXPECT_FALSE(result.embossed);
  EXPECT_TRUE(result.number.cells.empty());
  EXPECT_TRUE(result.name.cells.empty());
  EXPECT_EQ(result.name.attributes, 0u);
  EXPECT_EQ(result.number_pattern, L"&#/##");
  EXPECT_EQ(result.number_confidence, 0.25);
  EXPECT_EQ(result.number_scores, std::vector<double>{0.5});
}

}  // namespace
