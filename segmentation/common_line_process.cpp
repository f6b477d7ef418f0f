// The processing of one line by the common line segmentator: the working
// image and the band, the attempts run side by side, the choice of the
// best one and its fitting to the band.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "foundation/rax_err.h"
#include "segmentation/common_line_segmentator.h"

namespace vl {
namespace linesgm {

using vl::ocr::OcrString;

LineBand CommonLineSegmentator::FindLineBand(const RaxImg* working_image,
                                             const int* height_bounds) const {
  LineBand line_band;
  // With a null provider no level is computed, and the finder called below throws
  // std::invalid_argument for the null provider.
  if (projection_provider_ && projection_provider_->Type() == "otsu")
    line_band.threshold = ComputeOtsuLevel(working_image);
  // A non-null height_bounds must point to two ints, lower then upper. They replace both
  // "min_height" and "max_height" together, so one of them cannot be taken from the settings and
  // the other from the call.
  const int lower = height_bounds ? height_bounds[0] : settings_.min_height;
  const int upper = height_bounds ? height_bounds[1] : settings_.max_height;
  line_band.band = base_lines_finder_->FindBaseLines(working_image, lower, upper,
                                                     projection_provider_.get());
  // Clipping here keeps the band inside the working image's rows whatever the finder returns. The
  // main attempt cuts its band region from exactly these rows.
  line_band.band.top = std::max(line_band.band.top, 0);
  line_band.band.bottom = std::min(line_band.band.bottom, working_image->height);
  return line_band;
}

// The scan uses a strict comparison and starts at -1, so an attempt that never ran (score -1) is
// never picked over a run one. For example, {-1, 0.4, 0.4} gives 1, and {-1, -1, -1} gives 0.
size_t CommonLineSegmentator::ChooseAttempt(const std::array<double, 3>& scores) {
  size_t best = 0;
  double best_value = -1.0;
  for (size_t i = 0; i < scores.size(); ++i)
    if (scores[i] > best_value) {
      best = i;
      best_value = scores[i];
    }
  return best;
}

// This is the union of the cell's rows and the band's rows, so cells only grow. For example, a
// cell at y 5, height 10 with band 3 .. 12 becomes y 3, bottom max(15, 12) = 15, height 12.
void CommonLineSegmentator::ExtendToBaseLines(OcrString& result, const BaseLines& band) {
  for (vl::ocr::OcrCell& cell : result.cells) {
    const int top = std::min(cell.rect.y, band.top);
    const int bottom = std::max(cell.rect.y + cell.rect.height, band.bottom);
    cell.rect.y = top;
    cell.rect.height = bottom - top;
  }
}

// The left and top edges are clamped at 0 first, and the size is then limited to what remains of
// the image from that edge. For example, with width 100 and padding_x 5, a cell at x 2, width 10
// gets x max(-3, 0) = 0 and width min(20, 100) = 20. The size grows by the full twice the padding
// even when the edge was clamped.
void CommonLineSegmentator::ApplyPadding(OcrString& result, int width, int height) const {
  const int px = settings_.padding_x;
  const int py = settings_.padding_y;
  if (px == 0 && py == 0) return;
  // In 64 bits: paddings anywhere in the int range must not overflow.
  auto to_int = [](int64_t v) {
    return static_cast<int>(std::max<int64_t>(std::min<int64_t>(v, INT32_MAX), INT32_MIN));
  };
  for (vl::ocr::OcrCell& cell : result.cells) {
    vl::rect2<int>& r = cell.rect;
    const int64_t x = std::max<int64_t>(int64_t{r.x} - px, 0);
    const int64_t y = std::max<int64_t>(int64_t{r.y} - py, 0);
    r.width = to_int(std::min<int64_t>(int64_t{r.width} + 2 * int64_t{px}, width - x));
    r.height = to_int(std::min<int64_t>(int64_t{r.height} + 2 * int64_t{py}, height - y));
    r.x = to_int(x);
    r.y = to_int(y);
  }
}

int CommonLineSegmentator::Process(OcrString& result, vl::ocr::ConfidenceInfo& confidence,
                                   const RaxImg* line_image, int* height_bounds) const {
  if (AssureRaxImageIsValid(line_image) != 0)
    throw std::invalid_argument("Invalid RaxImg in CommonLineSegmentator::Process()!");

  RaxImg filtered{};
  RaxImgGuard filtered_guard(&filtered);
  const RaxImg* working_image = line_image;
  // Without morph_filter the working image is the line image itself. With it, cutting works on the
  // filtered clone, while reading and the end-to-end attempt still receive the unfiltered line
  // image.
  if (settings_.morph_filter) {
    RAX_CHECK(CloneRaxImagePrototype(&filtered, line_image));
    RAX_CHECK(MorphFilter(&filtered, line_image, settings_.saturate_bw[0],
                          settings_.saturate_bw[1]));
    working_image = &filtered;
  }

  // An attempt that is not enabled leaves its slot as an empty OcrString and its score at -1.
  std::array<OcrString, 3> slots;
  std::array<double, 3> scores{{-1.0, -1.0, -1.0}};
  const LineBand line_band = FindLineBand(working_image, height_bounds);
  // Checked before anything is launched, so nothing is left running.
  if (settings_.try_endtoend && !endtoend_)
    throw std::runtime_error("endtoend_segmentator is not existed");

  // Each attempt reads its own copy of the band; the end-to-end one widens
  // its copy, which the cells are fitted to afterwards.
  const LineBand main_band = line_band;
  const LineBand mono_band = line_band;
  BaseLines widened = line_band.band;
  // Each task writes only its own slot, score and error entry, so the tasks need no lock between
  // them.
  std::array<std::exception_ptr, 3> errors;
  // Isolated: while this thread waits for the attempts it takes no task of
  // an enclosing parallel loop (one that may hold a lock this call's caller
  // would need).
  tbb::this_task_arena::isolate([&] {
    tbb::task_group group;
    if (settings_.try_common)
      group.run([&] {
        try {
          // A negative status from the main attempt becomes an exception, so it reaches the caller
          // like any error thrown inside the attempt.
          if (RunMainAttempt(slots[0], scores[0], line_image, working_image, main_band) < 0)
            throw std::runtime_error("Failed to segment line (main)!");
        } catch (...) {
          errors[0] = std::current_exception();
        }
      });
    if (settings_.try_mono)
      group.run([&] {
        try {
          if (RunMonoAttempt(slots[1], scores[1], line_image, working_image, mono_band) < 0)
            throw std::runtime_error("Failed to segment line (mono)!");
        } catch (...) {
          errors[1] = std::current_exception();
        }
      });
    if (settings_.try_endtoend)
      group.run([&] {
        try {
          RunEndToEndAttempt(slots[2], scores[2], line_image, widened);
        } catch (...) {
          errors[2] = std::current_exception();
        }
      });
    group.wait();
  });
  // Errors are rethrown only after every task has finished, in the order main, mono, end-to-end.
  // Only the first one found is rethrown, and the others are dropped.
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);

