/*
 * Exercises the passport engine's public layer: exception text ownership, the text forms of result
 * fields, image wrapping, the proxy that turns internal records into client structs, input and
 * configuration failures, and whole runs over fixture pages. Client records every callback as a
 * log string plus copies of what it was given, so each test can check both the order of calls and
 * their contents. An engine must be configured, then have InitSession called, before
 * ProcessSnapshot can succeed. PassportSpreadTest builds its configuration from a map of "cfg/..."
 * files packed into one archive.
 */
#include "passport/passport_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "passport/psp_records.h"
#include "tests/passport/passport_fixture.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"
#include "tests/support/zip_bundle.h"
#include "tests/segmentation/scripted_ocr_engine.h"

namespace {

// The message of the PassportException `call` throws; "" when it throws
// nothing.
template <typename Call>
std::string FailureOf(Call call) {
  // Only PassportException is caught; any other exception leaves this helper and fails the test
  // that called it.
  try {
    call();
  } catch (const PassportException& e) {
    return e.GetMessage();
  }
  return "";
}

// Records every callback; the views and arrays are copied while valid.
struct Client : PassportResultReporterInterface {
  void SnapshotRejected() override { log.push_back("rejected"); }
  void DocumentMatched(const PassportMatchResult& match, PassportSize* sizes) override {
    log.push_back("matched");
    matches.push_back(match);
    // The engine passes in an array of six sizes and reads it back after the call. For example,
    // requested[2] = {120, 40} comes back as sizes[2] in the proxy test.
    for (int z = 0; z < 6; ++z) sizes[z] = requested[z];
  }
  void ImagesExtracted(const PassportImage* images) override {
    log.push_back("images");
    std::array<PassportImage, 6> seen;
    for (int z = 0; z < 6; ++z) seen[static_cast<size_t>(z)] = images[z];
    extracted.push_back(seen);
  }
  void DocumentSegmented(const PassportSegmentationResult& s) override {
    log.push_back("segmented");
    // Indices follow the field order of PassportSegmentationResult. Index 6 is the authority
    // count, which the proxy test checks.
    counts = {s.surname_count,  s.name_count,      s.patronymic_count,
              s.gender_count,   s.birthdate_count, s.birthplace_count,
              s.authority_count, s.issue_date_count, s.authority_code_count};
    // first_authority keeps its default value unless at least one authority quadrangle was
    // reported.
    if (s.authority_count > 0) first_authority = s.authority[0];
  }
  void SnapshotProcessed(const PassportResult& r, bool all_accepted, bool time_limit) override {
    // Both flags are written into the log entry. For example, all_accepted false and time_limit
    // true give "processed late".
    log.push_back(std::string("processed") + (all_accepted ? " all" : "") +
                  (time_limit ? " late" : ""));
    results.push_back(r);
  }

