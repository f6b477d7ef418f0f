#include "image/core/guarded_rax_img_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

// Whether each buffer is released, and released once, is checked by the
// sanitizers this suite runs under (LeakSanitizer, AddressSanitizer).
namespace {

RaxImg Allocated(int width, int height) {
  RaxImg img{};
  EXPECT_EQ(NewRaxImagePrototype(&img, width, height, 1, TYP_UINT8), NO_ERRORS);
  EXPECT_NE(img.pScan0, nullptr);
  return img;
}

static_assert(!std::is_copy_constructible<vl::utils::GuardedRaxImgList>::value,
              "a copy would free the buffers twice");

TEST(GuardedRaxImgList, FreesEveryBufferOnceAndKeepsOrder) {
  const RaxImg a = Allocated(8, 4);
  const RaxImg b = Allocated(3, 3);
  RaxImg view{};
  ASSERT_EQ(GetRaxImageRegion(&view, &b, 1, 1, 2, 2), NO_ERRORS);
  {
    vl::utils::GuardedRaxImgList list;
    EXPECT_EQ(list.Add(a), 0);
    EXPECT_EQ(list.PushRaxImg(b), 0);
    EXPECT_EQ(list.Add(a), 0);  // the same buffer again
    EXPECT_EQ(list.Add(view), 0);  // a view owns nothing
    EXPECT_EQ(list.Add(RaxImg{}), 0);  // nor does an empty descriptor
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].pScan0, a.pScan0);
    EXPECT_EQ(list[1].pScan0, b.pScan0);
  }
}

TEST(GuardedRaxImgList, FreesWhenAnExceptionLeavesTheScope) {
  EXPECT_THROW(
      {
        vl::utils::GuardedRaxImgList list;
        list.Add(Allocated(16, 16));
        list.PushRaxImg(Allocated(5, 7));
        throw std::runtime_error("snapshot failed");
      },
      std::runtime_error);
}

}  // namespace
