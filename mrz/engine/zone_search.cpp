// The recogniser's zone search: per window and angle of a snapshot, the
// zones found in it and the cuts of each tried in turn, then the searches
// again that a picture which read nothing is given. Each cut is handed to
// the reading of a cut (cut_reading.cpp).
//
// What one window and angle can cost. A search tries at most kZoneCandidates
// (4) candidates. A candidate is cut at most 7 ways: CandidateCuts gives 5
// at most (the detector's own cut, turned, widened, moved off text, and the
// longer side's quadrangle), LevelledCuts 2 more; and each cut that held
// every character but did not read is followed by the same zone
// straightened from its cells (TryCutThenUpright), which is not
// straightened again: at most 14 cuts per candidate, 56 per search. A
// window and angle are searched at most nine times: the first search, and
// when nothing reads SearchStretched (only when the first was not
// stretched), SearchAtOwnSize, SearchReduced, kZoomWindows (4) zoomed parts
// and the picture's ink (SearchUnderColourMarks), the last five with their
// first search alone. So a window and angle cost at most 9 x 56 = 504 cuts;
// in server mode, which searches neither parts nor ink, 4 x 56 = 224 cuts,
// each read in two passes. Each pass tries the segmenter's layouts in turn
// while the layout may be to blame (cut_reading.cpp). Only pictures whose
// cuts are all refused pay for the whole of it.
#include "mrz/engine/recognizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/core/simple_image.h"
#include "image/resample/resample.h"
#include "mrz/engine/cell_grid.h"
#include "mrz/engine/detail/recognizer_steps.h"
#include "mrz/engine/zone_windows.h"

