/*
 * Tests the image pool, which turns one source picture into images named by steps such as gray,
 * saturation, channel, filter, noSalt, canny, rawCanny and gradient, chained with '|', plus their
 * 32-bit integral images. Edge and gradient maps are compared with references built here pixel by
 * pixel from central differences, and the vector row kernels with the scalar ones. Entries are
 * requested by name through GetImage or GetIntegralImage, before or after SetImage. The tests
 * expect each SetImage to refill every requested entry at the same address, reuse buffers, and
 * empty entries whose step no longer applies.
 */
#include "objdetect/image_pool.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "objdetect/detail/image_pool_impl.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::TestImage;

// A pool that is destroyed with the test.
struct PoolHolder {
  // Destroys the pool when the holder leaves scope; operator-> lets tests write pool->GetImage.
  objed::ImagePool* pool = objed::CreateImagePool();
  ~PoolHolder() { objed::DestroyImagePool(pool); }
  objed::ImagePool* operator->() const { return pool; }
};

// An 8-bit picture whose element (x, y, c) is f(x, y, c), on padded rows.
TestImage Picture(int w, int h, int channels, const std::function<int(int, int, int)>& f) {
  TestImage t = TestImage::Filled(TYP_UINT8, w, h, channels, 5, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) t.Set<uint8_t>(x, y, c, static_cast<uint8_t>(f(x, y, c)));
  return t;
}

// levels below 256 restrict pixels to 0..levels-1, making equal gradients and ties common.
TestImage RandomGray(int w, int h, uint32_t seed, int levels = 256) {
  std::mt19937 rng(seed);
  return Picture(w, h, 1, [&](int, int, int) { return static_cast<int>(rng() % levels); });
}

// Channel 0 of the element at (x, y), as an int.
int Px(const RaxImg& img, int x, int y) { return TestImage::RawElement(img, x, y, 0); }

// ---------------------------------------------------------------------------
// Reference maps written from the definitions, one pixel at a time.
// ---------------------------------------------------------------------------
using Map = std::vector<std::vector<int>>;  // [y][x]

struct Gradients {
  int w, h;
  Map dx, dy;  // 0 on the border
  // Interior pixels have a neighbour on each side in both directions. A picture 2 or fewer pixels
  // wide or high has none, so all its maps come out constant.
  bool Interior(int x, int y) const { return x >= 1 && y >= 1 && x <= w - 2 && y <= h - 2; }
};

Gradients CentralDifferences(const RaxImg& s) {
  Gradients g{s.width, s.height, Map(s.height, std::vector<int>(s.width, 0)),
              Map(s.height, std::vector<int>(s.width, 0))};
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (g.Interior(x, y)) {
        g.dx[y][x] = Px(s, x + 1, y) - Px(s, x - 1, y);
        g.dy[y][x] = Px(s, x, y + 1) - Px(s, x, y - 1);
      }
  return g;
}

// Class 1 when |dy| is small against |dx|, 4 when |dx| is small against |dy|, otherwise 2 or 8
// depending on whether dx and dy share a sign. A flat pixel with dx = dy = 0 falls through every
// test to 0, as border pixels do.
int ClassOf(const Gradients& g, int x, int y) {
  if (!g.Interior(x, y)) return 0;
  const float adx = std::abs(g.dx[y][x]), ady = std::abs(g.dy[y][x]);
  const float t = 0.41421357f;
  if (ady < t * adx) return 1;
  if (adx < t * ady) return 4;
  const int p = g.dx[y][x] * g.dy[y][x];
  return p > 0 ? 2 : p < 0 ? 8 : 0;
}

// Leading and other neighbour offsets of a class.
void Neighbours(int cls, int* lx, int* ly, int* ox, int* oy) {
  // Class 8 and any other value share the last case. The leading neighbour is the one
  // ReferenceCanny compares strictly.
  switch (cls) {
    case 1: *lx = -1, *ly = 0, *ox = 1, *oy = 0; break;
    case 2: *lx = -1, *ly = -1, *ox = 1, *oy = 1; break;
    case 4: *lx = 0, *ly = -1, *ox = 0, *oy = 1; break;
    default: *lx = 1, *ly = -1, *ox = -1, *oy = 1; break;
  }
}

