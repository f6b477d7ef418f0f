/*
 * Tests the MRZ adapter from the outside and from within. Each fixture test writes a bundle into
 * its own temporary folder: a JSON description and the engine archive. It opens a
 * RecognitionEngine on that bundle, spawns sessions with enabled types and "mrz."-prefixed
 * options, and feeds them the drawn specimen. It then checks the fields, outlines, reporter
 * callbacks and error messages. MrzcoreSessionTest builds MrzcoreSession directly over a shared
 * MrzEngine so it can watch the engine's stream. The last tests call the wrap:: reporter and
 * conversion functions on hand-built values.
 */
#include "engine/adapters/mrzcore_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/adapters/recognition_engine.h"
#include "buffer_cases.h"
#include "host_reporter.h"
#include "tests/mrz/engine/engine_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/zip_bundle.h"

namespace {

using namespace vl::zorvek;
using mrz_engine_test::EngineOptions;
using mrz_engine_test::Frame;
using zv_test::ErrorOf;
using zv_test::HostReporter;
using Lines = std::vector<std::vector<vl::rect2<int>>>;
namespace fs = std::filesystem;
namespace wrap = MrzcoreInternal2Wrap;

using zv_test::WriteFile;

// A bundle description with one MRZ engine named "mrz".
std::string Description(const std::string& path, const std::string& doctypes = R"(["mrz.mrp"])",
                        const std::string& options = "{}") {
  // The path and the two JSON fragments are pasted in unescaped, so they must hold no quotes or
  // backslashes. Description("engines/mrz.zip") gives {"common_options": {}, "engines": {"mrz":
  // {"type": "mrzcore_engine", "path": "engines/mrz.zip", "doctypes": ["mrz.mrp"], "options":
  // {}}}}.
  return R"({"common_options": {}, "engines": {"mrz": {"type": "mrzcore_engine", "path": ")" +
         path + R"(", "doctypes": )" + doctypes + R"(, "options": )" + options + "}}}";
}

// Drawn once on first use and shared by every test in the process, so tests must not write into
// its pixels.
const Frame& Specimen() {
  static const Frame frame = mrz_engine_test::DrawTd3Frame();
  return frame;
}
// The tests below use this frame as a snapshot the engine reads nothing from. Its zone has the
// same place as the specimen's.
const Frame& Blank() {
  static const Frame frame = mrz_engine_test::DrawTd3Frame({});
  return frame;
}

Rectangle ZoneOf(const Frame& frame) {
  return Rectangle(frame.zone.x, frame.zone.y, frame.zone.width, frame.zone.height);
}

// Height times stride, so the last row's padding is included and the whole stored buffer is
// passed.
uint32_t SizeOf(const zv_test::TestImage& picture) {
  return static_cast<uint32_t>(picture.height() * picture.img.stride);
}

RecognitionResult Snapshot(RecognitionSession& session, const zv_test::TestImage& picture,
                           const Rectangle& roi,
                           ImageOrientation orientation = kOrientationUpright) {
  return session.ProcessSnapshot(picture.img.pScan0, SizeOf(picture), picture.width(),
                                 picture.height(), picture.img.stride, picture.channels(), roi,
                                 orientation);
}

std::string ValueOf(const RecognitionResult& result, const std::string& name) {
  return result.GetStringField(name).GetUtf8Value();
}

class MrzcoreAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test so tests never share files. Anything left from an earlier run
    // is removed first.
    dir_ =
        fs::current_path() /
        ("mrzcore_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A folder bundle: the description and the engine's archive beside it.
  std::string FolderBundle(const EngineOptions& options = {},
                           const std::string& doctypes = R"(["mrz.mrp"])") {
    // The description names the archive by a path relative to the bundle file, so both are written
    // under dir_.
    WriteFile(dir_ / "engines/mrz.zip", mrz_engine_test::EngineZip(options));
    WriteFile(dir_ / "bundle.json", Description("engines/mrz.zip", doctypes));
    return (dir_ / "bundle.json").string();
  }

  // A session of `engine` with the types of `mask` enabled and the options
  // given under their engine prefix.
  static std::unique_ptr<RecognitionSession> Spawn(
      RecognitionEngine& engine, const std::string& mask, ResultReporterInterface* reporter,
      const std::map<std::string, std::string>& options = {}) {
    // The settings are destroyed when Spawn returns while the returned session lives on.
    const std::unique_ptr<SessionSettings> settings(engine.CreateSessionSettings());
    settings->AddEnabledDocumentTypes(mask);
    for (const auto& option : options)
      settings->GetOptions()["mrz." + option.first] = option.second;
    return std::unique_ptr<RecognitionSession>(engine.SpawnSession(*settings, reporter));
  }

  fs::path dir_;
};

// The outline of the drawn glyphs, last pixel inclusive.
struct Bounds {
  int left, top, right, bottom;
};
// Takes the first glyph of the first line and the last glyph of the last line, so glyphs must run
// left to right and top to bottom with no empty line. Example: a last glyph at x 100, width 10
// gives right 109.
Bounds GlyphBounds(const Lines& glyphs) {
  const vl::rect2<int>& first = glyphs.front().front();
  const vl::rect2<int>& last = glyphs.back().back();
  return {first.x, first.y, last.x + last.width - 1, last.y + last.height - 1};
}

