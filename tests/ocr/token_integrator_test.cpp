/*
 * Tests the token integrator, which gathers readings of one field, each with a weight, and merges
 * them into one result, together with its helpers MergeCellsWeighted and MeanTopMargin. Readings
 * are grouped by their number of cells. One group's length is chosen, either as the largest group
 * or as the first to reach a cutoff when readings are taken in order of relevance, which depends
 * on the top margin and optionally the weight. An optional stopper sees each reading that has
 * cells and decides whether the result is final. Reset and Clone clear both the merged state and
 * the stopper but keep the settings.
 */
#include "ocr/integrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "integration_test_support.h"

namespace {

using integration_test::Cell;
using integration_test::History;
using integration_test::Pairs;
using integration_test::String;
using integration_test::Text;
using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using vl::ocr::ConfidenceInfo;
using vl::ocr::CreateIntegrator;
using vl::ocr::CreateIntegratorFromFile;
using vl::ocr::IntegrationResult;
using vl::ocr::Integrator;
using vl::ocr::MeanTopMargin;
using vl::ocr::MergeCellsWeighted;
using vl::ocr::OcrCell;
using vl::ocr::OcrString;
using vl::ocr::TokenIntegrator;

using CodePairs = std::vector<std::pair<uint16_t, double>>;

// Wraps a settings object in a token integrator node; "{}" leaves every setting at its default.
std::unique_ptr<Integrator> Token(const std::string& settings) {
  const Json node(R"({"type": "token", "settings": )" + settings + "}");
  return CreateIntegrator(node.Root());
}

TEST(MeanTopMargin, AveragesTheMarginOfCellsWithTwoVariants) {
  const struct {
    const char* name;
    OcrString s;
    double margin;
  } cases[] = {
      {"empty", OcrString(), 0.0},
      {"single variants only", Text("ABC", 0.7), 0.0},
      {"variants unsorted",
       String({Cell({{'A', 0.3}, {'B', 0.7}}), Cell({{'C', 1.0}}),
               Cell({{'D', 0.2}, {'E', 0.5}, {'F', 0.3}})}),
       (0.4 + 0.2) / 2},
      {"a variantless cell is skipped", String({OcrCell(), Cell({{'A', 0.9}, {'B', 0.1}})}), 0.8},
  };
  // The margin is the top confidence minus the second after ordering a cell's variants. In the
  // unsorted case that gives 0.7 - 0.3 = 0.4 and 0.5 - 0.3 = 0.2, and the single-variant cell is
  // left out of the mean, so (0.4 + 0.2) / 2 = 0.3. An empty string, or one with no two-variant
  // cell, gives 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(MeanTopMargin(c.s), c.margin);
  }
}

