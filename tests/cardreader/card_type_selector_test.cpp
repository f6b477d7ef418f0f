/*
 * Tests for CardTypeSelector, which is configured from a JSON selector file naming a registration
 * zone, a font and two models (type and font kind), and whose Select reads a picture through
 * rectangle-to-quad coefficients and sets turned and kind. The helpers render flat cards of three
 * layouts, optionally half-turned, and place them in a larger picture. They also build template or
 * constant models and serve them from an in-memory folder that Configure reads. The cases check
 * how type classes map to turned and kind, that a failed Select leaves the selection at its
 * defaults, and that black fills the preview where the card lies outside the picture. They also
 * check which selector files configure and which are refused.
 */
#include "cardreader/card_type_selector.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/rax_err.h"
#include "image/core/layout.h"
#include "image/core/simple_image.h"
#include "image/warp/image_utils.h"
#include "tests/cardreader/card_bundle.h"
#include "tests/cardreader/card_renderer.h"
#include "tests/cardreader/template_models.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using card_test::TextItem;
using vl::cardreader::BuildTypeFeatures;
using vl::cardreader::CardTypeSelection;
using vl::cardreader::CardTypeSelector;
using zv_test::IsStatus;
using Quad = vl::quad2<double>;
using Pt = vl::pnt2<double>;

// Registration zone and font of the selector file.
const char kSelectorKeys[] = R"("reg_zone": [60, 450, 400, 40, 99], "reg_font": [34.9, 20.7, 0.1])";

// The result is a JSON object built by concatenation, so any extra text must begin with a comma;
// the default names both models, and callers pass another extra to point a key at a different
// model file.
std::string SelectorFile(
    const std::string& extra = R"(, "indemb_selector": "kind.pb", "type_selector": "type.pb")") {
  return std::string("{") + kSelectorKeys + extra + "}";
}

// A card of layout 0, 1 or 2 (the three type templates), always with a
// registration line in the zone.
vl::utils::SimpleImage Layout(int layout) {
  std::vector<TextItem> items;
  const card_test::GlyphFont large{26, 40, 0.1};
  const card_test::GlyphFont small{20, 34, 0.1};
  TextItem reg;
  // The registration line starts at (60, 453), inside the zone [60, 450, 400, 40] of
  // kSelectorKeys, so every layout gives the selector text to read in the same place.
  reg.text = "ABCD 1234 5678";
  reg.x = 60;
  reg.y = 453;
  reg.font = small;
  items.push_back(reg);
  TextItem number;
  number.font = large;
  // Only the layout 0 number is embossed; layouts 1 and 2 differ from it and from each other by
  // where their lines sit.
  number.embossed = layout == 0;
  if (layout == 0) {
    number.text = "4276 1234 5678 9012";
    number.x = 60;
    number.y = 250;
  } else if (layout == 1) {
    number.text = "5536 9137";
    number.x = 420;
    number.y = 60;
  } else {
    number.text = "2200 7001 2345 6789";
    number.x = 40;
    number.y = 120;
    // Layout 2 gets a second line that copies the number's font and x, 210 pixels lower than the
    // number.
    TextItem more = number;
    more.text = "IVAN PETROV";
    more.y = 330;
    items.push_back(more);
  }
  items.push_back(number);
  return card_test::RenderFlatCard(items);
}

vl::utils::SimpleImage Turned(const vl::utils::SimpleImage& card) {
  // turned starts as a copy of card and is the destination of the half turn; a negative status
  // throws so a broken rotation fails the test at once.
  vl::utils::SimpleImage turned(*card.Get());
  if (RotateRaxImageBy90(turned.Get(), card.Get(), 2) < 0) throw std::runtime_error("turn");
  return turned;
}

// Uses the zone and font of kSelectorKeys with the font truncated to ints (34.9 to 34, 20.7 to
// 20), the same truncation the configuration tests expect, so the templates match what the
// selector computes from the file.
std::vector<float> Features(const vl::utils::SimpleImage& card) {
  RaxImg f{};
  RaxImgGuard guard(&f);
  if (BuildTypeFeatures(f, *card.Get(), vl::rect2<int>(60, 450, 400, 40), 34, 20, 0.1) < 0)
    throw std::runtime_error("features");
  std::vector<float> v;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      v.push_back(reinterpret_cast<const float*>(f.pScan0 + int64_t{y} * f.stride)[x]);
  return v;
}

