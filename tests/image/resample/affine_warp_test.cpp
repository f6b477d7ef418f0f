/*
 * Checks AffineTransformImage against references that rebuild each destination pixel from the six
 * coefficients. The nearest-neighbour reference covers every numeric element type, and the
 * bilinear one covers uint8_t and float. Position turns a destination pixel centre into a source
 * position with 8 fractional bits, and both RefNearest and RefBilinear start from it, so any
 * change to how the library truncates or sums its terms must be made there too. The tests also
 * cover views with reversed rows, destinations sharing the source's pixels, sources without
 * pixels, and the status of each refused argument, and they check after each warp that
 * dst.PaddingUntouched() holds.
 */
#include "image/resample/resample.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// ---------------------------------------------------------------------------
// References written from the formulas: fixed-point positions with 8
// fractional bits, column and row terms truncated separately.
// ---------------------------------------------------------------------------
struct Pos {
  // Source position in pixels times 256.
  int64_t x, y;
};
// Column terms ((x + 0.5) times c[0] or c[3]) and row terms ((y + 0.5) times c[1] or c[4], plus
// the offset c[2] or c[5]) are each scaled by 256 and cut to int32_t toward zero before being
// added, so the sum can differ by one from truncating once. For the identity at (0, 0): cx = 128,
// rx = 0, cy = 0, ry = 128, giving (128, 128), the centre of source pixel 0.
Pos Position(const double* c, int x, int y) {
  const int64_t cx = int32_t(((x + 0.5) * c[0]) * 256), cy = int32_t(((x + 0.5) * c[3]) * 256);
  const int64_t rx = int32_t(((y + 0.5) * c[1] + c[2]) * 256);
  const int64_t ry = int32_t(((y + 0.5) * c[4] + c[5]) * 256);
  return {cx + rx, cy + ry};
}

// Floor division, where C++ division alone truncates toward zero: -128 gives -((128 + 255) / 256)
// = -1, and 383 gives 1.
int64_t FloorDiv256(int64_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

// Nearest neighbour into a copy of `before` (pixels outside keep their
// values without a background).
TestImage RefNearest(const TestImage& s, const TestImage& before, const double* c,
                     const std::vector<uint64_t>* bg) {
  // Starting from before's pixels makes the result before's size and keeps every element outside
  // the source unchanged when bg is null. bg holds raw element bits, so one vector serves every
  // element type.
  TestImage d = TestImage::CopyOf(before.img);
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x) {
      const Pos p = Position(c, x, y);
      // The floored position picks the source pixel whose square contains it; a position exactly
      // on a boundary goes to the right or lower pixel.
      const int64_t ix = FloorDiv256(p.x), iy = FloorDiv256(p.y);
      for (int k = 0; k < d.channels(); ++k) {
        if (ix >= 0 && ix < s.width() && iy >= 0 && iy < s.height())
          d.SetRaw(x, y, k, s.Raw(int(ix), int(iy), k));
        else if (bg)
          d.SetRaw(x, y, k, (*bg)[k]);
      }
    }
  return d;
}