TEST(MergeCellsWeighted, PairsEqualCodeSetsAndMergesOthersByCode) {
  // Distinct rects show whose rect survives: r keeps its own only when both cells hold the same
  // codes in the same order.
  const vl::rect2<int> r_rect(1, 2, 3, 4), t_rect(5, 6, 7, 8);
  const struct {
    const char* name;
    OcrCell r, t;
    double a, b;
    CodePairs merged;
    vl::rect2<int> rect;
  } cases[] = {
      {"same codes: weighted means by position",
       Cell({{'A', 0.2}, {'B', 0.8}}, r_rect), Cell({{'A', 0.8}, {'B', 0.2}}, t_rect), 1, 3,
       {{'A', (0.2 + 3 * 0.8) / 4}, {'B', (0.8 + 3 * 0.2) / 4}}, r_rect},
      {"a new code enters at b/(a+b), r-only codes stay, t's rect",
       Cell({{'A', 0.9}, {'C', 0.1}}, r_rect), Cell({{'A', 0.5}, {'B', 0.5}}, t_rect), 1, 3,
       {{'A', (0.9 + 3 * 0.5) / 4}, {'B', 3 * 0.5 / 4}, {'C', 0.1}}, t_rect},
      {"a repeated code is merged by code, never read past the shorter cell",
       Cell({{'A', 0.4}, {'A', 0.6}}, r_rect), Cell({{'A', 1.0}}, t_rect), 1, 1,
       {{'A', 0.8}}, t_rect},
      {"no weight to share keeps r",
       Cell({{'A', 0.4}}, r_rect), Cell({{'A', 1.0}, {'B', 0.0}}, t_rect), 0, 0,
       {{'A', 0.4}, {'B', 0.0}}, t_rect},
  };
  // Trace of the second case, with a = 1 and b = 3. A is in both cells, so (0.9 + 3*0.5)/4 = 0.6.
  // B is only in t and enters at 3*0.5/4 = 0.375. C is only in r and keeps 0.1 unscaled. The
  // result is ordered A, B, C by code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OcrCell r = c.r;
    // The third case ends at 0.8, which equals (0.6 + 1.0) / 2. The fourth, with a and b both 0,
    // keeps r's 0.4 and adds t's B at 0, with every value finite.
    MergeCellsWeighted(r, c.a, c.t, c.b);
    ASSERT_EQ(r.variants.size(), c.merged.size());
    for (size_t k = 0; k < r.variants.size(); ++k) {
      EXPECT_EQ(r.variants[k].code, c.merged[k].first);
      EXPECT_DOUBLE_EQ(r.variants[k].confidence, c.merged[k].second);
    }
    EXPECT_EQ(r.rect, c.rect);
  }
}

