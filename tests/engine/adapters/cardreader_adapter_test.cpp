/*
 * Runs the card-reader adapter behind the public RecognitionEngine on a bundle whose "card" engine
 * has type cardreader_engine, using synthetic frames in which a rendered card is placed at kQuad.
 * Sessions are spawned with card.* enabled and "card."-prefixed options. Snapshots go through
 * helpers that pass the picture's buffer, with its size taken as height times stride. The tests
 * check the converted result, the callback sequence HostReporter records, and the exceptions
 * thrown. Later tests build CardReaderSession directly over a shared IndentCardSession and a
 * SessionsWatcher to check who owns the reader's frame stream, and call ConvertCardField,
 * ConvertCardResult and Wipe directly.
 */
#include "engine/adapters/cardreader_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cardreader/indent_card_session.h"
#include "engine/adapters/recognition_engine.h"
#include "engine/api/sessions_watcher.h"
#include "buffer_cases.h"
#include "host_reporter.h"
#include "image/core/layout.h"
#include "image/core/rax_image.h"
#include "tests/cardreader/card_bundle.h"
#include "tests/cardreader/template_models.h"
#include "tests/support/error_of.h"
#include "tests/support/test_image.h"
#include "tests/support/zip_bundle.h"

namespace {

using namespace vl::zorvek;
using card_test::TextItem;
using zv_test::ErrorOf;
using zv_test::HostReporter;
using vl::utils::SimpleImage;
namespace fs = std::filesystem;

constexpr char kNumber[] = "4012 8888 8888 1881";  // passes the check digit

using zv_test::WriteFile;

// A bundle description with one card engine named "card".
std::string Description(const std::string& path) {
  // The config path is written relative to bundle.json, and both card document types belong to
  // this one engine.
  return R"({"common_options": {}, "engines": {"card": {"type": "cardreader_engine", "path": ")" +
         path + R"(", "doctypes": ["card.indent", "card.embossed"], "options": {}}}})";
}

// A printed card with number, expiry date, name and a registration line.
SimpleImage Card(const std::string& number = kNumber) {
  // The registration line reuses the layout of the second item and replaces only its text and its
  // row.
  std::vector<TextItem> items = card_test::CardLines(number, "  12/25", "IVAN PETROV");
  TextItem reg = items[1];
  reg.text = "ABCD 1234 5678";
  reg.y = 453;
  items.push_back(reg);
  return card_test::RenderFlatCard(items);
}

using Quad = vl::quad2<double>;
using Pt = vl::pnt2<double>;
// An upright 856 x 540 rectangle whose top-left corner is at (60, 50) of a 1000 x 660 frame; the
// tests check positions as this offset plus the card's own coordinates.
const Quad kQuad(Pt(60, 50), Pt(916, 50), Pt(916, 590), Pt(60, 590));

const SimpleImage& Frame() {
  // Static, so the card is rendered and placed only once and every test shares that frame.
  static const SimpleImage frame = card_test::PlaceCard(Card(), kQuad, 1000, 660);
  return frame;
}

// A flat grey picture: no card in it.
const SimpleImage& Empty() {
  static const SimpleImage empty(zv_test::TestImage::Filled(TYP_UINT8, 1000, 660, 1, 0, 90).img);
  return empty;
}

// `picture` turned clockwise by `turns` quarter turns.
SimpleImage Turned(const SimpleImage& picture, int turns) {
  // The zeroed RaxImg is released by the guard on every path, including the throw.
  RaxImg turned{};
  RaxImgGuard guard(&turned);
  // The prototype first allocates a picture with width and height swapped, and the rotation then
  // fills it; a negative status from either step fails.
  if (CloneTransposedRaxImagePrototype(&turned, picture.Get()) < 0 ||
      RotateRaxImageBy90(&turned, picture.Get(), turns) < 0)
    throw std::runtime_error("turning failed");
  return SimpleImage(turned);
}

uint32_t SizeOf(const SimpleImage& picture) {
  // The product is taken in int before the cast, and it includes the last row's padding.
  return static_cast<uint32_t>(picture.Get()->height * picture.Get()->stride);
}

