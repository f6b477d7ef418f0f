// The vector row kernels against their scalar twins, bit for bit, across
// widths around the vector block edges, on buffers sized exactly so that a
// read or write past the row is caught by the address sanitizer.
#include "image/resample/detail/enlarge_rows.h"
#include "image/resample/detail/shrink_rows.h"
#include "image/resample/detail/warp_rows.h"
#include "image/core/detail/vector_level.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace rax::resample;

// Each call continues the shared generator's stream, so a fixed seed per test makes every run draw
// the same bytes; with n of 0 the kernels get empty buffers and must write nothing.
std::vector<uint8_t> RandomBytes(size_t n, std::mt19937* rng) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>((*rng)());
  return v;
}

TEST(HalvingKernels, DispatchEqualsScalarTwin) {
  std::mt19937 rng(3);
  // Widths 0 to 70 cover the empty row and every remainder left over after whole vector blocks.
  for (int n = 0; n <= 70; ++n) {
    SCOPED_TRACE(n);
    const auto a = RandomBytes(n, &rng), b = RandomBytes(n, &rng);
    std::vector<uint8_t> got(n), want(n);
    HalveRowsU8(got.data(), a.data(), b.data(), n);
    HalveRowsU8Scalar(want.data(), a.data(), b.data(), n);
    EXPECT_EQ(got, want);
    // Beyond matching its twin, each byte must be the mean rounded half up: 3 and 4 give 4, and 0
    // and 255 give 128.
    for (int i = 0; i < n; ++i) ASSERT_EQ(want[i], (a[i] + b[i] + 1) / 2);
  }
  for (const int c : {1, 2, 3, 4})
    for (int wd = 0; wd <= 40; ++wd) {
      SCOPED_TRACE(::testing::Message() << "channels " << c << " width " << wd);
      // The input holds 2*wd pixels of c bytes, and output pixel x averages pixels 2x and 2x+1
      // channel by channel, so with c = 3 and x = 1 it reads bytes 6..8 and 9..11.
      const auto in = RandomBytes(size_t(2) * wd * c, &rng);
      std::vector<uint8_t> got(size_t(wd) * c), want(size_t(wd) * c);
      HalveColsU8(got.data(), in.data(), wd, c);
      HalveColsU8Scalar(want.data(), in.data(), wd, c);
      EXPECT_EQ(got, want);
      for (int x = 0; x < wd; ++x)
        for (int k = 0; k < c; ++k)
          ASSERT_EQ(want[x * c + k], (in[2 * x * c + k] + in[(2 * x + 1) * c + k] + 1) / 2);

      // Both directions at once: the column pass of the row pass.
      const auto in2 = RandomBytes(in.size(), &rng);
      std::vector<uint8_t> mid(in.size()), both(size_t(wd) * c);
      // The row pass covers all 2*wd*c bytes of both rows, and the column pass then halves that
      // result, giving the reference the combined kernel must match.
      HalveRowsU8Scalar(mid.data(), in.data(), in2.data(), int64_t(in.size()));
      HalveColsU8Scalar(want.data(), mid.data(), wd, c);
      HalveBothU8Scalar(both.data(), in.data(), in2.data(), wd, c);
      EXPECT_EQ(both, want);
#if ZV_RESAMPLE_SSE2
      // The SSE2 kernel returns how many output pixels it finished. The scalar twin, given that
      // count as its starting pixel, completes the rest, and together they must equal the
      // scalar-only result.
      const int64_t done = HalveBothU8Sse2(got.data(), in.data(), in2.data(), wd, c);
      HalveBothU8Scalar(got.data(), in.data(), in2.data(), wd, c, done);
      EXPECT_EQ(got, want);
#endif
    }
}