  std::vector<std::string> log;
  PassportSize requested[6] = {};
  std::vector<PassportMatchResult> matches;
  std::vector<std::array<PassportImage, 6>> extracted;
  std::vector<int> counts;
  PassportQuadrangle first_authority;
  std::vector<PassportResult> results;
};

// The original is destroyed before any check, so a copy or assignment that shared its buffer would
// read freed memory.
TEST(PassportException, EachCopyOwnsItsText) {
  auto original = std::make_unique<PassportException>("Failed to rotate image");
  PassportException copy(*original);
  PassportException assigned("x");
  assigned = *original;
  original.reset();
  EXPECT_STREQ(copy.GetMessage(), "Failed to rotate image");
  EXPECT_STREQ(assigned.GetMessage(), "Failed to rotate image");
  const PassportException& same = assigned;
  assigned = same;  // self-assignment keeps the text
  EXPECT_STREQ(assigned.GetMessage(), "Failed to rotate image");
  // This compares pointers, not text: the copy and the assigned object must each hold their own
  // buffer.
  EXPECT_NE(copy.GetMessage(), assigned.GetMessage());
}

TEST(PassportFields, TextForms) {
  struct Case {
    const char* name;
    PassportField field;
    const char* text;
  };
  // Text is empty whenever a part is out of range: day 0, gender 3, or a code of 0 and 0. Each
  // code half is zero-padded to three digits, so 15 is printed as "015".
  const Case cases[] = {
      {"date", PassportDateField(5, 3, 1984, true, 0.9), "05.03.1984"},
      {"date without a day", PassportDateField(0, 3, 1984, true, 0.9), ""},
      {"male", PassportGenderField(1, true, 0.9), "МУЖ."},
      {"female", PassportGenderField(2, true, 0.9), "ЖЕН."},
      {"unknown gender", PassportGenderField(3, true, 0.9), ""},
      {"code", PassportCodeField(770, 15, false, 0.4), "770-015"},
      {"empty code", PassportCodeField(0, 0, false, 0.4), ""},
      {"string", PassportStringField("ПЕТРОВА", true, 0.7), "ПЕТРОВА"},
      {"default", PassportStringField(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.field.text, c.text);
  }
  // The accepted flag and the confidence are stored apart from the text and are not changed by its
  // formatting.
  const PassportCodeField code(770, 15, false, 0.4);
  EXPECT_FALSE(code.accepted);
  EXPECT_DOUBLE_EQ(code.confidence, 0.4);
}

// Too long a text is cut at the last whole UTF-8 character that fits.
TEST(PassportFields, LongTextsAreCutOnCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t kept;
  };
  // The cap is 2047 bytes. 2046 'a' plus two bytes is 2048; cutting at 2047 would split "Ж", so
  // only the 2046 'a' remain. 2045 'a' plus two bytes is exactly 2047 and is kept whole.
  const std::string cyrillic = "Ж";  // two bytes
  const Case cases[] = {
      {std::string(2047, 'a'), 2047},
      {std::string(2048, 'a'), 2047},
      {std::string(2046, 'a') + cyrillic, 2046},   // would end half a character in
      {std::string(2045, 'a') + cyrillic, 2047},   // fits exactly
      {std::string(5000, 'a'), 2047},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const PassportStringField field(c.text, true, 1.0);
    EXPECT_EQ(std::strlen(field.text), c.kept);
    EXPECT_EQ(std::string(field.text), c.text.substr(0, c.kept));
  }

  // The match type is cut by the same rule with a smaller cap. 255 't' plus the two-byte "Ж" is
  // 257 bytes, and only the 255 't' reach the client.
  ProxyResultReporter proxy;
  Client client;
  proxy.SetTarget(&client);
  psp::MatchResult match;
  match.type = std::string(255, 't') + cyrillic;
  std::array<psp::ResultReporterInterface::ZoneSize, psp::kZoneCount> sizes{};
  proxy.DocumentMatched(match, sizes);
  ASSERT_EQ(client.matches.size(), 1u);
  EXPECT_EQ(std::string(client.matches[0].type), std::string(255, 't'));
}

TEST(WrapPassportImage, ViewsOnlyBytes) {
  zv_test::TestImage gray = zv_test::TestImage::Filled(TYP_UINT8, 7, 5, 3, 4, 9);
  // The view holds the image's own pixel pointer, width, height, stride and channels; the test
  // checks the pointer is the same, not a copy.
  const PassportImage view = WrapPassportImage(gray.img);
  EXPECT_EQ(view.data, gray.img.pScan0);
  EXPECT_EQ(view.width, 7);
  EXPECT_EQ(view.height, 5);
  EXPECT_EQ(view.stride, gray.img.stride);
  EXPECT_EQ(view.channels, 3);

  // A zero-initialised image with a width but no pixels still wraps, and its view's data is null.
  RaxImg empty = {};
  empty.width = 3;
  EXPECT_EQ(WrapPassportImage(empty).data, nullptr);

  zv_test::TestImage wide = zv_test::TestImage::Filled(TYP_UINT16, 4, 4, 1, 0, 1);
  // Only 8-bit images can be wrapped; a 16-bit image makes WrapPassportImage throw.
  EXPECT_EQ(FailureOf([&] { WrapPassportImage(wide.img); }), "Can't wrap non-uint8 images");
}

TEST(ProxyResultReporter, ConvertsEveryRecord) {
  ProxyResultReporter proxy;
  Client client;
  client.requested[2] = {120, 40};

  // Without a target nothing is converted or asked for.
  std::array<psp::ResultReporterInterface::ZoneSize, psp::kZoneCount> sizes{};
  psp::MatchResult match;
  match.score = 0.8;
  match.type = "page2";
  match.data_quadrangle = vl::quad2<double>({1, 2}, {3, 4}, {5, 6}, {7, 8});
  // No target is set yet, so the callback is dropped and sizes is left untouched: sizes[2].first
  // stays 0.
  proxy.DocumentMatched(match, sizes);
  proxy.SnapshotRejected();
  EXPECT_TRUE(client.log.empty());
  EXPECT_EQ(sizes[2].first, 0);

  proxy.SetTarget(&client);
  proxy.DocumentMatched(match, sizes);
  ASSERT_EQ(client.matches.size(), 1u);
  EXPECT_DOUBLE_EQ(client.matches[0].score, 0.8);
  EXPECT_STREQ(client.matches[0].type, "page2");
  // The match's data quadrangle arrives as quadrangles[2]. Corner 2 keeps x = 5 and corner 3 keeps
  // y = 8.
  EXPECT_DOUBLE_EQ(client.matches[0].quadrangles[2][2].x, 5.0);
  EXPECT_DOUBLE_EQ(client.matches[0].quadrangles[2][3].y, 8.0);
  EXPECT_EQ(sizes[2], std::make_pair(120, 40));
  EXPECT_EQ(sizes[0], std::make_pair(0, 0));

  // Only zone 2 gets pixels. The other zones reach the client as views with null data and zero
  // width.
  std::array<RaxImg, psp::kZoneCount> images;
  for (RaxImg& i : images) i = RaxImg{};
  zv_test::TestImage data = zv_test::TestImage::Filled(TYP_UINT8, 120, 40, 3, 0, 200);
  images[2] = data.img;
  proxy.ImagesExtracted(images);
  ASSERT_EQ(client.extracted.size(), 1u);
  EXPECT_EQ(client.extracted[0][2].data, data.img.pScan0);
  EXPECT_EQ(client.extracted[0][0].data, nullptr);
  EXPECT_EQ(client.extracted[0][0].width, 0);

  psp::SegmentationResult segmentation;
  segmentation.lists[psp::SegmentationResult::kAuthorityLine] = {
      vl::quad2<double>({10, 20}, {30, 20}, {30, 40}, {10, 40}),
      vl::quad2<double>({0, 0}, {1, 0}, {1, 1}, {0, 1})};
  // Character lists are not among the nine counts, so these five entries leave the surname count
  // at 0.
  segmentation.lists[psp::SegmentationResult::kSurnameChars].resize(5);  // not for the client
  proxy.DocumentSegmented(segmentation);
  EXPECT_EQ(client.counts, (std::vector<int>{0, 0, 0, 0, 0, 0, 2, 0, 0}));
  EXPECT_DOUBLE_EQ(client.first_authority[1].x, 30.0);
  EXPECT_DOUBLE_EQ(client.first_authority[2].y, 40.0);

  psp::RecognitionResult r;
  r.surname.value = "ПЕТРОВА";
  r.surname.accepted = true;
  r.surname.confidence = 0.75;
  r.gender.gender = 2;
  r.birthdate = psp::DateField(5, 3, 1984);
  r.authority_code = psp::CodeField(770, 15);
  r.authority_code.accepted = true;
  r.mrz_line2.value = "4500000000RUS";
  // all_accepted false and time_limit true must produce "processed late" in the log.
  proxy.SnapshotProcessed(r, false, true);
  ASSERT_EQ(client.results.size(), 1u);
  const PassportResult& out = client.results[0];
  EXPECT_STREQ(out.surname.text, "ПЕТРОВА");
  EXPECT_TRUE(out.surname.accepted);
  EXPECT_DOUBLE_EQ(out.surname.confidence, 0.75);
  EXPECT_STREQ(out.gender.text, "ЖЕН.");
  EXPECT_EQ(out.gender.gender, 2);
  EXPECT_STREQ(out.birthdate.text, "05.03.1984");
  EXPECT_EQ(out.birthdate.year, 1984);
  EXPECT_STREQ(out.authority_code.text, "770-015");
  EXPECT_TRUE(out.authority_code.accepted);
  EXPECT_STREQ(out.mrz_line2.text, "4500000000RUS");
  // A field that was never set reaches the client as empty text.
  EXPECT_STREQ(out.series.text, "");
  EXPECT_EQ(client.log, (std::vector<std::string>{"matched", "images", "segmented",
                                                   "processed late"}));
}

// An engine that was never configured refuses every snapshot, and every
// failure leaves as a PassportException with its own text.
TEST(PassportEngine, InputChecksAndUnconfiguredFailures) {
  PassportEngine engine(psp_test::MrzYear);
  Client client;
  EXPECT_EQ(engine.InitSession(&client), 0);
  // 64 x 48 x 3 bytes. Every valid case fits inside this buffer, for example width 32 read with a
  // stride of 192.
  std::vector<uint8_t> pixels(64 * 48 * 3, 128);
  struct Case {
    const char* name;
    const uint8_t* data;
    int width, height, stride, channels, orientation;
    const char* message;
  };
  // Width, stride and an orientation from 0 to 3 are checked first. A stride of 191 is below one
  // row of 64 x 3 = 192 bytes and is refused. Input that passes the checks reaches the
  // unconfigured engine, whose message shows whether a turn was needed; a 0 x 0 image fails at the
  // turn itself.
  const Case cases[] = {
      {"null pixels", nullptr, 64, 48, 0, 3, 0, "Bad input data format"},
      {"negative width", pixels.data(), -1, 48, 0, 3, 0, "Bad input data format"},
      {"stride below a row", pixels.data(), 64, 48, 191, 3, 0, "Bad input data format"},
      {"orientation 4", pixels.data(), 64, 48, 0, 3, 4, "Bad input data format"},
      {"orientation -1", pixels.data(), 64, 48, 0, 3, -1, "Bad input data format"},
      {"upright", pixels.data(), 64, 48, 0, 3, 0, "Failed to process snapshot"},
      {"upright, stride given", pixels.data(), 32, 48, 192, 3, 0, "Failed to process snapshot"},
      {"a quarter turn", pixels.data(), 64, 48, 0, 3, 1, "Failed to process rotated snapshot"},
      {"a half turn", pixels.data(), 64, 48, 0, 3, 2, "Failed to process rotated snapshot"},
      {"three quarters", pixels.data(), 64, 48, 0, 3, 3, "Failed to process rotated snapshot"},
      {"nothing to turn", pixels.data(), 0, 0, 0, 3, 1, "Failed to rotate image"},
      // The turned copy's rows would hold 2^31 bytes: refused before any
      // pixel is read.
      {"a turned copy too wide", pixels.data(), 1, 1 << 30, 0, 2, 1,
       "Failed to allocate rotated image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureOf([&] {
                engine.ProcessSnapshot(c.data, c.width, c.height, c.stride, c.channels,
                                       c.orientation, nullptr);
              }),
              c.message);
  }
  // No case reaches the client: every failure leaves as an exception, never as a callback.
  EXPECT_TRUE(client.log.empty());
  EXPECT_EQ(engine.TerminateSession(), 0);
}

