/*
 * Tests the "common" rejecting integrator, which places an internal integrator between a
 * pre-rejector and a post-rejector, all built from one JSON configuration. The expected numbers
 * show that each added reading is judged by the pre-rejector on a copy and enters with weight 1.0
 * if accepted and 0.1 if rejected. The integrated result is then judged by the post-rejector,
 * whose entry follows the integrator's entry in the result history. The tests also cover repeated
 * GetResult calls, Clone, Reset, configuration errors and creation from a file.
 */
#include "ocr/rejecting_integrator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integration_test_support.h"

namespace {

using integration_test::Best;
using integration_test::Cell;
using integration_test::History;
using integration_test::String;
using integration_test::Text;
using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using vl::ocr::CreateRejectingIntegrator;
using vl::ocr::CreateRejectingIntegratorFromFile;
using vl::ocr::IntegrationResult;
using vl::ocr::OcrField;
using vl::ocr::OcrString;
using vl::ocr::RejectingIntegrator;

// Both rejectors accept a string only when no character has two close best
// alternatives.
const char kRejector[] =
    R"({"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}})";

// An empty text leaves its key out, so the error cases can drop any one of the three parts. With
// the defaults the result is {"type": "common", "settings": {"internal_integrator": ...,
// "pre_rejector": ..., "post_rejector": ...}}.
std::string Config(const std::string& integrator = R"({"type": "token"})",
                   const std::string& pre = kRejector, const std::string& post = kRejector) {
  std::string settings;
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    // Only the first key is written without a leading comma.
    settings += (settings.empty() ? "\"" : ", \"") + std::string(key) + "\": " + value;
  };
  add("internal_integrator", integrator);
  add("pre_rejector", pre);
  add("post_rejector", post);
  return R"({"type": "common", "settings": {)" + settings + "}}";
}

std::unique_ptr<RejectingIntegrator> Common() {
  const Json node(Config());
  return CreateRejectingIntegrator(node.Root());
}

// The verdict the caller's string carries is the opposite of the rejector's,
// so only the judged copy can give the weight.
OcrString Sound() { return Text("AB"); }
OcrString Close() {
  // Under kRejector the first cell is doubtful and one doubtful character is enough to reject, so
  // the string is rejected.
  OcrString s = String({Cell({{'A', 0.6}, {'B', 0.4}}), Cell({{'C', 1.0}})});
  s.attributes = OcrString::accepted;
  return s;
}