TEST_F(MrzcoreAdapterTest, ReadsTheSpecimenFromFolderAndZipBundles) {
  const std::string zip_bundle = (dir_ / "bundle.zip").string();
  WriteFile(zip_bundle, zv_test::BuildZip({{"zorvek.json", Description("engines/mrz.zip")},
                                           {"engines/mrz.zip", mrz_engine_test::EngineZip()}}));
  // The zip bundle keeps its description as zorvek.json inside the archive, while the folder
  // bundle uses bundle.json on disk. Both must give the same reading.
  const std::string bundles[] = {FolderBundle(), zip_bundle};
  for (const std::string& bundle : bundles) {
    SCOPED_TRACE(bundle);
    RecognitionEngine engine(bundle);
    HostReporter host;
    const auto session = Spawn(engine, "mrz.mrp", &host);
    const RecognitionResult result = Snapshot(*session, Specimen().image, ZoneOf(Specimen()));

    EXPECT_EQ(result.GetDocumentType(), "mrz.mrp");
    // Compared as a vector, so the names must come back in this sorted order. A TD3 reading has no
    // third line and no issue fields.
    EXPECT_EQ(
        result.StringFieldNames(),
        (std::vector<std::string>{"birth_date", "birth_date_formatted", "country", "doc_type_code",
                                  "expiry_date", "expiry_date_formatted", "first_name", "gender",
                                  "mrz_line_1", "mrz_line_2", "nationality", "number",
                                  "number_formatted", "opt_data_1", "opt_data_2", "second_name"}));
    EXPECT_TRUE(result.GetImageFields().empty());
    // Fillers stay in the lines and become spaces in the names only.
    EXPECT_EQ(ValueOf(result, "mrz_line_1"), mrz_test::kTd3[0]);
    EXPECT_EQ(ValueOf(result, "mrz_line_2"), mrz_test::kTd3[1]);
    EXPECT_EQ(ValueOf(result, "first_name"), "ANNA MARIA");
    EXPECT_EQ(ValueOf(result, "second_name"), "ERIKSSON");
    EXPECT_EQ(ValueOf(result, "doc_type_code"), "P<");
    EXPECT_EQ(ValueOf(result, "number"), "L898902C3");
    EXPECT_EQ(ValueOf(result, "birth_date_formatted"), "12.08.1974");
    EXPECT_EQ(ValueOf(result, "expiry_date_formatted"), "15.04.2012");
    for (const char* line : {"mrz_line_1", "mrz_line_2"}) {
      const StringField& field = result.GetStringField(line);
      EXPECT_TRUE(field.IsAccepted());
      // Each line field carries the same confidence as the number field.
      EXPECT_EQ(field.confidence, result.GetStringField("number").confidence);
      for (const OcrChar& c : field.chars) {
        // Confidences come normalised and best first.
        double sum = 0.0;
        for (const OcrCharVariant& v : c.variants) sum += v.confidence;
        EXPECT_NEAR(sum, 1.0, 1e-9);
        for (size_t i = 1; i < c.variants.size(); ++i)
          EXPECT_GE(c.variants[i - 1].confidence, c.variants[i].confidence);
      }
    }
    EXPECT_TRUE(result.IsTerminal());  // the fixture integrates one result

    // The zone's outline in frame coordinates: the cells the engine cut
    // start two pixels before their glyphs.
    ASSERT_EQ(result.GetMatchResults().size(), 1u);
    const MatchResult& match = result.GetMatchResults()[0];
    EXPECT_EQ(match.template_type, "mrz_2_lines");
    const Bounds glyphs = GlyphBounds(Specimen().glyphs);
    const auto& q = match.quadrangle.points;
    EXPECT_NEAR(q[0].x, glyphs.left, 4);
    EXPECT_NEAR(q[0].y, glyphs.top, 4);
    EXPECT_NEAR(q[2].x, glyphs.right, 4);
    EXPECT_NEAR(q[2].y, glyphs.bottom, 4);
    EXPECT_EQ(q[1].x, q[2].x);
    EXPECT_EQ(q[1].y, q[0].y);
    EXPECT_EQ(q[3].x, q[0].x);
    EXPECT_EQ(q[3].y, q[2].y);
    EXPECT_TRUE(result.GetSegmentationResults().empty());

    // The match is reported before the processed result, and the host receives the same outline
    // the result holds.
    EXPECT_EQ(host.calls, "matched processed(terminal) ");
    ASSERT_EQ(host.matches.size(), 1u);
    EXPECT_EQ(host.matches[0][0].quadrangle.points[2].x, q[2].x);
  }
}