// Bilinear reference into a fresh wd by hd image of zeros, with bg holding one value of type T per
// channel; every destination element is written, from the source, from bg or from a blend of both.
template <class T>
TestImage RefBilinear(const TestImage& s, int wd, int hd, const double* c, const T* bg) {
  TestImage d = TestImage::Filled(s.type(), wd, hd, s.channels(), 0, 0);
  for (int y = 0; y < hd; ++y)
    for (int x = 0; x < wd; ++x) {
      const Pos p = Position(c, x, y);
      // Subtracting half a pixel makes the position relative to pixel centres, so ix, iy name the
      // upper-left of the four neighbours and fx, fy in [0, 1) weigh them. For the identity: 128 -
      // 128 = 0, ix = 0, fx = 0, the source pixel exactly.
      const int64_t px = p.x - 128, py = p.y - 128;
      const int64_t ix = FloorDiv256(px), iy = FloorDiv256(py);
      const float fx = float(px - ix * 256) / 256.0f, fy = float(py - iy * 256) / 256.0f;
      for (int k = 0; k < s.channels(); ++k) {
        auto at = [&](int64_t i, int64_t j) -> float {
          // Neighbours outside the source read as the background, so a block straddling the edge
          // blends source and background.
          if (i < 0 || i >= s.width() || j < 0 || j >= s.height()) return float(bg[k]);
          return float(s.At<T>(int(i), int(j), k));
        };
        T out;
        // When no neighbour of the 2x2 block can be inside, the background is written unblended.
        // An offset of -1.6 on a one-pixel source gives rx = -409, px = 128 - 409 - 128 = -409, ix
        // = -2, so bg.
        if (ix < -1 || ix >= s.width() || iy < -1 || iy >= s.height()) {
          out = bg[k];
        } else {
          const float v = at(ix, iy) * (1 - fx) * (1 - fy) + at(ix + 1, iy) * fx * (1 - fy) +
                          at(ix, iy + 1) * (1 - fx) * fy + at(ix + 1, iy + 1) * fx * fy;
          // Float results are stored as computed; integer ones add 0.5 and truncate toward zero,
          // which rounds halves up for the non-negative values of uint8_t, the only integer type
          // this is run with.
          if constexpr (std::is_same_v<T, float>) out = v;
          else out = static_cast<T>(static_cast<int>(double(v) + 0.5));
        }
        d.Set<T>(x, y, k, out);
      }
    }
  return d;
}

// Coefficients in the order Position reads them: c[0], c[1] and offset c[2] give the source
// column, c[3], c[4] and offset c[5] the source row. The last map reverses both axes.
const double kMaps[][6] = {
    {1, 0, 0, 0, 1, 0},               // identity
    {0.8, 0.3, -1.7, -0.25, 0.9, 2.3},  // turn, scale and shift, reaching outside
    {1.7, 0, -3.1, 0, 1.3, -0.7},     // enlargement with borders on every side
    {0, 1, 0, 1, 0, 0},               // transposition
    {-0.61, 0.17, 9.2, 0.11, -0.53, 6.9},
};

// Every element type, channel counts 1 to 5 and every map, each with and without a background;
// seed grows with each image so no two images repeat.
TEST(AffineTransformImage, NearestMatchesReferenceForEveryElementSize) {
  const int types[] = {TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_UINT32,
                       TYP_INT32, TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64};
  int seed = 1;
  for (const int type : types)
    for (const int ch : {1, 2, 3, 4, 5})
      for (const auto& c : kMaps) {
        SCOPED_TRACE(::testing::Message() << "type " << type << " ch " << ch << " c0 " << c[0]);
        const TestImage src = TestImage::Random(type, 9, 7, ch, 3, ++seed);
        const TestImage before = TestImage::Random(type, 11, 8, ch, 2, ++seed);
        // The background is the single pixel of a random 1x1 image of the same type, passed by its
        // pixel pointer; its raw elements feed the reference.
        const TestImage bgImg = TestImage::Random(type, 1, 1, ch, 0, ++seed);
        std::vector<uint64_t> bg(ch);
        for (int k = 0; k < ch; ++k) bg[k] = bgImg.Raw(0, 0, k);
        for (const bool withBg : {false, true}) {
          // A fresh copy of before for each pass, so the pass without a background starts from the
          // pixels RefNearest keeps.
          TestImage dst = TestImage::CopyOf(before.img, 4);
          // Nearest accepts a null background and then leaves outside pixels alone.
          ASSERT_RAX_OK(AffineTransformImage(&dst.img, &src.img, c,
                                             withBg ? bgImg.img.pScan0 : nullptr, QO_PIXEL));
          EXPECT_TRUE(SamePixels(dst, RefNearest(src, before, c, withBg ? &bg : nullptr)));
          EXPECT_TRUE(dst.PaddingUntouched());
        }
      }
}

