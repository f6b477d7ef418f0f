#include "image/morph/morph.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// Position p of a line of n under an extending border code.
int64_t Extend(int64_t p, int64_t n, int border) {
  if (p >= 0 && p < n) return p;
  switch (border) {
    case BO_REPEAT: return p < 0 ? 0 : n - 1;
    case BO_SYMMETRIC: {
      int64_t m = ((p % (2 * n)) + 2 * n) % (2 * n);
      return std::min(m, 2 * n - 1 - m);
    }
    case BO_CYCLIC: return ((p % n) + n) % n;
    default: return -1;  // CONSTANT and VOID: no image element
  }
}

// Raw bits of an element of any size, compared as the element type would be.
struct Elem {
  uint64_t bits;
};

template <class T>
T AsT(uint64_t bits) {
  T v;
  std::memcpy(&v, &bits, sizeof(T));
  return v;
}

// The extremum over the full window of the border-extended image, straight
// from the definition. `big` holds the memory around the image for
// BO_IGNORE (the image is big's region at (ox, oy)).
template <class T>
TestImage Reference(const TestImage& src, const TestImage& big, int ox, int oy, int rx, int ry,
                    int op, int border, const std::vector<T>& values) {
  TestImage out = TestImage::Like(src);
  const int W = src.width(), H = src.height(), C = src.channels();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < C; ++c) {
        bool have = false;
        T best{};
        for (int dy = -ry; dy <= ry; ++dy)
          for (int dx = -rx; dx <= rx; ++dx) {
            T v;
            if (border == BO_IGNORE) {
              v = big.At<T>(ox + x + dx, oy + y + dy, c);
            } else {
              const int64_t px = Extend(x + dx, W, border), py = Extend(y + dy, H, border);
              if (px < 0 || py < 0) {
                if (border == BO_VOID) continue;
                v = values[c];
              } else {
                v = src.At<T>(int(px), int(py), c);
              }
            }
            if (!have || (op == 1 ? v < best : v > best)) best = v, have = true;
          }
        out.Set<T>(x, y, c, best);
      }
  return out;
}

template <class T>
bool SameValues(const TestImage& a, const TestImage& b) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < a.channels(); ++c)
        if (!(a.At<T>(x, y, c) == b.At<T>(x, y, c))) {
          ADD_FAILURE() << "first difference at (" << x << ", " << y << ", " << c << ")";
          return false;
        }
  return true;
}

struct Radii {
  int rx, ry;
};

// Filters one random image every way and compares with the reference;
// in place as well as into a separate destination.
template <class T>
void CheckFilter(int type, int W, int H, int C, Radii r, int op, int border, uint32_t seed) {
  SCOPED_TRACE(::testing::Message() << "type " << type << " " << W << "x" << H << "x" << C
                                    << " rx " << r.rx << " ry " << r.ry << " op " << op
                                    << " border " << border);
  TestImage big = TestImage::Random(type, W + 2 * r.rx, H + 2 * r.ry, C, 3, seed);
  TestImage src = border == BO_IGNORE ? big.View(r.rx, r.ry, W, H)
                                      : TestImage::Random(type, W, H, C, 5, seed);
  std::vector<T> values(C);
  for (int c = 0; c < C; ++c) values[c] = TestImage::Random(type, 1, 1, 1, 0, seed + c).At<T>(0, 0);
  const TestImage want = Reference<T>(src, big, r.rx, r.ry, r.rx, r.ry, op, border, values);

  TestImage dst = TestImage::Like(src, 7);
  ASSERT_THAT(ExtremumFilterImage(&dst.img, &src.img, r.rx, r.ry, op, border, values.data()),
              IsStatus(NO_ERRORS));
  EXPECT_TRUE(SameValues<T>(dst, want));
  EXPECT_TRUE(dst.PaddingUntouched());

  if (border != BO_IGNORE) {  // in place: the memory around is the image's own padding
    TestImage inPlace = TestImage::CopyOf(src.img, 2);
    ASSERT_THAT(ExtremumFilterImage(&inPlace.img, &inPlace.img, r.rx, r.ry, op, border,
                                    values.data()),
                IsStatus(NO_ERRORS));
    EXPECT_TRUE(SameValues<T>(inPlace, want));
    EXPECT_TRUE(inPlace.PaddingUntouched());
  }
}

