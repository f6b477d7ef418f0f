/*
 * Tests the multimodal integrator and the ClassDistance function it uses. The integrator sorts
 * incoming readings into classes by a distance, runs a token integrator per class and answers with
 * the class that a choice rule picks. Multimodal builds the JSON node from the distance and choice
 * names, with extra appended after them. OfMargin builds readings of a known margin, so the
 * confidence-based choices have something to compare. The cases check the distance values, the
 * class chosen under each rule, that empty readings are ignored, that class settings reach every
 * class and survive Clone and Reset, and which names and settings are refused.
 */
#include "ocr/integrator.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "integration_test_support.h"

namespace {

using integration_test::Best;
using integration_test::Cell;
using integration_test::String;
using integration_test::Text;
using zv_test::ErrorOf;
using zv_test::Json;
using vl::ocr::ClassDistance;
using vl::ocr::CreateIntegrator;
using vl::ocr::IntegrationResult;
using vl::ocr::Integrator;
using vl::ocr::OcrCell;
using vl::ocr::OcrString;

// ClassDistance returns the largest double when the lengths differ, under either type.
constexpr double kFar = std::numeric_limits<double>::max();
// The type codes ClassDistance takes: 0 compares lengths only, and 1 adds the per-position L1
// distance.
constexpr int32_t kOnlyLength = 0;
constexpr int32_t kLengthAndL1 = 1;

std::unique_ptr<Integrator> Multimodal(const std::string& distance, const std::string& choice,
                                       const std::string& extra = "") {
  // extra lands after the choice name's closing quote and before the braces close, so it must
  // begin with a comma.
  const Json node(R"({"type": "multimodal", "settings": {"class_integrator_type": "token",
                     "class_distance_type": ")" +
                  distance + R"(", "class_choice_type": ")" + choice + "\"" + extra + "}}");
  return CreateIntegrator(node.Root());
}

TEST(ClassDistance, LargestPerPositionL1OverTheUnionOfCodes) {
  const OcrString half = String({Cell({{'A', 1.0}}), Cell({{'B', 0.5}, {'X', 0.5}})});
  // At each position the confidences of every code present in either cell are compared, an absent
  // code counting 0. AB against AX: B gives 1 and X gives 1, total 2. half against AX: |0.5 - 0| +
  // |0.5 - 1| = 1 at the second position and 0 at the first, so the largest is 1. The repeated A
  // counts once: |0.5 - 1| = 0.5, not the 0 that summing both copies would give.
  const struct {
    const char* name;
    OcrString s, r;
    int32_t type;
    double distance;
  } cases[] = {
      {"equal", Text("AB"), Text("AB"), kLengthAndL1, 0.0},
      {"both empty", OcrString(), OcrString(), kLengthAndL1, 0.0},
      {"lengths differ", Text("AB"), Text("ABC"), kLengthAndL1, kFar},
      {"lengths differ, length only", Text("AB"), Text("ABC"), kOnlyLength, kFar},
      {"same length, length only", Text("AB"), Text("XY"), kOnlyLength, 0.0},
      {"no common code at a position", Text("AB"), Text("AX"), kLengthAndL1, 2.0},
      {"the largest position counts", half, Text("AX"), kLengthAndL1, 1.0},
      {"same codes, other confidences",
       String({Cell({{'A', 0.2}, {'B', 0.8}})}), String({Cell({{'A', 0.6}, {'B', 0.4}})}),
       kLengthAndL1, 0.8},
      {"a variantless cell against a sure one", String({OcrCell()}), Text("A"), kLengthAndL1, 1.0},
      {"a repeated code is compared once",
       String({Cell({{'A', 0.5}, {'A', 0.5}})}), Text("A"), kLengthAndL1, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(ClassDistance(c.s, c.r, c.type), c.distance);
    // Both argument orders are checked, so the distance must be symmetric.
    EXPECT_DOUBLE_EQ(ClassDistance(c.r, c.s, c.type), c.distance);
  }
}

// A reading of `length` cells, each with the given top margin.
OcrString OfMargin(size_t length, double margin) {
  OcrString s;
  for (size_t i = 0; i < length; ++i)
    s.push_back(Cell({{'A', (1 + margin) / 2}, {'B', (1 - margin) / 2}}));
  return s;
}

struct Answer {
  size_t length;
  int count;  // readings of the chosen class
  std::string best;
};

TEST(MultimodalIntegrator, SortsReadingsIntoClassesAndChoosesOne) {
  const OcrString half_bx = String({Cell({{'A', 1.0}}), Cell({{'B', 0.5}, {'X', 0.5}}),
                                    Cell({{'C', 1.0}})});
  auto repeat = [](size_t n, const OcrString& s) { return std::vector<OcrString>(n, s); };
  auto join = [](std::vector<OcrString> a, const std::vector<OcrString>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Only length: lengths 5, 6 and 5 make two classes, and the class of two readings wins. With L1:
  // AXC lies 2 from ABC and opens a class, while half_bx lies 1 from both ABC and AXC and joins
  // the earlier one, giving 3. Thresholded: 6 of 10 readings is 0.6 and 4 of 10 is 0.4, so only
  // the first class is large. Five and five are both 0.5, and both count as large. At 0.9 neither
  // 4/7 nor 3/7 is large, so the class with margin 0.8 and length 4 wins.
  const struct {
    const char* name;
    std::unique_ptr<Integrator> integrator;
    std::vector<OcrString> readings;
    Answer answer;
  } cases[] = {
      {"one class per length, the larger wins",
       Multimodal("only_length", "size_then_confidence"),
       {Text("ABCDE"), Text("ABCDEF"), Text("ABCDX")}, {5, 2, "ABCDE"}},
      {"a position without a common code opens a class; ties join the earlier class",
       Multimodal("length_and_l1", "size_then_confidence"),
       {Text("ABC"), Text("ABC"), Text("AXC"), half_bx}, {3, 3, "ABC"}},
      {"only confidence: the larger margin wins",
       Multimodal("only_length", "only_confidence"),
       {OfMargin(3, 0.2), OfMargin(3, 0.2), OfMargin(4, 0.6)}, {4, 1, "AAAA"}},
      {"only confidence without margins: the first class answers",
       Multimodal("only_length", "only_confidence"), {Text("AB"), Text("XYZ")}, {2, 1, "AB"}},
      {"thresholded 6/4: the large class wins over the confident one",
       Multimodal("only_length", "size_thresholded_then_confidence",
                  R"(, "class_size_threshold": 0.5)"),
       join(repeat(4, OfMargin(4, 0.8)), repeat(6, OfMargin(3, 0.1))), {3, 6, "AAA"}},
      {"thresholded 5/5: both large, the confidence decides",
       Multimodal("only_length", "size_thresholded_then_confidence",
                  R"(, "class_size_threshold": 0.5)"),
       join(repeat(5, OfMargin(3, 0.1)), repeat(5, OfMargin(4, 0.8))), {4, 5, "AAAA"}},
      {"thresholded, all small: the confidence decides",
       Multimodal("only_length", "size_thresholded_then_confidence",
                  R"(, "class_size_threshold": 0.9)"),
       join(repeat(4, OfMargin(3, 0.1)), repeat(3, OfMargin(4, 0.8))), {4, 3, "AAAA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every reading is added with weight 1.0. GetCount counts all readings, while r.count counts
    // only the chosen class.
    for (const OcrString& reading : c.readings) c.integrator->AddString(reading, 1.0);
    EXPECT_EQ(c.integrator->GetCount(), static_cast<int32_t>(c.readings.size()));
    const IntegrationResult r = c.integrator->GetResult();
    EXPECT_EQ(r.text.cells.size(), c.answer.length);
    EXPECT_EQ(r.count, c.answer.count);
    EXPECT_EQ(Best(r.text), c.answer.best);
    // The result's history is the chosen class's token integrator's, with one entry of type token.
    ASSERT_EQ(r.info.GetSize(), 1u);
    EXPECT_EQ(r.info.GetEntry(0).type, "token");
  }
}

TEST(MultimodalIntegrator, EmptyReadingsNeitherCountNorOpenClasses) {
  const std::unique_ptr<Integrator> integrator = Multimodal("only_length", "only_confidence");
  // An empty reading joins no class and no count; the result is then an empty string with a
  // history whose only entry has an empty family.
  integrator->AddString(OcrString(), 1.0);
  EXPECT_EQ(integrator->GetCount(), 0);
  const IntegrationResult r = integrator->GetResult();
  EXPECT_TRUE(r.text.cells.empty());
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.info.GetEntry(0).family, "");
}

TEST(MultimodalIntegrator, ClassesCopyTheConfiguredTokenIntegrator) {
  // The class settings reach every class: its stopper marks the answer final,
  // and its cutoff picks the group.
  const Json node(R"({"type": "multimodal", "settings": {
    "class_integrator_type": "token",
    "class_integrator_settings": {"stopper": {"type": "dummy"}},
    "class_distance_type": "only_length", "class_choice_type": "only_confidence"}})");
  const std::unique_ptr<Integrator> integrator = CreateIntegrator(node.Root());
  integrator->AddString(Text("AB"), 1.0);
  IntegrationResult r = integrator->GetResult();
  EXPECT_TRUE(r.is_final);
  EXPECT_EQ(r.stop_confidence, 1.0);

  // A clone has no classes, keeps the settings and leaves the original as is.
  const std::unique_ptr<Integrator> clone = integrator->Clone();
  EXPECT_EQ(clone->Type(), "multimodal");
  EXPECT_EQ(clone->GetCount(), 0);
  EXPECT_TRUE(clone->GetResult().text.cells.empty());
  EXPECT_FALSE(clone->GetResult().is_final);
  clone->AddString(Text("XYZ"), 1.0);
  // The clone's first reading is final at once, so the stopper settings were copied with it, while
  // the original still answers AB.
  EXPECT_TRUE(clone->GetResult().is_final);
  EXPECT_EQ(Best(clone->GetResult().text), "XYZ");
  EXPECT_EQ(Best(integrator->GetResult().text), "AB");

  // Reset empties the classes as well as the count.
  integrator->Reset();
  EXPECT_EQ(integrator->GetCount(), 0);
  EXPECT_TRUE(integrator->GetResult().text.cells.empty());
}

TEST(MultimodalIntegrator, RefusesUnknownNames) {
  const std::string base = R"("class_integrator_type": "token", "class_distance_type":
                              "only_length", "class_choice_type": "only_confidence")";
  const struct {
    std::string settings;
    const char* error;
  } cases[] = {
      {R"("class_integrator_type": "rover", "class_distance_type": "only_length",
          "class_choice_type": "only_confidence")",
       "unsupported class integrator type: rover"},
      {R"("class_integrator_type": "token", "class_distance_type": "l2",
          "class_choice_type": "only_confidence")",
       "unsupported class distance type: l2"},
      {R"("class_integrator_type": "token", "class_distance_type": "only_length",
          "class_choice_type": "best")",
       "unsupported class choice type: best"},
      {R"("class_integrator_type": "token", "class_choice_type": "only_confidence")",
       "node not a string"},
      {R"("class_integrator_type": "token", "class_distance_type": "only_length",
          "class_choice_type": "size_thresholded_then_confidence")",
       "node not a double"},
      {base + R"(, "class_integrator_settings": {"tokens_cutoff": 1.5})", "node not an int"},
  };
  // A rover class integrator is refused here, although the integrator factory builds rover. A
  // missing distance name reads as a non-string, and the thresholded choice demands a double
  // threshold. class_integrator_settings reach the token integrator, whose tokens_cutoff must be
  // an int.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const Json node(R"({"type": "multimodal", "settings": {)" + c.settings + "}}");
    EXPECT_EQ(ErrorOf([&] { CreateIntegrator(node.Root()); }), c.error);
  }
  // The threshold is read for the thresholded choice only.
  const Json ignored(R"({"type": "multimodal", "settings": {)" + base +
                     R"(, "class_size_threshold": "x"}})");
  // A threshold of "x" would fail as a non-double, yet creation succeeds because only_confidence
  // never reads it.
  EXPECT_EQ(CreateIntegrator(ignored.Root())->Type(), "multimodal");
}

}  // namespace