TEST_F(MrzcoreAdapterTest, OrientationReachesTheEngine) {
  RecognitionEngine engine(FolderBundle());
  struct Case {
    int picture_turns;  // the frame as stored, turned clockwise
    ImageOrientation orientation;
  };
  // Any value past the four turns is taken as three quarters.
  const Case cases[] = {{3, kOrientationQuarterTurn},
                        {1, kOrientationThreeQuarterTurns},
                        {1, static_cast<ImageOrientation>(7)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.orientation));
    const zv_test::TestImage turned = mrz_engine_test::Turned(Specimen().image, c.picture_turns);
    // A null reporter is accepted, so a session needs no host to read.
    const auto session = Spawn(engine, "mrz.mrp", nullptr);
    const RecognitionResult result = Snapshot(*session, turned, ZoneOf(Specimen()), c.orientation);
    EXPECT_EQ(ValueOf(result, "mrz_line_2"), mrz_test::kTd3[1]);
  }
}

// Document types and options switch the engine's parts only when written
// exactly.
TEST_F(MrzcoreAdapterTest, TypesAndOptionsAreMatchedExactly) {
  EngineOptions options;
  options.server_mode = true;
  // The capitalised type is listed so that a spawn asking for it reaches the engine, which then
  // refuses it.
  RecognitionEngine engine(FolderBundle(options, R"(["mrz.mrp", "mrz.td1", "MRZ.MRP"])"));
  const Frame& frame = Specimen();
  // Twice the zone's height: only server mode's sub-windows find the zone.
  const Rectangle tall(frame.zone.x, frame.zone.y - frame.zone.height, frame.zone.width,
                       2 * frame.zone.height);
  struct Case {
    const char* mask;
    const char* option;  // nullptr: none
    const char* value;
    Rectangle roi;
    bool reads;
  };
  const Case cases[] = {
      {"mrz.mrp", nullptr, nullptr, ZoneOf(frame), true},
      {"mrz.td1", nullptr, nullptr, ZoneOf(frame), false},  // a TD1 stream ignores a TD3 zone
      {"mrz.mrp", "serverModeEnabled", "true", tall, true},
      {"mrz.mrp", nullptr, nullptr, tall, false},
      {"mrz.mrp", "serverModeEnabled", "True", tall, false},
      {"mrz.mrp", "serverModeEnabled", "1", tall, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + (c.option ? c.option : "") + "=" +
                 (c.value ? c.value : ""));
    std::map<std::string, std::string> session_options;
    if (c.option) session_options[c.option] = c.value;
    HostReporter host;
    const auto session = Spawn(engine, c.mask, &host, session_options);
    const RecognitionResult result = Snapshot(*session, frame.image, c.roi);
    EXPECT_EQ(result.GetDocumentType(), c.reads ? "mrz.mrp" : "");
    // A rejection is reported exactly when no document type comes back.
    EXPECT_EQ(host.calls.find("rejected") != std::string::npos, !c.reads) << host.calls;
  }
  // A type in capitals enables no MRZ type: the engine refuses the stream.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Spawn(engine, "MRZ.MRP", nullptr); }),
            "Failed to spawn session from engine mrz (exception thrown): Failed to initialize "
            "internal mrzcore session: Could not initialize session");
}

TEST_F(MrzcoreAdapterTest, NoResultSnapshotReturnsThePreviousResultWithoutMatches) {
  RecognitionEngine engine(FolderBundle());
  HostReporter host;
  const auto session = Spawn(engine, "mrz.mrp", &host);
  const RecognitionResult read = Snapshot(*session, Specimen().image, ZoneOf(Specimen()));
  // A fresh reporter, so only the blank snapshot's callbacks are counted.
  host = HostReporter();

  // The blank frame is rejected, but the session returns the fields integrated from the first
  // reading. It still counts as terminal and has no outline of its own.
  const RecognitionResult blank = Snapshot(*session, Blank().image, ZoneOf(Blank()));
  EXPECT_EQ(host.calls, "rejected processed(terminal) ");
  EXPECT_EQ(blank.GetDocumentType(), "mrz.mrp");
  EXPECT_EQ(blank.StringFieldNames(), read.StringFieldNames());
  EXPECT_EQ(ValueOf(blank, "mrz_line_1"), mrz_test::kTd3[0]);
  EXPECT_TRUE(blank.GetMatchResults().empty());
  ASSERT_EQ(host.results.size(), 1u);
  EXPECT_TRUE(host.results[0].GetMatchResults().empty());

  // Reset forgets the reading: the engine's stream starts again.
  session->Reset();
  host.calls.clear();
  const RecognitionResult after_reset = Snapshot(*session, Blank().image, ZoneOf(Blank()));
  // After Reset nothing is integrated, so the same blank frame gives an empty, non-terminal
  // result.
  EXPECT_EQ(host.calls, "rejected processed ");
  EXPECT_EQ(after_reset.GetDocumentType(), "");
  EXPECT_TRUE(after_reset.GetStringFields().empty());
  EXPECT_FALSE(after_reset.IsTerminal());
}

