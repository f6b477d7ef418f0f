// Packed one-bit rows (most significant bit first) copied or expanded to
// one byte per bit.
#include <array>
#include <cstring>

#include "image/io/image_file_readers.h"

namespace {

// Eight output bytes per source byte, bit 7 first.
struct ExpandTable {
  std::array<std::array<uint8_t, 8>, 256> pattern;
};

// Entry [v][b] tests bit 7 - b of v, so index 0 is the most significant bit, and set != invert
// acts as an exclusive or. Example: v 0xA0 gives 255, 0, 255, 0, 0, 0, 0, 0, and inverted gives 0,
// 255, 0, 255, 255, 255, 255, 255.
constexpr ExpandTable MakeExpandTable(bool invert) {
  ExpandTable t{};
  for (int v = 0; v < 256; ++v)
    for (int b = 0; b < 8; ++b) {
      const bool set = ((v >> (7 - b)) & 1) != 0;
      t.pattern[v][b] = (set != invert) ? 255 : 0;
    }
  return t;
}

// Both polarities are built at compile time, so the expanders only index them.
constexpr ExpandTable kExpand = MakeExpandTable(false);
constexpr ExpandTable kExpandInverted = MakeExpandTable(true);

}  // namespace

void CopyBitRow(uint8_t* dst, const uint8_t* src, int n, bool invert) {
  if (n <= 0) return;
  const int whole = n / 8;
  if (invert) {
    for (int i = 0; i < whole; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
  } else {
    std::memcpy(dst, src, static_cast<size_t>(whole));
  }
  // The bits of the last partial byte are set one by one so that destination bits past n keep
  // their values. For n = 10, whole is 1, and bits 8 and 9 use masks 0x80 and 0x40 of byte 1.
  for (int i = whole * 8; i < n; ++i) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
    const bool set = ((src[i / 8] & mask) != 0) != invert;
    if (set)
      dst[i / 8] = static_cast<uint8_t>(dst[i / 8] | mask);
    else
      dst[i / 8] = static_cast<uint8_t>(dst[i / 8] & ~mask);
  }
}

void ExpandBitRow(uint8_t* dst, const uint8_t* src, int n, bool invert) {
  if (n <= 0) return;
  const ExpandTable& table = invert ? kExpandInverted : kExpand;
  const int whole = n / 8;
  for (int i = 0; i < whole; ++i) std::memcpy(dst + 8 * i, table.pattern[src[i]].data(), 8);
  // Only rest bytes of the partial byte's pattern are copied, so nothing is written past dst[n -
  // 1].
  const int rest = n % 8;
  if (rest)
    std::memcpy(dst + 8 * whole, table.pattern[src[whole]].data(), static_cast<size_t>(rest));
}
