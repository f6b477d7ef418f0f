/*
 * Tests MergeImage on one-bit (TYP_UINT1) images, where each operation code reduces to a Boolean
 * rule and elements pack into bytes with the first element in the top bit. BitRule states the rule
 * for each code. The tests compare every element against it on rows that fill whole bytes, end
 * mid-byte or span many bytes, and check that the spare bits after a row's last element keep their
 * values. They also cover operands that alias the destination, a single-value operand, and the
 * statuses of refused inputs, which must leave the destination unchanged.
 */
#include "image/arith/merge.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// These are the saturating results on 0 and 1. MIN and MUL are a AND b; SUB, max(a - b, 0), is a
// AND NOT b; ADF, |a - b|, is XOR. POW, a^b, is 1 unless a = 0 and b = 1, so it is a OR NOT b.
// MAX, ADD and AVE give 1 whenever either operand is 1, so they fall to OR.
int BitRule(int op, int a, int b) {
  switch (op) {
    case BIOP_MIN: case BIOP_MUL: return a & b;
    case BIOP_SUB: return a & (1 - b);
    case BIOP_ADF: return a ^ b;
    case BIOP_POW: return a | (1 - b);
    default: return a | b;
  }
}

// Raw byte after each row's last element, for the spare-bit check.
uint8_t TailByte(const TestImage& t, int y) {
  // Gives the byte holding the row's last element: with width × channels elements, its index is
  // (bits - 1) / 8. For 10 elements that is byte 1, whose top two bits hold elements 8 and 9 and
  // whose low six bits are spare.
  const int bits = t.width() * t.channels();
  return t.Row(y)[(bits - 1) / 8];
}

TEST(MergeBitImages, EveryCodeOnRowsWithAndWithoutAPartialByte) {
  // 8 elements: one whole byte; 10 and 3 x 7 = 21: a partial last byte;
  // 45 x 3 = 135: whole vectors of bytes plus a tail.
  struct Shape { int w, ch; };
  for (const Shape s : {Shape{8, 1}, Shape{10, 1}, Shape{7, 3}, Shape{45, 3}}) {
    for (const int op : {BIOP_MIN, BIOP_MAX, BIOP_ADD, BIOP_SUB, BIOP_ADF, BIOP_MUL, BIOP_AVE,
                         BIOP_POW}) {
      SCOPED_TRACE(testing::Message() << "w " << s.w << " ch " << s.ch << " op " << op);
      TestImage a = TestImage::Random(TYP_UINT1, s.w, 3, s.ch, 2, 1);
      TestImage b = TestImage::Random(TYP_UINT1, s.w, 3, s.ch, 1, 2);
      TestImage d = TestImage::Random(TYP_UINT1, s.w, 3, s.ch, 3, 3);
      ASSERT_RAX_OK(MergeImage(&d.img, &a.img, &b.img, op));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < s.w; ++x)
          for (int c = 0; c < s.ch; ++c)
            ASSERT_EQ(d.Raw(x, y, c), uint64_t(BitRule(op, int(a.Raw(x, y, c)), int(b.Raw(x, y, c)))))
                << "x " << x << " y " << y;
      EXPECT_TRUE(d.PaddingUntouched());  // the spare bits are canary bits
    }
  }
}

TEST(MergeBitImages, TenElementRowKeepsTheLowBitsOfItsSecondByte) {
  // a is all ones and b all zeros, so ADF (XOR) sets every element. Byte 0 becomes 0xFF, and byte
  // 1 gains 0xC0 while its spare bits keep 0x15 or 0x2A. Together the two patterns hold each spare
  // bit at both values.
  TestImage a = TestImage::Filled(TYP_UINT1, 10, 2, 1, 0, 1);
  TestImage b = TestImage::Filled(TYP_UINT1, 10, 2, 1, 0, 0);
  TestImage d = TestImage::Filled(TYP_UINT1, 10, 2, 1, 0, 0);
  d.Row(0)[1] = 0x15;  // spare bits 5..0 hold 010101
  d.Row(1)[1] = 0x2A;
  ASSERT_RAX_OK(MergeImage(&d.img, &a.img, &b.img, BIOP_ADF));
  EXPECT_EQ(d.Row(0)[0], 0xFF);
  EXPECT_EQ(TailByte(d, 0), 0xC0 | 0x15);
  EXPECT_EQ(TailByte(d, 1), 0xC0 | 0x2A);
}

TEST(MergeBitImages, SameImageOperands) {
  TestImage a = TestImage::Random(TYP_UINT1, 29, 4, 1, 2, 5);
  const TestImage A = TestImage::CopyOf(a.img, 2);
  TestImage d = TestImage::Random(TYP_UINT1, 29, 4, 1, 0, 6);
  for (const int op : {BIOP_SUB, BIOP_ADF}) {
    // With both operands the same image, a AND NOT a and a XOR a are 0 everywhere, whatever d held
    // before.
    ASSERT_RAX_OK(MergeImage(&d.img, &a.img, &a.img, op));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 29; ++x) ASSERT_EQ(d.Raw(x, y), 0u);
  }
  // dst = src1 and dst = src2 give what separate images give.
  TestImage b = TestImage::Random(TYP_UINT1, 29, 4, 1, 1, 7);
  for (const int op : {BIOP_SUB, BIOP_POW, BIOP_MIN}) {
    TestImage want = TestImage::Random(TYP_UINT1, 29, 4, 1, 0, 8);
    ASSERT_RAX_OK(MergeImage(&want.img, &A.img, &b.img, op));
    // a1 and b1 are copies of A and b, so aliasing the destination with either source must give
    // what want got from separate images.
    TestImage a1 = TestImage::CopyOf(A.img, 2);
    ASSERT_RAX_OK(MergeImage(&a1.img, &a1.img, &b.img, op));
    EXPECT_TRUE(SamePixels(a1, want));
    TestImage b1 = TestImage::CopyOf(b.img, 1);
    ASSERT_RAX_OK(MergeImage(&b1.img, &A.img, &b1.img, op));
    EXPECT_TRUE(SamePixels(b1, want));
  }
}

