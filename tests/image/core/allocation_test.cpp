#include "image/core/rax_image.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;

bool Aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// Every element type: rows start on 16 bytes and the stride is the line size
// rounded up to 16; the whole block is writable (ASan checks the bounds).
TEST(AllocRaxImage, RowsAlignedForEveryType) {
  for (int typ = TYP_UINT1; typ <= TYP_REAL64; ++typ) {
    for (int w : {1, 7, 16, 33}) {
      SCOPED_TRACE(testing::Message() << "type " << typ << " width " << w);
      RaxImg img{};
      RaxImgGuard guard(&img);
      ASSERT_RAX_OK(NewRaxImagePrototype(&img, w, 3, 3, typ));
      EXPECT_EQ(GetRaxImageType(&img), typ);
      const int line = GetRaxImageLineSize(&img);
      EXPECT_EQ(img.stride, (line + 15) / 16 * 16);
      for (int y = 0; y < 3; ++y) {
        EXPECT_TRUE(Aligned16(img.pScan0 + y * img.stride));
        std::memset(img.pScan0 + y * img.stride, 0x5A, img.stride);
      }
    }
  }
}

TEST(AllocRaxImage, SizesOfKnownCases) {
  RaxImg img{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&img, 10, 3, 3, TYP_UINT8));
  EXPECT_EQ(img.stride, 32);
  EXPECT_RAX_OK(FreeRaxImage(&img));
  ASSERT_RAX_OK(NewRaxImagePrototype(&img, 10, 2, 1, TYP_UINT1));
  EXPECT_EQ(img.stride, 16);
  EXPECT_RAX_OK(FreeRaxImage(&img));
}

TEST(AllocRaxImage, NegativePresetStridePutsRowZeroLast) {
  RaxImg img{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&img, 10, 3, 3, TYP_UINT8, 0, AO_EMPTY));
  img.stride = -32;
  ASSERT_RAX_OK(AllocRaxImage(&img, 16));
  EXPECT_EQ(img.stride, -32);
  uint8_t* block = img.pScan0 - 64;
  EXPECT_TRUE(Aligned16(block));
  std::memset(block, 1, 96);  // the whole block belongs to the image
  EXPECT_EQ(_GetRaxImageLine(&img, 2), block);
  EXPECT_RAX_OK(FreeRaxImage(&img));  // ASan reports a bad free or a leak
  EXPECT_EQ(img.pScan0, nullptr);
  EXPECT_EQ(img.width, 0);
}

TEST(AllocRaxImage, RefusesBadArguments) {
  RaxImg img{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&img, 10, 3, 3, TYP_UINT8, 0, AO_EMPTY));
  EXPECT_THAT(AllocRaxImage(nullptr, 16), IsStatus(BAD_ARGS));
  EXPECT_THAT(AllocRaxImage(&img, 12), IsStatus(BAD_ARGS));
  EXPECT_THAT(AllocRaxImage(&img, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(AllocRaxImage(&img, -16), IsStatus(BAD_ARGS));
  img.stride = 40;
  EXPECT_THAT(AllocRaxImage(&img, 16), IsStatus(BAD_ARGS));  // not a multiple
  img.stride = 16;
  EXPECT_THAT(AllocRaxImage(&img, 16), IsStatus(BAD_ARGS));  // below the line size
  img.stride = 0;
  img.memorySpace = 1;
  EXPECT_THAT(AllocRaxImage(&img, 16), IsStatus(NOT_IMPLEMENTED));
  img.memorySpace = 0;
  img.depth = 3;
  EXPECT_THAT(AllocRaxImage(&img, 16), IsStatus(BAD_ARGS));
  img.depth = 1;
  img.width = -1;
  EXPECT_THAT(AllocRaxImage(&img, 16), IsStatus(BAD_ARGS));
  img.width = 1 << 30;  // the line no longer fits 32 bits
  EXPECT_THAT(AllocRaxImage(&img, 16), IsStatus(INTERNAL_ERROR));
  EXPECT_EQ(img.pScan0, nullptr);

  uint8_t byte = 0;
  img.width = 10;
  img.pScan0 = &byte;
  EXPECT_THAT(AllocRaxImage(&img, 16), IsStatus(BAD_ARGS));  // already has a buffer
}

TEST(AllocRaxImage, EmptyDescriptorGetsNoBuffer) {
  RaxImg img{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&img, 0, 5, 3, TYP_UINT8));
  EXPECT_EQ(img.pScan0, nullptr);
  EXPECT_EQ(img.stride, 0);
}

