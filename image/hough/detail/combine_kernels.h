// Vector forms of the combining rows of the fast Hough transform: t[e] =
// op(u[e], v[e]) for sums, minima and maxima, the same arithmetic as the
// scalar rule element by element (8- and 16-bit sums saturate, wider
// integer sums wrap, reals round once; a real minimum keeps a unless b <
// a, a maximum keeps a unless a < b). Means stay scalar.
#pragma once

#include <cstdint>

namespace rax {
namespace hough {

// The elements done from the start of the rows (the caller finishes the
// rest with the scalar rule): whole vectors for AVX2, every element for
// AVX-512 (the last vector under a mask); 0 for a type or op not served, or
// in scalar-only builds. Only call the AVX forms where the processor has
// them.
using CombineRunFn = int64_t (*)(uint8_t* t, const uint8_t* u, const uint8_t* v, int64_t count);

// The form for a type, op and usable vector level (kVectorAvx2 or above),
// chosen once per transform; null when none serves them.
CombineRunFn CombineRunFor(int type, int op, int level);

}  // namespace hough
}  // namespace rax
