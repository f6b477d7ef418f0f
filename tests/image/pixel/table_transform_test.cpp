/*
 * Checks TableTransformImage, which replaces each sample of a source image with an entry from a
 * one-row table: the entry at the sample's value, in the column of the sample's channel. Mapped
 * recomputes that lookup from a saved copy of the source, so the same helper checks both
 * separate-destination and in-place calls. The first test runs supported unsigned types with
 * tables at least as wide as the source's values. The second edits descriptor copies to cause each
 * refusal, then checks that neither the destination nor, in place, the source has changed.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "image/pixel/pixel.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

::testing::AssertionResult Mapped(const TestImage& dst, const TestImage& srcBefore,
                                  const TestImage& table) {
  for (int y = 0; y < dst.height(); ++y)
    for (int x = 0; x < dst.width(); ++x)
      for (int c = 0; c < dst.channels(); ++c) {
        const uint64_t v = srcBefore.Raw(x, y, c);
        // The table's x coordinate is the source value. For a source value of 7 in channel 2, the
        // expected result is table.Raw(7, 0, 2).
        const uint64_t want = table.Raw(static_cast<int>(v), 0, c);
        // Stops at the first mismatch and reports its coordinates, the source value and both
        // results.
        if (dst.Raw(x, y, c) != want)
          return ::testing::AssertionFailure()
                 << "at (" << x << "," << y << "," << c << ") value " << v << ": got "
                 << dst.Raw(x, y, c) << " want " << want;
      }
  return ::testing::AssertionSuccess();
}

TEST(TableTransformImage, EachChannelTakesItsColumn) {
  struct Case {
    // entries is the table width; for uint8 it may exceed the 256 possible values, as the 300 case
    // shows, while the uint32 entry is replaced below.
    int type, w, h, ch, entries;
  };
  const Case cases[] = {
      {TYP_UINT8, 13, 4, 1, 256},   {TYP_UINT8, 7, 3, 3, 256}, {TYP_UINT8, 5, 2, 4, 300},
      {TYP_UINT16, 9, 3, 2, 65536}, {TYP_UINT32, 6, 3, 3, 1},
  };
  // Incremented before each Random call, so the source, table and destination of every case draw
  // different pixels.
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " channels " << c.ch);
    TestImage src = TestImage::Random(c.type, c.w, c.h, c.ch, 3, ++seed);
    if (c.type == TYP_UINT32) {
      // 32-bit tables need only cover the values present; keep them small.
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          for (int k = 0; k < c.ch; ++k) src.SetRaw(x, y, k, src.Raw(x, y, k) % 1000);
      // Pinning one sample to 999 makes the lookup reach the last of the 1000 entries.
      src.SetRaw(0, 0, 0, 999);
    }
    const int entries = c.type == TYP_UINT32 ? 1000 : c.entries;
    const TestImage table = TestImage::Random(c.type, entries, 1, c.ch, 0, ++seed);
    // A flipped, randomly filled destination shows that stale contents are overwritten and that
    // the destination's own row layout is followed.
    TestImage dst = TestImage::Random(c.type, c.w, c.h, c.ch, 1, ++seed).Flipped();
    ASSERT_RAX_OK(TableTransformImage(&dst.img, &src.img, &table.img));
    EXPECT_TRUE(Mapped(dst, src, table));
    EXPECT_TRUE(dst.PaddingUntouched());

    // In place, through the descriptor of the source itself.
    const TestImage before = TestImage::CopyOf(src.img);
    ASSERT_RAX_OK(TableTransformImage(&src.img, &src.img, &table.img));
    EXPECT_TRUE(Mapped(src, before, table));
    EXPECT_TRUE(src.PaddingUntouched());
  }
}

TEST(TableTransformImage, Refusals) {
  struct Case {
    const char* name;
    RaxErr want;
    int type, tableType, tableEntries;
    // edit changes copies of the descriptors only, so one bad field is introduced while the pixel
    // buffers stay shared with the TestImages.
    void (*edit)(RaxImg* dst, RaxImg* src, RaxImg* table);
  };
  // Used where the chosen types or table width alone must cause the refusal.
  auto none = [](RaxImg*, RaxImg*, RaxImg*) {};
  const Case cases[] = {
      {"table of two rows", BAD_ARGS, TYP_UINT8, TYP_UINT8, 256,
       [](RaxImg*, RaxImg*, RaxImg* t) { t->height = 2; }},
      {"table channels differ", BAD_ARGS, TYP_UINT8, TYP_UINT8, 256,
       [](RaxImg*, RaxImg*, RaxImg* t) { t->channels = 1; }},
      {"zero width", BAD_ARGS, TYP_UINT8, TYP_UINT8, 256,
       [](RaxImg* d, RaxImg* s, RaxImg*) { d->width = s->width = 0; }},
      {"zero height", BAD_ARGS, TYP_UINT8, TYP_UINT8, 256,
       [](RaxImg* d, RaxImg* s, RaxImg*) { d->height = s->height = 0; }},
      {"sizes differ", BAD_ARGS, TYP_UINT8, TYP_UINT8, 256,
       [](RaxImg*, RaxImg* s, RaxImg*) { s->height -= 1; }},
      {"null buffer", BAD_ARGS, TYP_UINT8, TYP_UINT8, 256,
       [](RaxImg*, RaxImg*, RaxImg* t) { t->pScan0 = nullptr; }},
      {"uint16 table for uint8 images", BAD_ARGS, TYP_UINT8, TYP_UINT16, 256, none},
      {"signed source", BAD_ARGS, TYP_UINT8, TYP_UINT8, 256,
       [](RaxImg*, RaxImg* s, RaxImg*) { s->valueKind = 1; }},
      {"int8", NOT_IMPLEMENTED, TYP_INT8, TYP_INT8, 256, none},
      {"real32", NOT_IMPLEMENTED, TYP_REAL32, TYP_REAL32, 256, none},
      {"uint64", NOT_IMPLEMENTED, TYP_UINT64, TYP_UINT64, 256, none},
      // Tables that cannot cover the source's values are refused rather
      // than read past their end.
      {"uint8 table of 255", BAD_ARGS, TYP_UINT8, TYP_UINT8, 255, none},
      {"uint16 table of 65535", BAD_ARGS, TYP_UINT16, TYP_UINT16, 65535, none},
      {"uint32 value beyond the table", BAD_ARGS, TYP_UINT32, TYP_UINT32, 1000, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three images are 5x3 with 2 channels, so each case starts from an otherwise valid call.
    TestImage src = TestImage::Random(c.type, 5, 3, 2, 1, 1);
    TestImage dst = TestImage::Random(c.type, 5, 3, 2, 1, 2);
    TestImage table = TestImage::Random(c.tableType, c.tableEntries, 1, 2, 0, 3);
    // Same trimming as the passing test, so the single 1000 set below is the only value the
    // 1000-entry table cannot cover.
    if (c.type == TYP_UINT32) {
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
          for (int k = 0; k < 2; ++k) src.SetRaw(x, y, k, src.Raw(x, y, k) % 1000);
      src.SetRaw(4, 2, 1, 1000);  // one value past the last entry
    }
    const TestImage before = TestImage::CopyOf(dst.img);
    RaxImg d = dst.img, s = src.img, t = table.img;
    c.edit(&d, &s, &t);
    EXPECT_THAT(TableTransformImage(&d, &s, &t), IsStatus(c.want));
    // Whatever the error, the destination pixels must match the copy taken before the call.
    EXPECT_TRUE(SamePixels(dst, before));
    // In place: the check comes before anything is written.
    if (s.height != d.height) continue;  // in place, the sizes cannot differ
    const TestImage srcBefore = TestImage::CopyOf(src.img);
    // The edited source descriptor is passed as the destination too, so edits to the source, such
    // as the signed kind, affect both roles.
    EXPECT_THAT(TableTransformImage(&s, &s, &t), IsStatus(c.want));
    EXPECT_TRUE(SamePixels(src, srcBefore));
  }
  TestImage img = TestImage::Random(TYP_UINT8, 2, 2, 1, 0, 1);
  TestImage table = TestImage::Random(TYP_UINT8, 256, 1, 1, 0, 1);
  // Null descriptors in each position are refused, as is a null table passed to the uint8 entry
  // point called directly.
  EXPECT_THAT(TableTransformImage(nullptr, &img.img, &table.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(TableTransformImage(&img.img, nullptr, &table.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(TableTransformImage(&img.img, &img.img, nullptr), IsStatus(BAD_ARGS));
  EXPECT_THAT(TableTransformImage_UINT8(&img.img, &img.img, nullptr), IsStatus(BAD_ARGS));
}

}  // namespace