namespace MRZCORE {

using detail::kRejectedAtSegmentation;

namespace {

// How many of the anywhere detector's candidate zones a snapshot tries. The
// first is often not the zone (a zone stacked with the printed lines above
// it, a line of page text, one line of the zone alone), and the zone alone
// comes among the next ones: on a printed page, lines of text found before
// it can take three places. A snapshot without a readable zone pays for
// every try.
constexpr size_t kZoneCandidates = 4;

// The detector's clustering measures in pixels of its detection image,
// about 800 columns wide, and at some print sizes a zone's lines there run
// into the text around them or fall apart. A picture that read nothing is
// searched once more shrunk to this width, where its print stands about a
// third smaller (the narrowest width the detector takes without enlarging
// it), when it is at least kReducedSearchLeast wide.
constexpr int kReducedSearchWidth = 520;
constexpr int kReducedSearchLeast = 650;

// The detector's point map covers the whole picture, so a zone filling a
// small part of it (a card's back scanned beside its front, a booklet on a
// desk) holds too few of the map's cells to be found or is found cut
// short. A picture that read nothing is searched again in parts of it,
// each enlarged for the search as a small picture is: around each of the
// first search's candidates narrower than kZoomLeast of the picture and
// at most kZoomHighest pixels high (print of up to some 14 pixels; larger
// print is found at the picture's own scale), kZoomMarginX of its width
// beside it and kZoomMarginY of its height above and below; and, for a
// picture at least kZoomLongSide times as long as it is high (or the
// reverse), its two ends, kZoomEnd of its length each.
// A picture at least kZoomQuartersLeast wide, shrunk for the search so far
// that small print gave the first search no candidate to zoom into (a
// booklet on a desk), is searched in its four corners instead, kZoomEnd of
// its width and height each. At most kZoomWindows parts are searched.
constexpr double kZoomLeast = 0.6;
constexpr int kZoomQuartersLeast = 1000;
constexpr double kZoomHighest = 72.0;
constexpr double kZoomMarginX = 0.25;
constexpr double kZoomMarginY = 1.0;
constexpr double kZoomLongSide = 2.4;
constexpr double kZoomEnd = 0.6;
constexpr size_t kZoomWindows = 4;

// The bounding box in the window of a candidate's region, which lies in the
// window turned by its angle: it holds the region's four corners turned
// back.
void BoundsInWindow(const ZoneCandidate& candidate, double* x0, double* y0, double* x1,
                    double* y1) {
  const vl::rect2<int>& z = candidate.zone;
  const double c = std::cos(candidate.angle), s = std::sin(candidate.angle);
  *x0 = INFINITY, *y0 = INFINITY, *x1 = -INFINITY, *y1 = -INFINITY;
  for (const double u : {0.0, 1.0})
    for (const double v : {0.0, 1.0}) {
      const double x = z.x + u * z.width, y = z.y + v * z.height;
      *x0 = std::min(*x0, c * x - s * y);
      *x1 = std::max(*x1, c * x - s * y);
      *y0 = std::min(*y0, s * x + c * y);
      *y1 = std::max(*y1, s * x + c * y);
    }
}

// The parts of a `width` x `height` window to search again (see
// kZoomLeast), in window coordinates, without repeats.
std::vector<vl::rect2<int>> ZoomWindows(int width, int height,
                                        const std::vector<ZoneCandidate>& candidates) {
  std::vector<vl::rect2<int>> windows;
  const auto add = [&](double x0, double y0, double x1, double y1) {
    const int l = std::max(0, static_cast<int>(std::floor(x0)));
    const int t = std::max(0, static_cast<int>(std::floor(y0)));
    const int r = std::min(width, static_cast<int>(std::ceil(x1)));
    const int b = std::min(height, static_cast<int>(std::ceil(y1)));
    if (r - l < 16 || b - t < 16 || windows.size() >= kZoomWindows) return;
    const vl::rect2<int> w(l, t, r - l, b - t);
    for (const vl::rect2<int>& other : windows) {
      const int ix = std::min(r, other.x + other.width) - std::max(l, other.x);
      const int iy = std::min(b, other.y + other.height) - std::max(t, other.y);
      // Mostly the same part: searching it twice finds the same.
      if (ix > 0 && iy > 0 && 2 * int64_t{ix} * iy > int64_t{w.width} * w.height) return;
    }
    windows.push_back(w);
  };
  for (size_t i = 0; i < candidates.size() && i < kZoneCandidates; ++i) {
    double x0, y0, x1, y1;
    BoundsInWindow(candidates[i], &x0, &y0, &x1, &y1);
    if (x1 - x0 >= kZoomLeast * width || y1 - y0 > kZoomHighest) continue;
    const double mx = kZoomMarginX * (x1 - x0), my = kZoomMarginY * (y1 - y0);
    add(x0 - mx, y0 - my, x1 + mx, y1 + my);
  }
  if (width >= kZoomLongSide * height) {
    add(0, 0, kZoomEnd * width, height);
    add((1 - kZoomEnd) * width, 0, width, height);
  } else if (height >= kZoomLongSide * width) {
    add(0, 0, width, kZoomEnd * height);
    add(0, (1 - kZoomEnd) * height, width, height);
  } else if (windows.empty() && width >= kZoomQuartersLeast) {
    for (const double y : {0.0, 1 - kZoomEnd})
      for (const double x : {0.0, 1 - kZoomEnd})
        add(x * width, y * height, (x + kZoomEnd) * width, (y + kZoomEnd) * height);
  }
  return windows;
}

// A stamp or pen strokes in colour over a zone's line (a SPECIMEN stamp, a
// signature run across it) darken the glyphs under them in the channels'
// mean as much as black ink, and the glyphs are read wrongly or the line
// is not cut at all. Black print is dark in every channel and grey, a mark
// in colour: its lightest channel at least kMarkSaturation brighter than
// its darkest (HSV saturation), whatever print lies under it. A colour
// picture that read nothing, with at least kMarkShare of the pixels of its
// first candidate's box coloured so (and not dark: at least kMarkLeast),
// is searched once more in its ink (MarkFreeInk), where such marks fade to
// the paper. That search is the first alone, as in a zoomed part: a
// colourful document without a readable zone pays for it too.
constexpr int kMarkLeast = 64;
constexpr double kMarkShare = 0.01;

// The median lightest channel of the coloured pixels in the box of the
// window's first candidate, when they are enough to be colour marks (see
// kMarkSaturation): the mark's own lightness. 0 otherwise.
int ColourMarkLightness(const RaxImg& window, const std::vector<ZoneCandidate>& candidates) {
  if (window.channels < 3 || GetRaxImageType(&window) != TYP_UINT8 || candidates.empty())
    return 0;
  double x0, y0, x1, y1;
  BoundsInWindow(candidates.front(), &x0, &y0, &x1, &y1);
  const int l = std::max(0, static_cast<int>(std::floor(x0)));
  const int t = std::max(0, static_cast<int>(std::floor(y0)));
  const int r = std::min(window.width, static_cast<int>(std::ceil(x1)));
  const int b = std::min(window.height, static_cast<int>(std::ceil(y1)));
  if (r <= l || b <= t) return 0;
  int64_t lightness[256] = {};
  int64_t coloured = 0;
  for (int y = t; y < b; ++y) {
    const uint8_t* p = window.pScan0 + static_cast<int64_t>(y) * window.stride;
    for (int x = l; x < r; ++x) {
      const uint8_t* px = p + static_cast<int64_t>(x) * window.channels;
      const int hi = std::max({px[0], px[1], px[2]}), lo = std::min({px[0], px[1], px[2]});
      if (hi < kMarkLeast || !Saturated(hi, lo)) continue;
      ++lightness[hi];
      ++coloured;
    }
  }
  if (coloured == 0 || coloured < kMarkShare * (int64_t{r - l} * (b - t))) return 0;
  return HistogramMedian(lightness, coloured);
}

// How much a candidate's last cut widens the detector's zone on every side,
// as a share of its width and height.
constexpr double kWidenedCutShare = 0.05;

// How far the text of a rejected first cut may slope, in radians, before
// the candidate is cut again levelled (about one degree), and how far the
// slope is looked for (about five degrees): the detector's angle is now and
// then a few degrees off on a page seen at a slant, and the segmenter's
// layouts expect level lines.
constexpr double kLevelledCutLeastSlope = 0.0175;
constexpr double kLevelledCutSlopeReach = 0.09;

}  // namespace

// A window (and angle) searched for zones: the picture it lies in, the
// image searched (the window, or in server mode the window turned by its
// angle) and what the first search found in it.
struct Recognizer::SearchedWindow {
  SearchedWindow(const RaxImg* picture, const vl::rect2<int>& in_picture, size_t angle,
                 bool server_mode, bool last_of_snapshot)
      : image(picture),
        window(in_picture),
        angle_index(angle),
        server(server_mode),
        last(last_of_snapshot) {}
  SearchedWindow(const SearchedWindow&) = delete;
  SearchedWindow& operator=(const SearchedWindow&) = delete;
  ~SearchedWindow() { FreeRaxImage(&canvas); }

