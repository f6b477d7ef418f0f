/*
 * Tests the channel routines on RaxImg against element-by-element references built with TestImage.
 * SplitRaxImageChannels spreads a source's channels over a list of images, and
 * MergeRaxImageChannels gathers them back, which makes each split-then-merge pass a round trip.
 * CopyRaxImageChannels writes chosen source channels into chosen destination channels. These tests
 * cover six element types, several sizes and channel groupings, and solid, padded and flipped
 * rows. Refusal cases check the returned status and that the watched images keep their pixels. A
 * second group drives MoveRaxImagePlanesRow at each vector level and compares it with its scalar
 * level 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/core/layout.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// Reference: channel `from` of every pixel of src into channel `to` of dst.
void CopyChannel(TestImage* dst, int to, const RaxImg& src, int from) {
  // The bounds come from src, so dst must be at least as wide and tall. Each call sets only
  // channel `to` and leaves dst's other channels as they were.
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x)
      dst->SetRaw(x, y, to, TestImage::RawElement(src, x, y, from));
}

// Pairs a label for the trace messages with the element type passed to TestImage.
struct TypeCase {
  const char* name;
  int type;
};
// The types run from one-bit through 16-bit integer and float, 32-bit float, to 64-bit integer, so
// element sizes below, at and above one byte are all exercised.
const TypeCase kTypes[] = {{"u1", TYP_UINT1},   {"u8", TYP_UINT8},   {"s16", TYP_INT16},
                           {"f16", TYP_REAL16}, {"f32", TYP_REAL32}, {"u64", TYP_UINT64}};

// Channel groupings of the list side: {list entry channel counts}.
const std::vector<std::vector<int>> kGroupings = {{1, 1, 1}, {1, 3}, {3, 1},
                                                  {2, 2},    {4},    {1, 2, 1, 3}};

// Gives the channel count the source must have for a grouping, e.g. {1, 2, 1, 3} sums to 7.
int Sum(const std::vector<int>& v) {
  int s = 0;
  for (int x : v) s += x;
  return s;
}

// Padded and flipped rows, and solid rows (no gap between rows, which may
// be moved as one long row).
TEST(SplitMergeChannels, MatchReferenceAndRoundTrip) {
  // The sizes range from a single pixel to rows 33 elements wide, and include one image taller
  // than it is wide.
  const int sizes[][2] = {{1, 1}, {7, 5}, {33, 18}, {20, 40}};
  for (bool solid : {false, true})
    for (const TypeCase& t : kTypes)
      for (const auto& s : sizes)
        for (const auto& groups : kGroupings) {
          // The label gives only the number of entries, so {1, 3}, {3, 1} and {2, 2} all print
          // "groups of 2".
          SCOPED_TRACE(std::string(solid ? "solid " : "padded ") + t.name + " " +
                       std::to_string(s[0]) + "x" + std::to_string(s[1]) + " groups of " +
                       std::to_string(groups.size()));
          const int total = Sum(groups);
          // The fifth argument is 0 for the solid layout and 3 for the padded one, so padded
          // sources carry bytes past each row's pixels.
          TestImage src = TestImage::Random(t.type, s[0], s[1], total, solid ? 0 : 3, 21);
          std::vector<TestImage> parts;
          std::vector<RaxImg*> list;
          for (size_t i = 0; i < groups.size(); ++i) {
            // In the padded layout the entries get padding 1, 3, 5, 7 for entries 0 to 3, so no
            // two entries share a row layout.
            TestImage p = TestImage::Random(t.type, s[0], s[1], groups[i],
                                            solid ? 0 : 1 + 2 * static_cast<int>(i), 22);
            // In the padded layout the odd entries are flipped, e.g. entries 1 and 3 of {1, 2, 1,
            // 3}.
            parts.push_back(i % 2 && !solid ? p.Flipped() : p);
          }
          // The pointers are taken only after every push_back, because a push_back can reallocate
          // parts and leave earlier pointers dangling.
          for (TestImage& p : parts) list.push_back(&p.img);
          ASSERT_RAX_OK(
              SplitRaxImageChannels(list.data(), &src.img, static_cast<int>(list.size())));
          // Holds the source channel where entry i's group begins. For {1, 3}, entry 0 gets
          // channel 0 and entry 1 gets channels 1 to 3.
          int first = 0;
          for (size_t i = 0; i < groups.size(); ++i) {
            // The expected entry starts filled and then receives each of its channels from the
            // source in order.
            TestImage want = TestImage::Filled(t.type, s[0], s[1], groups[i], 0, 0);
            for (int c = 0; c < groups[i]; ++c) CopyChannel(&want, c, src.img, first + c);
            EXPECT_TRUE(SamePixels(parts[i], want)) << "entry " << i;
            // The split may write only pixels, never the bytes after them in a row.
            EXPECT_TRUE(parts[i].PaddingUntouched()) << "entry " << i;
            first += groups[i];
          }

          // The merge target starts with unrelated random content and padding 5, so a channel that
          // the merge skips would show as a mismatch.
          TestImage merged = TestImage::Random(t.type, s[0], s[1], total, solid ? 0 : 5, 23);
          if (!solid) merged = merged.Flipped();
          // The images that were just split into now serve as const sources, so a correct merge
          // must rebuild src exactly.
          std::vector<const RaxImg*> sources(list.begin(), list.end());
          ASSERT_RAX_OK(MergeRaxImageChannels(&merged.img, sources.data(),
                                              static_cast<int>(sources.size())));
          EXPECT_TRUE(SamePixels(merged, src));
          EXPECT_TRUE(merged.PaddingUntouched());
        }
}

TEST(SplitMergeChannels, RefuseMismatchesWithoutWriting) {
  TestImage src = TestImage::Random(TYP_UINT8, 6, 4, 3, 0, 1);
  TestImage a = TestImage::Random(TYP_UINT8, 6, 4, 1, 0, 2);
  TestImage b = TestImage::Random(TYP_UINT8, 6, 4, 2, 0, 3);
  TestImage c = TestImage::Random(TYP_UINT8, 6, 4, 1, 0, 4);
  TestImage wide = TestImage::Random(TYP_UINT8, 7, 4, 1, 0, 5);
  TestImage deep = TestImage::Random(TYP_UINT16, 6, 4, 1, 0, 6);
  TestImage sign = TestImage::Random(TYP_INT8, 6, 4, 1, 0, 7);
  // After each refusal, a and src are compared with these snapshots to show that nothing was
  // written.
  const TestImage aBefore = TestImage::CopyOf(a.img), srcBefore = TestImage::CopyOf(src.img);
  // The count may differ from the list length, which lets "count 0" and "count -1" pass a
  // two-entry list.
  struct Case {
    const char* name;
    std::vector<RaxImg*> list;
    int count;
  } cases[] = {
      {"one channel too many", {&a.img, &b.img, &c.img}, 3},
      {"one channel too few", {&a.img, &c.img}, 2},
      {"other width", {&a.img, &c.img, &wide.img}, 3},
      {"other depth", {&a.img, &c.img, &deep.img}, 3},
      {"other value kind", {&a.img, &c.img, &sign.img}, 3},
      {"null entry", {&a.img, nullptr, &b.img}, 3},
      {"count 0", {&a.img, &b.img}, 0},
      {"count -1", {&a.img, &b.img}, -1},
  };
  // Each case is tried in both directions against the 3-channel src. In "one channel too many", a,
  // b and c carry 1 + 2 + 1 = 4 channels.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_THAT(SplitRaxImageChannels(k.list.data(), &src.img, k.count), IsStatus(BAD_ARGS));
    // Merge takes const pointers. A null entry stays null here.
    std::vector<const RaxImg*> sources(k.list.begin(), k.list.end());
    EXPECT_THAT(MergeRaxImageChannels(&src.img, sources.data(), k.count), IsStatus(BAD_ARGS));
    EXPECT_TRUE(SamePixels(a, aBefore));
    EXPECT_TRUE(SamePixels(src, srcBefore));
  }
  // A one-entry list holding only null, so the next-but-one call passes a valid list pointer
  // together with a null source.
  RaxImg* none = nullptr;
  EXPECT_THAT(SplitRaxImageChannels(nullptr, &src.img, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(SplitRaxImageChannels(&none, nullptr, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(MergeRaxImageChannels(nullptr, nullptr, 1), IsStatus(BAD_ARGS));
}

// For a 0x3 and a 4x0 image, split and merge are both expected to report INTERNAL_ERROR rather
// than succeed.
TEST(SplitMergeChannels, EmptyImagesAndOtherMemorySpaces) {
  for (const auto& wh : {std::pair<int, int>{0, 3}, {4, 0}}) {
    RaxImg src{}, d0{}, d1{};
    ASSERT_RAX_OK(NewRaxImagePrototype(&src, wh.first, wh.second, 2, TYP_UINT8, 0, AO_EMPTY));
    ASSERT_RAX_OK(NewRaxImagePrototype(&d0, wh.first, wh.second, 1, TYP_UINT8, 0, AO_EMPTY));
    ASSERT_RAX_OK(NewRaxImagePrototype(&d1, wh.first, wh.second, 1, TYP_UINT8, 0, AO_EMPTY));
    RaxImg* list[2] = {&d0, &d1};
    const RaxImg* sources[2] = {&d0, &d1};
    EXPECT_THAT(SplitRaxImageChannels(list, &src, 2), IsStatus(INTERNAL_ERROR));
    EXPECT_THAT(MergeRaxImageChannels(&src, sources, 2), IsStatus(INTERNAL_ERROR));
  }
  TestImage src = TestImage::Random(TYP_UINT8, 6, 4, 2, 0, 1);
  TestImage a = TestImage::Random(TYP_UINT8, 6, 4, 1, 0, 2), b = TestImage::Like(a);
  // These are copies of the image records, so setting memorySpace to 1 leaves src, a and b as they
  // were.
  RaxImg s = src.img, da = a.img, db = b.img;
  s.memorySpace = da.memorySpace = db.memorySpace = 1;
  RaxImg* list[2] = {&da, &db};
  const RaxImg* sources[2] = {&da, &db};
  EXPECT_THAT(SplitRaxImageChannels(list, &s, 2), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(MergeRaxImageChannels(&s, sources, 2), IsStatus(NOT_IMPLEMENTED));
  const int32_t idx[1] = {0};
  // The channel copy refuses memorySpace 1 with NOT_IMPLEMENTED when one channel is asked for, but
  // a count of 0 succeeds on the same records.
  EXPECT_THAT(CopyRaxImageChannels(&s, &s, idx, idx, 1), IsStatus(NOT_IMPLEMENTED));
  EXPECT_RAX_OK(CopyRaxImageChannels(&s, &s, idx, idx, 0));
}

// Entry i of `to` receives source channel `from[i]`. The two images may have different channel
// counts.
struct CopyCase {
  const char* name;
  int dstChannels, srcChannels;
  std::vector<int32_t> to, from;
};
// In "channel named twice", to {0, 0, 2} and from {0, 1, 1} leave dst channels 0 and 2 holding
// source channel 1, while channel 1 keeps its value.
const CopyCase kCopies[] = {
    {"grey to three equal channels", 3, 1, {0, 1, 2}, {0, 0, 0}},
    {"first three reversed, fourth ignored", 3, 4, {2, 1, 0}, {0, 1, 2}},
    {"one channel, others kept", 3, 3, {1}, {2}},
    {"channel named twice: last wins", 3, 2, {0, 0, 2}, {0, 1, 1}},
    {"four from three, fourth kept", 4, 3, {0, 1, 2}, {0, 1, 2}},
    {"every channel written", 2, 5, {1, 0}, {4, 3}},
};

TEST(CopyRaxImageChannels, MatchesReference) {
  for (const TypeCase& t : kTypes)
    for (const CopyCase& k : kCopies) {
      SCOPED_TRACE(std::string(t.name) + ": " + k.name);
      // The source is flipped and has padding 3; the destination has padding 1. The rows therefore
      // differ in direction and in stride.
      TestImage src = TestImage::Random(t.type, 29, 11, k.srcChannels, 3, 31).Flipped();
      TestImage dst = TestImage::Random(t.type, 29, 11, k.dstChannels, 1, 32);
      TestImage want = TestImage::CopyOf(dst.img);
      // The reference applies the pairs in list order, so a channel named twice ends up with the
      // later source.
      for (size_t i = 0; i < k.to.size(); ++i) CopyChannel(&want, k.to[i], src.img, k.from[i]);
      ASSERT_RAX_OK(CopyRaxImageChannels(&dst.img, &src.img, k.to.data(), k.from.data(),
                                         static_cast<int>(k.to.size())));
      EXPECT_TRUE(SamePixels(dst, want));
      EXPECT_TRUE(dst.PaddingUntouched());
    }
}

// Source and destination the same image: channels 0 and 2 exchanged, since
// the source is read whole before anything is written.
TEST(CopyRaxImageChannels, InPlaceExchange) {
  for (const TypeCase& t : kTypes) {
    SCOPED_TRACE(t.name);
    TestImage img = TestImage::Random(t.type, 17, 9, 3, 2, 41);
    TestImage want = TestImage::CopyOf(img.img);
    // Both reference copies read the untouched img. Had the second one read from want, channel 2
    // would have received its own value back.
    CopyChannel(&want, 0, img.img, 2);
    CopyChannel(&want, 2, img.img, 0);
    // Destination channel 2 gets source channel 0, and destination channel 0 gets source channel
    // 2.
    const int32_t to[2] = {2, 0}, from[2] = {0, 2};
    ASSERT_RAX_OK(CopyRaxImageChannels(&img.img, &img.img, to, from, 2));
    EXPECT_TRUE(SamePixels(img, want));
  }
}

TEST(CopyRaxImageChannels, RefusesBadArguments) {
  TestImage src = TestImage::Random(TYP_UINT8, 6, 4, 3, 0, 1);
  TestImage dst = TestImage::Random(TYP_UINT8, 6, 4, 3, 0, 2);
  TestImage taller = TestImage::Random(TYP_UINT8, 6, 5, 3, 0, 3);
  TestImage real = TestImage::Random(TYP_REAL32, 6, 4, 3, 0, 4);
  const TestImage before = TestImage::CopyOf(dst.img);
  // Index 3 is one past the last of three channels.
  const int32_t ok[1] = {1}, three[1] = {3}, negative[1] = {-1};
  RaxImg empty{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&empty, 0, 4, 3, TYP_UINT8, 0, AO_EMPTY));

  EXPECT_THAT(CopyRaxImageChannels(&dst.img, &src.img, nullptr, ok, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(CopyRaxImageChannels(&dst.img, &src.img, ok, nullptr, 1), IsStatus(BAD_ARGS));
  // A negative count is refused even on a 0x4 image, where nothing would be copied.
  EXPECT_THAT(CopyRaxImageChannels(&empty, &empty, ok, ok, -1), IsStatus(BAD_ARGS));
  EXPECT_THAT(CopyRaxImageChannels(nullptr, &src.img, ok, ok, 1), IsStatus(BAD_ARGS));
  // Only the height differs here (5 rows against 4); in the next call only the element type
  // differs.
  EXPECT_THAT(CopyRaxImageChannels(&taller.img, &src.img, ok, ok, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(CopyRaxImageChannels(&real.img, &src.img, ok, ok, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(CopyRaxImageChannels(&dst.img, &src.img, three, ok, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(CopyRaxImageChannels(&dst.img, &src.img, ok, three, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(CopyRaxImageChannels(&dst.img, &src.img, negative, ok, 1), IsStatus(BAD_ARGS));
  // None of the refused calls may touch dst.
  EXPECT_TRUE(SamePixels(dst, before));
  EXPECT_RAX_OK(CopyRaxImageChannels(&dst.img, &src.img, ok, ok, 0));
  // Unlike split and merge, the channel copy succeeds on a zero-width image with a count of 1.
  EXPECT_RAX_OK(CopyRaxImageChannels(&empty, &empty, ok, ok, 1));
  EXPECT_TRUE(SamePixels(dst, before));
}

}  // namespace

#include <vector>

#include "image/core/detail/channel_rows.h"

namespace {

// Each vector step (SSSE3 alone, then AVX2 with SSSE3 and scalar tails,
// with ordinary or streamed stores) against the one-element twin, on exactly
// sized rows so that any access past a row is caught by the address
// sanitizer. The rows start at every offset within 32 bytes, so the
// streamed step meets alignment heads of every length, 16- and 32-byte
// aligned blocks and (offset mod 16 from 8 on) planes that never align
// together.
TEST(MoveRaxImagePlanesRow, VectorStepsEqualScalarTwin) {
  struct Step {
    int level;
    bool stream;
  };
  // Level 1 and the any-vector level with ordinary stores, then the any-vector level with streamed
  // stores.
  const Step steps[] = {{1, false}, {kRaxPlanesAnyVector, false}, {kRaxPlanesAnyVector, true}};
  // The width runs from 0 to 69 in steps of 1, then takes 70, 83 and 96. Only the streamed step
  // tries all 32 offsets; the others use offset 0.
  for (const Step& step : steps)
    for (int all = 2; all <= 4; ++all)
      for (int w = 0; w <= 100; w += w < 70 ? 1 : 13)
        for (int offset = 0; offset < 32; offset += step.stream ? 1 : 32) {
          SCOPED_TRACE(::testing::Message()
                       << "level " << step.level << (step.stream ? " streamed, " : ", ") << all
                       << " channels, width " << w << ", offset " << offset);
          // inter holds exactly offset + w*all bytes. back and back2 start at 0xEE, so the bytes
          // before the offset must keep that value in both.
          std::vector<uint8_t> inter(offset + w * all), back(inter.size(), 0xEE), back2 = back;
          // The byte pattern depends on the channel count, so the three channel counts see
          // different data.
          for (size_t i = 0; i < inter.size(); ++i) inter[i] = static_cast<uint8_t>(i * 37 + all);
          std::vector<std::vector<uint8_t>> vec(all), one(all);
          uint8_t *pv[4], *po[4];
          for (int c = 0; c < all; ++c) {
            // With offset 9 and three channels, the planes start at 9, 10 and 11.
            const int start = offset + (offset % 16 >= 8 ? c : 0);
            // Each plane is exactly start + w bytes, prefilled with 0xCC. Its twin starts as an
            // identical copy, so bytes before start are compared as well.
            vec[c].assign(start + w, 0xCC);
            one[c] = vec[c];
            pv[c] = vec[c].data() + start;
            po[c] = one[c].data() + start;
          }
          uint8_t* in = inter.data() + offset;
          // With true the step splits interleaved bytes into planes; level 0 without streaming is
          // the scalar twin.
          MoveRaxImagePlanesRow(pv, in, all, w, true, step.level, step.stream);
          MoveRaxImagePlanesRow(po, in, all, w, true, 0, false);
          // Comparing whole vectors also catches a write before a plane's start.
          EXPECT_EQ(vec, one);
          // Checks the scalar twin itself: element x of plane c is interleaved byte x*all + c.
          for (int c = 0; c < all; ++c)
            for (int x = 0; x < w; ++x) ASSERT_EQ(po[c][x], in[x * all + c]);
          // With false the planes are interleaved back into back and back2.
          MoveRaxImagePlanesRow(pv, back.data() + offset, all, w, false, step.level, step.stream);
          MoveRaxImagePlanesRow(po, back2.data() + offset, all, w, false, 0, false);
          EXPECT_EQ(back, back2);
          // Interleaving the planes back must reproduce the original interleaved bytes.
          EXPECT_TRUE(std::equal(back.begin() + offset, back.end(), in));
        }
}

}  // namespace