// Without a region the whole picture is read; the overload below takes a region in the coordinates
// of the turned picture.
RecognitionResult Snapshot(RecognitionSession& session, const SimpleImage& picture,
                           ImageOrientation orientation = kOrientationUpright) {
  const RaxImg& img = *picture.Get();
  return session.ProcessSnapshot(img.pScan0, SizeOf(picture), img.width, img.height, img.stride,
                                 img.channels, orientation);
}

RecognitionResult Snapshot(RecognitionSession& session, const SimpleImage& picture,
                           const Rectangle& roi,
                           ImageOrientation orientation = kOrientationUpright) {
  const RaxImg& img = *picture.Get();
  return session.ProcessSnapshot(img.pScan0, SizeOf(picture), img.width, img.height, img.stride,
                                 img.channels, roi, orientation);
}

std::string ValueOf(const RecognitionResult& result, const std::string& name) {
  return result.GetStringField(name).GetUtf8Value();
}

// The adapter reads and post-processes a field only when its option is exactly "true" (see
// OptionsAreOnOnlyForExactlyTrue), so this map turns on all three fields.
const std::map<std::string, std::string> kReadEverything = {
    {"recogNumber", "true"},       {"recogExpiryDate", "true"},
    {"recogName", "true"},         {"postprocessNumber", "true"},
    {"postprocessExpiryDate", "true"}, {"postprocessName", "true"}};

class CardAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() /
           ("cardadapter_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A folder bundle with the card configuration as a nested archive.
  std::string FolderBundle(const std::string& config = card_test::GoodCardConfig(),
                           const std::map<std::string, std::string>& changes = {}) {
    // The card bundle is packed as card/card.zip and the description points to it; `changes`
    // replaces members of that bundle, such as the models in EmbossedAndPrintedCardsAreNamedApart.
    WriteFile(dir_ / "card/card.zip", zv_test::BuildZip(card_test::Bundle("", config, changes)));
    WriteFile(dir_ / "bundle.json", Description("card/card.zip"));
    return (dir_ / "bundle.json").string();
  }

  // A zipped bundle holding the card configuration as a nested archive, or
  // as a plain folder (configured through the file path).
  std::string ZippedBundle(bool nested_zip) {
    std::map<std::string, std::string> members;
    if (nested_zip) {
      members["zorvek.json"] = Description("card/card.zip");
      members["card/card.zip"] = card_test::ZipBundle();
    } else {
      // The card files go under the "card" prefix, so that the description's card/card_config.json
      // resolves inside the outer archive.
      members = card_test::Bundle("card");
      members["zorvek.json"] = Description("card/card_config.json");
    }
    const fs::path path = dir_ / (nested_zip ? "nested.zip" : "folder.zip");
    WriteFile(path, zv_test::BuildZip(members));
    return path.string();
  }

  static std::unique_ptr<RecognitionSession> Spawn(
      RecognitionEngine& engine, ResultReporterInterface* reporter,
      const std::map<std::string, std::string>& options = kReadEverything) {
    const std::unique_ptr<SessionSettings> settings(engine.CreateSessionSettings());
    // The engine is named "card" in the description, so both the wildcard and every option key
    // need that prefix to reach it.
    settings->AddEnabledDocumentTypes("card.*");
    for (const auto& option : options)
      settings->GetOptions()["card." + option.first] = option.second;
    return std::unique_ptr<RecognitionSession>(engine.SpawnSession(*settings, reporter));
  }

  fs::path dir_;
};

void ExpectNear(const Quadrangle& quad, const Quad& expected, double tolerance) {
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(quad.points[k].x, expected[k].x, tolerance) << k;
    EXPECT_NEAR(quad.points[k].y, expected[k].y, tolerance) << k;
  }
}

