// The reading of one cut: the zone cut into the attempt's work image, then
// per pass the work image cut into lines by the segmenter's layouts, the
// cut checked, its cells read, the read lines post-processed into the
// result record and the result accepted or refused. The zone search
// (zone_search.cpp) hands each cut here.
#include "mrz/engine/recognizer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "image/core/layout.h"
#include "image/resample/resample.h"
#include "mrz/engine/detail/recognizer_steps.h"
#include "mrz/engine/mrz_checks.h"
#include "mrz/engine/zone_windows.h"
#include "mrz/mrz_processor.h"
#include "ocr/ocr_types.h"

namespace MRZCORE {

using detail::kRejectedAtSegmentation;

namespace {

// Reasons handed to OnSnapshotRejected, exactly as hosts match them.
constexpr char kWrongLineCount[] = "wrong number of lines found";
constexpr char kWrongCharCount[] = "wrong number of characters found";
constexpr char kFocusFailed[] = "failed to calculate focus score";
constexpr char kFocusTooLow[] = "rejected by focus score threshold";
constexpr char kRectanglesInsane[] = "rejected by rectangles sanity check";
constexpr char kUnknownMrzType[] = "rejected in postprocessing phase: unknown mrz type";
constexpr char kFieldsInsane[] = "rejected by result field sanity check";

// An MRV-A or TD3 zone (44 columns) whose cut clips its last or first 8
// columns reads as a valid MRV-B or TD2 (36 columns): their first 36
// columns hold the same checked fields, and a TD3's personal number read
// as a TD2's optional data leaves a filler, worth 0, where the composite
// check digit would stand. Such a reading is refused when the zone runs on
// past its end cells: the cut is widened by this share of its width on
// every side, and the rows of the read lines are looked at over the next
// kRunOnPitches pitches for characters as dark as kRunOnShare of the lines'
// own (see ZoneRunsOn).
constexpr double kRunOnWidening = 0.12;
constexpr double kRunOnPitches = 3.0;
constexpr double kRunOnShare = 0.5;

// Why a cut does not hold its layout's lines and characters: the line
// count's or the character count's reason; null when it holds them all.
const char* CountRefusal(const MrzSegmentationResult& seg) {
  if (seg.lines.size() != seg.lines_count) return kWrongLineCount;
  for (const auto& line : seg.lines)
    if (static_cast<int64_t>(line.size()) < seg.min_line_chars) return kWrongCharCount;
  return nullptr;
}

size_t RectangleCount(const MrzSegmentationResult& s) {
  size_t n = 0;
  for (const auto& line : s.lines) n += line.size();
  return n;
}

// A new image like `src` holding a copy of its pixels.
RaxErr CopyImage(RaxImg* dst, const RaxImg* src) {
  RaxErr rc = CloneRaxImagePrototype(dst, src, AO_ALLOCATE);
  if (rc < 0) return rc;
  return CopyRaxImage(dst, src);
}

// The second segmentation pass: the work image without a margin on both
// sides, zoomed back to the full size and cut again from `first_layout` on.
// Returns 1 when the line count admits no margin (the attempt then ends at
// segmentation).
int SegmentZoomed(const RaxImg& work, const MrzSegmenter& segmenter,
                  const MrzSessionSettings& session, const SegmentationSettings& settings,
                  size_t first_layout, MrzSegmentationResult& seg) {
  double ratio = 0.0;
  if (seg.lines_count == 2)
    ratio = settings.sp_twolined_margin;
  else if (seg.lines_count == 3)
    ratio = settings.sp_threelined_margin;
  else
    return 1;

  RaxImg zoom{};
  RaxImgGuard zoom_guard(&zoom);
  RaxErr rc = CopyImage(&zoom, &work);
  if (rc < 0) return rc;

  const int W = work.width, H = work.height;
  const int m = static_cast<int>(W * ratio + 0.5);
  const int h = static_cast<int>(static_cast<double>(H) * (W - 2 * m) / W + 0.5);
  const vl::rect2<int> crop(m, (H - h) / 2, W - 2 * m, h);
  RaxImg view{};
  if ((rc = GetRaxImageRegion(&view, &work, crop.x, crop.y, crop.width, crop.height)) < 0)
    return rc;
  if ((rc = ScaleImage(&zoom, &view, QO_PIXEL)) < 0) return rc;

  MrzSegmentationResult second;
  second.ok = true;
  if ((rc = segmenter.Segment(&zoom, second, session, first_layout)) < 0) return rc;
  for (auto& line : second.lines)
    for (vl::rect2<int>& r : line) {
      vl::rect2<int> back;
      if ((rc = ConvertZoneRect(r, crop, W, H, nullptr, back)) < 0) return rc;
      r = back;
    }
  if (!seg.ok || (second.ok && RectangleCount(second) > RectangleCount(seg)))
    seg = std::move(second);
  return NO_ERRORS;
}

// Per line, the likeliest character of each cell ('?' for a cell without
// variants), as the reader left them.
std::vector<std::string> LikeliestCharacters(const std::vector<std::vector<RaxOcrCell>>& cells) {
  std::vector<std::string> best(cells.size());
  for (size_t l = 0; l < cells.size(); ++l)
    for (const RaxOcrCell& cell : cells[l]) {
      int32_t top = 0;
      for (int32_t i = 1; i < cell.count; ++i)
        if (cell.variants[i].probability > cell.variants[top].probability) top = i;
      best[l] += cell.count > 0 ? static_cast<char>(cell.variants[top].code) : '?';
    }
  return best;
}

// Per line, one weight per character from the characters' focus values:
// the range of all values maps onto [min_focus_trust, max_focus_trust].
// Equal values everywhere (no range) give every character the full trust.
std::vector<std::vector<double>> FocusWeights(const CharRectLines& lines,
                                              const std::vector<std::vector<int32_t>>& focus,
                                              const RecognitionSettings& recognition) {
  std::vector<std::vector<double>> weights;
  for (const auto& line : lines) weights.emplace_back(line.size(), 1.0);
  int32_t fmin = 256, fmax = -256;
  for (const auto& line : focus)
    for (int32_t f : line) {
      if (f < fmin) fmin = f;
      if (f > fmax) fmax = f;
    }
  const double tmax = recognition.max_focus_trust, tmin = recognition.min_focus_trust;
  for (size_t l = 0; l < weights.size() && l < focus.size(); ++l)
    for (size_t i = 0; i < weights[l].size() && i < focus[l].size(); ++i)
      weights[l][i] = fmax == fmin ? tmax
                                   : tmin + (focus[l][i] - fmin) * (tmax - tmin) /
                                                static_cast<double>(fmax - fmin);
  return weights;
}

}  // namespace

// The candidate's zone cut from the searched window (or the card finder's
// zone taken over) into the attempt's work image, and where it came from.
int Recognizer::PrepareAttempt(Attempt& attempt, const RaxImg* searched, const ZoneCut& candidate,
                               const Td1CardFind* card) {
  transform_ = vl::geo::ProjectiveTransform();
  attempt.settings = session_settings_;
  vl::rect2<int> zone = candidate.zone;
  RaxErr rc = NO_ERRORS;
  if (card != nullptr) {
    attempt.card = true;
    const StandardZone& z = settings_.standard_zone;
    zone = vl::rect2<int>(z.x, z.y, z.width, z.height);
    transform_ = card->transform;
    attempt.settings = card->settings;
    attempt.card_segmentation = card->segmentation;
    rc = CopyImage(&attempt.work, card->zone.Get());
  } else {
    attempt.searched = searched;
    // A zone seen at a slant is warped from its quadrangle instead.
    const int32_t grey_method = settings_.preprocessing_settings.grayscaling_method;
    rc = NO_SENSE;
    if (candidate.keystoned)
      rc = ExtractZoneQuad(&attempt.work, searched, candidate.quad, attempt.settings, grey_method,
                           zone, transform_);
    if (rc == NO_SENSE)
      rc = ExtractZone(&attempt.work, searched, zone, candidate.angle, attempt.settings,
                       grey_method, transform_);
  }
  if (rc < 0) return rc;
  attempt.frame.work_width = attempt.work.width;
  attempt.frame.work_height = attempt.work.height;
  attempt.frame.zone = zone;
  attempt.frame.transform_ = transform_;
  return NO_ERRORS;
}

int Recognizer::ToPicture(const Attempt& attempt, const CharRectLines& lines,
                          CharRectLines& out) const {
  out.assign(lines.size(), {});
  for (size_t l = 0; l < lines.size(); ++l)
    for (const vl::rect2<int>& r : lines[l]) {
      vl::rect2<int> p;
      const int rc = MapZoneRectToPicture(r, attempt.frame, p);
      if (rc < 0) return rc;
      out[l].push_back(p);
    }
  return NO_ERRORS;
}

int Recognizer::RunsOnPastCut(const Attempt& attempt, const CharRectLines& lines,
                              bool* runs_on) const {
  *runs_on = false;
  if (attempt.searched == nullptr) return NO_ERRORS;
  const ZoneFrame& frame = attempt.frame;
  RaxImg wide{};
  RaxImgGuard wide_guard(&wide);
  RaxErr rc = ExtractAroundZone(&wide, attempt.searched, frame.zone, frame.transform_,
                                kRunOnWidening, attempt.settings,
                                settings_.preprocessing_settings.grayscaling_method);
  if (rc < 0) return rc;
  if (frame.second_pass && (rc = RotateRaxImageBy90(&wide, &wide, 2)) < 0) return rc;
  // The work image shows the middle of the widened cut, shrunk alike both
  // ways (a half turn keeps that: the cut grew alike on both sides).
  const vl::rect2<int> around = WidenZoneRect(frame.zone, kRunOnWidening);
  const double W = attempt.work.width, H = attempt.work.height;
  const double kx = static_cast<double>(frame.zone.width) / around.width;
  const double ky = static_cast<double>(frame.zone.height) / around.height;
  const double bx = (frame.zone.x - around.x) * W / around.width;
  const double by = (frame.zone.y - around.y) * H / around.height;
  CharRectLines moved = lines;
  for (auto& line : moved)
    for (vl::rect2<int>& r : line)
      r = vl::rect2<int>(static_cast<int>(std::lround(r.x * kx + bx)),
                         static_cast<int>(std::lround(r.y * ky + by)),
                         static_cast<int>(std::lround(r.width * kx)),
                         static_cast<int>(std::lround(r.height * ky)));
  *runs_on = ZoneRunsOn(wide, moved, kRunOnPitches, kRunOnShare);
  return NO_ERRORS;
}

Recognizer::PassOutcome Recognizer::RunPass(Attempt& attempt, int pass, CharRectLines* grid) {
  if (pass == 1) {
    const RaxErr rc = RotateRaxImageBy90(&attempt.work, &attempt.work, 2);
    if (rc < 0) return PassOutcome::Failed(rc);
    attempt.frame.second_pass = true;
  }

  // A cut that the count, rectangle, type or field checks reject may be the
  // wrong layout's rather than a bad picture's: types share one zone size
  // (TD2 and TD3 lines span the same width) and one type's print differs in
  // size between issuers. Such a rejection tries the next layout on the same
  // work image. When no layout reads, the first rejected cut gives the
  // reason: a later layout that cannot even cut the zone says less. The card
  // finder's cut is fixed, so it is never retried (see NextLayout).
  // A rejected reading must leave nothing behind: its fields in the
  // integrators or the result would be mixed into the next cut's. The
  // session's earlier frames stay integrated.
  const SavedReading before(*this);
  size_t first_layout = 0;
  const char* first_reason = nullptr;
  for (;;) {
    PassOutcome cut = ReadLayout(attempt, first_layout, first_reason, grid);
    if (cut.next_layout == 0) {
      if (cut.rejection != nullptr && first_reason != nullptr) cut.rejection = first_reason;
      return cut;
    }
    if (cut.read) before.Restore();
    if (first_reason == nullptr) first_reason = cut.rejection;
    first_layout = cut.next_layout;
  }
}

Recognizer::PassOutcome Recognizer::ReadLayout(const Attempt& attempt, size_t first_layout,
                                               const char* first_reason, CharRectLines* grid) {
  MrzSegmentationResult seg;
  PassOutcome outcome = CutIntoLines(attempt, first_layout, first_reason, seg);
  if (outcome.Ends()) return outcome;

  std::vector<std::vector<int32_t>> focus;
  outcome = CheckCut(attempt, seg, focus);
  if (grid != nullptr && grid->empty() && !attempt.card && seg.ok && seg.lines_count > 0 &&
      CountRefusal(seg) == nullptr)
    *grid = seg.lines;
  CharRectLines picture;
  RaxErr rc = ToPicture(attempt, seg.lines, picture);
  if (rc < 0) return PassOutcome::Failed(rc);
  if (!seg.lines.empty()) callbacks_->OnSegmentationResult(picture);
  if (outcome.Ends()) return NextLayout(attempt, seg, outcome);

  std::vector<vl::ocr::OcrString> lines;
  if ((rc = ReadCells(attempt, seg, focus, lines)) < 0) return PassOutcome::Failed(rc);
  // A neighbouring cut (see ConfirmReading) whose cells do not line up with
  // the reading it confirms was not read: its next layout may line up.
  if (lines.empty())
    return NextLayout(attempt, seg, PassOutcome::LayoutRefused(detail::kRejectedAtSegmentation));
  return NextLayout(attempt, seg, PostProcess(attempt, seg, picture, std::move(lines)));
}

Recognizer::PassOutcome Recognizer::NextLayout(const Attempt& attempt,
                                               const MrzSegmentationResult& cut,
                                               PassOutcome outcome) const {
  if (outcome.layout_blamed && !attempt.card && cut.ok &&
      size_t{cut.layout_index} + 1 < settings_.segmentation_settings.doc_types.size())
    outcome.next_layout = size_t{cut.layout_index} + 1;
  return outcome;
}

Recognizer::PassOutcome Recognizer::CutIntoLines(const Attempt& attempt, size_t first_layout,
                                                 const char* first_reason,
                                                 MrzSegmentationResult& seg) const {
  seg.ok = true;
  RaxErr rc = NO_ERRORS;
  if (attempt.card) {
    seg = attempt.card_segmentation;
  } else if ((rc = segmenter_.Segment(&attempt.work, seg, session_settings_, first_layout)) < 0) {
    return PassOutcome::Failed(rc);
  }
  // No layout after the rejected one applies to this zone.
  if (first_reason != nullptr && seg.ok && seg.lines_count == 0)
    return PassOutcome::Refused(first_reason);

  const SegmentationSettings& segmentation = settings_.segmentation_settings;
  if (segmentation.do_second_pass) {
    rc = SegmentZoomed(attempt.work, segmenter_, session_settings_, segmentation, first_layout,
                       seg);
    if (rc < 0) return PassOutcome::Failed(rc);
    if (rc > 0) return PassOutcome::Refused(kRejectedAtSegmentation);
  }
  if ((rc = segmenter_.Equalize(seg)) < 0) return PassOutcome::Failed(rc);
  return PassOutcome();
}

Recognizer::PassOutcome Recognizer::CheckCut(const Attempt& attempt, MrzSegmentationResult& seg,
                                             std::vector<std::vector<int32_t>>& focus) const {
  const MrzSessionSettings& s = session_settings_;
  if (s.GetSegmentationCheckEnabled() && !seg.ok)
    return PassOutcome::Refused(kRejectedAtSegmentation);
  if (s.GetCountCheckEnabled())
    if (const char* reason = CountRefusal(seg)) return PassOutcome::LayoutRefused(reason);
  const RaxErr focus_rc = ComputeFocusScore(&attempt.work, seg, focus, settings_);
  const RejectionSettings& rejection = settings_.rejection_settings;
  if (focus_rc != NO_ERRORS && s.GetFocusCheckEnabled()) return PassOutcome::Refused(kFocusFailed);
  if (seg.focus_score < rejection.focus_threshold && s.GetFocusCheckEnabled())
    return PassOutcome::Refused(kFocusTooLow);
  if (rejection.garbage_filtering_enabled &&
      !CheckMrzRectangles(seg.lines, settings_, seg.layout_index))
    return PassOutcome::LayoutRefused(kRectanglesInsane);
  return PassOutcome();
}

int Recognizer::ReadCells(const Attempt& attempt, const MrzSegmentationResult& seg,
                          const std::vector<std::vector<int32_t>>& focus,
                          std::vector<vl::ocr::OcrString>& lines) {
  const RaxImg* work = &attempt.work;
  const std::vector<std::vector<double>> weights =
      FocusWeights(seg.lines, focus, settings_.recognition_settings);
  if (confirming_ != nullptr) return ReadCellsAtStake(attempt, seg, weights, lines);
  std::vector<std::vector<RaxOcrCell>> cells;
  detail::CellLinesOwner cells_owner(cells);
  RaxErr rc = RecognizeZoneLines(work, seg.lines, weights, cells, recognizers_, settings_,
                                 attempt.settings);
  if (rc < 0) return rc;
  if (!seg.lines.empty() && !seg.lines[0].empty()) {
    RaxOcrCell first{};
    RaxOcrCellGuard first_guard(&first);
    if ((rc = RecognizeFirstLetter(work, seg.lines[0][0], weights[0][0], first, recognizers_[0],
                                   settings_)) < 0)
      return rc;
    if (!cells.empty() && !cells[0].empty() && first.count > 0) {
      RaxOcrCell copy{};
      if ((rc = AllocRaxOcrCell(&copy, first.count)) < 0) return rc;
      for (int32_t i = 0; i < first.count; ++i) copy.variants[i] = first.variants[i];
      FreeRaxOcrCell(&cells[0][0]);
      cells[0][0] = copy;
    }
  }
  callbacks_->OnCellsRead(*work, seg.lines, LikeliestCharacters(cells));
  // The reader leaves each cell's variants in class order; the MRZ
  // processor's first corrections take a cell's first variant as its best.
  for (const auto& line : cells) lines.push_back(CellsToOcrString(line).SortVariants());
  return NO_ERRORS;
}

Recognizer::PassOutcome Recognizer::PostProcess(const Attempt& attempt,
                                                const MrzSegmentationResult& seg,
                                                const CharRectLines& picture,
                                                std::vector<vl::ocr::OcrString> lines) {
  const std::vector<vl::ocr::OcrString> read_lines = lines;
  vl::ocr::OcrFieldCollection fields;
  std::string type;
  try {
    processor_->Process(lines, fields, type, session_settings_);
  } catch (const std::exception&) {
    return PassOutcome::Failed(INTERNAL_ERROR);
  }
  // A processor that names no type found no MRZ either.
  if (type == "NOT_MRZ" || type.empty()) return PassOutcome::ReadingRefused(kUnknownMrzType);

  BuildMrzInternalResult(result_, fields, lines, read_lines, type, settings_, clock_);
  if (!seg.lines.empty()) callbacks_->OnResultRectangles(picture);

  const RejectionSettings& rejection = settings_.rejection_settings;
  if (rejection.garbage_filtering_enabled && !CheckMrzResultFields(result_, settings_))
    return PassOutcome::ReadingRefused(kFieldsInsane);
  if (type == "MRVB" || type == "TD2") {
    bool clipped = false;
    const RaxErr rc = RunsOnPastCut(attempt, seg.lines, &clipped);
    if (rc < 0) return PassOutcome::Failed(rc);
    if (clipped) return PassOutcome::ReadingRefused(kFieldsInsane);
  }
  PassOutcome accepted;
  accepted.decided = true;
  // A neighbouring cut's reading is compared by the confirmation, never
  // reported.
  if (confirming_ != nullptr) return accepted;
  bool holds = true;
  const RaxErr rc = ConfirmReading(attempt, type, read_lines, &holds);
  if (rc < 0) return PassOutcome::Failed(rc);
  if (!holds) return PassOutcome::ReadingRefused(kFieldsInsane);
  ++integration_count_;
  callbacks_->OnResult(result_, integration_count_ >= settings_.integrations_count);
  return accepted;
}

}  // namespace MRZCORE