TEST(EnlargeKernels, DispatchEqualsScalarTwin) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(-4.0f, 260.0f);
  // Each level is passed explicitly to the dispatching kernels, so all three paths are compared
  // with the same scalar reference.
  for (const int level : {rax::kVectorSse2, rax::kVectorAvx2, rax::kVectorAvx512}) {
    // Six channels spread the neighbours of a block of 16 elements beyond
    // what the widest halves kernel gathers at once: it must stop, not guess.
    for (const int c : {1, 2, 3, 4, 6})
      for (int wd = 1; wd <= 70 / c + 4; ++wd) {
        SCOPED_TRACE(::testing::Message()
                     << "level " << level << " channels " << c << " width " << wd);
        // Column tables as the enlargement builds them: left neighbours
        // rising from column 0 to the last, which is its own right neighbour.
        const int ws = 1 + int(rng() % uint32_t(wd)), n = wd * c;
        const auto bytes = RandomBytes(size_t(ws) * c, &rng);
        // The float row is sized by PaddedRowLength rather than ws*c, and it is padded by PadRow
        // before the kernel reads it. Only the first ws*c floats are checked against the bytes.
        std::vector<float> row(size_t(PaddedRowLength(ws, c)));
        WidenRowU8(row.data(), bytes.data(), int64_t{ws} * c);
        for (int e = 0; e < ws * c; ++e) ASSERT_EQ(row[e], float(bytes[e]));
        PadRow(row.data(), ws, c);
        std::vector<int32_t> left(n), right(n);
        std::vector<float> a(n), na(n);
        for (int i = 0; i < wd; ++i) {
          // Source column m = floor(i*ws/wd), with its right neighbour clamped to ws-1. For wd = 4
          // and ws = 3 this gives m = 0, 0, 1, 2 and right 1, 1, 2, 2.
          const int m = int(int64_t{i} * ws / wd), r = std::min(m + 1, ws - 1);
          // One weight per output pixel, shared by all of its channels.
          const float w = unit(rng);
          for (int k = 0; k < c; ++k) {
            left[i * c + k] = m * c + k;
            right[i * c + k] = r * c + k;
            a[i * c + k] = w;
            na[i * c + k] = 1.0f - w;
          }
        }
        std::vector<float> hl(n), hr(n);
        // Only the left table and the channel count reach the kernel, yet its right halves are
        // checked against the right table. That includes the last column, where right equals left.
        Halves(hl.data(), hr.data(), row.data(), left.data(), c, na.data(), a.data(), n, level);
        for (int e = 0; e < n; ++e) {
          // Exact float equality is expected because each half is a single product of a widened
          // byte and a weight.
          ASSERT_EQ(hl[e], float(bytes[left[e]]) * na[e]) << e;
          ASSERT_EQ(hr[e], float(bytes[right[e]]) * a[e]) << e;
        }
      }

    for (int n = 0; n <= 70; ++n) {
      SCOPED_TRACE(::testing::Message() << "level " << level << " blend of " << n);
      // Values a little outside the byte range exercise the clamp.
      std::vector<float> q[4];
      for (auto& v : q) {
        v.resize(n);
        // After the 0.5 scale the values span -2 to 130.
        for (auto& f : v) f = wide(rng) * 0.5f;
      }
      const float b = unit(rng), nb = 1.0f - b;
      std::vector<uint8_t> ob(n), wb(n);
      // The four float rows are blended with weights nb and b. The dispatched and scalar blends
      // must agree on every byte, rounding and clamping included.
      BlendRowU8(ob.data(), q[0].data(), q[1].data(), q[2].data(), q[3].data(), nb, b, n, level);
      BlendRowU8Scalar(wb.data(), q[0].data(), q[1].data(), q[2].data(), q[3].data(), nb, b, n);
      EXPECT_EQ(ob, wb);
    }
  }
}

#if ZV_RESAMPLE_SSE2
// A warp row on a source with rows sized exactly (stride == row), the
// column and row terms built as the warp builds them.
struct WarpCase {
  const char* name;
  // The six coefficients enter only through the terms built below, all in 1/256 units: c[0] and
  // c[3] scale the column, c[1] and c[4] scale the row, and c[2] and c[5] are added to the row
  // terms.
  double c[6];
};
const WarpCase kWarps[] = {
    {"turn", {0.996, -0.087, 3.1, 0.087, 0.996, -1.7}},
    {"half-pixel ties", {1, 0, 0.5, 0, 1, 0.5}},
    {"shrink", {1.73, 0.21, -0.4, -0.19, 1.61, 0.9}},
    {"mirror", {-0.83, 0.05, 30.2, 0.02, -0.91, 24.6}},
    {"outside", {1.1, 0.3, -9.5, -0.2, 1.2, -6.1}},
};
#endif

