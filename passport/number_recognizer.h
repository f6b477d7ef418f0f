// The passport's series and number: one line of ten digits grouped "## ##
// ######", read from the number zone warped into a strip about 727 pixels
// wide (series at the left). The line is found by a segmentation of its own
// that knows the digit layout; each character is read by an OCR engine; the
// first four cells (series) and the last six (number) are judged by their
// low rejectors and integrated over the snapshots of a session.
//
// Configuration (the "number_recognizer" node of "passport.json"): the ints
// "segm_exact_font_height" (42), "segm_bounded_font_height" (52),
// "segm_exact_font_width" (24), "segm_bounded_font_width" (32),
// "segm_gap_width" (11), "segm_gap_delta" (4), "segm_vert_delta" (4), each in
// [0, kMaxSegmentationMeasure], then files relative to the folder:
// "ocr_engine", "number_line_segmentator", "series_integrator",
// "number_integrator", "digits_highlighter", "series_low_rejector",
// "number_low_rejector", "series_high_rejector", "number_high_rejector".
// Every failure, a number outside its range included, throws
// std::runtime_error "Failed to configure NumberRecognizer".
//
// RecognizeNumber holds the recogniser's lock for its whole run (it runs in
// a task beside the page tasks); the other calls take no lock and run after
// the parallel part of a snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/highlighter.h"
#include "ocr/integrator.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "ocr/rejector.h"
#include "passport/psp_records.h"
#include "segmentation/line_segmentator.h"

namespace psp {

// The largest configured segmentation measure, in number-image pixels.
constexpr int kMaxSegmentationMeasure = 1 << 16;

// Sizes in number-image pixels.
struct NumberSegmentationParams {
  int exact_font_height = 42;
  int bounded_font_height = 52;
  int exact_font_width = 24;
  int bounded_font_width = 32;
  int gap_width = 11;
  int gap_delta = 4;
  int vert_delta = 4;
};

// The distance of a character's window from the previous one's, and the
// tolerance around it.
struct PitchStep {
  int step = 0;
  int tolerance = 0;
};

// The ten steps of the layout "##  ##  ######" for characters `width` wide:
// (0, 0) first, then (k + 1) pitches of width + gap_width, with (k + 1)
// gap_delta of tolerance, k the blanks since the previous character.
std::vector<PitchStep> MakeNumberPitchSteps(int width, const NumberSegmentationParams& params);

// The line's centre row from the row means c of the opened image: the top
// row i in [0, size - h) whose weighted darkness sum (weights
// (m - |j - m|) / m + 0.1, m = (h - 1) / 2, each product rounded half up)
// is the first highest; the centre is i + h / 2. -1 when h is 1 or less or
// no top row is left.
int FindTextLineCentre(const std::vector<int>& row_means, int h, int* centre);

// D[t] = sum of (255 - r[x]) over [t, t + w) for t in [u, size - u - w], 0
// for t < u; n = size - w - u + 1 entries. -1 when n <= 0.
int WindowDarkness(const std::vector<int>& column_means, int w, int u,
                   std::vector<int64_t>& darkness);

// The best placement of the ten windows on the darkness D (dynamic
// programming over the steps, first position on ties): the window position
// of each character into `positions`; returns the last character's total,
// or -1 when no end is positive (positions then from position 0).
int64_t AlignCharacterColumns(const std::vector<int64_t>& darkness,
                              const std::vector<PitchStep>& steps, std::vector<int>& positions);

// The same vertically: V[i][t] for each character i over N positions, each
// row within `delta` of the previous character's. The best window top per
// character into `rows`; -1 when N <= 0 or there is no character.
int AlignCharacterRows(const std::vector<std::vector<int64_t>>& darkness, int delta,
                       std::vector<int>& rows);

// Box i = {x[i] - (a + 8) / 2, y[i] - bounded_height / 2, a + 8,
// bounded_height}, not clamped.
std::vector<vl::rect2<int>> MakeCharacterBoxes(const std::vector<int>& x_centres,
                                               const std::vector<int>& y_centres, int a,
                                               int bounded_height);

// Ten character boxes of the preprocessed strip P (one channel, 8 bits,
// dark on light). -1 when the strip is too small for the windows; a failing
// image call's status otherwise.
int SegmentNumberLine(const RaxImg& p, const NumberSegmentationParams& params,
                      std::vector<vl::rect2<int>>& boxes);

class NumberRecognizer {
 public:
  NumberRecognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder);
  virtual ~NumberRecognizer();
  NumberRecognizer(const NumberRecognizer&) = delete;
  NumberRecognizer& operator=(const NumberRecognizer&) = delete;

  // Resets both integrators, clears done and the last segmentation.
  int InitSession();

  // Reads one snapshot's number strip (8-bit; channel 1 of a colour strip)
  // and feeds the integrators; each reading carries a copy of c_info.
  // Returns 0 at once when both parts are done, 0 without integrating when
  // the strip is too small for the segmentation, a negative image-library
  // status when an image call fails. An OCR exception empties that cell.
  int RecognizeNumber(const RaxImg& number_image, const vl::ocr::ConfidenceInfo& c_info);

  // Series and number from the integrators, judged by the high rejectors;
  // done = both final and accepted. Returns 0.
  int FillRecognitionResult(RecognitionResult& result);
  // The boxes of the last segmentation mapped onto the number quadrangle,
  // series (first four) into list 9 and number into list 10. Returns 0.
  int FillSegmentationResult(SegmentationResult& segmentation,
                             const vl::quad2<double>& number_quadrangle) const;

  // Integrate a string of exactly 4 (series) or 6 (number) characters;
  // anything else is ignored. Return 0.
  int AddSeries(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                double weight);
  int AddNumber(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                double weight);

  bool IsDone() const { return done_; }
  const std::vector<vl::rect2<int>>& CharBoxes() const { return char_boxes_; }

 private:
  std::recursive_mutex lock_;
  NumberSegmentationParams params_;
  std::unique_ptr<vl::ocr::OcrEngine> ocr_engine_;
  std::unique_ptr<vl::linesgm::LineSegmentator> number_line_segmentator_;
  bool done_ = false;
  std::unique_ptr<vl::ocr::Integrator> series_integrator_;
  std::unique_ptr<vl::ocr::Integrator> number_integrator_;
  std::unique_ptr<vl::ocr::Highlighter> digits_highlighter_;
  std::unique_ptr<vl::ocr::Rejector> series_low_rejector_;
  std::unique_ptr<vl::ocr::Rejector> number_low_rejector_;
  std::unique_ptr<vl::ocr::Rejector> series_high_rejector_;
  std::unique_ptr<vl::ocr::Rejector> number_high_rejector_;
  int image_width_ = 0;
  int image_height_ = 0;
  std::vector<vl::rect2<int>> char_boxes_;
};

}  // namespace psp