TEST(PassportEngine, ConfigurationFailures) {
  // "good.ZIP" holds a valid archive, but the case below shows that the upper-case extension is
  // not taken as an archive, so its bytes are parsed as JSON.
  mrz_engine_test::TempFolder folder({{"passport.json", "{not json"},
                                      {"bad.zip", "not an archive"},
                                      {"good.ZIP", zv_test::BuildZip(std::map<std::string, std::string>{
                                                       {"passport.json", "{}"}})}});
  PassportEngine engine(psp_test::MrzYear);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const std::string no_passport =
      zv_test::BuildZip(std::map<std::string, std::string>{{"other.json", "{}"}});
  const std::string empty_config =
      zv_test::BuildZip(std::map<std::string, std::string>{{"passport.json", "{}"}});
  // Only the broken file archive puts its path into the message; the other failures share one
  // generic text.
  const Case cases[] = {
      {"invalid JSON", [&] { engine.Configure((folder / "passport.json").c_str()); },
       "Failed to configure PassportEngine"},
      {"a missing file", [&] { engine.Configure((folder / "none.json").c_str()); },
       "Failed to configure PassportEngine"},
      {"upper-case ZIP is read as JSON", [&] { engine.Configure((folder / "good.ZIP").c_str()); },
       "Failed to configure PassportEngine"},
      {"a broken archive", [&] { engine.Configure((folder / "bad.zip").c_str()); },
       "Failed to open archive from filepath (uri " + (folder / "bad.zip") + ")"},
      {"a broken buffer", [&] { engine.ConfigureFromZip("xyz", 3); },
       "Failed to open archive from buffer"},
      {"an archive without passport.json",
       [&] { engine.ConfigureFromZip(no_passport.data(), static_cast<int>(no_passport.size())); },
       "Failed to configure PassportEngine"},
      {"components missing",
       [&] { engine.ConfigureFromZip(empty_config.data(), static_cast<int>(empty_config.size())); },
       "Failed to configure PassportEngine"},
      {"a file path over memory",
       [&] {
         // The configuration file here is a JSON array, not an object, so configuring fails even
         // though the file is found.
         zv_test::MemoryFolder memory({{"cfg/passport.json", "[]"}}, "cfg");
         engine.ConfigureFromFilePath(JoinFilePath(memory.path, "passport.json"));
       },
       "Failed to configure PassportEngine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureOf(c.call), c.message);
  }
  // Still unconfigured: a snapshot is refused.
  std::vector<uint8_t> pixels(16 * 16, 0);
  // InitSession succeeds on an engine that was never configured; the failure only shows when a
  // snapshot is processed.
  EXPECT_EQ(engine.InitSession(nullptr), 0);
  EXPECT_EQ(FailureOf([&] { engine.ProcessSnapshot(pixels.data(), 16, 16, 0, 1, 0, nullptr); }),
            "Failed to process snapshot");
}

}  // namespace

