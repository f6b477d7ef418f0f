// Line search, field search and layout assignment of the common vertical
// segmentator, run on zones drawn in code.
#include "segmentation/vertical_segmentator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/segmentation/vertical_zones.h"

namespace {

using vsg::CommonVerticalSegmentator;
using vsg::FieldData;
using vsg::TextLine;
using vsg_test::Line;
using vsg_test::Rect;
using vsg_test::Segmentator;
using vsg_test::Zone;
using zv_test::TestImage;

struct FoundLine {
  Rect rect;
  double confidence;
};

void ExpectLines(const std::vector<TextLine>& got, const std::vector<FoundLine>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].rect, want[i].rect) << "line " << i;
    EXPECT_EQ(got[i].confidence, want[i].confidence) << "line " << i;
    EXPECT_TRUE(got[i].fields.empty());
  }
}

std::string SearchSettings(const std::string& search) {
  return R"({"layout": [], "settings": )" + search + "}";
}

TEST(VerticalFindLines, BandsOfARowProfile) {
  const std::string bands = R"({"min_h_size": 3, "min_v_size": 3, "max_v_size": 6})";
  const std::string jumps = R"({"min_h_size": 4, "min_v_size": 3, "max_v_size": 100})";
  struct Case {
    const char* name;
    std::string search;
    int width, height;
    std::vector<Rect> dark;
    std::vector<FoundLine> lines;
  };
  std::vector<Rect> dots;
  for (int x = 1; x < 12; x += 2) dots.push_back({x, 3, 1, 5});
  const std::vector<Case> kCases = {
      {"a band inside", bands, 20, 12, {{2, 3, 14, 5}}, {{{0, 3, 20, 5}, 1.0}}},
      {"two bands", bands, 20, 16, {{2, 1, 14, 3}, {2, 8, 14, 4}},
       {{{0, 1, 20, 3}, 1.0}, {{0, 8, 20, 4}, 1.0}}},
      // 2 * max + 1 rows: two halves of 6 rows with the middle row between.
      {"a band split in two", bands, 20, 20, {{2, 2, 14, 13}},
       {{{0, 2, 20, 6}, 0.8}, {{0, 9, 20, 6}, 0.8}}},
      {"min - 1 rows", bands, 20, 10, {{2, 3, 14, 2}}, {}},
      {"min rows", bands, 20, 10, {{2, 3, 14, 3}}, {{{0, 3, 20, 3}, 1.0}}},
      // A band cut by the bottom edge starts one row higher.
      {"a band at the bottom", bands, 20, 12, {{2, 8, 14, 4}}, {{{0, 7, 20, 4}, 0.8}}},
      {"a band filling the zone", bands, 20, 5, {{2, 0, 14, 5}}, {{{0, 0, 20, 5}, 0.8}}},
      {"a band at the bottom too tall to keep", bands, 20, 12, {{2, 4, 14, 8}}, {}},
      {"too few dark pixels", bands, 20, 10, {{2, 3, 2, 5}}, {}},
      {"dots without a long run", bands, 20, 10, dots, {}},
      // A run reaching the end of the scan marks the edge without being long.
      {"a run reaching the end", bands, 20, 10, {{17, 3, 3, 5}}, {{{0, 3, 20, 5}, 1.0}}},
      {"dark only in the left indent", R"({"min_h_size": 3, "min_v_size": 3, "max_v_size": 6, "indent_l": 5})",
       20, 10, {{0, 3, 5, 5}}, {}},
      {"dark only in the right indent", R"({"min_h_size": 3, "min_v_size": 3, "max_v_size": 6, "indent_r": 5})",
       20, 10, {{15, 3, 5, 5}}, {}},
      {"a negative right indent scans the row only", R"({"min_h_size": 3, "min_v_size": 3, "max_v_size": 6, "indent_r": -9})",
       20, 10, {{17, 3, 3, 5}}, {{{0, 3, 20, 5}, 1.0}}},
      // Touching lines: after more than min_v rows a jump of the left edge
      // by more than min_h / 2 blanks one row.
      {"touching lines with a jumping edge", jumps, 60, 14, {{10, 0, 30, 6}, {20, 6, 30, 6}},
       {{{0, 0, 60, 6}, 1.0}, {{0, 7, 60, 5}, 1.0}}},
      {"an early jump is followed", jumps, 60, 12, {{10, 0, 30, 3}, {20, 3, 30, 6}},
       {{{0, 0, 60, 9}, 1.0}}},
      {"a small jump is followed", jumps, 60, 14, {{10, 0, 30, 6}, {12, 6, 30, 6}},
       {{{0, 0, 60, 12}, 1.0}}},
      // A run reaching the scan end is measured from the full width (60 - 15
      // = 45), not from the end of the scan (55 - 15 = 40): the next rows'
      // edge at 40 is a jump.
      {"the end of the scan is the full width",
       R"({"min_h_size": 4, "min_v_size": 3, "max_v_size": 100, "indent_r": 5})", 60, 14,
       {{40, 0, 20, 6}, {40, 6, 10, 6}}, {{{0, 0, 60, 6}, 1.0}, {{0, 7, 60, 5}, 1.0}}},
      // Sizes compare as unsigned numbers.
      {"all four sizes 0", R"({})", 20, 10, {{2, 3, 14, 5}}, {}},
      {"min_h_size -1", R"({"min_h_size": -1, "min_v_size": 3, "max_v_size": 6})", 20, 10,
       {{2, 3, 14, 5}}, {}},
      {"max_v_size -1 never splits", R"({"min_h_size": 3, "min_v_size": 3, "max_v_size": -1})", 20,
       20, {{2, 2, 14, 13}}, {{{0, 2, 20, 13}, 1.0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto seg = Segmentator(SearchSettings(c.search));
    const TestImage zone = Zone(c.width, c.height, c.dark);
    std::vector<TextLine> lines;
    ASSERT_EQ(seg->FindLines(zone.img, lines, 128), 0);
    ExpectLines(lines, c.lines);
  }
}

TEST(VerticalFindLines, DarkMeansAtMostTheThreshold) {
  const auto seg = Segmentator(SearchSettings(R"({"min_h_size": 3, "min_v_size": 3, "max_v_size": 6})"));
  const TestImage zone = Zone(20, 10, {{2, 3, 14, 5}}, /*ink=*/90);
  for (const auto& c : std::vector<std::pair<int, size_t>>{{89, 0}, {90, 1}, {-1, 0}}) {
    std::vector<TextLine> lines;
    ASSERT_EQ(seg->FindLines(zone.img, lines, c.first), 0);
    EXPECT_EQ(lines.size(), c.second) << "threshold " << c.first;
  }
  // Lines are appended to what the list holds.
  std::vector<TextLine> lines(1);
  ASSERT_EQ(seg->FindLines(zone.img, lines, 128), 0);
  EXPECT_EQ(lines.size(), 2u);
  // Only one-channel 8-bit images are searched.
  const TestImage wide = TestImage::Filled(TYP_UINT16, 20, 10, 1, 0, 0);
  const TestImage rgb = TestImage::Filled(TYP_UINT8, 20, 10, 3, 0, 0);
  EXPECT_LT(seg->FindLines(wide.img, lines, 128), 0);
  EXPECT_LT(seg->FindLines(rgb.img, lines, 128), 0);
  EXPECT_LT(seg->FindFields(rgb.img, lines, 128), 0);
}

TEST(VerticalFindFields, BoxesOfAColumnProfile) {
  const std::string search = R"({"min_h_size": 3, "min_h_gap": 3})";
  struct Case {
    const char* name;
    std::vector<Rect> dark;
    std::vector<Rect> boxes;
  };
  // One line: rows 2..6 of a 40 x 10 zone (half = 2 rows).
  const std::vector<Case> kCases = {
      {"one box", {{5, 2, 6, 5}}, {{5, 2, 6, 5}}},
      {"a gap of min_h_gap - 1 merges", {{5, 2, 6, 5}, {13, 2, 6, 5}}, {{5, 2, 14, 5}}},
      {"a gap of min_h_gap keeps two", {{5, 2, 6, 5}, {14, 2, 6, 5}},
       {{5, 2, 6, 5}, {14, 2, 6, 5}}},
      {"three runs merge into one", {{5, 2, 6, 5}, {12, 2, 4, 5}, {17, 2, 3, 5}}, {{5, 2, 15, 5}}},
      {"a run narrower than min_h_size", {{5, 2, 2, 5}}, {}},
      {"a run of min_h_size", {{5, 2, 3, 5}}, {{5, 2, 3, 5}}},
      // An ignored run still lies in the gap.
      {"an ignored run between boxes", {{5, 2, 6, 5}, {12, 2, 2, 5}, {15, 2, 6, 5}},
       {{5, 2, 6, 5}, {15, 2, 6, 5}}},
      {"columns dark in half the rows", {{5, 2, 6, 2}}, {{5, 2, 6, 5}}},
      {"columns dark in fewer rows", {{5, 2, 6, 1}}, {}},
      {"a run to the end of the line", {{35, 2, 5, 5}}, {{35, 2, 5, 5}}},
      {"dark outside the band", {{5, 0, 6, 2}, {5, 7, 6, 3}}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto seg = Segmentator(SearchSettings(search));
    const TestImage zone = Zone(40, 10, c.dark);
    std::vector<TextLine> lines = {Line({0, 2, 40, 5})};
    lines[0].confidence = 0.8;
    ASSERT_EQ(seg->FindFields(zone.img, lines, 128), 0);
    ASSERT_EQ(lines[0].fields.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      const FieldData& f = lines[0].fields[i];
      EXPECT_EQ(f.rect, c.boxes[i]) << "box " << i;
      EXPECT_EQ(f.confidence, 1.0);
      EXPECT_EQ(f.angle, 0.0);
      EXPECT_EQ(f.zone_rect, Rect());
    }
    EXPECT_EQ(lines[0].confidence, 0.8);
    EXPECT_EQ(lines[0].rect, Rect(0, 2, 40, 5));
  }
}

TEST(VerticalFindFields, BoxesGrowWithinTheNeighbouringLines) {
  // Three bands of 4 rows at rows 2, 10 and 18 of a 40 x 25 zone; each line
  // holds the box of columns 2..11 and the box of columns 30..39.
  std::vector<Rect> dark;
  for (const int y : {2, 10, 18}) {
    dark.push_back({2, y, 10, 4});
    dark.push_back({30, y, 10, 4});
  }
  const TestImage zone = Zone(40, 25, dark);
  struct Case {
    const char* name;
    int step_x, step_y;
    std::vector<Rect> left, right;  // per line
  };
  const std::vector<Case> kCases = {
      {"no steps", 0, 0, {{2, 2, 10, 4}, {2, 10, 10, 4}, {2, 18, 10, 4}},
       {{30, 2, 10, 4}, {30, 10, 10, 4}, {30, 18, 10, 4}}},
      // Up to the previous line's bottom and the next line's top (the zone's
      // edges for the first and last line); x stops at 0, the width at the
      // zone's right edge.
      {"steps 3 and 2", 3, 2, {{0, 0, 16, 8}, {0, 8, 16, 8}, {0, 16, 16, 8}},
       {{27, 0, 13, 8}, {27, 8, 13, 8}, {27, 16, 13, 8}}},
      {"steps 2 and 5", 2, 5, {{0, 0, 14, 10}, {0, 6, 14, 12}, {0, 14, 14, 11}},
       {{28, 0, 12, 10}, {28, 6, 12, 12}, {28, 14, 12, 11}}},
      {"negative steps shrink", -1, -1, {{3, 3, 8, 2}, {3, 11, 8, 2}, {3, 19, 8, 2}},
       {{31, 3, 8, 2}, {31, 11, 8, 2}, {31, 19, 8, 2}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto seg = Segmentator(SearchSettings(R"({"min_h_size": 3, "min_h_gap": 1, "step_x": )" +
                                                std::to_string(c.step_x) + R"(, "step_y": )" +
                                                std::to_string(c.step_y) + "}"));
    std::vector<TextLine> lines = {Line({0, 2, 40, 4}), Line({0, 10, 40, 4}), Line({0, 18, 40, 4})};
    ASSERT_EQ(seg->FindFields(zone.img, lines, 128), 0);
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(lines[i].fields.size(), 2u) << "line " << i;
      EXPECT_EQ(lines[i].fields[0].rect, c.left[i]) << "line " << i;
      EXPECT_EQ(lines[i].fields[1].rect, c.right[i]) << "line " << i;
    }
  }
  // A line outside the image is refused before anything is written.
  const auto seg = Segmentator(SearchSettings(R"({"min_h_size": 3})"));
  std::vector<TextLine> outside = {Line({0, 2, 40, 4}), Line({0, 22, 40, 4})};
  EXPECT_LT(seg->FindFields(zone.img, outside, 128), 0);
  EXPECT_TRUE(outside[0].fields.empty());
}

// Layout assignment on lines given directly: every box of line i is
// (10 * b, 10 * i, 5, 5) for its index b.
std::vector<TextLine> LinesOfBoxes(const std::vector<int>& boxes_per_line) {
  std::vector<TextLine> lines;
  for (size_t i = 0; i < boxes_per_line.size(); ++i) {
    const int y = 10 * static_cast<int>(i);
    std::vector<Rect> boxes;
    for (int b = 0; b < boxes_per_line[i]; ++b) boxes.push_back({10 * b, y, 5, 5});
    lines.push_back(Line({0, y, 100, 5}, boxes));
  }
  return lines;
}

std::string Names(const CommonVerticalSegmentator& seg) {
  std::string out;
  for (const auto& f : seg.GetFields())
    out += f.first + "=" + std::to_string(f.second.rect.x / 10) + "." +
           std::to_string(f.second.rect.y / 10) + " ";
  return out;
}

TEST(VerticalAssignLayout, ScoresAndNamesThePlacements) {
  struct Case {
    const char* name;
    std::string layout;
    std::vector<int> boxes;  // per line
    double score;
    std::string names;  // name=box.line of each stored result
  };
  const std::string abc = R"([{"objects": [{"name": "a"}]}, {"objects": [{"name": "b"}]}, {"objects": [{"name": "c"}]}])";
  const std::vector<Case> kCases = {
      {"three lines, three layout lines", abc, {1, 1, 1}, 1.0, "a=0.0 b=0.1 c=0.2 "},
      {"an optional line without objects is skipped",
       R"([{"objects": [{"name": "a"}]}, {"is_optional": true}, {"objects": [{"name": "b"}]}, {"objects": [{"name": "c"}]}])",
       {1, 1, 1}, 1.0, "a=0.0 b=0.1 c=0.2 "},
      {"two boxes, objects a, optional b, c", R"([{"objects": [{"name": "a"}, {"name": "b", "is_optional": true}, {"name": "c"}]}])",
       {2}, 1.0, "a=0.0 c=1.0 "},
      {"the same line optional", R"([{"is_optional": true, "objects": [{"name": "a"}, {"name": "b", "is_optional": true}, {"name": "c"}]}])",
       {2}, 0.8, "a=0.0 c=1.0 "},
      {"three boxes name all three", R"([{"objects": [{"name": "a"}, {"name": "b", "is_optional": true}, {"name": "c"}]}])",
       {3}, 1.0, "a=0.0 b=1.0 c=2.0 "},
      {"box counts that fit no way", R"([{"objects": [{"name": "a"}, {"name": "b", "is_optional": true}, {"name": "c"}]}])",
       {1}, 0.0, ""},
      {"an entry without objects takes any boxes", R"([{"name": "header"}, {"objects": [{"name": "a"}]}])",
       {4, 1}, 1.0, "a=0.1 "},
      {"an optional entry without objects scores 0.5", R"([{"is_optional": true}, {"objects": [{"name": "a"}]}])",
       {0, 1}, 0.5, "a=0.1 "},
      {"a product of line scores", R"([{"objects": [{"name": "a"}]}, {"is_optional": true, "objects": [{"name": "o"}]}])",
       {1, 1}, 0.8, "a=0.0 o=0.1 "},
      {"more lines than layout lines", abc, {1, 1, 1, 1}, 0.0, ""},
      {"fewer lines than mandatory layout lines", abc, {1, 1}, 0.0, ""},
      // The only placement that scores leaves b1 and b2 without a box.
      {"a mandatory object without a box",
       R"([{"objects": [{"name": "a"}]}, {"is_optional": true, "objects": [{"name": "o"}]}, {"objects": [{"name": "b1"}, {"name": "b2"}]}])",
       {1, 1}, 0.0, ""},
      {"a continuation that completes the layout wins",
       R"([{"objects": [{"name": "a"}]}, {"is_optional": true, "objects": [{"name": "o"}]}, {"objects": [{"name": "b"}]}])",
       {1, 1}, 1.0, "a=0.0 b=0.1 "},
      // Ties: the earlier start, and the first continuation.
      {"equal starts keep the first", R"([{"is_optional": true, "objects": [{"name": "x"}]}, {"is_optional": true, "objects": [{"name": "y"}]}])",
       {1}, 0.8, "x=0.0 "},
      {"equal continuations keep the first",
       R"([{"objects": [{"name": "a"}]}, {"is_optional": true, "objects": [{"name": "x"}]}, {"is_optional": true, "objects": [{"name": "y"}]}])",
       {1, 1}, 0.8, "a=0.0 x=0.1 "},
      // An earlier line writes its boxes over a later line's names.
      {"a name on two lines keeps the upper box", R"([{"objects": [{"name": "n"}]}, {"objects": [{"name": "n"}, {"name": "m"}]}])",
       {1, 2}, 1.0, "m=1.1 n=0.0 "},
      // Optional lines are not checked for completeness.
      {"objects of a skipped optional line", R"([{"objects": [{"name": "a"}]}, {"is_optional": true, "objects": [{"name": "o"}]}])",
       {1}, 1.0, "a=0.0 "},
      // No lines: nothing is placed, also where every layout line may be
      // missing.
      {"no lines, optional layout", R"([{"is_optional": true, "objects": [{"name": "o"}]}])", {}, 0.0, ""},
      {"no lines, empty layout", R"([])", {}, 0.0, ""},
      {"lines, empty layout", R"([])", {1}, 0.0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto seg = Segmentator(R"({"layout": )" + c.layout + "}");
    EXPECT_DOUBLE_EQ(seg->AssignLayout(LinesOfBoxes(c.boxes)), c.score);
    EXPECT_EQ(Names(*seg), c.names);
  }
}

TEST(VerticalAssignLayout, KeepsEarlierResultsWhenNothingScores) {
  const auto seg = Segmentator(R"({"layout": [{"objects": [{"name": "a"}]}]})");
  ASSERT_DOUBLE_EQ(seg->AssignLayout(LinesOfBoxes({1})), 1.0);
  EXPECT_DOUBLE_EQ(seg->AssignLayout(LinesOfBoxes({2})), 0.0);
  EXPECT_EQ(Names(*seg), "a=0.0 ");
  seg->Clear();
  EXPECT_EQ(Names(*seg), "");
}

TEST(VerticalMatchLines, NamesGoIntoTheCallersAssignment) {
  const auto seg = Segmentator(
      R"({"layout": [{"objects": [{"name": "n"}]}, {"is_optional": true, "objects": [{"name": "n"}, {"name": "m"}]}]})");
  const std::vector<TextLine> lines = LinesOfBoxes({1, 2});
  FieldData mark;
  mark.rect = {77, 77, 1, 1};

  // Earlier lines add only the names out lacks.
  CommonVerticalSegmentator::Assignment out = {{"n", mark}};
  EXPECT_DOUBLE_EQ(seg->MatchLines(lines, 0, 0, out), 0.8);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out.at("n").rect, mark.rect);
  EXPECT_EQ(out.at("m").rect, Rect(10, 10, 5, 5));

  // The last line writes its names over.
  out = {{"n", mark}};
  EXPECT_DOUBLE_EQ(seg->MatchLines(lines, 1, 1, out), 0.8);
  EXPECT_EQ(out.at("n").rect, Rect(0, 10, 5, 5));

  // Placements that cannot continue, and indices out of range, score 0
  // and leave out alone.
  for (const auto& jk : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {-1, 0}, {2, 0}, {0, 2}, {0, -1}}) {
    out = {{"n", mark}};
    EXPECT_DOUBLE_EQ(seg->MatchLines(lines, jk.first, jk.second, out), 0.0)
        << jk.first << ", " << jk.second;
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out.at("n").rect, mark.rect);
  }
}

TEST(VerticalAssignLayout, LongLayoutsArePlacedWithoutTryingEveryPath) {
  // 30 lines among 60 optional layout lines: C(60, 30) paths, about 1e17.
  // The best placement takes the first 30 layout lines (0.8 each).
  std::string layout = "[";
  for (int i = 0; i < 60; ++i)
    layout += std::string(i ? ", " : "") + R"({"is_optional": true, "objects": [{"name": "o)" +
              std::to_string(100 + i) + R"("}]})";
  layout += "]";
  const auto seg = Segmentator(R"({"layout": )" + layout + "}");
  const auto start = std::chrono::steady_clock::now();
  const double score = seg->AssignLayout(LinesOfBoxes(std::vector<int>(30, 1)));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double expected = 1.0;
  for (int i = 0; i < 30; ++i) expected *= 0.8;
  EXPECT_DOUBLE_EQ(score, expected);
  const auto fields = seg->GetFields();
  ASSERT_EQ(fields.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(fields[i].first, "o" + std::to_string(100 + i));
    EXPECT_EQ(fields[i].second.rect.y, 10 * i);
  }
  EXPECT_LT(seconds, 20.0);
}

}  // namespace