TEST(NewRaxImagePrototype, RefusesSetPointerAndBadCode) {
  uint8_t byte = 0;
  RaxImg img{};
  img.pScan0 = &byte;
  img.width = 4;
  EXPECT_THAT(NewRaxImagePrototype(&img, 10, 3, 1, TYP_UINT8), IsStatus(BAD_ARGS));
  EXPECT_EQ(img.width, 4);  // untouched
  EXPECT_EQ(img.pScan0, &byte);
  RaxImg bad{};
  EXPECT_THAT(NewRaxImagePrototype(&bad, 10, 3, 2, 12), IsStatus(BAD_ARGS));
  EXPECT_EQ(bad.width, 10);
  EXPECT_EQ(bad.channels, 2);
  EXPECT_EQ(bad.depth, 0);
  EXPECT_THAT(NewRaxImagePrototype(&bad, 10, 3, 2, -1, 0, AO_EMPTY), IsStatus(BAD_ARGS));
  EXPECT_THAT(NewRaxImagePrototype(nullptr, 1, 1, 1, TYP_UINT8), IsStatus(BAD_ARGS));
  RaxImg described{};
  EXPECT_RAX_OK(NewRaxImagePrototype(&described, 10, 3, 1, TYP_INT16, 5, 7));  // 7: no alloc
  EXPECT_EQ(described.pScan0, nullptr);
  EXPECT_EQ(described.memorySpace, 5);
  EXPECT_EQ(GetRaxImageType(&described), TYP_INT16);
}

// The buffer survives only a request for exactly its shape and type; any
// other request gets an image of what was asked.
TEST(KeepOrAllocateRaxImage, KeepsOnlyTheSameShapeAndType) {
  struct Case {
    const char* name;
    int width, height, channels, type;
  } const cases[] = {
      {"same", 6, 4, 2, TYP_UINT8},     {"width", 7, 4, 2, TYP_UINT8},
      {"height", 6, 5, 2, TYP_UINT8},   {"channels", 6, 4, 1, TYP_UINT8},
      {"type", 6, 4, 2, TYP_UINT16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaxImg img{};
    RaxImgGuard guard(&img);
    ASSERT_RAX_OK(KeepOrAllocateRaxImage(&img, 6, 4, 2, TYP_UINT8));  // from an empty descriptor
    uint8_t* const first = static_cast<uint8_t*>(img.pScan0);
    first[0] = 77;
    ASSERT_RAX_OK(KeepOrAllocateRaxImage(&img, c.width, c.height, c.channels, c.type));
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.height);
    EXPECT_EQ(img.channels, c.channels);
    EXPECT_EQ(GetRaxImageType(&img), c.type);
    if (std::string(c.name) == "same") {
      EXPECT_EQ(img.pScan0, first);
      EXPECT_EQ(static_cast<uint8_t*>(img.pScan0)[0], 77);  // stale pixels kept
    }
  }
}

// A block the image owns is kept for any shape it holds, described afresh
// from its start; a larger shape, or a buffer the image does not own (a
// view, a wrapped buffer), gets a block of its own. ASan sees a block freed
// twice, lost or written past its end.
TEST(KeepOrAllocateRaxImage, KeepsAnOwnBlockLargeEnough) {
  RaxImg img{};
  RaxImgGuard guard(&img);
  ASSERT_RAX_OK(KeepOrAllocateRaxImage(&img, 40, 30, 3, TYP_UINT8));  // 128 bytes a row
  uint8_t* const block = img.pScan0;
  ASSERT_RAX_OK(KeepOrAllocateRaxImage(&img, 25, 20, 1, TYP_REAL32));  // 112 a row, 20 rows
  EXPECT_EQ(img.pScan0, block);
  EXPECT_EQ(img.stride, 112);
  EXPECT_EQ(GetRaxImageType(&img), TYP_REAL32);
  std::memset(img.pScan0, 1, static_cast<size_t>(img.stride) * img.height);
  ASSERT_RAX_OK(KeepOrAllocateRaxImage(&img, 40, 30, 3, TYP_UINT8));  // back to the first shape
  EXPECT_EQ(img.pScan0, block);
  std::memset(img.pScan0, 2, static_cast<size_t>(img.stride) * img.height);
  ASSERT_RAX_OK(KeepOrAllocateRaxImage(&img, 41, 30, 3, TYP_UINT8));  // 123 bytes: 128 a row still
  EXPECT_EQ(img.pScan0, block);
  ASSERT_RAX_OK(KeepOrAllocateRaxImage(&img, 40, 31, 3, TYP_UINT8));  // one row more
  EXPECT_EQ(img.width, 40);
  EXPECT_EQ(img.height, 31);
  std::memset(img.pScan0, 3, static_cast<size_t>(img.stride) * img.height);

  // A view of the image is never the owner of its block.
  RaxImg view{};
  ASSERT_RAX_OK(GetRaxImageRegion(&view, &img, 0, 0, 20, 10));
  RaxImg copy = view;
  ASSERT_RAX_OK(KeepOrAllocateRaxImage(&copy, 10, 5, 3, TYP_UINT8));
  EXPECT_NE(copy.pScan0, view.pScan0);
  ASSERT_RAX_OK(FreeRaxImage(&copy));
}

