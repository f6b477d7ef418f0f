/*
 * Checks the plain RaxImg descriptor and the queries over it: its field layout, how each
 * (valueKind, depth) pair maps to a type code and element size, the validity, emptiness and
 * solidity verdicts, the Fits checks and the two comparisons. Every descriptor is built by hand
 * through Header over a static or local buffer, so no call here allocates or frees pixels. Results
 * are ints with three values: -1 for an invalid descriptor or a null pointer, and 0 or 1 for the
 * two answers of each query.
 */
#include "image/core/rax_image.h"

#include <cstddef>

#include <gtest/gtest.h>

#include "image/core/detail/element_types.h"
#include "tests/support/test_image.h"

namespace {

// Each field is set by name on a value-initialized descriptor, so memorySpace and any other field
// not passed stays zero; the buffer is only pointed at, never owned.
RaxImg Header(int kind, int depth, int w, int h, int ch, int stride, uint8_t* p) {
  RaxImg img{};
  img.valueKind = kind;
  img.depth = depth;
  img.width = w;
  img.height = h;
  img.channels = ch;
  img.stride = stride;
  img.pScan0 = p;
  return img;
}

// Pins the binary layout: six 4-byte ints at offsets 0 to 20, then an 8-byte pointer at 24, with
// memorySpace after it, so a reordered or resized field fails here.
TEST(RaxImageDescriptor, FieldsInOrderWith64BitPointer) {
  EXPECT_EQ(offsetof(RaxImg, width), 0u);
  EXPECT_EQ(offsetof(RaxImg, height), 4u);
  EXPECT_EQ(offsetof(RaxImg, stride), 8u);
  EXPECT_EQ(offsetof(RaxImg, channels), 12u);
  EXPECT_EQ(offsetof(RaxImg, depth), 16u);
  EXPECT_EQ(offsetof(RaxImg, valueKind), 20u);
  EXPECT_EQ(offsetof(RaxImg, pScan0), 24u);
  EXPECT_EQ(sizeof(RaxImg::pScan0), 8u);
  EXPECT_GT(offsetof(RaxImg, memorySpace), offsetof(RaxImg, pScan0));
}

// Every (valueKind, depth) pair: its type code, or -1 when invalid, and what
// each query answers for a small valid image of that pair.
TEST(RaxImageDescriptor, TypeTableOverAllPairs) {
  // Rows are valueKind 0..2 and columns depth 0..8; only depths 0, 1, 2, 4 and 8 have codes, depth
  // 0 only for unsigned, and the codes run 0..11, so 12 is the first code out of range.
  const int kExpected[3][9] = {
      // depth 0   1   2   3   4   5   6   7   8
      {0, 1, 3, -1, 6, -1, -1, -1, 9},        // unsigned
      {-1, 2, 4, -1, 7, -1, -1, -1, 10},      // signed
      {-1, -1, 5, -1, 8, -1, -1, -1, 11},     // real
  };
  // At stride 64 the second row of 3x2 pixels with 2 channels starts at byte 64 and needs at most
  // 3*2*8 = 48 bytes, ending at 112, inside the 128 bytes.
  uint8_t buf[128] = {};
  // The ranges reach one past each end, -1 and 3 for kinds and -1 and 9 for depths, so fields out
  // of range are tried as well as the holes in the table.
  for (int kind = -1; kind <= 3; ++kind) {
    for (int depth = -1; depth <= 9; ++depth) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " depth " << depth);
      // The bounds test runs first, so kExpected is only indexed inside its 3x9 extent.
      const int want = (kind >= 0 && kind <= 2 && depth >= 0 && depth <= 8)
                           ? kExpected[kind][depth] : -1;
      RaxImg img = Header(kind, depth, 3, 2, 2, 64, buf);
      EXPECT_EQ(GetRaxImageType(&img), want);
      if (want < 0) {
        // For an invalid pair every query answers -1, Fits included even when no type is
        // requested.
        EXPECT_EQ(AssureRaxImagePrototypeIsValid(&img), -1);
        EXPECT_EQ(AssureRaxImageIsValid(&img), -1);
        EXPECT_EQ(AssureRaxImageIsEmpty(&img), -1);
        EXPECT_EQ(AssureRaxImageIsSolid(&img), -1);
        EXPECT_EQ(GetRaxImagePixelBits(&img), -1);
        EXPECT_EQ(GetRaxImageLineSize(&img), -1);
        EXPECT_EQ(AssureRaxImageFits(&img, -1), -1);
        continue;
      }
      EXPECT_EQ(GetRaxTypeElementSize(want), depth);
      // Depth 0 means one bit per element, so 2 channels make 2 bits; otherwise depth counts
      // bytes, e.g. depth 4 gives 2*4*8 = 64 bits.
      EXPECT_EQ(GetRaxImagePixelBits(&img), depth == 0 ? 2 : 2 * depth * 8);
      // Line size is in whole bytes: at depth 0 a row is 3*2 = 6 bits, rounded up to 1 byte; at
      // depth 2 it is 3*2*2 = 12 bytes.
      EXPECT_EQ(GetRaxImageLineSize(&img), depth == 0 ? 1 : 6 * depth);
      EXPECT_EQ(AssureRaxImageIsValid(&img), 0);
      EXPECT_EQ(AssureRaxImageIsEmpty(&img), 1);
      EXPECT_EQ(AssureRaxImageFits(&img, want), 0);
      // (want + 1) % 12 is always another valid code, with 11 wrapping to 0, so the mismatch
      // answers 1 and not -1.
      EXPECT_EQ(AssureRaxImageFits(&img, (want + 1) % 12), 1);
    }
  }
  EXPECT_EQ(GetRaxTypeElementSize(-1), -1);
  EXPECT_EQ(GetRaxTypeElementSize(12), -1);
  EXPECT_EQ(GetRaxImageType(nullptr), -1);
}

