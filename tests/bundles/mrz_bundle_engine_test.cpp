// The shipped MRZ bundle as the MRZ engine itself reads it: the bundle
// description, the engine archive inside it, the model against the engine's
// settings, and a reading of every sample picture straight through MrzEngine
// (below the public interface, so a fault shows in which layer it lies).
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charrec/rax_char_recog.h"
#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "image/io/image_file.h"
#include "image/resample/resample.h"
#include "mrz/engine/engine_settings.h"
#include "mrz/engine/mrz_engine.h"
#include "mrz/mrz_session_settings.h"

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The MRZ lines a sample's expected reading lists.
std::vector<std::string> ExpectedLines(const std::string& expected) {
  vl::yajl::Document doc;
  doc.Parse(ReadWhole(std::string(ZV_SAMPLES_DIR) + "/" + expected));
  std::vector<std::string> lines;
  doc.GetRoot()["lines"].FillVector(lines);
  return lines;
}

// The archive's members by their exact names, as the loaders open them.
std::shared_ptr<const vl::utils::ZipFileLoader> OpenZip(const std::string& bytes) {
  return std::make_shared<const vl::utils::ZipFileLoader>(bytes.data(), bytes.size(),
                                                          std::string());
}

class MrzBundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    outer_ = new std::string(ReadWhole(ZV_MRZ_BUNDLE_PATH));
    ASSERT_FALSE(outer_->empty()) << "no bundle at " << ZV_MRZ_BUNDLE_PATH;
    inner_ = new std::string(OpenZip(*outer_)->GetBinaryFileContent("mrzcore.zip"));
  }
  static void TearDownTestSuite() {
    delete outer_;
    delete inner_;
    outer_ = inner_ = nullptr;
  }
  static std::string* outer_;
  static std::string* inner_;
};
std::string* MrzBundle::outer_ = nullptr;
std::string* MrzBundle::inner_ = nullptr;

TEST_F(MrzBundle, DescriptionNamesOneMrzEngineOnItsInnerArchive) {
  vl::yajl::Document doc;
  doc.Parse(OpenZip(*outer_)->GetTextFileContent("zorvek.json"));
  const vl::yajl::Node root = doc.GetRoot();
  EXPECT_TRUE(root.HasChild("common_options"));
  std::vector<std::string> names;
  root["engines"].GetKeys(names);
  ASSERT_EQ(names.size(), 1u);
  const vl::yajl::Node engine = root["engines"][names[0]];
  EXPECT_EQ(engine["type"].GetString(), "mrzcore_engine");
  EXPECT_EQ(engine["path"].GetString(), "mrzcore.zip");
  EXPECT_FALSE(engine["lazy_config"].GetBool());
  std::vector<std::string> doctypes;
  engine["doctypes"].FillVector(doctypes);
  for (const char* type : {"mrz.mrp", "mrz.td1", "mrz.td2", "mrz.mrva", "mrz.mrvb", "mrz.cnis"})
    EXPECT_NE(std::find(doctypes.begin(), doctypes.end(), type), doctypes.end()) << type;
  // Every option value is a string: the session reads them as text.
  std::vector<std::string> options;
  engine["options"].GetKeys(options);
  for (const std::string& key : options) EXPECT_NO_THROW(engine["options"][key].GetString()) << key;
  EXPECT_EQ(engine["options"]["roiFinderEnabled"].GetString(), "true");
}

// The program enables every "mrz.*" type in one session: all subtypes must
// share one standard zone, each with a layout of that width, or the session
// cannot start.
TEST_F(MrzBundle, EveryListedTypeSharesOneZoneAndHasItsLayout) {
  const vl::utils::FilePath settings_file(OpenZip(*inner_), "mrzcore_engine.json");
  const MRZCORE::EngineSettings settings(settings_file);
  ASSERT_FALSE(settings.supported_docsubtypes.empty());
  const MRZCORE::DocSubtypeSettings& first = settings.supported_docsubtypes.begin()->second;
  for (int code : {1, 6, 7}) {  // INOPASSPORT, TD_1, TD_2
    const auto it = settings.supported_docsubtypes.find(code);
    ASSERT_NE(it, settings.supported_docsubtypes.end()) << code;
    EXPECT_EQ(it->second.standard_width, first.standard_width) << code;
    EXPECT_EQ(it->second.standard_height, first.standard_height) << code;
    int layouts = 0;
    for (const MRZCORE::MrzSegmentLayout& l : settings.segmentation_settings.doc_types)
      if (l.subtype == code && l.standard_width == first.standard_width &&
          l.nLines == it->second.lines_count && l.nGaps == it->second.line_length + 1)
        ++layouts;
    EXPECT_GE(layouts, 1) << code;  // TD1 has two: its print comes in two sizes
  }
  EXPECT_EQ(settings.integrations_count, 1);
}

