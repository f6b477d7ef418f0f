// The C-style entry points turn a failed allocation into NO_MEMORY and leave
// the detector as it was. This binary replaces the global allocation
// functions so that the n-th allocation inside a call can be made to fail.
#include "objdetect/vjdetect/object_detector.h"

#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_image.h"

namespace {

// Allocations still allowed before one fails; negative: none fails.
long g_allowed = -1;

void* Allocate(std::size_t n) {
  if (g_allowed == 0) throw std::bad_alloc();
  if (g_allowed > 0) --g_allowed;
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// Runs call with 0, 1, 2, ... allocations allowed until it succeeds; every
// earlier attempt must report NO_MEMORY. Returns the number of failures seen.
template <typename Call, typename After>
int FailEachAllocation(Call call, After after_failure) {
  int failures = 0;
  for (long allowed = 0; allowed < 10000; ++allowed) {
    g_allowed = allowed;
    const RaxErr rc = call();
    g_allowed = -1;
    if (rc == NO_ERRORS) return failures;
    EXPECT_THAT(rc, IsStatus(NO_MEMORY)) << "with " << allowed << " allocations allowed";
    after_failure();
    ++failures;
  }
  ADD_FAILURE() << "never succeeded";
  return failures;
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