// Each dispatcher calls the lambda with a tag whose ::type is the C++ element type and returns the
// lambda's status, or NOT_IMPLEMENTED without calling it when the code is outside its set.
TEST(RaxImageDescriptor, ElementTypeMapAgreesWithCodes) {
  for (int typ = TYP_UINT8; typ <= TYP_REAL64; ++typ) {
    int size = -1;
    const RaxErr rc = rax::DispatchAnyElementType(typ, [&](auto tag) {
      using T = typename decltype(tag)::type;
      size = static_cast<int>(sizeof(T));
      // TypeCode<T> must map the dispatched type back to the same code; a mismatch becomes
      // INTERNAL_ERROR and fails the rc check.
      return rax::TypeCode<T>::value == typ ? NO_ERRORS : INTERNAL_ERROR;
    });
    EXPECT_EQ(rc, NO_ERRORS) << typ;
    EXPECT_EQ(size, GetRaxTypeElementSize(typ)) << typ;
  }
  auto never = [](auto) { return INTERNAL_ERROR; };
  // The 1-bit code has no C++ element type, so even the widest dispatcher refuses it, just as it
  // refuses code 12.
  EXPECT_EQ(rax::DispatchAnyElementType(TYP_UINT1, never), NOT_IMPLEMENTED);
  EXPECT_EQ(rax::DispatchAnyElementType(12, never), NOT_IMPLEMENTED);
  EXPECT_EQ(rax::DispatchNumericElementType(TYP_REAL16, never), NOT_IMPLEMENTED);
  // The template arguments list the accepted codes rather than a range: TYP_INT8 lies between them
  // numerically yet is refused, while TYP_REAL32 reaches the lambda, whose INTERNAL_ERROR comes
  // back unchanged.
  EXPECT_EQ((rax::DispatchElementType<TYP_UINT8, TYP_REAL32>(TYP_INT8, never)), NOT_IMPLEMENTED);
  EXPECT_EQ((rax::DispatchElementType<TYP_UINT8, TYP_REAL32>(TYP_REAL32, never)), INTERNAL_ERROR);
  EXPECT_EQ(rax::DispatchElementSize(3, never), NOT_IMPLEMENTED);
  int got = 0;
  EXPECT_EQ(rax::DispatchElementSize(8, [&](auto tag) {
              got = sizeof(typename decltype(tag)::type);
              return NO_ERRORS;
            }),
            NO_ERRORS);
  EXPECT_EQ(got, 8);
}

// valid, empty and solid are the expected answers of AssureRaxImageIsValid, AssureRaxImageIsEmpty
// and AssureRaxImageIsSolid, with -1 wherever the descriptor is invalid.
struct ValidityCase {
  const char* name;
  RaxImg img;
  int valid, empty, solid;
};

uint8_t g_buf[256];

