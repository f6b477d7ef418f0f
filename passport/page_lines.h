// What the two data-page recognisers share: cutting one text line out of a
// snapshot at a fixed scale, straightening it, reading the cells that a
// line segmentator found, and the small conversions around their fields.
//
// The line image is cut at the scale at which the whole data zone would be
// `target` pixels high, so every reader sees the same character size
// whatever the snapshot's resolution.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"
#include "ocr/obliqueness_detector.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "passport/tpl_recognizer.h"
#include "segmentation/vertical_segmentator.h"

namespace psp {

// One field's line rectangles (as segmented, in the data zone) and its
// character rectangles (the same coordinates), rebuilt by every snapshot.
struct FieldRects {
  std::vector<vl::rect2<int>> lines;
  std::vector<vl::rect2<int>> chars;
};

namespace detail {

// Marks a page recogniser's RecognizeData as running and clears the mark on
// every way out; a second call that finds the mark set is refused.
class InUseMark {
 public:
  explicit InUseMark(std::atomic<bool>& flag) : flag_(flag) {}
  ~InUseMark() { flag_.store(false); }
  InUseMark(const InUseMark&) = delete;
  InUseMark& operator=(const InUseMark&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// The scaled height round(height * target / zone_height), halves away from
// zero; 0 (nothing to cut) for a height or zone height of 0 or less.
int ScaledLineHeight(int height, int zone_height, int target);

// Cuts `rect` (data-zone coordinates) out of the red snapshot into `line`
// (allocated here, one channel like `red`; the caller frees it), scaled as
// above. `scale` becomes rect.height / line height. Returns 0 with `line`
// left unallocated when the line has no size at that scale, or the failing
// image or zone call's status.
int CutLine(RaxImg& line, double& scale, const RaxImg& red, const TplRecognizer& tpl,
            int doc_index, const vl::rect2<int>& rect, int zone_height, int target);

// Undoes the segmentator's rotation (a vertical shear by -angle when angle is
// not 0) and then the group's slant (a horizontal shear by -slant when the
// group is valid); uncovered pixels become 255. Returns 0 or a status.
int Straighten(RaxImg& line, double angle, const vl::ocr::LineObliqueness& slant);

// The steps both pages take before reading a segmented line: a line with
// confidence 0, or without height at the page's scale, is skipped; otherwise
// its rectangle is recorded in `lines`, it is cut at the zone's scale and
// straightened. 1 with `line` (the caller frees it) and `scale` set, 0 for a
// line to skip, or the first failing step's negative status.
int PrepareLine(RaxImg& line, double& scale, const vsg::FieldData& record,
                std::vector<vl::rect2<int>>& lines, const RaxImg& red, const TplRecognizer& tpl,
                int doc_index, int zone_height, int target,
                const vl::ocr::LineObliqueness& slant);

// Measures the slant of the record's segmented rectangle, cut at the page's
// scale, and stores it under `field` in `group`. Lines that are missing,
// have no size or are under 2 pixels either way are skipped, as are failed
// zone calls; the detector's own errors (an unknown group) are thrown.
void MeasureSlant(vl::ocr::ObliquenessDetector& detector, const std::string& group,
                  const std::string& field, const vsg::FieldData& record, const RaxImg& red,
                  const TplRecognizer& tpl, int doc_index, int zone_height, int target);

// Reads the cells a line segmentator found in `line`: a cell holding one
// variant at exactly 1.0 keeps it, any other is read again by `engine` (an
// exception there leaves it without variants). Every cell's rectangle,
// scaled back by `scale` and moved to `origin`, goes to `chars`; the cells
// with variants are appended to `out`, best variant first. Returns 0 or the
// status of a failed region view.
int ReadCells(vl::ocr::OcrString& out, std::vector<vl::rect2<int>>& chars,
              const vl::ocr::OcrString& cells, const RaxImg& line,
              const vl::ocr::OcrEngine& engine, double scale, const vl::pnt2<int>& origin);

// The cells at `positions` when `text` has exactly `length` cells (the
// separators of a printed code or date left out), `text` itself when it
// already has `keep` cells, and false for any other length.
bool KeepDigits(vl::ocr::OcrString& kept, const vl::ocr::OcrString& text, size_t keep,
                size_t length, const std::vector<size_t>& positions);

// Every rectangle of `rects`, mapped from the zone image (width x height)
// onto the zone's quadrangle in the snapshot, appended to `out`. Nothing
// happens when `rects` is empty.
void MapRects(std::vector<vl::quad2<double>>& out, const std::vector<vl::rect2<int>>& rects,
              int width, int height, const vl::quad2<double>& quadrangle);

}  // namespace detail
}  // namespace psp