TEST_F(CardAdapterTest, ReadsACardToAnAcceptedTerminalResult) {
  // The same card is read through a folder bundle, a zip holding a nested zip, and a zip holding a
  // plain folder.
  const std::string bundles[] = {FolderBundle(), ZippedBundle(true), ZippedBundle(false)};
  for (const std::string& bundle : bundles) {
    SCOPED_TRACE(bundle);
    RecognitionEngine engine(bundle);
    HostReporter host;
    const auto session = Spawn(engine, &host);
    RecognitionResult result;
    // At most four snapshots, stopping at the first terminal result.
    for (int frame = 0; frame < 4 && !result.IsTerminal(); ++frame)
      result = Snapshot(*session, Frame());
    ASSERT_TRUE(result.IsTerminal());

    EXPECT_EQ(result.GetDocumentType(), "card.indent");
    EXPECT_EQ(result.StringFieldNames(),
              (std::vector<std::string>{"expiry_date", "name", "number"}));
    EXPECT_TRUE(result.GetImageFields().empty());
    EXPECT_EQ(ValueOf(result, "number"), kNumber);
    EXPECT_EQ(ValueOf(result, "expiry_date"), "12/25");
    EXPECT_EQ(ValueOf(result, "name"), "IVAN PETROV");
    EXPECT_TRUE(result.GetStringField("number").IsAccepted());
    // Every character's variants come out sorted by falling confidence.
    for (const OcrChar& c : result.GetStringField("number").chars)
      for (size_t i = 1; i < c.variants.size(); ++i)
        EXPECT_GE(c.variants[i - 1].confidence, c.variants[i].confidence);

    ASSERT_EQ(result.GetMatchResults().size(), 1u);
    EXPECT_EQ(result.GetMatchResults()[0].template_type, "card.indent:front");
    ExpectNear(result.GetMatchResults()[0].quadrangle, kQuad, 6);
    ASSERT_EQ(result.GetSegmentationResults().size(), 1u);
    const SegmentationResult& zones = result.GetSegmentationResults()[0];
    ASSERT_EQ(zones.size(), 3u);
    // The number's box starts at (60, 250) of the card.
    EXPECT_NEAR(zones.at("number").points[0].x, 60 + 60, 6);
    // The card's top offset of 50 plus the box's row of 250 gives 300 in frame pixels.
    EXPECT_NEAR(zones.at("number").points[0].y, 50 + 250, 6);
    // The name's box starts in the same card column, 60, as the number's, so at 120 in the frame.
    EXPECT_NEAR(zones.at("name").points[0].x, 60 + 60, 6);

    // Each snapshot: matched, segmented, processed; the last one terminal.
    const std::string tail = "matched segmented processed(terminal) ";
    // HostReporter appends one word and a space per callback, so only the last snapshot's three
    // calls are compared.
    ASSERT_GE(host.calls.size(), tail.size());
    EXPECT_EQ(host.calls.substr(host.calls.size() - tail.size()), tail);
    ASSERT_FALSE(host.matches.empty());
    EXPECT_EQ(host.matches.back()[0].template_type, "card.indent:front");
    ASSERT_EQ(host.segmentations.back().size(), 1u);
    EXPECT_EQ(ValueOf(host.results.back(), "number"), kNumber);
  }
}