namespace {

// The spread's files with "cfg/" dropped, as one bundle archive.
std::string Bundle(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> members;
  // Every key must begin with the four characters "cfg/". substr(4) drops them, and a key shorter
  // than four characters throws std::out_of_range.
  for (const auto& f : files) members[f.first.substr(4)] = f.second;
  return zv_test::BuildZip(members);
}

class PassportSpreadTest : public testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test so that the page fakes and the "psp_spread_ocr" script start the same
    // way. The script installed here reads every cell as '?', and DrawnSpread::Use replaces it.
    psp_test::ResetPage();
    segm_test::Scripts()["psp_spread_ocr"] = [](const RaxImg*) { return segm_test::Read('?'); };
  }
  void ConfigureFrom(const std::map<std::string, std::string>& files) {
    const std::string zip = Bundle(files);
    // The archive size is narrowed to int because ConfigureFromZip takes an int.
    engine.ConfigureFromZip(zip.data(), static_cast<int>(zip.size()));
  }
  // The drawn spread's records and glyphs, and its matchers and MRZ engine
  // in the bundle.
  void UseSpread(const psp_test::DrawnSpread& spread) { ConfigureFrom(spread.Use()); }
  // Passes the image's own stride and channel count, so padded rows and any channel layout reach
  // the engine as they are.
  void Process(const zv_test::TestImage& image, int orientation = 0) {
    engine.ProcessSnapshot(image.img.pScan0, image.width(), image.height(), image.img.stride,
                           image.channels(), orientation, nullptr);
  }

  PassportEngine engine{psp_test::MrzYear};
  Client client;
};

