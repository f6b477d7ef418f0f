/*
 * Tests the frame path of the session adapter. It covers the sessionTimeout option becoming a
 * process watcher, FinishSnapshot marking results terminal and reporting them, ProcessSnapshot
 * turning and cropping pixel buffers, and ProcessImageFile loading TIFF files. Every accepted
 * snapshot is recorded in a FakeWorld with its size, region of interest and packed region bytes,
 * and the tests compare these with bytes computed independently. TurnTest supplies a padded 3 x 2
 * two-channel buffer in which every element differs, so any misplaced byte shows. ImageFileTest
 * adds a per-test folder of TIFF files written through libtiff and removed in TearDown.
 */
#include "engine/adapters/session_frame.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_engine.h"
#include "host_reporter.h"
#include "tests/support/error_of.h"

namespace {

using namespace vl::zorvek;
using zv_test::FakeSession;
using zv_test::ErrorOf;
using zv_test::FakeWorld;
namespace fs = std::filesystem;

// Settings are fresh for each call, and the option is set only for a non-null text, so nullptr
// checks the absent option. The result is whatever CreateSessionProcessWatcher returns, which is
// null when no watcher is made.
std::unique_ptr<vl::utils::ProcessWatcher> WatcherFor(const char* timeout) {
  SessionSettingsImpl settings;
  if (timeout) settings.GetOptions()["sessionTimeout"] = timeout;
  return CreateSessionProcessWatcher(settings);
}

TEST(SessionTimeout, OnlyAPositiveNumberStartsAWatcher) {
  struct Case {
    const char* text;  // nullptr: option absent
    int64_t limit_ms;  // -1: no watcher
  };
  // Only a positive leading number starts a watcher, and it is taken as seconds: "2.5" gives 2500
  // ms, and the trailing " s" of "2.5 s" does not change that. "0.0004" is 0.4 ms, truncated to 0
  // yet still a watcher because the number is positive. "0.0" and "0" are not positive, so they
  // give none.
  const Case cases[] = {
      {nullptr, -1},
      {"0", -1},
      {"-1", -1},
      {"word", -1},
      {"", -1},
      {"0.0", -1},
      {"2.5", 2500},
      {"2.5 s", 2500},
      {"0.0004", 0},
      {"1", 1000},
      {"1e99", std::numeric_limits<int64_t>::max()},  // beyond any clock: no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(absent)");
    const std::unique_ptr<vl::utils::ProcessWatcher> watcher = WatcherFor(c.text);
    if (c.limit_ms < 0) {
      EXPECT_EQ(watcher, nullptr);
    } else {
      ASSERT_NE(watcher, nullptr);
      EXPECT_EQ(watcher->GetSettings().time_limit_ms, c.limit_ms);
      // A watcher built from this option carries only a time limit, with no per-frame limits.
      EXPECT_TRUE(watcher->GetSettings().frame_limits.empty());
    }
  }
}

using Reporter = zv_test::HostReporter;

// With a null watcher, FinishSnapshot only reports the result and leaves it non-terminal.
TEST(FinishSnapshot, TimeLimitMakesTheResultTerminalAndEndsTheSession) {
  Reporter reporter;
  RecognitionResult result;
  FinishSnapshot(result, nullptr, &reporter);
  EXPECT_FALSE(result.IsTerminal());
  EXPECT_EQ(reporter.calls, "processed ");

  const std::unique_ptr<vl::utils::ProcessWatcher> watcher = WatcherFor("0.0004");  // 0 ms
  watcher->Start();
  // The limit is 0 ms, so a 3 ms sleep after Start guarantees the limit has passed by the next
  // FinishSnapshot.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  reporter.calls.clear();
  FinishSnapshot(result, watcher.get(), &reporter);
  EXPECT_TRUE(result.IsTerminal());
  // When the limit has passed, the session end is reported before the now-terminal result.
  EXPECT_EQ(reporter.calls, "ended processed(terminal) ");
  RecognitionResult quiet;
  FinishSnapshot(quiet, watcher.get(), nullptr);  // no reporter: nothing to call
  EXPECT_TRUE(quiet.IsTerminal());
}

// A 3 x 2 picture with two channels; every element distinct.
class TurnTest : public ::testing::Test {
 protected:
  // Each row uses kW * kC = 6 bytes of its 8, so the two zeroed padding bytes per row must be
  // skipped, never copied.
  static constexpr int kW = 3, kH = 2, kC = 2, kStride = 8;  // padded rows
  void SetUp() override {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < kC; ++c) pixels_[y * kStride + x * kC + c] = At(x, y, c);
  }
  // Because 2 * x + c stays below 10, every value is unique; for example, At(2, 1, 1) = 10 + 4 + 1
  // + 1 = 16.
  static uint8_t At(int x, int y, int c) { return static_cast<uint8_t>(10 * y + 2 * x + c + 1); }