TEST_F(MrzcoreAdapterTest, TimeLimitMakesSnapshotsTerminal) {
  RecognitionEngine engine(FolderBundle());
  HostReporter host;
  const auto session = Spawn(engine, "mrz.mrp", &host, {{"sessionTimeout", "0.0004"}});  // 0 ms
  Snapshot(*session, Blank().image, ZoneOf(Blank()));
  // Waits past the limit so that the second snapshot finds the session's time used up.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  host.calls.clear();
  EXPECT_TRUE(Snapshot(*session, Blank().image, ZoneOf(Blank())).IsTerminal());
  // The time limit ends the session between the rejection and the processed result, and that
  // result is terminal.
  EXPECT_EQ(host.calls, "rejected ended processed(terminal) ");
}

TEST_F(MrzcoreAdapterTest, ConfigurationErrors) {
  struct Case {
    const char* name;
    const char* path;
    std::string archive;  // written at `path` unless empty
    std::string message;
  };
  const std::string engine_zip = mrz_engine_test::EngineZip();
  // Only a path ending in lowercase ".zip" is taken as an archive; "mrz.ZIP" goes the non-zipped
  // way even though it holds a valid archive. An archive without the settings and plain junk give
  // the same message.
  const Case cases[] = {
      {"json path", "engines/mrzcore_engine.json", "{}",
       "Zorvek configuration of internal MRZ engine from non-zipped config is not implemented"},
      {"extension in capitals", "engines/mrz.ZIP", engine_zip,
       "Zorvek configuration of internal MRZ engine from non-zipped config is not implemented"},
      {"archive without the settings", "engines/mrz.zip", zv_test::BuildZip({{"other.json", "{}"}}),
       "MrzException thrown during mrz configuration: Failed to read configuration from zip "
       "buffer: unknown error"},
      {"not an archive", "engines/mrz.zip", "junk",
       "MrzException thrown during mrz configuration: Failed to read configuration from zip "
       "buffer: unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites both the engine file and bundle.json, so cases do not depend on one
    // another.
    WriteFile(dir_ / c.path, c.archive);
    WriteFile(dir_ / "bundle.json", Description(c.path));
    EXPECT_EQ(
        ErrorOf<std::runtime_error>([&] { RecognitionEngine((dir_ / "bundle.json").string()); }),
        c.message);
  }
  // The file layer's own error passes unchanged.
  WriteFile(dir_ / "bundle.json", Description("engines/absent.zip"));
  // The exact message comes from the file layer, so only the missing file's name is required in
  // it.
  EXPECT_NE(ErrorOf<std::runtime_error>([&] {
              RecognitionEngine((dir_ / "bundle.json").string());
            }).find("absent.zip"),
            std::string::npos);
}

TEST_F(MrzcoreAdapterTest, FailedSnapshotsLeaveTheSessionUsable) {
  RecognitionEngine engine(FolderBundle());
  HostReporter host;
  const auto session = Spawn(engine, "mrz.mrp", &host);
  Snapshot(*session, Specimen().image, ZoneOf(Specimen()));
  host.calls.clear();

  const zv_test::TestImage& picture = Specimen().image;
  const auto process = [&](uint8_t* data, uint32_t size, const Rectangle& roi) {
    session->ProcessSnapshot(data, size, picture.width(), picture.height(), picture.img.stride,
                             picture.channels(), roi, kOrientationUpright);
  };
  struct Case {
    const char* name;
    uint8_t* data;
    uint32_t size;
    Rectangle roi;
    const char* message;
  };
  // The last row needs only its pixels, not its padding.
  const uint32_t spanned = static_cast<uint32_t>((picture.height() - 1) * picture.img.stride +
                                                 picture.width() * picture.channels());
  const std::string short_buffer =
      "Failed to process snapshot: Failed to process image. (buffer of " +
      std::to_string(spanned - 1) + " bytes is smaller than the " + std::to_string(spanned) +
      " bytes the picture spans)";
  // Every case throws before the engine sees a picture. The region case starts at x 1910 with
  // width 20, so it ends at 1930, past the 1920-pixel width.
  const Case cases[] = {
      {"buffer one byte short", picture.img.pScan0, spanned - 1, ZoneOf(Specimen()),
       short_buffer.c_str()},
      {"null buffer", nullptr, SizeOf(picture), ZoneOf(Specimen()),
       "Failed to process snapshot: Failed to process image. (null data)"},
      {"region outside the picture", picture.img.pScan0, SizeOf(picture),
       Rectangle(picture.width() - 10, 0, 20, 20),
       "Failed to process snapshot: Failed to perform MRZ recognition: non-zero error code "
       "(region of 20 x 20 pixels at (1910, 0) is not inside the 1920 x 1080 picture)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { process(c.data, c.size, c.roi); }), c.message);
  }
  // Refused snapshots make no callback at all.
  EXPECT_EQ(host.calls, "");
  // The earlier reading is still the session's result.
  EXPECT_EQ(ValueOf(Snapshot(*session, Blank().image, ZoneOf(Blank())), "mrz_line_2"),
            mrz_test::kTd3[1]);
}

// The caller's buffer as the session takes it. Each buffer is allocated at
// exactly its size and holds the specimen with its rows `rows_apart` bytes
// apart, so under the address sanitizer any read outside it fails the test.
TEST_F(MrzcoreAdapterTest, SnapshotsAreReadAsDescribedAndRefusalsNameTheirCause) {
  RecognitionEngine engine(FolderBundle());
  const zv_test::TestImage& specimen = Specimen().image;
  const int w = specimen.width(), h = specimen.height();
  // For the 1920-pixel specimen a row is 5760 bytes and a padded row 5773. The odd padding keeps
  // rows off any aligned boundary.
  const int row = w * 3, padded = row + 13;
  const Rectangle zone = ZoneOf(Specimen());
  const std::string image_refused = "Failed to process snapshot: Failed to process image. (";
  const std::string recognition_refused =
      "Failed to process snapshot: Failed to perform MRZ recognition: non-zero error code (";
  // The last pixel ends 1079 * 5773 + 5760 = 6,234,827 bytes in. That is the least size a padded
  // layout needs, since the final row's padding is not required.
  const int64_t last_pixel = int64_t{h - 1} * padded + row;
  struct Case {
    const char* name;
    int width, height, stride, channels;
    int rows_apart;  // where the specimen's rows lie in the buffer
    int64_t size;
    bool null_data;
    Rectangle roi;
    ImageOrientation orientation;
    std::string error;  // empty: the specimen is read
  };
  const ImageOrientation up = kOrientationUpright;
  // A stride of 0 is read as rows packed without gaps. The channel and empty-picture cases pass
  // the image check and are refused by recognition. A quarter turn makes the picture 1080 x 1920,
  // and the zone's right edge at 288 + 1344 = 1632 lies outside it.
  const Case cases[] = {
      {"rows without gaps", w, h, row, 3, row, int64_t{h} * row, false, zone, up, ""},
      {"stride 0", w, h, 0, 3, row, int64_t{h} * row, false, zone, up, ""},
      {"padded rows", w, h, padded, 3, padded, int64_t{h} * padded, false, zone, up, ""},
      {"padded rows, the last one without its padding", w, h, padded, 3, padded, last_pixel,
       false, zone, up, ""},
      {"negative stride", w, h, -row, 3, row, int64_t{h} * row, false, zone, up,
       image_refused + "bad input data format: negative stride -" + std::to_string(row) + ")"},
      {"padded rows, one byte short", w, h, padded, 3, padded, last_pixel - 1, false, zone, up,
       image_refused + "buffer of " + std::to_string(last_pixel - 1) +
           " bytes is smaller than the " + std::to_string(last_pixel) +
           " bytes the picture spans)"},
      {"null data", w, h, row, 3, row, int64_t{h} * row, true, zone, up,
       image_refused + "null data)"},
      {"stride shorter than a row", w, h, row - 3, 3, row, int64_t{h} * row, false, zone, up,
       image_refused + "bad input data format: stride " + std::to_string(row - 3) +
           " is shorter than a row of " + std::to_string(row) + " bytes)"},
      {"negative width", -w, h, row, 3, row, int64_t{h} * row, false, zone, up,
       image_refused + "bad input data format: a picture of -1920 x 1080 pixels with 3 channels)"},
      {"two channels", w, h, 0, 2, 0, int64_t{h} * w * 2, false, zone, up,
       recognition_refused + "2 channels, where the MRZ engine reads 1, 3 or 4)"},
      {"five channels", w, h, 0, 5, 0, int64_t{h} * w * 5, false, zone, up,
       recognition_refused + "5 channels, where the MRZ engine reads 1, 3 or 4)"},
      {"no rows", w, 0, 0, 3, 0, 0, false, zone, up,
       recognition_refused + "empty picture of 1920 x 0 pixels with 3 channels)"},
      {"region outside the turned picture", w, h, row, 3, row, int64_t{h} * row, false, zone,
       kOrientationQuarterTurn,
       recognition_refused + "region of 1344 x 140 pixels at (288, 760) is not inside the 1080 x "
                             "1920 turned picture)"},
  };
  std::vector<Quadrangle> outlines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t size = static_cast<size_t>(c.size);
    // make_unique for an array value-initialises, so the buffer starts zeroed. Cases with
    // rows_apart 0 pass that zeroed buffer.
    const auto buffer = std::make_unique<uint8_t[]>(size);
    if (c.rows_apart > 0)
      for (int y = 0; y < h; ++y) {
        const size_t at = static_cast<size_t>(y) * c.rows_apart;
        // When the buffer ends inside a row, only the bytes before its end are copied. In the
        // one-byte-short case the last row gets 5759 of its 5760 bytes.
        if (at < size) std::memcpy(&buffer[at], specimen.Row(y), std::min<size_t>(row, size - at));
      }
    HostReporter host;
    const auto session = Spawn(engine, "mrz.mrp", &host);
    const auto process = [&] {
      // The null-data case passes nullptr with the full size, so the refusal depends on the
      // pointer alone.
      return session->ProcessSnapshot(c.null_data ? nullptr : buffer.get(),
                                      static_cast<uint32_t>(size), c.width, c.height, c.stride,
                                      c.channels, c.roi, c.orientation);
    };
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf<std::runtime_error>(process), c.error);
      // A refused snapshot reaches the reporter with no callback.
      EXPECT_EQ(host.calls, "");
      continue;
    }
    const RecognitionResult result = process();
    EXPECT_EQ(ValueOf(result, "mrz_line_1"), mrz_test::kTd3[0]);
    EXPECT_EQ(ValueOf(result, "mrz_line_2"), mrz_test::kTd3[1]);
    ASSERT_EQ(result.GetMatchResults().size(), 1u);
    outlines.push_back(result.GetMatchResults()[0].quadrangle);
  }
  // Every layout is read as the same picture.
  ASSERT_EQ(outlines.size(), 4u);
  for (const Quadrangle& outline : outlines)
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(outline.points[i].x, outlines[0].points[i].x) << i;
      EXPECT_EQ(outline.points[i].y, outlines[0].points[i].y) << i;
    }
}

