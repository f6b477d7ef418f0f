/*
 * Drives the stopper factory, the "simple" and "dummy" stoppers and the Cluster they build on with
 * readings pushed one at a time, and checks after each push whether the result is final and what
 * its stop confidence is. The simple stopper counts pushed readings in cycles of max_count. It
 * gathers readings that pass the character threshold into clusters, and stops once a cluster grows
 * past min_cluster_size with a confidence above its own threshold. Each case builds its stopper
 * fresh through Simple, so no state carries over between cases. Reset and Clone both return a
 * stopper to its first push.
 */
#include "ocr/stopper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integration_test_support.h"

namespace {

using integration_test::Cell;
using integration_test::String;
using integration_test::Text;
using zv_test::ErrorOf;
using zv_test::Json;
using vl::ocr::Cluster;
using vl::ocr::ConfidenceInfo;
using vl::ocr::CreateStopper;
using vl::ocr::IntegrationResult;
using vl::ocr::OcrCell;
using vl::ocr::OcrField;
using vl::ocr::OcrString;
using vl::ocr::Stopper;

std::unique_ptr<Stopper> Simple(int max_count, int min_size, double cluster_threshold,
                                double string_threshold) {
  const Json node("{\"type\": \"simple\", \"settings\": {\"max_count_of_pushed_ocrStrings\": " +
                  std::to_string(max_count) + ", \"min_cluster_size\": " +
                  std::to_string(min_size) + ", \"cluster_confidence_treshold\": " +
                  std::to_string(cluster_threshold) + ", \"ocrstring_confidence_treshold\": " +
                  std::to_string(string_threshold) + "}}");
  return CreateStopper(node.Root());
}

// Best variants 0.6 and 0.9 after normalising, in an order the stopper must
// sort itself.
const OcrString kShaky = String({Cell({{'B', 0.2}, {'A', 0.3}}), Cell({{'C', 0.9}, {'D', 0.1}})});
// One cell whose best variant is exactly 0.6, the value the threshold cases sit on.
const OcrString kEvenMargin = String({Cell({{'A', 0.6}, {'B', 0.4}})});
// Both variants are at 0.5, so its best confidence falls under a character threshold of 0.6.
const OcrString kHalf = String({Cell({{'A', 0.5}, {'B', 0.5}})});

// What one push must leave in a fresh result: whether it is final, and its stop confidence.
struct Push {
  OcrString text;
  bool final;
  double stop_confidence;  // of a fresh result handed to this push
};

TEST(SimpleStopper, CountsClustersAndStopsInCycles) {
  // A reading with a cell that holds no variant at all; the last case expects it to be treated
  // like an empty reading.
  const OcrString variantless = String({Cell({{'A', 1.0}}), OcrCell()});
  struct Case {
    const char* name;
    int max_count, min_size;
    double string_threshold;
    std::vector<Push> pushes;
  } cases[] = {
      {"third identical reading of a cycle of ten stops",
       10, 2, 0.5,
       {{Text("AB"), false, 0}, {Text("AB"), false, 0}, {Text("AB"), true, 1.0},
        // Stopped: even an empty reading is final; its stop confidence stays.
        {OcrString(), true, 0}, {Text("XY"), true, 0}}},
      {"the last reading of a cycle never stops",
       3, 2, 0.5,
       {{Text("AB"), false, 0}, {Text("AB"), false, 0}, {Text("AB"), false, 0},
        {Text("AB"), false, 0}, {Text("AB"), false, 0}, {Text("AB"), false, 0}}},
      {"a new cycle starts with empty clusters",
       3, 1, 0.5,
       {{Text("X"), false, 0}, {Text("Y"), false, 0}, {Text("Y"), false, 0},
        // Kept clusters would stop here; a new cycle holds one Y.
        {Text("Y"), false, 0}, {Text("Y"), true, 1.0}}},
      {"a doubtful character is counted but not clustered",
       2, 0, 0.6,
       // Counted: the cluster of the second reading falls on the cycle's end.
       {{kHalf, false, 0}, {Text("Z", 0.3), false, 0}, {Text("Z", 0.3), true, 1.0}}},
      {"a best confidence equal to the threshold is clustered",
       10, 0, 0.6, {{kEvenMargin, true, 1.0}}},
      {"one character below the threshold keeps the reading out",
       10, 0, 0.7, {{kShaky, false, 0}, {Text("Q"), true, 1.0}}},
      {"empty readings are not counted",
       2, 0, 0.5, {{OcrString(), false, 0}, {variantless, false, 0}, {Text("Q"), true, 1.0}}},
  };
  // Each case gets a fresh stopper with the cluster threshold fixed at 0.5, so only the count, the
  // cluster size and the character threshold vary.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Stopper> stopper = Simple(c.max_count, c.min_size, 0.5,
                                                    c.string_threshold);
    for (size_t i = 0; i < c.pushes.size(); ++i) {
      SCOPED_TRACE("push " + std::to_string(i));
      // A fresh result for each push, so each expectation reflects only this push; where a push
      // does not stop, its stop confidence is expected to stay 0.
      IntegrationResult result;
      stopper->Push(result, c.pushes[i].text, ConfidenceInfo());
      EXPECT_EQ(result.is_final, c.pushes[i].final);
      EXPECT_EQ(result.stop_confidence, c.pushes[i].stop_confidence);
    }
  }
}