  // Element c of pixel (x, y) of the picture turned clockwise by `turns`.
  static uint8_t TurnedAt(int turns, int x, int y, int c) {
    // Orientation value n is read as n clockwise quarter turns. For one turn the result is kH wide
    // and kW high, and turned (0, 0) comes from source (0, kH - 1), the bottom-left pixel.
    switch (turns) {
      case 1:
        return At(y, kH - 1 - x, c);
      case 2:
        return At(kW - 1 - x, kH - 1 - y, c);
      case 3:
        return At(kW - 1 - y, x, c);
      default:
        return At(x, y, c);
    }
  }

  FakeWorld world_;
  std::shared_ptr<SessionsWatcher> watcher_ = std::make_shared<SessionsWatcher>();
  uint8_t pixels_[kH * kStride] = {};
};

TEST_F(TurnTest, RegionIsReadInTheTurnedPicture) {
  SessionSettingsImpl settings;
  FakeSession session(settings, nullptr, watcher_, &world_);
  for (int turns = 0; turns < 4; ++turns) {
    SCOPED_TRACE(turns);
    // Odd turns swap the width and height.
    const int tw = turns % 2 ? kH : kW, th = turns % 2 ? kW : kH;
    // Without a region: the whole turned picture.
    session.ProcessSnapshot(pixels_, sizeof pixels_, kW, kH, kStride, kC,
                            static_cast<ImageOrientation>(turns));
    // A one-pixel-wide region at the far column and last row of the turned
    // picture.
    const Rectangle roi(tw - 1, th - 1, 1, 1);
    // For turns = 1, tw = 2 and th = 3, so the region is turned pixel (1, 2), which TurnedAt maps
    // to source pixel (2, 0).
    session.ProcessSnapshot(pixels_, sizeof pixels_, kW, kH, kStride, kC, roi,
                            static_cast<ImageOrientation>(turns));
    // Both calls reach the world, and the list is cleared at the end of each turn, so indices 0
    // and 1 always belong to the current turn.
    ASSERT_EQ(world_.snapshots.size(), 2u);
    const zv_test::Snapshot& whole = world_.snapshots[0];
    EXPECT_EQ(whole.width, tw);
    EXPECT_EQ(whole.height, th);
    EXPECT_EQ(whole.roi.width, tw);
    EXPECT_EQ(whole.roi.height, th);
    // Expected bytes are packed without padding: tw * kC bytes per row, in the turned order.
    std::vector<uint8_t> expected;
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x)
        for (int c = 0; c < kC; ++c) expected.push_back(TurnedAt(turns, x, y, c));
    EXPECT_EQ(whole.region, expected);
    EXPECT_EQ(world_.snapshots[1].region,
              (std::vector<uint8_t>{TurnedAt(turns, tw - 1, th - 1, 0),
                                    TurnedAt(turns, tw - 1, th - 1, 1)}));
    world_.snapshots.clear();
  }
}