TEST_F(CardAdapterTest, OptionsAreOnOnlyForExactlyTrue) {
  RecognitionEngine engine(FolderBundle());
  struct Case {
    const char* value;  // null: the option is absent
    bool reads;
  };
  // "True", "1" and an absent option all leave the number unread.
  const Case cases[] = {{"true", true}, {"True", false}, {"1", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    std::map<std::string, std::string> options;
    if (c.value) options["recogNumber"] = c.value;
    const auto session = Spawn(engine, nullptr, options);
    const RecognitionResult result = Snapshot(*session, Frame());
    // The three fields are there whether read or not.
    EXPECT_EQ(result.StringFieldNames(),
              (std::vector<std::string>{"expiry_date", "name", "number"}));
    EXPECT_EQ(ValueOf(result, "number"), c.reads ? kNumber : "");
    // Only recogNumber is set here, so the other two fields stay empty.
    EXPECT_EQ(ValueOf(result, "expiry_date"), "");
    EXPECT_EQ(ValueOf(result, "name"), "");
  }
}

TEST_F(CardAdapterTest, SnapshotWithoutACardKeepsTheEarlierResult) {
  RecognitionEngine engine(FolderBundle());
  HostReporter host;
  const auto session = Spawn(engine, &host);
  // Before any card: the empty result.
  RecognitionResult result = Snapshot(*session, Empty());
  // With no card found, the reporter gets only the rejection, with no match or segmentation call
  // before it.
  EXPECT_EQ(host.calls, "rejected ");
  EXPECT_EQ(result.GetDocumentType(), "");
  EXPECT_TRUE(result.StringFieldNames().empty());

  const RecognitionResult with_card = Snapshot(*session, Frame());
  host.calls.clear();
  // A snapshot without a card returns the earlier result unchanged, its match included.
  result = Snapshot(*session, Empty());
  EXPECT_EQ(host.calls, "rejected ");
  EXPECT_EQ(result.GetDocumentType(), "card.indent");
  EXPECT_EQ(ValueOf(result, "number"), ValueOf(with_card, "number"));
  EXPECT_EQ(result.GetMatchResults().size(), 1u);

  // Reset forgets it.
  session->Reset();
  // After Reset, the empty frame yields the empty result again.
  result = Snapshot(*session, Empty());
  EXPECT_EQ(result.GetDocumentType(), "");
  EXPECT_TRUE(result.StringFieldNames().empty());
}

TEST_F(CardAdapterTest, EmbossedAndPrintedCardsAreNamedApart) {
  // The type model picks the printed classes, whose font kind the kind
  // model decides: a clear second class reads as embossed.
  std::string config = card_test::GoodCardConfig();
  const std::string form_start = R"("indent": {)";
  // begin + 9 skips the 9 characters of `"indent":`, and end is just past the closing brace at
  // four spaces' indent, so `form` is the form's block, braces included.
  const size_t begin = config.find(form_start);
  const size_t end = config.find("\n    }", begin) + 6;
  const std::string form = config.substr(begin + 9, end - begin - 9);
  // The copied block is inserted as an "embossed" form right after the indent one.
  config.insert(end, R"(,
    "embossed": )" + form);
  struct Case {
    std::vector<float> kind;
    const char* type;
  };
  // An even kind score stays printed, while 0.9 on the second class names the card embossed.
  const Case cases[] = {{{0.5f, 0.5f}, "card.indent"}, {{0.1f, 0.9f}, "card.embossed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The type model is swapped for one with a constant output that puts 0.95 on its third class;
    // the kind model's output comes from the case.
    RecognitionEngine engine(FolderBundle(
        config, {{"type.pb", card_test::ConstantModel("012345", {0.01f, 0.01f, 0.95f, 0.01f,
                                                                 0.01f, 0.01f})},
                 {"kind.pb", card_test::ConstantModel("ab", c.kind)}}));
    const auto session = Spawn(engine, nullptr);
    const RecognitionResult result = Snapshot(*session, Frame());
    EXPECT_EQ(result.GetDocumentType(), c.type);
    ASSERT_EQ(result.GetMatchResults().size(), 1u);
    EXPECT_EQ(result.GetMatchResults()[0].template_type, std::string(c.type) + ":front");
  }
}

TEST_F(CardAdapterTest, TimeLimitEndsTheSessionWithoutAcceptance) {
  RecognitionEngine engine(FolderBundle());
  HostReporter host;
  // 0 ms: any snapshot runs past it. No field is read, so nothing is
  // accepted.
  const auto session = Spawn(engine, &host, {{"sessionTimeout", "0.0004"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  RecognitionResult result = Snapshot(*session, Frame());
  EXPECT_TRUE(result.IsTerminal());
  EXPECT_FALSE(result.GetStringField("number").IsAccepted());
  // After the terminal result the reporter also gets "ended".
  EXPECT_EQ(host.calls, "matched segmented processed(terminal) ended ");

  host.calls.clear();
  // Once ended, the session stays terminal: a frame without a card is rejected and then ends it
  // again.
  result = Snapshot(*session, Empty());
  EXPECT_TRUE(result.IsTerminal());
  EXPECT_EQ(host.calls, "rejected ended ");
}

TEST_F(CardAdapterTest, RegionsAreReadInTheTurnedPicture) {
  RecognitionEngine engine(FolderBundle());
  const auto session = Spawn(engine, nullptr);

  // Stored a quarter turn back: orientation 1 with the default region (the
  // whole turned picture) finds the card where the upright frame has it.
  RecognitionResult result = Snapshot(*session, Turned(Frame(), 3), kOrientationQuarterTurn);
  ASSERT_EQ(result.GetMatchResults().size(), 1u);
  ExpectNear(result.GetMatchResults()[0].quadrangle, kQuad, 6);

  // A region away from the origin: quadrangles still in picture coordinates.
  const Quad quad(Pt(110, 70), Pt(966, 70), Pt(966, 610), Pt(110, 610));
  const SimpleImage picture = card_test::PlaceCard(Card(), quad, 1200, 800);
  session->Reset();
  // The region (100, 50) to (1100, 750) holds the card, yet the returned quadrangles stay in
  // whole-picture coordinates.
  result = Snapshot(*session, picture, Rectangle(100, 50, 1000, 700));
  ASSERT_EQ(result.GetMatchResults().size(), 1u);
  ExpectNear(result.GetMatchResults()[0].quadrangle, quad, 6);
  // The card's top at 70 plus the box's row of 250.
  EXPECT_NEAR(result.GetSegmentationResults()[0].at("number").points[0].y, 70 + 250, 6);
}

TEST_F(CardAdapterTest, FailedSnapshotsLeaveTheResult) {
  RecognitionEngine engine(FolderBundle());
  const auto session = Spawn(engine, nullptr);
  const RecognitionResult before = Snapshot(*session, Frame());
  ASSERT_EQ(ValueOf(before, "number"), kNumber);

  const std::string call = "Call of [internal_cardreader_engine_->ProcessImageWithRoi( ";
  // The quoted call names its image argument, which tells the upright path (&input_image) from the
  // turned one (&rotated_image).
  const std::string rest = ", internal_card_settings_, internal_result, converted_roi)]";
  // A region reaching past the picture, upright and turned.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              // Starting at x 500 with width 1000, the region reaches to 1500 in a picture 1000
              // wide.
              Snapshot(*session, Frame(), Rectangle(500, 0, 1000, 660));
            }).rfind(call + "&input_image" + rest, 0),
            0u);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              // After the quarter turn the picture is 660 wide, so a region 1000 wide no longer
              // fits.
              Snapshot(*session, Frame(), Rectangle(0, 0, 1000, 660), kOrientationQuarterTurn);
            }).rfind(call + "&rotated_image" + rest, 0),
            0u);
  // A buffer shorter than the picture it describes is refused.
  const RaxImg& img = *Frame().Get();
  EXPECT_FALSE(ErrorOf<std::invalid_argument>([&] {
                 // One byte short of height times stride is refused with invalid_argument.
                 session->ProcessSnapshot(img.pScan0, SizeOf(Frame()) - 1, img.width, img.height,
                                          img.stride, img.channels, kOrientationUpright);
               }).empty());

  // None of the three failures changed the stored result.
  const RecognitionResult after = Snapshot(*session, Empty());
  EXPECT_EQ(ValueOf(after, "number"), kNumber);
  EXPECT_EQ(after.GetMatchResults().size(), 1u);
}