TEST(SimpleStopper, ClusterConfidenceMustExceedItsThreshold) {
  // Best confidence 0.6 everywhere: a cluster of one is at 0.6, of two at 0.84.
  for (const double threshold : {0.6, 0.8, 0.84}) {
    SCOPED_TRACE(threshold);
    // A character threshold of 0 lets every reading into a cluster, and a min size of 0 leaves the
    // cluster confidence as the only gate.
    const std::unique_ptr<Stopper> stopper = Simple(10, 0, threshold, 0.0);
    IntegrationResult result;
    // The two-argument form, without confidence info.
    stopper->Push(result, kEvenMargin);
    EXPECT_FALSE(result.is_final);
    stopper->Push(result, kEvenMargin);
    // The comparison is strict: 0.84 equal to the threshold does not stop, while 0.6 and 0.8 stop
    // after the second reading; after the first reading, the lone 0.6 cluster exceeds none of the
    // three thresholds.
    EXPECT_EQ(result.is_final, threshold < 0.84);
  }
}

TEST(SimpleStopper, ResetAndCloneStartAfresh) {
  const std::unique_ptr<Stopper> stopper = Simple(10, 1, 0.5, 0.5);
  IntegrationResult result;
  stopper->Push(result, Text("AB"));
  stopper->Push(result, Text("AB"));
  ASSERT_TRUE(result.is_final);

  // Cloned from a stopper that has already stopped, so the loop below shows the clone inherits
  // neither its clusters nor its stopped state.
  const std::unique_ptr<Stopper> clone = stopper->Clone();
  EXPECT_EQ(clone->Type(), "simple");
  // Only the original is reset; the clone is used exactly as it was cloned.
  stopper->Reset();
  for (Stopper* s : {stopper.get(), clone.get()}) {
    IntegrationResult again;
    // Min cluster size 1 needs a cluster of two, so the first push must not stop and the second
    // must.
    s->Push(again, Text("AB"));
    EXPECT_FALSE(again.is_final);
    s->Push(again, Text("AB"));
    EXPECT_TRUE(again.is_final);
    EXPECT_EQ(again.stop_confidence, 1.0);
  }
}

TEST(Stopper, EveryPushFormReachesTheReading) {
  // The field and text-only forms must see the same reading as the full one.
  const OcrField field(Text("AB"), ConfidenceInfo());
  const std::unique_ptr<Stopper> by_field = Simple(10, 1, 0.5, 0.5);
  const std::unique_ptr<Stopper> by_text = Simple(10, 1, 0.5, 0.5);
  IntegrationResult a, b;
  // The field form carries the same AB text, so both stoppers must reach their cluster of two on
  // the second push.
  by_field->Push(a, field);
  by_text->Push(b, Text("AB"));
  EXPECT_FALSE(a.is_final || b.is_final);
  by_field->Push(a, field);
  by_text->Push(b, Text("AB"));
  EXPECT_TRUE(a.is_final && b.is_final);
}