  const RaxImg* image = nullptr;  // the picture
  vl::rect2<int> window;
  size_t angle_index = 0;
  bool server = false;
  bool last = false;  // its rejection decides the snapshot
  RaxImg view{};      // the window in the picture, not owned
  RaxImg canvas{};    // the window turned, owned
  const RaxImg* searched = nullptr;  // the view or the canvas
  ZoneCut whole;                     // the whole searched image as a zone
  // Where every candidate's work image comes from, up to its zone.
  ZoneFrame frame;
  Td1CardFind card;
  AnywhereDetection detection;      // the anywhere detector's first search
  bool searched_for_zones = false;  // by the anywhere detector
};

// How far the search of a window went. A candidate whose reading is
// rejected leaves nothing behind for the next one, as a rejected layout
// does within a candidate: every attempt after the first starts again from
// the reading state `before` the first. When none reads, the first
// candidate's reason is reported: the later ones are the detector's weaker
// guesses.
struct Recognizer::SearchProgress {
  SearchProgress(Recognizer& recognizer, const SearchedWindow& searched_window, bool* decided_out)
      : window(searched_window), before(recognizer), decided(decided_out) {}

  const char* Reason() const {
    return first_reason != nullptr ? first_reason : kRejectedAtSegmentation;
  }

  const SearchedWindow& window;
  const SavedReading before;
  const char* first_reason = nullptr;
  bool tried = false;  // an attempt was rejected
  bool* decided;
};

int Recognizer::Reject(const std::string& reason, bool last, bool* decided) {
  if (!last) return NO_ERRORS;  // give up silently; the search goes on
  callbacks_->OnSnapshotProcessed();
  callbacks_->OnSnapshotRejected(reason);
  *decided = true;
  return NO_ERRORS;
}

// Steps shared by both passes: the window (turned in server mode), the zones
// found in it, and each zone cut into the grey work image in turn.
int Recognizer::RunWindowAndAngle(const RaxImg* image, const vl::rect2<int>& window,
                                  bool last_window, size_t k, bool last_angle, bool* decided) {
  SearchedWindow w(image, window, k, session_settings_.GetServerModeEnabled(),
                   last_window && last_angle);
  std::vector<ZoneCut> zones;
  bool detected = false;
  int rc = ZonesToTry(w, zones, &detected);
  if (rc < 0) return rc;
  if (zones.empty()) return Reject(kRejectedAtSegmentation, w.last, decided);

  SearchProgress progress(*this, w, decided);
  rc = TryCandidates(progress, zones, detected);
  if (rc < 0 || *decided) return rc;
  if (w.searched_for_zones) {
    using SearchAgain = int (Recognizer::*)(SearchProgress&);
    const SearchAgain searches[] = {&Recognizer::SearchStretched, &Recognizer::SearchAtOwnSize,
                                    &Recognizer::SearchReduced, &Recognizer::SearchZoomedParts,
                                    &Recognizer::SearchUnderColourMarks};
    for (const SearchAgain search : searches)
      if ((rc = (this->*search)(progress)) < 0 || *decided) return rc;
  }
  return Reject(progress.Reason(), w.last, decided);
}

// A part searched again (zoomed, or the picture's ink) gets the first
// search alone: each of the searches again costs a picture without a zone
// as much as the first.
int Recognizer::FirstSearchOnly(const RaxImg* image, const vl::rect2<int>& window,
                                size_t angle_index, bool* decided) {
  SearchedWindow w(image, window, angle_index, session_settings_.GetServerModeEnabled(),
                   /*last_of_snapshot=*/false);
  std::vector<ZoneCut> zones;
  bool detected = false;
  const int rc = ZonesToTry(w, zones, &detected);
  if (rc < 0 || zones.empty()) return rc;
  SearchProgress progress(*this, w, decided);
  return TryCandidates(progress, zones, detected);
}

int Recognizer::ZonesToTry(SearchedWindow& w, std::vector<ZoneCut>& zones, bool* detected) {
  int rc = OpenWindow(w);
  if (rc < 0) return rc;
  // The TD1 card finder's zone alone, else the anywhere detector's first
  // candidates, else the whole window.
  if ((rc = FindZones(w, zones)) < 0) return rc;
  if (w.searched_for_zones && zones.empty() && w.server) return NO_ERRORS;
  // Only the detector's zones are cut again (see CandidateCuts): the card
  // finder's cut is fixed, and the whole window is the caller's own region.
  *detected = !zones.empty();
  if (zones.empty()) zones.push_back(w.whole);  // also the card's single try
  return NO_ERRORS;
}

int Recognizer::OpenWindow(SearchedWindow& w) const {
  const double tolerance = settings_.preprocessing_settings.roi_compatibility_tolerance;
  w.view = vl::utils::GetRaxImageRegionOrThrow(*w.image, w.window);
  w.searched = &w.view;
  w.whole.zone = FitZoneAspect(vl::rect2<int>(0, 0, w.window.width, w.window.height),
                               session_settings_, tolerance);
  w.frame.window_origin = vl::pnt2<int>(w.window.x, w.window.y);
  w.frame.window_width = w.window.width;
  w.frame.window_height = w.window.height;
  if (w.server && w.angle_index > 0) {
    const double degrees = settings_.server_mode_settings.alphas[w.angle_index - 1];
    const RaxErr rc = RotateWindow(&w.canvas, &w.view, degrees);
    if (rc < 0) return rc;
    w.searched = &w.canvas;
    w.whole.zone = FitZoneAspect(vl::rect2<int>(0, 0, w.canvas.width, w.canvas.height),
                                 session_settings_, tolerance);
    w.frame.turn_degrees = degrees;
    w.frame.canvas_width = w.canvas.width;
    w.frame.canvas_height = w.canvas.height;
  }
  return NO_ERRORS;
}

int Recognizer::FindZones(SearchedWindow& w, std::vector<ZoneCut>& candidates) {
  if (!session_settings_.GetRoiFinderEnabled()) return NO_ERRORS;
  RaxErr rc = NO_ERRORS;
  if (session_settings_.GetTd1CardFinderEnabled() && session_settings_.GetTd1Enabled() &&
      (rc = RunMrzTd1CardFinder(w.searched, settings_, segmenter_, session_settings_, w.card)) < 0)
    return rc;
  if (w.card.found) return NO_ERRORS;
  if ((rc = anywhere_detector_.Detect(w.searched, w.detection)) < 0) return rc;
  w.searched_for_zones = true;
  candidates = DetectedCandidates(w.detection);
  return NO_ERRORS;
}

int Recognizer::TryCandidates(SearchProgress& progress, const std::vector<ZoneCut>& list,
                              bool recut) {
  for (const ZoneCut& candidate : list) {
    const std::vector<ZoneCut> cuts =
        recut ? CandidateCuts(candidate) : std::vector<ZoneCut>{candidate};
    // Known once the first cut, the detector's own, was refused.
    std::vector<ZoneCut> levelled;
    for (size_t c = 0; c < cuts.size(); ++c) {
      const int rc = TryCutThenUpright(progress, cuts[c], recut && c == 0 ? &levelled : nullptr);
      if (rc < 0 || *progress.decided) return rc;
    }
    for (const ZoneCut& cut : levelled) {
      const int rc = TryCutThenUpright(progress, cut, nullptr);
      if (rc < 0 || *progress.decided) return rc;
    }
  }
  return NO_ERRORS;
}

int Recognizer::TryCutThenUpright(SearchProgress& progress, const ZoneCut& cut,
                                  std::vector<ZoneCut>* levelled) {
  ZoneCut upright = cut;
  bool straightened = false;
  {
    Attempt attempt;
    CharRectLines grid;
    const int rc = TryCut(progress, cut, attempt, grid);
    if (rc < 0 || *progress.decided) return rc;
    // The cut held the zone's every character but was not read: on a
    // keystoned zone the glyphs lean, and the same zone straightened from
    // its own cells is cut next.
    straightened =
        !cut.from_cells && !grid.empty() && UprightCellGridQuad(grid, attempt.frame, &upright.quad);
    if (levelled != nullptr) *levelled = LevelledCuts(cut, attempt.work);
  }
  if (!straightened) return NO_ERRORS;
  upright.keystoned = true;
  upright.from_cells = true;
  Attempt attempt;
  CharRectLines grid;  // unused: a cut straightened from its cells is not straightened again
  return TryCut(progress, upright, attempt, grid);
}

int Recognizer::TryCut(SearchProgress& progress, const ZoneCut& cut, Attempt& attempt,
                       CharRectLines& grid) {
  const SearchedWindow& w = progress.window;
  if (progress.tried) progress.before.Restore();
  attempt.frame = w.frame;
  attempt.searched_frame = w.frame;
  attempt.cut = cut;
  const int rc = PrepareAttempt(attempt, w.searched, cut, w.card.found ? &w.card : nullptr);
  if (rc < 0) return rc;
  const int passes = w.server ? 2 : 1;
  for (int j = 0; j < passes; ++j) {
    const PassOutcome outcome = RunPass(attempt, j, j == 0 ? &grid : nullptr);
    if (outcome.status < 0) return outcome.status;
    if (outcome.decided) {
      *progress.decided = true;
      return NO_ERRORS;
    }
    if (!progress.tried) progress.first_reason = outcome.rejection;
  }
  progress.tried = true;
  return NO_ERRORS;
}

// The detector's own cut failed: when its text slopes, the candidate's last
// cuts are the same zone levelled about its centre, as it is and widened.
std::vector<Recognizer::ZoneCut> Recognizer::LevelledCuts(const ZoneCut& candidate,
                                                          const RaxImg& work) {
  std::vector<ZoneCut> cuts;
  const double slope = TextLineSlope(work, kLevelledCutSlopeReach);
  if (std::fabs(slope) < kLevelledCutLeastSlope) return cuts;
  ZoneCut level = candidate;
  level.keystoned = false;
  level.angle = candidate.angle + slope;
  level.zone = TurnZoneRect(candidate.zone, candidate.angle, level.angle);
  level.clear_zone = level.zone;
  cuts.push_back(level);
  level.zone = WidenZoneRect(level.zone, kWidenedCutShare);
  level.clear_zone = level.zone;
  cuts.push_back(level);
  return cuts;
}

// The corners of small, blurred glyphs stand out of the paper too little
// for the key points to cover a zone (the thin fillers give almost none),
// and the detector then finds the zone cut short, with a line missing, or
// not at all. When nothing read, the picture is searched again with its
// contrast stretched, unless the first search already was.
int Recognizer::SearchStretched(SearchProgress& progress) {
  const SearchedWindow& w = progress.window;
  if (w.detection.stretched) return NO_ERRORS;
  AnywhereDetection again;
  const RaxErr rc = anywhere_detector_.Detect(w.searched, again, /*stretch=*/true);
  if (rc < 0) return rc;
  return TryCandidates(progress, DetectedCandidates(again), true);
}

// A small picture is enlarged for the search, and the corners of its
// blurred glyphs then stand out too little: the zone comes cut short, a
// line short or not at all. When nothing read, it is searched once more at
// its own size (the detector gives nothing for a picture it does not
// enlarge). Its candidates get the further cuts of CandidateCuts as well:
// the few corners of a small picture's glyphs fit the box and quadrangle
// no better than the enlarged search's, so the box often ends right at the
// first and last characters, or the quadrangle's slant is off, and such
// a cut misreads a character at its ends, reads it too unsurely, or does
// not segment at all. Only pictures that the first searches did not read
// pay for them.
int Recognizer::SearchAtOwnSize(SearchProgress& progress) {
  AnywhereDetection own;
  const RaxErr rc = anywhere_detector_.DetectAtOwnSize(progress.window.searched, own);
  if (rc < 0) return rc;
  return TryCandidates(progress, DetectedCandidates(own), true);
}

// See kReducedSearchWidth.
int Recognizer::SearchReduced(SearchProgress& progress) {
  const RaxImg* searched = progress.window.searched;
  if (searched->width < kReducedSearchLeast) return NO_ERRORS;
  const int rw = kReducedSearchWidth;
  const int rh = std::max(1, static_cast<int>(std::lround(static_cast<double>(searched->height) *
                                                          rw / searched->width)));
  RaxImg reduced{};
  RaxImgGuard reduced_guard(&reduced);
  RaxErr rc = CloneResizedRaxImagePrototype(&reduced, searched, rw, rh, AO_ALLOCATE);
  if (rc >= 0) rc = ScaleImage(&reduced, searched, QO_PIXEL);  // box means when shrinking
  if (rc < 0) return rc;
  AnywhereDetection small;
  if ((rc = anywhere_detector_.Detect(&reduced, small)) < 0) return rc;
  const double factor = static_cast<double>(searched->width) / rw;
  return TryCandidates(progress, Enlarged(DetectedCandidates(small), factor), true);
}

// See kZoomLeast.
int Recognizer::SearchZoomedParts(SearchProgress& progress) {
  const SearchedWindow& w = progress.window;
  if (w.server) return NO_ERRORS;
  for (const vl::rect2<int>& part :
       ZoomWindows(w.searched->width, w.searched->height, w.detection.candidates)) {
    if (progress.tried) progress.before.Restore();
    const vl::rect2<int> in_picture(w.window.x + part.x, w.window.y + part.y, part.width,
                                    part.height);
    const int rc = FirstSearchOnly(w.image, in_picture, w.angle_index, progress.decided);
    if (rc < 0 || *progress.decided) return rc;
    progress.tried = true;
  }
  return NO_ERRORS;
}

// See kMarkSaturation.
int Recognizer::SearchUnderColourMarks(SearchProgress& progress) {
  const SearchedWindow& w = progress.window;
  if (w.server) return NO_ERRORS;
  const int mark = ColourMarkLightness(*w.searched, w.detection.candidates);
  if (mark == 0) return NO_ERRORS;
  RaxImg ink{};
  RaxImgGuard ink_guard(&ink);
  RaxErr rc = MarkFreeInk(&ink, w.image, mark);
  if (rc < 0) return rc;
  if (progress.tried) progress.before.Restore();
  rc = FirstSearchOnly(&ink, w.window, w.angle_index, progress.decided);
  progress.tried = true;
  return rc;
}

std::vector<Recognizer::ZoneCut> Recognizer::DetectedCandidates(
    const AnywhereDetection& detection) {
  std::vector<ZoneCut> candidates;
  for (size_t i = 0; i < detection.candidates.size() && i < kZoneCandidates; ++i) {
    ZoneCut c;
    static_cast<ZoneCandidate&>(c) = detection.candidates[i];
    candidates.push_back(c);
  }
  return candidates;
}

std::vector<Recognizer::ZoneCut> Recognizer::Enlarged(std::vector<ZoneCut> candidates,
                                                      double factor) {
  const auto scaled = [factor](const vl::rect2<int>& r) {
    return vl::rect2<int>(static_cast<int>(std::lround(r.x * factor)),
                          static_cast<int>(std::lround(r.y * factor)),
                          static_cast<int>(std::lround(r.width * factor)),
                          static_cast<int>(std::lround(r.height * factor)));
  };
  for (ZoneCut& c : candidates) {
    // A rectangle in the window turned by the angle grows about the
    // window's origin as the window does: turning and scaling commute.
    c.zone = scaled(c.zone);
    c.clear_zone = scaled(c.clear_zone);
    for (vl::pnt2<double>& p : c.quad.points) p = vl::pnt2<double>(p.x * factor, p.y * factor);
  }
  return candidates;
}

// The detector fits a candidate's box and quadrangle to key points of its
// reduced picture. On a blurred, noisy or keystoned picture the box often
// clips a line's first or last characters, and a quadrangle taken from the
// lines' heights may be off; the segmenter's layouts expect the characters
// at set sizes in the work image, so such a cut fails to segment or reads
// cells shifted from the glyphs. A rejected cut is therefore followed by
// the turned rectangle in place of the quadrangle, then by the detector's
// cut widened on every side (characters a little smaller in the work image
// and the clipped ends back in), and then by the region moved off printed
// text close above or below the zone, when the detector found such text:
// the segmenter takes a line of it for a line of the zone. (Moved first, the
// region loses zones whose document's edge and background it moves onto.)
// A keystoned candidate's quadrangle is warped once more after these, its
// sides shortened to the longer side's proportion (LongerSideZoneQuad):
// warped as the detector gives it, the print takes the mean of its ends'
// heights, too low for the layouts on a strong keystone, with lines nearer
// than they expect.
// When the detector's own cut is rejected and its text slopes, the same
// zone levelled about its centre (as it is and widened) comes last; see
// LevelledCuts. Only rejected snapshots pay for them.
std::vector<Recognizer::ZoneCut> Recognizer::CandidateCuts(const ZoneCut& candidate) {
  std::vector<ZoneCut> cuts{candidate};
  if (candidate.keystoned) {
    ZoneCut turned = candidate;
    turned.keystoned = false;
    cuts.push_back(turned);
  }
  ZoneCut widened = candidate;
  widened.zone = WidenZoneRect(candidate.zone, kWidenedCutShare);
  if (candidate.keystoned) widened.quad = WidenZoneQuad(candidate.quad, kWidenedCutShare);
  cuts.push_back(widened);
  if (candidate.clear_zone != candidate.zone && candidate.clear_zone.width > 0) {
    ZoneCut clear = candidate;
    clear.zone = candidate.clear_zone;
    clear.keystoned = false;
    cuts.push_back(clear);
  }
  if (candidate.keystoned) {
    ZoneCut upright = candidate;
    upright.quad = LongerSideZoneQuad(candidate.quad);
    cuts.push_back(upright);
  }
  return cuts;
}

}  // namespace MRZCORE