TEST_F(TurnTest, BadInputIsRefusedBeforeAnyPixelIsRead) {
  SessionSettingsImpl settings;
  FakeSession session(settings, nullptr, watcher_, &world_);
  // The last row needs 8 + 6 bytes; one byte less reaches past the buffer.
  EXPECT_THROW(session.ProcessSnapshot(pixels_, 13, kW, kH, kStride, kC, kOrientationUpright),
               std::invalid_argument);
  // Only orientations 0 to 3 exist; 4 is refused as an invalid argument rather than wrapped as a
  // runtime error.
  EXPECT_THROW(session.ProcessSnapshot(pixels_, sizeof pixels_, kW, kH, kStride, kC,
                                       static_cast<ImageOrientation>(4)),
               std::invalid_argument);
  // A null buffer gets past the argument checks but fails when it is wrapped, and that failure
  // surfaces as a runtime_error with this message.
  EXPECT_NE(ErrorOf<std::runtime_error>([&] {
              session.ProcessSnapshot(nullptr, 0, kW, kH, kStride, kC, kOrientationUpright);
            }).find("Failed to wrap image buffer: probably bad input data format"),
            std::string::npos);
  // None of the refused calls recorded a snapshot.
  EXPECT_TRUE(world_.snapshots.empty());
}

TEST_F(TurnTest, ResetRestartsTheTimeLimit) {
  SessionSettingsImpl settings;
  // Each 80 ms wait exceeds the 50 ms limit, so the outcome depends only on when the clock was
  // started.
  settings.GetOptions()["sessionTimeout"] = "0.05";  // 50 ms
  Reporter reporter;
  FakeSession session(settings, &reporter, watcher_, &world_);
  const auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(80)); };
  const auto snapshot = [&] {
    return session.ProcessSnapshot(pixels_, sizeof pixels_, kW, kH, kStride, kC,
                                   kOrientationUpright);
  };
  wait();
  // The clock starts at the first snapshot, not at construction.
  EXPECT_FALSE(snapshot().IsTerminal());
  wait();
  EXPECT_TRUE(snapshot().IsTerminal());
  EXPECT_TRUE(snapshot().IsTerminal());  // the session goes on working
  // After Reset, waiting past the limit still leaves the next snapshot non-terminal, so the clock
  // restarts at the first snapshot after Reset, not at Reset itself.
  session.Reset();
  wait();
  EXPECT_FALSE(snapshot().IsTerminal());
  // Every terminal snapshot reports the session end again before its result.
  EXPECT_EQ(reporter.calls,
            "processed ended processed(terminal) ended processed(terminal) processed ");
}

// Pictures from TIFF files: only 8-bit ones reach the session.
class ImageFileTest : public TurnTest {
 protected:
  void SetUp() override {
    TurnTest::SetUp();
    // A folder named after the test keeps the file sets of different tests apart; TearDown deletes
    // it.
    dir_ =
        fs::current_path() /
        ("frame_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A one-strip TIFF of kW x kH pixels with `samples` samples of `bits` bits.
  std::string WriteTiff(const std::string& name, int bits, int format, int samples,
                        const std::vector<uint8_t>& rows) {
    const std::string path = (dir_ / name).string();
    // Null handlers silence libtiff's messages for the deliberately odd files written and read
    // here.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    // A single strip holds all kH rows, and each scanline is written uncompressed.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kH);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The row size is derived from the data: the 18 bytes of a 3 x 2 RGB picture give 9 bytes per
    // row.
    const size_t row_bytes = rows.size() / kH;
    for (int y = 0; y < kH; ++y)
      EXPECT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t*>(rows.data()) + y * row_bytes, y, 0), 1);
    TIFFClose(tif);
    return path;
  }

  fs::path dir_;
};

