/*
 * Tests a segmentator that turns JSON settings into processing, search and layout settings, then
 * finds text lines in a zone image and names their boxes after the layout's objects. Settings text
 * becomes a `Json` node, which builds a `CommonVerticalSegmentator` directly or through the
 * registry factory. `Process` then runs on a synthetic `TestImage` and sets the confidence and the
 * fields. `GetFields`, `GetField` and `Clear` read or empty the results of the last call. The last
 * tests check that skewed zones report an angle and that `RotateRectBack` maps boxes back to
 * unrotated coordinates exactly as the local `TurnedBack` does.
 */
#include "segmentation/vertical_segmentator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/memory_files.h"
#include "tests/segmentation/vertical_zones.h"

namespace {

using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using vsg::CommonVerticalSegmentator;
using vsg::CreateVerticalSegmentator;
using vsg::CreateVerticalSegmentatorFromFile;
using vsg::FieldData;
using vsg::VerticalSegmentator;
using vsg::VerticalSegmentatorRegistry;
using vsg_test::Rect;
using vsg_test::Segmentator;
using vsg_test::SlopedZone;
using vsg_test::Zone;
using zv_test::TestImage;

// The settings node is passed directly here, with no "type" wrapper. Missing keys keep their
// defaults: a layout entry becomes type "line" and not optional, and an object becomes type
// "field". Before any `Process`, `GetField` of a layout name returns an all-zero `FieldData`.
TEST(VerticalSegmentatorConfig, DefaultsAndLayout) {
  const auto seg = Segmentator(
      R"({"layout": [{"name": "top", "objects": [{"name": "a"}, {"name": "b", "is_optional": true, "type": "date"}]},
                     {"is_optional": true, "type": "stamp"}]})");
  // No "processing" key is given, so every flag is false and every size is 0, but the channel is
  // -1 and gamma is 1.0.
  const auto& p = seg->processing_settings();
  EXPECT_EQ(p.use_rgb_channel, -1);
  EXPECT_FALSE(p.use_blink_removing || p.use_background_closing || p.use_morphology_open ||
               p.use_morphology_close || p.use_autocontrast || p.use_saturation ||
               p.use_angle_detector || p.use_second_pass);
  EXPECT_EQ(p.blink_removing_percent, 0.0);
  EXPECT_EQ(p.background_closing_wx + p.background_closing_wy + p.morphology_open_wx +
                p.morphology_open_wy + p.morphology_close_wx + p.morphology_close_wy,
            0);
  EXPECT_EQ(p.autocontrast_satur_black, 0.0);
  EXPECT_EQ(p.autocontrast_satur_white, 0.0);
  EXPECT_EQ(p.gamma_level, 1.0);
  EXPECT_EQ(p.threshold_additional, 0.0);
  const auto& s = seg->search_settings();
  EXPECT_EQ(std::vector<int>({s.max_v_size, s.min_v_size, s.min_h_size, s.min_h_gap, s.step_x,
                              s.step_y, s.indent_l, s.indent_r}),
            std::vector<int>(8, 0));
  // This value stays the same whether or not the JSON is read, since the settings here never name
  // it.
  EXPECT_EQ(seg->min_rotation_angle(), 0.01);
  EXPECT_EQ(seg->Type(), "common");

  const auto& layout = seg->layout();
  ASSERT_EQ(layout.size(), 2u);
  EXPECT_EQ(layout[0].name, "top");
  EXPECT_FALSE(layout[0].is_optional);
  EXPECT_EQ(layout[0].type, "line");
  ASSERT_EQ(layout[0].objects.size(), 2u);
  EXPECT_EQ(layout[0].objects[0].name, "a");
  EXPECT_FALSE(layout[0].objects[0].is_optional);
  EXPECT_EQ(layout[0].objects[0].type, "field");
  EXPECT_TRUE(layout[0].objects[1].is_optional);
  EXPECT_EQ(layout[0].objects[1].type, "date");
  EXPECT_EQ(layout[1].name, "");
  EXPECT_TRUE(layout[1].is_optional);
  EXPECT_EQ(layout[1].type, "stamp");
  EXPECT_TRUE(layout[1].objects.empty());

  EXPECT_TRUE(seg->GetFields().empty());
  const FieldData none = seg->GetField("a");
  EXPECT_EQ(none.angle, 0.0);
  EXPECT_EQ(none.confidence, 0.0);
  EXPECT_EQ(none.rect, Rect());
  EXPECT_EQ(none.zone_rect, Rect());
}