TEST(TokenIntegrator, FirstReadingIsSortedByCodeAndNormalised) {
  // B at 1.5 and A at 0.5 sum to 2, so normalising gives B 0.75 and A 0.25, and sorting by code
  // puts A first.
  OcrString reading = String({Cell({{'B', 1.5}, {'A', 0.5}}, {3, 4, 5, 6}), Cell({{'C', 0.5}})});
  // A prefinal value on B, which must move with its variant to index 1 rather than stay at index
  // 0.
  reading.cells[0].variants[0].prefinal = 7.0;
  reading.flags = {1, 0};
  reading.attributes = OcrString::accepted;

  TokenIntegrator integrator;
  // History(0.7) supplies the value and confidence of the result's single info entry, and 2.5
  // becomes the mean weight of a lone reading.
  integrator.AddString(reading, History(0.7), 2.5);
  const IntegrationResult r = integrator.GetResult();
  ASSERT_EQ(r.text.cells.size(), 2u);
  EXPECT_EQ(Pairs(r.text.cells[0]), (CodePairs{{'A', 0.25}, {'B', 0.75}}));
  EXPECT_EQ(r.text.cells[0].variants[1].prefinal, 7.0);
  EXPECT_EQ(r.text.cells[0].rect, vl::rect2<int>(3, 4, 5, 6));
  EXPECT_EQ(Pairs(r.text.cells[1]), (CodePairs{{'C', 1.0}}));
  EXPECT_EQ(r.text.flags, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(r.text.attributes, OcrString::accepted);
  EXPECT_EQ(r.mean_weight, 2.5);
  EXPECT_EQ(r.count, 1);
  EXPECT_FALSE(r.is_final);
  ASSERT_EQ(r.info.GetSize(), 1u);
  EXPECT_EQ(r.info.GetEntry(0).family, "Integrator");
  EXPECT_EQ(r.info.GetEntry(0).type, "token");
  EXPECT_EQ(r.info.GetEntry(0).value, 0.7);
  EXPECT_EQ(r.info.GetEntry(0).confidence, 0.7);
  EXPECT_EQ(integrator.GetCount(), 1);

  // Without a history the reading is as sure as a fresh value.
  TokenIntegrator plain;
  // The form without a history; its cells must come out the same as in the form with a history.
  plain.AddString(reading, 2.5);
  EXPECT_EQ(plain.GetResult().info.GetConfidence(), 1.0);
  EXPECT_EQ(Pairs(plain.GetResult().text.cells[0]), Pairs(r.text.cells[0]));
}

TEST(TokenIntegrator, MergesByWeight) {
  TokenIntegrator integrator;
  // Weights 1 and 3 sum to 4, so A becomes (0.2 + 3*0.8)/4 = 0.65 and B becomes (0.8 + 3*0.2)/4 =
  // 0.35; the histories' confidences 0.5 and 0.9 are averaged by the same weights.
  integrator.AddString(String({Cell({{'A', 0.2}, {'B', 0.8}}), Cell({{'C', 1.0}})}), History(0.5),
                       1.0);
  integrator.AddString(String({Cell({{'A', 0.8}, {'B', 0.2}}), Cell({{'C', 1.0}})}), History(0.9),
                       3.0);
  const IntegrationResult r = integrator.GetResult();
  ASSERT_EQ(r.text.cells.size(), 2u);
  EXPECT_DOUBLE_EQ(r.text.cells[0].variants[0].confidence, (0.2 + 3 * 0.8) / 4);
  EXPECT_DOUBLE_EQ(r.text.cells[0].variants[1].confidence, (0.8 + 3 * 0.2) / 4);
  EXPECT_DOUBLE_EQ(r.text.cells[1].variants[0].confidence, 1.0);
  // The mean weight is the summed weight over the count, 4 / 2.
  EXPECT_EQ(r.mean_weight, 2.0);
  EXPECT_EQ(r.count, 2);
  ASSERT_EQ(r.info.GetSize(), 1u);
  EXPECT_DOUBLE_EQ(r.info.GetConfidence(), (0.5 + 3 * 0.9) / 4);
  EXPECT_DOUBLE_EQ(r.info.GetEntry(0).value, (0.5 + 3 * 0.9) / 4);

  // A third reading of weight 2 onto a summed weight of 4.
  integrator.AddString(String({Cell({{'A', 0.5}, {'B', 0.5}}), Cell({{'C', 1.0}})}), History(0.2),
                       2.0);
  const IntegrationResult r3 = integrator.GetResult();
  // Weights 1, 3 and 2 sum to 6, so A is (0.2 + 2.4 + 1.0)/6 = 0.6, and the mean weight stays 6 /
  // 3 = 2.
  EXPECT_DOUBLE_EQ(r3.text.cells[0].variants[0].confidence, (0.2 + 3 * 0.8 + 2 * 0.5) / 6);
  EXPECT_EQ(r3.mean_weight, 2.0);
  EXPECT_EQ(r3.count, 3);
  EXPECT_DOUBLE_EQ(r3.info.GetConfidence(), (0.5 + 3 * 0.9 + 2 * 0.2) / 6);
}

TEST(TokenIntegrator, ReadingsOfWeightZeroStayFinite) {
  TokenIntegrator integrator;
  // With a summed weight of 0 there is nothing to divide by; the test only asks that every
  // confidence come out finite.
  integrator.AddString(String({Cell({{'A', 0.3}, {'B', 0.7}})}), History(0.4), 0.0);
  integrator.AddString(String({Cell({{'A', 0.9}, {'C', 0.1}})}), History(0.8), 0.0);
  const IntegrationResult r = integrator.GetResult();
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.mean_weight, 0.0);
  EXPECT_TRUE(std::isfinite(r.info.GetConfidence()));
  for (const auto& v : r.text.cells[0].variants) EXPECT_TRUE(std::isfinite(v.confidence));
}

// A reading of `length` cells whose every cell has the given top margin.
OcrString OfMargin(size_t length, double margin) {
  OcrString s;
  for (size_t i = 0; i < length; ++i)
    s.push_back(Cell({{'A', (1 + margin) / 2}, {'B', (1 - margin) / 2}}));
  return s;
}

