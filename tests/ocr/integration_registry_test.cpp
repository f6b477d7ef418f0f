// Names nothing but the factories: every integrating type must be found
// through its registry alone.
#include "ocr/rejecting_integrator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/yajl_node.h"
#include "ocr/integrator.h"
#include "ocr/stopper.h"

namespace {

// Keeps the parsed document on the heap and hands it to the caller, so it lives as long as its
// root is read.
std::unique_ptr<vl::yajl::Document> Parse(const std::string& text) {
  auto document = std::make_unique<vl::yajl::Document>();
  document->Parse(text);
  return document;
}

// Each factory must return an object whose Type() equals the name in the JSON. The settings given
// are the ones each type needs in order to be built at all.
TEST(IntegrationRegistries, FindEveryType) {
  const struct {
    const char* json;
    const char* type;
  } integrators[] = {
      {R"({"type": "token"})", "token"},
      {R"({"type": "multimodal", "settings": {"class_integrator_type": "token",
           "class_distance_type": "only_length", "class_choice_type": "only_confidence"}})",
       "multimodal"},
      {R"({"type": "rover", "settings": {"WTN": {"weightOfEmptySymb": 1, "empty_symbol": "@"}}})",
       "rover"},
  };
  for (const auto& c : integrators) {
    SCOPED_TRACE(c.json);
    const auto document = Parse(c.json);
    EXPECT_EQ(vl::ocr::CreateIntegrator(document->GetRoot())->Type(), c.type);
  }

  const struct {
    const char* json;
    const char* type;
  } stoppers[] = {
      {R"({"type": "dummy"})", "dummy"},
      {R"({"type": "simple", "settings": {"max_count_of_pushed_ocrStrings": 3,
           "min_cluster_size": 1, "cluster_confidence_treshold": 0.5,
           "ocrstring_confidence_treshold": 0.5}})",
       "simple"},
  };
  for (const auto& c : stoppers) {
    SCOPED_TRACE(c.json);
    const auto document = Parse(c.json);
    EXPECT_EQ(vl::ocr::CreateStopper(document->GetRoot())->Type(), c.type);
  }

  // The rejecting integrator nests three configurations, an inner integrator and two rejectors,
  // each given as its own type and settings, so building it also builds them.
  const auto document = Parse(R"({"type": "common", "settings": {
      "internal_integrator": {"type": "token"},
      "pre_rejector": {"type": "common", "settings": {"bad_chars_count": 1,
                       "relative_confidence_threshold": 0.5}},
      "post_rejector": {"type": "common", "settings": {"bad_chars_count": 1,
                        "relative_confidence_threshold": 0.5}}}})");
  EXPECT_EQ(vl::ocr::CreateRejectingIntegrator(document->GetRoot())->Type(), "common");
}

}  // namespace