// Squared magnitudes are integers. A pixel of class 1..8 is an edge when its magnitude beats the
// leading neighbour strictly and at least equals the other. Map n = 0 marks edges 255 on 0; n = 1
// marks class 1 as 255 and class 4 as 0, on 128; n = 2 does the same for classes 2 and 8. In a
// column step, columns k - 1 and k tie at 200 squared, so only k - 1 passes, its left neighbour
// being 0.
Map ReferenceCanny(const RaxImg& s, int n) {
  const Gradients g = CentralDifferences(s);
  auto m = [&](int x, int y) { return g.dx[y][x] * g.dx[y][x] + g.dy[y][x] * g.dy[y][x]; };
  Map out(s.height, std::vector<int>(s.width, n == 0 ? 0 : 128));
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const int cls = ClassOf(g, x, y);
      if (cls == 0) continue;
      int lx, ly, ox, oy;
      Neighbours(cls, &lx, &ly, &ox, &oy);
      if (!(m(x, y) > m(x + lx, y + ly) && m(x, y) >= m(x + ox, y + oy))) continue;
      const int plus = n == 1 ? 1 : 2, minus = n == 1 ? 4 : 8;
      out[y][x] = n == 0 ? 255 : cls == plus ? 255 : cls == minus ? 0 : 128;
    }
  return out;
}

// Here the magnitude is a float square root, both neighbours must be beaten strictly, and an edge
// pixel holds its class number; the tie in a column step therefore leaves no raw edge.
Map ReferenceRawCanny(const RaxImg& s) {
  const Gradients g = CentralDifferences(s);
  auto c = [&](int x, int y) {
    return std::sqrt(static_cast<float>(g.dx[y][x] * g.dx[y][x] + g.dy[y][x] * g.dy[y][x]));
  };
  Map out(s.height, std::vector<int>(s.width, 0));
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const int cls = ClassOf(g, x, y);
      if (cls == 0) continue;
      int lx, ly, ox, oy;
      Neighbours(cls, &lx, &ly, &ox, &oy);
      if (c(x, y) > c(x + lx, y + ly) && c(x, y) > c(x + ox, y + oy)) out[y][x] = cls;
    }
  return out;
}

// v is the magnitude times 0.70710677, truncated: a magnitude of 200 gives 141, and half of that
// added to 128 gives 198, the values ColumnStepGivesTheKnownValues expects. Pixels whose class is
// not in the map's pair stay 128, and n outside 0..2 leaves the whole map at 128.
Map ReferenceGradient(const RaxImg& s, int n) {
  const Gradients g = CentralDifferences(s);
  Map out(s.height, std::vector<int>(s.width, 128));
  if (n < 0 || n > 2) return out;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const float c = std::sqrt(static_cast<float>(g.dx[y][x] * g.dx[y][x] + g.dy[y][x] * g.dy[y][x]));
      const int v = static_cast<int>(c * 0.70710677f);
      const int cls = ClassOf(g, x, y);
      if (n == 0)
        out[y][x] = v;
      else if (cls == (n == 1 ? 1 : 2))
        out[y][x] = 128 + (v >> 1);
      else if (cls == (n == 1 ? 4 : 8))
        out[y][x] = 128 - (v >> 1);
    }
  return out;
}

Map MapOf(const RaxImg& img) {
  Map out(img.height, std::vector<int>(img.width, 0));
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) out[y][x] = Px(img, x, y);
  return out;
}

Map Constant(int w, int h, int v) { return Map(h, std::vector<int>(w, v)); }

// ---------------------------------------------------------------------------