// A large block released is handed to the next image that fits it, but not
// to one under half its size; small blocks go back to the system. Under
// ASan a kept block faults whole, and a reused one past its image's pixels
// (the writes below stay inside).
TEST(FreeRaxImage, KeepsLargeBlocksForTheNextImageOfTheirSize) {
  RaxImg large{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&large, 1203, 411, 1, TYP_REAL32, 0, AO_ALLOCATE));
  uint8_t* const block = large.pScan0;
  ASSERT_RAX_OK(FreeRaxImage(&large));

  RaxImg small{};
  RaxImgGuard small_guard(&small);
  ASSERT_RAX_OK(NewRaxImagePrototype(&small, 1203, 150, 1, TYP_REAL32, 0, AO_ALLOCATE));
  EXPECT_NE(small.pScan0, block);

  RaxImg again{};
  RaxImgGuard again_guard(&again);
  ASSERT_RAX_OK(NewRaxImagePrototype(&again, 1201, 409, 3, TYP_UINT8, 0, AO_ALLOCATE));
  EXPECT_EQ(again.pScan0, block);
  std::memset(again.pScan0, 7, static_cast<size_t>(again.stride) * again.height);
  // Its capacity goes with it: the first shape fits again in place.
  ASSERT_RAX_OK(KeepOrAllocateRaxImage(&again, 1203, 411, 1, TYP_REAL32));
  EXPECT_EQ(again.pScan0, block);
  std::memset(again.pScan0, 8, static_cast<size_t>(again.stride) * again.height);
}

