/*
 * Tests the default behaviour of the RecognitionSession interface with a subclass that supplies
 * only the region-taking ProcessSnapshot and Reset. Every other operation, including the
 * ProcessSnapshot overload without a region, must throw runtime_error with a message naming the
 * operation. The two supplied operations must be reached through a base reference.
 */
#include "engine/api/recognition_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace vl {
namespace zorvek {
namespace {

// Supplies only what a class derived straight from the interface must.
class MinimalSession : public RecognitionSession {
 public:
  using RecognitionSession::ProcessSnapshot;
  RecognitionResult ProcessSnapshot(uint8_t*, uint32_t, int32_t, int32_t, int32_t, int32_t,
                                    const Rectangle& roi, ImageOrientation) override {
    RecognitionResult result;
    // The terminal flag shows whether the region with width 7 reached this override.
    result.SetIsTerminal(roi.width == 7);
    return result;
  }
  void Reset() override { ++resets; }
  int resets = 0;
};

TEST(RecognitionSession, UnsuppliedOperationsFailNamingThemselves) {
  MinimalSession concrete;
  RecognitionSession& session = concrete;
  uint8_t pixel[4] = {};
  const Image image;
  const Rectangle roi(0, 0, 1, 1);
  const ImageOrientation up = kOrientationUpright;
  struct Case {
    const char* text;
    std::function<void()> call;
  };
  const Case kCases[] = {
      {"Calling ProcessSnapshot method of an abstract RecognitionSession",
       [&] { session.ProcessSnapshot(pixel, 4, 2, 2, 2, 1, up); }},
      {"Calling ProcessYUVSnapshot method of an abstract RecognitionSession",
       [&] { session.ProcessYUVSnapshot(pixel, 4, 2, 2, up); }},
      {"Calling ProcessYUVSnapshot method of an abstract RecognitionSession",
       [&] { session.ProcessYUVSnapshot(pixel, 4, 2, 2, roi, up); }},
      {"Calling ProcessImage method of an abstract RecognitionSession",
       [&] { session.ProcessImage(image, up); }},
      {"Calling ProcessImage method of an abstract RecognitionSession",
       [&] { session.ProcessImage(image, roi, up); }},
      {"Calling ProcessImageFile method of an abstract RecognitionSession",
       [&] { session.ProcessImageFile("page.png", up); }},
      {"Calling ProcessImageFile method of an abstract RecognitionSession",
       [&] { session.ProcessImageFile("page.png", roi, up); }},
  };
  for (const Case& c : kCases) {
    try {
      c.call();
      // Reached only when the call did not throw. An exception of another type escapes the catch
      // and fails the test.
      ADD_FAILURE() << "no exception for: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // The two supplied operations are reached through the interface.
  EXPECT_TRUE(session.ProcessSnapshot(pixel, 4, 2, 2, 2, 1, Rectangle(0, 0, 7, 2),
                                      kOrientationHalfTurn)
                  .IsTerminal());
  // Counts calls, so reaching the override once leaves resets at 1.
  session.Reset();
  EXPECT_EQ(concrete.resets, 1);
}

}  // namespace
}  // namespace zorvek
}  // namespace vl