TEST(ImagePool, EdgeAndGradientMapsMatchTheirDefinitions) {
  struct Case {
    const char* name;
    TestImage picture;
  };
  const int k = 3;
  const Case cases[] = {
      {"column step", Picture(8, 5, 1, [&](int x, int, int) { return x >= k ? 200 : 0; })},
      {"row step", Picture(5, 8, 1, [&](int, int y, int) { return y >= k ? 200 : 0; })},
      {"diagonal", Picture(9, 9, 1, [](int x, int y, int) { return x + y >= 8 ? 180 : 20; })},
      {"anti-diagonal", Picture(9, 9, 1, [](int x, int y, int) { return x - y >= 1 ? 180 : 20; })},
      {"uniform", Picture(6, 6, 1, [](int, int, int) { return 77; })},
      {"random 23x7", RandomGray(23, 7, 1)},
      {"random ties 31x9", RandomGray(31, 9, 2, 3)},
      {"2 wide", RandomGray(2, 6, 3)},
      {"2 high", RandomGray(6, 2, 4)},
      {"1x1", RandomGray(1, 1, 5)},
      {"3x3", RandomGray(3, 3, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolHolder pool;
    // Entries are requested before the picture is set; SetImage must fill the images these
    // pointers already name.
    const RaxImg* canny[3] = {pool->GetImage("canny0"), pool->GetImage("canny1"),
                              pool->GetImage("canny2")};
    const RaxImg* raw = pool->GetImage("rawCanny");
    const RaxImg* gradient[4] = {pool->GetImage("gradient0"), pool->GetImage("gradient1"),
                                 pool->GetImage("gradient2"), pool->GetImage("gradient3")};
    ASSERT_TRUE(pool->SetImage(&c.picture.img));
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(MapOf(*canny[n]), ReferenceCanny(c.picture.img, n));
      EXPECT_EQ(MapOf(*gradient[n]), ReferenceGradient(c.picture.img, n));
    }
    // gradient3 lies outside 0..2 and is expected to be flat 128.
    EXPECT_EQ(MapOf(*gradient[3]), Constant(c.picture.width(), c.picture.height(), 128));
    EXPECT_EQ(MapOf(*raw), ReferenceRawCanny(c.picture.img));
  }
}

TEST(ImagePool, ColumnStepGivesTheKnownValues) {
  // Columns 0..k-1 are 0, from k on 200: |dx| is 200 in columns k-1 and k.
  const int w = 9, h = 5, k = 4;
  const TestImage pic = Picture(w, h, 1, [&](int x, int, int) { return x >= k ? 200 : 0; });
  PoolHolder pool;
  const RaxImg* canny0 = pool->GetImage("canny0");
  const RaxImg* canny1 = pool->GetImage("canny1");
  const RaxImg* canny2 = pool->GetImage("canny2");
  const RaxImg* raw = pool->GetImage("rawCanny");
  const RaxImg* g0 = pool->GetImage("gradient0");
  const RaxImg* g1 = pool->GetImage("gradient1");
  pool->SetImage(&pic.img);
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 0; x < w; ++x) {
      SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y);
      const bool edge = x == k - 1;
      EXPECT_EQ(Px(*canny0, x, y), edge ? 255 : 0);
      EXPECT_EQ(Px(*canny1, x, y), edge ? 255 : 128);
      EXPECT_EQ(Px(*canny2, x, y), 128);
      EXPECT_EQ(Px(*raw, x, y), 0);
      // Both columns have class 1, so gradient1 rises to 128 + 70 = 198 in each.
      const bool ramp = x == k - 1 || x == k;
      EXPECT_EQ(Px(*g0, x, y), ramp ? 141 : 0);
      EXPECT_EQ(Px(*g1, x, y), ramp ? 198 : 128);
    }
  }
}