TEST(MergeBitImageWithValue, EachCodeIsACopyAFillOrAnInversion) {
  TestImage a = TestImage::Random(TYP_UINT1, 13, 3, 1, 2, 9);
  for (const int bit : {0, 1}) {
    TestImage value = TestImage::Filled(TYP_UINT1, 1, 1, 1, 0, 0);
    // 0x7F clears bit 7 but sets the other seven bits, so reading the value from any other bit
    // would give 1 instead of 0.
    value.img.pScan0[0] = bit ? 0x80 : 0x7F;  // only bit 7 counts
    for (const int op : {BIOP_MIN, BIOP_MAX, BIOP_ADD, BIOP_SUB, BIOP_ADF, BIOP_MUL, BIOP_AVE,
                         BIOP_POW}) {
      SCOPED_TRACE(testing::Message() << "b " << bit << " op " << op);
      TestImage d = TestImage::Random(TYP_UINT1, 13, 3, 1, 1, 10);
      // With one operand fixed, BitRule yields a copy of a, all zeros, all ones or NOT a,
      // depending on the code.
      ASSERT_RAX_OK(MergeImage(&d.img, &a.img, &value.img, op));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 13; ++x)
          ASSERT_EQ(d.Raw(x, y), uint64_t(BitRule(op, int(a.Raw(x, y)), bit)));
    }
  }
}

TEST(MergeBitImages, Statuses) {
  TestImage a = TestImage::Random(TYP_UINT1, 10, 2, 3, 0, 11);
  TestImage b = TestImage::Random(TYP_UINT1, 10, 2, 3, 0, 12);
  TestImage d = TestImage::Random(TYP_UINT1, 10, 2, 3, 0, 13);
  TestImage px3 = TestImage::Random(TYP_UINT1, 1, 1, 3, 0, 14);
  TestImage px1 = TestImage::Random(TYP_UINT1, 1, 1, 1, 0, 15);
  TestImage a4 = TestImage::Random(TYP_UINT1, 10, 2, 4, 0, 16);
  TestImage d4 = TestImage::Random(TYP_UINT1, 10, 2, 4, 0, 17);
  TestImage u8 = TestImage::Random(TYP_UINT8, 10, 2, 3, 0, 18);
  TestImage narrow = TestImage::Random(TYP_UINT1, 9, 2, 3, 0, 19);
  RaxImg noPixels = a.img;
  noPixels.pScan0 = nullptr;
  // These RaxImg copies change one field each. space shares d's pixels, so a write through it
  // would show in the checks below.
  RaxImg space = d.img;
  space.memorySpace = 1;
  RaxImg spaceA = a.img, spaceB = b.img;
  spaceA.memorySpace = spaceB.memorySpace = 1;
  struct Case {
    const char* name;
    RaxImg* dst;
    const RaxImg* s1;
    const RaxImg* s2;
    int op;
    RaxErr want;
  };
  // For bit images, AND, OR, XOR, unknown codes, a three-channel pixel on three channels and
  // memorySpace 1 give NOT_IMPLEMENTED. MAG, DIV, SUMSQ, channel or type mismatches, missing
  // pixels, a width mismatch and a null source give BAD_ARGS.
  const Case cases[] = {
      {"and", &d.img, &a.img, &b.img, BIOP_AND, NOT_IMPLEMENTED},
      {"or", &d.img, &a.img, &b.img, BIOP_OR, NOT_IMPLEMENTED},
      {"xor, value", &d.img, &a.img, &px1.img, BIOP_XOR, NOT_IMPLEMENTED},
      {"code 0", &d.img, &a.img, &b.img, 0, NOT_IMPLEMENTED},
      {"code 11", &d.img, &a.img, &b.img, 11, NOT_IMPLEMENTED},
      {"mag", &d.img, &a.img, &b.img, BIOP_MAG, BAD_ARGS},
      {"div", &d.img, &a.img, &b.img, BIOP_DIV, BAD_ARGS},
      {"sumsq, value", &d.img, &a.img, &px1.img, BIOP_SUMSQ, BAD_ARGS},
      {"pixel of 3 channels", &d.img, &a.img, &px3.img, BIOP_ADD, NOT_IMPLEMENTED},
      {"pixel of 3 channels on 4", &d4.img, &a4.img, &px3.img, BIOP_ADD, BAD_ARGS},
      {"src1 typed", &d.img, &u8.img, &b.img, BIOP_ADD, BAD_ARGS},
      {"src2 typed", &d.img, &a.img, &u8.img, BIOP_ADD, BAD_ARGS},
      {"src1 without pixels", &d.img, &noPixels, &b.img, BIOP_ADD, BAD_ARGS},
      {"src1 of another width", &d.img, &narrow.img, &b.img, BIOP_ADD, BAD_ARGS},
      {"null src2", &d.img, &a.img, nullptr, BIOP_ADD, BAD_ARGS},
      {"memory space", &space, &spaceA, &spaceB, BIOP_ADD, NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Snapshots are taken before each call, so each refused case is shown to leave both possible
    // destinations unchanged.
    const TestImage before = TestImage::CopyOf(d.img), before4 = TestImage::CopyOf(d4.img);
    EXPECT_THAT(MergeImage(c.dst, c.s1, c.s2, c.op), IsStatus(c.want));
    EXPECT_TRUE(SamePixels(d, before));
    EXPECT_TRUE(SamePixels(d4, before4));
  }
}

}  // namespace