TEST_F(ImageFileTest, EightBitFileReachesTheSessionTurned) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) rgb.push_back(At(x, y, c));
  const std::string path = WriteTiff("rgb.tif", 8, SAMPLEFORMAT_UINT, 3, rgb);
  SessionSettingsImpl settings;
  FakeSession session(settings, nullptr, watcher_, &world_);
  // A quarter turn makes the recorded picture kH wide and kW high while keeping all three
  // channels.
  session.ProcessImageFile(path, kOrientationQuarterTurn);
  session.ProcessImageFile(path, Rectangle(1, 2, 1, 1), kOrientationQuarterTurn);
  ASSERT_EQ(world_.snapshots.size(), 2u);
  EXPECT_EQ(world_.snapshots[0].width, kH);
  EXPECT_EQ(world_.snapshots[0].height, kW);
  EXPECT_EQ(world_.snapshots[0].channels, 3);
  EXPECT_EQ(world_.snapshots[0].roi.width, kH);
  EXPECT_EQ(world_.snapshots[0].roi.height, kW);
  // Turned pixel (1, 2) is source pixel (2, 0).
  EXPECT_EQ(world_.snapshots[1].region,
            (std::vector<uint8_t>{At(2, 0, 0), At(2, 0, 1), At(2, 0, 2)}));
}

TEST_F(ImageFileTest, FilesThatAreNotEightBitAreRefused) {
  struct Case {
    const char* name;
    int bits, format;
    const char* kind;
  };
  const Case cases[] = {
      {"gray16.tif", 16, SAMPLEFORMAT_UINT, "16-bit unsigned"},
      {"real.tif", 32, SAMPLEFORMAT_IEEEFP, "32-bit real"},
      {"bits.tif", 1, SAMPLEFORMAT_UINT, "1-bit"},
  };
  SessionSettingsImpl settings;
  FakeSession session(settings, nullptr, watcher_, &world_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows are padded up to whole bytes: (3 * bits + 7) / 8 gives 1 byte for 1-bit, 6 for 16-bit
    // and 12 for 32-bit samples.
    const std::vector<uint8_t> rows(static_cast<size_t>((kW * c.bits + 7) / 8) * kH, 0);
    const std::string path = WriteTiff(c.name, c.bits, c.format, 1, rows);
    const std::string message =
        ErrorOf<std::runtime_error>([&] { session.ProcessImageFile(path, kOrientationUpright); });
    // rfind with position 0 checks that the message starts with the file prefix.
    EXPECT_EQ(message.rfind("Failed to load image from file " + path, 0), 0u) << message;
    EXPECT_NE(message.find(c.kind), std::string::npos) << message;
    // The overload taking a region refuses the same files.
    EXPECT_THROW(session.ProcessImageFile(path, Rectangle(0, 0, 1, 1), kOrientationUpright),
                 std::runtime_error);
  }
  EXPECT_TRUE(world_.snapshots.empty());
}

// A header can declare any size; the loader refuses more pixels than a
// picture file may hold before allocating, and the error says so.
TEST_F(ImageFileTest, FileDeclaringTooManyPixelsIsRefusedWithItsSize) {
  const std::string path = (dir_ / "huge.tif").string();
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  // 32768 x 32768 is 1073741824 pixels, four times the 268435456 (16384 x 16384) limit the error
  // quotes.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32768);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 32768);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);  // libtiff buffers a whole strip to write it
  std::vector<uint8_t> row(32768, 0);
  // Only the header's size matters, so one written row is enough; the loader must refuse the file
  // before reading or allocating the rest.
  ASSERT_EQ(TIFFWriteScanline(tif, row.data(), 0, 0), 1);  // the first row only
  TIFFClose(tif);

  SessionSettingsImpl settings;
  FakeSession session(settings, nullptr, watcher_, &world_);
  const std::string tail = "Failed to load image from file " + path +
                           ": it declares 32768 x 32768 pixels, more than the 268435456 a "
                           "picture file may hold";
  for (const std::string& message :
       {ErrorOf<std::runtime_error>([&] { session.ProcessImageFile(path, kOrientationUpright); }),
        ErrorOf<std::runtime_error>([&] {
          session.ProcessImageFile(path, Rectangle(0, 0, 1, 1), kOrientationUpright);
        })}) {
    ASSERT_GE(message.size(), tail.size()) << message;
    // Both overloads must end their message with exactly this text, and the text before it must
    // mention NOT_SUPPORTED.
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
    EXPECT_NE(message.find("NOT_SUPPORTED"), std::string::npos) << message;
  }
  EXPECT_TRUE(world_.snapshots.empty());
}

}  // namespace
