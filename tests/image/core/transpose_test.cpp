#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/core/detail/transpose_kernels.h"
#include "image/core/layout.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// The reference: element c of destination pixel (x, y) is element c of
// source pixel (y, x), one element at a time.
TestImage ReferenceTranspose(const RaxImg& src) {
  TestImage out =
      TestImage::Filled(GetRaxImageType(&src), src.height, src.width, src.channels, 0, 0);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x)
      for (int c = 0; c < src.channels; ++c)
        out.SetRaw(y, x, c, TestImage::RawElement(src, x, y, c));
  return out;
}

using Kernel = std::function<void(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int)>;

struct KernelCase {
  const char* name;
  int type, channels;  // an image whose pixels have the kernel's size
  Kernel run;
  // Every size 1..70 in both directions for the block kernels; a sparser
  // grid (all sizes up to 12, then a sample) for the per-pixel ones.
  bool fullGrid;
};

std::vector<KernelCase> Kernels() {
  using namespace rax::detail;
  std::vector<KernelCase> k = {
      {"one-bit", TYP_UINT1, 1, TransposeBits, true},
      {"bit-copy 3", TYP_UINT1, 3,
       [](uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int w, int h) {
         TransposeBitCopy(d, ds, s, ss, w, h, 3);
       },
       false},
      {"bit-copy 13", TYP_UINT1, 13,
       [](uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int w, int h) {
         TransposeBitCopy(d, ds, s, ss, w, h, 13);
       },
       false},
      {"8 scalar", TYP_UINT8, 1, Transpose8Scalar, false},
      {"16 scalar", TYP_UINT16, 1, Transpose16Scalar, false},
      {"32 scalar", TYP_REAL32, 1, Transpose32Scalar, false},
      {"64", TYP_REAL64, 1, Transpose64, false},
      {"byte-copy 3", TYP_UINT8, 3,
       [](uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int w, int h) {
         TransposeByteCopy(d, ds, s, ss, w, h, 3);
       },
       false},
      {"byte-copy 5", TYP_INT8, 5,
       [](uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int w, int h) {
         TransposeByteCopy(d, ds, s, ss, w, h, 5);
       },
       false},
      {"byte-copy 24", TYP_REAL64, 3,
       [](uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int w, int h) {
         TransposeByteCopy(d, ds, s, ss, w, h, 24);
       },
       false},
  };
#if ZV_LAYOUT_HAVE_SSE2
  k.push_back({"8 sse2 narrow", TYP_UINT8, 1, Transpose8Sse2Narrow, true});
  k.push_back({"8 sse2 wide", TYP_UINT8, 1, Transpose8Sse2Wide, false});
  k.push_back({"16 sse2", TYP_INT16, 1, Transpose16Sse2, true});
  k.push_back({"32 sse2", TYP_UINT32, 1, Transpose32Sse2, true});
#endif
  return k;
}

// Random sources for the kernels, one per padding, large enough for every
// view the tests take; views into them start inside the rows.
struct Sources {
  std::vector<TestImage> big;
  explicit Sources(const KernelCase& k, int w, int h) {
    for (int pad = 1; pad <= 7; pad += 2)
      big.push_back(TestImage::Random(k.type, w + 10, h + 3, k.channels, pad,
                                      static_cast<uint32_t>(pad * 131 + w)));
  }
};

// Runs `kernel` on a w x h view into a larger random image and compares
// with the reference. The layout varies with `variant`: odd paddings, rows
// running upwards in either image, and views that start inside the row.
::testing::AssertionResult KernelMatches(const KernelCase& k, const Sources& sources, int w, int h,
                                         int variant) {
  // One-bit views can only start on a byte.
  const int ox = GetRaxTypeElementSize(k.type) == 0 ? 8 : 1 + variant % 3;
  const TestImage& big = sources.big[variant % 4];
  TestImage src = big.View(ox, 1 + variant % 2, w, h);
  if (variant & 1) src = src.Flipped();
  TestImage dst = TestImage::Random(k.type, h, w, k.channels, 3 + variant % 5,
                                    static_cast<uint32_t>(h * 17 + w));
  if (variant & 2) dst = dst.Flipped();
  k.run(dst.img.pScan0, dst.img.stride, src.img.pScan0, src.img.stride, w, h);
  if (!dst.PaddingUntouched())
    return ::testing::AssertionFailure() << "wrote outside the pixels, " << w << "x" << h;
  ::testing::AssertionResult same = SamePixels(dst.img, ReferenceTranspose(src.img).img);
  if (!same) same << " at source size " << w << "x" << h << ", variant " << variant;
  return same;
}

