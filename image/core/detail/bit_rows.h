// Bit-exact copying of one-bit rows (most significant bit first) between
// arbitrary bit offsets.
#pragma once

#include <cstdint>

namespace rax {
namespace detail {

// Copies n bits starting at bit `soff` (0..7) of `src` to bit `doff` (0..7)
// of `dst`; the destination bits before doff and after the last copied bit
// keep their values. Reads only the (soff + n + 7) / 8 source bytes and
// writes only the (doff + n + 7) / 8 destination bytes. The two byte ranges
// must not overlap. Whole 64-bit words in the middle, bytes at the ends.
void CopyBitRow(uint8_t* dst, int doff, const uint8_t* src, int soff, int64_t n);

// The same, one byte at a time: the reference the word path is tested against.
void CopyBitRowBytewise(uint8_t* dst, int doff, const uint8_t* src, int soff, int64_t n);

}  // namespace detail
}  // namespace rax