TEST_F(MrzcoreAdapterTest, SnapshotBufferIsReadOnlyWithinItsSize) {
  RecognitionEngine engine(FolderBundle());
  const auto session = Spawn(engine, "mrz.mrp", nullptr);
  // The shared helper checks every read stays within the buffer's given size.
  zv_test::ExpectSnapshotBufferBounded(*session);
}

TEST_F(MrzcoreAdapterTest, OnlyTheNewestSessionWorks) {
  RecognitionEngine engine(FolderBundle());
  auto first = Spawn(engine, "mrz.mrp", nullptr);
  // Spawning the second session makes the first inactive.
  const auto second = Spawn(engine, "mrz.mrp", nullptr);
  EXPECT_EQ(
      ErrorOf<std::runtime_error>([&] { Snapshot(*first, Specimen().image, ZoneOf(Specimen())); }),
      "Called method of inactive session (ProcessSnapshot for session of type 'mrzcore')");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { first->Reset(); }),
            "Called method of inactive session (Reset for session of type 'mrzcore')");
  // Destroying the inactive session leaves the newer one's stream alone.
  first.reset();
  EXPECT_EQ(ValueOf(Snapshot(*second, Specimen().image, ZoneOf(Specimen())), "mrz_line_1"),
            mrz_test::kTd3[0]);
}

