// The shipped MRZ bundle through the public interface, as the program uses
// it: the packed mrz.zip loaded by RecognitionEngine, every "mrz.*" type
// enabled, each sample picture read upright as a file. Every string field
// of the result, with its accepted flag, must equal the expected reading
// checked in beside the picture ("api_fields").
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/adapters/recognition_engine.h"
#include "engine/api/recognition_result.h"
#include "engine/api/recognition_session.h"
#include "engine/api/result_reporter_interface.h"
#include "engine/api/session_settings.h"
#include "foundation/yajl_node.h"

namespace {

using vl::zorvek::RecognitionEngine;
using vl::zorvek::RecognitionResult;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class Counter : public vl::zorvek::ResultReporterInterface {
 public:
  void SnapshotRejected() override { ++rejected; }
  void DocumentMatched(const std::vector<vl::zorvek::MatchResult>&) override {}
  void DocumentSegmented(const std::vector<vl::zorvek::SegmentationResult>&) override {}
  void SnapshotProcessed(const RecognitionResult&) override { ++processed; }
  void SessionEnded() override {}
  int rejected = 0;
  int processed = 0;
};

struct Sample {
  const char* picture;
  const char* expected;
};

void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.picture; }

class MrzBundleApi : public ::testing::TestWithParam<Sample> {
 protected:
  static void SetUpTestSuite() { engine_ = new RecognitionEngine(ZV_MRZ_BUNDLE_PATH); }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static RecognitionEngine* engine_;
};
RecognitionEngine* MrzBundleApi::engine_ = nullptr;

TEST_P(MrzBundleApi, ReadsEveryFieldOfTheExpectedReading) {
  std::unique_ptr<vl::zorvek::SessionSettings> settings(engine_->CreateSessionSettings());
  settings->AddEnabledDocumentTypes("mrz.*");
  Counter reporter;
  std::unique_ptr<vl::zorvek::RecognitionSession> session(
      engine_->SpawnSession(*settings, &reporter));
  const RecognitionResult result = session->ProcessImageFile(
      std::string(ZV_SAMPLES_DIR) + "/" + GetParam().picture, vl::zorvek::kOrientationUpright);

  vl::yajl::Document doc;
  doc.Parse(ReadWhole(std::string(ZV_SAMPLES_DIR) + "/" + GetParam().expected));
  const vl::yajl::Node expected = doc.GetRoot()["api_fields"];
  std::vector<std::string> names;
  expected.GetKeys(names);
  if (names.empty()) {
    EXPECT_TRUE(result.GetStringFields().empty());
    EXPECT_EQ(reporter.rejected, 1);
    return;
  }
  EXPECT_EQ(result.GetDocumentType(), doc.GetRoot()["api_document_type"].GetString());
  std::map<std::string, std::pair<std::string, bool>> want, got;
  for (const std::string& name : names)
    want[name] = {expected[name][0].GetString(), expected[name][1].GetBool()};
  for (const auto& field : result.GetStringFields())
    got[field.first] = {field.second.GetUtf8Value(), field.second.IsAccepted()};
  EXPECT_EQ(got, want);
  EXPECT_EQ(reporter.rejected, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, MrzBundleApi,
    ::testing::Values(Sample{"td3_passport.png", "td3_passport.expected.json"},
                      Sample{"td2_identity_card.png", "td2_identity_card.expected.json"},
                      Sample{"td1_identity_card.png", "td1_identity_card.expected.json"},
                      Sample{"td3_passport_photo.jpg", "td3_passport_photo.expected.json"},
                      // Rendered hard cases: a keystoned passport page, a
                      // TD1 zone 300 pixels wide, a card in JPEG quality 40,
                      // a passport on a desk at a slant the detector's angle
                      // misjudges.
                      Sample{"td3_passport_keystone.jpg", "td3_passport_keystone.expected.json"},
                      Sample{"td1_card_small.jpg", "td1_card_small.expected.json"},
                      Sample{"td2_card_jpeg40.jpg", "td2_card_jpeg40.expected.json"},
                      Sample{"td3_passport_slant.jpg", "td3_passport_slant.expected.json"},
                      Sample{"td1_zone_hard.jpg", "td1_zone_hard.expected.json"},
                      // A two-line zone keystoned by some 20 pixels at its
                      // corners, a card's front and back scanned side by
                      // side, a zone cropped within a character of its
                      // glyphs, a passport scanned 2,500 pixels wide on a
                      // printed page, a red stamp over a zone's number.
                      Sample{"td3_zone_keystone.jpg", "td3_zone_keystone.expected.json"},
                      Sample{"td1_card_sides.jpg", "td1_card_sides.expected.json"},
                      Sample{"td2_zone_tight.jpg", "td2_zone_tight.expected.json"},
                      Sample{"td3_page_scan.jpg", "td3_page_scan.expected.json"},
                      Sample{"td3_zone_stamp.jpg", "td3_zone_stamp.expected.json"},
                      Sample{"page_without_mrz.png", "page_without_mrz.expected.json"}),
    [](const ::testing::TestParamInfo<Sample>& info) {
      std::string name = info.param.picture;
      return name.substr(0, name.find('.'));
    });

}  // namespace