// Runs uint8_t or float; the source is a 9x7 sub-view of a larger image with its rows reversed, so
// the warp must follow the view's own row step rather than assume adjacent rows.
template <class T>
void CheckBilinear(int type) {
  int seed = 100;
  for (const int ch : {1, 2, 3, 4, 6})
    for (const auto& c : kMaps) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " ch " << ch << " c0 " << c[0]);
      const TestImage big = TestImage::Random(type, 12, 9, ch, 1, ++seed);
      const TestImage src = big.View(2, 1, 9, 7).Flipped();
      const TestImage bgImg = TestImage::Random(type, 1, 1, ch, 0, ++seed);
      std::vector<T> bg(ch);
      for (int k = 0; k < ch; ++k) bg[k] = bgImg.At<T>(0, 0, k);
      TestImage dst = TestImage::Filled(type, 11, 8, ch, 3, 0);
      // Bilinear takes its background as an array of T, one per channel.
      ASSERT_RAX_OK(AffineTransformImage(&dst.img, &src.img, c, bg.data(), QO_SUBPIXEL));
      EXPECT_TRUE(SamePixels(dst, RefBilinear<T>(src, 11, 8, c, bg.data())));
      EXPECT_TRUE(dst.PaddingUntouched());
    }
}

TEST(AffineTransformImage, BilinearMatchesReference) {
  // Only these two types have a bilinear kernel; Statuses expects NOT_IMPLEMENTED from the others.
  CheckBilinear<uint8_t>(TYP_UINT8);
  CheckBilinear<float>(TYP_REAL32);
}

// Larger 8-bit warps, so that most groups of four pixels fall inside the
// source (the vector kernel) and strips of columns meet (every 1024 pixels
// of one channel, 341 of three): one and three channels, widths around the
// blocks of four, a flipped view.
TEST(AffineTransformImage, BilinearEightBitWideRows) {
  // The second map shifts by half a pixel: x = 0 gives 128 + 128 = 256, px = 128, fx = 0.5, so
  // every sample lies midway between columns and between rows. The fourth steps 0.2 source columns
  // per destination column, so 1100 columns reach about 220 of the 268.
  const double maps[][6] = {{0.996, -0.087, 3.1, 0.087, 0.996, -1.7},
                            {1, 0, 0.5, 0, 1, 0.5},
                            {0.7, 0.01, 0.3, -0.02, 0.6, 1.9},
                            {0.2, 0.01, 0.3, -0.001, 0.6, 1.9}};
  int seed = 500;
  for (const int ch : {1, 3})
    for (const auto& c : maps)
      for (const int wd : {5, 13, 22, 1100}) {
        SCOPED_TRACE(::testing::Message() << "ch " << ch << " c0 " << c[0] << " width " << wd);
        const TestImage big = TestImage::Random(TYP_UINT8, 270, 14, ch, 2, ++seed);
        const TestImage src = big.View(1, 1, 268, 12).Flipped();
        std::vector<uint8_t> bg(ch);
        // Fixed backgrounds 5, 22 and 39 for channels 0 to 2.
        for (int k = 0; k < ch; ++k) bg[k] = uint8_t(17 * k + 5);
        TestImage dst = TestImage::Filled(TYP_UINT8, wd, 9, ch, 3, 0);
        ASSERT_RAX_OK(AffineTransformImage(&dst.img, &src.img, c, bg.data(), QO_SUBPIXEL));
        EXPECT_TRUE(SamePixels(dst, RefBilinear<uint8_t>(src, wd, 9, c, bg.data())));
        EXPECT_TRUE(dst.PaddingUntouched());
      }
}

