/*
 * Checks SimpleImage, which keeps its own copy of an image's pixels, and GetRaxImageRegionOrThrow,
 * which returns a view into an existing image. Construction, copying, assignment and filling a
 * vector each give a separate buffer; descriptors without pixels give empty objects; failures come
 * out as exceptions with fixed texts.
 */
#include "image/core/simple_image.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_image.h"

namespace {

using vl::utils::SimpleImage;
using zv_test::SamePixels;
using zv_test::TestImage;

TEST(SimpleImage, OwnsADeepCopy) {
  TestImage src = TestImage::Random(TYP_UINT16, 9, 5, 3, 7).Flipped();
  SimpleImage img(src.img);
  ASSERT_FALSE(img.IsEmpty());
  EXPECT_NE(img.Get()->pScan0, src.img.pScan0);
  // The copy's stride is a multiple of 16 even though the source was built Flipped.
  EXPECT_EQ(img.Get()->stride % 16, 0);
  EXPECT_TRUE(SamePixels(*img.Get(), src.img));
  // Writing the source after copying must not show in the copy.
  src.SetRaw(0, 0, 0, 0x1234);
  EXPECT_NE(TestImage::RawElement(*img.Get(), 0, 0, 0), 0x1234u);

  SimpleImage copy(img);
  EXPECT_NE(copy.Get()->pScan0, img.Get()->pScan0);
  EXPECT_TRUE(SamePixels(*copy.Get(), *img.Get()));

  SimpleImage assigned;
  assigned = img;
  EXPECT_TRUE(SamePixels(*assigned.Get(), *img.Get()));
  const SimpleImage& same = assigned;
  assigned = same;  // self-assignment keeps the pixels
  EXPECT_TRUE(SamePixels(*assigned.Get(), *img.Get()));

  SimpleImage moved(std::move(copy));
  EXPECT_TRUE(SamePixels(*moved.Get(), *img.Get()));
  std::vector<SimpleImage> many(3, img);  // LeakSanitizer checks every buffer is freed
  EXPECT_TRUE(SamePixels(*many[2].Get(), *img.Get()));
  EXPECT_NE(many[1].Get()->pScan0, many[2].Get()->pScan0);
}

TEST(SimpleImage, DescriptorsWithoutPixelsGiveEmptyImages) {
  RaxImg none{};
  SimpleImage a(none);
  EXPECT_TRUE(a.IsEmpty());
  TestImage t = TestImage::Random(TYP_UINT8, 4, 4, 1);
  RaxImg zero_width{};
  // A region 0 wide and 4 high starting at x = 2 has no pixels, so SimpleImage keeps none.
  ASSERT_RAX_OK(GetRaxImageRegion(&zero_width, &t.img, 2, 0, 0, 4));
  SimpleImage b(zero_width);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Get()->width, 0);  // all descriptor fields zero
  SimpleImage c(b);
  EXPECT_TRUE(c.IsEmpty());
  SimpleImage full(t.img);
  full = b;  // an empty source empties the target
  EXPECT_TRUE(full.IsEmpty());
}

TEST(SimpleImage, FailuresThrowWithTheirTexts) {
  TestImage t = TestImage::Random(TYP_UINT8, 4, 4, 1);
  RaxImg bad = t.img;
  // memorySpace 1 makes construction fail, reported as std::runtime_error.
  bad.memorySpace = 1;
  try {
    SimpleImage img(bad);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to create SimpleImage for RaxImg ref");
  }
}

TEST(GetRaxImageRegionOrThrow, ViewsOrThrows) {
  TestImage t = TestImage::Random(TYP_UINT8, 10, 8, 3, 2);
  // The rect is x 2, y 3, width 4, height 5; with 3 one-byte channels x = 2 lies 6 bytes into row
  // 3, and the view keeps the parent's stride.
  const RaxImg v = vl::utils::GetRaxImageRegionOrThrow(t.img, vl::rect2<int>(2, 3, 4, 5));
  EXPECT_EQ(v.pScan0, t.Row(3) + 6);
  EXPECT_EQ(v.width, 4);
  EXPECT_EQ(v.height, 5);
  EXPECT_EQ(v.stride, t.img.stride);
  // Each rect is refused: 7 + 4 passes the width of 10, x is -1, and the height is -1.
  for (const vl::rect2<int>& r : {vl::rect2<int>(7, 0, 4, 1), vl::rect2<int>(-1, 0, 2, 2),
                                  vl::rect2<int>(0, 0, 2, -1)}) {
    try {
      vl::utils::GetRaxImageRegionOrThrow(t.img, r);
      ADD_FAILURE() << "no exception for " << r.x << "," << r.y << "," << r.width << "," << r.height;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Bad image region.");
    }
  }
}

}  // namespace