TEST(RaxImageDescriptor, ValidityEmptinessSolidity) {
  // A negative stride starts at g_buf + 3 so that its second row lands on g_buf; 5-bit rows at
  // stride 1 leave 3 spare bits per byte and are not solid, while 8-bit rows are; the last case
  // needs 2^20 * 2^10 * 8 = 2^33 bytes per line, beyond 32 bits.
  const ValidityCase kCases[] = {
      {"zero-filled", RaxImg{}, 0, 0, 0},
      {"u8 3x2 solid", Header(0, 1, 3, 2, 1, 3, g_buf), 0, 1, 0},
      {"u8 3x2 padded", Header(0, 1, 3, 2, 1, 4, g_buf), 0, 1, 1},
      {"u8 3x2 stride too small", Header(0, 1, 3, 2, 1, 2, g_buf), -1, 1, -1},
      {"u8 3x2 negative stride", Header(0, 1, 3, 2, 1, -3, g_buf + 3), 0, 1, 1},
      {"u8 3x2 null pointer", Header(0, 1, 3, 2, 1, 3, nullptr), -1, 1, -1},
      {"u8 3x1 stride 0", Header(0, 1, 3, 1, 1, 0, g_buf), 0, 1, 0},
      {"u8 3x0 null pointer", Header(0, 1, 3, 0, 1, 0, nullptr), 0, 0, 0},
      {"u8 0 channels", Header(0, 1, 3, 5, 0, -7, nullptr), 0, 0, 1},
      {"negative width", Header(0, 1, -1, 2, 1, 3, g_buf), -1, -1, -1},
      {"negative channels", Header(0, 1, 1, 2, -1, 3, g_buf), -1, -1, -1},
      {"bit 5x3 stride 1", Header(0, 0, 5, 3, 1, 1, g_buf), 0, 1, 1},
      {"bit 8x3 stride 1", Header(0, 0, 8, 3, 1, 1, g_buf), 0, 1, 0},
      {"bit 4x2x2 stride 1", Header(0, 0, 4, 2, 2, 1, g_buf), 0, 1, 0},
      {"f64 2x2x3 stride 48", Header(2, 8, 2, 2, 3, 48, g_buf), 0, 1, 0},
      {"line beyond 32 bits", Header(2, 8, 1 << 20, 1, 1 << 10, 0, g_buf), -1, -1, -1},
  };
  for (const ValidityCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AssureRaxImageIsValid(&c.img), c.valid);
    EXPECT_EQ(AssureRaxImageIsEmpty(&c.img), c.empty);
    EXPECT_EQ(AssureRaxImageIsSolid(&c.img), c.solid);
  }
  RaxImg zero{};
  // An all-zero descriptor is unsigned at depth 0, the 1-bit type, and valid with no pixels.
  EXPECT_EQ(GetRaxImageType(&zero), TYP_UINT1);
  EXPECT_EQ(AssureRaxImageIsValid(nullptr), -1);
  EXPECT_EQ(AssureRaxImageIsEmpty(nullptr), -1);
  EXPECT_EQ(AssureRaxImagePrototypeIsValid(nullptr), -1);
}

// After the type come channels, width and height in that order; -1 for the type leaves it
// unchecked, and any given value that differs answers 1.
TEST(RaxImageDescriptor, FitsChecksEachGivenValue) {
  RaxImg img = Header(0, 1, 7, 5, 3, 21, g_buf);
  EXPECT_EQ(AssureRaxImageFits(&img, TYP_UINT8), 0);
  EXPECT_EQ(AssureRaxImageFits(&img, -1, 3), 0);
  EXPECT_EQ(AssureRaxImageFits(&img, -1, 1), 1);
  EXPECT_EQ(AssureRaxImageFits(&img, TYP_UINT8, 3, 7, 5), 0);
  EXPECT_EQ(AssureRaxImageFits(&img, TYP_UINT8, 3, 8, 5), 1);
  EXPECT_EQ(AssureRaxImageFits(&img, TYP_UINT8, 3, 7, 6), 1);
  EXPECT_EQ(AssureRaxImageFits(&img, TYP_INT8), 1);
  img.pScan0 = nullptr;
  // Once the descriptor is invalid the answer is -1, before any value is compared.
  EXPECT_EQ(AssureRaxImageFits(&img, TYP_UINT8), -1);
  EXPECT_EQ(AssureRaxImageFits(nullptr, -1), -1);
}

// Prototype comparison ignores stride and pointer but reacts to memorySpace and width; pixel
// comparison here reacts only to valueKind, so a different width or memory space still answers 0.
TEST(RaxImageDescriptor, ComparePrototypesAndPixels) {
  RaxImg a = Header(0, 1, 7, 5, 3, 21, g_buf);
  RaxImg b = Header(0, 1, 7, 5, 3, -64, g_buf + 200);
  EXPECT_EQ(CompareRaxImagePrototypes(&a, &b), 0);
  b.memorySpace = 1;
  EXPECT_EQ(CompareRaxImagePrototypes(&a, &b), 1);
  EXPECT_EQ(CompareRaxImagePixels(&a, &b), 0);
  b.memorySpace = 0;
  b.width = 8;
  EXPECT_EQ(CompareRaxImagePrototypes(&a, &b), 1);
  EXPECT_EQ(CompareRaxImagePixels(&a, &b), 0);
  b.valueKind = 1;
  EXPECT_EQ(CompareRaxImagePixels(&a, &b), 1);
  EXPECT_EQ(CompareRaxImagePrototypes(&a, nullptr), -1);
  EXPECT_EQ(CompareRaxImagePixels(nullptr, &a), -1);
}

}  // namespace