  const size_t chosen = ChooseAttempt(scores);
  // Nothing run (or a negative score) reads nothing: 0, never a negative
  // confidence handed on.
  const double value = std::max(scores[chosen], 0.0);
  // When no attempt ran, this copies the empty slot 0.
  result = slots[chosen];
  // widened starts as the found band and changes only if the end-to-end attempt ran. Whichever
  // attempt wins, its cells are fitted to that band.
  ExtendToBaseLines(result, widened);
  // Padding comes after the band extension, so it is added around the band-height cells.
  ApplyPadding(result, working_image->width, working_image->height);
  // The entry holds this attempt's value and the running product with the confidence before it.
  // For example, a prior 0.8 and a value 0.5 give 0.4.
  confidence.AddEntry(vl::ocr::ConfidenceEntry("LineSegmentator", Type(), value,
                                               confidence.GetConfidence() * value));
  return 0;
}

int CommonLineSegmentator::RunMainAttempt(OcrString& result, double& score,
                                          const RaxImg* line_image, const RaxImg* working_image,
                                          const LineBand& band) const {
  const int top = band.band.top;
  RaxImg band_image{};
  const RaxErr rc = GetRaxImageRegion(&band_image, working_image, 0, top, working_image->width,
                                      band.band.bottom - top);
  // On a refused region the score and result stay untouched; Process then turns the negative
  // status into an exception.
  if (rc < 0) return rc;
  score = 0.0;
  result = OcrString();
  // No rows or columns: nothing to cut (and no histogram for a level).
  if (band_image.width == 0 || band_image.height == 0) return 0;
  // The level comes from the band region, not from line_band.threshold, which is 0 unless the
  // provider is "otsu".
  const int threshold = ComputeOtsuLevel(&band_image);
  // The same list runs through both passes, so the second pass splits the pieces the first one
  // left.
  std::vector<CutSegment> segments;
  int status = CutAndRead(0, score, result, segments, &band_image, line_image, working_image,
                          threshold, top);
  if (status < 0) return status;
  // "for_net" forces the second pass. Otherwise the pass runs only when the first scored exactly 0
  // and the pass is not disabled.
  if (settings_.for_net || (!settings_.disable_second_pass && score == 0.0)) {
    status = CutAndRead(1, score, result, segments, &band_image, line_image, working_image,
                        threshold, top);
    if (status < 0) return status;
  }
  return 0;
}

int CommonLineSegmentator::CutAndRead(int pass, double& score, OcrString& result,
                                      std::vector<CutSegment>& segments,
                                      const RaxImg* band_image, const RaxImg* line_image,
                                      const RaxImg* working_image, int threshold,
                                      int top) const {
  const int H = band_image->height;
  if (pass == 0)
    SplitByColumnMinima(segments, band_image, threshold);
  else
    SplitWideSegments(segments, band_image, threshold);
  if (!segments.empty() && settings_.field_type != FIELD_TYPE_GENDER)
    CorrectHorizontalCuts(segments, band_image);
  std::vector<CutBox> boxes;
  boxes.reserve(segments.size());
  // Boxes start at the full band height, in working-image rows, with the band's top row as their
  // y.
  for (const CutSegment& s : segments)
    boxes.push_back(CutBox{vl::rect2<int>(s.x, top, s.width, H), s.left_quality, s.right_quality});
  for (CutBox& box : boxes) {
    // A box may extend upward only when ascenders are configured, and downward only when
    // descenders are. It is then trimmed back to H rows of ink.
    ExtendBoxVertically(box.rect, working_image, threshold, !settings_.ascenders.empty(),
                        !settings_.descenders.empty());
    TrimBoxVertically(box.rect, working_image, H, threshold, true);
  }
  DropMarginalBoxes(boxes, working_image, H, threshold);
  const int status = ReadingStage(score, result, boxes, line_image, working_image, threshold, top,
                                  H, band_image->width);
  // Positive statuses from the reading stage are reported as 0.
  return status < 0 ? status : 0;
}

void CommonLineSegmentator::RunEndToEndAttempt(OcrString& result, double& score,
                                               const RaxImg* line_image, BaseLines& band) const {
  // A private ConfidenceInfo keeps the embedded segmentator's entries out of the caller's record.
  // Only its last entry's value is used as the score.
  vl::ocr::ConfidenceInfo own;
  endtoend_->ProcessWithBaseLines(result, own, line_image, band);
  score = own.GetLastEntry().GetValue();
}

}  // namespace linesgm
}  // namespace vl
