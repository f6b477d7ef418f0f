/*
 * Tests RecognitionSessionImpl through a subclass that records each call to the region-taking
 * ProcessSnapshot. That lets the tests check what ProcessImage, ProcessYUVSnapshot and
 * ProcessImageFile pass on: the region, the stride, the length, the orientation and the converted
 * pixels. They also test SessionsWatcher, which holds the registered sessions. DeactivateAll
 * deactivates every session still registered, and after that any operation on an inactive session
 * throws until Activate is called. A destroyed session must be unregistered before the watcher
 * reaches it again, and each session keeps its own share of the watcher.
 */
#include "engine/api/recognition_session_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/sessions_watcher.h"
#include "tests/support/error_of.h"

namespace {

using namespace vl::zorvek;
using zv_test::ErrorOf;

// Records what the region-taking ProcessSnapshot receives.
class RecordingSession : public RecognitionSessionImpl {
 public:
  // One recorded call. The bytes are copied at the time of the call, so a buffer converted on the
  // fly by the base can still be checked after the call returns.
  struct Call {
    const uint8_t* data;
    uint32_t length;
    int width, height, stride, channels;
    Rectangle roi;
    ImageOrientation orientation;
    std::vector<uint8_t> bytes;  // the buffer's first `length` bytes
  };

  // deactivations, when not null, counts the Deactivate calls that reach this session.
  explicit RecordingSession(const std::shared_ptr<SessionsWatcher>& watcher,
                            int* deactivations = nullptr)
      : RecognitionSessionImpl(watcher), deactivations_(deactivations) {}
  // EndLife runs while the RecordingSession part still exists. The watcher tests expect a
  // destroyed session never to be reached by DeactivateAll.
  ~RecordingSession() override { EndLife(); }

  using RecognitionSessionImpl::ProcessSnapshot;
  // The using declaration above keeps the base's other ProcessSnapshot overloads visible beside
  // this override; the tests call the one without a region.
  RecognitionResult ProcessSnapshot(uint8_t* data, uint32_t length, int32_t width, int32_t height,
                                    int32_t stride, int32_t channels, const Rectangle& roi,
                                    ImageOrientation orientation) override {
    // Takes the base's mutex before the check. CheckActive throws runtime_error wrapping this
    // description when the session is inactive.
    std::lock_guard<std::mutex> lock(mutex_);
    CheckActive("ProcessSnapshot for session of type 'recording'");
    calls.push_back(Call{data, length, width, height, stride, channels, roi, orientation,
                         std::vector<uint8_t>(data, data + length)});
    return RecognitionResult();
  }
  void Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckActive("Reset for session of type 'recording'");
  }
  void Deactivate() override {
    if (deactivations_) ++*deactivations_;
    RecognitionSessionImpl::Deactivate();
  }

  std::vector<Call> calls;

 private:
  int* deactivations_;
};

void ExpectRegion(const Rectangle& r, int x, int y, int w, int h) {
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, y);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
}

// watcher_ is declared before session_, so it is built before the session that registers with it
// and destroyed after it.
class SessionImplTest : public ::testing::Test {
 protected:
  std::shared_ptr<SessionsWatcher> watcher_ = std::make_shared<SessionsWatcher>();
  RecordingSession session_{watcher_};
};

// The picture itself is not turned here. With no region given, the region is the whole picture in
// turned coordinates: an odd number of quarter turns swaps 640 x 480 to 480 x 640.
TEST_F(SessionImplTest, WithoutARegionTheWholeTurnedPictureIsPassed) {
  std::vector<uint8_t> pixels(480 * 640);
  const Image image(pixels.data(), 640, 480, 640, 1, false);
  const int expected[4][2] = {{640, 480}, {480, 640}, {640, 480}, {480, 640}};
  for (int turns = 0; turns < 4; ++turns) {
    SCOPED_TRACE(turns);
    const auto orientation = static_cast<ImageOrientation>(turns);
    session_.ProcessImage(image, orientation);
    session_.ProcessSnapshot(pixels.data(), 480 * 640, 640, 480, 640, 1, orientation);
    ASSERT_EQ(session_.calls.size(), 2u);
    for (const RecordingSession::Call& call : session_.calls) {
      ExpectRegion(call.roi, 0, 0, expected[turns][0], expected[turns][1]);
      EXPECT_EQ(call.orientation, orientation);
      EXPECT_EQ(call.width, 640);  // the picture itself is not turned here
      EXPECT_EQ(call.height, 480);
    }
    // No copy of the caller's pixels.
    EXPECT_EQ(session_.calls[0].data, pixels.data());
    EXPECT_EQ(session_.calls[0].length, 480u * 640u);
    session_.calls.clear();
  }
}

