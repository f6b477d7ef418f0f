// The MRZ recogniser behind the engine facade: the engine settings and the
// components built from them (character recognisers, segmenter, anywhere
// detector, MRZ post-processor), the state of the running session, the
// snapshot pipeline and the lock that serialises all of it.
//
// Statuses are RaxErr codes. The recogniser decides about a snapshot only
// through its session callbacks: an accepted result (OnResult), a rejection
// with a reason (OnSnapshotProcessed then OnSnapshotRejected), or a negative
// status returned with no end-of-snapshot callback.
//
// Lock condition. One recursive mutex guards every member and is held for
// session start, every snapshot and session end; the callbacks run under
// it on the caller's thread. While holding it the pipeline waits on the
// line reader's task arenas (and the key-point extractor's). That is safe
// only because no task of those arenas ever takes this lock or calls into
// the recogniser, the facade or a client callback: the line tasks call the
// character recogniser's C interface and image functions only, and the
// extractor's tasks live in the matching library, which knows nothing of
// the engine. Every take of the lock checks that the thread is not inside a
// line task, so a breach stops the program instead of deadlocking it.
//
// The session lives in recognizer.cpp, the zone search of each window in
// zone_search.cpp and the reading of each cut in cut_reading.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/geo/geometry.h"
#include "foundation/geo/projective_transform.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "mrz/engine/anywhere_detector.h"
#include "mrz/engine/engine_settings.h"
#include "mrz/engine/mrz_internal_result.h"
#include "mrz/engine/mrz_segmenter.h"
#include "mrz/engine/zone_line_recognition.h"
#include "mrz/mrz_session_settings.h"
#include "mrz/wrdgen_correctors.h"
#include "ocr/ocr_types.h"

namespace zorvekmrz {
class MrzProcessor;
}

namespace MRZCORE {

struct Td1CardFind;

// Per MRZ line, its character rectangles from left to right.
using CharRectLines = std::vector<std::vector<vl::rect2<int>>>;

// What the recogniser tells the session's owner. Every call comes from
// inside ProcessSnapshot, on its caller's thread, under the recogniser's
// lock; a callback must not wait for another thread that calls the same
// recogniser.
class SessionCallbacks {
 public:
  // The cut of an attempt whose segmentation found at least one line, in
  // the coordinates of the picture ProcessSnapshot was given.
  virtual void OnSegmentationResult(const CharRectLines& lines) = 0;
  // The cut of an attempt whose result was built, same coordinates.
  virtual void OnResultRectangles(const CharRectLines& lines) = 0;
  virtual void OnSnapshotRejected(const std::string& reason) = 0;
  virtual void OnSnapshotProcessed() = 0;
  // `result` is valid only during the call.
  virtual void OnResult(const MrzInternalResult& result, bool final) = 0;
  // Every attempt that read its cells: the grey work image, the cells in
  // its coordinates and per line the likeliest character of each cell
  // before any correction. Only the training tools listen.
  virtual void OnCellsRead(const RaxImg& work, const CharRectLines& lines,
                           const std::vector<std::string>& best) {
    (void)work;
    (void)lines;
    (void)best;
  }
  virtual ~SessionCallbacks() = default;
};

class Recognizer {
 public:
  // Copies the settings, loads the character recogniser models, configures
  // the segmenter and builds the MRZ post-processor from the file named by
  // "nimbcontexts_settings_path". Errors of the model files, of that file
  // and of the post-processor's configuration are thrown (std::runtime_error
  // or std::invalid_argument); nothing is kept then. `clock` gives the UTC
  // year that decides the century of two-digit years in results.
  explicit Recognizer(const EngineSettings& settings,
                      zorvekmrz::UtcYearClock clock = zorvekmrz::SystemUtcYear);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // Starts a session: copies `settings`, derives the zone geometry from its
  // enabled MRZ types and, with roiFinderEnabled, configures the anywhere
  // detector unless an earlier session did. On success the callbacks are
  // set, the result counter, the post-processor's integrators and the
  // result record are reset, and *aspect (when not null) receives the zone
  // width over its height.
  // Returns 0, or BAD_ARGS (-1) for an unusable MRZ type selection (then
  // the callbacks, counter, integrators and result record stay as they
  // were). The detector's configuration errors are thrown.
  int InitializeSession(const MrzSessionSettings& settings, double* aspect,
                        SessionCallbacks* callbacks);

  // Writes the zone geometry of the enabled MRZ types into `session` (see
  // recognizer.cpp). Returns 0 or BAD_ARGS.
  int DeriveZoneGeometry(MrzSessionSettings& session) const;