// Every kernel, the vector ones and their scalar twins alike, against the
// reference at every size around each block edge (4, 8, 16, 32 and 128).
TEST(TransposeKernels, MatchReferenceAroundBlockEdges) {
  for (const KernelCase& k : Kernels()) {
    SCOPED_TRACE(k.name);
    const Sources sources(k, 70, 70);
    int failures = 0;
    for (int w = 1; w <= 70 && failures < 3; ++w)
      for (int h = 1; h <= 70 && failures < 3; ++h) {
        if (!k.fullGrid && w > 12 && h > 12 && (w % 7 != 0 || h % 5 != 0)) continue;
        const ::testing::AssertionResult r = KernelMatches(k, sources, w, h, w + 3 * h);
        EXPECT_TRUE(r);
        if (!r) ++failures;
      }
    for (const TestImage& b : sources.big) EXPECT_TRUE(b.PaddingUntouched()) << "source changed";
  }
}

TEST(TransposeKernels, WideByteKernelAroundItsChunkEdges) {
  std::vector<KernelCase> byteKernels;
  for (const KernelCase& k : Kernels())
    if (k.type == TYP_UINT8 && k.channels == 1) byteKernels.push_back(k);
  for (const KernelCase& k : byteKernels) {
    SCOPED_TRACE(k.name);
    const Sources sources(k, 300, 33);
    for (int w : {127, 128, 129, 143, 144, 255, 256, 257, 300})
      for (int h : {1, 15, 16, 17, 33}) EXPECT_TRUE(KernelMatches(k, sources, w, h, w + h));
  }
}

struct TypeCase {
  const char* name;
  int type, channels;
};
const TypeCase kTypes[] = {
    {"u1", TYP_UINT1, 1},     {"u1x3", TYP_UINT1, 3},   {"u1x8", TYP_UINT1, 8},
    {"u1x16", TYP_UINT1, 16}, {"u1x24", TYP_UINT1, 24}, {"u8", TYP_UINT8, 1},
    {"s8x2", TYP_INT8, 2},    {"u8x3", TYP_UINT8, 3},   {"u8x4", TYP_UINT8, 4},
    {"u16", TYP_UINT16, 1},   {"s16x3", TYP_INT16, 3},  {"f16x2", TYP_REAL16, 2},
    {"u32", TYP_UINT32, 1},   {"s32x2", TYP_INT32, 2},  {"f32x3", TYP_REAL32, 3},
    {"u64", TYP_UINT64, 1},   {"s64x2", TYP_INT64, 2},  {"f64x3", TYP_REAL64, 3},
};

// The entry point picks the kernel by pixel size; every type and a range of
// channel counts, with strides of either sign on either image.
TEST(TransposeRaxImage, EveryTypeMatchesReference) {
  const int sizes[][2] = {{1, 1}, {3, 2}, {17, 9}, {33, 40}, {130, 17}, {9, 70}};
  for (const TypeCase& t : kTypes)
    for (const auto& s : sizes)
      for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(std::string(t.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]) +
                     " variant " + std::to_string(variant));
        TestImage src = TestImage::Random(t.type, s[0], s[1], t.channels, 5, variant + 1);
        TestImage dst = TestImage::Random(t.type, s[1], s[0], t.channels, 3, variant + 9);
        if (variant & 1) src = src.Flipped();
        if (variant & 2) dst = dst.Flipped();
        ASSERT_RAX_OK(TransposeRaxImage(&dst.img, &src.img));
        EXPECT_TRUE(SamePixels(dst, ReferenceTranspose(src.img)));
        EXPECT_TRUE(dst.PaddingUntouched());
      }
}