// The spread matcher warps the whole snapshot to each requested size. Zone 3 comes back at the
// requested 1344 width, and zone 5 stays null.
TEST_F(PassportSpreadTest, Page3RunsItsTasksFromABundle) {
  ConfigureFrom(psp_test::PassportFiles({psp_test::SpreadMatcherJson(0.9, "page3")}));
  client.requested[3] = {1344, 140};
  client.requested[5] = {10, 10};  // no signature on page 3
  ASSERT_EQ(engine.InitSession(&client), 0);
  const zv_test::TestImage zone = psp_test::DrawM3zZone();
  Process(zone);
  // One page matched gives exactly one matched/images pair before segmentation, with no "all"
  // because the '?' fields are not all accepted.
  EXPECT_EQ(client.log, (std::vector<std::string>{"matched", "images", "segmented", "processed"}));
  ASSERT_EQ(client.extracted.size(), 1u);
  EXPECT_NE(client.extracted[0][3].data, nullptr);
  EXPECT_EQ(client.extracted[0][3].width, 1344);
  EXPECT_EQ(client.extracted[0][5].data, nullptr);
  ASSERT_EQ(client.results.size(), 1u);
  // The number task read the 727-wide strip (every cell unknown to the
  // engine) and its fill ran.
  EXPECT_STREQ(client.results[0].series.text, "????");
  EXPECT_STREQ(client.results[0].number.text, "??????");
  EXPECT_EQ(engine.TerminateSession(), 0);
}

