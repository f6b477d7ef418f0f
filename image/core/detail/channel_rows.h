// The row step of splitting and merging byte images with 2, 3 or 4
// channels into and from one-channel planes.
#pragma once

#include <cstdint>

// Moves `w` pixels between planes[0 .. all - 1] and the interleaved row
// `inter` (toPlanes: interleaved -> planes). vectorLevel caps the vector
// steps used, within what the processor has: 0 forces the one-element code,
// the twin that every vector step must equal; 1 allows SSSE3; 2 also AVX2.
// stream asks the AVX2 step to write past the caches where the destinations
// allow it, for outputs too large to stay cached; the values are the same.
void MoveRaxImagePlanesRow(uint8_t* const* planes, uint8_t* inter, int all, int64_t w,
                           bool toPlanes, int vectorLevel, bool stream);

// The vectorLevel that allows every vector step.
constexpr int kRaxPlanesAnyVector = 2;
