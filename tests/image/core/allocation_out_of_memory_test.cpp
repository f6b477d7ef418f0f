// An image whose block cannot be recorded is refused with NO_MEMORY and left
// as it was, with nothing leaked. This binary replaces the global allocation
// functions so that each allocation inside a call can be made to fail.
#include <gtest/gtest.h>

#include "image/core/rax_image.h"
#include "tests/support/replaced_new.h"
#include "tests/support/test_image.h"

namespace {

TEST(AllocRaxImageOutOfMemory, FailedRecordGivesBackTheBlockAndLeavesThePrototype) {
  RaxImg img{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&img, 33, 7, 3, TYP_UINT16, 0, AO_EMPTY));
  const RaxImg prototype = img;
  // The first image recorded makes the record grow; so does every later one
  // now and then, but the first is enough to reach the failure.
  const int failures = zv_test::FailEachAllocation<RaxErr>(
      NO_ERRORS, NO_MEMORY, [&] { return AllocRaxImage(&img, 64); },
      [&] {
        EXPECT_EQ(img.pScan0, nullptr);
        EXPECT_EQ(img.stride, prototype.stride);
      });
  EXPECT_GT(failures, 0);
  ASSERT_NE(img.pScan0, nullptr);
  EXPECT_EQ(img.stride % 64, 0);
  // The block that did get recorded is the one freed.
  EXPECT_RAX_OK(FreeRaxImage(&img));
  EXPECT_EQ(img.pScan0, nullptr);
}

}  // namespace
