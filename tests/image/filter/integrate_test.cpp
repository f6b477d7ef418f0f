/*
 * Tests IntegrateImage, which writes running sums of a source into a destination in three modes:
 * SO_COLUMNS sums down each column, SO_ROWS along each row, and SO_BOTH builds a full integral
 * image. The file also tests the row, column and fused kernels behind it. NaiveIntegral recomputes
 * every output from scratch as the reference, and ForEachPair turns runtime type codes into the
 * static element types D and S. The tests cover the type compatibility rule, in-place use,
 * wraparound and float rounding, which refusal wins when several apply, and agreement between the
 * vector kernels and scalar code. PaddingUntouched checks throughout confirm that nothing is
 * written outside the image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "image/core/detail/element_types.h"
#include "image/core/detail/vector_level.h"
#include "image/filter/detail/integrate_kernels.h"
#include "image/filter/filter.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::SamePixels;
using zv_test::TestImage;

// Ten numeric types, giving the 100 destination and source pairs walked by ForEachPair.
const int kNumericTypes[] = {TYP_UINT8, TYP_INT8,   TYP_UINT16, TYP_INT16, TYP_UINT32,
                             TYP_INT32, TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64};

// Naive reference: every output element summed afresh from the source.
// Integer destinations: the exact sum modulo 2^bits (the order does not
// matter). Real destinations: the column sums top to bottom, each rounded,
// then the sum of those left to right, each rounded.
template <class D, class S>
TestImage NaiveIntegral(const TestImage& src, int mode) {
  const int W = src.width(), H = src.height(), C = src.channels();
  TestImage out = TestImage::Filled(rax::TypeCode<D>::value, W, H, C, 0, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < C; ++c) {
        // SO_COLUMNS keeps only column x and sums rows 0..y; SO_ROWS keeps only row y and sums
        // columns 0..x; SO_BOTH sums the whole rectangle from the origin.
        const int x0 = mode == SO_COLUMNS ? x : 0, y0 = mode == SO_ROWS ? y : 0;
        D result;
        if constexpr (std::is_integral_v<D>) {
          uint64_t acc = 0;
          for (int i = x0; i <= x; ++i)
            for (int j = y0; j <= y; ++j) {
              const S v = src.At<S>(i, j, c);
              // Signed sources are sign-extended to 64 bits, so the wrapped 64-bit sum has the
              // same low bits as the exact sum.
              acc += std::is_signed_v<S> ? static_cast<uint64_t>(static_cast<int64_t>(v))
                                         : static_cast<uint64_t>(v);
            }
          // Narrowing through the unsigned type keeps the low bits of the sum, which is the sum
          // modulo 2^bits for signed D as well.
          result = static_cast<D>(static_cast<std::make_unsigned_t<D>>(acc));
        } else {
          D row = 0;
          for (int i = x0; i <= x; ++i) {
            D col = 0;
            // Each addition rounds to D, top to bottom, so the reference reproduces the rounding
            // order the kernels are expected to follow.
            for (int j = y0; j <= y; ++j) col = static_cast<D>(src.At<S>(i, j, c)) + col;
            row = row + col;
          }
          result = row;
        }
        out.Set<D>(x, y, c, result);
      }
  return out;
}

template <class F>
void ForEachPair(F&& f) {
  for (int dt : kNumericTypes)
    for (int st : kNumericTypes)
      rax::DispatchNumericElementType(dt, [&](auto dtag) {
        return rax::DispatchNumericElementType(st, [&](auto stag) {
          f(dt, st, dtag, stag);
          return NO_ERRORS;
        });
      });
}

// All 100 pairs of numeric types: the 49 that pass the type rule are summed
// exactly as the naive reference says, for 1 to 17 channels and every mode,
// on padded images, one of them read bottom-up; the others are refused
// without a write.
TEST(IntegrateImage, EveryPairMatchesNaiveSums) {
  int computed = 0;
  ForEachPair([&](int dt, int st, auto dtag, auto stag) {
    using D = typename decltype(dtag)::type;
    using S = typename decltype(stag)::type;
    // 1x1 probes are enough because the compatibility rule reads only the element type.
    const TestImage probeD = TestImage::Filled(dt, 1, 1, 1, 0, 0);
    const TestImage probeS = TestImage::Filled(st, 1, 1, 1, 0, 0);
    const bool ok = IsIntegralTypeCompatible(&probeD.img, &probeS.img);
    // The runtime rule must agree with the compile-time kIntegralPair for every pair.
    EXPECT_EQ(ok, (rax::filter::kIntegralPair<D, S>)) << dt << " " << st;
    computed += ok;
    for (int ch : {1, 2, 3, 4, 5, 17}) {
      // Width 19 for one channel, 9 for two to four, and 3 by 3 for 5 and 17 channels keep the
      // nested loops small.
      const int w = ch == 1 ? 19 : ch > 4 ? 3 : 9, h = ch > 4 ? 3 : 5;
      const TestImage src = TestImage::Random(st, w, h, ch, 3, dt * 100 + st + ch);
      for (int mode : {SO_COLUMNS, SO_ROWS, SO_BOTH}) {
        SCOPED_TRACE(testing::Message()
                     << "dst " << dt << " src " << st << " ch " << ch << " mode " << mode);
        // The destination starts out random, so a pixel the kernel skips cannot match the
        // reference by chance.
        TestImage dst = TestImage::Random(dt, w, h, ch, 5, 1);
        // About half the combinations write through a flipped view of the same buffer, so the
        // padding and pixel checks still read dst.
        TestImage view = (mode + ch) % 2 ? dst.Flipped() : dst;
        // A snapshot taken before the call lets a refused call prove that it wrote nothing.
        const TestImage before = TestImage::CopyOf(dst.img);
        const RaxErr rc = IntegrateImage(&view.img, &src.img, mode);
        if (!ok) {
          EXPECT_THAT(rc, IsStatus(BAD_ARGS));
          EXPECT_TRUE(SamePixels(dst, before));
          continue;
        }
        EXPECT_THAT(rc, IsStatus(NO_ERRORS));
        EXPECT_TRUE(SamePixels(view, NaiveIntegral<D, S>(src, mode)));
        EXPECT_TRUE(dst.PaddingUntouched());
      }
    }
  });
  // 49 of the 100 pairs are expected to be accepted.
  EXPECT_EQ(computed, 49);
}

// src and dst the same image: every mode equals a separate destination
// (heights that make whole groups of rows for the kernels that take several
// at once, and groups with rows left over).
TEST(IntegrateImage, InPlaceEqualsSeparate) {
  for (int t : kNumericTypes) {
    for (int ch : {1, 3, 6}) {
      for (int mode : {SO_COLUMNS, SO_ROWS, SO_BOTH}) {
        // Height 4 and height 9 give whole groups of rows and groups with rows left over.
        for (int h : {4, 9}) {
          SCOPED_TRACE(testing::Message()
                       << "type " << t << " ch " << ch << " mode " << mode << " height " << h);
          const TestImage src = TestImage::Random(t, 37, h, ch, 2, 3);
          TestImage separate = TestImage::Like(src, 1);
          ASSERT_RAX_OK(IntegrateImage(&separate.img, &src.img, mode));
          TestImage same = TestImage::CopyOf(src.img, 2);
          // The source is overwritten as it is read, so a result equal to the separate run shows
          // that no kernel reads a value it has already replaced.
          ASSERT_RAX_OK(IntegrateImage(&same.img, &same.img, mode));
          EXPECT_TRUE(SamePixels(same, separate));
          EXPECT_TRUE(same.PaddingUntouched());
        }
      }
    }
  }
}

// Integrates a one-row, one-channel image. On a single row SO_ROWS and SO_BOTH give the same
// result, and SO_COLUMNS gives back each element on its own.
template <class D, class S>
std::vector<D> IntegrateRowOf(const std::vector<S>& in, int mode) {
  TestImage src =
      TestImage::Filled(rax::TypeCode<S>::value, static_cast<int>(in.size()), 1, 1, 0, 0);
  for (size_t i = 0; i < in.size(); ++i) src.Set<S>(static_cast<int>(i), 0, 0, in[i]);
  TestImage dst =
      TestImage::Filled(rax::TypeCode<D>::value, static_cast<int>(in.size()), 1, 1, 0, 0);
  EXPECT_RAX_OK(IntegrateImage(&dst.img, &src.img, mode));
  std::vector<D> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = dst.At<D>(static_cast<int>(i), 0);
  return out;
}

TEST(IntegrateImage, WrapRoundingAndExamples) {
  // 2 x 2: rows (1, 2), (3, 4).
  TestImage s = TestImage::Filled(TYP_UINT8, 2, 2, 1, 0, 0);
  s.Set<uint8_t>(0, 0, 0, 1), s.Set<uint8_t>(1, 0, 0, 2), s.Set<uint8_t>(0, 1, 0, 3),
      s.Set<uint8_t>(1, 1, 0, 4);
  // kExpect is indexed by the mode value, so SO_COLUMNS, SO_ROWS and SO_BOTH must be 0, 1 and 2.
  // For example, SO_COLUMNS gives (1, 2) then (1 + 3, 2 + 4) = (4, 6).
  const int kExpect[3][4] = {{1, 2, 4, 6}, {1, 3, 3, 7}, {1, 3, 4, 10}};
  for (int mode : {SO_COLUMNS, SO_ROWS, SO_BOTH}) {
    TestImage d = TestImage::Filled(TYP_INT32, 2, 2, 1, 0, 0);
    ASSERT_RAX_OK(IntegrateImage(&d.img, &s.img, mode));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.At<int32_t>(i % 2, i / 2), kExpect[mode][i]);
  }
  // 300 x 255 into 16 bits wraps: 76500 mod 65536.
  EXPECT_EQ((IntegrateRowOf<uint16_t, uint8_t>(std::vector<uint8_t>(300, 255), SO_ROWS).back()),
            10964);
  // In 8 bits, 255 + 1 wraps to 0.
  EXPECT_EQ((IntegrateRowOf<uint8_t, uint8_t>({255, 1, 1}, SO_ROWS)),
            (std::vector<uint8_t>{255, 0, 1}));
  // Each int8 -1 is added as 65535 modulo 2^16, so the running sums are 65535 and then 65534.
  EXPECT_EQ((IntegrateRowOf<uint16_t, int8_t>({-1, -1}, SO_ROWS)),
            (std::vector<uint16_t>{65535, 65534}));
  // 2^24 + 1 is not representable in float and rounds back to 2^24 at each step, while the double
  // destination below keeps both ones.
  EXPECT_EQ((IntegrateRowOf<float, float>({16777216.f, 1.f, 1.f}, SO_ROWS)),
            (std::vector<float>{16777216.f, 16777216.f, 16777216.f}));
  EXPECT_EQ((IntegrateRowOf<double, float>({16777216.f, 1.f, 1.f}, SO_ROWS)),
            (std::vector<double>{16777216.0, 16777217.0, 16777218.0}));
  // The uint32 maximum rounds up to 2^32 when converted to float.
  EXPECT_EQ((IntegrateRowOf<float, uint32_t>({4294967295u}, SO_COLUMNS)),
            (std::vector<float>{4294967296.f}));
  // A negative zero comes out as positive zero.
  for (int mode : {SO_COLUMNS, SO_ROWS, SO_BOTH}) {
    // The reference starts every sum at +0, and -0 + +0 is +0, so even a mode that leaves a single
    // element alone must give +0.
    EXPECT_FALSE(std::signbit((IntegrateRowOf<float, float>({-0.0f}, mode)[0])));
    EXPECT_FALSE(std::signbit((IntegrateRowOf<double, double>({-0.0}, mode)[0])));
  }
}

TEST(IntegrateImage, ZeroBorderedIntegralImage) {
  const TestImage src = TestImage::Random(TYP_UINT8, 13, 7, 2, 1, 5);
  // The full buffer is one pixel larger in each direction than the source and filled with zeros;
  // writing through the view at (1, 1) leaves row 0 and column 0 as the zero border of the
  // integral image.
  TestImage full = TestImage::Filled(TYP_INT32, 14, 8, 2, 3, 0);
  TestImage inner = full.View(1, 1, 13, 7);
  ASSERT_RAX_OK(IntegrateImage(&inner.img, &src.img, SO_BOTH));
  for (int c = 0; c < 2; ++c) {
    int64_t total = 0;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) total += src.At<uint8_t>(x, y, c);
    for (int x = 0; x < 14; ++x) EXPECT_EQ(full.At<int32_t>(x, 0, c), 0);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(full.At<int32_t>(0, y, c), 0);
    // The bottom-right element holds the sum of the whole channel, which is at most 13*7*255 and
    // fits in int32.
    EXPECT_EQ(full.At<int32_t>(13, 7, c), total);
  }
}

// When several problems apply, the expected codes show which check comes first. A one-bit source
// gives NOT_IMPLEMENTED even with a null buffer or a wrong size, but mode 3 with mismatched
// heights gives BAD_ARGS rather than INTERNAL_ERROR.
TEST(IntegrateImage, RefusalsInCheckOrderLeaveDestinationUntouched) {
  const TestImage u8 = TestImage::Random(TYP_UINT8, 6, 4, 3, 1, 1);
  const TestImage u16 = TestImage::Random(TYP_UINT16, 6, 4, 3, 1, 1);
  const TestImage i32 = TestImage::Random(TYP_INT32, 6, 4, 3, 1, 1);
  const TestImage i32wide = TestImage::Random(TYP_INT32, 7, 4, 3, 1, 1);
  const TestImage i32tall = TestImage::Random(TYP_INT32, 6, 5, 3, 1, 1);
  const TestImage i32ch4 = TestImage::Random(TYP_INT32, 6, 4, 4, 1, 1);
  const TestImage f32 = TestImage::Random(TYP_REAL32, 6, 4, 3, 1, 1);
  const TestImage i64 = TestImage::Random(TYP_INT64, 6, 4, 3, 1, 1);
  const TestImage f16 = TestImage::Random(TYP_REAL16, 6, 4, 3, 1, 1);
  const TestImage bits = TestImage::Random(TYP_UINT1, 6, 4, 3, 1, 1);
  const TestImage i8 = TestImage::Random(TYP_INT8, 6, 4, 3, 1, 1);
  const TestImage i16 = TestImage::Random(TYP_INT16, 6, 4, 3, 1, 1);
  const TestImage emptyW = TestImage::Filled(TYP_INT32, 0, 4, 3, 0, 0);
  const TestImage emptyU8 = TestImage::Filled(TYP_UINT8, 0, 4, 3, 0, 0);
  using Tweak = void (*)(RaxImg * d, RaxImg * s);
  const Tweak noPixels = [](RaxImg* d, RaxImg*) { d->pScan0 = nullptr; };
  const Tweak shortStride = [](RaxImg* d, RaxImg*) { d->stride = 4; };
  const Tweak noChannels = [](RaxImg* d, RaxImg* s) { d->channels = s->channels = 0; };
  const struct {
    const char* name;
    const TestImage* dst;
    const TestImage* src;
    int mode;
    RaxErr expect;
    Tweak tweak;
  } kCases[] = {
      {"u8 into i8", &i8, &u8, SO_BOTH, BAD_ARGS, nullptr},
      {"u16 into i16", &i16, &u16, SO_BOTH, BAD_ARGS, nullptr},
      {"f32 into i32", &i32, &f32, SO_BOTH, BAD_ARGS, nullptr},
      {"i64 into f32", &f32, &i64, SO_BOTH, BAD_ARGS, nullptr},
      {"f16 into u8", &u8, &f16, SO_BOTH, BAD_ARGS, nullptr},
      {"u8 into f16", &f16, &u8, SO_BOTH, NOT_IMPLEMENTED, nullptr},
      {"f16 into f32", &f32, &f16, SO_BOTH, NOT_IMPLEMENTED, nullptr},
      {"u1 into i32, null buffer", &i32, &bits, SO_BOTH, NOT_IMPLEMENTED, noPixels},
      {"u1 into u8, other size", &u8, &bits, 7, NOT_IMPLEMENTED, nullptr},
      {"zero width", &emptyW, &emptyU8, SO_BOTH, BAD_ARGS, nullptr},
      {"widths differ by one", &i32wide, &u8, SO_ROWS, BAD_ARGS, nullptr},
      {"heights differ", &i32tall, &u8, SO_COLUMNS, BAD_ARGS, nullptr},
      {"3 against 4 channels", &i32ch4, &u8, SO_BOTH, BAD_ARGS, nullptr},
      {"no destination buffer", &i32, &u8, SO_BOTH, BAD_ARGS, noPixels},
      {"stride shorter than a row", &i32, &u8, SO_COLUMNS, BAD_ARGS, shortStride},
      {"zero channels", &i32, &u8, SO_BOTH, BAD_ARGS, noChannels},
      {"mode 3", &i32, &u8, 3, INTERNAL_ERROR, nullptr},
      {"mode -1", &i32, &u8, -1, INTERNAL_ERROR, nullptr},
      {"mode 3, heights differ", &i32tall, &u8, 3, BAD_ARGS, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestImage work = TestImage::CopyOf(c.dst->img, 2);
    // Copies the descriptors so that a tweak cannot affect work or c.src.
    RaxImg d = work.img, s = c.src->img;
    if (c.tweak) c.tweak(&d, &s);
    EXPECT_THAT(IntegrateImage(&d, &s, c.mode), IsStatus(c.expect));
    // Every refusal must leave the destination's pixels and padding exactly as they were copied.
    EXPECT_TRUE(SamePixels(work, *c.dst));
    EXPECT_TRUE(work.PaddingUntouched());
  }
  EXPECT_THAT(IntegrateImage(nullptr, &u8.img, SO_BOTH), IsStatus(BAD_ARGS));
  EXPECT_THAT(IntegrateImage(const_cast<RaxImg*>(&i32.img), nullptr, SO_BOTH), IsStatus(BAD_ARGS));
  EXPECT_FALSE(IsIntegralTypeCompatible(nullptr, &u8.img));
  // The rule reads format and depth only: one-bit sources pass into every
  // type, half floats where their depth allows.
  for (const TestImage* d : {&u8, &i8, &u16, &i32, &f32, &i64, &f16})
    EXPECT_TRUE(IsIntegralTypeCompatible(&d->img, &bits.img));
  EXPECT_TRUE(IsIntegralTypeCompatible(&f32.img, &f16.img));
  // A half-float source is refused for uint16 but accepted for float.
  EXPECT_FALSE(IsIntegralTypeCompatible(&u16.img, &f16.img));
}

// The vector prefix sums of one-channel 8-, 16- and 32-bit rows agree with
// the scalar kernel for widths 1 to 33, separate and in place.
template <class T>
void CheckPrefixKernel(uint32_t seed) {
  // Widths 1 to 33 give partial blocks, whole blocks and remainders after them for the vector
  // prefix sums.
  const int type = rax::TypeCode<T>::value;
  for (int width = 1; width <= 33; ++width) {
    const TestImage src = TestImage::Random(type, width, 1, 1, 4, seed + width);
    TestImage scalar = TestImage::Filled(type, width, 1, 1, 4, 0);
    TestImage vector = TestImage::Filled(type, width, 1, 1, 4, 0);
    const T zero = 0;
    // The scalar kernel with a fixed channel count and a zero starting accumulator serves as the
    // reference.
    rax::filter::IntegrateRowFixed<T, T, 1>(scalar.Row(0), src.Row(0), width, 0, &zero);
    rax::filter::IntegrateRow<T, T>(vector.Row(0), src.Row(0), width, 1);
    ASSERT_TRUE(SamePixels(scalar, vector)) << "width " << width;
    ASSERT_TRUE(vector.PaddingUntouched());
    TestImage same = TestImage::CopyOf(src.img, 4);
    // The in-place run must read each source element before it overwrites it.
    rax::filter::IntegrateRow<T, T>(same.Row(0), same.Row(0), width, 1);
    ASSERT_TRUE(SamePixels(scalar, same)) << "in place, width " << width;
  }
}

TEST(IntegrateRowKernels, VectorPrefixEqualsScalarForWidths1To33) {
  CheckPrefixKernel<uint8_t>(1);
  CheckPrefixKernel<int8_t>(2);
  CheckPrefixKernel<uint16_t>(3);
  CheckPrefixKernel<int16_t>(4);
  CheckPrefixKernel<uint32_t>(5);
  CheckPrefixKernel<int32_t>(6);
}

// The fused row of 8-bit sources into 32-bit integers (1 and 3 channels,
// onto a row above or onto zeros) agrees with its scalar twin for widths
// around the vector block edges, at every vector level the processor has
// (SSE2, AVX2, AVX-512), with the destination row starting at every 4-byte
// step of a 64-byte line (the widest kernel aligns its stores by a scalar
// head); a group of stacked rows does too, also with every source byte at
// its extreme (0xFF, and 0x80 the most negative signed byte); and the whole
// image equals the column sums then row sums of the general kernels.
const int kFusedWidths[] = {1,  2,  3,  5,  7,  15, 16, 17,  20,  31,  32,  33, 41,
                            63, 64, 65, 70, 79, 80, 81, 127, 128, 129, 143, 150};
const int kVectorLevels[] = {rax::kVectorSse2, rax::kVectorAvx2, rax::kVectorAvx512};

template <class D, class S>
void ScalarFusedRow(uint8_t* d, const uint8_t* prev, const uint8_t* s, int width, int ch) {
  // Three accumulators cover the largest channel count used here, and all start at zero.
  D acc[3] = {0, 0, 0};
  if (ch == 1)
    rax::filter::IntegrateRowOntoFixed<D, S, 1>(d, prev, s, width, 0, acc);
  else
    rax::filter::IntegrateRowOntoFixed<D, S, 3>(d, prev, s, width, 0, acc);
}

template <class D, class S>
void CheckFusedRow(uint32_t seed) {
  const int dt = rax::TypeCode<D>::value, st = rax::TypeCode<S>::value;
  for (int ch : {1, 3}) {
    for (int width : kFusedWidths) {
      // R is the number of rows the group kernel handles in one call, so each source image holds
      // exactly one group.
      constexpr int R = rax::filter::kFusedGroupRows;
      // A fill of -1 means random data; 0xFF and 0x80 fill every byte with that value.
      for (int fill : {-1, 0xFF, 0x80}) {
        const TestImage src = fill < 0 ? TestImage::Random(st, width, R, ch, 4, seed + width)
                                       : TestImage::Filled(st, width, R, ch, 4, uint8_t(fill));
        const TestImage above = TestImage::Random(dt, width, 1, ch, 4, seed + 100 + width);
        // A null previous row means the row is summed onto zeros.
        const uint8_t* const prevRows[] = {nullptr, above.Row(0)};
        // With 4-byte destination elements, shifts of 0 to 15 pixels move the row start through
        // offsets 0 to 60 bytes in 4-byte steps.
        for (int shift = 0; shift < 16; ++shift) {
          SCOPED_TRACE(testing::Message()
                       << "dt " << dt << " st " << st << " ch " << ch << " width " << width
                       << " fill " << fill << " shift " << shift);
          // Destinations wider by 16 pixels, written through a view that
          // starts `shift` pixels in; the pixels around the view must keep
          // their values.
          auto blank = [&] { return TestImage::Filled(dt, width + 16, R, ch, 4, 0); };
          for (const uint8_t* prev : prevRows) {
            TestImage scalar = blank();
            ScalarFusedRow<D, S>(scalar.View(shift, 0, width, R).Row(0), prev, src.Row(0), width,
                                 ch);
            for (int level : kVectorLevels) {
              TestImage fused = blank();
              rax::filter::IntegrateRowOnto<D, S>(fused.View(shift, 0, width, R).Row(0), prev,
                                                  src.Row(0), width, ch, level);
              ASSERT_TRUE(SamePixels(scalar, fused))
                  << (prev ? "onto a row" : "onto zeros") << ", level " << level;
              ASSERT_TRUE(fused.PaddingUntouched());
            }
            // The group kernel takes no channel count and is tested only for one channel.
            if (ch != 1) continue;
            // A group of rows, each onto the one before it.
            const uint8_t* rows[R];
            for (int r = 0; r < R; ++r) rows[r] = src.Row(r);
            TestImage scalarGroup = blank();
            const TestImage groupView = scalarGroup.View(shift, 0, width, R);
            // Row r is summed onto output row r - 1, and the first row onto prev, so the scalar
            // reference chains the group.
            for (int r = 0; r < R; ++r)
              ScalarFusedRow<D, S>(groupView.Row(r), r ? groupView.Row(r - 1) : prev, rows[r],
                                   width, 1);
            for (int level : kVectorLevels) {
              TestImage fused = blank();
              const TestImage fusedView = fused.View(shift, 0, width, R);
              uint8_t* out[R];
              for (int r = 0; r < R; ++r) out[r] = fusedView.Row(r);
              rax::filter::IntegrateRowGroupOnto<D, S>(out, prev, rows, width, level);
              ASSERT_TRUE(SamePixels(scalarGroup, fused))
                  << "row group " << (prev ? "onto a row" : "onto zeros") << ", level " << level;
              ASSERT_TRUE(fused.PaddingUntouched());
            }
          }
        }
      }
    }
    // Whole images, one read bottom-up: the column-then-row kernels decide.
    for (int width : {15, 16, 17, 33, 70, 130}) {
      const TestImage src = TestImage::Random(st, width, 6, ch, 3, seed + 7 * width);
      for (int mode : {SO_ROWS, SO_BOTH}) {
        SCOPED_TRACE(testing::Message() << "ch " << ch << " width " << width << " mode " << mode);
        TestImage dst = TestImage::Random(dt, width, 6, ch, 5, 1);
        // Odd widths write through a flipped view to test a destination read bottom-up.
        TestImage view = width % 2 ? dst.Flipped() : dst;
        ASSERT_RAX_OK(IntegrateImage(&view.img, &src.img, mode));
        TestImage ref = TestImage::Filled(dt, width, 6, ch, 0, 0);
        // col holds one D per element of the row and carries the running column sums from row to
        // row.
        std::vector<uint8_t> col(static_cast<size_t>(width) * ch * sizeof(D));
        for (int y = 0; y < 6; ++y) {
          if (mode == SO_BOTH) {
            // The flag restarts the column sums on row 0; later rows add onto col.
            rax::filter::IntegrateColumnStep<D, S>(col.data(), src.Row(y), int64_t(width) * ch,
                                                   y == 0);
            // Summing the column sums along the row gives the SO_BOTH result for that row.
            rax::filter::IntegrateRow<D, D>(ref.Row(y), col.data(), width, ch);
          } else {
            rax::filter::IntegrateRow<D, S>(ref.Row(y), src.Row(y), width, ch);
          }
        }
        EXPECT_TRUE(SamePixels(view, ref));
        EXPECT_TRUE(dst.PaddingUntouched());
      }
    }
  }
}

// Each test covers one of the four fused pairs: 8-bit sources, signed and unsigned, into 32-bit
// integers, signed and unsigned.
TEST(IntegrateRowKernels, FusedEightBitRowsEqualScalar) {
  CheckFusedRow<int32_t, uint8_t>(11);
  CheckFusedRow<uint32_t, uint8_t>(12);
  CheckFusedRow<int32_t, int8_t>(13);
  CheckFusedRow<uint32_t, int8_t>(14);
}

}  // namespace
