/*
 * Tests image helpers: conversion of 8-bit data to float, warping a rectangle of a source into a
 * newly allocated image, resizing, solving rectangle-to-quad homography coefficients, and taking a
 * file extension. Each test checks successful results and also that refused arguments leave
 * outputs unallocated or unchanged.
 */
#include "image/warp/image_utils.h"

#include <cstring>

#include <gtest/gtest.h>

#include "image/warp/warp.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

TEST(ConvertImageToFloat, ScalesByOneOver255) {
  TestImage src = TestImage::Random(TYP_UINT8, 9, 4, 2, 3, 1);
  src.Set<uint8_t>(0, 0, 0, 0);
  src.Set<uint8_t>(1, 0, 0, 255);
  RaxImg dst{};
  RaxImgGuard guard(&dst);
  ASSERT_RAX_OK(vl::utils::ConvertImageToFloat(&dst, &src.img));
  ASSERT_EQ(GetRaxImageType(&dst), TYP_REAL32);
  ASSERT_EQ(dst.channels, 2);
  // Raw bits are read back: 0 maps to all-zero bits, and 255 must give exactly 1.0f.
  EXPECT_EQ(TestImage::RawElement(dst, 0, 0, 0), 0u);
  float one;
  const uint64_t bits = TestImage::RawElement(dst, 1, 0, 0);
  std::memcpy(&one, &bits, 4);
  EXPECT_EQ(one, 1.0f);
  EXPECT_THAT(vl::utils::ConvertImageToFloat(nullptr, &src.img), IsStatus(BAD_ARGS));
}

TEST(WarpImageRegion, IdentityCutsTheRectangle) {
  const TestImage src = TestImage::Random(TYP_UINT16, 60, 70, 3, 2, 4);
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int quality : {QO_PIXEL, QO_SUBPIXEL}) {
    RaxImg dst{};
    RaxImgGuard guard(&dst);
    // The rectangle is x, y, width, height. Under the identity, the allocated result must equal
    // the source view at that place for both quality levels.
    ASSERT_RAX_OK(vl::utils::WarpImageRegion(&dst, vl::rect2<int>(10, 20, 30, 40), &src.img, id,
                                             quality));
    EXPECT_TRUE(zv_test::SamePixels(dst, src.View(10, 20, 30, 40).img));
  }
  RaxImg none{};
  EXPECT_THAT(vl::utils::WarpImageRegion(&none, vl::rect2<int>(0, 0, 5, 5), &src.img, nullptr,
                                         QO_PIXEL),
              IsStatus(BAD_ARGS));
  // A refused call allocates nothing.
  EXPECT_EQ(none.pScan0, nullptr);
}

// A rectangle that reaches past the source on every side: pixels seeing the
// source copy it, the others take the background pixel, channel by channel.
TEST(WarpImageRegion, FillsPixelsOutsideTheSourceWithTheBackground) {
  const TestImage src = TestImage::Random(TYP_UINT8, 20, 16, 3, 2, 9);
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const vl::rect2<int> rect(-5, -4, 30, 24);
  const uint8_t backgrounds[][3] = {{0, 0, 0}, {255, 255, 255}, {7, 128, 250}};
  for (int quality : {QO_PIXEL, QO_SUBPIXEL}) {
    for (const auto& bg : backgrounds) {
      SCOPED_TRACE(testing::Message() << "quality " << quality << ", background " << int(bg[0])
                                      << "," << int(bg[1]) << "," << int(bg[2]));
      RaxImg dst{};
      RaxImgGuard guard(&dst);
      ASSERT_RAX_OK(vl::utils::WarpImageRegion(&dst, rect, &src.img, id, quality, bg));
      ASSERT_EQ(dst.width, 30);
      ASSERT_EQ(dst.height, 24);
      for (int v = 0; v < dst.height; ++v)
        for (int u = 0; u < dst.width; ++u) {
          const int x = u + rect.x, y = v + rect.y;
          // A pixel inside the source must reproduce it exactly under QO_PIXEL. Under QO_SUBPIXEL
          // that holds only away from the one-pixel border, where neighbours outside the source
          // enter the blend.
          const bool inside = x >= 0 && y >= 0 && x < src.width() && y < src.height();
          // The ring just outside the edge is left alone: positions truncate
          // toward zero there, and bilinear sampling blends it.
          const bool far_outside = x < -1 || y < -1 || x > src.width() || y > src.height();
          const bool exact = inside && (quality == QO_PIXEL || (x > 0 && y > 0 &&
                                                                x < src.width() - 1 &&
                                                                y < src.height() - 1));
          for (int c = 0; c < 3; ++c) {
            // Pixels in the ring between exact and far_outside go unchecked.
            const uint64_t got = TestImage::RawElement(dst, u, v, c);
            if (exact) {
              ASSERT_EQ(got, src.Raw(x, y, c)) << u << "," << v << "," << c;
            } else if (far_outside) {
              ASSERT_EQ(got, bg[c]) << u << "," << v << "," << c;
            }
          }
        }
    }
  }
}