// Every value is distinct (11 to 16, 1 to 8), so a key read into the wrong field would show as a
// mismatch.
TEST(VerticalSegmentatorConfig, EveryKeyIsRead) {
  const auto seg = Segmentator(R"({"layout": [],
      "processing": {"use_rgb_channel": 2, "use_blink_removing": true, "blink_removing_percent": 0.02,
        "use_background_closing": true, "background_closing_wx": 11, "background_closing_wy": 12,
        "use_morphology_open": true, "morphology_open_wx": 13, "morphology_open_wy": 14,
        "use_morphology_close": true, "morphology_close_wx": 15, "morphology_close_wy": 16,
        "use_autocontrast": true, "autocontrast_satur_black": 0.03, "autocontrast_satur_white": 0.04,
        "use_saturation": true, "use_angle_detector": true, "use_second_pass": true,
        "gamma_level": 1.5, "threshold_additional": 0.25},
      "settings": {"max_v_size": 1, "min_v_size": 2, "min_h_size": 3, "min_h_gap": 4,
        "step_x": 5, "step_y": 6, "indent_l": 7, "indent_r": 8}})");
  const auto& p = seg->processing_settings();
  EXPECT_EQ(p.use_rgb_channel, 2);
  EXPECT_TRUE(p.use_blink_removing && p.use_background_closing && p.use_morphology_open &&
              p.use_morphology_close && p.use_autocontrast && p.use_saturation &&
              p.use_angle_detector && p.use_second_pass);
  EXPECT_EQ(p.blink_removing_percent, 0.02);
  EXPECT_EQ(std::vector<int>({p.background_closing_wx, p.background_closing_wy,
                              p.morphology_open_wx, p.morphology_open_wy,
                              p.morphology_close_wx, p.morphology_close_wy}),
            std::vector<int>({11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(p.autocontrast_satur_black, 0.03);
  EXPECT_EQ(p.autocontrast_satur_white, 0.04);
  EXPECT_EQ(p.gamma_level, 1.5);
  EXPECT_EQ(p.threshold_additional, 0.25);
  const auto& s = seg->search_settings();
  EXPECT_EQ(std::vector<int>({s.max_v_size, s.min_v_size, s.min_h_size, s.min_h_gap, s.step_x,
                              s.step_y, s.indent_l, s.indent_r}),
            std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8}));
}