// A stride of 0 means rows with no gaps. It is passed on as width × channels = 3 × 2 = 6, and the
// length as 6 × 2 rows = 12.
TEST_F(SessionImplTest, GivenRegionPassesUnchanged) {
  uint8_t pixels[2 * 8] = {};
  const Image image(pixels, 3, 2, 8, 2, false);
  session_.ProcessImage(image, Rectangle(1, 2, 3, 4), kOrientationThreeQuarterTurns);
  ASSERT_EQ(session_.calls.size(), 1u);
  ExpectRegion(session_.calls[0].roi, 1, 2, 3, 4);
  EXPECT_EQ(session_.calls[0].stride, 8);
  EXPECT_EQ(session_.calls[0].channels, 2);

  // Stride 0: rows without gaps, passed on as the row's length.
  const Image gapless(pixels, 3, 2, 0, 2, false);
  session_.ProcessImage(gapless, kOrientationUpright);
  ASSERT_EQ(session_.calls.size(), 2u);
  EXPECT_EQ(session_.calls[1].stride, 6);
  EXPECT_EQ(session_.calls[1].length, 12u);
  EXPECT_EQ(session_.calls[1].data, pixels);

  // Channels -1 is refused by the image wrapper. The runtime_error message contains the failing
  // call's text.
  const Image bad(pixels, 3, 2, 8, -1, false);
  EXPECT_NE(ErrorOf<std::runtime_error>([&] { session_.ProcessImage(bad, kOrientationUpright); })
                .find("WrapAlignedBufferWithRaxImage( &wrapped_image, image.data, image.width, "
                      "image.height, image.channels, TYP_UINT8, image.stride)"),
            std::string::npos);
}

// A 4 x 2 frame needs 4 × 2 × 3 / 2 = 12 bytes, so both 11 and 13 fail. 3 x 2 with 9 bytes and 4 x
// 3 with 18 bytes fit that formula but still fail, so an odd width or height is refused too. Zero
// or negative sizes fail with invalid_argument naming the size. Nothing reaches ProcessSnapshot.
TEST_F(SessionImplTest, YuvFrameSizeIsChecked) {
  std::vector<uint8_t> frame(13, 128);
  struct Case {
    int width, height;
    uint32_t length;
    const char* message;
  };
  const char* const bad = "Bad input YUV data format";
  const Case cases[] = {
      {4, 2, 11, bad},
      {4, 2, 13, bad},
      {3, 2, 9, bad},
      {4, 3, 18, bad},
      // Bad input too, not a failure of the conversion.
      {0, 0, 0, "Bad input YUV data format: a frame of 0 x 0 pixels"},
      {0, 2, 0, "Bad input YUV data format: a frame of 0 x 2 pixels"},
      {-2, -2, 6, "Bad input YUV data format: a frame of -2 x -2 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] {
                session_.ProcessYUVSnapshot(frame.data(), c.length, c.width, c.height,
                                            kOrientationUpright);
              }),
              c.message);
  }
  EXPECT_TRUE(session_.calls.empty());
}

// The converted frame is 3-channel with rows of at least 4 × 3 = 12 bytes. The quarter turn swaps
// the default region to 2 x 4.
TEST_F(SessionImplTest, YuvFrameIsConvertedToRgb) {
  // 4 x 2: eight luma bytes, then two V, U pairs.
  std::vector<uint8_t> frame = {10, 20, 30, 40, 50, 60, 70, 80, 128, 128, 228, 128};
  session_.ProcessYUVSnapshot(frame.data(), 12, 4, 2, kOrientationQuarterTurn);
  ASSERT_EQ(session_.calls.size(), 1u);
  const RecordingSession::Call& call = session_.calls[0];
  EXPECT_EQ(call.width, 4);
  EXPECT_EQ(call.height, 2);
  EXPECT_EQ(call.channels, 3);
  EXPECT_GE(call.stride, 12);
  EXPECT_EQ(call.length, 2u * call.stride);
  ExpectRegion(call.roi, 0, 0, 2, 4);
  // Reads byte c of pixel (x, y) from the recorded copy.
  const auto pixel = [&](int x, int y, int c) { return call.bytes[y * call.stride + x * 3 + c]; };
  // Neutral chroma: grey.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(pixel(0, 0, c), 10);
    // Pixel (1, 1) takes luma byte 1 × 4 + 1 = 5, which is 60.
    EXPECT_EQ(pixel(1, 1, c), 60);
  }
  // V - 128 = 100 in the right block: red gains 137, green loses 69, blue keeps.
  EXPECT_EQ(pixel(2, 0, 0), 30 + 137);
  EXPECT_EQ(pixel(2, 0, 1), 0);  // 30 - 69, clamped
  // Pixel (3, 1) takes luma byte 7, which is 80. With U at 128, blue stays 80, and red is 80 + 137
  // = 217.
  EXPECT_EQ(pixel(3, 1, 2), 80);
  EXPECT_EQ(pixel(3, 1, 0), 217);
}

