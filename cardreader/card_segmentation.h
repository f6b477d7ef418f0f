// The card reader's projection-profile tools: the text band of a known
// height in a zone, the cut of a line into characters of bounded width, the
// three equally spaced text lines of a zone, and the fitting of character
// rectangles to their line.
//
// Images are one-channel unsigned 8-bit; profiles are std::vector<float>
// with one value per row (or per column), index 0 the top row (left
// column). A band is a [top, bottom) pair of profile indices, bottom
// excluded. A cut list holds {position, accumulated value} pairs. Statuses
// are RaxErr codes; nothing here throws but for allocation.
#pragma once

#include <utility>
#include <vector>

#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"

namespace vl {
namespace cardreader {

using CutList = std::vector<std::pair<int, float>>;
using Band = std::pair<int, int>;

// One entry per row of `image` (per column when `transposed`): the sum of
// the row's values, each first clipped to a level L that leaves about the
// share 1 - quantile of all values above it (L = 255, no clipping, for a
// quantile of 1 or more). BAD_ARGS for anything but an unsigned 8-bit image;
// the transposition's status when it fails. profile is untouched on failure.
int ProfileSums(const RaxImg& image, std::vector<float>& profile, bool transposed, double quantile);

// Maps the profile onto [0, 1] by its minimum m and maximum M, over the
// range M - m but at least `min_range`: (M - v) / range when `inverted`,
// else (v - m) / range; then, for sigma above 0, smooths it with a Gaussian
// of that sigma (void border).
void NormalizeProfile(std::vector<float>& profile, bool inverted, double sigma, double min_range);

// The band of height a with the largest profile sum. e = (int)(a * margin)
// rows on each side are a margin: the inner band of d = a - 2e rows is
// found first (the densest window, whose running sum never takes in the
// last value), then widened by e on both sides and shifted, keeping its
// height, to start at 0 or end at n when it falls outside. Writes top and
// bottom and, when `contrast` is not null, (inner mean - outside mean + 1) /
// 2 of the inner band before widening (the outside mean 0 when nothing lies
// outside). Returns the widened start before shifting: negative when the
// band had to be moved down. Callers check d >= 1 and n > d (FindTextBand
// does); otherwise the result is meaningless but memory-safe.
int FindStrongestBand(const std::vector<float>& profile, int a, double margin, int& top,
                      int& bottom, double* contrast);

// The band of height a of horizontal ink edges in `image`: the absolute
// difference of each pixel with its right neighbour, row sums clipped at the
// 0.95 quantile, normalised (minimum range 1) and FindStrongestBand.
// BAD_ARGS for a non-8-bit image, an image narrower than 2 pixels, an inner
// band height a - 2 * (int)(a * margin) below 1, or an image not taller than
// it; library statuses otherwise. top, bottom and contrast are written only
// on success.
int FindTextBand(const RaxImg& image, int a, double margin, int& top, int& bottom,
                 double* contrast);

// Cuts at profile positions, consecutive cuts lo to hi apart, maximising the
// mean profile value at the cuts after the first. Dynamic programme over
// the positions: each takes the predecessor j in [i - hi, i - lo] with the
// best mean (the first on ties); a position without one starts a chain. The
// chain ends at the first position from n - lo on with the best mean. The
// list runs from the chain's start to its end, each entry {position,
// accumulated value}. Empty when no position from n - lo on has a
// predecessor, and for lo < 1 or hi < lo (a position would be its own
// predecessor).
void FindCharacterCuts(CutList& cuts, const std::vector<float>& profile, int lo, int hi);

// Cuts the line `line` of `image` into characters lo to hi pixels wide at
// the columns with the least vertical edge energy (profile smoothed by
// sigma) and appends one rectangle per pair of consecutive cuts, spanning
// the line's height. score (when not null) gets the last cut's accumulated
// value over the number of cuts. Returns 0; -4 (INTERNAL_ERROR) when fewer
// than two cuts come out; BAD_ARGS for a non-8-bit image, a line outside
// it, lo < 1 or hi < lo; library statuses otherwise. Nothing is appended on
// failure.
int SegmentCharacters(const RaxImg& image, std::vector<vl::rect2<int>>& rects,
                      const vl::rect2<int>& line, int lo, int hi, double sigma, double* score);

// sums[i] = profile[i] + ... + profile[i + length - 1] for every entry of
// sums, which the caller sizes (to n - length).
void SlidingSums(std::vector<float>& sums, const std::vector<float>& profile, int length);

// The `count` equally spaced bands of height pitch that best cover the
// profile: pitches pitch .. pitch + 2e (e = (int)(pitch * margin)) and
// every start are tried, scoring each inner band's mean (height d = pitch -
// 2e) and subtracting a quarter of the profile in the middle of each gap;
// later candidates win ties. Band j is [s - e + j p, s + d + e + j p)
// clipped to [0, n]. No bands when the profile is too short for `count`
// bands of the inner height.
void FitLineBands(const std::vector<float>& profile, std::vector<Band>& bands, int pitch,
                  double margin, int count);

// The three text lines of a card zone as bands of rows, from the horizontal
// edges of the image left of its last 3 * font_width + 1 columns, spread by
// the font width and opened vertically. BAD_ARGS for a non-8-bit image or
// one too narrow for the edge columns; library statuses otherwise.
int FindLineBands(const RaxImg& image, std::vector<Band>& bands, int font_width, int font_height,
                  double margin);

// FindLineBands, then one full-width rectangle per band. rects is replaced.
int FindTextLines(const RaxImg& image, std::vector<vl::rect2<int>>& rects, int font_width,
                  int font_height, double margin);

// Gives every rectangle the text band found in the line they span (from the
// first rectangle's x to the last one's right edge, at the first one's rows):
// FindTextBand of height font_height - 2c (c = (int)(font_height *
// margin)), margin 0.05, widened by c and clipped to the image. Nothing to
// do for no rectangles. The band search's status on failure, rectangles
// unchanged.
int FitRectsToLine(const RaxImg& image, std::vector<vl::rect2<int>>& rects, int font_height,
                   double margin);

// Moves every rectangle by the point.
void ShiftRects(std::vector<vl::rect2<int>>& rects, const vl::pnt2<int>& shift);

}  // namespace cardreader
}  // namespace vl
