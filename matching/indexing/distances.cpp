// Distances between descriptor rows, and the one-time probe of the
// population-count instruction that the Hamming distance relies on.
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "matching/indexing/detail/descriptor_index_impl.h"

namespace indexing {
namespace {

// Set-bit counts of every byte value, filled in at compile time; for example, entry 0x0B (binary
// 1011) holds 3.
struct ByteCounts {
  uint8_t n[256];
  constexpr ByteCounts() : n() {
    for (int i = 0; i < 256; ++i) {
      int c = 0;
      for (int v = i; v; v >>= 1) c += v & 1;
      n[i] = static_cast<uint8_t>(c);
    }
  }
};
constexpr ByteCounts kByteCounts;

// Scalar-only builds and processors other than x86 report no instruction without probing.
bool ProbePopcnt() {
#if defined(ZV_SCALAR_ONLY) || !(defined(__x86_64__) || defined(__i386__))
  return false;
#else
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid returns 0 when leaf 1 cannot be queried, and that also counts as no instruction.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 23)) != 0;
#endif
}

// Decided once, before main, and only read afterwards.
const bool kHasPopcnt = ProbePopcnt();

// The bits of a partial last byte that count: its top r bits.
inline uint32_t TailCount(const uint8_t* a, const uint8_t* b, int whole, int r) {
  // r is zero when the size is a multiple of 8; then the byte after the whole bytes is never read.
  if (r == 0) return 0;
  // Keeps the top r bits of the byte: for 259 bits, whole is 32 and r is 3, so 0xFF >> 3 gives
  // 0x1F and its complement gives 0xE0.
  const uint8_t mask = static_cast<uint8_t>(~(0xFFu >> r));
  return kByteCounts.n[static_cast<uint8_t>((a[whole] ^ b[whole]) & mask)];
}

// Copies the element with memcpy, so a row needs no alignment for T.
template <typename T>
inline T LoadElement(const uint8_t* p, int i) {
  T v;
  std::memcpy(&v, p + static_cast<size_t>(i) * sizeof(T), sizeof(T));
  return v;
}

// A size of zero or less gives 0.
template <typename T>
double SadDistance(const uint8_t* a, const uint8_t* b, int size) {
  double sum = 0.0;
  for (int i = 0; i < size; ++i)
    sum += std::fabs(static_cast<double>(LoadElement<T>(a, i)) -
                     static_cast<double>(LoadElement<T>(b, i)));
  return sum;
}

template <typename T>
double EuclideanDistance(const uint8_t* a, const uint8_t* b, int size) {
  // Squares are summed in double, and the root is taken once at the end.
  double sum = 0.0;
  for (int i = 0; i < size; ++i) {
    const double d = static_cast<double>(LoadElement<T>(a, i)) -
                     static_cast<double>(LoadElement<T>(b, i));
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace

bool HasPopcnt() { return kHasPopcnt; }

uint32_t HammingDistanceTable(const uint8_t* a, const uint8_t* b, int bits) {
  // A size of zero or less gives 0 and reads nothing.
  if (bits <= 0) return 0;
  const int whole = bits / 8;
  uint32_t count = 0;
  for (int i = 0; i < whole; ++i) count += kByteCounts.n[a[i] ^ b[i]];
  return count + TailCount(a, b, whole, bits % 8);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("popcnt")))
#endif
uint32_t HammingDistancePopcnt(const uint8_t* a, const uint8_t* b, int bits) {
  if (bits <= 0) return 0;
  const int whole = bits / 8;
  uint64_t count = 0;
  // i carries over from the 8-byte loop to the 4-byte step and then to the byte loop.
  int i = 0;
  // Eight bytes per instruction; the count of a byte sequence does not depend
  // on how it is grouped, so this equals the table path bit for bit.
  for (; i + 8 <= whole; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    count += static_cast<uint64_t>(__builtin_popcountll(x ^ y));
  }
  // Fewer than 8 whole bytes remain here, so at most one 4-byte step runs; for 31 bytes, three
  // 8-byte steps cover 24 of them, one 4-byte step reaches 28 and the table counts the last 3.
  if (i + 4 <= whole) {
    uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    count += static_cast<uint64_t>(__builtin_popcount(x ^ y));
    i += 4;
  }
  for (; i < whole; ++i) count += kByteCounts.n[a[i] ^ b[i]];
  return static_cast<uint32_t>(count) + TailCount(a, b, whole, bits % 8);
}

uint32_t CountDifferingBits(const uint8_t* a, const uint8_t* b, int bits) {
  // kHasPopcnt is fixed before main, so every call takes the same path.
  return kHasPopcnt ? HammingDistancePopcnt(a, b, bits) : HammingDistanceTable(a, b, bits);
}

double HammingDistance(const uint8_t* a, const uint8_t* b, int bits) {
  return static_cast<double>(CountDifferingBits(a, b, bits));
}

double SadDistanceReal32(const uint8_t* a, const uint8_t* b, int size) {
  return SadDistance<float>(a, b, size);
}
double SadDistanceReal64(const uint8_t* a, const uint8_t* b, int size) {
  return SadDistance<double>(a, b, size);
}
double EuclideanDistanceReal32(const uint8_t* a, const uint8_t* b, int size) {
  return EuclideanDistance<float>(a, b, size);
}
double EuclideanDistanceReal64(const uint8_t* a, const uint8_t* b, int size) {
  return EuclideanDistance<double>(a, b, size);
}

DistanceFunction SelectDistance(int descriptor_type, int distance_type) {
  // Distance types other than these two get null.
  if (distance_type != DIST_HAMMING && distance_type != DIST_EUCLIDEAN) return nullptr;
  const bool hamming = distance_type == DIST_HAMMING;
  switch (descriptor_type) {
    case TYP_UINT1:
      return HammingDistance;  // both distance types count differing bits
    case TYP_REAL32:
      // For real descriptors, DIST_HAMMING selects the sum of absolute differences.
      return hamming ? SadDistanceReal32 : EuclideanDistanceReal32;
    case TYP_REAL64:
      return hamming ? SadDistanceReal64 : EuclideanDistanceReal64;
    default:
      return nullptr;
  }
}

}  // namespace indexing