// The factory expects {"type", "settings"}. The cases show the message thrown for the first bad
// node: an unregistered type, a missing type, a missing or non-array layout, or a scalar of the
// wrong kind in processing, search settings or layout entries.
TEST(VerticalSegmentatorConfig, Errors) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case kCases[] = {
      {R"({"type": "sloped", "settings": {"layout": []}})", "VerticalSegmentator sloped is not registered"},
      {R"({"settings": {"layout": []}})", "node not a string"},
      {R"({"type": "common"})", "scalar nodes has no length"},
      {R"({"type": "common", "settings": {}})", "scalar nodes has no length"},
      {R"({"type": "common", "settings": {"layout": 3}})", "scalar nodes has no length"},
      {R"({"type": "common", "settings": {"layout": {"a": {}}}})", "non-array nodes cannot fill vectors"},
      {R"({"type": "common", "settings": {"layout": [], "processing": {"use_rgb_channel": "1"}}})", "node not an int"},
      {R"({"type": "common", "settings": {"layout": [], "processing": {"use_second_pass": 1}}})", "node not a boolean"},
      {R"({"type": "common", "settings": {"layout": [], "processing": {"gamma_level": "x"}}})", "node not a double"},
      {R"({"type": "common", "settings": {"layout": [], "processing": {"gamma_level": null}}})", "node not a double"},
      {R"({"type": "common", "settings": {"layout": [], "settings": {"max_v_size": 2.5}}})", "node not an int"},
      {R"({"type": "common", "settings": {"layout": [{"name": 3}]}})", "node not a string"},
      {R"({"type": "common", "settings": {"layout": [{"objects": 3}]}})", "scalar nodes has no length"},
      {R"({"type": "common", "settings": {"layout": [{"objects": [{"is_optional": "yes"}]}]}})", "node not a boolean"},
      {R"({"type": "common", "settings": {"layout": [{"objects": [{"type": 1}]}]}})", "node not a string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    const Json json(c.json);
    EXPECT_EQ(ErrorOf([&] { CreateVerticalSegmentator(json.Root()); }), c.error);
  }
  // The failed creations leave exactly one "common" prototype in the registry.
  EXPECT_EQ(VerticalSegmentatorRegistry::Instance().count("common"), 1u);
}

TEST(VerticalSegmentatorConfig, TheInterfaceHasNoTypeOfItsOwn) {
  // Overrides every method except `Type`, so the call below reaches the base version.
  struct Bare : VerticalSegmentator {
    void Process(const RaxImg&, double&) override {}
    void Clear() override {}
    FieldData GetField(const std::string&) const override { return {}; }
    std::vector<std::pair<std::string, FieldData>> GetFields() const override { return {}; }
    std::unique_ptr<VerticalSegmentator> Create(const vl::yajl::Node&) const override {
      return nullptr;
    }
  };
  // The message ends in a space and a newline, and the second check shows it is thrown as
  // `std::logic_error`.
  EXPECT_EQ(ErrorOf([] { Bare().Type(); }), "Attempt to call interface's Type(). \n");
  EXPECT_THROW(Bare().Type(), std::logic_error);
  // The default prototype comes back under its name.
  vsg::RegisterCommonVerticalSegmentator();
  EXPECT_EQ(VerticalSegmentatorRegistry::Instance().at("common")->Type(), "common");
}

// A zone of three lines (rows 5, 25 and 45, 8 rows each) in 200 x 60: two
// boxes, one box, two boxes.
const std::vector<Rect> kThreeLines = {{10, 5, 50, 8},  {100, 5, 60, 8}, {10, 25, 180, 8},
                                       {10, 45, 40, 8}, {120, 45, 60, 8}};

// Four layout entries for a zone with three lines. The third entry is optional, so the three lines
// map to "top", the address line and the "Birth"/"place" line, and "note" gets no box.
const char kZoneSettings[] = R"({
  "settings": {"min_h_size": 5, "min_v_size": 4, "max_v_size": 20, "min_h_gap": 10, "step_x": 2, "step_y": 1},
  "layout": [
    {"name": "top", "objects": [{"name": "surname"}, {"name": "name"}]},
    {"objects": [{"name": "address"}]},
    {"is_optional": true, "objects": [{"name": "note", "is_optional": true}]},
    {"objects": [{"name": "Birth"}, {"name": "place"}]}]})";

// Keeps only the name and rect of each field, in the order `GetFields` returns them.
std::vector<std::pair<std::string, Rect>> Rects(const VerticalSegmentator& seg) {
  std::vector<std::pair<std::string, Rect>> out;
  for (const auto& f : seg.GetFields()) out.emplace_back(f.first, f.second.rect);
  return out;
}