TEST(ImagePool, OrientationMapsByClass) {
  // A horizontal edge (class 4) and the two diagonals (classes 2 and 8).
  struct Case {
    const char* name;
    TestImage picture;
    int x, y;  // an edge pixel
    int canny1, canny2;
  };
  // Worked: in the diagonal at (4, 3), dx = P(5, 3) - P(3, 3) = 200 and dy = P(4, 4) - P(4, 2) =
  // 200 share a sign, giving class 2, so canny2 is 255. In the anti-diagonal at (4, 5), dy = 0 -
  // 200 is negative against dx = 200, giving class 8, so canny2 is 0. The row step has dy only,
  // class 4, so canny1 is 0.
  const Case cases[] = {
      {"row step", Picture(5, 8, 1, [](int, int y, int) { return y >= 4 ? 200 : 0; }), 2, 3, 0,
       128},
      {"diagonal", Picture(9, 9, 1, [](int x, int y, int) { return x + y >= 8 ? 200 : 0; }), 4, 3,
       128, 255},
      {"anti-diagonal", Picture(9, 9, 1, [](int x, int y, int) { return x >= y ? 200 : 0; }), 4, 5,
       128, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolHolder pool;
    const RaxImg* canny0 = pool->GetImage("canny0");
    const RaxImg* canny1 = pool->GetImage("canny1");
    const RaxImg* canny2 = pool->GetImage("canny2");
    pool->SetImage(&c.picture.img);
    EXPECT_EQ(Px(*canny0, c.x, c.y), 255);
    EXPECT_EQ(Px(*canny1, c.x, c.y), c.canny1);
    EXPECT_EQ(Px(*canny2, c.x, c.y), c.canny2);
  }
}

TEST(ImagePool, StepNamesAndSimpleSteps) {
  const TestImage rgb = Picture(4, 3, 3, [](int x, int, int c) { return c == 0 ? 10 + x : c == 1 ? 20 : 30; });
  const TestImage gray = Picture(5, 4, 1, [](int x, int y, int) { return (x * 7 + y * 3) % 4 == 0 ? 255 : x; });
  struct Case {
    const char* name;
    const TestImage* picture;
    std::function<int(int, int)> expected;  // null: the image stays empty
  };
  auto same = [&](int x, int y) { return Px(gray.img, x, y); };
  // Expected per step name: saturation of the colour picture is 30 - (10 + x), and of the grey one
  // the picture itself. channel without a number reads channel 0, and out-of-range channels stay
  // empty. filterN marks pixels equal to N as 255, with no number meaning 0, so filter300 matches
  // none. noSalt keeps a 255 pixel only when some neighbour is non-zero, with the border 0.
  const Case cases[] = {
      // The mean of the channels rounds to nearest, halves up.
      {"grayscale", &rgb, [](int x, int) { return (2 * (10 + x + 20 + 30) + 3) / 6; }},
      {"|gray", &rgb, [](int x, int) { return (2 * (10 + x + 20 + 30) + 3) / 6; }},
      {"gray", &gray, same},
      {"saturation", &gray, same},
      {"saturation", &rgb, [](int x, int) { return 30 - (10 + x); }},
      {"channel", &rgb, [](int x, int) { return 10 + x; }},
      {"channel2", &rgb, [](int, int) { return 30; }},
      {"channel3", &rgb, nullptr},
      {"channel-1", &rgb, nullptr},
      {"filter", &gray, [&](int x, int y) { return Px(gray.img, x, y) == 0 ? 255 : 0; }},
      {"filter255", &gray, [&](int x, int y) { return Px(gray.img, x, y) == 255 ? 255 : 0; }},
      {"filter300", &gray, [](int, int) { return 0; }},
      {"noSalt",
       &gray,
       [&](int x, int y) {
         if (x == 0 || y == 0 || x == 4 || y == 3) return 0;
         int sum = 0;
         for (int dy = -1; dy <= 1; ++dy)
           for (int dx = -1; dx <= 1; ++dx)
             if (dx || dy) sum += Px(gray.img, x + dx, y + dy);
         return Px(gray.img, x, y) == 255 && sum > 0 ? 255 : 0;
       }},
      {"gradient-1", &gray, [](int, int) { return 128; }},
      {"canny7", &gray, nullptr},
      {"canny0", &rgb, nullptr},  // edge maps read one 8-bit channel
      {"sobel", &gray, nullptr},
      {"gray|", &gray, nullptr},
      {"", &gray, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requested before and after the picture: both ways give the same image.
    for (bool before : {true, false}) {
      PoolHolder pool;
      const RaxImg* img = before ? pool->GetImage(c.name) : nullptr;
      pool->SetImage(&c.picture->img);
      if (!before) img = pool->GetImage(c.name);
      if (!c.expected) {
        // An uncomputable step leaves an entry with no pixels and zero width, and its integral
        // entry is empty as well.
        EXPECT_EQ(img->pScan0, nullptr);
        EXPECT_EQ(img->width, 0);
        EXPECT_EQ(pool->GetIntegralImage(c.name)->pScan0, nullptr);
        continue;
      }
      ASSERT_EQ(GetRaxImageType(img), TYP_UINT8);
      ASSERT_EQ(img->channels, 1);
      ASSERT_EQ(img->width, c.picture->width());
      ASSERT_EQ(img->height, c.picture->height());
      for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) EXPECT_EQ(Px(*img, x, y), c.expected(x, y)) << x << "," << y;
    }
  }
}

TEST(ImagePool, ChainsAndNames) {
  const TestImage rgb = Picture(7, 6, 3, [](int x, int y, int c) { return (x * 31 + y * 17 + c * 5) % 256; });
  PoolHolder pool;
  const RaxImg* chained = pool->GetImage("gray|canny0");
  pool->GetIntegralImage("saturation");
  pool->GetImage("canny");
  // The expected list is alphabetical, not in request order. It includes gray, the base of the
  // chain, although gray was never requested itself. The integral request puts saturation into
  // both lists.
  EXPECT_EQ(pool->GetImageNames(),
            (std::vector<std::string>{"canny", "gray", "gray|canny0", "saturation"}));
  EXPECT_EQ(pool->GetIntegralImageNames(), std::vector<std::string>{"saturation"});
  pool->SetImage(&rgb.img);
  // The chain equals the edge map of the grey picture given directly.
  PoolHolder direct;
  const RaxImg* expected = direct->GetImage("canny0");
  // The grey entry is copied into a picture of its own before being handed to the second pool.
  TestImage g = TestImage::CopyOf(*pool->GetImage("gray"));
  direct->SetImage(&g.img);
  EXPECT_TRUE(zv_test::SamePixels(*chained, *expected));
  // "canny" of a colour picture computes nothing.
  EXPECT_EQ(pool->GetImage("canny")->pScan0, nullptr);
}

TEST(ImagePool, SameNumberEntriesShareTheMap) {
  const TestImage pic = RandomGray(12, 9, 11);
  PoolHolder pool;
  const RaxImg* a = pool->GetImage("canny");
  // canny with no number is expected to match canny0.
  const RaxImg* b = pool->GetImage("canny0");
  const RaxImg* c = pool->GetImage("canny1");
  pool->SetImage(&pic.img);
  EXPECT_TRUE(zv_test::SamePixels(*a, *b));
  EXPECT_EQ(MapOf(*a), ReferenceCanny(pic.img, 0));
  EXPECT_EQ(MapOf(*c), ReferenceCanny(pic.img, 1));
}

TEST(ImagePool, AddressesStayAndBuffersAreReused) {
  PoolHolder pool;
  const RaxImg* src = pool->GetSourceImage();
  const RaxImg* canny = pool->GetImage("canny0");
  const RaxImg* integral = pool->GetIntegralImage("gray|noSalt");
  EXPECT_EQ(src->pScan0, nullptr);
  EXPECT_EQ(canny->pScan0, nullptr);
  EXPECT_EQ(integral->pScan0, nullptr);

  const TestImage big = RandomGray(40, 30, 21);
  pool->SetImage(&big.img);
  // Each accessor returns the same address after SetImage, so pointers taken before a picture stay
  // valid across pictures.
  EXPECT_EQ(pool->GetSourceImage(), src);
  EXPECT_EQ(pool->GetImage("canny0"), canny);
  EXPECT_EQ(pool->GetIntegralImage("gray|noSalt"), integral);
  EXPECT_EQ(canny->width, 40);
  // Integral images are one larger in each direction: 40 x 30 gives 41 x 31.
  EXPECT_EQ(integral->width, 41);
  EXPECT_EQ(integral->height, 31);
  uint8_t* const cannyPixels = canny->pScan0;
  uint8_t* const integralPixels = integral->pScan0;

  const TestImage small = RandomGray(13, 9, 22);
  pool->SetImage(&small.img);
  EXPECT_EQ(canny->width, 13);
  EXPECT_EQ(canny->height, 9);
  EXPECT_EQ(integral->width, 14);
  EXPECT_EQ(integral->height, 10);
  // A smaller picture reuses the larger buffers: the pixel pointers stay the same and only width
  // and height shrink.
  EXPECT_EQ(canny->pScan0, cannyPixels);
  EXPECT_EQ(integral->pScan0, integralPixels);
  EXPECT_EQ(MapOf(*canny), ReferenceCanny(small.img, 0));
  EXPECT_TRUE(zv_test::SamePixels(*src, small.img));

  // A picture without pixels computes nothing: entries keep their content.
  RaxImg empty{};
  // A 0 x 0 prototype with no pixel buffer.
  ASSERT_EQ(NewRaxImagePrototype(&empty, 0, 0, 1, TYP_UINT8, 0, AO_EMPTY), NO_ERRORS);
  EXPECT_TRUE(pool->SetImage(&empty));
  EXPECT_TRUE(pool->SetImage(nullptr));
  // Both the empty picture and null are accepted. The source entry becomes width 0, while the
  // canny entry keeps the small picture's edge map.
  EXPECT_EQ(src->width, 0);
  EXPECT_EQ(MapOf(*canny), ReferenceCanny(small.img, 0));
}

TEST(ImagePool, IntegralImages) {
  PoolHolder pool;
  const RaxImg* one = pool->GetIntegralImage("gray");
  const TestImage seven = Picture(1, 1, 1, [](int, int, int) { return 7; });
  pool->SetImage(&seven.img);
  ASSERT_EQ(GetRaxImageType(one), TYP_INT32);
  ASSERT_EQ(one->width, 2);
  ASSERT_EQ(one->height, 2);
  // Row 0 and column 0 are zero, so entry (x, y) is the sum over u < x and v < y; for a 1 x 1
  // picture of 7, only (1, 1) holds 7.
  EXPECT_EQ(TestImage::RawElement(*one, 0, 0, 0), 0u);
  EXPECT_EQ(TestImage::RawElement(*one, 1, 0, 0), 0u);
  EXPECT_EQ(TestImage::RawElement(*one, 0, 1, 0), 0u);
  EXPECT_EQ(TestImage::RawElement(*one, 1, 1, 0), 7u);

  // A larger picture, after which the first row and column must still be 0
  // even though the buffer is reused.
  const TestImage pic = RandomGray(19, 11, 31);
  pool->SetImage(&pic.img);
  for (int y = 0; y <= 11; ++y)
    for (int x = 0; x <= 19; ++x) {
      // uint32 sums, because the check compares them with raw 32-bit elements; 19 x 11 bytes stay
      // far below that range.
      uint32_t sum = 0;
      for (int v = 0; v < y; ++v)
        for (int u = 0; u < x; ++u) sum += Px(pic.img, u, v);
      EXPECT_EQ(TestImage::RawElement(*one, x, y, 0), sum) << x << "," << y;
    }
}

TEST(ImagePool, AStepThatBecomesUncomputableLeavesItsImageEmpty) {
  const TestImage rgb = Picture(6, 5, 3, [](int x, int, int c) { return x * 10 + c; });
  const TestImage gray = RandomGray(9, 8, 41);
  PoolHolder pool;
  // The colour picture has a channel 2, so the first SetImage fills all three entries at its size.
  const RaxImg* channel = pool->GetImage("channel2");
  const RaxImg* chained = pool->GetImage("channel2|canny0");
  const RaxImg* integral = pool->GetIntegralImage("channel2|canny0");
  pool->SetImage(&rgb.img);
  EXPECT_EQ(channel->width, 6);
  EXPECT_EQ(chained->width, 6);
  EXPECT_EQ(integral->width, 7);
  // The grey picture has no channel 2: nothing of the colour picture's size
  // may stay behind for a classifier to read.
  pool->SetImage(&gray.img);
  EXPECT_EQ(channel->pScan0, nullptr);
  EXPECT_EQ(chained->pScan0, nullptr);
  EXPECT_EQ(integral->pScan0, nullptr);
}

// The vector rows against the scalar rows, bit for bit, across widths
// around the vector block edges.
TEST(ImagePool, VectorEdgeRowsEqualScalarRows) {
  std::mt19937 rng(5);
  for (int w = 3; w <= 40; ++w) {
    SCOPED_TRACE(w);
    for (int round = 0; round < 4; ++round) {
      // Few levels make ties and zero differences common.
      const int levels = round % 2 ? 256 : 3;
      std::vector<uint8_t> rows[3];
      for (auto& r : rows) {
        r.resize(w);
        for (auto& v : r) v = static_cast<uint8_t>(rng() % levels);
      }
      std::vector<float> m1(w, 0.0f), m2(w, 0.0f);
      std::vector<uint8_t> c1(w, 0), c2(w, 0);
      // The scalar kernel covers the whole row from column 1. The SSE2 kernel returns how far it
      // got, and the scalar kernel finishes from there, so the pair must equal the scalar pass bit
      // for bit, with magnitudes compared by memcmp.
      objed::detail::CannyGradientRowScalar(rows[0].data(), rows[1].data(), rows[2].data(), w,
                                            m1.data(), c1.data(), 1);
      const int done = objed::detail::CannyGradientRowSse2(rows[0].data(), rows[1].data(),
                                                           rows[2].data(), w, m2.data(), c2.data());
      objed::detail::CannyGradientRowScalar(rows[0].data(), rows[1].data(), rows[2].data(), w,
                                            m2.data(), c2.data(), done);
      EXPECT_EQ(0, std::memcmp(m1.data(), m2.data(), w * sizeof(float)));
      EXPECT_EQ(c1, c2);

      std::vector<float> mr[3];
      for (auto& r : mr) {
        r.resize(w);
        for (auto& v : r) v = static_cast<float>(rng() % levels);
      }
      std::vector<uint8_t> cls(w);
      for (auto& c : cls) c = static_cast<uint8_t>(1 << (rng() % 5)) & 15;  // 1, 2, 4, 8 or 0
      std::vector<uint8_t> a[3], b[3];
      // Outputs start at 77, so an entry that one path skips must also be skipped by the other.
      for (int n = 0; n < 3; ++n) a[n].assign(w, 77), b[n].assign(w, 77);
      objed::detail::CannyEdgeRowScalar(mr[0].data(), mr[1].data(), mr[2].data(), cls.data(), w,
                                        a[0].data(), a[1].data(), a[2].data(), 1);
      const int edone = objed::detail::CannyEdgeRowSse2(mr[0].data(), mr[1].data(), mr[2].data(),
                                                        cls.data(), w, b[0].data(), b[1].data(),
                                                        b[2].data());
      objed::detail::CannyEdgeRowScalar(mr[0].data(), mr[1].data(), mr[2].data(), cls.data(), w,
                                        b[0].data(), b[1].data(), b[2].data(), edone);
      for (int n = 0; n < 3; ++n) EXPECT_EQ(a[n], b[n]) << n;
    }
  }
}

TEST(ImagePool, StepNameParsing) {
  using objed::detail::ParseStep;
  using objed::detail::StepKind;
  struct Case {
    const char* step;
    StepKind kind;
    int number;
  };
  // Parsing as the cases show: names are case-sensitive, a space or sign before the number is
  // allowed, trailing text is ignored, no digits give 0, and an overflowing number clamps to
  // INT_MAX.
  const Case cases[] = {
      {"gray", StepKind::kGray, 0},          {"grayscale", StepKind::kGray, 0},
      {"gradient3", StepKind::kGradient, 3}, {"gradient-1", StepKind::kGradient, -1},
      {"canny 2", StepKind::kCanny, 2},      {"cannyx", StepKind::kCanny, 0},
      {"filter+12z", StepKind::kFilter, 12}, {"filter99999999999", StepKind::kFilter, INT_MAX},
      {"rawCanny", StepKind::kRawCanny, 0},  {"Gray", StepKind::kNone, 0},
      {"", StepKind::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const objed::detail::StepWord w = ParseStep(c.step);
    EXPECT_EQ(w.kind, c.kind);
    if (c.kind != StepKind::kNone) {
      EXPECT_EQ(w.number, c.number);
    }
  }
  // The split is at the last '|', so a chain of three steps has a two-step base; a '|' at either
  // end gives no chain.
  const objed::detail::StepName a = objed::detail::SplitStepName("a|b|c");
  EXPECT_EQ(a.base, "a|b");
  EXPECT_EQ(a.step, "c");
  EXPECT_FALSE(objed::detail::SplitStepName("|gray").Chained());
  EXPECT_FALSE(objed::detail::SplitStepName("gray|").Chained());
}

}  // namespace
