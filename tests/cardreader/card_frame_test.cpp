#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cardreader/indent_card_session.h"
#include "foundation/rax_err.h"
#include "image/core/layout.h"
#include "tests/cardreader/card_bundle.h"
#include "tests/support/test_image.h"

namespace {

using card_test::TextItem;
using vl::cardreader::CardResult;
using vl::cardreader::CardSettings;
using vl::cardreader::IndentCardSession;
using Quad = vl::quad2<double>;
using Pt = vl::pnt2<double>;

// A printed card with a Luhn-valid number, an expiry date and a name.
vl::utils::SimpleImage Card(const std::string& number = "4012 8888 8888 1881") {
  const std::vector<TextItem> items = card_test::CardLines(number, "  12/25", "IVAN PETROV");
  return card_test::RenderFlatCard(items);
}

const Quad kQuad(Pt(60, 50), Pt(916, 50), Pt(916, 590), Pt(60, 590));

CardSettings Everything() {
  CardSettings s;
  s.recog_number = s.recog_expiry_date = s.recog_name = true;
  s.postprocess_number = s.postprocess_expiry_date = s.postprocess_name = true;
  return s;
}

template <class Session = IndentCardSession>
std::unique_ptr<Session> Configured(const std::map<std::string, std::string>& changes = {}) {
  auto session = std::make_unique<Session>();
  const card_test::MemoryBundle bundle(card_test::GoodCardConfig(), changes);
  if (session->ConfigureFromFilePath(bundle.path) != NO_ERRORS)
    throw std::runtime_error("bundle did not configure");
  return session;
}

TEST(CardFrame, ReadsARenderedCard) {
  const auto session = Configured();
  const vl::utils::SimpleImage picture = card_test::PlaceCard(Card(), kQuad, 1000, 660);
  CardResult result;
  ASSERT_EQ(session->ProcessImageWithRoi(*picture.Get(), Everything(), result,
                                         vl::rect2<int>(0, 0, 1000, 660)),
            NO_ERRORS);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(result.card_quad[k].x, kQuad[k].x, 6) << k;
    EXPECT_NEAR(result.card_quad[k].y, kQuad[k].y, 6) << k;
  }
  EXPECT_EQ(result.number.ToUtf8(), "4012 8888 8888 1881");
  EXPECT_EQ(result.expiry.ToUtf8(), "12/25");
  EXPECT_EQ(result.name.ToUtf8(), "IVAN PETROV");
  EXPECT_TRUE(result.accepted);
  EXPECT_EQ(session->frame_count(), 1u);
}

TEST(CardFrame, ReportsQuadranglesInThePictureOfTheRegion) {
  const auto session = Configured();
  // The card's corner at (10, 20) inside a region at (100, 50).
  const Quad quad(Pt(110, 70), Pt(966, 70), Pt(966, 610), Pt(110, 610));
  const vl::utils::SimpleImage picture = card_test::PlaceCard(Card(), quad, 1200, 800);
  CardResult result;
  ASSERT_EQ(session->ProcessImageWithRoi(*picture.Get(), Everything(), result,
                                         vl::rect2<int>(100, 50, 1000, 700)),
            NO_ERRORS);
  EXPECT_NEAR(result.card_quad[0].x, 110, 6);
  EXPECT_NEAR(result.card_quad[0].y, 70, 6);
  EXPECT_NEAR(result.card_quad[2].x, 966, 6);
  EXPECT_NEAR(result.card_quad[2].y, 610, 6);
  // The number's box starts at (60, 250) of the card.
  EXPECT_NEAR(result.number_quad[0].x, 110 + 60, 6);
  EXPECT_NEAR(result.number_quad[0].y, 70 + 250, 6);
  EXPECT_NEAR(result.name_quad[0].x, 110 + 60, 6);
  EXPECT_EQ(result.number.ToUtf8(), "4012 8888 8888 1881");
}

TEST(CardFrame, HalvesTheWeightOfAFrameWithoutACard) {
  const auto session = Configured();
  // A flat picture: the refinder's best quadrangle scores too low.
  const zv_test::TestImage flat = zv_test::TestImage::Filled(TYP_UINT8, 400, 300, 1, 0, 90);
  CardResult result;
  ASSERT_EQ(
      session->ProcessImageWithRoi(flat.img, Everything(), result, vl::rect2<int>(0, 0, 400, 300)),
      NO_ERRORS);
  EXPECT_FALSE(result.card_found);
  EXPECT_LE(result.card_score, 0.165);
  // Every field weighs 0.5 for the missing card, times 0.1 when what was
  // read of it was not accepted.
  const CardResult& frame = session->history()[0];
  for (double c : {frame.number_confidence, frame.expiry_confidence, frame.name_confidence})
    EXPECT_TRUE(std::abs(c - 0.5) < 1e-12 || std::abs(c - 0.05) < 1e-12) << c;
  EXPECT_FALSE(result.accepted);
}