TEST_F(SessionImplTest, ImageFileNamesAreFilePathsOnly) {
  uint8_t byte = 0;
  char mem_name[64];
  std::snprintf(mem_name, sizeof mem_name, "mem://%p.%lu.", static_cast<void*>(&byte), 1ul);
  for (const std::string& name : {std::string(mem_name), std::string("dev://0x1")}) {
    EXPECT_THROW(session_.ProcessImageFile(name, kOrientationUpright), std::invalid_argument);
    EXPECT_THROW(session_.ProcessImageFile(name, Rectangle(0, 0, 1, 1), kOrientationUpright),
                 std::invalid_argument);
  }
  const std::string missing = "no/such/picture.png";
  const std::string message =
      ErrorOf<std::runtime_error>([&] { session_.ProcessImageFile(missing, kOrientationUpright); });
  const std::string tail = "Failed to load image from file " + missing;
  ASSERT_GE(message.size(), tail.size());
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
  EXPECT_TRUE(session_.calls.empty());
}

// After DeactivateAll, each operation throws until Activate is called. The message is the
// CheckActive description wrapped in a fixed sentence.
TEST(SessionsWatcher, DeactivatesEveryRegisteredSession) {
  const auto watcher = std::make_shared<SessionsWatcher>();
  uint8_t pixel = 0;
  const auto process = [&](RecordingSession& s) {
    s.ProcessSnapshot(&pixel, 1, 1, 1, 1, 1, kOrientationUpright);
  };
  auto first = std::make_unique<RecordingSession>(watcher);
  auto second = std::make_unique<RecordingSession>(watcher);
  watcher->DeactivateAll();
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { process(*first); }),
            "Called method of inactive session (ProcessSnapshot for session of type 'recording')");
  EXPECT_THROW(second->Reset(), std::runtime_error);
  second->Activate();
  process(*second);
  second->Reset();
  // Registering twice keeps one entry; removing twice is harmless.
  watcher->Register(second.get());
  watcher->Unregister(second.get());
  watcher->Unregister(second.get());
  watcher->DeactivateAll();
  process(*second);  // no longer registered: stays active
}

// Sessions are destroyed in two orders. Each time, DeactivateAll must reach exactly the sessions
// still alive, as counted through the shared counter.
TEST(SessionsWatcher, DestroyedSessionsAreNeverCalled) {
  const auto watcher = std::make_shared<SessionsWatcher>();
  int deactivations = 0;
  for (const std::vector<int>& order : {std::vector<int>{0, 1, 2}, std::vector<int>{2, 0, 1}}) {
    std::vector<std::unique_ptr<RecordingSession>> sessions;
    for (int i = 0; i < 3; ++i)
      sessions.push_back(std::make_unique<RecordingSession>(watcher, &deactivations));
    for (int i : order) {
      sessions[i].reset();
      deactivations = 0;
      watcher->DeactivateAll();  // only the living ones; ASan catches any other
      int alive = 0;
      for (const auto& s : sessions) alive += s ? 1 : 0;
      EXPECT_EQ(deactivations, alive);
    }
  }
  // Every destroyed session has released its share of the watcher.
  EXPECT_EQ(watcher.use_count(), 1);
}

TEST(SessionsWatcher, SessionOutlivesItsEngineShareOfTheWatcher) {
  auto watcher = std::make_shared<SessionsWatcher>();
  auto session = std::make_unique<RecordingSession>(watcher);
  // The session keeps its own share of the watcher, so it still works after the test drops its
  // share.
  watcher.reset();
  session->Reset();
  session.reset();  // unregisters from the watcher it still holds
  // A session cannot be built without a watcher.
  EXPECT_THROW(RecordingSession(nullptr), std::invalid_argument);
}

}  // namespace