TEST(TransposeRaxImage, SmallExample) {
  uint8_t in[6] = {1, 2, 3, 4, 5, 6}, out[6] = {};
  RaxImg src{}, dst{};
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&src, in, 3, 2, 1, TYP_UINT8));
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&dst, out, 2, 3, 1, TYP_UINT8));
  ASSERT_RAX_OK(TransposeRaxImage(&dst, &src));
  const uint8_t expected[6] = {1, 4, 2, 5, 3, 6};
  EXPECT_EQ(0, memcmp(out, expected, 6));
}

// A square image transposed into itself, and a destination that overlaps
// the source inside one buffer: both read a private copy first.
TEST(TransposeRaxImage, SharedMemory) {
  for (const TypeCase& t : kTypes) {
    SCOPED_TRACE(t.name);
    TestImage img = TestImage::Random(t.type, 37, 37, t.channels, 3, 5);
    const TestImage expected = ReferenceTranspose(img.img);
    ASSERT_RAX_OK(TransposeRaxImage(&img.img, &img.img));
    EXPECT_TRUE(SamePixels(img, expected));
    EXPECT_TRUE(img.PaddingUntouched());

    TestImage big = TestImage::Random(t.type, 64, 64, t.channels, 1, 6);
    TestImage src = big.View(8, 0, 40, 24);
    TestImage dst = big.View(16, 2, 24, 40);
    const TestImage before = TestImage::CopyOf(src.img);
    ASSERT_RAX_OK(TransposeRaxImage(&dst.img, &src.img));
    EXPECT_TRUE(SamePixels(dst, ReferenceTranspose(before.img)));
  }
}

TEST(TransposeRaxImage, RefusesWhatItCannotServe) {
  TestImage src = TestImage::Random(TYP_UINT8, 5, 3, 2, 0);
  TestImage good = TestImage::Random(TYP_UINT8, 3, 5, 2, 0);
  TestImage sameShape = TestImage::Random(TYP_UINT8, 5, 3, 2, 0);
  TestImage otherChannels = TestImage::Random(TYP_UINT8, 3, 5, 1, 0);
  TestImage otherType = TestImage::Random(TYP_INT8, 3, 5, 2, 0);
  RaxImg invalid = good.img;
  invalid.depth = 3;
  RaxImg otherSpace = good.img;
  otherSpace.memorySpace = 1;
  RaxImg srcSpace = src.img;
  srcSpace.memorySpace = 1;
  struct Case {
    const char* name;
    RaxImg* dst;
    const RaxImg* src;
    RaxErr rc;
  } cases[] = {
      {"null destination", nullptr, &src.img, BAD_ARGS},
      {"null source", &good.img, nullptr, BAD_ARGS},
      {"invalid destination", &invalid, &src.img, BAD_ARGS},
      {"source's own shape", &sameShape.img, &src.img, BAD_ARGS},
      {"other channels", &otherChannels.img, &src.img, BAD_ARGS},
      {"other type", &otherType.img, &src.img, BAD_ARGS},
      {"other memory space", &otherSpace, &src.img, BAD_ARGS},
      {"memory space 1", &otherSpace, &srcSpace, NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(TransposeRaxImage(c.dst, c.src), IsStatus(c.rc));
  }
  EXPECT_TRUE(SamePixels(good, TestImage::Random(TYP_UINT8, 3, 5, 2, 0)));  // untouched

  RaxImg emptySrc{}, emptyDst{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&emptySrc, 0, 4, 1, TYP_UINT8, 0, AO_EMPTY));
  ASSERT_RAX_OK(NewRaxImagePrototype(&emptyDst, 4, 0, 1, TYP_UINT8, 0, AO_EMPTY));
  EXPECT_RAX_OK(TransposeRaxImage(&emptyDst, &emptySrc));
}

}  // namespace
