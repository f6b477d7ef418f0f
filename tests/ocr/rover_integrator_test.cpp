/*
 * Tests RoverIntegrator, which aligns each new reading with the positions set by earlier readings,
 * fills gaps with the configured empty symbol and votes per position by reading weight. The cases
 * show that a gap votes with weightOfEmptySymb and that equal votes go to the lower character
 * code. The empty symbol itself never appears in the result. Result cells have no rectangles, zero
 * flags and confidences that sum to 1, and the result history holds one entry. The tests also
 * cover a stopper, Clone, Reset, configuration errors and creation from a file.
 */
#include "ocr/integrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration_test_support.h"

namespace {

using integration_test::Best;
using integration_test::Cell;
using integration_test::String;
using integration_test::Text;
using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using vl::ocr::CreateIntegrator;
using vl::ocr::CreateIntegratorFromFile;
using vl::ocr::IntegrationResult;
using vl::ocr::Integrator;
using vl::ocr::OcrCell;
using vl::ocr::OcrString;
using vl::ocr::RoverIntegrator;

// The weight goes through std::to_string, so 1 is written as 1.000000. extra is added inside
// "settings" after the WTN object and is used to add a stopper.
std::unique_ptr<Integrator> Rover(const std::string& symbol, double weight,
                                  const std::string& extra = "") {
  const Json node(R"({"type": "rover", "settings": {"WTN": {"empty_symbol": ")" + symbol +
                  R"(", "weightOfEmptySymb": )" + std::to_string(weight) + "}" + extra + "}}");
  return CreateIntegrator(node.Root());
}

struct Reading {
  OcrString text;
  double weight;
};