// The model's classes are the output pins, slot for slot.
TEST_F(MrzBundle, ModelClassesAreTheOutputPinsInSlotOrder) {
  const auto inner = OpenZip(*inner_);
  const MRZCORE::EngineSettings settings(vl::utils::FilePath(inner, "mrzcore_engine.json"));
  const std::string& pins = settings.recognition_settings.output_pins;
  EXPECT_EQ(pins, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<");
  const std::string model = settings.recognition_settings.recognizer_path.GetBinaryFileContent();
  RaxCharRecognizer* recognizer = nullptr;
  ASSERT_EQ(RaxCharRecogCreateFromProtobuf(&recognizer, model.data(),
                                           static_cast<int32_t>(model.size())),
            NO_ERRORS);
  RaxCharRecogSession* session = nullptr;
  ASSERT_EQ(RaxCharRecogCreateSession(recognizer, &session), NO_ERRORS);
  ASSERT_EQ(RaxCharRecogSessionGetClassCount(session), static_cast<int32_t>(pins.size()));
  // A cell filled from a one-hot output names the pin of that slot.
  for (size_t k = 0; k < pins.size(); ++k) {
    std::vector<float> out(pins.size(), 0.0f);
    out[k] = 1.0f;
    const RaxRecogFeaturesVector vector{out.data(), static_cast<int32_t>(out.size())};
    RaxOcrCell cell{};
    ASSERT_EQ(AllocRaxOcrCell(&cell, static_cast<int32_t>(pins.size())), NO_ERRORS);
    ASSERT_EQ(RaxCharRecogSessionFeaturesVectorToOcrCell(&cell, &vector, session), NO_ERRORS);
    EXPECT_EQ(cell.variants[k].code, static_cast<uint16_t>(pins[k]));
    EXPECT_EQ(cell.variants[k].probability, 1.0);
    FreeRaxOcrCell(&cell);
  }
  RaxCharRecogDestroySession(&session);
  RaxCharRecogDestroy(&recognizer);
}

class Reporter : public StreamReporterInterface {
 public:
  void OnSnapshotRejected(const std::string& reason) override { rejections.push_back(reason); }
  void OnResult(const MrzResult& r, bool is_final) override {
    ++results;
    result = r;
    final = is_final;
  }
  std::vector<std::string> rejections;
  int results = 0;
  MrzResult result;
  bool final = false;
};

// What the program does with a picture: a fresh session with every MRZ type
// of the bundle and the zone finder, the whole upright picture as region.
void ReadImage(MrzEngine& engine, const RaxImg& img, Reporter& reporter) {
  MrzSessionSettings settings;
  const bool on = true;
  settings.SetRoiFinderEnabled(on);
  settings.SetMrpEnabled(on);
  settings.SetTd1Enabled(on);
  settings.SetTd2Enabled(on);
  engine.InitSession(&reporter, nullptr, &settings);
  engine.Process(MrzImage::Whole(img.pScan0, img.width, img.height, img.stride, img.channels));
  engine.TerminateSession();
}

void ReadPicture(MrzEngine& engine, const std::string& path, Reporter& reporter) {
  RaxImg img{};
  ASSERT_GE(vl::utils::LoadImage(&img, path.c_str()), 0) << path;
  RaxImgGuard guard(&img);
  ReadImage(engine, img, reporter);
}

struct Sample {
  const char* picture;
  const char* expected;
};

void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.picture; }

class MrzBundleSamples : public MrzBundle, public ::testing::WithParamInterface<Sample> {};

TEST_P(MrzBundleSamples, ReadsTheExpectedReading) {
  auto config = LoadMrzEngineConfigFromZipBuffer(*inner_);
  MrzEngine engine(*config);
  Reporter reporter;
  ReadPicture(engine, std::string(ZV_SAMPLES_DIR) + "/" + GetParam().picture, reporter);

  vl::yajl::Document doc;
  doc.Parse(ReadWhole(std::string(ZV_SAMPLES_DIR) + "/" + GetParam().expected));
  const vl::yajl::Node expected = doc.GetRoot();
  std::vector<std::string> lines;
  expected["lines"].FillVector(lines);
  if (lines.empty()) {
    EXPECT_EQ(reporter.results, 0);
    EXPECT_FALSE(reporter.rejections.empty());
    return;
  }
  ASSERT_EQ(reporter.results, 1) << (reporter.rejections.empty() ? "" : reporter.rejections[0]);
  const MrzResult& r = reporter.result;
  EXPECT_TRUE(reporter.final);
  EXPECT_EQ(r.GetLines(), lines);
  const std::string type = expected["type"].GetString();
  const char* type_text = type == "TD3" ? "Passport" : type == "TD2" ? "Travel_Document2"
                                                                     : "Travel_Document1";
  EXPECT_EQ(r.GetDocType().GetText(), type_text);
  EXPECT_EQ(r.GetNumber().GetText(), expected["document_number"].GetString());
  EXPECT_EQ(r.GetNationality().GetText(), expected["nationality"].GetString());
  EXPECT_EQ(r.GetCountry().GetText(), expected["issuing_state"].GetString());
  EXPECT_EQ(r.GetGender().GetText(), expected["sex"].GetString());
  for (const MrzField* field :
       {&r.GetDocType(), &r.GetNumber(), &r.GetNationality(), &r.GetCountry(), &r.GetGender(),
        static_cast<const MrzField*>(&r.GetBirthDate()),
        static_cast<const MrzField*>(&r.GetExpiryDate())})
    EXPECT_TRUE(field->IsAccepted()) << field->GetText();
  EXPECT_TRUE(r.ComputeCompositeCheckDigit());
}

