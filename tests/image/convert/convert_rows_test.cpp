// The vector rows of the conversion against their scalar twins, bit for
// bit, across lengths around the vector block edges and at every byte
// misalignment.
#include "image/convert/detail/convert_kernels.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using rax::convert::detail::ConvertRowScalar;
using rax::convert::detail::RowRoutine;
using rax::convert::detail::VectorRow;

// Source bytes: random, with specials planted for real sources (NaNs of
// both signs, infinities, halves, values beyond every bound).
template <class S>
std::vector<uint8_t> SourceBytes(int64_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(static_cast<size_t>(count * sizeof(S)) + 16);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  if constexpr (std::is_same_v<S, float>) {
    const float specials[] = {0.5f, -0.5f, 254.5f, 255.49f, 1e30f, -1e30f, -0.0f, 0.49999997f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN()};
    for (int64_t i = 0; i < count; ++i) {
      float v;
      if (i % 3 == 0) v = specials[(i / 3) % 12];
      else v = static_cast<float>(static_cast<int32_t>(rng() % 700) - 200) / 2.5f;
      std::memcpy(bytes.data() + i * 4, &v, 4);
    }
  }
  return bytes;
}

template <class D, class S>
void ExpectVectorMatchesScalar() {
  if (!VectorRow<typename RowRoutine<D, S>::Dst, S>::kHave) GTEST_SKIP() << "no vector path in this build";
  for (int64_t n = 0; n <= 70; ++n) {
    for (int misalign = 0; misalign < 4; ++misalign) {
      const std::vector<uint8_t> src = SourceBytes<S>(n + 1, static_cast<uint32_t>(n * 7 + misalign));
      const size_t dst_bytes = static_cast<size_t>(n) * sizeof(D) + 32;
      std::vector<uint8_t> got(dst_bytes, 0xA5), want(dst_bytes, 0xA5);
      RowRoutine<D, S>::Convert(got.data() + misalign, src.data() + misalign, n);
      ConvertRowScalar<D, S>(want.data() + misalign, src.data() + misalign, n);
      ASSERT_EQ(got, want) << "n=" << n << " misalign=" << misalign;  // canaries included
    }
  }
}

TEST(ConvertRows, Real32FromUint8) { ExpectVectorMatchesScalar<float, uint8_t>(); }
TEST(ConvertRows, Real32FromInt8) { ExpectVectorMatchesScalar<float, int8_t>(); }
TEST(ConvertRows, Real32FromUint16) { ExpectVectorMatchesScalar<float, uint16_t>(); }
TEST(ConvertRows, Real32FromInt16) { ExpectVectorMatchesScalar<float, int16_t>(); }
TEST(ConvertRows, Real32FromUint32) { ExpectVectorMatchesScalar<float, uint32_t>(); }
TEST(ConvertRows, Real32FromInt32) { ExpectVectorMatchesScalar<float, int32_t>(); }
TEST(ConvertRows, Uint8FromReal32) { ExpectVectorMatchesScalar<uint8_t, float>(); }
TEST(ConvertRows, Uint16FromUint8) { ExpectVectorMatchesScalar<uint16_t, uint8_t>(); }
TEST(ConvertRows, Int16FromUint8) { ExpectVectorMatchesScalar<int16_t, uint8_t>(); }
TEST(ConvertRows, Uint8FromUint16) { ExpectVectorMatchesScalar<uint8_t, uint16_t>(); }

TEST(ConvertRows, Real32FromUint8AtEveryVectorLevel) {
  // Each narrower level on this machine against the scalar rule: the wide
  // blocks (64, 16; 32, 8 elements), the SSE2 ones after them and the tail;
  // destinations at every offset from a 64-byte line (the AVX-512 form
  // aligns its stores behind a masked first block when it can).
  for (const int level : {rax::kVectorNone, rax::kVectorSse2, rax::kVectorAvx2, rax::kVectorAvx512}) {
    for (int64_t n = 0; n <= 150; ++n) {
      for (int offset = static_cast<int>(n % 4); offset < 64; offset += 4 + static_cast<int>(n % 3)) {
        const std::vector<uint8_t> src = SourceBytes<uint8_t>(n + 1, static_cast<uint32_t>(n * 13 + level));
        const size_t dst_bytes = static_cast<size_t>(n) * 4 + 128;
        std::vector<uint8_t> got(dst_bytes, 0xA5), want(dst_bytes, 0xA5);
        uint8_t* line = got.data() + (64 - reinterpret_cast<uintptr_t>(got.data()) % 64) % 64;
        uint8_t* at = line + offset;
        const size_t skip = static_cast<size_t>(at - got.data());
        const int64_t done = rax::convert::detail::ConvertRowVector_REAL32_UINT8(
            at, src.data() + offset % 16, n, level);
        ASSERT_LE(done, n);
        ConvertRowScalar<float, uint8_t>(at, src.data() + offset % 16, n, done);
        ConvertRowScalar<float, uint8_t>(want.data() + skip, src.data() + offset % 16, n);
        ASSERT_EQ(got, want) << "level " << level << " n=" << n << " offset " << offset;  // canaries included
      }
    }
  }
}

}  // namespace