  // Reads one snapshot: `image` holds 1, 3 or 4 interleaved 8-bit channels
  // and `roi` lies inside it. Returns 0 when the snapshot was decided
  // (accepted or rejected, as the callbacks said); BAD_STATE (-7) outside a
  // session; BAD_ARGS for a null image or pixel buffer or a region outside
  // the image; INTERNAL_ERROR (-4) when the post-processor throws a
  // std::exception or every attempt gave up; else the negative status of the
  // step that failed. Exceptions of the callbacks pass to the caller, as does
  // std::invalid_argument "Bad image region." of a window outside the image.
  int ProcessSnapshot(const RaxImg* image, const vl::rect2<int>& roi);

  // Ends the session: resets the integrators and the result record and
  // drops the callbacks. Returns 0.
  int TerminateSession();

  // The recogniser's lock, for a caller that must change its own state in
  // step with a session operation (the facade switches its client under it).
  // Takes the lock once more on a thread that holds it already.
  class Lock {
   public:
    explicit Lock(Recognizer& recognizer);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    static std::recursive_mutex& Checked(std::recursive_mutex& mutex);
    std::lock_guard<std::recursive_mutex> guard_;
  };

 private:
  // Attempt, SavedReading, PassOutcome and ZoneCut are defined in
  // detail/recognizer_steps.h, SearchedWindow and SearchProgress in
  // zone_search.cpp.
  struct Attempt;
  class SavedReading;
  struct PassOutcome;
  struct ZoneCut;
  struct SearchedWindow;
  struct SearchProgress;
  // Defined in reading_confirmation.cpp.
  struct Confirmation;

  // The zone search (zone_search.cpp).
  // The detector's first candidate zones (kZoneCandidates of them at most),
  // best first.
  static std::vector<ZoneCut> DetectedCandidates(const AnywhereDetection& detection);
  // The cuts of a detector candidate, tried in turn while each is
  // rejected (see zone_search.cpp).
  static std::vector<ZoneCut> CandidateCuts(const ZoneCut& candidate);
  // The candidates of a search of the window shrunk by `factor`, in the
  // window's coordinates.
  static std::vector<ZoneCut> Enlarged(std::vector<ZoneCut> candidates, double factor);
  // One window and angle: its first search (ZonesToTry, TryCandidates),
  // then the searches again (SearchStretched, SearchAtOwnSize,
  // SearchReduced, SearchZoomedParts, SearchUnderColourMarks) while nothing
  // reads; the first candidate's reason rejects the snapshot when this is
  // the last window and angle. zone_search.cpp bounds the cuts it can
  // cost (504 at most; 224 in server mode).
  int RunWindowAndAngle(const RaxImg* image, const vl::rect2<int>& window, bool last_window,
                        size_t angle_index, bool last_angle, bool* decided);
  // The first search alone of `window` of `image` (a part of the picture,
  // or the picture's ink), never the last: it rejects nothing.
  int FirstSearchOnly(const RaxImg* image, const vl::rect2<int>& window, size_t angle_index,
                      bool* decided);
  // The window opened (OpenWindow) and its zones to try, best first
  // (FindZones, else the whole window); none when the detector found none
  // in server mode. `detected`: they are the detector's.
  int ZonesToTry(SearchedWindow& w, std::vector<ZoneCut>& zones, bool* detected);
  // The searched image (the window, turned by its angle in server mode),
  // the whole of it as a zone, and the frame every work image starts from.
  int OpenWindow(SearchedWindow& w) const;
  // The TD1 card finder's zone, else the anywhere detector's candidates;
  // nothing when the zone finder is off.
  int FindZones(SearchedWindow& w, std::vector<ZoneCut>& candidates);
  // Each of `list` read, its cuts in turn (CandidateCuts when `recut`, then
  // LevelledCuts), until one decides the snapshot.
  int TryCandidates(SearchProgress& progress, const std::vector<ZoneCut>& list, bool recut);
  // `cut` read (TryCut), then the same zone straightened from its cells
  // when the cut held every character but did not read. `levelled`, when
  // not null, receives LevelledCuts of the cut's work image.
  int TryCutThenUpright(SearchProgress& progress, const ZoneCut& cut,
                        std::vector<ZoneCut>* levelled);
  // One cut read in every pass; `grid` as RunPass gives it.
  int TryCut(SearchProgress& progress, const ZoneCut& cut, Attempt& attempt, CharRectLines& grid);
  // The candidate levelled by the slope of its rejected work image's text,
  // as it is and widened; none when the text is level (see zone_search.cpp).
  static std::vector<ZoneCut> LevelledCuts(const ZoneCut& candidate, const RaxImg& work);
  // The searches again, each a no-op where it does not apply (see
  // zone_search.cpp).
  int SearchStretched(SearchProgress& progress);
  int SearchAtOwnSize(SearchProgress& progress);
  int SearchReduced(SearchProgress& progress);
  int SearchZoomedParts(SearchProgress& progress);
  int SearchUnderColourMarks(SearchProgress& progress);
  int Reject(const std::string& reason, bool last, bool* decided);