// In ABC against ABXC, the new position holds a gap and X at one half each. '@' (0x40) sorts
// before 'X', so the gap wins, while with '~' (0x7E) X wins. In ABC against AC, the gap and B tie
// and '@' beats 'B', but '2' (0x32) beats '@'. Mean weight averages over every reading, so (1 + 1
// + 4) / 3 = 2, and zero weights give 0.
TEST(RoverIntegrator, AlignsReadingsAndVotesPerPosition) {
  // The second cell has lost its character.
  const OcrString gap = String({Cell({{'A', 1.0}}), OcrCell(), Cell({{'C', 1.0}})});
  const struct {
    const char* name;
    std::string symbol;
    double gap_weight;
    std::vector<Reading> readings;
    std::string best;
    double mean_weight;
  } cases[] = {
      // A new position holds the gap and X at one half each; '@' sorts first.
      {"an extra character once is dropped", "@", 1.0, {{Text("ABC"), 1}, {Text("ABXC"), 1}},
       "ABC", 1.0},
      {"an extra character twice stays", "@", 1.0,
       {{Text("ABC"), 1}, {Text("ABXC"), 1}, {Text("ABXC"), 1}}, "ABXC", 1.0},
      {"a missing character against a later code is lost", "@", 1.0,
       {{Text("ABC"), 1}, {Text("AC"), 1}}, "AC", 1.0},
      {"a missing character against an earlier code stays", "@", 1.0,
       {{Text("123"), 1}, {Text("13"), 1}}, "123", 1.0},
      {"an empty symbol after the code keeps the extra character", "~", 1.0,
       {{Text("ABC"), 1}, {Text("ABXC"), 1}}, "ABXC", 1.0},
      {"a light gap loses to the extra character", "@", 0.5,
       {{Text("ABC"), 1}, {Text("ABXC"), 1}}, "ABXC", 1.0},
      // Equal costs of a gap on either side put the gap into the reading.
      {"ties keep the network's character", "@", 1.0, {{Text("ABC"), 1}, {Text("BCAB"), 1}},
       "AB", 1.0},
      {"ties keep the network's character, swapped", "@", 1.0,
       {{Text("ABA"), 1}, {Text("BAB"), 1}}, "AB", 1.0},
      {"leading and trailing spaces go, inner ones stay", "@", 1.0, {{Text(" A B "), 1}}, "A B",
       1.0},
      {"an empty reading counts and gives nothing", "@", 1.0, {{OcrString(), 1}}, "", 1.0},
      {"weights are averaged over every reading", "@", 1.0,
       {{Text("AB"), 1}, {OcrString(), 1}, {Text("AB"), 4}}, "AB", 2.0},
      // A variantless cell votes for the gap where it stands; later readings
      // still align.
      {"a lost character is a gap", "@", 1.0, {{gap, 1}}, "AC", 1.0},
      {"readings after a lost character align", "@", 1.0,
       {{gap, 1}, {Text("ABC"), 1}, {Text("ABC"), 1}}, "ABC", 1.0},
      {"weights of zero", "@", 1.0, {{Text("AB"), 0}, {Text("AXB"), 0}}, "AB", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Integrator> rover = Rover(c.symbol, c.gap_weight);
    for (const Reading& reading : c.readings) rover->AddString(reading.text, reading.weight);
    const IntegrationResult r = rover->GetResult();
    EXPECT_EQ(Best(r.text), c.best);
    EXPECT_EQ(r.count, static_cast<int32_t>(c.readings.size()));
    EXPECT_EQ(rover->GetCount(), r.count);
    EXPECT_DOUBLE_EQ(r.mean_weight, c.mean_weight);
    EXPECT_FALSE(r.is_final);
    ASSERT_EQ(r.info.GetSize(), 1u);
    EXPECT_EQ(r.info.GetConfidence(), 1.0);
    EXPECT_EQ(r.text.attributes, 0u);
    EXPECT_EQ(r.text.flags, std::vector<uint8_t>(r.text.cells.size(), 0));
    for (const OcrCell& cell : r.text.cells) {
      EXPECT_EQ(cell.rect, vl::rect2<int>());
      double sum = 0;
      for (const auto& v : cell.variants) {
        EXPECT_TRUE(std::isfinite(v.confidence));
        // Only the first character of the empty symbol is compared.
        EXPECT_NE(v.code, c.symbol[0]) << "the empty symbol is never a variant of the result";
        sum += v.confidence;
      }
      // When all of a cell's confidences are zero, as happens with zero weights, there is nothing
      // to normalise, so the sum check is skipped.
      if (sum != 0) {
        EXPECT_NEAR(sum, 1.0, 1e-12);
      }
    }
  }
}

// The weights 1.0 and 0.1 split the second position into B at 1.0/1.1 and X at 0.1/1.1, and the
// mean weight is (1.0 + 0.1) / 2. The first reading's rectangle and accepted flag are not carried
// into the result.
TEST(RoverIntegrator, ALightReadingEntersByItsShare) {
  RoverIntegrator rover;
  OcrString first = Text("AB");
  first.cells[0].rect = {1, 2, 3, 4};
  first.attributes = OcrString::accepted;
  rover.AddString(first, 1.0);
  rover.AddString(Text("AX"), 0.1);
  const IntegrationResult r = rover.GetResult();
  ASSERT_EQ(r.text.cells.size(), 2u);
  ASSERT_EQ(r.text.cells[1].variants.size(), 2u);
  EXPECT_EQ(r.text.cells[1].variants[0].code, 'B');
  EXPECT_NEAR(r.text.cells[1].variants[0].confidence, 1.0 / 1.1, 1e-12);
  EXPECT_EQ(r.text.cells[1].variants[1].code, 'X');
  EXPECT_NEAR(r.text.cells[1].variants[1].confidence, 0.1 / 1.1, 1e-12);
  EXPECT_DOUBLE_EQ(r.mean_weight, 1.1 / 2);
  EXPECT_EQ(r.text.cells[0].rect, vl::rect2<int>());
}

TEST(RoverIntegrator, NormalisesReadingsWithoutReordering) {
  // Unnormalised confidences vote by their share of the cell.
  RoverIntegrator rover;
  // Each cell is normalised to its own total: 3 and 1 become 0.75 and 0.25, and 0.5 and 1.5 become
  // 0.25 and 0.75. Equal weights then average to B 0.75 and A 0.25.
  rover.AddString(String({Cell({{'B', 3.0}, {'A', 1.0}})}), 1.0);
  rover.AddString(String({Cell({{'A', 0.5}, {'B', 1.5}})}), 1.0);
  const IntegrationResult r = rover.GetResult();
  ASSERT_EQ(r.text.cells.size(), 1u);
  ASSERT_EQ(r.text.cells[0].variants.size(), 2u);
  EXPECT_EQ(r.text.cells[0].variants[0].code, 'B');
  EXPECT_DOUBLE_EQ(r.text.cells[0].variants[0].confidence, 0.75);
  EXPECT_DOUBLE_EQ(r.text.cells[0].variants[1].confidence, 0.25);
}

TEST(RoverIntegrator, StopperResetAndClone) {
  // With a gap weight of 0.5 the extra X wins. The "dummy" stopper marks the result final once
  // readings are present, but the empty clone below is not final.
  const std::unique_ptr<Integrator> rover =
      Rover("#", 0.5, R"(, "stopper": {"type": "dummy", "settings": {}})");
  rover->AddString(Text("ABC"), 1.0);
  rover->AddString(Text("ABXC"), 1.0);
  IntegrationResult r = rover->GetResult();
  EXPECT_TRUE(r.is_final);
  EXPECT_EQ(r.stop_confidence, 1.0);
  EXPECT_EQ(Best(r.text), "ABXC");

  // Same empty symbol, weight and stopper; no readings.
  const std::unique_ptr<Integrator> clone = rover->Clone();
  EXPECT_EQ(clone->Type(), "rover");
  EXPECT_EQ(clone->GetCount(), 0);
  EXPECT_TRUE(clone->GetResult().text.cells.empty());
  EXPECT_FALSE(clone->GetResult().is_final);
  clone->AddString(Text("ABC"), 1.0);
  clone->AddString(Text("ABXC"), 1.0);
  EXPECT_EQ(Best(clone->GetResult().text), "ABXC");
  EXPECT_TRUE(clone->GetResult().is_final);

  rover->Reset();
  EXPECT_EQ(rover->GetCount(), 0);
  EXPECT_TRUE(rover->GetResult().text.cells.empty());
  // After a reset the first reading fixes the positions anew.
  rover->AddString(Text("XY"), 1.0);
  EXPECT_EQ(Best(rover->GetResult().text), "XY");
  EXPECT_EQ(rover->GetResult().count, 1);
}

// The weight is read before the symbol, so empty settings fail on the double. An unknown stopper
// names the Stopper family, and an empty empty_symbol throws std::out_of_range.
TEST(RoverIntegrator, RequiresItsNetworkSettings) {
  const struct {
    const char* settings;
    const char* error;
  } cases[] = {
      {R"({})", "node not a double"},
      {R"({"WTN": {"empty_symbol": "@"}})", "node not a double"},
      {R"({"WTN": {"weightOfEmptySymb": 1}})", "node not a string"},
      {R"({"WTN": {"weightOfEmptySymb": 1, "empty_symbol": "@"}, "stopper": {"type": "x"}})",
       "Stopper x is not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const Json node(std::string(R"({"type": "rover", "settings": )") + c.settings + "}");
    EXPECT_EQ(ErrorOf([&] { CreateIntegrator(node.Root()); }), c.error);
  }
  const Json empty_symbol(
      R"({"type": "rover", "settings": {"WTN": {"weightOfEmptySymb": 1, "empty_symbol": ""}}})");
  EXPECT_THROW(CreateIntegrator(empty_symbol.Root()), std::out_of_range);

  const auto file = Files({{"rover.json", R"({"type": "rover", "settings": {"WTN":
                                             {"weightOfEmptySymb": 1, "empty_symbol": "~"}}})"}},
                          "rover.json");
  // With '~' as the empty symbol, X wins its tie against the gap, just as in the node-built case.
  const std::unique_ptr<Integrator> from_file = CreateIntegratorFromFile(file);
  from_file->AddString(Text("ABC"), 1.0);
  from_file->AddString(Text("ABXC"), 1.0);
  EXPECT_EQ(Best(from_file->GetResult().text), "ABXC");
}

}  // namespace
