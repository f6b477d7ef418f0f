// The geometric front end of one attempt of the MRZ snapshot pipeline: the
// candidate windows of a picture, a window turned by a configured angle, a
// rectangle fitted to the aspect of the standard zone, a TD1 card found by
// its outline, the zone cut out of a window into the grey work image of the
// standard zone size, and the way back from work-image rectangles to window
// and picture coordinates.
//
// The functions keep the image library's status convention: they return 0
// or a negative RaxErr, never throw for image failures, and free their
// temporaries on every path. Images they create are new buffers that the
// caller frees (RaxImgGuard); on failure such an output holds no buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geo/geometry.h"
#include "foundation/geo/projective_transform.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "image/core/simple_image.h"
#include "mrz/engine/mrz_segmenter.h"
#include "mrz/mrz_session_settings.h"

namespace MRZCORE {

class EngineSettings;
struct ServerModeSettings;

// The candidate windows of a snapshot, in search order: the region of
// interest first; then, only when server_mode_enabled, the windows of every
// "subwindows" entry in turn. An entry with ratios rw, rh and step counts
// sx, sy gives windows of roi.width x rw by roi.height x rh (halves away
// from zero) at horizontal offsets centre, left 1, right 1, left 2, ...
// (sx - 1 each side, held inside the region) combined with the vertical
// offsets built alike, horizontal offsets in the outer loop.
std::vector<vl::rect2<int>> BuildCandidateWindows(const vl::rect2<int>& roi,
                                                  const ServerModeSettings& server_mode,
                                                  bool server_mode_enabled);

// canvas (without a buffer) becomes a new image of the window's element type
// and channels that holds `window` turned by alpha degrees about both
// centres, bilinearly, white (255 in every byte) where the window does not
// reach. Its size is that of the window's bounding box at the angle reduced
// into [0, 90] degrees, truncated. BAD_ARGS for null images; otherwise the
// allocation's or RotateImage's status (canvas freed again).
RaxErr RotateWindow(RaxImg* canvas, const RaxImg* window, double alpha_degrees);

// The canvas size RotateWindow gives a window_width x window_height window
// turned by alpha degrees.
void RotatedCanvasSize(int window_width, int window_height, double alpha_degrees, int* width,
                       int* height);

// `rect` shrunk around its centre to the aspect zone_width / zone_height of
// the attempt's settings when its own aspect differs from it by more than
// `tolerance` (relative); otherwise `rect` itself. Every new value is
// rounded half away from zero; one outside the int32 range (or not a
// number) becomes INT32_MIN.
vl::rect2<int> FitZoneAspect(const vl::rect2<int>& rect, const MrzSessionSettings& attempt,
                             double tolerance);

// grey (without a buffer) becomes a new one-channel image of width x height
// (enlarged by `quality`, QO_PIXEL or QO_SUBPIXEL as ScaleImage takes it;
// box averages when shrinking) of `src`'s grey values:
// a one-channel source as it is; with three or four channels the green
// channel (channel 1) for kGrayscaleGreen or the mean of channels 0..2 for
// kGrayscaleAverage. BAD_ARGS (-1) for null images, another channel count
// or an unknown method of a colour image; otherwise the first failing
// status (grey freed again).
RaxErr ConvertZoneToGray(RaxImg* grey, const RaxImg* src, int width, int height,
                         int32_t grayscaling_method, int quality = QO_PIXEL);

// The median of the values counted in `counts` (`total` of them in all):
// the least value with at least half of them at or below it.
int HistogramMedian(const int64_t counts[256], int64_t total);

// A pixel of 8-bit channels is coloured (a stamp's or a pen's ink rather
// than black print or paper) when its lightest channel `hi` is at least
// kMarkSaturation brighter than its darkest `lo` (HSV saturation).
constexpr double kMarkSaturation = 0.2;
inline bool Saturated(int hi, int lo) { return hi > 0 && hi - lo >= kMarkSaturation * hi; }

// ink (without a buffer) becomes a one-channel image of `picture` (3 or 4
// channels of 8 bits): each pixel's lightest channel, a coloured one's
// (Saturated) raised by the lightness `mark` (1 to 255) of a mark in colour
// to the paper's white. Print under the mark stays as dark, in proportion,
// as it is beside it. BAD_ARGS for null images, another channel count or
// type, or a `mark` out of range; otherwise the first failing status.
RaxErr MarkFreeInk(RaxImg* ink, const RaxImg* picture, int mark);

// Cuts the zone rectangle, turned by `angle` radians about the window's
// origin, out of `window` (nearest neighbour, or bilinear for a zone less
// than half of zone_width wide, which is then enlarged bilinearly as well;
// grey 128 in every byte where the window does not reach) and
// converts it with ConvertZoneToGray into
// `work` (without a buffer), a new image of zone_width x zone_height of the
// attempt's settings. On success `transform` becomes the bare rotation by
// `angle`, which takes zone-frame points (ConvertZoneRect's d, e, which
// already hold the zone's origin) to window points; on failure it is left
// unchanged. BAD_ARGS for null images; otherwise the first failing status.
RaxErr ExtractZone(RaxImg* work, const RaxImg* window, const vl::rect2<int>& zone, double angle,
                   const MrzSessionSettings& attempt, int32_t grayscaling_method,
                   vl::geo::ProjectiveTransform& transform);

// Warps the quadrangle `quad` of `window` (top-left, top-right,
// bottom-right, bottom-left; a zone seen at a slant) onto a rectangle of its
// mean side lengths, `zone` = {0, 0, that width, that height} (nearest
// neighbour or bilinear as in ExtractZone, grey 128 in every byte where the
// window does not reach), and
// converts it with ConvertZoneToGray into `work` (without a buffer), a new
// image of zone_width x zone_height of the attempt's settings. On success
// `transform` maps the zone frame onto the window (ConvertZoneRect's d, e
// to window points). NO_SENSE, nothing changed, for a quadrangle that
// admits no such map (not convex, a corner nearly flat, a side under one
// pixel); BAD_ARGS for null images; otherwise the first failing status.
RaxErr ExtractZoneQuad(RaxImg* work, const RaxImg* window, const vl::quad2<double>& quad,
                       const MrzSessionSettings& attempt, int32_t grayscaling_method,
                       vl::rect2<int>& zone, vl::geo::ProjectiveTransform& transform);

// The zone `zone` grown by `share` of its width on the left and right and
// by `share` of its height above and below, so that its aspect stays; the
// growth is rounded to whole pixels. The window may not reach it all
// (ExtractZone fills grey there).
vl::rect2<int> WidenZoneRect(const vl::rect2<int>& zone, double share);

// The quadrangle `quad` (corners as ExtractZoneQuad takes them) grown the
// same way: each corner moves away from its neighbour along the top or
// bottom side by `share` of that side, and away from its neighbour along
// the left or right side by `share` of that side. A rectangle grows as
// WidenZoneRect grows it, without the rounding.
vl::quad2<double> WidenZoneQuad(const vl::quad2<double>& quad, double share);

// The quadrangle `quad` (corners as ExtractZoneQuad takes them) with its
// left and right sides shortened about their middles, both by the mean of
// the two sides' lengths over the longer one's: its work image then shows
// the print as high, for its width, as the longer side sees it. Warped from
// `quad` itself the print takes the mean of both ends' heights, squashed
// where a keystone has shortened one end. A quadrangle whose sides are
// equally long comes back unchanged.
vl::quad2<double> LongerSideZoneQuad(const vl::quad2<double>& quad);

// The slope, in radians within +-reach, of the text lines of a grey work
// image (one channel, unsigned 8-bit): the shear under which the rows'
// darkness, taken about its mean over the image reduced four times (sums of
// 4 x 4 blocks), is most concentrated. Slopes are tried from 0 outwards in steps of
// 0.005, so a tie keeps the smaller one; a positive slope means lines that
// descend to the right. 0 for an image under 8 x 4 reduced pixels or of
// another format.
double TextLineSlope(const RaxImg& work, double reach);

// The zone `zone`, cut at `angle` as ExtractZone cuts it, cut instead at
// `turned` about the same window point in its centre: the rectangle of the
// same size whose centre shows that point when extracted at `turned`.
vl::rect2<int> TurnZoneRect(const vl::rect2<int>& zone, double angle, double turned);

// What the TD1 card finder answers for one window and angle.
struct Td1CardFind {
  // A card was outlined with a score above 0.165 and its zone segments.
  bool found = false;
  // When found: the grey zone image, TD_1 standard width x height.
  vl::utils::SimpleImage zone;
  // The segmentation of `zone`: fresh (ok false) for every run.
  MrzSegmentationResult segmentation;
  // When found: the map from card coordinates (the standard card size) to
  // window coordinates, the pipeline's new transform.
  vl::geo::ProjectiveTransform transform;
  // When found: the attempt's settings with the TD_1 zone geometry, which
  // replace the attempt's own.
  MrzSessionSettings settings;
};

// The map from the standard card frame (0, 0)-(width, height) onto the
// refinder's four corners (top-left, top-right, bottom-right, bottom-left).
// False, `out` untouched, when the corners admit none (three of them on a
// line, a corner nearly flat): such an outline is no card, not an error.
bool MapCardOntoCorners(const vl::pnt2<int32_t> (&corners)[4], int width, int height,
                        vl::geo::ProjectiveTransform& out);

// Looks for a TD1 card in `window` with the refinder configuration of
// "anywhere_settings"; when its quadrangle scores above 0.165 cuts the
// "TD_1" standard zone out of the card (nearest neighbour, white where the
// card reaches past the window), converts it to grey at the TD_1 standard
// size and segments it with the TD_1 geometry. `out` is reset first and
// filled only when the card is found.
//
// Not finding a card is no failure (0, found false): the refinder found
// nothing (NO_SENSE), its score is at most 0.165, its quadrangle admits no
// projective map (three corners on a line), or the zone does not segment.
// BAD_ARGS (-1) for null images, when the settings have no "TD_1" subtype or
// their standard card size has a side below 1; otherwise the first failing
// status of the refinder, the image calls or the segmenter.
RaxErr RunMrzTd1CardFinder(const RaxImg* window, const EngineSettings& settings,
                           const MrzSegmenter& segmenter, const MrzSessionSettings& attempt,
                           Td1CardFind& out);

// A character rectangle of the work image in the coordinates of the zone
// frame's target. With d = x zone.width / work_width + zone.x, e = y
// zone.height / work_height + zone.y, f = width zone.width / work_width and
// g = height zone.height / work_height:
//  - transform null (plain): {trunc(d + 0.5), trunc(e + 0.5), trunc(f + 0.5),
//    trunc(g + 0.5)}, in the frame the zone rectangle is given in (the
//    work image itself for a crop of it);
//  - otherwise (x1, y1) and (x2, y2), the transform's images of (trunc(d),
//    trunc(e)) and (trunc(d + f), trunc(e + g)), give {trunc(x1 + 0.5),
//    trunc(y1 + 0.5), trunc(x2 + 0.5 - x1), trunc(y2 + 0.5 - y1)}, in the
//    coordinates of the searched window (the region, a sub-window or its
//    turned canvas).
// Values beyond the int32 range are held to it. INTERNAL_ERROR (-4), out
// untouched, when a work size is zero.
int ConvertZoneRect(const vl::rect2<int>& rect, const vl::rect2<int>& zone, int work_width,
                    int work_height, const vl::geo::ProjectiveTransform* transform,
                    vl::rect2<int>& out);

// Where one attempt's work image came from, for MapZoneRectToPicture.
struct ZoneFrame {
  // The work image's size (zone_width x zone_height of the attempt).
  int work_width = 0;
  int work_height = 0;
  // The zone rectangle the work image was cut from (window coordinates, or
  // card coordinates for a found card).
  vl::rect2<int> zone;
  // The attempt's transform_ (zone frame to window).
  vl::geo::ProjectiveTransform transform_;
  // The work image was turned by a half turn (pass 2).
  bool second_pass = false;
  // The window's top-left corner in the picture.
  vl::pnt2<int> window_origin;
  // The angle in degrees RotateWindow turned the window by; 0 for none.
  double turn_degrees = 0.0;
  // The window's size and, for a turned window, its canvas's size.
  int window_width = 0;
  int window_height = 0;
  int canvas_width = 0;
  int canvas_height = 0;
};

// `wide` (without a buffer) becomes a grey image of the work image's size
// (zone_width x zone_height of the attempt's settings) showing the zone
// frame's rectangle `zone` grown by WidenZoneRect(zone, share), through
// `transform` (zone frame to window, as ExtractZone or ExtractZoneQuad left
// it), resampled as they do; white where the window does not reach, so that
// nothing is seen beyond its border. BAD_ARGS for null images; otherwise the
// first failing status.
RaxErr ExtractAroundZone(RaxImg* wide, const RaxImg* window, const vl::rect2<int>& zone,
                         const vl::geo::ProjectiveTransform& transform, double share,
                         const MrzSessionSettings& attempt, int32_t grayscaling_method);

// Whether the text of a zone read from `grey` (one channel, unsigned 8-bit)
// evidently runs on past the first or the last cells of its read lines:
// `lines` (two or more, in `grey`'s coordinates) are the read cells. Beside
// either end of the lines, over `reach` character pitches starting a third
// of a pitch off the end cell, every line's rows hold dark columns at least
// `share` as often as its own read span does, while the rows between the
// lines stay clear there: the lines' characters go on. A page edge or a
// dark background beside the zone darkens the rows between the lines as
// well and does not count; neither do lines without clear rows between
// them, nor an end too close to the image's border to show `reach`
// pitches. Dark is darker than halfway between the read spans' paper and
// ink.
bool ZoneRunsOn(const RaxImg& grey, const std::vector<std::vector<vl::rect2<int>>>& lines,
                double reach, double share);

// A rectangle of the work image in the coordinates of the picture the
// pipeline searched (after the facade's orientation turn; quarter turns are
// not undone). In order: a pass-2 rectangle is turned back by the half turn;
// ConvertZoneRect maps it through transform_; for a turned window both
// corners go from the canvas to the window with RotateImage's own
// coefficients, rounded half away from zero and ordered so that width and
// height are at least 0; the window's origin is added. With no turn and the
// origin at (0, 0) this is ConvertZoneRect through transform_.
// INTERNAL_ERROR (-4), out untouched, when a work size is zero.
int MapZoneRectToPicture(const vl::rect2<int>& work_rect, const ZoneFrame& frame,
                         vl::rect2<int>& out);

}  // namespace MRZCORE