TEST(TokenIntegrator, ChoosesTheGroupOfOneLength) {
  struct Reading {
    size_t length;
    double margin;
    double weight;
  };
  const struct {
    const char* name;
    std::string settings;
    std::vector<Reading> readings;  // in arrival order
    size_t length;
    int count;
  } cases[] = {
      {"the largest group", "{}", {{5, .5, 1}, {6, .5, 1}, {5, .5, 1}, {6, .5, 1}, {6, .5, 1}}, 6, 3},
      {"equal groups: the shorter length", "{}", {{6, .5, 1}, {5, .5, 1}, {6, .5, 1}, {5, .5, 1}},
       5, 2},
      {"cutoff: the first length to reach it by relevance",
       R"({"tokens_cutoff": 2})",
       {{6, .1, 1}, {6, .1, 1}, {6, .1, 1}, {5, .9, 1}, {5, .8, 1}}, 5, 2},
      {"cutoff counts by relevance, not arrival",
       R"({"tokens_cutoff": 3})",
       {{5, .1, 1}, {5, .1, 1}, {5, .1, 1}, {6, .9, 1}, {6, .8, 1}, {6, .7, 1}}, 6, 3},
      {"a cutoff below two never ends the walk",
       R"({"tokens_cutoff": 1})",
       {{5, .9, 1}, {5, .9, 1}, {6, .1, 1}, {6, .1, 1}, {6, .1, 1}}, 6, 3},
      {"weights raise the relevance under an exponent",
       R"({"tokens_cutoff": 2, "weight_relevance": 1})",
       {{6, .5, .1}, {6, .5, .1}, {6, .5, .1}, {5, .5, 4}, {5, .5, 3}}, 5, 2},
  };
  // With no cutoff, the first case splits into two readings of length 5 and three of length 6, and
  // the larger group wins. With cutoff 2, walking by relevance visits the length-5 margins 0.9 and
  // 0.8 before any 0.1 reading, so length 5 reaches two readings first although length 6 arrived
  // first. With weight_relevance 1, weights 4 and 3 outrank three readings of weight 0.1 at an
  // equal margin.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Integrator> integrator = Token(c.settings);
    for (const Reading& reading : c.readings)
      integrator->AddString(OfMargin(reading.length, reading.margin), reading.weight);
    const IntegrationResult r = integrator->GetResult();
    EXPECT_EQ(r.text.cells.size(), c.length);
    // r.count is the size of the chosen group, while GetCount counts every reading added.
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(integrator->GetCount(), static_cast<int32_t>(c.readings.size()));
  }
}

TEST(TokenIntegrator, ReadingWithoutCellsChangesNothing) {
  const std::unique_ptr<Integrator> integrator =
      Token(R"({"stopper": {"type": "dummy", "settings": {}}})");
  // A reading with no cells is dropped before the dummy stopper sees it: nothing is counted, the
  // result stays non-final, and it still carries one info entry.
  integrator->AddString(OcrString(), 1.0);
  EXPECT_EQ(integrator->GetCount(), 0);
  IntegrationResult r = integrator->GetResult();
  EXPECT_FALSE(r.is_final);
  EXPECT_TRUE(r.text.cells.empty());
  EXPECT_EQ(r.info.GetSize(), 1u);

  // The first reading with cells reaches the dummy stopper, which marks the result final at once.
  integrator->AddString(Text("A"), 1.0);
  r = integrator->GetResult();
  EXPECT_TRUE(r.is_final);
  EXPECT_EQ(r.stop_confidence, 1.0);
}

// A token integrator with cutoff 2 and a simple stopper that stops once two identical readings
// form a cluster; the Reset, Clone and file tests all use it.
const char kWithSimpleStopper[] = R"({
  "type": "token",
  "settings": {
    "tokens_cutoff": 2,
    "stopper": {"type": "simple", "settings": {
      "max_count_of_pushed_ocrStrings": 10, "min_cluster_size": 1,
      "cluster_confidence_treshold": 0.5, "ocrstring_confidence_treshold": 0.5}}
  }
})";

