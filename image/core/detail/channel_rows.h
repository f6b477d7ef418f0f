// The row step of splitting and merging byte images with 2, 3 or 4
// channels into and from one-channel planes.
#pragma once

#include <cstdint>

// Moves `w` pixels between planes[0 .. all - 1] and the interleaved row
// `inter` (toPlanes: interleaved -> planes). allowVector false forces the
// one-element code, the twin that the vector step must equal.
void MoveRaxImagePlanesRow(uint8_t* const* planes, uint8_t* inter, int all, int w, bool toPlanes,
                           bool allowVector);
