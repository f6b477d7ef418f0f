/*
 * Checks LabelImageComponents, which gives each 4-connected region of zero pixels in a one-channel
 * 8-bit image a 32-bit label counting up from 1, numbered by the raster order of the region's
 * first pixel, writes 0 for every other pixel and reports how many regions it found. Hand-worked
 * grids pin these rules down, a relaxation labeller checks random images, and a list of calls that
 * each break one rule expects BAD_ARGS. Label wraps every call and also checks that the label
 * image's padding is left alone.
 */
#include "image/morph/morph.h"

#include <cstdint>
#include <vector>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// Row 0 sets the width, so every row needs at least that many entries; each value is cast to a
// byte.
TestImage FromRows(const std::vector<std::vector<int>>& rows) {
  const int H = static_cast<int>(rows.size()), W = static_cast<int>(rows[0].size());
  TestImage img = TestImage::Filled(TYP_UINT8, W, H, 1, 3, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(rows[y][x]));
  return img;
}

// The label image is wider and taller than the source by extra, so a larger output can be tested.
// Its pixels start at 0x5A, so any 0 read back was written by the call.
std::vector<std::vector<int>> Label(const TestImage& src, int* count, int extra = 0) {
  TestImage labels = TestImage::Filled(TYP_UINT32, src.width() + extra, src.height() + extra, 1, 2, 0x5A);
  EXPECT_RAX_OK(LabelImageComponents(&labels.img, &src.img, count));
  EXPECT_TRUE(labels.PaddingUntouched());
  std::vector<std::vector<int>> out(labels.height(), std::vector<int>(labels.width()));
  for (int y = 0; y < labels.height(); ++y)
    for (int x = 0; x < labels.width(); ++x) out[y][x] = static_cast<int>(labels.At<uint32_t>(x, y));
  return out;
}

using Grid = std::vector<std::vector<int>>;

TEST(LabelImageComponents, WorkedShapes) {
  int count = -1;
  // With no zero pixel there is no region: every label is 0 and the count is 0.
  EXPECT_EQ(Label(FromRows({{1, 2}, {3, 4}}), &count), Grid({{0, 0}, {0, 0}}));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Label(FromRows({{0, 0}, {0, 0}}), &count), Grid({{1, 1}, {1, 1}}));
  EXPECT_EQ(count, 1);
  // Corners do not connect.
  EXPECT_EQ(Label(FromRows({{0, 255}, {255, 0}}), &count), Grid({{1, 0}, {0, 2}}));
  EXPECT_EQ(count, 2);
  // The two columns of zeros join through the bottom row, so the U shape is one region.
  EXPECT_EQ(Label(FromRows({{0, 9, 0}, {0, 9, 0}, {0, 0, 0}}), &count),
            Grid({{1, 0, 1}, {1, 0, 1}, {1, 1, 1}}));
  EXPECT_EQ(count, 1);
  // Numbered by the raster order of their first pixel.
  EXPECT_EQ(Label(FromRows({{9, 9, 9, 9, 9, 0}, {0, 9, 9, 9, 9, 0}}), &count),
            Grid({{0, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 1}}));
  // A larger label image: the rest stays 0.
  EXPECT_EQ(Label(FromRows({{0}}), &count, 1), Grid({{1, 0}, {0, 0}}));
}

// Naive labelling: repeated relaxation to the smallest raster index of the
// region, then dense renumbering.
Grid Naive(const TestImage& src, int* count) {
  const int W = src.width(), H = src.height();
  // Each zero pixel starts with its own raster index as its id, and -1 marks pixels that belong to
  // no region.
  std::vector<int> id(W * H, -1);
  for (int i = 0; i < W * H; ++i)
    if (src.At<uint8_t>(i % W, i / W) == 0) id[i] = i;
  // Each pass lowers an id to any smaller id beside it. When a pass changes nothing, every pixel
  // of a region holds the region's smallest index, which is the index of its first pixel in raster
  // order.
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 0; i < W * H; ++i) {
      if (id[i] < 0) continue;
      const int x = i % W, y = i / W;
      const int n[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& p : n)
        if (p[0] >= 0 && p[0] < W && p[1] >= 0 && p[1] < H && id[p[1] * W + p[0]] >= 0 &&
            id[p[1] * W + p[0]] < id[i])
          id[i] = id[p[1] * W + p[0]], changed = true;
    }
  }
  // dense maps a region's smallest index to its label. Visiting the pixels in raster order hands
  // out 1, 2, ... in the order that the numbering rule needs.
  std::vector<int> dense(W * H, 0);
  *count = 0;
  Grid out(H, std::vector<int>(W, 0));
  for (int i = 0; i < W * H; ++i)
    if (id[i] >= 0) {
      if (!dense[id[i]]) dense[id[i]] = ++*count;
      out[i / W][i % W] = dense[id[i]];
    }
  return out;
}

// Bytes below 110 become 0 and the rest become 200, which gives zero regions of random shape. Both
// labellers get the flipped image.
TEST(LabelImageComponents, MatchesNaiveLabelling) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    TestImage noise = TestImage::Random(TYP_UINT8, 31, 17, 1, 4, seed);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 31; ++x) noise.Set<uint8_t>(x, y, 0, noise.At<uint8_t>(x, y) < 110 ? 0 : 200);
    int count = 0, want = 0;
    EXPECT_EQ(Label(noise.Flipped(), &count), Naive(noise.Flipped(), &want));
    EXPECT_EQ(count, want);
  }
}

// Each call breaks one rule: an INT8 source, two channels, an INT32 label image, no count pointer,
// a label image one column narrower than the source, and no source.
TEST(LabelImageComponents, Errors) {
  TestImage src = TestImage::Random(TYP_UINT8, 4, 4, 1);
  TestImage labels = TestImage::Random(TYP_UINT32, 4, 4, 1);
  TestImage i8 = TestImage::Random(TYP_INT8, 4, 4, 1);
  TestImage two = TestImage::Random(TYP_UINT8, 4, 4, 2);
  TestImage i32 = TestImage::Random(TYP_INT32, 4, 4, 1);
  TestImage small = TestImage::Random(TYP_UINT32, 3, 4, 1);
  int count = 0;
  EXPECT_THAT(LabelImageComponents(&labels.img, &i8.img, &count), IsStatus(BAD_ARGS));
  EXPECT_THAT(LabelImageComponents(&labels.img, &two.img, &count), IsStatus(BAD_ARGS));
  EXPECT_THAT(LabelImageComponents(&i32.img, &src.img, &count), IsStatus(BAD_ARGS));
  EXPECT_THAT(LabelImageComponents(&labels.img, &src.img, nullptr), IsStatus(BAD_ARGS));
  EXPECT_THAT(LabelImageComponents(&small.img, &src.img, &count), IsStatus(BAD_ARGS));
  EXPECT_THAT(LabelImageComponents(&labels.img, nullptr, &count), IsStatus(BAD_ARGS));
}

}  // namespace