TEST(CloneRaxImagePrototype, FamilyChangesOneField) {
  RaxImg src{};
  RaxImgGuard gs(&src);
  ASSERT_RAX_OK(NewRaxImagePrototype(&src, 640, 480, 3, TYP_UINT16));
  {
    RaxImg d{};
    RaxImgGuard g(&d);
    ASSERT_RAX_OK(CloneRaxImagePrototype(&d, &src));
    EXPECT_EQ(CompareRaxImagePrototypes(&d, &src), 0);
    EXPECT_NE(d.pScan0, src.pScan0);
  }
  {
    RaxImg d{};
    ASSERT_RAX_OK(CloneTransposedRaxImagePrototype(&d, &src, AO_EMPTY));
    EXPECT_EQ(d.width, 480);
    EXPECT_EQ(d.height, 640);
    EXPECT_EQ(d.pScan0, nullptr);
    EXPECT_EQ(d.stride, 0);
  }
  {
    RaxImg d{};
    RaxImgGuard g(&d);
    ASSERT_RAX_OK(CloneDimensionedRaxImagePrototype(&d, &src, 1));
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.stride, 1280);
    EXPECT_THAT(CloneDimensionedRaxImagePrototype(&d, &src, 1), IsStatus(BAD_ARGS));  // has buffer
  }
  {
    RaxImg d{};
    EXPECT_THAT(CloneDimensionedRaxImagePrototype(&d, &src, -1), IsStatus(BAD_ARGS));
    EXPECT_THAT(CloneResizedRaxImagePrototype(&d, &src, 3, -1), IsStatus(BAD_ARGS));
    EXPECT_EQ(d.width, 0);  // own checks come before the copy
    ASSERT_RAX_OK(CloneResizedRaxImagePrototype(&d, &src, 3, 4, AO_EMPTY));
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 4);
    EXPECT_EQ(d.channels, 3);
  }
  {
    RaxImg d{};
    EXPECT_THAT(CloneRetypedRaxImagePrototype(&d, &src, 12), IsStatus(BAD_ARGS));
    EXPECT_EQ(d.width, 640);  // header copied before the code was refused
    EXPECT_EQ(d.pScan0, nullptr);
    RaxImg r{};
    RaxImgGuard g(&r);
    ASSERT_RAX_OK(CloneRetypedRaxImagePrototype(&r, &src, TYP_REAL64));
    EXPECT_EQ(GetRaxImageType(&r), TYP_REAL64);
    EXPECT_EQ(r.stride, 640 * 3 * 8);
  }
  {
    // The same descriptor as source and destination keeps its own stride.
    RaxImg d{};
    ASSERT_RAX_OK(NewRaxImagePrototype(&d, 5, 5, 1, TYP_UINT8, 0, AO_EMPTY));
    d.stride = -16;
    RaxImgGuard g(&d);
    ASSERT_RAX_OK(CloneResizedRaxImagePrototype(&d, &d, 6, 2));
    EXPECT_EQ(d.stride, -16);
    EXPECT_EQ(d.width, 6);
  }
  RaxImg d{};
  EXPECT_THAT(CloneRaxImagePrototype(&d, nullptr), IsStatus(BAD_ARGS));
  EXPECT_THAT(CloneRaxImagePrototype(nullptr, &src), IsStatus(BAD_ARGS));
  RaxImg other_space = src;
  other_space.pScan0 = nullptr;
  other_space.memorySpace = 2;
  EXPECT_THAT(CloneRaxImagePrototype(&d, &other_space), IsStatus(NOT_IMPLEMENTED));
  EXPECT_EQ(d.memorySpace, 2);  // inherited
}

TEST(WrapRaxImage, DescribesCallerBuffers) {
  float data[8] = {};
  RaxImg img{};
  ASSERT_RAX_OK(WrapLineBufferWithRaxImage(&img, data, 5, 0, TYP_REAL32));
  EXPECT_EQ(img.width, 1);
  EXPECT_EQ(img.height, 5);
  EXPECT_EQ(img.stride, 4);
  EXPECT_THAT(WrapLineBufferWithRaxImage(&img, data, 5, 1, TYP_REAL32), IsStatus(BAD_ARGS));
  ASSERT_RAX_OK(WrapLineBufferWithRaxImage(&img, data, 5, 1, TYP_REAL32, RO_REUSE_CONTAINER));
  EXPECT_EQ(img.width, 5);
  EXPECT_EQ(img.height, 1);
  EXPECT_EQ(img.stride, 20);
  EXPECT_THAT(WrapLineBufferWithRaxImage(&img, data, 5, 2, TYP_REAL32, RO_REUSE_CONTAINER),
              IsStatus(BAD_ARGS));

  RaxImg bits{};
  ASSERT_RAX_OK(WrapLineBufferWithRaxImage(&bits, data, 5, 0, TYP_UINT1));
  EXPECT_EQ(bits.stride, 1);
  RaxImg scalar{};
  ASSERT_RAX_OK(WrapScalarWithRaxImage(&scalar, data, TYP_UINT1));
  EXPECT_EQ(scalar.stride, 1);
  RaxImg scalar64{};
  ASSERT_RAX_OK(WrapScalarWithRaxImage(&scalar64, data, TYP_INT64));
  EXPECT_EQ(scalar64.stride, 8);
  EXPECT_EQ(AssureRaxImageFits(&scalar64, TYP_INT64, 1, 1, 1), 0);

  uint8_t bytes[100];
  RaxImg a{};
  ASSERT_RAX_OK(WrapAlignedBufferWithRaxImage(&a, bytes + 90, 3, 4, 3, TYP_UINT8, -30));
  EXPECT_EQ(a.stride, -30);
  EXPECT_EQ(AssureRaxImageIsValid(&a), 0);
  RaxImg s{};
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&s, bytes, 3, 4, 3, TYP_UINT8));
  EXPECT_EQ(s.stride, 9);
  EXPECT_EQ(AssureRaxImageIsSolid(&s), 0);
  RaxImg small{};
  ASSERT_RAX_OK(WrapAlignedBufferWithRaxImage(&small, bytes, 3, 4, 3, TYP_UINT8, 5));
  EXPECT_EQ(AssureRaxImageIsValid(&small), -1);  // not checked at wrap time

  RaxImg bad{};
  EXPECT_THAT(WrapSolidBufferWithRaxImage(&bad, nullptr, 1, 1, 1, TYP_UINT8), IsStatus(BAD_ARGS));
  EXPECT_THAT(WrapSolidBufferWithRaxImage(&bad, bytes, -1, 1, 1, TYP_UINT8), IsStatus(BAD_ARGS));
  EXPECT_THAT(WrapSolidBufferWithRaxImage(&bad, bytes, 1, 1, 1, 12), IsStatus(BAD_ARGS));
  EXPECT_EQ(bad.pScan0, nullptr);  // zero-filled before the code was refused
}

