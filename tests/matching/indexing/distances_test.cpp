#include "matching/indexing/detail/descriptor_index_impl.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace indexing;

// Differing bits among the first `bits` bits, bit i being bit 7 - i % 8 of
// byte i / 8: the packing of binary descriptors, counted one bit at a time.
uint32_t ReferenceHamming(const uint8_t* a, const uint8_t* b, int bits) {
  uint32_t n = 0;
  for (int i = 0; i < bits; ++i) {
    const int shift = 7 - i % 8;
    n += ((a[i / 8] >> shift) & 1) != ((b[i / 8] >> shift) & 1);
  }
  return n;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& x : v) x = static_cast<uint8_t>(gen());
  return v;
}

// Every size from 0 to 300 bits, on rows starting at every byte offset
// within 8, so whole 8- and 4-byte groups, the byte tail and the partial
// last byte are all met at every alignment. Rows are cut exactly to the
// bytes the size needs, so a read past them is caught by the sanitizer.
TEST(HammingDistance, BothPathsMatchBitByBitCount) {
  for (int bits = 0; bits <= 300; ++bits) {
    const size_t bytes = static_cast<size_t>((bits + 7) / 8);
    for (int offset = 0; offset < 8; ++offset) {
      SCOPED_TRACE(::testing::Message() << bits << " bits at offset " << offset);
      const std::vector<uint8_t> pa = RandomBytes(bytes + offset, bits * 16 + offset);
      const std::vector<uint8_t> pb = RandomBytes(bytes + offset, bits * 16 + offset + 8);
      std::vector<uint8_t> a(pa.begin() + offset, pa.end()), b(pb.begin() + offset, pb.end());
      const uint32_t want = ReferenceHamming(a.data(), b.data(), bits);
      EXPECT_EQ(HammingDistanceTable(a.data(), b.data(), bits), want);
      if (HasPopcnt()) {
        EXPECT_EQ(HammingDistancePopcnt(a.data(), b.data(), bits), want);
      }
      EXPECT_EQ(HammingDistance(a.data(), b.data(), bits), static_cast<double>(want));
    }
  }
}

// 250-bit descriptors: 31 whole bytes and the top two bits of byte 31. The
// six low bits of that byte are padding (a computer that fills the last
// byte from its least significant bit puts its last tests there, and the
// index must still ignore them).
TEST(HammingDistance, PartialLastByteCountsOnlyItsTopBits) {
  std::vector<uint8_t> a(32, 0x00);
  for (int bit = 0; bit < 8; ++bit) {
    std::vector<uint8_t> b = a;
    b[31] = static_cast<uint8_t>(1u << bit);
    const double want = bit >= 6 ? 1.0 : 0.0;
    EXPECT_EQ(HammingDistance(a.data(), b.data(), 250), want) << "bit " << bit;
    EXPECT_EQ(HammingDistanceTable(a.data(), b.data(), 250), want) << "bit " << bit;
  }
  std::vector<uint8_t> b = a;
  b[31] = 0x3F;
  b[30] = 0x81;
  EXPECT_EQ(HammingDistance(a.data(), b.data(), 250), 2.0);
}

template <typename T>
std::vector<uint8_t> Row(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(RealDistances, AccumulateInDoubleInElementOrder) {
  // Values chosen so that float accumulation or another order would give a
  // different double.
  const std::vector<float> fa{1.0f, 1e8f, -3.25f, 0.1f, -1e-7f};
  const std::vector<float> fb{0.5f, -1e8f, 2.0f, 0.3f, 1e-7f};
  const std::vector<double> da{1.0, 1e17, -3.25, 0.1, 1e-300};
  const std::vector<double> db{0.5, -1e17, 2.0, 0.3, -1e-300};
  const int n = 5;
  double sad_f = 0, sq_f = 0, sad_d = 0, sq_d = 0;
  for (int i = 0; i < n; ++i) {
    const double df = static_cast<double>(fa[i]) - static_cast<double>(fb[i]);
    sad_f += std::fabs(df);
    sq_f += df * df;
    const double dd = da[i] - db[i];
    sad_d += std::fabs(dd);
    sq_d += dd * dd;
  }
  const auto ra = Row(fa), rb = Row(fb), rda = Row(da), rdb = Row(db);
  EXPECT_EQ(SadDistanceReal32(ra.data(), rb.data(), n), sad_f);
  EXPECT_EQ(EuclideanDistanceReal32(ra.data(), rb.data(), n), std::sqrt(sq_f));
  EXPECT_EQ(SadDistanceReal64(rda.data(), rdb.data(), n), sad_d);
  EXPECT_EQ(EuclideanDistanceReal64(rda.data(), rdb.data(), n), std::sqrt(sq_d));
  // Rows need no alignment.
  std::vector<uint8_t> shifted(ra.size() + 1);
  std::memcpy(shifted.data() + 1, ra.data(), ra.size());
  EXPECT_EQ(SadDistanceReal32(shifted.data() + 1, rb.data(), n), sad_f);
}

TEST(SelectDistance, ServesOnlyTheTypePairsOfTheTable) {
  struct Case {
    int type, distance;
    DistanceFunction want;
  };
  const Case cases[] = {
      {TYP_UINT1, DIST_HAMMING, HammingDistance},
      {TYP_UINT1, DIST_EUCLIDEAN, HammingDistance},
      {TYP_REAL32, DIST_HAMMING, SadDistanceReal32},
      {TYP_REAL32, DIST_EUCLIDEAN, EuclideanDistanceReal32},
      {TYP_REAL64, DIST_HAMMING, SadDistanceReal64},
      {TYP_REAL64, DIST_EUCLIDEAN, EuclideanDistanceReal64},
      {TYP_REAL32, 3, nullptr},
      {TYP_UINT1, 0, nullptr},
      {TYP_UINT8, DIST_HAMMING, nullptr},
      {TYP_REAL16, DIST_EUCLIDEAN, nullptr},
      {-1, DIST_HAMMING, nullptr},
      {12, DIST_HAMMING, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SelectDistance(c.type, c.distance), c.want) << c.type << "/" << c.distance;
}

}  // namespace
