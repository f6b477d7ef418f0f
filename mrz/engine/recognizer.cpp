#include "mrz/engine/recognizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "foundation/yajl_node.h"
#include "image/core/layout.h"
#include "image/core/simple_image.h"
#include "image/resample/resample.h"
#include "mrz/engine/cell_grid.h"
#include "mrz/engine/mrz_checks.h"
#include "mrz/engine/zone_windows.h"
#include "mrz/mrz_processor.h"
#include "ocr/ocr_types.h"

namespace MRZCORE {

namespace {

// Reasons handed to OnSnapshotRejected, exactly as hosts match them.
constexpr char kRejectedAtSegmentation[] = "rejected at segmentation phase";
constexpr char kWrongLineCount[] = "wrong number of lines found";
constexpr char kWrongCharCount[] = "wrong number of characters found";
constexpr char kFocusFailed[] = "failed to calculate focus score";
constexpr char kFocusTooLow[] = "rejected by focus score threshold";
constexpr char kRectanglesInsane[] = "rejected by rectangles sanity check";
constexpr char kUnknownMrzType[] = "rejected in postprocessing phase: unknown mrz type";
constexpr char kFieldsInsane[] = "rejected by result field sanity check";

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
constexpr double kLevelLeast = 0.0175;
constexpr double kLevelReach = 0.09;

// An MRV-A or TD3 zone (44 columns) whose cut clips its last or first 8
// columns reads as a valid MRV-B or TD2 (36 columns): their first 36
// columns hold the same checked fields, and a TD3's personal number read
// as a TD2's optional data leaves a filler, worth 0, where the composite
// check digit would stand. Such a reading is refused when the zone runs on
// past its end cells: the cut is widened by this share of its width on
// every side, and the rows of the read lines are looked at over the next
// kRunOnReach pitches for characters as dark as kRunOnShare of the lines'
// own (see ZoneRunsOn).
constexpr double kRunOnWidening = 0.12;
constexpr double kRunOnReach = 3.0;
constexpr double kRunOnShare = 0.5;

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

// Everything one window and angle share between their passes.
struct Recognizer::Attempt {
  MrzSessionSettings settings;  // the session's, or the TD1 card's geometry
  RaxImg work{};                // the grey work image, owned
  ZoneFrame frame;              // where the work image came from
  bool card = false;            // the TD1 card finder cut the zone
  const RaxImg* searched = nullptr;  // the window (or canvas) the zone was cut from
  MrzSegmentationResult card_segmentation;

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

// A window (and angle) searched for zones: the picture it lies in, the
// image searched (the window, or in server mode the window turned by its
// angle) and what the first search found in it.
struct Recognizer::SearchedWindow {
  const RaxImg* image = nullptr;  // the picture
  vl::rect2<int> window;
  size_t angle_index = 0;
  bool server = false;
  bool last = false;    // its rejection decides the snapshot
  bool zoomed = false;  // see RunWindowAndAngle
  RaxImg view{};        // the window in the picture, not owned
  RaxImg canvas{};      // the window turned, owned
  const RaxImg* searched = nullptr;  // the view or the canvas
  ZoneCandidate whole;               // the whole searched image as a zone
  // Where every candidate's work image comes from, up to its zone.
  ZoneFrame frame;
  Td1CardFind card;
  AnywhereDetection detection;      // the anywhere detector's first search
  bool searched_for_zones = false;  // by the anywhere detector

