// The processor built from a configuration folder on disk with the real
// post-processors and integrators, reading noisy specimens.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mrz/mrz_processor.h"
#include "mrz_processor_config.h"
#include "mrz_test_support.h"

namespace {

using mrz_test::Text;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using zorvekmrz::MrzProcessor;

class MrzProcessorEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& file : mrz_test::ProcessorConfiguration())
      folder_.Write(file.first, file.second);
    const vl::utils::FilePath config = JoinFilePath(folder_.Path(), "mrz.json");
    const mrz_test::Json root(config.GetTextFileContent());
    processor_ = std::make_unique<MrzProcessor>(root.Root(), config.GetParent());
  }

  mrz_test::TempFolder folder_;
  std::unique_ptr<MrzProcessor> processor_;
};

std::vector<std::string> Texts(const std::vector<OcrString>& lines) {
  std::vector<std::string> texts;
  for (const OcrString& line : lines) texts.push_back(Text(line));
  return texts;
}

TEST_F(MrzProcessorEndToEnd, NoisyPassportReadsAsTheSpecimen) {
  for (int variants : {2, 3}) {
    SCOPED_TRACE(variants);
    processor_->ResetIntegrators();
    std::vector<OcrString> lines = mrz_test::NoisySpecimen(mrz_test::kTd3, variants);
    // The wrong readings are really there.
    ASSERT_NE(Texts(lines), mrz_test::kTd3);
    OcrFieldCollection fields;
    std::string type;
    processor_->Process(lines, fields, type, mrz_test::AllEnabled());
    EXPECT_EQ(type, "MRP");
    EXPECT_EQ(Texts(lines), mrz_test::kTd3);
    EXPECT_EQ(Text(fields.GetField("second_name").text), "ERIKSSON");
    EXPECT_EQ(Text(fields.GetField("first_name").text), "ANNA<MARIA");
    EXPECT_EQ(Text(fields.GetField("formatted_first_name").text), "ANNA MARIA");
    EXPECT_EQ(Text(fields.GetField("formatted_second_name").text), "ERIKSSON");
    EXPECT_EQ(Text(fields.GetField("formatted_document_number").text), "L898902C3");
    EXPECT_EQ(Text(fields.GetField("formatted_optional_data2").text), "ZE184226B");
    EXPECT_TRUE(fields.HasField("formatted_date_of_birth"));
    EXPECT_TRUE(fields.HasField("formatted_date_of_expiry"));
    // Every check digit held: no field was failed on the way.
    for (const char* name : {"document_number", "date_of_birth", "date_of_expiry", "optional_data2",
                             "cd_composite", "name"})
      EXPECT_GT(fields.GetField(name).info.GetConfidence(), 0.0) << name;
  }
}

TEST_F(MrzProcessorEndToEnd, FramesAccumulate) {
  std::vector<OcrString> lines;
  OcrFieldCollection fields;
  std::string type;
  for (int frame = 0; frame < 3; ++frame) {
    lines = mrz_test::NoisySpecimen(mrz_test::kTd3);
    processor_->Process(lines, fields, type, mrz_test::AllEnabled());
  }
  EXPECT_EQ(type, "MRP");
  EXPECT_EQ(Texts(lines), mrz_test::kTd3);
  EXPECT_EQ(Text(fields.GetField("second_name").text), "ERIKSSON");
}

}  // namespace