TEST(CardFrame, FailsWithoutTouchingTheStream) {
  const auto session = Configured();
  const vl::utils::SimpleImage picture = card_test::PlaceCard(Card(), kQuad, 1000, 660);
  CardResult result;
  ASSERT_EQ(session->ProcessImageWithRoi(*picture.Get(), Everything(), result,
                                         vl::rect2<int>(0, 0, 1000, 660)),
            NO_ERRORS);
  const std::string first = session->last_result().number.ToUtf8();
  // A region reaching past the picture.
  CardResult other;
  EXPECT_EQ(session->ProcessImageWithRoi(*picture.Get(), Everything(), other,
                                         vl::rect2<int>(10, 10, 1000, 660)),
            BAD_ARGS);
  // A picture the refinder refuses: its status.
  const zv_test::TestImage tiny = zv_test::TestImage::Filled(TYP_UINT8, 2, 2, 1, 0, 90);
  EXPECT_EQ(session->ProcessImageWithRoi(tiny.img, Everything(), other, vl::rect2<int>(0, 0, 2, 2)),
            BAD_ARGS);
  EXPECT_EQ(session->frame_count(), 1u);
  EXPECT_EQ(session->history().size(), 1u);
  EXPECT_EQ(session->last_result().number.ToUtf8(), first);
}

// A refinder configuration of one contour form with the given pins (x, y,
// w, h as fractions) and lines per side.
std::string RefinderConfig(const std::string& pins, int lines_count) {
  return R"({"general": {"variants_per_form": 4, "variants_per_result": 4,
                "scaled_image_width": 320, "details": "",
                "forms": [{"form_type": "contour", "pins": [)" + pins + R"(]}]},
    "line_detection": {"gradient_threshold": 10, "vehicle": false, "use_components": false,
                       "lines_count": )" + std::to_string(lines_count) + R"(},
    "selector": {"angle_threshold": 0, "corner_threshold": 0, "ratio_threshold": 0.2,
                 "focal_length": 1.0, "expected_size": [[856, 540]]}})";
}

const char kQuadrantPins[] =
    "[0, 0, 0.5, 0.5], [0.5, 0, 0.5, 0.5], [0.5, 0.5, 0.5, 0.5], [0, 0.5, 0.5, 0.5]";

// A frame that fails after a good one leaves the stream as the good one left it.
void ExpectStreamOfOneFrame(const IndentCardSession& session, const std::string& number) {
  EXPECT_EQ(session.frame_count(), 1u);
  ASSERT_EQ(session.history().size(), 1u);
  EXPECT_EQ(session.history()[0].number.ToUtf8(), number);
  EXPECT_EQ(session.last_result().number.ToUtf8(), number);
}

// A stream whose refinder settings a test replaces between frames.
struct RefinderSwapSession : IndentCardSession {
  void UseRefinder(const std::string& text) {
    if (refinder_config_.ReadFromString(text) < 0) throw std::runtime_error("refinder config");
  }
};

// One good frame read, then the refinder settings replaced.
std::unique_ptr<RefinderSwapSession> AfterOneFrame(const vl::utils::SimpleImage& picture,
                                                   const std::string& refinder) {
  auto session = Configured<RefinderSwapSession>();
  CardResult result;
  if (session->ProcessImageWithRoi(*picture.Get(), Everything(), result,
                                   vl::rect2<int>(0, 0, picture.Get()->width,
                                                  picture.Get()->height)) != NO_ERRORS ||
      result.number.ToUtf8() != "4012 8888 8888 1881")
    throw std::runtime_error("the good frame did not read");
  session->UseRefinder(refinder);
  return session;
}

TEST(CardFrame, EndsAtOnceWhenNoCardIsFound) {
  const vl::utils::SimpleImage picture = card_test::PlaceCard(Card(), kQuad, 1000, 660);
  // A refinder that looks for no lines finds no quadrangle in any picture.
  const auto session = AfterOneFrame(picture, RefinderConfig(kQuadrantPins, 0));
  CardResult result;
  result.card_score = 0.7;
  result.embossed = true;
  EXPECT_EQ(session->ProcessImageWithRoi(*picture.Get(), Everything(), result,
                                         vl::rect2<int>(0, 0, 1000, 660)),
            NO_SENSE);
  // Cleared, then left: the refinder wrote no score, nothing was read.
  EXPECT_FALSE(result.embossed);
  EXPECT_EQ(result.card_score, 0.7);
  EXPECT_TRUE(result.number.cells.empty());
  ExpectStreamOfOneFrame(*session, "4012 8888 8888 1881");
}