// In "accepted then rejected" the weights 1.0 and 0.1 give a mean of 0.55. The accepted reading
// brings confidence 0.8 and the rejected one 0.4, so the weighted confidence is (0.8·1.0 +
// 0.4·0.1) / 1.1.
TEST(CommonRejectingIntegrator, WeighsReadingsByThePreRejectorsVerdict) {
  const struct {
    const char* name;
    std::vector<OcrString> readings;
    double mean_weight;
    double confidence;  // of the integrated reading, before the post-rejector
    bool accepted;      // the post-rejector's verdict
  } cases[] = {
      {"accepted", {Sound()}, 1.0, 0.8, true},
      {"rejected", {Close()}, 0.1, 0.4, false},
      {"accepted then rejected", {Sound(), Close()}, 0.55, (0.8 + 0.1 * 0.4) / 1.1, false},
      {"rejected twice", {Close(), Close()}, 0.1, 0.4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<RejectingIntegrator> integrator = Common();
    for (const OcrString& reading : c.readings) {
      const OcrString before = reading;
      // The caller's reading must keep its attributes, because the pre-rejector judges a copy.
      integrator->AddString(reading, History(0.8));
      EXPECT_EQ(reading.attributes, before.attributes);
    }
    EXPECT_EQ(integrator->GetCount(), static_cast<int32_t>(c.readings.size()));
    const IntegrationResult r = integrator->GetResult();
    EXPECT_DOUBLE_EQ(r.mean_weight, c.mean_weight);
    ASSERT_EQ(r.info.GetSize(), 2u);
    EXPECT_EQ(r.info.GetEntry(0).family, "Integrator");
    EXPECT_DOUBLE_EQ(r.info.GetEntry(0).confidence, c.confidence);
    EXPECT_EQ(r.info.GetEntry(1).family, "Rejector");
    EXPECT_EQ(r.text.TestFlags(OcrString::accepted), c.accepted);
  }
}

// Each GetResult runs the post-rejector on a new result, so the Rejector entry is not added twice.
// Calling it twice also adds no reading.
TEST(CommonRejectingIntegrator, EveryResultIsJudgedAfresh) {
  const std::unique_ptr<RejectingIntegrator> integrator = Common();
  integrator->AddField(OcrField(Sound(), History(0.8)));
  const IntegrationResult first = integrator->GetResult();
  const IntegrationResult second = integrator->GetResult();
  EXPECT_EQ(first.info.GetSize(), 2u);
  EXPECT_EQ(second.info.GetSize(), 2u);
  EXPECT_EQ(second.info.GetConfidence(), first.info.GetConfidence());
  EXPECT_EQ(Best(second.text), "AB");
  EXPECT_EQ(integrator->GetCount(), 1);
}

TEST(CommonRejectingIntegrator, CloneAndResetStartEmpty) {
  const std::unique_ptr<RejectingIntegrator> integrator = Common();
  integrator->AddString(Sound(), History(0.8));
  integrator->AddString(Close(), History(0.8));

  // The clone has the same type and no readings. A single Close reading gives it a mean weight of
  // 0.1, which shows that it kept a working pre-rejector, while the original keeps its two
  // readings.
  const std::unique_ptr<RejectingIntegrator> clone = integrator->Clone();
  EXPECT_EQ(clone->Type(), "common");
  EXPECT_EQ(clone->GetCount(), 0);
  clone->AddString(Close(), History(0.8));
  EXPECT_DOUBLE_EQ(clone->GetResult().mean_weight, 0.1);
  EXPECT_EQ(integrator->GetCount(), 2);

  integrator->Reset();
  EXPECT_EQ(integrator->GetCount(), 0);
  EXPECT_TRUE(integrator->GetResult().text.cells.empty());
}

// Each missing part fails while reading its "type". An unknown internal type is reported by the
// Integrator family. A post-rejector with empty settings fails on bad_chars_count, and an unknown
// top-level type names the RejectingIntegrator family.
TEST(CommonRejectingIntegrator, RequiresAllThreeParts) {
  const struct {
    std::string json;
    const char* error;
  } cases[] = {
      {Config("", kRejector, kRejector), "node not a string"},
      {Config(R"({"type": "token"})", "", kRejector), "node not a string"},
      {Config(R"({"type": "token"})", kRejector, ""), "node not a string"},
      {Config(R"({"type": "nope"})"), "Integrator nope is not registered"},
      {Config(R"({"type": "token"})", kRejector, R"({"type": "common", "settings": {}})"),
       "node not an int"},
      {R"({"type": "Common"})", "RejectingIntegrator Common is not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json node(c.json);
    EXPECT_EQ(ErrorOf([&] { CreateRejectingIntegrator(node.Root()); }), c.error);
  }
}

TEST(CommonRejectingIntegrator, CreatedFromAFile) {
  const auto file = Files({{"fields/name.json", Config(R"({"type": "rover", "settings":
                            {"WTN": {"weightOfEmptySymb": 1, "empty_symbol": "@"}}})")}},
                          "fields/name.json");
  // With a rover inside, ABXC read twice outweighs ABC read once, so the extra X stays.
  const std::unique_ptr<RejectingIntegrator> integrator = CreateRejectingIntegratorFromFile(file);
  EXPECT_EQ(integrator->Type(), "common");
  integrator->AddString(Text("ABC"), History(1.0));
  integrator->AddString(Text("ABXC"), History(1.0));
  integrator->AddString(Text("ABXC"), History(1.0));
  EXPECT_EQ(Best(integrator->GetResult().text), "ABXC");
}

}  // namespace