TEST(TokenIntegrator, StopperSeesEveryReadingAndResetsWithIt) {
  const Json node(kWithSimpleStopper);
  const std::unique_ptr<Integrator> integrator = CreateIntegrator(node.Root());
  ASSERT_EQ(integrator->Type(), "token");
  // Two rounds show that Reset also resets the stopper: had it kept its clusters, the second
  // round's first push would already stop.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    integrator->AddString(Text("AB"), 1.0);
    EXPECT_FALSE(integrator->GetResult().is_final);
    integrator->AddString(Text("AB"), 1.0);
    EXPECT_TRUE(integrator->GetResult().is_final);
    integrator->Reset();
    EXPECT_EQ(integrator->GetCount(), 0);
    EXPECT_FALSE(integrator->GetResult().is_final);
    EXPECT_TRUE(integrator->GetResult().text.cells.empty());
  }
}

TEST(TokenIntegrator, CloneOfAUsedIntegratorStartsEmptyWithItsSettings) {
  const Json node(kWithSimpleStopper);
  const std::unique_ptr<Integrator> used = CreateIntegrator(node.Root());
  used->AddString(Text("AB"), 1.0);
  used->AddString(Text("AB"), 1.0);
  ASSERT_TRUE(used->GetResult().is_final);

  // Cloned after the stopper has stopped, so a clone that carried state over would start final
  // with a count of 2.
  const std::unique_ptr<Integrator> clone = used->Clone();
  EXPECT_EQ(clone->Type(), "token");
  EXPECT_EQ(clone->GetCount(), 0);
  EXPECT_EQ(clone->GetResult().count, 0);
  // The stopper is a reset copy: two readings are needed again.
  clone->AddString(Text("AB"), 1.0);
  EXPECT_FALSE(clone->GetResult().is_final);
  clone->AddString(Text("AB"), 1.0);
  EXPECT_TRUE(clone->GetResult().is_final);
  // The cutoff came along: two short readings win over three long ones.
  const std::unique_ptr<Integrator> again = used->Clone();
  // With all margins equal, the expected length 5 is the one whose second reading arrives first
  // (third push, against the fourth for length 6); without the cutoff, the three readings of
  // length 6 would win.
  for (const size_t length : {6, 5, 5, 6, 6}) again->AddString(OfMargin(length, 0.5), 1.0);
  EXPECT_EQ(again->GetResult().text.cells.size(), 5u);
  // The original is untouched by its clones.
  EXPECT_EQ(used->GetCount(), 2);
}

TEST(TokenIntegrator, CreatedFromNodesAndFiles) {
  const auto file = Files({{"cfg/token.json", kWithSimpleStopper}}, "cfg/token.json");
  // The same configuration is loaded from a file instead of a node.
  const std::unique_ptr<Integrator> from_file = CreateIntegratorFromFile(file);
  EXPECT_EQ(from_file->Type(), "token");

  const struct {
    const char* json;
    const char* error;
  } errors[] = {
      {R"({"type": "token", "settings": {"tokens_cutoff": "ten"}})", "node not an int"},
      {R"({"type": "token", "settings": {"weight_relevance": true}})", "node not a double"},
      {R"({"type": "token", "settings": {"stopper": {"type": "never"}}})",
       "Stopper never is not registered"},
      {R"({"type": "Token"})", "Integrator Token is not registered"},
  };
  // Each bad setting reports the kind of value expected, and an unknown stopper or integrator type
  // reports the name it could not find; type names are case-sensitive.
  for (const auto& e : errors) {
    SCOPED_TRACE(e.json);
    const Json node(e.json);
    EXPECT_EQ(ErrorOf([&] { CreateIntegrator(node.Root()); }), e.error);
  }
  // Without settings, the defaults.
  const Json bare(R"({"type": "token"})");
  EXPECT_EQ(CreateIntegrator(bare.Root())->Type(), "token");
}

}  // namespace
