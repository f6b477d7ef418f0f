// The C-style entry points turn a failed allocation into NO_MEMORY and leave
// the detector as it was. This binary replaces the global allocation
// functions so that the n-th allocation inside a call can be made to fail.
#include "objdetect/vjdetect/object_detector.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/replaced_new.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// Every attempt short of success reports NO_MEMORY.
template <typename Call, typename After>
int FailEachAllocation(Call call, After after_failure) {
  return zv_test::FailEachAllocation<RaxErr>(NO_ERRORS, NO_MEMORY, call, after_failure);
}

TEST(OutOfMemory, EveryEntryReportsNoMemoryAndKeepsItsState) {
  ObjectDetector* h = nullptr;
  EXPECT_GT(FailEachAllocation([&] { return CreateObjectDetector(&h); },
                               [&] { EXPECT_EQ(h, nullptr); }),
            0);
  ASSERT_NE(h, nullptr);

  const TestImage picture = TestImage::Random(TYP_UINT8, 12, 10, 1);
  const std::string text =
      "VJDetector c w 4 h 4 s 1 st k 2 w v 2 r 1 -1 1 0 0 2 4 1 w v 1 r 0 0.5";
  auto count = [&] {
    return GetObjectDetections(h, "a", nullptr, 0, 0);
  };
  EXPECT_GT(FailEachAllocation(
                [&] {
                  return AddObjectDetectorClass(h, text.c_str(), static_cast<int>(text.size()),
                                                "a", 0, 0, 1, 1, -5.0);
                },
                [&] {
                  // No class was added: a run still finds nothing.
                  EXPECT_THAT(RunObjectDetector(h, &picture.img), IsStatus(NO_ERRORS));
                  EXPECT_EQ(count(), 0);
                }),
            0);
  // A first run allocates the scaled picture and the integral, which later
  // runs of the same size reuse: the failures then hit the run itself.
  ASSERT_THAT(RunObjectDetector(h, &picture.img), IsStatus(NO_ERRORS));
  EXPECT_GT(FailEachAllocation([&] { return RunObjectDetector(h, &picture.img); }, [] {}), 0);
  EXPECT_EQ(count(), 7 * 5);
  EXPECT_THAT(ReleaseObjectDetector(&h), IsStatus(NO_ERRORS));
}

}  // namespace