  // The reading of one cut (cut_reading.cpp).
  // The candidate's zone cut from the searched window (or the card finder's
  // zone taken over) into the attempt's work image.
  int PrepareAttempt(Attempt& attempt, const RaxImg* searched, const ZoneCut& candidate,
                     const Td1CardFind* card);
  // One pass over the attempt's work image, its layouts tried in turn:
  // either decides the snapshot with a result, or gives the reason of its
  // rejection and reports nothing; a negative status for a failed step.
  // `grid` receives the cells of the pass's first cut that held every line
  // and character of its layout, when one did.
  PassOutcome RunPass(Attempt& attempt, int pass, CharRectLines* grid);
  // The steps of one layout's cut, in their order: cut from `first_layout`
  // on, checked, read, post-processed and accepted. `first_reason`: the
  // reason of the pass's first refused cut, when there was one.
  PassOutcome ReadLayout(const Attempt& attempt, size_t first_layout, const char* first_reason,
                         CharRectLines* grid);
  // The work image cut into lines, by the segmenter's layouts from
  // `first_layout` on (the card finder's cut as it is), and cut again
  // zoomed (see SegmentZoomed).
  PassOutcome CutIntoLines(const Attempt& attempt, size_t first_layout, const char* first_reason,
                           MrzSegmentationResult& seg) const;
  // The cut's segmentation, line and character counts, focus and
  // rectangles checked in turn; `focus` receives the characters' focus
  // values once the counts pass.
  PassOutcome CheckCut(const Attempt& attempt, MrzSegmentationResult& seg,
                       std::vector<std::vector<int32_t>>& focus) const;
  // The cut's cells read (the first letter read again alone), told to
  // OnCellsRead, and appended to `lines` with each cell's variants sorted.
  int ReadCells(const Attempt& attempt, const MrzSegmentationResult& seg,
                const std::vector<std::vector<int32_t>>& focus,
                std::vector<vl::ocr::OcrString>& lines);
  // The read lines through the MRZ processor into the result record, and
  // the result accepted (OnResult) or refused by its fields.
  PassOutcome PostProcess(const Attempt& attempt, const MrzSegmentationResult& seg,
                          const CharRectLines& picture, std::vector<vl::ocr::OcrString> lines);
  // `outcome` with the layout after `cut`'s to try next, when the layout
  // may be to blame for the refusal and another one can cut this zone.
  PassOutcome NextLayout(const Attempt& attempt, const MrzSegmentationResult& cut,
                         PassOutcome outcome) const;
  // Whether the zone of a reading of 36-column lines (cells `lines` of the
  // work image) runs on past the attempt's cut (see cut_reading.cpp).
  int RunsOnPastCut(const Attempt& attempt, const CharRectLines& lines, bool* runs_on) const;
  // Cells of the attempt's work image in the coordinates of the picture.
  int ToPicture(const Attempt& attempt, const CharRectLines& lines, CharRectLines& out) const;

  // The confirmation of a reading (reading_confirmation.cpp).
  // Whether the reading `read_lines` of `attempt`, which passed every check
  // as the MRZ type `type`, holds when the fields it read unsurely are read
  // again from a neighbouring cut of the same zone. *holds is true when no
  // field is unsure, and when no neighbouring cut lines up with this one.
  // The result record and the integrators are left as they were; nothing
  // is reported. A negative status for a failed step.
  int ConfirmReading(const Attempt& attempt, const std::string& type,
                     const std::vector<vl::ocr::OcrString>& read_lines, bool* holds);
  // In a confirmation, ReadCells: the cells at stake read in the
  // neighbour's cut, the others kept as the confirmed reading has them.
  int ReadCellsAtStake(const Attempt& attempt, const MrzSegmentationResult& seg,
                       const std::vector<std::vector<double>>& weights,
                       std::vector<vl::ocr::OcrString>& lines);

  EngineSettings settings_;
  MrzInternalResult result_;
  MrzSessionSettings session_settings_;
  ScopedRecognizerHandle recognizers_[2];
  AnywhereMrzDetector anywhere_detector_;
  bool detector_configured_ = false;
  MrzSegmenter segmenter_;
  SessionCallbacks* callbacks_ = nullptr;
  std::recursive_mutex mutex_;
  int32_t integration_count_ = 0;
  std::unique_ptr<zorvekmrz::MrzProcessor> processor_;
  vl::geo::ProjectiveTransform transform_;
  zorvekmrz::UtcYearClock clock_;
  // The confirmation under way, or null: set while a neighbouring cut is
  // read, whose reading is then compared rather than reported.
  Confirmation* confirming_ = nullptr;
};

}  // namespace MRZCORE
