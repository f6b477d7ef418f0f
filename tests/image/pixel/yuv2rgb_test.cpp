/*
 * Tests YUV2RGB, which builds a 3-channel 8-bit RGB image from a full-size luma plane and a
 * half-size, 2-channel chroma plane whose channel 0 is read as V and channel 1 as U. Converted
 * recomputes each pixel in floating point, with every 2x2 luma block sharing one chroma sample.
 * The tests run it on padded and flipped planes and on hand-worked pixels, and they compare the
 * SSE2 and scalar row kernels directly. The refusal test edits descriptor copies and checks that
 * the RGB pixels stay as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "image/pixel/detail/yuv_kernels.h"
#include "image/pixel/pixel.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// One test frame: rgb is written by the conversion, and luma and chroma are its inputs.
struct Frame {
  TestImage rgb, luma, chroma;
};

// Planes of a w x h frame with padded rows (stride beyond the row).
Frame MakeFrame(int w, int h, uint32_t seed) {
  // Chroma is w/2 by h/2, so each chroma sample covers a 2x2 luma block; all sizes used here are
  // even.
  return {TestImage::Random(TYP_UINT8, w, h, 3, 5, seed),
          TestImage::Random(TYP_UINT8, w, h, 1, 3, seed + 1),
          TestImage::Random(TYP_UINT8, w / 2, h / 2, 2, 1, seed + 2)};
}

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

::testing::AssertionResult Converted(const Frame& f) {
  for (int y = 0; y < f.luma.height(); ++y)
    for (int x = 0; x < f.luma.width(); ++x) {
      // Chroma is centred at 128, so a stored 128 adds nothing and the output is grey at the luma
      // value.
      const int v = f.chroma.At<uint8_t>(x / 2, y / 2, 0) - 128;
      const int u = f.chroma.At<uint8_t>(x / 2, y / 2, 1) - 128;
      // std::trunc rounds toward zero, so negative offsets round up: v = -128 gives r =
      // trunc(-175.45) = -175.
      const int r = static_cast<int>(std::trunc(1.370705 * v));
      const int g = static_cast<int>(std::trunc(0.698001 * v + 0.337633 * u));
      const int b = static_cast<int>(std::trunc(1.732446 * u));
      const int yy = f.luma.At<uint8_t>(x, y);
      // Green subtracts its term while red and blue add theirs; each sum is clamped to 0..255.
      const int want[3] = {Clamp(yy + r), Clamp(yy - g), Clamp(yy + b)};
      for (int c = 0; c < 3; ++c)
        if (f.rgb.At<uint8_t>(x, y, c) != want[c])
          return ::testing::AssertionFailure()
                 << "pixel (" << x << "," << y << ") channel " << c << ": got "
                 << int{f.rgb.At<uint8_t>(x, y, c)} << " want " << want[c];
    }
  return ::testing::AssertionSuccess();
}

TEST(YUV2RGB, MatchesFormulaOnPaddedPlanes) {
  // Widths 2 (mod 4) convert too: their chroma rows hold an odd count.
  const int sizes[][2] = {{4, 2}, {2, 2}, {6, 2}, {10, 6}, {16, 8}, {38, 14}};
  uint32_t seed = 1;
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s[0] << "x" << s[1]);
    // seed advances by 3 because MakeFrame uses seed, seed+1 and seed+2.
    Frame f = MakeFrame(s[0], s[1], seed += 3);
    ASSERT_RAX_OK(YUV2RGB(&f.rgb.img, &f.luma.img, &f.chroma.img));
    EXPECT_TRUE(Converted(f));
    EXPECT_TRUE(f.rgb.PaddingUntouched());
    // Bottom-up planes are walked with their own strides.
    Frame up{f.rgb.Flipped(), f.luma.Flipped(), f.chroma.Flipped()};
    // Fresh random RGB pixels keep this check from passing on values the first conversion already
    // produced.
    up.rgb = TestImage::Random(TYP_UINT8, s[0], s[1], 3, 2, seed).Flipped();
    ASSERT_RAX_OK(YUV2RGB(&up.rgb.img, &up.luma.img, &up.chroma.img));
    EXPECT_TRUE(Converted(up));
  }
}

TEST(YUV2RGB, SpecifiedPixels) {
  struct Case {
    uint8_t y, v, u;
    uint8_t r, g, b;
  };
  // Second case: v-128 = 127 gives a red offset of 174 and a green offset of 88, so 200+174 clamps
  // to 255, 200-88 = 112, and blue stays 200. Third case: u and v at -128 give g = -132, so 10+132
  // = 142 while red and blue clamp to 0.
  const Case cases[] = {
      {100, 128, 128, 100, 100, 100},
      {200, 255, 128, 255, 112, 200},
      {10, 0, 0, 0, 142, 0},
  };
  for (const Case& c : cases) {
    // A 2x2 frame has one chroma sample, so setting it and all four luma values fixes every output
    // pixel.
    Frame f = MakeFrame(2, 2, 9);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) f.luma.Set<uint8_t>(x, y, 0, c.y);
    f.chroma.Set<uint8_t>(0, 0, 0, c.v);
    f.chroma.Set<uint8_t>(0, 0, 1, c.u);
    ASSERT_RAX_OK(YUV2RGB(&f.rgb.img, &f.luma.img, &f.chroma.img));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(f.rgb.At<uint8_t>(x, y, 0), c.r);
        EXPECT_EQ(f.rgb.At<uint8_t>(x, y, 1), c.g);
        EXPECT_EQ(f.rgb.At<uint8_t>(x, y, 2), c.b);
      }
  }
}

// The vector row and its scalar twin agree bit for bit at every block count
// around the group edges, extreme chroma included.
TEST(YUV2RGB, VectorRowMatchesScalarTwin) {
#if ZV_PIXEL_HAVE_SSE2
  using namespace rax::pixel::detail;
  // The tables are filled once and shared by both kernels, so any difference comes from the row
  // code itself.
  YuvTables t;
  InitYuvTables(&t);
  uint32_t state = 12345;
  // Linear congruential generator; the byte starting at bit 16 of the new state is the next value.
  auto next = [&] { return static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16); };
  // Block counts 0 to 140 cross many multiples of 8, the group size the vector kernel handles.
  for (int cw = 0; cw <= 140; ++cw) {
    // Each block takes one chroma pair and two luma bytes from each of the two rows.
    std::vector<uint8_t> c(2 * cw), y0(2 * cw), y1(2 * cw);
    for (auto& v : c) v = next();
    for (auto& v : y0) v = next();
    for (auto& v : y1) v = next();
    if (cw > 0) c[0] = 0, c[1] = 255, y0[0] = 255, y1[0] = 0;
    // Outputs hold 6 bytes per block (two pixels of three channels) plus one extra byte. All are
    // preset to 0x33, so a write past the expected end shows up as a mismatch.
    std::vector<uint8_t> a0(6 * cw + 1, 0x33), a1(a0), b0(a0), b1(a0);
    // The vector kernel returns how many blocks it converted, in whole groups of 8 only: for cw =
    // 13 it returns 8.
    const int64_t k = YuvBlockRowSse2(t, a0.data(), a1.data(), y0.data(), y1.data(), c.data(), cw);
    EXPECT_EQ(k, cw / 8 * 8);
    // The scalar kernel converts only blocks 0 up to k. Comparing whole buffers therefore also
    // shows that the vector code left everything after 6*k bytes at 0x33.
    YuvBlockRowScalar(t, b0.data(), b1.data(), y0.data(), y1.data(), c.data(), 0, k);
    EXPECT_EQ(a0, b0) << "blocks " << cw;
    EXPECT_EQ(a1, b1) << "blocks " << cw;
  }
#else
  GTEST_SKIP() << "scalar-only build";
#endif
}

TEST(YUV2RGB, Refusals) {
  struct Case {
    const char* name;
    RaxErr want;
    void (*edit)(RaxImg* rgb, RaxImg* luma, RaxImg* chroma);
  };
  // Each edit breaks one condition on an otherwise valid 8x4 frame.
  const Case cases[] = {
      {"rgb of 1 channel", BAD_ARGS, [](RaxImg* d, RaxImg*, RaxImg*) { d->channels = 1; }},
      {"luma of 2 channels", BAD_ARGS, [](RaxImg*, RaxImg* l, RaxImg*) { l->channels = 2; }},
      {"chroma of 1 channel", BAD_ARGS, [](RaxImg*, RaxImg*, RaxImg* c) { c->channels = 1; }},
      {"signed luma", BAD_ARGS, [](RaxImg*, RaxImg* l, RaxImg*) { l->valueKind = 1; }},
      {"rgb too narrow", BAD_ARGS, [](RaxImg* d, RaxImg*, RaxImg*) { d->width -= 1; }},
      {"luma too short", BAD_ARGS, [](RaxImg*, RaxImg* l, RaxImg*) { l->height -= 1; }},
      {"invalid rgb stride", BAD_ARGS, [](RaxImg* d, RaxImg*, RaxImg*) { d->stride = 1; }},
      {"chroma without buffer", BAD_ARGS, [](RaxImg*, RaxImg*, RaxImg* c) { c->pScan0 = nullptr; }},
      {"empty frame", INTERNAL_ERROR,
       [](RaxImg* d, RaxImg* l, RaxImg* c) {
         d->width = l->width = c->width = 0, d->height = l->height = c->height = 0;
       }},
      {"empty rows", INTERNAL_ERROR,
       [](RaxImg* d, RaxImg* l, RaxImg* c) { d->height = l->height = c->height = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = MakeFrame(8, 4, 3);
    const TestImage before = TestImage::CopyOf(f.rgb.img);
    RaxImg d = f.rgb.img, l = f.luma.img, ch = f.chroma.img;
    c.edit(&d, &l, &ch);
    EXPECT_THAT(YUV2RGB(&d, &l, &ch), IsStatus(c.want));
    // Refused calls must leave the RGB buffer as it was, compared through the unedited TestImage.
    EXPECT_TRUE(SamePixels(f.rgb, before));
  }
  Frame f = MakeFrame(4, 2, 1);
  TestImage rgba = TestImage::Random(TYP_UINT8, 4, 2, 4, 0, 1);
  // A 4-channel destination of the right size is refused, as are null descriptors in each
  // position.
  EXPECT_THAT(YUV2RGB(&rgba.img, &f.luma.img, &f.chroma.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(YUV2RGB(nullptr, &f.luma.img, &f.chroma.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(YUV2RGB(&f.rgb.img, nullptr, &f.chroma.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(YUV2RGB(&f.rgb.img, &f.luma.img, nullptr), IsStatus(BAD_ARGS));
}

}  // namespace
