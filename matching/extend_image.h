// Copying a picture into a larger image whose margins are filled by a
// border mode, so that patches around points near the edge can be sampled
// without bounds tests.
#pragma once

#include <cstdint>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// Copies src into the interior of dst at (left, top) and fills the margins
// (left columns on either side, top rows above and below) by `border`:
//   BO_REPEAT     the nearest edge pixel            a a a b c c c
//   BO_SYMMETRIC  mirrored, edge pixel repeated     b a a b c c b
//   BO_CYCLIC     periodic                          b c a b c a b
//   BO_CONSTANT   the pixel `value` (channels x element size bytes of the
//                 images' type)                     v v a b c v v
// (one row a b c with margins of 2). Margins may be wider than the picture:
// cyclic tiles it and symmetric reflects again and again (source column of
// offset i: m = i mod 2w, taken as m when m < w and 2w - 1 - m otherwise).
// For repeat, symmetric and cyclic the side columns of the interior rows are
// filled first and whole rows are then copied outwards, so corners follow
// the mode both ways; constant fills the left and right strips, then the top
// and bottom bands (which hold the corners).
//
// dst is allocated by the caller with src's element type and channels; it
// must hold src plus both margins (repeat also accepts a smaller margin on
// the right and below, filling up to dst's last column and row).
// Returns BAD_ARGS for a negative margin, null images, a dst too small or of
// another type, or a picture without pixels to extend from; BO_IGNORE
// returns NOT_IMPLEMENTED and BO_VOID INTERNAL_ERROR, both after the interior
// was copied and whatever the margins; any other mode code NOT_SUPPORTED.
// Never throws. On failure dst may be partly written.
RaxErr ExtendImage(RaxImg* dst, const RaxImg* src, int32_t left, int32_t top, int32_t border,
                   const void* value);