TEST(ResizeImage, AllocatesAndScales) {
  const TestImage src = TestImage::Random(TYP_UINT8, 40, 20, 1, 0, 4);
  RaxImg dst{};
  // A zero width is refused before any allocation.
  EXPECT_THAT(vl::utils::ResizeImage(&dst, &src.img, 0, 10), IsStatus(BAD_ARGS));
  EXPECT_EQ(dst.pScan0, nullptr);
  RaxImgGuard guard(&dst);
  ASSERT_RAX_OK(vl::utils::ResizeImage(&dst, &src.img, 40, 20));
  EXPECT_TRUE(zv_test::SamePixels(dst, src.img));
}

TEST(ComputeRectToQuadCoeffs, MapsCornersAndReportsDegenerateQuads) {
  double c[9];
  using Q = vl::quad2<double>;
  using P = vl::pnt2<double>;
  // A quad equal to the rectangle's own corners must give the identity.
  ASSERT_RAX_OK(vl::utils::ComputeRectToQuadCoeffs(c, Q(P(0, 0), P(8, 0), P(8, 5), P(0, 5)), 8, 5));
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(c[i], id[i]);
  const Q q(P(10, 20), P(110, 25), P(120, 90), P(5, 80));
  ASSERT_RAX_OK(vl::utils::ComputeRectToQuadCoeffs(c, q, 200, 100));
  const double u[4] = {0, 200, 200, 0}, v[4] = {0, 0, 100, 100};
  for (int k = 0; k < 4; ++k) {
    // The coefficients map the rectangle corners (u, v) onto the quad corners in order, with the
    // ninth coefficient taken as 1.
    const double w = c[6] * u[k] + c[7] * v[k] + 1;
    EXPECT_NEAR((c[0] * u[k] + c[1] * v[k] + c[2]) / w, q[k].x, 1e-9);
    EXPECT_NEAR((c[3] * u[k] + c[4] * v[k] + c[5]) / w, q[k].y, 1e-9);
  }
  double keep[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  // Four collinear points are degenerate, so the call is refused and the output array must keep
  // its 7s.
  EXPECT_THAT(vl::utils::ComputeRectToQuadCoeffs(keep, Q(P(0, 0), P(1, 1), P(2, 2), P(3, 3)), 4, 4),
              IsStatus(BAD_ARGS));
  for (double k : keep) EXPECT_EQ(k, 7.0);
}

TEST(GetFileExtension, TextAfterTheLastDot) {
  EXPECT_EQ(vl::utils::GetFileExtension("model"), "");
  // The extension is everything after the last dot, even across a slash, and a name with no dot
  // gives an empty string.
  EXPECT_EQ(vl::utils::GetFileExtension("a.b/model"), "b/model");
  EXPECT_EQ(vl::utils::GetFileExtension("net.pb"), "pb");
  EXPECT_EQ(vl::utils::GetFileExtension("x.tar.gz"), "gz");
}

}  // namespace