// The session over an engine the test holds, to watch the engine's stream.
class MrzcoreSessionTest : public ::testing::Test {
 protected:
  // The engine is built straight from the archive's configuration and shared with every session
  // Make builds. All of them share one SessionsWatcher, so activity works as in a real engine.
  MrzcoreSessionTest()
      : engine_(std::make_shared<MrzEngine>(
            *LoadMrzEngineConfigFromZipBuffer(mrz_engine_test::EngineZip()))),
        watcher_(std::make_shared<SessionsWatcher>()) {
    // Written without the "mrz." prefix, so every session here must run with an option meant for
    // no MRZ part.
    settings_.GetOptions()["unrelated"] = "true";
  }

  std::unique_ptr<MrzcoreSession> Make(HostReporter* host = nullptr) {
    // A copy, so each Make starts from settings_ and adds the MRZ type afresh.
    SessionSettingsImpl settings = settings_;
    settings.AddSupportedDocumentTypes({"mrz.mrp"});
    settings.AddEnabledDocumentTypes("mrz.mrp");
    // The host is passed twice: as the session's reporter and wrapped in a wrap::Reporter that
    // receives the engine's callbacks.
    return std::make_unique<MrzcoreSession>(engine_, settings, host,
                                            std::make_unique<wrap::Reporter>(host), watcher_);
  }

  // The engine's own answer to a picture outside any stream.
  std::string EngineRefusal() {
    // Runs the engine on the specimen outside any session. The message of a MrzException is the
    // answer; "(no error)" means the engine accepted the picture.
    try {
      engine_->Process(mrz_engine_test::ImageOf(Specimen().image, Specimen().zone));
    } catch (const MrzException& e) {
      return e.GetMessage();
    }
    return "(no error)";
  }

  std::shared_ptr<MrzEngine> engine_;
  std::shared_ptr<SessionsWatcher> watcher_;
  SessionSettingsImpl settings_;
};

TEST_F(MrzcoreSessionTest, AnActiveSessionEndsTheStreamWhenDestroyed) {
  auto first = Make();
  Snapshot(*first, Specimen().image, ZoneOf(Specimen()));
  // After this call the first session is inactive, so destroying it must leave the stream open.
  watcher_->DeactivateAll();  // as a spawn does before building the next
  auto second = Make();
  first.reset();  // inactive: the stream is the second session's
  EXPECT_EQ(ValueOf(Snapshot(*second, Specimen().image, ZoneOf(Specimen())), "number"),
            "L898902C3");
  second.reset();  // active: its stream, and what it integrated, end here
  // With the active session gone, its stream is closed, so the engine refuses a picture given
  // outside any stream.
  EXPECT_EQ(EngineRefusal(), "Failed to perform MRZ recognition: non-zero error code");
}