// Each rect is the drawn box grown by 2 columns and 1 row on each side. For example, {10, 5, 50,
// 8} becomes {8, 4, 54, 10}.
const std::vector<std::pair<std::string, Rect>> kThreeLineFields = {
    {"Birth", {8, 44, 44, 10}}, {"address", {8, 24, 184, 10}}, {"name", {98, 4, 64, 10}},
    {"place", {118, 44, 64, 10}}, {"surname", {8, 4, 54, 10}}};

TEST(VerticalSegmentatorProcess, NamesTheFieldsOfAZone) {
  // Wraps the settings in the {"type", "settings"} shape both factories need, so the node path and
  // the file path read identical text.
  const std::string file_text = std::string(R"({"type": "common", "settings": )") + kZoneSettings + "}";
  const Json node(file_text);
  std::vector<std::unique_ptr<VerticalSegmentator>> made;
  made.push_back(CreateVerticalSegmentator(node.Root()));
  // The file is served from memory by `Files`, so both segmentators must give the same results.
  made.push_back(CreateVerticalSegmentatorFromFile(
      Files({{"zones/vertical.json", file_text}}, "zones/vertical.json")));
  const TestImage zone = Zone(200, 60, kThreeLines);
  for (const auto& seg : made) {
    ASSERT_EQ(seg->Type(), "common");
    // Starting at -1 shows that `Process` writes the confidence itself.
    double confidence = -1.0;
    seg->Process(zone.img, confidence);
    EXPECT_EQ(confidence, 1.0);
    // In byte order of name: "B" before "a".
    EXPECT_EQ(Rects(*seg), kThreeLineFields);
    for (const auto& f : seg->GetFields()) {
      EXPECT_EQ(f.second.angle, 0.0);
      EXPECT_EQ(f.second.confidence, 1.0);
      // Without rotation, the box in zone coordinates is the box itself.
      EXPECT_EQ(f.second.zone_rect, f.second.rect);
      EXPECT_EQ(seg->GetField(f.first).rect, f.second.rect);
    }
    // "note" is in the layout, but its optional line was not matched, so it has no rect.
    EXPECT_EQ(seg->GetField("note").rect, Rect());

    // A zone without lines scores 0 and leaves no results behind.
    const TestImage blank = Zone(200, 60, {});
    // A failed search also drops the fields of the previous successful call.
    seg->Process(blank.img, confidence);
    EXPECT_EQ(confidence, 0.0);
    EXPECT_TRUE(seg->GetFields().empty());

    // Fills the fields again, so that the checks after it test `Clear` and not the blank zone.
    seg->Process(zone.img, confidence);
    seg->Clear();
    EXPECT_TRUE(seg->GetFields().empty());
    EXPECT_EQ(seg->GetField("address").rect, Rect());
  }
}

TEST(VerticalSegmentatorProcess, ChannelOfAColourZone) {
  // The text is in channel 1 only; channel 0 is blank and channel 2 dark.
  const TestImage grey = Zone(200, 60, kThreeLines);
  // Three channels, so the segmentator has to pick one through "use_rgb_channel".
  TestImage zone = TestImage::Filled(TYP_UINT8, 200, 60, 3, 1, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      zone.Set<uint8_t>(x, y, 0, 255);
      zone.Set<uint8_t>(x, y, 1, grey.At<uint8_t>(x, y));
      zone.Set<uint8_t>(x, y, 2, 0);
    }
  // Pairs of channel and expected confidence. Only channel 1 carries the lines; the uniform
  // channels 0 (all 255) and 2 (all 0) find nothing.
  for (const auto& c : std::vector<std::pair<int, double>>{{1, 1.0}, {0, 0.0}, {2, 0.0}}) {
    SCOPED_TRACE(c.first);
    std::string settings = kZoneSettings;
    // Index 1 is just after the opening brace, so "processing" becomes the first key, and the
    // trailing comma keeps the JSON valid.
    settings.insert(1, R"("processing": {"use_rgb_channel": )" + std::to_string(c.first) + "},");
    const auto seg = Segmentator(settings);
    double confidence = -1.0;
    seg->Process(zone.img, confidence);
    EXPECT_EQ(confidence, c.second);
    if (c.second > 0) {
      EXPECT_EQ(Rects(*seg), kThreeLineFields);
    }
  }
}