TEST(BilinearWarpKernel, VectorRowEqualsScalarTwin) {
#if ZV_RESAMPLE_SSE2
  std::mt19937 rng(11);
  // The source is 75 by 23, while output rows reach 70 pixels and 25 rows, so with these
  // coefficients some samples fall outside it.
  const int ws = 75, hs = 23;
  for (const bool avx2 : {false, true})
    for (const int ch : {1, 3})
      for (const WarpCase& w : kWarps)
        for (int wd = 1; wd <= 70; wd += wd < 20 ? 1 : 5) {
          SCOPED_TRACE(::testing::Message()
                       << w.name << " avx2 " << avx2 << " channels " << ch << " width " << wd);
          const auto src = RandomBytes(size_t(ws) * hs * ch, &rng);
          const auto bg = RandomBytes(ch, &rng);
          std::vector<int32_t> cols(2 * size_t(wd));
          for (int x = 0; x < wd; ++x) {
            // Column terms are the x-dependent parts of both source coordinates, scaled by 256 and
            // truncated toward zero. For "half-pixel ties" at x = 0 they are 128 and 0.
            cols[2 * x] = int32_t(((x + 0.5) * w.c[0]) * 256);
            cols[2 * x + 1] = int32_t(((x + 0.5) * w.c[3]) * 256);
          }
          for (int y = 0; y < 25; ++y) {
            // Row terms carry the y-dependent parts plus the offsets. The stride is exactly ws*ch
            // bytes, so the last source row ends at the end of src. out stays null until each run
            // sets it.
            BilinearRow row{cols.data(),
                            int32_t(((y + 0.5) * w.c[1] + w.c[2]) * 256),
                            int32_t(((y + 0.5) * w.c[4] + w.c[5]) * 256),
                            src.data(),
                            int64_t{ws} * ch,
                            ws,
                            hs,
                            bg.data(),
                            ch,
                            nullptr};
            std::vector<uint8_t> got(size_t(wd) * ch), want(size_t(wd) * ch);
            // Start points 0, 1 and 3 test unaligned starts. The buffers are reused across them,
            // but both begin equal and each run rewrites pixels from x0 on in both, so they stay
            // comparable.
            for (const int x0 : {0, 1, 3}) {
              if (x0 > wd) continue;
              row.out = want.data();
              BilinearPixels<uint8_t>(row, x0, wd);
              row.out = got.data();
              const int64_t done = BilinearRowU8Vector(row, x0, wd, avx2);
              // The vector routine must stop at the last whole block of four pixels: wd = 10 and
              // x0 = 3 give done = 3 + 4 = 7, leaving pixels 7..9 to the scalar loop.
              ASSERT_EQ(done, x0 + ((wd - x0) & ~3));
              // The scalar routine resumes from done, so a done that is too large or too small
              // shows up as a mismatch.
              BilinearPixels<uint8_t>(row, done, wd);
              ASSERT_EQ(got, want) << "row " << y << " from " << x0;
            }
          }
        }
#else
  GTEST_SKIP() << "scalar-only build";
#endif
}

// The nearest-neighbour row of 1-, 3- and 4-byte pixels, with a background
// and without one (outside pixels keep their values), on sources with rows
// sized exactly, against the scalar copy.
TEST(NearestWarpKernel, VectorRowEqualsScalarTwin) {
#if ZV_RESAMPLE_SSE2
  // The kernel under test is AVX-512 only, so the test needs that level on the machine at run
  // time.
  if (rax::MachineVectorLevel() < rax::kVectorAvx512) GTEST_SKIP() << "no AVX-512 here";
  std::mt19937 rng(17);
  for (const int bytes : {1, 3, 4})
    for (const int ws : {1, 2, 75})
      for (const WarpCase& w : kWarps)
        for (int wd = 1; wd <= 70; wd += wd < 20 ? 1 : 5) {
          SCOPED_TRACE(::testing::Message() << w.name << " bytes " << bytes << " source width "
                                            << ws << " width " << wd);
          const int hs = 23;
          const auto src = RandomBytes(size_t(ws) * hs * bytes, &rng);
          const auto bg = RandomBytes(bytes, &rng);
          std::vector<int32_t> cols(2 * size_t(wd));
          for (int x = 0; x < wd; ++x) {
            cols[2 * x] = int32_t(((x + 0.5) * w.c[0]) * 256);
            cols[2 * x + 1] = int32_t(((x + 0.5) * w.c[3]) * 256);
          }
          for (int y = 0; y < 25; ++y)
            for (const bool withBg : {true, false}) {
              NearestRow row{cols.data(),
                             int32_t(((y + 0.5) * w.c[1] + w.c[2]) * 256),
                             int32_t(((y + 0.5) * w.c[4] + w.c[5]) * 256),
                             src.data(),
                             int64_t{ws} * bytes,
                             ws,
                             hs,
                             withBg ? bg.data() : nullptr,
                             bytes,
                             nullptr};
              const auto before = RandomBytes(size_t(wd) * bytes, &rng);
              // Both outputs start from the same random bytes, so pixels a run leaves unwritten,
              // such as outside pixels without a background, are compared too.
              std::vector<uint8_t> got = before, want = before;
              for (const int x0 : {0, 1, 3}) {
                if (x0 > wd) continue;
                row.out = want.data();
                NearestPixels<0>(row, x0, wd);
                row.out = got.data();
                const int64_t done = NearestRowU8Avx512(row, x0, wd);
                // With a source row under four bytes (ws = 1 with 1 or 3 bytes, ws = 2 with 1
                // byte), the kernel must do nothing and return x0. Otherwise it stops at whole
                // blocks of 16: wd = 40 and x0 = 1 give 1 + 32 = 33.
                ASSERT_EQ(done, ws * bytes < 4 ? x0 : x0 + ((wd - x0) & ~15));
                NearestPixels<0>(row, done, wd);
                ASSERT_EQ(got, want) << "row " << y << " from " << x0 << " background " << withBg;
              }
            }
        }
#else
  GTEST_SKIP() << "scalar-only build";
#endif
}

}  // namespace
