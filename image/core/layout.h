// Layout operations of the image library: transposition, quarter turns,
// flips, and moving whole channels between images.
//
// All of them move elements without looking at their values, so they serve
// every element type and channel count, one-bit images included. They write
// into destinations that the caller has described and allocated; none of
// them allocates, frees or re-describes a caller's image. They return a
// RaxErr status and never throw. Statuses of the core operations they use
// (CopyRaxImage, AllocRaxImage, CheckRaxImageOverlap) are passed on.
#pragma once

#include <cstdint>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// Destination pixel (x, y) = source pixel (y, x), the elements of a pixel
// moving together and in order. dst must have src's transposed shape
// (CloneTransposedRaxImagePrototype describes it): width = src height,
// height = src width, and src's channels, type and memorySpace; strides are
// free, negative ones included. Images may share memory (a square image may
// be transposed into itself): the source is then read through a temporary
// copy. Bits after the last pixel of one-bit destination rows keep their
// values.
// BAD_ARGS for null or invalid images or a destination of another shape;
// NOT_IMPLEMENTED for memorySpace != 0; NO_MEMORY when the temporary cannot
// be allocated (dst not written). An empty source succeeds at once.
RaxErr TransposeRaxImage(RaxImg* dst, const RaxImg* src);

// Turns src by `quarterTurns` quarter turns, clockwise for a picture shown
// with row 0 on top; any count, negative ones included, is taken modulo 4.
// For 0 and 2 turns dst has src's shape, for 1 and 3 its transposed shape.
// 0 turns is CopyRaxImage; 1 and 3 are one transposition through a view
// with reversed rows, 2 one mirroring pass. dst may be src (for 1 and 3 only
// when square).
// BAD_ARGS for null/invalid images or a destination of the wrong shape;
// INTERNAL_ERROR for 1, 2 or 3 turns of an empty image.
RaxErr RotateRaxImageBy90(RaxImg* dst, const RaxImg* src, int32_t quarterTurns);

// Describes dst as the destination of RotateRaxImageBy90(dst, src,
// quarterTurns) and, with AO_ALLOCATE, allocates it (rows aligned to 16,
// pixels undefined): src's shape for an even count, its transposed shape
// (width and height exchanged) for an odd one, the count taken modulo 4 as
// the turn takes it. The allocation is kept apart from the turn so that a
// caller can tell a copy that could not be had from a turn that failed.
// Statuses and dst after a failure are those of CloneRaxImagePrototype and
// CloneTransposedRaxImagePrototype, which it calls.
RaxErr CloneTurnedRaxImagePrototype(RaxImg* dst, const RaxImg* src, int32_t quarterTurns,
                                    int allocation = AO_ALLOCATE);

// Mirrors src into dst (same shape and type, strides free): mode 0 reverses
// the order of the rows (upside down), mode 1 the pixels within every row
// (left and right exchanged), mode 2 both (a half turn). dst may be src or
// overlap it; the upside-down flip in place exchanges rows through one row
// of scratch memory. One-bit pixels that are not whole bytes are mirrored
// bit by bit, keeping the bits after a row's last pixel.
// BAD_ARGS for null/invalid images or different shapes; INTERNAL_ERROR for
// any other mode on a non-empty image, and for mode 2 on an empty image;
// modes 0 and 1 on an empty image succeed without writing.
RaxErr FlipRaxImage(RaxImg* dst, const RaxImg* src, int32_t mode);

// Distributes the channels of src over dsts[0 .. count - 1], in order: the
// first image receives the first channels, as many as it has, and so on.
// Every entry must have src's width, height, type and memorySpace, and their
// channel counts must add up to src's (all checked before anything is
// written). src is read completely before any entry is written, so an entry
// may share src's memory.
// BAD_ARGS for count < 1, null pointers, invalid images or mismatches;
// INTERNAL_ERROR when width or height is 0; NOT_IMPLEMENTED for
// memorySpace != 0; NO_MEMORY when a temporary cannot be allocated (nothing
// written then). Entries served before a later failure keep their pixels.
RaxErr SplitRaxImageChannels(RaxImg* const* dsts, const RaxImg* src, int32_t count);

// Gathers the channels of srcs[0 .. count - 1], in order, into dst; the
// reverse of SplitRaxImageChannels, with the same conditions and statuses.
// dst is written only once every source has been read.
RaxErr MergeRaxImageChannels(RaxImg* dst, const RaxImg* const* srcs, int32_t count);

// For i = 0 .. count - 1 in order, copies channel srcChannels[i] of src into
// channel dstChannels[i] of dst; channels of dst not named keep their
// values, a channel named twice ends with its last pair's value. dst and src
// must agree in width, height, type and memorySpace; their channel counts
// may differ. src is read completely first, so dst may be src or overlap it.
// BAD_ARGS for a null index list or count < 0 (tested first), null/invalid
// images, mismatches, or an index outside its image's channels; an empty
// dst or count 0 succeeds without writing; NOT_IMPLEMENTED for
// memorySpace != 0; NO_MEMORY when a temporary cannot be allocated.
RaxErr CopyRaxImageChannels(RaxImg* dst, const RaxImg* src, const int32_t* dstChannels,
                            const int32_t* srcChannels, int32_t count);