TEST(DummyStopper, FinalAtOnceWhateverTheReading) {
  const Json node(R"({"type": "dummy"})");
  const std::unique_ptr<Stopper> stopper = CreateStopper(node.Root());
  ASSERT_EQ(stopper->Type(), "dummy");
  const std::unique_ptr<Stopper> clone = stopper->Clone();
  for (Stopper* s : {stopper.get(), clone.get()}) {
    IntegrationResult a, b, c;
    // Even an empty reading, which the simple stopper does not count, is final here.
    s->Push(a, OcrString());
    s->Push(b, OcrField(Text("A"), ConfidenceInfo()));
    s->Push(c, Text("A"), ConfidenceInfo());
    for (const IntegrationResult* r : {&a, &b, &c}) {
      EXPECT_TRUE(r->is_final);
      EXPECT_EQ(r->stop_confidence, 1.0);
    }
  }
}

TEST(Cluster, CombinesPositionsByNoisyOr) {
  const OcrString s = String({Cell({{'A', 0.9}}), Cell({{'B', 0.6}}), Cell({{'C', 0.8}})});
  // A new cluster sets every position to the string's lowest best confidence, here 0.6, and takes
  // that value as its confidence.
  Cluster cluster(s);
  EXPECT_EQ(cluster.size, 1u);
  EXPECT_EQ(cluster.confidence, 0.6);
  EXPECT_EQ(cluster.position_confidences, (std::vector<double>{0.6, 0.6, 0.6}));

  // Each position combines what it holds with the new cell's confidence as 1 - (1 - p)(1 - q): 1 -
  // 0.4*0.1 = 0.96, 1 - 0.4*0.4 = 0.84 and 1 - 0.4*0.2 = 0.92; the cluster confidence is the
  // smallest of these, 0.84.
  cluster.Push(s);
  EXPECT_EQ(cluster.size, 2u);
  ASSERT_EQ(cluster.position_confidences.size(), 3u);
  EXPECT_DOUBLE_EQ(cluster.position_confidences[0], 0.96);
  EXPECT_DOUBLE_EQ(cluster.position_confidences[1], 0.84);
  EXPECT_DOUBLE_EQ(cluster.position_confidences[2], 0.92);
  EXPECT_DOUBLE_EQ(cluster.confidence, 0.84);

  // Another length changes nothing, the size included.
  const Cluster before = cluster;
  cluster.Push(Text("AB", 0.1));
  EXPECT_EQ(cluster.size, before.size);
  EXPECT_EQ(cluster.position_confidences, before.position_confidences);
  EXPECT_EQ(cluster.confidence, before.confidence);
}

TEST(Cluster, RefusesStringsWithoutACharacterInEveryCell) {
  const OcrString variantless = String({Cell({{'A', 1.0}}), OcrCell()});
  for (const OcrString& s : {OcrString(), variantless}) {
    SCOPED_TRACE(s.cells.size());
    // Both building from and pushing an empty or variantless string raise an error, and the failed
    // push leaves the cluster's size at 1.
    EXPECT_EQ(ErrorOf([&] { Cluster{s}; }), "Can not create Cluster from empty OcrString");
    Cluster cluster(Text("AB"));
    EXPECT_EQ(ErrorOf([&] { cluster.Push(s); }), "Can not push OcrString to Cluster");
    EXPECT_EQ(cluster.size, 1u);
  }
}

TEST(SimpleStopper, RequiresEverySetting) {
  const char* keys[] = {"max_count_of_pushed_ocrStrings", "min_cluster_size",
                        "cluster_confidence_treshold", "ocrstring_confidence_treshold"};
  const char* errors[] = {"node not an int", "node not an int", "node not a double",
                          "node not a double"};
  // Builds the settings with exactly one key left out and every other key set to 1, then expects
  // the error for the kind of value that key needs.
  for (size_t missing = 0; missing < 4; ++missing) {
    std::string settings;
    for (size_t k = 0; k < 4; ++k) {
      if (k == missing) continue;
      settings += (settings.empty() ? "\"" : ", \"") + std::string(keys[k]) + "\": 1";
    }
    const Json node("{\"type\": \"simple\", \"settings\": {" + settings + "}}");
    EXPECT_EQ(ErrorOf([&] { CreateStopper(node.Root()); }), errors[missing]) << keys[missing];
  }
  // Type names are matched case-sensitively, so "Simple" is not the registered "simple".
  const Json unknown(R"({"type": "Simple"})");
  EXPECT_EQ(ErrorOf([&] { CreateStopper(unknown.Root()); }), "Stopper Simple is not registered");
}

}  // namespace
