// The warp drivers with their vector paths switchable, so that tests can
// hold the vector and the scalar paths of one build against each other. The
// public drivers call these with kVectorDefault; `vector` is ignored where
// the build has no vector paths.
#pragma once

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

namespace rax {
namespace warp {

// Nearest neighbour for any element size (1, 2, 4 or 8 bytes).
RaxErr WarpProjectiveNearestImpl(RaxImg* dst, const RaxImg* src, const double* c,
                                 const void* bg, bool vector);
// Bilinear in floating point for the ten numeric element types; level is
// the widest VectorLevel its kernels may take (kVectorNone: scalar only).
RaxErr WarpProjectiveBilinearImpl(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg, int level);
// Bilinear in fixed point for TYP_UINT8.
RaxErr WarpProjectiveBilinearFixed8uImpl(RaxImg* dst, const RaxImg* src, const double* c,
                                         const void* bg, bool vector);

}  // namespace warp
}  // namespace rax