template <class T>
void CheckAllBorders(int type, int W, int H, int C, const std::vector<Radii>& radii) {
  uint32_t seed = 1;
  for (const Radii& r : radii)
    for (int border = BO_IGNORE; border <= BO_VOID; ++border)
      for (int op = 1; op <= 2; ++op) CheckFilter<T>(type, W, H, C, r, op, border, seed++);
}

// Radii on both sides of each path threshold: 15 columns direct, 16 through
// the transposition; 12 rows direct, 13 through the long-window kernel.
const std::vector<Radii> kThresholdRadii = {{15, 12}, {16, 13}};

TEST(ExtremumFilterImage, EveryTypeMatchesTheDefinition) {
  CheckAllBorders<uint8_t>(TYP_UINT8, 11, 9, 3, kThresholdRadii);
  CheckAllBorders<int8_t>(TYP_INT8, 11, 9, 3, kThresholdRadii);
  CheckAllBorders<uint16_t>(TYP_UINT16, 11, 9, 3, kThresholdRadii);
  CheckAllBorders<int16_t>(TYP_INT16, 11, 9, 3, kThresholdRadii);
  CheckAllBorders<uint32_t>(TYP_UINT32, 11, 9, 3, kThresholdRadii);
  CheckAllBorders<int32_t>(TYP_INT32, 11, 9, 3, kThresholdRadii);
  CheckAllBorders<float>(TYP_REAL32, 11, 9, 3, kThresholdRadii);
  CheckAllBorders<uint64_t>(TYP_UINT64, 11, 9, 3, kThresholdRadii);
  CheckAllBorders<int64_t>(TYP_INT64, 11, 9, 3, kThresholdRadii);
  CheckAllBorders<double>(TYP_REAL64, 11, 9, 3, kThresholdRadii);
}

TEST(ExtremumFilterImage, RadiiAcrossEveryPath) {
  const std::vector<Radii> radii = {{0, 1}, {1, 0}, {2, 3}, {0, 13}, {16, 0}, {3, 30},
                                    {31, 2}, {5, 4}};
  CheckAllBorders<uint8_t>(TYP_UINT8, 37, 26, 1, radii);  // 26 rows: blocks of 2r = 26
  CheckAllBorders<int16_t>(TYP_INT16, 6, 5, 2, radii);    // windows larger than the image
  CheckAllBorders<float>(TYP_REAL32, 9, 1, 1, radii);     // a single row
  // Long windows over rows wider than one strip of the long-window kernel.
  CheckAllBorders<uint8_t>(TYP_UINT8, 300, 4, 1, {{0, 13}});
  CheckAllBorders<float>(TYP_REAL32, 70, 3, 1, {{0, 14}, {17, 0}});
}

TEST(ExtremumFilterImage, ZeroRadiiCopy) {
  TestImage src = TestImage::Random(TYP_UINT16, 5, 4, 2, 3);
  TestImage dst = TestImage::Like(src, 1);
  // Neither the op nor the missing border values are looked at.
  EXPECT_RAX_OK(ExtremumFilterImage(&dst.img, &src.img, 0, 0, 9, BO_CONSTANT, nullptr));
  EXPECT_TRUE(zv_test::SamePixels(dst, src));
  EXPECT_RAX_OK(ExtremumFilterImage(&src.img, &src.img, 0, 0, 1, BO_REPEAT, nullptr));
}