TEST_F(MrzcoreSessionTest, EngineFailuresAreRewrapped) {
  // A null wrapped reporter makes the constructor throw before any stream is opened.
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { MrzcoreSession session(engine_, settings_, nullptr, nullptr, watcher_); }),
            "Failed to initialize internal mrzcore session: result reporter is NULL");

  HostReporter host;
  auto session = Make(&host);
  // An engine emptied under the session (moved away) refuses every call.
  MrzEngine moved(std::move(*engine_));
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { session->Reset(); }),
            "Failed to reset internal mrzcore session: Could not terminate session");
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { Snapshot(*session, Specimen().image, ZoneOf(Specimen())); }),
            "Failed to process snapshot: Recognizer is not initialized.");
  EXPECT_EQ(host.calls, "");
  // The destructor must not throw even though ending the stream fails.
  session.reset();  // ending the stream fails quietly
}

TEST(MrzcoreReporter, SegmentationBecomesOneMatch) {
  // a spans x 10 to 14 and y 20 to 27, last pixel included, and b spans x 16 to 20 and y 21 to 28.
  // Their common outline is therefore (10, 20) to (20, 28), as every case expects.
  const vl::rect2<int> a(10, 20, 5, 8), b(16, 21, 5, 8);
  struct Case {
    const char* name;
    Lines lines;
    const char* match;  // nullptr: no match
  };
  // Only three lines give the three-line template. One, two and four lines all give mrz_2_lines.
  // Lines without glyphs give no match.
  const Case cases[] = {
      {"one line", {{a, b}}, "mrz_2_lines"},
      {"two lines", {{a}, {b}}, "mrz_2_lines"},
      {"three lines", {{a}, {b}, {a}}, "mrz_3_lines"},
      {"four lines", {{a}, {b}, {a}, {b}}, "mrz_2_lines"},
      {"empty lines only", {{}, {}}, nullptr},
      {"no line", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostReporter host;
    wrap::Reporter reporter(&host);
    // Seeds an earlier zone, so each case shows the new segmentation replaces it. An empty one
    // clears it, with no callback.
    reporter.OnSegmentationResult({{a}});  // an earlier attempt's zone is replaced
    host.calls.clear();
    reporter.OnSegmentationResult(c.lines);
    const std::vector<MatchResult> matches = reporter.CurrentResult().GetMatchResults();
    if (!c.match) {
      EXPECT_TRUE(matches.empty());
      EXPECT_EQ(host.calls, "");
      continue;
    }
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].template_type, c.match);
    EXPECT_EQ(host.calls, "matched ");
    const auto& q = matches[0].quadrangle.points;
    const double expected[4][2] = {{10, 20}, {20, 20}, {20, 28}, {10, 28}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(q[i].x, expected[i][0]) << i;
      EXPECT_EQ(q[i].y, expected[i][1]) << i;
    }
  }
  // Without a host every callback is skipped.
  wrap::Reporter quiet(nullptr);
  quiet.OnSegmentationResult({{a}});
  quiet.OnSnapshotProcessed();
  EXPECT_TRUE(quiet.CurrentResult().GetMatchResults().empty());
}

// first maps to is_highlighted and second to engine_mark, as CharactersAndDates checks.
MrzOcrChar Char(std::vector<MrzOcrCharVariant> variants, bool first = false, bool second = false) {
  MrzOcrChar c;
  c.variants = std::move(variants);
  c.first_flag = first;
  c.second_flag = second;
  return c;
}

// Every character gets a single variant of confidence 1.0, so normalising leaves it unchanged.
MrzField Field(const std::string& text, bool accepted, double confidence) {
  std::vector<MrzOcrChar> chars;
  for (char ch : text) chars.push_back(Char({{ch, 1.0}}));
  return MrzField(text, accepted, confidence, chars, MrzOcrChar());
}

TEST(MrzcoreConversion, FieldsFollowTheMrzType) {
  const std::vector<std::string> always = {
      "birth_date", "birth_date_formatted", "country",    "doc_type_code", "first_name",
      "gender",     "mrz_line_1",           "mrz_line_2", "mrz_line_3",    "nationality",
      "number",     "number_formatted",     "opt_data_1", "opt_data_2",    "second_name"};
  struct Case {
    const char* type_text;
    const char* document_type;
    bool expiry, issue;
  };
  // Unknown text falls back to mrz.mrz, and the match is case-sensitive, so "passport" does too.
  // The internal passport has issue fields instead of expiry fields, and CNIS has neither.
  const Case cases[] = {
      {"Passport", "mrz.mrp", true, false},
      {"Internal_Russian_Passport", "mrz.m3z", false, true},
      {"Visa_MRVA", "mrz.mrva", true, false},
      {"Visa_MRVB", "mrz.mrvb", true, false},
      {"Visa_RUS", "mrz.mrvrus", true, false},
      {"Travel_Document1", "mrz.td1", true, false},
      {"Travel_Document2", "mrz.td2", true, false},
      {"CNIS", "mrz.cnis", false, false},
      {"Unspecified", "mrz.mrz", true, false},
      {"passport", "mrz.mrz", true, false},
  };
  MrzResult mrz;
  // Three one-character lines, so the line fields can be checked without full MRZ text.
  mrz.line_chars = {{Char({{'P', 1.0}})}, {Char({{'<', 1.0}})}, {Char({{'1', 1.0}})}};
  mrz.number = Field("AB1", true, 0.75);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_text);
    mrz.doc_type = MrzField(c.type_text, true, 1.0);
    const std::vector<MatchResult> matches = {MatchResult("mrz_3_lines", Quadrangle())};
    // The last argument decides both whether the expiry fields appear and whether the result is
    // terminal.
    const RecognitionResult result = wrap::ConvertMrzResult(mrz, matches, {}, c.expiry);
    EXPECT_EQ(result.GetDocumentType(), c.document_type);
    std::vector<std::string> names = always;
    if (c.expiry) names.insert(names.end(), {"expiry_date", "expiry_date_formatted"});
    if (c.issue)
      names.insert(names.end(), {"department_code", "issue_date", "issue_date_formatted"});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(result.StringFieldNames(), names);
    EXPECT_EQ(result.IsTerminal(), c.expiry);
    EXPECT_EQ(result.GetMatchResults().size(), 1u);
  }
  // The filler stays in the line value. The line fields take the number field's confidence of 0.75
  // and its acceptance.
  const RecognitionResult result = wrap::ConvertMrzResult(mrz, {}, {}, false);
  EXPECT_EQ(ValueOf(result, "mrz_line_2"), "<");
  EXPECT_EQ(result.GetStringField("mrz_line_3").confidence, 0.75);
  EXPECT_TRUE(result.GetStringField("mrz_line_3").IsAccepted());
}