TEST_F(CardAdapterTest, SnapshotBufferIsReadOnlyWithinItsSize) {
  RecognitionEngine engine(FolderBundle());
  const auto session = Spawn(engine, nullptr);
  zv_test::ExpectSnapshotBufferBounded(*session);
}

TEST_F(CardAdapterTest, ConfigurationErrors) {
  const std::string kZipCall =
      "Call of [internal_cardreader_engine_->ConfigureFromZip( "
      "reinterpret_cast<unsigned char*>(&cardreader_zip[0]), cardreader_zip.size())]";
  struct Case {
    const char* name;
    std::string path;   // the engine's path in the bundle
    std::string bytes;  // written there
    std::string error_start;
  };
  // The two archive cases fail in ConfigureFromZip and the plain JSON case fails in
  // ConfigureFromFilePath, and each message begins with the call that failed.
  const Case cases[] = {
      // The reader reports the archive it cannot open as a status.
      {"empty zip", "card.zip", "", kZipCall},
      {"zip without config", "card.zip", zv_test::BuildZip({{"other.json", "{}"}}), kZipCall},
      {"broken config", "card_config.json", "{",
       "Call of [internal_cardreader_engine_->ConfigureFromFilePath(path)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / c.path, c.bytes);
    WriteFile(dir_ / "bundle.json", Description(c.path));
    const std::string error = ErrorOf<std::runtime_error>(
        [&] { RecognitionEngine engine((dir_ / "bundle.json").string()); });
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
  }
}

TEST_F(CardAdapterTest, OnlyTheNewestSessionWorks) {
  RecognitionEngine engine(FolderBundle());
  const auto first = Spawn(engine, nullptr);
  const auto second = Spawn(engine, nullptr);
  // Spawning the second session made the first inactive; its calls throw with the method name and
  // the session type 'cardreader'.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Snapshot(*first, Frame()); }),
            "Called method of inactive session (ProcessSnapshot for session of type "
            "'cardreader')");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { first->Reset(); }),
            "Called method of inactive session (Reset for session of type 'cardreader')");
  EXPECT_EQ(ValueOf(Snapshot(*second, Frame()), "number"), kNumber);
}