// Nearest-template type model over the three layouts upright ("0", "2",
// "4") and turned ("1", "3", "5").
std::string TemplateTypeModel() {
  // Templates are pushed upright then turned for each layout, so layout L lands at index 2L
  // upright and 2L + 1 turned, matching the class names "012345" in order.
  std::vector<std::vector<float>> templates;
  for (int layout = 0; layout < 3; ++layout) {
    templates.push_back(Features(Layout(layout)));
    templates.push_back(Features(Turned(Layout(layout))));
  }
  return card_test::TemplateModel(2, 129, "012345", templates, 4.0f);
}

// The folder exists only inside this function, which works because Configure reads every file it
// needs before returning; any other status throws so callers never get an unconfigured selector.
std::unique_ptr<CardTypeSelector> Configured(const std::string& type_model,
                                             const std::string& kind_model) {
  const zv_test::MemoryFolder folder({{"sel/selector.json", SelectorFile()},
                                      {"sel/type.pb", type_model},
                                      {"sel/kind.pb", kind_model}},
                                     "sel");
  auto selector = std::make_unique<CardTypeSelector>();
  const int rc = selector->Configure(vl::utils::JoinFilePath(folder.path, "selector.json"));
  if (rc != NO_ERRORS) throw std::runtime_error("selector did not configure");
  return selector;
}

// Font-kind answers for every character: A, B as the first two classes.
std::string KindModel(float a, float b) { return card_test::ConstantModel("ab", {a, b}); }

// Type answers: one probability per class "0".."5".
std::string TypeModel(const std::vector<float>& p) { return card_test::ConstantModel("012345", p); }

// The quad spans 856 by 540, the card size passed to ComputeRectToQuadCoeffs, so the card sits
// unscaled at offset (40, 30) inside the default 940 by 600 picture.
const Quad kUpright(Pt(40, 30), Pt(896, 30), Pt(896, 570), Pt(40, 570));

// Holds a picture with a card placed on it and the nine coefficients that map the 856 by 540 card
// rectangle onto the same quad, as Select needs.
struct Picture {
  explicit Picture(const vl::utils::SimpleImage& card, const Quad& quad = kUpright, int w = 940,
                   int h = 600)
      : image(card_test::PlaceCard(card, quad, w, h)) {
    if (vl::utils::ComputeRectToQuadCoeffs(coeffs, quad, 856, 540) < 0)
      throw std::runtime_error("coefficients");
  }
  vl::utils::SimpleImage image;
  double coeffs[9];
};

int Select(const CardTypeSelector& selector, CardTypeSelection& out, const Picture& picture,
           RaxImg* preview = nullptr) {
  return selector.Select(out, *picture.image.Get(), picture.coeffs, preview);
}

