// The recogniser's private types that both halves of a snapshot's work
// use: the zone search (zone_search.cpp) hands each cut to the reading of a
// cut (cut_reading.cpp) as an Attempt and learns from its PassOutcome how it
// ended. Inside the module only.
#pragma once

#include <cstddef>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "mrz/engine/anywhere_detector.h"
#include "mrz/engine/mrz_internal_result.h"
#include "mrz/engine/mrz_segmenter.h"
#include "mrz/engine/recognizer.h"
#include "mrz/engine/zone_windows.h"
#include "mrz/mrz_processor.h"
#include "mrz/mrz_session_settings.h"

namespace MRZCORE {
namespace detail {

// The reason handed to OnSnapshotRejected, exactly as hosts match it, when
// no zone was found or no cut could be cut into its lines.
constexpr char kRejectedAtSegmentation[] = "rejected at segmentation phase";

// Frees every cell of a reading, however the attempt ends.
struct CellLinesOwner {
  explicit CellLinesOwner(std::vector<std::vector<RaxOcrCell>>& lines) : lines_(lines) {}
  ~CellLinesOwner() {
    for (std::vector<RaxOcrCell>& line : lines_) RaxOcrCellsGuard free_line(line);
  }
  CellLinesOwner(const CellLinesOwner&) = delete;
  CellLinesOwner& operator=(const CellLinesOwner&) = delete;

 private:
  std::vector<std::vector<RaxOcrCell>>& lines_;
};

}  // namespace detail

// A zone to cut from the searched window and read: the anywhere detector's
// record (the whole window and the card finder's zone are given in it too),
// and what the recogniser adds to it.
struct Recognizer::ZoneCut : ZoneCandidate {
  // The quadrangle was straightened from the cells of a rejected cut
  // (UprightCellGridQuad); such a cut is not straightened again.
  bool from_cells = false;
};

// One cut of a zone: its work image and where it came from, shared by the
// cut's passes.
struct Recognizer::Attempt {
  MrzSessionSettings settings;  // the session's, or the TD1 card's geometry
  RaxImg work{};                // the grey work image, owned
  ZoneFrame frame;              // where the work image came from
  bool card = false;            // the TD1 card finder cut the zone
  const RaxImg* searched = nullptr;  // the window (or canvas) the zone was cut from
  MrzSegmentationResult card_segmentation;
  ZoneCut cut;            // the zone cut, as the search gave it
  ZoneFrame searched_frame;  // the frame of the searched window, before the cut

  Attempt() = default;
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() { FreeRaxImage(&work); }
};

// The integrators' frame count and the result record as they stood when it
// was made. Restore puts them back: the frames integrated since are dropped
// and the result record is the one kept, so a rejected reading leaves
// nothing behind.
class Recognizer::SavedReading {
 public:
  explicit SavedReading(Recognizer& recognizer)
      : recognizer_(recognizer),
        frames_(recognizer.processor_->IntegratedFrames()),
        result_(recognizer.result_) {}

  void Restore() const {
    recognizer_.processor_->KeepFirstFrames(frames_);
    recognizer_.result_ = result_;
  }

 private:
  Recognizer& recognizer_;
  size_t frames_;
  MrzInternalResult result_;
};

// How a pass, or one layout's cut in it, ended: a step failed (a negative
// status), the snapshot was decided with a result, or the reading was
// refused for `rejection`. With none of them the cut goes on to its next
// step.
struct Recognizer::PassOutcome {
  int status = NO_ERRORS;
  bool decided = false;
  const char* rejection = nullptr;
  // The layout may be to blame for the refusal rather than the picture.
  bool layout_blamed = false;
  // The refused cut was read: its fields are in the integrators and the
  // result record.
  bool read = false;
  // When not 0, the layout the pass tries next (see NextLayout).
  size_t next_layout = 0;

  bool Ends() const { return status < 0 || decided || rejection != nullptr; }

  static PassOutcome Failed(int status) {
    PassOutcome o;
    o.status = status;
    return o;
  }
  static PassOutcome Refused(const char* reason) {
    PassOutcome o;
    o.rejection = reason;
    return o;
  }
  // A cut refused before it was read, the layout perhaps to blame.
  static PassOutcome LayoutRefused(const char* reason) {
    PassOutcome o = Refused(reason);
    o.layout_blamed = true;
    return o;
  }
  // A reading refused after post-processing, the layout perhaps to blame.
  static PassOutcome ReadingRefused(const char* reason) {
    PassOutcome o = LayoutRefused(reason);
    o.read = true;
    return o;
  }
};

}  // namespace MRZCORE
