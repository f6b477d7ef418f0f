// The AVX-512 interior block of the bilinear projective warp of 8-bit
// three-channel images, chosen at run time: sixteen columns at once, with
// the operations of the four-column groups (bilinear_warp.cpp) lane by lane.
#pragma once

#include <cstdint>

namespace rax {
namespace warp {

// The column terms of the blocks: for the block of sixteen columns starting
// at column 16 k, floats 48 k .. 48 k + 47 hold its sixteen X, sixteen Y and
// sixteen Q terms, the same values as PrecomputeWarpColumnTerms gives; the
// first count rounded down to a multiple of sixteen columns.
void PrecomputeWarpColumnTermsBlocked16(float* terms, const float m[9], int count);

// Sixteen columns whose terms start at t (a block of the layout above):
// when every pixel's four neighbours lie inside the source, writes the
// sixteen pixels at d and returns true; otherwise writes nothing and returns
// false. Only where the processor has AVX-512, and only for sources whose
// byte offsets (|stride| Hs + 3 Ws) fit 32 bits.
bool InteriorBlock16U8C3Avx512(uint8_t* d, const float* t, float Xr, float Yr, float Qr,
                               const uint8_t* base, int64_t stride, int32_t Ws, int32_t Hs);

}  // namespace warp
}  // namespace rax