// The whole spread from one bundle: page 2 and page 3 matched in the same
// snapshot, their printed lines read by the page recognisers, the MRZ read
// from its 900-pixel strip, and the MRZ's fields filled into the result.
TEST_F(PassportSpreadTest, ReadsTheSpreadEndToEnd) {
  psp_test::DrawnSpread spread;
  UseSpread(spread);
  ASSERT_EQ(engine.InitSession(&client), 0);
  const RaxImg image = spread.Image();
  engine.ProcessSnapshot(image.pScan0, image.width, image.height, image.stride, 1, 0, nullptr);
  // Both pages match the same snapshot, so there are two matched/images pairs and then one
  // segmentation and one result. "all" means every field was accepted.
  EXPECT_EQ(client.log, (std::vector<std::string>{"matched", "images", "matched", "images",
                                                   "segmented", "processed all"}));
  ASSERT_EQ(client.results.size(), 1u);
  const PassportResult& r = client.results[0];
  // The MRZ, read and confirmed by its check digits.
  EXPECT_STREQ(r.mrz_line1.text, psp_test::SpecimenM3z()[0].c_str());
  EXPECT_STREQ(r.mrz_line2.text, psp_test::SpecimenM3z()[1].c_str());
  EXPECT_TRUE(r.mrz_line1.accepted);
  EXPECT_TRUE(r.mrz_line2.accepted);
  // Print only: the authority on page 2, the birth place on page 3.
  EXPECT_STREQ(r.authority.text, "УФМС");
  EXPECT_STREQ(r.birthplace.text, "УФА");
  // The MRZ alone: nothing else carries these fields in this spread.
  struct Filled {
    const char* name;
    const PassportField& field;
    const char* text;
  };
  const Filled filled[] = {
      {"series", r.series, "4508"},
      {"number", r.number, "123456"},
      {"surname", r.surname, "ПЕТРОВА"},
      {"name", r.name, "АННА"},
      {"patronymic", r.patronymic, "СЕРГЕЕВНА"},
      {"gender", r.gender, "ЖЕН."},
      {"birth date", r.birthdate, "05.03.1984"},
      {"issue date", r.issue_date, "01.10.2016"},
      {"authority code", r.authority_code, "770-015"},
  };
  for (const Filled& f : filled) {
    SCOPED_TRACE(f.name);
    EXPECT_STREQ(f.field.text, f.text);
  }
  EXPECT_EQ(r.gender.gender, 2);
  EXPECT_EQ(r.birthdate.year, 1984);
  EXPECT_EQ(r.authority_code.first_part, 770);
  EXPECT_EQ(engine.TerminateSession(), 0);
}