TEST(ExtremumFilterImage, Errors) {
  TestImage u8 = TestImage::Random(TYP_UINT8, 6, 4, 1);
  TestImage u8b = TestImage::Random(TYP_UINT8, 6, 4, 1);
  TestImage i8 = TestImage::Random(TYP_INT8, 6, 4, 1);
  TestImage half = TestImage::Random(TYP_REAL16, 6, 4, 1);
  TestImage bits = TestImage::Random(TYP_UINT1, 6, 4, 1);
  // Same unrolled width, different channels: must not filter with the wrong step.
  TestImage six = TestImage::Random(TYP_UINT8, 6, 4, 1), threeByTwo = TestImage::Random(TYP_UINT8, 3, 4, 2);
  const struct {
    const char* name;
    RaxImg* dst;
    const RaxImg* src;
    int rx, ry, op, border;
    RaxErr want;
  } kCases[] = {
      {"null source", &u8.img, nullptr, 1, 1, 1, BO_REPEAT, BAD_ARGS},
      {"types differ", &i8.img, &u8b.img, 1, 1, 1, BO_REPEAT, BAD_ARGS},
      {"REAL16", &half.img, &half.img, 0, 0, 1, BO_REPEAT, NOT_IMPLEMENTED},
      {"UINT1", &bits.img, &bits.img, 1, 1, 1, BO_REPEAT, NOT_IMPLEMENTED},
      {"negative radius", &u8.img, &u8b.img, -1, 1, 1, BO_REPEAT, BAD_ARGS},
      {"bad op, vertical", &u8.img, &u8b.img, 0, 2, 3, BO_REPEAT, BAD_ARGS},
      {"bad op, long horizontal", &u8.img, &u8b.img, 20, 0, 0, BO_REPEAT, BAD_ARGS},
      {"constant without values", &u8.img, &u8b.img, 1, 1, 1, BO_CONSTANT, BAD_ARGS},
      {"unknown border code", &u8.img, &u8b.img, 1, 1, 1, 6, BAD_ARGS},
      {"channels differ", &six.img, &threeByTwo.img, 1, 1, 1, BO_REPEAT, BAD_ARGS},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TestImage before = TestImage::CopyOf(u8.img);
    EXPECT_THAT(ExtremumFilterImage(c.dst, c.src, c.rx, c.ry, c.op, c.border, nullptr),
                IsStatus(c.want));
    EXPECT_TRUE(zv_test::SamePixels(before, u8));
  }
}

TEST(MorphOpenClose, EqualTheTwoPassesInOrder) {
  TestImage src = TestImage::Random(TYP_UINT8, 40, 23, 3, 2, 17);
  for (Radii r : {Radii{2, 1}, Radii{17, 14}}) {
    for (int border : {BO_REPEAT, BO_SYMMETRIC, BO_VOID}) {
      TestImage open = TestImage::Like(src), close = TestImage::Like(src);
      TestImage e = TestImage::Like(src), d = TestImage::Like(src);
      EXPECT_RAX_OK(MorphOpenImage(&open.img, &src.img, r.rx, r.ry, border, nullptr));
      EXPECT_RAX_OK(ErodeImage(&e.img, &src.img, r.rx, r.ry, border, nullptr));
      EXPECT_RAX_OK(DilateImage(&e.img, &e.img, r.rx, r.ry, border, nullptr));
      EXPECT_TRUE(zv_test::SamePixels(open, e));
      EXPECT_RAX_OK(MorphCloseImage(&close.img, &src.img, r.rx, r.ry, border, nullptr));
      EXPECT_RAX_OK(DilateImage(&d.img, &src.img, r.rx, r.ry, border, nullptr));
      EXPECT_RAX_OK(ErodeImage(&d.img, &d.img, r.rx, r.ry, border, nullptr));
      EXPECT_TRUE(zv_test::SamePixels(close, d));
    }
  }
}

TEST(ExtremumFilterImage, RealResultsAreSourceElements) {
  // Signed zeros and NaN: whatever the path picks, it is one of the window's
  // own elements, bit for bit.
  TestImage src = TestImage::Filled(TYP_REAL32, 7, 30, 1, 0, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 7; ++x) src.Set<float>(x, y, 0, (x + y) % 3 == 0 ? -0.0f : (x * y) % 5 == 1 ? nan : 0.0f);
  TestImage dst = TestImage::Like(src);
  EXPECT_RAX_OK(ExtremumFilterImage(&dst.img, &src.img, 2, 14, 1, BO_REPEAT, nullptr));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 7; ++x) {
      uint32_t bits;
      const float v = dst.At<float>(x, y);
      std::memcpy(&bits, &v, 4);
      EXPECT_TRUE(bits == 0u || bits == 0x80000000u || std::isnan(v)) << x << "," << y;
    }
}

}  // namespace