TEST(VerticalSegmentatorProcess, SecondPassOnAFaintZone) {
  // Ink at 40: the first pass lowers the threshold below it and finds
  // nothing; the second takes at least Otsu's threshold again.
  const TestImage faint = Zone(200, 60, kThreeLines, /*ink=*/40);
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "second pass" : "one pass");
    std::string settings = kZoneSettings;
    // A threshold offset of -0.9 pushes the first pass below the ink level of 40.
    settings.insert(1, std::string(R"("processing": {"threshold_additional": -0.9, "use_second_pass": )") +
                           (second ? "true" : "false") + "},");
    const auto seg = Segmentator(settings);
    double confidence = -1.0;
    seg->Process(faint.img, confidence);
    EXPECT_EQ(confidence, second ? 1.0 : 0.0);
    // With the second pass, all five objects of the three lines are named.
    EXPECT_EQ(seg->GetFields().size(), second ? 5u : 0u);
  }
}

TEST(VerticalSegmentatorProcess, FailuresAreRuntimeErrors) {
  const auto seg = Segmentator(kZoneSettings);
  // 16-bit pixels fail the preparation step, not the allocation step.
  const TestImage wide = TestImage::Filled(TYP_UINT16, 40, 20, 1, 0, 255);
  RaxImg no_pixels = Zone(40, 20, {}).img;
  // A valid header with no pixel data also fails preparation.
  no_pixels.pScan0 = nullptr;
  // Every other header field is zero, and a depth of 3 makes the internal image fail to allocate.
  RaxImg bad_header{};
  bad_header.width = 4;
  bad_header.height = 4;
  bad_header.channels = 1;
  bad_header.depth = 3;
  const std::string prepare = "CommonVerticalSegmentator::Process: failed to internally process zone image";
  const std::string allocate =
      "CommonVerticalSegmentator::Process: failed to allocate internal processing image";
  // The confidence is set before the calls so that the last check shows a throwing `Process`
  // leaves it at 0.5.
  double confidence = 0.5;
  EXPECT_EQ(ErrorOf([&] { seg->Process(wide.img, confidence); }), prepare);
  EXPECT_EQ(ErrorOf([&] { seg->Process(no_pixels, confidence); }), prepare);
  EXPECT_EQ(ErrorOf([&] { seg->Process(bad_header, confidence); }), allocate);
  // Both failure kinds surface as `std::runtime_error`.
  EXPECT_THROW(seg->Process(wide.img, confidence), std::runtime_error);
  EXPECT_EQ(confidence, 0.5);
}

// The bounding box of the rectangle turned by `angle` about the integer
// centre, each corner truncated toward zero.
Rect TurnedBack(const Rect& r, int width, int height, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  // Integer division comes first, so for a width of 101 the centre is 50, not 50.5.
  const double cx = width / 2, cy = height / 2;
  int xs[4], ys[4];
  const double px[4] = {double(r.x), double(r.x + r.width), double(r.x + r.width), double(r.x)};
  const double py[4] = {double(r.y), double(r.y), double(r.y + r.height), double(r.y + r.height)};
  for (int i = 0; i < 4; ++i) {
    // This rotates the corner about (cx, cy): x' = cx + (x - cx)cos - (y - cy)sin, expanded. The
    // cast truncates toward zero.
    xs[i] = static_cast<int>(px[i] * c - py[i] * s + cx * (1 - c) + cy * s);
    ys[i] = static_cast<int>(px[i] * s + py[i] * c + cy * (1 - c) - cx * s);
  }
  // While the cosine is positive, the leftmost corner is one of the left-edge corners (0 or 3) and
  // the highest is a top-edge corner (0 or 1), so only those pairs are compared.
  const int x = std::min(xs[0], xs[3]), y = std::min(ys[0], ys[1]);
  return {x, y, std::max(xs[1], xs[2]) - x, std::max(ys[2], ys[3]) - y};
}