// The shared reader itself, with sessions built directly over it.
TEST(CardReaderSession, AnActiveSessionTakesItsStreamWithIt) {
  const card_test::MemoryBundle bundle;
  const auto reader = std::make_shared<vl::cardreader::IndentCardSession>();
  // A status of 0 means the configuration was read.
  ASSERT_EQ(reader->ConfigureFromFilePath(bundle.path), 0);
  const auto watcher = std::make_shared<SessionsWatcher>();
  SessionSettingsImpl settings;
  // These sessions get their settings directly, so the options carry no "card." prefix.
  for (const auto& option : kReadEverything) settings.GetOptions()[option.first] = option.second;

  auto older = std::make_unique<CardReaderSession>(reader, settings, nullptr, watcher);
  Snapshot(*older, Frame());
  ASSERT_EQ(reader->frame_count(), 1u);
  // A newer session owns the stream: the older one leaves it when it goes.
  watcher->DeactivateAll();
  auto newer = std::make_unique<CardReaderSession>(reader, settings, nullptr, watcher);
  Snapshot(*newer, Frame());
  // Destroying the inactive older session leaves the stream alone: one frame, with the newer
  // session's reading as last result.
  older.reset();
  EXPECT_EQ(reader->frame_count(), 1u);
  EXPECT_EQ(reader->last_result().number.ToUtf8(), kNumber);

  // Destroying the active session clears the reader's frame count, history and last result.
  newer.reset();
  EXPECT_EQ(reader->frame_count(), 0u);
  EXPECT_TRUE(reader->history().empty());
  EXPECT_TRUE(reader->last_result().number.cells.empty());

  // A later session starts with nothing from that stream.
  CardReaderSession later(reader, settings, nullptr, watcher);
  // A frame without a card gives this session an empty result, with nothing carried over from the
  // earlier stream.
  const RecognitionResult result = Snapshot(later, Empty());
  EXPECT_TRUE(result.StringFieldNames().empty());
  EXPECT_NE(reader->last_result().number.ToUtf8(), kNumber);
}

// One cell per list of variants, with `attributes` set on the whole string.
vl::ocr::OcrString Text(const std::vector<std::vector<vl::ocr::OcrCellVariant>>& cells,
                        uint64_t attributes) {
  vl::ocr::OcrString text;
  for (const auto& variants : cells) {
    vl::ocr::OcrCell cell;
    cell.variants = variants;
    text.push_back(cell);
  }
  text.attributes = attributes;
  return text;
}