// The page lines are read from the red channel: channel 0 of a colour
// input, and of a four-channel (blue, green, red, alpha) input its third.
// The spread is printed in that channel only and every other channel is
// black, so a line cut from any other channel, or from the grey mean, is
// ink from end to end and reads no letter.
TEST_F(PassportSpreadTest, PrintedLinesAreReadFromRed) {
  psp_test::DrawnSpread spread;
  UseSpread(spread);
  const RaxImg gray = spread.Image();
  struct Case {
    int channels, red;
  };
  // Each case gives the channel count and the index of red within a pixel.
  for (const Case c : {Case{4, 2}, Case{3, 0}}) {
    SCOPED_TRACE(c.channels);
    zv_test::TestImage colour =
        zv_test::TestImage::Filled(TYP_UINT8, gray.width, gray.height, c.channels, 0, 0);
    // Copies each grey pixel into the red channel only, at x * channels + red in its row.
    for (int y = 0; y < gray.height; ++y)
      for (int x = 0; x < gray.width; ++x)
        colour.Row(y)[x * c.channels + c.red] =
            gray.pScan0[static_cast<int64_t>(y) * gray.stride + x];
    // A fresh Client for each case, so results[0] always belongs to the case being run.
    client = Client();
    ASSERT_EQ(engine.InitSession(&client), 0);
    Process(colour);
    ASSERT_EQ(client.results.size(), 1u);
    EXPECT_STREQ(client.results[0].authority.text, "УФМС");
    EXPECT_STREQ(client.results[0].birthplace.text, "УФА");
  }
}

// A session the MRZ engine cannot start: its files know no M3Z zone.
TEST_F(PassportSpreadTest, AnMrzEngineWithoutM3zFailsTheSession) {
  auto files = psp_test::PassportFiles({psp_test::SpreadMatcherJson(0.9, "page3")});
  // Replaces the MRZ archive from PassportFiles with one whose files have no M3Z zone, so
  // InitSession throws.
  files["cfg/mrz.zip"] = mrz_engine_test::EngineZip();
  ConfigureFrom(files);
  EXPECT_EQ(FailureOf([&] { engine.InitSession(&client); }), "Failed to initialize session");
}

