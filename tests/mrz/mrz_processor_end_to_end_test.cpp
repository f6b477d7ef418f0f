// The processor built from a configuration folder on disk with the real
// post-processors and integrators, reading noisy specimens.
#include <gtest/gtest.h>

#include <memory>
#include <set>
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

// The document code's first letter names the kind of document: a visa's
// lines never come from a passport's, whatever scores better.
TEST_F(MrzProcessorEndToEnd, TheDocumentCodeDecidesBetweenPassportAndVisa) {
  // The passport of the specimen, its 'P' a little like a 'V' and its
  // composite digit 0 misread as the letter O, with a wrong digit as the
  // only other reading: as a visa, which has no composite digit, it scores
  // ten times better than as the passport it is.
  std::vector<OcrString> passport = mrz_test::Lines(mrz_test::kTd3);
  passport[0].cells[0] = mrz_test::Cell({{'P', 0.8}, {'V', 0.2}});
  passport[1].cells[43] = mrz_test::Cell({{'O', 0.98}, {'8', 0.02}});
  // A true MRV-A visa whose 'V' looks a little like a 'P'.
  std::vector<OcrString> visa = mrz_test::Lines(mrz_test::kMrva);
  visa[0].cells[0] = mrz_test::Cell({{'V', 0.8}, {'P', 0.2}});
  struct Case {
    const char* name;
    std::vector<OcrString> lines;
    std::set<std::string> types;
    std::string type;
  };
  const Case cases[] = {
      // Taken as the passport, whose composite digit then fails.
      {"passport, both types", passport, {"MRP", "MRVA"}, "MRP"},
      {"passport, visas only", passport, {"MRVA"}, "NOT_MRZ"},
      {"visa, both types", visa, {"MRP", "MRVA"}, "MRVA"},
      {"visa, passports only", visa, {"MRP"}, "NOT_MRZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processor_->ResetIntegrators();
    std::vector<OcrString> lines = c.lines;
    OcrFieldCollection fields;
    std::string type;
    processor_->Process(lines, fields, type, mrz_test::Enabled(c.types));
    EXPECT_EQ(type, c.type);
    if (c.type == "MRP") {
      EXPECT_EQ(Text(lines[0]), mrz_test::kTd3[0]);
      EXPECT_EQ(fields.GetField("cd_composite").info.GetConfidence(), 0.0);
    } else if (c.type == "MRVA") {
      EXPECT_EQ(Texts(lines), mrz_test::kMrva);
    } else {
      EXPECT_TRUE(fields.GetFields().empty());
    }
  }
  // Nothing of the refused readings was integrated.
  std::vector<OcrString> lines = mrz_test::Lines(mrz_test::kTd3);
  OcrFieldCollection fields;
  std::string type;
  processor_->Process(lines, fields, type, mrz_test::Enabled({"MRP"}));
  EXPECT_EQ(type, "MRP");
  EXPECT_EQ(Texts(lines), mrz_test::kTd3);
}

TEST(DocumentCodeFitsType, TheKindOfDocumentByItsFirstLetter) {
  struct Case {
    const char* code;
    const char* type;
    bool fits;
  };
  const Case cases[] = {
      {"P<", "MRP", true},  {"V<", "MRP", false},   {"I<", "MRP", false},
      {"VD", "MRVA", true}, {"P<", "MRVA", false},  {"V<", "MRVB", true},
      {"PO", "MRVB", false}, {"I<", "TD1", true},   {"AC", "TD1", true},
      {"C<", "TD2", true},  {"P<", "TD2", false},   {"V<", "TD1", false},
      {"ID", "CNIS", true}, {"AC", "CNIS", false},  {"PN", "M3Z", true},
      {"V", "VISARUS", true}, {"P<", "NOPE", false}, {"", "MRP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.type);
    OcrFieldCollection fields;
    fields.GetField("document_code").text = mrz_test::Line(c.code);
    EXPECT_EQ(zorvekmrz::DocumentCodeFitsType(fields, c.type), c.fits);
  }
  // The best reading counts, not the first stored.
  OcrFieldCollection fields;
  fields.GetField("document_code").text =
      mrz_test::String({mrz_test::Cell({{'V', 0.3}, {'P', 0.7}}), mrz_test::Cell({{'<', 1.0}})});
  EXPECT_TRUE(zorvekmrz::DocumentCodeFitsType(fields, "MRP"));
  EXPECT_FALSE(zorvekmrz::DocumentCodeFitsType(fields, "MRVA"));
  EXPECT_FALSE(zorvekmrz::DocumentCodeFitsType(OcrFieldCollection(), "MRP"));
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