// Freeing releases only what AllocRaxImage handed out, and only once.
TEST(FreeRaxImage, NeverReleasesBorrowedMemory) {
  uint8_t bytes[64];
  RaxImg wrapped{};
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&wrapped, bytes, 8, 8, 1, TYP_UINT8));
  EXPECT_RAX_OK(FreeRaxImage(&wrapped));  // stack memory: a real free would crash
  EXPECT_EQ(wrapped.pScan0, nullptr);

  RaxImg img{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&img, 20, 10, 1, TYP_UINT8));
  RaxImg copy = img;
  RaxImg view{}, corner{}, slice{};
  ASSERT_RAX_OK(GetRaxImageRegion(&view, &img, 2, 3, 5, 5));
  ASSERT_RAX_OK(GetRaxImageRegion(&corner, &img, 0, 0, 5, 5));  // same pScan0 and stride
  ASSERT_RAX_OK(GetRaxImageRowSlice(&slice, &img, 0, 2));
  EXPECT_RAX_OK(FreeRaxImage(&view));
  EXPECT_RAX_OK(FreeRaxImage(&corner));
  EXPECT_RAX_OK(FreeRaxImage(&slice));
  std::memset(img.pScan0, 7, 10 * img.stride);  // still alive
  EXPECT_RAX_OK(FreeRaxImage(&img));
  EXPECT_RAX_OK(FreeRaxImage(&copy));  // a copy of a freed owner: no double free
  EXPECT_RAX_OK(FreeRaxImage(&img));   // a freed descriptor again: harmless
}

TEST(FreeRaxImage, StatusesAndZeroFill) {
  EXPECT_THAT(FreeRaxImage(nullptr), IsStatus(BAD_ARGS));
  RaxImg described{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&described, 3, 3, 1, TYP_UINT8, 0, AO_EMPTY));
  EXPECT_RAX_OK(FreeRaxImage(&described));
  EXPECT_EQ(described.width, 0);
  EXPECT_EQ(described.depth, 0);

  uint8_t bytes[16];
  RaxImg other{};
  ASSERT_RAX_OK(WrapSolidBufferWithRaxImage(&other, bytes, 4, 4, 1, TYP_UINT8));
  other.memorySpace = 1;
  EXPECT_THAT(FreeRaxImage(&other), IsStatus(NOT_IMPLEMENTED));
  EXPECT_EQ(other.pScan0, bytes);
  other.memorySpace = 0;
  other.stride = -1;  // invalid: the block start cannot be computed
  EXPECT_THAT(FreeRaxImage(&other), IsStatus(INTERNAL_ERROR));
  EXPECT_EQ(other.pScan0, bytes);
}

TEST(RaxImgGuard, FreesOnEveryWayOut) {
  // LeakSanitizer fails the run if either guard forgets its image.
  RaxImg a{};
  {
    RaxImgGuard guard(&a);
    ASSERT_RAX_OK(NewRaxImagePrototype(&a, 33, 7, 2, TYP_REAL32));
  }
  EXPECT_EQ(a.pScan0, nullptr);
  RaxImg b{};
  ASSERT_RAX_OK(NewRaxImagePrototype(&b, 33, 7, 2, TYP_REAL32));
  { imgGuard guard(b); }
  uint8_t bytes[4];
  RaxImg w{};
  ASSERT_RAX_OK(WrapScalarWithRaxImage(&w, bytes, TYP_INT32));
  { RaxImgGuard guard(&w); }  // a guarded wrapper releases nothing
}

}  // namespace