TEST(AffineTransformImage, BilinearEdges) {
  // Identity with a background: the source exactly.
  const TestImage src = TestImage::Random(TYP_UINT8, 6, 5, 3, 2);
  const double id[6] = {1, 0, 0, 0, 1, 0};
  const uint8_t bg[3] = {7, 8, 9};
  TestImage d = TestImage::Filled(TYP_UINT8, 6, 5, 3, 1, 0);
  ASSERT_RAX_OK(AffineTransformImage(&d.img, &src.img, id, bg, QO_SUBPIXEL));
  EXPECT_TRUE(SamePixels(d, src));
  // Half a pixel left of column 0's centre: half background, half column 0.
  TestImage one = TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 100);
  const uint8_t zero = 0;
  // Column term 128 plus offset term -128.
  const double left[6] = {1, 0, -0.5, 0, 1, 0};  // centre 0.5 -> 0: X' = -128
  TestImage o = TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 0);
  ASSERT_RAX_OK(AffineTransformImage(&o.img, &one.img, left, &zero, QO_SUBPIXEL));
  // Row terms put the position on row 0's centre: (0 + 100) / 2.
  EXPECT_EQ(o.At<uint8_t>(0, 0), 50);
  // Offset -1.6 gives ix = -2, so the block lies wholly left of the source and only the background
  // 0 is written.
  const double far[6] = {1, 0, -1.6, 0, 1, 0};
  ASSERT_RAX_OK(AffineTransformImage(&o.img, &one.img, far, &zero, QO_SUBPIXEL));
  EXPECT_EQ(o.At<uint8_t>(0, 0), 0);
  // A source with a buffer but no pixels: the background everywhere.
  TestImage empty = TestImage::Filled(TYP_UINT8, 0, 5, 3, 0, 0);
  // Borrowing src's pointer gives the zero-width source a non-null buffer, so this case is "no
  // pixels" rather than "no buffer", which Statuses expects to be refused.
  empty.img.pScan0 = src.img.pScan0;
  ASSERT_RAX_OK(AffineTransformImage(&d.img, &empty.img, id, bg, QO_SUBPIXEL));
  // Any pixel of d now holds the background; (4, 3) is checked.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(d.At<uint8_t>(4, 3, k), bg[k]);
  // Nearest refuses the zero-width source that bilinear accepts.
  EXPECT_THAT(AffineTransformImage(&d.img, &empty.img, id, bg, QO_PIXEL), IsStatus(BAD_ARGS));
}

// A destination sharing the source's pixels, entirely or in part, gives the
// result of a warp from a separate copy.
TEST(AffineTransformImage, SharedPixelsReadFromACopy) {
  const double c[6] = {0.9, 0.2, 0.4, -0.2, 0.9, 1.1};
  for (const int q : {QO_PIXEL, QO_SUBPIXEL}) {
    // dx = 0 makes the destination the very same pixels; dx = 2 moves it two columns and one row
    // within the same buffer, so the views overlap in part.
    for (const int dx : {0, 2}) {
      SCOPED_TRACE(::testing::Message() << "quality " << q << " offset " << dx);
      TestImage buffer = TestImage::Random(TYP_UINT8, 14, 12, 1, 2, 9);
      const TestImage src = buffer.View(0, 0, 10, 10);
      TestImage dst = buffer.View(dx, dx / 2, 10, 10);
      // expected comes from separate copies of src and of dst's prior pixels, so it is what a warp
      // without sharing gives.
      const TestImage copy = TestImage::CopyOf(src.img);
      TestImage expected = TestImage::CopyOf(dst.img);
      const uint8_t bg = 33;
      ASSERT_RAX_OK(AffineTransformImage(&expected.img, &copy.img, c, &bg, q));
      ASSERT_RAX_OK(AffineTransformImage(&dst.img, &src.img, c, &bg, q));
      EXPECT_TRUE(SamePixels(dst, expected));
    }
  }
}