// The passport sample with its zone's strip turned upside down pasted below
// the page: the zone finder offers that strip first (the lowest zone), whose
// reading is rejected by the field checks, and the passport's own zone next.
// The passport reads as the sample alone does, nothing of the rejected
// reading mixed into it.
TEST_F(MrzBundle, AZoneFoundAfterARejectedOneReads) {
  const std::string path = std::string(ZV_SAMPLES_DIR) + "/td3_passport.png";
  RaxImg page{};
  ASSERT_GE(vl::utils::LoadImage(&page, path.c_str()), 0) << path;
  RaxImgGuard page_guard(&page);
  ASSERT_EQ(page.width, 1000);
  ASSERT_EQ(page.height, 704);
  const int strip_top = 600, strip_height = 80, below = page.height + 120;
  RaxImg picture{};
  RaxImgGuard picture_guard(&picture);
  ASSERT_EQ(CloneResizedRaxImagePrototype(&picture, &page, page.width, below + strip_height),
            NO_ERRORS);
  const size_t row = static_cast<size_t>(page.width) * page.channels;
  for (int y = 0; y < picture.height; ++y) {
    uint8_t* out = picture.pScan0 + static_cast<int64_t>(y) * picture.stride;
    int from = y < page.height ? y : y >= below ? strip_top + strip_height - 1 - (y - below) : -1;
    if (from < 0)
      std::memset(out, 226, row);
    else
      std::memcpy(out, page.pScan0 + static_cast<int64_t>(from) * page.stride, row);
  }

  auto config = LoadMrzEngineConfigFromZipBuffer(*inner_);
  MrzEngine engine(*config);
  Reporter reporter;
  ReadImage(engine, picture, reporter);
  ASSERT_EQ(reporter.results, 1) << (reporter.rejections.empty() ? "" : reporter.rejections[0]);
  EXPECT_TRUE(reporter.rejections.empty());
  EXPECT_TRUE(reporter.final);
  EXPECT_EQ(reporter.result.GetLines(), ExpectedLines("td3_passport.expected.json"));
  EXPECT_TRUE(reporter.result.GetDocType().IsAccepted());

  // The strip alone below a blank page: every zone tried is given up
  // silently but the last, and the snapshot is rejected once.
  for (int y = 0; y < page.height; ++y)
    std::memset(picture.pScan0 + static_cast<int64_t>(y) * picture.stride, 226, row);
  Reporter alone;
  ReadImage(engine, picture, alone);
  EXPECT_EQ(alone.results, 0);
  EXPECT_EQ(alone.rejections.size(), 1u);
}

// The TD1 card sample shrunk to 500 columns (box means) and its contrast
// halved about the grey of 200: its small glyphs' corners stand too little
// out of the paper for the zone finder to find the zone whole, while the
// card's outline, photo and printed fields give corners enough for the
// picture not to be stretched at once. No candidate of the picture as it
// is reads; the zone is read from the picture with its contrast stretched.
// (Found by trying widths and contrasts: the plain picture's failure hangs
// on these exact greys, the halving rounded towards 200.)
TEST_F(MrzBundle, ASmallFadedCardIsReadFromItsStretchedPicture) {
  const std::string path = std::string(ZV_SAMPLES_DIR) + "/td1_identity_card.png";
  RaxImg card{};
  ASSERT_GE(vl::utils::LoadImage(&card, path.c_str()), 0) << path;
  RaxImgGuard card_guard(&card);
  const int width = 500, height = (card.height * width + card.width / 2) / card.width;
  RaxImg small{};
  RaxImgGuard small_guard(&small);
  ASSERT_EQ(CloneResizedRaxImagePrototype(&small, &card, width, height), NO_ERRORS);
  ASSERT_EQ(ScaleImage(&small, &card, QO_PIXEL), NO_ERRORS);
  for (int y = 0; y < small.height; ++y) {
    uint8_t* row = small.pScan0 + static_cast<int64_t>(y) * small.stride;
    for (int i = 0; i < small.width * small.channels; ++i)
      row[i] = static_cast<uint8_t>(200 + (row[i] - 200) / 2);
  }

  auto config = LoadMrzEngineConfigFromZipBuffer(*inner_);
  MrzEngine engine(*config);
  Reporter reporter;
  ReadImage(engine, small, reporter);
  ASSERT_EQ(reporter.results, 1) << (reporter.rejections.empty() ? "" : reporter.rejections[0]);
  EXPECT_EQ(reporter.result.GetLines(), ExpectedLines("td1_identity_card.expected.json"));
  EXPECT_TRUE(reporter.result.GetDocType().IsAccepted());
}

INSTANTIATE_TEST_SUITE_P(
    Samples, MrzBundleSamples,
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
