// Cuts the grey zone image of one snapshot into the text lines of a
// machine-readable zone and each line into character cells, without any
// trained model: intensity profiles, dynamic programs over strips and gaps,
// and the geometric layouts of the engine's segmentation settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/geo/geometry.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "mrz/engine/engine_settings.h"
#include "mrz/mrz_session_settings.h"

namespace MRZCORE {

// The cut of one zone image; the caller owns it. A fresh record has `ok`
// false, every number 0 and no lines.
struct MrzSegmentationResult {
  // The segmentation succeeded. The caller sets it to true (and the counts
  // to 0) before MrzSegmenter::Segment.
  bool ok = false;
  // Written by the focus check, never by the segmenter.
  int32_t focus_score = 0;
  // nLines of the layout that matched.
  uint32_t lines_count = 0;
  // Characters a line must hold: nGaps - 1 of that layout.
  int32_t min_line_chars = 0;
  // Index of that layout among the settings' doc_types.
  uint32_t layout_index = 0;
  // Per text line, top to bottom, the character rectangles in zone-image
  // pixels, left to right.
  std::vector<std::vector<vl::rect2<int>>> lines;
};

// The segmenter holds only a copy of its configuration, so one configured
// segmenter serves any number of calls; the recogniser calls it under its
// own lock.
class MrzSegmenter {
 public:
  // Copies the settings and their layouts. Returns 0.
  int Configure(const SegmentationSettings& settings);

  // Cuts `zone` (one channel, unsigned 8-bit, read only) into the lines and
  // cells of the first layout at or after index `first_layout` that the
  // session enables, whose standard_width equals the session's zone width,
  // and that fits the picture. A caller whose checks reject one layout's cut
  // asks again from the layout after it. Returns 0 once the image was processed, whether a layout
  // matched or not: `result.ok` tells. With no layout tried `ok` stays as
  // the caller set it; after a failed layout the counts and lines keep what
  // the last layout that got that far wrote. BAD_ARGS for a zone without
  // pixels, with more than one channel or a signed or real format (result
  // untouched); BAD_STATE before Configure or with no layouts; the status of
  // a failing image call otherwise (result possibly half written).
  // Layouts whose geometry cannot describe a zone (line count not 2 or 3,
  // fewer than two gaps, a cell lower than the text, non-positive sizes) are
  // never tried.
  RaxErr Segment(const RaxImg* zone, MrzSegmentationResult& result,
                 const MrzSessionSettings& session, size_t first_layout = 0) const;

  // Evens out a successful two-line cut: splits a pair of wide cells that
  // holds three characters when that brings the lines closer, and cuts the
  // longer line to the shorter one's length (by shifting it, or for 36
  // characters by merging two narrow cells). Does nothing when `ok` is false
  // or the zone has three lines. Returns 0, or BAD_ARGS for a successful
  // result with a line count other than 2 or 3, or with two lines declared
  // and another number of line vectors.
  RaxErr Equalize(MrzSegmentationResult& result) const;

 private:
  SegmentationSettings settings_;
};

}  // namespace MRZCORE