TEST(CardFrame, ADegenerateCardQuadrangleFailsTheFrameAndKeepsTheStream) {
  const vl::utils::SimpleImage picture = card_test::PlaceCard(Card(), kQuad, 1000, 660);
  // Four identical pins: the four sides find the same strongest lines, so
  // all four corners meet in one point.
  const std::string same = "[0.1, 0.1, 0.8, 0.8]";
  const auto session =
      AfterOneFrame(picture, RefinderConfig(same + ", " + same + ", " + same + ", " + same, 1));
  CardResult result;
  EXPECT_EQ(session->ProcessImageWithRoi(*picture.Get(), Everything(), result,
                                         vl::rect2<int>(0, 0, 1000, 660)),
            BAD_ARGS);
  // The refinder did answer, with a single point.
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(result.card_quad[k].x, result.card_quad[0].x) << k;
    EXPECT_EQ(result.card_quad[k].y, result.card_quad[0].y) << k;
  }
  EXPECT_TRUE(result.number.cells.empty());
  ExpectStreamOfOneFrame(*session, "4012 8888 8888 1881");
}

TEST(CardFrame, KeepsTheLastFourFramesAndForgetsThemOnReset) {
  const auto session = Configured();
  const vl::utils::SimpleImage early = card_test::PlaceCard(Card(), kQuad, 1000, 660);
  const vl::utils::SimpleImage late =
      card_test::PlaceCard(Card("5500 0000 0000 0004"), kQuad, 1000, 660);
  for (int frame = 1; frame <= 5; ++frame) {
    SCOPED_TRACE(frame);
    CardResult result;
    ASSERT_EQ(session->ProcessImageWithRoi(*(frame == 5 ? late : early).Get(), Everything(), result,
                                           vl::rect2<int>(0, 0, 1000, 660)),
              NO_ERRORS);
    // Found, and (before the fifth frame mixes two numbers) accepted.
    if (frame < 5) {
      EXPECT_EQ(result.number_confidence, 1.0);
    }
  }
  EXPECT_EQ(session->frame_count(), 5u);
  ASSERT_EQ(session->history().size(), 4u);
  // The fifth frame took the first one's place.
  EXPECT_EQ(session->history()[0].number.ToUtf8(), "5500 0000 0000 0004");
  EXPECT_EQ(session->history()[1].number.ToUtf8(), "4012 8888 8888 1881");

  IndentCardSession& s = *session;
  s.Reset();
  EXPECT_EQ(s.frame_count(), 0u);
  EXPECT_TRUE(s.history().empty());
  EXPECT_TRUE(s.last_result().number.cells.empty());
  EXPECT_TRUE(s.last_result().name.cells.empty());
  // The stream starts anew: the first frame's reading alone.
  CardResult result;
  ASSERT_EQ(
      s.ProcessImageWithRoi(*late.Get(), Everything(), result, vl::rect2<int>(0, 0, 1000, 660)),
      NO_ERRORS);
  EXPECT_EQ(result.number.ToUtf8(), "5500 0000 0000 0004");
  EXPECT_TRUE(result.accepted);
}

vl::utils::SimpleImage Turned(const vl::utils::SimpleImage& card) {
  vl::utils::SimpleImage turned(*card.Get());
  if (RotateRaxImageBy90(turned.Get(), card.Get(), 2) < 0) throw std::runtime_error("turn");
  return turned;
}

TEST(CardFrame, ReadsACardLyingTurned) {
  // The type model answers "5": turned, kind 3.
  const auto session =
      Configured({{"type.pb", card_test::ConstantModel(
                                  "012345", {0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.95f})}});
  const vl::utils::SimpleImage picture = card_test::PlaceCard(Turned(Card()), kQuad, 1000, 660);
  CardResult result;
  ASSERT_EQ(session->ProcessImageWithRoi(*picture.Get(), Everything(), result,
                                         vl::rect2<int>(0, 0, 1000, 660)),
            NO_ERRORS);
  // The card's first corner is the picture's bottom-right one.
  EXPECT_NEAR(result.card_quad[0].x, kQuad[2].x, 6);
  EXPECT_NEAR(result.card_quad[0].y, kQuad[2].y, 6);
  EXPECT_FALSE(result.embossed);
  EXPECT_EQ(result.number.ToUtf8(), "4012 8888 8888 1881");
  EXPECT_TRUE(result.accepted);
}

TEST(CardFrame, GoesOnWithThePrintedFormWhenTheSelectionFails) {
  // Type "2" needs the font-kind model, which did not load.
  const auto session = Configured(
      {{"type.pb", card_test::ConstantModel("012345", {0.01f, 0.01f, 0.95f, 0.01f, 0.01f, 0.01f})},
       {"kind.pb", "junk"}});
  const vl::utils::SimpleImage picture = card_test::PlaceCard(Card(), kQuad, 1000, 660);
  CardResult result;
  result.embossed = true;
  ASSERT_EQ(session->ProcessImageWithRoi(*picture.Get(), Everything(), result,
                                         vl::rect2<int>(0, 0, 1000, 660)),
            NO_ERRORS);
  EXPECT_FALSE(result.embossed);
  EXPECT_NEAR(result.card_quad[0].x, kQuad[0].x, 6);
  EXPECT_EQ(result.number.ToUtf8(), "4012 8888 8888 1881");
}

}  // namespace
