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

// What a detection hands to the snapshot pipeline.
struct AnywhereDetection {
  // Candidate zones in input-image pixels, each in the frame of the input
  // turned by minus its angle about the image origin: input point (x, y)
  // lies at (x cos a + y sin a, -x sin a + y cos a) there. Zones of two or
  // three stacked lines first, then single line boxes, then zones of two
  // lines with a third found beside them, then lines cut from taller
  // stacks; within each, those with fewer marks of other printed
  // text first (lines running to the picture's edge, starting at different
  // columns or unequally long), then the lowest. On a printed page
  // (detail::IsPrintedPage) the candidates found without the page's text
  // lines come first, in that order, and those of the whole picture after
  // them.
  std::vector<vl::rect2<int>> regions;
  // The slant a of each region in radians, positive when the text falls to
  // the right; |a| <= 0.39.
  std::vector<double> angles;
  // The key points the search worked on, in the pixels of the detection
  // image: at most 3000 of those found, spread over the picture (each
  // small cell's strongest before any cell's second).
  std::vector<vl::pnt2<int>> key_points;
  // For each region: non-zero when the ends of its zone differ in height by
  // a tenth or more, as in a picture taken at a slant. Its quadrangle in
  // input pixels (top-left, top-right, bottom-right, bottom-left, grown as
  // the region is) is then in `quads`, to be warped onto the standard zone
  // instead of cutting the turned rectangle; otherwise that entry is zero.
  std::vector<char> keystoned;
  std::vector<vl::quad2<double>> quads;
  // For each region: the same region moved off printed text that lies
  // close to one side of its zone, where the plain side has room (see
  // detail::GrowTowardEmptyRows); equal to the region otherwise. A zone at
  // the edge of a document lying on a printed page has the page's text a
  // line away, and the region, higher than the zone, takes it in.
  std::vector<vl::rect2<int>> clear_regions;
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
  // Returns 0 with zero or more candidates, replacing the vectors of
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
  // Replaces `regions` and `angles` with the zones found, in detection-image
  // pixels of the turned frame, in the order above, and `keystoned` and `quads`
  // (when given) as AnywhereDetection holds them, in detection-image
  // pixels, and `clear_regions` (when given) the boxes that
  // AnywhereDetection's clear regions come from; a zone found twice (by the
  // search of a printed page and by that of the whole picture) is given
  // once. Fewer than 20 points give none. Returns 0, BAD_ARGS for a
  // non-positive W or H, or the status of a failing image call.
  RaxErr FindCandidates(const std::vector<vl::pnt2<int>>& points, int W, int H,
                        std::vector<vl::rect2<int>>& regions, std::vector<double>& angles,
                        std::vector<char>* keystoned = nullptr,
                        std::vector<vl::quad2<double>>* quads = nullptr,
                        std::vector<vl::rect2<int>>* clear_regions = nullptr);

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