TEST(MrzcoreConversion, CharactersAndDates) {
  // Confidences normalised per character and sorted; the flags carried over.
  const std::vector<OcrChar> chars = wrap::ConvertMrzOcrChars(
      {Char({{'A', 0.2}, {'B', 0.6}}, true, false), Char({{'<', 2.0}}, false, true)}, false);
  ASSERT_EQ(chars.size(), 2u);
  ASSERT_EQ(chars[0].variants.size(), 2u);
  EXPECT_EQ(chars[0].variants[0].character, 'B');
  EXPECT_DOUBLE_EQ(chars[0].variants[0].confidence, 0.75);
  EXPECT_EQ(chars[0].variants[1].character, 'A');
  EXPECT_DOUBLE_EQ(chars[0].variants[1].confidence, 0.25);
  EXPECT_TRUE(chars[0].is_highlighted);
  EXPECT_FALSE(chars[0].engine_mark);
  EXPECT_EQ(chars[1].variants[0].character, '<');
  EXPECT_EQ(chars[1].variants[0].confidence, 1.0);
  EXPECT_FALSE(chars[1].is_highlighted);
  EXPECT_TRUE(chars[1].engine_mark);

  // Fillers as spaces only where asked; every variant of the character.
  MrzField name = Field("ANNA<MARIA", false, 0.5);
  // The filler at index 4 also carries a 'K' variant, which must survive the conversion unchanged.
  name.chars[4] = Char({{'<', 0.9}, {'K', 0.1}});
  const StringField converted = wrap::ConvertMrzField("first_name", name, true);
  EXPECT_EQ(converted.GetUtf8Value(), "ANNA MARIA");
  EXPECT_EQ(converted.chars[4].variants[1].character, 'K');
  EXPECT_FALSE(converted.IsAccepted());
  EXPECT_EQ(converted.confidence, 0.5);
  // With the filler flag off, the same field keeps its '<'.
  EXPECT_EQ(wrap::ConvertMrzField("number", name, false).GetUtf8Value(), "ANNA<MARIA");

  // A zero sum and an empty variant list both throw, since neither can be normalised.
  for (const std::vector<MrzOcrCharVariant>& variants :
       {std::vector<MrzOcrCharVariant>{{'A', 0.0}, {'B', 0.0}}, std::vector<MrzOcrCharVariant>{}}) {
    EXPECT_EQ(
        ErrorOf<std::runtime_error>([&] { wrap::ConvertMrzOcrChars({Char(variants)}, true); }),
        "Bad sum of MrzOcrCharVariants confidences");
  }

  struct DateCase {
    int day, month, year;
    const char* text;
    bool accepted;
  };
  // Any part given as -1 gives an empty, unaccepted text, even though the source date is marked
  // accepted.
  const DateCase dates[] = {
      {5, 3, 1984, "05.03.1984", true},
      {31, 12, 2030, "31.12.2030", true},
      {-1, -1, -1, "", false},  // unknown date: no "-1.-1.-001"
      {5, -1, 1984, "", false},
  };
  for (const DateCase& d : dates) {
    SCOPED_TRACE(d.text);
    const MrzDateField date(d.day, d.month, d.year, "", true, 0.625, {}, MrzOcrChar());
    const StringField field = wrap::ConvertMrzDate("birth_date_formatted", date);
    EXPECT_EQ(field.name, "birth_date_formatted");
    EXPECT_EQ(field.GetUtf8Value(), d.text);
    EXPECT_EQ(field.IsAccepted(), d.accepted);
    // The confidence passes through unchanged, whether or not the date is known.
    EXPECT_EQ(field.confidence, 0.625);
  }
}

}  // namespace
