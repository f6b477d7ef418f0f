// The search of RectGrouper::Add, eight groups at a time: the groups'
// rectangles as columns, and the AVX-512 form of the acceptance test with
// the scalar rule's arithmetic lane by lane.
#pragma once

#include <cstdint>

namespace objed {
namespace detail {

// Group g's rectangle: left, top, right, bottom and area, in 64 bits.
struct GroupColumns {
  const int64_t* left;
  const int64_t* top;
  const int64_t* right;
  const int64_t* bottom;
  const int64_t* area;
};

// The newest of groups 0 .. count - 1 whose overlap with the rectangle
// (left, top, right, bottom, area) is more than threshold times the larger
// area, or -1: the overlap as a product of 64-bit integers (0 unless both
// sides are positive) and the test in double precision, as the scalar rule.
// Call only where the processor has AVX-512 F, DQ, BW and VL; scalar-only
// builds return -2 (not searched).
int64_t NewestAcceptingGroupAvx512(const GroupColumns& groups, int64_t count, int64_t left,
                                   int64_t top, int64_t right, int64_t bottom, int64_t area,
                                   double threshold);

}  // namespace detail
}  // namespace objed
