/*
 * Checks FlipRaxImage and RotateRaxImageBy90 against a per-element reference over 1-bit to 8-byte
 * elements, several channel counts and sizes, and plain and Flipped layouts of source and
 * destination. Remap builds each reference from a coordinate formula: ReferenceFlip for the three
 * flip modes and ReferenceTurn for quarter turns, with the half turn reusing the two-axis flip.
 * Further tests cover composing turns, the destination prototype from
 * CloneTurnedRaxImagePrototype, source and destination in shared memory, refused arguments, bit
 * order inside 1-bit pixels, and agreement of the vector and scalar row-reversal kernels.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "image/core/detail/transpose_kernels.h"
#include "image/core/layout.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// Reference flips and turns, one element at a time, from the coordinate
// formulas: destination (x, y) takes the source pixel `from(x, y)`.
template <class From>
TestImage Remap(const RaxImg& src, int w, int h, From from) {
  // A fresh w x h image of the source's type and channel count; elements are copied raw, so the
  // reference does no arithmetic on values.
  TestImage out = TestImage::Filled(GetRaxImageType(&src), w, h, src.channels, 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sx = 0, sy = 0;
      // The lambda maps destination coordinates to the source pixel to read.
      from(x, y, &sx, &sy);
      for (int c = 0; c < src.channels; ++c)
        out.SetRaw(x, y, c, TestImage::RawElement(src, sx, sy, c));
    }
  return out;
}

// Mode 0 keeps x and mirrors y, mode 1 mirrors x only, and any other mode mirrors both; in a
// 3-wide row mode 1 sends x = 0 to source x = 2.
TestImage ReferenceFlip(const RaxImg& s, int mode) {
  const int W = s.width, H = s.height;
  return Remap(s, W, H, [&](int x, int y, int* sx, int* sy) {
    *sx = mode == 0 ? x : W - 1 - x;
    *sy = mode == 1 ? y : H - 1 - y;
  });
}

// Odd turns swap width and height; k = 1 reads source (y, H-1-x), turning the 3x2 rows 1 2 3 / 4 5
// 6 into 4 1 / 5 2 / 6 3; k = 3 reads (W-1-y, x), giving 3 6 / 2 5 / 1 4; k = 0 copies.
TestImage ReferenceTurn(const RaxImg& s, int k) {
  const int W = s.width, H = s.height;
  switch (k) {
    case 1:
      return Remap(s, H, W, [&](int x, int y, int* sx, int* sy) { *sx = y, *sy = H - 1 - x; });
    case 2: return ReferenceFlip(s, 2);
    case 3:
      return Remap(s, H, W, [&](int x, int y, int* sx, int* sy) { *sx = W - 1 - y, *sy = x; });
    default: return TestImage::CopyOf(s);
  }
}

struct TypeCase {
  const char* name;
  int type, channels;
};
// The 1-bit entries with 1, 3, 8 and 16 channels give pixels shorter than a byte, exactly one byte
// and two bytes.
const TypeCase kTypes[] = {
    {"u1", TYP_UINT1, 1},     {"u1x3", TYP_UINT1, 3},   {"u1x8", TYP_UINT1, 8},
    {"u1x16", TYP_UINT1, 16}, {"u8", TYP_UINT8, 1},     {"u8x3", TYP_UINT8, 3},
    {"s16", TYP_INT16, 1},    {"u16x3", TYP_UINT16, 3}, {"f32", TYP_REAL32, 1},
    {"s32x4", TYP_INT32, 4},  {"f64", TYP_REAL64, 1},   {"u64x3", TYP_UINT64, 3},
};
// Sizes run from a single pixel to 70-wide rows, with odd widths and heights.
const int kSizes[][2] = {{1, 1}, {5, 3}, {13, 17}, {40, 33}, {70, 9}};

// Bit 0 of variant picks the Flipped layout; callers pass variant for the source and variant >> 1
// for the destination, so all four pairings occur.
TestImage Layout(TestImage img, int variant) { return variant & 1 ? img.Flipped() : img; }

TEST(FlipRaxImage, MatchesReferenceForEveryMode) {
  for (const TypeCase& t : kTypes)
    for (const auto& s : kSizes)
      for (int mode = 0; mode < 3; ++mode)
        for (int variant = 0; variant < 4; ++variant) {
          SCOPED_TRACE(std::string(t.name) + " " + std::to_string(s[0]) + "x" +
                       std::to_string(s[1]) + " mode " + std::to_string(mode) + " variant " +
                       std::to_string(variant));
          TestImage src = Layout(TestImage::Random(t.type, s[0], s[1], t.channels, 3, 2), variant);
          TestImage dst =
              Layout(TestImage::Random(t.type, s[0], s[1], t.channels, 5, 3), variant >> 1);
          ASSERT_RAX_OK(FlipRaxImage(&dst.img, &src.img, mode));
          EXPECT_TRUE(SamePixels(dst, ReferenceFlip(src.img, mode)));
          EXPECT_TRUE(dst.PaddingUntouched());
        }
}

TEST(RotateRaxImageBy90, MatchesReferenceForEveryCount) {
  for (const TypeCase& t : kTypes)
    for (const auto& s : kSizes)
      for (int n : {0, 1, 2, 3, 4, -1, -2, -3, -4, -5, 7, -6}) {
        // Brings any count into 0..3, even negative ones, where % keeps the sign: -5 % 4 is -1,
        // which becomes 3; 7 gives 3 and -6 gives 2.
        const int k = ((n % 4) + 4) % 4;
        SCOPED_TRACE(std::string(t.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]) +
                     " count " + std::to_string(n));
        // n & 1 and (n >> 1) & 1 pick the source and destination layouts from the count's low
        // bits; the listed counts hit all four pairings.
        TestImage src = Layout(TestImage::Random(t.type, s[0], s[1], t.channels, 3, 4), n & 1);
        // For 1 or 3 turns the destination is s[1] wide and s[0] high.
        const bool across = k % 2 == 1;
        TestImage dst = Layout(
            TestImage::Random(t.type, across ? s[1] : s[0], across ? s[0] : s[1], t.channels, 1, 5),
            (n >> 1) & 1);
        ASSERT_RAX_OK(RotateRaxImageBy90(&dst.img, &src.img, n));
        EXPECT_TRUE(SamePixels(dst, ReferenceTurn(src.img, k)));
        EXPECT_TRUE(dst.PaddingUntouched());
      }
}

// Four turns are the identity; two turns are a flip about both axes.
TEST(RotateRaxImageBy90, TurnsCompose) {
  for (const TypeCase& t : kTypes) {
    SCOPED_TRACE(t.name);
    TestImage src = TestImage::Random(t.type, 23, 14, t.channels, 3, 8);
    // a has the swapped shape that one turn needs and b the source's shape for two turns.
    TestImage a = TestImage::Random(t.type, 14, 23, t.channels, 1), b = TestImage::Like(src, 2);
    ASSERT_RAX_OK(RotateRaxImageBy90(&a.img, &src.img, 1));
    ASSERT_RAX_OK(RotateRaxImageBy90(&b.img, &a.img, 1));
    TestImage half = TestImage::Like(src, 4), both = TestImage::Like(src, 0),
              upDown = TestImage::Like(src, 7);
    // A half turn done at once must equal two quarter turns.
    ASSERT_RAX_OK(RotateRaxImageBy90(&half.img, &src.img, 2));
    EXPECT_TRUE(SamePixels(b, half));
    // Flipping upside down and then left to right must also equal the half turn.
    ASSERT_RAX_OK(FlipRaxImage(&upDown.img, &src.img, 0));
    ASSERT_RAX_OK(FlipRaxImage(&both.img, &upDown.img, 1));
    EXPECT_TRUE(SamePixels(both, half));
    // a now holds three turns of src and back four, which must be src itself.
    ASSERT_RAX_OK(RotateRaxImageBy90(&a.img, &b.img, 1));
    TestImage back = TestImage::Like(src, 1);
    ASSERT_RAX_OK(RotateRaxImageBy90(&back.img, &a.img, 1));
    EXPECT_TRUE(SamePixels(back, src));
  }
}

// The prototype made for a count is the destination the turn of that count
// accepts: turning into it succeeds and gives the reference picture. Counts
// outside 0..3, negative ones included, follow the turn's modulo.
TEST(CloneTurnedRaxImagePrototype, DescribesTheDestinationOfTheTurn) {
  const TypeCase kPictures[] = {{"u8x3", TYP_UINT8, 3}, {"s16", TYP_INT16, 1}};
  for (const TypeCase& t : kPictures)
    for (const auto& s : {std::pair<int, int>{5, 3}, {1, 4}, {6, 6}})
      for (int n : {0, 1, 2, 3, 4, 5, -1, -2, -3}) {
        SCOPED_TRACE(std::string(t.name) + " " + std::to_string(s.first) + "x" +
                     std::to_string(s.second) + " count " + std::to_string(n));
        const TestImage src = TestImage::Random(t.type, s.first, s.second, t.channels, 2);
        RaxImg dst{};
        RaxImgGuard guard(&dst);
        // The prototype made for n has the source's type and channels and a 16-byte aligned
        // buffer, and turning by the same n into it must succeed.
        ASSERT_RAX_OK(CloneTurnedRaxImagePrototype(&dst, &src.img, n));
        EXPECT_EQ(GetRaxImageType(&dst), t.type);
        EXPECT_EQ(dst.channels, t.channels);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(dst.pScan0) % 16, 0u);
        ASSERT_RAX_OK(RotateRaxImageBy90(&dst, &src.img, n));
        EXPECT_TRUE(SamePixels(dst, ReferenceTurn(src.img, ((n % 4) + 4) % 4).img));
      }
}

TEST(CloneTurnedRaxImagePrototype, DescribesOnlyOrRefusesLikeTheClones) {
  const TestImage src = TestImage::Random(TYP_UINT8, 7, 2, 1);
  RaxImg described{};
  // With AO_EMPTY only the descriptor is filled: a 7x2 source turned once is described as 2x7 with
  // no buffer.
  EXPECT_RAX_OK(CloneTurnedRaxImagePrototype(&described, &src.img, 1, AO_EMPTY));
  EXPECT_EQ(described.pScan0, nullptr);
  EXPECT_EQ(described.width, 2);
  EXPECT_EQ(described.height, 7);
  RaxImg refused{};
  // A null source is refused for an odd and an even count alike.
  EXPECT_THAT(CloneTurnedRaxImagePrototype(&refused, nullptr, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(CloneTurnedRaxImagePrototype(&refused, nullptr, 2), IsStatus(BAD_ARGS));
}

TEST(RotateRaxImageBy90, SmallExample) {
  uint8_t in[6] = {1, 2, 3, 4, 5, 6};
  RaxImg src{};
  // Six bytes wrapped as a solid 3x2 one-channel image with rows 1 2 3 and 4 5 6.
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&src, in, 3, 2, 1, TYP_UINT8));
  // Each case gives the count, the destination shape and the expected bytes: one turn gives 4 1 5
  // 2 6 3, 3 and -1 agree, 2 reverses all six bytes, and 4 and -4 keep the input.
  struct Case {
    int n, w, h;
    uint8_t px[6];
  } cases[] = {
      {1, 2, 3, {4, 1, 5, 2, 6, 3}}, {3, 2, 3, {3, 6, 2, 5, 1, 4}}, {-1, 2, 3, {3, 6, 2, 5, 1, 4}},
      {2, 3, 2, {6, 5, 4, 3, 2, 1}}, {4, 3, 2, {1, 2, 3, 4, 5, 6}}, {-4, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    uint8_t out[6] = {};
    RaxImg dst{};
    ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&dst, out, c.w, c.h, 1, TYP_UINT8));
    ASSERT_RAX_OK(RotateRaxImageBy90(&dst, &src, c.n));
    EXPECT_EQ(0, memcmp(out, c.px, 6));
  }
  // Mode 0 swaps the two rows and mode 1 reverses each row.
  const uint8_t flips[2][6] = {{4, 5, 6, 1, 2, 3}, {3, 2, 1, 6, 5, 4}};
  for (int mode = 0; mode < 2; ++mode) {
    uint8_t out[6] = {};
    RaxImg dst{};
    ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&dst, out, 3, 2, 1, TYP_UINT8));
    ASSERT_RAX_OK(FlipRaxImage(&dst, &src, mode));
    EXPECT_EQ(0, memcmp(out, flips[mode], 6));
  }
}

// The same descriptor as destination and source, and views that overlap
// inside one buffer, give the pixels the source showed before the call.
TEST(FlipRaxImage, SharedMemory) {
  for (const TypeCase& t : kTypes)
    for (int h : {6, 7}) {
      SCOPED_TRACE(std::string(t.name) + " height " + std::to_string(h));
      for (int mode = 0; mode < 3; ++mode) {
        TestImage img = TestImage::Random(t.type, 19, h, t.channels, 3, 11);
        // The reference is taken before the in-place flip overwrites the source.
        const TestImage expected = ReferenceFlip(img.img, mode);
        ASSERT_RAX_OK(FlipRaxImage(&img.img, &img.img, mode));
        EXPECT_TRUE(SamePixels(img, expected)) << "mode " << mode;
        EXPECT_TRUE(img.PaddingUntouched());

        // Destination one row above the source (rows first to last safe),
        // and one row below (needs a copy).
        for (int shift : {1, -1}) {
          TestImage big = TestImage::Random(t.type, 19, h + 1, t.channels, 1, 12);
          // Two h-row views one row apart in one buffer of h + 1 rows: shift 1 puts the source at
          // row 1 and the destination at row 0, shift -1 the other way round.
          TestImage src = big.View(0, shift > 0 ? 1 : 0, 19, h);
          TestImage dst = big.View(0, shift > 0 ? 0 : 1, 19, h);
          // The expected picture comes from a copy, because the call writes over rows the source
          // view still shows.
          const TestImage want = ReferenceFlip(TestImage::CopyOf(src.img).img, mode);
          ASSERT_RAX_OK(FlipRaxImage(&dst.img, &src.img, mode));
          EXPECT_TRUE(SamePixels(dst, want)) << "mode " << mode << " shift " << shift;
        }
      }
      // Only a square can be turned in place, since 1 or 3 turns swap width and height.
      TestImage square = TestImage::Random(t.type, h, h, t.channels, 2, 13);
      for (int n : {1, 3}) {
        const TestImage want = ReferenceTurn(square.img, n);
        ASSERT_RAX_OK(RotateRaxImageBy90(&square.img, &square.img, n));
        EXPECT_TRUE(SamePixels(square, want)) << "turn " << n;
      }
    }
}

TEST(FlipRaxImage, RefusesWhatItCannotServe) {
  TestImage img = TestImage::Random(TYP_UINT8, 5, 3, 1, 0);
  TestImage other = TestImage::Random(TYP_UINT8, 5, 4, 1, 0);
  TestImage across = TestImage::Random(TYP_UINT8, 3, 5, 1, 0);
  TestImage dst = TestImage::Like(img);
  RaxImg empty{}, emptyDst{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&empty, 0, 3, 1, TYP_UINT8, 0, AO_EMPTY));
  ASSERT_RAX_OK(NewRaxImagePrototype(&emptyDst, 3, 0, 1, TYP_UINT8, 0, AO_EMPTY));
  RaxImg spaced = img.img, spacedDst = dst.img;
  spaced.memorySpace = spacedDst.memorySpace = 1;

  EXPECT_THAT(FlipRaxImage(nullptr, &img.img, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(FlipRaxImage(&dst.img, nullptr, 1), IsStatus(BAD_ARGS));
  // A 5x4 destination cannot hold a flip of a 5x3 source.
  EXPECT_THAT(FlipRaxImage(&other.img, &img.img, 1), IsStatus(BAD_ARGS));
  // Modes outside 0..2 give INTERNAL_ERROR for a nonempty image.
  EXPECT_THAT(FlipRaxImage(&dst.img, &img.img, 3), IsStatus(INTERNAL_ERROR));
  EXPECT_THAT(FlipRaxImage(&dst.img, &img.img, -1), IsStatus(INTERNAL_ERROR));
  EXPECT_THAT(FlipRaxImage(&empty, &empty, 3), IsStatus(NO_ERRORS));
  EXPECT_THAT(FlipRaxImage(&empty, &empty, 0), IsStatus(NO_ERRORS));
  EXPECT_THAT(FlipRaxImage(&empty, &empty, 2), IsStatus(INTERNAL_ERROR));
  // A nonzero memorySpace gives NOT_IMPLEMENTED, in place as well.
  EXPECT_THAT(FlipRaxImage(&spacedDst, &spaced, 1), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(FlipRaxImage(&spaced, &spaced, 0), IsStatus(NOT_IMPLEMENTED));

  // One turn of the 5x3 image needs a 3x5 destination, so 5x4 and 5x3 are refused; a half turn
  // needs 5x3, so 3x5 is refused.
  EXPECT_THAT(RotateRaxImageBy90(&other.img, &img.img, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(RotateRaxImageBy90(&dst.img, &img.img, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(RotateRaxImageBy90(&across.img, &img.img, 2), IsStatus(BAD_ARGS));
  EXPECT_THAT(RotateRaxImageBy90(&across.img, nullptr, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(RotateRaxImageBy90(nullptr, &img.img, 3), IsStatus(BAD_ARGS));
  for (int n : {1, 2})
    EXPECT_THAT(RotateRaxImageBy90(&emptyDst, &empty, n), IsStatus(INTERNAL_ERROR));
  EXPECT_THAT(RotateRaxImageBy90(&empty, &emptyDst, 3), IsStatus(INTERNAL_ERROR));
  // A zero-width image turned 0 times succeeds.
  EXPECT_THAT(RotateRaxImageBy90(&empty, &empty, 0), IsStatus(NO_ERRORS));
  EXPECT_THAT(RotateRaxImageBy90(&spacedDst, &spaced, 2), IsStatus(NOT_IMPLEMENTED));
}

// A one-bit image whose pixels are not whole bytes is mirrored bit by bit:
// the bits of each pixel keep their order and the bits after the row's last
// pixel keep their values.
TEST(FlipRaxImage, OneBitPixelsKeepTheirBitOrder) {
  uint8_t in[1] = {0xB3};  // pixels 1 0 1 1 0, then 0 1 1 after the row
  // The last three bits of out, 101, lie past the row and must survive, so they come from the
  // destination and not from the source.
  uint8_t out[1] = {0x05};
  RaxImg src{}, dst{};
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&src, in, 5, 1, 1, TYP_UINT1));
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&dst, out, 5, 1, 1, TYP_UINT1));
  ASSERT_RAX_OK(FlipRaxImage(&dst, &src, 1));
  EXPECT_EQ(out[0], 0x6D);  // 0 1 1 0 1, then the old 1 0 1

  uint8_t in3[2] = {0xC4, 0x80};  // 3-bit pixels 110 001 001, then 0000000
  uint8_t out3[2] = {0x00, 0x7F};
  // Three 1-bit channels make 3-bit pixels, 9 bits per row, so the row ends at the top bit of the
  // second byte.
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&src, in3, 3, 1, 3, TYP_UINT1, RO_REUSE_CONTAINER));
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&dst, out3, 3, 1, 3, TYP_UINT1, RO_REUSE_CONTAINER));
  // Pixels 110 001 001 come out as 001 001 110; 110 keeps its bit order and does not become 011.
  ASSERT_RAX_OK(FlipRaxImage(&dst, &src, 1));
  EXPECT_EQ(out3[0], 0x27);  // 001 001 11..
  EXPECT_EQ(out3[1], 0x7F);  // 0 then the old 1111111
}

// The vector row reversal (and the packed one for 3-byte pixels) and the
// plain scalar one agree at every width around the block edge.
TEST(FlipKernels, VectorReversalMatchesScalar) {
  for (int bytes : {1, 2, 3, 4, 8})
    for (int w = 0; w <= 70; ++w) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes, width " + std::to_string(w));
      // Rows start at offset 1, so neither kernel gets aligned pointers, and a and b hold 16 extra
      // bytes of 0xA5, so a write past the row by one kernel but not the other makes the whole
      // vectors differ.
      std::vector<uint8_t> src(static_cast<size_t>(w) * bytes + 1), a(src.size() + 16, 0xA5), b(a);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
      // RunReverseRow takes the pixel size in bits and ReverseRowPixelsOfSize in bytes.
      rax::detail::RunReverseRow(a.data() + 1, src.data() + 1, w, bytes * 8);
      rax::detail::ReverseRowPixelsOfSize(b.data() + 1, src.data() + 1, w, bytes);
      EXPECT_EQ(a, b);
    }
}

}  // namespace