// With the template model, layout 0 reads as class 0 or 1 (kind 2) and layout 2 as class 4 or 5
// (kind 3). Layout 1 reads as class 2 or 3, where the font-kind model decides: A = 0.9 against B =
// 0.1 gives kind 1.
TEST(CardTypeSelector, TellsLayoutsAndHalfTurnsApart) {
  const auto selector = Configured(TemplateTypeModel(), KindModel(0.9f, 0.1f));
  struct Case {
    const char* name;
    int layout;
    bool turned;
    int kind;
  };
  const Case cases[] = {
      {"layout 0", 0, false, 2},
      {"layout 0 turned", 0, true, 2},
      {"layout 2", 2, false, 3},
      {"layout 2 turned", 2, true, 3},
      {"layout 1, font kind", 1, false, 1},
      {"layout 1 turned", 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vl::utils::SimpleImage card = c.turned ? Turned(Layout(c.layout)) : Layout(c.layout);
    CardTypeSelection out;
    // -9 is no kind the selector gives, so a matching kind proves Select wrote the field.
    out.kind = -9;
    ASSERT_THAT(Select(*selector, out, Picture(card)), IsStatus(NO_ERRORS));
    EXPECT_EQ(out.turned, c.turned);
    EXPECT_EQ(out.kind, c.kind);
  }
}

// Classes 0 and 1 give kind 2, classes 4 and 5 give kind 3, and an odd class means turned. Classes
// 2 and 3 ask the font-kind model, which gives kind 1 when A is at least 0.75 B and kind 0
// otherwise: 0.375 against 0.5 is exactly 0.75 and gives 1, while 0.3625 gives 0.
TEST(CardTypeSelector, DecidesTurnAndKindFromTheTypeReading) {
  const Picture picture(Layout(1));
  struct Case {
    const char* name;
    std::vector<float> type;  // probabilities of "0".."5"
    float a, b;               // font-kind class sums per character
    bool turned;
    int kind;
  };
  const Case cases[] = {
      {"0 gives 2", {0.9f, 0.02f, 0.02f, 0.02f, 0.02f, 0.02f}, 0.5f, 0.5f, false, 2},
      {"1 is turned", {0.02f, 0.9f, 0.02f, 0.02f, 0.02f, 0.02f}, 0.5f, 0.5f, true, 2},
      {"5 gives 3 turned", {0.01f, 0.01f, 0.01f, 0.01f, 0.05f, 0.91f}, 0.5f, 0.5f, true, 3},
      // A clear "4": the runner-up "2" is at most a tenth.
      {"clear 4", {0.01f, 0.01f, 0.08f, 0.01f, 0.9f, 0.01f}, 0.5f, 0.5f, false, 3},
      // "2" above a tenth of "4": every class but "2" and "3" is cut to a
      // hundredth and "2" wins: the font-kind model decides.
      {"4 with a close 2", {0.05f, 0.05f, 0.2f, 0.05f, 0.6f, 0.05f}, 0.375f, 0.5f, false, 1},
      // A = 0.75 B exactly gives kind 1, just below gives 0.
      {"3 at the boundary", {0.01f, 0.01f, 0.01f, 0.9f, 0.01f, 0.01f}, 0.375f, 0.5f, true, 1},
      {"3 below the boundary", {0.01f, 0.01f, 0.01f, 0.9f, 0.01f, 0.01f}, 0.3625f, 0.5f, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto selector = Configured(TypeModel(c.type), KindModel(c.a, c.b));
    CardTypeSelection out;
    out.kind = -9;
    ASSERT_THAT(Select(*selector, out, picture), IsStatus(NO_ERRORS));
    EXPECT_EQ(out.turned, c.turned);
    EXPECT_EQ(out.kind, c.kind);
  }
}

// Class 2 needs the font-kind model, so with that model unreadable Select fails; the selection
// left at its defaults shows turned false and kind 1.
TEST(CardTypeSelector, LeavesTheSelectionAloneWhenItFails) {
  const Picture picture(Layout(1));
  const zv_test::MemoryFolder folder(
      {{"sel/selector.json", SelectorFile()},
       {"sel/type.pb", TypeModel({0.05f, 0.05f, 0.8f, 0.05f, 0.05f, 0.05f})},
       {"sel/kind.pb", "not a model"}},
      "sel");
  CardTypeSelector selector;
  // The font-kind model's failure does not fail the configuration...
  ASSERT_THAT(selector.Configure(vl::utils::JoinFilePath(folder.path, "selector.json")),
              IsStatus(NO_ERRORS));
  // ...but every font-kind decision: the selection keeps its defaults.
  CardTypeSelection out;
  EXPECT_THAT(Select(selector, out, picture), IsStatus(BAD_STATE));
  EXPECT_FALSE(out.turned);
  EXPECT_EQ(out.kind, 1);

  // A type class outside "0".."5".
  const zv_test::MemoryFolder seven(
      {{"sel/selector.json",
        SelectorFile(R"(, "indemb_selector": "kind.pb", "type_selector": "seven.pb")")},
       {"sel/kind.pb", KindModel(0.5f, 0.5f)},
       {"sel/seven.pb", card_test::ConstantModel("0127", {0.01f, 0.01f, 0.01f, 0.9f})}},
      "sel");
  ASSERT_THAT(selector.Configure(vl::utils::JoinFilePath(seven.path, "selector.json")),
              IsStatus(NO_ERRORS));
  // Reset to the defaults so the checks below see only what this Select call leaves behind.
  out = CardTypeSelection();
  // The model's class "7" wins with 0.9, and a class outside "0".."5" ends Select with
  // INTERNAL_ERROR, not with a guessed kind.
  EXPECT_THAT(Select(selector, out, picture), IsStatus(INTERNAL_ERROR));
  EXPECT_FALSE(out.turned);
  EXPECT_EQ(out.kind, 1);

  // Pictures it cannot read.
  const zv_test::TestImage rgb = zv_test::TestImage::Filled(TYP_UINT8, 30, 30, 3, 0, 9);
  // A three-channel picture is refused, as are missing coefficients on the next line, both with
  // BAD_ARGS.
  EXPECT_THAT(selector.Select(out, rgb.img, picture.coeffs, nullptr), IsStatus(BAD_ARGS));
  EXPECT_THAT(selector.Select(out, *picture.image.Get(), nullptr, nullptr), IsStatus(BAD_ARGS));
}

// The quad runs from x = -428 to 428, so the left half of the 856-wide card lies outside the
// 600-wide picture. A class 4 model makes the selection kind 3 regardless of what the cut card
// looks like.
TEST(CardTypeSelector, CutsACardHalfOutsideThePictureOverBlack) {
  const auto selector =
      Configured(TypeModel({0.01f, 0.01f, 0.01f, 0.01f, 0.95f, 0.01f}), KindModel(0.5f, 0.5f));
  // The card's left half lies left of the picture.
  const Picture picture(Layout(0), Quad(Pt(-428, 20), Pt(428, 20), Pt(428, 560), Pt(-428, 560)),
                        600, 600);
  // The preview starts filled with nonzero values, so a zero left behind shows the selector wrote
  // black there.
  zv_test::TestImage preview = zv_test::TestImage::Filled(TYP_UINT8, 856, 540, 1, 3, 77);
  CardTypeSelection out;
  ASSERT_THAT(Select(*selector, out, picture, &preview.img), IsStatus(NO_ERRORS));
  EXPECT_EQ(out.kind, 3);
  int nonzero_left = 0;
  int nonzero_right = 0;
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 856; ++x) {
      // The band from x = 420 to 436 around the picture edge at card x 428 is skipped, because
      // interpolation may blend both sides there.
      if (x < 420 && preview.At<uint8_t>(x, y) != 0) ++nonzero_left;
      if (x > 436 && preview.At<uint8_t>(x, y) != 0) ++nonzero_right;
    }
  EXPECT_EQ(nonzero_left, 0);
  // At least 400 * 500 nonzero pixels on the right shows the part inside the picture was copied,
  // not blanked.
  EXPECT_GT(nonzero_right, 400 * 500);
  EXPECT_TRUE(preview.PaddingUntouched());
}

// Every incomplete or malformed file gives INTERNAL_ERROR, except an unreadable type model
// (BAD_ARGS) and an unreadable font-kind model, which still configures.
TEST(CardTypeSelector, ConfigurationRefusesIncompleteFiles) {
  const std::string kind = KindModel(0.5f, 0.5f);
  const std::string type = TypeModel({0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
  struct Case {
    const char* name;
    std::string file;
    int status;
  };
  const Case cases[] = {
      {"complete", SelectorFile(), NO_ERRORS},
      {"no type model key",
       R"({"reg_zone": [1, 2, 3, 4], "reg_font": [1, 2, 3], "indemb_selector": "kind.pb"})",
       INTERNAL_ERROR},
      {"three zone values",
       R"({"reg_zone": [1, 2, 3], "reg_font": [1, 2, 3], "indemb_selector": "kind.pb", "type_selector": "type.pb"})",
       INTERNAL_ERROR},
      {"two font values",
       R"({"reg_zone": [1, 2, 3, 4], "reg_font": [1, 2], "indemb_selector": "kind.pb", "type_selector": "type.pb"})",
       INTERNAL_ERROR},
      {"zone of text",
       R"({"reg_zone": "1 2 3 4", "reg_font": [1, 2, 3], "indemb_selector": "kind.pb", "type_selector": "type.pb"})",
       INTERNAL_ERROR},
      {"bad JSON", "{\"reg_zone\": [", INTERNAL_ERROR},
      {"missing model file",
       SelectorFile(R"(, "indemb_selector": "kind.pb", "type_selector": "none.pb")"),
       INTERNAL_ERROR},
      {"type model unreadable",
       SelectorFile(R"(, "indemb_selector": "kind.pb", "type_selector": "junk.pb")"), BAD_ARGS},
      {"font-kind model unreadable",
       SelectorFile(R"(, "indemb_selector": "junk.pb", "type_selector": "type.pb")"), NO_ERRORS},
  };
  // One selector is reused for every case, including after failures, so each Configure must work
  // from whatever state the previous one left.
  CardTypeSelector selector;  // configured again and again: nothing leaks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zv_test::MemoryFolder folder({{"sel/selector.json", c.file},
                                        {"sel/type.pb", type},
                                        {"sel/kind.pb", kind},
                                        {"sel/junk.pb", "junk"}},
                                       "sel");
    EXPECT_EQ(selector.Configure(vl::utils::JoinFilePath(folder.path, "selector.json")), c.status);
  }
  // A selector file that does not exist is refused like a malformed one.
  EXPECT_THAT(selector.Configure(zv_test::Files({}, "missing.json")), IsStatus(INTERNAL_ERROR));
}

