// The box-shrunk channel mean of an 8-bit image in one pass over the
// source: what a one-channel working picture (a detector's, a preview's) is
// usually made of, without the full-size one-channel image between the two
// steps.
#pragma once

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// dst, one channel, gets the bits of ReduceImageChannels(grey, src, OP_AVE)
// followed by BoxShrinkImage(dst, grey): each pixel's channel mean rounded
// to nearest (halves up), then the mean of each group of rows rounded, then
// the mean of each group of columns of that rounded, the groups those of
// box shrinking (source row m belongs to destination row
// floor((2m + 1) Hd / (2 Hs)), columns alike). Every channel count is
// served; a one-channel src is box shrunk as it is. Equal sizes give the
// channel mean itself.
// TYP_UINT8 only: NOT_IMPLEMENTED for a pair of another element type, and
// for images outside host memory. BAD_ARGS: null or invalid images, dst
// with more than one channel, element types that differ, dst larger than
// src in either direction, or images sharing memory. A dst without pixels
// succeeds without writing. Nothing is written when a check fails;
// NO_MEMORY (row scratch) leaves dst unwritten as well.
RaxErr ShrinkImageChannelMean(RaxImg* dst, const RaxImg* src);