TEST(AffineTransformImage, Statuses) {
  const double id[6] = {1, 0, 0, 0, 1, 0};
  const uint8_t bg[8] = {};
  TestImage s = TestImage::Random(TYP_UINT8, 4, 4, 1, 0);
  TestImage d = TestImage::Filled(TYP_UINT8, 4, 4, 1, 0, 0);
  EXPECT_THAT(AffineTransformImage(nullptr, &s.img, id, bg, QO_PIXEL), IsStatus(BAD_ARGS));
  EXPECT_THAT(AffineTransformImage(&d.img, nullptr, id, bg, QO_PIXEL), IsStatus(BAD_ARGS));
  EXPECT_THAT(AffineTransformImage(&d.img, &s.img, nullptr, bg, QO_PIXEL), IsStatus(BAD_ARGS));
  // 2 is neither QO_PIXEL nor QO_SUBPIXEL here and is refused.
  EXPECT_THAT(AffineTransformImage(&d.img, &s.img, id, bg, 2), IsStatus(BAD_ARGS));
  // A null background is refused for bilinear, though nearest takes it.
  EXPECT_THAT(AffineTransformImage(&d.img, &s.img, id, nullptr, QO_SUBPIXEL), IsStatus(BAD_ARGS));
  // A coefficient of 1e9 puts positions far past what 32-bit fixed point with 8 fractional bits
  // holds; it is refused, as is a NaN offset.
  const double huge[6] = {1e9, 0, 0, 0, 1, 0};
  EXPECT_THAT(AffineTransformImage(&d.img, &s.img, huge, bg, QO_PIXEL), IsStatus(BAD_ARGS));
  const double nan[6] = {1, 0, std::nan(""), 0, 1, 0};
  EXPECT_THAT(AffineTransformImage(&d.img, &s.img, nan, bg, QO_SUBPIXEL), IsStatus(BAD_ARGS));
  TestImage d3 = TestImage::Filled(TYP_UINT8, 4, 4, 3, 0, 0);
  // A channel mismatch gives BAD_ARGS, while the element type mismatch below gives
  // NOT_IMPLEMENTED.
  EXPECT_THAT(AffineTransformImage(&d3.img, &s.img, id, bg, QO_PIXEL), IsStatus(BAD_ARGS));
  TestImage d8 = TestImage::Filled(TYP_INT8, 4, 4, 1, 0, 0);
  EXPECT_THAT(AffineTransformImage(&d8.img, &s.img, id, bg, QO_PIXEL), IsStatus(NOT_IMPLEMENTED));
  // Same sizes and type as s, but no pixel pointer.
  RaxImg noPixels = s.img;
  noPixels.pScan0 = nullptr;
  for (const int q : {QO_PIXEL, QO_SUBPIXEL})
    EXPECT_THAT(AffineTransformImage(&d.img, &noPixels, id, bg, q), IsStatus(BAD_ARGS));
  // Types without a bilinear kernel, and types without any.
  for (const int type : {TYP_INT8, TYP_UINT16, TYP_INT16, TYP_UINT32, TYP_INT32, TYP_UINT64,
                         TYP_INT64, TYP_REAL64, TYP_UINT1, TYP_REAL16}) {
    SCOPED_TRACE(type);
    const TestImage a = TestImage::Random(type, 8, 3, 1, 0);
    TestImage b = TestImage::Filled(type, 8, 3, 1, 0, 0);
    EXPECT_THAT(AffineTransformImage(&b.img, &a.img, id, bg, QO_SUBPIXEL),
                IsStatus(NOT_IMPLEMENTED));
    // Same type and size as a but two channels against a's one.
    TestImage wrong = TestImage::Filled(type, 8, 3, 2, 0, 0);
    // UINT1 and REAL16 have no nearest kernel either; for the others a channel mismatch under
    // QO_SUBPIXEL must still give BAD_ARGS, so argument checks precede the missing-kernel status.
    if (type == TYP_UINT1 || type == TYP_REAL16) {
      EXPECT_THAT(AffineTransformImage(&b.img, &a.img, id, bg, QO_PIXEL),
                  IsStatus(NOT_IMPLEMENTED));
    } else {
      EXPECT_THAT(AffineTransformImage(&wrong.img, &a.img, id, bg, QO_SUBPIXEL),
                  IsStatus(BAD_ARGS));
    }
  }
}

}  // namespace