  SearchedWindow() = default;
  SearchedWindow(const SearchedWindow&) = delete;
  SearchedWindow& operator=(const SearchedWindow&) = delete;
  ~SearchedWindow() { FreeRaxImage(&canvas); }
};

// How far the search of a window went. A candidate whose reading is
// rejected leaves nothing behind for the next one, as a rejected layout
// does within a candidate: every attempt after the first starts again from
// the reading state `before` the first. When none reads, the first
// candidate's reason is reported: the later ones are the detector's weaker
// guesses.
struct Recognizer::SearchProgress {
  SearchProgress(Recognizer& recognizer, const SearchedWindow& searched_window,
                 bool* decided_out)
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

std::recursive_mutex& Recognizer::Lock::Checked(std::recursive_mutex& mutex) {
  // A line task that got here would wait for the lock its own waiting
  // owner holds: stop before taking it instead of hanging.
  if (InsideZoneLineTask()) std::terminate();
  return mutex;
}

Recognizer::Lock::Lock(Recognizer& recognizer) : guard_(Checked(recognizer.mutex_)) {}

Recognizer::Recognizer(const EngineSettings& settings, zorvekmrz::UtcYearClock clock)
    : settings_(settings), clock_(std::move(clock)) {
  Lock lock(*this);
  segmenter_.Configure(settings_.segmentation_settings);
  ZoneRecogConfigureRecognizer(recognizers_[0], settings_.recognition_settings.recognizer_path);
  if (settings_.recognition_settings.should_use_aux_recognizer)
    ZoneRecogConfigureRecognizer(recognizers_[1],
                                 settings_.recognition_settings.auxiliary_recognizer_path);
  const vl::utils::FilePath& path = settings_.nimbcontexts_settings_path;
  vl::yajl::Document document;
  document.Parse(path.GetTextFileContent());
  processor_ = std::make_unique<zorvekmrz::MrzProcessor>(document.GetRoot(), path.GetParent());
}

Recognizer::~Recognizer() = default;

int Recognizer::DeriveZoneGeometry(MrzSessionSettings& s) const {
  // The types in the order that decides the subtype, line count and length.
  const std::pair<bool, int32_t> types[] = {
      {s.GetMrpEnabled(), 1},  {s.GetTd1Enabled(), 6},    {s.GetTd2Enabled(), 7},
      {s.GetMrvaEnabled(), 3}, {s.GetMrvrusEnabled(), 5}, {s.GetMrvbEnabled(), 4},
      {s.GetCnisEnabled(), 9}, {s.GetM3zEnabled(), 2}};
  bool any = false;
  for (const auto& t : types) any = any || t.first;
  if (!any) return BAD_ARGS;
  for (const auto& t : types) {
    if (!t.first) continue;
    const auto it = settings_.supported_docsubtypes.find(t.second);
    if (it == settings_.supported_docsubtypes.end()) return BAD_ARGS;
    const DocSubtypeSettings& sub = it->second;
    if (s.GetZoneHeight() == 0) {
      s.SetZoneGeometry(sub.code, sub.lines_count, sub.line_length, sub.standard_width,
                        sub.standard_height);
    } else {
      if (sub.standard_height != s.GetZoneHeight()) return BAD_ARGS;
      if (sub.standard_width > s.GetZoneWidth())
        s.SetZoneGeometry(s.GetZoneSubtype(), s.GetZoneLinesCount(), s.GetZoneLineLength(),
                          sub.standard_width, s.GetZoneHeight());
    }
  }
  if (s.GetServerModeEnabled() && !settings_.server_mode_settings.configured) return BAD_ARGS;
  return NO_ERRORS;
}

int Recognizer::InitializeSession(const MrzSessionSettings& settings, double* aspect,
                                  SessionCallbacks* callbacks) {
  Lock lock(*this);
  session_settings_ = settings;
  int rc = DeriveZoneGeometry(session_settings_);
  if (rc < 0) return rc;
  // The engine's settings never change after construction, so the detector
  // is configured once, by the first session that searches for zones. A
  // fresh key-point extractor for every session would read its file again
  // and drop its working images, whose fresh pages cost every picture's
  // first search about a tenth of its time.
  if (session_settings_.GetRoiFinderEnabled() && !detector_configured_) {
    rc = anywhere_detector_.Configure(settings_.adetector_settings);
    if (rc < 0) return rc;
    detector_configured_ = true;
  }
  callbacks_ = callbacks;
  integration_count_ = 0;
  if (aspect != nullptr)
    *aspect = static_cast<double>(session_settings_.GetZoneWidth()) /
              session_settings_.GetZoneHeight();
  processor_->ResetIntegrators();
  result_ = MrzInternalResult();
  return NO_ERRORS;
}

int Recognizer::TerminateSession() {
  Lock lock(*this);
  processor_->ResetIntegrators();
  callbacks_ = nullptr;
  result_ = MrzInternalResult();
  return NO_ERRORS;
}

int Recognizer::ProcessSnapshot(const RaxImg* image, const vl::rect2<int>& roi) {
  Lock lock(*this);
  if (callbacks_ == nullptr) return BAD_STATE;
  if (image == nullptr || image->pScan0 == nullptr || roi.x < 0 || roi.width <= 0 ||
      int64_t(roi.x) + roi.width > image->width || roi.y < 0 || roi.height <= 0 ||
      int64_t(roi.y) + roi.height > image->height)
    return BAD_ARGS;

  const bool server = session_settings_.GetServerModeEnabled();
  const std::vector<vl::rect2<int>> windows =
      BuildCandidateWindows(roi, settings_.server_mode_settings, server);
  const size_t angles = server ? settings_.server_mode_settings.alphas.size() : 0;
  for (size_t w = 0; w < windows.size(); ++w)
    for (size_t k = 0; k <= angles; ++k) {
      bool decided = false;
      const int rc =
          RunWindowAndAngle(image, windows[w], w + 1 == windows.size(), k, k == angles, &decided);
      if (rc < 0 || decided) return rc;
    }
  return INTERNAL_ERROR;
}

int Recognizer::Reject(const std::string& reason, bool last, bool* decided) {
  if (!last) return NO_ERRORS;  // give up silently; the search goes on
  callbacks_->OnSnapshotProcessed();
  callbacks_->OnSnapshotRejected(reason);
  *decided = true;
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

// Steps shared by both passes: the window (turned in server mode), the zones
// found in it, and each zone cut into the grey work image in turn.
int Recognizer::RunWindowAndAngle(const RaxImg* image, const vl::rect2<int>& window,
                                  bool last_window, size_t k, bool last_angle, bool* decided,
                                  bool zoomed) {
  SearchedWindow w;
  w.image = image;
  w.window = window;
  w.angle_index = k;
  w.server = session_settings_.GetServerModeEnabled();
  w.last = last_window && last_angle;
  w.zoomed = zoomed;
  int rc = OpenWindow(w);
  if (rc < 0) return rc;

  // The zones to try, best first: the TD1 card finder's alone, else the
  // anywhere detector's first candidates, else the whole window.
  std::vector<ZoneCandidate> candidates;
  if ((rc = FindZones(w, candidates)) < 0) return rc;
  if (w.searched_for_zones && candidates.empty() && w.server)
    return Reject(kRejectedAtSegmentation, w.last, decided);
  // Only the detector's zones are cut again (see CandidateCuts): the card
  // finder's cut is fixed, and the whole window is the caller's own region.
  const bool detected = !candidates.empty();
  if (candidates.empty()) candidates.push_back(w.whole);  // also the card's single try

  SearchProgress progress(*this, w, decided);
  rc = TryCandidates(progress, candidates, detected);
  if (rc < 0 || *decided) return rc;
  // A part searched again (zoomed) gets the first search alone: each of
  // the searches below costs a picture without a zone as much again.
  if (w.searched_for_zones && !zoomed) {
    using SearchAgain = int (Recognizer::*)(SearchProgress&);
    const SearchAgain searches[] = {&Recognizer::SearchStretched, &Recognizer::SearchAtOwnSize,
                                    &Recognizer::SearchReduced, &Recognizer::SearchZoomedParts,
                                    &Recognizer::SearchUnderColourMarks};
    for (const SearchAgain search : searches)
      if ((rc = (this->*search)(progress)) < 0 || *decided) return rc;
  }
  return Reject(progress.Reason(), w.last, decided);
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

int Recognizer::FindZones(SearchedWindow& w, std::vector<ZoneCandidate>& candidates) {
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

int Recognizer::TryCandidates(SearchProgress& progress, const std::vector<ZoneCandidate>& list,
                              bool recut) {
  for (const ZoneCandidate& candidate : list) {
    std::vector<ZoneCandidate> cuts =
        recut ? CandidateCuts(candidate) : std::vector<ZoneCandidate>{candidate};
    for (size_t c = 0; c < cuts.size(); ++c) {
      const ZoneCandidate cut = cuts[c];  // a copy: `cuts` may grow below
      Attempt attempt;
      CharRectLines grid;
      const int rc = TryCut(progress, cut, attempt, grid);
      if (rc < 0 || *progress.decided) return rc;
      // The cut held the zone's every character but was not read: on a
      // keystoned zone the glyphs lean, and the same zone straightened
      // from its own cells is cut next.
      ZoneCandidate upright = cut;
      if (!cut.from_cells && !grid.empty() &&
          UprightCellGridQuad(grid, attempt.frame, &upright.quad)) {
        upright.keystoned = true;
        upright.from_cells = true;
        cuts.insert(cuts.begin() + static_cast<std::ptrdiff_t>(c) + 1, upright);
      }
      // The detector's own cut failed (see LevelledCuts).
      if (recut && c == 0)
        for (const ZoneCandidate& level : LevelledCuts(candidate, attempt.work))
          cuts.push_back(level);
    }
  }
  return NO_ERRORS;
}

int Recognizer::TryCut(SearchProgress& progress, const ZoneCandidate& cut, Attempt& attempt,
                       CharRectLines& grid) {
  const SearchedWindow& w = progress.window;
  if (progress.tried) progress.before.Restore();
  attempt.frame = w.frame;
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
std::vector<Recognizer::ZoneCandidate> Recognizer::LevelledCuts(const ZoneCandidate& candidate,
                                                               const RaxImg& work) {
  std::vector<ZoneCandidate> cuts;
  const double slope = TextLineSlope(work, kLevelReach);
  if (std::fabs(slope) < kLevelLeast) return cuts;
  ZoneCandidate level = candidate;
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
  return TryCandidates(progress,
                       Enlarged(DetectedCandidates(small), static_cast<double>(searched->width) / rw),
                       true);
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
    const int rc = RunWindowAndAngle(w.image, in_picture, false, w.angle_index, false,
                                     progress.decided, /*zoomed=*/true);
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
  rc = RunWindowAndAngle(&ink, w.window, false, w.angle_index, false, progress.decided,
                         /*zoomed=*/true);
  progress.tried = true;
  return rc;
}

std::vector<Recognizer::ZoneCandidate> Recognizer::DetectedCandidates(
    const AnywhereDetection& detection) {
  std::vector<ZoneCandidate> candidates;
  for (size_t i = 0; i < detection.candidates.size() && i < kZoneCandidates; ++i) {
    ZoneCandidate c;
    static_cast<MRZCORE::ZoneCandidate&>(c) = detection.candidates[i];
    candidates.push_back(c);
  }
  return candidates;
}

std::vector<Recognizer::ZoneCandidate> Recognizer::Enlarged(std::vector<ZoneCandidate> candidates,
                                                           double factor) {
  const auto scaled = [factor](const vl::rect2<int>& r) {
    return vl::rect2<int>(static_cast<int>(std::lround(r.x * factor)),
                          static_cast<int>(std::lround(r.y * factor)),
                          static_cast<int>(std::lround(r.width * factor)),
                          static_cast<int>(std::lround(r.height * factor)));
  };
  for (ZoneCandidate& c : candidates) {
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
std::vector<Recognizer::ZoneCandidate> Recognizer::CandidateCuts(const ZoneCandidate& candidate) {
  std::vector<ZoneCandidate> cuts{candidate};
  if (candidate.keystoned) {
    ZoneCandidate turned = candidate;
    turned.keystoned = false;
    cuts.push_back(turned);
  }
  ZoneCandidate widened = candidate;
  widened.zone = WidenZoneRect(candidate.zone, kWidenedCutShare);
  if (candidate.keystoned) widened.quad = WidenZoneQuad(candidate.quad, kWidenedCutShare);
  cuts.push_back(widened);
  if (candidate.clear_zone != candidate.zone && candidate.clear_zone.width > 0) {
    ZoneCandidate clear = candidate;
    clear.zone = candidate.clear_zone;
    clear.keystoned = false;
    cuts.push_back(clear);
  }
  if (candidate.keystoned) {
    ZoneCandidate upright = candidate;
    upright.quad = LongerSideZoneQuad(candidate.quad);
    cuts.push_back(upright);
  }
  return cuts;
}

// The candidate's zone cut from the searched window (or the card finder's
// zone taken over) into the attempt's work image, and where it came from.
int Recognizer::PrepareAttempt(Attempt& attempt, const RaxImg* searched,
                               const ZoneCandidate& candidate, const Td1CardFind* card) {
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
  *runs_on = ZoneRunsOn(wide, moved, kRunOnReach, kRunOnShare);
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
  std::vector<std::vector<RaxOcrCell>> cells;
  CellLinesOwner cells_owner(cells);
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
  ++integration_count_;
  PassOutcome accepted;
  accepted.decided = true;
  callbacks_->OnResult(result_, integration_count_ >= settings_.integrations_count);
  return accepted;
}

}  // namespace MRZCORE
