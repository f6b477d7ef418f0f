// Finds machine-readable zones anywhere in a picture, at a moderate slant
// and without a document template. It works on key points: the corners of
// the characters of a zone crowd along two or three long parallel lines, so
// the detector looks for the strongest straight lines of points and groups
// the points near them into chains. The chains are cut at the longest
// links, which on a picture that is mostly zone lie inside the zone, so the
// pieces of one text line are joined again and the lines of one zone
// stacked; a zone keeps one slope pooled over its lines, and its box must
// be many times wider than high. A document lying on a printed page is
// searched for again without the page's text lines, which run across the
// picture and would otherwise take the line search and join the zone.
#pragma once

#include <memory>
#include <vector>

#include "foundation/geo/geometry.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "mrz/engine/engine_settings.h"

namespace features {
class KeyPointExtractorInterface;
}

namespace MRZCORE {

// A zone the detector found, and how to cut it. FindCandidates gives it in
// the pixels of the detection image, Detect in those of the input.
struct ZoneCandidate {
  // The zone's box in the frame of the picture turned by minus `angle`
  // about its origin: point (x, y) lies at (x cos a + y sin a,
  // -x sin a + y cos a) there.
  vl::rect2<int> zone;
  // The slant a in radians, positive when the text falls to the right;
  // |a| <= detail::kMaxSlant.
  double angle = 0.0;
  // The ends of the zone differ in height (detail::kKeystone), as in a
  // picture taken at a slant: `quad` (top-left, top-right, bottom-right,
  // bottom-left in the unturned frame, grown as `zone` is) is then warped
  // onto the standard zone instead of cutting the turned box. A zero
  // quadrangle otherwise.
  bool keystoned = false;
  vl::quad2<double> quad;
  // The zone moved off printed text that lies close to one side of it,
  // where the plain side has room (see detail::GrowTowardEmptyRows); equal
  // to `zone` otherwise. A zone at the edge of a document lying on a
  // printed page has the page's text a line away, and the box, higher than
  // the zone, takes it in.
  vl::rect2<int> clear_zone;
};

// What a detection hands to the snapshot pipeline.
struct AnywhereDetection {
  // Zones of two or three stacked lines first, then single line boxes,
  // then zones of two lines with a third found beside them, then lines cut
  // from taller stacks; within each, those with fewer marks of other
  // printed text first (lines running to the picture's edge, starting at
  // different columns or unequally long), then the lowest. On a printed
  // page (detail::IsPrintedPage) the candidates found without the page's
  // text lines come first, in that order, and those of the whole picture
  // after them.
  std::vector<ZoneCandidate> candidates;
  // The key points the search worked on, in the pixels of the detection
  // image: at most detail::kPointBudget of those found, spread over the
  // picture (each small cell's strongest before any cell's second).
  std::vector<vl::pnt2<int>> key_points;
  // The candidates were searched for on the picture with its contrast
  // stretched (detail::StretchDetectorContrast).
  bool stretched = false;
};

// The recogniser owns one detector and calls it under its own lock. The
// key-point extractor may wait on parallel tasks of its own arena meanwhile;
// those tasks only read the picture and never call back into the engine, so
// the lock cannot be asked for from inside them. The detector keeps the
// output of its last detection until the next one.
class AnywhereMrzDetector {
 public:
  AnywhereMrzDetector();
  ~AnywhereMrzDetector();
  AnywhereMrzDetector(const AnywhereMrzDetector&) = delete;
  AnywhereMrzDetector& operator=(const AnywhereMrzDetector&) = delete;

  // Copies the settings and creates the key-point extractor from
  // features_config_path, replacing any earlier one. Returns 0; the
  // extractor's configuration errors are thrown to the caller (the detector
  // then keeps its earlier extractor and settings).
  int Configure(const ADetectorSettings& settings);

  // Looks for zones in `image` (8-bit, any number of channels; read only).
  // Returns 0 with zero or more candidates, replacing the contents of
  // `detection`; BAD_STATE before Configure; BAD_ARGS for an image that is
  // not 8-bit unsigned or has no pixels; otherwise the status of a failing
  // image call or of the extractor (`detection` untouched). Exceptions of
  // the extractor pass to the caller. A picture giving too few key points
  // (blurred or faded) is searched again with its contrast stretched
  // (detail::StretchDetectorContrast), and the candidates are those of the
  // second search; with `stretch` the stretched picture alone is searched.
  RaxErr Detect(const RaxImg* image, AnywhereDetection& detection, bool stretch = false);

  // As Detect, for a picture the search enlarges (one narrower than 500
  // columns): its key points are looked for at its own size (and with its
  // contrast stretched when that gives no candidate) and placed on the
  // detection image, where the candidates are searched for as Detect
  // does. `stretched` stays false. A picture the search does not enlarge
  // gives no candidate. Returns and fails as Detect.
  RaxErr DetectAtOwnSize(const RaxImg* image, AnywhereDetection& detection);

  // The candidate search on key-point positions of a W x H detection image.
  // Replaces `candidates` with the zones found, in detection-image pixels,
  // in the order AnywhereDetection holds them; a zone found twice (by the
  // search of a printed page and by that of the whole picture) is given
  // once. Fewer than detail::kMinPoints points give none. Returns 0,
  // BAD_ARGS for a non-positive W or H, or the status of a failing image
  // call.
  RaxErr FindCandidates(const std::vector<vl::pnt2<int>>& points, int W, int H,
                        std::vector<ZoneCandidate>& candidates);

 private:
  enum class SearchMode { kAsIs, kStretched, kOwnSize };
  // Detect's and DetectAtOwnSize's work; the mode says where the key points
  // are looked for first.
  RaxErr Search(const RaxImg* image, AnywhereDetection& detection, SearchMode mode);

  std::unique_ptr<features::KeyPointExtractorInterface> extractor_;
  ADetectorSettings settings_;
  AnywhereDetection last_;
  // Working images kept from one detection to the next: a stream of frames
  // of one size then costs no fresh pages.
  RaxImg grey_{};
  RaxImg reduced_{};
  RaxImg stretched_{};
  RaxImg map_{};
  RaxImg accumulator_{};
};

}  // namespace MRZCORE