TEST(VerticalSegmentatorProcess, SkewedZonesAreSegmentedLevel) {
  const std::string settings = R"({
    "processing": {"use_angle_detector": true},
    "settings": {"min_h_size": 20, "min_v_size": 3, "max_v_size": 12, "min_h_gap": 5},
    "layout": [{"objects": [{"name": "a"}]}, {"objects": [{"name": "b"}]}, {"objects": [{"name": "c"}]}]})";
  const auto seg = Segmentator(settings);
  double confidence = 0.0;
  // The lines fall 1 row every 25 columns. Over columns 10 to 289, x / 25 grows from 0 to 11, so
  // each line drops 11 rows.
  seg->Process(SlopedZone(1, 25).img, confidence);
  ASSERT_EQ(confidence, 1.0);
  // These are the start rows of `SlopedZone`. `GetFields` yields "a", "b" and "c" in that order,
  // so `i` indexes the matching line.
  const int tops[] = {10, 45, 80};
  int i = 0;
  for (const auto& f : seg->GetFields()) {
    SCOPED_TRACE(f.first);
    const FieldData& d = f.second;
    // The expected slope is 1/25 = 0.04, with a tolerance of 1/299.
    EXPECT_NEAR(std::tan(d.angle), 1.0 / 25, 1.0 / 299);
    // `zone_rect` is the level box turned back about the centre of the 300 x 120 zone.
    EXPECT_EQ(d.zone_rect, TurnedBack(d.rect, 300, 120, d.angle));
    // Turned back, the box covers the drawn line: 6 rows falling 11.
    EXPECT_NEAR(d.zone_rect.y, tops[i], 3);
    EXPECT_NEAR(d.zone_rect.y + d.zone_rect.height, tops[i] + 6 + 11, 3);
    EXPECT_NEAR(d.zone_rect.x, 10, 3);
    EXPECT_NEAR(d.zone_rect.x + d.zone_rect.width, 290, 3);
    ++i;
  }
  EXPECT_EQ(i, 3);

  // Level lines: the skew found is within the minimum angle.
  seg->Process(SlopedZone(0, 1).img, confidence);
  ASSERT_EQ(confidence, 1.0);
  for (const auto& f : seg->GetFields()) {
    EXPECT_EQ(f.second.angle, 0.0);
    EXPECT_EQ(f.second.zone_rect, f.second.rect);
  }
}

TEST(VerticalSegmentator, RotateRectBack) {
  const Rect r(30, 20, 50, 10);
  // A zero angle returns the rectangle unchanged.
  EXPECT_EQ(CommonVerticalSegmentator::RotateRectBack(r, 101, 61, 0.0), r);
  // The angles include a negative one and 1.2 radians, and each must match `TurnedBack` to the
  // pixel.
  for (const double angle : {0.3, -0.2, 0.04, 1.2}) {
    SCOPED_TRACE(angle);
    EXPECT_EQ(CommonVerticalSegmentator::RotateRectBack(r, 101, 61, angle),
              TurnedBack(r, 101, 61, angle));
  }
  // A quarter turn about (5, 5) of the top row of a 10 x 10 image.
  const Rect turned = CommonVerticalSegmentator::RotateRectBack({0, 0, 10, 1}, 10, 10, M_PI / 2);
  EXPECT_NEAR(turned.x, 9, 1);
  EXPECT_NEAR(turned.y, 0, 1);
  EXPECT_NEAR(turned.width, 1, 1);
  EXPECT_NEAR(turned.height, 10, 1);
}

}  // namespace