TEST(ConvertCardField, ConfidenceIsTheMarginWeighedByAcceptance) {
  // The margin between the first two variants here is 0.95 - 0.05 = 0.9; the unaccepted 0.72 is
  // 0.8 of it, and the accepted value would pass 1 and is clipped.
  const std::vector<vl::ocr::OcrCellVariant> best_first = {{'7', 0.95, 0}, {'1', 0.05, 0}};
  const std::vector<vl::ocr::OcrCellVariant> code_order = {{'1', 0.05, 0}, {'7', 0.95, 0}};
  const std::vector<vl::ocr::OcrCellVariant> single = {{'7', 1.0, 0}};
  struct Case {
    const char* name;
    vl::ocr::OcrString text;
    bool accepted;
    double confidence;
  };
  // Variants in code order are sorted before the margin is taken, so they give the same result;
  // cells with a single variant add no margin, and with no two-variant cell the confidence is 0.
  const Case cases[] = {
      {"accepted, clipped to 1", Text({best_first, best_first}, 1), true, 1.0},
      {"not accepted", Text({best_first, best_first}, 0), false, 0.72},
      {"only bit 0 accepts", Text({best_first}, 2), false, 0.72},
      {"variants in code order", Text({code_order, best_first}, 1), true, 1.0},
      {"code order, not accepted", Text({code_order}, 0), false, 0.72},
      {"cells of one variant only", Text({single, best_first}, 0), false, 0.72},
      {"no cell of two variants", Text({single}, 1), true, 0.0},
      {"empty", Text({}, 0), false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StringField field = ConvertCardField(c.text, "number");
    EXPECT_EQ(field.name, "number");
    EXPECT_EQ(field.accepted, c.accepted);
    EXPECT_NEAR(field.confidence, c.confidence, 1e-12);
    ASSERT_EQ(field.chars.size(), c.text.cells.size());
    // After conversion, '7', the variant with the most confidence, comes first whatever the input
    // order.
    for (const OcrChar& ch : field.chars) EXPECT_EQ(ch.variants[0].character, '7');
  }
}

TEST(ConvertCardResult, NamesFollowTheKindOfCard) {
  vl::cardreader::CardResult found;
  found.card_found = true;
  found.card_quad = vl::quad2<int>(vl::pnt2<int>(1, 2), vl::pnt2<int>(30, 2),
                                   vl::pnt2<int>(30, 20), vl::pnt2<int>(1, 20));
  found.number_quad = vl::quad2<int>(vl::pnt2<int>(5, 6), vl::pnt2<int>(9, 6),
                                     vl::pnt2<int>(9, 8), vl::pnt2<int>(5, 8));
  vl::cardreader::CardResult embossed = found;
  embossed.embossed = true;
  embossed.accepted = true;
  vl::cardreader::CardResult missing;
  // A default result with no card found, marked embossed only.
  missing.embossed = true;
  struct Case {
    const char* name;
    const vl::cardreader::CardResult* result;
    bool time_limit;
    const char* type;
    bool matched;
    bool terminal;
  };
  // The type follows the embossed flag even when no card was found; the result is terminal when
  // accepted or when the time limit was hit.
  const Case cases[] = {
      {"printed", &found, false, "card.indent", true, false},
      {"embossed, accepted", &embossed, false, "card.embossed", true, true},
      {"time limit", &found, true, "card.indent", true, true},
      {"no card", &missing, false, "card.embossed", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecognitionResult result = ConvertCardResult(*c.result, c.time_limit);
    EXPECT_EQ(result.GetDocumentType(), c.type);
    EXPECT_EQ(result.IsTerminal(), c.terminal);
    ASSERT_EQ(result.GetMatchResults().size(), c.matched ? 1u : 0u);
    if (c.matched) {
      EXPECT_EQ(result.GetMatchResults()[0].template_type, std::string(c.type) + ":front");
      // The integer card quad comes through as double coordinates, corner by corner.
      EXPECT_EQ(result.GetMatchResults()[0].quadrangle.points[2].x, 30.0);
      EXPECT_EQ(result.GetMatchResults()[0].quadrangle.points[0].y, 2.0);
    }
    // The segmentation holds its three zones even when no card was matched.
    ASSERT_EQ(result.GetSegmentationResults().size(), 1u);
    const SegmentationResult& zones = result.GetSegmentationResults()[0];
    EXPECT_EQ(zones.size(), 3u);
    EXPECT_EQ(zones.at("number").points[1].x, c.result->number_quad[1].x);
    EXPECT_EQ(zones.at("number").points[3].y, c.result->number_quad[3].y);
  }
}

TEST(RecognitionResultWipe, LeavesTheEmptyResult) {
  RecognitionResult result({{"number", StringField("number", "4012", true, 0.5)}}, {},
                           "card.indent", {}, {{}}, true);
  // Wipe clears the fields, the type and the segmentations, and the terminal flag set at
  // construction.
  result.Wipe();
  EXPECT_TRUE(result.StringFieldNames().empty());
  EXPECT_EQ(result.GetDocumentType(), "");
  EXPECT_TRUE(result.GetSegmentationResults().empty());
  EXPECT_FALSE(result.IsTerminal());
}

}  // namespace