// Zone values must lie on the 856 by 540 card, font sizes within it and within int, and the margin
// in [0, 0.5]; a refused file leaves the earlier models in place.
TEST(CardTypeSelector, ConfigurationRefusesNumbersOffTheCardAndKeepsItsModels) {
  struct Case {
    const char* name;
    const char* keys;  // "reg_zone" and "reg_font"
    int status;
  };
  const Case cases[] = {
      {"zone right of the card", R"("reg_zone": [857, 450, 400, 40], "reg_font": [34, 20, 0.1])",
       INTERNAL_ERROR},
      {"zone below the card", R"("reg_zone": [60, 541, 400, 40], "reg_font": [34, 20, 0.1])",
       INTERNAL_ERROR},
      {"zone wider than the card", R"("reg_zone": [60, 450, 857, 40], "reg_font": [34, 20, 0.1])",
       INTERNAL_ERROR},
      {"zone of negative height", R"("reg_zone": [60, 450, 400, -1], "reg_font": [34, 20, 0.1])",
       INTERNAL_ERROR},
      {"zone left of the card", R"("reg_zone": [-1, 450, 400, 40], "reg_font": [34, 20, 0.1])",
       INTERNAL_ERROR},
      {"font taller than the card", R"("reg_zone": [60, 450, 400, 40], "reg_font": [541, 20, 0.1])",
       INTERNAL_ERROR},
      {"font of negative width", R"("reg_zone": [60, 450, 400, 40], "reg_font": [34, -1, 0.1])",
       INTERNAL_ERROR},
      {"font wider than any int", R"("reg_zone": [60, 450, 400, 40], "reg_font": [34, 1e300, 0.1])",
       INTERNAL_ERROR},
      {"negative margin", R"("reg_zone": [60, 450, 400, 40], "reg_font": [34, 20, -0.01])",
       INTERNAL_ERROR},
      {"margin over a half", R"("reg_zone": [60, 450, 400, 40], "reg_font": [34, 20, 0.51])",
       INTERNAL_ERROR},
      // Truncated first, as a cast would: 540.9 and 856.9 are on the card,
      // -0.9 is 0.
      {"largest values", R"("reg_zone": [856, 540, 856, 540], "reg_font": [540.9, 856.9, 0.5])",
       NO_ERRORS},
      {"smallest values", R"("reg_zone": [0, 0, 0, 0], "reg_font": [-0.9, 0, 0])", NO_ERRORS},
  };
  const Picture picture(Layout(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A "4": kind 3 with the models configured first.
    const auto selector =
        Configured(TypeModel({0.01f, 0.01f, 0.01f, 0.01f, 0.95f, 0.01f}), KindModel(0.5f, 0.5f));
    // The file's own type model would answer "0": kind 2.
    const zv_test::MemoryFolder folder(
        {{"sel/selector.json",
          std::string("{") + c.keys + R"(, "indemb_selector": "kind.pb", )"
                                      R"("type_selector": "type.pb"})"},
         {"sel/type.pb", TypeModel({0.95f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f})},
         {"sel/kind.pb", KindModel(0.5f, 0.5f)}},
        "sel");
    ASSERT_THAT(selector->Configure(vl::utils::JoinFilePath(folder.path, "selector.json")),
                IsStatus(c.status));
    // A file that configures has replaced the models with its own, so the kind 3 check applies
    // only to refused files.
    if (c.status == NO_ERRORS) continue;
    CardTypeSelection out;
    ASSERT_THAT(Select(*selector, out, picture), IsStatus(NO_ERRORS));
    EXPECT_EQ(out.kind, 3);
  }
}

TEST(CardTypeSelector, RefusesTheFuzzedFontWidthBeyondTheIntRange) {
  // An input of the card configuration fuzz target, less its first byte
  // (odd: the rest is the selector file beside the test bundle). No int
  // holds its font width, about 2.08e49.
  const std::string text =
      R"({"reg_zone": [60, 450, 400, 40], "reg_font": [34, )"
      R"(20777777777777777777777777777777777777777777777777, 0.1], )"
      R"("indemb_selector": "kind.pb", "type_selector": "type.pb"})";
  // The rest of the bundle comes from card_test::Bundle so only the selector file differs between
  // the two configurations.
  std::map<std::string, std::string> files = card_test::Bundle("card");
  files["card/selector.json"] = text;
  const zv_test::MemoryFolder folder(files, "card");
  CardTypeSelector selector;
  EXPECT_THAT(selector.Configure(vl::utils::JoinFilePath(folder.path, "selector.json")),
              IsStatus(INTERNAL_ERROR));
  // The same file with a width on the card configures.
  files["card/selector.json"].replace(text.find("2077"), 50, "20");
  const zv_test::MemoryFolder fixed(files, "card");
  EXPECT_THAT(selector.Configure(vl::utils::JoinFilePath(fixed.path, "selector.json")),
              IsStatus(NO_ERRORS));
}

}  // namespace