TEST_F(PassportSpreadTest, MatchesAndTheirCallbacks) {
  struct Case {
    const char* name;
    std::vector<std::string> matchers;
    std::vector<std::string> log;
    int sign_images;  // signature images cut for the client
  };
  // A score of 0.5 gives no match, while 0.7 and 0.9 match. With two matches the test expects one
  // signature image in total across both reports.
  const Case cases[] = {
      {"a score of 0.5 is no match", {psp_test::SpreadMatcherJson(0.5, "page2")}, {"rejected"}, 0},
      {"page 2", {psp_test::SpreadMatcherJson(0.9, "page2")},
       {"matched", "images", "segmented", "processed"}, 1},
      {"two matches, one report",
       {psp_test::SpreadMatcherJson(0.9, "page2"), psp_test::SpreadMatcherJson(0.7, "cover")},
       {"matched", "images", "matched", "images", "segmented", "processed"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Client for each case, while the engine is reconfigured and its session restarted.
    Client seen;
    seen.requested[5] = {10, 10};
    seen.requested[3] = {20, 10};  // no MRZ on page 2
    ConfigureFrom(psp_test::PassportFiles(c.matchers));
    ASSERT_EQ(engine.InitSession(&seen), 0);
    const zv_test::TestImage page = zv_test::TestImage::Filled(TYP_UINT8, 200, 150, 3, 0, 240);
    Process(page);
    EXPECT_EQ(seen.log, c.log);
    int signs = 0;
    for (const auto& images : seen.extracted) {
      // Counts the reports in which zone 5, the signature, received pixels.
      signs += images[5].data != nullptr ? 1 : 0;
      EXPECT_EQ(images[3].data, nullptr);
    }
    EXPECT_EQ(signs, c.sign_images);
  }
}

TEST_F(PassportSpreadTest, ChannelsOrientationsAndNoReporter) {
  ConfigureFrom(psp_test::PassportFiles({psp_test::SpreadMatcherJson(0.9, "page2")}));
  client.requested[0] = {30, 20};
  ASSERT_EQ(engine.InitSession(&client), 0);
  struct Case {
    int width, height, channels, orientation;
  };
  // Covers 1, 3 and 4 channels and every orientation. The trace label is channels * 10 +
  // orientation, so 43 means four channels and three quarter turns.
  const Case cases[] = {{40, 30, 1, 0}, {40, 30, 3, 0}, {40, 30, 4, 0},
                        {40, 30, 3, 1}, {40, 30, 3, 2}, {40, 30, 4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels * 10 + c.orientation);
    const zv_test::TestImage page =
        zv_test::TestImage::Filled(TYP_UINT8, c.width, c.height, c.channels, 3, 200);
    const size_t before = client.results.size();
    Process(page, c.orientation);
    EXPECT_EQ(client.results.size(), before + 1);
  }
  // Without a reporter the snapshot is still read.
  ASSERT_EQ(engine.InitSession(nullptr), 0);
  const size_t before = client.log.size();
  Process(zv_test::TestImage::Filled(TYP_UINT8, 40, 30, 3, 0, 200));
  EXPECT_EQ(client.log.size(), before);
}

TEST_F(PassportSpreadTest, TheTimeLimitReportsRejectedSnapshots) {
  // A score of 0.2 never matches, and time_sec_limit 0 makes the limit expire as soon as the clock
  // has started.
  ConfigureFrom(psp_test::PassportFiles({psp_test::SpreadMatcherJson(0.2, "page2")},
                                        R"("engine": {"time_sec_limit": 0})"));
  ASSERT_EQ(engine.InitSession(&client), 0);
  const zv_test::TestImage page = zv_test::TestImage::Filled(TYP_UINT8, 40, 30, 1, 0, 200);
  Process(page);  // starts the clock
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The first snapshot started the clock and 5 ms have passed, so this snapshot is rejected and
  // then reported as "processed late".
  Process(page);
  EXPECT_EQ(client.log, (std::vector<std::string>{"rejected", "rejected", "processed late"}));
}

TEST_F(PassportSpreadTest, ConfigurationThroughLoaders) {
  const auto files = psp_test::PassportFiles({psp_test::SpreadMatcherJson(0.9, "page2")});
  // A folder inside a zip, read through the archive's loader.
  const std::string zip = zv_test::BuildZip(files);
  // Reads from an archive that keeps the "cfg/" prefix, through a loader pointed at
  // "cfg/passport.json" inside it.
  const vl::utils::FilePath in_zip(
      std::make_shared<vl::utils::ZipFileLoader>(zip.data(), zip.size(), ""), "cfg/passport.json");
  EXPECT_EQ(FailureOf([&] { engine.ConfigureFromFilePath(in_zip); }), "");
  ASSERT_EQ(engine.InitSession(&client), 0);
  Process(zv_test::TestImage::Filled(TYP_UINT8, 40, 30, 1, 0, 200));
  EXPECT_EQ(client.log.back(), "processed");

  // A refused MRZ configuration fails the whole configuration and leaves
  // the engine unconfigured.
  auto refused = psp_test::PassportFiles({psp_test::SpreadMatcherJson(0.9, "page2")}, "",
                                         R"({"config_path": "none.json"})");
  // The MRZ node names a file that is not in the archive, so the whole configuration fails and the
  // earlier valid one is not kept.
  EXPECT_EQ(FailureOf([&] { ConfigureFrom(refused); }), "Failed to configure PassportEngine");
  ASSERT_EQ(engine.InitSession(&client), 0);
  EXPECT_EQ(FailureOf([&] { Process(zv_test::TestImage::Filled(TYP_UINT8, 40, 30, 1, 0, 200)); }),
            "Failed to process snapshot");

  // From a file path: a bundle on disk and the configuration file itself.
  mrz_engine_test::TempFolder folder({{"bundle.zip", Bundle(files)}});
  EXPECT_EQ(FailureOf([&] { engine.Configure((folder / "bundle.zip").c_str()); }), "");
  mrz_engine_test::TempFolder plain(files);
  EXPECT_EQ(FailureOf([&] { engine.Configure((plain / "cfg/passport.json").c_str()); }), "");
}

TEST_F(PassportSpreadTest, FiftySnapshots) {
  ConfigureFrom(psp_test::PassportFiles({psp_test::SpreadMatcherJson(0.9, "page3")}));
  ASSERT_EQ(engine.InitSession(&client), 0);
  const zv_test::TestImage zone = psp_test::DrawM3zZone();
  // Fifty snapshots run in one session, and each one must produce exactly one result.
  for (int i = 0; i < 50; ++i) Process(zone);
  EXPECT_EQ(client.results.size(), 50u);
  EXPECT_EQ(engine.TerminateSession(), 0);
}

}  // namespace
